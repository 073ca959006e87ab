// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <script/interpreter.h>

#include <crypto/ripemd160.h>
#include <crypto/sha1.h>
#include <crypto/sha256.h>
#include <pubkey.h>
#include <util/check.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

namespace {

using valtype = std::vector<unsigned char>;
using Stack = std::vector<valtype>;

/**
 * HASH160 of `in` into `digest`. The last key-sized input and its hash are remembered per thread:
 * pool acceptance runs a key-hash spend's script twice, under the standard rules and then the
 * block rules, and the second run hashes the same key again.
 */
void Hash160Remembered(std::span<const unsigned char> in, std::span<unsigned char, 20> digest)
{
    // The slot belongs to one thread, so it needs no lock. It holds one input; the next key-sized
    // input that differs overwrites it.
    struct Remembered {
        std::array<unsigned char, CPubKey::SIZE> input;
        size_t size{0};
        std::array<unsigned char, 20> hash;
    };
    thread_local Remembered last;
    // Empty input is left out because a fresh slot has size 0 and would compare equal to it,
    // giving back a hash that was never computed. Input longer than the array would not fit and is
    // hashed each time.
    const bool key_sized = !in.empty() && in.size() <= last.input.size();
    if (key_sized && in.size() == last.size && std::equal(in.begin(), in.end(), last.input.begin())) {
        std::copy(last.hash.begin(), last.hash.end(), digest.begin());
        return;
    }
    Hash160Hasher{}.Write(in).Finalize(digest);
    // Input, size and hash must change together, or a later hit would return the hash of some
    // other input.
    if (key_sized) {
        std::copy(in.begin(), in.end(), last.input.begin());
        last.size = in.size();
        std::copy(digest.begin(), digest.end(), last.hash.begin());
    }
}

// Returns false so that a failing check can record its code and leave in one statement. `error`
// may be null; the caller then learns only that the script failed.
inline bool SetError(ScriptError_t* error, ScriptError_t code)
{
    if (error) *error = code;
    return false;
}

inline bool SetSuccess(ScriptError_t* error)
{
    if (error) *error = SCRIPT_ERROR_NONE;
    return true;
}

/** Hash-type values the strict-encoding rule knows (the signature-hash code owns the full set). */
constexpr unsigned int HASHTYPE_ALL = 0x01;
// The plain types run from HASHTYPE_ALL to HASHTYPE_SINGLE without a gap, so two comparisons test
// them once the flag bits are masked off.
constexpr unsigned int HASHTYPE_SINGLE = 0x03;
constexpr unsigned int HASHTYPE_UNIFIED = 0x20;
constexpr unsigned int HASHTYPE_ANYONECANPAY = 0x80;

/** Absolute-lock operands may use 5 bytes: times beyond 2^31 stay expressible. */
constexpr size_t LOCKTIME_OPERAND_BYTES = 5;
// Four bytes hold a sign and 31 bits of magnitude. A result may outgrow that and still be pushed,
// but it can't be read back as an operand of this size.
constexpr size_t NUMERIC_OPERAND_BYTES = 4;

/** Disable bit of a relative lock-time operand. */
constexpr int64_t SEQUENCE_LOCKTIME_DISABLE_FLAG = int64_t{1} << 31;

// A position that no real nesting reaches, so it can stand for "no open branch is false".
constexpr uint32_t NO_FALSE_CONDITION = 0xFFFFFFFF;

/**
 * The nesting of OP_IF/OP_NOTIF/OP_ELSE/OP_ENDIF as two counters: how deep, and where the first
 * branch not taken sits. Each operation takes constant time whatever the nesting, so a script of
 * many nested conditions costs no more than a flat one.
 */
class BranchStack
{
public:
    bool Empty() const { return m_depth == 0; }
    // True with no open condition as well. One untaken outer branch is enough to silence all that
    // is nested in it.
    bool AllTrue() const { return m_first_false == NO_FALSE_CONDITION; }

    void Push(bool value)
    {
        // Only the outermost false is recorded, since the values inside it can't matter while it
        // stands. Pushing true, false, false gives depth 3 and first false 1.
        if (m_first_false == NO_FALSE_CONDITION && !value) m_first_false = m_depth;
        ++m_depth;
    }

    void Pop()
    {
        Assert(m_depth > 0);
        --m_depth;
        // After the decrement `m_depth` is the index of the entry just closed, so the mark is
        // cleared only if that entry was the first false one. A mark further out stays.
        if (m_first_false == m_depth) m_first_false = NO_FALSE_CONDITION;
    }

