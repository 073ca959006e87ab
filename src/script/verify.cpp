// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <script/interpreter.h>

#include <crypto/sha256.h>
#include <pubkey.h>
#include <serialize.h>
#include <util/check.h>

#include <algorithm>
#include <cstring>
#include <utility>

// Built in this order during static initialisation, before any thread verifies; only copied afterwards.
const HashWriter HASHER_TAPSIGHASH{MakeTaggedHashWriter("TapSighash")};
// The tag is already absorbed, so a hash function copies the writer and carries on from there.
// Separate tags keep a leaf hash from doubling as a branch hash over the same bytes.
const HashWriter HASHER_TAPLEAF{MakeTaggedHashWriter("TapLeaf")};
const HashWriter HASHER_TAPBRANCH{MakeTaggedHashWriter("TapBranch")};
const HashWriter HASHER_UNIFIEDSIGHASH{MakeTaggedHashWriter("UnifiedSighash")};

namespace {

using valtype = std::vector<unsigned char>;

// Returning false lets callers report and fail in one statement. A null `error` loses only the
// reason, not the verdict.
inline bool SetError(ScriptError_t* error, ScriptError_t code)
{
    if (error) *error = code;
    return false;
}

// Overwrites whatever code was stored before, including the SCRIPT_ERROR_UNKNOWN that is set ahead
// of the real checks.
inline bool SetSuccess(ScriptError_t* error)
{
    if (error) *error = SCRIPT_ERROR_NONE;
    return true;
}

// Replaces a null witness pointer so that later code can dereference it without checks; it has
// static lifetime, so the pointer never dangles.
const WitnessStack EMPTY_WITNESS;

/** First byte of a taproot annex. */
constexpr unsigned char ANNEX_TAG = 0x50;

// Writes no length prefix. Callers hashing variable-length data put a compact size first; the two
// inputs of a branch hash need none.
void WriteBytes(HashWriter& writer, std::span<const unsigned char> bytes)
{
    writer.write(std::as_bytes(bytes));
}

/** Compact-size element count, then each element as compact-size length and bytes. */
uint64_t SerializedWitnessSize(const WitnessStack& witness)
{
    // Two elements of 64 and 34 bytes give 1 + (1 + 64) + (1 + 34) = 101, as compact sizes below
    // 253 take one byte.
    uint64_t size = CompactSizeLength(witness.stack.size());
    for (const valtype& element : witness.stack) {
        size += CompactSizeLength(element.size()) + element.size();
    }
    return size;
}

// Only the top element decides; leftovers beneath it matter solely to the clean-stack rule. The
// empty test must come first, because back() on an empty vector is undefined.
bool IsFalseOrEmpty(const std::vector<valtype>& stack)
{
    return stack.empty() || !StackValueIsTrue(stack.back());
}

/** The pushed bytes of the last operation of a push-only script (empty for small-number opcodes). */
valtype LastPushedBytes(const CScript& script)
{
    // One buffer serves every read, so what remains at the end belongs to the last operation read.
    // A malformed operation ends the loop early.
    valtype data;
    CScript::const_iterator pc = script.begin();
    ScriptOpcode opcode;
    while (pc < script.end()) {
        if (!ReadScriptOp(pc, script.end(), opcode, &data)) break;
    }
    return data;
}

// Strips an optional annex, then lets the number of remaining elements choose the path: one is a
// key-path signature, more are a script path. For [sig, script, control, annex] the annex goes
// first, control and script are taken from the end, and [sig] becomes the script's initial stack.
bool VerifyTaprootSpend(const WitnessStack& witness, std::span<const unsigned char> program, uint32_t flags,
                        const BaseSignatureChecker& checker, ScriptError_t* error)
{
    // Comes before the empty-witness test, so without this flag any witness is accepted, even an
    // empty one.
    if (!(flags & SCRIPT_VERIFY_TAPROOT_RULES)) return SetSuccess(error);

    // A view that is narrowed below without touching `witness`, whose full size, annex included,
    // is still needed for the signature budget.
    std::span<const valtype> elements{witness.stack};
    if (elements.empty()) return SetError(error, SCRIPT_ERROR_WITNESS_EMPTY);

    ScriptExecContext execdata;
    // At least two elements are required, so a lone element starting with 0x50 is still treated as
    // the key-path signature. The emptiness test guards the [0] access.
    if (elements.size() >= 2 && !elements.back().empty() && elements.back()[0] == ANNEX_TAG) {
        if (flags & SCRIPT_VERIFY_REDUCED_DATA) return SetError(error, SCRIPT_ERROR_PUSH_TOO_BIG);
        const valtype& annex = elements.back();
        HashWriter annex_writer;
        // The annex hash covers the length and the whole element, with its tag byte.
        PutCompactSize(annex_writer, annex.size());
        WriteBytes(annex_writer, annex);
        execdata.m_annex_hash = annex_writer.SingleHash();
        execdata.m_annex_present = true;
        // At least one element is left, since the annex was recognised only among two or more.
        elements = elements.first(elements.size() - 1);
    } else {
        execdata.m_annex_present = false;
    }
    // Set on both routes and before any signature check, because `execdata` is handed to the
    // checker and the script interpreter.
    execdata.m_annex_init = true;

    const int unified = (flags & SCRIPT_VERIFY_UNIFIED_SIGHASH) ? 1 : 0;
    if (elements.size() == 1) {
        // Key path: a signature for the output key itself. A checker that fails without naming
        // a reason must not leave the success code of the scripts evaluated before.
        SetError(error, SCRIPT_ERROR_UNKNOWN);
        if (!checker.CheckSchnorrSig(elements[0], program, SigVersion::TAPROOT, execdata, error, unified)) return false;
        return SetSuccess(error);
    }

    // Script path: the leaf script and the control block proving it is committed to.
    const valtype& control = elements[elements.size() - 1];
    // Index size - 2 is in range: zero elements were refused and exactly one has returned above.
    const valtype& leaf_script = elements[elements.size() - 2];
    // These size tests must precede TaprootMerkleRootFromControl, which asserts the general limits
    // and would stop the process on bad witness data. A valid size is 33 + 32 * m: 97 bytes carry
    // two path hashes, 98 bytes are refused.
    const size_t max_control = (flags & SCRIPT_VERIFY_REDUCED_DATA) ? REDUCED_DATA_CONTROL_MAX_SIZE : TAPROOT_CONTROL_MAX_SIZE;
    if (control.size() < TAPROOT_CONTROL_BASE_SIZE || control.size() > max_control ||
        (control.size() - TAPROOT_CONTROL_BASE_SIZE) % TAPROOT_CONTROL_NODE_SIZE != 0) {
        return SetError(error, SCRIPT_ERROR_CONTROL_BLOCK_SIZE);
    }
    // The lowest bit of the first byte is the output key's parity, not part of the version: 0xc1
    // means leaf version 0xc0 with odd parity.
    const uint8_t leaf_version = control[0] & TAPROOT_LEAF_MASK;
    execdata.m_tapleaf_hash = TaprootLeafHash(leaf_version, leaf_script);
    const uint256 merkle_root = TaprootMerkleRootFromControl(control, execdata.m_tapleaf_hash);
    const XOnlyPublicKey output_key{std::span<const unsigned char, 32>{program.data(), 32}};
    const XOnlyPublicKey internal_key{std::span<const unsigned char, 32>{control.data() + 1, 32}};
    // Checks that the internal key tweaked with the computed root gives the output key with the
    // stated parity. This ties script, version and path to the program being spent, so it has to
    // pass before the script runs.
    if (!output_key.VerifyTapTweak(internal_key, &merkle_root, (control[0] & 1) != 0)) {
        return SetError(error, SCRIPT_ERROR_WITNESS_HASH_MISMATCH);
    }
    execdata.m_tapleaf_hash_init = true;

    // Other leaf versions must also prove their commitment above, but their script is not
    // executed.
    if (leaf_version == TAPROOT_LEAF_TAPSCRIPT) {
        // The budget grows with the witness, so signature checks cost the spender block space.
        execdata.m_validation_weight_left = static_cast<int64_t>(SerializedWitnessSize(witness)) + TAPSCRIPT_WEIGHT_ALLOWANCE;
        execdata.m_validation_weight_left_init = true;
        const CScript script(leaf_script.begin(), leaf_script.end());
        // The script and control block are dropped from the initial stack; the annex was removed
        // earlier.
        return RunWitnessScript(elements.first(elements.size() - 2), script, flags, SigVersion::TAPSCRIPT, checker, execdata, error);
    }
    if (flags & SCRIPT_VERIFY_REJECT_UPGRADABLE_TAPROOT_VERSION) return SetError(error, SCRIPT_ERROR_UPGRADABLE_TAPROOT_VERSION);
    return SetSuccess(error);
}

} // namespace

