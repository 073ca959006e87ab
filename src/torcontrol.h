// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TORCONTROL_H
#define VESSARO_TORCONTROL_H

#include <netaddress.h>
#include <util/fs.h>

#include <event2/util.h>

#include <util/subprocess.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct bufferevent;
struct event;
struct event_base;

/** Port of Tor's control interface when the target names none. */
inline constexpr uint16_t DEFAULT_TOR_CONTROL_PORT{9051};
/** A line of this length (without its end), or as many buffered bytes without a line end, drops the connection. */
inline constexpr int MAX_LINE_LENGTH{100000};
/** A line arriving while one reply already holds this many lines drops the connection. */
inline constexpr int MAX_REPLY_LINES{1000};

/** One reply of the Tor control protocol. */
class TorControlReply
{
public:
    TorControlReply() { Clear(); }

    int code;
    //! each line without its code and separator
    std::vector<std::string> lines;

    void Clear()
    {
        code = 0;
        lines.clear();
    }
};

/**
 * A line-oriented client of Tor's control port over one TCP connection driven by a libevent
 * event base. Commands go out with CR LF; each complete synchronous reply goes to the handler
 * queued with its command. Not thread-safe: everything runs on the event base's thread.
 */
class TorControlConnection
{
public:
    using ConnectionCB = std::function<void(TorControlConnection&)>;
    using ReplyHandlerCB = std::function<void(TorControlConnection&, const TorControlReply&)>;

    explicit TorControlConnection(struct event_base* base);
    ~TorControlConnection();

    TorControlConnection(const TorControlConnection&) = delete;
    TorControlConnection& operator=(const TorControlConnection&) = delete;

    /**
     * Starts connecting to tor_control_center ("host" or "host:port"). True when the attempt is
     * under way; its outcome arrives through the callbacks.
     */
    bool Connect(const std::string& tor_control_center, const ConnectionCB& connected, const ConnectionCB& disconnected);

    /** Closes the connection without calling a callback; queued handlers and a partial reply are dropped. */
    void Close();

    /** Queues a command and the handler of its reply; false without a connection. */
    bool SendCommand(const std::string& cmd, const ReplyHandlerCB& reply_handler);

private:
    static void readcb(struct bufferevent* bev, void* ctx);
    static void eventcb(struct bufferevent* bev, short what, void* ctx);

    /** Frees the socket and forgets what belonged to the connection. */
    void Teardown();
    /** Tears down after a limit was exceeded and tells the owner. */
    void Drop();

    struct event_base* m_base;
    struct bufferevent* m_conn{nullptr};
    //! grows whenever a connection ends, so a callback can tell that its buffers are gone
    uint64_t m_connection_count{0};
    ConnectionCB m_connected;
    ConnectionCB m_disconnected;
    TorControlReply m_message;
    std::deque<ReplyHandlerCB> m_reply_handlers;
};

/** The keyword (up to the first space) and the arguments (after it) of a reply line. */
std::pair<std::string, std::string> SplitReplyLine(const std::string& s);

/**
 * The key=value arguments of a reply line, with quoted values and their escapes; parsing stops
 * at the first space outside a value. Malformed text gives an empty map.
 */
std::map<std::string, std::string> ParseReplyKeyValues(const std::string& s);

/** Default port of Tor's SOCKS listener. */
inline constexpr uint16_t DEFAULT_TOR_SOCKS_PORT{9050};
/** Default "-torcontrol": the control port on this machine. */
inline const std::string DEFAULT_TOR_CONTROL{"127.0.0.1:" + std::to_string(DEFAULT_TOR_CONTROL_PORT)};
/** Default "-torexecute": the command that starts a Tor daemon of our own. */
inline const std::string DEFAULT_TOR_EXECUTE{"tor"};
/** Longest wait for a launched daemon to report its control port. */
inline constexpr std::chrono::seconds TOR_LAUNCH_TIMEOUT{60};
/** Whether to create an onion service ("-listenonion"). */
inline constexpr bool DEFAULT_LISTEN_ONION{true};

