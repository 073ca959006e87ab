// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <test/mempool/mempool_test_util.h>

#include <policy/rbf.h>

#include <gtest/gtest.h>

#include <limits>

using namespace mempool_test;

namespace {
// Checks the replacement rules one function at a time against a small pool: opt-in signalling, the
// limit on replaced entries, feerate and fee comparisons, new unconfirmed inputs, conflicting
// ancestors and feerate diagrams. Each pool test adds transactions through PoolFixture, takes the
// pool lock and passes pool iterators to the rule under test. Most rules return nullopt when
// satisfied and otherwise a message, which the tests compare in full. The replacement itself is
// never added to the pool, so the rules see it only as an argument.
std::string Hex(const CTransactionRef& tx) { return tx->GetHash().ToString(); }
} // namespace

TEST(ReplacementRulesTest, OptInStates)
{
    PoolFixture f;
    // The last argument is the input sequence. 0xfffffffd is the highest value that signals
    // replaceability, and the 0xfffffffe of parent is the first that does not.
    const auto grandparent = f.Spend({f.Coin()}, 1000, 1, 2, 0xfffffffd);
    f.MustAdd(grandparent, 1000);
    const auto parent = f.Spend({COutPoint{grandparent->GetHash(), 0}}, 1000, 1, 2, 0xfffffffe);
    f.MustAdd(parent, 1000);
    const auto child = f.Spend({COutPoint{parent->GetHash(), 0}}, 1000);
    const auto lone = f.Spend({f.Coin()}, 1000);
    f.MustAdd(lone, 1000);
    {
        LOCK(f.pool->cs);
        // The child does not signal itself and is not in the pool yet, so its ancestors cannot
        // settle the answer. Once added, it inherits REPLACEABLE from grandparent, two generations
        // up.
        EXPECT_EQ(IsRBFOptIn(*child, *f.pool), RBFOptInState::RBF_STATE_UNKNOWN);
        EXPECT_EQ(IsRBFOptIn(*grandparent, *f.pool), RBFOptInState::RBF_STATE_REPLACEABLE);
    }
    f.MustAdd(child, 1000);
    LOCK(f.pool->cs);
    EXPECT_EQ(IsRBFOptIn(*child, *f.pool), RBFOptInState::RBF_STATE_REPLACEABLE);
    // FINAL needs a pool entry with no signal in itself or its ancestors.
    EXPECT_EQ(IsRBFOptIn(*lone, *f.pool), RBFOptInState::RBF_STATE_FINAL);
    // The standalone check sees only the transaction's own sequences. It misses the signalling
    // grandparent and can say no more than UNKNOWN.
    EXPECT_EQ(IsRBFOptInStandalone(*parent), RBFOptInState::RBF_STATE_UNKNOWN);
    EXPECT_EQ(IsRBFOptInStandalone(*grandparent), RBFOptInState::RBF_STATE_REPLACEABLE);
}

TEST(ReplacementRulesTest, CandidateLimit)
{
    kernel::MemPoolOptions opts;
    PoolFixture f{opts};
    // One conflict with 98 descendants plus one lone conflict: 100 candidates.
    const auto root = f.Spend({f.Coin()}, 1000);
    ASSERT_TRUE(f.Add(root, 1000));
    // Each pass spends the output of the one before, so all 98 transactions descend from root in a
    // single chain.
    COutPoint prev{root->GetHash(), 0};
    for (int i = 0; i < 98; ++i) {
        const auto tx = f.Spend({prev}, 10);
        ASSERT_TRUE(f.Add(tx, 10));
        prev = COutPoint{tx->GetHash(), 0};
    }
    const auto lone = f.Spend({f.Coin()}, 1000);
    ASSERT_TRUE(f.Add(lone, 1000));
    const auto extra = f.Spend({f.Coin()}, 1000);
    ASSERT_TRUE(f.Add(extra, 1000));
    // It spends a coin of its own and conflicts with nothing in the pool; the conflicts that count
    // are the iterators passed in.
    const auto replacement = f.Spend({f.Coin()}, 1000);
    LOCK(f.pool->cs);
    // Dereferences the lookup unchecked, so the transaction must be in the pool. The lock
    // annotation is repeated because thread safety analysis does not carry the caller's lock into
    // a lambda.
    const auto it = [&](const CTransactionRef& tx) EXCLUSIVE_LOCKS_REQUIRED(f.pool->cs) { return *f.pool->GetIter(tx->GetHash()); };
    CTxMemPool::setEntries all;
    // The result holds the direct conflicts together with their descendants: root with 98, and
    // lone, make 100, which is still allowed.
    EXPECT_EQ(CollectReplacedEntries(*replacement, *f.pool, {it(root), it(lone)}, all, {}), std::nullopt);
    EXPECT_EQ(all.size(), 100u);
    CTxMemPool::setEntries none;
    EXPECT_EQ(CollectReplacedEntries(*replacement, *f.pool, {it(root), it(lone), it(extra)}, none, {}),
              "rejecting replacement " + Hex(replacement) + "; too many potential replacements (101 > 100)");
    // A rejected call leaves the output set untouched.
    EXPECT_TRUE(none.empty());
    // Either spelling lifts the limit, and the full set of 101 is then collected.
    for (const char* waiver : {"too-many-replacements", "too many potential replacements"}) {
        CTxMemPool::setEntries waived;
        EXPECT_EQ(CollectReplacedEntries(*replacement, *f.pool, {it(root), it(lone), it(extra)}, waived, {waiver}), std::nullopt);
        EXPECT_EQ(waived.size(), 101u);
    }
}

