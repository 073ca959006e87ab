// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_SCRIPTPUBKEYMAN_H
#define VESSARO_WALLET_SCRIPTPUBKEYMAN_H

#include <addresstype.h>
#include <coins.h>
#include <common/messages.h>
#include <common/signmessage.h>
#include <key.h>
#include <logging.h>
#include <outputtype.h>
#include <psbt.h>
#include <pubkey.h>
#include <script/descriptor.h>
#include <script/script.h>
#include <script/sighash.h>
#include <script/signingprovider.h>
#include <sync.h>
#include <tinyformat.h>
#include <uint256.h>
#include <util/hasher.h>
#include <util/result.h>
#include <util/translation.h>
#include <wallet/crypter.h>
#include <wallet/keymetadata.h>
#include <wallet/keypool.h>
#include <wallet/walletdb.h>
#include <wallet/walletutil.h>

#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct SigningData;

namespace wallet {

/** The most positions one ranged descriptor spans. Loading derives and indexes every position, so
 *  a record beyond it is refused at load; top-ups stop there, so the wallet never writes a range
 *  it would then refuse. A million is the most one import may ask for, far above what a wallet
 *  hands out. */
inline constexpr int64_t MAX_DESCRIPTOR_RANGE_POSITIONS{1'000'000};

/** What a key manager answers about an output script. */
enum OwnershipType : unsigned int {
    ISMINE_NO = 0,
    ISMINE_WATCHED = 1,
    ISMINE_SPENDABLE = 2,
};

/** Logs "<display name> <message>" at info level. The line carries the location of the code that
 *  wrote the message, so every such place has its own rate-limit budget. */
template <typename... Params>
void LogWalletLine(const std::string& display_name, LocatedFormatString<sizeof...(Params)> fmt, const Params&... params)
{
    LogPrintFormatted(std::source_location{fmt.loc}, VXLog::LogFlags::ALL, VXLog::Level::Info, /*should_ratelimit=*/true,
                      "%s %s", display_name, tinyformat::formatString(fmt.fmt, params...));
}

/** Where a key manager put a script it derived: the range index and the generation of its script
 *  index at that time (a new generation starts whenever the index is emptied). The wallet's script
 *  cache keeps it, so that a hit answers ownership and finds the solving data without the manager
 *  searching its own index for the script a second time. */
struct ScriptPlace {
    int32_t index{-1};
    uint32_t epoch{0};
};

/** The scripts a key manager reports in one top-up, each with its place. */
using ScriptPlaces = std::map<CScript, ScriptPlace>;

/** The narrow view of its wallet that a key manager has; the wallet object implements it. */
class WalletStorage
{
public:
    virtual ~WalletStorage() = default;
    /** "[name]", "[default wallet]" for the unnamed wallet. */
    virtual std::string GetLogDisplayName() const = 0;
    virtual WalletDatabase& GetWalletDatabase() const = 0;
    virtual bool IsWalletFlagSet(uint64_t flag) const = 0;
    virtual void ClearBlankFlag(WalletBatch& batch) = 0;
    virtual bool CanSupportFeature(int32_t feature) const = 0;
    /** False, and the version as it was, when the raised version could not be written. */
    virtual bool RaiseMinVersion(int32_t feature, WalletBatch* batch) = 0;
    /** Calls `cb` with the in-memory master key (empty while locked) under the wallet lock. */
    virtual bool RunWithMasterKey(const std::function<bool(const CKeyingMaterial&)>& cb) const = 0;
    virtual bool HasMasterKeys() const = 0;
    virtual bool IsWalletLocked() const = 0;
    /** The manager derived these scripts: the wallet maps them to it. */
    virtual void OnKeyManagerToppedUp(const ScriptPlaces& scripts, class ScriptPubKeyMan* spkm) = 0;
    /** A key-pool manager generated keys: outputs already recorded may pay them. Like every top-up,
     *  runs under the wallet lock. */
    virtual void OnKeysGenerated() {}
    /** The node is shutting down: long derivation work stops at its next consistent point. */
    virtual bool IsShutdownRequested() const { return false; }
};

/** How many positions or keys a long top-up derives between two checks for shutdown. */
inline constexpr int64_t TOP_UP_INTERRUPT_STRIDE{1000};

/** A destination seen used on the chain; the descriptor manager leaves `internal` unset. */
struct UsedDestination {
    OutputDestination dest;
    std::optional<bool> internal;
};

using ScriptSet = std::unordered_set<CScript, SipSaltedHasher>;

/** The interface through which the wallet uses every kind of key manager. The defaults answer
 *  for a manager that does not offer the operation. */
class ScriptPubKeyMan
{
public:
    explicit ScriptPubKeyMan(WalletStorage& storage) : m_storage{storage} {}
    virtual ~ScriptPubKeyMan() = default;

