// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Serving peers: the getdata queue, blocks in their requested forms, "getblocks", "getheaders"
// and the compact block filters.

#include <net_processing_impl.h>

#include <blockfilter.h>
#include <connman.h>
#include <index/blockfilterindex.h>
#include <logging.h>
#include <merkleblock.h>
#include <script/solver.h>
#include <txmempool.h>
#include <util/check.h>
#include <util/time.h>
#include <validation.h>

namespace {

/** The block after `index` on the chain, or null at its end. */
const CBlockIndex* NextOnChain(const IndexedChain& chain, const CBlockIndex* index)
{
    // Membership is tested first because the active chain may hold an unrelated block at the next
    // height, which would not be a child of an off-chain index.
    return chain.Contains(index) ? chain.At(index->nHeight + 1) : nullptr;
}

// INV_COMPACT_BLOCK with the witness flag is not in the list, so ServeGetDataQueue removes such an
// entry without an answer.
bool IsBlockKind(uint32_t type)
{
    return type == INV_BLOCK || type == INV_FILTERED_BLOCK || type == INV_COMPACT_BLOCK ||
           type == (INV_BLOCK | INV_WITNESS_FLAG) || type == (INV_FILTERED_BLOCK | INV_WITNESS_FLAG);
}

} // namespace

// ServeFilteredBlock hands this to the bloom filter as the test for output scripts when a match
// updates the filter.
bool IsPayToPubKeyOrMultisig(const CScript& script)
{
    std::vector<std::vector<unsigned char>> solutions;
    const OutputScriptType type{ClassifyOutputScript(script, solutions)};
    return type == OutputScriptType::PUBKEY || type == OutputScriptType::MULTISIG;
}

void PeerManagerImpl::ProcessGetData(CNode& pfrom, Peer& peer, DataStream& vRecv, const std::atomic<bool>& interrupt)
{
    std::vector<CInv> invs;
    vRecv >> invs;
    // Checked before queueing, so an oversized request adds nothing. Exactly MAX_INV_SZ entries
    // are still accepted.
    if (invs.size() > MAX_INV_SZ) {
        Misbehaving(peer, tinyformat::formatString("getdata message size = %u", invs.size()));
        return;
    }
    LogDebug(VXLog::NET, "received getdata (%u invsz) peer=%d\n", invs.size(), pfrom.m_id);
    if (!invs.empty()) LogDebug(VXLog::NET, "received getdata for: %s peer=%d\n", invs[0].ToString(), pfrom.m_id);
    // Held while the queue is served as well, because ServeGetDataQueue keeps an iterator into it
    // that a concurrent insert could invalidate.
    LOCK(peer.m_getdata_mutex);
    peer.m_getdata_queue.insert(peer.m_getdata_queue.end(), invs.begin(), invs.end());
    ServeGetDataQueue(pfrom, peer, interrupt);
}

// Serves the leading run of transactions and then at most one further entry, so one call never
// sends more than one block. The rest stays queued for another call.
void PeerManagerImpl::ServeGetDataQueue(CNode& pfrom, Peer& peer, const std::atomic<bool>& interrupt)
{
    PeerTxRelay* const tx_relay{peer.GetRelayState()};
    auto it{peer.m_getdata_queue.begin()};
    std::vector<CInv> not_found;
    while (it != peer.m_getdata_queue.end() && it->IsGenTxMsg()) {
        // An interrupt returns without trimming the queue, whereas a paused peer breaks out so
        // that the entries already answered are still erased below.
        if (interrupt) return;
        if (pfrom.m_send_paused) break;
        const CInv& inv{*it++};
        // Without transaction relay state the entry is consumed silently and not reported as
        // "notfound".
        if (!tx_relay) continue;
        if (CTransactionRef tx{FindTxToServe(*tx_relay, InvToGenTxid(inv))}) {
            if (inv.type == INV_TX) {
                PushPeerMessage(pfrom, "tx", TX_NO_WITNESS(*tx));
            } else {
                PushPeerMessage(pfrom, "tx", TX_WITH_WITNESS(*tx));
            }
            // A peer has now fetched the transaction, so it no longer counts as waiting for its
            // first broadcast.
            m_mempool.RemoveUnbroadcastTx(tx->GetHash(), false);
        } else {
            not_found.push_back(inv);
        }
    }
    if (it != peer.m_getdata_queue.end() && !pfrom.m_send_paused) {
        // An entry of an unknown kind is consumed without an answer. Leaving it at the front would
        // block everything queued behind it.
        const CInv inv{*it++};
        if (IsBlockKind(inv.type)) ProcessGetBlockData(pfrom, peer, inv);
    }
    peer.m_getdata_queue.erase(peer.m_getdata_queue.begin(), it);
    if (!not_found.empty()) PushPeerMessage(pfrom, "notfound", not_found);
}

