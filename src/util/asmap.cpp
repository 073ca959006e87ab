// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <util/asmap.h>

#include <logging.h>
#include <streams.h>
#include <util/check.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <optional>
#include <utility>

namespace {

using BitIter = std::vector<bool>::const_iterator;

constexpr uint32_t INSTRUCTION_CODE_MIN{0};
constexpr uint32_t ASN_CODE_MIN{1};
constexpr uint32_t MATCH_CODE_MIN{2};
constexpr uint32_t JUMP_CODE_MIN{17};

std::optional<ASMapInstruction> DecodeInstruction(BitIter& pos, const BitIter& end)
{
    const uint32_t code{DecodeASMapValue(pos, end, INSTRUCTION_CODE_MIN, INSTRUCTION_CODE_SIZES)};
    if (code == INVALID_ASMAP_VALUE) return std::nullopt;
    // The code holds at most two bits, so every decoded value names an instruction.
    return static_cast<ASMapInstruction>(code);
}

uint32_t DecodeASN(BitIter& pos, const BitIter& end)
{
    return DecodeASMapValue(pos, end, ASN_CODE_MIN, ASN_CODE_SIZES);
}

uint32_t DecodeMatch(BitIter& pos, const BitIter& end)
{
    return DecodeASMapValue(pos, end, MATCH_CODE_MIN, MATCH_CODE_SIZES);
}

uint32_t DecodeJump(BitIter& pos, const BitIter& end)
{
    return DecodeASMapValue(pos, end, JUMP_CODE_MIN, JUMP_CODE_SIZES);
}

/** Number of pattern bits of a match value: its bit length less the leading 1. */
int MatchLength(uint32_t match)
{
    return std::bit_width(match) - 1;
}

} // namespace

uint32_t DecodeASMapValue(std::vector<bool>::const_iterator& pos, const std::vector<bool>::const_iterator& end,
                          uint32_t minval, std::span<const uint8_t> bit_sizes)
{
    uint32_t value{minval};
    for (std::size_t i{0}; i < bit_sizes.size(); ++i) {
        const uint8_t size{bit_sizes[i]};
        const bool last{i + 1 == bit_sizes.size()};
        if (!last) {
            if (pos == end) return INVALID_ASMAP_VALUE;
            const bool more{*pos};
            ++pos;
            if (more) {
                value += uint32_t{1} << size;
                continue;
            }
        }
        for (uint8_t b{0}; b < size; ++b) {
            if (pos == end) return INVALID_ASMAP_VALUE;
            if (*pos) value += uint32_t{1} << (size - 1 - b);
            ++pos;
        }
        return value;
    }
    return INVALID_ASMAP_VALUE;
}

uint32_t InterpretASMap(const std::vector<bool>& asmap, const std::vector<bool>& ip)
{
    BitIter pos{asmap.begin()};
    const BitIter end{asmap.end()};
    const std::size_t ip_size{ip.size()};
    std::size_t bits_left{ip_size};
    uint32_t default_asn{0};
    while (pos != end) {
        const auto instruction{DecodeInstruction(pos, end)};
        if (!instruction) break;
        if (*instruction == ASMapInstruction::RETURN_ASN) {
            const uint32_t asn{DecodeASN(pos, end)};
            if (asn == INVALID_ASMAP_VALUE) break;
            return asn;
        } else if (*instruction == ASMapInstruction::JUMP) {
            const uint32_t jump{DecodeJump(pos, end)};
            if (jump == INVALID_ASMAP_VALUE) break;
            if (bits_left == 0) break;
            if (static_cast<std::ptrdiff_t>(jump) >= end - pos) break;
            if (ip[ip_size - bits_left]) pos += jump;
            --bits_left;
        } else if (*instruction == ASMapInstruction::MATCH_BITS) {
            const uint32_t match{DecodeMatch(pos, end)};
            if (match == INVALID_ASMAP_VALUE) break;
            const int match_len{MatchLength(match)};
            if (bits_left < static_cast<std::size_t>(match_len)) break;
            for (int bit{match_len - 1}; bit >= 0; --bit) {
                if (ip[ip_size - bits_left] != (((match >> bit) & 1) != 0)) return default_asn;
                --bits_left;
            }
        } else { // SET_DEFAULT
            const uint32_t asn{DecodeASN(pos, end)};
            if (asn == INVALID_ASMAP_VALUE) break;
            default_asn = asn;
        }
    }
    // CheckASMap rules out every way of getting here.
    ASSERT_UNREACHABLE("false && \"InterpretASMap on a map that fails CheckASMap\"");
}

