// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_TEST_FAKE_CHAIN_H
#define VESSARO_WALLET_TEST_FAKE_CHAIN_H

#include <chain.h>
#include <interfaces/chain.h>
#include <interfaces/handler.h>
#include <policy/feerate.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <util/result.h>
#include <util/translation.h>
#include <univalue.h>

#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace wallet {

/** A chain without a node: answers nothing, except the pool queries of coin selection, which
 *  tests script. */
class FakeChain : public interfaces::Chain
{
public:
    /** Bump fee per outpoint; an outpoint missing here gets 0. */
    std::map<COutPoint, CAmount> bump_fees;
    /** The pool cannot simulate the cluster: bump-fee queries answer nothing. */
    bool huge_cluster{false};
    std::optional<CAmount> combined_bump_fee;
    size_t ancestors{0};
    size_t descendants{0};
    /** Ancestry per transaction; one missing here has `ancestors` and `descendants`. */
    std::map<Txid, std::pair<size_t, size_t>> ancestry;
    /** When set, answers the combined bump-fee queries instead of the sum of `bump_fees`. */
    std::function<std::optional<CAmount>(const std::vector<COutPoint>&)> combined_bump_fee_fn;
    /** Outpoint lists of the combined bump-fee queries, in call order. */
    std::vector<std::vector<COutPoint>> combined_queries;
    /** Outpoint lists of the individual bump-fee queries, in call order. */
    std::vector<std::vector<COutPoint>> individual_queries;
    unsigned int limit_ancestor_count{25};
    unsigned int limit_descendant_count{25};

    std::map<COutPoint, CAmount> calculateIndividualBumpFees(const std::vector<COutPoint>& outpoints,
                                                             const CFeeRate& /*target_feerate*/) override
    {
        individual_queries.push_back(outpoints);
        std::map<COutPoint, CAmount> result;
        if (huge_cluster) return result;
        for (const COutPoint& outpoint : outpoints) {
            const auto it{bump_fees.find(outpoint)};
            result[outpoint] = it == bump_fees.end() ? 0 : it->second;
        }
        return result;
    }
    std::optional<CAmount> calculateCombinedBumpFee(const std::vector<COutPoint>& outpoints,
                                                    const CFeeRate& /*target_feerate*/) override
    {
        combined_queries.push_back(outpoints);
        if (huge_cluster) return std::nullopt;
        if (combined_bump_fee_fn) return combined_bump_fee_fn(outpoints);
        if (combined_bump_fee) return combined_bump_fee;
        CAmount sum{0};
        for (const COutPoint& outpoint : outpoints) {
            const auto it{bump_fees.find(outpoint)};
            if (it != bump_fees.end()) sum += it->second;
        }
        return sum;
    }
    void getTransactionAncestry(const Txid& txid, size_t& ancestors_out, size_t& descendants_out,
                                size_t* /*ancestor_size*/, CAmount* /*ancestor_fees*/) override
    {
        const auto it{ancestry.find(txid)};
        ancestors_out = it == ancestry.end() ? ancestors : it->second.first;
        descendants_out = it == ancestry.end() ? descendants : it->second.second;
    }
    void getPackageLimits(unsigned int& ancestor_count, unsigned int& descendant_count) override
    {
        ancestor_count = limit_ancestor_count;
        descendant_count = limit_descendant_count;
    }

