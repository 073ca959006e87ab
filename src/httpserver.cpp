// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <httpserver.h>

#include <chainparamsbase.h>
#include <common/args.h>
#include <common/messages.h>
#include <crypto/cleanse.h>
#include <logging.h>
#include <netbase.h>
#include <node/interface_ui.h>
#include <sync.h>
#include <tinyformat.h>
#include <util/check.h>
#include <util/signalinterrupt.h>
#include <util/sock.h>
#include <util/strencodings.h>
#include <util/string.h>
#include <util/thread.h>
#include <util/threadnames.h>
#include <util/translation.h>

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/http.h>
#include <event2/keyvalq_struct.h>
#include <event2/thread.h>
#include <event2/util.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <sys/socket.h>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

/** Maximum size of the request header block. */
constexpr size_t MAX_HEADERS_SIZE{8192};
/** Maximum size of a request body. */
constexpr size_t MAX_SIZE{0x02000000};

/** A unit of work for the worker threads. */
class HTTPClosure
{
public:
    virtual void operator()() = 0;
    virtual ~HTTPClosure() = default;
};

/** A dispatched request and the handler that answers it. */
class HTTPWorkItem final : public HTTPClosure
{
public:
    HTTPWorkItem(std::unique_ptr<HTTPRequest> req, const std::string& subpath, const HTTPRequestHandler& handler)
        : request{std::move(req)}, subpath{subpath}, handler{handler}
    {
    }
    void operator()() override { handler(request.get(), subpath); }

    // Declared first so that it is destroyed last: an unanswered request gets its 500 only
    // after the handler copy is gone.
    std::unique_ptr<HTTPRequest> request;
    std::string subpath;
    HTTPRequestHandler handler;
};

/**
 * A bounded first-in first-out queue of work, drained by the worker threads.
 *
 * An item wakes one idle worker: the one that went idle last. Its processor and caches are the
 * most likely still to be warm, and under a steady stream of calls the same few workers serve
 * them, instead of every call waking the worker that has slept the longest.
 */
template <typename WorkItem>
class WorkQueue
{
public:
    explicit WorkQueue(size_t max_depth) : m_max_depth{max_depth} {}

    /** False, leaving the item with the caller, when the queue is full or stopped. */
    bool Submit(std::unique_ptr<WorkItem>& item) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex)
    {
        Waiter* waiter{nullptr};
        {
            LOCK(m_mutex);
            if (!m_running || m_items.size() >= m_max_depth) return false;
            m_items.emplace_back(std::move(item));
            m_unfinished.fetch_add(1);
            if (!m_idle.empty()) {
                waiter = m_idle.back();
                m_idle.pop_back();
            }
        }
        // Woken after the unlock, the worker finds the mutex free instead of blocking on it at once.
        // The waiter belongs to the queue, which outlives every call of Submit.
        if (waiter) waiter->Wake();
        return true;
    }

    /** Runs items until the queue is stopped and empty. */
    void Serve() EXCLUSIVE_LOCKS_REQUIRED(!m_mutex)
    {
        Waiter* const self{WITH_LOCK(m_mutex, return m_waiters.emplace_back(std::make_unique<Waiter>()).get())};
        while (true) {
            std::unique_ptr<WorkItem> item;
            {
                WAIT_LOCK(m_mutex, lock);
                while (m_running && m_items.empty()) {
                    self->woken.store(0);
                    m_idle.push_back(self);
                    {
                        REVERSE_LOCK(lock, m_mutex);
                        self->woken.wait(0);
                    }
                    // Still listed as idle: the stop woke it, not an item.
                    if (const auto it{std::find(m_idle.begin(), m_idle.end(), self)}; it != m_idle.end()) m_idle.erase(it);
                }
                if (!m_running && m_items.empty()) break;
                item = std::move(m_items.front());
                m_items.pop_front();
            }
            // A handler's exception must not end the process: the request is still answered
            // (500 when nothing was sent) as the item is destroyed.
            try {
                (*item)();
            } catch (const std::exception& e) {
                LogError("Uncaught exception in HTTP handler: %s\n", e.what());
            } catch (...) {
                LogError("Uncaught exception in HTTP handler: %s\n", "unknown exception");
            }
            // Finished only once the item and its request are gone.
            item.reset();
            if (m_unfinished.fetch_sub(1) == 1) m_unfinished.notify_all();
        }
    }

    /** Returns once every item submitted so far has run and been destroyed. */
    void AwaitFinished() const
    {
        for (size_t unfinished{m_unfinished.load()}; unfinished != 0; unfinished = m_unfinished.load()) {
            m_unfinished.wait(unfinished);
        }
    }

    void Stop() EXCLUSIVE_LOCKS_REQUIRED(!m_mutex)
    {
        LOCK(m_mutex);
        m_running = false;
        for (Waiter* waiter : m_idle) waiter->Wake();
    }

