// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <chainparams.h>
#include <interfaces/node.h>
#include <kernel/notifications_interface.h>
#include <node/interface_ui.h>
#include <qt/askpassphrasedialog.h>
#include <qt/askpassphrasedialogform.h>
#include <qt/blockview.h>
#include <qt/clientmodel.h>
#include <qt/guiutil.h>
#include <qt/mempoolstats.h>
#include <qt/modaloverlay.h>
#include <qt/netwatch.h>
#include <qt/networkstyle.h>
#include <qt/platformstyle.h>
#include <qt/rpcconsole.h>
#include <qt/test/app/recording_node.h>
#include <qt/test/modal_answerer.h>
#include <qt/test/util.h>
#include <qt/sendcoinsrecipient.h>
#include <qt/vessarogui.h>
#include <qt/walletframe.h>
#include <qt/winshutdownmonitor.h>
#include <test/lib/forced_option.h>
#include <qt/wintaskbarprogress.h>
#include <test/lib/scoped_chain.h>
#include <util/translation.h>

#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPointer>
#include <QProgressDialog>
#include <QSignalSpy>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>
#include <string>
#include <utility>
#include <vector>

namespace {

// Gives the image a status bar label is expected to show for a resource, for comparing pixels
// instead of names.
QImage IconImage(const QString& resource)
{
    return ThemedIconImage(resource, VessaroGUI::STATUSBAR_ICONSIZE);
}

// A window built along with the fixture, so whatever its constructor reads has to be declared
// above it. Tests drive it either by calling its slots directly or, after attach(), through the
// client model's signals.
class VessaroGUITest : public testing::Test
{
protected:
    const ScopedChain m_selected_chain{ChainKind::REGTEST};
    // The window is detached while the client model still exists, so that it does not keep a
    // pointer to a destroyed object.
    void TearDown() override
    {
        window.attachClientModel(nullptr);
        client_model.reset();
    }

    // Attaches the window to a client model that has no options model. The model is created on the
    // first call and reused later. The default block time of 0 means 1970, so a test that needs an
    // up-to-date start passes the current time.
    void attach(int block_height = 0, int64_t block_time = 0)
    {
        interfaces::BlockAndHeaderTipInfo tip{};
        tip.block_height = block_height;
        tip.block_time = block_time;
        if (!client_model) client_model = std::make_unique<ClientModel>(node, nullptr, platform_style.get());
        window.attachClientModel(client_model.get(), &tip);
    }
    // Reports a block of the given age with the progress fixed at one half. What the tests vary is
    // the count, which moves the spinner, and the age, which decides whether the window counts as
    // behind.
    void setBlocks(int count, int64_t age_seconds)
    {
        window.setNumBlocks(count, QDateTime::currentDateTime().addSecs(-age_seconds), 0.5, SyncType::Blocks,
                            SynchronizationState::INIT_DOWNLOAD);
    }
    QAction* action(const char* name) const { return window.findChild<QAction*>(name); }

