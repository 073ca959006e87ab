// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/sendcoinsentry.h>

#include <qt/addressbookpage.h>
#include <qt/addresstablemodel.h>
#include <qt/guiutil.h>
#include <qt/optionsmodel.h>
#include <qt/platformstyle.h>
#include <qt/qvalidatedlineedit.h>
#include <qt/sendcoinsentryform.h>
#include <qt/vessaroamountfield.h>
#include <qt/walletmodel.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

SendCoinsEntry::SendCoinsEntry(const PlatformStyle* platform_style, QWidget* parent)
    : QWidget(parent), m_ui(new Ui_SendCoinsEntry), m_platform_style(platform_style)
{
    m_ui->setupUi(this);
    setIcons();
    if (m_platform_style->usesExtraSpacing()) m_ui->payToLayout->setSpacing(4);
    GUIUtil::SetupAddressEntryWidget(m_ui->payTo, this);

    connect(m_ui->payAmount, &VessaroAmountField::valueChanged, this, &SendCoinsEntry::payAmountChanged);
    connect(m_ui->checkboxSubtractFeeFromAmount, &QCheckBox::toggled, this, &SendCoinsEntry::subtractFeeFromAmountChanged);
    connect(m_ui->deleteButton, &QToolButton::clicked, this, &SendCoinsEntry::deleteClicked);
    connect(m_ui->useAvailableBalanceButton, &QPushButton::clicked, this, &SendCoinsEntry::useAvailableBalanceClicked);
}

SendCoinsEntry::~SendCoinsEntry()
{
    delete m_ui;
}

void SendCoinsEntry::setIcons()
{
    m_ui->addressBookButton->setIcon(m_platform_style->MonochromeIconFromFile(":/icons/address-book"));
    m_ui->pasteButton->setIcon(m_platform_style->MonochromeIconFromFile(":/icons/editpaste"));
    m_ui->deleteButton->setIcon(m_platform_style->MonochromeIconFromFile(":/icons/remove"));
}

void SendCoinsEntry::setWalletModel(WalletModel* model)
{
    m_model = model;
    if (m_model) {
        m_ui->payTo->setWarningValidator(new VessaroAddressUnusedInWalletValidator(*m_model, this));
        if (OptionsModel* options{m_model->optionsModel()}) {
            connect(options, &OptionsModel::displayUnitChanged, this, &SendCoinsEntry::updateDisplayUnit);
            connect(options, &OptionsModel::fontForMoneyChanged, this, &SendCoinsEntry::updateDisplayUnit);
        }
    } else {
        m_ui->payTo->setWarningValidator(nullptr);
    }
    clear();
}

void SendCoinsEntry::clear()
{
    m_ui->payTo->clear();
    m_ui->addAsLabel->clear();
    m_ui->payAmount->clear();
    if (m_model && m_model->optionsModel()) {
        m_ui->checkboxSubtractFeeFromAmount->setChecked(m_model->optionsModel()->getSubFeeFromAmount());
    }
    m_ui->messageTextLabel->clear();
    m_ui->messageTextLabel->hide();
    m_ui->messageLabel->hide();
    updateDisplayUnit();
}

void SendCoinsEntry::checkSubtractFeeFromAmount()
{
    m_ui->checkboxSubtractFeeFromAmount->setChecked(true);
}

void SendCoinsEntry::deleteClicked()
{
    Q_EMIT removeEntry(this);
}

void SendCoinsEntry::useAvailableBalanceClicked()
{
    Q_EMIT useAvailableBalance(this);
}

bool SendCoinsEntry::checkEntry(interfaces::Node& node)
{
    if (!m_model) return false;
    bool ok{true};
    if (!WalletModel::isValidAddress(m_ui->payTo->text())) {
        m_ui->payTo->setValid(false);
        ok = false;
    }
    if (!m_ui->payAmount->checkAmount()) ok = false;
    if (m_ui->payAmount->value() <= 0) {
        m_ui->payAmount->showValidity(false);
        ok = false;
    }
    // Dust is only judged for an address and an amount that are both well-formed.
    if (ok && GUIUtil::IsDustAmount(node, m_ui->payTo->text(), m_ui->payAmount->value())) {
        m_ui->payAmount->showValidity(false);
        ok = false;
    }
    return ok;
}

