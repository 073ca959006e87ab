// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_INTERFACES_WALLET_LOADER_H
#define VESSARO_INTERFACES_WALLET_LOADER_H

#include <interfaces/chain.h>
#include <support/allocators/secure.h>
#include <util/fs.h>
#include <util/result.h>
#include <util/translation.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wallet {
struct WalletContext;
} // namespace wallet

namespace interfaces {

class Handler;
class Wallet;

/** A migrated wallet, loaded, with the names of the side wallets the migration made. */
struct WalletMigrationView {
    std::unique_ptr<Wallet> wallet;
    std::optional<std::string> watchonly_name;
    std::optional<std::string> solvables_name;
    fs::path backup_path;
};

/**
 * The node's handle on the wallets: the chain client that verifies, loads, starts, flushes and
 * stops them, and the management operations front ends use.
 */
class WalletLoader : public ChainClient
{
public:
    virtual util::Result<std::unique_ptr<Wallet>> createWalletByName(const std::string& name,
                                                                     const SecureString& passphrase,
                                                                     uint64_t wallet_creation_flags,
                                                                     std::vector<bilingual_str>& warnings) = 0;
    virtual util::Result<std::unique_ptr<Wallet>> loadWalletByName(const std::string& name,
                                                                   std::vector<bilingual_str>& warnings) = 0;
    virtual std::string walletDirectory() = 0;
    virtual util::Result<std::unique_ptr<Wallet>> restoreWalletFromBackup(const fs::path& backup_file,
                                                                          const std::string& wallet_name,
                                                                          std::vector<bilingual_str>& warnings) = 0;
    //! Turns the legacy wallet of that name into a descriptor wallet; a backup is written first.
    virtual util::Result<WalletMigrationView> migrateLegacyWallet(const std::string& name,
                                                                  const SecureString& passphrase) = 0;
    virtual bool isWalletEncrypted(const std::string& wallet_name) = 0;
    //! (path relative to the wallet directory, format name) of every wallet found there.
    virtual std::vector<std::pair<std::string, std::string>> listWalletDatabases() = 0;
    //! The name the loaded wallet whose data file `name` leads to was loaded by, whatever spelling
    //! of the path either name uses (the default wallet's "" and "wallet.dat" alike); nothing when
    //! no loaded wallet has that file.
    virtual std::optional<std::string> loadedWalletNameOfFile(const std::string& name) = 0;
    virtual std::vector<std::unique_ptr<Wallet>> listLoadedWallets() = 0;
    //! Takes the wallet of that name out of the loaded set, when it is there, as `unloadWallet` of
    //! its interface does but leaving the list of wallets loaded at start-up as it is.
    virtual void unloadWalletByName(const std::string& name) = 0;
    //! The names of the loaded wallets, in load order (for layers that see no wallet type).
    virtual std::vector<std::string> listLoadedWalletNames() { return {}; }
    using LoadWalletFn = std::function<void(std::unique_ptr<Wallet> wallet)>;
    //! Told of every wallet loaded afterwards, at start-up or by creating, loading or restoring.
    virtual std::unique_ptr<Handler> subscribeWalletLoaded(LoadWalletFn load_wallet) = 0;
    virtual wallet::WalletContext* walletContext() { return nullptr; }
};

} // namespace interfaces

#endif // VESSARO_INTERFACES_WALLET_LOADER_H
