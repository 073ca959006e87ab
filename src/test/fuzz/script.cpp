// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <script/interpreter.h>
#include <script/script.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Scripts arrive in transactions from peers and in RPC arguments. Reading any bytes must not
// crash; every script that reads to its end must rebuild to the same bytes, and the pattern tests
// must agree with one another.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const CScript script(data, data + size);

    // Walk the script, rebuild each operation from its opcode and pushed bytes, and print it.
    CScript rebuilt;
    std::string text;
    bool readable = true;
    bool push_only = true;
    CScript::const_iterator pc = script.begin();
    ScriptOpcode opcode;
    std::vector<unsigned char> pushed;
    while (pc < script.end()) {
        const CScript::const_iterator op_begin = pc;
        if (!ReadScriptOp(pc, script.end(), opcode, &pushed)) {
            readable = false;
            break;
        }
        const std::string name = OpcodeName(opcode);
        assert(!name.empty());
        text += name + " ";
        if (opcode > OP_16) push_only = false;
        if (opcode > OP_PUSHDATA4) {
            assert(pushed.empty());
            rebuilt << opcode;
            continue;
        }
        // Re-encode the push with the opcode it used (the shortest form may differ).
        const uint32_t len = static_cast<uint32_t>(pushed.size());
        rebuilt << opcode;
        if (opcode < OP_PUSHDATA1) {
            assert(len == opcode);
        } else if (opcode == OP_PUSHDATA1) {
            assert(len <= 0xff);
            rebuilt << static_cast<int>(len);
        } else if (opcode == OP_PUSHDATA2) {
            assert(len <= 0xffff);
            rebuilt << static_cast<int>(len & 0xff) << static_cast<int>(len >> 8);
        } else {
            for (int i = 0; i < 4; ++i) rebuilt << static_cast<int>((len >> (8 * i)) & 0xff);
        }
        rebuilt.Insert(rebuilt.end(), pushed.begin(), pushed.end());
        if (IsMinimalPush(pushed, opcode)) {
            // A minimal push is exactly what PushData writes for these bytes.
            CScript shortest;
            shortest.PushData(pushed);
            assert(shortest == CScript(op_begin, pc));
        }
        if (pushed.size() <= 4) {
            try {
                const ScriptNumber n(pushed, /*require_minimal=*/true, 4);
                assert(ScriptNumber::ToBytes(n.GetInt64()) == pushed);
            } catch (const scriptnum_error&) {
            }
        }
    }
    if (readable) {
        assert(rebuilt == script);
    } else {
        push_only = false;
    }
    assert(script.HasOnlyPushes() == push_only);
    if (script.HasOnlyValidOps()) assert(readable);

    int version = -1;
    std::vector<unsigned char> program;
    if (script.ExtractWitnessProgram(version, program)) {
        assert(version >= 0 && version <= 16);
        assert(program.size() >= 2 && program.size() <= 40);
        CScript again;
        again << (version == 0 ? OP_0 : static_cast<int>(OP_1) + version - 1);
        again.PushData(program);
        assert(again == script);
        assert(script.IsAnchorOutput() == CScript::IsAnchorProgram(version, program));
    } else {
        assert(!script.IsAnchorOutput() && !script.IsWitnessScriptHashOutput());
    }

    assert(script.CountSignatureOps(true) <= script.CountSignatureOps(false));
    (void)script.CountP2SHSignatureOps(script);
    (void)ComputeScriptId(script);

    // Removing a prefix of the script from itself never grows it.
    if (!script.empty()) {
        CScript copy = script;
        const CScript pattern(script.begin(), script.begin() + 1 + (size % script.size()));
        const int removed = DeleteScriptOccurrences(copy, pattern);
        assert(removed >= 0);
        assert(copy.size() + static_cast<size_t>(removed) * pattern.size() == script.size());
    }
    return 0;
}
