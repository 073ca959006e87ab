// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <script/sign.h>

#include <chainparams.h>
#include <coins.h>
#include <common/init.h>
#include <consensus/amount.h>
#include <crypto/ripemd160.h>
#include <key.h>
#include <script/miniscript.h>
#include <script/miniscript_impl.h>
#include <script/script_error.h>
#include <script/signingprovider.h>
#include <serialize.h>
#include <util/check.h>

#include <algorithm>
#include <iterator>

// Without precomputed data this creator can still make ECDSA signatures over the legacy and
// witness version 0 messages, because ComputeSignatureHash accepts a null cache. Taproot,
// tapscript and unified signatures are refused, since both signing methods test m_txdata first.
// The checker receives the address of `tx`, not a copy, so the transaction has to stay in place
// while the creator is used.
MutableTransactionSignatureCreator::MutableTransactionSignatureCreator(const CMutableTransaction& tx,
                                                                       unsigned int input_index,
                                                                       const CAmount& amount, int hash_type)
    : m_tx{tx}, m_input_index{input_index}, m_hash_type{hash_type}, m_amount{amount},
      m_checker{&tx, input_index, amount, MissingDataBehavior::RETURN_FALSE}, m_txdata{nullptr}
{
}

// `txdata` may be null, and then the result behaves like the constructor without it. Otherwise the
// creator keeps the bare pointer and the checker reads the same object, so the caller owns it, has
// to prepare it before signing and has to keep it alive as long as the creator.
MutableTransactionSignatureCreator::MutableTransactionSignatureCreator(const CMutableTransaction& tx,
                                                                       unsigned int input_index,
                                                                       const CAmount& amount,
                                                                       const PrecomputedTransactionData* txdata,
                                                                       int hash_type)
    : m_tx{tx}, m_input_index{input_index}, m_hash_type{hash_type}, m_amount{amount},
      m_checker{txdata ? GenericTransactionSignatureChecker<CMutableTransaction>{&tx, input_index, amount, *txdata,
                                                                                MissingDataBehavior::RETURN_FALSE}
                       : GenericTransactionSignatureChecker<CMutableTransaction>{&tx, input_index, amount,
                                                                                MissingDataBehavior::RETURN_FALSE}},
      m_txdata{txdata}
{
}

// Finds the private key, picks the message by m_hash_mode, signs it and appends the hash-type
// byte. ObtainEcdsaSignature calls this when the signing data holds no signature for the key yet.
// A false result means that no usable signature was made, so `sig` must not be read then.
bool MutableTransactionSignatureCreator::MakeEcdsaSignature(const SigningProvider& provider,
                                                            std::vector<unsigned char>& sig, const CKeyID& keyid,
                                                            const CScript& script_code, SigVersion sigversion) const
{
    // Any other signature version reaching this point is a programming error and not a signing
    // failure: taproot and tapscript go through MakeSchnorrSignature.
    Assert(sigversion == SigVersion::BASE || sigversion == SigVersion::WITNESS_V0);
    // A transaction without the input (a PSBT being described before it has inputs) gets no
    // signature rather than an out-of-range hash.
    if (m_input_index >= m_tx.vin.size()) return false;

    // The copy of the key lives in locked memory and is wiped when it goes out of scope.
    CKey key;
    if (!provider.GetPrivateKey(keyid, key)) return false;

    // Witness version 0 spends commit to the amount and only allow compressed keys.
    if (sigversion == SigVersion::WITNESS_V0 && (!key.IsCompressed() || !MoneyRange(m_amount))) return false;

    // ECDSA signatures carry an explicit hash-type byte and 0x00 is defined for taproot only, so
    // DEFAULT becomes ALL before anything is hashed. In unified mode a requested 0x00 thus goes
    // 0x00, 0x01, 0x21.
    int hash_type = m_hash_type == SIGHASH_DEFAULT ? SIGHASH_ALL : m_hash_type;
    const bool unified = m_hash_mode == SigningHashMode::UNIFIED;
    // The flag inside the hash type has to agree with the creator's mode. Signing the legacy
    // message while the appended byte announces a unified hash would give a signature the verifier
    // checks against another message.
    if ((hash_type & SIGHASH_UNIFIED) && !unified) return false;

    uint256 hash;
    if (unified) {
        // The unified message is built from the precomputed hashes and has no fallback that hashes
        // the transaction afresh, unlike the legacy branch below, which passes m_txdata even when
        // it is null.
        if (!m_txdata) return false;
        hash_type |= SIGHASH_UNIFIED;
        if (!ComputeUnifiedSignatureHash(hash, script_code, m_tx, m_input_index, hash_type, sigversion, *m_txdata,
                                         nullptr, MissingDataBehavior::RETURN_FALSE)) {
            return false;
        }
    } else {
        hash = ComputeSignatureHash(script_code, m_tx, m_input_index, hash_type, m_amount, sigversion, m_txdata);
    }

    if (!key.SignEcdsa(hash, sig, /*grind=*/true, /*test_case=*/0)) return false;
    // The byte appended here has to be the value that went into the hash, including the changes
    // made above, because the verifier reads the hash type from the signature to rebuild the
    // message.
    sig.push_back(static_cast<unsigned char>(hash_type));
    return true;
}