TEST(ReplacementRulesTest, FeerateAndFeeChecks)
{
    PoolFixture f;
    const auto conflict = f.Spend({f.Coin()}, 1640); // 1640 qnt over 82 vB: 20000 per kvB
    f.MustAdd(conflict, 1640);
    LOCK(f.pool->cs);
    const CTxMemPool::setEntries direct{*f.pool->GetIter(conflict->GetHash())};
    const Txid id = conflict->GetHash();
    // An equal feerate is not enough; one unit more, 20001, passes.
    EXPECT_EQ(CheckFeerateAboveConflicts(direct, CFeeRate{20000}, id),
              "rejecting replacement " + id.ToString() + "; new feerate 0.00020000 VSR/kvB <= old feerate 0.00020000 VSR/kvB");
    EXPECT_EQ(CheckFeerateAboveConflicts(direct, CFeeRate{20001}, id), std::nullopt);
    // 200 vB at 1000 per kvB: 200 qnt more than the replaced fees is just enough.
    EXPECT_EQ(CheckReplacementFees(1000, 1200, 200, CFeeRate{1000}, id), std::nullopt);
    // 1199 - 1000 = 199, one short of the 200 needed. These amounts drop trailing zeros, so 200
    // prints as 0.000002, while the feerates above keep all eight decimals.
    EXPECT_EQ(CheckReplacementFees(1000, 1199, 200, CFeeRate{1000}, id),
              "rejecting replacement " + id.ToString() + ", not enough additional fees to relay; 0.00000199 < 0.000002");
    // Paying less than the replaced fees has its own message, reported before the relay increment
    // is looked at.
    EXPECT_EQ(CheckReplacementFees(1000, 999, 200, CFeeRate{1000}, id),
              "rejecting replacement " + id.ToString() + ", less fees than conflicting txs; 0.00000999 < 0.00001");
    // Replaced fees lowered far below zero: the difference exceeds 64 bits and is plenty.
    EXPECT_EQ(CheckReplacementFees(std::numeric_limits<CAmount>::min(), 1200, 200, CFeeRate{1000}, id), std::nullopt);
    // 1200 minus this value is 2^63 + 200, still beyond the largest signed 64-bit number, so a
    // plain subtraction would overflow here too.
    EXPECT_EQ(CheckReplacementFees(std::numeric_limits<CAmount>::min() + 1000, 1200, 200, CFeeRate{1000}, id), std::nullopt);
    // A non-zero size never needs less than one quintar.
    EXPECT_EQ(CheckReplacementFees(0, 0, 1, CFeeRate{1}, id),
              "rejecting replacement " + id.ToString() + ", not enough additional fees to relay; 0.00 < 0.00000001");
}

TEST(ReplacementRulesTest, NewUnconfirmedInputsAndConflictingAncestors)
{
    PoolFixture f;
    const auto shared_parent = f.Spend({f.Coin()}, 1000, 2);
    f.MustAdd(shared_parent, 1000);
    const auto conflict = f.Spend({COutPoint{shared_parent->GetHash(), 0}}, 1000);
    f.MustAdd(conflict, 1000);
    const auto other = f.Spend({f.Coin()}, 1000);
    f.MustAdd(other, 1000);
    const COutPoint confirmed = f.Coin();
    LOCK(f.pool->cs);
    const CTxMemPool::setEntries replaced{*f.pool->GetIter(conflict->GetHash())};
    // Output 1 of shared_parent is unconfirmed but not new, since the replaced conflict already
    // spends from the same transaction.
    const auto ok = MakeTx({COutPoint{shared_parent->GetHash(), 1}, confirmed}, {1});
    EXPECT_EQ(CheckNoNewUnconfirmedInputs(*ok, *f.pool, replaced), std::nullopt);
    // The confirmed coin at index 0 passes; the output of other at index 1 is in the pool and no
    // replaced transaction spends from it. Indexes count from 0.
    const auto bad = MakeTx({confirmed, COutPoint{other->GetHash(), 0}}, {1});
    EXPECT_EQ(CheckNoNewUnconfirmedInputs(*bad, *f.pool, replaced),
              "replacement " + Hex(bad) + " adds unconfirmed input, idx 1");

    const CTxMemPool::setEntries ancestors{*f.pool->GetIter(shared_parent->GetHash())};
    const Txid new_id = bad->GetHash();
    bool spk_reused{false};
    EXPECT_EQ(CheckAncestorsNotConflicting(ancestors, {{shared_parent->GetHash(), true}}, new_id, &spk_reused),
              new_id.ToString() + " spends conflicting transaction " + Hex(shared_parent));
    // With false in the map the ancestor is no conflict; the match is only reported through
    // spk_reused.
    EXPECT_EQ(CheckAncestorsNotConflicting(ancestors, {{shared_parent->GetHash(), false}}, new_id, &spk_reused), std::nullopt);
    EXPECT_TRUE(spk_reused);
}

