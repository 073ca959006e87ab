// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/wallet.h>

#include <config/vessaro-config.h>
#include <consensus/amount.h>
#include <interfaces/handler.h>
#include <key.h>
#include <key_io.h>
#include <node/wallet_tx_signal.h>
#include <primitives/value_out.h>
#include <psbt_signing.h>
#include <random.h>
#include <script/solver.h>
#include <util/check.h>
#include <util/run_command.h>
#include <util/strencodings.h>
#include <util/translation.h>
#include <univalue.h>
#include <wallet/external_signer_scriptpubkeyman.h>
#include <wallet/walletload.h>
#include <script/descriptor.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace wallet {

// Ties the textual name of a flag to its bit. Being a std::map, it iterates in name order, and a
// flag without an entry here cannot be found by name through this table.
const std::map<std::string, WalletFlagBits> WalletFlagNames{
    {"avoid_reuse", WALLET_FLAG_AVOID_REUSE},
    {"blank", WALLET_FLAG_BLANK_WALLET},
    {"descriptor_wallet", WALLET_FLAG_DESCRIPTORS},
    {"disable_private_keys", WALLET_FLAG_DISABLE_PRIVATE_KEYS},
    {"external_signer", WALLET_FLAG_EXTERNAL_SIGNER},
    {"key_origin_metadata", WALLET_FLAG_KEY_ORIGIN_METADATA},
    {"last_hardened_xpub_cached", WALLET_FLAG_LAST_HARDENED_XPUB_CACHED},
};

// The types a legacy key manager is made active for. BECH32M is left out, so a legacy wallet has
// no active manager for that type and a request for such an address ends in the "No %s addresses
// available" error.
const std::set<OutputType> LegacyWalletOutputTypes{OutputType::LEGACY, OutputType::P2SH_SEGWIT, OutputType::BECH32};

// Classifies a script by its form alone and returns nullopt for forms without a matching output
// type, such as a bare public key or a data carrier. The solutions vector is filled by the
// classifier and then ignored.
std::optional<OutputType> OutputTypeOfScript(const CScript& script)
{
    std::vector<std::vector<unsigned char>> solutions;
    switch (ClassifyOutputScript(script, solutions)) {
    case OutputScriptType::PUBKEYHASH:
        return OutputType::LEGACY;
    // A script hash does not reveal what it wraps, so each P2SH output is reported as P2SH_SEGWIT,
    // also when the hidden script holds no witness program.
    case OutputScriptType::SCRIPTHASH:
        return OutputType::P2SH_SEGWIT;
    case OutputScriptType::WITNESS_V0_KEYHASH:
    case OutputScriptType::WITNESS_V0_SCRIPTHASH:
        return OutputType::BECH32;
    case OutputScriptType::WITNESS_V1_TAPROOT:
        return OutputType::BECH32M;
    default:
        return std::nullopt;
    }
}

namespace {
//! Shared by all wallets and kinds, so that no two wallets ever hand out the same generation.
std::atomic<uint64_t> g_next_generation{1};

// Relaxed order is enough because the counter protects no other data: the atomic add alone makes
// the numbers distinct. The first call returns 1, so 0 is not handed out by a fresh counter.
uint64_t NextGeneration() { return g_next_generation.fetch_add(1, std::memory_order_relaxed); }
} // namespace

// The database is optional here. When there is one, it is told which mutex guards its owner, and
// both generations are drawn at once so that facts cached against another wallet's generation
// cannot match this one.
CWallet::CWallet(interfaces::Chain* chain, const std::string& name, std::unique_ptr<WalletDatabase> database)
    : m_next_resubmit{DrawNextResubmitTime()}, m_chain{chain}, m_name{name}, m_database{std::move(database)}
{
    if (m_database) m_database->m_owner_lock = &m_wallet_mutex;
    NewKeyManagerGeneration();
    NewAddressBookGeneration();
}

CWallet::~CWallet()
{
    // Unload handlers hold a raw pointer to the wallet: one still connected would outlive it.
    assert(NotifyUnload.empty());
    LOCK(m_wallet_mutex);
    // The secure allocator wipes on release; clear explicitly so the order is plain.
    m_master_key.clear();
}

// ---------------------------------------------------------------------------------------------
// Storage interface

std::string CWallet::GetLogDisplayName() const
{
    return tinyformat::formatString("[%s]", m_name.empty() ? "default wallet" : m_name);
}

// Precondition: the wallet was given a database. The constructor accepts a null one, so code that
// reaches storage through here relies on this assert rather than on a null check of its own.
WalletDatabase& CWallet::GetWalletDatabase() const
{
    assert(static_cast<bool>(m_database));
    return *m_database;
}

// Installs the new database and hands the old one to the caller, who then owns it. The wallet must
// already have a database, since the old one is dereferenced after the swap.
std::unique_ptr<WalletDatabase> CWallet::ExchangeDatabase(std::unique_ptr<WalletDatabase> database)
{
    assert(database);
    LOCK(m_wallet_mutex);
    // The lock pointer is set before the swap, so the database already knows its owner's mutex
    // when it becomes the wallet's. The old one is detached afterwards, as it may outlive this
    // wallet and its mutex.
    database->m_owner_lock = &m_wallet_mutex;
    std::swap(m_database, database);
    database->m_owner_lock = nullptr;
    return database;
}

// With several bits in the argument this answers whether at least one of them is set, not whether
// they all are.
bool CWallet::IsWalletFlagSet(uint64_t flag) const
{
    return (m_wallet_flags.load() & flag) != 0;
}

void CWallet::ClearBlankFlag(WalletBatch& batch)
{
    UnsetWalletFlagWithDB(batch, WALLET_FLAG_BLANK_WALLET);
}

bool CWallet::CanSupportFeature(int32_t feature) const
{
    return m_wallet_version.load() >= feature;
}

// Raises the version in memory first, then records it. Returns true at once if the version is
// already high enough, and false only if the record could not be written. Without a batch from the
// caller it opens its own for the one write.
bool CWallet::RaiseMinVersion(int32_t feature, WalletBatch* batch_in)
{
    // Without the wallet lock: key generation raises the version while the key manager holds its
    // own lock, which the lock order puts after the wallet's.
    int current{m_wallet_version.load()};
    do {
        // A failed exchange reloads current, so this test runs again on the fresh value. If
        // another thread moved the version from 10 to 30 while this one wanted 20, the loop ends
        // here and does not lower it.
        if (current >= feature) return true;
    } while (!m_wallet_version.compare_exchange_weak(current, feature));
    WalletLogPrintf("Setting minversion to %d\n", feature);
    std::unique_ptr<WalletBatch> own;
    WalletBatch* batch{batch_in};
    if (!batch) {
        own = std::make_unique<WalletBatch>(GetWalletDatabase());
        batch = own.get();
    }
    // Features up to WALLET_VERSION_ENCRYPTION stop here with success and without a record: the
    // short circuit skips the write. Above that, the result of the write decides.
    if (feature <= WALLET_VERSION_ENCRYPTION || batch->WriteMinVersionRecord(feature)) return true;
    // Memory follows the file: features the file does not record are not used (a later raise
    // that got in meanwhile stays).
    int raised{feature};
    (void)m_wallet_version.compare_exchange_strong(raised, current);
    WalletLogPrintf("Unable to write minversion %d\n", feature);
    return false;
}

// The callback runs with the wallet lock held, so the key cannot be replaced or wiped while it is
// in use. It may receive an empty key, on a locked wallet as well as on one without encryption,
// and its result is passed through.
bool CWallet::RunWithMasterKey(const std::function<bool(const CKeyingMaterial&)>& cb) const
{
    LOCK(m_wallet_mutex);
    return cb(m_master_key);
}

bool CWallet::HasMasterKeys() const
{
    return m_has_master_keys.load();
}

// A wallet without master keys is not encrypted and therefore not locked, although its
// m_master_key is empty too. The atomic flag answers that case without taking the lock.
bool CWallet::IsWalletLocked() const
{
    if (!HasMasterKeys()) return false;
    LOCK(m_wallet_mutex);
    return m_master_key.empty();
}

// The scripts are cached before the amounts are reset, so that a recalculation already finds the
// manager as an owner. In the other order an amount computed in between could be kept without the
// new scripts.
void CWallet::OnKeyManagerToppedUp(const ScriptPlaces& scripts, ScriptPubKeyMan* spkm)
{
    // The wallet lock guards what changes here; every top-up already holds it (it is recursive).
    LOCK(m_wallet_mutex);
    CacheScriptsOfKeyManager(scripts, spkm);
    // A recorded transaction may already pay a script that has only now become the wallet's.
    ResetCachesForScripts(scripts);
}

void CWallet::OnKeysGenerated()
{
    // A legacy manager's new keys own scripts of several forms: every amount is computed again.
    ClearCachedAmounts();
}

interfaces::Chain& CWallet::chain() const
{
    assert(m_chain);
    return *m_chain;
}

// Unlike IsWalletLocked, this is also true for a wallet that is not encrypted. Callers that mean
// "locked" have to test HasMasterKeys first, as SetupDescriptorScriptPubKeyMan does.
bool CWallet::IsMasterKeyAbsent() const
{
    LOCK(m_wallet_mutex);
    return m_master_key.empty();
}

// Moves the birth time only downwards, without a lock. A failed exchange reloads current, so the
// comparison is repeated: with 500 stored and callers bringing 300 and 400 at once, the result is
// 300 whichever comes first.
void CWallet::LowerBirthTime(int64_t time)
{
    int64_t current{m_wallet_birth_time.load()};
    while (time < current && !m_wallet_birth_time.compare_exchange_weak(current, time)) {
    }
}

