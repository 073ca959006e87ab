// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_SCRIPT_SOLVER_H
#define VESSARO_SCRIPT_SOLVER_H

#include <script/script.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

class CPubKey;

/** The fixed output script templates. The values are stable: callers store and compare them. */
enum class OutputScriptType {
    NONSTANDARD = 0,
    ANCHOR = 1,
    PUBKEY = 2,
    PUBKEYHASH = 3,
    SCRIPTHASH = 4,
    MULTISIG = 5,
    NULL_DATA = 6,
    WITNESS_V0_SCRIPTHASH = 7,
    WITNESS_V0_KEYHASH = 8,
    WITNESS_V1_TAPROOT = 9,
    WITNESS_UNKNOWN = 10,
};

/** The name text of a template ("nonstandard", "pubkeyhash", ...); a value outside the enumeration is fatal. */
std::string OutputScriptTypeName(OutputScriptType type);

/**
 * Recognises the template an output script follows and what it pays to. `solutions` is emptied
 * first and then holds, by type: PUBKEY the key; PUBKEYHASH and SCRIPTHASH the 20-byte hash;
 * witness v0 and v1 types the program; WITNESS_UNKNOWN [version byte] then the program; MULTISIG
 * [m], the keys, [n]; nothing for the other types. Never throws; anything unrecognised is
 * NONSTANDARD.
 */
OutputScriptType ClassifyOutputScript(const CScript& script, std::vector<std::vector<unsigned char>>& solutions);
/** The template alone, as above; allocates nothing for any template but a bare multisig. */
OutputScriptType ClassifyOutputScript(const CScript& script);

/** A push of the key (nothing for an invalid key, which gives OP_0), then OP_CHECKSIG. */
CScript BuildPayToPubKeyScript(const CPubKey& pubkey);

/**
 * m, the keys (byte-sorted when `sort` is set), the key count, OP_CHECKMULTISIG. Places no limit on
 * m, the key count or the script size: callers enforce their own.
 */
CScript BuildMultisigScript(int m, const std::vector<CPubKey>& keys, bool sort);

/**
 * The number an operation stands for when it lies in [min, max]: OP_1..OP_16, or a minimal push of
 * a minimally encoded number of at most 4 bytes. OP_0, OP_1NEGATE and every other opcode stand
 * for none.
 */
std::optional<int32_t> DecodeScriptNumberOp(ScriptOpcode opcode, std::span<const unsigned char> bytes, int32_t min, int32_t max);

/** A match of the tapscript multi-key pattern: the threshold and views of the 32-byte keys. */
struct MultiATemplate {
    int32_t k;
    /** Each view points into the matched script and is valid only as long as it is. */
    std::vector<std::span<const unsigned char>> keys;
};

/**
 * Recognises `<key1> OP_CHECKSIG <key2> OP_CHECKSIGADD ... <keyN> OP_CHECKSIGADD <k> OP_NUMEQUAL`
 * with 1 <= k <= N <= MAX_PUBKEYS_PER_MULTI_A and every key a direct 32-byte push.
 */
std::optional<MultiATemplate> MatchMultiATemplate(std::span<const unsigned char> script);

#endif // VESSARO_SCRIPT_SOLVER_H
