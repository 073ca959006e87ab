// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <rpc/rawtransaction_util.h>

#include <chain.h>
#include <coins.h>
#include <consensus/amount.h>
#include <crypto/hex_base.h>
#include <outputtype.h>
#include <primitives/transaction.h>
#include <pubkey.h>
#include <rpc/util.h>
#include <script/script.h>
#include <script/signingprovider.h>
#include <uint256.h>
#include <util/check.h>
#include <util/strencodings.h>

#include <test/rpc/rpc_test_util.h>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stdexcept>

namespace {

// Checks the helpers behind the raw transaction commands by calling them directly: building a
// transaction from JSON, reading previous outputs, reporting signing results, making multisig
// scripts, expanding scan objects and rendering small result fields. JSON arguments are mostly
// written as text and parsed by Json, so a case can hold a wrong type as easily as a right one.
// Outcome runs a lambda and turns what happens into text, "ok:" plus the returned string or else
// the error's text, so one expected string covers success and failure alike. Where a test hands
// the same coin map or signing provider to several calls, later checks can depend on what earlier
// calls stored.
std::string HexOf(const CScript& script) { return HexStrOf(std::span<const unsigned char>{script.data(), script.size()}); }

// The bytes are taken over as they are, without adding a push or a length, so "51" gives the
// one-byte script OP_1.
CScript ScriptOf(const std::string& hex)
{
    const std::vector<unsigned char> bytes{HexToBytes(hex)};
    return CScript(bytes.begin(), bytes.end());
}

// Addresses of the main network (test/models/tx_model.py): a witness key hash of twenty 0x22
// bytes and a key hash of twenty 0x44 bytes.
const std::string WPKH{"kv1qyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3z7txgu7"};
const std::string PKH{"17DxjJ9Uf3nqMPAtcBMcs2wUdoUBnJit1V"};
// All digits are equal, so the id reads the same in either byte order and can be compared with
// printed text without reversing it.
const std::string TXID{"1111111111111111111111111111111111111111111111111111111111111111"};

// The extra text lands between the vout value and the closing brace, so it has to start with its
// own comma: `,"sequence":-1` gives an object with the keys txid, vout and sequence.
std::string Input(const std::string& extra = "") { return R"({"txid":")" + TXID + R"(","vout":0)" + extra + "}"; }

// The lock time is JSON text as well, which lets a case pass null, a negative number or one past
// 32 bits. An rbf of nullopt means the caller stated no wish, and the cases below show that it
// differs from false.
CMutableTransaction Build(const std::string& inputs, const std::string& outputs, const std::string& locktime = "null",
                          std::optional<bool> rbf = std::nullopt)
{
    // The lock time is parsed as the sole element of an array and taken out again. The temporary
    // array lives until the whole expression ends, so the element is still valid while the
    // transaction is built.
    return BuildRawTransaction(Json(inputs), Json(outputs), Json("[" + locktime + "]")[0], rbf);
}

TEST(RawTransactionBuild, DefaultsAndSequences)
{
    // Null inputs count as no inputs. Asking for a replaceable transaction is no contradiction
    // here, because there is no input whose sequence could speak against it.
    const CMutableTransaction empty{Build("null", "{}", "null", true)};
    EXPECT_EQ(empty.version, 2u);
    EXPECT_EQ(empty.nLockTime, 0u);
    EXPECT_TRUE(empty.vin.empty());
    EXPECT_TRUE(empty.vout.empty());

    struct Case {
        std::string input;
        std::string locktime;
        std::optional<bool> rbf;
        std::string expected; // sequence or error
    };
    // Without a sequence of its own an input gets 4294967293 (0xfffffffd), the highest value that
    // signals replacement. With rbf false it gets 4294967295, or 4294967294 when the lock time is
    // not zero, since a lock time is ignored if all inputs are final. A sequence given as the
    // string "7" is passed over and the default used, while the numbers -1 and 4294967296 fall
    // just outside 32 bits and are refused. The lock time has the same bounds, so 4294967295 still
    // passes.
    const std::vector<Case> cases{
        {Input(), "null", std::nullopt, "ok:4294967293"},
        {Input(), "0", false, "ok:4294967295"},
        {Input(), "100", false, "ok:4294967294"},
        {Input(R"(,"sequence":4294967295)"), "null", true,
         Error(-8, "Invalid parameter combination: Sequence number(s) contradict replaceable option")},
        {Input(R"(,"sequence":4294967293)"), "null", true, "ok:4294967293"},
        {Input(R"(,"sequence":"7")"), "null", std::nullopt, "ok:4294967293"},
        {Input(R"(,"sequence":-1)"), "null", std::nullopt, Error(-8, "Invalid parameter, sequence number is out of range")},
        {Input(R"(,"sequence":4294967296)"), "null", std::nullopt, Error(-8, "Invalid parameter, sequence number is out of range")},
        {Input(), "4294967295", false, "ok:4294967294"},
        {Input(), "4294967296", std::nullopt, Error(-8, "Invalid parameter, locktime out of range")},
        {Input(), "-1", std::nullopt, Error(-8, "Invalid parameter, locktime out of range")},
        {R"({"txid":")" + TXID + R"("})", "null", std::nullopt, Error(-8, "Invalid parameter, missing vout key")},
        {R"({"txid":")" + TXID + R"(","vout":"0"})", "null", std::nullopt, Error(-8, "Invalid parameter, missing vout key")},
        {R"({"txid":")" + TXID + R"(","vout":-1})", "null", std::nullopt, Error(-8, "Invalid parameter, vout cannot be negative")},
        {R"({"txid":"11","vout":0})", "null", std::nullopt, Error(-8, "txid must be of length 64 (not 2, for '11')")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input + " " + c.locktime);
        // The outputs are an empty object, so a failure can come from the lock time or the input
        // alone. Using at(0) throws if no input was built, where an index would read past the end.
        EXPECT_EQ(Outcome([&] { return std::to_string(Build("[" + c.input + "]", "{}", c.locktime, c.rbf).vin.at(0).nSequence); }),
                  c.expected);
    }
    // The lock time is checked before the inputs, the inputs before the outputs.
    EXPECT_EQ(Outcome([] { return std::to_string(Build(R"([{"vout":-1}])", "null", "-1").vin.size()); }),
              Error(-8, "Invalid parameter, locktime out of range"));
    // Both arguments are wrong here, a two-digit txid and null outputs, and the txid error is the
    // one reported.
    EXPECT_EQ(Outcome([] { return std::to_string(Build(R"([{"txid":"11","vout":0}])", "null").vin.size()); }),
              Error(-8, "txid must be of length 64 (not 2, for '11')"));
    // An object in place of the input array fails in the JSON type check, whose plain text carries
    // no RPC code, so the expected string is not wrapped in Error.
    EXPECT_EQ(Outcome([] { return std::to_string(Build("{}", "{}").vin.size()); }),
              "JSON value of type object is not of expected type array");
}

TEST(RawTransactionBuild, Outputs)
{
    // The array form keeps the order of its elements, so the address output is at index 0 and the
    // data output at index 1.
    const CMutableTransaction tx{Build("[]", R"([{")" + WPKH + R"(":1},{"data":"00ff"}])")};
    ASSERT_EQ(tx.vout.size(), 2u);
    EXPECT_EQ(tx.vout[0].nValue, 100000000);
    // 00 is the witness version and 14 the push of 20 bytes, followed by the key hash held in the
    // address.
    EXPECT_EQ(HexOf(tx.vout[0].scriptPubKey), "0014" + std::string(40, '2'));
    EXPECT_EQ(tx.vout[1].nValue, 0);
    // 6a is OP_RETURN and 02 pushes the two data bytes 00ff. A data output carries no amount,
    // hence the zero above.
    EXPECT_EQ(HexOf(tx.vout[1].scriptPubKey), "6a0200ff");
    // The object form is accepted too, and an amount may be a string: "0.5" is read like the
    // number 0.5.
    const CMutableTransaction obj{Build("[]", R"({")" + PKH + R"(":"0.5"})")};
    EXPECT_EQ(HexOf(obj.vout.at(0).scriptPubKey), "76a914" + std::string(40, '4') + "88ac");

    // An empty array is a valid list of no outputs, while null is refused. The pair of cases with
    // the key notanaddress fixes an order: with the amount "x" the amount error is reported, so
    // the amount is read before the address is judged. Data is taken by its text, so the number 12
    // passes as the hex digits 12, whereas an object has empty text and fails like "". Repeated
    // addresses and repeated data keys are refused with different messages.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"null", Error(-8, "Invalid parameter, output argument must be non-null")},
        {"[]", "ok:0"},
        {R"([{")" + WPKH + R"(":1},{")" + WPKH + R"(":2}])", Error(-8, "Invalid parameter, duplicated address: " + WPKH)},
        {R"([{"data":"00"},{"data":"01"}])", Error(-8, "Invalid parameter, duplicate key: data")},
        {R"([{"a":1,"b":2}])", Error(-8, "Invalid parameter, key-value pair must contain exactly one key")},
        {R"([{}])", Error(-8, "Invalid parameter, key-value pair must contain exactly one key")},
        {"[5]", Error(-8, "Invalid parameter, key-value pair not an object as expected")},
        {R"({"notanaddress":1})", Error(-5, "Invalid Vessaro address: notanaddress")},
        {R"({"notanaddress":"x"})", Error(-3, "Invalid amount")},
        {R"({"data":""})", Error(-8, "Data must be hexadecimal string (not '')")},
        {R"({"data":"abc"})", Error(-8, "Data must be hexadecimal string (not 'abc')")},
        {R"({"data":{}})", Error(-8, "Data must be hexadecimal string (not '')")},
        {R"({"data":12})", "ok:1"},
        {"5", "JSON value of type number is not of expected type array"},
        // Each amount is checked on its own; their total is not (a transaction over the limit is built on purpose).
        {R"([{")" + WPKH + R"(":20999999.99999999},{")" + PKH + R"(":0.00000001}])", "ok:2"},
        {R"([{")" + WPKH + R"(":21000000},{")" + PKH + R"(":0.00000001}])", "ok:2"},
        {R"([{")" + WPKH + R"(":21000000},{"data":"00"},{")" + PKH + R"(":21000000}])", "ok:3"},
        {R"([{")" + WPKH + R"(":21000000.00000001}])", Error(-3, "Amount out of range")},
        {R"([{")" + WPKH + R"(":21000000},{")" + PKH + R"(":-0.00000001}])", Error(-3, "Amount out of range")},
    };
    for (const auto& [outputs, expected] : cases) {
        SCOPED_TRACE(outputs);
        // Success is reduced to the number of outputs, so "ok:2" says that both were built but
        // nothing about their amounts; the block after the loop looks at those.
        EXPECT_EQ(Outcome([&] { return std::to_string(Build("[]", outputs).vout.size()); }), expected);
    }
    // Past the limit the outputs carry the amounts as given: one quintar, then the whole limit.
    const CMutableTransaction over{Build("[]", R"([{")" + PKH + R"(":0.00000001},{")" + WPKH + R"(":21000000}])")};
    ASSERT_EQ(over.vout.size(), 2u);
    EXPECT_EQ(over.vout[0].nValue, 1);
    // The limit is 21000000 coins of 100000000 quintars each, which gives 2100000000000000.
    EXPECT_EQ(over.vout[1].nValue, 2100000000000000);
}

