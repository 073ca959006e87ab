// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_RPC_MEMPOOL_SUBMIT_H
#define VESSARO_RPC_MEMPOOL_SUBMIT_H

#include <consensus/amount.h>
#include <policy/feerate.h>
#include <policy/policy.h>
#include <primitives/transaction.h>

#include <univalue.h>

#include <cstddef>
#include <optional>

class RPCHelpMan;

/** The maximum fee rate of raw-transaction submissions unless the caller sets one (0.10 VSR/kvB). */
extern const CFeeRate DEFAULT_MAX_RAW_TX_FEE_RATE;
/** The most raw transactions one testmempoolaccept or submitpackage call takes. */
inline constexpr size_t MAX_RAW_PACKAGE_COUNT{25};

/** The limits of a sendrawtransaction call after the positional compatibility rule. */
struct SendRawLimits {
    CFeeRate max_fee_rate;
    CAmount max_burn{0};
    /** The reject reasons to ignore, as given (null when none were). */
    UniValue ignore_rejects;
};

/** Reads arguments 2 to 4 of sendrawtransaction, where the reject list may also stand in position 2 or 3. */
SendRawLimits ParseSendRawLimits(const UniValue& arg2, const UniValue& arg3, const UniValue& arg4);

/** The reject reasons of a JSON array (null: none); a non-string element is a JSON type error. */
IgnoreRejectsType ParseIgnoreRejects(const UniValue& list);

/** Fails with the maximum-burn error when an unspendable or invalid output carries more than `max_burn`. */
void CheckBurnLimit(const CMutableTransaction& mtx, CAmount max_burn);

RPCHelpMan sendrawtransaction();
RPCHelpMan testmempoolaccept();
RPCHelpMan submitpackage();
RPCHelpMan savemempool();
RPCHelpMan importmempool();

#endif // VESSARO_RPC_MEMPOOL_SUBMIT_H
