// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <test/lib/hex.h>
#include <util/asmap.h>

#include <test/lib/scratch_dir.h>
#include <test/util/log_capture.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The maps below were built with test/models/asmap_encoder.py, an encoder written apart from
// the code under test; the expected lookups follow from the ranges each map was built for.

namespace {

/** File bit order: least significant bit of each byte first. */
std::vector<bool> MapBits(const std::string& hex)
{
    std::vector<bool> bits;
    for (const uint8_t byte : HexBytes(hex)) {
        // The byte 0x07 gives 1, 1, 1 and then five zeros. Reading from the top bit instead would
        // turn every instruction code in the map around.
        for (int k{0}; k < 8; ++k) bits.push_back(((byte >> k) & 1) != 0);
    }
    return bits;
}

/** Address bit order: most significant bit of each byte first. */
std::vector<bool> AddrBits(const std::array<uint8_t, 16>& addr)
{
    std::vector<bool> bits;
    for (const uint8_t byte : addr) {
        // The byte 0x20 gives 0, 0, 1 and then five zeros, so a prefix of n address bits is simply
        // the first n elements.
        for (int k{7}; k >= 0; --k) bits.push_back(((byte >> k) & 1) != 0);
    }
    return bits;
}

// Writes an IPv4 address in its IPv6-mapped form, ::ffff:a.b.c.d. The first 96 bits are therefore
// the same for every IPv4 address, and the address proper starts at bit 96.
std::vector<bool> IPv4Bits(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    return AddrBits({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, a, b, c, d});
}

std::vector<bool> Bits(std::initializer_list<int> values)
{
    std::vector<bool> out;
    for (const int v : values) out.push_back(v != 0);
    return out;
}

// 0.0.0.0/1: 10.0.0.0/8 -> 65000, rest -> 1000; 128.0.0.0/2 -> 3; 192.0.0.0/6 -> 33521664,
// rest of 192.0.0.0/2 -> 7; everything outside ::ffff:0:0/96 -> 1000.
const std::string TREE_MAP{
    "073edf1f607f80fd01f607d81f607f80fd01f607d81f607f80fdfff7ff4fde0f25dff30000400700db07f8ffffff0f"};
// 2001::/16 -> 42, no default.
const std::string NO_DEFAULT_MAP{"fb13ec0f088012"};

TEST(AsmapTest, DecodeValueCodes)
{
    // Decodes one value from the start of the bits and also checks how many were consumed, since a
    // wrong count would make the next instruction start in the wrong place.
    const auto decode = [](const std::vector<bool>& bits, uint32_t minval, std::span<const uint8_t> sizes,
                           std::ptrdiff_t expect_used) {
        auto pos{bits.cbegin()};
        const uint32_t value{DecodeASMapValue(pos, bits.cend(), minval, sizes)};
        EXPECT_EQ(pos - bits.cbegin(), expect_used);
        return value;
    };
    // Instruction codes: 0, 10, 110, 111.
    EXPECT_EQ(decode(Bits({0, 1}), 0, INSTRUCTION_CODE_SIZES, 1), 0u);
    EXPECT_EQ(decode(Bits({1, 0, 1}), 0, INSTRUCTION_CODE_SIZES, 2), 1u);
    EXPECT_EQ(decode(Bits({1, 1, 0}), 0, INSTRUCTION_CODE_SIZES, 3), 2u);
    EXPECT_EQ(decode(Bits({1, 1, 1}), 0, INSTRUCTION_CODE_SIZES, 3), 3u);
    // Input that ends inside a code gives the invalid marker, with the bits that were there
    // consumed.
    EXPECT_EQ(decode(Bits({1, 1}), 0, INSTRUCTION_CODE_SIZES, 2), INVALID_ASMAP_VALUE);
    EXPECT_EQ(decode(Bits({}), 0, INSTRUCTION_CODE_SIZES, 0), INVALID_ASMAP_VALUE);

    // Smallest and largest of each argument code.
    EXPECT_EQ(decode(std::vector<bool>(16, false), 1, ASN_CODE_SIZES, 16), 1u);
    // Nine continuation bits select the last size class, which needs no stop bit, and 24 value
    // bits follow. The classes of 15 to 24 bits cover 2^15 + ... + 2^24 = 2^25 - 2^15 values, so
    // counting from 1 the largest is that same number, 33,521,664.
    EXPECT_EQ(decode(std::vector<bool>(9 + 24, true), 1, ASN_CODE_SIZES, 33), (1u << 25) - (1u << 15));
    EXPECT_EQ(decode(Bits({0, 0}), 2, MATCH_CODE_SIZES, 2), 2u);
    EXPECT_EQ(decode(std::vector<bool>(7 + 8, true), 2, MATCH_CODE_SIZES, 15), 511u);
    EXPECT_EQ(decode(std::vector<bool>(6, false), 17, JUMP_CODE_SIZES, 6), 17u);
    // 25 continuation bits and 30 value bits: 17 + (2^5 + ... + 2^29) + (2^30 - 1) = 2^31 - 16.
    // The next check drops one bit and must fail rather than return a shortened value.
    EXPECT_EQ(decode(std::vector<bool>(25 + 30, true), 17, JUMP_CODE_SIZES, 55), 2147483632u);
    EXPECT_EQ(decode(std::vector<bool>(25 + 29, true), 17, JUMP_CODE_SIZES, 54), INVALID_ASMAP_VALUE);

    // Second size class of the AS number: continuation 1, stop 0, then 16 bits 0...01.
    std::vector<bool> asn{true, false};
    for (int i{0}; i < 15; ++i) asn.push_back(false);
    asn.push_back(true);
    // The minimum 1, plus the 2^15 values of the first class that are skipped, plus the value 1
    // read from the 16 bits: 32,770.
    EXPECT_EQ(decode(asn, 1, ASN_CODE_SIZES, 18), 1u + (1u << 15) + 1u);
}

TEST(AsmapTest, SmallestMaps)
{
    // RETURN_ASN with AS number 1, then seven zero padding bits.
    const std::vector<bool> one{MapBits("000000")};
    ASSERT_TRUE(CheckASMap(one, 128));
    // The program returns before reading any address bit, so every address gets the same answer.
    EXPECT_EQ(InterpretASMap(one, IPv4Bits(1, 2, 3, 4)), 1u);
    EXPECT_EQ(InterpretASMap(one, AddrBits({0x20, 0x01})), 1u);

    // The lowest bit of the third byte is bit 16, the last of the 15 value bits. The value read is
    // 1, added to the minimum of 1.
    const std::vector<bool> two{MapBits("000001")};
    ASSERT_TRUE(CheckASMap(two, 128));
    EXPECT_EQ(InterpretASMap(two, IPv4Bits(8, 8, 8, 8)), 2u);
}

TEST(AsmapTest, TreeLookups)
{
    const std::vector<bool> map{MapBits(TREE_MAP)};
    ASSERT_TRUE(CheckASMap(map, 128));
    struct Case {
        std::array<uint8_t, 4> v4;
        uint32_t asn;
    };
    for (const Case& c : std::vector<Case>{
             {{10, 1, 2, 3}, 65000},
             {{10, 255, 255, 255}, 65000},
             {{11, 0, 0, 0}, 1000},
             {{127, 255, 255, 255}, 1000},
             {{0, 0, 0, 0}, 1000},
             {{128, 0, 0, 1}, 3},
             {{191, 255, 0, 0}, 3},
             {{192, 168, 1, 1}, 33521664},
             {{195, 0, 0, 0}, 7},
             {{196, 0, 0, 0}, 7},
             {{255, 255, 255, 255}, 7},
         }) {
        // The octets are cast to int for the message because a uint8_t would be printed as a
        // character.
        EXPECT_EQ(InterpretASMap(map, IPv4Bits(c.v4[0], c.v4[1], c.v4[2], c.v4[3])), c.asn)
            << int{c.v4[0]} << "." << int{c.v4[1]} << "." << int{c.v4[2]} << "." << int{c.v4[3]};
    }
    // Outside the IPv4-mapped range the first failing match gives the default.
    EXPECT_EQ(InterpretASMap(map, AddrBits({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})), 1000u);
    // Differs from the IPv4-mapped prefix only in the last of its 96 bits, so the match must
    // compare the prefix to its very end.
    EXPECT_EQ(InterpretASMap(map, AddrBits({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFE, 10, 0, 0, 1})), 1000u);
    EXPECT_EQ(InterpretASMap(map, AddrBits({})), 1000u);
}

TEST(AsmapTest, FailedMatchWithoutDefaultIsUnmapped)
{
    const std::vector<bool> map{MapBits(NO_DEFAULT_MAP)};
    ASSERT_TRUE(CheckASMap(map, 128));
    EXPECT_EQ(InterpretASMap(map, AddrBits({0x20, 0x01, 0x0d, 0xb8})), 42u);
    // 0 means no AS number. Without a default instruction, a failed match has nothing else to
    // return.
    EXPECT_EQ(InterpretASMap(map, AddrBits({0x20, 0x02})), 0u);
    EXPECT_EQ(InterpretASMap(map, IPv4Bits(1, 1, 1, 1)), 0u);
}

TEST(AsmapTest, AddressBitBudget)
{
    // The longest path of the tree reads 104 address bits.
    const std::vector<bool> map{MapBits(TREE_MAP)};
    EXPECT_TRUE(CheckASMap(map, 104));
    EXPECT_FALSE(CheckASMap(map, 103));
    EXPECT_FALSE(CheckASMap(map, 0));
    EXPECT_FALSE(CheckASMap(map, -1));
    // A map that reads no address bit passes for any width.
    EXPECT_TRUE(CheckASMap(MapBits("000000"), 0));
}

TEST(AsmapTest, CheckAcceptsWellFormedEdgeCases)
{
    for (const char* hex : {
             "5bf7ff070000",                                                                         // short then full match
             "5b0f00b1060000",                                                                       // short matches split by a default
             "fb03ec0fb03fc0fe00fb03ec0fb03fc0fe00fb03ec0fb03fc0fe00fb03ec0fb03fc0fe00000000", // 128 matched bits
         }) {
        EXPECT_TRUE(CheckASMap(MapBits(hex), 128)) << hex;
    }
}

TEST(AsmapTest, CheckRejectsMalformedMaps)
{
    struct Case {
        const char* hex;
        // Used only in the failure message. CheckASMap answers just yes or no, so the test does
        // not show which rule refused a map.
        const char* why;
    };
    // One instruction bit, one stop bit and 15 value bits make 17 the shortest complete map. Two
    // bytes are thus one bit short, three leave 7 padding bits, and four leave 15, more than
    // filling up the last byte needs.
    for (const Case& c : std::vector<Case>{
             {"", "empty"},
             {"00", "AS number cut off"},
             {"0000", "AS number cut off"},
             {"00000000", "excess padding"},
             {"000080", "padding bit set"},
             {"07003900280000", "two defaults in a row"},
             {"0700010000", "return right after a default"},
             {"070099", "no final return"},
             {"01", "jump past the end"},
             {"bdef0000000002", "jump past the end"},
             {"c100000a0010", "unreachable code before a jump target"},
             {"410700980000010001", "instruction starts at a jump target"},
             {"c10700980000010001", "instruction straddles a jump target"},
             {"110100000000020002", "jumps not nested"},
             {"5bd7000000", "two short matches in a row"},
             {"fbffcf010000", "two short matches after a full one"},
             {"fb03ec0fb03fc0fe00fb03ec0fb03fc0fe00fb03ec0fb03fc0fe00fb03ec0fb03fc0fe00fb03000000",
              "more match bits than address bits"},
             {"fb03ec0fb03fc0fe00fb03ec0fb03fc0fe00fb03ec0fb03fc0fe00fb03ec0fb03fc0fe00010000000002",
              "jump with no address bit left"},
         }) {
        EXPECT_FALSE(CheckASMap(MapBits(c.hex), 128)) << c.why << ": " << c.hex;
    }
}

TEST(AsmapTest, EveryCutOffMapIsRejected)
{
    // The last byte always holds bits of the final RETURN_ASN, so any shorter file is incomplete.
    for (const std::string& hex : {TREE_MAP, NO_DEFAULT_MAP}) {
        // Two hex digits are one byte, so each round cuts at a byte border, from the empty map up
        // to one byte less than the whole.
        for (std::size_t len{0}; len < hex.size(); len += 2) {
            EXPECT_FALSE(CheckASMap(MapBits(hex.substr(0, len)), 128)) << hex.substr(0, len);
        }
    }
}

// GoogleTest creates a new fixture object for each test, so files written by one test are not left
// in the m_dir of another.
class AsmapFileTest : public ::testing::Test
{
protected:
    fs::path Write(const std::string& name, const std::vector<uint8_t>& data)
    {
        const fs::path path{m_dir / PathFromUtf8String(name)};
        FILE* f{fsbridge::fopen(path, "wb")};
        // EXPECT is used because the ASSERT macros return without a value and don't compile in a
        // function that returns a path.
        EXPECT_NE(f, nullptr);
        if (f) {
            // Empty data skips the write but still leaves a file of zero bytes, which the test for
            // the empty map relies on.
            if (!data.empty()) {
                EXPECT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
            }
            // Closing flushes the buffer. The callers open the path again at once and would
            // otherwise read an incomplete file.
            std::fclose(f);
        }
        return path;
    }