// Serves three callers: the taproot key path with the internal key and tree root, the key path
// with the output key itself, and tapscript leaves through ObtainTapscriptSignature. `leaf_hash`
// is required for TAPSCRIPT and ignored for TAPROOT; `merkle_root` is handed on to the key's
// signing call as it is.
bool MutableTransactionSignatureCreator::MakeSchnorrSignature(const SigningProvider& provider,
                                                              std::vector<unsigned char>& sig,
                                                              const XOnlyPublicKey& pubkey, const uint256* leaf_hash,
                                                              const uint256* merkle_root, SigVersion sigversion) const
{
    Assert(sigversion == SigVersion::TAPROOT || sigversion == SigVersion::TAPSCRIPT);
    if (m_input_index >= m_tx.vin.size()) return false;

    CKey key;
    bool found{false};
    // An x-only key does not tell which of the two full keys with that X coordinate the provider
    // stored, so the candidate key ids are tried in turn and the first private key found is used.
    for (const CKeyID& id : pubkey.GetKeyIDs()) {
        if (provider.GetPrivateKey(id, key)) {
            found = true;
            break;
        }
    }
    if (!found) return false;

    // Taproot hashes commit to every spent output, so they cannot be made without all of them.
    if (!m_txdata || !m_txdata->m_taproot_ready || !m_txdata->m_spent_outputs_ready) return false;

    // The hash functions read the annex, leaf hash and code separator position from this context.
    // During verification the interpreter fills it in; here it is set by hand, and each value is
    // paired with its init flag to mark it as known.
    ScriptExecContext execdata;
    execdata.m_annex_init = true;
    execdata.m_annex_present = false;
    if (sigversion == SigVersion::TAPSCRIPT) {
        execdata.m_codeseparator_pos_init = true;
        // 0xFFFFFFFF is the BIP 342 value for "no OP_CODESEPARATOR executed", so a signature made
        // here fits only a signature check that runs before any code separator in the leaf.
        execdata.m_codeseparator_pos = 0xFFFFFFFF;
        if (!leaf_hash) return false;
        execdata.m_tapleaf_hash_init = true;
        execdata.m_tapleaf_hash = *leaf_hash;
    }

    int hash_type;
    uint256 hash;
    if (m_hash_mode == SigningHashMode::UNIFIED) {
        // The unified flag has to travel in a hash-type byte, which a DEFAULT signature lacks, so
        // DEFAULT turns into ALL here. Both 0x00 and 0x20 give 0x21, while 0x83 gives 0xa3 with
        // its mode and ANYONECANPAY kept.
        hash_type = (m_hash_type & ~SIGHASH_UNIFIED) == SIGHASH_DEFAULT ? (SIGHASH_ALL | SIGHASH_UNIFIED)
                                                                        : (m_hash_type | SIGHASH_UNIFIED);
        if (!ComputeUnifiedSignatureHash(hash, CScript{}, m_tx, m_input_index, hash_type, sigversion, *m_txdata,
                                         &execdata, MissingDataBehavior::RETURN_FALSE)) {
            return false;
        }
    } else {
        hash_type = m_hash_type;
        if (!ComputeSchnorrSignatureHash(hash, execdata, m_tx, m_input_index, static_cast<uint8_t>(hash_type),
                                         sigversion, *m_txdata, MissingDataBehavior::RETURN_FALSE)) {
            return false;
        }
    }

    // The buffer is sized before signing because the key writes into a fixed span of 64 bytes. If
    // signing then fails, `sig` is left with those 64 bytes, so callers have to go by the return
    // value and not by whether `sig` is empty.
    sig.resize(64);
    // Deterministic: the same input and key always give the same signature.
    const uint256 aux{};
    if (!key.SignSchnorr(hash, std::span<unsigned char>{sig.data(), 64}, merkle_root, aux)) return false;
    // BIP 341 tells the two forms apart by length: 64 bytes mean DEFAULT and 65 bytes carry an
    // explicit type. An appended 0x00 would be invalid, which is why DEFAULT adds nothing.
    if (hash_type != SIGHASH_DEFAULT) sig.push_back(static_cast<unsigned char>(hash_type));
    return true;
}

bool DummySignatureChecker::CheckEcdsaSig(std::span<const unsigned char> signature,
                                          std::span<const unsigned char> /*pubkey*/, const CScript& /*script_code*/,
                                          SigVersion /*sigversion*/, int /*unified*/) const
{
    // Any non-empty signature passes, which lets the placeholders of DummySignatureCreator go
    // through full script verification. Empty ones still have to fail, so that a partly filled
    // multisig or an unsigned branch is not taken for a complete input.
    return !signature.empty();
}

bool DummySignatureChecker::CheckSchnorrSig(std::span<const unsigned char> signature,
                                            std::span<const unsigned char> /*pubkey*/, SigVersion /*sigversion*/,
                                            ScriptExecContext& /*execdata*/, ScriptError_t* /*error*/,
                                            int /*unified*/) const
{
    return !signature.empty();
}

// Time locks count as met in a dummy run, here and in the sequence check below, so a miniscript
// branch behind a lock can be chosen although no real transaction is there to compare with.
bool DummySignatureChecker::CheckLockTimeValue(const ScriptNumber& /*lock_time*/) const { return true; }

bool DummySignatureChecker::CheckSequenceValue(const ScriptNumber& /*sequence*/) const { return true; }

const DummySignatureChecker DUMMY_CHECKER_INSTANCE{};

// ProduceInputSignature ends by verifying with the creator's own checker. Returning the dummy
// checker here is what lets a dummy input become complete.
const BaseSignatureChecker& DummySignatureCreator::GetChecker() const { return DUMMY_CHECKER_INSTANCE; }

bool DummySignatureCreator::MakeEcdsaSignature(const SigningProvider& /*provider*/, std::vector<unsigned char>& sig,
                                               const CKeyID& /*keyid*/, const CScript& /*script_code*/,
                                               SigVersion /*sigversion*/) const
{
    // A DER signature whose R and S are 0x01 followed by zero bytes, then hash type ALL. The
    // unified hash-type byte has the same length, so one shape serves both modes.
    const size_t r = static_cast<uint8_t>(m_r_len);
    const size_t s = static_cast<uint8_t>(m_s_len);
    // The 7 extra bytes are the sequence tag and length, a tag and length for each of R and S, and
    // the hash type. With r = s = 32 the signature is 71 bytes long, and sig[1] is 68: the two
    // integers with their headers, without the outer header and the hash-type byte.
    sig.assign(r + s + 7, 0);
    sig[0] = 0x30;
    sig[1] = static_cast<unsigned char>(r + s + 4);
    sig[2] = 0x02;
    sig[3] = static_cast<unsigned char>(r);
    // A leading 0x01 keeps each integer positive and free of a redundant zero byte, so the
    // placeholder also meets the strict DER rules that script verification may apply. All-zero
    // integers would not.
    sig[4] = 0x01;
    sig[4 + r] = 0x02;
    sig[5 + r] = static_cast<unsigned char>(s);
    sig[6 + r] = 0x01;
    sig[6 + r + s] = SIGHASH_ALL;
    return true;
}

bool DummySignatureCreator::MakeSchnorrSignature(const SigningProvider& /*provider*/, std::vector<unsigned char>& sig,
                                                 const XOnlyPublicKey& /*pubkey*/, const uint256* /*leaf_hash*/,
                                                 const uint256* /*merkle_root*/, SigVersion /*sigversion*/) const
{
    sig.assign(64, 0);
    // In unified mode the placeholder has to be 65 bytes, since MakeSchnorrSignature then adds a
    // hash-type byte even for DEFAULT. With 64 bytes each such signature would be counted one byte
    // too short.
    if (m_hash_mode == SigningHashMode::UNIFIED) sig.push_back(SIGHASH_ALL | SIGHASH_UNIFIED);
    return true;
}

// The two constants differ only in mode. Their ECDSA placeholders are alike, 71 bytes each, but
// the Schnorr ones are 64 and 65 bytes long, and the mode also selects the flags
// ProduceInputSignature verifies under.
const DummySignatureCreator DUMMY_CREATOR_TYPICAL{32, 32, SigningHashMode::LEGACY};
const DummySignatureCreator DUMMY_CREATOR_UNIFIED{32, 32, SigningHashMode::UNIFIED};

namespace {

using Bytes = std::vector<unsigned char>;

/** The verification rules a produced input is checked under. */
uint32_t ProducedInputFlags(bool unified)
{
    return unified ? SIGNING_VERIFY_FLAGS_UNIFIED : SIGNING_VERIFY_FLAGS;
}

miniscript::Availability PreimageFrom(const std::map<Bytes, Bytes>& preimages, std::span<const unsigned char> hash,
                                      Bytes& preimage)
{
    // The lookup is by the exact hash bytes found in the script. On a miss `preimage` is left as
    // it was and NO is returned, which tells the miniscript solver that this branch cannot be
    // satisfied with the data at hand.
    const auto it = preimages.find(Bytes(hash.begin(), hash.end()));
    if (it == preimages.end()) return miniscript::Availability::NO;
    preimage = it->second;
    return miniscript::Availability::YES;
}

/** What the two miniscript contexts share: signing data, time locks and preimages. */
class SatisfierBase
{
public:
    SatisfierBase(const SigningProvider& provider, SigningData& sigdata, const BaseSignatureCreator& creator,
                  const CScript& script)
        : m_provider{provider}, m_sigdata{sigdata}, m_creator{creator}, m_script{script}
    {
    }