    // Flips the innermost condition for OP_ELSE. If all are true, the top becomes the first false;
    // if the top is the first false, all become true. If a false lies further out, the flip has no
    // visible effect and is not recorded. Several OP_ELSE in one condition simply keep toggling
    // it.
    void ToggleTop()
    {
        Assert(m_depth > 0);
        if (m_first_false == NO_FALSE_CONDITION) {
            m_first_false = m_depth - 1;
        } else if (m_first_false == m_depth - 1) {
            m_first_false = NO_FALSE_CONDITION;
        }
    }

private:
    uint32_t m_depth{0};
    uint32_t m_first_false{NO_FALSE_CONDITION};
};

// The empty element is both false and the number 0, and the single byte 1 is both true and the
// number 1, so a verdict can serve as a numeric operand.
const valtype VCH_FALSE;
const valtype VCH_TRUE{1};

bool IsDisabledOpcode(ScriptOpcode opcode)
{
    switch (opcode) {
    case OP_CAT:
    case OP_SUBSTR:
    case OP_LEFT:
    case OP_RIGHT:
    case OP_INVERT:
    case OP_AND:
    case OP_OR:
    case OP_XOR:
    case OP_2MUL:
    case OP_2DIV:
    case OP_MUL:
    case OP_DIV:
    case OP_MOD:
    case OP_LSHIFT:
    case OP_RSHIFT:
        return true;
    default:
        return false;
    }
}

/** The argument of an executed OP_IF/OP_NOTIF must be empty or exactly 0x01. */
bool IsMinimalIfArgument(const valtype& arg)
{
    return arg.empty() || (arg.size() == 1 && arg[0] == 1);
}

// Looks at length and first byte only, not at whether the bytes name a point on the curve. A
// 65-byte hybrid key, which starts with 0x06 or 0x07, is refused.
bool IsCompressedOrUncompressedKey(std::span<const unsigned char> pubkey)
{
    if (pubkey.size() == 33) return pubkey[0] == 0x02 || pubkey[0] == 0x03;
    if (pubkey.size() == 65) return pubkey[0] == 0x04;
    return false;
}

bool IsCompressedKey(std::span<const unsigned char> pubkey)
{
    return pubkey.size() == 33 && (pubkey[0] == 0x02 || pubkey[0] == 0x03);
}

/**
 * Replaces the top element by a boolean result in place: the element's own storage takes the
 * bytes, so an operation that consumes operands and leaves its verdict allocates nothing.
 */
void SetTopResult(Stack& stack, bool value)
{
    // The stack must not be empty, as `back()` is taken unchecked. Callers pop all but one of
    // their operands first.
    const valtype& result = value ? VCH_TRUE : VCH_FALSE;
    stack.back().assign(result.begin(), result.end());
}

/** The push of a signature as it would appear in a script, for removal from the script code. */
CScript PushOf(std::span<const unsigned char> signature)
{
    CScript pushed;
    pushed.PushData(signature);
    return pushed;
}

/** The evaluator proper; may throw (number errors, allocation). The caller turns throws into errors. */
bool RunScript(Stack& stack, const CScript& script, uint32_t flags, const BaseSignatureChecker& checker,
               SigVersion sigversion, ScriptExecContext& execdata, ScriptError_t* error)
{
    // Operation counting applies to these two versions alone. Tapscript has a weight budget for
    // signatures instead, charged in CheckTapscriptSignatureOp.
    const bool legacy_limits = sigversion == SigVersion::BASE || sigversion == SigVersion::WITNESS_V0;
    const bool require_minimal = (flags & SCRIPT_VERIFY_MINIMAL_PUSH) != 0;
    const size_t max_push = (flags & SCRIPT_VERIFY_REDUCED_DATA) ? REDUCED_DATA_ELEMENT_BYTES : MAX_ELEMENT_BYTES;
    const int unified = (flags & SCRIPT_VERIFY_UNIFIED_SIGHASH) ? 1 : 0;

    CScript::const_iterator pc = script.begin();
    const CScript::const_iterator pend = script.end();
    // Legacy and witness v0 signatures cover the script from here to `pend`; an executed
    // OP_CODESEPARATOR moves this forward.
    CScript::const_iterator code_begin = script.begin();
    // Lives for this run only. Elements still on it at the end are dropped without an error.
    Stack altstack;
    BranchStack branches;
    int op_count = 0;
    // Counts operations, not bytes, and includes those in untaken branches.
    uint32_t opcode_pos = 0;
    ScriptOpcode opcode;
    valtype push_value;

    // Depth 1 is the top element. There is no bounds check, so each operation must test the stack
    // size first. A reference becomes invalid when the stack reallocates or the element is popped.
    auto top = [&stack](size_t depth) -> valtype& { return stack[stack.size() - depth]; };

    while (pc < pend) {
        // Sampled before the operation runs: a conditional changes `branches` below, but is itself
        // judged by the state it was met in.
        const bool executing = branches.AllTrue();

        // Decoding happens in untaken branches too, so a malformed operation fails the script
        // wherever it stands.
        if (!ReadScriptOp(pc, pend, opcode, &push_value)) return SetError(error, SCRIPT_ERROR_BAD_OPCODE);
        // This comes before the branch test, so the limit also binds pushes that are not executed.
        if (push_value.size() > max_push) return SetError(error, SCRIPT_ERROR_PUSH_TOO_BIG);

        // Pushes and OP_1 to OP_16 are free; what lies above counts even in untaken branches. The
        // order of the conditions matters, because `++op_count` must run only for counted opcodes.
        if (legacy_limits && opcode > OP_16 && ++op_count > MAX_COUNTED_OPS) {
            return SetError(error, SCRIPT_ERROR_TOO_MANY_OPS);
        }
        // Disabled opcodes and the code separator of constant-script-code rules fail even in
        // branches not taken.
        if (IsDisabledOpcode(opcode)) return SetError(error, SCRIPT_ERROR_DISABLED_OPCODE);
        if (opcode == OP_CODESEPARATOR && sigversion == SigVersion::BASE && (flags & SCRIPT_VERIFY_CONST_SCRIPT_CODE)) {
            return SetError(error, SCRIPT_ERROR_CODESEPARATOR_IN_LEGACY);
        }

        if (executing && opcode <= OP_PUSHDATA4) {
            // Only an executed push has to be minimal; one in an untaken branch may use any form.
            if (require_minimal && !IsMinimalPush(push_value, opcode)) return SetError(error, SCRIPT_ERROR_NONMINIMAL_PUSH);
            stack.push_back(std::move(push_value));
        } else if (executing || (OP_IF <= opcode && opcode <= OP_ENDIF)) {
            // Conditionals come here even when not executing, which keeps the nesting balanced.
            // Their range also holds OP_VERIF and OP_VERNOTIF, which have no case and so fail
            // through `default` even in an untaken branch.
            switch (opcode) {
            case OP_1NEGATE:
            case OP_1: case OP_2: case OP_3: case OP_4: case OP_5: case OP_6: case OP_7: case OP_8:
            case OP_9: case OP_10: case OP_11: case OP_12: case OP_13: case OP_14: case OP_15: case OP_16:
                // Subtracting OP_1 - 1, which is 80, turns the opcode into its number: OP_16 is 96
                // and pushes 16, OP_1NEGATE is 79 and pushes -1.
                stack.push_back(ScriptNumber::ToBytes(int{opcode} - (OP_1 - 1)));
                break;

            case OP_NOP:
                break;

            case OP_CHECKLOCKTIMEVERIFY: {
                // Without the flag this does nothing and doesn't even look at the stack. With it
                // the operand is read but stays in place, so a script that is done with it must
                // drop it.
                if (!(flags & SCRIPT_VERIFY_LOCK_TIME)) break;
                if (stack.size() < 1) return SetError(error, SCRIPT_ERROR_STACK_UNDERFLOW);
                const ScriptNumber lock_time(top(1), require_minimal, LOCKTIME_OPERAND_BYTES);
                if (lock_time.GetInt64() < 0) return SetError(error, SCRIPT_ERROR_NEGATIVE_LOCKTIME);
                if (!checker.CheckLockTimeValue(lock_time)) return SetError(error, SCRIPT_ERROR_LOCKTIME_NOT_MET);
                break;
            }

            case OP_CHECKSEQUENCEVERIFY: {
                if (!(flags & SCRIPT_VERIFY_RELATIVE_LOCK_TIME)) break;
                if (stack.size() < 1) return SetError(error, SCRIPT_ERROR_STACK_UNDERFLOW);
                const ScriptNumber sequence(top(1), require_minimal, LOCKTIME_OPERAND_BYTES);
                if (sequence.GetInt64() < 0) return SetError(error, SCRIPT_ERROR_NEGATIVE_LOCKTIME);
                // With bit 31 set the operation passes without asking the checker. The operand
                // needs 5 bytes to carry this bit in a positive number: 2^31 is 00 00 00 80 00.
                if (sequence.GetInt64() & SEQUENCE_LOCKTIME_DISABLE_FLAG) break;
                if (!checker.CheckSequenceValue(sequence)) return SetError(error, SCRIPT_ERROR_LOCKTIME_NOT_MET);
                break;
            }

            case OP_NOP1: case OP_NOP4: case OP_NOP5: case OP_NOP6: case OP_NOP7: case OP_NOP8: case OP_NOP9: case OP_NOP10:
                // These opcodes are reserved for later rules. They do nothing by default; the flag
                // makes a script that executes one fail.
                if (flags & SCRIPT_VERIFY_REJECT_UPGRADABLE_NOPS) return SetError(error, SCRIPT_ERROR_UPGRADABLE_NOP);
                break;

            case OP_IF:
            case OP_NOTIF: {
                // In an untaken branch nothing is popped and false is pushed. That value only
                // keeps the depth right, because the outer false already decides.
                bool value = false;
                if (executing) {
                    if (stack.size() < 1) return SetError(error, SCRIPT_ERROR_BAD_CONDITIONAL);
                    const valtype& arg = top(1);
                    if (sigversion == SigVersion::TAPSCRIPT) {
                        // With the reduced-data flag, an executed condition in tapscript fails
                        // whatever its argument is. Witness v0 applies the argument rule only
                        // under its own flag, and base scripts accept any element as a truth
                        // value.
                        if ((flags & SCRIPT_VERIFY_REDUCED_DATA) || !IsMinimalIfArgument(arg)) {
                            return SetError(error, SCRIPT_ERROR_TAPSCRIPT_NONMINIMAL_IF);
                        }
                    } else if (sigversion == SigVersion::WITNESS_V0 && (flags & SCRIPT_VERIFY_MINIMAL_IF_ARG)) {
                        if (!IsMinimalIfArgument(arg)) return SetError(error, SCRIPT_ERROR_NONMINIMAL_IF_ARG);
                    }
                    value = StackValueIsTrue(arg);
                    if (opcode == OP_NOTIF) value = !value;
                    // `arg` refers to the element removed here, so its value has to be taken
                    // before this.
                    popstack(stack);
                }
                branches.Push(value);
                break;
            }

            case OP_ELSE:
                if (branches.Empty()) return SetError(error, SCRIPT_ERROR_BAD_CONDITIONAL);
                branches.ToggleTop();
                break;

            case OP_ENDIF:
                if (branches.Empty()) return SetError(error, SCRIPT_ERROR_BAD_CONDITIONAL);
                branches.Pop();
                break;

            case OP_VERIFY:
                if (stack.size() < 1) return SetError(error, SCRIPT_ERROR_STACK_UNDERFLOW);
                if (!StackValueIsTrue(top(1))) return SetError(error, SCRIPT_ERROR_VERIFY_FAILED);
                popstack(stack);
                break;

            case OP_RETURN:
                return SetError(error, SCRIPT_ERROR_OP_RETURN);

            case OP_TOALTSTACK:
                if (stack.size() < 1) return SetError(error, SCRIPT_ERROR_STACK_UNDERFLOW);
                // Moving takes the bytes but leaves the element itself on the main stack, so the
                // pop is still needed.
                altstack.push_back(std::move(top(1)));
                popstack(stack);
                break;

            case OP_FROMALTSTACK:
                if (altstack.empty()) return SetError(error, SCRIPT_ERROR_ALTSTACK_UNDERFLOW);
                stack.push_back(std::move(altstack.back()));
                altstack.pop_back();
                break;

            case OP_2DROP:
                if (stack.size() < 2) return SetError(error, SCRIPT_ERROR_STACK_UNDERFLOW);
                popstack(stack);
                popstack(stack);
                break;

            case OP_2DUP: {
                if (stack.size() < 2) return SetError(error, SCRIPT_ERROR_STACK_UNDERFLOW);
                // Both are read before either push, because a push shifts the depths: `top(1)`
                // would then be the new copy of x2.
                valtype x2 = top(2), x1 = top(1);
                stack.push_back(std::move(x2));
                stack.push_back(std::move(x1));
                break;
            }

            case OP_3DUP: {
                if (stack.size() < 3) return SetError(error, SCRIPT_ERROR_STACK_UNDERFLOW);
                valtype x3 = top(3), x2 = top(2), x1 = top(1);
                stack.push_back(std::move(x3));
                stack.push_back(std::move(x2));
                stack.push_back(std::move(x1));
                break;
            }

            case OP_2OVER: {
                if (stack.size() < 4) return SetError(error, SCRIPT_ERROR_STACK_UNDERFLOW);
                valtype x4 = top(4), x3 = top(3);
                stack.push_back(std::move(x4));
                stack.push_back(std::move(x3));
                break;
            }

            case OP_2ROT: {
                if (stack.size() < 6) return SetError(error, SCRIPT_ERROR_STACK_UNDERFLOW);
                // Rotating the last six elements left by two moves x6, x5 to the top in order.
                std::rotate(stack.end() - 6, stack.end() - 4, stack.end());
                break;
            }

            case OP_2SWAP:
                if (stack.size() < 4) return SetError(error, SCRIPT_ERROR_STACK_UNDERFLOW);
                // From a b c d, with d on top, the first swap gives c b a d and the second c d a
                // b.
                std::swap(top(4), top(2));
                std::swap(top(3), top(1));
                break;

            case OP_IFDUP: {
                if (stack.size() < 1) return SetError(error, SCRIPT_ERROR_STACK_UNDERFLOW);
                if (StackValueIsTrue(top(1))) {
                    valtype x1 = top(1);
                    stack.push_back(std::move(x1));
                }
                break;
            }

            case OP_DEPTH:
                // The size is taken before the push, so the count does not include itself.
                stack.push_back(ScriptNumber::ToBytes(static_cast<int64_t>(stack.size())));
                break;

            case OP_DROP:
                if (stack.size() < 1) return SetError(error, SCRIPT_ERROR_STACK_UNDERFLOW);
                popstack(stack);
                break;

            case OP_DUP: {
                if (stack.size() < 1) return SetError(error, SCRIPT_ERROR_STACK_UNDERFLOW);
                valtype x1 = top(1);
                stack.push_back(std::move(x1));
                break;
            }

            case OP_NIP:
                if (stack.size() < 2) return SetError(error, SCRIPT_ERROR_STACK_UNDERFLOW);
                stack.erase(stack.end() - 2);
                break;

            case OP_OVER: {
                if (stack.size() < 2) return SetError(error, SCRIPT_ERROR_STACK_UNDERFLOW);
                valtype x2 = top(2);
                stack.push_back(std::move(x2));
                break;
            }

            case OP_PICK:
            case OP_ROLL: {
                if (stack.size() < 2) return SetError(error, SCRIPT_ERROR_STACK_UNDERFLOW);
                const int32_t n = ScriptNumber(top(1), require_minimal, NUMERIC_OPERAND_BYTES).GetInt32();
                popstack(stack);
                // The count is already popped, so n = 0 means the element that was right below it.
                // With 3 elements left, 2 reaches the deepest and 3 fails.
                if (n < 0 || static_cast<size_t>(n) >= stack.size()) return SetError(error, SCRIPT_ERROR_STACK_UNDERFLOW);
                // For n = 2, a b c with c on top becomes b c a under OP_ROLL and a b c a under
                // OP_PICK.
                if (opcode == OP_ROLL) {
                    // Moving the element up shifts the ones above it down by one: no copy of the data.
                    std::rotate(stack.end() - 1 - n, stack.end() - n, stack.end());
                } else {
                    valtype picked = top(static_cast<size_t>(n) + 1);
                    stack.push_back(std::move(picked));
                }
                break;
            }

            case OP_ROT:
                if (stack.size() < 3) return SetError(error, SCRIPT_ERROR_STACK_UNDERFLOW);
                // From a b c, with c on top, this gives b a c and then b c a.
                std::swap(top(3), top(2));
                std::swap(top(2), top(1));
                break;

            case OP_SWAP:
                if (stack.size() < 2) return SetError(error, SCRIPT_ERROR_STACK_UNDERFLOW);
                std::swap(top(2), top(1));
                break;

            case OP_TUCK: {
                if (stack.size() < 2) return SetError(error, SCRIPT_ERROR_STACK_UNDERFLOW);
                valtype x1 = top(1);
                // Turns a b, with b on top, into b a b: the copy goes below both elements.
                stack.insert(stack.end() - 2, std::move(x1));
                break;
            }

            case OP_SIZE:
                if (stack.size() < 1) return SetError(error, SCRIPT_ERROR_STACK_UNDERFLOW);
                // The measured element stays; its length in bytes goes on top of it.
                stack.push_back(ScriptNumber::ToBytes(static_cast<int64_t>(top(1).size())));
                break;

            case OP_EQUAL:
            case OP_EQUALVERIFY: {
                if (stack.size() < 2) return SetError(error, SCRIPT_ERROR_STACK_UNDERFLOW);
                const bool equal = top(2) == top(1);
                popstack(stack);
                SetTopResult(stack, equal);
                // The verifying forms either end the script or take their verdict off again, so
                // success leaves nothing behind.
                if (opcode == OP_EQUALVERIFY) {
                    if (!equal) return SetError(error, SCRIPT_ERROR_EQUALVERIFY_FAILED);
                    popstack(stack);
                }
                break;
            }

            case OP_1ADD:
            case OP_1SUB:
            case OP_NEGATE:
            case OP_ABS:
            case OP_NOT:
            case OP_0NOTEQUAL: {
                if (stack.size() < 1) return SetError(error, SCRIPT_ERROR_STACK_UNDERFLOW);
                // Operands have at most 4 bytes, so none of these can overflow 64 bits.
                int64_t a = ScriptNumber(top(1), require_minimal, NUMERIC_OPERAND_BYTES).GetInt64();
                switch (opcode) {
                case OP_1ADD: a += 1; break;
                case OP_1SUB: a -= 1; break;
                case OP_NEGATE: a = -a; break;
                case OP_ABS: if (a < 0) a = -a; break;
                case OP_NOT: a = (a == 0); break;
                case OP_0NOTEQUAL: a = (a != 0); break;
                default: break;
                }
                popstack(stack);
                stack.push_back(ScriptNumber::ToBytes(a));
                break;
            }

            case OP_ADD:
            case OP_SUB:
            case OP_BOOLAND:
            case OP_BOOLOR:
            case OP_NUMEQUAL:
            case OP_NUMEQUALVERIFY:
            case OP_NUMNOTEQUAL:
            case OP_LESSTHAN:
            case OP_GREATERTHAN:
            case OP_LESSTHANOREQUAL:
            case OP_GREATERTHANOREQUAL:
            case OP_MIN:
            case OP_MAX: {
                if (stack.size() < 2) return SetError(error, SCRIPT_ERROR_STACK_UNDERFLOW);
                // The deeper element is the left operand: the script 5 3 OP_SUB gives 2. With
                // operands of at most 4 bytes, neither sum nor difference can overflow 64 bits.
                const int64_t a = ScriptNumber(top(2), require_minimal, NUMERIC_OPERAND_BYTES).GetInt64();
                const int64_t b = ScriptNumber(top(1), require_minimal, NUMERIC_OPERAND_BYTES).GetInt64();
                int64_t result = 0;
                switch (opcode) {
                case OP_ADD: result = a + b; break;
                case OP_SUB: result = a - b; break;
                case OP_BOOLAND: result = (a != 0 && b != 0); break;
                case OP_BOOLOR: result = (a != 0 || b != 0); break;
                case OP_NUMEQUAL: result = (a == b); break;
                case OP_NUMEQUALVERIFY: result = (a == b); break;
                case OP_NUMNOTEQUAL: result = (a != b); break;
                case OP_LESSTHAN: result = (a < b); break;
                case OP_GREATERTHAN: result = (a > b); break;
                case OP_LESSTHANOREQUAL: result = (a <= b); break;
                case OP_GREATERTHANOREQUAL: result = (a >= b); break;
                case OP_MIN: result = std::min(a, b); break;
                case OP_MAX: result = std::max(a, b); break;
                default: break;
                }
                popstack(stack);
                popstack(stack);
                stack.push_back(ScriptNumber::ToBytes(result));
                if (opcode == OP_NUMEQUALVERIFY) {
                    if (!StackValueIsTrue(top(1))) return SetError(error, SCRIPT_ERROR_NUMEQUALVERIFY_FAILED);
                    popstack(stack);
                }
                break;
            }

            case OP_WITHIN: {
                if (stack.size() < 3) return SetError(error, SCRIPT_ERROR_STACK_UNDERFLOW);
                const int64_t x = ScriptNumber(top(3), require_minimal, NUMERIC_OPERAND_BYTES).GetInt64();
                const int64_t min = ScriptNumber(top(2), require_minimal, NUMERIC_OPERAND_BYTES).GetInt64();
                const int64_t max = ScriptNumber(top(1), require_minimal, NUMERIC_OPERAND_BYTES).GetInt64();
                // The lower bound is included and the upper one is not: with bounds 1 and 5, x = 1
                // passes and x = 5 fails. If the lower bound is not below the upper one, the
                // result is false for any x.
                const bool within = min <= x && x < max;
                popstack(stack);
                popstack(stack);
                popstack(stack);
                stack.push_back(within ? VCH_TRUE : VCH_FALSE);
                break;
            }

            case OP_RIPEMD160:
            case OP_SHA1:
            case OP_SHA256:
            case OP_HASH160:
            case OP_HASH256: {
                if (stack.size() < 1) return SetError(error, SCRIPT_ERROR_STACK_UNDERFLOW);
                valtype& in = top(1);
                unsigned char digest[32];
                // A 20-byte hash leaves the rest of `digest` unset, and this size keeps those
                // bytes out of the result.
                const size_t digest_size = (opcode == OP_SHA256 || opcode == OP_HASH256) ? 32 : 20;
                if (opcode == OP_RIPEMD160) {
                    Ripemd160Hasher{}.Write(in.data(), in.size()).Finalize(digest);
                } else if (opcode == OP_SHA1) {
                    Sha1Hasher{}.Write(in.data(), in.size()).Finalize(digest);
                } else if (opcode == OP_SHA256) {
                    Sha256Hasher{}.Write(in.data(), in.size()).Finalize(digest);
                } else if (opcode == OP_HASH160) {
                    Hash160Remembered(in, std::span<unsigned char, 20>{digest, 20});
                } else {
                    unsigned char first[32];
                    Sha256Hasher{}.Write(in.data(), in.size()).Finalize(first);
                    Sha256Hasher{}.Write(first, sizeof(first)).Finalize(digest);
                }
                // The digest replaces its input in the input's own storage.
                in.assign(digest, digest + digest_size);
                break;
            }

            case OP_CODESEPARATOR:
                // Only reached when executed; the script code now starts behind this operation.
                code_begin = pc;
                // Tapscript signature checks get the position through `execdata`, while the older
                // versions use `code_begin`.
                execdata.m_codeseparator_pos = opcode_pos;
                break;

            case OP_CHECKSIG:
            case OP_CHECKSIGVERIFY: {
                if (stack.size() < 2) return SetError(error, SCRIPT_ERROR_STACK_UNDERFLOW);
                // `sig` and `pubkey` refer into the stack, so they hold only until the pops below.
                const valtype& sig = top(2);
                const valtype& pubkey = top(1);
                bool success = false;
                if (sigversion == SigVersion::TAPSCRIPT) {
                    // A false return ends the script at once. `success` is the verdict to push
                    // instead: an empty signature in tapscript gives false here and the script
                    // goes on.
                    if (!CheckTapscriptSignatureOp(sig, pubkey, execdata, flags, checker, sigversion, error, success)) return false;
                } else {
                    if (!CheckLegacySignatureOp(sig, pubkey, code_begin, pend, flags, checker, sigversion, error, success)) return false;
                }
                popstack(stack);
                SetTopResult(stack, success);
                if (opcode == OP_CHECKSIGVERIFY) {
                    if (!success) return SetError(error, SCRIPT_ERROR_CHECKSIGVERIFY_FAILED);
                    popstack(stack);
                }
                break;
            }

            case OP_CHECKSIGADD: {
                // Outside tapscript this fails like an unknown opcode, and only when it is
                // executed.
                if (legacy_limits) return SetError(error, SCRIPT_ERROR_BAD_OPCODE);
                if (stack.size() < 3) return SetError(error, SCRIPT_ERROR_STACK_UNDERFLOW);
                const valtype& sig = top(3);
                const int64_t n = ScriptNumber(top(2), require_minimal, NUMERIC_OPERAND_BYTES).GetInt64();
                const valtype& pubkey = top(1);
                bool success = false;
                if (!CheckTapscriptSignatureOp(sig, pubkey, execdata, flags, checker, sigversion, error, success)) return false;
                popstack(stack);
                popstack(stack);
                popstack(stack);
                // An empty signature leaves n as it is and an accepted one adds 1. A chain over
                // three keys that starts at 0 ends with the number of accepted signatures, which
                // the script can compare with its threshold.
                stack.push_back(ScriptNumber::ToBytes(n + (success ? 1 : 0)));
                break;
            }

            case OP_CHECKMULTISIG:
            case OP_CHECKMULTISIGVERIFY: {
                if (sigversion == SigVersion::TAPSCRIPT) return SetError(error, SCRIPT_ERROR_TAPSCRIPT_CHECKMULTISIG);

                if (stack.size() < 1) return SetError(error, SCRIPT_ERROR_STACK_UNDERFLOW);
                const int keys_count = ScriptNumber(top(1), require_minimal, NUMERIC_OPERAND_BYTES).GetInt32();
                if (keys_count < 0 || keys_count > MAX_PUBKEYS_PER_MULTISIG) return SetError(error, SCRIPT_ERROR_BAD_PUBKEY_COUNT);
                // Each listed key counts as one operation, whether or not a signature is tried
                // against it. The range test above keeps this sum from overflowing.
                op_count += keys_count;
                if (op_count > MAX_COUNTED_OPS) return SetError(error, SCRIPT_ERROR_TOO_MANY_OPS);

                // Positions from the top: 1 the key count, 2 .. keys_count + 1 the keys (the last
                // pushed on top), keys_count + 2 the signature count, then the signatures.
                const size_t keys = static_cast<size_t>(keys_count);
                // Makes `top(keys + 2)` readable: 3 keys need at least 5 elements, namely the key
                // count, the keys and the signature count.
                if (stack.size() < keys + 2) return SetError(error, SCRIPT_ERROR_STACK_UNDERFLOW);
                const int sigs_count = ScriptNumber(top(keys + 2), require_minimal, NUMERIC_OPERAND_BYTES).GetInt32();
                if (sigs_count < 0 || sigs_count > keys_count) return SetError(error, SCRIPT_ERROR_BAD_SIG_COUNT);
                const size_t sigs = static_cast<size_t>(sigs_count);
                // Now the signatures and the extra element are included: 2 of 3 needs 3 + 2 + 3 =
                // 8 elements.
                if (stack.size() < keys + sigs + 3) return SetError(error, SCRIPT_ERROR_STACK_UNDERFLOW);

                CScript script_code(code_begin, pend);
                if (sigversion == SigVersion::BASE) {
                    // A signature can't cover itself, so in base scripts its push is cut out of
                    // the code to be hashed. All of them are removed before the first check, so
                    // each check sees the same script code.
                    for (size_t k = 0; k < sigs; ++k) {
                        const int found = DeleteScriptOccurrences(script_code, PushOf(top(keys + 3 + k)));
                        if (found > 0 && (flags & SCRIPT_VERIFY_CONST_SCRIPT_CODE)) {
                            return SetError(error, SCRIPT_ERROR_SIG_IN_SCRIPT_CODE);
                        }
                    }
                }

                // Signatures must appear in the order of their keys. Both lists are walked from their
                // first element, the deepest one; a key that fails its signature is skipped for good.
                size_t isig = keys + 2 + sigs;
                size_t ikey = keys + 1;
                size_t sigs_left = sigs;
                size_t keys_left = keys;
                bool success = true;
                while (success && sigs_left > 0) {
                    const valtype& sig = top(isig);
                    const valtype& pubkey = top(ikey);
                    if (!CheckSignatureFormat(sig, flags, error) || !CheckPublicKeyFormat(pubkey, flags, sigversion, error)) {
                        return false;
                    }
                    if (checker.CheckEcdsaSig(sig, pubkey, script_code, sigversion, unified)) {
                        --isig;
                        --sigs_left;
                    }
                    --ikey;
                    --keys_left;
                    // More signatures left than keys: no way to match them all.
                    if (sigs_left > keys_left) success = false;
                }

                // Remove the counts, keys and signatures; under the null-fail rule a failed check
                // must have offered only empty signatures.
                for (size_t i = 1; i < keys + sigs + 3; ++i) {
                    // Elements are popped from the top, so `i` is the depth each one had at the
                    // start. Up to keys + 2 these are counts and keys, which may hold anything;
                    // for 2 of 3 the signatures are at depths 6 and 7.
                    if (!success && (flags & SCRIPT_VERIFY_NULL_FAIL) && i >= keys + 3 && !top(1).empty()) {
                        return SetError(error, SCRIPT_ERROR_NONNULL_FAILED_SIG);
                    }
                    popstack(stack);
                }

                // The extra element consumed by the operation (the dummy).
                if (stack.size() < 1) return SetError(error, SCRIPT_ERROR_STACK_UNDERFLOW);
                // The value of this element has no effect on the verdict. Without the flag any
                // bytes pass, so the same spend could be written in many ways.
                if ((flags & SCRIPT_VERIFY_NULL_DUMMY) && !top(1).empty()) return SetError(error, SCRIPT_ERROR_NONZERO_DUMMY);
                popstack(stack);

                stack.push_back(success ? VCH_TRUE : VCH_FALSE);
                if (opcode == OP_CHECKMULTISIGVERIFY) {
                    if (!success) return SetError(error, SCRIPT_ERROR_CHECKMULTISIGVERIFY_FAILED);
                    popstack(stack);
                }
                break;
            }

            default:
                return SetError(error, SCRIPT_ERROR_BAD_OPCODE);
            }
        }

        // Checked after each operation over both stacks together, so moving elements between them
        // doesn't change the count. An operation may exceed the limit while it runs, but not end
        // above it.
        if (stack.size() + altstack.size() > MAX_STACK_ITEMS) return SetError(error, SCRIPT_ERROR_STACK_TOO_BIG);
        ++opcode_pos;
    }

    // Each condition must be closed within the same script. Success means only that the script ran
    // to its end; whether the top element is true is left to the caller.
    if (!branches.Empty()) return SetError(error, SCRIPT_ERROR_BAD_CONDITIONAL);
    return SetSuccess(error);
}

} // namespace

