// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_DUMP_H
#define VESSARO_WALLET_DUMP_H

#include <util/fs.h>
#include <util/translation.h>

#include <cstdint>
#include <string>
#include <vector>

class ArgsManager;

namespace wallet {
class WalletDatabase;

inline constexpr const char* WALLET_DUMP_MAGIC{"VESSARO_KEEL_WALLET_DUMP"};
inline constexpr uint32_t WALLET_DUMP_VERSION{1};

/** Writes every record of `db` as hex text to the new file `dump_filename` (mode 0600: the dump
 *  holds private keys). On failure no dump file remains. */
bool DumpWallet(WalletDatabase& db, bilingual_str& error, const std::string& dump_filename);

/** Builds a new wallet database at `wallet_path` from the dump named by -dumpfile, in the format
 *  of -format (default: the dump's). On failure the new database's files are removed. */
bool CreateWalletFromDump(const ArgsManager& args, const std::string& name, const fs::path& wallet_path,
                          bilingual_str& error, std::vector<bilingual_str>& warnings);

} // namespace wallet

#endif // VESSARO_WALLET_DUMP_H