    // The node window reads the chain when it is built, with the window.
    const ScopedChain chain_selected{ChainKind::REGTEST};
    // These cases are the window of a run without wallets; the window reads the choice when it is built.
    ForcedOption no_wallets{"disablewallet", "1"};
    // Declared before the window, which keeps using it. Tests set its connections and its shutdown
    // state to steer what the window finds.
    RecordingNode node;
    std::unique_ptr<PlatformStyle> platform_style{PlatformStyle::ForPlatform("other")};
    std::unique_ptr<const NetworkStyle> network_style{NetworkStyle::forChain(ChainKind::REGTEST)};
    VessaroGUI window{node, platform_style.get(), network_style.get()};
    // Empty until attach(), and declared last so that it is destroyed before the window and the
    // node.
    std::unique_ptr<ClientModel> client_model;
};

// Checks the same actions twice. Quitting, the Qt notice and the command-line help work from the
// start; the others are switched on by the first show.
TEST_F(VessaroGUITest, ActionsBeforeAndAfterTheFirstShow)
{
    struct ActionCase {
        const char* name;
        const char* text;
        QKeySequence shortcut;
        QAction::MenuRole role;
        // The state right after construction. After the show all of the cases are expected to be
        // enabled, so that needs no field of its own.
        bool enabled_before_show;
    };
    const ActionCase cases[]{
        {"quitAction", "E&xit", QKeySequence("Ctrl+Q"), QAction::QuitRole, true},
        {"aboutAction", "&About Vessaro Tolvy Zund", QKeySequence(), QAction::AboutRole, false},
        {"aboutQtAction", "About &Qt", QKeySequence(), QAction::AboutQtRole, true},
        {"optionsAction", "&Options…", QKeySequence(), QAction::PreferencesRole, false},
        {"openRPCConsoleAction", "Node window", QKeySequence(), QAction::TextHeuristicRole, false},
        {"mempoolStatsAction", "&Mempool Statistics", QKeySequence(), QAction::TextHeuristicRole, false},
        {"helpMessageAction", "&Command-line options", QKeySequence(), QAction::NoRole, true},
    };
    for (const auto& c : cases) {
        QAction* a{action(c.name)};
        ASSERT_TRUE(a) << c.name;
        EXPECT_EQ(a->text(), c.text);
        EXPECT_EQ(a->shortcut(), c.shortcut) << c.name;
        EXPECT_EQ(a->menuRole(), c.role) << c.name;
        EXPECT_EQ(a->isEnabled(), c.enabled_before_show) << c.name;
    }
    window.show();
    for (const auto& c : cases) EXPECT_TRUE(action(c.name)->isEnabled()) << c.name;
    EXPECT_EQ(window.windowTitle(), "Vessaro Tolvy Zund - [regtest]");
}

// Finds the menus by position: 0 is File, 1 is Settings. Without wallets each of these two is left
// with a single entry, which must be the window's own action and not a copy with the same text.
TEST_F(VessaroGUITest, MenusWithoutWallets)
{
    QStringList titles;
    for (QAction* menu : window.menuBar()->actions()) titles << menu->text();
    EXPECT_EQ(titles, QStringList({"&File", "&Settings", "&Window", "&Help"}));
    const QList<QAction*> file{window.menuBar()->actions().at(0)->menu()->actions()};
    ASSERT_EQ(file.size(), 1);
    EXPECT_EQ(file.front(), action("quitAction"));
    const QList<QAction*> settings{window.menuBar()->actions().at(1)->menu()->actions()};
    ASSERT_EQ(settings.size(), 1);
    EXPECT_EQ(settings.front(), action("optionsAction"));
}

// Ninety minutes are 5400 seconds. A block aged 5399 seconds is still up to date, one aged 5400 is
// not. The lower value leaves just under a second for the time that passes between making the
// timestamp and judging it.
TEST_F(VessaroGUITest, UpToDateBelowNinetyMinutes)
{
    attach();
    setBlocks(7, 5399);
    // The window is never shown here, so isVisible() would be false whatever the bar's state.
    // isVisibleTo() asks whether the bar would appear along with the window.
    EXPECT_FALSE(window.progressBar()->isVisibleTo(&window));
    EXPECT_EQ(GUIUtil::LabelImage(window.blocksIcon()), IconImage(":/icons/synced"));
    EXPECT_TRUE(window.blocksIcon()->toolTip().contains("Up to date"));
    setBlocks(8, 5400);
    EXPECT_TRUE(window.progressBar()->isVisibleTo(&window));
    EXPECT_TRUE(window.progressLabel()->isVisibleTo(&window));
    // The reported progress of 0.5 on a bar that runs to 1000000000.
    EXPECT_EQ(window.progressBar()->value(), 500000000);
    // The node has been given no connections, and that takes precedence over naming the stage of
    // the sync.
    EXPECT_EQ(window.progressLabel()->text(), "Connecting to peers…");
    EXPECT_TRUE(window.blocksIcon()->toolTip().contains("Catching up…"));
}

TEST_F(VessaroGUITest, FallingBehindLeavesTheNodeWindowUncovered)
{
    // Without wallets the node window is the central widget: the sync overlay, which stands over a
    // wallet frame, does not slide over it by itself; a click on the progress bar still shows it.
    window.show();
    attach();
    // 100000 seconds are nearly 28 hours, well past the ninety-minute limit.
    setBlocks(3, 100000);
    // Proves that the window does regard itself as behind, so that the absent overlay below is a
    // decision and not a missed update.
    ASSERT_TRUE(window.progressBar()->isVisible());
    ModalOverlay* overlay{window.modalOverlay()};
    EXPECT_FALSE(overlay->layerShown());
    EXPECT_FALSE(overlay->isVisible());
    for (const QString& text : VisibleTexts(&window)) EXPECT_NE(text, "Number of blocks left");
    setBlocks(4, 0);
    EXPECT_FALSE(overlay->layerShown());
    // Behind again, but now the overlay is asked for explicitly, and then it does come.
    setBlocks(5, 100000);
    window.showModalOverlay();
    EXPECT_TRUE(overlay->layerShown());
}

// The taskbar object follows the progress bar: shown at 50 percent for a progress of 0.5 while
// behind, and withdrawn once a recent block arrives.
TEST_F(VessaroGUITest, TaskbarProgressKeepsItsState)
{
    // The native window handle that the taskbar object is compared with exists only after the
    // window has been created on the desktop.
    window.show();
    attach();
    setBlocks(1, 100000);
    EXPECT_TRUE(window.taskbarProgress()->shown());
    EXPECT_EQ(window.taskbarProgress()->percent(), 50);
    EXPECT_EQ(window.taskbarProgress()->window(), window.windowHandle());
    setBlocks(2, 10);
    EXPECT_FALSE(window.taskbarProgress()->shown());
}

// The monitor passes every end-of-session notice on and does not merge repeats, so the callback
// has to cope with being called again.
TEST(WinShutdownMonitor, SessionEndAsksForShutdown)
{
    int calls{0};
    WinShutdownMonitor monitor{[&] { ++calls; }, nullptr};
    monitor.sessionEnding();
    monitor.sessionEnding();
    EXPECT_EQ(calls, 2);
}

// The icon shows the frame the spinner was on, and the counter then moves on. After the first
// count the counter is 1 and the picture is 000. Repeating the same count changes neither.
TEST_F(VessaroGUITest, SpinnerAdvancesOnlyOnNewCountsAndWraps)
{
    attach();
    setBlocks(1, 100000);
    EXPECT_EQ(window.spinnerFrame(), 1);
    EXPECT_EQ(GUIUtil::LabelImage(window.blocksIcon()), IconImage(":/animation/spinner-000"));
    setBlocks(1, 100000);
    EXPECT_EQ(window.spinnerFrame(), 1);
    // Adds 35 new counts to the first one. With 36 pictures, 000 to 035, the counter is back at 0
    // while the last picture is showing.
    for (int count = 2; count <= 36; ++count) setBlocks(count, 100000);
    EXPECT_EQ(window.spinnerFrame(), 0);
    EXPECT_EQ(GUIUtil::LabelImage(window.blocksIcon()), IconImage(":/animation/spinner-035"));
}

// A long delay, 400 days, needs a wider text than three hours. The bar keeps the widest minimum it
// has had, so it does not jump about as the text gets shorter.
TEST_F(VessaroGUITest, ProgressBarNeverShrinks)
{
    attach();
    setBlocks(1, 400LL * 24 * 3600);
    const int wide{window.progressBar()->minimumWidth()};
    EXPECT_GT(wide, 0);
    setBlocks(2, 3 * 3600);
    EXPECT_EQ(window.progressBar()->minimumWidth(), wide);
}

// The steps are 0, then 1 to 3, 4 to 6 and 7 to 9, and the last icon for whatever falls outside,
// including a negative count. The cases sit on the edges of the steps, where a wrong comparison
// would show.
TEST_F(VessaroGUITest, ConnectionIcons)
{
    attach();
    const std::pair<int, const char*> cases[]{
        {0, ":/icons/connect_0"}, {1, ":/icons/connect_1"}, {3, ":/icons/connect_1"}, {4, ":/icons/connect_2"},
        {6, ":/icons/connect_2"}, {7, ":/icons/connect_3"}, {9, ":/icons/connect_3"}, {-1, ":/icons/connect_4"},
        {10, ":/icons/connect_4"}};
    for (const auto& [count, icon] : cases) {
        // The node is given the same number as the slot, so that the two cannot disagree whichever
        // of them the window reads.
        node.connections = count;
        window.setNumConnections(count);
        EXPECT_EQ(GUIUtil::LabelImage(window.connectionsControl()), IconImage(icon)) << count;
        // Qt fills in %n only for counts of 0 and more.
        if (count >= 0) {
            // The "(s)" is literal: without a translation loaded, Qt puts in the number but
            // chooses no plural form.
            const QString line{QString::number(count) + " active connection(s) to Vessaro network."};
            EXPECT_TRUE(window.connectionsControl()->toolTip().contains(line)) << count;
        }
    }
    EXPECT_TRUE(window.connectionsControl()->toolTip().contains("10 active connection(s) to Vessaro network."));
    node.network_active = false;
    // Network off wins over the connection count, which still stands at 10 from the last case.
    window.setNetworkActive(false);
    EXPECT_EQ(GUIUtil::LabelImage(window.connectionsControl()), IconImage(":/icons/network_disabled"));
    EXPECT_TRUE(window.connectionsControl()->toolTip().contains("Network activity disabled."));
}

TEST_F(VessaroGUITest, HeaderSyncLabelHasOneDecimal)
{
    attach();
    // With no connections the label would say that it is connecting to peers, and the stage and
    // its percentage would not appear.
    node.connections = 1;
    // Blocks from the network and headers 6000 s behind: 10 missing after height 90.
    window.setNumBlocks(90, QDateTime::currentDateTime().addSecs(-6000 * 10), 0, SyncType::HeadersPresync,
                        SynchronizationState::INIT_DOWNLOAD);
    // 60000 s / 600 = 100 missing: 100 / 190 * 90 = 47.4 %.
    EXPECT_EQ(window.progressLabel()->text(), "Pre-syncing Headers (47.4%)…");
}

// Sends the same event twice. Up to date, the status bar shows the hover text; while behind, the
// window keeps it out so that it does not cover the progress.
TEST_F(VessaroGUITest, StatusTipsSwallowedWhileSyncing)
{
    window.show();
    // The tip is as old as now. The default of 0 would have the window behind from the start, and
    // the first check would fail.
    attach(0, QDateTime::currentSecsSinceEpoch());
    QStatusTipEvent tip{"hovered"};
    QApplication::sendEvent(&window, &tip);
    EXPECT_EQ(window.statusBar()->currentMessage(), "hovered");
    // Removes the first text, so that an empty message afterwards can only mean that the second
    // event was swallowed.
    window.statusBar()->clearMessage();
    setBlocks(1, 100000);
    QApplication::sendEvent(&window, &tip);
    EXPECT_EQ(window.statusBar()->currentMessage(), "");
}

// An untitled message gets its kind in front of the text, as in "Warning: disk low". A title of
// the caller's own replaces that, and the text stays bare.
TEST_F(VessaroGUITest, MessageStyles)
{
    struct MessageCase {
        QString title;
        unsigned int style;
        QString box_text;
    };
    const MessageCase cases[]{
        {"", UiSignalInterface::STYLE_WARNING, "Warning: disk low"},
        {"", UiSignalInterface::STYLE_ERROR, "Error: disk low"},
        {"Custom", UiSignalInterface::STYLE_ERROR, "disk low"},
    };
    for (const auto& c : cases) {
        // A new answerer for each case, so that its list starts empty and must hold exactly one
        // text afterwards.
        ModalAnswerer answerer{QMessageBox::Ok};
        bool ret{false};
        window.message(c.title, "disk low", c.style, &ret);
        ASSERT_EQ(answerer.texts().size(), 1);
        EXPECT_EQ(answerer.texts().front(), c.box_text);
        // The flag starts as false, so true shows that the Ok answer was carried back to the
        // caller.
        EXPECT_TRUE(ret);
    }
    // A non-modal message becomes a notification, no box.
    ModalAnswerer answerer;
    window.message("", "just so you know", UiSignalInterface::STYLE_INFORMATION);
    QApplication::processEvents();
    EXPECT_TRUE(answerer.texts().isEmpty());
}

// The relay is called off the GUI thread and returns only when the box has been answered. This
// thread therefore has to keep handling events until then; joining at once would leave each thread
// waiting for the other.
TEST_F(VessaroGUITest, RelayFromAnotherThreadBlocksForModalMessages)
{
    ModalAnswerer answerer{QMessageBox::Ok};
    bool answer{false};
    std::thread node_thread{[&] {
        answer = VessaroGUI::relayNodeMessage(&window, Untranslated("a <b> & c\nline"), "", UiSignalInterface::STYLE_ERROR);
    }};
    while (answerer.texts().isEmpty()) QTest::qWait(10);
    // Joining also makes the other thread's write to answer visible here, so the value is read
    // only after this.
    node_thread.join();
    EXPECT_TRUE(answer);
    // The message is plain text shown in a rich-text box: angle brackets and the ampersand are
    // escaped first, and the newline is turned into a line break.
    EXPECT_TRUE(answerer.texts().front().startsWith("Error: a &lt;b&gt; &amp; c<br>")) << answerer.texts().front().toStdString();
}

// The text names the counterpart once, by label if there is one and otherwise by address. The call
// with "rent" has both and shows only the label. With no wallet name given there is no wallet
// line.
TEST_F(VessaroGUITest, IncomingTransactionTexts)
{
    // Uses the same formatter as the code under test, so the expected texts do not depend on how
    // amounts are written. The plus sign is checked separately.
    const QString amount{VessaroUnits::formatAmountWithUnit(VessaroUnit::VSR, 150000000, true)};
    EXPECT_TRUE(amount.startsWith("+"));
    EXPECT_EQ(VessaroGUI::incomingTransactionText("2026-12-18", VessaroUnit::VSR, 150000000, "Received with", "kvrt1qaddr", ""),
              "Date: 2026-12-18\nAmount: " + amount + "\nType: Received with\nAddress: kvrt1qaddr\n");
    EXPECT_EQ(VessaroGUI::incomingTransactionText("2026-12-18", VessaroUnit::VSR, 150000000, "Sent to", "kvrt1qaddr", "rent"),
              "Date: 2026-12-18\nAmount: " + amount + "\nType: Sent to\nLabel: rent\n");
    // Information: a notification, never a box.
    ModalAnswerer answerer;
    // A negative amount with label, address and wallet left empty goes through the notification
    // without opening a box.
    window.incomingTransaction("2026-12-18", VessaroUnit::VSR, -1, "Sent to", "", "", "");
    QApplication::processEvents();
    EXPECT_TRUE(answerer.texts().isEmpty());
}

// One signal per URL, in the order dropped. The scheme is not looked at here, so a file URL is
// passed on like the others and the receiver has to sort them out.
TEST_F(VessaroGUITest, ThreeDroppedUrlsGiveThreeUris)
{
    QSignalSpy spy{&window, &VessaroGUI::receivedURI};
    QMimeData data;
    data.setUrls({QUrl("vessaro:a"), QUrl("vessaro:b"), QUrl("file:///tmp/x")});
    QDropEvent drop{QPointF(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier};
    // Delivered straight to the window's event handler: a drop outside a real drag is not routed.
    static_cast<QObject&>(window).event(&drop);
    ASSERT_EQ(spy.count(), 3);
    EXPECT_EQ(spy.at(0).at(0).toString(), "vessaro:a");
    EXPECT_EQ(spy.at(2).at(0).toString(), "file:///tmp/x");
}

// Polling does nothing until the node reports a shutdown, and then asks once for the quit. The
// second half follows the progress dialog to its deletion.
TEST_F(VessaroGUITest, DetectShutdownAndProgressDialog)
{
    QSignalSpy quit{&window, &VessaroGUI::quitRequested};
    window.detectShutdown();
    EXPECT_EQ(quit.count(), 0);
    node.startShutdown();
    window.detectShutdown();
    EXPECT_EQ(quit.count(), 1);

    window.showProgress("Rescanning…", 0);
    // A guarded pointer turns null when its object is destroyed, which tells letting go of the
    // dialog apart from deleting it.
    QPointer<QProgressDialog> dialog{window.progressDialog()};
    ASSERT_TRUE(dialog);
    window.showProgress("Rescanning…", 100);
    EXPECT_FALSE(window.progressDialog());
    // The dialog is deleted later, through a posted event, and nothing here runs an event loop
    // that would deliver it.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(dialog);
}

// Two message boxes are open, one run from inside the other's event loop. The poll has to close
// them from the top down and hold the quit back until the last exec() has returned, because both
// boxes are children of the window that goes away with it.
TEST_F(VessaroGUITest, ShutdownPollAnswersOpenBoxesBeforeTheWindowGoes)
{
    QSignalSpy quit{&window, &VessaroGUI::quitRequested};
    QMessageBox outer{QMessageBox::Information, "Migration Successful", "done", QMessageBox::Ok, &window};
    QMessageBox inner{QMessageBox::Question, "Close wallet", "sure?", QMessageBox::Yes | QMessageBox::Cancel, &window};
    // Yes is the default on purpose: if the poll accepted the default instead of cancelling, the
    // recorded step would say so.
    inner.setDefaultButton(QMessageBox::Yes);
    std::vector<std::string> steps;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &window, &VessaroGUI::pollShutdown);
    // A box the poll leaves open is closed here after a long while, so that the test fails instead of hanging.
    QTimer rescue;
    rescue.setSingleShot(true);
    QObject::connect(&rescue, &QTimer::timeout, [&] {
        steps.push_back("rescued");
        inner.done(QMessageBox::Yes);
        outer.done(QMessageBox::Ok);
    });
    rescue.start(60'000);
    // Runs once outer.exec() has started its event loop, which is what puts the second box on top
    // of the first.
    QTimer::singleShot(0, [&] {
        // Nothing asked the node to stop: the box is the user's to answer.
        window.pollShutdown();
        steps.push_back(outer.isVisible() ? "outer open" : "outer closed");
        node.startShutdown();
        // Started before inner.exec(), which blocks here; the timer goes on firing inside that
        // box's own event loop.
        poll.start(5);
        // A box opened from under another: the top one is answered first, as cancelled.
        const int answer{inner.exec()};
        steps.push_back(answer == QMessageBox::Yes ? "inner answered yes" : "inner cancelled");
        // The inner call has returned but outer.exec() is still further down the stack, so a quit
        // at this point would be too early.
        steps.push_back(quit.count() == 0 ? "window kept while outer open" : "window gone under outer");
    });
    outer.exec();
    steps.push_back("outer closed");
    // Gives the next polls up to 1000 waits of 5 ms, about five seconds, to ask for the quit. It
    // ends early on success or after a rescue.
    for (int i = 0; i < 1000 && quit.count() == 0 && !steps.empty() && steps.back() != "rescued"; ++i) {
        QTest::qWait(5);
    }
    // The rescue timer must not fire once the result is being judged, or it would add a step of
    // its own.
    rescue.stop();
    EXPECT_EQ(steps, (std::vector<std::string>{"outer open", "inner cancelled", "window kept while outer open", "outer closed"}));
    EXPECT_EQ(quit.count(), 1);
}

// `stop` while the passphrase dialog asks whether a new wallet is to be encrypted: the poll closes the
// box, and that is no yes, so no passphrase comes out and the dialog is rejected.
TEST_F(VessaroGUITest, AQuestionTheShutdownPollClosesConfirmsNothing)
{
    // The dialog writes the accepted passphrase here. It has to stay empty when the question is
    // not confirmed.
    SecureString out;
    AskPassphraseDialog dialog{AskPassphraseDialog::EncryptWallet, &window, &out};
    // Both fields get the same text, so that the dialog gets past its comparison and reaches the
    // questions.
    dialog.form()->passEdit2->setText("pw");
    dialog.form()->passEdit3->setText("pw");
    QStringList asked;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Null when nothing modal is open or when the modal widget is not a message box; the timer
        // then simply tries again.
        auto* box{qobject_cast<QMessageBox*>(QApplication::activeModalWidget())};
        // The timer can fire several times while one box is open. Comparing the text with the last
        // one recorded makes sure that each question is handled once.
        if (!box || (!asked.isEmpty() && asked.back() == box->text())) return;
        asked.push_back(box->text());
        if (asked.size() == 1) {
            // The first question is answered by the user; `stop` comes while the second is open.
            box->button(QMessageBox::Yes)->click();
            node.startShutdown();
        } else {
            window.pollShutdown();
        }
    });
    // Has to be running before accept(), which does not return until its questions are answered.
    // An interval of 0 fires whenever the event loop is idle.
    poll.start(0);
    dialog.accept();
    poll.stop();
    ASSERT_EQ(asked.size(), 2);
    EXPECT_TRUE(asked[1].startsWith("<qt>Your wallet is about to be encrypted. ")) << asked[1].toStdString();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_TRUE(out.empty());
}

