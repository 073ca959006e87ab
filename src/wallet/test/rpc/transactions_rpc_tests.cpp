// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/test/rpc/history_rpc_fixture.h>

#include <core_write.h>
#include <node/blockstorage.h>
#include <primitives/block.h>
#include <wallet/receive.h>
#include <wallet/rpc/transactions.h>
#include <wallet/rpc/util.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace wallet {
namespace {

/** The keys of a JSON object, in order. */
std::vector<std::string> KeysOf(const UniValue& obj) { return obj.getKeys(); }

// Takes `a` by value, so the shared key lists can be passed first without being changed. The order
// of the arguments matters, because the results are compared with the keys in the order the
// commands write them.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Present in every state tested here and written after the block keys, if there are any.
const std::vector<std::string> ID_AND_TIME_KEYS{"txid",         "wtxid", "walletconflicts", "mempoolconflicts",
                                                "time",         "timereceived", "bip125-replaceable"};
// These appear for transactions in a block; the pooled, abandoned and conflicted ones have none of
// them.
const std::vector<std::string> BLOCK_KEYS{"blockhash", "blockheight", "blockindex", "blocktime"};

/** One history entry reduced to what the tables compare: "category amount vout [fee] [label]". */
std::string Brief(const UniValue& entry)
{
    // The amount is taken as the number's own text, so "2.00000000" is compared digit by digit
    // with no detour through floating point.
    std::string text{entry["category"].get_str() + " " + entry["amount"].getValStr() + " " +
                     entry["vout"].getValStr()};
    // Reading a missing key of a UniValue object gives null, so the optional parts are left out
    // when the command did not write them. A table row without "fee=" therefore also asserts that
    // the fee is absent.
    if (!entry["fee"].isNull()) text += " fee=" + entry["fee"].getValStr();
    if (!entry["label"].isNull()) text += " label=" + entry["label"].get_str();
    if (!entry["involvesWatchonly"].isNull()) text += " watchonly";
    return text;
}

std::vector<std::string> Briefs(const UniValue& entries)
{
    std::vector<std::string> out;
    for (const UniValue& entry : entries.getValues()) out.push_back(Brief(entry));
    return out;
}

class TxFieldsTest : public HistoryRpcTest
{
protected:
    // The transaction must already be recorded, since the lookup result is dereferenced unchecked.
    // The lock is held from the lookup to the end of the conversion because the record belongs to
    // the wallet.
    UniValue Fields(const CTransactionRef& tx)
    {
        LOCK(wallet->m_wallet_mutex);
        UniValue entry{UniValue::VOBJ};
        WalletTxToJSON(*wallet, *wallet->GetWalletTx(tx->GetHash().ToUint256()), entry);
        return entry;
    }
};

// Puts one transaction into each state and checks the exact key list with its order, so a field
// that appears, vanishes or moves fails the test. Selected values are then checked one by one.
TEST_F(TxFieldsTest, ShapesByState)
{
    const OutputDestination mine{NewAddress("a")};
    const CTransactionRef confirmed{Record({ForeignOutPoint()}, {{mine, COIN_VALUE}}, At(TIP - 2, 7))};
    const CTransactionRef pooled{Record({ForeignOutPoint()}, {{mine, COIN_VALUE}}, WalletTxInMempool{})};
    const CTransactionRef abandoned{Record({ForeignOutPoint()}, {{mine, COIN_VALUE}}, WalletTxInactive{true})};
    const CTransactionRef conflicted{
        Record({ForeignOutPoint()}, {{mine, COIN_VALUE}}, WalletTxBlockConflicted{HistoryChain::BlockHash(TIP - 3), TIP - 3})};
    // Two transactions get a scripted replaceability state; the other three have none and must
    // answer "no". The abandoned one shows that "unknown" is passed on and not turned into "no".
    chain.rbf[pooled->GetHash()] = RBFOptInState::RBF_STATE_REPLACEABLE;
    chain.rbf[abandoned->GetHash()] = RBFOptInState::RBF_STATE_UNKNOWN;
    CMutableTransaction coinbase_tx;
    // A null outpoint as the only input is what makes a transaction a coinbase, and this brings
    // the "generated" key into its fields.
    coinbase_tx.vin.emplace_back(COutPoint{});
    coinbase_tx.vout.emplace_back(50 * COIN_VALUE, DestinationToScript(mine));
    const CTransactionRef coinbase{MakeTransactionRef(coinbase_tx)};
    ASSERT_NE(wallet->AddToWallet(coinbase, At(TIP - 9, 0)), nullptr);

    struct Case {
        std::string name;
        CTransactionRef tx;
        std::vector<std::string> keys;
        int confirmations;
        std::string rbf;
    };
    // Depth counts the containing block: at height TIP - 2 it is 5000 - 4998 + 1 = 3, and at TIP -
    // 9 it is 10. A conflict counts the same way with a minus sign, so the one at TIP - 3 gives
    // -(5000 - 4997 + 1) = -4.
    const std::vector<Case> cases{
        {"confirmed", confirmed, Join(Join({"confirmations"}, BLOCK_KEYS), ID_AND_TIME_KEYS), 3, "no"},
        {"in pool", pooled, Join({"confirmations", "trusted", "in_mempool"}, ID_AND_TIME_KEYS), 0, "yes"},
        {"abandoned", abandoned, Join({"confirmations", "trusted", "in_mempool"}, ID_AND_TIME_KEYS), 0, "unknown"},
        {"block-conflicted", conflicted, Join({"confirmations", "trusted", "in_mempool"}, ID_AND_TIME_KEYS), -4, "no"},
        {"coinbase", coinbase, Join(Join({"confirmations", "generated"}, BLOCK_KEYS), ID_AND_TIME_KEYS), 10, "no"},
    };
    for (const Case& c : cases) {
        const UniValue fields{Fields(c.tx)};
        EXPECT_EQ(KeysOf(fields), c.keys) << c.name;
        EXPECT_EQ(fields["confirmations"].get_int(), c.confirmations) << c.name;
        EXPECT_EQ(fields["bip125-replaceable"].get_str(), c.rbf) << c.name;
        EXPECT_EQ(fields["txid"].get_str(), c.tx->GetHash().ToUint256().GetHex()) << c.name;
        // Each transaction spends a foreign outpoint of its own, so none competes with another
        // inside the wallet. The block-conflicted one is no exception: its conflict lies in a
        // block, not in a wallet record.
        EXPECT_TRUE(fields["walletconflicts"].empty()) << c.name;
        EXPECT_TRUE(fields["mempoolconflicts"].isArray()) << c.name;
    }
    const UniValue pool_fields{Fields(pooled)};
    EXPECT_TRUE(pool_fields["in_mempool"].get_bool());
    const UniValue abandoned_fields{Fields(abandoned)};
    EXPECT_FALSE(abandoned_fields["trusted"].get_bool());
    EXPECT_FALSE(abandoned_fields["in_mempool"].get_bool());
    EXPECT_FALSE(Fields(conflicted)["trusted"].get_bool());

    const UniValue confirmed_fields{Fields(confirmed)};
    EXPECT_EQ(confirmed_fields["blockhash"].get_str(), HistoryChain::BlockHash(TIP - 2).GetHex());
    EXPECT_EQ(confirmed_fields["blockheight"].get_int(), TIP - 2);
    EXPECT_EQ(confirmed_fields["blockindex"].get_int(), 7);
    EXPECT_EQ(confirmed_fields["blocktime"].get_int64(), HistoryChain::BlockTime(TIP - 2));
    EXPECT_EQ(confirmed_fields["wtxid"].get_str(), confirmed->GetWitnessTxid().ToUint256().GetHex());
}

// While a snapshot chain is being validated in the background, blocks above the validated height
// do not count as confirmed. Their depth moves to "confirmations_assumed" and "confirmations"
// shows 0.
TEST_F(TxFieldsTest, ConfirmationsAboveTheValidatedHeightAreAssumed)
{
    const OutputDestination mine{NewAddress("a")};
    const CTransactionRef low{Record({ForeignOutPoint()}, {{mine, COIN_VALUE}}, At(TIP - 20))};
    const CTransactionRef high{Record({ForeignOutPoint()}, {{mine, COIN_VALUE}}, At(TIP - 4))};
    // A snapshot chain's tip, then the background validation reaching TIP - 10.
    const uint256 tip_hash{HistoryChain::BlockHash(TIP)};
    // Both block infos point to this block, so it has to outlive the two notifications below.
    const CBlock empty;
    interfaces::BlockInfo tip_info{tip_hash};
    tip_info.height = TIP;
    tip_info.data = &empty;
    // The tip comes first and the background block second: the wallet must then keep TIP as its
    // height and take TIP - 10 as the validated one.
    wallet->blockAttached(ChainstateRole::ASSUMEDVALID, tip_info);
    const uint256 background_hash{HistoryChain::BlockHash(TIP - 10)};
    interfaces::BlockInfo background{background_hash};
    background.height = TIP - 10;
    background.data = &empty;
    wallet->blockAttached(ChainstateRole::BACKGROUND, background);

    const UniValue assumed{Fields(high)};
    EXPECT_EQ(KeysOf(assumed), Join(Join({"confirmations", "confirmations_assumed"}, BLOCK_KEYS), ID_AND_TIME_KEYS));
    // Height 4996 lies above the validated 4990, so its depth of 5000 - 4996 + 1 = 5 is reported
    // as assumed.
    EXPECT_EQ(assumed["confirmations"].get_int(), 0);
    EXPECT_EQ(assumed["confirmations_assumed"].get_int(), 5);
    EXPECT_EQ(assumed["bip125-replaceable"].get_str(), "no");
    const UniValue validated{Fields(low)};
    // Height 4980 is already validated, so the full depth of 5000 - 4980 + 1 = 21 counts and the
    // assumed field is left out.
    EXPECT_EQ(validated["confirmations"].get_int(), 21);
    EXPECT_TRUE(validated["confirmations_assumed"].isNull());
}

// The recorded map is written last and in key order. A new key goes to the end, while "time"
// already exists, so its value is overwritten where it stands. The key list thus gains "comment"
// and "to" but no second "time", and the number there becomes the text "noon".
TEST_F(TxFieldsTest, ValueMapEntriesFollowAndReplaceInPlace)
{
    const OutputDestination mine{NewAddress("a")};
    const CTransactionRef tx{Record({ForeignOutPoint()}, {{mine, COIN_VALUE}}, At(TIP),
                                    {{"to", "Bob"}, {"comment", "rent"}, {"time", "noon"}})};
    const UniValue fields{Fields(tx)};
    EXPECT_EQ(KeysOf(fields), Join(Join(Join({"confirmations"}, BLOCK_KEYS), ID_AND_TIME_KEYS), {"comment", "to"}));
    EXPECT_EQ(fields["time"].get_str(), "noon");
    EXPECT_EQ(fields["comment"].get_str(), "rent");
    EXPECT_EQ(fields["to"].get_str(), "Bob");
}

// Two records spend the same output, and each must list the other but not itself. The funding
// transaction is related to both without competing with them, so it appears in neither list.
TEST_F(TxFieldsTest, WalletConflictsListTheOtherSpenders)
{
    const OutputDestination mine{NewAddress("a")};
    const CTransactionRef funding{Record({ForeignOutPoint()}, {{mine, 2 * COIN_VALUE}}, At(TIP - 5))};
    const COutPoint coin{funding->GetHash(), 0};
    const CTransactionRef first{Record({coin}, {{Foreign(), COIN_VALUE}}, WalletTxInactive{})};
    const CTransactionRef second{Record({coin}, {{Foreign(), COIN_VALUE / 2}}, WalletTxInMempool{})};
    EXPECT_EQ(Fields(first)["walletconflicts"].write(), "[\"" + second->GetHash().ToUint256().GetHex() + "\"]");
    EXPECT_EQ(Fields(second)["walletconflicts"].write(), "[\"" + first->GetHash().ToUint256().GetHex() + "\"]");
}

class HistoryEntriesTest : public HistoryRpcTest
{
protected:
    // By default there is no label filter, change is left out and the minimum depth is 0, which
    // admits unconfirmed transactions but not the receipts of conflicted ones.
    std::vector<std::string> Entries(const CTransactionRef& tx, const std::optional<std::string>& label = std::nullopt,
                                     bool include_change = false, int min_depth = 0)
    {
        LOCK(wallet->m_wallet_mutex);
        UniValue entries{UniValue::VARR};
        AppendTxHistoryEntries(*wallet, *wallet->GetWalletTx(tx->GetHash().ToUint256()), min_depth, false, entries,
                               ISMINE_SPENDABLE, label, include_change);
        return Briefs(entries);
    }
};

// Follows one coin through a receipt, a payment with change and a payment to the wallet itself.
// Within a transaction all sends come before the receives.
TEST_F(HistoryEntriesTest, SendsThenReceivesWithChangeAndLabels)
{
    const OutputDestination mine{NewAddress("savings")};
    const CTransactionRef funding{Record({ForeignOutPoint()}, {{mine, 2 * COIN_VALUE}}, At(TIP - 5))};
    EXPECT_EQ(Entries(funding), (std::vector<std::string>{"receive 2.00000000 0 label=savings"}));

    // 1 to a foreign address and 0.999 change from the 2 received: fee 0.001.
    const CTransactionRef payment{
        Record({{funding->GetHash(), 0}}, {{Foreign(), COIN_VALUE}, {NewChange(), 99'900'000}}, At(TIP - 4))};
    EXPECT_EQ(Entries(payment), (std::vector<std::string>{"send -1.00000000 0 fee=-0.00100000"}));
    // With change included, the change output is shown as a send and as a receive. Both sends
    // carry the fee of the whole transaction, so adding up the fees of entries would count it
    // twice.
    EXPECT_EQ(Entries(payment, std::nullopt, /*include_change=*/true),
              (std::vector<std::string>{"send -1.00000000 0 fee=-0.00100000", "send -0.99900000 1 fee=-0.00100000",
                                        "receive 0.99900000 1"}));
    // The filter looks at the labels of the outputs paid, not at the coin spent: the payment used
    // the "savings" coin but has no output with that label.
    EXPECT_EQ(Entries(payment, "savings"), std::vector<std::string>{});

    // A payment to the wallet's own labelled address: a send and a receive for the same output.
    const OutputDestination rent{NewAddress("rent")};
    // The input is the 0.999 change of the payment and the outputs sum to 0.9989, which leaves the
    // fee of 0.0001 expected below.
    const CTransactionRef self{
        Record({{payment->GetHash(), 1}}, {{rent, 50'000'000}, {NewChange(), 49'890'000}}, At(TIP - 3))};
    EXPECT_EQ(Entries(self), (std::vector<std::string>{"send -0.50000000 0 fee=-0.00010000 label=rent",
                                                       "receive 0.50000000 0 label=rent"}));
    // A label filter drops sends altogether, even the one whose own label is "rent".
    EXPECT_EQ(Entries(self, "rent"), (std::vector<std::string>{"receive 0.50000000 0 label=rent"}));
    EXPECT_EQ(Entries(self, "savings"), std::vector<std::string>{});
    // No labelled entry counts as the label "".
    EXPECT_EQ(Entries(self, "", /*include_change=*/true), (std::vector<std::string>{"receive 0.49890000 1"}));
}

// The four depths stand on both sides of the two boundaries: 0 is an orphan, 1 is the first
// immature depth, and a coinbase matures when its depth passes 4320.
TEST_F(HistoryEntriesTest, CoinbaseCategoriesFollowTheMaturityDepth)
{
    const OutputDestination mine{NewAddress("")};
    struct Case {
        int depth;
        std::string category;
    };
    for (const Case& c : std::vector<Case>{{0, "orphan"}, {1, "immature"}, {4320, "immature"}, {4321, "generate"}}) {
        CMutableTransaction mtx;
        mtx.vin.emplace_back(COutPoint{});
        // The depth goes into the script so that each case has its own txid. Otherwise all four
        // transactions would be identical, and the later cases would meet the record of the first.
        mtx.vin[0].scriptSig.PushInteger(1000 + c.depth);
        mtx.vout.emplace_back(50 * COIN_VALUE, DestinationToScript(mine));
        const CTransactionRef tx{MakeTransactionRef(mtx)};
        // Inverts the depth formula: depth 1 is height 5000 and depth 4321 is height 680, so TIP
        // must stay above the largest depth tried. Depth 0 has no height, and an inactive state
        // stands for it.
        const WalletTxState state{c.depth == 0 ? WalletTxState{WalletTxInactive{}} : At(TIP + 1 - c.depth, 0)};
        ASSERT_NE(wallet->AddToWallet(tx, state), nullptr);
        // The minimum depth lies far below every depth in the table, so the depth filter has no
        // part in the result.
        EXPECT_EQ(Entries(tx, std::nullopt, false, /*min_depth=*/-100000000),
                  (std::vector<std::string>{c.category + " 50.00000000 0 label="}))
            << c.depth;
    }
}

// The reported fee is the wallet's debit minus all outputs, with the sign turned. It is a true fee
// only when the wallet funds every input; here the foreign input's amount is unknown to the
// wallet, and the figure becomes +0.5.
TEST_F(HistoryEntriesTest, FeeIsPositiveWhenOthersFundPartOfTheTransaction)
{
    const OutputDestination mine{NewAddress("a")};
    const CTransactionRef funding{Record({ForeignOutPoint()}, {{mine, COIN_VALUE}}, At(TIP - 5))};
    // The wallet's 1 and someone's 0.6 pay 1.5 to others: the wallet's debit minus the outputs is -0.5.
    const CTransactionRef joint{
        Record({{funding->GetHash(), 0}, ForeignOutPoint()}, {{Foreign(), 150'000'000}}, WalletTxInMempool{})};
    EXPECT_EQ(Entries(joint), (std::vector<std::string>{"send -1.50000000 0 fee=0.50000000"}));
}

// The conflict at TIP - 1 gives a depth of -2, below the minimum of 0, which removes the receive.
// Sends are not held to that minimum, so the same output still appears as a send, with the fee 1 -
// 0.9 = 0.1.
TEST_F(HistoryEntriesTest, ConflictedTransactionsKeepOnlyTheirSends)
{
    const OutputDestination mine{NewAddress("a")};
    const CTransactionRef funding{Record({ForeignOutPoint()}, {{mine, COIN_VALUE}}, At(TIP - 5))};
    const CTransactionRef self{Record({{funding->GetHash(), 0}}, {{mine, 90'000'000}},
                                      WalletTxBlockConflicted{HistoryChain::BlockHash(TIP - 1), TIP - 1})};
    EXPECT_EQ(Entries(self), (std::vector<std::string>{"send -0.90000000 0 fee=-0.10000000 label=a"}));
}

class ListTransactionsTest : public HistoryRpcTest
{
protected:
    // Records three transactions with four entries in all. The middle one has two, so that a page
    // can begin or end inside a transaction.
    void SetUp() override
    {
        HistoryRpcTest::SetUp();
        const OutputDestination a{NewAddress("a")};
        const OutputDestination b{NewAddress("b")};
        // Oldest first: one entry, two entries (vout 0 and 1), one entry.
        Record({ForeignOutPoint()}, {{a, 1 * COIN_VALUE}}, At(TIP - 3));
        Record({ForeignOutPoint()}, {{a, 2 * COIN_VALUE}, {b, 3 * COIN_VALUE}}, At(TIP - 2));
        Record({ForeignOutPoint()}, {{b, 4 * COIN_VALUE}}, At(TIP - 1));
    }
    // The label is a UniValue so that a test can also pass null.
    std::vector<std::string> Page(const UniValue& label, int count, int skip)
    {
        return Briefs(Call("listtransactions", {label, count, skip}));
    }
};

// The walk goes from the newest transaction to the oldest, with the outputs of each in order:
// four, two, three, one. `skip` and `count` cut a slice out of that walk, and the slice is then
// reversed. Count 2 with skip 1 picks two and three and answers {three, two}; this is also why
// "three" stands before "two" in the full list.
TEST_F(ListTransactionsTest, PagesAreSlicesOfTheNewestFirstWalk)
{
    const std::string one{"receive 1.00000000 0 label=a"};
    const std::string two{"receive 2.00000000 0 label=a"};
    const std::string three{"receive 3.00000000 1 label=b"};
    const std::string four{"receive 4.00000000 0 label=b"};
    struct Case {
        int count;
        int skip;
        std::vector<std::string> page;
    };
    // The rows with 2147483647 use the largest 32-bit int. With both arguments at that value their
    // sum does not fit an int, and the answer must still be an empty page.
    const std::vector<Case> cases{
        {10, 0, {one, three, two, four}},
        {0, 0, {}},
        {10, 4, {}},
        {10, 1000, {}},
        {2147483647, 1, {one, three, two}},
        {2147483647, 2147483647, {}},
        // The newest transaction's entry and the first of the next one's two.
        {2, 0, {two, four}},
        {2, 1, {three, two}},
        {1, 2, {three}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Page("*", c.count, c.skip), c.page) << c.count << " " << c.skip;
    }
    EXPECT_EQ(Briefs(Call("listtransactions")), (std::vector<std::string>{one, three, two, four}));
    EXPECT_EQ(Page("b", 10, 0), (std::vector<std::string>{three, four}));
    // A null label means no filter, like "*", and count 1 keeps the newest entry.
    EXPECT_EQ(Page(UniValue{}, 1, 0), (std::vector<std::string>{four}));

    const UniValue entry{Call("listtransactions", {"*", 1})[0]};
    // The exact keys of a receive entry: its own fields come first, followed by the same
    // transaction fields that WalletTxToJSON writes. There is no "fee" key, since that belongs to
    // sends.
    EXPECT_EQ(KeysOf(entry),
              Join(Join(Join({"address", "parent_descs", "category", "amount", "label", "vout", "abandoned",
                              "confirmations"},
                             BLOCK_KEYS),
                        ID_AND_TIME_KEYS),
                   {}));
}

TEST_F(ListTransactionsTest, ArgumentErrors)
{
    EXPECT_EQ(ErrorOf("listtransactions", {"", 1, 0}), "-8: Label argument must be a valid label name or \"*\".");
    EXPECT_EQ(ErrorOf("listtransactions", {"*", -1, 0}), "-8: Negative count");
    EXPECT_EQ(ErrorOf("listtransactions", {"*", 1, -1}), "-8: Negative from");
    // With both arguments negative the count is reported, so it is checked before the skip.
    EXPECT_EQ(ErrorOf("listtransactions", {"*", -1, -1}), "-8: Negative count");
    // 2147483648 is one more than an int can hold. It fails in the number conversion with -1,
    // before the command's own range checks and their -8. The shift is done in 64 bits because it
    // would overflow an int.
    EXPECT_EQ(ErrorOf("listtransactions", {"*", int64_t{1} << 31, 0}), "-1: JSON integer out of range");
}

TEST_F(HistoryRpcTest, ListSinceBlockDepthLimitAndLastBlock)
{
    const OutputDestination a{NewAddress("a")};
    const CTransactionRef deep{Record({ForeignOutPoint()}, {{a, 1 * COIN_VALUE}}, At(TIP - 10))};
    const CTransactionRef shallow{Record({ForeignOutPoint()}, {{a, 2 * COIN_VALUE}}, At(TIP - 3))};
    const CTransactionRef pooled{Record({ForeignOutPoint()}, {{a, 3 * COIN_VALUE}}, WalletTxInMempool{})};
    const CTransactionRef conflicted{Record({ForeignOutPoint()}, {{a, 4 * COIN_VALUE}},
                                            WalletTxBlockConflicted{HistoryChain::BlockHash(TIP - 5), TIP - 5})};
    // Collects a multiset rather than a set, so a transaction listed twice would be noticed.
    const auto listed{[&](const UniValue& blockhash) {
        std::multiset<std::string> txids;
        const UniValue r{Call("listsinceblock", {blockhash})};
        for (const UniValue& entry : r["transactions"].getValues()) {
            txids.insert(entry["txid"].get_str());
        }
        return txids;
    }};
    const auto id{[](const CTransactionRef& tx) { return tx->GetHash().ToUint256().GetHex(); }};

    struct Case {
        // The given block itself is excluded: with the block at TIP - 3 the transaction in that
        // block is left out, and with TIP - 4 it is listed. The pooled transaction has depth 0 and
        // so follows every block given.
        UniValue blockhash;
        std::multiset<std::string> txids;
    };
    // The conflicted transaction has no receive entry (negative depth), so it is never listed here.
    const std::vector<Case> cases{
        {UniValue{}, {id(deep), id(shallow), id(pooled)}},
        {"", {id(deep), id(shallow), id(pooled)}},
        {HistoryChain::BlockHash(TIP).GetHex(), {id(pooled)}},
        {HistoryChain::BlockHash(TIP - 3).GetHex(), {id(pooled)}},
        {HistoryChain::BlockHash(TIP - 4).GetHex(), {id(shallow), id(pooled)}},
        {HistoryChain::BlockHash(TIP - 10).GetHex(), {id(shallow), id(pooled)}},
        {HistoryChain::BlockHash(TIP - 11).GetHex(), {id(deep), id(shallow), id(pooled)}},
    };
    for (const Case& c : cases) EXPECT_EQ(listed(c.blockhash), c.txids) << c.blockhash.write();

    // For a target of n confirmations the answer is the block at height TIP + 1 - n: target 6
    // gives TIP - 5 and target TIP + 1 gives block 0. Larger targets stay at block 0 instead of
    // reaching a negative height.
    const auto lastblock{[&](int target) {
        const UniValue r{Call("listsinceblock", {UniValue{}, target})};
        return r["lastblock"].get_str();
    }};
    EXPECT_EQ(lastblock(1), HistoryChain::BlockHash(TIP).GetHex());
    EXPECT_EQ(lastblock(6), HistoryChain::BlockHash(TIP - 5).GetHex());
    EXPECT_EQ(lastblock(TIP + 1), HistoryChain::BlockHash(0).GetHex());
    EXPECT_EQ(lastblock(TIP + 2), HistoryChain::BlockHash(0).GetHex());
    EXPECT_EQ(lastblock(2147483647), HistoryChain::BlockHash(0).GetHex());

    const UniValue all{Call("listsinceblock")};
    EXPECT_EQ(KeysOf(all), (std::vector<std::string>{"transactions", "removed", "lastblock"}));
    EXPECT_TRUE(all["removed"].empty());
    EXPECT_EQ(KeysOf(Call("listsinceblock", {UniValue{}, 1, false, false})),
              (std::vector<std::string>{"transactions", "lastblock"}));

    const std::string unknown(64, 'a');
    // An unknown block is reported even though the target of 0 is wrong too, so the block is
    // looked up first. The next line shows the target's own refusal when no block is given.
    EXPECT_EQ(ErrorOf("listsinceblock", {unknown, 0}), "-5: Block not found");
    EXPECT_EQ(ErrorOf("listsinceblock", {UniValue{}, 0}), "-8: Invalid parameter");
    EXPECT_EQ(ErrorOf("listsinceblock", {"abc"}), "-8: blockhash must be of length 64 (not 3, for 'abc')");
    // Unlike listtransactions, this command does not read "*" as all labels but refuses it as a
    // name.
    EXPECT_EQ(ErrorOf("listsinceblock", {UniValue{}, 1, false, true, false, "*"}), "-11: Invalid label name");
}

TEST_F(HistoryRpcTest, ListingsAskForEachBlockAndDescriptorOnce)
{
    // Three payments in one block and one in the next, all to addresses of one descriptor.
    std::vector<OutputDestination> dests;
    // Four different addresses of one descriptor, so a listing that remembered its work per
    // address instead of per descriptor would still repeat it.
    for (int i = 0; i < 4; ++i) dests.push_back(NewAddress("l"));
    for (int i = 0; i < 3; ++i) Record({ForeignOutPoint()}, {{dests[i], COIN_VALUE}}, At(TIP - 2, 1 + i));
    Record({ForeignOutPoint()}, {{dests[3], COIN_VALUE}}, At(TIP - 1, 1));
    UniValue parents{UniValue::VOBJ};
    // The expected parents are worked out once for a single address and then required of every
    // entry, which holds because all addresses share the descriptor.
    AddParentDescriptorsField(*wallet, DestinationToScript(dests[0]), parents);
    ASSERT_EQ(parents["parent_descs"].size(), 1u);

    struct Case {
        std::string method;
        std::vector<UniValue> args;
    };
    for (const Case& c : std::vector<Case>{{"listtransactions", {"*", 100}}, {"listsinceblock", {}}}) {
        // Reset right before the call, so recording the transactions and the previous case do not
        // count.
        chain.block_lookups = 0;
        const UniValue result{Call(c.method, c.args)};
        const UniValue& entries{c.method == "listsinceblock" ? result["transactions"] : result};
        ASSERT_EQ(entries.size(), 4u) << c.method;
        for (const UniValue& entry : entries.getValues()) {
            const int height{entry["blockheight"].get_int()};
            EXPECT_EQ(entry["blocktime"].get_int64(), HistoryChain::BlockTime(height)) << c.method;
            EXPECT_EQ(entry["parent_descs"].write(), parents["parent_descs"].write()) << c.method;
        }
        // One lookup per block, not per entry: each is a hold of the node's main lock taken while
        // the listing holds the wallet's, which the block notifications wait for.
        EXPECT_EQ(chain.block_lookups, 2) << c.method;
    }
}

// The wallet claims a last block ten above the chain's tip, so the search for an ancestor of it
// fails. That must come back as an error answer to the caller and not end the process.
TEST_F(HistoryRpcTest, ListSinceBlockOfAWalletAheadOfItsChainIsAnInternalError)
{
    // The chain does not know the wallet's last processed block: only an inconsistent wallet gets here.
    WITH_LOCK(wallet->m_wallet_mutex, wallet->SetLastBlockProcessed(TIP + 10, HistoryChain::BlockHash(TIP + 10)));
    const std::string error{ErrorOf("listsinceblock")};
    // The message quotes the failed expression as written in the command, so renaming a variable
    // there changes this text. The source position that follows is skipped, and the function name
    // is checked apart; "operator()" says that the check stands inside a lambda.
    EXPECT_TRUE(error.starts_with("-1: Internal bug detected: wallet.chain().findAncestorByHeight(wallet.GetLastBlockHash(), "
                                  "wallet.GetLastBlockHeight() + 1 - target_confirms, FoundBlock().hash(lastblock))\n"))
        << error;
    EXPECT_NE(error.find(" (operator())\n"), std::string::npos) << error;
}

// The amount leaves out the fee. For the payment, the debit is 2 and the change returned is 0.999,
// a net of -1.001; taking out the fee of -0.001 leaves -1.
TEST_F(HistoryRpcTest, GetTransactionAmountFeeAndDetails)
{
    const OutputDestination mine{NewAddress("a")};
    const CTransactionRef funding{Record({ForeignOutPoint()}, {{mine, 2 * COIN_VALUE}}, At(TIP - 5))};
    const CTransactionRef payment{
        Record({{funding->GetHash(), 0}}, {{Foreign(), COIN_VALUE}, {NewChange(), 99'900'000}}, At(TIP - 4),
               {{"comment", "rent"}})};
    const CTransactionRef self{Record({{payment->GetHash(), 1}}, {{mine, COIN_VALUE / 2}, {NewChange(), 49'800'000}},
                                      WalletTxInMempool{})};
    const auto get{[&](const CTransactionRef& tx, bool verbose) {
        return Call("gettransaction", {tx->GetHash().ToUint256().GetHex(), false, verbose});
    }};

    const UniValue received{get(funding, false)};
    EXPECT_EQ(received["amount"].getValStr(), "2.00000000");
    EXPECT_TRUE(received["fee"].isNull());
    EXPECT_EQ(Briefs(received["details"]), (std::vector<std::string>{"receive 2.00000000 0 label=a"}));

    const UniValue paid{get(payment, true)};
    EXPECT_EQ(paid["amount"].getValStr(), "-1.00000000");
    EXPECT_EQ(paid["fee"].getValStr(), "-0.00100000");
    EXPECT_EQ(Briefs(paid["details"]), (std::vector<std::string>{"send -1.00000000 0 fee=-0.00100000"}));
    EXPECT_EQ(paid["comment"].get_str(), "rent");
    EXPECT_EQ(paid["hex"].get_str(), EncodeTransactionHex(*payment));
    EXPECT_EQ(paid["decoded"]["txid"].get_str(), payment->GetHash().ToUint256().GetHex());
    // The decoded part does not repeat the raw hex or the block, which the outer object already
    // gives.
    EXPECT_TRUE(paid["decoded"]["hex"].isNull());
    EXPECT_TRUE(paid["decoded"]["blockhash"].isNull());
    std::vector<std::string> keys{KeysOf(paid)};
    EXPECT_EQ(keys.front(), "amount");
    EXPECT_EQ(keys.back(), "lastprocessedblock");
    EXPECT_EQ(paid["lastprocessedblock"]["height"].get_int(), TIP);

    const UniValue to_self{get(self, false)};
    // The input of 0.999 returns as 0.5 and 0.498. The net is -0.001, all of it fee, so the amount
    // is zero although the details still show the payment as a send and a receive.
    EXPECT_EQ(to_self["amount"].getValStr(), "0.00000000");
    EXPECT_EQ(to_self["fee"].getValStr(), "-0.00100000");
    EXPECT_TRUE(to_self["decoded"].isNull());
    EXPECT_EQ(Briefs(to_self["details"]),
              (std::vector<std::string>{"send -0.50000000 0 fee=-0.00100000 label=a", "receive 0.50000000 0 label=a"}));

    EXPECT_EQ(ErrorOf("gettransaction", {std::string(64, '0')}), "-5: Invalid or non-wallet transaction id");
    // The length is checked before the wallet is searched, so a short id gets a different error
    // from a well-formed unknown one.
    EXPECT_EQ(ErrorOf("gettransaction", {std::string(63, '0')}),
              "-8: txid must be of length 64 (not 63, for '" + std::string(63, '0') + "')");
}

// Two coins a damaged wallet file may hold, each in the money range, and a payment that spends both:
// no chain accepts it, yet the wallet that holds it keeps answering, with the payment's own figures.
TEST_F(HistoryRpcTest, AWalletHoldingASpendPastTheMoneyRangeKeepsAnswering)
{
    // A single coin of 20,000,000 is within the range, but the two together make 40,000,000, above
    // the 21,000,000 limit that the last balance check shows.
    const CAmount coin{20'000'000 * COIN_VALUE};
    const CTransactionRef a{Record({ForeignOutPoint()}, {{NewAddress(""), coin}}, At(TIP - 5))};
    const CTransactionRef b{Record({ForeignOutPoint()}, {{NewAddress(""), coin}}, At(TIP - 5))};
    // 40,000,000 in, 20,999,999 paid, 141 quintars of fee: the outputs too pass the range together.
    const CAmount change{2 * coin - 20'999'999 * COIN_VALUE - 141};
    const CTransactionRef spend{Record({{a->GetHash(), 0}, {b->GetHash(), 0}},
                                       {{Foreign(), 20'999'999 * COIN_VALUE}, {NewChange(), change}},
                                       WalletTxInactive{})};
    const std::string id{spend->GetHash().ToUint256().GetHex()};
    const auto payment_answers{[&] {
        const UniValue tx{Call("gettransaction", {id})};
        EXPECT_EQ(tx["amount"].getValStr(), "-20999999.00000000");
        EXPECT_EQ(tx["fee"].getValStr(), "-0.00000141");
        EXPECT_EQ(Briefs(tx["details"]), (std::vector<std::string>{"send -20999999.00000000 0 fee=-0.00000141"}));
        // Sorted because this check is about which entries exist, not about the order of the
        // listing.
        std::vector<std::string> listed{Briefs(Call("listtransactions"))};
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, (std::vector<std::string>{"receive 20000000.00000000 0 label=", "receive 20000000.00000000 0 label=",
                                                    "send -20999999.00000000 0 fee=-0.00000141"}));
        // All records counted, the payment's change among them.
        EXPECT_EQ(Call("getbalance", {UniValue{"*"}, UniValue{0}}).getValStr(), "19000000.99999859");
    }};

