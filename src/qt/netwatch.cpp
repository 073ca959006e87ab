// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/netwatch.h>

#include <addresstype.h>
#include <chain.h>
#include <interfaces/node.h>
#include <key_io.h>
#include <node/blockstorage.h>
#include <node/context.h>
#include <qt/clientmodel.h>
#include <qt/optionsmodel.h>
#include <qt/guiutil.h>
#include <qt/networkstyle.h>
#include <qt/threadhandoffs.h>
#include <qt/vessarounits.h>
#include <script/script.h>
#include <util/check.h>
#include <util/time.h>
#include <validation.h>

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPalette>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// Shows a live table of mempool transactions and connected blocks, with a search box that selects
// matching rows. Node callbacks arrive in NetWatchValidationInterface, which queues them to the
// model's thread, where LogTransaction and LogBlock pass entries to AddEntry. The rows live in a
// ring buffer described by m_log, m_logpos and m_logskip: an entry sits in its first row, and null
// slots follow for its further outputs. Cell texts are worked out on demand in data(), and a
// search reads those same texts. GuiNetWatch reacts to the model's signals to keep scroll position
// and selection in step.
constexpr uint32_t TIME_MASK{(1U << 30) - 1};
//! The unit while there is no client model (and so no display unit).
constexpr VessaroUnit FALLBACK_UNIT{VessaroUnit::mVSR};

/** The display unit and money font of a client model's options. */
std::pair<VessaroUnit, QFont> AmountDisplay(const ClientModel* model)
{
    return AmountDisplayOf(model ? model->optionsModel() : nullptr);
}

bool StartsWithReturn(const CScript& script)
{
    return !script.empty() && script[0] == OP_RETURN;
}

//! The node context behind the model, or null for a node interface without one (no node runs in
//! this process): such a model logs nothing.
node::NodeContext* Context(const ClientModel* model)
{
    return model ? model->node().context() : nullptr;
}

ChainstateManager* Chainman(const ClientModel* model)
{
    node::NodeContext* context{Context(model)};
    return context ? context->chainman.get() : nullptr;
}
} // namespace

// Packs the kind into the top two bits and the low 30 bits of the time into the rest, so a kind
// must fit in two bits. For the time 1700000000 the stored part is 626258176; loggingTime restores
// the missing high bits.
NetWatchLogEntry::NetWatchLogEntry(Kind kind, int64_t now)
    : m_header{(static_cast<uint32_t>(kind) << 30) | (static_cast<uint32_t>(now) & TIME_MASK)}
{
}

NetWatchLogEntry NetWatchLogEntry::Block(int64_t now, const CBlockIndex* index)
{
    NetWatchLogEntry entry{BLOCK, now};
    entry.m_index = index;
    return entry;
}

// A weak entry does not keep its transaction alive, so transaction() can later come back null and
// readers must check it.
NetWatchLogEntry NetWatchLogEntry::Transaction(int64_t now, CTransactionRef tx, bool weak)
{
    NetWatchLogEntry entry{weak ? TX_WEAK : TX_STRONG, now};
    if (weak) {
        entry.m_weak = tx;
    } else {
        entry.m_strong = std::move(tx);
    }
    return entry;
}

void NetWatchLogEntry::weaken()
{
    if (kind() != TX_STRONG) return;
    // The weak reference has to be taken before the strong one is dropped, as the entry may be the
    // last owner. The header then gets the new kind with its time bits unchanged.
    m_weak = m_strong;
    m_strong.reset();
    m_header = (static_cast<uint32_t>(TX_WEAK) << 30) | (m_header & TIME_MASK);
}

// Borrows the high bits from the current time. If the low bits have wrapped since logging, the
// result lies in the future and one period of 2^30 seconds is taken off: stored low bits of 2^30 -
// 10 read at low bits 5 give a time 15 seconds ago. This is unambiguous for ages below 2^30
// seconds, about 34 years.
int64_t NetWatchLogEntry::loggingTime(int64_t now) const
{
    const uint64_t current{static_cast<uint64_t>(now)};
    uint64_t time{(current & ~uint64_t{TIME_MASK}) | (m_header & TIME_MASK)};
    if (time > current) time -= uint64_t{1} << 30;
    return static_cast<int64_t>(time);
}

