// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <interfaces/chain.h>

#include <chain.h>
#include <common/args.h>
#include <common/messages.h>
#include <init.h>
#include <chainparams.h>
#include <coins.h>
#include <common/pcp.h>
#include <external_signer.h>
#include <interfaces/handler.h>
#include <interfaces/node.h>
#include <interfaces/wallet_loader.h>
#include <kernel/context.h>
#include <kernel/mempool_limits.h>
#include <kernel/mempool_options.h>
#include <key.h>
#include <logging.h>
#include <mapport.h>
#include <node/warnings.h>
#include <banman.h>
#include <connman.h>
#include <net.h>
#include <net_processing.h>
#include <policy/fees.h>
#include <policy/policy.h>
#include <policy/rbf.h>
#include <blockfilter.h>
#include <index/blockfilterindex.h>
#include <node/coin.h>
#include <util/chaintype.h>
#include <kernel/chain.h>
#include <kernel/cs_main.h>
#include <node/blockstorage.h>
#include <node/bumpfee_simulator.h>
#include <node/context.h>
#include <node/peer_stats_entry.h>
#include <node/transaction.h>
#include <node/interface_ui.h>
#include <node/abort.h>
#include <node/kernel_notifications.h>
#include <primitives/block.h>
#include <rpc/blockchain.h>
#include <rpc/protocol.h>
#include <rpc/server.h>
#include <rpc/univalue_helpers.h>
#include <sync.h>
#include <txmempool.h>
#include <util/check.h>
#include <validation.h>
#include <validationinterface.h>

#include <univalue.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace node {
namespace {

/** Forwards the six validation events a chain client follows, in their reduced form. */
class NotificationsProxy final : public CValidationInterface
{
public:
    // The notifications object is shared, so it lives at least as long as this proxy, even if the
    // client drops its own pointer.
    explicit NotificationsProxy(std::shared_ptr<interfaces::Chain::Notifications> notifications)
        : m_notifications{std::move(notifications)}
    {
    }
    void TransactionAddedToMempool(const NewMempoolTransactionInfo& tx, uint64_t /*mempool_sequence*/) override
    {
        // Passes on the transaction alone; the mempool sequence number and the other details in tx
        // do not reach the client.
        m_notifications->transactionAddedToMempool(tx.m_tx);
    }
    void TransactionRemovedFromMempool(const CTransactionRef& tx, MemPoolRemovalReason reason, uint64_t /*mempool_sequence*/) override
    {
        m_notifications->transactionRemovedFromMempool(tx, reason);
    }
    void BlockConnected(ChainstateRole role, const std::shared_ptr<const CBlock>& block, const CBlockIndex* index) override
    {
        // BlockInfoFromIndex gets a raw pointer to the block, whose lifetime hangs on the caller's
        // shared_ptr. A client should copy what it needs beyond the call.
        m_notifications->blockAttached(role, kernel::BlockInfoFromIndex(index, block.get()));
    }
    void BlockDisconnected(const std::shared_ptr<const CBlock>& block, const CBlockIndex* index) override
    {
        m_notifications->blockDisconnected(kernel::BlockInfoFromIndex(index, block.get()));
    }
    // The index entries and the download flag are dropped, so a client that wants to know the new
    // tip has to ask for it.
    void UpdatedBlockTip(const CBlockIndex*, const CBlockIndex*, bool) override { m_notifications->tipUpdated(); }
    void ChainStateFlushed(ChainstateRole role, const CBlockLocator& locator) override
    {
        m_notifications->chainStateFlushed(role, locator);
    }

private:
    const std::shared_ptr<interfaces::Chain::Notifications> m_notifications;
};

// Keeps a proxy registered with the validation signals for as long as this object lives or until
// disconnect(). The signals are held by reference and must outlive the handler, because the
// destructor unregisters through them.
class NotificationsHandlerImpl : public interfaces::Handler
{
public:
    NotificationsHandlerImpl(ValidationSignals& signals, std::shared_ptr<interfaces::Chain::Notifications> notifications)
        : m_signals{signals}, m_proxy{std::make_shared<NotificationsProxy>(std::move(notifications))}
    {
        m_signals.RegisterSharedValidationInterface(m_proxy);
    }
    ~NotificationsHandlerImpl() override { disconnect(); }
    void disconnect() override
    {
        // An empty proxy marks the handler as disconnected, so an explicit disconnect() followed
        // by the destructor unregisters once.
        if (!m_proxy) return;
        m_signals.UnregisterSharedValidationInterface(m_proxy);
        m_proxy.reset();
    }

private:
    ValidationSignals& m_signals;
    std::shared_ptr<NotificationsProxy> m_proxy;
};

/**
 * One client command in the RPC table. Several clients may register the same name: a client that
 * does not know the wallet a request names answers -18, and the next one tries. Disconnecting
 * waits for a dispatch that is inside the client's command, and no later dispatch reaches it.
 */
class RpcHandlerImpl : public interfaces::Handler
{
public:
    // The table gets a copy of the command whose actor goes through Forward, while the original is
    // kept by pointer. The caller's CRPCCommand must therefore stay in place until disconnect().
    // This object has to keep its address too, because the table stores a pointer to m_table_entry
    // and the actor captures this.
    explicit RpcHandlerImpl(const CRPCCommand& command) : m_table_entry{command}, m_client_command{&command}
    {
        m_table_entry.actor = [this](const JSONRPCRequest& request, UniValue& result, bool last_handler) {
            return Forward(request, result, last_handler);
        };
        // Registered last, once the actor is replaced, so that a dispatch cannot reach the
        // client's actor without passing the mutex in Forward.
        g_rpc_command_table.appendCommand(m_table_entry.name, &m_table_entry);
    }
    ~RpcHandlerImpl() override { disconnect(); }

    // Takes the mutex exclusively, while Forward holds it shared for the length of the client's
    // command. It must therefore not be called from inside that command, which would wait for
    // itself.
    void disconnect() override EXCLUSIVE_LOCKS_REQUIRED(!m_client_mutex)
    {
        LOCK(m_client_mutex);
        if (!m_client_command) return;
        // A Forward that is still waiting for the mutex finds null once it gets in and answers
        // false, even if the dispatcher picked this entry before it was erased.
        m_client_command = nullptr;
        g_rpc_command_table.EraseCommand(m_table_entry.name, &m_table_entry);
    }

private:
    bool Forward(const JSONRPCRequest& request, UniValue& result, bool last_handler) EXCLUSIVE_LOCKS_REQUIRED(!m_client_mutex)
    {
        // A shared lock lets several threads run the client's command at once; disconnect() is
        // what has to wait for them.
        READ_LOCK(m_client_mutex);
        if (!m_client_command) return false;
        try {
            return m_client_command->actor(request, result, last_handler);
        } catch (const UniValue& error) {
            const UniValue& code{find_value(error, "code")};
            // The numeric code is compared as text. False lets the dispatcher try the next client.
            // An error with another code or none, or one from the last handler, goes on to the
            // caller.
            if (!last_handler && code.isNum() && code.getValStr() == std::to_string(WALLET_UNKNOWN)) return false;
            throw;
        }
    }

