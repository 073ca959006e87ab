// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/test/rpc/history_rpc_fixture.h>

#include <coins.h>
#include <core_write.h>
#include <util/strencodings.h>
#include <wallet/test/util.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace wallet {
namespace {

// Runs the wallet's RPC commands for received payments, output locks and simulated transactions,
// and compares their answers and errors as exact text. Each fixture first runs the set-up it
// inherits, then records transactions at chosen depths below TIP, so that every expected amount
// and confirmation count follows from what was recorded. The tests then reach the commands through
// Call, or through ErrorOf where a refusal is expected, which gives "code: message". Some tests
// add records or coins of their own on top of the fixture's, and the later checks in the same test
// depend on them, so the order of statements matters.
std::string Address(const OutputDestination& dest) { return DestinationToAddress(dest); }

std::string Hex(const CMutableTransaction& mtx) { return EncodeTransactionHex(CTransaction{mtx}); }

// ---- Received amounts and listings ------------------------------------------------------------------

class ReceivedTest : public HistoryRpcTest
{
protected:
    void SetUp() override
    {
        // The inherited set-up has to run first, since every line below works through the wallet
        // and helpers that come from the base class.
        HistoryRpcTest::SetUp();
        a = NewAddress("alpha");
        b = NewAddress("Zeta");
        c = NewAddress("");
        // Shares its label with a but is never paid. It gets a row of its own only when empty
        // addresses are asked for, and must not disturb the "alpha" label's tally.
        unused = NewAddress("alpha");
        payee = Foreign();
        // A book entry for an address the wallet does not own. The listings can show it as an
        // empty row, while the getreceivedby commands refuse it.
        wallet->SetAddressBookEntry(payee, "payee", AddressPurpose::SEND);
        // Two outputs to a in one transaction, 3 blocks deep.
        two_outputs = Record({ForeignOutPoint()}, {{a, 1 * COIN_VALUE}, {a, 2 * COIN_VALUE}}, At(TIP - 2));
        // b: 4 in the pool, 5 conflicted by a block 4 blocks deep.
        pooled = Record({ForeignOutPoint()}, {{b, 4 * COIN_VALUE}}, WalletTxInMempool{});
        // The conflicting block is at TIP - 3, so counting the tip itself the depth is -4. The
        // tests use -4 and -3 as minconf to stand on either side of that limit.
        conflicted = Record({ForeignOutPoint()}, {{b, 5 * COIN_VALUE}},
                            WalletTxBlockConflicted{HistoryChain::BlockHash(TIP - 3), TIP - 3});
        // c: 6 ten blocks deep, and an immature coinbase of 50.
        Record({ForeignOutPoint()}, {{c, 6 * COIN_VALUE}}, At(TIP - 9));
        // The null prevout of its single input is what makes this a coinbase. At TIP - 4 it has 5
        // confirmations, too few to be mature, so the 50 counts only where a call asks for
        // immature coinbases.
        CMutableTransaction coinbase;
        coinbase.vin.emplace_back(COutPoint{});
        coinbase.vout.emplace_back(50 * COIN_VALUE, DestinationToScript(c));
        EXPECT_NE(wallet->AddToWallet(MakeTransactionRef(coinbase), At(TIP - 4, 0)), nullptr);
        // Change of the wallet's own: never listed.
        Record({ForeignOutPoint()}, {{NewChange(), 7 * COIN_VALUE}}, At(TIP - 1));
    }
    /** "label amount confirmations [txids]" rows of a listing. */
    std::vector<std::string> Rows(const std::string& method, const std::vector<UniValue>& args)
    {
        std::vector<std::string> rows;
        // The answer is kept in a named value because getValues returns a reference into it;
        // looping over a temporary would leave that reference dangling.
        const UniValue result{Call(method, args)};
        for (const UniValue& entry : result.getValues()) {
            std::string row{entry["label"].get_str() + " " + entry["amount"].getValStr() + " " +
                            entry["confirmations"].getValStr()};
            // Reading a key the entry lacks yields null, so these parts appear only when the
            // command returned them. The label rows expected below end at the confirmations, which
            // also pins that they carry neither key.
            if (!entry["txids"].isNull()) row += " " + std::to_string(entry["txids"].size());
            if (!entry["involvesWatchonly"].isNull()) row += " watchonly";
            rows.push_back(row);
        }
        return rows;
    }

