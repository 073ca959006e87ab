// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <node/blockstorage.h>
#include <primitives/block.h>
#include <test/fuzz/blockmanager_fixture.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Reads a block record out of a block file whose bytes come from the fuzzer: a record is either
// refused (bad magic, oversized length, short file, undecodable block, failed work check) or
// read back, and its raw bytes agree with the decoded block.

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static BlockManagerFixture setup{"vessaro_fuzz_blkfile_"};
    const FlatFilePos file_start{0, 0};
    setup.WriteFile(setup.blockman->BlockFilePath(file_start), std::span{data, size});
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
