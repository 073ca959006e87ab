// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_SCRIPT_SCRIPT_H
#define VESSARO_SCRIPT_SCRIPT_H

#include <prevector.h>
#include <uint256.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

/** Script opcodes, one byte each. Bytes 0x01-0x4b (direct pushes) and 0xbb-0xfe have no constant. */
enum ScriptOpcode : unsigned char {
    // push value
    OP_0 = 0x00,
    OP_PUSHDATA1 = 0x4c,
    OP_PUSHDATA2 = 0x4d,
    OP_PUSHDATA4 = 0x4e,
    OP_1NEGATE = 0x4f,
    OP_RESERVED = 0x50,
    OP_1 = 0x51,
    OP_2 = 0x52,
    OP_3 = 0x53,
    OP_4 = 0x54,
    OP_5 = 0x55,
    OP_6 = 0x56,
    OP_7 = 0x57,
    OP_8 = 0x58,
    OP_9 = 0x59,
    OP_10 = 0x5a,
    OP_11 = 0x5b,
    OP_12 = 0x5c,
    OP_13 = 0x5d,
    OP_14 = 0x5e,
    OP_15 = 0x5f,
    OP_16 = 0x60,

    // control
    OP_NOP = 0x61,
    OP_VER = 0x62,
    OP_IF = 0x63,
    OP_NOTIF = 0x64,
    OP_VERIF = 0x65,
    OP_VERNOTIF = 0x66,
    OP_ELSE = 0x67,
    OP_ENDIF = 0x68,
    OP_VERIFY = 0x69,
    OP_RETURN = 0x6a,

    // stack
    OP_TOALTSTACK = 0x6b,
    OP_FROMALTSTACK = 0x6c,
    OP_2DROP = 0x6d,
    OP_2DUP = 0x6e,
    OP_3DUP = 0x6f,
    OP_2OVER = 0x70,
    OP_2ROT = 0x71,
    OP_2SWAP = 0x72,
    OP_IFDUP = 0x73,
    OP_DEPTH = 0x74,
    OP_DROP = 0x75,
    OP_DUP = 0x76,
    OP_NIP = 0x77,
    OP_OVER = 0x78,
    OP_PICK = 0x79,
    OP_ROLL = 0x7a,
    OP_ROT = 0x7b,
    OP_SWAP = 0x7c,
    OP_TUCK = 0x7d,

    // splice
    OP_CAT = 0x7e,
    OP_SUBSTR = 0x7f,
    OP_LEFT = 0x80,
    OP_RIGHT = 0x81,
    OP_SIZE = 0x82,

    // bit logic
    OP_INVERT = 0x83,
    OP_AND = 0x84,
    OP_OR = 0x85,
    OP_XOR = 0x86,
    OP_EQUAL = 0x87,
    OP_EQUALVERIFY = 0x88,
    OP_RESERVED1 = 0x89,
    OP_RESERVED2 = 0x8a,

    // numeric
    OP_1ADD = 0x8b,
    OP_1SUB = 0x8c,
    OP_2MUL = 0x8d,
    OP_2DIV = 0x8e,
    OP_NEGATE = 0x8f,
    OP_ABS = 0x90,
    OP_NOT = 0x91,
    OP_0NOTEQUAL = 0x92,
    OP_ADD = 0x93,
    OP_SUB = 0x94,
    OP_MUL = 0x95,
    OP_DIV = 0x96,
    OP_MOD = 0x97,
    OP_LSHIFT = 0x98,
    OP_RSHIFT = 0x99,
    OP_BOOLAND = 0x9a,
    OP_BOOLOR = 0x9b,
    OP_NUMEQUAL = 0x9c,
    OP_NUMEQUALVERIFY = 0x9d,
    OP_NUMNOTEQUAL = 0x9e,
    OP_LESSTHAN = 0x9f,
    OP_GREATERTHAN = 0xa0,
    OP_LESSTHANOREQUAL = 0xa1,
    OP_GREATERTHANOREQUAL = 0xa2,
    OP_MIN = 0xa3,
    OP_MAX = 0xa4,
    OP_WITHIN = 0xa5,

