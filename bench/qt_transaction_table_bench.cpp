// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The history's transaction table model with 100,000 records of a fake wallet, seen through the
// history view's filter proxy, against a bare QSortFilterProxyModel over a bare table model that
// returns the same columns' values precomputed. "ratio" = bare time / our time (the target is at
// least 0.5). Sorting by date, type, address and amount; filtering by search text and by minimum
// amount with an equivalent filter over the precomputed values; a batch of 1,000 new transactions
// against inserting the same rows into the bare model (at most 2×, so a ratio of at least 0.5); and
// the repaint after a new tip, counting the wallet's status queries ("status_queries" per repaint,
// against "visible_rows").

#include "qt_bench_app.h"
#include <qt/clientmodel.h>
#include <qt/platformstyle.h>
#include <qt/test/scripted_node.h>
#include <qt/test/wallet/fake_wallet.h>
#include <qt/test/wallet/wallet_tx_builder.h>
#include <qt/transactionfilterproxy.h>
#include <qt/transactiontablemodel.h>
#include <qt/walletmodel.h>

#include <chainparams.h>

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVariant>

#include <wallet/wallet.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {
//! 100,000 records; VESSARO_BENCH_TX_RECORDS sets another count.
int Records()
{
    // The value is read once, while the shared fixture is built, so all benchmarks of a run see
    // the same count. Text that does not start with a number gives 0.
    const char* text{std::getenv("VESSARO_BENCH_TX_RECORDS")};
    return text ? std::atoi(text) : 100'000;
}

//! The reference: every cell's value computed once.
class BareTable : public QAbstractTableModel
{
public:
    // The fixture fills this directly before a proxy is attached. From then on rows change only
    // through Insert and Remove, because a proxy follows a model by its signals.
    std::vector<std::vector<QVariant>> cells; // [row][column]
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : static_cast<int>(cells.size()); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 6; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        // Sorting asks for the edit role and painting for the display role; both get the same
        // stored value. Other roles get an invalid QVariant, so a view falls back to its defaults
        // for them.
        if ((role != Qt::EditRole && role != Qt::DisplayRole) || !index.isValid()) return {};
        return cells[index.row()][index.column()];
    }
    void Insert(int row, std::vector<QVariant> values)
    {
        // An attached proxy maps the new row during endInsertRows and calls filterAcceptsRow for
        // it, so BareFilter must already hold that row's values by then.
        beginInsertRows({}, row, row);
        cells.insert(cells.begin() + row, std::move(values));
        endInsertRows();
    }
    void Remove(int row)
    {
        beginRemoveRows({}, row, row);
        cells.erase(cells.begin() + row);
        endRemoveRows();
    }
};

//! The reference filter over the precomputed address, label, id and amount.
class BareFilter : public QSortFilterProxyModel
{
public:
    // Parallel vectors indexed by the source model's row, not the proxy's. Each must have one
    // entry for every row of BareTable::cells.
    std::vector<QString> address, label, txid;
    std::vector<qint64> amount;
    QString search;
    qint64 minimum{0};
    // invalidateFilter is protected in the base class. Setting search or minimum has no effect on
    // the mapped rows until this is called.
    void Refilter() { invalidateFilter(); }
    //! The filter's values of a row the bare model inserts or removes, kept in step with it.
    void Insert(int row, const QString& a, const QString& l, const QString& t, qint64 v)
    {
        address.insert(address.begin() + row, a);
        label.insert(label.begin() + row, l);
        txid.insert(txid.begin() + row, t);
        amount.insert(amount.begin() + row, v);
    }
    void Remove(int row)
    {
        address.erase(address.begin() + row);
        label.erase(label.begin() + row);
        txid.erase(txid.begin() + row);
        amount.erase(amount.begin() + row);
    }

protected:
    bool filterAcceptsRow(int row, const QModelIndex&) const override
    {
        // An empty search accepts every row. Otherwise one match among address, label and txid is
        // enough, and a row that fails has had all three texts scanned to the end.
        if (!search.isEmpty() && !address[row].contains(search, Qt::CaseInsensitive) &&
            !label[row].contains(search, Qt::CaseInsensitive) && !txid[row].contains(search, Qt::CaseInsensitive)) {
            return false;
        }
        // The sign is dropped, so an amount of -60,000 passes a minimum of 50,000 just as 60,000
        // does. A minimum of 0 lets every amount through.
        return std::llabs(amount[row]) >= minimum;
    }
};

