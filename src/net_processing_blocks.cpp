// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Block download: the record of outstanding requests, the choice of blocks to request from a
// peer, direct fetching after new headers, stalling and download timeouts, the "block" message
// and validation's answers.

#include <net_processing_impl.h>

#include <connman.h>
#include <logging.h>
#include <util/check.h>
#include <util/time.h>
#include <validation.h>

#include <algorithm>

// Tracks block requests in two linked records: each peer's own list, and a map shared by all peers
// that is keyed by block hash and holds an iterator into that list. MarkBlockInFlight and
// RemoveBlockRequest update both together, along with the count of downloading peers and the
// clocks that CheckDownloadTimeouts reads. RequestBlocks fills a peer's free slots by walking its
// best chain, and starts a stall clock on another peer when that peer's outstanding block holds
// back the window. An arriving block clears its request and leaves its sender in m_block_source
// before validation runs, so that BlockChecked can credit or punish the right peer. The shared
// records are used under cs_main.
bool PeerManagerImpl::IsBlockRequested(const uint256& hash) const
{
    // One search: counting the entries of a multimap searches for both ends of the range.
    return mapBlocksInFlight.find(hash) != mapBlocksInFlight.end();
}

// Several peers can have the same block outstanding, so the whole range of entries for the hash is
// scanned for this peer.
bool PeerManagerImpl::IsBlockRequestedFromPeer(const uint256& hash, NodeId peer) const
{
    auto range{mapBlocksInFlight.equal_range(hash)};
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second.first == peer) return true;
    }
    return false;
}

// Records one request per peer and block. A repeat returns false and changes nothing, but still
// hands back the existing entry through out_it, so a caller can use the entry either way. The
// pointer leads into the map's own value and dies with that entry, so it must not be kept past
// RemoveBlockRequest.
bool PeerManagerImpl::MarkBlockInFlight(NodeId nodeid, const CBlockIndex& block,
                                        std::list<InFlightBlock>::iterator** out_it)
{
    PeerSyncState* state{State(nodeid)};
    assert(state != nullptr);
    const uint256& hash{block.GetBlockHash()};
    auto range{mapBlocksInFlight.equal_range(hash)};
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second.first == nodeid) {
            if (out_it) *out_it = &it->second.second;
            return false;
        }
    }
    // Must be read before the insertion below: the clock starts and the peer is counted only on
    // the step from no requests to one. RemoveBlockRequest takes the count back when the list
    // empties.
    const bool was_empty{state->m_blocks_in_flight.empty()};
    auto in_flight{state->m_blocks_in_flight.insert(state->m_blocks_in_flight.end(), InFlightBlock{&block, nullptr})};
    if (was_empty) {
        state->m_download_start = GetTime<std::chrono::microseconds>();
        ChangePeersDownloadingFrom(1);
    }
    // A multimap puts a new entry after those with an equal key, so the first entry for a hash is
    // the oldest request still standing. Callers that look at the first entry rely on this order.
    auto entry{mapBlocksInFlight.insert({hash, {nodeid, in_flight}})};
    if (out_it) *out_it = &entry->second.second;
    return true;
}

// Drops the request of one peer, or of every peer when from_peer is empty. A hash that was not
// requested leaves everything as it is.
void PeerManagerImpl::RemoveBlockRequest(const uint256& hash, std::optional<NodeId> from_peer)
{
    auto range{mapBlocksInFlight.equal_range(hash)};
    while (range.first != range.second) {
        // Copies, not references: the list element and the map entry are both erased below, and
        // the iterator is needed until then.
        const auto [node_id, list_it] = range.first->second;
        if (from_peer && *from_peer != node_id) {
            ++range.first;
            continue;
        }
        PeerSyncState* state{Assert(State(node_id))};
        // The download clock times the block at the front of the list. When that one goes, the
        // next block gets a fresh allowance from now; removing a later block leaves the clock
        // alone. The maximum keeps the start from moving backwards.
        if (state->m_blocks_in_flight.begin() == list_it) {
            state->m_download_start = std::max(state->m_download_start, GetTime<std::chrono::microseconds>());
        }
        state->m_blocks_in_flight.erase(list_it);
        if (state->m_blocks_in_flight.empty()) ChangePeersDownloadingFrom(-1);
        // Any request that goes, delivered or not, ends a stall that was being timed for this
        // peer.
        state->m_stall_start = std::chrono::microseconds{0};
        range.first = mapBlocksInFlight.erase(range.first);
    }
}

