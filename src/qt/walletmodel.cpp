// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/walletmodel.h>

#include <common/args.h>
#include <interfaces/handler.h>
#include <interfaces/node.h>
#include <key_io.h>
#include <qt/addresstablemodel.h>
#include <qt/clientmodel.h>
#include <qt/guiutil.h>
#include <qt/recentrequeststablemodel.h>
#include <qt/threadhandoffs.h>
#include <qt/transactiontablemodel.h>
#include <qt/walletmodeltransaction.h>
#include <streams.h>
#include <util/check.h>
#include <wallet/coincontrol.h>
#include <wallet/spend.h>

#include <QDebug>
#include <QMessageBox>
#include <QMetaObject>
#include <QTimer>

#include <set>
#include <stdexcept>
#include <vector>

// Holds the result of acquireUnlock() for the length of a scope: `valid` says whether the wallet
// can be used now, `relock` whether the end of the session has to lock it again.
WalletModel::UnlockSession::UnlockSession(WalletModel* wallet_model, bool valid, bool relock)
    : m_wallet_model(wallet_model), m_valid(valid), m_relock(relock)
{
}

WalletModel::UnlockSession::UnlockSession(UnlockSession&& other) noexcept
    : m_wallet_model(other.m_wallet_model), m_valid(other.m_valid), m_relock(other.m_relock)
{
    // The duty to relock moves along with the session. Otherwise the destructor of the emptied
    // source would lock the wallet while the new holder still needs it open.
    other.m_relock = false;
}

WalletModel::UnlockSession::~UnlockSession()
{
    // Relocks just a wallet that this session found locked and that was then unlocked. One the
    // user had open before stays open, and after a refused unlock there is nothing to lock.
    if (m_valid && m_relock) m_wallet_model->setLocked(true);
}

// The model takes over the wallet interface, builds the table models on it and subscribes to the
// wallet's notices last, so that a notice finds the tables in place. Balances are not polled until
// startPollBalance().
WalletModel::WalletModel(std::unique_ptr<interfaces::Wallet> wallet, ClientModel& client_model,
                         const PlatformStyle* platform_style, QObject* parent)
    : QObject(parent), m_wallet(std::move(wallet)), m_client_model(&client_model), m_node(client_model.node()),
      m_options_model(client_model.optionsModel()), m_timer(new QTimer(this))
{
    // Balances and purposes cross threads in queued calls and signals.
    qRegisterMetaType<interfaces::WalletBalances>();
    qRegisterMetaType<wallet::AddressPurpose>("wallet::AddressPurpose");
    m_have_watch_only = m_wallet->hasWatchOnlyScripts();
    m_address_table_model = new AddressTableModel(this, /*key_hash_only=*/false);
    m_transaction_table_model = new TransactionTableModel(platform_style, this);
    m_recent_requests_table_model = new RecentRequestsTableModel(*m_wallet, m_options_model, this);
    connectWalletNotifications();
}

// Notices are cut off first, because their callbacks hold a bare `this` and would otherwise reach
// a half-destroyed model.
WalletModel::~WalletModel()
{
    disconnectWalletNotifications();
    m_handler_can_get_addrs_changed.reset();
    m_handler_watch_only_changed.reset();
    m_handler_show_progress.reset();
    m_handler_transaction_changed.reset();
    m_handler_address_book_changed.reset();
    m_handler_status_changed.reset();
    m_handler_unload.reset();
    // The child table models read the wallet while they are destroyed.
    delete m_recent_requests_table_model;
    // Left to QObject, the children would be deleted after the members of this class, with
    // m_wallet already gone. Deleting them here keeps the wallet alive for them.
    delete m_transaction_table_model;
    m_recent_requests_table_model = nullptr;
    // pollBalanceChanged() tests this pointer, so it must not keep the address of the deleted
    // table.
    m_transaction_table_model = nullptr;
}

namespace {
//! Error icon, OK button, modal.
constexpr unsigned int MODAL_ERROR_STYLE{0x10000402};

// Carries a wallet notice to the model's thread by calling the member by its name. With
// AutoConnection the call runs at once when already on that thread and is queued otherwise; with
// QueuedConnection it waits for the event loop in both cases.
template <typename... Args>
void Invoke(WalletModel* model, const char* member, Qt::ConnectionType type, Args&&... args)
{
    [[maybe_unused]] const bool invoked{ThreadHandoffs::Post(model, [&] { return QMetaObject::invokeMethod(model, member, type, std::forward<Args>(args)...); })};
    // A member name is checked only at run time: invokeMethod returns false for a name or argument
    // list that the meta-object does not know. A slot renamed without its string here stops the
    // program at the first notice instead of being lost.
    Assert(invoked);
}
} // namespace