// The steps up to the error table share one coin map and build on each other: a coin is added,
// replaced under the same script, refused under another script, then spent and replaced.
TEST(RawTransactionPrevouts, CoinsAndScripts)
{
    std::map<COutPoint, Coin> coins;
    const COutPoint outpoint{Txid::FromUint256(ParseHashValue(UniValue{TXID}, "txid")), 0};
    // As with Input, the extra text follows the closing quote of the script and has to bring its
    // own leading comma.
    const auto prevout = [](const std::string& script, const std::string& extra = "") {
        return R"([{"txid":")" + TXID + R"(","vout":0,"scriptPubKey":")" + script + "\"" + extra + "}]";
    };
    // No amount is given, so the coin is recorded with the money limit as its value. It also gets
    // height 1 and is not marked as coinbase.
    ParsePrevoutCoins(Json(prevout("51")), nullptr, coins);
    // This has to stop the test on failure, because the at() calls below would throw for an
    // outpoint that is not in the map.
    ASSERT_EQ(coins.count(outpoint), 1u);
    EXPECT_EQ(coins.at(outpoint).out.nValue, 2100000000000000);
    EXPECT_EQ(coins.at(outpoint).nHeight, 1u);
    EXPECT_FALSE(coins.at(outpoint).IsCoinBase());
    // The map already holds an unspent coin for this outpoint. The script matches, so the entry is
    // accepted and its value becomes 0.5 coins, 50000000 quintars.
    ParsePrevoutCoins(Json(prevout("51", R"(,"amount":0.5)")), nullptr, coins);
    EXPECT_EQ(coins.at(outpoint).out.nValue, 50000000);
    // The held coin is unspent and has script 51, so an entry with 52 contradicts it. The message
    // prints both scripts in readable form, where OP_1 and OP_2 appear as 1 and 2.
    EXPECT_EQ(Outcome([&] {
                  ParsePrevoutCoins(Json(prevout("52")), nullptr, coins);
                  return std::string{};
              }),
              Error(-22, "Previous output scriptPubKey mismatch:\n1\nvs:\n2"));
    // A spent coin in the map is simply replaced.
    coins.at(outpoint).Clear();
    ParsePrevoutCoins(Json(prevout("52")), nullptr, coins);
    EXPECT_EQ(HexOf(coins.at(outpoint).out.scriptPubKey), "52");

    // The codes differ by kind of mistake: -22 for an element that is no object or a negative
    // vout, -3 for an absent or wrongly typed field, -8 for bad hex. An amount of null is not the
    // same as no amount: the key is present, so its value is read and refused instead of the
    // default being used.
    const std::vector<std::pair<std::string, std::string>> errors{
        {"[1]", Error(-22, "expected object with {\"txid'\",\"vout\",\"scriptPubKey\"}")},
        {R"([{"txid":")" + TXID + R"(","vout":-1,"scriptPubKey":"51"}])", Error(-22, "vout cannot be negative")},
        {R"([{"txid":")" + TXID + R"(","scriptPubKey":"51"}])", Error(-3, "Missing vout")},
        {R"([{"txid":")" + TXID + R"(","vout":"0","scriptPubKey":"51"}])",
         Error(-3, "JSON value of type string for field vout is not of expected type number")},
        {prevout("51", R"(,"amount":null)"), Error(-3, "Amount is not a number or string")},
        {prevout("5"), Error(-8, "scriptPubKey must be hexadecimal string (not '5')")},
    };
    for (const auto& [json, expected] : errors) {
        SCOPED_TRACE(json);
        // Each case starts from an empty map, so a coin left by an earlier case cannot cause a
        // script mismatch here.
        std::map<COutPoint, Coin> fresh;
        EXPECT_EQ(Outcome([&] {
                      ParsePrevoutCoins(Json(json), nullptr, fresh);
                      return std::string{};
                  }),
                  expected);
    }
}

