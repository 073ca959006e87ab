// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <consensus/consensus.h>
#include <key_io.h>
#include <wallet/receive.h>
#include <wallet/test/wallet_test_util.h>

#include <gtest/gtest.h>

#include <cstring>

namespace wallet {
namespace {

// Exercises the wallet's credit, debit, change, trust and balance calculations against hand-built
// transactions. Each test gets a fresh descriptor wallet whose last processed block is at height
// TIP, takes scripts from it, links transactions by outpoint and inserts them in a chosen state.
// Per-transaction functions are mostly called under m_wallet_mutex, while the wallet-wide totals
// are asked for after that lock's scope has ended. Insertion order matters: a later spender
// changes what its parent contributes and clears the parent's cached amounts.
const COutPoint FOREIGN_OUTPOINT{Txid::FromUint256(uint256::FromByte(8)), 2};
// Pays a key hash the test wallet does not own, so an output to it adds neither credit nor change.
const CScript FOREIGN_SCRIPT{DestinationToScript(PKHash{Blob160{"0707070707070707070707070707070707070707"}})};
// Depth counts from here: a transaction confirmed at height h has depth TIP - h + 1, so one
// confirmed at TIP has depth 1.
constexpr int TIP{1000};

class ReceiveTest : public WalletFixture
{
protected:
    void SetUp() override
    {
        WalletFixture::SetUp();
        wallet = MakeDescriptorWallet();
        // Held to the end of SetUp because the last processed block is set under the wallet mutex;
        // the tests then start unlocked.
        LOCK(wallet->m_wallet_mutex);
        wallet->SetLastBlockProcessed(TIP, uint256::FromByte(0xaa));
    }

    // Draws a new bech32 receiving address and returns its script. The address enters the address
    // book even with the default empty label, so outputs to it do not count as change.
    CScript NewScript(const std::string& label = "")
    {
        auto dest{wallet->NewReceivingDestination(OutputType::BECH32, label)};
        EXPECT_TRUE(dest);
        return DestinationToScript(*dest);
    }

    // The block hash is the same for every height; the height is what the depth calculations in
    // these tests vary.
    static WalletTxState ConfirmedAt(int height) { return WalletTxConfirmed{uint256::FromByte(1), height, 0}; }

    // Inserts the transaction, or updates the state of a record already held under the same id.
    // The returned reference points at the wallet's own record, so a test can watch its caches and
    // trust change after later calls.
    const CWalletTx& Add(const CTransactionRef& tx, const WalletTxState& state)
    {
        const CWalletTx* wtx{wallet->AddToWallet(tx, state)};
        EXPECT_NE(wtx, nullptr);
        return *wtx;
    }

    // Fixes the avoid-reuse argument to true; the test that needs it false calls
    // ComputeWalletBalance directly. Callers let their lock scopes end first.
    BalanceTotals Balance(int min_depth) { return ComputeWalletBalance(*wallet, min_depth, true); }

