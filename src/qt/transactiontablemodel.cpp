// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/transactiontablemodel.h>

#include <core_write.h>
#include <interfaces/handler.h>
#include <interfaces/wallet.h>
#include <logging.h>
#include <qt/addresstablemodel.h>
#include <qt/guiutil.h>
#include <qt/optionsmodel.h>
#include <qt/platformstyle.h>
#include <qt/threadhandoffs.h>
#include <qt/transactiondesc.h>
#include <qt/walletmodel.h>
#include <tinyformat.h>
#include <util/check.h>
#include <wallet/wallet.h>

#include <QApplication>
#include <QColor>
#include <QDateTime>
#include <QDebug>
#include <QIcon>
#include <QPalette>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {
constexpr int ALIGN_LEFT{Qt::AlignLeft | Qt::AlignVCenter};
constexpr int ALIGN_RIGHT{Qt::AlignRight | Qt::AlignVCenter};
// Serves twice in dispatchQueuedNotices(): a batch larger than this is marked as being processed,
// and the same number of notices at its end is delivered with the mark taken off again.
constexpr int MAX_ANNOUNCED_BATCH{10};

//! The rows' order: the txid's stored bytes, first byte first.
bool HashLess(const uint256& a, const uint256& b)
{
    // The order has to match the one in which loadRecords() receives the wallet's transactions,
    // because updateWallet() runs binary searches over rows that are never sorted here.
    return std::memcmp(a.data(), b.data(), uint256::size()) < 0;
}

//! Whether the GUI's debug lines reach the log (-debug=qt): they are made only then, since a batch
//! of notices would otherwise format, and drop, three lines a row.
bool GuiDebugLogging()
{
    return LogAcceptCategory(VXLog::LogFlags::QT, VXLog::Level::Debug);
}

// Names the slot by string, so a slot that is renamed or given other argument types still compiles
// and is noticed only at run time, when invokeMethod() returns false and the Assert below fires.
// The queued connection makes the slot run later from the model's event loop, even if the caller
// is already on that thread.
void InvokeQueued(QObject* model, const char* member, QGenericArgument a1 = QGenericArgument(),
                  QGenericArgument a2 = QGenericArgument(), QGenericArgument a3 = QGenericArgument())
{
    [[maybe_unused]] const bool invoked{ThreadHandoffs::Post(model, [&] { return QMetaObject::invokeMethod(model, member, Qt::QueuedConnection, a1, a2, a3); })};
    Assert(invoked);
}
} // namespace

void TransactionChangeNotice::deliver(QObject* model) const
{
    // The hash travels as hex text because a queued call needs argument types known to Qt's
    // meta-type system, and QString is one without any registration. updateTransaction() parses it
    // back into a uint256.
    const QString hash{QString::fromStdString(m_hash.GetHex())};
    if (GuiDebugLogging()) qDebug() << "NotifyTransactionChanged: " + hash + " status= " + QString::number(m_status);
    InvokeQueued(model, "updateTransaction", Q_ARG(QString, hash), Q_ARG(int, m_status), Q_ARG(bool, m_show_transaction));
}

// Runs from the model's constructor, before a view can be attached, so rows are appended without
// beginInsertRows(). The rows themselves are not guarded by m_mutex; the mutex covers only the two
// flags and the queue, which the wallet's callbacks share.
void TransactionTablePriv::loadRecords(interfaces::Wallet& wallet)
{
    {
        LOCK(m_mutex);
        Assert(!loaded, "!m_loaded");
    }
    // The wallet lists its transactions ordered by the txid's bytes, which is the rows' order.
    for (const interfaces::WalletTx& wtx : wallet.listWalletTxs()) {
        if (!TransactionRecord::isShown(wtx)) continue;
        // One transaction may yield several records. They are stored next to each other under the
        // same hash, which is what lets updateWallet() treat a transaction as one contiguous range
        // of rows.
        for (const TransactionRecord& rec : TransactionRecord::fromWalletTx(wtx)) {
            records.push_back(std::make_unique<TransactionRecord>(rec));
        }
    }
    // The flag is set only after the last row is in place. Until then onTransactionChanged() keeps
    // queueing, and the call that follows hands those notices over, unless a progress report has
    // marked the wallet as loading; then they wait for progress 100.
    WITH_LOCK(m_mutex, loaded = true);
    dispatchQueuedNotices();
}

