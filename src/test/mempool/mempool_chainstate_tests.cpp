// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <test/lib/chain_builder.h>
#include <test/lib/scoped_chain.h>
#include <test/mempool/acceptance_test_util.h>

#include <mempool_chainstate.h>
#include <node/coin.h>
#include <policy/policy.h>
#include <txmempool.h>
#include <validation.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace acceptance_test;
using Type = MempoolAcceptResult::ResultType;

namespace {
// Runs the pool against chain state: acceptance, reorganisations, coin lookup and policy changes
// made from another thread. Most tests use this fixture, which joins a built regtest chain to a
// pool through the hooks; the shorter-tip test uses the lighter AcceptFixture. Coins are written
// straight into the chain's coin set under cs_main, and transactions spending them then go through
// Accept. Member order matters: the chain parameters are selected before the builder is made, and
// the hooks, which refer to the pool, are destroyed before it.
struct ChainPool {
    // The process-wide parameters that policy reads are the builder's chain's.
    const ScopedChain selected{ChainKind::REGTEST};
    test::ChainBuilder builder;
    std::unique_ptr<CTxMemPool> pool;
    std::unique_ptr<MempoolChainstateHooks> hooks;

    ChainPool()
    {
        kernel::MemPoolOptions opts;
        // With a ratio of 1 the consistency check runs whenever it is called, rather than on a
        // random share of the calls.
        opts.consistency_check_ratio = 1;
        bilingual_str error;
        pool = std::make_unique<CTxMemPool>(opts, error);
        hooks = std::make_unique<MempoolChainstateHooks>(*pool);
        // Connected before the chain is extended, so the hooks already know the chain state when
        // the blocks arrive.
        hooks->SetChainstateManager(&builder.Chainman());
        builder.ExtendBy(3);
    }

    // Takes cs_main itself and uses the current time as the entry time.
    MempoolAcceptResult Accept(const CTransactionRef& tx)
    {
        LOCK(::cs_main);
        return AcceptToMemoryPool(builder.Active(), *pool, tx, NodeTimeSeconds(), {}, false);
    }
};
} // namespace