    // Three commands report the trusted balance, and all of them must agree on it.
    const auto trusted_balance_is{[&](const std::string& expected) {
        EXPECT_EQ(Call("getbalance").getValStr(), expected);
        EXPECT_EQ(Call("getbalances")["mine"]["trusted"].getValStr(), expected);
        EXPECT_EQ(Call("getwalletinfo")["balance"].getValStr(), expected);
    }};
    // Nothing the wallet computed survives a reload: the figures come from the file's records again.
    const auto reload{[&] {
        ASSERT_TRUE(RemoveWalletFromContext(m_context, wallet, std::nullopt));
        // Moving the pointer gives up the fixture's own reference to the old wallet. `wallet` is
        // empty from here until it is assigned again below, so nothing may use it in between.
        UnloadWalletAndWait(std::move(wallet));
        auto loaded{OpenWallet("w1")};
        ASSERT_EQ(loaded->LoadWallet(), WalletLoadResult::RESULT_OK);
        {
            LOCK(loaded->m_wallet_mutex);
            // The loaded wallet is put back on the chain's tip before it joins the context, so the
            // commands see the same depths as before the reload.
            loaded->SetLastBlockProcessed(TIP, HistoryChain::BlockHash(TIP));
        }
        wallet = MakeSharedWallet(std::move(loaded));
        AddWalletToContext(m_context, wallet);
    }};