CTransactionRef PeerManagerImpl::FindTxToServe(const PeerTxRelay& tx_relay, const GenTxid& gtxid)
{
    // The mempool comes first, bounded by the sequence stored at the peer's last inv. The second
    // source is the most recent block, whose transactions may have left the mempool just before
    // the peer asked for them.
    if (auto txinfo{m_mempool.GetTxInfoForRelay(gtxid, tx_relay.m_last_inv_mempool_sequence)}; txinfo.tx) return txinfo.tx;
    LOCK(m_recent_block_mutex);
    if (m_recent_block_txs) {
        const auto found{m_recent_block_txs->find(gtxid.GetHash())};
        if (found != m_recent_block_txs->end()) return found->second;
    }
    return nullptr;
}

// Blocks on the active chain are always allowed. A side-chain block must be fully validated, not
// failed, and close to the best header both in timestamp and in the time its work difference
// represents, which keeps old forks from being handed out. Block, header and filter requests share
// this rule.
bool PeerManagerImpl::CanServeBlockRequest(const CBlockIndex& block) const
{
    if (m_chainman.ActiveChain().Contains(&block)) return true;
    const CBlockIndex* best{m_chainman.m_best_header};
    return !(block.nStatus & BLOCK_FAILED_MASK) && (block.nStatus & BLOCK_VALID_MASK) >= BLOCK_VALID_SCRIPTS && best &&
           int64_t{best->nTime} - int64_t{block.nTime} < STALE_RELAY_AGE_LIMIT &&
           WorkEquivalentTime(*best, block, *best, m_chainparams.GetConsensus()) < STALE_RELAY_AGE_LIMIT;
}

