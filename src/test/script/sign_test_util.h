// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_SCRIPT_SIGN_TEST_UTIL_H
#define VESSARO_TEST_SCRIPT_SIGN_TEST_UTIL_H

#include <consensus/amount.h>
#include <crypto/ripemd160.h>
#include <crypto/sha256.h>
#include <key.h>
#include <primitives/transaction.h>
#include <pubkey.h>
#include <script/interpreter.h>
#include <script/script.h>
#include <script/sigchecker.h>
#include <script/sighash.h>
#include <script/sign.h>
#include <script/keyorigin.h>
#include <script/signingprovider.h>
#include <script/taproot.h>

#include <map>
#include <vector>

namespace sign_test {

using Bytes = std::vector<unsigned char>;

// Single SHA-256, as used for P2WSH programs and as the first step of Hash160Of.
inline Bytes Sha256Of(std::span<const unsigned char> data)
{
    // Sized before hashing, because Finalize writes 32 bytes through the raw pointer and cannot
    // grow the vector.
    Bytes out(32);
    Sha256Hasher{}.Write(data.data(), data.size()).Finalize(out.data());
    return out;
}

// RIPEMD-160 over the SHA-256 of the data, giving the 20 bytes used for key hashes and P2SH.
inline Bytes Hash160Of(std::span<const unsigned char> data)
{
    const Bytes sha = Sha256Of(data);
    Bytes out(20);
    Ripemd160Hasher{}.Write(sha.data(), sha.size()).Finalize(out.data());
    return out;
}

/** Appends a push of the bytes, so scripts can be written as one expression. */
inline CScript& operator<<(CScript& script, std::span<const unsigned char> bytes) { return script.PushData(bytes); }
inline CScript& operator<<(CScript& script, const Bytes& bytes) { return script.PushData(bytes); }
// Lets a chain continue from a temporary such as CScript{}, which the overloads taking an lvalue
// reference cannot bind. The result is returned by value, so it does not refer to a temporary that
// is about to end.
inline CScript operator<<(CScript&& script, const Bytes& bytes)
{
    script.PushData(bytes);
    return std::move(script);
}

inline Bytes ScriptBytes(const CScript& script) { return Bytes(script.begin(), script.end()); }

/** The key with secret 0x00..00nn. */
inline CKey KeyFromByte(unsigned char n, bool compressed = true)
{
    unsigned char secret[32] = {};
    // Secrets are big-endian, so the last byte is the lowest: n = 3 gives the secret 3. Zero is
    // not a valid secp256k1 secret, so n should be at least 1.
    secret[31] = n;
    CKey key;
    key.Set(std::span<const unsigned char>{secret, 32}, compressed);
    return key;
}

inline Bytes XOnlyBytes(const XOnlyPublicKey& key) { return Bytes(key.begin(), key.end()); }

/** OP_1 and the 32-byte output key. */
inline CScript TaprootScript(const XOnlyPublicKey& output_key) { return CScript{} << OP_1 << XOnlyBytes(output_key); }

// The hash covers the key as serialized, so the compressed and uncompressed forms of one key give
// different scripts.
inline CScript P2pkhScript(const CPubKey& pub)
{
    return CScript{} << OP_DUP << OP_HASH160 << Hash160Of(pub.bytes()) << OP_EQUALVERIFY << OP_CHECKSIG;
}

inline CScript P2wpkhScript(const CPubKey& pub) { return CScript{} << OP_0 << Hash160Of(pub.bytes()); }

// Hashes the serialized redeem script; a spender has to reveal exactly the same bytes.
inline CScript P2shScript(const CScript& redeem)
{
    return CScript{} << OP_HASH160 << Hash160Of(ScriptBytes(redeem)) << OP_EQUAL;
}

// Uses the 32-byte single SHA-256, not the 20-byte hash of P2SH. The program length is what tells
// P2WSH from P2WPKH.
inline CScript P2wshScript(const CScript& witness_script) { return CScript{} << OP_0 << Sha256Of(ScriptBytes(witness_script)); }

/** m-of-n bare multisig over the keys (m and n at most 16). */
inline CScript MultisigScript(int m, const std::vector<CPubKey>& keys)
{
    CScript s;
    // OP_1 to OP_16 have consecutive codes, so m = 2 gives OP_1 + 1, the code of OP_2. Zero does
    // not fit the formula, since OP_0 lies elsewhere.
    s << (OP_1 + m - 1);
    // Key order is significant: OP_CHECKMULTISIG expects the signatures in the same order as their
    // keys.
    for (const CPubKey& k : keys) s << Bytes(k.begin(), k.end());
    s << (OP_1 + static_cast<int>(keys.size()) - 1) << OP_CHECKMULTISIG;
    return s;
}

/** The miniscript thresh(k,pk(K1),s:pk(K2),...,s:pk(Kn)) over the keys, as a witness script. */
inline CScript ThresholdScript(int k, const std::vector<CPubKey>& keys)
{
    CScript s;
    // Keeps a running count of valid signatures on the stack. For k = 2 and three keys the script
    // is K1 CHECKSIG SWAP K2 CHECKSIG ADD SWAP K3 CHECKSIG ADD 2 EQUAL.
    for (size_t i = 0; i < keys.size(); ++i) {
        // Brings the next signature above the count before its key is pushed. The first key needs
        // no swap because there is no count yet.
        if (i > 0) s << OP_SWAP;
        s << Bytes(keys[i].begin(), keys[i].end()) << OP_CHECKSIG;
        if (i > 0) s << OP_ADD;
    }
    s.PushInteger(k);
    // Compares for equality, so exactly k signatures must be valid; the remaining ones have to be
    // empty.
    s << OP_EQUAL;
    return s;
}

inline CKeyID KeyIdOf(const CPubKey& pubkey)
{
    const Bytes h = Hash160Of(pubkey.bytes());
    return CKeyID{Blob160{std::span<const unsigned char, 20>{h.data(), 20}}};
}

inline XOnlyPublicKey XOnlyOf(const CPubKey& pubkey)
{
    // Skips the prefix byte and takes the 32-byte X coordinate. The parity held in the prefix is
    // lost.
    return XOnlyPublicKey{std::span<const unsigned char, 32>{pubkey.begin() + 1, 32}};
}

/** A provider over plain maps, written here so the tests do not depend on the provider family. */
class MapProvider : public SigningProvider
{
public:
    std::map<CKeyID, CKey> keys;
    std::map<CKeyID, CPubKey> pubkeys;
    std::map<ScriptId, CScript> scripts;
    // Has no Add method; a test that needs origins fills the map directly.
    std::map<CKeyID, KeyOrigin> origins;
    std::map<XOnlyPublicKey, TaprootSpendInfo> spend_infos;
    std::map<XOnlyPublicKey, TaprootBuilder> trees;

