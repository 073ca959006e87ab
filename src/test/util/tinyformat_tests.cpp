/*
 * Pins down the text, the errors and the stream handling of the formatting engine. Most tests pass
 * a run-time format to Format or FormatExpectingError, which both go through FormatInto to
 * tinyformat::formatToStream with an array of argument records; others call formatString with
 * literals. Expected text comes either from snprintf, which the engine must then match byte for
 * byte, or from fixed strings, which also cover the cases where the engine differs from C. The
 * last test damages records by hand and expects the engine's internal checks to fail.
 */
#include <tinyformat.h>

#include <test/lib/failed_check.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Formats through the public record interface with a format text chosen at run time, so that
// tables of formats can be run; formatString itself needs literals.
template <typename... Args>
void FormatInto(std::ostream& out, const char* fmt, const Args&... args)
{
    // Without arguments there is no record to point at, so the engine gets a null pointer and a
    // count of 0. Format("%s") comes this way and must end in kTooMany without reading a record.
    if constexpr (sizeof...(Args) == 0) {
        tinyformat::formatToStream(out, fmt, static_cast<const tinyformat::FormatArgument*>(nullptr), 0);
    } else {
        const std::array<tinyformat::FormatArgument, sizeof...(Args)> records{tinyformat::FormatArgument(args)...};
        tinyformat::formatToStream(out, fmt, records.data(), static_cast<int>(records.size()));
    }
}

// Arguments stay references all the way to the records. That keeps array types such as const
// char[3] intact, so the engine can know where an unterminated buffer ends, and it lets
// std::atomic values through, which cannot be copied.
template <typename... Args>
std::string Format(const char* fmt, const Args&... args)
{
    std::ostringstream out;
    FormatInto(out, fmt, args...);
    return out.str();
}

struct FailedFormat {
    std::string written;
    std::string error;
};

// The text written before the engine gave up, and its error message ("" when it did not fail).
template <typename... Args>
FailedFormat FormatExpectingError(const char* fmt, const Args&... args)
{
    std::ostringstream out;
    try {
        FormatInto(out, fmt, args...);
    } catch (const tinyformat::format_error& e) {
        // The stream is declared outside the try block so that the text written before the throw
        // can still be read: "%d %d" with the single value 1 leaves "1 ". Exceptions of other
        // types pass through to the test.
        return {out.str(), e.what()};
    }
    return {out.str(), ""};
}