    CRPCCommand m_table_entry;
    SharedMutex m_client_mutex;
    // Owned by the client; null once disconnected.
    const CRPCCommand* m_client_command GUARDED_BY(m_client_mutex);
};

/** Writes the facts a request selects for the entry; false, writing nothing, without an entry. */
bool FillFoundBlock(const CBlockIndex* index, const interfaces::FoundBlock& block, UniqueLock<RecursiveMutex>& lock,
                    const IndexedChain& active, const BlockManager& blockman) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    // A missing entry leaves the caller's outputs and its found flag as they were, so the flag
    // must start out false.
    if (!index) return false;
    if (block.m_hash) *block.m_hash = index->GetBlockHash();
    if (block.m_height) *block.m_height = index->nHeight;
    if (block.m_time) *block.m_time = index->nTime;
    if (block.m_max_time) *block.m_max_time = index->chain_time_max;
    if (block.m_mtp_time) *block.m_mtp_time = index->MedianTimePast();
    if (block.m_in_active_chain) *block.m_in_active_chain = active.Contains(index);
    if (block.m_locator) *block.m_locator = BuildLocator(index);
    if (block.m_next_block) {
        // A block off the active chain has no next block, and neither does the tip: with the tip
        // at 500, a request for block 500 looks up 501 and gets null. The nested result is ignored
        // on purpose, since a missing next block shows in its own found flag and does not make
        // this lookup fail.
        const CBlockIndex* next{active.Contains(index) ? active.At(index->nHeight + 1) : nullptr};
        FillFoundBlock(next, *block.m_next_block, lock, active, blockman);
    }
    // Comes last because the lock is dropped for the read, so the facts above are gathered while
    // it is held. The active chain can change in the meantime, and a caller that continues under
    // the lock must not rely on what it saw of the chain before.
    if (block.m_data) {
        // Disk reads never hold the validation lock; index entries stay valid meanwhile.
        REVERSE_LOCK(lock, cs_main);
        // A failed read leaves a null block while the call still returns true, so a caller that
        // asked for the data has to check it.
        if (!blockman.ReadBlockForIndex(*block.m_data, *index)) block.m_data->SetNull();
    }
    block.found = true;
    return true;
}

// The node as chain clients such as the wallet see it. Components are looked up in the context at
// the time of a call, and the locks needed are taken inside. Most calls that use the memory pool
// or the fee estimator have a neutral answer when it is missing; a missing chain-state manager is
// an internal error.
class ChainImpl : public interfaces::Chain
{
public:
    explicit ChainImpl(NodeContext& node) : m_node{node} {}

    std::optional<int> getHeight() override
    {
        LOCK(cs_main);
        const int height{chainman().ActiveChain().Height()};
        // Height 0 is the genesis block, so an empty chain shows as a negative height and becomes
        // an empty result.
        if (height < 0) return std::nullopt;
        return height;
    }
    uint256 getBlockHash(int height) override
    {
        LOCK(cs_main);
        // A height the chain does not hold (it may have become shorter since the client asked)
        // answers the all-zero hash instead of reading outside the chain.
        const CBlockIndex* block{chainman().ActiveChain().At(height)};
        return block ? block->GetBlockHash() : uint256{};
    }
    bool haveBlockOnDisk(int height) override
    {
        LOCK(cs_main);
        const CBlockIndex* block{chainman().ActiveChain().At(height)};
        // An entry known just by its header has neither the data flag nor a transaction count, so
        // being on the chain is not enough.
        return block && (block->nStatus & BLOCK_HAVE_DATA) && block->nTx > 0;
    }
    bool pruneLockExists(const std::string& name) const override
    {
        LOCK(cs_main);
        return chainman().m_blockman.HasPruneLock(name);
    }
    bool updatePruneLock(const std::string& name, const PruneLockInfo& lock_info, bool sync) override
    {
        LOCK(cs_main);
        return chainman().m_blockman.UpdatePruneLock(name, lock_info, sync);
    }
    bool deletePruneLock(const std::string& name) override
    {
        LOCK(cs_main);
        return chainman().m_blockman.DeletePruneLock(name);
    }
    CBlockLocator getTipLocator() override
    {
        LOCK(cs_main);
        return chainman().ActiveChain().TipLocator();
    }
    CBlockLocator getActiveChainLocator(const uint256& block_hash) override
    {
        LOCK(cs_main);
        // The lookup is not limited to the active chain, so a block on a side branch gets a
        // locator that starts at that block. An unknown hash gives an empty locator.
        const CBlockIndex* index{chainman().m_blockman.LookupBlockIndex(block_hash)};
        return index ? BuildLocator(index) : CBlockLocator{};
    }
    std::optional<int> findLocatorFork(const CBlockLocator& locator) override
    {
        LOCK(cs_main);
        if (const CBlockIndex* fork{chainman().GetActiveChainstate().FindLocatorFork(locator)}) return fork->nHeight;
        // Kept apart from height 0, which would mean a fork at the genesis block.
        return std::nullopt;
    }

    bool hasBlockFilterIndex(BlockFilterType filter_type) override
    {
        return FindBlockFilterIndex(filter_type) != nullptr;
    }
    // Has three answers. No value means that no filter is available and the client must look at
    // the block itself, false rules the block out, and true may be a false positive, as compact
    // block filters allow.
    std::optional<bool> blockFilterMatchesAny(BlockFilterType filter_type, const uint256& block_hash,
                                              const FilterElementSet& filter_set) override
    {
        const std::optional<BlockFilter> filter{BlockFilterOf(filter_type, block_hash)};
        if (!filter) return std::nullopt;
        return filter->GetFilter().MatchesAny(filter_set);
    }
    // The same three answers as blockFilterMatchesAny, for elements given as spans, so the caller
    // need not build a FilterElementSet.
    std::optional<bool> blockFilterMatchesAnyOf(BlockFilterType filter_type, const uint256& block_hash,
                                                std::span<const std::span<const unsigned char>> elements) override
    {
        const std::optional<BlockFilter> filter{BlockFilterOf(filter_type, block_hash)};
        if (!filter) return std::nullopt;
        return filter->GetFilter().MatchesAnyOf(elements);
    }