    virtual util::Result<OutputDestination> GetNewDestination(OutputType type);
    virtual OwnershipType IsMine(const CScript& /*script*/) const { return ISMINE_NO; }
    /** `IsMine` for a script the manager reported at `place`. */
    virtual OwnershipType IsMineAt(const CScript& script, const ScriptPlace& /*place*/) const { return IsMine(script); }
    /** Whether the master key decrypts the manager's encrypted keys; may throw. */
    virtual bool CheckDecryptionKey(const CKeyingMaterial& /*master_key*/) { return false; }
    virtual bool EncryptKeys(const CKeyingMaterial& /*master_key*/, WalletBatch* /*batch*/) { return false; }
    virtual util::Result<OutputDestination> TakeReservedDestination(OutputType type, bool internal, int64_t& index,
                                                                    KeyPoolEntry& keypool);
    virtual void MarkDestinationKept(int64_t /*index*/, OutputType /*type*/) {}
    /** Keeps a reserved destination only where the file takes what keeping it writes; false leaves
     *  it reserved, to be returned. A manager that writes nothing to keep a destination keeps it. */
    virtual bool KeepDestinationIfWritten(int64_t index, OutputType type)
    {
        MarkDestinationKept(index, type);
        return true;
    }
    virtual void ReturnReservedDestination(int64_t /*index*/, bool /*internal*/, const OutputDestination& /*addr*/) {}
    /** Fills the pool of derived keys or scripts; size 0 means the configured size. */
    virtual bool TopUpKeys(unsigned int /*size*/ = 0) { return false; }
    virtual std::vector<UsedDestination> MarkUnusedAddresses(const CScript& /*script*/) { return {}; }
    virtual bool IsActiveScript(const CScript& script) const = 0;
    virtual bool SetupKeyGeneration(bool /*force*/ = false) { return false; }
    virtual bool IsHierarchical() const { return false; }
    virtual bool CanHandOutAddresses(bool /*internal*/ = false) { return false; }
    virtual bool Upgrade(int /*prev_version*/, int /*new_version*/, bilingual_str& /*error*/) { return true; }
    virtual bool HasPrivateKeys() const { return false; }
    virtual bool HasEncryptedKeys() const { return false; }
    virtual void RewriteRecords() {}
    virtual std::optional<int64_t> OldestKeyPoolTime() const;
    virtual unsigned int KeyPoolSize() const { return 0; }
    virtual int64_t FirstKeyTime() const { return 0; }
    virtual std::unique_ptr<KeyMetadataRecord> MetadataForDestination(const OutputDestination& /*dest*/) const
    {
        return nullptr;
    }
    virtual std::unique_ptr<SigningProvider> SolvingProviderForScript(const CScript& /*script*/) const { return nullptr; }
    /** The solving data that `SolvingProviderForScript` copies for a script reported at `place`,
     *  lent without a copy; null when the manager has none ready (the caller then asks for the
     *  copy). The data stays valid while the wallet lock is held: only changes of the descriptor
     *  or its cache drop it, and they run under that lock. */
    virtual const SigningProvider* SolvingDataAt(const ScriptPlace& /*place*/) const { return nullptr; }
    /** Whether a script reported at `place` still derives from the manager's present descriptor
     *  there (no index emptied since). */
    virtual bool IsCurrentPlace(const ScriptPlace& /*place*/) const { return false; }
    virtual bool CanSolveScript(const CScript& /*script*/, SigningData& /*sigdata*/) const { return false; }
    virtual bool SignInputs(CMutableTransaction& /*tx*/, const std::map<COutPoint, Coin>& /*coins*/, int /*sighash*/,
                            std::map<int, bilingual_str>& /*input_errors*/, std::optional<CAmount>* /*report*/) const
    {
        return false;
    }
    virtual SigningResult SignMessageForKey(MessageSignatureFormat /*format*/, const std::string& /*message*/,
                                            const OutputDestination& /*dest*/, std::string& /*signature*/) const
    {
        return SigningResult::SIGN_FAILED;
    }
    virtual std::optional<common::PSBTError> FillPSBT(PartiallySignedTransaction& /*psbt*/,
                                                      const PrecomputedTransactionData& /*txdata*/,
                                                      int /*sighash_type*/ = SIGHASH_DEFAULT, bool /*sign*/ = true,
                                                      bool /*bip32derivs*/ = false, int* /*n_signed*/ = nullptr,
                                                      bool /*finalize*/ = true,
                                                      std::vector<bilingual_str>* /*warnings*/ = nullptr) const
    {
        return common::PSBTError::PSBT_NOT_SUPPORTED_BY_SIGNER;
    }
    virtual uint256 KeyManagerId() { return uint256{}; }
    virtual ScriptSet ScriptsFromIndex() const { return {}; }

    /** Logs "<[wallet name]> <message>" at info level, rate-limited per calling line. */
    template <typename... Params>
    void WalletLogPrintf(LocatedFormatString<sizeof...(Params)> fmt, const Params&... params) const
    {
        LogWalletLine(m_storage.GetLogDisplayName(), fmt, params...);
    }

    /** Watch-only scripts appeared (true) or the last one went (false). */
    boost::signals2::signal<void(bool have_watch_only)> OnWatchOnlyChanged;
    /** The addresses this manager can hand out may have changed. */
    boost::signals2::signal<void()> OnCanGetAddressesChanged;
    /** The manager's earliest key time changed. */
    boost::signals2::signal<void(ScriptPubKeyMan* spkm, int64_t new_birth_time)> OnFirstKeyTimeChanged;

protected:
    WalletStorage& m_storage;
};

/**
 * Signs a message in one of the generic forms: the proof transaction for the destination is
 * signed with the provider's keys; SIMPLE gives the witness stack alone when the input script is
 * empty, otherwise (and for FULL) the whole signed transaction, both in Base64.
 */
SigningResult SignGenericMessage(MessageSignatureFormat format, const SigningProvider& provider,
                                 const std::string& message, const OutputDestination& dest, std::string& signature);

/** Whether a PSBT input's recorded hash type allows signing with the requested one. While the
 *  unified hash is in force its flag is set aside, and type 0 stands for ALL on the flagged side. */
bool PsbtSighashMatches(int recorded, int requested, bool unified_in_force);

/** The key manager of one output descriptor: derives and caches the scripts of a range of
 *  indexes, hands out the next one as an address and keeps the range ahead by its pool size. */
class DescriptorScriptPubKeyMan : public ScriptPubKeyMan
{
public:
    DescriptorScriptPubKeyMan(WalletStorage& storage, int64_t keypool_size);
    DescriptorScriptPubKeyMan(WalletStorage& storage, const WalletDescriptor& descriptor, int64_t keypool_size);