// Hashes version byte, compact-size length and script. The builder, tree recovery and script-path
// verification all depend on this one encoding, so a change here would alter every root and output
// key.
uint256 TaprootLeafHash(uint8_t leaf_version, std::span<const unsigned char> script)
{
    HashWriter writer{HASHER_TAPLEAF};
    const unsigned char version_byte = leaf_version;
    WriteBytes(writer, {&version_byte, 1});
    PutCompactSize(writer, script.size());
    WriteBytes(writer, script);
    return writer.SingleHash();
}

uint256 TaprootBranchHash(std::span<const unsigned char> a, std::span<const unsigned char> b)
{
    HashWriter writer{HASHER_TAPBRANCH};
    // Sorting the pair makes the result independent of argument order, so a control block need not
    // say which sibling was left or right. Only the views are swapped, not the bytes.
    if (std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end())) std::swap(a, b);
    WriteBytes(writer, a);
    WriteBytes(writer, b);
    return writer.SingleHash();
}

uint256 TaprootMerkleRootFromControl(std::span<const unsigned char> control, const uint256& leaf_hash)
{
    // Malformed sizes are a caller's error here; code handling outside data must check them first
    // and fail normally.
    Assert(control.size() >= TAPROOT_CONTROL_BASE_SIZE);
    Assert(control.size() <= TAPROOT_CONTROL_MAX_SIZE);
    Assert((control.size() - TAPROOT_CONTROL_BASE_SIZE) % TAPROOT_CONTROL_NODE_SIZE == 0);

    // Climbs from the leaf to the root, one sibling hash per step. With 97 bytes, `pos` takes the
    // values 33 and 65; with 33 bytes the loop is skipped and the leaf hash itself is the root.
    uint256 k = leaf_hash;
    for (size_t pos = TAPROOT_CONTROL_BASE_SIZE; pos < control.size(); pos += TAPROOT_CONTROL_NODE_SIZE) {
        k = TaprootBranchHash(std::span<const unsigned char>{k.begin(), k.end()}, control.subspan(pos, TAPROOT_CONTROL_NODE_SIZE));
    }
    return k;
}

