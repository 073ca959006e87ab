// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <addresstype.h>

#include <crypto/sha256.h>
#include <script/solver.h>
#include <util/check.h>

#include <type_traits>

// Converts between output scripts and the typed destinations that stand for them.
// ScriptToDestination classifies a script and wraps the hash, key or program found in it in the
// matching alternative; DestinationToScript goes the other way and rebuilds the script from that
// alternative. The small constructors and conversions hash a key or script into its destination
// type, or carry the same 20 bytes over into the id types used for lookup. Nothing here keeps
// state.
PKHash::PKHash(const CPubKey& pubkey) : Blob160{pubkey.GetKeyId()} {}

CKeyID ToKeyID(const PKHash& key_hash) { return CKeyID{static_cast<const Blob160&>(key_hash)}; }

ScriptHash::ScriptHash(const CScript& script) : Blob160{ComputeScriptId(script)} {}

ScriptId ToScriptId(const ScriptHash& script_hash) { return ScriptId{static_cast<const Blob160&>(script_hash)}; }

WitnessV0ScriptHash::WitnessV0ScriptHash(const CScript& script)
{
    // One SHA-256 pass, written straight into this object's own 32 bytes.
    Sha256Hasher{}.Write(script.data(), script.size()).Finalize(begin());
}

CKeyID ToKeyID(const WitnessV0KeyHash& key_hash) { return CKeyID{static_cast<const Blob160&>(key_hash)}; }

// A WitnessUnknown counts as valid, so a future witness version can still be paid.
bool IsValidDestination(const OutputDestination& dest)
{
    return !std::holds_alternative<CNoDestination>(dest) && !std::holds_alternative<PubKeyDestination>(dest);
}

// The return value and dest are separate answers: a bare valid key returns false, yet dest holds
// the key.
bool ScriptToDestination(const CScript& script, OutputDestination& dest)
{
    std::vector<std::vector<unsigned char>> solutions;
    switch (ClassifyOutputScript(script, solutions)) {
    case OutputScriptType::PUBKEY: {
        const CPubKey pubkey{solutions[0]};
        if (pubkey.IsValid()) {
            dest = PubKeyDestination{pubkey};
        } else {
            dest = CNoDestination{script};
        }
        return false;
    }
    case OutputScriptType::PUBKEYHASH:
        // The fixed-size span reads exactly 20 bytes without checking, relying on the classifier
        // to have matched a 20-byte hash. The cases below rely on it in the same way.
        dest = PKHash{Blob160{std::span<const unsigned char, 20>{solutions[0].data(), 20}}};
        return true;
    case OutputScriptType::SCRIPTHASH:
        dest = ScriptHash{Blob160{std::span<const unsigned char, 20>{solutions[0].data(), 20}}};
        return true;
    case OutputScriptType::WITNESS_V0_KEYHASH:
        dest = WitnessV0KeyHash{Blob160{std::span<const unsigned char, 20>{solutions[0].data(), 20}}};
        return true;
    case OutputScriptType::WITNESS_V0_SCRIPTHASH:
        dest = WitnessV0ScriptHash{uint256{std::span<const unsigned char, 32>{solutions[0].data(), 32}}};
        return true;
    case OutputScriptType::WITNESS_V1_TAPROOT:
        dest = WitnessV1Taproot{XOnlyPublicKey{std::span<const unsigned char, 32>{solutions[0].data(), 32}}};
        return true;
    case OutputScriptType::ANCHOR:
        dest = PayToAnchor{};
        return true;
    case OutputScriptType::WITNESS_UNKNOWN:
        // The first solution holds the version as a single byte, the second the program.
        dest = WitnessUnknown{solutions[0][0], solutions[1]};
        return true;
    case OutputScriptType::MULTISIG:
    case OutputScriptType::NULL_DATA:
    case OutputScriptType::NONSTANDARD:
        dest = CNoDestination{script};
        return false;
    }
    ASSERT_UNREACHABLE();
}

namespace {

CScript WitnessProgramScript(unsigned int version, std::span<const unsigned char> program)
{
    CScript script;
    // The version becomes its small-number opcode: version 1 with program 4e 73 gives 51 02 4e 73.
    script << CScript::EncodeOP_N(static_cast<int>(version));
    script.PushData(program);
    return script;
}

} // namespace

CScript DestinationToScript(const OutputDestination& dest)
{
    return std::visit(
        [](const auto& d) -> CScript {
            using T = std::decay_t<decltype(d)>;
            CScript script;
            if constexpr (std::is_same_v<T, CNoDestination>) {
                script = d.GetScript();
            } else if constexpr (std::is_same_v<T, PubKeyDestination>) {
                script.PushData(d.GetPubKey().bytes());
                script << OP_CHECKSIG;
            } else if constexpr (std::is_same_v<T, PKHash>) {
                script << OP_DUP << OP_HASH160;
                script.PushData(d);
                script << OP_EQUALVERIFY << OP_CHECKSIG;
            } else if constexpr (std::is_same_v<T, ScriptHash>) {
                script << OP_HASH160;
                script.PushData(d);
                script << OP_EQUAL;
            } else if constexpr (std::is_same_v<T, WitnessV0ScriptHash> || std::is_same_v<T, WitnessV0KeyHash>) {
                // Both version 0 forms share this branch; the push length, 32 or 20 bytes, tells a
                // script hash from a key hash.
                script << OP_0;
                script.PushData(d);
            } else if constexpr (std::is_same_v<T, WitnessV1Taproot>) {
                script << OP_1;
                script.PushData(d.bytes());
            } else {
                // A new alternative in the variant stops compilation here until it gets a branch.
                // PayToAnchor fits this one because it inherits the version and program getters
                // from WitnessUnknown.
                static_assert(std::is_same_v<T, PayToAnchor> || std::is_same_v<T, WitnessUnknown>);
                script = WitnessProgramScript(d.GetWitnessVersion(), d.GetWitnessProgram());
            }
            return script;
        },
        dest);
}
