// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The peer manager on arbitrary messages: a random type of the message list with a random payload
// for peers in random handshake states, interleaved with send passes. Nothing may crash or trip an
// internal check, and finalising every peer at the end must find the manager's counters consistent.

#include <addrman.h>
#include <chainparams.h>
#include <connman.h>
#include <net_processing.h>
#include <netbase.h>
#include <netgroup.h>
#include <node/warnings.h>
#include <protocol.h>
#include <streams.h>
#include <test/fuzz/byte_reader.h>
#include <test/fuzz/chainman_fixture.h>
#include <txmempool.h>
#include <util/time.h>

#include <cstdint>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool init = [] {
        SelectChainParams(ChainKind::REGTEST);
        return true;
    }();
    (void)init;
    ByteReader reader{data, size};
    SetMockTime(1'700'000'000 + reader.Byte());

    ChainmanFixture chain{CurrentChainParams(), FuzzScratchDir("process_message")};
    NetGroupManager netgroups{{}};
    AddrMan addrman{netgroups, true, 0};
    node::Warnings warnings;
    bilingual_str error;
    CTxMemPool pool{kernel::MemPoolOptions{}, error};
    auto connman{std::make_unique<CConnman>(1, 2, addrman, netgroups, CurrentChainParams())};
    PeerManager::Options opts;
    opts.deterministic_random = true;
    opts.tx_reconciliation = reader.Byte() & 1;
    auto peerman{PeerManager::make(*connman, addrman, nullptr, chain.chainman, pool, warnings, opts)};
    CConnman::Options copts;
    copts.m_max_connections = 125;
    copts.m_msgproc = peerman.get();
    copts.m_send_buffer_limit = 100'000'000;
    copts.m_offered_services = NODE_NETWORK | NODE_WITNESS | NODE_BLAKE2B;
    connman->ApplyOptions(copts);

    std::vector<CNode*> nodes;
    const int count{1 + reader.Byte() % 3};
    for (int i = 0; i < count; ++i) {
        const auto type{static_cast<ConnectionType>(reader.Byte() % 6)};
        CNodeOptions node_opts;
        node_opts.m_permissions = static_cast<NetPermissionFlags>(reader.Byte() & 0x7f);
        auto* node = new CNode(i, nullptr, CAddress{ResolveNumericService("10.0.0." + std::to_string(i + 1), 8333), NODE_NETWORK},
                               0, 100 + static_cast<uint64_t>(i), CService{}, "", type, false, 0, std::move(node_opts));
        peerman->InitializeNode(*node, copts.m_offered_services);
        connman->AddTestPeer(node);
        nodes.push_back(node);
        // A random handshake state: nothing, our version sent, theirs processed, or complete.
        const uint8_t state{reader.Byte()};
        if (state & 1) peerman->SendMessages(node);
        if (state & 2) {
            node->m_protocol_version = PROTOCOL_VERSION;
            node->m_common_version = PROTOCOL_VERSION;
        }
        if (state & 4) node->m_handshake_done = true;
    }

    std::atomic<bool> interrupt{false};
    while (!reader.empty()) {
        CNode& node{*nodes[reader.Byte() % nodes.size()]};
        const uint8_t choice{reader.Byte()};
        if (choice == 0xff) {
            peerman->SendMessages(&node);
            continue;
        }
        const std::string& type{PEER_MESSAGE_TYPES[choice % PEER_MESSAGE_TYPES.size()]};
        std::vector<uint8_t> payload(reader.Below(4096));
        for (uint8_t& b : payload) b = reader.Byte();
        DataStream stream{std::as_bytes(std::span{payload})};
        try {
            peerman->ProcessMessage(node, type, stream, GetTime<std::chrono::microseconds>(), interrupt);
        } catch (const std::ios_base::failure&) {
        }
        if (choice & 0x40) SetMockTime(GetTime<std::chrono::seconds>().count() + 60 * (choice & 0x3f));
    }
    // Finalising every peer checks the manager's counters against its records.
    connman.reset();
    peerman.reset();
    SetMockTime(0);
    return 0;
}