    OutputDestination a, b, c, unused, payee;
    CTransactionRef two_outputs, pooled, conflicted;
};

TEST_F(ReceivedTest, ReceivedByAddressTalliesPerAddressInBookOrder)
{
    // Book order is destination order; the rows are compared as a set of texts per address.
    const auto by_address{[&](const std::vector<UniValue>& args) {
        // Keyed by address, so two rows for one address would collapse into the later one; the
        // size checks on the raw answer below do not have that limit.
        std::map<std::string, std::string> rows;
        const UniValue result{Call("listreceivedbyaddress", args)};
        for (const UniValue& entry : result.getValues()) {
            rows[entry["address"].get_str()] = entry["label"].get_str() + " " + entry["amount"].getValStr() + " " +
                                               entry["confirmations"].getValStr() + " " +
                                               std::to_string(entry["txids"].size());
        }
        return rows;
    }};
    using Rows = std::map<std::string, std::string>;
    // For a, 1 + 2 = 3 at 3 confirmations. The trailing 2 counts txids per output, not per
    // transaction, as both outputs sit in the same one. b is absent because nothing paid to it is
    // confirmed.
    EXPECT_EQ(by_address({}), (Rows{{Address(a), "alpha 3.00000000 3 2"}, {Address(c), " 6.00000000 10 1"}}));
    EXPECT_EQ(by_address({0}), (Rows{{Address(a), "alpha 3.00000000 3 2"},
                                     {Address(b), "Zeta 4.00000000 0 1"},
                                     {Address(c), " 6.00000000 10 1"}}));
    // A conflicted payment counts once minconf is at most its (negative) depth.
    EXPECT_EQ(by_address({-4})[Address(b)], "Zeta 9.00000000 -4 2");
    // The conflicted 5 lies at depth -4, below a minconf of -3, so only the pooled 4 is left. With
    // -4 both count, and the row shows the lowest depth among them.
    EXPECT_EQ(by_address({-3})[Address(b)], "Zeta 4.00000000 0 1");
    // The fifth argument admits the immature coinbase: 6 + 50 = 56, and the confirmations drop
    // from 10 to 5, the shallower of the two payments.
    EXPECT_EQ(by_address({1, false, false, UniValue{}, true})[Address(c)], " 56.00000000 5 2");
    // With empty addresses included, an address without a counted payment shows amount 0,
    // confirmations 0 and no txids. The wallet's change address still has no row, although it was
    // paid 7.
    EXPECT_EQ(by_address({1, true}), (Rows{{Address(a), "alpha 3.00000000 3 2"},
                                           {Address(c), " 6.00000000 10 1"},
                                           {Address(unused), "alpha 0.00000000 0 0"},
                                           {Address(b), "Zeta 0.00000000 0 0"},
                                           {Address(payee), "payee 0.00000000 0 0"}}));

    const UniValue first{Call("listreceivedbyaddress", {1, false, false, Address(a)})};
    ASSERT_EQ(first.size(), 1u);
    // The exact key list also shows that "involvesWatchonly" is left out, rather than set to
    // false, when no watch-only payment is part of the tally.
    EXPECT_EQ(first[0].getKeys(), (std::vector<std::string>{"address", "amount", "confirmations", "label", "txids"}));
    const std::string id{two_outputs->GetHash().ToUint256().GetHex()};
    // The same id is written twice, once for each of the two outputs that paid a.
    EXPECT_EQ(first[0]["txids"].write(), "[\"" + id + "\",\"" + id + "\"]");
    EXPECT_EQ(by_address({1, false, false, ""}).size(), 2u);
    // A valid address that matches nothing gives an empty list, not an error. The payee is in the
    // book yet has no payments, so it too needs the include-empty flag before it shows up.
    EXPECT_TRUE(by_address({1, false, false, Address(Foreign())}).empty());
    EXPECT_TRUE(by_address({1, false, false, Address(payee)}).empty());
    EXPECT_EQ(by_address({1, true, false, Address(payee)}), (Rows{{Address(payee), "payee 0.00000000 0 0"}}));
    // Text that is no address at all is refused, unlike a well-formed address that is merely
    // unknown.
    EXPECT_EQ(ErrorOf("listreceivedbyaddress", {1, false, false, "nonsense"}), "-4: address_filter parameter was invalid");
}

TEST_F(ReceivedTest, ReceivedByLabelInByteOrder)
{
    // The "alpha" row joins a and the unpaid address of the same label into one, keeping the 3
    // confirmations of the payments; the address without payments does not pull that down to 0.
    EXPECT_EQ(Rows("listreceivedbylabel", {}), (std::vector<std::string>{" 6.00000000 10", "alpha 3.00000000 3"}));
    // Labels sort by byte value, not alphabetically: "Zeta" comes before "alpha" because 'Z' is
    // 0x5A and 'a' is 0x61.
    EXPECT_EQ(Rows("listreceivedbylabel", {0, true}),
              (std::vector<std::string>{" 6.00000000 10", "Zeta 4.00000000 0", "alpha 3.00000000 3",
                                        "payee 0.00000000 0"}));
    // At minconf -4 the label of b takes in 4 from the pool and the conflicted 5, which makes 9 at
    // the lowest depth, -4.
    EXPECT_EQ(Rows("listreceivedbylabel", {-4, false, false, true}),
              (std::vector<std::string>{" 56.00000000 5", "Zeta 9.00000000 -4", "alpha 3.00000000 3"}));
}

TEST_F(ReceivedTest, ForgedRecordsOutOfRangeAreRefused)
{
    // A damaged wallet file may hold outputs of any 64-bit value: a value outside the money range is
    // refused, and so is a tally no 64-bit total holds, rather than summed past 2^63 - 1.
    const OutputDestination x{NewAddress("forged")};
    const CAmount huge{std::numeric_limits<CAmount>::max()};
    // Left in the pool, these outputs have depth 0. Calls with minconf 0 meet them and fail, while
    // the default minconf passes them by, which the check on a below relies on.
    Record({ForeignOutPoint()}, {{x, huge}, {x, huge}}, WalletTxInMempool{});
    const std::string refused{"-4: Received amount out of range"};
    EXPECT_EQ(ErrorOf("getreceivedbyaddress", {Address(x), 0}), refused);
    EXPECT_EQ(ErrorOf("getreceivedbylabel", {"forged", 0}), refused);
    EXPECT_EQ(ErrorOf("listreceivedbyaddress", {0}), refused);
    EXPECT_EQ(ErrorOf("listreceivedbylabel", {0}), refused);
    // Confirmed records are untouched.
    EXPECT_EQ(Call("getreceivedbyaddress", {Address(a)}).getValStr(), "3.00000000");

    const OutputDestination y{NewAddress("many")};
    const OutputDestination z{NewAddress("many")};
    std::vector<std::pair<OutputDestination, CAmount>> outputs;
    // Every output is itself within the money range, so only the sums can fail. In base units
    // 2,200 times 2.1e15 is 4.62e18, which fits below 2^63 - 1 (about 9.22e18); both addresses
    // together make 9.24e18, which does not.
    for (int i = 0; i < 2'200; ++i) {
        outputs.emplace_back(y, MAX_MONEY);
        outputs.emplace_back(z, MAX_MONEY);
    }
    Record({ForeignOutPoint()}, outputs, At(TIP));
    // Each address's tally holds in 64 bits; the label's sum of both does not.
    EXPECT_EQ(Call("getreceivedbyaddress", {Address(y)}).getValStr(), "46200000000.00000000");
    // The two addresses share a label, so this sum is the first to leave the 64-bit range,
    // although each address alone has a valid answer.
    EXPECT_EQ(ErrorOf("getreceivedbylabel", {"many"}), refused);
    // The filter narrows the listing to z, whose tally is computed on its own and fits.
    const UniValue listed{Call("listreceivedbyaddress", {1, false, false, Address(z)})};
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["amount"].getValStr(), "46200000000.00000000");
    // One label that cannot be totalled fails the whole listing; the labels that could be are not
    // returned in its place.
    EXPECT_EQ(ErrorOf("listreceivedbylabel", {}), refused);
}

