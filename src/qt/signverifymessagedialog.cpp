// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/signverifymessagedialog.h>

#include <qt/addressbookpage.h>
#include <qt/guiutil.h>
#include <qt/platformstyle.h>
#include <qt/qvalidatedlineedit.h>
#include <qt/signverifymessagedialogform.h>
#include <qt/walletmodel.h>

#include <common/signmessage.h>
#include <interfaces/wallet.h>
#include <key_io.h>
#include <util/check.h>

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>

#include <string>
#include <variant>

const StatusColorSet SignVerifyMessageDialog::LIGHT_STATUS_COLORS{QColor{"#FF0000"}, QColor{"#007D32"}};
const StatusColorSet SignVerifyMessageDialog::DARK_STATUS_COLORS{QColor{"#FF8080"}, QColor{"#45DEB5"}};

namespace {
QString StyleFor(const QColor& color) { return QStringLiteral("QLabel { color: %1; }").arg(color.name()); }
QString NoBreak(const QString& text) { return QLatin1String("<nobr>") + text + QLatin1String("</nobr>"); }
} // namespace

SignVerifyMessageDialog::SignVerifyMessageDialog(const PlatformStyle* platform_style, QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_ui(new Ui_SignVerifyMessageDialog), m_platform_style(platform_style)
{
    m_ui->setupUi(this);
    setIcons();
    GUIUtil::SetupAddressEntryWidget(m_ui->addressIn_SM, this);
    GUIUtil::SetupAddressEntryWidget(m_ui->addressIn_VM, this);
    for (QWidget* field : {static_cast<QWidget*>(m_ui->addressIn_SM), static_cast<QWidget*>(m_ui->messageIn_SM),
                           static_cast<QWidget*>(m_ui->signatureOut_SM), static_cast<QWidget*>(m_ui->addressIn_VM),
                           static_cast<QWidget*>(m_ui->messageIn_VM), static_cast<QWidget*>(m_ui->signatureIn_VM)}) {
        field->installEventFilter(this);
    }
    m_ui->signatureOut_SM->setFont(GUIUtil::MonospaceFont(/*use_embedded_font=*/false));
    m_ui->signatureIn_VM->setFont(GUIUtil::MonospaceFont(/*use_embedded_font=*/false));
    GUIUtil::AddCloseShortcut(this);
    applyThemeColors();
}

SignVerifyMessageDialog::~SignVerifyMessageDialog()
{
    delete m_ui;
}

void SignVerifyMessageDialog::setIcons()
{
    const std::pair<QPushButton*, const char*> icons[]{
        {m_ui->addressBookButton_SM, ":/icons/address-book"}, {m_ui->pasteButton_SM, ":/icons/editpaste"},
        {m_ui->copySignatureButton_SM, ":/icons/editcopy"},   {m_ui->signMessageButton_SM, ":/icons/edit"},
        {m_ui->clearButton_SM, ":/icons/remove"},             {m_ui->addressBookButton_VM, ":/icons/address-book"},
        {m_ui->verifyMessageButton_VM, ":/icons/transaction_0"}, {m_ui->clearButton_VM, ":/icons/remove"},
    };
    for (const auto& [button, file] : icons) button->setIcon(m_platform_style->MonochromeIconFromFile(file));
}

void SignVerifyMessageDialog::setWalletModel(WalletModel* model)
{
    m_wallet_model = model;
}

void SignVerifyMessageDialog::setSignAddress(const QString& address)
{
    m_ui->addressIn_SM->setText(address);
    m_ui->messageIn_SM->setFocus();
}

void SignVerifyMessageDialog::setVerifyAddress(const QString& address)
{
    m_ui->addressIn_VM->setText(address);
    m_ui->messageIn_VM->setFocus();
}

void SignVerifyMessageDialog::showSignTab(bool show)
{
    m_ui->tabWidget->setCurrentIndex(0);
    if (show) this->show();
}

void SignVerifyMessageDialog::showVerifyTab(bool show)
{
    m_ui->tabWidget->setCurrentIndex(1);
    if (show) this->show();
}

QString SignVerifyMessageDialog::chooseFromAddressBook(AddressTableModel* table, bool receiving)
{
    AddressBookPage page{m_platform_style, AddressBookPage::Selection,
                         receiving ? AddressBookPage::Receiving : AddressBookPage::Sending, this};
    page.setModel(table);
    return page.exec() == QDialog::Accepted ? page.chosenAddress() : QString{};
}

void SignVerifyMessageDialog::on_addressBookButton_SM_clicked()
{
    if (!m_wallet_model || !m_wallet_model->addressTableModel()) return;
    // Only key-hash addresses can be signed for in the form every verifier reads.
    const QString address{chooseFromAddressBook(m_wallet_model->keyHashAddressTableModel(), /*receiving=*/true)};
    if (address.isEmpty()) return;
    setSignAddress(address);
}

void SignVerifyMessageDialog::on_pasteButton_SM_clicked()
{
    setSignAddress(QApplication::clipboard()->text());
}

void SignVerifyMessageDialog::on_signMessageButton_SM_clicked()
{
    if (!m_wallet_model) return;
    m_ui->signatureOut_SM->clear();
    const OutputDestination destination{DecodeAddress(m_ui->addressIn_SM->text().toStdString())};
    if (!IsValidDestination(destination)) {
        setStatus(m_ui->statusLabel_SM, false,
                  tr("The entered address is invalid.") + " " + tr("Please check the address and try again."));
        return;
    }
    // Locks the wallet again on return when this step had to unlock it.
    const WalletModel::UnlockSession session{m_wallet_model->acquireUnlock()};
    if (!session.isValid()) {
        setStatus(m_ui->statusLabel_SM, false, tr("Wallet unlock was cancelled."));
        return;
    }
    const std::string message{m_ui->messageIn_SM->document()->toPlainText().toStdString()};
    const MessageSignatureFormat format{std::holds_alternative<PKHash>(destination) ? MessageSignatureFormat::LEGACY
                                                                                    : MessageSignatureFormat::SIMPLE};
    std::string signature;
    switch (m_wallet_model->wallet().signMessageWithFormat(format, message, destination, signature)) {
    case SigningResult::NO_ERROR:
        setStatus(m_ui->statusLabel_SM, true, NoBreak(tr("Message signed.")));
        m_ui->signatureOut_SM->setText(QString::fromStdString(signature));
        return;
    case SigningResult::PRIVATE_KEY_NOT_AVAILABLE:
        setStatus(m_ui->statusLabel_SM, false, NoBreak(tr("Private key for the entered address is not available.")));
        return;
    case SigningResult::SIGN_FAILED:
        setStatus(m_ui->statusLabel_SM, false, NoBreak(tr("Message signing failed.")));
        return;
    }
    ASSERT_UNREACHABLE();
}

void SignVerifyMessageDialog::on_copySignatureButton_SM_clicked()
{
    GUIUtil::CopyToClipboard(m_ui->signatureOut_SM->text());
}

void SignVerifyMessageDialog::on_clearButton_SM_clicked()
{
    m_ui->addressIn_SM->clear();
    m_ui->messageIn_SM->clear();
    m_ui->signatureOut_SM->clear();
    m_ui->statusLabel_SM->clear();
    m_ui->addressIn_SM->setFocus();
}

void SignVerifyMessageDialog::on_addressBookButton_VM_clicked()
{
    if (!m_wallet_model || !m_wallet_model->addressTableModel()) return;
    const QString address{chooseFromAddressBook(m_wallet_model->addressTableModel(), /*receiving=*/false)};
    if (address.isEmpty()) return;
    setVerifyAddress(address);
}

void SignVerifyMessageDialog::on_verifyMessageButton_VM_clicked()
{
    const std::string address{m_ui->addressIn_VM->text().toStdString()};
    const std::string signature{m_ui->signatureIn_VM->text().toStdString()};
    const std::string message{m_ui->messageIn_VM->document()->toPlainText().toStdString()};
    const MessageVerifyResult result{VerifyTextMessage(address, signature, message)};
    const QString check_signature{" " + tr("Please check the signature and try again.")};
    const QString unable{NoBreak(tr("This version of %1 is unable to check this signature.").arg(tr("Vessaro Tolvy Zund")))};
    QString text;
    bool mark_signature{false};
    switch (result) {
    case MessageVerifyResult::INVALID_ADDRESS:
        text = tr("The entered address is invalid.") + " " + tr("Please check the address and try again.");
        break;
    case MessageVerifyResult::ADDRESS_WITHOUT_KEY:
    case MessageVerifyResult::MALFORMED_SIGNATURE:
        text = tr("The signature could not be decoded.") + check_signature;
        mark_signature = true;
        break;
    case MessageVerifyResult::KEY_NOT_RECOVERED:
        text = tr("The signature did not match the message digest.") + check_signature;
        mark_signature = true;
        break;
    case MessageVerifyResult::NOT_SIGNED:
    case MessageVerifyResult::PROOF_INVALID: text = NoBreak(tr("Message verification failed.")); break;
    case MessageVerifyResult::VERIFIED: text = NoBreak(tr("Message verified.")); break;
    case MessageVerifyResult::INCONCLUSIVE:
    case MessageVerifyResult::MULTIPLE_INPUTS: text = unable; break;
    }
    if (mark_signature) m_ui->signatureIn_VM->setValid(false);
    setStatus(m_ui->statusLabel_VM, result == MessageVerifyResult::VERIFIED, text);
}

void SignVerifyMessageDialog::on_clearButton_VM_clicked()
{
    m_ui->addressIn_VM->clear();
    m_ui->signatureIn_VM->clear();
    m_ui->messageIn_VM->clear();
    m_ui->statusLabel_VM->clear();
    m_ui->addressIn_VM->setFocus();
}

void SignVerifyMessageDialog::setStatus(QLabel* label, bool success, const QString& text) const
{
    label->setStyleSheet(StyleFor(success ? m_theme_colors->success : m_theme_colors->failure));
    label->setText(text);
}

bool SignVerifyMessageDialog::eventFilter(QObject* object, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::FocusIn) {
        if (m_ui->tabWidget->currentIndex() == 0) {
            m_ui->statusLabel_SM->clear();
            if (object == m_ui->signatureOut_SM) {
                m_ui->signatureOut_SM->selectAll();
                return true;
            }
        } else if (m_ui->tabWidget->currentIndex() == 1) {
            m_ui->statusLabel_VM->clear();
        }
    }
    return QDialog::eventFilter(object, event);
}

