// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The AS map check and lookup on a fuzzed program.
//
// Input layout: one byte choosing the address width to check with (value % 129), 16 address
// bytes, then the map file's bytes.

#include <util/asmap.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 17) return 0;
    const int bits{data[0] % 129};
    std::vector<bool> ip;
    ip.reserve(128);
    for (size_t i{1}; i < 17; ++i) {
        for (int k{7}; k >= 0; --k) ip.push_back(((data[i] >> k) & 1) != 0);
    }
    std::vector<bool> asmap;
    asmap.reserve((size - 17) * 8);
    for (size_t i{17}; i < size; ++i) {
        for (int k{0}; k < 8; ++k) asmap.push_back(((data[i] >> k) & 1) != 0);
    }

    const bool valid{CheckASMap(asmap, 128)};
    // More address bits only remove reasons to fail.
    if (CheckASMap(asmap, bits)) assert(valid);
    if (!valid) return 0;
    // A checked map answers every address without tripping an assertion.
    const uint32_t asn{InterpretASMap(asmap, ip)};
    assert(asn != INVALID_ASMAP_VALUE);
    return 0;
}