// Members are destroyed in reverse order, so each proxy goes before its source model, and the
// wallet model before the client model it was built on. Keep that order when adding members.
struct Fixture {
    ScriptedNode node;
    std::unique_ptr<PlatformStyle> style{PlatformStyle::ForPlatform("other")};
    std::unique_ptr<ClientModel> client;
    std::unique_ptr<WalletModel> model;
    // Not owned: the wallet moves into the WalletModel, and this pointer stays usable for as long
    // as that model lives.
    FakeWallet* fake{nullptr};
    TransactionFilterProxy proxy;
    BareTable bare;
    BareFilter bare_proxy;

    Fixture()
    {
        SelectChainParams(ChainKind::REGTEST);
        client = std::make_unique<ClientModel>(node, nullptr, style.get());
        auto owned{std::make_unique<FakeWallet>()};
        fake = owned.get();
        const int records{Records()};
        for (int i = 0; i < records; ++i) {
            WalletTxBuilder b;
            // Every third record is a payment sent, the others are received.
            const bool sent{i % 3 == 0};
            // Outputs range from 1,000 to 100,999. Record 3 pays 1,000 + 3 * 7919 = 24,757. The
            // step shares no factor with 100,000, so amounts repeat only after 100,000 records,
            // and the order they arrive in is not sorted. Destinations cycle through 200
            // addresses.
            b.Input(sent ? 2 : 0, static_cast<uint32_t>(i)).Output(1000 + (int64_t{i} * 7919) % 100'000, KeyHashDest(static_cast<unsigned char>(i % 200)), sent ? 0 : 2, sent ? 0 : 2);
            if (sent) b.wtx.debit = b.wtx.transaction->GetValueOut();
            else b.wtx.credit = b.wtx.transaction->GetValueOut();
            // The product needs 64 bits: record 99,999 reaches about 10.5 billion before the
            // remainder is taken. Times stay below 1,710,000,000, which the batch of new
            // transactions relies on to be newer than all of these.
            b.wtx.time = 1'700'000'000 + (int64_t{i} * 104'729) % 10'000'000;
            owned->Add(b.wtx);
        }
        // Labels 29 of the 200 addresses: 0, 7, 14 and so on up to 196. This must come before the
        // move below, which leaves the local pointer empty.
        for (int i = 0; i < 200; i += 7) {
            owned->book[DestinationToAddress(KeyHashDest(static_cast<unsigned char>(i)))] = {"label " + std::to_string(i), 2,
                                                                                             wallet::AddressPurpose::RECEIVE};
        }
        model = std::make_unique<WalletModel>(std::move(owned), *client, nullptr);
        TransactionTableModel& table{*model->transactionTableModel()};
        proxy.setSourceModel(&table);
        proxy.setSortRole(Qt::EditRole);
        // Without dynamic sorting a proxy re-sorts only when asked, so each benchmark decides what
        // work falls inside its timing. The batch benchmark turns it on for its own run.
        proxy.setDynamicSortFilter(false);
        // The reference gets the very values our model hands the proxy.
        bare.cells.resize(static_cast<size_t>(table.rowCount()));
        // Rows are copied in the table's source order, so a row number means the same transaction
        // in both models and in the filter's vectors.
        for (int row = 0; row < table.rowCount(); ++row) {
            for (int column = 0; column < 6; ++column) bare.cells[row].push_back(table.index(row, column).data(Qt::EditRole));
            const QModelIndex index{table.index(row, 0)};
            bare_proxy.address.push_back(index.data(TransactionTableModel::AddressTextRole).toString());
            bare_proxy.label.push_back(index.data(TransactionTableModel::LabelTextRole).toString());
            bare_proxy.txid.push_back(index.data(TransactionTableModel::TxIdTextRole).toString());
            bare_proxy.amount.push_back(index.data(TransactionTableModel::NetAmountRole).toLongLong());
        }
        // Attached only after the cells and the filter's vectors are complete, since the proxy
        // indexes into them as soon as it maps rows.
        bare_proxy.setSourceModel(&bare);
        bare_proxy.setSortRole(Qt::EditRole);
        bare_proxy.setDynamicSortFilter(false);
    }
};