// Returns a pointer into mapWallet, or null for an unknown id. It is good only as long as that
// entry stays in the map, so the caller must keep the entry from being erased while using it.
const CWalletTx* CWallet::GetWalletTx(const uint256& txid) const
{
    const auto it{mapWallet.find(txid)};
    return it == mapWallet.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------------------------------------
// Flags and versions

void CWallet::SetWalletFlag(uint64_t flags)
{
    WalletBatch batch{GetWalletDatabase()};
    SetWalletFlagWithDB(batch, flags);
}

// Sets the bits in memory, drops amounts that depend on them and writes the whole flag word, not
// just the new bits. The lock spans these steps, so two changes cannot write their records in the
// wrong order.
void CWallet::SetWalletFlagWithDB(WalletBatch& batch, uint64_t flags)
{
    LOCK(m_wallet_mutex);
    // The old value is kept because the cache reset works on the difference: setting a bit that
    // was already set changes nothing and should not throw the cached amounts away.
    const uint64_t before{m_wallet_flags.load()};
    m_wallet_flags |= flags;
    ResetCachesForFlagChange(before);
    if (!batch.WriteWalletFlagsRecord(m_wallet_flags)) {
        throw std::runtime_error(std::string(__func__) + ": writing wallet flags failed");
    }
}

void CWallet::UnsetWalletFlag(uint64_t flag)
{
    WalletBatch batch{GetWalletDatabase()};
    UnsetWalletFlagWithDB(batch, flag);
}

void CWallet::UnsetWalletFlagWithDB(WalletBatch& batch, uint64_t flag)
{
    LOCK(m_wallet_mutex);
    const uint64_t before{m_wallet_flags.load()};
    m_wallet_flags &= ~flag;
    ResetCachesForFlagChange(before);
    if (!batch.WriteWalletFlagsRecord(m_wallet_flags)) {
        throw std::runtime_error(std::string(__func__) + ": writing wallet flags failed");
    }
}

void CWallet::ResetCachesForFlagChange(uint64_t before)
{
    // The available amounts leave out or count the coins of used addresses by this flag.
    if ((before ^ m_wallet_flags.load()) & WALLET_FLAG_AVOID_REUSE) ClearCachedAmounts();
}

// For a new wallet only: the flags in memory must still be zero. Both records are written before
// m_wallet_flags changes, so an exception leaves the flags in memory as they were.
void CWallet::InitWalletFlags(uint64_t flags)
{
    LOCK(m_wallet_mutex);
    // Compares only the upper 32 bits. An unknown flag there stops the process, while an unknown
    // one in the lower half passes, which splits flags into those a program must understand and
    // those it may ignore.
    assert(((flags & KNOWN_WALLET_FLAGS) >> 32) == (flags >> 32));
    assert(m_wallet_flags == 0);
    WalletBatch batch{GetWalletDatabase()};
    if (!batch.WriteWalletFlagsRecord(flags)) {
        throw std::runtime_error(std::string(__func__) + ": writing wallet flags failed");
    }
    // The load of a file without a wallet writes nothing, the client version neither: a new wallet
    // gets it with its flags.
    if (!batch.GetDatabaseBatch().Write(DBKeys::VERSION, WALLET_CLIENT_VERSION)) {
        throw std::runtime_error(std::string(__func__) + ": writing the client version failed");
    }
    m_wallet_flags = flags;
}

// Takes the flags read from a file, without writing or resetting amounts. Refusing leaves the
// present flags untouched.
bool CWallet::AcceptLoadedFlags(uint64_t flags)
{
    LOCK(m_wallet_mutex);
    // Any bit from position 36 up makes the load refuse. For example, 1 << 35 shifted right by 36
    // is 0 and passes, while 1 << 36 gives 1 and is refused. Unknown lower bits are not reported;
    // they are kept as loaded.
    if ((flags >> 36) != 0) return false;
    m_wallet_flags = flags;
    return true;
}

// Zero asks for the latest version; any other value is the highest version allowed. Returns false
// with a message for a refused request or a manager that cannot upgrade, and throws if the version
// record cannot be written.
bool CWallet::UpgradeWalletVersion(int version, bilingual_str& error)
{
    // The upgrade writes the version and the key managers' records: under the lock throughout.
    LOCK(m_wallet_mutex);
    // Read before the raise, because the key managers are given both the version they come from
    // and the one they go to.
    const int prev_version{m_wallet_version};
    if (version == 0) {
        WalletLogPrintf("Performing wallet upgrade to %i\n", static_cast<int>(WALLET_VERSION_LATEST));
        version = WALLET_VERSION_LATEST;
    } else {
        WalletLogPrintf("Allowing wallet upgrade up to %i\n", version);
    }
    if (version < prev_version) {
        error = tinyformat::formatBilingual("Cannot downgrade wallet from version %i to version %i. Wallet version unchanged.",
                          prev_version, version);
        return false;
    }
    // A wallet from before the HD split may not stop between FEATURE_HD_SPLIT and the pre-split
    // keypool version. It can stay below the first, or go to the second or higher, where the keys
    // made before the split are supported.
    if (!CanSupportFeature(FEATURE_HD_SPLIT) && version >= FEATURE_HD_SPLIT && version < WALLET_VERSION_PRE_SPLIT_KEYPOOL) {
        error = tinyformat::formatBilingual("Cannot upgrade a non HD split wallet from version %i to version %i without upgrading to "
                            "support pre-split keypool. Please use version %i or no version specified.",
                          prev_version, version, static_cast<int>(WALLET_VERSION_PRE_SPLIT_KEYPOOL));
        return false;
    }
    // The version recorded is the one ClosestWalletFeature picks for the request, which need not
    // be the number the caller passed.
    if (!RaiseMinVersion(ClosestWalletFeature(version), nullptr)) {
        throw std::runtime_error(std::string(__func__) + ": writing the wallet version failed");
    }
    for (ScriptPubKeyMan* spkm : GetActiveKeyManagers()) {
        if (!spkm->Upgrade(prev_version, version, error)) return false;
    }
    return true;
}

// Does nothing for legacy wallets, for wallets already marked, and for locked ones. A locked
// wallet stays unmarked, so the upgrade can still be done by a call after it was unlocked.
void CWallet::UpgradeDescriptorCaches()
{
    if (!IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS) || IsWalletLocked() ||
        IsWalletFlagSet(WALLET_FLAG_LAST_HARDENED_XPUB_CACHED)) {
        return;
    }
    for (ScriptPubKeyMan* spkm : GetAllKeyManagers()) {
        if (auto* desc{dynamic_cast<DescriptorScriptPubKeyMan*>(spkm)}) desc->UpgradeDescriptorCache();
    }
    // Set after the loop has gone over the managers. Were it set first, an exception in the loop
    // would leave the wallet marked and the early return above would skip the rest from then on.
    SetWalletFlag(WALLET_FLAG_LAST_HARDENED_XPUB_CACHED);
}

// ---------------------------------------------------------------------------------------------
// Key-manager registry

std::set<ScriptPubKeyMan*> CWallet::GetActiveKeyManagers() const
{
    std::set<ScriptPubKeyMan*> result;
    for (const auto* map : {&m_external_spk_managers, &m_internal_spk_managers}) {
        for (OutputType type : ALL_OUTPUT_TYPES) {
            const auto it{map->find(type)};
            if (it != map->end() && it->second) result.insert(it->second);
        }
    }
    return result;
}

// Also includes managers that are registered but not active, for example ones that were
// deactivated or imported: their coins still belong to the wallet and must be found and signed
// for.
std::set<ScriptPubKeyMan*> CWallet::GetAllKeyManagers() const
{
    std::set<ScriptPubKeyMan*> result;
    for (const auto& [id, spkm] : m_spk_managers) result.insert(spkm.get());
    return result;
}

ScriptPubKeyMan* CWallet::GetActiveKeyManager(OutputType type, bool internal) const
{
    const auto& map{internal ? m_internal_spk_managers : m_external_spk_managers};
    const auto it{map.find(type)};
    return it == map.end() ? nullptr : it->second;
}

bool CWallet::IsKeyManagerActive(const ScriptPubKeyMan* spkm) const
{
    for (const auto* map : {&m_external_spk_managers, &m_internal_spk_managers}) {
        for (const auto& [type, active] : *map) {
            if (active == spkm) return true;
        }
    }
    return false;
}

// Stricter than asking whether the wallet owns the address: it looks only at managers that are
// active now, and leaves to each of them whether the script counts as active.
bool CWallet::IsOwnedByActiveKeyManager(const OutputDestination& dest) const
{
    const CScript script{DestinationToScript(dest)};
    for (ScriptPubKeyMan* spkm : GetActiveKeyManagers()) {
        if (spkm->IsActiveScript(script)) return true;
    }
    return false;
}

ScriptPubKeyMan* CWallet::FindKeyManagerById(const uint256& id) const
{
    const auto it{m_spk_managers.find(id)};
    return it == m_spk_managers.end() ? nullptr : it->second.get();
}

// Asks the managers one by one, so the cost grows with their number. Managers of other kinds are
// passed over by the cast, and null means that the descriptor is not in the wallet yet.
DescriptorScriptPubKeyMan* CWallet::FindDescriptorKeyManager(const WalletDescriptor& desc) const
{
    for (const auto& [id, spkm] : m_spk_managers) {
        auto* desc_spkm{dynamic_cast<DescriptorScriptPubKeyMan*>(spkm.get())};
        if (desc_spkm && desc_spkm->HoldsWalletDescriptor(desc)) return desc_spkm;
    }
    return nullptr;
}

// Takes the owners from the script cache and adds the legacy manager, which is asked directly, if
// it can solve the script. An empty set means that no manager claims the script.
std::set<ScriptPubKeyMan*> CWallet::GetKeyManagersForScript(const CScript& script) const
{
    std::set<ScriptPubKeyMan*> result;
    SigningData sigdata;
    if (const ScriptOwners* owners{m_script_manager_cache.Find(script)}) {
        for (size_t i = 0; i < owners->size(); ++i) result.insert((*owners)[i].spkm);
    }
    for (ScriptPubKeyMan* spkm : result) {
        if (!spkm->CanSolveScript(script, sigdata)) break;
    }
    if (LegacyScriptPubKeyMan* legacy{GetLegacyKeyManager()}; legacy && legacy->CanSolveScript(script, sigdata)) {
        result.insert(legacy);
    }
    return result;
}

std::vector<WalletDescriptor> CWallet::GetDescriptorsForScript(const CScript& script) const
{
    std::vector<WalletDescriptor> descriptors;
    for (ScriptPubKeyMan* spkm : GetKeyManagersForScript(script)) {
        const auto* desc_spkm{dynamic_cast<const DescriptorScriptPubKeyMan*>(spkm)};
        if (!desc_spkm) continue;
        // The manager's own lock is taken around the copy, so the caller gets a consistent
        // snapshot of range and index that does not follow later top-ups.
        LOCK(desc_spkm->cs_descriptor_manager);
        descriptors.push_back(desc_spkm->GetWalletDescriptorCopy());
    }
    return descriptors;
}

std::unique_ptr<SigningProvider> CWallet::GetSolvingProviderForScript(const CScript& script) const
{
    SigningData sigdata;
    return GetSolvingProviderForScript(script, sigdata);
}

