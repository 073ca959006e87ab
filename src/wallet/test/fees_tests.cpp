// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/coincontrol.h>
#include <wallet/fees.h>
#include <wallet/test/spend_chain.h>
#include <wallet/test/wallet_test_util.h>

#include <gtest/gtest.h>

#include <optional>

namespace wallet {
namespace {

// Runs the wallet's fee functions over tables of settings and compares the rate, the reason and
// the estimate mode that come out. A test writes rates into the wallet and the chain, calls a fee
// function, then reads the result and what the chain recorded of the question. Wallet and chain
// live through a whole test, so a row has to set or clear what an earlier row may have left
// behind.
class WalletFeesTest : public WalletFixture
{
protected:
    void SetUp() override
    {
        WalletFixture::SetUp();
        // Set before OpenWallet() is called, so the pointer is in place when the wallet is opened.
        m_chain = &chain;
        wallet = OpenWallet();
    }

    SpendChain chain;
    // Declared after the chain, so it is destroyed before the chain.
    std::unique_ptr<CWallet> wallet;
};

struct MinimumRateCase {
    const char* name;
    std::optional<CAmount> cc_rate;
    bool override_rate;
    // Empty means the wallet's own m_txconfirmtarget is the target the estimate is stored under.
    std::optional<unsigned int> cc_target;
    CAmount paytxfee;
    CAmount mintxfee;
    CAmount fallback;
    std::optional<CAmount> estimate; // for the target asked
    CAmount mempool_min;
    CAmount expected;
    // The rule that had the last word: an estimate of 800 raised to 900 by the pool and then to
    // 1000 by the floor reports only the floor.
    FeeEstimateReason reason;
};

TEST_F(WalletFeesTest, MinimumRateRules)
{
    using R = FeeEstimateReason;
    const MinimumRateCase cases[]{
        {"override keeps a rate under the relay minimum", 500, true, {}, 0, 1000, 0, {}, 0, 500, R::PAY_TX_FEE_SET},
        {"without override the relay minimum floors it", 500, false, {}, 0, 1000, 0, {}, 0, 1000, R::MINIMUM_REQUIRED_FEE},
        {"a higher -mintxfee floors it", 500, false, {}, 0, 2500, 0, {}, 0, 2500, R::MINIMUM_REQUIRED_FEE},
        {"coin control rate above the floor", 4000, false, {}, 0, 1000, 0, {}, 0, 4000, R::PAY_TX_FEE_SET},
        {"a target ignores -paytxfee", {}, false, 6, 3000, 1000, 0, 7000, 0, 7000, R::TARGET_85_PERCENT},
        {"-paytxfee without a target", {}, false, {}, 3000, 1000, 0, 7000, 0, 3000, R::PAY_TX_FEE_SET},
        {"-paytxfee under the floor", {}, false, {}, 500, 1000, 0, {}, 0, 1000, R::MINIMUM_REQUIRED_FEE},
        {"no estimate and no fallback gives 0 without floors", {}, false, {}, 0, 5000, 0, {}, 0, 0, R::FALLBACK_FEE},
        {"no estimate takes the fallback", {}, false, {}, 0, 1000, 20000, {}, 0, 20000, R::FALLBACK_FEE},
        {"fallback raised to the pool minimum", {}, false, {}, 0, 1000, 1500, {}, 1800, 1800, R::MEMPOOL_MIN_FEE},
        {"estimate raised to the pool minimum", {}, false, {}, 0, 1000, 0, 800, 1500, 1500, R::MEMPOOL_MIN_FEE},
        {"pool minimum then the floor, which is written last", {}, false, {}, 0, 1000, 0, 800, 900, 1000,
         R::MINIMUM_REQUIRED_FEE},
        {"estimate above everything", {}, false, {}, 0, 1000, 0, 12345, 900, 12345, R::TARGET_85_PERCENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        wallet->m_paytxfee = CFeeRate{c.paytxfee};
        wallet->m_mintxfee = CFeeRate{c.mintxfee};
        wallet->m_fallbackfee = CFeeRate{c.fallback};
        chain.mempool_min = CFeeRate{c.mempool_min};
        // Without this, a row that has no estimate would find the one of an earlier row.
        chain.estimates.clear();
        // The estimate must sit under the target the wallet will ask for: 6 in the row that sets
        // one, the wallet's default in the others.
        const unsigned int target{c.cc_target.value_or(wallet->m_txconfirmtarget)};
        if (c.estimate) chain.estimates[static_cast<int>(target)] = CFeeRate{*c.estimate};
        CoinControl cc;
        if (c.cc_rate) cc.m_fee_rate = CFeeRate{*c.cc_rate};
        cc.m_override_fee_rate = c.override_rate;
        cc.m_confirm_target = c.cc_target;
        FeeEstimateDetails details;
        EXPECT_EQ(GetWalletMinimumFeeRate(*wallet, cc, &details), CFeeRate{c.expected});
        EXPECT_EQ(details.reason, c.reason);
        // The fee for a size is the rate's, rounded up: 1 byte more than 999 of a 1000-byte kB.
        EXPECT_EQ(GetWalletMinimumFee(*wallet, 999, cc), (c.expected * 999 + 999) / 1000);
    }
}

TEST_F(WalletFeesTest, EstimateModeFollowsReplaceability)
{
    // An explicit mode decides alone. With UNSET, signal_rbf goes before walletrbf, and a
    // replaceable transaction gets the economical estimate: signal_rbf false with walletrbf true
    // asks for a conservative one.
    struct Case {
        FeeEstimateMode mode;
        std::optional<bool> signal_rbf;
        bool walletrbf;
        bool conservative;
    };
    const Case cases[]{
        {FeeEstimateMode::UNSET, {}, true, false},
        {FeeEstimateMode::UNSET, {}, false, true},
        {FeeEstimateMode::UNSET, false, true, true},
        {FeeEstimateMode::UNSET, true, false, false},
        {FeeEstimateMode::ECONOMICAL, false, false, false},
        {FeeEstimateMode::CONSERVATIVE, true, true, true},
    };
    for (const auto& c : cases) {
        wallet->m_walletrbf = c.walletrbf;
        CoinControl cc;
        cc.m_fee_mode = c.mode;
        cc.m_signal_rbf = c.signal_rbf;
        chain.conservative_asked.clear();
        (void)GetWalletMinimumFeeRate(*wallet, cc);
        // Stops the test here if nothing was asked, since the next line reads element 0.
        ASSERT_EQ(chain.conservative_asked.size(), 1u);
        EXPECT_EQ(chain.conservative_asked[0], c.conservative) << static_cast<int>(c.mode);
    }
}

TEST_F(WalletFeesTest, RequiredAndDiscardRates)
{
    wallet->m_mintxfee = CFeeRate{1234};
    chain.relay_min = CFeeRate{1000};
    EXPECT_EQ(GetWalletRequiredFeeRate(*wallet), CFeeRate{1234});
    // 1234 * 250 / 1000 = 308.5, rounded up.
    EXPECT_EQ(GetWalletRequiredFee(*wallet, 250), 309);
    // The required rate is the higher of the two: 1234 won over 1000, and now 2000 wins over 1234.
    chain.relay_min = CFeeRate{2000};
    EXPECT_EQ(GetWalletRequiredFeeRate(*wallet), CFeeRate{2000});

    // The discard rate is the lower of estimate and discardfee, then raised to the dust rate: 4000
    // and 10000 give 4000, which a dust rate of 30000 lifts to 30000. Without an estimate,
    // discardfee stands in its place.
    struct Case {
        std::optional<CAmount> estimate;
        CAmount discardfee;
        CAmount dust;
        CAmount expected;
    };
    const Case cases[]{
        {20000, 10000, 3000, 10000},
        {{}, 10000, 3000, 10000},
        {4000, 10000, 3000, 4000},
        {4000, 10000, 30000, 30000},
        {{}, 10000, 30000, 30000},
    };
    for (const auto& c : cases) {
        chain.estimates.clear();
        // The estimate below is stored under this same number, so it is found only if the wallet
        // asks for the longest target.
        chain.max_blocks = 1008;
        if (c.estimate) chain.estimates[1008] = CFeeRate{*c.estimate};
        wallet->m_discardfee = CFeeRate{c.discardfee};
        chain.relay_dust = CFeeRate{c.dust};
        chain.conservative_asked.clear();
        EXPECT_EQ(GetWalletDiscardRate(*wallet), CFeeRate{c.expected});
        // The longest target, never conservative.
        EXPECT_EQ(chain.conservative_asked, std::vector<bool>{false});
    }
}

} // namespace
} // namespace wallet
