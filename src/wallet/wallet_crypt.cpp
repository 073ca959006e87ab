// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Encrypting the wallet's keys under a passphrase, unlocking, locking and changing the passphrase.

#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <random.h>
#include <support/cleanse.h>

#include <chrono>
#include <limits>
#include <optional>
#include <set>

namespace wallet {

namespace {

/** One derivation should cost about this much on the machine that sets the passphrase. */
constexpr std::chrono::nanoseconds TARGET_DERIVE_TIME{std::chrono::milliseconds{100}};
constexpr unsigned int MIN_DERIVE_ITERATIONS{25000};

/** How many iterations would take the target time, given that `count` took `elapsed`. */
unsigned int ScaleIterations(unsigned int count, std::chrono::nanoseconds elapsed)
{
    const double ns{static_cast<double>(std::max<int64_t>(elapsed.count(), 1))};
    const double scaled{static_cast<double>(count) * static_cast<double>(TARGET_DERIVE_TIME.count()) / ns};
    if (scaled >= static_cast<double>(std::numeric_limits<uint32_t>::max())) return std::numeric_limits<uint32_t>::max();
    return static_cast<unsigned int>(scaled);
}

/** The state of one descriptor key manager before encryption: enough to rebuild it when the
 *  encryption has to be undone. */
struct ManagerSnapshot {
    uint256 id;
    WalletDescriptor descriptor;
    std::map<CKeyID, CKey> keys;
};

/** A wrong passphrase still decrypts a record with valid padding about once in 256 tries, giving a key
 * of the wrong length. A wallet without key managers has nothing else to refuse that key with, and keys
 * it made afterwards would be encrypted under it for good: only a key of the length written counts. */
bool DecryptMasterKeyRecord(const PassphraseCrypter& crypter, const CMasterKey& record, CKeyingMaterial& master_key)
{
    return crypter.Decrypt(record.encrypted_key, master_key) && master_key.size() == WALLET_CRYPTO_KEY_SIZE;
}

/** Whether the command's commit also records, in the file, that a rewrite is owed. A Berkeley DB
 *  environment's log keeps what the commit replaced until the log is retired, and a kill before
 *  then would leave it there for good unless the next open knows to finish the work. */
bool RecordsPendingRewrite(WalletDatabase& database)
{
    return database.FormatName() == "bdb";
}

/** Rewrites the wallet's file and reopens its environment, so that what a command has just
 * replaced (plain keys, the master key under an old passphrase) stays neither in the file's free
 * space nor in the database's log or journal. Where any of it could not be done, the record of the
 * pending rewrite stays, and the next open of the file tries again. The change itself is committed
 * by now: a refused call here (a handle that cannot be opened, an environment the library gave up
 * on) ends in what is left, never in an error of the command. */
RewriteResult RewriteWithoutReplacedSecrets(WalletDatabase& database)
{
    const auto attempt{[&](const char* what, const auto& step) {
        try {
            return step();
        } catch (const std::exception& e) {
            LogWarning("Unable to %s %s: %s", what, database.FilePath(), e.what());
            return false;
        }
    }};
    const bool rewritten{attempt("rewrite", [&] { return database.Rewrite(); })};
    // A refusal met once (one open or sync) need not stay: the reopen is tried again before what
    // is left is reported.
    const auto reopen{[&] { return database.ReopenEnvironment(); }};
    const bool reopened{attempt("reopen the environment of", reopen) || attempt("reopen the environment of", reopen)};
    if (!rewritten) return RewriteResult::FILE_KEPT;
    if (!reopened) return RewriteResult::LOG_KEPT;
    // A write of the command that did not land is not answered as success: the record stays, and
    // the next open rewrites the file again.
    if (RecordsPendingRewrite(database) &&
        !attempt("erase the record of the pending rewrite from", [&] { return WalletBatch{database}.ErasePendingRewrite(); })) {
        return RewriteResult::FILE_KEPT;
    }
    return RewriteResult::DONE;
}

} // namespace

unsigned int CalibrateDeriveIterations(unsigned int trial,
                                       const std::function<std::chrono::nanoseconds(unsigned int)>& time_derivation)
{
    const unsigned int first{ScaleIterations(trial, time_derivation(trial))};
    const unsigned int second{ScaleIterations(first, time_derivation(std::max(first, 1u)))};
    const uint32_t sum{static_cast<uint32_t>(first) + static_cast<uint32_t>(second)};
    if (sum < 2 * MIN_DERIVE_ITERATIONS) return MIN_DERIVE_ITERATIONS;
    return sum / 2;
}

unsigned int CWallet::CalibrateIterations(const SecureString& passphrase, const CMasterKey& record,
                                          unsigned int trial) const
{
    PassphraseCrypter crypter;
    return CalibrateDeriveIterations(trial, [&](unsigned int count) {
        const auto start{std::chrono::steady_clock::now()};
        (void)crypter.DeriveKeyFromPassphrase(passphrase, record.salt, count, record.derivation_method);
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    });
}

bool CWallet::EncryptWithPassphrase(const SecureString& passphrase)
{
    if (HasMasterKeys()) return false;

    CKeyingMaterial master_key(WALLET_CRYPTO_KEY_SIZE);
    GetStrongRandomBytes(master_key);
    CMasterKey record;
    record.salt.resize(WALLET_CRYPTO_SALT_SIZE);
    GetStrongRandomBytes(record.salt);
    record.nDeriveIterations = CalibrateIterations(passphrase, record, MIN_DERIVE_ITERATIONS);
    WalletLogPrintf("Encrypting Wallet with an nDeriveIterations of %i\n", record.nDeriveIterations);
    {
        PassphraseCrypter crypter;
        if (!crypter.DeriveKeyFromPassphrase(passphrase, record.salt, record.nDeriveIterations,
                                             record.derivation_method)) {
            return false;
        }
        if (!crypter.Encrypt(master_key, record.encrypted_key)) return false;
    }

    {
        LOCK2(m_master_key_mutex, m_wallet_mutex);
        // A second caller may have encrypted the wallet while this one derived its key.
        if (HasMasterKeys()) return false;
        const uint32_t prev_max_id{m_master_key_max_id};
        const uint32_t id{prev_max_id + 1};
        // Everything the encryption changes in memory is kept so that a failure before the commit
        // can put the wallet back as the file still is: the managers encrypt their keys in memory
        // as they write them, and the new seed brings new managers, chains and pool keys.
        std::vector<ManagerSnapshot> snapshots;
        for (const auto& [spkm_id, spkm] : m_spk_managers) {
            auto* desc{dynamic_cast<DescriptorScriptPubKeyMan*>(spkm.get())};
            if (!desc) continue;
            LOCK(desc->cs_descriptor_manager);
            snapshots.push_back({spkm_id, desc->GetWalletDescriptorCopy(), desc->GetKeys()});
        }
        std::set<uint256> managers_before;
        for (const auto& [spkm_id, spkm] : m_spk_managers) managers_before.insert(spkm_id);
        const auto external_before{m_external_spk_managers};
        const auto internal_before{m_internal_spk_managers};
        LegacyScriptPubKeyMan* legacy{GetLegacyKeyManager()};
        std::optional<LegacyScriptPubKeyMan::KeyState> legacy_undo;
        if (legacy) legacy_undo = legacy->SaveKeyState();
        const int prev_version{m_wallet_version};
        const uint64_t prev_flags{m_wallet_flags};

        // One transaction holds the encrypted keys and the new key material: a failure anywhere
        // leaves the file unencrypted with its old keys, never encrypted with a seed half made.
        // Writes through batches of their own (the top-ups, the legacy seed) join it.
        const auto encrypt_in_one_txn = [&]() EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex) {
            SharedWalletTxn txn{GetWalletDatabase()};
            if (!txn.IsOpen()) {
                WalletLogPrintf("Error: cannot begin a database transaction to encrypt the wallet\n");
                return false;
            }
            WalletBatch& batch{txn.Batch()};
            if (!batch.WriteMasterKeyRecord(id, record)) return false;
            if (RecordsPendingRewrite(GetWalletDatabase()) && !batch.WritePendingRewrite()) return false;
            for (const auto& [spkm_id, spkm] : m_spk_managers) {
                if (!spkm->EncryptKeys(master_key, &batch)) return false;
            }
            if (!RaiseMinVersion(WALLET_VERSION_ENCRYPTION, &batch)) return false;
            // The new key material is encrypted as it is made: the wallet is encrypted and unlocked
            // in memory meanwhile.
            m_master_keys[id] = record;
            m_has_master_keys = true;
            m_master_key_max_id = id;
            m_master_key = master_key;
            if (IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS) && !IsWalletFlagSet(WALLET_FLAG_BLANK_WALLET)) {
                SetupDescriptorScriptPubKeyMans();
            } else if (legacy && legacy->IsHierarchical()) {
                // The old seed was stored unencrypted and may survive in backups: keys are made
                // from a new one from now on.
                if (!legacy->SetupKeyGeneration(/*force=*/true)) return false;
            }
            return txn.Commit();
        };
        bool committed{false};
        try {
            committed = encrypt_in_one_txn();
        } catch (const std::exception& e) {
            WalletLogPrintf("Error: %s\n", e.what());
        }
        if (!committed) {
            WalletLogPrintf("Error: encrypting the wallet failed; the wallet stays unencrypted\n");
            m_master_keys.erase(id);
            m_has_master_keys = false;
            m_master_key_max_id = prev_max_id;
            if (!m_master_key.empty()) {
                WipeMemory(m_master_key.data(), m_master_key.size());
                m_master_key.clear();
            }
            m_wallet_version = prev_version;
            m_wallet_flags = prev_flags;
            if (legacy) legacy->RestoreKeyState(std::move(*legacy_undo));
            // The managers the new seed made go; the old ones are active again.
            for (auto it{m_spk_managers.begin()}; it != m_spk_managers.end();) {
                if (managers_before.contains(it->first)) {
                    ++it;
                    continue;
                }
                const ScriptPubKeyMan* made{it->second.get()};
                m_script_manager_cache.EraseOwnersIf([&](const ScriptOwner& owner) { return owner.spkm == made; },
                                                     /*remove_emptied=*/true);
                it = m_spk_managers.erase(it);
            }
            m_external_spk_managers = external_before;
            m_internal_spk_managers = internal_before;
            NewKeyManagerGeneration();
            // Put every descriptor manager back unencrypted, as the file still is.
            for (ManagerSnapshot& snap : snapshots) {
                ScriptPubKeyMan* old{m_spk_managers.at(snap.id).get()};
                auto fresh{std::make_unique<DescriptorScriptPubKeyMan>(*this, snap.descriptor, m_keypool_target)};
                for (const auto& [keyid, key] : snap.keys) fresh->LoadPlainKey(keyid, key);
                m_script_manager_cache.EraseOwnersIf([&](const ScriptOwner& owner) { return owner.spkm == old; },
                                                     /*remove_emptied=*/false);
                ScriptPubKeyMan* raw{fresh.get()};
                for (auto* map : {&m_external_spk_managers, &m_internal_spk_managers}) {
                    for (auto& [type, active] : *map) {
                        if (active == old) active = raw;
                    }
                }
                m_spk_managers[snap.id] = std::move(fresh);
                NewKeyManagerGeneration();
                static_cast<DescriptorScriptPubKeyMan*>(raw)->LoadDescriptorCache(snap.descriptor.cache);
            }
            ClearCachedAmounts();
            NotifyAddressAvailabilityChanged();
            return false;
        }