// The first cached owner answers alone, even if it returns nothing; the legacy manager is asked
// only when the cache has no owner. The sigdata of the caller is filled along the way.
std::unique_ptr<SigningProvider> CWallet::GetSolvingProviderForScript(const CScript& script, SigningData& sigdata) const
{
    if (const ScriptOwners* owners{m_script_manager_cache.Find(script)}; owners && !owners->empty()) {
        ScriptPubKeyMan* first{owners->front().spkm};
        (void)first->CanSolveScript(script, sigdata);
        return first->SolvingProviderForScript(script);
    }
    if (LegacyScriptPubKeyMan* legacy{GetLegacyKeyManager()}; legacy && legacy->CanSolveScript(script, sigdata)) {
        return legacy->SolvingProviderForScript(script);
    }
    return nullptr;
}

// Looks up the first owner's data by the place stored with it, with no provider built for the
// call. The result is borrowed: the caller does not own it. There is no legacy fallback, so null
// here does not prove that the script is foreign.
const SigningProvider* CWallet::LentSolvingDataForScript(const CScript& script) const
{
    const ScriptOwners* owners{m_script_manager_cache.Find(script)};
    if (!owners || owners->empty()) return nullptr;
    const ScriptOwner& first{owners->front()};
    return first.spkm->SolvingDataAt(first.place);
}

// Three answers: true for the internal side, false for the external one, nullopt where the
// question has no meaning, in a legacy wallet or for a manager that is not active.
std::optional<bool> CWallet::IsInternalScriptPubKeyMan(ScriptPubKeyMan* spkm) const
{
    if (!IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS)) return std::nullopt;
    if (!GetActiveKeyManagers().contains(spkm)) return std::nullopt;
    auto* desc_spkm{dynamic_cast<DescriptorScriptPubKeyMan*>(spkm)};
    if (!desc_spkm) throw std::runtime_error(std::string(__func__) + ": unexpected ScriptPubKeyMan type.");
    LOCK(desc_spkm->cs_descriptor_manager);
    const auto type{desc_spkm->GetWalletDescriptorCopy().descriptor->DeriveOutputType()};
    assert(type.has_value());
    // The output type comes from the descriptor, then the internal slot of that type is compared
    // with the manager. An active manager that is not found there must be active on the external
    // side.
    return GetActiveKeyManager(*type, /*internal=*/true) == spkm;
}

bool CWallet::AllKeyManagersHD() const
{
    const auto active{GetActiveKeyManagers()};
    // Needed because all_of is true for an empty range: without this a wallet with no active
    // manager would be reported as hierarchical.
    if (active.empty()) return false;
    return std::all_of(active.begin(), active.end(), [](ScriptPubKeyMan* spkm) { return spkm->IsHierarchical(); });
}

unsigned int CWallet::GetTotalKeyPoolSize() const
{
    unsigned int total{0};
    for (ScriptPubKeyMan* spkm : GetActiveKeyManagers()) total += spkm->KeyPoolSize();
    return total;
}

bool CWallet::HasEncryptedKeys() const
{
    return std::any_of(m_spk_managers.begin(), m_spk_managers.end(),
                       [](const auto& entry) { return entry.second->HasEncryptedKeys(); });
}

// One type with an address to give is enough. The side matters: a wallet may be able to give
// receiving addresses while it has no manager for change.
bool CWallet::CanProvideAddresses(bool internal)
{
    LOCK(m_wallet_mutex);
    if (m_spk_managers.empty()) return false;
    for (OutputType type : ALL_OUTPUT_TYPES) {
        ScriptPubKeyMan* spkm{GetActiveKeyManager(type, internal)};
        if (spkm && spkm->CanHandOutAddresses(internal)) return true;
    }
    return false;
}

// A manager that fails does not stop the others: each one still gets its turn and the failure
// shows only in the result.
bool CWallet::TopUpAllKeyManagers(unsigned int size)
{
    LOCK(m_wallet_mutex);
    bool ok{true};
    for (ScriptPubKeyMan* spkm : GetActiveKeyManagers()) {
        if (!spkm->TopUpKeys(size)) ok = false;
    }
    return ok;
}

// Goes over inactive managers too and stops at the first that reports success. The same
// transaction is passed on from one to the next, so signatures added by one manager are there when
// the next one tries.
bool CWallet::SignInputsWithKeyManagers(CMutableTransaction& tx, const std::map<COutPoint, Coin>& coins, int sighash,
                                        std::map<int, bilingual_str>& input_errors,
                                        std::optional<CAmount>* input_amount) const
{
    for (ScriptPubKeyMan* spkm : GetAllKeyManagers()) {
        if (spkm->SignInputs(tx, coins, sighash, input_errors, input_amount)) return true;
    }
    return false;
}

// Takes ownership of the manager. The id must not be in use: assigning over an entry destroys the
// manager there, while the active maps and the script cache keep raw pointers to it.
void CWallet::AddKeyManager(const uint256& id, std::unique_ptr<ScriptPubKeyMan> spkm)
{
    // The raw pointer is taken before the move, since spkm is null afterwards and the birth time
    // is still to be read from the manager.
    ScriptPubKeyMan* raw{spkm.get()};
    m_spk_managers[id] = std::move(spkm);
    NewKeyManagerGeneration();
    const int64_t first{raw->FirstKeyTime()};
    if (first < m_wallet_birth_time.load()) LowerBirthTime(first);
}

// Owners are appended, so the manager that brought a script first stays at the front. That order
// counts: the solving lookups and IsMineScriptWithFirstManager use the front entry.
void CWallet::CacheScriptsOfKeyManager(const ScriptPlaces& scripts, ScriptPubKeyMan* spkm)
{
    bool known{false};
    for (const auto& [script, place] : scripts) {
        ScriptOwners& managers{m_script_manager_cache.Get(script)};
        // Tested before the push, which would otherwise make the list non-empty each time. A
        // script that had an owner before is the one case that makes facts kept about it stale.
        known |= !managers.empty();
        managers.push_back({spkm, place});
    }
    // A script new to the cache was nobody's, and no coin facts are kept for such outputs: the
    // top-ups that hand out addresses leave the kept facts valid.
    if (known) NewKeyManagerGeneration();
}

void CWallet::NewKeyManagerGeneration() { m_key_manager_generation.store(NextGeneration(), std::memory_order_relaxed); }

void CWallet::NewAddressBookGeneration() { m_address_book_generation.store(NextGeneration(), std::memory_order_relaxed); }

// Subscribes to the managers active at the time of the call; ones activated later are not covered.
// Each call adds further connections, so calling it twice would deliver each notification of those
// managers twice.
void CWallet::ConnectKeyManagerNotifiers()
{
    for (ScriptPubKeyMan* spkm : GetActiveKeyManagers()) {
        spkm->OnWatchOnlyChanged.connect([this](bool have) { NotifyWatchOnlyStateChanged(have); });
        spkm->OnCanGetAddressesChanged.connect([this] { NotifyAddressAvailabilityChanged(); });
        spkm->OnFirstKeyTimeChanged.connect([this](ScriptPubKeyMan*, int64_t time) { LowerBirthTime(time); });
    }
}

// After this returns, notifications that were already queued have been worked off. The wallet lock
// must be free, because a handler that needs it could not finish while this thread waits for it.
void CWallet::DetachChainNotifications()
{
    AssertLockNotHeld(m_wallet_mutex);
    // Taken out under the lock, so that of two callers at once only one disconnects and waits.
    std::unique_ptr<interfaces::Handler> handler;
    {
        LOCK(m_chain_handler_mutex);
        handler = std::move(m_chain_handler);
    }
    if (!handler) return;
    // Disconnecting comes before waiting: the other way round, a new notification could arrive
    // between the wait and the disconnect and run after the caller believes they are over.
    handler->disconnect();
    chain().waitForNotifications();
    handler.reset();
}

// ---------------------------------------------------------------------------------------------
// Legacy key manager

void CWallet::SetupLegacyKeyManager()
{
    if (!m_internal_spk_managers.empty() || !m_external_spk_managers.empty() || !m_spk_managers.empty() ||
        IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS)) {
        return;
    }
    // A read-only Berkeley DB file can only be migrated: its manager holds the key data and makes
    // no keys.
    std::unique_ptr<LegacyDataSPKM> spkm;
    if (GetWalletDatabase().FormatName() == "bdb_ro") {
        spkm = std::make_unique<LegacyDataSPKM>(*this);
    } else {
        spkm = std::make_unique<LegacyScriptPubKeyMan>(*this, m_keypool_target);
    }
    for (OutputType type : LegacyWalletOutputTypes) {
        m_internal_spk_managers[type] = spkm.get();
        m_external_spk_managers[type] = spkm.get();
    }
    // The id is read in its own statement. Written as an argument next to std::move(spkm), it
    // could be evaluated after the move, on a null pointer.
    const uint256 id{spkm->KeyManagerId()};
    AddKeyManager(id, std::move(spkm));
}

// The LEGACY slot of the internal map stands for the whole legacy manager, as setup puts the same
// object into each slot. Null in descriptor wallets and before setup.
LegacyDataSPKM* CWallet::GetLegacyKeyData() const
{
    if (IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS)) return nullptr;
    const auto it{m_internal_spk_managers.find(OutputType::LEGACY)};
    if (it == m_internal_spk_managers.end()) return nullptr;
    return dynamic_cast<LegacyDataSPKM*>(it->second);
}

// Narrower than GetLegacyKeyData: for a read-only Berkeley DB file the manager is a plain
// LegacyDataSPKM, the cast fails and this returns null although key data is there.
LegacyScriptPubKeyMan* CWallet::GetLegacyKeyManager() const
{
    return dynamic_cast<LegacyScriptPubKeyMan*>(GetLegacyKeyData());
}

LegacyScriptPubKeyMan* CWallet::GetOrCreateLegacyKeyManager()
{
    SetupLegacyKeyManager();
    return GetLegacyKeyManager();
}

LegacyDataSPKM* CWallet::GetOrCreateLegacyKeyData()
{
    SetupLegacyKeyManager();
    return GetLegacyKeyData();
}

bool CWallet::AddImportedScripts(const std::set<CScript>& scripts, int64_t timestamp)
{
    LegacyScriptPubKeyMan* spkm{GetLegacyKeyManager()};
    if (!spkm) return false;
    // The manager's lock is taken here for the whole import, so that other users of its keys and
    // scripts do not see a part of it.
    LOCK(spkm->m_lock);
    return spkm->AddImportedScripts(scripts, timestamp);
}

bool CWallet::AddImportedPubKeys(const std::vector<std::pair<CKeyID, bool>>& ordered_pubkeys,
                                 const std::map<CKeyID, CPubKey>& pubkey_map,
                                 const std::map<CKeyID, std::pair<CPubKey, KeyOrigin>>& key_origins, bool add_keypool,
                                 int64_t timestamp)
{
    LegacyScriptPubKeyMan* spkm{GetLegacyKeyManager()};
    if (!spkm) return false;
    LOCK(spkm->m_lock);
    return spkm->AddImportedPubKeys(ordered_pubkeys, pubkey_map, key_origins, add_keypool, timestamp);
}

