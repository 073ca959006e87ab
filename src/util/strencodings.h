#ifndef VESSARO_UTIL_STRENCODINGS_H
#define VESSARO_UTIL_STRENCODINGS_H

#include <crypto/hex_base.h>
#include <util/string.h>

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

/** Allowed-character sets of SanitizeToSafeChars. */
enum class SafeCharsRule : int {
    DEFAULT = 0,    //!< letters, digits, blank and . , ; - _ / : ? @ ( )
    UA_COMMENT = 1, //!< the default set without the user-agent delimiters / ( )
    URI = 3,        //!< letters, digits and the unreserved and reserved characters of RFC 3986, and %
    PRINTABLE = 4,  //!< every printable ASCII character, blank included
};

/** The text keeping only the characters of the rule's set. With `escape`, '%' is kept as well and every
 *  other disallowed byte becomes '%' and two upper-case hexadecimal digits; without it they are dropped. */
std::string SanitizeToSafeChars(std::string_view text, SafeCharsRule rule = SafeCharsRule::DEFAULT, bool escape = false);

/** True for a non-empty text of even length made only of hexadecimal digits of either case. */
bool IsHexString(std::string_view text) noexcept;

/** Pairs of hexadecimal digits (either case, high half first), each pair one byte. White space may stand
 *  where a pair would start. Nothing on any other character or a lone digit at the end. */
[[nodiscard]] std::optional<std::vector<unsigned char>> TryParseHexBytes(std::string_view text);

/** TryParseHexBytes with an empty vector for text that is not valid hexadecimal. */
std::vector<unsigned char> HexToBytes(std::string_view text);

/** Standard Base64 (RFC 4648 section 4) with '=' padding, no line breaks. */
std::string Base64Encode(std::span<const unsigned char> bytes);
std::string Base64Encode(std::string_view bytes);

/** Decodes standard Base64: length a multiple of 4, '=' only as padding at the end, unused bits of the last
 *  character zero. Nothing on any other text, white space included; the empty text gives no bytes. */
[[nodiscard]] std::optional<std::vector<unsigned char>> Base64Decode(std::string_view text);

/** RFC 4648 Base32 in the lower-case alphabet a-z2-7; with `pad`, '=' up to a multiple of 8 characters. */
std::string Base32Encode(std::span<const unsigned char> bytes, bool pad = true);
std::string Base32Encode(std::string_view bytes, bool pad = true);

/** Decodes RFC 4648 Base32 of either case: the length counted with the '=' padding a multiple of 8, the
 *  padding of a valid length, unused bits of the last character zero. Nothing otherwise. */
[[nodiscard]] std::optional<std::vector<unsigned char>> Base32Decode(std::string_view text);

namespace strencodings_detail {
template <typename T>
concept ParsableInteger = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>;

/** One or more decimal digits and nothing else, accumulated towards the sign without overflow. */
template <ParsableInteger T>
constexpr std::optional<T> ParseDigits(std::string_view digits, bool negative) noexcept
{
    if (digits.empty()) return std::nullopt;
    T value{0};
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const int d{c - '0'};
        if constexpr (std::is_signed_v<T>) {
            if (negative) {
                if (value < (std::numeric_limits<T>::min() + d) / 10) return std::nullopt;
                value = static_cast<T>(value * 10 - d);
                continue;
            }
        } else {
            if (negative) return std::nullopt;
        }
        if (value > (std::numeric_limits<T>::max() - static_cast<T>(d)) / 10) return std::nullopt;
        value = static_cast<T>(value * 10 + static_cast<T>(d));
    }
    return value;
}

/** An optional leading '+', or for signed types '-', then ParseDigits. "+-" fails at the '-'. */
template <ParsableInteger T>
constexpr std::optional<T> ParseWithSign(std::string_view text) noexcept
{
    bool negative{false};
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    } else if (std::is_signed_v<T> && !text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    return ParseDigits<T>(text, negative);
}
} // namespace strencodings_detail

/** Strict decimal text to an integer of type T: one or more digits 0-9 (leading zeros allowed), for signed
 *  types after an optional '-'; no '+', no blanks. Nothing for any other text or a value outside T. */
