// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The start-up sequence run whole, each case in a child process of its own (one application object
// and one shutdown signal per process). Modal boxes are answered by a hook installed when the
// application object is constructed; it writes each box's text to stderr, where the death-test
// matcher reads it.

#include <config/vessaro-config.h> // IWYU pragma: keep (ENABLE_WALLET)

// gmock first: a macro of the project's checks shares a name with one of its internals.
#include <gmock/gmock.h>

#include <addresstype.h>
#include <chainparams.h>
#include <consensus/amount.h>
#include <key.h>
#include <outputtype.h>
#include <primitives/transaction.h>
#include <qt/guiutil.h>
#include <qt/vessaro.h>
#include <qt/vessarogui.h>
#include <qt/walletcontroller.h>
#include <qt/walletcontrolleractivity.h>
#include <qt/walletmodel.h>
#include <test/lib/scratch_dir.h>
#include <util/check.h>
#ifdef ENABLE_WALLET
#include <wallet/db.h>
#include <wallet/wallet.h>
#endif

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

int g_answer{QMessageBox::NoButton};

void AnswerModalBoxes()
{
    auto* timer{new QTimer(QCoreApplication::instance())};
    QObject::connect(timer, &QTimer::timeout, [] {
        QWidget* widget{QApplication::activeModalWidget()};
        if (!widget) return;
        if (auto* box = qobject_cast<QMessageBox*>(widget)) {
            std::fprintf(stderr, "BOX[%s]: %s\n", box->windowTitle().toStdString().c_str(), box->text().toStdString().c_str());
            QAbstractButton* button{g_answer ? box->button(static_cast<QMessageBox::StandardButton>(g_answer)) : nullptr};
            if (!button) button = box->defaultButton();
            if (button) {
                button->click();
            } else {
                box->reject();
            }
        } else if (auto* dialog = qobject_cast<QDialog*>(widget)) {
            std::fprintf(stderr, "DIALOG[%s]\n", dialog->windowTitle().toStdString().c_str());
            dialog->reject();
        }
    });
    timer->start(10);
}
Q_COREAPP_STARTUP_FUNCTION(AnswerModalBoxes)

[[noreturn]] void RunGuiMain(std::vector<std::string> words, int answer = QMessageBox::NoButton)
{
    g_answer = answer;
    words.insert(words.begin(), "vessaro-qt");
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::exit(GuiMain(static_cast<int>(words.size()), argv.data()));
}

using testing::ExitedWithCode;

TEST(GuiMainDeathTest, CommandLineErrorsExitOne)
{
    EXPECT_EXIT(RunGuiMain({"-nosuchoption"}), ExitedWithCode(1),
                "BOX\\[Vessaro Tolvy Zund\\]: Error parsing command line arguments: .*nosuchoption");
    EXPECT_EXIT(RunGuiMain({"-regtest", "stray"}), ExitedWithCode(1),
                "BOX\\[Vessaro Tolvy Zund\\]: Command line contains unexpected token 'stray', see vessaro-qt -h for a list of options.");
    EXPECT_EXIT(RunGuiMain({"vessaro:abc", "-min"}), ExitedWithCode(1),
                "BOX\\[Vessaro Tolvy Zund\\]: Options \\('-min'\\) cannot follow a BIP-21 payment URI");
}

TEST(GuiMainDeathTest, WordAfterASecretIsMasked)
{
    EXPECT_EXIT(
        {
            RunGuiMain({"-rpcpassword", "hunter2"});
        },
        ExitedWithCode(1), "unexpected token '\\*\\*\\*\\*'");
    // Nothing of the word reaches stderr (the log, the console handler or the box).
    EXPECT_EXIT(RunGuiMain({"-rpcpassword", "hunter2"}), ExitedWithCode(1), testing::Not(testing::HasSubstr("hunter2")));
}

TEST(GuiMainDeathTest, HelpAndVersionExitZero)
{
    EXPECT_EXIT(RunGuiMain({"-version"}), ExitedWithCode(0), "DIALOG\\[About Vessaro Tolvy Zund\\]");
    EXPECT_EXIT(RunGuiMain({"-help"}), ExitedWithCode(0), "DIALOG\\[Command-line options\\]");
    EXPECT_EXIT(RunGuiMain({"-?"}), ExitedWithCode(0), "DIALOG\\[Command-line options\\]");
    // A payment URI whose scheme is in capitals is a URI, not a stray word.
    EXPECT_EXIT(RunGuiMain({"-version", "VESSARO:abc"}), ExitedWithCode(0), "DIALOG\\[About");
}

