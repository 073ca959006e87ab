// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_WALLETMODEL_H
#define VESSARO_QT_WALLETMODEL_H

#include <consensus/amount.h>
#include <interfaces/wallet.h>
#include <qt/consolewallet.h>
#include <qt/sendcoinsrecipient.h>
#include <support/allocators/secure.h>
#include <util/translation.h>
#include <uint256.h>
#include <wallet/walletutil.h>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QValidator>

#include <cstdint>
#include <functional>

#include <memory>

class AddressTableModel;
class ClientModel;
class OptionsModel;
class PlatformStyle;
class QTimer;
class RecentRequestsTableModel;
class TransactionTableModel;
class WalletModelTransaction;
namespace interfaces {
class Handler;
class Node;
} // namespace interfaces
namespace wallet {
class CoinControl;
} // namespace wallet

/** The GUI's model of one loaded wallet: its notifications on the GUI thread, polled balances,
 *  encryption state, and the table models of its address book, history and payment requests. */
class WalletModel : public QObject, public ConsoleWallet
{
    Q_OBJECT

public:
    enum EncryptionStatus {
        NoPrivateKeys = 0,
        NotEncrypted = 1,
        EncryptedLocked = 2,
        EncryptedUnlocked = 3,
    };

    /** Keeps the wallet unlocked while it lives; locks it again when it had to unlock it. */
    class UnlockSession
    {
    public:
        UnlockSession(WalletModel* wallet_model, bool valid, bool relock);
        ~UnlockSession();
        UnlockSession(UnlockSession&& other) noexcept;
        UnlockSession& operator=(UnlockSession&&) = delete;
        UnlockSession(const UnlockSession&) = delete;
        UnlockSession& operator=(const UnlockSession&) = delete;

        bool isValid() const { return m_valid; }

    private:
        WalletModel* m_wallet_model;
        bool m_valid;
        bool m_relock;
    };

    enum SendStatus {
        SendOk = 0,
        AmountNotPositive = 1,
        AddressInvalid = 2,
        AmountAboveBalance = 3,
        TotalWithFeeAboveBalance = 4,
        AddressRepeated = 5,
        CreationFailed = 6,
        FeeAboveMaximum = 7,
    };
    struct SendResult {
        SendStatus status{SendOk};
    };
    /** What became of a commit: whether the wallet recorded the transaction, why not, and the
     *  node's refusal of a recorded transaction (then not broadcast yet). */
    struct CommitOutcome {
        bool committed{false};
        bilingual_str error;
        bilingual_str broadcast_message;
    };

    //! The balance poll's period.
    static constexpr int POLL_INTERVAL_MS{250};

    WalletModel(std::unique_ptr<interfaces::Wallet> wallet, ClientModel& client_model,
                const PlatformStyle* platform_style, QObject* parent = nullptr);
    ~WalletModel() override;

    interfaces::Wallet& wallet() const { return *m_wallet; }
    interfaces::Node& node() const { return m_node; }
    ClientModel* clientModel() const { return m_client_model; }
    OptionsModel* optionsModel() const { return m_options_model; }
    AddressTableModel* addressTableModel() const { return m_address_table_model; }
    TransactionTableModel* transactionTableModel() const { return m_transaction_table_model; }
    RecentRequestsTableModel* recentRequestsTableModel() const { return m_recent_requests_table_model; }
    interfaces::WalletBalances cachedBalance() const { return m_cached_balances; }
    //! The wallet's last processed block as the balance poll last saw it.
    uint256 lastBlockProcessed() const { return m_last_balance_tip; }

    void attachClientModel(ClientModel* client_model);
    uint256 bestBlockHash() const;
    CAmount spendableBalance(const wallet::CoinControl* coin_control) const;

    EncryptionStatus encryptionStatus() const;
    wallet::PassphraseOutcome encryptWithPassphrase(const SecureString& passphrase);
    bool setLocked(bool locked, const SecureString& passphrase = {});
    wallet::PassphraseOutcome replacePassphrase(const SecureString& old_passphrase, const SecureString& new_passphrase);
    UnlockSession acquireUnlock();