bool CWallet::AddImportedPrivKeys(const std::map<CKeyID, CKey>& privkey_map, int64_t timestamp)
{
    LegacyScriptPubKeyMan* spkm{GetLegacyKeyManager()};
    if (!spkm) return false;
    LOCK(spkm->m_lock);
    return spkm->AddImportedPrivKeys(privkey_map, timestamp);
}

bool CWallet::AddImportedScriptPubKeys(const std::string& label, const std::set<CScript>& scripts,
                                       bool have_solving_data, bool apply_label, int64_t timestamp)
{
    LegacyScriptPubKeyMan* spkm{GetLegacyKeyManager()};
    if (!spkm) return false;
    {
        // The inner scope gives the manager's lock back before the wallet lock is taken below. The
        // lock order puts the wallet's first, so holding this one meanwhile could deadlock with a
        // thread that goes the right way.
        LOCK(spkm->m_lock);
        if (!spkm->AddImportedScriptPubKeys(scripts, have_solving_data, timestamp)) return false;
    }
    if (!apply_label) return true;
    // Every label or none: a caller told of success must find each one after a restart.
    LOCK(m_wallet_mutex);
    return RunWithinTxn(GetWalletDatabase(), "imported address labels",
                        [&](WalletBatch& batch) EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex) {
                            for (const CScript& script : scripts) {
                                OutputDestination dest;
                                // Scripts without an address form have nothing to label and are
                                // passed over; they do not make the import fail. Only a label that
                                // cannot be written ends the transaction.
                                if (ScriptToDestination(script, dest) &&
                                    !SetAddressBookEntryWithDB(batch, dest, label, AddressPurpose::RECEIVE)) {
                                    return false;
                                }
                            }
                            return true;
                        });
}

// A legacy manager keeps both sides in one pool, so it is asked for its external count. Otherwise
// the managers in the external map are summed.
unsigned int CWallet::ExternalKeyPoolSize() const
{
    if (const LegacyScriptPubKeyMan* legacy{GetLegacyKeyManager()}) return legacy->CountExternalPoolKeys();
    unsigned int total{0};
    for (const auto& [type, spkm] : m_external_spk_managers) total += spkm->KeyPoolSize();
    return total;
}

std::optional<int64_t> CWallet::OldestKeyPoolTime() const
{
    LOCK(m_wallet_mutex);
    if (m_spk_managers.empty()) return std::nullopt;
    // Starts at the largest value so that the first real time replaces it. The empty registry was
    // dealt with above, so this start value is compared with at least one manager's time.
    std::optional<int64_t> oldest{std::numeric_limits<int64_t>::max()};
    for (const auto& [id, spkm] : m_spk_managers) {
        const std::optional<int64_t> time{spkm->OldestKeyPoolTime()};
        // One manager without a time makes the whole answer unknown, even if others have given
        // theirs.
        if (!time) return std::nullopt;
        oldest = std::min(*oldest, *time);
    }
    return oldest;
}

// Runs once per wallet: the flag set at the end turns later calls into a quick return. A locked
// wallet is skipped and keeps its flag unset.
void CWallet::UpgradeLegacyKeyOrigins()
{
    if (IsWalletLocked() || IsWalletFlagSet(WALLET_FLAG_KEY_ORIGIN_METADATA)) return;
    LegacyScriptPubKeyMan* spkm{GetLegacyKeyManager()};
    if (!spkm) return;
    // The flag says every key's record has its origin: set only once they all do, or a key whose
    // write failed would lack it for good.
    if (!spkm->UpgradeKeyOriginMetadata()) {
        WalletLogPrintf("Unable to write the upgraded key metadata; the upgrade is tried again at the next unlock\n");
        return;
    }
    SetWalletFlag(WALLET_FLAG_KEY_ORIGIN_METADATA);
}

// Gives each legacy key a time from which to look for its coins. Keys with a creation time use it;
// the others take the time of the first recorded block that pays them, less a margin. The caller
// holds the wallet lock, and a legacy key manager must exist.
std::map<CKeyID, int64_t> CWallet::GetKeyBirthTimes() const
{
    AssertLockHeld(m_wallet_mutex);
    std::map<CKeyID, int64_t> birth_times;
    // Used for keys seen in no earlier block: 144 blocks under the tip, or the first block on a
    // short chain. A tip at 1000 gives 856; a tip at 100 gives max(0, -44), so 0.
    const int reference_height{std::max(0, GetLastBlockHeight() - 144)};
    uint256 reference_hash;
    CHECK_NONFATAL(chain().findAncestorByHeight(GetLastBlockHash(), reference_height,
                                                interfaces::FoundBlock().hash(reference_hash)),
                   "chain().findAncestorByHeight(GetLastBlockHash(), max_confirm.confirmed_block_height, "
                   "FoundBlock().hash(max_confirm.confirmed_block_hash))");
    const LegacyDataSPKM* spkm{GetLegacyKeyData()};
    Assert(spkm != nullptr, "spk_man != nullptr");
    // Keys without a creation time wait for the first block that pays them: (height, hash).
    std::map<CKeyID, std::pair<int, uint256>> first_seen;
    {
        LOCK(spkm->m_lock);
        // The ids come in ascending order, so each entry goes at the end of its map.
        const std::set<CKeyID> ids{spkm->ListKeyIds()};
        // The times come in the order of the ids, one per id, which is what lets the loop below
        // walk both together with a plain iterator.
        const std::vector<int64_t> created{spkm->KeyCreationTimes(ids)};
        auto created_it{created.cbegin()};
        for (const CKeyID& id : ids) {
            // Zero marks a key whose creation time is not known. The iterator moves on in this
            // condition, so it advances for keys of both kinds and stays in step with id.
            if (const int64_t time{*created_it++}; time != 0) {
                birth_times.emplace_hint(birth_times.end(), id, time);
            } else {
                first_seen.emplace_hint(first_seen.end(), id, std::make_pair(reference_height, reference_hash));
            }
        }
        if (first_seen.empty()) return birth_times;
        for (const auto& [txid, wtx] : mapWallet) {
            const auto* confirmed{std::get_if<WalletTxConfirmed>(&wtx.m_state)};
            if (!confirmed) continue;
            for (const CTxOut& txout : wtx.tx->vout) {
                for (const CKeyID& id : CollectScriptKeyIds(txout.scriptPubKey, *spkm)) {
                    const auto it{first_seen.find(id)};
                    // Only a lower height replaces the entry. With the reference at 856, payments
                    // at 900, 700 and 800 leave 700; a key paid only at 900 stays at 856. Keys
                    // with a known time are not in this map.
                    if (it != first_seen.end() && confirmed->confirmed_block_height < it->second.first) {
                        it->second = {confirmed->confirmed_block_height, confirmed->confirmed_block_hash};
                    }
                }
            }
        }
    }
    for (const auto& [id, block] : first_seen) {
        int64_t block_time{0};
        CHECK_NONFATAL(chain().findBlock(block.second, interfaces::FoundBlock().time(block_time)),
                       "chain().findBlock(entry.second->confirmed_block_hash, FoundBlock().time(block_time))");
        // Block times are not exact and may lie ahead of the real time, so the window is taken off
        // to keep a search that starts here from beginning too late.
        birth_times[id] = block_time - TIMESTAMP_WINDOW;
    }
    return birth_times;
}

// ---------------------------------------------------------------------------------------------
// Descriptor key managers

void CWallet::SetupDescriptorScriptPubKeyMans()
{
    if (IsWalletFlagSet(WALLET_FLAG_EXTERNAL_SIGNER)) {
        SetupExternalSignerKeyManagers();
        return;
    }
    // The managers for both sides and the output types are created in one transaction, so that the
    // file does not end up with just some of them.
    const bool ok{RunWithinTxn(GetWalletDatabase(), "setup descriptors", [this](WalletBatch& batch) {
        SetupDescriptorKeyManagersFromNewSeed(batch);
        return true;
    })};
    if (!ok) throw std::runtime_error("Error: cannot process db transaction for descriptors setup");
}

void CWallet::SetupExternalSignerKeyManagers()
{
    // Keeps the name of the public function in the error messages, where __func__ would give the
    // name of this helper.
    const std::string func{"SetupDescriptorScriptPubKeyMans"};
    const ExternalSigner signer{ExternalSignerScriptPubKeyMan::RequireConfiguredSigner()};
    const UniValue reply{signer.FetchDescriptors(/*account=*/0)};
    if (!reply.isObject()) throw std::runtime_error(func + ": Unexpected result");

    WalletBatch batch{GetWalletDatabase()};
    if (!batch.TxnBegin()) throw std::runtime_error("Error: cannot create db transaction for descriptors import");
    for (const bool internal : {false, true}) {
        const UniValue& list{reply[internal ? "internal" : "receive"]};
        // Both lists must be there, even if empty: a missing one is not an array and ends the
        // setup before anything is committed.
        if (!list.isArray()) throw std::runtime_error(func + ": Unexpected result");
        for (const UniValue& element : list.getValues()) {
            std::unique_ptr<Descriptor> desc{ExternalSignerScriptPubKeyMan::ParseSignerDescriptor(element)};
            const std::optional<OutputType> type{desc->DeriveOutputType()};
            // A descriptor without a single output type has no slot in the active maps to go to,
            // so it is left out rather than treated as an error.
            if (!type) continue;
            auto spkm{std::make_unique<ExternalSignerScriptPubKeyMan>(*this, m_keypool_target)};
            spkm->SetupDescriptor(batch, std::move(desc));
            const uint256 id{spkm->KeyManagerId()};
            AddKeyManager(id, std::move(spkm));
            AddActiveScriptPubKeyManWithDb(batch, id, *type, internal);
        }
    }
    if (!batch.TxnCommit()) throw std::runtime_error("Error: cannot commit db transaction for descriptors import");
}

void CWallet::SetupDescriptorKeyManagersFromNewSeed(WalletBatch& batch)
{
    assert(!IsWalletFlagSet(WALLET_FLAG_EXTERNAL_SIGNER));
    const CKey seed_key{CreateRandomPrivateKey(/*compressed=*/true)};
    const CPubKey seed{seed_key.DerivePublicKey()};
    // Checks the fresh key by signing and verifying before anything is derived from it, since all
    // of the wallet's descriptors made here hang on this one key.
    assert(seed_key.VerifyPubKey(seed));
    ExtendedPrivateKey master_key;
    master_key.SetFromSeed(std::as_bytes(std::span{seed_key.begin(), seed_key.size()}));
    SetupDescriptorKeyManagersFromMasterKey(batch, master_key);
}