TEST_F(ReceivedTest, ALabelsTallyMayPassTheMoneyRange)
{
    // Coins received again after they were spent count again: one address's tally, and so its
    // label's, may pass the money range with every output in it.
    const OutputDestination w{NewAddress("again")};
    // Two outputs of 21,000,000 make 42,000,000. Each output is checked against the money range,
    // but the tally only has to fit in 64 bits.
    Record({ForeignOutPoint()}, {{w, MAX_MONEY}}, At(TIP));
    Record({ForeignOutPoint()}, {{w, MAX_MONEY}}, At(TIP));
    EXPECT_EQ(Call("getreceivedbylabel", {"again"}).getValStr(), "42000000.00000000");
    EXPECT_EQ(Rows("listreceivedbylabel", {}), (std::vector<std::string>{" 6.00000000 10", "again 42000000.00000000 1",
                                                                         "alpha 3.00000000 3"}));
}

TEST_F(ReceivedTest, ReceivedAmounts)
{
    // The answer holds either an amount or "code: message", so payments and refusals can share one
    // table.
    struct Case {
        std::string method;
        std::vector<UniValue> args;
        std::string answer;
    };
    // Traced from the set-up: b at minconf -4 is 4 + 5 = 9, and c with immature coinbases is 56 at
    // minconf 1 but 6 at minconf 6, as the coinbase is only 5 deep. The label "payee" exists but
    // none of its addresses is the wallet's, which gives a different message from "nobody", a
    // label not in the book. A minconf of 2^40 does not fit an int and is refused.
    const std::vector<Case> cases{
        {"getreceivedbyaddress", {Address(a)}, "3.00000000"},
        {"getreceivedbyaddress", {Address(b)}, "0.00000000"},
        {"getreceivedbyaddress", {Address(b), 0}, "4.00000000"},
        {"getreceivedbyaddress", {Address(b), -4}, "9.00000000"},
        {"getreceivedbyaddress", {Address(c), 1}, "6.00000000"},
        {"getreceivedbyaddress", {Address(c), 1, true}, "56.00000000"},
        {"getreceivedbyaddress", {Address(c), 6, true}, "6.00000000"},
        {"getreceivedbyaddress", {Address(unused)}, "0.00000000"},
        {"getreceivedbylabel", {"alpha"}, "3.00000000"},
        {"getreceivedbylabel", {"Zeta", 0}, "4.00000000"},
        {"getreceivedbylabel", {"", 1, true}, "56.00000000"},
        {"getreceivedbyaddress", {Address(payee)}, "-4: Address not found in wallet"},
        {"getreceivedbyaddress", {Address(Foreign())}, "-4: Address not found in wallet"},
        {"getreceivedbyaddress", {"nonsense"}, "-5: Invalid Vessaro address"},
        {"getreceivedbylabel", {"payee"}, "-4: Address not found in wallet"},
        {"getreceivedbylabel", {"nobody"}, "-4: Label not found in wallet"},
        {"getreceivedbylabel", {"*"}, "-11: Invalid label name"},
        {"getreceivedbyaddress", {Address(a), int64_t{1} << 40}, "-1: JSON integer out of range"},
    };
    for (const Case& c : cases) {
        std::string answer;
        // Call reports a failed command by throwing its error object. Turning that into text lets
        // an unexpected error appear in the comparison instead of ending the test.
        try {
            answer = Call(c.method, c.args).getValStr();
        } catch (const UniValue& error) {
            answer = error["code"].getValStr() + ": " + error["message"].get_str();
        }
        EXPECT_EQ(answer, c.answer) << c.method << " " << c.args[0].write();
    }
}

