// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <core_write.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SighashNamesTest, TheTwelveNamedTypes)
{
    const std::map<unsigned char, std::string> expected{
        {0x01, "ALL"},
        {0x02, "NONE"},
        {0x03, "SINGLE"},
        {0x21, "ALL|UNIFIED"},
        {0x22, "NONE|UNIFIED"},
        {0x23, "SINGLE|UNIFIED"},
        {0x81, "ALL|ANYONECANPAY"},
        {0x82, "NONE|ANYONECANPAY"},
        {0x83, "SINGLE|ANYONECANPAY"},
        {0xa1, "ALL|ANYONECANPAY|UNIFIED"},
        {0xa2, "NONE|ANYONECANPAY|UNIFIED"},
        {0xa3, "SINGLE|ANYONECANPAY|UNIFIED"},
    };
    EXPECT_EQ(SighashNameTable, expected);
}

TEST(SighashNamesTest, BytesWithoutAName)
{
    // No base type, flags alone, unknown bits, or an unknown base type.
    for (unsigned char b : {0x00, 0x04, 0x20, 0x80, 0xa0, 0x41, 0x11, 0x84, 0xff}) {
        EXPECT_EQ(SighashNameTable.count(b), 0U) << int{b};
    }
}

} // namespace

#include <core_read.h>
#include <policy/feerate.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <uint256.h>
#include <undo.h>
#include <util/check.h>
#include <util/strencodings.h>

