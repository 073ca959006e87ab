// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <chainparams.h>
#include <qt/clientmodel.h>
#include <qt/consolewallet.h>
#include <qt/guiutil.h>
#include <qt/peertablemodel.h>
#include <qt/platformstyle.h>
#include <qt/rpcconsole.h>
#include <qt/rpcexecutor.h>
#include <qt/test/modal_answerer.h>
#include <qt/test/scripted_node.h>
#include <qt/test/util.h>
#include <test/lib/scoped_chain.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QCompleter>
#include <QKeyEvent>
#include <QAbstractItemView>
#include <QScrollBar>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {
// A wallet that is nothing but a name. The raw name decides the endpoint of a call, so "w1" is
// reached at /wallet/w1, while the display name goes through the GUI helper.
class TestWallet : public ConsoleWallet
{
public:
    explicit TestWallet(QString name) : m_name(std::move(name)) {}
    QString displayName() const override { return GUIUtil::DisplayNameForWallet(m_name); }
    QString walletName() const override { return m_name; }

private:
    QString m_name;
};

// Each test gets a fresh fixture, so the record of calls starts empty. Members are built in the
// order written: the chain is selected before the node and the style exist, and both of these
// outlive a console made in a test body.
class ConsoleTest : public testing::Test
{
protected:
    const ScopedChain m_selected_chain{ChainKind::REGTEST};
    QTemporaryDir settings_dir;
    ScriptedNode node;
    std::unique_ptr<PlatformStyle> style{PlatformStyle::ForPlatform("other")};
    // One entry per request that reaches the default handler: method, parameters as JSON and
    // endpoint run together, as in "getblockcount[]/wallet/w1".
    std::vector<std::string> calls;

    void SetUp() override
    {
        // The console names the chain in its title, so a chain must be selected in every process,
        // whatever ran before.
        EnsureGuiResources();
        ASSERT_TRUE(settings_dir.isValid());
        // Must come before a console is built, because a console reads its history from the
        // settings when it is constructed. Tests that need stored lines write them after this
        // point.
        UseSettingsDirectory(settings_dir.path());
        QSettings{}.clear();
        node.rpc = [this](const std::string& method, const UniValue& params, const std::string& uri) {
            calls.push_back(method + params.write() + uri);
            if (method == "fail") {
                UniValue error{UniValue::VOBJ};
                error.pushKV("code", -1);
                error.pushKV("message", "stop failed");
                throw error;
            }
            return UniValue{"answer"};
        };
    }

    // Reads the raw file and not QSettings, so the tests see the bytes on disk. A file that cannot
    // be opened gives an empty string, which would satisfy a bare "does not contain" check.
    static QString SettingsFile()
    {
        QFile file{QSettings{}.fileName()};
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(file.readAll());
    }
    // Types a line and calls the Return slot directly. The wait is up to 1000 rounds of 5 ms,
    // about five seconds, and qWait runs the event loop, without which a queued reply could not be
    // delivered. A refused line leaves the loop at once.
    static void Enter(RPCConsole& console, const QString& line)
    {
        console.prompt()->setText(line);
        console.on_lineEdit_returnPressed();
        // The reply arrives from the worker thread; the console refuses lines until then.
        for (int i = 0; i < 1000 && console.isExecuting(); ++i) QTest::qWait(5);
        EXPECT_FALSE(console.isExecuting());
    }

    /** A console attached to a client model, detached again at the end of the test. */
    struct AttachedConsole {
        // Declared before the console, so it is destroyed after it.
        ClientModel model;
        RPCConsole console;
        AttachedConsole(ScriptedNode& node, const PlatformStyle* style) : model{node, nullptr, style}, console{node, style}
        {
            console.setClientModel(&model);
        }
        // Runs before either member is destroyed, also when a failed assertion leaves the test
        // early, so the console never holds a pointer to a dead model.
        ~AttachedConsole() { console.setClientModel(nullptr); }
    };
    // Stores lines in the layout the console reads. QSettings counts array entries from 1, so
    // index 0 appears in the file as "1\cmd=". Leaving the function destroys the settings object,
    // which flushes the lines to disk.
    static void StoreHistoryLines(const QStringList& lines)
    {
        QSettings settings;
        settings.beginWriteArray("nRPCConsoleWindowHistory");
        for (int i = 0; i < lines.size(); ++i) {
            settings.setArrayIndex(i);
            settings.setValue("cmd", lines[i]);
        }
        settings.endArray();
    }
    static QString Output(const RPCConsole& console) { return console.output()->toPlainText(); }
};