    // The payment spends both coins and is in no pool: nothing is trusted.
    for (const bool reloaded : {false, true}) {
        // The same lambdas run in four situations, and the trace tells which one a failure belongs
        // to.
        SCOPED_TRACE(reloaded ? "held, reloaded" : "held");
        if (reloaded) reload();
        payment_answers();
        trusted_balance_is("0.00000000");
    }

    // Abandoned, it gives the coins back; their total is shown held to the money range.
    EXPECT_TRUE(Call("abandontransaction", {id}).isNull());
    for (const bool reloaded : {false, true}) {
        SCOPED_TRACE(reloaded ? "abandoned, reloaded" : "abandoned");
        if (reloaded) reload();
        payment_answers();
        // The 40,000,000 given back is shown as 21,000,000, a capped total rather than an error,
        // while the payment keeps its own figures.
        trusted_balance_is("21000000.00000000");
    }
}

// Builds a chain of funding, inactive spender and child, plus an unrelated pooled transaction, to
// check what may be abandoned and what follows from it.
TEST_F(HistoryRpcTest, AbandonOnlyWhatLeftThePool)
{
    const OutputDestination mine{NewAddress("a")};
    const CTransactionRef funding{Record({ForeignOutPoint()}, {{mine, 2 * COIN_VALUE}}, At(TIP - 5))};
    const CTransactionRef inactive{Record({{funding->GetHash(), 0}}, {{mine, COIN_VALUE}}, WalletTxInactive{})};
    const CTransactionRef child{Record({{inactive->GetHash(), 0}}, {{mine, COIN_VALUE / 2}}, WalletTxInactive{})};
    const CTransactionRef pooled{Record({ForeignOutPoint()}, {{mine, COIN_VALUE}}, WalletTxInMempool{})};
    const auto id{[](const CTransactionRef& tx) { return tx->GetHash().ToUint256().GetHex(); }};

    // The funding's available amount is cached while its output is spent by the inactive transaction.
    EXPECT_EQ(WITH_LOCK(wallet->m_wallet_mutex, return CachedTxGetAvailableCredit(
                                                    *wallet, *wallet->GetWalletTx(funding->GetHash().ToUint256()),
                                                    ISMINE_SPENDABLE)),
              0);
    // The funding is confirmed and the next transaction is in the pool; both are refused with the
    // same message, which differs from that for an unknown id.
    EXPECT_EQ(ErrorOf("abandontransaction", {id(funding)}), "-5: Transaction not eligible for abandonment");
    EXPECT_EQ(ErrorOf("abandontransaction", {id(pooled)}), "-5: Transaction not eligible for abandonment");
    EXPECT_EQ(ErrorOf("abandontransaction", {std::string(64, 'e')}), "-5: Invalid or non-wallet transaction id");
    EXPECT_EQ(ErrorOf("abandontransaction", {std::string(65, 'e')}),
              "-8: txid must be of length 64 (not 65, for '" + std::string(65, 'e') + "')");
    EXPECT_TRUE(Call("abandontransaction", {id(inactive)}).isNull());
    // Abandoning a second time is accepted and answers null again, so a caller may repeat the
    // command.
    EXPECT_TRUE(Call("abandontransaction", {id(inactive)}).isNull());
    LOCK(wallet->m_wallet_mutex);
    EXPECT_TRUE(wallet->GetWalletTx(inactive->GetHash().ToUint256())->isAbandoned());
    // The child spends an output of the abandoned transaction, so it is abandoned with it although
    // it was not named in the call.
    EXPECT_TRUE(wallet->GetWalletTx(child->GetHash().ToUint256())->isAbandoned());
    EXPECT_FALSE(wallet->IsOutPointSpent({funding->GetHash(), 0}));
    // Abandoning gave the output back, and the cache of the funding knows it.
    EXPECT_EQ(CachedTxGetAvailableCredit(*wallet, *wallet->GetWalletTx(funding->GetHash().ToUint256()), ISMINE_SPENDABLE),
              2 * COIN_VALUE);
}

} // namespace
} // namespace wallet
