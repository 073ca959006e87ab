// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The legacy key manager: writes, the HD chain and key generation, the key pool, imports,
// encryption, upgrades and signing.

#include <wallet/scriptpubkeyman.h>

#include <chainparams.h>
#include <crypto/hex_base.h>
#include <key_io.h>
#include <outputtype.h>
#include <psbt_signing.h>
#include <script/descriptor_keys.h>
#include <script/sign.h>
#include <util/check.h>
#include <util/string.h>
#include <util/time.h>

#include <algorithm>

namespace wallet {

// Keeps a wallet's single keys, scripts and watch-only entries in memory and in the wallet file,
// and makes new keys from a seed or at random. Top-ups derive keys ahead into numbered pool
// entries. A hand-out reserves the lowest entry, which is then kept (erased from the file) or
// returned, and a pool key seen in a script retires the entries up to it. The maps, pools and
// chain counters are shared under m_lock, which methods take again while a caller holds it, so it
// has to stay re-entrant. New keys go through AddKeyWithBatch, where the wallet's master keys
// decide between a plain and an encrypted record.
const std::set<OutputType> LEGACY_OUTPUT_TYPES{OutputType::LEGACY, OutputType::P2SH_SEGWIT, OutputType::BECH32};

namespace {

// The top bit of a child index marks it as hardened, so child 5 is requested as 0x80000005.
// Masking with ~HARDENED gives the plain number back, as MarkUnusedAddresses does.
constexpr uint32_t HARDENED{0x80000000};

/** "m" followed by each step, hardened steps marked with an apostrophe. */
std::string HdKeypathText(const std::vector<uint32_t>& path) { return "m" + FormatKeyPath(path, /*apostrophe=*/true); }

/** The first 4 bytes of the id of a master key's public key. */
std::array<unsigned char, 4> FingerprintOf(const ExtendedPrivateKey& master)
{
    const CKeyID id{master.m_key.DerivePublicKey().GetKeyId()};
    std::array<unsigned char, 4> fingerprint;
    std::copy(id.begin(), id.begin() + 4, fingerprint.begin());
    return fingerprint;
}

util::Error LegacyTypesError()
{
    return util::Error{TranslateLiteral("Error: Legacy wallets only support the \"legacy\", \"p2sh-segwit\", and \"bech32\" address types")};
}

util::Error KeypoolRanOut() { return util::Error{TranslateLiteral("Error: Keypool ran out, please call keypoolrefill first")}; }

} // namespace

// Reads the text form back into child indexes. A leading "m" is skipped only as the first part, so
// "m/0'/1'/5'" gives {0x80000000, 0x80000001, 0x80000005}. One unreadable step rejects the whole
// path, so a caller is not left with a shortened path that names another key.
std::optional<std::vector<uint32_t>> ParseHdKeypath(const std::string& text)
{
    std::vector<uint32_t> path;
    const auto parts{SplitToStrings(text, '/')};
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i == 0 && parts[i] == "m") continue;
        bool apostrophe{false};
        std::string error;
        const auto step{ParseKeyPathStep(std::span{parts[i].data(), parts[i].size()}, apostrophe, error)};
        if (!step) return std::nullopt;
        path.push_back(*step);
    }
    return path;
}

// ---- Writes ----------------------------------------------------------------------------------

bool LegacyScriptPubKeyMan::AddKeyWithBatch(WalletBatch& batch, const CKey& key, const CPubKey& pubkey)
{
    AssertLockHeld(m_lock);
    Assert(!m_storage.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS));
    // Route an encrypted record written by the inner add into the caller's batch.
    const bool own_batch{m_encryption_batch == nullptr};
    if (own_batch) m_encryption_batch = &batch;
    const bool added{AddKeyPubKeyInner(key, pubkey)};
    if (own_batch) m_encryption_batch = nullptr;
    if (!added) return false;

    // A key that can now be spent must not stay listed as watch-only, so the pay-to-key-hash and
    // the bare public key script of the same key are both dropped.
    for (const CScript& script : {DestinationToScript(PKHash{pubkey}), DestinationToScript(PubKeyDestination{pubkey})}) {
        if (HasWatchOnlyScript(script)) RemoveWatchOnlyScriptWithBatch(batch, script);
    }
    m_storage.ClearBlankFlag(batch);
    // With master keys present, AddEncryptedKey has already written the encrypted record through
    // m_encryption_batch. Returning here keeps the plain private key out of the file.
    if (m_storage.HasMasterKeys()) return true;
    return batch.WriteKeyRecord(pubkey, key.ExportDer(), m_key_meta[pubkey.GetKeyId()]);
}

bool LegacyScriptPubKeyMan::AddWatchOnlyScriptWithBatch(WalletBatch& batch, const CScript& script)
{
    LOCK(m_lock);
    AddWatchOnlyScriptInMem(script);
    // The reference comes from operator[], so a script without metadata gets a default entry.
    // Callers that know the creation time must set it in m_script_meta before this call, as the
    // overload with create_time does.
    const KeyMetadataRecord& meta{m_script_meta[ComputeScriptId(script)]};
    NoteKeyCreationTime(meta.nCreateTime);
    OnWatchOnlyChanged(true);
    if (!batch.WriteWatchOnlyScript(script, meta)) return false;
    m_storage.ClearBlankFlag(batch);
    return true;
}

bool LegacyScriptPubKeyMan::AddWatchOnlyScriptWithBatch(WalletBatch& batch, const CScript& script, int64_t create_time)
{
    LOCK(m_lock);
    m_script_meta[ComputeScriptId(script)].nCreateTime = create_time;
    return AddWatchOnlyScriptWithBatch(batch, script);
}

bool LegacyScriptPubKeyMan::AddWatchOnlyScript(const CScript& script)
{
    WalletBatch batch{m_storage.GetWalletDatabase()};
    return AddWatchOnlyScriptWithBatch(batch, script);
}

bool LegacyScriptPubKeyMan::AddWatchOnlyScript(const CScript& script, int64_t create_time)
{
    WalletBatch batch{m_storage.GetWalletDatabase()};
    return AddWatchOnlyScriptWithBatch(batch, script, create_time);
}

bool LegacyScriptPubKeyMan::RemoveWatchOnlyScript(const CScript& script)
{
    WalletBatch batch{m_storage.GetWalletDatabase()};
    return RemoveWatchOnlyScriptWithBatch(batch, script);
}

bool LegacyScriptPubKeyMan::RemoveWatchOnlyScriptWithBatch(WalletBatch& batch, const CScript& script)
{
    bool now_empty;
    {
        LOCK(m_lock);
        m_watch_scripts.erase(script);
        CPubKey pubkey;
        // Only a script that is a bare public key has a matching entry in m_watch_pubkeys to
        // remove; for other scripts the extraction fails and the map stays as it is.
        if (ExtractRawPublicKey(script, pubkey)) m_watch_pubkeys.erase(pubkey.GetKeyId());
        now_empty = m_watch_scripts.empty();
    }
    // The notification goes out after this method's own lock scope has ended, and only when the
    // last watched script is gone.
    if (now_empty) OnWatchOnlyChanged(false);
    return batch.EraseWatchOnlyScript(script);
}

// Records which master key and path a public key comes from, in memory and in the file. The path
// is kept twice, as numbers and as text, and both are set here so that they agree. An existing
// metadata record is overwritten.
bool LegacyScriptPubKeyMan::AddKeyOriginWithBatch(WalletBatch& batch, const CPubKey& pubkey, const KeyOrigin& origin)
{
    LOCK(m_lock);
    KeyMetadataRecord& meta{m_key_meta[pubkey.GetKeyId()]};
    meta.key_origin.master_fingerprint = origin.master_fingerprint;
    meta.key_origin.path = origin.path;
    meta.has_key_origin = true;
    meta.hdKeypath = HdKeypathText(origin.path);
    return batch.WriteKeyMetadataRecord(meta, pubkey, /*overwrite=*/true);
}

void LegacyScriptPubKeyMan::AddKeypoolPubkeyWithDB(const CPubKey& pubkey, bool internal, WalletBatch& batch)
{
    LOCK(m_lock);
    // The next index is the maximum plus one, so the check stops a signed overflow before it can
    // happen.
    Assert(m_max_keypool_index < std::numeric_limits<int64_t>::max());
    const int64_t index{++m_max_keypool_index};
    // The file is written before the sets and the lookup map change. When the write throws, no
    // pool set names an entry that the file lacks.
    if (!batch.WritePoolEntry(index, KeyPoolEntry{pubkey, internal})) {
        throw std::runtime_error(std::string(__func__) + ": writing imported pubkey failed");
    }
    (internal ? setInternalKeyPool : setExternalKeyPool).insert(index);
    m_pool_index_by_key[pubkey.GetKeyId()] = index;
}

