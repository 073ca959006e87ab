// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/test/wallet/wallet_tx_builder.h>
#include <qt/transactionrecord.h>

#include <chainparams.h>
#include <interfaces/wallet.h>
#include <key_io.h>
#include <test/lib/scoped_chain.h>

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {
// Checks how a wallet transaction is split into table rows and how a row's status is worked out.
// The first group of tests builds a transaction with WalletTxBuilder, sets the wallet's total
// debit and credit by hand, and compares the rows from TransactionRecord::fromWalletTx() with the
// expected type, amount, address and output index. The later tests start from a bare record and
// feed it a status view and a tip hash through updateStatus(), then look at the state, the sort
// key and the staleness check. Sent amounts are expected as negative debits, received ones as
// positive credits.
constexpr CAmount VSR{100'000'000};

class TransactionRecordTest : public testing::Test
{
protected:
    // A member rather than a local, so the chain stays selected for the whole test body, where
    // address texts are made and compared.
    const ScopedChain m_selected_chain{ChainKind::REGTEST};
};

TEST_F(TransactionRecordTest, CoinbaseToWalletAddressIsOneMinedRow)
{
    WalletTxBuilder b;
    b.Coinbase().Output(50 * VSR, KeyHashDest(1), /*ownership=*/2, /*address_ownership=*/2);
    const auto records{TransactionRecord::fromWalletTx(b.wtx)};
    // ASSERT rather than EXPECT: the lines below index the list and must not run if it is empty.
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].type, TransactionRecordType::Mined);
    EXPECT_EQ(records[0].address, DestinationToAddress(KeyHashDest(1)));
    // The test sets no total credit itself; the row's amount is the value of the output.
    EXPECT_EQ(records[0].credit, 50 * VSR);
    EXPECT_EQ(records[0].debit, 0);
    EXPECT_EQ(records[0].hash, b.wtx.transaction->GetHash().ToUint256());
    EXPECT_EQ(records[0].time, b.wtx.time);
}

TEST_F(TransactionRecordTest, MixedTransactionIsOneOtherRowWithTheNetAmount)
{
    WalletTxBuilder b;
    // One input is the wallet's and one is not, so the payment cannot be attributed output by
    // output.
    b.Input(2).Input(0).Output(3 * VSR, KeyHashDest(1), 2, 2).Output(1 * VSR, KeyHashDest(2), 0, 0);
    b.wtx.credit = 3 * VSR;
    b.wtx.debit = 2 * VSR;
    const auto records{TransactionRecord::fromWalletTx(b.wtx)};
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].type, TransactionRecordType::Other);
    // The net amount, 3 - 2 = 1 VSR, goes into the debit field with its sign, here positive, and
    // credit stays 0.
    EXPECT_EQ(records[0].debit, 1 * VSR);
    EXPECT_EQ(records[0].credit, 0);
    EXPECT_EQ(records[0].outputIndex, 0);
    EXPECT_TRUE(records[0].address.empty());
    EXPECT_FALSE(records[0].involvesWatchOnly);
}

TEST_F(TransactionRecordTest, SendWithChangeCarriesTheFeeOnTheFirstSentRow)
{
    WalletTxBuilder b;
    // 1 VSR paid, 0.5 VSR change, fee 0.0001 VSR out of an input of 1.5001 VSR.
    b.Input(2).Output(VSR / 2, KeyHashDest(9), 2, 2, /*change=*/true).Output(VSR, KeyHashDest(1), 0, 0);
    // In base units: 150,010,000 spent less 150,000,000 in outputs leaves a fee of 10,000.
    b.wtx.debit = VSR + VSR / 2 + 10'000;
    b.wtx.credit = VSR / 2;
    const auto records{TransactionRecord::fromWalletTx(b.wtx)};
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].type, TransactionRecordType::SentToAddress);
    EXPECT_EQ(records[0].debit, -(VSR + 10'000));
    // The change at output 0 gets no row, and the payment keeps its position in the transaction:
    // row 0 points to output 1.
    EXPECT_EQ(records[0].outputIndex, 1);
    EXPECT_EQ(records[0].address, DestinationToAddress(KeyHashDest(1)));

    // Two payments: only the first carries the fee.
    WalletTxBuilder two;
    two.Input(2).Output(VSR, KeyHashDest(1), 0, 0).Output(2 * VSR, KeyHashDest(2), 0, 0);
    two.wtx.debit = 3 * VSR + 500;
    const auto rows{TransactionRecord::fromWalletTx(two.wtx)};
    ASSERT_EQ(rows.size(), 2);
    // The fee is 300,000,500 - 300,000,000 = 500, so the rows add up to the whole debit.
    EXPECT_EQ(rows[0].debit, -(VSR + 500));
    EXPECT_EQ(rows[1].debit, -2 * VSR);
}

TEST_F(TransactionRecordTest, PaymentSpendingPastTheMoneyRangeCarriesItsFee)
{
    // Two coins of 20,000,000 VSR a damaged wallet file may hold, spent together: the debit and the
    // outputs pass the money range, and the row still shows the payment and its fee of 141.
    WalletTxBuilder b;
    // Change is 19,000,001 VSR less 141 units. Each output alone lies within the money range; only
    // their sum and the debit exceed it, and that must not cost the row its fee.
    const CAmount change{40'000'000 * VSR - 20'999'999 * VSR - 141};
    b.Input(2).Input(2).Output(change, KeyHashDest(9), 2, 2, /*change=*/true);
    b.Output(20'999'999 * VSR, KeyHashDest(1), 0, 0);
    b.wtx.debit = 40'000'000 * VSR;
    b.wtx.credit = change;
    const auto records{TransactionRecord::fromWalletTx(b.wtx)};
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].type, TransactionRecordType::SentToAddress);
    EXPECT_EQ(records[0].debit, -(20'999'999 * VSR + 141));
    EXPECT_EQ(records[0].outputIndex, 1);
}