TEST(GuiMainDeathTest, AbortAtTheSettingsQuestionExitsOne)
{
    ScratchDir dir;
    fs::create_directories(dir / "regtest");
    std::ofstream{(dir / "regtest" / "settings.json").std::filesystem::path::native()} << "{ not json";
    const std::string datadir{"-datadir=" + (dir.path()).std::filesystem::path::native()};
    EXPECT_EXIT(RunGuiMain({"-regtest", datadir}, QMessageBox::Abort), ExitedWithCode(1),
                "BOX\\[Vessaro Tolvy Zund\\]: .*settings");
}

TEST(GuiMainDeathTest, ASecondInstanceWithoutAUriShowsOnlyTheLockError)
{
    // The running instance: it holds the lock of the network's data directory and listens for
    // URIs at the socket that two instances of one data directory share.
    ScratchDir dir;
    ScratchDir runtime;
    ASSERT_EQ(chmod(runtime.path().c_str(), 0700), 0);
    const fs::path network_dir{dir.path() / "regtest"};
    fs::create_directories(network_dir);
    // Locked by hand: this process's own record of the locks it holds would be copied into the
    // child, which would then count the lock as its own.
    const int lock_file{open(PathToUtf8String(network_dir / ".lock").c_str(), O_RDWR | O_CREAT, 0600)};
    ASSERT_GE(lock_file, 0);
    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(lock_file, F_SETLK, &lock), 0);
    // The server name: "VessaroQt" and the string hash h = 31 * h + u (modulo 2^32) over the
    // network directory's text (ASCII here, so each byte is one UTF-16 unit).
    uint32_t h{0};
    for (const char c : PathToUtf8String(network_dir)) h = 31 * h + static_cast<unsigned char>(c);
    const std::string socket_path{PathToUtf8String(runtime.path()) + "/VessaroQt" + std::to_string(h)};
    const int listener{socket(AF_UNIX, SOCK_STREAM, 0)};
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
    std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(listener, 4), 0);

    // A second instance without a URI has nothing to hand over; it stops at the lock, and the
    // running instance's URI handler is none of its business.
    const char* const old_runtime{std::getenv("XDG_RUNTIME_DIR")};
    const std::string kept_runtime{old_runtime ? old_runtime : ""};
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), /*overwrite=*/1);
    // The child is forked, not started anew: started anew it would run this set-up again, with
    // directories of its own. Should it get past the lock, the alarm ends it.
    GTEST_FLAG_SET(death_test_style, "fast");
    const std::string datadir{"-datadir=" + PathToUtf8String(dir.path())};
    EXPECT_EXIT(
        {
            alarm(120);
            RunGuiMain({"-regtest", datadir, "-dnsseed=0", "-fixedseeds=0", "-natpmp=0", "-upnp=0", "-listenonion=0",
                        "-discover=0", "-listen=0"});
        },
        ExitedWithCode(1),
                testing::AllOf(testing::ContainsRegex("BOX\\[.*\\]: Error: Cannot obtain a lock on directory " + PathToUtf8String(network_dir) +
                                                       "\\. Vessaro Tolvy Zund is probably already running\\."),
                               testing::Not(testing::HasSubstr("click-to-pay"))));
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (old_runtime) {
        setenv("XDG_RUNTIME_DIR", kept_runtime.c_str(), 1);
    } else {
        unsetenv("XDG_RUNTIME_DIR");
    }
    close(listener);
    unlink(socket_path.c_str());
    close(lock_file);
}

} // namespace

// Qt's offscreen platform plugin never frees its screen objects, and the start-up sequence runs
// whole in each child; as in the other GUI tests, allocations are unwound fully so that the one
// third-party module can be named.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:libqoffscreen.so\n"; }

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    return RUN_ALL_TESTS();
}

