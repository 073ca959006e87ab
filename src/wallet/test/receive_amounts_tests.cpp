// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <test/lib/failed_check.h>
#include <util/time.h>
#include <wallet/receive.h>
#include <wallet/spend.h>
#include <wallet/test/spend_chain.h>
#include <wallet/test/wallet_test_util.h>

#include <gtest/gtest.h>

#include <limits>
#include <list>

namespace wallet {
namespace {

constexpr int TIP{500};
constexpr int64_t TIP_MTP{1'800'000'000};
const uint256 TIP_HASH{uint256::FromByte(0xaa)};
const OutputDestination FOREIGN{PKHash{Blob160{"0909090909090909090909090909090909090909"}}};
const CScript FOREIGN_SCRIPT{DestinationToScript(FOREIGN)};

COutPoint Foreign(uint8_t n) { return COutPoint{Txid::FromUint256(uint256::FromByte(n)), 0}; }

/** The wallet's transactions as the history, balances, groupings and coin control views see
 *  them, over hand-made transactions (no signatures needed: nothing here verifies scripts). */
class WalletViewsTest : public WalletFixture
{
protected:
    void SetUp() override
    {
        WalletFixture::SetUp();
        chain.block_times[TIP_HASH] = TIP_MTP;
        m_chain = &chain;
        wallet = MakeDescriptorWallet();
        LOCK(wallet->m_wallet_mutex);
        wallet->SetLastBlockProcessed(TIP, TIP_HASH);
    }

    OutputDestination Receiving(const std::string& label = "")
    {
        auto dest{wallet->NewReceivingDestination(OutputType::BECH32, label)};
        EXPECT_TRUE(dest);
        return *dest;
    }
    OutputDestination Change()
    {
        auto dest{wallet->NewChangeDestination(OutputType::BECH32)};
        EXPECT_TRUE(dest);
        return *dest;
    }

    static WalletTxState Confirmed(int height = TIP - 5) { return WalletTxConfirmed{uint256::FromByte(0x31), height, 0}; }

    /** A transaction of the given inputs and outputs, stored in the given state. */
    CTransactionRef Add(const std::vector<COutPoint>& inputs, const std::vector<std::pair<CScript, CAmount>>& outputs,
                        const WalletTxState& state, uint32_t lock_time = 0, uint32_t sequence = 0xfffffffd)
    {
        CMutableTransaction mtx;
        for (const COutPoint& in : inputs) mtx.vin.emplace_back(in, CScript{}, sequence);
        for (const auto& [script, value] : outputs) mtx.vout.emplace_back(value, script);
        mtx.nLockTime = lock_time;
        const CTransactionRef tx{MakeTransactionRef(std::move(mtx))};
        EXPECT_NE(wallet->AddToWallet(tx, state), nullptr);
        return tx;
    }
    CTransactionRef Receive(uint8_t from, const OutputDestination& to, CAmount value, const WalletTxState& state)
    {
        return Add({Foreign(from)}, {{DestinationToScript(to), value}}, state);
    }

    static COutPoint Out(const CTransactionRef& tx, uint32_t n) { return COutPoint{tx->GetHash(), n}; }

    SpendChain chain;
    std::unique_ptr<CWallet> wallet;
};

TEST_F(WalletViewsTest, AmountsOfPaymentsAndReceipts)
{
    const OutputDestination a{Receiving()};
    const OutputDestination c{Change()};
    const CTransactionRef in{Receive(1, a, 1'000'000, Confirmed())};
    const CTransactionRef pay{Add({Out(in, 0)},
                                  {{FOREIGN_SCRIPT, 300'000}, {DestinationToScript(c), 690'000}, {CScript{} << OP_RETURN << 7, 0}},
                                  Confirmed(TIP))};
    LOCK(wallet->m_wallet_mutex);
    std::list<TxOutputEntry> received, sent;
    CAmount fee{-1};
    m_lines.clear();
    GetWalletTxAmounts(*wallet, *wallet->GetWalletTx(pay->GetHash().ToUint256()), received, sent, fee, ISMINE_ANY,
                       /*include_change=*/false);
    EXPECT_EQ(fee, 10'000);
    EXPECT_TRUE(received.empty());
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent.front().destination, FOREIGN);
    EXPECT_EQ(sent.front().amount, 300'000);
    EXPECT_EQ(sent.front().output_index, 0);
    // The data output keeps its script in the no-destination value and is not logged.
    EXPECT_EQ(sent.back().destination, OutputDestination{CNoDestination{CScript{} << OP_RETURN << 7}});
    EXPECT_EQ(sent.back().output_index, 2);
    EXPECT_TRUE(LinesWith("Unknown transaction type").empty());

    GetWalletTxAmounts(*wallet, *wallet->GetWalletTx(pay->GetHash().ToUint256()), received, sent, fee, ISMINE_ANY, true);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(std::next(sent.begin())->destination, c);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received.front().destination, c);
    EXPECT_EQ(received.front().output_index, 1);

    // Received from outside: only the owned outputs, no fee.
    GetWalletTxAmounts(*wallet, *wallet->GetWalletTx(in->GetHash().ToUint256()), received, sent, fee, ISMINE_ANY, false);
    EXPECT_EQ(fee, 0);
    EXPECT_TRUE(sent.empty());
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received.front().destination, a);

    // An outgoing script of no known form is logged and listed with the empty destination.
    const CTransactionRef odd{Add({Out(pay, 1)}, {{CScript{} << OP_1 << OP_DROP, 680'000}}, Confirmed(TIP))};
    GetWalletTxAmounts(*wallet, *wallet->GetWalletTx(odd->GetHash().ToUint256()), received, sent, fee, ISMINE_ANY, false);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent.front().destination, OutputDestination{CNoDestination{}});
    EXPECT_EQ(LinesWith("CWalletTx::GetAmounts: Unknown transaction type found, txid " + odd->GetHash().ToString()).size(),
              1u);
}

TEST_F(WalletViewsTest, AmountsCountAnOutputOnceItsScriptBecomesTheWallets)
{
    // The same seed one address beyond the wallet's range: the script its next top-up derives.
    auto ahead_wallet{MakeDescriptorWallet("ahead")};
    OutputDestination ahead;
    for (int64_t i = 0; i <= KEYPOOL_TARGET; ++i) ahead = *ahead_wallet->NewReceivingDestination(OutputType::BECH32, "");
    const CTransactionRef in{Receive(1, ahead, 700'000, Confirmed())};
    const CTransactionRef out{Add({Out(in, 0)}, {{FOREIGN_SCRIPT, 690'000}}, Confirmed(TIP))};
    const auto amounts{[&] {
        LOCK(wallet->m_wallet_mutex);
        return std::pair{CachedWalletTxCredit(*wallet, *wallet->GetWalletTx(in->GetHash().ToUint256()), ISMINE_ANY),
                         CachedWalletTxDebit(*wallet, *wallet->GetWalletTx(out->GetHash().ToUint256()), ISMINE_ANY)};
    }};
    EXPECT_EQ(amounts(), std::pair(CAmount{0}, CAmount{0}));
    // A larger look-ahead derives the script: the cached credit of the payment and the cached debit
    // of its spender are computed again.
    EXPECT_TRUE(wallet->TopUpAllKeyManagers(2 * KEYPOOL_TARGET));
    EXPECT_EQ(amounts(), std::pair(CAmount{700'000}, CAmount{700'000}));
}

TEST_F(WalletViewsTest, ASpenderRecordedBeforeItsParentCountsItOnceTheParentArrives)
{
    const OutputDestination a{Receiving()};
    CMutableTransaction parent_mtx;
    parent_mtx.vin.emplace_back(Foreign(1), CScript{}, 0xfffffffd);
    parent_mtx.vout.emplace_back(800'000, DestinationToScript(a));
    parent_mtx.vout.emplace_back(100'000, DestinationToScript(a));
    const CTransactionRef parent{MakeTransactionRef(std::move(parent_mtx))};
    const CTransactionRef spend{Add({Out(parent, 0)}, {{FOREIGN_SCRIPT, 790'000}}, Confirmed(TIP))};
    const auto debit{[&] {
        LOCK(wallet->m_wallet_mutex);
        const CWalletTx& wtx{*wallet->GetWalletTx(spend->GetHash().ToUint256())};
        return std::pair{CachedWalletTxDebit(*wallet, wtx, ISMINE_ANY), IsWalletTxOutgoing(*wallet, wtx, ISMINE_ANY)};
    }};
    const auto unspent{[&] {
        LOCK(wallet->m_wallet_mutex);
        std::vector<COutPoint> outpoints;
        for (const COutput& out : ListUnspentCoins(*wallet, nullptr).AllOutputs()) outpoints.push_back(out.outpoint);
        return outpoints;
    }};
    EXPECT_EQ(debit(), std::pair(CAmount{0}, false));
    EXPECT_TRUE(unspent().empty());

    // The parent's owned output counts in the spender's debit, and is spent; its other output is not.
    ASSERT_NE(wallet->AddToWallet(parent, Confirmed()), nullptr);
    EXPECT_EQ(debit(), std::pair(CAmount{800'000}, true));
    EXPECT_EQ(unspent(), std::vector{Out(parent, 1)});

    // A spender recorded after the parent spends the other output.
    Add({Out(parent, 1)}, {{FOREIGN_SCRIPT, 90'000}}, Confirmed(TIP));
    EXPECT_TRUE(unspent().empty());
}

TEST_F(WalletViewsTest, PaymentToOwnLabelledAddressIsInBothLists)
{
    const OutputDestination a{Receiving()};
    const OutputDestination labelled{Receiving("savings")};
    const CTransactionRef in{Receive(1, a, 1'000'000, Confirmed())};
    const CTransactionRef pay{Add({Out(in, 0)}, {{DestinationToScript(labelled), 990'000}}, Confirmed(TIP))};
    LOCK(wallet->m_wallet_mutex);
    std::list<TxOutputEntry> received, sent;
    CAmount fee{0};
    GetWalletTxAmounts(*wallet, *wallet->GetWalletTx(pay->GetHash().ToUint256()), received, sent, fee, ISMINE_ANY, false);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(sent.front().destination, labelled);
    EXPECT_EQ(received.front().destination, labelled);
}

TEST_F(WalletViewsTest, MinimumDepthBalance)
{
    const OutputDestination a{Receiving()};
    Receive(1, a, 1'000'000, Confirmed());
    EXPECT_EQ(GetMinDepthBalance(*wallet, ISMINE_SPENDABLE, 1), 1'000'000);
    EXPECT_EQ(GetMinDepthBalance(*wallet, ISMINE_SPENDABLE, 6), 1'000'000);
    EXPECT_EQ(GetMinDepthBalance(*wallet, ISMINE_SPENDABLE, 7), 0);

    // Unconfirmed receipts by lock time: counted only when final for the next block.
    struct Case {
        uint32_t lock_time;
        uint32_t sequence;
        bool counts;
    };
    const Case cases[]{
        {TIP, 0xfffffffd, true},
        {TIP + 1, 0xfffffffd, false},
        {TIP + 1, 0xffffffff, true},
        {static_cast<uint32_t>(TIP_MTP), 0xfffffffd, false},
        {static_cast<uint32_t>(TIP_MTP - 1), 0xfffffffd, true},
    };
    uint8_t from{10};
    for (const Case& c : cases) {
        const CTransactionRef tx{Add({Foreign(from++)}, {{DestinationToScript(Receiving()), 5'000}}, WalletTxInMempool{},
                                     c.lock_time, c.sequence)};
        EXPECT_EQ(GetMinDepthBalance(*wallet, ISMINE_SPENDABLE, 0), 1'000'000 + (c.counts ? 5'000 : 0)) << c.lock_time;
        ASSERT_NE(wallet->AddToWallet(tx, WalletTxInactive{true}), nullptr);
        // An abandoned record stays in the map at depth 0; drop its effect by making it conflicted.
        ASSERT_NE(wallet->AddToWallet(tx, WalletTxBlockConflicted{uint256::FromByte(0x44), TIP}), nullptr);
    }
    EXPECT_EQ(GetMinDepthBalance(*wallet, ISMINE_SPENDABLE, 0), 1'000'000);
}

TEST_F(WalletViewsTest, MinimumDepthBalanceWithoutTheTipsTimeIsAnInternalError)
{
    // A receipt whose finality depends on the tip's median time, and a tip the chain does not know.
    Add({Foreign(9)}, {{DestinationToScript(Receiving()), 5'000}}, WalletTxInMempool{},
        static_cast<uint32_t>(TIP_MTP), 0xfffffffd);
    chain.block_times.erase(TIP_HASH);
    EXPECT_EQ(FailedCheckOf([&] { (void)GetMinDepthBalance(*wallet, ISMINE_SPENDABLE, 0); }),
              (FailedCheck{"this->chain().findBlock(tip_blockhash, interfaces::FoundBlock().mtpTime(tip_mtp))",
                           "operator()"}));
}

TEST_F(WalletViewsTest, MinimumDepthBalanceOfSpendsAndDoubleSpends)
{
    const OutputDestination a{Receiving()};
    const CTransactionRef in{Receive(1, a, 1'000'000, Confirmed())};
    // An unconfirmed spend in the pool: its debit minus its change goes at any depth; its change
    // (unconfirmed) only counts at depth 0.
    const CTransactionRef pay{
        Add({Out(in, 0)}, {{FOREIGN_SCRIPT, 300'000}, {DestinationToScript(Change()), 690'000}}, WalletTxInMempool{}, TIP)};
    EXPECT_EQ(GetMinDepthBalance(*wallet, ISMINE_SPENDABLE, 1), 1'000'000 - 310'000);
    EXPECT_EQ(GetMinDepthBalance(*wallet, ISMINE_SPENDABLE, 0), 1'000'000 - 310'000);
    // A second spend of the same coin outside the pool is skipped; the one in the pool counts.
    const CTransactionRef other{Add({Out(in, 0)}, {{FOREIGN_SCRIPT, 990'000}}, WalletTxInactive{}, TIP)};
    EXPECT_EQ(GetMinDepthBalance(*wallet, ISMINE_SPENDABLE, 1), 1'000'000 - 310'000);
    (void)pay;
    (void)other;
}

TEST_F(WalletViewsTest, BalancesOfAForgedRecordStopAtTheMoneyRange)
{
    // A record of a damaged wallet file whose outputs no 64-bit sum holds.
    const OutputDestination a{Receiving()};
    const CScript script{DestinationToScript(a)};
    const CAmount huge{std::numeric_limits<CAmount>::max()};
    Add({Foreign(1)}, {{script, huge}, {script, huge}}, Confirmed());
    EXPECT_EQ(GetMinDepthBalance(*wallet, ISMINE_SPENDABLE, 1), MAX_MONEY);
    EXPECT_EQ(ComputeAddressBalances(*wallet).at(a), MAX_MONEY);
    // And the other way: a forged spend whose change no 64-bit sum holds.
    const CTransactionRef in{Receive(2, a, 1'000'000, Confirmed())};
    const CScript change{DestinationToScript(Change())};
    Add({Out(in, 0)}, {{change, huge}, {change, huge}, {change, huge}}, Confirmed());
    EXPECT_EQ(GetMinDepthBalance(*wallet, ISMINE_SPENDABLE, 1), MAX_MONEY);
}

TEST_F(WalletViewsTest, AddressBalances)
{
    const OutputDestination a{Receiving()};
    const OutputDestination b{Receiving()};
    const OutputDestination c{Change()};
    const CTransactionRef in{Receive(1, a, 1'000'000, Confirmed())};
    Receive(2, b, 50'000, WalletTxInMempool{}); // incoming unconfirmed: left out
    Add({Out(in, 0)}, {{FOREIGN_SCRIPT, 300'000}, {DestinationToScript(c), 690'000}}, WalletTxInMempool{});
    const auto balances{ComputeAddressBalances(*wallet)};
    ASSERT_EQ(balances.size(), 2u);
    EXPECT_EQ(balances.at(a), 0);       // spent out
    EXPECT_EQ(balances.at(c), 690'000); // own trusted spend at depth 0
    EXPECT_FALSE(balances.contains(b));
}

TEST_F(WalletViewsTest, AddressGroupingsAreTheClosureOfSpendingTogether)
{
    const OutputDestination a1{Receiving()}, a2{Receiving()}, a3{Receiving()}, r{Receiving()};
    const OutputDestination c{Change()};
    const CTransactionRef t1{Receive(1, a1, 100'000, Confirmed())};
    const CTransactionRef t2{Receive(2, a2, 100'000, Confirmed())};
    const CTransactionRef t3{Receive(3, a3, 100'000, Confirmed())};
    Receive(4, r, 100'000, Confirmed());
    const CTransactionRef spend_a{Add({Out(t1, 0), Out(t2, 0)}, {{FOREIGN_SCRIPT, 50'000}, {DestinationToScript(c), 140'000}},
                                      Confirmed(TIP))};
    Add({Out(spend_a, 1), Out(t3, 0)}, {{FOREIGN_SCRIPT, 230'000}}, Confirmed(TIP));
    const std::set<std::set<OutputDestination>> expected{{a1, a2, a3, c}, {r}};
    EXPECT_EQ(WITH_LOCK(wallet->m_wallet_mutex, return ComputeAddressGroupings(*wallet)), expected);
}

TEST_F(WalletViewsTest, CoinsListedByTheAddressTheyCameTo)
{
    EXPECT_TRUE(WITH_LOCK(wallet->m_wallet_mutex, return ListCoinsByAddress(*wallet)).empty());
    const OutputDestination a{Receiving()};
    const OutputDestination c1{Change()}, c2{Change()}, c3{Change()};
    const CTransactionRef in{Receive(1, a, 1'000'000, Confirmed())};
    const CTransactionRef pay1{Add({Out(in, 0)}, {{FOREIGN_SCRIPT, 300'000}, {DestinationToScript(c1), 690'000}}, Confirmed())};
    const CTransactionRef pay2{Add({Out(pay1, 1)}, {{DestinationToScript(c2), 580'000}, {FOREIGN_SCRIPT, 100'000}}, Confirmed())};
    // Change whose first input is someone else's stays under its own address.
    const CTransactionRef other{Add({Foreign(7), Out(pay2, 0)}, {{DestinationToScript(c3), 700'000}}, Confirmed())};
    const CTransactionRef b_in{Receive(2, Receiving(), 40'000, Confirmed())};
    WITH_LOCK(wallet->m_wallet_mutex, wallet->LockOutput(Out(b_in, 0)));
    Receive(3, Receiving(), 70'000, WalletTxInMempool{}); // unconfirmed from others: not listed
    // Change of change, unspent, goes back to the first address along first inputs.
    const OutputDestination a4{Receiving()};
    const CTransactionRef in4{Receive(4, a4, 500'000, Confirmed())};
    const CTransactionRef hop1{Add({Out(in4, 0)}, {{DestinationToScript(Change()), 490'000}}, Confirmed())};
    const CTransactionRef hop2{Add({Out(hop1, 0)}, {{FOREIGN_SCRIPT, 1'000}, {DestinationToScript(Change()), 480'000}}, Confirmed())};

    LOCK(wallet->m_wallet_mutex);
    EXPECT_EQ(FindNonChangeParentOutput(*wallet, Out(pay2, 0)).scriptPubKey, DestinationToScript(a));
    const auto listed{ListCoinsByAddress(*wallet)};
    ASSERT_EQ(listed.size(), 3u);
    ASSERT_TRUE(listed.contains(a4));
    ASSERT_EQ(listed.at(a4).size(), 1u);
    EXPECT_EQ(listed.at(a4)[0].outpoint, Out(hop2, 1));
    ASSERT_TRUE(listed.contains(c3));
    EXPECT_EQ(listed.at(c3).size(), 1u);
    EXPECT_EQ(listed.at(c3)[0].outpoint, Out(other, 0));
    // The locked coin is listed under its own (labelled) address.
    std::size_t total{0};
    for (const auto& [dest, coins] : listed) total += coins.size();
    EXPECT_EQ(total, 3u);
}

} // namespace
} // namespace wallet
