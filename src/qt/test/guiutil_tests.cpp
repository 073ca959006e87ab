// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/test/util.h>
#include <chainparams.h>
#include <common/args.h>
#include <key_io.h>
#include <logging.h>
#include <qt/guiutil.h>
#include <qt/platformstyle.h>
#include <qt/test/fake_node.h>
#include <qt/test/modal_answerer.h>
#include <qt/test/test_application.h>
#include <test/lib/env_var.h>
#include <test/lib/forced_option.h>
#include <test/lib/scoped_chain.h>
#include <test/lib/scratch_dir.h>
#include <tinyformat.h>
#include <uint256.h>
#include <util/check.h>
#include <util/fs_helpers.h>
#include <walletinitinterface.h>

#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableView>
#include <QtTest/QTest>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <atomic>
#include <thread>

#include <sys/stat.h>

namespace {
// Runs GUIUtil's helpers against a live Qt application and checks their real effects on files, the
// clipboard, windows and signals. Calls that would open a file dialog or a desktop program go to
// hooks instead; these are lambdas that capture a test's locals by reference, so a test that sets
// one clears it at its end. Process-wide state such as options, environment variables and the log
// path is changed for one test or block. The guarded-connection tests share one TestApplication
// and clear the lists they check first. ReadAll returns a file's raw bytes, or an empty string
// when the file cannot be opened.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in{path, std::ios::binary};
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

/** Collects the process logger's lines while it lives. */
class LogCapture
{
public:
    LogCapture()
    {
        GlobalLogger().StartLogging();
        // The callback holds this object's address and appends to its m_lines, so the object must
        // not be copied or moved, and the destructor has to unregister the callback before the
        // vector goes.
        m_callback = GlobalLogger().PushBackCallback([this](const std::string& line) { m_lines.push_back(line); });
    }
    ~LogCapture() { GlobalLogger().DeleteCallback(m_callback); }
    // Nothing is put between the lines, so one find() on the result searches the whole capture in
    // order.
    std::string joined() const
    {
        std::string all;
        for (const auto& l : m_lines) all += l;
        return all;
    }
    std::vector<std::string> m_lines;

private:
    // A list iterator stays valid while other callbacks come and go, so the destructor removes
    // exactly the one added here.
    std::list<VXLog::Logger::Callback>::iterator m_callback;
};

TEST(GuiUtilTest, DustUsesTheNodesRelayFee)
{
    // The text of an address depends on the selected chain, so the chain is set before the address
    // is built.
    const ScopedChain scoped_chain{ChainKind::REGTEST};
    unsigned char bytes[20]{};
    const QString address{QString::fromStdString(DestinationToAddress(WitnessV0KeyHash{Blob160{std::span<const unsigned char, 20>{bytes}}}))};
    FakeNode node;
    // A witness key-hash output (31 bytes) and its spend (67 virtual bytes): 98 bytes at 3000 per kvB is 294.
    EXPECT_TRUE(GUIUtil::IsDustAmount(node, address, 293));
    // The limit itself passes: an amount is dust only when it is below 294.
    EXPECT_FALSE(GUIUtil::IsDustAmount(node, address, 294));
    // The fee rate is changed on a node already in use and the next call follows it. At rate 0 the
    // limit is 0, so even an amount of 1 is not dust.
    node.m_dust_relay_fee = CFeeRate{0};
    EXPECT_FALSE(GUIUtil::IsDustAmount(node, address, 1));
}

TEST(GuiUtilTest, ColoursAndFonts)
{
    EXPECT_TRUE(GUIUtil::IsColorDark(Qt::black));
    EXPECT_FALSE(GUIUtil::IsColorDark(Qt::white));
    EXPECT_TRUE(GUIUtil::IsColorDark(QColor(128, 128, 128)));
    // Red and green each have one channel at 255 and the others at 0, yet only red counts as dark,
    // so the channels must be weighted differently rather than summed.
    EXPECT_TRUE(GUIUtil::IsColorDark(Qt::red));
    EXPECT_FALSE(GUIUtil::IsColorDark(Qt::green));
    EnsureGuiResources();
    const QFont font{GUIUtil::MonospaceFont(true)};
    // The text fits at every size in the range, so the upper bound of 14 comes back.
    EXPECT_EQ(GUIUtil::FitFontPointSize(1000, QStringLiteral("short"), font, 4, 14), 14);
    // Twenty characters in 100 pixels leave about 5 pixels each, which lands between the bounds.
    // The result is then checked from both sides: at the fitted size the text is narrower than 100
    // pixels, and half a point more reaches or passes that width.
    const qreal fitted{GUIUtil::FitFontPointSize(100, QString(20, QLatin1Char('x')), font, 4, 14)};
    QFont check{font};
    check.setPointSizeF(fitted);
    EXPECT_LT(GUIUtil::TextPixelWidth(QFontMetrics{check}, QString(20, QLatin1Char('x'))), 100);
    check.setPointSizeF(fitted + 0.5);
    EXPECT_GE(GUIUtil::TextPixelWidth(QFontMetrics{check}, QString(20, QLatin1Char('x'))), 100);
    // When no size fits, the result is 3.5, one half-point step below the given minimum of 4, so a
    // caller cannot treat the minimum as a floor.
    EXPECT_EQ(GUIUtil::FitFontPointSize(10, QString(100, QLatin1Char('x')), font, 4, 14), 3.5);
}

TEST(GuiUtilTest, FileDialogsAddTheFiltersSuffix)
{
    EXPECT_EQ(GUIUtil::FilterSuffix(QStringLiteral("Comma separated file (*.csv)")), QStringLiteral("csv"));
    // With several patterns in a filter the first one gives the suffix; a filter without a pattern
    // gives an empty one.
    EXPECT_EQ(GUIUtil::FilterSuffix(QStringLiteral("Images (*.png *.xpm)")), QStringLiteral("png"));
    EXPECT_EQ(GUIUtil::FilterSuffix(QStringLiteral("All files")), QString{});

    QString answer;
    QString answer_filter;
    QString asked_dir;
    // Takes the place of the dialog: it notes the folder it was given, reports a filter as
    // selected and returns a prepared name. Because the locals are captured by reference, later
    // steps change the answer without installing the hook again.
    const auto hook = [&](QWidget*, const QString&, const QString& dir, const QString&, QString* selected) {
        asked_dir = dir;
        *selected = answer_filter;
        return answer;
    };
    GUIUtil::SetFileDialogHooks(hook, hook);
    const QString png{QStringLiteral("PNG Image (*.png)")};
    answer_filter = png;
    // A bare name gets the filter's suffix, a trailing dot is not doubled, and a suffix the user
    // typed is kept even though the filter says png. The empty name is a cancelled dialog and must
    // stay empty instead of turning into ".png".
    const std::pair<const char*, const char*> saves[] = {
        {"/tmp/qr", "/tmp/qr.png"}, {"/tmp/qr.", "/tmp/qr.png"}, {"/tmp/qr.jpeg", "/tmp/qr.jpeg"}, {"", ""},
    };
    for (const auto& [typed, result] : saves) {
        answer = QLatin1String(typed);
        QString suffix;
        EXPECT_EQ(GUIUtil::AskSaveFileName(nullptr, QStringLiteral("Save"), QStringLiteral("/d"), png, &suffix), QLatin1String(result));
        // The reported suffix comes from the selected filter and not from the name, so it is png
        // for "/tmp/qr.jpeg" and for the cancelled dialog too.
        EXPECT_EQ(suffix, QStringLiteral("png"));
        EXPECT_EQ(asked_dir, QStringLiteral("/d"));
    }
    // A filter without a pattern leaves the name as typed, and a null suffix pointer is accepted.
    answer_filter = QStringLiteral("All files");
    answer = QStringLiteral("/tmp/report");
    EXPECT_EQ(GUIUtil::AskSaveFileName(nullptr, QString{}, QString{}, answer_filter, nullptr), QStringLiteral("/tmp/report"));
    EXPECT_FALSE(asked_dir.isEmpty()); // the documents folder
    // Opening differs from saving: the name comes back without ".png", while the filter's suffix
    // is still reported.
    answer_filter = png;
    answer = QStringLiteral("/tmp/in");
    QString suffix;
    EXPECT_EQ(GUIUtil::AskOpenFileName(nullptr, QString{}, QStringLiteral("/d"), png, &suffix), QStringLiteral("/tmp/in"));
    EXPECT_EQ(suffix, QStringLiteral("png"));
    GUIUtil::SetFileDialogHooks(nullptr, nullptr);
}

TEST(GuiUtilTest, SaveDialogAsksAboutTheFileThatGetsTheSuffix)
{
    ScratchDir dir;
    const QString folder{QString::fromStdString(PathToUtf8String(dir.path()))};
    const QString existing{folder + "/x.psbt"};
    {
        QFile file{existing};
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The content is read back at the end to show that asking for a name, even with Yes as the
        // answer, neither truncates nor writes the file.
        file.write("kept");
    }
    QString typed;
    const auto hook = [&](QWidget*, const QString&, const QString&, const QString&, QString* selected) {
        *selected = QStringLiteral("Partially Signed Transaction (Binary) (*.psbt)");
        return typed;
    };
    GUIUtil::SetFileDialogHooks(hook, nullptr);
    // The answerer has to exist before the call, because the question is modal and blocks until
    // something clicks a button. A new one for each call means that its texts belong to that call
    // alone.
    const auto ask = [&](const QString& name, int button, QStringList* questions) {
        typed = name;
        ModalAnswerer answerer{button};
        const QString path{GUIUtil::AskSaveFileName(nullptr, QStringLiteral("Save"), folder, QString{}, nullptr)};
        *questions = answerer.texts();
        return path;
    };
    QStringList questions;
    // The dialog asked about "x", which does not exist; the file written would be the existing x.psbt.
    EXPECT_EQ(ask(folder + "/x", QMessageBox::No, &questions), QString{});
    EXPECT_EQ(questions, QStringList{existing + " already exists.\nDo you want to replace it?"});
    // Yes returns the name with its suffix. No gave an empty string above, which a caller sees
    // exactly as it sees a cancelled dialog.
    EXPECT_EQ(ask(folder + "/x", QMessageBox::Yes, &questions), existing);
    EXPECT_EQ(questions.size(), 1);
    // Names the dialog itself asked about, or that exist under neither name, pass without a question.
    EXPECT_EQ(ask(existing, QMessageBox::No, &questions), existing);
    EXPECT_TRUE(questions.isEmpty());
    EXPECT_EQ(ask(folder + "/y", QMessageBox::No, &questions), folder + "/y.psbt");
    EXPECT_TRUE(questions.isEmpty());
    QFile file{existing};
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray{"kept"});
    GUIUtil::SetFileDialogHooks(nullptr, nullptr);
}

