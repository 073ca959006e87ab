// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <rpc/rawtransaction_util.h>

#include <chainparams.h>
#include <coins.h>
#include <consensus/amount.h>
#include <core_write.h>
#include <crypto/hex_base.h>
#include <key_io.h>
#include <policy/feerate.h>
#include <primitives/transaction.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <rpc/univalue_helpers.h>
#include <rpc/util.h>
#include <script/script.h>
#include <script/sign.h>
#include <script/signingprovider.h>
#include <serialize.h>
#include <tinyformat.h>

#include <set>

namespace {

constexpr uint32_t MAX_SEQUENCE_NONFINAL{0xfffffffe};
constexpr uint32_t SEQUENCE_REPLACEABLE{0xfffffffd};
constexpr int64_t MAX_LOCK_OR_SEQUENCE{0xffffffff};
/** The amount of a previous output given without one: the largest valid amount. */
constexpr CAmount UNKNOWN_PREVOUT_AMOUNT{MAX_MONEY};

/** Whether some input allows replacement by a higher-fee transaction. */
bool SignalsOptInReplacement(const CTransaction& tx)
{
    for (const CTxIn& txin : tx.vin) {
        if (txin.nSequence <= SEQUENCE_REPLACEABLE) return true;
    }
    return false;
}

uint64_t VirtualSize(const CTransaction& tx)
{
    const uint64_t weight{3 * GetSerializeSize(TX_NO_WITNESS(tx)) + GetSerializeSize(TX_WITH_WITNESS(tx))};
    return (weight + 3) / 4;
}

UniValue InputErrorEntry(const CTxIn& txin, const std::string& error)
{
    UniValue entry(UniValue::VOBJ);
    entry.pushKV("txid", txin.prevout.hash.GetHex());
    entry.pushKV("vout", static_cast<uint64_t>(txin.prevout.n));
    UniValue witness(UniValue::VARR);
    for (const auto& item : txin.scriptWitness.stack) witness.push_back(HexStrOf(item));
    entry.pushKV("witness", witness);
    entry.pushKV("scriptSig", HexStrOf(std::span<const unsigned char>{txin.scriptSig.data(), txin.scriptSig.size()}));
    entry.pushKV("sequence", static_cast<uint64_t>(txin.nSequence));
    entry.pushKV("error", error);
    return entry;
}

} // namespace

UniValue NormalizeOutputsArg(const UniValue& outputs_in)
{
    if (outputs_in.isNull()) throw MakeJSONRPCError(BAD_PARAMETER, "Invalid parameter, output argument must be non-null");
    if (outputs_in.isObject()) return outputs_in;
    UniValue outputs(UniValue::VOBJ);
    for (const UniValue& output : uv::GetArray(outputs_in).getValues()) {
        if (!output.isObject()) throw MakeJSONRPCError(BAD_PARAMETER, "Invalid parameter, key-value pair not an object as expected");
        if (output.size() != 1) throw MakeJSONRPCError(BAD_PARAMETER, "Invalid parameter, key-value pair must contain exactly one key");
        // Repeated keys survive here, so that the parser reports them.
        uv::PushKVEnd(outputs, output.getKeys()[0], output.getValues()[0]);
    }
    return outputs;
}

std::vector<std::pair<OutputDestination, CAmount>> ParseRawOutputs(const UniValue& outputs)
{
    std::set<OutputDestination> destinations;
    std::vector<std::pair<OutputDestination, CAmount>> parsed;
    bool has_data{false};
    for (size_t i{0}; i < outputs.getKeys().size(); ++i) {
        const std::string& name{outputs.getKeys()[i]};
        const UniValue& value{outputs.getValues()[i]};
        if (name == "data") {
            if (has_data) throw MakeJSONRPCError(BAD_PARAMETER, "Invalid parameter, duplicate key: data");
            has_data = true;
            const std::vector<unsigned char> data{ParseHexValue(UniValue{value.getValStr()}, "Data")};
            CScript script;
            script << OP_RETURN;
            script.PushData(data);
            parsed.emplace_back(CNoDestination{script}, CAmount{0});
            continue;
        }
        const OutputDestination destination{DecodeAddress(name)};
        const CAmount amount{AmountFromJSONValue(value)};
        if (!IsValidDestination(destination)) {
            throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Invalid Vessaro address: " + name);
        }
        if (!destinations.insert(destination).second) {
            throw MakeJSONRPCError(BAD_PARAMETER, "Invalid parameter, duplicated address: " + name);
        }
        parsed.emplace_back(destination, amount);
    }
    return parsed;
}

void AppendRawOutputs(CMutableTransaction& rawTx, const UniValue& outputs_in)
{
    for (const auto& [destination, amount] : ParseRawOutputs(NormalizeOutputsArg(outputs_in))) {
        rawTx.vout.emplace_back(amount, DestinationToScript(destination));
    }
}

