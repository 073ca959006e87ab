// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/recentrequeststablemodel.h>
#include <qt/test/wallet/fake_wallet.h>
#include <qt/test/wallet/wallet_tx_builder.h>

#include <chainparams.h>
#include <key_io.h>
#include <streams.h>
#include <test/lib/scoped_chain.h>
#include <test/util/log_capture.h>

#include <QSignalSpy>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {
//! The stored form written field by field: little-endian integers, strings with a one-byte length.
class StoredRequest
{
public:
    // The field order has to match what the model reads. A record with only an address takes 33
    // bytes plus the address text: 20 before the address, 1 for its length and 12 for the empty
    // label, the amount, the empty message and the two empty strings at the end.
    StoredRequest(int64_t id, uint32_t date, const std::string& address, const std::string& label = "",
                  int64_t amount = 0, const std::string& message = "")
    {
        Int(1, 4);
        // The cast keeps the bit pattern, so negative ids such as the smallest int64_t can be
        // written too.
        Int(static_cast<uint64_t>(id), 8);
        Int(date, 4);
        Int(1, 4);
        Text(address);
        Text(label);
        Int(static_cast<uint64_t>(amount), 8);
        Text(message);
        Text("");
        Text("");
    }
    std::string bytes;

private:
    void Int(uint64_t value, int width)
    {
        // Lowest byte first: Int(258, 4) gives the bytes 2, 1, 0, 0.
        for (int i = 0; i < width; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    }
    void Text(const std::string& text)
    {
        // Only one byte for the length, so texts have to stay short; the compact size form uses a
        // single byte up to 252.
        bytes.push_back(static_cast<char>(text.size()));
        bytes += text;
    }
};

class RecentRequestsTest : public testing::Test
{
protected:
    // Declared first, so the chain is chosen before SetUp encodes the addresses, whose text
    // depends on it.
    const ScopedChain m_selected_chain{ChainKind::REGTEST};
    // The models are local to the tests and hold on to this wallet, so it outlives them.
    FakeWallet wallet;
    std::string address_a, address_b;

    void SetUp() override
    {
        wallet.name = "shop";
        address_a = DestinationToAddress(KeyHashDest(1));
        address_b = DestinationToAddress(KeyHashDest(2));
    }

