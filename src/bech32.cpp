// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <bech32.h>

#include <util/check.h>
#include <util/string.h>

#include <algorithm>

namespace {

/** Multiplication in GF(32) modulo x^5 + x^3 + 1. */
constexpr uint8_t Gf32Mul(uint8_t x, uint8_t y)
{
    // The carry-less product of two 5-bit values has up to 9 bits. The second loop folds bits 8 to
    // 5 back down with 0x29, which is x^5 + x^3 + 1. For 16 * 2, r is 32, bit 5 is set, and 32 ^
    // 0x29 gives 9.
    uint32_t r = 0;
    for (int i = 0; i < 5; ++i) {
        if ((y >> i) & 1) r ^= uint32_t{x} << i;
    }
    // High to low matters: folding bit 8 sets bit 6 again, which a later round must still clear.
    for (int i = 8; i >= 5; --i) {
        if ((r >> i) & 1) r ^= uint32_t{0x29} << (i - 5);
    }
    return static_cast<uint8_t>(r);
}

/**
 * GF(1024) = GF(32)[v] / (v^2 + 9v + 23); the element a*v + b is stored as 32*a + b. Multiplying by
 * v gives a*v^2 + b*v = (9a + b)*v + 23a.
 */
constexpr uint16_t Gf1024MulV(uint16_t x)
{
    const auto a = static_cast<uint8_t>(x >> 5);
    const auto b = static_cast<uint8_t>(x & 31);
    return static_cast<uint16_t>(((Gf32Mul(9, a) ^ b) << 5) | Gf32Mul(23, a));
}

/** A GF(32) element (c) times a GF(1024) element: each half multiplied by c. */
constexpr uint16_t Gf1024ScaleBy32(uint8_t c, uint16_t x)
{
    return static_cast<uint16_t>((Gf32Mul(c, static_cast<uint8_t>(x >> 5)) << 5) | Gf32Mul(c, static_cast<uint8_t>(x & 31)));
}

// Powers of v from v^0 to v^1022, each made from the one before: 1, 32, 311 and so on.
// Multiplication elsewhere becomes an addition of exponents modulo 1023.
constexpr std::array<uint16_t, 1023> MakeGf1024Exp()
{
    std::array<uint16_t, 1023> exp{};
    uint16_t x = 1;
    for (auto& e : exp) {
        e = x;
        x = Gf1024MulV(x);
    }
    return exp;
}

constexpr std::array<uint16_t, 1023> GF1024_EXP{MakeGf1024Exp()};

// Inverse of GF1024_EXP. Zero is no power of v, so it gets -1, and users must test for that before
// doing arithmetic with a logarithm.
constexpr std::array<int16_t, 1024> MakeGf1024Log()
{
    std::array<int16_t, 1024> log{};
    log[0] = -1;
    for (size_t i = 0; i < GF1024_EXP.size(); ++i) log[GF1024_EXP[i]] = static_cast<int16_t>(i);
    return log;
}

constexpr std::array<int16_t, 1024> GF1024_LOG{MakeGf1024Log()};

/**
 * The contribution of residue bit 5 + i to the three syndromes evaluated at v^997, v^998 and v^999:
 * with j = 1 + i / 5 and c = 2^(i mod 5), the fields c*v^(997j), c*v^(998j) and c*v^(999j).
 */
constexpr std::array<uint32_t, 25> MakeSyndromeConstants()
{
    std::array<uint32_t, 25> constants{};
    for (size_t i = 0; i < constants.size(); ++i) {
        const size_t j = 1 + i / 5;
        const auto c = static_cast<uint8_t>(1u << (i % 5));
        uint32_t entry = 0;
        for (size_t f = 0; f < 3; ++f) {
            // The exponent is reduced because v^1023 is 1. For i = 24 and f = 2, j is 5 and 999 *
            // 5 = 4995 becomes 903.
            const uint16_t power = GF1024_EXP[((997 + f) * j) % 1023];
            entry |= uint32_t{Gf1024ScaleBy32(c, power)} << (10 * f);
        }
        constants[i] = entry;
    }
    return constants;
}

constexpr std::array<uint32_t, 25> BECH32_SYNDROME_CONSTANTS{MakeSyndromeConstants()};

// These pin the generated tables at build time, so a slip in the field arithmetic stops
// compilation instead of misplacing errors. 311 is (9 << 5) | 23, the reduced form of v^2.
static_assert(GF1024_EXP[1] == 32 && GF1024_EXP[2] == 311 && GF1024_EXP[7] == 180);
static_assert(GF1024_LOG[2] == 99 && GF1024_LOG[7] == 132);
static_assert(BECH32_SYNDROME_CONSTANTS[0] == 0x3d0195bd && BECH32_SYNDROME_CONSTANTS[1] == 0x2a932b53);
static_assert(BECH32_SYNDROME_CONSTANTS[5] == 0x15922369 && BECH32_SYNDROME_CONSTANTS[24] == 0x1299fb28);

// Both cases of a letter map to the same value, so this table cannot detect mixed case;
// Bech32CheckCharacters does that. It has 128 entries, so an index must be known to be ASCII
// first.
constexpr std::array<int8_t, 128> MakeCharsetReverse()
{
    std::array<int8_t, 128> rev{};
    rev.fill(-1);
    for (size_t i = 0; i < BECH32_CHARSET.size(); ++i) {
        const char c = BECH32_CHARSET[i];
        rev[static_cast<unsigned char>(c)] = static_cast<int8_t>(i);
        rev[static_cast<unsigned char>(UppercaseAscii(c))] = static_cast<int8_t>(i);
    }
    return rev;
}

constexpr uint32_t BECH32M_CONST = 0x2bc830a3;

// The value Bech32PolyMod leaves for a valid string. Encoding::INVALID has none and trips the
// assertion.
uint32_t EncodingConstant(Encoding encoding)
{
    Assert(encoding == Encoding::BECH32 || encoding == Encoding::BECH32M);
    return encoding == Encoding::BECH32 ? 1 : BECH32M_CONST;
}

/** The data character of a 5-bit value; a larger value is a caller error. */
char CharOfValue(uint8_t v)
{
    Assert(v < 32);
    return BECH32_CHARSET[v];
}

/** v^i for any non-negative exponent: the multiplicative group has order 1023. */
int Gf1024Exp(int64_t i) { return GF1024_EXP[static_cast<size_t>(i % 1023)]; }

// Runs the polynomial over the data with six zero values in the checksum's place. The remainder,
// xored with the constant, is cut into six 5-bit values, highest first. Since the remainder is
// linear in the values, putting these in place of the zeros makes the whole string leave exactly
// the constant.
std::vector<uint8_t> MakeChecksum(Encoding encoding, std::string_view hrp, std::span<const uint8_t> values)
{
    std::vector<uint8_t> enc = Bech32ExpandHrpAndValues(hrp, values);
    enc.resize(enc.size() + 6);
    const uint32_t mod = Bech32PolyMod(enc) ^ EncodingConstant(encoding);
    std::vector<uint8_t> checksum(6);
    for (size_t i = 0; i < 6; ++i) checksum[i] = static_cast<uint8_t>((mod >> (5 * (5 - i))) & 31);
    return checksum;
}

/**
 * Positions (string indexes, ascending) of one or two substitutions that would explain the residue
 * of the data under one checksum constant; empty when neither explains it. `n` is the number of
 * data characters, `length` the length of the string.
 */
std::vector<int> LocateWithResidue(uint32_t residue, int64_t n, int64_t length)
{
    // The three syndromes, one per 10-bit field.
    uint32_t s = (residue & 31) * 0x100401;
    // The low five residue bits belong to v^0 = 1, so the multiplication above copies them
    // unchanged into all three fields. The other 25 bits each add their precomputed constant.
    for (size_t i = 0; i < BECH32_SYNDROME_CONSTANTS.size(); ++i) {
        if ((residue >> (5 + i)) & 1) s ^= BECH32_SYNDROME_CONSTANTS[i];
    }
    const uint32_t s0 = s & 0x3ff;
    const uint32_t s1 = (s >> 10) & 0x3ff;
    const uint32_t s2 = s >> 20;
    // An error e at position p adds e*v^(997p), e*v^(998p) and e*v^(999p) to s0, s1 and s2. A lone
    // error therefore has logarithms in equal steps of p.
    const int64_t l0 = GF1024_LOG[s0];
    const int64_t l1 = GF1024_LOG[s1];
    const int64_t l2 = GF1024_LOG[s2];

    // Positions p count from the last character of the string. 26 = 1023 - 997, and divisibility by
    // 33 tests that an error value lies in GF(32).
    if (l0 != -1 && l1 != -1 && l2 != -1 && (2 * l1 - l2 - l0 + 2046) % 1023 == 0) {
        // With p = 3 and an error value of logarithm 33, the logarithms are 978, 981 and 984. The
        // step gives p = 3, and 978 + 26 * 3 = 1056 = 32 * 33 passes the test. In a string of
        // length 20 that is index 16.
        const int64_t p = (l1 - l0 + 1023) % 1023;
        if (p < n && (l0 + 26 * p) % 33 == 0) return {static_cast<int>(length - 1 - p)};
        // Two errors at different positions can never produce equal steps, so there is no point in
        // trying pairs here.
        return {};
    }

    // Tries each position p1 for one error and solves for the other. Cancelling p1's share leaves
    // t and u, whose quotient is v^p2.
    for (int64_t p1 = 0; p1 < n; ++p1) {
        // A zero syndrome has logarithm -1, which must not enter the exponent, so its product is
        // taken as 0 directly.
        const uint32_t t = s2 ^ (s1 == 0 ? 0 : static_cast<uint32_t>(Gf1024Exp(l1 + p1)));
        if (t == 0) continue;
        const int64_t lt = GF1024_LOG[t];
        const uint32_t u = s1 ^ (s0 == 0 ? 0 : static_cast<uint32_t>(Gf1024Exp(l0 + p1)));
        if (u == 0) continue;
        const int64_t lu = GF1024_LOG[u];
        const int64_t p2 = (lt - lu + 1023) % 1023;
        if (p2 >= n || p2 == p1) continue;
        // The same cancellation with p2 in place of p1, leaving the first error's share times
        // (v^p1 + v^p2).
        const uint32_t w = s1 ^ (s0 == 0 ? 0 : static_cast<uint32_t>(Gf1024Exp(l0 + p2)));
        if (w == 0) continue;
        const int64_t lw = GF1024_LOG[w];
        const int sum = Gf1024Exp(p1) ^ Gf1024Exp(p2);
        // Only reachable when p1 and p2 are congruent modulo 1023, i.e. for strings far above any limit in use.
        if (sum == 0) continue;
        // Logarithm of 1 / (v^p1 + v^p2). Adding it to lu and lw isolates the two error values,
        // and both must lie in GF(32). Extra multiples of 1023 do no harm, since 1023 = 31 * 33.
        const int64_t inv = 1023 - GF1024_LOG[static_cast<size_t>(sum)];
        if ((lu + inv + 26 * p2) % 33 != 0 || (lw + inv + 26 * p1) % 33 != 0) continue;
        // Positions count from the end, so the larger one comes first in the string: 3 and 7 in a
        // string of length 20 give 12 and 16.
        return {static_cast<int>(length - 1 - std::max(p1, p2)), static_cast<int>(length - 1 - std::min(p1, p2))};
    }
    return {};
}

} // namespace

