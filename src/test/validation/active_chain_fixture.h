// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_VALIDATION_ACTIVE_CHAIN_FIXTURE_H
#define VESSARO_TEST_VALIDATION_ACTIVE_CHAIN_FIXTURE_H

#include <test/lib/chain_builder.h>

#include <util/task_runner.h>
#include <validation.h>
#include <validationinterface.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace test {

/** Records the chain notifications in delivery order as short texts. */
class ChainJournal final : public CValidationInterface
{
public:
    void UpdatedBlockTip(const CBlockIndex* new_tip, const CBlockIndex* fork, bool) override
    {
        events.push_back("tip " + std::to_string(new_tip->nHeight) + " fork " +
                         (fork ? std::to_string(fork->nHeight) : std::string{"none"}));
        tip_hashes.push_back(new_tip->GetBlockHash());
        fork_hashes.push_back(fork ? fork->GetBlockHash() : uint256{});
    }
    void ActiveTipChange(const CBlockIndex& new_tip, bool) override
    {
        active_tips.push_back(new_tip.GetBlockHash());
    }
    void BlockConnected(ChainstateRole, const std::shared_ptr<const CBlock>& block, const CBlockIndex* index) override
    {
        events.push_back("connect " + std::to_string(index->nHeight));
        connected.push_back(block->GetHash());
    }
    void BlockDisconnected(const std::shared_ptr<const CBlock>&, const CBlockIndex* index) override
    {
        events.push_back("disconnect " + std::to_string(index->nHeight));
    }
    void BlockChecked(const CBlock&, const BlockValidationState& state) override
    {
        checked.push_back(state.ToString());
    }

    std::vector<std::string> events;
    std::vector<uint256> connected;
    std::vector<uint256> tip_hashes;
    std::vector<uint256> fork_hashes;
    std::vector<uint256> active_tips;
    std::vector<std::string> checked;
};

class ActiveChainTest : public ::testing::Test
{
protected:
    ActiveChainTest()
        : m_signals{std::make_unique<util::ImmediateTaskRunner>()},
          m_builder{{}, [this](ChainstateManager::Options& opts) { opts.signals = &m_signals; }}
    {
        m_signals.RegisterValidationInterface(&m_journal);
    }
    ~ActiveChainTest() override { m_signals.UnregisterAllValidationInterfaces(); }

    ChainstateManager& Chainman() { return m_builder.Chainman(); }
    Chainstate& Active() { return m_builder.Active(); }
    CBlockIndex* Genesis()
    {
        LOCK(::cs_main);
        return Active().m_chain.Genesis();
    }
    CBlockIndex* Lookup(const CBlock& block)
    {
        LOCK(::cs_main);
        return Chainman().m_blockman.LookupBlockIndex(block.GetHash());
    }
    uint32_t Status(const CBlock& block)
    {
        LOCK(::cs_main);
        return Assert(Chainman().m_blockman.LookupBlockIndex(block.GetHash()))->nStatus;
    }
    uint256 TipHash() { return m_builder.Tip()->GetBlockHash(); }

    bool Process(const CBlock& block, bool force = true, bool* new_block = nullptr)
    {
        return Chainman().ProcessNewBlock(std::make_shared<const CBlock>(block), force, /*min_pow_checked=*/true,
                                          new_block);
    }

    /** Stores a block as requested data without activating the chain. */
    void Store(const CBlock& block)
    {
        LOCK(::cs_main);
        BlockValidationState state;
        ASSERT_TRUE(Chainman().AcceptBlock(std::make_shared<const CBlock>(block), state, nullptr, /*fRequested=*/true,
                                           nullptr, nullptr, /*min_pow_checked=*/true))
            << state.ToString();
    }

    /** A chain of n blocks on `prev`, built without processing; `tag` keeps branches apart. */
    std::vector<CBlock> Branch(const CBlock& prev_block, CBlockIndex& prev_index, int n, unsigned char tag)
    {
        std::vector<CBlock> blocks;
        (void)prev_block;
        const CBlockIndex* parent{&prev_index};
        // The builder needs an index entry for the parent; a chain of scratch entries stands in for
        // blocks not processed yet.
        m_scratch.clear();
        m_scratch.reserve(static_cast<size_t>(n));
        m_hashes.clear();
        m_hashes.reserve(static_cast<size_t>(n));
        for (int i{0}; i < n; ++i) {
            BlockOptions opts;
            opts.coinbase_extra = {tag};
            CBlock block{m_builder.MakeBlock(*parent, {}, opts)};
            m_hashes.push_back(block.GetHash());
            m_scratch.emplace_back(block);
            CBlockIndex& entry{m_scratch.back()};
            entry.phashBlock = &m_hashes.back();
            entry.pprev = const_cast<CBlockIndex*>(parent);
            entry.nHeight = parent->nHeight + 1;
            entry.nChainWork = parent->nChainWork + BlockWork(entry);
            entry.BuildSkipPointer();
            parent = &entry;
            blocks.push_back(std::move(block));
        }
        return blocks;
    }

    ValidationSignals m_signals;
    ChainJournal m_journal;
    ChainBuilder m_builder;

private:
    std::vector<CBlockIndex> m_scratch;
    std::vector<uint256> m_hashes;
};

inline const CBlock& GenesisBlock(ChainBuilder& b) { return b.Params().GenesisBlock(); }

} // namespace test

#endif // VESSARO_TEST_VALIDATION_ACTIVE_CHAIN_FIXTURE_H
