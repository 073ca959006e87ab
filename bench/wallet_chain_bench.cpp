// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The wallet following the chain, against the work underneath, in the same run: a rescan of 2,000
// regtest blocks of 100 transactions, and one of 50 blocks of 2,000 transactions, that do not touch
// the wallet with the basic block filter index (fast) against the same rescan reading every block
// (slow), both against reading and deserializing those blocks alone; the block notification of a
// 2,000-transaction block that does not touch the wallet against deserializing that block; the
// notification of a 200-transaction block that pays a wallet on disk against deserializing that block.

#ifdef USE_SQLITE

#include "kept_fixture.h"
#include <key.h>
#include <node/blockstorage.h>
#include <primitives/block.h>
#include <random.h>
#include <streams.h>
#include <test/lib/borrowed_node.h>
#include <test/lib/scoped_data_dir.h>
#include <test/lib/scratch_dir.h>
#include <util/time.h>
#include <wallet/context.h>
#include <wallet/test/plain_storage.h>
#include <wallet/test/wallet_test_node.h>
#include <wallet/wallet.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int CHAIN_BLOCKS{2000};
constexpr int TXS_PER_CHAIN_BLOCK{100};
//! Blocks of TXS_IN_BIG_BLOCK transactions above the CHAIN_BLOCKS ones.
constexpr int BIG_CHAIN_BLOCKS{50};
constexpr int TXS_IN_BIG_BLOCK{2000};
constexpr int TXS_IN_PAYING_BLOCK{200};

/** A P2WPKH output script of a fresh random key: nobody's in the wallet. */
CScript ForeignScript(FastRandomContext& rng)
{
    std::vector<unsigned char> script{0x00, 0x14};
    for (int i{0}; i < 20; ++i) script.push_back(static_cast<unsigned char>(rng.RandomBits(8)));
    return CScript(script.begin(), script.end());
}

/** A node with 2,000 blocks of 100 foreign payments each, then 50 blocks of 2,000, and a descriptor
 *  wallet born at its genesis, attached to it; kept for the run (bench::KeptFixture). */
struct BenchChain {
    const bool regtest{(SelectChainParams(ChainKind::REGTEST), true)};
    wallet::WalletTestNode node{[](ChainstateManager::Options& opts) { opts.check_block_index = 0; }};
    ScratchDir wallet_dir{"vessaro_bench_wallet_"};
    ScratchDir index_dir{"vessaro_bench_filter_"};
    //! The filter index's context: the chain without the node's validation signals, so that the
    //! index follows only what its own catch-up reads.
    test::BorrowedNode index_node{node.builder.Chainman()};
    TestArgsManager args;
    wallet::WalletContext wallet_context;
    std::shared_ptr<wallet::CWallet> wallet;
    //! The mock time the benchmarks run at, set only while one of them runs.
    int64_t now{0};

