// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <policy/feerate.h>

#include <tinyformat.h>

#include <limits>
#include <utility>

const std::string CURRENCY_UNIT{"VSR"};
const std::string CURRENCY_ATOM{"qnt"};

CFeeRate::CFeeRate(FeeTotal fee, uint32_t num_bytes)
{
    if (num_bytes == 0) return;
    // fee * 1000 can leave 64 bits for fees far outside the money range; such a rate saturates.
    // A fee total is a sum of far fewer than 2^50 amounts, so the product stays in 128 bits.
    const __int128 rate{fee * 1000 / num_bytes};
    constexpr __int128 lo{std::numeric_limits<CAmount>::min()}, hi{std::numeric_limits<CAmount>::max()};
    nQntPerK = static_cast<CAmount>(rate < lo ? lo : rate > hi ? hi : rate);
}

CAmount CFeeRate::FeeForSize(uint32_t num_bytes) const
{
    if (num_bytes == 0) return 0;
    const __int128 product{static_cast<__int128>(nQntPerK) * num_bytes};
    // Ceiling of product / 1000 (toward positive infinity) without floating point.
    __int128 fee{product / 1000};
    if (product % 1000 > 0) ++fee;
    if (fee == 0) {
        if (nQntPerK > 0) return 1;
        if (nQntPerK < 0) return -1;
        return 0;
    }
    if (fee > MAX_MONEY) return MAX_MONEY;
    if (fee < -MAX_MONEY) return -MAX_MONEY;
    return static_cast<CAmount>(fee);
}

namespace {
/** "-" for a negative rate, and the rate's magnitude: signed division would put a second minus
 *  sign into the fraction ("0.-0001000"), which is neither readable nor a JSON number. */
std::pair<const char*, uint64_t> SignAndMagnitude(CAmount per_kvb)
{
    // Negating in unsigned arithmetic keeps the most negative amount well defined.
    if (per_kvb < 0) return {"-", uint64_t{0} - static_cast<uint64_t>(per_kvb)};
    return {"", static_cast<uint64_t>(per_kvb)};
}

std::string FormatScaled(CAmount per_kvb, uint64_t scale, int fraction_digits)
{
    const auto [sign, magnitude] = SignAndMagnitude(per_kvb);
    return tinyformat::formatString("%s%d.%0*d", sign, magnitude / scale, fraction_digits, magnitude % scale);
}
} // namespace

std::string CFeeRate::ToString(FeeEstimateMode mode) const
{
    if (mode == FeeEstimateMode::QNT_VB) {
        return tinyformat::formatString("%s %s/vB", FormatScaled(nQntPerK, 1000, 3), CURRENCY_ATOM);
    }
    return tinyformat::formatString("%s %s/kvB", FormatScaled(nQntPerK, COIN, 8), CURRENCY_UNIT);
}

std::string CFeeRate::FormatPerVbyte() const
{
    return FormatScaled(nQntPerK, 1000, 3);
}
