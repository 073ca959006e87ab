// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TX_EDITOR_H
#define VESSARO_TX_EDITOR_H

#include <univalue.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

class ArgsManager;
struct CMutableTransaction;
class CTransaction;

/** What AppInitRawTx returns when the commands are to run next; never an exit status. */
inline constexpr int RAW_TX_CONTINUE{-1};

/** The editor's registers: JSON values by name, filled by "set=" and "load=", read by "sign". */
std::map<std::string, UniValue>& RawTxRegisters();
/** Set by AppInitRawTx from -create: start from an empty transaction. */
bool& CreateBlankTx();

/** Registers the options, the commands and the register commands, for parsing and the help. */
void SetupRawTxOptions(ArgsManager& args);

/** Options, help and version, and the network; RAW_TX_CONTINUE or an exit status. */
int AppInitRawTx(int argc, const char* const argv[]);

/** Reads or creates the transaction, applies the commands in order and prints the result. */
int CommandLineRawTx(int argc, const char* const argv[]);

/** Runs one command on the transaction; throws std::runtime_error with the message to show. */
void ApplyRawTxCommand(CMutableTransaction& tx, const std::string& name, const std::string& value);

/** Parses `json` as one JSON value and stores it under `name`. */
void RawTxStoreRegisterJson(const std::string& name, const std::string& json);

/** Adds the signatures that the "privatekeys" and "prevtxs" registers allow (the "sign" command). */
void RawTxSign(CMutableTransaction& tx, const std::string& flags);

/** The signature-hash type byte of a "sign" flags name, matched exactly. */
std::optional<unsigned char> FindSighashType(std::string_view name);

/** The result text that PrintRawTxResult writes: JSON, transaction id or hex, with a line feed. */
std::string FormatRawTxResult(const CTransaction& tx);

#endif // VESSARO_TX_EDITOR_H