TEST(GuiUtilTest, SelectionAndClipboard)
{
    QStandardItemModel model{2, 2};
    // Only the cell at row 1, column 1 gets an item, and the model takes ownership of it.
    model.setItem(1, 1, new QStandardItem(QStringLiteral("cell")));
    QTableView view;
    view.setModel(&model);
    EXPECT_TRUE(GUIUtil::SelectedRowsOf(nullptr).isEmpty());
    QApplication::clipboard()->setText(QStringLiteral("before"));
    // Nothing is selected yet, so the copy must leave the clipboard's earlier text alone.
    GUIUtil::CopySelectedCell(&view, 1);
    EXPECT_FALSE(GUIUtil::SelectionHasData(&view, 1));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));
    view.selectRow(1);
    EXPECT_TRUE(GUIUtil::SelectionHasData(&view, 1));
    // The row is selected, but its column 0 has no item and so no data.
    EXPECT_FALSE(GUIUtil::SelectionHasData(&view, 0));
    GUIUtil::CopySelectedCell(&view, 1);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("cell"));
    // Passes if it returns: a null window is accepted and ignored.
    GUIUtil::RaiseWindow(nullptr);
}

TEST(GuiUtilTest, WindowsCoveredRaisedAndMenusShown)
{
    QWidget window;
    window.setGeometry(100, 100, 200, 150);
    window.show();
    // The checks below ask what is on the screen at a point, so the window has to be exposed
    // first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(GUIUtil::IsOwnWindowAt(QPoint(10, 10), &window));
    EXPECT_FALSE(GUIUtil::IsWindowCovered(&window));

    // A window over one corner covers it; the other corners stay its own.
    QWidget cover;
    // The window spans x 100 to 299 and y 100 to 249, so this one overlaps its bottom right
    // corner. The local point (199, 149) is (299, 249) on the screen and falls inside the cover,
    // while (0, 0) is (100, 100) and does not.
    cover.setGeometry(250, 200, 100, 100);
    cover.show();
    cover.raise();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cover));
    EXPECT_FALSE(GUIUtil::IsOwnWindowAt(QPoint(199, 149), &window));
    EXPECT_TRUE(GUIUtil::IsOwnWindowAt(QPoint(0, 0), &window));
    EXPECT_TRUE(GUIUtil::IsWindowCovered(&window));
    cover.hide();
    EXPECT_FALSE(GUIUtil::IsWindowCovered(&window));

    // Raising brings a minimised or hidden window back.
    window.showMinimized();
    GUIUtil::RaiseWindow(&window);
    EXPECT_FALSE(window.isMinimized());
    EXPECT_TRUE(window.isVisible());
    window.hide();
    GUIUtil::RaiseWindow(&window);
    EXPECT_TRUE(window.isVisible());

    QMenu menu;
    QAction* first{menu.addAction("first")};
    QAction* second{menu.addAction("second")};
    (void)first;
    // The second action is passed because the first would hardly differ from opening the menu with
    // its corner at the point; here the menu has to be shifted up by the first entry.
    GUIUtil::ShowContextMenu(&menu, QPoint(120, 130), second);
    EXPECT_TRUE(menu.isVisible());
    // The given action sits at the point.
    EXPECT_TRUE(menu.actionGeometry(second).translated(menu.pos()).contains(QPoint(120, 130)));
    menu.hide();
}

