// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <addresstype.h>
#include <crypto/hex_base.h>
#include <key_io.h>
#include <policy/policy.h>
#include <rpc/server.h>
#include <univalue.h>
#include <util/strencodings.h>
#include <util/time.h>
#include <wallet/coincontrol.h>
#include <wallet/context.h>
#include <wallet/rpc/spend.h>
#include <wallet/rpc/wallet.h>
#include <wallet/test/rpc/rpc_test_util.h>
#include <wallet/test/rpc/wallet_command_fixture.h>
#include <wallet/test/spend_chain.h>
#include <wallet/test/wallet_test_util.h>
#include <wallet/wallet.h>

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <utility>
#include <set>
#include <string>
#include <vector>

namespace wallet {
namespace {


// Gives each fee option test a bare wallet on a scripted chain, so ApplyFeeOptions can be called
// directly, without going through a command. The tests pass their own CoinControl to Apply and
// then read two things: the outcome text and the fields left in that CoinControl.
class FeeOptionsTest : public WalletFixture
{
protected:
    void SetUp() override
    {
        // The base set-up runs first, then m_chain is pointed at this fixture's chain, and the
        // wallet is opened last, so m_chain is already in place when OpenWallet runs.
        WalletFixture::SetUp();
        m_chain = &chain;
        wallet = OpenWallet("fees");
    }

    /** The outcome of ApplyFeeOptions on `cc`. */
    std::string Apply(CoinControl& cc, const UniValue& target, const UniValue& mode, const UniValue& rate,
                      bool override_min_fee = false)
    {
        // RefusalOf turns a throw into its text and gives "ok" when nothing is thrown. `cc` is
        // passed by reference, so whatever was written before a refusal stays visible to the
        // caller; the tests below rely on that to check partial updates.
        return RefusalOf([&] { ApplyFeeOptions(*wallet, cc, target, mode, rate, override_min_fee); });
    }

