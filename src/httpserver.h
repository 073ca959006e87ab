// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_HTTPSERVER_H
#define VESSARO_HTTPSERVER_H

#include <netaddress.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>

struct event;
struct event_base;
struct evhttp;
struct evhttp_request;

namespace util {
class SignalInterrupt;
} // namespace util

/** Default -rpcthreads. */
inline constexpr int DEFAULT_HTTP_THREADS{16};
/** Default -rpcworkqueue. */
inline constexpr int DEFAULT_HTTP_WORKQUEUE{64};
/** Default -rpcservertimeout, in seconds. */
inline constexpr int DEFAULT_HTTP_SERVER_TIMEOUT{30};

/** One incoming HTTP request and its reply; answered exactly once (500 when its handler forgets). */
class HTTPRequest
{
public:
    enum MethodKind {
        UNKNOWN = 0,
        GET = 1,
        POST = 2,
        HEAD = 3,
        PUT = 4,
    };

    HTTPRequest(evhttp_request* req, const util::SignalInterrupt& shutdown_signal, bool reply_sent = false);
    ~HTTPRequest();
    HTTPRequest(const HTTPRequest&) = delete;
    HTTPRequest& operator=(const HTTPRequest&) = delete;

    MethodKind GetMethodKind() const;
    /** The request target as sent: path and query, not decoded. */
    std::string RequestURI() const;
    /** Worked out once per request: the dispatcher's check and the handler see the same value. */
    CService PeerService() const;
    /** (found, value) of the first header of that name, compared without regard to case. */
    std::pair<bool, std::string> FindRequestHeader(const std::string& name) const;
    /** Overwrites with zero bytes the text of every request header of that name in the server's
     *  own copy (credentials, once they are checked); the headers then read as empty. */
    void WipeRequestHeader(const std::string& name);
    void AddReplyHeader(const std::string& name, const std::string& value) { AddReplyHeader(name.c_str(), value.c_str()); }
    //! Fixed headers are added without building texts for them.
    void AddReplyHeader(const char* name, const char* value);
    /** The whole body, removed from the input buffer. */
    std::string TakeBody();
    std::optional<std::string> QueryParameter(const std::string& key) const;
    void WriteReply(int status, std::span<const std::byte> body = {});
    void WriteReply(int status, std::string_view body)
    {
        WriteReply(status, std::as_bytes(std::span{body.data(), body.size()}));
    }

private:
    evhttp_request* req;
    const util::SignalInterrupt& shutdown_signal;
    bool replySent;
    mutable std::optional<CService> m_peer;
};

std::string MethodKindName(HTTPRequest::MethodKind kind);

/** The value of the first query pair named `key` in the URI; throws for a URI libevent refuses. */
std::optional<std::string> QueryParameterOfURI(const std::string& uri, const std::string& key);

/** One libevent event that runs a callback on the event-loop thread. */
class HTTPLoopEvent
{
public:
    HTTPLoopEvent(event_base* base, bool delete_when_fired, const std::function<void()>& handler);
    ~HTTPLoopEvent();
    HTTPLoopEvent(const HTTPLoopEvent&) = delete;
    HTTPLoopEvent& operator=(const HTTPLoopEvent&) = delete;

    /** At once in the loop's next iteration, or once after the delay. Safe from any thread. */
    void Schedule(const struct timeval* delay = nullptr);

    bool delete_when_fired;
    std::function<void()> callback;

private:
    struct event* ev;
};

/** Handles a request for its subpath (the URI after the registered prefix). */
using HTTPRequestHandler = std::function<bool(HTTPRequest* req, const std::string& subpath)>;

bool InitHTTPServer(const util::SignalInterrupt& shutdown_signal);
void StartHTTPServer();
void InterruptHTTPServer();
void StopHTTPServer();

void RegisterHTTPHandler(const std::string& prefix, bool exactMatch, const HTTPRequestHandler& handler);
void UnregisterHTTPHandler(const std::string& prefix, bool exactMatch);

/** The server's event base; null before InitHTTPServer and after StopHTTPServer. */
event_base* CurrentEventBase();

/** How many connections that received a request the server has freed (or begun to free) so far. */
uint64_t HTTPConnectionsClosed();

/**
 * Returns once the server has freed at least the given number of connections (counted as by
 * HTTPConnectionsClosed) and every request received so far has been handled and released: no work
 * queued or running, and the event loop past what it was doing. For tests that account for what
 * each request and connection allocates; the server must be running.
 */
void AwaitHTTPServerIdle(uint64_t connections_closed = 0);

/** Switches libevent's internal debug logging on or off. */
void ToggleLibeventDebugLogging(bool enable);

// Listening addresses and the client allow-list.
bool InitHTTPAllowList();
bool IsClientAllowed(const CNetAddr& netaddr);

#endif // VESSARO_HTTPSERVER_H