    util::Result<OutputDestination> GetNewDestination(OutputType type) override;
    OwnershipType IsMine(const CScript& script) const override;
    OwnershipType IsMineAt(const CScript& script, const ScriptPlace& place) const override;
    bool CheckDecryptionKey(const CKeyingMaterial& master_key) override;
    /** Encrypts every plain key and writes it through `batch`; false (the caller then abandons
     *  its transaction) when a key cannot be encrypted or its record cannot be written. */
    bool EncryptKeys(const CKeyingMaterial& master_key, WalletBatch* batch) override;
    util::Result<OutputDestination> TakeReservedDestination(OutputType type, bool internal, int64_t& index,
                                                            KeyPoolEntry& keypool) override;
    void ReturnReservedDestination(int64_t index, bool internal, const OutputDestination& addr) override;
    bool TopUpKeys(unsigned int size = 0) override;
    //! Where top-ups stop; lowered by tests only, which cannot derive a million positions.
    int64_t m_max_range_positions{MAX_DESCRIPTOR_RANGE_POSITIONS};
    std::vector<UsedDestination> MarkUnusedAddresses(const CScript& script) override;
    bool IsActiveScript(const CScript& script) const override { return IsMine(script) != ISMINE_NO; }
    bool IsHierarchical() const override;
    bool CanHandOutAddresses(bool internal = false) override;
    bool HasPrivateKeys() const override;
    bool HasEncryptedKeys() const override;
    std::optional<int64_t> OldestKeyPoolTime() const override { return std::nullopt; }
    unsigned int KeyPoolSize() const override;
    int64_t FirstKeyTime() const override;
    std::unique_ptr<KeyMetadataRecord> MetadataForDestination(const OutputDestination& dest) const override;
    std::unique_ptr<SigningProvider> SolvingProviderForScript(const CScript& script) const override;
    const SigningProvider* SolvingDataAt(const ScriptPlace& place) const override;
    bool IsCurrentPlace(const ScriptPlace& place) const override;
    bool CanSolveScript(const CScript& script, SigningData& /*sigdata*/) const override { return IsMine(script) != ISMINE_NO; }
    bool SignInputs(CMutableTransaction& tx, const std::map<COutPoint, Coin>& coins, int sighash,
                    std::map<int, bilingual_str>& input_errors, std::optional<CAmount>* report) const override;
    SigningResult SignMessageForKey(MessageSignatureFormat format, const std::string& message,
                                    const OutputDestination& dest, std::string& signature) const override;
    std::optional<common::PSBTError> FillPSBT(PartiallySignedTransaction& psbt, const PrecomputedTransactionData& txdata,
                                              int sighash_type = SIGHASH_DEFAULT, bool sign = true, bool bip32derivs = false,
                                              int* n_signed = nullptr, bool finalize = true,
                                              std::vector<bilingual_str>* warnings = nullptr) const override;
    uint256 KeyManagerId() override;
    ScriptSet ScriptsFromIndex() const override { return ScriptsFromIndex(0); }

    /** The scripts derived at `minimum_index` or later. */
    ScriptSet ScriptsFromIndex(int32_t minimum_index) const;
    /** One past the highest derived index. */
    int32_t CachedRangeEnd() const;

    /** The top-up inside the caller's batch. */
    bool TopUpWithDB(WalletBatch& batch, unsigned int size = 0);

    bool SetupDescriptorGeneration(WalletBatch& batch, const ExtendedPrivateKey& master_key, OutputType addr_type,
                                   bool internal);
    void UpgradeDescriptorCache();
    bool HoldsWalletDescriptor(const WalletDescriptor& desc) const;
    bool CanReplaceWalletDescriptor(const WalletDescriptor& desc, std::string& error) const;
    void UpdateWalletDescriptor(WalletDescriptor& descriptor);
    /** Puts back a descriptor, its range and its cache as the file still holds them, after a
     *  transaction that changed them did not commit; none of the checks of an update. */
    void RestoreWalletDescriptor(const WalletDescriptor& descriptor);
    void WriteDescriptor();
    /** Takes the cache and indexes every position of the range from it. */
    void LoadDescriptorCache(const DescriptorCache& cache);
    /** Takes the cache of a record being read, deriving nothing: a file is read and checked whole
     *  before its positions are indexed (IndexLoadedRange). */
    void StoreLoadedDescriptorCache(const DescriptorCache& cache);
    /** Indexes every position of the range from the cache; false when `interrupted` answered true
     *  first (asked every TOP_UP_INTERRUPT_STRIDE positions). Throws when the cache cannot give a
     *  position or two positions give one script. */
    bool IndexLoadedRange(const std::function<bool()>& interrupted = {});

