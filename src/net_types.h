// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_NET_TYPES_H
#define VESSARO_NET_TYPES_H

#include <netaddress.h>

#include <cstdint>
#include <map>

class UniValue;

/** One ban: when it was made and when it ends, in seconds since the UNIX epoch. */
class BanRecord
{
public:
    /** The only version read back from the ban list. */
    static constexpr int32_t CURRENT_VERSION{1};

    int32_t version{CURRENT_VERSION};
    int64_t ban_created{0};
    int64_t banned_until{0};

    BanRecord() = default;
    BanRecord(int64_t time_created, int64_t ban_until) : ban_created{time_created}, banned_until{ban_until} {}

    /** Reads "version", "ban_created" and "banned_until"; a missing, non-numeric or out-of-range value
     *  throws the JSON library's error. */
    explicit BanRecord(const UniValue& json);

    /** An object with "version", "ban_created" and "banned_until", in that order. */
    UniValue ToJson() const;

    friend bool operator==(const BanRecord&, const BanRecord&) = default;
};

/** The bans, one record per subnet, in subnet order. */
using banmap_t = std::map<CSubNet, BanRecord>;

/** The bans as a JSON array of ban objects, each with the subnet's text under "address" last. */
UniValue BanMapToJsonValue(const banmap_t& bans);

/**
 * Adds the bans of a JSON array to `bans`; an element naming a subnet already there replaces it.
 * Elements of an unknown version or with an address that is no valid subnet are dropped with a log
 * line; a JSON type error throws, leaving the elements read before it in the map.
 */
void BanMapFromJson(const UniValue& bans_json, banmap_t& bans);

#endif // VESSARO_NET_TYPES_H
