// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_WALLET_H
#define VESSARO_WALLET_WALLET_H

#include <addresstype.h>
#include <coins.h>
#include <consensus/amount.h>
#include <interfaces/chain.h>
#include <logging.h>
#include <outputtype.h>
#include <policy/feerate.h>
#include <primitives/transaction.h>
#include <psbt.h>
#include <script/signingprovider.h>
#include <support/allocators/secure.h>
#include <sync.h>
#include <tinyformat.h>
#include <uint256.h>
#include <util/hasher.h>
#include <util/time.h>
#include <util/result.h>
#include <wallet/crypter.h>
#include <wallet/db.h>
#include <wallet/scriptowners.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/transaction.h>
#include <wallet/wallet_migrate.h>
#include <wallet/walletdb.h>
#include <wallet/walletutil.h>

#include <boost/signals2/signal.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

namespace interfaces {
class Handler;
} // namespace interfaces

namespace wallet {
struct WalletContext;

/** How an entry of the wallet's records changed, as the signals report it. */
enum ChangeType {
    CHANGE_NEW = 0,
    CHANGE_UPDATED = 1,
    CHANGE_DELETED = 2,
};

/** Every flag this program knows; unknown bits 0-31 are tolerated on load, higher ones are not. */
constexpr uint64_t KNOWN_WALLET_FLAGS{WALLET_FLAG_AVOID_REUSE | WALLET_FLAG_KEY_ORIGIN_METADATA |
                                      WALLET_FLAG_LAST_HARDENED_XPUB_CACHED | WALLET_FLAG_DISABLE_PRIVATE_KEYS |
                                      WALLET_FLAG_BLANK_WALLET | WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_EXTERNAL_SIGNER};

/** The flags by their names, as the wallet flag command looks them up. */
extern const std::map<std::string, WalletFlagBits> WalletFlagNames;

/** The output types a legacy wallet's single key manager serves on both chains. */
extern const std::set<OutputType> LegacyWalletOutputTypes;

/** The four output types in the order every walk over them uses. */
constexpr OutputType ALL_OUTPUT_TYPES[]{OutputType::LEGACY, OutputType::P2SH_SEGWIT, OutputType::BECH32,
                                        OutputType::BECH32M};

/** Outcome of loading a wallet from its records, ordered by severity: results combine by maximum. */
enum class WalletLoadResult : int32_t {
    RESULT_OK = 0,
    RESULT_NEEDS_RESCAN = 1,
    RESULT_NEEDS_REWRITE = 2,
    RESULT_EXTERNAL_SIGNER_UNSUPPORTED = 3,
    RESULT_NONCRITICAL = 4,
    RESULT_TOO_NEW = 5,
    RESULT_UNKNOWN_DESCRIPTOR = 6,
    RESULT_LOAD_FAILED = 7,
    RESULT_UNEXPECTED_LEGACY = 8,
    RESULT_CORRUPT = 9,
};

/** What `CWallet::Create` may do with a database that holds no wallet yet. */
enum class WalletSetup {
    NEW_IF_EMPTY, //!< the caller has just made the database: an empty one is set up as a new wallet
    EXISTING,     //!< a load: the database must hold a wallet
};

/** One address book entry: a label (none for change), a purpose and the usage marks. */
struct AddressBookEntry {
    std::optional<std::string> label;
    /** In memory only: an output of a wallet transaction pays to the destination. */
    bool received{false};
    std::optional<AddressPurpose> purpose;
    /** The destination has been spent from while avoid-reuse tracking was on. */
    bool used{false};
    /** Receive requests by id. */
    std::map<std::string, std::string> request_records;

    /** An entry without a label is change that an output's detection added. */
    bool IsChange() const { return !label.has_value(); }
    std::string GetLabel() const { return label ? *label : std::string{}; }
    void SetLabel(std::string name) { label = std::move(name); }
};

/** Filters of the ownership tests; a mask of the manager answers. */
using OwnershipFilter = unsigned int;
constexpr OwnershipFilter ISMINE_ANY{ISMINE_WATCHED | ISMINE_SPENDABLE};

//! Blocks whose time lies this far before a point in time may still hold its transactions.
inline constexpr int64_t TIMESTAMP_WINDOW{7200};

class CWallet;
class WalletRescanReserver;

/** The state a transaction is synced with from the chain or the pool. */
using WalletTxSyncState = std::variant<WalletTxConfirmed, WalletTxInMempool, WalletTxInactive>;

/** A destination taken from a key manager while a transaction is built; it goes back to the
 *  manager unless kept. */
class DestinationReservation
{
public:
    DestinationReservation(CWallet& wallet, OutputType type) : m_wallet{wallet}, m_type{type} {}
    DestinationReservation(const DestinationReservation&) = delete;
    DestinationReservation& operator=(const DestinationReservation&) = delete;
    /** Returns an unkept destination. */
    ~DestinationReservation();

    util::Result<OutputDestination> ReserveFromPool(bool internal);
    void KeepReservedKey();
    /** Keeps the destination only where its key manager could write that it is handed out; false
     *  leaves it reserved, so that it goes back to the pool. */
    bool KeepReservedKeyIfWritten();
    void ReturnToPool();

private:
    CWallet& m_wallet;
    ScriptPubKeyMan* m_spk_man{nullptr};
    OutputType m_type;
    int64_t m_index{-1};
    OutputDestination m_address{CNoDestination{}};
    bool m_internal{false};
};

/** What a state-update rule did to a record. */
enum class TxUpdateResult {
    TX_UPDATE_NONE = 0,
    TX_UPDATE_CHANGED = 1,
    TX_UPDATE_CHANGED_NOTIFY = 2,
};

/** Options of `CWallet::AddToWallet`'s state update: fills the caller's new record or updates an
 *  existing one; true when something changed. */
using UpdateWalletTxFn = std::function<bool(CWalletTx& wtx, bool new_tx)>;

/**
 * Salted SipHash-2-4 of a transaction id, the key of the wallet's records. Deliberately not
 * noexcept: the map then stores each node's hash, so that growing it and walking its buckets do
 * not hash again every record they pass, which in a large wallet are all cold in memory.
 */
class WalletTxidHasher : public SipSalt
{
public:
    size_t operator()(const uint256& txid) const { return static_cast<size_t>(SipHash256(m_k0, m_k1, txid)); }
};

/** One loaded wallet: its transactions, address book, locked outputs, key managers, flags,
 *  encryption keys and the signals through which its users learn of changes. */
class CWallet final : public WalletStorage, public interfaces::Chain::Notifications
{
public:
    CWallet(interfaces::Chain* chain, const std::string& name, std::unique_ptr<WalletDatabase> database);
    ~CWallet() override;
    CWallet(const CWallet&) = delete;
    CWallet& operator=(const CWallet&) = delete;

