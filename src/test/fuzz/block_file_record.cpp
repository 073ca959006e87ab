// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <kernel/chainparams.h>
#include <kernel/notifications_interface.h>
#include <node/blockstorage.h>
#include <primitives/block.h>
#include <util/fs.h>
#include <util/signalinterrupt.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// Reads a block record out of a block file whose bytes come from the fuzzer: a record is either
// refused (bad magic, oversized length, short file, undecodable block, failed work check) or
// read back, and its raw bytes agree with the decoded block.

namespace {

class IgnoreNotifications : public kernel::Notifications
{
public:
    void flushError(const bilingual_str&) override {}
    void fatalError(const bilingual_str&) override {}
};

struct Setup {
    std::unique_ptr<const CChainParams> params{CChainParams::MakeRegTest({})};
    IgnoreNotifications notifications;
    util::SignalInterrupt interrupt;
    fs::path dir;
    std::unique_ptr<node::BlockManager> blockman;

    Setup()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vessaro_fuzz_blkfile_XXXXXX").native();
        assert(mkdtemp(tmpl.data()) != nullptr);
        dir = std::filesystem::path(tmpl);
        // No key, so that the fuzzer's bytes are the record bytes.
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
    ~Setup()
    {
        blockman.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Setup setup;
    const FlatFilePos file_start{0, 0};
    {
        // Something outside this process may tidy the temp directory away during a long run.
        std::filesystem::create_directories(setup.dir);
        FILE* file = std::fopen(setup.blockman->BlockFilePath(file_start).c_str(), "wb");
        assert(file != nullptr);
        if (size > 0) assert(std::fwrite(data, 1, size, file) == size);
        assert(std::fclose(file) == 0);
    }
    // The first record, and a position taken from the input itself.
    std::vector<FlatFilePos> positions{{0, 8}};
    if (size >= 2) positions.push_back({0, static_cast<unsigned int>(data[0] | (data[1] << 8)) % (static_cast<unsigned int>(size) + 16)});

    for (const FlatFilePos& pos : positions) {
        std::vector<std::byte> raw;
        const bool raw_ok = setup.blockman->ReadRawBlock(raw, pos);
        if (raw_ok) assert(raw.size() <= node::MAX_BLOCK_READ_BYTES && pos.nPos + raw.size() <= size);
        CBlock block;
        if (setup.blockman->ReadBlock(block, pos)) {
            assert(raw_ok);
            // The block was decoded from those raw bytes; it never needs more than they hold.
            assert(GetSerializeSize(TX_WITH_WITNESS(block)) <= raw.size());
        }
    }
    return 0;
}
