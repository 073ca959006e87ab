// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Block record writes and reads through the block manager's file layer (buffered writer, record
// header, obfuscation, read-back with its checks), with and without the block-file XOR key.

#include <kernel/chainparams.h>
#include <kernel/notifications_interface.h>
#include <node/blockstorage.h>
#include <pow.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <util/signalinterrupt.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// Times block writes, full reads and raw reads through a block manager that lives in its own
// temporary directory. One large block is built before timing starts, and the read benchmarks also
// store it once up front, so that their loops cover reading alone. Each benchmark runs with
// argument 0 and then 1, which becomes the manager's blocks_xor option. The notification class
// gives both error callbacks empty bodies, so an error shows up here only through a call's return
// value.
class IgnoreNotifications : public kernel::Notifications
{
public:
    void flushError(const bilingual_str&) override {}
    void fatalError(const bilingual_str&) override {}
};

/** A block manager in a scratch directory, removed afterwards. */
class ScratchBlockManager
{
public:
    explicit ScratchBlockManager(const CChainParams& params, bool blocks_xor)
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vessaro_bench_blocks_XXXXXX").native();
        // mkdtemp replaces the trailing X characters in place, which is why the template is a
        // mutable string; the path is taken from it only after the call, when it holds the real
        // name.
        if (mkdtemp(tmpl.data()) == nullptr) std::abort();
        m_dir = std::filesystem::path(tmpl);
        m_blockman = std::make_unique<node::BlockManager>(
            m_interrupt, node::BlockManager::Options{.chainparams = params,
                                                     .blocks_xor = blocks_xor,
                                                     .prune_target_bytes = 0,
                                                     .prune_during_init_bytes = 0,
                                                     .fast_prune = false,
                                                     .blocks_dir = m_dir,
                                                     .notifications = m_notifications,
                                                     .block_tree_db_params = DBParams{.path = m_dir / "index", .cache_bytes = 1 << 20, .memory_only = true}});
    }
    ~ScratchBlockManager()
    {
        // The manager goes first, so that it no longer exists when its directory is deleted.
        m_blockman.reset();
        std::error_code ec;
        // The error_code overload reports failure through ec and does not throw; an exception
        // leaving a destructor would end the process.
        std::filesystem::remove_all(m_dir, ec);
    }
    node::BlockManager& operator*() { return *m_blockman; }
    node::BlockManager* operator->() { return m_blockman.get(); }

private:
    IgnoreNotifications m_notifications;
    util::SignalInterrupt m_interrupt;
    fs::path m_dir;
    // Declared last because its constructor is given the interrupt, the notifications and the
    // directory, which must be initialized before it and outlive it.
    std::unique_ptr<node::BlockManager> m_blockman;
};

/** A regtest block of about one megabyte that passes the work check. */
CBlock LargeBlock(const CChainParams& params)
{
    CBlock block{params.GenesisBlock()};
    CMutableTransaction coinbase{*block.vtx.at(0)};
    const std::vector<unsigned char> filler(1'000'000, 0x51);
    // Nearly all of the block's size sits in this one output script, so the block stays a single
    // transaction.
    coinbase.vout.at(0).scriptPubKey = CScript{std::span<const unsigned char>{filler}};
    block.vtx = {MakeTransactionRef(std::move(coinbase))};
    while (!CheckProofOfWork(block.GetHash(), block.nBits, params.GetConsensus())) ++block.nNonce;
    return block;
}

void BlockStorageWriteBlock(benchmark::State& state)
{
    const auto params = CChainParams::MakeRegTest({});
    const CBlock block = LargeBlock(*params);
    auto blockman = std::make_unique<ScratchBlockManager>(*params, state.range(0) != 0);
    int written{0};
    for (auto _ : state) {
        // The counter rises before the test, so the first directory receives 255 blocks and each
        // later one up to 256.
        if (++written % 256 == 0) {
            // Keep the disk use bounded: start over in a fresh directory every 256 MB.
            state.PauseTiming();
            // The new manager is built before the assignment destroys the old one, so two
            // directories exist for a moment; the pause keeps both steps out of the measured time.
            blockman = std::make_unique<ScratchBlockManager>(*params, state.range(0) != 0);
            state.ResumeTiming();
        }
        LOCK(cs_main);
        benchmark::DoNotOptimize((*blockman)->WriteBlock(block, 1));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(GetSerializeSize(TX_WITH_WITNESS(block))));
}
BENCHMARK(BlockStorageWriteBlock)->ArgName("xor")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BlockStorageReadBlock(benchmark::State& state)
{
    const auto params = CChainParams::MakeRegTest({});
    const CBlock block = LargeBlock(*params);
    ScratchBlockManager blockman{*params, state.range(0) != 0};
    // The lock is held for this one write only and is released before the read loop begins.
    const FlatFilePos pos = WITH_LOCK(cs_main, return blockman->WriteBlock(block, 1));
    const uint256 hash = block.GetHash();
    for (auto _ : state) {
        // A new block is built and destroyed in every iteration, so allocating and freeing its
        // transactions counts towards the read time.
        CBlock read;
        if (!blockman->ReadBlock(read, pos, hash)) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(read.vtx.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(GetSerializeSize(TX_WITH_WITNESS(block))));
}
BENCHMARK(BlockStorageReadBlock)->ArgName("xor")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BlockStorageReadRawBlock(benchmark::State& state)
{
    const auto params = CChainParams::MakeRegTest({});
    const CBlock block = LargeBlock(*params);
    ScratchBlockManager blockman{*params, state.range(0) != 0};
    const FlatFilePos pos = WITH_LOCK(cs_main, return blockman->WriteBlock(block, 1));
    // Kept outside the loop so that its storage can be reused between reads; its size after the
    // last read also gives the byte count below.
    std::vector<std::byte> raw;
    for (auto _ : state) {
        if (!blockman->ReadRawBlock(raw, pos)) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(raw.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(raw.size()));
}
BENCHMARK(BlockStorageReadRawBlock)->ArgName("xor")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
