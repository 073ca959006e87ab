// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/signverifymessagedialogform.h>

#include <qt/qvalidatedlineedit.h>

#include <QCoreApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {
QPushButton* FormButton(QWidget* parent, const char* name, const char* icon)
{
    auto* button{new QPushButton(parent)};
    button->setObjectName(name);
    button->setIcon(QIcon(icon));
    button->setAutoDefault(false);
    return button;
}

QLabel* StatusLabel(QWidget* parent, const char* name)
{
    auto* label{new QLabel(parent)};
    label->setObjectName(name);
    label->setTextFormat(Qt::AutoText);
    QFont font{label->font()};
    font.setBold(true);
    label->setFont(font);
    label->setWordWrap(true);
    QSizePolicy policy{QSizePolicy::Expanding, QSizePolicy::Preferred};
    policy.setHorizontalStretch(1);
    label->setSizePolicy(policy);
    return label;
}

//! Two buttons, a spacer, the status label and a second spacer.
QHBoxLayout* ButtonRow(const char* name, QPushButton* first, QPushButton* second, QLabel* status)
{
    auto* row{new QHBoxLayout};
    row->setObjectName(name);
    row->addWidget(first);
    row->addWidget(second);
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    row->addWidget(status);
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    return row;
}
} // namespace

void Ui_SignVerifyMessageDialog::setupUi(QDialog* dialog)
{
    dialog->setObjectName("SignVerifyMessageDialog");
    dialog->resize(700, 380);
    dialog->setMinimumSize(700, 380);
    dialog->setModal(true);
    verticalLayout = new QVBoxLayout(dialog);
    verticalLayout->setObjectName("verticalLayout");
    tabWidget = new QTabWidget(dialog);
    tabWidget->setObjectName("tabWidget");

    tabSignMessage = new QWidget;
    tabSignMessage->setObjectName("tabSignMessage");
    verticalLayout_SM = new QVBoxLayout(tabSignMessage);
    verticalLayout_SM->setObjectName("verticalLayout_SM");
    infoLabel_SM = new QLabel(tabSignMessage);
    infoLabel_SM->setObjectName("infoLabel_SM");
    infoLabel_SM->setTextFormat(Qt::PlainText);
    infoLabel_SM->setWordWrap(true);
    verticalLayout_SM->addWidget(infoLabel_SM);
    horizontalLayout_1_SM = new QHBoxLayout;
    horizontalLayout_1_SM->setObjectName("horizontalLayout_1_SM");
    horizontalLayout_1_SM->setSpacing(0);
    addressIn_SM = new QValidatedLineEdit(tabSignMessage);
    addressIn_SM->setObjectName("addressIn_SM");
    addressBookButton_SM = FormButton(tabSignMessage, "addressBookButton_SM", ":/icons/address-book");
    pasteButton_SM = FormButton(tabSignMessage, "pasteButton_SM", ":/icons/editpaste");
    horizontalLayout_1_SM->addWidget(addressIn_SM);
    horizontalLayout_1_SM->addWidget(addressBookButton_SM);
    horizontalLayout_1_SM->addWidget(pasteButton_SM);
    verticalLayout_SM->addLayout(horizontalLayout_1_SM);
    messageIn_SM = new QPlainTextEdit(tabSignMessage);
    messageIn_SM->setObjectName("messageIn_SM");
    verticalLayout_SM->addWidget(messageIn_SM);
    signatureLabel_SM = new QLabel(tabSignMessage);
    signatureLabel_SM->setObjectName("signatureLabel_SM");
    signatureLabel_SM->setTextFormat(Qt::PlainText);
    verticalLayout_SM->addWidget(signatureLabel_SM);
    horizontalLayout_2_SM = new QHBoxLayout;
    horizontalLayout_2_SM->setObjectName("horizontalLayout_2_SM");
    horizontalLayout_2_SM->setSpacing(0);
    signatureOut_SM = new QLineEdit(tabSignMessage);
    signatureOut_SM->setObjectName("signatureOut_SM");
    QFont italic{signatureOut_SM->font()};
    italic.setItalic(true);
    signatureOut_SM->setFont(italic);
    signatureOut_SM->setReadOnly(true);
    copySignatureButton_SM = FormButton(tabSignMessage, "copySignatureButton_SM", ":/icons/editcopy");
    horizontalLayout_2_SM->addWidget(signatureOut_SM);
    horizontalLayout_2_SM->addWidget(copySignatureButton_SM);
    verticalLayout_SM->addLayout(horizontalLayout_2_SM);
    signMessageButton_SM = FormButton(tabSignMessage, "signMessageButton_SM", ":/icons/edit");
    clearButton_SM = FormButton(tabSignMessage, "clearButton_SM", ":/icons/remove");
    statusLabel_SM = StatusLabel(tabSignMessage, "statusLabel_SM");
    horizontalLayout_3_SM = ButtonRow("horizontalLayout_3_SM", signMessageButton_SM, clearButton_SM, statusLabel_SM);
    verticalLayout_SM->addLayout(horizontalLayout_3_SM);
    tabWidget->addTab(tabSignMessage, QString{});

    tabVerifyMessage = new QWidget;
    tabVerifyMessage->setObjectName("tabVerifyMessage");
    verticalLayout_VM = new QVBoxLayout(tabVerifyMessage);
    verticalLayout_VM->setObjectName("verticalLayout_VM");
    infoLabel_VM = new QLabel(tabVerifyMessage);
    infoLabel_VM->setObjectName("infoLabel_VM");
    infoLabel_VM->setTextFormat(Qt::PlainText);
    infoLabel_VM->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignTop);
    infoLabel_VM->setWordWrap(true);
    verticalLayout_VM->addWidget(infoLabel_VM);
    horizontalLayout_1_VM = new QHBoxLayout;
    horizontalLayout_1_VM->setObjectName("horizontalLayout_1_VM");
    horizontalLayout_1_VM->setSpacing(0);
    addressIn_VM = new QValidatedLineEdit(tabVerifyMessage);
    addressIn_VM->setObjectName("addressIn_VM");
    addressBookButton_VM = FormButton(tabVerifyMessage, "addressBookButton_VM", ":/icons/address-book");
    horizontalLayout_1_VM->addWidget(addressIn_VM);
    horizontalLayout_1_VM->addWidget(addressBookButton_VM);
    verticalLayout_VM->addLayout(horizontalLayout_1_VM);
    messageIn_VM = new QPlainTextEdit(tabVerifyMessage);
    messageIn_VM->setObjectName("messageIn_VM");
    verticalLayout_VM->addWidget(messageIn_VM);
    signatureIn_VM = new QValidatedLineEdit(tabVerifyMessage);
    signatureIn_VM->setObjectName("signatureIn_VM");
    verticalLayout_VM->addWidget(signatureIn_VM);
    verifyMessageButton_VM = FormButton(tabVerifyMessage, "verifyMessageButton_VM", ":/icons/transaction_0");
    clearButton_VM = FormButton(tabVerifyMessage, "clearButton_VM", ":/icons/remove");
    statusLabel_VM = StatusLabel(tabVerifyMessage, "statusLabel_VM");
    horizontalLayout_2_VM = ButtonRow("horizontalLayout_2_VM", verifyMessageButton_VM, clearButton_VM, statusLabel_VM);
    verticalLayout_VM->addLayout(horizontalLayout_2_VM);
    tabWidget->addTab(tabVerifyMessage, QString{});

    verticalLayout->addWidget(tabWidget);
    retranslateUi(dialog);
    tabWidget->setCurrentIndex(0);
    QMetaObject::connectSlotsByName(dialog);
}