TEST(RawTransactionPrevouts, ScriptHashOutputsWithAProvider)
{
    // Scripts computed with Python hashlib for the witness script OP_1 (51):
    // witness output 0020 + sha256(51); P2SH of it a914 + ripemd160(sha256(witness output)) + 87;
    // P2SH of 51 itself a914 + ripemd160(sha256(51)) + 87.
    const std::string witness_output{"00204ae81572f06e1b88fd5ced7a1a000945432e83e1551e6f721ee9c00b8cc33260"};
    const std::string nested{"a91472c44f957fc011d97e3406667dca5b1c930c402687"};
    const std::string bare_p2sh{"a914da1745e9b549bd0bfa1a569971c77eba30cd5a4b87"};
    // The coin map is new for each run while the provider belongs to the caller, so scripts can
    // build up in the provider but coins cannot. Success gives "ok:1", the one coin that was read.
    const auto run = [&](const std::string& script, const std::string& extra, FlatSigningProvider* provider) {
        std::map<COutPoint, Coin> coins;
        return Outcome([&] {
            ParsePrevoutCoins(Json(R"([{"txid":")" + TXID + R"(","vout":0,"scriptPubKey":")" + script + "\"" + extra + "}]"), provider, coins);
            return std::to_string(coins.size());
        });
    };
    FlatSigningProvider provider;
    // The output names only the hash of the witness output, which in turn holds the hash of 51.
    // Giving the witness script alone is enough, because the witness output can be computed from
    // it.
    EXPECT_EQ(run(nested, R"(,"witnessScript":"51")", &provider), "ok:1");
    CScript found;
    // Lookups go by script hash. Both the script 51 and the witness output derived from it must
    // have been stored, as spending the nested output needs the two of them.
    EXPECT_TRUE(provider.GetScript(ComputeScriptId(ScriptOf("51")), found));
    EXPECT_TRUE(provider.GetScript(ComputeScriptId(ScriptOf(witness_output)), found));
    // Here 51 is given as redeemScript although the redeem script of this output is really the
    // witness output. It is accepted, because wrapping 51 as a witness script leads to the right
    // hash.
    EXPECT_EQ(run(nested, R"(,"redeemScript":"51")", &provider), "ok:1");
    EXPECT_EQ(run(bare_p2sh, R"(,"redeemScript":"51")", &provider), "ok:1");
    EXPECT_EQ(run(witness_output, R"(,"witnessScript":"51")", &provider), "ok:1");
    EXPECT_EQ(run(nested, R"(,"witnessScript":"51","redeemScript":")" + witness_output + "\"", &provider), "ok:1");
    // With both scripts given they must agree: the redeem script has to be the witness output of
    // 51, and 52 is not.
    EXPECT_EQ(run(nested, R"(,"witnessScript":"51","redeemScript":"52")", &provider),
              Error(-8, "redeemScript does not correspond to witnessScript"));
    // By now the provider holds the fitting scripts from the earlier runs, yet the entry is still
    // refused: a script hash output must bring its script in the same call.
    EXPECT_EQ(run(nested, "", &provider), Error(-8, "Missing redeemScript/witnessScript"));
    // Script 52 is well formed but hashes to something else, both for the nested output here and
    // for the plain witness output in the next check.
    EXPECT_EQ(run(nested, R"(,"witnessScript":"52")", &provider), Error(-8, "redeemScript/witnessScript does not match scriptPubKey"));
    EXPECT_EQ(run(witness_output, R"(,"redeemScript":"52")", &provider),
              Error(-8, "redeemScript/witnessScript does not match scriptPubKey"));
    EXPECT_EQ(run(nested, R"(,"witnessScript":5)", &provider),
              Error(-3, "JSON value of type number for field witnessScript is not of expected type string"));
    // Without a provider no script is needed.
    EXPECT_EQ(run(nested, "", nullptr), "ok:1");
}

