// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The coin-set and block walks of the blockchain commands against the bare work under them:
// the coin scan and the snapshot writer against a cursor walk that reads and decodes the same
// coins (plus, for the writer, the same number of bytes through one buffered stream), and the
// block statistics against decoding the block and its undo data alone. In wallet builds also the
// private-key sweep's search and signing: the scripts of a compressed and an uncompressed key
// looked for over the same million coins, the found coins signed with the fee loop, against the
// same cursor walk.

#include "bench_compare.h"

#include <config/vessaro-config.h> // IWYU pragma: keep (ENABLE_WALLET)

#include <chain.h>
#include <coins.h>
#include <dbwrapper.h>
#include <primitives/block.h>
#include <rpc/blockchain_snapshot.h>
#include <rpc/blockchain_stats.h>
#include <rpc/blockchain_utxo.h>
#include <streams.h>
#include <txdb.h>
#include <undo.h>
#ifdef ENABLE_WALLET
#include <chainparams.h>
#include <key.h>
#include <util/chaintype.h>
#include <wallet/rpc/sweep.h>
#endif

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t COIN_COUNT{1'000'000};

COutPoint BenchOutpoint(uint32_t i)
{
    uint256 h;
    for (int b{0}; b < 4; ++b) h.begin()[b] = static_cast<unsigned char>((i / 2) >> (8 * b));
    h.begin()[31] = 0x5a;
    return COutPoint{Txid::FromUint256(h), i % 2};
}

CScript BenchScript(uint32_t i)
{
    std::vector<unsigned char> bytes{0x00, 0x14};
    bytes.resize(22, static_cast<unsigned char>(i));
    return CScript{std::span<const unsigned char>{bytes}};
}

/** A coins database of a million coins, made once per process in a scratch directory. */
CCoinsViewDB& CoinsDB()
{
    static const std::filesystem::path dir{[] {
        std::string tmpl{(std::filesystem::temp_directory_path() / "bench_coinset_XXXXXX").native()};
        if (mkdtemp(tmpl.data()) == nullptr) std::abort();
        return std::filesystem::path{tmpl};
    }()};
    static CCoinsViewDB db{[] {
        return DBParams{.path = dir / "coins", .cache_bytes = 64 << 20, .obfuscate = true};
    }(), {}};
    static const bool filled{[] {
        CCoinsViewCache cache{&db, true};
        for (uint32_t i{0}; i < COIN_COUNT; ++i) {
            cache.AddCoin(BenchOutpoint(i), Coin{CTxOut{1000 + i, BenchScript(i)}, i % 500000, i % 7 == 0}, false);
        }
        cache.SetBestBlock(uint256::ONE);
        if (!cache.Flush()) std::abort();
        return true;
    }()};
    (void)filled;
    return db;
}

/** The reference: walk the cursor, reading and decoding every coin. */
size_t BareWalk(CCoinsViewDB& db)
{
    size_t n{0};
    const std::unique_ptr<CCoinsViewCursor> cursor{db.Cursor()};
    for (; cursor->IsValid(); cursor->Advance()) {
        COutPoint key;
        Coin coin;
        if (!cursor->ReadKey(key) || !cursor->ReadValue(coin)) std::abort();
        benchmark::DoNotOptimize(coin);
        ++n;
    }
    return n;
}

void ScanCoinSetAgainstCursorWalk(benchmark::State& state)
{
    CCoinsViewDB& db{CoinsDB()};
    const std::set<CScript> needles{BenchScript(7), BenchScript(100)};
    std::atomic<int> progress{0};
    std::atomic<bool> abort{false};
    bench::CompareWithReference(
        state, COIN_COUNT,
        [&] {
            const std::unique_ptr<CCoinsViewCursor> cursor{db.Cursor()};
            int64_t count{0};
            std::map<COutPoint, Coin> found;
            if (!FindScriptPubKey(progress, abort, count, *cursor, needles, found, [] {})) std::abort();
            benchmark::DoNotOptimize(found);
        },
        [&] { benchmark::DoNotOptimize(BareWalk(db)); });
}

