// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_BENCH_BARE_HTTP_SERVER_H
#define VESSARO_BENCH_BARE_HTTP_SERVER_H

#include <sync.h>
#include <test/rpc/loopback_server.h>

#include <event2/buffer.h>
#include <event2/event.h>
#include <event2/http.h>
#include <event2/thread.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

/**
 * A plain libevent HTTP server on its own loop that answers every request with fixed bytes.
 *
 * INLINE answers in the request callback itself. HAND_OFF does what a server that keeps the loop
 * free of handlers cannot avoid, and nothing else: the request callback queues the request, one
 * worker thread takes it, writes the body and queues the reply back, and the loop sends it. It is
 * the floor for the node's server, which works the same way.
 */
class BareHTTPServer
{
public:
    enum class Mode { INLINE, HAND_OFF };

    explicit BareHTTPServer(std::string body, Mode mode = Mode::INLINE) : m_body{std::move(body)}, m_port{FreeLoopbackPort()}
    {
        evthread_use_pthreads();
        m_base = event_base_new();
        m_http = evhttp_new(m_base);
        if (!m_base || !m_http || evhttp_bind_socket(m_http, "127.0.0.1", m_port) != 0) throw std::runtime_error{"bare server"};
        if (mode == Mode::HAND_OFF) {
            m_reply_event = event_new(m_base, -1, 0, &BareHTTPServer::SendReplies, this);
            if (!m_reply_event) throw std::runtime_error{"bare server"};
            evhttp_set_gencb(m_http, &BareHTTPServer::Queue, this);
            m_worker = std::thread{[this] { Work(); }};
        } else {
            evhttp_set_gencb(m_http, &BareHTTPServer::Answer, this);
        }
        m_thread = std::thread{[this] { event_base_dispatch(m_base); }};
    }
    ~BareHTTPServer()
    {
        if (m_worker.joinable()) {
            WITH_LOCK(m_mutex, m_stop = true);
            m_cond.notify_one();
            m_worker.join();
        }
        event_base_loopbreak(m_base);
        m_thread.join();
        if (m_reply_event) event_free(m_reply_event);
        evhttp_free(m_http);
        event_base_free(m_base);
    }
    BareHTTPServer(const BareHTTPServer&) = delete;
    BareHTTPServer& operator=(const BareHTTPServer&) = delete;

    uint16_t Port() const { return m_port; }

private:
    void WriteBody(evhttp_request* req) const
    {
        evbuffer* in{evhttp_request_get_input_buffer(req)};
        evbuffer_drain(in, evbuffer_get_length(in));
        evhttp_add_header(evhttp_request_get_output_headers(req), "Content-Type", "application/json");
        evbuffer_add(evhttp_request_get_output_buffer(req), m_body.data(), m_body.size());
    }

    static void Answer(evhttp_request* req, void* arg)
    {
        static_cast<const BareHTTPServer*>(arg)->WriteBody(req);
        evhttp_send_reply(req, 200, nullptr, nullptr);
    }

    /** On the loop: to the worker. */
    static void Queue(evhttp_request* req, void* arg)
    {
        auto* self{static_cast<BareHTTPServer*>(arg)};
        WITH_LOCK(self->m_mutex, self->m_requests.push_back(req));
        self->m_cond.notify_one();
    }

    /** The worker: one request at a time, its reply back to the loop. */
    void Work() EXCLUSIVE_LOCKS_REQUIRED(!m_mutex)
    {
        while (true) {
            evhttp_request* req;
            {
                WAIT_LOCK(m_mutex, lock);
                m_cond.wait(lock, [&]() EXCLUSIVE_LOCKS_REQUIRED(m_mutex) { return m_stop || !m_requests.empty(); });
                if (m_stop) return;
                req = m_requests.front();
                m_requests.pop_front();
            }
            WriteBody(req);
            bool was_empty;
            {
                LOCK(m_reply_mutex);
                was_empty = m_replies.empty();
                m_replies.push_back(req);
            }
            if (was_empty) event_active(m_reply_event, 0, 0);
        }
    }

    /** On the loop: sends what the worker has answered. */
    static void SendReplies(evutil_socket_t, short, void* arg)
    {
        auto* self{static_cast<BareHTTPServer*>(arg)};
        std::vector<evhttp_request*> replies;
        WITH_LOCK(self->m_reply_mutex, std::swap(replies, self->m_replies));
        for (evhttp_request* req : replies) evhttp_send_reply(req, 200, nullptr, nullptr);
    }

    std::string m_body;
    uint16_t m_port;
    event_base* m_base{nullptr};
    evhttp* m_http{nullptr};
    event* m_reply_event{nullptr};
    std::thread m_thread;

    Mutex m_mutex;
    std::condition_variable_any m_cond;
    std::deque<evhttp_request*> m_requests GUARDED_BY(m_mutex);
    bool m_stop GUARDED_BY(m_mutex){false};
    std::thread m_worker;

    Mutex m_reply_mutex;
    std::vector<evhttp_request*> m_replies GUARDED_BY(m_reply_mutex);
};

#endif // VESSARO_BENCH_BARE_HTTP_SERVER_H
