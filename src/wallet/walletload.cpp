// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/walletload.h>

#include <hash.h>
#include <key.h>
#include <key_io.h>
#include <pubkey.h>
#include <script/descriptor.h>
#include <support/allocators/secure.h>
#include <util/translation.h>
#include <wallet/keypool.h>

#include <algorithm>
#include <optional>
#include <exception>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>

namespace wallet {

namespace {

// Reads a wallet file's records into a `CWallet` and sums up everything that went wrong as one
// `WalletLoadResult`. `CWallet::LoadWallet` opens the batch and calls `LoadWalletRecords`, which
// checks version and flags, then runs the loaders, which scan by key prefix and hand each record
// to a lambda. Results are merged through `Worse`, a plain `std::max`, so the enumerators of
// `WalletLoadResult` must stay ordered by severity. Flags must be set before key data is read, and
// key managers must exist before the active-manager records that name them by id. `AfterLoad`
// writes upgrades back, and runs only when the result is OK and the wallet complete.
WalletLoadResult Worse(WalletLoadResult a, WalletLoadResult b)
{
    return std::max(a, b);
}

// Facts gathered while the records are read that `AfterLoad` acts on once reading has ended. One
// object lives for one call of `LoadWalletRecords`.
struct LoadState {
    // Starts at this program's own version, so a file without a version record takes neither the
    // rewrite for versions 40000 and 50000 nor the "newer version" wording for an unreadable
    // descriptor.
    int32_t last_client_version{WALLET_CLIENT_VERSION};
    // Needed beside the version itself, whose default equals the current version: without this
    // flag `AfterLoad` could not tell a missing version record from one that is up to date, and
    // would not write the missing one.
    bool version_read{false};
    // Hashes of the transactions decoded from an old record layout. Their records are written anew
    // in `AfterLoad`, not during the scan, so the cursor does not walk over records that are being
    // changed.
    std::vector<uint256> upgraded_txs;
    // Set when a transaction has no usable order position or when the stored next position is out
    // of range. Either case makes `AfterLoad` renumber all transactions.
    bool any_unordered{false};
};

/** The descriptor wallet check: a descriptor wallet holds no legacy record of any kind. */
WalletLoadResult CheckNoLegacyRecords(CWallet& wallet, DatabaseBatch& batch)
{
    for (const std::string& type : WALLET_LEGACY_RECORD_TYPES) {
        const DataStream prefix{RecordKeyPrefix(type)};
        auto cursor{batch.GetPrefixCursor(prefix)};
        if (!cursor) {
            wallet.WalletLogPrintf("Error getting database cursor for '%s' records\n", type);
            return WalletLoadResult::RESULT_CORRUPT;
        }
        DataStream key, value;
        // One step of the cursor settles each type: the answer must be DONE. A record found and a
        // failed read are both refused here, so a descriptor wallet goes on only when the absence
        // of legacy records was actually established.
        if (cursor->Next(key, value) != DatabaseCursor::Status::DONE) {
            wallet.WalletLogPrintf("Error: Unexpected legacy entry found in descriptor wallet %s. The wallet might have "
                                   "been tampered with or created with malicious intent.\n",
                                   wallet.GetName());
            return WalletLoadResult::RESULT_UNEXPECTED_LEGACY;
        }
    }
    return WalletLoadResult::RESULT_OK;
}

/** Maps a record loader's accept/refuse answer to a load result. */
WalletLoadResult AcceptedOrCorrupt(bool accepted)
{
    return accepted ? WalletLoadResult::RESULT_OK : WalletLoadResult::RESULT_CORRUPT;
}

/** The legacy key data, created on the first legacy record; a wallet that cannot have any (it
 *  already holds other managers) makes the record corrupt rather than reach a null pointer. */
LegacyDataSPKM& LegacyKeyData(CWallet& wallet)
{
    LegacyDataSPKM* data{wallet.GetOrCreateLegacyKeyData()};
    if (!data) throw std::runtime_error("legacy record in a wallet without legacy key data");
    return *data;
}

/** Runs a record reader; a record too short or malformed for its type is refused with the
 *  stream's error unless the reader named the fault itself. */
template <typename Read>
bool ReadRecord(std::string& err, Read read)
{
    // Turning the exception into a refusal lets the scan go on to the next record, so one load
    // logs every bad key. A loader lambda that reads its streams without this wrapper lets the
    // exception out through the scan, and the catch in `LoadWalletRecords` then ends the whole
    // load as corrupt.
    try {
        return read();
    } catch (const std::exception& e) {
        if (err.empty()) err = e.what();
        return false;
    }
}

} // namespace

bool LoadHDChainRecord(CWallet& wallet, DataStream& value, std::string& err)
{
    // `LoadWalletRecords` already holds this mutex when it gets here, as it does for the key
    // loaders below, so the mutex has to be one that the same thread can take again.
    LOCK(wallet.m_wallet_mutex);
    return ReadRecord(err, [&] {
        HDChainState chain;
        value >> chain;
        LegacyKeyData(wallet).LoadActiveHDChain(chain);
        return true;
    });
}

// The record's key holds the public key; its value holds the private key and, in newer records, a
// hash over both. A matching hash stands in for the costlier check that the private key really
// yields the public one. The public key is validated first because the hash and the key import
// both depend on it.
bool LoadPlainKeyRecord(CWallet& wallet, DataStream& key, DataStream& value, std::string& err)
{
    LOCK(wallet.m_wallet_mutex);
    return ReadRecord(err, [&] {
        CPubKey pubkey;
        key >> pubkey;
        if (!pubkey.IsValid()) {
            err = "Error reading wallet database: CPubKey corrupt";
            return false;
        }
        SecureBytes privkey;
        value >> privkey;
        // Old records end after the private key; they get the full key-pair check instead.
        uint256 check;
        bool skip_check{false};
        if (!value.empty()) {
            value >> check;
            // An all-null checksum counts as no checksum: the comparison is passed over and
            // `skip_check` stays false, so the key takes the same full check as a record that ends
            // after the private key.
            if (!check.IsNull()) {
                HashWriter hasher{};
                // The hash runs over the public key followed by the private key, in that order and
                // without length fields. The writer of the record must feed it the same way, or
                // every key would be refused here.
                hasher.write(std::as_bytes(std::span{pubkey.data(), pubkey.size()}));
                hasher.write(std::as_bytes(std::span{privkey.data(), privkey.size()}));
                if (hasher.DoubleHash() != check) {
                    err = "Error reading wallet database: CPubKey/CPrivKey corrupt";
                    return false;
                }
                skip_check = true;
            }
        }
        CKey secret;
        if (!secret.LoadFromDer(privkey, pubkey, skip_check)) {
            err = "Error reading wallet database: CPrivKey corrupt";
            return false;
        }
        if (!LegacyKeyData(wallet).LoadKey(secret, pubkey)) {
            err = "Error reading wallet database: LegacyDataSPKM::LoadKey failed";
            return false;
        }
        return true;
    });
}

// Unlike the plain key's checksum, this one covers the encrypted secret alone, and a null value is
// compared like any other. A record that ends after the secret is still accepted, but is handed on
// with `checksum_valid` false, so the key manager knows that nothing has vouched for the bytes
// yet.
bool LoadEncryptedKeyRecord(CWallet& wallet, DataStream& key, DataStream& value, std::string& err)
{
    LOCK(wallet.m_wallet_mutex);
    return ReadRecord(err, [&] {
        CPubKey pubkey;
        key >> pubkey;
        if (!pubkey.IsValid()) {
            err = "Error reading wallet database: CPubKey corrupt";
            return false;
        }
        std::vector<unsigned char> secret;
        value >> secret;
        bool checksum_valid{false};
        if (!value.empty()) {
            uint256 check;
            value >> check;
            HashWriter hasher{};
            hasher.write(std::as_bytes(std::span{secret}));
            if (hasher.DoubleHash() != check) {
                err = "Error reading wallet database: Encrypted key corrupt";
                return false;
            }
            checksum_valid = true;
        }
        if (!LegacyKeyData(wallet).LoadCryptedKey(pubkey, secret, checksum_valid)) {
            err = "Error reading wallet database: LegacyDataSPKM::LoadCryptedKey failed";
            return false;
        }
        return true;
    });
}

// Takes no lock itself, unlike the loaders above; during a load the caller's lock on the wallet
// mutex covers it. The id comes from the record's key, and an id that the wallet refuses is
// reported as a duplicate, which the scan then counts as corrupt.
bool LoadMasterKeyRecord(CWallet& wallet, DataStream& key, DataStream& value, std::string& err)
{
    return ReadRecord(err, [&] {
        uint32_t id;
        key >> id;
        CMasterKey master_key;
        value >> master_key;
        if (!wallet.LoadMasterKey(id, master_key)) {
            err = tinyformat::formatString("Error reading wallet database: duplicate CMasterKey id %u", id);
            return false;
        }
        return true;
    });
}

namespace {

/** The chain and index a key's metadata places it at, or an error text for a path that is not
 *  m/0'/0'/k' or m/0'/1'/k'. */
util::Result<std::pair<bool, uint32_t>> HDChainPosition(const KeyMetadataRecord& meta)
{
    constexpr uint32_t HARDENED{0x80000000};
    // The seed's own metadata has no derivation path and is placed at external index 0. The caller
    // adds one to the index, so a seed seen alone leaves its chain with an external counter of 1.
    if (meta.hdKeypath == "s" || meta.hdKeypath == "m") return std::pair{false, uint32_t{0}};
    std::vector<uint32_t> path;
    // The stored key origin wins over the text path, which is parsed only when there is no origin.
    // Both give the same kind of list, one number per level, with the top bit marking a hardened
    // step.
    if (meta.has_key_origin) {
        path = meta.key_origin.path;
    } else if (auto parsed{ParseHdKeypath(meta.hdKeypath)}) {
        path = std::move(*parsed);
    } else {
        return util::Error{Untranslated("Error reading wallet database: keymeta with invalid HD keypath")};
    }
    if (path.size() != 3) {
        return util::Error{Untranslated("Error reading wallet database: keymeta found with unexpected path")};
    }
    if (path[0] != HARDENED) {
        return util::Error{Untranslated(tinyformat::formatString(
            "Unexpected path index of 0x%08x (expected 0x80000000) for the element at index 0", path[0]))};
    }
    if (path[1] != HARDENED && path[1] != (HARDENED | 1)) {
        return util::Error{Untranslated(tinyformat::formatString(
            "Unexpected path index of 0x%08x (expected 0x80000000 or 0x80000001) for the element at index 1", path[1]))};
    }
    if (!(path[2] & HARDENED)) {
        return util::Error{Untranslated(tinyformat::formatString(
            "Unexpected path index of 0x%08x (expected to be greater than or equal to 0x80000000)", path[2]))};
    }
    // For m/0'/1'/5' the path is 0x80000000, 0x80000001, 0x80000005. The second element selects
    // the internal chain, and clearing the top bit of the third leaves 5, so the result is (true,
    // 5).
    return std::pair{path[1] == (HARDENED | 1), path[2] & ~HARDENED};
}

// Loads all legacy key data, or for a descriptor wallet only verifies that there is none. The flag
// tested here must therefore have been loaded beforehand. The active HD chain and the key metadata
// have to be in before the inactive chains are worked out, and the counts of keys, scripts and
// metadata are compared at the very end.
WalletLoadResult LoadLegacyWalletRecords(CWallet& wallet, DatabaseBatch& batch, int32_t last_client_version)
{
    if (wallet.IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS)) return CheckNoLegacyRecords(wallet, batch);

