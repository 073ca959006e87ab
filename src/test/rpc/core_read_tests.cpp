// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <core_read.h>

#include <crypto/hex_base.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <util/translation.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::string HexOf(const CScript& script) { return HexStrOf(std::span<const unsigned char>{script.data(), script.size()}); }

/** The parsed bytes as hex, or the parse error text. */
std::string Parsed(const std::string& text)
{
    try {
        return HexOf(ParseScriptText(text));
    } catch (const std::runtime_error& e) {
        return e.what();
    }
}

const std::string RANGE_ERROR{"script parse error: decimal numeric value only allowed in the range -0xFFFFFFFF...0xFFFFFFFF"};
const std::string UNKNOWN{"script parse error: unknown opcode"};

TEST(ScriptText, Table)
{
    const std::string q75(75, 'a');
    const std::string q76(76, 'b');
    std::string hex75;
    for (char c : q75) hex75 += HexStrOf(std::span<const unsigned char>{reinterpret_cast<const unsigned char*>(&c), 1});
    std::string hex76;
    for (char c : q76) hex76 += HexStrOf(std::span<const unsigned char>{reinterpret_cast<const unsigned char*>(&c), 1});
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", ""},
        {" \t\n ", ""},
        {"0", "00"},
        {"-1", "4f"},
        {"1", "51"},
        {"16", "60"},
        {"17", "0111"},
        {"-2", "0182"},
        {"128", "028000"},
        {"-128", "028080"},
        {"4294967295", "05ffffffff00"},
        {"-4294967295", "05ffffffff80"},
        {"-0", "00"},
        {"007", "57"},
        {"4294967296", RANGE_ERROR},
        {"-4294967296", RANGE_ERROR},
        {"1234567890123456789012345", RANGE_ERROR},
        {"-", UNKNOWN},
        {"+1", UNKNOWN},
        {"1.5", UNKNOWN},
        {"12ab", UNKNOWN},
        {"0xAbCd", "abcd"},
        {"0xabc", UNKNOWN},
        {"0x", UNKNOWN},
        {"''", "00"},
        {"'" + q75 + "'", "4b" + hex75},
        {"'" + q76 + "'", "4c4c" + hex76},
        {"'", UNKNOWN},
        {"ADD OP_ADD", "9393"},
        {"CHECKLOCKTIMEVERIFY", "b1"},
        {"RESERVED OP_RESERVED NOP10 OP_NOP10", "5050b9b9"},
        {"add", UNKNOWN},
        {"OP_1", UNKNOWN},
        {"OP_0", UNKNOWN},
        {"OP_PUSHDATA1", UNKNOWN},
        {"OP_TRUE", UNKNOWN},
        {"NOP2", UNKNOWN},
        {"OP_CHECKSIGADD", UNKNOWN},
        {"1\r\n2", UNKNOWN},
        {"DUP  HASH160\t0x14 0x" + std::string(40, 'f') + "\nEQUALVERIFY CHECKSIG", "76a914" + std::string(40, 'f') + "88ac"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Parsed(text), expected);
    }
}

TEST(SighashNames, Table)
{
    EXPECT_EQ(SighashTypeFromName("ALL").value(), 1);
    EXPECT_EQ(SighashTypeFromName("DEFAULT").value(), 0);
    EXPECT_EQ(SighashTypeFromName("SINGLE|ANYONECANPAY|UNIFIED").value(), 0xa3);
    EXPECT_EQ(SighashTypeFromName("NONE|UNIFIED").value(), 0x22);
    for (const char* bad : {"all", "ANYONECANPAY|ALL", "ALL|UNIFIED|ANYONECANPAY", " ALL", ""}) {
        const util::Result<int> r{SighashTypeFromName(bad)};
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(util::ErrorString(r).original, std::string{"'"} + bad + "' is not a valid sighash parameter.");
        EXPECT_EQ(util::ErrorString(r).translated, util::ErrorString(r).original);
    }
}

// Transactions from test/models/tx_model.py.
const std::string TX_A{"0200000000010111111111111111111111111111111111111111111111111111111111111111110100000000fdffffff0150c3000000000000160014222222222222222222222222222222222222222202483045022100800101010101010101010101010101010101010101010101010101010101010102207f02020202020202020202020202020202020202020202020202020202020202012102333333333333333333333333333333333333333333333333333333333333333300000000"};
const std::string TX_B{"01000000010000000000000000000000000000000000000000000000000000000000000000ffffffff0403010203ffffffff0200f2052a010000001976a914444444444444444444444444444444444444444488ac0000000000000000046a02686900000000"};