void Ui_SignVerifyMessageDialog::retranslateUi(QDialog* dialog)
{
    const auto tr = [](const char* text) { return QCoreApplication::translate("SignVerifyMessageDialog", text); };
    dialog->setWindowTitle(tr("Signatures - Sign / Verify a Message"));
    infoLabel_SM->setText(tr("You can sign messages/agreements with your addresses to prove you can receive vessaros "
                             "sent to them. Be careful not to sign anything vague or random, as phishing attacks may "
                             "try to trick you into signing your identity over to them. Only sign fully-detailed "
                             "statements you agree to."));
    addressIn_SM->setToolTip(tr("The Vessaro address to sign the message with"));
    addressBookButton_SM->setToolTip(tr("Choose previously used address"));
    addressBookButton_SM->setShortcut(QKeySequence(tr("Alt+A")));
    pasteButton_SM->setToolTip(tr("Paste address from clipboard"));
    pasteButton_SM->setShortcut(QKeySequence(tr("Alt+P")));
    messageIn_SM->setToolTip(tr("Enter the message you want to sign here"));
    messageIn_SM->setPlaceholderText(tr("Enter the message you want to sign here"));
    signatureLabel_SM->setText(tr("Signature"));
    signatureOut_SM->setPlaceholderText(tr("Click \"Sign Message\" to generate signature"));
    copySignatureButton_SM->setToolTip(tr("Copy the current signature to the system clipboard"));
    signMessageButton_SM->setToolTip(tr("Sign the message to prove you own this Vessaro address"));
    signMessageButton_SM->setText(tr("Sign &Message"));
    clearButton_SM->setToolTip(tr("Reset all sign message fields"));
    clearButton_SM->setText(tr("Clear &All"));
    statusLabel_SM->setText(QString{});
    tabWidget->setTabText(tabWidget->indexOf(tabSignMessage), tr("&Sign Message"));
    infoLabel_VM->setText(tr("Enter the receiver's address, message (ensure you copy line breaks, spaces, tabs, etc. "
                             "exactly) and signature below to verify the message. Be careful not to read more into "
                             "the signature than what is in the signed message itself, to avoid being tricked by a "
                             "man-in-the-middle attack. Note that this only proves the signing party receives with "
                             "the address, it cannot prove sendership of any transaction!"));
    addressIn_VM->setToolTip(tr("The Vessaro address the message was signed with"));
    addressBookButton_VM->setToolTip(tr("Choose previously used address"));
    addressBookButton_VM->setShortcut(QKeySequence(tr("Alt+A")));
    messageIn_VM->setToolTip(tr("The signed message to verify"));
    messageIn_VM->setPlaceholderText(tr("The signed message to verify"));
    signatureIn_VM->setToolTip(tr("The signature given when the message was signed"));
    signatureIn_VM->setPlaceholderText(tr("The signature given when the message was signed"));
    verifyMessageButton_VM->setToolTip(
        tr("Verify the message to ensure it was signed with the specified Vessaro address"));
    verifyMessageButton_VM->setText(tr("Verify &Message"));
    clearButton_VM->setToolTip(tr("Reset all verify message fields"));
    clearButton_VM->setText(tr("Clear &All"));
    statusLabel_VM->setText(QString{});
    tabWidget->setTabText(tabWidget->indexOf(tabVerifyMessage), tr("&Verify Message"));
    // Setting a text registers its mnemonic as the button's shortcut: the clear buttons' Alt+A
    // would make the address book buttons' Alt+A ambiguous, so it goes again with every text.
    for (QPushButton* clear : {clearButton_SM, clearButton_VM}) clear->setShortcut(QKeySequence{});
}
