// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <blockencodings.h>

#include <crypto/common.h>
#include <crypto/siphash.h>
#include <hash.h>
#include <logging.h>
#include <sync.h>
#include <txmempool.h>
#include <util/check.h>
#include <validation.h>

#include <unordered_map>

CBlockHeaderAndShortTxIDs::CBlockHeaderAndShortTxIDs(const CBlock& block, uint64_t nonce_in)
    : header{static_cast<const CBlockHeader&>(block)},
      nonce{nonce_in},
      shorttxids(Assert(!block.vtx.empty()) ? block.vtx.size() - 1 : 0),
      prefilledtxn{PrefilledTx{0, block.vtx[0]}}
{
    DeriveShortIdKeys();
    for (size_t i = 1; i < block.vtx.size(); ++i) {
        shorttxids[i - 1] = ShortIdOf(block.vtx[i]->GetWitnessTxid());
    }
}

void CBlockHeaderAndShortTxIDs::DeriveShortIdKeys()
{
    HashWriter hasher;
    hasher << header << nonce;
    const uint256 digest = hasher.SingleHash();
    m_k0 = ReadLE64(digest.begin());
    m_k1 = ReadLE64(digest.begin() + 8);
}

uint64_t CBlockHeaderAndShortTxIDs::ShortIdOf(const Wtxid& wtxid) const
{
    return SipHash256(m_k0, m_k1, wtxid.ToUint256()) & SHORT_ID_MASK;
}

void WriteShortIdList(ByteVectorWriter& writer, const CBlockHeaderAndShortTxIDs& cmpctblock)
{
    writer << cmpctblock;
}

void WriteBlockTxnRequest(ByteVectorWriter& writer, const BlockTxnRequest& request)
{
    writer << request;
}

ReadStatus PartiallyDownloadedBlock::InitData(const CBlockHeaderAndShortTxIDs& cmpctblock,
                                              std::span<const CTransactionRef> extra_txn)
{
    const size_t n_short = cmpctblock.shorttxids.size();
    if (cmpctblock.header.nBits == 0 || (n_short == 0 && cmpctblock.prefilledtxn.empty())) return READ_INVALID;
    if (cmpctblock.BlockTxCount() > MAX_COMPACT_BLOCK_ENTRIES) return READ_INVALID;
    if (!IsNull() || !m_txn_available.empty()) return READ_INVALID;

    m_header = cmpctblock.header;
    m_txn_available.resize(cmpctblock.BlockTxCount());

    int64_t last_prefilled = -1;
    for (size_t i = 0; i < cmpctblock.prefilledtxn.size(); ++i) {
        const PrefilledTx& prefilled = cmpctblock.prefilledtxn[i];
        if (!prefilled.tx || (prefilled.tx->vin.empty() && prefilled.tx->vout.empty())) return READ_INVALID;
        last_prefilled += int64_t{prefilled.index} + 1;
        // A position beyond the short ids placed so far would leave a gap the ids cannot fill.
        if (last_prefilled > std::numeric_limits<uint16_t>::max() || static_cast<uint64_t>(last_prefilled) > n_short + i) {
            return READ_INVALID;
        }
        m_txn_available[static_cast<size_t>(last_prefilled)] = prefilled.tx;
    }
    m_prefilled_count = cmpctblock.prefilledtxn.size();

    // Short ids are chosen by the sender, who knows the keys: a full bucket means someone is
    // trying to make lookups slow, so give up rather than degrade.
    std::unordered_map<uint64_t, uint32_t> shorttxids;
    shorttxids.max_load_factor(1.0f);
    shorttxids.reserve(n_short);
    // Positions are kept in 32 bits: a record built in memory may describe more than 65,535.
    uint32_t index_offset = 0;
    for (size_t i = 0; i < n_short; ++i) {
        while (m_txn_available[i + index_offset]) ++index_offset;
        const uint64_t id = cmpctblock.shorttxids[i];
        shorttxids[id] = static_cast<uint32_t>(i + index_offset);
        if (shorttxids.bucket_size(shorttxids.bucket(id)) > MAX_SHORT_ID_BUCKET_OCCUPANCY) return READ_FAILED;
    }
    if (shorttxids.size() != n_short) return READ_FAILED;

    // One "seen" bit per slot: a second candidate for a seen slot empties it, since two
    // transactions sharing a short id leave no way to tell which one the block holds.
    std::vector<bool> have_txn(m_txn_available.size());
    const auto consider = [&](const CTransactionRef& tx, bool from_extra) {
        const auto it = shorttxids.find(cmpctblock.ShortIdOf(tx->GetWitnessTxid()));
        if (it == shorttxids.end()) return;
        CTransactionRef& slot = m_txn_available[it->second];
        if (!have_txn[it->second]) {
            slot = tx;
            have_txn[it->second] = true;
            ++m_mempool_count;
            if (from_extra) ++m_extra_count;
        } else if (slot && (!from_extra || slot->GetWitnessTxid() != tx->GetWitnessTxid())) {
            // An extra transaction equal to the one already placed is no conflict.
            slot.reset();
            --m_mempool_count;
            // The extra count is a lower bound for the log; the emptied slot may have come from
            // the pool, so it must not wrap below zero.
            if (from_extra && m_extra_count > 0) --m_extra_count;
        }
    };
    if (m_pool) {
        LOCK(m_pool->cs);
        for (const CTransactionRef& tx : m_pool->RandomizedTransactions()) {
            if (m_mempool_count == n_short) break;
            consider(tx, /*from_extra=*/false);
        }
    }
    for (const CTransactionRef& tx : extra_txn) {
        if (m_mempool_count == n_short) break;
        if (tx) consider(tx, /*from_extra=*/true);
    }

    LogDebug(VXLog::CMPCTBLOCK, "Initialized PartiallyDownloadedBlock for block %s using a cmpctblock of size %lu\n",
             cmpctblock.header.GetHash().ToString(), GetSerializeSize(cmpctblock));
    return READ_OK;
}