// Adds a script to memory first and then to the file under its id. A false result can come from
// either step, so it does not mean that memory is unchanged.
bool LegacyScriptPubKeyMan::AddRedeemScriptWithBatch(WalletBatch& batch, const CScript& script)
{
    if (!FillableSigningProvider::AddCScript(script)) return false;
    if (!batch.WriteScriptRecord(ComputeScriptId(script), script)) return false;
    m_storage.ClearBlankFlag(batch);
    return true;
}

bool LegacyScriptPubKeyMan::AddKeyWithPublicKey(const CKey& key, const CPubKey& pubkey)
{
    LOCK(m_lock);
    WalletBatch batch{m_storage.GetWalletDatabase()};
    return AddKeyWithBatch(batch, key, pubkey);
}

bool LegacyScriptPubKeyMan::AddCScript(const CScript& script)
{
    WalletBatch batch{m_storage.GetWalletDatabase()};
    return AddRedeemScriptWithBatch(batch, script);
}

// Once the wallet has master keys, its private keys live in m_encrypted_keys and the base class's
// plain map no longer answers for them. The ids are readable while the wallet is locked, since no
// key is decrypted.
std::set<CKeyID> LegacyScriptPubKeyMan::ListKeyIds() const
{
    LOCK(m_lock);
    if (!m_storage.HasMasterKeys()) return FillableSigningProvider::ListKeyIds();
    std::set<CKeyID> ids;
    for (const auto& [id, entry] : m_encrypted_keys) ids.insert(id);
    return ids;
}

// ---- Imports ----------------------------------------------------------------------------------

bool LegacyScriptPubKeyMan::AddImportedPrivKeys(const std::map<CKeyID, CKey>& privkey_map, int64_t timestamp)
{
    LOCK(m_lock);
    WalletBatch batch{m_storage.GetWalletDatabase()};
    for (const auto& [id, key] : privkey_map) {
        const CPubKey pubkey{key.DerivePublicKey()};
        Assert(key.VerifyPubKey(pubkey));
        // A key already held is left alone, including its recorded creation time, and does not
        // make the import fail.
        if (HasPrivateKey(id)) {
            WalletLogPrintf("Already have key with pubkey %s, skipping\n", HexStrOf(pubkey.bytes()));
            continue;
        }
        // The time is set before AddKeyWithBatch because that method writes the metadata found in
        // m_key_meta. The map's id therefore has to be the id of the key's own public key.
        m_key_meta[id].nCreateTime = timestamp;
        if (!AddKeyWithBatch(batch, key, pubkey)) return false;
        NoteKeyCreationTime(timestamp);
    }
    return true;
}

bool LegacyScriptPubKeyMan::AddImportedScriptPubKeys(const std::set<CScript>& scripts, bool have_solving_data,
                                                     int64_t timestamp)
{
    LOCK(m_lock);
    WalletBatch batch{m_storage.GetWalletDatabase()};
    for (const CScript& script : scripts) {
        // With solving data, a script may already belong to the wallet through its imported keys
        // or scripts; watching it as well would be redundant. Without that data the script is
        // added in every case.
        if (have_solving_data && IsMine(script) != ISMINE_NO) continue;
        m_script_meta[ComputeScriptId(script)].nCreateTime = timestamp;
        if (!AddWatchOnlyScriptWithBatch(batch, script)) return false;
    }
    return true;
}

bool LegacyScriptPubKeyMan::AddImportedScripts(const std::set<CScript>& scripts, int64_t timestamp)
{
    LOCK(m_lock);
    WalletBatch batch{m_storage.GetWalletDatabase()};
    for (const CScript& script : scripts) {
        const ScriptId id{ComputeScriptId(script)};
        if (HasScript(id)) {
            WalletLogPrintf("Already have script %s, skipping\n", HexStrOf(std::span{script.data(), script.size()}));
            continue;
        }
        if (!AddRedeemScriptWithBatch(batch, script)) return false;
        if (timestamp > 0) m_script_meta[id].nCreateTime = timestamp;
    }
    // Only a positive timestamp is noted. Zero would reach NoteKeyCreationTime as an unknown time
    // and move the wallet's first key time back to 1.
    if (timestamp > 0) NoteKeyCreationTime(timestamp);
    return true;
}

// Imports public keys without their private keys, each watched through its bare public key script.
// Origins are stored first, also for keys that the second loop skips. The order of ordered_pubkeys
// matters: pool indexes are given out in that order, and lower indexes are handed out first.
bool LegacyScriptPubKeyMan::AddImportedPubKeys(const std::vector<std::pair<CKeyID, bool>>& ordered_pubkeys,
                                               const std::map<CKeyID, CPubKey>& pubkey_map,
                                               const std::map<CKeyID, std::pair<CPubKey, KeyOrigin>>& key_origins,
                                               bool add_keypool, int64_t timestamp)
{
    LOCK(m_lock);
    WalletBatch batch{m_storage.GetWalletDatabase()};
    for (const auto& [id, entry] : key_origins) {
        if (!AddKeyOriginWithBatch(batch, entry.first, entry.second)) return false;
    }
    for (const auto& [id, internal] : ordered_pubkeys) {
        const auto it{pubkey_map.find(id)};
        // An id without a public key in the map is passed over without failing the import.
        if (it == pubkey_map.end()) continue;
        const CPubKey& pubkey{it->second};
        CPubKey known;
        if (GetPublicKey(id, known)) {
            WalletLogPrintf("Already have pubkey %s, skipping\n", HexStrOf(known.bytes()));
            continue;
        }
        const CScript script{DestinationToScript(PubKeyDestination{pubkey})};
        m_script_meta[ComputeScriptId(script)].nCreateTime = timestamp;
        if (!AddWatchOnlyScriptWithBatch(batch, script)) return false;
        m_key_meta[id].nCreateTime = timestamp;
        if (add_keypool) {
            AddKeypoolPubkeyWithDB(pubkey, internal, batch);
            OnCanGetAddressesChanged();
        }
    }
    return true;
}

// ---- Encryption ---------------------------------------------------------------------------------

bool LegacyScriptPubKeyMan::AddEncryptedKey(const CPubKey& pubkey, const std::vector<unsigned char>& secret)
{
    if (!AddEncryptedKeyInMem(pubkey, secret)) return false;
    LOCK(m_lock);
    const KeyMetadataRecord& meta{m_key_meta[pubkey.GetKeyId()]};
    if (m_encryption_batch) return m_encryption_batch->WriteEncryptedKeyRecord(pubkey, secret, meta);
    WalletBatch batch{m_storage.GetWalletDatabase()};
    return batch.WriteEncryptedKeyRecord(pubkey, secret, meta);
}

// Chooses how a new key is held. Without master keys it goes to the plain map of the base class.
// With them it is encrypted first, which needs the master key, so a locked wallet refuses.
bool LegacyScriptPubKeyMan::AddKeyPubKeyInner(const CKey& key, const CPubKey& pubkey)
{
    LOCK(m_lock);
    if (!m_storage.HasMasterKeys()) return LegacyDataSPKM::AddKeyPubKeyInner(key, pubkey);
    if (m_storage.IsWalletLocked()) return false;
    const CKeyingMaterial secret(key.begin(), key.end());
    std::vector<unsigned char> crypted;
    // The encryption runs inside the callback, so the master key is used only there and not copied
    // out. The public key supplies the source of the IV, which lets decryption derive the same one
    // again.
    if (!m_storage.RunWithMasterKey([&](const CKeyingMaterial& master_key) {
            return EncryptWithMasterKey(master_key, secret, SecretIvSource(pubkey), crypted);
        })) {
        return false;
    }
    return AddEncryptedKey(pubkey, crypted);
}