TEST_F(TransactionRecordTest, PaymentWithAnOutputOutsideTheMoneyRangeShowsItsOutputsWithoutAFee)
{
    // A damaged wallet file's payment of 1 VSR whose output value lies outside the money range: the
    // fee cannot be formed, so each row shows its output's own value and none carries a fee.
    constexpr CAmount min{std::numeric_limits<CAmount>::min()};
    constexpr CAmount max{std::numeric_limits<CAmount>::max()};
    // Output values of one transaction and the debit expected for each, in the same order.
    struct Case {
        std::vector<CAmount> outputs;
        std::vector<CAmount> debits;
    };
    // A row's debit is its output value negated, so a negative output gives a positive debit. In
    // the last case the first output is valid, yet its row has no fee either: one bad value drops
    // the fee for the whole transaction.
    const Case cases[]{
        {{-VSR}, {VSR}},
        {{-1}, {1}},
        {{21'000'000 * VSR + 1}, {-(21'000'000 * VSR + 1)}},
        {{max}, {-max}},
        // The most negative value has no negation: the row stops at the largest.
        {{min}, {max}},
        {{VSR / 2, 21'000'000 * VSR + 1}, {-VSR / 2, -(21'000'000 * VSR + 1)}},
    };
    for (const Case& c : cases) {
        WalletTxBuilder b;
        b.Input(2);
        for (size_t i = 0; i < c.outputs.size(); ++i) b.Output(c.outputs[i], KeyHashDest(static_cast<unsigned char>(i + 1)), 0, 0);
        b.wtx.debit = VSR;
        // Declared outside the macro so that the rows are still in scope for the checks after it.
        QList<TransactionRecord> records;
        ASSERT_NO_THROW(records = TransactionRecord::fromWalletTx(b.wtx)) << c.outputs[0];
        ASSERT_EQ(records.size(), static_cast<qsizetype>(c.debits.size()));
        for (qsizetype i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].type, TransactionRecordType::SentToAddress);
            // No output is change or the wallet's own, so row number and output index agree.
            EXPECT_EQ(records[i].outputIndex, i);
            EXPECT_EQ(records[i].debit, c.debits[i]) << c.outputs[i];
            EXPECT_EQ(records[i].credit, 0);
        }
    }
}

TEST_F(TransactionRecordTest, PaymentToSelfGivesSentThenReceivedRowForTheOutput)
{
    WalletTxBuilder b;
    // The wallet pays itself without the change mark. With the mark, as in the send with change,
    // the output would give no row at all.
    b.Input(2).Output(VSR, KeyHashDest(3), 2, 2);
    b.wtx.debit = VSR + 1000;
    b.wtx.credit = VSR;
    const auto records{TransactionRecord::fromWalletTx(b.wtx)};
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].type, TransactionRecordType::SentToAddress);
    // The sent row carries the fee: -100,001,000 and +100,000,000 add up to the net loss of 1000.
    EXPECT_EQ(records[0].debit, -(VSR + 1000));
    EXPECT_EQ(records[1].type, TransactionRecordType::ReceivedWithAddress);
    EXPECT_EQ(records[1].credit, VSR);
    // Both rows describe the same output, so hash and output index together do not identify a row;
    // the type is needed too.
    EXPECT_EQ(records[0].outputIndex, records[1].outputIndex);
}

