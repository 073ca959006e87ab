// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <rpc/util.h>

#include <common/messages.h>
#include <policy/feerate.h>
#include <primitives/transaction.h>

#include <test/rpc/rpc_test_util.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

/** The outcome: "ok:" and the value, the error object, or the plain error's text. */
TEST(ParameterParsers, Amounts)
{
    // Amounts have eight decimals, so 0.00000001 is 1 unit and 21000000 is 2100000000000000, the
    // highest value accepted; one unit more is out of range. A ninth decimal is refused unless it
    // is a zero, as in 0.100000000. Strings must follow the JSON number form: no plus sign,
    // leading zero, bare point or space.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"0.00000001", "ok:1"},
        {R"("1e-8")", "ok:1"},
        {"0.000000001", Error(-3, "Invalid amount")},
        {"0.100000000", "ok:10000000"},
        {"21000000", "ok:2100000000000000"},
        {"21000000.00000001", Error(-3, "Amount out of range")},
        {"-1", Error(-3, "Amount out of range")},
        {"0", "ok:0"},
        {R"("+1")", Error(-3, "Invalid amount")},
        {R"("01")", Error(-3, "Invalid amount")},
        {R"("1.")", Error(-3, "Invalid amount")},
        {R"(" 1")", Error(-3, "Invalid amount")},
        {R"("")", Error(-3, "Invalid amount")},
        {"true", Error(-3, "Amount is not a number or string")},
        {"null", Error(-3, "Amount is not a number or string")},
        {"[1]", Error(-3, "Amount is not a number or string")},
    };
    for (const auto& [json, expected] : cases) {
        SCOPED_TRACE(json);
        // The case is wrapped in a one-element array and read back, so the parser sees the JSON
        // type as written: quoted cases arrive as strings, the others as numbers, booleans, null
        // or arrays.
        EXPECT_EQ(Outcome([&] { return std::to_string(AmountFromJSONValue(Json("[" + json + "]")[0])); }), expected);
    }
    // A rate per virtual byte is read with three decimals.
    EXPECT_EQ(AmountFromJSONValue(Json("[1.234]")[0], 3), 1234);
    // The largest rate accepted, one unit below the limit. The next check shows that 1 itself is
    // already refused.
    EXPECT_EQ(ParseFeeRateArg(Json("[0.99999999]")[0]).GetFeePerK(), 99999999);
    EXPECT_EQ(Outcome([] { return std::to_string(ParseFeeRateArg(Json("[1]")[0]).GetFeePerK()); }),
              Error(-8, "Fee rates larger than or equal to 1VSR/kvB are not accepted"));
}

TEST(ParameterParsers, HashesAndHex)
{
    const std::string hash{"00000000000000000000000000000000000000000000000000000000000000ff"};
    EXPECT_EQ(ParseHashValue(UniValue{hash}, "txid").GetHex(), hash);
    // Upper case digits are accepted, and GetHex writes them back in lower case.
    EXPECT_EQ(ParseHashValue(UniValue{"00000000000000000000000000000000000000000000000000000000000000FF"}, "txid").GetHex(), hash);
    // The most significant byte comes first in the text and is stored last.
    EXPECT_EQ(ParseHashValue(UniValue{hash}, "txid").data()[0], 0xff);
    // This text is wrong in both length and digits. The length error must win, so the case for bad
    // digits below needs exactly 64 characters.
    const std::string g63(63, 'g');
    EXPECT_EQ(Outcome([&] { return ParseHashValue(UniValue{g63}, "txid").GetHex(); }),
              Error(-8, "txid must be of length 64 (not 63, for '" + g63 + "')"));
    const std::string g64{std::string(63, '0') + "g"};
    EXPECT_EQ(Outcome([&] { return ParseHashValue(UniValue{g64}, "txid").GetHex(); }),
              Error(-8, "txid must be hexadecimal string (not '" + g64 + "')"));
    // A wrong JSON type surfaces as plain text without an error code, unlike the two cases above,
    // which is why Error() is not used here.
    EXPECT_EQ(Outcome([] { return ParseHashValue(UniValue{1}, "txid").GetHex(); }),
              "JSON value of type number is not of expected type string");
    UniValue obj(UniValue::VOBJ);
    obj.pushKV("blockhash", hash);
    EXPECT_EQ(ParseHashField(obj, "blockhash").GetHex(), hash);
    // Looking up an absent key yields null, so a missing field is reported as a type error that
    // does not name the field.
    EXPECT_EQ(Outcome([&] { return ParseHashField(obj, "other").GetHex(); }),
              "JSON value of type null is not of expected type string");

    for (const UniValue& bad : {UniValue{""}, UniValue{"abc"}, UniValue{12}}) {
        SCOPED_TRACE(bad.write());
        // The message quotes the text of a string value but leaves the quotes empty for the number
        // 12. The other two values fail as an empty text and as an odd number of digits.
        const std::string text{bad.isStr() ? bad.getValStr() : ""};
        EXPECT_EQ(Outcome([&] { return std::to_string(ParseHexValue(bad, "data").size()); }),
                  Error(-8, "data must be hexadecimal string (not '" + text + "')"));
    }
    EXPECT_EQ(ParseHexValue(UniValue{"00"}, "data"), (std::vector<unsigned char>{0}));
}

