// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <arith_uint256.h>
#include <uint256.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size >= 4) {
        uint32_t compact;
        std::memcpy(&compact, data, 4);
        arith_uint256 value;
        bool negative;
        bool overflow;
        value.FromCompact(compact, &negative, &overflow);
        if (!overflow) {
            // Re-encoding gives the canonical form of the same value and sign.
            const uint32_t again = value.ToCompact(negative);
            arith_uint256 back;
            bool negative_back;
            bool overflow_back;
            back.FromCompact(again, &negative_back, &overflow_back);
            assert(back == value);
            assert(negative_back == negative);
            assert(!overflow_back);
            assert(back.ToCompact(negative_back) == again);
        }
    }
    if (size >= 32) {
        // Any 256-bit value encodes to a compact form that decodes to the value with its low bytes
        // cleared (those beyond the mantissa), never negative, never overflowing.
        const arith_uint256 value = ToArith256(uint256{std::span<const unsigned char, 32>{data, 32}});
        const uint32_t compact = value.ToCompact();
        arith_uint256 back;
        bool negative;
        bool overflow;
        back.FromCompact(compact, &negative, &overflow);
        assert(!negative && !overflow);
        const unsigned int bytes = compact >> 24;
        const unsigned int cleared = bytes > 3 ? 8 * (bytes - 3) : 0;
        assert(back == ((value >> cleared) << cleared));
        assert(back.BitLength() == value.BitLength());
    }
    return 0;
}
