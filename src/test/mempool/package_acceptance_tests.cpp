// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <test/lib/failed_check.h>
#include <test/mempool/acceptance_test_util.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace acceptance_test;
using Type = MempoolAcceptResult::ResultType;

namespace {
/** A pool whose rolling minimum is 5000 per kvB while the relay minimum stays 1000. */
void RaiseMinimum(AcceptFixture& f)
{
    // The lock lasts only for this helper, so it is released before the test goes on to offer
    // transactions.
    LOCK(f.pool->cs);
    // At 5000 per kvB a 96 vB transaction needs 480 quintars. One paying 96 still meets the relay
    // minimum of 1000 per kvB but is below what this pool asks.
    f.pool->RaiseRollingMinFee(CFeeRate{5000});
}
} // namespace

// The parent is offered alone first to prove that its fee is what keeps it out, then again with
// its child. The single refusal leaves nothing behind, so the same parent object can be offered a
// second time.
TEST(PackageAcceptTest, ChildPaysForItsParent)
{
    AcceptFixture f;
    RaiseMinimum(f);
    // Parent: 96 vB for 96 qnt (the relay minimum, below the pool's). Child: plenty.
    const auto parent = Tx({f.Coin()}, {1'000'000 - 96});
    // The input is the parent's output of 999,904, so the child's own fee is 5000. The pair pays
    // 5096 for 192 vB, about 26.5 per vB, against a pool minimum of 5 per vB.
    const auto child = Tx({COutPoint{parent->GetHash(), 0}}, {1'000'000 - 96 - 5000});
    const auto alone = f.Accept(parent);
    // This result kind marks a fee failure that a group may still cure. Failures of other kinds
    // stop the package, as ParentFailingForAnotherReasonStopsTheGroup shows.
    EXPECT_EQ(alone.m_state.GetResult(), TxValidationResult::TX_FEE_RECONSIDERABLE);
    const auto result = f.AcceptPackage({parent, child});
    EXPECT_TRUE(result.m_state.IsValid()) << result.m_state.GetRejectReason();
    ASSERT_EQ(result.m_tx_results.size(), 2u);
    // Results are keyed by witness txid, not txid, so a lookup by GetHash() would not serve here.
    EXPECT_EQ(result.m_tx_results.at(parent->GetWitnessTxid()).m_result_type, Type::VALID);
    EXPECT_EQ(result.m_tx_results.at(child->GetWitnessTxid()).m_result_type, Type::VALID);
    // The effective rate is the pair's: 5096 qnt over 192 vB.
    EXPECT_EQ(result.m_tx_results.at(parent->GetWitnessTxid()).m_effective_feerate, CFeeRate(5096, 192));
    EXPECT_EQ(f.pool->size(), 2u);
}

// The same zero-fee parent is offered twice: first with a child that leaves the anchor unspent,
// then with one that spends it. The second offer relies on the first having left the pool empty.
TEST(PackageAcceptTest, ChildPaysForAZeroFeeParentWithAnAnchor)
{
    kernel::MemPoolOptions opts = AcceptFixture::Defaults();
    // The policy has to be set before the fixture is built, since the options are handed over in
    // its constructor.
    opts.truc_policy = TrucPolicy::ENFORCE;
    AcceptFixture f{opts};
    // The payment output takes the full value of the coin, so the fee is exactly zero. The anchor
    // comes after it, at index 1, which is the index the child spends below.
    const auto parent = WithAnchor(Tx({f.Coin(1'000'000)}, {1'000'000}, 3));
    // Both children pay the same 5000 fee and differ only in the anchor input, so the different
    // outcomes can only come from that input.
    const auto spend_both = [&](bool anchor_too) {
        CMutableTransaction mtx{*Tx({COutPoint{parent->GetHash(), 0}}, {1'000'000 - 5000}, 3)};
        // The input is added with an empty script and no witness, unlike the coins and outputs
        // spent through Tx.
        if (anchor_too) mtx.vin.emplace_back(parent->GetHash(), 1, CScript{}, 0xfffffffe);
        return MakeTransactionRef(std::move(mtx));
    };
    // The anchor left unspent fails the package, whatever the child pays.
    const auto lazy = spend_both(false);
    const auto refused = f.AcceptPackage({parent, lazy});
    EXPECT_EQ(refused.m_state.GetResult(), PackageValidationResult::PACKAGE_TRANSACTION);
    // The package state and the child's own result carry different reasons for the same refusal,
    // so both are pinned.
    EXPECT_EQ(refused.m_state.GetRejectReason(), "unspent-dust");
    EXPECT_EQ(refused.m_tx_results.at(lazy->GetWitnessTxid()).m_state.GetRejectReason(), "missing-ephemeral-spends");
    // The parent must not stay behind either: in the pool without its child it would be a zero-fee
    // transaction with an unspent anchor.
    EXPECT_EQ(f.pool->size(), 0u);

    const auto child = spend_both(true);
    const auto result = f.AcceptPackage({parent, child});
    EXPECT_TRUE(result.m_state.IsValid()) << result.m_state.GetRejectReason();
    EXPECT_EQ(f.pool->size(), 2u);
    // The parent keeps the sub-dust penalty on its anchor: the output (13 bytes) and the input
    // that spends it (67) at 3000 per kvB, 240 quintars.
    LOCK(f.pool->cs);
    // The base fee is zero, so the modified fee is the penalty alone: (13 + 67) * 3000 / 1000 =
    // 240, subtracted.
    EXPECT_EQ(f.pool->GetEntry(parent->GetHash())->GetModifiedFee(), -240);
}

