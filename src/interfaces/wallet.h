// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_INTERFACES_WALLET_H
#define VESSARO_INTERFACES_WALLET_H

#include <interfaces/chain.h>
#include <support/allocators/secure.h>
#include <util/fs.h>
#include <util/result.h>
#include <util/translation.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class ArgsManager;
namespace wallet {
class CWallet;
struct WalletContext;
} // namespace wallet

namespace interfaces {

class Handler;

/** One loaded wallet as a front end reads and changes it. Each object keeps its wallet alive. */
class Wallet
{
public:
    virtual ~Wallet() = default;

    virtual bool encryptWithPassphrase(const SecureString& passphrase) = 0;
    virtual bool hasEncryption() = 0;
    virtual bool lockWallet() = 0;
    virtual bool unlockWithPassphrase(const SecureString& passphrase) = 0;
    virtual bool isWalletLocked() = 0;
    virtual bool replacePassphrase(const SecureString& old_passphrase, const SecureString& new_passphrase) = 0;
    //! A running rescan stops at its next check.
    virtual void requestRescanAbort() = 0;
    virtual std::string getWalletName() = 0;
    //! Takes the wallet out of the loaded set; this object and the wallet stay usable.
    virtual void unloadWallet() = 0;

    using UnloadFn = std::function<void()>;
    //! Told once when the wallet is unloaded.
    virtual std::unique_ptr<Handler> handleWalletUnload(UnloadFn fn) = 0;
    using ProgressFn = std::function<void(const std::string& title, int progress)>;
    virtual std::unique_ptr<Handler> handleProgress(ProgressFn fn) = 0;
    using LockStatusChangedFn = std::function<void()>;
    virtual std::unique_ptr<Handler> handleLockStatusChanged(LockStatusChangedFn fn) = 0;
    using TransactionChangedFn = std::function<void(const uint256& txid, int status)>;
    virtual std::unique_ptr<Handler> handleTransactionChanged(TransactionChangedFn fn) = 0;

    //! The wallet object behind the interface, for code of the wallet layer.
    virtual wallet::CWallet* wallet() { return nullptr; }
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
    virtual bool isWalletEncrypted(const std::string& wallet_name) = 0;
    //! (path relative to the wallet directory, format name) of every wallet found there.
    virtual std::vector<std::pair<std::string, std::string>> listWalletDatabases() = 0;
    virtual std::vector<std::unique_ptr<Wallet>> listLoadedWallets() = 0;
    using LoadWalletFn = std::function<void(std::unique_ptr<Wallet> wallet)>;
    //! Told of every wallet loaded afterwards, at start-up or by creating, loading or restoring.
    virtual std::unique_ptr<Handler> subscribeWalletLoaded(LoadWalletFn load_wallet) = 0;
    virtual wallet::WalletContext* walletContext() { return nullptr; }
};

} // namespace interfaces

namespace wallet {

/** A loader whose context holds the two references; both must outlive it. */
std::unique_ptr<interfaces::WalletLoader> CreateWalletLoader(interfaces::Chain& chain, ArgsManager& args);
/** An interface object sharing the wallet; nothing for an empty reference. */
std::unique_ptr<interfaces::Wallet> MakeWalletInterface(WalletContext& context, const std::shared_ptr<CWallet>& wallet);

} // namespace wallet

#endif // VESSARO_INTERFACES_WALLET_H
