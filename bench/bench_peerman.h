// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// A peer manager over a benchmark's chain state and pool, with one connected peer that has no
// socket: what the manager sends it stays in its send queue.
#ifndef VESSARO_BENCH_BENCH_PEERMAN_H
#define VESSARO_BENCH_BENCH_PEERMAN_H

#include <addrman.h>
#include <connman.h>
#include <net_processing.h>
#include <netbase.h>
#include <netgroup.h>
#include <node/warnings.h>
#include <test/lib/chain_builder.h>
#include <txmempool.h>

#include <memory>

namespace bench {

struct BenchPeerManager {
    NetGroupManager netgroups{{}};
    AddrMan addrman{netgroups, true, 0};
    node::Warnings warnings;
    std::unique_ptr<CConnman> connman;
    std::unique_ptr<PeerManager> peerman;
    //! owned by the connection manager
    CNode* node{nullptr};

    BenchPeerManager(test::ChainBuilder& builder, CTxMemPool& pool, ConnectionType type)
        : connman{std::make_unique<CConnman>(1, 2, addrman, netgroups, builder.Params())}
    {
        PeerManager::Options opts;
        opts.deterministic_random = true;
        peerman = PeerManager::make(*connman, addrman, nullptr, builder.Chainman(), pool, warnings, opts);
        CConnman::Options copts;
        copts.m_max_connections = 125;
        copts.m_msgproc = peerman.get();
        copts.m_send_buffer_limit = 4'000'000'000;
        connman->ApplyOptions(copts);
        node = new CNode(0, nullptr, CAddress{ResolveNumericService("10.0.0.1", 8333), NODE_NETWORK}, 0, 1, CService{}, "",
                         type, false, 0);
        peerman->InitializeNode(*node, NODE_NETWORK | NODE_WITNESS);
        connman->AddTestPeer(node);
        node->m_protocol_version = PROTOCOL_VERSION;
        node->m_common_version = PROTOCOL_VERSION;
        node->m_handshake_done = true;
    }

    ~BenchPeerManager()
    {
        // The connection manager finalises its peers through the peer manager, so it goes first.
        connman.reset();
    }
};

} // namespace bench

#endif // VESSARO_BENCH_BENCH_PEERMAN_H