TEST(TransactionHex, ChoiceBetweenReadings)
{
    CMutableTransaction tx;
    EXPECT_TRUE(DecodeHexTransaction(tx, TX_A));
    EXPECT_EQ(tx.vin.size(), 1u);
    EXPECT_TRUE(tx.HasWitnessData());
    // The witness form cannot be read without witness data.
    EXPECT_FALSE(DecodeHexTransaction(tx, TX_A, /*try_legacy=*/true, /*try_extended=*/false));
    EXPECT_TRUE(DecodeHexTransaction(tx, TX_B, /*try_legacy=*/true, /*try_extended=*/false));
    EXPECT_TRUE(DecodeHexTransaction(tx, TX_B, /*try_legacy=*/false, /*try_extended=*/true));

    CMutableTransaction untouched;
    untouched.nLockTime = 77;
    for (const std::string& bad : {std::string{}, std::string{"0"}, TX_B.substr(1), TX_B + "00", std::string{"01 00"}, TX_B.substr(0, 20)}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(DecodeHexTransaction(untouched, bad));
        EXPECT_EQ(untouched.nLockTime, 77u);
    }

    // Version 1, no inputs, one output of 0 with the script OP_NOP, lock time 0: the legacy reading.
    // In the extended reading the empty input list is the marker and the 01 that follows is a
    // flag byte, leaving an output list that runs past the end, so only the legacy reading works.
    const std::string no_inputs{"01000000" "00" "01" "0000000000000000" "01" "61" "00000000"};
    CMutableTransaction legacy;
    ASSERT_TRUE(DecodeHexTransaction(legacy, no_inputs));
    EXPECT_TRUE(legacy.vin.empty());
    ASSERT_EQ(legacy.vout.size(), 1u);
    EXPECT_FALSE(DecodeHexTransaction(legacy, no_inputs, /*try_legacy=*/false, /*try_extended=*/true));
}

TEST(TransactionHex, SaneScripts)
{
    CMutableTransaction tx;
    ASSERT_TRUE(DecodeHexTransaction(tx, TX_B));
    EXPECT_TRUE(TransactionScriptsAreSane(tx));
    // A coinbase's input script is not examined.
    tx.vin[0].scriptSig = CScript{} << OP_PUSHDATA1;
    EXPECT_TRUE(TransactionScriptsAreSane(tx));
    tx.vout[1].scriptPubKey = CScript{} << static_cast<ScriptOpcode>(0xba);
    EXPECT_FALSE(TransactionScriptsAreSane(tx));
    tx.vout[1].scriptPubKey = CScript{};
    tx.vin[0].prevout.n = 0;
    EXPECT_FALSE(TransactionScriptsAreSane(tx));
    EXPECT_TRUE(TransactionScriptsAreSane(CMutableTransaction{}));
}

TEST(HeaderAndBlockHex, Lengths)
{
    const std::string v1(160, '0');
    const std::string v2_80{"00000080" + std::string(152, '0')};
    const std::string v2_164{"00000080" + std::string(320, '0')};
    CBlockHeader header;
    EXPECT_TRUE(DecodeHexHeader(header, v1));
    EXPECT_FALSE(DecodeHexHeader(header, v2_80));
    EXPECT_TRUE(DecodeHexHeader(header, v2_164));
    EXPECT_TRUE(DecodeHexHeader(header, v1 + "00"));
    EXPECT_FALSE(DecodeHexHeader(header, v1.substr(2)));
    EXPECT_FALSE(DecodeHexHeader(header, "zz"));

    CBlock block;
    EXPECT_TRUE(DecodeHexBlock(block, v1 + "00"));
    EXPECT_TRUE(block.vtx.empty());
    EXPECT_TRUE(DecodeHexBlock(block, v1 + "01" + TX_A));
    ASSERT_EQ(block.vtx.size(), 1u);
    EXPECT_TRUE(block.vtx[0]->HasWitnessData());
    EXPECT_TRUE(DecodeHexBlock(block, v1 + "01" + TX_B + "ff"));
    EXPECT_FALSE(DecodeHexBlock(block, v1 + "02" + TX_B));
    EXPECT_FALSE(DecodeHexBlock(block, v1));
}

} // namespace
