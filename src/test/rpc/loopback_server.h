// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_RPC_LOOPBACK_SERVER_H
#define VESSARO_TEST_RPC_LOOPBACK_SERVER_H

#include <httprpc.h>
#include <httpserver.h>
#include <node/context.h>
#include <rpc/server.h>
#include <test/rpc/rpc_test_util.h>
#include <util/signalinterrupt.h>
#include <util/strencodings.h>

#include <any>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

/**
 * The JSON-RPC server as the node runs it, on a free loopback port, with the given options on top
 * of "-rpcbind=127.0.0.1 -rpcallowip=127.0.0.1" and no cookie file. Stopped in shutdown order.
 */
class LoopbackRPCServer
{
public:
    /** `end_warmup` false serves a node that is still warming up (once ended, the warm-up stays
     *  ended in the process). */
    explicit LoopbackRPCServer(std::vector<std::pair<std::string, ScopedOptions::Values>> options, bool end_warmup = true)
        : m_port{FreeLoopbackPort()}
    {
        options.emplace_back("-rpcbind", ScopedOptions::Values{"127.0.0.1"});
        options.emplace_back("-rpcallowip", ScopedOptions::Values{"127.0.0.1"});
        options.emplace_back("-rpcport", ScopedOptions::Values{std::to_string(m_port)});
        options.emplace_back("-rpccookiefile", ScopedOptions::Values{std::nullopt});
        m_options = std::make_unique<ScopedOptions>(std::move(options));
        if (end_warmup) EndRPCWarmup();
        if (!InitHTTPServer(m_interrupt)) throw std::runtime_error{"InitHTTPServer failed"};
        if (!StartHTTPRPC(std::any{&m_node})) {
            InterruptHTTPServer();
            StopHTTPServer();
            throw std::runtime_error{"StartHTTPRPC failed"};
        }
        StartHTTPServer();
    }
    ~LoopbackRPCServer()
    {
        InterruptHTTPServer();
        InterruptHTTPRPC();
        InterruptRPC();
        StopHTTPRPC();
        // Cancels the timers, whose events live on the server's event base (first call only).
        StopRPC();
        StopHTTPServer();
    }
    LoopbackRPCServer(const LoopbackRPCServer&) = delete;
    LoopbackRPCServer& operator=(const LoopbackRPCServer&) = delete;

    uint16_t Port() const { return m_port; }
    node::NodeContext& Node() { return m_node; }

    static std::string AuthHeader(const std::string& user_pass) { return "Authorization: Basic " + Base64Encode(user_pass); }

private:
    uint16_t m_port;
    std::unique_ptr<ScopedOptions> m_options;
    util::SignalInterrupt m_interrupt;
    node::NodeContext m_node;
};

#endif // VESSARO_TEST_RPC_LOOPBACK_SERVER_H