    bool CheckAfter(uint32_t value) const
    {
        // The value is widened to 64 bits before it becomes a script number, so a lock time with
        // the top bit set, such as 0x80000000, stays the positive number 2147483648 and does not
        // turn negative.
        return m_creator.GetChecker().CheckLockTimeValue(ScriptNumber{static_cast<int64_t>(value)});
    }
    bool CheckOlder(uint32_t value) const
    {
        return m_creator.GetChecker().CheckSequenceValue(ScriptNumber{static_cast<int64_t>(value)});
    }
    miniscript::Availability SatSHA256(std::span<const unsigned char> hash, Bytes& preimage) const
    {
        return PreimageFrom(m_sigdata.sha256_preimages, hash, preimage);
    }
    miniscript::Availability SatHASH256(std::span<const unsigned char> hash, Bytes& preimage) const
    {
        return PreimageFrom(m_sigdata.hash256_preimages, hash, preimage);
    }
    miniscript::Availability SatRIPEMD160(std::span<const unsigned char> hash, Bytes& preimage) const
    {
        return PreimageFrom(m_sigdata.ripemd160_preimages, hash, preimage);
    }
    miniscript::Availability SatHASH160(std::span<const unsigned char> hash, Bytes& preimage) const
    {
        return PreimageFrom(m_sigdata.hash160_preimages, hash, preimage);
    }

protected:
    /** The full key behind a 20-byte key hash; a miss is recorded as a missing public key. */
    std::optional<CPubKey> FullKeyFromHash(std::span<const unsigned char> hash) const
    {
        Assert(hash.size() == 20, "last - first == 20");
        const CKeyID keyid{std::span<const unsigned char, 20>{hash.data(), 20}};
        CPubKey pubkey;
        if (LookUpPublicKey(m_provider, m_sigdata, keyid, pubkey)) return pubkey;
        // Recording the miss lets the caller report which key is needed. The solver itself only
        // sees an empty optional, so the surrounding script cannot be parsed as miniscript without
        // the key.
        m_sigdata.missing_pubkeys.push_back(keyid);
        return std::nullopt;
    }

    // These members are references, so a satisfier must not outlive the objects it was built from.
    // m_sigdata is also written through: the const methods add signatures, key origins and missing
    // keys to the caller's signing data.
    const SigningProvider& m_provider;
    SigningData& m_sigdata;
    const BaseSignatureCreator& m_creator;
    const CScript& m_script;
};

/** Miniscript context of a witness version 0 script: full public keys. */
class WitnessScriptSatisfier : public SatisfierBase
{
public:
    using SatisfierBase::SatisfierBase;

    miniscript::MsContext MsContext() const { return miniscript::MsContext::P2WSH; }
    std::optional<CPubKey> KeyFromBytes(std::span<const unsigned char> bytes) const
    {
        CPubKey pubkey{bytes};
        // Bytes that do not form a valid key are rejected while the script is parsed, so the
        // script is then not treated as miniscript, instead of failing later at signing.
        if (!pubkey.IsValid()) return std::nullopt;
        return pubkey;
    }
    std::optional<CPubKey> KeyFromKeyHashBytes(std::span<const unsigned char> hash) const { return FullKeyFromHash(hash); }
    bool KeyCompare(const CPubKey& a, const CPubKey& b) const { return a < b; }
    Bytes KeyBytes(const CPubKey& key) const { return Bytes(key.begin(), key.end()); }
    Bytes KeyHashBytes(const CPubKey& key) const
    {
        const CKeyID id = key.GetKeyId();
        return Bytes(id.begin(), id.end());
    }
    miniscript::Availability Sign(const CPubKey& key, Bytes& sig) const
    {
        // Going through ObtainEcdsaSignature rather than the creator means that signatures already
        // collected from other signers are reused and new ones are stored, so even an input that
        // stays incomplete gains partial signatures.
        return ObtainEcdsaSignature(m_creator, m_sigdata, m_provider, sig, key, m_script, SigVersion::WITNESS_V0)
                   ? miniscript::Availability::YES
                   : miniscript::Availability::NO;
    }
};

/** Miniscript context of a tapscript leaf: x-only keys, signatures over the leaf's hash. */
class TapscriptSatisfier : public SatisfierBase
{
public:
    TapscriptSatisfier(const SigningProvider& provider, SigningData& sigdata, const BaseSignatureCreator& creator,
                       const CScript& script, const uint256& leaf_hash)
        : SatisfierBase{provider, sigdata, creator, script}, m_leaf_hash{leaf_hash}
    {
    }