namespace {

CScript ScriptOf(const std::string& hex)
{
    const std::vector<unsigned char> bytes{HexToBytes(hex)};
    return CScript(bytes.begin(), bytes.end());
}

std::string HexOf(const CScript& script) { return HexStrOf(std::span<const unsigned char>{script.data(), script.size()}); }

// A strictly DER-encoded signature with hash type ALL (test/models/tx_model.py).
const std::string DER{"3045022100800101010101010101010101010101010101010101010101010101010101010102207f02020202020202020202020202020202020202020202020202020202020202"};

TEST(ConversionsWrite, Amounts)
{
    const std::vector<std::pair<CAmount, std::string>> cases{
        {0, "0.00000000"},
        {1, "0.00000001"},
        {-1, "-0.00000001"},
        {-150000000, "-1.50000000"},
        {2100000000000000, "21000000.00000000"},
        {std::numeric_limits<int64_t>::min(), "-92233720368.54775808"},
        {std::numeric_limits<int64_t>::max(), "92233720368.54775807"},
    };
    for (const auto& [amount, text] : cases) {
        const UniValue v{AmountToJSONValue(amount)};
        EXPECT_TRUE(v.isNum());
        EXPECT_EQ(v.getValStr(), text);
    }
    EXPECT_EQ(FeeRateToJSONValue(CFeeRate{0}).getValStr(), "0.000");
    EXPECT_EQ(FeeRateToJSONValue(CFeeRate{1000}).getValStr(), "1.000");
    EXPECT_EQ(FeeRateToJSONValue(CFeeRate{1234}).getValStr(), "1.234");
    EXPECT_EQ(SighashTypeName(0xa3), "SINGLE|ANYONECANPAY|UNIFIED");
    EXPECT_EQ(SighashTypeName(0x84), "");
}

TEST(ConversionsWrite, ScriptAssembly)
{
    struct Case {
        std::string hex;
        bool decode;
        std::string asm_text;
    };
    const std::vector<Case> cases{
        {"", false, ""},
        {"00514f", false, "0 1 -1"},
        {"4c", false, "[error]"},
        {"761401", false, "OP_DUP [error]"},
        {"04ffffffff", false, "-2147483647"},
        {"050102030405", false, "0102030405"},
        {"03010203", false, "197121"},
        {"50bb", false, "OP_RESERVED OP_UNKNOWN"},
        {"ff", false, "OP_INVALIDOPCODE"},
        {"48" + DER + "01", true, DER + "[ALL]"},
        {"48" + DER + "21", true, DER + "[ALL|UNIFIED]"},
        {"48" + DER + "a3", true, DER + "[SINGLE|ANYONECANPAY|UNIFIED]"},
        {"48" + DER + "04", true, DER + "04"},
        {"48" + DER + "00", true, DER + "00"},
        {"48" + DER + "01", false, DER + "01"},
        {"6a48" + DER + "01", true, "OP_RETURN " + DER + "01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex);
        EXPECT_EQ(ScriptToAsm(ScriptOf(c.hex), c.decode), c.asm_text);
    }
}

TEST(ConversionsWrite, CompactScriptTextRoundTrips)
{
    struct Case {
        std::string hex;
        std::string text;
    };
    const std::vector<Case> cases{
        {"", ""},
        {"0093", "0 ADD"},
        {"03010203", "0x03 0x010203"},
        {"50", "0x50"},
        {"4f5160", "-1 1 16"},
        {"61b9", "NOP NOP10"},
        {"4c00", "0x4c00"},
        {"ba", "0xba"},
        {"4c0201", "0x4c0201"},
        {"4c03aabbcc", "0x4c03 0xaabbcc"},
        {"76a914" + std::string(40, '4') + "88ac", "DUP HASH160 0x14 0x" + std::string(40, '4') + " EQUALVERIFY CHECKSIG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex);
        const CScript script{ScriptOf(c.hex)};
        EXPECT_EQ(FormatScriptText(script), c.text);
        EXPECT_EQ(HexOf(ParseScriptText(FormatScriptText(script))), c.hex);
    }
}

TEST(ConversionsWrite, OutputScripts)
{
    UniValue pk(UniValue::VOBJ);
    OutputScriptToJSON(ScriptOf("21" "02" + std::string(64, '3') + "ac"), pk, true, true);
    EXPECT_EQ(pk.getKeys(), (std::vector<std::string>{"asm", "desc", "hex", "type"}));
    EXPECT_EQ(pk["type"].getValStr(), "pubkey");

    UniValue nulldata(UniValue::VOBJ);
    OutputScriptToJSON(ScriptOf("6a026869"), nulldata, true, true);
    EXPECT_EQ(nulldata["type"].getValStr(), "nulldata");
    EXPECT_EQ(nulldata["asm"].getValStr(), "OP_RETURN 26984");
    EXPECT_FALSE(nulldata.exists("address"));

    UniValue wpkh(UniValue::VOBJ);
    OutputScriptToJSON(ScriptOf("0014" + std::string(40, '2')), wpkh, false, true);
    EXPECT_EQ(wpkh.getKeys(), (std::vector<std::string>{"asm", "desc", "address", "type"}));
    // Address from test/models/tx_model.py.
    EXPECT_EQ(wpkh["address"].getValStr(), "kv1qyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3z7txgu7");
    EXPECT_EQ(wpkh["desc"].getValStr().rfind("addr(kv1qyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3z7txgu7)#", 0), 0u);
    EXPECT_EQ(wpkh["type"].getValStr(), "witness_v0_keyhash");

    UniValue no_address(UniValue::VOBJ);
    OutputScriptToJSON(ScriptOf("0014" + std::string(40, '2')), no_address, true, false);
    EXPECT_EQ(no_address.getKeys(), (std::vector<std::string>{"asm", "hex", "type"}));
}

// Transactions and their figures from test/models/tx_model.py.
const std::string TX_A{"0200000000010111111111111111111111111111111111111111111111111111111111111111110100000000fdffffff0150c3000000000000160014222222222222222222222222222222222222222202483045022100800101010101010101010101010101010101010101010101010101010101010102207f02020202020202020202020202020202020202020202020202020202020202012102333333333333333333333333333333333333333333333333333333333333333300000000"};
const std::string TX_B{"01000000010000000000000000000000000000000000000000000000000000000000000000ffffffff0403010203ffffffff0200f2052a010000001976a914444444444444444444444444444444444444444488ac0000000000000000046a02686900000000"};

CTransaction Decode(const std::string& hex)
{
    CMutableTransaction mtx;
    if (!DecodeHexTransaction(mtx, hex)) throw std::runtime_error{"decode"};
    return CTransaction::FromMutableMove(std::move(mtx));
}

TEST(ConversionsWrite, TransactionWithWitness)
{
    const CTransaction tx{Decode(TX_A)};
    EXPECT_EQ(EncodeTransactionHex(tx), TX_A);
    UniValue entry(UniValue::VOBJ);
    TxToUniv(tx, uint256{}, entry, true);
    EXPECT_EQ(entry.getKeys(), (std::vector<std::string>{"txid", "hash", "version", "size", "vsize", "weight", "locktime", "vin", "vout", "hex"}));
    EXPECT_EQ(entry["txid"].getValStr(), "f3766b28e939682e9b683fa04c7cd00bae1e8bb3cb11a785cd6527f406e2e341");
    EXPECT_EQ(entry["hash"].getValStr(), "67afa92db18e7b474054b418b5ca203b86a0fbd45b19f697670f4c925710efc5");
    EXPECT_EQ(entry["version"].getValStr(), "2");
    EXPECT_EQ(entry["size"].getValStr(), "192");
    EXPECT_EQ(entry["vsize"].getValStr(), "110");
    EXPECT_EQ(entry["weight"].getValStr(), "438");
    const UniValue& in{entry["vin"][0]};
    EXPECT_EQ(in.getKeys(), (std::vector<std::string>{"txid", "vout", "scriptSig", "txinwitness", "sequence"}));
    EXPECT_EQ(in["txid"].getValStr(), std::string(64, '1'));
    EXPECT_EQ(in["vout"].getValStr(), "1");
    EXPECT_EQ(in["scriptSig"].write(), R"({"asm":"","hex":""})");
    EXPECT_EQ(in["txinwitness"][0].getValStr(), DER + "01");
    EXPECT_EQ(in["sequence"].getValStr(), "4294967293");
    EXPECT_EQ(entry["vout"][0]["value"].getValStr(), "0.00050000");
    EXPECT_EQ(entry["vout"][0]["n"].getValStr(), "0");

    // Undo data adds the fee; the spent outputs only at the highest verbosity.
    TxUndo undo;
    undo.vprevout.emplace_back(CTxOut{60000, ScriptOf("0014" + std::string(40, '2'))}, 7, true);
    UniValue with_fee(UniValue::VOBJ);
    const uint256 block{uint256::FromByte(9)};
    TxToUniv(tx, block, with_fee, false, &undo, TxVerbosity::SHOW_DETAILS);
    EXPECT_EQ(with_fee["fee"].getValStr(), "0.00010000");
    EXPECT_EQ(with_fee["blockhash"].getValStr(), block.GetHex());
    EXPECT_FALSE(with_fee["vin"][0].exists("prevout"));
    EXPECT_FALSE(with_fee.exists("hex"));
    UniValue prevouts(UniValue::VOBJ);
    TxToUniv(tx, uint256{}, prevouts, false, &undo, TxVerbosity::SHOW_PREVOUTS);
    EXPECT_EQ(prevouts["vin"][0].getKeys(), (std::vector<std::string>{"txid", "vout", "scriptSig", "txinwitness", "prevout", "sequence"}));
    EXPECT_EQ(prevouts["vin"][0]["prevout"]["generated"].write(), "true");
    EXPECT_EQ(prevouts["vin"][0]["prevout"]["height"].getValStr(), "7");
    EXPECT_EQ(prevouts["vin"][0]["prevout"]["value"].getValStr(), "0.00060000");

    // Undo data that does not fit the transaction.
    undo.vprevout[0].out.nValue = 1;
    UniValue bad(UniValue::VOBJ);
    try {
        TxToUniv(tx, uint256{}, bad, false, &undo);
        ADD_FAILURE() << "no error";
    } catch (const NonFatalCheckError& e) {
        EXPECT_EQ(std::string{e.what()}.rfind("Internal bug detected: MoneyRange(fee)\n", 0), 0u);
    }
    UniValue ids(UniValue::VOBJ);
    EXPECT_THROW(TxToUniv(tx, uint256{}, ids, false, nullptr, TxVerbosity::SHOW_IDS), NonFatalCheckError);
    EXPECT_TRUE(ids.empty());
}

TEST(ConversionsWrite, CoinbaseWithoutWitness)
{
    const CTransaction tx{Decode(TX_B)};
    UniValue entry(UniValue::VOBJ);
    TxToUniv(tx, uint256{}, entry, false);
    EXPECT_EQ(entry["txid"].getValStr(), "c247912d4fd3a965e92c8010547eba23c7e76e569b65f518ea5abeb770dc5853");
    EXPECT_EQ(entry["hash"].getValStr(), entry["txid"].getValStr());
    EXPECT_EQ(entry["size"].getValStr(), "102");
    EXPECT_EQ(entry["vsize"].getValStr(), "102");
    EXPECT_EQ(entry["weight"].getValStr(), "408");
    EXPECT_EQ(entry["vin"][0].write(), R"({"coinbase":"03010203","sequence":4294967295})");
    EXPECT_EQ(entry["vout"][0]["value"].getValStr(), "50.00000000");
    EXPECT_EQ(entry["vout"][0]["scriptPubKey"]["address"].getValStr(), "17DxjJ9Uf3nqMPAtcBMcs2wUdoUBnJit1V");
    EXPECT_EQ(entry["vout"][0]["scriptPubKey"]["type"].getValStr(), "pubkeyhash");
    EXPECT_EQ(entry["vout"][1]["scriptPubKey"]["type"].getValStr(), "nulldata");
    EXPECT_FALSE(entry.exists("fee"));
    EXPECT_FALSE(entry.exists("blockhash"));
}

} // namespace