// Turns the plain keys into encrypted ones under the given master key, writing through the given
// batch. It refuses if encrypted keys exist already. On failure the plain map has been emptied and
// some keys may be encrypted, so the caller must put the earlier state back, which SaveKeyState
// and RestoreKeyState make possible.
bool LegacyScriptPubKeyMan::EncryptKeys(const CKeyingMaterial& master_key, WalletBatch* batch)
{
    LOCK(m_lock);
    if (!m_encrypted_keys.empty()) return false;
    m_encryption_batch = batch;
    std::map<CKeyID, CKey> keys;
    // The swap empties m_keys before the first encrypted key is added, so plain and encrypted keys
    // are not held side by side in the manager. The local map keeps the plain keys alive for the
    // loop.
    keys.swap(m_keys);
    for (const auto& [id, key] : keys) {
        const CPubKey pubkey{key.DerivePublicKey()};
        const CKeyingMaterial secret(key.begin(), key.end());
        std::vector<unsigned char> crypted;
        if (!EncryptWithMasterKey(master_key, secret, SecretIvSource(pubkey), crypted) || !AddEncryptedKey(pubkey, crypted)) {
            // The pointer refers to the caller's batch and must be cleared on each way out; left
            // set, a later key write would use a batch that may no longer exist.
            m_encryption_batch = nullptr;
            return false;
        }
    }
    m_encryption_batch = nullptr;
    return true;
}

// Takes a copy of the in-memory state. The values are listed in the field order of KeyState, so a
// new field has to be added at the same position here, in the struct and in RestoreKeyState.
LegacyScriptPubKeyMan::KeyState LegacyScriptPubKeyMan::SaveKeyState() const
{
    LOCK(m_lock);
    return {m_keys, m_encrypted_keys, m_key_meta, m_plain_pubkeys, m_active_hd_chain, m_inactive_hd_chains,
            setInternalKeyPool, setExternalKeyPool, set_pre_split_keypool, m_max_keypool_index, m_pool_index_by_key,
            m_first_key_time, m_scripts, m_script_meta, m_watch_scripts, m_watch_pubkeys};
}

void LegacyScriptPubKeyMan::RestoreKeyState(KeyState state)
{
    {
        LOCK(m_lock);
        m_keys = std::move(state.keys);
        m_encrypted_keys = std::move(state.encrypted_keys);
        m_key_meta = std::move(state.key_meta);
        m_plain_pubkeys = std::move(state.plain_pubkeys);
        m_active_hd_chain = state.active;
        m_inactive_hd_chains = std::move(state.inactive);
        setInternalKeyPool = std::move(state.internal_pool);
        setExternalKeyPool = std::move(state.external_pool);
        set_pre_split_keypool = std::move(state.pre_split_pool);
        m_max_keypool_index = state.max_index;
        m_pool_index_by_key = std::move(state.pool_index_by_key);
        m_first_key_time = state.first_key_time;
        m_scripts = std::move(state.scripts);
        m_script_meta = std::move(state.script_meta);
        m_watch_scripts = std::move(state.watch_scripts);
        m_watch_pubkeys = std::move(state.watch_pubkeys);
    }
    // Sent after the lock scope, because the restored pools may change whether addresses can be
    // given out.
    OnCanGetAddressesChanged();
}

// Both maps count, so the answer stays true for an encrypted wallet even while it is locked.
bool LegacyScriptPubKeyMan::HasPrivateKeys() const
{
    LOCK(m_lock);
    return !m_keys.empty() || !m_encrypted_keys.empty();
}

bool LegacyScriptPubKeyMan::HasEncryptedKeys() const
{
    LOCK(m_lock);
    return !m_encrypted_keys.empty();
}

// ---- HD chain and key generation ------------------------------------------------------------

bool LegacyScriptPubKeyMan::IsHierarchical() const
{
    LOCK(m_lock);
    return !m_active_hd_chain.seed_id.IsNull();
}

// Keys can be made from a seed, or at random by a wallet whose version predates HD. A wallet that
// supports HD but has no seed yet answers false, which is how SetupKeyGeneration recognises that
// one is needed.
bool LegacyScriptPubKeyMan::CanCreateKeys() const
{
    LOCK(m_lock);
    return IsHierarchical() || !m_storage.CanSupportFeature(WALLET_VERSION_HD);
}

int64_t LegacyScriptPubKeyMan::FirstKeyTime() const
{
    LOCK(m_lock);
    return m_first_key_time;
}

// Keeps the earliest creation time known, which only moves backwards here. With 1000 stored, 1500
// changes nothing, 900 replaces it, and 0 or 1 sets it to 1. Listeners are told on each call, even
// when the value stays the same.
void LegacyScriptPubKeyMan::NoteKeyCreationTime(int64_t time)
{
    int64_t birth;
    {
        LOCK(m_lock);
        if (time <= 1) {
            // Unknown: the wallet scans from the beginning.
            m_first_key_time = 1;
        } else if (time < m_first_key_time) {
            m_first_key_time = time;
        }
        birth = m_first_key_time;
    }
    OnFirstKeyTimeChanged(this, birth);
}

void LegacyScriptPubKeyMan::LoadKeyMetadata(const CKeyID& id, const KeyMetadataRecord& meta)
{
    LOCK(m_lock);
    LegacyDataSPKM::LoadKeyMetadata(id, meta);
    NoteKeyCreationTime(meta.nCreateTime);
}

void LegacyScriptPubKeyMan::LoadScriptMetadata(const ScriptId& id, const KeyMetadataRecord& meta)
{
    LOCK(m_lock);
    LegacyDataSPKM::LoadScriptMetadata(id, meta);
    NoteKeyCreationTime(meta.nCreateTime);
}

// Derives the next unused hardened child, m/0'/0'/n' for external keys or m/0'/1'/n' for internal
// ones, and fills in its metadata. The seed is itself a wallet key, so the wallet must be able to
// read it. Failures are thrown rather than returned.
void LegacyScriptPubKeyMan::DeriveNewChildKey(WalletBatch& batch, KeyMetadataRecord& metadata, CKey& secret,
                                              HDChainState& chain, bool internal)
{
    CKey seed;
    if (!GetPrivateKey(chain.seed_id, seed)) throw std::runtime_error(std::string(__func__) + ": seed not found");
    ExtendedPrivateKey master;
    master.SetFromSeed(std::span<const unsigned char>{seed.begin(), seed.size()});
    // A wallet without the split has only the external branch, so asking it for an internal key is
    // a caller's error.
    Assert(internal ? m_storage.CanSupportFeature(FEATURE_HD_SPLIT) : true);

    ExtendedPrivateKey account, chain_key, child;
    if (!master.DeriveChild(account, HARDENED) || !account.DeriveChild(chain_key, HARDENED + (internal ? 1 : 0))) {
        throw std::runtime_error("Could not derive extended key");
    }
    do {
        uint32_t& counter{internal ? chain.nInternalChainCounter : chain.nExternalChainCounter};
        // Past the hardened range the index would lose its top bit and derive an earlier child again.
        if (counter >= HARDENED || !chain_key.DeriveChild(child, counter | HARDENED)) {
            throw std::runtime_error("Could not derive extended key");
        }
        // Text and numeric path are taken from the counter before it is raised. An internal key
        // with counter 5 gets "m/0'/1'/5'" and {0x80000000, 0x80000001, 0x80000005}, and the
        // counter then stands at 6.
        metadata.hdKeypath = (internal ? "m/0'/1'/" : "m/0'/0'/") + std::to_string(counter) + "'";
        metadata.key_origin.path = {HARDENED, HARDENED + (internal ? 1u : 0u), counter | HARDENED};
        ++counter;
    } while (HasPrivateKey(child.m_key.DerivePublicKey().GetKeyId()));

    secret = child.m_key;
    metadata.hd_seed_id = chain.seed_id;
    metadata.key_origin.master_fingerprint = FingerprintOf(master);
    metadata.has_key_origin = true;
    if (chain == m_active_hd_chain) {
        // Keep the counters of the active chain in memory and on disk in step.
        m_active_hd_chain = chain;
        if (!batch.WriteHDChainRecord(chain)) throw std::runtime_error(std::string(__func__) + ": writing HD chain model failed");
    }
}

