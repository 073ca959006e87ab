// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_IMPORT_H
#define VESSARO_WALLET_IMPORT_H

#include <key.h>

#include <cstdint>
#include <span>
#include <vector>

class UniValue;

namespace wallet {

class CWallet;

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
 * fields fail the caller. The caller holds the wallet lock.
 */
UniValue ProcessDescriptorImport(CWallet& wallet, const UniValue& request, int64_t timestamp,
                                 std::span<const ExtendedPrivateKey> seed_master_keys);

/** The one-descriptor import of `importaddress` (text without checksum, timestamp 1); throws the
 *  request's error object. The caller holds the wallet lock. */
void ImportDescriptorString(CWallet& wallet, const std::string& text, const std::string& label);

} // namespace wallet

#endif // VESSARO_WALLET_IMPORT_H
