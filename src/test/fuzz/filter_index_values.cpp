// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The values a block filter index reads back from its database and its filter files, taken from
// untrusted bytes: a height record (block hash and filter record), a hash record, and a filter
// file entry (block hash and encoded filter) decoded with the full check. Each is refused with a
// stream error or decodes; a decoded record writes back to the same bytes; never a crash.

#include <blockfilter.h>
#include <index/blockfilterindex.h>
#include <serialize.h>
#include <streams.h>
#include <test/fuzz/round_trip.h>
#include <uint256.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <ios>
#include <span>
#include <utility>
#include <vector>

namespace {

void FilterFileEntry(std::span<const uint8_t> input)
{
    SpanReader reader{input};
    uint256 block_hash;
    std::vector<uint8_t> encoded;
    try {
        reader >> block_hash >> encoded;
        const BlockFilter filter{BlockFilterType::BASIC, block_hash, std::move(encoded), /*skip_decode_check=*/false};
        assert(filter.GetBlockHash() == block_hash);
        filter.GetFilter().MatchesAny({{0x51}, {0x00, 0x14}});
        (void)filter.FilterHeader(uint256{});
    } catch (const std::ios_base::failure&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> input{data, size};
    RoundTrip<std::pair<uint256, BlockFilterIndex::DBVal>>(input);
    RoundTrip<BlockFilterIndex::DBVal>(input);
    FilterFileEntry(input);
    return 0;
}
