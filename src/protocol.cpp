// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <protocol.h>

#include <tinyformat.h>
#include <util/check.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <string_view>

// Builds and checks the headers of peer messages, and turns service bits and inventory items into
// text or transaction ids. The constructor copies the type text into an outgoing header. For a
// header filled by serialization, HasValidMessageType judges the raw field and GetMessageType cuts
// the text out of it. CInv::ToString builds on CInv::GetMessageType and falls back to hexadecimal
// when that throws. Service names come from a constant table, so no state is shared between calls.
PeerMessageHeader::PeerMessageHeader(const MessageStartBytes& message_start, const std::string& msg_type,
                                     uint32_t payload_size)
    : m_message_start{message_start}, m_payload_size{payload_size}
{
    size_t i{0};
    for (; i < MESSAGE_TYPE_SIZE && msg_type[i] != 0; ++i) {
        m_message_type[i] = msg_type[i];
    }
    // operator[] at size() yields the terminating zero, so this holds exactly when the type fitted.
    Assert(msg_type[i] == 0);
}

std::string PeerMessageHeader::GetMessageType() const
{
    // A type that fills all 12 bytes has no zero; find then returns the end of the array, which
    // bounds the string.
    const char* end{std::find(std::begin(m_message_type), std::end(m_message_type), '\0')};
    return std::string(std::begin(m_message_type), end);
}

bool PeerMessageHeader::HasValidMessageType() const
{
    bool ended{false};
    for (const char c : m_message_type) {
        if (ended) {
            if (c != 0) return false;
        } else if (c == 0) {
            ended = true;
        } else {
            // Plain char may be signed, so bytes from 0x80 up are compared as unsigned values.
            const auto byte{static_cast<unsigned char>(c)};
            if (byte < 0x20 || byte > 0x7E) return false;
        }
    }
    return true;
}

namespace {

/** Names of the service bits, indexed by bit number; empty for bits without a name. */
constexpr std::array<std::string_view, 64> SERVICE_FLAG_NAMES{[] {
    std::array<std::string_view, 64> names{};
    names[0] = "NETWORK";
    names[2] = "BLOOM";
    names[3] = "WITNESS";
    names[6] = "COMPACT_FILTERS";
    names[10] = "NETWORK_LIMITED";
    names[11] = "P2P_V2";
    names[12] = "UTREEXO";
    names[13] = "UTREEXO_ARCHIVE";
    names[24] = "UTREEXO_TMP?";
    names[26] = "REPLACE_BY_FEE?";
    names[27] = "REDUCED_DATA?";
    names[28] = "BLAKE2B?";
    names[29] = "MALICIOUS?";
    return names;
}()};

} // namespace

std::vector<std::string> ServiceFlagNames(uint64_t flags)
{
    std::vector<std::string> names;
    for (unsigned bit{0}; bit < 64; ++bit) {
        if (((flags >> bit) & 1) == 0) continue;
        const std::string_view name{SERVICE_FLAG_NAMES[bit]};
        if (name.empty()) {
            // Bit 5 has no entry in the table, so flags of 32 give "UNKNOWN[2^5]".
            names.push_back(tinyformat::formatString("UNKNOWN[2^%u]", bit));
        } else {
            names.emplace_back(name);
        }
    }
    return names;
}

bool operator<(const CInv& a, const CInv& b)
{
    if (a.type != b.type) return a.type < b.type;
    return std::memcmp(a.hash.data(), b.hash.data(), uint256::size()) < 0;
}

std::string CInv::GetMessageType() const
{
    // Type 0x40000001 has the witness flag over kind 1 and reads "witness-tx".
    std::string text{(type & INV_WITNESS_FLAG) ? "witness-" : ""};
    switch (type & INV_KIND_MASK) {
    case INV_TX: return text + "tx";
    case INV_BLOCK: return text + "block";
    case INV_FILTERED_BLOCK: return text + "merkleblock";
    case INV_COMPACT_BLOCK: return text + "cmpctblock";
    case INV_WTX: return text + "wtx";
    default:
        throw std::out_of_range(tinyformat::formatString("CInv::GetMessageType(): type=%d unknown type",
                                                         static_cast<int32_t>(type)));
    }
}

std::string CInv::ToString() const
{
    try {
        return tinyformat::formatString("%s %s", GetMessageType(), hash.ToString());
    } catch (const std::out_of_range&) {
        return tinyformat::formatString("0x%08x %s", type, hash.ToString());
    }
}

GenTxid InvToGenTxid(const CInv& inv)
{
    Assert(inv.IsGenTxMsg());
    // INV_TX with the witness flag still carries a txid; the flag asks for a form and does not
    // change the hash.
    return inv.type == INV_WTX ? GenTxid::Wtxid(inv.hash) : GenTxid::Txid(inv.hash);
}