    // Ids from the top row down, so one comparison covers both which entries are there and their
    // order.
    static std::vector<int64_t> Ids(const RecentRequestsTableModel& model)
    {
        std::vector<int64_t> ids;
        for (int row = 0; row < model.rowCount(); ++row) ids.push_back(model.entry(row).id);
        return ids;
    }
};

TEST_F(RecentRequestsTest, StoredRequestsShowInReverseAndTheNextIdFollowsTheHighest)
{
    wallet.requests = {StoredRequest{3, 100, address_a}.bytes, StoredRequest{7, 200, address_a}.bytes,
                       StoredRequest{0, 300, address_a}.bytes, StoredRequest{5, 400, address_b}.bytes};
    RecentRequestsTableModel model{wallet, nullptr};
    // The reverse of the stored order, not sorted by id. The record with id 0 is left out.
    EXPECT_EQ(Ids(model), (std::vector<int64_t>{5, 7, 3}));

    SendCoinsRecipient recipient;
    recipient.address = QString::fromStdString(address_b);
    recipient.label = "coffee";
    recipient.amount = 12'345;
    EXPECT_TRUE(model.addRequest(recipient));
    // The highest id loaded was 7, so the new request gets 8, and it goes on top.
    EXPECT_EQ(Ids(model), (std::vector<int64_t>{8, 5, 7, 3}));
    // Records are kept under the address and the id in decimal.
    const auto stored{wallet.stored.find({address_b, "8"})};
    ASSERT_NE(stored, wallet.stored.end());
    // The record reads back as written, without the fee flag.
    const auto read{RecentRequestEntry::FromStored(stored->second)};
    ASSERT_TRUE(read);
    EXPECT_EQ(read->id, 8);
    EXPECT_EQ(read->recipient.label, "coffee");
    EXPECT_EQ(read->recipient.amount, 12'345);
    // Compared in whole seconds, because that is all the record keeps of the date.
    EXPECT_EQ(read->date.toSecsSinceEpoch(), model.entry(0).date.toSecsSinceEpoch());
}

TEST_F(RecentRequestsTest, RefusedStoreChangesNothingButUsesTheId)
{
    wallet.requests = {StoredRequest{4, 100, address_a}.bytes};
    RecentRequestsTableModel model{wallet, nullptr};
    SendCoinsRecipient recipient;
    recipient.address = QString::fromStdString(address_a);
    // No store call is allowed, so the next one is refused.
    wallet.store_calls_left = 0;
    // Made after the model has loaded, so it counts only what addRequest inserts.
    QSignalSpy inserted{&model, &QAbstractItemModel::rowsInserted};
    EXPECT_FALSE(model.addRequest(recipient));
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(Ids(model), (std::vector<int64_t>{4}));
    // A negative count lifts the limit.
    wallet.store_calls_left = -1;
    EXPECT_TRUE(model.addRequest(recipient));
    // The highest stored id is 4 and the refused request used up 5, so this one gets 6.
    EXPECT_EQ(Ids(model), (std::vector<int64_t>{6, 4}));
}

TEST_F(RecentRequestsTest, ForgedIdsNeitherWrapNorMeetNewOnes)
{
    constexpr int64_t max{std::numeric_limits<int64_t>::max()};
    constexpr int64_t kept_max{max / 2}; // 2^62 - 1, the highest id the model hands out
    struct Case {
        std::string name;
        std::vector<int64_t> stored;
        std::optional<int64_t> next; // the id of the next request, none when it is refused
    };
    // Ids above kept_max or below zero don't move the counter. In {3, max, 5} the highest id that
    // counts is 5, so 6 follows. kept_max itself can still be handed out, after kept_max - 1, but
    // nothing can follow it.
    const std::vector<Case> cases{
        {"the largest id", {max}, 1},
        {"the largest id beside a sound one", {3, max, 5}, 6},
        {"the smallest id", {std::numeric_limits<int64_t>::min()}, 1},
        {"one past the highest id handed out", {kept_max + 1, 9}, 10},
        {"one below the highest id handed out", {kept_max - 1}, kept_max},
        {"the highest id handed out", {kept_max}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share the fixture's wallet, so the records of the case before have to go.
        wallet.requests.clear();
        wallet.stored.clear();
        for (const int64_t id : c.stored) wallet.requests.push_back(StoredRequest{id, 100, address_a}.bytes);
        RecentRequestsTableModel model{wallet, nullptr};
        // Every stored request shows, the forged ones too.
        EXPECT_EQ(Ids(model).size(), c.stored.size());
        SendCoinsRecipient recipient;
        recipient.address = QString::fromStdString(address_b);
        // A new capture for each case, so a line logged by an earlier one cannot satisfy the
        // check.
        LogCapture log;
        const size_t before{wallet.stored.size()};
        // ASSERT, because the checks below read the entry that a successful call put on top.
        ASSERT_EQ(model.addRequest(recipient), c.next.has_value());
        if (!c.next) {
            // The refusal comes before any write to the wallet.
            EXPECT_EQ(wallet.stored.size(), before);
            EXPECT_EQ(Ids(model).size(), c.stored.size());
            EXPECT_TRUE(log.Contains("No payment request id left for wallet \"shop\""));
            // Refused again, not wrapped.
            EXPECT_FALSE(model.addRequest(recipient));
            continue;
        }
        EXPECT_EQ(model.entry(0).id, *c.next);
        EXPECT_TRUE(wallet.stored.contains({address_b, std::to_string(*c.next)}));
    }
}

TEST_F(RecentRequestsTest, RemovalErasesRecordsAndStopsAtTheFirstFailure)
{
    for (const int64_t id : {1, 2, 3}) {
        const std::string bytes{StoredRequest{id, 100, address_a}.bytes};
        // The model loads from requests, while erasing works on stored, so each record goes into
        // both.
        wallet.requests.push_back(bytes);
        wallet.stored[{address_a, std::to_string(id)}] = bytes;
    }
    RecentRequestsTableModel model{wallet, nullptr};
    ASSERT_EQ(Ids(model), (std::vector<int64_t>{3, 2, 1}));
    // Refused without touching the wallet: no rows at all, a negative start, and rows 2 to 3 of a
    // table that ends at row 2.
    EXPECT_FALSE(model.removeRows(0, 0));
    EXPECT_FALSE(model.removeRows(-1, 1));
    EXPECT_FALSE(model.removeRows(2, 2));
    EXPECT_EQ(wallet.stored.size(), 3u);

    // One erase succeeds and the next fails: the record of row 0, id 3, goes, and id 2 stays.
    wallet.store_calls_left = 1;
    EXPECT_FALSE(model.removeRows(0, 2));
    // The table keeps all its rows after a partial failure, although one record is already gone.
    EXPECT_EQ(Ids(model), (std::vector<int64_t>{3, 2, 1}));
    EXPECT_FALSE(wallet.stored.count({address_a, "3"}));
    EXPECT_TRUE(wallet.stored.count({address_a, "2"}));

    wallet.store_calls_left = -1;
    // Rows 1 and 2 are ids 2 and 1. The record of id 3 went in the failed call, so the wallet ends
    // up empty while its row remains.
    EXPECT_TRUE(model.removeRows(1, 2));
    EXPECT_EQ(Ids(model), (std::vector<int64_t>{3}));
    EXPECT_TRUE(wallet.stored.empty());
}

TEST_F(RecentRequestsTest, TruncatedRecordIsSkippedWithALogLine)
{
    const std::string whole{StoredRequest{9, 100, address_a, "rent"}.bytes};
    LogCapture log;
    // An empty record, one that ends inside the first integer, one that ends right before the
    // address (4 + 8 + 4 + 4 = 20), and one that lacks only the last length byte.
    for (const size_t cut : {size_t{0}, size_t{3}, size_t{20}, whole.size() - 1}) {
        wallet.requests = {StoredRequest{2, 100, address_a}.bytes, whole.substr(0, cut)};
        RecentRequestsTableModel model{wallet, nullptr};
        // The sound record beside it still loads, so one bad record doesn't cost the user the
        // others.
        EXPECT_EQ(Ids(model), (std::vector<int64_t>{2})) << cut;
    }
    // The capture spans all four cuts, so this shows that the line was logged at least once.
    EXPECT_TRUE(log.Contains("Skipping a stored payment request of wallet \"shop\" that cannot be read"));
}

TEST_F(RecentRequestsTest, LargestStoredDateReadsBack)
{
    // The largest unsigned 32-bit value. Read as signed it would be -1, a moment before 1970.
    wallet.requests = {StoredRequest{1, 4294967295U, address_a}.bytes};
    RecentRequestsTableModel model{wallet, nullptr};
    ASSERT_EQ(model.rowCount(), 1);
    // The user role gives the date itself rather than its display text.
    const QDateTime date{model.data(model.index(0, RecentRequestsTableModel::DateColumn), Qt::UserRole).toDateTime()};
    EXPECT_EQ(date.toUTC(), QDateTime(QDate(2106, 2, 7), QTime(6, 28, 15), Qt::UTC));
    // A later time keeps its low 32 bits only.
    RecentRequestEntry entry;
    // 2^32 + 5 seconds: the shift binds tighter than the |, and the low 32 bits are 5.
    entry.date = QDateTime::fromSecsSinceEpoch(int64_t{1} << 32 | 5);
    DataStream stream;
    stream << entry;
    const auto read{RecentRequestEntry::FromStored(std::string{reinterpret_cast<const char*>(stream.data()), stream.size()})};
    ASSERT_TRUE(read);
    EXPECT_EQ(read->date.toSecsSinceEpoch(), 5);
}

TEST_F(RecentRequestsTest, TextsOfEmptyAndFilledFields)
{
    // The second record ends up in row 0, since the table shows them in reverse.
    wallet.requests = {StoredRequest{1, 100, address_a}.bytes, StoredRequest{2, 100, address_a, "L", 150'000'000, "M"}.bytes};
    RecentRequestsTableModel model{wallet, nullptr};
    const auto cell = [&](int row, int column, int role) { return model.data(model.index(row, column), role); };
    // Row 1: nothing filled.
    EXPECT_EQ(cell(1, RecentRequestsTableModel::LabelColumn, Qt::DisplayRole).toString(), "(no label)");
    // The placeholder is for display only; the edit role gives the real, empty label.
    EXPECT_EQ(cell(1, RecentRequestsTableModel::LabelColumn, Qt::EditRole).toString(), "");
    EXPECT_EQ(cell(1, RecentRequestsTableModel::MessageColumn, Qt::DisplayRole).toString(), "(no message)");
    EXPECT_EQ(cell(1, RecentRequestsTableModel::AmountColumn, Qt::DisplayRole).toString(), "(no amount requested)");
    // A zero amount is empty text for editing, while the user role below still gives the number 0.
    EXPECT_EQ(cell(1, RecentRequestsTableModel::AmountColumn, Qt::EditRole).toString(), "");
    // The placeholder isn't an amount, so it gets no font of its own.
    EXPECT_FALSE(cell(1, RecentRequestsTableModel::AmountColumn, Qt::FontRole).isValid());
    EXPECT_EQ(cell(1, RecentRequestsTableModel::AmountColumn, Qt::UserRole).toLongLong(), 0);
    // Row 0: filled.
    EXPECT_EQ(cell(0, RecentRequestsTableModel::LabelColumn, Qt::DisplayRole).toString(), "L");
    EXPECT_EQ(cell(0, RecentRequestsTableModel::AmountColumn, Qt::EditRole).toString(), "1.50000000");
    EXPECT_EQ(cell(0, RecentRequestsTableModel::AmountColumn, Qt::UserRole).toLongLong(), 150'000'000);
    // Qt::AlignRight (0x02) together with Qt::AlignVCenter (0x80).
    EXPECT_EQ(cell(0, RecentRequestsTableModel::AmountColumn, Qt::TextAlignmentRole).toInt(), 0x82);
    // There is no row 5 and, below, no column 4: the answer is an invalid QVariant, not an empty
    // text.
    EXPECT_FALSE(cell(5, 0, Qt::DisplayRole).isValid());
    EXPECT_FALSE(cell(0, 4, Qt::DisplayRole).isValid());
    EXPECT_EQ(model.flags(QModelIndex{}), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    // Reports success but leaves the entry as it was, as the next check shows.
    EXPECT_TRUE(model.setData(model.index(0, 1), "changed", Qt::EditRole));
    EXPECT_EQ(cell(0, RecentRequestsTableModel::LabelColumn, Qt::EditRole).toString(), "L");
    EXPECT_EQ(model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "Date");
    EXPECT_EQ(model.headerData(3, Qt::Horizontal, Qt::DisplayRole).toString(), "");
}

TEST_F(RecentRequestsTest, FontChangeOnAnEmptyTable)
{
    RecentRequestsTableModel model{wallet, nullptr};
    QSignalSpy changed{&model, &QAbstractItemModel::dataChanged};
    model.updateFontForMoney();
    ASSERT_EQ(changed.count(), 1);
    // The first signal's arguments: the top left and the bottom right cell of the changed range.
    const QModelIndex top{changed[0][0].toModelIndex()};
    const QModelIndex bottom{changed[0][1].toModelIndex()};
    EXPECT_EQ(top.row(), 0);
    EXPECT_EQ(top.column(), 3);
    // The last row is the row count minus one, so -1 for an empty table; the signal is sent all
    // the same.
    EXPECT_EQ(bottom.row(), -1);
    EXPECT_EQ(bottom.column(), 3);
}
} // namespace