namespace {

// What a child of the cases below does once the program runs: the start-up has succeeded, the
// main window has its client model and has been shown (or left hidden) as -min asks.
std::function<void(VessaroApplication&)> g_on_running;

void WatchForTheRunningProgram()
{
    auto* timer{new QTimer(QCoreApplication::instance())};
    QObject::connect(timer, &QTimer::timeout, [timer] {
        auto* app{qobject_cast<VessaroApplication*>(QCoreApplication::instance())};
        if (!app || !app->clientModel() || !g_on_running) return;
        timer->stop();
        // A program that never ends fails its case instead of holding up the run.
        QTimer::singleShot(120'000, app, [] {
            std::fprintf(stderr, "STILL RUNNING AT THE DEADLINE\n");
            std::_Exit(3);
        });
        g_on_running(*app);
    });
    timer->start(10);
}
Q_COREAPP_STARTUP_FUNCTION(WatchForTheRunningProgram)

/** A directory that the test's death-test children share with it: the parent makes it and hands
 *  its path down through the environment (a child runs the test body again), and removes it when
 *  the test ends, also when a child ended without clean-up. */
class InheritedScratchDir
{
public:
    InheritedScratchDir()
    {
        if (const char* inherited{std::getenv(VARIABLE)}) {
            m_path = inherited;
            return;
        }
        m_own.emplace("vessaro_qt_start_");
        m_path = m_own->path().std::filesystem::path::native();
        setenv(VARIABLE, m_path.c_str(), /*overwrite=*/1);
    }
    ~InheritedScratchDir()
    {
        if (m_own) unsetenv(VARIABLE);
    }
    InheritedScratchDir(const InheritedScratchDir&) = delete;
    InheritedScratchDir& operator=(const InheritedScratchDir&) = delete;

    /** A case's own directory below it, made on first use. */
    std::string sub(const std::string& name) const
    {
        const std::string dir{m_path + "/" + name};
        std::filesystem::create_directories(dir);
        return dir;
    }

private:
    static constexpr const char* VARIABLE{"VESSARO_QT_START_DIR"};
    std::optional<ScratchDir> m_own;
    std::string m_path;
};

/** The words of an offline regtest run whose data and GUI settings live in `dir`. */
std::vector<std::string> OfflineRun(const std::string& dir, std::vector<std::string> extra = {})
{
    std::filesystem::create_directories(dir + "/data");
    std::vector<std::string> words{"-regtest", "-datadir=" + dir + "/data", "-guisettingsdir=" + dir + "/gui",
                                   "-listen=0", "-dnsseed=0", "-fixedseeds=0", "-natpmp=0", "-upnp=0",
                                   "-listenonion=0", "-discover=0", "-disablewallet"};
    words.insert(words.end(), extra.begin(), extra.end());
    return words;
}

/** Stores GUI settings of the run in `dir`, as the program reads them on the regtest chain. */
void StoreGuiSettings(const std::string& dir, const std::string& lines)
{
    const std::string folder{dir + "/gui/VessaroTolvyZund"};
    std::filesystem::create_directories(folder);
    std::ofstream{folder + "/VessaroTolvyZund-Qt-regtest.ini"} << "[General]\n" << lines;
}

// The node's log of the run that ends the child, read at its exit: the program's main has
// returned by then, so its last line is written.
std::string g_log_to_check;

void ReportTheNodesShutdown()
{
    std::ifstream log{g_log_to_check};
    const std::string text{std::istreambuf_iterator<char>{log}, {}};
    if (text.find("Shutdown: done") != std::string::npos) std::fprintf(stderr, "NODE SHUT DOWN\n");
}

void PrintWindowState(VessaroApplication& app)
{
    const VessaroGUI& window{*app.mainWindow()};
    std::fprintf(stderr, "WINDOW visible=%d minimized=%d\n", window.isVisible(), window.isMinimized());
}

/** Asks the running program to end as the desktop does: a toolkit quit event. */
void PostQuitEvent(VessaroApplication& app)
{
    QCoreApplication::postEvent(&app, new QEvent(QEvent::Quit));
}

