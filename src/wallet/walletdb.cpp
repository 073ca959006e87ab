// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/walletdb.h>

#include <hash.h>
#include <key_io.h>
#include <logging.h>
#include <util/check.h>
#include <util/time.h>
#include <wallet/transaction.h>
#include <wallet/walletutil.h>

#include <array>
#include <atomic>
#include <utility>

namespace wallet {

namespace DBKeys {
const std::string ACENTRY{"acentry"};
const std::string ACTIVEEXTERNALSPK{"activeexternalspk"};
const std::string ACTIVEINTERNALSPK{"activeinternalspk"};
const std::string BESTBLOCK{"bestblock"};
const std::string BESTBLOCK_NOMERKLE{"bestblock_nomerkle"};
const std::string CRYPTED_KEY{"ckey"};
const std::string CSCRIPT{"cscript"};
const std::string DEFAULTKEY{"defaultkey"};
const std::string DESTDATA{"destdata"};
const std::string FLAGS{"flags"};
const std::string HDCHAIN{"hdchain"};
const std::string IMPORT_RESCAN{"importrescan"};
const std::string KEY{"key"};
const std::string KEYMETA{"keymeta"};
const std::string LOCKED_UTXO{"lockedutxo"};
const std::string MASTER_KEY{"mkey"};
const std::string MINVERSION{"minversion"};
const std::string NAME{"name"};
const std::string OLD_KEY{"wkey"};
const std::string ORDERPOSNEXT{"orderposnext"};
const std::string PENDING_REWRITE{"rewritepending"};
const std::string POOL{"pool"};
const std::string PURPOSE{"purpose"};
const std::string SETTINGS{"settings"};
const std::string TX{"tx"};
const std::string VERSION{"version"};
const std::string WALLETDESCRIPTOR{"walletdescriptor"};
const std::string WALLETDESCRIPTORCACHE{"walletdescriptorcache"};
const std::string WALLETDESCRIPTORLHCACHE{"walletdescriptorlhcache"};
const std::string WALLETDESCRIPTORCKEY{"walletdescriptorckey"};
const std::string WALLETDESCRIPTORKEY{"walletdescriptorkey"};
const std::string WATCHMETA{"watchmeta"};
const std::string WATCHS{"watchs"};
} // namespace DBKeys

const std::unordered_set<std::string> WALLET_LEGACY_RECORD_TYPES{
    DBKeys::CRYPTED_KEY, DBKeys::CSCRIPT, DBKeys::DEFAULTKEY, DBKeys::HDCHAIN, DBKeys::KEYMETA,
    DBKeys::KEY,         DBKeys::OLD_KEY, DBKeys::POOL,       DBKeys::WATCHMETA, DBKeys::WATCHS};

namespace {

/** The check value of a plain key record: double SHA-256 of the public key's bytes followed by
 *  the private key's bytes. */
uint256 KeyRecordHash(const CPubKey& pubkey, const SecureBytes& privkey)
{
    HashWriter hasher{};
    hasher.write(std::as_bytes(std::span{pubkey.data(), pubkey.size()}));
    hasher.write(std::as_bytes(std::span{privkey.data(), privkey.size()}));
    return hasher.DoubleHash();
}

/** Double SHA-256 of an encrypted secret's bytes. */
uint256 SecretChecksum(const std::vector<unsigned char>& secret)
{
    HashWriter hasher{};
    hasher.write(std::as_bytes(std::span{secret}));
    return hasher.DoubleHash();
}

std::vector<unsigned char> ExtPubKeyBytes(const ExtendedPublicKey& xpub)
{
    std::vector<unsigned char> bytes(ExtendedPublicKey::ENCODED_SIZE);
    xpub.WriteBytes(std::span<unsigned char, ExtendedPublicKey::ENCODED_SIZE>{bytes.data(), bytes.size()});
    return bytes;
}

const std::string& ActiveKeyManagerType(bool internal)
{
    return internal ? DBKeys::ACTIVEINTERNALSPK : DBKeys::ACTIVEEXTERNALSPK;
}

/** Admits one periodic flush run at a time. */
std::atomic<bool> g_flush_running{false};

/** The shared transactions this thread holds open, innermost last; only this thread reads them. */
thread_local std::vector<WalletBatch*> t_shared_batches;

} // namespace

WalletBatch::WalletBatch(WalletDatabase& database, bool flush_on_close) : m_wallet_database{database}
{
    for (auto it = t_shared_batches.rbegin(); it != t_shared_batches.rend(); ++it) {
        if (&(*it)->m_wallet_database == &database) {
            // A shared transaction opened inside another one joins it: everything ends in the outer.
            m_shared = (*it)->m_shared ? (*it)->m_shared : *it;
            return;
        }
    }
    m_batch = database.CreateBatch(flush_on_close);
}

WalletBatch::~WalletBatch()
{
    // Joined and left without an end (an exception on the way): the shared transaction cannot
    // hold half of that work.
    if (m_joined) m_shared->m_join_aborted = true;
}

bool WalletBatch::NoteUpdate()
{
    m_wallet_database.BumpUpdateCounter();
    if (m_wallet_database.m_update_counter % 1000 == 0) Batch().FlushBatch();
    return true;
}

bool WalletBatch::WriteNameRecord(const std::string& address, const std::string& name)
{
    return WriteRecord(std::make_pair(DBKeys::NAME, address), name);
}

bool WalletBatch::EraseNameRecord(const std::string& address)
{
    return EraseRecord(std::make_pair(DBKeys::NAME, address));
}

bool WalletBatch::WritePurposeRecord(const std::string& address, const std::string& purpose)
{
    return WriteRecord(std::make_pair(DBKeys::PURPOSE, address), purpose);
}

bool WalletBatch::ErasePurposeRecord(const std::string& address)
{
    return EraseRecord(std::make_pair(DBKeys::PURPOSE, address));
}

bool WalletBatch::WriteTxRecord(const CWalletTx& wtx)
{
    return WriteRecord(std::make_pair(DBKeys::TX, wtx.GetHash().ToUint256()), wtx);
}

bool WalletBatch::EraseTxRecord(const uint256& hash)
{
    return EraseRecord(std::make_pair(DBKeys::TX, hash));
}

bool WalletBatch::WriteKeyMetadataRecord(const KeyMetadataRecord& meta, const CPubKey& pubkey, bool overwrite)
{
    return WriteRecord(std::make_pair(DBKeys::KEYMETA, pubkey), meta, overwrite);
}

bool WalletBatch::WriteKeyRecord(const CPubKey& pubkey, const SecureBytes& privkey, const KeyMetadataRecord& meta)
{
    if (!WriteKeyMetadataRecord(meta, pubkey, /*overwrite=*/false)) return false;
    const uint256 hash{KeyRecordHash(pubkey, privkey)};
    return WriteRecord(std::make_pair(DBKeys::KEY, pubkey), std::make_pair(privkey, hash), /*overwrite=*/false);
}

bool WalletBatch::WriteEncryptedKeyRecord(const CPubKey& pubkey, const std::vector<unsigned char>& secret,
                                          const KeyMetadataRecord& meta)
{
    if (!WriteKeyMetadataRecord(meta, pubkey, /*overwrite=*/true)) return false;

    const auto key{std::make_pair(DBKeys::CRYPTED_KEY, pubkey)};
    if (!WriteRecord(key, std::make_pair(secret, SecretChecksum(secret)), /*overwrite=*/false)) {
        // A record exists: keep its secret, and give it the checksum of that secret so that the
        // record passes its own check when loaded.
        std::vector<unsigned char> stored_secret;
        if (!Batch().Read(key, stored_secret)) return false;
        if (!WriteRecord(key, std::make_pair(stored_secret, SecretChecksum(stored_secret)), /*overwrite=*/true)) {
            return false;
        }
    }
    // A plain copy of the key left behind would defeat the encryption.
    return EraseRecord(std::make_pair(DBKeys::KEY, pubkey));
}

bool WalletBatch::WriteMasterKeyRecord(uint32_t id, const CMasterKey& master_key)
{
    return WriteRecord(std::make_pair(DBKeys::MASTER_KEY, id), master_key);
}

bool WalletBatch::EraseMasterKeyRecord(uint32_t id)
{
    return EraseRecord(std::make_pair(DBKeys::MASTER_KEY, id));
}

bool WalletBatch::WriteScriptRecord(const ScriptId& script_id, const CScript& script)
{
    return WriteRecord(std::make_pair(DBKeys::CSCRIPT, script_id), script, /*overwrite=*/false);
}

bool WalletBatch::WriteWatchOnlyScript(const CScript& script, const KeyMetadataRecord& meta)
{
    if (!WriteRecord(std::make_pair(DBKeys::WATCHMETA, script), meta)) return false;
    return WriteRecord(std::make_pair(DBKeys::WATCHS, script), uint8_t{'1'});
}

bool WalletBatch::EraseWatchOnlyScript(const CScript& script)
{
    if (!EraseRecord(std::make_pair(DBKeys::WATCHMETA, script))) return false;
    return EraseRecord(std::make_pair(DBKeys::WATCHS, script));
}

bool WalletBatch::WriteBestBlockLocator(const CBlockLocator& locator)
{
    // "bestblock" stays empty for old versions that would otherwise read it; only the
    // "bestblock_nomerkle" write decides the result.
    WriteRecord(DBKeys::BESTBLOCK, CBlockLocator{});
    return WriteRecord(DBKeys::BESTBLOCK_NOMERKLE, locator);
}

bool WalletBatch::ReadBestBlockLocator(CBlockLocator& locator)
{
    if (Batch().Read(DBKeys::BESTBLOCK, locator) && !locator.vHave.empty()) return true;
    return Batch().Read(DBKeys::BESTBLOCK_NOMERKLE, locator);
}

bool WalletBatch::WriteImportRescan(int64_t start_time)
{
    return WriteRecord(DBKeys::IMPORT_RESCAN, start_time);
}

bool WalletBatch::ReadImportRescan(int64_t& start_time)
{
    return Batch().Read(DBKeys::IMPORT_RESCAN, start_time);
}

bool WalletBatch::EraseImportRescan()
{
    return EraseRecord(DBKeys::IMPORT_RESCAN);
}

bool WalletBatch::WritePendingRewrite()
{
    return WriteRecord(DBKeys::PENDING_REWRITE, uint8_t{1});
}

bool WalletBatch::ErasePendingRewrite()
{
    return EraseRecord(DBKeys::PENDING_REWRITE);
}

bool WalletBatch::HasPendingRewrite()
{
    return Batch().Exists(DBKeys::PENDING_REWRITE);
}

bool WalletBatch::WriteNextOrderPosition(int64_t order_pos)
{
    return WriteRecord(DBKeys::ORDERPOSNEXT, order_pos);
}

bool WalletBatch::WritePoolEntry(int64_t index, const KeyPoolEntry& entry)
{
    return WriteRecord(std::make_pair(DBKeys::POOL, index), entry);
}

bool WalletBatch::ReadPoolEntry(int64_t index, KeyPoolEntry& entry)
{
    return Batch().Read(std::make_pair(DBKeys::POOL, index), entry);
}

bool WalletBatch::ErasePoolEntry(int64_t index)
{
    return EraseRecord(std::make_pair(DBKeys::POOL, index));
}

bool WalletBatch::WriteMinVersionRecord(int32_t version)
{
    return WriteRecord(DBKeys::MINVERSION, version);
}

bool WalletBatch::WriteWalletFlagsRecord(uint64_t flags)
{
    return WriteRecord(DBKeys::FLAGS, flags);
}

bool WalletBatch::WriteHDChainRecord(const HDChainState& chain)
{
    return WriteRecord(DBKeys::HDCHAIN, chain);
}

bool WalletBatch::WriteActiveKeyManagerRecord(OutputType type, const uint256& id, bool internal)
{
    return WriteRecord(std::make_pair(ActiveKeyManagerType(internal), static_cast<uint8_t>(type)), id);
}

bool WalletBatch::EraseActiveKeyManagerRecord(OutputType type, bool internal)
{
    return EraseRecord(std::make_pair(ActiveKeyManagerType(internal), static_cast<uint8_t>(type)));
}

bool WalletBatch::WriteDescriptorRecord(const uint256& desc_id, const WalletDescriptor& descriptor)
{
    return WriteRecord(std::make_pair(DBKeys::WALLETDESCRIPTOR, desc_id), descriptor);
}

bool WalletBatch::WriteDescriptorKeyRecord(const uint256& desc_id, const CPubKey& pubkey, const SecureBytes& privkey)
{
    const uint256 hash{KeyRecordHash(pubkey, privkey)};
    return WriteRecord(std::make_pair(DBKeys::WALLETDESCRIPTORKEY, std::make_pair(desc_id, pubkey)),
                       std::make_pair(privkey, hash), /*overwrite=*/false);
}

bool WalletBatch::WriteEncryptedDescriptorKeyRecord(const uint256& desc_id, const CPubKey& pubkey,
                                                    const std::vector<unsigned char>& secret)
{
    if (!WriteRecord(std::make_pair(DBKeys::WALLETDESCRIPTORCKEY, std::make_pair(desc_id, pubkey)), secret,
                     /*overwrite=*/false)) {
        return false;
    }
    // A plain copy of the key left behind would defeat the encryption.
    return EraseRecord(std::make_pair(DBKeys::WALLETDESCRIPTORKEY, std::make_pair(desc_id, pubkey)));
}

bool WalletBatch::WriteDescriptorParentCacheRecord(const ExtendedPublicKey& xpub, const uint256& desc_id,
                                                   uint32_t key_exp_index)
{
    return WriteRecord(std::make_pair(DBKeys::WALLETDESCRIPTORCACHE, std::make_pair(desc_id, key_exp_index)),
                       ExtPubKeyBytes(xpub));
}

bool WalletBatch::WriteDescriptorDerivedCacheRecord(const ExtendedPublicKey& xpub, const uint256& desc_id,
                                                    uint32_t key_exp_index, uint32_t der_index)
{
    return WriteRecord(std::make_pair(DBKeys::WALLETDESCRIPTORCACHE,
                                      std::make_pair(std::make_pair(desc_id, key_exp_index), der_index)),
                       ExtPubKeyBytes(xpub));
}

bool WalletBatch::WriteDescriptorLastHardenedCacheRecord(const ExtendedPublicKey& xpub, const uint256& desc_id,
                                                         uint32_t key_exp_index)
{
    return WriteRecord(std::make_pair(DBKeys::WALLETDESCRIPTORLHCACHE, std::make_pair(desc_id, key_exp_index)),
                       ExtPubKeyBytes(xpub));
}

bool WalletBatch::WriteDescriptorCache(const uint256& desc_id, const DescriptorCache& cache)
{
    for (const auto& [key_exp_index, xpub] : cache.GetParentExtPubKeys()) {
        if (!WriteDescriptorParentCacheRecord(xpub, desc_id, key_exp_index)) return false;
    }
    for (const auto& [key_exp_index, der_xpubs] : cache.GetDerivedExtPubKeys()) {
        for (const auto& [der_index, xpub] : der_xpubs) {
            if (!WriteDescriptorDerivedCacheRecord(xpub, desc_id, key_exp_index, der_index)) return false;
        }
    }
    for (const auto& [key_exp_index, xpub] : cache.GetLastHardenedExtPubKeys()) {
        if (!WriteDescriptorLastHardenedCacheRecord(xpub, desc_id, key_exp_index)) return false;
    }
    return true;
}

bool WalletBatch::WriteLockedOutput(const COutPoint& output)
{
    return WriteRecord(std::make_pair(DBKeys::LOCKED_UTXO, std::make_pair(output.hash.ToUint256(), output.n)), uint8_t{'1'});
}

bool WalletBatch::EraseLockedOutput(const COutPoint& output)
{
    return EraseRecord(std::make_pair(DBKeys::LOCKED_UTXO, std::make_pair(output.hash.ToUint256(), output.n)));
}

bool WalletBatch::WriteUsedFlag(const OutputDestination& dest, bool used)
{
    const auto key{std::make_pair(DBKeys::DESTDATA, std::make_pair(DestinationToAddress(dest), std::string{"used"}))};
    return used ? WriteRecord(key, std::string{"1"}) : EraseRecord(key);
}

bool WalletBatch::WriteReceiveRequest(const OutputDestination& dest, const std::string& id, const std::string& request)
{
    return WriteRecord(std::make_pair(DBKeys::DESTDATA, std::make_pair(DestinationToAddress(dest), "rr" + id)), request);
}

bool WalletBatch::EraseReceiveRequest(const OutputDestination& dest, const std::string& id)
{
    return EraseRecord(std::make_pair(DBKeys::DESTDATA, std::make_pair(DestinationToAddress(dest), "rr" + id)));
}

bool WalletBatch::EraseDestinationData(const OutputDestination& dest)
{
    const DataStream prefix{RecordKeyPrefix(DBKeys::DESTDATA, DestinationToAddress(dest))};
    return Batch().EraseKeyPrefix(prefix);
}

bool WalletBatch::EraseRecordTypes(const std::unordered_set<std::string>& types)
{
    for (const std::string& type : types) {
        const DataStream prefix{RecordKeyPrefix(type)};
        if (!Batch().EraseKeyPrefix(prefix)) return false;
    }
    return true;
}

bool WalletBatch::TxnBegin()
{
    m_wallet_database.AssertOwnerLockHeld();
    if (m_shared) {
        if (m_joined || !m_shared->HasActiveTxn()) return false;
        m_joined = true;
        return true;
    }
    m_join_aborted = false;
    return m_batch->TxnBegin();
}

bool WalletBatch::TxnCommit()
{
    if (m_shared) {
        // The shared transaction's commit makes this work durable, and runs its hooks.
        if (!m_joined) return false;
        m_joined = false;
        return true;
    }
    const bool res{m_batch->TxnCommit()};
    // A refused commit left the transaction's work out of the file: memory goes back with it.
    for (const TxnHooks& hooks : m_txn_hooks) res ? hooks.after_commit() : hooks.after_abort();
    m_txn_hooks.clear();
    return res;
}

bool WalletBatch::TxnAbort()
{
    if (m_shared) {
        // Only the whole shared transaction can go back; it will, and with it this work.
        if (!m_joined) return false;
        m_joined = false;
        m_shared->m_join_aborted = true;
        return true;
    }
    const bool res{m_batch->TxnAbort()};
    if (res) {
        for (const TxnHooks& hooks : m_txn_hooks) hooks.after_abort();
        m_txn_hooks.clear();
    }
    return res;
}

void WalletBatch::RegisterTxnHooks(TxnHooks&& hooks)
{
    if (m_shared) return m_shared->RegisterTxnHooks(std::move(hooks));
    assert(m_batch->HasActiveTxn());
    m_txn_hooks.push_back(std::move(hooks));
}

SharedWalletTxn::SharedWalletTxn(WalletDatabase& database, bool flush_on_close) : m_batch{database, flush_on_close}
{
    m_open = m_batch.TxnBegin();
    if (m_open) t_shared_batches.push_back(&m_batch);
}

SharedWalletTxn::~SharedWalletTxn()
{
    if (!m_open) return;
    Unshare();
    (void)m_batch.TxnAbort();
}

void SharedWalletTxn::Unshare()
{
    m_open = false;
    std::erase(t_shared_batches, &m_batch);
}

bool SharedWalletTxn::Commit()
{
    if (!m_open) return false;
    // Batches made from here on (the hooks' own writes) are on their own again.
    Unshare();
    if (!m_batch.m_join_aborted && m_batch.TxnCommit()) return true;
    (void)m_batch.TxnAbort();
    return false;
}

bool RunWithinTxn(WalletBatch& batch, std::string_view process_desc, const std::function<bool(WalletBatch&)>& func)
{
    if (!batch.TxnBegin()) {
        LogDebug(VXLog::WALLETDB, "Error: cannot create db txn for %s\n", process_desc);
        return false;
    }
    if (!func(batch)) {
        LogDebug(VXLog::WALLETDB, "Error: %s failed\n", process_desc);
        batch.TxnAbort();
        return false;
    }
    if (!batch.TxnCommit()) {
        LogDebug(VXLog::WALLETDB, "Error: cannot commit db txn for %s\n", process_desc);
        return false;
    }
    return true;
}

bool RunWithinTxn(WalletDatabase& database, std::string_view process_desc, const std::function<bool(WalletBatch&)>& func)
{
    WalletBatch batch{database};
    return RunWithinTxn(batch, process_desc, func);
}

void PeriodicWalletFlush(std::span<WalletDatabase* const> databases)
{
    if (g_flush_running.exchange(true)) return;
    for (WalletDatabase* database : databases) {
        WalletDatabase& db{*Assert(database)};
        const unsigned int counter{db.m_update_counter.load()};
        if (db.m_last_seen_counter != counter) {
            db.m_last_seen_counter = counter;
            db.m_last_update_time = NodeTimeSeconds();
        }
        if (db.m_last_flushed_counter != counter && NodeTimeSeconds() - db.m_last_update_time >= 2) {
            if (db.PeriodicFlush()) db.m_last_flushed_counter = counter;
        }
    }
    g_flush_running.store(false);
}

} // namespace wallet
