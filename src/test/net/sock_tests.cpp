// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <util/sock.h>

#include <test/lib/wait_until.h>
#include <test/util/log_capture.h>
#include <util/threadinterrupt.h>
#include <util/time.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// F_GETFD merely reads the descriptor's flags, so the check changes nothing, and it fails for a
// number that is not open. It must follow the close directly: once the kernel reuses the number, a
// closed handle reads as open again.
bool IsOpen(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

/** A connected pair of stream sockets: [0] wrapped by the code under test, [1] the raw peer. */
struct SocketPair {
    // A failed socketpair() leaves both entries at -1, so the destructor then has nothing to
    // close. EXPECT is used because ASSERT returns from its function, which a constructor does not
    // allow.
    SocketPair()
    {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds.data()), 0);
    }
    ~SocketPair()
    {
        // An entry of -1 has been given away by Take() or closed by ClosePeer(). Closing its old
        // number here could hit an unrelated descriptor that has since received it.
        for (int fd : fds) {
            if (fd != -1) close(fd);
        }
    }
    /** Hands fds[0] to a Sock; the pair no longer closes it. */
    Sock Take()
    {
        const int fd{fds[0]};
        fds[0] = -1;
        return Sock{fd};
    }
    // A short write counts as a failure. ASSERT_EQ leaves just this helper, so the calling test
    // still runs on after it.
    void PeerWrite(std::string_view data) const
    {
        ASSERT_EQ(write(fds[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
    }
    // Ends the stream from the peer's side. Bytes written before stay readable at the other end,
    // which sees the end of the stream after them.
    void ClosePeer()
    {
        close(fds[1]);
        fds[1] = -1;
    }
    std::array<int, 2> fds{-1, -1};
};

/** A socket whose primitives are scripted by the test; the default wait returns at once with no event. */
class ScriptedSock : public Sock
{
public:
    // There is no descriptor behind this object, so a test reaches the overrides below and not the
    // kernel.
    ScriptedSock() : Sock{INVALID_SOCKET} {}

    // A test must set on_send or on_recv before the matching primitive is called: an empty
    // std::function throws std::bad_function_call, which ThrownText does not catch. on_wait may
    // stay empty.
    std::function<ssize_t(const void*, size_t, int)> on_send;
    std::function<ssize_t(void*, size_t, int)> on_recv;
    std::function<bool(std::chrono::milliseconds)> on_wait;

    ssize_t SendBytes(const void* data, size_t len, int flags) const override { return on_send(data, len, flags); }
    ssize_t ReceiveBytes(void* buf, size_t len, int flags) const override { return on_recv(buf, len, flags); }
    bool WaitOnSockets(std::chrono::milliseconds timeout, EventsPerSock& events) const override
    {
        // Clearing each entry gives the result of a time-out: the call succeeds and no event is
        // found. on_wait can add a delay or a failure, but it has no access to the events.
        for (auto& [sock, ev] : events) ev.occurred = 0;
        return on_wait ? on_wait(timeout) : true;
    }
};

/** A send primitive that takes at most `chunk` bytes per call and records them. */
auto ChunkedSender(std::string& sink, size_t chunk)
{
    // The sink is captured by reference and must outlive the returned function; the chunk size is
    // copied. A call with fewer bytes than the chunk takes them all, so the last part may be
    // shorter.
    return [&sink, chunk](const void* data, size_t len, int) -> ssize_t {
        const size_t n{std::min(len, chunk)};
        sink.append(static_cast<const char*>(data), n);
        return static_cast<ssize_t>(n);
    };
}

// Imitates a failed system call: the reason in errno and -1 as the result. Its ssize_t return type
// also gives the scripted lambdas the right type without spelling it out.
ssize_t FailWith(int err)
{
    errno = err;
    return -1;
}

// Returns a marker text when nothing is thrown, so that a missing exception shows up as a plain
// mismatch in the caller's EXPECT_EQ. Exceptions outside std::runtime_error pass through and fail
// the test.
std::string ThrownText(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<nothing thrown>";
}

TEST(SockTest, OwnsAndClosesItsHandleOnce)
{
    SocketPair pair;
    // The number is saved first because Take() replaces it with -1 in the pair. The inner block
    // then ends the Sock's life while the pair still exists, so the close seen afterwards is the
    // Sock's own.
    const int fd{pair.fds[0]};
    {
        Sock sock{pair.Take()};
        EXPECT_TRUE(sock == fd);
        EXPECT_EQ(sock.GetHandle(), fd);
        EXPECT_TRUE(IsOpen(fd));
    }
    EXPECT_FALSE(IsOpen(fd));
}

TEST(SockTest, MoveTransfersOwnership)
{
    SocketPair a;
    SocketPair b;
    const int fd_a{a.fds[0]};
    const int fd_b{b.fds[0]};

    Sock first{a.Take()};
    Sock second{std::move(first)};
    // The moved-from object must hold no handle. If it kept the number, both destructors would
    // close it, the second time perhaps on a descriptor that belongs to someone else.
    EXPECT_TRUE(first == INVALID_SOCKET);
    EXPECT_TRUE(second == fd_a);

    Sock third{b.Take()};
    third = std::move(second);
    // The overwritten object's own handle is closed; the moved one lives on in its new owner.
    EXPECT_FALSE(IsOpen(fd_b));
    EXPECT_TRUE(IsOpen(fd_a));
    EXPECT_TRUE(third == fd_a);
    EXPECT_TRUE(second == INVALID_SOCKET);

    std::string err;
    // An object emptied by a move stays usable: the check reports an error text and does not go to
    // the kernel with an invalid handle.
    EXPECT_FALSE(second.CheckConnected(err));
    EXPECT_EQ(err, "not connected");
}

TEST(SockTest, CloseFailureIsLoggedAndHandleDropped)
{
    LogCapture log;
    SocketPair pair;
    const int fd{pair.fds[0]};
    Sock sock{pair.Take()};
    ASSERT_EQ(close(fd), 0); // behind the object's back, so its own close fails
    sock.Close();
    // The handle is given up even though close() failed. Keeping it would make the destructor try
    // again on a number that may have been reused by then.
    EXPECT_TRUE(sock == INVALID_SOCKET);
    EXPECT_TRUE(log.Contains("Error closing socket " + std::to_string(fd) + ": Bad file descriptor (9)"));
    sock.Close(); // a second call does nothing
}

TEST(SockTest, CheckConnected)
{
    SocketPair pair;
    Sock sock{pair.Take()};
    // The marker text shows that a successful check leaves the caller's string alone; an empty
    // string could not tell that from a string that was cleared.
    std::string err{"untouched"};
    EXPECT_TRUE(sock.CheckConnected(err)); // nothing to read yet: still connected, and no blocking
    EXPECT_EQ(err, "untouched");
    pair.PeerWrite("x");
    EXPECT_TRUE(sock.CheckConnected(err));
    // The peeked byte is still there.
    char c{0};
    ASSERT_EQ(sock.ReceiveBytes(&c, 1, 0), 1);
    EXPECT_EQ(c, 'x');
    // The byte was read above, so the next peek meets the end of the stream. With unread data
    // left, the peek would return that data and the socket would still count as connected.
    pair.ClosePeer();
    EXPECT_FALSE(sock.CheckConnected(err));
    EXPECT_EQ(err, "closed");
}

TEST(SockTest, CheckConnectedHardError)
{
    // A scripted socket holds no handle; give it one so that the peek is reached.
    struct WithHandle : ScriptedSock {
        // The number stands for no descriptor of this test. The destructor resets it before the
        // base destructor runs, which would otherwise try to close it.
        WithHandle() { m_socket = 1000000; }
        ~WithHandle() override { m_socket = INVALID_SOCKET; }
    } connected;
    connected.on_recv = [](void*, size_t, int) { return FailWith(ECONNRESET); };
    std::string err;
    EXPECT_FALSE(connected.CheckConnected(err));
    EXPECT_EQ(err, "Connection reset by peer (104)");
    // The same return value of -1 now means that there is nothing to read, so the answer turns on
    // errno: ECONNRESET ends the connection, EAGAIN does not.
    connected.on_recv = [](void*, size_t, int) { return FailWith(EAGAIN); };
    EXPECT_TRUE(connected.CheckConnected(err));
}

TEST(SockTest, WaitReportsReadinessAndTimeout)
{
    SocketPair pair;
    Sock sock{pair.Take()};

    // All bits are set beforehand, so a Wait that forgot to write its result would fail the
    // comparison with 0.
    Sock::EventBits occurred{0xFF};
    ASSERT_TRUE(sock.Wait(0ms, Sock::READABLE, &occurred));
    EXPECT_EQ(occurred, 0); // a time-out is a success with nothing found

    // A fresh socket has room in its send buffer but no data to read, so just one of the two
    // requested events comes back.
    ASSERT_TRUE(sock.Wait(0ms, Sock::READABLE | Sock::WRITABLE, &occurred));
    EXPECT_EQ(occurred, Sock::WRITABLE);

    pair.PeerWrite("data");
    ASSERT_TRUE(sock.Wait(1000ms, Sock::READABLE, &occurred));
    EXPECT_EQ(occurred, Sock::READABLE);
}

TEST(SockTest, WaitOnSocketsFillsEveryEntry)
{
    SocketPair p1;
    SocketPair p2;
    SocketPair p3;
    auto s1{std::make_shared<Sock>(p1.Take())};
    auto s2{std::make_shared<Sock>(p2.Take())};
    auto s3{std::make_shared<Sock>(p3.Take())};
    // The three sockets now differ: s1 is silent, s2 has a byte waiting and s3 has lost its peer.
    // One call made on s1 must fill in the results for all of them.
    p2.PeerWrite("x");
    p3.ClosePeer();

    Sock::EventsPerSock events{
        {s1, Sock::WaitEvents{Sock::READABLE}},
        {s2, Sock::WaitEvents{Sock::READABLE}},
        {s3, Sock::WaitEvents{Sock::READABLE}},
    };
    events.at(s1).occurred = Sock::HAS_ERROR; // stale values are overwritten
    ASSERT_TRUE(s1->WaitOnSockets(100ms, events));
    EXPECT_EQ(events.at(s1).occurred, 0);
    EXPECT_EQ(events.at(s2).occurred, Sock::READABLE);
    // A closed peer shows as readable (the read then sees the end), and as a hang-up.
    EXPECT_TRUE(events.at(s3).occurred & Sock::READABLE);
    EXPECT_TRUE(events.at(s3).occurred & Sock::HAS_ERROR);

    // Writability is reported only where it was asked for.
    Sock::EventsPerSock write_events{{s1, Sock::WaitEvents{Sock::WRITABLE}}, {s2, Sock::WaitEvents{Sock::READABLE}}};
    ASSERT_TRUE(s1->WaitOnSockets(0ms, write_events));
    EXPECT_EQ(write_events.at(s1).occurred, Sock::WRITABLE);
    // The byte sent to s2 was not read after the first wait, so it is reported again: readiness
    // describes the present state, not a change since the last call.
    EXPECT_EQ(write_events.at(s2).occurred, Sock::READABLE);

    // An empty request is still a wait, and succeeds.
    Sock::EventsPerSock none;
    EXPECT_TRUE(s1->WaitOnSockets(0ms, none));
}

TEST(SockTest, WaitOnSocketsWatchesHighHandles)
{
    // Readiness polling has no fixed-size set: handles above 1024 are watched like any other.
    std::vector<std::unique_ptr<SocketPair>> pairs;
    Sock::EventsPerSock events;
    std::vector<std::shared_ptr<Sock>> socks;
    // The kernel hands out the lowest free number, so holding on to the sockets drives the numbers
    // up. Each round keeps two descriptors open, the wrapped one and its peer.
    while (socks.empty() || socks.back()->GetHandle() <= 1100) {
        int fds[2];
        // This trial pair finds out whether two more descriptors are to be had. Without it,
        // running into the limit would fail the EXPECT in SocketPair's constructor, and the test
        // would fail where it should be skipped.
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) GTEST_SKIP() << "descriptor limit too low";
        close(fds[0]);
        close(fds[1]);
        // The pair lives on the heap so that a growing vector moves pointers only. Copying a
        // SocketPair would leave two objects closing the same peer descriptor.
        auto pair{std::make_unique<SocketPair>()};
        socks.push_back(std::make_shared<Sock>(pair->Take()));
        events.emplace(socks.back(), Sock::WaitEvents{Sock::READABLE});
        pairs.push_back(std::move(pair));
    }
    // Data goes to the first and the last socket, on either side of the 1024 mark. The loop below
    // also checks that the silent ones in between report nothing.
    pairs.back()->PeerWrite("x");
    pairs.front()->PeerWrite("y");
    ASSERT_TRUE(socks.front()->WaitOnSockets(1000ms, events));
    for (size_t i = 0; i < socks.size(); ++i) {
        const bool expect_readable{i == 0 || i + 1 == socks.size()};
        EXPECT_EQ(events.at(socks[i]).occurred, expect_readable ? Sock::READABLE : 0) << i;
    }
}

TEST(SockTest, EventsPerSockKeysCompareByHandle)
{
    SocketPair pair;
    auto owner{std::make_shared<Sock>(pair.Take())};
    // A second, independent shared_ptr to the same object. Its deleter does nothing because owner
    // already deletes the Sock; a normal deleter would free it twice.
    std::shared_ptr<const Sock> alias{owner.get(), [](const Sock*) {}};
    Sock::EventsPerSock events{{owner, Sock::WaitEvents{Sock::READABLE}}};
    EXPECT_EQ(events.count(alias), 1U);
    // Two null pointers do not count as equal, since neither has a handle to compare.
    EXPECT_FALSE(Sock::EqualSharedPtrSock{}(nullptr, nullptr));
}

TEST(SockTest, SendAllSendsEverything)
{
    SocketPair pair;
    Sock sock{pair.Take()};
    CThreadInterrupt interrupt;
    const std::string msg{"hello, peer"};
    sock.SendAll(std::span<const char>{msg}, 1000ms, interrupt);
    std::string got(msg.size(), '\0');
    // Reading after the send on the same thread works because these 11 bytes fit in the socket
    // buffer, so SendAll need not wait for a reader.
    ASSERT_EQ(read(pair.fds[1], got.data(), got.size()), static_cast<ssize_t>(msg.size()));
    EXPECT_EQ(got, msg);
}

TEST(SockTest, SendAllAcrossPartialSends)
{
    ScriptedSock sock;
    std::string sink;
    // With 3 bytes per call the 10 bytes go out as 012, 345, 678 and 9. The sink equals the
    // message only if each call starts right after the bytes already taken, with no gap and no
    // repeat.
    sock.on_send = ChunkedSender(sink, 3);
    CThreadInterrupt interrupt;
    const std::string msg{"0123456789"};
    sock.SendAll(std::span<const char>{msg}, 1000ms, interrupt);
    EXPECT_EQ(sink, msg);
}

TEST(SockTest, SendAllTimeoutAndInterrupt)
{
    const std::string msg{"0123456789"};

    // A time-out of 0 still makes one attempt; then the deadline has passed.
    {
        ScriptedSock sock;
        std::string sink;
        // The single attempt takes 3 bytes and 7 remain when the deadline is checked, hence "3 of
        // 10" in the message.
        sock.on_send = ChunkedSender(sink, 3);
        CThreadInterrupt interrupt;
        EXPECT_EQ(ThrownText([&] { sock.SendAll(std::span<const char>{msg}, 0ms, interrupt); }),
                  "Send timeout (sent only 3 of 10 bytes before that)");
        EXPECT_EQ(sink, "012");
    }
    // Interrupted with time left.
    {
        ScriptedSock sock;
        std::string sink;
        sock.on_send = ChunkedSender(sink, 4);
        CThreadInterrupt interrupt;
        // The interrupt is set before the call, yet 4 bytes still go out: it is looked at after an
        // attempt, not before. The 10 seconds rule out a time-out as the cause.
        interrupt.Trigger();
        EXPECT_EQ(ThrownText([&] { sock.SendAll(std::span<const char>{msg}, 10s, interrupt); }),
                  "Send interrupted (sent only 4 of 10 bytes before that)");
    }
    // Both at once: the time-out is reported.
    {
        ScriptedSock sock;
        // EAGAIN is a passing condition, so it leads on to the deadline check and does not end the
        // call with a send() error.
        sock.on_send = [](const void*, size_t, int) { return FailWith(EAGAIN); };
        CThreadInterrupt interrupt;
        interrupt.Trigger();
        EXPECT_EQ(ThrownText([&] { sock.SendAll(std::span<const char>{msg}, 0ms, interrupt); }),
                  "Send timeout (sent only 0 of 10 bytes before that)");
    }
}

TEST(SockTest, SendAllHardError)
{
    ScriptedSock sock;
    // EPIPE is not a passing condition, so the call fails at once although nearly all of its 10
    // seconds are left.
    sock.on_send = [](const void*, size_t, int) { return FailWith(EPIPE); };
    CThreadInterrupt interrupt;
    const std::string msg{"x"};
    EXPECT_EQ(ThrownText([&] { sock.SendAll(std::span<const char>{msg}, 10s, interrupt); }),
              "send(): Broken pipe (32)");
}

TEST(SockTest, SendAllToClosedPeerRaisesNoSignal)
{
    SocketPair pair;
    Sock sock{pair.Take()};
    pair.ClosePeer();
    CThreadInterrupt interrupt;
    const std::string msg{"into the void"};
    // Without MSG_NOSIGNAL this would end the test process with SIGPIPE.
    EXPECT_EQ(ThrownText([&] { sock.SendAll(std::span<const char>{msg}, 1000ms, interrupt); }),
              "send(): Broken pipe (32)");
}

TEST(SockTest, SendAllWaitsInSlicesOfAtMostOneSecond)
{
    ScriptedSock sock;
    sock.on_send = [](const void*, size_t, int) { return FailWith(EWOULDBLOCK); };
    std::vector<std::chrono::milliseconds> waits;
    sock.on_wait = [&](std::chrono::milliseconds timeout) {
        waits.push_back(timeout);
        // Sleeping at most 200 ms per wait yields several samples as the time runs out. From 1300
        // ms the requested waits are roughly 1000, 1000, 900, 700, 500, 300 and 100: the first two
        // are capped, the rest are the time remaining.
        std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(timeout, 200ms));
        return true;
    };
    CThreadInterrupt interrupt;
    const std::string msg{"x"};
    EXPECT_EQ(ThrownText([&] { sock.SendAll(std::span<const char>{msg}, 1300ms, interrupt); }),
              "Send timeout (sent only 0 of 1 bytes before that)");
    ASSERT_FALSE(waits.empty());
    EXPECT_EQ(waits.front(), 1000ms);
    for (const auto w : waits) {
        EXPECT_LE(w, 1000ms);
        // A wait of 0 ms would turn the last stretch before the deadline into a busy loop.
        EXPECT_GT(w, 0ms);
    }
}

