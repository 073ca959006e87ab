#ifndef VESSARO_UTIL_FORMAT_STRING_H
#define VESSARO_UTIL_FORMAT_STRING_H

#include <cstddef>

namespace util {
namespace detail {

// Thrown only during constant evaluation: a throw there makes the initialiser ill-formed, so a
// literal format that the engine would reject at run time is rejected by the compiler instead.
struct FormatStringRejected {
    const char* reason;
};

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a decimal digit run starting at fmt[pos]; the caller has checked that one is there.
constexpr unsigned ReadDigits(const char* fmt, std::size_t& pos)
{
    unsigned value = 0;
    while (IsDigit(fmt[pos])) {
        if (value > 100000000u) throw FormatStringRejected{"digit run too long"};
        value = value * 10 + static_cast<unsigned>(fmt[pos] - '0');
        ++pos;
    }
    return value;
}

// Number of arguments a format text needs, following the engine's parse exactly: sequential
// specs (and '*' widths or precisions outside positional mode) take the next argument; in
// positional mode each spec and each '*N$' names its own. The result is the larger of the
// sequential count and the highest position used.
constexpr unsigned CountFormatArguments(const char* fmt)
{
    unsigned sequential = 0;
    unsigned highest_position = 0;
    bool positional = false;
    std::size_t pos = 0;

    // Width or precision after the flags (or after '.'); mirrors the engine's reading of '*'.
    auto width_or_precision = [&]() {
        if (IsDigit(fmt[pos])) {
            ReadDigits(fmt, pos);
        } else if (fmt[pos] == '*') {
            ++pos;
            if (positional) {
                unsigned n = IsDigit(fmt[pos]) ? ReadDigits(fmt, pos) : 0;
                if (fmt[pos] != '$') throw FormatStringRejected{"non-positional argument used after a positional one"};
                if (n == 0) throw FormatStringRejected{"positional argument out of range"};
                ++pos;
                if (n > highest_position) highest_position = n;
            } else {
                ++sequential;
            }
        }
    };

    while (fmt[pos] != '\0') {
        if (fmt[pos] != '%') {
            ++pos;
            continue;
        }
        ++pos;
        if (fmt[pos] == '%') {
            ++pos;
            continue;
        }
        bool width_done = false;
        bool this_positional = false;
        if (IsDigit(fmt[pos])) {
            unsigned n = ReadDigits(fmt, pos);
            if (fmt[pos] == '$') {
                if (n == 0) throw FormatStringRejected{"positional argument out of range"};
                ++pos;
                positional = true;
                this_positional = true;
                if (n > highest_position) highest_position = n;
            } else if (positional) {
                throw FormatStringRejected{"non-positional argument used after a positional one"};
            } else if (n != 0) {
                width_done = true;
            }
        } else if (positional) {
            throw FormatStringRejected{"non-positional argument used after a positional one"};
        }
        if (!width_done) {
            while (fmt[pos] == ' ' || fmt[pos] == '#' || fmt[pos] == '+' || fmt[pos] == '-' || fmt[pos] == '0') ++pos;
            width_or_precision();
        }
        if (fmt[pos] == '.') {
            ++pos;
            width_or_precision();
        }
        while (fmt[pos] == 'h' || fmt[pos] == 'l' || fmt[pos] == 'L' || fmt[pos] == 'j' || fmt[pos] == 'z' || fmt[pos] == 't') ++pos;
        if (fmt[pos] == '\0') throw FormatStringRejected{"conversion spec incorrectly terminated by end of string"};
        if (fmt[pos] == 'n') throw FormatStringRejected{"%n conversion spec not supported"};
        ++pos;
        if (!this_positional && !positional) ++sequential;
    }
    return sequential > highest_position ? sequential : highest_position;
}

} // namespace detail

/**
 * A printf-style format text whose argument count is checked against the call's argument list
 * when the text is a literal. At run time it is nothing but the pointer to the NUL-terminated
 * text. Texts made at run time (translations) cannot be checked here; the engine checks them.
 */
template <unsigned num_params>
struct ConstevalFormatString {
    const char* const fmt;

    consteval ConstevalFormatString(const char* str) : fmt{str}
    {
        if (detail::CountFormatArguments(str) != num_params) {
            throw detail::FormatStringRejected{"format text and argument count differ"};
        }
    }
};

} // namespace util

#endif // VESSARO_UTIL_FORMAT_STRING_H