// Called from the wallet's notification, so it must not touch the rows. It either queues the
// notice or posts it to the model's thread, where updateWallet() does the work.
void TransactionTablePriv::onTransactionChanged(const uint256& hash, int status)
{
    const TransactionChangeNotice notice{hash, status, /*show_transaction=*/true};
    {
        LOCK(m_mutex);
        // The flags are tested and the notice is queued under one lock, so a notice cannot slip
        // into the queue after a dispatch has emptied it on the strength of the same flags.
        // Delivery itself happens after the lock is released.
        if (!loaded || loading) {
            queuedNotices.push_back(notice);
            return;
        }
    }
    notice.deliver(&m_model);
}

void TransactionTablePriv::onProgress(int progress)
{
    bool dispatch;
    {
        LOCK(m_mutex);
        // Progress 0 to 99 holds notices back and 100 or more lets them go. With 100 reported
        // before the first load is done, dispatch stays false and loadRecords() sends the queue
        // later.
        loading = progress < 100;
        dispatch = loaded && progress >= 100;
    }
    // Called outside the locked block because dispatchQueuedNotices() takes m_mutex itself. It
    // also tests the flags again, since they may have changed between the two locks.
    if (dispatch) dispatchQueuedNotices();
}

void TransactionTablePriv::dispatchQueuedNotices()
{
    std::vector<TransactionChangeNotice> notices;
    {
        LOCK(m_mutex);
        if (!loaded || loading) return;
        // Swapping empties the shared queue in one short step, so posting a long batch does not
        // keep the wallet's callbacks waiting for the mutex.
        notices.swap(queuedNotices);
    }
    const size_t count{notices.size()};
    // With 25 notices, true is posted first, the notices at 0 to 14 follow, and from i = 15 (25 -
    // 15 = 10) false is posted ahead of each remaining one. With 10 or fewer, true is never
    // posted. The flag changes go through the same event queue as the notices, so each takes
    // effect at its place in the sequence.
    if (count > MAX_ANNOUNCED_BATCH) InvokeQueued(&m_model, "setProcessingQueuedTransactions", Q_ARG(bool, true));
    for (size_t i = 0; i < count; ++i) {
        // Only the last changes of a batch are announced to the user.
        if (count - i <= MAX_ANNOUNCED_BATCH) {
            InvokeQueued(&m_model, "setProcessingQueuedTransactions", Q_ARG(bool, false));
        }
        notices[i].deliver(&m_model);
    }
}