TEST(ParameterParsers, TargetsVerbosityAndSighash)
{
    // Both ends of the allowed span are valid targets. Of the values refused below, 0 and 1009 lie
    // just outside it, and -1 must not turn into a large unsigned number.
    EXPECT_EQ(ParseConfTargetArg(UniValue{1}, 1008), 1u);
    EXPECT_EQ(ParseConfTargetArg(UniValue{1008}, 1008), 1008u);
    for (int bad : {0, 1009, -1}) {
        EXPECT_EQ(Outcome([&] { return std::to_string(ParseConfTargetArg(UniValue{bad}, 1008)); }),
                  Error(-8, "Invalid conf_target, must be between 1 and 1008"));
    }
    // Null selects the default, the second argument. For the booleans the default is chosen to
    // differ from the expected result, so 1 for true and 0 for false cannot come from it.
    EXPECT_EQ(ParseVerbosityArg(NullUniValue, 1, true), 1);
    EXPECT_EQ(ParseVerbosityArg(UniValue{true}, 0, true), 1);
    EXPECT_EQ(ParseVerbosityArg(UniValue{false}, 2, true), 0);
    EXPECT_EQ(ParseVerbosityArg(UniValue{7}, 0, false), 7);
    // The third argument decides whether booleans are allowed. Refusing one gives an error with a
    // code, whereas a string, in the next check, gives the plain type error.
    EXPECT_EQ(Outcome([] { return std::to_string(ParseVerbosityArg(UniValue{true}, 0, false)); }),
              Error(-3, "Verbosity was boolean but only integer allowed"));
    EXPECT_EQ(Outcome([] { return std::to_string(ParseVerbosityArg(UniValue{"1"}, 0, true)); }),
              "JSON value of type string is not of expected type number");

    EXPECT_EQ(ParseSighashArg(NullUniValue), 0);
    // The combined name sets both bits: 0x01 for ALL and 0x80 for ANYONECANPAY make 0x81. Names
    // are case-sensitive, as the refusal of "all" below shows.
    EXPECT_EQ(ParseSighashArg(UniValue{"ALL|ANYONECANPAY"}), 0x81);
    EXPECT_EQ(Outcome([] { return std::to_string(ParseSighashArg(UniValue{"all"})); }),
              Error(-8, "'all' is not a valid sighash parameter."));
}

TEST(ParameterParsers, Ranges)
{
    // Both ends are included, so [0,999999] is exactly one million positions and passes, while
    // [0,1000000] is one too many. A lone number means a range from 0, so 2147483647 is a valid
    // end but still too large a range, and 2147483648 already fails as an end.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"5", "ok:0-5"},
        {"[2,5]", "ok:2-5"},
        {"[5,2]", Error(-8, "Range specified as [begin,end] must not have begin after end")},
        {"[-1,5]", Error(-8, "Range should be greater or equal than 0")},
        {"-1", Error(-8, "End of range is too high")},
        {"2147483648", Error(-8, "End of range is too high")},
        {"2147483647", Error(-8, "Range is too large")},
        {"[0,999999]", "ok:0-999999"},
        {"[0,1000000]", Error(-8, "Range is too large")},
        {"[1]", Error(-8, "Range must be specified as end or as [begin,end]")},
        {R"("5")", Error(-8, "Range must be specified as end or as [begin,end]")},
        {R"([1,"2"])", Error(-8, "Range must be specified as end or as [begin,end]")},
    };
    for (const auto& [json, expected] : cases) {
        SCOPED_TRACE(json);
        EXPECT_EQ(Outcome([&] {
                      const auto [begin, end] = ParseRangeArg(Json("[" + json + "]")[0]);
                      return std::to_string(begin) + "-" + std::to_string(end);
                  }),
                  expected);
    }
}