// Works on elements of any length, unlike the numeric operands. Empty, 00 and 00 80 are false,
// while 80 00 is true because its 0x80 is not in the last byte.
bool StackValueIsTrue(std::span<const unsigned char> element)
{
    for (size_t i = 0; i < element.size(); ++i) {
        if (element[i] != 0) {
            // A lone sign bit in the last byte is negative zero.
            return !(i == element.size() - 1 && element[i] == 0x80);
        }
    }
    return false;
}

void popstack(std::vector<std::vector<unsigned char>>& stack)
{
    // A backstop, since the operations test the size first. During evaluation the throw would be
    // caught and turned into a failed script.
    if (stack.empty()) throw std::runtime_error("popstack(): stack empty");
    stack.pop_back();
}

bool IsStrictDerSignature(std::span<const unsigned char> sig)
{
    // 0x30 [total length] 0x02 [R length] [R] 0x02 [S length] [S] [hash type]
    if (sig.size() < 9 || sig.size() > 73) return false;
    if (sig[0] != 0x30) return false;
    // The total length leaves out 0x30, the length byte itself and the hash type, hence 3.
    if (sig[1] != sig.size() - 3) return false;
    const size_t len_r = sig[3];
    // Has to come before the next read, because it proves that index 5 + len_r lies inside the
    // signature.
    if (5 + len_r >= sig.size()) return false;
    const size_t len_s = sig[5 + len_r];
    // Besides R and S there are seven bytes: 0x30, three lengths, two 0x02 markers and the hash
    // type. With 32 bytes each for R and S that makes 71. The lengths are now consistent, so the
    // reads below stay in range.
    if (len_r + len_s + 7 != sig.size()) return false;

    if (sig[2] != 0x02) return false;
    if (len_r == 0) return false;
    // R is a signed big-endian integer, so a set top bit would make it negative.
    if (sig[4] & 0x80) return false;
    // A leading zero byte is allowed only where it keeps the number positive: 00 80 is accepted,
    // but 00 7F must be written as 7F.
    if (len_r > 1 && sig[4] == 0x00 && !(sig[5] & 0x80)) return false;

    // S follows the rules of R, with its marker at len_r + 4, its length at len_r + 5 and its
    // first byte at len_r + 6.
    if (sig[len_r + 4] != 0x02) return false;
    if (len_s == 0) return false;
    if (sig[len_r + 6] & 0x80) return false;
    if (len_s > 1 && sig[len_r + 6] == 0x00 && !(sig[len_r + 7] & 0x80)) return false;
    return true;
}