// Leaves out OP_RETURN outputs that carry no value, but keeps those that burn some. The pointers
// lead into tx.vout, so they are valid only while the transaction lives.
std::vector<const CTxOut*> ShownOutputs(const CTransaction& tx)
{
    std::vector<const CTxOut*> shown;
    for (const CTxOut& out : tx.vout) {
        if (StartsWithReturn(out.scriptPubKey) && out.nValue == 0) continue;
        shown.push_back(&out);
    }
    return shown;
}

// Decides up front which columns the text could possibly match, so that matches() can skip the
// others. "Bl" may be a type but not an id, since l is no hex digit; "ab12" may be part of an id
// or an address. An amount must parse in the current display unit and lie between 0 and maxMoney.
NetWatchSearchQuery::NetWatchSearchQuery(const QString& query, const ClientModel* model) : text{query}
{
    static const QRegularExpression TYPE{"^(T(xn?)?|B(lk?)?)$", QRegularExpression::CaseInsensitiveOption};
    static const QRegularExpression HEX{"^[\\da-f]+$", QRegularExpression::CaseInsensitiveOption};
    type = text.size() <= 3 && TYPE.match(text).hasMatch();
    id = text.size() <= 64 && HEX.match(text).hasMatch();
    address = text.size() <= 62;
    CAmount value{0};
    amount = model && VessaroUnits::parseAmount(AmountDisplay(model).first, text, &value) && value >= 0 && value <= VessaroUnits::maxMoney();
}

// Compares against the text the table displays. The flags stand before the lookups on purpose: for
// a block, the address and amount cells need the block to be read from storage. The time column is
// tried for every query.
bool NetWatchSearchQuery::matches(const NetWatchLogModel& model, int row) const
{
    const auto contains{[&](int column, Qt::CaseSensitivity cs) {
        return model.data(model.index(row, column)).toString().indexOf(text, 0, cs) >= 0;
    }};
    return contains(0, Qt::CaseSensitive) || (type && contains(1, Qt::CaseInsensitive)) ||
           (id && contains(2, Qt::CaseInsensitive)) || (address && contains(3, Qt::CaseInsensitive)) ||
           (amount && contains(4, Qt::CaseSensitive));
}

// The callbacks hold the same mutex while they post, so once this returns none of them can start
// another handoff to the model.
void NetWatchValidationInterface::detach()
{
    LOCK(m_mutex);
    m_model = nullptr;
}

void NetWatchValidationInterface::TransactionAddedToMempool(const NewMempoolTransactionInfo& info, uint64_t)
{
    LOCK(m_mutex);
    if (!m_model) return;
    NetWatchLogModel* model{m_model};
    // The lambda holds its own reference, which keeps the transaction alive until the queued call
    // runs in the model's thread.
    CTransactionRef tx{info.m_tx};
    ThreadHandoffs::Post(model, [&] { QMetaObject::invokeMethod(model, [model, tx] { model->LogTransaction(tx); }, Qt::QueuedConnection); });
}

void NetWatchValidationInterface::BlockConnected(ChainstateRole, const std::shared_ptr<const CBlock>& block, const CBlockIndex* index)
{
    LOCK(m_mutex);
    if (!m_model) return;
    NetWatchLogModel* model{m_model};
    // As with transactions, the captured pointer keeps the block alive until LogBlock has run.
    std::shared_ptr<const CBlock> held{block};
    ThreadHandoffs::Post(model, [&] { QMetaObject::invokeMethod(model, [model, index, held] { model->LogBlock(index, held); }, Qt::QueuedConnection); });
}

NetWatchLogModel::NetWatchLogModel(QWidget* parent) : QAbstractTableModel(parent), m_window{parent} {}

NetWatchLogModel::~NetWatchLogModel()
{
    detachListener("m_client_model && m_client_model->node().context()->validation_signals");
}

