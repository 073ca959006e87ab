// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/clientmodel.h>
#include <qt/platformstyle.h>
#include <qt/rpcconsole.h>
#include <qt/test/scripted_node.h>
#include <qt/test/util.h>
#include <test/lib/scoped_chain.h>

#include <chainparams.h>
#include <common/system.h>
#include <logging.h>
#include <netbase.h>
#include <qt/guiutil.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QSettings>
#include <QFile>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTemporaryDir>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <utility>

namespace {
using Tab = RPCConsole::TabTypes;

/** A node that reports connections and whether networking is on. */
class NetworkNode : public ScriptedNode
{
public:
    bool active{true};
    // The tests read these as "In: 2 / Out: 8", with a total of 10.
    size_t in{2}, out{8};
    bool getNetworkActive() override { return active; }
    // Both is the sum of the two fields, so a test that changes one count keeps the total
    // consistent.
    size_t getNodeCount(ConnectionDirection direction) override
    {
        switch (direction) {
        case ConnectionDirection::In: return in;
        case ConnectionDirection::Out: return out;
        case ConnectionDirection::Both: return in + out;
        case ConnectionDirection::None: return 0;
        }
        // Reached only for a value that is not one of the enumerators. The switch has no default,
        // so a compiler can still warn about an enumerator that is not handled.
        return 0;
    }
};

// Windows and client models are locals of the test bodies, so they are gone before the members
// here. That matters because the windows are given a reference to the node and the bare pointer
// from style.get().
class NodeWindowTest : public testing::Test
{
protected:
    const ScopedChain m_selected_chain{ChainKind::REGTEST};
    // A new directory for each test, as the fixture is built anew each time, and it is removed
    // with the fixture. No stored window geometry passes from one test to the next.
    QTemporaryDir settings_dir;
    NetworkNode node;
    std::unique_ptr<PlatformStyle> style{PlatformStyle::ForPlatform("other")};
    void SetUp() override
    {
        EnsureGuiResources();
        // Has to come before any window is built: the geometry test counts on finding no stored
        // key at its start.
        UseSettingsDirectory(settings_dir.path());
    }
};

TEST_F(NodeWindowTest, TabsTitlesAndShortcuts)
{
    RPCConsole window{node, style.get()};
    EXPECT_EQ(window.tabs(), (std::vector<Tab>{Tab::INFO, Tab::CONSOLE, Tab::GRAPH, Tab::PEERS}));
    EXPECT_EQ(window.windowTitle(), "Node window - [regtest]");
    // The pairing tab goes in second place, yet its shortcut is Alt+5: shortcuts belong to the tab
    // type and do not follow the position in the window.
    window.addPairingTab();
    EXPECT_EQ(window.tabs(), (std::vector<Tab>{Tab::INFO, Tab::PAIRING, Tab::CONSOLE, Tab::GRAPH, Tab::PEERS}));
    EXPECT_EQ(window.tabTitle(Tab::PAIRING), "&Pairing");
    EXPECT_EQ(window.tabTitle(Tab::CONSOLE), "&Console");
    EXPECT_EQ(RPCConsole::tabShortcut(Tab::INFO), QKeySequence("Ctrl+I"));
    EXPECT_EQ(RPCConsole::tabShortcut(Tab::CONSOLE), QKeySequence("Ctrl+T"));
    EXPECT_EQ(RPCConsole::tabShortcut(Tab::GRAPH), QKeySequence("Ctrl+N"));
    EXPECT_EQ(RPCConsole::tabShortcut(Tab::PEERS), QKeySequence("Ctrl+P"));
    EXPECT_EQ(RPCConsole::tabShortcut(Tab::PAIRING), QKeySequence("Alt+5"));

    // From here on the main chain is selected over the fixture's regtest, so only the window built
    // next goes without the bracketed chain name in its title.
    const ScopedChain main_chain{ChainKind::MAIN};
    RPCConsole main_window{node, style.get()};
    EXPECT_EQ(main_window.windowTitle(), "Node window");
}

TEST_F(NodeWindowTest, InformationTexts)
{
    ClientModel model{node, nullptr, style.get()};
    RPCConsole window{node, style.get()};
    // The node is set up before the model is attached, because the texts are read straight after
    // attaching, with no notification in between.
    node.active = false;
    node.local_addresses[*ResolveHost("1.2.3.4", false)] = LocalAddressInfo{1, 18444};
    node.local_addresses[*ResolveHost("ukeu3k5oycgaauneqgtnvselmt4yemvoilkln7jpvamvfx7dnkdq.b32.i2p", false)] = LocalAddressInfo{1, 0};
    window.setClientModel(&model);
    EXPECT_EQ(window.fieldText("numberOfConnections"), "10 (In: 2 / Out: 8) (Network activity disabled)");
    EXPECT_EQ(window.fieldText("localAddresses"),
              "1.2.3.4:18444, ukeu3k5oycgaauneqgtnvselmt4yemvoilkln7jpvamvfx7dnkdq.b32.i2p");
    EXPECT_EQ(window.fieldText("networkName"), "regtest");
    // Attaching the model does not fill the mempool fields; they wait for the first
    // setMempoolSize.
    EXPECT_EQ(window.fieldText("mempoolSize"), "N/A");

    window.setMempoolSize(7, 1234567, 300000000);
    EXPECT_EQ(window.fieldText("mempoolNumberTxs"), "7");
    EXPECT_EQ(window.fieldText("mempoolSize"), "1.23 MB / 300.00 MB");
    // The unit is chosen before rounding: 999999 is below one million, so it stays in kB, and
    // 999.999 rounded to two decimals gives 1000.00 kB and not 1.00 MB.
    window.setMempoolSize(7, 999999, 300000000);
    EXPECT_EQ(window.fieldText("mempoolSize"), "1000.00 kB / 300.00 MB");

    node.active = true;
    node.local_addresses.clear();
    // Changing the node's fields tells the window nothing. This call makes it write both the
    // connection count and the local addresses again.
    window.setNetworkActive(true);
    EXPECT_EQ(window.fieldText("numberOfConnections"), "10 (In: 2 / Out: 8)");
    EXPECT_EQ(window.fieldText("localAddresses"), "None");

    // Traffic totals are shown in whole units with the fraction dropped: 1500 bytes give 1 kB and
    // 2'500'000 give 2 MB, unlike the two decimals of the mempool size.
    window.updateTrafficStats(1500, 2'500'000);
    EXPECT_EQ(window.fieldText("lblBytesIn"), "1 kB");
    EXPECT_EQ(window.fieldText("lblBytesOut"), "2 MB");
    EXPECT_EQ(window.fieldText("lblGraphRange"), "30 m");
    // One slider step is five minutes: the initial 6 gives 30 m, and 288 * 5 = 1440 minutes gives
    // 1 d. The slot is called directly, so the slider itself does not move.
    window.on_sldGraphRange_valueChanged(288);
    EXPECT_EQ(window.fieldText("lblGraphRange"), "1 d");
    window.setClientModel(nullptr);
}

TEST_F(NodeWindowTest, EscapeClosesOnlyAWindow)
{
    // sendEvent delivers at once and does not take ownership, so one event on the stack serves
    // both windows, and the result can be checked without running the event loop.
    QKeyEvent escape{QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier};
    RPCConsole window{node, style.get()};
    window.show();
    QCoreApplication::sendEvent(&window, &escape);
    EXPECT_FALSE(window.isVisible());

    QWidget main;
    // Having a parent is what makes this a page and not a window. The parent owns it and deletes
    // it when main goes out of scope.
    auto* widget{new RPCConsole{node, style.get(), &main}};
    // isVisible() is true only if the ancestors are shown too, so without this the last check
    // would fail whatever Escape did.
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
    // main is never shown here. isVisibleTo asks whether the banner would appear if main were,
    // which leaves just the banner's own hidden flag to decide.
    EXPECT_TRUE(banner->isVisibleTo(&main));
    EXPECT_EQ(banner->text(), "Disk space is low<hr />Clock skew");
    // The tip known at start-up fills the block fields at once.
    EXPECT_EQ(widget->fieldText("numberOfBlocks"), "12");
    // An empty text hides the banner. This changes the widget only: node.warnings stays set, so
    // the parentless window below hides its banner although there is something to warn about.
    widget->updateAlerts("");
    EXPECT_FALSE(banner->isVisibleTo(&main));
    widget->setClientModel(nullptr);

    // As a window of its own the main window shows the warnings; the banner stays hidden.
    RPCConsole window{node, style.get()};
    window.setClientModel(&model);
    EXPECT_FALSE(window.findChild<QLabel*>("label_alerts")->isVisibleTo(&window));
    window.setClientModel(nullptr);
}

TEST_F(NodeWindowTest, InformationRowsHeadingsAndToolTips)
{
    ClientModel model{node, nullptr, style.get()};
    RPCConsole window{node, style.get()};
    auto* grid{window.findChild<QGridLayout*>("gridLayout")};
    ASSERT_TRUE(grid);
    QStringList first_column;
    QStringList headings;
    for (int row = 0; row < grid->rowCount(); ++row) {
        QLayoutItem* item{grid->itemAtPosition(row, 0)};
        // An empty cell gives a null item, and an item that is a layout or spacer gives a null
        // widget, which qobject_cast passes on as null. Such rows are skipped.
        auto* label{item ? qobject_cast<QLabel*>(item->widget()) : nullptr};
        if (!label) continue;
        first_column << label->text();
        // Headings are told from ordinary rows by their bold font alone, so a change of font in
        // the form changes this list.
        if (label->font().bold()) headings << label->text();
    }
    EXPECT_EQ(first_column, QStringList({"General", "Client version", "User Agent", "Datadir", "Blocksdir", "Startup time",
                                         "Expiry time", "Network", "Name", "Number of connections", "Local Addresses",
                                         "Block chain", "Current block height", "Last block time", "Memory Pool",
                                         "Current number of transactions", "Memory usage"}));
    EXPECT_EQ(headings, QStringList({"General", "Network", "Block chain", "Memory Pool"}));
    const auto tip{[&](const char* name) { return window.findChild<QLabel*>(name)->toolTip(); }};
    // The option name starts with U+2011, the non-breaking hyphen, which keeps it from being split
    // at a line end. An ordinary '-' would look much the same but fail the comparison.
    EXPECT_EQ(tip("dataDir"), QString::fromUtf8("To specify a non-default location of the data directory use the '\u2011datadir' option."));
    EXPECT_EQ(tip("blocksDir"),
              QString::fromUtf8("To specify a non-default location of the blocks directory use the '\u2011blocksdir' option."));
    EXPECT_EQ(tip("localAddresses"),
              "Network addresses that your Vessaro node is currently using to communicate with other nodes.");

    auto* open{window.findChild<QPushButton*>("openDebugLogfileButton")};
    ASSERT_TRUE(open);
    EXPECT_EQ(open->text(), "&Open");
    EXPECT_FALSE(open->autoDefault());
    EXPECT_EQ(open->toolTip(), "Open the Vessaro Tolvy Zund debug log file from the current data directory. This can take a few "
                               "seconds for large log files.");
    EXPECT_EQ(window.findChild<QLabel*>("labelDebugLogfile")->text(), "Debug log file");
    // The button sits in column 2 beside the memory pool rows.
    int row{-1}, column{-1}, row_span{0}, column_span{0};
    // Row 14 is the "Memory Pool" heading, counting the labels above from 0, and a span of 3 takes
    // the button down to row 16, "Memory usage". The column span is fetched only because the call
    // demands it.
    grid->getItemPosition(grid->indexOf(window.findChild<QVBoxLayout*>("verticalLayoutDebugButton")), &row, &column, &row_span,
                          &column_span);
    EXPECT_EQ(row, 14);
    EXPECT_EQ(column, 2);
    EXPECT_EQ(row_span, 3);

    // The expiry row: empty before the model, then the software expiry time or "Never".
    EXPECT_EQ(window.fieldText("expiryTime"), "");
    // The expiry time is a global shared with other tests, so it is put back after the loop.
    const int64_t saved_expiry{g_software_expiry_time};
    // Both sides of the "below 1" rule: 0 and -5 read "Never", the default reads as a date.
    for (const int64_t expiry : {int64_t{0}, int64_t{-5}, DEFAULT_SOFTWARE_EXPIRY}) {
        g_software_expiry_time = expiry;
        // A new window per value, since the row is filled when the model is attached.
        RPCConsole fresh{node, style.get()};
        fresh.setClientModel(&model);
        EXPECT_EQ(fresh.fieldText("expiryTime"), expiry < 1 ? "Never" : GUIUtil::FormatDateTime(DEFAULT_SOFTWARE_EXPIRY)) << expiry;
        fresh.setClientModel(nullptr);
    }
    g_software_expiry_time = saved_expiry;
}

TEST_F(NodeWindowTest, OpenButtonOpensTheDebugLog)
{
    QTemporaryDir dir;
    const fs::path saved{GlobalLogger().m_file_path};
    // The button opens the path held by the global logger, so that path is pointed at a file of
    // this test for the time being.
    GlobalLogger().m_file_path = GUIUtil::PathFromQString(dir.filePath("debug.log"));
    QFile log{dir.filePath("debug.log")};
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.close();
    QList<QUrl> opened;
    // The hook receives the URL in place of the desktop, so no program is started. It refers to
    // the local list and therefore must be unset before the list goes out of scope.
    GUIUtil::SetDesktopOpenHook([&](const QUrl& url) {
        opened << url;
        return true;
    });
    RPCConsole window{node, style.get()};
    window.findChild<QPushButton*>("openDebugLogfileButton")->click();
    // Hook and path are put back before the ASSERT below, which leaves the test at once when it
    // fails.
    GUIUtil::SetDesktopOpenHook(nullptr);
    GlobalLogger().m_file_path = saved;
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.front().toLocalFile(), dir.filePath("debug.log"));
}

