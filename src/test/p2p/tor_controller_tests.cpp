// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <torcontrol.h>

#include <chainparams.h>
#include <common/args.h>
#include <crypto/hex_base.h>
#include <crypto/hmac_sha256.h>
#include <net.h>
#include <netbase.h>
#include <test/lib/files.h>
#include <test/lib/forced_option.h>
#include <test/lib/scoped_chain.h>
#include <test/lib/scoped_data_dir.h>
#include <test/lib/scoped_local_addresses.h>
#include <test/lib/scoped_network_settings.h>
#include <test/lib/scratch_dir.h>
#include <test/lib/wait_until.h>
#include <test/p2p/p2p_test_util.h>
#include <test/util/log_capture.h>
#include <util/chaintype.h>
#include <util/strencodings.h>
#include <util/string.h>

#include <gtest/gtest.h>

#include <event2/event.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The SAFECOOKIE hashes of the fake daemon use the HMAC-SHA256 of the crypto library, which its
// own tests check against the RFC 4231 vectors, not the controller's ComputeCookieHmac, which is
// checked on its own against known answers.

namespace {

/** A v3 onion service id: key bytes 0..31 with its SHA3-256 checksum, made with Python hashlib. */
const std::string SERVICE_ID{"aaaqeayeaudaocajbifqydiob4ibceqtcqkrmfyydenbwha5dyp3kead"};

/** The HMAC keys of the two SAFECOOKIE hashes, as the Tor control protocol names them. */
const std::string SERVER_HASH_KEY{"Tor safe cookie authentication server-to-controller hash"};
// The two key strings differ only in direction, so the same cookie and nonces give two unrelated
// hashes. The daemon proves itself with the first key before the controller sends the hash made
// with this one.
const std::string CLIENT_HASH_KEY{"Tor safe cookie authentication controller-to-server hash"};

/** A SAFECOOKIE hash as the daemon computes it: HMAC-SHA256 over cookie, client nonce, server nonce. */
std::vector<unsigned char> DaemonCookieHash(const std::string& key, const std::vector<unsigned char>& cookie,
                                            const std::vector<unsigned char>& client_nonce,
                                            const std::vector<unsigned char>& server_nonce)
{
    // The fixed protocol string is the HMAC key and the secret cookie is part of the message, not
    // the other way round.
    HmacSha256 h{reinterpret_cast<const unsigned char*>(key.data()), key.size()};
    // The three writes form one message without separators, so their order matters: with 32-byte
    // parts the HMAC runs over 96 bytes, cookie first and server nonce last.
    h.Write(cookie.data(), cookie.size());
    h.Write(client_nonce.data(), client_nonce.size());
    h.Write(server_nonce.data(), server_nonce.size());
    std::vector<unsigned char> out(HmacSha256::OUTPUT_SIZE);
    h.Finalize(out.data());
    return out;
}

/** A fake Tor control port: serves connections one after another, answering each command line
 *  through a script; an answer of "<close>" closes the connection. */
class FakeTorDaemon
{
public:
    using Script = std::function<std::vector<std::string>(const std::string& command)>;

    /** port 0: any free port. */
    explicit FakeTorDaemon(Script script, uint16_t port = 0) : m_script{std::move(script)}
    {
        // The pair is (-1, 0) when no socket could be opened or bound. No thread is started then,
        // and Connections() stays 0.
        std::tie(m_listen, m_port) = ListenOnLoopback(16, port);
        // The thread starts as the last step of the constructor body. By then the members declared
        // after m_thread, such as the mutex and the command list that Run() uses, are already
        // constructed.
        if (m_listen >= 0) m_thread = std::thread{[this] { Run(); }};
    }
    // The stop flag comes first, then the join, then the close. Run() and ServeLines() look at the
    // flag after each poll of at most 10 ms, so the join is short. Closing the listener before the
    // join would leave the thread polling a descriptor number that could already belong to
    // something else. The script runs on that thread, so whatever it captures by reference must be
    // declared before the daemon.
    ~FakeTorDaemon()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        close(m_listen);
    }
    std::string Target() const { return "127.0.0.1:" + std::to_string(m_port); }
    // Returns a copy taken under the lock, because the serving thread may append a command while
    // the test compares the list.
    std::vector<std::string> Commands()
    {
        std::lock_guard lock{m_mutex};
        return m_commands;
    }
    // Counts accepted connections, closed ones included, so a reconnection shows as 2.
    int Connections() const { return m_connections; }
    /** Closes the current connection from the daemon's side. */
    void Hangup() { m_hangup = true; }

private:
    // Serves one connection at a time: a second client waits in the listen backlog until Serve()
    // returns for the first. The descriptor from accept() is owned here and closed here, whichever
    // way the serving ended.
    void Run()
    {
        while (!m_stop) {
            pollfd pfd{m_listen, POLLIN, 0};
            // A timeout or an error just goes round the loop again, which is what lets the thread
            // notice m_stop while nobody connects.
            if (poll(&pfd, 1, 10) <= 0) continue;
            const int fd = accept(m_listen, nullptr, nullptr);
            if (fd < 0) continue;
            ++m_connections;
            Serve(fd);
            close(fd);
        }
    }
    // Returns when the peer closes, the daemon is stopped, Hangup() was called or the script
    // answered "<close>". ServeLines() cuts the stream at "\r\n", so a command that arrives in
    // pieces reaches the script whole, and two that arrive together reach it one by one.
    void Serve(int fd)
    {
        ServeLines(
            fd, "\r\n", m_stop,
            [&](const std::string& command) {
                {
                    // The command is recorded before its answer is sent, so a test that has seen
                    // the effect of an answer also finds the command in Commands(). The lock ends
                    // before the script runs, so a slow script does not hold up a reader.
                    std::lock_guard lock{m_mutex};
                    m_commands.push_back(command);
                }
                // Answers go out exactly as the script wrote them, so each must bring its own
                // "\r\n". An empty list sends nothing and leaves the controller waiting.
                // MSG_NOSIGNAL keeps a peer that has already gone from raising SIGPIPE in the test
                // process.
                for (const std::string& answer : m_script(command)) {
                    // Answers listed before "<close>" have been sent by now; any listed after it
                    // are dropped.
                    if (answer == "<close>") return false;
                    (void)send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
                }
                return true;
            },
            &m_hangup);
    }

    Script m_script;
    int m_listen{-1};
    uint16_t m_port{0};
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    // ServeLines() clears this flag as it acts on it, so one Hangup() ends one connection. If it
    // is set while no connection is being served, it stays set and ends the next one at once.
    std::atomic<bool> m_hangup{false};
    std::atomic<int> m_connections{0};
    std::mutex m_mutex;
    std::vector<std::string> m_commands;
};

// Dispatches the events of `base` on the test's own thread until `done` holds, and returns what
// the wait returned. Controller callbacks and timers on this base get their turn here, so a test
// that waits for the controller must wait through this function and not by sleeping.
bool RunUntil(event_base* base, const std::function<bool()>& done)
{
    return test::WaitUntil([&] {
        // Checked before the loop is run, so a condition that already holds lets no further event
        // through.
        if (done()) return true;
        // Handles what is ready and returns without waiting. Many conditions change on the fake
        // daemon's thread, which does not wake this loop, so a blocking pass could miss them.
        event_base_loop(base, EVLOOP_ONCE | EVLOOP_NONBLOCK);
        return done();
    });
}

