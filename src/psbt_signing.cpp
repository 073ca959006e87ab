// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <psbt_signing.h>

#include <hash.h>
#include <script/interpreter.h>
#include <script/sigchecker.h>
#include <script/signingprovider.h>
#include <script/taproot.h>
#include <util/check.h>

#include <utility>

namespace {

using Bytes = std::vector<unsigned char>;

/** The id a tapscript uses for an x-only key: HASH160 of its 32 bytes. */
CKeyID XOnlyKeyId(const XOnlyPublicKey& key)
{
    CKeyID id;
    // Hashing just the 32 x bytes gives another id than CPubKey::GetKeyId, which hashes the prefix
    // byte as well, so the two kinds of id cannot stand in for each other.
    Hash160Hasher{}.Write(key.bytes()).Finalize(std::span<unsigned char, 20>{id.begin(), 20});
    return id;
}

// Turns the typed hash keys into plain byte vectors, the key form the signing data uses for all
// four hash functions. Since emplace does not overwrite, a preimage already present under the same
// hash stays.
template <typename Hash>
void AddPreimages(const std::map<Hash, Bytes>& from, std::map<Bytes, Bytes>& to)
{
    for (const auto& [hash, preimage] : from) to.emplace(Bytes(hash.begin(), hash.end()), preimage);
}

// Fills two maps from one source: the origins by x-only key, and a reverse lookup from the HASH160
// id to the key. A script that holds just the hash of a key can be matched to that key through the
// second map.
void AddTaprootOrigins(const std::map<XOnlyPublicKey, std::pair<std::set<uint256>, KeyOrigin>>& derivs,
                       SigningData& sigdata)
{
    for (const auto& [key, leaves_origin] : derivs) {
        sigdata.taproot_key_origins.emplace(key, leaves_origin);
        sigdata.taproot_pubkeys_by_id.emplace(XOnlyKeyId(key), key);
    }
}

/** ECDSA, script-path and key-path signatures held in the signing data. */
size_t CountSignatures(const SigningData& sigdata)
{
    // The key-path signature is a single field, so it adds 0 or 1. Two ECDSA signatures, one
    // script-path signature and a key-path signature give 2 + 1 + 1 = 4. SignOnePsbtInput compares
    // this sum before and after signing to notice new signatures.
    return sigdata.partial_signatures.size() + sigdata.taproot_script_path_sigs.size() +
           (sigdata.taproot_key_path_sig.empty() ? 0 : 1);
}

} // namespace

// Loads this input record into the signing data, the counterpart of FromSigningData. Final scripts
// take precedence: when there are any, they alone are copied and the partial records are ignored.
// Otherwise map entries already in sigdata are kept, while non-empty single fields replace what
// sigdata held.
void PSBTInputData::FillSigningData(SigningData& sigdata) const
{
    // A witness program nested in P2SH has both final fields and is handled here, with the witness
    // copied alongside. A native witness spend has an empty scriptSig and reaches the next test
    // instead.
    if (!final_scriptSig.empty()) {
        sigdata.script_sig = final_scriptSig;
        sigdata.complete = true;
        if (!final_scriptwitness.IsNull()) sigdata.script_witness = final_scriptwitness;
        return;
    }
    if (!final_scriptwitness.IsNull()) {
        sigdata.script_witness = final_scriptwitness;
        sigdata.complete = true;
        return;
    }
    // Reached only without final scripts in this record; data the caller already holds as complete
    // must not be mixed with partial records.
    if (sigdata.complete) return;

    sigdata.partial_signatures.insert(partial_signatures.begin(), partial_signatures.end());
    if (!redeem_script.empty()) sigdata.redeem_script = redeem_script;
    if (!witness_script.empty()) sigdata.witness_script = witness_script;
    for (const auto& [pubkey, origin] : bip32_derivs) {
        // Keyed by key id because scripts may name a key just by its hash; the full key travels in
        // the value so that it can be recovered from there.
        sigdata.known_pubkeys.emplace(pubkey.GetKeyId(), std::make_pair(pubkey, origin));
    }
    if (!taproot_key_path_sig.empty()) sigdata.taproot_key_path_sig = taproot_key_path_sig;
    sigdata.taproot_script_path_sigs.insert(taproot_script_path_sigs.begin(), taproot_script_path_sigs.end());
    // The null tests keep an absent record field from erasing a key or root that sigdata already
    // holds.
    if (!taproot_internal_key.IsNull()) sigdata.tr_spend_info.inner_key = taproot_internal_key;
    if (!taproot_merkle_root.IsNull()) sigdata.tr_spend_info.tree_root = taproot_merkle_root;
    sigdata.tr_spend_info.leaf_controls.insert(taproot_scripts.begin(), taproot_scripts.end());
    AddTaprootOrigins(taproot_bip32_derivs, sigdata);
    AddPreimages(ripemd160_preimages, sigdata.ripemd160_preimages);
    AddPreimages(sha256_preimages, sigdata.sha256_preimages);
    AddPreimages(hash160_preimages, sigdata.hash160_preimages);
    AddPreimages(hash256_preimages, sigdata.hash256_preimages);
}