// Without wallets the node window fills the main window, and the Window menu gives access to its
// tabs. Menu entries and tabs have to keep the same order, since the test pairs them by position.
TEST_F(VessaroGUITest, NodeWindowIsTheCentralWidgetWithItsPairingTab)
{
    using Tab = RPCConsole::TabTypes;
    ASSERT_TRUE(window.nodeWindow());
    EXPECT_EQ(window.centralWidget(), window.nodeWindow());
    EXPECT_EQ(window.nodeWindow()->tabs(), (std::vector<Tab>{Tab::INFO, Tab::PAIRING, Tab::CONSOLE, Tab::GRAPH, Tab::PEERS}));
    // The Window menu ends with one entry per node-window tab, in the window's order.
    const QList<QAction*> entries{window.menuBar()->actions().at(2)->menu()->actions()};
    ASSERT_GE(entries.size(), 5);
    const QStringList expected{"&Information", "&Pairing", "&Console", "&Network Traffic", "&Peers"};
    const QList<QKeySequence> keys{QKeySequence("Ctrl+I"), QKeySequence("Alt+5"), QKeySequence("Ctrl+T"),
                                   QKeySequence("Ctrl+N"), QKeySequence("Ctrl+P")};
    for (int i = 0; i < 5; ++i) {
        // Counts from the end, because other entries may come before these five. In a menu of
        // eight, i = 0 gives index 3 and i = 4 gives index 7.
        QAction* entry{entries.at(entries.size() - 5 + i)};
        EXPECT_EQ(entry->text(), expected.at(i));
        EXPECT_EQ(entry->shortcut(), keys.at(i));
    }
    auto* tabs{window.nodeWindow()->findChild<QTabWidget*>("tabWidget")};
    entries.at(entries.size() - 1)->trigger();
    EXPECT_EQ(tabs->currentWidget()->objectName(), "tab_peers");
    // Third from the end: Peers is last, Network Traffic before it, then Console.
    entries.at(entries.size() - 3)->trigger();
    EXPECT_EQ(tabs->currentWidget()->objectName(), "tab_console");
}

