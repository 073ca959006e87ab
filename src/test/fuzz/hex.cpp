/*
 * Checks the hex parsers against each other and against the encoder, first taking the input as hex
 * text, then as raw bytes to encode and parse back.
 */
#include <util/strencodings.h>
#include <util/string.h>

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string>
#include <span>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text{reinterpret_cast<const char*>(data), size};

    const auto bytes{TryParseHexBytes(text)};
    assert(HexToBytes(text) == bytes.value_or(std::vector<unsigned char>{}));
    if (bytes) {
        // Without its white space, the text is the lower-case hex of the bytes.
        std::string compact;
        for (const char c : text) {
            if (!IsSpace(c)) compact.push_back(c);
        }
        assert(HexStrOf(*bytes) == LowercaseAscii(compact));
    }
    if (IsHexString(text)) {
        // No white space can be left here: two digits a byte account for the whole text.
        assert(bytes && bytes->size() * 2 == text.size());
    }

    // Any bytes survive the trip through hex.
    const std::span<const unsigned char> raw{data, size};
    const std::string hex{HexStrOf(raw)};
    // Empty text is no hex string, yet it must still parse, to no bytes.
    assert(IsHexString(hex) == (size > 0));
    const auto back{TryParseHexBytes(hex)};
    assert(back && std::equal(back->begin(), back->end(), raw.begin(), raw.end()));
    return 0;
}