// Final stage shared by version 0 and tapscript spends. `elements` is the initial stack, bottom
// first, without the script or control block.
bool RunWitnessScript(std::span<const std::vector<unsigned char>> elements, const CScript& script, uint32_t flags,
                      SigVersion sigversion, const BaseSignatureChecker& checker, ScriptExecContext& execdata,
                      ScriptError_t* error)
{
    if (sigversion == SigVersion::TAPSCRIPT) {
        // An OP_SUCCESS anywhere settles the script before it runs, even behind OP_RETURN or in a
        // branch that would not be taken; only a malformed operation before it can fail it.
        CScript::const_iterator pc = script.begin();
        ScriptOpcode opcode;
        while (pc < script.end()) {
            // Operations are only parsed here, so the pushed data is not requested. Reading whole
            // operations keeps bytes inside a push from being taken for opcodes.
            if (!ReadScriptOp(pc, script.end(), opcode, nullptr)) return SetError(error, SCRIPT_ERROR_BAD_OPCODE);
            if (IsOpSuccessOpcode(opcode)) {
                if (flags & SCRIPT_VERIFY_REJECT_OP_SUCCESS) return SetError(error, SCRIPT_ERROR_OP_SUCCESS);
                return SetSuccess(error);
            }
        }
        // Placed after the scan, as are the element size checks below, so a script with an
        // OP_SUCCESS succeeds even if its initial stack breaks these limits.
        if (elements.size() > MAX_STACK_ITEMS) return SetError(error, SCRIPT_ERROR_STACK_TOO_BIG);
    }

    const size_t max_element = (flags & SCRIPT_VERIFY_REDUCED_DATA) ? REDUCED_DATA_ELEMENT_BYTES : MAX_ELEMENT_BYTES;
    for (const valtype& element : elements) {
        if (element.size() > max_element) return SetError(error, SCRIPT_ERROR_PUSH_TOO_BIG);
    }

    // Room for two more elements: a key-hash spend pushes a copy of the key and then the key's
    // hash before it consumes them, and would otherwise move the whole stack to grow it.
    std::vector<valtype> stack;
    stack.reserve(elements.size() + 2);
    // assign keeps the reserved capacity, and copying leaves the caller's witness unchanged while
    // the script runs.
    stack.assign(elements.begin(), elements.end());
    if (!EvaluateScriptInContext(stack, script, flags, checker, sigversion, execdata, error)) return false;
    // Exactly one element must remain, whether or not SCRIPT_VERIFY_CLEAN_STACK is set; for legacy
    // scripts that flag decides.
    if (stack.size() != 1) return SetError(error, SCRIPT_ERROR_UNCLEAN_STACK);
    if (!StackValueIsTrue(stack.back())) return SetError(error, SCRIPT_ERROR_FALSE_RESULT);
    return SetSuccess(error);
}