TEST(GuiUtilTest, PathsRoundTripThroughUtf8)
{
    // One character takes two bytes in UTF-8 and the other three; the expected string names the
    // same two by code point, so a conversion through a narrower encoding would show up.
    const fs::path path{PathFromUtf8String("/tmp/caf\xc3\xa9/\xe4\xb8\xad")};
    EXPECT_EQ(GUIUtil::PathAsQString(path), QString::fromUtf8("/tmp/caf\u00e9/\u4e2d"));
    EXPECT_EQ(GUIUtil::PathFromQString(GUIUtil::PathAsQString(path)), path);
}


TEST(GuiUtilTest, OpenConfigFileCreatesAndKeeps)
{
    const fs::path conf{TestConfigPath()};
    // Without the file, the first call has to create it, and it must come out empty.
    fs::remove(conf);
    std::vector<QUrl> opened;
    bool answer{true};
    GUIUtil::SetDesktopOpenHook([&](const QUrl& url) {
        opened.push_back(url);
        // What the hook returns becomes the result of OpenConfigFile, so changing `answer`
        // imitates a desktop that refuses.
        return answer;
    });
    EXPECT_TRUE(GUIUtil::OpenConfigFile());
    EXPECT_TRUE(fs::exists(conf));
    EXPECT_EQ(ReadAll(conf), "");
    ASSERT_EQ(opened.size(), 1U);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(GUIUtil::PathAsQString(conf)));
    {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the next call.
        std::ofstream{conf} << "regtest=1\n";
    }
    answer = false; // no application took it
    EXPECT_FALSE(GUIUtil::OpenConfigFile());
    // The existing text survives, so the file must be opened in a way that does not truncate it.
    EXPECT_EQ(ReadAll(conf), "regtest=1\n");
    // A file that cannot be opened for writing: nothing is asked of the desktop.
    if (geteuid() != 0) {
        fs::permissions(conf, fs::perms::owner_read);
        EXPECT_FALSE(GUIUtil::OpenConfigFile());
        // Still the two URLs of the earlier calls: the failed open returned before the hook was
        // reached.
        EXPECT_EQ(opened.size(), 2U);
        fs::permissions(conf, fs::perms::owner_read | fs::perms::owner_write);
    }
    GUIUtil::SetDesktopOpenHook(nullptr);
}

