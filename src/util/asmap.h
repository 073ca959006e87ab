// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_UTIL_ASMAP_H
#define VESSARO_UTIL_ASMAP_H

#include <util/fs.h>

#include <array>
#include <cstdint>
#include <span>
#include <vector>

/**
 * The AS map: a program in a bit-coded instruction set that, run over the 128 bits of an
 * address, yields the number of the autonomous system at the end of its BGP route.
 *
 * A map file holds the program's bits with no header: byte i holds bits 8i..8i+7, least
 * significant bit first. An address is 128 bits, IPv4 in its IPv4-mapped IPv6 form, most
 * significant bit of each byte first.
 */

/** The instructions of the map program; each is followed by one argument. */
enum class ASMapInstruction : uint32_t {
    RETURN_ASN = 0,  //!< AS number: the lookup ends with it
    JUMP = 1,        //!< offset: skip forward by it when the next address bit is 1
    MATCH_BITS = 2,  //!< pattern: the next address bits must match, else the default AS number
    SET_DEFAULT = 3, //!< AS number: the result of a later failed match
};

/** Bit sizes of the variable-length codes of the program (the minimum value is with the decoder). */
inline constexpr std::array<uint8_t, 3> INSTRUCTION_CODE_SIZES{0, 0, 1};
inline constexpr std::array<uint8_t, 10> ASN_CODE_SIZES{15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
inline constexpr std::array<uint8_t, 8> MATCH_CODE_SIZES{1, 2, 3, 4, 5, 6, 7, 8};
inline constexpr std::array<uint8_t, 26> JUMP_CODE_SIZES{5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18,
                                                         19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30};

/** What DecodeASMapValue returns when the bits run out. */
inline constexpr uint32_t INVALID_ASMAP_VALUE{0xFFFFFFFF};

/**
 * Reads one number of the code given by a minimum and a list of bit sizes, advancing pos past
 * the bits read. INVALID_ASMAP_VALUE when the bits end first.
 */
uint32_t DecodeASMapValue(std::vector<bool>::const_iterator& pos, const std::vector<bool>::const_iterator& end,
                          uint32_t minval, std::span<const uint8_t> bit_sizes);

/**
 * The AS number of an address (0: the map assigns none). The map must have passed CheckASMap
 * for the address's bit count; anything the check rules out stops the process.
 */
uint32_t InterpretASMap(const std::vector<bool>& asmap, const std::vector<bool>& ip);

/** Whether the map is a well-formed program for every address of `bits` bits. */
bool CheckASMap(const std::vector<bool>& asmap, int bits);

/** Loads a map file and checks it for 128-bit addresses; empty when unreadable or malformed. */
std::vector<bool> DecodeAsmap(const fs::path& path);

#endif // VESSARO_UTIL_ASMAP_H
