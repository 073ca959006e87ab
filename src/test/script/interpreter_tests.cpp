// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <script/interpreter.h>
#include <script/script.h>
#include <script/script_error.h>
#include <test/lib/hex.h>
#include <test/script/interpreter_test_util.h>

#include <gtest/gtest.h>

#include <new>
#include <set>
#include <string>
#include <vector>

using namespace script_test;

namespace {

// Runs small scripts through the interpreter and compares the reported error, the return value and
// the final stack with written expectations. A script is given as text or built opcode by opcode,
// then goes through Eval, which supplies an execution context if the test has none and returns the
// outcome by value. Tests without real signatures use a plain checker or one that throws. The
// signature tests share a fixture whose signer and checker follow the same message rule, and the
// checker's recorded fields carry over from one evaluation to the next within a test. Other tests
// call the format, deletion, truth and error-text helpers directly.
struct EvalResult {
    bool ok;
    ScriptError_t error;
    std::vector<Bytes> stack;
};

/** An error value no evaluation reports, to see that the out-parameter is always written. */
constexpr ScriptError_t UNSET = static_cast<ScriptError_t>(999);

// The stack comes in by value, so a caller can reuse its vector for several runs, and the result
// holds the evaluated copy. On failure that copy is whatever the interpreter left behind, so check
// the error before reading values from it.
EvalResult Eval(std::vector<Bytes> stack, const CScript& script, uint32_t flags, SigVersion sigversion,
                const BaseSignatureChecker& checker, ScriptExecContext* context = nullptr)
{
    // Used only when the caller passes no context. A test that must preset fields, or read them
    // back after the run, passes its own.
    ScriptExecContext local;
    ScriptExecContext& execdata = context ? *context : local;
    // A context passed in is left as it is, so a tapscript test with its own context must set the
    // budget and its init flag itself. At 50 units for each charged signature check, the default
    // of 1000 covers twenty of them.
    if (!context && sigversion == SigVersion::TAPSCRIPT) {
        execdata.m_validation_weight_left_init = true;
        execdata.m_validation_weight_left = 1000;
    }
    // If the interpreter returned without writing an error, the value 999 would reach the
    // comparisons and match none of the expected codes, on success as well as on failure.
    ScriptError_t error = UNSET;
    const bool ok = EvaluateScriptInContext(stack, script, flags, checker, sigversion, execdata, &error);
    return {ok, error, stack};
}

// 33 bytes that have the shape of a compressed key: prefix 02 and then 32 bytes of 11. In
// tapscript, where ordinary keys are 32 bytes, the same value serves as a key of another type.
const std::string KEY33 = "02" + RepeatText("11", 32);

// One row of the error table. An expected SCRIPT_ERROR_NONE also demands that the evaluation
// returns true.
struct Case {
    std::string script;
    uint32_t flags;
    SigVersion sigversion;
    ScriptError_t expected;
    // Initial stack, bottom first. The default lets a row stop after the expected error and start
    // from an empty stack.
    std::vector<Bytes> stack{};
};

constexpr SigVersion BASE = SigVersion::BASE;
constexpr SigVersion V0 = SigVersion::WITNESS_V0;
constexpr SigVersion TAP = SigVersion::TAPSCRIPT;

// SCRIPT_ERROR_NONE here means that the evaluation ran to its end, not that it left a true value:
// the empty script passes with an empty stack. Rows starting with "0 IF" show which rules bind in
// a branch not taken. Push size, disabled opcodes, VERIF and unbalanced conditionals still count
// there, while non-minimal pushes, reserved NOPs and RESERVED or VER do not.
TEST(InterpreterTest, ErrorTable)
{
    // Accepts no signature and no lock time in these rows, so a lock time operand that gets as far
    // as the checker ends in LOCKTIME_NOT_MET. The operand 0000008000 is little-endian for
    // 0x80000000; that bit switches the relative lock off, so the row succeeds without the
    // checker's consent.
    const BaseSignatureChecker plain;
    // True as a number, but not a minimal IF argument: those are exactly the empty value and the
    // single byte 01.
    const Bytes two{0x02};
    const Bytes one{0x01};
    // The operation limit is 201, and pushes do not count: 300 pushes followed by 299 DROPs fail
    // because of the DROPs. CHECKMULTISIG counts once for itself and once for each key, so with 20
    // keys it costs 21. With 180 NOPs that makes 201 and passes, with 181 it makes 202 and fails.
    // In the tapscript row with a 257-byte push inside IF, the reduced-data rule already refuses
    // the IF, so that error comes before the one for the push.
    const std::vector<Case> cases{
        // Success and plain failures.
        {"", 0, BASE, SCRIPT_ERROR_NONE},
        {"1 2 ADD 3 EQUAL", 0, BASE, SCRIPT_ERROR_NONE},
        {"RETURN", 0, BASE, SCRIPT_ERROR_OP_RETURN},
        {"0 VERIFY", 0, BASE, SCRIPT_ERROR_VERIFY_FAILED},
        {"VERIFY", 0, BASE, SCRIPT_ERROR_STACK_UNDERFLOW},
        {"1 2 EQUALVERIFY", 0, BASE, SCRIPT_ERROR_EQUALVERIFY_FAILED},
        {"1 2 NUMEQUALVERIFY", 0, BASE, SCRIPT_ERROR_NUMEQUALVERIFY_FAILED},
        {"FROMALTSTACK", 0, BASE, SCRIPT_ERROR_ALTSTACK_UNDERFLOW},
        {"1 -1 PICK", 0, BASE, SCRIPT_ERROR_STACK_UNDERFLOW},
        {"1 1 PICK", 0, BASE, SCRIPT_ERROR_STACK_UNDERFLOW},
        {"1 1 ROLL", 0, BASE, SCRIPT_ERROR_STACK_UNDERFLOW},
        {"1 0 PICK", 0, BASE, SCRIPT_ERROR_NONE},
        {"1 2SWAP", 0, BASE, SCRIPT_ERROR_STACK_UNDERFLOW},
        {"1 2 3 4 5 2ROT", 0, BASE, SCRIPT_ERROR_STACK_UNDERFLOW},
        {"0x02ab", 0, BASE, SCRIPT_ERROR_BAD_OPCODE},
        {"0x4c", 0, BASE, SCRIPT_ERROR_BAD_OPCODE},
        {"RESERVED", 0, BASE, SCRIPT_ERROR_BAD_OPCODE},
        {"VER", 0, BASE, SCRIPT_ERROR_BAD_OPCODE},
        {"0xba", 0, BASE, SCRIPT_ERROR_BAD_OPCODE},
        {"0xff", 0, BASE, SCRIPT_ERROR_BAD_OPCODE},
        {"0xbb", 0, BASE, SCRIPT_ERROR_BAD_OPCODE},

        // Conditionals.
        {"1 IF", 0, BASE, SCRIPT_ERROR_BAD_CONDITIONAL},
        {"ENDIF", 0, BASE, SCRIPT_ERROR_BAD_CONDITIONAL},
        {"ELSE", 0, BASE, SCRIPT_ERROR_BAD_CONDITIONAL},
        {"IF 1 ENDIF", 0, BASE, SCRIPT_ERROR_BAD_CONDITIONAL},
        {"1 IF ELSE ELSE RETURN ENDIF", 0, BASE, SCRIPT_ERROR_OP_RETURN},
        {"0 IF RETURN ELSE 1 ENDIF", 0, BASE, SCRIPT_ERROR_NONE},
        {"0 NOTIF 1 ELSE RETURN ENDIF", 0, BASE, SCRIPT_ERROR_NONE},
        {"0 IF 1 IF RETURN ENDIF ENDIF 1", 0, BASE, SCRIPT_ERROR_NONE},
        {"0 IF VERIF ENDIF 1", 0, BASE, SCRIPT_ERROR_BAD_OPCODE},
        {"0 IF VERNOTIF ENDIF 1", 0, BASE, SCRIPT_ERROR_BAD_OPCODE},
        {"0 IF RESERVED VER 0xba 0xff ENDIF 1", 0, BASE, SCRIPT_ERROR_NONE},

        // Push limits, also in branches not taken.
        {"<" + RepeatText("ab", 257) + ">", SCRIPT_VERIFY_REDUCED_DATA, BASE, SCRIPT_ERROR_PUSH_TOO_BIG},
        {"<" + RepeatText("ab", 256) + ">", SCRIPT_VERIFY_REDUCED_DATA, BASE, SCRIPT_ERROR_NONE},
        {"<" + RepeatText("ab", 257) + ">", 0, BASE, SCRIPT_ERROR_NONE},
        {"<" + RepeatText("ab", 520) + ">", 0, BASE, SCRIPT_ERROR_NONE},
        {"<" + RepeatText("ab", 521) + ">", 0, BASE, SCRIPT_ERROR_PUSH_TOO_BIG},
        {"0 IF <" + RepeatText("ab", 521) + "> ENDIF 1", 0, BASE, SCRIPT_ERROR_PUSH_TOO_BIG},
        {"0 IF <" + RepeatText("ab", 257) + "> ENDIF 1", SCRIPT_VERIFY_REDUCED_DATA, TAP, SCRIPT_ERROR_TAPSCRIPT_NONMINIMAL_IF},
        {"<" + RepeatText("ab", 257) + ">", SCRIPT_VERIFY_REDUCED_DATA, TAP, SCRIPT_ERROR_PUSH_TOO_BIG},

        // Minimal pushes and numbers.
        {"0x0105", SCRIPT_VERIFY_MINIMAL_PUSH, BASE, SCRIPT_ERROR_NONMINIMAL_PUSH},
        {"0x0105", 0, BASE, SCRIPT_ERROR_NONE},
        {"0x4c012a", SCRIPT_VERIFY_MINIMAL_PUSH, BASE, SCRIPT_ERROR_NONMINIMAL_PUSH},
        {"0x0181", SCRIPT_VERIFY_MINIMAL_PUSH, BASE, SCRIPT_ERROR_NONMINIMAL_PUSH},
        {"0x4c00", SCRIPT_VERIFY_MINIMAL_PUSH, BASE, SCRIPT_ERROR_NONMINIMAL_PUSH},
        {"0 IF 0x0105 ENDIF 1", SCRIPT_VERIFY_MINIMAL_PUSH, BASE, SCRIPT_ERROR_NONE},
        {"<0100> 1ADD", SCRIPT_VERIFY_MINIMAL_PUSH, BASE, SCRIPT_ERROR_UNKNOWN},
        {"<0100> 1ADD", 0, BASE, SCRIPT_ERROR_NONE},
        {"<0000000001> 1 ADD", 0, BASE, SCRIPT_ERROR_UNKNOWN},
        {"2147483647 DUP ADD", 0, BASE, SCRIPT_ERROR_NONE},
        {"2147483647 DUP ADD 1 ADD", 0, BASE, SCRIPT_ERROR_UNKNOWN},

        // Disabled opcodes fail everywhere, executed or not.
        {"0 IF CAT ENDIF 1", 0, BASE, SCRIPT_ERROR_DISABLED_OPCODE},
        {"0 IF 2MUL ENDIF 1", 0, TAP, SCRIPT_ERROR_DISABLED_OPCODE},
        {"1 1 RSHIFT", 0, V0, SCRIPT_ERROR_DISABLED_OPCODE},

        // Operation count: BASE and WITNESS_V0 only.
        {RepeatText("NOP ", 201) + "1", 0, BASE, SCRIPT_ERROR_NONE},
        {RepeatText("NOP ", 202) + "1", 0, BASE, SCRIPT_ERROR_TOO_MANY_OPS},
        {RepeatText("NOP ", 202) + "1", 0, V0, SCRIPT_ERROR_TOO_MANY_OPS},
        {RepeatText("NOP ", 202) + "1", 0, TAP, SCRIPT_ERROR_NONE},
        {RepeatText("1 ", 300) + RepeatText("DROP ", 299), 0, BASE, SCRIPT_ERROR_TOO_MANY_OPS},
        {"0 0 " + RepeatText("<" + KEY33 + "> ", 20) + "20 CHECKMULTISIG " + RepeatText("NOP ", 180), 0, BASE, SCRIPT_ERROR_NONE},
        {"0 0 " + RepeatText("<" + KEY33 + "> ", 20) + "20 CHECKMULTISIG " + RepeatText("NOP ", 181), 0, BASE, SCRIPT_ERROR_TOO_MANY_OPS},

        // Code separators under the constant-script-code rule.
        {"0 IF CODESEPARATOR ENDIF 1", SCRIPT_VERIFY_CONST_SCRIPT_CODE, BASE, SCRIPT_ERROR_CODESEPARATOR_IN_LEGACY},
        {"0 IF CODESEPARATOR ENDIF 1", SCRIPT_VERIFY_CONST_SCRIPT_CODE, V0, SCRIPT_ERROR_NONE},
        {"CODESEPARATOR 1", 0, BASE, SCRIPT_ERROR_NONE},

        // IF arguments.
        {"IF 1 ENDIF", 0, TAP, SCRIPT_ERROR_TAPSCRIPT_NONMINIMAL_IF, {two}},
        {"IF 1 ENDIF", 0, TAP, SCRIPT_ERROR_TAPSCRIPT_NONMINIMAL_IF, {Bytes{0x01, 0x00}}},
        {"IF 1 ENDIF", 0, TAP, SCRIPT_ERROR_NONE, {one}},
        {"NOTIF 1 ENDIF", 0, TAP, SCRIPT_ERROR_NONE, {Bytes{}}},
        {"IF 1 ENDIF", SCRIPT_VERIFY_REDUCED_DATA, TAP, SCRIPT_ERROR_TAPSCRIPT_NONMINIMAL_IF, {one}},
        {"0 IF ENDIF 1", SCRIPT_VERIFY_REDUCED_DATA, TAP, SCRIPT_ERROR_TAPSCRIPT_NONMINIMAL_IF},
        {"0 IF 1 IF ENDIF ENDIF 1", 0, TAP, SCRIPT_ERROR_NONE},
        {"IF ENDIF 1", SCRIPT_VERIFY_MINIMAL_IF_ARG, V0, SCRIPT_ERROR_NONMINIMAL_IF_ARG, {two}},
        {"IF 1 ENDIF", SCRIPT_VERIFY_MINIMAL_IF_ARG, V0, SCRIPT_ERROR_NONE, {one}},
        {"IF ENDIF 1", 0, V0, SCRIPT_ERROR_NONE, {two}},
        {"IF ENDIF 1", SCRIPT_VERIFY_MINIMAL_IF_ARG, BASE, SCRIPT_ERROR_NONE, {two}},
        {"IF ENDIF 1", SCRIPT_VERIFY_REDUCED_DATA, V0, SCRIPT_ERROR_NONE, {two}},

        // Reserved NOPs.
        {"NOP1 1", SCRIPT_VERIFY_REJECT_UPGRADABLE_NOPS, BASE, SCRIPT_ERROR_UPGRADABLE_NOP},
        {"NOP4 1", SCRIPT_VERIFY_REJECT_UPGRADABLE_NOPS, BASE, SCRIPT_ERROR_UPGRADABLE_NOP},
        {"NOP10 1", SCRIPT_VERIFY_REJECT_UPGRADABLE_NOPS, BASE, SCRIPT_ERROR_UPGRADABLE_NOP},
        {"0 IF NOP10 ENDIF 1", SCRIPT_VERIFY_REJECT_UPGRADABLE_NOPS, BASE, SCRIPT_ERROR_NONE},
        {"NOP1 NOP4 NOP10 1", 0, BASE, SCRIPT_ERROR_NONE},
        {"CHECKLOCKTIMEVERIFY CHECKSEQUENCEVERIFY 1", SCRIPT_VERIFY_REJECT_UPGRADABLE_NOPS, BASE, SCRIPT_ERROR_NONE},

        // Lock times (the plain checker refuses every lock time).
        {"CHECKLOCKTIMEVERIFY", SCRIPT_VERIFY_LOCK_TIME, BASE, SCRIPT_ERROR_STACK_UNDERFLOW},
        {"-1 CHECKLOCKTIMEVERIFY", SCRIPT_VERIFY_LOCK_TIME, BASE, SCRIPT_ERROR_NEGATIVE_LOCKTIME},
        {"1 CHECKLOCKTIMEVERIFY", SCRIPT_VERIFY_LOCK_TIME, BASE, SCRIPT_ERROR_LOCKTIME_NOT_MET},
        {"<000000000001> CHECKLOCKTIMEVERIFY", SCRIPT_VERIFY_LOCK_TIME, BASE, SCRIPT_ERROR_UNKNOWN},
        {"-1 CHECKSEQUENCEVERIFY", SCRIPT_VERIFY_RELATIVE_LOCK_TIME, BASE, SCRIPT_ERROR_NEGATIVE_LOCKTIME},
        {"1 CHECKSEQUENCEVERIFY", SCRIPT_VERIFY_RELATIVE_LOCK_TIME, BASE, SCRIPT_ERROR_LOCKTIME_NOT_MET},
        {"<0000008000> CHECKSEQUENCEVERIFY", SCRIPT_VERIFY_RELATIVE_LOCK_TIME, BASE, SCRIPT_ERROR_NONE},
        {"<00000080> CHECKSEQUENCEVERIFY", SCRIPT_VERIFY_RELATIVE_LOCK_TIME, BASE, SCRIPT_ERROR_LOCKTIME_NOT_MET}, // negative zero is zero

        // Opcodes bound to a signature version.
        {"1 1 1 CHECKSIGADD", 0, BASE, SCRIPT_ERROR_BAD_OPCODE},
        {"1 1 1 CHECKSIGADD", 0, V0, SCRIPT_ERROR_BAD_OPCODE},
        {"0 0 0 CHECKMULTISIG", 0, TAP, SCRIPT_ERROR_TAPSCRIPT_CHECKMULTISIG},
        {"0 0 0 CHECKMULTISIGVERIFY", 0, TAP, SCRIPT_ERROR_TAPSCRIPT_CHECKMULTISIG},

        // Multisig counts and the dummy.
        {"0 0 -1 CHECKMULTISIG", 0, BASE, SCRIPT_ERROR_BAD_PUBKEY_COUNT},
        {"0 0 21 CHECKMULTISIG", 0, BASE, SCRIPT_ERROR_BAD_PUBKEY_COUNT},
        {"0 2 0 CHECKMULTISIG", 0, BASE, SCRIPT_ERROR_BAD_SIG_COUNT},
        {"0 -1 0 CHECKMULTISIG", 0, BASE, SCRIPT_ERROR_BAD_SIG_COUNT},
        {"0 CHECKMULTISIG", 0, BASE, SCRIPT_ERROR_STACK_UNDERFLOW},
        {"0 0 CHECKMULTISIG", 0, BASE, SCRIPT_ERROR_STACK_UNDERFLOW},
        {"CHECKMULTISIG", 0, BASE, SCRIPT_ERROR_STACK_UNDERFLOW},
        {"0 0 0 CHECKMULTISIG", SCRIPT_VERIFY_NULL_DUMMY, BASE, SCRIPT_ERROR_NONE},
        {"1 0 0 CHECKMULTISIG", SCRIPT_VERIFY_NULL_DUMMY, BASE, SCRIPT_ERROR_NONZERO_DUMMY},
        {"1 0 0 CHECKMULTISIG", 0, BASE, SCRIPT_ERROR_NONE},
        {"0 <00> 1 <" + KEY33 + "> 1 CHECKMULTISIGVERIFY", 0, BASE, SCRIPT_ERROR_CHECKMULTISIGVERIFY_FAILED},

        // Signature checks that fail without a valid signature.
        {"0 <" + KEY33 + "> CHECKSIGVERIFY", 0, BASE, SCRIPT_ERROR_CHECKSIGVERIFY_FAILED},
        {"CHECKSIG", 0, BASE, SCRIPT_ERROR_STACK_UNDERFLOW},
        {"<01> <" + KEY33 + "> CHECKSIG", SCRIPT_VERIFY_NULL_FAIL, BASE, SCRIPT_ERROR_NONNULL_FAILED_SIG},
        {"0 <" + KEY33 + "> CHECKSIG NOT", SCRIPT_VERIFY_NULL_FAIL, BASE, SCRIPT_ERROR_NONE},
        {"0 <01> 1 <" + KEY33 + "> 1 CHECKMULTISIG", SCRIPT_VERIFY_NULL_FAIL, BASE, SCRIPT_ERROR_NONNULL_FAILED_SIG},
        {"0 0 1 <" + KEY33 + "> 1 CHECKMULTISIG NOT", SCRIPT_VERIFY_NULL_FAIL, BASE, SCRIPT_ERROR_NONE},
    };
    for (const Case& c : cases) {
        // Some rows hold pushes of more than 500 bytes, which is over 1000 hex digits, so the
        // trace shows just the first 120 characters.
        SCOPED_TRACE(c.script.substr(0, 120));
        const CScript script = Asm(c.script);
        // The row's stack is copied into the call, so the table stays unchanged.
        const EvalResult r = Eval(c.stack, script, c.flags, c.sigversion, plain);
        EXPECT_EQ(r.error, c.expected) << ScriptErrorText(r.error);
        // Compared apart from the error, so that a false return with no error, or a true return
        // with an error set, is caught too.
        EXPECT_EQ(r.ok, c.expected == SCRIPT_ERROR_NONE);
    }
}

// BASE and WITNESS_V0 scripts may have up to 10000 bytes, while tapscript has no such limit.
TEST(InterpreterTest, ScriptSizeLimitAppliesOutsideTapscript)
{
    const BaseSignatureChecker plain;
    CScript big;
    // OP_1 is a single byte, so the loop count is the script size. Each one also pushes a value,
    // so the run stops at the 1001st push. The stack error is therefore the sign that the size
    // check let the script through.
    for (int i = 0; i < 10000; ++i) big << OP_1;
    EXPECT_EQ(Eval({}, big, 0, BASE, plain).error, SCRIPT_ERROR_STACK_TOO_BIG); // 10000 bytes: the size passes
    big << OP_1;
    // At 10001 bytes the size error replaces the stack error, which shows that the size is checked
    // before the pushes can overflow the stack.
    EXPECT_EQ(Eval({}, big, 0, BASE, plain).error, SCRIPT_ERROR_SCRIPT_TOO_BIG);
    EXPECT_EQ(Eval({}, big, 0, V0, plain).error, SCRIPT_ERROR_SCRIPT_TOO_BIG);

    CScript big_nops;
    // NOPs instead of pushes, because the stack limit holds in tapscript as well and would end the
    // run early. With 10002 bytes and 10001 counted operations, this script breaks both limits
    // that apply to the older versions.
    for (int i = 0; i < 10001; ++i) big_nops << OP_NOP;
    big_nops << OP_1;
    EXPECT_EQ(Eval({}, big_nops, 0, TAP, plain).error, SCRIPT_ERROR_NONE);
}

// The limit is 1000 elements for the main and the alternate stack together.
TEST(InterpreterTest, StackLimitCountsTheAlternateStack)
{
    const BaseSignatureChecker plain;
    // Starts exactly at the limit, so one extra element is enough to exceed it.
    const std::vector<Bytes> thousand(1000, Bytes{0x01});
    // Moving an element leaves the total unchanged: after 600 moves there are 400 on the main
    // stack and 600 on the alternate one. It must run as tapscript, since 600 operations exceed
    // the limit of 201 in the other versions.
    const CScript to_alt = Asm(RepeatText("TOALTSTACK ", 600));
    EXPECT_EQ(Eval(thousand, to_alt, 0, TAP, plain).error, SCRIPT_ERROR_NONE);
    CScript one_more = to_alt;
    // The main stack now holds 401 and the alternate stack 600, together 1001. Counting the main
    // stack alone would let this pass.
    one_more << OP_1;
    EXPECT_EQ(Eval(thousand, one_more, 0, TAP, plain).error, SCRIPT_ERROR_STACK_TOO_BIG);
    // The check follows each operation: a script that first drops stays within the limit.
    EXPECT_EQ(Eval(thousand, Asm("DROP 1"), 0, TAP, plain).error, SCRIPT_ERROR_NONE);
    // The same limit holds outside tapscript: the push makes 1001 elements.
    EXPECT_EQ(Eval(thousand, Asm("1"), 0, BASE, plain).error, SCRIPT_ERROR_STACK_TOO_BIG);
}

// Needs tapscript, because the 200002 bytes and 200000 conditionals are far beyond the size and
// operation limits of the other versions.
TEST(InterpreterTest, DeeplyNestedConditionsRunInLinearTime)
{
    // 100000 nested branches not taken: the condition stack is two counters, so this is fast.
    const BaseSignatureChecker plain;
    CScript script;
    // The first IF takes this empty value and is false. The other 99999 stand in its branch not
    // taken, so they take nothing from the stack and only deepen the nesting.
    script << OP_0;
    for (int i = 0; i < 100000; ++i) script << OP_IF;
    for (int i = 0; i < 100000; ++i) script << OP_ENDIF;
    script << OP_1;
    EXPECT_EQ(Eval({Bytes{0x01}}, script, 0, TAP, plain).error, SCRIPT_ERROR_NONE);
    // One ENDIF too many. The error shows that the nesting was back at exactly zero after the
    // matching ones, and that closing an unopened conditional is refused.
    script << OP_ENDIF;
    EXPECT_EQ(Eval({Bytes{0x01}}, script, 0, TAP, plain).error, SCRIPT_ERROR_BAD_CONDITIONAL);
}

// Compares the whole final stack and not just its top, so an operation that leaves an operand
// behind or removes too much is noticed.
TEST(InterpreterTest, StackOperationResults)
{
    const BaseSignatureChecker plain;
    struct StackCase {
        std::string script;
        std::vector<std::string> expected; // hex, bottom first
    };
    // Numbers are little-endian with the sign in the top bit of the last byte; zero and false are
    // the empty string. So -5 is 85, and 200 is c800, because c8 alone would read as negative.
    // 2147483647 doubled is 4294967294, or feffffff00: a result may take five bytes even though it
    // could not be an operand again. PICK and ROLL count from the top after their own index is
    // popped: in "1 2 3 2 PICK" index 2 reaches the 1. WITHIN includes its lower bound and
    // excludes its upper one, so "4 2 4 WITHIN" is false.
    const std::vector<StackCase> cases{
        {"1 2 3 4 5 6 2ROT", {"03", "04", "05", "06", "01", "02"}},
        {"1 2 3 4 2SWAP", {"03", "04", "01", "02"}},
        {"1 2 3 4 2OVER", {"01", "02", "03", "04", "01", "02"}},
        {"1 2 3 3DUP", {"01", "02", "03", "01", "02", "03"}},
        {"1 2 2DUP", {"01", "02", "01", "02"}},
        {"1 2 3 2DROP", {"01"}},
        {"1 2 3 ROT", {"02", "03", "01"}},
        {"1 2 SWAP", {"02", "01"}},
        {"1 2 TUCK", {"02", "01", "02"}},
        {"1 2 NIP", {"02"}},
        {"1 2 OVER", {"01", "02", "01"}},
        {"1 2 3 2 PICK", {"01", "02", "03", "01"}},
        {"1 2 3 2 ROLL", {"02", "03", "01"}},
        {"1 2 3 0 ROLL", {"01", "02", "03"}},
        {"0 IFDUP 1 IFDUP", {"", "01", "01"}},
        {"1 1 DEPTH", {"01", "01", "02"}},
        {"<" + RepeatText("ab", 200) + "> SIZE NIP", {"c800"}},
        {"1 TOALTSTACK 2 FROMALTSTACK", {"02", "01"}},
        {"5 1ADD 5 1SUB 5 NEGATE -5 ABS", {"06", "04", "85", "05"}},
        {"0 NOT 7 NOT 0 0NOTEQUAL 7 0NOTEQUAL", {"01", "", "", "01"}},
        {"2 3 SUB 2 3 ADD", {"81", "05"}},
        {"1 0 BOOLAND 1 0 BOOLOR", {"", "01"}},
        {"3 3 NUMEQUAL 3 4 NUMNOTEQUAL", {"01", "01"}},
        {"3 4 LESSTHAN 3 4 GREATERTHAN 4 4 LESSTHANOREQUAL 3 4 GREATERTHANOREQUAL", {"01", "", "01", ""}},
        {"3 4 MIN 3 4 MAX", {"03", "04"}},
        {"2 2 4 WITHIN 4 2 4 WITHIN 1 2 4 WITHIN", {"01", "", ""}},
        {"-1 16 0", {"81", "10", ""}},
        {"2147483647 DUP ADD", {"feffffff00"}},
        {"<80> NOT <0080> NOT", {"01", "01"}},
        {"<616263> SHA256", {"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"}},
        {"<616263> RIPEMD160", {"8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"}},
        {"<616263> SHA1", {"a9993e364706816aba3e25717850c26c9cd0d89d"}},
        {"<616263> HASH160", {"bb1be98c142444d7a56aa3981c3942a978e4dc33"}},
        // Keys one after another: another key of the same size, the first one again, and the
        // first one cut by a byte each get their own hash.
        {"<0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798> HASH160 "
         "<02c6047f9441ed7d6d3045406e95c07cd85c778e4b8cef3ca7abac09b95c709ee5> HASH160 "
         "<0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798> HASH160 "
         "<0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f817> HASH160",
         {"751e76e8199196d454941c45d1b3a323f1433bd6", "06afd46bcdfd22ef94ac122aa11f241244a37ecc",
          "751e76e8199196d454941c45d1b3a323f1433bd6", "62d239b9243656bb98fc112fbf074294daa25cb2"}},
        {"<616263> HASH256", {"4f8b42c22dd3729b519ba6f68d2da7cc5b2d606d05daed5ad5128cc03e6c6358"}},
        {"0 HASH256", {"5df6e0e2761359d30a8275058e299fcc0381534545f55cf43e41983f5d4c9456"}},
        {"<01> <01> EQUAL <01> <0100> EQUAL", {"01", ""}},
    };
    for (const StackCase& c : cases) {
        SCOPED_TRACE(c.script);
        const EvalResult r = Eval({}, Asm(c.script), 0, BASE, plain);
        // A fatal assertion, so the first row that reports an error ends the test and the rows
        // after it are not run.
        ASSERT_EQ(r.error, SCRIPT_ERROR_NONE) << ScriptErrorText(r.error);
        std::vector<std::string> got;
        for (const Bytes& e : r.stack) got.push_back(Hex(e));
        EXPECT_EQ(got, c.expected);
    }
}

// A value is false if all its bytes are zero, with one exception: the last byte may be 0x80, which
// is negative zero.
TEST(InterpreterTest, StackValueTruth)
{
    EXPECT_FALSE(StackValueIsTrue(Bytes{}));
    EXPECT_FALSE(StackValueIsTrue(Bytes{0x00}));
    EXPECT_FALSE(StackValueIsTrue(Bytes{0x00, 0x00}));
    // The sign bit alone in the last byte, so this is negative zero and false.
    EXPECT_FALSE(StackValueIsTrue(Bytes{0x80}));
    EXPECT_FALSE(StackValueIsTrue(Bytes{0x00, 0x80}));
    EXPECT_TRUE(StackValueIsTrue(Bytes{0x01}));
    // Here 0x80 is not the last byte and counts as magnitude: the value is 128.
    EXPECT_TRUE(StackValueIsTrue(Bytes{0x80, 0x00}));
    // The last byte carries the sign and also a magnitude bit, which makes -256.
    EXPECT_TRUE(StackValueIsTrue(Bytes{0x00, 0x81}));
    // Only the last 0x80 is a sign. The first one is magnitude, so this is -128 and true.
    EXPECT_TRUE(StackValueIsTrue(Bytes{0x80, 0x80}));
}

// An opcode that finds too few elements is expected to report STACK_UNDERFLOW in the error table,
// so the throw is a second barrier for callers that pop without checking the depth first.
TEST(InterpreterTest, PopOnEmptyStackThrows)
{
    std::vector<Bytes> stack;
    EXPECT_THROW(popstack(stack), std::runtime_error);
}

TEST(InterpreterTest, LockTimeOperandsPassToTheChecker)
{
    TestChecker checker;
    // The limits are inclusive. 0000000001 is little-endian for 4294967296, equal to this limit,
    // and passes; 0100000001 is one more and fails.
    checker.lock_time_limit = int64_t{1} << 32;
    // Likewise inclusive: 10 is accepted below and 11 is refused.
    checker.sequence_limit = 10;
    // A 5-byte operand is allowed for lock times but not for arithmetic.
    EXPECT_EQ(Eval({}, Asm("<0000000001> CHECKLOCKTIMEVERIFY"), SCRIPT_VERIFY_LOCK_TIME, BASE, checker).error, SCRIPT_ERROR_NONE);
    EXPECT_EQ(Eval({}, Asm("<0100000001> CHECKLOCKTIMEVERIFY"), SCRIPT_VERIFY_LOCK_TIME, BASE, checker).error, SCRIPT_ERROR_LOCKTIME_NOT_MET);
    // The result is kept, because the stack is checked as well as the error.
    const EvalResult kept = Eval({}, Asm("10 CHECKSEQUENCEVERIFY"), SCRIPT_VERIFY_RELATIVE_LOCK_TIME, BASE, checker);
    EXPECT_EQ(kept.error, SCRIPT_ERROR_NONE);
    ASSERT_EQ(kept.stack.size(), 1U); // the operand stays
    EXPECT_EQ(Eval({}, Asm("11 CHECKSEQUENCEVERIFY"), SCRIPT_VERIFY_RELATIVE_LOCK_TIME, BASE, checker).error, SCRIPT_ERROR_LOCKTIME_NOT_MET);
    // Non-minimal operands fail only under the minimal-push rule.
    EXPECT_EQ(Eval({}, Asm("<0500> CHECKSEQUENCEVERIFY"), SCRIPT_VERIFY_RELATIVE_LOCK_TIME, BASE, checker).error, SCRIPT_ERROR_NONE);
    // 0500 is the number 5 with a needless zero byte. It is within the limit of 10, so without the
    // flag it passes. Pushing those two bytes is itself minimal, so the failure arises when the
    // number is decoded and is reported as UNKNOWN, not as a non-minimal push.
    EXPECT_EQ(Eval({}, Asm("<0500> CHECKSEQUENCEVERIFY"), SCRIPT_VERIFY_RELATIVE_LOCK_TIME | SCRIPT_VERIFY_MINIMAL_PUSH, BASE, checker).error,
              SCRIPT_ERROR_UNKNOWN);
}

// Eval gets a context from the test here, since the position is read from it after the run.
TEST(InterpreterTest, CodeSeparatorPositionIsRecorded)
{
    const BaseSignatureChecker plain;
    ScriptExecContext context;
    // Positions count from zero: the 1 is at 0 and the first separator at 1. The second separator
    // stands in a branch not taken.
    EXPECT_EQ(Eval({}, Asm("1 CODESEPARATOR 0 IF CODESEPARATOR ENDIF"), 0, V0, plain, &context).error, SCRIPT_ERROR_NONE);
    EXPECT_TRUE(context.m_codeseparator_pos_init);
    EXPECT_EQ(context.m_codeseparator_pos, 1U); // the executed one; the one not taken does not move it
    // A fresh context, so that the position recorded by the first run cannot show up in the second
    // check.
    ScriptExecContext none;
    EXPECT_EQ(Eval({}, Asm("0 IF CODESEPARATOR ENDIF 1"), 0, V0, plain, &none).error, SCRIPT_ERROR_NONE);
    // The value that stands for "no separator executed". The tapscript test signs with the same
    // value when its script has no separator.
    EXPECT_EQ(none.m_codeseparator_pos, 0xFFFFFFFFU);
}

// ---- Signatures ----

class InterpreterSignatureTest : public ::testing::Test
{
protected:
    // Three different keys, so that a signature by one of them can serve as a well-formed but
    // wrong signature for another. Multisig scripts use them in this order.
    const TestKey key1{0x11};
    const TestKey key2{0x22};
    const TestKey key3{0x33};
    // Keeps the script code and unified bit it last saw and a count of ECDSA checks. GoogleTest
    // builds a new fixture for each test, but within one test these values stay until the next
    // evaluation changes them or the test resets them.
    TestChecker checker;