    miniscript::MsContext MsContext() const { return miniscript::MsContext::TAPSCRIPT; }
    std::optional<XOnlyPublicKey> KeyFromBytes(std::span<const unsigned char> bytes) const
    {
        if (bytes.size() != XOnlyPublicKey::SIZE) return std::nullopt;
        return XOnlyPublicKey{std::span<const unsigned char, XOnlyPublicKey::SIZE>{bytes.data(), XOnlyPublicKey::SIZE}};
    }
    std::optional<XOnlyPublicKey> KeyFromKeyHashBytes(std::span<const unsigned char> hash) const
    {
        const std::optional<CPubKey> full = FullKeyFromHash(hash);
        if (!full) return std::nullopt;
        // The first byte of a serialized full key is its prefix and the next 32 are the X
        // coordinate, so starting at begin() + 1 yields the x-only key. The parity the prefix
        // stood for is dropped.
        return XOnlyPublicKey{std::span<const unsigned char, XOnlyPublicKey::SIZE>{full->begin() + 1, XOnlyPublicKey::SIZE}};
    }
    bool KeyCompare(const XOnlyPublicKey& a, const XOnlyPublicKey& b) const { return a < b; }
    Bytes KeyBytes(const XOnlyPublicKey& key) const { return Bytes(key.begin(), key.end()); }
    Bytes KeyHashBytes(const XOnlyPublicKey& key) const
    {
        // The key hash of a tapscript key is RIPEMD-160 over SHA-256 of the 32 x-only bytes.
        // Hashing the 33-byte form, as a full key's id does, would give another value that does
        // not match the script.
        Bytes sha(32);
        Sha256Hasher{}.Write(key.begin(), key.size()).Finalize(sha.data());
        Bytes out(20);
        Ripemd160Hasher{}.Write(sha.data(), sha.size()).Finalize(out.data());
        return out;
    }
    miniscript::Availability Sign(const XOnlyPublicKey& key, Bytes& sig) const
    {
        return ObtainTapscriptSignature(m_creator, m_sigdata, m_provider, sig, key, m_leaf_hash)
                   ? miniscript::Availability::YES
                   : miniscript::Availability::NO;
    }

private:
    // Held by reference, like the base class members: the hash has to outlive the satisfier.
    // SolveTaproot declares both in the same loop pass, with the hash first.
    const uint256& m_leaf_hash;
};

/** Serialized size of a witness stack: element count, then each element with its length. */
uint64_t WitnessStackSize(const std::vector<Bytes>& stack)
{
    // For example a 64-byte signature, a 34-byte script and a 33-byte control block take 1 + 65 +
    // 35 + 34 = 135 bytes, as each length below 253 needs a single length byte.
    uint64_t size = CompactSizeLength(stack.size());
    for (const Bytes& elem : stack) size += CompactSizeLength(elem.size()) + elem.size();
    return size;
}

// Tries the key path first, with the internal key and then with the output key, and only after
// that the script leaves, keeping the smallest complete witness. Whatever it learns or signs on
// the way stays in `sigdata`, also when it returns false, so that another signer can continue from
// there.
bool SolveTaproot(const SigningProvider& provider, const BaseSignatureCreator& creator,
                  const XOnlyPublicKey& output_key, std::vector<Bytes>& ret, SigningData& sigdata)
{
    TaprootSpendInfo spend_info;
    // What the provider knows is merged into the spend data `sigdata` already has and does not
    // replace it, so leaves and keys that came with a partly signed input stay usable when this
    // provider knows nothing about the output.
    if (provider.GetTaprootSpendInfo(output_key, spend_info)) sigdata.tr_spend_info.MergeFrom(std::move(spend_info));
    TaprootBuilder builder;
    if (provider.GetTaprootTree(output_key, builder)) sigdata.tr_tree = std::move(builder);

    const XOnlyPublicKey& internal_key = sigdata.tr_spend_info.inner_key;
    for (const CKeyID& keyid : internal_key.GetKeyIDs()) {
        KeyOrigin origin;
        if (provider.GetKeyOriginInfo(keyid, origin)) {
            // The empty set of leaf hashes records that the key is known here without a leaf.
            // ObtainTapscriptSignature later adds leaf hashes to the same entry if the key also
            // appears in scripts.
            sigdata.taproot_key_origins.emplace(internal_key, std::make_pair(std::set<uint256>{}, std::move(origin)));
            break;
        }
    }

    // A key-path signature is always the smallest spend, so it wins over any leaf.
    if (sigdata.taproot_key_path_sig.empty()) {
        Bytes sig;
        if (creator.MakeSchnorrSignature(provider, sig, internal_key, nullptr, &sigdata.tr_spend_info.tree_root,
                                         SigVersion::TAPROOT)) {
            sigdata.taproot_key_path_sig = std::move(sig);
        }
    }
    if (sigdata.taproot_key_path_sig.empty()) {
        Bytes sig;
        // The second attempt covers a provider that holds a private key for the output key itself.
        // No tree root is passed, since this key is used as it stands and not derived from the
        // internal key.
        if (creator.MakeSchnorrSignature(provider, sig, output_key, nullptr, nullptr, SigVersion::TAPROOT)) {
            sigdata.taproot_key_path_sig = std::move(sig);
        }
    }
    if (!sigdata.taproot_key_path_sig.empty()) {
        ret = {sigdata.taproot_key_path_sig};
        return true;
    }

    std::optional<std::vector<Bytes>> best;
    uint64_t best_size{0};
    for (const auto& [leaf, controls] : sigdata.tr_spend_info.leaf_controls) {
        const auto& [script_bytes, leaf_version] = leaf;
        // Only leaves of the tapscript version are understood, and a leaf without a control block
        // could not be proven to belong to the output.
        if (leaf_version != TAPROOT_LEAF_TAPSCRIPT || controls.empty()) continue;
        const uint256 leaf_hash = TaprootLeafHash(static_cast<uint8_t>(leaf_version), script_bytes);
        const CScript script(script_bytes.begin(), script_bytes.end());
        const TapscriptSatisfier satisfier{provider, sigdata, creator, script, leaf_hash};
        const auto node = miniscript::NodeFromScript<XOnlyPublicKey>(script, satisfier);
        if (!node) continue;
        // This signs as a side effect: signatures for each leaf tried are stored in `sigdata`,
        // including those of leaves that turn out incomplete or larger than the chosen one.
        miniscript::SatisfactionResult result = node->ProduceSatisfactions(satisfier);
        miniscript::CandidateStack& sat = result.satisfaction;
        // A leaf counts only when its whole stack is available, needs a signature and cannot be
        // altered by third parties. Unlike the witness version 0 path in ProduceInputSignature, no
        // partial stack is kept; partial signatures live on in `sigdata` alone.
        if (sat.malleable || !sat.has_sig || sat.available != miniscript::Availability::YES) continue;
        std::vector<Bytes> candidate = std::move(sat.stack);
        // The order is fixed by BIP 341: the script's inputs, then the script, then the control
        // block as the last element. Both are added before measuring, since a short stack can
        // belong to a long script or a deep leaf.
        candidate.push_back(script_bytes);
        candidate.push_back(*controls.begin());
        const uint64_t size = WitnessStackSize(candidate);
        // The comparison is strict, so among leaves of equal size the first in map order wins and
        // the choice does not change between runs with the same data.
        if (!best || size < best_size) {
            best = std::move(candidate);
            best_size = size;
        }
    }
    if (best) {
        ret = std::move(*best);
        return true;
    }
    return false;
}

} // namespace

void SigningData::MergeFrom(SigningData other)
{
    // Complete data is taken whole and never mixed: if this side is complete, `other` is ignored,
    // and if only `other` is, it replaces everything here. Combining pieces makes sense only while
    // both are partial.
    if (complete) return;
    if (other.complete) {
        *this = std::move(other);
        return;
    }
    // For scripts the value already present wins, and `other` only fills gaps. Besides the two
    // scripts only partial signatures are combined; the remaining fields of `other` are dropped.
    if (redeem_script.empty() && !other.redeem_script.empty()) redeem_script = std::move(other.redeem_script);
    if (witness_script.empty() && !other.witness_script.empty()) witness_script = std::move(other.witness_script);
    // std::map::merge moves over entries whose key id is absent here, so when both sides signed
    // with the same key this side's signature stays.
    partial_signatures.merge(other.partial_signatures);
}

bool LookUpPublicKey(const SigningProvider& provider, const SigningData& sigdata, const CKeyID& keyid, CPubKey& pubkey)
{
    // The signing data is asked before the provider, so a public key that arrived with a partly
    // signed input is found even when the provider has never seen it.
    if (const auto it = sigdata.partial_signatures.find(keyid); it != sigdata.partial_signatures.end()) {
        pubkey = it->second.first;
        return true;
    }
    if (const auto it = sigdata.known_pubkeys.find(keyid); it != sigdata.known_pubkeys.end()) {
        pubkey = it->second.first;
        return true;
    }
    if (const auto it = sigdata.taproot_pubkeys_by_id.find(keyid); it != sigdata.taproot_pubkeys_by_id.end()) {
        // An x-only key has no parity, so the full key with even Y is returned. Callers that need
        // the X coordinate alone, such as the tapscript satisfier, get the right bytes whichever
        // parity the original had.
        pubkey = it->second.GetEvenCorrespondingPubKey();
        return true;
    }
    return provider.GetPublicKey(keyid, pubkey);
}

