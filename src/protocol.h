// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_PROTOCOL_H
#define VESSARO_PROTOCOL_H

#include <kernel/chainparams.h>
#include <primitives/transaction_identifier.h>
#include <serialize.h>
#include <uint256.h>

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <tuple>
#include <vector>

/**
 * The fixed 24-byte header in front of every message of the version-1 transport: message start,
 * zero-padded type text, payload size and payload checksum.
 */
class PeerMessageHeader
{
public:
    static constexpr size_t MESSAGE_START_SIZE{std::tuple_size_v<MessageStartBytes>};
    static constexpr size_t MESSAGE_TYPE_SIZE{12};
    static constexpr size_t MESSAGE_SIZE_SIZE{4};
    static constexpr size_t CHECKSUM_SIZE{4};
    static constexpr size_t MESSAGE_SIZE_OFFSET{MESSAGE_START_SIZE + MESSAGE_TYPE_SIZE};
    static constexpr size_t CHECKSUM_OFFSET{MESSAGE_SIZE_OFFSET + MESSAGE_SIZE_SIZE};
    static constexpr size_t HEADER_SIZE{CHECKSUM_OFFSET + CHECKSUM_SIZE};

    PeerMessageHeader() = default;

    /**
     * A header for a message of this type and payload size; the checksum stays zero for the
     * transport to fill in. The node sends only its known types, none longer than 12 characters:
     * a longer type ends the process.
     */
    PeerMessageHeader(const MessageStartBytes& message_start, const std::string& msg_type, uint32_t payload_size);

    /** The type field up to its first zero byte. */
    std::string GetMessageType() const;

    /** Whether the type field is printable ASCII followed only by zero bytes. */
    bool HasValidMessageType() const;

    SERIALIZE_METHODS(PeerMessageHeader, obj)
    {
        READWRITE(obj.m_message_start, std::span{obj.m_message_type}, obj.m_payload_size, obj.m_checksum);
    }

    MessageStartBytes m_message_start{};
    char m_message_type[MESSAGE_TYPE_SIZE]{};
    uint32_t m_payload_size{std::numeric_limits<uint32_t>::max()};
    uint8_t m_checksum[CHECKSUM_SIZE]{};
};

/** The message types of the peer protocol, in protocol order. Per-type byte counters are keyed by them. */
inline const std::array<std::string, 35> PEER_MESSAGE_TYPES{
    "version", "verack", "addr", "addrv2", "sendaddrv2", "inv", "getdata", "merkleblock", "getblocks",
    "getheaders", "tx", "headers", "block", "getaddr", "mempool", "ping", "pong", "notfound", "filterload",
    "filteradd", "filterclear", "sendheaders", "feefilter", "sendcmpct", "cmpctblock", "getblocktxn",
    "blocktxn", "getcfilters", "cfilter", "getcfheaders", "cfheaders", "getcfcheckpt", "cfcheckpt",
    "wtxidrelay", "sendtxrcncl"};

/**
 * The service bits a node announces. Unscoped, so a set of bits converts to its integer value
 * for formatting and arithmetic.
 */
enum ServiceFlagBits : uint64_t {
    NODE_NONE = 0,
    NODE_NETWORK = (1ULL << 0),
    NODE_BLOOM = (1ULL << 2),
    NODE_WITNESS = (1ULL << 3),
    NODE_COMPACT_FILTERS = (1ULL << 6),
    NODE_NETWORK_LIMITED = (1ULL << 10),
    NODE_P2P_V2 = (1ULL << 11),
    NODE_UTREEXO = (1ULL << 12),
    NODE_UTREEXO_ARCHIVE = (1ULL << 13),
    NODE_UTREEXO_TMP = (1ULL << 24),
    NODE_REPLACE_BY_FEE = (1ULL << 26),
    NODE_REDUCED_DATA = (1ULL << 27),
    NODE_BLAKE2B = (1ULL << 28),
    NODE_MALICIOUS = (1ULL << 29),
};

/** The names of the set bits, from bit 0 up; bits without a name read "UNKNOWN[2^n]". */
std::vector<std::string> ServiceFlagNames(uint64_t flags);

/**
 * Inventory types. The low 30 bits select the kind; bit 30 asks for the witness form; bit 31
 * takes no part in naming.
 */
enum InventoryKind : uint32_t {
    INV_TX = 1,
    INV_BLOCK = 2,
    INV_FILTERED_BLOCK = 3, //!< a merkle block
    INV_COMPACT_BLOCK = 4,
    INV_WTX = 5, //!< a transaction named by its witness hash
    INV_WITNESS_FLAG = (1U << 30),
};

/** The bits of an inventory type that select its kind. */
inline constexpr uint32_t INV_KIND_MASK{INV_WITNESS_FLAG - 1};

/** An inventory item: names a transaction or block in "inv", "getdata" and "notfound". */
class CInv
{
public:
    CInv() = default;
    CInv(uint32_t type_in, const uint256& hash_in) : type{type_in}, hash{hash_in} {}

    SERIALIZE_METHODS(CInv, obj) { READWRITE(obj.type, obj.hash); }

    /** By type, then by the hash bytes in storage order. */
    friend bool operator<(const CInv& a, const CInv& b);
    friend bool operator==(const CInv& a, const CInv& b) = default;

    /** The message type text of the item's type; std::out_of_range for an unknown kind. */
    std::string GetMessageType() const;
    /** "<type> <hash>", with the type in hexadecimal when it names no known kind. */
    std::string ToString() const;

    /** Whether the item names a transaction: INV_TX, INV_WTX or INV_TX with the witness flag. */
    bool IsGenTxMsg() const
    {
        return type == INV_TX || type == INV_WTX || type == (INV_TX | INV_WITNESS_FLAG);
    }

    uint32_t type{0};
    uint256 hash;
};

/** The transaction an item names: by wtxid for INV_WTX, by txid otherwise. Callers check
 *  IsGenTxMsg first; any other item ends the process. */
GenTxid InvToGenTxid(const CInv& inv);

#endif // VESSARO_PROTOCOL_H