// Gives each test a regtest chain, a scratch data directory, empty Tor options and an event base.
// Members are constructed in the order of declaration and destroyed in reverse, and what one of
// them relies on has to stand above it.
class TorControllerTest : public ::testing::Test
{
protected:
    // Stands first, so the chain is selected before the data directory members below are set up
    // and is still selected while they are torn down.
    const ScopedChain m_selected_chain{ChainKind::REGTEST};
    void SetUp() override
    {
        // The scoped data directory is already in force here, since members are constructed before
        // SetUp() runs. The controller keeps files such as the onion key under it.
        fs::create_directories(ScopedDataDir::NetDir());
        m_base = event_base_new();
    }
    // Locals of the test body are destroyed before TearDown() runs, so a controller declared there
    // is gone before its event base is freed. A controller kept as a fixture member would outlive
    // the base.
    void TearDown() override { event_base_free(m_base); }

    CNetAddr Onion() const
    {
        CNetAddr a;
        EXPECT_TRUE(a.SetFromSpecialName(SERVICE_ID + ".onion"));
        return a;
    }
    // Looks for the service under the chain's default port, the one ADD_ONION offers to the
    // outside. The local target port, 19999 in these tests, plays no part.
    bool Published() const { return IsOwnLocalAddress(CService{Onion(), CurrentChainParams().GetDefaultPort()}); }

    /** Answers of a daemon that offers the given methods and publishes the service. */
    static std::vector<std::string> Standard(const std::string& command, const std::string& methods)
    {
        // The match is exact, so a controller asking for another protocol version gets the 510 at
        // the end.
        if (command == "PROTOCOLINFO 1") {
            return {"250-PROTOCOLINFO 1\r\n250-AUTH METHODS=" + methods + "\r\n250-VERSION Tor=\"0.4.8.9\"\r\n250 OK\r\n"};
        }
        // Accepts whatever credential comes with the command. Tests about credentials therefore
        // check Commands() or answer AUTHENTICATE themselves.
        if (command.starts_with("AUTHENTICATE")) return {"250 OK\r\n"};
        if (command == "GETINFO net/listeners/socks") {
            return {"250-net/listeners/socks=\"127.0.0.1:9150\" \"[::1]:9150\"\r\n250 OK\r\n"};
        }
        if (command.starts_with("ADD_ONION")) {
            // The PrivateKey line is sent only for a new key. When the command already carries the
            // cached key, the reply names just the service, and the controller has to go on with
            // the key it holds.
            const bool has_key = command.find("ED25519-V3:cachedkey") != std::string::npos;
            return {"250-ServiceID=" + SERVICE_ID + "\r\n" + (has_key ? std::string{} : "250-PrivateKey=ED25519-V3:cachedkey\r\n") +
                    "250 OK\r\n"};
        }
        // This also answers TAKEOWNERSHIP, so the tests with a launched daemon show that
        // publishing goes on although that command is refused.
        return {"510 Unrecognized command\r\n"};
    }

    // Declared above m_data_dir, which uses its path, so the directory is still there when the
    // data directory setting is undone.
    ScratchDir m_dir;
    const ScopedDataDir m_data_dir{m_dir.path()};
    // A test may force other values; the fixture's end brings back what it found.
    const ForcedOption m_password{"torpassword", ""};
    // Empty means that no onion proxy is configured, which makes the controller ask Tor for its
    // SOCKS listeners.
    const ForcedOption m_onion{"onion", ""};
    // The controller sets the onion proxy and reachability and publishes the service's address.
    const ScopedNetworkSettings m_network;
    const ScopedLocalAddresses m_local_addresses;
    // Null until SetUp(), and freed in TearDown().
    event_base* m_base{nullptr};
};

} // namespace

// Checks the quoting of a password for the AUTHENTICATE line and the address that the onion
// service forwards to.
TEST(TorControlHelpersTest, PasswordQuoting)
{
    EXPECT_EQ(QuoteTorPassword("plain"), "\"plain\"");
    // Both special characters gain a backslash: the five characters a"b\c become seven, and the
    // surrounding quotes make nine.
    EXPECT_EQ(QuoteTorPassword("a\"b\\c"), "\"a\\\"b\\\\c\"");
    // A trailing backslash can no longer escape the closing quote.
    EXPECT_EQ(QuoteTorPassword("end\\"), "\"end\\\\\"");
    EXPECT_EQ(LoopbackOnionTarget(9334).ToAddressPortString(), "127.0.0.1:9334");
}

// Checks the controller's own HMAC helper against fixed results, so that an error shared with the
// fake daemon's hash cannot hide in the SAFECOOKIE tests.
TEST(TorControlHelpersTest, CookieHmacKnownAnswers)
{
    // Cookie bytes 0..31, client nonce 32..63, server nonce 64..95; the hashes from Python's hmac
    // and hashlib.
    std::vector<uint8_t> cookie(32), client_nonce(32), server_nonce(32);
    // Every byte of the three inputs is different, 0 to 95, so swapping two of them or leaving one
    // out changes the hash.
    for (uint8_t i = 0; i < 32; ++i) {
        cookie[i] = i;
        client_nonce[i] = static_cast<uint8_t>(32 + i);
        server_nonce[i] = static_cast<uint8_t>(64 + i);
    }
    EXPECT_EQ(HexStrOf(ComputeCookieHmac(SERVER_HASH_KEY, cookie, client_nonce, server_nonce)),
              "3c8780ab52365c0d080750447e5f64dabc00428c6c434579c2043e18c1f85389");
    // The same three inputs as above with only the key string changed, so a helper that ignored
    // its key would fail one of the two checks.
    EXPECT_EQ(HexStrOf(ComputeCookieHmac(CLIENT_HASH_KEY, cookie, client_nonce, server_nonce)),
              "b47642df2d5abb84f69e6d02d41bed6b44aee33e69562528a82166fc98bc0b1e");
}