    /** An ECDSA signature for the given script code under the test checker's message rule. */
    Bytes Sign(const TestKey& key, const CScript& script_code, SigVersion sigversion, unsigned char hash_type = 1) const
    {
        // The hash type is given twice: it is part of the signed message, and it goes into the
        // signature, where it is the last byte. A signature made for one script code, version or
        // hash type is thus not meant to verify for another.
        return key.SignEcdsa(TestChecker::EcdsaMessage(script_code, sigversion, hash_type), hash_type);
    }
};

TEST_F(InterpreterSignatureTest, CheckSigPassesTheScriptCodeAndUnifiedBit)
{
    // Has no separator and does not contain the signature, so the script code passed to the
    // checker is the whole script in both versions.
    const CScript script = Asm("<" + Hex(key1.Compressed()) + "> CHECKSIG");
    for (SigVersion v : {BASE, V0}) {
        // Made anew for each version, because the version is part of the signed message.
        const Bytes sig = Sign(key1, script, v);
        EvalResult r = Eval({sig}, script, 0, v, checker);
        EXPECT_EQ(r.error, SCRIPT_ERROR_NONE);
        ASSERT_EQ(r.stack.size(), 1U);
        EXPECT_EQ(r.stack[0], Bytes{0x01});
        EXPECT_EQ(checker.last_script_code, script);
        EXPECT_EQ(checker.last_unified, 0);

        // A signature by another key leaves false.
        r = Eval({Sign(key2, script, v)}, script, 0, v, checker);
        // A wrong signature is no error without the null-fail rule: CHECKSIG pushes the empty
        // value and the script goes on.
        EXPECT_EQ(r.error, SCRIPT_ERROR_NONE);
        EXPECT_EQ(r.stack[0], Bytes{});
    }
    // The outcome is ignored, as this run is only there to make the checker record the flag. The
    // loop's last run left the field at 0, so the 1 must come from this call.
    Eval({Sign(key1, script, BASE)}, script, SCRIPT_VERIFY_UNIFIED_SIGHASH, BASE, checker);
    EXPECT_EQ(checker.last_unified, 1);
}

// Everything up to and including the separator is cut from the script code, so a signature must
// cover the tail alone.
TEST_F(InterpreterSignatureTest, ScriptCodeStartsBehindTheLastExecutedCodeSeparator)
{
    const CScript tail = Asm("<" + Hex(key1.Compressed()) + "> CHECKSIG");
    // The "1 DROP" leaves the stack as it was, but puts code in front of the separator, so the cut
    // makes a visible difference.
    CScript script = Asm("1 DROP CODESEPARATOR");
    script.Insert(script.end(), tail.begin(), tail.end());
    EXPECT_EQ(Eval({Sign(key1, tail, BASE)}, script, 0, BASE, checker).stack.back(), Bytes{0x01});
    // The counterpart: a signature over the whole script no longer matches and leaves false.
    EXPECT_EQ(Eval({Sign(key1, script, BASE)}, script, 0, BASE, checker).stack.back(), Bytes{});
}

TEST_F(InterpreterSignatureTest, SignatureIsRemovedFromLegacyScriptCode)
{
    // The script pushes its own signature; the signed script code lacks that push.
    const CScript signed_code = Asm("DROP <" + Hex(key1.Compressed()) + "> CHECKSIG");
    // Signed before the full script exists. A signature cannot cover its own bytes, so it is made
    // over the script without its push.
    const Bytes sig = Sign(key1, signed_code, BASE);
    CScript script;
    // At run time the script pushes this second copy and DROP removes it at once. CHECKSIG then
    // uses the copy from the initial stack.
    script.PushData(sig);
    script.Insert(script.end(), signed_code.begin(), signed_code.end());

    EvalResult r = Eval({sig}, script, 0, BASE, checker);
    EXPECT_EQ(r.error, SCRIPT_ERROR_NONE);
    EXPECT_EQ(r.stack.back(), Bytes{0x01});
    EXPECT_EQ(checker.last_script_code, signed_code);

    // With this flag, finding the signature in the script code is an error instead of a silent
    // removal.
    EXPECT_EQ(Eval({sig}, script, SCRIPT_VERIFY_CONST_SCRIPT_CODE, BASE, checker).error, SCRIPT_ERROR_SIG_IN_SCRIPT_CODE);

    // Witness scripts keep their script code whole.
    r = Eval({sig}, script, 0, V0, checker);
    EXPECT_EQ(r.error, SCRIPT_ERROR_NONE);
    // False, because the signature covers the shortened code under BASE, while this version hashes
    // the script with the push still in it.
    EXPECT_EQ(r.stack.back(), Bytes{});
    EXPECT_EQ(checker.last_script_code, script);
}

// Strict encoding accepts the types 1, 2 and 3, each with or without 0x80. The bit 0x20 selects
// the unified form and needs its own flag, so 0x21 is 0x01 plus that bit. The remaining type is
// judged before the flag: 0x24 leaves 4, which is a bad type whether or not the flag is set.
// Without any flags even 0x24 is accepted.
TEST_F(InterpreterSignatureTest, SignatureEncodingRules)
{
    const CScript script = Asm("<" + Hex(key1.Compressed()) + "> CHECKSIG");
    const uint32_t strict = SCRIPT_VERIFY_STRICT_ENCODING;
    const uint32_t unified = SCRIPT_VERIFY_STRICT_ENCODING | SCRIPT_VERIFY_UNIFIED_SIGHASH;
    struct HashTypeCase {
        unsigned char hash_type;
        uint32_t flags;
        ScriptError_t expected;
    };
    const std::vector<HashTypeCase> cases{
        {0x01, strict, SCRIPT_ERROR_NONE},
        {0x02, strict, SCRIPT_ERROR_NONE},
        {0x03, strict, SCRIPT_ERROR_NONE},
        {0x81, strict, SCRIPT_ERROR_NONE},
        {0x83, strict, SCRIPT_ERROR_NONE},
        {0x00, strict, SCRIPT_ERROR_BAD_SIGHASH_TYPE},
        {0x04, strict, SCRIPT_ERROR_BAD_SIGHASH_TYPE},
        {0x80, strict, SCRIPT_ERROR_BAD_SIGHASH_TYPE},
        {0x21, strict, SCRIPT_ERROR_UNIFIED_SIGHASH_INACTIVE},
        {0xa1, strict, SCRIPT_ERROR_UNIFIED_SIGHASH_INACTIVE},
        {0x23, strict, SCRIPT_ERROR_UNIFIED_SIGHASH_INACTIVE},
        {0x24, strict, SCRIPT_ERROR_BAD_SIGHASH_TYPE},
        {0x20, strict, SCRIPT_ERROR_BAD_SIGHASH_TYPE},
        {0x21, unified, SCRIPT_ERROR_NONE},
        {0xa1, unified, SCRIPT_ERROR_NONE},
        {0x23, unified, SCRIPT_ERROR_NONE},
        {0x24, unified, SCRIPT_ERROR_BAD_SIGHASH_TYPE},
        {0x20, unified, SCRIPT_ERROR_BAD_SIGHASH_TYPE},
        {0x21, 0, SCRIPT_ERROR_NONE},
        {0x24, 0, SCRIPT_ERROR_NONE},
    };
    for (const HashTypeCase& c : cases) {
        // The cast makes the message show a number; an unsigned char would be printed as a raw
        // character.
        SCOPED_TRACE(testing::Message() << "hash type " << int{c.hash_type} << " flags " << c.flags);
        // Each signature is made with the hash type of its row and would verify, so an encoding
        // rule is the only reason left for a failure.
        const EvalResult r = Eval({Sign(key1, script, BASE, c.hash_type)}, script, c.flags, BASE, checker);
        EXPECT_EQ(r.error, c.expected) << ScriptErrorText(r.error);
        // Only a run without an error is sure to have pushed a result, and back() needs a stack
        // that is not empty.
        if (c.expected == SCRIPT_ERROR_NONE) {
            EXPECT_EQ(r.stack.back(), Bytes{0x01});
        }
    }
}

TEST_F(InterpreterSignatureTest, DerAndLowSRules)
{
    const CScript script = Asm("<" + Hex(key1.Compressed()) + "> CHECKSIG");
    const auto msg = TestChecker::EcdsaMessage(script, BASE, 1);
    const Bytes high_s = key1.SignEcdsaHighS(msg, 1);
    // The helper refuses an empty signature, yet the last check of this test shows CHECKSIG
    // accepting one under all format rules. The exemption is therefore made by the caller, not in
    // the helper.
    ASSERT_FALSE(IsStrictDerSignature(Bytes{}) );
    // High S is a question of value, not of structure, so the DER check passes and only the low-S
    // rule refuses this signature.
    ASSERT_TRUE(IsStrictDerSignature(high_s));

    // A high-S signature is valid (the checker normalises) until the low-S rule applies.
    EXPECT_EQ(Eval({high_s}, script, SCRIPT_VERIFY_STRICT_DER, BASE, checker).stack.back(), Bytes{0x01});
    EXPECT_EQ(Eval({high_s}, script, SCRIPT_VERIFY_LOW_S_ONLY, BASE, checker).error, SCRIPT_ERROR_HIGH_S);
    // The ordinary signer yields low S, so the same message and key pass under the rule.
    EXPECT_EQ(Eval({key1.SignEcdsa(msg, 1)}, script, SCRIPT_VERIFY_LOW_S_ONLY, BASE, checker).error, SCRIPT_ERROR_NONE);

    Bytes padded = key1.SignEcdsa(msg, 1);
    // Inserted before the last byte, because that one is the hash type and not part of the DER
    // data. The length byte of the frame is now one too small, which the strict rules notice.
    padded.insert(padded.end() - 1, 0x00); // trailing garbage inside the DER frame
    EXPECT_EQ(Eval({padded}, script, SCRIPT_VERIFY_STRICT_DER, BASE, checker).error, SCRIPT_ERROR_NONCANONICAL_DER);
    EXPECT_EQ(Eval({padded}, script, SCRIPT_VERIFY_STRICT_ENCODING, BASE, checker).error, SCRIPT_ERROR_NONCANONICAL_DER);
    // With no flags set, the padded signature is not refused for its form.
    EXPECT_EQ(Eval({padded}, script, 0, BASE, checker).error, SCRIPT_ERROR_NONE);
    // The empty signature passes every format rule and fails the check.
    EXPECT_EQ(Eval({Bytes{}}, script, SCRIPT_VERIFY_STRICT_DER | SCRIPT_VERIFY_LOW_S_ONLY | SCRIPT_VERIFY_STRICT_ENCODING, BASE, checker).error,
              SCRIPT_ERROR_NONE);
}

// In the first row 30 opens the sequence and 06 is its length: two integers of three bytes each,
// 02 01 01. The final 01 is the hash type. The length is thus the total size minus 3, here 9 - 3 =
// 6, and the smallest possible signature has 9 bytes.
TEST(InterpreterFormatTest, StrictDerTable)
{
    // Minimal structure: 30 len 02 rlen r 02 slen s hashtype.
    const std::vector<std::pair<std::string, bool>> cases{
        {"300602010102010101", true},
        {"3006020101020101", false},                 // 8 bytes: too short
        {"310602010102010101", false},               // not a sequence
        {"300702010102010101", false},               // total length mismatch
        {"300602020101020101", false},               // R runs into S
        {"300603010102010101", false},               // R not an integer
        {"300602010103010101", false},               // S not an integer
        {"300602000202010101", false},               // R empty
        {"300602018102010101", false},               // R negative
        {"30070202000102010101", false},             // R padded without need
        {"3007020200810201010101", false},           // length mismatch again
        {"300702020081020101" "01", true},           // R padded because its top bit is set
        {"300602010102018101", false},               // S negative
        {"30070201010202000101", false},             // S padded without need
        {"300702010102020081" "01", true},           // S padded because its top bit is set
        {"300602020101020001", false},               // S empty
    };
    for (const auto& [hex, valid] : cases) {
        EXPECT_EQ(IsStrictDerSignature(HexBytes(hex)), valid) << hex;
    }
    // 73 bytes is the longest strict signature, 74 is refused.
    Bytes longest{0x30, 70, 0x02, 33, 0x00};
    // The leading 00 of R is allowed because the next byte, 80, has its top bit set and would
    // otherwise make the number negative. S below is built the same way.
    longest.insert(longest.end(), 32, 0x80);
    longest.push_back(0x02);
    longest.push_back(33);
    longest.push_back(0x00);
    longest.insert(longest.end(), 32, 0x80);
    longest.push_back(0x01);
    // Guards the arithmetic of the construction: two integers of 2 + 33 bytes give the length 70,
    // and with the two header bytes and the hash type that is 73.
    ASSERT_EQ(longest.size(), 73U);
    EXPECT_TRUE(IsStrictDerSignature(longest));
}

// The strict rule ties each prefix to its length: 02 with 33 bytes and 04 with 65 pass, while
// prefix 06 fails even at 65 bytes and a 32-byte key with prefix 02 is too short. The
// compressed-only rule binds WITNESS_V0 and leaves BASE alone, as the two rows with the same
// uncompressed key show.
TEST(InterpreterFormatTest, PublicKeyEncodingRules)
{
    const Bytes compressed = HexBytes("02" + RepeatText("11", 32));
    const Bytes uncompressed = HexBytes("04" + RepeatText("11", 64));
    const Bytes hybrid = HexBytes("06" + RepeatText("11", 64));
    const Bytes short_key = HexBytes("02" + RepeatText("11", 31));
    struct KeyCase {
        Bytes key;
        uint32_t flags;
        SigVersion v;
        ScriptError_t expected;
    };
    const std::vector<KeyCase> cases{
        {compressed, SCRIPT_VERIFY_STRICT_ENCODING, BASE, SCRIPT_ERROR_NONE},
        {uncompressed, SCRIPT_VERIFY_STRICT_ENCODING, BASE, SCRIPT_ERROR_NONE},
        {hybrid, SCRIPT_VERIFY_STRICT_ENCODING, BASE, SCRIPT_ERROR_BAD_PUBKEY_ENCODING},
        {hybrid, 0, BASE, SCRIPT_ERROR_NONE},
        {short_key, SCRIPT_VERIFY_STRICT_ENCODING, BASE, SCRIPT_ERROR_BAD_PUBKEY_ENCODING},
        {Bytes{}, SCRIPT_VERIFY_STRICT_ENCODING, BASE, SCRIPT_ERROR_BAD_PUBKEY_ENCODING},
        {uncompressed, SCRIPT_VERIFY_COMPRESSED_WITNESS_KEYS, V0, SCRIPT_ERROR_UNCOMPRESSED_WITNESS_KEY},
        {uncompressed, SCRIPT_VERIFY_COMPRESSED_WITNESS_KEYS, BASE, SCRIPT_ERROR_NONE},
        {compressed, SCRIPT_VERIFY_COMPRESSED_WITNESS_KEYS, V0, SCRIPT_ERROR_NONE},
    };
    for (const KeyCase& c : cases) {
        ScriptError_t error = SCRIPT_ERROR_NONE;
        const bool ok = CheckPublicKeyFormat(c.key, c.flags, c.v, &error);
        EXPECT_EQ(ok, c.expected == SCRIPT_ERROR_NONE) << Hex(c.key);
        // The error is compared on failure only, so the test does not depend on what the helper
        // writes when it succeeds.
        if (!ok) {
            EXPECT_EQ(error, c.expected);
        }
    }
}

TEST(InterpreterFormatTest, DeleteScriptOccurrencesRespectsOperationBoundaries)
{
    struct DeleteCase {
        std::string script, pattern, expected;
        // Number of matches removed, not of bytes or operations: the pattern that spans two
        // operations counts as one.
        int count;
    };
    // 0x0102 is one operation, a one-byte push of 02. In 0x03010201 the same two bytes occur
    // inside the data of a three-byte push, so they are not a match, and removing them would
    // corrupt that push. Two copies side by side are both removed in one call.
    const std::vector<DeleteCase> cases{
        {"0x0102 0x0102 0x76", "0x0102", "0x76", 2},
        {"0x76 0x0102 0x76 0x0102", "0x0102", "0x76 0x76", 2},
        {"0x03010201", "0x0102", "0x03010201", 0},       // inside a push: not an operation boundary
        {"0x76 0x76", "", "0x76 0x76", 0},               // empty pattern removes nothing
        {"0x0102 0x02", "0x0102", "0x02", 1},            // the malformed tail is kept
        {"0x0102 0x0102", "0x01020102", "", 1},          // a pattern spanning two operations
        {"0x76", "0x7676", "0x76", 0},
    };
    for (const DeleteCase& c : cases) {
        CScript script = Asm(c.script);
        // Changes the script in place, so this call must come before the contents are compared
        // below.
        EXPECT_EQ(DeleteScriptOccurrences(script, Asm(c.pattern)), c.count) << c.script;
        EXPECT_EQ(Hex(script), Hex(Asm(c.expected))) << c.script;
    }
}

// Signatures and keys are walked once in the same direction, and a key that has been passed is not
// tried again. Signatures must therefore stand in the order of their keys, though keys may be
// skipped.
TEST_F(InterpreterSignatureTest, MultisigMatchesSignaturesInKeyOrder)
{
    const std::string keys = "<" + Hex(key1.Compressed()) + "> <" + Hex(key2.Compressed()) + "> <" + Hex(key3.Compressed()) + ">";
    const CScript script = Asm("2 " + keys + " 3 CHECKMULTISIG");
    // The script does not contain these signatures, so all three cover the same unchanged script
    // code.
    const Bytes s1 = Sign(key1, script, BASE), s2 = Sign(key2, script, BASE), s3 = Sign(key3, script, BASE);

    // The empty element at the bottom is the extra dummy that CHECKMULTISIG takes off the stack
    // below the signatures.
    EXPECT_EQ(Eval({Bytes{}, s1, s3}, script, 0, BASE, checker).stack.back(), Bytes{0x01});
    EXPECT_EQ(Eval({Bytes{}, s1, s2}, script, 0, BASE, checker).stack.back(), Bytes{0x01});
    EXPECT_EQ(Eval({Bytes{}, s3, s1}, script, 0, BASE, checker).stack.back(), Bytes{}); // out of order
    // A key can satisfy just one signature, so repeating a valid one does not reach the required
    // two.
    EXPECT_EQ(Eval({Bytes{}, s1, s1}, script, 0, BASE, checker).stack.back(), Bytes{});
    EXPECT_EQ(Eval({Bytes{}, s1, s3}, script, SCRIPT_VERIFY_NULL_FAIL, BASE, checker).error, SCRIPT_ERROR_NONE);
    // Under the null-fail rule a failed multisig is an error as soon as a signature is not empty.
    // With all signatures empty, as in the next check, it merely leaves false.
    EXPECT_EQ(Eval({Bytes{}, s3, s1}, script, SCRIPT_VERIFY_NULL_FAIL, BASE, checker).error, SCRIPT_ERROR_NONNULL_FAILED_SIG);
    EXPECT_EQ(Eval({Bytes{}, Bytes{}, Bytes{}}, script, SCRIPT_VERIFY_NULL_FAIL, BASE, checker).stack.back(), Bytes{});
    EXPECT_EQ(Eval({Bytes{0x01}, s1, s3}, script, SCRIPT_VERIFY_NULL_DUMMY, BASE, checker).error, SCRIPT_ERROR_NONZERO_DUMMY);

    // Each signature's push is removed from the legacy script code before hashing.
    checker.ecdsa_calls = 0;
    Eval({Bytes{}, s1, s3}, script, 0, BASE, checker);
    // Key 2 matches neither signature, so one of the three calls fails. A failed attempt uses up
    // the key but not the signature, which goes on to the next key.
    EXPECT_EQ(checker.ecdsa_calls, 3); // s3 against key3, s1 against key2 (fails), s1 against key1
}

TEST_F(InterpreterSignatureTest, MultisigTriesTheFirstKeyFirst)
{
    // One signature by the first (deepest) key: matched at once, so the malformed last key is never
    // examined.
    const std::string bad_key = "06" + RepeatText("11", 64);
    // The malformed key has the uncompressed length but prefix 06. Strict encoding refuses it only
    // when it is actually tried, so the error tells whether the matching got that far.
    const CScript script = Asm("1 <" + Hex(key1.Compressed()) + "> <" + bad_key + "> 2 CHECKMULTISIG");
    const Bytes sig = Sign(key1, script, BASE);
    EXPECT_EQ(Eval({Bytes{}, sig}, script, SCRIPT_VERIFY_STRICT_ENCODING, BASE, checker).stack.back(), Bytes{0x01});
    // A signature for neither key reaches the malformed key.
    const Bytes other = Sign(key2, script, BASE);
    // The signer is in neither position, so no match can end the search before both keys have been
    // tried.
    EXPECT_EQ(Eval({Bytes{}, other}, script, SCRIPT_VERIFY_STRICT_ENCODING, BASE, checker).error, SCRIPT_ERROR_BAD_PUBKEY_ENCODING);
    // With the malformed key first, even a signature by the second key examines it first.
    const CScript reversed = Asm("1 <" + bad_key + "> <" + Hex(key1.Compressed()) + "> 2 CHECKMULTISIG");
    // Signed again for the reversed script, since swapping the keys changes the script code. The
    // earlier signature would not be valid here.
    EXPECT_EQ(Eval({Bytes{}, Sign(key1, reversed, BASE)}, reversed, SCRIPT_VERIFY_STRICT_ENCODING, BASE, checker).error,
              SCRIPT_ERROR_BAD_PUBKEY_ENCODING);
}

// The context is renewed before each run, because the evaluation lowers the remaining budget in
// the object it is given.
TEST_F(InterpreterSignatureTest, TapscriptSignatureOperations)
{
    // An arbitrary leaf hash. It only has to be the same in the signed message and in the context.
    const uint256 leaf = uint256::FromByte(7);
    const std::string pub = "<" + Hex(key1.XOnly()) + ">";
    // Passing a context bypasses the defaults in Eval, so the budget and the leaf hash are both
    // filled in here together with their init flags.
    auto context = [&](int64_t weight) {
        ScriptExecContext c;
        c.m_validation_weight_left_init = true;
        c.m_validation_weight_left = weight;
        c.m_tapleaf_hash_init = true;
        c.m_tapleaf_hash = leaf;
        return c;
    };
    // The third argument is the separator position, and 0xFFFFFFFF means that none was executed.
    // This signature thus fits any of the scripts below that have no separator, as long as the
    // leaf is the same.
    const Bytes sig = key1.SignSchnorr(TestChecker::SchnorrMessage(TAP, 0, 0xFFFFFFFF, &leaf));

    ScriptExecContext c = context(1000);
    EvalResult r = Eval({sig}, Asm(pub + " CHECKSIG"), 0, TAP, checker, &c);
    EXPECT_EQ(r.error, SCRIPT_ERROR_NONE);
    EXPECT_EQ(r.stack.back(), Bytes{0x01});
    // A check with a non-empty signature costs 50, so 1000 becomes 950.
    EXPECT_EQ(c.m_validation_weight_left, 950);

    // The empty signature is no check: no charge, false pushed.
    c = context(1000);
    r = Eval({Bytes{}}, Asm(pub + " CHECKSIG"), 0, TAP, checker, &c);
    EXPECT_EQ(r.error, SCRIPT_ERROR_NONE);
    EXPECT_EQ(r.stack.back(), Bytes{});
    EXPECT_EQ(c.m_validation_weight_left, 1000);

    // An invalid signature fails the evaluation with the checker's error.
    Bytes bad = sig;
    // Changing one bit keeps the length, so the signature is still well formed and fails in
    // verification. Unlike an invalid ECDSA signature, it ends the evaluation instead of pushing
    // false.
    bad[10] ^= 1;
    c = context(1000);
    EXPECT_EQ(Eval({bad}, Asm(pub + " CHECKSIG"), 0, TAP, checker, &c).error, SCRIPT_ERROR_SCHNORR_SIG_INVALID);

    // Keys of other lengths: charged, and accepted unchecked unless upgradable key types are refused.
    c = context(1000);
    // The single byte 01 is no valid signature, but a key of unknown type is not verified, so the
    // result is true. The charge is made all the same.
    r = Eval({Bytes{0x01}}, Asm("<" + KEY33 + "> CHECKSIG"), 0, TAP, checker, &c);
    EXPECT_EQ(r.stack.back(), Bytes{0x01});
    EXPECT_EQ(c.m_validation_weight_left, 950);
    c = context(1000);
    EXPECT_EQ(Eval({Bytes{0x01}}, Asm("<" + KEY33 + "> CHECKSIG"), SCRIPT_VERIFY_REJECT_UPGRADABLE_KEY_TYPE, TAP, checker, &c).error,
              SCRIPT_ERROR_UPGRADABLE_PUBKEY_TYPE);
    c = context(1000);
    // The 0 pushes an empty key. That is not an unknown key type but an error, even with no flags
    // set.
    EXPECT_EQ(Eval({Bytes{0x01}}, Asm("0 CHECKSIG"), 0, TAP, checker, &c).error, SCRIPT_ERROR_BAD_PUBKEY_ENCODING);

    // The budget: 250 allows five charged checks, the sixth fails.
    c = context(250);
    // DUP keeps the signature for the next round, since each CHECKSIGVERIFY consumes a copy. Five
    // rounds bring 250 down to exactly 0, which is still allowed. The final "DROP 1" swaps the
    // leftover signature for a true value.
    const CScript five = Asm(RepeatText("DUP " + pub + " CHECKSIGVERIFY ", 5) + "DROP 1");
    EXPECT_EQ(Eval({sig}, five, 0, TAP, checker, &c).error, SCRIPT_ERROR_NONE);
    c = context(250);
    const CScript six = Asm(RepeatText("DUP " + pub + " CHECKSIGVERIFY ", 6) + "DROP 1");
    // The sixth check would take the budget from 0 to -50.
    EXPECT_EQ(Eval({sig}, six, 0, TAP, checker, &c).error, SCRIPT_ERROR_VALIDATION_WEIGHT);

    // CHECKSIGADD adds the result to the counter.
    c = context(1000);
    // Operands from the bottom are signature, counter, key. A valid signature turns 5 into 6, and
    // an empty one leaves the 5 as it is.
    r = Eval({sig}, Asm("5 " + pub + " CHECKSIGADD"), 0, TAP, checker, &c);
    EXPECT_EQ(r.error, SCRIPT_ERROR_NONE);
    EXPECT_EQ(r.stack.back(), Bytes{0x06});
    c = context(1000);
    r = Eval({Bytes{}}, Asm("5 " + pub + " CHECKSIGADD"), 0, TAP, checker, &c);
    EXPECT_EQ(r.stack.back(), Bytes{0x05});

    // The code separator position enters the Schnorr message.
    const Bytes sig_after_sep = key1.SignSchnorr(TestChecker::SchnorrMessage(TAP, 0, 1, &leaf));
    c = context(1000);
    // The 1 is at position 0 and the separator at 1, which is the position this signature was made
    // for. DROP then removes the 1, so that CHECKSIG finds the signature below the key.
    r = Eval({sig_after_sep}, Asm("1 CODESEPARATOR DROP " + pub + " CHECKSIG"), 0, TAP, checker, &c);
    EXPECT_EQ(r.stack.back(), Bytes{0x01});
}

TEST(InterpreterTest, ExceptionsBecomeUnknownError)
{
    // A checker that throws must not take the caller down.
    class ThrowingChecker : public BaseSignatureChecker
    {
    public:
        // Only the ECDSA check is replaced. The override has to repeat the base signature exactly,
        // or it would not compile.
        bool CheckEcdsaSig(std::span<const unsigned char>, std::span<const unsigned char>, const CScript&, SigVersion, int) const override
        {
            throw std::bad_alloc();
        }
    } throwing;
    // No flags are set, so the one-byte signature is not refused for its format and reaches the
    // throwing checker.
    const EvalResult r = Eval({}, Asm("<01> <" + KEY33 + "> CHECKSIG"), 0, BASE, throwing);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, SCRIPT_ERROR_UNKNOWN);
}