// Follows the client model's signals from the tip handed over at the attach, through block, header
// and connection updates, to the detach, after which the same signals must have no effect.
TEST_F(VessaroGUITest, ClientModelSignalsReachTheStatusBarAndTheNodeWindow)
{
    attach(4, QDateTime::currentSecsSinceEpoch() - 100000);
    EXPECT_EQ(window.nodeWindow()->fieldText("numberOfBlocks"), "4");
    EXPECT_TRUE(window.progressBar()->isVisibleTo(&window));

    const QDateTime now{QDateTime::currentDateTime()};
    Q_EMIT client_model->numBlocksChanged(12, now, 1.0, SyncType::Blocks, SynchronizationState::POST_INIT);
    EXPECT_EQ(window.nodeWindow()->fieldText("numberOfBlocks"), "12");
    EXPECT_EQ(window.nodeWindow()->fieldText("lastBlockTime"), GUIUtil::FormatDateTime(now));
    EXPECT_FALSE(window.progressBar()->isVisibleTo(&window));
    EXPECT_EQ(GUIUtil::LabelImage(window.blocksIcon()), IconImage(":/icons/synced"));
    // Header tips move the status bar only.
    Q_EMIT client_model->numBlocksChanged(20, now, 1.0, SyncType::Headers, SynchronizationState::POST_INIT);
    // The header signal carried 20, but this field counts blocks and keeps the 12 from the last
    // block signal.
    EXPECT_EQ(window.nodeWindow()->fieldText("numberOfBlocks"), "12");

    node.connections = 5;
    Q_EMIT client_model->numConnectionsChanged(5);
    EXPECT_EQ(GUIUtil::LabelImage(window.connectionsControl()), IconImage(":/icons/connect_2"));
    // The node was given one number for every question about connections, so total, incoming and
    // outgoing all read 5 and do not add up.
    EXPECT_TRUE(window.nodeWindow()->fieldText("numberOfConnections").startsWith("5 (In: 5 / Out: 5)"));

    // The connection indicator's menu opens the peers tab.
    QAction* show_peers{nullptr};
    // The menu entry is found by its text among all actions below the window.
    for (QAction* a : window.findChildren<QAction*>()) {
        if (a->text() == "Show Peers tab") show_peers = a;
    }
    ASSERT_TRUE(show_peers);
    show_peers->trigger();
    EXPECT_EQ(window.nodeWindow()->findChild<QTabWidget*>("tabWidget")->currentWidget()->objectName(), "tab_peers");

    // Detached at shutdown: no more updates, and no menu is left to use.
    window.attachClientModel(nullptr);
    EXPECT_EQ(window.clientModel(), nullptr);
    EXPECT_TRUE(window.menuBar()->actions().isEmpty());
    // The client model is still alive and emits as before. The field staying at 12 shows that the
    // connections were cut, not that the sender had gone.
    Q_EMIT client_model->numBlocksChanged(30, now, 1.0, SyncType::Blocks, SynchronizationState::POST_INIT);
    EXPECT_EQ(window.nodeWindow()->fieldText("numberOfBlocks"), "12");
}