bool SendCoinsEntry::payToHasWarning() const
{
    return m_ui->payTo->hasWarning();
}

SendCoinsRecipient SendCoinsEntry::currentRecipient()
{
    m_recipient.address = m_ui->payTo->text();
    m_recipient.label = m_ui->addAsLabel->text();
    m_recipient.amount = m_ui->payAmount->value();
    m_recipient.message = m_ui->messageTextLabel->text();
    m_recipient.subtractFeeFromAmount = m_ui->checkboxSubtractFeeFromAmount->checkState() == Qt::Checked;
    return m_recipient;
}

void SendCoinsEntry::loadRecipient(const SendCoinsRecipient& recipient)
{
    m_recipient = recipient;
    m_ui->messageTextLabel->setText(recipient.message);
    m_ui->messageTextLabel->setVisible(!recipient.message.isEmpty());
    m_ui->messageLabel->setVisible(!recipient.message.isEmpty());
    m_ui->addAsLabel->clear();
    m_ui->payTo->setText(recipient.address);
    // The field does not announce an unchanged text, so the book is asked here as well.
    fillLabelFromAddressBook(recipient.address);
    if (!recipient.label.isEmpty()) m_ui->addAsLabel->setText(recipient.label);
    m_ui->payAmount->setValue(recipient.amount);
}

QWidget* SendCoinsEntry::chainTabOrder(QWidget* prev)
{
    QWidget::setTabOrder(prev, m_ui->payTo);
    QWidget::setTabOrder(m_ui->payTo, m_ui->addAsLabel);
    QWidget* last{m_ui->payAmount->chainTabOrder(m_ui->addAsLabel)};
    QWidget::setTabOrder(last, m_ui->checkboxSubtractFeeFromAmount);
    QWidget::setTabOrder(m_ui->checkboxSubtractFeeFromAmount, m_ui->addressBookButton);
    QWidget::setTabOrder(m_ui->addressBookButton, m_ui->pasteButton);
    QWidget::setTabOrder(m_ui->pasteButton, m_ui->deleteButton);
    return m_ui->deleteButton;
}

void SendCoinsEntry::fillAddress(const QString& address)
{
    m_ui->payTo->setText(address);
    m_ui->payAmount->setFocus();
}

void SendCoinsEntry::fillAmount(CAmount amount)
{
    m_ui->payAmount->setValue(amount);
}

bool SendCoinsEntry::isBlank() const
{
    return m_ui->payTo->text().isEmpty();
}

void SendCoinsEntry::focusAddress()
{
    m_ui->payTo->setFocus();
}

void SendCoinsEntry::on_payTo_textChanged(const QString& address)
{
    fillLabelFromAddressBook(address);
}

bool SendCoinsEntry::fillLabelFromAddressBook(const QString& address)
{
    if (!m_model || !m_model->addressTableModel()) return false;
    const QString label{m_model->addressTableModel()->lookupLabel(address)};
    if (label.isEmpty()) return false;
    m_ui->addAsLabel->setText(label);
    return true;
}

void SendCoinsEntry::on_addressBookButton_clicked()
{
    if (!m_model) return;
    AddressBookPage page{m_platform_style, AddressBookPage::Selection, AddressBookPage::Sending, this};
    page.setModel(m_model->addressTableModel());
    if (page.exec()) {
        m_ui->payTo->setText(page.chosenAddress());
        m_ui->payAmount->setFocus();
    }
}

void SendCoinsEntry::on_pasteButton_clicked()
{
    m_ui->payTo->setText(QApplication::clipboard()->text(QClipboard::Clipboard));
}

void SendCoinsEntry::updateDisplayUnit()
{
    if (!m_model || !m_model->optionsModel()) return;
    OptionsModel* options{m_model->optionsModel()};
    const VessaroUnit unit{options->getDisplayUnit()};
    m_ui->payAmount->selectUnit(unit);
    m_ui->payAmount->setAmountFont(options->moneyFontForUnit(unit));
}

void SendCoinsEntry::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) setIcons();
    QWidget::changeEvent(event);
}
