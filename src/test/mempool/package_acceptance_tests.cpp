// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <test/lib/failed_check.h>
#include <test/mempool/acceptance_test_util.h>

#include <gtest/gtest.h>

#include <vector>

using namespace acceptance_test;
using Type = MempoolAcceptResult::ResultType;

namespace {
/** A pool whose rolling minimum is 5000 per kvB while the relay minimum stays 1000. */
void RaiseMinimum(AcceptFixture& f)
{
    LOCK(f.pool->cs);
    f.pool->RaiseRollingMinFee(CFeeRate{5000});
}
} // namespace

TEST(PackageAcceptTest, ChildPaysForItsParent)
{
    AcceptFixture f;
    RaiseMinimum(f);
    // Parent: 96 vB for 96 qnt (the relay minimum, below the pool's). Child: plenty.
    const auto parent = Tx({f.Coin()}, {1'000'000 - 96});
    const auto child = Tx({COutPoint{parent->GetHash(), 0}}, {1'000'000 - 96 - 5000});
    const auto alone = f.Accept(parent);
    EXPECT_EQ(alone.m_state.GetResult(), TxValidationResult::TX_FEE_RECONSIDERABLE);
    const auto result = f.AcceptPackage({parent, child});
    EXPECT_TRUE(result.m_state.IsValid()) << result.m_state.GetRejectReason();
    ASSERT_EQ(result.m_tx_results.size(), 2u);
    EXPECT_EQ(result.m_tx_results.at(parent->GetWitnessTxid()).m_result_type, Type::VALID);
    EXPECT_EQ(result.m_tx_results.at(child->GetWitnessTxid()).m_result_type, Type::VALID);
    // The effective rate is the pair's: 5096 qnt over 192 vB.
    EXPECT_EQ(result.m_tx_results.at(parent->GetWitnessTxid()).m_effective_feerate, CFeeRate(5096, 192));
    EXPECT_EQ(f.pool->size(), 2u);
}

TEST(PackageAcceptTest, ChildPaysForAZeroFeeParentWithAnAnchor)
{
    kernel::MemPoolOptions opts = AcceptFixture::Defaults();
    opts.truc_policy = TrucPolicy::ENFORCE;
    AcceptFixture f{opts};
    const auto parent = WithAnchor(Tx({f.Coin(1'000'000)}, {1'000'000}, 3));
    const auto spend_both = [&](bool anchor_too) {
        CMutableTransaction mtx{*Tx({COutPoint{parent->GetHash(), 0}}, {1'000'000 - 5000}, 3)};
        if (anchor_too) mtx.vin.emplace_back(parent->GetHash(), 1, CScript{}, 0xfffffffe);
        return MakeTransactionRef(std::move(mtx));
    };
    // The anchor left unspent fails the package, whatever the child pays.
    const auto lazy = spend_both(false);
    const auto refused = f.AcceptPackage({parent, lazy});
    EXPECT_EQ(refused.m_state.GetResult(), PackageValidationResult::PACKAGE_TRANSACTION);
    EXPECT_EQ(refused.m_state.GetRejectReason(), "unspent-dust");
    EXPECT_EQ(refused.m_tx_results.at(lazy->GetWitnessTxid()).m_state.GetRejectReason(), "missing-ephemeral-spends");
    EXPECT_EQ(f.pool->size(), 0u);

    const auto child = spend_both(true);
    const auto result = f.AcceptPackage({parent, child});
    EXPECT_TRUE(result.m_state.IsValid()) << result.m_state.GetRejectReason();
    EXPECT_EQ(f.pool->size(), 2u);
    // The parent keeps the sub-dust penalty on its anchor: the output (13 bytes) and the input
    // that spends it (67) at 3000 per kvB, 240 quintars.
    LOCK(f.pool->cs);
    EXPECT_EQ(f.pool->GetEntry(parent->GetHash())->GetModifiedFee(), -240);
}

