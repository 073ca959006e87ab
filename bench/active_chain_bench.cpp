// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The active chain and the unspent-output digest against their bare parts, in the same runs:
// - 1,000 one-transaction regtest blocks through block processing: the counter
//   "outside_over_inside" is the time spent outside block connection (storage, index,
//   notifications, flush checks) divided by the time inside it;
// - the serialized digest of 1,000,000 coins against a bare walk of the same database that
//   hashes the same records: "ratio" = bare time / digest time.

#include <chain.h>
#include <coins.h>
#include <consensus/merkle.h>
#include <hash.h>
#include <kernel/chainparams.h>
#include <kernel/coinstats.h>
#include <kernel/notifications_interface.h>
#include <pow.h>
#include <txdb.h>
#include <util/signalinterrupt.h>
#include <validation.h>

#include <benchmark/benchmark.h>

#include "bench_node.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using bench::BenchDir;
using bench::BenchNode;
using Clock = std::chrono::steady_clock;

// Blocks are mined once, before the loop, so every iteration feeds the same chain to a fresh node
// and mining stays out of the timing.
void ProcessNewBlockOutsideConnectBlock(benchmark::State& state)
{
    const int n{static_cast<int>(state.range(0))};
    const std::unique_ptr<const CChainParams> params{CChainParams::MakeRegTest({})};
    const auto blocks{bench::MineCoinbaseChain(*params, n)};
    double outside{0};
    double inside{0};
    for (auto _ : state) {
        // BenchDir wipes and recreates a directory named after the process, so no iteration finds
        // block files left by the one before.
        const std::filesystem::path dir{BenchDir("bench_active_chain")};
        {
            BenchNode node{*params, dir};
            // Building the node already activates the genesis block, so the counter's starting
            // value is subtracted to count only the mined blocks.
            const int64_t connect_before{node.chainman.time_connect_total};
            const auto t0{Clock::now()};
            for (const auto& block : blocks) {
                if (!node.chainman.ProcessNewBlock(block, true, true, nullptr)) state.SkipWithError("block refused");
            }
            // Wall time is taken in microseconds so that the connect counter can be subtracted
            // from it directly.
            const double total{std::chrono::duration<double, std::micro>(Clock::now() - t0).count()};
            const double connect{static_cast<double>(node.chainman.time_connect_total - connect_before)};
            inside += connect;
            outside += total - connect;
        }
        // The inner scope has ended, so the node is destroyed before its directory goes.
        std::filesystem::remove_all(dir);
    }
    state.counters["outside_over_inside"] = outside / inside;
}
BENCHMARK(ProcessNewBlockOutsideConnectBlock)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);

void UtxoDigestAgainstBareWalk(benchmark::State& state)
{
    const uint32_t n{static_cast<uint32_t>(state.range(0))};
    const std::unique_ptr<const CChainParams> params{CChainParams::MakeRegTest({})};
    const std::filesystem::path dir{BenchDir("bench_utxo_digest")};
    {
        BenchNode node{*params, dir};
        // This coin database is separate from the node's own, which is in memory; the node serves
        // here only to supply a block manager.
        CCoinsViewDB db{DBParams{.path = dir / "coins", .cache_bytes = 8 << 20, .obfuscate = true}, {}};
        {
            CCoinsViewCache cache{&db};
            for (uint32_t i{0}; i < n; ++i) {
                uint256 txid;
                // Coins come in pairs sharing a txid, with i / 2 stored low byte first and i % 2
                // as the output index. For i = 515, i / 2 is 257, so the bytes are 01 01 00 00 and
                // the output is 1.
                for (int b{0}; b < 4; ++b) txid.begin()[b] = static_cast<unsigned char>((i / 2) >> (8 * b));
                txid.begin()[31] = 0x5a;
                cache.AddCoin(COutPoint{Txid::FromUint256(txid), i % 2},
                              Coin{CTxOut{1000 + i, CScript{} << OP_1}, i % 1000, false}, false);
            }
            cache.SetBestBlock(params->GenesisBlock().GetHash());
            if (!cache.Flush()) std::abort();
        }
        Clock::duration t_digest{}, t_bare{};
        for (auto _ : state) {
            const auto t0{Clock::now()};
            const auto stats{kernel::ComputeUTXOStats(kernel::CoinStatsHashType::SERIALIZED_HASH, &db,
                                                      node.chainman.m_blockman)};
            const auto t1{Clock::now()};
            HashWriter writer{};
            for (auto cursor{db.Cursor()}; cursor->IsValid(); cursor->Advance()) {
                COutPoint key;
                Coin coin;
                if (!cursor->ReadKey(key) || !cursor->ReadValue(coin)) std::abort();
                // Field order and widths must match what the digest hashes, or the comparison
                // below fails. Height and coinbase flag share one 32-bit number: height 515
                // without the flag gives 1030.
                writer << key.hash << key.n << static_cast<uint32_t>(coin.nHeight * 2 + coin.fCoinBase)
                       << coin.out.nValue << coin.out.scriptPubKey;
            }
            const uint256 bare{writer.DoubleHash()};
            t_digest += t1 - t0;
            t_bare += Clock::now() - t1;
            // The check comes after both times are taken, so it costs neither side anything, and
            // it shows that both hashed identical records.
            if (!stats || stats->utxo_set_hash != bare) state.SkipWithError("digests differ");
        }
        // A bare walk of 0.8 s against a digest of 1.0 s gives 0.8; the closer to 1, the less the
        // digest adds.
        state.counters["ratio"] =
            std::chrono::duration<double>(t_bare).count() / std::chrono::duration<double>(t_digest).count();
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(UtxoDigestAgainstBareWalk)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