#ifdef ENABLE_WALLET
void SweepSearchAgainstCursorWalk(benchmark::State& state)
{
    CCoinsViewDB& db{CoinsDB()};
    // One curve context at a time in the process: this one lives for this benchmark only.
    const EllipticCurveContext ecc;
    // Signing asks the chain whether the unified signature hash is in use.
    SelectChainParams(ChainKind::REGTEST);
    std::set<CScript> scripts;
    FlatSigningProvider provider;
    for (const bool compressed : {false, true}) {
        CKey key;
        key.FillWithRandomSecret(compressed);
        wallet::AddSweepKey(key, scripts, provider);
    }
    // Two of the million coins pay one of the keys.
    const std::vector<CScript> paid(scripts.begin(), scripts.end());
    std::atomic<int> progress{0};
    const std::atomic<bool> never{false};
    bench::CompareWithReference(
        state, COIN_COUNT,
        [&] {
            const std::unique_ptr<CCoinsViewCursor> cursor{db.Cursor()};
            int64_t count{0};
            std::map<COutPoint, Coin> found{{BenchOutpoint(COIN_COUNT), Coin{CTxOut{500'000, paid[0]}, 1, false}},
                                            {BenchOutpoint(COIN_COUNT + 1), Coin{CTxOut{700'000, paid[1]}, 1, false}}};
            if (!FindScriptPubKey(progress, never, count, *cursor, scripts, found, [] {})) std::abort();
            CMutableTransaction tx;
            std::vector<CTxOut> spent;
            CAmount total{0};
            for (const auto& [outpoint, coin] : found) {
                tx.vin.emplace_back(outpoint);
                spent.push_back(coin.out);
                total += coin.out.nValue;
            }
            tx.vout.emplace_back(total, paid[0]);
            const auto outcome{wallet::SignSweepWithFee(tx, spent, total, provider, CFeeRate{3000}, [](int64_t vsize) {
                return CFeeRate{1000}.FeeForSize(static_cast<uint32_t>(vsize));
            })};
            if (outcome != wallet::SweepFeeOutcome::DONE) std::abort();
            benchmark::DoNotOptimize(tx);
        },
        [&] { benchmark::DoNotOptimize(BareWalk(db)); });
}
#endif

void DumpCoinSetAgainstWalkAndWrite(benchmark::State& state)
{
    CCoinsViewDB& db{CoinsDB()};
    const std::filesystem::path out{std::filesystem::temp_directory_path() / "bench_dump_utxo.dat"};
    kernel::CCoinsStats stats;
    stats.coins_count = COIN_COUNT;
    uint256 base_hash{uint256::ONE};
    CBlockIndex base;
    base.phashBlock = &base_hash;
    const MessageStartBytes magic{0xfa, 0xbf, 0xb5, 0xda};
    size_t file_bytes{0};
    bench::CompareWithReference(
        state, COIN_COUNT,
        [&] {
            const std::unique_ptr<CCoinsViewCursor> cursor{db.Cursor()};
            (void)WriteUTXOSnapshot(magic, *cursor, stats, base, AutoFile{fsbridge::fopen(out, "wb")}, out, out, [] {}, {});
            file_bytes = std::filesystem::file_size(out);
        },
        [&] {
            BareWalk(db);
            // The same number of bytes through one buffered stream.
            std::FILE* f{std::fopen(out.c_str(), "wb")};
            static const std::vector<char> chunk(1 << 16, 'x');
            for (size_t left{file_bytes}; left > 0;) {
                const size_t n{std::min(left, chunk.size())};
                if (std::fwrite(chunk.data(), 1, n, f) != n) std::abort();
                left -= n;
            }
            if (std::fclose(f) != 0) std::abort();
        });
    std::filesystem::remove(out);
}

/** A block of 2,000 spends with two outputs each and its undo data, serialized. */
std::pair<std::vector<std::byte>, std::vector<std::byte>> FullBlockBytes()
{
    CBlock block;
    CBlockUndo undo;
    CMutableTransaction coinbase;
    coinbase.vin.emplace_back();
    coinbase.vout.emplace_back(5'000'000'000, BenchScript(1));
    block.vtx.push_back(MakeTransactionRef(std::move(coinbase)));
    for (uint32_t i{0}; i < 2000; ++i) {
        CMutableTransaction tx;
        tx.vin.emplace_back(BenchOutpoint(i), CScript{});
        tx.vin[0].scriptWitness.stack = {std::vector<unsigned char>(72, 0x30), std::vector<unsigned char>(33, 0x02)};
        tx.vout.emplace_back(1000 + i, BenchScript(i));
        tx.vout.emplace_back(2000 + i, BenchScript(i + 1));
        block.vtx.push_back(MakeTransactionRef(std::move(tx)));
        TxUndo txundo;
        txundo.vprevout.emplace_back(CTxOut{10'000 + i * 3, BenchScript(i)}, i, false);
        undo.vtxundo.push_back(std::move(txundo));
    }
    DataStream block_stream;
    block_stream << TX_WITH_WITNESS(block);
    DataStream undo_stream;
    undo_stream << undo;
    return {{block_stream.begin(), block_stream.end()}, {undo_stream.begin(), undo_stream.end()}};
}

void BlockStatsAgainstDecoding(benchmark::State& state)
{
    const auto [block_bytes, undo_bytes]{FullBlockBytes()};
    const auto decode{[&](CBlock& block, CBlockUndo& undo) {
        DataStream block_stream{block_bytes};
        block_stream >> TX_WITH_WITNESS(block);
        DataStream undo_stream{undo_bytes};
        undo_stream >> undo;
    }};
    BlockStatsFacts facts;
    facts.height = 1000;
    bench::CompareWithReference(
        state, block_bytes.size() + undo_bytes.size(),
        [&] {
            CBlock block;
            CBlockUndo undo;
            decode(block, undo);
            benchmark::DoNotOptimize(ComputeBlockStats(block, undo, facts, {}));
        },
        [&] {
            CBlock block;
            CBlockUndo undo;
            decode(block, undo);
            benchmark::DoNotOptimize(block);
            benchmark::DoNotOptimize(undo);
        });
}

} // namespace

BENCHMARK(ScanCoinSetAgainstCursorWalk)->Unit(benchmark::kMillisecond)->Iterations(3);
#ifdef ENABLE_WALLET
BENCHMARK(SweepSearchAgainstCursorWalk)->Unit(benchmark::kMillisecond)->Iterations(3);
#endif
BENCHMARK(DumpCoinSetAgainstWalkAndWrite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BlockStatsAgainstDecoding)->Unit(benchmark::kMillisecond);