    // crypto
    OP_RIPEMD160 = 0xa6,
    OP_SHA1 = 0xa7,
    OP_SHA256 = 0xa8,
    OP_HASH160 = 0xa9,
    OP_HASH256 = 0xaa,
    OP_CODESEPARATOR = 0xab,
    OP_CHECKSIG = 0xac,
    OP_CHECKSIGVERIFY = 0xad,
    OP_CHECKMULTISIG = 0xae,
    OP_CHECKMULTISIGVERIFY = 0xaf,

    // expansion
    OP_NOP1 = 0xb0,
    OP_CHECKLOCKTIMEVERIFY = 0xb1,
    OP_CHECKSEQUENCEVERIFY = 0xb2,
    OP_NOP4 = 0xb3,
    OP_NOP5 = 0xb4,
    OP_NOP6 = 0xb5,
    OP_NOP7 = 0xb6,
    OP_NOP8 = 0xb7,
    OP_NOP9 = 0xb8,
    OP_NOP10 = 0xb9,

    // tapscript
    OP_CHECKSIGADD = 0xba,

    OP_INVALIDOPCODE = 0xff,
};

/** Largest push that a script with only valid operations may carry. */
inline constexpr unsigned int MAX_ELEMENT_BYTES = 520;
/** Signature operations charged for a multisig check whose key count is not known. */
inline constexpr int MAX_PUBKEYS_PER_MULTISIG = 20;
/** Largest key count of the tapscript multi-key pattern. */
inline constexpr int MAX_PUBKEYS_PER_MULTI_A = 999;
/** Largest opcode that counts as valid. */
inline constexpr ScriptOpcode HIGHEST_VALID_OPCODE = OP_NOP10;

/** The display name of an opcode ("0", "-1", "1".."16", the constant's name, or "OP_UNKNOWN"). */
std::string OpcodeName(ScriptOpcode opcode);

/** Failure to read a script number: oversized or not minimally encoded. */
class scriptnum_error : public std::runtime_error
{
public:
    explicit scriptnum_error(const std::string& what) : std::runtime_error{what} {}
};

/**
 * A signed 64-bit number as scripts carry it: little-endian magnitude bytes without high zero
 * bytes, the sign in the top bit of the last byte (an extra byte when that bit is taken by the
 * magnitude). Zero is the empty string.
 */
class ScriptNumber
{
public:
    explicit ScriptNumber(int64_t n) : m_value{n} {}

    /**
     * Reads a number of at most max_size bytes. Throws scriptnum_error "script number overflow"
     * for a longer string and, when require_minimal is set, "non-minimally encoded script number"
     * for a string that a shorter one would encode.
     */
    ScriptNumber(std::span<const unsigned char> bytes, bool require_minimal, size_t max_size);

    int64_t GetInt64() const { return m_value; }
    /** The value clamped to the 32-bit signed range. */
    int32_t GetInt32() const;

    std::vector<unsigned char> ToBytes() const { return ToBytes(m_value); }
    static std::vector<unsigned char> ToBytes(int64_t value);

private:
    int64_t m_value;
};

using CScriptBase = prevector<36, unsigned char>;

/**
 * A script: its bytes, up to 36 of them held inline. It serializes as a byte prevector (compact-size
 * length, then the bytes).
 */
class CScript : public CScriptBase
{
public:
    CScript() = default;
    template <std::input_iterator InputIt>
    CScript(InputIt first, InputIt last) : CScriptBase(first, last)
    {
    }
    explicit CScript(std::span<const unsigned char> bytes) : CScriptBase(bytes.begin(), bytes.end()) {}

    /** Appends one opcode byte; a value outside 0..255 throws and leaves the script unchanged. */
    CScript& operator<<(int opcode);

    /** Appends the shortest push prefix for a push of `length` bytes (the bytes themselves are not written). */
    CScript& AppendPushLength(uint32_t length);

    /** Appends a push of the bytes: the prefix of AppendPushLength, then the bytes. */
    CScript& PushData(std::span<const unsigned char> bytes);

