// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <script/script.h>

#include <crypto/hex_base.h>
#include <hash.h>
#include <util/check.h>

#include <algorithm>
#include <limits>

// Names opcodes, converts script numbers, and builds, reads and classifies scripts. ScriptNumber
// turns 64-bit integers into the little-endian sign-and-magnitude bytes of a script and back, and
// PushInteger relies on it for values that have no opcode of their own. ReadScriptOp is the one
// decoder: the push check, the validity check and both signature counters walk a script by calling
// it until the end or a malformed push. The output tests instead compare bytes at fixed positions,
// each after a size check that keeps the indexing in range.
std::string OpcodeName(ScriptOpcode opcode)
{
    switch (opcode) {
    // push value
    case OP_0: return "0";
    case OP_PUSHDATA1: return "OP_PUSHDATA1";
    case OP_PUSHDATA2: return "OP_PUSHDATA2";
    case OP_PUSHDATA4: return "OP_PUSHDATA4";
    case OP_1NEGATE: return "-1";
    case OP_RESERVED: return "OP_RESERVED";
    case OP_1: return "1";
    case OP_2: return "2";
    case OP_3: return "3";
    case OP_4: return "4";
    case OP_5: return "5";
    case OP_6: return "6";
    case OP_7: return "7";
    case OP_8: return "8";
    case OP_9: return "9";
    case OP_10: return "10";
    case OP_11: return "11";
    case OP_12: return "12";
    case OP_13: return "13";
    case OP_14: return "14";
    case OP_15: return "15";
    case OP_16: return "16";

    // control
    case OP_NOP: return "OP_NOP";
    case OP_VER: return "OP_VER";
    case OP_IF: return "OP_IF";
    case OP_NOTIF: return "OP_NOTIF";
    case OP_VERIF: return "OP_VERIF";
    case OP_VERNOTIF: return "OP_VERNOTIF";
    case OP_ELSE: return "OP_ELSE";
    case OP_ENDIF: return "OP_ENDIF";
    case OP_VERIFY: return "OP_VERIFY";
    case OP_RETURN: return "OP_RETURN";

    // stack
    case OP_TOALTSTACK: return "OP_TOALTSTACK";
    case OP_FROMALTSTACK: return "OP_FROMALTSTACK";
    case OP_2DROP: return "OP_2DROP";
    case OP_2DUP: return "OP_2DUP";
    case OP_3DUP: return "OP_3DUP";
    case OP_2OVER: return "OP_2OVER";
    case OP_2ROT: return "OP_2ROT";
    case OP_2SWAP: return "OP_2SWAP";
    case OP_IFDUP: return "OP_IFDUP";
    case OP_DEPTH: return "OP_DEPTH";
    case OP_DROP: return "OP_DROP";
    case OP_DUP: return "OP_DUP";
    case OP_NIP: return "OP_NIP";
    case OP_OVER: return "OP_OVER";
    case OP_PICK: return "OP_PICK";
    case OP_ROLL: return "OP_ROLL";
    case OP_ROT: return "OP_ROT";
    case OP_SWAP: return "OP_SWAP";
    case OP_TUCK: return "OP_TUCK";

    // splice
    case OP_CAT: return "OP_CAT";
    case OP_SUBSTR: return "OP_SUBSTR";
    case OP_LEFT: return "OP_LEFT";
    case OP_RIGHT: return "OP_RIGHT";
    case OP_SIZE: return "OP_SIZE";

    // bit logic
    case OP_INVERT: return "OP_INVERT";
    case OP_AND: return "OP_AND";
    case OP_OR: return "OP_OR";
    case OP_XOR: return "OP_XOR";
    case OP_EQUAL: return "OP_EQUAL";
    case OP_EQUALVERIFY: return "OP_EQUALVERIFY";
    case OP_RESERVED1: return "OP_RESERVED1";
    case OP_RESERVED2: return "OP_RESERVED2";

    // numeric
    case OP_1ADD: return "OP_1ADD";
    case OP_1SUB: return "OP_1SUB";
    case OP_2MUL: return "OP_2MUL";
    case OP_2DIV: return "OP_2DIV";
    case OP_NEGATE: return "OP_NEGATE";
    case OP_ABS: return "OP_ABS";
    case OP_NOT: return "OP_NOT";
    case OP_0NOTEQUAL: return "OP_0NOTEQUAL";
    case OP_ADD: return "OP_ADD";
    case OP_SUB: return "OP_SUB";
    case OP_MUL: return "OP_MUL";
    case OP_DIV: return "OP_DIV";
    case OP_MOD: return "OP_MOD";
    case OP_LSHIFT: return "OP_LSHIFT";
    case OP_RSHIFT: return "OP_RSHIFT";
    case OP_BOOLAND: return "OP_BOOLAND";
    case OP_BOOLOR: return "OP_BOOLOR";
    case OP_NUMEQUAL: return "OP_NUMEQUAL";
    case OP_NUMEQUALVERIFY: return "OP_NUMEQUALVERIFY";
    case OP_NUMNOTEQUAL: return "OP_NUMNOTEQUAL";
    case OP_LESSTHAN: return "OP_LESSTHAN";
    case OP_GREATERTHAN: return "OP_GREATERTHAN";
    case OP_LESSTHANOREQUAL: return "OP_LESSTHANOREQUAL";
    case OP_GREATERTHANOREQUAL: return "OP_GREATERTHANOREQUAL";
    case OP_MIN: return "OP_MIN";
    case OP_MAX: return "OP_MAX";
    case OP_WITHIN: return "OP_WITHIN";

    // crypto
    case OP_RIPEMD160: return "OP_RIPEMD160";
    case OP_SHA1: return "OP_SHA1";
    case OP_SHA256: return "OP_SHA256";
    case OP_HASH160: return "OP_HASH160";
    case OP_HASH256: return "OP_HASH256";
    case OP_CODESEPARATOR: return "OP_CODESEPARATOR";
    case OP_CHECKSIG: return "OP_CHECKSIG";
    case OP_CHECKSIGVERIFY: return "OP_CHECKSIGVERIFY";
    case OP_CHECKMULTISIG: return "OP_CHECKMULTISIG";
    case OP_CHECKMULTISIGVERIFY: return "OP_CHECKMULTISIGVERIFY";

    // expansion
    case OP_NOP1: return "OP_NOP1";
    case OP_CHECKLOCKTIMEVERIFY: return "OP_CHECKLOCKTIMEVERIFY";
    case OP_CHECKSEQUENCEVERIFY: return "OP_CHECKSEQUENCEVERIFY";
    case OP_NOP4: return "OP_NOP4";
    case OP_NOP5: return "OP_NOP5";
    case OP_NOP6: return "OP_NOP6";
    case OP_NOP7: return "OP_NOP7";
    case OP_NOP8: return "OP_NOP8";
    case OP_NOP9: return "OP_NOP9";
    case OP_NOP10: return "OP_NOP10";

    // tapscript
    case OP_CHECKSIGADD: return "OP_CHECKSIGADD";

    case OP_INVALIDOPCODE: return "OP_INVALIDOPCODE";
    }
    // Direct pushes 0x01-0x4b and the unassigned bytes 0xbb-0xfe.
    return "OP_UNKNOWN";
}

