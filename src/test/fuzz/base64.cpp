/*
 * Runs the fuzz input through base64 both ways, as text to decode and as bytes to encode,
 * asserting lossless round trips.
 */
#include <util/strencodings.h>

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text{reinterpret_cast<const char*>(data), size};

    // Decoding accepts only the canonical encoding, so it re-encodes to the same text.
    if (const auto decoded{Base64Decode(text)}) {
        assert(Base64Encode(*decoded) == text);
    }

    const std::span<const unsigned char> raw{data, size};
    const std::string encoded{Base64Encode(raw)};
    // Padding fills the last group: 4 bytes give 6 / 3 * 4 = 8 characters.
    assert(encoded.size() == (size + 2) / 3 * 4);
    const auto back{Base64Decode(encoded)};
    // The four-iterator std::equal also fails on differing lengths.
    assert(back && std::equal(back->begin(), back->end(), raw.begin(), raw.end()));
    return 0;
}
