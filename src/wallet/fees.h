// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_FEES_H
#define VESSARO_WALLET_FEES_H

#include <consensus/amount.h>
#include <policy/feerate.h>
#include <policy/fees.h>

#include <cstdint>

namespace wallet {

class CoinControl;
class CWallet;

/** The floor no wallet transaction goes below: the higher of the node's relay minimum and the
 *  wallet's -mintxfee. */
CFeeRate GetWalletRequiredFeeRate(const CWallet& wallet);
CAmount GetWalletRequiredFee(const CWallet& wallet, uint32_t num_bytes);

/** The rate of a new transaction: the coin control's rate, a fixed -paytxfee rate or an estimate
 *  (with the fallback rate when the chain has none), then floored. 0 with reason FALLBACK_FEE
 *  when nothing could be estimated and no fallback rate is set. */
CFeeRate GetWalletMinimumFeeRate(const CWallet& wallet, const CoinControl& coin_control,
                                 FeeEstimateDetails* details = nullptr);
CAmount GetWalletMinimumFee(const CWallet& wallet, uint32_t num_bytes, const CoinControl& coin_control,
                            FeeEstimateDetails* details = nullptr);

/** Below this rate a change output costs more to spend later than it is worth. */
CFeeRate GetWalletDiscardRate(const CWallet& wallet);

} // namespace wallet

#endif // VESSARO_WALLET_FEES_H
