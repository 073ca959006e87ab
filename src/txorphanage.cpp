// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <txorphanage.h>

#include <logging.h>
#include <policy/policy.h>
#include <random.h>
#include <util/check.h>

#include <algorithm>
#include <iterator>

namespace {

// Keeps transactions whose parents are still unknown, under one owning map keyed by wtxid. The
// outpoint index and the eviction list hold iterators into that map, so an entry has to leave both
// before its map node goes, and EraseTx is where that happens for block, expiry, overflow and peer
// removals. AddTx fills all the structures together and AddAnnouncer adds further peers to an
// entry. When a parent arrives, AddChildrenToWorkSet finds its spenders through the outpoint index
// and queues their wtxids per peer, and TakeFromWorkSet later hands them out one at a time.
uint32_t Weight(const CTransaction& tx) { return static_cast<uint32_t>(TransactionWeight(tx)); }

// Whole seconds, so orphans stored within the same second share an expiry; ChildrenAnnouncedBy
// needs its tie-break for that case.
NodeSeconds Now() { return NodeSeconds{GetTime<std::chrono::seconds>()}; }

} // namespace

bool TxOrphanage::AddTx(const CTransactionRef& tx, NodeId peer)
{
    const Txid& txid = tx->GetHash();
    const Wtxid& wtxid = tx->GetWitnessTxid();
    // Checked before the weight, so a repeat costs only a lookup and can still record a new
    // announcer. The false result therefore does not tell a repeat from a refusal.
    if (m_entries.count(wtxid)) {
        AddAnnouncer(wtxid, peer);
        return false;
    }

    // A heavy orphan would let a peer fill the pool with few transactions; a legitimate one
    // is fetched again once its parents arrive.
    const uint32_t weight{Weight(*tx)};
    // The limit itself is accepted: weight 400000 is stored, 400001 is not.
    if (weight > MAX_ORPHAN_WEIGHT) {
        LogDebug(VXLog::TXPACKAGES, "ignoring large orphan tx (size: %u, txid: %s, wtxid: %s)\n", weight,
                 txid.ToString(), wtxid.ToString());
        return false;
    }

    // The list size is read before the push_back below, so it equals the position the new handle
    // will take. Swapping the two steps would put list_index one too high and trip the assertion
    // in EraseTx.
    auto ret = m_entries.emplace(wtxid, OrphanEntry{tx, {peer}, Now() + ORPHAN_LIFETIME, m_orphan_list.size()});
    Assert(ret.second);
    m_orphan_list.push_back(ret.first);
    for (const CTxIn& txin : tx->vin) {
        m_spenders_by_outpoint[txin.prevout].insert(ret.first);
    }
    m_weight_total += weight;
    m_announcement_total += 1;
    m_peer_records[peer].announced_weight += weight;

    LogDebug(VXLog::TXPACKAGES, "stored orphan tx %s (wtxid=%s), weight: %u (mapsz %u outsz %u)\n", txid.ToString(),
             wtxid.ToString(), weight, m_entries.size(), m_spenders_by_outpoint.size());
    return true;
}

bool TxOrphanage::AddAnnouncer(const Wtxid& wtxid, NodeId peer)
{
    auto it = m_entries.find(wtxid);
    if (it == m_entries.end()) return false;
    // A repeated announcement stops here, so the peer is charged once per orphan. With an orphan
    // of weight 800 announced by two peers, each record grows by 800 while m_weight_total holds
    // 800 once.
    if (!it->second.announcing_peers.insert(peer).second) return false;
    m_peer_records[peer].announced_weight += Weight(*it->second.transaction);
    m_announcement_total += 1;
    LogDebug(VXLog::TXPACKAGES, "added peer=%d as announcer of orphan tx %s\n", peer, wtxid.ToString());
    return true;
}

