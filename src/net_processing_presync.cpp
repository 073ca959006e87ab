// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Low-work header chains: until the presync state joins the manager, a low-work chain is
// dropped whatever its length.

#include <net_processing_impl.h>

#include <logging.h>

bool PeerManagerImpl::PresyncRunning(Peer&) { return false; }

void PeerManagerImpl::DropPresync(Peer& peer)
{
    LOCK(m_presync_progress_mutex);
    m_presync_progress.erase(peer.m_id);
}

void PeerManagerImpl::StartPresync(Peer&, CNode& pfrom, const CBlockIndex* chain_start, const arith_uint256&,
                                   std::vector<CBlockHeader>& headers)
{
    LogDebug(VXLog::NET, "Ignoring low-work chain (height=%u) from peer=%d\n", chain_start->nHeight + headers.size(),
             pfrom.m_id);
}

bool PeerManagerImpl::IsContinuationOfLowWorkHeadersSync(Peer&, CNode&, std::vector<CBlockHeader>&) { return false; }

std::optional<int64_t> PeerManagerImpl::PresyncHeight(Peer&) const { return std::nullopt; }
