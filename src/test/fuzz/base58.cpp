// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Base58 and base58check text as users paste it: decoding any text, and the round trip of bytes.

#include <base58.h>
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
    constexpr int MAX_LEN = 100;

    // A decoded text is canonical apart from the white space around it.
    std::vector<unsigned char> decoded;
    if (DecodeBase58(text, decoded, MAX_LEN)) {
        if (decoded.size() > MAX_LEN) __builtin_trap();
        if (EncodeBase58(decoded) != TrimStringView(text, " \t\n\v\f\r")) __builtin_trap();
    }
    std::vector<unsigned char> payload{1, 2, 3};
    if (DecodeBase58Check(text, payload, MAX_LEN)) {
        if (payload.size() > MAX_LEN) __builtin_trap();
        if (EncodeBase58Check(payload) != TrimStringView(text, " \t\n\v\f\r")) __builtin_trap();
    } else if (!payload.empty()) {
        __builtin_trap();
    }

    // Encoding is quadratic: callers only encode keys and hashes, so bound the input the same way.
    const std::span<const unsigned char> raw{data, std::min<size_t>(size, 256)};
    std::vector<unsigned char> back;
    if (!DecodeBase58(EncodeBase58(raw), back, static_cast<int>(raw.size())) || !std::ranges::equal(back, raw)) __builtin_trap();
    if (!DecodeBase58Check(EncodeBase58Check(raw), back, static_cast<int>(raw.size())) || !std::ranges::equal(back, raw)) __builtin_trap();
    return 0;
}