bool LookUpScript(const SigningProvider& provider, const SigningData& sigdata, const ScriptId& scriptid, CScript& script)
{
    // Here the provider comes first, and scripts from the signing data are accepted only if their
    // hash equals the requested id, so a redeem script belonging to another output is not used by
    // mistake. Witness scripts are looked up by the same 20-byte id, see SolveScriptStep.
    if (provider.GetScript(scriptid, script)) return true;
    if (!sigdata.redeem_script.empty() && ComputeScriptId(sigdata.redeem_script) == scriptid) {
        script = sigdata.redeem_script;
        return true;
    }
    if (!sigdata.witness_script.empty() && ComputeScriptId(sigdata.witness_script) == scriptid) {
        script = sigdata.witness_script;
        return true;
    }
    return false;
}

bool ObtainEcdsaSignature(const BaseSignatureCreator& creator, SigningData& sigdata, const SigningProvider& provider,
                          std::vector<unsigned char>& sig_out, const CPubKey& pubkey, const CScript& script_code,
                          SigVersion sigversion)
{
    const CKeyID keyid = pubkey.GetKeyId();
    // Reusing a stored signature keeps what other signers supplied, and also lets a key that
    // occurs twice in a multisig be served twice. It is what makes the assertion below hold, as
    // only absent key ids get that far.
    if (const auto it = sigdata.partial_signatures.find(keyid); it != sigdata.partial_signatures.end()) {
        sig_out = it->second.second;
        return true;
    }
    KeyOrigin origin;
    // The origin is recorded before signing is tried, so it is available even when the private key
    // is not here and some other device has to make the signature.
    if (provider.GetKeyOriginInfo(keyid, origin)) {
        sigdata.known_pubkeys.emplace(keyid, std::make_pair(pubkey, std::move(origin)));
    }
    if (creator.MakeEcdsaSignature(provider, sig_out, keyid, script_code, sigversion)) {
        Assert(sigdata.partial_signatures.emplace(keyid, std::make_pair(pubkey, sig_out)).second, "i.second");
        return true;
    }
    sigdata.missing_sigs.push_back(keyid);
    return false;
}

bool ObtainTapscriptSignature(const BaseSignatureCreator& creator, SigningData& sigdata,
                              const SigningProvider& provider, std::vector<unsigned char>& sig_out,
                              const XOnlyPublicKey& pubkey, const uint256& leaf_hash)
{
    for (const CKeyID& keyid : pubkey.GetKeyIDs()) {
        KeyOrigin origin;
        if (!provider.GetKeyOriginInfo(keyid, origin)) continue;
        // One key can appear in several leaves, so the entry collects the hashes of all leaves it
        // was asked for. The loop stops at the first key id with a known origin, since the ids
        // stand for the same x-only key.
        const auto it = sigdata.taproot_key_origins.find(pubkey);
        if (it == sigdata.taproot_key_origins.end()) {
            sigdata.taproot_key_origins.emplace(pubkey, std::make_pair(std::set<uint256>{leaf_hash}, std::move(origin)));
        } else {
            it->second.first.insert(leaf_hash);
        }
        break;
    }
    // A tapscript signature commits to the leaf hash, so one made for a leaf is worthless in
    // another. The lookup therefore needs both the key and the leaf, unlike ECDSA signatures,
    // which are stored by key id alone.
    const auto lookup = std::make_pair(pubkey, leaf_hash);
    if (const auto it = sigdata.taproot_script_path_sigs.find(lookup); it != sigdata.taproot_script_path_sigs.end()) {
        sig_out = it->second;
        return true;
    }
    if (creator.MakeSchnorrSignature(provider, sig_out, pubkey, &leaf_hash, nullptr, SigVersion::TAPSCRIPT)) {
        sigdata.taproot_script_path_sigs[lookup] = sig_out;
        return true;
    }
    return false;
}

// Solves a single layer. For key, multisig and taproot outputs `ret` receives the stack elements
// that satisfy the script; for hash outputs it receives the inner script or key hash, and
// ProduceInputSignature calls again with that. `type` is set even when the result is false, and
// the caller relies on it.
bool SolveScriptStep(const SigningProvider& provider, const BaseSignatureCreator& creator, const CScript& script,
                     std::vector<std::vector<unsigned char>>& ret, OutputScriptType& type, SigVersion sigversion,
                     SigningData& sigdata)
{
    // `ret` is emptied first, so `script` must not refer to memory inside it.
    // ProduceInputSignature copies the inner script out of its result vector before passing that
    // same vector back in.
    ret.clear();
    std::vector<Bytes> solutions;
    type = ClassifyOutputScript(script, solutions);
    Bytes sig;

    switch (type) {
    case OutputScriptType::NONSTANDARD:
    case OutputScriptType::NULL_DATA:
    case OutputScriptType::WITNESS_UNKNOWN:
        return false;
    case OutputScriptType::ANCHOR:
        // An anchor output needs no input data, so the empty `ret` is already the full solution.
        return true;
    case OutputScriptType::PUBKEY:
        if (!ObtainEcdsaSignature(creator, sigdata, provider, sig, CPubKey{solutions[0]}, script, sigversion)) {
            return false;
        }
        ret.push_back(std::move(sig));
        return true;
    case OutputScriptType::PUBKEYHASH: {
        const CKeyID keyid{std::span<const unsigned char, 20>{solutions[0].data(), 20}};
        CPubKey pubkey;
        if (!LookUpPublicKey(provider, sigdata, keyid, pubkey)) {
            sigdata.missing_pubkeys.push_back(keyid);
            return false;
        }
        if (!ObtainEcdsaSignature(creator, sigdata, provider, sig, pubkey, script, sigversion)) return false;
        ret.push_back(std::move(sig));
        ret.emplace_back(pubkey.begin(), pubkey.end());
        return true;
    }
    case OutputScriptType::SCRIPTHASH: {
        const ScriptId id{Blob160{std::span<const unsigned char, 20>{solutions[0].data(), 20}}};
        CScript redeem;
        if (LookUpScript(provider, sigdata, id, redeem)) {
            ret.emplace_back(redeem.begin(), redeem.end());
            return true;
        }
        sigdata.missing_redeem_script = id;
        return false;
    }
    case OutputScriptType::MULTISIG: {
        // The solutions are the required count, then the keys, then the key total. A 2-of-3 has
        // five entries: the loop visits 1 to 3, and `ret` is finished at three elements, the extra
        // one and two signatures.
        const size_t required = solutions.front()[0];
        ret.emplace_back(); // the extra element OP_CHECKMULTISIG consumes
        // Every key is asked, so that the signing data collects every signature that can be made.
        for (size_t i = 1; i + 1 < solutions.size(); ++i) {
            const CPubKey pubkey{solutions[i]};
            // The signing call stands on the left of the && so that it also runs once enough
            // signatures are in `ret`. Swapping the operands would skip the remaining keys and
            // leave their signatures out of `sigdata`.
            if (ObtainEcdsaSignature(creator, sigdata, provider, sig, pubkey, script, sigversion) &&
                ret.size() < required + 1) {
                ret.push_back(std::move(sig));
            }
        }
        const bool ok = ret.size() == required + 1;
        // One placeholder per missing signature keeps a partial input combinable.
        while (ret.size() < required + 1) ret.emplace_back();
        // `ok` was taken before the padding, so a padded stack is still reported as unsolved. The
        // caller sees a non-empty `ret` with a false result and knows it is a partial multisig.
        return ok;
    }
    case OutputScriptType::WITNESS_V0_KEYHASH:
        ret.push_back(solutions[0]);
        return true;
    case OutputScriptType::WITNESS_V0_SCRIPTHASH: {
        Blob160 id;
        // The witness program is the SHA-256 of the script. One RIPEMD-160 over it gives the
        // 20-byte id that scripts are stored under, so the same lookup serves redeem scripts and
        // witness scripts.
        Ripemd160Hasher{}.Write(solutions[0].data(), solutions[0].size()).Finalize(id.begin());
        CScript witness_script;
        if (LookUpScript(provider, sigdata, ScriptId{id}, witness_script)) {
            ret.emplace_back(witness_script.begin(), witness_script.end());
            return true;
        }
        // The full 32-byte program is reported and not the shortened id, since that is the hash
        // which identifies the witness script on chain.
        sigdata.missing_witness_script = uint256{std::span<const unsigned char, 32>{solutions[0].data(), 32}};
        return false;
    }
    case OutputScriptType::WITNESS_V1_TAPROOT:
        return SolveTaproot(provider, creator,
                            XOnlyPublicKey{std::span<const unsigned char, 32>{solutions[0].data(), 32}}, ret, sigdata);
    }
    ASSERT_UNREACHABLE();
}