// Decodes little-endian bytes whose last byte has the sign in its top bit: {0xff, 0x00} is 255,
// {0xff, 0x80} is -255, and empty input is 0. Throws scriptnum_error if the input is longer than
// `max_size` or, when asked for, not in its shortest form.
ScriptNumber::ScriptNumber(std::span<const unsigned char> bytes, bool require_minimal, size_t max_size)
{
    if (bytes.size() > max_size) {
        throw scriptnum_error("script number overflow");
    }
    if (require_minimal && !bytes.empty()) {
        // The last byte may only be 0x00 or 0x80 (a bare sign byte) when the byte before it needs
        // its top bit for the magnitude; otherwise a shorter encoding exists.
        if ((bytes.back() & 0x7f) == 0) {
            if (bytes.size() <= 1 || (bytes[bytes.size() - 2] & 0x80) == 0) {
                throw scriptnum_error("non-minimally encoded script number");
            }
        }
    }
    if (bytes.empty()) {
        m_value = 0;
        return;
    }
    // Callers bound the size (4 or 5 bytes), so the magnitude fits in 64 bits; bytes beyond the
    // eighth could only come from a careless larger maximum and are dropped instead of shifted
    // past the width. The arithmetic stays unsigned so no input can overflow.
    const size_t n = std::min<size_t>(bytes.size(), 8);
    uint64_t magnitude = 0;
    for (size_t i = 0; i < n; ++i) {
        magnitude |= uint64_t{bytes[i]} << (8 * i);
    }
    const bool negative = (bytes.back() & 0x80) != 0;
    // Clears the sign bit from the magnitude, for {0x81} leaving 1 and so -1. When bytes were
    // dropped, the sign bit was not among those read, so there is nothing to clear.
    if (negative && n == bytes.size()) {
        magnitude &= ~(uint64_t{0x80} << (8 * (n - 1)));
    }
    m_value = static_cast<int64_t>(negative ? uint64_t{0} - magnitude : magnitude);
}