private:
    /** One worker's wake-up: a flag it sleeps on directly, without a condition variable's own lock.
     *  Four bytes, so that the wait sleeps on the flag's own address: a smaller flag shares one of a
     *  few wait slots of the library's with the other workers' flags, and each wake-up of a slot
     *  wakes every worker sleeping on it. */
    struct Waiter {
        std::atomic<uint32_t> woken{0};
        void Wake()
        {
            woken.store(1);
            woken.notify_one();
        }
    };

    Mutex m_mutex;
    std::deque<std::unique_ptr<WorkItem>> m_items GUARDED_BY(m_mutex);
    bool m_running GUARDED_BY(m_mutex){true};
    //! Every worker's waiter, kept until the queue is destroyed.
    std::vector<std::unique_ptr<Waiter>> m_waiters GUARDED_BY(m_mutex);
    //! The idle workers, the one that went idle last at the back.
    std::vector<Waiter*> m_idle GUARDED_BY(m_mutex);
    //! Items submitted and not yet destroyed, queued or running.
    std::atomic<size_t> m_unfinished{0};
    const size_t m_max_depth;
};

struct HTTPHandlerEntry {
    std::string prefix;
    bool exact_match;
    HTTPRequestHandler handler;
};

/** Connections with unfinished requests, so that shutdown can wait for them. */
class HTTPConnectionTracker
{
public:
    void AddRequest(evhttp_request* req) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex)
    {
        const evhttp_connection* conn{Assert(evhttp_request_get_connection(Assert(req)))};
        LOCK(m_mutex);
        ++m_open_requests[conn];
    }
    void RemoveRequest(evhttp_request* req) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex)
    {
        const evhttp_connection* conn{Assert(evhttp_request_get_connection(Assert(req)))};
        LOCK(m_mutex);
        const auto it = m_open_requests.find(conn);
        if (it != m_open_requests.end() && it->second > 0) {
            if (--it->second == 0) RemoveConnectionInternal(it);
        }
    }
    void RemoveConnection(const evhttp_connection* conn) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex)
    {
        LOCK(m_mutex);
        const auto it = m_open_requests.find(Assert(conn));
        if (it != m_open_requests.end()) RemoveConnectionInternal(it);
    }
    size_t ConnectionCount() const EXCLUSIVE_LOCKS_REQUIRED(!m_mutex) { return WITH_LOCK(m_mutex, return m_open_requests.size()); }
    void AwaitNoConnections() EXCLUSIVE_LOCKS_REQUIRED(!m_mutex)
    {
        WAIT_LOCK(m_mutex, lock);
        m_cond.wait(lock, [&]() EXCLUSIVE_LOCKS_REQUIRED(m_mutex) { return m_open_requests.empty(); });
    }

private:
    using Map = std::unordered_map<const evhttp_connection*, size_t>;
    void RemoveConnectionInternal(Map::iterator it) EXCLUSIVE_LOCKS_REQUIRED(m_mutex)
    {
        m_open_requests.erase(it);
        if (m_open_requests.empty()) m_cond.notify_all();
    }

    mutable Mutex m_mutex;
    std::condition_variable_any m_cond;
    Map m_open_requests GUARDED_BY(m_mutex);
};

// libevent 2.1.6 to 2.1.8 read a following request while the previous reply is still pending;
// reading is suspended until the reply is sent.
bool LibeventNeedsReadSuspension()
{
    const uint32_t version{event_get_version_number()};
    return version >= 0x02010600 && version < 0x02010900;
}

/**
 * Hands the replies the workers write to the event-loop thread, which alone may drive libevent's
 * connections. One event serves every reply: a worker adds its reply to the list and activates the
 * event only when the list was empty, so a reply costs no event of its own, and replies that come
 * in while the loop is busy are sent in one go.
 */
class ReplySender
{
public:
    explicit ReplySender(event_base* base)
        : m_event{event_new(
              base, -1, 0, [](evutil_socket_t, short, void* arg) { static_cast<ReplySender*>(arg)->SendPending(); }, this)}
    {
        Assert(m_event);
    }
    ~ReplySender() { event_free(m_event); }
    ReplySender(const ReplySender&) = delete;
    ReplySender& operator=(const ReplySender&) = delete;

    /** Any thread: the reply is sent in the loop's next iteration. */
    void Post(evhttp_request* req, int status) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex) { Queue({req, status, nullptr}); }

    /**
     * Any thread: `done` is set once the loop has passed twice. The first pass comes after
     * whatever the loop was doing when this was called; the second after what that queued on the
     * loop (a freed connection's buffers are released by a finalizer its freeing queues). The
     * sender's own event carries both passes, so nothing is allocated on the loop for them.
     */
    void PostBarrier(std::promise<void>& done) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex) { Queue({nullptr, 2, &done}); }