constinit const std::array<int8_t, 128> BECH32_CHARSET_REVERSE{MakeCharsetReverse()};

// Remainder of the values, read as a polynomial over GF(32), in six 5-bit coefficients. Each step
// shifts by one coefficient, adds v, and folds the coefficient that dropped out back in through
// GENERATOR. Values must be below 32, or they spill into the next coefficient.
uint32_t Bech32PolyMod(std::span<const uint8_t> values)
{
    static constexpr uint32_t GENERATOR[5]{0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
    // Starting from 1 rather than 0 makes leading zero values count.
    uint32_t c = 1;
    for (const uint8_t v : values) {
        const uint32_t top = c >> 25;
        c = ((c & 0x1ffffff) << 5) ^ v;
        for (int k = 0; k < 5; ++k) {
            if ((top >> k) & 1) c ^= GENERATOR[k];
        }
    }
    return c;
}

// The prefix goes in as the high bits of each character, a zero, then the low five bits: "bc"
// becomes 3, 3, 0, 2, 3. The high bits differ between cases, so the prefix must already be
// lowercase.
std::vector<uint8_t> Bech32ExpandHrpAndValues(std::string_view hrp, std::span<const uint8_t> values)
{
    std::vector<uint8_t> out;
    out.reserve(hrp.size() * 2 + 1 + values.size());
    for (const char c : hrp) out.push_back(static_cast<uint8_t>(static_cast<unsigned char>(c) >> 5));
    out.push_back(0);
    for (const char c : hrp) out.push_back(static_cast<uint8_t>(static_cast<unsigned char>(c) & 31));
    out.insert(out.end(), values.begin(), values.end());
    return out;
}

// The first letter fixes the case, and each later letter of the other case is reported: "abCd"
// yields index 2. Positions are appended and the result tests the whole vector, so pass it in
// empty.
bool Bech32CheckCharacters(std::string_view text, std::vector<int>& positions)
{
    bool lower = false;
    bool upper = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 'a' && c <= 'z') {
            if (upper) {
                positions.push_back(static_cast<int>(i));
            } else {
                lower = true;
            }
        } else if (c >= 'A' && c <= 'Z') {
            if (lower) {
                positions.push_back(static_cast<int>(i));
            } else {
                upper = true;
            }
        } else if (c < 33 || c > 126) {
            positions.push_back(static_cast<int>(i));
        }
    }
    return positions.empty();
}