    bool findBlock(const uint256& hash, const interfaces::FoundBlock& block) override
    {
        // The lock is a named object because FillFoundBlock may have to release it around a disk
        // read.
        WAIT_LOCK(cs_main, lock);
        return FillFoundBlock(chainman().m_blockman.LookupBlockIndex(hash), block, lock, chainman().ActiveChain(),
                              chainman().m_blockman);
    }
    bool findFirstBlockWithTimeAndHeight(int64_t min_time, int min_height, const interfaces::FoundBlock& block) override
    {
        WAIT_LOCK(cs_main, lock);
        const IndexedChain& active{chainman().ActiveChain()};
        // If no block qualifies, the null entry makes FillFoundBlock return false with the outputs
        // untouched.
        return FillFoundBlock(active.FirstBlockAtOrAfter(min_time, min_height), block, lock, active, chainman().m_blockman);
    }
    bool findAncestorByHeight(const uint256& block_hash, int ancestor_height, const interfaces::FoundBlock& ancestor_out) override
    {
        WAIT_LOCK(cs_main, lock);
        const CBlockIndex* block{chainman().m_blockman.LookupBlockIndex(block_hash)};
        // GetAncestor follows the block's own branch, so the result may lie off the active chain.
        // A height above the block itself has no ancestor and gives false.
        const CBlockIndex* ancestor{block ? block->GetAncestor(ancestor_height) : nullptr};
        return FillFoundBlock(ancestor, ancestor_out, lock, chainman().ActiveChain(), chainman().m_blockman);
    }
    bool findAncestorByHash(const uint256& block_hash, const uint256& ancestor_hash,
                            const interfaces::FoundBlock& ancestor_out) override
    {
        WAIT_LOCK(cs_main, lock);
        const CBlockIndex* block{chainman().m_blockman.LookupBlockIndex(block_hash)};
        const CBlockIndex* ancestor{chainman().m_blockman.LookupBlockIndex(ancestor_hash)};
        // Walking back from the block to the ancestor's height has to land on that very entry; a
        // different entry at that height means the two are on different branches.
        if (block && ancestor && block->GetAncestor(ancestor->nHeight) != ancestor) ancestor = nullptr;
        return FillFoundBlock(ancestor, ancestor_out, lock, chainman().ActiveChain(), chainman().m_blockman);
    }
    bool findCommonAncestor(const uint256& block_hash1, const uint256& block_hash2, const interfaces::FoundBlock& ancestor_out,
                            const interfaces::FoundBlock& block1_out, const interfaces::FoundBlock& block2_out) override
    {
        WAIT_LOCK(cs_main, lock);
        const CBlockIndex* block1{chainman().m_blockman.LookupBlockIndex(block_hash1)};
        const CBlockIndex* block2{chainman().m_blockman.LookupBlockIndex(block_hash2)};
        // If one block descends from the other, the older one is itself the common ancestor.
        // Without both entries there is nothing to compare, and the ancestor counts as not found.
        const CBlockIndex* ancestor{block1 && block2 ? CommonAncestor(block1, block2) : nullptr};
        const IndexedChain& active{chainman().ActiveChain()};
        // All three are filled whatever the outcome of the others.
        const bool found_ancestor{FillFoundBlock(ancestor, ancestor_out, lock, active, chainman().m_blockman)};
        // A request for block data releases cs_main during a fill, so the chain may differ between
        // the three. The entries were all looked up beforehand and stay valid.
        const bool found1{FillFoundBlock(block1, block1_out, lock, active, chainman().m_blockman)};
        const bool found2{FillFoundBlock(block2, block2_out, lock, active, chainman().m_blockman)};
        return found_ancestor && found1 && found2;
    }
    void findCoins(std::map<COutPoint, Coin>& coins) override
    {
        // An internal error when either is missing: no neutral answer can stand for the coins.
        CTxMemPool& mempool{*Assert(m_node.mempool, "node.mempool")};
        ChainstateManager& chainman{*Assert(m_node.chainman, "node.chainman")};
        node::LookupUnspentCoins(chainman, mempool, coins);
    }
    std::map<COutPoint, CAmount> calculateIndividualBumpFees(const std::vector<COutPoint>& outpoints,
                                                             const CFeeRate& target_feerate) override
    {
        // Without a pool there are no unconfirmed ancestors to pay for, so each requested outpoint
        // gets a fee of 0. An outpoint listed twice takes one entry in the map.
        if (!m_node.mempool) {
            std::map<COutPoint, CAmount> bump_fees;
            for (const COutPoint& outpoint : outpoints) bump_fees.emplace(outpoint, 0);
            return bump_fees;
        }
        return node::BumpFeeSimulator{*m_node.mempool, outpoints}.ComputeBumpFees(target_feerate);
    }
    std::optional<CAmount> calculateCombinedBumpFee(const std::vector<COutPoint>& outpoints, const CFeeRate& target_feerate) override
    {
        // This is an optional that holds 0, a known fee, and not the empty result.
        if (!m_node.mempool) return 0;
        return node::BumpFeeSimulator{*m_node.mempool, outpoints}.ComputeTotalBumpFee(target_feerate);
    }

