// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <script/script.h>

#include <crypto/hex_base.h>
#include <test/lib/hex.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> Bytes(std::initializer_list<unsigned char> b) { return std::vector<unsigned char>(b); }

TEST(ScriptTest, OpcodeNames)
{
    const std::pair<unsigned int, const char*> cases[] = {
        {0x00, "0"},
        {0x01, "OP_UNKNOWN"},
        {0x4b, "OP_UNKNOWN"},
        {0x4c, "OP_PUSHDATA1"},
        {0x4d, "OP_PUSHDATA2"},
        {0x4e, "OP_PUSHDATA4"},
        {0x4f, "-1"},
        {0x50, "OP_RESERVED"},
        {0x51, "1"},
        {0x60, "16"},
        {0x61, "OP_NOP"},
        {0x9d, "OP_NUMEQUALVERIFY"},
        {0xac, "OP_CHECKSIG"},
        {0xb1, "OP_CHECKLOCKTIMEVERIFY"},
        {0xb9, "OP_NOP10"},
        {0xba, "OP_CHECKSIGADD"},
        {0xbb, "OP_UNKNOWN"},
        {0xfe, "OP_UNKNOWN"},
        {0xff, "OP_INVALIDOPCODE"},
    };
    for (const auto& [op, name] : cases) {
        EXPECT_EQ(OpcodeName(static_cast<ScriptOpcode>(op)), name) << "opcode " << op;
    }
}

TEST(ScriptTest, EveryNamedOpcodeBetween0x61And0xbaHasItsOwnName)
{
    // The range has no gaps: each byte has a constant, named after itself with the OP_ prefix.
    for (unsigned int op = 0x61; op <= 0xba; ++op) {
        const std::string name = OpcodeName(static_cast<ScriptOpcode>(op));
        EXPECT_EQ(name.rfind("OP_", 0), 0U) << op;
        EXPECT_NE(name, "OP_UNKNOWN") << op;
    }
}

TEST(ScriptTest, OperatorAppendsOpcodeByte)
{
    CScript s;
    s << OP_DUP << OP_HASH160 << 0x00 << 0xff;
    EXPECT_EQ(HexOf(s), "76a900ff");
}

TEST(ScriptTest, OperatorRejectsOutOfRangeOpcodeAndLeavesScriptUnchanged)
{
    CScript s;
    s << OP_1;
    for (int bad : {-1, 256, 1000}) {
        try {
            s << bad;
            FAIL() << "accepted " << bad;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "CScript::operator<<(): invalid opcode");
        }
    }
    EXPECT_EQ(HexOf(s), "51");
}

TEST(ScriptTest, PushDataPrefixes)
{
    struct Case {
        size_t len;
        std::string prefix;
    };
    const Case cases[] = {
        {0, "00"},
        {1, "01"},
        {75, "4b"},
        {76, "4c4c"},
        {255, "4cff"},
        {256, "4d0001"},
        {65535, "4dffff"},
        {65536, "4e00000100"},
    };
    for (const auto& c : cases) {
        const std::vector<unsigned char> data(c.len, 0xab);
        CScript s;
        s.PushData(data);
        ASSERT_EQ(s.size(), c.prefix.size() / 2 + c.len) << c.len;
        EXPECT_EQ(HexStrOf(std::span<const unsigned char>(s.data(), c.prefix.size() / 2)), c.prefix) << c.len;
        EXPECT_TRUE(std::all_of(s.begin() + c.prefix.size() / 2, s.end(), [](unsigned char b) { return b == 0xab; }));

        CScript prefix_only;
        prefix_only.AppendPushLength(static_cast<uint32_t>(c.len));
        EXPECT_EQ(HexOf(prefix_only), c.prefix);
    }
}

TEST(ScriptTest, PushInteger)
{
    const std::pair<int64_t, const char*> cases[] = {
        {0, "00"},
        {-1, "4f"},
        {1, "51"},
        {16, "60"},
        {17, "0111"},
        {-2, "0182"},
        {127, "017f"},
        {128, "028000"},
        {255, "02ff00"},
        {256, "020001"},
        {-128, "028080"},
        {-255, "02ff80"},
        {486604799, "04ffff001d"},
    };
    for (const auto& [n, hex] : cases) {
        CScript s;
        s.PushInteger(n);
        EXPECT_EQ(HexOf(s), hex) << n;
    }
}