// The window is created on the first trigger and kept. A second trigger leads to the same object,
// so there is never a second one beside it.
TEST_F(VessaroGUITest, MempoolStatisticsWindowOpensOnce)
{
    attach();
    // The statistics action is disabled until the first show, and triggering a disabled action
    // does nothing.
    window.show();
    EXPECT_EQ(window.mempoolStatsWindow(), nullptr);
    window.findChild<QAction*>("mempoolStatsAction")->trigger();
    MempoolStats* stats{window.mempoolStatsWindow()};
    ASSERT_TRUE(stats);
    EXPECT_TRUE(stats->isVisible());
    window.findChild<QAction*>("mempoolStatsAction")->trigger();
    EXPECT_EQ(window.mempoolStatsWindow(), stats);
}

// Unlike the statistics window, each trigger opens another view. The main window offers no list of
// them, so they are counted among the application's top-level widgets.
TEST_F(VessaroGUITest, EveryBlockVisualizerTriggerOpensAViewThatGoesWithTheModel)
{
    attach();
    window.show();
    QAction* open{window.findChild<QAction*>("blockViewAction")};
    ASSERT_TRUE(open);
    EXPECT_EQ(open->text(), "Block &Visualizer");
    open->trigger();
    open->trigger();
    const auto views{[] {
        int count{0};
        // The comparison gives true or false, which adds 1 for a block view and 0 for any other
        // widget.
        for (QWidget* w : QApplication::topLevelWidgets()) count += qobject_cast<GuiBlockView*>(w) != nullptr;
        return count;
    }};
    EXPECT_EQ(views(), 2);
    // Shutdown: the client model stops, every block view lets go of it and deletes itself.
    client_model->stop();
    // The views delete themselves through posted events, which have to be delivered before they
    // are counted again.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(views(), 0);
}