TEST_F(NodeWindowTest, GeometryIsCentredFirstAndRestoredLater)
{
    QRect moved;
    {
        // The inner scope matters: the geometry is stored when the window is destroyed, so the key
        // is absent while it lives and present right after the closing brace.
        RPCConsole window{node, style.get()};
        window.show();
        // The first start's size, or what the layout needs at least.
        EXPECT_EQ(window.size(), QSize(740, 430).expandedTo(window.minimumSizeHint()));
        const QRect screen{QGuiApplication::primaryScreen()->availableGeometry()};
        // manhattanLength adds the horizontal and vertical distances; two pixels in total leave
        // room for halving odd sizes.
        EXPECT_LE((window.frameGeometry().center() - screen.center()).manhattanLength(), 2);
        EXPECT_FALSE(QSettings().contains("RPCConsoleWindowGeometry"));
        window.setGeometry(40, 50, 700, 420);
        // Read back and not assumed to be 40, 50, 700, 420, as the layout's minimum or the window
        // system may have adjusted it.
        moved = window.geometry();
    }
    EXPECT_TRUE(QSettings().contains("RPCConsoleWindowGeometry"));
    RPCConsole again{node, style.get()};
    again.show();
    EXPECT_EQ(again.geometry(), moved);

    // As the main window's page the window keeps no geometry of its own.
    QSettings().remove("RPCConsoleWindowGeometry");
    {
        QWidget main;
        auto* page{new RPCConsole{node, style.get(), &main}};
        main.show();
        EXPECT_TRUE(page->isVisible());
    }
    EXPECT_FALSE(QSettings().contains("RPCConsoleWindowGeometry"));
}

