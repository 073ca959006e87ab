// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <test/mempool/mempool_test_util.h>

#include <policy/ephemeral_policy.h>
#include <policy/truc_policy.h>

#include <gtest/gtest.h>

using namespace mempool_test;

namespace {
// Checks the limits on version-3 transactions, alone and in packages, and the rules for ephemeral
// dust. TrucFixture computes the pool ancestors that both version-3 checks take as input; Single
// wraps the single-transaction check, while the package tests call theirs directly. Parents are
// put in the pool or listed in the package, depending on which path is tested. The dust tests
// first check the zero-fee condition and then that children spend the dust of their unconfirmed
// parents. Reasons and messages are compared as whole strings, so a change of wording fails here.
std::string Ids(const CTransactionRef& tx) { return tx->GetHash().ToString() + " (wtxid=" + tx->GetWitnessTxid().ToString() + ")"; }

struct TrucFixture : PoolFixture {
    // Works for a transaction that is not in the pool: it starts from the inputs whose parents
    // are, and confirmed or package-only parents are skipped. The calculation leaves out the entry
    // it starts from, so the parent is inserted separately. The set holds pool iterators and is of
    // use only while those entries stay. Callers may already hold the pool lock, which is taken
    // again here.
    CTxMemPool::setEntries Ancestors(const CTransactionRef& tx)
    {
        LOCK(pool->cs);
        CTxMemPool::setEntries result;
        for (const CTxIn& in : tx->vin) {
            if (const auto it = pool->GetIter(in.prevout.hash)) {
                result.insert(*it);
                for (const auto a : pool->AssumeCalculateMemPoolAncestors("test", **it, CTxMemPool::Limits::NoLimits(), false)) {
                    result.insert(a);
                }
            }
        }
        return result;
    }

    // An empty message means that no rule was broken. The sibling is set only when the check names
    // an existing child that could make way for the new one.
    struct Outcome {
        std::string reason;
        std::string message;
        CTransactionRef sibling;
    };
    // The size is passed in and not measured, so a test can reach a limit exactly with a tiny
    // transaction. conflicts holds the ids of the transactions that would be replaced.
    Outcome Single(const CTransactionRef& tx, int64_t vsize, const IgnoreRejectsType& ignore = {}, const std::set<Txid>& conflicts = {})
    {
        LOCK(pool->cs);
        std::string reason;
        const auto result = CheckTRUCRulesForTransaction(tx, "truc-", reason, ignore, Ancestors(tx), conflicts, vsize);
        if (!result) return {reason, "", nullptr};
        return {reason, result->first, result->second};
    }
};

constexpr uint32_t V3{3};
} // namespace