void PeerManagerImpl::ProcessGetBlockData(CNode& pfrom, Peer& peer, const CInv& inv)
{
    std::shared_ptr<const CBlock> recent_block;
    {
        // A shared pointer is copied under the lock, so the block stays alive for the rest of the
        // method even if a newer one replaces it.
        LOCK(m_recent_block_mutex);
        recent_block = m_recent_block;
    }
    bool need_activate{false};
    {
        LOCK(cs_main);
        const CBlockIndex* index{m_chainman.m_blockman.LookupBlockIndex(inv.hash)};
        // The block and its ancestors have their data, but its scripts are not validated yet.
        // Activation is tried first, since otherwise CanServeBlockRequest could refuse a block
        // that is just about to join the chain.
        need_activate = index && index->m_chain_tx_count != 0 && !(index->nStatus & BLOCK_FAILED_MASK) &&
                        (index->nStatus & BLOCK_VALID_MASK) >= BLOCK_VALID_TREE &&
                        (index->nStatus & BLOCK_VALID_MASK) < BLOCK_VALID_SCRIPTS;
    }
    if (need_activate) {
        BlockValidationState state;
        // Runs with cs_main released. The index is therefore looked up again below, where the
        // status may have changed. A failure is only logged, and the request is then judged as
        // things stand.
        if (!m_chainman.GetActiveChainstate().ActivateBestChain(state, recent_block)) {
            LogDebug(VXLog::NET, "failed to activate chain (%s)\n", state.ToString());
        }
    }

    const CBlockIndex* index{nullptr};
    const CBlockIndex* tip{nullptr};
    bool can_direct_fetch{false};
    FlatFilePos pos;
    {
        LOCK(cs_main);
        index = m_chainman.m_blockman.LookupBlockIndex(inv.hash);
        if (!index) return;
        if (!CanServeBlockRequest(*index)) {
            LogDebug(VXLog::NET, "%s: ignoring request from peer=%i for old block that isn't in the main chain\n",
                     "ProcessGetBlockData", pfrom.m_id);
            return;
        }
        const CBlockIndex* best{m_chainman.m_best_header};
        const bool historical{best && int64_t{best->nTime} - int64_t{index->nTime} > HISTORICAL_BLOCK_AGE};
        const bool filtered{(inv.type & INV_KIND_MASK) == INV_FILTERED_BLOCK};
        // Beyond the upload target, old blocks and filtered blocks end the connection unless the
        // peer has the Download permission. Recent ordinary blocks are still served.
        if (m_connman.IsUploadTargetReached(true) && (historical || filtered) &&
            !HasFlag(pfrom.m_permissions, NetPermissionFlags::Download)) {
            LogDebug(VXLog::NET, "historical block serving limit reached, %s\n", pfrom.DisconnectText(g_log_peer_addresses));
            pfrom.m_disconnect_requested = true;
            return;
        }
        tip = m_chainman.ActiveChain().Tip();
        // When we offer only recent blocks, a deeper request ends the connection, with two blocks
        // of slack for a tip that has just moved. If the limit were 288, a block 290 below the tip
        // would pass and one 291 below would not.
        if (!HasFlag(pfrom.m_permissions, NetPermissionFlags::NoBan) &&
            ServesOnlyRecentBlocks(peer.m_offered_services) && tip &&
            tip->nHeight - index->nHeight > static_cast<int>(NODE_NETWORK_LIMITED_MIN_BLOCKS) + 2) {
            LogDebug(VXLog::NET, "Ignore block request below NODE_NETWORK_LIMITED threshold, %s\n",
                     pfrom.DisconnectText(g_log_peer_addresses));
            pfrom.m_disconnect_requested = true;
            return;
        }
        if (!(index->nStatus & BLOCK_HAVE_DATA)) return;
        can_direct_fetch = IsTipRecentForDirectFetch();
        // The file position is copied while cs_main is held so that the slow disk read can run
        // without it. Pruning may remove the file in between, which is why read_failed tells a
        // pruned block from a real disk error.
        pos = FlatFilePos{index->nFile, index->nDataPos};
    }

    const auto read_failed{[&] {
        bool pruned;
        {
            LOCK(cs_main);
            pruned = m_chainman.m_blockman.IsBlockDataPruned(*index);
        }
        if (pruned) {
            LogDebug(VXLog::NET, "Block was pruned before it could be read, %s\n", pfrom.DisconnectText(g_log_peer_addresses));
        } else {
            LogError("Cannot load block from disk, %s\n", pfrom.DisconnectText(g_log_peer_addresses));
        }
        pfrom.m_disconnect_requested = true;
    }};

    std::shared_ptr<const CBlock> block;
    // The most recent block is served from memory for whichever form was asked, so the disk is not
    // touched.
    if (recent_block && recent_block->GetHash() == inv.hash) {
        block = recent_block;
    } else if (inv.type == (INV_BLOCK | INV_WITNESS_FLAG)) {
        std::vector<std::byte> raw;
        // The stored bytes already match the witness form, so they are sent without being parsed.
        // The variable block stays null, and the dispatch below is skipped.
        if (!m_chainman.m_blockman.ReadRawBlock(raw, pos, /*low_priority=*/true)) {
            read_failed();
            return;
        }
        CSerializedNetMsg msg;
        msg.m_type = "block";
        msg.data.resize(raw.size());
        std::memcpy(msg.data.data(), raw.data(), raw.size());
        PushSerialized(pfrom, std::move(msg));
    } else {
        auto read{std::make_shared<CBlock>()};
        if (!m_chainman.m_blockman.ReadBlock(*read, pos, inv.hash, /*low_priority=*/true)) {
            read_failed();
            return;
        }
        block = std::move(read);
    }

    if (block) {
        if (inv.type == INV_BLOCK) {
            PushPeerMessage(pfrom, "block", TX_NO_WITNESS(*block));
        } else if (inv.type == (INV_BLOCK | INV_WITNESS_FLAG)) {
            PushPeerMessage(pfrom, "block", TX_WITH_WITNESS(*block));
        } else if ((inv.type & INV_KIND_MASK) == INV_FILTERED_BLOCK) {
            ServeFilteredBlock(pfrom, peer, *block, (inv.type & INV_WITNESS_FLAG) != 0);
        } else if (inv.type == INV_COMPACT_BLOCK) {
            // Compact form is used only near a recent tip, where the peer is likely to hold most
            // of the transactions. Deeper blocks go out whole, with witness data.
            if (can_direct_fetch && tip && index->nHeight >= tip->nHeight - MAX_CMPCTBLOCK_DEPTH) {
                SendCompactBlock(pfrom, block);
            } else {
                PushPeerMessage(pfrom, "block", TX_WITH_WITNESS(*block));
            }
        }
    }

    LOCK(peer.m_block_announce_mutex);
    // Second half of the "getblocks" exchange: this was the last hash of a full batch, so the tip
    // is announced to make the peer ask for the next one. It is sent directly, right after the
    // block, and the marker is cleared so that it happens once per batch.
    if (inv.hash == peer.m_getblocks_continuation) {
        PushPeerMessage(pfrom, "inv", std::vector<CInv>{CInv{INV_BLOCK, tip->GetBlockHash()}});
        peer.m_getblocks_continuation.SetNull();
    }
}

