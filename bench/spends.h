// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Signed spends for the benchmarks: a witness key-hash spend (ECDSA) and a taproot key-path spend
// (Schnorr), signed with the library directly, each with the bare library verification of its
// signature for comparison.
#ifndef VESSARO_BENCH_SPENDS_H
#define VESSARO_BENCH_SPENDS_H

#include <crypto/ripemd160.h>
#include <crypto/sha256.h>
#include <primitives/transaction.h>
#include <script/interpreter.h>
#include <script/sigchecker.h>
#include <script/sighash.h>

#include <secp256k1.h>
#include <secp256k1_extrakeys.h>
#include <secp256k1_schnorrsig.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace bench {

using Bytes = std::vector<unsigned char>;

inline constexpr uint32_t VERIFY_FLAGS = 0x3FFFDF;
// Both signature hash schemes commit to this amount, so signing, precomputation and each checker
// must be given the same value; a different one changes the hash and the signature no longer
// verifies.
inline constexpr CAmount SPENT_AMOUNT = 50000;

inline const secp256k1_context* Context()
{
    // Created on the first call and shared by every later one; initialisation of a local static is
    // thread-safe, and the context is kept until the process ends.
    static secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    return ctx;
}

// A valid secret must be nonzero and below the curve order, which starts with 0xff; the leading
// 0x5a keeps this one in range.
inline const std::array<unsigned char, 32> SECRET{0x5a, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x01, 0x02, 0x03,
                                           0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e,
                                           0x0f, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18};

/** A transaction with one input spending `spent` and one output; the witness is filled by the caller. */
inline CMutableTransaction Spending()
{
    CMutableTransaction tx;
    // Nothing here looks the coin up: the spent amount and script are handed to the hashing and
    // checking code separately.
    tx.vin.emplace_back(COutPoint{Txid{}, 0});
    CScript out;
    out << OP_RETURN;
    // Pays 50000 - 1000 = 49000, leaving 1000 as the fee.
    tx.vout.emplace_back(SPENT_AMOUNT - 1000, out);
    return tx;
}

// A failed build is returned as a transaction without inputs and with an empty `bare_verify`.
// Callers must test `tx.vin` first, since calling an empty std::function throws.
struct Spend {
    CTransaction tx;
    CScript output;
    PrecomputedTransactionData txdata;
    /** Verifies the spend's signature with the library alone. */
    std::function<bool()> bare_verify;
    /** What the signature checks: signature hash, signature (without hash type) and key. */
    uint256 hash;
    Bytes signature;
    // 33 bytes compressed for ECDSA; for taproot the 32-byte x-only output key, already tweaked,
    // not the internal key.
    Bytes key;
};

/** A key as a witness key-hash output, with the script code its signatures commit to. */
struct WitnessKeyHashKey {
    Bytes key;
    CScript output;
    CScript script_code;
};

/** The key of `secret` (the benchmark key by default); empty when the library refuses the secret. */
inline std::optional<WitnessKeyHashKey> MakeWitnessKeyHashKey(const std::array<unsigned char, 32>& secret = SECRET)
{
    secp256k1_pubkey pub;
    if (!secp256k1_ec_pubkey_create(Context(), &pub, secret.data())) return std::nullopt;
    WitnessKeyHashKey k;
    k.key.resize(33);
    // The length is read as the buffer's capacity and then overwritten with the size written, so
    // it must be set beforehand.
    size_t len = k.key.size();
    secp256k1_ec_pubkey_serialize(Context(), k.key.data(), &len, &pub, SECP256K1_EC_COMPRESSED);

    unsigned char sha[32], h160[20];
    Sha256Hasher{}.Write(k.key.data(), k.key.size()).Finalize(sha);
    Ripemd160Hasher{}.Write(sha, sizeof(sha)).Finalize(h160);
    // The output holds only version 0 and the 20-byte hash, while signatures commit to the
    // expanded pay-to-key-hash form built below from the same hash.
    k.output << OP_0;
    k.output.PushData(std::span<const unsigned char>{h160, 20});
    k.script_code << OP_DUP << OP_HASH160;
    k.script_code.PushData(std::span<const unsigned char>{h160, 20});
    k.script_code << OP_EQUALVERIFY << OP_CHECKSIG;
    return k;
}