// Makes one key, by derivation in an HD wallet or at random otherwise, and stores it through the
// caller's batch. It does not put the key in the pool; TopUpOneChain does that. Wallets that
// forbid private keys or are marked blank must be turned away before this call.
CPubKey LegacyScriptPubKeyMan::GenerateNewKey(WalletBatch& batch, HDChainState& chain, bool internal)
{
    Assert(!m_storage.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS));
    Assert(!m_storage.IsWalletFlagSet(WALLET_FLAG_BLANK_WALLET));
    const bool compressed{m_storage.CanSupportFeature(WALLET_VERSION_COMPRESSED_KEYS)};
    KeyMetadataRecord metadata{NodeTimeSeconds()};
    CKey secret;
    if (IsHierarchical()) {
        // Before the split there is one branch for both uses, so an internal request is served
        // from the external branch.
        DeriveNewChildKey(batch, metadata, secret, chain, m_storage.CanSupportFeature(FEATURE_HD_SPLIT) ? internal : false);
    } else {
        secret.FillWithRandomSecret(compressed);
    }
    // The caller's batch may hold an open transaction: a second writer from this thread would wait for it forever.
    if (compressed && !m_storage.RaiseMinVersion(WALLET_VERSION_COMPRESSED_KEYS, &batch)) {
        throw std::runtime_error(std::string(__func__) + ": writing the wallet version failed");
    }
    const CPubKey pubkey{secret.DerivePublicKey()};
    Assert(secret.VerifyPubKey(pubkey));
    // The metadata must be in the map before AddKeyWithBatch, which writes it to the file with the
    // key.
    m_key_meta[pubkey.GetKeyId()] = metadata;
    NoteKeyCreationTime(metadata.nCreateTime);
    if (!AddKeyWithBatch(batch, secret, pubkey)) throw std::runtime_error(std::string(__func__) + ": AddKey failed");
    return pubkey;
}

// Stores a key as an HD seed. Its path is the marker "s" instead of a real path, and its seed id
// is its own id. UpgradeKeyOriginMetadata relies on the marker to leave seeds alone.
CPubKey LegacyScriptPubKeyMan::DeriveNewSeed(const CKey& key)
{
    KeyMetadataRecord metadata{NodeTimeSeconds()};
    const CPubKey seed{key.DerivePublicKey()};
    Assert(key.VerifyPubKey(seed));
    metadata.hdKeypath = "s";
    metadata.has_key_origin = false;
    metadata.hd_seed_id = seed.GetKeyId();
    LOCK(m_lock);
    m_key_meta[seed.GetKeyId()] = metadata;
    if (!AddKeyWithPublicKey(key, seed)) throw std::runtime_error(std::string(__func__) + ": AddKeyPubKey failed");
    return seed;
}

CPubKey LegacyScriptPubKeyMan::MakeNewSeed()
{
    Assert(!m_storage.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS));
    return DeriveNewSeed(CreateRandomPrivateKey(true));
}

// Makes a stored seed the active one, with a fresh chain whose version says whether internal keys
// have their own branch. The seed's private key should already be in the wallet, since derivation
// looks it up by the seed id. The pool still holds keys of the earlier chain until NewKeyPool
// runs.
void LegacyScriptPubKeyMan::ActivateSeed(const CPubKey& seed)
{
    {
        LOCK(m_lock);
        HDChainState chain;
        chain.seed_id = seed.GetKeyId();
        chain.nVersion = m_storage.CanSupportFeature(FEATURE_HD_SPLIT) ? HDChainState::VERSION_HD_CHAIN_SPLIT
                                                                       : HDChainState::VERSION_HD_BASE;
        AddHDChain(chain);
        OnCanGetAddressesChanged();
    }
    WalletBatch batch{m_storage.GetWalletDatabase()};
    m_storage.ClearBlankFlag(batch);
}

void LegacyScriptPubKeyMan::AddHDChain(const HDChainState& chain)
{
    LOCK(m_lock);
    WalletBatch batch{m_storage.GetWalletDatabase()};
    // Written first, so that a failed write throws while memory still has the old chain.
    if (!batch.WriteHDChainRecord(chain)) throw std::runtime_error(std::string(__func__) + ": writing chain failed");
    // The replaced chain is remembered as inactive, so that payments to its keys can still extend
    // it. This has to come before the assignment that overwrites it.
    if (!m_active_hd_chain.seed_id.IsNull()) AddInactiveHDChain(m_active_hd_chain);
    m_active_hd_chain = chain;
}

// Fills in master fingerprint and numeric path for derived keys that have only the text path. It
// needs the seeds' private keys, so a locked wallet returns true with nothing done. A false result
// means that at least one record was not written; the remaining keys are still processed.
bool LegacyScriptPubKeyMan::UpgradeKeyOriginMetadata()
{
    LOCK(m_lock);
    if (m_storage.IsWalletLocked() || m_storage.IsWalletFlagSet(WALLET_FLAG_KEY_ORIGIN_METADATA)) return true;
    bool written{true};
    WalletBatch batch{m_storage.GetWalletDatabase()};
    for (auto& [id, meta] : m_key_meta) {
        if (meta.hd_seed_id.IsNull() || meta.has_key_origin || meta.hdKeypath == "s") continue;
        CKey seed;
        // A key whose seed is not readable here is left as it is; without the seed the fingerprint
        // cannot be computed.
        if (!GetPrivateKey(meta.hd_seed_id, seed)) continue;
        ExtendedPrivateKey master;
        master.SetFromSeed(std::span<const unsigned char>{seed.begin(), seed.size()});
        meta.key_origin.master_fingerprint = FingerprintOf(master);
        const auto path{ParseHdKeypath(meta.hdKeypath)};
        if (!path) throw std::runtime_error("Invalid stored hdKeypath");
        meta.key_origin.path = *path;
        meta.has_key_origin = true;
        if (meta.nVersion < KeyMetadataRecord::VERSION_WITH_KEY_ORIGIN) meta.nVersion = KeyMetadataRecord::VERSION_WITH_KEY_ORIGIN;
        CPubKey pubkey;
        if (GetPublicKey(id, pubkey) && !batch.WriteKeyMetadataRecord(meta, pubkey, /*overwrite=*/true)) written = false;
    }
    return written;
}

// ---- Key pool ----------------------------------------------------------------------------------

bool LegacyScriptPubKeyMan::NewKeyPool()
{
    if (m_storage.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) return false;
    {
        LOCK(m_lock);
        WalletBatch batch{m_storage.GetWalletDatabase()};
        // An entry the file keeps would come back as pool at the next load: the old pool stays in
        // memory too until every erase is done (the callers' transaction takes the erases back).
        for (std::set<int64_t>* set : {&setInternalKeyPool, &setExternalKeyPool, &set_pre_split_keypool}) {
            for (const int64_t index : *set) {
                if (!batch.ErasePoolEntry(index)) throw std::runtime_error(std::string(__func__) + ": erasing keypool entry failed");
            }
        }
        for (std::set<int64_t>* set : {&setInternalKeyPool, &setExternalKeyPool, &set_pre_split_keypool}) set->clear();
        m_pool_index_by_key.clear();
    }
    if (!TopUpKeys()) return false;
    WalletLogPrintf("LegacyScriptPubKeyMan::NewKeyPool rewrote keypool\n");
    return true;
}

/** What a top-up changes besides adding: the chain counters. The pool only grows during a top-up,
 *  under indexes above the maximum it started with. */
struct LegacyScriptPubKeyMan::TopUpUndo {
    HDChainState active;
    std::unordered_map<CKeyID, HDChainState, SipSaltedHasher> inactive;
    int64_t max_index;
};

// Takes a failed top-up out of memory: counters go back, new pool entries are dropped and
// generated keys disappear from the key maps. The caller must hold m_lock.
void LegacyScriptPubKeyMan::UndoTopUp(const TopUpUndo& undo, const std::vector<CKeyID>& generated)
{
    m_active_hd_chain = undo.active;
    m_inactive_hd_chains = undo.inactive;
    for (std::set<int64_t>* pool : {&setInternalKeyPool, &setExternalKeyPool}) {
        // upper_bound finds the first index above the old maximum. With a maximum of 100, entries
        // 101 and up are dropped and 100 stays.
        pool->erase(pool->upper_bound(undo.max_index), pool->end());
    }
    m_max_keypool_index = undo.max_index;
    for (const CKeyID& id : generated) {
        m_pool_index_by_key.erase(id);
        m_keys.erase(id);
        m_plain_pubkeys.erase(id);
        m_encrypted_keys.erase(id);
        m_key_meta.erase(id);
    }
}