bool CheckASMap(const std::vector<bool>& asmap, int bits)
{
    if (bits < 0) return false;
    const BitIter begin{asmap.begin()};
    BitIter pos{begin};
    const BitIter end{asmap.end()};
    // Pending jumps, innermost last: (target offset in the map, address bits left there).
    std::vector<std::pair<std::size_t, int>> jumps;
    // Each pending jump used up an address bit and at least eight map bits.
    jumps.reserve(std::min(static_cast<std::size_t>(bits), asmap.size() / 8));
    ASMapInstruction prev{ASMapInstruction::JUMP};
    bool had_incomplete_match{false};
    while (pos != end) {
        const auto offset{static_cast<std::size_t>(pos - begin)};
        // An instruction may not straddle the target of a pending jump.
        if (!jumps.empty() && offset >= jumps.back().first) return false;
        const auto instruction{DecodeInstruction(pos, end)};
        if (!instruction) return false;
        switch (*instruction) {
        case ASMapInstruction::RETURN_ASN: {
            // A default that nothing can use is not a valid encoding.
            if (prev == ASMapInstruction::SET_DEFAULT) return false;
            if (DecodeASN(pos, end) == INVALID_ASMAP_VALUE) return false;
            if (jumps.empty()) {
                // The end of the program: only the zero padding of the last byte may follow.
                if (end - pos > 7) return false;
                for (; pos != end; ++pos) {
                    if (*pos) return false;
                }
                return true;
            }
            // Code between here and the jump target could never run.
            if (static_cast<std::size_t>(pos - begin) != jumps.back().first) return false;
            bits = jumps.back().second;
            jumps.pop_back();
            prev = ASMapInstruction::JUMP;
            break;
        }
        case ASMapInstruction::JUMP: {
            const uint32_t jump{DecodeJump(pos, end)};
            if (jump == INVALID_ASMAP_VALUE) return false;
            if (static_cast<std::ptrdiff_t>(jump) > end - pos) return false;
            if (bits == 0) return false;
            --bits;
            const std::size_t target{static_cast<std::size_t>(pos - begin) + jump};
            // Jumps must nest: an inner target lies before every outer one.
            if (!jumps.empty() && target >= jumps.back().first) return false;
            jumps.emplace_back(target, bits);
            prev = ASMapInstruction::JUMP;
            break;
        }
        case ASMapInstruction::MATCH_BITS: {
            const uint32_t match{DecodeMatch(pos, end)};
            if (match == INVALID_ASMAP_VALUE) return false;
            const int match_len{MatchLength(match)};
            if (prev != ASMapInstruction::MATCH_BITS) had_incomplete_match = false;
            // A run of matches is encoded as full 8-bit matches and at most one shorter one.
            const bool incomplete{match_len < 8};
            if (incomplete && had_incomplete_match) return false;
            had_incomplete_match = incomplete;
            if (bits < match_len) return false;
            bits -= match_len;
            prev = ASMapInstruction::MATCH_BITS;
            break;
        }
        case ASMapInstruction::SET_DEFAULT: {
            if (prev == ASMapInstruction::SET_DEFAULT) return false;
            if (DecodeASN(pos, end) == INVALID_ASMAP_VALUE) return false;
            prev = ASMapInstruction::SET_DEFAULT;
            break;
        }
        default:
            return false;
        }
    }
    // The program ended without its final RETURN_ASN.
    return false;
}

std::vector<bool> DecodeAsmap(const fs::path& path)
{
    AutoFile file{fsbridge::fopen(path, "rb")};
    if (file.IsNull()) {
        LogInfo("Failed to open asmap file from disk\n");
        return {};
    }
    std::vector<bool> bits;
    try {
        file.seek(0, SEEK_END);
        const int64_t length{file.tell()};
        LogInfo("Opened asmap file %s (%d bytes) from disk\n", QuotedPath(path), length);
        file.seek(0, SEEK_SET);
        std::array<std::byte, 4096> buffer;
        uint64_t total{0};
        while (true) {
            const std::size_t got{file.ReadRaw(buffer)};
            if (got == 0) break;
            total += got;
            for (std::size_t i{0}; i < got; ++i) {
                const auto byte{std::to_integer<unsigned>(buffer[i])};
                for (int k{0}; k < 8; ++k) bits.push_back(((byte >> k) & 1) != 0);
            }
        }
        // A read error ends the loop early; a cut-off program must not be taken for the map.
        if (length < 0 || total != static_cast<uint64_t>(length)) throw std::runtime_error{"short read"};
    } catch (const std::exception&) {
        // A file that cannot be positioned or read is treated as one that cannot be opened.
        LogInfo("Failed to open asmap file from disk\n");
        return {};
    }
    if (!CheckASMap(bits, 128)) {
        LogInfo("Sanity check of asmap file %s failed\n", QuotedPath(path));
        return {};
    }
    return bits;
}
