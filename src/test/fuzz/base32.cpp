/*
 * Takes the fuzz input first as base32 text to decode, then as raw bytes to encode, asserting that
 * each direction undoes the other.
 */
#include <util/strencodings.h>
#include <util/string.h>

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text{reinterpret_cast<const char*>(data), size};

    // Decoding accepts either case but only canonical bits and padding.
    if (const auto decoded{Base32Decode(text)}) {
        assert(Base32Encode(*decoded) == LowercaseAscii(text));
    }

    const std::span<const unsigned char> raw{data, size};
    const std::string padded{Base32Encode(raw)};
    // Integer division rounds up to whole five-byte groups of eight characters: 6 bytes give 10 /
    // 5 * 8 = 16.
    assert(padded.size() == (size + 4) / 5 * 8);
    const std::string unpadded{Base32Encode(raw, /*pad=*/false)};
    // With no padding the search starts at the end and still returns npos.
    assert(padded.starts_with(unpadded) && padded.find_first_not_of('=', unpadded.size()) == std::string::npos);
    const auto back{Base32Decode(padded)};
    assert(back && std::equal(back->begin(), back->end(), raw.begin(), raw.end()));
    const auto upper{Base32Decode(UppercaseAscii(padded))};
    assert(upper == back);
    return 0;
}
