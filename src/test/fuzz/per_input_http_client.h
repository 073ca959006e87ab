// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_FUZZ_PER_INPUT_HTTP_CLIENT_H
#define VESSARO_TEST_FUZZ_PER_INPUT_HTTP_CLIENT_H

#include <httpserver.h>
#include <test/rpc/rpc_test_util.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

/**
 * A client of the running HTTP server whose connections belong to one input each. libFuzzer
 * counts what any thread allocates during an input as the input's, so the server must have
 * handled every request, and freed the input's connections and request state, before the input
 * ends; otherwise the leak check sees memory held over from one input to the next.
 */
class PerInputHTTPClient
{
public:
    explicit PerInputHTTPClient(uint16_t port) : m_port{port} {}

    void BeginInput()
    {
        m_closed_before = HTTPConnectionsClosed();
        m_opened = 0;
        Connect();
    }
    /** Closes the input's connection and returns once the server is done with all of them. */
    void EndInput()
    {
        m_client.reset();
        AwaitHTTPServerIdle(m_closed_before + m_opened);
    }

    /** The request on the input's kept-alive connection, asked once more on a new one when the
     *  server closed the connection after its previous reply. */
    HTTPReply Request(const std::string& method, const std::string& target, const std::string& body,
                      const std::vector<std::string>& headers = {})
    {
        HTTPReply reply;
        try {
            reply = m_client->Request(method, target, body, headers);
        } catch (const std::runtime_error&) {
            Connect();
            reply = m_client->Request(method, target, body, headers);
        }
        if (reply.Header("connection") == "close") Connect();
        return reply;
    }

    TestHTTPClient& Connection() { return *m_client; }

private:
    void Connect()
    {
        m_client = std::make_unique<TestHTTPClient>(m_port);
        ++m_opened;
    }

    const uint16_t m_port;
    std::unique_ptr<TestHTTPClient> m_client;
    //! Connections opened for the current input, and how many the server had freed before it.
    uint64_t m_opened{0};
    uint64_t m_closed_before{0};
};

#endif // VESSARO_TEST_FUZZ_PER_INPUT_HTTP_CLIENT_H