    WalletLoadResult result{WalletLoadResult::RESULT_OK};
    // Merges a scan's worst answer into the running result and hands the tally back, so that a
    // call can be wrapped in it and its record count still be kept. A bad record type does not
    // stop the scans that follow.
    const auto raise{[&result](const RecordLoadTally& tally) {
        result = Worse(result, tally.worst);
        return tally;
    }};

    raise(LoadRecordsOfType(wallet, batch, DBKeys::HDCHAIN, [](CWallet& w, DataStream&, DataStream& value, std::string& err) {
        return AcceptedOrCorrupt(LoadHDChainRecord(w, value, err));
    }));
    const RecordLoadTally keys{raise(LoadRecordsOfType(
        wallet, batch, DBKeys::KEY, [](CWallet& w, DataStream& key, DataStream& value, std::string& err) {
            return AcceptedOrCorrupt(LoadPlainKeyRecord(w, key, value, err));
        }))};
    const RecordLoadTally ckeys{raise(LoadRecordsOfType(
        wallet, batch, DBKeys::CRYPTED_KEY, [](CWallet& w, DataStream& key, DataStream& value, std::string& err) {
            return AcceptedOrCorrupt(LoadEncryptedKeyRecord(w, key, value, err));
        }))};
    raise(LoadRecordsOfType(wallet, batch, DBKeys::CSCRIPT, [](CWallet& w, DataStream& key, DataStream& value, std::string& err) {
        // The script's hash in the key is read only to move past it; the script is registered from
        // the value. A script the key data refuses is noncritical, so the rest of the wallet still
        // loads.
        Blob160 unused_hash;
        key >> unused_hash;
        CScript script;
        value >> script;
        if (!LegacyKeyData(w).LoadCScript(script)) {
            err = "Error reading wallet database: LegacyDataSPKM::LoadCScript failed";
            return WalletLoadResult::RESULT_NONCRITICAL;
        }
        return WalletLoadResult::RESULT_OK;
    }));
    // Files of these two versions stored encrypted keys in a way that must be rewritten.
    if (ckeys.count > 0 && (last_client_version == 40000 || last_client_version == 50000)) {
        result = Worse(result, WalletLoadResult::RESULT_NEEDS_REWRITE);
    }

