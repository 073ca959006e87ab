// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Expected counts are worked out by hand from the counting rules and cross-checked with
// test/models/datacarrier.py, a small model of those rules.

#include <script/datacarrier.h>
#include <script/script.h>
#include <test/lib/hex.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

DatacarrierBytes Pair(uint64_t op_return, uint64_t embedded) { return {.op_return_bytes = op_return, .embedded_bytes = embedded}; }

/** A witness v0 script-hash output whose program starts with a blob length and a 6-byte marker. */
CScript StampOutput(uint16_t blob_length, std::string_view marker)
{
    std::vector<unsigned char> script{0x00, 0x20, static_cast<unsigned char>(blob_length >> 8), static_cast<unsigned char>(blob_length)};
    script.insert(script.end(), marker.begin(), marker.end());
    script.resize(34, 0x00);
    return CScript(script.begin(), script.end());
}

const std::string KEY_PUSH = "20" + RepeatText("11", 32);

WitnessStack ScriptPathWitness(const std::string& tapscript_hex, size_t control_block_size)
{
    WitnessStack witness;
    witness.stack = {std::vector<unsigned char>(64, 0xaa), {0x01}, {0x02}, HexBytes(tapscript_hex),
                     std::vector<unsigned char>(control_block_size, 0xc0)};
    return witness;
}

} // namespace

TEST(DatacarrierTest, GeneralScan)
{
    struct Case {
        const char* label;
        std::string script;
        DatacarrierBytes expected;
    };
    const std::vector<Case> cases{
        {"empty", "", Pair(0, 0)},
        {"OP_RETURN and 40 bytes", "6a28" + RepeatText("ab", 40), Pair(42, 0)},
        {"bare OP_RETURN", "6a", Pair(1, 0)},
        {"OP_RETURN after other operations", "516a", Pair(2, 0)},
        {"OP_RETURN after counted data charges the whole", "03aabbcc756a", Pair(6, 0)},
        {"conditional OP_RETURN", "51636a68", Pair(0, 0)},
        {"truncated push", "0501", Pair(0, 2)},
        {"truncated pushdata1", "4c", Pair(0, 1)},
        {"lone OP_ENDIF", "68", Pair(0, 1)},
        {"OP_ELSE then unbalanced OP_ENDIF", "516768", Pair(0, 3)},
        {"envelope of 10 bytes", "00630a" + RepeatText("cd", 10) + "6851", Pair(0, 14)},
        {"envelope with pushdata1", "00634c0a" + RepeatText("cd", 10) + "68", Pair(0, 15)},
        {"envelope with OP_ELSE", "00630a" + RepeatText("cd", 10) + "6768", Pair(0, 15)},
        {"OP_1 OP_IF is no envelope", "51630a" + RepeatText("cd", 10) + "68", Pair(0, 0)},
        {"OP_0 OP_NOTIF is no envelope", "00640a" + RepeatText("cd", 10) + "68", Pair(0, 0)},
        {"nested conditional counted once, then a dropped OP_0", "006351630301020368680075", Pair(0, 12)},
        {"envelope inside a conditional", "5163006303aabbcc6868", Pair(0, 7)},
        {"two envelopes", "006303aabbcc68006301ff68", Pair(0, 12)},
        {"OP_RETURN inside an envelope", "00636a68", Pair(0, 4)},
        {"unclosed envelope counts nothing", "006303aabbcc", Pair(0, 0)},
        {"3-byte push dropped", "03aabbcc75", Pair(0, 5)},
        {"two dropped pushes", "03aabbcc7502aabb7551", Pair(0, 9)},
        {"a second drop adds nothing", "03aabbcc7575", Pair(0, 5)},
        {"OP_1 OP_DROP", "5175", Pair(0, 0)},
        {"OP_0 OP_DROP", "0075", Pair(0, 2)},
        {"operation between push and drop", "03aabbcc6175", Pair(0, 0)},
        {"pushdata2 dropped", "4d0300aabbcc75", Pair(0, 7)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(CountDatacarrierBytes(HexAs<CScript>(c.script), 1, nullptr), c.expected);
        // The scan of an input's script sees the same bytes when its witness is no op-marked spend.
        WitnessStack witness;
        witness.stack = {{0x01}};
        EXPECT_EQ(CountDatacarrierBytes(HexAs<CScript>(c.script), 0, &witness), c.expected);
    }
}

TEST(DatacarrierTest, DeepEnvelopeIsOneWalk)
{
    // OP_0, 100000 OP_IF, 100000 OP_ENDIF: one envelope spanning the whole script.
    constexpr size_t depth = 100000;
    std::vector<unsigned char> bytes{OP_0};
    bytes.insert(bytes.end(), depth, OP_IF);
    bytes.insert(bytes.end(), depth, OP_ENDIF);
    const CScript script(bytes.begin(), bytes.end());
    EXPECT_EQ(CountDatacarrierBytes(script, 1, nullptr), Pair(0, 2 * depth + 1));
}

TEST(DatacarrierTest, StampOutputs)
{
    struct Case {
        uint16_t blob_length;
        std::string marker;
        uint64_t remaining;
        uint64_t expected;
    };
    const std::vector<Case> cases{
        {94, "stamp:", 3, 123},  // 2 + 94 bytes need 3 programs
        {94, "stamp:", 4, 123},
        {94, "stamp:", 2, 0},
        {94, "STAMP:", 3, 123},
        {62, "sTaMp:", 2, 82},
        {94, "STAMP;", 3, 0},
        {94, std::string("stamp\x1a", 6), 3, 0}, // 0x1a | 0x20 is ':', but the colon must be exact
        {94, "st@mp:", 3, 0},
        {0, "stamp:", 1, 41},
        {30, "stamp:", 1, 41},   // 32 bytes: one program
        {31, "stamp:", 1, 0},    // 33 bytes: two programs
        {31, "stamp:", 2, 82},
        {65535, "stamp:", 2048, 0},
        {65535, "stamp:", 2049, 2049 * 41},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.blob_length) + " " + c.marker + " " + std::to_string(c.remaining));
        const CScript script = StampOutput(c.blob_length, c.marker);
        EXPECT_EQ(CountStampDataBytes(script, c.remaining), c.expected);
        // When the stamp rule does not apply, the general scan finds nothing in a witness program.
        EXPECT_EQ(CountDatacarrierBytes(script, c.remaining, nullptr), Pair(0, c.expected));
    }

    // Only a 34-byte OP_0 <32 bytes> script can be a stamp output.
    const CScript stamp = StampOutput(0, "stamp:");
    CScript v1 = stamp;
    v1[0] = OP_1;
    EXPECT_EQ(CountStampDataBytes(v1, 10), 0u);
    CScript longer = stamp;
    longer.push_back(0x00);
    EXPECT_EQ(CountStampDataBytes(longer, 10), 0u);
    EXPECT_EQ(CountStampDataBytes(CScript{}, 10), 0u);
}

