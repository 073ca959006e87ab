// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <prevector.h>
#include <serialize.h>
#include <streams.h>
#include <test/fuzz/round_trip.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <ios>
#include <map>
#include <span>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const unsigned char> input{data, size};

    // Every successfully read compact size is canonical: writing it back gives the same bytes.
    for (const bool range_check : {true, false}) {
        SpanReader reader{input};
        while (!reader.empty()) {
            const size_t before = reader.size();
            uint64_t n;
            try {
                n = ReadCompactSize(reader, range_check);
            } catch (const std::ios_base::failure&) {
                break;
            }
            assert(!range_check || n <= COMPACT_SIZE_LIMIT);
            const size_t consumed = before - reader.size();
            assert(consumed == CompactSizeLength(n));
            DataStream out;
            PutCompactSize(out, n);
            assert(out.size() == consumed);
            assert(std::equal(out.begin(), out.end(),
                              reinterpret_cast<const std::byte*>(input.data() + (input.size() - before))));
        }
    }

    // Containers built on it read without crashing, allocate with bound, and write back what they read.
    RoundTrip<std::vector<unsigned char>>(input);
    RoundTrip<std::string>(input);
    RoundTrip<prevector<36, unsigned char>>(input);
    RoundTrip<std::vector<uint16_t>>(input);
    RoundTrip<std::vector<std::vector<unsigned char>>>(input);

    // Maps and sets drop repeated keys, so only the absence of crashes is checked.
    try {
        SpanReader reader{input};
        std::map<uint8_t, std::string> m;
        reader >> m;
    } catch (const std::ios_base::failure&) {
    }
    return 0;
}