void PeerManagerImpl::ServeFilteredBlock(CNode& pfrom, Peer& peer, const CBlock& block, bool witness)
{
    PeerTxRelay* tx_relay{peer.GetRelayState()};
    if (!tx_relay) return;
    std::optional<MerkleProofBlock> merkle_block;
    {
        LOCK(tx_relay->m_filter_mutex);
        // Without a filter, nothing is sent for the request, not even "notfound".
        if (!tx_relay->m_filter) return;
        ConnectionBloomFilter& filter{*tx_relay->m_filter};
        // Matching can also change the filter, so the whole pass over the block is made under the
        // filter lock. The lock is released before anything is sent.
        merkle_block = MerkleProofBlock::FromFilter(
            block, [&](const CTransaction& tx) { return filter.MatchAndUpdate(tx, IsPayToPubKeyOrMultisig); },
            /*witness=*/false);
    }
    PushPeerMessage(pfrom, "merkleblock", MERKLE_PROOF_PLAIN(*merkle_block));
    // The matched transactions follow the proof unasked. The position indexes block.vtx, and the
    // witness flag of the request decides how they are serialised.
    for (const auto& [position, txid] : merkle_block->matched_txs) {
        if (witness) {
            PushPeerMessage(pfrom, "tx", TX_WITH_WITNESS(*block.vtx[position]));
        } else {
            PushPeerMessage(pfrom, "tx", TX_NO_WITNESS(*block.vtx[position]));
        }
    }
}

