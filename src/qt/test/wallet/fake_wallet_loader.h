// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_TEST_WALLET_FAKE_WALLET_LOADER_H
#define VESSARO_QT_TEST_WALLET_FAKE_WALLET_LOADER_H

#include <interfaces/wallet_loader.h>
#include <qt/test/scripted_node.h>
#include <qt/test/wallet/fake_wallet.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

/** A wallet loader whose directory, loaded wallets and load notices a test sets. */
class FakeWalletLoader : public interfaces::WalletLoader
{
public:
    std::vector<std::pair<std::string, std::string>> databases;
    std::vector<std::string> loaded;
    FakeWallet::Callbacks<LoadWalletFn> load_fn;
    //! Runs first in every loading, creating, restoring and migrating call and in the listing of
    //! the loaded wallets (it may throw), when set.
    std::function<void()> on_call;
    void Called() const
    {
        if (on_call) on_call();
    }
    //! Applied to every wallet a loading, creating, restoring or migrating call or the listing of
    //! the loaded wallets hands over, when set.
    std::function<void(FakeWallet&)> prepare;

    void registerRpcs() override {}
    bool verifyWallets() override { return true; }
    bool loadWallets() override { return true; }
    void startWallets(CScheduler&) override {}
    void flushWallets() override {}
    void stopWallets() override {}
    void setMockClock(int64_t) override {}
    void schedulerMockForward(std::chrono::seconds) override {}
    struct Creation {
        std::string name;
        SecureString passphrase;
        uint64_t flags;
    };
    std::vector<Creation> creations;
    util::Result<std::unique_ptr<interfaces::Wallet>> createWalletByName(const std::string& name, const SecureString& passphrase,
                                                                         uint64_t flags, std::vector<bilingual_str>& warnings) override
    {
        Called();
        creations.push_back({name, passphrase, flags});
        return Answer(name, warnings);
    }
    //! What loading and restoring answer: a wallet of that name, or the refusal; with warnings.
    std::optional<std::string> refusal;
    std::vector<bilingual_str> load_warnings;
    util::Result<std::unique_ptr<interfaces::Wallet>> Answer(const std::string& name, std::vector<bilingual_str>& warnings)
    {
        warnings.insert(warnings.end(), load_warnings.begin(), load_warnings.end());
        if (refusal) return util::Error{Untranslated(*refusal)};
        auto wallet{std::make_unique<FakeWallet>()};
        wallet->name = name;
        if (prepare) prepare(*wallet);
        return std::unique_ptr<interfaces::Wallet>{std::move(wallet)};
    }
    util::Result<std::unique_ptr<interfaces::Wallet>> loadWalletByName(const std::string& name,
                                                                       std::vector<bilingual_str>& warnings) override
    {
        Called();
        return Answer(name, warnings);
    }
    std::string walletDirectory() override { return {}; }
    util::Result<std::unique_ptr<interfaces::Wallet>> restoreWalletFromBackup(const fs::path&, const std::string& name,
                                                                              std::vector<bilingual_str>& warnings) override
    {
        Called();
        return Answer(name, warnings);
    }
    bool encrypted{false};
    std::vector<SecureString> migration_passphrases;
    std::vector<PassphraseStorage> migration_storage;
    util::Result<interfaces::WalletMigrationView> migrateLegacyWallet(const std::string& name, const SecureString& passphrase) override
    {
        Called();
        migration_passphrases.push_back(passphrase);
        migration_storage.push_back(PassphraseStorage::Of(passphrase));
        if (refusal) return util::Error{Untranslated(*refusal)};
        interfaces::WalletMigrationView view;
        auto wallet{std::make_unique<FakeWallet>()};
        wallet->name = name;
        if (prepare) prepare(*wallet);
        view.wallet = std::move(wallet);
        view.watchonly_name = name + "_watchonly";
        view.solvables_name = name + "_solvables";
        return view;
    }
    bool isWalletEncrypted(const std::string&) override { return encrypted; }
    std::vector<std::pair<std::string, std::string>> listWalletDatabases() override { return databases; }
    //! Names are not paths here: the models' exact names mark the loaded wallets.
    std::optional<std::string> loadedWalletNameOfFile(const std::string&) override { return std::nullopt; }
    std::vector<std::unique_ptr<interfaces::Wallet>> listLoadedWallets() override
    {
        Called();
        std::vector<std::unique_ptr<interfaces::Wallet>> wallets;
        for (const std::string& name : loaded) {
            auto wallet{std::make_unique<FakeWallet>()};
            wallet->name = name;
            if (prepare) prepare(*wallet);
            wallets.push_back(std::move(wallet));
        }
        return wallets;
    }
    //! The names unloaded by name, in order; each leaves `loaded`.
    std::vector<std::string> unloaded_by_name;
    void unloadWalletByName(const std::string& name) override
    {
        unloaded_by_name.push_back(name);
        loaded.erase(std::remove(loaded.begin(), loaded.end(), name), loaded.end());
    }
    std::unique_ptr<interfaces::Handler> subscribeWalletLoaded(LoadWalletFn fn) override { return load_fn.Add(fn); }
};

/** A scripted node with a fake wallet loader. */
class LoaderNode : public ScriptedNode
{
public:
    FakeWalletLoader loader;
    int signers{0};
    bool signer_command_fails{false};
    interfaces::WalletLoader& walletLoader() override { return loader; }
    std::vector<std::unique_ptr<interfaces::ExternalSigner>> getExternalSigners() override
    {
        if (signer_command_fails) throw std::runtime_error("signer: command not found");
        std::vector<std::unique_ptr<interfaces::ExternalSigner>> all;
        for (int i = 0; i < signers; ++i) all.push_back(std::make_unique<Signer>());
        return all;
    }

private:
    struct Signer : interfaces::ExternalSigner {
        std::string getName() override { return "trezor"; }
    };
};

#endif // VESSARO_QT_TEST_WALLET_FAKE_WALLET_LOADER_H
