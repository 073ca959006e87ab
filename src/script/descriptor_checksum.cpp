// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <script/descriptor_checksum.h>

#include <crypto/sha256.h>
#include <script/descriptor.h>
#include <tinyformat.h>
#include <util/string.h>

#include <array>
#include <string_view>

namespace {

// Characters that may appear in a descriptor, ordered so that the characters likely to be confused
// when copied by hand share a symbol (position % 32) and differ only in their group (position / 32).
constexpr std::string_view INPUT_CHARSET =
    "0123456789()[],'/*abcdefgh@:$%{}"
    "IJKLMNOPQRSTUVWXYZ&+-.;<=>?!^_|~"
    "ijklmnopqrstuvwxyzABCDEFGH`#\"\\ ";

// Each character stands for one 5-bit value, its position in the string, so the order is part of
// the checksum format.
constexpr std::string_view CHECKSUM_CHARSET = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

// Position of every byte in the input alphabet, -1 for bytes outside it. Built at compile time,
// so there is nothing to initialise at run time and no lookup cost beyond one load.
constexpr std::array<int8_t, 256> MakeCharsetIndex()
{
    std::array<int8_t, 256> table{};
    // Zero-initialised slots would make every unknown byte look like the character at position 0,
    // so they are all set to -1 first.
    for (auto& v : table) v = -1;
    for (size_t i = 0; i < INPUT_CHARSET.size(); ++i) {
        // The cast keeps the index in 0..255 where char is signed. The largest position, 94, fits
        // an int8_t.
        table[static_cast<unsigned char>(INPUT_CHARSET[i])] = static_cast<int8_t>(i);
    }
    return table;
}

constexpr std::array<int8_t, 256> CHARSET_INDEX = MakeCharsetIndex();
static_assert(INPUT_CHARSET.size() == 95);
// The output is indexed with 5-bit values and no bounds check, so exactly 32 characters are
// needed.
static_assert(CHECKSUM_CHARSET.size() == 32);

} // namespace

uint64_t DescriptorPolyModStep(uint64_t c, int val)
{
    // The state is eight 5-bit symbols. The top one is taken out, the other seven move up, `val`
    // fills the low end, and each set bit of the removed symbol folds its constant back in. With c
    // = 1 and val = 7 nothing falls out and the result is 39.
    const uint8_t top = static_cast<uint8_t>(c >> 35);
    c = ((c & 0x7ffffffffULL) << 5) ^ static_cast<uint64_t>(val);
    if (top & 1) c ^= 0xf5dee51989ULL;
    if (top & 2) c ^= 0xa9fdca3312ULL;
    if (top & 4) c ^= 0x1bab10e32dULL;
    if (top & 8) c ^= 0x3706b1677aULL;
    if (top & 16) c ^= 0x644d626ffdULL;
    return c;
}

std::string ComputeDescriptorChecksum(std::span<const char> text)
{
    // Starting at 0 would let leading zero-valued symbols pass without changing the state.
    uint64_t c = 1;
    int cls = 0;
    int clscount = 0;
    for (const char ch : text) {
        const int pos = CHARSET_INDEX[static_cast<unsigned char>(ch)];
        if (pos < 0) return {};
        c = DescriptorPolyModStep(c, pos & 31);
        // Each character feeds its symbol at once, and three group numbers are packed in base 3
        // into one more symbol, at most 26. "pkh" has positions 71, 66 and 25, so the steps get 7,
        // 2, 25 and then 24 (groups 2, 2, 0).
        cls = cls * 3 + (pos >> 5);
        if (++clscount == 3) {
            c = DescriptorPolyModStep(c, cls);
            cls = 0;
            clscount = 0;
        }
    }
    // One or two leftover group numbers still have to count when the length is not a multiple of
    // three.
    if (clscount > 0) c = DescriptorPolyModStep(c, cls);
    // Eight zero steps make room for the eight checksum symbols.
    for (int j = 0; j < 8; ++j) c = DescriptorPolyModStep(c, 0);
    c ^= 1;

    std::string ret(8, ' ');
    // Highest symbol first: j = 0 reads bits 35 to 39, j = 7 bits 0 to 4.
    for (int j = 0; j < 8; ++j) ret[j] = CHECKSUM_CHARSET[(c >> (5 * (7 - j))) & 31];
    return ret;
}

bool VerifyDescriptorChecksum(std::span<const char>& sp, bool require_checksum, std::string& error,
                              std::string* computed)
{
    const auto pieces = SplitToSpans(sp, "#");
    // '#' belongs to the input alphabet, so the checksum itself would accept a second one; it has
    // to be refused here.
    if (pieces.size() > 2) {
        error = "Multiple '#' symbols";
        return false;
    }
    if (pieces.size() == 1) {
        if (require_checksum) {
            error = "Missing checksum";
            return false;
        }
        std::string checksum = ComputeDescriptorChecksum(sp);
        if (checksum.empty()) {
            error = "Invalid characters in payload";
            return false;
        }
        if (computed) *computed = std::move(checksum);
        return true;
    }
    const std::span<const char> payload = pieces[0];
    const std::string_view given{pieces[1].data(), pieces[1].size()};
    if (given.size() != 8) {
        error = tinyformat::formatString("Expected 8 character checksum, not %u characters", given.size());
        return false;
    }
    std::string checksum = ComputeDescriptorChecksum(payload);
    if (checksum.empty()) {
        error = "Invalid characters in payload";
        return false;
    }
    if (given != checksum) {
        error = tinyformat::formatString("Provided checksum '%s' does not match computed checksum '%s'", given, checksum);
        return false;
    }
    if (computed) *computed = std::move(checksum);
    // Narrowed only after the match, so each failure above leaves the caller's span whole.
    sp = payload;
    return true;
}

std::string DescriptorChecksumOf(std::string_view descriptor)
{
    std::span<const char> sp{descriptor.data(), descriptor.size()};
    std::string error;
    std::string checksum;
    if (!VerifyDescriptorChecksum(sp, false, error, &checksum)) return {};
    return checksum;
}

std::string AppendDescriptorChecksum(std::string_view text)
{
    std::string ret{text};
    ret += '#';
    // With a character outside the alphabet the checksum is empty and the result ends in a bare
    // "#".
    ret += ComputeDescriptorChecksum(std::span<const char>{text.data(), text.size()});
    return ret;
}

uint256 ComputeDescriptorID(const Descriptor& descriptor)
{
    // Any change to the compatibility text changes the identifier, and descriptors stored under
    // the former one would no longer be found.
    const std::string text = descriptor.ToString(/*compat_format=*/true);
    uint256 id;
    Sha256Hasher().Write(reinterpret_cast<const unsigned char*>(text.data()), text.size()).Finalize(id.data());
    return id;
}
