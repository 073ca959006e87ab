// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// A PSBT from outside through the signer, the finalizer and the extractor: the unsigned
// transaction never changes, a signed PSBT still decodes to itself, and every input the signer or
// the finalizer completed verifies, in the extracted transaction, against the output it spends.

#include <psbt.h>
#include <psbt_signing.h>
#include <streams.h>
#include <test/fuzz/fuzz_signing.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace {

std::vector<std::byte> Encode(const PartiallySignedTransaction& psbt)
{
    DataStream s;
    psbt.Serialize(s);
    return {s.begin(), s.end()};
}

std::vector<std::byte> EncodeTx(const CMutableTransaction& tx)
{
    DataStream s;
    s << TX_WITH_WITNESS(tx);
    return {s.begin(), s.end()};
}

} // namespace

// Input: five control bytes (input index, wallet script, amount, hash type, flags), then the PSBT.
// Flag bit 0 gives the chosen input a witness output record paying to the wallet script, bit 1
// instead a full previous transaction (the input's outpoint is moved onto it), bit 2 asks the
// signer to finalize, bit 3 signs without the transaction hashes (placeholder signatures).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FuzzWallet wallet;
    if (size < 5) return 0;
    const uint8_t index_byte = data[0], script_byte = data[1], amount_byte = data[2], hash_byte = data[3], flags = data[4];
    PartiallySignedTransaction psbt;
    std::string error;
    if (!DecodeRawPsbt(psbt, std::span<const uint8_t>{data + 5, size - 5}, error)) return 0;
    if (psbt.tx->vin.empty() || psbt.tx->vin.size() > 8) return 0;

    const unsigned int index = index_byte % psbt.tx->vin.size();
    const CTxOut paying{CAmount{amount_byte} * 1000, wallet.scripts[script_byte % wallet.scripts.size()]};
    if (flags & 1) psbt.inputs[index].witness_utxo = paying;
    if (flags & 2) {
        CMutableTransaction prev;
        prev.version = 2;
        prev.vin.emplace_back(Txid::FromUint256(uint256{}), 0);
        prev.vout = {paying};
        psbt.inputs[index].non_witness_utxo = MakeTransactionRef(std::move(prev));
        psbt.tx->vin[index].prevout = COutPoint{psbt.inputs[index].non_witness_utxo->GetHash(), 0};
    }
    const int hash_type = FuzzWallet::HashType(hash_byte);
    const bool finalize = flags & 4;
    const std::vector<std::byte> unsigned_tx = EncodeTx(*psbt.tx);

    // Inputs that arrive final are the finalizer's word and pass through as they are; only what
    // this signer and finalizer complete themselves must verify.
    std::vector<bool> taken_as_final;
    for (const PSBTInputData& in : psbt.inputs) taken_as_final.push_back(IsPsbtInputFinalized(in));

    const PrecomputedTransactionData txdata = PrecomputeHashesForPsbt(psbt);
    const bool complete = SignOnePsbtInput(wallet.provider, psbt, index, (flags & 8) ? nullptr : &txdata, hash_type,
                                           nullptr, finalize);
    assert(EncodeTx(*psbt.tx) == unsigned_tx);
    // Placeholder signatures serve size estimates; an input finalized with them is not expected to verify.
    if (flags & 8) taken_as_final[index] = true;
    if (complete && finalize && !taken_as_final[index]) assert(PsbtInputVerifies(psbt, index, &txdata));

    // What the signer wrote is a PSBT like any other.
    const std::vector<std::byte> encoded = Encode(psbt);
    PartiallySignedTransaction again;
    assert(DecodeRawPsbt(again, std::span<const std::byte>{encoded}, error));
    assert(Encode(again) == encoded);

    std::vector<CTxOut> witness_records;
    for (const PSBTInputData& in : psbt.inputs) witness_records.push_back(in.witness_utxo);
    DropRedundantPrevTransactions(psbt, hash_type);
    assert(EncodeTx(*psbt.tx) == unsigned_tx);
    for (size_t i = 0; i < psbt.inputs.size(); ++i) assert(psbt.inputs[i].witness_utxo == witness_records[i]);

    CMutableTransaction extracted;
    if (!FinalizeAndExtractPSBT(psbt, extracted)) return 0;
    assert(extracted.version == psbt.tx->version && extracted.nLockTime == psbt.tx->nLockTime);
    assert(extracted.vout == psbt.tx->vout && extracted.vin.size() == psbt.tx->vin.size());
    std::vector<CTxOut> spent(extracted.vin.size());
    for (unsigned int i = 0; i < extracted.vin.size(); ++i) {
        assert(extracted.vin[i].prevout == psbt.tx->vin[i].prevout);
        assert(extracted.vin[i].nSequence == psbt.tx->vin[i].nSequence);
        assert(psbt.GetSpentOutput(spent[i], i));
    }
    for (unsigned int i = 0; i < extracted.vin.size(); ++i) {
        if (!taken_as_final[i]) assert(sign_test::VerifyInput(extracted, i, spent, SIGNING_VERIFY_FLAGS));
    }
    return 0;
}
