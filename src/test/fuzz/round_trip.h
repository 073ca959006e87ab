// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_FUZZ_ROUND_TRIP_H
#define VESSARO_TEST_FUZZ_ROUND_TRIP_H

#include <serialize.h>
#include <streams.h>

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <ios>
#include <span>

/** Reads one value of type T from the bytes; on success writing it back gives the bytes consumed. */
template <typename T>
void RoundTrip(std::span<const unsigned char> input)
{
    SpanReader reader{input};
    T value;
    try {
        reader >> value;
    } catch (const std::ios_base::failure&) {
        return;
    }
    const size_t consumed = input.size() - reader.size();
    DataStream out;
    out << value;
    assert(out.size() == consumed);
    assert(std::equal(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(consumed),
                      reinterpret_cast<const unsigned char*>(out.data())));
    assert(GetSerializeSize(value) == consumed);
}

#endif // VESSARO_TEST_FUZZ_ROUND_TRIP_H