// Merges the signing result back into this record. Complete data ends in final scripts, incomplete
// data adds to the partial records so that another signer can continue. SignOnePsbtInput clears
// sigdata.complete beforehand when it wants the second path.
void PSBTInputData::FromSigningData(const SigningData& sigdata)
{
    // Once the final scripts exist, the ECDSA signatures, key origins and scripts they were built
    // from are no longer needed and are removed. The taproot fields and preimages are not touched
    // on this path.
    if (sigdata.complete) {
        partial_signatures.clear();
        bip32_derivs.clear();
        redeem_script.Clear();
        witness_script.Clear();
        // An empty result does not overwrite: a native witness spend sets just the witness and
        // leaves final_scriptSig as it was.
        if (!sigdata.script_sig.empty()) final_scriptSig = sigdata.script_sig;
        if (!sigdata.script_witness.IsNull()) final_scriptwitness = sigdata.script_witness;
        return;
    }

    partial_signatures.insert(sigdata.partial_signatures.begin(), sigdata.partial_signatures.end());
    // A script already in the record wins over the one from the signing data. The taproot
    // signature, internal key and merkle root below work the other way round: a value that is
    // present replaces the old one.
    if (redeem_script.empty() && !sigdata.redeem_script.empty()) redeem_script = sigdata.redeem_script;
    if (witness_script.empty() && !sigdata.witness_script.empty()) witness_script = sigdata.witness_script;
    for (const auto& [keyid, pubkey_origin] : sigdata.known_pubkeys) {
        // The key id was needed only for lookup; the record is keyed by the full public key, which
        // is the first half of the stored pair.
        bip32_derivs.emplace(pubkey_origin.first, pubkey_origin.second);
    }
    if (!sigdata.taproot_key_path_sig.empty()) taproot_key_path_sig = sigdata.taproot_key_path_sig;
    taproot_script_path_sigs.insert(sigdata.taproot_script_path_sigs.begin(), sigdata.taproot_script_path_sigs.end());
    if (!sigdata.tr_spend_info.inner_key.IsNull()) taproot_internal_key = sigdata.tr_spend_info.inner_key;
    if (!sigdata.tr_spend_info.tree_root.IsNull()) taproot_merkle_root = sigdata.tr_spend_info.tree_root;
    taproot_scripts.insert(sigdata.tr_spend_info.leaf_controls.begin(), sigdata.tr_spend_info.leaf_controls.end());
    taproot_bip32_derivs.insert(sigdata.taproot_key_origins.begin(), sigdata.taproot_key_origins.end());
}

// Loads an output record into the signing data. An output has no signatures, so there is no
// complete state to test, unlike the input form.
void PSBTOutputData::FillSigningData(SigningData& sigdata) const
{
    if (!redeem_script.empty()) sigdata.redeem_script = redeem_script;
    if (!witness_script.empty()) sigdata.witness_script = witness_script;
    for (const auto& [pubkey, origin] : bip32_derivs) {
        sigdata.known_pubkeys.emplace(pubkey.GetKeyId(), std::make_pair(pubkey, origin));
    }
    // The leaves alone do not fix the output key, as the tweak also covers the internal key.
    // Without both parts, or with an internal key that is not on the curve, the tree is left out
    // and only the key origins are passed on.
    if (!taproot_tree.empty() && taproot_internal_key.IsFullyValid()) {
        TaprootBuilder builder;
        for (const auto& [depth, leaf_version, script] : taproot_tree) {
            // Leaves must be added in their stored order, since the builder derives the shape of
            // the tree from the sequence of depths. Depths 1, 2, 2 describe one leaf beside a
            // branch of two. Tracking keeps the scripts, so the spend info can list them with
            // their control blocks.
            builder.AddLeaf(depth, script, leaf_version, /*track=*/true);
        }
        // The output map reader refuses trees that do not complete.
        Assert(builder.IsComplete());
        builder.FinishTree(taproot_internal_key);
        sigdata.tr_spend_info.inner_key = taproot_internal_key;
        // Merging, instead of assigning, keeps spend data that sigdata already carried.
        sigdata.tr_spend_info.MergeFrom(builder.GetSpendInfo());
    }
    AddTaprootOrigins(taproot_bip32_derivs, sigdata);
}

