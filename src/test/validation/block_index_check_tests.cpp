// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <validation.h>

#include <test/lib/chain_builder.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

using test::ChainBuilder;

namespace {
/** Death tests re-run the test in a fresh process: a forked child of this many-threaded process
 *  could block on a lock another thread held at the fork. */
class BlockIndexCheck : public testing::Test
{
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};
} // namespace

TEST_F(BlockIndexCheck, EmptyChainAllowsOnlyGenesis)
{
    ChainBuilder chain{{}, {}, /*load_genesis=*/false};
    chain.Chainman().CheckBlockIndex(); // no entry at all
    LOCK(::cs_main);
    CBlockIndex* genesis{chain.Chainman().m_blockman.AddHeaderToIndex(chain.Params().GenesisBlock(), chain.Chainman().m_best_header)};
    chain.Chainman().CheckBlockIndex();
    CBlockHeader next{chain.MakeBlock(*genesis)};
    chain.Chainman().m_blockman.AddHeaderToIndex(next, chain.Chainman().m_best_header);
    EXPECT_DEATH(chain.Chainman().CheckBlockIndex(), "m_blockman.m_block_index.size\\(\\) <= 1");
}

TEST_F(BlockIndexCheck, WaitingBlockListedTwice)
{
    ChainBuilder chain;
    const CBlock parent{chain.MakeBlock(*chain.Tip())};
    CBlockIndex* parent_index{nullptr};
    {
        LOCK(::cs_main);
        BlockValidationState state;
        ASSERT_TRUE(chain.Chainman().AcceptBlockHeader(parent, state, &parent_index, true));
    }
    const CBlock child{chain.MakeBlock(*parent_index)};
    BlockValidationState state;
    CBlockIndex* child_index{chain.Accept(child, state)};
    ASSERT_TRUE(child_index);
    LOCK(::cs_main);
    ASSERT_EQ(chain.Chainman().m_blockman.m_unlinked_blocks.count(parent_index), 1u);
    chain.Chainman().CheckBlockIndex();
    chain.Chainman().m_blockman.m_unlinked_blocks.emplace(parent_index, child_index);
    EXPECT_DEATH(chain.Chainman().CheckBlockIndex(), "!foundInUnlinked");
}

TEST_F(BlockIndexCheck, CandidateRequiredForEqualWorkEarlierArrival)
{
    ChainBuilder chain;
    chain.ExtendBy(1);
    // A sibling of the tip with the same work that arrived later is not a candidate; the check passes.
    const CBlock sibling{chain.MakeBlock(*chain.Tip()->pprev, {}, test::BlockOptions{.coinbase_extra = {0x03}})};
    BlockValidationState state;
    CBlockIndex* index{chain.Accept(sibling, state)};
    ASSERT_TRUE(index);
    LOCK(::cs_main);
    Chainstate& cs{chain.Active()};
    chain.Chainman().CheckBlockIndex();
    // Had it arrived first, it would have to be a candidate.
    index->nSequenceId = cs.m_chain.Tip()->nSequenceId - 1;
    cs.setBlockIndexCandidates.erase(index);
    EXPECT_DEATH(chain.Chainman().CheckBlockIndex(), "c->setBlockIndexCandidates.count\\(pindex\\)");
}

namespace {
/** The death-test pattern of a failed assertion with exactly this text. */
std::string AssertionPattern(const std::string& text)
{
    std::string escaped;
    for (const char c : text) {
        if (std::string_view{"\\^$.|?*+()[]{}"}.find(c) != std::string_view::npos) escaped += '\\';
        escaped += c;
    }
    return "Assertion `" + escaped + "' failed\\.";
}
} // namespace

TEST_F(BlockIndexCheck, ChainTransactionCountsMatchTheMarkersTexts)
{
    struct Case {
        const char* what;
        std::function<void(ChainBuilder&)> corrupt;
        std::string text;
    };
    const std::vector<Case> cases{
        {"a processed tip without its chain count",
         [](ChainBuilder& chain) {
             CBlockIndex* tip{chain.Tip()};
             tip->m_chain_tx_count = 0;
             tip->nSequenceId = SEQ_ID_INIT_FROM_DISK;
         },
         "(pindexFirstNeverProcessed == nullptr || pindex == snap_base) == pindex->HaveNumChainTxs()"},
        {"a genesis entry that never had its transactions",
         [](ChainBuilder& chain) {
             CBlockIndex* genesis{chain.Active().m_chain.Genesis()};
             genesis->nTx = 0;
             genesis->m_chain_tx_count = 0;
             genesis->nSequenceId = 0;
             genesis->nStatus = BLOCK_VALID_TREE;
         },
         "(pindexFirstNotTransactionsValid == nullptr || pindex == snap_base) == pindex->HaveNumChainTxs()"},
    };
    for (const Case& c : cases) {
        ChainBuilder chain;
        chain.ExtendBy(1);
        LOCK(::cs_main);
        chain.Chainman().CheckBlockIndex();
        c.corrupt(chain);
        EXPECT_DEATH(chain.Chainman().CheckBlockIndex(), AssertionPattern(c.text)) << c.what;
    }
}