    BenchChain()
    {
        const int64_t start{int64_t{node.builder.Params().GenesisBlock().nTime} + 1'000'000};
        SetMockTime(start);
        wallet_context.chain = node.chain.get();
        wallet_context.args = &args;
        bilingual_str error;
        std::vector<bilingual_str> warnings;
        wallet = wallet::CWallet::Create(wallet_context, "bench", wallet::PlainWalletStorage::OpenSQLite(wallet_dir.path() / "w"),
                                         wallet::WALLET_FLAG_DESCRIPTORS, error, warnings);
        if (!wallet) throw std::runtime_error(error.original);
        // Born before every block: the scan inspects them all.
        wallet->LowerBirthTime(0);
        FastRandomContext rng{/*deterministic=*/true};
        for (int b{0}; b < CHAIN_BLOCKS + BIG_CHAIN_BLOCKS; ++b) {
            std::vector<CTransactionRef> txs;
            for (int t{0}, count{b < CHAIN_BLOCKS ? TXS_PER_CHAIN_BLOCK : TXS_IN_BIG_BLOCK}; t < count; ++t) {
                CMutableTransaction mtx{*acceptance_test::Tx({node.Coin(100'000)}, {90'000})};
                mtx.vout[0].scriptPubKey = ForeignScript(rng);
                txs.push_back(MakeTransactionRef(std::move(mtx)));
            }
            test::BlockOptions opts;
            opts.time = static_cast<uint32_t>(start + b);
            node.Process(node.MakeBlock(std::move(txs), opts));
        }
        now = start + CHAIN_BLOCKS + BIG_CHAIN_BLOCKS + 1;
        SetMockTime(0);
    }
    ~BenchChain()
    {
        wallet->DetachChainNotifications();
        wallet.reset();
    }

    wallet::CWallet::ScanResult Rescan(int first, int last)
    {
        wallet::WalletRescanReserver reserver{*wallet};
        if (!reserver.TryReserve()) throw std::runtime_error("reserve");
        return wallet->ScanForWalletTransactions(node.At(first)->GetBlockHash(), first, last, reserver,
                                                 /*update=*/false, /*save_progress=*/false);
    }

    /** Reads and deserializes the blocks a rescan of those heights visits, and nothing else. */
    void ReadBlocks(int first, int last)
    {
        for (int height{first}; height <= last; ++height) {
            CBlock block;
            if (!node.builder.Chainman().m_blockman.ReadBlockForIndex(block, *node.At(height))) {
                throw std::runtime_error("read block");
            }
            benchmark::DoNotOptimize(block);
        }
    }

    void StartIndex()
    {
        const ScopedDataDir data_dir{index_dir.path()};
        if (!CreateBlockFilterIndex([this] { return index_node.MakeChain(); }, BlockFilterType::BASIC, 1 << 20)) {
            throw std::runtime_error("filter index");
        }
        BlockFilterIndex* index{FindBlockFilterIndex(BlockFilterType::BASIC)};
        if (!index->Initialize()) throw std::runtime_error("filter index init");
        index->Sync();
    }
    void StopIndex()
    {
        FindBlockFilterIndex(BlockFilterType::BASIC)->StopSync();
        DeleteAllBlockFilterIndexes();
    }
};

/** The kept chain and its mock time while a benchmark runs; the mock time is given back at the
 *  end, so that the benchmarks after it run at the real time. */
struct ChainUse {
    const bench::KeptFixture<BenchChain> kept;
    BenchChain& chain{*kept};
    ChainUse() { SetMockTime(chain.now); }
    ~ChainUse() { SetMockTime(0); }
    ChainUse(const ChainUse&) = delete;
    ChainUse& operator=(const ChainUse&) = delete;
};

/** The rescan pair over the blocks at heights first to last. */
void RescanFastVsSlow(benchmark::State& state, int first, int last)
{
    const ChainUse use;
    BenchChain& chain{use.chain};
    Clock::duration fast{}, slow{}, read{};
    for (auto _ : state) {
        auto t0{Clock::now()};
        chain.ReadBlocks(first, last);
        read += Clock::now() - t0;
        t0 = Clock::now();
        if (chain.Rescan(first, last).status != wallet::CWallet::ScanResult::SCAN_SUCCESS) throw std::runtime_error("slow scan");
        slow += Clock::now() - t0;
        state.PauseTiming();
        chain.StartIndex();
        state.ResumeTiming();
        t0 = Clock::now();
        if (chain.Rescan(first, last).status != wallet::CWallet::ScanResult::SCAN_SUCCESS) throw std::runtime_error("fast scan");
        fast += Clock::now() - t0;
        state.PauseTiming();
        chain.StopIndex();
        state.ResumeTiming();
    }
    const double iterations{static_cast<double>(state.iterations())};
    state.counters["fast_ms"] = std::chrono::duration<double, std::milli>(fast).count() / iterations;
    state.counters["slow_ms"] = std::chrono::duration<double, std::milli>(slow).count() / iterations;
    size_t scripts{0};
    for (wallet::ScriptPubKeyMan* spkm : chain.wallet->GetAllKeyManagers()) scripts += spkm->ScriptsFromIndex().size();
    state.counters["wallet_scripts"] = static_cast<double>(scripts);
    state.counters["read_ms"] = std::chrono::duration<double, std::milli>(read).count() / iterations;
    state.counters["slow_speed_vs_read"] = std::chrono::duration<double>(read).count() / std::chrono::duration<double>(slow).count();
    state.counters["fast_speed_vs_read"] = std::chrono::duration<double>(read).count() / std::chrono::duration<double>(fast).count();
    state.counters["fast_over_slow"] = std::chrono::duration<double>(fast).count() / std::chrono::duration<double>(slow).count();
}

// The goals, as speed against reading and deserializing the same blocks alone: at least 0.5 for the
// slow scan, above 1 for the fast one; fast_over_slow at most 1.5 here.
void WalletRescanFastVsSlow(benchmark::State& state) { RescanFastVsSlow(state, 1, CHAIN_BLOCKS); }
BENCHMARK(WalletRescanFastVsSlow)->Unit(benchmark::kMillisecond)->Iterations(5);

// The goal: fast_over_slow at most 0.2 on blocks of real size.
void WalletRescanFastVsSlowBigBlocks(benchmark::State& state)
{
    RescanFastVsSlow(state, CHAIN_BLOCKS + 1, CHAIN_BLOCKS + BIG_CHAIN_BLOCKS);
}
BENCHMARK(WalletRescanFastVsSlowBigBlocks)->Unit(benchmark::kMillisecond)->Iterations(5);

/** A block of `txs` transactions spending random outpoints into two outputs, the first paying
 *  `first_output(t)` and the second a foreign script. */
CBlock RandomBlock(FastRandomContext& rng, int txs, const std::function<CScript(int)>& first_output)
{
    CBlock block;
    block.nTime = static_cast<uint32_t>(NodeTimeSeconds());
    for (int t{0}; t < txs; ++t) {
        CMutableTransaction mtx;
        mtx.version = 2;
        uint256 prevout;
        for (int w{0}; w < 4; ++w) {
            const uint64_t word{rng.RandomU64()};
            std::copy_n(reinterpret_cast<const unsigned char*>(&word), 8, prevout.begin() + 8 * w);
        }
        mtx.vin.emplace_back(COutPoint{Txid::FromUint256(prevout), 0});
        mtx.vin.back().scriptWitness.stack = {std::vector<unsigned char>(72, 0x30), std::vector<unsigned char>(33, 0x02)};
        mtx.vout.emplace_back(50'000, first_output(t));
        mtx.vout.emplace_back(40'000, ForeignScript(rng));
        block.vtx.push_back(MakeTransactionRef(std::move(mtx)));
    }
    return block;
}

/** The two halves of a block benchmark's pair: the wallet's notification of a block and the
 *  deserialization of the same block, each timed on its own and added up over the iterations. */
struct AttachAndDeserialize {
    Clock::duration handled{};
    Clock::duration deserialized{};

    void Run(wallet::CWallet& wallet, const CBlock& block, const DataStream& serialized, const uint256& hash,
             const uint256& prev, int height)
    {
        auto t0{Clock::now()};
        interfaces::BlockInfo info{hash};
        info.prev_hash = &prev;
        info.height = height;
        info.data = &block;
        info.chain_time_max = block.nTime;
        wallet.blockAttached(ChainstateRole::NORMAL, info);
        handled += Clock::now() - t0;
        t0 = Clock::now();
        DataStream copy{serialized};
        CBlock read;
        copy >> TX_WITH_WITNESS(read);
        benchmark::DoNotOptimize(read);
        deserialized += Clock::now() - t0;
    }

    void Report(benchmark::State& state) const
    {
        const double iterations{static_cast<double>(state.iterations())};
        state.counters["handle_ms"] = std::chrono::duration<double, std::milli>(handled).count() / iterations;
        state.counters["deserialize_ms"] = std::chrono::duration<double, std::milli>(deserialized).count() / iterations;
        state.counters["handle_over_deserialize"] =
            std::chrono::duration<double>(handled).count() / std::chrono::duration<double>(deserialized).count();
    }
};

void WalletBlockAttachedVsDeserialize(benchmark::State& state)
{
    const ChainUse use;
    BenchChain& chain{use.chain};
    FastRandomContext rng{/*deterministic=*/true};
    const CBlock block{RandomBlock(rng, TXS_IN_BIG_BLOCK, [&](int) { return ForeignScript(rng); })};
    DataStream serialized;
    serialized << TX_WITH_WITNESS(block);
    const uint256 hash{block.GetHash()};
    const uint256 prev{chain.node.Tip()->GetBlockHash()};
    // A height that is no multiple of 144: nothing is written for a block that leaves the wallet alone.
    const int height{chain.node.Tip()->nHeight + 1};
    if (height % 144 == 0) throw std::runtime_error("height");

    AttachAndDeserialize pair;
    for (auto _ : state) pair.Run(*chain.wallet, block, serialized, hash, prev, height);
    if (chain.wallet->CountTransactions() != 0) throw std::runtime_error("the block touched the wallet");
    // The goal: a handle_over_deserialize of at most 2.
    pair.Report(state);
}
BENCHMARK(WalletBlockAttachedVsDeserialize)->Unit(benchmark::kMillisecond);

/** A block of 200 transactions that each pay a wallet whose file is on disk (synced as a node's),
 *  against deserializing that block: the notification records them all and tops the key pool up,
 *  so its time is mostly the wallet's disk writes and syncs. Each iteration's block is new to the
 *  wallet. */
void WalletBlockAttachedPayingVsDeserialize(benchmark::State& state)
{
    const ChainUse use;
    BenchChain& chain{use.chain};
    const ScratchDir dir{"vessaro_bench_paid_"};
    bilingual_str error;
    std::vector<bilingual_str> warnings;
    // A wallet of its own (the kept one must stay untouched by blocks for the other benchmarks), with
    // the durable syncs a node's wallet makes: they are what this measures.
    wallet::DatabaseOptions options;
    options.required_format = wallet::DatabaseFileFormat::Sqlite;
    wallet::DatabaseStatus status;
    std::unique_ptr<wallet::WalletDatabase> database{wallet::OpenWalletDatabase(dir.path() / "w", options, status, error)};
    if (!database) throw std::runtime_error(error.original);
    std::shared_ptr<wallet::CWallet> wallet{
        wallet::CWallet::Create(chain.wallet_context, "paid", std::move(database), wallet::WALLET_FLAG_DESCRIPTORS, error, warnings)};
    if (!wallet) throw std::runtime_error(error.original);
    std::vector<CScript> scripts;
    for (int i{0}; i < 20; ++i) {
        const auto dest{wallet->NewReceivingDestination(OutputType::BECH32, "")};
        if (!dest) throw std::runtime_error("address");
        scripts.push_back(DestinationToScript(*dest));
    }
    const uint256 prev{chain.node.Tip()->GetBlockHash()};
    const int height{chain.node.Tip()->nHeight + 1};
    FastRandomContext rng{/*deterministic=*/true};
    AttachAndDeserialize pair;
    size_t recorded{0};
    for (auto _ : state) {
        state.PauseTiming();
        const CBlock block{RandomBlock(rng, TXS_IN_PAYING_BLOCK, [&](int t) { return scripts[t % scripts.size()]; })};
        DataStream serialized;
        serialized << TX_WITH_WITNESS(block);
        state.ResumeTiming();
        pair.Run(*wallet, block, serialized, block.GetHash(), prev, height);
        recorded += TXS_IN_PAYING_BLOCK;
    }
    if (wallet->CountTransactions() != recorded) throw std::runtime_error("the blocks' payments were not all recorded");
    wallet->DetachChainNotifications();
    wallet.reset();
    pair.Report(state);
}
BENCHMARK(WalletBlockAttachedPayingVsDeserialize)->Unit(benchmark::kMillisecond);

} // namespace

#endif // USE_SQLITE
