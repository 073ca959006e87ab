// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/bantablemodel.h>
#include <qt/clientmodel.h>
#include <qt/optionsmodel.h>
#include <qt/peertablemodel.h>
#include <qt/platformstyle.h>
#include <qt/rpcconsole.h>
#include <qt/test/scripted_node.h>
#include <qt/test/util.h>
#include <test/lib/scoped_chain.h>

#include <chainparams.h>
#include <netbase.h>
#include <util/time.h>

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {
constexpr int64_t NOW{1'700'000'000};

/** A node with two peers that records bans and disconnections. */
class PeersNode : public ScriptedNode
{
public:
    std::vector<std::pair<CNetAddr, int64_t>> banned;
    std::vector<CNetAddr> disconnected_addresses;
    std::vector<int64_t> disconnected_ids;

    bool ban(const CNetAddr& address, int64_t ban_time_offset) override
    {
        banned.emplace_back(address, ban_time_offset);
        bans[CSubNet{address}] = BanRecord{NOW, NOW + ban_time_offset};
        return true;
    }
    bool disconnectByAddress(const CNetAddr& address) override
    {
        disconnected_addresses.push_back(address);
        return true;
    }
    bool disconnectById(int64_t id) override
    {
        disconnected_ids.push_back(id);
        return true;
    }
};

PeerStatsEntry V1Peer()
{
    PeerStatsEntry peer{MakePeer(7)};
    peer.connection.m_display_name = "203.0.113.5:18444";
    peer.connection.m_address = CAddress{ResolveNumericService("203.0.113.5", 18444), NODE_NONE};
    peer.connection.m_network = NET_IPV4;
    peer.connection.m_is_inbound = true;
    peer.connection.m_connection_type = ConnectionType::INBOUND;
    peer.connection.m_transport_kind = TransportKind::V1;
    peer.connection.m_connect_time = std::chrono::seconds{NOW - 3725};
    peer.connection.m_last_send_time = std::chrono::seconds{NOW - 5};
    peer.connection.m_hb_compact_from = true;
    peer.connection.m_protocol_version = 70016;
    peer.connection.m_user_agent = "/Quintar:29.4.1/";
    peer.connection.m_bytes_sent = 1000;
    peer.have_sync_stats = true;
    peer.sync.sync_height = -1;
    peer.sync.common_height = 120;
    peer.sync.start_height = 99;
    peer.sync.relay_txs = true;
    peer.sync.addr_relay_enabled = false;
    peer.sync.addr_processed = 12;
    peer.sync.addr_rate_limited = 3;
    return peer;
}

PeerStatsEntry V2Peer()
{
    PeerStatsEntry peer{MakePeer(9)};
    peer.connection.m_display_name = "198.51.100.7:18444";
    peer.connection.m_address = CAddress{ResolveNumericService("198.51.100.7", 18444), NODE_NONE};
    peer.connection.m_network = NET_IPV4;
    peer.connection.m_connection_type = ConnectionType::OUTBOUND_FULL_RELAY;
    peer.connection.m_transport_kind = TransportKind::V2;
    peer.connection.m_session_id = "c0ffee";
    peer.connection.m_seen_local_address = "192.0.2.1:18444";
    peer.connection.m_connect_time = std::chrono::seconds{NOW - 60};
    peer.connection.m_hb_compact_to = true;
    peer.connection.m_hb_compact_from = true;
    peer.connection.m_permissions = NetPermissionFlags::BloomFilter | NetPermissionFlags::Mempool;
    peer.connection.m_mapped_as = 64512;
    // Version 0 (no version message yet) and no sync statistics: those fields stay "N/A".
    return peer;
}

class PeersTabTest : public testing::Test
{
protected:
    const ScopedChain m_selected_chain{ChainKind::REGTEST};
    QTemporaryDir settings_dir;
    PeersNode node;
    std::unique_ptr<PlatformStyle> style{PlatformStyle::ForPlatform("other")};
    std::unique_ptr<ClientModel> model;
    std::unique_ptr<RPCConsole> window;

    void SetUp() override
    {
        EnsureGuiResources();
        UseSettingsDirectory(settings_dir.path());
        QSettings{}.clear();
        SetMockTime(NOW);
        node.peers = {V1Peer(), V2Peer()};
        model = std::make_unique<ClientModel>(node, nullptr, style.get());
        window = std::make_unique<RPCConsole>(node, style.get());
        window->setClientModel(model.get());
        window->setTabFocus(RPCConsole::TabTypes::PEERS);
        window->resize(1000, 600);
        window->show();
        model->peerTableModel()->refresh();
    }
    void TearDown() override
    {
        window->setClientModel(nullptr);
        window.reset();
        model.reset();
        SetMockTime(0);
    }

    QString field(const char* name) const { return window->findChild<QLabel*>(name)->text(); }
    bool shown(const char* name) const { return window->findChild<QLabel*>(name)->isVisibleTo(window.get()); }
    //! Selects the rows of the peers with these ids, as a user's clicks would.
    void select(const std::vector<NodeId>& ids)
    {
        QTableView* table{window->peerTable()};
        table->clearSelection();
        for (int row = 0; row < table->model()->rowCount(); ++row) {
            const QModelIndex index{table->model()->index(row, PeerTableModel::IdColumn)};
            if (std::find(ids.begin(), ids.end(), index.data().toLongLong()) != ids.end()) {
                table->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
            }
        }
    }
    static QAction* Entry(QMenu* menu, const QString& text)
    {
        for (QAction* action : menu->actions()) {
            if (action->text() == text) return action;
        }
        return nullptr;
    }
};

TEST_F(PeersTabTest, AlternatingRowsFollowTheOptionOnBothTables)
{
    OptionsModel options{node};
    ClientModel with_options{node, &options, style.get()};
    window->setClientModel(&with_options);
    EXPECT_FALSE(window->peerTable()->alternatingRowColors());
    ASSERT_TRUE(options.setData(options.index(OptionsModel::PeersTabAlternatingRowColors), true, Qt::EditRole));
    EXPECT_TRUE(window->peerTable()->alternatingRowColors());
    EXPECT_TRUE(window->banTable()->alternatingRowColors());
    ASSERT_TRUE(options.setData(options.index(OptionsModel::PeersTabAlternatingRowColors), false, Qt::EditRole));
    EXPECT_FALSE(window->peerTable()->alternatingRowColors());
    EXPECT_FALSE(window->banTable()->alternatingRowColors());
    // Another model takes over: the old options no longer reach the tables.
    window->setClientModel(model.get());
    ASSERT_TRUE(options.setData(options.index(OptionsModel::PeersTabAlternatingRowColors), true, Qt::EditRole));
    EXPECT_FALSE(window->peerTable()->alternatingRowColors());
    with_options.stop();
}

TEST_F(PeersTabTest, PanelHiddenUntilOnePeerIsSelected)
{
    EXPECT_EQ(window->peerTable()->model()->rowCount(), 2);
    EXPECT_FALSE(window->peerDetailPanel()->isVisibleTo(window.get()));
    EXPECT_EQ(field("peerHeading"), "Select a peer to view detailed information.");
    select({7});
    EXPECT_TRUE(window->peerDetailPanel()->isVisibleTo(window.get()));
    select({7, 9});
    EXPECT_FALSE(window->peerDetailPanel()->isVisibleTo(window.get()));
    EXPECT_EQ(field("peerHeading"), "Select a peer to view detailed information.");
    select({9});
    EXPECT_TRUE(window->peerDetailPanel()->isVisibleTo(window.get()));
    // The hide button (key sequence Ctrl+X) clears the selection.
    auto* hide{window->findChild<QToolButton*>("hidePeersDetailButton")};
    EXPECT_EQ(hide->shortcut(), QKeySequence("Ctrl+X"));
    hide->click();
    EXPECT_TRUE(window->peerTable()->selectionModel()->selectedRows().isEmpty());
    EXPECT_FALSE(window->peerDetailPanel()->isVisibleTo(window.get()));
}

TEST_F(PeersTabTest, DetailsOfAV1PeerWithSyncStatistics)
{
    select({7});
    EXPECT_EQ(field("peerHeading"), "203.0.113.5:18444 (peer: 7)");
    EXPECT_EQ(field("peerPermissions"), "None");
    EXPECT_EQ(field("peerConnectionType"), "Inbound");
    EXPECT_EQ(field("peerTransportType"), "v1");
    EXPECT_FALSE(shown("peerSessionId"));
    EXPECT_FALSE(shown("peerSessionIdLabel"));
    EXPECT_EQ(field("peerNetwork"), "IPv4");
    EXPECT_EQ(field("peerVersion"), "70016");
    EXPECT_EQ(field("peerSubversion"), "/Quintar:29.4.1/");
    EXPECT_EQ(field("peerHighBandwidth"), "From");
    EXPECT_EQ(field("peerConnTime"), "1 h 2 m 5 s");
    EXPECT_EQ(field("peerLastBlock"), "Never");
    EXPECT_EQ(field("peerLastTx"), "Never");
    EXPECT_EQ(field("peerLastSend"), "5 s");
    EXPECT_EQ(field("peerBytesSent"), "1 kB");
    EXPECT_EQ(field("peerSyncHeight"), "Unknown");
    EXPECT_EQ(field("peerCommonHeight"), "120");
    EXPECT_EQ(field("peerHeight"), "99");
    EXPECT_EQ(field("peerRelayTxes"), "Yes");
    EXPECT_EQ(field("peerAddrRelayEnabled"), "No");
    EXPECT_EQ(field("peerAddrProcessed"), "12");
    EXPECT_EQ(field("peerAddrRateLimited"), "3");
    EXPECT_EQ(field("peerMappedAS"), "N/A");
}

TEST_F(PeersTabTest, DetailsOfAV2PeerWithoutSyncStatistics)
{
    select({7});
    select({9});
    EXPECT_EQ(field("peerHeading"), "198.51.100.7:18444 (peer: 9)<br />via 192.0.2.1:18444");
    EXPECT_EQ(field("peerTransportType"), "v2");
    EXPECT_TRUE(shown("peerSessionId"));
    EXPECT_EQ(field("peerSessionId"), "c0ffee");
    EXPECT_EQ(field("peerHighBandwidth"), "To/From");
    EXPECT_EQ(field("peerPermissions"), "bloomfilter & mempool");
    EXPECT_EQ(field("peerMappedAS"), "64512");
    EXPECT_EQ(field("peerConnectionType"), "Outbound Full Relay");
    // The selection change reset the first peer's values; this one supplies none of these.
    for (const char* name : {"peerVersion", "peerSubversion", "peerSyncHeight", "peerHeight", "peerRelayTxes", "timeoffset"}) {
        EXPECT_EQ(field(name), "N/A") << name;
    }
}

TEST_F(PeersTabTest, HighBandwidthTipListsTheThreeWords)
{
    const QString tip{window->findChild<QLabel*>("peerHighBandwidthLabel")->toolTip()};
    EXPECT_EQ(tip, QString::fromUtf8("High bandwidth BIP152 compact block relay: <ul><li>\"To\" – we selected the peer for high "
                                     "bandwidth relay</li><li>\"From\" – the peer selected us for high bandwidth relay</li><li>"
                                     "\"No\" – no high bandwidth relay selected</li></ul>"));
}

TEST_F(PeersTabTest, DefaultColumnWidths)
{
    EXPECT_EQ(window->peerTable()->columnWidth(PeerTableModel::AddressColumn), 200);
    EXPECT_EQ(window->peerTable()->columnWidth(PeerTableModel::PingColumn), 80);
    EXPECT_EQ(window->banTable()->columnWidth(BanTableModel::SubnetColumn), 200);
}

TEST_F(PeersTabTest, DisconnectEverySelectedPeer)
{
    select({7, 9});
    Entry(window->peerContextMenu(), "&Disconnect")->trigger();
    std::sort(node.disconnected_ids.begin(), node.disconnected_ids.end());
    EXPECT_EQ(node.disconnected_ids, (std::vector<int64_t>{7, 9}));
    EXPECT_TRUE(window->peerTable()->selectionModel()->selectedRows().isEmpty());
}

TEST_F(PeersTabTest, BanForAYearThenUnban)
{
    QStringList texts;
    for (QAction* action : window->peerContextMenu()->actions()) texts << action->text();
    EXPECT_EQ(texts, QStringList({"&Copy address", "", "&Disconnect", "Ban for 1 &hour", "Ban for 1 d&ay", "Ban for 1 &week",
                                  "Ban for 1 &year"}));
    EXPECT_FALSE(window->banTable()->isVisibleTo(window.get()));
    EXPECT_FALSE(window->findChild<QLabel*>("banHeading")->isVisibleTo(window.get()));

    select({7});
    Entry(window->peerContextMenu(), "Ban for 1 &year")->trigger();
    ASSERT_EQ(node.banned.size(), 1U);
    EXPECT_EQ(node.banned[0].first.ToAddressString(), "203.0.113.5");
    EXPECT_EQ(node.banned[0].second, 31536000);
    ASSERT_EQ(node.disconnected_addresses.size(), 1U);
    EXPECT_EQ(node.disconnected_addresses[0].ToAddressString(), "203.0.113.5");
    EXPECT_TRUE(window->peerTable()->selectionModel()->selectedRows().isEmpty());
    QApplication::processEvents();
    EXPECT_EQ(window->banTable()->model()->rowCount(), 1);
    EXPECT_TRUE(window->banTable()->isVisibleTo(window.get()));
    EXPECT_TRUE(window->findChild<QLabel*>("banHeading")->isVisibleTo(window.get()));

    window->banTable()->selectRow(0);
    Entry(window->banContextMenu(), "&Unban")->trigger();
    QApplication::processEvents();
    ASSERT_EQ(node.unbanned.size(), 1U);
    EXPECT_EQ(node.unbanned[0].ToSubnetString(), "203.0.113.5/32");
    EXPECT_EQ(window->banTable()->model()->rowCount(), 0);
    EXPECT_FALSE(window->banTable()->isVisibleTo(window.get()));
}

TEST_F(PeersTabTest, ContextMenuOnlyOverARow)
{
    // Far below the two rows: no menu opens (it would block in exec otherwise).
    window->showPeersTableContextMenu(QPoint{5, window->peerTable()->height() - 2});
    EXPECT_FALSE(window->peerContextMenu()->isVisible());
}

TEST_F(PeersTabTest, HeaderLayoutKeptAcrossWindows)
{
    window->peerTable()->setColumnWidth(PeerTableModel::AddressColumn, 321);
    window->hide();
    window->setClientModel(nullptr);
    window.reset();
    window = std::make_unique<RPCConsole>(node, style.get());
    window->setClientModel(model.get());
    EXPECT_EQ(window->peerTable()->columnWidth(PeerTableModel::AddressColumn), 321);
}

TEST_F(PeersTabTest, PeersAreRefreshedOnlyWhileTheWindowIsShown)
{
    auto* timer{model->peerTableModel()->findChild<QTimer*>()};
    ASSERT_TRUE(timer);
    EXPECT_TRUE(timer->isActive());
    window->hide();
    EXPECT_FALSE(timer->isActive());
    window->show();
    EXPECT_TRUE(timer->isActive());
    // Each tick asks the node again: a peer that connected since appears.
    const int rows{model->peerTableModel()->rowCount()};
    node.peers.push_back(MakePeer(77));
    ASSERT_TRUE(QMetaObject::invokeMethod(timer, "timeout"));
    EXPECT_EQ(model->peerTableModel()->rowCount(), rows + 1);
}

TEST_F(PeersTabTest, ScreenshotWithAPeerSelected)
{
    select({9});
    QTest::qWait(50);
    const QImage picture{window->grab().toImage()};
    SaveArtifact(picture, "node_window_peers.png");

    // The picture: the peer table beside the detail panel of the selected peer, on the peers tab.
    ASSERT_TRUE(window->peerDetailPanel()->isVisible());
    const QRect table{window->peerTable()->geometry()};
    const QRect panel{window->peerDetailPanel()->geometry()};
    EXPECT_LE(window->peerTable()->mapTo(window.get(), table.topLeft()).x(),
              window->peerDetailPanel()->mapTo(window.get(), QPoint(0, 0)).x());
    EXPECT_GT(panel.width(), 0);
    const QStringList texts{VisibleTexts(window.get())};
    EXPECT_TRUE(texts.contains("&Peers"));
    EXPECT_TRUE(texts.contains(field("peerHeading"))) << field("peerHeading").toStdString();
    // The selected row is drawn in the selection colour.
    QTableView* peers{window->peerTable()};
    const QModelIndex selected{peers->selectionModel()->selectedRows().value(0)};
    ASSERT_TRUE(selected.isValid());
    const QRect cell{peers->visualRect(selected.siblingAtColumn(PeerTableModel::AgeColumn))};
    // Left of the right-aligned age, where no text is drawn.
    const QColor pixel{PixelOf(picture, window.get(), peers->viewport(), QPoint(cell.left() + 4, cell.center().y()))};
    EXPECT_EQ(pixel, peers->palette().color(QPalette::Active, QPalette::Highlight)) << pixel.name().toStdString();
}

} // namespace