// Each callback does little more than convert its arguments to types that can be queued and hand
// them on. The real work happens in the slots, on the model's thread. The returned handlers keep
// the subscriptions and are released in the destructor.
void WalletModel::connectWalletNotifications()
{
    m_handler_unload = m_wallet->handleWalletUnload([this] {
        qDebug() << "NotifyUnload";
        Invoke(this, "unload", Qt::AutoConnection);
    });
    m_handler_status_changed = m_wallet->handleStatusChanged([this] {
        qDebug() << "NotifyKeyStoreStatusChanged";
        Invoke(this, "updateStatus", Qt::QueuedConnection);
    });
    m_handler_address_book_changed = m_wallet->handleAddressBookChanged(
        [this](const OutputDestination& dest, const std::string& label, bool is_mine, wallet::AddressPurpose purpose,
               int status) {
            // The destination becomes text before the hand-over, since the slot takes a QString
            // and the address tables are keyed by that text.
            const QString address{QString::fromStdString(DestinationToAddress(dest))};
            const QString label_text{QString::fromStdString(label)};
            qDebug() << QString{"NotifyAddressBookChanged: " + address + " " + label_text + " isMine=" +
                                QString::number(is_mine ? 1 : 0) + " purpose=" +
                                QString::number(static_cast<int>(purpose)) + " status=" + QString::number(status)};
            Invoke(this, "updateAddressBook", Qt::AutoConnection, Q_ARG(QString, address), Q_ARG(QString, label_text),
                   Q_ARG(bool, is_mine), Q_ARG(wallet::AddressPurpose, purpose), Q_ARG(int, status));
        });
    // Which transaction changed does not matter here: the slot only marks the balances as stale,
    // so a burst of notices costs one recount at the next poll.
    m_handler_transaction_changed = m_wallet->handleTransactionChanged([this](const uint256&, int) {
        Invoke(this, "updateTransaction", Qt::QueuedConnection);
    });
    m_handler_show_progress = m_wallet->handleProgress([this](const std::string& title, int progress) {
        Invoke(this, "showProgress", Qt::QueuedConnection, Q_ARG(QString, QString::fromStdString(title)),
               Q_ARG(int, progress));
    });
    m_handler_watch_only_changed = m_wallet->handleWatchOnlyStateChanged([this](bool have_watch_only) {
        Invoke(this, "updateWatchOnlyFlag", Qt::QueuedConnection, Q_ARG(bool, have_watch_only));
    });
    m_handler_can_get_addrs_changed = m_wallet->handleAddressAvailabilityChanged([this] {
        Invoke(this, "canGetAddressesChanged", Qt::AutoConnection);
    });
}

void WalletModel::disconnectWalletNotifications()
{
    for (auto* handler : {&m_handler_unload, &m_handler_status_changed, &m_handler_address_book_changed,
                          &m_handler_transaction_changed, &m_handler_show_progress, &m_handler_watch_only_changed,
                          &m_handler_can_get_addrs_changed}) {
        // A handler may still be empty, for example when the set-up did not get as far as that
        // subscription.
        if (*handler) (*handler)->disconnect();
    }
}

// Null detaches the model and stops the polling. Attaching a model again does not restart the
// timer; startPollBalance() does that.
void WalletModel::attachClientModel(ClientModel* client_model)
{
    m_client_model = client_model;
    if (!m_client_model) m_timer->stop();
}

uint256 WalletModel::bestBlockHash() const
{
    // Without a client model this is the null hash, so callers must not take the result for a
    // block that exists.
    return m_client_model ? m_client_model->cachedBestBlockHash() : uint256{};
}

void WalletModel::startPollBalance()
{
    // The first poll runs at once, so the balances do not have to wait for a full timer interval.
    pollBalanceChanged();
    connect(m_timer, &QTimer::timeout, this, &WalletModel::timerTimeout);
    // The timer signal is relayed through the model's own timerTimeout, and the poll hangs on that
    // by a guarded connection.
    GUIUtil::GuardedConnect(this, &WalletModel::timerTimeout, this, &WalletModel::pollBalanceChanged);
    m_timer->start(POLL_INTERVAL_MS);
}