int TxOrphanage::EraseTx(const Wtxid& wtxid)
{
    auto it = m_entries.find(wtxid);
    if (it == m_entries.end()) return 0;
    const CTransaction& tx = *it->second.transaction;
    for (const CTxIn& txin : tx.vin) {
        auto spenders = m_spenders_by_outpoint.find(txin.prevout);
        // A transaction that names the same outpoint in two inputs may find the key already gone
        // on the second pass.
        if (spenders == m_spenders_by_outpoint.end()) continue;
        // The set orders its iterators by the wtxid they point to, so this lookup dereferences
        // them; the map node must still exist here.
        spenders->second.erase(it);
        if (spenders->second.empty()) m_spenders_by_outpoint.erase(spenders);
    }

    const uint32_t weight{Weight(tx)};
    m_weight_total -= weight;
    m_announcement_total -= static_cast<uint32_t>(it->second.announcing_peers.size());
    for (const NodeId peer : it->second.announcing_peers) {
        auto rec = m_peer_records.find(peer);
        if (rec != m_peer_records.end()) rec->second.announced_weight -= weight;
    }

    // Keep the list dense: the last handle fills the hole.
    const size_t old_pos{it->second.list_index};
    Assert(m_orphan_list[old_pos] == it, "m_orphan_list[old_pos] == it");
    // With five handles and a hole at position 1, the handle from position 4 moves to 1, its
    // list_index becomes 1, and pop_back drops the stale copy at the end. When the hole is the
    // last position, nothing has to move.
    if (old_pos + 1 != m_orphan_list.size()) {
        EntryIter it_last = m_orphan_list.back();
        m_orphan_list[old_pos] = it_last;
        it_last->second.list_index = old_pos;
    }
    // Expiry minus the lifetime is the entry time: stored at 1000, expiring at 2200 and removed at
    // 1300 gives 1300 + 1200 - 2200 = 300 seconds.
    const auto age{Now() + ORPHAN_LIFETIME - it->second.expiry};
    LogDebug(VXLog::TXPACKAGES, "   removed orphan tx %s (wtxid=%s) after %ds\n", tx.GetHash().ToString(),
             wtxid.ToString(), static_cast<int64_t>(age.count()));
    m_orphan_list.pop_back();
    // This comes last because wtxid may refer to the key inside this very node, as it does when
    // called from LimitOrphans or EraseForPeer; the log line above still reads it.
    m_entries.erase(it);
    return 1;
}

void TxOrphanage::EraseForPeer(NodeId peer)
{
    // Queued retries go with the record and are not passed on to other announcers.
    m_peer_records.erase(peer);

    int erased{0};
    auto it = m_entries.begin();
    while (it != m_entries.end()) {
        auto maybe_erase = it++;
        auto& peers = maybe_erase->second.announcing_peers;
        if (peers.erase(peer) == 0) continue;
        // The peer has already left the set, so EraseTx will not count this announcement; it has
        // to be subtracted here.
        m_announcement_total -= 1;
        if (peers.empty()) erased += EraseTx(maybe_erase->first);
    }
    if (erased > 0) LogDebug(VXLog::TXPACKAGES, "Erased %d orphan transaction(s) from peer=%d\n", erased, peer);
}

void TxOrphanage::LimitOrphans(uint32_t max_orphans, FastRandomContext& rng)
{
    const NodeSeconds now{Now()};
    // The member starts at the clock's epoch, so the first call sweeps.
    if (now >= m_next_expiry_sweep) {
        int erased{0};
        // This cap puts the next sweep at most one lifetime away, even when nothing survives. For
        // a sweep at 10000 the cap is 10900: a survivor expiring at 10100 gives a next sweep at
        // 10400, one expiring at 11150 gives 11200.
        NodeSeconds earliest{now + ORPHAN_LIFETIME - ORPHAN_SWEEP_DELAY};
        auto it = m_entries.begin();
        while (it != m_entries.end()) {
            // Stepping on before the erase keeps the loop valid, since erasing from a map
            // invalidates only iterators to the erased node.
            auto maybe_erase = it++;
            if (maybe_erase->second.expiry <= now) {
                erased += EraseTx(maybe_erase->first);
            } else {
                earliest = std::min(earliest, maybe_erase->second.expiry);
            }
        }
        m_next_expiry_sweep = earliest + ORPHAN_SWEEP_DELAY;
        if (erased > 0) LogDebug(VXLog::TXPACKAGES, "Erased %d orphan tx due to expiration\n", erased);
    }
    unsigned int evicted{0};
    while (m_entries.size() > max_orphans) {
        // The list has one handle per entry, so it is not empty while the loop runs, even with a
        // limit of 0.
        const size_t pos{static_cast<size_t>(rng.RandomBelow(m_orphan_list.size()))};
        EraseTx(m_orphan_list[pos]->first);
        ++evicted;
    }
    if (evicted > 0) LogDebug(VXLog::TXPACKAGES, "orphanage overflow, removed %u tx\n", evicted);
}

void TxOrphanage::AddChildrenToWorkSet(const CTransaction& tx, FastRandomContext& rng)
{
    for (uint32_t i = 0; i < tx.vout.size(); ++i) {
        auto spenders = m_spenders_by_outpoint.find(COutPoint{tx.GetHash(), i});
        if (spenders == m_spenders_by_outpoint.end()) continue;
        for (const EntryIter& child : spenders->second) {
            const auto& peers = child->second.announcing_peers;
            if (peers.empty()) continue;
            // The retry goes to a random announcer, so no single peer decides when it happens.
            auto chosen = peers.begin();
            if (peers.size() > 1) std::advance(chosen, rng.RandomBelow(peers.size()));
            // The wtxid is queued rather than an iterator, so an entry erased before its retry
            // leaves only a stale id behind.
            m_peer_records[*chosen].work_set.insert(child->first);
            LogDebug(VXLog::TXPACKAGES, "added %s (wtxid=%s) to peer %d workset\n",
                     child->second.transaction->GetHash().ToString(), child->first.ToString(), *chosen);
        }
    }
}