TEST(RawTransactionSigning, ResultObject)
{
    // The output is worth 9000 quintars and the coin below 10000, which leaves the fee of 1000
    // expected as 0.00001000.
    CMutableTransaction mtx{Build("[" + Input() + "]", R"({")" + WPKH + R"(":0.00009})")};
    std::map<COutPoint, Coin> coins;
    coins.emplace(mtx.vin[0].prevout, Coin{CTxOut{10000, ScriptOf("0014" + std::string(40, '2'))}, 1, false});

    UniValue result(UniValue::VOBJ);
    // The last argument is the total value of the inputs. The fee and fee rate are derived from
    // it, and the second call below, which leaves it out, gets neither.
    SigningResultToJSON(mtx, true, coins, {}, result, CAmount{10000});
    EXPECT_EQ(result.getKeys(), (std::vector<std::string>{"hex", "complete", "fee", "feerate"}));
    EXPECT_EQ(result["complete"].write(), "true");
    EXPECT_EQ(result["fee"].getValStr(), "0.00001000");
    // 82 bytes without witness: 1000 * 1000 / 82 quintars per 1000 virtual bytes, truncated.
    EXPECT_EQ(result["feerate"].getValStr(), "0.00012195");

    UniValue with_errors(UniValue::VOBJ);
    with_errors.pushKV("errors", Json(R"(["old"])"));
    // The errors are keyed by input index. The new entry goes in front of "old", and since the
    // errors field was already in the object it stays ahead of hex and complete in the key order.
    SigningResultToJSON(mtx, false, coins, {{0, Untranslated("Unable to sign")}}, with_errors);
    EXPECT_FALSE(with_errors.exists("fee"));
    EXPECT_EQ(with_errors["errors"].write(),
              R"([{"txid":")" + TXID + R"(","vout":0,"witness":[],"scriptSig":"","sequence":4294967293,"error":"Unable to sign"},"old"])");
    EXPECT_EQ(with_errors.getKeys(), (std::vector<std::string>{"errors", "hex", "complete"}));

    UniValue missing(UniValue::VOBJ);
    const std::string failure{Outcome([&] {
        // This particular message is not listed as an input error: it makes the call throw with
        // code -3.
        SigningResultToJSON(mtx, false, coins, {{0, Untranslated("Missing amount")}}, missing);
        return std::string{};
    })};
    // Finding the prefix at position 0 means that the text starts with it. The rest of the message
    // describes the output and is left open.
    EXPECT_EQ(failure.rfind(R"({"code":-3,"message":"Missing amount for CTxOut()", 0), 0u) << failure;

    // Nothing to sign with: the input is reported, the call itself succeeds.
    UniValue unsigned_result(UniValue::VOBJ);
    SignRawTransactionForRPC(mtx, nullptr, coins, NullUniValue, unsigned_result);
    EXPECT_EQ(unsigned_result["complete"].write(), "false");
    EXPECT_EQ(unsigned_result["errors"].size(), 1u);
    // The sighash name is matched exactly, so lowercase "all" is refused, and this is an RPC error
    // instead of an entry in the errors list.
    EXPECT_EQ(Outcome([&] {
                  SignRawTransactionForRPC(mtx, nullptr, coins, UniValue{"all"}, unsigned_result);
                  return std::string{};
              }),
              Error(-8, "'all' is not a valid sighash parameter."));
}

TEST(RawTransactionSigning, FeeOmittedWhenOutputAmountsAreOutOfRange)
{
    // A decoded transaction may carry any 64-bit output value; no fee can be stated for it.
    const CAmount lowest{std::numeric_limits<CAmount>::min()};
    const CAmount highest{std::numeric_limits<CAmount>::max()};
    // The cases are the lowest 64-bit value, a value just below zero, two values whose sum would
    // overflow, and two values that are each within the limit but together exceed it by one
    // quintar.
    const struct {
        std::vector<CAmount> outputs;
    } cases[]{
        {{lowest}},
        {{-1}},
        {{highest, highest}},
        {{MAX_MONEY, 1}},
    };
    const CMutableTransaction base{Build("[" + Input() + "]", R"({")" + WPKH + R"(":0.00009})")};
    for (const auto& c : cases) {
        CMutableTransaction mtx{base};
        mtx.vout.assign(c.outputs.size(), mtx.vout[0]);
        for (size_t i{0}; i < c.outputs.size(); ++i) mtx.vout[i].nValue = c.outputs[i];
        std::map<COutPoint, Coin> coins;
        coins.emplace(mtx.vin[0].prevout, Coin{CTxOut{10000, ScriptOf("0014" + std::string(40, '2'))}, 1, false});
        UniValue result(UniValue::VOBJ);
        // The call is given a complete transaction and an input total, just as where a fee was
        // reported above, so the output amounts are the reason for its absence.
        SigningResultToJSON(mtx, true, coins, {}, result, CAmount{10000});
        EXPECT_EQ(result.getKeys(), (std::vector<std::string>{"hex", "complete"})) << c.outputs.size();
    }
}

// Points of secp256k1: the generator G and 2G (SEC 2), compressed, and G uncompressed.
const std::string G{"0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"};
const std::string G2{"02c6047f9441ed7d6d3045406e95c07cd85c778e4b8cef3ca7abac09b95c709ee5"};
const std::string G_UNCOMPRESSED{"0479be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8"};

TEST(RPCKeyHelpers, PublicKeysAndMultisig)
{
    EXPECT_TRUE(ParsePubKeyHex(G).IsCompressed());
    EXPECT_FALSE(ParsePubKeyHex(G_UNCOMPRESSED).IsCompressed());
    // 64 hex digits are 32 bytes, one less than a compressed key.
    const std::string short_key(64, 'a');
    EXPECT_EQ(Outcome([&] { return HexStrOf(ParsePubKeyHex(short_key)); }),
              Error(-5, "Pubkey \"" + short_key + "\" must have a length of either 33 or 65 bytes"));
    // The header 04 announces an uncompressed key of 65 bytes, but 33 bytes follow the length rule
    // for compressed ones. The length check passes and the validity check fails.
    const std::string bad_header{"04" + G.substr(2)};
    EXPECT_EQ(Outcome([&] { return HexStrOf(ParsePubKeyHex(bad_header)); }),
              Error(-5, "Pubkey \"" + bad_header + "\" must be cryptographically valid."));
    EXPECT_EQ(Outcome([] { return HexStrOf(ParsePubKeyHex("abc")); }), Error(-5, "Pubkey \"abc\" must be a hex string"));

    // One key is repeated count times, so equal keys are allowed in a multisig script. The result
    // is the script size in bytes, which is what the limits below are about.
    const auto multisig = [](int required, size_t count, const std::string& key, OutputType type) {
        std::vector<CPubKey> keys(count, ParsePubKeyHex(key));
        FlatSigningProvider provider;
        CScript script;
        return Outcome([&] {
            CreateMultisigDestination(required, keys, type, provider, script);
            return std::to_string(script.size());
        });
    };
    EXPECT_EQ(multisig(2, 1, G, OutputType::LEGACY), Error(-8, "not enough keys supplied (got 1 keys, but need at least 2 to redeem)"));
    EXPECT_EQ(multisig(0, 1, G, OutputType::LEGACY), Error(-8, "a multisignature address must require at least one key to redeem"));
    EXPECT_EQ(multisig(1, 21, G, OutputType::BECH32),
              Error(-8, "Number of keys involved in the multisignature address creation > 20\nReduce the number"));
    // A script takes three bytes for its two numbers and OP_CHECKMULTISIG, plus 34 bytes for a
    // compressed key or 66 for an uncompressed one. That gives 3 + 15 * 34 = 513, 3 + 16 * 34 =
    // 547 and 3 + 15 * 66 = 993. The 520-byte limit holds for LEGACY, but not for BECH32 with
    // compressed keys; uncompressed keys bring it back even when BECH32 is asked for.
    EXPECT_EQ(multisig(1, 15, G_UNCOMPRESSED, OutputType::BECH32), Error(-8, "redeemScript exceeds size limit: 993 > 520"));
    EXPECT_EQ(multisig(1, 15, G, OutputType::BECH32), "ok:513");
    EXPECT_EQ(multisig(1, 15, G, OutputType::LEGACY), "ok:513");
    EXPECT_EQ(multisig(1, 16, G, OutputType::LEGACY), Error(-8, "redeemScript exceeds size limit: 547 > 520"));
    EXPECT_EQ(multisig(1, 16, G, OutputType::BECH32), "ok:547");

    FlatSigningProvider provider;
    CScript script;
    const OutputDestination nested{CreateMultisigDestination(1, {ParsePubKeyHex(G), ParsePubKeyHex(G2)}, OutputType::P2SH_SEGWIT, provider, script)};
    // 51 is the one required signature, each 21 pushes a 33-byte key in the order given, 52 is the
    // key count and ae is OP_CHECKMULTISIG.
    EXPECT_EQ(HexOf(script), "5121" + G + "21" + G2 + "52ae");
    EXPECT_TRUE(std::holds_alternative<ScriptHash>(nested));
    // The two entries are the multisig script and the witness output that wraps it, both needed to
    // spend from the script hash address.
    EXPECT_EQ(provider.m_scripts.size(), 2u);
}

TEST(RPCKeyHelpers, ScanObjects)
{
    // BIP 32 test vector 1, master public key.
    const std::string xpub{"xpub661MyMwAqRbcFtXgS5sYJABqqG9YLmC4Q1Rdap9gSE8NqtwybGhePY2gZ29ESFjqJoCu1Rupje8YtGqsefD265TMg7usUDFdp6W1EGMcet8"};
    FlatSigningProvider provider;
    // Without a range the positions 0 to 1000 are derived, both ends included, hence 1001 scripts.
    EXPECT_EQ(ExpandScanObject(UniValue{"wpkh(" + xpub + "/0/*)"}, provider).size(), 1001u);
    UniValue ranged(UniValue::VOBJ);
    ranged.pushKV("desc", "wpkh(" + xpub + "/0/*)");
    // A range pair includes both ends, so 5 to 7 gives three scripts.
    ranged.pushKV("range", Json("[[5,7]]")[0]);
    EXPECT_EQ(ExpandScanObject(ranged, provider).size(), 3u);
    UniValue fixed(UniValue::VOBJ);
    fixed.pushKV("desc", "addr(" + WPKH + ")");
    // This descriptor has no wildcard, so the range changes nothing and one script comes back.
    fixed.pushKV("range", 50);
    const std::vector<CScript> one{ExpandScanObject(fixed, provider)};
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(HexOf(one[0]), "0014" + std::string(40, '2'));
    // Multipath expressions give one descriptor per path, expanded side by side.
    EXPECT_EQ(ExpandScanObject(UniValue{"wpkh(" + xpub + "/<0;1>/*)"}, provider).size(), 2002u);

    // Despite its name this also reports success, as "ok:" and the number of scripts, which the
    // table of caps below relies on.
    const auto failure = [&](const UniValue& v) {
        return Outcome([&] { return std::to_string(ExpandScanObject(v, provider).size()); });
    };
    EXPECT_EQ(failure(UniValue{5}), Error(-8, "Scan object needs to be either a string or an object"));
    EXPECT_EQ(failure(Json(R"({"range":5})")), Error(-8, "Descriptor needs to be provided in scan object"));
    EXPECT_EQ(failure(Json(R"("nonsense(")")).substr(0, 10), R"({"code":-5)");
    // The text is the limit plus six characters for the "addr(" and ")" around it, so it is
    // refused for its length.
    const std::string long_text{"addr(" + std::string(MAX_DESCRIPTOR_TEXT_LENGTH, 'a') + ")"};
    EXPECT_EQ(failure(UniValue{long_text}),
              Error(-8, "Descriptor is too long (" + std::to_string(long_text.size()) + " characters; at most 10000)"));

    // The cap on derived positions counts every multipath expansion, not each one alone.
    std::string thousand_paths{"<0"};
    // This yields <0;1;...;999>, a thousand paths in one expression, while the whole descriptor
    // stays below the length limit.
    for (int i{1}; i < 1000; ++i) {
        thousand_paths += ';';
        thousand_paths += std::to_string(i);
    }
    thousand_paths += ">";
    const auto scan = [](const std::string& desc, const std::string& range) {
        return Json(R"({"desc":")" + desc + R"(","range":)" + range + "}");
    };
    const std::string two{"wpkh(" + xpub + "/<0;1>/*)"};
    const std::string three{"wpkh(" + xpub + "/<0;1;2>/*)"};
    const std::string many{"wpkh(" + xpub + "/" + thousand_paths + "/*)"};
    // The number that counts is positions times paths. The range [5,7] on two paths gives 6, and a
    // plain 9 means 0 to 9, so three paths give 30. The range [0,500000] on two paths makes
    // 1000002 and is refused, though 500001 positions alone would be fewer than a million. The
    // last case has no range, so the default 1001 positions times 1000 paths make 1001000, also
    // too many.
    const std::vector<std::pair<UniValue, std::string>> caps{
        {scan(two, "[5,7]"), "ok:6"},
        {scan(three, "9"), "ok:30"},
        {scan(many, "0"), "ok:1000"},
        {scan(two, "[0,500000]"), Error(-8, "Range is too large")},
        {scan(two, "999999"), Error(-8, "Range is too large")},
        {scan(three, "[0,333333]"), Error(-8, "Range is too large")},
        {scan(many, "[0,1000]"), Error(-8, "Range is too large")},
        {scan(many, "[0,999999]"), Error(-8, "Range is too large")},
        {UniValue{many}, Error(-8, "Range is too large")},
    };
    for (const auto& [object, expected] : caps) EXPECT_EQ(failure(object), expected) << object.write();
}

TEST(RPCKeyHelpers, DestinationsWarningsAndTargets)
{
    // The fields depend on the kind of destination. No destination gives an empty object, the
    // anchor has no version or program fields, and an unknown witness version leaves out isscript.
    const std::vector<std::pair<OutputDestination, std::string>> cases{
        {CNoDestination{}, "{}"},
        {PKHash{}, R"({"isscript":false,"iswitness":false})"},
        {ScriptHash{}, R"({"isscript":true,"iswitness":false})"},
        {WitnessV0KeyHash{}, R"({"isscript":false,"iswitness":true,"witness_version":0,"witness_program":")" + std::string(40, '0') + "\"}"},
        {WitnessV0ScriptHash{}, R"({"isscript":true,"iswitness":true,"witness_version":0,"witness_program":")" + std::string(64, '0') + "\"}"},
        {PayToAnchor{}, R"({"isscript":true,"iswitness":true})"},
        {WitnessUnknown{2, {0xab, 0xcd}}, R"({"iswitness":true,"witness_version":2,"witness_program":"abcd"})"},
    };
    for (const auto& [dest, expected] : cases) EXPECT_EQ(DescribeDestination(dest).write(), expected);

    UniValue obj(UniValue::VOBJ);
    // Neither an empty list nor an empty array may add the field, so callers can append without
    // testing first.
    AppendWarningsField({}, obj);
    AppendWarningsValue(UniValue(UniValue::VARR), obj);
    EXPECT_FALSE(obj.exists("warnings"));
    AppendWarningsField({Untranslated("a"), Untranslated("b")}, obj);
    EXPECT_EQ(obj.write(), R"({"warnings":["a","b"]})");

    CBlockIndex index;
    // The first byte, 1d, is the size of the target, 29 bytes, and 00ffff are its leading three.
    // So ffff is followed by 26 zero bytes and four zero bytes stand in front, which is within the
    // limit.
    index.nBits = 0x1d00ffff;
    const uint256 limit{"00000000ffffffffffffffffffffffffffffffffffffffffffffffffffffffff"};
    EXPECT_EQ(GetTarget(index, limit).GetHex(), "00000000ffff0000000000000000000000000000000000000000000000000000");
    // Zero bits give no usable target, so the derivation yields nothing and the internal check
    // throws.
    index.nBits = 0;
    try {
        GetTarget(index, limit);
        // Without this line the test would pass silently if nothing were thrown.
        ADD_FAILURE() << "no error";
    } catch (const NonFatalCheckError& e) {
        // The message has to start with the expression that failed. After that only the function
        // name is searched for, so the source position in between may change.
        EXPECT_EQ(std::string{e.what()}.rfind("Internal bug detected: DeriveTarget(blockindex.nBits, pow_limit)\n", 0), 0u);
        EXPECT_NE(std::string{e.what()}.find("(GetTarget)"), std::string::npos);
    }
}

} // namespace