void WalletModel::pollBalanceChanged()
{
    // Nothing can have changed without a new tip or a transaction notice: no wallet call then.
    const uint256 best_block{bestBlockHash()};
    // Uses the tip cached by the client model, so an idle tick costs one comparison.
    if (!m_force_check_balance_changed && best_block == m_last_balance_tip) return;

    interfaces::WalletBalances balances;
    uint256 block_hash;
    // When the totals cannot be had now, the flag and the last tip stay as they are, and the next
    // tick tries again without blocking the GUI.
    if (!m_wallet->tryGetBalanceTotals(balances, block_hash)) return;

    // The wallet can lag behind the node. Say the last tip is A and the node is at B: the check
    // above lets the poll through, but while the wallet still answers for A nothing is applied.
    // Storing the wallet's own hash, not the node's, makes the polls go on until it has reached B.
    if (m_force_check_balance_changed || block_hash != m_last_balance_tip) {
        m_force_check_balance_changed = false;
        m_last_balance_tip = block_hash;
        applyBalances(balances);
        // Confirmation counts grow with each block even when no amount changes, so this does not
        // depend on applyBalances() finding a difference.
        if (m_transaction_table_model) m_transaction_table_model->updateConfirmations();
    }
}

// The one place that replaces the cached balances and signals them, used by the poll and by
// commitSend(). Equal amounts cause no signal, so listeners are not redrawn for nothing.
void WalletModel::applyBalances(const interfaces::WalletBalances& balances)
{
    const interfaces::WalletBalances& c{m_cached_balances};
    const bool changed{balances.trusted_balance != c.trusted_balance || balances.pending_balance != c.pending_balance ||
                       balances.immature_balance != c.immature_balance ||
                       balances.watch_trusted_balance != c.watch_trusted_balance ||
                       balances.watch_pending_balance != c.watch_pending_balance ||
                       balances.watch_immature_balance != c.watch_immature_balance};
    if (!changed) return;
    m_cached_balances = balances;
    Q_EMIT balanceChanged(balances);
}

void WalletModel::updateTransaction()
{
    // Runs as a queued call on the thread that polls, so it cannot fall between the read and the
    // clearing of the flag in pollBalanceChanged().
    m_force_check_balance_changed = true;
}

void WalletModel::updateAddressBook(const QString& address, const QString& label, bool isMine,
                                    wallet::AddressPurpose purpose, int status)
{
    // The second table is null until keyHashAddressTableModel() is first called. Once it exists,
    // both must get each change or they would drift apart.
    for (AddressTableModel* table : {m_address_table_model, m_key_hash_address_table_model}) {
        if (table) table->updateEntry(address, label, isMine, purpose, status);
    }
}

void WalletModel::updateWatchOnlyFlag(bool fHaveWatchonly)
{
    m_have_watch_only = fHaveWatchonly;
    Q_EMIT notifyWatchonlyChanged(fHaveWatchonly);
}

void WalletModel::updateStatus()
{
    if (encryptionStatus() != m_cached_encryption_status) Q_EMIT encryptionStatusChanged();
}

// With coins picked by hand the wallet is asked for the sum of that choice. Otherwise the cached
// balance answers without a recount, so it can be as old as the last poll.
CAmount WalletModel::spendableBalance(const wallet::CoinControl* coin_control) const
{
    if (coin_control && coin_control->HasSelectedInputs()) return m_wallet->getSpendableBalance(*coin_control);
    CAmount amount{m_cached_balances.trusted_balance};
    // A wallet without private keys holds its coins as watch-only ones: with 0 trusted and 5
    // watched, 5 is returned. In a wallet with keys the watched coins are left out, since it
    // cannot sign for them.
    if (m_cached_balances.has_watch_only && m_wallet->hasPrivateKeysDisabled()) {
        amount += m_cached_balances.watch_trusted_balance;
    }
    return amount;
}

WalletModel::EncryptionStatus WalletModel::encryptionStatus() const
{
    // NoPrivateKeys is reported just for a wallet without encryption; an encrypted one is
    // described by its lock state alone.
    if (!m_wallet->hasEncryption()) return m_wallet->hasPrivateKeysDisabled() ? NoPrivateKeys : NotEncrypted;
    return m_wallet->isWalletLocked() ? EncryptedLocked : EncryptedUnlocked;
}

wallet::PassphraseOutcome WalletModel::encryptWithPassphrase(const SecureString& passphrase)
{
    return m_wallet->encryptWithPassphrase(passphrase);
}

bool WalletModel::setLocked(bool locked, const SecureString& passphrase)
{
    // The passphrase matters for unlocking only. The result says whether the requested change
    // succeeded, not whether the wallet is locked.
    return locked ? m_wallet->lockWallet() : m_wallet->unlockWithPassphrase(passphrase);
}