// Fills the active chain's pool and the look-ahead of the inactive chains in one file transaction.
// Size 0 means the configured target. False covers both a wallet that cannot make keys and a
// top-up that stopped early, whose keys are stored nonetheless; failed writes are thrown.
bool LegacyScriptPubKeyMan::TopUpKeys(unsigned int size)
{
    if (!CanCreateKeys()) return false;
    // A file may hold a seed's chain under flags that forbid private keys (written so, or
    // damaged): such a wallet makes no keys, rather than ending the node in the key maker's check.
    if (m_storage.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS) || m_storage.IsWalletFlagSet(WALLET_FLAG_BLANK_WALLET)) return false;
    bool generated_any{false};
    bool all_made{false};
    {
        LOCK(m_lock);
        WalletBatch batch{m_storage.GetWalletDatabase()};
        if (!batch.TxnBegin()) return false;
        // Must be taken before the first key is made, because TopUpOneChain changes the chains
        // through references.
        const TopUpUndo undo{m_active_hd_chain, m_inactive_hd_chains, m_max_keypool_index};
        std::vector<CKeyID> generated;
        // The keys generated so far are in memory already: a top-up that stops early (locked wallet,
        // shutdown) commits them too, so the file holds what the wallet hands out. One that fails,
        // or whose commit fails, takes them out of memory again: the wallet must not hand out a key
        // that the file lacks.
        bool complete;
        try {
            complete = TopUpOneChain(batch, m_active_hd_chain, size, &generated);
            for (auto& [seed_id, chain] : m_inactive_hd_chains) {
                // Once one chain stops early, the short circuit skips those that remain, and the
                // result stays false.
                complete = complete && TopUpOneChain(batch, chain, size, &generated);
            }
        } catch (...) {
            (void)batch.TxnAbort();
            UndoTopUp(undo, generated);
            throw;
        }
        if (!batch.TxnCommit()) {
            (void)batch.TxnAbort();
            UndoTopUp(undo, generated);
            throw std::runtime_error(tinyformat::formatString("Error during keypool top up. Cannot commit changes for wallet %s",
                                                              m_storage.GetLogDisplayName()));
        }
        generated_any = !generated.empty();
        all_made = complete;
    }
    // Once the keys are stored: a top-up that failed took them out again.
    if (generated_any) m_storage.OnKeysGenerated();
    if (!all_made) return false;
    OnCanGetAddressesChanged();
    return true;
}

// Makes the keys one chain lacks. For the active chain these become pool entries. An inactive
// chain gets no entries, as its keys are not handed out; they are only derived ahead so that
// payments to them are recognised. Each id is added to generated, if given, for a possible undo.
bool LegacyScriptPubKeyMan::TopUpOneChain(WalletBatch& batch, HDChainState& chain, unsigned int size,
                                          std::vector<CKeyID>* generated)
{
    LOCK(m_lock);
    if (m_storage.IsWalletLocked()) return false;
    // The cast turns a negative configured size into a large positive one, for example -1 into
    // 4294967295, which the limit below then cuts down.
    int64_t target{size != 0 ? int64_t{size} : int64_t{static_cast<uint32_t>(m_target_pool_size)}};
    if (target == 0) target = 1;
    // The same bound as a descriptor top-up: a huge request must not run for hours with the wallet locked.
    target = std::min(target, MAX_DESCRIPTOR_RANGE_POSITIONS);

    const bool active{chain == m_active_hd_chain};
    int64_t missing_external, missing_internal;
    if (active) {
        // The pool's own size is what counts here. With a target of 1000 and 998 external entries,
        // 2 are missing; a pool above the target gives 0 instead of a negative number.
        missing_external = std::max<int64_t>(target - static_cast<int64_t>(setExternalKeyPool.size()), 0);
        missing_internal = std::max<int64_t>(target - static_cast<int64_t>(setInternalKeyPool.size()), 0);
    } else {
        // An inactive chain has no pool, so its reserve is the distance between the derived count
        // and the next index not yet seen in use. With counter 10, next index 8 and target 5, 2
        // keys are ready and 3 are missing.
        missing_external = std::max<int64_t>(target - (int64_t{chain.nExternalChainCounter} - chain.m_next_external_index), 0);
        missing_internal = std::max<int64_t>(target - (int64_t{chain.nInternalChainCounter} - chain.m_next_internal_index), 0);
    }
    // Random keys and chains without the split have no internal branch, so only external keys are
    // made for them.
    if (!IsHierarchical() || !m_storage.CanSupportFeature(FEATURE_HD_SPLIT)) missing_internal = 0;

    for (int64_t i = 0; i < missing_external + missing_internal; ++i) {
        // Shutdown is asked for once per stride instead of for each key. The first check comes at
        // i equal to the stride minus one.
        if (i % TOP_UP_INTERRUPT_STRIDE == TOP_UP_INTERRUPT_STRIDE - 1 && m_storage.IsShutdownRequested()) return false;
        // External keys come first: with 2 external and 3 internal missing, i = 0 and 1 are
        // external and i = 2 to 4 internal.
        const bool internal{i >= missing_external};
        // A chain whose counter has left the hardened range (a forged or damaged "hdchain" record)
        // has no child left to derive: the top-up stops as for a locked wallet instead of failing.
        if (IsHierarchical() && (internal ? chain.nInternalChainCounter : chain.nExternalChainCounter) >= HARDENED) {
            WalletLogPrintf("Keypool not topped up: the HD chain's child counter is past its last index\n");
            return false;
        }
        const CPubKey pubkey{GenerateNewKey(batch, chain, internal)};
        if (generated) generated->push_back(pubkey.GetKeyId());
        if (active) AddKeypoolPubkeyWithDB(pubkey, internal, batch);
    }
    if (missing_external + missing_internal > 0) {
        if (active) {
            WalletLogPrintf("keypool added %d keys (%d internal), size=%u (%u internal)\n", missing_external + missing_internal,
                            missing_internal, setInternalKeyPool.size() + setExternalKeyPool.size() + set_pre_split_keypool.size(),
                            setInternalKeyPool.size());
        } else {
            WalletLogPrintf("inactive seed with id %s added %d external keys, %d internal keys\n",
                            HexStrOf(std::span{chain.seed_id.begin(), chain.seed_id.size()}), missing_external, missing_internal);
        }
    }
    return true;
}

// Extends an old seed's chain after one of its keys was seen in use. An unknown seed gives false.
bool LegacyScriptPubKeyMan::TopUpInactiveSeedChain(const CKeyID& seed_id, int64_t index, bool internal)
{
    LOCK(m_lock);
    const auto it{m_inactive_hd_chains.find(seed_id)};
    if (it == m_inactive_hd_chains.end()) return false;
    HDChainState& chain{it->second};
    int64_t& next{internal ? chain.m_next_internal_index : chain.m_next_external_index};
    // A key with index 7 in use moves the mark to 8. The maximum keeps it from going back when
    // payments are seen out of order.
    next = std::max(next, index + 1);
    WalletBatch batch{m_storage.GetWalletDatabase()};
    return TopUpOneChain(batch, chain, 0);
}

// Marks the existing external entries as made before the internal branch existed and moves them to
// their own set. ReserveKeyFromKeyPool then uses them up first. Each entry is changed in the file
// before it moves in memory. The caller must hold m_lock.
void LegacyScriptPubKeyMan::MarkPreSplitKeys()
{
    WalletBatch batch{m_storage.GetWalletDatabase()};
    for (auto it = setExternalKeyPool.begin(); it != setExternalKeyPool.end();) {
        const int64_t index{*it};
        KeyPoolEntry entry;
        if (!batch.ReadPoolEntry(index, entry)) throw std::runtime_error(std::string(__func__) + ": read keypool entry failed");
        entry.m_pre_split = true;
        if (!batch.WritePoolEntry(index, entry)) {
            throw std::runtime_error(std::string(__func__) + ": writing modified keypool entry failed");
        }
        set_pre_split_keypool.insert(index);
        // Erasing from a set invalidates the iterator, so the loop goes on from the one that erase
        // returns.
        it = setExternalKeyPool.erase(it);
    }
}

