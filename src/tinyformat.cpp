/*
 * Formats type-erased arguments into a stream by a printf-style format string, and supplies a
 * stream buffer that writes straight into a std::string and a direct path for fixed-point doubles.
 * formatToStream copies literal text and passes each '%' spec to parseConversionSpec, which turns
 * it into stream flags, width, precision and fill; the argument's own function then writes the
 * value under those settings. The stream's state thus links parser and writer, while argIndex is
 * the cursor that '*' widths and sequential values both advance and numbered specs set outright. A
 * bad spec or a wrong argument count throws format_error, possibly after earlier text has reached
 * the stream.
 */
#include <tinyformat.h>

#include <util/check.h>

#include <cassert>
#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <locale>
#include <system_error>
#include <ios>
#include <ostream>
#include <sstream>
#include <string>

namespace tinyformat {

namespace detail {

void throwNotConvertibleToInt()
{
    throw format_error("tinyformat: Cannot convert from argument type to integer for use as variable width or precision");
}

// Returns false with nothing written whenever the stream's settings need more than plain digits,
// so the caller can still format the value another way.
bool writePlainFixed(std::ostream& out, double value)
{
    constexpr std::ios::fmtflags relevant{std::ios::floatfield | std::ios::showpos | std::ios::showpoint |
                                          std::ios::uppercase};
    // Equality with fixed alone also turns away hexfloat, which sets fixed and scientific
    // together. A non-zero width is refused because no padding is done here.
    if ((out.flags() & relevant) != std::ios::fixed || out.width() != 0) return false;
    const std::streamsize precision{out.precision()};
    // Beyond this the stream's own path is as good; a locale of its own may change the point.
    if (precision < 0 || precision > 64 || out.getloc() != std::locale::classic()) return false;
    // The largest double has 309 integer digits.
    char buf[400];
    // The longest text is a sign, 309 digits, a point and 64 decimals, 375 characters, so it fits
    // the 400-byte buffer.
    const auto [end, ec]{std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::fixed, static_cast<int>(precision))};
    if (ec != std::errc{}) return false;
    out.write(buf, end - buf);
    return true;
}

// Writing starts at the front of the target, over any text it held, and uses the capacity it
// already owns before anything is allocated. Until finish() runs, the string's size is that of the
// buffer, not of the text.
StringStreamBuf::StringStreamBuf(std::string& target) : m_target{target}
{
    m_target.resize(m_target.capacity());
    setp(m_target.data(), m_target.data() + m_target.size());
}

// Cuts the string back to what was written, so it belongs after the last write; later writes would
// go through pointers set for the old size.
void StringStreamBuf::finish()
{
    m_target.resize(static_cast<std::size_t>(pptr() - pbase()));
}

void StringStreamBuf::advance(std::size_t n)
{
    // pbump takes an int; texts beyond 2 GiB are advanced in steps.
    while (n > static_cast<std::size_t>(INT_MAX)) {
        pbump(INT_MAX);
        n -= static_cast<std::size_t>(INT_MAX);
    }
    pbump(static_cast<int>(n));
}

// At least doubles the string, so many small writes cost few reallocations. With 60 of 64 bytes
// used and 100 more wanted, doubling gives 128, which is too small, so the size becomes 160.
void StringStreamBuf::grow(std::size_t min_extra)
{
    const std::size_t used = static_cast<std::size_t>(pptr() - pbase());
    std::size_t size = std::max<std::size_t>(m_target.size() * 2, 64);
    if (size < used + min_extra) size = used + min_extra;
    m_target.resize(size);
    // The resize may have moved the characters, so the pointers are set afresh; setp puts the
    // write position back at the start and advance() returns it to the end of the text.
    setp(m_target.data(), m_target.data() + m_target.size());
    advance(used);
}

StringStreamBuf::int_type StringStreamBuf::overflow(int_type ch)
{
    // An eof argument carries no character to store; not_eof reports success, since returning eof
    // would signal failure.
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    if (pptr() == epptr()) grow(1);
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
    return ch;
}

std::streamsize StringStreamBuf::xsputn(const char* s, std::streamsize n)
{
    if (n <= 0) return 0;
    const std::size_t count = static_cast<std::size_t>(n);
    if (static_cast<std::size_t>(epptr() - pptr()) < count) grow(count);
    std::memcpy(pptr(), s, count);
    advance(count);
    return n;
}

} // namespace detail

