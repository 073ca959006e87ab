// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <primitives/block.h>
#include <streams.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ios>

// Headers arrive from peers in "headers" messages. Any bytes must either fail with a stream error
// or give a header that writes back to exactly the bytes it was read from and can be hashed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    DataStream ss{std::span<const unsigned char>{data, size}};
    CBlockHeader header;
    try {
        ss >> header;
    } catch (const std::ios_base::failure&) {
        assert(size < CBlockHeader::V2_SIZE);
        return 0;
    }
    const size_t consumed = size - ss.size();
    assert(consumed == (header.is_v2 ? CBlockHeader::V2_SIZE : CBlockHeader::V1_SIZE));
    assert(header.nVersion >= 0);

    DataStream out;
    out << header;
    assert(out.size() == consumed);
    assert(std::memcmp(out.data(), data, consumed) == 0);

    const uint256 hash = header.GetHash();
    assert(header.GetHash() == hash);
    CBlockHeader copy;
    out >> copy;
    assert(copy.GetHash() == hash);
    return 0;
}
