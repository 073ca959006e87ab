/*
 * Feeds arbitrary bytes to the percent decoder and, under four character rules, to the sanitizer,
 * checking that decoding and filtering never lengthen the text and that escaping can be reversed.
 */
#include <util/strencodings.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text{reinterpret_cast<const char*>(data), size};

    const std::string decoded{DecodePercentEscapes(text)};
    assert(decoded.size() <= text.size());

    for (const SafeCharsRule rule : {SafeCharsRule::DEFAULT, SafeCharsRule::UA_COMMENT, SafeCharsRule::URI,
                                     SafeCharsRule::PRINTABLE}) {
        const std::string kept{SanitizeToSafeChars(text, rule)};
        assert(kept.size() <= text.size());
        // Filtering must be idempotent: whatever a rule keeps, it must keep again.
        assert(SanitizeToSafeChars(kept, rule) == kept);
        const std::string escaped{SanitizeToSafeChars(text, rule, /*escape=*/true)};
        // Where char is signed, bytes from 0x80 up are negative and fail the lower bound.
        for (const char c : escaped) assert(c >= 0x20 && c <= 0x7e);
        // Escaping is undone by percent decoding when the text had no '%' of its own.
        if (text.find('%') == std::string_view::npos) assert(DecodePercentEscapes(escaped) == text);
    }
    return 0;
}