CTransactionRef TxOrphanage::TakeFromWorkSet(NodeId peer)
{
    auto rec = m_peer_records.find(peer);
    if (rec == m_peer_records.end()) return nullptr;
    auto& work_set = rec->second.work_set;
    while (!work_set.empty()) {
        // A copy, because the next line destroys the set element.
        const Wtxid wtxid{*work_set.begin()};
        work_set.erase(work_set.begin());
        // Entries erased since they were queued are skipped.
        auto it = m_entries.find(wtxid);
        // The orphan leaves the work set but stays stored; removing it after the retry is up to
        // the caller.
        if (it != m_entries.end()) return it->second.transaction;
    }
    return nullptr;
}

bool TxOrphanage::HasWorkFor(NodeId peer) const
{
    auto rec = m_peer_records.find(peer);
    // Stale ids count too, so this can be true while TakeFromWorkSet then returns null.
    return rec != m_peer_records.end() && !rec->second.work_set.empty();
}

CTransactionRef TxOrphanage::FindOrphan(const Wtxid& wtxid) const
{
    auto it = m_entries.find(wtxid);
    return it == m_entries.end() ? nullptr : it->second.transaction;
}

bool TxOrphanage::ContainsOrphan(const Wtxid& wtxid) const { return m_entries.count(wtxid) > 0; }

bool TxOrphanage::IsAnnouncedBy(const Wtxid& wtxid, NodeId peer) const
{
    auto it = m_entries.find(wtxid);
    return it != m_entries.end() && it->second.announcing_peers.count(peer) > 0;
}

std::vector<CTransactionRef> TxOrphanage::ChildrenAnnouncedBy(const CTransactionRef& parent, NodeId peer) const
{
    std::vector<EntryIter> children;
    for (uint32_t i = 0; i < parent->vout.size(); ++i) {
        auto spenders = m_spenders_by_outpoint.find(COutPoint{parent->GetHash(), i});
        if (spenders == m_spenders_by_outpoint.end()) continue;
        for (const EntryIter& child : spenders->second) {
            if (child->second.announcing_peers.count(peer)) children.push_back(child);
        }
    }
    // Newest first; the address tie-break puts repeats of one entry next to each other.
    std::sort(children.begin(), children.end(), [](const EntryIter& a, const EntryIter& b) {
        // The lifetime is the same for all entries, so a later expiry means a later arrival.
        if (a->second.expiry != b->second.expiry) return a->second.expiry > b->second.expiry;
        return std::less<const OrphanEntry*>{}(&a->second, &b->second);
    });
    // An orphan spending two outputs of the parent was collected twice; unique removes only
    // neighbouring repeats, hence the sort first.
    children.erase(std::unique(children.begin(), children.end()), children.end());
    std::vector<CTransactionRef> ret;
    ret.reserve(children.size());
    for (const EntryIter& child : children) ret.push_back(child->second.transaction);
    return ret;
}

std::vector<OrphanSnapshot> TxOrphanage::ListOrphans() const
{
    std::vector<OrphanSnapshot> ret;
    ret.reserve(m_entries.size());
    for (const auto& [_, entry] : m_entries) {
        ret.push_back(OrphanSnapshot{entry.transaction, entry.announcing_peers, entry.expiry});
    }
    return ret;
}

uint32_t TxOrphanage::UsageByPeer(NodeId peer) const
{
    auto rec = m_peer_records.find(peer);
    return rec == m_peer_records.end() ? 0 : rec->second.announced_weight;
}

void TxOrphanage::EraseForBlock(const CBlock& block)
{
    if (m_entries.empty()) return;
    // The wtxids are copied out first because EraseTx changes the very sets this loop walks and
    // may drop their keys.
    std::vector<Wtxid> to_erase;
    for (const CTransactionRef& ptx : block.vtx) {
        for (const CTxIn& txin : ptx->vin) {
            // Matching on spent outpoints catches both an orphan that is itself in the block and
            // one that conflicts with it. Orphans that merely spend outputs created by the block
            // stay.
            auto spenders = m_spenders_by_outpoint.find(txin.prevout);
            if (spenders == m_spenders_by_outpoint.end()) continue;
            for (const EntryIter& orphan : spenders->second) to_erase.push_back(orphan->first);
        }
    }
    if (to_erase.empty()) return;
    int erased{0};
    // An orphan matched through several inputs is listed several times, but EraseTx returns 0
    // after the first, so the count stays right.
    for (const Wtxid& wtxid : to_erase) erased += EraseTx(wtxid);
    LogDebug(VXLog::TXPACKAGES, "Erased %d orphan transaction(s) included or conflicted by block\n", erased);
}