// Turns one notice into row changes. The wallet's status is first reconciled with what the table
// holds, then rows are inserted, removed or flagged. It must run on the model's thread, as it
// changes the rows and emits the model's row signals without a lock.
void TransactionTablePriv::updateWallet(interfaces::Wallet& wallet, const uint256& hash, int status, bool show_transaction)
{
    const bool debug{GuiDebugLogging()};
    if (debug) {
        qDebug() << "TransactionTablePriv::updateWallet: " + QString::fromStdString(hash.GetHex()) + " " + QString::number(status);
    }
    const auto by_hash_lower = [](const std::unique_ptr<TransactionRecord>& rec, const uint256& h) { return HashLess(rec->hash, h); };
    const auto by_hash_upper = [](const uint256& h, const std::unique_ptr<TransactionRecord>& rec) { return HashLess(h, rec->hash); };
    // The two searches bound the rows of this transaction as a half-open range. If there are none,
    // both give the same position, which is also where new rows must go to keep the order.
    const auto lower{std::lower_bound(records.begin(), records.end(), hash, by_hash_lower)};
    const auto upper{std::upper_bound(records.begin(), records.end(), hash, by_hash_upper)};
    const int lower_index{static_cast<int>(lower - records.begin())};
    const int upper_index{static_cast<int>(upper - records.begin())};
    const bool in_model{lower != upper};

    // An update can change whether a transaction belongs in the table. One that should be shown
    // but has no rows is handled as new, and one that should be hidden but has rows is handled as
    // deleted; otherwise the update stands.
    if (status == wallet::CHANGE_UPDATED) {
        if (show_transaction && !in_model) status = wallet::CHANGE_NEW;
        if (!show_transaction && in_model) status = wallet::CHANGE_DELETED;
    }
    if (debug) qDebug() << "    inModel=" + QString::number(in_model) + " Index=" + QString::number(lower_index) + "-" +
                    QString::number(upper_index) + " showTransaction=" + QString::number(show_transaction) +
                    " derivedStatus=" + QString::number(status);

    switch (status) {
    case wallet::CHANGE_NEW: {
        // Can happen in ordinary running: a transaction added while the first load was under way
        // may be both in the wallet's list and in the queue. Inserting again would give it
        // duplicate rows.
        if (in_model) {
            qWarning() << "TransactionTablePriv::updateWallet: Warning: Got CT_NEW, but transaction is already in model";
            return;
        }
        if (!show_transaction) return;
        // The record is fetched and split into parts before beginInsertRows(), so the early
        // returns for a missing transaction or an empty list leave no insertion open that views
        // would wait to see finished.
        const interfaces::WalletTx wtx{wallet.getWalletTxRecord(hash)};
        if (!wtx.transaction) {
            qWarning() << "TransactionTablePriv::updateWallet: Warning: Got CT_NEW, but transaction is not in wallet";
            return;
        }
        const QList<TransactionRecord> parts{TransactionRecord::fromWalletTx(wtx)};
        if (parts.isEmpty()) return;
        // Qt expects the last row inclusively: three parts going in at position 4 are announced as
        // rows 4 to 6. The announcement must come before the vector changes, and endInsertRows()
        // after it.
        m_model.beginInsertRows(QModelIndex(), lower_index, lower_index + parts.size() - 1);
        std::vector<std::unique_ptr<TransactionRecord>> added;
        added.reserve(static_cast<size_t>(parts.size()));
        for (const TransactionRecord& rec : parts) added.push_back(std::make_unique<TransactionRecord>(rec));
        records.insert(records.begin() + lower_index, std::make_move_iterator(added.begin()),
                       std::make_move_iterator(added.end()));
        m_model.endInsertRows();
        return;
    }
    case wallet::CHANGE_DELETED:
        if (!in_model) {
            qWarning() << "TransactionTablePriv::updateWallet: Warning: Got CT_DELETED, but transaction is not in model";
            return;
        }
        // upper_index is one past the last row, hence the minus one: the range 4 to 7 removes rows
        // 4 to 6. Erasing destroys the records, so pointers to them held in indexes or elsewhere
        // must not be used afterwards.
        m_model.beginRemoveRows(QModelIndex(), lower_index, upper_index - 1);
        records.erase(lower, upper);
        m_model.endRemoveRows();
        return;
    case wallet::CHANGE_UPDATED:
        // The rows keep their place and no status is fetched here; index() does that when a view
        // reads them.
        for (auto it = lower; it != upper; ++it) (*it)->status.needsUpdate = true;
        return;
    }
}

TransactionTableModel::TransactionTableModel(const PlatformStyle* platform_style, WalletModel* parent)
    : QAbstractTableModel(parent), m_wallet_model(parent), m_priv(std::make_unique<TransactionTablePriv>(*this)),
      m_platform_style(platform_style)
{
    // The signals are connected before the rows are loaded. The other way round, a change reported
    // between the load and the connection would be lost; this way it is queued and applied after
    // the load, at worst as a duplicate that updateWallet() turns down.
    connectWalletSignals();
    // One title for each value of ColumnIndex, in the same order. columnCount() is the size of
    // this list, so a new column needs an entry here as well as in the enum.
    m_column_titles << QString{} << QString{} << tr("Date") << tr("Type") << tr("Label")
                    << VessaroUnits::amountColumnTitle(displayUnit());
    m_priv->loadRecords(m_wallet_model->wallet());
    if (OptionsModel* options{m_wallet_model->optionsModel()}) {
        connect(options, &OptionsModel::displayUnitChanged, this, &TransactionTableModel::updateDisplayUnit);
        connect(options, &OptionsModel::fontForMoneyChanged, this, &TransactionTableModel::updateDisplayUnit);
    }
}

TransactionTableModel::~TransactionTableModel()
{
    // The callbacks hold raw pointers to m_priv and to the model, so they are disconnected before
    // either goes away. Leaving it to member destruction would not do: m_priv is declared after
    // the handlers and would be destroyed ahead of them.
    disconnectWalletSignals();
    m_priv.reset();
}