// One manager is made for each pair of side and output type, all from the same master key.
// Receiving and change are kept in separate managers.
void CWallet::SetupDescriptorKeyManagersFromMasterKey(WalletBatch& batch, const ExtendedPrivateKey& master_key)
{
    for (bool internal : {false, true}) {
        for (OutputType type : ALL_OUTPUT_TYPES) SetupDescriptorScriptPubKeyMan(batch, master_key, type, internal);
    }
}

// In an encrypted wallet the manager is switched to encryption before it generates its keys, and a
// locked one is refused because the master key is needed for that. The returned reference belongs
// to the registry, not to the caller.
DescriptorScriptPubKeyMan& CWallet::SetupDescriptorScriptPubKeyMan(WalletBatch& batch,
                                                                   const ExtendedPrivateKey& master_key,
                                                                   OutputType type, bool internal)
{
    auto spkm{std::make_unique<DescriptorScriptPubKeyMan>(*this, m_keypool_target)};
    if (HasMasterKeys()) {
        if (IsMasterKeyAbsent()) {
            throw std::runtime_error(std::string(__func__) + ": Wallet is locked, cannot setup new descriptors");
        }
        LOCK(m_wallet_mutex);
        if (!spkm->CheckDecryptionKey(m_master_key) && !spkm->EncryptKeys(m_master_key, &batch)) {
            throw std::runtime_error(std::string(__func__) + ": Could not encrypt new descriptors");
        }
    }
    spkm->SetupDescriptorGeneration(batch, master_key, type, internal);
    const uint256 id{spkm->KeyManagerId()};
    // Taken from the object, not from the pointer: the move changes who owns the manager but not
    // where it lives, so the reference stays good.
    DescriptorScriptPubKeyMan& ref{*spkm};
    AddKeyManager(id, std::move(spkm));
    AddActiveScriptPubKeyManWithDb(batch, id, type, internal);
    return ref;
}

// Rebuilds a manager from its stored descriptor. It is registered but not made active; that takes
// a call of LoadActiveScriptPubKeyMan, which needs the id to be registered by then.
DescriptorScriptPubKeyMan& CWallet::LoadDescriptorKeyManager(const uint256& id, const WalletDescriptor& desc)
{
    std::unique_ptr<DescriptorScriptPubKeyMan> spkm;
    if (IsWalletFlagSet(WALLET_FLAG_EXTERNAL_SIGNER)) {
        spkm = std::make_unique<ExternalSignerScriptPubKeyMan>(*this, desc, m_keypool_target);
    } else {
        spkm = std::make_unique<DescriptorScriptPubKeyMan>(*this, desc, m_keypool_target);
    }
    DescriptorScriptPubKeyMan& ref{*spkm};
    AddKeyManager(id, std::move(spkm));
    return ref;
}

void CWallet::LoadActiveScriptPubKeyMan(const uint256& id, OutputType type, bool internal)
{
    // A legacy file carrying an active-manager record is damaged or forged; report it as data
    // instead of stopping the process.
    if (!IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS)) {
        WalletLogPrintf("Error: active ScriptPubKeyMan record found in a non-descriptor wallet\n");
        throw std::runtime_error(std::string(__func__) + ": active ScriptPubKeyMan record in a legacy wallet");
    }
    WalletLogPrintf("Setting spkMan to active: id = %s, type = %s, internal = %s\n", id.ToString(),
                    OutputTypeName(type), internal ? "true" : "false");
    // The id must be registered already: at() throws for an unknown one, before the maps are
    // changed.
    ScriptPubKeyMan* spkm{m_spk_managers.at(id).get()};
    auto& map{internal ? m_internal_spk_managers : m_external_spk_managers};
    auto& other{internal ? m_external_spk_managers : m_internal_spk_managers};
    map[type] = spkm;
    // A manager serves one side of a type only. Moving one from external to internal takes it out
    // of the external slot, and a different manager in that slot is left alone.
    const auto it{other.find(type)};
    if (it != other.end() && it->second == spkm) other.erase(it);
    NotifyAddressAvailabilityChanged();
}

void CWallet::AddActiveScriptPubKeyManWithDb(WalletBatch& batch, const uint256& id, OutputType type, bool internal)
{
    // The record comes first: if it cannot be written, the exception leaves the active maps as
    // they were.
    if (!batch.WriteActiveKeyManagerRecord(type, id, internal)) {
        throw std::runtime_error(std::string(__func__) + ": writing active ScriptPubKeyMan id failed");
    }
    LoadActiveScriptPubKeyMan(id, type, internal);
}

void CWallet::ActivateKeyManager(const uint256& id, OutputType type, bool internal)
{
    WalletBatch batch{GetWalletDatabase()};
    AddActiveScriptPubKeyManWithDb(batch, id, type, internal);
}

void CWallet::DeactivateScriptPubKeyMan(const uint256& id, OutputType type, bool internal)
{
    ScriptPubKeyMan* spkm{GetActiveKeyManager(type, internal)};
    // Acts only if this very manager holds the slot, so a late call cannot remove a successor. The
    // manager itself stays registered and its coins remain the wallet's.
    if (spkm && spkm->KeyManagerId() == id) {
        WalletLogPrintf("Deactivate spkMan: id = %s, type = %s, internal = %s\n", id.ToString(), OutputTypeName(type),
                        internal ? "true" : "false");
        WalletBatch batch{GetWalletDatabase()};
        if (!batch.EraseActiveKeyManagerRecord(type, internal)) {
            throw std::runtime_error(std::string(__func__) + ": erasing active ScriptPubKeyMan id failed");
        }
        (internal ? m_internal_spk_managers : m_external_spk_managers).erase(type);
    }
    NotifyAddressAvailabilityChanged();
}

// Returns the manager, or null with the reason in the log. The keys are added before the top-up
// and the descriptor is written last, after the checks that can still refuse it.
DescriptorScriptPubKeyMan* CWallet::AddOrUpdateWalletDescriptor(WalletDescriptor& desc,
                                                                const FlatSigningProvider& signing_keys,
                                                                const std::string& label, bool internal)
{
    if (!IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS)) {
        WalletLogPrintf("Cannot add WalletDescriptor to a non-descriptor wallet\n");
        return nullptr;
    }
    DescriptorScriptPubKeyMan* spkm{FindDescriptorKeyManager(desc)};
    if (spkm) {
        WalletLogPrintf("Update existing descriptor: %s\n", desc.descriptor->ToString());
        spkm->UpdateWalletDescriptor(desc);
        // An update in place does not go through AddKeyManager, so the new generation has to be
        // drawn here for facts kept about the old descriptor to expire.
        NewKeyManagerGeneration();
    } else {
        auto owned{std::make_unique<DescriptorScriptPubKeyMan>(*this, desc, m_keypool_target)};
        spkm = owned.get();
        const uint256 id{owned->KeyManagerId()};
        AddKeyManager(id, std::move(owned));
    }
    for (const auto& [keyid, key] : signing_keys.m_keys) spkm->AddDescriptorKey(key, key.DerivePublicKey());
    if (!spkm->TopUpKeys(0)) {
        WalletLogPrintf("Could not top up scriptPubKeys\n");
        return nullptr;
    }
    // Without a range the descriptor stands for a fixed set of scripts, which can be labelled
    // right away. A ranged one has no single address to carry the label, and change scripts get
    // none either.
    if (!desc.descriptor->IsRange()) {
        const ScriptSet scripts{spkm->ScriptsFromIndex()};
        if (scripts.empty()) {
            WalletLogPrintf("Could not generate scriptPubKeys (cache is empty)\n");
            return nullptr;
        }
        if (!internal) {
            for (const CScript& script : scripts) {
                OutputDestination dest;
                if (ScriptToDestination(script, dest) && !SetAddressBookEntry(dest, label, AddressPurpose::RECEIVE)) {
                    WalletLogPrintf("Could not write the label of the descriptor's address\n");
                    return nullptr;
                }
            }
        }
    }
    spkm->WriteDescriptor();
    return spkm;
}

// The snapshot holds copies of the descriptors but raw pointers in the two active maps. It is
// therefore only good while the managers it names are alive, and owns none of them.
CWallet::DescriptorManagersState CWallet::SaveDescriptorManagers() const
{
    DescriptorManagersState state{{}, m_external_spk_managers, m_internal_spk_managers};
    for (const auto& [id, spkm] : m_spk_managers) {
        if (const auto* desc{dynamic_cast<const DescriptorScriptPubKeyMan*>(spkm.get())}) {
            LOCK(desc->cs_descriptor_manager);
            state.descriptors.emplace(id, desc->GetWalletDescriptorCopy());
        }
    }
    return state;
}

// Brings the registry back to the snapshot: managers made since are removed, changed ones get
// their old descriptor back, untouched ones are left alone. Managers that are not of the
// descriptor kind are kept as they are.
void CWallet::RestoreDescriptorManagers(const DescriptorManagersState& state)
{
    for (auto it{m_spk_managers.begin()}; it != m_spk_managers.end();) {
        auto* desc{dynamic_cast<DescriptorScriptPubKeyMan*>(it->second.get())};
        const auto saved{state.descriptors.find(it->first)};
        if (desc && saved == state.descriptors.end()) {
            // Made by the import: nothing in the file knows it.
            m_script_manager_cache.EraseOwnersIf([&](const ScriptOwner& owner) { return owner.spkm == desc; },
                                                 /*remove_emptied=*/true);
            it = m_spk_managers.erase(it);
            continue;
        }
        if (desc) {
            LOCK(desc->cs_descriptor_manager);
            const WalletDescriptor now{desc->GetWalletDescriptorCopy()};
            // An import that updates a manager gives it the descriptor it parsed, a top-up moves its
            // range's end; one left alone still holds the very descriptor it had, over the same range.
            if (now.descriptor != saved->second.descriptor || now.range_start != saved->second.range_start ||
                now.range_end != saved->second.range_end || now.next_index != saved->second.next_index) {
                m_script_manager_cache.EraseOwnersIf([&](const ScriptOwner& owner) { return owner.spkm == desc; },
                                                     /*remove_emptied=*/false);
                desc->RestoreWalletDescriptor(saved->second);
            }
        }
        ++it;
    }
    // Replaces both maps whole, so pointers to managers erased in the loop disappear here. The
    // active maps must not be used between that erase and this line.
    m_external_spk_managers = state.external;
    m_internal_spk_managers = state.internal;
    NewKeyManagerGeneration();
    ClearCachedAmounts();
    NotifyAddressAvailabilityChanged();
}

