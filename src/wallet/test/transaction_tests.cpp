// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The "tx" record value of each transaction state, the old layout and the value map's extras,
// against test/models/wallet_records.py.

#include <crypto/hex_base.h>
#include <primitives/transaction.h>
#include <streams.h>
#include <test/lib/hex.h>
#include <wallet/transaction.h>

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace wallet {
namespace {

// Checks the stored form of wallet transactions against fixed hex rows, in both directions. FullTx
// and TheTx build the same transaction each time, Serialized turns it into hex to compare with a
// row, and Read parses a row back so that its fields can be checked. The rows come from a separate
// Python model, so an error made alike in the writer and the reader still shows up. A change to
// the layout, to TheTx or to FullTx therefore needs the rows printed anew. The remaining tests
// cover old layouts, truncated input, the coinbase flag and the state texts.
struct TxRow {
    const char* name;
    const char* key;
    const char* value;
};

// Printed by test/models/wallet_records.py.
const TxRow TX_ROWS[] = {
{"tx key", "027478eee5fcc972b84c6dff6faa5c92ddc6dafed111801a52a07d1f5e44c1c253bbe5", ""},
{"tx confirmed", "", "020000000111111111111111111111111111111111111111111111111111111111111111110000000000ffffffff01881300000000000001510000000022222222222222222222222222222222222222222222222222222222222222220005000000000407636f6d6d656e740268690b66726f6d6163636f756e7400016e01330974696d65736d6172740a3137303030303030303101016101620100000000105e5f0100"},
{"tx in mempool", "", "020000000111111111111111111111111111111111111111111111111111111111111111110000000000ffffffff01881300000000000001510000000000000000000000000000000000000000000000000000000000000000000000000000000000000407636f6d6d656e740268690b66726f6d6163636f756e7400016e01330974696d65736d6172740a3137303030303030303101016101620100000000105e5f0100"},
{"tx block conflicted", "", "020000000111111111111111111111111111111111111111111111111111111111111111110000000000ffffffff018813000000000000015100000000333333333333333333333333333333333333333333333333333333333333333300ffffffff000407636f6d6d656e740268690b66726f6d6163636f756e7400016e01330974696d65736d6172740a3137303030303030303101016101620100000000105e5f0100"},
{"tx abandoned", "", "020000000111111111111111111111111111111111111111111111111111111111111111110000000000ffffffff018813000000000000015100000000010000000000000000000000000000000000000000000000000000000000000000ffffffff000407636f6d6d656e740268690b66726f6d6163636f756e7400016e01330974696d65736d6172740a3137303030303030303101016101620100000000105e5f0100"},
{"tx inactive", "", "020000000111111111111111111111111111111111111111111111111111111111111111110000000000ffffffff01881300000000000001510000000000000000000000000000000000000000000000000000000000000000000000000000000000000407636f6d6d656e740268690b66726f6d6163636f756e7400016e01330974696d65736d6172740a3137303030303030303101016101620100000000105e5f0100"},
{"tx unrecognized", "", "020000000111111111111111111111111111111111111111111111111111111111111111110000000000ffffffff01881300000000000001510000000000000000000000000000000000000000000000000000000000000000000000000007000000000407636f6d6d656e740268690b66726f6d6163636f756e7400016e01330974696d65736d6172740a3137303030303030303101016101620100000000105e5f0100"},
{"tx unrecognized marker", "", "020000000111111111111111111111111111111111111111111111111111111111111111110000000000ffffffff01881300000000000001510000000001000000000000000000000000000000000000000000000000000000000000000000000000000407636f6d6d656e740268690b66726f6d6163636f756e7400016e01330974696d65736d6172740a3137303030303030303101016101620100000000105e5f0100"},
{"tx bare", "", "020000000111111111111111111111111111111111111111111111111111111111111111110000000000ffffffff0188130000000000000151000000000000000000000000000000000000000000000000000000000000000000000000000000000000010b66726f6d6163636f756e74000000000000000000000000"},
{"tx old short", "", "020000000111111111111111111111111111111111111111111111111111111111111111110000000000ffffffff0188130000000000000151000000000000000000000000000000000000000000000000000000000000000000000000000000000000010b66726f6d6163636f756e740000ac7a0000000000000000"},
{"tx old long", "", "020000000111111111111111111111111111111111111111111111111111111111111111110000000000ffffffff0188130000000000000151000000000000000000000000000000000000000000000000000000000000000000000000000000000000020b66726f6d6163636f756e7400057370656e74013100d77b000000000000000001000178"},
};

// Searches the rows in order and returns the first whose name matches; row.name is a C string, but
// comparing it with a std::string compares the characters, not the pointers.
std::string RowValue(const std::string& name)
{
    for (const TxRow& row : TX_ROWS) {
        if (row.name == name) return row.value;
    }
    // A misspelt row name ends the test with its name in the message, instead of passing an empty
    // value on to a comparison or a parse.
    throw std::invalid_argument("no row " + name);
}

// With all 32 bytes alike, a hash looks the same in storage order and in the reversed order used
// for display, so these tests do not depend on which of the two is meant.
uint256 Repeated32(unsigned char b)
{
    std::array<unsigned char, 32> buf;
    buf.fill(b);
    return uint256{buf};
}

// Must stay fixed: its bytes are part of the expected values and its id is part of the expected
// key. The input spends output 0 of a made-up transaction, which need not exist because nothing
// here validates it.
CTransactionRef TheTx()
{
    CMutableTransaction mtx;
    mtx.version = 2;
    mtx.vin.emplace_back(Txid::FromUint256(Repeated32(0x11)), 0);
    mtx.vout.emplace_back(5000, CScript{} << OP_1);
    return MakeTransactionRef(std::move(mtx));
}

// Gives the fields values that differ from those of a bare record, so that a field lost in writing
// or reading is noticed. The state is the one thing that varies between calls, hence a difference
// between two results comes from the state alone.
CWalletTx FullTx(const WalletTxState& state)
{
    CWalletTx wtx{TheTx(), state};
    wtx.mapValue["comment"] = "hi";
    // The order position and the smart time are fields in memory but entries of the value map in
    // the record. Writing adds them to the map and reading takes them out again, so they are not
    // set in mapValue here.
    wtx.m_order_pos = 3;
    wtx.m_time_smart = 1700000001;
    wtx.vOrderForm = {{"a", "b"}};
    wtx.m_time_received_is_tx_time = 1;
    wtx.m_time_received = 1600000000;
    wtx.m_from_me = true;
    return wtx;
}

std::string Serialized(const CWalletTx& wtx)
{
    DataStream s{};
    s << wtx;
    return HexStrOf(std::as_bytes(std::span{s}));
}

// Parses a record value from hex. The wallet transaction starts with no transaction and an
// inactive state, and both are replaced by what the stream holds.
CWalletTx Read(const std::string& hex)
{
    DataStream s{HexBytes(hex)};
    CWalletTx wtx{nullptr, WalletTxInactive{}};
    s >> wtx;
    // Bytes left over mean that the reader and the row disagree about the layout, even if the
    // fields look right. This also holds the old layouts to being consumed in full. The check is
    // an EXPECT because an ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(s.empty());
    return wtx;
}

TEST(WalletTxRecordTest, KeyIsTheTransactionId)
{
    // The prefix is spelled out and not taken from the wallet's key writing code, so this pins the
    // transaction id and its byte order within the key.
    EXPECT_EQ(std::string{"027478"} + HexStrOf(TheTx()->GetHash().ToUint256()), TX_ROWS[0].key);
}

// Only the state differs between the cases. The height 100 given to the confirmed and conflicted
// states does not reach the record: StatesReadBack gets -1 for both.
TEST(WalletTxRecordTest, EachStateWritesItsPair)
{
    const struct {
        const char* row;
        WalletTxState state;
    } cases[] = {
        {"tx confirmed", WalletTxConfirmed{Repeated32(0x22), 100, 5}},
        {"tx in mempool", WalletTxInMempool{}},
        {"tx block conflicted", WalletTxBlockConflicted{Repeated32(0x33), 100}},
        {"tx abandoned", WalletTxInactive{true}},
        {"tx inactive", WalletTxInactive{false}},
        {"tx unrecognized", WalletTxUnrecognized{uint256::ZERO, 7}},
        {"tx unrecognized marker", WalletTxUnrecognized{uint256::ONE, 0}},
    };
    for (const auto& c : cases) {
        // Adds the row's name to a failure message; the loop then goes on to the other states.
        SCOPED_TRACE(c.row);
        EXPECT_EQ(Serialized(FullTx(c.state)), RowValue(c.row));
    }
}

TEST(WalletTxRecordTest, StatesReadBack)
{
    const CWalletTx confirmed{Read(RowValue("tx confirmed"))};
    // std::get throws when the variant holds another state, so the test has to stop here if the
    // state is wrong.
    ASSERT_TRUE(confirmed.isConfirmed());
    const auto& conf{std::get<WalletTxConfirmed>(confirmed.m_state)};
    EXPECT_EQ(conf.confirmed_block_hash, Repeated32(0x22));
    // The record holds the block hash but no height, and -1 marks it as unknown until a chain is
    // asked. LoadedRecordsFollowTheChain shows the next step: a record added with height 99 has
    // the chain's height 10 after loading.
    EXPECT_EQ(conf.confirmed_block_height, -1);
    EXPECT_EQ(conf.index_in_block, 5);

    // An in-mempool transaction is stored as inactive and reads back so.
    const CWalletTx mempool{Read(RowValue("tx in mempool"))};
    ASSERT_TRUE(std::holds_alternative<WalletTxInactive>(mempool.m_state));
    // Inactive covers both a plain and an abandoned transaction, so the alternative alone does not
    // tell them apart.
    EXPECT_FALSE(mempool.isAbandoned());

    const CWalletTx conflicted{Read(RowValue("tx block conflicted"))};
    ASSERT_TRUE(std::holds_alternative<WalletTxBlockConflicted>(conflicted.m_state));
    EXPECT_EQ(std::get<WalletTxBlockConflicted>(conflicted.m_state).conflicting_block_height, -1);

    EXPECT_TRUE(Read(RowValue("tx abandoned")).isAbandoned());

    // Hash and index pairs that match no known state must survive a read and a write, otherwise
    // saving the record again would destroy what it held.
    for (const char* row : {"tx unrecognized", "tx unrecognized marker"}) {
        SCOPED_TRACE(row);
        const CWalletTx unrecognized{Read(RowValue(row))};
        ASSERT_TRUE(std::holds_alternative<WalletTxUnrecognized>(unrecognized.m_state));
        // Written back unchanged.
        EXPECT_EQ(Serialized(unrecognized), RowValue(row));
    }
}

TEST(WalletTxRecordTest, ValueMapExtrasMoveIntoFields)
{
    const CWalletTx wtx{Read(RowValue("tx confirmed"))};
    EXPECT_EQ(wtx.m_order_pos, 3);
    EXPECT_EQ(wtx.m_time_smart, 1700000001u);
    // Comparing the whole map also proves that no extra entry stayed behind: the three extras are
    // gone and just the comment is left. The outer parentheses keep the macro from splitting its
    // arguments at the commas inside the braces.
    EXPECT_EQ(wtx.mapValue, (std::map<std::string, std::string>{{"comment", "hi"}}));
    EXPECT_EQ(wtx.vOrderForm, (std::vector<std::pair<std::string, std::string>>{{"a", "b"}}));
    EXPECT_EQ(wtx.m_time_received_is_tx_time, 1u);
    EXPECT_EQ(wtx.m_time_received, 1600000000u);
    EXPECT_TRUE(wtx.m_from_me);
    // Empty for the current layout; OldLayouts covers the rows that fill it.
    EXPECT_FALSE(wtx.m_read_old_layout);
    EXPECT_EQ(wtx.GetHash(), TheTx()->GetHash());

    // Order position -1 and smart time 0 add only "fromaccount".
    const CWalletTx bare{TheTx(), WalletTxInactive{}};
    EXPECT_EQ(Serialized(bare), RowValue("tx bare"));
    const CWalletTx bare_read{Read(RowValue("tx bare"))};
    // With no entry in the map the fields fall back to -1 and 0, the same values for which the
    // writer adds no entry, so a bare record makes the round trip unchanged.
    EXPECT_EQ(bare_read.m_order_pos, -1);
    EXPECT_EQ(bare_read.m_time_smart, 0u);
    EXPECT_TRUE(bare_read.mapValue.empty());
}

TEST(WalletTxRecordTest, OldLayouts)
{
    // The word 31404 with nothing after the spent flag reads as 0.
    const CWalletTx short_old{Read(RowValue("tx old short"))};
    // The reader keeps the word it found, together with a flag that is false for this row and true
    // for the longer one below.
    EXPECT_EQ(short_old.m_read_old_layout, (CWalletTx::OldLayout{31404, false}));
    EXPECT_EQ(short_old.m_time_received_is_tx_time, 0u);

    // 31703 with a byte, a byte and a text: the first byte is the word; "spent" is dropped.
    const CWalletTx long_old{Read(RowValue("tx old long"))};
    EXPECT_EQ(long_old.m_read_old_layout, (CWalletTx::OldLayout{31703, true}));
    EXPECT_EQ(long_old.m_time_received_is_tx_time, 1u);
    EXPECT_TRUE(long_old.mapValue.empty());
}

TEST(WalletTxRecordTest, TruncatedValueThrows)
{
    const std::string full{RowValue("tx confirmed")};
    // Two hex digits are one byte, so the record ends exactly one byte early.
    DataStream s{HexBytes(full.substr(0, full.size() - 2))};
    CWalletTx wtx{nullptr, WalletTxInactive{}};
    // The stream throws when asked for more than it holds. Read is not used here, since the
    // exception has to be caught around the parse itself.
    EXPECT_THROW(s >> wtx, std::ios_base::failure);
}

TEST(WalletTxRecordTest, CoinbaseFlagFollowsTheTransactionWhenBuiltAndWhenRead)
{
    CMutableTransaction coinbase;
    // A default COutPoint is the null outpoint, and a single input that spends it is what makes a
    // transaction a coinbase.
    coinbase.vin.emplace_back(COutPoint{});
    coinbase.vin[0].scriptSig = CScript{} << OP_1 << OP_1;
    coinbase.vout.emplace_back(5000, CScript{} << OP_1);
    const CTransactionRef coinbase_tx{MakeTransactionRef(std::move(coinbase))};
    ASSERT_TRUE(coinbase_tx->IsCoinBase());
    for (const auto& [tx, expected] : {std::pair{coinbase_tx, true}, std::pair{TheTx(), false}}) {
        const CWalletTx built{tx, WalletTxInactive{}};
        EXPECT_EQ(built.IsCoinBase(), expected);
        // Read starts from an object without a transaction, whose flag is false as the last check
        // shows. The coinbase case thus passes only if the flag is worked out again from the
        // transaction just read.
        EXPECT_EQ(Read(Serialized(built)).IsCoinBase(), expected);
    }
    // Without a transaction the answer is false, not a null dereference.
    EXPECT_FALSE((CWalletTx{nullptr, WalletTxInactive{}}.IsCoinBase()));
}

TEST(WalletTxRecordTest, StateTexts)
{
    EXPECT_EQ(TxStateString(WalletTxInMempool{}), "InMempool");
    EXPECT_EQ(TxStateString(WalletTxInactive{true}), "Inactive (abandoned=1)");
    // A hash is printed with its last stored byte first, so the value one ends in 1.
    EXPECT_EQ(TxStateString(WalletTxConfirmed{uint256::ONE, 7, 2}),
              "Confirmed (block=0000000000000000000000000000000000000000000000000000000000000001, height=7, index=2)");
    // An unknown height is printed as the plain number -1.
    EXPECT_EQ(TxStateString(WalletTxBlockConflicted{uint256::ONE, -1}),
              "BlockConflicted (block=0000000000000000000000000000000000000000000000000000000000000001, height=-1)");
    EXPECT_EQ(TxStateString(WalletTxUnrecognized{uint256::ZERO, 7}),
              "Unrecognized (block=0000000000000000000000000000000000000000000000000000000000000000, index=7)");
}

} // namespace
} // namespace wallet
