// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The transaction side of the peer manager: announcements, received transactions, packages and
// orphans, relaying accepted transactions to every peer, the trickled announcements and the
// answer to "mempool", and the periodic re-announcement of our own unrequested transactions.

#include <net_processing_impl.h>

#include <consensus/validation.h>
#include <logging.h>
#include <mempool_accept.h>
#include <mempool_chainstate.h>
#include <connman.h>
#include <net.h>
#include <scheduler.h>
#include <script/script.h>
#include <txmempool.h>
#include <util/strencodings.h>
#include <validation.h>

#include <algorithm>
#include <unordered_set>

namespace {

/** Most entries of a "notfound" whose transaction items are taken into account. */
constexpr size_t MAX_PEER_TX_ANNOUNCEMENTS_NOTFOUND{5016};
/** Rejected transactions at or above this memory estimate stay out of the extra ring. */
constexpr uint64_t MAX_EXTRA_TX_ESTIMATE{100'000};
/** Mean wait between two announcement rounds to an outbound peer, and to the inbound peers of a network. */
constexpr std::chrono::microseconds OUTBOUND_INVENTORY_BROADCAST_INTERVAL{std::chrono::seconds{2}};
// An exponential wait drawn around this mean can be much shorter or longer than five seconds;
// AnnounceTransactions shares one such draw among the inbound peers of a network.
constexpr std::chrono::microseconds INBOUND_INVENTORY_BROADCAST_INTERVAL{std::chrono::seconds{5}};
/** Transactions announced per round: a base, growing with the queue, and a ceiling. */
constexpr unsigned int INVENTORY_BROADCAST_TARGET{70};
// Added for each whole thousand queued hashes, so 999 queued still gives the base of 70 and 2,500
// gives 80.
constexpr unsigned int INVENTORY_BROADCAST_PER_THOUSAND{5};
// Reached at 186,000 queued hashes: 70 + 5 * 186 = 1000. A longer queue is spread over more
// rounds.
constexpr unsigned int INVENTORY_BROADCAST_MAX{1000};
/** Most requests in one "getdata". */
constexpr size_t MAX_GETDATA_SZ{1000};
/** Re-announcement of our own transactions: a fixed wait plus a random part. */
constexpr std::chrono::seconds REATTEMPT_BROADCAST_DELAY{600};
// RandomBelow excludes its bound, so the whole wait runs from 600 seconds to just under 900.
constexpr int64_t REATTEMPT_BROADCAST_JITTER_MS{300'000};

/** Allocations of n bytes count in 16-byte steps after a 31-byte round-up, nothing for none. */
uint64_t AllocationUsage(size_t n) { return n == 0 ? 0 : ((n + 31) / 16) * 16; }

/** Scripts up to 36 bytes live inside the script object. */
uint64_t ScriptUsage(const CScript& script) { return script.size() > 36 ? AllocationUsage(script.capacity()) : 0; }

/** Order of the announcement heap: its top is the queued hash the pool would consider soonest
 *  (hashes no longer in the pool first, then fewer ancestors, then higher fee rate). */
class InventoryAnnouncementOrder
{
    // Held by reference: the pool has to outlive the comparator and the heap operations that use
    // it.
    const CTxMemPool& m_pool;
    // Tells the pool whether the queued hashes are wtxids or txids. It has to match the kind
    // RelayTransaction queued for this peer, or the lookups miss.
    const bool m_wtxid;

public:
    InventoryAnnouncementOrder(const CTxMemPool& pool, bool wtxid) : m_pool{pool}, m_wtxid{wtxid} {}
    // The arguments are swapped because the standard heap functions put the greatest element on
    // top. With the swap, "less" means "later in the pool's order", so the pool's first choice
    // comes off first.
    bool operator()(const std::set<uint256>::iterator& a, const std::set<uint256>::iterator& b) const
    {
        return m_pool.CompareDepthAndScore(*b, *a, m_wtxid);
    }
};

// A txid item counts with or without the witness flag, a wtxid item just in its plain form.
bool IsTxItem(uint32_t type) { return type == INV_TX || type == INV_WTX || type == (INV_TX | INV_WITNESS_FLAG); }

/** Hashes of one "inv" message, under the manager's keys. */
class InvHashSet
{
    std::unordered_set<uint256, SipSaltedHasher> m_set;

public:
    explicit InvHashSet(const SipSaltedHasher& hasher) : m_set{0, hasher} {}
    // Returns false when the hash was already in the message, which lets the caller skip the
    // repeat.
    bool Insert(const uint256& hash) { return m_set.insert(hash).second; }
};

} // namespace

// Counts heap blocks by capacity rather than size, since spare capacity occupies memory too. A
// script with a capacity of 100 bytes adds ((100 + 31) / 16) * 16 = 128; one of 36 bytes or fewer
// adds nothing. The transaction object itself is not included. KeepExtraTransaction adds and later
// subtracts this figure, so it must stay the same for an unchanged transaction.
uint64_t EstimateTxMemoryUsage(const CTransaction& tx)
{
    uint64_t usage{AllocationUsage(tx.vin.capacity() * sizeof(CTxIn)) + AllocationUsage(tx.vout.capacity() * sizeof(CTxOut))};
    for (const CTxIn& txin : tx.vin) {
        usage += ScriptUsage(txin.scriptSig);
        // The stack needs one block for its array of vector objects; each item's bytes are a
        // further block, added in the next step.
        usage += AllocationUsage(txin.scriptWitness.stack.capacity() * sizeof(std::vector<unsigned char>));
        for (const auto& item : txin.scriptWitness.stack) usage += AllocationUsage(item.capacity());
    }
    for (const CTxOut& txout : tx.vout) usage += ScriptUsage(txout.scriptPubKey);
    return usage;
}

// --- the download manager at the peer's lifecycle ---

void PeerManagerImpl::TxDownloadPeerAdded(NodeId nodeid)
{
    LOCK(m_tx_fetcher_mutex);
    // A node id must come in without leftover download state, otherwise requests or orphans of
    // another connection would be charged to it.
    m_tx_fetcher.AssertEmpty(nodeid);
}

void PeerManagerImpl::TxDownloadPeerConnected(const CNode& node, const Peer& peer, bool preferred)
{
    LOCK2(cs_main, m_tx_fetcher_mutex);
    // The wtxid flag is read here once and handed over as a plain value, so wtxid relay has to be
    // settled with the peer before this call.
    m_tx_fetcher.OnPeerConnected(node.m_id, node::TxPeerConnectionInfo{
                                                preferred, HasFlag(node.m_permissions, NetPermissionFlags::Relay),
                                                peer.m_relays_wtxid.load()});
}

void PeerManagerImpl::TxDownloadPeerRemoved(NodeId nodeid)
{
    // The caller already holds cs_main, which keeps the order used throughout: cs_main first,
    // m_tx_fetcher_mutex second.
    AssertLockHeld(cs_main);
    LOCK(m_tx_fetcher_mutex);
    m_tx_fetcher.OnPeerDisconnected(nodeid);
}

void PeerManagerImpl::TxDownloadAssertEmpty()
{
    AssertLockHeld(cs_main);
    LOCK(m_tx_fetcher_mutex);
    m_tx_fetcher.AssertEmpty();
}

void PeerManagerImpl::TxDownloadBlockConnected(const CBlock& block)
{
    LOCK(m_tx_fetcher_mutex);
    m_tx_fetcher.OnBlockConnected(block);
}

void PeerManagerImpl::ActiveTipChange(const CBlockIndex&, bool initial_download)
{
    // Announcements and transaction payloads are ignored during initial download as well, so the
    // fetcher is not told of each tip on the way.
    if (initial_download) return;
    LOCK(m_tx_fetcher_mutex);
    m_tx_fetcher.OnActiveTipChange();
}

void PeerManagerImpl::BlockDisconnected(const std::shared_ptr<const CBlock>&, const CBlockIndex*)
{
    LOCK(m_tx_fetcher_mutex);
    m_tx_fetcher.OnBlockDisconnected();
}

void PeerManagerImpl::SetMaxOrphanTransactions(uint32_t max)
{
    // The message thread uses the manager's random context under the same lock order.
    LOCK(g_message_processing_mutex);
    LOCK2(cs_main, m_tx_fetcher_mutex);
    m_tx_fetcher.SetMaxOrphans(max);
}

// The list is a snapshot taken under the lock; orphans may come and go as soon as the call
// returns.
std::vector<OrphanSnapshot> PeerManagerImpl::GetOrphanTransactions()
{
    LOCK(m_tx_fetcher_mutex);
    return m_tx_fetcher.ListOrphans();
}

// The answer may be out of date once the lock is released. ProcessOrphanTx copes with that: it
// asks for the next orphan itself and returns false when there is none.
bool PeerManagerImpl::HasOrphanWork(NodeId nodeid)
{
    LOCK(m_tx_fetcher_mutex);
    return m_tx_fetcher.HasOrphanWork(nodeid);
}

// --- received messages ---

void PeerManagerImpl::ProcessInvMessage(CNode& pfrom, Peer& peer, DataStream& vRecv, const std::atomic<bool>& interrupt)
{
    std::vector<CInv> invs;
    vRecv >> invs;
    // An oversized message is dropped whole, before any item is handled; exactly MAX_INV_SZ items
    // still pass.
    if (invs.size() > MAX_INV_SZ) {
        Misbehaving(peer, tinyformat::formatString("inv message size = %u", invs.size()));
        return;
    }
    const bool reject_txs{ShouldRejectIncomingTxs(pfrom)};
    // Txids and wtxids are kept apart because they are different announcements even with equal
    // bytes, as for a transaction without witness data. A wtxid peer can fill both sets, since its
    // witness-flagged txid items are accepted too.
    InvHashSet txid_seen{m_inv_hasher};
    InvHashSet wtxid_seen{m_inv_hasher};
    LOCK2(cs_main, m_tx_fetcher_mutex);
    const auto now{GetTime<std::chrono::microseconds>()};
    // Filled in by ProcessBlockInv and acted on after the loop, so a message naming many blocks
    // leads to at most one header request from here.
    std::optional<uint256> best_block;
    for (const CInv& inv : invs) {
        // Leaving on interrupt also skips the header request after the loop.
        if (interrupt) return;
        // A peer relaying by wtxid names transactions by wtxid, others by txid; the witness-flagged
        // txid form is taken from everyone.
        if (peer.m_relays_wtxid ? inv.type == INV_TX : inv.type == INV_WTX) continue;
        if (inv.type == INV_BLOCK) {
            ProcessBlockInv(pfrom, inv, best_block);
            continue;
        }
        if (!IsTxItem(inv.type)) {
            // An unknown type costs the peer nothing; the remaining items are still read.
            LogDebug(VXLog::NET, "Unknown inv type \"%s\" received from peer=%d\n", inv.ToString(), pfrom.m_id);
            continue;
        }
        // Tested after the block branch, so a peer that may not send transactions can still
        // announce blocks.
        if (reject_txs) {
            // The items before this one stay handled; the rest and the header request are dropped.
            LogDebug(VXLog::NET, "transaction (%s) inv sent in violation of protocol, %s\n", inv.hash.ToString(),
                     pfrom.DisconnectText(g_log_peer_addresses));
            pfrom.m_disconnect_requested = true;
            return;
        }
        const GenTxid gtxid{InvToGenTxid(inv)};
        if (!(gtxid.IsWtxid() ? wtxid_seen : txid_seen).Insert(gtxid.GetHash())) continue;
        // Recorded even during initial download, ahead of the check that follows: the peer has the
        // transaction, and announcing it back would be wasted.
        MarkTxKnown(peer, gtxid.GetHash());
        if (m_chainman.IsInInitialBlockDownload()) continue;
        const bool known{m_tx_fetcher.ProcessAnnouncement(pfrom.m_id, gtxid, now)};
        LogDebug(VXLog::NET, "got inv: %s  %s peer=%d\n", inv.ToString(), known ? "have" : "new", pfrom.m_id);
    }
    if (best_block) RequestHeadersForBlockInv(pfrom, peer, *best_block);
}

// Runs a received transaction through the fetcher first and through validation second. The fetcher
// can answer that this transaction needs no validation, and may then offer a package to try
// instead. Both locks stay held from that answer until the outcome is reported back, so the
// fetcher's state and the pool's cannot drift apart in between.
void PeerManagerImpl::ProcessTxPayload(CNode& pfrom, Peer& peer, DataStream& vRecv)
{
    if (ShouldRejectIncomingTxs(pfrom)) {
        LogDebug(VXLog::NET, "transaction sent in violation of protocol, %s", pfrom.DisconnectText(g_log_peer_addresses));
        pfrom.m_disconnect_requested = true;
        return;
    }
    // Returns before the payload is deserialized, so transactions cost little while blocks are
    // being caught up.
    if (m_chainman.IsInInitialBlockDownload()) return;

    CTransactionRef ptx;
    vRecv >> TX_WITH_WITNESS(ptx);
    const Txid& txid = ptx->GetHash();
    const Wtxid& wtxid = ptx->GetWitnessTxid();
    // The key must be the kind of hash RelayTransaction looks up for this peer. Storing the txid
    // for a wtxid peer would let us announce its own transaction back to it.
    MarkTxKnown(peer, peer.m_relays_wtxid ? wtxid.ToUint256() : txid.ToUint256());

    LOCK2(cs_main, m_tx_fetcher_mutex);
    auto [should_validate, package_to_validate] = m_tx_fetcher.ReceivedTx(pfrom.m_id, ptx);
    if (!should_validate) {
        if (HasFlag(pfrom.m_permissions, NetPermissionFlags::ForceRelay)) {
            // A forcerelay peer can have a transaction queued again for the others, but just one
            // the pool holds; a rejected one is logged and goes no further.
            if (m_mempool.exists(GenTxid::Txid(txid.ToUint256()))) {
                LogInfo("Force relaying tx %s (wtxid=%s) from peer=%d\n", txid.ToString(), wtxid.ToString(), pfrom.m_id);
                RelayTransaction(txid, wtxid);
            } else {
                LogInfo("Not relaying non-mempool transaction %s (wtxid=%s) from forcerelay peer=%d\n", txid.ToString(),
                        wtxid.ToString(), pfrom.m_id);
            }
        }
        if (package_to_validate) ProcessPackage(*package_to_validate);
        return;
    }

    const MempoolAcceptResult result{ProcessMempoolTransaction(m_chainman, &m_mempool, ptx, /*test_accept=*/false, {})};
    if (result.m_result_type == MempoolAcceptResult::ResultType::VALID) {
        ProcessValidTx(pfrom.m_id, ptx, result.m_replaced_transactions);
        pfrom.m_last_new_tx_time = GetTime<std::chrono::seconds>();
    }
    if (result.m_state.IsInvalid()) {
        // This is the one caller that passes true and runs the returned package. The transaction
        // comes straight from the peer here, while orphans and package members have been seen
        // before.
        if (auto package{ProcessInvalidTx(pfrom.m_id, ptx, result.m_state, /*first_time_failure=*/true)}) {
            ProcessPackage(*package);
        }
    }
}

void PeerManagerImpl::ProcessNotFound(CNode& pfrom, DataStream& vRecv)
{
    std::vector<CInv> invs;
    vRecv >> invs;
    std::vector<uint256> hashes;
    // With too many entries the list stays empty, yet the fetcher is still called, with nothing to
    // mark as not found.
    if (invs.size() <= MAX_PEER_TX_ANNOUNCEMENTS_NOTFOUND) {
        for (const CInv& inv : invs) {
            if (IsTxItem(inv.type)) hashes.push_back(inv.hash);
        }
    }
    LOCK(m_tx_fetcher_mutex);
    m_tx_fetcher.HandleNotFound(pfrom.m_id, hashes);
}

// --- validation outcomes ---

void PeerManagerImpl::ProcessValidTx(NodeId nodeid, const CTransactionRef& tx, const std::list<CTransactionRef>& replaced)
{
    // Callers hold m_tx_fetcher_mutex. The acceptance is reported before relaying, and it queues
    // orphan children of this transaction for retry.
    m_tx_fetcher.OnMempoolAccepted(tx);
    size_t pool_size;
    size_t pool_usage;
    {
        // The scope ends before RelayTransaction on purpose. AnnounceTransactions takes the pool
        // lock while holding a peer's inventory mutex, so relaying with the pool locked would take
        // the two in reverse order and could deadlock.
        LOCK(m_mempool.cs);
        pool_size = m_mempool.size();
        pool_usage = m_mempool.DynamicMemoryUsage();
    }
    LogDebug(VXLog::MEMPOOL, "AcceptToMemoryPool: peer=%d: accepted %s (wtxid=%s) (poolsz %u txn, %u kB)\n", nodeid,
             tx->GetHash().ToString(), tx->GetWitnessTxid().ToString(), pool_size, pool_usage / 1000);
    RelayTransaction(tx->GetHash(), tx->GetWitnessTxid());
    // KeepExtraTransaction computes positions modulo this limit, so zero must not get that far.
    if (m_opts.extra_txs_limit == 0) return;
    for (const CTransactionRef& removed : replaced) KeepExtraTransaction(removed, EstimateTxMemoryUsage(*removed));
}

std::optional<node::PackageToValidate> PeerManagerImpl::ProcessInvalidTx(NodeId nodeid, const CTransactionRef& tx,
                                                                         const TxValidationState& state,
                                                                         bool first_time_failure)
{
    // The sender may have disconnected since, notably for orphans and packages, so the pointer can
    // be null. The rejection is still recorded; marking the parents is skipped.
    const PeerRef peer{GetPeerRef(nodeid)};
    LogDebug(VXLog::MEMPOOLREJ, "%s (wtxid=%s) from peer=%d was not accepted: %s\n", tx->GetHash().ToString(),
             tx->GetWitnessTxid().ToString(), nodeid, state.ToString());
    node::RejectedTxTodo outcome{m_tx_fetcher.MempoolRejectedTx(tx, state, nodeid, first_time_failure)};
    if (outcome.m_add_to_extra_txs && m_opts.extra_txs_limit != 0) {
        const uint64_t estimate{EstimateTxMemoryUsage(*tx)};
        // An estimate of 99,999 is kept, one of 100,000 is not. Transactions replaced in the pool
        // enter the ring through ProcessValidTx without this cap.
        if (estimate < MAX_EXTRA_TX_ESTIMATE) KeepExtraTransaction(tx, estimate);
    }
    if (peer) {
        // The peer that sent an orphan has its parents, so it is not told about them.
        for (const Txid& parent : outcome.m_missing_parents) MarkTxKnown(*peer, parent.ToUint256());
    }
    // A member of a local object is not moved implicitly on return, hence the explicit move.
    // Callers that discard the package keep one rejection from setting off a chain of further
    // package attempts.
    return std::move(outcome.m_package_to_try);
}

// Expects cs_main and m_tx_fetcher_mutex to be held, as ProcessTxPayload does, because the result
// goes back into the fetcher.
void PeerManagerImpl::ProcessPackage(const node::PackageToValidate& package)
{
    const PackageMempoolAcceptResult result{AcceptPackageToMemoryPool(m_chainman.GetActiveChainstate(), m_mempool,
                                                                      package.m_package, /*test_accept=*/false,
                                                                      /*client_maxfeerate=*/std::nullopt, {})};
    LogDebug(VXLog::TXPACKAGES, "package evaluation for %s: %s\n", package.Describe(),
             result.m_state.IsValid() ? "package accepted" : "package rejected");
    HandlePackageResult(package, result);
}

void PeerManagerImpl::HandlePackageResult(const node::PackageToValidate& package, const PackageMempoolAcceptResult& result)
{
    // The rejection of the package as a combination is recorded separately from the verdicts on
    // its members, which are handled one by one in the loop.
    if (result.m_state.IsInvalid()) m_tx_fetcher.OnPackageRejected(package.m_package);
    // The loop is written for one parent and one child, at index 0 and index 1.
    if (package.m_package.size() != 2) return;
    // Child first: it leaves the orphan pool before the parent's acceptance queues its orphan
    // children for retry.
    for (size_t i = package.m_package.size(); i-- > 0;) {
        const CTransactionRef& tx{package.m_package[i]};
        // m_sender_ids runs parallel to m_package: each member is credited to the peer that sent
        // it, and parent and child may have different senders.
        const NodeId sender{package.m_sender_ids[i]};
        const auto it{result.m_tx_results.find(tx->GetWitnessTxid())};
        // Validation may stop before it reaches a member. Without a verdict there is nothing to
        // report for it.
        if (it == result.m_tx_results.end()) continue;
        const MempoolAcceptResult& tx_result{it->second};
        switch (tx_result.m_result_type) {
        case MempoolAcceptResult::ResultType::VALID:
            ProcessValidTx(sender, tx, tx_result.m_replaced_transactions);
            break;
        case MempoolAcceptResult::ResultType::INVALID:
        case MempoolAcceptResult::ResultType::DIFFERENT_WITNESS:
            (void)ProcessInvalidTx(sender, tx, tx_result.m_state, /*first_time_failure=*/false);
            break;
        // Already in the pool before this package, so it is neither announced again nor counted as
        // a failure.
        case MempoolAcceptResult::ResultType::MEMPOOL_ENTRY:
            break;
        }
    }
}

// Retries this peer's queued orphans until one gets a definite outcome, accepted or rejected, and
// then returns true. The locks are thus released between two such orphans, and the caller can come
// back for more. False means that no queued orphan is left.
bool PeerManagerImpl::ProcessOrphanTx(Peer& peer)
{
    LOCK2(cs_main, m_tx_fetcher_mutex);
    while (CTransactionRef orphan{m_tx_fetcher.NextOrphanToRetry(peer.m_id)}) {
        const MempoolAcceptResult result{ProcessMempoolTransaction(m_chainman, &m_mempool, orphan, /*test_accept=*/false, {})};
        const TxValidationState& state{result.m_state};
        const Txid& txid = orphan->GetHash();
        const Wtxid& wtxid = orphan->GetWitnessTxid();
        if (result.m_result_type == MempoolAcceptResult::ResultType::VALID) {
            LogDebug(VXLog::TXPACKAGES, "   accepted orphan tx %s (wtxid=%s)\n", txid.ToString(), wtxid.ToString());
            ProcessValidTx(peer.m_id, orphan, result.m_replaced_transactions);
            return true;
        }
        // Another parent is still missing. This is no verdict, so nothing is reported and the next
        // candidate is tried in the same call.
        if (state.GetResult() == TxValidationResult::TX_INPUTS_MISSING) continue;
        LogDebug(VXLog::TXPACKAGES, "   invalid orphan tx %s (wtxid=%s) from peer=%d. %s\n", txid.ToString(),
                 wtxid.ToString(), peer.m_id, state.ToString());
        // States that say nothing about the transaction itself, such as an unset result or an
        // absent pool, are kept from the fetcher, which would otherwise record a rejection.
        if (state.IsInvalid() && state.GetResult() != TxValidationResult::TX_RESULT_UNSET &&
            state.GetResult() != TxValidationResult::TX_NO_MEMPOOL) {
            (void)ProcessInvalidTx(peer.m_id, orphan, state, /*first_time_failure=*/false);
        }
        return true;
    }
    return false;
}

// --- relaying ---

void PeerManagerImpl::RelayTransaction(const Txid& txid, const Wtxid& wtxid)
{
    for (const PeerRef& peer : AllPeerRefs()) {
        PeerTxRelay* tx_relay{peer->GetRelayState()};
        // Peers without transaction relay have no such state.
        if (!tx_relay) continue;
        LOCK(tx_relay->m_inventory_mutex);
        // Before its first announcement round the peer takes nothing: it asks with "mempool" or
        // hears of later transactions.
        if (tx_relay->m_next_inv_time == std::chrono::microseconds{0}) continue;
        const uint256& hash{peer->m_relays_wtxid ? wtxid.ToUint256() : txid.ToUint256()};
        if (!tx_relay->m_known_txs.Contains(std::span<const unsigned char>{hash.data(), hash.size()})) {
            // This queues a candidate and sends nothing. AnnounceTransactions checks pool, fee and
            // filter again when the peer's round comes, and the set absorbs a hash queued twice.
            tx_relay->m_txs_to_announce.insert(hash);
        }
    }
}

// Takes the peer's m_inventory_mutex itself and does nothing for a peer without transaction relay.
void PeerManagerImpl::MarkTxKnown(Peer& peer, const uint256& hash)
{
    PeerTxRelay* tx_relay{peer.GetRelayState()};
    if (!tx_relay) return;
    LOCK(tx_relay->m_inventory_mutex);
    tx_relay->m_known_txs.Insert(std::span<const unsigned char>{hash.data(), hash.size()});
}

// Stores a transaction in a ring of fixed length, overwriting the oldest slot, then trims by
// bytes. The estimate must equal EstimateTxMemoryUsage(*tx), since that is what gets subtracted
// when the slot is cleared. The limit must not be zero.
void PeerManagerImpl::KeepExtraTransaction(const CTransactionRef& tx, uint64_t estimate)
{
    const size_t limit{m_opts.extra_txs_limit};
    // Sized on first use; from then on the ring keeps its length and empty slots hold null.
    if (m_extra_txs.empty()) m_extra_txs.resize(limit);
    const auto clear_slot = [&](size_t pos) {
        if (m_extra_txs[pos]) {
            m_extra_txs_bytes -= EstimateTxMemoryUsage(*m_extra_txs[pos]);
            m_extra_txs[pos].reset();
        }
    };
    // The slot is cleared before it is overwritten, so the old entry's bytes leave the total.
    clear_slot(m_extra_txs_next);
    m_extra_txs[m_extra_txs_next] = tx;
    m_extra_txs_bytes += estimate;
    m_extra_txs_next = (m_extra_txs_next + 1) % limit;
    // The oldest entries follow the newest: they go first until the ring fits its byte budget.
    // One round of the ring at most: after it every slot is empty.
    for (size_t visited = 0; m_extra_txs_bytes > m_opts.extra_txs_byte_limit && visited < limit; ++visited) {
        // With three slots, a budget of 100, sizes 40 and 50 in slots 0 and 1 and a new 30 in slot
        // 2, the total is 120: slot 0 is cleared, 80 remain, and the next write goes to slot 1. A
        // transaction larger than the whole budget ends up clearing every slot, its own included.
        clear_slot(m_extra_txs_next);
        m_extra_txs_next = (m_extra_txs_next + 1) % limit;
    }
}

// Queues each still unconfirmed-by-peers transaction again and then schedules its own next run.
// Repeating is cheap, because RelayTransaction passes over peers that already know the hash.
void PeerManagerImpl::ReattemptInitialBroadcast(CScheduler& scheduler)
{
    for (const Txid& txid : m_mempool.GetUnbroadcastTxs()) {
        if (const CTransactionRef tx{m_mempool.get(txid)}) {
            RelayTransaction(txid, tx->GetWitnessTxid());
        } else {
            // The transaction has left the pool, so there is nothing to announce and its entry is
            // taken off the list.
            m_mempool.RemoveUnbroadcastTx(txid, /*unchecked=*/true);
        }
    }
    ScheduleInitialBroadcastReattempt(scheduler);
}

void PeerManagerImpl::ScheduleInitialBroadcastReattempt(CScheduler& scheduler)
{
    const auto jitter{std::chrono::milliseconds{FastRandomContext().RandomBelow(REATTEMPT_BROADCAST_JITTER_MS)}};
    // A single run is scheduled, and that run schedules the next, so two runs of one chain do not
    // overlap. The task refers to both the manager and the scheduler, which must still exist when
    // it fires.
    scheduler.ScheduleAt([this, &scheduler] { ReattemptInitialBroadcast(scheduler); },
                         std::chrono::steady_clock::now() + REATTEMPT_BROADCAST_DELAY + jitter);
}

// --- the send pass ---

void PeerManagerImpl::RequestTransactions(CNode& pto, const Peer& peer, std::vector<CInv>& getdata,
                                          std::chrono::microseconds now)
{
    LOCK(m_tx_fetcher_mutex);
    for (const GenTxid& gtxid : m_tx_fetcher.GetRequestsToSend(pto.m_id, now)) {
        uint32_t type{INV_WTX};
        // A txid request asks for witness data if the peer offers it; the plain form would bring
        // the transaction stripped of its witness.
        if (!gtxid.IsWtxid()) type = (peer.m_peer_services & NODE_WITNESS) ? (INV_TX | INV_WITNESS_FLAG) : INV_TX;
        getdata.emplace_back(type, gtxid.GetHash());
        // The vector may already hold the caller's block requests, which count towards the
        // ceiling. Starting empty, 2,300 requests give two messages of 1,000 and leave 300 in the
        // vector for the caller to send.
        if (getdata.size() >= MAX_GETDATA_SZ) {
            PushPeerMessage(pto, "getdata", getdata);
            getdata.clear();
        }
    }
}

// Decides whether the peer may ask and then just sets a flag; AnnounceTransactions gives the
// answer in the peer's next round. The mempool permission overrides both refusals, while noban
// merely turns a disconnect into silence.
void PeerManagerImpl::ProcessMempoolRequest(CNode& pfrom, Peer& peer)
{
    const bool mempool_permission{HasFlag(pfrom.m_permissions, NetPermissionFlags::Mempool)};
    const bool noban{HasFlag(pfrom.m_permissions, NetPermissionFlags::NoBan)};
    if (!(peer.m_offered_services & NODE_BLOOM) && !mempool_permission) {
        if (!noban) {
            LogDebug(VXLog::NET, "mempool request with bloom filters disabled, %s\n", pfrom.DisconnectText(g_log_peer_addresses));
            pfrom.m_disconnect_requested = true;
        }
        return;
    }
    if (m_connman.IsUploadTargetReached(/*historical=*/false) && !mempool_permission) {
        if (!noban) {
            LogDebug(VXLog::NET, "mempool request with bandwidth limit reached, %s\n",
                     pfrom.DisconnectText(g_log_peer_addresses));
            pfrom.m_disconnect_requested = true;
        }
        return;
    }
    if (PeerTxRelay* tx_relay{peer.GetRelayState()}) {
        LOCK(tx_relay->m_inventory_mutex);
        tx_relay->m_mempool_requested = true;
    }
}

// Holds the peer's inventory mutex throughout and works in three steps: decide whether a round is
// due, answer a pending "mempool" request, then announce a limited part of the queue. Full
// messages are sent on the way; what remains in the inventory vector is left to the caller. The
// filter mutex is taken inside the inventory mutex.
void PeerManagerImpl::AnnounceTransactions(CNode& pto, Peer& peer, std::vector<CInv>& inventory, std::chrono::microseconds now)
{
    PeerTxRelay* tx_relay{peer.GetRelayState()};
    if (!tx_relay) return;
    LOCK(tx_relay->m_inventory_mutex);

    bool trickle{false};
    // A new peer's time is zero, so its first pass starts a round. Setting the time then is what
    // makes RelayTransaction begin to queue for it.
    if (tx_relay->m_next_inv_time < now) {
        trickle = true;
        if (pto.IsInbound()) {
            // Inbound peers of one network share one timer, so that connecting many times does
            // not reveal more about when we learnt of a transaction.
            auto& shared{m_inbound_inv_timers[pto.m_network_key]};
            // If the shared time was 8 and one peer comes at 10, a new time is drawn, say 14. A
            // second peer of that network coming at 11 gets 14 too, not a draw of its own.
            if (shared < now) shared = now + RandomExpDelay(m_rng, INBOUND_INVENTORY_BROADCAST_INTERVAL);
            tx_relay->m_next_inv_time = shared;
        } else {
            tx_relay->m_next_inv_time = now + RandomExpDelay(m_rng, OUTBOUND_INVENTORY_BROADCAST_INTERVAL);
        }
    } else if (HasFlag(pto.m_permissions, NetPermissionFlags::NoBan)) {
        // Noban peers are served on every pass. Their timer is left alone and is drawn anew when
        // it runs out.
        trickle = true;
    }
    if (!trickle) return;

    {
        LOCK(tx_relay->m_filter_mutex);
        // The peer does not want transactions, so what was queued is dropped instead of growing
        // without end.
        if (!tx_relay->m_relays_txs) tx_relay->m_txs_to_announce.clear();
    }
    const bool wtxid_relay{peer.m_relays_wtxid};
    const auto add_item = [&](const uint256& hash) {
        inventory.emplace_back(wtxid_relay ? INV_WTX : INV_TX, hash);
        if (inventory.size() == MAX_INV_SZ) {
            PushPeerMessage(pto, "inv", inventory);
            inventory.clear();
        }
    };
    const auto below_fee_filter = [](const MempoolTxInfo& info, CAmount filter_rate) {
        // The rate is per 1,000 virtual bytes: at a filter rate of 1,000, a transaction of 250
        // virtual bytes needs a fee of 250; 249 is skipped.
        return info.fee < CFeeRate{filter_rate}.FeeForSize(static_cast<uint32_t>(info.vsize));
    };
    const auto span_of = [](const uint256& hash) { return std::span<const unsigned char>{hash.data(), hash.size()}; };

    if (tx_relay->m_mempool_requested) {
        const std::vector<MempoolTxInfo> infos{m_mempool.GetAllTxInfo()};
        // Reset so that one request gets one answer. This answer covers the whole pool and is not
        // bound by the per-round limit.
        tx_relay->m_mempool_requested = false;
        const CAmount filter_rate{tx_relay->m_feefilter_received};
        LOCK(tx_relay->m_filter_mutex);
        for (const MempoolTxInfo& info : infos) {
            const uint256& hash{wtxid_relay ? info.tx->GetWitnessTxid().ToUint256() : info.tx->GetHash().ToUint256()};
            // Taken off the queue whether or not it passes the filters, so the step below does not
            // handle it a second time.
            tx_relay->m_txs_to_announce.erase(hash);
            if (below_fee_filter(info, filter_rate)) continue;
            // Matching can add to the peer's filter, so it needs the filter mutex and comes after
            // the fee check: a transaction under the fee rate must not alter the filter.
            if (tx_relay->m_filter && !tx_relay->m_filter->MatchAndUpdate(*info.tx, IsPayToPubKeyOrMultisig)) continue;
            tx_relay->m_known_txs.Insert(span_of(hash));
            add_item(hash);
        }
    }

    // A heap over the queue: only what is taken off it gets fully ordered.
    std::vector<std::set<uint256>::iterator> queue;
    queue.reserve(tx_relay->m_txs_to_announce.size());
    // Iterators of a std::set stay valid while other elements are erased, so the heap can hold
    // them instead of copying hashes.
    for (auto it = tx_relay->m_txs_to_announce.begin(); it != tx_relay->m_txs_to_announce.end(); ++it) queue.push_back(it);
    const CAmount filter_rate{tx_relay->m_feefilter_received};
    const InventoryAnnouncementOrder announce_order{m_mempool, wtxid_relay};
    std::make_heap(queue.begin(), queue.end(), announce_order);
    {
        LOCK(tx_relay->m_filter_mutex);
        // Computed before the loop starts erasing, so the limit reflects the queue as it stood at
        // the start of the round.
        const unsigned int limit{static_cast<unsigned int>(std::min<size_t>(
            INVENTORY_BROADCAST_TARGET + INVENTORY_BROADCAST_PER_THOUSAND * (tx_relay->m_txs_to_announce.size() / 1000),
            INVENTORY_BROADCAST_MAX))};
        unsigned int announced{0};
        while (!queue.empty() && announced < limit) {
            std::pop_heap(queue.begin(), queue.end(), announce_order);
            // Copied before the erase, which destroys the element the iterator points to.
            const uint256 hash{*queue.back()};
            queue.pop_back();
            tx_relay->m_txs_to_announce.erase(hash);
            // The peer may have announced or sent it since it was queued.
            if (tx_relay->m_known_txs.Contains(span_of(hash))) continue;
            const MempoolTxInfo info{m_mempool.GetTxInfo(wtxid_relay ? GenTxid::Wtxid(hash) : GenTxid::Txid(hash))};
            // No longer in the pool. The heap brings such hashes up first, so they are cleared out
            // early.
            if (!info.tx) continue;
            if (below_fee_filter(info, filter_rate)) continue;
            if (tx_relay->m_filter && !tx_relay->m_filter->MatchAndUpdate(*info.tx, IsPayToPubKeyOrMultisig)) continue;
            add_item(hash);
            // Skipped hashes do not count, so a round can take more off the queue than it
            // announces.
            ++announced;
            tx_relay->m_known_txs.Insert(span_of(hash));
        }
    }
    // GetSequence is read under the pool lock, at the end of each round, even one that announced
    // nothing.
    LOCK(m_mempool.cs);
    tx_relay->m_last_inv_mempool_sequence = m_mempool.GetSequence();
}
