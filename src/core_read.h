// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_CORE_READ_H
#define VESSARO_CORE_READ_H

#include <util/result.h>

#include <string>
#include <string_view>
#include <vector>

class CBlock;
class CBlockHeader;
class CScript;
struct CMutableTransaction;

/** Reads the compact script text (numbers, 0x raw bytes, 'quoted' pushes, opcode names); throws std::runtime_error. */
CScript ParseScriptText(std::string_view text);
/** The signature-hash type of a name ("ALL", "SINGLE|ANYONECANPAY|UNIFIED", "DEFAULT", ...). */
util::Result<int> SighashTypeFromName(const std::string& name);
/** Whether every script of the transaction has valid operations and a valid length. */
bool TransactionScriptsAreSane(const CMutableTransaction& tx);
/**
 * Reads a transaction with witness data (extended) and/or without (legacy), preferring a reading
 * whose scripts are sane. `tx` is filled only on success.
 */
bool DecodeTransactionBytes(CMutableTransaction& tx, const std::vector<unsigned char>& bytes, bool try_legacy,
                            bool try_extended);
bool DecodeHexTransaction(CMutableTransaction& tx, const std::string& hex, bool try_legacy = true, bool try_extended = true);
bool DecodeHexHeader(CBlockHeader& header, const std::string& hex);
bool DecodeHexBlock(CBlock& block, const std::string& hex);

#endif // VESSARO_CORE_READ_H