TEST(ParameterParsers, ObjectFieldTypes)
{
    // The flag in each entry says whether any type will do; when it is false, the value must have
    // the type given beside it.
    const std::map<std::string, ExpectedJSONType> types{{"a", {false, UniValue::VNUM}}, {"b", {false, UniValue::VSTR}}};
    // The checker returns nothing, so the lambda returns an empty string and success shows as a
    // bare "ok:".
    const auto check = [&](const std::string& json, bool allow_null, bool strict) {
        return Outcome([&] {
            CheckObjectFieldTypes(Json(json), types, allow_null, strict);
            return std::string{};
        });
    };
    // This object lacks a and has the wrong type for b; the missing field is the one reported.
    EXPECT_EQ(check(R"({"b":1})", false, false), Error(-3, "Missing a"));
    EXPECT_EQ(check(R"({"a":1,"b":1})", false, false), Error(-3, "JSON value of type number for field b is not of expected type string"));
    // An extra key passes unless strict is set, as the next check shows with the same object.
    EXPECT_EQ(check(R"({"a":1,"b":"x","c":2})", false, false), "ok:");
    EXPECT_EQ(check(R"({"a":1,"b":"x","c":2})", false, true), Error(-3, "Unexpected key c"));
    // With allow_null a field may be null or absent: a is null here and b is missing.
    EXPECT_EQ(check(R"({"a":null})", true, false), "ok:");
    // With the flag set the type beside it is not compared, so an array passes although VNULL is
    // given.
    const std::map<std::string, ExpectedJSONType> any{{"x", {true, UniValue::VNULL}}};
    EXPECT_EQ(Outcome([&] {
                  CheckObjectFieldTypes(Json(R"({"x":[1]})"), any, false, true);
                  return std::string{};
              }),
              "ok:");
}

TEST(ParameterParsers, ErrorObjectsAndRestrictions)
{
    EXPECT_EQ(MakeTransactionRPCError(TransactionError::OUTPUTS_ALREADY_IN_UTXO_SET).write(),
              Error(-27, "Transaction outputs already in utxo set"));
    // A text passed as the second argument replaces the standard message, while the code still
    // comes from the error value.
    EXPECT_EQ(MakeTransactionRPCError(TransactionError::REJECTED_BY_MEMPOOL, "too-long-mempool-chain").write(),
              Error(-26, "too-long-mempool-chain"));
    EXPECT_EQ(MakeTransactionRPCError(TransactionError::INPUTS_MISSING_OR_SPENT)["code"].getValStr(), "-25");
    EXPECT_EQ(MakePSBTRPCError(common::PSBTError::SIGHASH_DOES_NOT_MATCH).write(),
              Error(-22, "Specified sighash value does not match value stored in PSBT"));
    EXPECT_EQ(MakePSBTRPCError(common::PSBTError::PSBT_NOT_SUPPORTED_BY_SIGNER).write(), Error(-8, "Signer does not support PSBT"));
    EXPECT_EQ(MakePSBTRPCError(common::PSBTError::EXTERNAL_SIGNER_FAILED)["code"].getValStr(), "-25");

    JSONRPCRequest req;
    // A marker value that shows whether the call wrote to its output argument.
    std::string wallet{"unchanged"};
    // A request never authorised carries "-": restricted.
    EXPECT_TRUE(GetWalletRestriction(req, wallet));
    EXPECT_EQ(wallet, "-");
    EXPECT_EQ(Outcome([&] {
                  EnsureNotWalletRestricted(req);
                  return std::string{};
              }),
              Error(-32601, "Method not available for wallet-restricted RPC users"));
    req.wallet_restriction = "";
    wallet = "unchanged";
    EXPECT_FALSE(GetWalletRestriction(req, wallet));
    // When the function returns false it leaves the output alone, so a caller may rely on that
    // string only after a true result.
    EXPECT_EQ(wallet, "unchanged");
    // Called without a wrapper: if it threw, the exception would fail the test.
    EnsureNotWalletRestricted(req);
}

TEST(ParameterParsers, TransactionLists)
{
    // A transaction with witness data (test/models/tx_model.py) and one without inputs, which
    // only the reading without witness data accepts.
    const std::string tx_a{"0200000000010111111111111111111111111111111111111111111111111111111111111111110100000000fdffffff0150c3000000000000160014222222222222222222222222222222222222222202483045022100800101010101010101010101010101010101010101010101010101010101010102207f02020202020202020202020202020202020202020202020202020202020202012102333333333333333333333333333333333333333333333333333333333333333300000000"};
    const std::vector<std::shared_ptr<const CTransaction>> txs{ParseTransactionList(Json(R"([")" + tx_a + R"("])"))};
    ASSERT_EQ(txs.size(), 1u);
    // GetHash is the transaction id, which leaves out the witness data that this transaction
    // carries.
    EXPECT_EQ(txs[0]->GetHash().GetHex(), "f3766b28e939682e9b683fa04c7cd00bae1e8bb3cb11a785cd6527f406e2e341");
    // After the version come an input count of 00 and an output count of 01, the same bytes that
    // mark the format with witness data. A reader expecting that format takes them for its marker
    // and flag, hence the hint about inputs in the message.
    const std::string no_inputs{"0100000000010000000000000000016100000000"};
    EXPECT_EQ(Outcome([&] { return std::to_string(ParseTransactionList(Json(R"([")" + no_inputs + R"("])")).size()); }),
              Error(-22, "TX decode failed: " + no_inputs + " Make sure the prev tx has at least one input."));
    EXPECT_EQ(Outcome([] { return std::to_string(ParseTransactionList(Json("{}")).size()); }),
              "JSON value of type object is not of expected type array");
}

} // namespace