TEST_F(ConsoleTest, HistoryIsDeduplicatedCappedAndBrowsable)
{
    AttachedConsole attached{node, style.get()};
    RPCConsole& console{attached.console};
    // Up on an empty history keeps the text typed.
    console.prompt()->setText("typed");
    console.browseHistory(-1);
    EXPECT_EQ(console.prompt()->text(), "typed");

    // The second "a" removes the first and goes to the end, hence b, a and not a, b, a.
    for (const char* line : {"a", "b", "a"}) Enter(console, line);
    EXPECT_EQ(console.history(), (QStringList{"b", "a"}));

    // The unfinished text is kept while browsing. Up gives a, then b, and stays on b as the oldest
    // entry; the first Down goes back to a and the second leaves the history and restores the
    // draft.
    console.prompt()->setText("draft");
    console.browseHistory(-1);
    EXPECT_EQ(console.prompt()->text(), "a");
    console.browseHistory(-1);
    EXPECT_EQ(console.prompt()->text(), "b");
    console.browseHistory(-1);
    EXPECT_EQ(console.prompt()->text(), "b");
    console.browseHistory(1);
    console.browseHistory(1);
    EXPECT_EQ(console.prompt()->text(), "draft");

    // With b and a already stored this makes 62 different lines. The limit of 50 drops the 12
    // oldest: b, a and 0 to 9.
    for (int i = 0; i < 60; ++i) Enter(console, QString::number(i));
    ASSERT_EQ(console.history().size(), 50);
    EXPECT_EQ(console.history().front(), "10");
    EXPECT_EQ(console.history().back(), "59");
}

TEST_F(ConsoleTest, SecretsNeverReachTheHistoryOrTheSettingsFile)
{
    const QString secret{"Kx9SecretPassphraseQ"};
    {
        AttachedConsole attached{node, style.get()};
        RPCConsole& console{attached.console};
        // Four shapes of a filtered command: plain, in parentheses and capitals, nested in another
        // call, and left unfinished by a trailing backslash. The mask replaces the arguments and
        // keeps the name as it was typed.
        for (const QString& line : {"walletpassphrase " + secret + " 60", "WALLETPASSPHRASE(" + secret + ", 60)",
                                    "echo(importdescriptors(\"" + secret + "\"))", "sethdseed true " + secret + "\\"}) {
            Enter(console, line);
        }
        EXPECT_EQ(console.history(), (QStringList{"walletpassphrase(…)", "WALLETPASSPHRASE(…)", "echo(importdescriptors(…))",
                                                  "sethdseed(…)"}));
        // The echoed request is the filtered copy (a node's reply may quote its own argument).
        EXPECT_TRUE(Output(console).contains("walletpassphrase(…)"));
        EXPECT_FALSE(Output(console).contains("walletpassphrase " + secret));
    }
    // The inner scope has ended, so the console is destroyed and anything it wrote on the way out
    // is covered as well.
    const QString file{SettingsFile()};
    // Shows that history was really stored; without it an empty file would pass the next check.
    EXPECT_TRUE(file.contains("nRPCConsoleWindowHistory"));
    EXPECT_FALSE(file.contains(secret));
}

