#include <util/strencodings.h>

#include <cassert>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace {

/** The whole text as an integer of T by the standard library's exact reader, which takes digits with an
 *  optional '-' for signed types and nothing else. */
template <typename T>
std::optional<T> Reference(std::string_view text)
{
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

/** As Reference, after one leading '+' that is not followed by a sign. */
template <typename T>
std::optional<T> ReferenceWithPlus(std::string_view text)
{
    if (!text.empty() && text.front() == '+') {
        if (text.size() > 1 && (text[1] == '-' || text[1] == '+')) return std::nullopt;
        text.remove_prefix(1);
    }
    return Reference<T>(text);
}

template <typename T>
void CheckIntegral(std::string_view text)
{
    assert(ParseIntegral<T>(text) == Reference<T>(text));
}

template <typename T, typename Parse>
void CheckStrict(std::string_view text, Parse parse)
{
    T value{};
    const bool ok{parse(text, &value)};
    const auto expected{ReferenceWithPlus<T>(text)};
    assert(ok == expected.has_value());
    if (ok) assert(value == *expected);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text{reinterpret_cast<const char*>(data), size};

    CheckIntegral<int8_t>(text);
    CheckIntegral<uint8_t>(text);
    CheckIntegral<int16_t>(text);
    CheckIntegral<uint16_t>(text);
    CheckIntegral<int32_t>(text);
    CheckIntegral<uint32_t>(text);
    CheckIntegral<int64_t>(text);
    CheckIntegral<uint64_t>(text);

    CheckStrict<int32_t>(text, ParseSignedInt32);
    CheckStrict<int64_t>(text, ParseSignedInt64);
    CheckStrict<uint32_t>(text, ParseUnsignedInt32);
    CheckStrict<uint16_t>(text, ParseUInt16Strict);
    CheckStrict<uint8_t>(text, ParseDecimalUInt8);

    // The lenient reader matches the C library's strtoll in the C locale, clamped for 32 bits. strtoll
    // stops at a NUL byte as the lenient reader does, so the text is passed up to the first one.
    const std::string c_text{text.substr(0, text.find('\0'))};
    errno = 0;
    const long long ll{std::strtoll(c_text.c_str(), nullptr, 10)};
    static_assert(sizeof(long long) == sizeof(int64_t));
    assert(ParseIntLenient<int64_t>(text) == ll);
    const int64_t clamped{ll < std::numeric_limits<int32_t>::min()   ? std::numeric_limits<int32_t>::min()
                          : ll > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                                     : ll};
    assert(ParseIntLenient<int32_t>(text) == clamped);

    // A byte count without a unit letter is the number times the default multiplier.
    if (const auto plain{ParseIntegral<uint64_t>(text)}) {
        assert(ParseByteCount(text, 1) == plain);
        const auto kib{ParseByteCount(text, 1024)};
        assert(kib.has_value() == (*plain <= std::numeric_limits<uint64_t>::max() / 1024));
        if (kib) assert(*kib == *plain * 1024);
    }
    return 0;
}