// Writes collected scripts, origins and taproot data into the output record. Existing redeem and
// witness scripts are kept, while a known internal key or a complete non-empty tree replaces the
// stored one.
void PSBTOutputData::FromSigningData(const SigningData& sigdata)
{
    if (redeem_script.empty() && !sigdata.redeem_script.empty()) redeem_script = sigdata.redeem_script;
    if (witness_script.empty() && !sigdata.witness_script.empty()) witness_script = sigdata.witness_script;
    for (const auto& [keyid, pubkey_origin] : sigdata.known_pubkeys) {
        bip32_derivs.emplace(pubkey_origin.first, pubkey_origin.second);
    }
    if (!sigdata.tr_spend_info.inner_key.IsNull()) taproot_internal_key = sigdata.tr_spend_info.inner_key;
    // Only a complete tree is stored, because FillSigningData asserts completeness when it
    // rebuilds the tree from these leaves.
    if (sigdata.tr_tree && sigdata.tr_tree->IsComplete()) {
        std::vector<TaprootBuilder::LeafTuple> leaves = sigdata.tr_tree->LeafTuples();
        if (!leaves.empty()) taproot_tree.assign(leaves.begin(), leaves.end());
    }
    taproot_bip32_derivs.insert(sigdata.taproot_key_origins.begin(), sigdata.taproot_key_origins.end());
}

void UpdatePSBTOutput(const SigningProvider& provider, PartiallySignedTransaction& psbt, int index)
{
    UpdatePSBTOutput(provider, psbt, index, CurrentSighashSchedule());
}

// Runs the record through the signing code and back: FillSigningData first, so that what is
// already known helps the provider, then ProduceInputSignature, then FromSigningData to store what
// was found.
void UpdatePSBTOutput(const SigningProvider& provider, PartiallySignedTransaction& psbt, int index,
                      const SighashSchedule& schedule)
{
    Assert(psbt.tx);
    const CMutableTransaction& tx = *psbt.tx;
    // A negative index becomes a huge unsigned value in the cast, so at() throws for it just as
    // for one past the end.
    const CTxOut& out = tx.vout.at(static_cast<size_t>(index));
    PSBTOutputData& record = psbt.outputs.at(static_cast<size_t>(index));

    SigningData sigdata;
    record.FillSigningData(sigdata);
    // Only scripts, key origins and taproot data are collected; a signature made on the way is
    // not kept.
    MutableTransactionSignatureCreator creator{tx, 0, out.nValue, SIGHASH_ALL};
    ProduceInputSignature(provider, creator, out.scriptPubKey, sigdata, schedule);
    record.FromSigningData(sigdata);
}

PrecomputedTransactionData PrecomputeHashesForPsbt(const PartiallySignedTransaction& psbt)
{
    const CMutableTransaction& tx = *Assert(psbt.tx);
    std::vector<CTxOut> spent(tx.vin.size());
    // Differing counts already mean that some spent output is unknown. The loop stops at the
    // shorter of the two lists, so neither is read past its end.
    bool have_all = psbt.inputs.size() == tx.vin.size();
    for (unsigned int i = 0; i < tx.vin.size() && i < psbt.inputs.size(); ++i) {
        if (!psbt.GetSpentOutput(spent[i], i)) have_all = false;
    }
    PrecomputedTransactionData txdata;
    // The spent outputs are handed over all together or not at all. With two of three known, the
    // list is dropped, as hashes that commit to every spent output cannot be formed from a part of
    // them.
    if (have_all) {
        txdata.Prepare(tx, std::move(spent), /*force=*/true);
    } else {
        txdata.Prepare(tx, {}, /*force=*/true);
    }
    return txdata;
}

bool PsbtInputVerifies(const PartiallySignedTransaction& psbt, unsigned int input_index,
                       const PrecomputedTransactionData* txdata)
{
    return PsbtInputVerifies(psbt, input_index, txdata, CurrentSighashSchedule());
}