// Picks the rules by version and program length. Version 0 with a length other than 20 or 32
// fails, while unassigned higher versions fall through to the upgradable case at the end.
bool VerifyWitnessSpend(const WitnessStack& witness, int version, std::span<const unsigned char> program, uint32_t flags,
                        const BaseSignatureChecker& checker, ScriptError_t* error, bool is_p2sh)
{
    const std::vector<valtype>& stack = witness.stack;
    if (version == 0) {
        ScriptExecContext execdata;
        if (program.size() == 32) {
            if (stack.empty()) return SetError(error, SCRIPT_ERROR_WITNESS_EMPTY);
            const valtype& script_bytes = stack.back();
            uint256 hash;
            Sha256Hasher{}.Write(script_bytes.data(), script_bytes.size()).Finalize(hash.begin());
            // The three-argument std::equal takes its length from `program`, known to be 32 here,
            // so it stays within `hash`.
            if (!std::equal(program.begin(), program.end(), hash.begin())) return SetError(error, SCRIPT_ERROR_WITNESS_HASH_MISMATCH);
            const CScript witness_script(script_bytes.begin(), script_bytes.end());
            return RunWitnessScript(std::span<const valtype>{stack}.first(stack.size() - 1), witness_script, flags,
                                    SigVersion::WITNESS_V0, checker, execdata, error);
        }
        if (program.size() == 20) {
            // Signature and public key, nothing else. The key itself is checked against the
            // program by the script built below.
            if (stack.size() != 2) return SetError(error, SCRIPT_ERROR_WITNESS_HASH_MISMATCH);
            CScript key_hash_script;
            key_hash_script << OP_DUP << OP_HASH160;
            key_hash_script.PushData(program);
            key_hash_script << OP_EQUALVERIFY << OP_CHECKSIG;
            // Running the built script sends key-hash spends through the same interpreter and
            // final stack checks as witness scripts.
            return RunWitnessScript(stack, key_hash_script, flags, SigVersion::WITNESS_V0, checker, execdata, error);
        }
        return SetError(error, SCRIPT_ERROR_WITNESS_PROGRAM_LENGTH);
    }
    // A version 1 program nested in pay-to-script-hash does not get taproot rules; it is handled
    // below as a program without rules.
    if (version == 1 && program.size() == 32 && !is_p2sh) {
        return VerifyTaprootSpend(witness, program, flags, checker, error);
    }
    // Programs without rules yet: spendable by anyone, unless the caller refuses upgradable
    // versions. The bare anchor with an empty witness stays spendable either way.
    if (!is_p2sh && stack.empty() && CScript::IsAnchorProgram(version, program)) return SetSuccess(error);
    if (flags & SCRIPT_VERIFY_REJECT_UPGRADABLE_WITNESS) return SetError(error, SCRIPT_ERROR_UPGRADABLE_WITNESS_VERSION);
    return SetSuccess(error);
}