TEST_F(HistoryRpcTest, LabelWatchOnlyFlagIsAnyOfItsAddresses)
{
    // A legacy wallet with spendable keys and imported watch-only scripts, addressed by its path.
    auto legacy{MakeSharedWallet(MakeLegacyWallet("legacy"))};
    {
        // The wallet measures depth from the last block it has processed, so the tip must be set
        // before any confirmed record is expected to have 1 confirmation.
        LOCK(legacy->m_wallet_mutex);
        legacy->SetLastBlockProcessed(TIP, HistoryChain::BlockHash(TIP));
    }
    AddWalletToContext(m_context, legacy);
    m_uri = "/wallet/legacy";
    // The inherited helpers work on the member `wallet` and the calls go to m_uri, so both must
    // point at the legacy wallet. From here until the swap at the end, the local `legacy` holds
    // the fixture's own wallet.
    std::swap(wallet, legacy);

    WitnessV0KeyHash low;
    WitnessV0KeyHash high;
    std::fill(high.begin(), high.end(), 0xff);
    // Index 19 is the last of the hash's 20 bytes, so low is zero but for a final 1 and high is
    // all 0xff. They are meant to sort before and after the wallet's own addresses of the same
    // type.
    low.data()[19] = 1;
    {
        LegacyScriptPubKeyMan* keys{wallet->GetLegacyKeyManager()};
        ASSERT_NE(keys, nullptr);
        // The wallet's lock order: the wallet lock before a key manager's.
        LOCK2(wallet->m_wallet_mutex, keys->m_lock);
        WalletBatch batch{wallet->GetWalletDatabase()};
        ASSERT_TRUE(keys->AddWatchOnlyScriptWithBatch(batch, DestinationToScript(low)));
        ASSERT_TRUE(keys->AddWatchOnlyScriptWithBatch(batch, DestinationToScript(high)));
    }
    const OutputDestination spend_early{NewAddress("early")};
    const OutputDestination spend_late{NewAddress("late")};
    const OutputDestination spend_none{NewAddress("early")};
    // The test only means something if the watch-only address is walked first under one label and
    // last under the other. These checks stop it if the generated addresses do not sort that way.
    ASSERT_TRUE(OutputDestination{low} < spend_early);
    ASSERT_TRUE(spend_late < OutputDestination{high});
    // Importing a script gives it no label here; the book entry is what ties it to the same label
    // as a spendable address.
    wallet->SetAddressBookEntry(low, "early", AddressPurpose::RECEIVE);
    wallet->SetAddressBookEntry(high, "late", AddressPurpose::RECEIVE);
    {
        // Ownership asks the key manager, which asks the wallet: the wallet lock comes first.
        LOCK(wallet->m_wallet_mutex);
        EXPECT_EQ(wallet->IsMineDestination(low), ISMINE_WATCHED);
        EXPECT_EQ(wallet->IsMineDestination(spend_early), ISMINE_SPENDABLE);
    }

    // "early": the watch-only address comes first in the book, then the spendable one (and one
    // without payments); "late": the spendable one first.
    Record({ForeignOutPoint()}, {{low, 1 * COIN_VALUE}, {spend_early, 2 * COIN_VALUE}}, At(TIP));
    Record({ForeignOutPoint()}, {{spend_late, 3 * COIN_VALUE}, {high, 4 * COIN_VALUE}}, At(TIP));

    // Marks a row by the presence of the watch-only key, so a row without the mark proves that the
    // key was absent.
    const auto rows{[&](const std::vector<UniValue>& args) {
        std::vector<std::string> out;
        const UniValue result{Call("listreceivedbylabel", args)};
        for (const UniValue& entry : result.getValues()) {
            out.push_back(entry["label"].get_str() + " " + entry["amount"].getValStr() + " " +
                          entry["confirmations"].getValStr() + (entry["involvesWatchonly"].isNull() ? "" : " watchonly"));
        }
        return out;
    }};
    // 1 + 2 = 3 for "early" and 3 + 4 = 7 for "late". One has its watch-only address first, the
    // other last, so a flag taken from just the first or the last address would fail one of them.
    const std::vector<std::string> both{"early 3.00000000 1 watchonly", "late 7.00000000 1 watchonly"};
    EXPECT_EQ(rows({1, false, true}), both);
    // Including empty addresses brings in the unpaid "early" one. It must neither clear the flag
    // nor lower the confirmations to 0.
    EXPECT_EQ(rows({1, true, true}), both);
    // Without watch-only payments only the spendable parts stay, 2 and 3, and the flag goes with
    // the amounts it described.
    EXPECT_EQ(rows({1, false, false}), (std::vector<std::string>{"early 2.00000000 1", "late 3.00000000 1"}));
    // A wallet with private keys leaves watch-only payments out by default.
    EXPECT_EQ(rows({}), (std::vector<std::string>{"early 2.00000000 1", "late 3.00000000 1"}));
    // Gives the fixture its own wallet back before the local goes out of scope.
    std::swap(wallet, legacy);
}

