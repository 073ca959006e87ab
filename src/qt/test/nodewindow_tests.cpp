// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/clientmodel.h>
#include <qt/platformstyle.h>
#include <qt/rpcconsole.h>
#include <qt/test/scripted_node.h>
#include <qt/test/util.h>

#include <chainparams.h>
#include <netbase.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {
using Tab = RPCConsole::TabTypes;

/** A node that reports connections and whether networking is on. */
class NetworkNode : public ScriptedNode
{
public:
    bool active{true};
    size_t in{2}, out{8};
    bool getNetworkActive() override { return active; }
    size_t getNodeCount(ConnectionDirection direction) override
    {
        switch (direction) {
        case ConnectionDirection::In: return in;
        case ConnectionDirection::Out: return out;
        case ConnectionDirection::Both: return in + out;
        case ConnectionDirection::None: return 0;
        }
        return 0;
    }
};

class NodeWindowTest : public testing::Test
{
protected:
    QTemporaryDir settings_dir;
    NetworkNode node;
    std::unique_ptr<PlatformStyle> style{PlatformStyle::ForPlatform("other")};
    void SetUp() override
    {
        EnsureGuiResources();
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_dir.path());
        SelectChainParams(ChainKind::REGTEST);
    }
};

TEST_F(NodeWindowTest, TabsTitlesAndShortcuts)
{
    RPCConsole window{node, style.get()};
    EXPECT_EQ(window.tabs(), (std::vector<Tab>{Tab::INFO, Tab::CONSOLE, Tab::GRAPH, Tab::PEERS}));
    EXPECT_EQ(window.windowTitle(), "Node window - [regtest]");
    window.addPairingTab();
    EXPECT_EQ(window.tabs(), (std::vector<Tab>{Tab::INFO, Tab::PAIRING, Tab::CONSOLE, Tab::GRAPH, Tab::PEERS}));
    EXPECT_EQ(window.tabTitle(Tab::PAIRING), "&Pairing");
    EXPECT_EQ(window.tabTitle(Tab::CONSOLE), "&Console");
    EXPECT_EQ(RPCConsole::tabShortcut(Tab::INFO), QKeySequence("Ctrl+I"));
    EXPECT_EQ(RPCConsole::tabShortcut(Tab::CONSOLE), QKeySequence("Ctrl+T"));
    EXPECT_EQ(RPCConsole::tabShortcut(Tab::GRAPH), QKeySequence("Ctrl+N"));
    EXPECT_EQ(RPCConsole::tabShortcut(Tab::PEERS), QKeySequence("Ctrl+P"));
    EXPECT_EQ(RPCConsole::tabShortcut(Tab::PAIRING), QKeySequence("Alt+5"));

    SelectChainParams(ChainKind::MAIN);
    RPCConsole main_window{node, style.get()};
    EXPECT_EQ(main_window.windowTitle(), "Node window");
    SelectChainParams(ChainKind::REGTEST);
}

TEST_F(NodeWindowTest, InformationTexts)
{
    ClientModel model{node, nullptr, style.get()};
    RPCConsole window{node, style.get()};
    node.active = false;
    node.local_addresses[*ResolveHost("1.2.3.4", false)] = LocalAddressInfo{1, 18444};
    node.local_addresses[*ResolveHost("ukeu3k5oycgaauneqgtnvselmt4yemvoilkln7jpvamvfx7dnkdq.b32.i2p", false)] = LocalAddressInfo{1, 0};
    window.setClientModel(&model);
    EXPECT_EQ(window.fieldText("numberOfConnections"), "10 (In: 2 / Out: 8) (Network activity disabled)");
    EXPECT_EQ(window.fieldText("localAddresses"),
              "1.2.3.4:18444, ukeu3k5oycgaauneqgtnvselmt4yemvoilkln7jpvamvfx7dnkdq.b32.i2p");
    EXPECT_EQ(window.fieldText("networkName"), "regtest");
    EXPECT_EQ(window.fieldText("mempoolSize"), "N/A");

    window.setMempoolSize(7, 1234567, 300000000);
    EXPECT_EQ(window.fieldText("mempoolNumberTxs"), "7");
    EXPECT_EQ(window.fieldText("mempoolSize"), "1.23 MB / 300.00 MB");
    window.setMempoolSize(7, 999999, 300000000);
    EXPECT_EQ(window.fieldText("mempoolSize"), "1000.00 kB / 300.00 MB");

    node.active = true;
    node.local_addresses.clear();
    window.setNetworkActive(true);
    EXPECT_EQ(window.fieldText("numberOfConnections"), "10 (In: 2 / Out: 8)");
    EXPECT_EQ(window.fieldText("localAddresses"), "None");

    window.updateTrafficStats(1500, 2'500'000);
    EXPECT_EQ(window.fieldText("lblBytesIn"), "1 kB");
    EXPECT_EQ(window.fieldText("lblBytesOut"), "2 MB");
    EXPECT_EQ(window.fieldText("lblGraphRange"), "30 m");
    window.on_sldGraphRange_valueChanged(288);
    EXPECT_EQ(window.fieldText("lblGraphRange"), "1 d");
    window.setClientModel(nullptr);
}

TEST_F(NodeWindowTest, EscapeClosesOnlyAWindow)
{
    QKeyEvent escape{QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier};
    RPCConsole window{node, style.get()};
    window.show();
    QCoreApplication::sendEvent(&window, &escape);
    EXPECT_FALSE(window.isVisible());

    QWidget main;
    auto* widget{new RPCConsole{node, style.get(), &main}};
    main.show();
    QCoreApplication::sendEvent(widget, &escape);
    EXPECT_TRUE(widget->isVisible());
}
TEST_F(NodeWindowTest, WarningsBannerOnlyAsAPageOfTheMainWindow)
{
    node.warnings = "Disk space is low<hr />Clock skew";
    ClientModel model{node, nullptr, style.get()};
    QWidget main;
    auto* widget{new RPCConsole{node, style.get(), &main}};
    widget->setClientModel(&model, 12, 1'700'000'000, 1.0);
    auto* banner{widget->findChild<QLabel*>("label_alerts")};
    ASSERT_TRUE(banner);
    EXPECT_TRUE(banner->isVisibleTo(&main));
    EXPECT_EQ(banner->text(), "Disk space is low<hr />Clock skew");
    // The tip known at start-up fills the block fields at once.
    EXPECT_EQ(widget->fieldText("numberOfBlocks"), "12");
    widget->updateAlerts("");
    EXPECT_FALSE(banner->isVisibleTo(&main));
    widget->setClientModel(nullptr);

    // As a window of its own the main window shows the warnings; the banner stays hidden.
    RPCConsole window{node, style.get()};
    window.setClientModel(&model);
    EXPECT_FALSE(window.findChild<QLabel*>("label_alerts")->isVisibleTo(&window));
    window.setClientModel(nullptr);
}

} // namespace