// Runs the input script, then the output script on the resulting stack, then whichever of witness
// program and redeem script applies. The stack rules at the end judge what these stages leave
// behind.
bool VerifyInputScript(const CScript& input_script, const CScript& output_script, const WitnessStack* witness,
                       uint32_t flags, const BaseSignatureChecker& checker, ScriptError_t* error)
{
    if (!witness) witness = &EMPTY_WITNESS;
    // A failure that names no reason then reads as unknown rather than as success or a stale code.
    SetError(error, SCRIPT_ERROR_UNKNOWN);

    // Flag sets a caller may pass: witness needs P2SH, clean stack needs both.
    if (flags & SCRIPT_VERIFY_WITNESS) Assert(flags & SCRIPT_VERIFY_P2SH);
    if (flags & SCRIPT_VERIFY_CLEAN_STACK) Assert((flags & SCRIPT_VERIFY_P2SH) && (flags & SCRIPT_VERIFY_WITNESS));

    if ((flags & SCRIPT_VERIFY_PUSH_ONLY_SIG) && !input_script.HasOnlyPushes()) {
        return SetError(error, SCRIPT_ERROR_SIG_NOT_PUSH_ONLY);
    }

    // The input script of a pay-to-script-hash output carries the redeem script, which may be up
    // to 520 bytes even under the reduced-data rules; its other elements are checked below.
    const bool p2sh_output = output_script.IsScriptHashOutput();
    const uint32_t input_flags = p2sh_output ? (flags & ~uint32_t{SCRIPT_VERIFY_REDUCED_DATA}) : flags;

    std::vector<valtype> stack;
    if (!EvaluateScript(stack, input_script, input_flags, checker, SigVersion::BASE, error)) return false;
    std::vector<valtype> stack_copy;
    // Must be taken before the output script runs, since that script consumes the pushed redeem
    // script, which is needed again below.
    if (flags & SCRIPT_VERIFY_P2SH) stack_copy = stack;
    if (!EvaluateScript(stack, output_script, flags, checker, SigVersion::BASE, error)) return false;
    if (IsFalseOrEmpty(stack)) return SetError(error, SCRIPT_ERROR_FALSE_RESULT);

    bool had_witness = false;
    int version;
    std::span<const unsigned char> program;
    if ((flags & SCRIPT_VERIFY_WITNESS) && output_script.ExtractWitnessProgram(version, program)) {
        had_witness = true;
        if (!input_script.empty()) return SetError(error, SCRIPT_ERROR_WITNESS_NONEMPTY_INPUT_SCRIPT);
        if (!VerifyWitnessSpend(*witness, version, program, flags, checker, error, /*is_p2sh=*/false)) return false;
        // The witness spend left its own clean stack; keep the legacy stack's bottom for the rule below.
        stack.resize(1);
    }

    if ((flags & SCRIPT_VERIFY_P2SH) && p2sh_output) {
        if (!input_script.HasOnlyPushes()) return SetError(error, SCRIPT_ERROR_SIG_NOT_PUSH_ONLY);

        // Brings back the stack as the input script left it, with the serialized redeem script on
        // top.
        std::swap(stack, stack_copy);
        // Never empty: an empty stack would have failed the output script above.
        Assert(!stack.empty());
        const CScript redeem_script(stack.back().begin(), stack.back().end());
        // What remains are the redeem script's own arguments. Popping first also exempts the
        // redeem script from the size loop below.
        popstack(stack);

        if (flags & SCRIPT_VERIFY_REDUCED_DATA) {
            for (const valtype& element : stack) {
                if (element.size() > REDUCED_DATA_ELEMENT_BYTES) return SetError(error, SCRIPT_ERROR_PUSH_TOO_BIG);
            }
        }

        if (!EvaluateScript(stack, redeem_script, flags, checker, SigVersion::BASE, error)) return false;
        if (IsFalseOrEmpty(stack)) return SetError(error, SCRIPT_ERROR_FALSE_RESULT);

        if ((flags & SCRIPT_VERIFY_WITNESS) && redeem_script.ExtractWitnessProgram(version, program)) {
            had_witness = true;
            CScript only_redeem;
            only_redeem.PushData(std::span<const unsigned char>{redeem_script.data(), redeem_script.size()});
            // The input script must be exactly one push of the redeem script, in the encoding
            // PushData writes; extra pushes or another encoding fail.
            if (input_script != only_redeem) return SetError(error, SCRIPT_ERROR_WITNESS_INPUT_SCRIPT_NOT_REDEEM_ONLY);
            if (!VerifyWitnessSpend(*witness, version, program, flags, checker, error, /*is_p2sh=*/true)) return false;
            // As in the direct case, leaves one element so that the clean-stack rule judges the
            // witness spend by its own result.
            stack.resize(1);
        }
    }

    // Has to follow the redeem script stage, because before it a pay-to-script-hash stack may
    // still hold arguments.
    if ((flags & SCRIPT_VERIFY_CLEAN_STACK) && stack.size() != 1) return SetError(error, SCRIPT_ERROR_UNCLEAN_STACK);

    // A witness that no stage looked at would otherwise be extra data that does not affect the
    // result.
    if ((flags & SCRIPT_VERIFY_WITNESS) && !had_witness && !witness->stack.empty()) {
        return SetError(error, SCRIPT_ERROR_UNEXPECTED_WITNESS);
    }
    return SetSuccess(error);
}