// ---- Output locks ------------------------------------------------------------------------------------------

class LockTest : public HistoryRpcTest
{
protected:
    void SetUp() override
    {
        HistoryRpcTest::SetUp();
        const OutputDestination mine{NewAddress("a")};
        funding = Record({ForeignOutPoint()}, {{mine, COIN_VALUE}, {mine, COIN_VALUE}, {mine, COIN_VALUE}}, At(TIP - 1));
        // Spends output 2 from the pool, which leaves outputs 0 and 1 unspent. The tests use 2 as
        // the spent one and 3 as the first index out of bounds.
        Record({{funding->GetHash(), 2}}, {{Foreign(), COIN_VALUE / 2}}, WalletTxInMempool{});
        txid = funding->GetHash().ToUint256().GetHex();
    }
    // Builds the array argument of lockunspent. A null id or vout leaves its key out altogether,
    // which is how the missing-key cases are made.
    static UniValue Outputs(const std::vector<std::pair<UniValue, UniValue>>& elements)
    {
        UniValue array{UniValue::VARR};
        for (const auto& [id, vout] : elements) {
            UniValue obj{UniValue::VOBJ};
            if (!id.isNull()) obj.pushKV("txid", id);
            if (!vout.isNull()) obj.pushKV("vout", vout);
            array.push_back(obj);
        }
        return array;
    }
    // The listing as JSON text, so "[]" means that no output is locked.
    std::string Locked() { return Call("listlockunspent").write(); }
    /** The "lockedutxo" records of the wallet file. */
    size_t LockRecords()
    {
        // The record type "lockedutxo" with its length byte.
        const std::string prefix{"0a6c6f636b65647574786f"};
        size_t count{0};
        // The keys are compared as hex text, with 0a for the ten letters of the type name. Each
        // match adds one, as a bool converts to 0 or 1.
        for (const auto& [key, value] : DumpRecords(wallet->GetWalletDatabase())) count += key.starts_with(prefix);
        return count;
    }

    CTransactionRef funding;
    std::string txid;
};