// Appends blocks that this peer should be able to serve, lowest first. The staller is written only
// if another peer's request holds back the window, so the caller sets it to -1 beforehand.
void PeerManagerImpl::FindNextBlocksToDownload(const Peer& peer, unsigned int count,
                                               std::vector<const CBlockIndex*>& blocks, NodeId& staller)
{
    if (count == 0) return;
    blocks.reserve(blocks.size() + count);
    PeerSyncState* state{State(peer.m_id)};
    assert(state != nullptr);
    ResolveAnnouncedBlock(peer.m_id);

    const IndexedChain& chain{m_chainman.ActiveChain()};
    const CBlockIndex* tip{chain.Tip()};
    // A peer whose known chain has less work than our tip, or less than the required minimum, has
    // nothing worth fetching.
    if (!state->m_best_known_block || !tip || state->m_best_known_block->nChainWork < tip->nChainWork ||
        state->m_best_known_block->nChainWork < m_chainman.MinimumChainWork()) {
        return;
    }
    const CBlockIndex* snap_base{m_chainman.GetSnapshotBaseBlock()};
    if (snap_base && state->m_best_known_block->GetAncestor(snap_base->nHeight) != snap_base) {
        LogDebug(VXLog::NET, "Not downloading blocks from peer=%d, which doesn't have the snapshot block in its best chain.\n",
                 peer.m_id);
        return;
    }
    // A first guess at the fork point: our own block at the lower of the two heights. With the
    // peer at 900 and our tip at 850 that is block 850. It is also renewed when the stored point
    // lies below the snapshot base.
    if (!state->m_last_common_block || (snap_base && state->m_last_common_block->nHeight < snap_base->nHeight)) {
        state->m_last_common_block = chain.At(std::min(state->m_best_known_block->nHeight, chain.Height()));
    }
    // Moves the point back onto the peer's chain if the guess was on another branch or the peer
    // has reorganised. The walk that follows needs a start that is an ancestor of the peer's best
    // block.
    state->m_last_common_block = CommonAncestor(state->m_last_common_block, state->m_best_known_block);
    if (state->m_last_common_block == state->m_best_known_block) return;

    CollectBlocksToFetch(blocks, peer, *state, state->m_last_common_block, count,
                         state->m_last_common_block->nHeight + BLOCK_DOWNLOAD_WINDOW, &chain, &staller);
}