// The exact wording is compared, so changing a message means changing it here too.
TEST(ScriptErrorTest, Texts)
{
    EXPECT_EQ(ScriptErrorText(SCRIPT_ERROR_NONE), "No error");
    EXPECT_EQ(ScriptErrorText(SCRIPT_ERROR_UNKNOWN), "unknown error");
    // A code outside the defined range falls back to the generic text instead of reading past the
    // known ones, and so does the negative one below. Defining an error with the number 54 would
    // break this check.
    EXPECT_EQ(ScriptErrorText(static_cast<ScriptError_t>(54)), "unknown error");
    EXPECT_EQ(ScriptErrorText(static_cast<ScriptError_t>(-1)), "unknown error");
    // Raw numbers instead of names here and in the next two lines: they pin the numeric values, so
    // inserting or reordering errors before them makes the test fail.
    EXPECT_EQ(ScriptErrorText(static_cast<ScriptError_t>(22)), "Signature hash type missing or not understood");
    EXPECT_EQ(ScriptErrorText(static_cast<ScriptError_t>(23)), "Signature opts in to the hardfork, which is not active here");
    EXPECT_EQ(ScriptErrorText(static_cast<ScriptError_t>(24)), "Non-canonical DER signature");
    EXPECT_EQ(ScriptErrorText(SCRIPT_ERROR_BAD_PUBKEY_ENCODING), "Public key is neither compressed or uncompressed");
    EXPECT_EQ(ScriptErrorText(SCRIPT_ERROR_CODESEPARATOR_IN_LEGACY), "Using OP_CODESEPARATOR in non-witness script");
    EXPECT_EQ(ScriptErrorText(SCRIPT_ERROR_SIG_IN_SCRIPT_CODE), "Signature is found in scriptCode");
    EXPECT_EQ(ScriptErrorText(SCRIPT_ERROR_FALSE_RESULT), "Script evaluated without error but finished with a false/empty top stack element");
    EXPECT_EQ(ScriptErrorText(SCRIPT_ERROR_VALIDATION_WEIGHT), "Too much signature validation relative to witness weight");
    EXPECT_EQ(ScriptErrorText(SCRIPT_ERROR_TAPSCRIPT_NONMINIMAL_IF), "OP_IF/NOTIF argument must be minimal in tapscript");
    // Every defined code has its own text.
    std::set<std::string> texts;
    // The set drops duplicates, so its size equals the number of codes only if no two share a
    // text.
    for (int i = 0; i < SCRIPT_ERROR_COUNT; ++i) texts.insert(ScriptErrorText(static_cast<ScriptError_t>(i)));
    EXPECT_EQ(texts.size(), static_cast<size_t>(SCRIPT_ERROR_COUNT));
}

} // namespace