    // Declared before the wallet on purpose: members are destroyed in reverse order, so the wallet
    // goes first and the chain outlives it.
    SpendChain chain;
    std::unique_ptr<CWallet> wallet;
};

// A rate is given per virtual byte and stored per 1000, so 25 becomes 25'000 and 0.001 becomes 1,
// the smallest step. Trailing zeros do not count as precision: 1.0010 is read as 1'001, while
// 1.0001 would need a fourth decimal and is refused.
TEST_F(FeeOptionsTest, ExplicitRatesAreReadWithThreeDecimalsPerVirtualByte)
{
    struct Case {
        UniValue rate;
        std::optional<CAmount> per_kvb; // empty: refused with `error`
        std::string error;
    };
    // Zero is a rate like the others, not a missing one: its row holds an engaged optional with
    // value 0, so it takes the "ok" branch and expects m_fee_rate to be set. Text and number forms
    // of the same value must agree.
    const std::vector<Case> cases{
        {Num("25"), 25'000, ""},
        {Num("0.001"), 1, ""},
        {Num("0"), 0, ""},
        {Num("1.0010"), 1'001, ""},
        {UniValue{"1.0010"}, 1'001, ""},
        {Num("1.0001"), std::nullopt, "-3: Invalid amount"},
        {UniValue{"x"}, std::nullopt, "-3: Invalid amount"},
        {Num("-1"), std::nullopt, "-3: Amount out of range"},
        {UniValue{true}, std::nullopt, "-3: Amount is not a number or string"},
    };
    for (const Case& c : cases) {
        // A fresh CoinControl per row keeps a rate accepted earlier from hiding a refusal that
        // should leave the field empty.
        CoinControl cc;
        const std::string outcome{Apply(cc, NONE, NONE, c.rate)};
        if (c.per_kvb) {
            EXPECT_EQ(outcome, "ok") << c.rate.write();
            // The assertion has to stop the test here, because the next line dereferences the
            // optional.
            ASSERT_TRUE(cc.m_fee_rate) << c.rate.write();
            EXPECT_EQ(cc.m_fee_rate->GetFeePerK(), *c.per_kvb) << c.rate.write();
        } else {
            EXPECT_EQ(outcome, c.error) << c.rate.write();
            EXPECT_FALSE(cc.m_fee_rate) << c.rate.write();
        }
        // A rate never touches the estimate settings.
        EXPECT_FALSE(cc.m_confirm_target);
        EXPECT_EQ(cc.m_fee_mode, FeeEstimateMode::UNSET);
    }
}

// The target is checked before the mode, so a row with both reports the target. The mode is then
// compared with "unset" in any letter case before it is looked up by name: "bogus" gives the
// conflict message and not the invalid mode one.
TEST_F(FeeOptionsTest, ARateRefusesATargetAndANamedMode)
{
    const std::string both_target{
        "-8: Cannot specify both conf_target and fee_rate. Please provide either a confirmation target in blocks for "
        "automatic fee estimation, or an explicit fee rate."};
    const std::string both_mode{"-8: Cannot specify both estimate_mode and fee_rate"};
    struct Case {
        UniValue target, mode;
        std::string expected;
    };
    const std::vector<Case> cases{
        {UniValue{6}, NONE, both_target},
        {UniValue{6}, UniValue{"economical"}, both_target},
        {NONE, UniValue{"economical"}, both_mode},
        {NONE, UniValue{"CONSERVATIVE"}, both_mode},
        {NONE, UniValue{"bogus"}, both_mode},
        {NONE, UniValue{"unset"}, "ok"},
        {NONE, UniValue{"UNSET"}, "ok"},
        {NONE, UniValue{"Unset"}, "ok"},
    };
    for (const Case& c : cases) {
        CoinControl cc;
        EXPECT_EQ(Apply(cc, c.target, c.mode, Num("2")), c.expected) << c.target.write() << " " << c.mode.write();
        // Holds for the refused rows too: with a rate present, the named mode is not written, not
        // even before the error is raised.
        EXPECT_EQ(cc.m_fee_mode, FeeEstimateMode::UNSET);
    }
}

// m_signal_rbf has three states: empty, false and true. A rate fills in true only when it is
// empty, so a caller's explicit false survives.
TEST_F(FeeOptionsTest, ARateSignalsReplaceabilityOnlyWhenUnsetAndOverridesOnlyWhenAsked)
{
    CoinControl unset;
    ASSERT_EQ(Apply(unset, NONE, NONE, Num("3")), "ok");
    // Comparing with true also requires a value to be present; an empty optional would not be
    // equal.
    EXPECT_EQ(unset.m_signal_rbf, true);
    EXPECT_FALSE(unset.m_override_fee_rate);

    // The override flag is passed as true here and in the last case. Only here does it take
    // effect, because only here is there a rate for it to apply to.
    CoinControl chose_no;
    chose_no.m_signal_rbf = false;
    ASSERT_EQ(Apply(chose_no, NONE, NONE, Num("3"), /*override_min_fee=*/true), "ok");
    EXPECT_EQ(chose_no.m_signal_rbf, false);
    EXPECT_TRUE(chose_no.m_override_fee_rate);

    // Without a rate neither the signal nor the override is touched.
    CoinControl estimated;
    ASSERT_EQ(Apply(estimated, UniValue{6}, NONE, NONE, /*override_min_fee=*/true), "ok");
    // This tests for emptiness, not for false: a stored false would make the optional engaged and
    // fail the check.
    EXPECT_FALSE(estimated.m_signal_rbf);
    EXPECT_FALSE(estimated.m_override_fee_rate);
}

// Without a rate, the mode name is matched in any letter case and the target must lie in 1 to
// 1008, both ends included. A refused target leaves m_confirm_target empty, so 0, 1009 and -1 all
// expect nullopt afterwards.
TEST_F(FeeOptionsTest, ModeAndTargetWithoutARate)
{
    const std::string bad_target{"-8: Invalid conf_target, must be between 1 and 1008"};
    const std::string bad_mode{
        "-8: Invalid estimate_mode parameter, must be one of: \"unset\", \"economical\", \"conservative\""};
    // The last two members describe the CoinControl after the call and are compared for refused
    // rows as well, which is how the write order of mode and target is pinned down.
    struct Case {
        UniValue target, mode;
        std::string expected;
        std::optional<unsigned int> target_after;
        FeeEstimateMode mode_after;
    };
    const std::vector<Case> cases{
        {NONE, NONE, "ok", std::nullopt, FeeEstimateMode::UNSET},
        {NONE, UniValue{"Conservative"}, "ok", std::nullopt, FeeEstimateMode::CONSERVATIVE},
        {UniValue{1}, UniValue{"economical"}, "ok", 1u, FeeEstimateMode::ECONOMICAL},
        {UniValue{1008}, NONE, "ok", 1008u, FeeEstimateMode::UNSET},
        {UniValue{0}, NONE, bad_target, std::nullopt, FeeEstimateMode::UNSET},
        {UniValue{1009}, NONE, bad_target, std::nullopt, FeeEstimateMode::UNSET},
        {UniValue{-1}, NONE, bad_target, std::nullopt, FeeEstimateMode::UNSET},
        // The mode is written before the target is checked, and a bad mode is reported first.
        {UniValue{0}, UniValue{"ECONOMICAL"}, bad_target, std::nullopt, FeeEstimateMode::ECONOMICAL},
        {UniValue{0}, UniValue{"sometimes"}, bad_mode, std::nullopt, FeeEstimateMode::UNSET},
        {NONE, UniValue{"VSR/kvB"}, bad_mode, std::nullopt, FeeEstimateMode::UNSET},
    };
    for (const Case& c : cases) {
        CoinControl cc;
        EXPECT_EQ(Apply(cc, c.target, c.mode, NONE), c.expected) << c.target.write() << " " << c.mode.write();
        EXPECT_EQ(cc.m_confirm_target, c.target_after) << c.target.write() << " " << c.mode.write();
        EXPECT_EQ(cc.m_fee_mode, c.mode_after) << c.target.write() << " " << c.mode.write();
        EXPECT_FALSE(cc.m_fee_rate);
    }
}

// MergeFeeArgumentsIntoOptions changes the options object in place and refuses a setting given
// both ways. A clash depends on the key being present, not on its value: target 6 with
// {"conf_target":null} is refused. After merging, a target needs a mode other than unset, and a
// named mode needs a target.
TEST(FeeArgumentMerge, PositionalArgumentsMoveIntoTheOptions)
{
    const std::string both_est{
        "-8: Pass conf_target and estimate_mode either as arguments or in the options object, but not both"};
    const std::string both_rate{"-8: Pass the fee_rate either as an argument, or in the options object, but not both"};
    struct Case {
        UniValue target, mode, rate;
        std::string options;
        std::string expected; // the options afterwards, or the error
    };
    // The estimate pair is added only when the options hold neither key. With
    // {"estimate_mode":"UNSET"} nothing is added for conf_target, and the result gains just
    // "fee_rate":null; with {} all three keys appear as null. A positional "unset" still counts as
    // given, so it clashes with an estimate_mode in the options.
    const std::vector<Case> cases{
        {NONE, NONE, NONE, "{}", R"({"conf_target":null,"estimate_mode":null,"fee_rate":null})"},
        {UniValue{6}, UniValue{"economical"}, NONE, "{}",
         R"({"conf_target":6,"estimate_mode":"economical","fee_rate":null})"},
        {NONE, NONE, Num("5"), R"({"add_inputs":true})",
         R"({"add_inputs":true,"conf_target":null,"estimate_mode":null,"fee_rate":5})"},
        {UniValue{6}, NONE, NONE, R"({"conf_target":null})", both_est},
        {NONE, UniValue{"unset"}, NONE, R"({"estimate_mode":"economical"})", both_est},
        {NONE, NONE, Num("5"), R"({"fee_rate":null})", both_rate},
        {NONE, NONE, NONE, R"({"conf_target":6})", "-8: Specify estimate_mode"},
        {NONE, NONE, NONE, R"({"conf_target":6,"estimate_mode":"unset"})", "-8: Specify estimate_mode"},
        {UniValue{6}, NONE, NONE, "{}", "-8: Specify estimate_mode"},
        {NONE, NONE, NONE, R"({"estimate_mode":"economical"})", "-8: estimate_mode should be passed with conf_target"},
        {NONE, UniValue{"Conservative"}, NONE, "{}", "-8: estimate_mode should be passed with conf_target"},
        {NONE, NONE, NONE, R"({"estimate_mode":"UNSET"})", R"({"estimate_mode":"UNSET","fee_rate":null})"},
        {NONE, NONE, NONE, R"({"conf_target":2,"estimate_mode":"ECONOMICAL","fee_rate":null})",
         R"({"conf_target":2,"estimate_mode":"ECONOMICAL","fee_rate":null})"},
    };
    for (const Case& c : cases) {
        UniValue options{Json(c.options)};
        const std::string error{
            RefusalOf([&] { MergeFeeArgumentsIntoOptions(c.target, c.mode, c.rate, options); })};
        // On success the row is compared with the serialized object, so the order of the keys is
        // checked along with their values; otherwise it is compared with the refusal text.
        EXPECT_EQ(error == "ok" ? options.write() : error, c.expected) << c.options;
    }
}

// Inputs that carry a weight are copied as whole objects, txid and vout included, and the others
// are dropped. A non-empty input list writes "input_weights" even if nothing was copied, giving
// []; an empty or null list leaves the options as they were.
TEST(InputWeightCopy, InputsWithAWeightAreCopiedWhole)
{
    struct Case {
        std::string inputs, options, expected;
    };
    // The clash on "input_weights" is found by key, before the inputs matter: it is refused with
    // null inputs and also when its own value is null. The last row has options of the wrong JSON
    // type, and that error comes without a numeric code in front.
    const std::vector<Case> cases{
        {R"([{"txid":"aa","vout":0},{"txid":"bb","vout":1,"weight":300}])", "{}",
         R"({"input_weights":[{"txid":"bb","vout":1,"weight":300}]})"},
        {R"([{"txid":"aa","vout":0}])", R"({"fee_rate":1})", R"({"fee_rate":1,"input_weights":[]})"},
        {"[]", "{}", "{}"},
        {"null", R"({"a":1})", R"({"a":1})"},
        {"null", R"({"input_weights":[]})",
         "-8: Input weights should be specified in inputs rather than in options."},
        {R"([{"weight":300}])", R"({"input_weights":null})",
         "-8: Input weights should be specified in inputs rather than in options."},
        {R"([{"weight":300}])", "[]", "JSON value of type array is not of expected type object"},
    };
    for (const Case& c : cases) {
        UniValue options{Json(c.options)};
        const std::string error{RefusalOf([&] { CopyInputWeightsToOptions(Json(c.inputs), options); })};
        EXPECT_EQ(error == "ok" ? options.write() : error, c.expected) << c.inputs;
    }
}

// Entries may be zero-based positions or destination texts, and both end up as positions in one
// ordered set, so [2, 0] reads back as "0,2". Duplicates are judged after that translation: with A
// and B as destinations, ["B", 1] names position 1 twice and is refused.
TEST(SubtractFeePositions, PositionsAndDestinationTexts)
{
    const std::string prefix{"-8: Invalid parameter 'subtract fee from output', "};
    struct Case {
        std::string value;
        std::vector<std::string> destinations;
        std::string expected; // the set as "0,2", or the error
    };
    const std::vector<std::string> three{"A", "B", "C"};
    // For an object only the values count, so {"x": 1, "y": "A"} gives 0 and 1. A text resolves to
    // its first match: with A, B, B the text "B" is 1, and the second B can be reached only by
    // number. Texts are case-sensitive. 2147483648 is one more than a 32-bit int can hold, so it
    // fails in the integer conversion, before the range check.
    const std::vector<Case> cases{
        {"null", three, ""},
        {"[]", three, ""},
        {"[2, 0]", three, "0,2"},
        {R"(["C", 0])", three, "0,2"},
        {R"({"x": 1, "y": "A"})", three, "0,1"},
        {"[0, 0]", three, prefix + "duplicated position: 0"},
        {"[-1]", three, prefix + "negative position: -1"},
        {"[3]", three, prefix + "position too large: 3"},
        {"[0]", {}, prefix + "position too large: 0"},
        {"[-5]", {}, prefix + "negative position: -5"},
        {R"(["B"])", {"A", "B", "B"}, "1"},
        {R"(["B", 1])", {"A", "B"}, prefix + "duplicated position: 1"},
        {R"(["B", "B"])", {"A", "B", "B"}, prefix + "duplicated position: 1"},
        {R"(["C"])", {"A", "B"}, prefix + "destination C not found in tx outputs"},
        {R"(["b"])", {"A", "B"}, prefix + "destination b not found in tx outputs"},
        {"[true]", three, prefix + "invalid value type: bool"},
        {"[null]", three, prefix + "invalid value type: null"},
        {"[[]]", three, prefix + "invalid value type: array"},
        {"[{}]", three, prefix + "invalid value type: object"},
        {"[1.5]", three, "JSON integer out of range"},
        {"[2147483648]", three, "JSON integer out of range"},
        {R"("A")", three, "JSON value is not an object or array as expected"},
        {"7", three, "JSON value is not an object or array as expected"},
    };
    for (const Case& c : cases) {
        std::set<int> positions;
        // The assignment happens inside the guarded call, so a refusal leaves `positions` empty.
        const std::string error{RefusalOf([&] { positions = ParseSubtractFeePositions(Json(c.value), c.destinations); })};
        std::string got{error};
        if (error == "ok") {
            // The "ok" text is cleared so that an accepted empty set compares as the empty string,
            // distinct from a refusal.
            got.clear();
            for (int p : positions) {
                if (!got.empty()) got += ',';
                got += std::to_string(p);
            }
        }
        EXPECT_EQ(got, c.expected) << c.value;
    }
}

// BuildPaymentRecipients keeps the order of the outputs and sets the flag where an output's index
// is in the set. It does not check the set: 5 with two outputs, or -1, simply matches nothing, so
// range checks belong to ParseSubtractFeePositions.
TEST(PaymentRecipients, FlagsFollowThePositions)
{
    const OutputDestination a{PKHash{Blob160{"0101010101010101010101010101010101010101"}}};
    const OutputDestination b{WitnessV0KeyHash{Blob160{"0202020202020202020202020202020202020202"}}};
    CScript data_script;
    data_script << OP_RETURN;
    data_script.PushData(std::vector<unsigned char>{0xab});
    // A data output has no address, so its script itself is carried as the destination: OP_RETURN
    // followed by a push of one byte.
    const OutputDestination data{CNoDestination{data_script}};
    struct Case {
        std::vector<std::pair<OutputDestination, CAmount>> outputs;
        std::set<int> positions;
        std::vector<bool> flags;
    };
    // Data outputs take up a position like payments do: with data first, position 1 is the payment
    // to `a`. No outputs with position 0 gives no recipients.
    const std::vector<Case> cases{
        {{{a, 1 * COIN}, {b, 2 * COIN}}, {1}, {false, true}},
        {{{data, 0}, {a, 5}}, {1}, {false, true}},
        {{{a, 1}, {b, 2}}, {5}, {false, false}},
        {{{a, 1}, {b, 2}}, {-1, 0, 1}, {true, true}},
        {{{a, 1}, {b, 2}}, {}, {false, false}},
        {{}, {0}, {}},
    };
    for (const Case& c : cases) {
        const std::vector<PaymentRecipient> recipients{BuildPaymentRecipients(c.outputs, c.positions)};
        // The sizes must agree before the loop indexes the outputs and the flags by the
        // recipients' positions.
        ASSERT_EQ(recipients.size(), c.outputs.size());
        for (size_t i{0}; i < recipients.size(); ++i) {
            EXPECT_EQ(recipients[i].destination, c.outputs[i].first) << i;
            EXPECT_EQ(recipients[i].amount, c.outputs[i].second) << i;
            EXPECT_EQ(recipients[i].subtract_fee_from_amount, c.flags[i]) << i;
        }
    }
}

// PaymentOutputsDoc supplies the inner description of an outputs array: first an object whose keys
// are chosen by the user, address to amount, then an object with the fixed key "data" holding hex.
// The order matters to the checks below, which go by index.
TEST(PaymentOutputs, TheDescriptionChecksAddressAmountsAndData)
{
    // Placed in an array argument, the description accepts the two forms and refuses a number.
    const RPCArg outputs{"outputs", RPCArg::Type::ARR, RPCArg::Presence::OMITTED, "The outputs", PaymentOutputsDoc()};
    // CheckJSONType answers with a UniValue, not a bool, so isTrue is needed to tell acceptance
    // from an answer describing a mismatch.
    EXPECT_TRUE(outputs.CheckJSONType(Json(R"([{"addr": 0.1}, {"data": "00ff"}])")).isTrue());
    EXPECT_FALSE(outputs.CheckJSONType(UniValue{5}).isTrue());
    const std::vector<RPCArg> doc{PaymentOutputsDoc()};
    ASSERT_EQ(doc.size(), 2u);
    EXPECT_EQ(doc[0].m_type, RPCArg::Type::OBJ_USER_KEYS);
    EXPECT_EQ(doc[0].m_inner.at(0).m_names, "address");
    EXPECT_EQ(doc[0].m_inner.at(0).m_type, RPCArg::Type::AMOUNT);
    EXPECT_EQ(doc[1].m_type, RPCArg::Type::OBJ);
    EXPECT_EQ(doc[1].m_inner.at(0).m_names, "data");
    EXPECT_EQ(doc[1].m_inner.at(0).m_type, RPCArg::Type::STR_HEX);
}


// The rows run in order on one wallet, and each refusal must leave the rate of the last accepted
// row. That is why 0.10000001 still expects 10'000'000 and the final row still expects 300'000.
TEST_F(WalletCommandTest, SetTxFeeBounds)
{
    // Relay minimum 1000 per kvB, wallet minimum raised to 2000, ceiling the 0.1 maximum fee.
    wallet->m_mintxfee = CFeeRate{2000};
    struct Case {
        std::string amount;
        std::string expected;
        CAmount rate_after;
    };
    // Amounts are in coins per 1000 virtual bytes, so 0.0001 is 10'000. Zero bypasses both
    // minimums and unsets the rate. 0.00000999 is 999, under both minimums, and the relay one is
    // reported; 0.00001999 passes that and fails the wallet's 2000. The bounds themselves, 0.00002
    // and 0.1, are accepted.
    const std::vector<Case> cases{
        {"0.0001", "true", 10'000},
        {"0", "true", 0},
        {"0.00000999", "-8: txfee cannot be less than min relay tx fee (0.00001000 VSR/kvB)", 0},
        {"0.00001999", "-8: txfee cannot be less than wallet min fee (0.00002000 VSR/kvB)", 0},
        {"0.00002", "true", 2'000},
        {"0.1", "true", 10'000'000},
        {"0.10000001", "-8: txfee cannot be more than wallet max tx fee (0.10000000 VSR/kvB)", 10'000'000},
        {"\"0.003\"", "true", 300'000},
        {"0.000000001", "-3: Invalid amount", 300'000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Outcome("settxfee", "[" + c.amount + "]"), c.expected) << c.amount;
        EXPECT_EQ(PayTxFee(), c.rate_after) << c.amount;
    }
}

// The rate per virtual byte is multiplied by 1000 and cut off, not rounded: 7.7559 is stored as
// 7'755. This is looser than ApplyFeeOptions, which refuses a fourth significant decimal. The
// steps build on each other, since a refused rate is answered with the setting left by the step
// before.
TEST_F(WalletCommandTest, SetFeeRateArithmeticAndReplies)
{
    // Builds the success reply, where the rate appears once as a number and once in the sentence.
    // The argument must be written with three decimals, as the reply prints it.
    const auto set{[](const std::string& rate) {
        return R"({"wallet_name":"payer","fee_rate":)" + rate +
               R"(,"result":"Fee rate for transactions with this wallet successfully set to )" + rate + R"( qnt/vB"})";
    }};
    const std::string unset{R"({"wallet_name":"payer","fee_rate":0.000,"result":"Fee rate for transactions with )"
                            R"(this wallet successfully unset. By default, automatic fee selection will be used."})"};
    EXPECT_EQ(Outcome("setfeerate", "[7.75]"), set("7.750"));
    EXPECT_EQ(PayTxFee(), 7'750);
    EXPECT_EQ(Outcome("setfeerate", "[7.7559]"), set("7.755"));
    EXPECT_EQ(PayTxFee(), 7'755);
    // A non-zero amount that truncates to no rate is refused and changes nothing.
    EXPECT_EQ(Outcome("setfeerate", "[0.0001]"), "-3: Invalid amount");
    EXPECT_EQ(PayTxFee(), 7'755);
    // 0.00099999 times 1000 is just under 1, so it cuts off to zero as well; without the refusal
    // it would act as a request to unset.
    EXPECT_EQ(Outcome("setfeerate", "[0.00099999]"), "-3: Invalid amount");
    // Below the relay minimum: an "error" reply naming the unchanged setting.
    EXPECT_EQ(Outcome("setfeerate", "[0.5]"),
              R"({"wallet_name":"payer","fee_rate":7.755,"error":"The requested fee rate of 0.500 qnt/vB cannot be )"
              R"(less than the minimum relay fee rate of 1.000 qnt/vB. The current setting of 7.755 qnt/vB for this )"
              R"(wallet remains unchanged."})");
    EXPECT_EQ(Outcome("setfeerate", "[0]"), unset);
    EXPECT_EQ(PayTxFee(), 0);
    // Above the ceiling (10,000 qnt/vB from the 0.1 maximum fee), with no rate set.
    EXPECT_EQ(Outcome("setfeerate", "[10000.001]"),
              R"({"wallet_name":"payer","fee_rate":0.000,"error":"The requested fee rate of 10000.001 qnt/vB cannot )"
              R"(be greater than the wallet max fee rate of 10000.000 qnt/vB. The current setting of 0 (unset) for )"
              R"(this wallet remains unchanged."})");
    // Exactly the ceiling is accepted: 10000 per virtual byte is 10'000'000 per 1000, or 0.1 coin.
    EXPECT_EQ(Outcome("setfeerate", "[10000]"), set("10000.000"));
    // Raising the wallet minimum above the relay minimum of 1.000 makes 2.999 fail on the wallet's
    // bound alone, so the reply names that one.
    wallet->m_mintxfee = CFeeRate{3000};
    EXPECT_EQ(Outcome("setfeerate", "[2.999]"),
              R"({"wallet_name":"payer","fee_rate":10000.000,"error":"The requested fee rate of 2.999 qnt/vB cannot )"
              R"(be less than the wallet min fee rate of 3.000 qnt/vB. The current setting of 10000.000 qnt/vB for )"
              R"(this wallet remains unchanged."})");
    // Zero given as a string unsets like the number.
    for (const std::string zero : {R"(["0"])", R"(["0.00000000"])", "[0.0]"}) {
        // A rate is set again before each zero; otherwise the wallet would already be unset and
        // the next check would prove nothing. 3 is also exactly the wallet minimum, which is
        // allowed.
        ASSERT_EQ(Outcome("setfeerate", "[3]"), set("3.000"));
        EXPECT_EQ(Outcome("setfeerate", zero), unset) << zero;
        EXPECT_EQ(PayTxFee(), 0) << zero;
    }
    // Values that cannot be read as an amount raise an error with a code, whereas a readable rate
    // out of bounds is answered with an ordinary reply holding an "error" member.
    EXPECT_EQ(Outcome("setfeerate", R"(["abc"])"), "-3: Invalid amount");
    EXPECT_EQ(Outcome("setfeerate", "[-1]"), "-3: Amount out of range");
}


// The payment of 1.5 is larger than either coin of 1, so both must be spent, which fixes the input
// count checked below. The comment_to argument is an empty string and must not be stored.
TEST_F(WalletCommandTest, SendToAddressPaysOnceAndKeepsTheComments)
{
    Fund(1 * COIN);
    Fund(1 * COIN);
    // Position:          address, amount, comment, comment_to, subtract, replaceable, target, mode, reuse, rate
    const std::string txid{Call("sendtoaddress", Json(R"([")" + Address(1) +
                                                      R"(", 1.5, "for the roof", "", false, null, null, "unset", null, 2])"))
                               .get_str()};
    std::map<std::string, std::string> value_map;
    const CTransactionRef tx{Sent(txid, &value_map)};
    EXPECT_EQ(tx->GetHash().GetHex(), txid);
    // PaidTo gives the amounts of the outputs with this script, so comparing with a one-element
    // list shows that the recipient is paid once as well as how much.
    EXPECT_EQ(PaidTo(*tx, DestinationToScript(Foreign(1))), std::vector<CAmount>{150'000'000});
    // The key is counted before it is read, because operator[] on a map would insert a missing
    // key.
    EXPECT_EQ(value_map.count("comment"), 1u);
    EXPECT_EQ(value_map["comment"], "for the roof");
    EXPECT_EQ(value_map.count("to"), 0u);
    // Two inputs, a payment and change; an explicit rate signals replaceability.
    ASSERT_EQ(tx->vin.size(), 2u);
    ASSERT_EQ(tx->vout.size(), 2u);
    // 0xfffffffd is the highest sequence number that signals replaceability; the two values above
    // it do not.
    for (const CTxIn& txin : tx->vin) EXPECT_EQ(txin.nSequence, 0xfffffffdu);
    const CAmount fee{FeeOf(*tx)};
    // The rate of 2 times the final size is the floor. The fee is set from a size estimated before
    // signing, and real signatures can be slightly shorter, so up to two virtual bytes of excess
    // are tolerated.
    EXPECT_GE(fee, 2 * TransactionVirtualSize(*tx, 0, 0));
    EXPECT_LE(fee, 2 * (TransactionVirtualSize(*tx, 0, 0) + 2));
}

// Covers the estimated path and the verbose reply, which is an object with the reason in place of
// the bare id. The chain is given an estimate for target 6 only, matching the target passed in the
// call.
TEST_F(WalletCommandTest, SubtractingTheFeeAndTheVerboseReply)
{
    Fund(1 * COIN);
    chain.estimates[6] = CFeeRate{5'000};
    // The fee comes out of the one payment: the recipient receives the amount less the whole fee.
    const UniValue reply{Call("sendtoaddress", Json(R"([")" + Address(2) +
                                                    R"(", 0.4, null, "Bob", true, false, 6, "economical", null, null, true])"))};
    ASSERT_TRUE(reply.isObject());
    EXPECT_EQ(reply.getKeys(), (std::vector<std::string>{"txid", "fee_reason"}));
    EXPECT_EQ(reply["fee_reason"].get_str(), "Target 85% Threshold");
    std::map<std::string, std::string> value_map;
    const CTransactionRef tx{Sent(reply["txid"].get_str(), &value_map)};
    // The whole map is compared, so this also shows that a null comment leaves no "comment" entry.
    EXPECT_EQ(value_map, (std::map<std::string, std::string>{{"to", "Bob"}}));
    EXPECT_EQ(PaidTo(*tx, DestinationToScript(Foreign(2))), std::vector<CAmount>{40'000'000 - FeeOf(*tx)});
    // replaceable false: no input signals.
    for (const CTxIn& txin : tx->vin) EXPECT_NE(txin.nSequence, 0xfffffffdu);
    // The last estimate request seen by the chain must not be conservative, since the call asked
    // for "economical".
    EXPECT_EQ(chain.conservative_asked.back(), false);

    // An explicit rate is the "PayTxFee set" reason.
    Fund(1 * COIN);
    const UniValue rate_reply{
        Call("sendtoaddress", Json(R"([")" + Address(2) + R"(", 0.1, null, null, null, null, null, null, null, 3, true])"))};
    EXPECT_EQ(rate_reply["fee_reason"].get_str(), "PayTxFee set");
}

// Three payments and a data output go into one transaction. The fee is taken from two of them, one
// named by address and one by position: 2 is the third entry, `c`, because positions follow the
// order of the amounts object.
TEST_F(WalletCommandTest, SendManyPaysEveryOutputAndSharesTheFee)
{
    Fund(3 * COIN);
    const std::string a{Address(3)}, b{Address(4)}, c{Address(5)};
    const UniValue amounts{Json(R"({")" + a + R"(": 0.5, ")" + b + R"(": "0.25", ")" + c + R"(": 1, "data": "cafe"})")};
    UniValue full{UniValue::VARR};
    full.push_back("");
    full.push_back(amounts);
    full.push_back(99); // minconf is never read
    full.push_back("shared");
    full.push_back(Json(R"([")" + a + R"(", 2])"));
    full.push_back(UniValue{});
    full.push_back(UniValue{});
    full.push_back(UniValue{});
    full.push_back(Num("1.5"));
    const std::string txid{Call("sendmany", full).get_str()};
    std::map<std::string, std::string> value_map;
    const CTransactionRef tx{Sent(txid, &value_map)};
    EXPECT_EQ(value_map, (std::map<std::string, std::string>{{"comment", "shared"}}));
    const CAmount fee{FeeOf(*tx)};
    const CAmount paid_a{PaidTo(*tx, DestinationToScript(Foreign(3))).at(0)};
    const CAmount paid_c{PaidTo(*tx, DestinationToScript(Foreign(5))).at(0)};
    // `b` was not listed for the fee, so it receives its 0.25 in full; its amount was given as
    // text.
    EXPECT_EQ(PaidTo(*tx, DestinationToScript(Foreign(4))), std::vector<CAmount>{25'000'000});
    // The two reductions make up the fee exactly.
    EXPECT_EQ((50'000'000 - paid_a) + (100'000'000 - paid_c), fee);
    // The fee is split evenly and an odd unit falls on one side: a fee of 301 would be taken as
    // 151 and 150, so the shares may differ by 1 at most.
    EXPECT_LE(std::abs((50'000'000 - paid_a) - (100'000'000 - paid_c)), 1);
    size_t data_outputs{0};
    for (const CTxOut& out : tx->vout) {
        // The script is tested for emptiness before its first byte is read.
        if (!out.scriptPubKey.empty() && out.scriptPubKey[0] == OP_RETURN) {
            ++data_outputs;
            EXPECT_EQ(out.nValue, 0);
            // 6a is OP_RETURN, 02 the length of the push and cafe the two data bytes.
            EXPECT_EQ(HexStrOf(std::span{out.scriptPubKey.data(), out.scriptPubKey.size()}), "6a02cafe");
        }
    }
    EXPECT_EQ(data_outputs, 1u);
    // Three payments, the data output and change: 1.75 of the 3 coins is paid out, so change
    // remains.
    EXPECT_EQ(tx->vout.size(), 5u);
}

// Collects the order of the recipients' scripts from repeated sends of the same request. More than
// one distinct order shows that the outputs do not simply follow the request.
TEST_F(WalletCommandTest, RecipientsAreShuffled)
{
    // With four recipients, eight sends in one order would happen once in 24^7.
    std::set<std::vector<CScript>> orders;
    // The first send fixes an order, and each of the other seven repeats it with a chance of 1 in
    // 24, the number of orders of four recipients.
    for (int i{0}; i < 8; ++i) {
        Fund(1 * COIN);
        const std::string txid{
            Call("sendmany", Json(R"(["", {")" + Address(1) + R"(": 0.1, ")" + Address(2) + R"(": 0.1, ")" + Address(3) +
                                  R"(": 0.1, ")" + Address(4) + R"(": 0.1}, null, null, null, null, null, null, 1])"))
                .get_str()};
        std::vector<CScript> order;
        for (const CTxOut& out : Sent(txid)->vout) {
            // The four payments are recognised by their amount of 0.1 coin, which leaves the
            // change out. The assertion on four entries stops the test if something else had that
            // value.
            if (out.nValue == 10'000'000) order.push_back(out.scriptPubKey);
        }
        ASSERT_EQ(order.size(), 4u);
        orders.insert(order);
    }
    EXPECT_GT(orders.size(), 1u);
}

// Many rows hold more than one mistake, so the expected text shows which check comes first. In
// sendmany the dummy value is checked before the amounts: "x" with a bad address reports the
// dummy, while null passes as a dummy and the address is reported. A single coin of 1 is enough
// because the rows are all refused.
TEST_F(WalletCommandTest, RefusalsAndTheirOrder)
{
    Fund(1 * COIN);
    const std::string a{Address(1)};
    const std::string both{
        "-8: Cannot specify both conf_target and fee_rate. Please provide either a confirmation target in blocks for "
        "automatic fee estimation, or an explicit fee rate."};
    const std::string locked{"-13: Error: Please enter the wallet passphrase with walletpassphrase first."};
    struct Case {
        std::string method, params, expected;
    };
    // An amount of -1 fails while it is read, with -3, but 0 is a valid amount and is refused only
    // when the transaction is built, with -6.
    const std::vector<Case> unlocked{
        {"sendmany", R"(["x", {}])", "-8: Dummy value must be set to \"\""},
        {"sendmany", R"(["x", {"nonsense": 1}])", "-8: Dummy value must be set to \"\""},
        {"sendmany", R"([null, {"nonsense": 1}])", "-5: Invalid Vessaro address: nonsense"},
        {"sendmany", R"(["", {")" + a + R"(": 0.1}, 1, null, ["nowhere"]])",
         "-8: Invalid parameter 'subtract fee from output', destination nowhere not found in tx outputs"},
        {"sendmany", R"(["", {")" + a + R"(": 0.1, "data": "00", "data": "01"}])",
         "-8: Invalid parameter, duplicate key: data"},
        {"sendmany", R"(["", {")" + a + R"(": 5}])", "-6: Insufficient funds"},
        {"sendmany", R"(["", {")" + a + R"(": "1.000000001"}])", "-3: Invalid amount"},
        // Each amount in range, their total past it: the wallet refuses the sum it spends.
        {"sendmany", R"(["", {")" + a + R"(": 21000000, ")" + Address(2) + R"(": 1}])",
         "-6: Total transaction amount out of range"},
        {"sendtoaddress", R"([")" + a + R"(", 0.1, null, null, null, null, 6, null, null, 1])", both},
        {"sendtoaddress", R"([")" + a + R"(", 0.1, null, null, null, null, null, "fast"])",
         "-8: Invalid estimate_mode parameter, must be one of: \"unset\", \"economical\", \"conservative\""},
        {"sendtoaddress", R"([")" + a + R"(", 0.1, null, null, null, null, null, null, true])",
         "-4: wallet does not have the \"avoid reuse\" feature enabled"},
        {"sendtoaddress", R"(["nonsense", 0.1])", "-5: Invalid Vessaro address: nonsense"},
        {"sendtoaddress", R"([")" + a + R"(", -1])", "-3: Amount out of range"},
        {"sendtoaddress", R"([")" + a + R"(", 0])", "-6: Transaction amount too small"},
    };
    for (const Case& c : unlocked) EXPECT_EQ(Outcome(c.method, c.params), c.expected) << c.params;
    // Nothing was stored by the refused calls.
    EXPECT_EQ(WITH_LOCK(wallet->m_wallet_mutex, return wallet->mapWallet.size()), 1u);

    // The wallet must be encrypted before it can be locked. From here on, a call that gets as far
    // as needing keys is refused with -13, so rows expecting another text prove that their check
    // runs earlier.
    ASSERT_TRUE(wallet->EncryptWithPassphrase(SecureString{"pw"}));
    wallet->LockWallet();
    const std::vector<Case> when_locked{
        // The fee options are checked before the lock, the outputs after it.
        {"sendtoaddress", R"([")" + a + R"(", 0.1, null, null, null, null, 6, null, null, 1])", both},
        {"sendtoaddress", R"(["nonsense", 0.1])", locked},
        {"sendtoaddress", R"([")" + a + R"(", 0.1])", locked},
        // sendmany reads all its arguments first.
        {"sendmany", R"(["", {"nonsense": 1}])", "-5: Invalid Vessaro address: nonsense"},
        {"sendmany", R"(["", {")" + a + R"(": 0.1}])", locked},
    };
    for (const Case& c : when_locked) EXPECT_EQ(Outcome(c.method, c.params), c.expected) << c.params;
}

// The payment of 20'999'999 is larger than either coin of 20 million but below the 21 million
// limit, so it could be made only by adding both coins to 40 million. The answer has to be
// insufficient funds from the paying command and from the one that only builds a transaction, each
// with its own code.
TEST_F(WalletCommandTest, NoPaymentSpendsCoinsPastTheMoneyRange)
{
    // Two coins a damaged wallet file may hold, each in the money range, past it together.
    Fund(20'000'000 * COIN);
    Fund(20'000'000 * COIN);
    const std::string a{Address(1)};
    EXPECT_EQ(Outcome("sendtoaddress", R"([")" + a + R"(", 20999999])"), "-6: Insufficient funds");
    EXPECT_EQ(Outcome("walletcreatefundedpsbt", R"([[], [{")" + a + R"(": 20999999}]])"), "-4: Insufficient funds");
    // Only the two funding transactions are stored; neither call added one.
    EXPECT_EQ(WITH_LOCK(wallet->m_wallet_mutex, return wallet->mapWallet.size()), 2u);
}

// Both payment commands must stop on the wallet's flag, before funds are considered: this wallet
// was never funded, and still the text is about private keys and not about missing coins.
TEST_F(WalletCommandTest, AWalletWithoutPrivateKeysCannotPay)
{
    auto watch_only{MakeSharedWallet(OpenWallet("watch"))};
    watch_only->SetWalletFlag(WALLET_FLAG_DISABLE_PRIVATE_KEYS);
    std::vector<bilingual_str> warnings;
    // The fixture's wallet is taken out before the other is added, so the calls below, which name
    // no wallet, find only the watch-only one.
    RemoveWalletFromContext(m_context, wallet, std::nullopt, warnings);
    AddWalletToContext(m_context, watch_only);
    EXPECT_EQ(Outcome("sendtoaddress", R"([")" + Address(1) + R"(", 0.1])"),
              "-4: Error: Private keys are disabled for this wallet");
    EXPECT_EQ(Outcome("sendmany", R"(["", {")" + Address(1) + R"(": 0.1}])"),
              "-4: Error: Private keys are disabled for this wallet");
    // Restores the context to what the fixture set up, so that code running after the test body
    // finds the original wallet there.
    RemoveWalletFromContext(m_context, watch_only, std::nullopt, warnings);
    AddWalletToContext(m_context, wallet);
}

} // namespace
} // namespace wallet