TEST_F(ConsoleTest, ClearHistoryStoresMasksThenEmptyTextsThenNothing)
{
    AttachedConsole attached{node, style.get()};
    RPCConsole& console{attached.console};
    Enter(console, "getblockhash 0");
    Enter(console, "uptime");
    StoreHistoryLines({"getblockhash 0", "uptime"}); // what an older session stored
    QStringList files;
    // Called after each store step, so the list collects one snapshot of the file per step.
    // Reading the file only at the end would show the last state and hide the two before it.
    console.setHistoryStoredHook([&] { files << SettingsFile(); });
    // A modal box holds up the call that opens it, so the answer has to be prepared before the
    // command is entered.
    ModalAnswerer answerer{QMessageBox::Yes};
    Enter(console, "/clearhistory");
    ASSERT_EQ(files.size(), 3);
    // The mask is as long as the line it overwrites: "getblockhash 0" becomes 14 x and "uptime"
    // becomes 6. The newline in the next check rules out a longer mask.
    EXPECT_TRUE(files[0].contains("1\\cmd=xxxxxxxxxxxxxx")) << files[0].toStdString();
    EXPECT_TRUE(files[0].contains("2\\cmd=xxxxxx\n"));
    EXPECT_FALSE(files[0].contains("uptime"));
    // Both spellings of an emptied entry are accepted: nothing after the equals sign, or
    // @Invalid(), which is how QSettings writes a variant without a value.
    EXPECT_TRUE(files[1].contains("1\\cmd=\n") || files[1].contains("1\\cmd=@Invalid()")) << files[1].toStdString();
    EXPECT_FALSE(files[1].contains("xxxxxx"));
    EXPECT_FALSE(files[2].contains("cmd="));
    EXPECT_TRUE(console.history().isEmpty());
    EXPECT_TRUE(console.prompt()->text().isEmpty());
    EXPECT_TRUE(Output(console).contains("Command history and console output cleared."));
    // The hook refers to the list of snapshots, which is destroyed before the console because it
    // was declared later. It must not stay installed past this point.
    console.setHistoryStoredHook(nullptr);
}

TEST_F(ConsoleTest, AnOlderStoredSecretIsRewrittenMaskedThenFiltered)
{
    StoreHistoryLines({"getblockcount", "walletpassphrase hunter2 60", "walletpassphrase(hunter3,,60)"});
    // Construction alone has to clean the stored lines. The file is read below while the console
    // still lives, so a rewrite that waited for its destruction would fail the test.
    RPCConsole console{node, style.get()};
    // A stored line that no longer parses loses a filtered command's arguments too.
    EXPECT_EQ(console.history(), (QStringList{"getblockcount", "walletpassphrase(…)", "walletpassphrase(…)"}));
    const QString file{SettingsFile()};
    EXPECT_FALSE(file.contains("hunter2"));
    EXPECT_FALSE(file.contains("hunter3"));
    EXPECT_TRUE(file.contains("getblockcount"));
}

TEST_F(ConsoleTest, FontSizeStaysWithin4And40)
{
    RPCConsole console{node, style.get()};
    // Both limits are themselves allowed sizes, and a step beyond one leaves the size as it is: 40
    // stays 40 and 4 stays 4.
    console.setFontSize(40);
    EXPECT_EQ(console.fontSize(), 40);
    console.fontBigger();
    EXPECT_EQ(console.fontSize(), 40);
    console.setFontSize(4);
    console.fontSmaller();
    EXPECT_EQ(console.fontSize(), 4);
    // The size is stored at once, while the console is still open.
    EXPECT_EQ(QSettings{}.value("consoleFontSize").toInt(), 4);
    EXPECT_TRUE(console.output()->toHtml().contains("font-size:4pt"));
}

TEST_F(ConsoleTest, WalletSelectorAndTheExecutingLine)
{
    ClientModel model{node, nullptr, style.get()};
    RPCConsole console{node, style.get()};
    console.setClientModel(&model);
    TestWallet first{"w1"}, second{""};
    console.addWallet(&first);
    EXPECT_TRUE(console.walletSelector()->isHidden());
    // The first wallet is selected by being added, even though the selector stays hidden. Its
    // index is 1 because another entry comes before the wallets. The selector shows from the
    // second wallet on.
    EXPECT_EQ(console.walletSelector()->currentIndex(), 1);

    const auto run{[&](const QString& line) { Enter(console, line); }};
    run("getblockcount");
    run("getblockcount");
    console.addWallet(&second);
    EXPECT_FALSE(console.walletSelector()->isHidden());
    console.setCurrentWallet(&second);
    run("getbalance");
    console.setClientModel(nullptr);

    // The wallet with an empty name still gets the endpoint "/wallet/", which differs from a call
    // without a wallet, whose endpoint is empty.
    EXPECT_EQ(calls, (std::vector<std::string>{"getblockcount[]/wallet/w1", "getblockcount[]/wallet/w1", "getbalance[]/wallet/"}));
    const QString out{Output(console)};
    // Two commands ran on w1 but the line appears once, since it is written only when the wallet
    // differs from that of the command before.
    EXPECT_EQ(out.count("Executing command using \"w1\" wallet"), 1);
    EXPECT_EQ(out.count("Executing command using \"\" wallet"), 1);
    // Each reply replaced its "Executing…" line.
    EXPECT_EQ(out.count("Executing…"), 0);
    EXPECT_EQ(out.count("answer"), 3);

    console.removeWallet(&second);
    EXPECT_TRUE(console.walletSelector()->isHidden());
}