void TransactionTableModel::connectWalletSignals()
{
    TransactionTablePriv* priv{m_priv.get()};
    interfaces::Wallet& wallet{m_wallet_model->wallet()};
    m_handler_transaction_changed = wallet.handleTransactionChanged(
        [priv](const uint256& hash, int status) { priv->onTransactionChanged(hash, status); });
    m_handler_show_progress = wallet.handleProgress([priv](const std::string&, int progress) { priv->onProgress(progress); });
    // The callback does no more than raise an atomic count, which makes it fit for the wallet's
    // threads. The labels are looked up again later, when refreshLabel() finds its cached count
    // out of step.
    m_handler_address_book_changed = wallet.handleAddressBookChanged(
        [this](const OutputDestination&, const std::string&, bool, wallet::AddressPurpose, int) { ++m_label_generation; });
}

void TransactionTableModel::disconnectWalletSignals()
{
    if (m_handler_transaction_changed) m_handler_transaction_changed->disconnect();
    if (m_handler_show_progress) m_handler_show_progress->disconnect();
    if (m_handler_address_book_changed) m_handler_address_book_changed->disconnect();
}

VessaroUnit TransactionTableModel::displayUnit() const
{
    const OptionsModel* options{m_wallet_model->optionsModel()};
    // Without an options model the amounts are shown in VSR.
    return options ? options->getDisplayUnit() : VessaroUnit::VSR;
}

void TransactionTableModel::updateTransaction(const QString& hash, int status, bool showTransaction)
{
    uint256 updated;
    updated.SetHexLenient(hash.toStdString());
    m_priv->updateWallet(m_wallet_model->wallet(), updated, status, showTransaction);
}

QModelIndex TransactionTableModel::indexWithoutRefresh(int row, int column) const
{
    // Makes the same index as index() but leaves the record's status alone, so announcing a change
    // over many rows makes no wallet call for the rows at either end.
    TransactionRecord* rec{m_priv->recordAt(row)};
    return rec ? createIndex(row, column, rec) : QModelIndex{};
}

void TransactionTableModel::updateConfirmations()
{
    // Announcing the change refreshes nothing: a row's status is asked for when a view reads the row.
    const int last{m_priv->size() - 1};
    Q_EMIT dataChanged(indexWithoutRefresh(0, StatusColumn), indexWithoutRefresh(last, StatusColumn));
    Q_EMIT dataChanged(indexWithoutRefresh(0, AddressColumn), indexWithoutRefresh(last, AddressColumn));
}

void TransactionTableModel::updateAmountColumnTitle()
{
    m_column_titles[AmountColumn] = VessaroUnits::amountColumnTitle(displayUnit());
    Q_EMIT headerDataChanged(Qt::Horizontal, AmountColumn, AmountColumn);
}

// Also connected to the change of the money font: the dataChanged signal makes views ask for the
// amount column again, font included, and not just for its text.
void TransactionTableModel::updateDisplayUnit()
{
    updateAmountColumnTitle();
    Q_EMIT dataChanged(indexWithoutRefresh(0, AmountColumn), indexWithoutRefresh(m_priv->size() - 1, AmountColumn));
}

int TransactionTableModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat, so a valid parent, meaning a cell, has no rows beneath it; Qt expects 0
    // there from a table model.
    return parent.isValid() ? 0 : m_priv->size();
}

int TransactionTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_column_titles.size();
}

QModelIndex TransactionTableModel::index(int row, int column, const QModelIndex&) const
{
    TransactionRecord* rec{m_priv->recordAt(row)};
    if (!rec) return {};
    // Statuses are refreshed only for rows a view reads, and never by waiting for the wallet.
    const uint256 tip{m_wallet_model->lastBlockProcessed()};
    if (!tip.IsNull() && rec->needsStatusUpdate(tip)) {
        interfaces::WalletTxStatusView status;
        int num_blocks;
        int64_t block_time;
        // If the status cannot be had at once, the record keeps the one it has and the index is
        // still returned. Nothing is marked as done in that case, so a later read tries again.
        if (m_wallet_model->wallet().tryGetTxStatus(rec->hash, status, num_blocks, block_time)) {
            rec->updateStatus(status, tip);
        }
    }
    // The record's address goes into the index, and data() reads the record from there instead of
    // looking up the row. This is why records are allocated one by one and must not move while
    // indexes refer to them.
    return createIndex(row, column, rec);
}

