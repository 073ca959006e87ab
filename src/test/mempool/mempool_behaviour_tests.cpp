// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <test/mempool/mempool_test_util.h>

#include <policy/fee_estimate_source.h>
#include <scheduler.h>
#include <util/task_runner.h>
#include <validationinterface.h>

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

using namespace mempool_test;

namespace {
// Exercises four sides of the pool: the dust rate it derives from fee estimates or its own
// contents, the removal notices it sends, its per-script usage records, and the coins view laid
// over it. The dust tests set options, call UpdateDynamicDustFeerate directly and read the rate
// back. The fake estimator returns a preset rate and keeps the arguments of its last call in
// mutable fields, because the method it overrides is const. The other tests stage changes under
// the locks and then compare notices, records or memory use.
struct FakeEstimator : FeeEstimateSource {
    CFeeRate rate;
    mutable int asked_target{0};
    mutable double asked_threshold{0};
    mutable EstimatorHorizon asked_horizon{EstimatorHorizon::SHORT};
    CFeeRate EstimateRawFee(int target, double threshold, EstimatorHorizon horizon) const override
    {
        asked_target = target;
        asked_threshold = threshold;
        asked_horizon = horizon;
        return rate;
    }
    unsigned int MaxTargetForHorizon(EstimatorHorizon) const override { return 1008; }
};

// Owns the scheduler and estimator whose addresses go into the options. It has to outlive the
// pool, so the tests declare it before their PoolFixture.
struct DustFixture {
    CScheduler scheduler;
    FakeEstimator estimator;

    // The sign of the target picks the source: -6 asks the estimator about 6 blocks, while a
    // positive number is a depth in the pool in units of 1,000 vB. The multiplier is in
    // thousandths, so 3000 triples the rate, and the configured rate serves as the floor.
    kernel::MemPoolOptions Options(int32_t target, int32_t multiplier, CAmount configured)
    {
        kernel::MemPoolOptions opts = PoolFixture::Default();
        opts.scheduler = &scheduler;
        opts.fee_estimator = &estimator;
        opts.dust_relay_target = target;
        opts.dust_target_multiplier = multiplier;
        opts.dust_relay_fee_rate = CFeeRate{configured};
        return opts;
    }
};

/** Records removal notifications. */
struct Listener final : CValidationInterface {
    std::vector<std::pair<Txid, MemPoolRemovalReason>> removed;
    // Runs parallel to `removed`: the same index describes the same notice.
    std::vector<uint64_t> sequences;
    // Counts calls, not transactions, so a block that removes several still adds one.
    size_t block_notifications{0};
    void TransactionRemovedFromMempool(const CTransactionRef& tx, MemPoolRemovalReason reason, uint64_t sequence) override
    {
        removed.emplace_back(tx->GetHash(), reason);
        sequences.push_back(sequence);
    }
    void MempoolTransactionsRemovedForBlock(const std::vector<RemovedMempoolTransactionInfo>&, unsigned int) override
    {
        ++block_notifications;
    }
};
} // namespace