    std::optional<int> getHeight() override { return {}; }
    uint256 getBlockHash(int /*height*/) override { return {}; }
    bool haveBlockOnDisk(int /*height*/) override { return {}; }
    bool pruneLockExists(const std::string& /*name*/) const override { return {}; }
    bool updatePruneLock(const std::string& /*name*/, const node::PruneLockInfo& /*lock_info*/, bool /*sync*/) override { return {}; }
    bool deletePruneLock(const std::string& /*name*/) override { return {}; }
    CBlockLocator getTipLocator() override { return {}; }
    CBlockLocator getActiveChainLocator(const uint256& /*block_hash*/) override { return {}; }
    std::optional<int> findLocatorFork(const CBlockLocator& /*locator*/) override { return {}; }
    bool hasBlockFilterIndex(BlockFilterType /*filter_type*/) override { return {}; }
    std::optional<bool> blockFilterMatchesAny(BlockFilterType /*filter_type*/, const uint256& /*block_hash*/, const FilterElementSet& /*filter_set*/) override { return {}; }
    void findCoins(std::map<COutPoint, Coin>& /*coins*/) override {}
    RBFOptInState isRBFOptIn(const CTransaction& /*tx*/) override { return {}; }
    bool isInMempool(const Txid& /*txid*/) override { return {}; }
    bool hasDescendantsInMempool(const Txid& /*txid*/) override { return {}; }
    bool broadcastTransaction(const std::shared_ptr<const CTransaction>& /*tx*/, const CAmount& /*max_tx_fee*/, bool /*relay*/, std::string& /*err_string*/) override { return {}; }
    util::Result<void> checkChainLimits(const std::shared_ptr<const CTransaction>& /*tx*/) override { return {}; }
    CFeeRate estimateSmartFee(int /*num_blocks*/, bool /*conservative*/, FeeEstimateDetails* /*details*/) override { return CFeeRate{0}; }
    unsigned int estimateMaxBlocks() override { return {}; }
    CFeeRate mempoolMinFee() override { return CFeeRate{0}; }
    CFeeRate relayMinFee() override { return CFeeRate{0}; }
    CFeeRate relayIncrementalFee() override { return CFeeRate{0}; }
    CFeeRate relayDustFee() override { return CFeeRate{0}; }
    double guessVerificationProgress(const uint256& /*block_hash*/) override { return {}; }
    bool havePruned() override { return {}; }
    std::optional<int> getPruneHeight() override { return {}; }
    bool isReadyToBroadcast() override { return {}; }
    bool isMempoolLoaded() override { return true; }
    bool isInitialBlockDownload() override { return {}; }
    bool shutdownRequested() override { return {}; }
    void initMessage(const std::string& /*message*/) override {}
    void initWarning(const bilingual_str& /*message*/) override {}
    void initError(const bilingual_str& /*message*/) override {}
    void fatalError(const bilingual_str& /*message*/) override {}
    bool threadSafeQuestion(const bilingual_str& /*message*/, const bilingual_str& /*non_interactive_message*/, const bilingual_str& /*caption*/, unsigned int /*style*/) override { return {}; }
    void showProgress(const std::string& /*title*/, int /*progress*/, bool /*resume_possible*/) override {}
    std::unique_ptr<interfaces::Handler> handleNotifications(std::shared_ptr<interfaces::Chain::Notifications> /*notifications*/) override { return {}; }
    void requestMempoolTransactions(interfaces::Chain::Notifications& /*notifications*/) override {}
    void waitForNotificationsIfTipChanged(const uint256& /*old_tip*/) override {}
    void waitForNotifications() override {}
    std::unique_ptr<interfaces::Handler> handleRpc(const CRPCCommand& /*command*/) override { return {}; }
    bool rpcEnableDeprecated(const std::string& /*method*/) override { return {}; }
    void rpcRunLater(const std::string& /*name*/, std::function<void()> /*fn*/, int64_t /*seconds*/) override {}
    UniValue getSetting(const std::string& /*arg*/) override { return {}; }
    std::vector<UniValue> getSettingsList(const std::string& /*arg*/) override { return {}; }
    UniValue getRwSetting(const std::string& /*name*/) override { return {}; }
    bool updateRwSetting(const std::string& /*name*/, const interfaces::SettingsUpdate& /*update_function*/) override { return {}; }
    bool overwriteRwSetting(const std::string& /*name*/, UniValue /*value*/, interfaces::SettingsAction /*action*/) override { return {}; }
    bool deleteRwSettings(const std::string& /*name*/, interfaces::SettingsAction /*action*/) override { return {}; }
    bool hasAssumedValidChain() override { return {}; }
    bool findBlock(const uint256& /*hash*/, const interfaces::FoundBlock& /*block*/) override { return false; }
    bool findFirstBlockWithTimeAndHeight(int64_t /*min_time*/, int /*min_height*/,
                                         const interfaces::FoundBlock& /*block*/) override
    {
        return false;
    }
    bool findAncestorByHeight(const uint256& /*block_hash*/, int /*ancestor_height*/,
                              const interfaces::FoundBlock& /*ancestor_out*/) override
    {
        return false;
    }
    bool findAncestorByHash(const uint256& /*block_hash*/, const uint256& /*ancestor_hash*/,
                            const interfaces::FoundBlock& /*ancestor_out*/) override
    {
        return false;
    }
    bool findCommonAncestor(const uint256& /*block_hash1*/, const uint256& /*block_hash2*/,
                            const interfaces::FoundBlock& /*ancestor_out*/, const interfaces::FoundBlock& /*block1_out*/,
                            const interfaces::FoundBlock& /*block2_out*/) override
    {
        return false;
    }
    bool hasBlocks(const uint256& /*block_hash*/, int /*min_height*/, std::optional<int> /*max_height*/) override
    {
        return false;
    }
};

} // namespace wallet

#endif // VESSARO_WALLET_TEST_FAKE_CHAIN_H