TEST(SockTest, ReceiveUntilStopsAtTerminator)
{
    SocketPair pair;
    Sock sock{pair.Take()};
    CThreadInterrupt interrupt;
    pair.PeerWrite("abc\nrest");
    // The terminator is taken off the stream but left out of the result: of the 8 bytes written, 3
    // are returned and 4 stay for the next reader.
    EXPECT_EQ(sock.ReceiveUntil('\n', 1000ms, interrupt, 1024), "abc");
    // Nothing beyond the terminator was consumed.
    char buf[16];
    ASSERT_EQ(recv(sock.GetHandle(), buf, sizeof(buf), 0), 4);
    EXPECT_EQ(std::string(buf, 4), "rest");
}

TEST(SockTest, ReceiveUntilAcrossManyPeeksAndArrivals)
{
    SocketPair pair;
    Sock sock{pair.Take()};
    CThreadInterrupt interrupt;
    const std::string long_line(2000, 'x');
    // The line arrives as 700 bytes and, after a pause, 1300 more with the terminator. The first
    // part holds no terminator, so it must be kept and joined with what follows.
    std::thread writer{[&] {
        pair.PeerWrite(long_line.substr(0, 700));
        std::this_thread::sleep_for(20ms);
        pair.PeerWrite(long_line.substr(700) + "\nnext");
    }};
    EXPECT_EQ(sock.ReceiveUntil('\n', test::EVENT_DEADLINE, interrupt, 4096), long_line);
    // The thread uses pair and long_line by reference, so it has to end before they are destroyed.
    writer.join();
}