QString TransactionTableModel::statusText(const TransactionRecord& rec) const
{
    const auto depth{static_cast<qlonglong>(rec.status.depth)};
    switch (rec.status.state) {
    case TransactionState::Confirmed: return tr("Confirmed (%1 confirmations)").arg(depth);
    case TransactionState::Unconfirmed: return tr("Unconfirmed");
    case TransactionState::ConfirmationAssumed:
        return tr("Unconfirmed (%1 confirmations pending verification of historical blocks)").arg(depth);
    case TransactionState::Confirming:
        return tr("Confirming (%1 of %2 recommended confirmations)").arg(depth).arg(TransactionRecord::RECOMMENDED_CONFIRMATIONS);
    case TransactionState::Conflicted: return tr("Conflicted");
    case TransactionState::Abandoned: return tr("Abandoned");
    case TransactionState::Immature:
        // The second number is the full depth at maturity, not the blocks left: a depth of 30 with
        // 70 still to go reads as 30 confirmations, available after 100.
        return tr("Immature (%1 confirmations, will be available after %2)").arg(depth).arg(depth + rec.status.maturesIn);
    case TransactionState::NotAccepted: return tr("Generated but not accepted");
    }
    return {};
}

QString TransactionTableModel::dateText(const TransactionRecord& rec) const
{
    // A time of zero counts as unknown and gives an empty text instead of the epoch's date.
    return rec.time ? GUIUtil::FormatDateTime(rec.time) : QString{};
}

void TransactionTableModel::refreshLabel(const TransactionRecord& rec) const
{
    // The count is read before the book: a change while asking leaves the cache stale, not wrong for good.
    const uint64_t generation{m_label_generation.load()};
    TransactionRecord::LabelCache& cache{rec.labelCache};
    if (cache.generation == generation) return;
    const AddressTableModel* book{m_wallet_model->addressTableModel()};
    cache.label = book ? book->lookupLabel(rec.addressText()) : QString{};
    cache.address_key = cache.label + " (" + rec.addressText() + ")";
    // Stores the count read at the start, not the current one. If the book goes from 5 to 6 during
    // the lookup, the cache is marked 5, the next call sees 6 and asks again.
    cache.generation = generation;
}

const QString& TransactionTableModel::labelText(const TransactionRecord& rec) const
{
    refreshLabel(rec);
    // The reference points into the record's own cache. It lasts no longer than the record, and
    // its text changes when a later refresh finds the address book altered.
    return rec.labelCache.label;
}

QString TransactionTableModel::describeAddress(const TransactionRecord& rec, bool tooltip) const
{
    refreshLabel(rec);
    const QString& label{rec.labelCache.label};
    const OptionsModel* options{m_wallet_model->optionsModel()};
    // The address is added when there is no label, when the user's option asks for addresses, or
    // for a tooltip. A label "Shop" then reads "Shop (address)", and without a label only the
    // bracketed address remains, after a space.
    if (label.isEmpty() || (options && options->getDisplayAddresses()) || tooltip) return rec.labelCache.address_key;
    return label;
}

QString TransactionTableModel::typeText(const TransactionRecord& rec) const
{
    switch (rec.type) {
    case TransactionRecordType::Mined: return tr("Mined");
    case TransactionRecordType::SentToAddress:
    case TransactionRecordType::SentToOther: return tr("Sent to");
    case TransactionRecordType::ReceivedWithAddress: return tr("Received with");
    case TransactionRecordType::ReceivedFromOther: return tr("Received from");
    case TransactionRecordType::Other: return {};
    }
    return {};
}

QString TransactionTableModel::addressText(const TransactionRecord& rec, bool tooltip) const
{
    // The watch-only mark is tied to the tooltip form. data() asks for that form under EditRole
    // too, so the mark and the full address are part of that value, while the displayed cell has a
    // shorter text.
    const QString watch_only{tooltip && rec.involvesWatchOnly ? " (" + tr("watch-only") + ")" : QString{}};
    switch (rec.type) {
    case TransactionRecordType::Mined:
    case TransactionRecordType::SentToAddress:
    case TransactionRecordType::ReceivedWithAddress: return describeAddress(rec, tooltip) + watch_only;
    // These two types show the record's address text as it is, with no address book lookup;
    // addressColor() makes the same split.
    case TransactionRecordType::SentToOther:
    case TransactionRecordType::ReceivedFromOther: return rec.addressText() + watch_only;
    case TransactionRecordType::Other: return tr("(n/a)") + watch_only;
    }
    return watch_only;
}