// Walks up from walk_start towards the peer's best block, which must descend from it. A null
// active_chain means that only stored data counts as having a block, and that m_last_common_block
// stays put; a null staller means that no stall is reported.
void PeerManagerImpl::CollectBlocksToFetch(std::vector<const CBlockIndex*>& blocks, const Peer& peer,
                                           PeerSyncState& state, const CBlockIndex* walk_start, unsigned int count,
                                           int window_end, const IndexedChain* active_chain, NodeId* staller)
{
    const CBlockIndex* best{state.m_best_known_block};
    // One block past the window is looked at, though never requested, to tell a window that is
    // held back from a chain that simply ends.
    const int max_height{std::min(best->nHeight, window_end + 1)};
    const bool limited{ServesOnlyRecentBlocks(peer.m_peer_services)};
    const bool witness{(peer.m_peer_services & NODE_WITNESS) != 0};
    const int segwit_height{m_chainparams.GetConsensus().nSegwitHeight};
    NodeId waiting_for{-1};
    std::vector<const CBlockIndex*> to_fetch;
    const CBlockIndex* walk{walk_start};

    while (walk->nHeight < max_height) {
        // Works in batches, since one ancestor lookup followed by steps through pprev is cheaper
        // than a lookup per height. From height 500 with a limit of 1525 and 16 blocks wanted, n
        // is 128 and the batch covers 501 to 628.
        const int n{std::min<int>(max_height - walk->nHeight,
                                  std::max<int>(static_cast<int>(count) - static_cast<int>(blocks.size()), 128))};
        to_fetch.resize(n);
        walk = best->GetAncestor(walk->nHeight + n);
        to_fetch[n - 1] = walk;
        for (int i = n - 1; i > 0; --i) to_fetch[i - 1] = to_fetch[i]->pprev;

        for (const CBlockIndex* index : to_fetch) {
            // Ends the walk instead of skipping: all later blocks build on this one. The same goes
            // for the witness check, as later heights are past activation too.
            if ((index->nStatus & BLOCK_FAILED_MASK) || (index->nStatus & BLOCK_VALID_MASK) < BLOCK_VALID_TREE) return;
            if (!witness && index->nHeight >= segwit_height) return;
            if ((index->nStatus & BLOCK_HAVE_DATA) || (active_chain && active_chain->Contains(index))) {
                // Lets the next call start higher. A block with data but no chain transaction
                // count is passed over without moving the start, so it is looked at again later.
                if (active_chain && index->m_chain_tx_count != 0) state.m_last_common_block = index;
                continue;
            }
            // The first entry not below the hash is the request itself when the block is
            // requested: one search answers both questions.
            const uint256& hash{index->GetBlockHash()};
            if (const auto request{mapBlocksInFlight.lower_bound(hash)};
                request != mapBlocksInFlight.end() && request->first == hash) {
                // Keeps the first requester of the lowest outstanding block met, which is the one
                // that holds up the window.
                if (waiting_for == -1) waiting_for = request->second.first;
                continue;
            }
            // Reached for a block past the window that is neither stored nor requested. If nothing
            // could be picked inside the window, the peer waited for is named, unless it is this
            // peer itself. With no request met, the value stays -1, meaning nobody.
            if (index->nHeight > window_end) {
                if (blocks.empty() && waiting_for != peer.m_id && staller) *staller = waiting_for;
                return;
            }
            // Skips instead of stopping, because higher blocks are nearer the peer's tip and may
            // still be served. The margin of 2 allows for its chain growing meanwhile. If the
            // constant is 288 and its best is 1000, block 714 is skipped and 715 is requested.
            if (limited && best->nHeight - index->nHeight >= static_cast<int>(NODE_NETWORK_LIMITED_MIN_BLOCKS) - 2) continue;
            blocks.push_back(index);
            // The count is the total size of the vector, including entries from an earlier call.
            // As this tests for equality, the vector must hold fewer than count entries on entry.
            if (blocks.size() == count) return;
        }
    }
}

// Fills the slots left over by FindNextBlocksToDownload with blocks between from_tip and
// target_block, which is itself included.
void PeerManagerImpl::TryDownloadingHistoricalBlocks(const Peer& peer, unsigned int count,
                                                     std::vector<const CBlockIndex*>& blocks,
                                                     const CBlockIndex* from_tip, const CBlockIndex* target_block)
{
    assert(from_tip);
    assert(target_block);
    if (blocks.size() >= count) return;
    blocks.reserve(count);
    PeerSyncState* state{Assert(State(peer.m_id))};
    // A peer whose best chain contains the target also has the target's ancestors in that chain,
    // so this one test covers the range.
    if (!state->m_best_known_block || state->m_best_known_block->GetAncestor(target_block->nHeight) != target_block) return;
    // No active chain is passed: it can contain blocks below the snapshot whose data is not
    // stored, and those are just what is wanted here.
    CollectBlocksToFetch(blocks, peer, *state, from_tip, count,
                         std::min(from_tip->nHeight + BLOCK_DOWNLOAD_WINDOW, target_block->nHeight), nullptr, nullptr);
}