TEST_F(LockTest, EveryElementIsCheckedBeforeAnyChange)
{
    // Sixty-four hex digits, so it passes the length check and gets as far as the transaction
    // lookup.
    const std::string unknown(64, '7');
    struct Case {
        bool unlock;
        UniValue outputs;
        std::string error;
    };
    // Some cases break two rules at once to fix the order: an unknown transaction with vout -1 is
    // reported for the negative vout. A spent output gives the same error whether locking or
    // unlocking. In the last two, output 0 is good and the element after it is not.
    const std::vector<Case> cases{
        {false, Outputs({{UniValue{}, 0}}), "-3: Missing txid"},
        {false, Outputs({{unknown, UniValue{}}}), "-3: Missing vout"},
        {false, Outputs({{1, 0}}), "-3: JSON value of type number for field txid is not of expected type string"},
        {false, Outputs({{txid, "0"}}), "-3: JSON value of type string for field vout is not of expected type number"},
        {false, Outputs({{"zz", 0}}), "-8: txid must be of length 64 (not 2, for 'zz')"},
        {false, Outputs({{unknown, -1}}), "-8: Invalid parameter, vout cannot be negative"},
        {false, Outputs({{unknown, 0}}), "-8: Invalid parameter, unknown transaction"},
        {false, Outputs({{txid, 3}}), "-8: Invalid parameter, vout index out of bounds"},
        {false, Outputs({{txid, 2}}), "-8: Invalid parameter, expected unspent output"},
        {true, Outputs({{txid, 2}}), "-8: Invalid parameter, expected unspent output"},
        {true, Outputs({{txid, 0}}), "-8: Invalid parameter, expected locked output"},
        {false, Outputs({{txid, 0}, {txid, 3}}), "-8: Invalid parameter, vout index out of bounds"},
        {false, Outputs({{txid, 0}, {txid, 1.5}}), "-1: JSON integer out of range"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorOf("lockunspent", {c.unlock, c.outputs}), c.error) << c.outputs.write();
        // Checked after every refusal. In the cases that begin with a good element, a lock taken
        // while still reading the array would show up here.
        EXPECT_EQ(Locked(), "[]") << c.outputs.write();
    }
    // The array passed as a string, its JSON text, is refused on type. Only the first 23
    // characters are compared, up to and including the line break; the details after it are not
    // pinned.
    EXPECT_EQ(ErrorOf("lockunspent", {false, UniValue{UniValue::VARR}.write()}).substr(0, 23), "-3: Wrong type passed:\n");
}

TEST_F(LockTest, LocksInMemoryAndInTheFile)
{
    const std::string zero{"{\"txid\":\"" + txid + "\",\"vout\":0}"};
    const std::string one{"{\"txid\":\"" + txid + "\",\"vout\":1}"};
    // With no outputs given, locking changes nothing and unlocking means all locks. Both succeed
    // even while none is held.
    EXPECT_TRUE(Call("lockunspent", {false}).get_bool());
    EXPECT_TRUE(Call("lockunspent", {true}).get_bool());

    // Listed twice: checked twice against the set as it was, locked once.
    EXPECT_TRUE(Call("lockunspent", {false, Outputs({{txid, 0}, {txid, 0}})}).get_bool());
    EXPECT_EQ(Locked(), "[" + zero + "]");
    EXPECT_EQ(LockRecords(), 0u);
    // Locking a locked output again is an error, unless the call asks for a persistent lock, as
    // the next one does.
    EXPECT_EQ(ErrorOf("lockunspent", {false, Outputs({{txid, 0}})}), "-8: Invalid parameter, output already locked");
    // A persistent lock of an in-memory one writes its record.
    EXPECT_TRUE(Call("lockunspent", {false, Outputs({{txid, 0}}), true}).get_bool());
    EXPECT_EQ(LockRecords(), 1u);
    EXPECT_TRUE(Call("lockunspent", {false, Outputs({{txid, 1}}), true}).get_bool());
    EXPECT_EQ(LockRecords(), 2u);
    {
        // The lock set belongs to the wallet, so the wallet's lock is held while asking it
        // directly.
        LOCK(wallet->m_wallet_mutex);
        EXPECT_TRUE(wallet->IsCoinLocked({funding->GetHash(), 1}));
    }
    // An empty array unlocks nothing.
    EXPECT_TRUE(Call("lockunspent", {true, UniValue{UniValue::VARR}}).get_bool());
    EXPECT_EQ(LockRecords(), 2u);
    // Unlocking erases the record whatever "persistent" says; twice in one call is one unlock.
    EXPECT_TRUE(Call("lockunspent", {true, Outputs({{txid, 1}, {txid, 1}}), false}).get_bool());
    // Output 0 keeps both its lock and its record, so unlocking by element touches only what was
    // named.
    EXPECT_EQ(Locked(), "[" + zero + "]");
    EXPECT_EQ(LockRecords(), 1u);
    // Without outputs this unlocks everything, and it must clear the file records as well as the
    // set in memory.
    EXPECT_TRUE(Call("lockunspent", {true}).get_bool());
    EXPECT_EQ(Locked(), "[]");
    EXPECT_EQ(LockRecords(), 0u);
}