// Clamps instead of wrapping: 2147483648 comes back as 2147483647, so a large number keeps its
// sign.
int32_t ScriptNumber::GetInt32() const
{
    if (m_value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (m_value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(m_value);
}

// The inverse of the decoding constructor, giving the shortest form. Zero is the empty vector, so
// the code after the loop can rely on at least one byte.
std::vector<unsigned char> ScriptNumber::ToBytes(int64_t value)
{
    std::vector<unsigned char> result;
    if (value == 0) return result;

    const bool negative = value < 0;
    // The magnitude of INT64_MIN does not fit in int64_t; compute it unsigned.
    uint64_t magnitude = negative ? ~static_cast<uint64_t>(value) + 1 : static_cast<uint64_t>(value);
    while (magnitude) {
        result.push_back(static_cast<unsigned char>(magnitude & 0xff));
        magnitude >>= 8;
    }
    // If the top byte already uses bit 7, the sign needs a byte of its own; otherwise it fits in
    // the top byte. Thus 127 is {0x7f}, 128 is {0x80, 0x00}, -128 is {0x80, 0x80} and -1 is
    // {0x81}.
    if (result.back() & 0x80) {
        result.push_back(negative ? 0x80 : 0x00);
    } else if (negative) {
        result.back() |= 0x80;
    }
    return result;
}

// Appends the value as a raw opcode byte, not as a number to push: 5 becomes byte 0x05, which
// announces five bytes of data. PushInteger is the one for numbers.
CScript& CScript::operator<<(int opcode)
{
    if (opcode < 0 || opcode > 0xff) {
        throw std::runtime_error("CScript::operator<<(): invalid opcode");
    }
    push_back(static_cast<unsigned char>(opcode));
    return *this;
}

// Writes only the length part of a push, in the shortest form that holds it; the caller must
// append exactly that many bytes next. Length 75 is the single byte 0x4b, 76 needs OP_PUSHDATA1,
// and 300 is OP_PUSHDATA2 followed by 0x2c 0x01, low byte first.
CScript& CScript::AppendPushLength(uint32_t length)
{
    if (length <= 75) {
        push_back(static_cast<unsigned char>(length));
    } else if (length <= 0xff) {
        const unsigned char prefix[2]{OP_PUSHDATA1, static_cast<unsigned char>(length)};
        Insert(end(), std::begin(prefix), std::end(prefix));
    } else if (length <= 0xffff) {
        const unsigned char prefix[3]{OP_PUSHDATA2, static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8)};
        Insert(end(), std::begin(prefix), std::end(prefix));
    } else {
        const unsigned char prefix[5]{OP_PUSHDATA4, static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8),
                                      static_cast<unsigned char>(length >> 16), static_cast<unsigned char>(length >> 24)};
        Insert(end(), std::begin(prefix), std::end(prefix));
    }
    return *this;
}

