// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <node/psbt.h>

#include <coins.h>
#include <consensus/amount.h>
#include <consensus/tx_verify.h>
#include <policy/policy.h>
#include <psbt_signing.h>
#include <script/sign.h>
#include <script/signingprovider.h>
#include <tinyformat.h>
#include <util/check.h>

#include <algorithm>

namespace node {
namespace {
// Works out how far a PSBT has come and what it still needs. A first pass gives each input a role
// by checking its spent output and trying to sign it without keys, and the earliest of these roles
// becomes the role of the whole. If the spent output of each input is known, the fee follows, and
// a second pass puts the inputs' final scripts into a copy of the transaction to estimate size and
// fee rate. Invalid data ends the analysis at once through SetInvalid, which drops the results
// gathered so far.
constexpr int SIGHASH_ALL_TYPE{1};
} // namespace

PSBTAnalysis AnalyzePSBT(PartiallySignedTransaction psbtx)
{
    PSBTAnalysis result;
    Assert(psbtx.tx.has_value());
    const CMutableTransaction& utx = *psbtx.tx;
    // One input without a known spent output clears this, as the input total would then be too
    // low; fee, size and rate all stay empty.
    bool calc_fee{true};
    CAmount in_amt{0};
    result.inputs.resize(utx.vin.size());
    // Computed once and shared by the checks of all inputs in both passes.
    const PrecomputedTransactionData txdata = PrecomputeHashesForPsbt(psbtx);

    for (unsigned int i = 0; i < utx.vin.size(); ++i) {
        PSBTInputAnalysis& input_analysis = result.inputs[i];
        // Starts at the last role; the checks below move it back where something is lacking.
        input_analysis.next = PSBTRole::EXTRACTOR;
        CTxOut utxo;
        if (psbtx.GetSpentOutput(utxo, i)) {
            if (!AddMoney(in_amt, utxo.nValue)) {
                result.SetInvalid(tinyformat::formatString("PSBT is not valid. Input %u has invalid value", i));
                return result;
            }
            input_analysis.has_utxo = true;
        } else {
            const PSBTInputData& input = psbtx.inputs[i];
            // Tells a wrong index from mere absence: the previous transaction is there but has no
            // such output, as with index 2 and two outputs. Without that transaction the input
            // only needs an updater.
            if (input.non_witness_utxo && utx.vin[i].prevout.n >= input.non_witness_utxo->vout.size()) {
                result.SetInvalid(tinyformat::formatString("PSBT is not valid. Input %u specifies invalid prevout", i));
                return result;
            }
            input_analysis.has_utxo = false;
            input_analysis.is_final = false;
            input_analysis.next = PSBTRole::UPDATER;
            calc_fee = false;
        }
        if (input_analysis.has_utxo && IsUnspendableScript(utxo.scriptPubKey)) {
            result.SetInvalid(tinyformat::formatString("PSBT is not valid. Input %u spends unspendable output", i));
            return result;
        }
        if (PsbtInputVerifies(psbtx, i, &txdata)) {
            // An input that verifies without a known spent output is not called final; it keeps
            // the UPDATER role set above.
            if (input_analysis.has_utxo) input_analysis.is_final = true;
        } else {
            input_analysis.is_final = false;
            SigningData outdata;
            // The provider holds no keys, so success means that the PSBT already carries enough to
            // complete this input. On failure outdata tells what was lacking.
            if (SignOnePsbtInput(EMPTY_SIGNING_PROVIDER, psbtx, i, &txdata, SIGHASH_ALL_TYPE, &outdata, true)) {
                input_analysis.next = PSBTRole::FINALIZER;
            } else {
                input_analysis.missing_pubkeys = outdata.missing_pubkeys;
                input_analysis.missing_sigs = outdata.missing_sigs;
                input_analysis.missing_redeem_script = outdata.missing_redeem_script;
                input_analysis.missing_witness_script = outdata.missing_witness_script;
                // A signer is next only if signatures are the sole gap. If a public key or script
                // is missing as well, or nothing is reported missing, the input goes back to an
                // updater.
                if (outdata.missing_pubkeys.empty() && outdata.missing_redeem_script.IsNull() &&
                    outdata.missing_witness_script.IsNull() && !outdata.missing_sigs.empty()) {
                    input_analysis.next = PSBTRole::SIGNER;
                } else {
                    input_analysis.next = PSBTRole::UPDATER;
                }
            }
        }
    }

    result.next = PSBTRole::EXTRACTOR;
    // Roles compare in workflow order, so the least advanced input decides: FINALIZER and SIGNER
    // together give SIGNER. With no inputs the result stays EXTRACTOR.
    for (const PSBTInputAnalysis& input : result.inputs) result.next = std::min(result.next, input.next);
    Assert(result.next > PSBTRole::CREATOR);

    if (calc_fee) {
        CAmount out_amt{0};
        for (const CTxOut& out : utx.vout) {
            if (!AddMoney(out_amt, out.nValue)) {
                result.SetInvalid("PSBT is not valid. Output amount invalid");
                return result;
            }
        }
        // With inputs of 100000 and outputs of 99000 the fee is 1000. It is stored before the size
        // estimate, so it remains even if that estimate fails.
        const CAmount fee = in_amt - out_amt;
        result.fee = fee;

        CMutableTransaction mtx{utx};
        CCoinsView view_dummy;
        // The base view holds no coins, so each spent output has to be added below for the sigop
        // and data carrier calculations to find its script.
        CCoinsViewCache view{&view_dummy};
        bool success{true};
        for (unsigned int i = 0; i < mtx.vin.size(); ++i) {
            // Inputs that already verify skip the trial signing and keep their final scripts.
            if (!PsbtInputVerifies(psbtx, i, &txdata) &&
                !SignOnePsbtInput(EMPTY_SIGNING_PROVIDER, psbtx, i, nullptr, SIGHASH_ALL_TYPE, nullptr, true)) {
                success = false;
                break;
            }
            CTxOut utxo;
            if (!psbtx.GetSpentOutput(utxo, i)) {
                success = false;
                break;
            }
            mtx.vin[i].scriptSig = psbtx.inputs[i].final_scriptSig;
            mtx.vin[i].scriptWitness = psbtx.inputs[i].final_scriptwitness;
            view.AddCoin(mtx.vin[i].prevout, Coin{utxo, 1, false}, true);
        }
        if (success) {
            const CTransaction ctx = CTransaction::FromMutable(mtx);
            const int64_t sigop_cost = TransactionSigOpCost(ctx, view, SIGNING_VERIFY_FLAGS);
            const int32_t weight = static_cast<int32_t>(TransactionWeight(ctx) +
                                                        DatacarrierExtraWeight(ctx, view, g_datacarrier_weight_per_byte.load()));
            // Sigop cost and extra data carrier weight both enter the size, so the rate can be
            // lower than the plain transaction weight suggests.
            const size_t size = static_cast<size_t>(VirtualSizeFromWeight(weight, sigop_cost, g_bytes_per_sigop.load()));
            result.estimated_vsize = size;
            result.estimated_feerate = CFeeRate{fee, static_cast<uint32_t>(size)};
        }
    }
    return result;
}
} // namespace node