private:
    struct Reply {
        evhttp_request* req;
        //! A barrier's passes still to come.
        int status;
        std::promise<void>* barrier;
    };

    void Queue(Reply reply) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex)
    {
        bool was_empty;
        {
            LOCK(m_mutex);
            was_empty = m_pending.empty();
            m_pending.push_back(reply);
        }
        if (was_empty) event_active(m_event, 0, 0);
    }

    /** The loop thread, when the event fires; libevent calls it with no lock of the sender held. */
    void SendPending() EXCLUSIVE_LOCKS_REQUIRED(!m_mutex)
    {
        // Only this thread touches the batch; swapping keeps both lists' storage for the next round.
        WITH_LOCK(m_mutex, std::swap(m_pending, m_batch));
        for (const Reply& reply : m_batch) {
            if (!reply.barrier) {
                Send(reply.req, reply.status);
            } else if (reply.status > 1) {
                Queue({nullptr, reply.status - 1, reply.barrier});
            } else {
                reply.barrier->set_value();
            }
        }
        m_batch.clear();
    }

    static void Send(evhttp_request* req, int status)
    {
        evhttp_send_reply(req, status, nullptr, nullptr);
        if (LibeventNeedsReadSuspension()) {
            evhttp_connection* conn{evhttp_request_get_connection(req)};
            if (conn) {
                bufferevent* bev{evhttp_connection_get_bufferevent(conn)};
                if (bev) bufferevent_enable(bev, EV_READ | EV_WRITE);
            }
        }
    }

    event* const m_event;
    Mutex m_mutex;
    std::vector<Reply> m_pending GUARDED_BY(m_mutex);
    std::vector<Reply> m_batch;
};

event_base* g_event_base{nullptr};
std::unique_ptr<ReplySender> g_reply_sender;
evhttp* g_evhttp{nullptr};
std::vector<CSubNet> g_rpc_allow_subnets;
std::vector<evhttp_bound_socket*> g_bound_sockets;
std::unique_ptr<WorkQueue<HTTPClosure>> g_work_queue;
std::thread g_event_thread;
std::vector<std::thread> g_worker_threads;
GlobalMutex g_http_handlers_mutex;
std::vector<HTTPHandlerEntry> g_http_handlers GUARDED_BY(g_http_handlers_mutex);
HTTPConnectionTracker g_connection_tracker;
//! Connections freed since the process started, each counted as its freeing begins.
std::atomic<uint64_t> g_connections_closed{0};

void http_request_cb(evhttp_request* req, void* arg)
{
    evhttp_connection* conn{evhttp_request_get_connection(req)};
    g_connection_tracker.AddRequest(req);
    evhttp_request_set_on_complete_cb(req, [](evhttp_request* r, void*) { g_connection_tracker.RemoveRequest(r); }, nullptr);
    evhttp_connection_set_closecb(
        conn,
        [](evhttp_connection* c, void*) {
            g_connection_tracker.RemoveConnection(c);
            g_connections_closed.fetch_add(1);
            g_connections_closed.notify_all();
        },
        nullptr);

    if (LibeventNeedsReadSuspension()) bufferevent_disable(evhttp_connection_get_bufferevent(conn), EV_READ);

    auto hreq{std::make_unique<HTTPRequest>(req, *static_cast<const util::SignalInterrupt*>(arg))};

    const CService peer{hreq->PeerService()};
    if (!IsClientAllowed(peer)) {
        LogDebug(VXLog::LogFlags::HTTP, "HTTP request from %s rejected: Client network is not allowed RPC access\n",
                 peer.ToAddressPortString());
        hreq->WriteReply(403);
        return;
    }
    if (hreq->GetMethodKind() == HTTPRequest::UNKNOWN) {
        LogDebug(VXLog::LogFlags::HTTP, "HTTP request from %s rejected: Unknown HTTP request method\n",
                 peer.ToAddressPortString());
        hreq->WriteReply(405);
        return;
    }

    const std::string uri{hreq->RequestURI()};
    LogDebug(VXLog::LogFlags::HTTP, "Received a %s request for %s from %s\n", MethodKindName(hreq->GetMethodKind()),
             SanitizeToSafeChars(uri, SafeCharsRule::URI).substr(0, 100), peer.ToAddressPortString());

    LOCK(g_http_handlers_mutex);
    for (const HTTPHandlerEntry& entry : g_http_handlers) {
        const bool match{entry.exact_match ? uri == entry.prefix : uri.starts_with(entry.prefix)};
        if (!match) continue;
        std::unique_ptr<HTTPClosure> item{std::make_unique<HTTPWorkItem>(std::move(hreq), uri.substr(entry.prefix.size()), entry.handler)};
        Assert(g_work_queue);
        if (!g_work_queue->Submit(item)) {
            LogWarning("Request rejected because http work queue depth exceeded, it can be increased with the -rpcworkqueue= setting");
            static_cast<HTTPWorkItem&>(*item).request->WriteReply(503, "Work queue depth exceeded");
        }
        return;
    }
    hreq->WriteReply(404);
}

void http_reject_request_cb(evhttp_request* req, void*)
{
    LogDebug(VXLog::LogFlags::HTTP, "Rejecting request while shutting down\n");
    evhttp_send_error(req, 503, nullptr);
}

