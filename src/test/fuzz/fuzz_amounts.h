// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_FUZZ_FUZZ_AMOUNTS_H
#define VESSARO_TEST_FUZZ_FUZZ_AMOUNTS_H

#include <consensus/amount.h>
#include <test/fuzz/byte_reader.h>

#include <cstdint>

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

#endif // VESSARO_TEST_FUZZ_FUZZ_AMOUNTS_H
