// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_IMPORT_H
#define VESSARO_WALLET_IMPORT_H

#include <key.h>
#include <pubkey.h>
#include <script/keyorigin.h>
#include <script/script.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

class UniValue;

namespace wallet {

class CWallet;

/** The working record of one import request. */
struct ImportRequestData {
    /** Moved out when a pay-to-script-hash step uses it: a value left afterwards was not used. */
    std::optional<CScript> redeem_script;
    std::optional<CScript> witness_script;
    std::set<CScript> scripts_to_import;
    /** Key id -> required (committed to by hash) or only occurring in the script. */
    std::map<CKeyID, bool> needed_keys;
    std::map<CKeyID, std::pair<CPubKey, KeyOrigin>> key_origins;

    void Reset() { *this = ImportRequestData{}; }
};

/** The collections a request fills besides its record (the caller's, fresh for each request). */
struct ImportMaterial {
    std::map<CKeyID, CPubKey> public_keys;
    std::map<CKeyID, CKey> private_keys;
    std::set<CScript> output_scripts;
    /** Every public key met, in order, with its internal flag; duplicates stay. */
    std::vector<std::pair<CKeyID, bool>> pubkey_order;
    bool has_solving_data{false};
};

/** Where a script being analysed sits. */
enum class ScriptContext {
    TOP = 0,
    P2SH = 1,
    P2WSH = 2,
};

/** Collects what solving `script` needs; empty on success, else why the supplied data cannot solve
 *  it. Throws -5 for the forbidden nestings. */
std::string RecurseImportData(const CScript& script, ImportRequestData& data, ScriptContext script_ctx);

/** The material of a request with "scriptPubKey" (legacy form); returns its warnings. Throws JSON-RPC
 *  errors, and the JSON library's errors for fields of the wrong type. */
UniValue ProcessLegacyImportRequest(ImportRequestData& data, ImportMaterial& material, const UniValue& request);
/** The same for a request with "desc". */
UniValue ProcessImportDescriptor(ImportRequestData& data, ImportMaterial& material, const UniValue& request);

/** A request's "timestamp": a number as it stands, or the string "now" for `now`. Throws -3 for a
 *  missing or otherwise typed value. */
int64_t ReadImportTimestamp(const UniValue& request, int64_t now);

/** The master keys of the codex32 seed entries (each a whole "s" share or shares to combine), in
 *  argument order; throws -5 for a share that is no string, does not parse or does not combine. */
std::vector<ExtendedPrivateKey> ReadCodex32SeedMasterKeys(const UniValue& seeds);

/** The seed bytes of a codex32 share's data values (after threshold, identifier and index); the
 *  bits left over at the end are dropped. */
std::vector<unsigned char, secure_allocator<unsigned char>> Codex32SeedBytes(std::span<const uint8_t> data);

/**
 * Imports one request into a descriptor wallet and returns its import result object ("success",
 * "error" for a failed request, "warnings" when there are some). JSON type errors of the request's
 * fields fail the caller. The caller holds the wallet lock. The import lands wholly or not at all;
 * with `rescan_recorded`, the range of its rescan (from `timestamp`) is stored with it, and
 * `*rescan_recorded` set when this import stored it (the caller's rescan then clears it).
 */
UniValue ProcessDescriptorImport(CWallet& wallet, const UniValue& request, int64_t timestamp,
                                 std::span<const ExtendedPrivateKey> seed_master_keys, bool* rescan_recorded = nullptr);

/** The one-descriptor import of `importaddress` (text without checksum, timestamp 1); throws the
 *  request's error object. The caller holds the wallet lock. `rescan_recorded` as for
 *  `ProcessDescriptorImport`. */
void ImportDescriptorString(CWallet& wallet, const std::string& text, const std::string& label,
                            bool* rescan_recorded = nullptr);

} // namespace wallet

#endif // VESSARO_WALLET_IMPORT_H
