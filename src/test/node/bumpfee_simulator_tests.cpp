// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <node/bumpfee_simulator.h>

#include <kernel/cs_main.h>
#include <kernel/mempool_options.h>
#include <policy/coin_age_priority.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <sync.h>
#include <txmempool.h>
#include <util/translation.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using node::BumpFeeSimulator;

namespace {

//! 10 qnt/vB.
const CFeeRate TARGET{10'000};

/** A pool into which transactions are put with a chosen fee, without any acceptance check. */
class BumpFeeTest : public ::testing::Test
{
protected:
    BumpFeeTest()
    {
        bilingual_str error;
        pool = std::make_unique<CTxMemPool>(kernel::MemPoolOptions{}, error);
    }

    /** A transaction spending `inputs` into `outputs` OP_TRUE outputs; `tag` keeps txids apart. */
    CTransactionRef Tx(const std::vector<COutPoint>& inputs, int outputs, uint32_t tag = 0)
    {
        CMutableTransaction mtx;
        for (const COutPoint& in : inputs) mtx.vin.emplace_back(in);
        for (int i = 0; i < outputs; ++i) mtx.vout.emplace_back(100'000, CScript() << OP_1);
        mtx.nLockTime = tag;
        return MakeTransactionRef(std::move(mtx));
    }

    /** An outpoint of a transaction nobody has: confirmed, as far as the pool knows. */
    static COutPoint Confirmed(uint8_t n) { return COutPoint{Txid::FromUint256(uint256::FromByte(n)), 0}; }

    CTransactionRef Add(const CTransactionRef& tx, CAmount fee)
    {
        LOCK2(cs_main, pool->cs);
        auto changes{pool->GetChangeSet()};
        const auto it{changes->StageAddition(tx, fee, 0, 1, pool->GetSequence(), CoinAgeSums{}, false, 0, 0, EntryLockPoints{})};
        EXPECT_TRUE(changes->CalculateMemPoolAncestors(it, CTxMemPool::Limits::NoLimits()));
        changes->Apply();
        return tx;
    }

    int64_t VSize(const CTransactionRef& tx)
    {
        LOCK(pool->cs);
        return pool->GetEntry(tx->GetHash())->GetTxSize();
    }

    std::map<COutPoint, CAmount> Individual(const std::vector<COutPoint>& outpoints)
    {
        return BumpFeeSimulator{*pool, outpoints}.ComputeBumpFees(TARGET);
    }
    std::optional<CAmount> Combined(const std::vector<COutPoint>& outpoints)
    {
        return BumpFeeSimulator{*pool, outpoints}.ComputeTotalBumpFee(TARGET);
    }

    std::unique_ptr<CTxMemPool> pool;
};

TEST_F(BumpFeeTest, ConfirmedOutpointsNeedNothing)
{
    const COutPoint confirmed{Confirmed(1)};
    EXPECT_EQ(Individual({confirmed}), (std::map<COutPoint, CAmount>{{confirmed, 0}}));
    EXPECT_EQ(Combined({confirmed}), CAmount{0});
}

TEST_F(BumpFeeTest, LowParentIsChargedItsShortfallPerOutpoint)
{
    const CTransactionRef parent{Add(Tx({Confirmed(1)}, 2), 100)};
    const CAmount shortfall{TARGET.FeeForSize(static_cast<uint32_t>(VSize(parent))) - 100};
    ASSERT_GT(shortfall, 0);
    const COutPoint a{parent->GetHash(), 0};
    const COutPoint b{parent->GetHash(), 1};
    EXPECT_EQ(Individual({a, b}), (std::map<COutPoint, CAmount>{{a, shortfall}, {b, shortfall}}));
    // Together the two outputs share one parent: its shortfall once.
    EXPECT_EQ(Combined({a, b}), shortfall);
}

TEST_F(BumpFeeTest, AncestryPrioritisedFarBelowNothingLacksAtMostWhatATransactionCanPay)
{
    // Two parents whose modified fees are at the bottom of the range: each lacks more than any
    // transaction can pay, and so do both together, whose fees sum below the range.
    const CTransactionRef low{Add(Tx({Confirmed(1)}, 1), 0)};
    const CTransactionRef lower{Add(Tx({Confirmed(2)}, 1), 0)};
    pool->PrioritiseTransaction(low->GetHash(), 0, std::numeric_limits<CAmount>::min());
    pool->PrioritiseTransaction(lower->GetHash(), 0, std::numeric_limits<CAmount>::min());
    const COutPoint a{low->GetHash(), 0};
    const COutPoint b{lower->GetHash(), 0};
    EXPECT_EQ(Individual({a, b}), (std::map<COutPoint, CAmount>{{a, MAX_MONEY}, {b, MAX_MONEY}}));
    EXPECT_EQ(Combined({a, b}), MAX_MONEY);
}

TEST_F(BumpFeeTest, ChildOfAParentPrioritisedToTheTopOfTheRangeIsChargedOnlyItsOwnShortfall)
{
    // The parent's modified fee is the highest amount: it is mined first, and what its child then
    // lacks is measured against the child's own 20,000, not against a total clamped to the range
    // before the parent's fee was taken off it.
    const CTransactionRef parent{Add(Tx({Confirmed(1)}, 1), 1'000)};
    const CTransactionRef child{Add(Tx({COutPoint{parent->GetHash(), 0}}, 1), 20'000)};
    pool->PrioritiseTransaction(parent->GetHash(), 0, std::numeric_limits<CAmount>::max());
    const COutPoint out{child->GetHash(), 0};
    const uint32_t child_size{static_cast<uint32_t>(VSize(child))};
    // At 10 qnt/vB the child pays its way alone; at 500 qnt/vB it lacks the difference.
    const CFeeRate high{500'000};
    ASSERT_LT(TARGET.FeeForSize(child_size), 20'000);
    ASSERT_GT(high.FeeForSize(child_size), 20'000);
    const struct {
        CFeeRate target;
        CAmount bump;
    } cases[]{{TARGET, 0}, {high, high.FeeForSize(child_size) - 20'000}};
    for (const auto& c : cases) {
        EXPECT_EQ(BumpFeeSimulator(*pool, {out}).ComputeBumpFees(c.target), (std::map<COutPoint, CAmount>{{out, c.bump}}))
            << c.target.GetFeePerK();
        EXPECT_EQ(BumpFeeSimulator(*pool, {out}).ComputeTotalBumpFee(c.target), c.bump) << c.target.GetFeePerK();
    }
}

TEST_F(BumpFeeTest, ChildAtTheTopOverAParentAtTheBottomIsChargedWhatTheTwoLackTogether)
{
    // The parent pays 1,000 and is prioritised by -2^63, its child pays 20,000 and is prioritised
    // by +(2^63 - 1): together they pay exactly 20,999, and the child's own base fee counts in it.
    const CTransactionRef parent{Add(Tx({Confirmed(1)}, 1), 1'000)};
    const CTransactionRef child{Add(Tx({COutPoint{parent->GetHash(), 0}}, 1), 20'000)};
    pool->PrioritiseTransaction(parent->GetHash(), 0, std::numeric_limits<CAmount>::min());
    pool->PrioritiseTransaction(child->GetHash(), 0, std::numeric_limits<CAmount>::max());
    const COutPoint out{child->GetHash(), 0};
    const uint32_t both_size{static_cast<uint32_t>(VSize(parent) + VSize(child))};
    const CFeeRate high{500'000};
    ASSERT_GT(high.FeeForSize(both_size), 20'999);
    EXPECT_EQ(BumpFeeSimulator(*pool, {out}).ComputeBumpFees(high),
              (std::map<COutPoint, CAmount>{{out, high.FeeForSize(both_size) - 20'999}}));
    EXPECT_EQ(BumpFeeSimulator(*pool, {out}).ComputeTotalBumpFee(high), high.FeeForSize(both_size) - 20'999);
}

TEST_F(BumpFeeTest, CombinedFeesAtBothEndsOfTheRangeAddUpExactly)
{
    // Two parents at the lowest amount, each with a child at the highest: no package reaches the
    // target, and together the four pay -2. Added up with a clamp after each step, the sum would
    // depend on the order of the transactions; so that this test sees that, the tags are chosen to
    // put both parents first in txid order, where such a sum ends far above nothing.
    constexpr CAmount MIN{std::numeric_limits<CAmount>::min()};
    constexpr CAmount MAX{std::numeric_limits<CAmount>::max()};
    std::optional<std::vector<CTransactionRef>> found;
    for (uint32_t tag = 0; tag < 200 && !found; ++tag) {
        const CTransactionRef a{Tx({Confirmed(1)}, 1, tag)};
        const CTransactionRef b{Tx({Confirmed(2)}, 1, tag)};
        const CTransactionRef a_child{Tx({COutPoint{a->GetHash(), 0}}, 1, tag)};
        const CTransactionRef b_child{Tx({COutPoint{b->GetHash(), 0}}, 1, tag)};
        if (std::max(a->GetHash(), b->GetHash()) < std::min(a_child->GetHash(), b_child->GetHash())) {
            found = std::vector<CTransactionRef>{a, b, a_child, b_child};
        }
    }
    ASSERT_TRUE(found);
    int64_t total_size{0};
    for (size_t i = 0; i < found->size(); ++i) {
        Add((*found)[i], 0);
        pool->PrioritiseTransaction((*found)[i]->GetHash(), 0, i < 2 ? MIN : MAX);
        total_size += VSize((*found)[i]);
    }
    const COutPoint a_out{(*found)[2]->GetHash(), 0};
    const COutPoint b_out{(*found)[3]->GetHash(), 0};
    EXPECT_EQ(Combined({a_out, b_out}), TARGET.FeeForSize(static_cast<uint32_t>(total_size)) + 2);
    // Each child with its parent pays -1.
    const std::map<COutPoint, CAmount> individual{Individual({a_out, b_out})};
    EXPECT_EQ(individual.at(a_out), TARGET.FeeForSize(static_cast<uint32_t>(VSize((*found)[0]) + VSize((*found)[2]))) + 1);
    EXPECT_EQ(individual.at(b_out), TARGET.FeeForSize(static_cast<uint32_t>(VSize((*found)[1]) + VSize((*found)[3]))) + 1);
}

TEST_F(BumpFeeTest, ParentAboveTargetNeedsNothing)
{
    const CTransactionRef parent{Add(Tx({Confirmed(1)}, 1), 100'000)};
    const COutPoint a{parent->GetHash(), 0};
    EXPECT_EQ(Individual({a}), (std::map<COutPoint, CAmount>{{a, 0}}));
    EXPECT_EQ(Combined({a}), CAmount{0});
}

TEST_F(BumpFeeTest, ChildPayingForItsParentLiftsIt)
{
    const CTransactionRef parent{Add(Tx({Confirmed(1)}, 2), 0)};
    Add(Tx({COutPoint{parent->GetHash(), 0}}, 1), 100'000);
    const COutPoint other{parent->GetHash(), 1};
    EXPECT_EQ(Individual({other}), (std::map<COutPoint, CAmount>{{other, 0}}));
    EXPECT_EQ(Combined({other}), CAmount{0});
}

TEST_F(BumpFeeTest, SpentOutpointsSpenderTakesNoPart)
{
    const CTransactionRef parent{Add(Tx({Confirmed(1)}, 2), 0)};
    const CTransactionRef spender{Add(Tx({COutPoint{parent->GetHash(), 0}}, 1), 100'000)};
    const COutPoint spent{parent->GetHash(), 0};
    const COutPoint spender_out{spender->GetHash(), 0};
    const CAmount shortfall{TARGET.FeeForSize(static_cast<uint32_t>(VSize(parent)))};
    // The generous spender would be replaced: the parent stands alone again.
    EXPECT_EQ(Individual({spent, spender_out}), (std::map<COutPoint, CAmount>{{spent, shortfall}, {spender_out, 0}}));
}

TEST_F(BumpFeeTest, SharedGrandparentCountedOnce)
{
    const CTransactionRef grandparent{Add(Tx({Confirmed(1)}, 2), 10)};
    const CTransactionRef left{Add(Tx({COutPoint{grandparent->GetHash(), 0}}, 1), 20)};
    const CTransactionRef right{Add(Tx({COutPoint{grandparent->GetHash(), 1}}, 1), 30)};
    const COutPoint l{left->GetHash(), 0};
    const COutPoint r{right->GetHash(), 0};
    const int64_t total_size{VSize(grandparent) + VSize(left) + VSize(right)};
    EXPECT_EQ(Combined({l, r}), TARGET.FeeForSize(static_cast<uint32_t>(total_size)) - 60);
    // Alone, each pays for itself and the grandparent.
    const std::map<COutPoint, CAmount> individual{Individual({l, r})};
    EXPECT_EQ(individual.at(l), TARGET.FeeForSize(static_cast<uint32_t>(VSize(grandparent) + VSize(left))) - 30);
    EXPECT_EQ(individual.at(r), TARGET.FeeForSize(static_cast<uint32_t>(VSize(grandparent) + VSize(right))) - 40);
}

TEST_F(BumpFeeTest, OneComputationPerSimulator)
{
    const CTransactionRef parent{Add(Tx({Confirmed(1)}, 1), 0)};
    const COutPoint a{parent->GetHash(), 0};
    BumpFeeSimulator individual{*pool, {a}};
    EXPECT_EQ(individual.ComputeBumpFees(TARGET).size(), 1u);
    EXPECT_TRUE(individual.ComputeBumpFees(TARGET).empty());
    EXPECT_FALSE(individual.ComputeTotalBumpFee(TARGET).has_value());
    BumpFeeSimulator combined{*pool, {a}};
    EXPECT_TRUE(combined.ComputeTotalBumpFee(TARGET).has_value());
    EXPECT_FALSE(combined.ComputeTotalBumpFee(TARGET).has_value());
}

TEST_F(BumpFeeTest, ClusterOverFiveHundredIsRefused)
{
    COutPoint prev{Confirmed(1)};
    for (int i = 0; i < 501; ++i) prev = COutPoint{Add(Tx({prev}, 1), 0)->GetHash(), 0};
    BumpFeeSimulator simulator{*pool, {prev}};
    EXPECT_FALSE(simulator.IsReady());
    EXPECT_TRUE(simulator.ComputeBumpFees(TARGET).empty());
    EXPECT_FALSE(BumpFeeSimulator(*pool, {prev}).ComputeTotalBumpFee(TARGET).has_value());
}

TEST(MinerScoreTest, ExactRatesThenSizeThenTxid)
{
    const Txid low{Txid::FromUint256(uint256::FromByte(1))};
    const Txid high{Txid::FromUint256(uint256::FromByte(2))};
    const node::SimulatedEntry cheap{.tx = nullptr, .vsize = 100, .vsize_with_ancestors = 100, .fee = 1000, .fee_with_ancestors = 1000};
    const node::SimulatedEntry dear{.tx = nullptr, .vsize = 100, .vsize_with_ancestors = 100, .fee = 1001, .fee_with_ancestors = 1001};
    const node::SimulatedEntry cheap_large{.tx = nullptr, .vsize = 200, .vsize_with_ancestors = 200, .fee = 2000, .fee_with_ancestors = 2000};
    EXPECT_TRUE(node::MinerScoreBetter(high, dear, low, cheap));
    EXPECT_FALSE(node::MinerScoreBetter(low, cheap, high, dear));
    // Equal rates: the smaller size first; equal pairs: the smaller txid.
    EXPECT_TRUE(node::MinerScoreBetter(high, cheap, low, cheap_large));
    EXPECT_TRUE(node::MinerScoreBetter(low, cheap, high, cheap));
    EXPECT_FALSE(node::MinerScoreBetter(high, cheap, low, cheap));
    // A low ancestor rate rules even with a generous own fee.
    const node::SimulatedEntry dragged{.tx = nullptr, .vsize = 100, .vsize_with_ancestors = 300, .fee = 5000, .fee_with_ancestors = 2000};
    EXPECT_TRUE(node::MinerScoreBetter(low, cheap, high, dragged));
    // Rates close enough that a double would tie are still told apart.
    const node::SimulatedEntry a{.tx = nullptr, .vsize = 99'999, .vsize_with_ancestors = 99'999, .fee = 2'000'000'000'000'000LL,
                                 .fee_with_ancestors = 2'000'000'000'000'000LL};
    const node::SimulatedEntry b{.tx = nullptr, .vsize = 99'999, .vsize_with_ancestors = 99'999, .fee = 2'000'000'000'000'001LL,
                                 .fee_with_ancestors = 2'000'000'000'000'001LL};
    EXPECT_TRUE(node::MinerScoreBetter(high, b, low, a));
}

} // namespace