template <strencodings_detail::ParsableInteger T>
constexpr std::optional<T> ParseIntegral(std::string_view text) noexcept
{
    bool negative{false};
    if constexpr (std::is_signed_v<T>) {
        if (!text.empty() && text.front() == '-') {
            negative = true;
            text.remove_prefix(1);
        }
    }
    return strencodings_detail::ParseDigits<T>(text, negative);
}

/** Strict decimal: an optional '+' or '-' (not both), then digits only. False on any other text or on
 *  overflow; `out` (may be null) is written only on success. */
[[nodiscard]] bool ParseSignedInt32(std::string_view text, int32_t* out) noexcept;
[[nodiscard]] bool ParseSignedInt64(std::string_view text, int64_t* out) noexcept;

/** Strict decimal with an optional '+' (no '-'), digits only, within the type's range. `out` (may be null)
 *  is written only on success. */
[[nodiscard]] bool ParseUnsignedInt32(std::string_view text, uint32_t* out) noexcept;
[[nodiscard]] bool ParseUInt16Strict(std::string_view text, uint16_t* out) noexcept;
[[nodiscard]] bool ParseDecimalUInt8(std::string_view text, uint8_t* out) noexcept;

/** Lenient reading of a signed integer that never fails: white space (tab to carriage return, blank) is
 *  skipped, one '+' or '-' is taken, then the run of decimal digits up to the first other character;
 *  overflow saturates at the type's limits; no digits give 0. */
template <std::signed_integral T>
constexpr T ParseIntLenient(std::string_view text) noexcept
{
    std::size_t i{0};
    while (i < text.size() && IsSpace(text[i])) ++i;
    bool negative{false};
    if (i < text.size() && text[i] == '+') {
        ++i;
    } else if (i < text.size() && text[i] == '-') {
        negative = true;
        ++i;
    }
    T value{0};
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int d{text[i] - '0'};
        if (negative) {
            if (value < (std::numeric_limits<T>::min() + d) / 10) return std::numeric_limits<T>::min();
            value = static_cast<T>(value * 10 - d);
        } else {
            if (value > (std::numeric_limits<T>::max() - d) / 10) return std::numeric_limits<T>::max();
            value = static_cast<T>(value * 10 + d);
        }
    }
    return value;
}

/** Decimal number text to a signed 64-bit value scaled by 10^decimals. Grammar: an optional '-'; an
 *  integer part "0" or [1-9][0-9]*; optionally '.' and at least one digit; optionally 'e' or 'E', an
 *  optional sign and at least one digit; nothing else. Fails when the significant digits reach 10^18, when
 *  a non-zero digit would fall below the decimals, when the scale factor would exceed 10^17, or when the
 *  result's magnitude reaches 10^18. `out` (may be null) is written only on success. */
[[nodiscard]] bool ParseFixedPointNumber(std::string_view text, int decimals, int64_t* out) noexcept;

/** Splits "host", "host:port" or "[ipv6]:port". The last ':' separates a port when it is the first
 *  character, follows a bracketed host or is the only ':'. A port text of 0-65535 (ParseUInt16Strict) sets
 *  `port_out` and leaves the text before the ':' as host; otherwise `port_out` is unchanged and the host is
 *  the whole text. One pair of enclosing brackets is removed from the host. Returns false when a port text
 *  was present but did not parse or is 0. */
[[nodiscard]] bool SplitHostAndPort(std::string_view text, uint16_t& port_out, std::string& host_out);

/** Replaces each '%' followed by two hexadecimal digits by the byte they give; everything else, including
 *  '+' and a '%' not so followed, is copied unchanged. */
std::string DecodePercentEscapes(std::string_view text);

/** An unsigned decimal byte count with an optional unit letter at the end: k, m, g, t for powers of 1000,
 *  K, M, G, T for powers of 1024; without a letter `default_multiplier` applies. Nothing when the number
 *  does not parse or the product exceeds 2^64 - 1. */
[[nodiscard]] std::optional<uint64_t> ParseByteCount(std::string_view text, uint64_t default_multiplier);

#endif // VESSARO_UTIL_STRENCODINGS_H
