// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_CONTEXT_H
#define VESSARO_WALLET_CONTEXT_H

#include <sync.h>
#include <util/file_identity.h>
#include <util/result.h>
#include <util/translation.h>

#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

class ArgsManager;
class UniValue;
class CScheduler;
namespace interfaces {
class Chain;
class Handler;
} // namespace interfaces

namespace wallet {
class CWallet;

/** Told about every wallet loaded after the callback was registered. */
using LoadWalletFn = std::function<void(const std::shared_ptr<CWallet>& wallet)>;

/** What the operation that holds a wallet's claim does with it. */
enum class WalletClaimKind {
    LOADING,   //!< load, create, restore
    UNLOADING, //!< unload, close, start-up unload, unload at shutdown
    MIGRATING,
};

/** The holder of one wallet's claim: a thread may claim a wallet it holds again (a migration
 *  reloads and restores the wallet it converts), and lets go when its outermost claim ends. */
struct WalletClaimHolder {
    std::thread::id thread;
    WalletClaimKind kind;
    unsigned depth;
    //! The wallet's data file (`ClaimedFileIdentity`): every name of the file meets this claim.
    util::FileIdentity identity;
};

/** The wallet layer's view of the node and the registry of the loaded wallets. */
struct WalletContext {
    interfaces::Chain* chain{nullptr};
    CScheduler* scheduler{nullptr};
    ArgsManager* args{nullptr};
    Mutex wallets_lock;
    std::vector<std::shared_ptr<CWallet>> wallets GUARDED_BY(wallets_lock);
    std::list<LoadWalletFn> load_callbacks GUARDED_BY(wallets_lock);
    //! The claimed wallets, by the canonical path of their data files (see `WalletClaim`).
    Mutex claims_lock;
    std::map<std::string, WalletClaimHolder> claims GUARDED_BY(claims_lock);
    std::condition_variable_any claims_cv;

    WalletContext();
    ~WalletContext();
    WalletContext(const WalletContext&) = delete;
    WalletContext& operator=(const WalletContext&) = delete;
};

/**
 * One operation at a time on a wallet: every operation that adds a wallet to the node (load,
 * create, restore), removes it (unload, close, start-up unload, unload at shutdown) or migrates
 * it holds the wallet's claim from its first look at the context to its end, so that a second
 * one never sees the wallet half added or half gone, nor opens its files while another object
 * still has them open. The claim is per data file, so every name of one wallet shares it: its
 * relative and absolute paths, links to it or its folder, the default wallet's "" and "wallet.dat".
 *
 * An operation refused the claim answers with the text of what holds it. Only callers that hold
 * no reference to any wallet may wait for a claim: the holder may itself be waiting for the last
 * reference to the wallet it unloads.
 */
class WalletClaim
{
public:
    /** The claim, or the text of the operation that holds it now. */
    static util::Result<WalletClaim> Try(WalletContext& context, const std::string& name, WalletClaimKind kind);
    /** The claim, once no other thread holds it. */
    static WalletClaim Wait(WalletContext& context, const std::string& name, WalletClaimKind kind);

    WalletClaim(WalletClaim&& other) noexcept;
    WalletClaim& operator=(WalletClaim&&) = delete;
    WalletClaim(const WalletClaim&) = delete;
    WalletClaim& operator=(const WalletClaim&) = delete;
    ~WalletClaim();

    /** The data file this claim holds: what an operation under it may open, and nothing else. */
    util::FileIdentity Identity() const;

private:
    WalletClaim(WalletContext& context, std::string key) : m_context{&context}, m_key{std::move(key)} {}

    WalletContext* m_context;
    std::string m_key;
};

/** The refusal of an operation that finds the wallet claimed by one of this kind. */
bilingual_str WalletClaimRefusal(WalletClaimKind holder);

/** Names whose by-name load is in progress: a second load of one name is refused meanwhile. */
extern Mutex g_wallets_loading_lock;
extern std::set<std::string> g_wallets_loading GUARDED_BY(g_wallets_loading_lock);

bool AddWalletToContext(WalletContext& context, const std::shared_ptr<CWallet>& wallet);
bool RemoveWalletFromContext(WalletContext& context, const std::shared_ptr<CWallet>& wallet,
                             std::optional<bool> load_on_start, std::vector<bilingual_str>& warnings);
bool RemoveWalletFromContext(WalletContext& context, const std::shared_ptr<CWallet>& wallet,
                             std::optional<bool> load_on_start);
std::vector<std::shared_ptr<CWallet>> GetLoadedWallets(WalletContext& context);
//! Takes the loaded wallet of that name, when there is one, out of the context, leaving the list of
//! wallets loaded at start-up as it is; the last holder of the wallet closes it.
void RemoveLoadedWalletByName(WalletContext& context, const std::string& name);
/** The wallet when exactly one is loaded; `count` receives the number loaded. */
std::shared_ptr<CWallet> GetSoleLoadedWallet(WalletContext& context, size_t& count);
std::shared_ptr<CWallet> FindLoadedWallet(WalletContext& context, const std::string& name);
/** The loaded wallet whose data file `name` leads to, under whichever name it was loaded: the
 *  name itself first, then the wallet whose database has that file open (`LoadedFileIdentity`),
 *  however the path is spelled. */
std::shared_ptr<CWallet> FindLoadedWalletByFile(WalletContext& context, const std::string& name);
/** The file a loaded wallet is: the one its database has open, whatever its name leads to now (a
 *  file moved in its place, a link repointed); for a database that has no file open, the file its
 *  name leads to. */
util::FileIdentity LoadedFileIdentity(const CWallet& wallet);
/** The file a claim under `name` is on: that of the wallet loaded under the name, else the file
 *  the name leads to (`WalletFileIdentity`). */
util::FileIdentity ClaimedFileIdentity(WalletContext& context, const std::string& name);
std::unique_ptr<interfaces::Handler> HandleLoadWallet(WalletContext& context, LoadWalletFn load_wallet);
void NotifyLoadedWalletCallbacks(WalletContext& context, const std::shared_ptr<CWallet>& wallet);

/** Drops the caller's reference and returns once the wallet object has been deleted. */
void UnloadWalletAndWait(std::shared_ptr<CWallet>&& wallet);
/** The deleter of every shared wallet handed out: flushes, deletes, and wakes the unload waiters. */
void ReleaseWalletObject(CWallet* wallet);
/** A shared pointer that releases the wallet through `ReleaseWalletObject`. */
std::shared_ptr<CWallet> MakeSharedWallet(std::unique_ptr<CWallet> wallet);

/** The warning of a start-up list that could not gain a wallet's name. */
inline constexpr const char* LOAD_ON_STARTUP_NOT_ADDED{
    "Wallet load on startup setting could not be updated, so wallet may not be loaded next node startup."};

/** The "wallet" setting's update steps; return whether the value changed and must be written. */
bool AddWalletNameToSetting(UniValue& value, const std::string& name);
bool RemoveWalletNameFromSetting(UniValue& value, const std::string& name);
/** Both return true when nothing needed writing, otherwise whether the settings file was written. */
bool AddWalletSetting(interfaces::Chain& chain, const std::string& name);
bool RemoveWalletSetting(interfaces::Chain& chain, const std::string& name);
void UpdateLoadOnStartupSetting(interfaces::Chain& chain, const std::string& name, std::optional<bool> load_on_start,
                                std::vector<bilingual_str>& warnings);

} // namespace wallet

#endif // VESSARO_WALLET_CONTEXT_H