TEST_F(ConsoleTest, StopRunsAtOnceAndItsFailureIsShown)
{
    // Replaces the handler of the fixture with one that throws an ordinary exception, not a JSON
    // error object. The console must show its text after "Error: ".
    node.rpc = [](const std::string&, const UniValue&, const std::string&) -> UniValue { throw std::runtime_error("no shutdown"); };
    RPCConsole console{node, style.get()};
    // No client model is attached in this test, so the prompt is enabled by hand.
    console.prompt()->setEnabled(true);
    Enter(console, "stop");
    EXPECT_TRUE(Output(console).contains("Error: no shutdown"));
    EXPECT_TRUE(console.history().isEmpty());
}

TEST_F(ConsoleTest, BadSyntaxIsRefusedWithAMessageBox)
{
    RPCConsole console{node, style.get()};
    console.prompt()->setEnabled(true);
    ModalAnswerer answerer;
    Enter(console, "echo \"open");
    Enter(console, "echo a,,b");
    // The two lines fail in different ways. An open quote makes the parser return false, which
    // gives the first text; the doubled comma makes it throw, and the second text is the message
    // of that exception.
    EXPECT_EQ(answerer.texts(), (QStringList{"Error: Invalid command line", "Error: Invalid Syntax"}));
    EXPECT_TRUE(console.history().isEmpty());
    // A refused line stays in the prompt, so the user can correct it.
    EXPECT_EQ(console.prompt()->text(), "echo a,,b");
}
TEST_F(ConsoleTest, CompletionOffersCommandsAndHelpAndTheKeysReachThePrompt)
{
    // Has to be set before the console is built and attached, because the word list is already
    // complete when the test reads it.
    node.rpc_commands = {"getblockcount", "getbestblockhash", "stop"};
    AttachedConsole attached{node, style.get()};
    RPCConsole& console{attached.console};
    console.show();
    QCompleter* completer{console.prompt()->completer()};
    ASSERT_TRUE(completer);
    QStringList words;
    for (int i = 0; i < completer->model()->rowCount(); ++i) words << completer->model()->index(i, 0).data().toString();
    // Three node commands, a help line for each and two entries of the console itself make eight
    // words in character order. A space sorts before a hyphen, so "help stop" precedes
    // "help-console".
    EXPECT_EQ(words, QStringList({"/clearhistory", "getbestblockhash", "getblockcount", "help getbestblockhash",
                                  "help getblockcount", "help stop", "help-console", "stop"}));

    // Keys typed while the output has the focus go to the prompt; Tab does not.
    console.output()->setFocus();
    // Starts from an empty prompt, so the text compared below comes from the forwarded keys alone.
    console.prompt()->clear();
    QTest::keyClicks(console.output(), "get");
    EXPECT_EQ(console.prompt()->text(), "get");
    QTest::keyClick(console.output(), Qt::Key_Tab);
    EXPECT_EQ(console.prompt()->text(), "get");
    // Return on the completion list runs the prompt's line.
    console.prompt()->setText("getblockcount");
    QKeyEvent enter{QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier};
    QCoreApplication::sendEvent(completer->popup(), &enter);
    // The command may not have started when the event has been handled, and isExecuting() would
    // then still be false. Waiting for the first recorded call as well keeps the loop from ending
    // too early.
    for (int i = 0; i < 1000 && (console.isExecuting() || calls.empty()); ++i) QTest::qWait(5);
    ASSERT_FALSE(calls.empty());
    // Only the start is compared, because an entry also holds the parameters and the endpoint.
    EXPECT_EQ(calls.back().substr(0, std::string{"getblockcount"}.size()), "getblockcount");
    EXPECT_FALSE(completer->popup()->isVisible());
}