    // The file stores one active chain record only. Chains of earlier seeds are rebuilt here from
    // the metadata of their keys: one entry per seed id, whose counters grow to cover the highest
    // index met, whatever order the records come in.
    std::map<CKeyID, HDChainState> chains;
    const RecordLoadTally metas{LoadRecordsOfType(
        wallet, batch, DBKeys::KEYMETA, [&chains](CWallet& w, DataStream& key, DataStream& value, std::string& err) {
            CPubKey pubkey;
            key >> pubkey;
            KeyMetadataRecord meta;
            value >> meta;
            // The metadata is stored before any HD check, so keys that were not derived from a
            // seed keep theirs too, and a key with a bad path loses only its contribution to the
            // chain counters.
            LegacyKeyData(w).LoadKeyMetadata(pubkey.GetKeyId(), meta);
            // Three things must hold before a key can count towards a chain: a metadata version
            // that carries HD data, a seed id to group by, and a path to take the index from. A
            // key lacking one of them is no error.
            if (meta.nVersion < KeyMetadataRecord::VERSION_WITH_HDDATA || meta.hd_seed_id.IsNull() ||
                meta.hdKeypath.empty()) {
                return WalletLoadResult::RESULT_OK;
            }
            const auto position{HDChainPosition(meta)};
            if (!position) {
                err = util::ErrorString(position).original;
                return WalletLoadResult::RESULT_NONCRITICAL;
            }
            const auto [internal, index]{*position};
            auto [it, inserted]{chains.try_emplace(meta.hd_seed_id)};
            HDChainState& chain{it->second};
            // A chain starts out at the version without a separate internal branch. It is raised
            // to the split version below by the first internal key, since such a key proves that
            // the seed used both branches.
            if (inserted) {
                chain.nVersion = HDChainState::VERSION_HD_BASE;
                chain.seed_id = meta.hd_seed_id;
            }
            if (internal) {
                chain.nVersion = HDChainState::VERSION_HD_CHAIN_SPLIT;
                // A counter is the next index to hand out, one past the highest seen: internal
                // keys at 5 and then 2 give max(0, 6) and then max(6, 3), so 6. An index has its
                // top bit cleared and is at most 0x7fffffff, so adding one cannot wrap.
                chain.nInternalChainCounter = std::max(chain.nInternalChainCounter, index + 1);
            } else {
                chain.nExternalChainCounter = std::max(chain.nExternalChainCounter, index + 1);
            }
            return WalletLoadResult::RESULT_OK;
        })};
    if (!chains.empty()) {
        LegacyDataSPKM* data{wallet.GetLegacyKeyData()};
        if (!data) {
            wallet.WalletLogPrintf("Inactive HD Chains found but no Legacy ScriptPubKeyMan\n");
            result = Worse(result, WalletLoadResult::RESULT_CORRUPT);
        } else {
            // The metadata of the active seed's keys built an entry as well, but that chain was
            // loaded from its own record with its own counters. It is left out here so that it is
            // not registered a second time as inactive.
            const CKeyID active_seed{data->GetActiveHDChain().seed_id};
            for (const auto& [seed_id, chain] : chains) {
                if (seed_id != active_seed) data->AddInactiveHDChain(chain);
            }
        }
    }
    result = Worse(result, metas.worst);

    const RecordLoadTally watched{raise(LoadRecordsOfType(
        wallet, batch, DBKeys::WATCHS, [](CWallet& w, DataStream& key, DataStream& value, std::string&) {
            CScript script;
            key >> script;
            uint8_t flag;
            value >> flag;
            // The script is registered only for the flag character '1'. Another flag is no error,
            // and the record is counted in the tally either way.
            if (flag == '1') (void)LegacyKeyData(w).LoadWatchOnlyScript(script);
            return WalletLoadResult::RESULT_OK;
        }))};
    const RecordLoadTally watch_metas{raise(LoadRecordsOfType(
        wallet, batch, DBKeys::WATCHMETA, [](CWallet& w, DataStream& key, DataStream& value, std::string&) {
            CScript script;
            key >> script;
            KeyMetadataRecord meta;
            value >> meta;
            // Watch-only metadata is filed under the script's id, computed here from the script in
            // the record's key, since such a script has no public key to file it under.
            LegacyKeyData(w).LoadScriptMetadata(ComputeScriptId(script), meta);
            return WalletLoadResult::RESULT_OK;
        }))};
    raise(LoadRecordsOfType(wallet, batch, DBKeys::POOL, [](CWallet& w, DataStream& key, DataStream& value, std::string& err) {
        int64_t index;
        key >> index;
        KeyPoolEntry entry;
        value >> entry;
        // New entries count on from the highest index: one past the range would make the next one
        // wrap. Such an entry stays out of the pool; its key, a record of its own, stays.
        if (index < 0 || index > LegacyDataSPKM::MAX_KEYPOOL_INDEX) {
            err = tinyformat::formatString("Error reading wallet database: key pool index %d out of range", index);
            return WalletLoadResult::RESULT_NONCRITICAL;
        }
        LegacyKeyData(w).LoadKeyPoolEntry(index, entry);
        return WalletLoadResult::RESULT_OK;
    }));
    // The default key is checked but not kept. It has its own catch so that a malformed record is
    // logged and counted like an invalid key, and the scan for the remaining types still takes
    // place.
    raise(LoadRecordsOfType(wallet, batch, DBKeys::DEFAULTKEY, [](CWallet&, DataStream&, DataStream& value, std::string& err) {
        try {
            CPubKey pubkey;
            value >> pubkey;
            if (!pubkey.IsValid()) {
                err = "Error reading wallet database: Default Key corrupt";
                return WalletLoadResult::RESULT_CORRUPT;
            }
        } catch (const std::exception& e) {
            err = e.what();
            return WalletLoadResult::RESULT_CORRUPT;
        }
        return WalletLoadResult::RESULT_OK;
    }));
    // One record of this type is enough to fail the load: its content is not read at all, as there
    // is no loader for it.
    raise(LoadRecordsOfType(wallet, batch, DBKeys::OLD_KEY, [](CWallet&, DataStream&, DataStream&, std::string& err) {
        err = "Found unsupported 'wkey' record, try loading with version 0.18";
        return WalletLoadResult::RESULT_LOAD_FAILED;
    }));