// Requests the blocks of a newly announced branch at once, provided that it has at least as much
// work as our tip and the gap is small.
void PeerManagerImpl::HeadersDirectFetchBlocks(CNode& pfrom, const Peer& peer, const CBlockIndex& last_header)
{
    LOCK(cs_main);
    const IndexedChain& chain{m_chainman.ActiveChain()};
    const CBlockIndex* tip{chain.Tip()};
    if (!IsTipRecentForDirectFetch() || (last_header.nStatus & BLOCK_FAILED_MASK) ||
        (last_header.nStatus & BLOCK_VALID_MASK) < BLOCK_VALID_TREE || !tip || tip->nChainWork > last_header.nChainWork) {
        return;
    }
    const bool witness{(peer.m_peer_services & NODE_WITNESS) != 0};
    const int segwit_height{m_chainparams.GetConsensus().nSegwitHeight};
    std::vector<const CBlockIndex*> to_fetch;
    const CBlockIndex* walk{&last_header};
    // Goes from the new tip back to the active chain. Blocks that are stored or already requested
    // are left out and do not count towards the limit.
    while (walk && !chain.Contains(walk) && to_fetch.size() <= static_cast<size_t>(MAX_BLOCKS_IN_TRANSIT_PER_PEER)) {
        if (!(walk->nStatus & BLOCK_HAVE_DATA) && !IsBlockRequested(walk->GetBlockHash()) &&
            (witness || walk->nHeight < segwit_height)) {
            to_fetch.push_back(walk);
        }
        walk = walk->pprev;
    }
    // The limit was hit before the branch met our chain. Such a long gap is left to the ordinary
    // download.
    if (walk && !chain.Contains(walk)) {
        LogDebug(VXLog::NET, "Large reorg, won't direct fetch to %s (%d)\n", last_header.GetBlockHash().ToString(),
                 last_header.nHeight);
        return;
    }
    PeerSyncState& state{*Assert(State(pfrom.m_id), "State(pfrom.GetId())")};
    std::vector<CInv> getdata;
    const uint32_t block_type{INV_BLOCK | (witness ? uint32_t{INV_WITNESS_FLAG} : 0)};
    // Collected from the tip down, so read in reverse to request parents before children. If the
    // slots run out, the highest blocks are the ones left out.
    for (auto it = to_fetch.rbegin(); it != to_fetch.rend(); ++it) {
        if (state.m_blocks_in_flight.size() >= static_cast<size_t>(MAX_BLOCKS_IN_TRANSIT_PER_PEER)) break;
        const CBlockIndex* index{*it};
        getdata.emplace_back(block_type, index->GetBlockHash());
        MarkBlockInFlight(pfrom.m_id, *index);
        LogDebug(VXLog::NET, "Requesting block %s from  peer=%d\n", index->GetBlockHash().ToString(), pfrom.m_id);
    }
    if (getdata.size() > 1) {
        LogDebug(VXLog::NET, "Downloading blocks toward %s (%d) via headers direct fetch\n",
                 last_header.GetBlockHash().ToString(), last_header.nHeight);
    }
    if (getdata.empty()) return;
    // The request was recorded just above, so a map size of 1 means that this block is the only
    // one outstanding from anyone. The compact form is then asked for if the parent is already
    // validated as part of a chain.
    if (ReceivesCompactBlocks() && !m_opts.refuse_peer_txs && state.m_offers_compact && getdata.size() == 1 && mapBlocksInFlight.size() == 1 &&
        last_header.pprev && !(last_header.pprev->nStatus & BLOCK_FAILED_MASK) &&
        (last_header.pprev->nStatus & BLOCK_VALID_MASK) >= BLOCK_VALID_CHAIN) {
        getdata[0] = CInv{INV_COMPACT_BLOCK, getdata[0].hash};
    }
    PushPeerMessage(pfrom, "getdata", getdata);
}

