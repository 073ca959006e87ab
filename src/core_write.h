// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_CORE_WRITE_H
#define VESSARO_CORE_WRITE_H

#include <consensus/amount.h>

#include <univalue.h>

#include <map>
#include <string>

class CFeeRate;
class CScript;
class CTransaction;
class SigningProvider;
class TxUndo;
class uint256;

/**
 * Names of the signature-hash types that text output shows: the base type ("ALL", "NONE",
 * "SINGLE"), then "|ANYONECANPAY" for flag 0x80, then "|UNIFIED" for flag 0x20. Only the twelve
 * combinations of a base type with those flags have a name; lookups are by exact byte.
 */
extern const std::map<unsigned char, std::string> SighashNameTable;

/** How much of a transaction TxToUniv shows. */
enum class TxVerbosity {
    SHOW_IDS = 0,      //!< transaction ids only (listed by callers, refused by TxToUniv)
    SHOW_DETAILS = 1,  //!< every field of the transaction
    SHOW_PREVOUTS = 2, //!< also the output each input spends
};

/** The amount in VSR as a JSON number with exactly eight decimals. */
UniValue AmountToJSONValue(CAmount amount);
/** The rate in quintars per virtual byte as a JSON number with three decimals. */
UniValue FeeRateToJSONValue(const CFeeRate& rate);
/** The name of a signature-hash type byte, or "". */
std::string SighashTypeName(unsigned char type);
/** The assembly text of a script; with `decode_sighash`, signature pushes end in "[ALL]" and the like. */
std::string ScriptToAsm(const CScript& script, bool decode_sighash = false);
/** The compact script text that ParseScriptText reads back into the same bytes. */
std::string FormatScriptText(const CScript& script);
/** Adds "asm", "desc", "hex", "address" and "type" of an output script, as asked. */
void OutputScriptToJSON(const CScript& script, UniValue& out, bool include_hex = true, bool include_address = false,
                        const SigningProvider* provider = nullptr);
/** The transaction's serialization with witness data, as lower-case hex. */
std::string EncodeTransactionHex(const CTransaction& tx);
/** Adds the members of a transaction to `entry`; undo data adds the fee (and, at SHOW_PREVOUTS, the spent outputs). */
void TxToUniv(const CTransaction& tx, const uint256& block_hash, UniValue& entry, bool include_hex = true,
              const TxUndo* txundo = nullptr, TxVerbosity verbosity = TxVerbosity::SHOW_DETAILS);

#endif // VESSARO_CORE_WRITE_H
