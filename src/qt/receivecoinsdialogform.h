// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_RECEIVECOINSDIALOGFORM_H
#define VESSARO_QT_RECEIVECOINSDIALOGFORM_H

class QComboBox;
class QFrame;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QVBoxLayout;
class QWidget;
class VessaroAmountField;

/** The fixed widgets of the receive page: the request form in its frame over the frame of the
 *  requests history, in the order of the page's tree. */
class Ui_ReceiveCoinsDialog
{
public:
    QVBoxLayout* verticalLayout;
    QFrame* frame2;
    QVBoxLayout* verticalLayout_3;
    QGridLayout* gridLayout;
    QLabel* label_5;
    QLabel* label_2;
    QLineEdit* reqLabel;
    QLabel* label;
    QHBoxLayout* horizontalLayout_6;
    VessaroAmountField* reqAmount;
    QComboBox* addressType;
    QLabel* label_3;
    QLineEdit* reqMessage;
    QLabel* label_7;
    QHBoxLayout* horizontalLayout;
    QPushButton* receiveButton;
    QPushButton* clearButton;
    QFrame* frame;
    QVBoxLayout* verticalLayout_2;
    QLabel* label_6;
    QTableView* recentRequestsView;
    QHBoxLayout* horizontalLayout_2;
    QPushButton* showRequestButton;
    QPushButton* removeRequestButton;

    //! Builds the page's tree with its texts and tab order and connects its on_<widget>_<signal>
    //! slots by name.
    void setupUi(QWidget* page);
};

#endif // VESSARO_QT_RECEIVECOINSDIALOGFORM_H