void PeerManagerImpl::ProcessBlockPayload(CNode& pfrom, Peer& peer, DataStream& vRecv)
{
    if (m_chainman.m_blockman.BlockLoadInProgress()) {
        LogDebug(VXLog::NET, "Unexpected block message received from peer %d\n", pfrom.m_id);
        return;
    }
    auto block{std::make_shared<CBlock>()};
    vRecv >> TX_WITH_WITNESS(*block);
    const uint256 hash{block->GetHash()};
    LogDebug(VXLog::NET, "received block %s peer=%d\n", hash.ToString(), pfrom.m_id);

    const CBlockIndex* prev{nullptr};
    {
        LOCK(cs_main);
        prev = m_chainman.m_blockman.LookupBlockIndex(block->hashPrevBlock);
    }
    // The check needs the block's height, which comes from the parent. A mutated block carries a
    // header that does not match its contents, so only this peer's request is dropped, and other
    // peers can still deliver the block.
    if (prev) {
        const bool check_witness{prev->nHeight + 1 >= m_chainparams.GetConsensus().nSegwitHeight};
        if (IsBlockMutated(*block, check_witness)) {
            LogDebug(VXLog::NET, "Received mutated block from peer=%d\n", pfrom.m_id);
            Misbehaving(peer, "mutated block");
            LOCK(cs_main);
            RemoveBlockRequest(hash, pfrom.m_id);
            return;
        }
    }

    bool force_processing{false};
    std::optional<arith_uint256> claimed_work;
    {
        LOCK(cs_main);
        // Must be read before the request is removed on the next line, or a requested block would
        // look unsolicited.
        force_processing = IsBlockRequested(hash);
        RemoveBlockRequest(hash, pfrom.m_id);
        // An earlier source for the same hash is kept. The flag true marks a block sent whole;
        // BlockChecked inverts it to tell whether the block came in compact form.
        m_block_source.try_emplace(hash, pfrom.m_id, true);
        if (prev) {
            const CBlockHeader& header{*block};
            claimed_work = prev->nChainWork + ClaimedHeadersWork(std::span{&header, 1});
        }
    }
    // Without a known parent the total work cannot be computed, and the result is false.
    const bool min_pow_checked{claimed_work && *claimed_work >= HeadersWorkThreshold()};
    SubmitReceivedBlock(pfrom, block, hash, force_processing, min_pow_checked);
}

// Hands the block to validation without holding cs_main here, then tidies up. A new block ends the
// requests for it from all peers; otherwise its source entry is erased, as no verdict may come to
// do so.
void PeerManagerImpl::SubmitReceivedBlock(CNode& pfrom, const std::shared_ptr<const CBlock>& block, const uint256& hash,
                                          bool force_processing, bool min_pow_checked)
{
    bool new_block{false};
    m_chainman.ProcessNewBlock(block, hash, force_processing, min_pow_checked, &new_block);
    if (new_block) {
        pfrom.m_last_new_block_time = GetTime<std::chrono::seconds>();
        LOCK(cs_main);
        RemoveBlockRequest(hash, std::nullopt);
    } else {
        LOCK(cs_main);
        m_block_source.erase(hash);
    }
}

// Settles the source entry of a block once its verdict is known, whether good or bad, and removes
// it so that it serves one verdict.
void PeerManagerImpl::BlockChecked(const CBlock& block, const BlockValidationState& state)
{
    LOCK(cs_main);
    const uint256 hash{block.GetHash()};
    const auto it{m_block_source.find(hash)};
    if (state.IsInvalid()) {
        if (it != m_block_source.end() && State(it->second.first)) {
            MaybePunishNodeForBlock(it->second.first, state, !it->second.second);
        }
    } else if (state.IsValid() && !m_chainman.IsInInitialBlockDownload() &&
               mapBlocksInFlight.count(hash) == mapBlocksInFlight.size()) {
        if (it != m_block_source.end()) MaybeSetPeerAsAnnouncingHeaderAndIDs(it->second.first);
    }
    if (it != m_block_source.end()) m_block_source.erase(it);
}

// Finds a usable chainstate other than the active one, which exists only while a snapshot is in
// use. Null means there is no history left to fetch this way.
const Chainstate* PeerManagerImpl::BackgroundChainstate()
{
    if (!m_chainman.IsSnapshotActive()) return nullptr;
    const Chainstate* active{&m_chainman.GetActiveChainstate()};
    for (const Chainstate* chainstate : m_chainman.GetAll()) {
        if (chainstate != active && m_chainman.IsUsable(chainstate)) return chainstate;
    }
    return nullptr;
}