    void LoadPlainKey(const CKeyID& key_id, const CKey& key);
    bool LoadEncryptedKey(const CKeyID& key_id, const CPubKey& pubkey, const std::vector<unsigned char>& secret);
    void AddDescriptorKey(const CKey& key, const CPubKey& pubkey);

    /** Callers take cs_descriptor_manager first. */
    WalletDescriptor GetWalletDescriptorCopy() const EXCLUSIVE_LOCKS_REQUIRED(cs_descriptor_manager)
    {
        return m_wallet_descriptor;
    }
    bool DescriptorToString(std::string& out, bool with_private_keys) const;

    std::map<CKeyID, CKey> GetKeys() const EXCLUSIVE_LOCKS_REQUIRED(cs_descriptor_manager);
    std::optional<CKey> GetKey(const CKeyID& keyid) const EXCLUSIVE_LOCKS_REQUIRED(cs_descriptor_manager);
    bool HasPrivateKeyFor(const CKeyID& keyid) const EXCLUSIVE_LOCKS_REQUIRED(cs_descriptor_manager);

    std::unique_ptr<FlatSigningProvider> ProviderForScript(const CScript& script, bool include_private) const;
    std::unique_ptr<FlatSigningProvider> ProviderForPubKey(const CPubKey& pubkey) const;

    mutable RecursiveMutex cs_descriptor_manager;

    /** Stores a private key (encrypted when the wallet is) within the caller's batch. */
    bool AddDescriptorKeyWithDB(WalletBatch& batch, const CKey& key, const CPubKey& pubkey)
        EXCLUSIVE_LOCKS_REQUIRED(cs_descriptor_manager);

protected:
    /** Makes `desc` the record of a manager being set up. */
    void UpdateRecordForSetup(WalletDescriptor desc) EXCLUSIVE_LOCKS_REQUIRED(cs_descriptor_manager)
    {
        m_provider_cache.clear();
        m_wallet_descriptor = std::move(desc);
    }
    std::unique_ptr<FlatSigningProvider> SigningProviderForIndex(int32_t index, bool include_private) const
        EXCLUSIVE_LOCKS_REQUIRED(cs_descriptor_manager);
    /** Writes the descriptor record as memory holds it through a new batch; false when the write failed. */
    bool WriteDescriptorRecord() EXCLUSIVE_LOCKS_REQUIRED(cs_descriptor_manager);
    /** What a top-up changes in memory, put back when its writes or its commit fail: positions
     *  cached in memory only would never have their cache written by a later top-up. The cache is
     *  copied only when `with_cache`. */
    struct TopUpState {
        int32_t max_cached_index;
        int32_t range_start;
        int32_t range_end;
        std::optional<DescriptorCache> cache;
    };
    TopUpState SaveTopUpState(bool with_cache) const EXCLUSIVE_LOCKS_REQUIRED(cs_descriptor_manager);
    void RestoreTopUpState(TopUpState state) EXCLUSIVE_LOCKS_REQUIRED(cs_descriptor_manager);

private:
    /** Takes `descriptor` for the one in memory, its indexes and derived keys cleared. */
    void ReplaceWalletDescriptor(const WalletDescriptor& descriptor) EXCLUSIVE_LOCKS_REQUIRED(cs_descriptor_manager);
    std::map<CScript, int32_t> m_script_index GUARDED_BY(cs_descriptor_manager);
    std::map<CPubKey, int32_t> m_pubkey_index GUARDED_BY(cs_descriptor_manager);
    int32_t m_max_cached_index GUARDED_BY(cs_descriptor_manager){-1};
    //! The generation of `m_script_index`: a new one starts whenever the index is emptied, so a
    //! place reported before then no longer vouches for its script.
    uint32_t m_index_epoch GUARDED_BY(cs_descriptor_manager){0};
    std::map<CKeyID, CKey> m_plain_keys GUARDED_BY(cs_descriptor_manager);
    std::map<CKeyID, std::pair<CPubKey, std::vector<unsigned char>>> m_encrypted_keys GUARDED_BY(cs_descriptor_manager);
    bool m_decryption_fully_checked GUARDED_BY(cs_descriptor_manager){false};
    int64_t m_target_pool_size;
    /** The public expansion of each derived index (no private keys), filled by the load and the
     *  top-ups and on demand; in memory only, and dropped wherever the descriptor or its cache is
     *  replaced. */
    mutable std::map<int32_t, FlatSigningProvider> m_provider_cache GUARDED_BY(cs_descriptor_manager);
    WalletDescriptor m_wallet_descriptor GUARDED_BY(cs_descriptor_manager);
};

/** Where a script being tested for ownership sits. */
enum class ScriptNesting {
    TopLevel = 0,
    InsideP2SH = 1,
    InsideWitnessV0 = 2,
};

/** The inner ownership result; the larger value wins when results combine. */
enum class NestedOwnership {
    NotOwned = 0,
    WatchedOnly = 1,
    Spendable = 2,
    /** Not acceptable in its nesting: never spendable, never the wallet's. */
    Invalid = 3,
};

class CWallet;

/** What a legacy wallet becomes: descriptor key managers for everything it can spend (their
 *  keys and caches already written), descriptors of what it watches or only can solve, and the
 *  master key of its active HD chain. */
struct MigrationData {
    ExtendedPrivateKey master_ext_key;
    std::vector<std::pair<std::string, int64_t>> watched_descriptors;
    std::vector<std::pair<std::string, int64_t>> solvable_descriptors;
    std::vector<std::unique_ptr<DescriptorScriptPubKeyMan>> descriptor_key_managers;
    std::shared_ptr<CWallet> watched_side_wallet;
    std::shared_ptr<CWallet> solvable_side_wallet;
};

/** The key ids a script involves, in ascending order. */
std::vector<CKeyID> CollectScriptKeyIds(const CScript& script, const SigningProvider& provider);

/** The steps of a stored key path ("m/0'/1'/5'"); nothing when an element is malformed. */
std::optional<std::vector<uint32_t>> ParseHdKeypath(const std::string& text);

/** True for a pay-to-pubkey script whose key is fully valid. */
bool ExtractRawPublicKey(const CScript& script, CPubKey& pubkey);

/**
 * The key data of a legacy wallet: plain or encrypted keys (never both), redeem and witness
 * scripts, watch-only scripts, key metadata, HD chains and the key pool bookkeeping. Answers
 * ownership and solving questions; it makes no keys (that is the legacy key manager's part).
 */
class LegacyDataSPKM : public ScriptPubKeyMan, public FillableSigningProvider
{
public:
    explicit LegacyDataSPKM(WalletStorage& storage) : ScriptPubKeyMan{storage} {}

