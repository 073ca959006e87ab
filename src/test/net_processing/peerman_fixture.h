// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_NET_PROCESSING_PEERMAN_FIXTURE_H
#define VESSARO_TEST_NET_PROCESSING_PEERMAN_FIXTURE_H

// The peer manager over a real regtest chain state in a scratch directory, with connections
// that have no socket: what the manager pushes is collected per peer instead of sent, and the
// tests drive it message by message.

#include <addrman.h>
#include <banman.h>
#include <chainparams.h>
#include <connman.h>
#include <net_capture.h>
#include <net_processing.h>
#include <net_processing_impl.h>
#include <netgroup.h>
#include <node/warnings.h>
#include <protocol.h>
#include <streams.h>
#include <test/lib/chain_builder.h>
#include <test/lib/scoped_chain.h>
#include <test/lib/socks5_interrupt_guard.h>
#include <test/lib/scratch_dir.h>
#include <txmempool.h>
#include <util/time.h>

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace test {

/** A message the manager pushed to a peer. */
struct SentMessage {
    std::string type;
    std::vector<unsigned char> payload;

    DataStream Stream() const { return DataStream{std::as_bytes(std::span{payload})}; }
};

/** The items of an "inv", "getdata" or "notfound" message. */
inline std::vector<CInv> ReadInvs(const SentMessage& msg)
{
    DataStream stream{msg.Stream()};
    std::vector<CInv> invs;
    stream >> invs;
    return invs;
}

/** The serialized values, as the manager's own push helper lays them out. */
template <typename... Args>
std::vector<unsigned char> Payload(const Args&... args)
{
    std::vector<unsigned char> payload;
    if constexpr (sizeof...(Args) > 0) {
        SizeCounter counter;
        SerializeMany(counter, args...);
        payload.resize(counter.size());
        PayloadAppender appender{payload};
        SerializeMany(appender, args...);
    }
    return payload;
}

/** Headers as a "headers" payload: the count, then each header with a zero transaction count. */
std::vector<unsigned char> HeadersPayload(const std::vector<CBlockHeader>& headers);

/** The process-wide chain is regtest for the connection manager's own lookups. */
struct SelectRegtest {
    const ScopedChain m_selected_chain{ChainKind::REGTEST};
};

class PeerManagerFixture : public ::testing::Test, private SelectRegtest
{
protected:
    explicit PeerManagerFixture(const std::function<void(ChainstateManager::Options&)>& adjust = {},
                                PeerManager::Options opts = DefaultOptions());
    ~PeerManagerFixture() override;

    static PeerManager::Options DefaultOptions()
    {
        PeerManager::Options opts;
        opts.deterministic_random = true;
        return opts;
    }

    /** A connection of this type whose address is recorded with `address_services`; not yet initialised. */
    CNode& AddPeer(ConnectionType type, NetPermissionFlags permissions = NetPermissionFlags::None,
                   const std::string& address = "", uint64_t offered_services = NODE_NETWORK | NODE_WITNESS | NODE_BLAKE2B,
                   uint64_t address_services = NODE_NETWORK | NODE_WITNESS);
    /** Runs the whole handshake of a peer announcing these values, to which this node offers
     *  `offered_services`; the connection is then fully connected. */
    CNode& ConnectPeer(ConnectionType type, uint64_t services = NODE_NETWORK | NODE_WITNESS | NODE_BLAKE2B,
                       NetPermissionFlags permissions = NetPermissionFlags::None, int version = PROTOCOL_VERSION,
                       const std::string& address = "",
                       uint64_t offered_services = NODE_NETWORK | NODE_WITNESS | NODE_BLAKE2B);

    /** A "version" payload of a peer. */
    static std::vector<unsigned char> VersionPayload(int32_t version, uint64_t services, int64_t time, uint64_t nonce,
                                                     const std::string& user_agent, int32_t start_height,
                                                     std::optional<bool> relay = true);

    /** Hands one message to the dispatcher. */
    template <typename... Args>
    void Receive(CNode& node, const std::string& type, const Args&... args)
    {
        ReceiveRaw(node, type, Payload(args...));
    }
    void ReceiveRaw(CNode& node, const std::string& type, const std::vector<unsigned char>& payload);


    /** Answers the peer's outstanding ping, so that long mock-time steps do not time it out. */
    void AnswerPing(CNode& node)
    {
        const uint64_t nonce{m_impl->GetPeerRef(node.m_id)->m_ping_nonce.load()};
        if (nonce != 0) Receive(node, "pong", nonce);
    }
    /** Runs one send pass. */
    void SendPass(CNode& node) { m_peerman->SendMessages(&node); }

    /** Messages pushed to the peer since the last call, oldest first. */
    std::vector<SentMessage> TakeSent(const CNode& node);
    /** The types of TakeSent. */
    std::vector<std::string> TakeSentTypes(const CNode& node);
    /** The last pushed message of this type since the last TakeSent, if any. */
    std::optional<SentMessage> FindSent(const CNode& node, const std::string& type);

    /** Headers of n new blocks on `prev` (not stored), each mined. */
    std::vector<CBlockHeader> MakeHeaders(const CBlockIndex& prev, int n);
    /** Blocks on the tip, stored and connected. */
    void ExtendChain(int n) { m_builder.ExtendBy(n); }

    PeerSyncStats Stats(const CNode& node);
    bool Discouraged(const CNode& node) { return Stats(node).misbehavior_score == 100; }

    PeerManagerImpl& Impl() { return *m_impl; }

    ChainBuilder m_builder;
    NetGroupManager m_netgroups{{}};
    AddrMan m_addrman{m_netgroups, true, 0};
    node::Warnings m_warnings;
    ScratchDir m_ban_dir;
    std::unique_ptr<BanMan> m_banman;
    std::unique_ptr<CTxMemPool> m_pool;
    // Before the connection manager, so that it goes after it.
    const Socks5InterruptGuard m_socks5;
    std::unique_ptr<CConnman> m_connman;
    CConnman::Options m_connman_opts;
    std::unique_ptr<PeerManager> m_peerman;
    PeerManagerImpl* m_impl{nullptr};
    std::atomic<bool> m_interrupt{false};

private:
    std::vector<CNode*> m_nodes;
    NodeId m_next_id{0};
    CaptureMessageFunc m_saved_hook;
    Mutex m_sent_mutex;
    std::map<std::string, std::vector<SentMessage>> m_sent GUARDED_BY(m_sent_mutex);
};

} // namespace test

#endif // VESSARO_TEST_NET_PROCESSING_PEERMAN_FIXTURE_H