        LockWallet();
        // The plain keys are still in the file's free pages until it is rewritten.
        NoteRewrite(RewriteWithoutReplacedSecrets(GetWalletDatabase()), "old keys may remain in the clear");
    }
    NotifyLockStatusChanged(this);
    return true;
}

void CWallet::NoteRewrite(RewriteResult result, const char* what_remains)
{
    m_replaced_secrets_may_remain = result != RewriteResult::DONE;
    m_replaced_secrets_in_log_only = result == RewriteResult::LOG_KEPT;
    if (result == RewriteResult::FILE_KEPT) {
        WalletLogPrintf("Error: the wallet file could not be rewritten; %s in its free space\n", what_remains);
    } else if (result == RewriteResult::LOG_KEPT) {
        WalletLogPrintf("Error: an old log file of the wallet's database could not be removed; %s in it until the wallet is next loaded\n", what_remains);
    }
}

CWallet::StretchedPassphrase CWallet::StretchPassphrase(const SecureString& passphrase) const
{
    StretchedPassphrase stretched;
    {
        LOCK(m_wallet_mutex);
        for (const auto& [id, record] : m_master_keys) stretched.by_id[id].record = record;
    }
    for (auto& [id, entry] : stretched.by_id) {
        if (m_before_stretching) m_before_stretching();
        auto crypter{std::make_unique<PassphraseCrypter>()};
        const CMasterKey& record{entry.record};
        if (crypter->DeriveKeyFromPassphrase(passphrase, record.salt, record.nDeriveIterations,
                                             record.derivation_method)) {
            entry.crypter = std::move(crypter);
        }
    }
    return stretched;
}