Bech32HrpAndData Bech32SplitHrpAndData(std::string_view text, size_t limit, size_t min_data)
{
    if (text.size() > limit) return {};
    std::vector<int> errors;
    if (!Bech32CheckCharacters(text, errors)) return {};
    // The last '1' is the separator, since the prefix may contain '1' but the data alphabet does
    // not.
    const size_t pos = text.rfind('1');
    // Requires a non-empty prefix and at least min_data characters after the separator.
    if (pos == std::string_view::npos || pos == 0 || pos + min_data >= text.size()) return {};

    Bech32HrpAndData result;
    result.values.reserve(text.size() - pos - 1);
    for (size_t i = pos + 1; i < text.size(); ++i) {
        // Every character passed the check above, so its code is below 128.
        const int8_t v = BECH32_CHARSET_REVERSE[static_cast<unsigned char>(text[i])];
        if (v == -1) return {};
        result.values.push_back(static_cast<uint8_t>(v));
    }
    result.hrp = LowercaseAscii(text.substr(0, pos));
    return result;
}

std::string Bech32AssembleString(std::string_view hrp, std::span<const uint8_t> values, std::span<const uint8_t> checksum)
{
    std::string out;
    out.reserve(hrp.size() + 1 + values.size() + checksum.size());
    for (const char c : hrp) {
        // An uppercase prefix would give a mixed-case string, which decoding rejects.
        Assert(c < 'A' || c > 'Z');
        out += c;
    }
    out += '1';
    // Written in place: an append per character costs a length check each.
    size_t pos = out.size();
    out.resize(pos + values.size() + checksum.size());
    for (const uint8_t v : values) out[pos++] = CharOfValue(v);
    for (const uint8_t v : checksum) out[pos++] = CharOfValue(v);
    return out;
}