bool CheckSignatureFormat(std::span<const unsigned char> sig, uint32_t flags, ScriptError_t* error)
{
    // An empty signature is the regular way to let a check fail on purpose, so it passes under all
    // flags. Leaving here also keeps `sig.size() - 1` and `sig.back()` below valid.
    if (sig.empty()) return true;
    // The low-S test needs a well-formed DER signature, so its flag brings in this test too.
    if ((flags & (SCRIPT_VERIFY_STRICT_DER | SCRIPT_VERIFY_LOW_S_ONLY | SCRIPT_VERIFY_STRICT_ENCODING)) && !IsStrictDerSignature(sig)) {
        return SetError(error, SCRIPT_ERROR_NONCANONICAL_DER);
    }
    // The last byte is the hash type and not part of the DER data. If S is valid for a message
    // then so is its negation, and the rule admits just the lower of the two.
    if ((flags & SCRIPT_VERIFY_LOW_S_ONLY) && !CPubKey::IsLowS(sig.first(sig.size() - 1))) {
        return SetError(error, SCRIPT_ERROR_HIGH_S);
    }
    if (flags & SCRIPT_VERIFY_STRICT_ENCODING) {
        const unsigned int hash_type = sig.back();
        unsigned int base = hash_type & ~HASHTYPE_ANYONECANPAY;
        // With the rule active 0x21 becomes 0x01 and passes. Without it the bit stays, and 0x21
        // lies above HASHTYPE_SINGLE.
        if (flags & SCRIPT_VERIFY_UNIFIED_SIGHASH) base &= ~HASHTYPE_UNIFIED;
        if (base < HASHTYPE_ALL || base > HASHTYPE_SINGLE) {
            const unsigned int without_flags = hash_type & ~(HASHTYPE_ANYONECANPAY | HASHTYPE_UNIFIED);
            // Separates types that would pass with the unified rule active from those that are
            // wrong either way: while it is off, 0x21 gets the inactive error and 0x24 the
            // bad-type error.
            if ((hash_type & HASHTYPE_UNIFIED) && !(flags & SCRIPT_VERIFY_UNIFIED_SIGHASH) &&
                without_flags >= HASHTYPE_ALL && without_flags <= HASHTYPE_SINGLE) {
                return SetError(error, SCRIPT_ERROR_UNIFIED_SIGHASH_INACTIVE);
            }
            return SetError(error, SCRIPT_ERROR_BAD_SIGHASH_TYPE);
        }
    }
    return true;
}

