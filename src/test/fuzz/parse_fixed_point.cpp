#include <util/strencodings.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

/** The value as plain decimal text with exactly `decimals` digits after the point. */
std::string FormatScaled(int64_t value, int decimals)
{
    const bool negative{value < 0};
    std::string digits{std::to_string(negative ? -value : value)};
    if (static_cast<int>(digits.size()) <= decimals) digits.insert(0, decimals + 1 - digits.size(), '0');
    std::string text{negative ? "-" : ""};
    text += digits.substr(0, digits.size() - decimals);
    if (decimals > 0) text += "." + digits.substr(digits.size() - decimals);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const int decimals{data[0] % 18};
    const std::string_view text{reinterpret_cast<const char*>(data + 1), size - 1};
    constexpr int64_t LIMIT{999'999'999'999'999'999};

    int64_t value{0};
    if (!ParseFixedPointNumber(text, decimals, &value)) return 0;
    assert(value >= -LIMIT && value <= LIMIT);

    // The plain form of the value reads back to the same value.
    int64_t again{0};
    assert(ParseFixedPointNumber(FormatScaled(value, decimals), decimals, &again));
    assert(again == value);

    // One decimal more scales the value by ten whenever both succeed; a non-zero value that is a
    // multiple of ten also reads with one decimal less.
    int64_t finer{0};
    if (ParseFixedPointNumber(text, decimals + 1, &finer)) assert(finer == value * 10);
    if (decimals > 0 && value != 0 && value % 10 == 0) {
        int64_t coarser{0};
        assert(ParseFixedPointNumber(text, decimals - 1, &coarser));
        assert(coarser == value / 10);
    }
    return 0;
}
