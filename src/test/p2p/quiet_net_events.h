// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_P2P_QUIET_NET_EVENTS_H
#define VESSARO_TEST_P2P_QUIET_NET_EVENTS_H

#include <net_peer.h>
#include <protocol.h>

#include <atomic>
#include <cstdint>

/** Peer events that process nothing; a full node's services are the desirable ones. */
class QuietNetEvents final : public NetEventsInterface
{
public:
    void InitializeNode(const CNode&, uint64_t) override {}
    void FinalizeNode(const CNode&) override {}
    bool ProcessMessages(CNode*, std::atomic<bool>&) override { return false; }
    bool SendMessages(CNode*) override { return true; }
    bool HasAllDesirableServiceFlags(uint64_t services) const override { return services & NODE_NETWORK; }
};

#endif // VESSARO_TEST_P2P_QUIET_NET_EVENTS_H