TEST(SockTest, ReceiveUntilSizeCap)
{
    CThreadInterrupt interrupt;
    // A cap of 0 fails before the socket is touched.
    {
        ScriptedSock sock;
        int calls{0};
        sock.on_recv = [&](void*, size_t, int) -> ssize_t { ++calls; return 0; };
        EXPECT_EQ(ThrownText([&] { (void)sock.ReceiveUntil('\n', 1000ms, interrupt, 0); }),
                  "Received too many bytes without a terminator (0)");
        EXPECT_EQ(calls, 0);
    }
    // A terminator after max_data - 1 other bytes is still found.
    {
        SocketPair pair;
        Sock sock{pair.Take()};
        // The terminator counts towards the cap: here it is the fifth byte of five.
        pair.PeerWrite("abcd\n");
        EXPECT_EQ(sock.ReceiveUntil('\n', 1000ms, interrupt, 5), "abcd");
    }
    // With max_data bytes before it, it is not.
    {
        SocketPair pair;
        Sock sock{pair.Take()};
        // The five letters use up the cap, so the terminator in sixth place is not reached.
        pair.PeerWrite("abcde\n");
        EXPECT_EQ(ThrownText([&] { (void)sock.ReceiveUntil('\n', 1000ms, interrupt, 5); }),
                  "Received too many bytes without a terminator (5)");
    }
}