    /** The highest key pool index a file keeps: far beyond what a wallet hands out, and low
     *  enough that counting on from it never passes the 64-bit range. */
    static constexpr int64_t MAX_KEYPOOL_INDEX{std::numeric_limits<int64_t>::max() / 2};

    OwnershipType IsMine(const CScript& script) const override;
    bool IsActiveScript(const CScript& script) const override;
    bool CheckDecryptionKey(const CKeyingMaterial& master_key) override;
    std::unique_ptr<SigningProvider> SolvingProviderForScript(const CScript& script) const override;
    bool CanSolveScript(const CScript& script, SigningData& sigdata) const override;
    uint256 KeyManagerId() override;
    ScriptSet ScriptsFromIndex() const override;

    /** Stores a plain key; refused (false) while the store holds encrypted keys. */
    virtual bool AddKeyPubKeyInner(const CKey& key, const CPubKey& pubkey);
    bool HasPrivateKey(const CKeyID& id) const override;
    bool GetPrivateKey(const CKeyID& id, CKey& key) const override;
    bool GetPublicKey(const CKeyID& id, CPubKey& pubkey) const override;
    bool GetKeyOriginInfo(const CKeyID& id, KeyOrigin& origin) const override;
    virtual void LoadKeyMetadata(const CKeyID& id, const KeyMetadataRecord& meta);
    virtual void LoadScriptMetadata(const ScriptId& id, const KeyMetadataRecord& meta);

    // Loaders of the record reader. A false answer means the record cannot be taken: the
    // reader reports the wallet corrupt.
    bool LoadKey(const CKey& key, const CPubKey& pubkey);
    bool LoadCryptedKey(const CPubKey& pubkey, const std::vector<unsigned char>& secret, bool checksum_valid);
    bool LoadCScript(const CScript& script);
    bool LoadWatchOnlyScript(const CScript& script);
    void LoadActiveHDChain(const HDChainState& chain);
    void AddInactiveHDChain(const HDChainState& chain);
    void LoadKeyPoolEntry(int64_t index, const KeyPoolEntry& entry);

    /** Stores an encrypted key; refused (false) while the store holds plain keys. */
    bool AddEncryptedKeyInMem(const CPubKey& pubkey, const std::vector<unsigned char>& secret);
    bool AddWatchOnlyScriptInMem(const CScript& script);

    bool GetWatchPublicKey(const CKeyID& id, CPubKey& pubkey) const;
    bool HasWatchOnlyScript(const CScript& script) const;
    bool HasWatchOnlyScripts() const;
    unsigned int CountExternalPoolKeys() const;

    /** Every output script the keys and scripts could give rise to (invalid ones included). */
    ScriptSet CandidateScripts() const;
    /** The watch-only scripts the ownership test rejects. */
    ScriptSet UnownedWatchOnlyScripts() const;

    /** The ownership core; without `descend` a known nested script counts as spendable. */
    NestedOwnership OwnershipInContext(const CScript& script, ScriptNesting nesting, bool descend) const;

    /**
     * Describes the key data as descriptors for migration, writing the new managers' records in
     * one transaction. An error (nothing committed) when the wallet is locked, the transaction
     * fails, or an owned script would not be carried over exactly once.
     */
    util::Result<MigrationData> MigrateToDescriptor();
    /**
     * Refuses, before anything is written, key data whose descriptors a descriptor wallet would not
     * load: an HD chain's counter becomes the end of a range that the load and the migration both
     * derive in full, so a forged counter would have the migration derive keys for days and leave a
     * wallet that no load accepts.
     */
    util::Result<void> CheckMigratable() const;
    /** Erases every legacy record in one transaction. */
    bool DeleteRecords();

    HDChainState GetActiveHDChain() const
    {
        LOCK(m_lock);
        return m_active_hd_chain;
    }
    /** The stored metadata of a key or a script, when there is some. */
    std::optional<KeyMetadataRecord> GetKeyMetadata(const CKeyID& id) const;
    std::optional<KeyMetadataRecord> GetScriptMetadata(const ScriptId& id) const;
    /** The key ids of the key pool, both sides. */
    std::set<CKeyID> GetKeyPoolKeyIds() const;