// Needs m_client_model to be still the one the listener was registered with, so it must run before
// that pointer changes. Unregistering comes first; detach() then makes a callback that still holds
// the listener return without touching this model.
void NetWatchLogModel::detachListener(const char* check)
{
    if (!m_listener) return;
    // The listener was registered with the signals of this model's node context.
    node::NodeContext* context{Context(m_client_model)};
    Assert(context && context->validation_signals, check);
    context->validation_signals->UnregisterSharedValidationInterface(m_listener);
    m_listener->detach();
    m_listener.reset();
}

void NetWatchLogModel::setClientModel(ClientModel* model)
{
    if (m_client_model) {
        detachListener("m_client_model->node().context()->validation_signals");
        // This also removes the connection to stopped made below, so setting a model repeatedly
        // leaves no duplicates. The options are a separate sender and need their own disconnect.
        disconnect(m_client_model, nullptr, this, nullptr);
        if (OptionsModel* options{m_client_model->optionsModel()}) disconnect(options, nullptr, this, nullptr);
    }
    m_client_model = model;
    if (model) {
        if (OptionsModel* options{model->optionsModel()}) {
            connect(options, &OptionsModel::displayUnitChanged, this, &NetWatchLogModel::updateDisplayUnit);
            connect(options, &OptionsModel::fontForMoneyChanged, this, &NetWatchLogModel::updateDisplayUnit);
        }
        // Without a node context (no node in this process) nothing is logged; a node context
        // always has its validation signals.
        if (node::NodeContext* context{Context(model)}) {
            ValidationSignals& signals{*Assert(context->validation_signals, "model->node().context()->validation_signals")};
            m_listener = std::make_shared<NetWatchValidationInterface>(this);
            signals.RegisterSharedValidationInterface(m_listener);
        }
        // A stopped model belongs to a node that shuts down: nothing more is logged.
        connect(model, &ClientModel::stopped, this, [this] { setClientModel(nullptr); });
    }
    // Runs for a null model too, because the amount title and the amount texts depend on whether
    // there is one.
    updateDisplayUnit();
}

void NetWatchLogModel::LogTransaction(const CTransactionRef& tx)
{
    AddEntry(NetWatchLogEntry::Transaction(NodeTimeSeconds(), tx), ShownOutputs(*tx).size());
}

void NetWatchLogModel::LogBlock(const CBlockIndex* index, std::shared_ptr<const CBlock> block)
{
    // Without a block in hand it is read from storage, and if that is impossible the event is
    // dropped without an entry.
    if (!block) {
        ChainstateManager* chainman{Chainman(m_client_model)};
        auto read{std::make_shared<CBlock>()};
        if (!chainman || !chainman->m_blockman.ReadBlockForIndex(*read, *index)) return;
        block = read;
    }
    Assert(block->vtx.size(), "block->vtx.size()");
    // Only the outputs of the block's first transaction determine the row count, in line with
    // blockCell, which shows that same transaction.
    AddEntry(NetWatchLogEntry::Block(NodeTimeSeconds(), index), ShownOutputs(*block->vtx[0]).size());
}

