// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_TEST_FORWARDING_CHAIN_H
#define VESSARO_WALLET_TEST_FORWARDING_CHAIN_H

#include <blockfilter.h>
#include <chain.h>
#include <coins.h>
#include <interfaces/chain.h>
#include <interfaces/handler.h>
#include <node/blockstorage.h>
#include <policy/feerate.h>
#include <policy/rbf.h>
#include <primitives/block.h>
#include <univalue.h>

namespace wallet {

/** A chain interface that hands every question to another one: a test overrides the questions
 *  it wants to answer otherwise, or to act on, and the node answers the rest. */
class ForwardingChain : public interfaces::Chain
{
public:
    // Keeps a reference and takes no ownership, so the inner chain must outlive this object.
    explicit ForwardingChain(interfaces::Chain& inner) : m_inner{inner} {}

    // An override changes only what callers of this object see. The inner chain knows nothing of
    // the wrapper, so a test that overrides getHeight() does not change the height that the inner
    // chain's other answers are based on.
    std::optional<int> getHeight() override { return m_inner.getHeight(); }
    uint256 getBlockHash(int height) override { return m_inner.getBlockHash(height); }
    bool haveBlockOnDisk(int height) override { return m_inner.haveBlockOnDisk(height); }
    bool pruneLockExists(const std::string& name) const override { return m_inner.pruneLockExists(name); }
    bool updatePruneLock(const std::string& name, const node::PruneLockInfo& lock_info, bool sync) override
    {
        return m_inner.updatePruneLock(name, lock_info, sync);
    }
    bool deletePruneLock(const std::string& name) override { return m_inner.deletePruneLock(name); }
    CBlockLocator getTipLocator() override { return m_inner.getTipLocator(); }
    CBlockLocator getActiveChainLocator(const uint256& block_hash) override
    {
        return m_inner.getActiveChainLocator(block_hash);
    }
    std::optional<int> findLocatorFork(const CBlockLocator& locator) override
    {
        return m_inner.findLocatorFork(locator);
    }
    bool hasBlockFilterIndex(BlockFilterType filter_type) override { return m_inner.hasBlockFilterIndex(filter_type); }
    // Three answers are possible and pass through unchanged: true, false and empty. An override
    // must keep empty apart from false, and testing the optional itself tells only whether there
    // is an answer.
    std::optional<bool> blockFilterMatchesAny(BlockFilterType filter_type, const uint256& block_hash,
                                              const FilterElementSet& filter_set) override
    {
        return m_inner.blockFilterMatchesAny(filter_type, block_hash, filter_set);
    }
    // A separate question from blockFilterMatchesAny(): overriding one leaves the other
    // forwarding, so a test that wants to change or count filter matches has to cover both. The
    // spans only view the caller's bytes, which must stay alive during the call.
    std::optional<bool> blockFilterMatchesAnyOf(BlockFilterType filter_type, const uint256& block_hash,
                                                std::span<const std::span<const unsigned char>> elements) override
    {
        return m_inner.blockFilterMatchesAnyOf(filter_type, block_hash, elements);
    }
    // The caller's own FoundBlock goes on, not a copy. An override that answers without forwarding
    // has to deal with it itself.
    bool findBlock(const uint256& hash, const interfaces::FoundBlock& block) override
    {
        return m_inner.findBlock(hash, block);
    }
    bool findFirstBlockWithTimeAndHeight(int64_t min_time, int min_height, const interfaces::FoundBlock& block) override
    {
        return m_inner.findFirstBlockWithTimeAndHeight(min_time, min_height, block);
    }
    bool findAncestorByHeight(const uint256& block_hash, int ancestor_height,
                              const interfaces::FoundBlock& ancestor_out) override
    {
        return m_inner.findAncestorByHeight(block_hash, ancestor_height, ancestor_out);
    }
    // Both hashes have the same type, so swapping them would compile: the block comes first, the
    // ancestor second.
    bool findAncestorByHash(const uint256& block_hash, const uint256& ancestor_hash,
                            const interfaces::FoundBlock& ancestor_out) override
    {
        return m_inner.findAncestorByHash(block_hash, ancestor_hash, ancestor_out);
    }
    // The three outputs share one type and are told apart by position alone: ancestor, then
    // block1, then block2.
    bool findCommonAncestor(const uint256& block_hash1, const uint256& block_hash2,
                            const interfaces::FoundBlock& ancestor_out, const interfaces::FoundBlock& block1_out,
                            const interfaces::FoundBlock& block2_out) override
    {
        return m_inner.findCommonAncestor(block_hash1, block_hash2, ancestor_out, block1_out, block2_out);
    }
    // An empty max_height is passed on as empty; no upper bound is filled in here.
    bool hasBlocks(const uint256& block_hash, int min_height, std::optional<int> max_height) override
    {
        return m_inner.hasBlocks(block_hash, min_height, max_height);
    }
    // The map is the caller's, passed by reference, so an override can forward first and then
    // alter the coins before the caller sees them. Returning the call is valid because both
    // functions return void.
    void findCoins(std::map<COutPoint, Coin>& coins) override { return m_inner.findCoins(coins); }
    std::map<COutPoint, CAmount> calculateIndividualBumpFees(const std::vector<COutPoint>& outpoints,
                                                             const CFeeRate& target_feerate) override
    {
        return m_inner.calculateIndividualBumpFees(outpoints, target_feerate);
    }
    // Not built on calculateIndividualBumpFees(): a test that changes the bump fees of single
    // outpoints must override this too if the combined fee is to agree.
    std::optional<CAmount> calculateCombinedBumpFee(const std::vector<COutPoint>& outpoints,
                                                    const CFeeRate& target_feerate) override
    {
        return m_inner.calculateCombinedBumpFee(outpoints, target_feerate);
    }
    RBFOptInState isRBFOptIn(const CTransaction& tx) override { return m_inner.isRBFOptIn(tx); }
    bool isInMempool(const Txid& txid) override { return m_inner.isInMempool(txid); }
    bool hasDescendantsInMempool(const Txid& txid) override { return m_inner.hasDescendantsInMempool(txid); }
    // The counts are references to the caller's variables, and the two pointers are handed on
    // without a null check, so an override that writes through them must check for itself.
    void getTransactionAncestry(const Txid& txid, size_t& ancestors, size_t& descendants, size_t* ancestor_size,
                                CAmount* ancestor_fees) override
    {
        return m_inner.getTransactionAncestry(txid, ancestors, descendants, ancestor_size, ancestor_fees);
    }
    // An override can act before or after forwarding, or refuse by returning false without
    // forwarding; in that case err_string holds only what the override puts there.
    bool broadcastTransaction(const std::shared_ptr<const CTransaction>& tx, const CAmount& max_tx_fee, bool relay,
                              std::string& err_string) override
    {
        return m_inner.broadcastTransaction(tx, max_tx_fee, relay, err_string);
    }
    void getPackageLimits(unsigned int& limit_ancestor_count, unsigned int& limit_descendant_count) override
    {
        return m_inner.getPackageLimits(limit_ancestor_count, limit_descendant_count);
    }
    util::Result<void> checkChainLimits(const std::shared_ptr<const CTransaction>& tx) override
    {
        return m_inner.checkChainLimits(tx);
    }
    // The details pointer goes on as it came. An override that returns its own rate without
    // forwarding leaves the caller's details unwritten unless it fills them in.
    CFeeRate estimateSmartFee(int num_blocks, bool conservative, FeeEstimateDetails* details) override
    {
        return m_inner.estimateSmartFee(num_blocks, conservative, details);
    }
    unsigned int estimateMaxBlocks() override { return m_inner.estimateMaxBlocks(); }
    CFeeRate mempoolMinFee() override { return m_inner.mempoolMinFee(); }
    CFeeRate relayMinFee() override { return m_inner.relayMinFee(); }
    CFeeRate relayIncrementalFee() override { return m_inner.relayIncrementalFee(); }
    CFeeRate relayDustFee() override { return m_inner.relayDustFee(); }
    double guessVerificationProgress(const uint256& block_hash) override
    {
        return m_inner.guessVerificationProgress(block_hash);
    }
    bool havePruned() override { return m_inner.havePruned(); }
    std::optional<int> getPruneHeight() override { return m_inner.getPruneHeight(); }
    bool isReadyToBroadcast() override { return m_inner.isReadyToBroadcast(); }
    bool isMempoolLoaded() override { return m_inner.isMempoolLoaded(); }
    bool isInitialBlockDownload() override { return m_inner.isInitialBlockDownload(); }
    bool shutdownRequested() override { return m_inner.shutdownRequested(); }
    void initMessage(const std::string& message) override { return m_inner.initMessage(message); }
    void initWarning(const bilingual_str& message) override { return m_inner.initWarning(message); }
    void initError(const bilingual_str& message) override { return m_inner.initError(message); }
    void fatalError(const bilingual_str& message) override { return m_inner.fatalError(message); }
    bool threadSafeQuestion(const bilingual_str& message, const bilingual_str& non_interactive_message,
                            const bilingual_str& caption, unsigned int style) override
    {
        return m_inner.threadSafeQuestion(message, non_interactive_message, caption, style);
    }
    void showProgress(const std::string& title, int progress, bool resume_possible) override
    {
        return m_inner.showProgress(title, progress, resume_possible);
    }
    // The caller's notifications object is registered with the inner chain directly, so later
    // events do not pass through this class. A test that wants to see or hold back events must
    // override this and hand over a wrapping object. The returned handler belongs to the caller.
    std::unique_ptr<interfaces::Handler> handleNotifications(std::shared_ptr<Notifications> notifications) override
    {
        return m_inner.handleNotifications(notifications);
    }
    void requestMempoolTransactions(Notifications& notifications) override
    {
        return m_inner.requestMempoolTransactions(notifications);
    }
    void waitForNotificationsIfTipChanged(const uint256& old_tip) override
    {
        return m_inner.waitForNotificationsIfTipChanged(old_tip);
    }
    void waitForNotifications() override { return m_inner.waitForNotifications(); }
    std::unique_ptr<interfaces::Handler> handleRpc(const CRPCCommand& command) override
    {
        return m_inner.handleRpc(command);
    }
    bool rpcEnableDeprecated(const std::string& method) override { return m_inner.rpcEnableDeprecated(method); }
    // The function is moved on, so an override that still needs it must use or copy it before
    // forwarding.
    void rpcRunLater(const std::string& name, std::function<void()> fn, int64_t seconds) override
    {
        return m_inner.rpcRunLater(name, std::move(fn), seconds);
    }
    UniValue getSetting(const std::string& arg) override { return m_inner.getSetting(arg); }
    std::vector<UniValue> getSettingsList(const std::string& arg) override { return m_inner.getSettingsList(arg); }
    UniValue getRwSetting(const std::string& name) override { return m_inner.getRwSetting(name); }
    // The update function is not run here; whether and when it runs is up to the inner chain.
    bool updateRwSetting(const std::string& name, const interfaces::SettingsUpdate& update_function) override
    {
        return m_inner.updateRwSetting(name, update_function);
    }
    // The value is taken by copy and then moved on, so it must not be read after the forwarding
    // call.
    bool overwriteRwSetting(const std::string& name, UniValue value, interfaces::SettingsAction action) override
    {
        return m_inner.overwriteRwSetting(name, std::move(value), action);
    }
    bool deleteRwSettings(const std::string& name, interfaces::SettingsAction action) override
    {
        return m_inner.deleteRwSettings(name, action);
    }
    bool hasAssumedValidChain() override { return m_inner.hasAssumedValidChain(); }
    // This is the inner chain's context: code that reaches the node through it goes past the
    // overrides of a derived class.
    node::NodeContext* context() override { return m_inner.context(); }

protected:
    // Protected so that an override can still ask the inner chain for the real answer. Being a
    // reference, it stays bound to the same chain for the life of the object.
    interfaces::Chain& m_inner;
};

} // namespace wallet

#endif // VESSARO_WALLET_TEST_FORWARDING_CHAIN_H
