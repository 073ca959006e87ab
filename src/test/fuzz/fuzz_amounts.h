// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_FUZZ_FUZZ_AMOUNTS_H
#define VESSARO_TEST_FUZZ_FUZZ_AMOUNTS_H

#include <consensus/amount.h>
#include <policy/feerate.h>
#include <test/fuzz/byte_reader.h>

#include <cstdint>
#include <optional>

/** An amount from 0 to `max`. */
inline CAmount ReadAmount(ByteReader& in, CAmount max)
{
    uint64_t v = 0;
    for (int i = 0; i < 7; ++i) v = v << 8 | in.Byte();
    // Small amounts are as interesting as large ones: pick the scale first.
    const uint64_t scale = uint64_t{1} << in.Below(52);
    return static_cast<CAmount>(v % scale % static_cast<uint64_t>(max + 1));
}

/** A coin value up to the money range, often right below it or near one of its small fractions,
 *  where the sums of a few coins pass it. */
inline CAmount ReadValue(ByteReader& in)
{
    switch (in.Below(4)) {
    case 0: return MAX_MONEY - ReadAmount(in, 1'000'000);
    case 1: return MAX_MONEY / (2 + in.Below(6)) + ReadAmount(in, 1'000'000) - 500'000;
    default: return ReadAmount(in, MAX_MONEY);
    }
}

/** What a coin counts in a selection group: its value, less what it costs to spend (an input of
 *  unknown size is charged nothing, its ancestors' bump fee is) unless the fee comes out of the
 *  payment. Worked out here, apart from the wallet's own records, for the targets' checks. */
inline CAmount CountedValue(CAmount value, int input_size, CAmount bump_fee, const CFeeRate& rate, bool subtract)
{
    if (subtract) return value;
    return value - (input_size < 0 ? 0 : rate.FeeForSize(static_cast<uint32_t>(input_size))) - bump_fee;
}

/** A pool total at the money range's edge, from one below it to two past it. The searches test each
 *  selection's sum against the range only when their pool's total passes it; values drawn one by
 *  one meet these exact totals only by chance. One past the range, the only total with a single set
 *  past it, comes first: an input that ends early reads zeros. */
inline __int128 ReadEdgeTotal(ByteReader& in)
{
    constexpr int OFFSETS[4]{1, -1, 0, 2};
    return __int128{MAX_MONEY} + OFFSETS[in.Below(4)];
}

/** The value of a last coin that counts its value less `cost` in a pool and brings the pool's
 *  exact total from `total` to `edge`; none when no value in the money range does or the coin would
 *  count nothing (it would not join the pool). */
inline std::optional<CAmount> CompletingValue(__int128 total, __int128 edge, CAmount cost)
{
    const __int128 counted{edge - total};
    const __int128 value{counted + cost};
    if (counted <= 0 || value < 0 || value > MAX_MONEY) return std::nullopt;
    return static_cast<CAmount>(value);
}

#endif // VESSARO_TEST_FUZZ_FUZZ_AMOUNTS_H
