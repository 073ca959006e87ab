#include <util/strencodings.h>

#include <crypto/cleanse.h>
#include <util/check.h>
#include <util/overflow.h>
#include <util/string.h>

#include <algorithm>
#include <array>
#include <cstddef>

namespace {
using CharTable = std::array<bool, 256>;

constexpr CharTable MakeCharTable(std::string_view extra, bool alnum)
{
    CharTable t{};
    if (alnum) {
        for (char c = 'a'; c <= 'z'; ++c) t[static_cast<unsigned char>(c)] = true;
        for (char c = 'A'; c <= 'Z'; ++c) t[static_cast<unsigned char>(c)] = true;
        for (char c = '0'; c <= '9'; ++c) t[static_cast<unsigned char>(c)] = true;
    }
    for (const char c : extra) t[static_cast<unsigned char>(c)] = true;
    return t;
}

constexpr CharTable MakePrintableTable()
{
    CharTable t{};
    for (int c = 0x20; c <= 0x7e; ++c) t[c] = true;
    return t;
}

constexpr CharTable SAFE_DEFAULT{MakeCharTable(" .,;-_/:?@()", true)};
constexpr CharTable SAFE_UA_COMMENT{MakeCharTable(" .,;-_:?@", true)};
constexpr CharTable SAFE_URI{MakeCharTable("-._~:/?#[]@!$&'()*+,;=%", true)};
constexpr CharTable SAFE_PRINTABLE{MakePrintableTable()};

const CharTable& SafeCharsTable(SafeCharsRule rule)
{
    switch (rule) {
    case SafeCharsRule::DEFAULT: return SAFE_DEFAULT;
    case SafeCharsRule::UA_COMMENT: return SAFE_UA_COMMENT;
    case SafeCharsRule::URI: return SAFE_URI;
    case SafeCharsRule::PRINTABLE: return SAFE_PRINTABLE;
    }
    ASSERT_UNREACHABLE();
}

constexpr char UPPER_HEX[]{"0123456789ABCDEF"};

constexpr char BASE64_CHARS[]{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"};
constexpr char BASE32_CHARS[]{"abcdefghijklmnopqrstuvwxyz234567"};

/** Value of every byte in a radix alphabet, -1 for bytes outside it. */
using DigitTable = std::array<int8_t, 256>;

constexpr DigitTable MakeDigitTable(std::string_view alphabet, bool any_case)
{
    DigitTable t{};
    for (auto& v : t) v = -1;
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        const char c{alphabet[i]};
        t[static_cast<unsigned char>(c)] = static_cast<int8_t>(i);
        if (any_case) t[static_cast<unsigned char>(UppercaseAscii(c))] = static_cast<int8_t>(i);
    }
    return t;
}

constexpr DigitTable BASE64_VALUES{MakeDigitTable({BASE64_CHARS, 64}, false)};
constexpr DigitTable BASE32_VALUES{MakeDigitTable({BASE32_CHARS, 32}, true)};

/** Encodes 8-bit bytes as `Bits`-bit alphabet characters, the last one filled with zero bits. */
template <int Bits>
void EncodeBits(std::span<const unsigned char> bytes, const char* alphabet, std::string& out)
{
    constexpr uint32_t mask{(1u << Bits) - 1};
    uint32_t acc{0};
    int nbits{0};
    for (const unsigned char b : bytes) {
        acc = ((acc << 8) | b) & 0xffff;
        nbits += 8;
        while (nbits >= Bits) {
            nbits -= Bits;
            out.push_back(alphabet[(acc >> nbits) & mask]);
        }
    }
    if (nbits > 0) out.push_back(alphabet[(acc << (Bits - nbits)) & mask]);
}

/** Decodes `Bits`-bit characters into bytes; fails on a character outside the table or on non-zero bits
 *  left over after the last whole byte. */
template <int Bits>
std::optional<std::vector<unsigned char>> DecodeBits(std::string_view text, const DigitTable& table)
{
    std::vector<unsigned char> out;
    out.reserve(text.size() * Bits / 8);
    // What decodes may be a secret (credentials): the part decoded before a fault is wiped, not just freed.
    const auto refuse{[&out] {
        WipeMemory(out.data(), out.size());
        return std::nullopt;
    }};
    uint32_t acc{0};
    int nbits{0};
    for (const char c : text) {
        const int v{table[static_cast<unsigned char>(c)]};
        if (v < 0) return refuse();
        acc = ((acc << Bits) | static_cast<uint32_t>(v)) & 0xffff;
        nbits += Bits;
        if (nbits >= 8) {
            nbits -= 8;
            out.push_back(static_cast<unsigned char>(acc >> nbits));
        }
    }
    if ((acc & ((1u << nbits) - 1)) != 0) return refuse();
    return out;
}

std::span<const unsigned char> AsBytes(std::string_view s)
{
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}
} // namespace