TEST_F(NodeWindowTest, TrafficLegendLinesAreDrawnInTheirColours)
{
    RPCConsole window{node, style.get()};
    // The graph tab must be in front before the window is grabbed, or the legend would not be in
    // the picture.
    window.setTabFocus(RPCConsole::TabTypes::GRAPH);
    window.show();
    const QImage picture{window.grab().toImage()};
    SaveArtifact(picture, "node_window_traffic.png");
    // Each legend line, a sunken line ten pixels wide, shows as rows of its colour (the colours
    // of the graph's curves) and nothing else: no pixel of it is drawn in another colour.
    for (const auto& [name, colour] : {std::pair{"RecievedLine", QColor(0, 255, 0)}, std::pair{"SentLine", QColor(255, 0, 0)}}) {
        SCOPED_TRACE(name);
        const auto* line{window.findChild<QFrame*>(name)};
        ASSERT_TRUE(line);
        ASSERT_EQ(line->width(), 10);
        // The top left corner of the parent serves as the background sample, so pixels of that
        // colour within the line are not counted as strays.
        const QColor background{PixelOf(picture, &window, line->parentWidget(), QPoint(0, 0))};
        int coloured_rows{0};
        QStringList strays;
        for (int y = 0; y < line->height(); ++y) {
            int coloured{0};
            for (int x = 0; x < line->width(); ++x) {
                const QColor pixel{PixelOf(picture, &window, line, QPoint(x, y))};
                if (pixel == colour) {
                    ++coloured;
                } else if (pixel != background) {
                    strays << QString("%1,%2 %3").arg(x).arg(y).arg(pixel.name());
                }
            }
            // Only a row coloured over its full width counts: nine coloured pixels and one of
            // background leave no stray, but do not make a coloured row either.
            if (coloured == line->width()) ++coloured_rows;
        }
        EXPECT_GE(coloured_rows, 1);
        EXPECT_TRUE(strays.isEmpty()) << strays.join("; ").toStdString();
    }
}