TEST_F(ConsoleTest, ArtifactAfterAFewCommands)
{
    // Answers two methods and refuses the rest with a JSON-RPC error object. The block repeats the
    // hash it was asked for, so the nested command below shows the inner result arriving as the
    // argument of the outer call.
    node.rpc = [](const std::string& method, const UniValue& params, const std::string&) -> UniValue {
        if (method == "getblockhash") return UniValue{"0f9188f13cb7b2c71f2a335e3a4fc328bf5beb436012afca590b1a11466e2206"};
        if (method == "getblock") {
            UniValue block{UniValue::VOBJ};
            block.pushKV("hash", params[0]);
            block.pushKV("height", 0);
            return block;
        }
        UniValue error{UniValue::VOBJ};
        error.pushKV("code", -32601);
        error.pushKV("message", "Method not found");
        throw error;
    };
    AttachedConsole attached{node, style.get()};
    RPCConsole& console{attached.console};
    console.resize(720, 520);
    console.show();
    Enter(console, "getblockhash 0");
    Enter(console, "getblock(getblockhash(0))");
    Enter(console, "nosuchcommand");
    // An error object with both fields is shown as its message followed by the code in brackets.
    EXPECT_TRUE(Output(console).contains("Method not found (code -32601)"));
    EXPECT_TRUE(console.output()->toHtml().contains("#ff0000")) << "the error colour";
    SaveArtifact(console.grab().toImage(), "console.png");
}

TEST_F(ConsoleTest, PromptKeysBrowseTheHistoryAndScrollTheOutput)
{
    AttachedConsole attached{node, style.get()};
    RPCConsole& console{attached.console};
    console.resize(720, 520);
    console.show();
    // The prompt and the output must be on the visible tab, so that the keys reach them and the
    // scroll bar gets a real range.
    console.setTabFocus(RPCConsole::TabTypes::CONSOLE);
    for (const char* line : {"first", "second"}) Enter(console, line);
    QLineEdit* prompt{console.prompt()};
    prompt->setText("draft");
    // Goes through real key events and not browseHistory(), so the handling of the keys is tested
    // as well as the history behind it.
    QTest::keyClick(prompt, Qt::Key_Up);
    EXPECT_EQ(prompt->text(), "second");
    QTest::keyClick(prompt, Qt::Key_Up);
    EXPECT_EQ(prompt->text(), "first");
    QTest::keyClick(prompt, Qt::Key_Down);
    EXPECT_EQ(prompt->text(), "second");
    QTest::keyClick(prompt, Qt::Key_Down);
    EXPECT_EQ(prompt->text(), "draft");

    // Page keys in the prompt scroll the output and leave the prompt alone.
    for (int i = 0; i < 200; ++i) console.message(CONSOLE_REPLY, QString("line %1").arg(i));
    console.scrollToEnd();
    QScrollBar* bar{console.output()->verticalScrollBar()};
    const int end{bar->value()};
    ASSERT_GT(end, 0);
    QTest::keyClick(prompt, Qt::Key_PageUp);
    EXPECT_LT(bar->value(), end);
    EXPECT_EQ(prompt->text(), "draft");
    QTest::keyClick(prompt, Qt::Key_PageDown);
    // One page down makes up for one page up exactly, because the bar stops at its maximum.
    EXPECT_EQ(bar->value(), end);
    EXPECT_EQ(prompt->text(), "draft");
}

TEST_F(ConsoleTest, PastingIntoTheOutputPastesIntoThePrompt)
{
    AttachedConsole attached{node, style.get()};
    RPCConsole& console{attached.console};
    console.show();
    QLineEdit* prompt{console.prompt()};
    struct PasteCase {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* prompt_after;
    };
    const PasteCase cases[]{
        {Qt::Key_V, Qt::ControlModifier, "get getblockcount"},
        {Qt::Key_Insert, Qt::ShiftModifier, "get getblockcount"},
        // Copying stays with the output.
        {Qt::Key_C, Qt::ControlModifier, "get "},
    };
    // Clipboard, prompt and focus are set again for each case, so that nothing carries over from
    // the one before. A paste goes in at the cursor after "get ", which gives "get getblockcount".
    for (const PasteCase& c : cases) {
        QApplication::clipboard()->setText("getblockcount");
        prompt->setText("get ");
        console.output()->setFocus();
        QTest::keyClick(console.output(), c.key, c.modifiers);
        EXPECT_EQ(prompt->text(), c.prompt_after) << c.key;
    }
}

