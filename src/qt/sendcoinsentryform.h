// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_SENDCOINSENTRYFORM_H
#define VESSARO_QT_SENDCOINSENTRYFORM_H

class QCheckBox;
class QFrame;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QValidatedLineEdit;
class QWidget;
class VessaroAmountField;

/** The fixed widgets of one recipient row of the send page, in the order of its grid. */
class Ui_SendCoinsEntry
{
public:
    QGridLayout* gridLayout;
    QLabel* payToLabel;
    QHBoxLayout* payToLayout;
    QValidatedLineEdit* payTo;
    QToolButton* addressBookButton;
    QToolButton* pasteButton;
    QToolButton* deleteButton;
    QLabel* labellLabel;
    QLineEdit* addAsLabel;
    QLabel* amountLabel;
    QHBoxLayout* horizontalLayoutAmount;
    VessaroAmountField* payAmount;
    QCheckBox* checkboxSubtractFeeFromAmount;
    QPushButton* useAvailableBalanceButton;
    QLabel* messageLabel;
    QLabel* messageTextLabel;
    QFrame* line;

    //! Builds the grid on the row and connects its on_<widget>_<signal> slots by name.
    void setupUi(QWidget* entry);
    void retranslateUi(QWidget* entry);
};

#endif // VESSARO_QT_SENDCOINSENTRYFORM_H