std::optional<CKey> CWallet::GetKey(const CKeyID& keyid) const
{
    assert(IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS));
    for (ScriptPubKeyMan* spkm : GetAllKeyManagers()) {
        auto* desc_spkm{dynamic_cast<DescriptorScriptPubKeyMan*>(spkm)};
        // Relies on a descriptor wallet holding no other kind of manager; the flag was checked
        // above, and a mix would be a broken invariant.
        assert(desc_spkm);
        LOCK(desc_spkm->cs_descriptor_manager);
        if (auto key{desc_spkm->GetKey(keyid)}) return key;
    }
    return std::nullopt;
}

std::set<ExtendedPublicKey> CWallet::GetActiveHDPubKeys() const
{
    assert(IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS));
    std::set<ExtendedPublicKey> result;
    for (ScriptPubKeyMan* spkm : GetActiveKeyManagers()) {
        auto* desc_spkm{dynamic_cast<DescriptorScriptPubKeyMan*>(spkm)};
        assert(desc_spkm);
        LOCK(desc_spkm->cs_descriptor_manager);
        const WalletDescriptor desc{desc_spkm->GetWalletDescriptorCopy()};
        std::set<CPubKey> pubkeys;
        ExtPubKeySet ext_pubs;
        desc.descriptor->CollectPubKeys(pubkeys, ext_pubs);
        // Inserting into a set merges keys shared by several managers, so a wallet whose managers
        // come from one master key does not list that key once for each.
        result.insert(ext_pubs.begin(), ext_pubs.end());
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// Address book

bool CWallet::SetAddressBookEntryWithDB(WalletBatch& batch, const OutputDestination& address, const std::string& label,
                                        const std::optional<AddressPurpose>& purpose)
{
    bool is_new;
    bool is_mine;
    std::optional<AddressPurpose> entry_purpose;
    {
        // The records are written under the lock too, which comes before the database's own.
        LOCK(m_wallet_mutex);
        const auto found{m_address_book.find(address)};
        // An entry without a label counts as new too: the address may have been known, for
        // instance as change or by a used mark, without having been in the book for the user.
        is_new = found == m_address_book.end() || !found->second.label.has_value();
        is_mine = IsMineDestination(address) != ISMINE_NO;
        entry_purpose = purpose ? purpose : (found == m_address_book.end() ? std::nullopt : found->second.purpose);
        const std::string text{DestinationToAddress(address)};
        // The book in memory changes only once the records are written: a label the file lacks
        // would be gone after a restart although the command said it was set.
        if (purpose && !batch.WritePurposeRecord(text, AddressPurposeName(*purpose))) {
            WalletLogPrintf("Error: fail to write address book 'purpose' entry\n");
            return false;
        }
        if (!batch.WriteNameRecord(text, label)) {
            WalletLogPrintf("Error: fail to write address book 'name' entry\n");
            return false;
        }
        std::optional<AddressBookEntry> before;
        // Copied before operator[] below, which changes or creates the entry. An empty value
        // records that there was none, and tells the abort hook to erase instead of restore.
        if (found != m_address_book.end()) before = found->second;
        AddressBookEntry& entry{m_address_book[address]};
        entry.SetLabel(label);
        entry.purpose = entry_purpose;
        NewAddressBookGeneration();
        if (batch.HasActiveTxn()) {
            // Written into a transaction of the caller's: if it goes back, so does the entry.
            batch.RegisterTxnHooks({.after_commit = [] {},
                                    .after_abort = [this, address, before = std::move(before)] {
                                        LOCK(m_wallet_mutex);
                                        if (before) {
                                            m_address_book[address] = *before;
                                        } else {
                                            m_address_book.erase(address);
                                        }
                                        NewAddressBookGeneration();
                                    }});
        }
    }
    NotifyAddressBookChanged(address, label, is_mine,
                             entry_purpose.value_or(is_mine ? AddressPurpose::RECEIVE : AddressPurpose::SEND),
                             is_new ? CHANGE_NEW : CHANGE_UPDATED);
    return true;
}

bool CWallet::SetAddressBookEntry(const OutputDestination& address, const std::string& label,
                                  const std::optional<AddressPurpose>& purpose)
{
    // The purpose and the name land together or not at all.
    LOCK(m_wallet_mutex);
    return RunWithinTxn(GetWalletDatabase(), "address book entry",
                        [&](WalletBatch& batch) EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex) {
                            return SetAddressBookEntryWithDB(batch, address, label, purpose);
                        });
}

bool CWallet::DelAddressBook(const OutputDestination& address)
{
    bool erased{false};
    bool committed;
    {
        // The lock before the transaction, in the order of every other writer.
        LOCK(m_wallet_mutex);
        committed = RunWithinTxn(GetWalletDatabase(), "address book entry removal",
                                 [&](WalletBatch& batch) EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex) {
                                     erased = EraseAddressBookEntry(batch, address);
                                     return erased;
                                 });
    }
    // Listeners hear of the removal without the lock, as after a removal through a caller's batch.
    if (erased) NotifyAddressBookChanged(address, "", /*is_mine=*/false, AddressPurpose::SEND, CHANGE_DELETED);
    return committed;
}

bool CWallet::DelAddressBookWithDB(WalletBatch& batch, const OutputDestination& address)
{
    if (!WITH_LOCK(m_wallet_mutex, return EraseAddressBookEntry(batch, address))) return false;
    NotifyAddressBookChanged(address, "", /*is_mine=*/false, AddressPurpose::SEND, CHANGE_DELETED);
    return true;
}

bool CWallet::EraseAddressBookEntry(WalletBatch& batch, const OutputDestination& address)
{
    // Tested before anything is erased: the entry of an own address also carries state such as the
    // used mark and the receive requests, which would go with it.
    if (IsMineDestination(address) != ISMINE_NO) {
        WalletLogPrintf("%s called with IsMine address, NOT SUPPORTED. Please report this bug! %s\n",
                        "DelAddressBookWithDB", CLIENT_BUGREPORT);
        return false;
    }
    const std::string text{DestinationToAddress(address)};
    if (!batch.EraseDestinationData(address)) {
        WalletLogPrintf("Error: cannot erase address book entry data\n");
        return false;
    }
    if (!batch.ErasePurposeRecord(text)) {
        WalletLogPrintf("Error: cannot erase address book entry purpose\n");
        return false;
    }
    if (!batch.EraseNameRecord(text)) {
        WalletLogPrintf("Error: cannot erase address book entry name\n");
        return false;
    }
    // Memory comes last, so a failed erase above returns with the book in memory as it was.
    m_address_book.erase(address);
    NewAddressBookGeneration();
    return true;
}

std::optional<AddressBookEntry> CWallet::LookupAddressBookEntry(const OutputDestination& dest, bool allow_change) const
{
    LOCK(m_wallet_mutex);
    const auto it{m_address_book.find(dest)};
    // Change entries are hidden unless asked for, so by default an address that was never labelled
    // looks the same as one that is missing. The result is a copy, independent of the lock.
    if (it == m_address_book.end() || (!allow_change && it->second.IsChange())) return std::nullopt;
    return it->second;
}

// The visitor runs under the wallet lock and inside the loop over the map, so it must be short and
// must not add or remove entries.
void CWallet::VisitAddressBook(const AddressBookVisitor& visitor) const
{
    LOCK(m_wallet_mutex);
    for (const auto& [dest, entry] : m_address_book) visitor(dest, entry.GetLabel(), entry.IsChange(), entry.purpose);
}

std::set<std::string> CWallet::ListAddrBookLabels(const std::optional<AddressPurpose>& purpose) const
{
    std::set<std::string> labels;
    VisitAddressBook([&](const OutputDestination&, const std::string& label, bool is_change,
                         const std::optional<AddressPurpose>& entry_purpose) {
        if (is_change) return;
        // An entry without a purpose matches only when no purpose was asked for, as an empty
        // optional is not equal to a filled one. The set drops labels used by several addresses.
        if (!purpose || purpose == entry_purpose) labels.insert(label);
    });
    return labels;
}

std::vector<OutputDestination> CWallet::ListAddrBookAddresses(const std::optional<AddrBookFilter>& filter) const
{
    const AddrBookFilter used_filter{filter.value_or(AddrBookFilter{})};
    std::vector<OutputDestination> result;
    VisitAddressBook([&](const OutputDestination& dest, const std::string& label, bool is_change,
                         const std::optional<AddressPurpose>&) {
        if (is_change && used_filter.skip_change) return;
        // An empty label in the filter is still a filter: it selects addresses whose label is
        // empty. Only a missing one lets all labels through.
        if (used_filter.label && label != *used_filter.label) return;
        result.push_back(dest);
    });
    return result;
}

// First asks the address book whether one of the scripts was ever received at, and goes through
// the transactions only if so. The callback runs under the wallet lock.
bool CWallet::FindScriptUsage(const std::set<CScript>& scripts, const ScriptUsageCallback& callback) const
{
    LOCK(m_wallet_mutex);
    bool received{false};
    for (const CScript& script : scripts) {
        OutputDestination dest;
        if (!ScriptToDestination(script, dest)) continue;
        const auto it{m_address_book.find(dest)};
        if (it != m_address_book.end() && it->second.received) {
            received = true;
            break;
        }
    }
    if (!received) return false;
    // Without a callback the mark in the address book is the answer, and the transactions need not
    // be read.
    if (std::holds_alternative<std::monostate>(callback)) return true;
    const auto* per_tx{std::get_if<ScriptUsageTxCallback>(&callback)};
    const auto* per_output{std::get_if<ScriptUsageOutputCallback>(&callback)};
    bool any{false};
    for (const auto& [txid, wtx] : mapWallet) {
        for (size_t n = 0; n < wtx.tx->vout.size(); ++n) {
            if (!scripts.contains(wtx.tx->vout[n].scriptPubKey)) continue;
            any = true;
            if (per_tx) {
                (*per_tx)(wtx);
                // A per-transaction callback hears of a transaction once, however many of its
                // outputs match. With two matching outputs, the per-output callback below is
                // called twice instead.
                break;
            }
            (*per_output)(wtx, n);
        }
    }
    return any;
}

// The Load functions put what the file holds into memory. They write nothing and send no
// notification, and operator[] creates the entry, so the records of one address may arrive in any
// order.
void CWallet::LoadAddressBookName(const OutputDestination& dest, const std::string& label)
{
    LOCK(m_wallet_mutex);
    m_address_book[dest].SetLabel(label);
    NewAddressBookGeneration();
}

void CWallet::LoadAddressBookPurpose(const OutputDestination& dest, const std::optional<AddressPurpose>& purpose)
{
    LOCK(m_wallet_mutex);
    m_address_book[dest].purpose = purpose;
}

void CWallet::LoadUsedMark(const OutputDestination& dest)
{
    LOCK(m_wallet_mutex);
    m_address_book[dest].used = true;
}