/** How many pixels of the picture have exactly the colour. */
int PixelsOf(const QImage& picture, const QColor& colour)
{
    // In this format the pixels carry no transparency, so only the colour is compared. Blended
    // edge pixels do not count, as the match must be exact.
    const QImage image{picture.convertToFormat(QImage::Format_RGB32)};
    int count{0};
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) count += QColor{image.pixel(x, y)} == colour;
    }
    return count;
}

TEST_F(ConsoleTest, ADarkWindowWritesInTheDarkColourPair)
{
    RPCConsole console{node, style.get()};
    console.resize(720, 520);
    console.show();
    console.setTabFocus(RPCConsole::TabTypes::CONSOLE);
    console.setFontSize(24); // strokes thick enough to have pixels of the pure colour
    // Clears and writes both messages again on each call, so they take the colours that fit the
    // palette of that moment. Only the viewport of the output is grabbed, which keeps colours from
    // the rest of the window out of the count.
    const auto render{[&] {
        console.clear();
        console.message(CONSOLE_REQUEST, "MMMMMMMM");
        console.message(CONSOLE_ERROR, "MMMMMMMM");
        console.scrollToEnd();
        return console.output()->viewport()->grab().toImage();
    }};
    const QColor light_error{"#FF0000"}, light_command{"#007D32"}, dark_error{"#FF8080"}, dark_command{"#45DEB5"};
    const QImage light{render()};
    SaveArtifact(light, "console_light.png");
    EXPECT_GT(PixelsOf(light, light_error), 0);
    EXPECT_GT(PixelsOf(light, light_command), 0);

    QPalette palette{console.palette()};
    // The palette is set on this console alone and not on the application, so other tests do not
    // see it.
    palette.setColor(QPalette::Window, QColor{0x20, 0x20, 0x24});
    palette.setColor(QPalette::Base, QColor{0x10, 0x10, 0x10});
    palette.setColor(QPalette::Text, QColor{0xE0, 0xE0, 0xE0});
    console.setPalette(palette);
    const QImage dark{render()};
    SaveArtifact(dark, "console_dark.png");
    EXPECT_GT(PixelsOf(dark, dark_error), 0);
    EXPECT_GT(PixelsOf(dark, dark_command), 0);
    // (On white, the light red's smoothed edges can take the dark red's value; on a dark ground no
    // edge of the dark pair can take a light one's.)
    EXPECT_EQ(PixelsOf(dark, light_error), 0);
    EXPECT_EQ(PixelsOf(dark, light_command), 0);
}

TEST_F(ConsoleTest, APaletteChangeRecoloursThePeersDirectionIcons)
{
    PeerStatsEntry inbound{MakePeer(1)};
    inbound.connection.m_is_inbound = true;
    // Filled before the client model is built, so that its peer table has both rows from the
    // start: one inbound, one not.
    node.peers = {inbound, MakePeer(2)};
    AttachedConsole attached{node, style.get()};
    PeerTableModel* peers{attached.model.peerTableModel()};
    ASSERT_EQ(peers->rowCount(), 2);
    // Collects the different colours among the fully opaque pixels of a row's direction icon,
    // without the alpha byte. A correctly tinted icon gives a set with exactly one colour;
    // smoothed edges are left out by the alpha check.
    const auto ink{[&](int row) {
        const QIcon icon{peers->index(row, PeerTableModel::DirectionColumn).data(Qt::DecorationRole).value<QIcon>()};
        const QImage image{icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32)};
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (qAlpha(image.pixel(x, y)) == 255) colours.insert(image.pixel(x, y) & 0xFFFFFF);
            }
        }
        return colours;
    }};
    const QPalette before{QApplication::palette()};
    QPalette red{before};
    red.setColor(QPalette::WindowText, QColor{0xC8, 0x1E, 0x3C});
    // Set on the whole application. The icons must follow without the model being rebuilt.
    QApplication::setPalette(red);
    EXPECT_EQ(ink(0), QSet<QRgb>{0xC81E3C});
    EXPECT_EQ(ink(1), QSet<QRgb>{0xC81E3C});
    // Puts the palette back for the tests that run later in this process, and shows that the icons
    // follow a second change too.
    QApplication::setPalette(before);
    EXPECT_EQ(ink(0), QSet<QRgb>{before.color(QPalette::WindowText).rgb() & 0xFFFFFF});
}
} // namespace
