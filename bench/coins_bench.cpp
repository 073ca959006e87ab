// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <coins.h>
#include <compressor.h>
#include <streams.h>

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

COutPoint BenchOutpoint(uint32_t i)
{
    std::array<unsigned char, 32> bytes{};
    for (int k = 0; k < 4; ++k) bytes[k] = static_cast<unsigned char>(i >> (8 * k));
    return COutPoint{Txid::FromUint256(uint256{std::span<const unsigned char, 32>{bytes}}), i % 4};
}

/** A pay-to-key-hash output: the common case, inline script. */
Coin BenchCoin(uint32_t i)
{
    std::vector<unsigned char> script{0x76, 0xa9, 0x14};
    for (int k = 0; k < 20; ++k) script.push_back(static_cast<unsigned char>(i + k));
    script.push_back(0x88);
    script.push_back(0xac);
    return Coin{CTxOut{static_cast<CAmount>(i) * 1000 + 1, CScript{std::span<const unsigned char>{script}}}, i, false};
}

/** Adds state.range(0) new coins to an empty cache (the pattern of connecting a block). */
void CoinsCacheAdd(benchmark::State& state)
{
    const auto n = static_cast<uint32_t>(state.range(0));
    std::vector<Coin> coins;
    for (uint32_t i = 0; i < n; ++i) coins.push_back(BenchCoin(i));
    CCoinsView empty;
    for (auto _ : state) {
        CCoinsViewCache cache{&empty, true};
        for (uint32_t i = 0; i < n; ++i) cache.AddCoin(BenchOutpoint(i), Coin{coins[i]}, false);
        benchmark::DoNotOptimize(cache.CachedEntryCount());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
}
BENCHMARK(CoinsCacheAdd)->Arg(1000)->Arg(100'000);

/** Spends coins that a child cache fetches from its parent, then syncs the spends down. */
void CoinsCacheSpendAndSync(benchmark::State& state)
{
    const auto n = static_cast<uint32_t>(state.range(0));
    CCoinsView empty;
    CCoinsViewCache parent{&empty, true};
    for (uint32_t i = 0; i < n; ++i) parent.AddCoin(BenchOutpoint(i), BenchCoin(i), false);
    for (auto _ : state) {
        state.PauseTiming();
        CCoinsViewCache scratch{&parent, true};
        for (uint32_t i = 0; i < n; ++i) scratch.AddCoin(BenchOutpoint(i), BenchCoin(i), true);
        state.ResumeTiming();
        CCoinsViewCache child{&scratch, true};
        for (uint32_t i = 0; i < n; ++i) child.SpendCoin(BenchOutpoint(i));
        benchmark::DoNotOptimize(child.SyncToBase());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
}
BENCHMARK(CoinsCacheSpendAndSync)->Arg(10'000);

/** Flushes a cache of new coins into another cache (the tip cache receiving a block's changes). */
void CoinsCacheFlush(benchmark::State& state)
{
    const auto n = static_cast<uint32_t>(state.range(0));
    CCoinsView empty;
    for (auto _ : state) {
        state.PauseTiming();
        CCoinsViewCache parent{&empty, true};
        CCoinsViewCache child{&parent, true};
        for (uint32_t i = 0; i < n; ++i) child.AddCoin(BenchOutpoint(i), BenchCoin(i), false);
        state.ResumeTiming();
        benchmark::DoNotOptimize(child.Flush());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
}
BENCHMARK(CoinsCacheFlush)->Arg(10'000);

/** Writes and reads coin records in their stored form. */
void CoinRecordRoundTrip(benchmark::State& state)
{
    const Coin coin = BenchCoin(12345);
    DataStream ss;
    for (auto _ : state) {
        ss << coin;
        Coin read;
        ss >> read;
        benchmark::DoNotOptimize(read.out.nValue);
    }
}
BENCHMARK(CoinRecordRoundTrip);

} // namespace
