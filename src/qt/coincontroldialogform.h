// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_COINCONTROLDIALOGFORM_H
#define VESSARO_QT_COINCONTROLDIALOGFORM_H

class CoinControlTreeWidget;
class QDialog;
class QDialogButtonBox;
class QFormLayout;
class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QRadioButton;
class QVBoxLayout;

/** The fixed widgets of the coin control dialog, in the order of its tree. */
class Ui_CoinControlDialog
{
public:
    QVBoxLayout* verticalLayout;
    QHBoxLayout* horizontalLayoutTop;
    QFormLayout* formLayoutCoinControl1;
    QLabel* labelCoinControlQuantityText;
    QLabel* labelCoinControlQuantity;
    QLabel* labelCoinControlBytesText;
    QLabel* labelCoinControlBytes;
    QFormLayout* formLayoutCoinControl2;
    QLabel* labelCoinControlAmountText;
    QLabel* labelCoinControlAmount;
    QFormLayout* formLayoutCoinControl3;
    QLabel* labelCoinControlFeeText;
    QLabel* labelCoinControlFee;
    QFormLayout* formLayoutCoinControl4;
    QLabel* labelCoinControlAfterFeeText;
    QLabel* labelCoinControlAfterFee;
    QLabel* labelCoinControlChangeText;
    QLabel* labelCoinControlChange;
    QFrame* frame;
    QHBoxLayout* horizontalLayout;
    QHBoxLayout* horizontalLayoutPanel;
    QPushButton* pushButtonSelectAll;
    QRadioButton* radioTreeMode;
    QRadioButton* radioListMode;
    QLabel* labelLocked;
    CoinControlTreeWidget* treeWidget;
    QDialogButtonBox* buttonBox;

    //! Builds the tree on the dialog and connects its on_<widget>_<signal> slots by name.
    void setupUi(QDialog* dialog);
    void retranslateUi(QDialog* dialog);
};

#endif // VESSARO_QT_COINCONTROLDIALOGFORM_H