void SignVerifyMessageDialog::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) {
        setIcons();
        applyThemeColors();
    }
    QDialog::changeEvent(event);
}

void SignVerifyMessageDialog::applyThemeColors()
{
    m_theme_colors = GUIUtil::IsColorDark(palette().color(backgroundRole())) ? &DARK_STATUS_COLORS : &LIGHT_STATUS_COLORS;
    restyleStatusLabel(m_ui->statusLabel_SM);
    restyleStatusLabel(m_ui->statusLabel_VM);
    // Setting the same text again re-checks the field and redraws its mark in the new palette.
    for (QValidatedLineEdit* field : {m_ui->addressIn_SM, m_ui->addressIn_VM, m_ui->signatureIn_VM}) {
        field->setText(field->text());
    }
}

void SignVerifyMessageDialog::restyleStatusLabel(QLabel* label) const
{
    Assert(m_theme_colors);
    if (label->text().isEmpty()) return;
    const QString sheet{label->styleSheet()};
    const auto holds = [&](const QColor& color) { return sheet.contains(color.name()); };
    if (holds(LIGHT_STATUS_COLORS.success) || holds(DARK_STATUS_COLORS.success)) {
        label->setStyleSheet(StyleFor(m_theme_colors->success));
    } else if (holds(LIGHT_STATUS_COLORS.failure) || holds(DARK_STATUS_COLORS.failure)) {
        label->setStyleSheet(StyleFor(m_theme_colors->failure));
    }
}
