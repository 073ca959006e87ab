// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Coin-age arithmetic worked by hand from its definition; the priority phase is driven over a
// small pool behind a fake block assembler that implements the assembler's tests as they are
// defined for the block assembler (weight + 4 x size below the maximum, sigop cost below 80,000,
// size below the maximum size while size accounting is on).

#include <policy/coin_age_priority.h>
#include <test/policy/fake_block_assembler.h>
#include <test/policy/policy_test_util.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

using namespace policy_test;

namespace {

TEST(CoinAgeTest, ModifiedSize)
{
    const CTransaction two_inputs = TxBuilder{}.Input(Script(Filled(107, 0x61))).Input(Script(Filled(107, 0x61))).Build();
    // 250 - 148 = 102; 102 is not above the second 148.
    EXPECT_EQ(CalculateModifiedSize(two_inputs, 250), 102u);
    EXPECT_EQ(CalculateModifiedSize(two_inputs, 148), 148u);
    EXPECT_EQ(CalculateModifiedSize(two_inputs, 297), 1u); // 149 is above 148
    // An input script of 300 bytes discounts only 41 + 110.
    const CTransaction long_script = TxBuilder{}.Input(Script(Filled(300, 0x61))).Build();
    EXPECT_EQ(CalculateModifiedSize(long_script, 400), 249u);
    EXPECT_EQ(CalculateModifiedSize(TxBuilder{}.Input().Build(), 42), 1u);
    EXPECT_EQ(CalculateModifiedSize(TxBuilder{}.Input().Build(), 41), 41u);
}

TEST(CoinAgeDeathTest, ModifiedSizeOfZero)
{
    const CTransaction tx = TxBuilder{}.Input().Build();
    EXPECT_DEATH(CalculateModifiedSize(tx, 0), "nTxSize > 0");
}

TEST(CoinAgeTest, InputSums)
{
    CoinsFixture coins;
    coins.Add(TxidFrom(1), 0, 100'000'000, P2PKH, 100);
    coins.Add(TxidFrom(1), 1, 50'000'000, P2PKH, 200);
    coins.Add(TxidFrom(1), 2, 70'000'000, P2PKH, 0x7fffffff); // a pool transaction's output
    const CTransaction one = TxBuilder{}.Input({}, {}, TxidFrom(1), 0).Build();
    CoinAgeSums sums = CoinAgeInputSums(one, coins.view, 245);
    EXPECT_EQ(sums.coin_age, 14'500'000'000.0);
    EXPECT_EQ(sums.inChainInputValue, 100'000'000);
    sums = CoinAgeInputSums(one, coins.view, 99);
    EXPECT_EQ(sums.coin_age, 0.0);
    EXPECT_EQ(sums.inChainInputValue, 0);
    sums = CoinAgeInputSums(one, coins.view, 100);
    EXPECT_EQ(sums.coin_age, 0.0);
    EXPECT_EQ(sums.inChainInputValue, 100'000'000);

    // A missing coin and a pool coin add nothing; the rest add up.
    const CTransaction all = TxBuilder{}
                                 .Input({}, {}, TxidFrom(1), 0)
                                 .Input({}, {}, TxidFrom(1), 1)
                                 .Input({}, {}, TxidFrom(1), 2)
                                 .Input({}, {}, TxidFrom(9), 0)
                                 .Build();
    sums = CoinAgeInputSums(all, coins.view, 245);
    EXPECT_EQ(sums.coin_age, 14'500'000'000.0 + 45.0 * 50'000'000);
    EXPECT_EQ(sums.inChainInputValue, 150'000'000);

    const CTransaction coinbase = TxBuilder{}.Input(HexAs<CScript>("0101"), {}, Txid{}, COutPoint::NULL_INDEX).Build();
    sums = CoinAgeInputSums(coinbase, coins.view, 245);
    EXPECT_EQ(sums.coin_age, 0.0);
    EXPECT_EQ(sums.inChainInputValue, 0);
}

TEST(CoinAgeTest, EntryPriority)
{
    const CTransaction tx = TxBuilder{}.Input(Script(Filled(107, 0x61))).Build();
    // Modified size 250 - 148 = 102; priority 14,500,000,000 / 102.
    CoinAgePriority p = CoinAgePriority::ForNewEntry(tx, 250, {14'500'000'000.0, 100'000'000}, 244);
    EXPECT_EQ(p.modified_size, 102u);
    EXPECT_DOUBLE_EQ(p.entry_priority, 14'500'000'000.0 / 102);
    EXPECT_EQ(p.cached_priority, p.entry_priority);
    EXPECT_EQ(p.entry_height, 244);
    EXPECT_EQ(p.cached_height, 245);
    EXPECT_EQ(p.inChainInputValue, 100'000'000);
    EXPECT_DOUBLE_EQ(p.GetCoinAgePriority(255), (14'500'000'000.0 + 10.0 * 100'000'000) / 102);
    // Below the cached height the extrapolation would go negative: it stops at 0.
    EXPECT_EQ(p.GetCoinAgePriority(0), 0.0);
    EXPECT_GE(p.GetCoinAgePriority(100), 0.0);
    EXPECT_EQ(ComputePriority(5.0, 0), 0.0);
}

TEST(CoinAgeTest, ConnectThenDisconnectRestores)
{
    const CTransaction tx = TxBuilder{}.Input().Build();
    CoinAgePriority p = CoinAgePriority::ForNewEntry(tx, 200, {1e10, 40'000'000}, 300);
    const CoinAgePriority before = p;
    p.UpdateCachedPriority(310, 25'000'000);
    EXPECT_EQ(p.inChainInputValue, 65'000'000);
    EXPECT_EQ(p.cached_height, 310);
    EXPECT_DOUBLE_EQ(p.cached_priority, before.cached_priority + 9.0 * 40'000'000 / p.modified_size); // from height 301
    p.UpdateCachedPriority(310, -25'000'000);
    EXPECT_EQ(p.inChainInputValue, before.inChainInputValue);
    for (int32_t h : {305, 310, 400}) EXPECT_DOUBLE_EQ(p.GetCoinAgePriority(h), before.GetCoinAgePriority(h)) << h;
}

TEST(CoinAgeDeathTest, InChainValueLeavesMoneyRange)
{
    CoinAgePriority p = CoinAgePriority::ForNewEntry(TxBuilder{}.Input().Build(), 200, {0, 10}, 1);
    EXPECT_DEATH(p.UpdateCachedPriority(3, -11), "MoneyRange\\(inChainInputValue\\)");
    EXPECT_DEATH(p.UpdateCachedPriority(3, MAX_MONEY), "MoneyRange\\(inChainInputValue\\)");
}

TEST(CoinAgeTest, UpdateForBlock)
{
    // The pool: the entry spending (block tx, 1) and nothing spending output 0.
    const CTransaction block_tx = TxBuilder{}.Input().Output(7000, P2WPKH).Output(3000, P2WPKH).Build();
    CoinAgePriority spender = CoinAgePriority::ForNewEntry(TxBuilder{}.Input().Build(), 100, {0, 0}, 50);
    std::map<COutPoint, CoinAgePriority*> spent_by{{COutPoint{block_tx.GetHash(), 1}, &spender}};
    const auto modify = [&](const COutPoint& outpoint, const auto& update) {
        if (const auto it = spent_by.find(outpoint); it != spent_by.end()) update(*it->second);
    };
    UpdateCoinAgeForBlock(block_tx, 60, true, modify);
    EXPECT_EQ(spender.inChainInputValue, 3000);
    EXPECT_EQ(spender.cached_height, 60);
    EXPECT_DOUBLE_EQ(spender.GetCoinAgePriority(70), 10.0 * 3000 / spender.modified_size);
    UpdateCoinAgeForBlock(block_tx, 60, false, modify);
    EXPECT_EQ(spender.inChainInputValue, 0);
    EXPECT_EQ(spender.GetCoinAgePriority(70), 0.0);
}

// ---- The priority phase ----

static_assert(PriorityAssemblerView<FakeAssembler>);

std::vector<size_t> RunPhase(FakeAssembler& a, int64_t priority_size = DEFAULT_BLOCK_PRIORITY_SIZE)
{
    int packages = 0;
    AddPriorityTransactions(a, priority_size, packages);
    EXPECT_EQ(static_cast<size_t>(packages), a.added.size());
    return a.added;
}

TEST(PriorityPhaseTest, OrderByPriorityThenFeeRateThenTxid)
{
    FakeAssembler a;
    const size_t low = a.Add(2e8);
    const size_t b = a.Add(1e9, 1000);
    const size_t rich = a.Add(1e9, 2000);
    const size_t c = a.Add(1e9, 1000);
    const size_t high = a.Add(3e9, 10);
    // Equal priority and fee rate: the larger txid (bytes compared from the first) goes first.
    const auto& idb = a.pool[b].tx.GetHash();
    const auto& idc = a.pool[c].tx.GetHash();
    const bool b_larger = std::memcmp(idb.data(), idc.data(), 32) > 0;
    const std::vector<size_t> expected{high, rich, b_larger ? b : c, b_larger ? c : b, low};
    EXPECT_EQ(RunPhase(a), expected);
    EXPECT_FALSE(a.need_size_accounting); // restored
}

TEST(PriorityPhaseTest, FeeRateUsesVirtualSizeWithExtraWeight)
{
    FakeAssembler a;
    const size_t heavy = a.Add(1e9, 2000);
    a.pool[heavy].extra_weight = 800; // 1200 weight units: 300 vB, a lower rate than 1000 over 100 vB
    const size_t light = a.Add(1e9, 1000);
    EXPECT_EQ(RunPhase(a), (std::vector<size_t>{light, heavy}));
}

TEST(PriorityPhaseTest, PriorityDeltaCounts)
{
    FakeAssembler a;
    const size_t first = a.Add(1e9);
    const size_t second = a.Add(1e8);
    a.pool[second].delta = 2e9;
    EXPECT_EQ(RunPhase(a), (std::vector<size_t>{second, first}));
}

TEST(PriorityPhaseTest, ChildWaitsForItsParent)
{
    FakeAssembler a;
    const size_t child = a.Add(2e9);
    const size_t parent = a.Add(1e9);
    const size_t other = a.Add(1.5e9);
    const size_t last = a.Add(1e8);
    a.Link(parent, child);
    // The child is taken first and deferred; it comes back with its own priority right after its
    // parent, ahead of entries of lower priority.
    EXPECT_EQ(RunPhase(a), (std::vector<size_t>{other, parent, child, last}));
}

TEST(PriorityPhaseTest, ChildOfAnAbsentParentNeverEnters)
{
    FakeAssembler a;
    const size_t parent = a.Add(1e9);
    const size_t child = a.Add(2e9);
    a.Link(parent, child);
    a.pool[parent].weight = 4'000'000; // never fits
    EXPECT_TRUE(RunPhase(a).empty());
}

TEST(PriorityPhaseTest, StopsAfterTheFirstAtOrBelowTheThreshold)
{
    FakeAssembler a;
    const size_t high = a.Add(1e9);
    const size_t at = a.Add(MINIMUM_TX_PRIORITY);
    a.Add(1000);
    EXPECT_EQ(RunPhase(a), (std::vector<size_t>{high, at}));

    FakeAssembler b;
    const size_t above = b.Add(MINIMUM_TX_PRIORITY + 1);
    const size_t below = b.Add(MINIMUM_TX_PRIORITY - 1);
    b.Add(1000);
    EXPECT_EQ(RunPhase(b), (std::vector<size_t>{above, below}));
}

TEST(PriorityPhaseTest, PrioritySizeOption)
{
    const auto pool_of_five = [] {
        FakeAssembler a;
        for (int i = 0; i < 5; ++i) a.Add(1e9 + i);
        a.block_max_size = 1200;
        return a;
    };
    // Each transaction is 82 bytes; the block starts at 1000.
    {
        FakeAssembler a = pool_of_five();
        EXPECT_TRUE(RunPhase(a, 0).empty());
        EXPECT_EQ(a.block_size, 1000u);
    }
    {
        // The phase ends once the block reaches 1100 bytes: 1082, then 1164.
        FakeAssembler a = pool_of_five();
        EXPECT_EQ(RunPhase(a, 1100).size(), 2u);
        EXPECT_EQ(a.block_size, 1164u);
        EXPECT_FALSE(a.block_finished);
    }
    for (const int64_t option : {int64_t{1'000'000}, int64_t{-1}}) {
        // Cut to the block's maximum size (a negative option read as unsigned too): the third
        // transaction does not fit below 1200 and, within 100 bytes of it, ends the block.
        FakeAssembler a = pool_of_five();
        EXPECT_EQ(RunPhase(a, option).size(), 2u) << option;
        EXPECT_TRUE(a.block_finished);
        EXPECT_FALSE(a.need_size_accounting);
    }
}

TEST(PriorityPhaseTest, CandidateNearFullBookkeeping)
{
    struct Case {
        uint64_t block_weight;
        uint64_t block_sigops_cost;
        int last_few_txs;
        bool finished;
        int counter_after;
    };
    // The entry needs 4 x 100 weight units; the block holds at most 4,000,000.
    const Case cases[]{
        {4'000'000 - 399, 0, 0, true, 0},     // within 400 of the maximum
        {4'000'000 - 401, 79'993, 0, true, 0}, // sigops above 79,992
        {4'000'000 - 3999, 0, 0, false, 1},   // within 4000: one more near-full attempt
        {4'000'000 - 3999, 0, 51, true, 51},  // more than 50 attempts
    };
    for (const Case& c : cases) {
        FakeAssembler a;
        const size_t e = a.Add(1e9);
        a.block_weight = c.block_weight;
        a.block_sigops_cost = c.block_sigops_cost;
        a.last_few_txs = c.last_few_txs;
        if (c.block_weight + 400 < a.max_weight && c.block_sigops_cost < 80000) a.pool[e].sigop_cost = 80000; // make it miss
        EXPECT_FALSE(TestPriorityCandidate(a, e)) << c.block_weight;
        EXPECT_EQ(a.block_finished, c.finished) << c.block_weight;
        EXPECT_EQ(a.last_few_txs, c.counter_after) << c.block_weight;
    }
    // Size misses: within 100 bytes of the maximum ends the block, within 1000 counts.
    FakeAssembler a;
    // 584 bytes: 82 + 500 input script bytes + 2 more for its length.
    const size_t e = a.Add(1e9, 1000, 500);
    a.need_size_accounting = true;
    a.block_max_size = 3000;
    a.block_size = 2900; // exactly 100 bytes are left
    EXPECT_FALSE(TestPriorityCandidate(a, e));
    EXPECT_FALSE(a.block_finished);
    EXPECT_EQ(a.last_few_txs, 1);
    a.block_size = 2901;
    EXPECT_FALSE(TestPriorityCandidate(a, e));
    EXPECT_TRUE(a.block_finished);
}

TEST(PriorityPhaseTest, StillDependent)
{
    FakeAssembler a;
    const size_t p1 = a.Add(1e9), p2 = a.Add(1e9), child = a.Add(1e9);
    a.Link(p1, child);
    a.Link(p2, child);
    EXPECT_TRUE(IsStillDependent(a, child));
    a.in_block.insert(p1);
    EXPECT_TRUE(IsStillDependent(a, child));
    a.in_block.insert(p2);
    EXPECT_FALSE(IsStillDependent(a, child));
    EXPECT_FALSE(IsStillDependent(a, p1));
}

} // namespace
