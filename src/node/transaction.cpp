// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <node/transaction.h>

#include <coins.h>
#include <chain.h>
#include <consensus/validation.h>
#include <index/txindex.h>
#include <mempool_chainstate.h>
#include <net_processing.h>
#include <node/blockstorage.h>
#include <node/context.h>
#include <txmempool.h>
#include <util/check.h>
#include <validation.h>
#include <validationinterface.h>

#include <future>

namespace node {

// Submits transactions to the node's pool and to its peers, and looks up transactions by id.
// Broadcasting checks for confirmed outputs, then for a pooled copy, then the fee limit, before it
// submits; waiting and relaying come after cs_main is released. This function turns a failed
// acceptance into the error that broadcasting returns, and a state that is not marked invalid
// counts as an internal error. Lookup tries the pool, the transaction index and a given block, in
// that order.
TransactionError TransactionErrorFromState(const TxValidationState& state, std::string& err_string)
{
    err_string = state.ToString();
    if (state.IsInvalid()) {
        return state.GetResult() == TxValidationResult::TX_INPUTS_MISSING ? TransactionError::INPUTS_MISSING_OR_SPENT
                                                                         : TransactionError::REJECTED_BY_MEMPOOL;
    }
    return TransactionError::MEMPOOL_INTERNAL_ERROR;
}

TransactionError BroadcastTransaction(NodeContext& node, CTransactionRef tx, std::string& err_string, const MaxFee& max_tx_fee,
                                      bool relay, bool wait_callback, const IgnoreRejectsType& ignore_rejects)
{
    Assert(node.chainman);
    Assert(node.mempool);
    std::promise<void> promise;
    bool wait{false};
    Wtxid wtxid{tx->GetWitnessTxid()};
    // The loop body runs once. It gives cs_main a scope that a break can leave early while still
    // reaching the relay step below.
    do {
        LOCK(::cs_main);
        const CCoinsViewCache& view{node.chainman->GetActiveChainstate().CoinsTip()};
        for (size_t i = 0; i < tx->vout.size(); ++i) {
            // One unspent output under this id proves that the transaction is already in the
            // chain. If all its outputs are spent, this check does not notice it.
            if (!view.GetCoinRef(COutPoint(tx->GetHash(), static_cast<uint32_t>(i))).IsSpent()) {
                return TransactionError::OUTPUTS_ALREADY_IN_UTXO_SET;
            }
        }
        // Already in the pool, perhaps with another witness: announce the pool's copy.
        if (CTransactionRef pooled{node.mempool->get(tx->GetHash())}) {
            wtxid = pooled->GetWitnessTxid();
            // Leaving here skips the fee limit, the submission and the callback, so a transaction
            // already in the pool is only relayed again.
            break;
        }

        // This number only tells whether a limit is set, with 0 meaning none. The limit itself is
        // worked out below, since a rate needs the transaction's size first.
        const CAmount max_number{std::visit([](const auto& v) -> CAmount {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, CFeeRate>) {
                return v.GetFeePerK();
            } else {
                return v;
            }
        }, max_tx_fee)};
        const bool waived{ignore_rejects.contains("absurdly-high-fee") || ignore_rejects.contains("max-fee-exceeded")};
        if (!waived && max_number > 0) {
            // The trial run yields fee and size without adding anything, so a transaction above
            // the limit never enters the pool.
            const MempoolAcceptResult test{ProcessMempoolTransaction(*node.chainman, node.mempool.get(), tx, /*test_accept=*/true,
                                                                     ignore_rejects)};
            if (test.m_result_type != MempoolAcceptResult::ResultType::VALID) return TransactionErrorFromState(test.m_state, err_string);
            CHECK_NONFATAL(test.m_vsize, "result.m_vsize");
            // A rate of 10000 per 1000 virtual bytes allows 2500 for a size of 250; a base fee of
            // 2500 passes and 2501 is refused. An amount is used as it stands.
            const CAmount max_fee{std::holds_alternative<CFeeRate>(max_tx_fee)
                                      ? std::get<CFeeRate>(max_tx_fee).FeeForSize(static_cast<uint32_t>(*test.m_vsize))
                                      : std::get<CAmount>(max_tx_fee)};
            if (max_fee < test.m_base_fees.value()) return TransactionError::FEE_ABOVE_CONFIGURED_MAXIMUM;
        }
        const MempoolAcceptResult result{ProcessMempoolTransaction(*node.chainman, node.mempool.get(), tx, /*test_accept=*/false,
                                                                   ignore_rejects)};
        if (result.m_result_type != MempoolAcceptResult::ResultType::VALID) return TransactionErrorFromState(result.m_state, err_string);
        if (relay) {
            LOCK(node.mempool->cs);
            // Acceptance and this step take the pool lock separately, so the transaction is looked
            // up again before it is marked.
            if (node.mempool->exists(GenTxid::Txid(tx->GetHash().ToUint256()))) node.mempool->MarkUnbroadcast(tx->GetHash());
        }
        if (wait_callback && node.validation_signals) {
            // The callback refers to the promise on this function's stack, so once it is queued
            // the function must not return before it has run.
            node.validation_signals->CallFunctionInValidationInterfaceQueue([&promise] { promise.set_value(); });
            wait = true;
        }
    } while (false);
    // Waiting happens only after cs_main is released, because queued callbacks ahead of this one
    // may need that lock.
    if (wait) promise.get_future().wait();
    // Without a peer manager (no networking in this process) there is nobody to tell.
    if (relay && node.peerman) node.peerman->RelayTransaction(tx->GetHash(), wtxid);
    return TransactionError::NO_ERROR;
}

CTransactionRef FindTransactionAnywhere(const CBlockIndex* block_index, const CTxMemPool* mempool, const Txid& txid,
                                        uint256& block_hash, const BlockManager& blockman)
{
    // The pool is asked only if no block is named, and a hit there leaves block_hash untouched. If
    // the pool misses and there is no index, nothing else is left to search.
    if (mempool && !block_index) {
        if (CTransactionRef tx{mempool->get(txid)}) return tx;
        if (!g_transaction_index) return nullptr;
    }
    if (g_transaction_index) {
        uint256 index_block_hash;
        CTransactionRef tx;
        // A hit in another block than the one asked about does not count.
        if (g_transaction_index->FindTx(txid, index_block_hash, tx) &&
            (!block_index || block_index->GetBlockHash() == index_block_hash)) {
            block_hash = index_block_hash;
            return tx;
        }
    }
    if (block_index) {
        CBlock block;
        // A scan of the named block works without an index. A block that cannot be read gives
        // null, just like one that lacks the transaction.
        if (blockman.ReadBlockForIndex(block, *block_index)) {
            for (const CTransactionRef& tx : block.vtx) {
                if (tx->GetHash() == txid) {
                    block_hash = block_index->GetBlockHash();
                    return tx;
                }
            }
        }
    }
    return nullptr;
}

} // namespace node