QString TransactionTableModel::amountText(const TransactionRecord& rec, bool show_unconfirmed,
                                          VessaroUnits::DigitGrouping grouping) const
{
    QString text{VessaroUnits::formatAmount(displayUnit(), rec.net(), false, grouping)};
    // Square brackets mark an amount that does not count towards the balance, so 1.50 is shown as
    // [1.50]. Callers that need the bare number pass false for show_unconfirmed.
    if (show_unconfirmed && !rec.status.countsForBalance) text = "[" + text + "]";
    return text;
}

QString TransactionTableModel::tooltipText(const TransactionRecord& rec) const
{
    QString tooltip{statusText(rec) + "\n" + typeText(rec)};
    switch (rec.type) {
    case TransactionRecordType::SentToAddress:
    case TransactionRecordType::SentToOther:
    case TransactionRecordType::ReceivedWithAddress:
    case TransactionRecordType::ReceivedFromOther: tooltip += " " + addressText(rec, /*tooltip=*/true); break;
    case TransactionRecordType::Other:
    case TransactionRecordType::Mined: break;
    }
    return tooltip;
}

QString TransactionTableModel::detailsText(const TransactionRecord& rec) const
{
    QString details{QDateTime::fromSecsSinceEpoch(rec.time).toString("M/d/yy HH:mm") + " " + statusText(rec) + ". "};
    const QString type{typeText(rec)};
    if (!type.isEmpty()) details += type + " ";
    // A record without an address skips the whole label and address part, so "(no label)" appears
    // only next to an address that really lacks one.
    if (!rec.address.empty()) {
        const QString& label{labelText(rec)};
        details += (label.isEmpty() ? tr("(no label)") + " " : "(" + label + ") ") + rec.addressText() + " ";
    }
    return details + amountText(rec, false, VessaroUnits::DigitGrouping::GROUP_NONE);
}

QString TransactionTableModel::statusIconPath(const TransactionRecord& rec)
{
    const int64_t depth{rec.status.depth};
    switch (rec.status.state) {
    case TransactionState::Confirmed: return ":/icons/transaction_confirmed";
    case TransactionState::Unconfirmed:
    case TransactionState::ConfirmationAssumed:
    case TransactionState::NotAccepted: return ":/icons/transaction_0";
    // The depth is multiplied before the integer division; dividing first would give 0 for each
    // depth below the recommended count. The clamp keeps the result within the icons numbered 1 to
    // 5.
    case TransactionState::Confirming: {
        // Depths 1 and 2 make step 0: they still show the first step of progress.
        const int64_t step{std::clamp<int64_t>(depth * 6 / TransactionRecord::RECOMMENDED_CONFIRMATIONS, 1, 5)};
        return QString{":/icons/transaction_%1"}.arg(step);
    }
    case TransactionState::Conflicted: return ":/icons/transaction_conflicted";
    case TransactionState::Abandoned: return ":/icons/transaction_abandoned";
    case TransactionState::Immature: {
        // Progress towards maturity in steps from 1 to 5: at depth 30 with 70 to go, total is 100
        // and 1 + 120 / 100 gives icon 2; at 50 and 50 it gives 3. The test on total avoids a
        // division by zero.
        const int64_t total{depth + rec.status.maturesIn};
        return QString{":/icons/transaction_%1"}.arg(total > 0 ? 1 + (4 * depth) / total : 1);
    }
    }
    return {};
}

QString TransactionTableModel::typeIconPath(const TransactionRecord& rec)
{
    switch (rec.type) {
    case TransactionRecordType::Mined: return ":/icons/tx_mined";
    case TransactionRecordType::ReceivedWithAddress:
    case TransactionRecordType::ReceivedFromOther: return ":/icons/tx_input";
    case TransactionRecordType::SentToAddress:
    case TransactionRecordType::SentToOther: return ":/icons/tx_output";
    case TransactionRecordType::Other: break;
    }
    return ":/icons/tx_inout";
}

