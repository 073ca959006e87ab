// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <chainparams.h>
#include <common/args.h>
#include <node/interface_ui.h>
#include <qt/guiutil.h>
#include <qt/openuridialog.h>
#include <qt/paymentmessage.h>
#include <qt/paymentserver.h>
#include <qt/platformstyle.h>
#include <qt/qvalidatedlineedit.h>
#include <qt/test/modal_answerer.h>
#include <qt/test/util.h>
#include <test/lib/env_var.h>
#include <test/lib/scoped_chain.h>
#include <test/lib/scratch_dir.h>
#include <test/util/log_capture.h>

#include <QPushButton>
#include <QDialogButtonBox>
#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The regtest address paying to the anyone-can-spend witness program, as the functional-test
// framework's independent encoder writes it.
const QString VALID_ADDRESS{"kvrt1qft5p2uhsdcdc3l2ua4ap5qqfg4pjaqlp250x7us7a8qqhrxrxfsq3p4rzn"};

QByteArray Hex(const char* hex)
{
    return QByteArray::fromHex(hex);
}

//! A Unix socket bound at `path` (not listening yet); -1 when it cannot be made.
int BindSocketAt(const QString& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name{QFile::encodeName(path)};
    if (static_cast<size_t>(name.size()) >= sizeof(address.sun_path)) return -1;
    std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
    const int fd{socket(AF_UNIX, SOCK_STREAM, 0)};
    if (fd < 0) return -1;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST(PaymentMessage, WireBytesOfOneMessage)
{
    // "vessaro:a" is 9 UTF-16 code units: length 18, then each unit big-endian.
    EXPECT_EQ(PaymentMessage::Encode("vessaro:a"), Hex("00000012" "007600650073007300610072006f003a0061"));
    EXPECT_EQ(PaymentMessage::Encode(QString()), Hex("ffffffff"));
    EXPECT_EQ(PaymentMessage::Encode(QString::fromUtf8("\u00e9")), Hex("00000002" "00e9"));
}

TEST(PaymentMessage, ReaderTakesBytesAsTheyComeAndNoMore)
{
    const QByteArray wire{PaymentMessage::Encode("vessaro:abc") + QByteArray("trailing")};
    PaymentMessage::Reader reader;
    size_t taken{0};
    for (int i = 0; i < wire.size(); ++i) taken += reader.feed(wire.constData() + i, 1);
    EXPECT_EQ(reader.state(), PaymentMessage::Reader::State::DONE);
    EXPECT_EQ(reader.text(), "vessaro:abc");
    EXPECT_EQ(taken, static_cast<size_t>(wire.size() - 8));

    for (const char* hex : {"00004002", "00000003", "7fffffff"}) {
        PaymentMessage::Reader bad;
        const QByteArray bytes{Hex(hex) + QByteArray(100, 'x')};
        EXPECT_EQ(bad.feed(bytes.constData(), bytes.size()), 4u) << hex;
        EXPECT_EQ(bad.state(), PaymentMessage::Reader::State::REFUSED) << hex;
    }
    PaymentMessage::Reader largest;
    EXPECT_EQ(largest.feed(Hex("00004000").constData(), 4), 4u);
    EXPECT_EQ(largest.wanted(), PaymentMessage::MAX_TEXT_BYTES);
}

class PaymentServerTest : public testing::Test
{
protected:
    const ScopedChain m_selected_chain{ChainKind::REGTEST};
    void SetUp() override
    {
        ASSERT_EQ(chmod(runtime.path().c_str(), 0700), 0);
        g_process_args.ForceSetOption("-datadir", GUIUtil::PathAsQString(datadir.path()).toStdString());
        g_process_args.ResetDirectoryCache();
        PaymentServer::clearSavedUris();
    }
    void TearDown() override
    {
        PaymentServer::clearSavedUris();
        g_process_args.LockSettings([](common::Settings& s) { s.forced_values.erase("datadir"); });
        g_process_args.ResetDirectoryCache();
    }

    ScratchDir runtime;
    ScratchDir datadir;
    EnvVar xdg{"XDG_RUNTIME_DIR", std::string{runtime.path().c_str()}};
};

TEST_F(PaymentServerTest, CollectsCommandLineUrisOnce)
{
    std::string a{"vessaro:x"}, b{"-min"}, c{"VESSARO:Y"}, d{"file.txt"};
    char* argv[]{nullptr, a.data(), b.data(), c.data(), a.data(), d.data()};
    PaymentServer::collectCommandLineUris(6, argv);
    QStringList saved{PaymentServer::savedUris()};
    saved.sort();
    EXPECT_EQ(saved, QStringList({"VESSARO:Y", "vessaro:x"}));
    // No instance listens: nothing is sent.
    EXPECT_FALSE(PaymentServer::sendToRunningInstance());
}

TEST_F(PaymentServerTest, ServerNameFollowsTheDataDirectory)
{
    const QString name{PaymentServer::localServerName()};
    EXPECT_TRUE(name.startsWith("VessaroQt"));
    ScratchDir other;
    g_process_args.ForceSetOption("-datadir", GUIUtil::PathAsQString(other.path()).toStdString());
    g_process_args.ResetDirectoryCache();
    EXPECT_NE(PaymentServer::localServerName(), name);
}

TEST_F(PaymentServerTest, SocketIsPrivateToTheUser)
{
    PaymentServer server{nullptr, true};
    ASSERT_TRUE(server.isListening());
    const auto path{PaymentServer::socketPath()};
    ASSERT_TRUE(path);
    EXPECT_TRUE(path->startsWith(GUIUtil::PathAsQString(runtime.path())));
    struct stat st{};
    ASSERT_EQ(stat(QFile::encodeName(*path).constData(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(PaymentServerTest, RuntimeDirectoryOpenToOthersIsNotUsed)
{
    ASSERT_EQ(chmod(runtime.path().c_str(), 0755), 0);
    ScratchDir tmp;
    EnvVar tmpdir{"TMPDIR", std::string{tmp.path().c_str()}};
    const auto dir{PaymentServer::socketDirectory()};
    ASSERT_TRUE(dir);
    EXPECT_EQ(*dir, GUIUtil::PathAsQString(tmp.path()) + "/vessaro-qt-" + QString::number(getuid()));
    struct stat st{};
    ASSERT_EQ(stat(QFile::encodeName(*dir).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A directory of that name open to others is refused, not used.
    ASSERT_EQ(chmod(QFile::encodeName(*dir).constData(), 0777), 0);
    EXPECT_FALSE(PaymentServer::socketDirectory());
}

TEST_F(PaymentServerTest, SomethingElseAtTheSocketPathIsLeftAlone)
{
    const auto path{PaymentServer::socketPath()};
    ASSERT_TRUE(path);
    QFile file{*path};
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("keep");
    file.close();
    ModalAnswerer answerer;
    LogCapture log;
    PaymentServer server{nullptr, true};
    EXPECT_FALSE(server.isListening());
    ASSERT_EQ(answerer.texts().size(), 1);
    EXPECT_EQ(answerer.texts().front(), "Cannot start vessaro: click-to-pay handler");
    EXPECT_TRUE(QFile::exists(*path));
    // The log says why: the server never tried to listen over the file.
    const std::string where{path->toStdString()};
    EXPECT_TRUE(log.Contains("Payment server cannot listen at " + where + ": " + where + " exists and is not a socket\n"))
        << (log.Lines().empty() ? std::string{} : log.Lines().back());
    PaymentServer::collectCommandLineUris(0, nullptr);
}

TEST_F(PaymentServerTest, ASocketOfAnotherUserIsLeftAloneAndGetsNoUri)
{
    if (geteuid() != 0) GTEST_SKIP() << "only root can give a socket to another user";
    const auto path{PaymentServer::socketPath()};
    ASSERT_TRUE(path);
    const QByteArray name{QFile::encodeName(*path)};
    // Another user's program listening where this instance would.
    const int fd{BindSocketAt(*path)};
    ASSERT_GE(fd, 0);
    ASSERT_EQ(listen(fd, 4), 0);
    const uid_t other{65534};
    ASSERT_EQ(chown(name.constData(), other, other), 0);

    // A URI is never handed to it.
    std::string uri{"vessaro:" + VALID_ADDRESS.toStdString()};
    char* argv[]{nullptr, uri.data()};
    PaymentServer::collectCommandLineUris(2, argv);
    EXPECT_FALSE(PaymentServer::sendToRunningInstance());
    pollfd pending{fd, POLLIN, 0};
    EXPECT_EQ(poll(&pending, 1, 0), 0) << "a connection reached the other user's socket";

    // Nor is it removed or listened over: the handler cannot start, and the log says why.
    ModalAnswerer answerer;
    LogCapture log;
    {
        PaymentServer server{nullptr, true};
        EXPECT_FALSE(server.isListening());
    }
    EXPECT_EQ(answerer.texts(), QStringList{"Cannot start vessaro: click-to-pay handler"});
    struct stat st{};
    ASSERT_EQ(lstat(name.constData(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_uid, other);
    const std::string where{path->toStdString()};
    EXPECT_TRUE(log.Contains("Payment server cannot listen at " + where + ": " + where + " is a socket of another user\n"))
        << (log.Lines().empty() ? std::string{} : log.Lines().back());
    close(fd);
}

TEST_F(PaymentServerTest, SecondInstanceHandsOverAndSaveModeHoldsIt)
{
    PaymentServer server{nullptr, true};
    ASSERT_TRUE(server.isListening());
    std::string uri{"VESSARO:" + VALID_ADDRESS.toStdString()};
    char* argv[]{nullptr, uri.data()};
    PaymentServer::collectCommandLineUris(2, argv);
    // The kernel takes the connection and the bytes before the server's event loop runs.
    const bool sent{PaymentServer::sendToRunningInstance()};
    PaymentServer::clearSavedUris();
    for (int turns = 0; turns < 200 && PaymentServer::savedUris().isEmpty(); ++turns) QTest::qWait(10);
    EXPECT_TRUE(sent);
    EXPECT_EQ(PaymentServer::savedUris(), QStringList({QString::fromStdString(uri)}));
    QSignalSpy payments{&server, &PaymentServer::receivedPaymentRequest};
    server.uiReady();
    ASSERT_EQ(payments.count(), 1);
    EXPECT_TRUE(PaymentServer::savedUris().isEmpty());
}

TEST_F(PaymentServerTest, ASecondInstanceLeavesTheRunningInstancesSocket)
{
    PaymentServer first{nullptr, true};
    ASSERT_TRUE(first.isListening());
    const auto path{PaymentServer::socketPath()};
    ASSERT_TRUE(path);
    {
        // A second instance started without a URI: it cannot listen, and must not take the socket
        // away; it says nothing about the handler (the running instance's lock stops it next).
        ModalAnswerer answerer;
        PaymentServer second{nullptr, true};
        EXPECT_FALSE(second.isListening());
        EXPECT_TRUE(answerer.texts().isEmpty());
    }
    EXPECT_TRUE(QFile::exists(*path));
    // A third instance with a URI still reaches the first one.
    std::string uri{"vessaro:" + VALID_ADDRESS.toStdString() + "?amount=2"};
    char* argv[]{nullptr, uri.data()};
    PaymentServer::collectCommandLineUris(2, argv);
    EXPECT_TRUE(PaymentServer::sendToRunningInstance());
    PaymentServer::clearSavedUris();
    for (int turns = 0; turns < 200 && PaymentServer::savedUris().isEmpty(); ++turns) QTest::qWait(10);
    EXPECT_EQ(PaymentServer::savedUris(), QStringList({QString::fromStdString(uri)}));
}

TEST_F(PaymentServerTest, AStaleSocketIsReplaced)
{
    const auto path{PaymentServer::socketPath()};
    ASSERT_TRUE(path);
    // What a crashed instance leaves: a socket file that nobody listens on.
    const int fd{BindSocketAt(*path)};
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_TRUE(QFile::exists(*path));
    ModalAnswerer answerer;
    PaymentServer server{nullptr, true};
    EXPECT_TRUE(server.isListening());
    EXPECT_TRUE(answerer.texts().isEmpty());
}

TEST_F(PaymentServerTest, SilentAndOversizedSendersAreDropped)
{
    // Judged by the time that passed, not by turns of the event loop: on a busy machine one turn of
    // a 10 ms wait can take far longer.
    using Clock = std::chrono::steady_clock;
    constexpr auto READ_BOUND{std::chrono::milliseconds{300}};
    PaymentServer server{nullptr, true};
    server.setReadTimeout(READ_BOUND);
    server.uiReady();
    QSignalSpy messages{&server, &PaymentServer::message};
    const auto path{PaymentServer::socketPath()};
    const auto wait_until_dropped{[](QLocalSocket& socket) {
        const auto give_up{Clock::now() + std::chrono::seconds{30}};
        while (socket.state() == QLocalSocket::ConnectedState && Clock::now() < give_up) QTest::qWait(10);
    }};

    QLocalSocket silent;
    silent.connectToServer(*path);
    ASSERT_TRUE(silent.waitForConnected(1000));
    const auto silent_start{Clock::now()};
    silent.write(Hex("0000"));
    silent.flush();
    // The server takes the connection, and starts the bound, only in the event loop below.
    wait_until_dropped(silent);
    EXPECT_EQ(silent.state(), QLocalSocket::UnconnectedState);
    EXPECT_GE(Clock::now() - silent_start, READ_BOUND);

    // An announced length above the limit ends the connection at once, long before the bound, which
    // is now far beyond the wait: only the size check can drop it.
    server.setReadTimeout(std::chrono::hours{1});
    QLocalSocket oversized;
    oversized.connectToServer(*path);
    ASSERT_TRUE(oversized.waitForConnected(1000));
    oversized.write(Hex("00100000") + QByteArray(64, 'a'));
    oversized.flush();
    wait_until_dropped(oversized);
    EXPECT_EQ(oversized.state(), QLocalSocket::UnconnectedState);
    EXPECT_EQ(messages.count(), 0);
}

TEST_F(PaymentServerTest, MessagesOfHandleURIOrFile)
{
    PaymentServer server{nullptr, false};
    server.uiReady();
    QSignalSpy messages{&server, &PaymentServer::message};
    QSignalSpy payments{&server, &PaymentServer::receivedPaymentRequest};

    server.handleURIOrFile("vessaro://" + VALID_ADDRESS);
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages.at(0).at(1).toString(), "'vessaro://' is not a valid URI. Use 'vessaro:' instead.");
    EXPECT_EQ(messages.at(0).at(2).toUInt(), UiSignalInterface::STYLE_ERROR);

    messages.clear();
    server.handleURIOrFile("vessaro:" + VALID_ADDRESS + "?req-unknown=1");
    ASSERT_EQ(messages.count(), 1);
    EXPECT_TRUE(messages.at(0).at(1).toString().startsWith("URI cannot be parsed!"));
    EXPECT_EQ(messages.at(0).at(2).toUInt(), UiSignalInterface::STYLE_ICON_WARNING);

    messages.clear();
    server.handleURIOrFile("vessaro:kvrt1qnotanaddress");
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages.at(0).at(2).toUInt(), UiSignalInterface::STYLE_ERROR);

    messages.clear();
    server.handleURIOrFile("vessaro:kvrt1qnotanaddress?r=https://example.com/pay");
    ASSERT_EQ(messages.count(), 2);
    EXPECT_TRUE(messages.at(0).at(1).toString().startsWith("Cannot process payment request because BIP70 is not supported."));
    EXPECT_EQ(messages.at(1).at(2).toUInt(), UiSignalInterface::STYLE_ERROR);

    // A valid address with "r": a payment, no warning.
    messages.clear();
    server.handleURIOrFile("vessaro:" + VALID_ADDRESS + "?amount=1&r=https://example.com/pay");
    EXPECT_EQ(messages.count(), 0);
    ASSERT_EQ(payments.count(), 1);

    ScratchDir dir;
    const QString file{GUIUtil::PathAsQString(dir.path() / "request.bin")};
    QFile f{file};
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    server.handleURIOrFile(file);
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages.at(0).at(0).toString(), "Payment request file handling");
    server.handleURIOrFile(file + ".missing");
    EXPECT_EQ(messages.count(), 1);
}

TEST(OpenURIDialog, AcceptsOnlyParsableUris)
{
    std::unique_ptr<PlatformStyle> style{PlatformStyle::ForPlatform("other")};
    OpenURIDialog dialog{style.get(), nullptr};
    EXPECT_EQ(dialog.windowTitle(), "Open vessaro URI");
    dialog.show();
    QPushButton* ok{dialog.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok)};
    ok->click();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(dialog.uriEdit()->isValid());
    dialog.uriEdit()->setText("vessaro:" + VALID_ADDRESS + "?req-pay=1");
    ok->click();
    EXPECT_TRUE(dialog.isVisible());
    dialog.uriEdit()->setText("vessaro:kvrt1qnotanaddress");
    ok->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

} // namespace
