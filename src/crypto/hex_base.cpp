#include <crypto/hex_base.h>

#include <cassert>
#include <cstring>

namespace {
/** Entry b holds the two lower-case digits of byte value b, high nibble first. */
constexpr std::array<char, 512> HEX_PAIRS = [] {
    constexpr char digits[] = "0123456789abcdef";
    std::array<char, 512> t{};
    for (int b = 0; b < 256; ++b) {
        t[2 * b] = digits[b >> 4];
        t[2 * b + 1] = digits[b & 15];
    }
    return t;
}();
} // namespace

std::string HexStrOf(std::span<const unsigned char> bytes)
{
    std::string rv(bytes.size() * 2, '\0');
    char* it = rv.data();
    for (unsigned char b : bytes) {
        std::memcpy(it, &HEX_PAIRS[2 * b], 2);
        it += 2;
    }
    assert(it == rv.data() + rv.size());
    return rv;
}