TEST(GuiUtilTest, OpenDebugLogOnlyWhenThereIsOne)
{
    ScratchDir dir;
    // The logger belongs to the whole process, so its path is kept here and put back at the end,
    // before later tests log.
    const fs::path saved{GlobalLogger().m_file_path};
    GlobalLogger().m_file_path = dir / "debug.log";
    std::vector<QUrl> opened;
    GUIUtil::SetDesktopOpenHook([&](const QUrl& url) {
        opened.push_back(url);
        return false;
    });
    // No file exists at the path yet, so the hook must not be called.
    GUIUtil::OpenDebugLog();
    EXPECT_TRUE(opened.empty());
    std::ofstream{dir / "debug.log"} << "line\n";
    GUIUtil::OpenDebugLog();
    ASSERT_EQ(opened.size(), 1U);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(GUIUtil::PathAsQString(dir / "debug.log")));
    GUIUtil::SetDesktopOpenHook(nullptr);
    GlobalLogger().m_file_path = saved;
}

TEST(GuiUtilTest, WalletSupport)
{
    // Which branch runs depends on how the program was built. Each forces the option to the value
    // that would give the other answer if the option alone decided, or the build alone.
    if (g_wallet_init.IsWalletBuilt()) {
        EXPECT_TRUE(GUIUtil::WalletSupportEnabled());
        const ForcedOption disabled{"disablewallet", "1"};
        EXPECT_FALSE(GUIUtil::WalletSupportEnabled());
    } else {
        // A program without the wallet has none to offer, whatever the options say.
        const ForcedOption enabled{"disablewallet", "0"};
        EXPECT_FALSE(GUIUtil::WalletSupportEnabled());
    }
}

