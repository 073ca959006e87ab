// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <compressor.h>

#include <crypto/hex_base.h>
#include <streams.h>
#include <test/lib/hex.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Expected encodings come from the stated examples and from test/models/compressor.py, an
// independent model of the amount code, the varint and the secp256k1 curve (generator point
// coordinates, y parity).
const std::string GX = "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
const std::string GY = "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8";     // even
// Both y values belong to GX: they add up to the field prime, whose last two bytes are fc 2f (d4b8
// + 2777 = fc2f). The prime is odd, so one of the two must be even and the other odd, and a single
// parity bit is enough to tell them apart.
const std::string NEG_GY = "b7c52588d95c3b9aa25b0403f1eef75702e84bb7597aabe663b82f6f04ef2777"; // odd
// x = 5 is not the x coordinate of any curve point (5^3 + 7 is a non-residue mod p).
const std::string OFF_CURVE_X = "0000000000000000000000000000000000000000000000000000000000000005";
const std::string HASH20 = "0102030405060708090a0b0c0d0e0f1011121314";

// Writes through the stream wrapper and does not call EncodeScriptCompact itself, so the result
// also covers the choice between a special record and the generic form with its size code.
std::string StoredHex(const CScript& script)
{
    DataStream ss;
    ss << Using<CompactScriptFormat>(script);
    return HexOf(ss);
}

// Counterpart of StoredHex. The stream must end up empty, so a reader that consumes too few bytes
// fails here even when the script it returns looks right.
CScript ReadStored(const std::string& hex)
{
    const auto bytes = TryParseHexBytes(hex);
    EXPECT_TRUE(bytes.has_value()) << hex;
    DataStream ss{std::span<const unsigned char>{*bytes}};
    CScript script;
    ss >> Using<CompactScriptFormat>(script);
    EXPECT_TRUE(ss.empty()) << "record not fully consumed: " << hex;
    return script;
}