// Besides saving a picture, checks it at a few points that hold in any style: the overlay's place,
// the texts on show, a dark corner and the two halves of the progress bar.
TEST_F(VessaroGUITest, Screenshot)
{
    window.show();
    attach();
    setBlocks(3, 100000);
    // Brought in by hand, because in a run without wallets falling behind does not do it.
    window.modalOverlay()->slideLayer(false, true);
    // Until the overlay has slid all the way in (slow builds take longer).
    QTest::qWait(400);
    // After the first 400 ms, waits in steps of 25 ms for up to ten seconds more. The slide is
    // over when the overlay stands at the origin of its parent.
    for (int i = 0; i < 400 && window.modalOverlay()->pos() != QPoint(0, 0); ++i) QTest::qWait(25);
    const QImage picture{window.grab().toImage()};
    SaveArtifact(picture, "main_window_syncing.png");

    // The picture: the overlay has slid over the whole central widget, with its rows and button;
    // the status bar shows the progress and how far behind the node is.
    ModalOverlay* overlay{window.modalOverlay()};
    ASSERT_TRUE(overlay->isVisible());
    EXPECT_EQ(overlay->geometry(), window.centralWidget()->rect());
    const QStringList texts{VisibleTexts(&window)};
    for (const QString& text : {QString("Number of blocks left"), QString("Last block time"), QString("Progress"),
                                QString("Estimated time left until synced"), QString("Hide"), QString("Connecting to peers…")}) {
        EXPECT_TRUE(texts.contains(text)) << text.toStdString();
    }
    EXPECT_TRUE(window.progressBar()->isVisible());
    EXPECT_TRUE(window.progressBar()->format().endsWith(" behind"));
    EXPECT_TRUE(window.progressBar()->geometry().intersects(window.statusBar()->rect()));
    // The backdrop darkens what lies under it: a corner of the overlay is near black.
    auto* backdrop{overlay->findChild<QWidget*>("bgWidget")};
    ASSERT_TRUE(backdrop);
    // Grey runs from 0 to 255, so below 60 is dark. The point lies three pixels in from the
    // backdrop's corner, away from its contents.
    EXPECT_LT(qGray(PixelOf(picture, &window, backdrop, QPoint(3, 3)).rgb()), 60);
    // The bar's filled half and its empty half differ.
    const QRect bar{window.progressBar()->rect()};
    // Samples at one eighth and seven eighths of the width. With progress at one half, a bar 400
    // pixels wide changes at 200, and the samples at 50 and 350 are well clear of that.
    EXPECT_NE(PixelOf(picture, &window, window.progressBar(), QPoint(bar.width() / 8, bar.height() / 2)),
              PixelOf(picture, &window, window.progressBar(), QPoint(bar.width() * 7 / 8, bar.height() / 2)));
}

} // namespace