// Follows one controller through its whole life: connect, authenticate without a credential,
// publish after one refusal, lose the connection, publish again with the cached key, and withdraw
// on destruction.
TEST_F(TorControllerTest, NullAuthPublishesWithPowRetryAndKeepsTheKey)
{
    // Counts ADD_ONION commands only, because the && in the script skips the increment for others.
    // The first call is refused; the second, without proof of work, and the third, after the
    // reconnection, are accepted.
    int add_onion_calls = 0;
    FakeTorDaemon daemon{[&](const std::string& c) -> std::vector<std::string> {
        // The first ADD_ONION with proof-of-work is refused with 512.
        if (c.starts_with("ADD_ONION") && add_onion_calls++ == 0) return {"512 Bad argument\r\n"};
        // SAFECOOKIE is offered too, without a cookie file; the plain AUTHENTICATE expected below
        // shows that NULL is taken first.
        return Standard(c, "NULL,SAFECOOKIE");
    }};
    const CService target = LoopbackOnionTarget(19999);
    // Held by pointer so that the test can destroy the controller before its end and check what
    // that leaves behind.
    auto ctrl = std::make_unique<TorController>(m_base, daemon.Target(), target);
    ASSERT_TRUE(RunUntil(m_base, [&] { return Published(); }));

    const uint16_t port = CurrentChainParams().GetDefaultPort();
    const std::vector<std::string> expected{
        "PROTOCOLINFO 1",
        "AUTHENTICATE",
        "GETINFO net/listeners/socks",
        tinyformat::formatString("ADD_ONION NEW:ED25519-V3 PoWDefensesEnabled=1 Port=%d,127.0.0.1:19999", port),
        tinyformat::formatString("ADD_ONION NEW:ED25519-V3 Port=%d,127.0.0.1:19999", port),
    };
    // Compares the full list, so an extra, missing or reordered command fails, and so does a
    // second attempt that still carries the proof-of-work argument.
    EXPECT_EQ(daemon.Commands(), expected);
    EXPECT_EQ(ctrl->Service(), (CService{Onion(), port}));

    // The key is cached, readable by this user only.
    const fs::path key_path = OnionKeyFilePath();
    // The file holds the key exactly as the PrivateKey line gave it, type prefix included, so it
    // can be put straight into the next ADD_ONION.
    EXPECT_EQ(ReadTextFile(key_path), "ED25519-V3:cachedkey");
    struct stat st;
    ASSERT_EQ(stat(key_path.c_str(), &st), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions: read and write for
    // the owner, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Tor's IPv4 SOCKS listener became the onion proxy.
    Proxy proxy;
    ASSERT_TRUE(GetNetworkProxy(NET_ONION, proxy));
    EXPECT_EQ(proxy.m_service.ToAddressPortString(), "127.0.0.1:9150");
    EXPECT_TRUE(proxy.m_randomize_credentials);

    // The daemon goes away: the address is withdrawn; it comes back with the same key after the
    // reconnection (the first retry comes after 1 s).
    daemon.Hangup();
    // Waiting for the withdrawal first is essential. The old address is still published right
    // after Hangup(), so waiting for Published() alone would succeed before any reconnection.
    ASSERT_TRUE(RunUntil(m_base, [&] { return !Published(); }));
    ASSERT_TRUE(RunUntil(m_base, [&] { return Published(); }));
    const auto commands = daemon.Commands();
    // The proof-of-work form is tried again on the new connection: the earlier 512 is not
    // remembered.
    EXPECT_EQ(commands.back(), tinyformat::formatString("ADD_ONION ED25519-V3:cachedkey PoWDefensesEnabled=1 Port=%d,127.0.0.1:19999", port));
    EXPECT_EQ(daemon.Connections(), 2);
    // Destroying the controller takes the address back, with no further run of the event loop.
    ctrl.reset();
    EXPECT_FALSE(Published());
}

TEST_F(TorControllerTest, KeyThatWouldSplitTheCommandIsNotUsed)
{
    // A key that the daemon hands out, or that is cached, goes into ADD_ONION as one argument: one
    // that could end the command line or add arguments must never reach a later daemon.
    const std::string unsafe_reply_key{"\"ED25519-V3:k1\\r\\nSIGNAL SHUTDOWN\""};
    // Covers both ways a key can reach the controller, from the daemon's reply and from the cache
    // file. In the reply the line end is written as the escapes \r\n inside a quoted string, so it
    // turns into a real line end only once the value is unquoted.
    const struct {
        const char* name;
        const char* cached; // nullptr: no cached key
        bool reply_key_unsafe;
    } cases[] = {
        {"reply key with a line end", nullptr, true},
        {"cached key with a line end", "ED25519-V3:k2\r\nSIGNAL SHUTDOWN", false},
        {"cached key with a space", "ED25519-V3:k3 Flags=Detach", false},
    };
    const uint16_t port = CurrentChainParams().GetDefaultPort();
    for (const auto& c : cases) {
        // The cases share one data directory, and a passing case may leave a key file behind, so
        // each case either writes its own or removes the old one.
        if (c.cached) {
            WriteTextFile(OnionKeyFilePath(), c.cached);
        } else {
            fs::remove(OnionKeyFilePath());
        }
        FakeTorDaemon daemon{[&](const std::string& cmd) -> std::vector<std::string> {
            if (cmd.starts_with("ADD_ONION") && c.reply_key_unsafe) {
                // The unsuitable key is handed out on each connection, so both connections of this
                // case must ask for a new key.
                return {"250-ServiceID=" + SERVICE_ID + "\r\n250-PrivateKey=" + unsafe_reply_key + "\r\n250 OK\r\n"};
            }
            return Standard(cmd, "NULL");
        }};
        // Declared after the daemon and so destroyed before it, while the port still answers.
        TorController ctrl{m_base, daemon.Target(), LoopbackOnionTarget(19999)};
        ASSERT_TRUE(RunUntil(m_base, [&] { return Published(); })) << c.name;
        // The connection goes and comes back: the next ADD_ONION must still be a single command.
        daemon.Hangup();
        ASSERT_TRUE(RunUntil(m_base, [&] { return !Published(); })) << c.name;
        ASSERT_TRUE(RunUntil(m_base, [&] { return Published(); })) << c.name;
        const std::string fresh = tinyformat::formatString("ADD_ONION NEW:ED25519-V3 PoWDefensesEnabled=1 Port=%d,127.0.0.1:19999", port);
        // ADD_ONION is accepted at the first attempt here, so one connection amounts to exactly
        // four commands. A cached key that was split would show up as an additional or altered
        // entry.
        const std::vector<std::string> expected{"PROTOCOLINFO 1", "AUTHENTICATE", "GETINFO net/listeners/socks", fresh};
        std::vector<std::string> twice = expected;
        // With a safe reply key the second connection uses the key handed out by the first.
        twice.insert(twice.end(), expected.begin(), expected.end());
        // In the two cases with a bad cache file the first connection asks for a new key and
        // receives a usable one. Only the last of the eight expected commands then changes, from
        // NEW to that key.
        if (!c.reply_key_unsafe) {
            twice.back() = tinyformat::formatString("ADD_ONION ED25519-V3:cachedkey PoWDefensesEnabled=1 Port=%d,127.0.0.1:19999", port);
        }
        EXPECT_EQ(daemon.Commands(), twice) << c.name;
        // The next case begins by waiting for Published(), which an address left over from this
        // one would satisfy at once.
        RemoveLocal(CService{Onion(), port});
    }
}

// A configured password takes precedence over NULL even when the daemon offers both.
TEST_F(TorControllerTest, HashedPasswordIsQuoted)
{
    // The fixture's ForcedOption members put the former values of both options back at the end of
    // the test.
    g_process_args.ForceSetOption("-torpassword", "pa\"ss\\word");
    g_process_args.ForceSetOption("-onion", "127.0.0.1:9050"); // no GETINFO then
    FakeTorDaemon daemon{[&](const std::string& c) { return Standard(c, "HASHEDPASSWORD,NULL"); }};
    TorController ctrl{m_base, daemon.Target(), LoopbackOnionTarget(19999)};
    ASSERT_TRUE(RunUntil(m_base, [&] { return Published(); }));
    const auto commands = daemon.Commands();
    // Stops the test here if commands are missing, because the checks below index into the list.
    ASSERT_GE(commands.size(), 3u);
    // The password pa"ss\word travels as "pa\"ss\\word", so its own quote cannot end the quoted
    // string early.
    EXPECT_EQ(commands[1], "AUTHENTICATE \"pa\\\"ss\\\\word\"");
    EXPECT_TRUE(commands[2].starts_with("ADD_ONION "));
}

// With a password set there is no falling back to a weaker method: NULL is on offer here, and the
// controller still sends nothing after the first command.
TEST_F(TorControllerTest, PasswordWithoutHashedPasswordSendsNothing)
{
    g_process_args.ForceSetOption("-torpassword", "secret");
    FakeTorDaemon daemon{[&](const std::string& c) { return Standard(c, "NULL,SAFECOOKIE"); }};
    // Set up before the controller, so that lines logged during construction are caught as well.
    LogCapture log;
    TorController ctrl{m_base, daemon.Target(), LoopbackOnionTarget(19999)};
    ASSERT_TRUE(RunUntil(m_base, [&] { return log.Contains("HASHEDPASSWORD authentication is not available"); }));
    EXPECT_EQ(daemon.Commands(), std::vector<std::string>{"PROTOCOLINFO 1"});
}

// Runs the whole SAFECOOKIE handshake with a daemon that really checks it. The controller sends a
// nonce, receives the server's hash and nonce, and answers with the client hash over the same
// cookie and both nonces.
TEST_F(TorControllerTest, SafeCookie)
{
    const fs::path cookie_path = m_dir / fs::path{"control_auth_cookie"};
    std::vector<unsigned char> cookie(40);
    // Gives 1, 8, 15 and so on; the last byte is 39 * 7 + 1 = 274, cut to 18. As 7 is odd, no
    // value repeats within the 40 bytes, so a hash over any other 32-byte stretch of the file
    // would differ.
    for (size_t i = 0; i < cookie.size(); ++i) cookie[i] = static_cast<unsigned char>(i * 7 + 1);
    WriteFileBytes(cookie_path, cookie); // 40 bytes: the first 32 are used
    const std::vector<unsigned char> cookie32(cookie.begin(), cookie.begin() + 32);
    const std::vector<unsigned char> server_nonce(32, 0x5A);
    const auto hmac = [&](const std::string& key, const std::vector<unsigned char>& client_nonce) {
        return DaemonCookieHash(key, cookie32, client_nonce, server_nonce);
    };
    // The script sets these two on the daemon's thread before it answers AUTHENTICATE. The test
    // reads them after publication, which comes later in the exchange.
    std::vector<unsigned char> client_nonce;
    bool client_hash_ok = false;
    FakeTorDaemon daemon{[&](const std::string& c) -> std::vector<std::string> {
        if (c == "PROTOCOLINFO 1") {
            return {"250-PROTOCOLINFO 1\r\n250-AUTH METHODS=COOKIE,SAFECOOKIE COOKIEFILE=\"" + PathToUtf8String(cookie_path) +
                    "\"\r\n250 OK\r\n"};
        }
        if (c.starts_with("AUTHCHALLENGE SAFECOOKIE ")) {
            // The prefix "AUTHCHALLENGE SAFECOOKIE " is 13 + 1 + 10 + 1 = 25 characters long, and
            // the rest is the nonce in hexadecimal.
            client_nonce = HexToBytes(c.substr(25));
            return {"250 AUTHCHALLENGE SERVERHASH=" + HexStrOf(hmac(SERVER_HASH_KEY, client_nonce)) +
                    " SERVERNONCE=" + HexStrOf(server_nonce) + "\r\n"};
        }
        if (c.starts_with("AUTHENTICATE ")) {
            // The argument starts after the 13 characters of "AUTHENTICATE ". The comparison is on
            // text, so the hash has to arrive as bare hexadecimal, without quotes, in the same
            // letter case as HexStrOf() writes it.
            client_hash_ok = c.substr(13) == HexStrOf(hmac(CLIENT_HASH_KEY, client_nonce));
            return {client_hash_ok ? "250 OK\r\n" : "515 Authentication failed\r\n"};
        }
        // Reached for GETINFO and ADD_ONION. The method list passed here has no effect, since
        // PROTOCOLINFO was answered above.
        return Standard(c, "SAFECOOKIE");
    }};
    TorController ctrl{m_base, daemon.Target(), LoopbackOnionTarget(19999)};
    ASSERT_TRUE(RunUntil(m_base, [&] { return Published(); }));
    // A shorter or longer nonce would still give matching hashes, as both sides use the same
    // bytes, so its length needs this check of its own.
    EXPECT_EQ(client_nonce.size(), 32u);
    EXPECT_TRUE(client_hash_ok);
}

// One byte below the required length is enough to stop the authentication before a challenge is
// sent.
TEST_F(TorControllerTest, ShortCookieIsRefused)
{
    const fs::path cookie_path = m_dir / fs::path{"cookie31"};
    WriteFileBytes(cookie_path, std::vector<unsigned char>(31, 1));
    FakeTorDaemon daemon{[&](const std::string& c) -> std::vector<std::string> {
        if (c == "PROTOCOLINFO 1") {
            // The AUTH line alone is enough for the controller; the PROTOCOLINFO and VERSION lines
            // are left out.
            return {"250-AUTH METHODS=SAFECOOKIE COOKIEFILE=\"" + PathToUtf8String(cookie_path) + "\"\r\n250 OK\r\n"};
        }
        // Anything further would be accepted, so it is the controller's own refusal that keeps the
        // command list at one entry.
        return {"250 OK\r\n"};
    }};
    LogCapture log;
    TorController ctrl{m_base, daemon.Target(), LoopbackOnionTarget(19999)};
    ASSERT_TRUE(RunUntil(m_base, [&] { return log.Contains("is not exactly 32 bytes, as the Tor control protocol requires"); }));
    EXPECT_EQ(daemon.Commands(), std::vector<std::string>{"PROTOCOLINFO 1"});
}

TEST_F(TorControllerTest, CookieThatIsNoRegularFileIsRefused)
{
    // The daemon names the cookie file; a FIFO without a writer must not stop the controller's
    // thread (and with it shutdown) in the open.
    const fs::path fifo = m_dir / fs::path{"cookie-fifo"};
    // Opening a FIFO for reading blocks until a writer appears, unless the open is non-blocking.
    // The file exists and its permissions are fine, so only its kind can be the reason for the
    // refusal.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    FakeTorDaemon daemon{[&](const std::string& c) -> std::vector<std::string> {
        if (c == "PROTOCOLINFO 1") {
            return {"250-AUTH METHODS=SAFECOOKIE COOKIEFILE=\"" + PathToUtf8String(fifo) + "\"\r\n250 OK\r\n"};
        }
        return {"250 OK\r\n"};
    }};
    // Should the open block, a writer comes after a while and hands it 32 bytes, so the test ends
    // (failing) instead of hanging.
    std::atomic<bool> done{false};
    // Gives the controller 5 s, looking every 20 ms whether the test is done. In the good case the
    // thread ends there without touching the FIFO.
    std::thread unblocker{[&] {
        const auto start = std::chrono::steady_clock::now();
        while (!done && std::chrono::steady_clock::now() - start < std::chrono::seconds{5}) {
            std::this_thread::sleep_for(std::chrono::milliseconds{20});
        }
        while (!done) {
            // A non-blocking open for writing fails as long as no reader has the FIFO open.
            // Success therefore means that a reader is there, and until then the loop tries again.
            const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                // 32 bytes make a cookie of the right length, so a controller that read them would
                // go on to a second command, and that ends the wait below as well.
                const std::string cookie(32, 'c');
                (void)write(fd, cookie.data(), cookie.size());
                close(fd);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds{20});
        }
    }};
    LogCapture log;
    {
        TorController ctrl{m_base, daemon.Target(), LoopbackOnionTarget(19999)};
        // An EXPECT and not an ASSERT: returning from here would destroy the running thread object
        // without a join, which ends the whole program. The count of commands is the way out when
        // the FIFO was read after all.
        EXPECT_TRUE(RunUntil(m_base, [&] { return log.Contains("could not be opened (check permissions)") || daemon.Commands().size() > 1; }));
        // Set before the controller is destroyed, so the helper thread can finish whatever the
        // outcome was.
        done = true;
    }
    unblocker.join();
    // Asked again on its own, because the wait above also ends on a second command.
    EXPECT_TRUE(log.Contains("could not be opened (check permissions)"));
    EXPECT_EQ(daemon.Commands(), std::vector<std::string>{"PROTOCOLINFO 1"});
}