TEST(CompressorTest, AmountCodes)
{
    struct Case {
        uint64_t amount;
        uint64_t code;
    };
    // Worked example: 110 is 11 with one zero stripped. Its last digit 1 is split off and leaves
    // 1, so the code is 1 + (1 * 9 + 1 - 1) * 10 + 1 = 92. From nine zeros on no digit is split
    // off: 5,000,000,000 is 5 with nine zeros and gives 1 + (5 - 1) * 10 + 9 = 50.
    const Case cases[] = {
        {0, 0}, {1, 1}, {2, 11}, {9, 81}, {10, 2}, {50, 42}, {110, 92}, {999, 8991},
        {100'000'000, 9}, {123'456'789, 1'111'111'101}, {5'000'000'000, 50}, {2'100'000'000'000'000, 21'000'000},
        {1'000'000'000, 10}, {123'456'789'000, 1'111'111'104}, {1'000'000'000'000'000'000, 10'000'000'000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EncodeAmountCompact(c.amount), c.code) << c.amount;
        EXPECT_EQ(DecodeAmountCompact(c.code), c.amount) << c.code;
    }
    // Codes 1 to 10 are the powers of ten; 11 is the amount 2.
    uint64_t power = 1;
    // The power is multiplied after each comparison, so code 1 is checked against 1 and code 10
    // against 1,000,000,000.
    for (uint64_t code = 1; code <= 10; ++code, power *= 10) EXPECT_EQ(DecodeAmountCompact(code), power);
    EXPECT_EQ(DecodeAmountCompact(11), 2u);
}

TEST(CompressorTest, AmountRoundTrip)
{
    // ASSERT ends the test at the first mismatch, where EXPECT could print up to 100,000 failures.
    for (uint64_t n = 0; n < 100'000; ++n) ASSERT_EQ(DecodeAmountCompact(EncodeAmountCompact(n)), n);
    // The step ends in 3, so the last digit of the amounts runs through all ten values while about
    // 2,100 samples cover the range up to the largest amount.
    for (uint64_t n = 0; n <= 2'100'000'000'000'000; n += 987'654'321'123) {
        ASSERT_EQ(DecodeAmountCompact(EncodeAmountCompact(n)), n);
    }
    // A power of three never ends in 0, so these amounts have exactly eight trailing zeros, one
    // below the count at which the encoding changes its form.
    for (uint64_t coins = 1; coins <= 21'000'000; coins *= 3) {
        const uint64_t n = coins * 100'000'000;
        ASSERT_EQ(DecodeAmountCompact(EncodeAmountCompact(n)), n);
    }
}

TEST(CompressorTest, PayloadSizes)
{
    // Indexed by type: 0 and 1 carry a 20-byte hash, 2 to 5 a 32-byte x coordinate. From 6 on the
    // number is no special type and the size must be 0, for huge values too.
    const unsigned int expected[] = {20, 20, 32, 32, 32, 32, 0, 0};
    for (unsigned int type = 0; type < 8; ++type) EXPECT_EQ(CompactScriptPayloadSize(type), expected[type]) << type;
    EXPECT_EQ(CompactScriptPayloadSize(0xffffffff), 0u);
}

TEST(CompressorTest, SpecialScriptsRoundTrip)
{
    struct Case {
        std::string script;
        std::string stored;
    };
    // For the 67-byte key scripts the record drops y and keeps its parity in the type: 04 for the
    // even y, 05 for the odd one. Reading them back has to recompute y from x.
    const Case cases[] = {
        {"76a914" + HASH20 + "88ac", "00" + HASH20},
        {"a914" + HASH20 + "87", "01" + HASH20},
        {"2102" + GX + "ac", "02" + GX},
        {"2103" + GX + "ac", "03" + GX},
        {"4104" + GX + GY + "ac", "04" + GX},
        {"4104" + GX + NEG_GY + "ac", "05" + GX},
        // A compressed key is not checked against the curve.
        {"2102" + OFF_CURVE_X + "ac", "02" + OFF_CURVE_X},
    };
    for (const auto& c : cases) {
        const CScript script = HexAs<CScript>(c.script);
        CompactScriptBytes compact;
        ASSERT_TRUE(EncodeScriptCompact(script, compact)) << c.script;
        EXPECT_EQ(HexStrOf(std::span<const unsigned char>{compact.data(), compact.size()}), c.stored);
        // The longest special record is 1 + 32 = 33 bytes and has to fit the container's inline
        // storage, without a heap allocation.
        EXPECT_EQ(compact.allocated_memory(), 0u);
        EXPECT_EQ(StoredHex(script), c.stored);
        EXPECT_EQ(HexOf(ReadStored(c.stored)), c.script);
    }
}

TEST(CompressorTest, OtherScriptsStoredGenerically)
{
    // Each of these scripts has the length of a special form but breaks it in one place. Here a
    // 33-byte key starts with 04, where 02 or 03 is needed.
    const std::string key35_04 = "2104" + GX + "ac";
    const std::string off_curve_67 = "4104" + OFF_CURVE_X + GY + "ac";
    // The last byte of y is replaced, so the point is off the curve although x is valid. Storing
    // just x and a parity would bring back a different script.
    const std::string wrong_y_67 = "4104" + GX + NEG_GY.substr(0, 62) + "00ac";
    const std::string hybrid_67 = "4106" + GX + GY + "ac";
    const std::string pkh_wrong_op = "76a914" + HASH20 + "88ad";
    // A push of 19 bytes plus a filler 00 keeps the total at 23 bytes, so a check of the length
    // alone would take it for a script hash.
    const std::string sh_wrong_push = "a913" + HASH20.substr(0, 38) + "0087";
    struct Case {
        std::string script;
        std::string stored;
    };
    // The size code is the script size plus 6, since 0 to 5 are the special types: 0 bytes give
    // 06, 23 give 1d, 25 give 1f, 35 give 29 and 67 give 49 (hex).
    const Case cases[] = {
        {"", "06"},
        {"51", "0751"},
        {key35_04, "29" + key35_04},
        {off_curve_67, "49" + off_curve_67},
        {wrong_y_67, "49" + wrong_y_67},
        {hybrid_67, "49" + hybrid_67},
        {pkh_wrong_op, "1f" + pkh_wrong_op},
        {sh_wrong_push, "1d" + sh_wrong_push},
    };
    for (const auto& c : cases) {
        const CScript script = HexAs<CScript>(c.script);
        CompactScriptBytes compact;
        // A marker byte put in beforehand shows whether a refused encoding cleared or extended the
        // output.
        compact.push_back(0xee);
        EXPECT_FALSE(EncodeScriptCompact(script, compact)) << c.script;
        EXPECT_EQ(compact.size(), 1u) << "out must stay untouched";
        EXPECT_EQ(StoredHex(script), c.stored);
        EXPECT_EQ(HexOf(ReadStored(c.stored)), c.script);
    }
}

TEST(CompressorTest, DecodeRefusesUnknownTypesAndOffCurveKeys)
{
    const auto x = *TryParseHexBytes(GX);
    const auto off = *TryParseHexBytes(OFF_CURVE_X);
    // The script starts out non-empty so that the check after the four refusals can tell that none
    // of them wrote to it.
    CScript script = HexAs<CScript>("51");
    EXPECT_FALSE(DecodeScriptCompact(script, 6, x));
    EXPECT_FALSE(DecodeScriptCompact(script, 4, off));
    EXPECT_FALSE(DecodeScriptCompact(script, 5, off));
    EXPECT_FALSE(DecodeScriptCompact(script, 2, std::span{x}.first(31))); // short payload
    EXPECT_EQ(HexOf(script), "51");
    // Types 4 and 5 with one x give the two keys that differ in the parity of y.
    ASSERT_TRUE(DecodeScriptCompact(script, 4, x));
    EXPECT_EQ(HexOf(script), "4104" + GX + GY + "ac");
    ASSERT_TRUE(DecodeScriptCompact(script, 5, x));
    EXPECT_EQ(HexOf(script), "4104" + GX + NEG_GY + "ac");
}

TEST(CompressorTest, CorruptSpecialRecordIsAReadError)
{
    // On the stream the same refusal has to surface as an exception, because an operator that
    // returned normally would hand the caller a script that was never stored.
    for (const std::string type : {"04", "05"}) {
        const auto bytes = *TryParseHexBytes(type + OFF_CURVE_X);
        DataStream ss{std::span<const unsigned char>{bytes}};
        CScript script = HexAs<CScript>("51");
        EXPECT_THROW(ss >> Using<CompactScriptFormat>(script), std::ios_base::failure) << type;
    }
}

TEST(CompressorTest, ScriptSizeLimits)
{
    // Exactly the limit is kept; one byte more is stored but read back as OP_RETURN.
    for (const size_t size : {size_t{10'000}, size_t{10'001}}) {
        const std::vector<unsigned char> bytes(size, 0x61);
        const CScript script{std::span<const unsigned char>{bytes}};
        DataStream ss;
        ss << Using<CompactScriptFormat>(script);
        ASSERT_EQ(ss.size(), 2 + size);
        // The size code 10,000 + 6 = 10,006 as a varint: the low seven bits are 22 (16 hex), and
        // the rest, 78 - 1 = 77 with the continuation bit set, is cd. One byte more turns 16 into
        // 17.
        EXPECT_EQ(HexStrOf(std::span<const std::byte>{ss.data(), 2}), size == 10'000 ? "cd16" : "cd17");
        ss << uint8_t{0x42}; // the next field must still be found
        // The target holds other bytes before the read, so the comparison also shows that old
        // contents are replaced.
        CScript read = HexAs<CScript>("76a9");
        ss >> Using<CompactScriptFormat>(read);
        if (size == 10'000) {
            EXPECT_TRUE(read == script);
        } else {
            EXPECT_EQ(HexOf(read), "6a");
        }
        uint8_t next = 0;
        ss >> next;
        EXPECT_EQ(next, 0x42);
    }
}

TEST(CompressorTest, ShortRecordsFail)
{
    struct Case {
        std::string hex;
        std::string error;
    };
    // 0a promises 10 - 6 = 4 bytes and two follow. cd17 announces 10,001 bytes, which takes the
    // skipping path and so fails in ignore(), not read(). In the last case the varint outgrows its
    // type before the data ends.
    const Case cases[] = {
        {"00" + HASH20.substr(0, 38), "DataStream::read(): end of data"},
        {"02", "DataStream::read(): end of data"},
        {"0a0102", "DataStream::read(): end of data"},
        {"cd17" + std::string(100, 'a'), "DataStream::ignore(): end of data"},
        {"", "DataStream::read(): end of data"},
        {"ffffffffff", "ReadVarInt(): size too large"},
    };
    for (const auto& c : cases) {
        const auto bytes = *TryParseHexBytes(c.hex);
        DataStream ss{std::span<const unsigned char>{bytes}};
        CScript script;
        try {
            ss >> Using<CompactScriptFormat>(script);
            ADD_FAILURE() << "no error for " << c.hex;
        } catch (const std::ios_base::failure& e) {
            EXPECT_EQ(std::string{e.what()}, c.error) << c.hex;
        }
    }
}

TEST(CompressorTest, TxOutFormat)
{
    const CTxOut out{100'000'000, HexAs<CScript>("76a914" + HASH20 + "88ac")};
    DataStream ss;
    ss << Using<CompactTxOutFormat>(out);
    EXPECT_EQ(HexStrOf(std::span<const std::byte>{ss.data(), ss.size()}), "0900" + HASH20);
    CTxOut read;
    ss >> Using<CompactTxOutFormat>(read);
    EXPECT_TRUE(read == out);

    // 21,000,000 VSR: code 21,000,000 as a varint, then an empty script.
    const CTxOut max_out{2'100'000'000'000'000, CScript{}};
    DataStream ss2;
    ss2 << Using<CompactTxOutFormat>(max_out);
    // 21,000,000 in groups of seven bits, each group after the lowest reduced by one: 40, then 5d,
    // 00 and 09. Written highest first with the continuation bit on all but the last, that is 89
    // 80 dd 40. The 06 is the size code of an empty script.
    EXPECT_EQ(HexStrOf(std::span<const std::byte>{ss2.data(), ss2.size()}), "8980dd4006");
}

} // namespace