TEST_F(LockTest, ListedInRawTxidByteOrder)
{
    const OutputDestination mine{NewAddress("a")};
    std::vector<std::pair<std::string, int>> expected;
    UniValue outputs{UniValue::VARR};
    for (int i = 0; i < 8; ++i) {
        const CTransactionRef tx{Record({ForeignOutPoint()}, {{mine, COIN_VALUE}, {mine, COIN_VALUE}}, At(TIP - 2))};
        // Taking vout 1 before 0 puts the request out of order within each transaction, so a
        // listing that merely kept the order of locking would fail.
        for (int vout : {1, 0}) {
            expected.emplace_back(tx->GetHash().ToUint256().GetHex(), vout);
            outputs.push_back(Outputs({{expected.back().first, vout}})[0]);
        }
    }
    EXPECT_TRUE(Call("lockunspent", {false, outputs}).get_bool());
    // The stored bytes are the displayed digits' byte pairs reversed.
    const auto stored{[](const std::string& hex) {
        std::string bytes;
        // Walks from the end in steps of two, so "a1b2c3" becomes "c3b2a1". The condition i >= 2
        // ends the loop before the unsigned index could wrap below zero.
        for (size_t i = hex.size(); i >= 2; i -= 2) bytes += hex.substr(i - 2, 2);
        return bytes;
    }};
    std::vector<std::pair<std::string, int>> display_order{expected};
    std::sort(display_order.begin(), display_order.end());
    std::sort(expected.begin(), expected.end(), [&](const auto& x, const auto& y) {
        return std::make_pair(stored(x.first), x.second) < std::make_pair(stored(y.first), y.second);
    });
    // If the ids happened to sort alike both ways, the listing could not tell the two orders
    // apart, so the test stops here rather than pass without proving anything.
    ASSERT_NE(expected, display_order);
    std::vector<std::pair<std::string, int>> listed;
    const UniValue result{Call("listlockunspent")};
    for (const UniValue& entry : result.getValues()) {
        listed.emplace_back(entry["txid"].get_str(), entry["vout"].get_int());
    }
    EXPECT_EQ(listed, expected);
}

// ---- simulaterawtransaction ---------------------------------------------------------------------------------

class SimulateTest : public HistoryRpcTest
{
protected:
    void SetUp() override
    {
        HistoryRpcTest::SetUp();
        mine = NewAddress("a");
        funding = Record({ForeignOutPoint()}, {{mine, 3 * COIN_VALUE}}, At(TIP - 1));
        coin = COutPoint{funding->GetHash(), 0};
        // The simulation looks up inputs among the chain's coins as well. Without this entry the
        // funding output would be reported as missing, though the wallet knows the transaction.
        chain.coins[coin] = Coin{funding->vout[0], TIP - 1, false};
    }
    // Builds a transaction with one unsigned input. The simulation answers for it all the same, so
    // the tests need no keys.
    static CMutableTransaction Spend(const COutPoint& in, const std::vector<std::pair<OutputDestination, CAmount>>& outs)
    {
        CMutableTransaction mtx;
        mtx.vin.emplace_back(in);
        for (const auto& [dest, amount] : outs) mtx.vout.emplace_back(amount, DestinationToScript(dest));
        return mtx;
    }
    // Gives either the balance change or "code: message", so one table can hold both kinds of
    // outcome. Options left out are passed on as null.
    std::string Simulate(const std::vector<std::string>& hexes, const UniValue& options = {})
    {
        UniValue list{UniValue::VARR};
        for (const std::string& hex : hexes) list.push_back(hex);
        try {
            return Call("simulaterawtransaction", {list, options})["balance_change"].getValStr();
        } catch (const UniValue& error) {
            return error["code"].getValStr() + ": " + error["message"].get_str();
        }
    }

    OutputDestination mine;
    CTransactionRef funding;
    COutPoint coin;
};