// Unlike a refused connection, this failure happens already while the connection is being started,
// so no later event would trigger the retry.
TEST_F(TorControllerTest, FailedConnectStartIsRetried)
{
    // A target that cannot even be looked up: the controller keeps retrying with the back-off
    // instead of giving up for the whole run.
    LogCapture log;
    // Names under .invalid are reserved and never resolve.
    TorController ctrl{m_base, "no-such-host.invalid:", LoopbackOnionTarget(19999)};
    // Checked without running the event loop, so the constructor itself has tried, failed and
    // logged.
    EXPECT_TRUE(log.Contains("tor: Initiating connection to Tor control port no-such-host.invalid: failed"));
    // The first wait is 1 s. The value read here is the one for the retry after it, already
    // multiplied by 1.5.
    EXPECT_FLOAT_EQ(ctrl.ReconnectDelay(), 1.5f);
    ASSERT_TRUE(RunUntil(m_base, [&] { return log.Contains("Re-initiating connection to Tor control port"); }));
    // 1.5 * 1.5 = 2.25: the second attempt failed too and lengthened the delay once more.
    EXPECT_FLOAT_EQ(ctrl.ReconnectDelay(), 2.25f);
}

namespace {

/** A loopback port nobody listens on: connections to it are refused. */
std::string ClosedPortTarget()
{
    // Binding for a moment lets the system pick a port that was free, which a fixed number could
    // not promise.
    const auto [fd, port] = ListenOnLoopback();
    close(fd);
    return "127.0.0.1:" + std::to_string(port);
}

/** A fake "tor" program: a shell script whose last argument is the configuration file; it records
 *  its arguments in "<script>.args". */
std::string FakeTor(const ScratchDir& dir, const std::string& name, const std::string& body)
{
    const fs::path path = dir / PathFromUtf8String(name);
    // The script writes each argument followed by "|", so empty arguments stay visible. The loop
    // leaves the last argument in cfg, and sed takes the port file's path from the
    // ControlPortWriteToFile line of that configuration. The body comes last and can use
    // $portfile.
    WriteTextFile(path, "#!/bin/sh\n"
                        "printf '%s|' \"$@\" > \"$0.args\"\n"
                        "for a; do cfg=\"$a\"; done\n"
                        "portfile=$(sed -n 's/^ControlPortWriteToFile //p' \"$cfg\")\n" +
                            body);
    // A newly written text file is not executable, and the controller has to run this one as a
    // program.
    fs::permissions(path, fs::perms::owner_all);
    // The result serves as the start of a command line that is cut at spaces, so the path itself
    // must not contain one.
    return PathToUtf8String(path);
}

} // namespace