TEST(GuiMainDeathTest, QuitEventShutsTheNodeDownBeforeTheLoopEnds)
{
    InheritedScratchDir dir;
    EXPECT_EXIT(
        {
            const std::string run{dir.sub("quit")};
            // Closing the window only minimises it: the toolkit's own answer to the event (closing
            // every window) would then end nothing.
            StoreGuiSettings(run, "fMinimizeOnClose=true\n");
            g_log_to_check = run + "/data/regtest/debug.log";
            std::atexit(ReportTheNodesShutdown);
            g_on_running = [](VessaroApplication& app) {
                std::fprintf(stderr, "RUNNING wallet_controller=%d\n", app.walletController() != nullptr);
                PostQuitEvent(app);
                // Still running after the event: it asked for the shutdown and did not end the loop.
                QTimer::singleShot(0, &app, [&app] {
                    std::fprintf(stderr, "AFTER QUIT main_window=%d shutdown_window=%d\n", app.mainWindow()->isVisible(),
                                 app.shutdownWindow() && app.shutdownWindow()->isVisible());
                });
            };
            RunGuiMain(OfflineRun(run));
        },
        ExitedWithCode(0), "RUNNING wallet_controller=0\nAFTER QUIT main_window=0 shutdown_window=1\n(.|\n)*NODE SHUT DOWN");
}

TEST(GuiMainDeathTest, StartMinimizedHidesInTheTrayOnlyWithTrayAndOption)
{
    struct MinCase {
        const char* name;
        bool min;
        bool to_tray;
        bool tray;
        const char* state;
    };
    const MinCase cases[]{
        {"plain", false, false, false, "WINDOW visible=1 minimized=0"},
        {"plain_tray_option", false, true, true, "WINDOW visible=1 minimized=0"},
        {"min", true, false, true, "WINDOW visible=1 minimized=1"},
        {"min_option_no_tray", true, true, false, "WINDOW visible=1 minimized=1"},
        {"min_tray_option", true, true, true, "WINDOW visible=0 minimized=0"},
    };
    InheritedScratchDir dir;
    for (const MinCase& c : cases) {
        EXPECT_EXIT(
            {
                const std::string run{dir.sub(c.name)};
                if (c.to_tray) StoreGuiSettings(run, "fMinimizeToTray=true\n");
                VessaroGUI::forceSystemTrayAvailable(c.tray);
                g_on_running = [](VessaroApplication& app) {
                    PrintWindowState(app);
                    PostQuitEvent(app);
                };
                RunGuiMain(OfflineRun(run, c.min ? std::vector<std::string>{"-min"} : std::vector<std::string>{}));
            },
            ExitedWithCode(0), c.state)
            << c.name;
    }
}

TEST(GuiMainDeathTest, AnExceptionOutOfTheEventLoopShowsTheRunawayBoxAndExitsOne)
{
    InheritedScratchDir dir;
    EXPECT_EXIT(
        {
            const std::string run{dir.sub("runaway")};
            g_on_running = [](VessaroApplication&) { throw std::runtime_error{"the loop broke"}; };
            RunGuiMain(OfflineRun(run));
        },
        ExitedWithCode(1), "EXCEPTION: std::runtime_error *\nthe loop broke(.|\n)*BOX\\[Runaway exception\\]: A fatal error occurred");
}

TEST(GuiMainDeathTest, OptionsThatCannotBeReadStopTheStartWithTheSettingsFileNamed)
{
    InheritedScratchDir dir;
    EXPECT_EXIT(
        {
            // A data directory whose path holds both characters that the box escapes.
            const std::string run{dir.sub("odd \"quoted\" & named")};
            const std::vector<std::string> words{OfflineRun(run)};
            std::filesystem::create_directories(run + "/data/regtest");
            std::ofstream{run + "/data/regtest/settings.json"} << "{\"dbcache\": []}";
            RunGuiMain(words);
        },
        ExitedWithCode(1),
        "BOX\\[Vessaro Tolvy Zund\\]: Could not read setting \"dbcache\", (.|\n)*\n"
        "Settings file \"/[^\n]*/odd &\"quoted&\" && named/data/regtest/settings.json\" might be corrupt or invalid.\n");
}

using testing::AllOf;
using testing::ContainsRegex;
using testing::HasSubstr;
using testing::Not;

#ifdef ENABLE_WALLET
/** Writes a new descriptor wallet into the directory, as the offline wallet tool creates one;
 *  with a value, also a record of a payment of it to the wallet's own address, confirmed in the
 *  regtest genesis block (which every regtest node has). */