    // The summary and the age check make sense only when the records were read without serious
    // damage; with a worse result the counts could be incomplete.
    if (result <= WalletLoadResult::RESULT_NONCRITICAL) {
        wallet.WalletLogPrintf("Legacy Wallet Keys: %u plaintext, %u encrypted, %u w/ metadata, %u total.\n", keys.count,
                               ckeys.count, metas.count, keys.count + ckeys.count);
        // Keys or scripts without metadata may be of any age: the wallet must then be scanned
        // from the start of the chain.
        if (wallet.IsLegacy() && keys.count + ckeys.count + watched.count != metas.count + watch_metas.count) {
            // The counts are compared as totals. With 10 keys, 2 watched scripts, 10 key metadata
            // and 1 script metadata, 12 differs from 11, so at least one item has no known birth
            // time. Time 1, practically the start of the epoch, then makes the manager's keys
            // count as old as possible.
            if (LegacyScriptPubKeyMan* spkm{wallet.GetLegacyKeyManager()}) {
                LOCK(spkm->m_lock);
                spkm->NoteKeyCreationTime(1);
            }
        }
    }
    return result;
}

// Builds the text for a descriptor whose value could not be decoded. The version that last wrote
// the file picks the likelier cause: a newer program may use descriptors this one does not know,
// while otherwise damage or an incompatible descriptor is suspected. The decoder's own message
// follows as the details.
std::string UnreadableDescriptorText(const CWallet& wallet, int32_t last_client_version, const std::string& details)
{
    std::string text{tinyformat::formatString("Error: Unrecognized descriptor found in wallet %s. ", wallet.GetName())};
    text += last_client_version > WALLET_CLIENT_VERSION
                ? "The wallet might have been created on a newer version. "
                : "The database might be corrupted or the software version is not compatible with one of your wallet "
                  "descriptors. ";
    text += "Please try running the latest software version";
    return tinyformat::formatString("%s\nDetails: %s", text, details);
}

/** A cached extended public key, or nothing when its key is no valid point: a damaged file must
 *  never reach the derivation code, which relies on valid keys. */
std::optional<ExtendedPublicKey> ReadCachedXpub(DataStream& value)
{
    std::vector<unsigned char> bytes;
    value >> bytes;
    // `ReadBytes` takes a span of fixed size, so a short value is padded with zeros to avoid
    // reading past the buffer, and a longer one keeps its length while only the first
    // `ENCODED_SIZE` bytes are used. Padding does not make a short value acceptable: the key check
    // below still decides.
    bytes.resize(std::max<size_t>(bytes.size(), ExtendedPublicKey::ENCODED_SIZE), 0);
    ExtendedPublicKey xpub;
    xpub.ReadBytes(std::span<const unsigned char, ExtendedPublicKey::ENCODED_SIZE>{bytes.data(),
                                                                                    ExtendedPublicKey::ENCODED_SIZE});
    if (!xpub.pubkey.IsCompressed() || !xpub.pubkey.ParsesOnCurve()) return std::nullopt;
    return xpub;
}

constexpr const char* INVALID_CACHED_KEY{"Error: a cached descriptor key is not a valid public key"};

/**
 * Whether the key manager can index and grow the record's range. The load indexes the range from
 * its start and the top-up grows it from its end to past the next index, so the next address
 * comes from an indexed position only when start <= next index <= end. An empty range (a record
 * written before its first top-up) must have room to grow. A descriptor without a range gets
 * position 0 alone at its top-up, so a loaded position past 0 would leave the index out of step
 * with the range.
 */
bool IsSoundDescriptorRange(const WalletDescriptor& desc)
{
    // With start 0 and end 1000, a next index of 5 or of 1000 passes, and 1001 fails. The later
    // checks rely on this line having established 0 <= start <= next <= end.
    if (desc.range_start < 0 || desc.range_start > desc.next_index || desc.next_index > desc.range_end) return false;
    // Without a range, at most position 0 may be covered. Since the order is already known to
    // hold, an end of 0 or 1 bounds the next index as well.
    if (desc.descriptor && !desc.descriptor->IsRange()) return desc.range_end <= 1;
    // An empty range such as start = next = end = 5 passes because its end can still move up. The
    // same with the largest 32-bit value fails, as the end could not be raised without overflow.
    return desc.range_start < desc.range_end || desc.range_end < std::numeric_limits<int32_t>::max();
}

// One scan runs over the descriptor records, and for each of them four nested scans fetch the
// caches and keys filed under the same id. The outer cursor stays open meanwhile, so the batch
// must allow several cursors at once. Positions are not derived here; `IndexLoadedDescriptors`
// does that after all other records have been read.
WalletLoadResult LoadDescriptorWalletRecords(CWallet& wallet, DatabaseBatch& batch, int32_t last_client_version)
{
    uint32_t plain_total{0};
    uint32_t crypted_total{0};
    const RecordLoadTally tally{LoadRecordsOfType(
        wallet, batch, DBKeys::WALLETDESCRIPTOR,
        [&](CWallet& w, DataStream& key, DataStream& value, std::string& err) {
            uint256 id;
            key >> id;
            WalletDescriptor desc;
            // Decoding has its own catch because an unreadable descriptor calls for a different
            // answer than ordinary damage: when it ends up as the worst result,
            // `LoadWalletRecords` stops right there.
            try {
                value >> desc;
            } catch (const std::exception& e) {
                err = UnreadableDescriptorText(w, last_client_version, e.what());
                return WalletLoadResult::RESULT_UNKNOWN_DESCRIPTOR;
            }
            // The range is judged before the key manager is created, so a record with impossible
            // numbers leaves no manager behind in the wallet.
            if (!IsSoundDescriptorRange(desc)) {
                err = tinyformat::formatString("Error: a descriptor's range [%d,%d) and next index %d are inconsistent",
                                               desc.range_start, desc.range_end, desc.next_index);
                return WalletLoadResult::RESULT_CORRUPT;
            }
            // Loading indexes every position of the range, deriving those the cache lacks: a
            // forged range would hold the load for hours and fill the memory.
            const int64_t positions{int64_t{desc.range_end} - int64_t{desc.range_start}};
            if (positions > MAX_DESCRIPTOR_RANGE_POSITIONS) {
                err = tinyformat::formatString("Error: a descriptor's range of %d positions is more than this program loads (at most %d)",
                                               positions, MAX_DESCRIPTOR_RANGE_POSITIONS);
                return WalletLoadResult::RESULT_CORRUPT;
            }
            DescriptorScriptPubKeyMan& spkm{w.LoadDescriptorKeyManager(id, desc)};
            // The id is computed anew from the descriptor and compared with the one in the
            // record's key. They must agree because the cache and key records below are looked up
            // by the stored id, while the manager goes by its own.
            if (spkm.KeyManagerId() != id) {
                err = "The descriptor ID calculated by the wallet differs from the one in DB";
                return WalletLoadResult::RESULT_CORRUPT;
            }

            // Both cache record types are collected in this one object and given to the manager in
            // a single call after the two scans.
            DescriptorCache cache;
            const RecordLoadTally cache_tally{LoadRecordsWithPrefix(
                w, batch, DBKeys::WALLETDESCRIPTORCACHE, RecordKeyPrefix(DBKeys::WALLETDESCRIPTORCACHE, id),
                [&cache](CWallet&, DataStream& k, DataStream& v, std::string& e) {
                    uint256 record_id;
                    uint32_t key_exp_index;
                    k >> record_id >> key_exp_index;
                    const std::optional<ExtendedPublicKey> xpub{ReadCachedXpub(v)};
                    if (!xpub) {
                        e = INVALID_CACHED_KEY;
                        return WalletLoadResult::RESULT_CORRUPT;
                    }
                    // Parent and derived entries share one record type and differ in the length of
                    // their key. After the descriptor id and the key expression index, a parent's
                    // key is used up, while a derived one still holds the derivation index. The
                    // fields before must have been read for this test to mean anything.
                    if (k.empty()) {
                        cache.CacheParentExtPubKey(key_exp_index, *xpub);
                    } else {
                        uint32_t der_index;
                        k >> der_index;
                        cache.CacheDerivedExtPubKey(key_exp_index, der_index, *xpub);
                    }
                    return WalletLoadResult::RESULT_OK;
                })};
            const RecordLoadTally lh_tally{LoadRecordsWithPrefix(
                w, batch, DBKeys::WALLETDESCRIPTORLHCACHE, RecordKeyPrefix(DBKeys::WALLETDESCRIPTORLHCACHE, id),
                [&cache](CWallet&, DataStream& k, DataStream& v, std::string& e) {
                    uint256 record_id;
                    uint32_t key_exp_index;
                    k >> record_id >> key_exp_index;
                    const std::optional<ExtendedPublicKey> xpub{ReadCachedXpub(v)};
                    if (!xpub) {
                        e = INVALID_CACHED_KEY;
                        return WalletLoadResult::RESULT_CORRUPT;
                    }
                    cache.CacheLastHardenedExtPubKey(key_exp_index, *xpub);
                    return WalletLoadResult::RESULT_OK;
                })};
            // The cache has to be in the manager before its range is indexed, because indexing
            // derives whatever positions the cache does not cover.
            spkm.StoreLoadedDescriptorCache(cache);

            const RecordLoadTally key_tally{LoadRecordsWithPrefix(
                w, batch, DBKeys::WALLETDESCRIPTORKEY, RecordKeyPrefix(DBKeys::WALLETDESCRIPTORKEY, id),
                [&spkm](CWallet&, DataStream& k, DataStream& v, std::string& e) {
                    uint256 record_id;
                    CPubKey pubkey;
                    k >> record_id >> pubkey;
                    if (!pubkey.IsValid()) {
                        e = "Error reading wallet database: descriptor unencrypted key CPubKey corrupt";
                        return WalletLoadResult::RESULT_CORRUPT;
                    }
                    SecureBytes privkey;
                    uint256 check;
                    // The checksum is a required part here, unlike in legacy key records. A value
                    // that ends before it makes the stream throw, which ends the whole load as
                    // corrupt.
                    v >> privkey >> check;
                    HashWriter hasher{};
                    hasher.write(std::as_bytes(std::span{pubkey.data(), pubkey.size()}));
                    hasher.write(std::as_bytes(std::span{privkey.data(), privkey.size()}));
                    if (hasher.DoubleHash() != check) {
                        e = "Error reading wallet database: descriptor unencrypted key CPubKey/CPrivKey corrupt";
                        return WalletLoadResult::RESULT_CORRUPT;
                    }
                    CKey key;
                    // The full key-pair check is skipped because the hash just compared covers the
                    // public and the private key together. Moving this import above that
                    // comparison would leave the pair unverified.
                    if (!key.LoadFromDer(privkey, pubkey, /*skip_check=*/true)) {
                        e = "Error reading wallet database: descriptor unencrypted key CPrivKey corrupt";
                        return WalletLoadResult::RESULT_CORRUPT;
                    }
                    spkm.LoadPlainKey(pubkey.GetKeyId(), key);
                    return WalletLoadResult::RESULT_OK;
                })};
            const RecordLoadTally ckey_tally{LoadRecordsWithPrefix(
                w, batch, DBKeys::WALLETDESCRIPTORCKEY, RecordKeyPrefix(DBKeys::WALLETDESCRIPTORCKEY, id),
                [&spkm](CWallet&, DataStream& k, DataStream& v, std::string& e) {
                    uint256 record_id;
                    CPubKey pubkey;
                    k >> record_id >> pubkey;
                    if (!pubkey.IsValid()) {
                        e = "Error reading wallet database: descriptor encrypted key CPubKey corrupt";
                        return WalletLoadResult::RESULT_CORRUPT;
                    }
                    std::vector<unsigned char> secret;
                    v >> secret;
                    (void)spkm.LoadEncryptedKey(pubkey.GetKeyId(), pubkey, secret);
                    return WalletLoadResult::RESULT_OK;
                })};
            plain_total += key_tally.count;
            crypted_total += ckey_tally.count;
            // The worst answer of the four nested scans becomes the answer for this descriptor, so
            // a damaged key or cache entry reaches the outer tally. The nested scans have already
            // logged the texts.
            return Worse(Worse(cache_tally.worst, lh_tally.worst), Worse(key_tally.worst, ckey_tally.worst));
        })};
    if (tally.worst <= WalletLoadResult::RESULT_NONCRITICAL) {
        wallet.WalletLogPrintf("Descriptors: %u, Descriptor Keys: %u plaintext, %u encrypted, %u total.\n", tally.count,
                               plain_total, crypted_total, plain_total + crypted_total);
    }
    return tally.worst;
}

// An unknown purpose costs a log line but not the load: the caller passes the empty result on to
// the address book and still reports the record as OK.
std::optional<AddressPurpose> PurposeFromRecord(CWallet& wallet, const std::string& purpose, const std::string& address)
{
    auto parsed{AddressPurposeFromName(purpose)};
    if (!parsed) {
        wallet.WalletLogPrintf("Warning: nonstandard purpose string '%s' for address '%s'\n", purpose, address);
    }
    return parsed;
}

// Fills the address book from three record types, each keyed by the address as text. The loaders
// accept whatever they can decode, so the result gets worse only when a cursor fails; a value that
// is too short throws and ends the load.
WalletLoadResult LoadAddressBookRecords(CWallet& wallet, DatabaseBatch& batch)
{
    const RecordLoadTally names{LoadRecordsOfType(wallet, batch, DBKeys::NAME,
                                                  [](CWallet& w, DataStream& key, DataStream& value, std::string&) {
                                                      std::string address, label;
                                                      key >> address;
                                                      value >> label;
                                                      w.LoadAddressBookName(DecodeAddress(address), label);
                                                      return WalletLoadResult::RESULT_OK;
                                                  })};
    const RecordLoadTally purposes{LoadRecordsOfType(wallet, batch, DBKeys::PURPOSE,
                                                     [](CWallet& w, DataStream& key, DataStream& value, std::string&) {
                                                         std::string address, purpose;
                                                         key >> address;
                                                         value >> purpose;
                                                         w.LoadAddressBookPurpose(DecodeAddress(address),
                                                                                  PurposeFromRecord(w, purpose, address));
                                                         return WalletLoadResult::RESULT_OK;
                                                     })};
    const RecordLoadTally destdata{LoadRecordsOfType(wallet, batch, DBKeys::DESTDATA,
                                                     [](CWallet& w, DataStream& key, DataStream& value, std::string&) {
                                                         std::string address, data_key;
                                                         key >> address >> data_key;
                                                         const OutputDestination dest{DecodeAddress(address)};
                                                         if (data_key == "used") {
                                                             // The mark's value says nothing the key does not.
                                                             value.ignore(value.size());
                                                             w.LoadUsedMark(dest);
                                                         } else if (data_key.starts_with("rr")) {
                                                             std::string request;
                                                             value >> request;
                                                             // The request's id is what follows the two-letter
                                                             // mark in the key: "rr7" gives id "7". Keys that are
                                                             // neither "used" nor start with "rr" are passed over
                                                             // without an error.
                                                             w.LoadReceiveRequest(dest, data_key.substr(2), request);
                                                         }
                                                         return WalletLoadResult::RESULT_OK;
                                                     })};
    return Worse(names.worst, Worse(purposes.worst, destdata.worst));
}

// Reads the transactions, then the locked outputs and the next order position, and at last
// abandons the coinbases that are no longer in the chain. What needs a write, such as old layouts
// or a broken order, is noted in `state` for `AfterLoad`.
WalletLoadResult LoadTxRecords(CWallet& wallet, DatabaseBatch& batch, LoadState& state)
{
    state.any_unordered = false;
    // The order index is built once all records are in, also when a record ends the load.
    struct DeferredOrderIndex {
        CWallet& wallet;
        // The constructor switches index building off and the destructor switches it on again, so
        // leaving the function through an exception ends the deferral too.
        explicit DeferredOrderIndex(CWallet& w) : wallet{w} { wallet.DeferOrderIndex(true); }
        ~DeferredOrderIndex() { wallet.DeferOrderIndex(false); }
        DeferredOrderIndex(const DeferredOrderIndex&) = delete;
        DeferredOrderIndex& operator=(const DeferredOrderIndex&) = delete;
    };
    // Only coinbase records can be stale coinbases: without any, the pass over all records after
    // loading them finds nothing.
    bool any_coinbase{!WITH_LOCK(wallet.m_wallet_mutex, return wallet.mapWallet.empty())};
    std::optional<DeferredOrderIndex> deferred_order{std::in_place, wallet};
    // The count serves to reserve room before the scan. When it cannot be had, the load goes on
    // without the reservation.
    if (const auto count{batch.CountPrefixRecords(RecordKeyPrefix(DBKeys::TX))}) wallet.ReserveLoadedRecords(*count);
    const RecordLoadTally txs{LoadRecordsOfType(
        wallet, batch, DBKeys::TX, [&state, &any_coinbase](CWallet& w, DataStream& key, DataStream& value, std::string& err) {
            uint256 hash;
            key >> hash;
            WalletLoadResult result{WalletLoadResult::RESULT_OK};
            // The record is decoded straight into the wallet's entry by the callback, whose return
            // value says whether the entry is accepted. `new_tx` false means the hash is already
            // present, and the callback leaves before the existing transaction could be
            // overwritten.
            const bool accepted{w.InsertLoadedRecord(hash, [&](CWalletTx& wtx, bool new_tx) {
                if (!new_tx) {
                    err = "Error: Corrupt transaction found. This can be fixed by removing transactions from wallet "
                          "and rescanning.";
                    result = WalletLoadResult::RESULT_CORRUPT;
                    return false;
                }
                value >> wtx;
                if (wtx.IsCoinBase()) any_coinbase = true;
                // The transaction's own hash must match the one it is filed under. A mismatch sets
                // no result here: the refusal is turned into "needs rescan" below, since a rescan
                // can find the real transaction again.
                if (wtx.GetHash().ToUint256() != hash) return false;
                // The decoder has already read the old layout's fields and set the word.
                if (const auto& old{wtx.m_read_old_layout}) {
                    if (old->with_true_word) {
                        w.WalletLogPrintf("LoadWallet() upgrading tx ver=%d %d %s\n", old->word,
                                          wtx.m_time_received_is_tx_time, hash.ToString());
                    } else {
                        w.WalletLogPrintf("LoadWallet() repairing tx ver=%d %s\n", old->word, hash.ToString());
                    }
                    // Reached only after the hash has matched, so a record filed under the wrong
                    // hash is not queued for rewriting.
                    state.upgraded_txs.push_back(hash);
                }
                if (!CWalletTx::IsKeptOrderPos(wtx.m_order_pos)) state.any_unordered = true;
                return true;
            })};
            if (!accepted) result = Worse(result, WalletLoadResult::RESULT_NEEDS_RESCAN);
            return result;
        })};
    // Ends the deferral now and not at the end of the function, so the order index exists before
    // the steps below work on the loaded transactions.
    deferred_order.reset();
    // The record's key alone names the output, by transaction hash and output number; the value is
    // not read.
    const RecordLoadTally locked{LoadRecordsOfType(wallet, batch, DBKeys::LOCKED_UTXO,
                                                   [](CWallet& w, DataStream& key, DataStream&, std::string&) {
                                                       uint256 hash;
                                                       uint32_t n;
                                                       key >> hash >> n;
                                                       w.LockOutput(COutPoint{Txid::FromUint256(hash), n}, nullptr);
                                                       return WalletLoadResult::RESULT_OK;
                                                   })};
    // The highest value accepted is `MAX_ORDER_POS + 1`, since this is the position after the last
    // one used. A record too short to decode is noncritical and leaves the next position as it
    // was.
    const RecordLoadTally next_pos{LoadRecordsOfType(wallet, batch, DBKeys::ORDERPOSNEXT,
                                                     [&state](CWallet& w, DataStream&, DataStream& value, std::string& err) {
                                                         try {
                                                             int64_t pos;
                                                             value >> pos;
                                                             // Past the range the next position is
                                                             // unknown: the repair counts it anew.
                                                             if (pos < 0 || pos > CWalletTx::MAX_ORDER_POS + 1) {
                                                                 state.any_unordered = true;
                                                                 return WalletLoadResult::RESULT_OK;
                                                             }
                                                             LOCK(w.m_wallet_mutex);
                                                             w.SetNextOrderPos(pos);
                                                         } catch (const std::exception& e) {
                                                             err = e.what();
                                                             return WalletLoadResult::RESULT_NONCRITICAL;
                                                         }
                                                         return WalletLoadResult::RESULT_OK;
                                                     })};
    // The hashes are collected first and the transactions abandoned in a second loop, so that
    // nothing the abandoning does to the map or its entries can disturb the iteration.
    std::vector<uint256> stale_coinbases;
    if (any_coinbase) {
        LOCK(wallet.m_wallet_mutex);
        for (const auto& [hash, wtx] : wallet.mapWallet) {
            // A coinbase is valid only in the block that created it. One in the inactive state is
            // in no block of the chain and cannot be mined again elsewhere, so it is given up.
            if (wtx.tx->IsCoinBase() && std::holds_alternative<WalletTxInactive>(wtx.m_state)) {
                stale_coinbases.push_back(hash);
            }
        }
    }
    for (const uint256& hash : stale_coinbases) wallet.AbandonTransaction(hash);
    return Worse(txs.worst, Worse(locked.worst, next_pos.worst));
}

WalletLoadResult LoadActiveSPKMs(CWallet& wallet, DatabaseBatch& batch)
{
    std::set<std::pair<OutputType, bool>> seen;
    // Builds the record loader for one of the two directions. `seen` is captured by reference and
    // shared by both loaders, so it must outlive the scans; `internal` is copied because the outer
    // lambda's argument is gone when the inner one runs.
    auto loader{[&seen](bool internal) {
        return [&seen, internal](CWallet& w, DataStream& key, DataStream& value, std::string& err) {
            uint8_t type;
            key >> type;
            uint256 id;
            value >> id;
            // The byte comes from the file: only a value of the enumeration may become an
            // output type, whose name the activation logs.
            if (type > static_cast<uint8_t>(OutputType::UNKNOWN)) {
                err = tinyformat::formatString("Error reading wallet database: active ScriptPubKeyMan record with "
                                               "unknown output type %u",
                                               type);
                return WalletLoadResult::RESULT_CORRUPT;
            }
            const auto output_type{static_cast<OutputType>(type)};
            // The pair of type and direction must be new: the same type may appear once as
            // external and once as internal, but a second external record for it would leave the
            // choice of manager to the order of records.
            if (!seen.emplace(output_type, internal).second) {
                err = "Multiple ScriptpubKeyMans specified for a single type";
                return WalletLoadResult::RESULT_CORRUPT;
            }
            w.LoadActiveScriptPubKeyMan(id, output_type, internal);
            return WalletLoadResult::RESULT_OK;
        };
    }};
    const RecordLoadTally external{LoadRecordsOfType(wallet, batch, DBKeys::ACTIVEEXTERNALSPK, loader(false))};
    const RecordLoadTally internal{LoadRecordsOfType(wallet, batch, DBKeys::ACTIVEINTERNALSPK, loader(true))};
    return Worse(external.worst, internal.worst);
}

/** Indexes the positions of every descriptor read, once the whole file has been read and found
 *  loadable: the derivation, which grows with the ranges a file claims, comes after the checks that
 *  cost only what the file holds. A node's shutdown ends it. */
WalletLoadResult IndexLoadedDescriptors(CWallet& wallet)
{
    // Managers of other kinds are skipped by the cast. The callback lets the indexing ask for a
    // shutdown while it runs, so a long derivation can be cut short; the load then fails, as the
    // remaining descriptors have no index.
    for (ScriptPubKeyMan* spkm : wallet.GetAllKeyManagers()) {
        auto* desc{dynamic_cast<DescriptorScriptPubKeyMan*>(spkm)};
        if (desc && !desc->IndexLoadedRange([&wallet] { return wallet.IsShutdownRequested(); })) {
            wallet.WalletLogPrintf("Loading the descriptors stopped: shutdown requested\n");
            return WalletLoadResult::RESULT_LOAD_FAILED;
        }
    }
    return WalletLoadResult::RESULT_OK;
}

// Loads the master keys. They are read whatever kind of wallet it is, and a single refused one
// makes the load corrupt.
WalletLoadResult LoadDecryptionKeys(CWallet& wallet, DatabaseBatch& batch)
{
    return LoadRecordsOfType(wallet, batch, DBKeys::MASTER_KEY,
                             [](CWallet& w, DataStream& key, DataStream& value, std::string& err) {
                                 return AcceptedOrCorrupt(LoadMasterKeyRecord(w, key, value, err));
                             })
        .worst;
}

// The part of the load that writes to the file. It runs after everything was read with result OK
// and the wallet was found complete, so a damaged or unfinished file is not altered by these
// upgrades.
WalletLoadResult AfterLoad(CWallet& wallet, WalletBatch& batch, const LoadState& state)
{
    WalletLoadResult result{WalletLoadResult::RESULT_OK};
    {
        LOCK(wallet.m_wallet_mutex);
        for (const uint256& hash : state.upgraded_txs) {
            // The rewritten record is built from the entry in the wallet's map, which the decoder
            // has already brought into the current form. The outcome of the write does not affect
            // the load.
            const auto it{wallet.mapWallet.find(hash)};
            if (it != wallet.mapWallet.end()) (void)batch.WriteTxRecord(it->second);
        }
    }
    if (!state.version_read || state.last_client_version != WALLET_CLIENT_VERSION) {
        (void)batch.GetDatabaseBatch().Write(DBKeys::VERSION, WALLET_CLIENT_VERSION);
    }
    // Order positions were read together with the transactions, so the whole set is known by now
    // and can be numbered anew in one go. The repair's answer becomes the result unless one of the
    // later steps fails.
    if (state.any_unordered) result = wallet.RenumberTransactionOrder();
    try {
        wallet.UpgradeLegacyKeyOrigins();
    } catch (const std::exception&) {
        result = WalletLoadResult::RESULT_CORRUPT;
    }
    try {
        wallet.UpgradeDescriptorCaches();
    } catch (const std::exception&) {
        result = WalletLoadResult::RESULT_CORRUPT;
    }
    // With private keys disabled and no encrypted key present, the master keys protect nothing.
    // All three conditions are needed: a master key with any encrypted key left must stay, or that
    // key could no longer be decrypted.
    if (wallet.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS) && wallet.HasMasterKeys() && !wallet.HasEncryptedKeys()) {
        wallet.WalletLogPrintf("Detected extraneous encryption keys in this wallet without private keys. Removing "
                               "extraneous encryption keys.\n");
        // The records are erased from the file one by one, and the copies in memory are dropped
        // only after all erasures succeeded. On a failure the function returns with the memory
        // copies still in place.
        for (const auto& [id, key] : wallet.GetMasterKeys()) {
            if (!batch.EraseMasterKeyRecord(id)) {
                wallet.WalletLogPrintf("Error: Unable to remove extraneous encryption key '%u'. Wallet corrupt.\n", id);
                return WalletLoadResult::RESULT_CORRUPT;
            }
        }
        wallet.ClearMasterKeys();
    }
    return result;
}

} // namespace