// Makes room, stores the entry over one or more rows, then tests the new rows against a running
// search. An entry without shown outputs still takes one row, and one with very many is cut at
// MAX_ENTRY_ROWS.
void NetWatchLogModel::AddEntry(NetWatchLogEntry entry, size_t outputs)
{
    size_t rows{static_cast<size_t>(rowCount())};
    const size_t entry_rows{outputs == 0 ? 1 : std::min(outputs, MAX_ENTRY_ROWS)};
    if (rows + entry_rows > MAX_ROWS) {
        // Only whole entries leave: skip the continuation rows of the last one evicted.
        size_t evict{rows + entry_rows - MAX_ROWS};
        while (evict < rows && !m_log[slotOf(evict)]) ++evict;
        // Removing rows only moves the start of the ring and counts the vacated slots; the old
        // entries stay there until StoreRow overwrites them. With a limit of 10, nine rows and an
        // entry of three, two rows go, seven remain, and the new ones bring the count to ten.
        beginRemoveRows({}, 0, static_cast<int>(evict) - 1);
        m_logskip += evict;
        m_logpos = (m_logpos + evict) % m_log.size();
        endRemoveRows();
        rows = static_cast<size_t>(rowCount());
    }
    beginInsertRows({}, static_cast<int>(rows), static_cast<int>(rows + entry_rows) - 1);
    size_t counter{rows};
    // Only the first row owns the entry. The null rows after it find it by walking back, and their
    // distance from it selects the output.
    StoreRow(std::make_unique<NetWatchLogEntry>(std::move(entry)), counter);
    for (size_t i = 1; i < entry_rows; ++i) StoreRow(nullptr, counter);
    endInsertRows();

    // Comes after endInsertRows, so that receivers of moreSearchResults can already select the new
    // rows.
    if (!m_search) return;
    QList<int> found;
    // Address and amount differ from output to output, so each row is tested by itself. Time, type
    // and id are shared by the whole entry, and there one test on its first row decides for all.
    if (m_search->address || m_search->amount) {
        for (size_t row = rows; row < rows + entry_rows; ++row) {
            if (m_search->matches(*this, static_cast<int>(row))) found << static_cast<int>(row);
        }
    } else if (m_search->matches(*this, static_cast<int>(rows))) {
        for (size_t row = rows; row < rows + entry_rows; ++row) found << static_cast<int>(row);
    }
    if (!found.isEmpty()) Q_EMIT moreSearchResults(found);
}

void NetWatchLogModel::StoreRow(std::unique_ptr<NetWatchLogEntry> value, size_t& counter)
{
    // At full size the vector stops growing and vacated slots are refilled, so AddEntry must have
    // evicted enough beforehand. While it still grows, the ring has not wrapped and the evicted
    // rows are exactly the leading slots, which is what the other assertion checks.
    if (m_log.size() == MAX_ROWS) {
        Assert(m_logskip, "m_logskip");
        m_log[(m_logpos + counter) % MAX_ROWS] = std::move(value);
        --m_logskip;
    } else {
        Assert(m_logpos == m_logskip, "m_logpos == m_logskip");
        m_log.push_back(std::move(value));
    }
    ++counter;
    // Entries far above the newest row let go of their transactions.
    if (counter > WEAKEN_DISTANCE) {
        // Every stored row moves this check on by one, so looking at a single row per call
        // suffices. Null continuation rows and blocks are passed over.
        if (auto& older{m_log[slotOf(counter - WEAKEN_DISTANCE - 1)]}; older && older->kind() == NetWatchLogEntry::TX_STRONG) {
            older->weaken();
        }
    }
}

void NetWatchLogModel::CancelSearch()
{
    m_search.reset();
}

QList<int> NetWatchLogModel::Search(const QString& text)
{
    // The query is kept after the scan, so AddEntry goes on testing new entries until CancelSearch
    // or the next search.
    m_search = std::make_unique<NetWatchSearchQuery>(text, m_client_model);
    QList<int> rows;
    bool previous{false};
    for (int row = 0; row < rowCount(); ++row) {
        const bool first{m_log[slotOf(static_cast<size_t>(row))] != nullptr};
        // When neither address nor amount is in play, a continuation row takes over the verdict of
        // its entry's first row.
        if (first || m_search->address || m_search->amount) previous = m_search->matches(*this, row);
        if (previous) rows << row;
    }
    return rows;
}

// Walks back to the nearest slot that holds an entry. Since eviction removes whole entries, row 0
// starts one and the walk is short.
const NetWatchLogEntry* NetWatchLogModel::entryOfRow(int row) const
{
    if (row < 0 || row >= rowCount()) return nullptr;
    for (int i = row; i >= 0; --i) {
        if (const auto& entry{m_log[slotOf(static_cast<size_t>(i))]}) return entry.get();
    }
    return m_log[slotOf(0)].get();
}

int NetWatchLogModel::rowCount(const QModelIndex&) const
{
    // Slots vacated by eviction but not yet refilled do not count as rows.
    return static_cast<int>(m_log.size() - m_logskip);
}

int NetWatchLogModel::columnCount(const QModelIndex&) const
{
    return 5;
}