    // Stores both halves under the same key id, so the public and private lookups agree. Adding to
    // pubkeys alone gives a provider that knows a key but cannot sign with it.
    void AddKey(const CKey& key)
    {
        const CPubKey pub = key.DerivePublicKey();
        keys[KeyIdOf(pub)] = key;
        pubkeys[KeyIdOf(pub)] = pub;
    }
    void AddScript(const CScript& script) { scripts[ComputeScriptId(script)] = script; }
    /** Records a finished tree under its output key; returns that key. */
    XOnlyPublicKey AddTree(const TaprootBuilder& builder)
    {
        // The builder must be complete at this point, since both the output key and the spend info
        // are derived from it.
        const XOnlyPublicKey output = builder.OutputDestination();
        spend_infos[output] = builder.GetSpendInfo();
        trees[output] = builder;
        return output;
    }

    // As in the other lookups, a miss returns false and leaves the output argument unchanged. The
    // const method uses find, which unlike operator[] inserts nothing.
    bool GetScript(const ScriptId& id, CScript& script) const override
    {
        auto it = scripts.find(id);
        if (it == scripts.end()) return false;
        script = it->second;
        return true;
    }
    bool GetPublicKey(const CKeyID& id, CPubKey& pubkey) const override
    {
        auto it = pubkeys.find(id);
        if (it == pubkeys.end()) return false;
        pubkey = it->second;
        return true;
    }
    bool GetPrivateKey(const CKeyID& id, CKey& key) const override
    {
        auto it = keys.find(id);
        if (it == keys.end()) return false;
        key = it->second;
        return true;
    }
    bool GetKeyOriginInfo(const CKeyID& id, KeyOrigin& origin) const override
    {
        auto it = origins.find(id);
        if (it == origins.end()) return false;
        origin = it->second;
        return true;
    }
    bool GetTaprootSpendInfo(const XOnlyPublicKey& output_key, TaprootSpendInfo& spend_info) const override
    {
        auto it = spend_infos.find(output_key);
        if (it == spend_infos.end()) return false;
        spend_info = it->second;
        return true;
    }
    bool GetTaprootTree(const XOnlyPublicKey& output_key, TaprootBuilder& builder) const override
    {
        auto it = trees.find(output_key);
        if (it == trees.end()) return false;
        builder = it->second;
        return true;
    }
};

/** A transaction spending `n_inputs` distinct outpoints into `n_outputs` outputs. */
inline CMutableTransaction SpendingTx(size_t n_inputs, size_t n_outputs = 1)
{
    CMutableTransaction tx;
    tx.version = 2;
    for (size_t i = 0; i < n_inputs; ++i) {
        CTxIn in;
        unsigned char h[32] = {};
        // The first byte differs for up to 256 inputs, wrapping to 0 at i = 192. The output index
        // below also differs, so the outpoints stay distinct beyond that.
        h[0] = static_cast<unsigned char>(0x40 + i);
        in.prevout = COutPoint{Txid::FromUint256(uint256{std::span<const unsigned char, 32>{h, 32}}),
                               static_cast<uint32_t>(i)};
        // One below the final value, so nLockTime stays in force, while the set top bit disables
        // relative lock times under BIP 68.
        in.nSequence = 0xFFFFFFFE;
        tx.vin.push_back(in);
    }
    for (size_t i = 0; i < n_outputs; ++i) {
        // Amounts rise from 1000 by one per output, so outputs with the same script can still be
        // told apart.
        tx.vout.emplace_back(CAmount{1000 + static_cast<CAmount>(i)}, CScript{} << OP_1);
    }
    return tx;
}

/** Full verification of input `index` of the finished transaction, as a node checks it. */
inline bool VerifyInput(const CMutableTransaction& mtx, unsigned int index, const std::vector<CTxOut>& spent,
                        uint32_t flags, ScriptError_t* error = nullptr)
{
    // Kept as a local because the checker holds a pointer to it and must not outlive it.
    const CTransaction tx = CTransaction::FromMutable(mtx);
    PrecomputedTransactionData txdata;
    // Passes a copy, since the spent outputs are read again below. Force prepares the hashes even
    // if no input has a witness.
    txdata.Prepare(tx, std::vector<CTxOut>{spent}, /*force=*/true);
    // An index outside spent makes at() throw. Missing hash data fails the verification instead of
    // stopping the process.
    const GenericTransactionSignatureChecker<CTransaction> checker{&tx, index, spent.at(index).nValue, txdata,
                                                                   MissingDataBehavior::RETURN_FALSE};
    return VerifyInputScript(tx.vin.at(index).scriptSig, spent.at(index).scriptPubKey, &tx.vin.at(index).scriptWitness,
                             flags, checker, error);
}

} // namespace sign_test

#endif // VESSARO_TEST_SCRIPT_SIGN_TEST_UTIL_H