// Tells which results leave a wallet that can still be used: a rescan or a noncritical loss can be
// made up for. The results are listed one by one, so a new enumerator stops the load until it is
// added here.
bool LoadGoesOn(WalletLoadResult result)
{
    return result == WalletLoadResult::RESULT_OK || result == WalletLoadResult::RESULT_NEEDS_RESCAN ||
           result == WalletLoadResult::RESULT_NONCRITICAL;
}

// The one loop behind all record scans. `type` names the records in the log and gives the number
// of bytes to skip, while `prefix` selects them, so `prefix` must begin with the serialized
// `type`. Further fields in it, such as a descriptor id, stay in the key stream, which is why the
// nested descriptor loaders read the id first.
RecordLoadTally LoadRecordsWithPrefix(CWallet& wallet, DatabaseBatch& batch, const std::string& type,
                                      DataStream prefix, const RecordLoader& loader)
{
    RecordLoadTally tally;
    auto cursor{batch.GetPrefixCursor(prefix)};
    if (!cursor) {
        wallet.WalletLogPrintf("Error getting database cursor for '%s' records\n", type);
        tally.worst = WalletLoadResult::RESULT_CORRUPT;
        return tally;
    }
    // Every key begins with the type's serialized form (the cursor's prefix begins with it), so
    // the loader gets the key stream just past it. The streams are reused from record to record.
    const size_t type_size{RecordKeyPrefix(type).size()};
    DataStream key, value;
    while (true) {
        const DatabaseCursor::Status status{cursor->Next(key, value)};
        if (status == DatabaseCursor::Status::DONE) break;
        // A failed read ends this scan, as the cursor's position can no longer be relied on. The
        // count keeps the records read so far.
        if (status == DatabaseCursor::Status::FAIL) {
            wallet.WalletLogPrintf("Error reading next '%s' record for wallet database\n", type);
            tally.worst = WalletLoadResult::RESULT_CORRUPT;
            break;
        }
        key.ignore(type_size);
        std::string err;
        const WalletLoadResult result{loader(wallet, key, value, err)};
        // A refused record is logged and remembered as the worst answer, but does not end the
        // scan. It is still counted below, so `count` is the number of records read, not of those
        // accepted.
        if (result != WalletLoadResult::RESULT_OK) {
            wallet.WalletLogPrintf("%s\n", err);
            tally.worst = Worse(tally.worst, result);
        }
        ++tally.count;
    }
    return tally;
}