TEST(PackageAcceptTest, ParentFailingForAnotherReasonStopsTheGroup)
{
    AcceptFixture f;
    // The parent's relative lock is not met: no group can help.
    const auto parent = Tx({f.Coin(1'000'000, 95)}, {1'000'000 - 1000}, 2, 10);
    const auto child = Tx({COutPoint{parent->GetHash(), 0}}, {1'000'000 - 5000});
    const auto result = f.AcceptPackage({parent, child});
    EXPECT_EQ(result.m_state.GetResult(), PackageValidationResult::PACKAGE_TRANSACTION);
    EXPECT_EQ(result.m_state.GetRejectReason(), "transaction failed");
    EXPECT_EQ(result.m_tx_results.at(parent->GetWitnessTxid()).m_state.GetRejectReason(), "non-BIP68-final");
    EXPECT_EQ(result.m_tx_results.at(child->GetWitnessTxid()).m_state.GetRejectReason(), "bad-txns-inputs-missingorspent");
    EXPECT_EQ(f.pool->size(), 0u);
}

TEST(PackageAcceptTest, ParentsAlreadyInThePool)
{
    AcceptFixture f;
    const auto parent = Tx({f.Coin()}, {900'000});
    ASSERT_EQ(f.Accept(parent).m_result_type, Type::VALID);
    const auto child = Tx({COutPoint{parent->GetHash(), 0}}, {800'000});
    const auto same = f.AcceptPackage({parent, child});
    EXPECT_TRUE(same.m_state.IsValid());
    EXPECT_EQ(same.m_tx_results.at(parent->GetWitnessTxid()).m_result_type, Type::MEMPOOL_ENTRY);
    EXPECT_EQ(same.m_tx_results.at(child->GetWitnessTxid()).m_result_type, Type::VALID);

    CMutableTransaction other_witness{*parent};
    other_witness.vin[0].scriptWitness.stack = {{0x01}, {0x51}};
    const auto witness_variant = MakeTransactionRef(other_witness);
    const auto variant = f.AcceptPackage({witness_variant, Tx({COutPoint{parent->GetHash(), 0}}, {700'000})});
    const auto& kind3 = variant.m_tx_results.at(witness_variant->GetWitnessTxid());
    EXPECT_EQ(kind3.m_result_type, Type::DIFFERENT_WITNESS);
    EXPECT_EQ(kind3.m_other_wtxid, parent->GetWitnessTxid());
}

TEST(PackageAcceptTest, ShapeFailures)
{
    AcceptFixture f;
    const auto parent = Tx({f.Coin()}, {900'000});
    const auto child = Tx({COutPoint{parent->GetHash(), 0}}, {800'000});
    const auto unrelated = Tx({f.Coin()}, {900'000});
    EXPECT_EQ(f.AcceptPackage({child, parent}).m_state.GetRejectReason(), "package-not-sorted");
    EXPECT_EQ(f.AcceptPackage({unrelated, child}).m_state.GetRejectReason(), "package-not-child-with-parents");
    const auto spends_missing = Tx({COutPoint{parent->GetHash(), 0}, COutPoint{Txid{}, 9}}, {800'000});
    EXPECT_EQ(f.AcceptPackage({parent, spends_missing}).m_state.GetRejectReason(), "package-not-child-with-unconfirmed-parents");
}

TEST(PackageAcceptTest, MalformedPackagesFailTheirChecks)
{
    AcceptFixture f;
    const auto parent = Tx({f.Coin()}, {900'000});
    struct Case {
        Package package;
        FailedCheck expected;
    };
    const std::vector<Case> cases{
        {{}, {"!package.empty()", "AcceptPackageToMemoryPool"}},
        {{parent, nullptr},
         {"std::all_of(package.cbegin(), package.cend(), [](const auto& tx){return tx != nullptr;})",
          "AcceptPackageToMemoryPool"}},
    };
    ChecksThrow checks_throw;
    for (const Case& c : cases) {
        for (const bool test_only : {false, true}) {
            EXPECT_EQ(FailedCheckOf([&] { f.AcceptPackage(c.package, test_only); }), c.expected);
        }
    }
    EXPECT_EQ(f.pool->size(), 0u);
}

TEST(PackageAcceptTest, PackageReplacementNeedsOneParentOneChild)
{
    AcceptFixture f;
    const COutPoint coin = f.Coin();
    ASSERT_EQ(f.Accept(Tx({coin}, {990'000})).m_result_type, Type::VALID);
    RaiseMinimum(f);
    const auto parent = Tx({coin, f.Coin()}, {1'998'000, 1'000});
    const auto middle = Tx({COutPoint{parent->GetHash(), 0}}, {1'997'000});
    const auto child = Tx({COutPoint{parent->GetHash(), 1}, COutPoint{middle->GetHash(), 0}}, {1'900'000});
    // The parent alone pays too little to replace; the three go as a group, which may not replace.
    const auto result = f.AcceptPackage({parent, middle, child});
    EXPECT_EQ(result.m_state.GetResult(), PackageValidationResult::PACKAGE_POLICY);
    EXPECT_EQ(result.m_state.GetRejectReason(), "package RBF failed: package must be 1-parent-1-child");
    EXPECT_EQ(f.pool->size(), 1u);
}

TEST(PackageAcceptTest, ConsensusFailureAfterSubmissionTakesDescendantsToo)
{
    AcceptFixture f;
    RaiseMinimum(f);
    const auto parent = Tx({f.Coin()}, {1'000'000 - 96});
    const auto child = Tx({COutPoint{parent->GetHash(), 0}}, {1'000'000 - 96 - 5000});
    f.chain.consensus_failures.insert(parent->GetHash());
    const auto result = f.AcceptPackage({parent, child});
    EXPECT_EQ(result.m_state.GetResult(), PackageValidationResult::PACKAGE_MEMPOOL_ERROR);
    EXPECT_EQ(result.m_state.GetRejectReason(),
              "BUG! PolicyScriptChecks succeeded but ConsensusScriptChecks failed: " + parent->GetHash().ToString());
    // Neither the failing parent nor its child stays.
    EXPECT_EQ(f.pool->size(), 0u);
}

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
    ASSERT_EQ(parent_result.m_replaced_transactions.size(), 1u);
    EXPECT_EQ(parent_result.m_replaced_transactions.front()->GetHash(), original->GetHash());
}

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
    EXPECT_EQ(f.pool->size(), 2u);
}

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
    for (const auto& [wtxid, r] : result.m_tx_results) {
        for (const auto& tx : r.m_replaced_transactions) replaced.insert(tx->GetHash());
    }
    EXPECT_EQ(replaced, (std::set<Txid>{a->GetHash(), b->GetHash(), c->GetHash()}));
    LOCK(::cs_main);
    LOCK(f.pool->cs);
    EXPECT_EQ(f.pool->size(), 2u);
    // Base fees: 1500 for the parent, 998500 + 1000000 - 1979000 = 19500 for the child.
    EXPECT_EQ(f.pool->GetTotalFee(), 21'000);
    const auto child_entry = f.pool->GetEntry(child->GetHash());
    ASSERT_NE(child_entry, nullptr);
    EXPECT_EQ(child_entry->GetCountWithAncestors(), 2u);
    EXPECT_EQ(child_entry->GetModFeesWithAncestors(), 21'000);
    // Evicting everything afterwards leaves an empty, consistent pool.
    f.pool->TrimToSize(1);
    f.pool->check(f.chain.coins, 101);
    EXPECT_EQ(f.pool->size(), 0u);
    EXPECT_EQ(f.pool->GetTotalFee(), 0);
    EXPECT_EQ(f.pool->GetTotalTxSize(), 0u);
}