TEST(GuiUtilTest, StartupEntry)
{
    ScratchDir dir;
    // Sends the autostart folder into the scratch directory, so the entries of the user running
    // the tests are not touched.
    const EnvVar config{"XDG_CONFIG_HOME", PathToUtf8String(dir.path())};
    const fs::path autostart{dir / "autostart"};
    const std::pair<const char*, const char*> chains[] = {
        {"main", "Vessaro.desktop"}, {"test", "Vessaro (testnet).desktop"}, {"regtest", "Vessaro (regtest).desktop"},
        {"signet", "Vessaro (signet).desktop"}, {"testnet4", "Vessaro (testnet4).desktop"},
    };
    for (const auto& [chain, file] : chains) {
        SCOPED_TRACE(chain);
        const ForcedOption option{"chain", chain};
        EXPECT_EQ(GUIUtil::StartupLinkPath(), autostart / file);
        // Holds in every round because the round before removed its entry and each chain has its
        // own file name.
        EXPECT_FALSE(GUIUtil::StartsWithSystem());
        ASSERT_TRUE(GUIUtil::SetStartWithSystem(true));
        ASSERT_TRUE(GUIUtil::SetStartWithSystem(true)); // replaced, one entry
        EXPECT_TRUE(GUIUtil::StartsWithSystem());
        const std::string entry{ReadAll(autostart / file)};
        // The newline at the end matters: without it "-chain=test" would also match an entry
        // written for "-chain=testnet4".
        const std::string exec{"Exec=\"" + QCoreApplication::applicationFilePath().toStdString() + "\" -min -chain=" + chain + "\n"};
        EXPECT_NE(entry.find(exec), std::string::npos) << entry;
        // Searching backwards from position 0 can only match at the start, so this checks that the
        // entry begins with these lines.
        EXPECT_EQ(entry.rfind("[Desktop Entry]\nType=Application\n", 0), 0U) << entry;
        std::string name{file};
        // Cuts off ".desktop", which has 8 characters: "Vessaro (testnet).desktop" has 25, and the
        // 17 left are "Vessaro (testnet)".
        name.resize(name.size() - 8);
        EXPECT_NE(entry.find("\nName=" + name + "\n"), std::string::npos) << entry;
        ASSERT_TRUE(GUIUtil::SetStartWithSystem(false));
        EXPECT_FALSE(GUIUtil::StartsWithSystem());
        EXPECT_TRUE(GUIUtil::SetStartWithSystem(false)); // nothing to remove is no error
    }
    // The folder itself stays after the last removal, and nothing else, such as a temporary file,
    // is left in it.
    EXPECT_EQ(std::distance(fs::directory_iterator{autostart}, fs::directory_iterator{}), 0);

    // A read-only folder: creating or removing the entry fails, and says so.
    if (geteuid() != 0) {
        const ForcedOption option{"chain", "regtest"};
        // Creating and removing files need write permission on the folder. The execute bit stays
        // so that entries inside can still be looked up.
        fs::permissions(autostart, fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(GUIUtil::SetStartWithSystem(true));
        EXPECT_FALSE(GUIUtil::StartsWithSystem());
        fs::permissions(autostart, fs::perms::owner_all);
        // An entry has to exist first, since removing a missing one counts as success.
        ASSERT_TRUE(GUIUtil::SetStartWithSystem(true));
        fs::permissions(autostart, fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(GUIUtil::SetStartWithSystem(false));
        EXPECT_TRUE(GUIUtil::StartsWithSystem());
        fs::permissions(autostart, fs::perms::owner_all);
    } else {
        // Root ignores permissions: a file where the folder should be makes the folder unusable.
        const ForcedOption option{"chain", "regtest"};
        ScratchDir blocked;
        std::ofstream{blocked / "autostart"} << "x";
        const EnvVar blocked_config{"XDG_CONFIG_HOME", PathToUtf8String(blocked.path())};
        EXPECT_FALSE(GUIUtil::SetStartWithSystem(true));
    }
}

} // namespace

// Outside the anonymous namespace: the report names the classes as their meta-objects do.
class SenderClass : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void fire(int what);
};

