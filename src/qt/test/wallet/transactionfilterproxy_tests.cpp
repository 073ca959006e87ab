// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/test/wallet/wallet_model_fixture.h>
#include <qt/test/wallet/wallet_tx_builder.h>
#include <qt/transactionfilterproxy.h>
#include <qt/transactionoverviewwidget.h>
#include <qt/transactiontablemodel.h>

#include <key_io.h>

#include <QSignalSpy>

#include <set>

namespace {
// Checks which rows the transaction filter lets through and how the overview list sizes itself.
// The fixture fills a fake wallet with six transactions of one row each, gives two of them a
// special status and one a label, then puts the proxy over the wallet's transaction table. The
// filter tests narrow the proxy through its setters and look at the rows left, or at how often the
// filter ran. Criteria add up, so a test resets one before it tries a different one.
constexpr CAmount VSR{100'000'000};
constexpr int64_t DAY{86'400};
constexpr int64_t T0{1'700'000'000};

class FilterProxyTest : public WalletModelFixture
{
protected:
    uint256 conflicted, abandoned, watched, big_send;
    void Prepare(FakeWallet& w) override
    {
        // A receipt per day, one of them watch-only; a send of 5 VSR; a send of 4.99999999 VSR.
        for (uint32_t day = 0; day < 4; ++day) {
            WalletTxBuilder b;
            // Each receipt pays its own address, seeds 10 to 13, so a search for one address or
            // its label finds a single row. Ownership 1 on day 3 makes that receipt the watch-only
            // one.
            b.Input(0, day).Output(VSR, KeyHashDest(static_cast<unsigned char>(10 + day)), day == 3 ? 1 : 2, 2);
            b.wtx.credit = VSR;
            b.wtx.time = T0 + day * DAY;
            const uint256 id{w.Add(b.wtx)};
            if (day == 1) conflicted = id;
            if (day == 2) abandoned = id;
            if (day == 3) watched = id;
        }
        for (const CAmount value : {5 * VSR, 5 * VSR - 1}) {
            WalletTxBuilder b;
            // Both sends pay the same address at the same time; value and input number tell them
            // apart: 500,000,000 % 1000 is 0, 499,999,999 % 1000 is 999.
            b.Input(2, static_cast<uint32_t>(value % 1000)).Output(value, KeyHashDest(30), 0, 0);
            b.wtx.debit = value;
            b.wtx.time = T0 + 10 * DAY;
            const uint256 id{w.Add(b.wtx)};
            if (value == 5 * VSR) big_send = id;
        }
        // Statuses are keyed by transaction id, so they can be set only once the loop has stored
        // the ids.
        interfaces::WalletTxStatusView c;
        c.depth = -1;
        w.statuses[conflicted] = c;
        interfaces::WalletTxStatusView a;
        a.is_abandoned = true;
        w.statuses[abandoned] = a;
        // Seed 11 is day 1 (10 + 1): the label belongs to the conflicted receipt.
        w.book[DestinationToAddress(KeyHashDest(11))] = {"Rent", 2, wallet::AddressPurpose::RECEIVE};
    }
    void SetUp() override
    {
        WalletModelFixture::SetUp();
        // Statuses are read once the wallet has processed a block.
        NewTip(1);
        // The wallet must stand at the model's best block before the poll, or the statuses set in
        // Prepare would not be read yet.
        wallet->last_block = model->bestBlockHash();
        model->pollBalanceChanged();
        proxy.setSourceModel(model->transactionTableModel());
    }
    TransactionFilterProxy proxy;

    // Collects the ids of the visible rows by parsing their id text. A set drops order and
    // duplicates, so tests that care about the number of rows ask rowCount() instead.
    std::set<uint256> Shown()
    {
        std::set<uint256> shown;
        for (int row = 0; row < proxy.rowCount(); ++row) {
            uint256 id;
            id.SetHexLenient(proxy.index(row, 0).data(TransactionTableModel::TxIdTextRole).toString().toStdString());
            shown.insert(id);
        }
        return shown;
    }
};

TEST_F(FilterProxyTest, OpenFiltersShowEveryRowAndConflictsCanBeHidden)
{
    EXPECT_EQ(proxy.rowCount(), 6);
    proxy.setShowConflicted(false);
    EXPECT_EQ(proxy.rowCount(), 5);
    EXPECT_FALSE(Shown().count(conflicted));
    EXPECT_TRUE(Shown().count(abandoned));
}

TEST_F(FilterProxyTest, DateBoundsAreInclusive)
{
    // Both bounds fall exactly on a receipt, days 1 and 2; an exclusive bound would lose one of
    // them.
    proxy.setDateBounds(QDateTime::fromSecsSinceEpoch(T0 + DAY), QDateTime::fromSecsSinceEpoch(T0 + 2 * DAY));
    EXPECT_EQ(proxy.rowCount(), 2);
    proxy.setDateBounds(QDateTime::fromSecsSinceEpoch(T0 + 3 * DAY), std::nullopt);
    // Day 3 and the two sends of day 10: without an upper bound the range stays open.
    EXPECT_EQ(proxy.rowCount(), 3);
    proxy.setDateBounds(std::nullopt, std::nullopt);
    EXPECT_EQ(proxy.rowCount(), 6);
}

TEST_F(FilterProxyTest, TypesWatchOnlySearchAndAmount)
{
    proxy.setTypeMask(0);
    EXPECT_EQ(proxy.rowCount(), 0);
    proxy.setTypeMask(TransactionFilterProxy::typeBit(static_cast<int>(TransactionRecordType::SentToAddress)));
    EXPECT_EQ(proxy.rowCount(), 2);
    proxy.setTypeMask(TransactionFilterProxy::TYPE_MASK_ALL);

    proxy.setWatchOnlyMode(TransactionFilterProxy::WatchOnlyMode::Only);
    EXPECT_EQ(Shown(), std::set<uint256>{watched});
    proxy.setWatchOnlyMode(TransactionFilterProxy::WatchOnlyMode::Excluded);
    EXPECT_EQ(proxy.rowCount(), 5);
    proxy.setWatchOnlyMode(TransactionFilterProxy::WatchOnlyMode::All);

    // Label, address or id, whatever the case; never the amount.
    proxy.setSearchText("RENT");
    EXPECT_EQ(Shown(), std::set<uint256>{conflicted});
    proxy.setSearchText(QString::fromStdString(DestinationToAddress(KeyHashDest(30))).toUpper());
    EXPECT_EQ(proxy.rowCount(), 2);
    // Twelve digits from the middle of the id: a match need not start at its beginning.
    proxy.setSearchText(QString::fromStdString(big_send.GetHex().substr(10, 12)).toUpper());
    EXPECT_EQ(Shown(), std::set<uint256>{big_send});
    proxy.setSearchText("5.00000000");
    EXPECT_EQ(proxy.rowCount(), 0);
    proxy.setSearchText("");

    // The send one unit below 5 VSR is the edge case; the limit itself still passes.
    proxy.setMinimumAmount(5 * VSR);
    EXPECT_EQ(Shown(), std::set<uint256>{big_send});
    proxy.setMinimumAmount(0);
    EXPECT_EQ(proxy.rowCount(), 6);
}

//! Counts the rows the filter looks at.
class CountingProxy : public TransactionFilterProxy
{
public:
    // Mutable because filterAcceptsRow() is const.
    mutable int checks{0};

protected:
    bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override
    {
        ++checks;
        return TransactionFilterProxy::filterAcceptsRow(source_row, source_parent);
    }
};

TEST_F(FilterProxyTest, SameSearchTextFiltersOnce)
{
    CountingProxy counting;
    counting.setSourceModel(model->transactionTableModel());
    // Asking for the rows also makes the proxy build its mapping, which Qt does lazily; the
    // counter is reset after that so it holds later passes only.
    ASSERT_EQ(counting.rowCount(), 6);
    counting.checks = 0;
    counting.setSearchText("rent");
    EXPECT_EQ(counting.checks, 6);
    counting.setSearchText("rent");
    EXPECT_EQ(counting.checks, 6);
    counting.setMinimumAmount(0); // other setters filter again even when nothing changed
    EXPECT_EQ(counting.checks, 12);
}

TEST_F(FilterProxyTest, OverviewListTakesTheAddressColumnsWidth)
{
    TransactionOverviewWidget list;
    list.setModel(&proxy);
    list.setModelColumn(TransactionTableModel::AddressColumn);
    // Starts from a policy other than the expected one, so the check after show() proves that
    // showing the list changed the horizontal part and kept the vertical one.
    list.setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    EXPECT_EQ(list.sizeHint().width(), list.sizeHintForColumn(TransactionTableModel::AddressColumn));
    list.show();
    EXPECT_EQ(list.sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
    EXPECT_EQ(list.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
}
} // namespace
