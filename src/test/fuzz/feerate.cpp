// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <consensus/amount.h>
#include <policy/feerate.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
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


/**
 * A value near one of the places where the arithmetic changes: raw bytes, or one of `limits`
 * moved by a small signed step. A selector byte, then 8 value bytes.
 */
template <typename T, size_t N>
T NearLimit(const uint8_t* in, const T (&limits)[N])
{
    int64_t raw;
    std::memcpy(&raw, in + 1, 8);
    const uint8_t pick = in[0];
    if (pick < 64) return static_cast<T>(raw);
    const __int128 value = static_cast<__int128>(limits[pick % N]) + static_cast<int8_t>(raw & 0xff);
    const __int128 lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
    return static_cast<T>(value < lo ? lo : value > hi ? hi : value);
}

constexpr int64_t AMOUNT_LIMITS[]{0, 1000, COIN, MAX_MONEY, -MAX_MONEY, std::numeric_limits<int64_t>::max(),
                                  std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max() / 1000,
                                  std::numeric_limits<int64_t>::min() / 1000, MAX_MONEY / 1000 * 1000};
constexpr uint32_t SIZE_LIMITS[]{0, 1, 999, 1000, 1001, 4'000'000, std::numeric_limits<uint32_t>::max()};

} // namespace

// Input: a rate, a size and a fee, each as a selector byte and 8 value bytes (native byte order),
// taken near the limits of the arithmetic or as they come. Beyond never crashing: the fee for a
// size is the smallest whole amount at or above the exact rate times the size (saturated at the
// money range), and the rate of a fee is the exact quotient rounded toward zero (saturated at the
// amount type).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 27) return 0;
    const CAmount per_kvb = NearLimit(data, AMOUNT_LIMITS);
    const uint32_t vsize = NearLimit(data + 9, SIZE_LIMITS);
    const CAmount fee = NearLimit(data + 18, AMOUNT_LIMITS);

    const CFeeRate rate{per_kvb};
    const CAmount cost = rate.FeeForSize(vsize);
    assert(cost >= -MAX_MONEY && cost <= MAX_MONEY);
    if (vsize == 0 || per_kvb == 0) assert(cost == 0);
    if (vsize != 0 && per_kvb > 0) assert(cost > 0);
    if (vsize != 0 && per_kvb < 0) assert(cost < 0);
    const __int128 exact_milli = static_cast<__int128>(per_kvb) * vsize;
    if (cost > 1 && cost < MAX_MONEY) assert(__int128{cost - 1} * 1000 < exact_milli && exact_milli <= __int128{cost} * 1000);
    if (cost < -1 && cost > -MAX_MONEY) assert(__int128{cost - 1} * 1000 < exact_milli && exact_milli <= __int128{cost} * 1000);
    if (cost == MAX_MONEY) assert(exact_milli > __int128{MAX_MONEY - 1} * 1000);
    if (cost == -MAX_MONEY) assert(exact_milli <= __int128{-MAX_MONEY} * 1000);

    const std::string kvb = rate.ToString(FeeEstimateMode::VSR_KVB);
    assert(kvb.ends_with(" VSR/kvB") && ParseScaled(kvb, 8) == per_kvb);
    const std::string vb = rate.ToString(FeeEstimateMode::QNT_VB);
    assert(vb.ends_with(" qnt/vB") && ParseScaled(vb, 3) == per_kvb);
    const std::string bare = rate.FormatPerVbyte();
    assert(ParseScaled(bare, 3) == per_kvb && bare.find(' ') == std::string::npos);

    const CFeeRate from_fee{fee, vsize};
    const __int128 fee_milli = static_cast<__int128>(fee) * 1000;
    const __int128 got = from_fee.GetFeePerK();
    if (vsize == 0) {
        assert(got == 0);
    } else if (got == std::numeric_limits<CAmount>::max()) {
        assert(fee_milli >= got * vsize);
    } else if (got == std::numeric_limits<CAmount>::min()) {
        assert(fee_milli <= got * vsize);
    } else {
        // Rounded toward zero: the rate's share of the size never passes the fee, and one more
        // unit of rate would.
        const __int128 magnitude = fee_milli < 0 ? -fee_milli : fee_milli;
        const __int128 got_magnitude = got < 0 ? -got : got;
        assert(got_magnitude * vsize <= magnitude && magnitude < (got_magnitude + 1) * vsize);
        assert(got == 0 || (got < 0) == (fee < 0));
    }
    (void)from_fee.FeeForSize(vsize);
    return 0;
}