bool PsbtInputVerifies(const PartiallySignedTransaction& psbt, unsigned int input_index,
                       const PrecomputedTransactionData* txdata, const SighashSchedule& schedule)
{
    Assert(input_index < psbt.inputs.size());
    const PSBTInputData& input = psbt.inputs[input_index];
    const CMutableTransaction& tx = *Assert(psbt.tx);
    // The records and the transaction inputs are separate lists; an extra record without a
    // matching input has nothing to spend and cannot verify.
    if (input_index >= tx.vin.size()) return false;
    CTxOut utxo;
    if (!psbt.GetSpentOutput(utxo, input_index)) return false;

    // Final signatures with the unified flag verify only once the fork is scheduled, and only
    // with the spent outputs the unified hash commits to.
    const uint32_t flags = txdata && schedule.fork_scheduled ? SIGNING_VERIFY_FLAGS_UNIFIED : SIGNING_VERIFY_FLAGS;
    // The precomputed hashes are passed on when there are any. In both forms RETURN_FALSE makes a
    // signature check that lacks the data it needs count as failed, so an incomplete PSBT gives
    // false.
    if (txdata) {
        const GenericTransactionSignatureChecker<CMutableTransaction> checker{&tx, input_index, utxo.nValue, *txdata,
                                                                              MissingDataBehavior::RETURN_FALSE};
        return VerifyInputScript(input.final_scriptSig, utxo.scriptPubKey, &input.final_scriptwitness, flags, checker);
    }
    const GenericTransactionSignatureChecker<CMutableTransaction> checker{&tx, input_index, utxo.nValue,
                                                                          MissingDataBehavior::RETURN_FALSE};
    return VerifyInputScript(input.final_scriptSig, utxo.scriptPubKey, &input.final_scriptwitness, flags, checker);
}

bool SignOnePsbtInput(const SigningProvider& provider, PartiallySignedTransaction& psbt, unsigned int index,
                      const PrecomputedTransactionData* txdata, int sighash, SigningData* out_sigdata, bool finalize)
{
    return SignOnePsbtInput(provider, psbt, index, txdata, sighash, out_sigdata, finalize, CurrentSighashSchedule());
}

bool SignOnePsbtInput(const SigningProvider& provider, PartiallySignedTransaction& psbt, unsigned int index,
                      const PrecomputedTransactionData* txdata, int sighash, SigningData* out_sigdata, bool finalize,
                      const SighashSchedule& schedule)
{
    const bool unified = schedule.sign_unified;
    PSBTInputData& input = psbt.inputs.at(index);
    const CMutableTransaction& tx = *Assert(psbt.tx);
    const CTxIn& txin = tx.vin.at(index);

    // An input whose final scripts already verify is left exactly as it is, which makes repeated
    // calls harmless. In this case out_sigdata is not written.
    if (PsbtInputVerifies(psbt, index, txdata, schedule)) return true;
    // With every spent output known that check is conclusive: final scripts that fail it solve
    // nothing, and counting them complete would hand out a transaction the network refuses.
    if (IsPsbtInputFinalized(input) && txdata && txdata->m_spent_outputs_ready) return false;

    SigningData sigdata;
    input.FillSigningData(sigdata);

    bool require_witness_sig = false;
    CTxOut utxo;
    // The full previous transaction is preferred when both records exist. Its hash must equal the
    // outpoint's, which ties the amount and script to the output really spent.
    if (input.non_witness_utxo) {
        const COutPoint& prevout = txin.prevout;
        if (prevout.n >= input.non_witness_utxo->vout.size()) return false;
        if (input.non_witness_utxo->GetHash() != prevout.hash) return false;
        utxo = input.non_witness_utxo->vout[prevout.n];
    } else if (!input.witness_utxo.IsNull()) {
        utxo = input.witness_utxo;
        // Only a witness signature commits to the amount a bare output record claims.
        require_witness_sig = true;
    } else {
        return false;
    }

    const size_t signatures_before = CountSignatures(sigdata);
    // Cleared so that the flag, when read after signing, tells whether this run produced a witness
    // spend.
    sigdata.witness = false;
    bool sig_complete;
    // Without txdata there is nothing to hash, so a dummy creator takes the signer's place. It
    // shows whether the input could be completed, and the hash type is then not recorded below.
    if (txdata) {
        MutableTransactionSignatureCreator creator{tx, index, utxo.nValue, txdata, sighash};
        creator.m_hash_mode = unified ? SigningHashMode::UNIFIED : SigningHashMode::LEGACY;
        sig_complete = ProduceInputSignature(provider, creator, utxo.scriptPubKey, sigdata, schedule);
    } else {
        sig_complete = ProduceInputSignature(provider, unified ? DUMMY_CREATOR_UNIFIED : DUMMY_CREATOR_TYPICAL,
                                             utxo.scriptPubKey, sigdata, schedule);
    }

    // Leaving before FromSigningData keeps the record unchanged, so the refused signature is not
    // stored.
    if (require_witness_sig && !sigdata.witness) return false;
    // Sends FromSigningData down its merging path: signatures are stored as partial records and no
    // final scripts are written. The return value still reports sig_complete, so true does not
    // imply a finalized input here.
    if (!finalize && sigdata.complete) sigdata.complete = false;

    // New signatures carry the unified flag: record it so later signers compare hash types correctly.
    if (CountSignatures(sigdata) > signatures_before && txdata && unified) {
        // SIGHASH_DEFAULT is zero, and the flag alone would lack a base type, so ALL is spelled
        // out. NONE, for instance, becomes NONE with the flag added.
        input.sighash = sighash == SIGHASH_DEFAULT ? (SIGHASH_ALL | SIGHASH_UNIFIED) : (sighash | SIGHASH_UNIFIED);
    }

    input.FromSigningData(sigdata);
    // An input that came with just the full previous transaction gains the short output record
    // here, once it is known to be a witness spend.
    if (sigdata.witness) input.witness_utxo = utxo;

    if (out_sigdata) {
        out_sigdata->missing_pubkeys = sigdata.missing_pubkeys;
        out_sigdata->missing_sigs = sigdata.missing_sigs;
        out_sigdata->missing_redeem_script = sigdata.missing_redeem_script;
        out_sigdata->missing_witness_script = sigdata.missing_witness_script;
    }
    return sig_complete;
}