std::string SanitizeToSafeChars(std::string_view text, SafeCharsRule rule, bool escape)
{
    const CharTable& safe{SafeCharsTable(rule)};
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto b{static_cast<unsigned char>(c)};
        if (safe[b] || (escape && c == '%')) {
            out.push_back(c);
        } else if (escape) {
            out.push_back('%');
            out.push_back(UPPER_HEX[b >> 4]);
            out.push_back(UPPER_HEX[b & 15]);
        }
    }
    return out;
}

bool IsHexString(std::string_view text) noexcept
{
    if (text.empty() || text.size() % 2 != 0) return false;
    for (const char c : text) {
        if (HexDigitValue(c) < 0) return false;
    }
    return true;
}

std::optional<std::vector<unsigned char>> TryParseHexBytes(std::string_view text)
{
    std::vector<unsigned char> out;
    out.reserve(text.size() / 2);
    std::size_t i{0};
    while (true) {
        while (i < text.size() && IsSpace(text[i])) ++i;
        if (i == text.size()) break;
        const int hi{HexDigitValue(text[i++])};
        if (hi < 0 || i == text.size()) return std::nullopt;
        const int lo{HexDigitValue(text[i++])};
        if (lo < 0) return std::nullopt;
        out.push_back(static_cast<unsigned char>((hi << 4) | lo));
    }
    return out;
}

std::vector<unsigned char> HexToBytes(std::string_view text)
{
    return TryParseHexBytes(text).value_or(std::vector<unsigned char>{});
}

std::string Base64Encode(std::span<const unsigned char> bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    EncodeBits<6>(bytes, BASE64_CHARS, out);
    while (out.size() % 4 != 0) out.push_back('=');
    return out;
}

std::string Base64Encode(std::string_view bytes)
{
    return Base64Encode(AsBytes(bytes));
}

std::optional<std::vector<unsigned char>> Base64Decode(std::string_view text)
{
    if (text.size() % 4 != 0) return std::nullopt;
    // At most two '=' end a group; any other '=' is rejected by the digit table.
    std::size_t pad{0};
    while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
    return DecodeBits<6>(text.substr(0, text.size() - pad), BASE64_VALUES);
}

std::string Base32Encode(std::span<const unsigned char> bytes, bool pad)
{
    std::string out;
    out.reserve((bytes.size() + 4) / 5 * 8);
    EncodeBits<5>(bytes, BASE32_CHARS, out);
    if (pad) {
        while (out.size() % 8 != 0) out.push_back('=');
    }
    return out;
}

std::string Base32Encode(std::string_view bytes, bool pad)
{
    return Base32Encode(AsBytes(bytes), pad);
}

