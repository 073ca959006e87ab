// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <test/net_processing/peerman_fixture.h>

#include <netbase.h>
#include <node/interface_ui.h>
#include <arith_uint256.h>
#include <pow.h>

namespace test {

// Stands a peer manager up on a regtest chain with its mempool, ban list and connection manager,
// and lets tests play the remote side without a socket. Input goes straight to the dispatcher
// through ReceiveRaw; output comes back through the process-wide capture hook, which files each
// outgoing message under the peer's address. TakeSent empties that store for a peer, and FindSent
// and TakeSentTypes are built on it, so a look with one of them uses up what was there.
// ConnectPeer strings these steps into a handshake. The constructor replaces the global hook and
// the destructor puts it back.
std::vector<unsigned char> HeadersPayload(const std::vector<CBlockHeader>& headers)
{
    std::vector<unsigned char> payload;
    const size_t n{headers.size()};
    // The count is a CompactSize: one byte below 253, else 0xfd and two bytes, low byte first.
    // 2000 headers (0x07d0) give fd d0 07; the two bytes hold counts up to 65535.
    if (n < 253) {
        payload.push_back(static_cast<unsigned char>(n));
    } else {
        payload = {0xfd, static_cast<unsigned char>(n & 0xff), static_cast<unsigned char>(n >> 8)};
    }
    for (const CBlockHeader& header : headers) {
        const auto one{Payload(header, uint8_t{0})};
        payload.insert(payload.end(), one.begin(), one.end());
    }
    return payload;
}

PeerManagerFixture::PeerManagerFixture(const std::function<void(ChainstateManager::Options&)>& adjust,
                                       PeerManager::Options opts)
    : m_builder{{}, adjust}
{
    m_banman = std::make_unique<BanMan>(m_ban_dir / "banlist", nullptr, 60 * 60 * 24);
    kernel::MemPoolOptions pool_opts;
    bilingual_str error;
    m_pool = std::make_unique<CTxMemPool>(pool_opts, error);
    m_connman = std::make_unique<CConnman>(1, 2, m_addrman, m_netgroups, m_builder.Params());
    m_peerman = PeerManager::make(*m_connman, m_addrman, m_banman.get(), m_builder.Chainman(), *m_pool, m_warnings, opts);
    m_impl = static_cast<PeerManagerImpl*>(m_peerman.get());
    CConnman::Options& copts{m_connman_opts};
    copts.m_max_connections = 125;
    copts.m_msgproc = m_peerman.get();
    copts.m_ban_manager = m_banman.get();
    copts.m_send_buffer_limit = 1'000'000'000;
    copts.m_recv_flood_limit = 5'000'000;
    copts.m_capture_enabled = true;
    copts.m_offered_services = NODE_NETWORK | NODE_WITNESS | NODE_BLAKE2B;
    m_connman->ApplyOptions(copts);

    m_saved_hook = CaptureMessageHook;
    // The hook captures this, so it must not outlive the fixture. It copies the bytes, since the
    // span only views the caller's memory.
    CaptureMessageHook = [this](const CAddress& address, const std::string& msg_type, std::span<const unsigned char> data,
                                bool is_incoming) {
        if (is_incoming) return;
        LOCK(m_sent_mutex);
        m_sent[address.ToAddressPortString()].push_back(SentMessage{msg_type, {data.begin(), data.end()}});
    };
}

PeerManagerFixture::~PeerManagerFixture()
{
    // The connection manager finalises every peer, which checks the manager's invariants.
    m_connman.reset();
    // After the connection manager, which was given a raw pointer to this object as its message
    // processor.
    m_peerman.reset();
    CaptureMessageHook = m_saved_hook;
    SetMockTime(0);
}

CNode& PeerManagerFixture::AddPeer(ConnectionType type, NetPermissionFlags permissions, const std::string& address,
                                   uint64_t offered_services, uint64_t address_services)
{
    const NodeId id{m_next_id++};
    const std::string text{address.empty() ? "10.0." + std::to_string(id / 250) + "." + std::to_string(id % 250 + 1) + ":8333"
                                           : address};
    const CService service{ResolveNumericService(text, 8333)};
    CNodeOptions node_opts;
    node_opts.m_permissions = permissions;
    auto* node = new CNode(id, nullptr, CAddress{service, address_services}, 0, 1000 + static_cast<uint64_t>(id),
                           CService{}, "", type, false, 0, std::move(node_opts));
    m_peerman->InitializeNode(*node, offered_services);
    m_connman->AddTestPeer(node);
    m_nodes.push_back(node);
    return *node;
}

std::vector<unsigned char> PeerManagerFixture::VersionPayload(int32_t version, uint64_t services, int64_t time,
                                                              uint64_t nonce, const std::string& user_agent,
                                                              int32_t start_height, std::optional<bool> relay)
{
    std::vector<unsigned char> payload{Payload(version, services, time, uint64_t{0}, CNetAddr::V1(CService{}), uint64_t{0},
                                               CNetAddr::V1(CService{}), nonce, user_agent, start_height)};
    // Without a value the payload ends at the start height, with no relay byte at all.
    if (relay) payload.push_back(*relay ? 1 : 0);
    return payload;
}

CNode& PeerManagerFixture::ConnectPeer(ConnectionType type, uint64_t services, NetPermissionFlags permissions, int version,
                                       const std::string& address, uint64_t offered_services)
{
    CNode& node{AddPeer(type, permissions, address, offered_services)};
    // An inbound peer speaks first; for the other types our own version has to go out before
    // theirs is handled.
    if (type != ConnectionType::INBOUND) SendPass(node);
    ReceiveRaw(node, "version", VersionPayload(version, services, GetTime<std::chrono::seconds>().count(), 7, "/test:1/", 0));
    ReceiveRaw(node, "verack", {});
    (void)TakeSent(node);
    return node;
}

// Bypasses the receive queue and calls the dispatcher directly. A payload that fails to parse ends
// quietly, so a test has to check the effect, not the call.
void PeerManagerFixture::ReceiveRaw(CNode& node, const std::string& type, const std::vector<unsigned char>& payload)
{
    DataStream stream{std::as_bytes(std::span{payload})};
    try {
        m_peerman->ProcessMessage(node, type, stream, GetTime<std::chrono::microseconds>(), m_interrupt);
    } catch (const std::exception&) {
        // The message loop catches and logs these; the tests look at what changed.
    }
}

std::vector<SentMessage> PeerManagerFixture::TakeSent(const CNode& node)
{
    LOCK(m_sent_mutex);
    std::vector<SentMessage> out;
    // The lookup creates an empty list for a peer that was sent nothing, so the result is then
    // empty.
    out.swap(m_sent[node.m_address.ToAddressPortString()]);
    return out;
}

std::vector<std::string> PeerManagerFixture::TakeSentTypes(const CNode& node)
{
    std::vector<std::string> types;
    for (const SentMessage& msg : TakeSent(node)) types.push_back(msg.type);
    return types;
}

// Drops messages of other types too: to check two types from one pass, call TakeSent once and
// search the result.
std::optional<SentMessage> PeerManagerFixture::FindSent(const CNode& node, const std::string& type)
{
    std::optional<SentMessage> found;
    for (SentMessage& msg : TakeSent(node)) {
        if (msg.type == type) found = std::move(msg);
    }
    return found;
}

std::vector<CBlockHeader> PeerManagerFixture::MakeHeaders(const CBlockIndex& prev, int n)
{
    std::vector<CBlockHeader> headers;
    uint256 prev_hash{prev.GetBlockHash()};
    uint32_t time{prev.nTime};
    for (int i = 0; i < n; ++i) {
        CBlockHeader header;
        header.nVersion = 0x20000000;
        header.hashPrevBlock = prev_hash;
        header.nTime = ++time;
        header.nBits = prev.nBits;
        header.hashMerkleRoot = ToUint256(arith_uint256{static_cast<uint64_t>(i + 1)});
        // Mining comes after the other fields are set, because the hash covers them, and before
        // GetHash, because the next header links to the final hash.
        m_builder.Mine(header);
        prev_hash = header.GetHash();
        headers.push_back(header);
    }
    return headers;
}

PeerSyncStats PeerManagerFixture::Stats(const CNode& node)
{
    PeerSyncStats stats;
    // A failed lookup marks the test as failed but still returns, with the stats as constructed.
    EXPECT_TRUE(m_peerman->GetNodeStateStats(node.m_id, stats));
    return stats;
}

} // namespace test