Fixture& Shared()
{
    // The application is constructed before the fixture, and function statics are destroyed in
    // reverse order, so the fixture's Qt objects are gone before the application is.
    bench::BenchApplication();
    static Fixture fixture;
    return fixture;
}

// Runs ours and then theirs in every iteration, and callers depend on that order: state shared by
// the two sides is advanced at the end of theirs. The benchmark's own reported time covers both
// sides; only the ratio separates them. With 30 ms for theirs and 40 ms for ours it is 0.75.
template <typename Ours, typename Theirs>
void Compare(benchmark::State& state, Ours ours, Theirs theirs)
{
    using Clock = std::chrono::steady_clock;
    Clock::duration t_ours{}, t_theirs{};
    for (auto _ : state) {
        const auto t0{Clock::now()};
        ours();
        const auto t1{Clock::now()};
        theirs();
        t_ours += t1 - t0;
        t_theirs += Clock::now() - t1;
    }
    state.counters["ratio"] = std::chrono::duration<double>(t_theirs).count() / std::chrono::duration<double>(t_ours).count();
}

void TransactionTableSort(benchmark::State& state)
{
    Fixture& f{Shared()};
    const int column{static_cast<int>(state.range(0))};
    Qt::SortOrder order{Qt::AscendingOrder};
    Compare(state, [&] { f.proxy.sort(column, order); }, [&] {
        f.bare_proxy.sort(column, order);
        // Flipped after both sides have sorted, so each pair uses the same direction and the next
        // iteration has to reverse the rows instead of finding them in order.
        order = order == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    });
}
BENCHMARK(TransactionTableSort)
    ->Arg(TransactionTableModel::DateColumn)
    ->Arg(TransactionTableModel::TypeColumn)
    ->Arg(TransactionTableModel::AddressColumn)
    ->Arg(TransactionTableModel::AmountColumn)
    ->Unit(benchmark::kMillisecond);

void TransactionTableSearch(benchmark::State& state)
{
    Fixture& f{Shared()};
    // Column -1 puts the proxy back in source order, so no sort left by an earlier benchmark adds
    // comparisons to the filtering.
    f.proxy.sort(-1);
    f.bare_proxy.sort(-1);
    int round{0};
    // Filtering happens for mapped rows: both proxies are read once before and after.
    f.proxy.rowCount();
    f.bare_proxy.rowCount();
    // Every address starts so: each row is searched through to its end.
    const QString prefix{QString::fromStdString(DestinationToAddress(KeyHashDest(0))).left(6)};
    Compare(state, [&] {
        // Even rounds search for the common address prefix, odd rounds for a label in different
        // case. The latter is contained in 15 labels: 14 and the multiples of 7 from 105 to 196.
        f.proxy.setSearchText(round % 2 ? "LABEL 1" : prefix);
        benchmark::DoNotOptimize(f.proxy.rowCount());
    }, [&] {
        f.bare_proxy.search = round % 2 ? "LABEL 1" : prefix;
        f.bare_proxy.Refilter();
        benchmark::DoNotOptimize(f.bare_proxy.rowCount());
        // Advanced here and not in the first function, so that both sides of an iteration search
        // for the same text.
        ++round;
    });
    // Both back to no search, so that the next benchmark starts from equal filters.
    f.proxy.setSearchText("");
    f.bare_proxy.search.clear();
    f.bare_proxy.Refilter();
}
BENCHMARK(TransactionTableSearch)->Unit(benchmark::kMillisecond);