bool CheckPublicKeyFormat(std::span<const unsigned char> pubkey, uint32_t flags, SigVersion sigversion, ScriptError_t* error)
{
    if ((flags & SCRIPT_VERIFY_STRICT_ENCODING) && !IsCompressedOrUncompressedKey(pubkey)) {
        return SetError(error, SCRIPT_ERROR_BAD_PUBKEY_ENCODING);
    }
    // Binds witness v0 only; under the same flag a 65-byte key still passes in a base script.
    if ((flags & SCRIPT_VERIFY_COMPRESSED_WITNESS_KEYS) && sigversion == SigVersion::WITNESS_V0 && !IsCompressedKey(pubkey)) {
        return SetError(error, SCRIPT_ERROR_UNCOMPRESSED_WITNESS_KEY);
    }
    return true;
}

// Compares raw bytes, but only at operation boundaries, so a pattern that lies inside the data of
// a longer push is not found. `script` is replaced only if something was removed.
int DeleteScriptOccurrences(CScript& script, const CScript& pattern)
{
    // An empty pattern would match without moving `pc`, and the inner loop would never end.
    if (pattern.empty()) return 0;
    int found = 0;
    CScript result;
    CScript::const_iterator pc = script.begin();
    CScript::const_iterator copied_to = script.begin();
    const CScript::const_iterator end = script.end();
    const size_t pattern_size = pattern.size();
    ScriptOpcode opcode;
    do {
        // Copy what lies between the last removal and this boundary, then skip back-to-back
        // occurrences of the pattern here.
        result.Insert(result.end(), copied_to, pc);
        // The size test has to come first, as it keeps the comparison from reading past the end.
        // With pattern P, the script P P X becomes X and the count is 2.
        while (static_cast<size_t>(end - pc) >= pattern_size && std::equal(pattern.begin(), pattern.end(), pc)) {
            pc += pattern_size;
            ++found;
        }
        // All before this point is either copied or removed. The operation that is read next gets
        // copied at the start of the following pass.
        copied_to = pc;
    } while (ReadScriptOp(pc, end, opcode, nullptr));

    if (found > 0) {
        // A malformed tail ends the walk; it is kept as it stands.
        result.Insert(result.end(), copied_to, end);
        script = std::move(result);
    }
    return found;
}

