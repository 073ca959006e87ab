// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The legacy key data: its store, loaders, lookups and the ownership test.

#include <wallet/scriptpubkeyman.h>

#include <crypto/ripemd160.h>
#include <key_io.h>
#include <outputtype.h>
#include <script/sign.h>
#include <script/solver.h>
#include <util/check.h>

#include <algorithm>

namespace wallet {

namespace {

// Rebuilds the whole output script from its bare program. A 20-byte program gives the 22-byte key
// hash form and a 32-byte one the 34-byte script hash form, since the version opcode and the push
// length take one byte each.
CScript WitnessProgramScript(std::span<const unsigned char> program)
{
    CScript script;
    script << OP_0;
    script.PushData(program);
    return script;
}

/** The script id under which a witness script is stored: RIPEMD-160 of its 32-byte SHA-256. */
ScriptId WitnessScriptId(std::span<const unsigned char> sha256)
{
    // The witness program already is the SHA-256 of the script, so only the outer RIPEMD-160 step
    // remains. This lets the script be found in the store from the output alone.
    Blob160 hash;
    Ripemd160Hasher{}.Write(sha256.data(), sha256.size()).Finalize(hash.data());
    return ScriptId{hash};
}

/** A 20-byte template solution as a hash. */
Blob160 Hash160Of(const std::vector<unsigned char>& bytes) { return Blob160{std::span<const unsigned char, 20>{bytes.data(), 20}}; }

// Looks at the length only. Neither the prefix byte nor the point itself is checked here.
bool IsCompressedKeyBytes(std::span<const unsigned char> key) { return key.size() == CPubKey::COMPRESSED_SIZE; }

} // namespace

// Infers a descriptor for the script and expands it, then merges the ids from the public keys and
// from the key origins. The set drops an id found in both and leaves the result in ascending
// order. A script for which no descriptor is inferred gives an empty vector.
std::vector<CKeyID> CollectScriptKeyIds(const CScript& script, const SigningProvider& provider)
{
    const auto desc{InferDescriptorFromScript(script, provider)};
    std::set<CKeyID> ids;
    if (desc) {
        std::vector<CScript> scripts;
        FlatSigningProvider out;
        const SigningProvider nothing;
        // The expansion gets an empty provider, so whatever it yields comes from what the
        // inference already put into the descriptor, not from a new lookup in the caller's store.
        desc->ExpandScripts(0, nothing, scripts, out);
        for (const auto& [id, pubkey] : out.m_pubkeys) ids.insert(id);
        for (const auto& [id, origin] : out.m_origins) ids.insert(id);
    }
    return {ids.begin(), ids.end()};
}

// Succeeds only for a pay-to-pubkey script. `pubkey` is written as the last step, so a caller's
// value stays as it was when the answer is false.
bool ExtractRawPublicKey(const CScript& script, CPubKey& pubkey)
{
    std::vector<std::vector<unsigned char>> solutions;
    if (ClassifyOutputScript(script, solutions) != OutputScriptType::PUBKEY) return false;
    const CPubKey key{solutions.at(0)};
    // Matching the script template does not prove that the bytes are a point on the curve, so that
    // is tested before the key is handed out.
    if (!key.ParsesOnCurve()) return false;
    pubkey = key;
    return true;
}

// ---- Store and loaders --------------------------------------------------------------------

void LegacyDataSPKM::LearnRelatedScripts(const CPubKey& pubkey)
{
    AssertLockHeld(m_lock);
    // The one implicit-segwit setting decides whether a compressed key's witness forms count.
    if (!pubkey.IsCompressed() || !g_implicit_segwit.load()) return;
    // Storing the key's witness script under its own id is what lets OwnershipInContext accept the
    // bare witness output and its pay-to-script-hash form. Both paths look for this script in the
    // store, and holding the key alone would not satisfy them.
    const CScript script{DestinationToScript(WitnessV0KeyHash{pubkey.GetKeyId()})};
    m_scripts.insert_or_assign(ComputeScriptId(script), script);
}

bool LegacyDataSPKM::AddKeyPubKeyInner(const CKey& key, const CPubKey& pubkey)
{
    LOCK(m_lock);
    // A file holding plain and encrypted keys together is corrupt: refuse rather than mix them.
    if (!m_encrypted_keys.empty()) return false;
    // Both maps use the same key id, which lets PlainPublicKey and ForEachPrivateKey pair them up.
    // Adding the same key again replaces the entries instead of duplicating them.
    const CKeyID id{pubkey.GetKeyId()};
    m_keys.insert_or_assign(id, key);
    m_plain_pubkeys.insert_or_assign(id, pubkey);
    LearnRelatedScripts(pubkey);
    return true;
}

// Prefers the public key stored beside the private one and derives it only when none is stored, as
// derivation costs a curve multiplication. The caller must hold the lock.
CPubKey LegacyDataSPKM::PlainPublicKey(const CKeyID& id, const CKey& key) const
{
    AssertLockHeld(m_lock);
    const auto it{m_plain_pubkeys.find(id)};
    return it != m_plain_pubkeys.end() ? it->second : key.DerivePublicKey();
}

bool LegacyDataSPKM::AddEncryptedKeyInMem(const CPubKey& pubkey, const std::vector<unsigned char>& secret)
{
    LOCK(m_lock);
    // Plain and encrypted keys never live side by side (a file holding both is refused).
    if (!m_keys.empty()) {
        WalletLogPrintf("%s", FormatInternalBugReport("mapKeys.empty()", __FILE__, __LINE__, "AddEncryptedKeyInMem"));
        return false;
    }
    // The secret is stored still encrypted, with the public key beside it. Public key lookups and
    // script learning therefore work without the master key.
    m_encrypted_keys.insert_or_assign(pubkey.GetKeyId(), std::make_pair(pubkey, secret));
    LearnRelatedScripts(pubkey);
    return true;
}

bool LegacyDataSPKM::AddWatchOnlyScriptInMem(const CScript& script)
{
    LOCK(m_lock);
    m_watch_scripts.insert(script);
    CPubKey pubkey;
    // A watched pay-to-pubkey script reveals a full public key, so it is indexed by key id for
    // GetWatchPublicKey. Other watched scripts, such as a key hash, add nothing to that index.
    if (ExtractRawPublicKey(script, pubkey)) {
        m_watch_pubkeys.insert_or_assign(pubkey.GetKeyId(), pubkey);
        LearnRelatedScripts(pubkey);
    }
    return true;
}

bool LegacyDataSPKM::LoadKey(const CKey& key, const CPubKey& pubkey) { return AddKeyPubKeyInner(key, pubkey); }

bool LegacyDataSPKM::LoadCryptedKey(const CPubKey& pubkey, const std::vector<unsigned char>& secret, bool checksum_valid)
{
    LOCK(m_lock);
    // One record without a valid checksum clears the flag for the whole store, which makes the
    // next CheckDecryptionKey try every key instead of stopping after the first. A valid checksum
    // never sets the flag here.
    if (!checksum_valid) m_decryption_fully_checked = false;
    // The callee takes the same lock again, so this relies on the lock being recursive, as do many
    // of the lookups below.
    return AddEncryptedKeyInMem(pubkey, secret);
}

bool LegacyDataSPKM::LoadCScript(const CScript& script)
{
    // A redeem script has to be pushed as a single stack element when it is spent, so one above
    // the limit is useless. It is logged and left out of the store, yet the result is true so that
    // it does not count as a load failure. A script of exactly the maximum size is kept.
    if (script.size() > MAX_ELEMENT_BYTES) {
        const std::string address{DestinationToAddress(ScriptHash{script})};
        WalletLogPrintf("%s: Warning: This wallet contains a redeemScript of size %i which exceeds maximum size %i thus can never be redeemed. Do not use address %s.\n",
                        "LoadCScript", script.size(), MAX_ELEMENT_BYTES, address);
        return true;
    }
    // The store's own adder: loading writes no record.
    return FillableSigningProvider::AddCScript(script);
}

bool LegacyDataSPKM::LoadWatchOnlyScript(const CScript& script) { return AddWatchOnlyScriptInMem(script); }

void LegacyDataSPKM::LoadKeyMetadata(const CKeyID& id, const KeyMetadataRecord& meta)
{
    LOCK(m_lock);
    m_key_meta[id] = meta;
}

void LegacyDataSPKM::LoadScriptMetadata(const ScriptId& id, const KeyMetadataRecord& meta)
{
    LOCK(m_lock);
    m_script_meta[id] = meta;
}

void LegacyDataSPKM::LoadActiveHDChain(const HDChainState& chain)
{
    LOCK(m_lock);
    m_active_hd_chain = chain;
}

void LegacyDataSPKM::AddInactiveHDChain(const HDChainState& chain)
{
    LOCK(m_lock);
    // The seed id is the map key. Chains with a null id would all fall on the same entry and
    // replace one another.
    Assert(!chain.seed_id.IsNull());
    m_inactive_hd_chains.insert_or_assign(chain.seed_id, chain);
}

// Files the index in exactly one of three sets and links the key to it. The pre-split mark is
// tested first, so for such an entry the internal flag has no effect.
void LegacyDataSPKM::LoadKeyPoolEntry(int64_t index, const KeyPoolEntry& entry)
{
    LOCK(m_lock);
    if (entry.m_pre_split) {
        set_pre_split_keypool.insert(index);
    } else if (entry.fInternal) {
        setInternalKeyPool.insert(index);
    } else {
        setExternalKeyPool.insert(index);
    }
    // Entries may arrive in any order: loading index 7 and then index 3 leaves the maximum at 7.
    m_max_keypool_index = std::max(m_max_keypool_index, index);
    const CKeyID id{entry.vchPubKey.GetKeyId()};
    m_pool_index_by_key[id] = index;
    // Metadata read later replaces this placeholder.
    if (!m_key_meta.contains(id)) m_key_meta.emplace(id, KeyMetadataRecord{entry.nTime});
}

// ---- Lookups ------------------------------------------------------------------------------

bool LegacyDataSPKM::HasPrivateKey(const CKeyID& id) const
{
    LOCK(m_lock);
    // The presence of master keys alone decides which map is asked. The answer needs no
    // decryption, so it can be true while GetPrivateKey for the same id fails because the secret
    // cannot be opened.
    if (m_storage.HasMasterKeys()) return m_encrypted_keys.contains(id);
    return m_keys.contains(id);
}

bool LegacyDataSPKM::GetPrivateKey(const CKeyID& id, CKey& key) const
{
    LOCK(m_lock);
    if (!m_storage.HasMasterKeys()) return FillableSigningProvider::GetPrivateKey(id, key);
    // `pubkey` and `secret` below refer into the map entry, so the lock has to stay held until the
    // decryption is done.
    const auto it{m_encrypted_keys.find(id)};
    if (it == m_encrypted_keys.end()) return false;
    const auto& [pubkey, secret] = it->second;
    return m_storage.RunWithMasterKey(
        [&](const CKeyingMaterial& master_key) { return DecryptPrivateKey(master_key, secret, pubkey, key); });
}

bool LegacyDataSPKM::GetPublicKey(const CKeyID& id, CPubKey& pubkey) const
{
    LOCK(m_lock);
    if (m_storage.HasMasterKeys()) {
        const auto it{m_encrypted_keys.find(id)};
        if (it != m_encrypted_keys.end()) {
            pubkey = it->second.first;
            return true;
        }
        // Keys the wallet holds come first and watched public keys are the fallback, so a caller
        // cannot tell from the result which of the two it got.
        return GetWatchPublicKey(id, pubkey);
    }
    const auto it{m_keys.find(id)};
    if (it != m_keys.end()) {
        pubkey = PlainPublicKey(id, it->second);
        return true;
    }
    return GetWatchPublicKey(id, pubkey);
}

bool LegacyDataSPKM::GetWatchPublicKey(const CKeyID& id, CPubKey& pubkey) const
{
    LOCK(m_lock);
    const auto it{m_watch_pubkeys.find(id)};
    if (it == m_watch_pubkeys.end()) return false;
    pubkey = it->second;
    return true;
}

bool LegacyDataSPKM::GetKeyOriginInfo(const CKeyID& id, KeyOrigin& origin) const
{
    // The record is copied under the lock, and the caller's `origin` is then filled from the copy
    // without holding it.
    KeyMetadataRecord meta;
    {
        LOCK(m_lock);
        const auto it{m_key_meta.find(id)};
        if (it == m_key_meta.end()) return false;
        meta = it->second;
    }
    if (meta.has_key_origin) {
        origin.master_fingerprint = meta.key_origin.master_fingerprint;
        origin.path = meta.key_origin.path;
    } else {
        // A key with no recorded origin is treated as its own master: an id starting a1 b2 c3 d4
        // gives that fingerprint. `origin.path` is not touched on this branch, so it keeps
        // whatever the caller passed in.
        std::copy(id.begin(), id.begin() + 4, origin.master_fingerprint.begin());
    }
    return true;
}

bool LegacyDataSPKM::HasWatchOnlyScript(const CScript& script) const
{
    LOCK(m_lock);
    return m_watch_scripts.contains(script);
}

bool LegacyDataSPKM::HasWatchOnlyScripts() const
{
    LOCK(m_lock);
    return !m_watch_scripts.empty();
}

unsigned int LegacyDataSPKM::CountExternalPoolKeys() const
{
    LOCK(m_lock);
    // Pre-split entries count as external ones and internal entries are left out: 3 external, 2
    // pre-split and 4 internal entries give 5.
    return static_cast<unsigned int>(setExternalKeyPool.size() + set_pre_split_keypool.size());
}

uint256 LegacyDataSPKM::KeyManagerId() { return uint256::ONE; }

// ---- Decryption check ---------------------------------------------------------------------

bool LegacyDataSPKM::CheckDecryptionKey(const CKeyingMaterial& master_key)
{
    LOCK(m_lock);
    // Plain keys beside master keys break the store's invariant (a corrupt file): no unlock.
    if (!m_keys.empty()) return false;

    // With no encrypted keys there is nothing to contradict the master key, so any key passes.
    // Otherwise at least one key must decrypt.
    bool passed{m_encrypted_keys.empty()};
    bool failed{false};
    bool rewritten{true};
    WalletBatch batch{m_storage.GetWalletDatabase()};
    for (const auto& [id, entry] : m_encrypted_keys) {
        const auto& [pubkey, secret] = entry;
        CKey key;
        if (!DecryptPrivateKey(master_key, secret, pubkey, key)) {
            failed = true;
            break;
        }
        passed = true;
        // After one full check, a single decrypted key is enough proof that the master key is
        // right. Until then the loop goes on through all the keys.
        if (m_decryption_fully_checked) break;
        // Stored again so that the record carries a checksum from now on; a record that could not
        // be stored is checked and stored again at the next unlock.
        if (!batch.WriteEncryptedKeyRecord(pubkey, secret, m_key_meta[id])) rewritten = false;
    }
    // Tells a wrong master key from damaged data. If the first key fails, nothing has passed and
    // the result is plain false; if the first decrypts and the second fails, the master key was
    // right and the data is not, so this throws.
    if (passed && failed) {
        LogWarning("The wallet is probably corrupted: Some keys decrypt but not all.");
        throw std::runtime_error("Error unlocking wallet: some keys decrypt but not all. Your wallet file may be corrupt.");
    }
    if (failed || !passed) return false;
    // After an early stop `rewritten` is still true, so a flag that was already set stays set. One
    // failed write during a full check keeps it false.
    m_decryption_fully_checked = rewritten;
    return true;
}

// ---- Ownership ------------------------------------------------------------------------------

NestedOwnership LegacyDataSPKM::OwnershipInContext(const CScript& script, ScriptNesting nesting, bool descend) const
{
    // Classifies the script and recurses into the script it commits to, with `nesting` recording
    // the wrapper. Script hash is accepted only at the top and witness forms never inside a
    // witness, so the recursion ends after at most three levels, for example script hash, witness
    // script hash, multisig.
    std::vector<std::vector<unsigned char>> solutions;
    const OutputScriptType type{ClassifyOutputScript(script, solutions)};
    NestedOwnership result{NestedOwnership::NotOwned};

    switch (type) {
    case OutputScriptType::PUBKEY: {
        const std::vector<unsigned char>& key{solutions.at(0)};
        // Uncompressed keys are not accepted inside a witness. Returning at once, rather than
        // leaving the switch, also skips the watch-only lookup at the end, so watching such a
        // script does not make it count.
        if (nesting == ScriptNesting::InsideWitnessV0 && !IsCompressedKeyBytes(key)) return NestedOwnership::Invalid;
        if (HasPrivateKey(CPubKey{key}.GetKeyId())) result = NestedOwnership::Spendable;
        break;
    }
    case OutputScriptType::PUBKEYHASH: {
        const CKeyID id{Hash160Of(solutions.at(0))};
        if (nesting == ScriptNesting::InsideWitnessV0) {
            CPubKey pubkey;
            // The script shows only the hash, so compression can be judged only if the public key
            // is known. With an unknown key the private key lookup below decides.
            if (GetPublicKey(id, pubkey) && !pubkey.IsCompressed()) return NestedOwnership::Invalid;
        }
        if (HasPrivateKey(id)) result = NestedOwnership::Spendable;
        break;
    }
    case OutputScriptType::SCRIPTHASH: {
        if (nesting != ScriptNesting::TopLevel) return NestedOwnership::Invalid;
        CScript redeem;
        if (GetScript(ScriptId{Hash160Of(solutions.at(0))}, redeem)) {
            // Without `descend`, knowing the redeem script is enough for Spendable and its keys
            // are not looked at. CanSolveScript asks in this way; IsMine always descends.
            result = descend ? OwnershipInContext(redeem, ScriptNesting::InsideP2SH, true) : NestedOwnership::Spendable;
        }
        break;
    }
    case OutputScriptType::WITNESS_V0_SCRIPTHASH: {
        if (nesting == ScriptNesting::InsideWitnessV0) return NestedOwnership::Invalid;
        const std::vector<unsigned char>& program{solutions.at(0)};
        // A bare witness output counts only when its pay-to-script-hash form would count too.
        if (nesting == ScriptNesting::TopLevel && !HasScript(ComputeScriptId(WitnessProgramScript(program)))) break;
        CScript witness_script;
        if (GetScript(WitnessScriptId(program), witness_script)) {
            result = descend ? OwnershipInContext(witness_script, ScriptNesting::InsideWitnessV0, true)
                             : NestedOwnership::Spendable;
        }
        break;
    }
    case OutputScriptType::WITNESS_V0_KEYHASH: {
        if (nesting == ScriptNesting::InsideWitnessV0) return NestedOwnership::Invalid;
        const std::vector<unsigned char>& program{solutions.at(0)};
        if (nesting == ScriptNesting::TopLevel && !HasScript(ComputeScriptId(WitnessProgramScript(program)))) break;
        // Handled as the key hash script with the same 20 bytes, but in the witness context so
        // that the compression rule applies. This step descends whatever `descend` says, since no
        // stored script stands between the output and the key.
        result = OwnershipInContext(DestinationToScript(PKHash{Hash160Of(program)}), ScriptNesting::InsideWitnessV0, true);
        break;
    }
    case OutputScriptType::MULTISIG: {
        // A bare multisig output is never spendable-owned; it can only be watched.
        if (nesting == ScriptNesting::TopLevel) break;
        // The first and last solutions are the required and total key counts, with the keys
        // between them. A 2-of-3 script gives five solutions, and this range covers the middle
        // three.
        const auto first{solutions.begin() + 1};
        const auto last{solutions.end() - 1};
        if (nesting == ScriptNesting::InsideWitnessV0 &&
            std::any_of(first, last, [](const auto& key) { return !IsCompressedKeyBytes(key); })) {
            return NestedOwnership::Invalid;
        }
        // All the keys must be held, not just enough to sign: two keys of a 2-of-3 do not make it
        // Spendable, because another party could spend it too.
        if (std::all_of(first, last, [&](const auto& key) { return HasPrivateKey(CPubKey{key}.GetKeyId()); })) {
            result = NestedOwnership::Spendable;
        }
        break;
    }
    default:
        break;
    }

    // A nested answer other than "not owned" (watched, spendable or invalid) is the answer.
    if (result != NestedOwnership::NotOwned) return result;
    // This runs at every level with that level's own script, so a watched redeem script makes the
    // script hash output around it watched as well.
    return HasWatchOnlyScript(script) ? NestedOwnership::WatchedOnly : NestedOwnership::NotOwned;
}

// Folds the nested answer into the public one. Invalid and NotOwned both become ISMINE_NO, though
// only Invalid stops the search inside OwnershipInContext.
OwnershipType LegacyDataSPKM::IsMine(const CScript& script) const
{
    switch (OwnershipInContext(script, ScriptNesting::TopLevel, /*descend=*/true)) {
    case NestedOwnership::NotOwned:
    case NestedOwnership::Invalid:
        return ISMINE_NO;
    case NestedOwnership::WatchedOnly:
        return ISMINE_WATCHED;
    case NestedOwnership::Spendable:
        return ISMINE_SPENDABLE;
    }
    Assert(false);
    return ISMINE_NO;
}

bool LegacyDataSPKM::IsActiveScript(const CScript& script) const
{
    LOCK(m_lock);
    if (IsMine(script) == ISMINE_NO) return false;
    for (const CKeyID& id : CollectScriptKeyIds(script, *this)) {
        const auto it{m_key_meta.find(id)};
        if (it == m_key_meta.end()) return false;
        // The null test matters because a key with no HD seed would otherwise match an active
        // chain whose seed id is null too.
        if (!it->second.hd_seed_id.IsNull() && it->second.hd_seed_id == m_active_hd_chain.seed_id) return true;
    }
    return false;
}

std::unique_ptr<SigningProvider> LegacyDataSPKM::SolvingProviderForScript(const CScript& /*script*/) const
{
    return std::make_unique<LegacySigningProvider>(*this);
}

// Asks the cheap question first: whether the script is watched, or its key or inner script is
// held. Only if that fails does it run a dummy signing pass, which fills `sigdata` as a side
// effect.
bool LegacyDataSPKM::CanSolveScript(const CScript& script, SigningData& sigdata) const
{
    const NestedOwnership top{OwnershipInContext(script, ScriptNesting::TopLevel, /*descend=*/false)};
    if (top == NestedOwnership::WatchedOnly || top == NestedOwnership::Spendable) return true;
    ProduceInputSignature(*this, DUMMY_CREATOR_TYPICAL, script, sigdata);
    if (sigdata.partial_signatures.empty()) return false;
    // A partial signature from the dummy pass is not taken as proof of a key, so at least one of
    // the signing keys must really be held.
    return std::any_of(sigdata.partial_signatures.begin(), sigdata.partial_signatures.end(),
                       [&](const auto& entry) { return HasPrivateKey(entry.first); });
}

// Builds a superset of what the store may own: four output forms for each key and four for each
// stored or watched script. It includes forms that cannot be owned, such as a witness script hash
// around a witness key hash, so callers have to filter the result with IsMine.
ScriptSet LegacyDataSPKM::CandidateScripts() const
{
    LOCK(m_lock);
    ScriptSet scripts;
    const auto add_key_scripts = [&](const CPubKey& pubkey) {
        scripts.insert(DestinationToScript(PubKeyDestination{pubkey}));
        scripts.insert(DestinationToScript(PKHash{pubkey}));
        const CScript witness{DestinationToScript(WitnessV0KeyHash{pubkey.GetKeyId()})};
        scripts.insert(witness);
        scripts.insert(DestinationToScript(ScriptHash{witness}));
    };
    for (const auto& [id, key] : m_keys) add_key_scripts(PlainPublicKey(id, key));
    for (const auto& [id, entry] : m_encrypted_keys) add_key_scripts(entry.first);

    const auto add_script_forms = [&](const CScript& script) {
        scripts.insert(script);
        scripts.insert(DestinationToScript(ScriptHash{script}));
        const CScript witness{DestinationToScript(WitnessV0ScriptHash{script})};
        scripts.insert(witness);
        scripts.insert(DestinationToScript(ScriptHash{witness}));
    };
    for (const auto& [id, script] : m_scripts) add_script_forms(script);
    for (const CScript& script : m_watch_scripts) add_script_forms(script);
    return scripts;
}

ScriptSet LegacyDataSPKM::ScriptsFromIndex() const
{
    LOCK(m_lock);
    ScriptSet owned;
    // Ownership is decided by IsMine alone, and the candidates merely bound the search. The lock
    // covers both steps, so the store cannot change between them.
    for (const CScript& script : CandidateScripts()) {
        if (IsMine(script) != ISMINE_NO) owned.insert(script);
    }
    return owned;
}

ScriptSet LegacyDataSPKM::UnownedWatchOnlyScripts() const
{
    LOCK(m_lock);
    ScriptSet unowned;
    for (const CScript& script : m_watch_scripts) {
        // Being watched does not guarantee ownership: a script whose form is Invalid, such as a
        // nested script that breaks the witness rules, is refused before the watch-only lookup and
        // ends up here.
        if (IsMine(script) == ISMINE_NO) unowned.insert(script);
    }
    return unowned;
}

std::optional<KeyMetadataRecord> LegacyDataSPKM::GetKeyMetadata(const CKeyID& id) const
{
    LOCK(m_lock);
    const auto it{m_key_meta.find(id)};
    if (it == m_key_meta.end()) return std::nullopt;
    return it->second;
}

std::optional<KeyMetadataRecord> LegacyDataSPKM::GetScriptMetadata(const ScriptId& id) const
{
    LOCK(m_lock);
    const auto it{m_script_meta.find(id)};
    if (it == m_script_meta.end()) return std::nullopt;
    return it->second;
}

std::set<CKeyID> LegacyDataSPKM::GetKeyPoolKeyIds() const
{
    LOCK(m_lock);
    std::set<CKeyID> ids;
    for (const auto& [id, index] : m_pool_index_by_key) ids.insert(id);
    return ids;
}

namespace {
/** Moves `it` over the entries of the ordered `map` below `id` and returns the entry of `id`, if any:
 *  the walk asks for ascending ids, so each map is passed over once in all. */
template <typename Map>
const typename Map::mapped_type* AdvanceTo(const Map& map, typename Map::const_iterator& it,
                                           const typename Map::key_type& id)
{
    while (it != map.end() && it->first < id) ++it;
    // The iterator stays on a match or on the next larger entry. With entries 2, 5 and 9, asking
    // for 7 stops at 9 and returns null, and a later request for 9 still finds it. Asking for 5
    // after that would miss it.
    return it != map.end() && it->first == id ? &it->second : nullptr;
}
} // namespace

// Visits the keys in ascending id order and walks the metadata and pool maps alongside. The
// visitor runs under the lock and must not erase entries from these maps, as that could invalidate
// the iterators.
void LegacyDataSPKM::ForEachPrivateKey(const std::function<void(const KeyView&)>& visit) const
{
    AssertLockHeld(m_lock);
    // Bound here, where the lock is known to be held, for the lambda below.
    const auto& key_meta{m_key_meta};
    const auto& pool_index_by_key{m_pool_index_by_key};
    auto meta_it{key_meta.begin()};
    auto pool_it{pool_index_by_key.begin()};
    const auto hand_out{[&](const CKeyID& id, const CKey& key, const CPubKey& pubkey) {
        // `meta_it` and `pool_it` carry over from one call to the next, so this lambda must be
        // called with ascending ids. Both loops below iterate ordered maps and meet that.
        const KeyMetadataRecord* meta{AdvanceTo(key_meta, meta_it, id)};
        const bool in_pool{AdvanceTo(pool_index_by_key, pool_it, id) != nullptr};
        visit(KeyView{id, key, pubkey, meta, in_pool});
    }};
    if (m_storage.HasMasterKeys()) {
        CKey key;
        for (const auto& [id, entry] : m_encrypted_keys) {
            const auto& [pubkey, secret] = entry;
            if (!m_storage.RunWithMasterKey([&](const CKeyingMaterial& master_key) {
                    return DecryptPrivateKey(master_key, secret, pubkey, key);
                })) {
                // A key that cannot be decrypted is passed over without a sign to the visitor, so
                // fewer visits than stored keys are possible. The skipped id does not disturb the
                // walk.
                continue;
            }
            hand_out(id, key, pubkey);
        }
        return;
    }
    auto pub_it{m_plain_pubkeys.begin()};
    for (const auto& [id, key] : m_keys) {
        if (const CPubKey* stored{AdvanceTo(m_plain_pubkeys, pub_it, id)}) {
            hand_out(id, key, *stored);
        } else {
            hand_out(id, key, key.DerivePublicKey());
        }
    }
}

void LegacyDataSPKM::ForEachScript(
    const std::function<void(const ScriptId& id, const CScript& script, const KeyMetadataRecord* meta)>& visit) const
{
    AssertLockHeld(m_lock);
    const auto& script_meta{m_script_meta};
    auto meta_it{script_meta.begin()};
    // `meta` is null for a script without metadata, so the visitor has to test it.
    for (const auto& [id, script] : m_scripts) visit(id, script, AdvanceTo(script_meta, meta_it, id));
}

std::vector<int64_t> LegacyDataSPKM::KeyCreationTimes(const std::set<CKeyID>& ids) const
{
    LOCK(m_lock);
    std::vector<int64_t> times;
    times.reserve(ids.size());
    auto meta_it{m_key_meta.cbegin()};
    for (const CKeyID& id : ids) {
        const KeyMetadataRecord* meta{AdvanceTo(m_key_meta, meta_it, id)};
        // Each id yields one entry, in the set's ascending order, so positions match the input.
        // Zero stands for a key without metadata.
        times.push_back(meta ? meta->nCreateTime : 0);
    }
    return times;
}

} // namespace wallet