void AppendRawInputs(CMutableTransaction& rawTx, const UniValue& inputs_in, std::optional<bool> rbf)
{
    if (inputs_in.isNull()) return;
    for (const UniValue& input : uv::GetArray(inputs_in).getValues()) {
        const UniValue& o{uv::GetObj(input)};
        const Txid txid{Txid::FromUint256(ParseHashField(o, "txid"))};
        const UniValue& vout_v{o["vout"]};
        if (!vout_v.isNum()) throw MakeJSONRPCError(BAD_PARAMETER, "Invalid parameter, missing vout key");
        const int nOutput{uv::GetInt32(vout_v)};
        if (nOutput < 0) throw MakeJSONRPCError(BAD_PARAMETER, "Invalid parameter, vout cannot be negative");

        uint32_t nSequence;
        if (rbf.value_or(true)) {
            nSequence = SEQUENCE_REPLACEABLE;
        } else if (rawTx.nLockTime) {
            nSequence = MAX_SEQUENCE_NONFINAL;
        } else {
            nSequence = CTxIn::SEQUENCE_FINAL;
        }
        const UniValue& sequence_obj{o["sequence"]};
        if (sequence_obj.isNum()) {
            const int64_t seq{uv::GetInt64(sequence_obj)};
            if (seq < 0 || seq > MAX_LOCK_OR_SEQUENCE) {
                throw MakeJSONRPCError(BAD_PARAMETER, "Invalid parameter, sequence number is out of range");
            }
            nSequence = static_cast<uint32_t>(seq);
        }
        rawTx.vin.emplace_back(COutPoint{txid, static_cast<uint32_t>(nOutput)}, CScript{}, nSequence);
    }
}

CMutableTransaction BuildRawTransaction(const UniValue& inputs_in, const UniValue& outputs_in, const UniValue& locktime,
                                       std::optional<bool> rbf)
{
    CMutableTransaction rawTx;
    if (!locktime.isNull()) {
        const int64_t nLockTime{uv::GetInt64(locktime)};
        if (nLockTime < 0 || nLockTime > MAX_LOCK_OR_SEQUENCE) {
            throw MakeJSONRPCError(BAD_PARAMETER, "Invalid parameter, locktime out of range");
        }
        rawTx.nLockTime = static_cast<uint32_t>(nLockTime);
    }
    AppendRawInputs(rawTx, inputs_in, rbf);
    AppendRawOutputs(rawTx, outputs_in);
    if (rbf.value_or(false) && !rawTx.vin.empty() && !SignalsOptInReplacement(CTransaction::FromMutable(rawTx))) {
        throw MakeJSONRPCError(BAD_PARAMETER, "Invalid parameter combination: Sequence number(s) contradict replaceable option");
    }
    return rawTx;
}

void ParsePrevoutCoins(const UniValue& prevTxsUnival, FlatSigningProvider* keystore, std::map<COutPoint, Coin>& coins)
{
    if (prevTxsUnival.isNull()) return;
    for (const UniValue& p : uv::GetArray(prevTxsUnival).getValues()) {
        if (!p.isObject()) {
            throw MakeJSONRPCError(DECODE_FAILED, "expected object with {\"txid'\",\"vout\",\"scriptPubKey\"}");
        }
        const UniValue& prevOut{p};
        CheckObjectFieldTypes(prevOut, {
                                           {"txid", {false, UniValue::VSTR}},
                                           {"vout", {false, UniValue::VNUM}},
                                           {"scriptPubKey", {false, UniValue::VSTR}},
                                       });
        const Txid txid{Txid::FromUint256(ParseHashField(prevOut, "txid"))};
        const int nOut{uv::GetInt32(prevOut["vout"])};
        if (nOut < 0) throw MakeJSONRPCError(DECODE_FAILED, "vout cannot be negative");
        const COutPoint out{txid, static_cast<uint32_t>(nOut)};
        const std::vector<unsigned char> pkData{ParseHexValue(prevOut["scriptPubKey"], "scriptPubKey")};
        const CScript scriptPubKey(pkData.begin(), pkData.end());

        if (const auto it = coins.find(out); it != coins.end() && !it->second.IsSpent() &&
                                             it->second.out.scriptPubKey != scriptPubKey) {
            throw MakeJSONRPCError(DECODE_FAILED, "Previous output scriptPubKey mismatch:\n" + ScriptToAsm(it->second.out.scriptPubKey) +
                                                      "\nvs:\n" + ScriptToAsm(scriptPubKey));
        }
        Coin newcoin;
        newcoin.out.scriptPubKey = scriptPubKey;
        newcoin.out.nValue = prevOut.exists("amount") ? AmountFromJSONValue(prevOut["amount"]) : UNKNOWN_PREVOUT_AMOUNT;
        newcoin.nHeight = 1;
        newcoin.fCoinBase = false;
        coins[out] = std::move(newcoin);

        if (!keystore || !(scriptPubKey.IsScriptHashOutput() || scriptPubKey.IsWitnessScriptHashOutput())) continue;
        CheckObjectFieldTypes(prevOut, {
                                           {"redeemScript", {false, UniValue::VSTR}},
                                           {"witnessScript", {false, UniValue::VSTR}},
                                       },
                              /*allow_null=*/true);
        const UniValue& rs{prevOut["redeemScript"]};
        const UniValue& ws{prevOut["witnessScript"]};
        if (rs.isNull() && ws.isNull()) throw MakeJSONRPCError(BAD_PARAMETER, "Missing redeemScript/witnessScript");

        const std::vector<unsigned char> scriptData{!ws.isNull() ? ParseHexValue(ws, "witnessScript") : ParseHexValue(rs, "redeemScript")};
        const CScript script(scriptData.begin(), scriptData.end());
        keystore->m_scripts.emplace(ComputeScriptId(script), script);
        const CScript witness_output_script{DestinationToScript(WitnessV0ScriptHash{script})};
        keystore->m_scripts.emplace(ComputeScriptId(witness_output_script), witness_output_script);

        if (!ws.isNull() && !rs.isNull()) {
            // The redeem script of a nested witness output must be that witness output.
            if (ws.getValStr() != rs.getValStr()) {
                const std::vector<unsigned char> redeemScriptData{ParseHexValue(rs, "redeemScript")};
                if (CScript(redeemScriptData.begin(), redeemScriptData.end()) != witness_output_script) {
                    throw MakeJSONRPCError(BAD_PARAMETER, "redeemScript does not correspond to witnessScript");
                }
            }
        }

        if (scriptPubKey.IsScriptHashOutput()) {
            if (scriptPubKey != DestinationToScript(ScriptHash{script}) &&
                scriptPubKey != DestinationToScript(ScriptHash{witness_output_script})) {
                throw MakeJSONRPCError(BAD_PARAMETER, "redeemScript/witnessScript does not match scriptPubKey");
            }
        } else if (scriptPubKey != DestinationToScript(WitnessV0ScriptHash{script})) {
            throw MakeJSONRPCError(BAD_PARAMETER, "redeemScript/witnessScript does not match scriptPubKey");
        }
    }
}

