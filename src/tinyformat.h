#ifndef VESSARO_TINYFORMAT_H
#define VESSARO_TINYFORMAT_H

// Type-safe printf-style formatting into output streams.
//
// Every argument travels as a FormatArgument record that carries its own write and integer
// operations, chosen from the argument's static type. The conversion letter and the flags of a
// spec only set the stream's formatting state; they never decide how an argument's memory is
// read, so a wrong letter can at worst print a value in an unexpected base.

#include <util/format_string.h>
#include <util/quoted_text.h>
#include <util/translation.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tinyformat {

/** A format text the engine cannot honour, or an argument list that does not fit it. */
class format_error : public std::runtime_error
{
public:
    explicit format_error(const std::string& what) : std::runtime_error(what) {}
};

template <typename T>
void formatArgumentValue(std::ostream& out, const char* fmtBegin, const char* fmtEnd, int ntrunc, const void* value);
template <typename T>
int argumentToInt(const void* value);

/**
 * One argument of a formatting call. It points at the caller's value (which must outlive the
 * call) and holds the two operations of the value's type.
 */
struct FormatArgument {
    using FormatImpl = void (*)(std::ostream& out, const char* fmtBegin, const char* fmtEnd, int ntrunc, const void* value);
    using ToIntImpl = int (*)(const void* value);

    const void* m_value;
    FormatImpl m_formatImpl;
    ToIntImpl m_toIntImpl;

    template <typename T>
    explicit FormatArgument(const T& value)
        : m_value{static_cast<const void*>(std::addressof(value))},
          m_formatImpl{&formatArgumentValue<T>},
          m_toIntImpl{&argumentToInt<T>}
    {
    }
};

/** Writes fmt, filled with the numArgs records at args, into out. Raises format_error. */
void formatToStream(std::ostream& out, const char* fmt, const FormatArgument* args, int numArgs);

/** Sets the stream state for the conversion at fmtStart (a '%'); returns the position past its conversion character. */
const char* parseConversionSpec(std::ostream& out, bool& positionalMode, bool& spacePadPositive, int& ntrunc,
                                const char* fmtStart, const FormatArgument* args, int& argIndex, int numArgs);

/** Reads one width or precision at c (digits, '*' or '*N$'); returns whether one was there. */
bool parseWidthOrPrecision(int& n, const char*& c, bool positionalMode, const FormatArgument* args, int& argIndex,
                           int numArgs);

