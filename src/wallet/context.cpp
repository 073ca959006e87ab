// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/context.h>

#include <interfaces/chain.h>
#include <interfaces/handler.h>
#include <logging.h>
#include <univalue.h>
#include <util/check.h>
#include <util/fs.h>
#include <wallet/db.h>
#include <wallet/wallet.h>
#include <wallet/walletutil.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <map>
#include <thread>
#include <utility>

namespace wallet {

Mutex g_wallets_loading_lock;
std::set<std::string> g_wallets_loading;

namespace {
Mutex g_wallets_unloading_lock;
/** The wallets being unloaded, each with the thread that waits for its release. */
std::map<std::string, std::thread::id> g_wallets_unloading GUARDED_BY(g_wallets_unloading_lock);
/** Wallets whose last reference went on another thread than their unloader's, left to the unloader
 *  to destroy. */
std::map<std::string, CWallet*> g_wallets_released GUARDED_BY(g_wallets_unloading_lock);
std::condition_variable_any g_wallets_unloading_cv;

/** The slow end of a wallet (its file flushed and closed), then the word to its unloader. */
void DestroyWallet(CWallet* wallet)
{
    const std::string name = wallet->GetName();
    wallet->WalletLogPrintf("Releasing wallet %s..\n", name);
    wallet->GetWalletDatabase().FlushToDisk();
    delete wallet;
    bool erased;
    {
        LOCK(g_wallets_unloading_lock);
        erased = g_wallets_unloading.erase(name) > 0;
    }
    if (erased) g_wallets_unloading_cv.notify_all();
}
} // namespace

WalletContext::WalletContext() = default;

namespace {
/** The claim on the file, under whichever name it was taken; a file made since then is known by
 *  its device and inode from now on. */
auto FindClaim(WalletContext& context, const util::FileIdentity& identity) EXCLUSIVE_LOCKS_REQUIRED(context.claims_lock)
{
    return std::find_if(context.claims.begin(), context.claims.end(), [&](auto& entry) {
        entry.second.identity.Refresh();
        return entry.second.identity.SameAs(identity);
    });
}
} // namespace

bilingual_str WalletClaimRefusal(WalletClaimKind holder)
{
    switch (holder) {
    case WalletClaimKind::LOADING: return Untranslated("Wallet already loading.");
    case WalletClaimKind::UNLOADING: return Untranslated("Wallet already unloading.");
    case WalletClaimKind::MIGRATING: break;
    }
    return TranslateLiteral("Error: This wallet is already being migrated");
}

util::Result<WalletClaim> WalletClaim::Try(WalletContext& context, const std::string& name, WalletClaimKind kind)
{
    const util::FileIdentity identity{ClaimedFileIdentity(context, name)};
    LOCK(context.claims_lock);
    auto it{FindClaim(context, identity)};
    if (it == context.claims.end()) {
        it = context.claims.emplace(identity.CanonicalPath(), WalletClaimHolder{std::this_thread::get_id(), kind, 0, identity}).first;
    } else if (it->second.thread != std::this_thread::get_id()) {
        return util::Error{WalletClaimRefusal(it->second.kind)};
    }
    ++it->second.depth;
    return WalletClaim{context, it->first};
}

WalletClaim WalletClaim::Wait(WalletContext& context, const std::string& name, WalletClaimKind kind)
{
    const util::FileIdentity identity{ClaimedFileIdentity(context, name)};
    WAIT_LOCK(context.claims_lock, lock);
    auto it{context.claims.end()};
    context.claims_cv.wait(lock, [&]() EXCLUSIVE_LOCKS_REQUIRED(context.claims_lock) {
        it = FindClaim(context, identity);
        return it == context.claims.end() || it->second.thread == std::this_thread::get_id();
    });
    if (it == context.claims.end()) {
        it = context.claims.emplace(identity.CanonicalPath(), WalletClaimHolder{std::this_thread::get_id(), kind, 0, identity}).first;
    }
    ++it->second.depth;
    return WalletClaim{context, it->first};
}

WalletClaim::WalletClaim(WalletClaim&& other) noexcept
    : m_context{std::exchange(other.m_context, nullptr)}, m_key{std::move(other.m_key)}
{
}

WalletClaim::~WalletClaim()
{
    if (!m_context) return;
    {
        LOCK(m_context->claims_lock);
        const auto it{m_context->claims.find(m_key)};
        assert(it != m_context->claims.end());
        if (--it->second.depth > 0) return;
        m_context->claims.erase(it);
    }
    m_context->claims_cv.notify_all();
}

util::FileIdentity WalletClaim::Identity() const
{
    LOCK(m_context->claims_lock);
    auto& holder{m_context->claims.at(m_key)};
    holder.identity.Refresh();
    return holder.identity;
}

WalletContext::~WalletContext()
{
    // Callbacks go first so that no late load reaches a half-destroyed context.
    std::list<LoadWalletFn> callbacks;
    std::vector<std::shared_ptr<CWallet>> wallets_left;
    {
        LOCK(wallets_lock);
        callbacks.swap(load_callbacks);
        wallets_left.swap(wallets);
    }
    callbacks.clear();
    wallets_left.clear();
}

bool AddWalletToContext(WalletContext& context, const std::shared_ptr<CWallet>& wallet)
{
    assert(wallet);
    LOCK(context.wallets_lock);
    if (std::find(context.wallets.begin(), context.wallets.end(), wallet) != context.wallets.end()) return false;
    context.wallets.push_back(wallet);
    wallet->ConnectKeyManagerNotifiers();
    wallet->NotifyAddressAvailabilityChanged();
    return true;
}

bool RemoveWalletFromContext(WalletContext& context, const std::shared_ptr<CWallet>& wallet,
                             std::optional<bool> load_on_start, std::vector<bilingual_str>& warnings)
{
    assert(wallet);
    interfaces::Chain& chain = wallet->chain();
    const std::string name = wallet->GetName();

    // Detached first: the locator's write (a sync of the file) then holds the wallet's lock where
    // no block notification waits for it, and it saves the last block the wallet will see.
    wallet->DetachChainNotifications();
    // Blocks that changed nothing for the wallet are saved only every so often; without this the
    // next start would rescan them, or, on a pruned node, refuse a wallet that was in sync.
    {
        LOCK(wallet->m_wallet_mutex);
        wallet->SaveBestBlockLocator();
    }
    {
        LOCK(context.wallets_lock);
        auto it = std::find(context.wallets.begin(), context.wallets.end(), wallet);
        if (it == context.wallets.end()) return false;
        context.wallets.erase(it);
    }
    // Holders of references (GUI models, RPC handles) let go of them on this signal.
    wallet->NotifyUnload();
    UpdateLoadOnStartupSetting(chain, name, load_on_start, warnings);
    return true;
}

bool RemoveWalletFromContext(WalletContext& context, const std::shared_ptr<CWallet>& wallet,
                             std::optional<bool> load_on_start)
{
    std::vector<bilingual_str> warnings;
    return RemoveWalletFromContext(context, wallet, load_on_start, warnings);
}

std::vector<std::shared_ptr<CWallet>> GetLoadedWallets(WalletContext& context)
{
    LOCK(context.wallets_lock);
    return context.wallets;
}

void RemoveLoadedWalletByName(WalletContext& context, const std::string& name)
{
    // Refused rather than waited for, as the GUI's close: what holds the claim of a loaded wallet
    // is unloading or migrating it.
    const util::Result<WalletClaim> claim{WalletClaim::Try(context, name, WalletClaimKind::UNLOADING)};
    if (!claim) {
        LogInfo("Wallet %s not unloaded: %s\n", name, util::ErrorString(claim).original);
        return;
    }
    if (const std::shared_ptr<CWallet> wallet{FindLoadedWallet(context, name)}) {
        (void)RemoveWalletFromContext(context, wallet, /*load_on_start=*/std::nullopt);
    }
}

std::shared_ptr<CWallet> GetSoleLoadedWallet(WalletContext& context, size_t& count)
{
    LOCK(context.wallets_lock);
    count = context.wallets.size();
    return count == 1 ? context.wallets.front() : nullptr;
}

std::shared_ptr<CWallet> FindLoadedWallet(WalletContext& context, const std::string& name)
{
    LOCK(context.wallets_lock);
    for (const auto& wallet : context.wallets) {
        if (wallet->GetName() == name) return wallet;
    }
    return nullptr;
}

std::shared_ptr<CWallet> FindLoadedWalletByFile(WalletContext& context, const std::string& name)
{
    if (std::shared_ptr<CWallet> wallet{FindLoadedWallet(context, name)}) return wallet;
    const util::FileIdentity identity{WalletFileIdentity(name)};
    // The files are looked at without the list lock.
    for (const std::shared_ptr<CWallet>& wallet : GetLoadedWallets(context)) {
        if (LoadedFileIdentity(*wallet).SameAs(identity)) return wallet;
    }
    return nullptr;
}

util::FileIdentity LoadedFileIdentity(const CWallet& wallet)
{
    if (std::optional<util::FileIdentity> held{wallet.GetWalletDatabase().OpenFileIdentity()}) return std::move(*held);
    return WalletFileIdentity(wallet.GetName());
}

util::FileIdentity ClaimedFileIdentity(WalletContext& context, const std::string& name)
{
    {
        LOCK(context.wallets_lock);
        for (const auto& wallet : context.wallets) {
            if (wallet->GetName() != name) continue;
            if (std::optional<util::FileIdentity> held{wallet->GetWalletDatabase().OpenFileIdentity()}) return std::move(*held);
        }
    }
    // The path is looked at without the list lock.
    return WalletFileIdentity(name);
}

std::unique_ptr<interfaces::Handler> HandleLoadWallet(WalletContext& context, LoadWalletFn load_wallet)
{
    LOCK(context.wallets_lock);
    auto it = context.load_callbacks.emplace(context.load_callbacks.end(), std::move(load_wallet));
    return interfaces::MakeCleanupHandler([&context, it] {
        LOCK(context.wallets_lock);
        context.load_callbacks.erase(it);
    });
}

void NotifyLoadedWalletCallbacks(WalletContext& context, const std::shared_ptr<CWallet>& wallet)
{
    LOCK(context.wallets_lock);
    for (auto& callback : context.load_callbacks) callback(wallet);
}

void UnloadWalletAndWait(std::shared_ptr<CWallet>&& wallet)
{
    const std::string name = wallet->GetName();
    {
        LOCK(g_wallets_unloading_lock);
        g_wallets_unloading[name] = std::this_thread::get_id();
    }
    // Our reference may be the last one: the release then runs here, on this thread.
    wallet.reset();
    CWallet* released{nullptr};
    {
        WAIT_LOCK(g_wallets_unloading_lock, lock);
        g_wallets_unloading_cv.wait(lock, [&]() EXCLUSIVE_LOCKS_REQUIRED(g_wallets_unloading_lock) {
            return g_wallets_unloading.count(name) == 0 || g_wallets_released.count(name) > 0;
        });
        if (const auto it{g_wallets_released.find(name)}; it != g_wallets_released.end()) {
            released = it->second;
            g_wallets_released.erase(it);
        }
    }
    if (released) DestroyWallet(released);
}

void ReleaseWalletObject(CWallet* wallet)
{
    {
        LOCK(g_wallets_unloading_lock);
        const auto it{g_wallets_unloading.find(wallet->GetName())};
        // The last reference of a wallet being unloaded may go on any thread that held one: the
        // node scheduler's (whose periodic wallet tasks hold every loaded wallet for a moment, and
        // which delivers the block notifications), a command's. Its file's flush and close then run
        // on the unloader's thread, which waits for them anyway, and hold up nobody else.
        if (it != g_wallets_unloading.end() && it->second != std::this_thread::get_id()) {
            g_wallets_released.emplace(it->first, wallet);
            g_wallets_unloading_cv.notify_all();
            return;
        }
    }
    DestroyWallet(wallet);
}

std::shared_ptr<CWallet> MakeSharedWallet(std::unique_ptr<CWallet> wallet)
{
    return std::shared_ptr<CWallet>(wallet.release(), ReleaseWalletObject);
}

bool AddWalletNameToSetting(UniValue& value, const std::string& name)
{
    if (!value.isArray()) value.setArray();
    for (const UniValue& element : value.getValues()) {
        if (element.isStr() && element.get_str() == name) return false;
    }
    value.push_back(name);
    return true;
}

bool RemoveWalletNameFromSetting(UniValue& value, const std::string& name)
{
    if (!value.isArray()) return false;
    UniValue kept(UniValue::VARR);
    for (const UniValue& element : value.getValues()) {
        if (!element.isStr() || element.get_str() != name) kept.push_back(element);
    }
    if (kept.size() == value.size()) return false;
    value = std::move(kept);
    return true;
}

namespace {
bool UpdateWalletSetting(interfaces::Chain& chain, const std::string& name,
                         bool (*change)(UniValue&, const std::string&))
{
    return chain.updateRwSetting("wallet", [&](UniValue& value) -> std::optional<interfaces::SettingsAction> {
        return change(value, name) ? interfaces::SettingsAction::WRITE_NOW : interfaces::SettingsAction::NO_WRITE;
    });
}
} // namespace

bool AddWalletSetting(interfaces::Chain& chain, const std::string& name)
{
    return UpdateWalletSetting(chain, name, AddWalletNameToSetting);
}

bool RemoveWalletSetting(interfaces::Chain& chain, const std::string& name)
{
    return UpdateWalletSetting(chain, name, RemoveWalletNameFromSetting);
}

void UpdateLoadOnStartupSetting(interfaces::Chain& chain, const std::string& name, std::optional<bool> load_on_start,
                                std::vector<bilingual_str>& warnings)
{
    if (!load_on_start) return;
    if (*load_on_start && !AddWalletSetting(chain, name)) {
        warnings.emplace_back(Untranslated(LOAD_ON_STARTUP_NOT_ADDED));
    } else if (!*load_on_start && !RemoveWalletSetting(chain, name)) {
        warnings.emplace_back(Untranslated("Wallet load on startup setting could not be updated, so wallet may still be loaded next node startup."));
    }
}

} // namespace wallet
