// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_SENDCOINSDIALOGFORM_H
#define VESSARO_QT_SENDCOINSDIALOGFORM_H

// Gives the send page direct access to its fixed widgets and layouts through plain public
// pointers. setupUi creates the objects, stores them here and calls retranslateUi for the texts,
// so the pointers have no usable value before it has run. The class deletes nothing: the objects
// belong to the page's Qt tree, and the pointers dangle once the page is gone. Forward
// declarations are enough here because just pointers are declared; code that uses a widget must
// include its header.
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDialog;
class QFormLayout;
class QFrame;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QValidatedLineEdit;
class QVBoxLayout;
class QWidget;
class VessaroAmountField;

/** The fixed widgets of the send page: coin control panel, recipient rows, fee section, buttons. */
class Ui_SendCoinsDialog
{
public:
    // The members follow the order in which setupUi creates them, from the top of the page to the
    // bottom. A new widget needs both a member here and its creation there.
    QVBoxLayout* verticalLayout;
    QFrame* frameCoinControl;
    QVBoxLayout* verticalLayoutCoinControl2;
    QVBoxLayout* verticalLayoutCoinControl;
    QHBoxLayout* horizontalLayoutCoinControl1;
    QLabel* labelCoinControlFeatures;
    QHBoxLayout* horizontalLayoutCoinControl2;
    QPushButton* pushButtonCoinControl;
    QLabel* labelCoinControlAutomaticallySelected;
    QLabel* labelCoinControlInsuffFunds;
    QWidget* widgetCoinControl;
    QHBoxLayout* horizontalLayoutCoinControl5;
    QHBoxLayout* horizontalLayoutCoinControl3;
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
    QHBoxLayout* horizontalLayoutCoinControl4;
    QCheckBox* checkBoxCoinControlChange;
    QValidatedLineEdit* lineEditCoinControlChange;
    QLabel* labelCoinControlChangeLabel;
    QScrollArea* scrollArea;
    QWidget* scrollAreaWidgetContents;
    QVBoxLayout* verticalLayout_2;
    // The layout for recipient rows, empty after setupUi. Rows added to it stay at the top of the
    // scroll area.
    QVBoxLayout* entries;
    QFrame* frameFee;
    QVBoxLayout* verticalLayoutFee1;
    QHBoxLayout* horizontalLayoutFee1;
    QVBoxLayout* verticalLayoutFee7;
    QHBoxLayout* horizontalLayoutSmartFee;
    QLabel* labelFeeHeadline;
    QLabel* labelFeeMinimized;
    QPushButton* buttonChooseFee;
    QLabel* fallbackFeeWarningLabel;
    QPushButton* buttonMinimizeFee;
    QFrame* frameFeeSelection;
    QVBoxLayout* verticalLayoutFee12;
    QGridLayout* gridLayoutFee;
    QRadioButton* radioSmartFee;
    QVBoxLayout* verticalLayoutFee3;
    QHBoxLayout* horizontalLayoutFee13;
    QLabel* labelSmartFee;
    QLabel* labelFeeEstimation;
    QLabel* labelSmartFee2;
    QHBoxLayout* horizontalLayoutFee12;
    QLabel* labelSmartFee3;
    QComboBox* confTargetSelector;
    QRadioButton* radioCustomFee;
    QVBoxLayout* verticalLayoutFee8;
    QHBoxLayout* horizontalLayoutFee6;
    QLabel* labelCustomPerKilobyte;
    VessaroAmountField* customFee;
    QHBoxLayout* horizontalLayoutFee8;
    QLabel* labelCustomFeeWarning;
    QCheckBox* optInRBF;
    QHBoxLayout* horizontalLayout;
    QPushButton* sendButton;
    QPushButton* clearButton;
    QPushButton* addButton;
    QHBoxLayout* horizontalLayout_2;
    QLabel* labelBalanceName;
    QLabel* labelBalance;
    // Not visible itself; it makes the two fee radio buttons exclude each other and tells which
    // one is checked.
    QButtonGroup* groupFee;

    //! Builds the tree on the page and connects its on_<widget>_<signal> slots by name.
    void setupUi(QDialog* page);
    // Needs a finished setupUi, which already calls it once. Call it again just to apply a new
    // language, and refresh the status labels afterwards, since their texts are reset too.
    void retranslateUi(QDialog* page);
};

#endif // VESSARO_QT_SENDCOINSDIALOGFORM_H
