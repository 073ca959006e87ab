// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_TEST_SPEND_CHAIN_H
#define VESSARO_WALLET_TEST_SPEND_CHAIN_H

#include <coins.h>
#include <policy/fees.h>
#include <wallet/test/fake_chain.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace wallet {

/** A chain without a node whose fee rates, estimates, blocks, coins and pool answers the spend
 *  tests script. */
class SpendChain : public FakeChain
{
public:
    CFeeRate relay_min{1000};
    CFeeRate relay_dust{3000};
    CFeeRate relay_incremental{1000};
    CFeeRate mempool_min{0};
    /** Estimates by target; a target missing here has none. */
    std::map<int, CFeeRate> estimates;
    FeeEstimateReason estimate_reason{FeeEstimateReason::TARGET_85_PERCENT};
    unsigned int max_blocks{1008};
    /** The `conservative` argument of every estimate asked for, in order. */
    std::vector<bool> conservative_asked;
    bool ibd{false};
    /** Block times by hash. */
    std::map<uint256, int64_t> block_times;
    /** What the chain (pool and unspent set) knows of coins. */
    std::map<COutPoint, Coin> coins;
    std::set<Txid> with_descendants;
    std::optional<std::string> chain_limits_error;

    CFeeRate estimateSmartFee(int num_blocks, bool conservative, FeeEstimateDetails* details) override
    {
        conservative_asked.push_back(conservative);
        const auto it{estimates.find(num_blocks)};
        if (it == estimates.end()) return CFeeRate{0};
        if (details) {
            details->reason = estimate_reason;
            details->requestedTarget = num_blocks;
            details->returnedTarget = num_blocks;
        }
        return it->second;
    }
    unsigned int estimateMaxBlocks() override { return max_blocks; }
    CFeeRate mempoolMinFee() override { return mempool_min; }
    CFeeRate relayMinFee() override { return relay_min; }
    CFeeRate relayIncrementalFee() override { return relay_incremental; }
    CFeeRate relayDustFee() override { return relay_dust; }
    bool isInitialBlockDownload() override { return ibd; }
    bool findBlock(const uint256& hash, const interfaces::FoundBlock& block) override
    {
        const auto it{block_times.find(hash)};
        if (it == block_times.end()) return false;
        if (block.m_time) *block.m_time = it->second;
        if (block.m_mtp_time) *block.m_mtp_time = it->second;
        block.found = true;
        return true;
    }
    void findCoins(std::map<COutPoint, Coin>& wanted) override
    {
        for (auto& [outpoint, coin] : wanted) {
            if (const auto it{coins.find(outpoint)}; it != coins.end()) coin = it->second;
        }
    }
    bool hasDescendantsInMempool(const Txid& txid) override { return with_descendants.contains(txid); }
    util::Result<void> checkChainLimits(const std::shared_ptr<const CTransaction>& /*tx*/) override
    {
        if (chain_limits_error) return util::Error{Untranslated(*chain_limits_error)};
        return {};
    }
    /** The pool refuses every broadcast with this text. */
    std::string broadcast_error;
    bool broadcastTransaction(const std::shared_ptr<const CTransaction>& /*tx*/, const CAmount& /*max_tx_fee*/,
                              bool /*relay*/, std::string& err_string) override
    {
        err_string = broadcast_error;
        return false;
    }
};

} // namespace wallet

#endif // VESSARO_WALLET_TEST_SPEND_CHAIN_H
