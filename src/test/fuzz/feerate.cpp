// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <consensus/amount.h>
#include <policy/feerate.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {
/** Reads "[-]I.F" (the digits of F give the scale) back into the scaled integer. */
__int128 ParseScaled(const std::string& text, size_t fraction_digits)
{
    size_t pos = 0;
    const bool negative = text[0] == '-';
    if (negative) ++pos;
    __int128 value = 0;
    for (; text[pos] != '.'; ++pos) {
        assert(text[pos] >= '0' && text[pos] <= '9');
        value = value * 10 + (text[pos] - '0');
    }
    ++pos;
    for (size_t i = 0; i < fraction_digits; ++i, ++pos) {
        assert(text[pos] >= '0' && text[pos] <= '9');
        value = value * 10 + (text[pos] - '0');
    }
    assert(pos == text.size() || text[pos] == ' ');
    return negative ? -value : value;
}
} // namespace

// Input: a rate (8 bytes), a size (4 bytes) and a fee (8 bytes), native byte order.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 20) return 0;
    CAmount per_kvb, fee;
    uint32_t vsize;
    std::memcpy(&per_kvb, data, 8);
    std::memcpy(&vsize, data + 8, 4);
    std::memcpy(&fee, data + 12, 8);

    const CFeeRate rate{per_kvb};
    const CAmount cost = rate.FeeForSize(vsize);
    assert(cost >= -MAX_MONEY && cost <= MAX_MONEY);
    if (vsize == 0 || per_kvb == 0) assert(cost == 0);
    if (vsize != 0 && per_kvb > 0) assert(cost > 0);
    if (vsize != 0 && per_kvb < 0) assert(cost < 0);

    const std::string kvb = rate.ToString(FeeEstimateMode::VSR_KVB);
    assert(kvb.ends_with(" VSR/kvB") && ParseScaled(kvb, 8) == per_kvb);
    const std::string vb = rate.ToString(FeeEstimateMode::QNT_VB);
    assert(vb.ends_with(" qnt/vB") && ParseScaled(vb, 3) == per_kvb);
    const std::string bare = rate.FormatPerVbyte();
    assert(ParseScaled(bare, 3) == per_kvb && bare.find(' ') == std::string::npos);

    const CFeeRate from_fee{fee, vsize};
    if (vsize == 0) assert(from_fee.GetFeePerK() == 0);
    (void)from_fee.FeeForSize(vsize);
    return 0;
}