QVariant NetWatchLogModel::transactionCell(const CTransaction& tx, size_t offset, int column) const
{
    if (column == 1) return QObject::tr("Txn", "Tx Watch: Transaction type abbreviation");
    if (column == 2) return QString::fromStdString(tx.GetHash().GetHex());
    if (tx.vout.empty()) return {};
    const std::vector<const CTxOut*> shown{ShownOutputs(tx)};
    // If the transaction has outputs but none is shown, its single row falls back to the first
    // output. With a zero-value OP_RETURN output followed by a payment, offset 0 selects the
    // payment.
    const CTxOut& out{offset < shown.size() ? *shown[offset] : tx.vout.front()};
    if (column == 3) {
        if (StartsWithReturn(out.scriptPubKey) && out.nValue > 0) return tr("(Burn)", "Tx Watch: Provably burned value in transaction");
        OutputDestination dest;
        if (ScriptToDestination(out.scriptPubKey, dest)) return QString::fromStdString(DestinationToAddress(dest));
        return tr("(Unknown)", "Tx Watch: Unknown transaction output type");
    }
    if (column == 4) {
        // Without a client model there is no display unit, so the bare integer amount is shown.
        if (!m_client_model) return QString::number(static_cast<qint64>(out.nValue));
        return VessaroUnits::formatAmount(AmountDisplay(m_client_model).first, out.nValue);
    }
    return {};
}

// Type and hash come from the index alone. For the other columns the block is read again on each
// request, and the cell stays empty if its data is not available.
QVariant NetWatchLogModel::blockCell(const CBlockIndex* index, size_t offset, int column) const
{
    if (column == 1) return QObject::tr("Blk", "Tx Watch: Block type abbreviation");
    if (column == 2) return QString::fromStdString(index->GetBlockHash().GetHex());
    ChainstateManager* chainman{Chainman(m_client_model)};
    if (!chainman || index->nTx == 0) return {};
    // The status flags are read under cs_main, but the lock is released before the slower read of
    // the block.
    const bool have_data{WITH_LOCK(cs_main, return (index->nStatus & BLOCK_HAVE_DATA) != 0)};
    if (!have_data) return {};
    CBlock block;
    if (!chainman->m_blockman.ReadBlockForIndex(block, *index)) return {};
    Assert(block.vtx.size(), "block.vtx.size()");
    return transactionCell(*block.vtx[0], offset, column);
}

QVariant NetWatchLogModel::data(const QModelIndex& index, int role) const
{
    const int column{index.column()};
    const int row{index.row()};
    if (!index.isValid() || row >= rowCount()) return {};
    const auto entry_and_offset{[&]() -> std::pair<const NetWatchLogEntry*, size_t> {
        for (int i = row; i >= 0; --i) {
            if (const auto& entry{m_log[slotOf(static_cast<size_t>(i))]}) return {entry.get(), static_cast<size_t>(row - i)};
        }
        return {m_log[slotOf(0)].get(), 0};
    }};
    switch (role) {
    case Qt::DisplayRole: {
        const auto [entry, offset]{entry_and_offset()};
        if (!entry) return {};
        if (column == 0) return GUIUtil::FormatDateTime(entry->loggingTime(NodeTimeSeconds()));
        if (entry->kind() == NetWatchLogEntry::BLOCK) return blockCell(entry->blockIndex(), offset, column);
        // Answered before the transaction is looked up, so a row whose transaction is gone still
        // shows its time and type.
        if (column == 1) return QObject::tr("Txn", "Tx Watch: Transaction type abbreviation");
        const CTransactionRef tx{entry->transaction()};
        if (!tx) return {};
        return transactionCell(*tx, offset, column);
    }
    case Qt::FontRole:
        if (column == 2) return GUIUtil::MonospaceFont(false);
        if (column == 4 && m_client_model) return AmountDisplay(m_client_model).second;
        return {};
    case Qt::TextAlignmentRole:
        if (column == 4) return QVariant{Qt::AlignRight | Qt::AlignVCenter};
        return {};
    case Qt::BackgroundRole: {
        // A cell with no value is filled with the text colour and appears as a solid bar. This
        // must come before the block shading, or missing block data would look like an ordinary
        // empty cell.
        if (!data(index, Qt::DisplayRole).isValid()) return m_window->palette().brush(QPalette::WindowText);
        const auto [entry, offset]{entry_and_offset()};
        if (entry && entry->kind() == NetWatchLogEntry::BLOCK) return m_window->palette().brush(QPalette::AlternateBase);
        return {};
    }
    case Qt::ForegroundRole: {
        // Time, type and id repeat on the continuation rows of an entry, where they are drawn at
        // half the alpha. A non-null slot marks the first row, which keeps the normal colour.
        if (column > 2 || m_log[slotOf(static_cast<size_t>(row))]) return {};
        QColor faded{m_window->palette().color(QPalette::WindowText)};
        faded.setAlpha(faded.alpha() / 2);
        return QBrush{faded};
    }
    default:
        return {};
    }
}

