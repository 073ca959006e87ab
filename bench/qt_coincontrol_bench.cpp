// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The coin control dialog over a fake wallet with 10,000 unspent outputs (2,000 addresses, five
// outputs each, every seventh address labelled), in list mode.
// - Fill: rebuilding the dialog's list against filling a bare QTreeWidget with the same rows,
//   texts, check boxes and sort data, sorted by the same column. "ratio" = bare time / our time
//   (the target is at least 0.5).
// - Select all: checking every output and then clearing them again; "summaries" counts the
//   wallet's output-record fetches per click (each computes the summary once: the target is 1).

#include "qt_bench_app.h"
#include <qt/clientmodel.h>
#include <qt/coincontroldialog.h>
#include <qt/coincontroldialogform.h>
#include <qt/coincontroltreewidget.h>
#include <qt/optionsmodel.h>
#include <qt/platformstyle.h>
#include <qt/test/scripted_node.h>
#include <qt/test/wallet/fake_wallet.h>
#include <qt/test/wallet/wallet_tx_builder.h>
#include <qt/walletmodel.h>

#include <chainparams.h>
#include <wallet/coincontrol.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {
constexpr int ADDRESSES{2'000};
constexpr int OUTPUTS_PER_ADDRESS{5};

//! One row of the reference: the texts and sort data the dialog shows.
struct BareRow {
    QString texts[6];
    qlonglong amount, time, depth;
    QString txid;
    uint32_t n;
};

struct Fixture {
    ScriptedNode node;
    std::unique_ptr<PlatformStyle> style{PlatformStyle::ForPlatform("other")};
    std::unique_ptr<OptionsModel> options;
    std::unique_ptr<ClientModel> client;
    FakeWallet* wallet{nullptr};
    std::unique_ptr<WalletModel> model;
    wallet::CoinControl coin_control;
    std::unique_ptr<CoinControlDialog> dialog;
    QTreeWidget bare;
    std::vector<BareRow> rows;

    Fixture()
    {
        SelectChainParams(ChainKind::REGTEST);
        options = std::make_unique<OptionsModel>(node);
        client = std::make_unique<ClientModel>(node, options.get(), style.get());
        auto fake{std::make_unique<FakeWallet>()};
        fake->fee_per_kvb = 1000;
        for (int a = 0; a < ADDRESSES; ++a) {
            unsigned char bytes[20]{};
            bytes[0] = static_cast<unsigned char>(a & 0xff);
            bytes[1] = static_cast<unsigned char>(a >> 8);
            const OutputDestination dest{WitnessV0KeyHash{Blob160{std::span<const unsigned char, 20>{bytes}}}};
            if (a % 7 == 0) fake->book[DestinationToAddress(dest)] = {"label " + std::to_string(a), 1, wallet::AddressPurpose::RECEIVE};
            for (int i = 0; i < OUTPUTS_PER_ADDRESS; ++i) {
                const int k{a * OUTPUTS_PER_ADDRESS + i};
                uint256 hash;
                hash.begin()[0] = static_cast<unsigned char>(k & 0xff);
                hash.begin()[1] = static_cast<unsigned char>(k >> 8);
                interfaces::WalletOutputView view;
                view.output = CTxOut{1000 + (int64_t{k} * 7919) % 10'000'000, DestinationToScript(dest)};
                view.time = 1'700'000'000 + (int64_t{k} * 104'729) % 10'000'000;
                view.depth = 1 + k % 500;
                fake->AddCoin(dest, COutPoint{Txid::FromUint256(hash), static_cast<uint32_t>(i)}, view);
            }
        }
        wallet = fake.get();
        model = std::make_unique<WalletModel>(std::move(fake), *client, nullptr);
        dialog = std::make_unique<CoinControlDialog>(coin_control, model.get(), style.get());

        // The reference gets the very texts and values the dialog shows, in the order the wallet
        // lists the outputs (the order the dialog starts sorting from).
        QTreeWidget* tree{dialog->form()->treeWidget};
        std::map<COutPoint, BareRow> by_outpoint;
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item{tree->topLevelItem(i)};
            BareRow row;
            for (int c = 0; c < 6; ++c) row.texts[c] = item->text(c);
            row.amount = item->data(1, Qt::UserRole).toLongLong();
            row.time = item->data(4, Qt::UserRole).toLongLong();
            row.depth = item->data(5, Qt::UserRole).toLongLong();
            row.txid = item->data(3, Qt::UserRole).toString();
            row.n = item->data(3, Qt::UserRole + 1).toUInt();
            uint256 hash;
            hash.SetHexLenient(row.txid.toStdString());
            by_outpoint.emplace(COutPoint{Txid::FromUint256(hash), row.n}, row);
        }
        for (const auto& [dest, coins] : wallet->coins) {
            for (const auto& [outpoint, view] : coins) rows.push_back(by_outpoint.at(outpoint));
        }
        bare.setColumnCount(6);
    }

    void FillOurs()
    {
        QEvent palette_change{QEvent::PaletteChange};
        QCoreApplication::sendEvent(dialog.get(), &palette_change);
    }
    void FillBare()
    {
        bare.clear();
        QList<QTreeWidgetItem*> items;
        items.reserve(static_cast<int>(rows.size()));
        for (const BareRow& row : rows) {
            auto* item{new QTreeWidgetItem()};
            item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
            item->setCheckState(0, Qt::Unchecked);
            for (int c = 1; c < 6; ++c) item->setText(c, row.texts[c]);
            item->setData(1, Qt::UserRole, row.amount);
            item->setData(4, Qt::UserRole, row.time);
            item->setData(5, Qt::UserRole, row.depth);
            item->setData(3, Qt::UserRole, row.txid);
            item->setData(3, Qt::UserRole + 1, row.n);
            items.append(item);
        }
        bare.addTopLevelItems(items);
        bare.sortItems(1, Qt::DescendingOrder);
    }
};

Fixture& Shared()
{
    bench::BenchApplication();
    // The options model and the dialog read and write the GUI settings: keep them in a scratch store.
    static QTemporaryDir settings_dir;
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_dir.path());
    static Fixture fixture;
    return fixture;
}

void CoinControlFill(benchmark::State& state)
{
    Fixture& f{Shared()};
    using Clock = std::chrono::steady_clock;
    Clock::duration t_ours{}, t_bare{};
    for (auto _ : state) {
        const auto t0{Clock::now()};
        f.FillOurs();
        const auto t1{Clock::now()};
        f.FillBare();
        t_ours += t1 - t0;
        t_bare += Clock::now() - t1;
    }
    state.counters["rows"] = static_cast<double>(f.rows.size());
    state.counters["ratio"] = std::chrono::duration<double>(t_bare).count() / std::chrono::duration<double>(t_ours).count();
}
BENCHMARK(CoinControlFill)->Unit(benchmark::kMillisecond);

void CoinControlSelectAll(benchmark::State& state)
{
    Fixture& f{Shared()};
    QPushButton* select_all{f.dialog->form()->pushButtonSelectAll};
    const int calls{f.wallet->output_view_calls};
    int64_t clicks{0};
    for (auto _ : state) {
        select_all->click(); // checks all 10,000
        select_all->click(); // clears them
        clicks += 2;
    }
    state.counters["summaries"] = static_cast<double>(f.wallet->output_view_calls - calls) / static_cast<double>(clicks);
}
BENCHMARK(CoinControlSelectAll)->Unit(benchmark::kMillisecond);
} // namespace