std::string Bech32Encode(Encoding encoding, std::string_view hrp, std::span<const uint8_t> values)
{
    const std::vector<uint8_t> checksum = MakeChecksum(encoding, hrp, values);
    return Bech32AssembleString(hrp, values, checksum);
}

Bech32DecodeResult Bech32Decode(std::string_view text, size_t limit)
{
    Bech32HrpAndData split = Bech32SplitHrpAndData(text, limit, 6);
    // At least six data characters were demanded, so empty values can only mean that the split
    // failed.
    if (split.values.empty()) return {};
    const uint32_t residue = Bech32PolyMod(Bech32ExpandHrpAndValues(split.hrp, split.values));
    Encoding encoding;
    if (residue == EncodingConstant(Encoding::BECH32)) {
        encoding = Encoding::BECH32;
    } else if (residue == EncodingConstant(Encoding::BECH32M)) {
        encoding = Encoding::BECH32M;
    } else {
        return {};
    }
    split.values.resize(split.values.size() - 6);
    return {encoding, std::move(split.hrp), std::move(split.values)};
}

std::pair<std::string, std::vector<int>> Bech32LocateErrors(std::string_view text, size_t limit)
{
    std::vector<int> positions;
    // Every index from limit onwards is reported, and the quadratic-free checks below are not
    // reached.
    if (text.size() > limit) {
        for (size_t i = limit; i < text.size(); ++i) positions.push_back(static_cast<int>(i));
        return {"Bech32 string too long", std::move(positions)};
    }
    if (!Bech32CheckCharacters(text, positions)) return {"Invalid character or mixed case", std::move(positions)};

    const size_t pos = text.rfind('1');
    if (pos == std::string_view::npos) return {"Missing separator", {}};
    if (pos == 0 || pos + 6 >= text.size()) return {"Invalid separator position", {static_cast<int>(pos)}};

    const std::string hrp = LowercaseAscii(text.substr(0, pos));
    std::vector<uint8_t> values;
    values.reserve(text.size() - pos - 1);
    for (size_t i = pos + 1; i < text.size(); ++i) {
        const int8_t v = BECH32_CHARSET_REVERSE[static_cast<unsigned char>(text[i])];
        if (v == -1) return {"Invalid Base 32 character", {static_cast<int>(i)}};
        values.push_back(static_cast<uint8_t>(v));
    }

    const uint32_t polymod = Bech32PolyMod(Bech32ExpandHrpAndValues(hrp, values));
    const auto n = static_cast<int64_t>(values.size());
    const auto length = static_cast<int64_t>(text.size());
    std::vector<int> best;
    Encoding best_encoding = Encoding::INVALID;
    for (const Encoding encoding : {Encoding::BECH32, Encoding::BECH32M}) {
        // Removing the constant leaves only what the errors contributed; zero means the string is
        // valid under this encoding.
        const uint32_t residue = polymod ^ EncodingConstant(encoding);
        if (residue == 0) return {"", {}};
        std::vector<int> candidates = LocateWithResidue(residue, n, length);
        // The explanation with fewer substitutions wins; a tie keeps the bech32 one.
        if (best.empty() || (!candidates.empty() && candidates.size() < best.size())) {
            // best_encoding changes only with a real explanation, so it stays INVALID when neither
            // constant yields positions.
            if (!candidates.empty()) best_encoding = encoding;
            best = std::move(candidates);
        }
    }
    switch (best_encoding) {
    case Encoding::BECH32M: return {"Invalid Bech32m checksum", std::move(best)};
    case Encoding::BECH32: return {"Invalid Bech32 checksum", std::move(best)};
    case Encoding::INVALID: break;
    }
    return {"Invalid checksum", std::move(best)};
}