bool CWallet::UnlockWithPassphrase(const SecureString& passphrase)
{
    const StretchedPassphrase stretched{StretchPassphrase(passphrase)};
    LOCK(m_wallet_mutex);
    return UnlockWithStretchedPassphrase(passphrase, stretched);
}

bool CWallet::UnlockWithStretchedPassphrase(const SecureString& passphrase, const StretchedPassphrase& stretched)
{
    AssertLockHeld(m_wallet_mutex);
    for (const auto& [id, record] : m_master_keys) {
        PassphraseCrypter fresh;
        const PassphraseCrypter* crypter{&fresh};
        const auto it{stretched.by_id.find(id)};
        if (it != stretched.by_id.end() && it->second.record == record) {
            crypter = it->second.crypter.get();
        } else if (!fresh.DeriveKeyFromPassphrase(passphrase, record.salt, record.nDeriveIterations,
                                                  record.derivation_method)) {
            crypter = nullptr;
        }
        if (!crypter) return false;
        CKeyingMaterial master_key;
        if (!DecryptMasterKeyRecord(*crypter, record, master_key)) continue;
        if (UnlockWithMasterKey(master_key)) {
            UpgradeLegacyKeyOrigins();
            UpgradeDescriptorCaches();
            return true;
        }
    }
    return false;
}