CScript PushStackAsScript(const std::vector<std::vector<unsigned char>>& values)
{
    // Picks the shortest opcode for each value, as the minimal-push rule demands. The single byte
    // 5 becomes OP_1 + 5 - 1 = OP_5 and 0x81 becomes OP_1NEGATE, while a single zero byte is
    // pushed as data, because OP_0 would push an empty element instead.
    CScript result;
    for (const Bytes& v : values) {
        if (v.empty()) {
            result << OP_0;
        } else if (v.size() == 1 && v[0] >= 1 && v[0] <= 16) {
            result << (OP_1 + v[0] - 1);
        } else if (v.size() == 1 && v[0] == 0x81) {
            result << OP_1NEGATE;
        } else {
            result.PushData(v);
        }
    }
    return result;
}

SighashSchedule CurrentSighashSchedule()
{
    // Reads the process-wide settings. SighashScheduleForChain below derives the same two answers
    // from explicitly given chain parameters and arguments, for callers that must not depend on
    // the selected network.
    return SighashSchedule{.fork_scheduled = IsSighashForkScheduled(), .sign_unified = UseUnifiedSighashForSigning()};
}

SighashSchedule SighashScheduleForChain(const CChainParams& params, const ArgsManager& args)
{
    const int32_t fork_height{params.GetConsensus().nBlake2bHeight};
    return SighashSchedule{.fork_scheduled = IsSighashForkScheduled(fork_height),
                           .sign_unified = UnifiedSighashApplies(args, fork_height)};
}

bool ProduceInputSignature(const SigningProvider& provider, const BaseSignatureCreator& creator,
                           const CScript& output_script, SigningData& sigdata)
{
    return ProduceInputSignature(provider, creator, output_script, sigdata, CurrentSighashSchedule());
}

// Peels the output script layer by layer: script hash first, then a witness program, then the
// script inside. Next it assembles the input script and witness and finally verifies the whole
// input. Fields in `sigdata` are updated even on failure, so a false result can still carry new
// partial signatures.
bool ProduceInputSignature(const SigningProvider& provider, const BaseSignatureCreator& creator,
                           const CScript& output_script, SigningData& sigdata, const SighashSchedule& schedule)
{
    if (sigdata.complete) return true;

    std::vector<Bytes> result;
    OutputScriptType type;
    bool solved = SolveScriptStep(provider, creator, output_script, result, type, SigVersion::BASE, sigdata);
    bool p2sh = false;
    CScript subscript;

    if (solved && type == OutputScriptType::SCRIPTHASH) {
        // The redeem script is solved in its own right; script hashes do not nest.
        subscript = CScript(result[0].begin(), result[0].end());
        sigdata.redeem_script = subscript;
        // `type` now describes the redeem script, so the witness branches below handle native and
        // script-hash-wrapped programs alike. `p2sh` remembers the wrapping, because the redeem
        // script still has to be pushed at the end.
        solved = SolveScriptStep(provider, creator, subscript, result, type, SigVersion::BASE, sigdata) &&
                 type != OutputScriptType::SCRIPTHASH;
        p2sh = true;
    }

    if (solved && type == OutputScriptType::WITNESS_V0_KEYHASH) {
        CScript witness_script;
        // A key-hash program contains no script; BIP 143 defines the pay-to-pubkey-hash script
        // built here as the one to sign. Solving it yields the signature and public key, which are
        // exactly the two witness elements required.
        witness_script << OP_DUP << OP_HASH160;
        witness_script.PushData(result[0]);
        witness_script << OP_EQUALVERIFY << OP_CHECKSIG;
        OutputScriptType sub_type;
        solved = SolveScriptStep(provider, creator, witness_script, result, sub_type, SigVersion::WITNESS_V0, sigdata);
        sigdata.script_witness.stack = std::move(result);
        sigdata.witness = true;
        // The elements have moved to the witness, so the input script must not contain them too:
        // it stays empty for a native witness spend, or holds the redeem script alone when
        // wrapped.
        result.clear();
    } else if (solved && type == OutputScriptType::WITNESS_V0_SCRIPTHASH) {
        const CScript witness_script(result[0].begin(), result[0].end());
        sigdata.witness_script = witness_script;
        OutputScriptType sub_type;
        solved = SolveScriptStep(provider, creator, witness_script, result, sub_type, SigVersion::WITNESS_V0, sigdata) &&
                 sub_type != OutputScriptType::SCRIPTHASH && sub_type != OutputScriptType::WITNESS_V0_SCRIPTHASH &&
                 sub_type != OutputScriptType::WITNESS_V0_KEYHASH;
        // Only when the templates found nothing at all: a partial multisig stack keeps its
        // signatures for later combining.
        if (!solved && result.empty()) {
            const WitnessScriptSatisfier satisfier{provider, sigdata, creator, witness_script};
            const auto node = miniscript::NodeFromScript<CPubKey>(witness_script, satisfier);
            if (node) {
                miniscript::SatisfactionResult sat = node->ProduceSatisfactions(satisfier);
                if (!sat.satisfaction.malleable && sat.satisfaction.has_sig) {
                    result = std::move(sat.satisfaction.stack);
                    // A stack that needs a signature and cannot be altered is kept even when parts
                    // are missing, but it counts as solved only if everything is available.
                    solved = sat.satisfaction.available == miniscript::Availability::YES;
                }
            }
        }
        // The script goes last in the witness, solved or not, so that ExtractSigningData can find
        // it again in a partly signed input.
        result.emplace_back(witness_script.begin(), witness_script.end());
        sigdata.script_witness.stack = std::move(result);
        sigdata.witness = true;
        result.clear();
    } else if (type == OutputScriptType::WITNESS_V1_TAPROOT && !p2sh) {
        // The witness flag is set even when nothing could be solved, which keeps a stack `sigdata`
        // already had from being cleared below. Taproot inside a script hash is excluded, since
        // BIP 341 gives such outputs no taproot meaning.
        sigdata.witness = true;
        if (solved) sigdata.script_witness.stack = std::move(result);
        result.clear();
    }

    // Without a witness spend, a stack left over from the earlier content of the input would only
    // make verification fail, so it is removed.
    if (!sigdata.witness) sigdata.script_witness.stack.clear();
    if (p2sh) result.emplace_back(subscript.begin(), subscript.end());
    sigdata.script_sig = PushStackAsScript(result);

    const bool unified = creator.HashMode() == SigningHashMode::UNIFIED || schedule.fork_scheduled;
    // Completeness is decided by running the finished input through the interpreter and not by the
    // solver's word. A miniscript stack or a reused signature that does not really satisfy the
    // output is caught here.
    sigdata.complete = solved && VerifyInputScript(sigdata.script_sig, output_script, &sigdata.script_witness,
                                                   ProducedInputFlags(unified), creator.GetChecker());
    return sigdata.complete;
}

