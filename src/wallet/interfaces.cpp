// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <interfaces/wallet.h>

#include <common/args.h>
#include <interfaces/handler.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <scheduler.h>
#include <util/check.h>
#include <util/time.h>
#include <wallet/context.h>
#include <wallet/db.h>
#include <wallet/load.h>
#include <wallet/rpc/wallet.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>
#include <wallet/walletload.h>
#include <wallet/walletname.h>
#include <wallet/walletutil.h>

#include <list>
#include <utility>

namespace wallet {
namespace {

/** A handler over a wallet signal; an empty callback subscribes to nothing. */
template <typename Signal, typename Fn>
std::unique_ptr<interfaces::Handler> Subscribe(Signal& signal, Fn fn)
{
    if constexpr (requires { !fn; }) {
        if (!fn) return interfaces::MakeCleanupHandler({});
    }
    return interfaces::MakeSignalHandler(signal.connect(std::move(fn)));
}

class WalletImpl : public interfaces::Wallet
{
public:
    WalletImpl(WalletContext& context, const std::shared_ptr<CWallet>& wallet) : m_context{context}, m_wallet{wallet} {}

    bool encryptWithPassphrase(const SecureString& passphrase) override { return m_wallet->EncryptWithPassphrase(passphrase); }
    bool hasEncryption() override { return m_wallet->HasMasterKeys(); }
    bool lockWallet() override { return m_wallet->LockWallet(); }
    bool unlockWithPassphrase(const SecureString& passphrase) override { return m_wallet->UnlockWithPassphrase(passphrase); }
    bool isWalletLocked() override { return m_wallet->IsWalletLocked(); }
    bool replacePassphrase(const SecureString& old_passphrase, const SecureString& new_passphrase) override
    {
        return m_wallet->ChangePassphrase(old_passphrase, new_passphrase);
    }
    void requestRescanAbort() override { m_wallet->m_abort_rescan = true; }
    std::string getWalletName() override { return m_wallet->GetName(); }
    void unloadWallet() override
    {
        std::vector<bilingual_str> warnings;
        (void)RemoveWalletFromContext(m_context, m_wallet, /*load_on_start=*/false, warnings);
    }

    std::unique_ptr<interfaces::Handler> handleWalletUnload(UnloadFn fn) override { return Subscribe(m_wallet->NotifyUnload, std::move(fn)); }
    std::unique_ptr<interfaces::Handler> handleProgress(ProgressFn fn) override { return Subscribe(m_wallet->NotifyProgress, std::move(fn)); }
    std::unique_ptr<interfaces::Handler> handleLockStatusChanged(LockStatusChangedFn fn) override
    {
        if (!fn) return interfaces::MakeCleanupHandler({});
        return Subscribe(m_wallet->NotifyLockStatusChanged, [fn = std::move(fn)](CWallet*) { fn(); });
    }
    std::unique_ptr<interfaces::Handler> handleTransactionChanged(TransactionChangedFn fn) override
    {
        if (!fn) return interfaces::MakeCleanupHandler({});
        return Subscribe(m_wallet->NotifyTransactionChanged,
                         [fn = std::move(fn)](const uint256& txid, ChangeType status) { fn(txid, static_cast<int>(status)); });
    }

    CWallet* wallet() override { return m_wallet.get(); }

private:
    WalletContext& m_context;
    std::shared_ptr<CWallet> m_wallet;
};

class WalletLoaderImpl : public interfaces::WalletLoader
{
public:
    WalletLoaderImpl(interfaces::Chain& chain, ArgsManager& args)
    {
        m_context.chain = &chain;
        m_context.args = &args;
    }
    ~WalletLoaderImpl() override
    {
        UnloadAllWallets(m_context);
        // Out of the command table before the records it points to go.
        m_command_handlers.clear();
    }
    WalletLoaderImpl(const WalletLoaderImpl&) = delete;
    WalletLoaderImpl& operator=(const WalletLoaderImpl&) = delete;

    void setRequestContext(std::any& context) override
    {
        context.reset();
        context = &m_context;
    }
    void registerRpcs() override
    {
        for (const CRPCCommand& command : WalletRpcCommandTable()) {
            // The wallet commands find their context in the request, whatever the node put there.
            m_wrapped_commands.emplace_back(
                command.category, command.name,
                [this, &command](const JSONRPCRequest& request, UniValue& result, bool last_handler) {
                    JSONRPCRequest wallet_request{request};
                    wallet_request.context = &m_context;
                    return command.actor(wallet_request, result, last_handler);
                },
                command.arg_names, command.unique_id);
            m_command_handlers.emplace_back(m_context.chain->handleRpc(m_wrapped_commands.back()));
        }
    }
    bool verifyWallets() override { return VerifyWallets(m_context); }
    bool loadWallets() override { return LoadListedWallets(m_context); }
    void startWallets(CScheduler& scheduler) override
    {
        m_context.scheduler = &scheduler;
        StartWallets(m_context);
    }
    void flushWallets() override { FlushAllWallets(m_context); }
    void stopWallets() override { UnloadAllWallets(m_context); }
    void setMockClock(int64_t time) override { SetMockTime(time); }
    void schedulerMockForward(std::chrono::seconds delta) override
    {
        Assert(m_context.scheduler)->AdvanceMockTime(delta);
    }