bool CheckLegacySignatureOp(std::span<const unsigned char> sig, std::span<const unsigned char> pubkey,
                            CScript::const_iterator code_begin, CScript::const_iterator code_end, uint32_t flags,
                            const BaseSignatureChecker& checker, SigVersion sigversion, ScriptError_t* error, bool& success)
{
    Assert(sigversion == SigVersion::BASE || sigversion == SigVersion::WITNESS_V0);

    // A copy, because the removal below must not alter the script that is still being run.
    CScript script_code(code_begin, code_end);
    if (sigversion == SigVersion::BASE) {
        // Runs before the format checks, so under the constant-script-code flag a signature found
        // in the script code gives its own error even if it is also badly encoded.
        const int found = DeleteScriptOccurrences(script_code, PushOf(sig));
        if (found > 0 && (flags & SCRIPT_VERIFY_CONST_SCRIPT_CODE)) return SetError(error, SCRIPT_ERROR_SIG_IN_SCRIPT_CODE);
    }

    if (!CheckSignatureFormat(sig, flags, error) || !CheckPublicKeyFormat(pubkey, flags, sigversion, error)) return false;

    const int unified = (flags & SCRIPT_VERIFY_UNIFIED_SIGHASH) ? 1 : 0;
    success = checker.CheckEcdsaSig(sig, pubkey, script_code, sigversion, unified);

    // Under the null-fail rule a failed check must come with an empty signature, and any other
    // ends the script. Without the rule the failure is just a verdict, which the script may branch
    // on.
    if (!success && (flags & SCRIPT_VERIFY_NULL_FAIL) && !sig.empty()) return SetError(error, SCRIPT_ERROR_NONNULL_FAILED_SIG);
    return true;
}

