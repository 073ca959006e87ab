// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The compact-block messages: "cmpctblock" with its reconstruction from the pool (or an optimistic
// one when the block is already being fetched elsewhere), "getblocktxn" and its answer, and
// "blocktxn" completing a block.

#include <net_processing_impl.h>

#include <blockencodings.h>
#include <connman.h>
#include <flatfile.h>
#include <logging.h>
#include <util/check.h>
#include <util/time.h>
#include <validation.h>

#include <iterator>

namespace {

/** Blocks at most this far below the tip are answered from disk; deeper ones go through getdata. */
constexpr int MAX_BLOCKTXN_DEPTH{10};
/** A compact block further than this above our chain is only a header announcement. */
constexpr int MAX_CMPCTBLOCK_AHEAD{2};
/** Most peers one block is fetched from in compact form at a time. */
constexpr size_t MAX_CMPCTBLOCK_FETCHES{3};

bool ValidUpToTransactions(const CBlockIndex& index)
{
    return !(index.nStatus & BLOCK_FAILED_MASK) && (index.nStatus & BLOCK_VALID_MASK) >= BLOCK_VALID_TRANSACTIONS;
}

} // namespace

void PeerManagerImpl::RequestFullBlock(CNode& pfrom, const Peer& peer, const uint256& hash)
{
    const uint32_t type{INV_BLOCK | ((peer.m_peer_services & NODE_WITNESS) ? uint32_t{INV_WITNESS_FLAG} : 0)};
    PushPeerMessage(pfrom, "getdata", std::vector<CInv>{CInv{type, hash}});
}

void PeerManagerImpl::DropReconstruction(CNode& pfrom, Peer& peer, const uint256& hash, ReadStatus status,
                                         bool first_in_flight, const std::string& invalid_text)
{
    if (status == READ_INVALID) {
        // The peer sent data that contradicts itself.
        RemoveBlockRequest(hash, pfrom.m_id);
        Misbehaving(peer, invalid_text);
    } else if (first_in_flight) {
        // Unusable here (short-id collisions, a mutated result): the full block will do.
        RequestFullBlock(pfrom, peer, hash);
    } else {
        RemoveBlockRequest(hash, pfrom.m_id);
    }
}

bool PeerManagerImpl::IsBlockRequestedFromOutbound(const uint256& hash) const
{
    auto range{mapBlocksInFlight.equal_range(hash)};
    for (auto it = range.first; it != range.second; ++it) {
        const PeerRef peer{GetPeerRef(it->second.first)};
        if (peer && !peer->m_inbound) return true;
    }
    return false;
}