// The configured port refuses the connection, so the controller starts the given program and
// connects to the port that the program reports. The script only reports; the answers come from
// the FakeTorDaemon in this process. Each of the two floods of 2,000,000 bytes is far more than a
// default pipe holds, so output that nobody reads or discards would stop the script before it
// writes the port file.
TEST_F(TorControllerTest, LaunchesItsOwnDaemon)
{
    FakeTorDaemon daemon{[&](const std::string& c) { return Standard(c, "NULL"); }};
    // The fake daemon floods its output before reporting the port: nothing must block on it.
    const std::string tor = FakeTor(m_dir, "tor-ok",
                                    "head -c 2000000 /dev/zero\n"
                                    "head -c 2000000 /dev/zero >&2\n"
                                    "echo \"PORT=" + daemon.Target() + "\" > \"$portfile\"\n"
                                    "exec sleep 15\n");
    // A stale port file from an earlier run is never used.
    fs::create_directories(g_process_args.GetDataDirectory(true) / fs::path{"tor"});
    // Port 1 would be picked up at once if the controller read the file without clearing it first,
    // and the service would not be published through the fake daemon.
    WriteTextFile(g_process_args.GetDataDirectory(true) / fs::path{"tor"} / fs::path{"controlport.env"}, "PORT=127.0.0.1:1\n");
    {
        TorController ctrl{m_base, ClosedPortTarget(), LoopbackOnionTarget(19999), tor + "  --extra"};
        ASSERT_TRUE(RunUntil(m_base, [&] { return Published(); }));
        const auto commands = daemon.Commands();
        ASSERT_GE(commands.size(), 4u);
        EXPECT_EQ(commands[1], "AUTHENTICATE");
        // Sent after authentication and before the service is added, so a daemon started by the
        // controller is tied to this connection.
        EXPECT_EQ(commands[2], "TAKEOWNERSHIP");
        EXPECT_TRUE(commands[3].starts_with("ADD_ONION ")); // no GETINFO for our own daemon
        // Two spaces leave an empty argument between the pieces of the command.
        const std::string config_path = PathToUtf8String(g_process_args.GetDataDirectory(true) / fs::path{"tor"} / fs::path{"generated_config"});
        // The four arguments are an empty one, --extra, -f and the path. The empty one prints as
        // nothing plus "|", which is why the text starts with a bar.
        EXPECT_EQ(ReadTextFile(PathFromUtf8String(tor + ".args")), "|--extra|-f|" + config_path + "|");
        const std::string config = ReadTextFile(g_process_args.GetDataDirectory(true) / fs::path{"tor"} / fs::path{"generated_config"});
        const std::string dir = PathToUtf8String(g_process_args.GetDataDirectory(true) / fs::path{"tor"});
        // Compared as a whole. SOCKSPort 0 means this daemon opens no SOCKS listener, so there is
        // none to ask for, and with ControlPort auto the port is known only from the file it
        // writes.
        EXPECT_EQ(config, "# This config file is autogenerated at startup, DO NOT MODIFY!\n"
                          "SOCKSPort 0\n"
                          "DataDirectory " + dir + "\n"
                          "ControlPort auto\n"
                          "ControlPortWriteToFile " + dir + "/controlport.env\n"
                          "CookieAuthentication 1\n");
    }
}