void WriteWallet(const std::string& dir, const std::optional<CAmount>& payment)
{
    // Only for the writing: the program sets up its own.
    const EllipticCurveContext keys;
    wallet::DatabaseOptions options;
    options.must_create = true;
    options.required_format = wallet::DatabaseFileFormat::Sqlite;
    wallet::DatabaseStatus status;
    bilingual_str error;
    // The wallets folder is the node's to have: a wallet's open makes only the wallet's own folder.
    fs::create_directories(fs::u8path(dir).parent_path());
    std::unique_ptr<wallet::WalletDatabase> database{wallet::OpenWalletDatabase(fs::u8path(dir), options, status, error)};
    Assert(database, "database");
    wallet::CWallet written{nullptr, "written", std::move(database)};
    Assert(written.LoadWallet() == wallet::WalletLoadResult::RESULT_OK, "loaded");
    {
        LOCK(written.m_wallet_mutex);
        written.RaiseMinVersion(wallet::WALLET_VERSION_LATEST, nullptr);
        written.InitWalletFlags(wallet::WALLET_FLAG_DESCRIPTORS);
        written.SetupDescriptorScriptPubKeyMans();
    }
    if (payment) {
        const util::Result<OutputDestination> own{written.NewReceivingDestination(OutputType::BECH32, "")};
        Assert(bool{own}, "own");
        CMutableTransaction paid;
        paid.vin.emplace_back(COutPoint{Txid::FromUint256(uint256::FromByte(9)), 0});
        paid.vout.emplace_back(*payment, DestinationToScript(*own));
        const uint256 genesis{CurrentChainParams().GenesisBlock().GetHash()};
        Assert(written.AddToWallet(MakeTransactionRef(std::move(paid)), wallet::WalletTxConfirmed{genesis, 0, 1}), "added");
    }
    written.GetWalletDatabase().CloseFile();
}

TEST(GuiMainDeathTest, AWalletWhoseRecordsCannotBeSummedIsReportedAndTheProgramRuns)
{
    InheritedScratchDir dir;
    EXPECT_EXIT(
        {
            const std::string run{dir.sub("unsummable")};
            const std::string wallets{run + "/data/regtest/wallets"};
            // Addresses are made for the chain the program will select.
            SelectChainParams(ChainKind::REGTEST);
            // One quintar past the money range; listed before the sound wallet.
            WriteWallet(wallets + "/forged", MAX_MONEY + 1);
            WriteWallet(wallets + "/sound", std::nullopt);
            std::vector<std::string> words{OfflineRun(run, {"-wallet=forged", "-wallet=sound"})};
            std::erase(words, "-disablewallet");
            g_on_running = [](VessaroApplication& app) {
                // The start-up load runs once the window is up: its end is the sound wallet's model,
                // the load's activity gone (it reports before it goes) and no box left.
                auto* poll{new QTimer(&app)};
                QObject::connect(poll, &QTimer::timeout, [&app, poll] {
                    const std::vector<WalletModel*> models{app.walletController()->walletModels()};
                    if (models.empty() || !app.walletController()->findChildren<LoadWalletsActivity*>().isEmpty() ||
                        QApplication::activeModalWidget()) {
                        return;
                    }
                    poll->stop();
                    std::string names;
                    for (WalletModel* model : models) names += " " + model->walletName().toStdString();
                    std::fprintf(stderr, "OPENED%s\n", names.c_str());
                    PostQuitEvent(app);
                });
                poll->start(10);
            };
            RunGuiMain(words);
        },
        ExitedWithCode(0),
        "BOX\\[Open wallet failed\\]: The wallet 'forged' could not be opened and was closed: OutputGetCredit: value out of range\n(.|\n)*OPENED sound\n");
}
#endif // ENABLE_WALLET

constexpr const char* RUNAWAY_BOX{
    "BOX\\[Runaway exception\\]: A fatal error occurred\\. Vessaro Tolvy Zund can no longer continue safely and will "
    "quit\\.<br><br>"};
constexpr const char* NON_FATAL_BOX{
    "BOX\\[Internal error\\]: An internal error occurred\\. Vessaro Tolvy Zund will attempt to continue safely\\. This "
    "is an unexpected bug which can be reported as described below\\.<br><br>"};