/**
 * Keeps a connection to a Tor daemon's control port and publishes an onion service that
 * forwards to the node's P2P listener: authenticates, finds Tor's SOCKS listener, creates the
 * service with a cached key, advertises its address and withdraws it when the connection goes,
 * reconnecting with a growing delay. Everything runs on the thread of its event base.
 */
class TorController
{
public:
    /** launch_command: how to start a Tor daemon of our own when none answers ("" for never). */
    TorController(struct event_base* base, const std::string& tor_control_center, const CService& target,
                  const std::string& launch_command = "");
    ~TorController();

    TorController(const TorController&) = delete;
    TorController& operator=(const TorController&) = delete;

    /** The advertised onion service; invalid while none. */
    const CService& Service() const { return m_service; }
    /** The delay before the next reconnection, in seconds. */
    float ReconnectDelay() const { return m_reconnect_timeout; }

    /** Starts a new connection to the control port. */
    void Reconnect();

private:
    struct event_base* m_base;
    const std::string m_tor_control_center;
    //! where the next connection goes: the configured target, or a launched daemon's port
    std::string m_current_control_center;
    const std::string m_launch_command;
    //! the Tor daemon we started, while it is known to run
    std::unique_ptr<subprocess::Popen> m_launched;
    //! a lost connection may launch a daemon (set until a connection succeeds)
    bool m_launch_permitted{true};
    TorControlConnection m_conn;
    std::string m_private_key;
    std::string m_service_id;
    struct event* m_reconnect_ev{nullptr};
    float m_reconnect_timeout;
    CService m_service;
    const CService m_target;
    //! cookie for SAFECOOKIE auth
    std::vector<uint8_t> m_cookie;
    //! client nonce for SAFECOOKIE auth
    std::vector<uint8_t> m_client_nonce;

    void connected_cb(TorControlConnection& conn);
    void disconnected_cb(TorControlConnection& conn);
    void protocolinfo_cb(TorControlConnection& conn, const TorControlReply& reply);
    void authchallenge_cb(TorControlConnection& conn, const TorControlReply& reply);
    void auth_cb(TorControlConnection& conn, const TorControlReply& reply);
    void get_socks_cb(TorControlConnection& conn, const TorControlReply& reply);
    void add_onion_cb(TorControlConnection& conn, const TorControlReply& reply, bool pow_was_enabled);
    /** Schedules the next connection attempt after the current delay, and grows the delay. */
    void ScheduleReconnect();
    /** After a lost or failed connection: launch a daemon when permitted, else retry later. */
    void HandleLostConnection(bool allow_launch);
    /**
     * Starts a Tor daemon with a generated configuration and waits (bounded, and ended by
     * InterruptTorControl) for it to report its control port; the control target, or throws.
     */
    std::string LaunchTor();
    /** Ends and reaps the launched daemon, and forgets it. */
    void TerminateLaunched();

    static void ReconnectTimerFired(evutil_socket_t fd, short what, void* arg);
};

/** HMAC-SHA256 keyed with the text over cookie, client nonce and server nonce (SAFECOOKIE). */
std::vector<uint8_t> ComputeCookieHmac(const std::string& key, const std::vector<uint8_t>& cookie,
                                       const std::vector<uint8_t>& client_nonce, const std::vector<uint8_t>& server_nonce);

/** A password as a quoted string of the control protocol: backslashes and double quotes escaped. */
std::string QuoteTorPassword(const std::string& password);

/** Where the onion service key is kept: "onion_v3_private_key" in the network data directory. */
fs::path OnionKeyFilePath();

/** 127.0.0.1 with the given port: where the onion service forwards to by default. */
CService LoopbackOnionTarget(uint16_t port);

/** Starts the "torcontrol" thread with its own event base. */
void StartTorControl(CService onion_service_target);
/** Asks the thread's event loop to stop; safe when nothing runs. */
void InterruptTorControl();
/** Waits for the thread and frees its event base. */
void StopTorControl();

#endif // VESSARO_TORCONTROL_H