QString TransactionTableModel::iconPath(const TransactionRecord& rec, int column)
{
    switch (column) {
    case StatusColumn: return statusIconPath(rec);
    case WatchOnlyColumn: return rec.involvesWatchOnly ? QStringLiteral(":/icons/eye") : QString{};
    case AddressColumn: return typeIconPath(rec);
    }
    return {};
}

// The reference points into the hash, and a later insertion may invalidate it. Callers copy the
// icon or use it at once, which is cheap because QIcon shares its data.
const QIcon& TransactionTableModel::cachedIcon(const QString& path) const
{
    auto it{m_icons.find(path)};
    if (it == m_icons.end()) it = m_icons.insert(path, QIcon(path));
    return *it;
}

QIcon TransactionTableModel::tintedIcon(const QString& path) const
{
    if (!m_platform_style) return path.isEmpty() ? QIcon{} : cachedIcon(path);
    const QColor color{m_platform_style->textColor()};
    // The tinted icons are all made for one text colour, so a new colour drops the whole set. The
    // untinted originals in m_icons stay, and recolouring needs no second decoding. m_tinted_color
    // starts out invalid, so the first real colour also takes this branch.
    if (color != m_tinted_color) {
        m_tinted_icons.clear();
        m_tinted_color = color;
    }
    auto it{m_tinted_icons.find(path)};
    if (it == m_tinted_icons.end()) {
        it = m_tinted_icons.insert(path, m_platform_style->MonochromeIcon(path.isEmpty() ? QIcon{} : cachedIcon(path)));
    }
    return *it;
}

QVariant TransactionTableModel::statusIcon(const TransactionRecord& rec) const
{
    const QString path{statusIconPath(rec)};
    if (path.isEmpty()) return QColor(Qt::black);
    return cachedIcon(path);
}

QIcon TransactionTableModel::typeIcon(const TransactionRecord& rec) const
{
    return cachedIcon(typeIconPath(rec));
}

QVariant TransactionTableModel::watchOnlyIcon(const TransactionRecord& rec) const
{
    if (!rec.involvesWatchOnly) return {};
    return cachedIcon(iconPath(rec, WatchOnlyColumn));
}

// Gives the icons in their own colours, whereas DecorationRole in data() goes through tintedIcon()
// and follows the palette's text colour.
QVariant TransactionTableModel::rawIcon(const TransactionRecord& rec, int column) const
{
    switch (column) {
    case StatusColumn: return statusIcon(rec);
    case WatchOnlyColumn: return watchOnlyIcon(rec);
    case AddressColumn: return typeIcon(rec);
    }
    return {};
}

QVariant TransactionTableModel::addressColor(const TransactionRecord& rec) const
{
    switch (rec.type) {
    case TransactionRecordType::Mined:
    case TransactionRecordType::SentToAddress:
    case TransactionRecordType::ReceivedWithAddress:
        // Grey marks an address with no label, and only for the types whose text comes from
        // describeAddress(). No value leaves the colour to the view.
        if (labelText(rec).isEmpty()) return QColor(140, 140, 140);
        break;
    case TransactionRecordType::SentToOther:
    case TransactionRecordType::ReceivedFromOther:
    case TransactionRecordType::Other: break;
    }
    return {};
}

QVariant TransactionTableModel::foreground(const TransactionRecord& rec, int column) const
{
    // The order of the tests sets the priority. Abandoned wins over everything; an amount that
    // does not count for the balance is grey even if negative, so red is left for counted
    // spending. Immature records are exempt from the grey although they may not count yet.
    if (rec.status.state == TransactionState::Abandoned) return QColor(200, 100, 100);
    if (!rec.status.countsForBalance && rec.status.state != TransactionState::Immature) return QColor(128, 128, 128);
    if (column == AmountColumn && rec.net() < 0) return QColor(255, 0, 0);
    if (column == AddressColumn) return addressColor(rec);
    return {};
}

