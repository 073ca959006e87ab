// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/walletview.h>

#include <interfaces/node.h>
#include <interfaces/wallet.h>
#include <qt/addressbookpage.h>
#include <qt/askpassphrasedialog.h>
#include <qt/clientmodel.h>
#include <qt/guiutil.h>
#include <qt/optionsmodel.h>
#include <qt/overviewpage.h>
#include <qt/platformstyle.h>
#include <qt/receivecoinsdialog.h>
#include <qt/sendcoinsdialog.h>
#include <qt/sendcoinsrecipient.h>
#include <qt/signverifymessagedialog.h>
#include <qt/sweepprivkeydialog.h>
#include <qt/transactiontablemodel.h>
#include <qt/transactionview.h>
#include <qt/walletmodel.h>
#include <util/check.h>
#include <util/translation.h>

#include <QHBoxLayout>
#include <QModelIndex>
#include <QProgressDialog>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
//! Message styles of the main window's message handling: information, and error icon + OK + modal.
constexpr unsigned int STYLE_INFORMATION{0};
constexpr unsigned int STYLE_ERROR{0x10000402};
} // namespace

WalletView::WalletView(WalletModel* wallet_model, const PlatformStyle* platform_style, QWidget* parent)
    : QStackedWidget(parent), m_wallet_model(Assert(wallet_model, "walletModel")), m_platform_style(platform_style)
{
    m_overview_page = new OverviewPage(m_platform_style);
    m_overview_page->setWalletModel(m_wallet_model);

    auto* transactions_page{new QWidget(this)};
    auto* transactions_layout{new QVBoxLayout};
    m_transaction_view = new TransactionView(m_platform_style, this);
    m_transaction_view->setModel(m_wallet_model);
    transactions_layout->addWidget(m_transaction_view);
    auto* export_button{new QPushButton(tr("&Export"), this)};
    export_button->setToolTip(tr("Export the data in the current tab to a file"));
    if (m_platform_style->showsButtonIcons()) export_button->setIcon(m_platform_style->MonochromeIconFromFile(":/icons/export"));
    auto* export_row{new QHBoxLayout};
    export_row->addStretch();
    export_row->addWidget(export_button);
    transactions_layout->addLayout(export_row);
    transactions_page->setLayout(transactions_layout);

    auto* receive_page{new ReceiveCoinsDialog(m_platform_style)};
    receive_page->setModel(m_wallet_model);

    m_sending_addresses = new AddressBookPage(m_platform_style, AddressBookPage::Editing, AddressBookPage::Sending, this);
    m_sending_addresses->setModel(m_wallet_model->addressTableModel());
    m_receiving_addresses = new AddressBookPage(m_platform_style, AddressBookPage::Editing, AddressBookPage::Receiving, this);
    m_receiving_addresses->setModel(m_wallet_model->addressTableModel());

    addWidget(m_overview_page);
    addWidget(transactions_page);
    addWidget(receive_page);
    m_send_page = new SendCoinsDialog(m_platform_style);
    m_send_page->setWalletModel(m_wallet_model);
    addWidget(m_send_page);

    connect(m_send_page, &SendCoinsDialog::coinsSent, this, &WalletView::coinsSent);
    connect(m_send_page, &SendCoinsDialog::coinsSent, m_transaction_view, qOverload<const uint256&>(&TransactionView::focusTransaction));
    connect(m_send_page, &SendCoinsDialog::message, this, &WalletView::message);
    connect(m_overview_page, &OverviewPage::transactionClicked, this, &WalletView::transactionClicked);
    connect(m_overview_page, &OverviewPage::transactionClicked, m_transaction_view,
            qOverload<const QModelIndex&>(&TransactionView::focusTransaction));
    connect(m_overview_page, &OverviewPage::outOfSyncWarningClicked, this, &WalletView::outOfSyncWarningClicked);
    connect(export_button, &QPushButton::clicked, m_transaction_view, &TransactionView::exportClicked);
    connect(m_transaction_view, &TransactionView::message, this, &WalletView::message);
    connect(this, &WalletView::setPrivacy, m_overview_page, &OverviewPage::setPrivacy);
    connect(this, &WalletView::setPrivacy, this, &WalletView::disableTransactionView);
    connect(m_wallet_model, &WalletModel::message, this, &WalletView::message);
    connect(m_wallet_model, &WalletModel::encryptionStatusChanged, this, &WalletView::encryptionStatusChanged);
    if (TransactionTableModel* transactions{m_wallet_model->transactionTableModel()}) {
        connect(transactions, &QAbstractItemModel::rowsInserted, this, &WalletView::processNewTransaction);
    }
    connect(m_wallet_model, &WalletModel::requireUnlock, this, &WalletView::unlockWallet);
    connect(m_wallet_model, &WalletModel::showProgress, this, &WalletView::showProgress);
}

