// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <outputtype.h>

#include <pubkey.h>
#include <script/signingprovider.h>
#include <util/check.h>

#include <type_traits>

// Converts between output types, their names and the destinations through which a key or script is
// paid. Parsing and printing share one set of name constants. DestinationForKey and
// DestinationForScript turn a type into a destination; OutputTypeOfDestination goes the other way,
// but not always back to the same type. This flag is the file's only changeable global state, read
// by the one-argument AllDestinationsForKey.
std::atomic<bool> g_implicit_segwit{true};

namespace {

// Objects with static lifetime, because OutputTypeName returns references to them.
const std::string OUTPUT_TYPE_STRING_LEGACY{"legacy"};
const std::string OUTPUT_TYPE_STRING_P2SH_SEGWIT{"p2sh-segwit"};
const std::string OUTPUT_TYPE_STRING_BECH32{"bech32"};
const std::string OUTPUT_TYPE_STRING_BECH32M{"bech32m"};
const std::string OUTPUT_TYPE_STRING_UNKNOWN{"unknown"};

} // namespace

std::optional<OutputType> ParseOutputTypeName(std::string_view name)
{
    if (name == OUTPUT_TYPE_STRING_LEGACY) return OutputType::LEGACY;
    if (name == OUTPUT_TYPE_STRING_P2SH_SEGWIT) return OutputType::P2SH_SEGWIT;
    if (name == OUTPUT_TYPE_STRING_BECH32) return OutputType::BECH32;
    if (name == OUTPUT_TYPE_STRING_BECH32M) return OutputType::BECH32M;
    return std::nullopt;
}

const std::string& OutputTypeName(OutputType type)
{
    switch (type) {
    case OutputType::LEGACY: return OUTPUT_TYPE_STRING_LEGACY;
    case OutputType::P2SH_SEGWIT: return OUTPUT_TYPE_STRING_P2SH_SEGWIT;
    case OutputType::BECH32: return OUTPUT_TYPE_STRING_BECH32;
    case OutputType::BECH32M: return OUTPUT_TYPE_STRING_BECH32M;
    case OutputType::UNKNOWN: return OUTPUT_TYPE_STRING_UNKNOWN;
    }
    // Reached only by a value cast from outside the enumeration, as each enumerator returns above.
    ASSERT_UNREACHABLE();
}

std::optional<OutputType> OutputTypeOfDestination(const OutputDestination& dest)
{
    return std::visit(
        [](const auto& d) -> std::optional<OutputType> {
            using T = std::decay_t<decltype(d)>;
            // A script hash does not reveal what it wraps. A compressed key asked for as
            // P2SH_SEGWIT yields a ScriptHash, which is reported here as LEGACY.
            if constexpr (std::is_same_v<T, PKHash> || std::is_same_v<T, ScriptHash>) {
                return OutputType::LEGACY;
            } else if constexpr (std::is_same_v<T, WitnessV0ScriptHash> || std::is_same_v<T, WitnessV0KeyHash>) {
                return OutputType::BECH32;
            } else if constexpr (std::is_same_v<T, WitnessV1Taproot> || std::is_same_v<T, WitnessUnknown>) {
                return OutputType::BECH32M;
            } else {
                // Makes the build fail when a new destination kind is added without choosing its
                // type here.
                static_assert(std::is_same_v<T, CNoDestination> || std::is_same_v<T, PubKeyDestination> || std::is_same_v<T, PayToAnchor>);
                return std::nullopt;
            }
        },
        dest);
}

OutputDestination DestinationForKey(const CPubKey& key, OutputType type)
{
    switch (type) {
    case OutputType::LEGACY:
        return PKHash{key};
    case OutputType::P2SH_SEGWIT:
    case OutputType::BECH32: {
        // Witness key-hash outputs are meant for compressed keys only, so both witness types fall
        // back to the key hash.
        if (!key.IsCompressed()) return PKHash{key};
        const WitnessV0KeyHash witness{PKHash{key}};
        if (type == OutputType::BECH32) return witness;
        // The wrapped form hashes the script of the witness destination, not the key.
        return ScriptHash{DestinationToScript(witness)};
    }
    case OutputType::BECH32M:
    case OutputType::UNKNOWN:
        break;
    }
    ASSERT_UNREACHABLE();
}

std::vector<OutputDestination> AllDestinationsForKey(const CPubKey& key)
{
    return AllDestinationsForKey(key, g_implicit_segwit.load());
}

std::vector<OutputDestination> AllDestinationsForKey(const CPubKey& key, bool implicit_segwit)
{
    const PKHash key_hash{key};
    // Both conditions are needed for three results; an uncompressed key gives one even when the
    // flag is on.
    if (key.IsCompressed() && implicit_segwit) {
        const WitnessV0KeyHash witness{key_hash};
        const ScriptHash wrapped{DestinationToScript(witness)};
        return {key_hash, wrapped, witness};
    }
    return {key_hash};
}

OutputDestination DestinationForScript(FlatSigningProvider& provider, const CScript& script, OutputType type)
{
    // emplace keeps an entry already stored under this id. It runs before the type is looked at,
    // so LEGACY records the script too.
    provider.m_scripts.emplace(ComputeScriptId(script), script);
    switch (type) {
    case OutputType::LEGACY:
        return ScriptHash{script};
    case OutputType::P2SH_SEGWIT:
    case OutputType::BECH32: {
        const WitnessV0ScriptHash witness{script};
        const CScript program = DestinationToScript(witness);
        // Spending the wrapped form needs this program as its redeem script. It is recorded for
        // BECH32 as well, so a provider filled for either type holds both scripts.
        provider.m_scripts.emplace(ComputeScriptId(program), program);
        if (type == OutputType::BECH32) return witness;
        return ScriptHash{program};
    }
    case OutputType::BECH32M:
    case OutputType::UNKNOWN:
        break;
    }
    // BECH32M and UNKNOWN end here: a caller must not ask for them.
    ASSERT_UNREACHABLE();
}