/** A receiver whose slot fails as it is told: a failed internal check or any other exception. */
class FailingReceiver : public QObject
{
public:
    void fail(const QString& how)
    {
        if (how == "check") CHECK_NONFATAL(how.isEmpty());
        throw std::runtime_error{"slot failed: " + how.toStdString()};
    }
};

/** In a child: an application object whose handler `call` reaches, then a note that the program
 *  went on. */
[[noreturn]] void CallThenGoOn(const std::function<void(VessaroApplication&)>& call)
{
    VessaroApplication app;
    call(app);
    std::fprintf(stderr, "STILL RUNNING\n");
    std::exit(0);
}

/** In a child: a guarded connection whose slot fails as `how` tells it. */
[[noreturn]] void FailInAGuardedSlot(const char* how)
{
    CallThenGoOn([how](VessaroApplication&) {
        QLineEdit sender;
        FailingReceiver receiver;
        GUIUtil::GuardedConnect(&sender, &QLineEdit::textChanged, &receiver, &FailingReceiver::fail);
        sender.setText(how);
    });
}

TEST(VessaroApplicationDeathTest, RunawayExceptionShowsTheBoxAndEndsAtOnceWithOne)
{
    EXPECT_EXIT(CallThenGoOn([](VessaroApplication& app) { app.handleRunawayException("stuck; see https://vessaro.org/issues"); }),
                ExitedWithCode(1),
                AllOf(ContainsRegex(std::string{RUNAWAY_BOX} +
                                    "stuck; see <a href=\"https://vessaro.org/issues\">https://vessaro.org/issues</a>\n"),
                      Not(HasSubstr("STILL RUNNING"))));
    // A guarded connection whose slot throws reaches the same box through the slot's name.
    EXPECT_EXIT(FailInAGuardedSlot("hard"), ExitedWithCode(1),
                AllOf(ContainsRegex(std::string{RUNAWAY_BOX} + "slot failed: hard\n"), Not(HasSubstr("STILL RUNNING"))));
}

TEST(VessaroApplicationDeathTest, AnExceptionOnAnotherThreadsEventLoopShowsTheRunawayBoxAndExitsOne)
{
    // Work queued on a worker thread's event loop without a guard of its own: it must end as a
    // runaway exception does (status 1), not in std::terminate (status 134).
    EXPECT_EXIT(CallThenGoOn([](VessaroApplication&) {
                    QThread worker;
                    QObject context;
                    context.moveToThread(&worker);
                    worker.start();
                    QMetaObject::invokeMethod(&context, [] { throw std::runtime_error{"the worker broke"}; });
                    // The box is shown on this thread, while the worker waits for it.
                    QEventLoop loop;
                    QTimer::singleShot(60'000, &loop, &QEventLoop::quit);
                    loop.exec();
                    worker.quit();
                    worker.wait();
                }),
                ExitedWithCode(1),
                AllOf(ContainsRegex("EXCEPTION: std::runtime_error *\nthe worker broke"),
                      ContainsRegex(std::string{RUNAWAY_BOX} + "the worker broke\n"), Not(HasSubstr("STILL RUNNING"))));
}

TEST(VessaroApplicationDeathTest, NonFatalErrorShowsTheBoxAndTheProgramGoesOn)
{
    EXPECT_EXIT(CallThenGoOn([](VessaroApplication& app) { app.handleNonFatalException("odd; see https://vessaro.org/issues"); }),
                ExitedWithCode(0),
                std::string{NON_FATAL_BOX} +
                    "odd; see <a href=\"https://vessaro.org/issues\">https://vessaro.org/issues</a>\n(.|\n)*STILL RUNNING\n");
    // A failed internal check in a guarded slot is the non-fatal kind.
    EXPECT_EXIT(FailInAGuardedSlot("check"), ExitedWithCode(0),
                std::string{NON_FATAL_BOX} + "Internal bug detected: how\\.isEmpty\\(\\)(.|\n)*STILL RUNNING\n");
    // Only the application's own thread may show it.
    EXPECT_DEATH(CallThenGoOn([](VessaroApplication& app) {
                     std::thread other{[&app] { app.handleNonFatalException("from elsewhere"); }};
                     other.join();
                 }),
                 "QThread::currentThread\\(\\) == thread\\(\\)");
}

} // namespace