WalletView::~WalletView()
{
    delete m_progress_dialog;
}

void WalletView::attachClientModel(ClientModel* client_model)
{
    m_client_model = client_model;
    m_overview_page->setClientModel(client_model);
    m_send_page->setClientModel(client_model);
    m_wallet_model->attachClientModel(client_model);
}

bool WalletView::acceptPaymentRequest(const SendCoinsRecipient& recipient)
{
    return m_send_page->acceptPaymentRequest(recipient);
}

void WalletView::setOutOfSyncWarning(bool show)
{
    m_out_of_sync_warning = show;
    m_overview_page->setOutOfSyncWarningVisible(show);
}

void WalletView::gotoOverviewPage() { setCurrentIndex(OVERVIEW_PAGE); }
void WalletView::gotoHistoryPage() { setCurrentIndex(HISTORY_PAGE); }
void WalletView::gotoReceiveCoinsPage() { setCurrentIndex(RECEIVE_PAGE); }
void WalletView::gotoSendCoinsPage(QString address)
{
    setCurrentIndex(SEND_PAGE);
    if (!address.isEmpty()) m_send_page->fillAddress(address);
}

void WalletView::gotoSignMessageTab(QString address)
{
    auto* dialog{new SignVerifyMessageDialog(m_platform_style, this)};
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWalletModel(m_wallet_model);
    dialog->showSignTab(true);
    if (!address.isEmpty()) dialog->setSignAddress(address);
}

void WalletView::gotoVerifyMessageTab(QString address)
{
    auto* dialog{new SignVerifyMessageDialog(m_platform_style, this)};
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWalletModel(m_wallet_model);
    dialog->showVerifyTab(true);
    if (!address.isEmpty()) dialog->setVerifyAddress(address);
}

void WalletView::gotoSweepPrivKeyDialog()
{
    auto* dialog{new SweepPrivKeyDialog(this)};
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModel(m_wallet_model);
    dialog->show();
}

void WalletView::processNewTransaction(const QModelIndex& parent, int start, int)
{
    if (!m_client_model || m_client_model->node().isInitialBlockDownload()) return;
    TransactionTableModel* transactions{m_wallet_model->transactionTableModel()};
    if (!transactions || transactions->isProcessingQueuedTransactions()) return;
    const QString date{transactions->index(start, TransactionTableModel::DateColumn, parent).data().toString()};
    const qint64 amount{transactions->index(start, TransactionTableModel::AmountColumn, parent).data(Qt::EditRole).toLongLong()};
    const QString type{transactions->index(start, TransactionTableModel::TypeColumn, parent).data().toString()};
    const QModelIndex row{transactions->index(start, 0, parent)};
    const QString address{row.data(TransactionTableModel::AddressTextRole).toString()};
    const QString label{GUIUtil::EscapeHtml(row.data(TransactionTableModel::LabelTextRole).toString())};
    const VessaroUnit unit{m_wallet_model->optionsModel() ? m_wallet_model->optionsModel()->getDisplayUnit() : VessaroUnit::VSR};
    Q_EMIT incomingTransaction(date, unit, amount, type, address, label, GUIUtil::EscapeHtml(m_wallet_model->walletName()));
}

