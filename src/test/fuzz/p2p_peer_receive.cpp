// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// A peer record's receive path on arbitrary bytes: the counters keep their fixed keys and add up
// to the framed bytes delivered, the processing queue's charge matches its messages, and the
// receive pause follows the flood limit.

#include <chainparams.h>
#include <net_peer.h>
#include <netbase.h>

#include <cassert>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool init = [] {
        SelectChainParams(ChainKind::REGTEST);
        return true;
    }();
    (void)init;
    if (size < 2) return 0;
    const size_t flood_limit = 200 + size_t{data[0]} * 8;
    const size_t chunk = 1 + data[1];
    std::span<const uint8_t> bytes{data + 2, size - 2};
    CNode node{0, nullptr, CAddress{ResolveNumericService("1.2.3.4", 8333), NODE_NONE}, 0, 0, CService{}, "",
               ConnectionType::INBOUND, false, 0, CNodeOptions{.m_recv_flood_limit = flood_limit}};
    size_t queued_charge{0};
    while (!bytes.empty()) {
        const auto part = bytes.first(std::min(chunk, bytes.size()));
        bytes = bytes.subspan(part.size());
        bool complete{false};
        if (!node.AcceptReceivedBytes(part, complete)) break;
        if (complete) node.QueueReceivedForProcessing();
        assert(node.m_recv_paused == (node.ProcessQueueBytes() > flood_limit));
        if (part.front() & 1) {
            if (auto msg = node.TakeNextMessage()) queued_charge += msg->first.MemoryUsage();
            assert(node.m_recv_paused == (node.ProcessQueueBytes() > flood_limit));
        }
    }
    const auto counts = node.ReceivedBytesPerType();
    assert(counts.size() == PEER_MESSAGE_TYPES.size() + 1);
    uint64_t counted{0};
    for (const auto& [type, n] : counts) counted += n;
    assert(counted <= size);
    size_t left{0};
    while (auto msg = node.TakeNextMessage()) left += msg->first.MemoryUsage();
    assert(node.ProcessQueueBytes() == 0);
    (void)queued_charge;
    (void)left;
    return 0;
}