void PeerManagerImpl::ProcessCompactBlockPayload(CNode& pfrom, Peer& peer, DataStream& vRecv)
{
    if (m_chainman.m_blockman.BlockLoadInProgress()) {
        LogDebug(VXLog::NET, "Unexpected cmpctblock message received from peer %d\n", pfrom.m_id);
        return;
    }
    CBlockHeaderAndShortTxIDs cmpctblock;
    vRecv >> cmpctblock;
    const uint256 hash{cmpctblock.header.GetHash()};

    const arith_uint256 work_threshold{HeadersWorkThreshold()};
    bool received_new_header{false};
    {
        LOCK(cs_main);
        const CBlockIndex* prev{m_chainman.m_blockman.LookupBlockIndex(cmpctblock.header.hashPrevBlock)};
        if (!prev) {
            // Not connecting: ask for the headers in between instead.
            if (!m_chainman.IsInInitialBlockDownload()) {
                SendGetHeadersIfDue(pfrom, BuildLocator(m_chainman.m_best_header), peer);
            }
            return;
        }
        if (prev->nChainWork + ClaimedHeadersWork(std::span{&cmpctblock.header, 1}) < work_threshold) {
            LogDebug(VXLog::NET, "Ignoring low-work compact block from peer %d\n", pfrom.m_id);
            return;
        }
        received_new_header = m_chainman.m_blockman.LookupBlockIndex(hash) == nullptr;
    }

    {
        BlockValidationState state;
        if (!m_chainman.ProcessNewBlockHeaders(std::span{&cmpctblock.header, 1}, /*min_pow_checked=*/true, state)) {
            if (state.IsInvalid()) {
                MaybePunishNodeForBlock(pfrom.m_id, state, /*via_compact_block=*/true, "invalid header via cmpctblock");
                return;
            }
        }
    }
    if (received_new_header) LogInfo("Saw new cmpctblock header hash=%s peer=%d\n", hash.ToString(), pfrom.m_id);

    auto pblock{std::make_shared<CBlock>()};
    bool block_reconstructed{false};
    bool process_block_txn{false};
    bool revert_to_header_processing{false};
    const CBlockIndex* pindex{nullptr};
    {
        LOCK(cs_main);
        pindex = m_chainman.m_blockman.LookupBlockIndex(hash);
        if (!pindex) return; // the header was not accepted (e.g. it failed a contextual check)
        PeerSyncState& state{*Assert(State(pfrom.m_id), "State(pfrom.GetId())")};
        RecordAnnouncedBlock(pfrom.m_id, hash);
        const IndexedChain& chain{m_chainman.ActiveChain()};
        const CBlockIndex* tip{chain.Tip()};
        if (received_new_header && pindex->nChainWork > tip->nChainWork) {
            state.m_last_block_announce_time = GetTime<std::chrono::seconds>().count();
        }
        if (pindex->nStatus & BLOCK_HAVE_DATA) return;

        auto range{mapBlocksInFlight.equal_range(hash)};
        const size_t in_flight{static_cast<size_t>(std::distance(range.first, range.second))};
        const bool first_in_flight{in_flight == 0 || range.first->second.first == pfrom.m_id};
        bool requested_from_peer{false};
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second.first == pfrom.m_id) requested_from_peer = true;
        }

        // Not better than our tip, or stored once and pruned since: only a full block will do.
        if (pindex->nChainWork <= tip->nChainWork || pindex->nTx != 0) {
            if (requested_from_peer) RequestFullBlock(pfrom, peer, hash);
            return;
        }
        if (in_flight == 0 && !IsTipRecentForDirectFetch()) return;

        if (pindex->nHeight <= chain.Height() + MAX_CMPCTBLOCK_AHEAD) {
            if ((in_flight < MAX_CMPCTBLOCK_FETCHES &&
                 state.m_blocks_in_flight.size() < static_cast<size_t>(MAX_BLOCKS_IN_TRANSIT_PER_PEER)) ||
                requested_from_peer) {
                std::list<InFlightBlock>::iterator* queued{nullptr};
                if (!MarkBlockInFlight(pfrom.m_id, *pindex, &queued)) {
                    if ((*queued)->partial) {
                        LogDebug(VXLog::NET, "Peer sent us compact block we were already syncing!\n");
                        return;
                    }
                }
                (*queued)->partial = std::make_unique<PartiallyDownloadedBlock>(&m_mempool);
                PartiallyDownloadedBlock& partial{*(*queued)->partial};
                const ReadStatus status{partial.InitData(cmpctblock, m_extra_txs)};
                if (status != READ_OK) {
                    DropReconstruction(pfrom, peer, hash, status, first_in_flight, "invalid compact block");
                    return;
                }
                BlockTxnRequest req;
                req.blockhash = hash;
                for (size_t i = 0; i < cmpctblock.BlockTxCount(); ++i) {
                    if (!partial.HasTransaction(i)) req.indexes.push_back(static_cast<uint16_t>(i));
                }
                if (req.indexes.empty()) {
                    process_block_txn = true;
                } else if (first_in_flight) {
                    PushPeerMessage(pfrom, "getblocktxn", req);
                } else if (pfrom.m_hb_compact_to &&
                           (!pfrom.IsInbound() || IsBlockRequestedFromOutbound(hash) || in_flight <= 1)) {
                    // A second source for the block, kept only where it is likely to help: a peer
                    // we chose to announce to us, and not an inbound one racing an outbound one.
                    PushPeerMessage(pfrom, "getblocktxn", req);
                } else {
                    RemoveBlockRequest(hash, pfrom.m_id);
                }
            } else {
                // The block is fetched elsewhere already: try to rebuild it from what we hold,
                // without asking this peer for anything.
                PartiallyDownloadedBlock attempt{&m_mempool};
                if (attempt.InitData(cmpctblock, m_extra_txs) != READ_OK) return;
                const bool segwit{pindex->nHeight >= m_chainparams.GetConsensus().nSegwitHeight};
                block_reconstructed = attempt.FillBlock(*pblock, {}, segwit) == READ_OK;
            }
        } else if (requested_from_peer) {
            RequestFullBlock(pfrom, peer, hash);
            return;
        } else {
            revert_to_header_processing = true;
        }
    }

    if (process_block_txn) {
        BlockTransactions none;
        none.blockhash = hash;
        ProcessCompactBlockTxns(pfrom, peer, none);
    } else if (revert_to_header_processing) {
        ProcessHeadersMessage(pfrom, peer, std::vector<CBlockHeader>{cmpctblock.header}, /*via_compact_block=*/true);
    } else if (block_reconstructed) {
        WITH_LOCK(cs_main, m_block_source.try_emplace(hash, pfrom.m_id, false));
        SubmitReceivedBlock(pfrom, pblock, hash, /*force_processing=*/true, /*min_pow_checked=*/true);
        LOCK(cs_main);
        // Another peer was downloading it; every request of it can go.
        if (ValidUpToTransactions(*pindex)) RemoveBlockRequest(hash, std::nullopt);
    }
}