void libevent_log_cb(int severity, const char* msg)
{
    VXLog::Level level;
    switch (severity) {
    case EVENT_LOG_DEBUG:
        level = VXLog::Level::Debug;
        break;
    case EVENT_LOG_MSG:
        level = VXLog::Level::Info;
        break;
    case EVENT_LOG_WARN:
        level = VXLog::Level::Warning;
        break;
    default:
        level = VXLog::Level::Error;
        break;
    }
    // libevent's debug lines show every header it parses or adds, the client's credentials
    // included: a line that names the authorization header is logged without its value, and
    // libevent's own copy of the line (its buffer, on its stack) is wiped.
    const std::string_view text{msg};
    const std::string_view header{"authorization"};
    const auto equal_ignoring_case{[](char a, char b) { return LowercaseAscii(a) == LowercaseAscii(b); }};
    if (std::search(text.begin(), text.end(), header.begin(), header.end(), equal_ignoring_case) != text.end()) {
        const size_t value{text.find("val:")};
        const std::string shown{text.substr(0, value == std::string_view::npos ? 0 : value)};
        LogPrintLevel(VXLog::LogFlags::LIBEVENT, level, "%s(value not shown)\n", shown);
        WipeMemory(const_cast<char*>(msg), text.size());
        return;
    }
    LogPrintLevel(VXLog::LogFlags::LIBEVENT, level, "%s\n", msg);
}

void ThreadHTTP(event_base* base)
{
    util::RenameThread("http");
    LogDebug(VXLog::LogFlags::HTTP, "Entering http event loop\n");
    event_base_dispatch(base);
    LogDebug(VXLog::LogFlags::HTTP, "Exited http event loop\n");
}

void RunHTTPWorker(WorkQueue<HTTPClosure>* queue, int worker_num)
{
    util::RenameThread(tinyformat::formatString("httpworker.%i", worker_num));
    queue->Serve();
}

// ---------------------------------------------------------------------------------------------
// Listening sockets

evhttp_bound_socket* my_bind_socket_with_handle(evhttp* http, const char* address, uint16_t port, bool& interface_unavailable)
{
    evutil_socket_t fd{-1};
    evutil_addrinfo* ai{nullptr};
    const sockaddr* sa{nullptr};
    ev_socklen_t salen{0};

    if (address == nullptr && port == 0) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd == -1) {
            LogInfo("libevent: socket: %s\n", evutil_socket_error_to_string(EVUTIL_SOCKET_ERROR()));
            return nullptr;
        }
    } else {
        evutil_addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = EVUTIL_AI_PASSIVE | EVUTIL_AI_ADDRCONFIG;
        const std::string strport{tinyformat::formatString("%d", port)};
        const int ai_result{evutil_getaddrinfo(address, strport.c_str(), &hints, &ai)};
        switch (ai_result) {
        case 0:
            break;
        case EVUTIL_EAI_SOCKTYPE:
        case EVUTIL_EAI_FAMILY:
        case EVUTIL_EAI_ADDRFAMILY:
            interface_unavailable = true;
            return nullptr;
        case EVUTIL_EAI_NODATA:
            LogInfo("evutil_getaddrinfo doesn't support IPv6; cannot bind %s:%d\n", address ? address : "", port);
            interface_unavailable = true;
            return nullptr;
        case EVUTIL_EAI_SYSTEM:
            LogInfo("libevent: getaddrinfo\n");
            return nullptr;
        default:
            LogInfo("libevent: getaddrinfo: %s\n", evutil_gai_strerror(ai_result));
            return nullptr;
        }
        if (!ai) return nullptr;
        fd = ::socket(ai->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd == -1) {
            evutil_freeaddrinfo(ai);
            return nullptr;
        }
        sa = ai->ai_addr;
        salen = static_cast<ev_socklen_t>(ai->ai_addrlen);
    }

    const auto fail_keeping_error = [&]() -> evhttp_bound_socket* {
        const int saved{EVUTIL_SOCKET_ERROR()};
        evutil_closesocket(fd);
        if (ai) evutil_freeaddrinfo(ai);
        EVUTIL_SET_SOCKET_ERROR(saved);
        return nullptr;
    };

    const int on{1};
    (void)::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on));
    if (evutil_make_socket_nonblocking(fd) < 0) return fail_keeping_error();
    if (evutil_make_listen_socket_reuseable(fd) < 0) return fail_keeping_error();
    if (sa && ::bind(fd, sa, salen) == -1) return fail_keeping_error();
    if (::listen(fd, 128) == -1) {
        const int saved{EVUTIL_SOCKET_ERROR()};
        LogInfo("libevent: %s: listen\n", "my_bind_socket_with_handle");
        evutil_closesocket(fd);
        if (ai) evutil_freeaddrinfo(ai);
        EVUTIL_SET_SOCKET_ERROR(saved);
        return nullptr;
    }
    if (ai) evutil_freeaddrinfo(ai);

    evhttp_bound_socket* handle{evhttp_accept_socket_with_handle(http, fd)};
    if (!handle) {
        evutil_closesocket(fd);
        return nullptr;
    }
    LogDebug(VXLog::LogFlags::LIBEVENT, "libevent: Bound to port %d - Awaiting connections ... \n", port);
    return handle;
}

