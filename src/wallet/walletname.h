// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_WALLETNAME_H
#define VESSARO_WALLET_WALLETNAME_H

#include <util/fs.h>
#include <util/result.h>
#include <util/translation.h>
#include <wallet/db.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class ArgsManager;
namespace interfaces {
class Chain;
} // namespace interfaces

namespace wallet {

/** The path of the wallet `name` inside `wallet_dir`: a new or existing directory (or a link to
 *  one), or an old single-file wallet named directly in the wallet directory. A symbolic link to a
 *  file is refused: it could point anywhere. Throws the file-system error of a name that is not
 *  valid UTF-8. */
util::Result<fs::path> ResolveWalletPathIn(const fs::path& wallet_dir, const std::string& name);
/** The same in the wallet directory of the process's options. */
util::Result<fs::path> ResolveWalletPath(const std::string& name);

/** Opens the database of the wallet `name`; a name that does not resolve gives BadPath. */
std::unique_ptr<WalletDatabase> OpenWalletDatabaseByName(const std::string& name, const DatabaseOptions& options,
                                                         DatabaseStatus& status, bilingual_str& error);

struct WalletContext;
class CWallet;

/** Loads the wallet `name` into the context; a second load of a name already loading is refused. */
std::shared_ptr<CWallet> LoadWalletByName(WalletContext& context, const std::string& name,
                                          std::optional<bool> load_on_start, const DatabaseOptions& options,
                                          DatabaseStatus& status, bilingual_str& error,
                                          std::vector<bilingual_str>& warnings);

/** Creates the wallet `name` with the options' flags and passphrase and loads it into the context. */
std::shared_ptr<CWallet> CreateWallet(WalletContext& context, const std::string& name,
                                      std::optional<bool> load_on_start, DatabaseOptions& options,
                                      DatabaseStatus& status, bilingual_str& error,
                                      std::vector<bilingual_str>& warnings);

/** Takes the wallet `name` out of the start-up list when a creation of it added it there and was
 *  cut off before the wallet was under the name; drops the record of one that got that far.
 *  Returns whether the name was taken out. */
bool SettleStartupEntryOfCreation(interfaces::Chain& chain, const ArgsManager& args, const std::string& name);

/** Copies `backup_file` into the new wallet `name` and, when asked, loads it; a failed load removes
 *  what the restore created. */
std::shared_ptr<CWallet> RestoreWallet(WalletContext& context, const fs::path& backup_file, const std::string& name,
                                       std::optional<bool> load_on_start, DatabaseStatus& status,
                                       bilingual_str& error, std::vector<bilingual_str>& warnings,
                                       bool load_after_restore = true);

} // namespace wallet

#endif // VESSARO_WALLET_WALLETNAME_H
