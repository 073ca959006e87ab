// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <addresstype.h>
#include <crypto/hex_base.h>
#include <key_io.h>
#include <outputtype.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <univalue.h>
#include <wallet/test/rpc/rpc_test_util.h>
#include <wallet/test/wallet_test_util.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/wallet.h>
#include <wallet/walletutil.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace wallet {
namespace {

// Checks the wallet's balance commands and listunspent against wallets whose transactions are put
// in directly. Each test adds one or more wallets with their last block at height 500, pays them
// through Receive with a chosen state, and compares the JSON a command returns. Confirmed payments
// all sit in the tip block, so they have exactly 1 confirmation and a coinbase among them is
// immature. Amounts are given in base units and expected as decimals with eight places, so 100'000
// reads 0.00100000.
constexpr int TIP{500};

class CoinCommandTest : public WalletRpcCommandTest
{
protected:
    std::shared_ptr<CWallet> AddAtTip(std::unique_ptr<CWallet> wallet) { return Add(std::move(wallet), TIP); }

    // Asks the wallet for a new receiving address on each call, so tests that need two payments to
    // one destination must keep the script and use it again.
    static CScript NewScript(CWallet& wallet, OutputType type = OutputType::BECH32)
    {
        auto dest{wallet.NewReceivingDestination(type, "")};
        EXPECT_TRUE(dest);
        return DestinationToScript(*dest);
    }
    /** A payment from outside (a coinbase when `from` is 0) of `value` to `script`. */
    CTransactionRef Receive(CWallet& wallet, uint8_t from, const CScript& script, CAmount value,
                            const WalletTxState& state)
    {
        // The byte fills a made-up previous txid, so payments with different `from` values spend
        // different outputs. A null prevout is what makes the transaction a coinbase.
        const COutPoint prevout{from ? COutPoint{Txid::FromUint256(uint256::FromByte(from)), 0} : COutPoint{}};
        const CTransactionRef tx{MakeSpend(prevout, script, value)};
        EXPECT_NE(wallet.AddToWallet(tx, state), nullptr);
        return tx;
    }
    WalletTxState Confirmed() const { return WalletTxConfirmed{m_tip, TIP, 0}; }
    /** The "txid:vout" of each listed output, in listing order. */
    static std::vector<std::string> Outpoints(const UniValue& list)
    {
        // Reduces a listing to its outputs, so tests can compare which ones were chosen and in
        // what order without the remaining fields.
        std::vector<std::string> out;
        for (const UniValue& entry : list.getValues()) {
            out.push_back(entry["txid"].get_str() + ":" + entry["vout"].getValStr());
        }
        return out;
    }
};

TEST_F(CoinCommandTest, GetbalanceChecksRunInOrder)
{
    AddAtTip(MakeDescriptorWallet("plain"));
    auto reuse{MakeDescriptorWallet("reuse")};
    reuse->SetWalletFlag(WALLET_FLAG_AVOID_REUSE);
    AddAtTip(std::move(reuse));

    const std::string dummy{"-32: dummy first argument must be excluded or set to \"*\"."};
    const std::string no_reuse{"-4: wallet does not have the \"avoid reuse\" feature enabled"};
    const std::string star_reuse{"-8: getbalance avoid_reuse flag is not supported if dummy is set to \"*\""};
    const std::string minconf{"-8: getbalance minconf option is only currently supported if dummy is set to \"*\""};
    struct Case {
        std::string wallet;
        std::vector<UniValue> args;
        std::string error;
    };
    // Stands for an argument that is skipped, so that a later positional one can be given.
    const UniValue null;
    // Several rows break two rules to show which check comes first: "**" with avoid_reuse fails on
    // the dummy, and a null dummy with minconf 6 and avoid_reuse fails on the missing feature. In
    // the wallet with the flag avoid_reuse is on by default, so a plain "*" is refused there until
    // it is turned off.
    const std::vector<Case> cases{
        {"plain", {""}, dummy},
        {"plain", {"**", 6, null, true}, dummy},
        {"plain", {"*", 6, null, true}, no_reuse},
        {"plain", {null, 6, null, true}, no_reuse},
        {"plain", {null, 6}, minconf},
        {"plain", {null, 0}, minconf},
        {"plain", {"*", 6}, "ok"},
        {"plain", {null, null, true, false}, "ok"},
        {"reuse", {"*"}, star_reuse},
        {"reuse", {"*", 1, null, true}, star_reuse},
        {"reuse", {"*", 1, null, false}, "ok"},
        {"reuse", {null, 3}, minconf},
        {"reuse", {}, "ok"},
    };
    for (const Case& c : cases) {
        UniValue params{UniValue::VARR};
        // Collected only for the failure message, to show which arguments the failing row had.
        for (const UniValue& arg : c.args) params.push_back(arg);
        EXPECT_EQ(Error(c.wallet, "getbalance", c.args), c.error) << c.wallet << " " << params.write();
    }
}

TEST_F(CoinCommandTest, BalancesByTrustAndMaturity)
{
    const std::shared_ptr<CWallet> wallet{AddAtTip(MakeDescriptorWallet("w"))};
    const CScript script{NewScript(*wallet)};
    Receive(*wallet, 1, script, 100'000, Confirmed());
    Receive(*wallet, 2, NewScript(*wallet), 20'000, WalletTxInMempool{});
    Receive(*wallet, 0, NewScript(*wallet), 3'000, Confirmed());
    // Neither in a block nor in the pool, so none of the three balances includes it; only the sum
    // at depth 0 further down does.
    Receive(*wallet, 3, NewScript(*wallet), 400, WalletTxInactive{});

    const UniValue balances{Call("w", "getbalances")};
    // The whole object is compared as text, which pins the order of the keys and the eight
    // decimals along with the amounts.
    EXPECT_EQ(balances.write(), R"({"mine":{"trusted":0.00100000,"untrusted_pending":0.00020000,"immature":0.00003000},)"
                                R"("lastprocessedblock":{"hash":")" + m_tip.GetHex() + R"(","height":500}})");
    EXPECT_EQ(Call("w", "getbalance").write(), "0.00100000");
    EXPECT_EQ(Call("w", "getunconfirmedbalance").write(), balances["mine"]["untrusted_pending"].write());
    // Summed by transaction at a depth: at depth 0 every final unconfirmed payment counts, trusted or not.
    EXPECT_EQ(Call("w", "getbalance", {"*", 0}).write(), "0.00120400");
    // The payment is in the tip block and so has 1 confirmation; asking for 2 leaves nothing.
    EXPECT_EQ(Call("w", "getbalance", {"*", 2}).write(), "0.00000000");
    EXPECT_EQ(Call("w", "getbalance", {"*", 1}).write(), "0.00100000");
}

TEST_F(CoinCommandTest, UsedBalanceOnlyWithAvoidReuse)
{
    auto made{MakeDescriptorWallet("reuse")};
    made->SetWalletFlag(WALLET_FLAG_AVOID_REUSE);
    const std::shared_ptr<CWallet> wallet{AddAtTip(std::move(made))};
    const CScript dirty{NewScript(*wallet)};
    Receive(*wallet, 1, dirty, 70'000, Confirmed());
    Receive(*wallet, 2, NewScript(*wallet), 5'000, Confirmed());
    OutputDestination dest;
    // The used mark is kept per destination, not per script, so the script is turned back into one
    // first.
    ASSERT_TRUE(ScriptToDestination(dirty, dest));
    {
        LOCK(wallet->m_wallet_mutex);
        WalletBatch batch{wallet->GetWalletDatabase()};
        ASSERT_TRUE(wallet->SetDestinationUsedMark(batch, dest, true));
    }
    const UniValue mine{Call("reuse", "getbalances")["mine"]};
    // The marked 70,000 moves out of "trusted" into "used", and the clean 5,000 stays. The sum of
    // both is what the call with avoid_reuse off returns below.
    EXPECT_EQ(mine.write(), R"({"trusted":0.00005000,"untrusted_pending":0.00000000,"immature":0.00000000,"used":0.00070000})");
    EXPECT_EQ(Call("reuse", "getbalance").write(), "0.00005000");
    EXPECT_EQ(Call("reuse", "getbalance", {UniValue{}, UniValue{}, UniValue{}, false}).write(), "0.00075000");

    // The dirty output is listed, marked reused, beside the clean one.
    const UniValue list{Call("reuse", "listunspent")};
    ASSERT_EQ(list.size(), 2u);
    for (const UniValue& entry : list.getValues()) {
        // Compares the two conditions with each other, so it fails both when the dirty output
        // lacks the mark and when the clean one has it.
        EXPECT_EQ(entry["reused"].get_bool(), entry["scriptPubKey"].get_str() == HexStrOf(dirty))
            << entry.write();
    }
    AddAtTip(MakeDescriptorWallet("plain"));
    // The "used" balance is a matter of the wallet flag: without it the key is absent, not zero.
    EXPECT_FALSE(Call("plain", "getbalances")["mine"].exists("used"));
    EXPECT_FALSE(Call("plain", "getbalances").exists("watchonly"));
}

TEST_F(CoinCommandTest, WatchOnlyBalancesOfALegacyWallet)
{
    const std::shared_ptr<CWallet> wallet{AddAtTip(MakeLegacyWallet("legacy"))};
    // Asked before any script is imported: a legacy wallet gets the "watchonly" part only once it
    // watches something.
    EXPECT_FALSE(Call("legacy", "getbalances").exists("watchonly"));
    // The script of a fixed key hash for which the wallet holds no private key, so payments to it
    // are seen but cannot be spent.
    const CScript watched{DestinationToScript(PKHash{Blob160{"0707070707070707070707070707070707070707"}})};
    LegacyScriptPubKeyMan* legacy{wallet->GetLegacyKeyManager()};
    ASSERT_NE(legacy, nullptr);
    // In the wallet's lock order: the wallet's lock, then the key manager's.
    ASSERT_TRUE(WITH_LOCK(wallet->m_wallet_mutex, return legacy->AddWatchOnlyScript(watched)));
    Receive(*wallet, 1, NewScript(*wallet, OutputType::LEGACY), 1'000, Confirmed());
    Receive(*wallet, 2, watched, 30'000, Confirmed());
    Receive(*wallet, 3, watched, 500, WalletTxInMempool{});

    const UniValue balances{Call("legacy", "getbalances")};
    EXPECT_EQ(balances["mine"].write(), R"({"trusted":0.00001000,"untrusted_pending":0.00000000,"immature":0.00000000})");
    EXPECT_EQ(balances["watchonly"].write(),
              R"({"trusted":0.00030000,"untrusted_pending":0.00000500,"immature":0.00000000})");
    EXPECT_EQ(balances.getKeys(), (std::vector<std::string>{"mine", "watchonly", "lastprocessedblock"}));
    // Watch-only outputs count only when asked for: the wallet has private keys.
    const UniValue null;
    EXPECT_EQ(Call("legacy", "getbalance").write(), "0.00001000");
    // 1,000 + 30,000 base units give 0.00031000. The watched 500 in the pool is left out here,
    // just as it is kept apart as pending above.
    EXPECT_EQ(Call("legacy", "getbalance", {null, null, true}).write(), "0.00031000");
    EXPECT_EQ(Call("legacy", "getbalance", {"*", 1, true}).write(), "0.00031000");
    EXPECT_EQ(Call("legacy", "getbalance", {"*", 1, false}).write(), "0.00001000");

    // The watched output is listed, not spendable, with no descriptor of the wallet behind it.
    UniValue watched_only{UniValue::VARR};
    OutputDestination dest;
    ASSERT_TRUE(ScriptToDestination(watched, dest));
    watched_only.push_back(DestinationToAddress(dest));
    // The address filter leaves out the wallet's own output and minconf 1 leaves out the pooled
    // payment, so only the confirmed watched output can match.
    const UniValue listed{Call("legacy", "listunspent", {1, null, watched_only})};
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_FALSE(listed[0]["spendable"].get_bool());
    EXPECT_EQ(listed[0]["parent_descs"].write(), "[]");
}

TEST_F(CoinCommandTest, ListunspentArgumentsAreCheckedFirst)
{
    const std::shared_ptr<CWallet> wallet{AddAtTip(MakeDescriptorWallet("w"))};
    const std::string address{Call("w", "getnewaddress").get_str()};
    // Bech32 may be written in either case, so this is different text for the same destination. It
    // shows that duplicates are found after decoding, while the error quotes the text as it was
    // given.
    std::string upper{address};
    // The lambda takes unsigned char because toupper is undefined for negative values other than
    // EOF, which a plain char could hold.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    const UniValue null;
    auto array = [](std::vector<UniValue> items) {
        UniValue a{UniValue::VARR};
        for (UniValue& item : items) a.push_back(std::move(item));
        return a;
    };
    auto options = [](const std::string& key, const UniValue& value) {
        UniValue o{UniValue::VOBJ};
        o.pushKV(key, value);
        return o;
    };
    struct Case {
        std::vector<UniValue> args;
        std::string error;
    };
    // Option names are case-sensitive, and a null amount is refused rather than taken as unset.
    // The amount 0.000000001 has nine decimals, one more than an amount can hold. A minimum depth
    // above the maximum and a negative maximumCount are both accepted.
    const std::vector<Case> cases{
        {{null, null, array({"nonsense", address})}, "-5: Invalid Vessaro address: nonsense"},
        {{null, null, array({address, upper})}, "-8: Invalid parameter, duplicated address: " + upper},
        {{null, null, array({address, "nonsense"})}, "-5: Invalid Vessaro address: nonsense"},
        {{null, null, null, null, options("maximumCount", "2")},
         "-3: JSON value of type string for field maximumCount is not of expected type number"},
        {{null, null, null, null, options("include_immature_coinbase", 1)},
         "-3: JSON value of type number for field include_immature_coinbase is not of expected type bool"},
        {{null, null, null, null, options("minimumamount", 1)}, "-3: Unexpected key minimumamount"},
        {{null, null, null, null, options("minimumAmount", null)}, "-3: Amount is not a number or string"},
        {{null, null, null, null, options("minimumAmount", -1)}, "-3: Amount out of range"},
        {{null, null, null, null, options("maximumAmount", "0.000000001")}, "-3: Invalid amount"},
        {{null, null, array({}), true, options("maximumCount", -1)}, "ok"},
        {{5, 2}, "ok"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Error("w", "listunspent", c.args), c.error) << array(c.args).write();
    }
    // The wallet has received nothing, so an accepted call with no arguments returns an empty
    // array, not an error.
    EXPECT_EQ(Call("w", "listunspent").write(), "[]");
}

TEST_F(CoinCommandTest, ListunspentGathersAndStops)
{
    const std::shared_ptr<CWallet> wallet{AddAtTip(MakeDescriptorWallet("w"))};
    const CScript legacy{NewScript(*wallet, OutputType::LEGACY)};
    const CScript bech32{NewScript(*wallet)};
    const CTransactionRef a{Receive(*wallet, 1, bech32, 1'000, Confirmed())};
    const CTransactionRef b{Receive(*wallet, 2, legacy, 2'000, Confirmed())};
    const CTransactionRef c{Receive(*wallet, 3, bech32, 0, Confirmed())};
    const CTransactionRef pending{Receive(*wallet, 4, bech32, 4'000, WalletTxInMempool{})};
    const CTransactionRef coinbase{Receive(*wallet, 0, bech32, 5'000, Confirmed())};
    // The id a listing would show for a payment made by Receive, whose single output has index 0.
    auto id = [](const CTransactionRef& tx) { return tx->GetHash().GetHex() + ":0"; };

    // Legacy outputs come first; the zero-value output is listed.
    const UniValue all{Call("w", "listunspent")};
    // Of the five payments, the pooled one is below the default minimum depth and the coinbase is
    // immature, which leaves a, b and c.
    ASSERT_EQ(all.size(), 3u);
    const std::vector<std::string> listed{Outpoints(all)};
    EXPECT_EQ(listed[0], id(b));
    // Only the place of the legacy output is fixed. The two others share a script and their order
    // is not promised, so both sides are sorted before comparing.
    std::vector<std::string> rest{listed.begin() + 1, listed.end()};
    std::sort(rest.begin(), rest.end());
    std::vector<std::string> want{id(a), id(c)};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(rest, want);

    // The listed keys in their order, for a labelled witness output.
    UniValue options{UniValue::VOBJ};
    options.pushKV("include_immature_coinbase", true);
    // 0.00005 is 5,000 base units, exactly the coinbase's value, so the minimum is inclusive. It
    // keeps out the pooled 4,000, which minconf 0 would otherwise let in.
    options.pushKV("minimumAmount", 0.00005);
    const UniValue immature{Call("w", "listunspent", {0, UniValue{}, UniValue{}, UniValue{}, options})};
    ASSERT_EQ(immature.size(), 1u);
    EXPECT_EQ(immature[0].getKeys(), (std::vector<std::string>{"txid", "vout", "address", "label", "scriptPubKey",
                                                               "amount", "confirmations", "spendable", "solvable",
                                                               "desc", "parent_descs", "safe"}));
    EXPECT_EQ(immature[0]["txid"].get_str(), coinbase->GetHash().GetHex());

    // Depth 0 from outside: listed with minconf 0 as unsafe, gone without unsafe outputs.
    const UniValue unconfirmed{Call("w", "listunspent", {0, 0})};
    // With 0 as both minimum and maximum depth, the confirmed outputs drop out and only the pooled
    // one is left.
    ASSERT_EQ(unconfirmed.size(), 1u);
    EXPECT_EQ(Outpoints(unconfirmed)[0], id(pending));
    EXPECT_FALSE(unconfirmed[0]["safe"].get_bool());
    EXPECT_EQ(Call("w", "listunspent", {0, 0, UniValue{UniValue::VARR}, false}).write(), "[]");
    // A minimum above the maximum matches no depth, so the answer is simply empty.
    EXPECT_EQ(Call("w", "listunspent", {3, 2}).write(), "[]");

    // Stops: the output reaching a limit is included.
    UniValue two{UniValue::VOBJ};
    two.pushKV("maximumCount", 2);
    EXPECT_EQ(Call("w", "listunspent", {1, UniValue{}, UniValue{}, UniValue{}, two}).size(), 2u);
    // The zero-value output is left out, or the walk could meet it first and go on past it.
    UniValue sum{UniValue::VOBJ};
    sum.pushKV("minimumAmount", 0.00000001);
    sum.pushKV("minimumSumAmount", 0.00000001);
    // Either remaining output, 1,000 or 2,000, reaches the sum by itself, so the walk ends after
    // one whichever comes first.
    EXPECT_EQ(Call("w", "listunspent", {1, UniValue{}, UniValue{}, UniValue{}, sum}).size(), 1u);
    // Setting the key again replaces its value. No sum here comes near 21,000,000, so the walk
    // runs to its end and lists both outputs that have a value.
    sum.pushKV("minimumSumAmount", 21'000'000);
    EXPECT_EQ(Call("w", "listunspent", {1, UniValue{}, UniValue{}, UniValue{}, sum}).size(), 2u);

    // The address filter picks by destination.
    UniValue only{UniValue::VARR};
    OutputDestination dest;
    ASSERT_TRUE(ScriptToDestination(legacy, dest));
    only.push_back(DestinationToAddress(dest));
    // Only the payment to the legacy address comes back, though three outputs would match without
    // the filter.
    EXPECT_EQ(Outpoints(Call("w", "listunspent", {1, UniValue{}, only})), std::vector<std::string>{id(b)});
}

} // namespace
} // namespace wallet