// Takes the lowest entry out of the in-memory pool and notes it as reserved. The file still has
// the entry until it is kept, so a reservation that is never settled is back in the pool after a
// restart. An empty pool gives false with index -1; an inconsistent entry is thrown as an error.
bool LegacyScriptPubKeyMan::ReserveKeyFromKeyPool(int64_t& index, KeyPoolEntry& keypool, bool internal_requested)
{
    index = -1;
    keypool.vchPubKey = CPubKey{};
    {
        LOCK(m_lock);
        // An internal request counts only if the wallet has an internal branch, or has no private
        // keys and may therefore hold imported internal entries. Otherwise it is served from the
        // external pool.
        const bool internal{internal_requested &&
                            ((IsHierarchical() && m_storage.CanSupportFeature(FEATURE_HD_SPLIT)) ||
                             m_storage.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS))};
        // As long as pre-split keys remain, they serve external and internal requests alike. For
        // that reason the check of fInternal further down applies only to the split pools.
        const bool use_split{set_pre_split_keypool.empty()};
        std::set<int64_t>& set{!use_split ? set_pre_split_keypool : internal ? setInternalKeyPool : setExternalKeyPool};
        if (set.empty()) return false;

        WalletBatch batch{m_storage.GetWalletDatabase()};
        index = *set.begin();
        set.erase(set.begin());
        if (!batch.ReadPoolEntry(index, keypool)) throw std::runtime_error(std::string(__func__) + ": read failed");
        CPubKey known;
        if (!GetPublicKey(keypool.vchPubKey.GetKeyId(), known)) {
            throw std::runtime_error(std::string(__func__) + ": unknown key in key pool");
        }
        if (use_split && keypool.fInternal != internal) {
            throw std::runtime_error(std::string(__func__) + ": keypool entry misclassified");
        }
        if (!keypool.vchPubKey.IsValid()) throw std::runtime_error(std::string(__func__) + ": keypool entry invalid");
        Assert(m_index_to_reserved_key.count(index) == 0, "m_index_to_reserved_key.count(nIndex) == 0");
        m_index_to_reserved_key[index] = keypool.vchPubKey.GetKeyId();
        // A reserved key is no longer found by its id, so MarkUnusedAddresses does not treat it as
        // an unused pool key.
        m_pool_index_by_key.erase(keypool.vchPubKey.GetKeyId());
        WalletLogPrintf("keypool reserve %d\n", index);
    }
    OnCanGetAddressesChanged();
    return true;
}

// Gives out one external key for good, from the pool or, if that is empty, made on the spot. When
// false is returned, write_failed tells a file error from a pool that has nothing to give.
bool LegacyScriptPubKeyMan::TakeKeyFromPool(CPubKey& result, OutputType type, bool* write_failed)
{
    Assert(type != OutputType::BECH32M);
    if (!CanHandOutAddresses(false)) return false;
    LOCK(m_lock);
    int64_t index{-1};
    KeyPoolEntry keypool;
    if (!ReserveKeyFromKeyPool(index, keypool, false)) {
        // With nothing reserved there is nothing to keep: a wallet that cannot make a key
        // answers false instead of keeping index -1.
        if (m_storage.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS) || m_storage.IsWalletLocked()) return false;
        WalletBatch batch{m_storage.GetWalletDatabase()};
        result = GenerateNewKey(batch, m_active_hd_chain, false);
        return true;
    }
    if (!KeepReservedKey(index, type, /*keep_if_not_written=*/false)) {
        // Still in the file's pool, the key would be handed out again after a restart.
        ReturnReservedDestination(index, false, {});
        if (write_failed) *write_failed = true;
        return false;
    }
    result = keypool.vchPubKey;
    return true;
}

void LegacyScriptPubKeyMan::TopUpBeforeHandOut(std::string_view caller)
{
    try {
        // A refill that cannot be written does not keep a key already in the pool from being handed out.
        (void)TopUpKeys();
    } catch (const std::exception& e) {
        WalletLogPrintf("%s: %s\n", caller, e.what());
    }
}

util::Result<OutputDestination> LegacyScriptPubKeyMan::GetNewDestination(OutputType type)
{
    // This check also keeps BECH32M away from the assertions further down, which would otherwise
    // end the program on a user's request.
    if (!LEGACY_OUTPUT_TYPES.contains(type)) return LegacyTypesError();
    // A refusal this thread met before is not this hand-out's to name.
    LastWriteFailure() = 0;
    TopUpBeforeHandOut(__func__);
    LOCK(m_lock);
    CPubKey pubkey;
    bool write_failed{false};
    if (!TakeKeyFromPool(pubkey, type, &write_failed)) {
        if (!write_failed) return KeypoolRanOut();
        return util::Error{WithWriteFailureCause(TranslateLiteral("Error: the new address could not be written to the wallet"))};
    }
    // A key made outside the pool (an empty pool) has its witness script written only here: without
    // it the address would not be the wallet's after a restart.
    if (!LearnWitnessScriptForKey(pubkey, type)) {
        return util::Error{WithWriteFailureCause(TranslateLiteral("Error: the new address could not be written to the wallet"))};
    }
    return DestinationForKey(pubkey, type);
}

// Reserves a key without settling it: the caller must later keep the index or return it. The pool
// is topped up before the reservation, so an empty pool gets a chance to refill first.
util::Result<OutputDestination> LegacyScriptPubKeyMan::TakeReservedDestination(OutputType type, bool internal,
                                                                               int64_t& index, KeyPoolEntry& keypool)
{
    if (!LEGACY_OUTPUT_TYPES.contains(type)) return LegacyTypesError();
    LOCK(m_lock);
    if (!CanHandOutAddresses(internal)) return KeypoolRanOut();
    TopUpBeforeHandOut(__func__);
    if (!ReserveKeyFromKeyPool(index, keypool, internal)) return KeypoolRanOut();
    return DestinationForKey(keypool.vchPubKey, type);
}

void LegacyScriptPubKeyMan::MarkDestinationKept(int64_t index, OutputType type)
{
    // A kept key was used by a stored transaction, whose output marks it used again at the next
    // start; in memory it is kept all the same, so that it is not handed out a second time and its
    // outputs are the wallet's.
    if (!KeepReservedKey(index, type, /*keep_if_not_written=*/true)) {
        WalletLogPrintf("Unable to remove the kept key %d from the key pool in the wallet file\n", index);
    }
}

// Settles a reservation by removing the entry from the file's pool and learning the key's witness
// script. With keep_if_not_written the key is kept in memory even if the erase fails, and the
// result only reports that. Without it, a failed write leaves the reservation in place for the
// caller to return. The index must be reserved, as at() throws for an unknown one.
bool LegacyScriptPubKeyMan::KeepReservedKey(int64_t index, OutputType type, bool keep_if_not_written)
{
    LOCK(m_lock);
    if (keep_if_not_written) {
        WalletBatch batch{m_storage.GetWalletDatabase()};
        const bool erased{batch.ErasePoolEntry(index)};
        const CKeyID id{m_index_to_reserved_key.at(index)};
        CPubKey pubkey;
        Assert(GetPublicKey(id, pubkey), "have_pk");
        LearnWitnessScriptForKey(pubkey, type);
        m_index_to_reserved_key.erase(index);
        WalletLogPrintf("keypool keep %d\n", index);
        return erased;
    }
    const CKeyID id{m_index_to_reserved_key.at(index)};
    CPubKey pubkey;
    Assert(GetPublicKey(id, pubkey), "have_pk");
    // The pool entry's erase and the witness script that makes the segwit forms of the key the
    // wallet's land together or not at all: a key handed out without its script would not be
    // recognised as paid after a restart, and one left in the file's pool would be handed out again.
    const std::optional<CScript> witness{WitnessScriptToLearn(pubkey, type)};
    WalletBatch batch{m_storage.GetWalletDatabase()};
    bool written{batch.TxnBegin() && batch.ErasePoolEntry(index)};
    if (written && witness &&
        !batch.GetDatabaseBatch().Exists(std::make_pair(DBKeys::CSCRIPT, ComputeScriptId(*witness)))) {
        written = batch.WriteScriptRecord(ComputeScriptId(*witness), *witness);
    }
    if (!written || !batch.TxnCommit()) {
        (void)batch.TxnAbort();
        return false;
    }
    // Memory follows only after the commit, so a failed transaction leaves no script behind that
    // the file lacks.
    if (witness) {
        FillableSigningProvider::AddCScript(*witness);
        m_storage.ClearBlankFlag(batch);
    }
    m_index_to_reserved_key.erase(index);
    WalletLogPrintf("keypool keep %d\n", index);
    return true;
}

bool LegacyScriptPubKeyMan::KeepDestinationIfWritten(int64_t index, OutputType type)
{
    return KeepReservedKey(index, type, /*keep_if_not_written=*/false);
}