void RemoveBoundSockets(evhttp* http)
{
    for (evhttp_bound_socket* socket : g_bound_sockets) evhttp_del_accept_socket(http, socket);
    g_bound_sockets.clear();
}

bool HTTPBindAddresses(evhttp* http)
{
    const uint16_t http_port{static_cast<uint16_t>(g_process_args.GetIntOption("-rpcport", CurrentBaseChainParams().rpcPort))};
    std::vector<std::pair<std::string, uint16_t>> endpoints;

    // Listen on loopback only unless both the addresses to listen on and the clients to allow
    // were given. A negated option gives no value: "-norpcallowip" allows no one more, and
    // "-norpcbind" names no address, so either keeps the loopback default.
    const std::vector<std::string> allow_values{g_process_args.GetAllValues("-rpcallowip")};
    const std::vector<std::string> bind_values{g_process_args.GetAllValues("-rpcbind")};
    const bool default_binding{allow_values.empty() || bind_values.empty()};
    if (default_binding) {
        endpoints.emplace_back("::1", http_port);
        endpoints.emplace_back("127.0.0.1", http_port);
        if (!allow_values.empty()) {
            LogWarning("Option -rpcallowip was specified without -rpcbind; this doesn't usually make sense");
        }
        if (!bind_values.empty()) {
            ReportInitWarning(TranslateLiteral(
                "Option -rpcbind was ignored because -rpcallowip was not specified, refusing to allow everyone to connect\n"));
        }
    } else {
        for (const std::string& strRPCBind : bind_values) {
            uint16_t port{http_port};
            std::string host;
            if (!SplitHostAndPort(strRPCBind, port, host)) {
                LogError("%s\n", InvalidPortMessage("-rpcbind", strRPCBind).original);
                return false;
            }
            endpoints.emplace_back(host, port);
        }
    }

    int num_fail{0};
    for (const auto& [host, port] : endpoints) {
        LogInfo("Binding RPC on address %s port %i\n", host, port);
        bool interface_unavailable{false};
        evhttp_bound_socket* bind_handle{
            my_bind_socket_with_handle(http, host.empty() ? nullptr : host.c_str(), port, interface_unavailable)};
        if (bind_handle) {
            const std::optional<CNetAddr> addr{ResolveHost(host, /*allow_lookup=*/false)};
            if (host.empty() || (addr && addr->IsUnspecifiedAddress())) {
                LogWarning("The RPC server is not safe to expose to untrusted networks such as the public internet");
            }
            const evutil_socket_t fd{evhttp_bound_socket_get_fd(bind_handle)};
            const int one{1};
            if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one)) == -1) {
                LogInfo("WARNING: Unable to set TCP_NODELAY on RPC server socket, continuing anyway\n");
            }
            g_bound_sockets.push_back(bind_handle);
            continue;
        }
        const int err{EVUTIL_SOCKET_ERROR()};
        if (default_binding && (interface_unavailable || err == EADDRNOTAVAIL || err == ENOENT || err == EOPNOTSUPP)) {
            LogInfo("Binding RPC on address %s port %i failed, error ignored because interface was unavailable.\n", host, port);
        } else {
            LogWarning("Binding RPC on address %s port %i failed (Error: %s).", host, port, SocketErrorText(err));
            ++num_fail;
        }
    }
    if (num_fail > 0) {
        RemoveBoundSockets(http);
        return false;
    }
    // A server that listens nowhere cannot be reached: starting it would only hide the failure.
    if (g_bound_sockets.empty()) {
        LogError("No RPC endpoint could be bound: every address was unavailable\n");
        return false;
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Requests and replies

HTTPRequest::HTTPRequest(evhttp_request* req_in, const util::SignalInterrupt& shutdown_signal_in, bool reply_sent)
    : req{req_in}, shutdown_signal{shutdown_signal_in}, replySent{reply_sent}
{
}

HTTPRequest::~HTTPRequest()
{
    if (!replySent) {
        LogWarning("Unhandled HTTP request");
        WriteReply(500, "Unhandled request");
    }
}

HTTPRequest::MethodKind HTTPRequest::GetMethodKind() const
{
    switch (evhttp_request_get_command(req)) {
    case EVHTTP_REQ_GET:
        return GET;
    case EVHTTP_REQ_POST:
        return POST;
    case EVHTTP_REQ_HEAD:
        return HEAD;
    case EVHTTP_REQ_PUT:
        return PUT;
    default:
        return UNKNOWN;
    }
}

std::string MethodKindName(HTTPRequest::MethodKind kind)
{
    switch (kind) {
    case HTTPRequest::UNKNOWN:
        return "unknown";
    case HTTPRequest::GET:
        return "GET";
    case HTTPRequest::POST:
        return "POST";
    case HTTPRequest::HEAD:
        return "HEAD";
    case HTTPRequest::PUT:
        return "PUT";
    }
    Assert(false);
    return {};
}

std::string HTTPRequest::RequestURI() const { return evhttp_request_get_uri(req); }

namespace {

/**
 * The numeric parse of a peer's address text. Every request of a kept-alive connection brings the
 * same text, and the parse (a system resolver call) costs more than the rest of the dispatch, so the
 * last result is kept per thread; it is reused only for byte-equal text and the same port.
 */
CService ResolvePeerText(const char* address, uint16_t port)
{
    thread_local std::string last_text;
    thread_local uint16_t last_port{0};
    thread_local CService last_service;
    thread_local bool have_last{false};
    if (!have_last || port != last_port || last_text != address) {
        last_service = ResolveNumericService(address, port);
        last_text = address;
        last_port = port;
        have_last = true;
    }
    return last_service;
}

} // namespace

CService HTTPRequest::PeerService() const
{
    if (m_peer) return *m_peer;
    evhttp_connection* con{req ? evhttp_request_get_connection(req) : nullptr};
    if (!con) return CService{};
    char* address{nullptr};
    uint16_t port{0};
    evhttp_connection_get_peer(con, &address, &port);
    m_peer = PromoteToCjdnsIfReachable(ResolvePeerText(address ? address : "", port));
    return *m_peer;
}

std::pair<bool, std::string> HTTPRequest::FindRequestHeader(const std::string& name) const
{
    const evkeyvalq* headers{Assert(evhttp_request_get_input_headers(req))};
    const char* value{evhttp_find_header(headers, name.c_str())};
    if (value) return {true, value};
    return {false, {}};
}

void HTTPRequest::WipeRequestHeader(const std::string& name)
{
    evkeyvalq* headers{Assert(evhttp_request_get_input_headers(req))};
    for (evkeyval* header{headers->tqh_first}; header; header = header->next.tqe_next) {
        if (evutil_ascii_strcasecmp(header->key, name.c_str()) == 0) WipeMemory(header->value, std::strlen(header->value));
    }
}

void HTTPRequest::AddReplyHeader(const char* name, const char* value)
{
    evkeyvalq* headers{Assert(evhttp_request_get_output_headers(req))};
    evhttp_add_header(headers, name, value);
}

std::string HTTPRequest::TakeBody()
{
    evbuffer* buf{evhttp_request_get_input_buffer(req)};
    if (!buf) return {};
    const size_t size{evbuffer_get_length(buf)};
    if (size == 0) return {};
    const char* data{reinterpret_cast<const char*>(evbuffer_pullup(buf, static_cast<ev_ssize_t>(size)))};
    std::string body{data, size};
    evbuffer_drain(buf, size);
    return body;
}

std::optional<std::string> HTTPRequest::QueryParameter(const std::string& key) const
{
    return QueryParameterOfURI(RequestURI(), key);
}

std::optional<std::string> QueryParameterOfURI(const std::string& uri, const std::string& key)
{
    evhttp_uri* uri_parsed{evhttp_uri_parse(uri.c_str())};
    if (!uri_parsed) throw std::runtime_error{"URI parsing failed, it likely contained RFC 3986 invalid characters"};
    std::optional<std::string> result;
    if (const char* query{evhttp_uri_get_query(uri_parsed)}) {
        evkeyvalq params_q;
        evhttp_parse_query_str(query, &params_q);
        for (evkeyval* param{params_q.tqh_first}; param != nullptr; param = param->next.tqe_next) {
            if (param->key == key) {
                result = param->value;
                break;
            }
        }
        evhttp_clear_headers(&params_q);
    }
    evhttp_uri_free(uri_parsed);
    return result;
}

void HTTPRequest::WriteReply(int status, std::span<const std::byte> body)
{
    Assert(!replySent && req);
    if (shutdown_signal.IsTriggered()) AddReplyHeader("Connection", "close");
    evbuffer* evb{Assert(evhttp_request_get_output_buffer(req))};
    evbuffer_add(evb, body.data(), body.size());
    // libevent's connection objects belong to the event-loop thread: the send happens there.
    Assert(g_reply_sender)->Post(req, status);
    replySent = true;
    req = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Loop events

static void OnLoopEventFired(evutil_socket_t, short, void* data)
{
    auto* self{static_cast<HTTPLoopEvent*>(data)};
    self->callback();
    if (self->delete_when_fired) delete self;
}

HTTPLoopEvent::HTTPLoopEvent(event_base* base, bool delete_when_fired_in, const std::function<void()>& handler)
    : delete_when_fired{delete_when_fired_in}, callback{handler}
{
    ev = event_new(base, -1, 0, OnLoopEventFired, this);
    Assert(ev);
}

HTTPLoopEvent::~HTTPLoopEvent() { event_free(ev); }

void HTTPLoopEvent::Schedule(const struct timeval* delay)
{
    if (delay) {
        event_add(ev, delay);
    } else {
        event_active(ev, 0, 0);
    }
}

// ---------------------------------------------------------------------------------------------
// The server

bool InitHTTPAllowList()
{
    g_rpc_allow_subnets.clear();
    g_rpc_allow_subnets.emplace_back(*ResolveHost("127.0.0.1", /*allow_lookup=*/false), uint8_t{8});
    g_rpc_allow_subnets.emplace_back(*ResolveHost("::1", /*allow_lookup=*/false));
    for (const std::string& strAllow : g_process_args.GetAllValues("-rpcallowip")) {
        const CSubNet subnet{ParseSubnet(strAllow)};
        if (!subnet.IsValidSubnet()) {
            g_node_ui_signals.ThreadSafeMessageBox(
                Untranslated(tinyformat::formatString(
                    "Invalid -rpcallowip subnet specification: %s. Valid values are a single IP (e.g. 1.2.3.4), a network/netmask (e.g. 1.2.3.4/255.255.255.0), a network/CIDR (e.g. 1.2.3.4/24), all ipv4 (0.0.0.0/0), or all ipv6 (::/0). RFC4193 is allowed only if -cjdnsreachable=0.",
                    strAllow)),
                "", UiSignalInterface::STYLE_ERROR);
            return false;
        }
        g_rpc_allow_subnets.push_back(subnet);
    }
    std::string strAllowed;
    for (const CSubNet& subnet : g_rpc_allow_subnets) strAllowed += subnet.ToSubnetString() + " ";
    LogDebug(VXLog::LogFlags::HTTP, "Allowing HTTP connections from: %s\n", strAllowed);
    return true;
}

bool IsClientAllowed(const CNetAddr& netaddr)
{
    if (!netaddr.IsValidAddress()) return false;
    for (const CSubNet& subnet : g_rpc_allow_subnets) {
        if (subnet.Contains(netaddr)) return true;
    }
    return false;
}

void ToggleLibeventDebugLogging(bool enable)
{
    event_enable_debug_logging(enable ? EVENT_DBG_ALL : EVENT_DBG_NONE);
}

namespace {

// libevent's allocations: its buffers hold the raw requests, credentials and pass phrases
// included, and freed memory keeps its bytes (a core dump shows them), so every block is wiped as
// it is freed. They are the C library's blocks, so a block libevent took before these were
// installed is freed by them as well.
void WipeBlock(void* block) { WipeMemory(block, malloc_usable_size(block)); }

void* LibeventMalloc(size_t size) { return std::malloc(size); }

void LibeventFree(void* block)
{
    if (!block) return;
    WipeBlock(block);
    std::free(block);
}

void* LibeventRealloc(void* block, size_t size)
{
    if (!block) return std::malloc(size);
    if (size == 0) {
        LibeventFree(block);
        return nullptr;
    }
    const size_t usable{malloc_usable_size(block)};
    if (size <= usable) return block;
    // A block that moves would leave its old bytes behind: it is copied, and the old one wiped.
    void* moved{std::malloc(size)};
    if (!moved) return nullptr;
    std::memcpy(moved, block, usable);
    LibeventFree(block);
    return moved;
}

} // namespace

bool InitHTTPServer(const util::SignalInterrupt& shutdown_signal)
{
    if (!InitHTTPAllowList()) return false;

    event_set_log_callback(&libevent_log_cb);
    ToggleLibeventDebugLogging(GlobalLogger().IsCategoryEnabled(VXLog::LogFlags::LIBEVENT));

    // Once per process: libevent sets up its global locks on every call.
    static std::once_flag thread_support_once;
    std::call_once(thread_support_once, [] {
        event_set_mem_functions(&LibeventMalloc, &LibeventRealloc, &LibeventFree);
        evthread_use_pthreads();
    });

    event_base* base{event_base_new()};
    if (!base) throw std::runtime_error{"cannot create event_base"};

    evhttp* http{evhttp_new(base)};
    if (!http) {
        LogError("Couldn't create evhttp. Exiting.");
        event_base_free(base);
        return false;
    }

    evhttp_set_timeout(http, static_cast<int>(g_process_args.GetIntOption("-rpcservertimeout", DEFAULT_HTTP_SERVER_TIMEOUT)));
    evhttp_set_max_headers_size(http, MAX_HEADERS_SIZE);
    evhttp_set_max_body_size(http, MAX_SIZE);
    // Every reply that has a content type names it itself; libevent's default would label the bare
    // 401, 403 and 405 replies as HTML.
    evhttp_set_default_content_type(http, nullptr);
    // Every method reaches the dispatcher, which answers the ones it does not serve with 405.
    evhttp_set_allowed_methods(http, EVHTTP_REQ_GET | EVHTTP_REQ_POST | EVHTTP_REQ_HEAD | EVHTTP_REQ_PUT | EVHTTP_REQ_DELETE |
                                         EVHTTP_REQ_OPTIONS | EVHTTP_REQ_TRACE | EVHTTP_REQ_CONNECT | EVHTTP_REQ_PATCH);
    evhttp_set_gencb(http, http_request_cb, const_cast<util::SignalInterrupt*>(&shutdown_signal));

    if (!HTTPBindAddresses(http)) {
        LogError("Unable to bind all endpoints for RPC server");
        evhttp_free(http);
        event_base_free(base);
        return false;
    }

    LogDebug(VXLog::LogFlags::HTTP, "Initialized HTTP server\n");
    const int64_t work_queue_depth{std::max<int64_t>(g_process_args.GetIntOption("-rpcworkqueue", DEFAULT_HTTP_WORKQUEUE), 1)};
    LogDebug(VXLog::LogFlags::HTTP, "creating work queue of depth %d\n", work_queue_depth);
    g_work_queue = std::make_unique<WorkQueue<HTTPClosure>>(static_cast<size_t>(work_queue_depth));

    g_reply_sender = std::make_unique<ReplySender>(base);
    g_evhttp = http;
    g_event_base = base;
    return true;
}

void StartHTTPServer()
{
    const int64_t rpc_threads{std::max<int64_t>(g_process_args.GetIntOption("-rpcthreads", DEFAULT_HTTP_THREADS), 1)};
    LogInfo("Starting HTTP server with %d worker threads\n", rpc_threads);
    g_event_thread = std::thread(&ThreadHTTP, g_event_base);
    for (int i{0}; i < rpc_threads; ++i) g_worker_threads.emplace_back(&RunHTTPWorker, g_work_queue.get(), i);
}

void InterruptHTTPServer()
{
    LogDebug(VXLog::LogFlags::HTTP, "Interrupting HTTP server\n");
    if (g_evhttp) evhttp_set_gencb(g_evhttp, http_reject_request_cb, nullptr);
    if (g_work_queue) g_work_queue->Stop();
}

void StopHTTPServer()
{
    LogDebug(VXLog::LogFlags::HTTP, "Stopping HTTP server\n");
    if (g_work_queue) {
        LogDebug(VXLog::LogFlags::HTTP, "Waiting for HTTP worker threads to exit\n");
        for (std::thread& thread : g_worker_threads) thread.join();
        g_worker_threads.clear();
    }
    if (g_evhttp) RemoveBoundSockets(g_evhttp);
    if (const size_t n{g_connection_tracker.ConnectionCount()}; n != 0) {
        LogDebug(VXLog::LogFlags::HTTP, "Waiting for %d connections to stop HTTP server\n", n);
    }
    g_connection_tracker.AwaitNoConnections();
    if (g_evhttp && !g_event_thread.joinable()) {
        // Never started: no loop runs that could free it.
        evhttp_free(g_evhttp);
        g_evhttp = nullptr;
    }
    if (g_evhttp) {
        // The server object belongs to the event-loop thread, so it is freed there.
        event_base_once(
            g_event_base, -1, EV_TIMEOUT,
            [](evutil_socket_t, short, void*) {
                evhttp_free(g_evhttp);
                g_evhttp = nullptr;
            },
            nullptr, nullptr);
    }
    if (g_event_base) {
        LogDebug(VXLog::LogFlags::HTTP, "Waiting for HTTP event thread to exit\n");
        if (g_event_thread.joinable()) g_event_thread.join();
        // The loop may have run out of events before the free above was queued; nothing runs
        // on it any more, so the server object is freed here instead.
        if (g_evhttp) {
            evhttp_free(g_evhttp);
            g_evhttp = nullptr;
        }
        g_reply_sender.reset();
        event_base_free(g_event_base);
        g_event_base = nullptr;
    }
    g_work_queue.reset();
    LogDebug(VXLog::LogFlags::HTTP, "Stopped HTTP server\n");
}

event_base* CurrentEventBase() { return g_event_base; }

uint64_t HTTPConnectionsClosed() { return g_connections_closed.load(); }

void AwaitHTTPServerIdle(uint64_t connections_closed)
{
    for (uint64_t closed{g_connections_closed.load()}; closed < connections_closed; closed = g_connections_closed.load()) {
        g_connections_closed.wait(closed);
    }
    if (g_work_queue) g_work_queue->AwaitFinished();
    if (!g_reply_sender || !g_event_thread.joinable()) return;
    // The loop frees a finished request, and a connection its client closed, in the callback
    // that sees it happen: past that callback, and past what it queued, both are gone.
    std::promise<void> passed;
    std::future<void> passed_future{passed.get_future()};
    g_reply_sender->PostBarrier(passed);
    passed_future.wait();
}

void RegisterHTTPHandler(const std::string& prefix, bool exactMatch, const HTTPRequestHandler& handler)
{
    LogDebug(VXLog::LogFlags::HTTP, "Registering HTTP handler for %s (exactmatch %d)\n", prefix, exactMatch ? 1 : 0);
    LOCK(g_http_handlers_mutex);
    g_http_handlers.push_back({prefix, exactMatch, handler});
}

void UnregisterHTTPHandler(const std::string& prefix, bool exactMatch)
{
    LOCK(g_http_handlers_mutex);
    for (auto it = g_http_handlers.begin(); it != g_http_handlers.end(); ++it) {
        if (it->prefix == prefix && it->exact_match == exactMatch) {
            LogDebug(VXLog::LogFlags::HTTP, "Unregistering HTTP handler for %s (exactmatch %d)\n", prefix, exactMatch ? 1 : 0);
            g_http_handlers.erase(it);
            return;
        }
    }
}