TEST(DynamicDustTest, FeeEstimateTimesMultiplier)
{
    struct Case {
        CAmount estimate;
        int32_t multiplier;
        CAmount expected;
    };
    // 1001 * 3000 / 1000 = 3003; 1001 * 1500 / 1000 = 1501.5, which is rounded down to 1501; 10 *
    // 3000 / 1000 = 30 lies below the configured 100, so the floor wins.
    for (const Case& c : std::vector<Case>{{1001, 3000, 3003},
                                          {1001, 1500, 1501},
                                          {10, 3000, 100},
                                          // An estimate near the 64-bit range times the largest multiplier saturates.
                                          {std::numeric_limits<CAmount>::max() / 2, 2'147'483'647, std::numeric_limits<CAmount>::max()}}) {
        DustFixture d;
        d.estimator.rate = CFeeRate{c.estimate};
        PoolFixture f{d.Options(-6, c.multiplier, 100)};
        f.pool->UpdateDynamicDustFeerate();
        EXPECT_EQ(f.pool->GetDustRelayFeeRate(), CFeeRate{c.expected}) << c.estimate << " x " << c.multiplier;
        // The sign only selects the estimator; the target it receives is positive.
        EXPECT_EQ(d.estimator.asked_target, 6);
        EXPECT_EQ(d.estimator.asked_threshold, 0.8);
        EXPECT_EQ(d.estimator.asked_horizon, EstimatorHorizon::LONG);
    }
}

TEST(DynamicDustTest, PoolPositionTakesTheEntryReachingTheTarget)
{
    DustFixture d;
    PoolFixture f{d.Options(1, 3000, 3000)};
    // 1 input and 8 outputs: 299 vB at 10 qnt/vB; 1 input and 24 outputs: 795 vB at 5 qnt/vB.
    f.MustAdd(f.Spend({f.Coin()}, 2990, 8), 2990);
    // The first entry covers only 299 of the 1,000 vB asked for. The second brings the total to
    // 1,094, so its rate counts: 3975 / 795 = 5 per vB, or 5,000 per 1,000 vB, and tripled 15,000.
    f.MustAdd(f.Spend({f.Coin()}, 3975, 24), 3975);
    f.pool->UpdateDynamicDustFeerate();
    EXPECT_EQ(f.pool->GetDustRelayFeeRate(), CFeeRate{15000});
    // A target deeper than the pool: the floor comes back.
    DustFixture deep;
    PoolFixture g{deep.Options(5, 3000, 3000)};
    // 299 vB never reaches a depth of 5,000, so there is no entry to take a rate from.
    g.MustAdd(g.Spend({g.Coin()}, 2990, 8), 2990);
    g.pool->UpdateDynamicDustFeerate();
    EXPECT_EQ(g.pool->GetDustRelayFeeRate(), CFeeRate{3000});
}

TEST(MempoolNotificationTest, ReplacedAndBlockRemovals)
{
    // Callbacks run at once on the calling thread, which is why the listener can be examined
    // straight after Apply with no queue to drain.
    ValidationSignals signals{std::make_unique<util::ImmediateTaskRunner>()};
    Listener listener;
    signals.RegisterValidationInterface(&listener);
    kernel::MemPoolOptions opts = PoolFixture::Default();
    opts.signals = &signals;
    PoolFixture f{opts};
    const COutPoint coin = f.Coin();
    const auto original = f.Spend({coin}, 1000);
    f.MustAdd(original, 1000);
    const auto confirmed = f.Spend({f.Coin()}, 1000);
    f.MustAdd(confirmed, 1000);
    // Spends the same coin as the original, so the two cannot both stay in the pool.
    const auto replacement = f.Spend({coin}, 5000);
    {
        LOCK2(::cs_main, f.pool->cs);
        // Read before the change, because the removal notice must carry the number that was
        // current then.
        const uint64_t next = f.pool->GetSequence();
        auto changes = f.pool->GetChangeSet();
        changes->StageAddition(replacement, 5000, 0, 100, 0, CoinAgeInputSums(*replacement, f.coins, 101), false, 0, 0, {});
        // The conflicting transaction is staged for removal by hand; Apply then performs the
        // addition and the removal as one change.
        changes->StageRemoval(*f.pool->GetIter(original->GetHash()));
        changes->Apply();
        ASSERT_EQ(listener.removed.size(), 1u);
        EXPECT_EQ(listener.removed[0], std::make_pair(original->GetHash(), MemPoolRemovalReason::REPLACED));
        EXPECT_EQ(listener.sequences[0], next);
        f.pool->RemoveForConnectedBlock({confirmed}, 101);
        // The replaced and the confirmed transaction moved the counter by one each, although only
        // the first caused a per-transaction notice.
        EXPECT_EQ(f.pool->GetSequence(), next + 2);
    }
    // Still one: a confirmed transaction is reported through the block notice alone.
    EXPECT_EQ(listener.removed.size(), 1u);
    EXPECT_EQ(listener.block_notifications, 1u);
    // The signals were given the address of a local listener, so it is unregistered before it goes
    // out of scope.
    signals.UnregisterAllValidationInterfaces();
}

TEST(MempoolScriptReuseTest, UsersAreCountedInMemoryAndOverwritten)
{
    PoolFixture f;
    const SpkHash key = ComputeSpkHash(P2WPKH());
    // Flags are attached between staging and Apply, through the handle that StageAddition returns.
    // A failed ASSERT_TRUE leaves only this lambda, not the whole test.
    const auto add_with_flags = [&](const CTransactionRef& tx, uint32_t flags) {
        LOCK2(::cs_main, f.pool->cs);
        auto changes = f.pool->GetChangeSet();
        const auto it =
            changes->StageAddition(tx, 1000, 0, 100, 0, CoinAgeInputSums(*tx, f.coins, 101), false, 0, 0, {});
        changes->SpkFlags(it)[key] = flags;
        ASSERT_TRUE(changes->CalculateMemPoolAncestors(it, CTxMemPool::Limits::NoLimits()));
        changes->Apply();
    };
    const auto first = f.Spend({f.Coin()}, 1000);
    add_with_flags(first, SPK_USE_PAID);
    // Taken while the pool holds one flagged transaction, to be compared at the end with one
    // unflagged transaction of the same shape.
    const size_t one_usage = f.pool->DynamicMemoryUsage();
    const auto second = f.Spend({f.Coin()}, 1000);
    add_with_flags(second, SPK_USE_PAID | SPK_USE_SPENT);
    {
        LOCK(f.pool->cs);
        // The pair holds the last payer to the script, then the last spender from it. The second
        // transaction has both flags, so it displaces the first as payer and fills the empty
        // spender slot.
        EXPECT_EQ(f.pool->GetSpkUsers(key).first->GetHash(), second->GetHash());
        EXPECT_EQ(f.pool->GetSpkUsers(key).second->GetHash(), second->GetHash());
        // Removing a transaction that no longer owns the slot must leave the newer user in place.
        f.pool->RemoveWithDescendants(*first, MemPoolRemovalReason::EXPIRY);
        EXPECT_EQ(f.pool->GetSpkUsers(key).first->GetHash(), second->GetHash());
        f.pool->RemoveWithDescendants(*second, MemPoolRemovalReason::EXPIRY);
        EXPECT_FALSE(f.pool->GetSpkUsers(key).first);
    }
    // The records are part of the pool's memory, so -maxmempool bounds them too: 96 bytes for the
    // pool's script-usage element, and 80 for the entry's flag element (a 32-byte tree node header,
    // the 20-byte key and 4-byte flags padded to 24: 56 bytes, which the allocator's 16-byte
    // granularity with its header makes (56 + 31) / 16 * 16 = 80).
    const auto plain = f.Spend({f.Coin()}, 1000);
    // The pool was empty again before this, so the two measurements differ only by the usage
    // records.
    f.MustAdd(plain, 1000);
    EXPECT_EQ(one_usage - f.pool->DynamicMemoryUsage(), 96u + 80u);
}

TEST(MempoolCoinsViewTest, PoolAndPackageOutputs)
{
    PoolFixture f;
    const COutPoint confirmed = f.Coin();
    const auto pooled = f.Spend({confirmed}, 1000, 2);
    f.MustAdd(pooled, 1000);
    CCoinsViewMemPool view{&f.coins, *f.pool};
    const auto coin = view.GetCoin(COutPoint{pooled->GetHash(), 1});
    ASSERT_TRUE(coin);
    // The largest 32-bit signed value stands in for a height, marking a coin that no block has
    // confirmed.
    EXPECT_EQ(coin->nHeight, 2147483647u);
    EXPECT_FALSE(coin->IsCoinBase());
    // The transaction has outputs 0 and 1 only.
    EXPECT_FALSE(view.GetCoin(COutPoint{pooled->GetHash(), 2}));
    // HaveCoin does not report pool outputs, unlike GetCoin, so the two are not interchangeable on
    // this view.
    EXPECT_FALSE(view.HaveCoin(COutPoint{pooled->GetHash(), 0}));
    // The confirmed coin a pool transaction spends is still served from the base.
    EXPECT_TRUE(view.GetCoin(confirmed));

    const auto package_tx = MakeTx({COutPoint{pooled->GetHash(), 0}}, {7});
    // The transaction never enters the pool; its outputs are known to this view alone.
    view.PackageAddTransaction(package_tx);
    EXPECT_EQ(view.GetCoin(COutPoint{package_tx->GetHash(), 0})->out.nValue, 7);
    // The two are pool output 1, looked up above, and the package's single output.
    EXPECT_EQ(view.GetNonBaseCoins().size(), 2u);
    view.Reset();
    EXPECT_FALSE(view.GetCoin(COutPoint{package_tx->GetHash(), 0}));
    EXPECT_TRUE(view.GetNonBaseCoins().empty());
    // Reset drops only what the view gathered itself; pool outputs are looked up afresh.
    EXPECT_TRUE(view.GetCoin(COutPoint{pooled->GetHash(), 1}));
}
