// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The funding routine's option table, the finishing step's outcome table, sendall's split and its
// two mends, the PSBT-processing argument forms, the fee-bump definitions and the sweep's key
// scripts and fee loop, on a wallet over a scripted chain.

#include <addresstype.h>
#include <consensus/amount.h>
#include <core_read.h>
#include <crypto/hex_base.h>
#include <key.h>
#include <key_io.h>
#include <policy/dust.h>
#include <policy/policy.h>
#include <primitives/transaction.h>
#include <psbt.h>
#include <rpc/server.h>
#include <script/script.h>
#include <script/signingprovider.h>
#include <univalue.h>
#include <wallet/coincontrol.h>
#include <wallet/rpc/spend.h>
#include <wallet/rpc/sweep.h>
#include <wallet/test/rpc/wallet_command_fixture.h>
#include <wallet/wallet.h>

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace wallet {
namespace {

/** Regtest parameters and the curve context, for tests that need nothing else. */
class RegtestTest : public WalletFixture
{
};
using FundingOptionsTest = RegtestTest;
using SendAllSplitTest = RegtestTest;
using BumpFeeDefinitionsTest = RegtestTest;
using SweepKeysTest = RegtestTest;

// Gives the wallet two coins of 1 VSR before each test. The derived fixtures build on that state:
// the sendall lock-time test expects exactly two inputs, and its overspend case asks for 3 VSR
// because only 2 are there.
class FundingTest : public WalletCommandTest
{
protected:
    void SetUp() override
    {
        WalletCommandTest::SetUp();
        Fund(1 * COIN);
        Fund(1 * COIN);
    }

    std::vector<PaymentRecipient> Recipients(size_t count)
    {
        std::vector<PaymentRecipient> recipients;
        // Numbering starts at 1, so two recipients are Foreign(1) and Foreign(2). Each gets
        // 10,000,000 quintars, 0.1 VSR, so both together need 0.2 VSR and leave plenty for the fee
        // and a change output.
        for (size_t i = 0; i < count; ++i) recipients.push_back({Foreign(static_cast<uint8_t>(i + 1)), 10'000'000, false});
        return recipients;
    }

    /** FundTransaction's outcome with the options (JSON text) for two recipients. */
    std::string Fund2(const std::string& options, CoinControl& cc, std::optional<CreatedTransaction>* out = nullptr)
    {
        // The outcome is "ok" when nothing is thrown, otherwise the error code and message as
        // text. The coin control is the caller's own object, so a test can still read what the
        // options set in it after a refusal.
        return RefusalOf([&] {
            CreatedTransaction created{FundTransaction(*wallet, CMutableTransaction{}, Recipients(2), Json(options), cc,
                                                       /*override_min_fee=*/false)};
            // Reached only when funding succeeds. After a refusal the caller's optional stays as
            // it was, which is why a test has to check it before using it.
            if (out) *out = created;
        });
    }
};

TEST_F(FundingTest, OptionsAreCheckedAndAppliedInTheirOrder)
{
    const std::string weight_low{
        "-8: Invalid parameter, weight cannot be less than 165 (41 bytes (size of outpoint + sequence + empty "
        "scriptSig) * 4 (witness scaling factor)) + 1 (empty witness)"};
    const std::string weight_high{"-8: Invalid parameter, weight cannot be greater than the maximum standard tx weight of 400000"};
    // The braces are left out so that a case can append a weight to these two keys, or close the
    // object without one to reach the missing-weight error.
    const std::string outpoint{"\"txid\":\"" + std::string(64, '1') + "\",\"vout\":0"};
    struct Case {
        std::string options;
        std::string outcome;
    };
    // Several cases hold two faults at once, and the expected text shows which check runs first: a
    // bad change address is reported before the change type is looked at, and a negative minconf
    // before the clash with min_conf. A boolean feeRate is not caught by the type pass, since the
    // message names lock_unspents although feeRate sorts earlier. With two recipients the change
    // can stand at 0, 1 or 2, so 3 is the first position out of bounds.
    const std::vector<Case> cases{
        {R"({"foo":1})", "-3: Unexpected key foo"},
        {R"({"add_inputs":"yes"})", "-3: JSON value of type string for field add_inputs is not of expected type bool"},
        // Keys are type-checked in byte order: upper-case names before lower-case ones.
        {R"({"lock_unspents":1,"feeRate":true})", "-3: JSON value of type number for field lock_unspents is not of expected type bool"},
        {R"({"lock_unspents":"x","lockUnspents":"y"})", "-3: JSON value of type string for field lockUnspents is not of expected type bool"},
        {R"({"change_address":"nonsense"})", "-5: Change address must be a valid vessaro address"},
        {R"({"change_position":3})", "-8: changePosition out of bounds"},
        {R"({"change_position":-1})", "-8: changePosition out of bounds"},
        {R"({"change_type":"legacy","change_address":"x"})", "-5: Change address must be a valid vessaro address"},
        {R"({"change_type":"nonsense"})", "-5: Unknown change type 'nonsense'"},
        {R"({"fee_rate":1,"feeRate":0.0001})", "-8: Cannot specify both fee_rate (qnt/vB) and feeRate (VSR/kvB)"},
        {R"({"conf_target":2,"feeRate":0.0001})",
         "-8: Cannot specify both conf_target and feeRate. Please provide either a confirmation target in blocks for "
         "automatic fee estimation, or an explicit fee rate."},
        {R"({"estimate_mode":"economical","feeRate":0.0001})", "-8: Cannot specify both estimate_mode and feeRate"},
        {R"({"minconf":-1,"min_conf":1})", "-8: Negative minconf"},
        {R"({"minconf":1,"min_conf":1})",
         "-8: min_conf and minconf options should not both be set. Use minconf (min_conf is deprecated)."},
        {R"({"min_conf":-2})", "-8: Negative min_conf"},
        {R"({"minconf":3,"maxconf":2})", "-8: maxconf can't be lower than minconf: 2 < 3"},
        {R"({"maxconf":-1})", "-8: maxconf can't be lower than minconf: -1 < 0"},
        {R"({"solving_data":{"scripts":["zz"]}})", "-5: 'zz' is not hex"},
        {R"({"input_weights":[{)" + outpoint + R"(,"weight":164}]})", weight_low},
        {R"({"input_weights":[{)" + outpoint + R"(,"weight":400001}]})", weight_high},
        {R"({"input_weights":[{"txid":")" + std::string(64, '1') + R"(","weight":400}]})",
         "-8: Invalid parameter, missing vout key"},
        {R"({"input_weights":[{"txid":")" + std::string(64, '1') + R"(","vout":-1,"weight":400}]})",
         "-8: Invalid parameter, vout cannot be negative"},
        {R"({"input_weights":[{)" + outpoint + R"(}]})", "-8: Invalid parameter, missing weight key"},
    };
    for (const Case& c : cases) {
        // A new coin control for each case keeps the settings of one case from deciding the
        // outcome of the next, because options are written into it even when a later check refuses
        // the call.
        CoinControl cc;
        EXPECT_EQ(Fund2(c.options, cc), c.outcome) << c.options;
    }
    // A descriptor without its checksum names the parser's error.
    CoinControl cc;
    // The raw string needs its own delimiter j, because the descriptor text contains a closing
    // parenthesis followed by a quote, which would end a plain raw literal. Only the start is
    // compared, as the parser's own message follows it.
    EXPECT_TRUE(Fund2(R"j({"solving_data":{"descriptors":["wpkh(02)"]}})j", cc).starts_with(
        "-8: Unable to parse descriptor 'wpkh(02)': "));
}

TEST_F(FundingTest, SnakeCaseWinsAndTheFeeRateFormsSetTheCoinControl)
{
    std::optional<CreatedTransaction> created;
    CoinControl cc;
    // Both spellings are given with different values, so the result shows which one was read.
    // Position 2 puts the change after both recipients, while 0 would have put it first.
    EXPECT_EQ(Fund2(R"({"change_position":2,"changePosition":0,"fee_rate":2})", cc, &created), "ok");
    // The position is itself optional, so this has to stop the test before the next line
    // dereferences it.
    ASSERT_TRUE(created && created->change_position);
    EXPECT_EQ(*created->change_position, 2u);
    // The option is per vB and the stored rate per kvB: 2 * 1,000 = 2,000. Unlike feeRate below,
    // this form leaves the override flag unset.
    EXPECT_EQ(cc.m_fee_rate->GetFeePerK(), 2'000);
    EXPECT_FALSE(cc.m_override_fee_rate);

    // feeRate is VSR per kvB, 8 decimals, and always overrides the wallet's minimum.
    CoinControl legacy_rate;
    EXPECT_EQ(Fund2(R"({"feeRate":0.0001})", legacy_rate), "ok");
    // 0.0001 VSR at 100,000,000 quintars per VSR is 10,000 quintars per kvB, the same as a
    // fee_rate of 10.
    EXPECT_EQ(legacy_rate.m_fee_rate->GetFeePerK(), 10'000);
    EXPECT_TRUE(legacy_rate.m_override_fee_rate);

    CoinControl depths;
    // The deprecated min_conf still sets the minimum depth when minconf is absent, and it can be
    // combined with maxconf as long as the range is not empty.
    EXPECT_EQ(Fund2(R"({"min_conf":1,"maxconf":50,"include_unsafe":true,"add_inputs":true})", depths), "ok");
    EXPECT_EQ(depths.m_min_depth, 1);
    EXPECT_EQ(depths.m_max_depth, 50);
    EXPECT_TRUE(depths.m_include_unsafe_inputs);

    // Weights at the two bounds pass; they pre-select their outpoint.
    for (const int weight : {165, 400'000}) {
        CoinControl weights;
        const COutPoint outpoint{Txid::FromUint256(uint256::FromByte(0x77)), 3};
        // An error with code -4 is the expected result here: it shows that the weight passed the
        // range check and that the call went on to look for the coin. A weight outside the bounds
        // would have given -8 instead.
        EXPECT_TRUE(Fund2(R"({"input_weights":[{"txid":")" + outpoint.hash.GetHex() +
                              R"(","vout":3,"weight":)" + std::to_string(weight) + "}]}",
                          weights)
                        .starts_with("-4: "))
            << weight; // the foreign outpoint is not in the chain's coins
        // The weight is recorded before the coin is looked up, so it can be read back although the
        // funding failed.
        EXPECT_EQ(weights.GetInputWeight(outpoint), weight);
    }
}