    bool hasSeveralWallets() const;
    QString walletName() const override;
    QString displayName() const override;
    static bool walletSupportEnabled();
    static bool isValidAddress(const QString& address);
    //! The address book's key-hash entries, for choosing an address to sign messages with: a
    //! table beside the main one, built on first use and kept up to date like it.
    AddressTableModel* keyHashAddressTableModel();
    void showAddressOnSigner(const std::string& address);
    void applyBalances(const interfaces::WalletBalances& balances);

    bool isAnyAddressUsed(const QStringList& addresses) const;
    using AddressUsageFn = std::function<void(const QString& address, const interfaces::WalletTx& wtx, uint32_t output_index)>;
    bool findAddressUsage(const QStringList& addresses, const AddressUsageFn& fn) const;

    SendResult prepareSend(WalletModelTransaction& transaction, const wallet::CoinControl& coin_control);
    CommitOutcome commitSend(WalletModelTransaction& transaction);
    /** Replaces an unconfirmed transaction by one paying more fee, after asking the user; a wallet
     *  that cannot sign hands the unsigned replacement to the PSBT operations dialog. */
    bool bumpTransactionFee(uint256 txid, uint256& new_txid);
    //! Seconds the fee bump's confirm button waits before it can be pressed (tests set 0).
    int m_fee_bump_confirm_delay{3};
    bool haveWatchOnly() const { return m_have_watch_only; }

Q_SIGNALS:
    void balanceChanged(const interfaces::WalletBalances& balances);
    void encryptionStatusChanged();
    void requireUnlock();
    void message(const QString& title, const QString& message, unsigned int style);
    void coinsSent(WalletModel* wallet, SendCoinsRecipient recipient, QByteArray transaction);
    void showProgress(const QString& title, int nProgress);
    void notifyWatchonlyChanged(bool fHaveWatchonly);
    void unload();
    void canGetAddressesChanged();
    void timerTimeout();

public Q_SLOTS:
    void startPollBalance();
    void updateStatus();
    void updateTransaction();
    void updateAddressBook(const QString& address, const QString& label, bool isMine, wallet::AddressPurpose purpose,
                           int status);
    void updateWatchOnlyFlag(bool fHaveWatchonly);
    void pollBalanceChanged();

private:
    void connectWalletNotifications();
    void disconnectWalletNotifications();

    std::unique_ptr<interfaces::Wallet> m_wallet;
    std::unique_ptr<interfaces::Handler> m_handler_unload;
    std::unique_ptr<interfaces::Handler> m_handler_status_changed;
    std::unique_ptr<interfaces::Handler> m_handler_address_book_changed;
    std::unique_ptr<interfaces::Handler> m_handler_transaction_changed;
    std::unique_ptr<interfaces::Handler> m_handler_show_progress;
    std::unique_ptr<interfaces::Handler> m_handler_watch_only_changed;
    std::unique_ptr<interfaces::Handler> m_handler_can_get_addrs_changed;
    ClientModel* m_client_model;
    interfaces::Node& m_node;
    bool m_have_watch_only{false};
    bool m_force_check_balance_changed{false};
    OptionsModel* m_options_model{nullptr};
    AddressTableModel* m_address_table_model{nullptr};
    AddressTableModel* m_key_hash_address_table_model{nullptr};
    TransactionTableModel* m_transaction_table_model{nullptr};
    RecentRequestsTableModel* m_recent_requests_table_model{nullptr};
    interfaces::WalletBalances m_cached_balances;
    EncryptionStatus m_cached_encryption_status{NotEncrypted};
    QTimer* m_timer;
    uint256 m_last_balance_tip;
};

/** Accepts an address text only while the wallet has never used it: the warning of a pay-to field. */
class VessaroAddressUnusedInWalletValidator : public QValidator
{
    Q_OBJECT

public:
    explicit VessaroAddressUnusedInWalletValidator(const WalletModel& wallet_model, QObject* parent = nullptr)
        : QValidator(parent), m_wallet_model(wallet_model)
    {
    }
    State validate(QString& input, int& pos) const override;

private:
    const WalletModel& m_wallet_model;
};

Q_DECLARE_METATYPE(WalletModel*)
Q_DECLARE_METATYPE(interfaces::WalletBalances)
Q_DECLARE_METATYPE(wallet::AddressPurpose)

#endif // VESSARO_QT_WALLETMODEL_H
