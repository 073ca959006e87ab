// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The history's transaction table model with 100,000 records of a fake wallet, seen through the
// history view's filter proxy, against a bare QSortFilterProxyModel over a bare table model that
// returns the same columns' values precomputed. "ratio" = bare time / our time (the target is at
// least 0.5). Sorting by date, type, address and amount; filtering by search text and by minimum
// amount with an equivalent filter over the precomputed values.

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
#include <QGuiApplication>
#include <QSortFilterProxyModel>
#include <QVariant>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {
//! 100,000 records; VESSARO_BENCH_TX_RECORDS sets another count.
int Records()
{
    const char* text{std::getenv("VESSARO_BENCH_TX_RECORDS")};
    return text ? std::atoi(text) : 100'000;
}

//! The reference: every cell's value computed once.
class BareTable : public QAbstractTableModel
{
public:
    std::vector<std::vector<QVariant>> cells; // [row][column]
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : static_cast<int>(cells.size()); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 6; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role != Qt::EditRole || !index.isValid()) return {};
        return cells[index.row()][index.column()];
    }
};

//! The reference filter over the precomputed address, label, id and amount.
class BareFilter : public QSortFilterProxyModel
{
public:
    std::vector<QString> address, label, txid;
    std::vector<qint64> amount;
    QString search;
    qint64 minimum{0};
    void Refilter() { invalidateFilter(); }

protected:
    bool filterAcceptsRow(int row, const QModelIndex&) const override
    {
        if (!search.isEmpty() && !address[row].contains(search, Qt::CaseInsensitive) &&
            !label[row].contains(search, Qt::CaseInsensitive) && !txid[row].contains(search, Qt::CaseInsensitive)) {
            return false;
        }
        return std::llabs(amount[row]) >= minimum;
    }
};

struct Fixture {
    ScriptedNode node;
    std::unique_ptr<PlatformStyle> style{PlatformStyle::ForPlatform("other")};
    std::unique_ptr<ClientModel> client;
    std::unique_ptr<WalletModel> model;
    TransactionFilterProxy proxy;
    BareTable bare;
    BareFilter bare_proxy;

    Fixture()
    {
        SelectChainParams(ChainKind::REGTEST);
        client = std::make_unique<ClientModel>(node, nullptr, style.get());
        auto wallet{std::make_unique<FakeWallet>()};
        const int records{Records()};
        for (int i = 0; i < records; ++i) {
            WalletTxBuilder b;
            const bool sent{i % 3 == 0};
            b.Input(sent ? 2 : 0, static_cast<uint32_t>(i)).Output(1000 + (int64_t{i} * 7919) % 100'000, KeyHashDest(static_cast<unsigned char>(i % 200)), sent ? 0 : 2, sent ? 0 : 2);
            if (sent) b.wtx.debit = b.wtx.transaction->GetValueOut();
            else b.wtx.credit = b.wtx.transaction->GetValueOut();
            b.wtx.time = 1'700'000'000 + (int64_t{i} * 104'729) % 10'000'000;
            wallet->Add(b.wtx);
        }
        for (int i = 0; i < 200; i += 7) {
            wallet->book[DestinationToAddress(KeyHashDest(static_cast<unsigned char>(i)))] = {"label " + std::to_string(i), 2,
                                                                                             wallet::AddressPurpose::RECEIVE};
        }
        model = std::make_unique<WalletModel>(std::move(wallet), *client, nullptr);
        TransactionTableModel& table{*model->transactionTableModel()};
        proxy.setSourceModel(&table);
        proxy.setSortRole(Qt::EditRole);
        proxy.setDynamicSortFilter(false);
        // The reference gets the very values our model hands the proxy.
        bare.cells.resize(static_cast<size_t>(table.rowCount()));
        for (int row = 0; row < table.rowCount(); ++row) {
            for (int column = 0; column < 6; ++column) bare.cells[row].push_back(table.index(row, column).data(Qt::EditRole));
            const QModelIndex index{table.index(row, 0)};
            bare_proxy.address.push_back(index.data(TransactionTableModel::AddressTextRole).toString());
            bare_proxy.label.push_back(index.data(TransactionTableModel::LabelTextRole).toString());
            bare_proxy.txid.push_back(index.data(TransactionTableModel::TxIdTextRole).toString());
            bare_proxy.amount.push_back(index.data(TransactionTableModel::NetAmountRole).toLongLong());
        }
        bare_proxy.setSourceModel(&bare);
        bare_proxy.setSortRole(Qt::EditRole);
        bare_proxy.setDynamicSortFilter(false);
    }
};

Fixture& Shared()
{
    static int argc{1};
    static char name[]{"bench"};
    static char* argv[]{name, nullptr};
    // The client model draws its icons: it needs the GUI, on the offscreen platform here.
    static const bool platform{setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0) == 0};
    static QGuiApplication app{argc, argv};
    (void)platform;
    static Fixture fixture;
    return fixture;
}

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
    f.proxy.sort(-1);
    f.bare_proxy.sort(-1);
    int round{0};
    // Filtering happens for mapped rows: both proxies are read once before and after.
    f.proxy.rowCount();
    f.bare_proxy.rowCount();
    Compare(state, [&] {
        f.proxy.setSearchText(round % 2 ? "LABEL 1" : "bcrt1q");
        benchmark::DoNotOptimize(f.proxy.rowCount());
    }, [&] {
        f.bare_proxy.search = round % 2 ? "LABEL 1" : "bcrt1q";
        f.bare_proxy.Refilter();
        benchmark::DoNotOptimize(f.bare_proxy.rowCount());
        ++round;
    });
    f.proxy.setSearchText("");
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
        f.proxy.setMinimumAmount(round % 2 ? 50'000 : 0);
        benchmark::DoNotOptimize(f.proxy.rowCount());
    }, [&] {
        f.bare_proxy.minimum = round % 2 ? 50'000 : 0;
        f.bare_proxy.Refilter();
        benchmark::DoNotOptimize(f.bare_proxy.rowCount());
        ++round;
    });
    f.proxy.setMinimumAmount(0);
}
BENCHMARK(TransactionTableMinimumAmount)->Unit(benchmark::kMillisecond);
} // namespace