    // --- Storage interface of the key managers ---
    std::string GetLogDisplayName() const override;
    WalletDatabase& GetWalletDatabase() const override;
    bool IsWalletFlagSet(uint64_t flag) const override;
    void ClearBlankFlag(WalletBatch& batch) override;
    bool CanSupportFeature(int32_t feature) const override;
    bool RaiseMinVersion(int32_t feature, WalletBatch* batch) override;
    bool RunWithMasterKey(const std::function<bool(const CKeyingMaterial&)>& cb) const override;
    bool HasMasterKeys() const override;
    bool IsWalletLocked() const override;
    void OnKeyManagerToppedUp(const ScriptPlaces& scripts, ScriptPubKeyMan* spkm) override;
    void OnKeysGenerated() override;
    bool IsShutdownRequested() const override
    {
        interfaces::Chain* chain{m_chain ? m_chain : m_shutdown_chain.load()};
        return chain && chain->shutdownRequested();
    }
    /** The node whose shutdown request stops the long work of a wallet not attached to it (one
     *  being migrated), so that a stop does not wait behind that work. */
    std::atomic<interfaces::Chain*> m_shutdown_chain{nullptr};

    // --- Accessors ---
    const std::string& GetName() const { return m_name; }
    interfaces::Chain& chain() const;
    bool HaveChain() const { return m_chain != nullptr; }
    bool IsMasterKeyAbsent() const;
    void LowerBirthTime(int64_t time);
    int64_t GetBirthTime() const { return m_wallet_birth_time.load(); }
    int GetVersion() const { return m_wallet_version.load(); }
    uint64_t GetWalletFlags() const { return m_wallet_flags.load(); }
    NodeClock::time_point NextResubmitTime() const { return m_next_resubmit.load(); }
    const CWalletTx* GetWalletTx(const uint256& txid) const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);

    /** Logs "[name] message" at info level, rate-limited per calling line; messages end with
     *  "\n" themselves. */
    template <typename... Params>
    void WalletLogPrintf(LocatedFormatString<sizeof...(Params)> fmt, const Params&... params) const
    {
        LogWalletLine(GetLogDisplayName(), fmt, params...);
    }