namespace {

// Compares plain ranges, so the result does not depend on the locale and negative char values are
// simply not digits.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Format texts come from the program and its translations; a number that does not fit an int is
// refused rather than wrapped, so no conversion ever runs with a garbled width.
int readNumber(const char*& c)
{
    int value = 0;
    for (; isDigit(*c); ++c) {
        const int digit = *c - '0';
        // Tests before multiplying, so the int never overflows. With a 32-bit int, 214748364
        // followed by 7 is accepted as 2147483647, while a following 8 lowers the limit to
        // 214748363 and throws.
        if (value > (INT_MAX - digit) / 10) throw format_error("tinyformat: Number in format string too large");
        value = value * 10 + digit;
    }
    return value;
}

int recordIntValue(const FormatArgument& arg)
{
    Assert(arg.m_value, "m_value");
    Assert(arg.m_toIntImpl, "m_toIntImpl");
    return arg.m_toIntImpl(arg.m_value);
}

void writeRecord(const FormatArgument& arg, std::ostream& out, const char* fmtBegin, const char* fmtEnd, int ntrunc)
{
    Assert(arg.m_value, "m_value");
    Assert(arg.m_formatImpl, "m_formatImpl");
    arg.m_formatImpl(out, fmtBegin, fmtEnd, ntrunc, arg.m_value);
}

} // namespace

// Reads digits or a '*' at c and moves c past them. Returns false, with n and c untouched, when
// neither is there. A '*' takes its number from an argument, so n can come back negative and
// callers must handle that.
bool parseWidthOrPrecision(int& n, const char*& c, bool positionalMode, const FormatArgument* args, int& argIndex,
                           int numArgs)
{
    if (isDigit(*c)) {
        n = readNumber(c);
        return true;
    }
    if (*c != '*') return false;
    ++c;
    n = 0;
    if (positionalMode) {
        // In "%1$*2$d" the '*2$' reads args[1] as the width and leaves argIndex on the value. A
        // '*$' without digits reads as 0, gives pos -1 and is refused below.
        const int pos = readNumber(c) - 1;
        if (*c != '$') throw format_error("tinyformat: Non-positional argument used after a positional one");
        if (pos < 0 || pos >= numArgs) throw format_error("tinyformat: Positional argument out of range");
        n = recordIntValue(args[pos]);
        ++c;
    } else {
        if (argIndex >= numArgs) throw format_error("tinyformat: Not enough arguments to read variable width or precision");
        // Stepping the cursor here makes the argument after the width or precision the next one
        // read, so "%*d" takes the width first and the value second.
        n = recordIntValue(args[argIndex++]);
    }
    return true;
}

