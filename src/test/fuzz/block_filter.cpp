// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <blockfilter.h>
#include <serialize.h>
#include <streams.h>
#include <util/golombrice.h>

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <ios>
#include <span>
#include <stdexcept>
#include <vector>

namespace {

/**
 * An encoded filter read from storage or a peer either is refused or decodes completely, and
 * its codes written again give the same bytes up to the padding bits of the last byte.
 */
void DecodeFilter(uint8_t p, std::span<const uint8_t> input)
{
    const GolombCodedSetFilter::Params params{0x0123456789abcdef, 0xfedcba9876543210, p, FILTER_M};
    std::vector<unsigned char> encoded(input.begin(), input.end());
    try {
        const GolombCodedSetFilter filter{params, encoded, /*skip_decode_check=*/false};
        // A filter that passed the decode check can always be matched against.
        filter.Matches({0x51});
        filter.MatchesAny({{0x00}, {0x6a, 0x01}, {}});
    } catch (const std::ios_base::failure&) {
        return;
    } catch (const std::out_of_range&) {
        assert(p > 64);
        return;
    }

    // A quotient is at most the number of bits; when q << p might not fit in 64 bits the code's
    // value wraps and is written back shorter, so only narrower codes are compared.
    if (p + std::bit_width(encoded.size() * 8) >= 64) return;

    SpanReader reader{encoded};
    const uint64_t n{ReadCompactSize(reader)};
    BitReader<SpanReader> bits{reader};
    std::vector<unsigned char> again;
    PutCompactSize(again, n);
    ByteVectorWriter stream{again, again.size()};
    BitWriter<ByteVectorWriter> writer{stream};
    for (uint64_t i = 0; i < n; ++i) GolombRiceEncode(writer, p, ReadGolombRiceValue(bits, p));
    writer.Flush();
    assert(again.size() == encoded.size());
    assert(std::equal(again.begin(), again.end() - 1, encoded.begin()));
}

/** A filter built from a set of elements decodes and matches every element of the set. */
void BuildFilter(std::span<const uint8_t> input)
{
    FilterElementSet elements;
    while (!input.empty()) {
        const size_t len{std::min<size_t>(input[0] % 24, input.size() - 1)};
        elements.emplace(input.begin() + 1, input.begin() + 1 + len);
        input = input.subspan(1 + len);
    }
    const GolombCodedSetFilter::Params params{1, 2, FILTER_P, FILTER_M};
    const GolombCodedSetFilter built{params, elements};
    assert(built.GetN() == elements.size());
    const GolombCodedSetFilter decoded{params, built.GetEncoded(), /*skip_decode_check=*/false};
    for (const FilterElement& e : elements) assert(decoded.Matches(e));
    assert(decoded.MatchesAny(elements) == !elements.empty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const std::span<const uint8_t> input{data + 1, size - 1};
    switch (data[0] % 4) {
    case 0: DecodeFilter(FILTER_P, input); break;
    // Any remainder width, the refused ones above 64 included.
    case 1:
        if (!input.empty()) DecodeFilter(input[0], input.subspan(1));
        break;
    case 2: DecodeFilter(0, input); break;
    case 3: BuildFilter(input); break;
    }
    return 0;
}
