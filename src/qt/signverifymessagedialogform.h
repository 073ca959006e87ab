// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_SIGNVERIFYMESSAGEDIALOGFORM_H
#define VESSARO_QT_SIGNVERIFYMESSAGEDIALOGFORM_H

class QDialog;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QValidatedLineEdit;
class QVBoxLayout;
class QWidget;

/** The fixed widgets of the sign and verify message dialog, in the order of its tree. */
class Ui_SignVerifyMessageDialog
{
public:
    QVBoxLayout* verticalLayout;
    QTabWidget* tabWidget;
    QWidget* tabSignMessage;
    QVBoxLayout* verticalLayout_SM;
    QLabel* infoLabel_SM;
    QHBoxLayout* horizontalLayout_1_SM;
    QValidatedLineEdit* addressIn_SM;
    QPushButton* addressBookButton_SM;
    QPushButton* pasteButton_SM;
    QPlainTextEdit* messageIn_SM;
    QLabel* signatureLabel_SM;
    QHBoxLayout* horizontalLayout_2_SM;
    QLineEdit* signatureOut_SM;
    QPushButton* copySignatureButton_SM;
    QHBoxLayout* horizontalLayout_3_SM;
    QPushButton* signMessageButton_SM;
    QPushButton* clearButton_SM;
    QLabel* statusLabel_SM;
    QWidget* tabVerifyMessage;
    QVBoxLayout* verticalLayout_VM;
    QLabel* infoLabel_VM;
    QHBoxLayout* horizontalLayout_1_VM;
    QValidatedLineEdit* addressIn_VM;
    QPushButton* addressBookButton_VM;
    QPlainTextEdit* messageIn_VM;
    QValidatedLineEdit* signatureIn_VM;
    QHBoxLayout* horizontalLayout_2_VM;
    QPushButton* verifyMessageButton_VM;
    QPushButton* clearButton_VM;
    QLabel* statusLabel_VM;

    //! Builds the tree on the dialog and connects its on_<button>_clicked slots by name.
    void setupUi(QDialog* dialog);
    void retranslateUi(QDialog* dialog);
};

#endif // VESSARO_QT_SIGNVERIFYMESSAGEDIALOGFORM_H