void PeerManagerImpl::BlockConnected(ChainstateRole role, const std::shared_ptr<const CBlock>& block, const CBlockIndex*)
{
    // Historical blocks validated below a snapshot would push recent transactions out of the
    // download manager's confirmed filter and clear orphans and requests that still matter.
    if (role != ChainstateRole::BACKGROUND) TxDownloadBlockConnected(*block);
    m_tip_changed_time = GetTime<std::chrono::seconds>();
    auto stall_timeout{m_stall_timeout.load()};
    // Undoes, step by step, the doubling done in CheckDownloadTimeouts. From 64 seconds it goes to
    // 54 (54.4 cut down), then 45, and never below the default. The exchange gives up if another
    // thread changed the value meanwhile.
    if (stall_timeout != BLOCK_STALLING_TIMEOUT_DEFAULT) {
        const auto new_timeout{std::max(std::chrono::seconds{static_cast<int64_t>(stall_timeout.count() * 0.85)},
                                        BLOCK_STALLING_TIMEOUT_DEFAULT)};
        if (m_stall_timeout.compare_exchange_strong(stall_timeout, new_timeout)) {
            LogDebug(VXLog::NET, "Decreased stalling timeout to %d seconds\n", new_timeout.count());
        }
    }
}

// Queues the newly connected blocks for announcement to each peer. The best block is recorded even
// during initial download, when nothing is announced.
void PeerManagerImpl::UpdatedBlockTip(const CBlockIndex* new_tip, const CBlockIndex* fork, bool initial_download)
{
    SetBestBlock(new_tip->nHeight, std::chrono::seconds{new_tip->nTime});
    if (initial_download) return;
    std::vector<uint256> hashes;
    // Runs from the new tip down to the fork, which is left out. With the fork at 100 and the tip
    // at 103 it collects 103, 102, 101, and the reversed loop below queues 101, 102, 103. A longer
    // branch keeps its newest blocks.
    for (const CBlockIndex* index = new_tip; index && index != fork; index = index->pprev) {
        hashes.push_back(index->GetBlockHash());
        if (hashes.size() == MAX_BLOCKS_TO_ANNOUNCE) break;
    }
    for (const PeerRef& peer : AllPeerRefs()) {
        LOCK(peer->m_block_announce_mutex);
        for (auto it = hashes.rbegin(); it != hashes.rend(); ++it) peer->m_block_headers_to_send.push_back(*it);
    }
    m_connman.WakeMessageThread();
}

// Asks one given peer for a block on demand. An empty result means that the request was sent;
// otherwise the text tells why not.
std::optional<std::string> PeerManagerImpl::FetchBlock(NodeId peer_id, const uint256& hash,
                                                       const CBlockIndex* block_index)
{
    if (m_chainman.m_blockman.BlockLoadInProgress()) return "Loading blocks ...";
    const PeerRef peer{GetPeerRef(peer_id)};
    if (!peer) return "Peer does not exist";
    if (!(peer->m_peer_services & NODE_WITNESS)) return "Pre-SegWit peer";
    LOCK(cs_main);
    if (IsBlockRequestedFromPeer(hash, peer_id)) return "Already requested from this peer";
    // The requests are rewritten only once the getdata goes out: a request recorded for a peer
    // that was never asked would hold the block back from every other peer until it timed out.
    const bool sent{m_connman.ApplyToConnectedNode(peer_id, [&](CNode* node) EXCLUSIVE_LOCKS_REQUIRED(::cs_main) {
        AssertLockHeld(::cs_main);
        // Without an index entry the request is sent but not recorded, so no timeout watches it.
        // With one, this peer replaces all others that were asked for the block.
        if (block_index) {
            RemoveBlockRequest(hash, std::nullopt);
            MarkBlockInFlight(peer_id, *block_index);
        }
        PushPeerMessage(*node, "getdata", std::vector<CInv>{CInv{INV_BLOCK | INV_WITNESS_FLAG, hash}});
        return true;
    })};
    if (!sent) return "Peer not fully connected";
    LogDebug(VXLog::NET, "Requesting block %s from peer=%d\n", hash.ToString(), peer_id);
    return std::nullopt;
}