bool IsWitnessOutputScript(const SigningProvider& provider, const CScript& output_script)
{
    int version;
    Bytes program;
    // A native witness program is recognised from the script alone. A script hash needs the redeem
    // script, so an output whose redeem script the provider lacks is reported as not being a
    // witness output.
    if (output_script.ExtractWitnessProgram(version, program)) return true;
    if (output_script.IsScriptHashOutput()) {
        std::vector<Bytes> solutions;
        ClassifyOutputScript(output_script, solutions);
        const ScriptId id{Blob160{std::span<const unsigned char, 20>{solutions[0].data(), 20}}};
        CScript redeem;
        if (provider.GetScript(id, redeem) && redeem.ExtractWitnessProgram(version, program)) return true;
    }
    return false;
}

bool SignatureExtractorChecker::CheckEcdsaSig(std::span<const unsigned char> signature,
                                              std::span<const unsigned char> pubkey, const CScript& script_code,
                                              SigVersion sigversion, int unified) const
{
    // Only signatures the inner checker accepts are recorded, so verifying an unfinished input
    // harvests its valid signatures even though the verification as a whole fails. The first
    // signature found for a key stays, as emplace does not overwrite.
    if (!m_inner.CheckEcdsaSig(signature, pubkey, script_code, sigversion, unified)) return false;
    const CPubKey key{pubkey};
    m_sigdata.partial_signatures.emplace(key.GetKeyId(), std::make_pair(key, Bytes(signature.begin(), signature.end())));
    return true;
}

SigningData ExtractSigningData(const CMutableTransaction& tx, unsigned int input_index, const CTxOut& spent_output,
                               const PrecomputedTransactionData* txdata)
{
    return ExtractSigningData(tx, input_index, spent_output, txdata, CurrentSighashSchedule());
}

// Recovers signing data from what an input already carries. It first verifies the input as it
// stands; if that fails, it takes the scripts and multisig signatures apart by hand, so that
// ProduceInputSignature can add what is missing.
SigningData ExtractSigningData(const CMutableTransaction& tx, unsigned int input_index, const CTxOut& spent_output,
                               const PrecomputedTransactionData* txdata, const SighashSchedule& schedule)
{
    Assert(tx.vin.size() > input_index, "tx.vin.size() > nIn");
    const bool fork_scheduled = schedule.fork_scheduled;
    const CTxIn& input = tx.vin[input_index];

    SigningData data;
    data.script_sig = input.scriptSig;
    data.script_witness = input.scriptWitness;

    // The input script's pushes, as elements; a checker that accepts nothing is enough for that.
    std::vector<Bytes> script_stack;
    EvaluateScript(script_stack, data.script_sig, SCRIPT_VERIFY_STRICT_ENCODING, BaseSignatureChecker{},
                   SigVersion::BASE);
    std::vector<Bytes> witness_stack = data.script_witness.stack;

    const GenericTransactionSignatureChecker<CMutableTransaction> checker =
        txdata ? GenericTransactionSignatureChecker<CMutableTransaction>{&tx, input_index, spent_output.nValue, *txdata,
                                                                         MissingDataBehavior::RETURN_FALSE}
               : GenericTransactionSignatureChecker<CMutableTransaction>{&tx, input_index, spent_output.nValue,
                                                                         MissingDataBehavior::RETURN_FALSE};
    // The extractor writes into `data` while the interpreter runs, so the verification below has a
    // second result besides its return value: partial_signatures.
    const SignatureExtractorChecker extractor{data, checker};

    if (VerifyInputScript(data.script_sig, spent_output.scriptPubKey, &data.script_witness,
                          ProducedInputFlags(fork_scheduled), extractor)) {
        data.complete = true;
        // A complete input spent through a witness stays a witness spend: the fee of a transaction
        // re-signed after completion is still known.
        data.witness = !data.script_witness.IsNull();
        return data;
    }

    std::vector<Bytes> solutions;
    OutputScriptType type = ClassifyOutputScript(spent_output.scriptPubKey, solutions);
    CScript next_script = spent_output.scriptPubKey;
    SigVersion sigversion = SigVersion::BASE;

    // In a script-hash spend the last push is the redeem script. It is removed from the stack
    // after use, so that the multisig matching further down is left with signature candidates
    // only.
    if (type == OutputScriptType::SCRIPTHASH && !script_stack.empty() && !script_stack.back().empty()) {
        next_script = CScript(script_stack.back().begin(), script_stack.back().end());
        data.redeem_script = next_script;
        type = ClassifyOutputScript(next_script, solutions);
        script_stack.pop_back();
    }
    if (type == OutputScriptType::WITNESS_V0_SCRIPTHASH && !witness_stack.empty() && !witness_stack.back().empty()) {
        next_script = CScript(witness_stack.back().begin(), witness_stack.back().end());
        data.witness_script = next_script;
        type = ClassifyOutputScript(next_script, solutions);
        witness_stack.pop_back();
        // For a witness script the candidates come from the witness, so its remaining elements
        // take the place of the input script's. The signature version changes with them, as the
        // checker has to hash the version 0 message.
        script_stack = std::move(witness_stack);
        witness_stack.clear();
        sigversion = SigVersion::WITNESS_V0;
    }
    if (type == OutputScriptType::MULTISIG && !script_stack.empty()) {
        Assert(solutions.size() > 1);
        // Signatures must appear in key order, as multisig verification requires: keys are never
        // revisited.
        size_t next_key = 1;
        for (const Bytes& candidate : script_stack) {
            for (size_t i = next_key; i + 1 < solutions.size(); ++i) {
                const CKeyID keyid = CPubKey{solutions[i]}.GetKeyId();
                // A key whose signature the verification above already recorded counts as matched
                // without checking again. Otherwise the candidate is tried against the keys in
                // turn: if it fits key 2 of 3, next_key becomes 3 and the next element is compared
                // with key 3 alone.
                if (data.partial_signatures.count(keyid) ||
                    extractor.CheckEcdsaSig(candidate, solutions[i], next_script, sigversion, fork_scheduled ? 1 : 0)) {
                    next_key = i + 1;
                    break;
                }
            }
        }
    }
    return data;
}

