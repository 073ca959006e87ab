// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The recent-block cache and the choice of high-bandwidth compact-block announcers.

#include <net_processing_impl.h>

#include <blockencodings.h>
#include <connman.h>
#include <logging.h>
#include <random.h>
#include <util/check.h>
#include <validation.h>

void PeerManagerImpl::NewPoWValidBlock(const CBlockIndex* index, const std::shared_ptr<const CBlock>& block)
{
    // Built before any lock: the short ids cost one SipHash per transaction. The nonce keys the
    // short ids like a table salt; a context seeded afresh for every block costs a system call.
    auto cmpctblock{std::make_shared<const CBlockHeaderAndShortTxIDs>(*block, RandomSaltWord())};

    LOCK(cs_main);
    if (index->nHeight <= m_fast_announce_height) return;
    m_fast_announce_height = index->nHeight;
    if (index->nHeight < m_chainparams.GetConsensus().nSegwitHeight) return;

    const uint256 hash{index->GetBlockHash()};
    auto txs{std::make_unique<std::map<uint256, CTransactionRef>>()};
    for (const CTransactionRef& tx : block->vtx) {
        // A transaction without witness data has one id: its second key is found, not built.
        txs->try_emplace(tx->GetHash().ToUint256(), tx);
        txs->try_emplace(tx->GetWitnessTxid().ToUint256(), tx);
    }
    {
        LOCK(m_recent_block_mutex);
        m_recent_block_hash = hash;
        m_recent_block = block;
        m_recent_compact_block = cmpctblock;
        m_recent_block_txs = std::move(txs);
    }

    // Serialized once, when the first peer needs it, then copied for every other one.
    std::optional<CSerializedNetMsg> message;
    m_connman.ForEachNode([&](CNode* pnode) EXCLUSIVE_LOCKS_REQUIRED(cs_main) {
        if (pnode->m_common_version <= 70014 || pnode->m_disconnect_requested) return;
        ResolveAnnouncedBlock(pnode->m_id);
        PeerSyncState* state{State(pnode->m_id)};
        if (!state) return;
        if (state->m_wants_hb_compact && !PeerKnowsHeader(*state, index) && PeerKnowsHeader(*state, index->pprev)) {
            LogDebug(VXLog::NET, "%s sending header-and-ids %s to peer=%d\n", "PeerManager::NewPoWValidBlock",
                     hash.ToString(), pnode->m_id);
            if (!message) message = CompactBlockMessage(*cmpctblock);
            PushSerialized(*pnode, message->Duplicate());
            state->m_best_header_sent = index;
        }
    });
}

void PeerManagerImpl::MaybeSetPeerAsAnnouncingHeaderAndIDs(NodeId nodeid)
{
    if (m_opts.refuse_peer_txs || !ReceivesCompactBlocks()) return;
    const PeerSyncState* state{State(nodeid)};
    if (!state || !state->m_offers_compact) return;
    for (auto it = m_compact_announcers.begin(); it != m_compact_announcers.end(); ++it) {
        if (*it == nodeid) {
            m_compact_announcers.erase(it);
            m_compact_announcers.push_back(nodeid);
            return;
        }
    }
    const PeerRef new_peer{GetPeerRef(nodeid)};
    if (!new_peer) return;
    int outbound{0};
    for (const NodeId id : m_compact_announcers) {
        const PeerRef listed{GetPeerRef(id)};
        if (listed && !listed->m_inbound) ++outbound;
    }
    if (new_peer->m_inbound && m_compact_announcers.size() >= 3 && outbound == 1) {
        const PeerRef front{GetPeerRef(m_compact_announcers.front())};
        if (front && !front->m_inbound) std::swap(*m_compact_announcers.begin(), *std::next(m_compact_announcers.begin()));
    }
    m_connman.ApplyToConnectedNode(nodeid, [this](CNode* pfrom) EXCLUSIVE_LOCKS_REQUIRED(::cs_main) {
        AssertLockHeld(::cs_main);
        if (m_compact_announcers.size() >= 3) {
            m_connman.ApplyToConnectedNode(m_compact_announcers.front(), [this](CNode* pnode) {
                PushPeerMessage(*pnode, "sendcmpct", /*high_bandwidth=*/false, uint64_t{2});
                pnode->m_hb_compact_to = false;
                return true;
            });
            m_compact_announcers.pop_front();
        }
        PushPeerMessage(*pfrom, "sendcmpct", /*high_bandwidth=*/true, uint64_t{2});
        pfrom->m_hb_compact_to = true;
        m_compact_announcers.push_back(pfrom->m_id);
        return true;
    });
}

CSerializedNetMsg PeerManagerImpl::CompactBlockMessage(const CBlockHeaderAndShortTxIDs& cmpctblock)
{
    CSerializedNetMsg msg;
    msg.m_type = "cmpctblock";
    ByteVectorWriter writer{msg.data, 0};
    WriteShortIdList(writer, cmpctblock);
    return msg;
}

void PeerManagerImpl::SendCompactBlock(CNode& pfrom, const std::shared_ptr<const CBlock>& block)
{
    // The compact form built for the newest block is reused: its nonce was drawn once for all.
    std::shared_ptr<const CBlockHeaderAndShortTxIDs> recent;
    {
        LOCK(m_recent_block_mutex);
        if (m_recent_compact_block && m_recent_block_hash == block->GetHash()) recent = m_recent_compact_block;
    }
    if (recent) {
        PushSerialized(pfrom, CompactBlockMessage(*recent));
        return;
    }
    PushPeerMessage(pfrom, "cmpctblock", CBlockHeaderAndShortTxIDs{*block, m_rng.RandomU64()});
}

// The cmpctblock handler rebuilds compact blocks (net_processing_cmpctblock.cpp), so they are
// asked for and announced.
bool PeerManagerImpl::ReceivesCompactBlocks() const { return true; }

void PeerManagerImpl::SendCompactAnnouncement(CNode& pto, const CBlockIndex& index)
{
    if (!ReceivesCompactBlocks()) {
        PushHeaders(pto, {index.GetBlockHeader()});
        return;
    }
    std::shared_ptr<const CBlock> block;
    {
        LOCK(m_recent_block_mutex);
        if (m_recent_block && m_recent_block_hash == index.GetBlockHash()) block = m_recent_block;
    }
    if (!block) {
        auto read{std::make_shared<CBlock>()};
        if (!m_chainman.m_blockman.ReadBlockForIndex(*read, index)) {
            // A failing disk is reported by the storage layer; the peer only loses this connection.
            LogError("Cannot load block %s from disk to announce it, %s\n", index.GetBlockHash().ToString(),
                     pto.DisconnectText(g_log_peer_addresses));
            pto.m_disconnect_requested = true;
            return;
        }
        block = std::move(read);
    }
    SendCompactBlock(pto, block);
}