bool TryFinalizePsbt(PartiallySignedTransaction& psbt)
{
    return TryFinalizePsbt(psbt, CurrentSighashSchedule());
}

bool TryFinalizePsbt(PartiallySignedTransaction& psbt, const SighashSchedule& schedule)
{
    const PrecomputedTransactionData txdata = PrecomputeHashesForPsbt(psbt);
    // A provider that knows nothing: only what the records already hold can complete an input.
    const SigningProvider no_keys;
    bool complete = true;
    for (unsigned int i = 0; i < psbt.tx->vin.size(); ++i) {
        // The non-short-circuit &= matters: a failing input must not stop the later ones from
        // being finalized. For three inputs of which the first fails, the other two are still
        // tried.
        complete &= SignOnePsbtInput(no_keys, psbt, i, &txdata, SIGHASH_ALL, nullptr, /*finalize=*/true, schedule);
    }
    return complete;
}

bool FinalizeAndExtractPSBT(PartiallySignedTransaction& psbt, CMutableTransaction& result)
{
    return FinalizeAndExtractPSBT(psbt, result, CurrentSighashSchedule());
}

bool FinalizeAndExtractPSBT(PartiallySignedTransaction& psbt, CMutableTransaction& result,
                            const SighashSchedule& schedule)
{
    // On failure result is not written, though psbt may already hold final scripts for some
    // inputs.
    if (!TryFinalizePsbt(psbt, schedule)) return false;
    result = *psbt.tx;
    for (size_t i = 0; i < result.vin.size(); ++i) {
        result.vin[i].scriptSig = psbt.inputs[i].final_scriptSig;
        result.vin[i].scriptWitness = psbt.inputs[i].final_scriptwitness;
    }
    return true;
}

void DropRedundantPrevTransactions(PartiallySignedTransaction& psbt, int sighash_type)
{
    // Taproot signatures without ANYONECANPAY commit to every spent amount and script, so the
    // full previous transactions no longer guard against a false witness output record.
    if (sighash_type & SIGHASH_ANYONECANPAY) return;
    // Indices are gathered first and applied after the loop, since one unsuitable input forbids
    // the removal for all. If inputs 0 and 1 are version 1 and input 2 is version 0, the function
    // returns with every previous transaction in place.
    std::vector<size_t> to_drop;
    for (size_t i = 0; i < psbt.inputs.size(); ++i) {
        const PSBTInputData& input = psbt.inputs[i];
        if (input.witness_utxo.IsNull()) return;
        int version;
        Bytes program;
        // A witness program nested in P2SH fails this test, because its scriptPubKey is a plain
        // script hash.
        if (!input.witness_utxo.scriptPubKey.ExtractWitnessProgram(version, program)) return;
        // Version 0 signatures commit to the amount of their own input only, so a false amount on
        // another input would go unnoticed without the full transactions.
        if (version == 0) return;
        if (input.non_witness_utxo) to_drop.push_back(i);
    }
    for (const size_t i : to_drop) psbt.inputs[i].non_witness_utxo.reset();
}