void ApplySigningDataToInput(CTxIn& input, const SigningData& sigdata)
{
    // Both fields are overwritten, so whatever of the old input is to survive has to be in
    // `sigdata` already. SignTransactionInputs ensures this by starting from ExtractSigningData.
    input.scriptSig = sigdata.script_sig;
    input.scriptWitness.stack = sigdata.script_witness.stack;
}

bool SignTransactionInputs(CMutableTransaction& tx, const SigningProvider& provider,
                           const std::map<COutPoint, Coin>& coins, int hash_type,
                           std::map<int, bilingual_str>& input_errors, std::optional<CAmount>* inputs_amount_sum,
                           SigningHashMode mode)
{
    return SignTransactionInputs(tx, provider, coins, hash_type, input_errors, inputs_amount_sum, mode,
                                 CurrentSighashSchedule());
}

bool SignTransactionInputs(CMutableTransaction& tx, const SigningProvider& provider,
                           const std::map<COutPoint, Coin>& coins, int hash_type,
                           std::map<int, bilingual_str>& input_errors, std::optional<CAmount>* inputs_amount_sum,
                           SigningHashMode mode, const SighashSchedule& schedule)
{
    const bool unified_mode = mode == SigningHashMode::UNIFIED;
    // The request cannot be met for any input, so every input gets the same error and the
    // transaction is left unchanged.
    if ((hash_type & SIGHASH_UNIFIED) && !unified_mode) {
        for (size_t i = 0; i < tx.vin.size(); ++i) {
            input_errors[static_cast<int>(i)] =
                TranslateLiteral("UNIFIED was asked for, but this signs the legacy message: either the fork is not "
                                 "scheduled on this network, or -walletoldsigs is set");
        }
        return false;
    }

    // Hashes made from this copy do not cover input scripts, so they stay valid while inputs change.
    const CTransaction tx_const = CTransaction::FromMutable(tx);
    PrecomputedTransactionData txdata;
    {
        std::vector<CTxOut> spent_outputs;
        spent_outputs.reserve(tx.vin.size());
        bool all_known = true;
        for (const CTxIn& input : tx.vin) {
            const auto it = coins.find(input.prevout);
            // A single unknown or spent coin is enough to give up the whole list, as it must hold
            // one entry per input. Legacy and version 0 inputs can still be signed after that, but
            // taproot and unified signatures need all spent outputs and are refused for every
            // input.
            if (it == coins.end() || it->second.IsSpent()) {
                all_known = false;
                break;
            }
            spent_outputs.push_back(it->second.out);
        }
        if (all_known) {
            txdata.Prepare(tx_const, std::move(spent_outputs), /*force=*/true);
        } else {
            txdata.Prepare(tx_const, {}, /*force=*/true);
        }
    }

    bool tracking = inputs_amount_sum != nullptr;
    if (tracking) *inputs_amount_sum = CAmount{0};
    // Resets the sum to "unknown" and ends tracking for good, so later inputs cannot restart it
    // with a partial total. Calling it again has no effect.
    const auto stop_tracking = [&]() {
        if (tracking) inputs_amount_sum->reset();
        tracking = false;
    };
    const uint32_t verify_flags = ProducedInputFlags(schedule.fork_scheduled);

    for (unsigned int i = 0; i < tx.vin.size(); ++i) {
        CTxIn& input = tx.vin[i];
        const int error_index = static_cast<int>(i);
        const auto coin = coins.find(input.prevout);
        if (coin == coins.end() || coin->second.IsSpent()) {
            stop_tracking();
            input_errors[error_index] = TranslateLiteral("Input not found or already spent");
            continue;
        }
        const CTxOut& spent = coin->second.out;
        // A zero or negative value is treated as not known, which makes the total unknown as well.
        if (tracking) {
            // A total past the money supply is no fee to report, and keeps the sum from overflowing.
            if (spent.nValue <= 0 || !AddMoney(**inputs_amount_sum, spent.nValue)) stop_tracking();
        }

        // This has to be read before the input is rewritten below; afterwards it would describe
        // the new content.
        const bool had_data = !input.scriptSig.empty() || !input.scriptWitness.IsNull();
        SigningData sigdata = ExtractSigningData(tx, i, spent, &txdata, schedule);

        // SINGLE without a matching output signs nothing (the legacy hash would commit to "1").
        if (!((hash_type & ~SIGHASH_ANYONECANPAY) == SIGHASH_SINGLE && i >= tx.vout.size())) {
            MutableTransactionSignatureCreator creator{tx, i, spent.nValue, &txdata, hash_type};
            // The mode is set separately after construction and has to be in place before
            // ProduceInputSignature, which uses it both to choose the message and to select the
            // verification flags.
            creator.m_hash_mode = mode;
            ProduceInputSignature(provider, creator, spent.scriptPubKey, sigdata, schedule);
            // A legacy signature does not commit to the amount spent, so a wrong value in `coins`
            // would go unnoticed for such an input. The total is therefore given up once a signed
            // input is not a witness spend.
            if (tracking && !sigdata.witness) stop_tracking();
        }

        // The input is rewritten if it is complete, if the spent outputs were there to read it
        // properly, or if it was empty anyway. Otherwise existing signatures may have been
        // unreadable, and writing back would lose them, so the input stays as it was and gets the
        // error below.
        if (sigdata.complete || txdata.m_spent_outputs_ready || !had_data) {
            ApplySigningDataToInput(input, sigdata);
            // A coin value of exactly MAX_MONEY is reported as a missing amount. It matters where
            // the signature commits to the amount, so a plain legacy input passes. The test comes
            // before the completeness check, so even a finished input gets this error.
            if (spent.nValue == MAX_MONEY && (!input.scriptWitness.IsNull() || unified_mode)) {
                input_errors[error_index] = TranslateLiteral("Missing amount");
                continue;
            }
            if (sigdata.complete) {
                input_errors.erase(error_index);
                continue;
            }
            // The input did not come out complete, so it is verified once more to learn the script
            // error for the message. The flags follow the fork schedule alone, while
            // ProduceInputSignature also considers the creator's mode, so this check can differ
            // from the first.
            const GenericTransactionSignatureChecker<CTransaction> checker{&tx_const, i, spent.nValue, txdata,
                                                                           MissingDataBehavior::RETURN_FALSE};
            ScriptError_t error = SCRIPT_ERROR_NONE;
            if (VerifyInputScript(input.scriptSig, spent.scriptPubKey, &input.scriptWitness, verify_flags, checker,
                                  &error)) {
                input_errors.erase(error_index);
            } else if (error == SCRIPT_ERROR_STACK_UNDERFLOW) {
                input_errors[error_index] = Untranslated("Unable to sign input, invalid stack size (possibly missing key)");
            } else if (error == SCRIPT_ERROR_NONNULL_FAILED_SIG) {
                input_errors[error_index] =
                    Untranslated("CHECK(MULTI)SIG failing with non-zero signature (possibly need more signatures)");
            } else {
                input_errors[error_index] = Untranslated(ScriptErrorText(error));
            }
        } else {
            input_errors[error_index] = TranslateLiteral("Input already carries signature data that cannot be read "
                                                         "back without the previous output of every input");
        }
    }
    // The result depends on the whole map, including entries the caller passed in. Entries of
    // inputs that now verify were erased above, so signing in several rounds with the same map
    // ends in true once the last error is gone.
    return input_errors.empty();
}
