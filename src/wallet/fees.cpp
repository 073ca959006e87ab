// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/fees.h>

#include <interfaces/chain.h>
#include <wallet/coincontrol.h>
#include <wallet/wallet.h>

#include <algorithm>

namespace wallet {

// Settles which fee rate a wallet transaction pays, combining the user's settings, the node's
// estimates and the floors of node and wallet. The required rate is the larger of the relay and
// wallet minimums, and GetWalletMinimumFeeRate raises its choice to it with two exceptions. The
// fee functions turn those rates into amounts for a size, while the discard rate is worked out
// separately from a long-range estimate.
CFeeRate GetWalletRequiredFeeRate(const CWallet& wallet)
{
    return std::max(wallet.chain().relayMinFee(), wallet.m_mintxfee);
}

CAmount GetWalletRequiredFee(const CWallet& wallet, uint32_t num_bytes)
{
    return GetWalletRequiredFeeRate(wallet).FeeForSize(num_bytes);
}

CFeeRate GetWalletMinimumFeeRate(const CWallet& wallet, const CoinControl& coin_control, FeeEstimateDetails* details)
{
    interfaces::Chain& chain{wallet.chain()};
    CFeeRate rate;
    FeeEstimateReason reason{FeeEstimateReason::NONE};
    // Sets `rate` and `reason` for a block target and returns whether the required floor should
    // apply. Without an explicit mode, a replaceable transaction gets the economical estimate,
    // since its fee can be raised later.
    const auto estimate{[&](unsigned int target) {
        const bool rbf{coin_control.m_signal_rbf.value_or(wallet.m_walletrbf)};
        bool conservative{!rbf};
        if (coin_control.m_fee_mode == FeeEstimateMode::CONSERVATIVE) conservative = true;
        if (coin_control.m_fee_mode == FeeEstimateMode::ECONOMICAL) conservative = false;
        rate = chain.estimateSmartFee(static_cast<int>(target), conservative, details);
        if (details) reason = details->reason;
        if (rate == CFeeRate{0}) {
            rate = wallet.m_fallbackfee;
            reason = FeeEstimateReason::FALLBACK_FEE;
            // Nothing to floor: the caller learns from the zero that estimation failed.
            if (rate == CFeeRate{0}) return false;
        }
        // An estimate of 800 with a pool minimum of 1000 becomes 1000 here; a required rate of
        // 1200 then lifts it to 1200 in `finish`, and the reason follows each step.
        const CFeeRate pool_min{chain.mempoolMinFee()};
        if (rate < pool_min) {
            rate = pool_min;
            reason = FeeEstimateReason::MEMPOOL_MIN_FEE;
        }
        return true;
    }};
    const auto finish{[&](bool floor) {
        if (floor) {
            const CFeeRate required{GetWalletRequiredFeeRate(wallet)};
            if (rate < required) {
                rate = required;
                reason = FeeEstimateReason::MINIMUM_REQUIRED_FEE;
            }
        }
        if (details) details->reason = reason;
        return rate;
    }};

    // Precedence runs from an explicit rate through an explicit target and the wallet's fixed rate
    // to the wallet's default target. Just the explicit rate can skip the floor, through the
    // override flag.
    if (coin_control.m_fee_rate) {
        rate = *coin_control.m_fee_rate;
        reason = FeeEstimateReason::PAY_TX_FEE_SET;
        return finish(!coin_control.m_override_fee_rate);
    }
    if (coin_control.m_confirm_target) return finish(estimate(*coin_control.m_confirm_target));
    if (wallet.m_paytxfee != CFeeRate{0}) {
        rate = wallet.m_paytxfee;
        reason = FeeEstimateReason::PAY_TX_FEE_SET;
        return finish(true);
    }
    return finish(estimate(wallet.m_txconfirmtarget));
}

CAmount GetWalletMinimumFee(const CWallet& wallet, uint32_t num_bytes, const CoinControl& coin_control,
                            FeeEstimateDetails* details)
{
    return GetWalletMinimumFeeRate(wallet, coin_control, details).FeeForSize(num_bytes);
}

CFeeRate GetWalletDiscardRate(const CWallet& wallet)
{
    interfaces::Chain& chain{wallet.chain()};
    const unsigned int longest{chain.estimateMaxBlocks()};
    const CFeeRate estimate{chain.estimateSmartFee(static_cast<int>(longest), /*conservative=*/false, nullptr)};
    // The estimate can lower the configured discard rate but not raise it. An estimate of 4000
    // against a setting of 10000 gives 4000; without an estimate it stays 10000. The dust rate is
    // the lower bound either way.
    const CFeeRate discard{estimate == CFeeRate{0} ? wallet.m_discardfee : std::min(estimate, wallet.m_discardfee)};
    return std::max(discard, chain.relayDustFee());
}

} // namespace wallet