    std::unique_ptr<CWallet> wallet;
};

TEST_F(ReceiveTest, CreditRangeErrors)
{
    // The two values just outside the valid range 0 to MAX_MONEY, one on each side.
    for (CAmount bad : {CAmount{-1}, MAX_MONEY + 1}) {
        try {
            OutputGetCredit(*wallet, CTxOut{bad, FOREIGN_SCRIPT}, ISMINE_ANY);
            // Reached only when nothing was thrown, so a silently accepted amount fails the test
            // and is printed.
            ADD_FAILURE() << bad;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "OutputGetCredit: value out of range");
        }
        LOCK(wallet->m_wallet_mutex);
        EXPECT_THROW(OutputGetChange(*wallet, CTxOut{bad, FOREIGN_SCRIPT}), std::runtime_error);
    }
    const CScript mine{NewScript()};
    CMutableTransaction big;
    // Each output alone is within range, but together they come to 3,000,000,000,000,000, which is
    // above MAX_MONEY. The per-output check passes and the check on the running sum must throw.
    big.vout.emplace_back(1'500'000'000'000'000, mine);
    big.vout.emplace_back(1'500'000'000'000'000, mine);
    try {
        TxGetCredit(*wallet, CTransaction{big}, ISMINE_ANY);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        // The prefix tells which check fired: "TxGetCredit" is the sum, "OutputGetCredit" would be
        // a single output.
        EXPECT_STREQ(e.what(), "TxGetCredit: value out of range");
    }
    // The same amounts to a change address overflow the change sum.
    auto change_dest{wallet->NewChangeDestination(OutputType::BECH32)};
    ASSERT_TRUE(change_dest);
    // Only the scripts are replaced; the amounts stay. Each call below builds a new CTransaction
    // from the edited outputs.
    for (CTxOut& out : big.vout) out.scriptPubKey = DestinationToScript(*change_dest);
    try {
        TxGetChange(*wallet, CTransaction{big});
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "TxGetChange: value out of range");
    }
    // Under the watch-only filter neither output counts, so nothing overflows.
    EXPECT_EQ(TxGetCredit(*wallet, CTransaction{big}, ISMINE_WATCHED), 0);
}

TEST_F(ReceiveTest, NoInputsAndFilterZero)
{
    const CScript mine{NewScript()};
    CMutableTransaction mtx;
    // The transaction has an output but no inputs, which is the edge case for everything that
    // loops over inputs.
    mtx.vout.emplace_back(5000, mine);
    const CWalletTx& wtx{Add(MakeTransactionRef(mtx), ConfirmedAt(TIP))};
    LOCK(wallet->m_wallet_mutex);
    EXPECT_EQ(CachedWalletTxDebit(*wallet, wtx, ISMINE_ANY), 0);
    EXPECT_FALSE(IsWalletTxOutgoing(*wallet, wtx, ISMINE_ANY));
    // With no inputs there is none that fails the ownership test, so the answer is true even
    // though nothing was spent from the wallet.
    EXPECT_TRUE(TxAllInputsOwned(*wallet, *wtx.tx, ISMINE_SPENDABLE));
    EXPECT_EQ(CachedWalletTxCredit(*wallet, wtx, 0), 0);
    EXPECT_EQ(CachedWalletTxDebit(*wallet, wtx, ISMINE_USED_ADDRESS), 0);
    // None of the queries so far stored an amount: the debit of a transaction without inputs, the
    // zero filter and the used-address filter all return 0 and leave the cache untouched.
    EXPECT_TRUE(wtx.m_cache_empty);
    EXPECT_EQ(CachedWalletTxCredit(*wallet, wtx, ISMINE_SPENDABLE), 5000);
    EXPECT_FALSE(wtx.m_cache_empty);
    // A filter of 8 is refused with an exception and is not answered with an amount.
    EXPECT_THROW(CachedWalletTxAmount(*wallet, wtx, AMOUNT_CREDIT, 8), std::out_of_range);
}

TEST_F(ReceiveTest, AvailableCreditCachesSingleKindsAndResetsOnSpend)
{
    const CScript mine{NewScript()};
    const CTransactionRef funding{MakeSpend(FOREIGN_OUTPOINT, mine, 7000)};
    const CWalletTx& wtx{Add(funding, ConfirmedAt(TIP))};
    {
        LOCK(wallet->m_wallet_mutex);
        EXPECT_EQ(CachedTxGetAvailableCredit(*wallet, wtx, ISMINE_SPENDABLE), 7000);
        // The combined filter gives the same 7000, because the only output is spendable.
        EXPECT_EQ(CachedTxGetAvailableCredit(*wallet, wtx, ISMINE_ANY), 7000);
        const uint8_t cached{wtx.m_cached_amounts[AMOUNT_AVAILABLE_CREDIT].cached};
        // The mask has one bit per filter value. Only the bit for ISMINE_SPENDABLE is set, so the
        // ISMINE_ANY query above left no entry of its own.
        EXPECT_EQ(cached, 1u << ISMINE_SPENDABLE);
    }
    // A spender resets the parent's caches; the next query recomputes.
    Add(MakeSpend(COutPoint{funding->GetHash(), 0}, FOREIGN_SCRIPT, 6000), WalletTxInMempool{});
    LOCK(wallet->m_wallet_mutex);
    EXPECT_TRUE(wtx.m_cache_empty);
    // A spender that is merely in the mempool already makes the output unavailable, so the 7000
    // drops to 0.
    EXPECT_EQ(CachedTxGetAvailableCredit(*wallet, wtx, ISMINE_SPENDABLE), 0);
    EXPECT_FALSE(wtx.m_cache_empty);
}

TEST_F(ReceiveTest, ChangeFollowsTheAddressBook)
{
    const CScript labelled{NewScript("savings")};
    const CScript unlabelled{NewScript()};
    auto change_dest{wallet->NewChangeDestination(OutputType::BECH32)};
    ASSERT_TRUE(change_dest);
    const CScript change{DestinationToScript(*change_dest)};
    LOCK(wallet->m_wallet_mutex);
    // Change means an output that is the wallet's own and has no address book entry. The labelled
    // script fails the second condition and the foreign one fails the first.
    EXPECT_FALSE(ScriptCountsAsChange(*wallet, labelled));
    EXPECT_TRUE(ScriptCountsAsChange(*wallet, change));
    EXPECT_FALSE(ScriptCountsAsChange(*wallet, FOREIGN_SCRIPT));
    // An empty label is still a label.
    EXPECT_FALSE(ScriptCountsAsChange(*wallet, unlabelled));
    CMutableTransaction mtx;
    mtx.vout.emplace_back(100, labelled);
    mtx.vout.emplace_back(200, change);
    mtx.vout.emplace_back(400, FOREIGN_SCRIPT);
    // The amounts 100, 200 and 400 give a different total for every combination, so 200 shows that
    // the change output alone was counted; 600, for instance, would mean the foreign one was added
    // too.
    EXPECT_EQ(TxGetChange(*wallet, CTransaction{mtx}), 200);
}

TEST_F(ReceiveTest, TrustAndBalances)
{
    const CScript a{NewScript()};
    const CScript b{NewScript()};
    // Confirmed at depth 1, then the wallet's own unconfirmed spend of it back to itself.
    const CTransactionRef confirmed{MakeSpend(FOREIGN_OUTPOINT, a, 10000)};
    Add(confirmed, ConfirmedAt(TIP));
    const CTransactionRef own_spend{MakeSpend(COutPoint{confirmed->GetHash(), 0}, b, 9000)};
    const CWalletTx& own{Add(own_spend, WalletTxInMempool{})};
    // Its child, spending the unconfirmed own output.
    const CTransactionRef grandchild{MakeSpend(COutPoint{own_spend->GetHash(), 0}, a, 8000)};
    const CWalletTx& child{Add(grandchild, WalletTxInMempool{})};
    // Incoming from outside, in the mempool.
    const CWalletTx& incoming{Add(MakeSpend(COutPoint{Txid::FromUint256(uint256::FromByte(3)), 0}, a, 500),
                                  WalletTxInMempool{})};
    // Inactive and block-conflicted incoming transactions count nowhere.
    Add(MakeSpend(COutPoint{Txid::FromUint256(uint256::FromByte(4)), 0}, a, 60), WalletTxInactive{});
    Add(MakeSpend(COutPoint{Txid::FromUint256(uint256::FromByte(5)), 0}, a, 70),
        WalletTxBlockConflicted{uint256::FromByte(2), TIP});
    {
        LOCK(wallet->m_wallet_mutex);
        // Trust of an unconfirmed transaction runs through its parents: the first spend rests on a
        // confirmed output of the wallet, and its child rests on that spend. The incoming one
        // spends an output the wallet does not hold.
        EXPECT_TRUE(IsWalletTxTrusted(*wallet, own));
        EXPECT_TRUE(IsWalletTxTrusted(*wallet, child));
        EXPECT_FALSE(IsWalletTxTrusted(*wallet, incoming));
    }
    // Only the grandchild's 8000 is unspent among the own chain.
    const BalanceTotals at0{Balance(0)};
    // The 10000 and 9000 outputs are each spent by the next link, so they add nothing.
    EXPECT_EQ(at0.m_spendable_trusted, 8000);
    EXPECT_EQ(at0.m_spendable_pending, 500);
    EXPECT_EQ(at0.m_watch_trusted + at0.m_watch_pending + at0.m_spendable_immature, 0);
    // Minimum depth 1: the unconfirmed own spends are trusted but too shallow.
    EXPECT_EQ(Balance(1).m_spendable_trusted, 0);
    // The minimum depth limits the trusted total only. The incoming 500 stays pending, and the
    // 8000 that was too shallow is not moved there.
    EXPECT_EQ(Balance(1).m_spendable_pending, 500);

    wallet->m_spendzeroconfchange = false;
    const BalanceTotals off{Balance(0)};
    EXPECT_EQ(off.m_spendable_trusted, 0);
    // Without zero-confirmation change the wallet's own unconfirmed 8000 loses its trust and joins
    // the incoming 500, which makes 8500.
    EXPECT_EQ(off.m_spendable_pending, 8500);
}

TEST_F(ReceiveTest, BalancesOfForgedRecordsStopAtTheMoneyRange)
{
    // Each record's credit is in range, but a damaged wallet file may hold more records than a
    // 64-bit total holds: 4,393 of MAX_MONEY pass 2^63 - 1, confirmed and in the pool alike.
    const CScript a{NewScript()};
    for (uint32_t i = 0; i < 4'393; ++i) {
        uint256 from;
        // Writing the counter into the hash gives each round its own funding outpoint, and the
        // indexes 0 and 1 keep the confirmed and the pool record apart. With equal inputs the
        // transactions would share an id and fold into one record.
        std::memcpy(from.data(), &i, sizeof(i));
        Add(MakeSpend(COutPoint{Txid::FromUint256(from), 0}, a, MAX_MONEY), ConfirmedAt(TIP));
        Add(MakeSpend(COutPoint{Txid::FromUint256(from), 1}, a, MAX_MONEY), WalletTxInMempool{});
    }
    const BalanceTotals totals{Balance(0)};
    // Each total stops at MAX_MONEY on its own; neither wraps round to a negative number nor
    // throws.
    EXPECT_EQ(totals.m_spendable_trusted, MAX_MONEY);
    EXPECT_EQ(totals.m_spendable_pending, MAX_MONEY);
    EXPECT_EQ(totals.m_watch_trusted + totals.m_watch_pending + totals.m_spendable_immature, 0);
}

TEST_F(ReceiveTest, OwnSpendsOfUntrustedParentsStayUntrusted)
{
    const CScript a{NewScript()};
    // Unconfirmed from outside: never trusted. The wallet's own spends down the chain inherit that.
    const CTransactionRef incoming{MakeSpend(FOREIGN_OUTPOINT, a, 10000)};
    Add(incoming, WalletTxInMempool{});
    const CTransactionRef own_spend{MakeSpend(COutPoint{incoming->GetHash(), 0}, a, 9000)};
    const CWalletTx& own{Add(own_spend, WalletTxInMempool{})};
    const CTransactionRef grandchild{MakeSpend(COutPoint{own_spend->GetHash(), 0}, a, 8000)};
    const CWalletTx& child{Add(grandchild, WalletTxInMempool{})};
    {
        LOCK(wallet->m_wallet_mutex);
        std::set<uint256> trusted_parents;
        // The deeper transaction is asked first, so the walk has to go through both unconfirmed
        // parents before it fails at the incoming one.
        EXPECT_FALSE(IsWalletTxTrusted(*wallet, child, trusted_parents));
        EXPECT_FALSE(IsWalletTxTrusted(*wallet, own, trusted_parents));
        // Only parents proven trusted enter the shared set.
        EXPECT_TRUE(trusted_parents.empty());
    }
    const BalanceTotals totals{Balance(0)};
    EXPECT_EQ(totals.m_spendable_trusted, 0);
    // Only the last link is unspent, so 8000 is pending, not the 27000 the three outputs add up
    // to.
    EXPECT_EQ(totals.m_spendable_pending, 8000);

    // Once the incoming transaction confirms, the whole chain is trusted and the set remembers
    // the parents it proved.
    Add(incoming, ConfirmedAt(TIP));
    LOCK(wallet->m_wallet_mutex);
    std::set<uint256> trusted_parents;
    EXPECT_TRUE(IsWalletTxTrusted(*wallet, child, trusted_parents));
    // The set holds the two ancestors but not the child itself, since only parents are recorded.
    EXPECT_EQ(trusted_parents, (std::set<uint256>{incoming->GetHash().ToUint256(), own_spend->GetHash().ToUint256()}));
}

TEST_F(ReceiveTest, DepthRulesAndTrustedParentsOutsideTheWallet)
{
    const CScript a{NewScript()};
    const CTransactionRef at_tip{MakeSpend(FOREIGN_OUTPOINT, a, 3000)};
    Add(at_tip, ConfirmedAt(TIP));
    EXPECT_EQ(Balance(1).m_spendable_trusted, 3000);
    EXPECT_EQ(Balance(2).m_spendable_trusted, 0);
    // A confirmed output below the minimum depth is left out altogether; it does not turn into a
    // pending one.
    EXPECT_EQ(Balance(2).m_spendable_pending, 0);

    // An own spend that also spends an output the wallet does not hold is not trusted.
    CMutableTransaction mixed{*MakeSpend(COutPoint{at_tip->GetHash(), 0}, a, 2500)};
    // One input the wallet cannot account for is enough to lose trust, although the other input
    // spends its own confirmed output.
    mixed.vin.emplace_back(COutPoint{Txid::FromUint256(uint256::FromByte(6)), 0});
    const CWalletTx& wtx{Add(MakeTransactionRef(mixed), WalletTxInMempool{})};
    LOCK(wallet->m_wallet_mutex);
    EXPECT_FALSE(IsWalletTxTrusted(*wallet, wtx));
}

TEST_F(ReceiveTest, CoinbaseMaturity)
{
    const CScript a{NewScript()};
    // A default COutPoint is the null outpoint, which makes a single-input transaction a coinbase.
    const CTransactionRef coinbase{MakeSpend(COutPoint{}, a, 50000)};
    ASSERT_TRUE(coinbase->IsCoinBase());
    Add(coinbase, ConfirmedAt(TIP));
    BalanceTotals young{Balance(0)};
    // At depth 1 the reward appears in the immature total and in no other.
    EXPECT_EQ(young.m_spendable_immature, 50000);
    EXPECT_EQ(young.m_spendable_trusted, 0);
    EXPECT_EQ(young.m_watch_immature, 0);
    {
        LOCK(wallet->m_wallet_mutex);
        // Depth 4321 is the first at which the outputs may be spent.
        wallet->SetLastBlockProcessed(TIP + COINBASE_MATURITY - 1, uint256::FromByte(0xbb));
        // Here the depth equals COINBASE_MATURITY, which is still one block short. The next call
        // raises it to COINBASE_MATURITY + 1, the first mature depth.
        EXPECT_TRUE(wallet->IsImmatureCoinbaseTx(wallet->mapWallet.at(coinbase->GetHash().ToUint256())));
        wallet->SetLastBlockProcessed(TIP + COINBASE_MATURITY, uint256::FromByte(0xbb));
    }
    BalanceTotals mature{Balance(0)};
    EXPECT_EQ(mature.m_spendable_immature, 0);
    // The same record moves from immature to trusted just because the chain grew; it is not added
    // again.
    EXPECT_EQ(mature.m_spendable_trusted, 50000);
}

TEST_F(ReceiveTest, AvoidReuseDropsUsedDestinations)
{
    // Set before any transaction is added, so that the spend below is processed with the flag on
    // and its destination is marked.
    wallet->SetWalletFlag(WALLET_FLAG_AVOID_REUSE);
    const CScript a{NewScript()};
    const CTransactionRef first{MakeSpend(FOREIGN_OUTPOINT, a, 1000)};
    Add(first, ConfirmedAt(TIP));
    const CTransactionRef second{MakeSpend(COutPoint{Txid::FromUint256(uint256::FromByte(9)), 0}, a, 2000)};
    Add(second, ConfirmedAt(TIP));
    // Spending the first marks the destination used; the second output to it then drops out.
    Add(MakeSpend(COutPoint{first->GetHash(), 0}, FOREIGN_SCRIPT, 900), ConfirmedAt(TIP));
    EXPECT_EQ(ComputeWalletBalance(*wallet, 0, true).m_spendable_trusted, 0);
    // With avoid-reuse off the second output's 2000 counts again. The first output's 1000 is spent
    // and is missing from both results.
    EXPECT_EQ(ComputeWalletBalance(*wallet, 0, false).m_spendable_trusted, 2000);
}

} // namespace
} // namespace wallet