void LegacyScriptPubKeyMan::ReturnReservedDestination(int64_t index, bool internal, const OutputDestination& /*addr*/)
{
    {
        LOCK(m_lock);
        const CKeyID id{m_index_to_reserved_key.at(index)};
        if (internal) {
            setInternalKeyPool.insert(index);
        } else if (!set_pre_split_keypool.empty()) {
            set_pre_split_keypool.insert(index);
        } else {
            setExternalKeyPool.insert(index);
        }
        // Makes the key findable by its id again, so that a later payment to it can retire it. The
        // file needs no write, because reserving did not erase the entry there.
        m_pool_index_by_key[id] = index;
        m_index_to_reserved_key.erase(index);
        OnCanGetAddressesChanged();
    }
    WalletLogPrintf("keypool return %d\n", index);
}

// Retires the given entry and those before it in the same set, and returns them. The caller must
// hold m_lock, and the id must be in a pool. Earlier entries go too because keys are handed out in
// index order: with {3, 5, 8} and a payment to 5, both 3 and 5 are removed and 8 stays.
std::vector<KeyPoolEntry> LegacyScriptPubKeyMan::MarkPoolKeysUsedUpTo(int64_t keypool_id)
{
    AssertLockHeld(m_lock);
    const bool internal{setInternalKeyPool.contains(keypool_id)};
    if (!internal) Assert(setExternalKeyPool.count(keypool_id) || set_pre_split_keypool.count(keypool_id));
    std::set<int64_t>& set{internal ? setInternalKeyPool : !set_pre_split_keypool.empty() ? set_pre_split_keypool : setExternalKeyPool};
    std::vector<KeyPoolEntry> removed;
    WalletBatch batch{m_storage.GetWalletDatabase()};
    for (auto it = set.begin(); it != set.end() && *it <= keypool_id;) {
        const int64_t index{*it};
        KeyPoolEntry entry;
        if (batch.ReadPoolEntry(index, entry)) {
            m_pool_index_by_key.erase(entry.vchPubKey.GetKeyId());
        } else {
            entry = KeyPoolEntry{};
        }
        if (g_implicit_segwit.load() && entry.vchPubKey.IsValid()) LearnWitnessScriptForKey(entry.vchPubKey, OutputType::P2SH_SEGWIT);
        // A used key left in the file's pool would be handed out again after a restart.
        if (!batch.ErasePoolEntry(index)) throw std::runtime_error(std::string(__func__) + ": erasing a used pool entry failed");
        WalletLogPrintf("keypool index %d removed\n", index);
        it = set.erase(it);
        removed.push_back(entry);
    }
    return removed;
}

// Reacts to a script that involves wallet keys. Pool keys in it are retired and the pool is
// refilled; keys of an inactive seed extend that seed's look-ahead. The result lists the retired
// keys' destinations in each legacy address type, since the key alone does not say which form was
// given out.
std::vector<UsedDestination> LegacyScriptPubKeyMan::MarkUnusedAddresses(const CScript& script)
{
    LOCK(m_lock);
    std::vector<UsedDestination> result;
    for (const CKeyID& id : CollectScriptKeyIds(script, *this)) {
        const auto pool_it{m_pool_index_by_key.find(id)};
        if (pool_it != m_pool_index_by_key.end()) {
            WalletLogPrintf("%s: Detected a used keypool key, mark all keypool keys up to this key as used\n", __func__);
            for (const KeyPoolEntry& entry : MarkPoolKeysUsedUpTo(pool_it->second)) {
                for (const OutputType type : LEGACY_OUTPUT_TYPES) {
                    result.push_back({DestinationForKey(entry.vchPubKey, type), entry.fInternal});
                }
            }
            if (!TopUpKeys()) WalletLogPrintf("%s: Topping up keypool failed (locked wallet)\n", __func__);
        }

        const auto meta_it{m_key_meta.find(id)};
        if (meta_it == m_key_meta.end()) continue;
        const KeyMetadataRecord& meta{meta_it->second};
        // Keys without a seed have no chain to extend, and the active chain has just been served
        // through its pool.
        if (meta.hd_seed_id.IsNull() || meta.hd_seed_id == m_active_hd_chain.seed_id) continue;
        std::vector<uint32_t> path;
        if (meta.has_key_origin) {
            path = meta.key_origin.path;
        } else if (const auto parsed{ParseHdKeypath(meta.hdKeypath)}) {
            path = *parsed;
        } else {
            WalletLogPrintf("%s: Adding inactive seed keys failed, invalid hdKeypath: %s\n", __func__, meta.hdKeypath);
            continue;
        }
        // Keys derived here have exactly three steps: account, branch and child. For m/0'/1'/7'
        // the middle step makes it internal and the last gives index 7.
        if (path.size() != 3) {
            WalletLogPrintf("%s: Adding inactive seed keys failed, invalid path size: %d, has_key_origin: %s\n", __func__,
                            path.size(), meta.has_key_origin ? "true" : "false");
            continue;
        }
        const bool internal{(path[1] & ~HARDENED) != 0};
        const int64_t index{path[2] & ~HARDENED};
        if (!TopUpInactiveSeedChain(meta.hd_seed_id, index, internal)) {
            WalletLogPrintf("%s: Adding inactive seed keys failed\n", __func__);
        }
    }
    return result;
}

// Returns the witness program that the wallet must know in order to recognise the segwit forms of
// a key, or nothing if there is none to learn. Uncompressed keys give nothing, because segwit
// key-hash outputs are used only with compressed keys. The key must already be in the wallet, or
// the solvability check fails.
std::optional<CScript> LegacyScriptPubKeyMan::WitnessScriptToLearn(const CPubKey& key, OutputType type)
{
    Assert(type != OutputType::BECH32M);
    if (!key.IsCompressed() || (type != OutputType::P2SH_SEGWIT && type != OutputType::BECH32)) return std::nullopt;
    const CScript witprog{DestinationToScript(WitnessV0KeyHash{key.GetKeyId()})};
    const auto desc{InferDescriptorFromScript(witprog, *this)};
    Assert(desc && desc->IsSolvable());
    return witprog;
}

// Makes sure the witness script is known in memory and in the file. Having nothing to learn counts
// as success, so false means only that the script could not be added or written.
bool LegacyScriptPubKeyMan::LearnWitnessScriptForKey(const CPubKey& key, OutputType type)
{
    const auto witprog{WitnessScriptToLearn(key, type)};
    if (!witprog) return true;
    LOCK(m_lock);
    WalletBatch batch{m_storage.GetWalletDatabase()};
    // A script the file holds already (a kept pool key's) is not written again.
    if (batch.GetDatabaseBatch().Exists(std::make_pair(DBKeys::CSCRIPT, ComputeScriptId(*witprog)))) {
        FillableSigningProvider::AddCScript(*witprog);
        return true;
    }
    return AddRedeemScriptWithBatch(batch, *witprog);
}

// Says whether a request has a chance: the matching pool has keys, or new ones can be made. A true
// answer is no promise, since a locked wallet with an empty pool may still fail to produce a key.
bool LegacyScriptPubKeyMan::CanHandOutAddresses(bool internal)
{
    LOCK(m_lock);
    const bool has_keys{internal && m_storage.CanSupportFeature(FEATURE_HD_SPLIT) ? !setInternalKeyPool.empty()
                                                                                  : CountExternalPoolKeys() > 0};
    return has_keys || CanCreateKeys();
}

unsigned int LegacyScriptPubKeyMan::KeyPoolSize() const
{
    LOCK(m_lock);
    return static_cast<unsigned int>(setInternalKeyPool.size() + setExternalKeyPool.size() + set_pre_split_keypool.size());
}

int64_t LegacyScriptPubKeyMan::GetOldestKeyTimeInPool(const std::set<int64_t>& set, WalletBatch& batch) const
{
    // An empty pool has no oldest key, so the current time is reported instead.
    if (set.empty()) return NodeTimeSeconds();
    KeyPoolEntry keypool;
    // Indexes grow with each new entry, so the lowest one stands for the oldest key and a single
    // read is enough.
    if (!batch.ReadPoolEntry(*set.begin(), keypool)) {
        throw std::runtime_error(std::string(__func__) + ": read oldest key in keypool failed");
    }
    Assert(keypool.vchPubKey.IsValid());
    return keypool.nTime;
}