template <typename T>
std::string Printf(const char* fmt, T value)
{
    // Formats and values must be chosen to fit. The longest fixed text in these tables is near
    // 1e300 under "%.100f": 301 digits, a point and 100 decimals, 402 characters. snprintf returns
    // the length it wanted to write, so the upper check notices a text that was cut.
    char buf[512];
    const int n = std::snprintf(buf, sizeof(buf), fmt, value);
    EXPECT_GE(n, 0);
    EXPECT_LT(n, static_cast<int>(sizeof(buf)));
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

template <typename T1, typename T2>
std::string Printf(const char* fmt, T1 a, T2 b)
{
    char buf[512];
    const int n = std::snprintf(buf, sizeof(buf), fmt, a, b);
    EXPECT_GE(n, 0);
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

// Every format is checked against the C library for every value of the same type: where printf
// and the stream model agree, the engine must give exactly printf's text.
template <typename T>
void ExpectPrintfAgreement(const std::vector<const char*>& formats, const std::vector<T>& values)
{
    // Each format meets each value, so 17 formats and 9 values make 153 comparisons. snprintf
    // cannot check its argument's type, and a conversion that does not fit T is undefined there,
    // so a format may only join a list whose T it matches.
    for (const char* fmt : formats) {
        for (const T& v : values) {
            EXPECT_EQ(Format(fmt, v), Printf(fmt, v)) << "format \"" << fmt << "\" value " << v;
        }
    }
}

// Messages are compared whole, so these must equal the engine's text exactly. "Too many" means
// that the format asks for more values than were passed, as "%d %d" does with one; "not enough"
// means that values are left over, as with "x" and one value.
const std::string kTooMany{"tinyformat: Too many conversion specifiers in format string"};
const std::string kNotEnough{"tinyformat: Not enough conversion specifiers in format string"};
const std::string kOutOfRange{"tinyformat: Positional argument out of range"};
const std::string kNonPositional{"tinyformat: Non-positional argument used after a positional one"};
const std::string kNotEnoughForStar{"tinyformat: Not enough arguments to read variable width or precision"};
const std::string kNoInt{"tinyformat: Cannot convert from argument type to integer for use as variable width or precision"};
const std::string kPercentN{"tinyformat: %n conversion spec not supported"};
const std::string kUnterminated{"tinyformat: Conversion spec incorrectly terminated by end of string"};

TEST(TinyformatTest, SignedIntegersMatchPrintf)
{
    // INT_MIN is included because its magnitude does not fit an int. "%-012d" and "%0-12d" check
    // that '-' overrides '0' whichever comes first.
    ExpectPrintfAgreement<int>(
        {"%d", "%i", "%5d", "%-5d", "%05d", "%+d", "%+5d", "%-+6d", "%+06d", "% d", "% 6d", "% 06d",
         "%1d", "[%12d]", "%-012d", "%0-12d", "%3d"},
        {0, 1, -1, 7, -42, 255, 12345, INT_MAX, INT_MIN});
    ExpectPrintfAgreement<long long>({"%lld", "%20lld", "%-20lld", "%+lld", "%020lld", "% lld"},
                                     {0LL, -1LL, 4294967296LL, LLONG_MAX, LLONG_MIN});
}

TEST(TinyformatTest, UnsignedIntegersMatchPrintf)
{
    ExpectPrintfAgreement<unsigned>({"%u", "%x", "%X", "%o", "%#x", "%#X", "%#o", "%8x", "%-8x|", "%08X", "%#010x",
                                     "%+u", "%+x"},
                                    {0u, 1u, 8u, 255u, 0xdeadbeefu, UINT_MAX});
    ExpectPrintfAgreement<unsigned long long>({"%llu", "%llx", "%016llx", "%#llx", "%llo", "%zu", "%jx"},
                                              {0ULL, 1ULL, 0x123456789abcdefULL, ULLONG_MAX});
    // The conversion letter chooses the base; the argument's own width gives the bit pattern.
    ExpectPrintfAgreement<unsigned short>({"%hu", "%hx", "%6hu"}, {0, 1, 65535});
}

TEST(TinyformatTest, FloatingPointMatchesPrintf)
{
    // Values such as 0.5, 2.5, 9.5 and 10.5 are exact ties under "%.0f" and go to the even
    // neighbour: "0", "2", "10", "10". By contrast 2.675 is stored slightly below its decimal
    // text, so "%.2f" gives "2.67". The tiny negative value checks that a result rounded to zero
    // keeps its minus sign.
    ExpectPrintfAgreement<double>(
        {"%f", "%.2f", "%10.3f", "%-10.3f|", "%010.3f", "%+f", "%+.1f", "% f", "%.0f", "%#.0f", "%e", "%.3e", "%E",
         "%+.2e", "%12.4e", "%g", "%G", "%.3g", "%#g", "%10.4g", "%-10g|", "%.10g", "%.0e", "%lf", "%F", "%.3F"},
        {0.0, -0.0, 1.0, -1.5, 0.5, 2.5, 3.14159265358979, 1e-5, -123456.789, 1e20, 6.02214076e23, DBL_MAX,
         DBL_MIN, -DBL_MAX, 0.125, 0.375, 1e-7, 999999.9999995, 0.0000005, 2.675, 9.5, 10.5, 4294967296.25,
         -0.00000049, 7.0e15 + 0.5});
    // Precisions at and beyond the widest fixed texts of the tip and progress lines.
    ExpectPrintfAgreement<double>({"%.1f", "%.3f", "%.8f", "%.17f", "%.30f", "%.64f", "%.65f", "%.100f"},
                                  {0.05, 0.15, 0.25, 1.0 / 3.0, 123.456, -2.5e-10, 1e300, DBL_MIN});
    // Infinities: the stream writes fixed notation in lower case even under 'F', so only the
    // other conversions are compared.
    ExpectPrintfAgreement<double>({"%f", "%e", "%g", "%E", "%G", "%8f", "%-8e|", "%.1f", "%.0f"},
                                  {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                   std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN()});
    ExpectPrintfAgreement<double>({"%a", "%A"}, {1.0, -0.75, 1024.5, 1e-3});
}

TEST(TinyformatTest, TextAndCharactersMatchPrintf)
{
    ExpectPrintfAgreement<const char*>({"%s", "%10s", "%-10s|", "%.3s", "%.0s", "%.10s", "[%s]"},
                                       {"", "a", "abc", "hello world"});
    ExpectPrintfAgreement<char>({"%c", "%5c", "%-5c|"}, {'A', 'z', ' '});
    ExpectPrintfAgreement<int>({"%c", "%3c"}, {65, 97});
    // Class types cannot be passed to snprintf, so the C side gets literals with the same text.
    EXPECT_EQ(Format("%5s|%-5s|", std::string{"ab"}, std::string_view{"cd"}), Printf("%5s|%-5s|", "ab", "cd"));
    EXPECT_EQ(Format("%*d", 5, 42), Printf("%*d", 5, 42));
    // A negative width from an argument means left alignment in its absolute value: -5 gives "42
    // ".
    EXPECT_EQ(Format("%*d", -5, 42), Printf("%*d", -5, 42));
    EXPECT_EQ(Format("%-*d|", 4, 7), Printf("%-*d|", 4, 7));
    EXPECT_EQ(Format("%.*f", 2, 3.14159), Printf("%.*f", 2, 3.14159));
    // A negative precision from an argument counts as none given, so the default of six decimals
    // applies.
    EXPECT_EQ(Format("%.*f", -1, 3.5), Printf("%.*f", -1, 3.5));
    EXPECT_EQ(Format("%2$s %1$s", "a", "b"), Printf("%2$s %1$s", "a", "b"));
    EXPECT_EQ(Format("%1$*2$d", 42, 5), Printf("%1$*2$d", 42, 5));
}

// The got text is produced while a table is being built, so a row that throws ends its test before
// the first comparison. Failure messages give the row's index, counted from 0.
struct Case {
    std::string got;
    std::string want;
};

TEST(TinyformatTest, EngineEdgeCases)
{
    // Many rows fix results that differ from C and must stay so. The argument's type outranks the
    // conversion letter: -1 under "%u" stays "-1" and 2.5 under "%d" stays "2.5". The space flag
    // turns each '+' in the text into a space, hence "1 1" from "1+1". An integer precision works
    // as a zero-filled width that counts a minus sign, so -5 under "%.3d" is "-05", and an
    // explicit width displaces it: "%5.3d" gives "    5". Values left over are accepted when the
    // format is positional.
    const std::vector<Case> cases{
        {Format("100%%"), "100%"},
        {Format("%%%d", 7), "%7"},
        {Format("%%s%%"), "%s%"},
        {Format("%5%", 42), "   42"},
        {Format("%05d", -42), "-0042"},
        {Format("%-05d", 42), "42   "},
        {Format("%0-5d", 42), "42   "},
        {Format("%05s", "ab"), "000ab"},
        {Format("% d", 5), " 5"},
        {Format("% d", -5), "-5"},
        {Format("% 5d", 5), "    5"},
        {Format("%+ d", 5), "+5"},
        {Format("% +d", 5), "+5"},
        {Format("% s", "1+1"), "1 1"},
        {Format("% e", 1e5), " 1.000000e 05"},
        {Format("%.3d", 5), "005"},
        {Format("%+.3d", 5), "+005"},
        {Format("%.3d", -5), "-05"},
        {Format("%5.3d", 5), "    5"},
        {Format("%.3x", 10), "00a"},
        {Format("%#x", 255), "0xff"},
        {Format("%#X", 255), "0XFF"},
        {Format("%u", -1), "-1"},
        {Format("%*d", 5, 42), "   42"},
        {Format("%*d", -5, 42), "42   "},
        {Format("%.*f", -1, 3.5), "3.500000"},
        {Format("%1$s %1$s", "a"), "a a"},
        {Format("%2$s %1$s", "a", "b"), "b a"},
        {Format("%1$s", "a", "b"), "a"},
        {Format("%s %1$s", "a"), "a a"},
        {Format("%1$*2$d", 42, 5), "   42"},
        {Format("%2$.*1$f", 2, 3.14159), "3.14"},
        {Format("%ld %lld %zu %hhd %jd %td", 1, 2, 3u, 4, 5, 6), "1 2 3 4 5 6"},
        {Format("%Lf", 1.5), "1.500000"},
        {Format("%q", 42), "42"},
        {Format("%q", 2.5), "2.5"},
        {Format("%d", 2.5), "2.5"},
        {Format("%s", 255), "255"},
        {Format("%x", -1), "ffffffff"},
        {Format("%x", int64_t{-1}), "ffffffffffffffff"},
        {Format("%o", int16_t{-1}), "177777"},
        {Format("%p", 255), "ff"},
        {Format(""), ""},
        {Format("plain text"), "plain text"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
    }
}

TEST(TinyformatTest, EngineErrors)
{
    struct ErrorCase {
        FailedFormat result;
        std::string written;
        std::string error;
    };
    // The written column shows that text before the failing conversion has already reached the
    // stream and stays there. A '*' uses up a value of its own: "%*d" with only 5 takes it as the
    // width and has nothing left to print, while with no value at all the width itself is missing.
    // Positions count from 1, so "%0$s" is out of range. Once a conversion is positional, a plain
    // '*' or a later plain conversion is refused, although plain ones may come first.
    const std::vector<ErrorCase> cases{
        {FormatExpectingError("abc%"), "abc", kUnterminated},
        {FormatExpectingError("abc%-5", 1), "abc", kUnterminated},
        {FormatExpectingError("%d %d", 1), "1 ", kTooMany},
        {FormatExpectingError("x", 1), "x", kNotEnough},
        {FormatExpectingError("", 1), "", kNotEnough},
        {FormatExpectingError("%s"), "", kTooMany},
        {FormatExpectingError("%*d", 5), "", kTooMany},
        {FormatExpectingError("%*d"), "", kNotEnoughForStar},
        {FormatExpectingError("%.*f", 1), "", kTooMany},
        {FormatExpectingError("%1$s %s", "a"), "a ", kNonPositional},
        {FormatExpectingError("%1$s %5d", "a"), "a ", kNonPositional},
        {FormatExpectingError("%1$*d", 1, 2), "", kNonPositional},
        {FormatExpectingError("%0$s", "a"), "", kOutOfRange},
        {FormatExpectingError("%3$s", "a", "b"), "", kOutOfRange},
        {FormatExpectingError("%1$*$d", 1), "", kOutOfRange},
        {FormatExpectingError("%1$*3$d", 1, 2), "", kOutOfRange},
        {FormatExpectingError("n=%n", 1), "n=", kPercentN},
        {FormatExpectingError("%*d", "text", 1), "", kNoInt},
        {FormatExpectingError("%.*s", std::string{"w"}, "x"), "", kNoInt},
        {FormatExpectingError("%99999999999d", 1), "", "tinyformat: Number in format string too large"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i].result.written, cases[i].written) << "case " << i;
        EXPECT_EQ(cases[i].result.error, cases[i].error) << "case " << i;
    }
    // format_error is a runtime error, so general handlers see it too.
    EXPECT_THROW(Format("%d %d", 1), std::runtime_error);
}

TEST(TinyformatTest, CallerStreamStateIsRestored)
{
    std::ostringstream out;
    out.setf(std::ios::showpos | std::ios::hex | std::ios::uppercase);
    out.width(9);
    out.precision(3);
    out.fill('*');
    // None of the caller's settings may show in the result: no plus sign, hex, padding or '*'
    // appears, and 2.25 prints as "2.2" because it is an exact tie that goes to the even digit.
    FormatInto(out, "%d|%s|%.1f", 5, "ab", 2.25);
    EXPECT_EQ(out.str(), "5|ab|2.2");
    EXPECT_TRUE(out.flags() & std::ios::showpos);
    EXPECT_TRUE(out.flags() & std::ios::hex);
    EXPECT_TRUE(out.flags() & std::ios::uppercase);
    // An ordinary insertion resets the stream's width to 0, so the 9 survives only if the engine
    // puts it back.
    EXPECT_EQ(out.width(), 9);
    EXPECT_EQ(out.precision(), 3);
    EXPECT_EQ(out.fill(), '*');
}

TEST(TinyformatTest, CharacterTypes)
{
    const char a = 'A';
    const signed char minus_one = -1;
    const unsigned char byte200 = 200;
    // A char prints as a number under 'd' and 'x' but as a character under 's' and 'c', where even
    // a precision of 0 does not remove it. Under 'c' a number is first cut to an integer and then
    // to one byte: 65.9 becomes 65, and 321 becomes 321 - 256 = 65, both 'A'.
    const std::vector<Case> cases{
        {Format("%d", a), "65"},
        {Format("%x", a), "41"},
        {Format("%s", a), "A"},
        {Format("%c", a), "A"},
        {Format("%.0s", a), "A"},
        {Format("%3s|", a), "  A|"},
        {Format("%x", minus_one), "ffffffff"},
        {Format("%d", minus_one), "-1"},
        {Format("%u", byte200), "200"},
        {Format("%x", byte200), "c8"},
        {Format("%c", 65), "A"},
        {Format("%c", 321), "A"},
        {Format("%c", 65.9), "A"},
        {Format("%c", 65.9f), "A"},
        {Format("%c", true).size() == 1 && Format("%c", true)[0] == '\1' ? "ok" : "bad", "ok"},
        // Out-of-range and NaN values under 'c' or as widths have a defined result.
        {Format("%c", std::nan("")).size() == 1 ? "ok" : "bad", "ok"},
        {Format("%c", 1e300).size() == 1 ? "ok" : "bad", "ok"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
    }
}

TEST(TinyformatTest, BooleansNumbersAndTruncation)
{
    // A precision under 's' cuts the finished text of numbers too. The cut comes after padding, so
    // "%5.3s" turns 12345 into "123" and not "  123"; only with the space flag is the shortened
    // text padded. A precision also makes true print as "1", even when four characters would be
    // allowed.
    const std::vector<Case> cases{
        {Format("%s", true), "true"},
        {Format("%s", false), "false"},
        {Format("%d", true), "1"},
        {Format("%.4s", true), "1"},
        {Format("%.3s", 12345), "123"},
        {Format("%5.3s", 12345), "123"},
        {Format("% 5.3s", 12345), "  123"},
        {Format("%.3s", 3.14159), "3.1"},
        {Format("%.3s", "ab"), "ab"},
        {Format("%5.2s", std::string{"abcdef"}), "ab"},
        {Format("%.2s|", std::string_view{"xyz"}), "xy|"},
        {Format("%.1s", 3.5f), "3"},
        {Format("%f", 0.1f), "0.100000"},
        {Format("%s", 1.0 / 3), "0.333333"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
    }
}

TEST(TinyformatTest, WidthsAndPrecisionsFromArguments)
{
    // Fractions are cut toward zero, so 3.9 is width 3 and -3.9 is width 3 with left alignment.
    EXPECT_EQ(Format("%*d", 3.9, 7), "  7");
    EXPECT_EQ(Format("%*d", -3.9, 7), "7  ");
    // Integers wider than int keep their low 32 bits, so 2^32 + 5 gives width 5.
    EXPECT_EQ(Format("%*d", int64_t{(int64_t{1} << 32) + 5}, 7), "    7");
    EXPECT_EQ(Format("%*d", uint64_t{(uint64_t{1} << 32) + 2}, 7), " 7");
    EXPECT_EQ(Format("%*d", uint32_t{3}, 7), "  7");
    EXPECT_EQ(Format("%*d", true, 7), "7");
    EXPECT_EQ(Format("%*d", char{3}, 7), "  7");
    EXPECT_EQ(Format("%*d", static_cast<unsigned char>(2), 7), " 7");
    EXPECT_EQ(Format("%*d", static_cast<unsigned short>(4), 7), "   7");
    std::atomic<int> atomic_width{2};
    EXPECT_EQ(Format("%*d", atomic_width, 7), " 7");
    // Values beyond the int range saturate rather than wrapping into a garbled width.
    EXPECT_EQ(Format("%.*f", std::nan(""), 1.5), "2");
    // This ends up as a negative precision and so means the default six decimals. The NaN before
    // it counts as 0, which rounds 1.5 to "2".
    EXPECT_EQ(Format("%.*f", -1e300, 1.5), "1.500000");
    // The width argument is consumed before the value; a '*' precision as well.
    EXPECT_EQ(Format("%*.*f|%s", 8, 2, 3.14159, "x"), "    3.14|x");
}

TEST(TinyformatTest, AtomicsPrintTheirCurrentValue)
{
    std::atomic<int> counter{-17};
    std::atomic<uint64_t> big{0xffffffffffffffffULL};
    EXPECT_EQ(Format("%d", counter), Format("%d", -17));
    // The bit pattern is that of the wrapped int: 2^32 - 17 is ffffffef.
    EXPECT_EQ(Format("%5d|%x", counter, counter), "  -17|ffffffef");
    EXPECT_EQ(Format("%u", big), "18446744073709551615");
    EXPECT_EQ(Format("%c", std::atomic<int>{66}), "B");
    EXPECT_EQ(Format("%.2s", counter), "-1");
}

// Unscoped enumerations print as numbers, and the underlying type sets sign and width: VERSION_NEG
// is fffffffe in hex, and BIT_HIGH prints as a positive 64-bit number. SMALL_A must print as "65"
// and not "A" under 's', although its underlying type is a character type.
enum UnscopedBits : uint64_t { BIT_NONE = 0, BIT_HIGH = uint64_t{1} << 63, BIT_LOW = 9 };
enum UnscopedVersion : int32_t { VERSION_LOW = 10500, VERSION_NEG = -2 };
enum SmallUnscoped : uint8_t { SMALL_A = 65 };
// A scoped enumeration has no implicit conversion to an integer, so it prints through the operator
// below and cannot serve as a width.
enum class ScopedRole { FIRST, SECOND, THIRD };
enum class Unprintable { ONLY };

// A text operation in the style of the subsystems' name functions: a padded insertion for the
// named values, and a fail state with nothing written for the rest.
std::ostream& operator<<(std::ostream& os, ScopedRole role)
{
    switch (role) {
    case ScopedRole::FIRST: return os << "first";
    case ScopedRole::SECOND: return os << "second";
    case ScopedRole::THIRD: break;
    }
    // While failbit is set, later insertions into the same stream write nothing, so the engine has
    // to clear it for the rest of a line to appear.
    os.setstate(std::ios::failbit);
    return os;
}

struct Cursor {
    int file;
    int height;
};
std::ostream& operator<<(std::ostream& os, const Cursor& c)
{
    // The text goes out in a single insertion so that a width applies to all of it: "%32s" puts 8
    // spaces before the 24 characters. Written piece by piece, only the first piece would be
    // padded. The nested formatString call also runs in the middle of an outer one, so formatting
    // must be able to nest.
    return os << tinyformat::formatString("Cursor(file=%d, height=%d)", c.file, c.height);
}

TEST(TinyformatTest, EnumerationsAndOwnTextOperations)
{
    const std::vector<Case> cases{
        {Format("%016x", BIT_HIGH), "8000000000000000"},
        {Format("%016x", BIT_LOW), "0000000000000009"},
        {Format("%d", BIT_HIGH), "9223372036854775808"},
        {Format("%d", VERSION_LOW), "10500"},
        {Format("%d", VERSION_NEG), "-2"},
        {Format("%x", VERSION_NEG), "fffffffe"},
        {Format("%c", SMALL_A), "A"},
        {Format("%d", SMALL_A), "65"},
        {Format("%s", SMALL_A), "65"},
        {Format("%.1s", VERSION_LOW), "1"},
        {Format("%s", ScopedRole::SECOND), "second"},
        {Format("[%8s]", ScopedRole::FIRST), "[   first]"},
        {Format("[%-8s]", ScopedRole::FIRST), "[first   ]"},
        {Format("%.3s", ScopedRole::SECOND), "sec"},
        {Format("%c|%p", ScopedRole::FIRST, ScopedRole::FIRST), "first|first"},
        {Format("%s", Cursor{3, 17}), "Cursor(file=3, height=17)"},
        {Format("%32s|", Cursor{1, 2}), std::string(8, ' ') + "Cursor(file=1, height=2)|"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
    }
    EXPECT_EQ(FormatExpectingError("%*d", ScopedRole::FIRST, 1).error, kNoInt);
    EXPECT_EQ(FormatExpectingError("%*d", Cursor{1, 2}, 1).error, kNoInt);
    // BIT_LOW has the value 9 and converts implicitly, so it works as a width: eight spaces and
    // the digit.
    EXPECT_EQ(Format("%*d", BIT_LOW, 1), "        1");
}

TEST(TinyformatTest, UnnamedEnumerationValueKeepsTheRestOfTheLine)
{
    // The value without a name writes nothing of its own, but what follows it is not lost.
    std::ostringstream out;
    FormatInto(out, "role=%s next=%d end", ScopedRole::THIRD, 5);
    EXPECT_EQ(out.str(), "role= next=5 end");
    EXPECT_TRUE(out.good());
    EXPECT_EQ(Format("[% s] [%s]", ScopedRole::THIRD, ScopedRole::FIRST), "[] [first]");

    // A stream that was already failing on entry is left as it was.
    std::ostringstream failed;
    // The engine may clear only a failure that arose during its own insertion; a failbit set by
    // the caller has to survive the call.
    failed.setstate(std::ios::failbit);
    FormatInto(failed, "%s", ScopedRole::FIRST);
    EXPECT_TRUE(failed.fail());
    EXPECT_EQ(failed.str(), "");
}

TEST(TinyformatTest, NullCStringKeepsTheRestOfTheLine)
{
    const char* null_text = nullptr;
    char* null_mutable = nullptr;
    std::ostringstream out;
    // Inserting a null char pointer into a stream is undefined, so the engine has to put "(null)"
    // in its place. The replacement is treated like other text: width 8 adds two spaces and
    // precision 3 leaves "(nu".
    FormatInto(out, "name=%s next=%d", null_text, 7);
    EXPECT_EQ(out.str(), "name=(null) next=7");
    EXPECT_TRUE(out.good());
    EXPECT_EQ(Format("[%8s]", null_mutable), "[  (null)]");
    EXPECT_EQ(Format("[%.3s]", null_text), "[(nu]");
    EXPECT_EQ(Format("[%.0s]", null_text), "[]");
    EXPECT_EQ(Format("%p", null_text), "0");
}

TEST(TinyformatTest, AddressesAndCStrings)
{
    int object = 0;
    const int* ptr = &object;
    char printed[32];
    // The text of "%p" depends on the C library, so the expected address is taken from it at run
    // time.
    std::snprintf(printed, sizeof(printed), "%p", static_cast<const void*>(ptr));
    EXPECT_EQ(Format("%p", ptr), printed);
    EXPECT_EQ(Format("%d", ptr), printed);
    EXPECT_EQ(Format("%s", ptr), printed);
    EXPECT_EQ(Format("%X", ptr), printed); // the address output is lower case whatever the conversion letter says
    EXPECT_EQ(Format("%.4s", ptr), std::string(printed).substr(0, 4));
    const int* null_ptr = nullptr;
    // C libraries do not agree on the text for a null pointer, so this one is fixed as "0" and not
    // compared with snprintf.
    EXPECT_EQ(Format("%p", null_ptr), "0");
    EXPECT_EQ(Format("%5p|", null_ptr), "    0|");
    EXPECT_EQ(FormatExpectingError("%*d", ptr, 1).error, kNoInt);

    const char* text = "hello";
    std::snprintf(printed, sizeof(printed), "%p", static_cast<const void*>(text));
    EXPECT_EQ(Format("%p", text), printed);
    EXPECT_EQ(Format("%s", text), "hello");
    EXPECT_EQ(Format("%s|%-7s|%7s", "literal", "ab", "cd"), "literal|ab     |     cd");
    EXPECT_EQ(Format("%c", "zz"), "zz"); // a text is never read as a character

    // A buffer without a terminating NUL is read no further than the precision, or its own end.
    const char unterminated[3] = {'x', 'y', 'z'};
    // The array's type carries its size, so even "%s" without a precision stops after three
    // characters.
    EXPECT_EQ(Format("%.3s", unterminated), "xyz");
    EXPECT_EQ(Format("%.2s", unterminated), "xy");
    EXPECT_EQ(Format("%s|", unterminated), "xyz|");
    EXPECT_EQ(Format("%.9s|", unterminated), "xyz|");
    // The NUL at index 2 ends the text first, whether the limit is the precision of 5 or the
    // array's size of 6.
    const char with_nul[6] = {'a', 'b', '\0', 'c', 'd', 'e'};
    EXPECT_EQ(Format("%s|", with_nul), "ab|");
    EXPECT_EQ(Format("%.5s|", with_nul), "ab|");
    char mutable_text[] = "mutable";
    char* mutable_ptr = mutable_text;
    EXPECT_EQ(Format("%.3s %s", mutable_ptr, mutable_text), "mut mutable");
}

TEST(TinyformatTest, QuotedText)
{
    const std::string raw{"a\"b&c"};
    // The quote and the escape character inside the text each get an '&' in front. The five
    // characters become nine with the outer quotes, so width 12 adds three spaces. A precision
    // cuts the quoted result, not the raw text, and can remove the closing quote.
    EXPECT_EQ(Format("%s", QuotedText{raw}), "\"a&\"b&&c\"");
    EXPECT_EQ(Format("%12s", QuotedText{raw}), "   \"a&\"b&&c\"");
    EXPECT_EQ(Format("%-12s|", QuotedText{raw}), "\"a&\"b&&c\"   |");
    EXPECT_EQ(Format("%.3s", QuotedText{raw}), "\"a&");
    EXPECT_EQ(Format("%s", QuotedText{""}), "\"\"");
    EXPECT_EQ(Format("%s", QuotedText{"it's", '\'', '\\'}), "'it\\'s'");
    EXPECT_EQ(FormatExpectingError("%*s", QuotedText{raw}, 1).error, kNoInt);
}

TEST(TinyformatTest, TranslatableLiteralArgument)
{
    const TranslationCallback empty;
    const TranslationCallback upper{[](const char* s) {
        std::string t{s};
        // std::toupper is undefined for negative values other than EOF, hence the cast to unsigned
        // char first.
        for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return t;
    }};
    EXPECT_EQ(Format("%s", TranslatableLiteral{"word", nullptr}), "word");
    // A callback that exists but is empty must behave like a null pointer and leave the word as it
    // is; calling it would throw.
    EXPECT_EQ(Format("%s", TranslatableLiteral{"word", &empty}), "word");
    EXPECT_EQ(Format("[%6s]", TranslatableLiteral{"word", &upper}), "[  WORD]");
    // Width and precision apply to the translated text, not to the original word.
    EXPECT_EQ(Format("%.2s", TranslatableLiteral{"word", &upper}), "WO");
    EXPECT_EQ(FormatExpectingError("%*s", TranslatableLiteral{"w", nullptr}, 1).error, kNoInt);

    const TranslationCallback throwing{[](const char*) -> std::string { throw std::logic_error("no catalogue"); }};
    // An exception from the callback must reach the caller with its own type, not turned into a
    // format_error.
    EXPECT_THROW(Format("%s", TranslatableLiteral{"word", &throwing}), std::logic_error);
}

TEST(TinyformatTest, FormatStringWithLiterals)
{
    EXPECT_EQ(tinyformat::formatString("%%"), "%");
    EXPECT_EQ(tinyformat::formatString("plain"), "plain");
    // The stored value of 12.345 lies slightly above the decimal one, so two decimals round up to
    // 12.35.
    EXPECT_EQ(tinyformat::formatString("%s=%d (%.2f%%)", std::string{"size"}, 10, 12.345), "size=10 (12.35%)");
    EXPECT_EQ(tinyformat::formatString("%2$s-%1$s", "a", "b"), "b-a");
    EXPECT_EQ(tinyformat::formatString("%*d", 4, 1), "   1");
    EXPECT_EQ(tinyformat::formatString("%s %1$s", "a"), "a a");
    // A literal whose conversions fit the count can still fail where only the engine can tell.
    EXPECT_THROW(tinyformat::formatString("%*d", "x", 1), tinyformat::format_error);

    // Many arguments of mixed types in one call.
    EXPECT_EQ(tinyformat::formatString("%s %d %u %lld %llu %f %c %s %s %x %s %d %d %d %d %d %d %d %d %d", "a", -1,
                                       2u, -3LL, 4ULL, 0.5, 'z', true, std::string_view{"v"}, 255,
                                       std::string{"s"}, 1, 2, 3, 4, 5, 6, 7, 8, 9),
              "a -1 2 -3 4 0.500000 z true v ff s 1 2 3 4 5 6 7 8 9");

    std::ostringstream long_lived;
    long_lived << "prefix:";
    tinyformat::formatToStream(long_lived, "%s", std::string{"text"});
    // Each call appends to what the stream already holds, so the earlier prefix and text remain.
    tinyformat::formatToStream(long_lived, "|%d", 5);
    EXPECT_EQ(long_lived.str(), "prefix:text|5");
}

TEST(TinyformatTest, NoLengthLimit)
{
    // The output is 100002 characters with the two brackets, so a fixed-size buffer in the engine
    // would show up here.
    const std::string big(100000, 'q');
    const std::string out = tinyformat::formatString("<%s>", big);
    EXPECT_EQ(out.size(), big.size() + 2);
    EXPECT_EQ(out.substr(0, 3), "<qq");
    EXPECT_EQ(tinyformat::formatString("%200d", 1).size(), 200u);
}

} // namespace

TEST(TinyformatTest, IncompleteArgumentRecordsFailTheirChecks)
{
    const int value{5};
    // Local to this test, and hides the Case of text pairs above. The damage lambdas capture
    // nothing, so they convert to plain function pointers.
    struct Case {
        const char* format;
        void (*damage)(tinyformat::FormatArgument&);
        FailedCheck expected;
    };
    // The format decides which check meets the damage first. "%d" goes straight to writing the
    // value, while "%*d" reads the first record as a width and so fails in recordIntValue before
    // anything is written.
    const Case cases[]{
        {"%d", [](tinyformat::FormatArgument& a) { a.m_value = nullptr; }, {"m_value", "writeRecord"}},
        {"%d", [](tinyformat::FormatArgument& a) { a.m_formatImpl = nullptr; }, {"m_formatImpl", "writeRecord"}},
        {"%*d", [](tinyformat::FormatArgument& a) { a.m_value = nullptr; }, {"m_value", "recordIntValue"}},
        {"%*d", [](tinyformat::FormatArgument& a) { a.m_toIntImpl = nullptr; }, {"m_toIntImpl", "recordIntValue"}},
    };
    ChecksThrow checks_throw;
    for (const Case& c : cases) {
        // The width (when the format takes one) and the value come from the same damaged record.
        std::array<tinyformat::FormatArgument, 2> args{tinyformat::FormatArgument{value}, tinyformat::FormatArgument{value}};
        c.damage(args[0]);
        const tinyformat::FormatArgument* records{args.data()};
        std::ostringstream out;
        // With "%d" the second record is left over, so the check must fire before the engine gets
        // as far as reporting unused arguments.
        EXPECT_EQ(FailedCheckOf([&] { tinyformat::formatToStream(out, c.format, records, 2); }), c.expected)
            << c.format;
    }
}