namespace detail {

[[noreturn]] void throwNotConvertibleToInt();

/** Writes a value under plain fixed notation ('%f' and '%.Nf' without width or flags) from its
 *  correctly rounded digits, as the stream would under the classic locale, without the stream's
 *  own costly path; false, writing nothing, for every other stream state. Tip and progress
 *  lines carry several such values per line. */
bool writePlainFixed(std::ostream& out, double value);

template <typename T>
struct IsAtomicInteger : std::false_type {
};
template <typename U>
struct IsAtomicInteger<std::atomic<U>> : std::bool_constant<std::is_integral_v<U>> {
};

/** The character types: written as characters, or as their codes under an integer conversion. */
template <typename T>
concept CharacterType = std::same_as<T, char> || std::same_as<T, signed char> || std::same_as<T, unsigned char>;

template <typename T>
concept CString = std::same_as<T, const char*> || std::same_as<T, char*>;

template <typename T>
concept CharArray = std::is_bounded_array_v<T> && std::same_as<std::remove_cv_t<std::remove_extent_t<T>>, char>;

template <typename T>
concept AddressType = std::is_pointer_v<T> || CharArray<T>;

template <typename T>
concept UnscopedEnum = std::is_enum_v<T> && std::is_convertible_v<T, long long>;

/** Types that convert to a character without a cast (and so honour 'c'). */
template <typename T>
concept CharConvertible = !CharacterType<T> &&
    (std::is_arithmetic_v<T> || UnscopedEnum<T> || IsAtomicInteger<T>::value);

template <typename T>
concept TextView = std::same_as<T, std::string> || std::same_as<T, std::string_view>;

/** The low 32 bits of an integer read as signed: the int value of integers and enumerations. */
template <typename I>
constexpr int lowBitsAsInt(I v)
{
    return static_cast<int>(static_cast<std::uint32_t>(v));
}

/** Truncation toward zero; values outside the int range saturate and NaN gives 0. */
template <typename F>
constexpr int truncateToInt(F v)
{
    if (!(v == v)) return 0;
    if (v >= static_cast<F>(INT_MAX)) return INT_MAX;
    if (v <= static_cast<F>(INT_MIN)) return INT_MIN;
    return static_cast<int>(v);
}

template <typename T>
auto loadValue(const T& v)
{
    if constexpr (IsAtomicInteger<T>::value) {
        return v.load();
    } else {
        return v;
    }
}

/** The character a value stands for under 'c': integers keep their low 8 bits. */
template <typename T>
char toCharacter(const T& value)
{
    const auto v = loadValue(value);
    if constexpr (std::is_floating_point_v<decltype(v)>) {
        return static_cast<char>(truncateToInt(v));
    } else {
        return static_cast<char>(v);
    }
}

template <typename T>
const void* addressOf(const T& v)
{
    if constexpr (CharArray<T>) {
        return static_cast<const void*>(&v[0]);
    } else {
        return static_cast<const void*>(v);
    }
}

/** The value's own output under the stream state (a padded insertion for texts). */
template <typename T>
void writeNormal(std::ostream& out, const T& value)
{
    if constexpr (IsAtomicInteger<T>::value) {
        writeNormal(out, value.load());
    } else if constexpr (std::same_as<T, float>) {
        if (!writePlainFixed(out, static_cast<double>(value))) out << static_cast<double>(value);
    } else if constexpr (std::same_as<T, double>) {
        if (!writePlainFixed(out, value)) out << value;
    } else if constexpr (std::is_pointer_v<T>) {
        out << static_cast<const void*>(value);
    } else if constexpr (std::same_as<T, TranslatableLiteral>) {
        out << value.Translated();
    } else if constexpr (UnscopedEnum<T> && sizeof(T) == 1) {
        // Through the stream such an enumeration would pick the character overload; it is a number.
        out << +static_cast<std::underlying_type_t<T>>(value);
    } else {
        out << value;
    }
}

/** C-string text; a null pointer reads as "(null)" so the rest of the output is kept. */
inline std::string_view cStringText(const char* s, std::size_t max_len)
{
    if (s == nullptr) return std::string_view{"(null)"}.substr(0, max_len);
    return {s, ::strnlen(s, max_len)};
}

template <typename T>
std::string_view cStringOf(const T& value, std::size_t max_len)
{
    if constexpr (CharArray<T>) {
        // A character array is read no further than its own end, NUL or not.
        return cStringText(&value[0], std::min(max_len, sizeof(T)));
    } else {
        return cStringText(value, max_len);
    }
}

} // namespace detail

/** Writes the first ntrunc characters of the value's default text (no flags, no padding). */
template <typename T>
void formatTruncated(std::ostream& out, const T& value, int ntrunc)
{
    const std::size_t limit = static_cast<std::size_t>(ntrunc);
    if constexpr (detail::TextView<T>) {
        const std::string_view text{value};
        out.write(text.data(), static_cast<std::streamsize>(std::min(limit, text.size())));
    } else {
        std::ostringstream tmp;
        detail::writeNormal(tmp, value);
        const std::string text{std::move(tmp).str()};
        out.write(text.data(), static_cast<std::streamsize>(std::min(limit, text.size())));
    }
}

/** The write operation of a FormatArgument of type T. */
template <typename T>
void formatArgumentValue(std::ostream& out, const char* /*fmtBegin*/, const char* fmtEnd, int ntrunc, const void* value)
{
    const T& v = *static_cast<const T*>(value);
    const char conversion = fmtEnd[-1];
    if constexpr (detail::CharacterType<T>) {
        switch (conversion) {
        case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
            if constexpr (std::same_as<T, unsigned char>) {
                out << static_cast<int>(v);
            } else {
                out << static_cast<int>(static_cast<signed char>(v));
            }
            break;
        default:
            out << static_cast<char>(v);
        }
    } else {
        if constexpr (detail::CharConvertible<T>) {
            if (conversion == 'c') {
                out << detail::toCharacter(v);
                return;
            }
        }
        if constexpr (detail::AddressType<T>) {
            if (conversion == 'p') {
                out << detail::addressOf(v);
                return;
            }
        }
        if constexpr (detail::CString<T> || detail::CharArray<T>) {
            if (ntrunc >= 0) {
                const std::string_view text = detail::cStringOf(v, static_cast<std::size_t>(ntrunc));
                out.write(text.data(), static_cast<std::streamsize>(text.size()));
            } else {
                out << detail::cStringOf(v, SIZE_MAX);
            }
        } else {
            if (ntrunc >= 0) {
                formatTruncated(out, v, ntrunc);
            } else {
                detail::writeNormal(out, v);
            }
        }
    }
}

