// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_RPC_SWEEP_H
#define VESSARO_WALLET_RPC_SWEEP_H

#include <consensus/amount.h>
#include <policy/feerate.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <script/signingprovider.h>

#include <cstdint>
#include <functional>
#include <set>
#include <vector>

class CKey;

namespace wallet {

/** Adds the key and its spending data to the provider and the scripts that pay to it to the set:
 *  pay to key hash and pay to key for every key; for a compressed key also its witness key hash,
 *  that script wrapped in pay to script hash, and its key-path-only taproot output. */
void AddSweepKey(const CKey& key, std::set<CScript>& scripts, FlatSigningProvider& provider);

/** How the signing and fee loop of a sweep ended. */
enum class SweepFeeOutcome {
    DONE,
    DUST,
    SIGN_FAILED,
};

/** Signs `tx` (one output, inputs spending `spent`) and lowers the output until the fee it leaves
 *  covers `fee_for_size` of the signed size, re-signing each time; a dust output ends it. */
SweepFeeOutcome SignSweepWithFee(CMutableTransaction& tx, const std::vector<CTxOut>& spent, CAmount total,
                                 const SigningProvider& provider, const CFeeRate& dust_fee,
                                 const std::function<CAmount(int64_t vsize)>& fee_for_size);

} // namespace wallet

#endif // VESSARO_WALLET_RPC_SWEEP_H
