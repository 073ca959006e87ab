// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_RPC_BACKUP_H
#define VESSARO_WALLET_RPC_BACKUP_H

#include <util/fs.h>

#include <string_view>

class RPCHelpMan;

namespace wallet {

/** A file-name argument as a path: UTF-8 bytes as they are; invalid UTF-8 throws the file-system
 *  error "Cannot convert character sequence". */
inline fs::path Utf8ToPath(std::string_view text) { return PathFromUtf8String(text); }

RPCHelpMan backupwallet();
RPCHelpMan restorewallet();
RPCHelpMan importdescriptors();
RPCHelpMan rescanblockchain();
RPCHelpMan abortrescan();

} // namespace wallet

#endif // VESSARO_WALLET_RPC_BACKUP_H
