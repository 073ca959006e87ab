// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TXREQUEST_H
#define VESSARO_TXREQUEST_H

#include <node/eviction.h>
#include <primitives/transaction_identifier.h>
#include <uint256.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

/**
 * Decides from which announcing peer, and when, each announced transaction is requested. Every
 * (peer, hash) announcement is one record; per hash at most one request is outstanding, given to
 * the ready announcer of highest priority (preferred peers first, then a per-node random but
 * stable order). When a request expires, is answered, or its peer goes away, the next-best
 * announcer takes over. It sees only hashes, peer ids and the caller's times; it reads no clock.
 *
 * Not thread-safe: its owner serialises every call.
 */
class TxRequestScheduler
{
public:
    class Impl;

    /** With deterministic set, both priority keys are 0, so priorities depend only on the inputs. */
    explicit TxRequestScheduler(bool deterministic = false);
    ~TxRequestScheduler();
    TxRequestScheduler(const TxRequestScheduler&) = delete;
    TxRequestScheduler& operator=(const TxRequestScheduler&) = delete;

    /** Records the announcement unless the peer already announced the hash (then nothing changes). */
    void AddAnnouncement(NodeId peer, const GenTxid& gtxid, bool preferred, std::chrono::microseconds reqtime);

    /** The peer's candidate for the hash becomes the hash's one outstanding request, until expiry. */
    void MarkRequested(NodeId peer, const uint256& txhash, std::chrono::microseconds expiry);

    /** The peer answered (with the transaction or without): its record is completed. */
    void MarkResponded(NodeId peer, const uint256& txhash);

    /** Removes all records of the peer; another announcer takes over each hash it held. */
    void PeerDisconnected(NodeId peer);

    /** Removes every record of the hash. */
    void ForgetTx(const uint256& txhash);

    /**
     * Moves time to now, appending to expired (cleared first) the requests that timed out, and
     * returns the hashes the peer should be asked for now, in the order it announced them.
     * Nothing is marked requested: the caller calls MarkRequested for what it asks for.
     */
    std::vector<GenTxid> SelectRequestable(NodeId peer, std::chrono::microseconds now,
                                           std::vector<std::pair<NodeId, GenTxid>>* expired = nullptr);

    /** Appends the peers whose record of the hash is not completed. */
    void ListCandidatePeers(const uint256& txhash, std::vector<NodeId>& out) const;

    /** The peer's records. */
    size_t Count(NodeId peer) const;
    /** The peer's outstanding requests. */
    size_t CountRequested(NodeId peer) const;
    /** The peer's records that are neither requested nor completed. */
    size_t CountCandidates(NodeId peer) const;
    /** All records. */
    size_t Size() const;

    /** Ends the process when the bookkeeping is inconsistent. */
    void CheckConsistency() const;
    /** Ends the process when a record's time contradicts its state, as of the last SelectRequestable. */
    void CheckTimeInvariants(std::chrono::microseconds now) const;

private:
    std::unique_ptr<Impl> m_impl;
};

#endif // VESSARO_TXREQUEST_H