TEST_F(TorControllerTest, ConfiguredDaemonIsNeverTakenOver)
{
    // Our daemon publishes, then its connection goes; the next connection is to the configured
    // port, where another daemon answers by then. That one is not ours: it must not be told to
    // exit with our connection, and its SOCKS listener is asked for as with any daemon we did not
    // start.
    FakeTorDaemon own{[&](const std::string& c) { return Standard(c, "NULL"); }};
    const std::string tor = FakeTor(m_dir, "tor-own", "echo \"PORT=" + own.Target() + "\" > \"$portfile\"\nexec sleep 15\n");
    // Takes a port number and gives it back, so the first connection is refused and the launch
    // follows. The number is kept because a second daemon must listen on exactly this port later.
    const auto [closed_fd, configured_port] = ListenOnLoopback();
    close(closed_fd);
    TorController ctrl{m_base, "127.0.0.1:" + std::to_string(configured_port), LoopbackOnionTarget(19999), tor};
    ASSERT_TRUE(RunUntil(m_base, [&] { return Published(); }));
    // Makes sure that the first connection really was to the launched daemon; without that, the
    // check for zero TAKEOWNERSHIP below would prove little.
    ASSERT_EQ(own.Commands().at(2), "TAKEOWNERSHIP");

    // Starts listening before the other connection is cut, so the first retry already finds it.
    FakeTorDaemon other{[&](const std::string& c) { return Standard(c, "NULL"); }, configured_port};
    own.Hangup();
    ASSERT_TRUE(RunUntil(m_base, [&] { return !Published(); }));
    ASSERT_TRUE(RunUntil(m_base, [&] { return Published(); }));
    const std::vector<std::string> commands = other.Commands();
    ASSERT_GE(commands.size(), 4u);
    EXPECT_EQ(commands[1], "AUTHENTICATE");
    // In the launched daemon's exchange TAKEOWNERSHIP stood at this place. Knowledge of the launch
    // must not carry over to the next connection.
    EXPECT_EQ(commands[2], "GETINFO net/listeners/socks");
    EXPECT_TRUE(commands[3].starts_with("ADD_ONION "));
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "TAKEOWNERSHIP"), 0);
}

// Neither a program that ends early nor an unusable port file may leave the controller stuck: both
// lead back to the configured port.
TEST_F(TorControllerTest, LaunchFailuresFallBackToReconnection)
{
    // The first script ends without writing the port file. The second stays alive but writes a
    // line that lacks the "PORT=" prefix.
    const struct {
        const char* name;
        const char* body;
        const char* log;
    } cases[] = {
        {"tor-exits", "exit 3\n", "tor: Tor process died before making control port file"},
        {"tor-garbage", "echo garbage > \"$portfile\"\nexec sleep 15\n", "tor: Unrecognized control port line in file"},
    };
    for (const auto& c : cases) {
        GlobalLogger().EnableCategory(VXLog::TOR);
        LogCapture log;
        const std::string tor = FakeTor(m_dir, c.name, c.body);
        TorController ctrl{m_base, ClosedPortTarget(), LoopbackOnionTarget(19999), tor};
        ASSERT_TRUE(RunUntil(m_base, [&] { return log.Contains(c.log); })) << c.name;
        // The ordinary reconnection with back-off follows.
        ASSERT_TRUE(RunUntil(m_base, [&] { return log.Contains("retrying in 1.00 s"); })) << c.name;
        GlobalLogger().DisableCategory(VXLog::TOR);
    }
}