TEST_F(NodeWindowTest, TrafficLegendSliderAndThemedButtons)
{
    RPCConsole window{node, style.get()};
    // "Recieved" is how the object names are spelled, and findChild needs them exactly so; the
    // text the user sees is "Received".
    for (const char* name : {"bottomFrame", "groupBox", "RecievedBox", "SentBox", "RecievedLine", "SentLine"}) {
        EXPECT_TRUE(window.findChild<QWidget*>(name)) << name;
    }
    EXPECT_EQ(window.findChild<QLabel*>("Recieved")->text(), "Received");
    EXPECT_EQ(window.findChild<QLabel*>("Sent")->text(), "Sent");
    EXPECT_EQ(window.findChild<QFrame*>("RecievedLine")->palette().color(QPalette::WindowText), QColor(0, 255, 0));
    EXPECT_EQ(window.findChild<QFrame*>("SentLine")->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    auto* slider{window.findChild<QSlider*>("sldGraphRange")};
    ASSERT_TRUE(slider);
    // With five minutes to a step, a page of 12 moves the range by one hour.
    EXPECT_EQ(slider->pageStep(), 12);
    EXPECT_EQ(slider->minimumWidth(), 105);
    EXPECT_EQ(slider->value(), 6);
    EXPECT_EQ(window.findChild<QLabel*>("lblGraphRange")->minimumWidth(), 60);
    // Looking a type up by its name gives UnknownType unless it has been registered, which queued
    // signals carrying it depend on.
    EXPECT_NE(QMetaType::type("TabTypes"), QMetaType::UnknownType);

    // A palette change tints the detail panel's hide button (and the log button, where buttons show icons) anew.
    auto* hide{window.findChild<QToolButton*>("hidePeersDetailButton")};
    ASSERT_TRUE(hide);
    // A null icon has a cache key of its own, so without this check a first icon set later would
    // pass for a new tint.
    ASSERT_FALSE(hide->icon().isNull());
    // The key changes when the icon is replaced or altered, which shows the tinting without
    // comparing pixels.
    const qint64 before{hide->icon().cacheKey()};
    QPalette dark{window.palette()};
    dark.setColor(QPalette::Window, Qt::black);
    // The widget gets its palette change event within this call, so the icon can be checked on the
    // next line.
    window.setPalette(dark);
    EXPECT_NE(hide->icon().cacheKey(), before);
}

} // namespace