// Returns true once the peer has been marked for disconnection.
bool PeerManagerImpl::CheckDownloadTimeouts(CNode& pto, PeerSyncState& state, std::chrono::microseconds now)
{
    auto stall_timeout{m_stall_timeout.load()};
    // A start of zero means that no stall is being timed.
    if (state.m_stall_start.count() != 0 && state.m_stall_start < now - stall_timeout) {
        LogInfo("Peer is stalling block download, %s\n", pto.DisconnectText(g_log_peer_addresses));
        pto.m_disconnect_requested = true;
        // The timeout is shared by all peers, so doubling it gives the next one more time, in case
        // our own link is the slow part. BlockConnected brings it down again as blocks connect.
        const auto new_timeout{std::min(2 * stall_timeout, BLOCK_STALLING_TIMEOUT_MAX)};
        if (new_timeout != stall_timeout && m_stall_timeout.compare_exchange_strong(stall_timeout, new_timeout)) {
            LogDebug(VXLog::NET, "Increased stalling timeout temporarily to %d seconds\n", new_timeout.count());
        }
        return true;
    }
    if (!state.m_blocks_in_flight.empty()) {
        const int64_t spacing{m_chainparams.GetConsensus().nTargetSpacing};
        // Half a block interval is added for each other peer that we download from, as they share
        // our bandwidth. With a spacing of 600 seconds, one peer gets 600 and three get 1200. The
        // count is at least 1, since this peer has requests outstanding. The factor converts to
        // microseconds.
        const double allowance{static_cast<double>(spacing) * (1.0 + 0.5 * (m_peers_downloading_from - 1)) * 1'000'000};
        if (static_cast<double>(now.count()) > static_cast<double>(state.m_download_start.count()) + allowance) {
            LogInfo("Timeout downloading block %s, %s\n",
                    state.m_blocks_in_flight.front().block->GetBlockHash().ToString(),
                    pto.DisconnectText(g_log_peer_addresses));
            pto.m_disconnect_requested = true;
            return true;
        }
    }
    return false;
}

void PeerManagerImpl::RequestBlocks(CNode& pto, const Peer& peer, PeerSyncState& state, bool sync_source,
                                    std::vector<CInv>& getdata, std::chrono::microseconds now)
{
    const ServiceFlagBits services{peer.m_peer_services};
    if (!ServesBlocks(services)) return;
    // During initial download, only a chosen sync source that serves the full history is used;
    // after that, any peer that serves blocks.
    if (!((sync_source && !ServesOnlyRecentBlocks(services)) || !m_chainman.IsInInitialBlockDownload())) return;
    const int in_flight{static_cast<int>(state.m_blocks_in_flight.size())};
    if (in_flight >= MAX_BLOCKS_IN_TRANSIT_PER_PEER) return;

    std::vector<const CBlockIndex*> to_download;
    NodeId staller{-1};
    FindNextBlocksToDownload(peer, MAX_BLOCKS_IN_TRANSIT_PER_PEER - in_flight, to_download, staller);
    const Chainstate* background{BackgroundChainstate()};
    if (background && !ServesOnlyRecentBlocks(services)) {
        const CBlockIndex* snap_base{Assert(m_chainman.GetSnapshotBaseBlock())};
        const CBlockIndex* from_tip{CommonAncestor(background->m_chain.Tip(), snap_base)};
        // The same total is passed as above because to_download already holds the blocks picked
        // for the tip. With 10 free slots and 7 taken, at most 3 historical blocks are added.
        TryDownloadingHistoricalBlocks(peer, std::max(0, MAX_BLOCKS_IN_TRANSIT_PER_PEER - in_flight), to_download,
                                       from_tip, snap_base);
    }
    const uint32_t block_type{INV_BLOCK | ((services & NODE_WITNESS) ? uint32_t{INV_WITNESS_FLAG} : 0)};
    for (const CBlockIndex* index : to_download) {
        getdata.emplace_back(block_type, index->GetBlockHash());
        MarkBlockInFlight(pto.m_id, *index);
        LogDebug(VXLog::NET, "Requesting block %s (%d) peer=%d\n", index->GetBlockHash().ToString(), index->nHeight,
                 pto.m_id);
    }
    // Tested after the new requests were recorded: the peer is idle and got nothing. A stall clock
    // that is already running is not restarted, or repeated calls would keep putting off the
    // timeout.
    if (state.m_blocks_in_flight.empty() && staller != -1) {
        PeerSyncState* staller_state{State(staller)};
        if (staller_state && staller_state->m_stall_start.count() == 0) {
            staller_state->m_stall_start = now;
            LogDebug(VXLog::NET, "Stall started peer=%d\n", staller);
        }
    }
}
