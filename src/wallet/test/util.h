// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_TEST_UTIL_H
#define VESSARO_WALLET_TEST_UTIL_H

#include <util/fs.h>
#include <wallet/db.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace wallet {

/** Makes the process's one signing context on first use; tests of any order share it. */
void UseEllipticCurveContext();

/** Opens (creating) the SQLite wallet in the directory; fails the test when it cannot. */
std::unique_ptr<WalletDatabase> MakeSQLiteWallet(const fs::path& dir);

/** Opens (creating) a wallet database of the format at the path; fails the test (null) when it
 *  cannot. */
std::unique_ptr<WalletDatabase> OpenWalletFormat(const fs::path& path, DatabaseFileFormat format);

/** Every record of the database as hex key -> hex value, read through a full cursor. */
std::map<std::string, std::string> DumpRecords(WalletDatabase& db);

/** Runs a Python 3 script with arguments; its standard output, or a failed test when it exits
 *  with an error. */
std::string RunPython(const std::string& script, const std::vector<std::string>& args = {});

/** The file's permission bits. */
unsigned FileMode(const fs::path& path);

/** The file's whole contents as bytes (empty when it cannot be read). */
std::string FileBytes(const fs::path& path);

} // namespace wallet

#endif // VESSARO_WALLET_TEST_UTIL_H
