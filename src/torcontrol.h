// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TORCONTROL_H
#define VESSARO_TORCONTROL_H

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct bufferevent;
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

#endif // VESSARO_TORCONTROL_H
