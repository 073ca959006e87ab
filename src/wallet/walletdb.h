// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_WALLETDB_H
#define VESSARO_WALLET_WALLETDB_H

#include <addresstype.h>
#include <chain.h>
#include <key.h>
#include <outputtype.h>
#include <primitives/transaction.h>
#include <pubkey.h>
#include <script/descriptor_cache.h>
#include <script/script.h>
#include <uint256.h>
#include <wallet/crypter.h>
#include <wallet/db.h>
#include <wallet/keymetadata.h>
#include <wallet/keypool.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

namespace wallet {

class CWalletTx;
class WalletDescriptor;

/** Record type names: every key starts with its type name serialized as a text. */
namespace DBKeys {
extern const std::string ACENTRY;
extern const std::string ACTIVEEXTERNALSPK;
extern const std::string ACTIVEINTERNALSPK;
extern const std::string BESTBLOCK;
extern const std::string BESTBLOCK_NOMERKLE;
extern const std::string CRYPTED_KEY;
extern const std::string CSCRIPT;
extern const std::string DEFAULTKEY;
extern const std::string DESTDATA;
extern const std::string FLAGS;
extern const std::string HDCHAIN;
extern const std::string IMPORT_RESCAN;
extern const std::string KEY;
extern const std::string KEYMETA;
extern const std::string LOCKED_UTXO;
extern const std::string MASTER_KEY;
extern const std::string MINVERSION;
extern const std::string NAME;
extern const std::string OLD_KEY;
extern const std::string ORDERPOSNEXT;
extern const std::string PENDING_REWRITE;
extern const std::string POOL;
extern const std::string PURPOSE;
extern const std::string SETTINGS;
extern const std::string TX;
extern const std::string VERSION;
extern const std::string WALLETDESCRIPTOR;
extern const std::string WALLETDESCRIPTORCACHE;
extern const std::string WALLETDESCRIPTORLHCACHE;
extern const std::string WALLETDESCRIPTORCKEY;
extern const std::string WALLETDESCRIPTORKEY;
extern const std::string WATCHMETA;
extern const std::string WATCHS;
} // namespace DBKeys

/** The record types of legacy key data; a descriptor wallet holds none of them. */
extern const std::unordered_set<std::string> WALLET_LEGACY_RECORD_TYPES;

/** Run after the transaction they were registered in ends; both must be set. */
struct TxnHooks {
    std::function<void()> after_commit;
    std::function<void()> after_abort;
};

/** Writes the wallet's typed records through one batch of its database. Every counted write or
 *  erase bumps the database's update counter; every 1000th update flushes the batch. */
class WalletBatch
{
public:
    /** A batch of its own, unless a `SharedWalletTxn` of this thread holds a transaction on the
     *  database: then this batch writes through that transaction's batch. */
    explicit WalletBatch(WalletDatabase& database, bool flush_on_close = true);
    ~WalletBatch();
    WalletBatch(const WalletBatch&) = delete;
    WalletBatch& operator=(const WalletBatch&) = delete;

    bool WriteNameRecord(const std::string& address, const std::string& name);
    bool EraseNameRecord(const std::string& address);
    bool WritePurposeRecord(const std::string& address, const std::string& purpose);
    bool ErasePurposeRecord(const std::string& address);

    bool WriteTxRecord(const CWalletTx& wtx);
    bool EraseTxRecord(const uint256& hash);

    bool WriteKeyMetadataRecord(const KeyMetadataRecord& meta, const CPubKey& pubkey, bool overwrite);
    bool WriteKeyRecord(const CPubKey& pubkey, const SecureBytes& privkey, const KeyMetadataRecord& meta);
    bool WriteEncryptedKeyRecord(const CPubKey& pubkey, const std::vector<unsigned char>& secret,
                                 const KeyMetadataRecord& meta);
    bool WriteMasterKeyRecord(uint32_t id, const CMasterKey& master_key);
    bool EraseMasterKeyRecord(uint32_t id);

    bool WriteScriptRecord(const ScriptId& script_id, const CScript& script);
    bool WriteWatchOnlyScript(const CScript& script, const KeyMetadataRecord& meta);
    bool EraseWatchOnlyScript(const CScript& script);

    bool WriteBestBlockLocator(const CBlockLocator& locator);
    bool ReadBestBlockLocator(CBlockLocator& locator);

    /** The start time of an import's rescan that has not finished ("importrescan"): a load that
     *  finds it rescans from there before the wallet counts as synced. */
    bool WriteImportRescan(int64_t start_time);
    bool ReadImportRescan(int64_t& start_time);
    bool EraseImportRescan();

    /** Written in the transaction that replaces secrets (an encryption, a passphrase change) and
     *  erased once the file is rewritten and the old log retired ("rewritepending"): an open that
     *  finds it finishes that work before anything else reads the file. */
    bool WritePendingRewrite();
    bool ErasePendingRewrite();
    bool HasPendingRewrite();

    bool WriteNextOrderPosition(int64_t order_pos);
    bool WritePoolEntry(int64_t index, const KeyPoolEntry& entry);
    bool ReadPoolEntry(int64_t index, KeyPoolEntry& entry);
    bool ErasePoolEntry(int64_t index);

    bool WriteMinVersionRecord(int32_t version);
    bool WriteWalletFlagsRecord(uint64_t flags);
    bool WriteHDChainRecord(const HDChainState& chain);