    /** One private key as the ordered walk hands it out; the references hold for the call only. */
    struct KeyView {
        const CKeyID& id;
        const CKey& key;
        const CPubKey& pubkey;
        //! Null when no metadata is stored for the key.
        const KeyMetadataRecord* meta;
        bool in_key_pool;
    };
    /**
     * Calls `visit` for every key GetPrivateKey returns, in key-id order, walking the key, public-key,
     * metadata and key-pool maps side by side once: a dump of every key would otherwise pay a tree
     * search per key in each of them. A key that does not decrypt is left out, as GetPrivateKey refuses it.
     */
    void ForEachPrivateKey(const std::function<void(const KeyView&)>& visit) const
        EXCLUSIVE_LOCKS_REQUIRED(m_lock);
    /** Calls `visit` for every script GetScript returns, in script-id order, with its stored metadata
     *  (null when there is none), walking both maps side by side once. */
    void ForEachScript(const std::function<void(const ScriptId& id, const CScript& script,
                                                const KeyMetadataRecord* meta)>& visit) const
        EXCLUSIVE_LOCKS_REQUIRED(m_lock);
    /** How many keys ForEachPrivateKey can hand out at most. */
    size_t PrivateKeyCount() const EXCLUSIVE_LOCKS_REQUIRED(m_lock)
    {
        return m_storage.HasMasterKeys() ? m_encrypted_keys.size() : m_keys.size();
    }
    /** The creation time stored for each of `ids`, in their order, 0 where no metadata is stored:
     *  one walk of the metadata for all of them. */
    std::vector<int64_t> KeyCreationTimes(const std::set<CKeyID>& ids) const;

protected:
    /** Learns the witness key-hash script of a compressed key when implicit segwit is on. */
    void LearnRelatedScripts(const CPubKey& pubkey) EXCLUSIVE_LOCKS_REQUIRED(m_lock);

    /** The public key of a plain key, as it came with the key: deriving it again costs a curve
     *  multiplication per key, and dumps and script listings ask for every key. */
    CPubKey PlainPublicKey(const CKeyID& id, const CKey& key) const EXCLUSIVE_LOCKS_REQUIRED(m_lock);

    std::map<CKeyID, std::pair<CPubKey, std::vector<unsigned char>>> m_encrypted_keys GUARDED_BY(m_lock);
    //! The public keys of the plain keys, by key id; kept when the keys are encrypted (they are no secret).
    std::map<CKeyID, CPubKey> m_plain_pubkeys GUARDED_BY(m_lock);
    std::set<CScript> m_watch_scripts GUARDED_BY(m_lock);
    std::map<CKeyID, CPubKey> m_watch_pubkeys GUARDED_BY(m_lock);
    HDChainState m_active_hd_chain GUARDED_BY(m_lock);
    std::unordered_map<CKeyID, HDChainState, SipSaltedHasher> m_inactive_hd_chains GUARDED_BY(m_lock);
    bool m_decryption_fully_checked GUARDED_BY(m_lock){true};
    std::map<CKeyID, KeyMetadataRecord> m_key_meta GUARDED_BY(m_lock);
    std::map<ScriptId, KeyMetadataRecord> m_script_meta GUARDED_BY(m_lock);
    std::set<int64_t> setInternalKeyPool GUARDED_BY(m_lock);
    std::set<int64_t> setExternalKeyPool GUARDED_BY(m_lock);
    std::set<int64_t> set_pre_split_keypool GUARDED_BY(m_lock);
    int64_t m_max_keypool_index GUARDED_BY(m_lock){0};
    std::map<CKeyID, int64_t> m_pool_index_by_key GUARDED_BY(m_lock);
};

/** The output types a legacy key manager issues. */
extern const std::set<OutputType> LEGACY_OUTPUT_TYPES;

/**
 * The key manager of a legacy wallet that makes keys: the HD chain (m/0'/0'/k' external,
 * m/0'/1'/k' internal) or random keys, the key pool handed out oldest first, imports, encryption,
 * wallet upgrades and signing.
 */
class LegacyScriptPubKeyMan : public LegacyDataSPKM
{
public:
    LegacyScriptPubKeyMan(WalletStorage& storage, int64_t keypool_size)
        : LegacyDataSPKM{storage}, m_target_pool_size{keypool_size}
    {
    }

