// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_WALLETVIEW_H
#define VESSARO_QT_WALLETVIEW_H

#include <consensus/amount.h>
#include <qt/vessarounits.h>

#include <QStackedWidget>
#include <QString>

class AddressBookPage;
class ClientModel;
class PlatformStyle;
class QModelIndex;
class QProgressDialog;
class WalletModel;
class SendCoinsRecipient;

class OverviewPage;
class SendCoinsDialog;
class TransactionView;

/**
 * One open wallet: a stack of four pages in a fixed order (the wallet frame copies page indexes
 * between views), its two address-book windows, the wallet's progress dialog and the dialogs
 * for signing, sweeping, passphrases and backups.
 */
class WalletView : public QStackedWidget
{
    Q_OBJECT

public:
    enum Page : int {
        OVERVIEW_PAGE = 0,
        HISTORY_PAGE = 1,
        RECEIVE_PAGE = 2,
        SEND_PAGE = 3,
    };

    WalletView(WalletModel* wallet_model, const PlatformStyle* platform_style, QWidget* parent);
    ~WalletView() override;

    void attachClientModel(ClientModel* client_model);
    WalletModel* walletModel() const { return m_wallet_model; }
    //! The send page's answer; the view stays on its page.
    bool acceptPaymentRequest(const SendCoinsRecipient& recipient);
    void setOutOfSyncWarning(bool show);
    bool outOfSyncWarning() const { return m_out_of_sync_warning; }
    //! The page at `page`.
    QWidget* page(Page page) const { return widget(page); }
    QProgressDialog* progressDialog() const { return m_progress_dialog; }
    TransactionView* transactionView() const { return m_transaction_view; }
    AddressBookPage* sendingAddressesWindow() const { return m_sending_addresses; }
    AddressBookPage* receivingAddressesWindow() const { return m_receiving_addresses; }

Q_SIGNALS:
    void setPrivacy(bool privacy);
    void transactionClicked();
    void coinsSent();
    void message(const QString& title, const QString& message, unsigned int style);
    void encryptionStatusChanged();
    void incomingTransaction(const QString& date, VessaroUnit unit, const CAmount& amount, const QString& type,
                             const QString& address, const QString& label, const QString& wallet_name);
    void outOfSyncWarningClicked();

public Q_SLOTS:
    void gotoOverviewPage();
    void gotoHistoryPage();
    void gotoReceiveCoinsPage();
    void gotoSendCoinsPage(QString address = QString());
    //! The sign and verify dialogs are independent windows that delete themselves when closed.
    void gotoSignMessageTab(QString address = QString());
    void gotoVerifyMessageTab(QString address = QString());
    void gotoSweepPrivKeyDialog();
    void processNewTransaction(const QModelIndex& parent, int start, int end);
    void encryptWallet();
    void changePassphrase();
    void unlockWallet();
    void backupWallet();
    void usedSendingAddresses();
    void usedReceivingAddresses();
    void showProgress(const QString& title, int progress);

private Q_SLOTS:
    void disableTransactionView(bool disable);

private:
    ClientModel* m_client_model{nullptr};
    WalletModel* const m_wallet_model;
    OverviewPage* m_overview_page{nullptr};
    TransactionView* m_transaction_view{nullptr};
    SendCoinsDialog* m_send_page{nullptr};
    AddressBookPage* m_sending_addresses{nullptr};
    AddressBookPage* m_receiving_addresses{nullptr};
    const PlatformStyle* const m_platform_style;
    QProgressDialog* m_progress_dialog{nullptr};
    bool m_out_of_sync_warning{false};
};

#endif // VESSARO_QT_WALLETVIEW_H