RecordLoadTally LoadRecordsOfType(CWallet& wallet, DatabaseBatch& batch, const std::string& type,
                                  const RecordLoader& loader)
{
    return LoadRecordsWithPrefix(wallet, batch, type, RecordKeyPrefix(type), loader);
}

// Runs the stages of a load in their required order and merges their answers. A result other than
// OK, including one that merely asks for a rescan, returns before `AfterLoad`, so the pending
// upgrades then wait for a later load that comes out OK.
WalletLoadResult LoadWalletRecords(CWallet& wallet, WalletBatch& wallet_batch)
{
    DatabaseBatch& batch{wallet_batch.GetDatabaseBatch()};
    LOCK(wallet.m_wallet_mutex);
    LoadState state;
    if (batch.Read(DBKeys::VERSION, state.last_client_version)) {
        state.version_read = true;
        wallet.WalletLogPrintf("Last client version = %d\n", state.last_client_version);
    }
    WalletLoadResult result{WalletLoadResult::RESULT_OK};
    try {
        int32_t min_version;
        if (batch.Read(DBKeys::MINVERSION, min_version)) {
            wallet.WalletLogPrintf("Wallet file version = %d\n", min_version);
            // Refused before any other record is interpreted, since a file that demands a newer
            // version may hold records this program would misread.
            if (min_version > WALLET_VERSION_LATEST) return WalletLoadResult::RESULT_TOO_NEW;
            wallet.SetLoadedVersion(min_version);
        }
        uint64_t flags;
        // A file without a flags record goes on with no flags set. When there is one, it must be
        // accepted before the next stage, which looks at the descriptor flag to decide between
        // loading legacy records and forbidding them.
        if (batch.Read(DBKeys::FLAGS, flags) && !wallet.AcceptLoadedFlags(flags)) {
            wallet.WalletLogPrintf("Error reading wallet database: Unknown non-tolerable wallet flags found\n");
            return WalletLoadResult::RESULT_TOO_NEW;
        }
        result = LoadLegacyWalletRecords(wallet, batch, state.last_client_version);
        result = Worse(result, LoadDescriptorWalletRecords(wallet, batch, state.last_client_version));
        // The test is for equality with the merged result, so the early return happens when the
        // unknown descriptor is the worst finding. The transactions and the address book are then
        // not read.
        if (result == WalletLoadResult::RESULT_UNKNOWN_DESCRIPTOR) return result;
        result = Worse(result, LoadAddressBookRecords(wallet, batch));
        result = Worse(result, LoadTxRecords(wallet, batch, state));
        result = Worse(result, LoadActiveSPKMs(wallet, batch));
        result = Worse(result, LoadDecryptionKeys(wallet, batch));
        // Deriving addresses is the expensive stage, so it is left out when the records already
        // showed that the wallet will not be opened.
        if (LoadGoesOn(result)) result = Worse(result, IndexLoadedDescriptors(wallet));
    } catch (const std::exception& e) {
        wallet.WalletLogPrintf("Error loading the wallet: %s\n", e.what());
        return WalletLoadResult::RESULT_CORRUPT;
    } catch (...) {
        return WalletLoadResult::RESULT_CORRUPT;
    }
    if (result != WalletLoadResult::RESULT_OK) return result;
    // A file that holds no wallet (empty, or only some records of one) is refused or set up by the
    // caller: nothing is written into it before that, so that it stays as it was found.
    if (!LoadedWalletIsComplete(wallet)) return result;
    return AfterLoad(wallet, wallet_batch, state);
}

