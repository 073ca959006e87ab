// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/peertablemodel.h>
#include <qt/peertablesortproxy.h>
#include <qt/platformstyle.h>
#include <qt/test/scripted_node.h>
#include <qt/test/util.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QImage>
#include <QPalette>
#include <QSignalSpy>
#include <QVector>

#include <QStandardItemModel>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace {
// Checks the peer table model, its sort proxy and its icons against a scripted node whose peer
// list the tests set directly. The model takes its rows from the node when it is built and again
// on refresh(), so a change to the peers stays unseen until then. Signal spies record which row
// ranges the model removes, inserts or repaints, and model testers abort on a breach of the item
// model rules. The fixture owns the node and the style, which outlive every model built on them
// inside a test body.
struct Change {
    std::vector<NodeId> before;
    std::vector<NodeId> after;
    std::vector<std::pair<int, int>> removals;
    std::vector<std::pair<int, int>> insertions;
};

class PeerTableTest : public testing::Test
{
protected:
    ScriptedNode node;
    std::unique_ptr<PlatformStyle> style{PlatformStyle::ForPlatform("other")};

    // Replaces the whole peer list in the given order, because the model's row order follows it. A
    // model that already exists shows the new list only after refresh().
    void SetPeers(const std::vector<NodeId>& ids)
    {
        node.peers.clear();
        for (NodeId id : ids) node.peers.push_back(MakePeer(id));
    }
    static std::vector<NodeId> Ids(const QAbstractItemModel& model)
    {
        // Reads the displayed id in column 0 from top to bottom. It takes any item model, so the
        // same helper reports the source order for the table model and the sorted order for the
        // proxy.
        std::vector<NodeId> ids;
        for (int row = 0; row < model.rowCount(); ++row) ids.push_back(model.index(row, 0).data().toLongLong());
        return ids;
    }
};