wallet::PassphraseOutcome WalletModel::replacePassphrase(const SecureString& old_passphrase, const SecureString& new_passphrase)
{
    // Locks a wallet that may be open at the moment, so the change starts from the locked state
    // and rests on the old passphrase given.
    m_wallet->lockWallet();
    return m_wallet->replacePassphrase(old_passphrase, new_passphrase);
}

// The caller must keep the returned session for as long as it needs the keys and check that it is
// valid. An open or unencrypted wallet gives valid without relock; a locked one that the user
// opens gives valid with relock; a cancelled prompt gives a session that is not valid.
WalletModel::UnlockSession WalletModel::acquireUnlock()
{
    if (m_wallet->hasPrivateKeysDisabled()) return UnlockSession{this, true, false};
    const bool was_locked{encryptionStatus() == EncryptedLocked};
    // The listener must have finished its passphrase prompt when this returns, because the status
    // is read again on the next line. A queued connection would make each unlock look refused.
    if (was_locked) Q_EMIT requireUnlock();
    const bool valid{encryptionStatus() != EncryptedLocked};
    return UnlockSession{this, valid, was_locked};
}

bool WalletModel::hasSeveralWallets() const
{
    // Asks the node and not the GUI, so wallets loaded by other means are counted too.
    return m_node.walletLoader().listLoadedWallets().size() > 1;
}

QString WalletModel::walletName() const
{
    return QString::fromStdString(m_wallet->getWalletName());
}

QString WalletModel::displayName() const
{
    return GUIUtil::DisplayNameForWallet(walletName());
}

bool WalletModel::walletSupportEnabled()
{
    return !g_process_args.GetBoolOption("-disablewallet", false);
}

bool WalletModel::isValidAddress(const QString& address)
{
    return IsValidAddressString(address.toStdString());
}

AddressTableModel* WalletModel::keyHashAddressTableModel()
{
    // Replacing the main table instead would leave every window showing it without changes.
    if (!m_key_hash_address_table_model) m_key_hash_address_table_model = new AddressTableModel(this, /*key_hash_only=*/true);
    return m_key_hash_address_table_model;
}

// Refusals come back in the result and give a warning; a runtime_error from the call gives a
// critical box. Other exception types pass through to the caller.
void WalletModel::showAddressOnSigner(const std::string& address)
{
    const OutputDestination dest{DecodeAddress(address)};
    try {
        const util::Result<void> result{m_wallet->showAddressOnSigner(dest)};
        if (!result) {
            QMessageBox::warning(nullptr, tr("Signer error"), QString::fromStdString(util::ErrorString(result).translated));
        }
    } catch (const std::runtime_error& e) {
        QMessageBox::critical(nullptr, tr("Can't display address"), e.what());
    }
}

// Checks the payees from cheap to costly and builds the transaction last. On the way it stores the
// transaction and its fee in the argument, so the caller must go by the returned status and not by
// what the argument holds.
WalletModel::SendResult WalletModel::prepareSend(WalletModelTransaction& transaction, const wallet::CoinControl& coin_control)
{
    const QList<SendCoinsRecipient> recipients{transaction.recipients()};
    // No recipients counts as success, but nothing is built and the argument stays untouched.
    if (recipients.empty()) return {SendOk};

    bool subtract_fee{false};
    std::set<QString> addresses;
    int count{0};
    std::vector<wallet::PaymentRecipient> payments;
    for (const SendCoinsRecipient& recipient : recipients) {
        if (recipient.subtractFeeFromAmount) subtract_fee = true;
        if (!isValidAddress(recipient.address)) return {AddressInvalid};
        if (recipient.amount <= 0) return {AmountNotPositive};
        addresses.insert(recipient.address);
        ++count;
        payments.push_back({DecodeAddress(recipient.address.toStdString()), recipient.amount, recipient.subtractFeeFromAmount});
    }
    // The set drops repeats while the count does not: three payees with two different address
    // texts give 2 < 3 and are refused.
    if (static_cast<int>(addresses.size()) < count) return {AddressRepeated};
    // A total beyond the money range exceeds every balance.
    const std::optional<CAmount> paid{transaction.totalAmount()};
    if (!paid) return {AmountAboveBalance};
    const CAmount total{*paid};

    const CAmount available{spendableBalance(&coin_control)};
    // Fees are unknown at this point, so this catches only amounts that are too high by
    // themselves.
    if (total > available) return {AmountAboveBalance};

    try {
        int change_position{-1};
        CAmount fee{0};
        util::Result<CTransactionRef> built{
            m_wallet->buildTransaction(payments, coin_control, !m_wallet->hasPrivateKeysDisabled(), change_position, fee)};
        // A failed build stores null, which also clears a transaction left by an earlier attempt.
        transaction.transactionRef() = built ? *built : nullptr;
        transaction.setFee(fee);
        // When payees bear the fee, the outputs carry less than was asked for, and the recipient
        // list must be brought in line with them. This needs the finished transaction and its
        // change position, so it cannot come earlier.
        if (built && subtract_fee) transaction.redistributeAmounts(change_position);
        if (!built) {
            // Picks the more helpful reason. With 95 to pay, 100 available and a fee of 7, 102 is
            // above 100 and the fee is to blame. If payees bear the fee it adds nothing to the
            // total, so the general error is shown instead.
            if (!subtract_fee && total + fee > available) return {TotalWithFeeAboveBalance};
            Q_EMIT message(tr("Send Coins"), QString::fromStdString(util::ErrorString(built).translated), MODAL_ERROR_STYLE);
            return {CreationFailed};
        }
        // Checked after the build because the fee is known only then. The transaction is already
        // stored in the argument when this status is returned.
        if (fee > m_wallet->defaultMaxTxFee()) return {FeeAboveMaximum};
    } catch (const std::runtime_error& e) {
        Q_EMIT message(tr("Send Coins"), QString::fromStdString(e.what()), MODAL_ERROR_STYLE);
        return {CreationFailed};
    }
    return {SendOk};
}