TEST_F(FundingTest, OptionsOfOtherJsonTypesAndTheEmptyRecipientList)
{
    // A boolean is the older includeWatching form; numbers, strings and arrays act as an empty object.
    struct Case {
        std::string options;
        bool watch_only;
    };
    for (const Case& c : std::vector<Case>{{"true", true}, {"false", false}, {"null", false}, {"7", false},
                                           {R"("text")", false}, {"[1,2]", false}}) {
        CoinControl cc;
        EXPECT_EQ(Fund2(c.options, cc), "ok") << c.options;
        EXPECT_EQ(cc.m_include_watch_only, c.watch_only) << c.options;
        // None of these values can carry a fee rate, so the rate must stay unset and not become
        // zero.
        EXPECT_FALSE(cc.m_fee_rate) << c.options;
    }
    // Every option is checked before the missing recipients are.
    CoinControl cc;
    EXPECT_EQ(RefusalOf([&] { FundTransaction(*wallet, CMutableTransaction{}, {}, Json(R"({"minconf":2})"), cc, false); }),
              "-8: TX must have at least one output");
    // The depth from the options has reached the coin control although the call was refused, which
    // proves that the options were applied before the recipient list was looked at.
    EXPECT_EQ(cc.m_min_depth, 2);
}

TEST_F(FundingOptionsTest, CamelCaseNamesAreRefusedInTableOrder)
{
    struct Case {
        std::string options;
        std::string outcome;
    };
    // The key's presence is what counts, not its value: a null feeRate is refused too. When two
    // old names are given, the table decides which is reported, so changeAddress is named although
    // lockUnspents comes first in the object. Names must match exactly, so FeeRate passes this
    // check, and values that are not objects have no keys to refuse.
    const std::vector<Case> cases{
        {R"({"feeRate":null})", "-8: Use fee_rate (qnt/vB) instead of feeRate"},
        {R"({"lockUnspents":true,"changeAddress":"x"})", "-8: Use change_address instead of changeAddress"},
        {R"({"changePosition":1})", "-8: Use change_position instead of changePosition"},
        {R"({"includeWatching":true})", "-8: Use include_watching instead of includeWatching"},
        {R"({"lockUnspents":true})", "-8: Use lock_unspents instead of lockUnspents"},
        {R"({"subtractFeeFromOutputs":[]})", "-8: Use subtract_fee_from_outputs instead of subtractFeeFromOutputs"},
        {R"({"fee_rate":1,"FeeRate":1})", "ok"},
        {"true", "ok"},
        {"null", "ok"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RefusalOf([&] { RefuseCamelCaseFundingOptions(Json(c.options)); }), c.outcome) << c.options;
    }
    const std::vector<RPCArg> args{FundingOptionArgs()};
    // Stops the test before back() is called on a list of another length. The order matters as
    // well, since solving_data has to be the last of the four.
    ASSERT_EQ(args.size(), 4u);
    EXPECT_EQ(args.back().m_names, "solving_data");
}

