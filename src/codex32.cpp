// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <codex32.h>

#include <bech32.h>
#include <crypto/cleanse.h>
#include <util/check.h>

#include <algorithm>
#include <utility>

namespace {

/** 2^i in GF(32) modulo x^5 + x^3 + 1. */
constexpr std::array<uint8_t, 31> MakeGf32Exp()
{
    std::array<uint8_t, 31> exp{};
    unsigned int x = 1;
    for (auto& e : exp) {
        e = static_cast<uint8_t>(x);
        x <<= 1;
        if (x & 32) x ^= 0x29;
    }
    return exp;
}

constexpr std::array<uint8_t, 31> GF32_EXP{MakeGf32Exp()};

constexpr std::array<int8_t, 32> MakeGf32Log()
{
    std::array<int8_t, 32> log{};
    log[0] = -1;
    for (size_t i = 0; i < GF32_EXP.size(); ++i) log[GF32_EXP[i]] = static_cast<int8_t>(i);
    return log;
}

constexpr std::array<int8_t, 32> GF32_LOG{MakeGf32Log()};

static_assert(GF32_EXP[5] == 9 && GF32_EXP[14] == 3 && GF32_EXP[30] == 20);

constexpr uint8_t Gf32Mul(uint8_t x, uint8_t y)
{
    if (x == 0 || y == 0) return 0;
    return GF32_EXP[(GF32_LOG[x] + GF32_LOG[y]) % 31];
}

uint8_t Gf32Div(uint8_t x, uint8_t y)
{
    Assert(y != 0);
    if (x == 0) return 0;
    return GF32_EXP[(GF32_LOG[x] - GF32_LOG[y] + 31) % 31];
}

constexpr std::array<uint8_t, 13> CODEX32_SHORT_GENERATOR{25, 27, 17, 8, 0, 25, 25, 25, 31, 27, 24, 16, 16};
constexpr std::array<uint8_t, 15> CODEX32_LONG_GENERATOR{15, 10, 25, 26, 9, 25, 21, 6, 23, 21, 6, 5, 22, 4, 23};
// The bech32 values of "secretshare32" and "secretshare32ex".
constexpr std::array<uint8_t, 13> CODEX32_SHORT_TARGET{16, 25, 24, 3, 25, 11, 16, 23, 29, 3, 25, 17, 10};
constexpr std::array<uint8_t, 15> CODEX32_LONG_TARGET{16, 25, 24, 3, 25, 11, 16, 23, 29, 3, 25, 17, 10, 25, 6};

/** Strings of at most this many characters; the data part of the long form ends at 124. */
constexpr size_t CODEX32_MAX_LENGTH = 127;
/** Data characters (checksum included) of the short form: 16 to 46 seed bytes. */
constexpr size_t SHORT_MIN_DATA = 45;
constexpr size_t SHORT_MAX_DATA = 93;
/** Data characters of the long form: 47 to 64 seed bytes. */
constexpr size_t LONG_MIN_DATA = 96;
constexpr size_t LONG_MAX_DATA = 124;
/** Data values (without checksum) above which a share is written with the long checksum. */
constexpr size_t SHORT_MAX_VALUES = 80;
/** Seed sizes the two checksum forms can carry. */
constexpr size_t MIN_SEED_BYTES = 16;
constexpr size_t MAX_SEED_BYTES = 64;
/** Value of the share index 's', the seed itself. */
constexpr uint8_t SECRET_INDEX = 16;

/** Feeds values into a residue state of the code with this generator. */
template <size_t L>
void ResidueUpdate(std::array<uint8_t, L>& r, std::span<const uint8_t> values, const std::array<uint8_t, L>& generator)
{
    for (const uint8_t v : values) {
        const uint8_t a = r[0];
        std::copy(r.begin() + 1, r.end(), r.begin());
        r[L - 1] = v;
        if (a != 0) {
            for (size_t i = 0; i < L; ++i) {
                if (generator[i] != 0) r[i] ^= Gf32Mul(generator[i], a);
            }
        }
    }
}

template <size_t L>
std::array<uint8_t, L> Residue(std::span<const uint8_t> values, const std::array<uint8_t, L>& generator)
{
    std::array<uint8_t, L> r{};
    r[L - 1] = 1;
    ResidueUpdate(r, values, generator);
    return r;
}

/** The checksum of a share's expanded values: residue over them and L zeros, minus the target. */
template <size_t L>
std::array<uint8_t, L> MakeChecksum(std::span<const uint8_t> expanded, const std::array<uint8_t, L>& generator,
                                    const std::array<uint8_t, L>& target)
{
    std::array<uint8_t, L> r = Residue(expanded, generator);
    ResidueUpdate(r, std::array<uint8_t, L>{}, generator);
    for (size_t i = 0; i < L; ++i) r[i] ^= target[i];
    return r;
}

/** A vector of 5-bit values that carry seed bits: wiped before it is released. */
struct WipedValues {
    std::vector<uint8_t> values;
    ~WipedValues() { WipeMemory(values.data(), values.size()); }
};

/** The value of a data character in either case, or -1. */
int CharValue(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u < BECH32_CHARSET_REVERSE.size() ? BECH32_CHARSET_REVERSE[u] : -1;
}

Codex32Share Failure(Codex32Error error)
{
    Codex32Share share;
    share.m_error = error;
    return share;
}

} // namespace

