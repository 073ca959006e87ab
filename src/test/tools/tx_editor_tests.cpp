// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Expected transactions come from test/models/tx_editor.py (serialization, output scripts, RFC 6979
// signatures over the legacy and BIP 143 hashes); messages are the editor's documented texts.

#include <tx_editor.h>

#include <chainparams.h>
#include <common/args.h>
#include <core_read.h>
#include <consensus/amount.h>
#include <core_write.h>
#include <primitives/transaction.h>
#include <script/interpreter.h>
#include <script/script.h>
#include <script/sigchecker.h>
#include <script/sign.h>
#include <test/lib/files.h>
#include <test/lib/forced_option.h>
#include <test/lib/hex.h>
#include <test/lib/scoped_chain.h>
#include <test/lib/scratch_dir.h>
#include <util/chaintype.h>
#include <util/string.h>

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

// Feeds name=value commands to ApplyRawTxCommand and compares the resulting transaction hex, or
// the text of the thrown exception, with fixed expectations. Run splits and applies the words, and
// Build wraps it for command lists that must succeed. Signing tests take their transaction from
// SpendingTx and their previous-output JSON from Prevout. The commands share state through the
// process-wide RawTxRegisters map: sign reads privatekeys and prevtxs from it, so both must be
// stored first. The fixture empties that map around each test and selects regtest, on which the
// expected addresses and keys depend.
const std::string TXID{"ffffffff0123456789abcdef0123456789abcdef0123456789abcdefeeeeeeee"};
const std::string K1{"0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"};
const std::string K2{"02c6047f9441ed7d6d3045406e95c07cd85c778e4b8cef3ca7abac09b95c709ee5"};
const std::string K3{"02f9308a019258c31049344f85f89d5229b531c845836f99b08601f113bce036f9"};
// The same point as K1 in uncompressed form: the prefix is 04 and the x coordinate is followed by
// y, 65 bytes in place of 33. It exercises the rule that segwit outputs accept compressed keys
// only.
const std::string K1_FULL{"0479be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798483ada7726a3c4655da4fbfc0e"
                          "1108a8fd17b448a68554199c47d08ffb10d4b8"};
// The private key that belongs to K1, so it can sign for P2PKH_K1 and P2WPKH_K1. WIF2 is a
// different key and cannot, which the test of foreign signature data relies on.
const std::string WIF1{"cMahea7zqjxrtgAbB7LSGbcQUr1uX1ojuat9jZodMN87JcbXMTcA"};
const std::string WIF2{"cMahea7zqjxrtgAbB7LSGbcQUr1uX1ojuat9jZodMN87K7XCyj5v"};
const std::string P2PKH_K1{"76a914751e76e8199196d454941c45d1b3a323f1433bd688ac"};
const std::string P2WPKH_K1{"0014751e76e8199196d454941c45d1b3a323f1433bd6"};

class TxEditorTest : public ::testing::Test
{
protected:
    // As a member it is constructed before SetUp and destroyed after TearDown, so regtest is
    // selected for the whole test body. A test that needs other chain options has to select the
    // chain again itself.
    const ScopedChain m_selected_chain{ChainKind::REGTEST};
    void SetUp() override
    {
        // The registers outlive a test because they are global. Without this, a privatekeys value
        // left by an earlier test would hide the error expected when sign runs with no keys set.
        RawTxRegisters().clear();
    }
    void TearDown() override { RawTxRegisters().clear(); }