// Expects the transaction that prepareSend() built, since the reference is dereferenced below. The
// commit comes before the address book and the signals, so a failed commit leaves no trace of a
// payment.
WalletModel::CommitOutcome WalletModel::commitSend(WalletModelTransaction& transaction)
{
    CommitOutcome outcome;
    const QList<SendCoinsRecipient> recipients{transaction.recipients()};
    interfaces::WalletOrderForm order_form;
    for (const SendCoinsRecipient& recipient : recipients) {
        if (!recipient.message.isEmpty()) order_form.emplace_back("Message", recipient.message.toStdString());
    }
    try {
        m_wallet->commitBuiltTransaction(transaction.transactionRef(), {}, std::move(order_form), outcome.broadcast_message);
    } catch (const std::exception& e) {
        // Nothing was recorded: no payee is announced and the caller says why.
        outcome.error = Untranslated(e.what());
        return outcome;
    }
    // Depends only on the commit not throwing. A text in broadcast_message can accompany it and
    // does not undo it.
    outcome.committed = true;

    DataStream stream;
    stream << TX_WITH_WITNESS(*transaction.transactionRef());
    // Copies the bytes into an array of its own, made once and shared by the signals for all
    // payees.
    const QByteArray serialized{reinterpret_cast<const char*>(stream.data()), static_cast<int>(stream.size())};
    for (const SendCoinsRecipient& recipient : recipients) {
        const OutputDestination dest{DecodeAddress(recipient.address.toStdString())};
        const std::string label{recipient.label.toStdString()};
        std::string stored_label;
        // An unknown payee is added as a sending address. A known one is written only if its label
        // differs, and then without a purpose, as the entry exists already.
        if (!m_wallet->getAddressBookData(dest, &stored_label, nullptr, nullptr)) {
            m_wallet->setAddressBookEntry(dest, label, wallet::AddressPurpose::SEND);
        } else if (stored_label != label) {
            m_wallet->setAddressBookEntry(dest, label, std::nullopt);
        }
        Q_EMIT coinsSent(this, recipient, serialized);
    }
    // Shows the new balance right away instead of at the next poll.
    applyBalances(m_wallet->getBalanceTotals());
    return outcome;
}

bool WalletModel::isAnyAddressUsed(const QStringList& addresses) const
{
    std::vector<std::string> texts;
    for (const QString& address : addresses) texts.push_back(address.toStdString());
    return m_wallet->isAnyAddressUsed(texts);
}

bool WalletModel::findAddressUsage(const QStringList& addresses, const AddressUsageFn& fn) const
{
    std::vector<std::string> texts;
    for (const QString& address : addresses) texts.push_back(address.toStdString());
    // The callback holds `fn` by reference, so it is valid only while this call runs. It turns the
    // address back into a QString for the caller's function.
    return m_wallet->findAddressUsage(texts, [&fn](const std::string& address, const interfaces::WalletTx& wtx,
                                                   uint32_t output_index) {
        fn(QString::fromStdString(address), wtx, output_index);
    });
}

QValidator::State VessaroAddressUnusedInWalletValidator::validate(QString& input, int&) const
{
    // Judges the whole input as one address and never answers Intermediate. Text that is no
    // address of this wallet is acceptable here, so being a well-formed address has to be checked
    // elsewhere.
    return m_wallet_model.isAnyAddressUsed({input}) ? Invalid : Acceptable;
}