    RBFOptInState isRBFOptIn(const CTransaction& tx) override
    {
        // Without a pool the unconfirmed ancestors cannot be examined, so the transaction is
        // judged on its own.
        if (!m_node.mempool) return IsRBFOptInStandalone(tx);
        LOCK(m_node.mempool->cs);
        return IsRBFOptIn(tx, *m_node.mempool);
    }
    bool isInMempool(const Txid& txid) override
    {
        return m_node.mempool && m_node.mempool->exists(GenTxid::Txid(txid.ToUint256()));
    }
    bool hasDescendantsInMempool(const Txid& txid) override
    {
        if (!m_node.mempool) return false;
        LOCK(m_node.mempool->cs);
        const CTxMemPoolEntry* entry{m_node.mempool->GetEntry(txid)};
        // The count includes the transaction itself: 1 means no descendants, 3 means two of them.
        // A transaction that is not in the pool gives false.
        return entry && entry->GetCountWithDescendants() > 1;
    }
    void getTransactionAncestry(const Txid& txid, size_t& ancestors, size_t& descendants, size_t* ancestor_size,
                                CAmount* ancestor_fees) override
    {
        // Zeroed first, so a missing pool reads as no relatives. The optional size and fee outputs
        // are not written in that case.
        ancestors = descendants = 0;
        if (!m_node.mempool) return;
        m_node.mempool->GetTransactionAncestry(txid, ancestors, descendants, ancestor_size, ancestor_fees);
    }
    void requestMempoolTransactions(Notifications& notifications) override
    {
        if (!m_node.mempool) return;
        // Both locks are held for the whole replay, so the pool cannot change between two
        // callbacks. The callbacks run on this thread under these locks, and a client must not
        // wait in them for another thread that needs either one.
        LOCK2(::cs_main, m_node.mempool->cs);
        for (const CTxMemPoolEntry& entry : m_node.mempool->AllEntriesSorted()) {
            notifications.transactionAddedToMempool(entry.GetSharedTx());
        }
    }
    // Returns without waiting for the validation callbacks, so a client may get the notice of its
    // own transaction after this call is over.
    bool broadcastTransaction(const CTransactionRef& tx, const CAmount& max_tx_fee, bool relay,
                              std::string& err_string) override
    {
        // The maximum fee always applies: no reject reason is ever ignored for a client.
        const TransactionError error{node::BroadcastTransaction(m_node, tx, err_string, node::MaxFee{max_tx_fee}, relay,
                                                                /*wait_callback=*/false)};
        if (error == TransactionError::NO_ERROR) return true;
        // Some refusals (the maximum fee) come without a text of their own; a client still learns why.
        if (err_string.empty()) err_string = TransactionErrorText(error).original;
        return false;
    }
    void getPackageLimits(unsigned int& limit_ancestor_count, unsigned int& limit_descendant_count) override
    {
        // Without a pool the defaults of MemPoolLimits are reported, so a client does not mistake
        // the absence for a limit of its own choosing.
        const kernel::MemPoolLimits limits{m_node.mempool ? m_node.mempool->m_opts.limits : kernel::MemPoolLimits{}};
        limit_ancestor_count = static_cast<unsigned int>(limits.ancestor_count);
        limit_descendant_count = static_cast<unsigned int>(limits.descendant_count);
    }
    util::Result<void> checkChainLimits(const CTransactionRef& tx) override
    {
        // With no pool there are no chains of unconfirmed transactions to limit, so the check
        // succeeds.
        if (!m_node.mempool) return {};
        // With the signature operation arguments at zero the size follows from the weight alone,
        // rounded up: a weight of 561 gives 141 virtual bytes.
        const int64_t vsize{VirtualSizeFromWeight(TransactionWeight(*tx), /*sigop_cost=*/0, /*bytes_per_sigop=*/0)};
        LOCK(m_node.mempool->cs);
        return m_node.mempool->CheckPackageAncestryLimits({tx}, vsize);
    }
    CFeeRate estimateSmartFee(int num_blocks, bool conservative, FeeEstimateDetails* details) override
    {
        // A default CFeeRate, a rate of zero, stands for no estimate. A client has to test for it
        // before it uses the rate.
        if (!m_node.fee_estimator) return {};
        return m_node.fee_estimator->EstimateSmartFee(num_blocks, details, conservative);
    }
    unsigned int estimateMaxBlocks() override
    {
        // Zero blocks tells a client that there is no target to ask an estimate for.
        if (!m_node.fee_estimator) return 0;
        return m_node.fee_estimator->MaxTargetForHorizon(EstimatorHorizon::LONG);
    }
    CFeeRate mempoolMinFee() override
    {
        if (!m_node.mempool) return {};
        return m_node.mempool->GetRollingMinFee();
    }
    CFeeRate relayMinFee() override
    {
        // The pool's configured rate wins over the built-in default, so a client follows the
        // node's own relay policy.
        return m_node.mempool ? m_node.mempool->m_opts.min_relay_fee_rate : CFeeRate{DEFAULT_MIN_RELAY_TX_FEE};
    }
    CFeeRate relayIncrementalFee() override
    {
        return m_node.mempool ? m_node.mempool->m_opts.incremental_relay_fee_rate : CFeeRate{DEFAULT_INCREMENTAL_RELAY_FEE};
    }
    CFeeRate relayDustFee() override
    {
        return m_node.mempool ? m_node.mempool->m_opts.dust_relay_fee_rate.Get() : CFeeRate{DUST_RELAY_TX_FEE};
    }
    double guessVerificationProgress(const uint256& block_hash) override
    {
        LOCK(cs_main);
        return chainman().GuessVerificationProgress(chainman().m_blockman.LookupBlockIndex(block_hash));
    }
    bool hasBlocks(const uint256& block_hash, int min_height, std::optional<int> max_height) override
    {
        LOCK(cs_main);
        const CBlockIndex* block{chainman().m_blockman.LookupBlockIndex(block_hash)};
        if (!block) return false;
        // Moves the start down to the upper limit: for a block at 120 with limits 100 and 110 the
        // walk starts at 110 and checks the eleven blocks down to 100. Without a maximum it starts
        // at the block itself.
        if (max_height && block->nHeight >= *max_height) block = block->GetAncestor(*max_height);
        // A negative maximum height has no ancestor: nothing to vouch for.
        for (; block; block = block->pprev) {
            // One block without data fails the whole range.
            if (!(block->nStatus & BLOCK_HAVE_DATA)) return false;
            // Tested after the data flag, so the block at min_height is part of the range. The
            // second condition stops at the genesis block when min_height lies below it.
            if (block->nHeight <= min_height || !block->pprev) return true;
        }
        return false;
    }
    bool havePruned() override
    {
        LOCK(cs_main);
        return chainman().m_blockman.m_have_pruned;
    }
    std::optional<int> getPruneHeight() override
    {
        LOCK(cs_main);
        return GetPruneHeight(chainman().m_blockman, chainman().ActiveChain());
    }
    bool isReadyToBroadcast() override
    {
        const BlockManager& blockman{chainman().m_blockman};
        // A transaction sent earlier would go out from a node that does not know the current chain
        // yet. The import and the indexing of block files have to be over as well as the initial
        // download.
        return !blockman.m_importing && blockman.m_files_indexed && !chainman().IsInInitialBlockDownload();
    }
    // True without a pool, so a client that waits for the load does not wait for something that
    // will not come. An attempt is enough; the load need not have succeeded.
    bool isMempoolLoaded() override { return !m_node.mempool || m_node.mempool->WasLoadAttempted(); }
    bool isInitialBlockDownload() override { return chainman().IsInInitialBlockDownload(); }
    bool shutdownRequested() override { return ShutdownRequested(m_node); }