TEST_F(SimulateTest, BalanceChangesOfTheExamples)
{
    const CMutableTransaction to_self{Spend(coin, {{NewAddress("b"), 1 * COIN_VALUE}, {NewChange(), 190'000'000}})};
    const CMutableTransaction to_other{Spend(coin, {{Foreign(), 1 * COIN_VALUE}, {NewChange(), 190'000'000}})};
    // A chain: the first pays 2.9 back to the wallet, the second spends that to someone else.
    const CMutableTransaction parent{Spend(coin, {{mine, 290'000'000}})};
    // Spends output 0 of the parent, a coin that exists only within the simulated list, so it can
    // be found only once the parent has been handled.
    const CMutableTransaction child{Spend({parent.ComputeTxid(), 0}, {{Foreign(), 280'000'000}})};
    const CMutableTransaction foreign_coin{Spend(ForeignOutPoint(), {{mine, COIN_VALUE}})};

    const std::string missing{"-8: One or more transaction inputs are missing or have been spent already"};
    const std::string twice{"-8: Transaction(s) are spending the same output more than once"};
    struct Case {
        std::vector<std::string> txs;
        std::string answer;
    };
    // The coin is worth 3. Paying 1 and 1.9 back to the wallet gives -3 + 2.9 = -0.1, while
    // sending the 1 away gives -3 + 1.9 = -1.1. Parent then child gives -0.1 - 2.9 = -3. The
    // reverse order fails, because transactions are taken as listed and the child's input does not
    // exist yet.
    const std::vector<Case> cases{
        {{}, "0.00000000"},
        {{Hex(to_self)}, "-0.10000000"},
        {{Hex(to_other)}, "-1.10000000"},
        {{Hex(parent)}, "-0.10000000"},
        {{Hex(parent), Hex(child)}, "-3.00000000"},
        {{Hex(child), Hex(parent)}, missing},
        {{Hex(to_self), Hex(to_other)}, twice},
        {{Hex(to_self), Hex(to_self)}, twice},
        {{Hex(foreign_coin)}, missing},
        {{"00"}, "-22: Transaction hex string decoding failure."},
        {{"zz"}, "-22: Transaction hex string decoding failure."},
    };
    for (const Case& c : cases) EXPECT_EQ(Simulate(c.txs), c.answer) << c.txs.size();

    // Output values from the caller must be amounts, and so must their sum.
    const std::string range{"-8: Transaction output value out of range"};
    CMutableTransaction huge{Spend(coin, {{mine, MAX_MONEY + 1}})};
    EXPECT_EQ(Simulate({Hex(huge)}), range);
    huge.vout[0].nValue = -1;
    EXPECT_EQ(Simulate({Hex(huge)}), range);
    // The maximum itself is a valid amount: 21,000,000 received less the 3 spent leaves
    // 20,999,997.
    huge.vout[0].nValue = MAX_MONEY;
    EXPECT_EQ(Simulate({Hex(huge)}), "20999997.00000000");
    // 4,400 payments of the largest amount to the wallet sum past the 64-bit range.
    std::vector<std::string> many;
    // Each payment is valid alone, but 4,400 times 2.1e15 base units is 9.24e18, above 2^63 - 1.
    // The running index gives every transaction a coin of its own, so the double-spend check does
    // not fire first.
    for (uint32_t i = 0; i < 4400; ++i) {
        const COutPoint other_coin{Txid::FromUint256(uint256::ONE), i};
        // Worth one base unit and locked by an empty script, so the coin exists but is not the
        // wallet's.
        chain.coins[other_coin] = Coin{CTxOut{1, CScript{}}, 1, false};
        many.push_back(Hex(Spend(other_coin, {{mine, MAX_MONEY}})));
    }
    EXPECT_EQ(Simulate(many), range);

    // A coin the wallet does not hold subtracts nothing, though it must exist.
    chain.coins[foreign_coin.vin[0].prevout] = Coin{CTxOut{5 * COIN_VALUE, CScript{}}, 1, false};
    // The same transaction was refused as missing earlier in this test. With its coin in the
    // chain, the 1 received counts and the 5 spent does not, since that coin is not the wallet's.
    EXPECT_EQ(Simulate({Hex(foreign_coin)}), "1.00000000");
}

TEST_F(SimulateTest, OptionsAndTypes)
{
    const CMutableTransaction to_other{Spend(coin, {{Foreign(), 1 * COIN_VALUE}, {NewChange(), 190'000'000}})};
    UniValue options{UniValue::VOBJ};
    options.pushKV("include_watchonly", false);
    EXPECT_EQ(Simulate({Hex(to_other)}, options), "-1.10000000");
    // Added to the options that have just been accepted, so the unknown key is the only cause of
    // the refusal.
    options.pushKV("other", 1);
    EXPECT_EQ(Simulate({Hex(to_other)}, options), "-3: Unexpected key other");
    UniValue wrong{UniValue::VOBJ};
    wrong.pushKV("include_watchonly", "yes");
    EXPECT_EQ(Simulate({Hex(to_other)}, wrong).substr(0, 3), "-3:");
    EXPECT_EQ(ErrorOf("simulaterawtransaction", {}).substr(0, 3), "-3:");
    UniValue numbers{UniValue::VARR};
    numbers.push_back(5);
    // The elements must be strings of hex; a number inside the array is refused on type before any
    // decoding.
    EXPECT_EQ(ErrorOf("simulaterawtransaction", {numbers}).substr(0, 3), "-3:");
}

} // namespace
} // namespace wallet
