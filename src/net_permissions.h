// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_NET_PERMISSIONS_H
#define VESSARO_NET_PERMISSIONS_H

#include <netaddress.h>
#include <util/translation.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

/** The descriptions of the permissions a -whitebind or -whitelist entry can grant, for the help texts. */
extern const std::vector<std::string> NetPermissionDocs;

/** Extra rights of peers that connect through -whitebind addresses or come from -whitelist networks.
 *  Composite values include the bits they imply. */
enum class NetPermissionFlags : uint32_t {
    None = 0,
    // May request filtered blocks and transactions (BIP37).
    BloomFilter = (1U << 1),
    // Transactions are relayed even in blocks-only mode; unlimited transaction announcements.
    Relay = (1U << 3),
    // Transactions are relayed even when they are already in the memory pool.
    ForceRelay = (1U << 2) | Relay,
    // May be served compact block filters (BIP157).
    BlockFilters = (1U << 8),
    // Block filters named explicitly; start-up refuses that without the filter index.
    BlockFiltersExplicit = (1U << 9) | BlockFilters,
    // May request the memory pool contents (BIP35).
    Mempool = (1U << 5),
    // May ask for headers during initial download; not disconnected at the upload target.
    Download = (1U << 6),
    // Never banned for misbehaviour.
    NoBan = (1U << 4) | Download,
    // Address requests bypass the address cache.
    Addr = (1U << 7),
    // When inbound slots are full, an unprotected inbound peer is evicted to make room.
    ForceInbound = (1U << 10) | NoBan,
    // No permission list was written: the connection manager applies the default permissions.
    Implicit = (1U << 31),
    All = BloomFilter | ForceRelay | Relay | NoBan | Mempool | Download | Addr | BlockFilters | ForceInbound,
};

constexpr NetPermissionFlags operator|(NetPermissionFlags a, NetPermissionFlags b)
{
    using U = std::underlying_type_t<NetPermissionFlags>;
    return static_cast<NetPermissionFlags>(static_cast<U>(a) | static_cast<U>(b));
}

constexpr NetPermissionFlags& operator|=(NetPermissionFlags& a, NetPermissionFlags b)
{
    return a = a | b;
}

/** The directions a -whitelist entry applies to, as bits. */
enum class ConnectionDirection : uint8_t {
    None = 0,
    In = (1U << 0),
    Out = (1U << 1),
    Both = In | Out,
};

constexpr ConnectionDirection operator|(ConnectionDirection a, ConnectionDirection b)
{
    using U = std::underlying_type_t<ConnectionDirection>;
    return static_cast<ConnectionDirection>(static_cast<U>(a) | static_cast<U>(b));
}

constexpr ConnectionDirection& operator|=(ConnectionDirection& a, ConnectionDirection b)
{
    return a = a | b;
}

/** Whether every bit of `b` is in `a`. */
constexpr bool HasFlag(ConnectionDirection a, ConnectionDirection b)
{
    using U = std::underlying_type_t<ConnectionDirection>;
    return (static_cast<U>(a) & static_cast<U>(b)) == static_cast<U>(b);
}

/** Whether every bit of `f` is set in `flags` (so NoBan needs both of its bits). */
constexpr bool HasFlag(NetPermissionFlags flags, NetPermissionFlags f)
{
    using U = std::underlying_type_t<NetPermissionFlags>;
    return (static_cast<U>(flags) & static_cast<U>(f)) == static_cast<U>(f);
}

/** Removes the bits of `f` from `flags`. */
constexpr void ClearFlag(NetPermissionFlags& flags, NetPermissionFlags f)
{
    using U = std::underlying_type_t<NetPermissionFlags>;
    flags = static_cast<NetPermissionFlags>(static_cast<U>(flags) & ~static_cast<U>(f));
}

/** The names of the permissions held, in a fixed order; force inbound and the implicit mark are never
 *  named (a force-inbound peer shows "noban" and "download"). */
std::vector<std::string> NetPermissionNames(NetPermissionFlags flags);

/**
 * Reads the optional "permissions@" prefix of a -whitebind or -whitelist value. Without an at sign
 * the flags are Implicit, the direction inbound and the offset 0. Without a direction output ("out"
 * is then an error) the value is taken as a -whitebind value. On success the error is cleared and
 * `readen` is the offset of the address part.
 */
[[nodiscard]] bool ParsePermissionFlags(const std::string& str, NetPermissionFlags& output, ConnectionDirection* output_connection_direction,
                          size_t& readen, bilingual_str& error);

/** The result of ParseWhitebindOption. */
struct WhitebindEntry {
    NetPermissionFlags flags{NetPermissionFlags::None};
    CService service;
};

/** The result of ParseWhitelistOption. */
struct WhitelistEntry {
    NetPermissionFlags flags{NetPermissionFlags::None};
    CSubNet subnet;
};

/** Parses a -whitebind value; on failure `entry` is untouched and `error` holds the message. */
[[nodiscard]] bool ParseWhitebindOption(const std::string& str, WhitebindEntry& entry, bilingual_str& error);

/** Parses a -whitelist value; on failure `entry` is untouched and `error` holds the message. */
[[nodiscard]] bool ParseWhitelistOption(const std::string& str, WhitelistEntry& entry, ConnectionDirection& direction, bilingual_str& error);

#endif // VESSARO_NET_PERMISSIONS_H
