// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <hash.h>
#include <node/blockstorage.h>
#include <streams.h>
#include <test/fuzz/blockmanager_fixture.h>
#include <undo.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

// Reads an undo record (payload and checksum) whose bytes come from the fuzzer. A read succeeds
// only when the stored checksum matches the parent's hash and exactly the payload bytes decoded.

namespace {

struct Setup : BlockManagerFixture {
    uint256 parent_hash{uint256::ONE};
    uint256 block_hash{uint256::FromByte(2)};
    CBlockIndex parent;
    CBlockIndex index;

    Setup() : BlockManagerFixture{"vessaro_fuzz_undo_"}
    {
        parent.phashBlock = &parent_hash;
        index.phashBlock = &block_hash;
        index.pprev = &parent;
        index.nHeight = 1;
        index.nFile = 0;
        index.nUndoPos = 0;
        index.nStatus = BLOCK_HAVE_UNDO;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Setup setup;
    setup.WriteFile(setup.dir / "rev00000.dat", std::span{data, size});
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