bool ConvertBits(int from_bits, int to_bits, bool pad, std::span<const uint8_t> input, std::vector<uint8_t>& out)
{
    Assert(from_bits >= 1 && from_bits <= 8 && to_bits >= 1 && to_bits <= 8);
    const uint32_t max_value = (uint32_t{1} << to_bits) - 1;
    // Fewer than to_bits bits wait between rounds, so from_bits + to_bits - 1 bits hold everything
    // still needed; the mask drops those already written.
    const uint32_t max_acc = (uint32_t{1} << (from_bits + to_bits - 1)) - 1;
    uint32_t acc = 0;
    int bits = 0;
    // Room for every group at once: the vector would otherwise grow several times per address.
    out.reserve(out.size() + (input.size() * static_cast<size_t>(from_bits) + static_cast<size_t>(to_bits) - 1) /
                                 static_cast<size_t>(to_bits));
    // Each value must fit in from_bits, or it would overwrite waiting bits. From 8 to 5 bits, 0xff
    // emits 31 and leaves three bits, which padding turns into 28.
    for (const uint8_t value : input) {
        acc = ((acc << from_bits) | value) & max_acc;
        bits += from_bits;
        while (bits >= to_bits) {
            bits -= to_bits;
            out.push_back(static_cast<uint8_t>((acc >> bits) & max_value));
        }
    }
    // Without padding, leftovers must be shorter than one input group and all zero: 31, 28 from 5
    // to 8 bits gives 0xff and two zero bits, which passes. On failure, out keeps the groups
    // already appended.
    if (pad) {
        if (bits != 0) out.push_back(static_cast<uint8_t>((acc << (to_bits - bits)) & max_value));
    } else if (bits >= from_bits || ((acc << (to_bits - bits)) & max_value) != 0) {
        return false;
    }
    return true;
}