// Uses a length prefix whatever the content, so the single byte 5 is stored as 0x01 0x05 and not
// as OP_5, a form that IsMinimalPush refuses. An empty span gives the byte 0x00, which is OP_0.
CScript& CScript::PushData(std::span<const unsigned char> bytes)
{
    AppendPushLength(static_cast<uint32_t>(bytes.size()));
    Insert(end(), bytes.begin(), bytes.end());
    return *this;
}

CScript& CScript::PushInteger(int64_t n)
{
    if (n == -1 || (n >= 1 && n <= 16)) {
        // OP_1 - 1 is 0x50, so 1 to 16 map to 0x51 to 0x60, and -1 maps to 0x4f, which is
        // OP_1NEGATE. The value 17 is the first positive one to go through PushData, as 0x01 0x11.
        push_back(static_cast<unsigned char>(n + (OP_1 - 1)));
    } else if (n == 0) {
        push_back(OP_0);
    } else {
        PushData(ScriptNumber::ToBytes(n));
    }
    return *this;
}

// Zero needs its own case because OP_0 is byte 0x00 and does not sit just below OP_1.
ScriptOpcode CScript::EncodeOP_N(int n)
{
    Assert(n >= 0 && n <= 16);
    if (n == 0) return OP_0;
    return static_cast<ScriptOpcode>(OP_1 + (n - 1));
}

// Reads one opcode and moves `pc` past it and its data. At the end of the script, or when a push
// claims more bytes than are left, it returns false with `opcode` at OP_INVALIDOPCODE and `data`
// empty. In the second case `pc` has already moved past the opcode, so it must not be used to
// resume. `data` may be null when the caller does not need the bytes.
bool ReadScriptOp(CScript::const_iterator& pc, CScript::const_iterator end, ScriptOpcode& opcode, std::vector<unsigned char>* data)
{
    opcode = OP_INVALIDOPCODE;
    if (data) data->clear();
    if (pc >= end) return false;

    const unsigned char op = *pc++;
    // Everything above OP_PUSHDATA4 is a single byte. That includes OP_1NEGATE and OP_1 to OP_16:
    // they push a value at execution, but `data` stays empty for them.
    if (op > OP_PUSHDATA4) {
        opcode = static_cast<ScriptOpcode>(op);
        return true;
    }

    // Counts compare as unsigned 32-bit values: a 4-byte length near 2^32 cannot wrap the check.
    uint32_t remaining = static_cast<uint32_t>(end - pc);
    uint32_t length;
    if (op < OP_PUSHDATA1) {
        length = op;
    } else if (op == OP_PUSHDATA1) {
        if (remaining < 1) return false;
        length = pc[0];
        pc += 1;
    } else if (op == OP_PUSHDATA2) {
        if (remaining < 2) return false;
        length = uint32_t{pc[0]} | (uint32_t{pc[1]} << 8);
        pc += 2;
    } else {
        if (remaining < 4) return false;
        length = uint32_t{pc[0]} | (uint32_t{pc[1]} << 8) | (uint32_t{pc[2]} << 16) | (uint32_t{pc[3]} << 24);
        pc += 4;
    }
    // Counted again, because the length bytes themselves have been consumed since the first count.
    remaining = static_cast<uint32_t>(end - pc);
    if (remaining < length) return false;
    if (data) data->assign(pc, pc + length);
    pc += length;
    opcode = static_cast<ScriptOpcode>(op);
    return true;
}

// Lists the items as hex, separated by commas; an empty item leaves nothing between its
// separators.
std::string CScriptWitness::ToString() const
{
    std::string ret = "CScriptWitness(";
    for (size_t i = 0; i < stack.size(); ++i) {
        if (i) ret += ", ";
        ret += HexStrOf(stack[i]);
    }
    return ret + ")";
}

// Matches the exact 23 bytes HASH160, a direct push of 20, the hash and EQUAL. The same hash
// pushed through OP_PUSHDATA1 makes a longer script and does not match.
bool CScript::IsScriptHashOutput() const
{
    return size() == 23 && (*this)[0] == OP_HASH160 && (*this)[1] == 0x14 && (*this)[22] == OP_EQUAL;
}

