// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/bantablemodel.h>
#include <qt/test/scripted_node.h>
#include <qt/test/util.h>

#include <netbase.h>

#include <QAbstractItemModelTester>
#include <QDateTime>
#include <QLocale>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
// Reads column 0 through the default display role in row order, so comparing the result checks the
// row order as well as the contents.
std::vector<std::string> Subnets(const BanTableModel& model)
{
    std::vector<std::string> texts;
    for (int row = 0; row < model.rowCount(); ++row) texts.push_back(model.index(row, 0).data().toString().toStdString());
    return texts;
}

// The framework builds a new fixture for each test, so bans never carry over. As a fixture member,
// the node also outlives the models that the test bodies create on it.
class BanTableTest : public testing::Test
{
protected:
    ScriptedNode node;
    // Writes to the node's map only; a model that already exists shows the change after its next
    // refresh or sort. Banning the same subnet again replaces its end time.
    void Ban(const std::string& subnet, int64_t until) { node.bans[ParseSubnet(subnet)] = BanRecord{0, until}; }
};

TEST_F(BanTableTest, EmptyListAndHeaders)
{
    BanTableModel model{node};
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_FALSE(model.hasBans());
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "IP/Netmask");
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), "Banned Until");
    EXPECT_FALSE(model.headerData(2, Qt::Horizontal).isValid());
    EXPECT_FALSE(model.headerData(0, Qt::Vertical).isValid());
    // An invalid index is refused before the node is asked to lift anything.
    EXPECT_FALSE(model.unbanRow(QModelIndex{}));
    EXPECT_TRUE(node.unbanned.empty());
}

TEST_F(BanTableTest, SortsByBothColumnsInBothOrdersKeepingMapOrderForEqualKeys)
{
    Ban("9.0.0.1", 500);
    Ban("10.0.0.0/8", 300);
    Ban("192.168.0.0/16", 500);
    Ban("10.1.0.0/16", 300);
    BanTableModel model{node};
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
    // Map order first: by address, then mask.
    EXPECT_EQ(Subnets(model), (std::vector<std::string>{"9.0.0.1/32", "10.0.0.0/8", "10.1.0.0/16", "192.168.0.0/16"}));

    model.sort(0, Qt::AscendingOrder);
    EXPECT_EQ(Subnets(model), (std::vector<std::string>{"10.0.0.0/8", "10.1.0.0/16", "192.168.0.0/16", "9.0.0.1/32"}));
    model.sort(0, Qt::DescendingOrder);
    EXPECT_EQ(Subnets(model), (std::vector<std::string>{"9.0.0.1/32", "192.168.0.0/16", "10.1.0.0/16", "10.0.0.0/8"}));
    model.sort(1, Qt::AscendingOrder);
    EXPECT_EQ(Subnets(model), (std::vector<std::string>{"10.0.0.0/8", "10.1.0.0/16", "9.0.0.1/32", "192.168.0.0/16"}));
    model.sort(1, Qt::DescendingOrder);
    EXPECT_EQ(Subnets(model), (std::vector<std::string>{"9.0.0.1/32", "192.168.0.0/16", "10.0.0.0/8", "10.1.0.0/16"}));

    // A kept index (a view's selection) follows its subnet; one whose ban ended becomes invalid.
    const QPersistentModelIndex kept{model.index(2, 1)};
    const QString kept_subnet{model.index(2, 0).data().toString()};
    const QPersistentModelIndex lifted{model.index(0, 0)};
    // Only the node changes here. The sort below has to fetch the list again for the lifted row to
    // disappear.
    node.bans.erase(ParseSubnet(lifted.data().toString().toStdString()));
    model.sort(0, Qt::AscendingOrder);
    ASSERT_TRUE(kept.isValid());
    EXPECT_EQ(model.index(kept.row(), 0).data().toString(), kept_subnet);
    EXPECT_EQ(kept.column(), 1);
    EXPECT_FALSE(lifted.isValid());

    // The stored order survives later refreshes.
    Ban("8.8.8.8", 900);
    model.refresh();
    EXPECT_EQ(Subnets(model), (std::vector<std::string>{"10.0.0.0/8", "10.1.0.0/16", "192.168.0.0/16", "8.8.8.8/32"}));
}

TEST_F(BanTableTest, CellsAndUnban)
{
    Ban("1.2.3.4", 0);
    BanTableModel model{node};
    EXPECT_TRUE(model.hasBans());
    // Built with the system locale and local time zone, so the expectation holds on any machine.
    const QString epoch{QLocale::system().toString(QDateTime::fromMSecsSinceEpoch(0).addSecs(0), QLocale::LongFormat)};
    EXPECT_EQ(model.index(0, 1).data().toString(), epoch);
    EXPECT_FALSE(model.index(0, 0).data(Qt::ToolTipRole).isValid());
    EXPECT_TRUE(model.unbanRow(model.index(0, 0)));
    ASSERT_EQ(node.unbanned.size(), 1U);
    EXPECT_EQ(node.unbanned[0].ToSubnetString(), "1.2.3.4/32");
}

TEST_F(BanTableTest, ARefreshAskedFromInsideTheFetchRunsAfterIt)
{
    // The node drops an expired ban inside the fetch and notifies the change synchronously.
    Ban("1.1.1.1", 100);
    Ban("2.2.2.2", 200);
    // Stays null while the constructor does its own fetch, so the hook asks for a refresh only
    // later.
    BanTableModel* model_ptr{nullptr};
    int depth{0}, max_depth{0};
    node.on_get_ban_list = [&] {
        max_depth = std::max(max_depth, ++depth);
        // Erasing before the refresh makes this condition false for the next fetch; otherwise
        // every fetch would ask for another.
        if (model_ptr && node.bans.size() == 2) {
            node.bans.erase(ParseSubnet("1.1.1.1"));
            model_ptr->refresh();
        }
        --depth;
    };
    BanTableModel model{node};
    model_ptr = &model;
    QSignalSpy about{&model, &QAbstractItemModel::layoutAboutToBeChanged};
    QSignalSpy changed{&model, &QAbstractItemModel::layoutChanged};
    const int calls_before{node.ban_list_calls};
    model.refresh();
    // A depth of 2 would mean that the inner refresh had entered the fetch again instead of being
    // put off.
    EXPECT_EQ(max_depth, 1);
    // The postponed pass finishes before the outer call returns, as no event loop runs in between.
    EXPECT_EQ(node.ban_list_calls - calls_before, 2);
    EXPECT_EQ(about.count(), 2);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(Subnets(model), std::vector<std::string>{"2.2.2.2/32"});
}
} // namespace