void TransactionTableMinimumAmount(benchmark::State& state)
{
    Fixture& f{Shared()};
    f.proxy.sort(-1);
    f.bare_proxy.sort(-1);
    int round{0};
    f.proxy.rowCount();
    f.bare_proxy.rowCount();
    Compare(state, [&] {
        // Alternates between no minimum and one near the middle of the 1,000 to 100,999 the
        // outputs pay, so successive rounds drop rows and bring them back.
        f.proxy.setMinimumAmount(round % 2 ? 50'000 : 0);
        benchmark::DoNotOptimize(f.proxy.rowCount());
    }, [&] {
        f.bare_proxy.minimum = round % 2 ? 50'000 : 0;
        f.bare_proxy.Refilter();
        benchmark::DoNotOptimize(f.bare_proxy.rowCount());
        ++round;
    });
    // The fixture is shared, so both filters are lifted again before another benchmark uses it.
    f.proxy.setMinimumAmount(0);
    f.bare_proxy.minimum = 0;
    f.bare_proxy.Refilter();
}
BENCHMARK(TransactionTableMinimumAmount)->Unit(benchmark::kMillisecond);

//! The rows' order in the table: the txid's stored bytes, first byte first.
bool StoredLess(const uint256& a, const uint256& b) { return std::memcmp(a.data(), b.data(), uint256::size()) < 0; }

/** 1,000 transactions the wallet learns of at once, and the same rows precomputed for the bare model. */
struct Batch {
    // The first three steps of the constructor need only hash and wtx; the cells, texts and amount
    // stay empty until the table has shown its values for the row.
    struct Row {
        uint256 hash;
        interfaces::WalletTx wtx;
        std::vector<QVariant> cells;
        QString address, label, txid;
        qint64 amount;
    };
    std::vector<Row> rows;
    // Must stay sorted by StoredLess and in step with BareTable::cells, as a position found here
    // is used as the row number there.
    std::vector<uint256> bare_hashes; //!< the bare model's rows' ids, in its order

    explicit Batch(Fixture& f)
    {
        TransactionTableModel& table{*f.model->transactionTableModel()};
        for (int i = 0; i < 1'000; ++i) {
            WalletTxBuilder b;
            // Input indexes from 5,000,000 up keep these transactions, and so their ids, distinct
            // from the fixture's, whose indexes stay below the record count.
            b.Input(0, static_cast<uint32_t>(5'000'000 + i)).Output(2'000 + i, KeyHashDest(static_cast<unsigned char>(i % 200)), 2, 2);
            b.wtx.credit = b.wtx.transaction->GetValueOut();
            // Later than every fixture record, so under the newest-first sort the whole batch
            // belongs at the top.
            b.wtx.time = 1'710'000'000 + i;
            rows.push_back({b.wtx.transaction->GetHash().ToUint256(), b.wtx, {}, {}, {}, {}, 0});
        }
        // The values our model gives these rows, read once with them inserted.
        for (Row& row : rows) f.fake->Add(row.wtx);
        // The fake wallet holds the whole batch before the table hears of the first one, and keeps
        // it from here on. AddOurs and RemoveOurs only announce the rows as new or deleted.
        for (Row& row : rows) table.updateTransaction(QString::fromStdString(row.hash.GetHex()), wallet::CHANGE_NEW, true);
        for (Row& row : rows) {
            // Looks for a single exact hit from the first row on. Taking element 0 relies on the
            // table having inserted the row above.
            const QModelIndexList found{table.match(table.index(0, 0), TransactionTableModel::TxIdTextRole,
                                                    QString::fromStdString(row.hash.ToString()), 1, Qt::MatchExactly)};
            const QModelIndex index{found.at(0)};
            for (int column = 0; column < 6; ++column) row.cells.push_back(index.sibling(index.row(), column).data(Qt::EditRole));
            row.address = index.data(TransactionTableModel::AddressTextRole).toString();
            row.label = index.data(TransactionTableModel::LabelTextRole).toString();
            row.txid = index.data(TransactionTableModel::TxIdTextRole).toString();
            row.amount = index.data(TransactionTableModel::NetAmountRole).toLongLong();
        }
        // Takes the batch out again before the ids are read, so bare_hashes lists just the rows
        // the bare model holds.
        RemoveOurs(f);
        for (int row = 0; row < table.rowCount(); ++row) {
            uint256 hash;
            // The hex text shows the bytes in reverse, so it is parsed back: comparing the texts
            // would give another order than the stored bytes.
            hash.SetHexLenient(table.index(row, 0).data(TransactionTableModel::TxIdTextRole).toString().toStdString());
            bare_hashes.push_back(hash);
        }
    }
    void AddOurs(Fixture& f)
    {
        TransactionTableModel& table{*f.model->transactionTableModel()};
        for (Row& row : rows) table.updateTransaction(QString::fromStdString(row.hash.GetHex()), wallet::CHANGE_NEW, true);
    }
    void RemoveOurs(Fixture& f)
    {
        TransactionTableModel& table{*f.model->transactionTableModel()};
        for (Row& row : rows) table.updateTransaction(QString::fromStdString(row.hash.GetHex()), wallet::CHANGE_DELETED, false);
    }
    void AddBare(Fixture& f)
    {
        for (Row& row : rows) {
            const auto at{std::lower_bound(bare_hashes.begin(), bare_hashes.end(), row.hash, StoredLess)};
            // Taken before the insertion, which invalidates the iterator. With ids starting 10, 30
            // and 50, a new 40 gets position 2 and 50 moves to row 3.
            const int pos{static_cast<int>(at - bare_hashes.begin())};
            bare_hashes.insert(at, row.hash);
            // The filter's values go in before the model's row, because the row's insertion makes
            // the proxy filter it at once.
            f.bare_proxy.Insert(pos, row.address, row.label, row.txid, row.amount);
            // The cells are copied, not moved, since the same batch is inserted again in the next
            // iteration.
            f.bare.Insert(pos, row.cells);
        }
    }
    void RemoveBare(Fixture& f)
    {
        // Expects AddBare to have run: lower_bound then lands on the id itself, and what it points
        // at is erased without a comparison.
        for (Row& row : rows) {
            const auto at{std::lower_bound(bare_hashes.begin(), bare_hashes.end(), row.hash, StoredLess)};
            const int pos{static_cast<int>(at - bare_hashes.begin())};
            // The reverse of the order in AddBare: the filter's values outlast the row, so they
            // are still there while the proxy knows it.
            f.bare.Remove(pos);
            f.bare_proxy.Remove(pos);
            bare_hashes.erase(at);
        }
    }
};

void TransactionTableBatchOfNewTransactions(benchmark::State& state)
{
    Fixture& f{Shared()};
    // Built once even if the benchmark is entered again for repetitions, so the wallet is given
    // the batch a single time.
    static Batch batch{f};
    // As the history view has them: sorted by date, newest first, kept sorted as rows arrive.
    for (QSortFilterProxyModel* proxy : {static_cast<QSortFilterProxyModel*>(&f.proxy), static_cast<QSortFilterProxyModel*>(&f.bare_proxy)}) {
        proxy->setDynamicSortFilter(true);
        proxy->sort(TransactionTableModel::DateColumn, Qt::DescendingOrder);
    }
    using Clock = std::chrono::steady_clock;
    Clock::duration t_ours{}, t_theirs{};
    for (auto _ : state) {
        const auto t0{Clock::now()};
        batch.AddOurs(f);
        const auto t1{Clock::now()};
        batch.AddBare(f);
        const auto t2{Clock::now()};
        t_ours += t1 - t0;
        t_theirs += t2 - t1;
        // Removal is outside both sums and returns both models to the same rows, so each iteration
        // inserts into tables of equal size.
        batch.RemoveOurs(f);
        batch.RemoveBare(f);
    }
    for (QSortFilterProxyModel* proxy : {static_cast<QSortFilterProxyModel*>(&f.proxy), static_cast<QSortFilterProxyModel*>(&f.bare_proxy)}) {
        // Back to the fixture's setting, which the other benchmarks expect.
        proxy->setDynamicSortFilter(false);
    }
    state.counters["ratio"] = std::chrono::duration<double>(t_theirs).count() / std::chrono::duration<double>(t_ours).count();
}
BENCHMARK(TransactionTableBatchOfNewTransactions)->Unit(benchmark::kMillisecond)->Iterations(5);

void TransactionTableRepaintAfterTip(benchmark::State& state)
{
    Fixture& f{Shared()};
    f.proxy.sort(TransactionTableModel::DateColumn, Qt::DescendingOrder);
    f.bare_proxy.sort(TransactionTableModel::DateColumn, Qt::DescendingOrder);
    QTableView ours, theirs;
    ours.setModel(&f.proxy);
    theirs.setModel(&f.bare_proxy);
    // Showing and grabbing once does the first layout and paint up front, so the loop times only
    // repaints.
    for (QTableView* view : {&ours, &theirs}) {
        view->resize(900, 600);
        view->show();
        (void)view->viewport()->grab();
    }
    // Counts a partly visible last row too: if rowAt gives 0 at the top and 18 at the bottom, 19
    // rows are visible. rowAt gives -1 where there is no row, so the table has to fill the
    // viewport.
    const int visible{ours.rowAt(ours.viewport()->height() - 1) - ours.rowAt(0) + 1};
    // Wraps from 255 to 0, which still differs from the hash before it; the fixed second byte
    // keeps the hash from being all zero then.
    uint8_t tip{0};
    int64_t queries{0};
    int64_t repaints{0};
    using Clock = std::chrono::steady_clock;
    Clock::duration t_ours{}, t_theirs{};
    for (auto _ : state) {
        // A new tip: the wallet has processed it, the balance poll tells the table.
        uint256 hash;
        *hash.begin() = ++tip;
        *(hash.begin() + 1) = 0x5a;
        // Height and time stay the same; only the hash tells one tip from the next.
        f.node.block_tip(SynchronizationState::POST_INIT, interfaces::BlockTip{1, 1'700'000'000, hash}, 1.0);
        // Read after the tip is announced, so the fake wallet reports the block the model now has
        // as its best.
        f.fake->last_block = f.model->bestBlockHash();
        // Reset just before the timed part, so only reads caused by the poll and the repaint are
        // counted.
        f.fake->status_reads = 0;
        const auto t0{Clock::now()};
        f.model->pollBalanceChanged();
        (void)ours.viewport()->grab();
        const auto t1{Clock::now()};
        // Reports the first column of every row as changed, as the bare side's counterpart of the
        // poll. grab paints at once, without waiting for the event loop, so the repaint falls
        // inside the timing.
        Q_EMIT f.bare.dataChanged(f.bare.index(0, 0), f.bare.index(f.bare.rowCount() - 1, 0));
        (void)theirs.viewport()->grab();
        t_ours += t1 - t0;
        t_theirs += Clock::now() - t1;
        queries += f.fake->status_reads;
        ++repaints;
    }
    state.counters["ratio"] = std::chrono::duration<double>(t_theirs).count() / std::chrono::duration<double>(t_ours).count();
    // An average over the repaints: 95 reads in 5 repaints give 19, to be compared with
    // visible_rows.
    state.counters["status_queries"] = static_cast<double>(queries) / static_cast<double>(repaints);
    state.counters["visible_rows"] = visible;
}
BENCHMARK(TransactionTableRepaintAfterTip)->Unit(benchmark::kMillisecond);
} // namespace