void PeerManagerImpl::ProcessGetBlocks(CNode& pfrom, Peer& peer, DataStream& vRecv)
{
    CBlockLocator locator;
    uint256 hash_stop;
    vRecv >> locator >> hash_stop;
    if (locator.vHave.size() > MAX_LOCATOR_SZ) {
        LogDebug(VXLog::NET, "getblocks locator size %lld > %d, %s\n", locator.vHave.size(), MAX_LOCATOR_SZ,
                 pfrom.DisconnectText(g_log_peer_addresses));
        pfrom.m_disconnect_requested = true;
        return;
    }
    std::shared_ptr<const CBlock> recent_block;
    {
        LOCK(m_recent_block_mutex);
        recent_block = m_recent_block;
    }
    {
        BlockValidationState state;
        // Activation comes before cs_main is taken, so that the answer includes a block that has
        // arrived but is not connected yet.
        if (!m_chainman.GetActiveChainstate().ActivateBestChain(state, recent_block)) {
            LogDebug(VXLog::NET, "failed to activate chain (%s)\n", state.ToString());
        }
    }
    LOCK(cs_main);
    const IndexedChain& chain{m_chainman.ActiveChain()};
    const CBlockIndex* index{m_chainman.GetActiveChainstate().FindLocatorFork(locator)};
    // The fork point is the last block both sides share, so the answer starts with the block after
    // it. If the fork is our tip, index becomes null and the loop sends nothing.
    if (index) index = NextOnChain(chain, index);
    LogDebug(VXLog::NET, "getblocks %d to %s limit %d from peer=%d\n", index ? index->nHeight : -1,
             hash_stop.IsNull() ? "end" : hash_stop.ToString(), MAX_GETBLOCKS_HASHES, pfrom.m_id);
    const int tip_height{chain.Height()};
    // Leaves about an hour of margin so that announced blocks are not pruned before the peer
    // fetches them. A spacing of 600 seconds takes 3600 / 600 = 6 blocks off the window.
    const int prune_depth{static_cast<int>(NODE_NETWORK_LIMITED_MIN_BLOCKS) -
                          static_cast<int>(3600 / m_chainparams.GetConsensus().nTargetSpacing)};
    int limit{MAX_GETBLOCKS_HASHES};
    for (; index; index = NextOnChain(chain, index)) {
        // The stop block itself is not announced, whereas ProcessGetHeaders includes it in its
        // answer.
        if (index->GetBlockHash() == hash_stop) {
            LogDebug(VXLog::NET, "  getblocks stopping at %d %s\n", index->nHeight, index->GetBlockHash().ToString());
            break;
        }
        if (m_chainman.m_blockman.IsPruneMode() &&
            (!(index->nStatus & BLOCK_HAVE_DATA) || index->nHeight <= tip_height - prune_depth)) {
            LogDebug(VXLog::NET, " getblocks stopping, pruned or too old block at %d %s\n", index->nHeight,
                     index->GetBlockHash().ToString());
            break;
        }
        LOCK(peer.m_block_announce_mutex);
        // Hashes are only queued here, and the peer's next send pass puts them into inv messages.
        peer.m_block_invs_to_send.push_back(index->GetBlockHash());
        if (--limit <= 0) {
            LogDebug(VXLog::NET, "  getblocks stopping at limit %d %s\n", index->nHeight, index->GetBlockHash().ToString());
            // Remembered only when the batch was cut off by the limit. ProcessGetBlockData watches
            // for a request for this hash to trigger the next batch.
            peer.m_getblocks_continuation = index->GetBlockHash();
            break;
        }
    }
}

void PeerManagerImpl::ProcessGetHeaders(CNode& pfrom, Peer&, DataStream& vRecv)
{
    CBlockLocator locator;
    uint256 hash_stop;
    vRecv >> locator >> hash_stop;
    if (locator.vHave.size() > MAX_LOCATOR_SZ) {
        LogDebug(VXLog::NET, "getheaders locator size %lld > %d, %s\n", locator.vHave.size(), MAX_LOCATOR_SZ,
                 pfrom.DisconnectText(g_log_peer_addresses));
        pfrom.m_disconnect_requested = true;
        return;
    }
    if (m_chainman.m_blockman.BlockLoadInProgress()) {
        LogDebug(VXLog::NET, "Ignoring getheaders from peer=%d while importing/reindexing\n", pfrom.m_id);
        return;
    }
    std::vector<CBlockHeader> headers;
    {
        LOCK(cs_main);
        const IndexedChain& chain{m_chainman.ActiveChain()};
        const CBlockIndex* tip{chain.Tip()};
        // Too little work gets an explicit empty answer, so the peer is not left waiting for one.
        // The Download permission lifts the restriction.
        if (!tip || (tip->nChainWork < m_chainman.MinimumChainWork() &&
                     !HasFlag(pfrom.m_permissions, NetPermissionFlags::Download))) {
            LogDebug(VXLog::NET,
                     "Ignoring getheaders from peer=%d because active chain has too little work; sending empty response\n",
                     pfrom.m_id);
            PushHeaders(pfrom, {});
            return;
        }
        const CBlockIndex* index{nullptr};
        // An empty locator asks for the single block named by hash_stop, which may lie off the
        // active chain and so needs CanServeBlockRequest. NextOnChain gives null for such a block,
        // so the loop below ends after one header.
        if (locator.IsNull()) {
            index = m_chainman.m_blockman.LookupBlockIndex(hash_stop);
            if (!index) return;
            if (!CanServeBlockRequest(*index)) {
                LogDebug(VXLog::NET, "%s: ignoring request from peer=%i for old block header that isn't in the main chain\n",
                         "ProcessMessage", pfrom.m_id);
                return;
            }
        } else {
            index = m_chainman.GetActiveChainstate().FindLocatorFork(locator);
            if (index) index = NextOnChain(chain, index);
        }
        LogDebug(VXLog::NET, "getheaders %d to %s from peer=%d\n", index ? index->nHeight : -1,
                 hash_stop.IsNull() ? "end" : hash_stop.ToString(), pfrom.m_id);
        unsigned int remaining{m_opts.headers_per_message};
        const CBlockIndex* last{nullptr};
        for (; index; index = NextOnChain(chain, index)) {
            headers.push_back(index->GetBlockHeader());
            last = index;
            // The header is added before the test, so hash_stop is included. A hash_stop that is
            // never met has no effect, and the message limit or the tip ends the loop.
            if (--remaining == 0 || index->GetBlockHash() == hash_stop) break;
        }
        PeerSyncState& state{*Assert(State(pfrom.m_id), "State(pfrom.GetId())")};
        // A break leaves index set, and the last header sent is recorded. If the loop ran off the
        // end, or had nothing to send, the peer is level with our tip. AnnounceBlocks relies on
        // this value to decide which headers the peer already knows.
        state.m_best_header_sent = (last && index) ? last : tip;
    }
    PushHeaders(pfrom, headers);
}