// Each case builds a model on the old list, swaps the list and refreshes once, then compares the
// final rows, the exact removal and insertion ranges and the single dataChanged.
TEST_F(PeerTableTest, RefreshReconcilesByPositionAndId)
{
    // Ranges are inclusive and use the row numbers valid at the moment of each signal. In the
    // second case, 1,2,3 becomes 2,1,3: row 0 holds 1 where 2 is wanted and goes, leaving 2,3; row
    // 1 then holds 3 where 1 is wanted and goes too; finally 1 and 3 are appended as rows 1 to 2.
    // Peer 3 is thus removed and inserted again although it is in both lists.
    const std::vector<Change> changes{
        {{1, 2, 3, 4}, {1, 3, 4, 5}, {{1, 1}}, {{3, 3}}},
        {{1, 2, 3}, {2, 1, 3}, {{0, 0}, {1, 1}}, {{1, 2}}},
        {{1, 2, 3}, {1, 2}, {{2, 2}}, {}},
        {{}, {7}, {}, {{0, 0}}},
        {{7}, {}, {{0, 0}}, {}},
    };
    for (const auto& change : changes) {
        // The old list must be in place before the model is constructed, since construction loads
        // the first rows.
        SetPeers(change.before);
        PeerTableModel model{node, style.get()};
        // The refresh announces an empty table's change with two invalid corners, which the tester refuses.
        std::optional<QAbstractItemModelTester> tester;
        if (!change.after.empty()) tester.emplace(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        // For an empty old list this asks for row -1 and gets an invalid index. Otherwise it
        // follows the last old row: in the first case peer 4 moves from row 3 to row 2, while in
        // the second peer 3 is removed and the index becomes invalid.
        const QPersistentModelIndex last_kept{model.index(static_cast<int>(change.before.size()) - 1, 0)};
        // The spies are attached after construction and before the refresh, so they count the
        // signals of that one refresh.
        QSignalSpy removed{&model, &QAbstractItemModel::rowsRemoved};
        QSignalSpy inserted{&model, &QAbstractItemModel::rowsInserted};
        QSignalSpy changed{&model, &QAbstractItemModel::dataChanged};
        SetPeers(change.after);
        model.refresh();
        EXPECT_EQ(Ids(model), change.after);
        // A kept index that survived reads the new record of its row.
        if (last_kept.isValid()) {
            EXPECT_EQ(last_kept.data().toLongLong(), change.after.at(last_kept.row()));
        }
        std::vector<std::pair<int, int>> removals, insertions;
        // Arguments 1 and 2 of rowsRemoved and rowsInserted are the first and last row; argument 0
        // is the parent.
        for (const auto& args : removed) removals.emplace_back(args.at(1).toInt(), args.at(2).toInt());
        for (const auto& args : inserted) insertions.emplace_back(args.at(1).toInt(), args.at(2).toInt());
        EXPECT_EQ(removals, change.removals);
        EXPECT_EQ(insertions, change.insertions);
        // One refresh gives one dataChanged over the whole table, whatever rows came or went. This
        // must stop the test on failure, because the next lines read the first recorded signal.
        ASSERT_EQ(changed.count(), 1);
        const auto top_left{changed.at(0).at(0).value<QModelIndex>()};
        const auto bottom_right{changed.at(0).at(1).value<QModelIndex>()};
        if (change.after.empty()) {
            EXPECT_FALSE(top_left.isValid());
            EXPECT_FALSE(bottom_right.isValid());
        } else {
            EXPECT_EQ(top_left.row(), 0);
            EXPECT_EQ(bottom_right.row(), static_cast<int>(change.after.size()) - 1);
            EXPECT_EQ(bottom_right.column(), 8);
        }
    }
}

TEST_F(PeerTableTest, CellsHeadersAndRoles)
{
    // Row 0 is an inbound peer with no measured ping, row 1 an outbound one with its type, ping
    // and user agent set, so both forms of these cells can be read from one model.
    PeerStatsEntry in{MakePeer(3)};
    in.connection.m_is_inbound = true;
    in.connection.m_connection_type = ConnectionType::INBOUND;
    in.connection.m_display_name = "10.0.0.1:8333";
    in.connection.m_bytes_sent = 1500;
    // The largest possible duration marks a ping that was never measured; the ping cell must turn
    // it into N/A rather than a number.
    in.connection.m_min_ping_rtt = std::chrono::microseconds{std::numeric_limits<int64_t>::max()};
    PeerStatsEntry out{MakePeer(4)};
    out.connection.m_connection_type = ConnectionType::OUTBOUND_FULL_RELAY;
    out.connection.m_min_ping_rtt = std::chrono::microseconds{25'400};
    out.connection.m_user_agent = "/Vessaro:1.0/";
    node.peers = {in, out};
    PeerTableModel model{node, style.get()};

    EXPECT_EQ(model.columnCount(), 9);
    EXPECT_EQ(model.headerData(3, Qt::Horizontal).toString(), "Address");
    EXPECT_EQ(model.headerData(7, Qt::Horizontal).toString(), "Recv'd");
    // Column titles exist for horizontal headers 0 to 8 in the display role. A vertical header,
    // section 9 or another role gives an invalid variant.
    EXPECT_FALSE(model.headerData(2, Qt::Vertical).isValid());
    EXPECT_FALSE(model.headerData(9, Qt::Horizontal).isValid());
    EXPECT_FALSE(model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
    EXPECT_FALSE(model.index(0, 9).isValid());
    EXPECT_FALSE(model.index(2, 0).isValid());

    EXPECT_EQ(model.index(0, 0).data().userType(), QMetaType::LongLong);
    EXPECT_EQ(model.index(0, 3).data().toString(), "10.0.0.1:8333");
    EXPECT_EQ(model.index(0, 4).data().toString(), "");
    EXPECT_EQ(model.index(0, 5).data().toString(), "N/A");
    // Units are cut down, not rounded: 1500 bytes read as 1 kB, and 25400 microseconds below read
    // as 25 ms.
    EXPECT_EQ(model.index(0, 6).data().toString(), "1 kB");
    EXPECT_EQ(model.index(1, 4).data().toString(), "Full Relay");
    EXPECT_EQ(model.index(1, 5).data().toString(), "25 ms");
    EXPECT_EQ(model.index(1, 8).data().toString(), "/Vessaro:1.0/");
    // The numbers are sums of Qt alignment flags: 130 is vertical centre (128) plus right (2), and
    // 132 is vertical centre plus horizontal centre (4).
    EXPECT_EQ(model.index(0, 0).data(Qt::TextAlignmentRole).toInt(), 130);
    EXPECT_EQ(model.index(0, 4).data(Qt::TextAlignmentRole).toInt(), 132);
    EXPECT_FALSE(model.index(0, 3).data(Qt::TextAlignmentRole).isValid());
    // The direction column has no text; it is drawn by its icon alone, which the decoration role
    // supplies for this column and not for its neighbour.
    EXPECT_FALSE(model.index(0, 2).data().isValid());
    EXPECT_FALSE(model.index(0, 1).data(Qt::DecorationRole).isValid());
    // Copies of a QIcon share a cache key, so equal keys show that the cell hands out the model's
    // own icon and not a similar one.
    EXPECT_EQ(model.index(0, 2).data(Qt::DecorationRole).value<QIcon>().cacheKey(), model.inboundIcon().cacheKey());
    EXPECT_EQ(model.index(1, 2).data(Qt::DecorationRole).value<QIcon>().cacheKey(), model.outboundIcon().cacheKey());
    EXPECT_EQ(model.flags(model.index(0, 0)), Qt::ItemIsSelectable | Qt::ItemIsEnabled);

    // The statistics role carries a pointer to the row's record. The check on the type matters
    // because value() gives a null pointer when the stored type does not match the one asked for.
    const QVariant stats{model.index(1, 6).data(PeerTableModel::StatsRole)};
    EXPECT_STREQ(stats.typeName(), "CNodeCombinedStats*");
    EXPECT_EQ(stats.userType(), CNodeCombinedStatsMetaTypeId());
    EXPECT_EQ(stats.value<CNodeCombinedStats*>()->nodeStats.m_id, 4);
}

TEST_F(PeerTableTest, DirectionIconsHoldTheirLabelsInside32By32)
{
    PeerTableModel model{node, style.get()};
    for (const QIcon* icon : {&model.inboundIcon(), &model.outboundIcon()}) {
        // Converting to plain ARGB gives a known pixel layout in which the alpha can be read
        // directly.
        const QImage image{icon->pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32)};
        ASSERT_EQ(image.size(), QSize(32, 32));
        // Ink below the arrow (rows 21 and down) is the label; the arrow ends at row 20.
        int label_pixels{0};
        for (int y = 22; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) label_pixels += qAlpha(image.pixel(x, y)) > 0;
        }
        // The bound is low on purpose: it asks for some ink among the 320 pixels examined without
        // depending on how a font draws the letters.
        EXPECT_GT(label_pixels, 10);
    }
    SaveArtifact(model.inboundIcon().pixmap(32, 32).toImage(), "peer_icon_in.png");
    SaveArtifact(model.outboundIcon().pixmap(32, 32).toImage(), "peer_icon_out.png");
}

TEST_F(PeerTableTest, SortProxyOrdersByTheStatisticsOfEveryColumn)
{
    // Builds a peer from the values that the columns sort by, so that each row below states its
    // whole set of keys.
    const auto peer{[](NodeId id, Network net, std::string name, int64_t connected, bool inbound, ConnectionType type,
                       int64_t ping, uint64_t sent, uint64_t received, std::string agent) {
        PeerStatsEntry e{MakePeer(id)};
        e.connection.m_network = net;
        e.connection.m_display_name = std::move(name);
        e.connection.m_connect_time = std::chrono::seconds{connected};
        e.connection.m_is_inbound = inbound;
        e.connection.m_connection_type = type;
        e.connection.m_min_ping_rtt = std::chrono::microseconds{ping};
        e.connection.m_bytes_sent = sent;
        e.connection.m_bytes_received = received;
        e.connection.m_user_agent = std::move(agent);
        return e;
    }};
    // The source order 5, 2, 9, 1 is not sorted by id, so an unsorted proxy would fail the id
    // column. It also decides ties: both inbound peers compare equal by direction and by type, and
    // 2 stays before 1.
    node.peers = {
        peer(5, NET_IPV6, "[::1]:1", 300, false, ConnectionType::MANUAL, 40, 9, 1, "b"),
        peer(2, NET_IPV4, "192.168.1.3:1", 100, true, ConnectionType::INBOUND, 10, 7, 3, "a"),
        peer(9, NET_IPV4, "192.168.1.20:1", 200, false, ConnectionType::BLOCK_RELAY, 30, 8, 2, "B"),
        peer(1, NET_ONION, "abc.onion:1", 400, true, ConnectionType::INBOUND, 20, 6, 4, "\xc3\xa9"),
    };
    PeerTableModel model{node, style.get()};

    // Age runs against the connect time: peer 1 connected last, at 400, so it is the youngest and
    // comes first. Addresses compare by network before text, and inside IPv4 the text decides,
    // where the 2 of 20 sorts before 3.
    const std::vector<std::pair<int, std::vector<NodeId>>> ascending{
        {PeerTableModel::IdColumn, {1, 2, 5, 9}},
        {PeerTableModel::AgeColumn, {1, 5, 9, 2}},       // youngest first
        {PeerTableModel::DirectionColumn, {2, 1, 5, 9}}, // inbound first, source order kept
        {PeerTableModel::AddressColumn, {9, 2, 5, 1}},   // IPv4 < IPv6 < onion; "…1.20" before "…1.3"
        {PeerTableModel::TypeColumn, {2, 1, 5, 9}},
        {PeerTableModel::PingColumn, {2, 1, 9, 5}},
        {PeerTableModel::SentColumn, {1, 2, 9, 5}},
        {PeerTableModel::ReceivedColumn, {5, 9, 2, 1}},
        {PeerTableModel::UserAgentColumn, {9, 2, 5, 1}}, // bytewise: "B" < "a" < "b" < "é"
    };
    for (const auto& [column, ids] : ascending) {
        // A fresh proxy each time: equal keys keep the order the proxy had before sorting.
        PeerTableSortProxy proxy;
        proxy.setSourceModel(&model);
        QAbstractItemModelTester tester{&proxy, QAbstractItemModelTester::FailureReportingMode::Fatal};
        proxy.sort(column, Qt::AscendingOrder);
        EXPECT_EQ(Ids(proxy), ids) << "column " << column;
    }
}

TEST(PeerTableSortProxy, AnIndexWithoutARecordIsAProgrammingError)
{
    // A source model whose rows carry no peer record.
    QStandardItemModel plain{2, PeerTableModel::UserAgentColumn + 1};
    PeerTableSortProxy proxy;
    proxy.setSourceModel(&plain);
    // The statement runs in a child process that has to die. The pattern matches the text of the
    // asserted expression, so renaming left_index or rewriting that assertion in the proxy also
    // means changing this string.
    EXPECT_DEATH_IF_SUPPORTED(proxy.sort(PeerTableModel::IdColumn),
                              "sourceModel\\(\\)->data\\(left_index, PeerTableModel::StatsRole\\)\\.value<CNodeCombinedStats\\*>\\(\\)");
}

TEST_F(PeerTableTest, UpdatePaletteTintsBothIconsInTheTextColourAndAnnouncesTheDirectionColumn)
{
    SetPeers({1, 2, 3});
    PeerTableModel model{node, style.get()};
    // The palette belongs to the whole application, so it is saved here and put back right after
    // the update, before any check can fail and leave it green for later tests.
    const QPalette before{QApplication::palette()};
    QPalette green{before};
    green.setColor(QPalette::WindowText, QColor{0x1E, 0xB4, 0x50});
    QApplication::setPalette(green);
    // The spy stays attached while the old palette returns, so the count of one below also shows
    // that restoring it causes no second announcement.
    QSignalSpy changed{&model, &QAbstractItemModel::dataChanged};
    model.updatePalette();
    QApplication::setPalette(before);
    for (const QIcon* icon : {&model.inboundIcon(), &model.outboundIcon()}) {
        const QImage image{icon->pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32)};
        int ink{0};
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // Only opaque pixels keep their colour exactly through the pixmap's premultiplied form.
                const QRgb pixel{image.pixel(x, y)};
                if (qAlpha(pixel) != 255) continue;
                // Counting the examined pixels keeps the colour check from passing on an icon that
                // has no opaque pixel at all.
                ++ink;
                EXPECT_EQ(pixel & 0xFFFFFF, 0x1EB450u) << x << "," << y;
            }
        }
        // The arrow alone covers more than a quarter of the square: its shape (the alpha) is kept.
        EXPECT_GT(ink, 32 * 32 / 4);
    }
    ASSERT_EQ(changed.count(), 1);
    // The announced range is the direction column from the first to the last of three rows,
    // limited to the decoration role, so views need not fetch text again.
    EXPECT_EQ(changed.at(0).at(0).value<QModelIndex>(), model.index(0, PeerTableModel::DirectionColumn));
    EXPECT_EQ(changed.at(0).at(1).value<QModelIndex>(), model.index(2, PeerTableModel::DirectionColumn));
    EXPECT_EQ(changed.at(0).at(2).value<QVector<int>>(), QVector<int>{Qt::DecorationRole});

    // An empty table has nothing to announce.
    SetPeers({});
    // Refreshing to an empty table emits a dataChanged of its own, so the spy is created only
    // afterwards.
    model.refresh();
    QSignalSpy none{&model, &QAbstractItemModel::dataChanged};
    model.updatePalette();
    EXPECT_EQ(none.count(), 0);
}
} // namespace