    void initMessage(const std::string& message) override { g_node_ui_signals.ReportInitMessage(message); }
    void initWarning(const bilingual_str& message) override { ReportInitWarning(message); }
    void initError(const bilingual_str& message) override { ReportInitError(message); }
    void fatalError(const bilingual_str& message) override
    {
        // Before the notifications object exists, or after its release, the abort goes directly
        // through the same shutdown request, exit status and warnings held by the context.
        if (m_node.notifications) {
            m_node.notifications->fatalError(message);
        } else {
            AbortNode(m_node.shutdown_request, m_node.exit_status, message, m_node.warnings.get());
        }
    }
    bool threadSafeQuestion(const bilingual_str& message, const bilingual_str& non_interactive_message,
                            const bilingual_str& caption, unsigned int style) override
    {
        return g_node_ui_signals.ThreadSafeQuestion(message, non_interactive_message.translated, caption.translated, style);
    }
    void showProgress(const std::string& title, int progress, bool resume_possible) override
    {
        g_node_ui_signals.ShowProgress(title, progress, resume_possible);
    }

    std::unique_ptr<interfaces::Handler> handleNotifications(std::shared_ptr<Notifications> notifications) override
    {
        return std::make_unique<NotificationsHandlerImpl>(validation_signals(), std::move(notifications));
    }
    void waitForNotificationsIfTipChanged(const uint256& old_tip) override
    {
        // A null hash means that the client has no tip to compare with, so the check is skipped
        // and the queue is waited for.
        if (!old_tip.IsNull()) {
            LOCK(cs_main);
            // Without a tip there is nothing to compare with: the queue is waited for.
            const CBlockIndex* tip{chainman().ActiveChain().Tip()};
            // The tip is still the one the client knows, so the wait for the queue can be skipped.
            if (tip && tip->GetBlockHash() == old_tip) return;
        }
        // The scope that held cs_main has ended here, and it must stay that way: a queued callback
        // may need that lock, and waiting for the queue while holding it could deadlock.
        validation_signals().SyncWithValidationInterfaceQueue();
    }
    void waitForNotifications() override { validation_signals().SyncWithValidationInterfaceQueue(); }

    std::unique_ptr<interfaces::Handler> handleRpc(const CRPCCommand& command) override
    {
        return std::make_unique<RpcHandlerImpl>(command);
    }
    bool rpcEnableDeprecated(const std::string& method) override { return IsRPCDeprecationEnabled(method); }
    void rpcRunLater(const std::string& name, std::function<void()> fn, int64_t seconds) override
    {
        RPCRunLater(name, std::move(fn), seconds);
    }

    UniValue getSetting(const std::string& name) override { return args().LookupSetting(name); }
    std::vector<UniValue> getSettingsList(const std::string& name) override { return args().GetSettingValues(name); }
    UniValue getRwSetting(const std::string& name) override
    {
        // Stays null when the name has no stored entry. The lookup covers rw_settings alone, so a
        // value from the command line does not show up here.
        UniValue result;
        args().LockSettings([&](const common::Settings& settings) {
            if (const auto it{settings.rw_settings.find(name)}; it != settings.rw_settings.end()) result = it->second;
        });
        return result;
    }
    // Reading, changing and storing happen in one pass under the settings lock, so two clients
    // that update the same name cannot overwrite each other's change.
    bool updateRwSetting(const std::string& name, const interfaces::SettingsUpdate& update_function) override
    {
        std::optional<interfaces::SettingsAction> action;
        args().LockSettings([&](common::Settings& settings) {
            if (const auto it{settings.rw_settings.find(name)}; it != settings.rw_settings.end()) {
                action = update_function(it->second);
                // A null value stands for no setting, so the entry is removed and not stored as
                // null.
                if (it->second.isNull()) settings.rw_settings.erase(it);
            } else {
                // A name without an entry is offered to the function as null. The entry is created
                // just when the function fills the value in, so an update that declines leaves no
                // empty entry behind.
                UniValue value;
                action = update_function(value);
                if (!value.isNull()) settings.rw_settings[name] = std::move(value);
            }
        });
        // No action from the function means that the update was declined: the call reports false
        // and writes nothing to disk.
        if (!action) return false;
        // The write runs after the settings lock callback has returned. With another action the
        // change stays in memory, and the call still reports success.
        if (*action == interfaces::SettingsAction::WRITE_NOW) return args().WriteSettings();
        return true;
    }
    bool overwriteRwSetting(const std::string& name, UniValue value, interfaces::SettingsAction action) override
    {
        // updateRwSetting calls this function at most once and before it returns, which is what
        // permits moving the value out and capturing by reference.
        return updateRwSetting(name, [&](UniValue& setting) {
            setting = std::move(value);
            return action;
        });
    }
    bool deleteRwSettings(const std::string& name, interfaces::SettingsAction action) override
    {
        // Deleting is overwriting with null, which updateRwSetting turns into an erase. A name
        // that has no entry is no failure, and the action is carried out all the same.
        return overwriteRwSetting(name, UniValue{}, action);
    }

    bool hasAssumedValidChain() override
    {
        LOCK(cs_main);
        return chainman().IsSnapshotActive();
    }
    NodeContext* context() override { return &m_node; }
    ChainstateManager* chainstateManager() override { return &chainman(); }
    // Null while the component does not exist, unlike chainstateManager() above, which treats a
    // missing component as an internal error.
    ValidationSignals* validationSignals() override { return m_node.validation_signals.get(); }
    std::function<bool()> shutdownRequest() override { return m_node.shutdown_request; }
    std::atomic<int>* exitStatus() override { return &m_node.exit_status; }
    Warnings* warnings() override { return m_node.warnings.get(); }

private:
    // Stops a call made before the chain state is created or after it is released right here,
    // instead of letting a null pointer travel on.
    ChainstateManager& chainman() const { return *Assert(m_node.chainman); }
    //! The block's filter of the type from its index; empty without the index or the filter.
    std::optional<BlockFilter> BlockFilterOf(BlockFilterType filter_type, const uint256& block_hash)
    {
        const BlockFilterIndex* index{FindBlockFilterIndex(filter_type)};
        if (!index) return std::nullopt;
        // The lock covers the lookup alone, and the filter is fetched without it so that
        // validation is not held up. The entry pointer stays valid after the release.
        const CBlockIndex* block{WITH_LOCK(cs_main, return chainman().m_blockman.LookupBlockIndex(block_hash))};
        BlockFilter filter;
        // An unknown block and a block whose filter the index cannot supply look the same to the
        // caller.
        if (!block || !index->GetFilter(block, filter)) return std::nullopt;
        return filter;
    }
    ArgsManager& args() const { return *Assert(m_node.args); }
    ValidationSignals& validation_signals() const { return *Assert(m_node.validation_signals); }

    // Held by reference, so the context must outlive this object, while the components inside it
    // may come and go.
    NodeContext& m_node;
};