bool CheckTapscriptSignatureOp(std::span<const unsigned char> sig, std::span<const unsigned char> pubkey,
                               ScriptExecContext& execdata, uint32_t flags, const BaseSignatureChecker& checker,
                               SigVersion sigversion, ScriptError_t* error, bool& success)
{
    // A non-empty signature counts as a success unless something below refuses it. With a key of
    // unknown length nothing is verified, so the operation succeeds unless the flag rejects such
    // keys.
    success = !sig.empty();
    if (success) {
        // Charged before the key is looked at, so keys of unknown type cost the same.
        Assert(execdata.m_validation_weight_left_init);
        // The budget lives in `execdata` and is shared by all signature operations of the script;
        // the caller must set it beforehand. It may fall to exactly 0: a budget of twice the cost
        // pays for two signatures, and a third fails.
        execdata.m_validation_weight_left -= TAPSCRIPT_WEIGHT_PER_SIGNATURE;
        if (execdata.m_validation_weight_left < 0) return SetError(error, SCRIPT_ERROR_VALIDATION_WEIGHT);
    }
    // Applies to an empty signature too, so an empty key is an error whatever is offered with it.
    if (pubkey.empty()) return SetError(error, SCRIPT_ERROR_BAD_PUBKEY_ENCODING);
    if (pubkey.size() == 32) {
        // An empty signature skips the check and gives a false verdict. A non-empty one that
        // doesn't verify fails the whole script, so the null-fail flag is not needed here.
        if (success) {
            const int unified = (flags & SCRIPT_VERIFY_UNIFIED_SIGHASH) ? 1 : 0;
            if (!checker.CheckSchnorrSig(sig, pubkey, sigversion, execdata, error, unified)) return false;
        }
    } else if (flags & SCRIPT_VERIFY_REJECT_UPGRADABLE_KEY_TYPE) {
        return SetError(error, SCRIPT_ERROR_UPGRADABLE_PUBKEY_TYPE);
    }
    return true;
}