    /** Appends a number: OP_0, OP_1NEGATE, OP_1..OP_16 for those values, else a push of its encoding. */
    CScript& PushInteger(int64_t n);

    /** Small number n (0..16) as its opcode; any other n is an internal error. */
    static ScriptOpcode EncodeOP_N(int n);

    /** Exactly OP_HASH160, a push of 20 bytes, OP_EQUAL. */
    bool IsScriptHashOutput() const;

    /** Exactly OP_0 and a push of 32 bytes. */
    bool IsWitnessScriptHashOutput() const;

    /** Exactly OP_1 and a push of the two bytes 0x4e 0x73. */
    bool IsAnchorOutput() const;

    /** Whether a witness program is the anchor program (version 1, the bytes 0x4e 0x73). */
    static bool IsAnchorProgram(int version, std::span<const unsigned char> program);

    /**
     * A witness program is a version opcode (OP_0, OP_1..OP_16) followed by one direct push of 2 to
     * 40 bytes that ends the script. On a match sets the version (0..16) and the program bytes.
     */
    bool ExtractWitnessProgram(int& version, std::vector<unsigned char>& program) const;
    /** The same, with the program as a view of this script's bytes (no copy); valid while the
     *  script is neither changed nor destroyed. */
    bool ExtractWitnessProgram(int& version, std::span<const unsigned char>& program) const;

    /** Whether every operation from pc to the end reads and is at most OP_16. */
    bool HasOnlyPushes(const_iterator pc) const;
    bool HasOnlyPushes() const { return HasOnlyPushes(begin()); }

    /** Whether every operation reads, is at most OP_NOP10, and pushes at most MAX_ELEMENT_BYTES. */
    bool HasOnlyValidOps() const;

    /**
     * Signature operations of the script: one per OP_CHECKSIG(VERIFY); per OP_CHECKMULTISIG(VERIFY)
     * the key count when `accurate` and an OP_1..OP_16 precedes it, else MAX_PUBKEYS_PER_MULTISIG.
     * Counting stops at an unreadable operation.
     */
    unsigned int CountSignatureOps(bool accurate) const;

    /**
     * Signature operations of spending this output with `input_script`: for a pay-to-script-hash
     * output those of the redeem script (the last push; 0 when the input script is not push-only),
     * otherwise the accurate count of this script.
     */
    unsigned int CountP2SHSignatureOps(const CScript& input_script) const;
};

/** Whether `data` pushed with the push opcode `opcode` (at most OP_PUSHDATA4) used the shortest encoding. */
bool IsMinimalPush(std::span<const unsigned char> data, ScriptOpcode opcode);

/** The opcodes that make a tapscript succeed without being run. */
bool IsOpSuccessOpcode(ScriptOpcode opcode);

/** RIPEMD-160 of the SHA-256 of a script: the hash inside a pay-to-script-hash output. */
class ScriptId : public Blob160
{
public:
    constexpr ScriptId() = default;
    constexpr explicit ScriptId(const Blob160& hash) : Blob160(hash) {}
};

ScriptId ComputeScriptId(const CScript& script);

/**
 * Reads one operation starting at pc, which advances past it. On success sets the opcode and,
 * when `data` is given, the pushed bytes (empty for non-push operations). Fails, with the opcode
 * set to OP_INVALIDOPCODE, at the end of the script or when a push runs past it.
 */
[[nodiscard]] bool ReadScriptOp(CScript::const_iterator& pc, CScript::const_iterator end, ScriptOpcode& opcode, std::vector<unsigned char>* data);

/** The witness of one input: a stack of byte strings, first item deepest. */
struct CScriptWitness {
    std::vector<std::vector<unsigned char>> stack;

    bool IsNull() const { return stack.empty(); }
    void SetNull()
    {
        stack.clear();
        stack.shrink_to_fit();
    }

    /** "CScriptWitness(" and the items in hexadecimal separated by ", ", then ")". */
    std::string ToString() const;

    friend bool operator==(const CScriptWitness&, const CScriptWitness&) = default;
};

/** The name the script engine uses for an input's witness. */
using WitnessStack = CScriptWitness;

#endif // VESSARO_SCRIPT_SCRIPT_H
