// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TXORPHANAGE_H
#define VESSARO_TXORPHANAGE_H

#include <node/eviction.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <primitives/transaction_identifier.h>
#include <util/time.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

class FastRandomContext;

/** How long an orphan is kept at most (a sweep may find it up to ORPHAN_SWEEP_DELAY later). */
inline constexpr std::chrono::seconds ORPHAN_LIFETIME{1200};
/** How long after the earliest remaining expiry the next expiry sweep runs. */
inline constexpr std::chrono::seconds ORPHAN_SWEEP_DELAY{300};
/** The heaviest orphan that is stored, in weight units. */
inline constexpr uint32_t MAX_ORPHAN_WEIGHT{400'000};

/** One stored orphan as seen from outside. */
struct OrphanSnapshot {
    CTransactionRef transaction;
    std::set<NodeId> announcing_peers;
    //! the entry time is ORPHAN_LIFETIME before it
    NodeSeconds expiry;
};

/**
 * Transactions from peers that spend outputs the node does not know yet. Remembers which peers
 * announced each orphan (each is charged its full weight), keeps per peer a work set of orphans
 * to retry once a parent was accepted, and drops orphans that are confirmed or conflicted by a
 * block, expired, left without announcers or evicted at random above the count limit. It
 * validates nothing.
 *
 * Not thread-safe: its owner guards every call.
 */
class TxOrphanage
{
public:
    /** Stores a new orphan (true); an already stored one only gains the peer as announcer, and one
     *  heavier than MAX_ORPHAN_WEIGHT is refused (false in both cases). */
    bool AddTx(const CTransactionRef& tx, NodeId peer);

    /** Whether the peer was newly added to the announcers of a stored orphan. */
    bool AddAnnouncer(const Wtxid& wtxid, NodeId peer);

    /** 1 when the orphan was stored and is now removed, else 0. */
    int EraseTx(const Wtxid& wtxid);

    /** Forgets the peer's work and announcements; erases the orphans it was the last announcer of. */
    void EraseForPeer(NodeId peer);

    /** Erases every orphan that spends an output the block's transactions spend. */
    void EraseForBlock(const CBlock& block);

    /** Sweeps expired orphans when a sweep is due, then evicts at random down to max_orphans. */
    void LimitOrphans(uint32_t max_orphans, FastRandomContext& rng);

    /** Queues the orphans spending the transaction's outputs for retry, each with one of its
     *  announcers picked at random. */
    void AddChildrenToWorkSet(const CTransaction& tx, FastRandomContext& rng);

    /** The next stored orphan of the peer's work set (smallest wtxid first), or null. */
    CTransactionRef TakeFromWorkSet(NodeId peer);

    bool HasWorkFor(NodeId peer) const;

    CTransactionRef FindOrphan(const Wtxid& wtxid) const;
    bool ContainsOrphan(const Wtxid& wtxid) const;
    bool IsAnnouncedBy(const Wtxid& wtxid, NodeId peer) const;

    /** The orphans spending outputs of the parent that the peer announced, newest first, each once. */
    std::vector<CTransactionRef> ChildrenAnnouncedBy(const CTransactionRef& parent, NodeId peer) const;

    /** Every orphan, in wtxid byte order. */
    std::vector<OrphanSnapshot> ListOrphans() const;

    size_t Size() const { return m_entries.size(); }
    /** The weight of all stored orphans. */
    uint32_t TotalOrphanUsage() const { return m_weight_total; }
    /** The weight of the orphans the peer announced, 0 for an unknown peer. */
    uint32_t UsageByPeer(NodeId peer) const;
    /** The number of (orphan, announcer) pairs. */
    uint32_t AnnouncementTotal() const { return m_announcement_total; }

private:
    struct OrphanEntry {
        CTransactionRef transaction;
        std::set<NodeId> announcing_peers;
        NodeSeconds expiry;
        //! where this entry's handle sits in m_orphan_list
        size_t list_index;
    };
    using EntryIter = std::map<Wtxid, OrphanEntry>::iterator;

    struct IterByWtxid {
        bool operator()(const EntryIter& a, const EntryIter& b) const { return a->first < b->first; }
    };

    struct OrphanPeerRecord {
        std::set<Wtxid> work_set;
        //! each orphan the peer announced counts in full
        uint32_t announced_weight{0};
    };

    uint32_t m_weight_total{0};
    uint32_t m_announcement_total{0};
    std::map<Wtxid, OrphanEntry> m_entries;
    std::map<NodeId, OrphanPeerRecord> m_peer_records;
    //! the stored orphans spending each outpoint; a key exists only with a non-empty set
    std::map<COutPoint, std::set<EntryIter, IterByWtxid>> m_spenders_by_outpoint;
    //! one handle per entry in no order, for constant-time random eviction
    std::vector<EntryIter> m_orphan_list;
    NodeSeconds m_next_expiry_sweep{};
};

#endif // VESSARO_TXORPHANAGE_H
