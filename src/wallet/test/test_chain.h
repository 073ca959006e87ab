// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_TEST_TEST_CHAIN_H
#define VESSARO_WALLET_TEST_TEST_CHAIN_H

#include <chain.h>
#include <coins.h>
#include <interfaces/chain.h>
#include <interfaces/handler.h>
#include <policy/feerate.h>
#include <primitives/block.h>
#include <uint256.h>
#include <univalue.h>

#include <map>

namespace wallet {

/** A chain interface for wallet tests: it knows the blocks a test gives it and answers every
 *  other question with nothing. No node is involved. */
class TestChain : public interfaces::Chain
{
public:
    // What a test says about one block. The defaults describe a block at height 0 and time 0 in
    // the active chain, so a test that wants a block a reorganisation has removed must set active
    // to false. Blocks are not linked to each other, and nothing checks that their heights and
    // times agree.
    struct Block {
        int height{0};
        int64_t time{0};
        // Held apart from the block's own time because the two can differ: in the wallet chain
        // tests block A has time 1000000 and maximum 1000100, and the rescan of an old block is
        // expected to give the second.
        int64_t max_time{0};
        bool active{true};
    };
    // Tests write to this map directly and findBlock reads it afresh at each call, so a change
    // takes effect with the next question, even for a wallet that already exists. No lock guards
    // it.
    std::map<uint256, Block> m_blocks;

    // Fills in the answers whose pointers the caller set. A request for block data or for the next
    // block stays unanswered although the call succeeds, so a test that needs those overrides this
    // method, as GrowingChain does.
    bool findBlock(const uint256& hash, const interfaces::FoundBlock& block) override
    {
        // The subscript operator would insert a default block for an unknown hash, which would
        // then pass for an active block at height 0.
        const auto it{m_blocks.find(hash)};
        // An unknown hash leaves the outputs and the found flag as the caller set them.
        if (it == m_blocks.end()) return false;
        if (block.m_height) *block.m_height = it->second.height;
        if (block.m_time) *block.m_time = it->second.time;
        if (block.m_max_time) *block.m_max_time = it->second.max_time;
        // A block off the active chain is still found: for block B the call returns true and
        // writes false here, so the return value alone does not show that a block is active.
        if (block.m_in_active_chain) *block.m_in_active_chain = it->second.active;
        if (block.m_hash) *block.m_hash = hash;
        block.found = true;
        return true;
    }

    // Empty braces value-initialise the result: false for a bool, no value for an optional, null
    // for a unique_ptr, zero for a number. A test that needs a tip overrides this, as AttachChain
    // does.
    std::optional<int> getHeight() override { return {}; }
    uint256 getBlockHash(int) override { return {}; }
    bool haveBlockOnDisk(int) override { return {}; }
    bool pruneLockExists(const std::string&) const override { return {}; }
    bool updatePruneLock(const std::string&, const node::PruneLockInfo&, bool) override { return {}; }
    bool deletePruneLock(const std::string&) override { return {}; }
    CBlockLocator getTipLocator() override { return {}; }
    CBlockLocator getActiveChainLocator(const uint256&) override { return {}; }
    std::optional<int> findLocatorFork(const CBlockLocator&) override { return {}; }
    bool hasBlockFilterIndex(BlockFilterType) override { return {}; }
    std::optional<bool> blockFilterMatchesAny(BlockFilterType, const uint256&, const FilterElementSet&) override { return {}; }
    bool findFirstBlockWithTimeAndHeight(int64_t, int, const interfaces::FoundBlock&) override { return {}; }
    bool findAncestorByHeight(const uint256&, int, const interfaces::FoundBlock&) override { return {}; }
    bool findAncestorByHash(const uint256&, const uint256&, const interfaces::FoundBlock&) override { return {}; }
    bool findCommonAncestor(const uint256&, const uint256&, const interfaces::FoundBlock&, const interfaces::FoundBlock&, const interfaces::FoundBlock&) override { return {}; }
    void findCoins(std::map<COutPoint, Coin>&) override {}
    std::map<COutPoint, CAmount> calculateIndividualBumpFees(const std::vector<COutPoint>&, const CFeeRate&) override { return {}; }
    std::optional<CAmount> calculateCombinedBumpFee(const std::vector<COutPoint>&, const CFeeRate&) override { return {}; }
    RBFOptInState isRBFOptIn(const CTransaction&) override { return {}; }
    bool isInMempool(const Txid&) override { return {}; }
    bool hasDescendantsInMempool(const Txid&) override { return {}; }
    // The output arguments keep whatever the caller put in them.
    void getTransactionAncestry(const Txid&, size_t&, size_t&, size_t*, CAmount*) override {}
    bool broadcastTransaction(const std::shared_ptr<const CTransaction>&, const CAmount&, bool, std::string&) override { return {}; }
    void getPackageLimits(unsigned int&, unsigned int&) override {}
    util::Result<void> checkChainLimits(const std::shared_ptr<const CTransaction>&) override { return {}; }
    CFeeRate estimateSmartFee(int, bool, FeeEstimateDetails*) override { return {}; }
    unsigned int estimateMaxBlocks() override { return {}; }
    CFeeRate mempoolMinFee() override { return {}; }
    CFeeRate relayMinFee() override { return {}; }
    CFeeRate relayIncrementalFee() override { return {}; }
    CFeeRate relayDustFee() override { return {}; }
    double guessVerificationProgress(const uint256&) override { return {}; }
    bool hasBlocks(const uint256&, int, std::optional<int>) override { return {}; }
    bool havePruned() override { return {}; }
    std::optional<int> getPruneHeight() override { return {}; }
    bool isReadyToBroadcast() override { return {}; }
    // The one fixed answer here that is not empty.
    bool isMempoolLoaded() override { return true; }
    bool isInitialBlockDownload() override { return {}; }
    bool shutdownRequested() override { return {}; }
    void initMessage(const std::string&) override {}
    void initWarning(const bilingual_str&) override {}
    void initError(const bilingual_str&) override {}
    void fatalError(const bilingual_str&) override {}
    bool threadSafeQuestion(const bilingual_str&, const bilingual_str&, const bilingual_str&, unsigned int) override { return {}; }
    void showProgress(const std::string&, int, bool) override {}
    // No subscription is kept and the handler is null, so this chain delivers no notifications;
    // tests call the wallet themselves.
    std::unique_ptr<interfaces::Handler> handleNotifications(std::shared_ptr<Notifications>) override { return {}; }
    void requestMempoolTransactions(Notifications&) override {}
    void waitForNotificationsIfTipChanged(const uint256&) override {}
    void waitForNotifications() override {}
    std::unique_ptr<interfaces::Handler> handleRpc(const CRPCCommand&) override { return {}; }
    bool rpcEnableDeprecated(const std::string&) override { return {}; }
    void rpcRunLater(const std::string&, std::function<void()>, int64_t) override {}
    UniValue getSetting(const std::string&) override { return {}; }
    std::vector<UniValue> getSettingsList(const std::string&) override { return {}; }
    UniValue getRwSetting(const std::string&) override { return {}; }
    // Returns false without calling the update function.
    bool updateRwSetting(const std::string&, const interfaces::SettingsUpdate&) override { return {}; }
    bool overwriteRwSetting(const std::string&, UniValue, interfaces::SettingsAction) override { return {}; }
    bool deleteRwSettings(const std::string&, interfaces::SettingsAction) override { return {}; }
    bool hasAssumedValidChain() override { return {}; }
};

} // namespace wallet

#endif // VESSARO_WALLET_TEST_TEST_CHAIN_H