void WalletView::encryptWallet()
{
    auto* dialog{new AskPassphraseDialog(AskPassphraseDialog::EncryptWallet, this)};
    dialog->setWalletModel(m_wallet_model);
    connect(dialog, &QDialog::finished, this, &WalletView::encryptionStatusChanged);
    GUIUtil::ShowDialogWithModality(dialog, Qt::ApplicationModal);
}

void WalletView::changePassphrase()
{
    auto* dialog{new AskPassphraseDialog(AskPassphraseDialog::ChangeWalletPassphrase, this)};
    dialog->setWalletModel(m_wallet_model);
    GUIUtil::ShowDialogWithModality(dialog, Qt::ApplicationModal);
}

void WalletView::unlockWallet()
{
    if (m_wallet_model->encryptionStatus() != WalletModel::EncryptedLocked) return;
    AskPassphraseDialog dialog(AskPassphraseDialog::UnlockWallet, this);
    dialog.setWalletModel(m_wallet_model);
    dialog.exec();
}

void WalletView::backupWallet()
{
    QString filter{tr("Wallet Data") + QLatin1String(" (*.dat)")};
    if (m_wallet_model->wallet().canExportDatabaseDump()) {
        filter += QLatin1String(";;") + tr("Wallet Database Dump File") + QLatin1String(" (*.walletdbdump)");
    }
    QString suffix;
    const QString filename{GUIUtil::AskSaveFileName(this, tr("Backup Wallet"), QString(), filter, &suffix)};
    if (filename.isEmpty()) return;
    // The kind follows the filter the user chose, not the extension typed into the name.
    const int kind{suffix == QLatin1String("walletdbdump") ? 1 : 0};
    bilingual_str error;
    if (m_wallet_model->wallet().exportWallet(GUIUtil::PathFromQString(filename), kind, error)) {
        Q_EMIT message(tr("Backup Successful"), tr("The wallet data was successfully saved to %1.").arg(filename), STYLE_INFORMATION);
    } else if (!error.empty()) {
        Q_EMIT message(tr("Backup Failed"),
                       tr("There was an error trying to save the wallet data to %1: %2").arg(filename, QString::fromStdString(error.translated)),
                       STYLE_ERROR);
    } else {
        Q_EMIT message(tr("Backup Failed"), tr("There was an error trying to save the wallet data to %1.").arg(filename), STYLE_ERROR);
    }
}

void WalletView::usedSendingAddresses() { GUIUtil::RaiseWindow(m_sending_addresses); }
void WalletView::usedReceivingAddresses() { GUIUtil::RaiseWindow(m_receiving_addresses); }

void WalletView::showProgress(const QString& title, int progress)
{
    if (progress == 0) {
        delete m_progress_dialog;
        m_progress_dialog = new QProgressDialog(title, tr("Cancel"), 0, 100);
        GUIUtil::PrepareProgressDialog(m_progress_dialog);
        m_progress_dialog->setWindowModality(Qt::ApplicationModal);
        m_progress_dialog->setAutoClose(false);
        m_progress_dialog->setValue(0);
    } else if (progress == 100) {
        if (m_progress_dialog) {
            m_progress_dialog->close();
            m_progress_dialog->deleteLater();
            m_progress_dialog = nullptr;
        }
    } else if (m_progress_dialog) {
        if (m_progress_dialog->wasCanceled()) {
            m_wallet_model->wallet().requestRescanAbort();
        } else {
            m_progress_dialog->setValue(progress);
        }
    }
}

void WalletView::disableTransactionView(bool disable)
{
    m_transaction_view->setEnabled(!disable);
}