std::optional<int64_t> LegacyScriptPubKeyMan::OldestKeyPoolTime() const
{
    LOCK(m_lock);
    WalletBatch batch{m_storage.GetWalletDatabase()};
    int64_t oldest{GetOldestKeyTimeInPool(setExternalKeyPool, batch)};
    if (IsHierarchical() && m_storage.CanSupportFeature(FEATURE_HD_SPLIT)) {
        oldest = std::max(oldest, GetOldestKeyTimeInPool(setInternalKeyPool, batch));
        if (!set_pre_split_keypool.empty()) oldest = std::max(oldest, GetOldestKeyTimeInPool(set_pre_split_keypool, batch));
    }
    return oldest;
}

void LegacyScriptPubKeyMan::RewriteRecords()
{
    LOCK(m_lock);
    setInternalKeyPool.clear();
    setExternalKeyPool.clear();
    m_pool_index_by_key.clear();
}

// ---- Setup and upgrade --------------------------------------------------------------------------

bool LegacyScriptPubKeyMan::SetupKeyGeneration(bool force)
{
    if ((CanCreateKeys() && !force) || m_storage.IsWalletLocked()) return false;
    ActivateSeed(MakeNewSeed());
    return NewKeyPool();
}

// Brings an older wallet to HD and to separate internal keys, depending on the versions passed in.
// Wallets without private keys have nothing to upgrade and succeed at once. Failed writes are
// thrown; only a pool that cannot be generated is reported through error.
bool LegacyScriptPubKeyMan::Upgrade(int prev_version, int new_version, bilingual_str& error)
{
    LOCK(m_lock);
    if (m_storage.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) return true;
    bool hd_upgrade{false};
    if (IsWalletFeatureSupported(new_version, WALLET_VERSION_HD) && !IsHierarchical()) {
        WalletLogPrintf("Upgrading wallet to HD\n");
        if (!m_storage.RaiseMinVersion(WALLET_VERSION_HD, nullptr)) {
            throw std::runtime_error(std::string(__func__) + ": writing the wallet version failed");
        }
        ActivateSeed(MakeNewSeed());
        hd_upgrade = true;
    }
    // Applies only when the upgrade crosses the split version. A wallet that already had the split
    // keeps its pools as they are, so its entries are not marked a second time.
    if (!IsWalletFeatureSupported(prev_version, FEATURE_HD_SPLIT) && IsWalletFeatureSupported(new_version, FEATURE_HD_SPLIT)) {
        WalletLogPrintf("Upgrading wallet to use HD chain split\n");
        if (!m_storage.RaiseMinVersion(WALLET_VERSION_PRE_SPLIT_KEYPOOL, nullptr)) {
            throw std::runtime_error(std::string(__func__) + ": writing the wallet version failed");
        }
        if (m_active_hd_chain.nVersion < HDChainState::VERSION_HD_CHAIN_SPLIT) {
            m_active_hd_chain.nVersion = HDChainState::VERSION_HD_CHAIN_SPLIT;
            WalletBatch batch{m_storage.GetWalletDatabase()};
            if (!batch.WriteHDChainRecord(m_active_hd_chain)) throw std::runtime_error(std::string(__func__) + ": writing chain failed");
        }
        MarkPreSplitKeys();
    }
    // A wallet that has just become HD replaces its old random pool with derived keys, so that new
    // addresses come from the seed. This waits until the chain has its final version, so that both
    // branches are filled.
    if (hd_upgrade && !NewKeyPool()) {
        error = TranslateLiteral("Unable to generate keys");
        return false;
    }
    return true;
}

// ---- Signing and metadata ---------------------------------------------------------------------

std::unique_ptr<KeyMetadataRecord> LegacyScriptPubKeyMan::MetadataForDestination(const OutputDestination& dest) const
{
    LOCK(m_lock);
    const CKeyID id{KeyIdForDestination(*this, dest)};
    if (!id.IsNull()) {
        const auto it{m_key_meta.find(id)};
        if (it != m_key_meta.end()) return std::make_unique<KeyMetadataRecord>(it->second);
    }
    const auto it{m_script_meta.find(ComputeScriptId(DestinationToScript(dest)))};
    if (it != m_script_meta.end()) return std::make_unique<KeyMetadataRecord>(it->second);
    return nullptr;
}

bool LegacyScriptPubKeyMan::SignInputs(CMutableTransaction& tx, const std::map<COutPoint, Coin>& coins, int sighash,
                                       std::map<int, bilingual_str>& input_errors, std::optional<CAmount>* report) const
{
    return SignTransactionInputs(tx, *this, coins, sighash, input_errors, report,
                                 UseUnifiedSighashForSigning() ? SigningHashMode::UNIFIED : SigningHashMode::LEGACY);
}

// The legacy format proves control of a key hash, so it accepts only a PKHash destination. Other
// formats are passed on with this manager as the source of keys.
SigningResult LegacyScriptPubKeyMan::SignMessageForKey(MessageSignatureFormat format, const std::string& message,
                                                       const OutputDestination& dest, std::string& signature) const
{
    if (format != MessageSignatureFormat::LEGACY) return SignGenericMessage(format, *this, message, dest, signature);
    const PKHash* pkhash{std::get_if<PKHash>(&dest)};
    if (!pkhash) return SigningResult::PRIVATE_KEY_NOT_AVAILABLE;
    CKey key;
    if (!GetPrivateKey(ToKeyID(*pkhash), key)) return SigningResult::PRIVATE_KEY_NOT_AVAILABLE;
    return SignTextMessage(key, message, signature) ? SigningResult::NO_ERROR : SigningResult::SIGN_FAILED;
}

// Adds what the wallet knows to each input, signs if asked, and then adds script data to the
// outputs. Inputs already finalized are left alone. An error returns at once, so inputs handled
// before it keep their changes. With sign false, n_signed counts the inputs that were processed,
// not signatures.
std::optional<common::PSBTError> LegacyScriptPubKeyMan::FillPSBT(PartiallySignedTransaction& psbt,
                                                                 const PrecomputedTransactionData& txdata, int sighash_type,
                                                                 bool sign, bool bip32derivs, int* n_signed, bool finalize,
                                                                 std::vector<bilingual_str>* /*warnings*/) const
{
    if (n_signed) *n_signed = 0;
    if (!psbt.tx) return common::PSBTError::INPUTS_MISSING_OR_SPENT;
    const bool unified{UseUnifiedSighashForSigning()};
    for (unsigned int i = 0; i < psbt.tx->vin.size(); ++i) {
        if (i >= psbt.inputs.size()) return common::PSBTError::INPUTS_MISSING_OR_SPENT;
        PSBTInputData& input{psbt.inputs[i]};
        if (IsPsbtInputFinalized(input)) continue;
        // An input may name its own sighash type. Signing with another one would go against that
        // request, so a mismatch stops the call; without signing the field does not matter.
        if (sign && input.sighash && !PsbtSighashMatches(*input.sighash, sighash_type, unified)) {
            return common::PSBTError::SIGHASH_DOES_NOT_MATCH;
        }
        if (input.non_witness_utxo) {
            // The previous transaction comes from the PSBT and may have fewer outputs than the
            // input refers to, so the index is checked before that output is used.
            if (psbt.tx->vin[i].prevout.n >= input.non_witness_utxo->vout.size()) {
                return common::PSBTError::INPUTS_MISSING_OR_SPENT;
            }
        } else if (input.witness_utxo.IsNull()) {
            // Without either form of the spent output there is nothing to sign against. The input
            // is skipped without an error, so that the wallet can still handle the others.
            continue;
        }
        // The wrapper shows the signer only what the caller asked for: no private keys unless
        // signing, and no key origins unless derivation paths are wanted.
        const HidingSigningProvider hiding{this, /*conceal_keys=*/!sign, /*conceal_origins=*/!bip32derivs};
        (void)SignOnePsbtInput(hiding, psbt, i, &txdata, sighash_type, nullptr, finalize);
        if (n_signed && (!sign || IsPsbtInputFinalized(input))) ++*n_signed;
    }
    for (unsigned int i = 0; i < psbt.tx->vout.size() && i < psbt.outputs.size(); ++i) {
        // Outputs need no signatures, so private keys are hidden here whatever the value of sign.
        const HidingSigningProvider hiding{this, /*conceal_keys=*/true, /*conceal_origins=*/!bip32derivs};
        UpdatePSBTOutput(hiding, psbt, i);
    }
    return std::nullopt;
}

} // namespace wallet