// Adds what is needed to hand the finishing step a transaction that either can or cannot be signed
// completely, and to see afterwards whether the wallet kept it.
class FinishTest : public FundingTest
{
protected:
    bool Holds(const std::string& txid)
    {
        return RefusalOf([&] { Sent(txid); }) == "ok";
    }
    /** A transaction spending the next of the wallet's coins to a foreign address; with
     *  `foreign_input` it also spends a coin the wallet knows nothing of, so it cannot be completed. */
    CMutableTransaction Funded(bool foreign_input)
    {
        // Each call pays the wallet a new coin and spends that one, so a case that commits its
        // transaction cannot take the coin of a later case.
        Fund(1 * COIN);
        CMutableTransaction tx;
        // This sequence number signals replaceability and also leaves the lock time in force,
        // which the lock-time test below depends on.
        tx.vin.emplace_back(COutPoint{Txid::FromUint256(LastFunding()), 0}, CScript{}, 0xfffffffd);
        if (foreign_input) tx.vin.emplace_back(COutPoint{Txid::FromUint256(uint256::FromByte(0xf0)), 0}, CScript{}, 0xfffffffd);
        // The output is 10,000 quintars less than the coin it spends, and that difference is the
        // fee.
        tx.vout.emplace_back(1 * COIN - 10'000, DestinationToScript(Foreign(1)));
        return tx;
    }
    /** The txid of the last Fund() payment. */
    uint256 LastFunding()
    {
        LOCK(wallet->m_wallet_mutex);
        // A payment is recognised by its first input, whose previous txid is built from the
        // m_funded number, so the search finds the latest payment whatever the order of the map.
        // The wallet lock is held while the map is walked.
        for (const auto& [txid, wtx] : wallet->mapWallet) {
            if (wtx.tx->vin[0].prevout.hash.ToUint256() == uint256::FromByte(m_funded)) return txid;
        }
        // Throwing ends the test at once. Returning a null txid instead would let it go on with an
        // input that spends nothing real.
        throw std::runtime_error{"no funding"};
    }
};

TEST_F(FinishTest, OutcomeTable)
{
    struct Case {
        bool complete;
        std::string options;
        bool committed;
        std::string keys;
    };
    // The transaction is committed only if it is complete, psbt is not true and add_to_wallet is
    // not false. When it is complete but not committed, the PSBT and the hex come back along with
    // the txid. An incomplete one returns just the PSBT and the flag, whatever the options ask
    // for.
    const std::vector<Case> cases{
        {false, "{}", false, "psbt,complete"},
        {false, R"({"psbt":true,"add_to_wallet":true})", false, "psbt,complete"},
        {true, "{}", true, "txid,complete"},
        {true, R"({"psbt":false})", true, "txid,complete"},
        {true, R"({"add_to_wallet":false})", false, "psbt,txid,hex,complete"},
        {true, R"({"psbt":true})", false, "psbt,txid,hex,complete"},
        {true, R"({"psbt":true,"add_to_wallet":true})", false, "psbt,txid,hex,complete"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options + (c.complete ? " complete" : " incomplete"));
        CMutableTransaction tx{Funded(/*foreign_input=*/!c.complete)};
        const UniValue result{FinishFundedTransaction(*wallet, Json(c.options), tx)};
        std::string keys;
        // The keys are joined in the order the result holds them, so a change of order fails the
        // comparison just as a missing key does.
        for (const std::string& key : result.getKeys()) keys += (keys.empty() ? "" : ",") + key;
        EXPECT_EQ(keys, c.keys);
        EXPECT_EQ(result["complete"].get_bool(), c.complete);
        if (c.complete) {
            EXPECT_EQ(Holds(result["txid"].get_str()), c.committed);
            if (result.exists("hex")) {
                CMutableTransaction decoded;
                ASSERT_TRUE(DecodeHexTransaction(decoded, result["hex"].get_str()));
                // Hashing the decoded hex again shows that the txid and the hex in one result
                // describe the same transaction.
                EXPECT_EQ(CTransaction{decoded}.GetHash().GetHex(), result["txid"].get_str());
            }
        }
        // Whatever is returned, the coins stay free unless committed.
        if (!c.committed && c.complete) {
            LOCK(wallet->m_wallet_mutex);
            for (const CTxIn& txin : tx.vin) EXPECT_FALSE(wallet->IsOutPointSpent(txin.prevout));
        }
    }
}

TEST_F(FinishTest, AnExplicitLockTimeIsKept)
{
    CMutableTransaction tx{Funded(false)};
    tx.nLockTime = 0;
    // Zero is the telling value, because it is also the default lock time of a new transaction.
    // Only the presence of the key can tell the two apart, so a test of the value alone would
    // replace it.
    const UniValue result{FinishFundedTransaction(*wallet, Json(R"({"locktime":0,"add_to_wallet":false})"), tx)};
    CMutableTransaction decoded;
    ASSERT_TRUE(DecodeHexTransaction(decoded, result["hex"].get_str()));
    EXPECT_EQ(decoded.nLockTime, 0u);
    // Without the key the replaceable inputs get the anti-fee-sniping lock time: the tip, or up to 99 below.
    CMutableTransaction sniping{Funded(false)};
    const UniValue second{FinishFundedTransaction(*wallet, Json(R"({"add_to_wallet":false})"), sniping)};
    ASSERT_TRUE(DecodeHexTransaction(decoded, second["hex"].get_str()));
    // The lock time may fall anywhere in this range, so the two bounds are checked and not one
    // exact height.
    EXPECT_LE(decoded.nLockTime, static_cast<uint32_t>(TIP));
    EXPECT_GE(decoded.nLockTime, static_cast<uint32_t>(TIP - 99));
}

TEST_F(SendAllSplitTest, TheRemainderIsSharedEvenlyWithTheOddQuintarsFirst)
{
    // Repeating one byte 20 times gives each number its own fixed key hash, so the scripts and
    // addresses are distinct and the same on every run.
    const auto script_of{[](uint8_t n) {
        std::array<unsigned char, 20> program;
        program.fill(n);
        return DestinationToScript(WitnessV0KeyHash{Blob160{std::span<const unsigned char, 20>{program}}});
    }};
    // Goes from the script back to its address, so the strings in the set are written in the same
    // form as the ones the split derives from the outputs.
    const auto address_of{[&](uint8_t n) {
        OutputDestination dest;
        ScriptToDestination(script_of(n), dest);
        return DestinationToAddress(dest);
    }};
    CMutableTransaction tx;
    tx.vout = {CTxOut{0, script_of(1)}, CTxOut{25'000, script_of(2)}, CTxOut{0, script_of(3)}, CTxOut{0, script_of(4)}};
    // Addresses without an amount of their own. Output 2 is left out, which marks its 25,000 as
    // fixed.
    const std::set<std::string> bare{address_of(1), address_of(3), address_of(4)};
    const CFeeRate dust{3000};
    // The amount passed in is shared among the bare outputs only: 100,000 / 3 = 33,333 with 1 left
    // over, and that quintar goes to the first bare output in transaction order. The fixed 25,000
    // is not taken from it.
    EXPECT_EQ(SplitSendAllRemainder(tx, bare, 100'000, dust).outcome, SendAllSplit::OK);
    EXPECT_EQ(tx.vout[0].nValue, 33'334);
    EXPECT_EQ(tx.vout[1].nValue, 25'000);
    EXPECT_EQ(tx.vout[2].nValue, 33'333);
    EXPECT_EQ(tx.vout[3].nValue, 33'333);

    // A share below the dust threshold (294 quintars for a witness key hash at 3 qnt/vB).
    const SendAllSplit dust_share{SplitSendAllRemainder(tx, bare, 3 * 293, dust)};
    EXPECT_EQ(dust_share.outcome, SendAllSplit::REMAINDER_DUST);
    // At 882 each share is exactly 294 and passes, so an amount equal to the threshold is not
    // dust.
    EXPECT_EQ(SplitSendAllRemainder(tx, bare, 3 * 294, dust).outcome, SendAllSplit::OK);
    // A fixed amount below the threshold names its address.
    tx.vout[1].nValue = 293;
    // The bare shares are far above the threshold here, so only the fixed output can be the cause,
    // and its address is returned for the caller's message.
    const SendAllSplit fixed{SplitSendAllRemainder(tx, bare, 100'000, dust)};
    EXPECT_EQ(fixed.outcome, SendAllSplit::FIXED_DUST);
    EXPECT_EQ(fixed.address, address_of(2));
}

class SendAllTest : public FundingTest
{
protected:
    std::string Input(const COutPoint& outpoint)
    {
        return R"({"txid":")" + outpoint.hash.GetHex() + R"(","vout":)" + std::to_string(outpoint.n) + "}";
    }
    std::vector<COutPoint> Coins()
    {
        std::vector<COutPoint> out;
        // Takes the outpoints from the scripted chain, in the order of its own container, so
        // callers use them as a set or just pick the first.
        for (const auto& [outpoint, coin] : chain.coins) out.push_back(outpoint);
        return out;
    }
    size_t TxCount() { return WITH_LOCK(wallet->m_wallet_mutex, return wallet->mapWallet.size()); }
};

TEST_F(SendAllTest, AnInputGivenTwiceIsRefusedAndNothingIsStored)
{
    const COutPoint coin{Coins().at(0)};
    const size_t before{TxCount()};
    // The positional arguments are the recipients, the confirmation target, the estimate mode, the
    // fee rate and the options. With null and "unset" in the middle, the fee rate of 2 is the only
    // fee setting.
    EXPECT_EQ(Outcome("sendall", "[[\"" + Address(5) + "\"],null,\"unset\",2,{\"inputs\":[" + Input(coin) + "," +
                                     Input(coin) + "]}]"),
              "-8: Input given twice. UTXO (" + coin.hash.GetHex() + ":0) is listed more than once.");
    EXPECT_EQ(TxCount(), before);
    LOCK(wallet->m_wallet_mutex);
    EXPECT_FALSE(wallet->IsOutPointSpent(coin));
}

TEST_F(SendAllTest, AddedInputsFollowTheLockTime)
{
    struct Case {
        std::string options;
        uint32_t sequence;
        uint32_t lock_time;
    };
    // A lock time is enforced only if some input has a sequence below the maximum. So 600 without
    // replacement needs 0xfffffffe, a lock time of 0 allows the final 0xffffffff, and replaceable
    // inputs use 0xfffffffd, which serves both purposes.
    const std::vector<Case> cases{
        {R"({"replaceable":false,"locktime":600,"add_to_wallet":false})", 0xfffffffe, 600},
        {R"({"replaceable":false,"locktime":0,"add_to_wallet":false})", 0xffffffff, 0},
        {R"({"replaceable":true,"locktime":600,"add_to_wallet":false})", 0xfffffffd, 600},
    };
    for (const Case& c : cases) {
        // With add_to_wallet false nothing is committed, so every case can spend the same two
        // coins again.
        const UniValue result{Call("sendall", Json("[[\"" + Address(5) + "\"],null,\"unset\",2," + c.options + "]"))};
        CMutableTransaction tx;
        ASSERT_TRUE(DecodeHexTransaction(tx, result["hex"].get_str())) << c.options;
        EXPECT_EQ(tx.nLockTime, c.lock_time) << c.options;
        ASSERT_EQ(tx.vin.size(), 2u) << c.options;
        for (const CTxIn& txin : tx.vin) EXPECT_EQ(txin.nSequence, c.sequence) << c.options;
        // One output, no change: everything but the fee goes to the bare address.
        ASSERT_EQ(tx.vout.size(), 1u);
        EXPECT_EQ(tx.vout[0].scriptPubKey, DestinationToScript(Foreign(5)));
    }
}

TEST_F(SendAllTest, ChecksInTheirOrder)
{
    const std::string coin{Input(Coins().at(0))};
    struct Case {
        std::string params;
        std::string outcome;
    };
    // As with the camel-case names, presence is enough for a conflict: send_max false and minconf
    // 0 are refused next to specific inputs although neither asks for much. A maxconf without a
    // minconf is compared with 0. The amount case asks for 3 VSR while the wallet holds 2.
    const std::vector<Case> cases{
        {R"([[{")" + Address(5) + R"(":1}]])", "-8: Must provide at least one address without a specified amount"},
        {R"([[")" + Address(5) + R"("],null,"unset",2,{"inputs":[)" + coin + R"(],"send_max":false}])",
         "-8: Cannot combine send_max with specific inputs."},
        {R"([[")" + Address(5) + R"("],null,"unset",2,{"inputs":[)" + coin + R"(],"minconf":0}])",
         "-8: Cannot combine minconf or maxconf with specific inputs."},
        {R"([[")" + Address(5) + R"("],null,"unset",2,{"maxconf":-1}])", "-8: maxconf can't be lower than minconf: -1 < 0"},
        {R"([[")" + Address(5) + R"("],null,"unset",2,{"minconf":-1}])",
         "-8: Invalid minconf (minconf cannot be negative): -1"},
        {R"([[")" + Address(5) + R"(", {")" + Address(6) + R"(":3}],null,"unset",2])",
         "-6: Assigned more value to outputs than available funds."},
        {R"([[")" + Address(5) + R"("],null,"unset",2,{"feeRate":1}])", "-8: Use fee_rate (qnt/vB) instead of feeRate"},
    };
    for (const Case& c : cases) EXPECT_EQ(Outcome("sendall", c.params), c.outcome) << c.params;
}

// Coins of wallet records that add up past 21,000,000 VSR (records no chain has checked), given or
// listed: refused before the total can wrap, and nothing is stored.
TEST_F(SendAllTest, InputsAddingUpPastTheMoneyRangeAreRefused)
{
    // Either coin is within the money range by itself, but the two add up to MAX_MONEY + 2, so
    // only a check on the running total can refuse them.
    Fund(MAX_MONEY / 2 + 1);
    Fund(MAX_MONEY / 2 + 1);
    std::string inputs;
    for (const COutPoint& coin : Coins()) {
        if (!inputs.empty()) inputs += ',';
        inputs += Input(coin);
    }
    const size_t before{TxCount()};
    // The first form lists every coin by hand, and the empty object leaves the choice to the
    // wallet. Both ways of gathering inputs have to reach the same range check.
    for (const std::string& options : {R"({"inputs":[)" + inputs + "]}", std::string{"{}"}}) {
        EXPECT_EQ(Outcome("sendall", "[[\"" + Address(5) + "\"],null,\"unset\",2," + options + "]"),
                  "-4: Total transaction amount out of range")
            << options;
    }
    EXPECT_EQ(TxCount(), before);
}

TEST_F(FundingTest, ProcessPsbtArgumentForms)
{
    // Funding without signing gives a PSBT that the wallet is able to sign. The same text is used
    // in all the calls below, each of which starts from the unsigned state.
    const std::string psbt{[&] {
        const UniValue funded{Call("walletcreatefundedpsbt", Json("[[],[{\"" + Address(5) + "\":0.1}]]"))};
        return funded["psbt"].get_str();
    }()};
    // The options object with a third positional argument is a usage error: the help text as -1.
    const std::string usage{RefusalOf([&] { Call("walletprocesspsbt", Json("[\"" + psbt + "\",{},\"ALL\"]")); })};
    EXPECT_TRUE(usage.starts_with("walletprocesspsbt \"psbt\"")) << usage;
    EXPECT_EQ(Outcome("walletprocesspsbt", "[\"" + psbt + "\",{\"sighash\":\"ALL\"}]"), "-3: Unexpected key sighash");
    // The older form: not signing, but finalizing what is already signed.
    const UniValue unsigned_result{Call("walletprocesspsbt", Json("[\"" + psbt + "\",false,\"ALL\",true,true]"))};
    EXPECT_FALSE(unsigned_result["complete"].get_bool());
    EXPECT_FALSE(unsigned_result.exists("hex"));
    EXPECT_EQ(unsigned_result.getKeys(), (std::vector<std::string>{"psbt", "complete"}));
    // The options form signs and finalizes in one call. The hex key appears only now, because it
    // needs a complete transaction.
    const UniValue signed_result{Call("walletprocesspsbt", Json("[\"" + psbt + "\",{\"sign\":true}]"))};
    EXPECT_TRUE(signed_result["complete"].get_bool());
    EXPECT_EQ(signed_result.getKeys(), (std::vector<std::string>{"psbt", "complete", "hex"}));
    // The first 21 characters are exactly the code and the fixed part of the message, and the
    // decoder's detail after them is cut off.
    EXPECT_EQ(Outcome("walletprocesspsbt", "[\"bm90IGEgcHNidA==\"]").substr(0, 21), "-22: TX decode failed");
}

TEST_F(BumpFeeDefinitionsTest, TheTwoHelpTextsDifferInOneSentenceAndTheResult)
{
    const std::string plain{bumpfee().FormatHelpText()};
    const std::string psbt{psbtbumpfee().FormatHelpText()};
    const std::string sentence{"Returns a PSBT instead of creating and signing a new transaction.\n"};
    EXPECT_EQ(plain.find(sentence), std::string::npos);
    const size_t at{psbt.find(sentence)};
    // Without this stop, a missing sentence would make the next line compare the whole help text.
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(psbt.substr(0, at), "psbtbumpfee \"txid\" ( options )\n\nBumps the fee of a transaction T, replacing it with a new transaction B.\n");
    EXPECT_NE(plain.find("Must be at least 1.000 qnt/vB higher than the current transaction fee rate."), std::string::npos);
    EXPECT_NE(psbt.find("\"psbt\" : \"str\""), std::string::npos);
    EXPECT_EQ(psbt.find("\"txid\" : \"hex\""), std::string::npos);
    EXPECT_NE(plain.find("\"txid\" : \"hex\""), std::string::npos);
    EXPECT_NE(plain.find("Bump the fee, get the new transaction's txid"), std::string::npos);
    EXPECT_NE(psbt.find("Bump the fee, get the new transaction's psbt"), std::string::npos);
    // Any other name builds the signing form.
    EXPECT_EQ(bumpfee_helper("PsbtBumpFee").FormatHelpText().find(sentence), std::string::npos);
}

TEST_F(FundingTest, BumpFeeOptions)
{
    // Well formed but unknown to the wallet. A case that expects an option error therefore also
    // shows that the options are checked before the transaction is looked up.
    const std::string txid{std::string(64, 'a')};
    struct Case {
        std::string options;
        std::string outcome;
    };
    // The negative change index has no code in front of its message, because the error comes from
    // the JSON number conversion and not from a check of the command itself.
    const std::vector<Case> cases{
        {R"({"confTarget":2,"conf_target":2})",
         "-8: confTarget and conf_target options should not both be set. Use conf_target (confTarget is deprecated)."},
        {R"({"outputs":[]})", "-8: Invalid parameter, output argument cannot be an empty array"},
        {R"({"fee_rate":1,"conf_target":2})",
         "-8: Cannot specify both conf_target and fee_rate. Please provide either a confirmation target in blocks for "
         "automatic fee estimation, or an explicit fee rate."},
        {R"({"bogus":1})", "-3: Unexpected key bogus"},
        {R"({"original_change_index":-1})", "JSON integer out of range"},
        // An unknown transaction passes the replaceability check and fails in the creation.
        {"{}", "-5: Invalid or non-wallet transaction id"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Outcome("psbtbumpfee", "[\"" + txid + "\"," + c.options + "]"), c.outcome) << c.options;
    }
}

TEST_F(SweepKeysTest, ScriptSetsPerKeyKind)
{
    CKey uncompressed;
    uncompressed.FillWithRandomSecret(/*compressed=*/false);
    CKey compressed;
    compressed.FillWithRandomSecret(/*compressed=*/true);
    std::set<CScript> scripts;
    FlatSigningProvider provider;
    AddSweepKey(uncompressed, scripts, provider);
    // An uncompressed key has just two forms, pay-to-public-key and pay-to-public-key-hash, since
    // witness outputs require compressed keys.
    EXPECT_EQ(scripts.size(), 2u);
    AddSweepKey(uncompressed, scripts, provider);
    EXPECT_EQ(scripts.size(), 2u); // a key given twice adds nothing
    const CPubKey pub{compressed.DerivePublicKey()};
    AddSweepKey(compressed, scripts, provider);
    // The compressed key adds five scripts to the two already there. Four of them are checked
    // below, and the fifth is the taproot output, seen in the single entry of m_taproot_trees.
    ASSERT_EQ(scripts.size(), 7u);
    const CScript witness{DestinationToScript(WitnessV0KeyHash{pub.GetKeyId()})};
    for (const CScript& script : {DestinationToScript(PKHash{pub}), DestinationToScript(PubKeyDestination{pub}), witness,
                                  DestinationToScript(ScriptHash{witness})}) {
        EXPECT_TRUE(scripts.contains(script));
    }
    // Three calls leave two keys, as the repeated one overwrites itself. The one stored script is
    // the witness program, needed to spend the script-hash output that wraps it.
    EXPECT_EQ(provider.m_keys.size(), 2u);
    EXPECT_EQ(provider.m_taproot_trees.size(), 1u);
    EXPECT_EQ(provider.m_scripts.size(), 1u);
}

TEST_F(SweepKeysTest, TheFeeLoopEndsOnceTheFeeIsCoveredOrTheOutputIsDust)
{
    CKey key;
    key.FillWithRandomSecret(/*compressed=*/true);
    std::set<CScript> scripts;
    FlatSigningProvider provider;
    AddSweepKey(key, scripts, provider);
    std::vector<CTxOut> spent;
    CMutableTransaction tx;
    CAmount total{0};
    // Each of the key's five scripts gets a coin of 100,000, 500,000 in all. The spent outputs and
    // the inputs are appended together, so the same index refers to the same coin in both lists.
    // The list's new size, 1 to 5, gives every input its own previous txid.
    for (const CScript& script : scripts) {
        spent.emplace_back(100'000, script);
        tx.vin.emplace_back(COutPoint{Txid::FromUint256(uint256::FromByte(static_cast<uint8_t>(spent.size()))), 0});
        total += 100'000;
    }
    tx.vout.emplace_back(total, DestinationToScript(PKHash{key.DerivePublicKey()}));

    std::vector<int64_t> sizes;
    // Records every size the loop asks about, so the list has one entry per signing pass and the
    // test can recompute the fee of any pass.
    const auto fee_for{[&](int64_t vsize) {
        sizes.push_back(vsize);
        return CFeeRate{2000}.FeeForSize(static_cast<uint32_t>(vsize));
    }};
    // Each kind of script is first swept alone at a constant fee, so a failure names the one that
    // could not be signed. The combined sweep would only report that something failed.
    for (size_t n = 0; n < spent.size(); ++n) {
        CMutableTransaction one;
        one.vin = {tx.vin[n]};
        one.vout = tx.vout;
        EXPECT_EQ(SignSweepWithFee(one, {spent[n]}, 100'000, provider, CFeeRate{3000}, [](int64_t) { return 1000; }),
                  SweepFeeOutcome::DONE)
            << HexStrOf(spent[n].scriptPubKey);
    }
    CMutableTransaction swept{tx};
    ASSERT_EQ(SignSweepWithFee(swept, spent, total, provider, CFeeRate{3000}, fee_for), SweepFeeOutcome::DONE);
    // The first pass signs the whole total; each later pass re-signs at the lowered value.
    ASSERT_GE(sizes.size(), 2u);
    EXPECT_GE(total - swept.vout[0].nValue, CFeeRate{2000}.FeeForSize(static_cast<uint32_t>(sizes.back())));
    // The output was last lowered by the fee of the pass before the final one, and the final pass
    // only confirmed that this fee is enough. For example, 500 vB at 2 per vB lowers 500,000 to
    // 499,000, and if the next pass measures 500 again, the loop ends.
    EXPECT_EQ(swept.vout[0].nValue, total - CFeeRate{2000}.FeeForSize(static_cast<uint32_t>(sizes[sizes.size() - 2])));
    // A signature may sit in either place: the native witness forms leave scriptSig empty, while
    // the two oldest forms have no witness.
    for (const CTxIn& txin : swept.vin) EXPECT_TRUE(!txin.scriptSig.empty() || !txin.scriptWitness.IsNull());

    // A fee larger than the total leaves a negative output, which is dust.
    CMutableTransaction poor{tx};
    // This fee ignores the size and always exceeds the total by 1, so the output would be -1 and
    // no further pass could cover the fee.
    EXPECT_EQ(SignSweepWithFee(poor, spent, total, provider, CFeeRate{3000},
                               [&](int64_t) { return total + 1; }),
              SweepFeeOutcome::DUST);
    // A key the provider lacks cannot sign.
    CMutableTransaction foreign{tx};
    // The provider is empty while the inputs are the same as before, so signing fails and that is
    // reported as its own outcome, apart from dust.
    EXPECT_EQ(SignSweepWithFee(foreign, spent, total, FlatSigningProvider{}, CFeeRate{3000}, fee_for),
              SweepFeeOutcome::SIGN_FAILED);
}

} // namespace
} // namespace wallet
