// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_SCRIPT_DESCRIPTOR_CHECKSUM_H
#define VESSARO_SCRIPT_DESCRIPTOR_CHECKSUM_H

#include <uint256.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

class Descriptor;

/** One step of the descriptor checksum's polynomial arithmetic over a 40-bit state. */
uint64_t DescriptorPolyModStep(uint64_t c, int val);

/** The 8-character checksum of `text`, or "" when it holds a character outside the descriptor alphabet. */
std::string ComputeDescriptorChecksum(std::span<const char> text);

/**
 * Checks an optional "#checksum" suffix and, on success, narrows `sp` to the payload in front of
 * it. `computed` (may be null) receives the checksum of the payload. On failure `error` holds the
 * reason and `sp` is unchanged.
 */
bool VerifyDescriptorChecksum(std::span<const char>& sp, bool require_checksum, std::string& error,
                              std::string* computed = nullptr);

/** The checksum of a descriptor text (which may carry its own), or "" when the text is rejected. */
std::string DescriptorChecksumOf(std::string_view descriptor);

/** `text` + "#" + its checksum; no verification. */
std::string AppendDescriptorChecksum(std::string_view text);

/**
 * The identifier under which a descriptor is stored: SHA-256 of its compatibility text with
 * checksum, so the choice of hardened marker does not change it.
 */
uint256 ComputeDescriptorID(const Descriptor& descriptor);

#endif // VESSARO_SCRIPT_DESCRIPTOR_CHECKSUM_H