std::optional<std::vector<unsigned char>> Base32Decode(std::string_view text)
{
    if (text.size() % 8 != 0) return std::nullopt;
    std::size_t pad{0};
    while (pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
    // A final group of 1, 2, 3 or 4 bytes leaves 6, 4, 3 or 1 characters of padding.
    if (pad != 0 && pad != 1 && pad != 3 && pad != 4 && pad != 6) return std::nullopt;
    return DecodeBits<5>(text.substr(0, text.size() - pad), BASE32_VALUES);
}

bool ParseSignedInt32(std::string_view text, int32_t* out) noexcept
{
    const auto v{strencodings_detail::ParseWithSign<int32_t>(text)};
    if (!v) return false;
    if (out) *out = *v;
    return true;
}

bool ParseSignedInt64(std::string_view text, int64_t* out) noexcept
{
    const auto v{strencodings_detail::ParseWithSign<int64_t>(text)};
    if (!v) return false;
    if (out) *out = *v;
    return true;
}

bool ParseUnsignedInt32(std::string_view text, uint32_t* out) noexcept
{
    const auto v{strencodings_detail::ParseWithSign<uint32_t>(text)};
    if (!v) return false;
    if (out) *out = *v;
    return true;
}

bool ParseUInt16Strict(std::string_view text, uint16_t* out) noexcept
{
    const auto v{strencodings_detail::ParseWithSign<uint16_t>(text)};
    if (!v) return false;
    if (out) *out = *v;
    return true;
}

bool ParseDecimalUInt8(std::string_view text, uint8_t* out) noexcept
{
    const auto v{strencodings_detail::ParseWithSign<uint8_t>(text)};
    if (!v) return false;
    if (out) *out = *v;
    return true;
}

bool ParseFixedPointNumber(std::string_view text, int decimals, int64_t* out) noexcept
{
    constexpr uint64_t UPPER_BOUND{999'999'999'999'999'999ULL};
    // Keeps the exponent far beyond any reachable scale while staying clear of overflow.
    constexpr int64_t EXPONENT_CAP{1'000'000'000'000'000};

    const std::size_t n{text.size()};
    std::size_t p{0};
    auto is_digit = [&](std::size_t i) { return i < n && text[i] >= '0' && text[i] <= '9'; };

    // The significant digits without their trailing zeros, which are only counted; a zero is folded into
    // the mantissa once a non-zero digit follows it.
    uint64_t mantissa{0};
    int64_t trailing_zeros{0};
    auto take_digit = [&](char c) {
        if (c == '0') {
            ++trailing_zeros;
            return true;
        }
        if (mantissa == 0) {
            trailing_zeros = 0;
        }
        for (; trailing_zeros > 0; --trailing_zeros) {
            mantissa *= 10;
            if (mantissa > UPPER_BOUND) return false;
        }
        mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
        return mantissa <= UPPER_BOUND;
    };

    bool negative{false};
    if (p < n && text[p] == '-') {
        negative = true;
        ++p;
    }
    if (p < n && text[p] == '0') {
        // A lone zero integer part is no significant digit.
        ++p;
    } else if (p < n && text[p] >= '1' && text[p] <= '9') {
        for (; is_digit(p); ++p) {
            if (!take_digit(text[p])) return false;
        }
    } else {
        return false;
    }

    int64_t point_digits{0};
    if (p < n && text[p] == '.') {
        ++p;
        if (!is_digit(p)) return false;
        for (; is_digit(p); ++p) {
            if (!take_digit(text[p])) return false;
            ++point_digits;
        }
    }

    int64_t exponent{0};
    if (p < n && (text[p] == 'e' || text[p] == 'E')) {
        ++p;
        bool exponent_negative{false};
        if (p < n && text[p] == '+') {
            ++p;
        } else if (p < n && text[p] == '-') {
            exponent_negative = true;
            ++p;
        }
        if (!is_digit(p)) return false;
        for (; is_digit(p); ++p) {
            exponent = std::min(exponent * 10 + (text[p] - '0'), EXPONENT_CAP);
        }
        if (exponent_negative) exponent = -exponent;
    }
    if (p != n) return false;

    // Text length bounds both counts far below the cap, so the sum cannot overflow.
    const int64_t scale{exponent - point_digits + trailing_zeros + decimals};
    if (scale < 0 || scale > 17) return false;
    uint64_t result{mantissa};
    for (int64_t i = 0; i < scale; ++i) {
        result *= 10;
        if (result > UPPER_BOUND) return false;
    }
    if (out) *out = negative ? -static_cast<int64_t>(result) : static_cast<int64_t>(result);
    return true;
}

bool SplitHostAndPort(std::string_view text, uint16_t& port_out, std::string& host_out)
{
    bool valid{true};
    const std::size_t colon{text.rfind(':')};
    if (colon != std::string_view::npos) {
        const bool bracketed{colon >= 1 && text.front() == '[' && text[colon - 1] == ']'};
        const bool other_colon{colon > 0 && text.rfind(':', colon - 1) != std::string_view::npos};
        if (colon == 0 || bracketed || !other_colon) {
            uint16_t port{0};
            if (ParseUInt16Strict(text.substr(colon + 1), &port)) {
                text = text.substr(0, colon);
                port_out = port;
                valid = port != 0;
            } else {
                valid = false;
            }
        }
    }
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
        host_out = text.substr(1, text.size() - 2);
    } else {
        host_out = text;
    }
    return valid;
}

std::string DecodePercentEscapes(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi{HexDigitValue(text[i + 1])};
            const int lo{HexDigitValue(text[i + 2])};
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>((hi << 4) | lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::optional<uint64_t> ParseByteCount(std::string_view text, uint64_t default_multiplier)
{
    if (text.empty()) return std::nullopt;
    uint64_t multiplier{default_multiplier};
    bool unit{true};
    switch (text.back()) {
    case 'k': multiplier = 1000ULL; break;
    case 'm': multiplier = 1000ULL * 1000; break;
    case 'g': multiplier = 1000ULL * 1000 * 1000; break;
    case 't': multiplier = 1000ULL * 1000 * 1000 * 1000; break;
    case 'K': multiplier = 1ULL << 10; break;
    case 'M': multiplier = 1ULL << 20; break;
    case 'G': multiplier = 1ULL << 30; break;
    case 'T': multiplier = 1ULL << 40; break;
    default: unit = false; break;
    }
    if (unit) text.remove_suffix(1);
    const auto number{ParseIntegral<uint64_t>(text)};
    if (!number) return std::nullopt;
    return CheckedMul(*number, multiplier);
}
