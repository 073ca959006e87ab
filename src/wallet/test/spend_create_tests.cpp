// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <consensus/amount.h>
#include <key.h>
#include <outputtype.h>
#include <test/lib/failed_check.h>
#include <util/check.h>
#include <util/time.h>
#include <wallet/coincontrol.h>
#include <wallet/spend.h>
#include <wallet/test/spend_chain.h>
#include <wallet/test/spend_check.h>
#include <wallet/test/wallet_test_util.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>

namespace wallet {
namespace {

// Builds payments with a descriptor wallet on a simulated chain, then compares each result with
// exact fields, exact error texts or the verdict of a Python model. The first fixture records
// every funded coin both in the wallet and in the chain's coin set, creates a transaction through
// Create, and lets ModelCheck look the spent outputs up again. Later fixtures call the
// anti-fee-sniping functions directly and look only at the lock time. The tests share one tip
// height, tip hash and mocked clock, so the age of the tip is a plain difference from NOW.
constexpr int TIP{500};
// The clock is mocked to this value, so the eight-hour limit on the tip's age can be tested to the
// second.
constexpr int64_t NOW{1'800'000'000};
const uint256 TIP_HASH{uint256::FromByte(0xaa)};

// The whole hash comes from one byte, so two outpoints differ only if their numbers do. Fund
// counts up from 1 while tests that need their own outpoints take 200 and above, which keeps the
// two apart as long as a test funds fewer than 200 coins.
COutPoint Foreign(uint8_t n) { return COutPoint{Txid::FromUint256(uint256::FromByte(n)), 0}; }

// Gives a fixed destination for each type, with hashes that no wallet key was made for. The byte
// pattern differs by type, so a payment that lands on the wrong output shows up as a script
// mismatch.
OutputDestination ForeignDestination(OutputType type)
{
    switch (type) {
    case OutputType::LEGACY: return PKHash{Blob160{"0909090909090909090909090909090909090909"}};
    case OutputType::P2SH_SEGWIT: return ScriptHash{Blob160{"0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a"}};
    case OutputType::BECH32: return WitnessV0KeyHash{Blob160{"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"}};
    default: {
        // BECH32M lands here. Nothing signs for this key, so 32 equal bytes are enough to form the
        // output script.
        std::array<unsigned char, 32> x;
        x.fill(0x0c);
        return WitnessV1Taproot{XOnlyPublicKey{std::span<const unsigned char, 32>{x}}};
    }
    }
}

// The order matters where a test derives amounts from the index: SeveralRecipientsKeepTheirOrder
// pays (index + 1) million quintars to each type.
constexpr std::array<OutputType, 4> TYPES{OutputType::LEGACY, OutputType::P2SH_SEGWIT, OutputType::BECH32,
                                          OutputType::BECH32M};

// Holds a wallet at height TIP and the chain it runs on. Tests add coins with Fund, create with
// Create and verify with ModelCheck, and may change the chain or the wallet's settings in between.
class SpendCreateTest : public WalletFixture
{
protected:
    void SetUp() override
    {
        WalletFixture::SetUp();
        SetMockTime(NOW);
        // Ten minutes old, well inside the eight-hour limit, so by default the tip counts as
        // current and a lock time is drawn.
        chain.block_times[TIP_HASH] = NOW - 600;
        // The chain is put in place before the wallet is made, and the wallet then learns its tip
        // under its mutex. Without a processed block the confirmed coins would have no tip to
        // count their depth from.
        m_chain = &chain;
        wallet = MakeDescriptorWallet();
        LOCK(wallet->m_wallet_mutex);
        wallet->SetLastBlockProcessed(TIP, TIP_HASH);
    }
    void TearDown() override
    {
        // The mocked clock is global, so it is switched off here or it would leak into whichever
        // test runs next.
        SetMockTime(0);
        WalletFixture::TearDown();
    }

    /** A confirmed payment of `value` to a new receiving address of the wallet. */
    COutPoint Fund(OutputType type, CAmount value)
    {
        auto dest{wallet->NewReceivingDestination(type, "")};
        EXPECT_TRUE(dest);
        // The counter is raised first and then serves twice, for the input of the funding
        // transaction and for its block hash, so each coin gets its own pair. It is a single byte,
        // which limits a test to 255 coins before numbers repeat.
        const CTransactionRef tx{MakeSpend(Foreign(++m_funded), DestinationToScript(*dest), value)};
        EXPECT_NE(wallet->AddToWallet(tx, WalletTxConfirmed{uint256::FromByte(m_funded), TIP - 10, 0}), nullptr);
        const COutPoint outpoint{tx->GetHash(), 0};
        // The same output goes into the chain's coin set, so that wallet and chain agree on the
        // coin. Its height of TIP - 10 gives it 11 confirmations.
        chain.coins[outpoint] = Coin{tx->vout[0], TIP - 10, false};
        return outpoint;
    }

    void FundEveryType(CAmount value)
    {
        // Adds four separate coins of `value` each, not one total split four ways: 50,000,000 here
        // makes a balance of 200,000,000.
        for (OutputType type : TYPES) Fund(type, value);
    }

    // Leaving `change_pos` empty lets the wallet choose where change goes. Refusals come back as
    // the error of the Result, which the tests compare word for word.
    util::Result<CreatedTransaction> Create(const std::vector<PaymentRecipient>& recipients, const CoinControl& cc,
                                            std::optional<unsigned int> change_pos = {}, bool sign = true)
    {
        return CreateWalletTransaction(*wallet, recipients, change_pos, cc, sign);
    }

    // Looks in the wallet first and falls back to the chain's coins, which is how foreign inputs
    // are found. An outpoint known to neither, or an index past the outputs, throws from at() and
    // fails the test.
    CTxOut SpentOutput(const COutPoint& prevout)
    {
        LOCK(wallet->m_wallet_mutex);
        if (const CWalletTx* wtx{wallet->GetWalletTx(prevout.hash.ToUint256())}) return wtx->tx->vout.at(prevout.n);
        return chain.coins.at(prevout).out;
    }

    /** The Python model's verdict on the created transaction. */
    std::string ModelCheck(const CreatedTransaction& created, const CoinControl& cc, bool signed_tx = true,
                           bool stale = false)
    {
        // The estimate is made again from the finished transaction, with the caller's coin
        // control, because external inputs are known only through it. The lock covers just this
        // call, since SpentOutput takes the mutex itself.
        const SignedTxSize size{WITH_LOCK(wallet->m_wallet_mutex,
                                          return EstimateMaxSignedTxSize(*created.tx, *wallet, &cc))};
        std::vector<CTxOut> spent;
        // The list must follow the input order, because SpendModelCheck pairs each output with the
        // input of the same index.
        for (const CTxIn& txin : created.tx->vin) spent.push_back(SpentOutput(txin.prevout));
        return SpendModelCheck(created, cc, spent, size.vsize, TIP, stale, signed_tx);
    }

    // The rate is in quintars per 1000 virtual bytes, so 2500 means 2.5 per byte and 500 is
    // reported as 0.500 qnt/vB.
    static CoinControl AtRate(CAmount rate)
    {
        CoinControl cc;
        cc.m_fee_rate = CFeeRate{rate};
        return cc;
    }

    // Removes the change output so that the remaining indexes match the recipients: outputs of
    // payment, change, payment with change at 1 become the two payments. The work is done on a
    // copy, so the transaction stays whole for the model.
    static std::vector<CTxOut> Payments(const CreatedTransaction& created)
    {
        std::vector<CTxOut> outs{created.tx->vout};
        if (created.change_position) outs.erase(outs.begin() + *created.change_position);
        return outs;
    }

    // Declared before the wallet so that it is destroyed after it, since the wallet works on this
    // chain until its end.
    SpendChain chain;
    std::unique_ptr<CWallet> wallet;
    uint8_t m_funded{0};
};

// One payment to each output type, from a wallet holding a coin of every type: signed, sized
// within the estimate, fee exactly inputs minus outputs, lock time and sequences by the rules.
TEST_F(SpendCreateTest, OneRecipientOfEachType)
{
    FundEveryType(50'000'000);
    for (OutputType type : TYPES) {
        SCOPED_TRACE(OutputTypeName(type));
        const CoinControl cc{AtRate(2500)};
        const PaymentRecipient recipient{ForeignDestination(type), 30'000'000, false};
        const auto created{Create({recipient}, cc)};
        ASSERT_TRUE(created) << util::ErrorString(created).original;
        EXPECT_EQ(ModelCheck(*created, cc), "ok\n");
        const auto payments{Payments(*created)};
        // The recipient does not bear the fee, so the payment must arrive in full and the fee has
        // to come out of the change.
        ASSERT_EQ(payments.size(), 1u);
        EXPECT_EQ(payments[0].nValue, 30'000'000);
        EXPECT_EQ(payments[0].scriptPubKey, DestinationToScript(recipient.destination));
        EXPECT_EQ(created->tx->version, 2u);
        EXPECT_GT(created->fee, 0);
    }
}

TEST_F(SpendCreateTest, SeveralRecipientsKeepTheirOrder)
{
    FundEveryType(20'000'000);
    std::vector<PaymentRecipient> recipients;
    for (size_t i = 0; i < TYPES.size(); ++i) {
        // The amounts are 1, 2, 3 and 4 million, all different, so two swapped outputs fail on
        // value as well as on script.
        recipients.push_back({ForeignDestination(TYPES[i]), 1'000'000 * static_cast<CAmount>(i + 1), false});
    }
    const CoinControl cc{AtRate(1500)};
    const auto created{Create(recipients, cc)};
    ASSERT_TRUE(created) << util::ErrorString(created).original;
    EXPECT_EQ(ModelCheck(*created, cc), "ok\n");
    const auto payments{Payments(*created)};
    ASSERT_EQ(payments.size(), recipients.size());
    for (size_t i = 0; i < recipients.size(); ++i) {
        EXPECT_EQ(payments[i].nValue, recipients[i].amount);
        EXPECT_EQ(payments[i].scriptPubKey, DestinationToScript(recipients[i].destination));
    }
    // The payments add up to 10,000,000 and the smallest coin is 20,000,000, so about half of it
    // has to return as change.
    ASSERT_TRUE(created->change_position);
}

// The fee comes out of the subtracting payments: equally, the first also losing the remainder.
TEST_F(SpendCreateTest, FeeSubtractedFromOneAndFromTwoRecipients)
{
    FundEveryType(20'000'000);
    // The second recipient subtracts only in the second round, and the third never does, so its
    // amount must stay untouched in both.
    for (int subtracting : {1, 2}) {
        SCOPED_TRACE(subtracting);
        const std::vector<PaymentRecipient> recipients{{ForeignDestination(OutputType::BECH32), 7'000'000, true},
                                                       {ForeignDestination(OutputType::LEGACY), 5'000'000, subtracting == 2},
                                                       {ForeignDestination(OutputType::BECH32M), 3'000'000, false}};
        const CoinControl cc{AtRate(3333)};
        const auto created{Create(recipients, cc)};
        ASSERT_TRUE(created) << util::ErrorString(created).original;
        EXPECT_EQ(ModelCheck(*created, cc), "ok\n");
        const auto payments{Payments(*created)};
        ASSERT_EQ(payments.size(), 3u);
        const CAmount fee{created->fee};
        if (subtracting == 1) {
            EXPECT_EQ(payments[0].nValue, 7'000'000 - fee);
            EXPECT_EQ(payments[1].nValue, 5'000'000);
        } else {
            // With two bearers an odd fee leaves one quintar over: a fee of 501 takes 251 from the
            // first payment and 250 from the second.
            EXPECT_EQ(payments[0].nValue, 7'000'000 - (fee / 2 + fee % 2));
            EXPECT_EQ(payments[1].nValue, 5'000'000 - fee / 2);
        }
        EXPECT_EQ(payments[2].nValue, 3'000'000);
    }
}

TEST_F(SpendCreateTest, RequestedChangePosition)
{
    FundEveryType(20'000'000);
    const std::vector<PaymentRecipient> recipients{{ForeignDestination(OutputType::BECH32), 1'000'000, false},
                                                   {ForeignDestination(OutputType::LEGACY), 2'000'000, false}};
    const CoinControl cc{AtRate(2000)};
    // Two payments and one change output make three places, so 0, 1 and 2 are all valid, the last
    // one meaning after both payments.
    for (unsigned int pos : {0u, 1u, 2u}) {
        const auto created{Create(recipients, cc, pos)};
        ASSERT_TRUE(created) << util::ErrorString(created).original;
        EXPECT_EQ(created->change_position, pos);
        EXPECT_EQ(created->tx->vout.size(), 3u);
        EXPECT_EQ(ModelCheck(*created, cc), "ok\n");
    }
    // Position 3 would leave a gap after the three outputs, so it is refused rather than moved to
    // the end.
    const auto out_of_range{Create(recipients, cc, 3u)};
    ASSERT_FALSE(out_of_range);
    EXPECT_EQ(util::ErrorString(out_of_range).original, "Transaction change output index out of range");
}

// Pre-selected inputs come first in their selection order and keep the sequences given for them,
// which turns the anti-fee-sniping lock time off.
TEST_F(SpendCreateTest, PreselectedInputsWithRecordedSequences)
{
    // Coin a is funded before b but selected after it, so the expected order b, a can only come
    // from the order of selection.
    const COutPoint a{Fund(OutputType::BECH32, 1'000'000)};
    const COutPoint b{Fund(OutputType::LEGACY, 1'000'000)};
    FundEveryType(30'000'000);
    CoinControl cc{AtRate(2000)};
    cc.SelectInput(b).SetSequence(0x10);
    cc.SelectInput(a);
    // The two selected coins hold 2,000,000 together against a payment of 10,000,000, so automatic
    // selection must add at least one more input behind them.
    const auto created{Create({{ForeignDestination(OutputType::BECH32M), 10'000'000, false}}, cc)};
    ASSERT_TRUE(created) << util::ErrorString(created).original;
    ASSERT_GE(created->tx->vin.size(), 3u);
    EXPECT_EQ(created->tx->vin[0].prevout, b);
    EXPECT_EQ(created->tx->vin[1].prevout, a);
    EXPECT_EQ(created->tx->vin[0].nSequence, 0x10u);
    // No sequence was recorded for a, so it gets the default, which signals replacement and leaves
    // lock times in force. Only b's 0x10 differs, and one such input is enough to leave the lock
    // time at 0.
    EXPECT_EQ(created->tx->vin[1].nSequence, 0xfffffffdu);
    EXPECT_EQ(created->tx->nLockTime, 0u);
    EXPECT_EQ(ModelCheck(*created, cc), "ok\n");
}

// Pre-selected inputs are the caller's choice and may be records no chain has checked: values that
// add up past 21,000,000 VSR, or that no chain would hold, are refused before selection sums them.
TEST_F(SpendCreateTest, PreselectedInputsOutOfTheMoneyRange)
{
    // These ordinary coins could pay 500,000 on their own, so a refusal below is due to the
    // selected inputs and not to a lack of funds.
    FundEveryType(1'000'000);
    // In the first case each value is within the range and only the sum, MAX_MONEY + 2, is not.
    // The other two are out of range alone, one above the maximum and one far below zero.
    const std::vector<std::vector<CAmount>> cases{
        {MAX_MONEY / 2 + 1, MAX_MONEY / 2 + 1},
        {MAX_MONEY + 1},
        {std::numeric_limits<CAmount>::min()},
    };
    for (const auto& values : cases) {
        SCOPED_TRACE(values.front());
        for (const bool subtract : {false, true}) {
            CoinControl cc{AtRate(2000)};
            // Each round funds new coins, and those of earlier rounds stay in the wallet
            // unselected.
            for (const CAmount value : values) cc.SelectInput(Fund(OutputType::BECH32, value));
            const auto created{Create({{ForeignDestination(OutputType::LEGACY), 500'000, subtract}}, cc)};
            ASSERT_FALSE(created);
            EXPECT_EQ(util::ErrorString(created).original, "Total transaction amount out of range");
        }
    }
}

// Coins a damaged wallet file may hold: two of them together pass the money range, which no valid
// transaction spends, so the payment is refused until a smaller coin can take the second's place.
TEST_F(SpendCreateTest, NoTransactionSpendsCoinsPastTheMoneyRange)
{
    // One coin of 20,000,000 VSR falls short of the 20,999,999 asked for, and two make 40,000,000,
    // past the limit of 21,000,000. No permitted set reaches the amount, so the answer is
    // insufficient funds although the balance looks ample.
    constexpr CAmount VSR{100'000'000};
    Fund(OutputType::BECH32, 20'000'000 * VSR);
    Fund(OutputType::BECH32, 20'000'000 * VSR);
    for (const bool subtract : {false, true}) {
        SCOPED_TRACE(subtract);
        const auto created{Create({{ForeignDestination(OutputType::LEGACY), 20'999'999 * VSR, subtract}}, AtRate(2000))};
        ASSERT_FALSE(created);
        EXPECT_EQ(util::ErrorString(created).original, "Insufficient funds");
    }
    // Now one large coin and this one make exactly 21,000,000 VSR, which is still allowed and
    // leaves 1 VSR for fee and change.
    Fund(OutputType::BECH32, 1'000'000 * VSR);
    // The random algorithms draw anew each time.
    for (int round = 0; round < 8; ++round) {
        for (const bool subtract : {false, true}) {
            SCOPED_TRACE(subtract);
            const auto created{Create({{ForeignDestination(OutputType::LEGACY), 20'999'999 * VSR, subtract}}, AtRate(2000))};
            ASSERT_TRUE(created) << util::ErrorString(created).original;
            CAmount inputs{0};
            for (const CTxIn& txin : created->tx->vin) inputs += SpentOutput(txin.prevout).nValue;
            // Only the pair of one large coin and the small one gives this sum, so the check rules
            // out both large coins together in each random draw.
            EXPECT_EQ(inputs, MAX_MONEY);
        }
    }
}

TEST_F(SpendCreateTest, LockTimeVersionAndReplaceabilityFromTheCoinControl)
{
    FundEveryType(20'000'000);
    CoinControl cc{AtRate(2000)};
    // A lock time set here replaces the drawn one, so the result must be exactly 1234 and not
    // something near TIP.
    cc.m_locktime = 1234;
    cc.m_version = 3;
    cc.m_signal_rbf = false;
    const auto created{Create({{ForeignDestination(OutputType::BECH32), 1'000'000, false}}, cc)};
    ASSERT_TRUE(created) << util::ErrorString(created).original;
    EXPECT_EQ(created->tx->version, 3u);
    EXPECT_EQ(created->tx->nLockTime, 1234u);
    // 0xfffffffe does not signal replacement but still keeps the lock time in force. With
    // 0xffffffff on all inputs the lock time of 1234 would have no effect.
    for (const CTxIn& txin : created->tx->vin) EXPECT_EQ(txin.nSequence, 0xfffffffeu);
    EXPECT_EQ(ModelCheck(*created, cc), "ok\n");
}

TEST_F(SpendCreateTest, StaleTipOrInitialDownloadGivesLockTimeZero)
{
    FundEveryType(20'000'000);
    const CoinControl cc{AtRate(2000)};
    const std::vector<PaymentRecipient> recipients{{ForeignDestination(OutputType::BECH32), 1'000'000, false}};
    // One second more than eight hours, the smallest age that counts as stale.
    chain.block_times[TIP_HASH] = NOW - 8 * 60 * 60 - 1;
    auto created{Create(recipients, cc)};
    ASSERT_TRUE(created);
    EXPECT_EQ(created->tx->nLockTime, 0u);
    EXPECT_EQ(ModelCheck(*created, cc, true, /*stale=*/true), "ok\n");

    // Exactly eight hours is still current, so the zero lock time that follows can only come from
    // the initial download flag.
    chain.block_times[TIP_HASH] = NOW - 8 * 60 * 60;
    chain.ibd = true;
    created = Create(recipients, cc);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->tx->nLockTime, 0u);
}

TEST_F(SpendCreateTest, WeightCapBounds)
{
    FundEveryType(20'000'000);
    const std::vector<PaymentRecipient> recipients{{ForeignDestination(OutputType::BECH32), 1'000'000, false}};
    // Both limits are inclusive, so 259 and 400001 are the nearest values outside them. The -1
    // shows that a negative cap is refused too and not taken as no limit.
    for (int cap : {259, 400001, -1}) {
        CoinControl cc{AtRate(2000)};
        cc.m_max_tx_weight = cap;
        const auto created{Create(recipients, cc)};
        ASSERT_FALSE(created);
        EXPECT_EQ(util::ErrorString(created).original, "Maximum transaction weight must be between 260 and 400000");
    }
    for (int cap : {260, 400000}) {
        CoinControl cc{AtRate(2000)};
        cc.m_max_tx_weight = cap;
        const auto created{Create(recipients, cc)};
        // A cap of 260 is valid but may be too tight for a real payment, so creation may still
        // fail here, only not with the range message.
        if (!created) {
            EXPECT_NE(util::ErrorString(created).original, "Maximum transaction weight must be between 260 and 400000");
        }
    }
    CoinControl cc{AtRate(2000)};
    cc.m_max_tx_weight = 400000;
    // At the upper limit the payment must actually succeed, which the loop above does not demand.
    EXPECT_TRUE(Create(recipients, cc));
}

// Runs one table of refusals against a single wallet. Every case starts from the same good payment
// and breaks one thing, so the expected text shows which check answered.
TEST_F(SpendCreateTest, RefusalsInOrder)
{
    FundEveryType(1'000'000);
    const PaymentRecipient pay{ForeignDestination(OutputType::BECH32), 500'000, false};
    // `setup` gets a coin control and recipient list made new for the case. Cases that change the
    // wallet or chain capture the fixture, and the loop below puts those settings back.
    struct Case {
        const char* name;
        std::function<void(CoinControl&, std::vector<PaymentRecipient>&)> setup;
        std::string error;
    };
    const std::vector<Case> cases{
        {"no recipients", [](CoinControl&, auto& r) { r.clear(); }, "Transaction must have at least one recipient"},
        {"negative amount", [](CoinControl&, auto& r) { r[0].amount = -1; }, "Transaction amounts must not be negative"},
        {"dust", [](CoinControl&, auto& r) { r[0].amount = 293; }, "Transaction amount too small"},
        // 8785 payments of 20,998,001.2222078 VSR: 18,446,744,073,709,552,300 quintars, which
        // wraps past 2^64 to 684 when added in 64 bits.
        {"amounts wrapping past 2^64",
         [](CoinControl&, auto& r) { r.assign(8785, PaymentRecipient{r[0].destination, 2'099'800'122'220'780, false}); },
         "Total transaction amount out of range"},
        {"amounts past the money range",
         [](CoinControl&, auto& r) { r.assign(2, PaymentRecipient{r[0].destination, MAX_MONEY / 2 + 1, false}); },
         "Total transaction amount out of range"},
        {"rate under the minimum",
         [](CoinControl& cc, auto&) { cc.m_fee_rate = CFeeRate{500}; },
         "Fee rate (0.500 qnt/vB) is lower than the minimum fee rate setting (1.000 qnt/vB)"},
        {"fallback disabled",
         [this](CoinControl& cc, auto&) {
             // Without a given rate the wallet has to estimate one, and with the fallback off as
             // well there is no rate left to use.
             cc.m_fee_rate.reset();
             wallet->m_fallbackfee_enabled = false;
         },
         "Fee estimation failed. Fallbackfee is disabled. Wait a few blocks or enable -fallbackfee."},
        {"the fee taking the amount past the money range",
         [](CoinControl&, auto& r) { r[0].amount = MAX_MONEY; },
         "Total transaction amount out of range"},
        {"nothing to pay",
         [](CoinControl& cc, auto& r) {
             // The override is needed because a rate of zero would otherwise be refused as lower
             // than the minimum. The OP_RETURN output cannot be spent, so its zero value is not
             // dust, and the request gets as far as having nothing to select for.
             cc.m_fee_rate = CFeeRate{0};
             cc.m_override_fee_rate = true;
             r[0] = PaymentRecipient{CNoDestination{CScript{} << OP_RETURN}, 0, false};
         },
         "Transaction requires one destination of non-0 value, a non-0 feerate, or a pre-selected input"},
        {"insufficient funds", [](CoinControl&, auto& r) { r[0].amount = 5'000'000; }, "Insufficient funds"},
        // 300 is above the dust threshold of 294; the fee to take out is about 100 to 250 at the
        // lowest rate, and thousands at 100 quintars per byte.
        {"fee deducted leaves dust",
         [](CoinControl& cc, auto& r) {
             // At 1 quintar per byte the fee leaves roughly 50 to 200 of the 300, more than zero
             // but under the dust threshold.
             cc.m_fee_rate = CFeeRate{1000};
             r[0].amount = 300;
             r[0].subtract_fee_from_amount = true;
         },
         "The transaction amount is too small to send after the fee has been deducted"},
        {"fee deducted leaves less than nothing",
         [](CoinControl& cc, auto& r) {
             // At 100 quintars per byte the fee is larger than the payment itself, so the
             // remainder is negative and a different message applies.
             cc.m_fee_rate = CFeeRate{100'000};
             r[0].amount = 300;
             r[0].subtract_fee_from_amount = true;
         },
         "The transaction amount is too small to pay the fee"},
        {"above -maxtxfee", [this](CoinControl&, auto&) { wallet->m_maxtxfee = 100; },
         "Fee exceeds maximum configured by user (e.g. -maxtxfee, maxfeerate)"},
        {"chain limits", [this](CoinControl&, auto&) { chain.chain_limits_error = "too-long-mempool-chain"; },
         "too-long-mempool-chain"},
        // Last, out of order: the wallet keeps no internal bech32 chain from here on.
        {"no change address",
         [this](CoinControl& cc, auto&) {
             // Change is fixed to bech32, so removing that one internal key manager leaves no
             // address for it. The payment of 500,000 from coins of 1,000,000 makes change
             // necessary. The lock ends with the lambda, before Create runs.
             cc.m_change_type = OutputType::BECH32;
             LOCK(wallet->m_wallet_mutex);
             ScriptPubKeyMan* internal{wallet->GetActiveKeyManager(OutputType::BECH32, /*internal=*/true)};
             ASSERT_NE(internal, nullptr);
             wallet->DeactivateScriptPubKeyMan(internal->KeyManagerId(), OutputType::BECH32, /*internal=*/true);
         },
         "Transaction needs a change address, but we can't generate it. Error: No bech32 addresses available."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CoinControl cc{AtRate(2000)};
        std::vector<PaymentRecipient> recipients{pay};
        // These three settings live in the wallet and the chain, not in the case, so they are
        // restored before each setup. Otherwise the disabled fallback or the fee limit of 100
        // would carry over into later cases.
        wallet->m_fallbackfee_enabled = true;
        wallet->m_maxtxfee = COIN / 10;
        chain.chain_limits_error.reset();
        c.setup(cc, recipients);
        const auto created{Create(recipients, cc)};
        ASSERT_FALSE(created);
        EXPECT_EQ(util::ErrorString(created).original, c.error);
    }
}

TEST_F(SpendCreateTest, GroupedSecondAttemptWithinTheAllowance)
{
    // Two coins on one address: the grouped attempt must spend both.
    auto dest{wallet->NewReceivingDestination(OutputType::BECH32, "")};
    ASSERT_TRUE(dest);
    // Both transactions pay the same script but spend different foreign outpoints, so they are two
    // coins. Either one covers the payment of 1,000,000, which means only grouping by address
    // brings in both.
    for (uint8_t n : {200, 201}) {
        const CTransactionRef tx{MakeSpend(Foreign(n), DestinationToScript(*dest), 3'000'000)};
        ASSERT_NE(wallet->AddToWallet(tx, WalletTxConfirmed{uint256::FromByte(n), TIP - 5, 0}), nullptr);
    }
    const std::vector<PaymentRecipient> recipients{{ForeignDestination(OutputType::LEGACY), 1'000'000, false}};
    const CoinControl cc{AtRate(2000)};

    // A negative allowance turns the grouped attempt off, so no comparison of the two fees may be
    // logged.
    wallet->m_maxapsfee = -1;
    // The captured log lines add up over the test, so they are cleared to count only those of the
    // next Create.
    m_lines.clear();
    auto created{Create(recipients, cc)};
    ASSERT_TRUE(created);
    EXPECT_TRUE(LinesWith("Fee non-grouped").empty());

    // The second input costs about 68 bytes at 2 quintars each, some 136 quintars, far below an
    // allowance of one whole coin, so the grouped result must win.
    wallet->m_maxapsfee = COIN;
    m_lines.clear();
    created = Create(recipients, cc);
    ASSERT_TRUE(created);
    const auto lines{LinesWith("Fee non-grouped = ")};
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(", using grouped"), std::string::npos) << lines[0];
    // Two inputs prove that the grouped transaction is the one returned, not just the one named in
    // the log.
    EXPECT_EQ(created->tx->vin.size(), 2u);
    EXPECT_EQ(ModelCheck(*created, cc), "ok\n");
    // Selection and fee calculation are each logged once per attempt, so two lines show that both
    // attempts ran to the end.
    EXPECT_EQ(LinesWith("Coin Selection: Algorithm:").size(), 2u);
    EXPECT_EQ(LinesWith("Fee Calculation: Fee:").size(), 2u);
}

// The fee line of a spend at a given rate: no estimate was asked for, so the details keep their
// starting values.
TEST_F(SpendCreateTest, FeeCalculationLogLine)
{
    FundEveryType(20'000'000);
    CoinControl cc{AtRate(2000)};
    // With the grouped attempt off, only one fee line is written, which the size check on `lines`
    // relies on.
    wallet->m_maxapsfee = -1;
    m_lines.clear();
    const auto created{Create({{ForeignDestination(OutputType::BECH32), 1'000'000, false}}, cc)};
    ASSERT_TRUE(created);
    // The logged byte count is the estimate for the finished transaction and not its signed size,
    // so the expected line is built from the same estimate.
    const SignedTxSize size{WITH_LOCK(wallet->m_wallet_mutex, return EstimateMaxSignedTxSize(*created->tx, *wallet, &cc))};
    const auto lines{LinesWith("Fee Calculation: ")};
    ASSERT_EQ(lines.size(), 1u);
    const std::string expected{"[w1] Fee Calculation: Fee:" + std::to_string(created->fee) + " Bytes:" +
                               std::to_string(size.vsize) +
                               " Tgt:0 (requested 0) Reason:\"PayTxFee set\" Decay 0.00000: Estimation: (-1 - -1) "
                               "0.00% 0.0/(0.0 0 mem 0.0 out) Fail: (-1 - -1) 0.00% 0.0/(0.0 0 mem 0.0 out)"};
    EXPECT_NE(lines[0].find(expected), std::string::npos) << lines[0];
    ASSERT_EQ(LinesWith("Coin Selection: Algorithm:").size(), 1u);
}

// Funding keeps the given inputs first in their order, a foreign one sized from the solving data
// the caller gives; an input nobody knows is refused.
TEST_F(SpendCreateTest, FundWalletTransactionWithAForeignInput)
{
    FundEveryType(10'000'000);
    CKey key;
    // The first byte is 7 and the rest are zero, which is a valid private key. The wallet never
    // receives it, so the input stays foreign.
    const std::array<unsigned char, 32> secret{7};
    key.Set(std::span<const unsigned char>{secret}, /*compressed=*/true);
    const CPubKey pubkey{key.DerivePublicKey()};
    const CScript foreign_script{DestinationToScript(WitnessV0KeyHash{PKHash{pubkey}})};
    const COutPoint foreign{Foreign(250)};
    // The coin exists only on the chain, so funding has to fetch its value and script from there.
    chain.coins[foreign] = Coin{CTxOut{2'000'000, foreign_script}, TIP - 3, false};
    const COutPoint own{Fund(OutputType::BECH32, 1'500'000)};

    CMutableTransaction tx;
    // The two given inputs hold 3,500,000 against a payment of 8,000,000, so funding must add at
    // least one wallet coin after them.
    tx.vin.emplace_back(foreign, CScript{}, 0xfffffffd);
    tx.vin.emplace_back(own, CScript{}, 0xfffffffd);
    tx.nLockTime = 400;
    CoinControl cc{AtRate(2000)};
    // The public key is enough to work out how large the signed input will be. Nobody can sign
    // with it, which is why the model is told below that the transaction is unsigned.
    cc.m_external_provider.m_pubkeys.emplace(pubkey.GetKeyId(), pubkey);
    const std::vector<PaymentRecipient> recipients{{ForeignDestination(OutputType::LEGACY), 8'000'000, false}};
    const auto funded{FundWalletTransaction(*wallet, tx, recipients, std::nullopt, /*lock_inputs=*/true, cc)};
    ASSERT_TRUE(funded) << util::ErrorString(funded).original;
    ASSERT_GE(funded->tx->vin.size(), 3u);
    EXPECT_EQ(funded->tx->vin[0].prevout, foreign);
    EXPECT_EQ(funded->tx->vin[1].prevout, own);
    EXPECT_EQ(funded->tx->nLockTime, 400u);
    // With lock_inputs set, all inputs are locked: the foreign one, the given own one and those
    // added by selection.
    for (const CTxIn& txin : funded->tx->vin) EXPECT_TRUE(wallet->IsCoinLocked(txin.prevout));
    // The model and the size estimate read the coin control, so a copy is given what funding took
    // from the transaction and the chain: the lock time of 400 and the foreign output.
    CoinControl check{cc};
    check.m_locktime = 400;
    check.SelectInput(foreign).SetTxOut(chain.coins[foreign].out);
    EXPECT_EQ(ModelCheck(*funded, check, /*signed_tx=*/false), "ok\n");

    CMutableTransaction unknown;
    // Outpoint 251 is in neither the wallet, the chain's coins nor the coin control, so its value
    // cannot be found.
    unknown.vin.emplace_back(Foreign(251), CScript{}, 0xfffffffd);
    const auto refused{FundWalletTransaction(*wallet, unknown, recipients, std::nullopt, false, cc)};
    ASSERT_FALSE(refused);
    EXPECT_EQ(util::ErrorString(refused).original, "Unable to find UTXO for external input");
}

// ---- anti-fee-sniping lock time ----

class AntiFeeSnipingTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Clock and tip time start out equal, so the tip has age 0 until a test moves it back.
        SetMockTime(NOW);
        chain.block_times[TIP_HASH] = NOW;
    }
    void TearDown() override { SetMockTime(0); }

    // Builds a transaction whose inputs differ only in their sequences. The lock time starts at
    // 77, a value the tests never expect as a drawn result, so an untouched field can be told from
    // one set to 0.
    static CMutableTransaction WithSequences(std::initializer_list<uint32_t> sequences)
    {
        CMutableTransaction tx;
        for (uint32_t seq : sequences) tx.vin.emplace_back(Foreign(1), CScript{}, seq);
        tx.nLockTime = 77;
        return tx;
    }

    SpendChain chain;
};

TEST_F(AntiFeeSnipingTest, StaleOrDownloadingTipGivesZeroWithoutDrawing)
{
    struct Case {
        int64_t age;
        bool ibd;
    };
    // The first case is stale by a single second, the second has a fresh tip but is still
    // downloading, so each condition is tried alone.
    for (const Case c : {Case{8 * 60 * 60 + 1, false}, Case{0, true}}) {
        chain.block_times[TIP_HASH] = NOW - c.age;
        chain.ibd = c.ibd;
        // Two generators with the same fixed seed give the same stream. If the call had drawn a
        // number, rng would be one step ahead and the comparison with twin at the end would fail.
        FastRandomContext rng{true}, twin{true};
        CMutableTransaction tx{WithSequences({0xfffffffd})};
        SetAntiFeeSnipingLockTime(tx, rng, chain, TIP_HASH, 1000);
        EXPECT_EQ(tx.nLockTime, 0u);
        EXPECT_EQ(rng.RandomU64(), twin.RandomU64());
    }
}

TEST_F(AntiFeeSnipingTest, MostlyTheTipSometimesUpToNinetyNineBelow)
{
    chain.block_times[TIP_HASH] = NOW - 8 * 60 * 60; // exactly eight hours still counts
    FastRandomContext rng{true};
    int at_tip{0};
    std::set<uint32_t> seen;
    constexpr int RUNS{20000};
    for (int i = 0; i < RUNS; ++i) {
        CMutableTransaction tx{WithSequences({0xfffffffd, 0xfffffffe})};
        SetAntiFeeSnipingLockTime(tx, rng, chain, TIP_HASH, 1000);
        ASSERT_LE(tx.nLockTime, 1000u);
        // The largest back-off is 99, so from height 1000 the lowest possible value is 901.
        ASSERT_GE(tx.nLockTime, 901u);
        at_tip += tx.nLockTime == 1000;
        seen.insert(tx.nLockTime);
    }
    // 9 in 10 plus the back-offs of 0: 90.1 %; the bounds are over six standard deviations wide.
    EXPECT_GT(at_tip, RUNS * 88 / 100);
    // About 18,020 of the 20,000 runs should stay at the tip, and the bounds are 17,600 and
    // 18,400.
    EXPECT_LT(at_tip, RUNS * 92 / 100);
    // All heights from 901 to 1000 must turn up. Each back-off from 1 to 99 is expected about 20
    // times.
    EXPECT_EQ(seen.size(), 100u);

    // Near the start of the chain a long back-off stops at 0.
    int zeros{0};
    // From height 50 the back-offs of 50 to 99 all end at 0, about one run in twenty. The upper
    // bound of 50 would also catch a subtraction that wrapped below zero.
    for (int i = 0; i < RUNS; ++i) {
        CMutableTransaction tx{WithSequences({0xfffffffe})};
        SetAntiFeeSnipingLockTime(tx, rng, chain, TIP_HASH, 50);
        ASSERT_LE(tx.nLockTime, 50u);
        zeros += tx.nLockTime == 0;
    }
    EXPECT_GT(zeros, 0);
}

TEST_F(AntiFeeSnipingTest, UnknownBlockIsAnInternalError)
{
    FastRandomContext rng{true};
    CMutableTransaction tx{WithSequences({0xfffffffd})};
    // Only TIP_HASH has a block time here, so the lookup of 0xbb fails. The expected pair holds
    // the text of the checked condition and the name of the function around it, so rewording
    // either in the wallet code means changing it here too.
    EXPECT_EQ(FailedCheckOf([&] { SetAntiFeeSnipingLockTime(tx, rng, chain, uint256::FromByte(0xbb), 10); }),
              (FailedCheck{"chain.findBlock(block_hash, FoundBlock().time(block_time))", "IsCurrentForAntiFeeSniping"}));
    // The check fails before the lock time is written, so the transaction keeps its 77.
    EXPECT_EQ(tx.nLockTime, 77u);
}

// Tests the variant that takes only a wallet and a transaction. Tip hash and height then have to
// come from the wallet, so it is placed at TIP first.
class MaybeAntiFeeSnipingTest : public SpendChainWalletFixture
{
protected:
    void SetUp() override
    {
        WalletFixture::SetUp();
        StartAtTip(TIP, TIP_HASH, NOW, [this] { return OpenWallet(); });
    }
};

TEST_F(MaybeAntiFeeSnipingTest, OnlyWhenEveryInputKeepsTheLockTime)
{
    // The first input would allow a lock time, so each round shows that one input with another
    // sequence is enough to leave 77 in place. 0xfffffffc lies directly below the accepted pair
    // 0xfffffffd and 0xfffffffe.
    for (uint32_t other : {0xffffffffu, 0u, 1u, 0xfffffffcu}) {
        CMutableTransaction tx;
        tx.vin.emplace_back(Foreign(1), CScript{}, 0xfffffffd);
        tx.vin.emplace_back(Foreign(2), CScript{}, other);
        tx.nLockTime = 77;
        MaybeSetAntiFeeSnipingLockTime(*wallet, tx);
        EXPECT_EQ(tx.nLockTime, 77u) << other;
    }
    for (const auto& sequences : {std::vector<uint32_t>{0xfffffffd}, std::vector<uint32_t>{0xfffffffe, 0xfffffffe},
                                  std::vector<uint32_t>{0xfffffffd, 0xfffffffe}}) {
        CMutableTransaction tx;
        for (uint32_t seq : sequences) tx.vin.emplace_back(Foreign(1), CScript{}, seq);
        tx.nLockTime = 77;
        MaybeSetAntiFeeSnipingLockTime(*wallet, tx);
        // The result must lie between 401 and 500. As 77 is outside that range, a call that set
        // nothing would fail as well.
        EXPECT_LE(tx.nLockTime, static_cast<uint32_t>(TIP));
        EXPECT_GE(tx.nLockTime, static_cast<uint32_t>(TIP - 99));
    }
}

} // namespace
} // namespace wallet