// Sets up the stream for one spec and returns the position just after its conversion letter.
// Nothing is written here; argIndex is left on the argument to be formatted.
const char* parseConversionSpec(std::ostream& out, bool& positionalMode, bool& spacePadPositive, int& ntrunc,
                                const char* fmtStart, const FormatArgument* args, int& argIndex, int numArgs)
{
    assert(*fmtStart == '%');
    // Each spec starts from printf's defaults, so no setting of the previous one leaks into it.
    out.width(0);
    out.precision(6);
    out.fill(' ');
    out.unsetf(std::ios::adjustfield | std::ios::basefield | std::ios::floatfield | std::ios::showbase |
               std::ios::showpoint | std::ios::showpos | std::ios::uppercase | std::ios::boolalpha);
    bool widthSet = false;
    bool precisionSet = false;
    int signRoom = 0;

    const char* c = fmtStart + 1;
    bool widthFromDigits = false;
    // Leading digits may be an argument number, a width or a '0' flag, and only the character
    // after them tells which. "%2$d" selects args[1], "%05d" is width 5 filled with zeros, and
    // "%0-5d" reads a value of 0 and goes on to the flag loop.
    if (isDigit(*c)) {
        const bool leadingZero = *c == '0';
        const int value = readNumber(c);
        if (*c == '$') {
            if (value < 1 || value > numArgs) throw format_error("tinyformat: Positional argument out of range");
            argIndex = value - 1;
            positionalMode = true;
            ++c;
        } else {
            if (positionalMode) throw format_error("tinyformat: Non-positional argument used after a positional one");
            if (leadingZero) {
                out.fill('0');
                out.setf(std::ios::internal, std::ios::adjustfield);
            }
            if (value != 0) {
                out.width(value);
                widthSet = true;
                widthFromDigits = true;
            }
        }
    } else if (positionalMode) {
        throw format_error("tinyformat: Non-positional argument used after a positional one");
    }

    if (!widthFromDigits) {
        for (;; ++c) {
            if (*c == ' ') {
                // '+' beats ' ' in either order: a blank after '+' is ignored here, and a later
                // '+' clears the request.
                if (!(out.flags() & std::ios::showpos)) spacePadPositive = true;
            } else if (*c == '#') {
                out.setf(std::ios::showbase | std::ios::showpoint);
            } else if (*c == '+') {
                out.setf(std::ios::showpos);
                spacePadPositive = false;
                signRoom = 1;
            } else if (*c == '-') {
                out.fill(' ');
                out.setf(std::ios::left, std::ios::adjustfield);
            } else if (*c == '0') {
                // '-' beats '0' in either order, since left-aligned text must not be filled with
                // zeros on its right.
                if ((out.flags() & std::ios::adjustfield) != std::ios::left) {
                    out.fill('0');
                    out.setf(std::ios::internal, std::ios::adjustfield);
                }
            } else {
                break;
            }
        }
        int width = 0;
        if (parseWidthOrPrecision(width, c, positionalMode, args, argIndex, numArgs)) {
            std::streamsize w = width;
            // A negative '*' width means left alignment in the absolute width, as in printf: -8
            // becomes width 8, padded on the right.
            if (w < 0) {
                out.fill(' ');
                out.setf(std::ios::left, std::ios::adjustfield);
                w = -w;
            }
            out.width(w);
            widthSet = true;
        }
    }

    if (*c == '.') {
        ++c;
        int precision = 0;
        // The result is ignored on purpose: a '.' with no number leaves precision at 0, so "%.f"
        // prints no decimals. A negative '*' precision counts as not given and keeps the default
        // of 6.
        parseWidthOrPrecision(precision, c, positionalMode, args, argIndex, numArgs);
        if (precision >= 0) {
            out.precision(precision);
            precisionSet = true;
        }
    }

    while (*c == 'h' || *c == 'l' || *c == 'L' || *c == 'j' || *c == 'z' || *c == 't') ++c;

    bool intConversion = false;
    switch (*c) {
    case 'u': case 'd': case 'i':
        out.setf(std::ios::dec, std::ios::basefield);
        intConversion = true;
        break;
    case 'o':
        out.setf(std::ios::oct, std::ios::basefield);
        intConversion = true;
        break;
    case 'X':
        out.setf(std::ios::uppercase);
        [[fallthrough]];
    case 'x': case 'p':
        out.setf(std::ios::hex, std::ios::basefield);
        intConversion = true;
        break;
    case 'E':
        out.setf(std::ios::uppercase);
        [[fallthrough]];
    case 'e':
        out.setf(std::ios::scientific, std::ios::floatfield);
        out.setf(std::ios::dec, std::ios::basefield);
        break;
    case 'F':
        out.setf(std::ios::uppercase);
        [[fallthrough]];
    case 'f':
        out.setf(std::ios::fixed, std::ios::floatfield);
        break;
    case 'G':
        out.setf(std::ios::uppercase);
        [[fallthrough]];
    case 'g':
        out.setf(std::ios::dec, std::ios::basefield);
        out.unsetf(std::ios::floatfield);
        break;
    case 'A':
        out.setf(std::ios::uppercase);
        [[fallthrough]];
    case 'a':
        // Both floatfield bits together select the stream's hexadecimal floating-point format.
        out.setf(std::ios::fixed | std::ios::scientific, std::ios::floatfield);
        break;
    case 's':
        // For text, precision is a maximum length, which the writer receives separately: "%.3s"
        // passes ntrunc 3, while -1 means no limit.
        if (precisionSet) ntrunc = static_cast<int>(out.precision());
        out.setf(std::ios::boolalpha);
        break;
    case 'n':
        throw format_error("tinyformat: %n conversion spec not supported");
    // Throwing here also keeps the c + 1 returned below from pointing past the terminator.
    case '\0':
        throw format_error("tinyformat: Conversion spec incorrectly terminated by end of string");
    default:
        break;
    }

    // Streams ignore precision for integers, so a minimum digit count is expressed as zero-filled
    // width. "%+.3d" with 7 gets width 3 + 1 for the sign and prints "+007".
    if (intConversion && precisionSet && !widthSet) {
        out.width(out.precision() + signRoom);
        out.setf(std::ios::internal, std::ios::adjustfield);
        out.fill('0');
    }
    return c + 1;
}

