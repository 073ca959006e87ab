// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <hash.h>
#include <kernel/chainparams.h>
#include <kernel/notifications_interface.h>
#include <node/blockstorage.h>
#include <streams.h>
#include <undo.h>
#include <util/fs.h>
#include <util/signalinterrupt.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <memory>
#include <string>

// Reads an undo record (payload and checksum) whose bytes come from the fuzzer. A read succeeds
// only when the stored checksum matches the parent's hash and exactly the payload bytes decoded.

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
    uint256 parent_hash{uint256::ONE};
    uint256 block_hash{uint256::FromByte(2)};
    CBlockIndex parent;
    CBlockIndex index;

    Setup()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vessaro_fuzz_undo_XXXXXX").native();
        assert(mkdtemp(tmpl.data()) != nullptr);
        dir = std::filesystem::path(tmpl);
        blockman = std::make_unique<node::BlockManager>(
            interrupt, node::BlockManager::Options{.chainparams = *params,
                                                   .blocks_xor = false,
                                                   .prune_target_bytes = 0,
                                                   .prune_during_init_bytes = 0,
                                                   .fast_prune = false,
                                                   .blocks_dir = dir,
                                                   .notifications = notifications,
                                                   .block_tree_db_params = DBParams{.path = dir / "index", .cache_bytes = 1 << 20, .memory_only = true}});
        parent.phashBlock = &parent_hash;
        index.phashBlock = &block_hash;
        index.pprev = &parent;
        index.nHeight = 1;
        index.nFile = 0;
        index.nUndoPos = 0;
        index.nStatus = BLOCK_HAVE_UNDO;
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
    {
        const fs::path path = setup.dir / "rev00000.dat";
        FILE* file = std::fopen(path.c_str(), "wb");
        assert(file != nullptr);
        if (size > 0) assert(std::fwrite(data, 1, size, file) == size);
        assert(std::fclose(file) == 0);
    }
    CBlockUndo undo;
    if (!setup.blockman->ReadBlockUndo(undo, setup.index)) return 0;

    // Success means the payload decoded and the 32 bytes after exactly the consumed payload are
    // the checksum over the parent's hash and those bytes.
    SpanReader reader{std::span{data, size}};
    CBlockUndo again;
    reader >> again;
    const size_t consumed = size - reader.size();
    assert(reader.size() >= 32);
    HashWriter hasher;
    hasher << setup.parent_hash;
    hasher.write(std::as_bytes(std::span{data, consumed}));
    const uint256 sum = hasher.DoubleHash();
    assert(std::memcmp(sum.begin(), data + consumed, 32) == 0);
    assert(again.vtxundo.size() == undo.vtxundo.size());
    return 0;
}
