// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_ADDRMAN_H
#define VESSARO_ADDRMAN_H

#include <netaddress.h>
#include <serialize.h>
#include <util/time.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

class AddrManImpl;
class NetGroupManager;
class uint256;

/** The node clock in whole seconds. */
inline NodeSeconds AddrManNow() { return std::chrono::time_point_cast<std::chrono::seconds>(NodeClock::now()); }

/** Entry id of the address manager; -1 marks an empty table slot. */
using nid_type = int64_t;

/** A payload of a newer format than this node can read; the loader moves such a file aside. */
class InvalidAddrManVersionError : public StreamFailure
{
public:
    using StreamFailure::StreamFailure;
};

/** Where an entry sits in the address manager's tables. */
struct AddrPosition {
    bool in_tried;
    //! 1 for a tried entry, else the number of new-table slots that hold it
    int ref_count;
    int bucket;
    int slot;

    friend bool operator==(const AddrPosition&, const AddrPosition&) = default;
};

/** One address-manager entry: the address record plus what the manager learnt about it. */
class AddrInfo : public CAddress
{
public:
    //! last connection attempt (memory only)
    NodeSeconds m_last_attempt{0s};
    //! last attempt counted as a failure (memory only)
    NodeSeconds m_last_counted_attempt{0s};
    //! the peer that announced the entry when it was created
    CNetAddr m_origin;
    //! last successful connection; 0 means never
    NodeSeconds m_last_success_time{0s};
    //! counted attempts since the last success
    int nAttemptCount{0};
    //! number of new-table slots that hold this entry (0 while in tried)
    int nRefCount{0};
    bool fInTried{false};
    //! position in vRandom; changed also by read-only operations
    mutable int nRandomIndex{-1};

    AddrInfo() = default;
    AddrInfo(const CAddress& addrIn, const CNetAddr& addrSource) : CAddress{addrIn}, m_origin{addrSource} {}

    // The source follows the payload's encoding, carried by the stream's address parameters.
    template <typename Stream>
    void Serialize(Stream& s) const
    {
        CAddress::Serialize(s);
        s << m_origin << Using<ChronoFormatter<int64_t>>(m_last_success_time) << nAttemptCount;
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        CAddress::Unserialize(s);
        s >> m_origin >> Using<ChronoFormatter<int64_t>>(m_last_success_time) >> nAttemptCount;
    }

    /** Tried bucket, 0..255: one address group maps to at most 8 of them. */
    int TriedBucketOf(const uint256& key, const NetGroupManager& netgroupman) const;
    /** New bucket for the given source, 0..1023: one source group maps to at most 64 of them. */
    int NewBucketOf(const uint256& key, const CNetAddr& src, const NetGroupManager& netgroupman) const;
    /** Slot within a bucket, 0..63; depends on the key, the table, the bucket and the service only. */
    int SlotOf(const uint256& key, bool fNew, int bucket) const;

    /** Whether the entry is not worth keeping or handing out any more. */
    bool IsUseless(NodeSeconds now) const;
    /** The relative chance of selecting this entry, in (0, 1]. */
    double SelectionWeight(NodeSeconds now) const;
};

/**
 * The node's memory of other nodes' addresses: a new table of announced addresses and a tried
 * table of addresses that accepted a connection, with key-dependent placement. Every operation
 * locks the manager, runs the optional consistency check before and after, and forwards.
 */
class AddrMan
{
public:
    AddrMan(const NetGroupManager& netgroupman, bool deterministic, int32_t consistency_check_ratio);
    ~AddrMan();

    template <typename Stream>
    void Serialize(Stream& s_) const;
    template <typename Stream>
    void Unserialize(Stream& s_);

    /** Entries in total, of one network, or of one table. */
    size_t Count(std::optional<Network> net = std::nullopt, std::optional<bool> in_new = std::nullopt) const;

    /** Adds announced addresses; true when at least one was placed in a new slot. */
    bool Add(const std::vector<CAddress>& vAddr, const CNetAddr& source, std::chrono::seconds time_penalty = 0s);

    /** A successful connection: moves the entry to tried (or notes a collision). */
    bool MarkGood(const CService& addr, NodeSeconds time = AddrManNow());

    void RecordAttempt(const CService& addr, bool fCountFailure, NodeSeconds time = AddrManNow());

    /** Settles pending tried-table collisions. */
    void ResolveCollisions();

    /** The tried entry a pending collision would displace, with its last attempt; empty when none. */
    std::pair<CAddress, NodeSeconds> PickCollisionTest();

    /** An address to connect to, with its last attempt; the empty result when none qualifies. */
    std::pair<CAddress, NodeSeconds> Select(bool new_only = false, const std::unordered_set<Network>& networks = {}) const;

    /** A random sample; max_addresses and max_pct of 0 mean no limit. */
    std::vector<CAddress> GetAddr(size_t max_addresses, size_t max_pct, std::optional<Network> network,
                                  bool filtered = true) const;

    /** How many entries offer every service bit of the mask and are not useless, up to limit. */
    size_t CountUsable(uint64_t services, size_t limit) const;

    /** Every entry of one table with its position; a new entry once per reference. */
    std::vector<std::pair<AddrInfo, AddrPosition>> ListEntries(bool from_tried) const;

    /** The address time is refreshed when a connection to it ends. */
    void RecordConnected(const CService& addr, NodeSeconds time = AddrManNow());

    void UpdateServices(const CService& addr, uint64_t nServices);

    std::optional<AddrPosition> LocateEntry(const CService& addr) const;

    /** The full consistency check, whatever the ratio: 0 or the first failing code. */
    int CheckAddrmanForTest() const;
    /** The secret placement key, for tests that recompute placements. */
    uint256 GetBucketKeyForTest() const;

private:
    const std::unique_ptr<AddrManImpl> m_impl;
};

#endif // VESSARO_ADDRMAN_H