void formatToStream(std::ostream& out, const char* fmt, const FormatArgument* args, int numArgs)
{
    const std::streamsize origWidth = out.width();
    const std::streamsize origPrecision = out.precision();
    const std::ios::fmtflags origFlags = out.flags();
    const char origFill = out.fill();

    bool positionalMode = false;
    int argIndex = 0;
    const char* run = fmt;
    const char* c = fmt;
    for (;;) {
        while (*c != '\0' && *c != '%') ++c;
        out.write(run, c - run);
        if (*c == '\0') break;
        if (c[1] == '%') {
            // '%%' gives one '%': the second one starts the next literal run.
            run = c + 1;
            c += 2;
            continue;
        }

        bool spacePadPositive = false;
        int ntrunc = -1;
        const char* const specStart = c;
        const char* const specEnd = parseConversionSpec(out, positionalMode, spacePadPositive, ntrunc, specStart, args,
                                                        argIndex, numArgs);
        // Checked only after parsing, because '*' arguments may have used up the last value: "%*d"
        // with one argument ends here.
        if (argIndex >= numArgs) throw format_error("tinyformat: Too many conversion specifiers in format string");
        const FormatArgument& arg = args[argIndex];

        // A value whose own text operation fails (an enumeration value without a name) must not
        // silence the rest of the line: a fail state that this argument caused is cleared again.
        const std::ios::iostate stateBefore = out.rdstate();
        if (!spacePadPositive) {
            writeRecord(arg, out, specStart, specEnd, ntrunc);
        } else {
            // printf's ' ' flag: format with '+' and turn every '+' into a blank.
            std::ostringstream tmp;
            tmp.imbue(out.getloc());
            tmp.flags(out.flags());
            tmp.width(out.width());
            tmp.precision(out.precision());
            tmp.fill(out.fill());
            tmp.setf(std::ios::showpos);
            // The temporary stream applies the width, so the text is already padded when it
            // reaches out and the same width there adds nothing.
            writeRecord(arg, tmp, specStart, specEnd, ntrunc);
            std::string text{std::move(tmp).str()};
            for (char& ch : text) {
                if (ch == '+') ch = ' ';
            }
            out << text;
        }
        // The mask keeps just the bits this argument raised. If badbit came with failbit, the
        // state stays as it is, because the output itself has then failed.
        if ((out.rdstate() & ~stateBefore) == std::ios::failbit) out.clear(stateBefore);

        if (!positionalMode) ++argIndex;
        run = c = specEnd;
    }

    // Numbered specs may repeat or skip arguments, so leftovers count as an error only in
    // sequential mode.
    if (!positionalMode && argIndex < numArgs) {
        throw format_error("tinyformat: Not enough conversion specifiers in format string");
    }
    out.width(origWidth);
    out.precision(origPrecision);
    out.flags(origFlags);
    out.fill(origFill);
}

} // namespace tinyformat