std::array<uint8_t, 13> Codex32ShortResidue(std::span<const uint8_t> values)
{
    return Residue(values, CODEX32_SHORT_GENERATOR);
}

std::array<uint8_t, 15> Codex32LongResidue(std::span<const uint8_t> values)
{
    return Residue(values, CODEX32_LONG_GENERATOR);
}

std::string Codex32ErrorText(Codex32Error error)
{
    switch (error) {
    case Codex32Error::OK: return "ok";
    case Codex32Error::BAD_CHECKSUM: return "bad checksum";
    case Codex32Error::BECH32_DECODE_FAILURE: return "bech32 decode failure (invalid character, no HRP, or inconsistent case)";
    case Codex32Error::HRP_NOT_MS: return "hrp differed from 'ms'";
    case Codex32Error::SEED_ID_LENGTH: return "seed ID was not 4 characters";
    case Codex32Error::SEED_ID_CHARACTER: return "seed ID used a non-bech32 character";
    case Codex32Error::INVALID_LENGTH: return "invalid length";
    case Codex32Error::INVALID_THRESHOLD: return "invalid threshold (k) value";
    case Codex32Error::INVALID_SHARE_INDEX: return "invalid share index";
    case Codex32Error::TOO_FEW_SHARES: return "tried to derive a share but did not have enough input shares";
    case Codex32Error::DUPLICATE_SHARE_INDEX: return "tried to derive a share but two input shares had the same index";
    case Codex32Error::THRESHOLD_MISMATCH: return "tried to derive a share but input shares had inconsistent threshold (k) values";
    case Codex32Error::SEED_ID_MISMATCH: return "tried to derive a share but input shares had inconsistent seed IDs";
    case Codex32Error::LENGTH_MISMATCH: return "tried to derive a share but input shares had inconsistent lengths";
    }
    ASSERT_UNREACHABLE();
}