// The parent pays 1000 for its 96 vB, well over the relay minimum, so the fee plays no part in
// this refusal.
TEST(PackageAcceptTest, ParentFailingForAnotherReasonStopsTheGroup)
{
    AcceptFixture f;
    // The parent's relative lock is not met: no group can help.
    const auto parent = Tx({f.Coin(1'000'000, 95)}, {1'000'000 - 1000}, 2, 10);
    const auto child = Tx({COutPoint{parent->GetHash(), 0}}, {1'000'000 - 5000});
    const auto result = f.AcceptPackage({parent, child});
    EXPECT_EQ(result.m_state.GetResult(), PackageValidationResult::PACKAGE_TRANSACTION);
    // The package state only says that some transaction failed. The actual cause has to be read
    // from the result of each transaction.
    EXPECT_EQ(result.m_state.GetRejectReason(), "transaction failed");
    EXPECT_EQ(result.m_tx_results.at(parent->GetWitnessTxid()).m_state.GetRejectReason(), "non-BIP68-final");
    // The child is refused for missing inputs because its parent never entered the pool. This is a
    // consequence of the parent's failure, not a defect of the child.
    EXPECT_EQ(result.m_tx_results.at(child->GetWitnessTxid()).m_state.GetRejectReason(), "bad-txns-inputs-missingorspent");
    EXPECT_EQ(f.pool->size(), 0u);
}