    // --- Flags and feature versions ---
    void SetWalletFlag(uint64_t flags);
    void SetWalletFlagWithDB(WalletBatch& batch, uint64_t flags);
    void UnsetWalletFlag(uint64_t flag);
    void UnsetWalletFlagWithDB(WalletBatch& batch, uint64_t flag);
    void InitWalletFlags(uint64_t flags);
    bool AcceptLoadedFlags(uint64_t flags);
    void SetLoadedVersion(int version)
    {
        LOCK(m_wallet_mutex);
        m_wallet_version = version;
    }
    bool UpgradeWalletVersion(int version, bilingual_str& error);
    void UpgradeDescriptorCaches();
    bool IsLegacy() const { return !IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS); }
    bool CanUseLowRSignatures() const { return !IsWalletFlagSet(WALLET_FLAG_EXTERNAL_SIGNER); }

    // --- Key-manager registry ---
    std::set<ScriptPubKeyMan*> GetActiveKeyManagers() const;
    std::set<ScriptPubKeyMan*> GetAllKeyManagers() const;
    ScriptPubKeyMan* GetActiveKeyManager(OutputType type, bool internal) const;
    bool IsKeyManagerActive(const ScriptPubKeyMan* spkm) const;
    bool IsOwnedByActiveKeyManager(const OutputDestination& dest) const;
    ScriptPubKeyMan* FindKeyManagerById(const uint256& id) const;
    DescriptorScriptPubKeyMan* FindDescriptorKeyManager(const WalletDescriptor& desc) const;
    std::set<ScriptPubKeyMan*> GetKeyManagersForScript(const CScript& script) const;
    /** Copies of the descriptors of the descriptor key managers among GetKeyManagersForScript, in its order. */
    std::vector<WalletDescriptor> GetDescriptorsForScript(const CScript& script) const;
    std::unique_ptr<SigningProvider> GetSolvingProviderForScript(const CScript& script) const;
    std::unique_ptr<SigningProvider> GetSolvingProviderForScript(const CScript& script, SigningData& sigdata) const;
    /** The solving data `GetSolvingProviderForScript` would copy for a script, lent by the first
     *  manager of its cache entry; null when that manager has none ready or no manager of the cache
     *  knows the script (then ask for the copy). Valid while the wallet lock is held. */
    const SigningProvider* LentSolvingDataForScript(const CScript& script) const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    std::optional<bool> IsInternalScriptPubKeyMan(ScriptPubKeyMan* spkm) const;
    bool AllKeyManagersHD() const;
    unsigned int GetTotalKeyPoolSize() const;
    bool HasEncryptedKeys() const;
    bool CanProvideAddresses(bool internal);
    bool TopUpAllKeyManagers(unsigned int size = 0);
    bool SignInputsWithKeyManagers(CMutableTransaction& tx, const std::map<COutPoint, Coin>& coins, int sighash,
                                   std::map<int, bilingual_str>& input_errors,
                                   std::optional<CAmount>* input_amount = nullptr) const;
    void AddKeyManager(const uint256& id, std::unique_ptr<ScriptPubKeyMan> spkm);
    void CacheScriptsOfKeyManager(const ScriptPlaces& scripts, ScriptPubKeyMan* spkm);
    /** Changes whenever the key managers' answers about a script they already watch may change: a
     *  manager added, replaced, updated or removed, or a watched script gaining another manager.
     *  Values are never reused, in this wallet or any other, so cached coin facts copied between
     *  wallets never pass for current. */
    uint64_t KeyManagerGeneration() const { return m_key_manager_generation.load(std::memory_order_relaxed); }
    void NewKeyManagerGeneration();
    /** The same for the address book's labels: changes whenever an entry's label may appear, change
     *  or go. */
    uint64_t AddressBookGeneration() const { return m_address_book_generation.load(std::memory_order_relaxed); }
    void NewAddressBookGeneration();
    void ConnectKeyManagerNotifiers();
    /** Drops the chain's registration and returns once the notifications already queued for it
     *  have run; they take the wallet lock, so it must not be held. */
    void DetachChainNotifications();

    // --- Legacy key manager (non-descriptor wallets) ---
    void SetupLegacyKeyManager();
    LegacyScriptPubKeyMan* GetLegacyKeyManager() const;
    LegacyDataSPKM* GetLegacyKeyData() const;
    LegacyScriptPubKeyMan* GetOrCreateLegacyKeyManager();
    LegacyDataSPKM* GetOrCreateLegacyKeyData();
    bool AddImportedScripts(const std::set<CScript>& scripts, int64_t timestamp);
    bool AddImportedPubKeys(const std::vector<std::pair<CKeyID, bool>>& ordered_pubkeys,
                            const std::map<CKeyID, CPubKey>& pubkey_map,
                            const std::map<CKeyID, std::pair<CPubKey, KeyOrigin>>& key_origins, bool add_keypool,
                            int64_t timestamp);
    bool AddImportedPrivKeys(const std::map<CKeyID, CKey>& privkey_map, int64_t timestamp);
    /** Watches the output scripts; with `apply_label` each one with a destination gets an
     *  address-book entry with the label, purpose receive. */
    bool AddImportedScriptPubKeys(const std::string& label, const std::set<CScript>& scripts, bool have_solving_data,
                                  bool apply_label, int64_t timestamp);
    unsigned int ExternalKeyPoolSize() const;
    std::optional<int64_t> OldestKeyPoolTime() const;
    void UpgradeLegacyKeyOrigins();
    /** The birth time of every key of the legacy key manager: its metadata's creation time, else
     *  the time of the earliest block with a wallet output involving it (or of the block 144 below
     *  the last processed one) minus TIMESTAMP_WINDOW. */
    std::map<CKeyID, int64_t> GetKeyBirthTimes() const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);

    // --- Descriptor key managers ---
    void SetupDescriptorScriptPubKeyMans() EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** The active managers of an external-signer wallet, from the descriptors the signer reports. */
    void SetupExternalSignerKeyManagers() EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    void SetupDescriptorKeyManagersFromNewSeed(WalletBatch& batch);
    void SetupDescriptorKeyManagersFromMasterKey(WalletBatch& batch, const ExtendedPrivateKey& master_key);
    DescriptorScriptPubKeyMan& SetupDescriptorScriptPubKeyMan(WalletBatch& batch, const ExtendedPrivateKey& master_key,
                                                              OutputType type, bool internal);
    DescriptorScriptPubKeyMan& LoadDescriptorKeyManager(const uint256& id, const WalletDescriptor& desc);
    void LoadActiveScriptPubKeyMan(const uint256& id, OutputType type, bool internal);
    void AddActiveScriptPubKeyManWithDb(WalletBatch& batch, const uint256& id, OutputType type, bool internal);
    void ActivateKeyManager(const uint256& id, OutputType type, bool internal);
    void DeactivateScriptPubKeyMan(const uint256& id, OutputType type, bool internal);
    DescriptorScriptPubKeyMan* AddOrUpdateWalletDescriptor(WalletDescriptor& desc, const FlatSigningProvider& signing_keys,
                                                           const std::string& label, bool internal);
    /** The descriptor managers as a descriptor import finds them: which exist, which are active,
     *  and each one's descriptor. */
    struct DescriptorManagersState {
        std::map<uint256, WalletDescriptor> descriptors;
        std::map<OutputType, ScriptPubKeyMan*> external;
        std::map<OutputType, ScriptPubKeyMan*> internal;
    };
    DescriptorManagersState SaveDescriptorManagers() const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** Puts the managers back as saved after an import whose transaction did not commit: the ones
     *  it made go, the ones it changed get their descriptors back, the active ones are active again. */
    void RestoreDescriptorManagers(const DescriptorManagersState& state) EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    std::optional<CKey> GetKey(const CKeyID& keyid) const;
    std::set<ExtendedPublicKey> GetActiveHDPubKeys() const;

    // --- Transactions ---
    /** Adds or updates a transaction; null when the record could not be written, and memory then
     *  as the file has it (a new record gone, an updated one in its old state). */
    CWalletTx* AddToWallet(CTransactionRef tx, const WalletTxState& state, const UpdateWalletTxFn& update_wtx = nullptr,
                           bool fFlushOnClose = true, bool rescanning_old_block = false);
    /** Inserts a record read from the database (or copied by migration); `fill_wtx` fills it and may
     *  refuse. False when refused. */
    bool InsertLoadedRecord(const uint256& hash, const UpdateWalletTxFn& fill_wtx);
    /** While on, loaded records join the order index only when it is turned off again: the
     *  records of a file come in txid order, and one sorted build is far cheaper than as many
     *  insertions at random places. Turned on over a wallet that holds no record yet, it also
     *  spares each new spender the lookup of its parents for as long as no loaded record is
     *  block-conflicted: nothing has queried the records (none has cached amounts to forget) and
     *  no parent has a conflict to pass on. */
    void DeferOrderIndex(bool defer);
    /** Makes room for `count` more loaded records at once, instead of growing the maps (and
     *  passing over every record in them) again and again while they arrive. */
    void ReserveLoadedRecords(size_t count);
    /** Removes records from the database in one transaction of its own, and from memory once it
     *  commits; only the removed records' own spends go. */
    util::Result<void> RemoveTxs(const std::vector<uint256>& txids);
    /** The same within the caller's database transaction; memory changes when that commits. */
    util::Result<void> RemoveTxs(WalletBatch& batch, const std::vector<uint256>& txids);
    bool MarkReplaced(const uint256& original, const uint256& replacement);
    bool AbandonTransaction(const uint256& hashTx);
    /** Gives transactions without an order position one, in time order. */
    WalletLoadResult RenumberTransactionOrder();
    /** The next order position, its successor stored (through `batch` when given); nothing, and
     *  nothing changed, when the store failed. */
    std::optional<int64_t> IncOrderPosNext(WalletBatch* batch = nullptr) EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    void SetNextOrderPos(int64_t pos) EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex) { m_next_order_pos = pos; }
    /** Wallet transactions spending the outpoint. */
    std::set<uint256> GetSpenders(const COutPoint& outpoint) const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    bool IsSpent(const COutPoint& outpoint) const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** IsSpent of output `n` of a record, answered without a search when no wallet transaction
     *  spends any output of the record (which the record keeps once counted). */
    bool IsSpentOutputOf(const CWalletTx& wtx, uint32_t n) const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    size_t CountTransactions() const
    {
        LOCK(m_wallet_mutex);
        return mapWallet.size();
    }
    std::vector<uint256> ListTransactionsInOrder() const;
    /** Calls `visit` for each transaction from the highest order position down, until it answers false. */
    void VisitTransactionsNewestFirst(const std::function<bool(const CWalletTx&)>& visit) const
        EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** `-walletnotify` command lines; %s is the txid, %w the wallet name, %b the block, %h the height. */
    std::vector<std::string> m_walletnotify_commands;

    // --- Chain position, as the balance and coin queries read it ---
    void SetLastBlockProcessed(int height, const uint256& hash) EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex)
    {
        m_last_block_processed_height = height;
        m_last_block_processed_hash = hash;
    }
    int GetLastBlockHeight() const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex) { return m_last_block_processed_height; }
    /** Why the wallet no longer follows the chain, when a chain event or a flush found that it can
     *  no longer reach its file: the refusal its writes get. Empty while it follows the chain. */
    std::optional<bilingual_str> SetAsideReason() const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex) { return m_set_aside; }
    /** Sets the wallet aside when the file it holds open was deleted; true when it is set aside.
     *  Returns false without looking while another thread holds the wallet lock. */
    bool SetAsideIfFileDeleted() EXCLUSIVE_LOCKS_REQUIRED(!m_wallet_mutex);
    /** Blocks on top of (and including) the transaction's; negative for a block conflict, else 0. */
    int GetTxConfirmationDepth(const CWalletTx& wtx) const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    bool IsImmatureCoinbaseTx(const CWalletTx& wtx) const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** Forgets the cached amounts of every transaction. */
    void ClearCachedAmounts();

    // --- Address book ---
    bool SetAddressBookEntry(const OutputDestination& address, const std::string& label,
                             const std::optional<AddressPurpose>& purpose);
    bool SetAddressBookEntryWithDB(WalletBatch& batch, const OutputDestination& address, const std::string& label,
                                   const std::optional<AddressPurpose>& purpose);
    /** Removes a foreign entry and its records in one database transaction; own ones stay. */
    bool DelAddressBook(const OutputDestination& address);
    bool DelAddressBookWithDB(WalletBatch& batch, const OutputDestination& address);
    std::optional<AddressBookEntry> LookupAddressBookEntry(const OutputDestination& dest,
                                                           bool allow_change = false) const;
    using AddressBookVisitor = std::function<void(const OutputDestination& dest, const std::string& label,
                                                  bool is_change, const std::optional<AddressPurpose>& purpose)>;
    void VisitAddressBook(const AddressBookVisitor& visitor) const;
    std::set<std::string> ListAddrBookLabels(const std::optional<AddressPurpose>& purpose) const;
    struct AddrBookFilter {
        std::optional<std::string> label;
        bool skip_change{true};
    };
    std::vector<OutputDestination> ListAddrBookAddresses(const std::optional<AddrBookFilter>& filter) const;
    using ScriptUsageTxCallback = std::function<void(const CWalletTx& wtx)>;
    using ScriptUsageOutputCallback = std::function<void(const CWalletTx& wtx, size_t output_index)>;
    //! None, once per transaction that pays a script, or once per such output.
    using ScriptUsageCallback = std::variant<std::monostate, ScriptUsageTxCallback, ScriptUsageOutputCallback>;
    /** Whether a script of the set was received on; with a callback, whether a wallet transaction
     *  pays one of them, calling it for each such transaction or output. */
    bool FindScriptUsage(const std::set<CScript>& scripts, const ScriptUsageCallback& callback = {}) const;
    size_t AddressBookSize() const
    {
        LOCK(m_wallet_mutex);
        return m_address_book.size();
    }
    /** Loader helpers: they only change memory. */
    void LoadAddressBookName(const OutputDestination& dest, const std::string& label);
    void LoadAddressBookPurpose(const OutputDestination& dest, const std::optional<AddressPurpose>& purpose);
    void LoadUsedMark(const OutputDestination& dest);
    void LoadReceiveRequest(const OutputDestination& dest, const std::string& id, const std::string& request);
    /** Sets or clears the avoid-reuse mark and its record; false for no destination. */
    bool SetDestinationUsedMark(WalletBatch& batch, const OutputDestination& dest, bool used);
    bool IsDestinationUsed(const OutputDestination& dest) const;
    bool WriteReceiveRequest(WalletBatch& batch, const OutputDestination& dest, const std::string& id,
                             const std::string& request);
    bool EraseReceiveRequest(WalletBatch& batch, const OutputDestination& dest, const std::string& id);
    std::vector<std::string> GetReceiveRequests() const;

    // --- Destinations and locked coins ---
    util::Result<OutputDestination> NewReceivingDestination(OutputType type, const std::string& label);
    util::Result<OutputDestination> NewChangeDestination(OutputType type);
    /** The output type of a transaction's change, from the requested type, the default address
     *  type, the recipients' kinds and the change managers the wallet has. */
    OutputType ChooseChangeOutputType(const std::optional<OutputType>& change_type,
                                      const std::vector<OutputDestination>& recipients) const;
    bool LockOutput(const COutPoint& output, WalletBatch* batch = nullptr);
    bool UnlockOutput(const COutPoint& output, WalletBatch* batch = nullptr);
    bool UnlockAllOutputs();
    bool IsCoinLocked(const COutPoint& output) const;
    void ListLockedOutputs(std::vector<COutPoint>& out) const;

    // --- Ownership ---
    OwnershipType IsMineScript(const CScript& script) const;
    /** IsMineScript's answer with the key manager listed first for the script in the script cache,
     *  whose solving data the coin listings read, from one search; null unless that manager's
     *  place for the script is current (its solving data is then that of its present descriptor). */
    std::pair<OwnershipType, const ScriptPubKeyMan*> IsMineScriptWithFirstManager(const CScript& script) const;
    /** Starts reading what ownership answers for these outputs' scripts will read, so that a walk
     *  asking about one output after another waits on memory once for a run of them. */
    void PrefetchScriptOwners(std::span<const CTxOut> outputs) const { m_script_manager_cache.Prefetch(outputs); }
    OwnershipType IsMineDestination(const OutputDestination& dest) const;
    OwnershipType IsMineOutput(const CTxOut& txout) const;
    OwnershipType IsMineOutPoint(const COutPoint& outpoint) const;
    /** Value of the wallet's own output the input spends, 0 when it spends none of them. */
    CAmount GetInputDebit(const CTxIn& txin, OwnershipFilter filter) const;
    /** Sum over the inputs; throws std::runtime_error "GetDebit: value out of range" past the money
     *  range. With `past_range`, a sum of values in the range may pass it (a transaction built from a
     *  damaged wallet file's coins spends more than any chain accepts, and the wallet's figures of it
     *  still answer); only a value outside the range or a sum beyond 64 bits is refused. */
    CAmount GetDebit(const CTransaction& tx, OwnershipFilter filter, bool past_range = false) const;
    bool HasOwnedInput(const CTransaction& tx) const;
    /** The avoid-reuse test: the script pays to a destination marked used. */
    bool IsUsedScript(const CScript& script) const;
    std::vector<WalletDescriptor> DescriptorsForScript(const CScript& script) const;

    // --- Signing ---
    /** Signs every input from the wallet's own coins; false, with nothing signed, when an input
     *  spends a coin the wallet does not hold. The caller holds the wallet lock. */
    bool SignWithWalletCoins(CMutableTransaction& tx) const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    std::optional<common::PSBTError> FillTransactionPSBT(PartiallySignedTransaction& psbtx, bool& complete,
                                                         int sighash_type = SIGHASH_DEFAULT, bool sign = true,
                                                         bool bip32derivs = true, size_t* n_signed = nullptr,
                                                         bool finalize = true,
                                                         std::vector<bilingual_str>* warnings = nullptr) const
        LOCKS_EXCLUDED(m_wallet_mutex);
    SigningResult SignMessageWithFormat(MessageSignatureFormat format, const std::string& message,
                                        const OutputDestination& dest, std::string& signature) const;
    util::Result<void> ShowAddressOnSigner(const OutputDestination& dest) const LOCKS_EXCLUDED(m_wallet_mutex);

    // --- Encryption and locking ---
    bool EncryptWithPassphrase(const SecureString& passphrase);
    /** Stretches the passphrase outside the wallet lock (taken only to copy the master key records
     *  and then to try the stretched keys), so that block notifications and other wallet work do not
     *  wait for the stretching. */
    bool UnlockWithPassphrase(const SecureString& passphrase);
    /** The keys stretched from one passphrase for the master key records as they were when read:
     *  the costly half of an unlock, made without the wallet lock. */
    struct StretchedPassphrase {
        struct Stretched {
            CMasterKey record;
            //! Null when the record's derivation is refused.
            std::unique_ptr<PassphraseCrypter> crypter;
        };
        std::map<uint32_t, Stretched> by_id;
    };
    StretchedPassphrase StretchPassphrase(const SecureString& passphrase) const;
    /** The locked half of an unlock: tries each master key record with its stretched key (a record
     *  changed since it was stretched is stretched again here). */
    bool UnlockWithStretchedPassphrase(const SecureString& passphrase, const StretchedPassphrase& stretched)
        EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    //! Called before each record's passphrase stretching; for tests that watch the wallet lock.
    std::function<void()> m_before_stretching;
    bool UnlockWithMasterKey(const CKeyingMaterial& master_key);
    bool LockWallet();
    /** DONE_NOT_REWRITTEN also sets `ReplacedSecretsMayRemain`. */
    PassphraseOutcome ChangePassphrase(const SecureString& old_passphrase, const SecureString& new_passphrase);
    /** True when the last encryption or passphrase change that took effect could not rewrite the
     *  file: what it replaced (keys in the clear, the master key under the old passphrase) may
     *  remain in it until a later one rewrites it. Both run under the master key lock, so a caller
     *  that holds it from its call to this reading learns of its own call. */
    bool ReplacedSecretsMayRemain() const { return m_replaced_secrets_may_remain; }
    /** Of those: the file was rewritten, and only an old log file of its environment, which the
     *  next load removes, still holds what was replaced. */
    bool ReplacedSecretsOnlyInLog() const { return m_replaced_secrets_in_log_only; }
    /** Loader: stores a master key record; false for an id already held. */
    bool LoadMasterKey(uint32_t id, const CMasterKey& key);
    std::map<uint32_t, CMasterKey> GetMasterKeys() const
    {
        LOCK(m_wallet_mutex);
        return m_master_keys;
    }
    void ClearMasterKeys()
    {
        LOCK(m_wallet_mutex);
        m_master_keys.clear();
        m_has_master_keys = false;
    }

    // --- Loading ---
    /** Fills a freshly constructed wallet from its database's records. With `skip_destination_pass`
     *  the output destinations of the loaded transactions are not entered in the address book, so
     *  the book holds only what the file holds. */
    WalletLoadResult LoadWallet(bool skip_destination_pass = false);
    /** A loaded wallet on `database`, set up on its first run with `creation_flags` and configured
     *  from the context's options; null with `error` set on failure. Released by ReleaseWalletObject.
     *  Only a database without any record gets a first run, and only when `setup` allows one. */
    static std::shared_ptr<CWallet> Create(WalletContext& context, const std::string& name,
                                           std::unique_ptr<WalletDatabase> database, uint64_t creation_flags,
                                           bilingual_str& error, std::vector<bilingual_str>& warnings,
                                           WalletSetup setup = WalletSetup::NEW_IF_EMPTY);

    // --- Following the chain: notifications, syncing, state changes, rescans, commits ---
    // (wallet_chain.cpp, wallet_rescan.cpp, wallet_commit.cpp)
    void transactionAddedToMempool(const CTransactionRef& tx) override;
    void transactionRemovedFromMempool(const CTransactionRef& tx, MemPoolRemovalReason reason) override;
    void blockAttached(ChainstateRole role, const interfaces::BlockInfo& block) override;
    void blockDisconnected(const interfaces::BlockInfo& block) override;
    void tipUpdated() override;

    /** Records the transaction when it pays to or spends from the wallet (or, with `update`, is
     *  already in it); a confirmed one first marks the wallet's spenders of its inputs
     *  conflicted. True when it was recorded; throws when the record cannot be written. */
    bool RecordTransactionIfRelevant(const CTransactionRef& tx, const WalletTxSyncState& state, bool update,
                                     bool rescanning_old_block) EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** RecordTransactionIfRelevant, then the recorded transaction's parents recompute their amounts. */
    bool SyncChainTransaction(const CTransactionRef& tx, const WalletTxSyncState& state, bool update = true,
                              bool rescanning_old_block = false) EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** Marks the transaction and its descendants conflicted by the block, unless they already
     *  are at least as deep. */
    void MarkConflicted(const uint256& block_hash, int conflicting_height, const uint256& txid);
    /** The rule applied to the transaction and its descendants, every changed record written. */
    void PropagateTxState(const uint256& txid, const std::function<TxUpdateResult(CWalletTx&)>& rule)
        EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    void SetLastProcessedBlockInMemory(int height, const uint256& hash) EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex)
    {
        SetLastBlockProcessed(height, hash);
    }
    /** Moves the last processed block and writes its locator. */
    void SetLastProcessedBlock(int height, const uint256& hash) EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** Writes the last processed block's locator as the best block; failures wait for the next save. */
    void SaveBestBlockLocator() EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** Runs `apply` (a block's or a pool transaction's changes) inside one database transaction
     *  that every write of it joins, and commits it; a refused commit throws as a refused record
     *  write does. */
    void WriteChainChanges(const std::function<void()>& apply) EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** Runs a chain event's handling. A record it could not write because the wallet's file can
     *  no longer be reached sets the wallet aside; any other ends the node in order. */
    void FollowChain(const std::function<void()>& handle);
    /** Stops following the chain for good in this session, saying why. */
    void SetAside(const bilingual_str& why) EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    void SyncAddedToMempool(const CTransactionRef& tx);
    void SyncRemovedFromMempool(const CTransactionRef& tx, MemPoolRemovalReason reason);
    void SyncBlockAttached(ChainstateRole role, const interfaces::BlockInfo& block);
    void SyncBlockDisconnected(const interfaces::BlockInfo& block);
    /** Copies the database to `destination` after writing the best-block locator, so that a wallet
     *  restored from the copy rescans from where this one stands. Takes the wallet lock. A refused copy
     *  sets `error` to why (BackupFailureText). */
    bool BackupToFile(const std::string& destination, bilingual_str& error);
    bool BackupToFile(const std::string& destination)
    {
        bilingual_str error;
        return BackupToFile(destination, error);
    }
    void FlushDatabase() { GetWalletDatabase().FlushToDisk(); }
    void CloseDatabase() { GetWalletDatabase().CloseFile(); }
    /** Puts `database` (the same records, opened again elsewhere: a new wallet moved to its name)
     *  in place of the wallet's closed one, which is returned. Only while nothing else uses the
     *  wallet: it is neither attached to the chain nor in a context. */
    std::unique_ptr<WalletDatabase> ExchangeDatabase(std::unique_ptr<WalletDatabase> database);
    uint256 GetLastBlockHash() const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    int BlocksUntilCoinbaseMature(const CWalletTx& wtx) const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** Confirmed above the last block the background validation has reached. */
    bool IsConfirmationAssumed(const CWalletTx& wtx) const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** Returns once the notifications queued up to now have reached the wallet. */
    void WaitUntilChainNotificationsProcessed() EXCLUSIVE_LOCKS_REQUIRED(!m_wallet_mutex);

    bool AbandonTransactionById(const uint256& txid);
    bool CanAbandonTransaction(const uint256& txid) const;
    /** Spent by a wallet transaction that is neither abandoned nor conflicted (in a block or the pool). */
    bool IsOutPointSpent(const COutPoint& outpoint) const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    bool HasSpentOutput(const CTransaction& tx) const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** Every wallet transaction sharing an input with it, itself included. */
    std::set<uint256> GetConflictingTxids(const uint256& txid) const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    std::set<uint256> ListRecordConflicts(const CWalletTx& wtx) const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);

    struct ScanResult {
        enum { SCAN_SUCCESS = 0, SCAN_FAILURE = 1, SCAN_USER_ABORT = 2 } status{SCAN_SUCCESS};
        std::optional<uint256> last_scanned_block_hash;
        std::optional<int> last_scanned_block_height;
        //! The last block that could not be read or left the active chain during the scan.
        uint256 last_failed_block;
    };
    /** Syncs every block from the start block up to the last processed one (or `max_height`);
     *  with a block filter index, blocks whose filter matches no wallet script are skipped. */
    ScanResult ScanForWalletTransactions(const uint256& start_block, int start_height, std::optional<int> max_height,
                                         const WalletRescanReserver& reserver, bool update, bool save_progress);
    /** Rescans from the first block within two hours of the time; the time after which
     *  transactions may be missing (the start time when nothing failed). */
    int64_t RescanFromTime(int64_t start_time, const WalletRescanReserver& reserver, bool update);
    /** Stores the range of an import's rescan about to start (from `start_time`) until it ends;
     *  false when an earlier range is kept instead, which this rescan must then leave in place;
     *  empty when the record could not be written. */
    std::optional<bool> RecordImportRescan(int64_t start_time);
    void ClearImportRescan();
    /** Registers the wallet for chain notifications and scans what it missed; false with `error`. */
    static bool AttachToChain(const std::shared_ptr<CWallet>& wallet, interfaces::Chain& chain, bool rescan_required,
                              bilingual_str& error);
    std::atomic<bool> m_scan_uses_passphrase{false};
    std::atomic<std::chrono::steady_clock::time_point> m_scan_started_at{};
    std::atomic<double> m_scan_progress{0};

    /** Records a transaction the wallet built, refreshes its parents and submits it. Throws when
     *  the record cannot be written; a refused submission is reported through `message`. */
    void CommitTransaction(CTransactionRef tx, std::map<std::string, std::string> value_map,
                           std::vector<std::pair<std::string, std::string>> order_form, bilingual_str* message = nullptr);
    bool SubmitTxToMempool(CWalletTx& wtx, std::string& err_string, bool relay) EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** Submits the unconfirmed, unconflicted, unabandoned transactions; unless forced only those
     *  received at least five minutes before the tip. */
    void ResubmitWalletTransactions(bool relay, bool force);
    bool ShouldResubmit() const;
    static NodeClock::time_point DrawNextResubmitTime();
    void SetNextResubmitTime(NodeClock::time_point when) { m_next_resubmit.store(when); }
    /** After loading: every qualifying transaction to the pool without relay (once the node has
     *  loaded its pool file: see ResubmitAfterPoolLoad), then the pool's transactions to the wallet. */
    void SyncWithMempoolAfterLoad();
    /** The resubmission that SyncWithMempoolAfterLoad left for later, once the node's pool file is
     *  loaded; true when it ran. */
    bool ResubmitAfterPoolLoad();
    // --- end of following the chain ---

    // --- Legacy migration (wallet_migrate.cpp); the caller holds the wallet lock ---
    /** Moves the records into a SQLite database that replaces the legacy file; on failure the
     *  legacy file and this wallet's database stay as they were. */
    bool ConvertStorageToSQLite(bilingual_str& error, const StorageMoveCheck& check = nullptr)
        EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    std::optional<MigrationData> GetDescriptorsForLegacy(bilingual_str& error) EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** Installs the new key managers, erases the legacy records and sends every transaction and
     *  address-book entry to the wallet that owns it; writes go through `batch`. */
    util::Result<void> ApplyMigrationData(WalletBatch& batch, MigrationData& data) EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** Whether an output of the transaction is the wallet's. */
    bool IsMineTransaction(const CTransaction& tx) const;

    // --- Settings ---
    int64_t m_keypool_target{1000};
    //! Atomic, like the replace-by-fee default: the GUI's options change both while the wallet runs.
    std::atomic<OutputType> m_addresstype{OutputType::BECH32};
    std::optional<OutputType> m_changetype;
    CFeeRate m_paytxfee{0};
    unsigned int m_txconfirmtarget{144};
    bool m_spendzeroconfchange{true};
    std::atomic<bool> m_walletrbf{true};
    bool m_fallbackfee_enabled{true};
    CFeeRate m_mintxfee{1000};
    CFeeRate m_fallbackfee{0};
    CFeeRate m_discardfee{10000};
    CFeeRate m_consolidatefeerate{10000};
    CAmount m_maxapsfee{0};
    CAmount m_maxtxfee{10000000};
    bool m_broadcast_transactions{false};
    std::atomic<bool> m_abort_rescan{false};
    std::atomic<bool> m_scanning{false};
    std::atomic<int64_t> m_tip_received_time{0};
    int64_t m_relock_time{0};
    Mutex m_passphrase_mutex;

    // --- Signals ---
    boost::signals2::signal<void()> NotifyUnload;
    boost::signals2::signal<void(const OutputDestination& address, const std::string& label, bool is_mine,
                                 std::optional<AddressPurpose> purpose, ChangeType status)>
        NotifyAddressBookChanged;
    boost::signals2::signal<void(const uint256& txid, ChangeType status)> NotifyTransactionChanged;
    boost::signals2::signal<void(const std::string& title, int progress)> NotifyProgress;
    boost::signals2::signal<void(bool have_watch_only)> NotifyWatchOnlyStateChanged;
    boost::signals2::signal<void()> NotifyAddressAvailabilityChanged;
    boost::signals2::signal<void(CWallet* wallet)> NotifyLockStatusChanged;

    /** Taken before `m_wallet_mutex` while the master key is used or wiped. */
    mutable RecursiveMutex m_master_key_mutex;
    mutable RecursiveMutex m_wallet_mutex;

    std::unordered_map<uint256, CWalletTx, WalletTxidHasher> mapWallet GUARDED_BY(m_wallet_mutex);

