// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_CONTEXT_H
#define VESSARO_WALLET_CONTEXT_H

#include <sync.h>
#include <util/translation.h>

#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <string>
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

/** The wallet layer's view of the node and the registry of the loaded wallets. */
struct WalletContext {
    interfaces::Chain* chain{nullptr};
    CScheduler* scheduler{nullptr};
    ArgsManager* args{nullptr};
    Mutex wallets_lock;
    std::vector<std::shared_ptr<CWallet>> wallets GUARDED_BY(wallets_lock);
    std::list<LoadWalletFn> load_callbacks GUARDED_BY(wallets_lock);

    WalletContext();
    ~WalletContext();
    WalletContext(const WalletContext&) = delete;
    WalletContext& operator=(const WalletContext&) = delete;
};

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
std::unique_ptr<interfaces::Handler> HandleLoadWallet(WalletContext& context, LoadWalletFn load_wallet);
void NotifyLoadedWalletCallbacks(WalletContext& context, const std::shared_ptr<CWallet>& wallet);

/** Drops the caller's reference and returns once the wallet object has been deleted. */
void UnloadWalletAndWait(std::shared_ptr<CWallet>&& wallet);
/** The deleter of every shared wallet handed out: flushes, deletes, and wakes the unload waiters. */
void ReleaseWalletObject(CWallet* wallet);
/** A shared pointer that releases the wallet through `ReleaseWalletObject`. */
std::shared_ptr<CWallet> MakeSharedWallet(std::unique_ptr<CWallet> wallet);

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
