// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The address groupings of a wallet whose coins were spent in one long chain: every transaction
// spends the previous one's change to a fresh change address, so all destinations end in one
// group. The goal: 16,000 linked addresses in under 0.5 s.

#ifdef USE_SQLITE

#include "bench_wallet.h"

#include <wallet/receive.h>

#include <benchmark/benchmark.h>

#include <stdexcept>

namespace {

void WalletAddressGroupings(benchmark::State& state)
{
    const int links{static_cast<int>(state.range(0))};
    bench::BenchWallet fixture{0};
    wallet::CWallet& wallet{*fixture.wallet};
    LOCK(wallet.m_wallet_mutex);
    COutPoint prev{Txid::FromUint256(uint256::FromByte(0x77)), 0};
    for (int i{0}; i < links; ++i) {
        const auto change{wallet.NewChangeDestination(OutputType::BECH32)};
        if (!change) throw std::runtime_error("change destination");
        CMutableTransaction mtx;
        mtx.vin.emplace_back(prev, CScript{}, 0xfffffffd);
        mtx.vout.emplace_back(100'000'000 - i, DestinationToScript(*change));
        const CTransactionRef tx{MakeTransactionRef(std::move(mtx))};
        const wallet::WalletTxState confirmed{wallet::WalletTxConfirmed{bench::WALLET_TIP_HASH, bench::WALLET_TIP - 10, i}};
        if (!wallet.AddToWallet(tx, confirmed, nullptr, /*fFlushOnClose=*/false)) throw std::runtime_error("add");
        prev = COutPoint{tx->GetHash(), 0};
    }
    for (auto _ : state) {
        const auto groups{wallet::ComputeAddressGroupings(wallet)};
        if (groups.size() != 1 || groups.begin()->size() != static_cast<size_t>(links)) throw std::runtime_error("groups");
        benchmark::DoNotOptimize(groups);
    }
}
BENCHMARK(WalletAddressGroupings)->Arg(2'000)->Arg(16'000)->Unit(benchmark::kMillisecond);

} // namespace

#endif // USE_SQLITE