QVariant NetWatchLogModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
    case 0: return tr("Time", "NetWatch: Time header");
    case 1: return tr("Type", "NetWatch: Type header");
    case 2: return tr("Id", "NetWatch: Block hash / Txid header");
    case 3: return tr("Address", "NetWatch: Address header");
    case 4: return VessaroUnits::amountColumnTitle(m_client_model ? AmountDisplay(m_client_model).first : FALLBACK_UNIT);
    default: return {};
    }
}

void NetWatchLogModel::updateDisplayUnit()
{
    Q_EMIT headerDataChanged(Qt::Horizontal, 4, 4);
    // With no rows, rowCount() - 1 would be -1 and give an invalid index, so only the header is
    // refreshed.
    if (rowCount() > 0) Q_EMIT dataChanged(index(0, 4), index(rowCount() - 1, 4));
}

int NetWatchLogTestModel::rowCount(const QModelIndex&) const
{
    return 2;
}

// Supplies wide sample texts for measuring the columns, one row as a block and one as a
// transaction. The address samples are 35 wide letters and a string of 62 characters, since either
// may turn out wider depending on the font.
QVariant NetWatchLogTestModel::data(const QModelIndex& index, int role) const
{
    if (role == Qt::FontRole) return index.column() == 2 ? QVariant{GUIUtil::MonospaceFont(false)} : QVariant{};
    if (role != Qt::DisplayRole) return {};
    switch (index.column()) {
    case 0: return GUIUtil::FormatDateTime(QDateTime::currentDateTime()) + "4";
    case 1: return index.row() == 0 ? QObject::tr("Blk", "Tx Watch: Block type abbreviation")
                                    : QObject::tr("Txn", "Tx Watch: Transaction type abbreviation");
    case 2: return QString(64, '0');
    case 3: return index.row() == 0 ? QString(35, 'W') : "kv1" + QString(59, 'x');
    case 4: return QStringLiteral("20000000.00000000");
    default: return {};
    }
}

GuiNetWatch::GuiNetWatch(const PlatformStyle*, const NetworkStyle* network_style, QWidget* parent) : QWidget(parent)
{
    // Installed at once: a layout without its widget reads margins of 0 from the style, and the
    // initial width counts the real ones.
    auto* layout{new QVBoxLayout(this)};
    m_search_editor = new QLineEdit;
    m_search_editor->setObjectName("searchEditor");
    m_search_editor->setPlaceholderText("Search");
    layout->addWidget(m_search_editor);

    m_log_view = new QTableView;
    m_log_view->setObjectName("logView");
    m_log_view->verticalHeader()->hide();
    m_log_view->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    m_log_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_log_view->setTabKeyNavigation(false);
    m_log_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    {
        // The log is still empty here and would give no useful widths, so the columns are fitted
        // to the sample rows. The sample model lives only in this block, so the view must switch
        // to the real one before it ends.
        NetWatchLogTestModel sizing{nullptr};
        m_log_view->setModel(&sizing);
        m_log_view->resizeColumnsToContents();
        m_log_model = new NetWatchLogModel(this);
        m_log_view->setModel(m_log_model);
    }
    layout->addWidget(m_log_view);

    setWindowTitle(tr("Vessaro Tolvy Zund") + " - " + tr("Network Watch") + " " + network_style->titleSuffix());
    setMinimumSize(640, 480);
    const QMargins margins{layout->contentsMargins()};
    // Adds up margins, frame, the right edge of the last column and the scroll bar, so that all
    // columns fit. The bar is set to be always on, so its width is counted unconditionally.
    resize(margins.left() + 2 * m_log_view->frameWidth() + m_log_view->columnViewportPosition(4) + m_log_view->columnWidth(4) +
               m_log_view->verticalScrollBar()->sizeHint().width() + margins.right(),
           480);
    setWindowIcon(network_style->windowIcon());

    connect(m_log_model, &QAbstractItemModel::rowsRemoved, this, &GuiNetWatch::rowsRemoved);
    connect(m_log_model, &QAbstractItemModel::rowsAboutToBeInserted, this, &GuiNetWatch::aboutToInsert);
    connect(m_log_model, &QAbstractItemModel::rowsInserted, this, &GuiNetWatch::maybeScrollToBottom);
    connect(m_search_editor, &QLineEdit::textChanged, this, &GuiNetWatch::doSearch);
    connect(m_log_model, &NetWatchLogModel::moreSearchResults, this, &GuiNetWatch::moreSearchResults);
    // Setting a model gives the view a new selection model, so this connection has to come after
    // the final setModel call.
    connect(m_log_view->selectionModel(), &QItemSelectionModel::selectionChanged, this, &GuiNetWatch::maybeCancelSearch);
}