TEST(SockTest, ReceiveUntilFailures)
{
    CThreadInterrupt interrupt;
    {
        SocketPair pair;
        Sock sock{pair.Take()};
        // Both bytes are delivered before the end of the stream is seen. The incomplete line is
        // not returned; the caller gets the exception instead.
        pair.PeerWrite("ab");
        pair.ClosePeer();
        EXPECT_EQ(ThrownText([&] { (void)sock.ReceiveUntil('\n', 1000ms, interrupt, 100); }),
                  "Connection unexpectedly closed by peer");
    }
    {
        SocketPair pair;
        Sock sock{pair.Take()};
        pair.PeerWrite("ab");
        EXPECT_EQ(ThrownText([&] { (void)sock.ReceiveUntil('\n', 50ms, interrupt, 100); }),
                  "Receive timeout (received 2 bytes without terminator before that)");
    }
    {
        SocketPair pair;
        Sock sock{pair.Take()};
        // A separate interrupt is used because the blocks around this one share the outer object,
        // which has to stay untriggered for them.
        CThreadInterrupt triggered;
        triggered.Trigger();
        EXPECT_EQ(ThrownText([&] { (void)sock.ReceiveUntil('\n', 10s, triggered, 100); }),
                  "Receive interrupted (received 0 bytes without terminator before that)");
    }
    {
        ScriptedSock sock;
        sock.on_recv = [](void*, size_t, int) { return FailWith(ECONNRESET); };
        EXPECT_EQ(ThrownText([&] { (void)sock.ReceiveUntil('\n', 1000ms, interrupt, 100); }),
                  "recv(): Connection reset by peer (104)");
    }
    {
        // The read after the peek comes up short.
        ScriptedSock sock;
        // The peek claims 5 bytes without a terminator, so ReceiveUntil goes on to take exactly
        // those 5 off the stream. The scripted read returns 3, and the mismatch must be an error,
        // not a silently shortened line.
        sock.on_recv = [](void* buf, size_t len, int flags) -> ssize_t {
            if (flags & MSG_PEEK) {
                const size_t n{std::min<size_t>(len, 5)};
                std::memset(buf, 'z', n);
                return static_cast<ssize_t>(n);
            }
            return 3;
        };
        EXPECT_EQ(ThrownText([&] { (void)sock.ReceiveUntil('\n', 1000ms, interrupt, 100); }),
                  "recv() returned 3 bytes on attempt to read 5 bytes but previous peek claimed 5 bytes are available");
    }
}