private:
    /** The memory side of removing records; `notify` false for records the listeners never heard of. */
    void ForgetTransactions(const std::vector<uint256>& txids, bool notify = true) EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** The notify commands of a stored or updated transaction, each on a detached thread. */
    void RunWalletNotify(const uint256& txid, const WalletTxState& state) const;
    /** Tells the listeners of a record that was added or updated: the wallet's signal, the
     *  process-wide signal and the notify commands. */
    void NotifyRecordChanged(const uint256& txid, ChangeType change, const CTransactionRef& tx,
                             const WalletTxState& state) EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** Returns whether the parent was looked up and found among the records. */
    bool IndexSpends(const COutPoint& outpoint, const uint256& txid, WalletBatch* batch)
        EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    void IndexSpends(const CWalletTx& wtx, WalletBatch* batch) EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    void ShareSpenderMetadata(const COutPoint& outpoint) EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    void MarkSpentDestination(WalletBatch& batch, const uint256& txid, unsigned int n, bool used,
                              std::set<OutputDestination>& destinations) EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    void MarkOutputDestinationsUsed(const CWalletTx& wtx) EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** The removal of a foreign entry, through the batch; no notification. */
    bool EraseAddressBookEntry(WalletBatch& batch, const OutputDestination& address)
        EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** Set only while a load that skips the destination pass runs. */
    bool m_skip_destination_pass GUARDED_BY(m_wallet_mutex){false};
    /** False when a record of the chain could not be written. */
    bool AbandonCoinbaseChain(CWalletTx& wtx, WalletBatch& batch) EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** Forgets the cached amounts of the records whose outputs the transaction spends. */
    void ResetSpentRecordCaches(const CTransaction& tx) EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** Forgets the cached amounts of the records that spend the record's outputs: a parent that
     *  arrives after its children changes their debits and their trust. Returns how many entries
     *  of the spend index name the record's outputs. */
    size_t ResetSpenderCaches(const CWalletTx& wtx) EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** The same for the records spending one outpoint; returns how many entries name it. */
    size_t ResetSpenderCaches(const COutPoint& outpoint) EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** At the end of a load that skipped the parent lookups: gives every record what indexing its
     *  spends one by one would have left it, how many spend entries name its outputs and whether
     *  any of its inputs' parents is a record. */
    void KeepLoadedSpendFacts() EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** Forgets the cached amounts of the records with an output paying to one of the destinations. */
    void ResetCachesForDestinations(const std::set<OutputDestination>& destinations)
        EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** After a flag change from `before`: forgets the cached amounts that the change makes wrong. */
    void ResetCachesForFlagChange(uint64_t before) EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** Forgets the cached amounts of the records with an output paying to one of the scripts, and
     *  of the records spending such an output. */
    void ResetCachesForScripts(const ScriptPlaces& scripts) EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** Applies `rule` to the transaction and, while it changes something, to its in-wallet
     *  descendants. False when a changed record could not be written through `batch`. */
    bool PropagateTxState(WalletBatch* batch, const uint256& txid,
                          const std::function<TxUpdateResult(CWalletTx&)>& rule) EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    uint32_t ComputeTimeSmart(const CWalletTx& wtx, bool rescanning_old_block) const
        EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    bool EncryptKeysWithinTxn(WalletBatch& batch, uint32_t id, const CMasterKey& record, const CKeyingMaterial& key);
    unsigned int CalibrateIterations(const SecureString& passphrase, const CMasterKey& record,
                                     unsigned int trial) const;

    CKeyingMaterial m_master_key GUARDED_BY(m_wallet_mutex);
    std::atomic<int64_t> m_wallet_birth_time{std::numeric_limits<int64_t>::max()};
    //! Changed under the wallet lock, read without it: key managers ask for features while they hold
    //! their own lock, which the lock order puts after the wallet's.
    std::atomic<int> m_wallet_version{WALLET_VERSION_BASE};
    std::atomic<bool> m_replaced_secrets_may_remain{false};
    std::atomic<bool> m_replaced_secrets_in_log_only{false};
    /** Records how the rewrite after an encryption or a passphrase change ended. */
    void NoteRewrite(RewriteResult result, const char* what_remains);
    std::atomic<NodeClock::time_point> m_next_resubmit;
    std::atomic<bool> m_resubmit_after_pool_load{false};
    std::unordered_multimap<COutPoint, uint256, OutpointSaltedHasher> m_tx_spends GUARDED_BY(m_wallet_mutex);
    std::atomic<uint64_t> m_wallet_flags{0};
    interfaces::Chain* m_chain;
    std::string m_name;
    std::unique_ptr<WalletDatabase> m_database;

    std::map<OutputType, ScriptPubKeyMan*> m_external_spk_managers;
    std::map<OutputType, ScriptPubKeyMan*> m_internal_spk_managers;
    std::map<uint256, std::unique_ptr<ScriptPubKeyMan>> m_spk_managers;
    ScriptOwnerIndex m_script_manager_cache;
    std::atomic<uint64_t> m_key_manager_generation;
    std::atomic<uint64_t> m_address_book_generation;

    std::map<uint32_t, CMasterKey> m_master_keys GUARDED_BY(m_wallet_mutex);
    uint32_t m_master_key_max_id GUARDED_BY(m_wallet_mutex){0};
    //! Whether `m_master_keys` holds any key, readable without the wallet lock: key managers ask
    //! while holding their own lock, which is taken after the wallet's.
    std::atomic<bool> m_has_master_keys{false};

    //! Salted hashes of the output scripts of every record ever held (a removed record's stay): a
    //! script that matches none is paid by no record, so deriving it needs no walk over the records.
    std::unordered_set<size_t> m_paid_script_hashes GUARDED_BY(m_wallet_mutex);
    const SipSaltedHasher m_paid_script_hasher;
    void NotePaidScripts(const CWalletTx& wtx) EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);

    TxOrderIndex m_tx_by_order GUARDED_BY(m_wallet_mutex);
    bool m_order_index_deferred GUARDED_BY(m_wallet_mutex){false};
    //! Set while a deferred load into an empty wallet has met no block-conflicted record (see
    //! DeferOrderIndex): spenders then leave their parents alone.
    bool m_skip_parent_lookups GUARDED_BY(m_wallet_mutex){false};
    /** A record waiting for its order index entry; records stay in `mapWallet` while it waits. */
    struct DeferredOrderEntry {
        int64_t pos;
        uint256 hash;
        CWalletTx* wtx;
    };
    std::vector<DeferredOrderEntry> m_deferred_order GUARDED_BY(m_wallet_mutex);
    int64_t m_next_order_pos GUARDED_BY(m_wallet_mutex){0};
    std::map<OutputDestination, AddressBookEntry> m_address_book GUARDED_BY(m_wallet_mutex);
    std::set<COutPoint> m_locked_outputs GUARDED_BY(m_wallet_mutex);
    //! The chain's registration of this wallet: attached while the wallet is made, dropped by
    //! whoever detaches it first (an unload, a failed load, a failed creation).
    Mutex m_chain_handler_mutex;
    std::unique_ptr<interfaces::Handler> m_chain_handler GUARDED_BY(m_chain_handler_mutex);
    int m_last_block_processed_height GUARDED_BY(m_wallet_mutex){-1};
    //! A block's changes failed to commit: no later locator is stored in this session, so the next
    //! start rescans from the last block whose changes are all on disk.
    bool m_best_block_held GUARDED_BY(m_wallet_mutex){false};
    //! Set when the wallet's file could no longer be reached: the wallet follows the chain no more,
    //! and the stored best block stays where the file last had it, for the next load to scan from.
    std::optional<bilingual_str> m_set_aside GUARDED_BY(m_wallet_mutex);
    uint256 m_last_block_processed_hash GUARDED_BY(m_wallet_mutex);
    // --- Following the chain (private) ---
    //! Last block of the background validation while a snapshot chain is active, 0 before the
    //! first; -1 on a normal chain.
    int m_assumed_valid_height GUARDED_BY(m_wallet_mutex){-1};
    // --- end of following the chain (private) ---
};

