// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_TEST_HISTORY_CHAIN_H
#define VESSARO_WALLET_TEST_HISTORY_CHAIN_H

#include <interfaces/chain.h>
#include <policy/rbf.h>
#include <primitives/transaction.h>
#include <uint256.h>
#include <wallet/test/spend_chain.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>

namespace wallet {

/** A straight chain of made-up blocks: the block at height h has a hash that names h, and a time
 *  of 600 seconds per height after a fixed start. Replace-by-fee answers are scripted per txid. */
class HistoryChain : public SpendChain
{
public:
    static constexpr int64_t FIRST_BLOCK_TIME{1'600'000'000};

    static uint256 BlockHash(int height)
    {
        uint256 hash;
        hash.data()[0] = 0xb1;
        for (int i = 0; i < 4; ++i) hash.data()[1 + i] = static_cast<unsigned char>(height >> (8 * i));
        return hash;
    }
    static std::optional<int> HeightOf(const uint256& hash)
    {
        if (hash.data()[0] != 0xb1) return std::nullopt;
        int height{0};
        for (int i = 0; i < 4; ++i) height |= int{hash.data()[1 + i]} << (8 * i);
        return BlockHash(height) == hash ? std::optional<int>{height} : std::nullopt;
    }
    static int64_t BlockTime(int height) { return FIRST_BLOCK_TIME + 600 * int64_t{height}; }

    int tip{0};
    std::map<Txid, RBFOptInState> rbf;
    //! Lookups of this chain's blocks by hash: each takes the node's main lock in a real node.
    int block_lookups{0};

    bool findBlock(const uint256& hash, const interfaces::FoundBlock& block) override
    {
        const std::optional<int> height{HeightOf(hash)};
        if (!height || *height > tip) return SpendChain::findBlock(hash, block);
        ++block_lookups;
        Fill(block, *height);
        return true;
    }
    bool findAncestorByHeight(const uint256& block_hash, int ancestor_height,
                              const interfaces::FoundBlock& ancestor_out) override
    {
        const std::optional<int> height{HeightOf(block_hash)};
        if (!height || *height > tip || ancestor_height < 0 || ancestor_height > *height) return false;
        Fill(ancestor_out, ancestor_height);
        return true;
    }
    bool findCommonAncestor(const uint256& block_hash1, const uint256& block_hash2,
                            const interfaces::FoundBlock& ancestor_out, const interfaces::FoundBlock& block1_out,
                            const interfaces::FoundBlock& block2_out) override
    {
        const std::optional<int> h1{HeightOf(block_hash1)};
        const std::optional<int> h2{HeightOf(block_hash2)};
        if (!h1 || !h2 || *h1 > tip || *h2 > tip) return false;
        Fill(block1_out, *h1);
        Fill(block2_out, *h2);
        Fill(ancestor_out, std::min(*h1, *h2));
        return true;
    }
    RBFOptInState isRBFOptIn(const CTransaction& tx) override
    {
        const auto it{rbf.find(tx.GetHash())};
        return it == rbf.end() ? RBFOptInState::RBF_STATE_FINAL : it->second;
    }

private:
    static void Fill(const interfaces::FoundBlock& block, int height)
    {
        if (block.m_hash) *block.m_hash = BlockHash(height);
        if (block.m_height) *block.m_height = height;
        if (block.m_time) *block.m_time = BlockTime(height);
        if (block.m_mtp_time) *block.m_mtp_time = BlockTime(height);
        if (block.m_in_active_chain) *block.m_in_active_chain = true;
        block.found = true;
    }
};

} // namespace wallet

#endif // VESSARO_WALLET_TEST_HISTORY_CHAIN_H