// Two ways a package parent can already be known: the identical transaction, and one with the same
// txid but another witness. The second offer depends on the parent that was accepted at the start.
TEST(PackageAcceptTest, ParentsAlreadyInThePool)
{
    AcceptFixture f;
    const auto parent = Tx({f.Coin()}, {900'000});
    ASSERT_EQ(f.Accept(parent).m_result_type, Type::VALID);
    const auto child = Tx({COutPoint{parent->GetHash(), 0}}, {800'000});
    const auto same = f.AcceptPackage({parent, child});
    EXPECT_TRUE(same.m_state.IsValid());
    // A parent that is already present is reported as an existing entry and does not fail the
    // package, while the child is newly accepted.
    EXPECT_EQ(same.m_tx_results.at(parent->GetWitnessTxid()).m_result_type, Type::MEMPOOL_ENTRY);
    EXPECT_EQ(same.m_tx_results.at(child->GetWitnessTxid()).m_result_type, Type::VALID);

    CMutableTransaction other_witness{*parent};
    // The witness is not part of the txid, so the variant keeps the parent's txid and gets a new
    // witness txid. The child can therefore still name its input through parent->GetHash().
    other_witness.vin[0].scriptWitness.stack = {{0x01}, {0x51}};
    const auto witness_variant = MakeTransactionRef(other_witness);
    // This child spends the same parent output as the 800,000 one accepted above, with a fee of
    // 200,000 instead of 100,000. Its own result is not asserted; only the parent's is.
    const auto variant = f.AcceptPackage({witness_variant, Tx({COutPoint{parent->GetHash(), 0}}, {700'000})});
    const auto& kind3 = variant.m_tx_results.at(witness_variant->GetWitnessTxid());
    EXPECT_EQ(kind3.m_result_type, Type::DIFFERENT_WITNESS);
    // The result is filed under the offered witness txid and points to the one that the pool
    // holds.
    EXPECT_EQ(kind3.m_other_wtxid, parent->GetWitnessTxid());
}

// These packages are refused for their form, so one fixture can serve all of them: no offer
// depends on what an earlier one did to the pool.
TEST(PackageAcceptTest, ShapeFailures)
{
    AcceptFixture f;
    const auto parent = Tx({f.Coin()}, {900'000});
    const auto child = Tx({COutPoint{parent->GetHash(), 0}}, {800'000});
    const auto unrelated = Tx({f.Coin()}, {900'000});
    // A parent has to come before the transaction that spends it.
    EXPECT_EQ(f.AcceptPackage({child, parent}).m_state.GetRejectReason(), "package-not-sorted");
    // The last transaction must spend from each of the others. This child spends the parent, which
    // is not in the package, and nothing of the unrelated transaction.
    EXPECT_EQ(f.AcceptPackage({unrelated, child}).m_state.GetRejectReason(), "package-not-child-with-parents");
    // The second outpoint belongs neither to the package nor to a coin the fixture made. The order
    // and the child-with-parent form are fine, so only the unknown input is left to object to.
    const auto spends_missing = Tx({COutPoint{parent->GetHash(), 0}, COutPoint{Txid{}, 9}}, {800'000});
    EXPECT_EQ(f.AcceptPackage({parent, spends_missing}).m_state.GetRejectReason(), "package-not-child-with-unconfirmed-parents");
}

// An empty package and a null transaction break preconditions of the call. They are expected to
// trip a check and not to come back as an ordinary rejection.
TEST(PackageAcceptTest, MalformedPackagesFailTheirChecks)
{
    AcceptFixture f;
    const auto parent = Tx({f.Coin()}, {900'000});
    struct Case {
        Package package;
        // The expected value holds the text of the checked expression and the name of the
        // function, so rewording the check in the code under test also requires a change here.
        FailedCheck expected;
    };
    const std::vector<Case> cases{
        {{}, {"!package.empty()", "AcceptPackageToMemoryPool"}},
        {{parent, nullptr},
         {"std::all_of(package.cbegin(), package.cend(), [](const auto& tx){return tx != nullptr;})",
          "AcceptPackageToMemoryPool"}},
    };
    // Declared ahead of the loop so that it is alive during each call below.
    ChecksThrow checks_throw;
    for (const Case& c : cases) {
        // Both modes are tried because the preconditions hold for a trial run just as for a real
        // submission.
        for (const bool test_only : {false, true}) {
            EXPECT_EQ(FailedCheckOf([&] { f.AcceptPackage(c.package, test_only); }), c.expected);
        }
    }
    EXPECT_EQ(f.pool->size(), 0u);
}

// The transaction in the pool pays 10,000. The parent spends the same coin for a fee of 1000,
// which is over the raised minimum for its size but too little to replace. As a group of three,
// the package may not replace at all, however much the child adds.
TEST(PackageAcceptTest, PackageReplacementNeedsOneParentOneChild)
{
    AcceptFixture f;
    const COutPoint coin = f.Coin();
    ASSERT_EQ(f.Accept(Tx({coin}, {990'000})).m_result_type, Type::VALID);
    RaiseMinimum(f);
    // The second output gives the child a direct link to the parent. Without it the child would
    // spend only the middle transaction, and the package would not be a child with its parents.
    const auto parent = Tx({coin, f.Coin()}, {1'998'000, 1'000});
    const auto middle = Tx({COutPoint{parent->GetHash(), 0}}, {1'997'000});
    // The inputs are 1000 + 1,997,000, so the child pays 98,000. The fee is ample, which leaves
    // the number of transactions as the reason for refusal.
    const auto child = Tx({COutPoint{parent->GetHash(), 1}, COutPoint{middle->GetHash(), 0}}, {1'900'000});
    // The parent alone pays too little to replace; the three go as a group, which may not replace.
    const auto result = f.AcceptPackage({parent, middle, child});
    EXPECT_EQ(result.m_state.GetResult(), PackageValidationResult::PACKAGE_POLICY);
    EXPECT_EQ(result.m_state.GetRejectReason(), "package RBF failed: package must be 1-parent-1-child");
    // The one entry left is the transaction that the package tried to replace.
    EXPECT_EQ(f.pool->size(), 1u);
}

// The parent is made to pass the policy script check and then fail the consensus one. By that
// point the group has been submitted, so the failure has to be undone for the child as well.
TEST(PackageAcceptTest, ConsensusFailureAfterSubmissionTakesDescendantsToo)
{
    AcceptFixture f;
    RaiseMinimum(f);
    const auto parent = Tx({f.Coin()}, {1'000'000 - 96});
    const auto child = Tx({COutPoint{parent->GetHash(), 0}}, {1'000'000 - 96 - 5000});
    // The failure is registered by txid and has to be in place before the package is offered.
    f.chain.consensus_failures.insert(parent->GetHash());
    const auto result = f.AcceptPackage({parent, child});
    EXPECT_EQ(result.m_state.GetResult(), PackageValidationResult::PACKAGE_MEMPOOL_ERROR);
    EXPECT_EQ(result.m_state.GetRejectReason(),
              "BUG! PolicyScriptChecks succeeded but ConsensusScriptChecks failed: " + parent->GetHash().ToString());
    // Neither the failing parent nor its child stays.
    EXPECT_EQ(f.pool->size(), 0u);
}

// A trial run still reports a result for each transaction, although the pool stays as it was.
TEST(PackageAcceptTest, TestOnlyGroupChangesNothing)
{
    AcceptFixture f;
    const auto parent = Tx({f.Coin()}, {900'000});
    const auto child = Tx({COutPoint{parent->GetHash(), 0}}, {800'000});
    const auto result = f.AcceptPackage({parent, child}, /*test_only=*/true);
    EXPECT_TRUE(result.m_state.IsValid()) << result.m_state.GetRejectReason();
    EXPECT_EQ(result.m_tx_results.size(), 2u);
    EXPECT_EQ(f.pool->size(), 0u);
}

// The pool minimum is not raised here: 100 quintars for 96 vB meets the relay minimum, so the
// parent fails alone only against the 1000 paid by the original. The pair pays 5100, more than the
// 1000 replaced plus 192 for relaying its own size.
TEST(PackageAcceptTest, ChildPaysForAReplacingParent)
{
    AcceptFixture f;
    const COutPoint coin = f.Coin();
    const auto original = Tx({coin}, {1'000'000 - 1000});
    ASSERT_EQ(f.Accept(original).m_result_type, Type::VALID);
    // Alone the parent pays too little to replace; with its child the pair does.
    const auto parent = Tx({coin}, {1'000'000 - 100});
    const auto child = Tx({COutPoint{parent->GetHash(), 0}}, {1'000'000 - 100 - 5000});
    EXPECT_EQ(f.Accept(parent).m_state.GetRejectReason(), "insufficient fee");
    const auto result = f.AcceptPackage({parent, child});
    EXPECT_TRUE(result.m_state.IsValid()) << result.m_state.GetRejectReason() << " " << result.m_state.GetDebugMessage();
    EXPECT_EQ(f.pool->size(), 2u);
    EXPECT_FALSE(f.pool->exists(GenTxid::Txid(original->GetHash().ToUint256())));
    const auto& parent_result = result.m_tx_results.at(parent->GetWitnessTxid());
    // The replaced transaction is listed in the parent's result, since the parent is the one that
    // spends the contested coin.
    ASSERT_EQ(parent_result.m_replaced_transactions.size(), 1u);
    EXPECT_EQ(parent_result.m_replaced_transactions.front()->GetHash(), original->GetHash());
}

// The parent both conflicts with a pool transaction and spends an output of another one. The pair
// offers 9200 against 1000, so the refusal comes from the ancestor and not from the fee.
TEST(PackageAcceptTest, ReplacingParentMayNotHavePoolAncestors)
{
    AcceptFixture f;
    const COutPoint coin = f.Coin();
    ASSERT_EQ(f.Accept(Tx({coin}, {1'000'000 - 1000})).m_result_type, Type::VALID);
    const auto pool_parent = Tx({f.Coin()}, {900'000});
    ASSERT_EQ(f.Accept(pool_parent).m_result_type, Type::VALID);
    const auto parent = Tx({coin, COutPoint{pool_parent->GetHash(), 0}}, {1'900'000 - 200});
    const auto child = Tx({COutPoint{parent->GetHash(), 0}}, {1'900'000 - 200 - 9000});
    const auto result = f.AcceptPackage({parent, child});
    EXPECT_EQ(result.m_state.GetResult(), PackageValidationResult::PACKAGE_POLICY);
    EXPECT_EQ(result.m_state.GetRejectReason(), "package RBF failed: new transaction cannot have mempool ancestors");
    // The conflicting transaction and the pool parent both stay.
    EXPECT_EQ(f.pool->size(), 2u);
}

// Each half of the pair conflicts with a different cluster, so the replacement must remove a, b
// and c in one go. Fees, sizes and ancestor figures are then compared with values worked out by
// hand, to catch totals that drift when several clusters go at once.
TEST(PackageAcceptTest, PackageReplacementOfTwoClustersKeepsPoolTotals)
{
    AcceptFixture f;
    const COutPoint a_coin = f.Coin();
    const COutPoint c_coin = f.Coin();
    // Pool: a with its child b, and an unrelated c. The parent replaces a (and so b), the child c.
    const auto a = Tx({a_coin}, {1'000'000 - 1000});
    ASSERT_EQ(f.Accept(a).m_result_type, Type::VALID);
    const auto b = Tx({COutPoint{a->GetHash(), 0}}, {1'000'000 - 2000});
    ASSERT_EQ(f.Accept(b).m_result_type, Type::VALID);
    const auto c = Tx({c_coin}, {1'000'000 - 1000});
    ASSERT_EQ(f.Accept(c).m_result_type, Type::VALID);
    // Alone the parent pays less than a and b together: only the pair can replace.
    const auto parent = Tx({a_coin}, {1'000'000 - 1500});
    const auto child = Tx({COutPoint{parent->GetHash(), 0}, c_coin}, {2'000'000 - 1000 - 20000});
    const auto result = f.AcceptPackage({parent, child});
    ASSERT_TRUE(result.m_state.IsValid()) << result.m_state.GetRejectReason() << " " << result.m_state.GetDebugMessage();
    EXPECT_EQ(result.m_tx_results.at(parent->GetWitnessTxid()).m_result_type, Type::VALID);
    std::set<Txid> replaced;
    // The union over both results is compared, so the test does not depend on which of them lists
    // which replaced transaction.
    for (const auto& [wtxid, r] : result.m_tx_results) {
        for (const auto& tx : r.m_replaced_transactions) replaced.insert(tx->GetHash());
    }
    EXPECT_EQ(replaced, (std::set<Txid>{a->GetHash(), b->GetHash(), c->GetHash()}));
    // cs_main is taken before the pool's lock; keep this order.
    LOCK(::cs_main);
    LOCK(f.pool->cs);
    EXPECT_EQ(f.pool->size(), 2u);
    // Base fees: 1500 for the parent, 998500 + 1000000 - 1979000 = 19500 for the child.
    EXPECT_EQ(f.pool->GetTotalFee(), 21'000);
    const auto child_entry = f.pool->GetEntry(child->GetHash());
    ASSERT_NE(child_entry, nullptr);
    // The count includes the transaction itself: the child and its parent.
    EXPECT_EQ(child_entry->GetCountWithAncestors(), 2u);
    EXPECT_EQ(child_entry->GetModFeesWithAncestors(), 21'000);
    // Evicting everything afterwards leaves an empty, consistent pool.
    f.pool->TrimToSize(1);
    // The pool checks its own bookkeeping before the totals are compared with zero, so a leftover
    // from the replacement shows up here.
    f.pool->check(f.chain.coins, 101);
    EXPECT_EQ(f.pool->size(), 0u);
    EXPECT_EQ(f.pool->GetTotalFee(), 0);
    EXPECT_EQ(f.pool->GetTotalTxSize(), 0u);
}

namespace {
/** What a refused group is offered with and what the refusal must say. */
struct GroupOffer {
    // Parents first and the child last; the positions in tx_reasons are indexes into this list.
    Package package;
    // The caller's limit on what a transaction may pay. Most offers leave it empty, which means no
    // limit is passed.
    std::optional<CFeeRate> max_feerate;
    /** The debug text of the package state. */
    std::string debug;
    /** Per transaction of the package (by position), the reason of its own result. */
    std::map<size_t, std::string> tx_reasons;
    // The number of transactions the offer put in the pool beforehand, since a refused group must
    // leave nothing and remove nothing.
    size_t pool_size_after;
};

/** A pool that is full with three transactions paying 100 qnt/vB (9600 for 96 vB each), offered a
 *  pair paying less: whatever enters is trimmed away again. */
GroupOffer PairIntoFullPool(AcceptFixture& f, CAmount parent_fee, CAmount child_fee)
{
    // EXPECT is used here because ASSERT returns from the function without a value, which does not
    // compile in one that returns a GroupOffer. The same holds for the builders below.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(f.Accept(Tx({f.Coin()}, {1'000'000 - 9600})).m_result_type, Type::VALID);
    // The limit is set to exactly what the three transactions use, so any further entry exceeds it
    // and the lowest payers have to go.
    f.pool->m_opts.size_limit_bytes = static_cast<int64_t>(WITH_LOCK(f.pool->cs, return f.pool->DynamicMemoryUsage()));
    const auto parent = Tx({f.Coin()}, {1'000'000 - parent_fee});
    const auto child = Tx({COutPoint{parent->GetHash(), 0}}, {1'000'000 - parent_fee - child_fee});
    return GroupOffer{{parent, child}, std::nullopt, "", {{0, "mempool full"}, {1, "mempool full"}}, 3};
}
} // namespace

TEST(PackageAcceptTest, GroupRefusalsReportTheirReasons)
{
    struct Case {
        const char* name;
        // A function and not a ready offer, because the coins and pool contents must come from the
        // fixture that the loop creates for this case.
        std::function<GroupOffer(AcceptFixture&)> offer;
        PackageValidationResult result;
        std::string reason;
    };
    // Sizes: one input with the witness {OP_TRUE} and one output make 96 vB; each further input
    // adds 41.75 vB and each further output 43 vB. The incremental relay rate is 1000 per kvB.
    const std::vector<Case> cases{
        {"ancestry of the pair over the limit", [](AcceptFixture& f) {
             // The raised minimum makes the parent fail alone. As the 25th in the chain it would
             // be within the limit, so without this it could enter by itself and the pair would
             // not be judged together.
             RaiseMinimum(f);
             // A chain of 24 in the pool: the parent alone would be the 25th, the child the 26th.
             COutPoint tip = f.Coin();
             CAmount value = 1'000'000;
             for (int i = 0; i < 24; ++i) {
                 value -= 1000;
                 const auto link = Tx({tip}, {value});
                 EXPECT_EQ(f.Accept(link).m_result_type, Type::VALID);
                 tip = COutPoint{link->GetHash(), 0};
             }
             const auto parent = Tx({tip}, {value - 96});
             const auto child = Tx({COutPoint{parent->GetHash(), 0}}, {value - 96 - 5000});
             return GroupOffer{{parent, child}, std::nullopt, "possibly too many unconfirmed ancestors [limit: 25]",
                               {{0, "mempool min fee not met"}, {1, "bad-txns-inputs-missingorspent"}}, 24};
         },
         PackageValidationResult::PACKAGE_POLICY, "package-mempool-limits"},
        {"replacing pair pays less than the relay fee of its size on top", [](AcceptFixture& f) {
             const COutPoint coin = f.Coin();
             EXPECT_EQ(f.Accept(Tx({coin}, {1'000'000 - 1000})).m_result_type, Type::VALID);
             // 1100 against 1000: 100 more, where 192 vB need 192.
             const auto parent = Tx({coin}, {1'000'000 - 100});
             const auto child = Tx({COutPoint{parent->GetHash(), 0}}, {1'000'000 - 100 - 1000});
             // The debug text gives amounts in units of 100,000,000 quintars: 100 is printed as
             // 0.000001 and 192 as 0.00000192.
             return GroupOffer{{parent, child}, std::nullopt,
                               "rejecting replacement " + child->GetHash().ToString() +
                                   ", not enough additional fees to relay; 0.000001 < 0.00000192",
                               {}, 1};
         },
         PackageValidationResult::PACKAGE_POLICY, "package RBF failed: insufficient anti-DoS fees"},
        {"child pays a lower rate than its replacing parent", [](AcceptFixture& f) {
             const COutPoint coin = f.Coin();
             // 3000 for ten outputs (483 vB): the parent alone (2000) pays less.
             EXPECT_EQ(f.Accept(Tx({coin}, std::vector<CAmount>(10, 100'000 - 300))).m_result_type, Type::VALID);
             const auto parent = Tx({coin}, {1'000'000 - 2000});
             // The child's 1300 brings the pair to 3300: 300 more than the original, which covers
             // the 192 for relay. Only the comparison of rates is left to fail, 17,187 per kvB
             // against the parent's 20,833.
             const auto child = Tx({COutPoint{parent->GetHash(), 0}}, {1'000'000 - 2000 - 1300});
             // 3300 * 1000 / 192 and 2000 * 1000 / 96, per kvB.
             return GroupOffer{{parent, child}, std::nullopt, "package feerate 0.00017187 VSR/kvB <= parent feerate is 0.00020833 VSR/kvB",
                               {}, 1};
         },
         PackageValidationResult::PACKAGE_POLICY, "package RBF failed: package feerate is less than or equal to parent feerate"},
        {"pair conflicting with 101 pool transactions", [](AcceptFixture& f) {
             std::vector<COutPoint> coins;
             for (int i = 0; i < 101; ++i) {
                 coins.push_back(f.Coin());
                 EXPECT_EQ(f.Accept(Tx({coins.back()}, {1'000'000 - 1000})).m_result_type, Type::VALID);
             }
             // The parent alone replaces 51 (within the limit) for too little, though it pays the
             // relay minimum for its 2183 vB; the child adds 50.
             const std::vector<COutPoint> parent_coins(coins.begin(), coins.begin() + 51);
             const auto parent = Tx(parent_coins, {51 * 1'000'000 - 3000});
             std::vector<COutPoint> child_coins{COutPoint{parent->GetHash(), 0}};
             // Coins 0 to 50 go to the parent and 51 to 100 to the child, so no coin is spent
             // twice within the package and each conflict is counted once.
             child_coins.insert(child_coins.end(), coins.begin() + 51, coins.end());
             const auto child = Tx(child_coins, {101 * 1'000'000 - 3000 - 100'000});
             return GroupOffer{{parent, child}, std::nullopt,
                               "rejecting replacement " + child->GetHash().ToString() + "; too many potential replacements (101 > 100)",
                               {}, 101};
         },
         PackageValidationResult::PACKAGE_POLICY, "package RBF failed: too many potential replacements"},
        {"child over the caller's maximum rate", [](AcceptFixture& f) {
             RaiseMinimum(f);
             // The parent pays 1 qnt/vB, the child 52: the limit is 10.
             const auto parent = Tx({f.Coin()}, {1'000'000 - 96});
             const auto child = Tx({COutPoint{parent->GetHash(), 0}}, {1'000'000 - 96 - 5000});
             // The parent keeps the reason from its attempt alone, while the child gets the one
             // from the group.
             return GroupOffer{{parent, child}, CFeeRate{10'000}, "",
                               {{0, "mempool min fee not met"}, {1, "max feerate exceeded"}}, 0};
         },
         PackageValidationResult::PACKAGE_TRANSACTION, "transaction failed"},
        {"group accepted, then trimmed away", [](AcceptFixture& f) {
             RaiseMinimum(f);
             // The pair pays about 26.5 per vB, over the raised minimum but below the 100 of the
             // entries already there, so it enters and is then the first to be trimmed.
             return PairIntoFullPool(f, 96, 5000);
         },
         PackageValidationResult::PACKAGE_TRANSACTION, "transaction failed"},
        {"each accepted alone, then trimmed away", [](AcceptFixture& f) { return PairIntoFullPool(f, 500, 500); },
         PackageValidationResult::PACKAGE_TRANSACTION, "transaction failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case keeps a raised minimum, a lowered size limit or leftover
        // entries from reaching the next one.
        AcceptFixture f;
        const GroupOffer offer = c.offer(f);
        const auto result = f.AcceptPackage(offer.package, /*test_only=*/false, {}, offer.max_feerate);
        EXPECT_EQ(result.m_state.GetResult(), c.result);
        EXPECT_EQ(result.m_state.GetRejectReason(), c.reason);
        EXPECT_EQ(result.m_state.GetDebugMessage(), offer.debug);
        for (const auto& [position, reason] : offer.tx_reasons) {
            const auto it = result.m_tx_results.find(offer.package[position]->GetWitnessTxid());
            // The iterator is dereferenced next, so a missing result has to end the test here.
            ASSERT_NE(it, result.m_tx_results.end()) << position;
            EXPECT_EQ(it->second.m_result_type, Type::INVALID) << position;
            EXPECT_EQ(it->second.m_state.GetRejectReason(), reason) << position;
        }
        EXPECT_EQ(f.pool->size(), offer.pool_size_after);
        // The size alone would not notice a package transaction that stayed in place of an earlier
        // entry.
        for (const CTransactionRef& tx : offer.package) EXPECT_FALSE(f.pool->exists(GenTxid::Txid(tx->GetHash().ToUint256())));
    }
}

// The parents pay 96 quintars, too little alone under the raised minimum, so the rules are applied
// to a parent that is in the package and not yet in the pool.
TEST(PackageAcceptTest, TrucRulesOverPackageParentsRefuseTheGroup)
{
    struct Case {
        const char* name;
        IgnoreRejectsType ignore;
        //! Builds the package; the pool's parents pay 1 qnt/vB, too little alone.
        std::function<Package(AcceptFixture&)> package;
        std::string reason;
        //! The debug text, from the package's transactions.
        std::function<std::string(const Package&)> debug;
    };
    const auto ids = [](const CTransactionRef& tx) {
        return tx->GetHash().ToString() + " (wtxid=" + tx->GetWitnessTxid().ToString() + ")";
    };
    // Sizes: one input with the witness {OP_TRUE} and one output make 96 vB; each further output adds 43 vB.
    const auto pair = [](uint32_t parent_version, uint32_t child_version, size_t child_outputs) {
        // The arguments are captured by copy because the returned function runs later, in the
        // loop, after this call has ended.
        return [=](AcceptFixture& f) {
            const auto parent = Tx({f.Coin()}, {1'000'000 - 96}, parent_version);
            // The child pays 20,000, plus what the division among its outputs drops. With 23
            // outputs each gets 42,604 of the 979,904, and the remaining 12 go to the fee.
            const CAmount left = 1'000'000 - 96 - 20'000;
            const auto child = Tx({COutPoint{parent->GetHash(), 0}},
                                  std::vector<CAmount>(child_outputs, left / static_cast<CAmount>(child_outputs)), child_version);
            return Package{parent, child};
        };
    };
    const std::vector<Case> cases{
        {"version 2 spending a version-3 package parent", {}, pair(3, 2, 1), "truc-spent-by-nontruc",
         [&](const Package& p) { return "non-version=3 tx " + ids(p[1]) + " cannot spend from version=3 tx " + ids(p[0]); }},
        {"version 3 spending a version-2 package parent", {}, pair(2, 3, 1), "truc-spends-nontruc",
         [&](const Package& p) { return "version=3 tx " + ids(p[1]) + " cannot spend from non-version=3 tx " + ids(p[0]); }},
        // 96 + 22 * 43 = 1042 vB.
        {"child of a package parent over 1000 vB", {}, pair(3, 3, 23), "truc-child-toobig",
         [&](const Package& p) { return "version=3 child tx " + ids(p[1]) + " is too big: 1042 > 1000 virtual bytes"; }},
        {"child of two package parents", {},
         [](AcceptFixture& f) {
             const auto p1 = Tx({f.Coin()}, {1'000'000 - 96}, 3);
             const auto p2 = Tx({f.Coin()}, {1'000'000 - 96}, 3);
             const auto child = Tx({COutPoint{p1->GetHash(), 0}, COutPoint{p2->GetHash(), 0}}, {2'000'000 - 192 - 20'000}, 3);
             return Package{p1, p2, child};
         },
         "truc-ancestors-toomany", [&](const Package& p) { return "tx " + ids(p[2]) + " would have too many ancestors"; }},
        // "truc" skips the single checks only: the group's own check still measures the parent.
        // 96 + 231 * 43 = 10029 vB for 96 qnt, which the child tops up.
        {"package parent over 10000 vB with the single checks waived", {"truc"},
         [](AcceptFixture& f) {
             std::vector<CAmount> outputs(232, 4000);
             // The first output takes the rest, 75,904, so the parent's fee is still 96 and the
             // child has one output large enough to pay from.
             outputs[0] = 1'000'000 - 96 - 231 * 4000;
             const auto parent = Tx({f.Coin()}, outputs, 3);
             // The usual 20,000 would not do here: the pair measures 10,125 vB and needs 50,625 at
             // the raised minimum. With 60,096 it passes on fees, which leaves the size as the
             // reason.
             const auto child = Tx({COutPoint{parent->GetHash(), 0}}, {outputs[0] - 60'000}, 3);
             return Package{parent, child};
         },
         "truc-vsize-toobig", [&](const Package& p) { return "version=3 tx " + ids(p[0]) + " is too big: 10029 > 10000 virtual bytes"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kernel::MemPoolOptions opts = AcceptFixture::Defaults();
        opts.truc_policy = TrucPolicy::ENFORCE;
        AcceptFixture f{opts};
        RaiseMinimum(f);
        const Package package = c.package(f);
        const auto result = f.AcceptPackage(package, /*test_only=*/false, c.ignore);
        EXPECT_EQ(result.m_state.GetResult(), PackageValidationResult::PACKAGE_POLICY);
        EXPECT_EQ(result.m_state.GetRejectReason(), c.reason);
        // The expected text is built from the package after the fact, because the ids depend on
        // coins that the fixture makes at run time.
        EXPECT_EQ(result.m_state.GetDebugMessage(), c.debug(package));
        EXPECT_EQ(f.pool->size(), 0u);
    }
}
