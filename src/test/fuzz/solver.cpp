// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <pubkey.h>
#include <script/datacarrier.h>
#include <script/script.h>
#include <script/solver.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

// Input: one byte giving the number of remaining outputs, then the script.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const uint64_t remaining_outputs = data[0];
    // A one-byte input gives an empty script, which still goes through every check below.
    const CScript script(data + 1, data + size);

    // Starts with a junk entry, so the emptiness checks below also prove that the classifier
    // clears what the caller passed in.
    std::vector<std::vector<unsigned char>> solutions{{0x01}};
    const OutputScriptType type = ClassifyOutputScript(script, solutions);
    assert(ClassifyOutputScript(script) == type);
    assert(!OutputScriptTypeName(type).empty());
    switch (type) {
    case OutputScriptType::NONSTANDARD:
    case OutputScriptType::ANCHOR:
    case OutputScriptType::NULL_DATA:
        assert(solutions.empty());
        break;
    case OutputScriptType::PUBKEY:
        assert(solutions.size() == 1);
        // The solution is the key itself, so rebuilding the script from it must give back the same
        // bytes.
        assert(BuildPayToPubKeyScript(CPubKey{solutions[0]}) == script);
        break;
    case OutputScriptType::PUBKEYHASH:
    case OutputScriptType::SCRIPTHASH:
    case OutputScriptType::WITNESS_V0_KEYHASH:
        assert(solutions.size() == 1 && solutions[0].size() == 20);
        break;
    case OutputScriptType::WITNESS_V0_SCRIPTHASH:
    case OutputScriptType::WITNESS_V1_TAPROOT:
        assert(solutions.size() == 1 && solutions[0].size() == 32);
        break;
    case OutputScriptType::WITNESS_UNKNOWN:
        // The first solution is the witness version as a single byte, 1 to 16, and the second is
        // the program.
        assert(solutions.size() == 2 && solutions[0].size() == 1 && solutions[0][0] >= 1 && solutions[0][0] <= 16);
        break;
    case OutputScriptType::MULTISIG: {
        assert(solutions.size() >= 3);
        // The solutions are m, the keys, then n. A 2-of-3 script gives five entries, {2}, three
        // keys and {3}, so the size is n + 2 and the loop below visits indices 1 to 3.
        const unsigned m = solutions.front().at(0);
        const unsigned n = solutions.back().at(0);
        assert(m >= 1 && m <= n && n <= MAX_PUBKEYS_PER_MULTISIG && solutions.size() == n + 2);
        std::vector<CPubKey> keys;
        for (size_t i = 1; i + 1 < solutions.size(); ++i) {
            keys.emplace_back(solutions[i]);
            assert(keys.back().IsValid());
        }
        // The rebuilt script may write the keys more compactly, but it is the same template.
        std::vector<std::vector<unsigned char>> rebuilt;
        assert(ClassifyOutputScript(BuildMultisigScript(static_cast<int>(m), keys, false), rebuilt) == OutputScriptType::MULTISIG);
        assert(rebuilt == solutions);
        break;
    }
    }

    // Tried whatever type was found above, since this template is matched separately from the
    // output types.
    if (const auto multi_a = MatchMultiATemplate(script)) {
        assert(multi_a->k >= 1 && static_cast<size_t>(multi_a->k) <= multi_a->keys.size());
        assert(multi_a->keys.size() <= static_cast<size_t>(MAX_PUBKEYS_PER_MULTI_A));
        for (const auto& key : multi_a->keys) {
            // The keys are views into the script's own bytes, not copies, so they are valid only
            // while the script lives unchanged. The strict comparisons also require at least one
            // script byte before each key and one after it.
            assert(key.size() == 32 && key.data() > script.data() && key.data() + 32 < script.data() + script.size());
        }
    }

    const DatacarrierBytes output_count = CountDatacarrierBytes(script, remaining_outputs, nullptr);
    // A script's data is counted under one heading or the other, never both.
    assert(output_count.op_return_bytes == 0 || output_count.embedded_bytes == 0);
    assert(output_count.op_return_bytes <= script.size());
    // The length bound is checked only when no stamp data is found, because that count also takes
    // the number of remaining outputs and is not held to this script's size.
    if (CountStampDataBytes(script, remaining_outputs) == 0) assert(output_count.embedded_bytes <= script.size());

    // The same bytes as the tapscript of a script-path spend.
    WitnessStack witness;
    // Three empty arguments, the script, then the control block. Its 65 bytes are a 33-byte base
    // plus one 32-byte Merkle path node.
    witness.stack = {{}, {}, {}, std::vector<unsigned char>(script.begin(), script.end()), std::vector<unsigned char>(65)};
    const uint32_t marked = CountOpMarkedTapscriptBytes(witness);
    assert(marked <= script.size());
    const DatacarrierBytes input_count = CountDatacarrierBytes(script, 0, &witness);
    assert(input_count.op_return_bytes == 0 || input_count.embedded_bytes == 0);
    // Marked bytes take precedence: once there are any, the input count must report exactly that
    // number as embedded and nothing as OP_RETURN data.
    if (marked != 0) assert(input_count.embedded_bytes == marked && input_count.op_return_bytes == 0);
    return 0;
}