bool CWallet::UnlockWithMasterKey(const CKeyingMaterial& master_key)
{
    {
        LOCK(m_wallet_mutex);
        for (const auto& [id, spkm] : m_spk_managers) {
            if (!spkm->CheckDecryptionKey(master_key)) return false;
        }
        m_master_key = master_key;
    }
    NotifyLockStatusChanged(this);
    return true;
}

bool CWallet::LockWallet()
{
    if (!HasMasterKeys()) return false;
    {
        LOCK2(m_master_key_mutex, m_wallet_mutex);
        if (!m_master_key.empty()) {
            WipeMemory(m_master_key.data(), m_master_key.size());
            m_master_key.clear();
        }
    }
    NotifyLockStatusChanged(this);
    return true;
}

PassphraseOutcome CWallet::ChangePassphrase(const SecureString& old_passphrase, const SecureString& new_passphrase)
{
    const bool was_locked{IsWalletLocked()};
    LOCK2(m_master_key_mutex, m_wallet_mutex);
    LockWallet();
    for (auto& [id, record] : m_master_keys) {
        CKeyingMaterial master_key;
        {
            PassphraseCrypter crypter;
            if (!crypter.DeriveKeyFromPassphrase(old_passphrase, record.salt, record.nDeriveIterations,
                                                 record.derivation_method)) {
                return PassphraseOutcome::WRONG_PASSPHRASE;
            }
            if (!DecryptMasterKeyRecord(crypter, record, master_key)) return PassphraseOutcome::WRONG_PASSPHRASE;
        }
        if (!UnlockWithMasterKey(master_key)) continue;

        CMasterKey updated{record};
        updated.nDeriveIterations = CalibrateIterations(new_passphrase, updated, record.nDeriveIterations);
        WalletLogPrintf("Wallet passphrase changed to an nDeriveIterations of %i\n", updated.nDeriveIterations);
        PassphraseCrypter crypter;
        if (!crypter.DeriveKeyFromPassphrase(new_passphrase, updated.salt, updated.nDeriveIterations,
                                             updated.derivation_method) ||
            !crypter.Encrypt(master_key, updated.encrypted_key)) {
            if (was_locked) LockWallet();
            return PassphraseOutcome::NOT_STORED;
        }
        // The record in memory changes only once the file holds it: otherwise the old passphrase,
        // which the user may now let go of, would still be the one that opens the wallet.
        // The batch is gone before the rewrite: a Berkeley DB rewrite waits until no batch of the
        // database is open.
        // With the record of the pending rewrite, in one transaction.
        const bool stored{RecordsPendingRewrite(GetWalletDatabase())
                              ? RunWithinTxn(GetWalletDatabase(), "storing the new passphrase", [&](WalletBatch& batch) {
                                    return batch.WriteMasterKeyRecord(id, updated) && batch.WritePendingRewrite();
                                })
                              : WalletBatch{GetWalletDatabase()}.WriteMasterKeyRecord(id, updated)};
        if (!stored) {
            WalletLogPrintf("Error: the new passphrase could not be stored; the old one stays in force\n");
            if (was_locked) LockWallet();
            return PassphraseOutcome::NOT_STORED;
        }
        record = updated;
        if (was_locked) LockWallet();
        // The replaced record, which the old passphrase still opens, is in the file's free space
        // and in the log or journal of its write until the file is rewritten.
        NoteRewrite(RewriteWithoutReplacedSecrets(GetWalletDatabase()), "the master key under the old passphrase may remain");
        return m_replaced_secrets_may_remain ? PassphraseOutcome::DONE_NOT_REWRITTEN : PassphraseOutcome::DONE;
    }
    return PassphraseOutcome::WRONG_PASSPHRASE;
}

bool CWallet::LoadMasterKey(uint32_t id, const CMasterKey& key)
{
    LOCK(m_wallet_mutex);
    if (m_master_keys.contains(id)) return false;
    m_master_keys[id] = key;
    m_has_master_keys = true;
    m_master_key_max_id = std::max(m_master_key_max_id, id);
    return true;
}

} // namespace wallet