QVariant TransactionTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.column() < 0) return {};
    // The index must have been made by this model for a record that still exists, since its
    // pointer is used without further checks. The status is read as it stands: the refresh already
    // took place in index().
    const auto* rec{static_cast<const TransactionRecord*>(index.internalPointer())};
    const int column{index.column()};
    switch (role) {
    case RawIconRole: return rawIcon(*rec, column);
    case Qt::DecorationRole: return tintedIcon(iconPath(*rec, column));
    case Qt::DisplayRole:
        switch (column) {
        case DateColumn: return dateText(*rec);
        case TypeColumn: return typeText(*rec);
        case AddressColumn: return addressText(*rec, false);
        case AmountColumn: return amountText(*rec, true, VessaroUnits::DigitGrouping::GROUP_OVER_THREE);
        }
        return {};
    // Values meant for comparing rather than reading: the amount is a plain integer, so 9 comes
    // before 10, which formatted text would not ensure, and status and date give sort keys.
    case Qt::EditRole:
        switch (column) {
        case StatusColumn: return QString::fromStdString(rec->status.sortKey);
        case WatchOnlyColumn: return int{rec->involvesWatchOnly ? 1 : 0};
        case DateColumn: return rec->dateSortKey();
        case TypeColumn: return typeText(*rec);
        case AddressColumn: return addressText(*rec, true);
        case AmountColumn: return qint64{rec->net()};
        }
        return {};
    case Qt::ToolTipRole: return tooltipText(*rec);
    case Qt::FontRole:
        if (column == AmountColumn && m_wallet_model->optionsModel()) {
            return m_wallet_model->optionsModel()->moneyFontForUnit(displayUnit());
        }
        return {};
    case Qt::TextAlignmentRole: return column == AmountColumn ? ALIGN_RIGHT : ALIGN_LEFT;
    case Qt::ForegroundRole: return foreground(*rec, column);
    case RecordTypeRole: return static_cast<int>(rec->type);
    case DateTimeRole: return QDateTime::fromSecsSinceEpoch(rec->time);
    case WatchOnlyFlagRole: return rec->involvesWatchOnly;
    case WatchOnlyIconRole: return watchOnlyIcon(*rec);
    case DescriptionHtmlRole: {
        const VessaroUnit unit{displayUnit()};
        const OptionsModel* options{m_wallet_model->optionsModel()};
        // The description is built anew on each request from the node and the wallet, unlike the
        // cached fields of the record, so this role costs more than the text roles.
        return TransactionDesc::htmlDescription(m_wallet_model->node(), m_wallet_model->wallet(), *rec, unit,
                                                options ? options->moneyFontForUnit(unit) : QFont{});
    }
    case AddressTextRole: return rec->addressText();
    case LabelTextRole: return labelText(*rec);
    case NetAmountRole: return qint64{rec->net()};
    case TxIdTextRole: return rec->txIdText();
    case RawTxHexRole: {
        const CTransactionRef tx{m_wallet_model->wallet().findTransaction(rec->hash)};
        // The wallet may no longer have the transaction although its row is still here; the result
        // is then an empty text.
        return tx ? QString::fromStdString(EncodeTransactionHex(*tx)) : QString{};
    }
    case TxDetailsTextRole: return detailsText(*rec);
    case ConfirmedFlagRole:
        // True from the first stage of confirmation on, not only once the recommended number has
        // been reached.
        return rec->status.state == TransactionState::Confirming || rec->status.state == TransactionState::Confirmed;
    case AmountTextRole: return amountText(*rec, false, VessaroUnits::DigitGrouping::GROUP_NONE);
    case StatusCodeRole: return static_cast<int>(rec->status.state);
    }
    return {};
}

QVariant TransactionTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal) return {};
    // The bounds are checked because the section comes from the caller, and indexing a QStringList
    // outside its range is undefined.
    if (role == Qt::DisplayRole) return section >= 0 && section < m_column_titles.size() ? m_column_titles[section] : QVariant{};
    if (role == Qt::TextAlignmentRole) return section == AmountColumn ? ALIGN_RIGHT : ALIGN_LEFT;
    if (role != Qt::ToolTipRole) return {};
    switch (section) {
    case StatusColumn: return tr("Transaction status. Hover over this field to show number of confirmations.");
    case WatchOnlyColumn: return tr("Whether or not a watch-only address is involved in this transaction.");
    case DateColumn: return tr("Date and time that the transaction was received.");
    case TypeColumn: return tr("Type of transaction.");
    case AddressColumn: return tr("User-defined intent/purpose of the transaction.");
    case AmountColumn: return tr("Amount removed from or added to balance.");
    }
    return {};
}