TEST(ScriptTest, ScriptNumberEncoding)
{
    const std::pair<int64_t, const char*> cases[] = {
        {0, ""},
        {1, "01"},
        {127, "7f"},
        {128, "8000"},
        {255, "ff00"},
        {256, "0001"},
        {-1, "81"},
        {-128, "8080"},
        {-255, "ff80"},
        {4, "04"},
        {0x7fffffff, "ffffff7f"},
        {-0x7fffffff, "ffffffff"},
        {0x80000000LL, "0000008000"},
        {INT64_MAX, "ffffffffffffff7f"},
        {INT64_MIN, "000000000000008080"},
    };
    for (const auto& [n, hex] : cases) {
        EXPECT_EQ(HexStrOf(ScriptNumber::ToBytes(n)), hex) << n;
        EXPECT_EQ(HexStrOf(ScriptNumber(n).ToBytes()), hex) << n;
    }
}

TEST(ScriptTest, ScriptNumberDecoding)
{
    const std::pair<std::vector<unsigned char>, int64_t> cases[] = {
        {{}, 0},
        {Bytes({0x01}), 1},
        {Bytes({0x81}), -1},
        {Bytes({0x80, 0x00}), 128},
        {Bytes({0xff, 0x80}), -255},
        {Bytes({0x00, 0x01}), 256},
        {Bytes({0xff, 0xff, 0xff, 0x7f}), 0x7fffffff},
        {Bytes({0xff, 0xff, 0xff, 0xff}), -0x7fffffff},
        {Bytes({0xff, 0xff, 0xff, 0xff, 0x00}), 0xffffffffLL},
    };
    for (const auto& [bytes, value] : cases) {
        EXPECT_EQ(ScriptNumber(bytes, true, 5).GetInt64(), value) << HexStrOf(bytes);
    }
    // Non-minimal strings still decode when minimality is not required.
    EXPECT_EQ(ScriptNumber(Bytes({0x00}), false, 4).GetInt64(), 0);
    EXPECT_EQ(ScriptNumber(Bytes({0x80}), false, 4).GetInt64(), 0);
    EXPECT_EQ(ScriptNumber(Bytes({0x01, 0x00}), false, 4).GetInt64(), 1);
    EXPECT_EQ(ScriptNumber(Bytes({0x01, 0x80}), false, 4).GetInt64(), -1);
}

TEST(ScriptTest, ScriptNumberErrors)
{
    const auto expect_error = [](const std::vector<unsigned char>& bytes, bool minimal, size_t max, const char* text) {
        try {
            ScriptNumber n(bytes, minimal, max);
            ADD_FAILURE() << "accepted " << HexStrOf(bytes) << " = " << n.GetInt64();
        } catch (const scriptnum_error& e) {
            EXPECT_STREQ(e.what(), text) << HexStrOf(bytes);
        }
    };
    expect_error(Bytes({0x01, 0x00, 0x00, 0x00, 0x00}), true, 4, "script number overflow");
    expect_error(Bytes({0x01, 0x00, 0x00, 0x00, 0x00}), false, 4, "script number overflow");
    for (const auto& bytes : {Bytes({0x00}), Bytes({0x80}), Bytes({0x00, 0x80}), Bytes({0x01, 0x00})}) {
        expect_error(bytes, true, 4, "non-minimally encoded script number");
    }
}

TEST(ScriptTest, ScriptNumberClampsTo32Bits)
{
    EXPECT_EQ(ScriptNumber(int64_t{0xffffffffLL}).GetInt32(), INT32_MAX);
    EXPECT_EQ(ScriptNumber(int64_t{-0xffffffffLL}).GetInt32(), INT32_MIN);
    EXPECT_EQ(ScriptNumber(int64_t{-5}).GetInt32(), -5);
}

TEST(ScriptTest, EncodeSmallNumberOpcodes)
{
    EXPECT_EQ(CScript::EncodeOP_N(0), OP_0);
    EXPECT_EQ(CScript::EncodeOP_N(1), OP_1);
    EXPECT_EQ(CScript::EncodeOP_N(16), OP_16);
}

struct ReadResult {
    bool ok;
    ScriptOpcode opcode;
    std::vector<unsigned char> data;
    size_t consumed;
};

ReadResult ReadOne(const std::vector<unsigned char>& bytes)
{
    const CScript script(bytes.begin(), bytes.end());
    CScript::const_iterator pc = script.begin();
    ReadResult r;
    r.data = {0xde, 0xad}; // must be replaced
    r.ok = ReadScriptOp(pc, script.end(), r.opcode, &r.data);
    r.consumed = static_cast<size_t>(pc - script.begin());
    return r;
}