void GuiNetWatch::setClientModel(ClientModel* model)
{
    m_log_model->setClientModel(model);
}

// Keeps the same rows in view when older ones are evicted above them: at position 50, removing
// rows 0 to 2 moves the bar to 47. A view at the bottom is left alone, as it follows the newest
// rows anyway.
void GuiNetWatch::rowsRemoved(const QModelIndex&, int start, int end)
{
    QScrollBar* bar{m_log_view->verticalScrollBar()};
    const int value{bar->value()};
    if (value < bar->maximum() && start < value) bar->setValue(value - std::max(0, end - start + 1));
}

void GuiNetWatch::aboutToInsert()
{
    // Must be read before the rows go in, because the maximum then grows and a view at the bottom
    // would no longer look like one.
    m_at_bottom = m_log_view->verticalScrollBar()->value() >= m_log_view->verticalScrollBar()->maximum();
}

void GuiNetWatch::maybeScrollToBottom()
{
    if (m_at_bottom) m_log_view->scrollToBottom();
}

void GuiNetWatch::doSearch(const QString& text)
{
    if (text.isEmpty()) {
        m_log_model->CancelSearch();
        m_search_editor->setStyleSheet(QString{});
        return;
    }
    const QList<int> rows{m_log_model->Search(text)};
    // The query stays active in the model, so a later entry can still match and turn the border
    // green through moreSearchResults.
    if (rows.isEmpty()) {
        m_search_editor->setStyleSheet("border: 3px solid #FF8080");
        return;
    }
    m_search_editor->setStyleSheet("border: 3px solid #80FF80");
    // Clearing and selecting emit selectionChanged, which would make maybeCancelSearch end the
    // search just started; the flag suppresses that.
    m_selecting = true;
    m_log_view->clearSelection();
    for (const int row : rows) m_log_view->selectionModel()->select(m_log_model->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    m_selecting = false;
    // Rows are in ascending order, so the last one is the newest match.
    m_log_view->scrollTo(m_log_model->index(rows.back(), 2), QAbstractItemView::EnsureVisible);
}

// Adds to the existing selection instead of replacing it, and does not scroll, so the user's place
// in the table is kept.
void GuiNetWatch::moreSearchResults(const QList<int>& rows)
{
    m_search_editor->setStyleSheet("border: 3px solid #80FF80");
    m_selecting = true;
    for (const int row : rows) m_log_view->selectionModel()->select(m_log_model->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    m_selecting = false;
}

// A selection change made outside the two search methods ends the search: the border is cleared
// and new entries are no longer tested, while the text stays in the editor.
void GuiNetWatch::maybeCancelSearch()
{
    if (m_selecting) return;
    m_search_editor->setStyleSheet(QString{});
    m_log_model->CancelSearch();
}