/** The derivation count that takes about 100 ms: the mean of two estimates made by timing `trial`
 *  rounds and then the first estimate's rounds, never below 25000. */
unsigned int CalibrateDeriveIterations(unsigned int trial,
                                       const std::function<std::chrono::nanoseconds(unsigned int)>& time_derivation);

/** The output type of an output script, when it is one of the four. */
std::optional<OutputType> OutputTypeOfScript(const CScript& script);

/** Holds a wallet's one running rescan for the life of the object. */
class WalletRescanReserver
{
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit WalletRescanReserver(CWallet& wallet) : m_wallet{wallet} {}
    ~WalletRescanReserver();
    WalletRescanReserver(const WalletRescanReserver&) = delete;
    WalletRescanReserver& operator=(const WalletRescanReserver&) = delete;

    /** False while another rescan of the wallet runs. */
    bool TryReserve(bool with_passphrase = false);
    bool isReserved() const;
    std::chrono::steady_clock::time_point CurrentTime() const { return m_clock ? m_clock() : std::chrono::steady_clock::now(); }
    void SetClock(Clock clock) { m_clock = std::move(clock); }

private:
    CWallet& m_wallet;
    bool m_could_reserve{false};
    Clock m_clock;
};

/** The periodic resubmission of every loaded wallet whose time has come. */
void MaybeResubmitWalletTransactions(WalletContext& context);
/** The resubmissions after loading that waited for the node's pool file. */
void ResubmitAfterPoolLoad(WalletContext& context);

} // namespace wallet

#endif // VESSARO_WALLET_WALLET_H
