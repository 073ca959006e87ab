// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_TEST_WALLET_FAKE_WALLET_LOADER_H
#define VESSARO_QT_TEST_WALLET_FAKE_WALLET_LOADER_H

#include <interfaces/wallet_loader.h>
#include <qt/test/scripted_node.h>
#include <qt/test/wallet/fake_wallet.h>

#include <memory>
#include <optional>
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

    void registerRpcs() override {}
    bool verifyWallets() override { return true; }
    bool loadWallets() override { return true; }
    void startWallets(CScheduler&) override {}
    void flushWallets() override {}
    void stopWallets() override {}
    void setMockClock(int64_t) override {}
    void schedulerMockForward(std::chrono::seconds) override {}
    util::Result<std::unique_ptr<interfaces::Wallet>> createWalletByName(const std::string&, const SecureString&, uint64_t,
                                                                         std::vector<bilingual_str>&) override
    {
        return util::Error{Untranslated("not here")};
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
        return std::unique_ptr<interfaces::Wallet>{std::move(wallet)};
    }
    util::Result<std::unique_ptr<interfaces::Wallet>> loadWalletByName(const std::string& name,
                                                                       std::vector<bilingual_str>& warnings) override
    {
        return Answer(name, warnings);
    }
    std::string walletDirectory() override { return {}; }
    util::Result<std::unique_ptr<interfaces::Wallet>> restoreWalletFromBackup(const fs::path&, const std::string& name,
                                                                              std::vector<bilingual_str>& warnings) override
    {
        return Answer(name, warnings);
    }
    util::Result<interfaces::WalletMigrationView> migrateLegacyWallet(const std::string&, const SecureString&) override
    {
        return util::Error{Untranslated("not here")};
    }
    bool isWalletEncrypted(const std::string&) override { return false; }
    std::vector<std::pair<std::string, std::string>> listWalletDatabases() override { return databases; }
    std::vector<std::unique_ptr<interfaces::Wallet>> listLoadedWallets() override
    {
        std::vector<std::unique_ptr<interfaces::Wallet>> wallets;
        for (const std::string& name : loaded) {
            auto wallet{std::make_unique<FakeWallet>()};
            wallet->name = name;
            wallets.push_back(std::move(wallet));
        }
        return wallets;
    }
    std::unique_ptr<interfaces::Handler> subscribeWalletLoaded(LoadWalletFn fn) override { return load_fn.Add(fn); }
};

/** A scripted node with a fake wallet loader. */
class LoaderNode : public ScriptedNode
{
public:
    FakeWalletLoader loader;
    interfaces::WalletLoader& walletLoader() override { return loader; }
};

#endif // VESSARO_QT_TEST_WALLET_FAKE_WALLET_LOADER_H