// The length byte 0x20 tells this from other version 0 programs; with the total fixed at 34 the
// program is exactly 32 bytes.
bool CScript::IsWitnessScriptHashOutput() const
{
    return size() == 34 && (*this)[0] == OP_0 && (*this)[1] == 0x20;
}

// The same test as IsAnchorProgram, made on the whole script: version 1 is OP_1 and the two-byte
// program follows its length byte.
bool CScript::IsAnchorOutput() const
{
    return size() == 4 && (*this)[0] == OP_1 && (*this)[1] == 0x02 && (*this)[2] == 0x4e && (*this)[3] == 0x73;
}

bool CScript::IsAnchorProgram(int version, std::span<const unsigned char> program)
{
    return version == 1 && program.size() == 2 && program[0] == 0x4e && program[1] == 0x73;
}

// On success `program` is a view into this script's own bytes, valid only until the script changes
// or is destroyed. On failure neither output is touched.
bool CScript::ExtractWitnessProgram(int& version, std::span<const unsigned char>& program) const
{
    // One version byte, one length byte and a program of 2 to 40 bytes.
    if (size() < 4 || size() > 42) return false;
    const unsigned char op = (*this)[0];
    if (op != OP_0 && (op < OP_1 || op > OP_16)) return false;
    // The second byte must be a direct push that fills the rest of the script: a 34-byte script
    // needs 0x20 there. Trailing bytes or a short program fail this test.
    if (size_t{(*this)[1]} + 2 != size()) return false;
    // OP_1 to OP_16 give 1 to 16; OP_0 is handled apart because its byte is not next to theirs.
    version = op == OP_0 ? 0 : op - (OP_1 - 1);
    program = std::span<const unsigned char>{data() + 2, size() - 2};
    return true;
}

// Copies the program, for callers that must keep it longer than the script.
bool CScript::ExtractWitnessProgram(int& version, std::vector<unsigned char>& program) const
{
    std::span<const unsigned char> view;
    if (!ExtractWitnessProgram(version, view)) return false;
    program.assign(view.begin(), view.end());
    return true;
}

// `pc` must be an iterator into this script; starting it further along tests just the tail. An
// empty range counts as only pushes, while a truncated push does not.
bool CScript::HasOnlyPushes(const_iterator pc) const
{
    ScriptOpcode opcode;
    while (pc < end()) {
        if (!ReadScriptOp(pc, end(), opcode, nullptr)) return false;
        // The numeric bound also lets OP_RESERVED (0x50) through, since it lies between OP_1NEGATE
        // and OP_1.
        if (opcode > OP_16) return false;
    }
    return true;
}

bool CScript::HasOnlyValidOps() const
{
    const_iterator pc = begin();
    ScriptOpcode opcode;
    while (pc < end()) {
        const const_iterator op_start = pc;
        if (!ReadScriptOp(pc, end(), opcode, nullptr)) return false;
        if (opcode > HIGHEST_VALID_OPCODE) return false;
        // The push length is the bytes read minus the prefix; measuring it avoids copying the data.
        if (opcode <= OP_PUSHDATA4) {
            const size_t prefix = opcode < OP_PUSHDATA1 ? 1 : opcode == OP_PUSHDATA1 ? 2 : opcode == OP_PUSHDATA2 ? 3 : 5;
            // For 300 bytes behind OP_PUSHDATA2 the reader moved 303 bytes; less the prefix of 3,
            // that leaves the data size.
            if (static_cast<size_t>(pc - op_start) - prefix > MAX_ELEMENT_BYTES) return false;
        }
    }
    return true;
}

