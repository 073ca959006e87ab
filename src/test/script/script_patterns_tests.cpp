// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <script/script.h>
#include <test/script/interpreter_test_util.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace script_test;

namespace {

// Copies the bytes as they are and adds no push opcode, so truncated and otherwise malformed
// scripts can be built.
CScript Raw(const std::string& hex)
{
    const Bytes b = HexBytes(hex);
    return CScript(b.begin(), b.end());
}

// n counts bytes, hence two digits for each.
std::string Zeros(size_t n) { return std::string(2 * n, '0'); }

TEST(ScriptPatternTest, OutputPatterns)
{
    // The whole script must be 23 bytes: a9, 14, a 20-byte hash and 87. The variants below each
    // break one part: the last opcode, the total length, or the push length while the total stays
    // 23.
    EXPECT_TRUE(Raw("a914" + Zeros(20) + "87").IsScriptHashOutput());
    EXPECT_FALSE(Raw("a914" + Zeros(20) + "88").IsScriptHashOutput());
    EXPECT_FALSE(Raw("a914" + Zeros(21) + "87").IsScriptHashOutput());
    EXPECT_FALSE(Raw("a913" + Zeros(20) + "87").IsScriptHashOutput());

    EXPECT_TRUE(Raw("0020" + Zeros(32)).IsWitnessScriptHashOutput());
    // Version 0 with a 20-byte program has the right version but not the 32 bytes needed here; the
    // next line has the right size under version 1.
    EXPECT_FALSE(Raw("0014" + Zeros(20)).IsWitnessScriptHashOutput());
    EXPECT_FALSE(Raw("5120" + Zeros(32)).IsWitnessScriptHashOutput());

    EXPECT_TRUE(Raw("51024e73").IsAnchorOutput());
    EXPECT_FALSE(Raw("51024e74").IsAnchorOutput());
    EXPECT_FALSE(Raw("52024e73").IsAnchorOutput());
    // Takes the version and program after extraction, so the opcode 51 appears as 1 and the push
    // length is gone.
    EXPECT_TRUE(CScript::IsAnchorProgram(1, HexBytes("4e73")));
    EXPECT_FALSE(CScript::IsAnchorProgram(0, HexBytes("4e73")));
    EXPECT_FALSE(CScript::IsAnchorProgram(1, HexBytes("4e7300")));
}

TEST(ScriptPatternTest, WitnessPrograms)
{
    // The version and program fields are compared for accepted scripts only; in rejected rows they
    // are placeholders.
    struct Case {
        std::string hex;
        bool ok;
        int version;
        std::string program;
    };
    // An accepted script is 4 to 42 bytes: a version opcode, then one direct push that covers
    // exactly the rest. For 6028, 60 hex means version 16 and 28 hex is 40, so the total is 42;
    // 5029 would need 43.
    const std::vector<Case> cases{
        {"0014" + std::string(40, 'a'), true, 0, std::string(40, 'a')},
        {"51024e73", true, 1, "4e73"},
        {"0002aabb", true, 0, "aabb"},
        {"6028" + std::string(80, 'b'), true, 16, std::string(80, 'b')},
        {"0001aa", false, 0, ""},                       // 3 bytes
        {"4f020000", false, 0, ""},                     // OP_1NEGATE is no version
        {"5029" + std::string(82, 'b'), false, 0, ""},  // 43 bytes
        {"0014" + std::string(38, 'a'), false, 0, ""},  // push runs past the end
        {"0013" + std::string(40, 'a'), false, 0, ""},  // push ends early
        {"004c02aabb", false, 0, ""},                   // not a direct push
        {"6102aabb", false, 0, ""},                     // OP_NOP is no version
    };
    for (const Case& c : cases) {
        // No version is -1, so a success that forgot to set the output would be noticed.
        int version = -1;
        std::vector<unsigned char> program;
        EXPECT_EQ(Raw(c.hex).ExtractWitnessProgram(version, program), c.ok) << c.hex;
        if (c.ok) {
            EXPECT_EQ(version, c.version) << c.hex;
            EXPECT_EQ(Hex(program), c.program) << c.hex;
        }
    }
}

TEST(ScriptPatternTest, PushOnlyAndValidOps)
{
    EXPECT_TRUE(Raw("").HasOnlyPushes());
    // Opcodes up to 60 hex count as pushes, including 50, which pushes nothing. The next line
    // shows 61 as the first that does not.
    EXPECT_TRUE(Raw("004f505160" "02aabb" "4c01cc").HasOnlyPushes());
    EXPECT_FALSE(Raw("0061").HasOnlyPushes());
    EXPECT_FALSE(Raw("02aa").HasOnlyPushes());
    const CScript op_return_data = Raw("6a02aabb");
    EXPECT_FALSE(op_return_data.HasOnlyPushes());
    // Starting one opcode later skips the 6a and checks just the data behind it.
    EXPECT_TRUE(op_return_data.HasOnlyPushes(op_return_data.begin() + 1));

    EXPECT_TRUE(Raw("").HasOnlyValidOps());
    // Looks at opcodes and push sizes, not at meaning. b9 is the highest opcode accepted here, and
    // ba is already refused.
    EXPECT_TRUE(Raw("b9ac63676800").HasOnlyValidOps());
    EXPECT_FALSE(Raw("ba").HasOnlyValidOps());
    EXPECT_FALSE(Raw("ff").HasOnlyValidOps());
    EXPECT_FALSE(Raw("02aa").HasOnlyValidOps());
    // 520 bytes is the largest push allowed.
    CScript push520, push521;
    push520.PushData(Bytes(520, 1));
    push521.PushData(Bytes(521, 1));
    EXPECT_TRUE(push520.HasOnlyValidOps());
    EXPECT_FALSE(push521.HasOnlyValidOps());
    // The length is little-endian: 09 02 00 00 is 0x0209 = 521. The data is then inserted without
    // a push prefix of its own, showing that the limit holds for the four-byte length form too.
    CScript push521_pd4 = Raw("4e09020000");
    const Bytes data(521, 1);
    push521_pd4.Insert(push521_pd4.end(), data.begin(), data.end());
    EXPECT_FALSE(push521_pd4.HasOnlyValidOps());
}

TEST(ScriptPatternTest, MinimalPushes)
{
    struct Case {
        size_t size;
        // Fills the whole buffer, not just its first byte; it matters for one-byte pushes, where
        // the value decides.
        unsigned char first;
        ScriptOpcode opcode;
        bool minimal;
    };
    // Values 1 to 16 and 81 hex have their own opcodes, so pushing them as a byte is not minimal:
    // 10 hex fails and 11 hex passes. A 00 byte passes because OP_0 pushes an empty element
    // instead. For longer data the changes of form lie at 75/76, 255/256 and 65535/65536.
    const std::vector<Case> cases{
        {0, 0, OP_0, true},
        {0, 0, OP_PUSHDATA1, false},
        {1, 0x05, static_cast<ScriptOpcode>(1), false},
        {1, 0x10, static_cast<ScriptOpcode>(1), false},
        {1, 0x11, static_cast<ScriptOpcode>(1), true},
        {1, 0x00, static_cast<ScriptOpcode>(1), true},
        {1, 0x81, static_cast<ScriptOpcode>(1), false},
        {1, 0x80, static_cast<ScriptOpcode>(1), true},
        {1, 0x11, OP_PUSHDATA1, false},
        {75, 0xaa, static_cast<ScriptOpcode>(75), true},
        {75, 0xaa, OP_PUSHDATA1, false},
        {76, 0xaa, OP_PUSHDATA1, true},
        {255, 0xaa, OP_PUSHDATA1, true},
        {255, 0xaa, OP_PUSHDATA2, false},
        {256, 0xaa, OP_PUSHDATA2, true},
        {256, 0xaa, OP_PUSHDATA4, false},
        {65535, 0xaa, OP_PUSHDATA2, true},
        {65536, 0xaa, OP_PUSHDATA4, true},
    };
    for (const Case& c : cases) {
        Bytes data(c.size, c.first);
        EXPECT_EQ(IsMinimalPush(data, c.opcode), c.minimal) << c.size << " " << int{c.opcode};
    }
}

TEST(ScriptPatternTest, SuccessOpcodes)
{
    int count = 0;
    for (int op = 0; op <= 0xff; ++op) {
        if (IsOpSuccessOpcode(static_cast<ScriptOpcode>(op))) ++count;
    }
    // The total over all 256 values catches an extra or missing opcode that the samples below do
    // not touch.
    EXPECT_EQ(count, 87);
    for (int op : {0x50, 0x62, 0x7e, 0x81, 0x83, 0x86, 0x89, 0x8a, 0x8d, 0x8e, 0x95, 0x99, 0xbb, 0xfe}) {
        EXPECT_TRUE(IsOpSuccessOpcode(static_cast<ScriptOpcode>(op))) << op;
    }
    for (int op : {0x4f, 0x51, 0x61, 0x82, 0x87, 0x8b, 0x94, 0x9a, 0xba, 0xff}) {
        EXPECT_FALSE(IsOpSuccessOpcode(static_cast<ScriptOpcode>(op))) << op;
    }
}

TEST(ScriptPatternTest, SignatureOperationCounts)
{
    // Without the accurate flag a multisig counts as 20, whatever precedes it. With the flag, a
    // preceding OP_1 to OP_16 gives the count, so 52 yields 2. OP_0 is not in that range and falls
    // back to 20.
    EXPECT_EQ(Raw("52ae").CountSignatureOps(false), 20U);
    EXPECT_EQ(Raw("52ae").CountSignatureOps(true), 2U);
    EXPECT_EQ(Raw("00ae").CountSignatureOps(true), 20U);
    EXPECT_EQ(Raw("00ae").CountSignatureOps(false), 20U);
    EXPECT_EQ(Raw("60af").CountSignatureOps(true), 16U);
    // ac and ad count one each; ba adds nothing.
    EXPECT_EQ(Raw("acadba").CountSignatureOps(true), 2U);
    EXPECT_EQ(Raw("ac" "05aa").CountSignatureOps(true), 1U);     // stops at the truncated push
    EXPECT_EQ(Raw("ac" "05aaac").CountSignatureOps(true), 1U);   // the truncated push swallows the rest
    EXPECT_EQ(Raw("0101ae").CountSignatureOps(true), 20U);       // a pushed 1 is no OP_1

    // A 2-of-2 multisig with two 33-byte keys (21 hex), so its accurate count is 2.
    const CScript redeem = Raw("52" "21" + std::string(66, '2') + "21" + std::string(66, '3') + "52ae");
    CScript input = Raw("00");
    // The redeem script has to be the last push of the input, as that is the element counted for a
    // P2SH output.
    input.PushData(Bytes(redeem.begin(), redeem.end()));
    const Blob160 id = ComputeScriptId(redeem);
    CScript p2sh = Raw("a914");
    // a914 already holds the push length, so the 20 hash bytes go in raw.
    p2sh.Insert(p2sh.end(), id.begin(), id.end());
    p2sh << OP_EQUAL;
    EXPECT_EQ(p2sh.CountP2SHSignatureOps(input), 2U);
    // 61 is not a push, and an input with anything but pushes counts as 0 even though the redeem
    // script is still its last element.
    CScript with_nop = Raw("61");
    with_nop.PushData(Bytes(redeem.begin(), redeem.end()));
    EXPECT_EQ(p2sh.CountP2SHSignatureOps(with_nop), 0U);
    EXPECT_EQ(p2sh.CountP2SHSignatureOps(CScript{}), 0U);
    // Not a P2SH output: the accurate count of the output itself.
    EXPECT_EQ(redeem.CountP2SHSignatureOps(input), 2U);
}

TEST(ScriptPatternTest, ScriptIds)
{
    const ScriptId one = ComputeScriptId(Raw("51"));
    // Fixed expected values, compared in stored byte order, so a change of hash or of byte order
    // shows up even if the code building and matching P2SH outputs changed along with it.
    EXPECT_EQ(Hex(std::span<const unsigned char>{one.begin(), one.end()}), "da1745e9b549bd0bfa1a569971c77eba30cd5a4b");
    const ScriptId p2pkh = ComputeScriptId(Raw("76a914" + Zeros(20) + "88ac"));
    EXPECT_EQ(Hex(std::span<const unsigned char>{p2pkh.begin(), p2pkh.end()}), "fc696d1f3995bc7d9c8e63839d266518658481f5");
}

} // namespace