Codex32Share Codex32ParseShare(std::string_view text)
{
    if (text.size() > CODEX32_MAX_LENGTH) return Failure(Codex32Error::INVALID_LENGTH);
    Bech32HrpAndData split = Bech32SplitHrpAndData(text, CODEX32_MAX_LENGTH, 6);
    WipedValues values{std::move(split.values)};
    if (values.values.empty()) return Failure(Codex32Error::BECH32_DECODE_FAILURE);
    if (split.hrp != "ms") return Failure(Codex32Error::HRP_NOT_MS);

    Codex32Share share;
    share.m_hrp = "ms";
    const size_t n = values.values.size();
    const WipedValues expanded{Bech32ExpandHrpAndValues(share.m_hrp, values.values)};
    size_t checksum_size;
    // Every padding of 4 bits or fewer is allowed; 5 or more would hide a whole extra value.
    if (n >= SHORT_MIN_DATA && n <= SHORT_MAX_DATA) {
        if ((5 * n - 95) % 8 > 4) return Failure(Codex32Error::INVALID_LENGTH);
        if (Codex32ShortResidue(expanded.values) != CODEX32_SHORT_TARGET) return Failure(Codex32Error::BAD_CHECKSUM);
        checksum_size = CODEX32_SHORT_TARGET.size();
    } else if (n >= LONG_MIN_DATA && n <= LONG_MAX_DATA) {
        if ((5 * n - 105) % 8 > 4) return Failure(Codex32Error::INVALID_LENGTH);
        if (Codex32LongResidue(expanded.values) != CODEX32_LONG_TARGET) return Failure(Codex32Error::BAD_CHECKSUM);
        checksum_size = CODEX32_LONG_TARGET.size();
    } else {
        return Failure(Codex32Error::INVALID_LENGTH);
    }
    share.m_data.assign(values.values.begin(), values.values.end() - static_cast<std::ptrdiff_t>(checksum_size));

    const char threshold = BECH32_CHARSET[share.m_data[0]];
    if (threshold == '0') {
        if (share.m_data[5] != SECRET_INDEX) share.m_error = Codex32Error::INVALID_SHARE_INDEX;
    } else if (threshold < '2' || threshold > '9') {
        share.m_error = Codex32Error::INVALID_THRESHOLD;
    }
    return share;
}

Codex32Share Codex32RecoverSecret(std::span<const Codex32Share> shares, char target)
{
    if (shares.empty()) return Failure(Codex32Error::TOO_FEW_SHARES);
    // The shares come from users: an invalid one is reported, never trusted.
    for (const Codex32Share& share : shares) {
        if (!share.IsValid()) return Failure(share.m_error);
        if (share.m_hrp != shares[0].m_hrp) return Failure(Codex32Error::HRP_NOT_MS);
        // Only a hand-assembled record can lack the header or hold values outside the alphabet;
        // neither may be read past its end or used as a table index.
        if (share.m_data.size() < 6) return Failure(Codex32Error::INVALID_LENGTH);
        if (std::ranges::any_of(share.m_data, [](uint8_t v) { return v >= 32; })) {
            return Failure(Codex32Error::BECH32_DECODE_FAILURE);
        }
    }
    if (shares.size() < shares[0].GetThreshold()) return Failure(Codex32Error::TOO_FEW_SHARES);
    const int target_value = CharValue(target);
    if (target_value == -1) return Failure(Codex32Error::INVALID_SHARE_INDEX);
    const auto t = static_cast<uint8_t>(target_value);

    // Each check overwrites the error, so the one reported is the last failure in this order.
    // An index is a 5-bit value, so a set of them is a 32-bit mask; more than 32 shares always
    // repeat one, which keeps the interpolation below at most 32 x 32 steps per value.
    Codex32Error error = Codex32Error::OK;
    uint32_t seen = 0;
    std::vector<uint8_t> indices;
    indices.reserve(shares.size());
    for (const Codex32Share& share : shares) {
        if (share.m_data[0] != shares[0].m_data[0]) error = Codex32Error::THRESHOLD_MISMATCH;
        if (!std::equal(share.m_data.begin() + 1, share.m_data.begin() + 5, shares[0].m_data.begin() + 1)) {
            error = Codex32Error::SEED_ID_MISMATCH;
        }
        if (share.m_data.size() != shares[0].m_data.size()) error = Codex32Error::LENGTH_MISMATCH;
        const uint8_t index = share.m_data[5];
        if ((seen >> index) & 1) error = Codex32Error::DUPLICATE_SHARE_INDEX;
        seen |= uint32_t{1} << index;
        indices.push_back(index);
    }
    if (error != Codex32Error::OK) return Failure(error);

    // Lagrange interpolation at t over GF(32).
    Codex32Share result;
    result.m_hrp = shares[0].m_hrp;
    result.m_data.assign(shares[0].m_data.size(), 0);
    for (size_t i = 0; i < shares.size(); ++i) {
        uint8_t numerator = 1;
        uint8_t denominator = 1;
        for (size_t j = 0; j < shares.size(); ++j) {
            if (j == i) continue;
            numerator = Gf32Mul(numerator, t ^ indices[j]);
            denominator = Gf32Mul(denominator, indices[i] ^ indices[j]);
        }
        const uint8_t c = Gf32Div(numerator, denominator);
        for (size_t p = 0; p < result.m_data.size(); ++p) result.m_data[p] ^= Gf32Mul(c, shares[i].m_data[p]);
    }
    return result;
}

