#ifndef VESSARO_UTIL_STRING_H
#define VESSARO_UTIL_STRING_H

#include <charconv>
#include <concepts>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

/** The white-space characters of the C locale: tab, line feed, vertical tab, form feed, carriage return
 *  and blank. Independent of the process locale. */
constexpr bool IsSpace(char c) noexcept
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

/** Characters removed by TrimString and TrimStringView unless the caller names others. */
inline constexpr std::string_view WHITESPACE_CHARS{" \f\n\r\t\v"};

/** 'A'-'Z' lowered; every other byte unchanged. No locale is consulted. */
constexpr char LowercaseAscii(char c) noexcept
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

/** 'a'-'z' raised; every other byte unchanged. No locale is consulted. */
constexpr char UppercaseAscii(char c) noexcept
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

/** Copy of the text with the ASCII letters A-Z lower-cased and every other byte unchanged. */
std::string LowercaseAscii(std::string_view text);

/** Copy of the text with the ASCII letters a-z upper-cased and every other byte unchanged. */
std::string UppercaseAscii(std::string_view text);

/** The text with its first character upper-cased when it is an ASCII lower-case letter. */
std::string CapitalizeFirst(std::string text);

/** The text without the characters of `pattern` at either end. */
std::string_view TrimStringView(std::string_view text, std::string_view pattern = WHITESPACE_CHARS);

/** Owning form of TrimStringView. */
std::string TrimString(std::string_view text, std::string_view pattern = WHITESPACE_CHARS);

/** True when the text holds no NUL byte; texts that reach C interfaces must pass this. */
bool ContainsNoNUL(std::string_view text) noexcept;

/** The pieces between any of the separator characters, in order. Every separator ends a piece, so empty
 *  pieces (between adjacent separators, at either end) are kept; an empty text gives one empty piece. */
std::vector<std::string> SplitToStrings(std::string_view text, std::string_view separators);
std::vector<std::string> SplitToStrings(std::string_view text, char separator);

/** SplitToStrings without copies: each piece is a span into `text`, which must outlive them. */
std::vector<std::span<const char>> SplitToSpans(std::span<const char> text, std::string_view separators);
// A string literal as text would carry its terminating NUL into the last piece.
template <std::size_t N>
std::vector<std::span<const char>> SplitToSpans(const char (&)[N], std::string_view) = delete;

/** The elements of `list`, each passed through `op`, with `separator` between them (none before the first
 *  or after the last). */
template <typename C, typename UnaryOp>
std::string Join(const C& list, std::string_view separator, UnaryOp op)
{
    std::string ret;
    bool first{true};
    for (const auto& item : list) {
        if (!first) ret += separator;
        first = false;
        ret += std::string_view{op(item)};
    }
    return ret;
}

template <typename C>
std::string Join(const C& list, std::string_view separator)
{
    return Join(list, separator, [](const auto& item) -> const auto& { return item; });
}

/** Decimal text of an integer: no locale, no separators, no leading zeros; a '-' for negative values. */
template <std::integral T>
    requires(!std::same_as<T, bool>)
std::string ToStringClassic(T value)
{
    // Room for the 20 digits of 2^64 - 1 and a sign.
    char buf[24];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), value);
    return std::string(buf, ec == std::errc{} ? end : buf);
}

/** Replaces, in place, every match of `search` read as an ECMAScript regular expression by the substitute
 *  taken literally. An empty search text leaves the text unchanged. Throws std::regex_error when `search`
 *  is not a valid expression (callers pass fixed texts). */
void ReplaceAllMatches(std::string& text, const std::string& search, std::string_view substitute);

/** Word-wraps `text` to `width` columns. A line of the text (up to and including its line feed) that fits
 *  into the room left on the output line is copied whole; a longer line is broken at the last blank that
 *  keeps it within the room, or, when a word is longer than the room, at the first blank after it, and the
 *  blank is dropped. Lines continued after a broken blank start with `indent` blanks, which count against
 *  the width; an original line feed returns to the left margin. Requires width >= indent. */
std::string WrapParagraph(std::string_view text, std::size_t width, std::size_t indent);

#endif // VESSARO_UTIL_STRING_H