TEST(ReplacementRulesTest, DiagramMustImprove)
{
    PoolFixture f;
    const auto conflict = f.Spend({f.Coin()}, 5000);
    f.MustAdd(conflict, 5000);
    const struct {
        CAmount fee;
        std::optional<std::pair<DiagramFailure, std::string>> expected;
    } cases[]{
        {5000, std::make_pair(DiagramFailure::DIAGRAM_NOT_BETTER, std::string{"insufficient feerate: does not improve feerate diagram"})},
        {4999, std::make_pair(DiagramFailure::DIAGRAM_NOT_BETTER, std::string{"insufficient feerate: does not improve feerate diagram"})},
        {5001, std::nullopt},
    };
    // Nothing staged is applied, so the conflict is still in the pool for the next fee. Each pass
    // takes its own changeset, which ends with the pass.
    for (const auto& c : cases) {
        LOCK2(::cs_main, f.pool->cs);
        auto changes = f.pool->GetChangeSet();
        changes->StageAddition(MakeTx({COutPoint{conflict->vin[0].prevout}}, {1}), c.fee, 0, 100, 0, {}, false, 0, 0, {});
        changes->StageRemoval(*f.pool->GetIter(conflict->GetHash()));
        EXPECT_EQ(CheckFeerateDiagramImproves(*changes), c.expected) << c.fee;
    }
    // A conflict with two descendants cannot be charted.
    const auto child = f.Spend({COutPoint{conflict->GetHash(), 0}}, 10, 2);
    f.MustAdd(child, 10);
    const auto grandchild = f.Spend({COutPoint{child->GetHash(), 0}}, 10);
    f.MustAdd(grandchild, 10);
    LOCK2(::cs_main, f.pool->cs);
    auto changes = f.pool->GetChangeSet();
    // The fee of 90000 is far above the conflict's, so the failure comes from the shape of the
    // cluster and not from the feerate.
    changes->StageAddition(MakeTx({COutPoint{conflict->vin[0].prevout}}, {1}), 90000, 0, 100, 0, {}, false, 0, 0, {});
    changes->StageRemoval(*f.pool->GetIter(conflict->GetHash()));
    EXPECT_EQ(CheckFeerateDiagramImproves(*changes),
              std::make_pair(DiagramFailure::DIAGRAM_UNCALCULABLE, Hex(conflict) + " has 2 descendants, max 1 allowed"));
}

// A diagram adds up chunks of fee and size, starting at zero, and the shorter one continues flat.
// One diagram is greater only if it is nowhere below the other and somewhere above. In the last
// case it has 120 against 100 at size 10 but 130 against 150 at size 20, so neither wins.
TEST(FeerateDiagramTest, ComparisonCases)
{
    using C = ChunkFeerate;
    EXPECT_EQ(CompareFeerateDiagrams({}, {}), std::partial_ordering::equivalent);
    // Its corners are fee 100 at size 10 and fee 150 at size 20. The {150, 15} diagram below meets
    // it at size 10, leads 150 to 125 at size 15 and is level at size 20.
    const std::vector<C> base{{100, 10}, {50, 10}};
    EXPECT_EQ(CompareFeerateDiagrams(base, base), std::partial_ordering::equivalent);
    EXPECT_EQ(CompareFeerateDiagrams(std::vector<C>{{101, 10}, {50, 10}}, base), std::partial_ordering::greater);
    EXPECT_EQ(CompareFeerateDiagrams(base, std::vector<C>{{101, 10}, {50, 10}}), std::partial_ordering::less);
    // Shorter with the same total fee: above the other's chunks, then level with its end.
    EXPECT_EQ(CompareFeerateDiagrams(std::vector<C>{{150, 15}}, base), std::partial_ordering::greater);
    // Shorter with less fee: the flat continuation ends below.
    EXPECT_EQ(CompareFeerateDiagrams(std::vector<C>{{140, 10}}, base), std::partial_ordering::unordered);
    // At size 10 it leads 150 to 100 and then stays flat, level at size 20; the {140, 10} diagram
    // ends at 140, below 150.
    EXPECT_EQ(CompareFeerateDiagrams(std::vector<C>{{150, 10}}, base), std::partial_ordering::greater);
    // Crossing diagrams.
    EXPECT_EQ(CompareFeerateDiagrams(std::vector<C>{{120, 10}, {10, 10}}, base), std::partial_ordering::unordered);
}