// Looks for a first record of the type without decoding it. A missing cursor and a failed read
// both answer false, so false means "none seen", not "proved absent".
bool DatabaseHasMasterKey(WalletBatch& batch)
{
    auto cursor{batch.GetDatabaseBatch().GetPrefixCursor(RecordKeyPrefix(DBKeys::MASTER_KEY))};
    if (!cursor) return false;
    DataStream key, value;
    return cursor->Next(key, value) == DatabaseCursor::Status::MORE;
}

// Answers false only when a cursor was opened and reached the end at once. A batch or cursor that
// cannot be had, a failed read and an exception all count as records present, so a file that
// cannot be read is not taken for an empty one.
bool DatabaseHasRecords(WalletDatabase& database)
{
    try {
        const std::unique_ptr<DatabaseBatch> batch{database.CreateBatch(/*flush_on_close=*/false)};
        const std::unique_ptr<DatabaseCursor> cursor{batch ? batch->GetNewCursor() : nullptr};
        if (!cursor) return true;
        DataStream key, value;
        return cursor->Next(key, value) != DatabaseCursor::Status::DONE;
    } catch (const std::exception&) {
        return true;
    }
}

// Tells whether the key records and flags alone amount to a wallet, by loading them into the given
// object. That object may hold key managers afterwards, so it must not be used for `LoadWallet`,
// which asserts that there are none. When the file cannot be judged the answer is true, which
// leaves the error to the real load.
bool RecordsMakeAWallet(CWallet& wallet)
{
    // Only the flags and the key managers' records are read: nothing is upgraded or rewritten, so
    // the file keeps exactly the records it was given.
    std::optional<WalletBatch> batch;
    try {
        batch.emplace(wallet.GetWalletDatabase());
    } catch (const std::exception&) {
        return true;
    }
    DatabaseBatch& records{batch->GetDatabaseBatch()};
    LOCK(wallet.m_wallet_mutex);
    try {
        int32_t last_client_version{0};
        (void)records.Read(DBKeys::VERSION, last_client_version);
        uint64_t flags;
        // Flags that are not accepted also answer true: the file is then a wallet of a kind this
        // program cannot open, not an unfinished one.
        if (records.Read(DBKeys::FLAGS, flags) && !wallet.AcceptLoadedFlags(flags)) return true;
        (void)LoadLegacyWalletRecords(wallet, records, last_client_version);
        (void)LoadDescriptorWalletRecords(wallet, records, last_client_version);
    } catch (const std::exception&) {
        // Damage the load itself reports with its own text.
        return true;
    }
    return LoadedWalletIsComplete(wallet);
}