void SignRawTransactionForRPC(CMutableTransaction& mtx, const FlatSigningProvider* keystore,
                              const std::map<COutPoint, Coin>& coins, const UniValue& hashType, UniValue& result)
{
    const int nHashType{ParseSighashArg(hashType)};
    std::map<int, bilingual_str> input_errors;
    std::optional<CAmount> inputs_amount_sum;
    const SigningHashMode mode{UseUnifiedSighashForSigning() ? SigningHashMode::UNIFIED : SigningHashMode::LEGACY};
    const FlatSigningProvider empty;
    const bool complete{SignTransactionInputs(mtx, keystore ? *keystore : empty, coins, nHashType, input_errors,
                                              &inputs_amount_sum, mode)};
    SigningResultToJSON(mtx, complete, coins, input_errors, result, inputs_amount_sum);
}

void SigningResultToJSON(CMutableTransaction& mtx, bool complete, const std::map<COutPoint, Coin>& coins,
                         const std::map<int, bilingual_str>& input_errors, UniValue& result,
                         const std::optional<CAmount>& inputs_amount_sum)
{
    UniValue vErrors(UniValue::VARR);
    for (const auto& [index, error] : input_errors) {
        const CTxIn& txin = mtx.vin.at(index);
        if (error.original == "Missing amount") {
            throw MakeJSONRPCError(WRONG_TYPE, tinyformat::formatString("Missing amount for %s", coins.at(txin.prevout).out.ToString()));
        }
        vErrors.push_back(InputErrorEntry(txin, error.original));
    }
    const CTransaction tx{CTransaction::FromMutable(mtx)};
    result.pushKV("hex", EncodeTransactionHex(tx));
    result.pushKV("complete", complete);
    // Output values come from decoded text and may hold any 64-bit value: without a sum inside
    // the money range there is no fee to state.
    std::optional<CAmount> outputs_amount_sum{inputs_amount_sum ? std::optional<CAmount>{0} : std::nullopt};
    for (const CTxOut& txout : tx.vout) {
        if (!outputs_amount_sum) break;
        if (!AddMoney(*outputs_amount_sum, txout.nValue)) outputs_amount_sum.reset();
    }
    if (inputs_amount_sum && outputs_amount_sum && MoneyRange(*inputs_amount_sum)) {
        const CAmount fee{*inputs_amount_sum - *outputs_amount_sum};
        result.pushKV("fee", AmountToJSONValue(fee));
        const CFeeRate rate{fee, static_cast<uint32_t>(VirtualSize(tx))};
        result.pushKV("feerate", AmountToJSONValue(rate.GetFeePerK()));
    }
    if (!vErrors.empty()) {
        if (result.exists("errors")) {
            for (const UniValue& old : result["errors"].getValues()) vErrors.push_back(old);
        }
        result.pushKV("errors", vErrors);
    }
}
