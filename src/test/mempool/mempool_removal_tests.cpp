// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <test/mempool/mempool_test_util.h>
#include <test/util/log_capture.h>

#include <txmempool.h>
#include <util/time.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace mempool_test;

namespace {
// Sets the mock clock for a scope. The destructor passes 0, which hands time back to the real
// clock, so a loop pass left by `continue` or a failed assertion doesn't leave a frozen clock to
// later tests.
struct MockTime {
    explicit MockTime(int64_t t) { SetMockTime(t); }
    ~MockTime() { SetMockTime(0); }
};
} // namespace

// Builds a chain a, b, c beside an unrelated high-fee transaction, then trims by the smallest
// possible excess. Eviction goes by the rate of a transaction together with its descendants: a's
// package pays 164 over 246 vB, about 666 per kvB, while b with c and c alone both pay 1000 per
// kvB. So the whole chain goes, starting from a.
TEST(TxMemPoolTrimTest, CheapestPackageGoesAndRaisesTheRollingFee)
{
    PoolFixture f;
    const auto a = f.Spend({f.Coin()}, 0);
    f.MustAdd(a, 0, 1);
    const auto b = f.Spend({COutPoint{a->GetHash(), 0}}, 82);
    f.MustAdd(b, 82, 2);
    const auto c = f.Spend({COutPoint{b->GetHash(), 0}}, 82);
    f.MustAdd(c, 82, 3);
    const auto rich = f.Spend({f.Coin()}, 82'000);
    f.MustAdd(rich, 82'000, 4);
    std::vector<COutPoint> no_spends;
    {
        LOCK2(::cs_main, f.pool->cs);
        // One byte under the current usage forces an eviction, yet removing one package is enough
        // to get below it. A trim that went on after that would take `rich` too and fail the size
        // check below.
        f.pool->TrimToSize(f.pool->DynamicMemoryUsage() - 1, &no_spends);
    }
    f.Check();
    EXPECT_EQ(f.pool->size(), 1u);
    EXPECT_TRUE(f.pool->exists(GenTxid::Txid(rich->GetHash().ToUint256())));
    // Package rate 164 qnt over 246 vB = 666 per kvB, plus the incremental 1000; held until a block.
    EXPECT_EQ(f.pool->GetRollingMinFee(), CFeeRate{1666});
    // Every input of the evicted package: none of their funding transactions is left in the pool.
    const std::set<COutPoint> expected{a->vin[0].prevout, COutPoint{a->GetHash(), 0}, COutPoint{b->GetHash(), 0}};
    EXPECT_EQ(std::set<COutPoint>(no_spends.begin(), no_spends.end()), expected);
    // The set comparison would hide an outpoint reported twice; the count of the raw vector rules
    // that out.
    EXPECT_EQ(no_spends.size(), 3u);
}

// The fee of 1000 plus the largest delta passes the 64-bit range, so the modified fee reads as the
// maximum. Trimming to zero must still empty the pool, and the rolling fee must stay at the
// maximum after the increment.
TEST(TxMemPoolTrimTest, IncrementOnAPackageRateAtTheLimitSaturates)
{
    PoolFixture f;
    const auto tx = f.Spend({f.Coin()}, 1000);
    f.MustAdd(tx, 1000);
    // A prioritisation that takes the modified fee to the 64-bit limit: the package rate saturates
    // there, and the incremental rate added on eviction must not wrap it to a negative rate.
    f.pool->PrioritiseTransaction(tx->GetHash(), 0.0, std::numeric_limits<CAmount>::max());
    {
        LOCK2(::cs_main, f.pool->cs);
        f.pool->TrimToSize(0);
    }
    EXPECT_EQ(f.pool->size(), 0u);
    EXPECT_EQ(f.pool->GetRollingMinFee(), CFeeRate{std::numeric_limits<CAmount>::max()});
}

// The limit equals the usage exactly, so only usage strictly above the limit may evict. The
// transaction pays nothing and would be the first to go; the rolling fee of 0 also shows that no
// eviction raised it.
TEST(TxMemPoolTrimTest, TrimmingWithinTheLimitDoesNothing)
{
    PoolFixture f;
    f.MustAdd(f.Spend({f.Coin()}, 0), 0);
    LOCK2(::cs_main, f.pool->cs);
    f.pool->TrimToSize(f.pool->DynamicMemoryUsage());
    EXPECT_EQ(f.pool->size(), 1u);
    EXPECT_EQ(f.pool->GetRollingMinFee(), CFeeRate{0});
}

// Raises the rolling fee by hand in an empty pool, then reads it at a mocked later time. Decay
// starts only once a block has been connected, and the result is either reset to 0 below half the
// incremental fee or floored at that fee.
TEST(TxMemPoolTrimTest, RollingFeeDecaysAfterABlock)
{
    struct Case {
        CAmount raised;
        int64_t elapsed;
        CAmount expected;
    };
    const std::vector<Case> cases{
        {2500, 100'000, 2500}, // no block: held, no floor (checked before the block below)
        {8000, 10, 8000},      // exactly 10 s: no decay
        {8000, 11, 7994},      // 8000 / 2^(11/10800), rounded
        {8000, 10800, 4000},   // one half-life while usage is under a quarter of the limit
        {998, 10800, 0},       // 499 is below half the incremental fee: reset
        {1000, 10800, 1000},   // 500 stays, the answer is floored at the incremental fee
    };
    for (const Case& c : cases) {
        MockTime start{1'700'000'000};
        kernel::MemPoolOptions opts = PoolFixture::Default();
        // For the case without a block, the incremental fee of 5000 is twice the raised 2500.
        // Getting 2500 back therefore shows that neither the floor nor the reset applies while the
        // fee is held.
        opts.incremental_relay_fee_rate = CFeeRate{c.raised == 2500 ? 5000 : 1000};
        PoolFixture f{opts};
        // Declared after the fixture, so the locks are released before the pool that owns one of
        // them is destroyed.
        LOCK2(::cs_main, f.pool->cs);
        f.pool->RaiseRollingMinFee(CFeeRate{c.raised});
        if (c.raised == 2500) {
            SetMockTime(1'700'000'000 + c.elapsed);
            EXPECT_EQ(f.pool->GetRollingMinFee(), CFeeRate{c.expected});
            continue;
        }
        // An empty block is enough to start the decay. It has to come before the clock moves,
        // since the elapsed time is counted from it.
        f.pool->RemoveForConnectedBlock({}, 101);
        SetMockTime(1'700'000'000 + c.elapsed);
        EXPECT_EQ(f.pool->GetRollingMinFee(), CFeeRate{c.expected}) << c.raised << " after " << c.elapsed;
    }
}

// Advances the clock by exactly the expected half-life, so 8000 must read as 4000. A wrong
// half-life shows at once: with 3 hours instead of 6 the first case would give 2000, and with 12
// hours about 5657.
TEST(TxMemPoolTrimTest, HalfLifeFollowsUsage)
{
    // Usage between a quarter and a half of the limit: 6 hours; above half: 12 hours.
    for (const auto& [factor, halflife] : std::vector<std::pair<size_t, int64_t>>{{3, 21600}, {1, 43200}}) {
        MockTime start{1'700'000'000};
        PoolFixture f;
        f.MustAdd(f.Spend({f.Coin()}, 1000), 1000);
        // The limit is derived from the real usage, so the test doesn't depend on entry sizes:
        // factor 3 puts usage at a third of the limit, factor 1 at the whole of it.
        const size_t limit = f.pool->DynamicMemoryUsage() * factor;
        LOCK2(::cs_main, f.pool->cs);
        f.pool->RaiseRollingMinFee(CFeeRate{8000});
        f.pool->RemoveForConnectedBlock({}, 101);
        SetMockTime(1'700'000'000 + halflife);
        EXPECT_EQ(f.pool->GetRollingMinFee(limit), CFeeRate{4000}) << halflife;
    }
}

// Entry times are 100, 300 and 200 against a cutoff of 200. The first is older and goes; its
// child, though newer than the cutoff, goes with it because its input would vanish. The one
// exactly at the cutoff stays.
TEST(TxMemPoolRemovalTest, ExpiryKeepsTheCutoffTime)
{
    PoolFixture f;
    const auto old_tx = f.Spend({f.Coin()}, 1000);
    f.MustAdd(old_tx, 1000, 100);
    const auto child = f.Spend({COutPoint{old_tx->GetHash(), 0}}, 1000);
    f.MustAdd(child, 1000, 300);
    const auto at_cutoff = f.Spend({f.Coin()}, 1000);
    f.MustAdd(at_cutoff, 1000, 200);
    {
        LOCK2(::cs_main, f.pool->cs);
        // The returned count includes descendants: one expired transaction plus its child.
        EXPECT_EQ(f.pool->ExpireOlderThan(200), 2);
    }
    f.Check();
    EXPECT_EQ(f.pool->size(), 1u);
    EXPECT_TRUE(f.pool->exists(GenTxid::Txid(at_cutoff->GetHash().ToUint256())));
}

// Confirming a parent must take its size, fees, delta and signature operations out of the child's
// ancestor totals, without removing the child.
TEST(TxMemPoolRemovalTest, BlockKeepsTheChildWithSmallerAncestorTotals)
{
    PoolFixture f;
    const auto parent = f.Spend({f.Coin()}, 1000);
    f.MustAdd(parent, 1000, 1, /*sigops=*/4);
    const auto child = f.Spend({COutPoint{parent->GetHash(), 0}}, 3000);
    f.MustAdd(child, 3000, 2, /*sigops=*/8);
    f.pool->PrioritiseTransaction(parent->GetHash(), 0, 77);
    // 1000 base fee and 77 delta of the parent, plus the child's 3000. After the block only 3000
    // may remain, so both the fee and the delta have to be subtracted.
    EXPECT_EQ(f.Entry(child).GetModFeesWithAncestors(), 4077);
    {
        LOCK2(::cs_main, f.pool->cs);
        f.pool->RemoveForConnectedBlock({parent}, 101);
    }
    // The chain state now holds the parent's output.
    AddTransactionCoins(f.coins, *parent, 101);
    f.Check();
    const CTxMemPoolEntry& c = f.Entry(child);
    EXPECT_EQ(c.GetCountWithAncestors(), 1u);
    EXPECT_EQ(c.GetSizeWithAncestors(), VSize(1, 1));
    EXPECT_EQ(c.GetModFeesWithAncestors(), 3000);
    // The total was 4 + 8 = 12 before the block; only the child's own 8 is left.
    EXPECT_EQ(c.GetSigOpCostWithAncestors(), 8);
    // Confirmation also drops the parent's stored delta, so nothing stays listed for a transaction
    // that has left by being mined.
    EXPECT_TRUE(f.pool->ListPrioritised().empty());
}

// The block holds a different transaction spending the same coin, so the pooled spender can no
// longer confirm on that chain and leaves together with its child.
TEST(TxMemPoolRemovalTest, BlockConflictRemovesTheSpenderAndItsDeltas)
{
    PoolFixture f;
    const COutPoint coin = f.Coin();
    const auto pooled = f.Spend({coin}, 1000);
    f.MustAdd(pooled, 1000);
    const auto child = f.Spend({COutPoint{pooled->GetHash(), 0}}, 1000);
    f.MustAdd(child, 1000);
    f.pool->PrioritiseTransaction(pooled->GetHash(), 0, 5);
    f.pool->PrioritiseTransaction(child->GetHash(), 0, 6);
    const auto block_tx = f.Spend({coin}, 2000);
    {
        LOCK2(::cs_main, f.pool->cs);
        f.pool->RemoveForConnectedBlock({block_tx}, 101);
    }
    EXPECT_EQ(f.pool->size(), 0u);
    const auto deltas = f.pool->ListPrioritised();
    ASSERT_EQ(deltas.size(), 1u);
    // Only the direct conflict loses its delta of 5. The child is removed as a descendant, and its
    // delta of 6 stays on record.
    EXPECT_EQ(deltas[0].txid, child->GetHash());
}

// The starting transaction need not be in the pool itself: its spenders are found through its
// outputs, and their descendants follow.
TEST(TxMemPoolRemovalTest, RemovingAnAbsentTransactionTakesItsSpenders)
{
    PoolFixture f;
    const auto absent = f.Spend({f.Coin()}, 1000);
    // The outputs are placed in the chain state so that `Spend` can read the value of the child's
    // input, which the pool cannot supply, and so that the checks run by `MustAdd` find a source
    // for it.
    AddTransactionCoins(f.coins, *absent, 100);
    const auto child = f.Spend({COutPoint{absent->GetHash(), 0}}, 1000);
    f.MustAdd(child, 1000);
    const auto grandchild = f.Spend({COutPoint{child->GetHash(), 0}}, 1000);
    f.MustAdd(grandchild, 1000);
    LOCK2(::cs_main, f.pool->cs);
    f.pool->RemoveWithDescendants(*absent, MemPoolRemovalReason::REORG);
    EXPECT_EQ(f.pool->size(), 0u);
}

// Replays a reorganisation: the child enters while its parent is confirmed, then the parent
// returns to the pool beneath it. The same steps run under an ancestor limit that allows the pair
// and under one that doesn't.
TEST(TxMemPoolRemovalTest, ReaddedParentIsLinkedOrItsChildRemovedOverTheLimit)
{
    for (const int64_t ancestor_limit : {int64_t{25}, int64_t{1}}) {
        kernel::MemPoolOptions opts = PoolFixture::Default();
        opts.limits.ancestor_count = ancestor_limit;
        PoolFixture f{opts};
        const auto parent = f.Spend({f.Coin()}, 1000);
        AddTransactionCoins(f.coins, *parent, 100);
        const auto child = f.Spend({COutPoint{parent->GetHash(), 0}}, 2000);
        f.MustAdd(child, 2000);
        // The block holding the parent is disconnected: its output leaves the chain state and the
        // parent comes back into the pool.
        f.coins.SpendCoin(COutPoint{parent->GetHash(), 0});
        // The child's coin-age figures were computed while the parent's output was confirmed at
        // height 100. With that output no longer in the chain, its share must be taken back out
        // before the consistency check compares them.
        f.pool->UpdateCoinAgeForBlock(*parent, 100, /*connected=*/false);
        // `Add` rather than `MustAdd`, because the latter checks the pool straight away, while the
        // child is not yet linked to its new parent. `Add` also applies no limits by default, so
        // the ancestor limit only comes into play in the update below.
        ASSERT_TRUE(f.Add(parent, 1000));
        {
            LOCK2(::cs_main, f.pool->cs);
            // Links re-added transactions to children already in the pool and enforces the limits
            // of the pool's options on those children.
            f.pool->UpdateForReaddedTransactions({parent->GetHash()});
        }
        f.Check();
        if (ancestor_limit == 1) {
            // The child now has two ancestors-with-itself: removed, the parent stays.
            EXPECT_EQ(f.pool->size(), 1u);
            EXPECT_FALSE(f.pool->exists(GenTxid::Txid(child->GetHash().ToUint256())));
            continue;
        }
        EXPECT_EQ(f.Entry(child).GetCountWithAncestors(), 2u);
        EXPECT_EQ(f.Entry(child).GetModFeesWithAncestors(), 3000);
        EXPECT_EQ(f.Entry(parent).GetCountWithDescendants(), 2u);
        EXPECT_EQ(f.Entry(parent).GetSizeWithDescendants(), 2 * VSize(1, 1));
    }
}

// Follows one delta through its life: stored before the transaction arrives, applied on entry,
// cancelled, and then pushed past the 64-bit range.
TEST(TxMemPoolPrioritisationTest, DeltasBeforeArrivalClearingAndSaturation)
{
    PoolFixture f;
    const auto tx = f.Spend({f.Coin()}, 1000);
    f.pool->PrioritiseTransaction(tx->GetHash(), 0, 1000);
    auto list = f.pool->ListPrioritised();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_FALSE(list[0].in_mempool);
    EXPECT_EQ(list[0].delta, 1000);
    f.MustAdd(tx, 1000);
    EXPECT_EQ(f.Entry(tx).GetModifiedFee(), 2000);
    f.pool->PrioritiseTransaction(tx->GetHash(), 0, -1000);
    // 1000 and -1000 sum to zero, and a record with neither a fee nor a priority delta is dropped
    // rather than listed as zero.
    EXPECT_TRUE(f.pool->ListPrioritised().empty());
    EXPECT_EQ(f.Entry(tx).GetModifiedFee(), 1000);

    const CAmount big = CAmount{1} << 62;
    f.pool->PrioritiseTransaction(tx->GetHash(), 0, big);
    // Twice 2^62 is 2^63, one more than the largest 64-bit amount, so both the modified fee and
    // the listed delta must stop at the limit instead of turning negative.
    f.pool->PrioritiseTransaction(tx->GetHash(), 0, big);
    f.Check();
    EXPECT_EQ(f.Entry(tx).GetModifiedFee(), std::numeric_limits<CAmount>::max());
    EXPECT_EQ(f.pool->ListPrioritised()[0].delta, std::numeric_limits<CAmount>::max());

    const unsigned updated = f.pool->GetTransactionsUpdated();
    const auto other = f.Spend({f.Coin()}, 500);
    f.MustAdd(other, 500);
    f.pool->PrioritiseTransaction(other->GetHash(), 2.5, 0);
    // One update for the addition and one for the prioritisation, even though the latter changes
    // no fee.
    EXPECT_EQ(f.pool->GetTransactionsUpdated(), updated + 2);
    EXPECT_EQ(f.Entry(other).GetModifiedFee(), 500);
    // A priority delta of 2.5 alone keeps a record listed, beside the saturated one from above.
    EXPECT_EQ(f.pool->ListPrioritised().size(), 2u);
}

// A delta on the parent must show in its own descendant total and in the child's ancestor total,
// both 1400 + 2000 = 3400, but not in the child's own modified fee.
TEST(TxMemPoolPrioritisationTest, ParentDeltaReachesRelativesAggregates)
{
    PoolFixture f;
    const auto parent = f.Spend({f.Coin()}, 1000);
    f.MustAdd(parent, 1000);
    const auto child = f.Spend({COutPoint{parent->GetHash(), 0}}, 2000);
    f.MustAdd(child, 2000);
    f.pool->PrioritiseTransaction(parent->GetHash(), 0, 400);
    f.Check();
    EXPECT_EQ(f.Entry(parent).GetModifiedFee(), 1400);
    EXPECT_EQ(f.Entry(parent).GetModFeesWithDescendants(), 3400);
    EXPECT_EQ(f.Entry(child).GetModFeesWithAncestors(), 3400);
    EXPECT_EQ(f.Entry(child).GetModifiedFee(), 2000);
}

// Prioritises b in a chain a, b, c. Such a delta belongs in a's descendant total, in c's ancestor
// total and in all three figures of b, and nowhere else. The log lines are compared as well.
TEST(TxMemPoolPrioritisationTest, MiddleOfAChainMovesItsAncestorsAndDescendantsTotalsAndSaturates)
{
    PoolFixture f;
    const auto a = f.Spend({f.Coin()}, 1000);
    f.MustAdd(a, 1000);
    const auto b = f.Spend({COutPoint{a->GetHash(), 0}}, 2000);
    f.MustAdd(b, 2000);
    const auto c = f.Spend({COutPoint{b->GetHash(), 0}}, 3000);
    f.MustAdd(c, 3000);
    struct Fees {
        CAmount modified, with_ancestors, with_descendants;
        bool operator==(const Fees&) const = default;
    };
    const auto fees{[&](const CTransactionRef& tx) {
        const CTxMemPoolEntry& e{f.Entry(tx)};
        return Fees{e.GetModifiedFee(), e.GetModFeesWithAncestors(), e.GetModFeesWithDescendants()};
    }};
    // Ends with the newline, so a match covers the message up to its end and extra text after the
    // delta would fail.
    const auto line{[&](const CTransactionRef& tx, const std::string& rest) {
        return "PrioritiseTransaction: " + tx->GetHash().ToString() + rest + "\n";
    }};
    constexpr CAmount MAX{std::numeric_limits<CAmount>::max()};

    LogCapture log;
    f.pool->PrioritiseTransaction(b->GetHash(), 0, 400);
    f.Check();
    // a's descendants total 1000 + 2400 + 3000 = 6400, while its own fee and ancestor total don't
    // move.
    EXPECT_EQ(fees(a), (Fees{1000, 1000, 6400}));
    EXPECT_EQ(fees(b), (Fees{2400, 3400, 5400}));
    EXPECT_EQ(fees(c), (Fees{3000, 6400, 3000}));
    // Fees are logged in whole coins of 10^8 units, so 400 appears as 0.000004.
    EXPECT_TRUE(log.Contains(line(b, " (in mempool) priority += 0.000000, fee += 0.000004, new delta=0.000004")));

    // Every total the delta reaches stops at the 64-bit limit; those it does not reach stay.
    f.pool->PrioritiseTransaction(b->GetHash(), 0, MAX);
    f.Check();
    EXPECT_EQ(fees(a), (Fees{1000, 1000, MAX}));
    EXPECT_EQ(fees(b), (Fees{MAX, MAX, MAX}));
    EXPECT_EQ(fees(c), (Fees{3000, MAX, 3000}));
    EXPECT_EQ(f.pool->ListPrioritised().at(0).delta, MAX);
    EXPECT_TRUE(log.Contains(
        line(b, " (in mempool) priority += 0.000000, fee += 92233720368.54775807, new delta=92233720368.54775807")));

    // A transaction not in the pool: its delta is kept, logged with "not ", and cleared by the opposite delta.
    const auto absent = f.Spend({f.Coin()}, 500);
    f.pool->PrioritiseTransaction(absent->GetHash(), 1.5, -1000);
    EXPECT_TRUE(log.Contains(line(absent, " (not in mempool) priority += 1.500000, fee += -0.00001, new delta=-0.00001")));
    // Both parts must return to zero for the record to be cleared: the fee delta of -1000 and the
    // priority delta of 1.5.
    f.pool->PrioritiseTransaction(absent->GetHash(), -1.5, 1000);
    EXPECT_TRUE(log.Contains(line(absent, " (not in mempool) delta cleared")));
    EXPECT_EQ(f.pool->ListPrioritised().size(), 1u);
}

namespace {
/** P paying 1,000, its child C 20,000, C's child G 3,000, and an unrelated U 5,000. */
struct ThreeGenerations {
    PoolFixture f;
    CTransactionRef p, c, g, u;
    ThreeGenerations()
    {
        // Parents are added before their children because `Spend` looks up input values in the
        // pool or the coins cache, and finds a parent's output there only once the parent is in.
        p = f.Spend({f.Coin()}, 1'000);
        f.MustAdd(p, 1'000);
        c = f.Spend({COutPoint{p->GetHash(), 0}}, 20'000);
        f.MustAdd(c, 20'000);
        g = f.Spend({COutPoint{c->GetHash(), 0}}, 3'000);
        f.MustAdd(g, 3'000);
        u = f.Spend({f.Coin()}, 5'000);
        f.MustAdd(u, 5'000);
    }
    // Any letter other than P or C yields G; U is not reachable here, as no delta is meant for it.
    const CTransactionRef& Member(char name) const { return name == 'P' ? p : name == 'C' ? c : g; }
};
} // namespace

TEST(TxMemPoolPrioritisationTest, OwnFeesStayInTheTotalsWhateverTheOrderOfDeltasAtTheEndsOfTheRange)
{
    // Every total is the exact sum of the base fees and deltas it covers, read clamped: a
    // transaction's own base fee never drops out of it where its modified fee meets the end of
    // the range, in whichever order the deltas come.
    constexpr CAmount MIN{std::numeric_limits<CAmount>::min()};
    constexpr CAmount MAX{std::numeric_limits<CAmount>::max()};
    struct Delta {
        char member;
        CAmount delta;
        // Compares the member only, which suffices because no case names a member twice. With
        // equal elements, `std::next_permutation` would skip orders.
        bool operator<(const Delta& o) const { return member < o.member; }
    };
    struct Case {
        std::vector<Delta> deltas;
        CAmount c_ancestors, g_ancestors, p_descendants;
    };
    const std::vector<Case> cases{
        // 1,000 + 20,000 + 3,000 - 2^63 + (2^63 - 1) - 21,000.
        {{{'P', MIN}, {'G', MAX}, {'C', -21'000}}, MIN, 2'999, 2'999},
        // 1,000 + 20,000 + (2^63 - 1) - 2^63, and G's 3,000 on top.
        {{{'P', MAX}, {'C', MIN}}, 20'999, 23'999, 23'999},
        {{{'P', MIN}, {'C', MAX}}, 20'999, 23'999, 23'999},
    };
    for (const Case& c : cases) {
        std::vector<Delta> order{c.deltas};
        // `std::next_permutation` visits every order only when it starts from the sorted one: 6
        // orders for the first case, 2 for each of the others.
        std::sort(order.begin(), order.end());
        do {
            std::string name;
            for (const Delta& d : order) name += std::string{d.member} + " " + std::to_string(d.delta) + "; ";
            // A fresh pool for each order, so no deltas carry over from the previous one.
            ThreeGenerations t;
            for (const Delta& d : order) {
                t.f.pool->PrioritiseTransaction(t.Member(d.member)->GetHash(), 0, d.delta);
                t.f.Check();
            }
            // Clamping at each step would show here. With P at the maximum and C at the minimum,
            // P's fee clamped to 2^63 - 1 plus C's 20,000 - 2^63 gives 19,999; P's base fee of
            // 1,000 is lost. The exact sum is 20,999.
            EXPECT_EQ(t.f.Entry(t.c).GetModFeesWithAncestors(), c.c_ancestors) << name;
            EXPECT_EQ(t.f.Entry(t.g).GetModFeesWithAncestors(), c.g_ancestors) << name;
            EXPECT_EQ(t.f.Entry(t.p).GetModFeesWithDescendants(), c.p_descendants) << name;
            // U is unrelated to the chain, so its totals must not move in any order.
            EXPECT_EQ(t.f.Entry(t.u).GetModFeesWithAncestors(), 5'000) << name;
            EXPECT_EQ(t.f.Entry(t.u).GetModFeesWithDescendants(), 5'000) << name;
        } while (std::next_permutation(order.begin(), order.end()));
    }
}

// Each thread works on its own end of the chain, but both change the totals they share, such as
// those of C's relatives. A lost or doubled update would leave those totals off at the end.
TEST(TxMemPoolPrioritisationTest, DeltasFromTwoCallersAtOnceLeaveExactTotals)
{
    // Two callers prioritise at once, each moving one end of the chain to an end of the range and
    // back to one quintar short of where it was, many times over; the pool's check runs between
    // their calls.
    constexpr CAmount MIN{std::numeric_limits<CAmount>::min()};
    constexpr CAmount MAX{std::numeric_limits<CAmount>::max()};
    constexpr int ROUNDS{200};
    ThreeGenerations t;
    const auto stream = [&](const CTransactionRef& tx, CAmount big, CAmount back) {
        for (int i = 0; i < ROUNDS; ++i) {
            t.f.pool->PrioritiseTransaction(tx->GetHash(), 0, big);
            // From the second round on, the delta itself passes the 64-bit range: P's stands at -1
            // when the minimum is added. If it were kept clamped, adding the maximum would bring
            // it back to -1 each time, and 200 rounds would end at -1 instead of -200.
            t.f.pool->PrioritiseTransaction(tx->GetHash(), 0, back);
            t.f.Check();
        }
    };
    // The lambda holds the fixture by reference, so both threads must be joined before `t` goes
    // out of scope.
    std::thread first{stream, t.p, MIN, MAX};
    // MAX + (1 - MAX) leaves +1 per round, the mirror image of the other thread's MIN + MAX = -1.
    std::thread second{stream, t.g, MAX, 1 - MAX};
    first.join();
    second.join();
    t.f.Check();
    // P's delta: 200 * (-1); G's: 200 * (+1).
    EXPECT_EQ(t.f.Entry(t.p).GetModifiedFee(), 1'000 - ROUNDS);
    EXPECT_EQ(t.f.Entry(t.g).GetModifiedFee(), 3'000 + ROUNDS);
    // The 200 taken from P and the 200 given to G cancel, which restores 1,000 + 20,000 + 3,000.
    // C's ancestor total covers only P's side and so ends 200 lower.
    EXPECT_EQ(t.f.Entry(t.g).GetModFeesWithAncestors(), 24'000);
    EXPECT_EQ(t.f.Entry(t.p).GetModFeesWithDescendants(), 24'000);
    EXPECT_EQ(t.f.Entry(t.c).GetModFeesWithAncestors(), 21'000 - ROUNDS);
}

// 5,000,000 bytes is the smallest accepted limit. A limit that is too small is reported through
// `error`, and the pool object is still built, with its check ratio clamped to the range 0 to
// 1,000,000 all the same.
TEST(TxMemPoolConstructionTest, MinimumSizeAndRatioClamp)
{
    struct Case {
        int64_t size_limit;
        int32_t ratio;
        std::string error;
        int32_t ratio_after;
    };
    for (const Case& c : std::vector<Case>{{5'000'000, -5, "", 0},
                                           {4'000'000, 2'000'000, "-maxmempool must be at least 5 MB", 1'000'000}}) {
        kernel::MemPoolOptions opts;
        opts.size_limit_bytes = c.size_limit;
        opts.consistency_check_ratio = c.ratio;
        bilingual_str error;
        CTxMemPool pool{opts, error};
        EXPECT_EQ(error.original, c.error);
        EXPECT_EQ(pool.m_opts.consistency_check_ratio, c.ratio_after);
    }
}

// Marking a txid the pool doesn't hold has no effect, and it isn't remembered for a later arrival:
// the mark has to be made again after the addition. Removal from the pool clears it.
TEST(TxMemPoolConstructionTest, UnbroadcastSetOnlyHoldsPoolTransactions)
{
    PoolFixture f;
    const auto tx = f.Spend({f.Coin()}, 1000);
    f.pool->MarkUnbroadcast(tx->GetHash());
    EXPECT_TRUE(f.pool->GetUnbroadcastTxs().empty());
    f.MustAdd(tx, 1000);
    f.pool->MarkUnbroadcast(tx->GetHash());
    EXPECT_EQ(f.pool->GetUnbroadcastTxs().size(), 1u);
    LOCK2(::cs_main, f.pool->cs);
    f.pool->RemoveWithDescendants(*tx, MemPoolRemovalReason::EXPIRY);
    EXPECT_TRUE(f.pool->GetUnbroadcastTxs().empty());
}

// The lowest 64-bit amount has no positive counterpart, so a removal that negated the modified fee
// in 64 bits would overflow. Both directions are covered: a leaving child and a leaving parent.
TEST(TxMemPoolPrioritisationTest, RemovingAnEntryAtTheLowestModifiedFeeKeepsRelativesExact)
{
    constexpr CAmount lowest{std::numeric_limits<CAmount>::min()};
    // A zero-fee child lowered to the lowest amount leaves; its parent stays.
    {
        PoolFixture f;
        const auto parent = f.Spend({f.Coin()}, 1000);
        f.MustAdd(parent, 1000);
        // The zero fee matters: with a base fee of 1, the modified fee would be one above the
        // lowest amount and could be negated.
        const auto child = f.Spend({COutPoint{parent->GetHash(), 0}}, 0);
        f.MustAdd(child, 0);
        f.pool->PrioritiseTransaction(child->GetHash(), 0, lowest);
        ASSERT_EQ(f.Entry(child).GetModifiedFee(), lowest);
        {
            LOCK(f.pool->cs);
            f.pool->RemoveWithDescendants(*child, MemPoolRemovalReason::CONFLICT);
        }
        EXPECT_EQ(f.Entry(parent).GetModFeesWithDescendants(), 1000);
        EXPECT_EQ(f.Entry(parent).GetCountWithDescendants(), 1u);
        f.Check();
    }
    // A zero-fee parent lowered to the lowest amount is confirmed; its child stays.
    {
        PoolFixture f;
        const auto parent = f.Spend({f.Coin()}, 0);
        f.MustAdd(parent, 0);
        f.pool->PrioritiseTransaction(parent->GetHash(), 0, lowest);
        const auto child = f.Spend({COutPoint{parent->GetHash(), 0}}, 3000);
        f.MustAdd(child, 3000);
        // The delta was set before the child arrived, so the child takes it into its ancestor
        // total on entry. Confirming the parent must then take out exactly that amount and leave
        // 3000.
        ASSERT_EQ(f.Entry(child).GetModFeesWithAncestors(), lowest + 3000);
        {
            LOCK2(::cs_main, f.pool->cs);
            f.pool->RemoveForConnectedBlock({parent}, 101);
        }
        // Needed before the check below, since the child's input now has to be found in the chain
        // state instead of the pool.
        AddTransactionCoins(f.coins, *parent, 101);
        EXPECT_EQ(f.Entry(child).GetModFeesWithAncestors(), 3000);
        f.Check();
    }
}
