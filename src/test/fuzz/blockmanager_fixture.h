// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_FUZZ_BLOCKMANAGER_FIXTURE_H
#define VESSARO_TEST_FUZZ_BLOCKMANAGER_FIXTURE_H

#include <kernel/chainparams.h>
#include <kernel/notifications_interface.h>
#include <node/blockstorage.h>
#include <test/fuzz/fuzz_scratch.h>
#include <util/fs.h>
#include <util/signalinterrupt.h>

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

/**
 * A regtest block manager over a scratch blocks directory without an XOR key, so the bytes a fuzz
 * target writes into a block or undo file are exactly the record bytes it reads back.
 */
class BlockManagerFixture
{
    class IgnoreNotifications : public kernel::Notifications
    {
    public:
        void flushError(const bilingual_str&) override {}
        void fatalError(const bilingual_str&) override {}
    };

public:
    std::unique_ptr<const CChainParams> params{CChainParams::MakeRegTest({})};
    IgnoreNotifications notifications;
    util::SignalInterrupt interrupt;
    fs::path dir;
    std::unique_ptr<node::BlockManager> blockman;

    explicit BlockManagerFixture(const std::string& dir_prefix)
    {
        dir = FuzzScratch::MakeDir(dir_prefix);
        blockman = std::make_unique<node::BlockManager>(
            interrupt, node::BlockManager::Options{.chainparams = *params,
                                                   .blocks_xor = false,
                                                   .prune_target_bytes = 0,
                                                   .prune_during_init_bytes = 0,
                                                   .fast_prune = false,
                                                   .blocks_dir = dir,
                                                   .notifications = notifications,
                                                   .block_tree_db_params = DBParams{.path = dir / "index", .cache_bytes = 1 << 20, .memory_only = true}});
    }
    ~BlockManagerFixture()
    {
        blockman.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    /** Replaces the file at `path` (inside the scratch directory) with the given bytes. */
    void WriteFile(const fs::path& path, std::span<const uint8_t> bytes) const
    {
        // Something outside this process may tidy the temp directory away during a long run.
        std::filesystem::create_directories(dir);
        FILE* file = std::fopen(path.c_str(), "wb");
        assert(file != nullptr);
        if (!bytes.empty()) assert(std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size());
        assert(std::fclose(file) == 0);
    }
};

#endif // VESSARO_TEST_FUZZ_BLOCKMANAGER_FIXTURE_H
