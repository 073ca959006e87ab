// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_BENCH_BARE_HTTP_SERVER_H
#define VESSARO_BENCH_BARE_HTTP_SERVER_H

#include <test/rpc/loopback_server.h>

#include <event2/buffer.h>
#include <event2/event.h>
#include <event2/http.h>
#include <event2/thread.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

/** A plain libevent HTTP server on its own loop that answers every request with fixed bytes. */
class BareHTTPServer
{
public:
    explicit BareHTTPServer(std::string body) : m_body{std::move(body)}, m_port{FreeLoopbackPort()}
    {
        evthread_use_pthreads();
        m_base = event_base_new();
        m_http = evhttp_new(m_base);
        if (!m_base || !m_http || evhttp_bind_socket(m_http, "127.0.0.1", m_port) != 0) throw std::runtime_error{"bare server"};
        evhttp_set_gencb(m_http, &BareHTTPServer::Answer, this);
        m_thread = std::thread{[this] { event_base_dispatch(m_base); }};
    }
    ~BareHTTPServer()
    {
        event_base_loopbreak(m_base);
        m_thread.join();
        evhttp_free(m_http);
        event_base_free(m_base);
    }
    BareHTTPServer(const BareHTTPServer&) = delete;
    BareHTTPServer& operator=(const BareHTTPServer&) = delete;

    uint16_t Port() const { return m_port; }

private:
    static void Answer(evhttp_request* req, void* arg)
    {
        const auto* self{static_cast<const BareHTTPServer*>(arg)};
        evbuffer* in{evhttp_request_get_input_buffer(req)};
        evbuffer_drain(in, evbuffer_get_length(in));
        evhttp_add_header(evhttp_request_get_output_headers(req), "Content-Type", "application/json");
        evbuffer_add(evhttp_request_get_output_buffer(req), self->m_body.data(), self->m_body.size());
        evhttp_send_reply(req, 200, nullptr, nullptr);
    }

    std::string m_body;
    uint16_t m_port;
    event_base* m_base{nullptr};
    evhttp* m_http{nullptr};
    std::thread m_thread;
};

#endif // VESSARO_BENCH_BARE_HTTP_SERVER_H
