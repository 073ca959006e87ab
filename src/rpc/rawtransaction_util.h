// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_RPC_RAWTRANSACTION_UTIL_H
#define VESSARO_RPC_RAWTRANSACTION_UTIL_H

#include <addresstype.h>
#include <consensus/amount.h>
#include <util/translation.h>

#include <univalue.h>

#include <map>
#include <optional>
#include <utility>
#include <vector>

class Coin;
class COutPoint;
class FlatSigningProvider;
struct CMutableTransaction;

/** One object holding every output as a member, from an object or an array of one-member objects. */
UniValue NormalizeOutputsArg(const UniValue& outputs_in);
/** The outputs in order: a destination and its amount; "data" is an OP_RETURN output of amount 0. */
std::vector<std::pair<OutputDestination, CAmount>> ParseRawOutputs(const UniValue& outputs);
void AppendRawInputs(CMutableTransaction& rawTx, const UniValue& inputs_in, std::optional<bool> rbf);
void AppendRawOutputs(CMutableTransaction& rawTx, const UniValue& outputs_in);
/** An unsigned transaction from the "inputs", "outputs", "locktime" and replaceable arguments. */
CMutableTransaction BuildRawTransaction(const UniValue& inputs_in, const UniValue& outputs_in, const UniValue& locktime,
                                       std::optional<bool> rbf);
/** Adds the previous outputs the caller vouches for to `coins` and, given a provider, their scripts. */
void ParsePrevoutCoins(const UniValue& prevTxsUnival, FlatSigningProvider* keystore, std::map<COutPoint, Coin>& coins);
/** Signs what the provider can and fills the result object. */
void SignRawTransactionForRPC(CMutableTransaction& mtx, const FlatSigningProvider* keystore,
                              const std::map<COutPoint, Coin>& coins, const UniValue& hashType, UniValue& result);
/** Fills "hex", "complete", "fee", "feerate" and "errors" of a signing attempt. */
void SigningResultToJSON(CMutableTransaction& mtx, bool complete, const std::map<COutPoint, Coin>& coins,
                         const std::map<int, bilingual_str>& input_errors, UniValue& result,
                         const std::optional<CAmount>& inputs_amount_sum = std::nullopt);

#endif // VESSARO_RPC_RAWTRANSACTION_UTIL_H