    bool WriteActiveKeyManagerRecord(OutputType type, const uint256& id, bool internal);
    bool EraseActiveKeyManagerRecord(OutputType type, bool internal);

    bool WriteDescriptorRecord(const uint256& desc_id, const WalletDescriptor& descriptor);
    bool WriteDescriptorKeyRecord(const uint256& desc_id, const CPubKey& pubkey, const SecureBytes& privkey);
    bool WriteEncryptedDescriptorKeyRecord(const uint256& desc_id, const CPubKey& pubkey,
                                           const std::vector<unsigned char>& secret);
    bool WriteDescriptorParentCacheRecord(const ExtendedPublicKey& xpub, const uint256& desc_id, uint32_t key_exp_index);
    bool WriteDescriptorDerivedCacheRecord(const ExtendedPublicKey& xpub, const uint256& desc_id, uint32_t key_exp_index,
                                           uint32_t der_index);
    bool WriteDescriptorLastHardenedCacheRecord(const ExtendedPublicKey& xpub, const uint256& desc_id,
                                                uint32_t key_exp_index);
    bool WriteDescriptorCache(const uint256& desc_id, const DescriptorCache& cache);

    bool WriteLockedOutput(const COutPoint& output);
    bool EraseLockedOutput(const COutPoint& output);

    bool WriteUsedFlag(const OutputDestination& dest, bool used);
    bool WriteReceiveRequest(const OutputDestination& dest, const std::string& id, const std::string& request);
    bool EraseReceiveRequest(const OutputDestination& dest, const std::string& id);
    bool EraseDestinationData(const OutputDestination& dest);

    /** Erases every record of the given types (by key prefix); not counted. */
    bool EraseRecordTypes(const std::unordered_set<std::string>& types);

    /** On a batch that writes through a shared transaction, beginning and committing join it
     *  and leave it open, and an abort makes the shared transaction fail as a whole. */
    bool TxnBegin();
    bool TxnCommit();
    bool TxnAbort();
    bool HasActiveTxn() { return Batch().HasActiveTxn(); }
    /** Registers hooks for the open transaction. */
    void RegisterTxnHooks(TxnHooks&& hooks);

    /** The batch underneath, for the record loader's cursors and reads. */
    DatabaseBatch& GetDatabaseBatch() { return Batch(); }

    template <typename K, typename T>
    bool WriteRecord(const K& key, const T& value, bool overwrite = true)
    {
        if (!Batch().Write(key, value, overwrite)) return false;
        return NoteUpdate();
    }

    template <typename K>
    bool EraseRecord(const K& key)
    {
        if (!Batch().Erase(key)) return false;
        return NoteUpdate();
    }

private:
    bool NoteUpdate();
    DatabaseBatch& Batch() { return m_batch ? *m_batch : *m_shared->m_batch; }

    //! Null while this batch writes through `m_shared`.
    std::unique_ptr<DatabaseBatch> m_batch;
    WalletDatabase& m_wallet_database;
    std::vector<TxnHooks> m_txn_hooks;
    //! The batch of the shared transaction this one writes through.
    WalletBatch* m_shared{nullptr};
    //! This batch has joined the shared transaction (begun and not yet committed or aborted).
    bool m_joined{false};
    //! On the shared batch: a joined batch aborted, so the transaction may not commit.
    bool m_join_aborted{false};

    friend class SharedWalletTxn;
};

/** One database transaction that everything written to the database on this thread joins while
 *  it lives: work that writes through batches of its own (the key managers' top-ups, the address
 *  book) lands in it together with the writes made through `Batch()`, all or nothing. Other
 *  threads' batches wait for it as for any transaction. The transaction is begun here; `Commit`
 *  ends it, and one neither committed nor failed is aborted when the object goes. */
class SharedWalletTxn
{
public:
    explicit SharedWalletTxn(WalletDatabase& database, bool flush_on_close = true);
    ~SharedWalletTxn();
    SharedWalletTxn(const SharedWalletTxn&) = delete;
    SharedWalletTxn& operator=(const SharedWalletTxn&) = delete;

    /** False when the transaction could not be begun. */
    bool IsOpen() const { return m_open; }
    WalletBatch& Batch() { return m_batch; }
    /** Commits; false (and the transaction aborted, its abort hooks run) when a joined batch
     *  aborted or the database refused the commit. */
    bool Commit();

private:
    void Unshare();

    WalletBatch m_batch;
    bool m_open{false};
};

/** Runs `func` inside one database transaction of the batch; `process_desc` names it in the
 *  log lines of a failure. False when beginning, the function or committing fails. */
bool RunWithinTxn(WalletBatch& batch, std::string_view process_desc, const std::function<bool(WalletBatch&)>& func);
/** The same on a new batch of the database (flushed when closed). */
bool RunWithinTxn(WalletDatabase& database, std::string_view process_desc, const std::function<bool(WalletBatch&)>& func);

/** One run of the periodic flush over the given databases: a database is flushed once it has
 *  seen no counted update for two seconds, and not again until the next one. A run while
 *  another is in progress returns at once. */
void PeriodicWalletFlush(std::span<WalletDatabase* const> databases);

/** The serialized key prefix of a record type, optionally followed by further key fields. */
template <typename... Args>
DataStream RecordKeyPrefix(const std::string& type, const Args&... fields)
{
    DataStream prefix{};
    prefix << type;
    ((prefix << fields), ...);
    return prefix;
}

} // namespace wallet

#endif // VESSARO_WALLET_WALLETDB_H