    util::Result<OutputDestination> GetNewDestination(OutputType type) override;
    bool EncryptKeys(const CKeyingMaterial& master_key, WalletBatch* batch) override;
    util::Result<OutputDestination> TakeReservedDestination(OutputType type, bool internal, int64_t& index,
                                                            KeyPoolEntry& keypool) override;
    void MarkDestinationKept(int64_t index, OutputType type) override;
    bool KeepDestinationIfWritten(int64_t index, OutputType type) override;
    void ReturnReservedDestination(int64_t index, bool internal, const OutputDestination& addr) override;
    bool TopUpKeys(unsigned int size = 0) override;
    std::vector<UsedDestination> MarkUnusedAddresses(const CScript& script) override;
    bool SetupKeyGeneration(bool force = false) override;
    bool IsHierarchical() const override;
    bool CanHandOutAddresses(bool internal = false) override;
    bool Upgrade(int prev_version, int new_version, bilingual_str& error) override;
    bool HasPrivateKeys() const override;
    bool HasEncryptedKeys() const override;
    void RewriteRecords() override;
    std::optional<int64_t> OldestKeyPoolTime() const override;
    unsigned int KeyPoolSize() const override;
    int64_t FirstKeyTime() const override;
    std::unique_ptr<KeyMetadataRecord> MetadataForDestination(const OutputDestination& dest) const override;
    bool SignInputs(CMutableTransaction& tx, const std::map<COutPoint, Coin>& coins, int sighash,
                    std::map<int, bilingual_str>& input_errors, std::optional<CAmount>* report) const override;
    SigningResult SignMessageForKey(MessageSignatureFormat format, const std::string& message,
                                    const OutputDestination& dest, std::string& signature) const override;
    std::optional<common::PSBTError> FillPSBT(PartiallySignedTransaction& psbt, const PrecomputedTransactionData& txdata,
                                              int sighash_type = SIGHASH_DEFAULT, bool sign = true, bool bip32derivs = false,
                                              int* n_signed = nullptr, bool finalize = true,
                                              std::vector<bilingual_str>* warnings = nullptr) const override;

    bool AddKeyPubKeyInner(const CKey& key, const CPubKey& pubkey) override;
    void LoadKeyMetadata(const CKeyID& id, const KeyMetadataRecord& meta) override;
    void LoadScriptMetadata(const ScriptId& id, const KeyMetadataRecord& meta) override;
    bool AddKeyWithPublicKey(const CKey& key, const CPubKey& pubkey) override;
    bool AddCScript(const CScript& script) override;
    std::set<CKeyID> ListKeyIds() const override;

    // Writes that keep the file in step with memory.
    bool AddKeyWithBatch(WalletBatch& batch, const CKey& key, const CPubKey& pubkey);
    bool AddWatchOnlyScriptWithBatch(WalletBatch& batch, const CScript& script);
    bool AddWatchOnlyScriptWithBatch(WalletBatch& batch, const CScript& script, int64_t create_time);
    bool AddWatchOnlyScript(const CScript& script);
    bool AddWatchOnlyScript(const CScript& script, int64_t create_time);
    bool RemoveWatchOnlyScript(const CScript& script);
    bool RemoveWatchOnlyScriptWithBatch(WalletBatch& batch, const CScript& script);
    bool AddKeyOriginWithBatch(WalletBatch& batch, const CPubKey& pubkey, const KeyOrigin& origin);
    /** Throws when the pool record cannot be written. */
    void AddKeypoolPubkeyWithDB(const CPubKey& pubkey, bool internal, WalletBatch& batch);
    bool AddRedeemScriptWithBatch(WalletBatch& batch, const CScript& script);
    bool AddEncryptedKey(const CPubKey& pubkey, const std::vector<unsigned char>& secret);

    // Imports.
    bool AddImportedPrivKeys(const std::map<CKeyID, CKey>& privkey_map, int64_t timestamp);
    bool AddImportedScriptPubKeys(const std::set<CScript>& scripts, bool have_solving_data, int64_t timestamp);
    bool AddImportedScripts(const std::set<CScript>& scripts, int64_t timestamp);
    bool AddImportedPubKeys(const std::vector<std::pair<CKeyID, bool>>& ordered_pubkeys,
                            const std::map<CKeyID, CPubKey>& pubkey_map,
                            const std::map<CKeyID, std::pair<CPubKey, KeyOrigin>>& key_origins, bool add_keypool,
                            int64_t timestamp);

    // Key production.
    bool CanCreateKeys() const;
    void DeriveNewChildKey(WalletBatch& batch, KeyMetadataRecord& metadata, CKey& secret, HDChainState& chain,
                           bool internal) EXCLUSIVE_LOCKS_REQUIRED(m_lock);
    CPubKey GenerateNewKey(WalletBatch& batch, HDChainState& chain, bool internal) EXCLUSIVE_LOCKS_REQUIRED(m_lock);
    CPubKey DeriveNewSeed(const CKey& key);
    CPubKey MakeNewSeed();
    void ActivateSeed(const CPubKey& seed);
    void AddHDChain(const HDChainState& chain);
    /** False when a key's upgraded metadata could not be written (the upgrade is then not done). */
    bool UpgradeKeyOriginMetadata();
    void NoteKeyCreationTime(int64_t time);

