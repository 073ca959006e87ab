// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_CODEX32_H
#define VESSARO_CODEX32_H

#include <support/allocators/secure.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

/**
 * Codex32 (BIP 93): a master seed, or one of k threshold shares of it, written as a bech32-style
 * string with the human-readable part "ms" and a BCH checksum of its own (13 characters, or 15 for
 * the long form). Any k shares of one seed give back every other share, the seed itself being the
 * share with index 's'.
 *
 * Everything here is a pure function of its arguments. Problems of the input are reported through
 * the share's error code, never by exceptions.
 */

enum class Codex32Error {
    OK = 0,
    BAD_CHECKSUM = 1,
    BECH32_DECODE_FAILURE = 2,
    HRP_NOT_MS = 3,
    SEED_ID_LENGTH = 4,
    SEED_ID_CHARACTER = 5,
    INVALID_LENGTH = 6,
    INVALID_THRESHOLD = 7,
    INVALID_SHARE_INDEX = 8,
    TOO_FEW_SHARES = 9,
    DUPLICATE_SHARE_INDEX = 10,
    THRESHOLD_MISMATCH = 11,
    SEED_ID_MISMATCH = 12,
    LENGTH_MISMATCH = 13,
};

/** The English text of an error code; a value outside the enumeration is a caller error. */
std::string Codex32ErrorText(Codex32Error error);

/** Seed material: locked memory, wiped when released. */
using Codex32Data = std::vector<uint8_t, secure_allocator<uint8_t>>;

/** One share (or the unshared seed) as parsed, derived or built. */
struct Codex32Share {
    Codex32Error m_error{Codex32Error::OK};
    /** The human-readable part, lower case. */
    std::string m_hrp;
    /**
     * The data values without the checksum: [0] the threshold character, [1..4] the seed ID, [5]
     * the share index, then the payload (the seed bytes regrouped 8 to 5 with zero padding).
     */
    Codex32Data m_data;

    bool IsValid() const { return m_error == Codex32Error::OK; }

    /** The string form (lower case). The share must be valid. */
    std::string ToString() const;
    /** k: 0 for an unshared seed, else 2..9. The share must be valid. */
    unsigned int GetThreshold() const;
    /** The four seed ID characters. The share must be valid. */
    std::string GetIdString() const;
    /** The share index character ('s' for the seed itself). The share must be valid. */
    char GetShareIndex() const;
};

/** Parses a codex32 string (either case, never mixed). */
Codex32Share Codex32ParseShare(std::string_view text);

/**
 * The share with index `target` interpolated from the given shares of one seed. Fails, with the
 * error in the result, for an invalid input share, fewer shares than the threshold, an invalid
 * target, or shares that disagree in threshold, seed ID or length or repeat an index.
 */
Codex32Share Codex32RecoverSecret(std::span<const Codex32Share> shares, char target);

/**
 * A share built from its parts: human-readable part ("ms"), threshold k (0 or 2..9), 4-character
 * seed ID, share index character and the seed bytes (16..64 of them).
 */
Codex32Share Codex32ShareFromParts(std::string_view hrp, unsigned int k, std::string_view id, char share_index,
                                   std::span<const unsigned char> payload);

/** The residue of the short (13-value) checksum code over 5-bit values. */
std::array<uint8_t, 13> Codex32ShortResidue(std::span<const uint8_t> values);

/** The residue of the long (15-value) checksum code over 5-bit values. */
std::array<uint8_t, 15> Codex32LongResidue(std::span<const uint8_t> values);

#endif // VESSARO_CODEX32_H