    util::Result<std::unique_ptr<interfaces::Wallet>> createWalletByName(const std::string& name,
                                                                         const SecureString& passphrase,
                                                                         uint64_t wallet_creation_flags,
                                                                         std::vector<bilingual_str>& warnings) override
    {
        DatabaseOptions options;
        LoadDatabaseOptionsFromArgs(*m_context.args, options);
        options.must_create = true;
        options.creation_flags = wallet_creation_flags;
        options.creation_passphrase = passphrase;
        DatabaseStatus status;
        bilingual_str error;
        return Wrap(CreateWallet(m_context, name, /*load_on_start=*/true, options, status, error, warnings), error);
    }
    util::Result<std::unique_ptr<interfaces::Wallet>> loadWalletByName(const std::string& name,
                                                                       std::vector<bilingual_str>& warnings) override
    {
        DatabaseOptions options;
        LoadDatabaseOptionsFromArgs(*m_context.args, options);
        options.must_exist = true;
        DatabaseStatus status;
        bilingual_str error;
        return Wrap(LoadWalletByName(m_context, name, /*load_on_start=*/true, options, status, error, warnings), error);
    }
    std::string walletDirectory() override { return PathToUtf8String(ResolveWalletDirectory()); }
    util::Result<std::unique_ptr<interfaces::Wallet>> restoreWalletFromBackup(const fs::path& backup_file,
                                                                              const std::string& wallet_name,
                                                                              std::vector<bilingual_str>& warnings) override
    {
        DatabaseStatus status;
        bilingual_str error;
        return Wrap(RestoreWallet(m_context, backup_file, wallet_name, /*load_on_start=*/true, status, error, warnings,
                                  /*load_after_restore=*/true),
                    error);
    }
    bool isWalletEncrypted(const std::string& wallet_name) override
    {
        for (const std::shared_ptr<CWallet>& wallet : GetLoadedWallets(m_context)) {
            if (wallet->GetName() == wallet_name) return wallet->HasMasterKeys();
        }
        DatabaseOptions options;
        options.must_exist = true;
        DatabaseStatus status;
        bilingual_str error;
        std::unique_ptr<WalletDatabase> database{OpenWalletDatabaseByName(wallet_name, options, status, error)};
        if (!database) return false;
        WalletBatch batch{*database, /*flush_on_close=*/true};
        return DatabaseHasMasterKey(batch);
    }
    std::vector<std::pair<std::string, std::string>> listWalletDatabases() override
    {
        std::vector<std::pair<std::string, std::string>> result;
        for (const auto& [path, format] : ListDatabases(ResolveWalletDirectory())) {
            result.emplace_back(PathToUtf8String(path), format);
        }
        return result;
    }
    std::vector<std::unique_ptr<interfaces::Wallet>> listLoadedWallets() override
    {
        std::vector<std::unique_ptr<interfaces::Wallet>> result;
        for (const std::shared_ptr<CWallet>& wallet : GetLoadedWallets(m_context)) {
            result.push_back(MakeWalletInterface(m_context, wallet));
        }
        return result;
    }
    std::unique_ptr<interfaces::Handler> subscribeWalletLoaded(LoadWalletFn load_wallet) override
    {
        return HandleLoadWallet(m_context, [this, load_wallet = std::move(load_wallet)](const std::shared_ptr<CWallet>& wallet) {
            load_wallet(MakeWalletInterface(m_context, wallet));
        });
    }
    WalletContext* walletContext() override { return &m_context; }

private:
    util::Result<std::unique_ptr<interfaces::Wallet>> Wrap(const std::shared_ptr<CWallet>& wallet, const bilingual_str& error)
    {
        if (!wallet) return util::Error{error};
        return MakeWalletInterface(m_context, wallet);
    }

    WalletContext m_context;
    std::vector<std::unique_ptr<interfaces::Handler>> m_command_handlers;
    //! A list: the command table and the handlers refer to the records by address.
    std::list<CRPCCommand> m_wrapped_commands;
};

} // namespace

std::unique_ptr<interfaces::WalletLoader> CreateWalletLoader(interfaces::Chain& chain, ArgsManager& args)
{
    return std::make_unique<WalletLoaderImpl>(chain, args);
}

std::unique_ptr<interfaces::Wallet> MakeWalletInterface(WalletContext& context, const std::shared_ptr<CWallet>& wallet)
{
    if (!wallet) return nullptr;
    return std::make_unique<WalletImpl>(context, wallet);
}

} // namespace wallet