// Wraps one signer found by getExternalSigners and owns it, so the result does not depend on the
// list it came from.
class ExternalSignerImpl : public interfaces::ExternalSigner
{
public:
    explicit ExternalSignerImpl(::ExternalSigner signer) : m_signer{std::move(signer)} {}
    std::string getName() override { return m_signer.m_name; }

private:
    ::ExternalSigner m_signer;
};

//! What the dust relay fee is without a memory pool: 3000 per 1000 virtual bytes.
constexpr CAmount DUST_RELAY_FEE_WITHOUT_MEMPOOL{3000};

// The node as a front end sees and drives it. Start-up runs baseInitialize and then appInitMain,
// and appShutdown ends the run. Statistics on peers, traffic and the memory pool give zero, false
// or an empty result while their component is missing, so they can be polled early. Queries on the
// chain need the chain-state manager and assert that it exists.
class NodeImpl : public interfaces::Node
{
public:
    explicit NodeImpl(NodeContext& context) : m_context{&context} {}

    void initLogging() override { SetupLogging(args()); }
    void initParameterInteraction() override { InitParameterInteraction(args()); }
    bilingual_str getWarnings() override
    {
        bilingual_str joined;
        bool first{true};
        for (const bilingual_str& message : Assert(Assert(m_context)->warnings, "m_context->warnings")->GetMessages()) {
            // The separator goes between messages: two warnings are joined by one, and a single
            // warning comes without it.
            if (!first) joined += Untranslated("<hr />");
            joined += message;
            first = false;
        }
        return joined;
    }
    int getExitStatus() override { return Assert(m_context)->exit_status.load(); }
    uint64_t getLogCategories() override { return GlobalLogger().GetCategoryMask(); }
    bool baseInitialize() override
    {
        NodeContext& node{*Assert(m_context)};
        // The order matters. The warnings, the kernel context and the elliptic curve context exist
        // before the sanity checks, and the directories are locked after those checks pass. A
        // failing step ends start-up at once, and what was created so far stays in the context.
        if (!InitBasicEnvironment(args(), node.exit_status)) return false;
        if (!AppInitParameterInteraction(args())) return false;
        node.warnings = std::make_unique<Warnings>();
        node.kernel = std::make_unique<kernel::Context>();
        node.ecc_context = std::make_unique<EllipticCurveContext>();
        if (!InitSanityChecks(*node.kernel)) return false;
        if (!InitLockDirectories()) return false;
        return InitNodeInterfaces(node);
    }
    bool appInitMain(interfaces::BlockAndHeaderTipInfo* tip_info) override
    {
        if (AppInitMain(*Assert(m_context), tip_info)) return true;
        // Recorded here so that a process that ends after a failed start does not report success.
        m_context->exit_status.store(1);
        return false;
    }
    void appShutdown() override
    {
        // Interrupting comes first: it tells working threads to stop, so that Shutdown does not
        // wait for one that is still blocked.
        InterruptNode(*Assert(m_context));
        Shutdown(*m_context);
    }
    void startShutdown() override
    {
        // A request that could not be delivered is logged and does not end the method, so the RPC
        // server is still stopped below.
        if (!Assert(Assert(m_context)->shutdown_request, "ctx.shutdown_request")()) LogError("Failed to send shutdown signal\n");
        if (args().GetBoolOption("-server", false)) {
            // RPC calls that wait for an event are released before the server is stopped, so they
            // do not hold up the exit.
            InterruptRPC();
            StopRPC();
        }
    }
    bool shutdownRequested() override { return ShutdownRequested(*Assert(m_context)); }

    bool isSettingIgnored(const std::string& name) override
    {
        bool ignored{false};
        args().LockSettings([&](const common::Settings& settings) {
            if (const auto it{settings.command_line_values.find(name)}; it != settings.command_line_values.end()) {
                // A value on the command line takes precedence over the stored one, so a front end
                // can show that editing it has no effect. A name present with an empty list of
                // values does not count.
                ignored = !it->second.empty();
            }
        });
        return ignored;
    }
    UniValue getPersistentSetting(const std::string& name) override { return args().GetStoredSetting(name); }
    bool updateRwSetting(const std::string& name, const UniValue& value) override
    {
        args().LockSettings([&](common::Settings& settings) {
            // Null means delete, as in the chain client's version, but here the file is written on
            // each call.
            if (value.isNull()) {
                settings.rw_settings.erase(name);
            } else {
                settings.rw_settings[name] = value;
            }
        });
        // The result is that of the file write. If it fails, the change made above remains in
        // memory.
        return args().WriteSettings();
    }
    // Changes the forced values in memory and writes nothing to disk, unlike updateRwSetting. Null
    // takes the forced value away again.
    void forceSetting(const std::string& name, const UniValue& value) override
    {
        args().LockSettings([&](common::Settings& settings) {
            if (value.isNull()) {
                settings.forced_values.erase(name);
            } else {
                settings.forced_values[name] = value;
            }
        });
    }
    bool resetSettings() override
    {
        // Without a backup the settings are the only copy: they stay until one was written.
        if (!args().WriteSettings(nullptr, /*backup=*/true)) {
            LogError("Unable to write the settings backup file; the settings were not reset\n");
            return false;
        }
        args().LockSettings([&](common::Settings& settings) {
            std::map<std::string, UniValue> kept;
            // This entry is carried over into the new map, so a reset keeps it while the other
            // stored settings are dropped.
            if (const auto it{settings.rw_settings.find("consensusrules")}; it != settings.rw_settings.end()) {
                kept.insert(*it);
            }
            // Replaced within the lock callback, so other threads see either the old settings or
            // the reduced ones.
            settings.rw_settings = std::move(kept);
        });
        return args().WriteSettings();
    }