// A wallet with key managers is complete. Without any, it must say why through a flag: being blank
// or having private keys disabled are the two states in which an absence of managers is intended.
bool LoadedWalletIsComplete(const CWallet& wallet)
{
    return !wallet.GetAllKeyManagers().empty() ||
           (wallet.GetWalletFlags() & (WALLET_FLAG_DISABLE_PRIVATE_KEYS | WALLET_FLAG_BLANK_WALLET)) != 0;
}

bilingual_str IncompleteWalletError(const std::string& file)
{
    return tinyformat::formatBilingual("Error loading %s: Wallet file is incomplete: it holds records but no keys "
                                       "and is neither blank nor without private keys (its creation did not finish)",
                                       file);
}

// Opens the batch, reads the records into this object, and carries out the rewrite when the result
// asks for one. `NEEDS_REWRITE` is still returned after a rewrite that worked, so the caller has
// to load the file again with a fresh object.
WalletLoadResult CWallet::LoadWallet(bool skip_destination_pass)
{
    // Records are read into a fresh object only: a second load would mix two files' key managers.
    WITH_LOCK(m_wallet_mutex, assert(m_spk_managers.empty()));
    assert(m_wallet_flags == 0);
    // A damaged file can refuse even the batch (its statements do not prepare): that is a load
    // result like any other damage, not an escape through the caller.
    std::optional<WalletBatch> batch;
    try {
        batch.emplace(GetWalletDatabase());
    } catch (const std::exception& e) {
        WalletLogPrintf("Error loading the wallet: %s\n", e.what());
        return WalletLoadResult::RESULT_CORRUPT;
    }
    WalletLoadResult result;
    {
        LOCK(m_wallet_mutex);
        // The argument reaches the code that runs during the load through this member, which is
        // reset right afterwards so that later work on the wallet is not affected by it.
        m_skip_destination_pass = skip_destination_pass;
        result = LoadWalletRecords(*this, *batch);
        m_skip_destination_pass = false;
    }
    // The open could not finish a rewrite that an encryption or a passphrase change owes: what
    // they replaced may still be in the file or its environment's log.
    m_replaced_secrets_may_remain = batch->HasPendingRewrite();
    if (result == WalletLoadResult::RESULT_NEEDS_REWRITE) {
        // The rewrite waits until no batch is open on the file; the copy leaves out the key pool,
        // whose entries the key managers then forget, and stores the current client version, so
        // that the next load of the file goes through.
        batch.reset();
        const DataStream pool_prefix{RecordKeyPrefix(DBKeys::POOL)};
        // The rewrite writes the file, so it runs under the lock as every write does; nothing
        // else uses the wallet before its load ends.
        LOCK(m_wallet_mutex);
        if (GetWalletDatabase().Rewrite(pool_prefix.str())) {
            // The managers are told about the missing pool entries only when the rewrite
            // succeeded. After a failure the old file still holds the pool, and forgetting it in
            // memory would put the two out of step.
            for (ScriptPubKeyMan* spkm : GetAllKeyManagers()) spkm->RewriteRecords();
        }
    }
    // Without any key manager, the active maps must be empty as well, since an entry in them would
    // point at a manager that does not exist.
    if (WITH_LOCK(m_wallet_mutex, return m_spk_managers.empty())) {
        assert(m_external_spk_managers.empty());
        assert(m_internal_spk_managers.empty());
    }
    return result;
}

} // namespace wallet