TEST_F(TransactionRecordTest, OutputsWithoutAddressText)
{
    // An output without destination takes the value map's "to", or nothing.
    for (const bool with_to : {false, true}) {
        WalletTxBuilder b;
        b.Input(2).Output(VSR, CNoDestination{}, 0, 0);
        b.wtx.debit = VSR;
        if (with_to) b.wtx.value_map["to"] = "shop";
        // Copy for comparison: looking up "to" with operator[] would add an empty entry to the map
        // when the key is absent.
        const interfaces::WalletValueMap before{b.wtx.value_map};
        const auto records{TransactionRecord::fromWalletTx(b.wtx)};
        ASSERT_EQ(records.size(), 1);
        EXPECT_EQ(records[0].type, TransactionRecordType::SentToOther);
        EXPECT_EQ(records[0].address, with_to ? "shop" : "");
        EXPECT_EQ(b.wtx.value_map, before);
    }
    // A bare public key is a destination with no address text.
    std::vector<unsigned char> key(33, 0x11);
    // 0x02 is the prefix of a compressed public key, which is 33 bytes long.
    key[0] = 0x02;
    WalletTxBuilder b;
    b.Input(2).Output(VSR, PubKeyDestination{CPubKey{key}}, 0, 0);
    b.wtx.debit = VSR;
    const auto records{TransactionRecord::fromWalletTx(b.wtx)};
    ASSERT_EQ(records.size(), 1);
    // The type depends on there being a destination, not on whether it has address text; compare
    // SentToOther above.
    EXPECT_EQ(records[0].type, TransactionRecordType::SentToAddress);
    EXPECT_EQ(records[0].address, "");
}

TEST_F(TransactionRecordTest, ReceiptsFromOthersAndWatchOnly)
{
    WalletTxBuilder b;
    // Ownership 1 makes the row watch-only. With address ownership 0 it counts as received from
    // another, and its text comes from the value map's "from". The second output is not the
    // wallet's and gives no row.
    b.Input(0).Output(VSR, KeyHashDest(4), /*ownership=*/1, /*address_ownership=*/0).Output(VSR, KeyHashDest(5), 0, 0);
    b.wtx.value_map["from"] = "Alice";
    const auto records{TransactionRecord::fromWalletTx(b.wtx)};
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].type, TransactionRecordType::ReceivedFromOther);
    EXPECT_EQ(records[0].address, "Alice");
    EXPECT_TRUE(records[0].involvesWatchOnly);
    EXPECT_EQ(records[0].outputIndex, 0);

    WalletTxBuilder none;
    // Neither the input nor the output concerns the wallet, so there is nothing to list.
    none.Input(0).Output(VSR, KeyHashDest(4), 0, 0);
    EXPECT_TRUE(TransactionRecord::fromWalletTx(none.wtx).empty());
    EXPECT_TRUE(TransactionRecord::fromWalletTx(interfaces::WalletTx{}).empty());
}

// One line of the state table: the inputs for a status view and the state the record must reach.
struct StateCase {
    TransactionRecordType type;
    int depth;
    int blocks_to_maturity;
    // Handed to the view as is_confirmed. For a mined row that has not matured it decides between
    // Immature and NotAccepted.
    bool in_main_chain;
    bool abandoned;
    bool assumed;
    TransactionState expected;
};

