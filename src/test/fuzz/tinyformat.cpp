#include <tinyformat.h>
#include <util/format_string.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

enum class Colour { RED, GREEN };

std::ostream& operator<<(std::ostream& os, Colour c)
{
    if (c == Colour::RED) return os << "red";
    if (c == Colour::GREEN) return os << "green";
    os.setstate(std::ios::failbit);
    return os;
}

// Formats with a run-time text, as a translated format reaches the engine.
template <typename... Args>
bool FormatSucceeds(const std::string& fmt, const Args&... args)
{
    std::ostringstream out;
    try {
        if constexpr (sizeof...(Args) == 0) {
            tinyformat::formatToStream(out, fmt.c_str(), static_cast<const tinyformat::FormatArgument*>(nullptr), 0);
        } else {
            const tinyformat::FormatArgument records[]{tinyformat::FormatArgument(args)...};
            tinyformat::formatToStream(out, fmt.c_str(), records, static_cast<int>(sizeof...(Args)));
        }
    } catch (const tinyformat::format_error&) {
        return false;
    }
    return true;
}

bool FormatWithInts(const std::string& fmt, unsigned count, const int* v)
{
    switch (count) {
    case 0: return FormatSucceeds(fmt);
    case 1: return FormatSucceeds(fmt, v[0]);
    case 2: return FormatSucceeds(fmt, v[0], v[1]);
    case 3: return FormatSucceeds(fmt, v[0], v[1], v[2]);
    default: return FormatSucceeds(fmt, v[0], v[1], v[2], v[3]);
    }
}

} // namespace

// Input: one selector byte, four small signed values, then the format text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5) return 0;
    const uint8_t selector = data[0];
    int values[4];
    for (int i = 0; i < 4; ++i) values[i] = static_cast<int8_t>(data[1 + i]);
    std::string fmt(reinterpret_cast<const char*>(data + 5), size - 5);
    fmt = fmt.c_str(); // the engine reads up to the first NUL

    // Widths and precisions come from the program's own texts; a huge one only costs time here.
    size_t digits = 0;
    for (const char c : fmt) {
        digits = (c >= '0' && c <= '9') ? digits + 1 : 0;
        if (digits > 4) return 0;
    }

    // The compile-time count and the engine must agree: a text the count accepts formats with
    // exactly that many arguments, and a text it refuses is refused by the engine too.
    bool counted = true;
    unsigned needed = 0;
    try {
        needed = util::detail::CountFormatArguments(fmt.c_str());
    } catch (const util::detail::FormatStringRejected&) {
        counted = false;
    }
    if (counted && needed <= 4) {
        assert(FormatWithInts(fmt, needed, values));
    } else if (!counted) {
        assert(!FormatWithInts(fmt, selector % 5, values));
    }

    // Mixed argument types: any outcome but a crash or a sanitizer report is fine.
    const std::string text{"a+b\"&c"};
    const char* null_text = nullptr;
    const char unterminated[2] = {'x', 'y'};
    const double real = values[0] * 1.25e3;
    const uint64_t wide = 0x8000000000000000ULL | static_cast<uint8_t>(values[1]);
    const Colour colour = static_cast<Colour>(values[2] & 3);
    const char ch = static_cast<char>(values[3]);
    switch (selector % 6) {
    case 0: FormatSucceeds(fmt, values[0], text, real); break;
    case 1: FormatSucceeds(fmt, null_text, unterminated, ch); break;
    case 2: FormatSucceeds(fmt, wide, colour, QuotedText{text}); break;
    case 3: FormatSucceeds(fmt, true, static_cast<unsigned char>(values[1]), TranslatableLiteral{"lit", nullptr}); break;
    case 4: FormatSucceeds(fmt, std::string_view{text}, &values[0], static_cast<float>(real)); break;
    default: FormatSucceeds(fmt, values[0], values[1], values[2], values[3], colour, text); break;
    }
    return 0;
}