bool EvaluateScriptInContext(std::vector<std::vector<unsigned char>>& stack, const CScript& script, uint32_t flags,
                             const BaseSignatureChecker& checker, SigVersion sigversion, ScriptExecContext& execdata,
                             ScriptError_t* error)
{
    Assert(sigversion == SigVersion::BASE || sigversion == SigVersion::WITNESS_V0 || sigversion == SigVersion::TAPSCRIPT);
    // A default for ways out that set no code of their own; success and the specific errors
    // overwrite it.
    SetError(error, SCRIPT_ERROR_UNKNOWN);
    // Tapscript has no script size limit of its own at this point.
    if ((sigversion == SigVersion::BASE || sigversion == SigVersion::WITNESS_V0) && script.size() > MAX_SCRIPT_BYTES) {
        return SetError(error, SCRIPT_ERROR_SCRIPT_TOO_BIG);
    }
    // Means that no OP_CODESEPARATOR has been executed. It is set anew for each run, so a context
    // that is used again doesn't carry over the position from an earlier script.
    execdata.m_codeseparator_pos = 0xFFFFFFFF;
    execdata.m_codeseparator_pos_init = true;
    try {
        // The script works on the caller's stack in place. After a failure the stack holds
        // whatever was left at that point and is not restored.
        return RunScript(stack, script, flags, checker, sigversion, execdata, error);
    } catch (...) {
        // Oversized or non-minimal numeric operands, exhausted memory: the script fails, the
        // caller goes on.
        return SetError(error, SCRIPT_ERROR_UNKNOWN);
    }
}

bool EvaluateScript(std::vector<std::vector<unsigned char>>& stack, const CScript& script, uint32_t flags,
                    const BaseSignatureChecker& checker, SigVersion sigversion, ScriptError_t* error)
{
    // This context is gone after the run. A caller that has to supply a signature budget or read
    // the context afterwards must use EvaluateScriptInContext.
    ScriptExecContext execdata;
    return EvaluateScriptInContext(stack, script, flags, checker, sigversion, execdata, error);
}
