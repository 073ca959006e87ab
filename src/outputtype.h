// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_OUTPUTTYPE_H
#define VESSARO_OUTPUTTYPE_H

#include <addresstype.h>

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CPubKey;
class FlatSigningProvider;

/** The kind of address a wallet hands out or a user asks for. The values are stable. */
enum class OutputType {
    LEGACY = 0,
    P2SH_SEGWIT = 1,
    BECH32 = 2,
    BECH32M = 3,
    UNKNOWN = 4,
};

/**
 * Whether a compressed key is also offered as its two witness key-hash destinations. True unless
 * the wallet's start-up option handling turns it off; set before other threads start.
 */
extern std::atomic<bool> g_implicit_segwit;

/** Exactly "legacy", "p2sh-segwit", "bech32" or "bech32m"; anything else (also "unknown") gives none. */
[[nodiscard]] std::optional<OutputType> ParseOutputTypeName(std::string_view name);

/** The name of an output type; a value outside the enumeration is a caller error. */
const std::string& OutputTypeName(OutputType type);

/** The output type of a destination; none for CNoDestination, PubKeyDestination and PayToAnchor. */
std::optional<OutputType> OutputTypeOfDestination(const OutputDestination& dest);

/**
 * The destination of a key for LEGACY, P2SH_SEGWIT or BECH32. An uncompressed key has only its
 * key-hash destination, whatever the type.
 */
OutputDestination DestinationForKey(const CPubKey& key, OutputType type);

/** Every destination a key can be paid through: the key hash, and for a compressed key (when
 *  implicit_segwit) also the wrapped and the native witness key hash, in this order. */
std::vector<OutputDestination> AllDestinationsForKey(const CPubKey& key, bool implicit_segwit);
/** AllDestinationsForKey with the process-wide g_implicit_segwit. */
std::vector<OutputDestination> AllDestinationsForKey(const CPubKey& key);

/**
 * The destination of a script for LEGACY, P2SH_SEGWIT or BECH32. Records in the provider what
 * spending it needs: the script and, for the witness types, its witness program, each under its
 * script id unless an entry is already there.
 */
OutputDestination DestinationForScript(FlatSigningProvider& provider, const CScript& script, OutputType type);

#endif // VESSARO_OUTPUTTYPE_H