TEST(TrucPolicyTest, SingleTransactionRules)
{
    TrucFixture f;
    // Three outputs, one for each of the three children tried below. None of the children is
    // added, so the parent has no child in the pool and the descendant rule stays out of the way.
    const auto v3_parent = f.Spend({f.Coin()}, 1000, 3, V3);
    f.MustAdd(v3_parent, 1000);
    const auto v3_other = f.Spend({f.Coin()}, 1000, 1, V3);
    f.MustAdd(v3_other, 1000);
    const auto v2_parent = f.Spend({f.Coin()}, 1000, 1, 2);
    f.MustAdd(v2_parent, 1000);

    const auto lone = f.Spend({f.Coin()}, 1000, 1, V3);
    EXPECT_EQ(f.Single(lone, 10'000).reason, "");
    const auto big = f.Single(lone, 10'001);
    EXPECT_EQ(big.reason, "truc-vsize-toobig");
    EXPECT_EQ(big.message, "version=3 tx " + Ids(lone) + " is too big: 10001 > 10000 virtual bytes");

    // An unconfirmed parent lowers the size limit from 10000 to 1000 virtual bytes.
    const auto child = f.Spend({COutPoint{v3_parent->GetHash(), 0}}, 100, 1, V3);
    EXPECT_EQ(f.Single(child, 1'000).reason, "");
    const auto big_child = f.Single(child, 1'001);
    EXPECT_EQ(big_child.reason, "truc-child-toobig");
    EXPECT_EQ(big_child.message, "version=3 child tx " + Ids(child) + " is too big: 1001 > 1000 virtual bytes");

    // Two unconfirmed parents are one too many. Size 200 is within the child limit, so only the
    // ancestor count can fail; the last check uses 2000, which breaks both rules and shows the
    // count being tested first.
    const auto two_parents = f.Spend({COutPoint{v3_parent->GetHash(), 1}, COutPoint{v3_other->GetHash(), 0}}, 100, 1, V3);
    const auto many = f.Single(two_parents, 200);
    EXPECT_EQ(many.reason, "truc-ancestors-toomany");
    EXPECT_EQ(many.message, "tx " + Ids(two_parents) + " would have too many ancestors");

    // Version 3 has to match in both directions between a transaction and its unconfirmed parents:
    // this child is version 2 under a version-3 parent, v3_of_v2 the reverse.
    const auto v2_child = f.Spend({COutPoint{v3_parent->GetHash(), 2}}, 100, 1, 2);
    const auto spent_by = f.Single(v2_child, 200);
    EXPECT_EQ(spent_by.reason, "truc-spent-by-nontruc");
    EXPECT_EQ(spent_by.message, "non-version=3 tx " + Ids(v2_child) + " cannot spend from version=3 tx " + Ids(v3_parent));

    const auto v3_of_v2 = f.Spend({COutPoint{v2_parent->GetHash(), 0}}, 100, 1, V3);
    const auto spends = f.Single(v3_of_v2, 200);
    EXPECT_EQ(spends.reason, "truc-spends-nontruc");
    EXPECT_EQ(spends.message, "version=3 tx " + Ids(v3_of_v2) + " cannot spend from non-version=3 tx " + Ids(v2_parent));

    // A waived rule lets the next one decide.
    EXPECT_EQ(f.Single(two_parents, 2000, {"truc-ancestors-toomany"}).reason, "truc-child-toobig");
}

TEST(TrucPolicyTest, SecondChildAndSiblingEviction)
{
    TrucFixture f;
    const auto parent = f.Spend({f.Coin()}, 1000, 2, V3);
    f.MustAdd(parent, 1000);
    const auto first_child = f.Spend({COutPoint{parent->GetHash(), 0}}, 100, 1, V3);
    f.MustAdd(first_child, 100);
    // Spends the parent's other output, so it does not conflict with first_child and would be a
    // second child beside it.
    const auto second_child = f.Spend({COutPoint{parent->GetHash(), 1}}, 100, 1, V3);

    const auto outcome = f.Single(second_child, 200);
    EXPECT_EQ(outcome.reason, "truc-descendants-toomany");
    // The message names the parent whose limit would be exceeded, not the transaction being
    // checked.
    EXPECT_EQ(outcome.message, "tx " + Ids(parent) + " would exceed descendant count limit");
    ASSERT_TRUE(outcome.sibling);
    EXPECT_EQ(outcome.sibling->GetHash(), first_child->GetHash());
    // Replacing the existing child directly: the rule does not fire.
    EXPECT_EQ(f.Single(second_child, 200, {}, {first_child->GetHash()}).message, "");
    // Waiving takes the reason with its prefix, exactly as it was reported.
    EXPECT_EQ(f.Single(second_child, 200, {"truc-descendants-toomany"}).message, "");
}

TEST(TrucPolicyTest, NoSiblingWhenTheChildHasAnotherParent)
{
    TrucFixture f;
    const auto parent = f.Spend({f.Coin()}, 1000, 2, V3);
    f.MustAdd(parent, 1000);
    const auto other = f.Spend({f.Coin()}, 1000, 1, V3);
    f.MustAdd(other, 1000);
    // This child has two unconfirmed parents, which the single check would refuse, but MustAdd
    // takes it all the same. The descendant rule still fires, only without offering the child as a
    // sibling to evict.
    const auto existing = f.Spend({COutPoint{parent->GetHash(), 0}, COutPoint{other->GetHash(), 0}}, 100, 1, V3);
    f.MustAdd(existing, 100);
    const auto outcome = f.Single(f.Spend({COutPoint{parent->GetHash(), 1}}, 100, 1, V3), 200);
    EXPECT_EQ(outcome.reason, "truc-descendants-toomany");
    EXPECT_FALSE(outcome.sibling);
}

TEST(TrucPolicyTest, PackageRules)
{
    TrucFixture f;
    const auto parent = f.Spend({f.Coin()}, 1000, 2, V3);
    f.MustAdd(parent, 1000);
    const auto t = f.Spend({COutPoint{parent->GetHash(), 0}}, 100, 1, V3);
    // The three other members relate to t in different ways: sibling shares its pool parent,
    // spends_t is its child, and both does the two at once.
    const auto sibling = MakeTx({COutPoint{parent->GetHash(), 1}}, {1}, V3);
    const auto spends_t = MakeTx({COutPoint{t->GetHash(), 0}}, {1}, V3);
    const auto both = MakeTx({COutPoint{t->GetHash(), 0}, COutPoint{parent->GetHash(), 1}}, {1}, V3);
    LOCK(f.pool->cs);
    // Always checks t; only the package around it changes.
    const auto run = [&](const Package& package, std::string& reason, const IgnoreRejectsType& ignore = {}) {
        return CheckTRUCRulesForPackage(t, 200, "truc-", reason, ignore, package, f.Ancestors(t));
    };
    std::string reason;
    // The pool parent has no child yet. It is t and sibling together that would give it two.
    EXPECT_EQ(run({t, sibling}, reason), "tx " + Ids(parent) + " would exceed descendant count limit");
    EXPECT_EQ(reason, "truc-sibling-known");
    // With a pool parent above t and a child below it there would be three generations, so the
    // child is reported as having too many ancestors.
    EXPECT_EQ(run({t, spends_t}, reason), "tx " + Ids(spends_t) + " would have too many ancestors");
    EXPECT_EQ(reason, "truc-parent-and-child-both");
    // The first matching input of a member that does both decides.
    EXPECT_EQ(run({t, both}, reason), "tx " + Ids(both) + " would have too many ancestors");
    EXPECT_EQ(reason, "truc-parent-and-child-both");
    reason.clear();
    EXPECT_EQ(run({t}, reason), std::nullopt);
    // Only members placed before the transaction are looked at, so the same two in the other order
    // give no parent.
    EXPECT_EQ(FindPackageParentIndices({parent, t}, t), std::vector<size_t>{0});
    EXPECT_EQ(FindPackageParentIndices({t, parent}, t), std::vector<size_t>{});
}

TEST(TrucPolicyTest, PackageRulesOverPackageAndPoolParents)
{
    TrucFixture f;
    // In the pool: a version-3 parent with a child of its own, a lone version-3 and a version-2.
    const auto pool_v3 = f.Spend({f.Coin()}, 1000, 2, V3);
    f.MustAdd(pool_v3, 1000);
    f.MustAdd(f.Spend({COutPoint{pool_v3->GetHash(), 0}}, 100, 1, V3), 100);
    const auto pool_lone = f.Spend({f.Coin()}, 1000, 1, V3);
    f.MustAdd(pool_lone, 1000);
    // Only in the package: two version-3 parents and a version-2 one.
    const auto pkg_v3 = MakeTx({f.Coin()}, {1}, V3);
    const auto pkg_v3_other = MakeTx({f.Coin()}, {1}, V3);
    const auto pkg_v2 = MakeTx({f.Coin()}, {1}, 2);
    // Takes output 0 of each parent in the given order. Several results spend the same output,
    // which does no harm because each case's package contains only one of them.
    const auto spend = [](const std::vector<CTransactionRef>& parents, uint32_t version) {
        std::vector<COutPoint> inputs;
        for (const auto& p : parents) inputs.emplace_back(p->GetHash(), 0);
        return MakeTx(inputs, {1}, version);
    };
    const auto lone = MakeTx({f.Coin()}, {1}, V3);
    const auto child_of_pkg = spend({pkg_v3}, V3);
    const auto two_pkg_parents = spend({pkg_v3, pkg_v3_other}, V3);
    const auto pkg_and_pool_parent = spend({pkg_v3, pool_lone}, V3);
    const auto v3_of_pkg_v2 = spend({pkg_v2}, V3);
    const auto v2_of_pkg_v3 = spend({pkg_v3}, 2);
    const auto v2_of_pool_v3 = spend({pool_lone}, 2);
    const auto second_child = MakeTx({COutPoint{pool_v3->GetHash(), 1}}, {1}, V3);

    // Empty reason and message mean that the package must pass; ignore lists the waived reasons.
    struct Case {
        const char* name;
        CTransactionRef tx;
        int64_t vsize;
        Package package;
        IgnoreRejectsType ignore;
        std::string reason;
        std::string message;
    };
    // The cases repeat the limits of the single check with the parent in the package, in the pool
    // or in both. A size pair such as 1000 and 1001 fixes the last accepted value.
    const std::vector<Case> cases{
        {"largest lone transaction", lone, 10'000, {lone}, {}, "", ""},
        {"one byte over", lone, 10'001, {lone}, {}, "truc-vsize-toobig",
         "version=3 tx " + Ids(lone) + " is too big: 10001 > 10000 virtual bytes"},
        {"largest child of a package parent", child_of_pkg, 1'000, {pkg_v3, child_of_pkg}, {}, "", ""},
        {"child of a package parent one byte over", child_of_pkg, 1'001, {pkg_v3, child_of_pkg}, {}, "truc-child-toobig",
         "version=3 child tx " + Ids(child_of_pkg) + " is too big: 1001 > 1000 virtual bytes"},
        {"two package parents", two_pkg_parents, 200, {pkg_v3, pkg_v3_other, two_pkg_parents}, {}, "truc-ancestors-toomany",
         "tx " + Ids(two_pkg_parents) + " would have too many ancestors"},
        {"a package parent and a pool parent", pkg_and_pool_parent, 200, {pkg_v3, pkg_and_pool_parent}, {},
         "truc-ancestors-toomany", "tx " + Ids(pkg_and_pool_parent) + " would have too many ancestors"},
        // A package parent after its child is not a parent of it.
        {"package parent placed after the child", child_of_pkg, 200, {child_of_pkg, pkg_v3}, {}, "", ""},
        {"version 3 spending a version-2 package parent", v3_of_pkg_v2, 200, {pkg_v2, v3_of_pkg_v2}, {}, "truc-spends-nontruc",
         "version=3 tx " + Ids(v3_of_pkg_v2) + " cannot spend from non-version=3 tx " + Ids(pkg_v2)},
        {"waived, the version-2 package parent passes", v3_of_pkg_v2, 200, {pkg_v2, v3_of_pkg_v2}, {"truc-spends-nontruc"}, "",
         ""},
        {"version 2 spending a version-3 package parent", v2_of_pkg_v3, 200, {pkg_v3, v2_of_pkg_v3}, {}, "truc-spent-by-nontruc",
         "non-version=3 tx " + Ids(v2_of_pkg_v3) + " cannot spend from version=3 tx " + Ids(pkg_v3)},
        {"version 2 spending a version-3 pool parent", v2_of_pool_v3, 200, {v2_of_pool_v3}, {}, "truc-spent-by-nontruc",
         "non-version=3 tx " + Ids(v2_of_pool_v3) + " cannot spend from version=3 tx " + Ids(pool_lone)},
        // The size limits are version 3's alone.
        {"version 2 of any size", v2_of_pkg_v3, 50'000, {pkg_v3, v2_of_pkg_v3}, {"truc-spent-by-nontruc"}, "", ""},
        {"pool parent that has a child already", second_child, 200, {second_child}, {}, "truc-descendant-toomany",
         "tx " + Ids(pool_v3) + " would exceed descendant count limit"},
        {"waived, the second child passes", second_child, 200, {second_child}, {"truc-descendant-toomany"}, "", ""},
        // The single check's plural spelling is another reason.
        {"the plural does not waive it", second_child, 200, {second_child}, {"truc-descendants-toomany"},
         "truc-descendant-toomany", "tx " + Ids(pool_v3) + " would exceed descendant count limit"},
    };
    LOCK(f.pool->cs);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh string for each case, so a reason left by an earlier failure cannot show up in a
        // passing one.
        std::string reason;
        // Ancestors finds only pool parents here, because the pkg_ transactions were never added.
        // The check has to find the package parents itself from the package and its order.
        const auto message = CheckTRUCRulesForPackage(c.tx, c.vsize, "truc-", reason, c.ignore, c.package, f.Ancestors(c.tx));
        EXPECT_EQ(message.value_or(""), c.message);
        // Tells a missing message from an empty one, which value_or alone would hide.
        EXPECT_EQ(message.has_value(), !c.message.empty());
        EXPECT_EQ(reason, c.reason);
    }
}

TEST(EphemeralDustTest, FeePreCheck)
{
    const CFeeRate rate{3000};
    CScript anchor;
    anchor << OP_1;
    anchor.PushData(std::vector<unsigned char>{0x4e, 0x73});
    CMutableTransaction mtx;
    mtx.vin.emplace_back(COutPoint{Txid{}, 0});
    // An output of value 0 is dust at this rate.
    mtx.vout.emplace_back(0, anchor);
    // Built from mtx before its output is replaced, so it keeps the dust while without_dust gets
    // the later output.
    const CTransaction with_dust{mtx};
    mtx.vout[0] = CTxOut{100'000, P2WPKH()};
    const CTransaction without_dust{mtx};
    struct Case {
        // A reference, so both transactions must outlive the table of cases.
        const CTransaction& tx;
        CAmount base, modified;
        bool ok;
    };
    // Base and modified fee must both be zero when there is dust: 0/5 and 5/0 each fail through
    // one of them alone. Without dust the fee does not matter.
    for (const Case& c : std::vector<Case>{{with_dust, 0, 0, true},
                                          {with_dust, 1, 1, false},
                                          {with_dust, 0, 5, false},
                                          {with_dust, 5, 0, false},
                                          {without_dust, 1000, 1000, true}}) {
        TxValidationState state;
        EXPECT_EQ(CheckEphemeralDustFee(c.tx, rate, c.base, c.modified, state), c.ok) << c.base << "/" << c.modified;
        if (!c.ok) {
            EXPECT_EQ(state.GetResult(), TxValidationResult::TX_POLICY_NONSTANDARD);
            EXPECT_EQ(state.GetRejectReason(), "dust");
            EXPECT_EQ(state.GetDebugMessage(), "tx with dust output must be 0-fee");
        }
    }
}

TEST(EphemeralDustTest, DustOfUnconfirmedParentsMustBeSpent)
{
    PoolFixture f;
    const CFeeRate rate{3000};
    // Output 0, with value 0, is the dust; output 1, with 100'000, is an ordinary one.
    const auto dusty = [&](const COutPoint& in) { return MakeTx({in}, {0, 100'000}); };
    const auto parent = dusty(f.Coin());
    const auto parent2 = dusty(f.Coin());
    const auto spends_dust = MakeTx({COutPoint{parent->GetHash(), 0}, COutPoint{parent->GetHash(), 1}}, {1});
    const auto skips_dust = MakeTx({COutPoint{parent->GetHash(), 1}}, {1});
    const auto both = MakeTx({COutPoint{parent->GetHash(), 0}, COutPoint{parent2->GetHash(), 0}}, {1});
    // Spends the dust of parent but only the ordinary output of parent2, so a check that stopped
    // at the first parent would let it through.
    const auto one_of_two = MakeTx({COutPoint{parent->GetHash(), 0}, COutPoint{parent2->GetHash(), 1}}, {1});
    const auto run = [&](const Package& package, Wtxid& wtxid, TxValidationState& state) {
        return CheckEphemeralDustSpent(package, rate, *f.pool, state, wtxid);
    };
    Wtxid wtxid;
    TxValidationState state;
    EXPECT_TRUE(run({parent, spends_dust}, wtxid, state));
    EXPECT_TRUE(run({parent, parent2, both}, wtxid, state));
    EXPECT_FALSE(run({parent, parent2, one_of_two}, wtxid, state));
    // On failure the out parameter names the child that left dust unspent, not the parent that
    // made it.
    EXPECT_EQ(wtxid, one_of_two->GetWitnessTxid());
    // A state of its own, so the reason read below comes from this run and not from the failure
    // already stored in state.
    TxValidationState skipped;
    EXPECT_FALSE(run({parent, skips_dust}, wtxid, skipped));
    EXPECT_EQ(skipped.GetResult(), TxValidationResult::TX_POLICY_MEMPOOL);
    EXPECT_EQ(skipped.GetRejectReason(), "missing-ephemeral-spends");
    EXPECT_EQ(skipped.GetDebugMessage(), "tx " + Ids(skips_dust) + " did not spend parent's ephemeral dust");
    // A confirmed parent is not examined; a pool parent is.
    EXPECT_TRUE(run({skips_dust}, wtxid, state));
    // The outputs add up to 100'000, so the rest of the coin is the fee. Adding the parent changes
    // the answer for the same one-member package: skips_dust passed just before and now fails, so
    // the order of these steps matters.
    f.MustAdd(parent, PoolFixture::COIN_VALUE - 100'000);
    TxValidationState single;
    EXPECT_FALSE(run({skips_dust}, wtxid, single));
    EXPECT_EQ(single.GetRejectReason(), "missing-ephemeral-spends");
    // Spending the dust satisfies the rule for a pool parent just as for one in the package.
    EXPECT_TRUE(run({spends_dust}, wtxid, state));
}
