// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/sendcoinsentryform.h>

#include <qt/qvalidatedlineedit.h>
#include <qt/vessaroamountfield.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>

namespace {
QLabel* RowCaption(QWidget* entry, const char* name)
{
    auto* label{new QLabel(entry)};
    label->setObjectName(name);
    label->setAlignment(Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);
    return label;
}

QToolButton* IconButton(QWidget* entry, const char* name, const char* icon)
{
    auto* button{new QToolButton(entry)};
    button->setObjectName(name);
    button->setIcon(QIcon(icon));
    button->setIconSize(QSize(22, 22));
    return button;
}
} // namespace

void Ui_SendCoinsEntry::setupUi(QWidget* entry)
{
    if (entry->objectName().isEmpty()) entry->setObjectName("SendCoinsEntry");
    entry->resize(729, 150);
    entry->setFocusPolicy(Qt::TabFocus);
    gridLayout = new QGridLayout(entry);
    gridLayout->setObjectName("gridLayout");
    gridLayout->setHorizontalSpacing(12);
    gridLayout->setVerticalSpacing(8);
    gridLayout->setContentsMargins(-1, 8, -1, 4);

    payToLabel = RowCaption(entry, "payToLabel");
    gridLayout->addWidget(payToLabel, 0, 0);
    payToLayout = new QHBoxLayout;
    payToLayout->setObjectName("payToLayout");
    payToLayout->setSpacing(0);
    payTo = new QValidatedLineEdit(entry);
    payTo->setObjectName("payTo");
    payToLayout->addWidget(payTo);
    addressBookButton = IconButton(entry, "addressBookButton", ":/icons/address-book");
    payToLayout->addWidget(addressBookButton);
    pasteButton = IconButton(entry, "pasteButton", ":/icons/editpaste");
    payToLayout->addWidget(pasteButton);
    deleteButton = IconButton(entry, "deleteButton", ":/icons/remove");
    payToLayout->addWidget(deleteButton);
    gridLayout->addLayout(payToLayout, 0, 1);

    labellLabel = RowCaption(entry, "labellLabel");
    gridLayout->addWidget(labellLabel, 1, 0);
    addAsLabel = new QLineEdit(entry);
    addAsLabel->setObjectName("addAsLabel");
    gridLayout->addWidget(addAsLabel, 1, 1);

    amountLabel = RowCaption(entry, "amountLabel");
    gridLayout->addWidget(amountLabel, 2, 0);
    horizontalLayoutAmount = new QHBoxLayout;
    horizontalLayoutAmount->setObjectName("horizontalLayoutAmount");
    payAmount = new VessaroAmountField(entry);
    payAmount->setObjectName("payAmount");
    horizontalLayoutAmount->addWidget(payAmount);
    checkboxSubtractFeeFromAmount = new QCheckBox(entry);
    checkboxSubtractFeeFromAmount->setObjectName("checkboxSubtractFeeFromAmount");
    horizontalLayoutAmount->addWidget(checkboxSubtractFeeFromAmount, 1);
    useAvailableBalanceButton = new QPushButton(entry);
    useAvailableBalanceButton->setObjectName("useAvailableBalanceButton");
    horizontalLayoutAmount->addWidget(useAvailableBalanceButton);
    gridLayout->addLayout(horizontalLayoutAmount, 2, 1);

    messageLabel = RowCaption(entry, "messageLabel");
    gridLayout->addWidget(messageLabel, 3, 0);
    messageTextLabel = new QLabel(entry);
    messageTextLabel->setObjectName("messageTextLabel");
    // The message comes from a payment URI: markup in it is shown as it stands.
    messageTextLabel->setTextFormat(Qt::PlainText);
    gridLayout->addWidget(messageTextLabel, 3, 1);

    line = new QFrame(entry);
    line->setObjectName("line");
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    gridLayout->addWidget(line, 4, 0, 1, 2);

    payToLabel->setBuddy(payTo);
    labellLabel->setBuddy(addAsLabel);
    amountLabel->setBuddy(payAmount);
    QWidget::setTabOrder(payTo, addressBookButton);
    QWidget::setTabOrder(addressBookButton, pasteButton);
    QWidget::setTabOrder(pasteButton, deleteButton);
    QWidget::setTabOrder(deleteButton, addAsLabel);
    QWidget::setTabOrder(addAsLabel, payAmount);

    retranslateUi(entry);
    QMetaObject::connectSlotsByName(entry);
}

void Ui_SendCoinsEntry::retranslateUi(QWidget*)
{
    const auto tr = [](const char* text) { return QCoreApplication::translate("SendCoinsEntry", text); };
    payToLabel->setText(tr("Pay &To:"));
    payTo->setToolTip(tr("The Vessaro address to send the payment to"));
    addressBookButton->setToolTip(tr("Choose previously used address"));
    addressBookButton->setText(QString{});
    addressBookButton->setShortcut(QKeySequence(tr("Alt+A")));
    pasteButton->setToolTip(tr("Paste address from clipboard"));
    pasteButton->setText(QString{});
    pasteButton->setShortcut(QKeySequence(tr("Alt+P")));
    deleteButton->setToolTip(tr("Remove this entry"));
    deleteButton->setText(QString{});
    labellLabel->setText(tr("&Label:"));
    addAsLabel->setToolTip(tr("Enter a label for this address to add it to the list of used addresses"));
    addAsLabel->setPlaceholderText(tr("Enter a label for this address to add it to the list of used addresses"));
    amountLabel->setText(tr("A&mount:"));
    payAmount->setToolTip(tr("The amount to send in the selected unit"));
    checkboxSubtractFeeFromAmount->setToolTip(
        tr("The fee will be deducted from the amount being sent. The recipient will receive less vessaros than you "
           "enter in the amount field. If multiple recipients are selected, the fee is split equally."));
    checkboxSubtractFeeFromAmount->setText(tr("S&ubtract fee from amount"));
    useAvailableBalanceButton->setText(tr("Use available balance"));
    messageLabel->setText(tr("Message:"));
    messageTextLabel->setToolTip(
        tr("A message that was attached to the vessaro: URI which will be stored with the transaction for your "
           "reference. Note: This message will not be sent over the Vessaro network."));
}
