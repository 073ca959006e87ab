// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_NODE_TXRECONCILIATION_H
#define VESSARO_NODE_TXRECONCILIATION_H

#include <node/eviction.h>

#include <cstdint>
#include <memory>

/** The reconciliation protocol version this node speaks. */
inline constexpr uint32_t TXRECONCILIATION_VERSION{1};

enum class ReconciliationRegisterResult : uint8_t {
    NOT_FOUND = 0,
    SUCCESS = 1,
    ALREADY_REGISTERED = 2,
    PROTOCOL_VIOLATION = 3,
};

/**
 * How far the negotiation of transaction reconciliation has come with each peer: offered by us
 * (pre-registered, with our salt) or agreed (registered, with the role and the keys derived from
 * both salts). Only the negotiation is kept; nothing else reads the keys.
 */
class TxReconciliationTracker
{
public:
    explicit TxReconciliationTracker(uint32_t recon_version);
    ~TxReconciliationTracker();
    TxReconciliationTracker(const TxReconciliationTracker&) = delete;
    TxReconciliationTracker& operator=(const TxReconciliationTracker&) = delete;

    /** Our salt for the peer; an existing entry is kept. */
    uint64_t PreRegisterPeer(NodeId peer_id);
    ReconciliationRegisterResult RegisterPeer(NodeId peer_id, bool is_peer_inbound, uint32_t peer_recon_version,
                                              uint64_t remote_salt);
    void ForgetPeer(NodeId peer_id);
    bool IsRegistered(NodeId peer_id) const;

    /** The role and keys of a registered peer (tests); false when it is not registered. */
    bool GetRegistration(NodeId peer_id, bool& initiator, uint64_t& k0, uint64_t& k1) const;

private:
    class Impl;
    const std::unique_ptr<Impl> m_impl;
};

#endif // VESSARO_NODE_TXRECONCILIATION_H