bool PartiallyDownloadedBlock::HasTransaction(size_t index) const
{
    if (IsNull()) return false;
    Assert(index < m_txn_available.size(), "index < txn_available.size()");
    return m_txn_available[index] != nullptr;
}

ReadStatus PartiallyDownloadedBlock::FillBlock(CBlock& block, std::span<const CTransactionRef> vtx_missing, bool segwit_active)
{
    if (IsNull()) return READ_INVALID;

    const uint256 hash = m_header.GetHash();
    block = CBlock{m_header};
    block.vtx.resize(m_txn_available.size());

    size_t tx_missing_offset = 0;
    bool too_few = false;
    for (size_t i = 0; i < m_txn_available.size(); ++i) {
        if (m_txn_available[i]) {
            block.vtx[i] = std::move(m_txn_available[i]);
        } else if (tx_missing_offset < vtx_missing.size()) {
            block.vtx[i] = vtx_missing[tx_missing_offset++];
        } else {
            too_few = true;
            break;
        }
    }

    // Whatever the outcome, this object is spent: a second fill must be refused.
    m_header.SetNull();
    m_txn_available = std::vector<CTransactionRef>{};

    if (too_few || vtx_missing.size() != tx_missing_offset) return READ_INVALID;

    const bool mutated = m_check_block_mutated_mock ? m_check_block_mutated_mock(block, segwit_active)
                                                    : IsBlockMutated(block, segwit_active);
    if (mutated) return READ_FAILED;

    LogDebug(VXLog::CMPCTBLOCK,
             "Successfully reconstructed block %s with %lu txn prefilled, %lu txn from mempool (incl at least %lu from extra pool) and %lu txn requested\n",
             hash.ToString(), m_prefilled_count, m_mempool_count, m_extra_count, vtx_missing.size());
    if (vtx_missing.size() <= 4) {
        for (const CTransactionRef& tx : vtx_missing) {
            LogDebug(VXLog::CMPCTBLOCK, "Reconstructed block %s required tx %s\n", hash.ToString(), tx->GetHash().ToString());
        }
    }
    return READ_OK;
}

void ReadBlockTransactions(DataStream& stream, BlockTransactions& txs)
{
    stream >> txs;
}