void CWallet::LoadReceiveRequest(const OutputDestination& dest, const std::string& id, const std::string& request)
{
    LOCK(m_wallet_mutex);
    m_address_book[dest].request_records[id] = request;
}

bool CWallet::SetDestinationUsedMark(WalletBatch& batch, const OutputDestination& dest, bool used)
{
    LOCK(m_wallet_mutex);
    // An output without an address has no entry to mark, and the missing destination must not
    // become a key in the book.
    if (std::holds_alternative<CNoDestination>(dest)) return false;
    const bool was_used{IsDestinationUsed(dest)};
    if (used) {
        m_address_book[dest].used = true;
    } else if (const auto it{m_address_book.find(dest)}; it != m_address_book.end()) {
        it->second.used = false;
    }
    // The coins still unspent at the destination (or, for a legacy key, at any of its forms) enter
    // or leave the amounts that avoid used ones.
    if (was_used != used) ClearCachedAmounts();
    return batch.WriteUsedFlag(dest, used);
}

bool CWallet::IsDestinationUsed(const OutputDestination& dest) const
{
    LOCK(m_wallet_mutex);
    const auto it{m_address_book.find(dest)};
    return it != m_address_book.end() && it->second.used;
}

bool CWallet::WriteReceiveRequest(WalletBatch& batch, const OutputDestination& dest, const std::string& id,
                                  const std::string& request)
{
    LOCK(m_wallet_mutex);
    // File first, memory second: a request that could not be written is not shown as stored.
    if (!batch.WriteReceiveRequest(dest, id, request)) return false;
    m_address_book[dest].request_records[id] = request;
    return true;
}

bool CWallet::EraseReceiveRequest(WalletBatch& batch, const OutputDestination& dest, const std::string& id)
{
    LOCK(m_wallet_mutex);
    if (!batch.EraseReceiveRequest(dest, id)) return false;
    m_address_book[dest].request_records.erase(id);
    return true;
}