TEST(ScriptTest, ReadScriptOpFailures)
{
    for (const auto& bytes : {Bytes({}), Bytes({0x4c}), Bytes({0x02, 0xaa}), Bytes({0x4d, 0x01}), Bytes({0x4e, 0x00, 0x00, 0x00}),
                              Bytes({0x4e, 0xff, 0xff, 0xff, 0xff, 0x00}), Bytes({0x4c, 0x02, 0x00})}) {
        const ReadResult r = ReadOne(bytes);
        EXPECT_FALSE(r.ok) << HexStrOf(bytes);
        EXPECT_EQ(r.opcode, OP_INVALIDOPCODE) << HexStrOf(bytes);
        EXPECT_TRUE(r.data.empty()) << HexStrOf(bytes);
    }
}

TEST(ScriptTest, ReadScriptOpSuccesses)
{
    struct Case {
        std::vector<unsigned char> bytes;
        ScriptOpcode opcode;
        std::vector<unsigned char> data;
        size_t consumed;
    };
    const Case cases[] = {
        {Bytes({0x00}), OP_0, {}, 1},
        {Bytes({0x01, 0x7f, 0xac}), static_cast<ScriptOpcode>(0x01), Bytes({0x7f}), 2},
        {Bytes({0x4c, 0x00}), OP_PUSHDATA1, {}, 2},
        // A non-minimal push still reads.
        {Bytes({0x4d, 0x01, 0x00, 0xaa}), OP_PUSHDATA2, Bytes({0xaa}), 4},
        {Bytes({0x4e, 0x02, 0x00, 0x00, 0x00, 0xbb, 0xcc}), OP_PUSHDATA4, Bytes({0xbb, 0xcc}), 7},
        {Bytes({0xac, 0x00}), OP_CHECKSIG, {}, 1},
        {Bytes({0xff}), OP_INVALIDOPCODE, {}, 1},
    };
    for (const auto& c : cases) {
        const ReadResult r = ReadOne(c.bytes);
        EXPECT_TRUE(r.ok) << HexStrOf(c.bytes);
        EXPECT_EQ(r.opcode, c.opcode) << HexStrOf(c.bytes);
        EXPECT_EQ(r.data, c.data) << HexStrOf(c.bytes);
        EXPECT_EQ(r.consumed, c.consumed) << HexStrOf(c.bytes);
    }
}

TEST(ScriptTest, ReadScriptOpWalksAScriptWithoutCopyingWhenNotAsked)
{
    CScript s;
    s << OP_DUP << OP_HASH160;
    s.PushData(std::vector<unsigned char>(20, 0x11));
    s << OP_EQUALVERIFY << OP_CHECKSIG;
    std::vector<ScriptOpcode> ops;
    CScript::const_iterator pc = s.begin();
    ScriptOpcode op;
    while (ReadScriptOp(pc, s.end(), op, nullptr)) ops.push_back(op);
    EXPECT_EQ(pc, s.end());
    EXPECT_EQ(ops, (std::vector<ScriptOpcode>{OP_DUP, OP_HASH160, static_cast<ScriptOpcode>(20), OP_EQUALVERIFY, OP_CHECKSIG}));
}

TEST(ScriptTest, ScriptsUpTo36BytesStayInline)
{
    CScript s(std::vector<unsigned char>(36, 1));
    EXPECT_EQ(s.allocated_memory(), 0U);
    s << OP_CHECKSIG;
    // Growing past the inline room allocates half as much again.
    EXPECT_EQ(s.capacity(), 55U);
    const CScript copy = CScript(s.begin(), s.begin() + 36);
    EXPECT_EQ(copy.allocated_memory(), 0U);
}

TEST(ScriptTest, ScriptOrderAndEquality)
{
    const CScript a(Bytes({0xff}));
    const CScript b(Bytes({0x00, 0x00}));
    const CScript c(Bytes({0x00, 0x01}));
    EXPECT_TRUE(a < b); // shorter first
    EXPECT_TRUE(b < c);
    EXPECT_FALSE(c < b);
    EXPECT_EQ(b, CScript(Bytes({0x00, 0x00})));
    EXPECT_NE(b, c);
}

TEST(ScriptTest, WitnessText)
{
    CScriptWitness w;
    EXPECT_EQ(w.ToString(), "CScriptWitness()");
    EXPECT_TRUE(w.IsNull());
    w.stack = {Bytes({0x01, 0x02}), {}};
    EXPECT_EQ(w.ToString(), "CScriptWitness(0102, )");
    w.stack.push_back(Bytes({0xab}));
    EXPECT_EQ(w.ToString(), "CScriptWitness(0102, , ab)");
    EXPECT_FALSE(w.IsNull());
    w.SetNull();
    EXPECT_TRUE(w.IsNull());
}

} // namespace
