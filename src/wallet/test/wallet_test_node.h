// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_TEST_WALLET_TEST_NODE_H
#define VESSARO_WALLET_TEST_WALLET_TEST_NODE_H

#include <blockfilter.h>
#include <chain.h>
#include <common/args.h>
#include <consensus/validation.h>
#include <index/blockfilterindex.h>
#include <interfaces/chain.h>
#include <kernel/cs_main.h>
#include <kernel/mempool_options.h>
#include <mempool_accept.h>
#include <mempool_chainstate.h>
#include <node/context.h>
#include <scheduler.h>
#include <test/common/args_test_util.h>
#include <test/lib/chain_builder.h>
#include <test/lib/scoped_data_dir.h>
#include <test/lib/scratch_dir.h>
#include <test/mempool/acceptance_test_util.h>
#include <txmempool.h>
#include <util/signalinterrupt.h>
#include <util/time.h>
#include <validation.h>
#include <validationinterface.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace wallet {

/**
 * A regression-test node in process, as far as wallets use one: the chain builder's chain state
 * manager with the validation signals on a serviced scheduler, a memory pool that follows the
 * active chain, and the chain interface over a node context that borrows the manager. Blocks go
 * through the manager's block processing, so wallets hear of them as in a running node.
 */
class WalletTestNode
{
public:
    explicit WalletTestNode(const std::function<void(ChainstateManager::Options&)>& adjust = {},
                            const std::function<void(node::BlockManager::Options&)>& adjust_blocks = {})
        : builder{{},
                  [&](ChainstateManager::Options& opts) {
                      opts.signals = MakeSignals();
                      if (adjust) adjust(opts);
                  },
                  /*load_genesis=*/true, adjust_blocks}
    {
        kernel::MemPoolOptions pool_opts;
        pool_opts.signals = node.validation_signals.get();
        bilingual_str error;
        node.mempool = std::make_unique<CTxMemPool>(pool_opts, error);
        // As start-up marks it once the pool file (none here) has been read.
        node.mempool->MarkLoadAttempted(true);
        node.mempool_hooks = std::make_unique<MempoolChainstateHooks>(*node.mempool);
        node.mempool_hooks->SetChainstateManager(&builder.Chainman());
        builder.Active().m_mempool = node.mempool_hooks.get();
        node.chainman.reset(&builder.Chainman());
        node.args = &args;
        node.shutdown_signal = &interrupt;
        chain = interfaces::MakeChain(node);
    }
    ~WalletTestNode()
    {
        if (filter_index) {
            filter_index->StopSync();
            DeleteAllBlockFilterIndexes();
        }
        Sync();
        scheduler.Stop();
        builder.Active().m_mempool = nullptr;
        (void)node.chainman.release();
    }
    WalletTestNode(const WalletTestNode&) = delete;
    WalletTestNode& operator=(const WalletTestNode&) = delete;

    /** Waits until every queued validation event has been delivered. */
    void Sync() { node.validation_signals->SyncWithValidationInterfaceQueue(); }

    CBlockIndex* Tip() { return builder.Tip(); }
    CBlockIndex* At(int height) { return WITH_LOCK(cs_main, return builder.Chainman().ActiveChain().At(height)); }

    /** A block on `prev` (the tip by default) with the transactions, dated at least the mock time. */
    CBlock MakeBlock(std::vector<CTransactionRef> txs = {}, test::BlockOptions opts = {}, const CBlockIndex* prev = nullptr)
    {
        if (!prev) prev = Tip();
        if (!opts.time) opts.time = std::max<uint32_t>(prev->nTime + 1, static_cast<uint32_t>(NodeTimeSeconds()));
        return builder.MakeBlock(*prev, std::move(txs), opts);
    }

    /** Processes the block as a received one and waits for its events; the new tip. */
    CBlockIndex* Process(const CBlock& block)
    {
        bool new_block{false};
        if (!builder.Chainman().ProcessNewBlock(std::make_shared<const CBlock>(block), /*force_processing=*/true,
                                                /*min_pow_checked=*/true, &new_block)) {
            throw std::runtime_error("block refused");
        }
        if (Tip()->GetBlockHash() != block.GetHash()) throw std::runtime_error("block not connected");
        Sync();
        return Tip();
    }

    /** Mines the transactions into a new block on the tip. */
    CBlockIndex* Mine(std::vector<CTransactionRef> txs = {}, const test::BlockOptions& opts = {})
    {
        return Process(MakeBlock(std::move(txs), opts));
    }

    /** Disconnects the tip (marking it invalid) and waits for the events. */
    void DisconnectTip()
    {
        BlockValidationState state;
        if (!builder.Active().InvalidateBlock(state, Tip())) throw std::runtime_error("tip not disconnected");
        Sync();
    }

    /** Submits to the memory pool as a peer's transaction would be; the result's reason on refusal. */
    std::string Submit(const CTransactionRef& tx)
    {
        MempoolAcceptResult result{WITH_LOCK(cs_main, return AcceptToMemoryPool(builder.Active(), *node.mempool, tx,
                                                                              NodeTimeSeconds(), {}, false))};
        Sync();
        return result.m_result_type == MempoolAcceptResult::ResultType::VALID ? "" : result.m_state.GetRejectReason();
    }

    bool InPool(const CTransactionRef& tx) { return node.mempool->exists(GenTxid::Txid(tx->GetHash().ToUint256())); }

    /** A coin that anyone may spend with the witness OP_TRUE, in the chain state. */
    COutPoint Coin(CAmount amount) { return builder.AddCoin(amount, acceptance_test::AnyoneP2WSH()); }

    /** A transaction paying `amount` to `script` from a fresh coin, leaving `fee`. */
    CTransactionRef Pay(const CScript& script, CAmount amount, CAmount fee = 10'000)
    {
        CMutableTransaction mtx{*acceptance_test::Tx({Coin(amount + fee)}, {amount})};
        mtx.vout[0].scriptPubKey = script;
        return MakeTransactionRef(std::move(mtx));
    }

    /** Starts a basic block filter index over the chain and catches it up; it then follows the
     *  blocks through the validation signals. */
    void StartFilterIndex()
    {
        const ScopedDataDir data_dir{m_index_dir.path()};
        if (!CreateBlockFilterIndex([this] { return interfaces::MakeChain(node); }, BlockFilterType::BASIC, 1 << 20,
                                    true)) {
            throw std::runtime_error("filter index not created");
        }
        filter_index = FindBlockFilterIndex(BlockFilterType::BASIC);
        if (!filter_index->Initialize()) throw std::runtime_error("filter index not initialised");
        filter_index->Sync();
    }

private:
    ValidationSignals* MakeSignals()
    {
        scheduler.m_service_thread = std::thread{[this] { scheduler.ServiceQueue(); }};
        node.validation_signals = std::make_unique<ValidationSignals>(std::make_unique<SerialTaskRunner>(scheduler));
        return node.validation_signals.get();
    }

public:
    CScheduler scheduler;
    util::SignalInterrupt interrupt;
    TestArgsManager args;
    node::NodeContext node;
    test::ChainBuilder builder;
    std::unique_ptr<interfaces::Chain> chain;
    BlockFilterIndex* filter_index{nullptr};

private:
    ScratchDir m_index_dir{"vessaro_filter_"};
};

} // namespace wallet

#endif // VESSARO_WALLET_TEST_WALLET_TEST_NODE_H