TEST(DatacarrierTest, OpMarkedTapscript)
{
    struct Case {
        const char* label;
        std::string tapscript;
        size_t control_block_size;
        uint32_t expected;
    };
    const std::vector<Case> cases{
        // 64 + 73 - 2 * 34: two key checks are not data.
        {"two key checks and the marker", KEY_PUSH + "ad" + KEY_PUSH + "ad" + "026f70" "75" "51", 65, 69},
        {"checksig is not deducted", KEY_PUSH + "ac" + "026f70" "75", 65, 102},
        {"marker through pushdata1", "4c026f70" "75" + KEY_PUSH + "ad", 65, 69},
        {"read failure ends the walk after the marker", "026f70" "4c", 65, 68},
        {"three-byte push is no marker", "036f7071" "75" + KEY_PUSH + "ad", 65, 0},
        {"33-byte control block", "026f70", 33, 0},
        {"no marker", KEY_PUSH + "ad" "51", 65, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const WitnessStack witness = ScriptPathWitness(c.tapscript, c.control_block_size);
        EXPECT_EQ(CountOpMarkedTapscriptBytes(witness), c.expected);
        // OP_1 alone would count nothing: any count comes from the witness.
        EXPECT_EQ(CountDatacarrierBytes(HexAs<CScript>("51"), 0, &witness), Pair(0, c.expected));
    }

    WitnessStack six = ScriptPathWitness("026f70", 65);
    six.stack.push_back({});
    EXPECT_EQ(CountOpMarkedTapscriptBytes(six), 0u);
    WitnessStack four = ScriptPathWitness("026f70", 65);
    four.stack.erase(four.stack.begin());
    EXPECT_EQ(CountOpMarkedTapscriptBytes(four), 0u);
    EXPECT_EQ(CountOpMarkedTapscriptBytes(WitnessStack{}), 0u);
}

TEST(DatacarrierTest, MethodOrder)
{
    // A stamp output is charged by the stamp rule even when a witness is given.
    const WitnessStack marked = ScriptPathWitness("026f70", 65);
    EXPECT_EQ(CountDatacarrierBytes(StampOutput(0, "stamp:"), 1, &marked), Pair(0, 41));
    // An op-marked spend wins over what the scan would find in the script.
    EXPECT_EQ(CountDatacarrierBytes(HexAs<CScript>("6a28" + RepeatText("ab", 40)), 0, &marked), Pair(0, 64 + 3));
}