// Static count: branches are not evaluated, so an opcode inside an IF counts whether or not it
// would run. A malformed push ends the walk, and what was counted before it stands.
unsigned int CScript::CountSignatureOps(bool accurate) const
{
    unsigned int count = 0;
    const_iterator pc = begin();
    ScriptOpcode previous = OP_INVALIDOPCODE;
    ScriptOpcode opcode;
    while (pc < end()) {
        if (!ReadScriptOp(pc, end(), opcode, nullptr)) break;
        if (opcode == OP_CHECKSIG || opcode == OP_CHECKSIGVERIFY) {
            ++count;
        } else if (opcode == OP_CHECKMULTISIG || opcode == OP_CHECKMULTISIGVERIFY) {
            // With `accurate` set, the opcode just before gives the number of keys: OP_3
            // CHECKMULTISIG counts 3. If that is not OP_1 to OP_16, or `accurate` is off, the
            // maximum is assumed.
            if (accurate && previous >= OP_1 && previous <= OP_16) {
                count += previous - (OP_1 - 1);
            } else {
                count += MAX_PUBKEYS_PER_MULTISIG;
            }
        }
        previous = opcode;
    }
    return count;
}

// Called on the output script being spent, with the input script as argument. For other output
// types it is simply the accurate count of this script.
unsigned int CScript::CountP2SHSignatureOps(const CScript& input_script) const
{
    if (!IsScriptHashOutput()) return CountSignatureOps(true);

    // The redeem script is the last push of the input script; anything but pushes voids the spend.
    const_iterator pc = input_script.begin();
    std::vector<unsigned char> data;
    ScriptOpcode opcode;
    while (pc < input_script.end()) {
        if (!ReadScriptOp(pc, input_script.end(), opcode, &data)) return 0;
        // `data` is refilled by each read, so after the loop it holds the last push. If that was
        // an opcode such as OP_1, or the input script is empty, `data` is empty and the count is
        // 0.
        if (opcode > OP_16) return 0;
    }
    const CScript redeem_script(data.begin(), data.end());
    return redeem_script.CountSignatureOps(true);
}

// Tells whether `opcode` is the shortest way to push `data`. It covers length-prefixed pushes
// only, so a value that has its own opcode is never minimal here.
bool IsMinimalPush(std::span<const unsigned char> data, ScriptOpcode opcode)
{
    // Only push opcodes carry data; the opcode type cannot be negative, the text names the full range.
    AssertValue(opcode <= OP_PUSHDATA4, __FILE__, __LINE__, __func__, "0 <= opcode && opcode <= OP_PUSHDATA4");
    const size_t size = data.size();
    if (size == 0) return opcode == OP_0;
    // 1 to 16 have OP_1 to OP_16, and the next test covers 0x81, the encoding of -1, which has
    // OP_1NEGATE. A single 0x00 byte passes both and needs a one-byte direct push, because OP_0
    // pushes an empty item instead.
    if (size == 1 && data[0] >= 1 && data[0] <= 16) return false;
    if (size == 1 && data[0] == 0x81) return false;
    // Direct push opcodes equal their length, so 20 bytes must come with opcode 0x14.
    if (size <= 75) return opcode == size;
    if (size <= 255) return opcode == OP_PUSHDATA1;
    if (size <= 65535) return opcode == OP_PUSHDATA2;
    // Past 65535 bytes only OP_PUSHDATA4 can state the length, so there is no shorter choice to
    // compare with.
    return true;
}

// The tapscript opcodes that make a script succeed as soon as they are found. The gaps matter:
// 0x82 is OP_SIZE and 0xba is OP_CHECKSIGADD, both of which keep their normal meaning, and 0xff is
// outside the last range.
bool IsOpSuccessOpcode(ScriptOpcode opcode)
{
    const unsigned int op = opcode;
    return op == 0x50 || op == 0x62 || (op >= 0x7e && op <= 0x81) || (op >= 0x83 && op <= 0x86) ||
           op == 0x89 || op == 0x8a || op == 0x8d || op == 0x8e || (op >= 0x95 && op <= 0x99) ||
           (op >= 0xbb && op <= 0xfe);
}

// The id is RIPEMD160 over SHA256 of the raw script bytes, the 20-byte value that a script hash
// output carries.
ScriptId ComputeScriptId(const CScript& script)
{
    Blob160 id;
    Hash160Hasher{}.Write(std::span<const unsigned char>(script.data(), script.size())).Finalize(std::span<unsigned char, 20>(id.begin(), 20));
    return ScriptId{id};
}
