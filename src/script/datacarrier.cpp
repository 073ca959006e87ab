// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <script/datacarrier.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <vector>

namespace {

/** Every output of a stamp run is charged for its whole serialized size. */
constexpr uint64_t STAMP_OUTPUT_BYTES = 41;

// A control block holds 33 bytes plus 32 for each Merkle step, so 65 bytes mean a leaf one level
// below the root.
constexpr size_t CONTROL_BLOCK_BYTES = 65;
/** A direct push of a 32-byte key and its OP_CHECKSIGVERIFY: signature checks, not data. */
constexpr uint64_t KEY_CHECK_BYTES = 34;

// Covers OP_0, the direct pushes and OP_PUSHDATA1 to OP_PUSHDATA4. OP_1 to OP_16 have higher
// values and do not count as pushes here.
bool IsPushOpcode(ScriptOpcode opcode) { return opcode <= OP_PUSHDATA4; }

} // namespace

uint64_t CountStampDataBytes(const CScript& script, uint64_t remaining_outputs)
{
    // A match means 34 bytes: OP_0, the push length and a 32-byte program. The reads up to
    // program[7] below rely on it.
    if (!script.IsWitnessScriptHashOutput()) return 0;
    const unsigned char* program = script.data() + 2;

    const uint64_t blob_length = (uint64_t{program[0]} << 8) | program[1];
    // Integer form of the ceiling, the two extra bytes being the length field: L = 30 gives 31 /
    // 32 + 1 = 1, L = 31 gives 32 / 32 + 1 = 2.
    const uint64_t outputs_needed = (blob_length + 1) / 32 + 1;
    if (remaining_outputs < outputs_needed) return 0;

    static constexpr unsigned char MARKER[5]{'s', 't', 'a', 'm', 'p'};
    for (size_t i = 0; i < sizeof(MARKER); ++i) {
        // Setting bit 0x20 folds capitals: 'S' (0x53) becomes 's' (0x73). The colon is compared
        // exactly.
        if ((program[2 + i] | 0x20) != MARKER[i]) return 0;
    }
    if (program[7] != ':') return 0;

    return outputs_needed * STAMP_OUTPUT_BYTES;
}

uint32_t CountOpMarkedTapscriptBytes(const WitnessStack& witness)
{
    const auto& items = witness.stack;
    if (items.size() != 5 || items[4].size() != CONTROL_BLOCK_BYTES) return 0;

    const std::vector<unsigned char>& tapscript = items[3];
    const unsigned char* pc = tapscript.data();
    const unsigned char* const end = tapscript.data() + tapscript.size();
    ScriptOpcode previous = OP_INVALIDOPCODE;
    ScriptOpcode opcode;
    std::vector<unsigned char> data;
    bool marked = false;
    uint64_t deduction = 0;
    while (pc < end && ReadScriptOp(pc, end, opcode, &data)) {
        if (data.size() == 2 && data[0] == 'o' && data[1] == 'p') marked = true;
        // `previous` is an opcode, so 0x20 is a direct 32-byte push: 33 bytes, plus 1 for the
        // check, make 34.
        if (opcode == OP_CHECKSIGVERIFY && previous == 0x20) deduction += KEY_CHECK_BYTES;
        previous = opcode;
    }
    if (!marked) return 0;

    // Each deduction stands for 34 distinct bytes of the tapscript, so it never exceeds its size.
    const uint64_t count = uint64_t{items[0].size()} + tapscript.size() - deduction;
    return static_cast<uint32_t>(std::min<uint64_t>(count, std::numeric_limits<uint32_t>::max()));
}

DatacarrierBytes CountDatacarrierBytes(const CScript& script, uint64_t remaining_outputs, const WitnessStack* witness)
{
    // For an input remaining_outputs is 0 while a stamp needs at least 1 output, so this cannot
    // match there.
    if (const uint64_t stamp = CountStampDataBytes(script, remaining_outputs)) {
        return {.op_return_bytes = 0, .embedded_bytes = stamp};
    }
    if (witness) {
        if (const uint32_t marked = CountOpMarkedTapscriptBytes(*witness)) {
            return {.op_return_bytes = 0, .embedded_bytes = marked};
        }
    }

    const uint64_t script_length = script.size();
    const CScript::const_iterator begin = script.begin();
    const CScript::const_iterator end = script.end();
    CScript::const_iterator pc = begin;

    // Counters only: the nesting depth is never materialised as a stack, whatever the attacker nests.
    uint64_t depth = 0;
    // Conditionals open since the envelope's own OP_IF, that one included; 0 outside an envelope.
    uint64_t envelope = 0;
    // Outside an envelope the start of the last push, inside one the position of its OP_IF.
    CScript::const_iterator mark = begin;
    ScriptOpcode previous = OP_INVALIDOPCODE;
    uint64_t sum = 0;
    ScriptOpcode opcode;
    while (pc < end) {
        const CScript::const_iterator op_start = pc;
        if (!ReadScriptOp(pc, end, opcode, nullptr)) return {.op_return_bytes = 0, .embedded_bytes = script_length};

        if (opcode == OP_IF || opcode == OP_NOTIF) {
            ++depth;
            if (envelope > 0) {
                ++envelope;
            } else if (opcode == OP_IF && previous == OP_0) {
                envelope = 1;
                mark = op_start;
            }
        } else if (opcode == OP_ENDIF) {
            if (depth == 0) return {.op_return_bytes = 0, .embedded_bytes = script_length};
            --depth;
            // A nested OP_IF only lowers the count. `OP_0 OP_IF <3 bytes> OP_ENDIF` gives pc -
            // mark = 1 + 4 + 1 = 6, and 7 with the OP_0.
            if (envelope > 0 && --envelope == 0) {
                // From the envelope's OP_0 (the byte before its OP_IF) to its OP_ENDIF.
                sum += static_cast<uint64_t>(pc - mark) + 1;
            }
        } else if (opcode == OP_RETURN) {
            if (depth == 0) return {.op_return_bytes = script_length, .embedded_bytes = 0};
        } else if (envelope == 0) {
            if (IsPushOpcode(opcode)) {
                mark = op_start;
            } else if (opcode == OP_DROP && IsPushOpcode(previous)) {
                // Push and OP_DROP together: a direct push of 3 bytes adds 4 + 1 = 5.
                sum += static_cast<uint64_t>(pc - mark);
            }
        }
        previous = opcode;
    }
    return {.op_return_bytes = 0, .embedded_bytes = sum};
}