    void mapPort(bool use_upnp, bool use_pcp) override
    {
        if (use_pcp && !IsMapPortProtocolEnabled(MapPortProtocol::PCP)) g_port_mapping_requested = true;
        StartMapPort(use_upnp, use_pcp);
    }
    bool getProxy(Network net, Proxy& proxy_info) override { return GetNetworkProxy(net, proxy_info); }
    bool getBanList(banmap_t& banmap) override
    {
        // False means that there is no ban manager, and banmap is left as it was. An empty ban
        // list gives true.
        if (!m_context->banman) return false;
        m_context->banman->GetBanned(banmap);
        return true;
    }
    bool ban(const CNetAddr& net_addr, int64_t ban_time_offset) override
    {
        if (!m_context->banman) return false;
        m_context->banman->Ban(net_addr, ban_time_offset);
        return true;
    }
    bool unban(const CSubNet& ip) override
    {
        if (!m_context->banman) return false;
        m_context->banman->Unban(ip);
        return true;
    }
    size_t getNodeCount(ConnectionDirection direction) override
    {
        if (!m_context->connman) return 0;
        // The enum goes on as a plain number, so its values have to agree with the flags that
        // GetNodeCount expects.
        return m_context->connman->GetNodeCount(static_cast<int>(direction));
    }
    bool getPeerStats(std::vector<PeerStatsEntry>& stats) override
    {
        // Cleared before the first return, so a false result does not leave the peers of an
        // earlier call in the list.
        stats.clear();
        if (!m_context->connman) return false;
        std::vector<PeerConnectionStats> snapshot;
        // Connection data is copied out first, without cs_main, so the list is complete even if
        // the sync statistics have to be left out.
        m_context->connman->GetNodeStats(snapshot);
        stats.reserve(snapshot.size());
        for (PeerConnectionStats& peer : snapshot) {
            PeerStatsEntry& entry{stats.emplace_back()};
            entry.connection = std::move(peer);
        }
        if (m_context->peerman) {
            // A user interface must not wait for validation: when the lock is busy the list goes
            // out without the sync statistics.
            TRY_LOCK(::cs_main, locked);
            if (locked) {
                for (PeerStatsEntry& entry : stats) {
                    // The id is read from the entry, because the snapshot was moved from above.
                    // The flag records peer by peer whether sync data was found, since a peer may
                    // have gone since the snapshot.
                    entry.have_sync_stats = m_context->peerman->GetNodeStateStats(entry.connection.m_id, entry.sync);
                }
            }
        }
        return true;
    }
    bool disconnectByAddress(const CNetAddr& net_addr) override
    {
        return m_context->connman && m_context->connman->DisconnectNode(net_addr);
    }
    bool disconnectById(int64_t id) override { return m_context->connman && m_context->connman->DisconnectNode(id); }
    std::vector<std::unique_ptr<interfaces::ExternalSigner>> getExternalSigners() override
    {
        const std::string command{args().GetStringOption("-signer", "")};
        // Without a configured signer command there is nothing to run, and the list is empty.
        if (command.empty()) return {};
        std::vector<::ExternalSigner> signers;
        ::ExternalSigner::ListSigners(command, signers, ChainKindToName(CurrentChainParams().GetChainKind()));
        std::vector<std::unique_ptr<interfaces::ExternalSigner>> result;
        result.reserve(signers.size());
        for (::ExternalSigner& signer : signers) result.push_back(std::make_unique<ExternalSignerImpl>(std::move(signer)));
        return result;
    }
    int64_t getTotalBytesRecv() override
    {
        return m_context->connman ? static_cast<int64_t>(m_context->connman->GetTotalBytesRecv()) : 0;
    }
    int64_t getTotalBytesSent() override
    {
        return m_context->connman ? static_cast<int64_t>(m_context->connman->GetTotalBytesSent()) : 0;
    }
    std::map<CNetAddr, LocalAddressInfo> getLocalAddresses() override
    {
        // The table is global and not part of the connection manager; it is reported just while
        // that manager exists.
        if (!m_context->connman) return {};
        return CopyLocalAddressTable();
    }
    void setNetworkActive(bool active) override
    {
        if (m_context->connman) m_context->connman->SetNetworkActive(active);
    }
    bool getNetworkActive() override { return m_context->connman && m_context->connman->GetNetworkActive(); }

    // A reference cannot express a missing pool, so this asserts, while the size queries below
    // answer 0.
    CTxMemPool& getMempool() override { return *Assert(m_context->mempool); }
    size_t getMempoolSize() override { return m_context->mempool ? m_context->mempool->size() : 0; }
    size_t getMempoolDynamicUsage() override { return m_context->mempool ? m_context->mempool->DynamicMemoryUsage() : 0; }
    int64_t getMempoolMaxUsage() override { return m_context->mempool ? m_context->mempool->m_opts.size_limit_bytes : 0; }
    CFeeRate getDustRelayFee() override
    {
        if (!m_context->mempool) return CFeeRate{DUST_RELAY_FEE_WITHOUT_MEMPOOL};
        return m_context->mempool->m_opts.dust_relay_fee_rate.Get();
    }

    bool getHeaderTip(int& height, int64_t& block_time) override
    {
        LOCK(cs_main);
        // The best header may be ahead of the active chain's tip, because headers arrive before
        // their blocks. A front end can tell from the two heights how far behind the node is.
        const CBlockIndex* best_header{chainman().m_best_header};
        // The outputs are left untouched in this case.
        if (!best_header) return false;
        height = best_header->nHeight;
        block_time = best_header->nTime;
        return true;
    }
    int getNumBlocks() override
    {
        LOCK(cs_main);
        // The height goes out unchanged, so an empty chain gives the negative value that
        // ChainImpl::getHeight turns into an empty result.
        return chainman().ActiveChain().Height();
    }
    uint256 getBestBlockHash() override
    {
        // The lock is needed to read the tip pointer. The entry outlives it, so the hash can be
        // taken afterwards.
        const CBlockIndex* tip{WITH_LOCK(cs_main, return chainman().ActiveChain().Tip())};
        // Before the first block is connected the genesis block of the chain parameters stands in,
        // as in getLastBlockTime, so a front end has a hash and a time to show from the start.
        return tip ? tip->GetBlockHash() : chainman().GetParams().GenesisBlock().GetHash();
    }
    int64_t getLastBlockTime() override
    {
        LOCK(cs_main);
        const CBlockIndex* tip{chainman().ActiveChain().Tip()};
        return tip ? int64_t{tip->nTime} : int64_t{chainman().GetParams().GenesisBlock().nTime};
    }
    double getVerificationProgress() override
    {
        const CBlockIndex* tip{WITH_LOCK(cs_main, return chainman().ActiveChain().Tip())};
        return tip ? chainman().GuessVerificationProgress(tip) : 0.0;
    }
    bool isInitialBlockDownload() override { return chainman().IsInInitialBlockDownload(); }
    bool isImportingBlocks() override
    {
        const BlockManager& blockman{chainman().m_blockman};
        // The opposite of the first two conditions in ChainImpl::isReadyToBroadcast: until the
        // block files are indexed the node counts as importing.
        return blockman.m_importing || !blockman.m_files_indexed;
    }
    std::optional<Coin> findUnspentOutput(const COutPoint& output) override
    {
        LOCK(cs_main);
        // Looks at the coins of the active chain and not at the pool. An output created by an
        // unconfirmed transaction is not found, and one spent just by an unconfirmed transaction
        // is still returned.
        return chainman().GetActiveChainstate().CoinsTip().GetCoin(output);
    }
    // The limit may be an absolute amount or a rate, while a chain client passes an amount. The
    // transaction is relayed, and the call does not wait for the validation callbacks.
    TransactionError broadcastTransaction(CTransactionRef tx, const std::variant<CAmount, CFeeRate>& max_tx_fee,
                                          std::string& err_string) override
    {
        return BroadcastTransaction(*m_context, std::move(tx), err_string, max_tx_fee, /*relay=*/true,
                                    /*wait_callback=*/false);
    }
    interfaces::WalletLoader& walletLoader() override { return *Assert(m_context->wallet_loader); }