unsigned int CountProgramSignatureOps(int version, std::span<const unsigned char> program, const WitnessStack& witness)
{
    // Later versions count as zero; tapscript limits its signature checks through the validation
    // weight budget instead.
    if (version != 0) return 0;
    // Matches the single OP_CHECKSIG in the script that VerifyWitnessSpend builds for a 20-byte
    // program.
    if (program.size() == 20) return 1;
    if (program.size() == 32 && !witness.stack.empty()) {
        const valtype& script_bytes = witness.stack.back();
        const CScript witness_script(script_bytes.begin(), script_bytes.end());
        // Counts from the script's bytes without running it or comparing its hash with the
        // program.
        return witness_script.CountSignatureOps(true);
    }
    return 0;
}

unsigned int CountWitnessSignatureOps(const CScript& input_script, const CScript& output_script, const WitnessStack* witness,
                                      uint32_t flags)
{
    if (!(flags & SCRIPT_VERIFY_WITNESS)) return 0;
    // A nested program is found through the script-hash form, so the flags must agree as they do
    // in VerifyInputScript.
    Assert((flags & SCRIPT_VERIFY_P2SH) != 0);
    if (!witness) witness = &EMPTY_WITNESS;

    int version;
    std::span<const unsigned char> program;
    if (output_script.ExtractWitnessProgram(version, program)) return CountProgramSignatureOps(version, program, *witness);

    if (output_script.IsScriptHashOutput() && input_script.HasOnlyPushes()) {
        // For a push-only input script the last push is the stack top, which is where
        // VerifyInputScript takes the redeem script from.
        const valtype redeem_bytes = LastPushedBytes(input_script);
        const CScript redeem_script(redeem_bytes.begin(), redeem_bytes.end());
        if (redeem_script.ExtractWitnessProgram(version, program)) return CountProgramSignatureOps(version, program, *witness);
    }
    // Neither a direct nor a nested witness program, so there is nothing to count here.
    return 0;
}