void PeerManagerImpl::ProcessCompactBlockTxns(CNode& pfrom, Peer& peer, const BlockTransactions& block_transactions)
{
    const uint256& hash{block_transactions.blockhash};
    auto pblock{std::make_shared<CBlock>()};
    {
        LOCK(cs_main);
        auto range{mapBlocksInFlight.equal_range(hash)};
        const bool first_in_flight{range.first == range.second || range.first->second.first == pfrom.m_id};
        PartiallyDownloadedBlock* partial{nullptr};
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second.first == pfrom.m_id && it->second.second->partial) {
                partial = it->second.second->partial.get();
                break;
            }
        }
        if (!partial) {
            LogDebug(VXLog::NET, "Peer %d sent us block transactions for block we weren't expecting\n", pfrom.m_id);
            return;
        }
        if (partial->IsNull()) {
            // The state of a failed fill stays until the request goes: a repeat is deliberate.
            RemoveBlockRequest(hash, pfrom.m_id);
            Misbehaving(peer, "previous compact block reconstruction attempt failed");
            LogDebug(VXLog::NET, "Peer %d sent compact block transactions multiple times", pfrom.m_id);
            return;
        }
        const CBlockIndex* prev{m_chainman.m_blockman.LookupBlockIndex(partial->Header().hashPrevBlock)};
        const bool segwit{(prev ? prev->nHeight + 1 : 0) >= m_chainparams.GetConsensus().nSegwitHeight};
        const ReadStatus status{partial->FillBlock(*pblock, block_transactions.txn, segwit)};
        if (status != READ_OK) {
            // A failed fill keeps its (now empty) state when the full block is asked for instead.
            if (status == READ_FAILED && !first_in_flight) {
                LogDebug(VXLog::NET,
                         "Peer %d sent us a compact block but it failed to reconstruct, waiting on first download to complete\n",
                         pfrom.m_id);
            }
            DropReconstruction(pfrom, peer, hash, status, first_in_flight,
                               "invalid compact block/non-matching block transactions");
            return;
        }
        RemoveBlockRequest(hash, pfrom.m_id);
        // A block that turns out invalid is reported as received through a compact block: the
        // peer may not have checked it fully before relaying it.
        m_block_source.try_emplace(hash, pfrom.m_id, false);
    }
    SubmitReceivedBlock(pfrom, pblock, hash, /*force_processing=*/true, /*min_pow_checked=*/true);
}

void PeerManagerImpl::ProcessGetBlockTxn(CNode& pfrom, Peer& peer, DataStream& vRecv)
{
    BlockTxnRequest req;
    vRecv >> req;

    std::shared_ptr<const CBlock> recent;
    {
        LOCK(m_recent_block_mutex);
        if (m_recent_block_hash == req.blockhash) recent = m_recent_block;
    }
    if (recent) {
        SendBlockTxn(pfrom, peer, *recent, req);
        return;
    }

    std::optional<FlatFilePos> pos;
    {
        LOCK(cs_main);
        const CBlockIndex* index{m_chainman.m_blockman.LookupBlockIndex(req.blockhash)};
        if (!index || !(index->nStatus & BLOCK_HAVE_DATA)) {
            LogDebug(VXLog::NET, "Peer %d sent us a getblocktxn for a block we don't have\n", pfrom.m_id);
            return;
        }
        if (index->nHeight >= m_chainman.ActiveChain().Height() - MAX_BLOCKTXN_DEPTH) {
            pos = FlatFilePos{index->nFile, index->nDataPos};
        }
    }
    if (pos) {
        CBlock block;
        if (!m_chainman.m_blockman.ReadBlock(block, *pos, req.blockhash, /*low_priority=*/true)) {
            // A recent block cannot have been pruned, so the disk failed. The storage layer
            // reports that; the request must not take the node down, only this connection.
            LogError("Cannot load block %s from disk to answer getblocktxn, %s\n", req.blockhash.ToString(),
                     pfrom.DisconnectText(g_log_peer_addresses));
            pfrom.m_disconnect_requested = true;
            return;
        }
        SendBlockTxn(pfrom, peer, block, req);
        return;
    }

    // Deeper blocks are served whole through the getdata queue, which bounds the work per pass.
    LogDebug(VXLog::NET, "Peer %d sent us a getblocktxn for a block > %i deep\n", pfrom.m_id, MAX_BLOCKTXN_DEPTH);
    LOCK(peer.m_getdata_mutex);
    peer.m_getdata_queue.emplace_back(INV_BLOCK | INV_WITNESS_FLAG, req.blockhash);
}

void PeerManagerImpl::SendBlockTxn(CNode& pfrom, Peer& peer, const CBlock& block, const BlockTxnRequest& req)
{
    BlockTransactions resp{req.blockhash, req.indexes.size()};
    for (size_t i = 0; i < req.indexes.size(); ++i) {
        if (req.indexes[i] >= block.vtx.size()) {
            Misbehaving(peer, "getblocktxn with out-of-bounds tx indices");
            return;
        }
        resp.txn[i] = block.vtx[req.indexes[i]];
    }
    PushPeerMessage(pfrom, "blocktxn", resp);
}

void PeerManagerImpl::ProcessBlockTxnPayload(CNode& pfrom, Peer& peer, DataStream& vRecv)
{
    if (m_chainman.m_blockman.BlockLoadInProgress()) {
        LogDebug(VXLog::NET, "Unexpected blocktxn message received from peer %d\n", pfrom.m_id);
        return;
    }
    BlockTransactions resp;
    ReadBlockTransactions(vRecv, resp);
    ProcessCompactBlockTxns(pfrom, peer, resp);
}