TEST(MempoolChainstateTest, AcceptanceThroughTheChainState)
{
    ChainPool c;
    COutPoint coin;
    {
        LOCK(::cs_main);
        coin = c.builder.AddCoin(1'000'000, AnyoneP2WSH());
    }
    const auto tx = Tx({coin}, {900'000});
    const auto result = c.Accept(tx);
    EXPECT_EQ(result.m_result_type, Type::VALID) << result.m_state.GetRejectReason() << " " << result.m_state.GetDebugMessage();
    EXPECT_EQ(c.pool->size(), 1u);
    // A script that fails is refused by the real script checks.
    CMutableTransaction bad{*Tx({COutPoint{tx->GetHash(), 0}}, {800'000})};
    // Only the witness is changed. The input exists in the pool and the fee is again 100,000, so
    // the refusal comes from the script and not from an earlier check.
    bad.vin[0].scriptWitness.stack = {{0x00}};
    const auto refused = c.Accept(MakeTransactionRef(bad));
    EXPECT_EQ(refused.m_result_type, Type::INVALID);
    LOCK(::cs_main);
    // The pool is checked as of the next block, the first that could hold its transactions, hence
    // the height plus one.
    c.hooks->Check(c.builder.Active().CoinsTip(), c.builder.Active().m_chain.Height() + 1);
}

TEST(MempoolChainstateTest, NoPoolGivesNoMempool)
{
    ChainPool c;
    LOCK(::cs_main);
    // The input names a coin that does not exist, yet the result speaks of the pool: its absence
    // is decided before any input is looked up.
    const auto result = ProcessMempoolTransaction(c.builder.Chainman(), nullptr, Tx({COutPoint{Txid{}, 0}}, {1}), false, {});
    EXPECT_EQ(result.m_state.GetResult(), TxValidationResult::TX_NO_MEMPOOL);
    EXPECT_EQ(result.m_state.GetRejectReason(), "no-mempool");
}

TEST(MempoolChainstateTest, ReorganisationReaddsOrDrops)
{
    for (const bool add_back : {true, false}) {
        ChainPool c;
        COutPoint coin;
        {
            LOCK(::cs_main);
            coin = c.builder.AddCoin(1'000'000, AnyoneP2WSH());
        }
        // A transaction of a disconnected block, with a child already waiting in the pool.
        const auto parent = Tx({coin}, {900'000});
        const auto child = Tx({COutPoint{parent->GetHash(), 0}}, {800'000});
        {
            LOCK(::cs_main);
            // Makes the parent's output a chain coin, as if a block had confirmed it, so that the
            // child can enter alone. The coin the parent spends stays in the set, which later lets
            // the parent enter too.
            AddTransactionCoins(c.builder.Active().CoinsTip(), *parent, c.builder.Tip()->nHeight);
        }
        ASSERT_EQ(c.Accept(child).m_result_type, Type::VALID);
        {
            LOCK(::cs_main);
            CCoinsViewCache& coins = c.builder.Active().CoinsTip();
            // Undoes the confirmation by hand. The output has to be gone before the update below,
            // or the child would still find its input in the chain.
            coins.SpendCoin(COutPoint{parent->GetHash(), 0});
            c.hooks->UpdateCoinAgeForBlock(*parent, static_cast<unsigned>(c.builder.Tip()->nHeight), false);
            // cs_main is already held; the pool's lock comes second, in the same order as
            // elsewhere in these tests.
            LOCK(c.pool->cs);
            // With add_back the parent enters the pool and is linked to the child already there.
            // Without it the child's input exists nowhere, so the child is removed.
            c.hooks->UpdateAfterReorg({parent}, c.builder.Active().m_chain, coins, add_back);
            c.hooks->Check(coins, c.builder.Active().m_chain.Height() + 1);
        }
        if (add_back) {
            EXPECT_EQ(c.pool->size(), 2u);
            LOCK(c.pool->cs);
            // The count includes the entry itself: the child and its parent.
            EXPECT_EQ(c.pool->GetEntry(child->GetHash())->GetCountWithAncestors(), 2u);
        } else {
            EXPECT_EQ(c.pool->size(), 0u);
        }
    }
}

TEST(MempoolChainstateTest, CoinLookupSeesChainAndPool)
{
    ChainPool c;
    COutPoint confirmed;
    {
        LOCK(::cs_main);
        confirmed = c.builder.AddCoin(1'000'000, AnyoneP2WSH());
    }
    const auto tx = Tx({confirmed}, {900'000});
    ASSERT_EQ(c.Accept(tx).m_result_type, Type::VALID);
    // The last two entries start with a made-up coin of value 5, height 7 and the coinbase flag
    // set, so the checks can tell an entry that was cleared from one left untouched.
    std::map<COutPoint, Coin> coins{{confirmed, Coin{}},
                                    {COutPoint{tx->GetHash(), 0}, Coin{}},
                                    {COutPoint{tx->GetHash(), 1}, Coin{CTxOut{5, CScript{}}, 7, true}},
                                    {COutPoint{Txid{}, 3}, Coin{CTxOut{5, CScript{}}, 7, true}}};
    node::LookupUnspentCoins(c.builder.Chainman(), *c.pool, coins);
    // The chain state's coin is found although a pool transaction spends it.
    EXPECT_EQ(coins.at(confirmed).out.nValue, 1'000'000);
    // The placeholder height of an unconfirmed coin: this output exists only in the pool.
    EXPECT_EQ(coins.at(COutPoint{tx->GetHash(), 0}).nHeight, 2147483647u);
    EXPECT_FALSE(coins.at(COutPoint{tx->GetHash(), 0}).IsCoinBase());
    // Past the pool transaction's outputs, and unknown: cleared.
    EXPECT_EQ(coins.at(COutPoint{tx->GetHash(), 1}).out.nValue, -1);
    // A cleared entry is a null coin: value -1, height 0 and no coinbase flag.
    EXPECT_EQ(coins.at(COutPoint{tx->GetHash(), 1}).nHeight, 0u);
    EXPECT_EQ(coins.at(COutPoint{Txid{}, 3}).out.nValue, -1);
    EXPECT_FALSE(coins.at(COutPoint{Txid{}, 3}).IsCoinBase());
}

TEST(MempoolChainstateTest, KeepOrRemoveAfterAShorterTip)
{
    AcceptFixture f;
    CMutableTransaction locked{*Tx({f.Coin()}, {900'000})};
    locked.nLockTime = 100; // final at height 101, not at 96
    const auto lock_time = MakeTransactionRef(locked);
    // Version 2 is needed for the sequence number to act as a relative lock. The coin from height
    // 90 becomes spendable at 90 + 8 = 98, which allows height 101 but not 96.
    const auto relative = Tx({f.Coin(1'000'000, 90)}, {900'000}, 2, 8); // 8 blocks after height 90
    const auto plain = Tx({f.Coin()}, {900'000});
    for (const auto& tx : {lock_time, relative, plain}) ASSERT_EQ(f.Accept(tx).m_result_type, Type::VALID);
    // Has no lock of its own; it is here to show that descendants leave with their parent.
    const auto child = Tx({COutPoint{relative->GetHash(), 0}}, {800'000});
    ASSERT_EQ(f.Accept(child).m_result_type, Type::VALID);

    // The chain loses its last five blocks; nothing is offered back.
    IndexedChain shorter;
    // A tip at height 95 makes 96 the next height, the one the locks are judged against.
    shorter.SetTip(f.chain.blocks[95]);
    MempoolChainstateHooks hooks{*f.pool};
    {
        LOCK2(::cs_main, f.pool->cs);
        // The list of disconnected transactions is empty, so the flag has nothing to add and only
        // the removal of entries that are no longer final is at work.
        hooks.UpdateAfterReorg({}, shorter, f.chain.coins, /*add_to_mempool=*/true);
    }
    // Of four entries, the two locked ones and the child go.
    EXPECT_EQ(f.pool->size(), 1u);
    EXPECT_TRUE(f.pool->exists(GenTxid::Txid(plain->GetHash().ToUint256())));
}

// The GUI changes the running pool's policy while the node accepts transactions: the changes go
// through UpdateOptions and the process-wide atomics, which a ThreadSanitizer run must find clean.
TEST(MempoolChainstateTest, PolicyChangesDuringAcceptance)
{
    ChainPool c;
    std::vector<COutPoint> coins;
    {
        LOCK(::cs_main);
        // All coins are made before the second thread starts, so from then on it competes only
        // with acceptance and the dust update.
        for (int i = 0; i < 40; ++i) coins.push_back(c.builder.AddCoin(1'000'000, AnyoneP2WSH()));
    }
    std::atomic<bool> done{false};
    std::thread writer{[&] {
        // The remainders keep the values changing from pass to pass, while each stays mild enough
        // for a fee of 100,000 to pass whichever mix a transaction meets.
        for (int i = 0; !done.load(); ++i) {
            c.pool->UpdateOptions([&](kernel::MemPoolOptions& opts) {
                opts.min_relay_fee_rate = CFeeRate{1000 + i % 2};
                opts.incremental_relay_fee_rate = CFeeRate{1000 + i % 3};
                opts.rbf_policy = i % 2 ? ReplacementPolicy::OPTIN : ReplacementPolicy::ALWAYS;
                opts.limits.ancestor_count = 25 + i % 2;
                opts.standard_only = true;
                opts.max_legacy_sigops = MAX_TX_LEGACY_SIGOPS - i % 2;
                opts.dust_relay_target = i % 2 ? 100 : 0;
                opts.dust_target_multiplier = 3000 + i % 2;
            });
            // A process-wide setting outside the pool's options, so it is changed separately from
            // UpdateOptions.
            SetBytesPerSigOp(DEFAULT_BYTES_PER_SIGOP + i % 2);
        }
    }};
    size_t accepted{0};
    for (const COutPoint& coin : coins) {
        if (c.Accept(Tx({coin}, {900'000})).m_result_type == Type::VALID) ++accepted;
        // The scheduler's dust update reads the dynamic dust options too.
        c.pool->UpdateDynamicDustFeerate();
    }
    // Set before the join, since the writer loops until it sees the flag.
    done = true;
    writer.join();
    // Puts the process-wide value back so that later tests in the same process see the default.
    SetBytesPerSigOp(DEFAULT_BYTES_PER_SIGOP);
    // No change of policy in mid-run may cost a transaction: all 40 are accepted and all stay.
    EXPECT_EQ(accepted, coins.size());
    EXPECT_EQ(c.pool->size(), coins.size());
}
