// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Bech32 and bech32m strings: decoding, the error locator on anything that fails, and the 8-to-5
// bit regrouping round trip.

#include <bech32.h>
#include <util/string.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text{reinterpret_cast<const char*>(data), size};

    for (const size_t limit : {size_t{90}, size_t{127}, size_t{1000}}) {
        const Bech32DecodeResult dec = Bech32Decode(text, limit);
        const auto [error, positions] = Bech32LocateErrors(text, limit);
        for (const int pos : positions) {
            if (pos < 0 || static_cast<size_t>(pos) >= text.size()) __builtin_trap();
        }
        if (dec.encoding == Encoding::INVALID) {
            if (!dec.hrp.empty() || !dec.data.empty() || error.empty()) __builtin_trap();
        } else {
            if (!error.empty() || !positions.empty()) __builtin_trap();
            if (Bech32Encode(dec.encoding, dec.hrp, dec.data) != LowercaseAscii(text)) __builtin_trap();
        }
    }

    const std::span<const uint8_t> raw{data, size};
    std::vector<uint8_t> values;
    if (!ConvertBits(8, 5, true, raw, values) || values.size() != (size * 8 + 4) / 5) __builtin_trap();
    std::vector<uint8_t> back;
    if (!ConvertBits(5, 8, false, values, back) || !std::ranges::equal(back, raw)) __builtin_trap();
    if (size <= 200) {
        const std::string encoded = Bech32Encode(Encoding::BECH32M, "fz", values);
        const Bech32DecodeResult dec = Bech32Decode(encoded, encoded.size());
        if (dec.encoding != Encoding::BECH32M || dec.data != values) __builtin_trap();
    }
    // Arbitrary 5-bit values regroup to bytes only with canonical padding.
    std::vector<uint8_t> fives;
    for (const uint8_t b : raw) fives.push_back(b & 31);
    back.clear();
    if (ConvertBits(5, 8, false, fives, back)) {
        std::vector<uint8_t> again;
        if (!ConvertBits(8, 5, true, back, again) || again != fives) __builtin_trap();
    }
    return 0;
}