// The argument picks the outcome: 0 returns normally, 1 throws a standard exception, 2 fails a
// check and 3 throws an int, which no handler for std::exception catches. The call is counted
// before any throw, so `calls` includes the failed ones.
class ReceiverClass : public QObject
{
    Q_OBJECT
public:
    int calls{0};
    void onFire(int what)
    {
        ++calls;
        if (what == 1) throw std::runtime_error("boom");
        if (what == 2) CHECK_NONFATAL(what == 3);
        if (what == 3) throw 42;
    }
};

namespace {
TEST(GuardedConnectTest, ExceptionsReachTheApplication)
{
    TestApplication& app{TestApplication::instance()};
    app.non_fatal.clear();
    app.runaway.clear();
    SenderClass sender;
    ReceiverClass receiver;
    GUIUtil::GuardedConnect(&sender, &SenderClass::fire, &receiver, &ReceiverClass::onFire);
    {
        // Each emission gets its own capture, so the search for the class names sees only the
        // lines of that one call.
        LogCapture log;
        Q_EMIT sender.fire(0);
        EXPECT_EQ(receiver.calls, 1);
        EXPECT_TRUE(app.runaway.isEmpty());
        EXPECT_EQ(log.joined().find("SenderClass->ReceiverClass"), std::string::npos);
    }
    {
        LogCapture log;
        Q_EMIT sender.fire(1); // the emitter sees nothing
        EXPECT_EQ(app.runaway, QStringList{QStringLiteral("boom")});
        const std::string all{log.joined()};
        const auto first{all.find("SenderClass->ReceiverClass")};
        ASSERT_NE(first, std::string::npos) << all;
        // Searching on from just after the first match shows that the failure is logged once.
        EXPECT_EQ(all.find("SenderClass->ReceiverClass", first + 1), std::string::npos) << all;
        EXPECT_NE(all.find("boom"), std::string::npos) << all;
    }
    Q_EMIT sender.fire(2);
    // A failed check goes to non_fatal with the text of its condition, and the runaway list below
    // stays without it.
    ASSERT_EQ(app.non_fatal.size(), 1);
    EXPECT_NE(app.non_fatal[0].indexOf(QStringLiteral("what == 3")), -1) << app.non_fatal[0].toStdString();
    Q_EMIT sender.fire(3);
    // An int carries no message, so a fixed text stands in for one.
    EXPECT_EQ(app.runaway, (QStringList{QStringLiteral("boom"), QStringLiteral("Unknown failure occurred.")}));
    // All four emissions arrived, so a throwing handler does not end the connection.
    EXPECT_EQ(receiver.calls, 4);
}

TEST(GuardedConnectTest, FromAnotherThreadTheHandlerRunsOnTheGuiThread)
{
    TestApplication& app{TestApplication::instance()};
    app.runaway.clear();
    SenderClass sender;
    ReceiverClass receiver;
    // A direct connection: the guard runs on the emitting thread and must hand over to the GUI thread.
    GUIUtil::GuardedConnect(&sender, &SenderClass::fire, &receiver, &ReceiverClass::onFire, Qt::DirectConnection);
    // On the GUI thread the call has to be direct: a blocking queued call to one's own thread
    // would wait for itself.
    EXPECT_EQ(GUIUtil::BlockingGuiConnection(), Qt::DirectConnection);
    // Atomic because the worker sets it while this thread polls it; `seen` is a plain variable and
    // is read only after the join.
    std::atomic<bool> done{false};
    Qt::ConnectionType seen{};
    // The hand-over waits for the GUI thread, so this thread keeps processing events until the
    // worker is done. Joining first would leave the two waiting for each other.
    std::thread worker{[&] {
        seen = GUIUtil::BlockingGuiConnection();
        Q_EMIT sender.fire(1);
        done = true;
    }};
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    EXPECT_EQ(seen, Qt::BlockingQueuedConnection);
    EXPECT_EQ(app.runaway, QStringList{QStringLiteral("boom")});
}
} // namespace

#include "guiutil_tests.moc"