TEST_F(TransactionRecordTest, StateTable)
{
    using T = TransactionRecordType;
    using S = TransactionState;
    // The table fixes the borders and the precedence. Depths 1 to 15 are Confirming and 16 is
    // Confirmed; an assumed confirmation wins even at depth 200; a negative depth wins over the
    // abandoned flag; a matured mined row is Confirmed at depth 1 already.
    const StateCase cases[]{
        {T::ReceivedWithAddress, 0, 0, false, false, false, S::Unconfirmed},
        {T::ReceivedWithAddress, 0, 0, false, true, false, S::Abandoned},
        {T::ReceivedWithAddress, 1, 0, true, false, false, S::Confirming},
        {T::ReceivedWithAddress, 15, 0, true, false, false, S::Confirming},
        {T::ReceivedWithAddress, 16, 0, true, false, false, S::Confirmed},
        {T::SentToAddress, 3, 0, true, false, true, S::ConfirmationAssumed},
        {T::SentToAddress, 200, 0, true, false, true, S::ConfirmationAssumed},
        {T::SentToAddress, -1, 0, false, false, false, S::Conflicted},
        {T::SentToAddress, -2, 0, false, true, false, S::Conflicted},
        {T::Mined, 5, 100, true, false, false, S::Immature},
        {T::Mined, 0, 100, false, false, false, S::NotAccepted},
        {T::Mined, 1, 0, true, false, false, S::Confirmed},
    };
    const uint256 tip{uint256::ONE};
    for (const StateCase& c : cases) {
        TransactionRecord rec;
        rec.type = c.type;
        interfaces::WalletTxStatusView s;
        s.depth = c.depth;
        s.blocks_until_mature = c.blocks_to_maturity;
        s.is_confirmed = c.in_main_chain;
        s.is_abandoned = c.abandoned;
        s.is_confirmation_assumed = c.assumed;
        // Held true for each case, so that countsForBalance depends on maturity alone.
        s.is_trusted = true;
        // Raised first, so the check below shows that updateStatus() clears it.
        rec.status.needsUpdate = true;
        rec.updateStatus(s, tip);
        EXPECT_EQ(rec.status.state, c.expected) << "depth " << c.depth << " type " << int(c.type);
        EXPECT_EQ(rec.status.depth, c.depth);
        EXPECT_EQ(rec.status.countsForBalance, c.blocks_to_maturity <= 0);
        // Only Immature reports the remaining blocks: the NotAccepted case has 100 to go and still
        // expects 0.
        EXPECT_EQ(rec.status.maturesIn, c.expected == S::Immature ? c.blocks_to_maturity : 0);
        EXPECT_FALSE(rec.status.needsUpdate);
        EXPECT_EQ(rec.status.tipHash, tip);
    }
}

TEST_F(TransactionRecordTest, SortKeys)
{
    interfaces::WalletTxStatusView s;
    // The key reads height, coinbase flag, time received, output index, type rank. Zero padding to
    // fixed widths makes text order equal number order; the largest int has ten digits and just
    // fills the height field.
    s.block_height = std::numeric_limits<int>::max();
    s.time_received = 1000;
    TransactionRecord received;
    received.type = TransactionRecordType::ReceivedFromOther;
    received.outputIndex = 1;
    received.updateStatus(s, uint256::ONE);
    EXPECT_EQ(received.status.sortKey, "2147483647-0-0000001000-001-3");

    // The view is reused: the time of 1000 carries over here, and the height of 5 stays for the
    // sent record below.
    s.block_height = 5;
    s.is_coinbase = true;
    TransactionRecord mined;
    mined.type = TransactionRecordType::Mined;
    mined.updateStatus(s, uint256::ONE);
    EXPECT_EQ(mined.status.sortKey, "0000000005-1-0000001000-000-9");

    s.is_coinbase = false;
    // The largest 32-bit unsigned time also fits its ten digits.
    s.time_received = 4294967295U;
    TransactionRecord sent;
    sent.type = TransactionRecordType::SentToOther;
    sent.outputIndex = 12;
    sent.updateStatus(s, uint256::ONE);
    EXPECT_EQ(sent.status.sortKey, "0000000005-0-4294967295-012-2");
    // Height comes first: 5 sorts before 2147483647, although the sent record has the later time.
    EXPECT_LT(sent.status.sortKey, received.status.sortKey);
}

TEST_F(TransactionRecordTest, StalenessFollowsTipAndNotices)
{
    TransactionRecord rec;
    const uint256 a{uint256::ONE};
    uint256 b{uint256::ONE};
    // Differs from the first hash in a single byte, which must be enough to make the status stale.
    b.data()[5] = 7;
    EXPECT_TRUE(rec.needsStatusUpdate(a));
    rec.updateStatus(interfaces::WalletTxStatusView{}, a);
    EXPECT_FALSE(rec.needsStatusUpdate(a));
    EXPECT_TRUE(rec.needsStatusUpdate(b));
    // The flag forces an update even though the tip is unchanged.
    rec.status.needsUpdate = true;
    EXPECT_TRUE(rec.needsStatusUpdate(a));
    // A null tip hash breaks the precondition and ends the process; EXPECT_DEATH runs the call in
    // a child process, so the test itself goes on.
    EXPECT_DEATH(rec.needsStatusUpdate(uint256{}), "block_hash.IsNull");
}

TEST_F(TransactionRecordTest, TxIdTextIsMostSignificantByteFirst)
{
    TransactionRecord rec;
    // Marks the first and last stored bytes. The text runs from byte 31 down to byte 0, so it
    // starts with "01", leading zero kept, and ends with "ab"; 32 bytes give 64 digits.
    rec.hash.data()[0] = 0xab;
    rec.hash.data()[31] = 0x01;
    const QString text{rec.txIdText()};
    EXPECT_EQ(text.size(), 64);
    EXPECT_TRUE(text.startsWith("01"));
    EXPECT_TRUE(text.endsWith("ab"));
}
} // namespace