// Fills stop_index and filter_index, which may be used only after a true result. Requests that
// break the rules end the connection, but a missing index is on our side and just returns false.
bool PeerManagerImpl::PrepareBlockFilterRequest(CNode& node, Peer& peer, BlockFilterType filter_type,
                                                uint32_t start_height, const uint256& stop_hash, uint32_t max_height_diff,
                                                const CBlockIndex*& stop_index, BlockFilterIndex*& filter_index)
{
    const bool supported{filter_type == BlockFilterType::BASIC && (peer.m_offered_services & NODE_COMPACT_FILTERS)};
    if (!supported) {
        LogDebug(VXLog::NET, "peer requested unsupported block filter type: %d, %s\n", static_cast<uint8_t>(filter_type),
                 node.DisconnectText(g_log_peer_addresses));
        node.m_disconnect_requested = true;
        return false;
    }
    {
        LOCK(cs_main);
        stop_index = m_chainman.m_blockman.LookupBlockIndex(stop_hash);
        if (!stop_index || !CanServeBlockRequest(*stop_index)) {
            LogDebug(VXLog::NET, "peer requested invalid block hash: %s, %s\n", stop_hash.ToString(),
                     node.DisconnectText(g_log_peer_addresses));
            node.m_disconnect_requested = true;
            return false;
        }
    }
    const uint32_t stop_height{static_cast<uint32_t>(stop_index->nHeight)};
    // Must come before the subtraction below, which is unsigned and would wrap around to a huge
    // range.
    if (start_height > stop_height) {
        LogDebug(VXLog::NET, "peer sent invalid getcfilters/getcfheaders with start height %d and stop height %d, %s\n",
                 start_height, stop_height, node.DisconnectText(g_log_peer_addresses));
        node.m_disconnect_requested = true;
        return false;
    }
    // Both ends count, so the difference must stay below the limit. With a limit of 1000, heights
    // 0 to 999 pass and 0 to 1000 are refused.
    if (stop_height - start_height >= max_height_diff) {
        LogDebug(VXLog::NET, "peer requested too many cfilters/cfheaders: %d / %d, %s\n", stop_height - start_height + 1,
                 max_height_diff, node.DisconnectText(g_log_peer_addresses));
        node.m_disconnect_requested = true;
        return false;
    }
    filter_index = FindBlockFilterIndex(filter_type);
    if (!filter_index) {
        LogDebug(VXLog::NET, "Filter index for supported type %s not found\n", NameOfBlockFilterType(filter_type));
        return false;
    }
    return true;
}

std::optional<PeerManagerImpl::FilterRequest> PeerManagerImpl::ReadFilterRequest(CNode& node, Peer& peer,
                                                                                 DataStream& vRecv, bool has_start,
                                                                                 uint32_t max_height_diff)
{
    FilterRequest request;
    // The wire order is type, optional start height, stop hash. The raw type byte is kept beside
    // the enum because the replies echo it.
    vRecv >> request.type_ser;
    if (has_start) vRecv >> request.start_height;
    vRecv >> request.stop_hash;
    request.type = static_cast<BlockFilterType>(request.type_ser);
    if (!PrepareBlockFilterRequest(node, peer, request.type, request.start_height, request.stop_hash, max_height_diff,
                                   request.stop_index, request.index)) {
        return std::nullopt;
    }
    return request;
}