Codex32Share Codex32ShareFromParts(std::string_view hrp, unsigned int k, std::string_view id, char share_index,
                                   std::span<const unsigned char> payload)
{
    Codex32Share share;
    share.m_hrp = std::string{hrp};
    if (hrp != "ms") share.m_error = Codex32Error::HRP_NOT_MS;
    if (k == 1 || k > 9) share.m_error = Codex32Error::INVALID_THRESHOLD;
    if (id.size() != 4) share.m_error = Codex32Error::SEED_ID_LENGTH;
    const int index_value = CharValue(share_index);
    if (index_value == -1 || (k == 0 && index_value != SECRET_INDEX)) share.m_error = Codex32Error::INVALID_SHARE_INDEX;
    if (std::ranges::any_of(id, [](char c) { return CharValue(c) == -1; })) share.m_error = Codex32Error::SEED_ID_CHARACTER;
    // Outside these sizes the string could not be read back.
    if (payload.size() < MIN_SEED_BYTES || payload.size() > MAX_SEED_BYTES) share.m_error = Codex32Error::INVALID_LENGTH;
    if (!share.IsValid()) return share;

    WipedValues values;
    values.values.reserve(6 + (payload.size() * 8 + 4) / 5);
    values.values.push_back(static_cast<uint8_t>(CharValue(static_cast<char>('0' + k))));
    for (const char c : id) values.values.push_back(static_cast<uint8_t>(CharValue(c)));
    values.values.push_back(static_cast<uint8_t>(index_value));
    ConvertBits(8, 5, true, payload, values.values);
    share.m_data.assign(values.values.begin(), values.values.end());
    return share;
}

std::string Codex32Share::ToString() const
{
    Assert(IsValid());
    const WipedValues expanded{Bech32ExpandHrpAndValues(m_hrp, m_data)};
    if (m_data.size() > SHORT_MAX_VALUES) {
        return Bech32AssembleString(m_hrp, m_data, MakeChecksum(expanded.values, CODEX32_LONG_GENERATOR, CODEX32_LONG_TARGET));
    }
    return Bech32AssembleString(m_hrp, m_data, MakeChecksum(expanded.values, CODEX32_SHORT_GENERATOR, CODEX32_SHORT_TARGET));
}

unsigned int Codex32Share::GetThreshold() const
{
    Assert(IsValid());
    return static_cast<unsigned int>(BECH32_CHARSET[m_data[0]] - '0');
}

std::string Codex32Share::GetIdString() const
{
    Assert(IsValid());
    std::string id;
    for (size_t i = 1; i < 5; ++i) id += BECH32_CHARSET[m_data[i]];
    return id;
}

char Codex32Share::GetShareIndex() const
{
    Assert(IsValid());
    return BECH32_CHARSET[m_data[5]];
}