    ScratchDir m_dir;
};

TEST_F(AsmapFileTest, LoadsValidFile)
{
    // Has to exist before DecodeAsmap runs, or the message would not be captured.
    LogCapture log;
    const fs::path path{Write("ip \"asn\" & co.map", HexBytes(TREE_MAP))};
    const std::vector<bool> bits{DecodeAsmap(path)};
    EXPECT_EQ(bits, MapBits(TREE_MAP));
    // The log puts the path in quotes and places an & before each quote or & inside it, so the
    // name ip "asn" & co.map appears with &" and &&.
    std::string quoted{"\""};
    quoted += PathToUtf8String(m_dir.path());
    quoted += "/ip &\"asn&\" && co.map\"";
    EXPECT_TRUE(log.Contains("Opened asmap file " + quoted + " (47 bytes) from disk"));
}

TEST_F(AsmapFileTest, RejectsUnusableFiles)
{
    LogCapture log;
    EXPECT_TRUE(DecodeAsmap(m_dir / "missing.map").empty());
    EXPECT_TRUE(log.Contains("Failed to open asmap file from disk"));

    const fs::path empty{Write("empty.map", {})};
    // An empty file opens without error and is refused only by the sanity check, so its message
    // differs from that of a missing file.
    EXPECT_TRUE(DecodeAsmap(empty).empty());
    std::string sanity{"Sanity check of asmap file \""};
    sanity += PathToUtf8String(empty);
    sanity += "\" failed";
    EXPECT_TRUE(log.Contains(sanity));

    EXPECT_TRUE(DecodeAsmap(Write("padding.map", {0, 0, 0, 0})).empty());
    EXPECT_TRUE(DecodeAsmap(Write("cut.map", {0, 0})).empty());
    // A directory opens for reading on this platform but yields no map.
    EXPECT_TRUE(DecodeAsmap(m_dir.path()).empty());

    // After the refusals, a valid map of three bytes written the same way must load, which shows
    // that the failures above come from the contents and not from how the files are written.
    EXPECT_EQ(DecodeAsmap(Write("two.map", {0, 0, 1})), MapBits("000001"));
}

} // namespace