void PeerManagerImpl::ProcessGetCFilters(CNode& node, Peer& peer, DataStream& vRecv)
{
    const auto request{ReadFilterRequest(node, peer, vRecv, /*has_start=*/true, CFILTERS_MAX_RANGE)};
    if (!request) return;
    std::vector<BlockFilter> filters;
    // All filters are fetched before the first is sent, so a failed lookup sends nothing rather
    // than part of the range.
    if (!request->index->GetFilterRange(request->start_height, request->stop_index, filters)) {
        LogDebug(VXLog::NET, "Failed to find block filter in index: filter_type=%s, start_height=%d, stop_hash=%s\n",
                 NameOfBlockFilterType(request->type), request->start_height, request->stop_hash.ToString());
        return;
    }
    for (const BlockFilter& filter : filters) {
        PushPeerMessage(node, "cfilter", static_cast<uint8_t>(filter.GetFilterType()), filter.GetBlockHash(),
                        filter.GetEncodedFilter());
    }
}

void PeerManagerImpl::ProcessGetCFHeaders(CNode& node, Peer& peer, DataStream& vRecv)
{
    const auto request{ReadFilterRequest(node, peer, vRecv, /*has_start=*/true, CFHEADERS_MAX_RANGE)};
    if (!request) return;
    uint256 prev_header;
    // Filter headers form a chain, so the peer needs the one before the range to verify the
    // hashes. A start height of 0 has no predecessor: prev_header stays null, and the subtraction
    // below cannot wrap.
    if (request->start_height > 0) {
        const CBlockIndex* prev_block{request->stop_index->GetAncestor(static_cast<int>(request->start_height - 1))};
        if (!request->index->GetFilterHeader(prev_block, prev_header)) {
            LogDebug(VXLog::NET, "Failed to find block filter header in index: filter_type=%s, block_hash=%s\n",
                     NameOfBlockFilterType(request->type), prev_block->GetBlockHash().ToString());
            return;
        }
    }
    std::vector<uint256> hashes;
    if (!request->index->GetFilterHashRange(request->start_height, request->stop_index, hashes)) {
        LogDebug(VXLog::NET, "Failed to find block filter hashes in index: filter_type=%s, start_height=%d, stop_hash=%s\n",
                 NameOfBlockFilterType(request->type), request->start_height, request->stop_hash.ToString());
        return;
    }
    PushPeerMessage(node, "cfheaders", request->type_ser, request->stop_index->GetBlockHash(), prev_header, hashes);
}

void PeerManagerImpl::ProcessGetCFCheckPt(CNode& node, Peer& peer, DataStream& vRecv)
{
    // This message has no start height, and the largest possible limit keeps the range test from
    // refusing a long chain.
    const auto request{ReadFilterRequest(node, peer, vRecv, /*has_start=*/false, std::numeric_limits<uint32_t>::max())};
    if (!request) return;
    // Integer division gives one entry per full interval. With a spacing of 1000 and a stop height
    // of 3500 there are 3, and a stop height below the spacing sends an empty list.
    std::vector<uint256> headers(static_cast<size_t>(request->stop_index->nHeight / CFCHECKPT_SPACING));
    const CBlockIndex* walk{request->stop_index};
    // Walks backwards so that each step starts from the checkpoint just found and not from the
    // stop block. In the same example the heights are 3000, 2000 and 1000, stored at positions 2,
    // 1 and 0, so the list goes out in ascending order.
    for (int i = static_cast<int>(headers.size()) - 1; i >= 0; --i) {
        walk = walk->GetAncestor((i + 1) * CFCHECKPT_SPACING);
        if (!request->index->GetFilterHeader(walk, headers[i])) {
            LogDebug(VXLog::NET, "Failed to find block filter header in index: filter_type=%s, block_hash=%s\n",
                     NameOfBlockFilterType(request->type), walk->GetBlockHash().ToString());
            return;
        }
    }
    PushPeerMessage(node, "cfcheckpt", request->type_ser, request->stop_index->GetBlockHash(), headers);
}