    // The key pool.
    bool NewKeyPool();
    bool TopUpOneChain(WalletBatch& batch, HDChainState& chain, unsigned int size, std::vector<CKeyID>* generated = nullptr);
    struct TopUpUndo;
    /** Forgets what a top-up whose transaction did not commit put in memory. */
    void UndoTopUp(const TopUpUndo& undo, const std::vector<CKeyID>& generated) EXCLUSIVE_LOCKS_REQUIRED(m_lock);
    bool TopUpInactiveSeedChain(const CKeyID& seed_id, int64_t index, bool internal);
    /** Tops the pool up before a key is handed out; a refill that fails (its commit refused) is
     *  logged under `caller`'s name, and what the pool holds is still handed out. */
    void TopUpBeforeHandOut(std::string_view caller);
    void MarkPreSplitKeys() EXCLUSIVE_LOCKS_REQUIRED(m_lock);
    bool ReserveKeyFromKeyPool(int64_t& index, KeyPoolEntry& keypool, bool internal);
    /** False when the pool has no key, or (with `write_failed` set) when the key's leaving the
     *  pool could not be written: the key then stays in the pool. */
    bool TakeKeyFromPool(CPubKey& result, OutputType type, bool* write_failed = nullptr);
    /** Removes a reserved key's pool entry from the file, then keeps the key (out of the
     *  reservations, its witness script learnt). False when the erase (or, without
     *  `keep_if_not_written`, the witness script's record, written with it in one transaction)
     *  failed: the key is then kept only with `keep_if_not_written`, else nothing changes. */
    bool KeepReservedKey(int64_t index, OutputType type, bool keep_if_not_written);
    std::vector<KeyPoolEntry> MarkPoolKeysUsedUpTo(int64_t keypool_id) EXCLUSIVE_LOCKS_REQUIRED(m_lock);
    /** Adds the witness script a key's `type` form needs, with its record; false when the record
     *  could not be written. */
    bool LearnWitnessScriptForKey(const CPubKey& key, OutputType type);
    /** The witness script a key's `type` form needs in the key store, if any. */
    std::optional<CScript> WitnessScriptToLearn(const CPubKey& key, OutputType type);
    int64_t GetOldestKeyTimeInPool(const std::set<int64_t>& set, WalletBatch& batch) const;

    /** The plain keys, kept by the wallet while an encryption may still have to be undone. */
    std::map<CKeyID, CKey> PlainKeys() const
    {
        LOCK(m_lock);
        return m_keys;
    }
    /** The keys and everything key generation or an import changes besides them: the chains, the
     *  pool, the key metadata and the scripts. Kept by a command that makes, imports or encrypts
     *  keys in one transaction, while that transaction may still fail. */
    struct KeyState {
        std::map<CKeyID, CKey> keys;
        std::map<CKeyID, std::pair<CPubKey, std::vector<unsigned char>>> encrypted_keys;
        std::map<CKeyID, KeyMetadataRecord> key_meta;
        std::map<CKeyID, CPubKey> plain_pubkeys;
        HDChainState active;
        std::unordered_map<CKeyID, HDChainState, SipSaltedHasher> inactive;
        std::set<int64_t> internal_pool;
        std::set<int64_t> external_pool;
        std::set<int64_t> pre_split_pool;
        int64_t max_index;
        std::map<CKeyID, int64_t> pool_index_by_key;
        int64_t first_key_time;
        // What an import adds besides keys.
        std::map<ScriptId, CScript> scripts;
        std::map<ScriptId, KeyMetadataRecord> script_meta;
        std::set<CScript> watch_scripts;
        std::map<CKeyID, CPubKey> watch_pubkeys;
    };
    KeyState SaveKeyState() const;
    /** Puts back what the file still holds after a transaction that did not commit: every key made
     *  or encrypted since (the new seed, new pool keys) goes. */
    void RestoreKeyState(KeyState state);

    /** Test access to the pool bookkeeping. */
    std::set<int64_t> ExternalPoolIndexes() const
    {
        LOCK(m_lock);
        return setExternalKeyPool;
    }
    std::set<int64_t> InternalPoolIndexes() const
    {
        LOCK(m_lock);
        return setInternalKeyPool;
    }
    std::set<int64_t> PreSplitPoolIndexes() const
    {
        LOCK(m_lock);
        return set_pre_split_keypool;
    }
    std::optional<HDChainState> InactiveHDChain(const CKeyID& seed_id) const
    {
        LOCK(m_lock);
        const auto it{m_inactive_hd_chains.find(seed_id)};
        if (it == m_inactive_hd_chains.end()) return std::nullopt;
        return it->second;
    }
    std::optional<KeyMetadataRecord> KeyMetadata(const CKeyID& id) const
    {
        LOCK(m_lock);
        const auto it{m_key_meta.find(id)};
        if (it == m_key_meta.end()) return std::nullopt;
        return it->second;
    }

private:
    WalletBatch* m_encryption_batch GUARDED_BY(m_lock){nullptr};
    int64_t m_first_key_time GUARDED_BY(m_lock){std::numeric_limits<int64_t>::max()};
    int64_t m_target_pool_size;
    std::map<int64_t, CKeyID> m_index_to_reserved_key GUARDED_BY(m_lock);
};

/** A view of legacy key data that gives solving data and never a private key. */
class LegacySigningProvider : public SigningProvider
{
public:
    explicit LegacySigningProvider(const LegacyDataSPKM& spkm) : m_spkm{spkm} {}

    bool GetScript(const ScriptId& id, CScript& script) const override { return m_spkm.GetScript(id, script); }
    bool HasScript(const ScriptId& id) const override { return m_spkm.HasScript(id); }
    bool GetPublicKey(const CKeyID& id, CPubKey& pubkey) const override { return m_spkm.GetPublicKey(id, pubkey); }
    bool GetPrivateKey(const CKeyID&, CKey&) const override { return false; }
    bool HasPrivateKey(const CKeyID&) const override { return false; }
    bool GetKeyOriginInfo(const CKeyID& id, KeyOrigin& origin) const override
    {
        return m_spkm.GetKeyOriginInfo(id, origin);
    }

private:
    const LegacyDataSPKM& m_spkm;
};

} // namespace wallet

#endif // VESSARO_WALLET_SCRIPTPUBKEYMAN_H