// The program stays alive and never writes a port file, so without the interrupt the wait would
// run to its full limit.
TEST_F(TorControllerTest, LaunchWaitEndsAtShutdown)
{
    const std::string tor = FakeTor(m_dir, "tor-silent", "exec sleep 15\n");
    // The configuration is written for the launch, so its appearance tells both threads that the
    // launch is under way.
    const fs::path config = g_process_args.GetDataDirectory(true) / fs::path{"tor"} / fs::path{"generated_config"};
    // The interrupt has to come from another thread, because the test's own thread may be inside
    // the controller's wait while it runs the event loop.
    std::thread stopper{[&] {
        // Shutdown comes while the controller waits for the silent daemon.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{20};
        while (!fs::exists(config) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        InterruptTorControl();
    }};
    // Taken before the controller exists, so the time measured covers construction, the wait and
    // destruction.
    const auto start = std::chrono::steady_clock::now();
    {
        TorController ctrl{m_base, ClosedPortTarget(), LoopbackOnionTarget(19999), tor};
        ASSERT_TRUE(RunUntil(m_base, [&] { return fs::exists(config); }));
    }
    // Joined before the reset below; otherwise a late interrupt could come after it and reach the
    // following tests.
    stopper.join();
    StopTorControl(); // resets the interrupt for the tests that follow
    EXPECT_LT(std::chrono::steady_clock::now() - start, TOR_LAUNCH_TIMEOUT);
}

// The table fixes the order of choice. A password selects HASHEDPASSWORD, without one NULL is used
// when offered, and the plain COOKIE method is never accepted.
TEST_F(TorControllerTest, AuthenticationMethodChoice)
{
    // Each case ends where the controller has nothing more to send: an AUTHENTICATE is refused, or
    // no method is chosen. A negated password is no password.
    const auto protocolinfo = [](const std::string& methods) {
        return "250-PROTOCOLINFO 1\r\n250-AUTH METHODS=" + methods + "\r\n250-VERSION Tor=\"0.4.8.9\"\r\n250 OK\r\n";
    };
    const std::string refused{"tor: Authentication failed"};
    const std::string password_only{
        "tor: The only supported authentication mechanism left is password, but no password provided with -torpassword"};
    const std::string none_supported{"tor: No supported authentication method"};
    const struct {
        const char* name;
        // A setting value and not a string, so that false, which stands for a negated option, can
        // be told from an empty text.
        common::SettingValue password;
        std::string reply;
        std::vector<std::string> commands;
        std::string log;
    } cases[] = {
        {"password", common::SettingValue{"secret"}, protocolinfo("HASHEDPASSWORD,NULL"),
         {"PROTOCOLINFO 1", "AUTHENTICATE \"secret\""}, refused},
        {"no password", common::SettingValue{""}, protocolinfo("HASHEDPASSWORD,NULL"), {"PROTOCOLINFO 1", "AUTHENTICATE"}, refused},
        {"negated password", common::SettingValue{false}, protocolinfo("HASHEDPASSWORD,NULL"), {"PROTOCOLINFO 1", "AUTHENTICATE"}, refused},
        {"negated password, only a password offered", common::SettingValue{false}, protocolinfo("HASHEDPASSWORD"),
         {"PROTOCOLINFO 1"}, password_only},
        {"negated password, no password offered", common::SettingValue{false}, protocolinfo("NULL,SAFECOOKIE"),
         {"PROTOCOLINFO 1", "AUTHENTICATE"}, refused},
        {"negated password, nothing usable", common::SettingValue{false}, protocolinfo("COOKIE"), {"PROTOCOLINFO 1"}, none_supported},
        {"only the plain cookie", common::SettingValue{""}, protocolinfo("COOKIE"), {"PROTOCOLINFO 1"}, none_supported},
        {"no AUTH line", common::SettingValue{""}, "250-PROTOCOLINFO 1\r\n250 OK\r\n", {"PROTOCOLINFO 1"}, none_supported},
        {"protocol info unrecognised", common::SettingValue{""}, "510 Unrecognized command \"PROTOCOLINFO\"\r\n",
         {"PROTOCOLINFO 1"}, "tor: Requesting protocol info failed"},
        {"protocol info refused", common::SettingValue{""}, "515 Authentication required\r\n", {"PROTOCOLINFO 1"},
         "tor: Requesting protocol info failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_process_args.ForceSetOption("-torpassword", c.password);
        FakeTorDaemon daemon{[&](const std::string& cmd) -> std::vector<std::string> {
            if (cmd == "PROTOCOLINFO 1") return {c.reply};
            // Refuses each credential, so the exchange stops right after the method was chosen and
            // the command list shows the choice alone.
            if (cmd.starts_with("AUTHENTICATE")) return {"515 Authentication failed\r\n"};
            return {"510 Unrecognized command\r\n"};
        }};
        LogCapture log;
        TorController ctrl{m_base, daemon.Target(), LoopbackOnionTarget(19999)};
        // The message is logged once the last reply has been handled, so the command list is
        // complete when it is compared.
        ASSERT_TRUE(RunUntil(m_base, [&] { return log.Contains(c.log); }));
        EXPECT_EQ(daemon.Commands(), c.commands);
        // The connection stays, idle, until the daemon closes it.
        EXPECT_EQ(daemon.Connections(), 1);
    }
}

// Each case changes one thing in the daemon's answer to the challenge, and the controller must
// stop before it sends its own hash.
TEST_F(TorControllerTest, SafeCookieChallengeRefusals)
{
    const fs::path cookie_path = m_dir / fs::path{"control_auth_cookie"};
    const std::vector<unsigned char> cookie(32, 0xC3);
    WriteFileBytes(cookie_path, cookie);
    const std::vector<unsigned char> server_nonce(32, 0x5A);
    using Nonce = std::vector<unsigned char>;
    // The server nonce is a parameter because the cases with 31 or 33 bytes need a hash that is
    // correct for that odd nonce.
    const auto server_hash = [&](const Nonce& client_nonce, const Nonce& nonce) {
        return DaemonCookieHash(SERVER_HASH_KEY, cookie, client_nonce, nonce);
    };
    const auto challenge = [](const std::string& hash, const std::string& nonce) {
        return "250 AUTHCHALLENGE SERVERHASH=" + hash + " SERVERNONCE=" + nonce + "\r\n";
    };
    // The expected side is computed over the regular 32-byte server nonce. The sent side may be
    // shorter or empty, and an empty one leaves nothing between the two spaces of the message.
    const auto mismatch = [&](const Nonce& sent, const Nonce& client_nonce) {
        return "tor: ServerHash " + HexStrOf(sent) + " does not match expected ServerHash " +
               HexStrOf(server_hash(client_nonce, server_nonce));
    };
    const std::string bad_nonce{"tor: ServerNonce is not 32 bytes, as required by spec"};
    struct Case {
        const char* name;
        //! the daemon's answer to the challenge, and the warning expected, from the client nonce sent
        std::function<std::string(const Nonce&)> reply;
        // A function and not a fixed text, because the client nonce is known only after the
        // controller has sent it, and the hashes in the message depend on it.
        std::function<std::string(const Nonce&)> log;
    };
    // Changes the lowest bit of the last byte, so a comparison that stops early would accept it.
    const auto flipped = [&](const Nonce& client_nonce) {
        Nonce h = server_hash(client_nonce, server_nonce);
        h.back() ^= 1;
        return h;
    };
    // The first 31 bytes are all correct, so a comparison over the shorter length would accept
    // this hash.
    const auto cut = [&](const Nonce& client_nonce) {
        Nonce h = server_hash(client_nonce, server_nonce);
        h.pop_back();
        return h;
    };
    const Case cases[] = {
        {"server hash one bit off", [&](const Nonce& n) { return challenge(HexStrOf(flipped(n)), HexStrOf(server_nonce)); },
         [&](const Nonce& n) { return mismatch(flipped(n), n); }},
        {"server hash a byte short", [&](const Nonce& n) { return challenge(HexStrOf(cut(n)), HexStrOf(server_nonce)); },
         [&](const Nonce& n) { return mismatch(cut(n), n); }},
        {"no server hash", [&](const Nonce&) { return "250 AUTHCHALLENGE SERVERNONCE=" + HexStrOf(server_nonce) + "\r\n"; },
         [&](const Nonce& n) { return mismatch({}, n); }},
        // The server hash fits the nonce the daemon sent; only the nonce's length is wrong.
        {"server nonce of 31 bytes",
         [&](const Nonce& n) { return challenge(HexStrOf(server_hash(n, Nonce(31, 0x5A))), HexStrOf(Nonce(31, 0x5A))); },
         [&](const Nonce&) { return bad_nonce; }},
        {"server nonce of 33 bytes",
         [&](const Nonce& n) { return challenge(HexStrOf(server_hash(n, Nonce(33, 0x5A))), HexStrOf(Nonce(33, 0x5A))); },
         [&](const Nonce&) { return bad_nonce; }},
        {"server nonce not hexadecimal",
         [&](const Nonce& n) { return challenge(HexStrOf(server_hash(n, server_nonce)), std::string(64, 'z')); },
         [&](const Nonce&) { return bad_nonce; }},
        {"no server nonce", [&](const Nonce& n) { return "250 AUTHCHALLENGE SERVERHASH=" + HexStrOf(server_hash(n, server_nonce)) + "\r\n"; },
         [&](const Nonce&) { return bad_nonce; }},
        {"challenge refused", [&](const Nonce&) { return std::string{"513 Unrecognized authentication type\r\n"}; },
         [&](const Nonce&) { return std::string{"tor: SAFECOOKIE authentication challenge failed"}; }},
        {"other keyword", [&](const Nonce&) { return std::string{"250 AUTHENTICATE SERVERHASH=00 SERVERNONCE=00\r\n"}; },
         [&](const Nonce&) { return std::string{"tor: Invalid reply to AUTHCHALLENGE"}; }},
        {"unparsable arguments", [&](const Nonce&) { return std::string{"250 AUTHCHALLENGE SERVERHASH\r\n"}; },
         [&](const Nonce&) { return std::string{"tor: Error parsing AUTHCHALLENGE parameters: SERVERHASH"}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Guards the nonce, which the daemon's thread writes and the test's thread polls.
        std::mutex mutex;
        Nonce client_nonce;
        FakeTorDaemon daemon{[&](const std::string& cmd) -> std::vector<std::string> {
            if (cmd == "PROTOCOLINFO 1") {
                return {"250-AUTH METHODS=SAFECOOKIE COOKIEFILE=\"" + PathToUtf8String(cookie_path) + "\"\r\n250 OK\r\n"};
            }
            if (cmd.starts_with("AUTHCHALLENGE SAFECOOKIE ")) {
                std::lock_guard lock{mutex};
                client_nonce = HexToBytes(cmd.substr(25));
                return {c.reply(client_nonce)};
            }
            return {"250 OK\r\n"};
        }};
        LogCapture log;
        TorController ctrl{m_base, daemon.Target(), LoopbackOnionTarget(19999)};
        // Copies under the lock, so the test works on its own nonce while the script may still be
        // running.
        const auto sent_nonce = [&] {
            std::lock_guard lock{mutex};
            return client_nonce;
        };
        // The nonce must be known before the expected message can be built, so the wait has two
        // stages: first the challenge, then the log line.
        ASSERT_TRUE(RunUntil(m_base, [&] { return !sent_nonce().empty(); }));
        const Nonce sent = sent_nonce();
        ASSERT_EQ(sent.size(), 32u);
        const std::string expected = c.log(sent);
        ASSERT_TRUE(RunUntil(m_base, [&] { return log.Contains(expected); })) << expected;
        // Nothing is authenticated; a refused nonce is refused before any hash is compared.
        EXPECT_EQ(daemon.Commands(), (std::vector<std::string>{"PROTOCOLINFO 1", "AUTHCHALLENGE SAFECOOKIE " + HexStrOf(sent)}));
        if (expected == bad_nonce) {
            EXPECT_FALSE(log.Contains("does not match expected ServerHash"));
        }
    }
}

// Follows the refusals of ADD_ONION: a 512 leads to one more attempt without proof of work, and
// any other failure in the table ends the matter on this connection.
TEST_F(TorControllerTest, AddOnionRefusals)
{
    const uint16_t port = CurrentChainParams().GetDefaultPort();
    const std::string with_pow = tinyformat::formatString("ADD_ONION NEW:ED25519-V3 PoWDefensesEnabled=1 Port=%d,127.0.0.1:19999", port);
    const std::string without_pow = tinyformat::formatString("ADD_ONION NEW:ED25519-V3 Port=%d,127.0.0.1:19999", port);
    const struct {
        const char* name;
        //! the answers to the first and later ADD_ONION commands
        std::vector<std::string> replies;
        std::vector<std::string> logs;
        std::vector<std::string> add_onions;
    } cases[] = {
        {"unrecognised", {"510 Unrecognized command \"ADD_ONION\"\r\n"},
         {"tor: Add onion failed with unrecognized command (You probably need to upgrade Tor)"}, {with_pow}},
        {"refused with proof of work and without", {"512 Bad argument\r\n", "512 Bad argument\r\n"},
         {"tor: Add onion failed; error code 512"}, {with_pow, without_pow}},
        {"unrecognised after the retry", {"512 Bad argument\r\n", "510 Unrecognized command\r\n"},
         {"tor: Add onion failed with unrecognized command (You probably need to upgrade Tor)"}, {with_pow, without_pow}},
        // Only 512 is retried.
        {"other code", {"551 Internal error\r\n"}, {"tor: Add onion failed; error code 551"}, {with_pow}},
        // The reply's lines are logged with only the safe characters ("=" is none).
        {"no service id", {"250-PrivateKey=ED25519-V3:k\r\n250 OK\r\n"},
         {"tor: Error parsing ADD_ONION parameters:", "    PrivateKeyED25519-V3:k", "    OK"}, {with_pow}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        size_t add_onion_calls = 0;
        FakeTorDaemon daemon{[&](const std::string& cmd) -> std::vector<std::string> {
            // The last answer repeats if more commands come than the case lists: with two answers
            // the calls get 0, 1, 1. An unwanted extra attempt then shows up in the command
            // comparison instead of throwing on the daemon's thread.
            if (cmd.starts_with("ADD_ONION")) return {c.replies.at(std::min(add_onion_calls++, c.replies.size() - 1))};
            return Standard(cmd, "NULL");
        }};
        LogCapture log;
        TorController ctrl{m_base, daemon.Target(), LoopbackOnionTarget(19999)};
        // Waits for all lines of the case, as the reply without a service id logs several. On
        // failure the captured log is printed.
        ASSERT_TRUE(RunUntil(m_base, [&] {
            return std::all_of(c.logs.begin(), c.logs.end(), [&](const std::string& l) { return log.Contains(l); });
        })) << Join(log.Lines(), "|");
        std::vector<std::string> expected{"PROTOCOLINFO 1", "AUTHENTICATE", "GETINFO net/listeners/socks"};
        expected.insert(expected.end(), c.add_onions.begin(), c.add_onions.end());
        EXPECT_EQ(daemon.Commands(), expected);
        // Nothing is advertised or cached, and the connection stays.
        EXPECT_FALSE(Published());
        EXPECT_FALSE(ctrl.Service().IsValidAddress());
        // In the case without a service id the reply did contain a PrivateKey, and even that key
        // must not be stored.
        EXPECT_FALSE(fs::exists(OnionKeyFilePath()));
        EXPECT_EQ(daemon.Connections(), 1);
    }
}

TEST_F(TorControllerTest, SocksListenerAnswers)
{
    const ScopedLogCategory tor_log{VXLog::TOR};
    const std::string fallback{"127.0.0.1:9050"};
    const struct {
        const char* name;
        std::string reply;
        std::string proxy;
        std::string warning; //!< empty: none
    } cases[] = {
        {"unrecognised", "510 Unrecognized command \"GETINFO\"\r\n", fallback,
         "tor: Get SOCKS port command failed with unrecognized command (You probably should upgrade Tor)"},
        {"other code", "551 Internal error\r\n", fallback, "tor: Get SOCKS port command failed; error code 551"},
        {"empty list", "250-net/listeners/socks=\r\n250 OK\r\n", fallback, "tor: Get SOCKS port command returned nothing"},
        {"only empty quotes", "250-net/listeners/socks=\"\" ''\r\n250 OK\r\n", fallback, "tor: Get SOCKS port command returned nothing"},
        {"no listener line", "250 OK\r\n", fallback, "tor: Get SOCKS port command returned nothing"},
        {"IPv6 only", "250-net/listeners/socks=\"[::1]:9150\"\r\n250 OK\r\n", "[::1]:9150", ""},
        {"first IPv4 loopback wins", "250-net/listeners/socks=\"[::1]:9150\" '127.0.0.1:9151' \"127.0.0.1:9152\" \"[::1]:9153\"\r\n250 OK\r\n",
         "127.0.0.1:9151", ""},
        {"without a port", "250-net/listeners/socks=\"10.0.0.1\"\r\n250 OK\r\n", "10.0.0.1:9050", ""},
        // A local socket path is no address.
        {"not an address", "250-net/listeners/socks=\"unix:/run/tor/socks\"\r\n250 OK\r\n", fallback, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share the process-wide proxy and reachability settings. Clearing both means
        // that what is checked below was set by this case's controller.
        RestoreProxySettings(ProxySettings{});
        g_reachable_networks.Remove(NET_ONION);
        FakeTorDaemon daemon{[&](const std::string& cmd) -> std::vector<std::string> {
            if (cmd == "GETINFO net/listeners/socks") return {c.reply};
            // A 510 is not retried, so the exchange ends here and no address is published that the
            // next case would inherit.
            if (cmd.starts_with("ADD_ONION")) return {"510 Unrecognized command\r\n"};
            return Standard(cmd, "NULL");
        }};
        LogCapture log;
        TorController ctrl{m_base, daemon.Target(), LoopbackOnionTarget(19999)};
        // A warning about the answer comes before this line in the log, so the checks that follow
        // need no wait of their own.
        ASSERT_TRUE(RunUntil(m_base, [&] { return log.Contains("Configuring onion proxy for " + c.proxy); }));
        Proxy proxy;
        ASSERT_TRUE(GetNetworkProxy(NET_ONION, proxy));
        EXPECT_EQ(proxy.m_service.ToAddressPortString(), c.proxy);
        EXPECT_TRUE(proxy.m_randomize_credentials);
        // Finding a proxy also makes the onion network reachable, even though ADD_ONION is refused
        // here.
        EXPECT_TRUE(g_reachable_networks.Contains(NET_ONION));
        if (c.warning.empty()) {
            // The text is the common start of the warnings in the table, so this rules out each of
            // them. The socket path case comes here too: it uses the fallback without such a
            // warning.
            EXPECT_FALSE(log.Contains("tor: Get SOCKS port command"));
        } else {
            EXPECT_TRUE(log.Contains(c.warning));
        }
    }
}
