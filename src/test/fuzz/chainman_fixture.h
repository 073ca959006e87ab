// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_FUZZ_CHAINMAN_FIXTURE_H
#define VESSARO_TEST_FUZZ_CHAINMAN_FIXTURE_H

#include <consensus/validation.h>
#include <kernel/chainparams.h>
#include <kernel/notifications_interface.h>
#include <node/miner.h>
#include <rpc/mining.h>
#include <streams.h>
#include <test/fuzz/fuzz_scratch.h>
#include <util/fs.h>
#include <util/signalinterrupt.h>
#include <validation.h>

#include <cstdint>
#include <cstdlib>
#include <span>
#include <filesystem>
#include <string>

/** A scratch directory for the whole fuzzing process, made on first use inside FuzzScratch's. */
inline const std::filesystem::path& FuzzScratchDir(const std::string& prefix)
{
    static const std::filesystem::path dir{FuzzScratch::MakeDir(prefix)};
    return dir;
}

/** The fuzz input as a file, to be read back through the node's file streams. */
inline std::filesystem::path WriteFuzzInput(const std::filesystem::path& dir, const uint8_t* data, size_t size)
{
    const std::filesystem::path path{dir / "input.dat"};
    AutoFile file{fsbridge::fopen(path, "wb")};
    file.write(std::as_bytes(std::span{data, size}));
    if (file.fclose() != 0) std::abort();
    return path;
}

/**
 * A regtest node for one fuzz input: in-memory block index and coins, a fresh blocks directory
 * under `dir`, the block-index self-check on every call, the genesis block connected, and no
 * background compaction of the coins, so that no thread of the chainstate outlives the input.
 */
class ChainmanFixture
{
    /** Ignores what it is told, but counts the fatal errors, which a target may forbid. */
    class IgnoreNotifications : public kernel::Notifications
    {
    public:
        void fatalError(const bilingual_str&) override { ++fatal_errors; }
        int fatal_errors{0};
    };

public:
    ChainmanFixture(const CChainParams& params, const std::filesystem::path& dir)
        : chainman{interrupt,
                   ChainstateManager::Options{.chainparams = params, .datadir = dir, .check_block_index = 1,
                                              // A compaction started by a flush could outlast the input.
                                              .coins_view = CoinsDBWriteOptions{.background_compaction = false},
                                              .notifications = notifications, .script_execution_cache_bytes = 1 << 12,
                                              .signature_cache_bytes = 1 << 12},
                   node::BlockManager::Options{.chainparams = params, .blocks_xor = false, .blocks_dir = Blocks(dir),
                                               .notifications = notifications,
                                               .block_tree_db_params = DBParams{.path = Blocks(dir) / "index",
                                                                                .memory_only = true}}}
    {
        {
            LOCK(::cs_main);
            Chainstate& cs{chainman.InitializeChainstate(nullptr)};
            cs.InitCoinsDB(1 << 16, /*in_memory=*/true, /*should_wipe=*/false);
            cs.InitCoinsCache(1 << 20);
        }
        Chainstate& active{Active()};
        if (!active.LoadGenesisBlock()) std::abort();
        BlockValidationState state;
        if (!active.ActivateBestChain(state, nullptr)) std::abort();
    }

    Chainstate& Active() { return WITH_LOCK(::cs_main, return chainman.GetActiveChainstate()); }

    /** Mines `count` blocks of the assembler's template on the active tip. */
    void MineBlocks(int count)
    {
        for (int i = 0; i < count; ++i) {
            node::BlockAssembler assembler{Active(), nullptr, node::BlockAssembler::Options{}};
            uint64_t tries{1'000'000};
            std::shared_ptr<const CBlock> block;
            if (!MineOneBlock(chainman, CBlock{assembler.CreateNewBlock()->block}, tries, block, true) || !block) {
                std::abort();
            }
        }
    }

    IgnoreNotifications notifications;
    util::SignalInterrupt interrupt;
    ChainstateManager chainman;

private:
    /** The blocks directory emptied of the files a node left there, except its key file: without
     *  block obfuscation that holds the same zero key every time, and writing it anew (it is
     *  committed to the disk) cost more than the rest of a small input. */
    static std::filesystem::path Blocks(const std::filesystem::path& dir)
    {
        const std::filesystem::path blocks{dir / "blocks"};
        std::filesystem::create_directories(blocks);
        for (const auto& entry : std::filesystem::directory_iterator{blocks}) {
            if (entry.path().filename() != "xor.dat") std::filesystem::remove_all(entry.path());
        }
        return blocks;
    }
};

#endif // VESSARO_TEST_FUZZ_CHAINMAN_FIXTURE_H