/** The integer operation of a FormatArgument of type T, for '*' widths and precisions. */
template <typename T>
int argumentToInt(const void* value)
{
    if constexpr (detail::IsAtomicInteger<T>::value) {
        return detail::lowBitsAsInt(static_cast<const T*>(value)->load());
    } else if constexpr (std::is_floating_point_v<T>) {
        return detail::truncateToInt(*static_cast<const T*>(value));
    } else if constexpr (std::is_integral_v<T> || detail::UnscopedEnum<T>) {
        return detail::lowBitsAsInt(*static_cast<const T*>(value));
    } else {
        detail::throwNotConvertibleToInt();
    }
}

namespace detail {

template <typename... Args>
void formatArguments(std::ostream& out, const char* fmt, const Args&... args)
{
    if constexpr (sizeof...(Args) == 0) {
        formatToStream(out, fmt, static_cast<const FormatArgument*>(nullptr), 0);
    } else {
        const FormatArgument records[]{FormatArgument(args)...};
        formatToStream(out, fmt, records, static_cast<int>(sizeof...(Args)));
    }
}

/** Formatting of a text that was not checked at compile time (a translation). */
/**
 * Stream buffer that writes straight into a std::string: the text is built in place, and a
 * short result stays in the string's own storage without any allocation.
 */
class StringStreamBuf final : public std::streambuf
{
public:
    explicit StringStreamBuf(std::string& target);
    /** Cuts the target down to what was written; call once, after the last write. */
    void finish();

protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;

private:
    void grow(std::size_t min_extra);
    void advance(std::size_t n);
    std::string& m_target;
};

/** Formatting of a text that was not checked at compile time (a translation). */
template <typename... Args>
std::string formatStringUnchecked(const char* fmt, const Args&... args)
{
    std::string result;
    StringStreamBuf buf{result};
    std::ostream out{&buf};
    // Memory exhaustion while writing must reach the caller, not end up as a cut-off text.
    out.exceptions(std::ios::badbit);
    formatArguments(out, fmt, args...);
    buf.finish();
    return result;
}

template <typename T>
const auto& untranslatedSide(const T& arg)
{
    if constexpr (std::same_as<T, bilingual_str>) {
        return arg.original;
    } else {
        return arg;
    }
}

template <typename T>
const auto& translatedSide(const T& arg)
{
    if constexpr (std::same_as<T, bilingual_str>) {
        return arg.translated;
    } else {
        return arg;
    }
}

} // namespace detail

/** Formats straight into a long-lived stream (help and version texts, for example). */
template <typename... Args>
void formatToStream(std::ostream& out, util::ConstevalFormatString<sizeof...(Args)> fmt, const Args&... args)
{
    detail::formatArguments(out, fmt.fmt, args...);
}

/** The formatted text. Raises format_error when the format and the arguments do not fit. */
template <typename... Args>
std::string formatString(util::ConstevalFormatString<sizeof...(Args)> fmt, const Args&... args)
{
    return detail::formatStringUnchecked(fmt.fmt, args...);
}

/**
 * A user-facing message in both languages: the untranslated format and the translation of the
 * format, each filled with the arguments; a bilingual_str argument gives each side its own text.
 * The translation is asked for once, after the untranslated side is complete.
 */
template <typename... Args>
bilingual_str formatBilingual(const TranslatableFormat<sizeof...(Args)>& fmt, const Args&... args)
{
    std::string original = detail::formatStringUnchecked(fmt.untranslated.fmt, detail::untranslatedSide(args)...);
    const std::string translated_fmt = fmt.literal.Translated();
    std::string translated = detail::formatStringUnchecked(translated_fmt.c_str(), detail::translatedSide(args)...);
    return bilingual_str{std::move(original), std::move(translated)};
}

} // namespace tinyformat

#endif // VESSARO_TINYFORMAT_H