namespace {

/** The main window of a run with wallets, before any wallet is loaded. */
class VessaroGUIWalletTest : public testing::Test
{
protected:
    // Finds an action by object name, or gives null.
    QAction* action(const char* name) const { return window.findChild<QAction*>(name); }

    // Declared first, because the network style and the window below are constructed with this
    // chain selected.
    const ScopedChain chain_selected{ChainKind::REGTEST};
    RecordingNode node;
    std::unique_ptr<PlatformStyle> platform_style{PlatformStyle::ForPlatform("other")};
    std::unique_ptr<const NetworkStyle> network_style{NetworkStyle::forChain(ChainKind::REGTEST)};
    // Built without the forced "disablewallet" of the other fixture, which is what gives it a
    // wallet frame. There is no TearDown() here, so a test that attaches a client model detaches
    // it itself.
    VessaroGUI window{node, platform_style.get(), network_style.get()};
};

// With wallets the wallet frame takes the centre and the node window is not a child of the main
// window. The toolbar holds the five tabs as checkable actions, with the overview checked at the
// start.
TEST_F(VessaroGUIWalletTest, WalletFrameIsTheCentralWidgetWithTheTabsToolbar)
{
    ASSERT_TRUE(window.walletFrame());
    EXPECT_EQ(window.centralWidget(), window.walletFrame());
    EXPECT_NE(window.nodeWindow()->parentWidget(), &window);
    struct TabCase {
        const char* name;
        const char* text;
        const char* shortcut;
        const char* tip;
    };
    const TabCase tabs[]{
        {"overviewAction", "&Overview", "Alt+1", "Show general overview of wallet"},
        {"sendCoinsAction", "&Send", "Alt+2", "Send coins to a Vessaro address"},
        {"receiveCoinsAction", "&Receive", "Alt+3", "Request payments (generates QR codes and vessaro: URIs)"},
        {"historyAction", "&Transactions", "Alt+4", "Browse transaction history"},
        {"pairingAction", "&Pairing", "Alt+5", "Pair other software or devices with your node"},
    };
    auto* toolbar{window.findChild<QToolBar*>("tabsToolbar")};
    ASSERT_TRUE(toolbar);
    for (const TabCase& c : tabs) {
        QAction* a{action(c.name)};
        ASSERT_TRUE(a) << c.name;
        EXPECT_EQ(a->text(), c.text);
        EXPECT_EQ(a->shortcut(), QKeySequence(c.shortcut)) << c.name;
        EXPECT_EQ(a->statusTip(), c.tip);
        EXPECT_TRUE(a->isCheckable());
        EXPECT_TRUE(toolbar->actions().contains(a)) << c.name;
    }
    EXPECT_TRUE(action("overviewAction")->isChecked());
    // Without a wallet the wallet pages cannot be reached; pairing always can.
    EXPECT_FALSE(action("sendCoinsAction")->isEnabled());
    // Backing up needs a loaded wallet too, so it is off for the same reason as sending.
    EXPECT_FALSE(action("backupWalletAction")->isEnabled());
    EXPECT_TRUE(action("pairingAction")->isEnabled());
    // Without a controller no wallet can be created yet.
    EXPECT_FALSE(action("createWalletAction")->isEnabled());
    // The selector shows from the second wallet on.
    EXPECT_FALSE(window.walletSelectorAction()->isVisible());
    // Triggering must both switch the page and move the check mark, so that toolbar and frame
    // agree.
    action("pairingAction")->trigger();
    EXPECT_TRUE(window.walletFrame()->showsPairingPage());
    EXPECT_TRUE(action("pairingAction")->isChecked());
}

// The counterpart of the case without wallets: here falling behind brings the overlay in unasked,
// and a current block takes it away again.
TEST_F(VessaroGUIWalletTest, FallingBehindSlidesTheOverlayOverTheWalletFrame)
{
    // A local object that goes before the window does, so the window has to be detached at the end
    // of the test.
    ClientModel client_model{node, nullptr, platform_style.get()};
    interfaces::BlockAndHeaderTipInfo tip{};
    window.attachClientModel(&client_model, &tip);
    window.show();
    ModalOverlay* overlay{window.modalOverlay()};
    window.setNumBlocks(3, QDateTime::currentDateTime().addSecs(-100000), 0.5, SyncType::Blocks, SynchronizationState::INIT_DOWNLOAD);
    EXPECT_TRUE(overlay->layerShown());
    EXPECT_TRUE(overlay->isVisible());
    window.setNumBlocks(4, QDateTime::currentDateTime(), 1.0, SyncType::Blocks, SynchronizationState::POST_INIT);
    EXPECT_FALSE(overlay->layerShown());
    window.attachClientModel(nullptr);
}

// The node window and the network watch are windows of their own and would stay on the screen
// while the program shuts down, so they have to be hidden before the quit signal goes out.
TEST_F(VessaroGUIWalletTest, ShutdownRequestHidesTheNodeAndNetworkWatchWindowsFirst)
{
    ClientModel client_model{node, nullptr, platform_style.get()};
    interfaces::BlockAndHeaderTipInfo tip{};
    window.attachClientModel(&client_model, &tip);
    window.show();
    // The main window has been shown before this, because the action is disabled until then.
    action("openRPCConsoleAction")->trigger();
    action("netWatchAction")->trigger();
    RPCConsole* node_window{window.nodeWindow()};
    GuiNetWatch* watch{window.netWatchWindow()};
    ASSERT_TRUE(watch);
    ASSERT_TRUE(node_window->isWindow());
    ASSERT_TRUE(node_window->isVisible());
    ASSERT_TRUE(watch->isVisible());
    // Whether the node window and the network watch were still shown when the quit was asked for.
    std::optional<std::pair<bool, bool>> shown_at_quit;
    // The lambda runs during the emission itself and notes what is visible at that moment. Looking
    // after detectShutdown() had returned could not tell which came first.
    QObject::connect(&window, &VessaroGUI::quitRequested,
                     [&] { shown_at_quit = {node_window->isVisible(), watch->isVisible()}; });
    // The node is not stopping yet, so this poll must neither ask for the quit nor hide anything.
    window.detectShutdown();
    EXPECT_FALSE(shown_at_quit);
    EXPECT_TRUE(node_window->isVisible());
    node.startShutdown();
    window.detectShutdown();
    // Empty would mean that no quit was asked for, and the optional must not be read then.
    ASSERT_TRUE(shown_at_quit);
    EXPECT_EQ(*shown_at_quit, std::make_pair(false, false));
    window.attachClientModel(nullptr);
}

// Compares the menus as lists of texts with "-" for a separator, so order and grouping are checked
// along with the names.
TEST_F(VessaroGUIWalletTest, MenusWithWallets)
{
    const QList<QAction*> file{window.menuBar()->actions().at(0)->menu()->actions()};
    QStringList texts;
    for (QAction* a : file) texts << (a->isSeparator() ? "-" : a->text());
    EXPECT_EQ(texts, QStringList({"Create Wallet…", "Open Wallet", "Close Wallet…", "Close All Wallets…", "Migrate Wallet", "-",
                                  "&Backup Wallet…", "Restore Wallet…", "-", "Open &URI…", "Sign &message…",
                                  "&Verify message…", "&Sweep private key…", "&Load PSBT from file…",
                                  "Load PSBT from &clipboard…", "-", "E&xit"}));
    texts.clear();
    for (QAction* a : window.menuBar()->actions().at(1)->menu()->actions()) texts << (a->isSeparator() ? "-" : a->text());
    EXPECT_EQ(texts, QStringList({"&Encrypt Wallet…", "&Change Passphrase…", "-", "&Mask values", "-", "&Options…"}));
    texts.clear();
    for (QAction* a : window.menuBar()->actions().at(2)->menu()->actions()) texts << (a->isSeparator() ? "-" : a->text());
    // Makes sure that positions 1 to 3, compared next, exist. The first entry of the menu is left
    // out of the comparison.
    ASSERT_GE(texts.size(), 4);
    EXPECT_EQ(texts.mid(1, 3), QStringList({"-", "&Sending addresses", "&Receiving addresses"}));
    EXPECT_EQ(window.windowTitle(), "Vessaro Tolvy Zund - [regtest]");
    // Payments need a wallet view to take them.
    EXPECT_FALSE(window.handlePaymentRequest(SendCoinsRecipient{}));
}

} // namespace