    UniValue executeRpc(const std::string& command, const UniValue& params, const std::string& uri) override
    {
        JSONRPCRequest request;
        request.context = m_context;
        request.params = params;
        // The console's calls carry passphrases and keys: the request's copy of them is wiped.
        const uv::TextsWipedOnExit wipe{request.params};
        // The wiper is declared after the request and so is destroyed before it, while the
        // parameters still exist. It also runs when the command throws.
        request.method = command;
        request.uri = uri;
        // Left empty, so a call made through here carries no wallet restriction.
        request.wallet_restriction.clear();
        return g_rpc_command_table.RunRequest(request);
    }
    std::vector<std::string> listRpcCommands() override { return g_rpc_command_table.ListCommandNames(); }
    void rpcSetTimerInterfaceIfUnset(RPCTimerInterface* iface) override { SetRPCTimerInterfaceIfUnset(iface); }
    void rpcUnsetTimerInterface(RPCTimerInterface* iface) override { ClearRPCTimerInterface(iface); }

    // The handle methods from here on share one pattern: connect the function to a signal and wrap
    // the connection in a Handler for the caller. The function runs on the thread that emits, so a
    // graphical front end has to pass the work on to its own thread.
    std::unique_ptr<interfaces::Handler> handleInitMessage(InitMessageFn fn) override
    {
        return interfaces::MakeSignalHandler(g_node_ui_signals.ConnectInitMessage(std::move(fn)));
    }
    std::unique_ptr<interfaces::Handler> handleMessageBox(MessageBoxFn fn) override
    {
        return interfaces::MakeSignalHandler(g_node_ui_signals.ConnectThreadSafeMessageBox(std::move(fn)));
    }
    std::unique_ptr<interfaces::Handler> handleQuestion(QuestionFn fn) override
    {
        return interfaces::MakeSignalHandler(g_node_ui_signals.ConnectThreadSafeQuestion(std::move(fn)));
    }
    std::unique_ptr<interfaces::Handler> handleShowProgress(ShowProgressFn fn) override
    {
        return interfaces::MakeSignalHandler(g_node_ui_signals.ConnectShowProgress(std::move(fn)));
    }
    std::unique_ptr<interfaces::Handler> handleInitWallet(InitWalletFn fn) override
    {
        return interfaces::MakeSignalHandler(g_node_ui_signals.ConnectInitWallet(std::move(fn)));
    }
    std::unique_ptr<interfaces::Handler> handleNotifyNumConnectionsChanged(NotifyNumConnectionsChangedFn fn) override
    {
        return interfaces::MakeSignalHandler(g_node_ui_signals.ConnectNotifyNumConnectionsChanged(std::move(fn)));
    }
    std::unique_ptr<interfaces::Handler> handleNotifyNetworkActiveChanged(NotifyNetworkActiveChangedFn fn) override
    {
        return interfaces::MakeSignalHandler(g_node_ui_signals.ConnectNotifyNetworkActiveChanged(std::move(fn)));
    }
    std::unique_ptr<interfaces::Handler> handleNotifyNetworkLocalChanged(NotifyNetworkLocalChangedFn fn) override
    {
        return interfaces::MakeSignalHandler(g_node_ui_signals.ConnectNotifyNetworkLocalChanged(std::move(fn)));
    }
    std::unique_ptr<interfaces::Handler> handleNotifyAlertChanged(NotifyAlertChangedFn fn) override
    {
        return interfaces::MakeSignalHandler(g_node_ui_signals.ConnectNotifyAlertChanged(std::move(fn)));
    }
    std::unique_ptr<interfaces::Handler> handleBannedListChanged(BannedListChangedFn fn) override
    {
        // A subscriber shows the list: expired bans leave it when they expire, not at the next write.
        if (m_context && m_context->banman) m_context->banman->EnableScheduledSweeps();
        return interfaces::MakeSignalHandler(g_node_ui_signals.ConnectBannedListChanged(std::move(fn)));
    }
    std::unique_ptr<interfaces::Handler> handleNotifyBlockTip(NotifyBlockTipFn fn) override
    {
        // The slot captures this for access to the chain-state manager, so this object must
        // outlive the connection.
        return interfaces::MakeSignalHandler(g_node_ui_signals.ConnectNotifyBlockTip(
            [this, fn = std::move(fn)](SynchronizationState state, const CBlockIndex* block) {
                const double progress{chainman().GuessVerificationProgress(block)};
                // The index entry is reduced to plain values, so a front end does not hold a
                // pointer into validation data.
                fn(state, interfaces::BlockTip{block->nHeight, block->nTime, block->GetBlockHash()}, progress);
            }));
    }
    std::unique_ptr<interfaces::Handler> handleNotifyHeaderTip(NotifyHeaderTipFn fn) override
    {
        return interfaces::MakeSignalHandler(g_node_ui_signals.ConnectNotifyHeaderTip(
            [fn = std::move(fn)](SynchronizationState state, int64_t height, int64_t timestamp, bool presync) {
                // The signal carries no hash, so the tip goes out with a null one and a front end
                // has to identify it by height and time. The height is narrowed to the int passed
                // to BlockTip.
                fn(state, interfaces::BlockTip{static_cast<int>(height), timestamp, uint256{}}, presync);
            }));
    }

    NodeContext* context() override { return m_context; }
    // Later calls use the new context. Slots connected through handleNotifyBlockTip follow it too,
    // since they reach the context through this object.
    void setContext(NodeContext* context) override { m_context = context; }

private:
    ArgsManager& args() const { return *Assert(Assert(m_context)->args); }
    ChainstateManager& chainman() const { return *Assert(m_context->chainman); }

    // Not owned. It can be replaced by setContext, so it is a pointer here and a reference in
    // ChainImpl.
    NodeContext* m_context;
};

} // namespace
} // namespace node

namespace interfaces {
// The returned object refers to the context without owning it, so the context has to outlive it.
std::unique_ptr<Chain> MakeChain(node::NodeContext& node) { return std::make_unique<node::ChainImpl>(node); }
// The context can be replaced later through setContext; until then the one given here must stay
// alive.
std::unique_ptr<Node> MakeNode(node::NodeContext& context) { return std::make_unique<node::NodeImpl>(context); }
} // namespace interfaces