TEST(SockTest, DeadlinesIgnoreMockTime)
{
    // A frozen test clock must not keep a wait from ending.
    MockableSteadyClock::SetMockTime(MockableSteadyClock::INITIAL_MOCK_TIME);
    SetMockTime(1'700'000'000);
    SocketPair pair;
    Sock sock{pair.Take()};
    CThreadInterrupt interrupt;
    // The time is measured on the real steady clock, which the mocked ones do not affect.
    const auto start{std::chrono::steady_clock::now()};
    EXPECT_EQ(ThrownText([&] { (void)sock.ReceiveUntil('\n', 100ms, interrupt, 100); }),
              "Receive timeout (received 0 bytes without terminator before that)");
    ScriptedSock stalled;
    stalled.on_send = [](const void*, size_t, int) { return FailWith(EAGAIN); };
    // This wait really sleeps. The default one returns at once, and SendAll would spin until its
    // deadline.
    stalled.on_wait = [](std::chrono::milliseconds timeout) {
        std::this_thread::sleep_for(timeout);
        return true;
    };
    const std::string msg{"x"};
    EXPECT_EQ(ThrownText([&] { stalled.SendAll(std::span<const char>{msg}, 100ms, interrupt); }),
              "Send timeout (sent only 0 of 1 bytes before that)");
    // Two waits of 100 ms each have run one after the other, so at least 200 ms of real time must
    // have passed.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
    // Both mocked clocks outlive the test body, so they are reset here to keep the frozen time out
    // of later tests.
    SetMockTime(0);
    MockableSteadyClock::ClearMockTime();
}

TEST(SockTest, ListenAcceptConnectOnLoopback)
{
    const int listen_fd{socket(AF_INET, SOCK_STREAM, 0)};
    ASSERT_NE(listen_fd, -1);
    Sock listener{listen_fd};
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which avoids clashes with other programs.
    // GetLocalName then finds out which one it was.
    addr.sin_port = 0;
    ASSERT_EQ(listener.BindTo(reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(listener.StartListening(4), 0);
    ASSERT_TRUE(listener.MakeNonBlocking());
    EXPECT_TRUE(listener.MakeNonBlocking()); // idempotent
    EXPECT_TRUE(fcntl(listener.GetHandle(), F_GETFL) & O_NONBLOCK);

    sockaddr_in bound{};
    socklen_t bound_len{sizeof(bound)};
    ASSERT_EQ(listener.GetLocalName(reinterpret_cast<sockaddr*>(&bound), &bound_len), 0);
    EXPECT_EQ(bound.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    ASSERT_NE(bound.sin_port, 0);

    Sock client{socket(AF_INET, SOCK_STREAM, 0)};
    // The kernel completes the connection from the listening queue before anyone accepts it, so
    // one thread can play both sides.
    ASSERT_EQ(client.ConnectTo(reinterpret_cast<const sockaddr*>(&bound), sizeof(bound)), 0);

    ASSERT_TRUE(listener.Wait(test::EVENT_DEADLINE, Sock::READABLE));
    sockaddr_storage peer{};
    socklen_t peer_len{sizeof(peer)};
    std::unique_ptr<Sock> accepted{listener.AcceptIncoming(reinterpret_cast<sockaddr*>(&peer), &peer_len)};
    ASSERT_TRUE(accepted);
    // The length goes in as the size of the whole buffer and comes back as the size of the address
    // written, here an IPv4 one.
    EXPECT_EQ(peer_len, sizeof(sockaddr_in));
    // The accepted socket keeps the listener's non-blocking mode and is not inherited by programs we start.
    EXPECT_TRUE(fcntl(accepted->GetHandle(), F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(fcntl(accepted->GetHandle(), F_GETFD) & FD_CLOEXEC);

    int one{1};
    EXPECT_EQ(accepted->SetOption(SOL_SOCKET, SO_KEEPALIVE, &one, sizeof(one)), 0);
    int value{0};
    socklen_t value_len{sizeof(value)};
    ASSERT_EQ(accepted->GetOption(SOL_SOCKET, SO_KEEPALIVE, &value, &value_len), 0);
    // A switched-on option is compared with 0 and not with 1, because a system may report any
    // non-zero value for it.
    EXPECT_NE(value, 0);

    // Nothing more to accept: null, not a blocked thread.
    EXPECT_FALSE(listener.AcceptIncoming(nullptr, nullptr));
}

// Urgent (out-of-band) bytes are no event: a peer whose reading is paused and that is watched for
// writing only must not be woken, and so read, by an urgent byte it chose to send.
TEST(SockTest, UrgentDataIsNoEvent)
{
    Sock listener{socket(AF_INET, SOCK_STREAM, 0)};
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(listener.BindTo(reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(listener.StartListening(1), 0);
    sockaddr_in bound{};
    socklen_t bound_len{sizeof(bound)};
    ASSERT_EQ(listener.GetLocalName(reinterpret_cast<sockaddr*>(&bound), &bound_len), 0);
    Sock peer{socket(AF_INET, SOCK_STREAM, 0)};
    ASSERT_EQ(peer.ConnectTo(reinterpret_cast<const sockaddr*>(&bound), sizeof(bound)), 0);
    // The listener was left in blocking mode, but the finished connect has already queued a
    // connection, so no wait is needed first.
    std::shared_ptr<Sock> ours{listener.AcceptIncoming(nullptr, nullptr)};
    ASSERT_TRUE(ours);

    // MSG_OOB sends the byte as TCP urgent data, which the kernel keeps apart from the ordinary
    // stream unless the receiver asks for it inline.
    ASSERT_EQ(peer.SendBytes("!", 1, MSG_OOB), 1);
    ASSERT_EQ(peer.SendBytes("x", 1, 0), 1);
    // The ordinary byte sent after the urgent one has arrived, so the urgent one has too.
    ASSERT_TRUE(ours->Wait(test::EVENT_DEADLINE, Sock::READABLE));

    struct Case {
        Sock::EventBits requested;
        Sock::EventBits expected;
    };
    // The ordinary byte stays unread throughout. Still, asking for nothing yields nothing and
    // asking for writability does not report readability; only the last case may see the byte.
    for (const Case& c : {Case{0, 0}, Case{Sock::WRITABLE, Sock::WRITABLE}, Case{Sock::READABLE, Sock::READABLE}}) {
        Sock::EventsPerSock events{{ours, Sock::WaitEvents{c.requested}}};
        ASSERT_TRUE(ours->WaitOnSockets(0ms, events));
        EXPECT_EQ(events.at(ours).occurred, c.expected) << "requested " << int{c.requested};
    }
    // The urgent byte never enters the ordinary stream.
    char buf[4];
    // There is room for 4 bytes, so a result of 1 shows that the urgent byte was not delivered
    // along with the ordinary one.
    EXPECT_EQ(ours->ReceiveBytes(buf, sizeof(buf), 0), 1);
    EXPECT_EQ(buf[0], 'x');
}

TEST(SockTest, TransientErrorClassification)
{
    // EAGAIN and EWOULDBLOCK share one value on Linux but may differ elsewhere, so both are
    // listed. In the next line, 0 stands for no error, which is not a reason to retry.
    for (int err : {EAGAIN, EWOULDBLOCK, EINTR, EINPROGRESS}) EXPECT_TRUE(IsTransientSocketError(err)) << err;
    for (int err : {0, EPIPE, ECONNRESET, ECONNREFUSED, EBADF, EINVAL, EMSGSIZE}) EXPECT_FALSE(IsTransientSocketError(err)) << err;
    EXPECT_EQ(SocketErrorText(ECONNREFUSED), "Connection refused (111)");
}

} // namespace