    /** Applies the commands in order; the first error's message, or "" when all ran. */
    static std::string Run(CMutableTransaction& tx, const std::vector<std::string>& commands)
    {
        // A throwing command ends the loop, but the commands before it have already changed tx and
        // the registers. Callers that compare the transaction after a failure therefore take their
        // snapshot between two calls of Run.
        try {
            for (const std::string& word : commands) {
                // Only the first '=' separates name from value, so a value may hold further ones.
                // A word without '=', such as "sign" or "replaceable", is passed on with an empty
                // value.
                const size_t eq{word.find('=')};
                ApplyRawTxCommand(tx, word.substr(0, eq), eq == std::string::npos ? "" : word.substr(eq + 1));
            }
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }

    /** The hex of a blank transaction after the commands (which must all succeed). */
    static std::string Build(const std::vector<std::string>& commands)
    {
        CMutableTransaction tx;
        const std::string error{Run(tx, commands)};
        // A fatal ASSERT cannot be used in a function that returns a value, so a failing command
        // is recorded here and the hex of the half-built transaction is still returned. The
        // caller's comparison then usually fails as well.
        EXPECT_EQ(error, "");
        return EncodeTransactionHex(CTransaction{tx});
    }
};

TEST_F(TxEditorTest, CommandsBuildTheModelTransactions)
{
    const std::string ab75(150, 'a'), ab76(152, 'a'), ab80(160, 'a');
    // Gives two hex digits per byte, so ab(75) is 150 characters. The sizes used straddle a push
    // encoding limit: 75 bytes take the single length byte 4b, while 76 and 80 need OP_PUSHDATA1,
    // giving 4c4c and 4c50. The script lengths follow: 1 + 1 + 75 = 77 (4d), 1 + 2 + 76 = 79 (4f)
    // and 1 + 2 + 80 = 83 (53).
    const auto ab = [](size_t bytes) {
        std::string text;
        for (size_t i = 0; i < bytes; ++i) text += "ab";
        return text;
    };
    struct Row {
        std::vector<std::string> commands;
        std::string hex;
    };
    // In the five-input row, vout 111111 is 0x1b207 and appears as 07b20100, and the padded
    // sequence " 5 " reads as 5. A bare replaceable lowers only sequences above 4294967293: the
    // default ffffffff and 4294967294 both become fdffffff, while 5, 0 and 4294967293 stay. With
    // an index, as in replaceable=1, only that input changes. In the outscript row the separate
    // fields S:W leave the bare script 7551, whereas the single multisig flag WS nests the witness
    // script in a script hash.
    const std::vector<Row> rows{
        {{}, "02000000000000000000"},
        {{"nversion=3", "locktime=4294967295"}, "030000000000ffffffff"},
        {{"nversion=+1"}, "01000000000000000000"},
        {{"in=" + TXID + ":0", "in=" + TXID + ":111111: 5 ", "in=" + TXID + ":1:0", "in=" + TXID + ":2:4294967293",
          "in=" + TXID + ":3:4294967294:ignored", "replaceable"},
         "0200000005eeeeeeeeefcdab8967452301efcdab8967452301efcdab8967452301ffffffff0000000000fdffffffeeeeeeeeefcdab89"
         "67452301efcdab8967452301efcdab8967452301ffffffff07b201000005000000eeeeeeeeefcdab8967452301efcdab8967452301ef"
         "cdab8967452301ffffffff010000000000000000eeeeeeeeefcdab8967452301efcdab8967452301efcdab8967452301ffffffff0200"
         "000000fdffffffeeeeeeeeefcdab8967452301efcdab8967452301efcdab8967452301ffffffff0300000000fdffffff0000000000"},
        {{"in=" + TXID + ":0", "in=" + TXID + ":1", "replaceable=1"},
         "0200000002eeeeeeeeefcdab8967452301efcdab8967452301efcdab8967452301ffffffff0000000000ffffffffeeeeeeeeefcdab89"
         "67452301efcdab8967452301efcdab8967452301ffffffff0100000000fdffffff0000000000"},
        {{"in=" + TXID + ":0", "in=" + TXID + ":1", "delin=0", "outdata=00", "outdata=1:ff", "delout=1"},
         "0200000001eeeeeeeeefcdab8967452301efcdab8967452301efcdab8967452301ffffffff0100000000ffffffff010000000000000000"
         "036a010000000000"},
        {{"outaddr=1.5:kvrt1qw508d6qejxtdg4y5r3zarvary0c5xw7kdy78u6", "outaddr=0.00000001:mrCDrCybB6J1vRfbwM5hemdJz73FwDBC8r"},
         "02000000000280d1f00800000000160014751e76e8199196d454941c45d1b3a323f1433bd601000000000000001976a914751e76e8199"
         "196d454941c45d1b3a323f1433bd688ac00000000"},
        {{"outpubkey=0.1:" + K1, "outpubkey=0:" + K1 + ":W", "outpubkey=0:" + K1 + ":SW", "outpubkey=0:" + K1_FULL + ":xSx"},
         "020000000004809698000000000023210279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798ac0000000"
         "000000000160014751e76e8199196d454941c45d1b3a323f1433bd6000000000000000017a914bcfeb728b584253d5f3f70bcb780e9ef"
         "218a68f487000000000000000017a91431edc23bdafda4639e669f89ad6b2318dd79d0328700000000"},
        {{"outmultisig=1:2:3:" + K1 + ":" + K2 + ":" + K3, "outmultisig=1:2:3:" + K1 + ":" + K2 + ":" + K3 + ":W",
          "outmultisig=1: 2 :3:" + K1 + ":" + K2 + ":" + K3 + ":S", "outmultisig=1:2:3:" + K1 + ":" + K2 + ":" + K3 + ":WS"},
         "02000000000400e1f505000000006952210279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f817982102c6"
         "047f9441ed7d6d3045406e95c07cd85c778e4b8cef3ca7abac09b95c709ee52102f9308a019258c31049344f85f89d5229b531c8458"
         "36f99b08601f113bce036f953ae00e1f5050000000022002012c2ffbc6ec1cf5d746dfbd49b1063356212ea55f43023ffc0145934af2"
         "0c57200e1f5050000000017a91415fc0754e73eb85d1cbce08786fadb7320ecb8dc8700e1f5050000000017a914c95ef7c9117a56571"
         "c2ddc44e5fd8ba29d4598938700000000"},
        {{"outscript=0:DROP 1", "outscript=0:DROP 1:S", "outscript=0:0x75 1:W", "outscript=0:DROP 1:S:W"},
         "0200000000040000000000000000027551000000000000000017a914ca2bb4a2729927a38a0f266dc890d2bb5990769e87000000000"
         "000000022002033198a9bfef674ebddb9ffaa52928017b8472791e54c609cb95f278ac6b1e349000000000000000002755100000000"},
        {{"outdata=00", "outdata=2:" + ab(75), "outdata=" + ab(76), "outdata=" + ab(80)},
         "0200000000040000000000000000036a010000c2eb0b000000004d6a4b" + ab(75) + "00000000000000004f6a4c4c" + ab(76) +
             "0000000000000000536a4c50" + ab(80) + "00000000"},
        // Outputs adding up to exactly 21,000,000 VSR.
        {{"outdata=20999999.99999999:00", "outdata=0.00000001:00"},
         "020000000002ff3f075af0750700036a01000100000000000000036a010000000000"},
        // Every output command, each amount in range: the total is not checked (a node refuses it, not the editor).
        {{"outaddr=0.00000001:mrCDrCybB6J1vRfbwM5hemdJz73FwDBC8r", "outaddr=21000000:mrCDrCybB6J1vRfbwM5hemdJz73FwDBC8r",
          "outpubkey=21000000:" + K1, "outmultisig=21000000:1:1:" + K1, "outscript=21000000:DROP 1", "outdata=21000000:00"},
         "02000000000601000000000000001976a914751e76e8199196d454941c45d1b3a323f1433bd688ac0040075af07507001976a914751e76e8"
         "199196d454941c45d1b3a323f1433bd688ac0040075af075070023210279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f281"
         "5b16f81798ac0040075af07507002551210279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f8179851ae0040075a"
         "f07507000275510040075af0750700036a010000000000"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(Build(row.commands), row.hex) << Join(row.commands, " ");
    }
    // The data row as the model prints it.
    EXPECT_EQ(Build({"outdata=00", "outdata=2:" + ab(75), "outdata=" + ab(76), "outdata=" + ab(80)}),
              "0200000000040000000000000000036a010000c2eb0b000000004d6a4bababababababababababababababababababababababab"
              "abababababababababababababababababababababababababababababababababababababababababababababababababababab"
              "00000000000000004f6a4c4cabababababababababababababababababababababababababababababababababababababababab"
              "abababababababababababababababababababababababababababababababababababab0000000000000000536a4c50abababab"
              "abababababababababababababababababababababababababababababababababababababababababababababababababababab"
              "abababababababababababababababababababababababab00000000");
}

TEST_F(TxEditorTest, CommandErrorsCarryTheirMessages)
{
    // Gives the index tests one existing input, so that index 1 is the first one past the end. The
    // rows without it check index 0 against an empty list.
    const std::string in{"in=" + TXID + ":0"};
    // Sixteen compressed keys make a multisig script of 1 + 16 * 34 + 1 + 1 = 547 bytes: the two
    // counts, a push byte and 33 key bytes for each key, and the check opcode. That exceeds the
    // 520 bytes allowed for a redeem script although the number of keys itself is accepted.
    std::string keys16{"outmultisig=0:16:16"};
    for (int i = 0; i < 16; ++i) keys16 += ":" + K1;
    // One key more than the 20 that a multisig may list. The announced total matches the keys
    // supplied, so the count check passes and the range check is the one that reports.
    std::string keys21{"outmultisig=0:1:21"};
    for (int i = 0; i < 21; ++i) keys21 += ":" + K1;
    // Two hex digits make a byte, so this is a raw script of 10001 bytes, one over the general
    // script limit.
    const std::string big_script(2 * 10001, '5');
    // The bytes 4d 09 02 are OP_PUSHDATA2 with the little-endian length 0x0209 = 521. Together
    // with the data the script has 3 + 521 = 524 bytes, the number in the expected message. It is
    // well below the general limit of 10000, so the S flag is what makes it too long.
    const std::string push521{"0x4d0902" + std::string(2 * 521, '0')};
    struct Row {
        std::vector<std::string> commands;
        std::string message;
    };
    // Several rows are the near side of a limit accepted in the table of built transactions: vout
    // 111112 against 111111, version 4 against 3, locktime 4294967296 against 4294967295. An
    // omitted sequence takes the default, but an empty one after a trailing colon is an error.
    // Number parsing differs by field: nversion accepts "+1" yet refuses a leading space, while
    // the sequence accepts spaces and refuses "+5".
    const std::vector<Row> rows{
        {{"Nversion=2"}, "unknown command"},
        {{"-json"}, "unknown command"},
        {{"nversion=0"}, "Invalid TX version requested: '0'"},
        {{"nversion=4"}, "Invalid TX version requested: '4'"},
        {{"nversion= 2"}, "Invalid TX version requested: ' 2'"},
        {{"locktime=-1"}, "Invalid TX locktime requested: '-1'"},
        {{"locktime=4294967296"}, "Invalid TX locktime requested: '4294967296'"},
        {{"replaceable=0"}, "Invalid TX input index '0'"},
        {{in, "replaceable=-1"}, "Invalid TX input index '-1'"},
        {{in, "delin=1"}, "Invalid TX input index '1'"},
        {{"delout=0"}, "Invalid TX output index '0'"},
        {{"delout=x"}, "Invalid TX output index 'x'"},
        {{"in=" + TXID}, "TX input missing separator"},
        {{"in=" + TXID.substr(1) + ":0"}, "invalid TX input txid"},
        {{"in=" + TXID.substr(2) + "zz:0"}, "invalid TX input txid"},
        {{"in=" + TXID + ":111112"}, "invalid TX input vout '111112'"},
        {{"in=" + TXID + ":-1"}, "invalid TX input vout '-1'"},
        {{"in=" + TXID + ":0:"}, "invalid TX sequence id ''"},
        {{"in=" + TXID + ":0:+5"}, "invalid TX sequence id '+5'"},
        {{"in=" + TXID + ":0:4294967296"}, "invalid TX sequence id '4294967296'"},
        {{"outaddr=1"}, "TX output missing or too many separators"},
        {{"outaddr=1:a:b"}, "TX output missing or too many separators"},
        {{"outaddr=x:mrCDrCybB6J1vRfbwM5hemdJz73FwDBC8r"}, "invalid TX output value"},
        {{"outaddr=21000001:mrCDrCybB6J1vRfbwM5hemdJz73FwDBC8r"}, "invalid TX output value"},
        {{"outaddr=1:13RJa7YdZQz3JHotw6gx1sco2AAPDrMZM"}, "invalid TX output address"},
        {{"outpubkey=1"}, "TX output missing or too many separators"},
        {{"outpubkey=1:" + K1 + ":W:S"}, "TX output missing or too many separators"},
        {{"outpubkey=1:" + K1.substr(2)}, "invalid TX output pubkey"},
        {{"outpubkey=1:" + K1 + "00"}, "invalid TX output pubkey"},
        {{"outpubkey=1:" + K1_FULL + ":W"}, "Uncompressed pubkeys are not useable for SegWit outputs"},
        {{"outmultisig=1:2"}, "Not enough multisig parameters"},
        {{"outmultisig=1:x:1:" + K1}, "invalid multisig required number 'x'"},
        {{"outmultisig=1:1:-1:" + K1}, "invalid multisig total number '-1'"},
        {{"outmultisig=1:2:3:" + K1 + ":" + K2}, "incorrect number of multisig pubkeys"},
        {{"outmultisig=1:0:1:" + K1}, "multisig parameter mismatch. Required 0 of 1 signatures."},
        {{"outmultisig=1:3:2:" + K1 + ":" + K2}, "multisig parameter mismatch. Required 3 of 2 signatures."},
        {{keys21}, "multisig parameter mismatch. Required 1 of 21 signatures."},
        {{"outmultisig=1:1:1:" + K1 + ":W:S"}, "Too many parameters"},
        {{"outmultisig=1:1:1:" + K1 + "00"}, "invalid TX output pubkey"},
        {{"outmultisig=1:1:2:" + K1 + ":" + K1_FULL + ":W"}, "Uncompressed pubkeys are not useable for SegWit outputs"},
        {{keys16 + ":S"}, "redeemScript exceeds size limit: 547 > 520"},
        {{"outscript=1"}, "TX output missing separator"},
        {{"outscript=1:NOTANOPCODE"}, "script parse error: unknown opcode"},
        {{"outscript=0:0x" + big_script}, "script exceeds size limit: 10001 > 10000"},
        {{"outscript=0:" + push521 + ":S"}, "redeemScript exceeds size limit: 524 > 520"},
        {{"outdata=:00"}, "TX output value not specified"},
        {{"outdata="}, "invalid TX output data"},
        {{"outdata=0"}, "invalid TX output data"},
        {{"outdata=1:"}, "invalid TX output data"},
        {{"outdata=1:zz"}, "invalid TX output data"},
        {{"outdata=x:00"}, "invalid TX output value"},
        {{"load=x"}, "Register load requires NAME:FILENAME"},
        {{"load=:file"}, "Register load requires NAME:FILENAME"},
        {{"load=x:"}, "Register load requires NAME:FILENAME"},
        {{"load=x:/nonexistent/vessaro-tx-register"}, "Cannot open file /nonexistent/vessaro-tx-register"},
        {{"set=x"}, "Register input requires NAME:VALUE"},
        {{"set=:1"}, "Register input requires NAME:VALUE"},
        {{"set=x:{"}, "Cannot parse JSON for key x"},
        {{"set=x:1 2"}, "Cannot parse JSON for key x"},
        {{"sign=all"}, "unknown sighash flag/sign option"},
        {{"sign=ALL "}, "unknown sighash flag/sign option"},
        {{"sign"}, "privatekeys register variable must be set."},
        {{"set=privatekeys:[]", "sign=ALL"}, "prevtxs register variable must be set."},
    };
    for (const Row& row : rows) {
        // Each row starts from a blank transaction and, through the clear below, from empty
        // registers. Rows that run set can therefore stand anywhere in the table without changing
        // what a later sign row reports.
        CMutableTransaction tx;
        EXPECT_EQ(Run(tx, row.commands), row.message) << Join(row.commands, " ");
        RawTxRegisters().clear();
    }
}

// A decoded transaction whose outputs are out of range already takes further outputs.
TEST_F(TxEditorTest, OutputsOutOfRangeBeforeTheEditStayEditable)
{
    // The values lie just below the range, just above it and at the top of the type. With the last
    // one, adding the new 21,000,000 output to a running total would overflow a CAmount, so the
    // edit must not depend on such a sum.
    for (const CAmount given : {CAmount{-1}, MAX_MONEY + 1, std::numeric_limits<CAmount>::max()}) {
        CMutableTransaction tx;
        // Appended directly because the output commands refuse an amount outside the range, as the
        // error table shows for 21000001.
        tx.vout.emplace_back(given, CScript{} << OP_1);
        EXPECT_EQ(Run(tx, {"outdata=21000000:00"}), "") << given;
        ASSERT_EQ(tx.vout.size(), 2u);
        EXPECT_EQ(tx.vout[1].nValue, MAX_MONEY);
    }
}

TEST_F(TxEditorTest, FailedCommandLeavesTheTransaction)
{
    CMutableTransaction tx;
    ASSERT_EQ(Run(tx, {"in=" + TXID + ":0", "outdata=00"}), "");
    const std::string before{EncodeTransactionHex(CTransaction{tx})};
    // This command has valid keys and amount and fails only on its surplus flag field, so it shows
    // that the output is not added before the whole value has been checked.
    EXPECT_NE(Run(tx, {"outmultisig=1:1:1:" + K1 + ":W:S"}), "");
    // Both set commands succeed and keep their registers; the failure comes from sign, because the
    // prevtxs element 1 is not an object. Only the transaction is expected to be unchanged, not
    // the registers.
    EXPECT_NE(Run(tx, {"set=privatekeys:[\"" + WIF1 + "\"]", "set=prevtxs:[1]", "sign"}), "");
    EXPECT_EQ(EncodeTransactionHex(CTransaction{tx}), before);
}

TEST_F(TxEditorTest, RegistersFromSetAndLoad)
{
    CMutableTransaction tx;
    // A second set of the same name replaces the first value instead of merging with it. The name
    // ends at the first colon, so the colons inside the JSON stay part of the value, and a bare
    // JSON string is accepted as well as an array or object.
    EXPECT_EQ(Run(tx, {"set=a:[1]", "set=a:{\"k\":\"v:w\"}", "set=b:\"x\""}), "");
    ASSERT_EQ(RawTxRegisters().count("a"), 1U);
    EXPECT_EQ(RawTxRegisters().at("a").write(), "{\"k\":\"v:w\"}");
    EXPECT_EQ(RawTxRegisters().at("b").get_str(), "x");

    // Larger than one read chunk, and a file name holding the separator.
    const ScratchDir dir;
    // The text comes to 12891 bytes: 6890 digits, 4000 quotes, 1999 commas and 2 brackets.
    // Checking the element count and the last element afterwards shows that no part was dropped or
    // repeated where reads join.
    std::string big{"["};
    for (int i = 0; i < 2000; ++i) big += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
    big += "]";
    const fs::path file{dir / "reg:1.json"};
    WriteTextFile(file, big);
    EXPECT_EQ(Run(tx, {"load=c:" + PathToUtf8String(file)}), "");
    ASSERT_EQ(RawTxRegisters().count("c"), 1U);
    EXPECT_EQ(RawTxRegisters().at("c").size(), 2000U);
    EXPECT_EQ(RawTxRegisters().at("c")[1999].get_str(), "1999");
}

TEST_F(TxEditorTest, SighashNamesMatchExactly)
{
    // The type is the base value combined with 0x80 for ANYONECANPAY and 0x20 for UNIFIED, so
    // ALL|ANYONECANPAY|UNIFIED is 0x01 + 0x80 + 0x20 = 0xa1. DEFAULT takes neither modifier.
    const std::vector<std::pair<std::string, int>> table{
        {"DEFAULT", 0x00}, {"ALL", 0x01}, {"NONE", 0x02}, {"SINGLE", 0x03}, {"ALL|ANYONECANPAY", 0x81},
        {"NONE|ANYONECANPAY", 0x82}, {"SINGLE|ANYONECANPAY", 0x83}, {"ALL|UNIFIED", 0x21},
        {"ALL|ANYONECANPAY|UNIFIED", 0xa1}, {"NONE|UNIFIED", 0x22}, {"NONE|ANYONECANPAY|UNIFIED", 0xa2},
        {"SINGLE|UNIFIED", 0x23}, {"SINGLE|ANYONECANPAY|UNIFIED", 0xa3},
    };
    for (const auto& [name, type] : table) {
        // Has to be fatal, since the next line dereferences the optional and that is undefined
        // when it is empty.
        ASSERT_TRUE(FindSighashType(name).has_value()) << name;
        EXPECT_EQ(*FindSighashType(name), type) << name;
    }
    // Names are matched as whole strings, not parsed into parts: case, a trailing space and the
    // order of the modifiers all count. ALL|ANYONECANPAY|UNIFIED is known, but the same parts with
    // UNIFIED in the middle are not.
    for (const std::string name : {"all", "ALL ", "ANYONECANPAY|ALL", "UNIFIED", "ALL|UNIFIED|ANYONECANPAY", ""}) {
        EXPECT_FALSE(FindSighashType(name).has_value()) << name;
    }
}

/** A transaction spending TXID:0 (and TXID:1 with `two_inputs`) to one witness key-hash output of K2. */
CMutableTransaction SpendingTx(bool two_inputs)
{
    // Commands are applied without a catch, so a failure here surfaces as an exception in the
    // calling test. The output of 0.4999 is 49990000 units, seen as 70c9fa02 in the expected hex.
    CMutableTransaction tx;
    std::vector<std::string> commands{"in=" + TXID + ":0"};
    if (two_inputs) commands.push_back("in=" + TXID + ":1");
    commands.push_back("outpubkey=0.4999:" + K2 + ":W");
    for (const std::string& word : commands) {
        // The words built above all contain '='. One without it would be passed as its own value,
        // because npos + 1 wraps to 0, so a bare command needs the handling in Run.
        const size_t eq{word.find('=')};
        ApplyRawTxCommand(tx, word.substr(0, eq), word.substr(eq + 1));
    }
    return tx;
}

// Builds one prevtxs element as JSON text. The extra part is inserted unchanged before the closing
// brace, so it must begin with a comma, for example ,"amount":0.3.
std::string Prevout(int vout, const std::string& script, const std::string& extra = "")
{
    return "{\"txid\":\"" + TXID + "\",\"vout\":" + std::to_string(vout) + ",\"scriptPubKey\":\"" + script + "\"" + extra +
           "}";
}

TEST_F(TxEditorTest, SignsLegacyAndWitnessKeyHashInputs)
{
    RawTxStoreRegisterJson("privatekeys", "[\"" + WIF1 + "\"]");
    {
        CMutableTransaction tx{SpendingTx(false)};
        // No amount is given: the legacy signature hash does not cover the value being spent, so a
        // key-hash input can be signed without it. The witness case below needs one because BIP
        // 143 commits to it.
        RawTxStoreRegisterJson("prevtxs", "[" + Prevout(0, P2PKH_K1) + "]");
        ASSERT_EQ(Run(tx, {"sign"}), "");
        // A bare sign means ALL, visible as the 01 that ends the signature. The input script is 6a
        // = 106 bytes: a push byte and 71 signature bytes, then a push byte and the 33-byte key.
        EXPECT_EQ(EncodeTransactionHex(CTransaction{tx}),
                  "0200000001eeeeeeeeefcdab8967452301efcdab8967452301efcdab8967452301ffffffff000000006a47304402203"
                  "7d284021a3b4484fa105af6f52a9899f8ad65b5ae5669d5fec2d5fa25dfa73b02204a19b7615cbcb269aa641ad46f91"
                  "6fb336d6bbf8bea887ad75fd60236b36cf6401210279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815"
                  "b16f81798ffffffff0170c9fa020000000016001406afd46bcdfd22ef94ac122aa11f241244a37ecc00000000");
    }
    {
        // Private keys as an object: the values count, the names do not.
        RawTxStoreRegisterJson("privatekeys", "{\"ignored\":\"" + WIF1 + "\"}");
        CMutableTransaction tx{SpendingTx(false)};
        // The prevtxs list may also be an object whose member names are ignored, and an amount may
        // be a decimal string as well as a number.
        RawTxStoreRegisterJson("prevtxs", "{\"x\":" + Prevout(0, P2WPKH_K1, ",\"amount\":\"0.5\"") + "}");
        ASSERT_EQ(Run(tx, {"sign=ALL|ANYONECANPAY"}), "");
        // The signature moves to the witness: 0001 after the version marks the witness format, the
        // input script stays empty and the signature ends in 81, the type of ALL|ANYONECANPAY.
        EXPECT_EQ(EncodeTransactionHex(CTransaction{tx}),
                  "02000000000101eeeeeeeeefcdab8967452301efcdab8967452301efcdab8967452301ffffffff0000000000ffffffff0"
                  "170c9fa020000000016001406afd46bcdfd22ef94ac122aa11f241244a37ecc024730440220416e4f038edeff1c86bed5"
                  "41433596f42b5d24a1f59fade8533f3904f2dac8e802200d6ef8c7e338248e19ee9ec833c257f0e2b74edad657b9098d2"
                  "5e27e6032672a81210279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f8179800000000");
    }
}

TEST_F(TxEditorTest, SingleWithoutMatchingOutputLeavesTheInput)
{
    RawTxStoreRegisterJson("privatekeys", "[\"" + WIF1 + "\"]");
    RawTxStoreRegisterJson("prevtxs", "[" + Prevout(0, P2PKH_K1) + "," + Prevout(1, P2PKH_K1) + "]");
    // Two inputs but one output, so input 1 has no output at its own index, which SINGLE needs.
    // The legacy hash for that case is the constant one and covers nothing of the transaction.
    CMutableTransaction tx{SpendingTx(true)};
    // The skipped input is not an error: the command succeeds, input 0 gets a signature ending in
    // 03, and input 1 keeps its empty script although its key and previous output are known.
    ASSERT_EQ(Run(tx, {"sign=SINGLE"}), "");
    EXPECT_EQ(EncodeTransactionHex(CTransaction{tx}),
              "0200000002eeeeeeeeefcdab8967452301efcdab8967452301efcdab8967452301ffffffff000000006a47304402205c7aa03d"
              "218b1f807074591b03acbf1b8c26b5c2c6adbb05cc1ce5f50b6c081c0220459950db1f4e841143db546f6cb8a542da433d0e9d"
              "1f68d797f55366912c574503210279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798ffffffffee"
              "eeeeeeefcdab8967452301efcdab8967452301efcdab8967452301ffffffff0100000000ffffffff0170c9fa02000000001600"
              "1406afd46bcdfd22ef94ac122aa11f241244a37ecc00000000");
}

TEST_F(TxEditorTest, SignRegisterErrors)
{
    const std::string keys{"[\"" + WIF1 + "\"]"};
    // This fragment starts with a comma and the id fragment below does not, so id goes first in an
    // object and spk follows another member.
    const std::string spk{",\"scriptPubKey\":\"" + P2PKH_K1 + "\""};
    const std::string id{"\"txid\":\"" + TXID + "\""};
    struct Row {
        std::string privatekeys;
        std::string prevtxs;
        std::string message;
    };
    // The key rows pass an empty prevtxs list, so a bad key is reported even with nothing to sign.
    // For vout, 2147483648 is one past the 32-bit signed maximum and fails as out of range, before
    // the separate test for negatives. A null amount is refused, while an absent one matters only
    // where the hash needs it: the last two rows differ in script alone, and the witness one fails
    // while the legacy one signs. Listing one outpoint twice with different scripts is an error
    // that prints both.
    const std::vector<Row> rows{
        {"[1]", "[]", "privatekey not a std::string"},
        {"[\"xyz\"]", "[]", "privatekey not valid"},
        {"[\"" + std::string{"L1eP0dgnNXL6pbzkm8N9bX1zst5mshMJ9gqkYnUpjYPI3ENo0JUF"} + "\"]", "[]", "privatekey not valid"},
        {keys, "[1]", "expected prevtxs internal object"},
        {keys, "[{}]", "prevtxs internal object typecheck fail"},
        {keys, "[{" + id + ",\"vout\":\"0\"" + spk + "}]", "prevtxs internal object typecheck fail"},
        {keys, "[{\"txid\":\"abc\",\"vout\":0" + spk + "}]", "txid must be hexadecimal string (not 'abc')"},
        {keys, "[{" + id + ",\"vout\":1.5" + spk + "}]", "JSON integer out of range"},
        {keys, "[{" + id + ",\"vout\":2147483648" + spk + "}]", "JSON integer out of range"},
        {keys, "[{" + id + ",\"vout\":-1" + spk + "}]", "vout cannot be negative"},
        {keys, "[{" + id + ",\"vout\":0,\"scriptPubKey\":\"\"}]", "scriptPubKey must be hexadecimal string (not '')"},
        {keys, "[{" + id + ",\"vout\":0,\"scriptPubKey\":\"abc\"}]", "scriptPubKey must be hexadecimal string (not 'abc')"},
        {keys, "[{" + id + ",\"vout\":0" + spk + ",\"amount\":true}]", "Amount is not a number or string"},
        {keys, "[{" + id + ",\"vout\":0" + spk + ",\"amount\":null}]", "Amount is not a number or string"},
        {keys, "[{" + id + ",\"vout\":0" + spk + ",\"amount\":\"1.000000001\"}]", "Invalid amount"},
        {keys, "[{" + id + ",\"vout\":0" + spk + ",\"amount\":-1}]", "Amount out of range"},
        {keys, "[{" + id + ",\"vout\":0" + spk + ",\"amount\":21000000.00000001}]", "Amount out of range"},
        {keys, "[" + Prevout(0, "51") + "," + Prevout(0, "0014751e76e8199196d454941c45d1b3a323f1433bd6") + "]",
         "Previous output scriptPubKey mismatch:\n1\nvs:\n0 751e76e8199196d454941c45d1b3a323f1433bd6"},
        {keys, "[" + Prevout(0, "a914bcfeb728b584253d5f3f70bcb780e9ef218a68f487", ",\"redeemScript\":5") + "]",
         "redeemScript must be hexadecimal string (not '')"},
        {keys, "[" + Prevout(0, P2WPKH_K1) + "]", "Missing amount for CTxOut with scriptPubKey=" + P2WPKH_K1},
        {keys, "[" + Prevout(0, P2PKH_K1) + "]", ""},
    };
    for (const Row& row : rows) {
        RawTxStoreRegisterJson("privatekeys", row.privatekeys);
        RawTxStoreRegisterJson("prevtxs", row.prevtxs);
        CMutableTransaction tx{SpendingTx(false)};
        EXPECT_EQ(Run(tx, {"sign"}), row.message) << row.privatekeys << " " << row.prevtxs;
    }
    // Outside the fork, a unified type is refused before anything is signed.
    RawTxStoreRegisterJson("prevtxs", "[" + Prevout(0, P2PKH_K1) + "]");
    // The privatekeys register still holds what the last table row stored; only prevtxs was set
    // again above.
    CMutableTransaction tx{SpendingTx(false)};
    EXPECT_EQ(Run(tx, {"sign=ALL|UNIFIED"}),
              "UNIFIED was asked for, but this signs the legacy message: either the fork is not scheduled on this "
              "network, or -walletoldsigs is set");
}

TEST_F(TxEditorTest, ForeignSignatureDataNeedsEveryPrevout)
{
    // Input 0 carries data the editor cannot complete; input 1's output is unknown, so the data
    // cannot be read back safely and the input is not rewritten.
    RawTxStoreRegisterJson("privatekeys", "[\"" + WIF2 + "\"]");
    RawTxStoreRegisterJson("prevtxs", "[" + Prevout(0, P2PKH_K1) + "]");
    CMutableTransaction tx{SpendingTx(true)};
    // Stands for signature data put there by someone else. The only key supplied does not belong
    // to this input's script, so signing adds nothing that could replace it.
    tx.vin[0].scriptSig = CScript{} << OP_1;
    EXPECT_EQ(Run(tx, {"sign"}),
              "Input 0 already carries signature data that cannot be read back without every previous output, so the "
              "new signature was not written. Supply the previous output of every input.");
    // With every previous output known the input is rewritten from what verifies (nothing here).
    RawTxStoreRegisterJson("prevtxs", "[" + Prevout(0, P2PKH_K1) + "," + Prevout(1, P2PKH_K1) + "]");
    // The same transaction is used again, as the refused command left it. Success here does not
    // mean the inputs are signed: an input that stays incomplete is not reported as an error.
    EXPECT_EQ(Run(tx, {"sign"}), "");
}

TEST_F(TxEditorTest, UnifiedModeNeedsEveryPrevoutWithAmount)
{
    const ForcedOption fork{"testactivationheight", "blake2b@5"};
    // The fixture selected its chain before the option was forced, so regtest is selected again
    // with the option in force. The assertion below stops the test if the fork did not take
    // effect, since the rest would then test legacy signing.
    const ScopedChain scoped_chain{ChainKind::REGTEST};
    ASSERT_TRUE(UseUnifiedSighashForSigning());
    RawTxStoreRegisterJson("privatekeys", "[\"" + WIF1 + "\"]");

    CMutableTransaction tx{SpendingTx(true)};
    // A legacy signature for input 0 would need nothing more than this. The unified hash covers
    // the spent outputs of the whole transaction, so the missing entry for input 1 blocks signing
    // altogether.
    RawTxStoreRegisterJson("prevtxs", "[" + Prevout(0, P2PKH_K1, ",\"amount\":0.3") + "]");
    EXPECT_EQ(Run(tx, {"sign"}), "the hardfork signature hash needs the previous output of every input; supply them "
                                 "all, or pass -walletoldsigs");
    RawTxStoreRegisterJson("prevtxs", "[" + Prevout(0, P2PKH_K1, ",\"amount\":0.3") + "," + Prevout(1, P2WPKH_K1) + "]");
    EXPECT_EQ(Run(tx, {"sign"}), "Missing amount for CTxOut with scriptPubKey=" + P2WPKH_K1);
    // A listed amount equal to the money limit counts as missing.
    RawTxStoreRegisterJson("prevtxs", "[" + Prevout(0, P2PKH_K1, ",\"amount\":21000000") + "," +
                                          Prevout(1, P2WPKH_K1, ",\"amount\":0.2") + "]");
    // The message names the legacy key-hash output: in this mode even that kind of input needs its
    // amount, unlike in the legacy table, where the same script signs without one.
    EXPECT_EQ(Run(tx, {"sign"}), "Missing amount for CTxOut with scriptPubKey=" + P2PKH_K1);

    RawTxStoreRegisterJson("prevtxs", "[" + Prevout(0, P2PKH_K1, ",\"amount\":0.3") + "," +
                                          Prevout(1, P2WPKH_K1, ",\"amount\":0.2") + "]");
    ASSERT_EQ(Run(tx, {"sign=ALL|UNIFIED"}), "");
    // Every new signature carries the unified type, and both inputs verify under the unified rule.
    ASSERT_EQ(tx.vin[1].scriptWitness.stack.size(), 2U);
    EXPECT_EQ(tx.vin[1].scriptWitness.stack[0].back(), 0x21);
    const std::vector<unsigned char> pkh{HexBytes(P2PKH_K1)}, wpkh{HexBytes(P2WPKH_K1)};
    // Listed in input order, with the amounts from the register in base units: 0.3 is 30,000,000
    // and 0.2 is 20,000,000. A different order or value would change the hash and make
    // verification fail.
    const std::vector<CTxOut> spent{{30'000'000, CScript{pkh.begin(), pkh.end()}},
                                    {20'000'000, CScript{wpkh.begin(), wpkh.end()}}};
    PrecomputedTransactionData txdata;
    // Prepare is given a temporary copy, because the loop below still reads the scripts and
    // amounts from spent.
    txdata.Prepare(tx, std::vector<CTxOut>{spent}, /*force=*/true);
    for (unsigned int i = 0; i < 2; ++i) {
        const GenericTransactionSignatureChecker<CMutableTransaction> checker{&tx, i, spent[i].nValue, txdata,
                                                                               MissingDataBehavior::RETURN_FALSE};
        EXPECT_TRUE(VerifyInputScript(tx.vin[i].scriptSig, spent[i].scriptPubKey, &tx.vin[i].scriptWitness,
                                      SIGNING_VERIFY_FLAGS_UNIFIED, checker))
            << i;
    }

    // -walletoldsigs turns the unified mode off again.
    const ForcedOption old_sigs{"walletoldsigs", "1"};
    // The fork is still scheduled here, since its option and chain remain in scope, so the change
    // in behaviour comes from the old-signatures option alone. The registers also remain, and
    // their entry for output 1 matches no input of this one-input transaction without causing an
    // error.
    CMutableTransaction legacy{SpendingTx(false)};
    EXPECT_EQ(Run(legacy, {"sign=ALL|UNIFIED"}).substr(0, 22), "UNIFIED was asked for,");
    EXPECT_EQ(Run(legacy, {"sign=ALL"}), "");
}

TEST_F(TxEditorTest, ResultForms)
{
    CMutableTransaction tx;
    ASSERT_EQ(Run(tx, {"outdata=00"}), "");
    const CTransaction final_tx{tx};
    // Checked while neither option is forced: the default form is the bare hex followed by one
    // newline.
    EXPECT_EQ(FormatRawTxResult(final_tx), "0200000000010000000000000000036a010000000000\n");
    {
        const ForcedOption txid{"txid", "1"};
        EXPECT_EQ(FormatRawTxResult(final_tx), final_tx.GetHash().GetHex() + "\n");
        // The txid option is still in force at this point, so what follows also shows that the
        // JSON form wins when both are set.
        const ForcedOption json{"json", "1"};
        const std::string text{FormatRawTxResult(final_tx)};
        UniValue value;
        ASSERT_TRUE(value.read(text));
        // The 15 characters are the brace, the newline, four spaces, the quoted name, a colon, a
        // space and the opening quote. They pin the indentation width and txid as the first
        // member, which a parsed comparison would not notice.
        EXPECT_EQ(text.substr(0, 15), "{\n    \"txid\": \"");
        EXPECT_EQ(find_value(value, "hex").get_str(), EncodeTransactionHex(final_tx));
    }
}

} // namespace