inline Spend MakeWitnessKeyHashSpend()
{
    const std::optional<WitnessKeyHashKey> k = MakeWitnessKeyHashKey();
    if (!k) return {CTransaction{CMutableTransaction{}}, {}, {}, {}, {}, {}, {}};
    const Bytes& key = k->key;
    const CScript& output = k->output;
    const CScript& script_code = k->script_code;
    size_t len;

    CMutableTransaction mtx = Spending();
    PrecomputedTransactionData signing_data;
    signing_data.Prepare(mtx, {CTxOut{SPENT_AMOUNT, output}}, true);
    // A version 0 signature hash does not cover the witness, so it can be computed while the
    // witness is still empty and stays valid once it is filled.
    const uint256 hash = ComputeSignatureHash(script_code, mtx, 0, SIGHASH_ALL, SPENT_AMOUNT, SigVersion::WITNESS_V0, &signing_data);
    secp256k1_ecdsa_signature sig;
    // 72 bytes is the most a DER signature needs: a 2-byte header and two integers of up to 2 + 33
    // bytes each.
    Bytes der(72);
    len = der.size();
    // With no nonce function given, the library derives the nonce from the key and hash, so each
    // run signs identically.
    if (secp256k1_ecdsa_sign(Context(), &sig, hash.begin(), SECRET.data(), nullptr, nullptr)) {
        secp256k1_ecdsa_signature_serialize_der(Context(), der.data(), &len, &sig);
    }
    der.resize(len);
    // Script verification expects the hash type as the last byte of the stack item: a 71-byte
    // signature becomes a 72-byte item.
    der.push_back(SIGHASH_ALL);
    mtx.vin[0].scriptWitness.stack = {der, key};

    Spend spend{CTransaction{mtx}, output, {}, {}, hash, {}, key};
    spend.txdata.Prepare(spend.tx, {CTxOut{SPENT_AMOUNT, output}}, true);
    // The library parses plain DER, so the hash type comes off again, after the witness has taken
    // its own copy.
    der.pop_back();
    spend.signature = der;
    // Captured by value, so the function outlives these locals and does not depend on where the
    // Spend is moved. Key and signature are parsed on every call, which makes parsing part of the
    // measured reference.
    spend.bare_verify = [key, der, hash] {
        secp256k1_pubkey parsed_key;
        secp256k1_ecdsa_signature parsed_sig;
        return secp256k1_ec_pubkey_parse(Context(), &parsed_key, key.data(), key.size()) &&
               secp256k1_ecdsa_signature_parse_der(Context(), &parsed_sig, der.data(), der.size()) &&
               secp256k1_ecdsa_verify(Context(), &parsed_sig, hash.begin(), &parsed_key);
    };
    return spend;
}

inline Spend MakeTaprootKeyPathSpend()
{
    secp256k1_keypair keypair;
    secp256k1_xonly_pubkey internal;
    unsigned char internal_bytes[32];
    if (!secp256k1_keypair_create(Context(), &keypair, SECRET.data()) ||
        !secp256k1_keypair_xonly_pub(Context(), &internal, nullptr, &keypair) ||
        !secp256k1_xonly_pubkey_serialize(Context(), internal_bytes, &internal)) {
        return {CTransaction{CMutableTransaction{}}, {}, {}, {}, {}, {}, {}};
    }
    unsigned char tweak[32];
    static const unsigned char tag[] = {'T', 'a', 'p', 'T', 'w', 'e', 'a', 'k'};
    secp256k1_xonly_pubkey output_key;
    unsigned char output_bytes[32];
    // The tweak hashes the internal key alone, with no script tree root, so the output has only a
    // key path. Adding it changes `keypair` in place; the public key read next is therefore the
    // output key, and the signing below uses the matching tweaked secret.
    if (!secp256k1_tagged_sha256(Context(), tweak, tag, sizeof(tag), internal_bytes, 32) ||
        !secp256k1_keypair_xonly_tweak_add(Context(), &keypair, tweak) ||
        !secp256k1_keypair_xonly_pub(Context(), &output_key, nullptr, &keypair) ||
        !secp256k1_xonly_pubkey_serialize(Context(), output_bytes, &output_key)) {
        return {CTransaction{CMutableTransaction{}}, {}, {}, {}, {}, {}, {}};
    }
    CScript output;
    output << OP_1;
    output.PushData(std::span<const unsigned char>{output_bytes, 32});

    CMutableTransaction mtx = Spending();
    PrecomputedTransactionData signing_data;
    signing_data.Prepare(mtx, {CTxOut{SPENT_AMOUNT, output}}, true);
    ScriptExecContext execdata;
    // The taproot hash commits to whether an annex exists. No interpreter has run to find out, so
    // the answer is set by hand.
    execdata.m_annex_init = true;
    execdata.m_annex_present = false;
    uint256 hash;
    // With SIGHASH_DEFAULT no hash type byte is appended, so these 64 bytes serve unchanged as
    // witness item and library signature.
    Bytes sig(64);
    const unsigned char aux[32] = {};
    // This hash also commits to the spent outputs' amounts and scripts, which it takes from
    // `signing_data`; hence the Prepare call above has to come first.
    if (!ComputeSchnorrSignatureHash(hash, execdata, mtx, 0, SIGHASH_DEFAULT, SigVersion::TAPROOT, signing_data,
                                     MissingDataBehavior::RETURN_FALSE) ||
        !secp256k1_schnorrsig_sign32(Context(), sig.data(), hash.begin(), &keypair, aux)) {
        return {CTransaction{CMutableTransaction{}}, {}, {}, {}, {}, {}, {}};
    }
    mtx.vin[0].scriptWitness.stack = {sig};

    const Bytes key(output_bytes, output_bytes + 32);
    Spend spend{CTransaction{mtx}, output, {}, {}, hash, sig, key};
    // Precomputed again from the finished transaction, the one the checkers are given.
    spend.txdata.Prepare(spend.tx, {CTxOut{SPENT_AMOUNT, output}}, true);
    spend.bare_verify = [key, sig, hash] {
        secp256k1_xonly_pubkey parsed_key;
        return secp256k1_xonly_pubkey_parse(Context(), &parsed_key, key.data()) &&
               secp256k1_schnorrsig_verify(Context(), sig.data(), hash.begin(), 32, &parsed_key);
    };
    return spend;
}

} // namespace bench

#endif // VESSARO_BENCH_SPENDS_H