std::vector<std::string> CWallet::GetReceiveRequests() const
{
    LOCK(m_wallet_mutex);
    std::vector<std::string> result;
    for (const auto& [dest, entry] : m_address_book) {
        for (const auto& [id, request] : entry.request_records) result.push_back(request);
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// Destinations, reservations and locked coins

util::Result<OutputDestination> CWallet::NewReceivingDestination(OutputType type, const std::string& label)
{
    LOCK(m_wallet_mutex);
    ScriptPubKeyMan* spkm{GetActiveKeyManager(type, /*internal=*/false)};
    if (!spkm) return util::Error{tinyformat::formatBilingual("Error: No %s addresses available.", OutputTypeName(type))};
    auto dest{spkm->GetNewDestination(type)};
    // The address counts as delivered only with its label in the file. A failure in the key
    // manager is passed on unchanged, as the test skips the label then.
    if (dest && !SetAddressBookEntry(*dest, label, AddressPurpose::RECEIVE)) {
        return util::Error{TranslateLiteral("Error: the address's label could not be written to the wallet")};
    }
    return dest;
}

util::Result<OutputDestination> CWallet::NewChangeDestination(OutputType type)
{
    LOCK(m_wallet_mutex);
    // A refusal this thread met before is not this hand-out's to name.
    LastWriteFailure() = 0;
    DestinationReservation reservation{*this, type};
    auto dest{reservation.ReserveFromPool(/*internal=*/true)};
    // With no transaction to pay it, nothing marks the key used at the next start: a key still in
    // the file's pool would be handed out again, so it is handed out only once its keeping landed.
    if (dest && !reservation.KeepReservedKeyIfWritten()) {
        return util::Error{WithWriteFailureCause(TranslateLiteral("Error: the new address could not be written to the wallet"))};
    }
    return dest;
}

// May be called again: while a destination is held, the same one is returned and nothing more is
// taken from the pool. An index of -1 means that nothing is held.
util::Result<OutputDestination> DestinationReservation::ReserveFromPool(bool internal)
{
    m_spk_man = m_wallet.GetActiveKeyManager(m_type, internal);
    if (!m_spk_man) {
        return util::Error{tinyformat::formatBilingual("Error: No %s addresses available.", OutputTypeName(m_type))};
    }
    if (m_index == -1) {
        KeyPoolEntry keypool;
        // The index is this reservation's only once the key manager handed the destination out:
        // one that failed half-way (a record it could not read) has reserved nothing to return.
        int64_t index{-1};
        auto op_address{m_spk_man->TakeReservedDestination(m_type, internal, index, keypool)};
        if (!op_address) return op_address;
        m_index = index;
        m_address = *op_address;
        // Remembers the side of the entry actually taken, not the one asked for, because returning
        // it later needs that value.
        m_internal = keypool.fInternal;
    }
    return m_address;
}

void DestinationReservation::KeepReservedKey()
{
    // The key manager writes under its own lock, which comes after the wallet's, as every write
    // of the wallet's database does: a caller may have released the wallet lock since reserving.
    LOCK(m_wallet.m_wallet_mutex);
    if (m_index != -1 && m_spk_man) m_spk_man->MarkDestinationKept(m_index, m_type);
    // Letting go of the index is what makes the destructor's ReturnToPool do nothing; otherwise a
    // kept key would go back to the pool and could be given out again.
    m_index = -1;
    m_address = CNoDestination{};
}

bool DestinationReservation::KeepReservedKeyIfWritten()
{
    LOCK(m_wallet.m_wallet_mutex);
    // A failed write returns before the reset below, so the reservation stays open and the caller
    // may try again or let the destructor return it.
    if (m_index != -1 && m_spk_man && !m_spk_man->KeepDestinationIfWritten(m_index, m_type)) return false;
    m_index = -1;
    m_address = CNoDestination{};
    return true;
}

DestinationReservation::~DestinationReservation()
{
    // A destructor must not let an exception out: during unwinding from another error that would
    // end the process.
    try {
        ReturnToPool();
    } catch (const std::exception& e) {
        // Often reached while an error unwinds the caller: the destination stays reserved until
        // the next start, which is all the harm left.
        m_wallet.WalletLogPrintf("Unable to return a reserved destination: %s\n", e.what());
    }
}

void DestinationReservation::ReturnToPool()
{
    // As for keeping: often reached from the destructor, after the wallet lock was released.
    LOCK(m_wallet.m_wallet_mutex);
    if (m_index != -1 && m_spk_man) m_spk_man->ReturnReservedDestination(m_index, m_internal, m_address);
    m_index = -1;
    m_address = CNoDestination{};
}

// Tries to make change look like the payments, so that it does not stand out. An explicit type
// wins; then a legacy default; then the recipients' types; then the wallet's default; then any
// type with an internal manager.
OutputType CWallet::ChooseChangeOutputType(const std::optional<OutputType>& change_type,
                                           const std::vector<OutputDestination>& recipients) const
{
    if (change_type) return *change_type;
    const auto has_internal{[this](OutputType type) { return GetActiveKeyManager(type, /*internal=*/true) != nullptr; }};
    if (m_addresstype == OutputType::LEGACY && has_internal(OutputType::LEGACY)) return OutputType::LEGACY;
    bool any_tr{false}, any_wpkh{false}, any_sh{false}, any_pkh{false};
    for (const OutputDestination& dest : recipients) {
        any_tr |= std::holds_alternative<WitnessV1Taproot>(dest);
        any_wpkh |= std::holds_alternative<WitnessV0KeyHash>(dest);
        any_sh |= std::holds_alternative<ScriptHash>(dest);
        any_pkh |= std::holds_alternative<PKHash>(dest);
    }
    // Taproot change also needs the wallet's default to be BECH32M. With a BECH32 default and a
    // lone taproot recipient, this and the next three tests fail and the default, BECH32, is
    // returned if it has an internal manager.
    if (has_internal(OutputType::BECH32M) && m_addresstype == OutputType::BECH32M && any_tr) return OutputType::BECH32M;
    // The order of the tests settles mixed recipients: paying one witness key hash and one legacy
    // key hash gives BECH32, because this line comes before the LEGACY one.
    if (has_internal(OutputType::BECH32) && any_wpkh) return OutputType::BECH32;
    if (has_internal(OutputType::P2SH_SEGWIT) && any_sh) return OutputType::P2SH_SEGWIT;
    if (has_internal(OutputType::LEGACY) && any_pkh) return OutputType::LEGACY;
    if (has_internal(m_addresstype)) return m_addresstype;
    for (OutputType type : ALL_OUTPUT_TYPES) {
        if (has_internal(type)) return type;
    }
    return m_addresstype;
}

// Without a batch the lock lives in memory only and is gone after a restart; with one it is
// recorded too, and the result tells whether that worked.
bool CWallet::LockOutput(const COutPoint& output, WalletBatch* batch)
{
    LOCK(m_wallet_mutex);
    m_locked_outputs.insert(output);
    return batch ? batch->WriteLockedOutput(output) : true;
}

bool CWallet::UnlockOutput(const COutPoint& output, WalletBatch* batch)
{
    LOCK(m_wallet_mutex);
    const bool was_locked{m_locked_outputs.erase(output) > 0};
    // The record is erased only for an output that was locked. Without a batch a stored record
    // remains, and an output that was not locked is no error.
    if (batch && was_locked) return batch->EraseLockedOutput(output);
    return true;
}

bool CWallet::UnlockAllOutputs()
{
    LOCK(m_wallet_mutex);
    WalletBatch batch{GetWalletDatabase()};
    bool ok{true};
    for (const COutPoint& output : m_locked_outputs) ok &= batch.EraseLockedOutput(output);
    m_locked_outputs.clear();
    return ok;
}

bool CWallet::IsCoinLocked(const COutPoint& output) const
{
    LOCK(m_wallet_mutex);
    return m_locked_outputs.contains(output);
}

void CWallet::ListLockedOutputs(std::vector<COutPoint>& out) const
{
    LOCK(m_wallet_mutex);
    out.insert(out.end(), m_locked_outputs.begin(), m_locked_outputs.end());
}

// ---------------------------------------------------------------------------------------------
// Ownership

OwnershipType CWallet::IsMineScript(const CScript& script) const
{
    return IsMineScriptWithFirstManager(script).first;
}

// The strongest ownership among the cached owners wins, and the second value names the first owner
// if its place is still current. A script known to the cache is not passed on to the legacy
// manager; that one answers only for scripts without an entry.
std::pair<OwnershipType, const ScriptPubKeyMan*> CWallet::IsMineScriptWithFirstManager(const CScript& script) const
{
    if (const ScriptOwners* owners{m_script_manager_cache.Find(script)}) {
        unsigned int result{ISMINE_NO};
        for (size_t i = 0; i < owners->size(); ++i) {
            const ScriptOwner& owner{(*owners)[i]};
            result = std::max<unsigned int>(result, owner.spkm->IsMineAt(script, owner.place));
        }
        const bool current{!owners->empty() && owners->front().spkm->IsCurrentPlace(owners->front().place)};
        return {static_cast<OwnershipType>(result), current ? owners->front().spkm : nullptr};
    }
    if (const LegacyScriptPubKeyMan* legacy{GetLegacyKeyManager()}) return {legacy->IsMine(script), nullptr};
    return {ISMINE_NO, nullptr};
}

OwnershipType CWallet::IsMineDestination(const OutputDestination& dest) const
{
    return IsMineScript(DestinationToScript(dest));
}

OwnershipType CWallet::IsMineOutput(const CTxOut& txout) const
{
    return IsMineScript(txout.scriptPubKey);
}

OwnershipType CWallet::IsMineOutPoint(const COutPoint& outpoint) const
{
    LOCK(m_wallet_mutex);
    const auto it{mapWallet.find(outpoint.hash.ToUint256())};
    // The index comes from outside the record, so it is checked against the number of outputs: a
    // transaction with two outputs has 0 and 1, and index 2 is not the wallet's.
    if (it == mapWallet.end() || outpoint.n >= it->second.tx->vout.size()) return ISMINE_NO;
    return IsMineOutput(it->second.tx->vout[outpoint.n]);
}

CAmount CWallet::GetInputDebit(const CTxIn& txin, OwnershipFilter filter) const
{
    LOCK(m_wallet_mutex);
    const auto it{mapWallet.find(txin.prevout.hash.ToUint256())};
    if (it == mapWallet.end() || txin.prevout.n >= it->second.tx->vout.size()) return 0;
    const CTxOut& prev{it->second.tx->vout[txin.prevout.n]};
    // The filter is a bit mask, so ownership kinds the caller did not ask for count as 0, the same
    // as an unknown or foreign output.
    return (IsMineOutput(prev) & filter) ? prev.nValue : 0;
}

// Sums what the wallet's own coins put into a transaction: with inputs of 5 and 3 owned and one of
// 7 foreign, the result is 8. Foreign inputs add 0 and do not fail; past_range selects the adding
// function and with it what counts as too much.
CAmount CWallet::GetDebit(const CTransaction& tx, OwnershipFilter filter, bool past_range) const
{
    CAmount debit{0};
    for (const CTxIn& txin : tx.vin) {
        // A spent record may come from a wallet file that no chain checked: its value may be any.
        const CAmount value{GetInputDebit(txin, filter)};
        if (!(past_range ? AddValuePastRange(debit, value) : AddMoney(debit, value))) {
            throw std::runtime_error(std::string{"GetDebit"} + ": value out of range");
        }
    }
    return debit;
}

bool CWallet::HasOwnedInput(const CTransaction& tx) const
{
    LOCK(m_wallet_mutex);
    for (const CTxIn& txin : tx.vin) {
        const auto it{mapWallet.find(txin.prevout.hash.ToUint256())};
        if (it != mapWallet.end() && txin.prevout.n < it->second.tx->vout.size() &&
            IsMineOutput(it->second.tx->vout[txin.prevout.n]) != ISMINE_NO) {
            return true;
        }
    }
    return false;
}

bool CWallet::IsUsedScript(const CScript& script) const
{
    OutputDestination dest;
    if (!ScriptToDestination(script, dest)) return false;
    if (IsDestinationUsed(dest)) return true;
    // A legacy key's coins may have been received at any of its three addresses: spending from
    // one of them marks the key as used.
    const LegacyScriptPubKeyMan* legacy{GetLegacyKeyManager()};
    if (!legacy) return false;
    for (const CKeyID& id : CollectScriptKeyIds(script, *legacy)) {
        const WitnessV0KeyHash witness{id};
        // Checks the three forms built from one key id: the witness key hash, the same program
        // wrapped in a script hash, and the plain key hash. A mark on one of them is enough.
        if (IsDestinationUsed(witness) || IsDestinationUsed(ScriptHash{DestinationToScript(witness)}) ||
            IsDestinationUsed(PKHash{id})) {
            return true;
        }
    }
    return false;
}

std::vector<WalletDescriptor> CWallet::DescriptorsForScript(const CScript& script) const
{
    std::vector<WalletDescriptor> result;
    for (ScriptPubKeyMan* spkm : GetKeyManagersForScript(script)) {
        if (auto* desc{dynamic_cast<DescriptorScriptPubKeyMan*>(spkm)}) {
            LOCK(desc->cs_descriptor_manager);
            result.push_back(desc->GetWalletDescriptorCopy());
        }
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// Signing

bool CWallet::SignWithWalletCoins(CMutableTransaction& tx) const
{
    std::map<COutPoint, Coin> coins;
    for (const CTxIn& input : tx.vin) {
        const auto it{mapWallet.find(input.prevout.hash.ToUint256())};
        // Each input must spend an output of a recorded transaction; the first that does not ends
        // the attempt with tx untouched.
        if (it == mapWallet.end() || input.prevout.n >= it->second.tx->vout.size()) return false;
        const CWalletTx& wtx{it->second};
        const auto* conf{std::get_if<WalletTxConfirmed>(&wtx.m_state)};
        // An unconfirmed coin gets height 0. The real height is filled in only for a confirmed
        // transaction, and the coinbase property comes from the transaction itself.
        coins[input.prevout] = Coin(wtx.tx->vout[input.prevout.n], conf ? conf->confirmed_block_height : 0,
                                    wtx.tx->IsCoinBase());
    }
    std::map<int, bilingual_str> input_errors;
    return SignInputsWithKeyManagers(tx, coins, SIGHASH_DEFAULT, input_errors);
}

// Adds previous transactions, lets the managers sign, then the devices, then tests each input. On
// an error it returns early and complete is not set, so callers must look at the error first.
// n_signed counts the wallet's own managers, not the devices.
std::optional<common::PSBTError> CWallet::FillTransactionPSBT(PartiallySignedTransaction& psbtx, bool& complete,
                                                              int sighash_type, bool sign, bool bip32derivs,
                                                              size_t* n_signed, bool finalize,
                                                              std::vector<bilingual_str>* warnings) const
{
    if (n_signed) *n_signed = 0;
    // Created empty out here because it is filled under the lock and still needed after it, when
    // the finished inputs are verified.
    std::optional<PrecomputedTransactionData> txdata;
    // Signing passes of external signer managers, run after the wallet's lock is released.
    size_t device_passes{0};
    {
        LOCK(m_wallet_mutex);
        for (size_t i = 0; i < psbtx.tx->vin.size(); ++i) {
            PSBTInputData& input{psbtx.inputs.at(i)};
            // Finalized inputs need nothing more, and a previous transaction that came with the
            // PSBT is kept rather than replaced by the wallet's.
            if (IsPsbtInputFinalized(input) || input.non_witness_utxo) continue;
            const auto it{mapWallet.find(psbtx.tx->vin[i].prevout.hash.ToUint256())};
            if (it != mapWallet.end()) input.non_witness_utxo = it->second.tx;
        }
        // Has to follow the loop above: the hashes are computed from the outputs being spent,
        // which may have been added to the inputs just now.
        txdata.emplace(PrecomputeHashesForPsbt(psbtx));
        for (ScriptPubKeyMan* spkm : GetAllKeyManagers()) {
            if (sign && dynamic_cast<const ExternalSignerScriptPubKeyMan*>(spkm)) {
                ++device_passes;
                continue;
            }
            int n_signed_this{0};
            if (const auto error{spkm->FillPSBT(psbtx, *txdata, sighash_type, sign, bip32derivs, &n_signed_this,
                                                finalize, warnings)}) {
                return error;
            }
            if (n_signed) *n_signed += static_cast<size_t>(n_signed_this);
        }
    }
    // A device waits for its user as long as the user takes: with the wallet's lock held meanwhile,
    // the wallet's block notifications, and everyone waiting for them, would wait as long.
    if (device_passes > 0) AssertLockNotHeld(m_wallet_mutex);
    for (; device_passes > 0; --device_passes) {
        if (const auto error{ExternalSignerScriptPubKeyMan::SignPsbtOnSigner(psbtx, finalize, warnings)}) return error;
    }
    DropRedundantPrevTransactions(psbtx, sighash_type);
    complete = true;
    for (size_t i = 0; i < psbtx.inputs.size(); ++i) {
        // Being finalized is not enough, since the input may have come in that way: its scripts
        // must verify too. One failing input makes the whole incomplete, while a PSBT without
        // inputs counts as complete.
        complete &= IsPsbtInputFinalized(psbtx.inputs[i]) && PsbtInputVerifies(psbtx, i, &*txdata);
    }
    return {};
}

SigningResult CWallet::SignMessageWithFormat(MessageSignatureFormat format, const std::string& message,
                                             const OutputDestination& dest, std::string& signature) const
{
    // The wallet lock comes before any key manager's lock: the managers ask the wallet about its
    // encryption while they hold their own.
    LOCK(m_wallet_mutex);
    const CScript script{DestinationToScript(dest)};
    SigningData sigdata;
    for (const auto& [id, spkm] : m_spk_managers) {
        // The first manager able to solve the script decides: its result is returned even if it
        // fails, and the others are not tried.
        if (spkm->CanSolveScript(script, sigdata)) return spkm->SignMessageForKey(format, message, dest, signature);
    }
    return SigningResult::PRIVATE_KEY_NOT_AVAILABLE;
}

util::Result<void> CWallet::ShowAddressOnSigner(const OutputDestination& dest) const
{
    // The descriptor is read under the wallet's lock; the device runs with no lock held.
    std::optional<std::string> descriptor;
    {
        LOCK(m_wallet_mutex);
        for (ScriptPubKeyMan* spkm : GetKeyManagersForScript(DestinationToScript(dest))) {
            if (const auto* signer_spkm{dynamic_cast<const ExternalSignerScriptPubKeyMan*>(spkm)}) {
                // A copy of the text leaves the locked scope, not the manager's pointer, which
                // might no longer be valid once the lock is released.
                descriptor = signer_spkm->DisplayDescriptor(dest);
                break;
            }
        }
    }
    if (!descriptor) return util::Error{TranslateLiteral("There is no ScriptPubKeyManager for this address")};
    AssertLockNotHeld(m_wallet_mutex);
    return ExternalSignerScriptPubKeyMan::ShowDescriptorOnSigner(
        *descriptor, dest, ExternalSignerScriptPubKeyMan::RequireConfiguredSigner());
}

} // namespace wallet
