// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The dispatcher's order and the version handshake.

#include <test/net_processing/peerman_fixture.h>

#include <netbase.h>
#include <node/txreconciliation.h>
#include <test/lib/scoped_network_settings.h>

#include <algorithm>

namespace {

using test::PeerManagerFixture;

// Feeds hand-built "version" and feature messages to the peer manager and checks what it answers,
// whether it drops the connection and what it records about the peer. A test adds a peer without a
// handshake, runs a send pass first when the connection is ours so that our own "version" goes
// out, then delivers the peer's messages and reads the queued replies. Taking the replies empties
// the queue, so later checks see just what the newest message caused. Derived fixtures change the
// options the peer manager is built with: the limit on stale outbound peers, reconciliation, and
// refusing transactions.
constexpr uint64_t FULL_SERVICES{NODE_NETWORK | NODE_WITNESS | NODE_BLAKE2B};

// Exact match on the whole type name. An empty list gives false, which is how a refused "version"
// shows up in the table tests.
bool Contains(const std::vector<std::string>& types, const std::string& type)
{
    return std::find(types.begin(), types.end(), type) != types.end();
}

class HandshakeTest : public PeerManagerFixture
{
protected:
    // The options have to be complete before the base fixture is built from them, so both
    // constructors hand them straight to PeerManagerFixture. The helpers that prepare them are
    // static because no object exists yet at that point. A derived fixture passes either a stale
    // limit or a full set of options.
    explicit HandshakeTest(uint32_t max_stale = DEFAULT_MAX_STALE_OUTBOUND) : PeerManagerFixture{{}, WithMaxStale(max_stale)} {}
    explicit HandshakeTest(PeerManager::Options opts) : PeerManagerFixture{{}, opts} {}

    static PeerManager::Options WithMaxStale(uint32_t max_stale)
    {
        PeerManager::Options opts{DefaultOptions()};
        opts.max_stale_outbound = max_stale;
        return opts;
    }

    // Builds the peer's "version" and delivers it in one step. The default nonce 7 is an ordinary
    // value that SelfConnection replaces with one of our own, and an empty relay leaves the
    // trailing relay byte out of the message altogether.
    void SendVersion(CNode& node, int32_t version, uint64_t services = FULL_SERVICES, int64_t time = -2,
                     const std::string& ua = "/peer:1/", std::optional<bool> relay = true, uint64_t nonce = 7)
    {
        // -2 is a marker for "now" and is never sent itself. Other negative values go out
        // unchanged, which lets a test send -5 as the peer's clock. Under mock time the default
        // gives an offset of exactly zero.
        if (time == -2) time = GetTime<std::chrono::seconds>().count();
        ReceiveRaw(node, "version", VersionPayload(version, services, time, nonce, ua, 5, relay));
    }
};

TEST_F(HandshakeTest, VersionsAroundTheLimits)
{
    struct Case {
        int32_t version;
        bool accepted;
        bool features_offered;
    };
    // The rows sit on both sides of two thresholds: 31799 is refused and 31800 accepted, 70015
    // gets no feature messages and 70016 gets them. A new peer is added for each row because a
    // connection takes its version once.
    for (const Case& c : {Case{31799, false, false}, Case{31800, true, false}, Case{70015, true, false},
                          Case{70016, true, true}}) {
        SCOPED_TRACE(c.version);
        CNode& node{AddPeer(ConnectionType::INBOUND)};
        SendVersion(node, c.version);
        EXPECT_EQ(node.m_disconnect_requested.load(), !c.accepted);
        const auto types{TakeSentTypes(node)};
        EXPECT_EQ(Contains(types, "version"), c.accepted);
        EXPECT_EQ(Contains(types, "verack"), c.accepted);
        EXPECT_EQ(Contains(types, "wtxidrelay"), c.features_offered);
        EXPECT_EQ(Contains(types, "sendaddrv2"), c.features_offered);
        if (c.accepted) {
            // The common version is the lower of the two sides. For a peer at 31800 it is 31800,
            // and a peer above our own version would be held to PROTOCOL_VERSION.
            EXPECT_EQ(node.m_common_version.load(), std::min(c.version, PROTOCOL_VERSION));
        }
    }
}

// Walks one connection through three stages: before "version", between "version" and "verack", and
// after "verack". The same ping is sent at each stage, so the missing or present pong shows which
// stage the dispatcher thinks it is in. The steps depend on each other and cannot be reordered.
TEST_F(HandshakeTest, MessagesOutOfOrder)
{
    CNode& node{AddPeer(ConnectionType::INBOUND)};
    // Before "version": dropped, nothing answered.
    Receive(node, "ping", uint64_t{5});
    EXPECT_TRUE(TakeSent(node).empty());
    EXPECT_EQ(node.m_protocol_version.load(), 0);

    SendVersion(node, PROTOCOL_VERSION);
    (void)TakeSent(node);
    // After "version", before "verack": negotiation is accepted, other types dropped.
    Receive(node, "ping", uint64_t{5});
    // Our handshake messages were taken just before, so an empty queue here means that the ping
    // itself got no pong.
    EXPECT_TRUE(TakeSent(node).empty());
    Receive(node, "sendheaders");
    Receive(node, "wtxidrelay");
    EXPECT_FALSE(node.m_disconnect_requested);

    // A second "version" changes nothing.
    SendVersion(node, 70015);
    // The repeated "version" carries 70015 on purpose: had it been processed, the recorded version
    // would have dropped to that number.
    EXPECT_EQ(node.m_protocol_version.load(), PROTOCOL_VERSION);

    Receive(node, "verack");
    EXPECT_TRUE(node.m_handshake_done);
    Receive(node, "ping", uint64_t{5});
    const auto pong{FindSent(node, "pong")};
    ASSERT_TRUE(pong);

    // Unknown types are ignored; feature messages after "verack" disconnect.
    Receive(node, "merkleblock");
    EXPECT_FALSE(node.m_disconnect_requested);
    // This has to be the last step, because it ends the connection the earlier checks rely on.
    Receive(node, "sendaddrv2");
    EXPECT_TRUE(node.m_disconnect_requested);
}

TEST_F(HandshakeTest, FeatureMessagesAfterVerackDisconnect)
{
    for (const std::string type : {"wtxidrelay", "sendaddrv2"}) {
        SCOPED_TRACE(type);
        CNode& node{ConnectPeer(ConnectionType::INBOUND)};
        Receive(node, type);
        EXPECT_TRUE(node.m_disconnect_requested);
    }
    // Without reconciliation "sendtxrcncl" is ignored even after "verack".
    CNode& node{ConnectPeer(ConnectionType::INBOUND)};
    // The same message after "verack" does disconnect once reconciliation is on, as the "after
    // verack" row of PeerOffers shows. The option decides the outcome here, not the message's
    // position.
    Receive(node, "sendtxrcncl", uint32_t{1}, uint64_t{2});
    EXPECT_FALSE(node.m_disconnect_requested);
}

TEST_F(HandshakeTest, OwnVersionNamesTheReceiversRecordedServices)
{
    // The receiver fields of our "version", read at their offsets: after the protocol version (4 bytes),
    // our services (8) and the time (8) come the receiver's services (8, little-endian), its address
    // (16, IPv4 mapped into IPv6) and its port (2, big-endian).
    struct Receiver {
        uint64_t services{0};
        std::vector<unsigned char> address;
        unsigned port{0};
    };
    const auto read_receiver{[](const test::SentMessage& msg) {
        Receiver r;
        // The lambda returns a value, so a fatal ASSERT cannot be used inside it. The soft check
        // records the failure and the early return keeps the reads below within the payload. The
        // bound is the end of the port: 4 + 8 + 8 + 8 + 16 + 2 = 46 bytes.
        EXPECT_GE(msg.payload.size(), 46u);
        if (msg.payload.size() < 46) return r;
        // Byte i is shifted up by 8 * i bits. For 0x10000009 the bytes are 09 00 00 10 and then
        // four zeros: byte 0 gives 0x9 and byte 3 gives 0x10 << 24.
        for (int i = 0; i < 8; ++i) r.services |= uint64_t{msg.payload[20 + i]} << (8 * i);
        r.address.assign(msg.payload.begin() + 28, msg.payload.begin() + 44);
        // The shift binds tighter than the OR, so no parentheses are needed. Port 8333 arrives as
        // 0x20 0x8d, and 0x20 << 8 | 0x8d is 8192 + 141 = 8333.
        r.port = msg.payload[44] << 8 | msg.payload[45];
        return r;
    }};
    const std::vector<unsigned char> zero(16, 0);
    const std::vector<unsigned char> v4{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 1, 2, 3, 4};
    const std::vector<unsigned char> v6{0x2a, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    constexpr uint64_t RECORDED{NODE_NETWORK | NODE_WITNESS | NODE_BLAKE2B}; // 0x10000009

    // The IPv4 address at 1.2.3.9:9050 is a configured proxy: a peer seen there is reached through it.
    const ScopedNetworkSettings network;
    ASSERT_TRUE(SetNetworkProxy(NET_IPV4, Proxy{ResolveNumericService("1.2.3.9:9050", 9050)}));

    struct Case {
        std::string address;
        uint64_t recorded;
        std::vector<unsigned char> receiver_address;
        unsigned receiver_port;
    };
    // RECORDED has the same bits as FULL_SERVICES, which we announce as our own. The rows with
    // NODE_NONE and NODE_NETWORK_LIMITED are therefore the ones that prove the receiver field
    // holds the peer's recorded services and not a copy of ours. The different ports likewise show
    // that the port comes from the peer's address and not from a default.
    const Case cases[]{
        {"1.2.3.4:8333", RECORDED, v4, 8333},
        {"[2a01::1]:18444", RECORDED, v6, 18444},
        {"1.2.3.4:8334", NODE_NONE, v4, 8334},
        // Blanked addresses: only the address and the port fall back to zero.
        {"10.0.9.1:8333", RECORDED, zero, 0},
        {"aebagbafaydqqcikbmga2dqpcaireeyuculbogazdinryhi6d4qcmeqd.onion:8333", RECORDED, zero, 0},
        {"oljm3qmqsqsis7rlkz42peeplbhspassnskdwxgqn73gcxx7bgcq.b32.i2p:0", NODE_NETWORK_LIMITED | NODE_WITNESS, zero, 0},
        {"1.2.3.9:9050", RECORDED, zero, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        CNode& node{AddPeer(ConnectionType::OUTBOUND_FULL_RELAY, NetPermissionFlags::None, c.address, FULL_SERVICES,
                            c.recorded)};
        // On an outbound connection we speak first, so a send pass is enough to get our "version".
        // The inbound peer further down gets ours only once its own has arrived.
        SendPass(node);
        const auto version{FindSent(node, "version")};
        ASSERT_TRUE(version);
        const Receiver r{read_receiver(*version)};
        EXPECT_EQ(r.services, c.recorded);
        EXPECT_EQ(r.address, c.receiver_address);
        EXPECT_EQ(r.port, c.receiver_port);
    }
    // An inbound peer is answered the same way.
    CNode& inbound{AddPeer(ConnectionType::INBOUND, NetPermissionFlags::None,
                           "aebagbafaydqqcikbmga2dqpcaireeyuculbogazdinryhi6d4qcmeqd.onion:8333", FULL_SERVICES, RECORDED)};
    SendVersion(inbound, PROTOCOL_VERSION);
    const auto version{FindSent(inbound, "version")};
    ASSERT_TRUE(version);
    EXPECT_EQ(read_receiver(*version).services, RECORDED);
    EXPECT_EQ(read_receiver(*version).address, zero);
}

/** Reconciliation on ("-txreconciliation"), and with it "-blocksonly" when asked. */
class ReconciliationTest : public HandshakeTest
{
protected:
    explicit ReconciliationTest(bool blocks_only = false) : HandshakeTest{WithReconciliation(blocks_only)} {}

    static PeerManager::Options WithReconciliation(bool blocks_only)
    {
        PeerManager::Options opts{DefaultOptions()};
        opts.tx_reconciliation = true;
        opts.refuse_peer_txs = blocks_only;
        return opts;
    }

    /** A peer past its "version" (ours already answered and taken), not yet at "verack". */
    CNode& Versioned(ConnectionType type, int32_t version = PROTOCOL_VERSION, bool relay = true,
                     NetPermissionFlags permissions = NetPermissionFlags::None, uint64_t our_services = FULL_SERVICES)
    {
        CNode& node{AddPeer(type, permissions, "", our_services)};
        // On connections we open, our "version" has to go out before the peer's comes in. Nothing
        // here calls TakeSent, so what we sent is still there for the caller to read, as the
        // blocks-only test does to look for our offer.
        if (type != ConnectionType::INBOUND) SendPass(node);
        SendVersion(node, version, FULL_SERVICES, -2, "/peer:1/", relay);
        return node;
    }

    bool Registered(const CNode& node) const { return m_impl->m_recon_tracker->IsRegistered(node.m_id); }

    /** What the peer's "sendtxrcncl" did: ignored, accepted, or a disconnect, never with a penalty. */
    enum class Outcome { IGNORED, ACCEPTED, DISCONNECTED };
    // Sends one offer and classifies the result. The registration is read beforehand so that a
    // peer registered earlier is not taken for newly accepted, and the disconnect is tested first
    // so that it wins over the registration state. For example, a second offer from a registered
    // peer has before == true and ends as DISCONNECTED.
    Outcome Answer(CNode& node, uint32_t version = 1, uint64_t salt = 0x0123456789abcdef)
    {
        const bool before{Registered(node)};
        Receive(node, "sendtxrcncl", version, salt);
        EXPECT_EQ(Stats(node).misbehavior_score, 0);
        if (node.m_disconnect_requested) return Outcome::DISCONNECTED;
        return !before && Registered(node) ? Outcome::ACCEPTED : Outcome::IGNORED;
    }
};

class BlocksOnlyReconciliationTest : public ReconciliationTest
{
protected:
    BlocksOnlyReconciliationTest() : ReconciliationTest{true} {}
};

/** The version in our "sendtxrcncl" if we sent one in answer to the peer's "version", and where it stood. */
struct OwnOffer {
    bool sent{false};
    uint32_t version{0};
    size_t payload_size{0};
    bool between_features_and_verack{false};
};

// Works on the messages taken from one peer. The type list is collected in sending order alongside
// the offer's fields, because the position check at the end needs the complete sequence. If no
// offer was sent, the fields keep their defaults.
OwnOffer ReadOwnOffer(const std::vector<test::SentMessage>& sent)
{
    OwnOffer offer;
    std::vector<std::string> types;
    for (const auto& msg : sent) {
        types.push_back(msg.type);
        if (msg.type != "sendtxrcncl") continue;
        offer.sent = true;
        offer.payload_size = msg.payload.size();
        // Reads the first four bytes as a little-endian number, so 01 00 00 00 gives 1. The size
        // check lets a short payload produce a partial value instead of a read past its end.
        for (size_t i = 0; i < 4 && i < msg.payload.size(); ++i) offer.version |= uint32_t{msg.payload[i]} << (8 * i);
    }
    // A type that was not sent gets the position one past the end. A missing offer or a missing
    // "sendaddrv2" therefore fails the comparison below. With version, sendaddrv2, sendtxrcncl,
    // verack the positions compared are 1 < 2 < 3.
    const auto at{[&](const std::string& type) { return std::find(types.begin(), types.end(), type) - types.begin(); }};
    offer.between_features_and_verack = at("sendaddrv2") < at("sendtxrcncl") && at("sendtxrcncl") < at("verack");
    return offer;
}

TEST_F(ReconciliationTest, OwnOfferOnlyToTransactionRelayingPeersOfTheFeatureVersion)
{
    struct Case {
        ConnectionType type;
        int32_t version;
        bool relay;
        bool offered;
    };
    // The first three rows are the combinations that earn an offer. Each later row departs from
    // them in one respect: a version of 70015, a peer that asks for no relay, or a connection type
    // that does not relay transactions.
    const Case cases[]{
        {ConnectionType::INBOUND, PROTOCOL_VERSION, true, true},
        {ConnectionType::OUTBOUND_FULL_RELAY, PROTOCOL_VERSION, true, true},
        {ConnectionType::MANUAL, PROTOCOL_VERSION, true, true},
        {ConnectionType::INBOUND, 70015, true, false},
        {ConnectionType::INBOUND, PROTOCOL_VERSION, false, false},
        {ConnectionType::OUTBOUND_FULL_RELAY, PROTOCOL_VERSION, false, false},
        {ConnectionType::BLOCK_RELAY, PROTOCOL_VERSION, true, false},
        {ConnectionType::ADDR_FETCH, PROTOCOL_VERSION, true, false},
        {ConnectionType::FEELER, PROTOCOL_VERSION, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ConnectionTypeToString(c.type) + " version " + std::to_string(c.version) + " relay " +
                     std::to_string(c.relay));
        CNode& node{AddPeer(c.type)};
        // Our own "version" is sent and taken before the peer's arrives, so the list read below
        // holds just our answer to it.
        if (c.type != ConnectionType::INBOUND) SendPass(node);
        (void)TakeSent(node);
        SendVersion(node, c.version, FULL_SERVICES, -2, "/peer:1/", c.relay);
        const OwnOffer offer{ReadOwnOffer(TakeSent(node))};
        EXPECT_EQ(offer.sent, c.offered);
        if (offer.sent) {
            // Version 1, then an eight-byte salt.
            EXPECT_EQ(offer.version, 1u);
            EXPECT_EQ(offer.payload_size, 12u);
            EXPECT_TRUE(offer.between_features_and_verack);
        }
    }
}

TEST_F(HandshakeTest, NoOwnOfferWithoutReconciliation)
{
    CNode& node{AddPeer(ConnectionType::INBOUND)};
    SendVersion(node, PROTOCOL_VERSION);
    EXPECT_FALSE(ReadOwnOffer(TakeSent(node)).sent);
    // A peer's offer before "verack" is ignored as well.
    Receive(node, "sendtxrcncl", uint32_t{1}, uint64_t{2});
    EXPECT_FALSE(node.m_disconnect_requested);
}

TEST_F(BlocksOnlyReconciliationTest, NoOwnOfferAndOffersRefused)
{
    // We told the peer not to relay to us: its offer disconnects.
    CNode& plain{Versioned(ConnectionType::INBOUND)};
    EXPECT_FALSE(ReadOwnOffer(TakeSent(plain)).sent);
    EXPECT_EQ(Answer(plain), Outcome::DISCONNECTED);
    // A peer with the relay permission may relay to us, but we made no offer: its own is unexpected.
    CNode& relay{Versioned(ConnectionType::INBOUND, PROTOCOL_VERSION, true, NetPermissionFlags::Relay)};
    EXPECT_FALSE(ReadOwnOffer(TakeSent(relay)).sent);
    EXPECT_EQ(Answer(relay), Outcome::IGNORED);
}

TEST_F(ReconciliationTest, PeerOffers)
{
    // Accepted once, from a peer we made our offer to, before "verack".
    CNode& inbound{Versioned(ConnectionType::INBOUND)};
    EXPECT_EQ(Answer(inbound), Outcome::ACCEPTED);
    CNode& outbound{Versioned(ConnectionType::OUTBOUND_FULL_RELAY)};
    EXPECT_EQ(Answer(outbound), Outcome::ACCEPTED);
    // We start the reconciliations of our outbound peers, the inbound ones start theirs.
    bool initiator{true};
    uint64_t k0{0}, k1{0};
    // The flag starts as true and the inbound peer must turn it to false; the outbound peer must
    // then turn it back. Both checks would fail if GetRegistration left the variable untouched.
    ASSERT_TRUE(m_impl->m_recon_tracker->GetRegistration(inbound.m_id, initiator, k0, k1));
    EXPECT_FALSE(initiator);
    ASSERT_TRUE(m_impl->m_recon_tracker->GetRegistration(outbound.m_id, initiator, k0, k1));
    EXPECT_TRUE(initiator);
    // A higher version of the peer settles on ours.
    CNode& newer{Versioned(ConnectionType::INBOUND)};
    EXPECT_EQ(Answer(newer, 2), Outcome::ACCEPTED);

    struct Case {
        std::string what;
        // Peers come from functions so that each is set up when its row runs, under that row's
        // trace. The first row instead returns the peer accepted above, which makes its offer a
        // second one. The lambdas spell out the CNode& return type because a deduced one would
        // drop the reference.
        std::function<CNode&()> peer;
        uint32_t version;
        Outcome outcome;
    };
    const std::vector<Case> cases{
        {"a second offer", [&]() -> CNode& { return inbound; }, 1, Outcome::DISCONNECTED},
        {"version 0", [&]() -> CNode& { return Versioned(ConnectionType::INBOUND); }, 0, Outcome::DISCONNECTED},
        {"after verack", [&]() -> CNode& { return ConnectPeer(ConnectionType::INBOUND); }, 1, Outcome::DISCONNECTED},
        {"peer asked for no relay", [&]() -> CNode& { return Versioned(ConnectionType::INBOUND, PROTOCOL_VERSION, false); },
         1, Outcome::DISCONNECTED},
        // With bloom filters offered the peer has relay state, switched off.
        {"peer asked for no relay, bloom offered",
         [&]() -> CNode& {
             return Versioned(ConnectionType::INBOUND, PROTOCOL_VERSION, false, NetPermissionFlags::None,
                              FULL_SERVICES | NODE_BLOOM);
         },
         1, Outcome::DISCONNECTED},
        {"block-relay-only connection", [&]() -> CNode& { return Versioned(ConnectionType::BLOCK_RELAY); }, 1,
         Outcome::DISCONNECTED},
        // No offer of ours to answer: unexpected, ignored.
        {"old peer version", [&]() -> CNode& { return Versioned(ConnectionType::INBOUND, 70015); }, 1, Outcome::IGNORED},
        {"address fetch", [&]() -> CNode& { return Versioned(ConnectionType::ADDR_FETCH); }, 1, Outcome::IGNORED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CNode& node{c.peer()};
        EXPECT_EQ(Answer(node, c.version), c.outcome);
    }
}

// An accepted offer is provisional until "verack" arrives. The two peers differ only in
// "wtxidrelay"; without it, "verack" removes the registration again.
TEST_F(ReconciliationTest, RegistrationKeptOnlyWithWtxidRelayBeforeVerack)
{
    CNode& with{Versioned(ConnectionType::INBOUND)};
    ASSERT_EQ(Answer(with), Outcome::ACCEPTED);
    Receive(with, "wtxidrelay");
    Receive(with, "verack");
    EXPECT_TRUE(Registered(with));

    CNode& without{Versioned(ConnectionType::INBOUND)};
    ASSERT_EQ(Answer(without), Outcome::ACCEPTED);
    Receive(without, "verack");
    EXPECT_FALSE(Registered(without));
}

// The limit is 256 bytes, inclusive. One byte more makes the whole "version" count for nothing: no
// protocol version is recorded and no reply goes out, so the name is not merely cut short.
TEST_F(HandshakeTest, UserAgentLength)
{
    CNode& at_limit{AddPeer(ConnectionType::INBOUND)};
    SendVersion(at_limit, PROTOCOL_VERSION, FULL_SERVICES, -2, std::string(256, 'a'));
    EXPECT_EQ(at_limit.m_protocol_version.load(), PROTOCOL_VERSION);
    {
        LOCK(at_limit.m_user_agent_mutex);
        EXPECT_EQ(at_limit.m_user_agent, std::string(256, 'a'));
    }
    CNode& over{AddPeer(ConnectionType::INBOUND)};
    SendVersion(over, PROTOCOL_VERSION, FULL_SERVICES, -2, std::string(257, 'a'));
    EXPECT_EQ(over.m_protocol_version.load(), 0);
    EXPECT_TRUE(TakeSent(over).empty());
}

TEST_F(HandshakeTest, ClockOffsetAndRelayFlag)
{
    // A frozen clock makes the offsets exact: three hours ahead is 3 * 3600 = 10800 seconds.
    SetMockTime(1'700'000'000);
    CNode& ahead{AddPeer(ConnectionType::INBOUND)};
    SendVersion(ahead, PROTOCOL_VERSION, FULL_SERVICES, 1'700'000'000 + 3 * 3600);
    EXPECT_EQ(Stats(ahead).time_offset.count(), 10800);
    EXPECT_TRUE(Stats(ahead).relay_txs);

    CNode& negative{AddPeer(ConnectionType::INBOUND)};
    SendVersion(negative, PROTOCOL_VERSION, FULL_SERVICES, -5, "/x/", false);
    // A negative peer time is taken as zero before the subtraction. The offset is therefore 0 -
    // 1'700'000'000, not five seconds less.
    EXPECT_EQ(Stats(negative).time_offset.count(), -1'700'000'000);
    EXPECT_FALSE(Stats(negative).relay_txs);

    // Without the relay byte the peer counts as relaying.
    CNode& no_byte{AddPeer(ConnectionType::INBOUND)};
    SendVersion(no_byte, PROTOCOL_VERSION, FULL_SERVICES, -2, "/x/", std::nullopt);
    EXPECT_TRUE(Stats(no_byte).relay_txs);

    // A block-relay-only connection never gets relay state.
    CNode& block_only{AddPeer(ConnectionType::BLOCK_RELAY)};
    SendPass(block_only);
    SendVersion(block_only, PROTOCOL_VERSION);
    EXPECT_FALSE(Stats(block_only).relay_txs);
}

TEST_F(HandshakeTest, SelfConnection)
{
    CNode& outbound{AddPeer(ConnectionType::OUTBOUND_FULL_RELAY)};
    SendPass(outbound);
    CNode& inbound{AddPeer(ConnectionType::INBOUND)};
    // Sends back the nonce of our own outbound connection, as would happen if we had dialled
    // ourselves. The inbound side must be dropped before it answers, hence the empty queue.
    SendVersion(inbound, PROTOCOL_VERSION, FULL_SERVICES, -2, "/x/", true, outbound.m_self_nonce);
    EXPECT_TRUE(inbound.m_disconnect_requested);
    EXPECT_TRUE(TakeSent(inbound).empty());
}

TEST_F(HandshakeTest, OutboundServices)
{
    SetMockTime(1'700'000'000);
    struct Case {
        ConnectionType type;
        uint64_t services;
        bool kept;
        bool stale;
    };
    // The two stale rows run against the same peer manager, so the default limit must leave room
    // for both; StaleLimitTest covers the case where it is used up. The second row lacks the
    // witness bit and is refused outright, whereas lacking the BLAKE2b bit alone leads to the
    // stale slot.
    const Case cases[]{
        {ConnectionType::OUTBOUND_FULL_RELAY, FULL_SERVICES, true, false},
        {ConnectionType::OUTBOUND_FULL_RELAY, NODE_NETWORK | NODE_BLAKE2B, false, false},
        // Lacking the BLAKE2b bit: kept as a stale outbound peer while the limit allows.
        {ConnectionType::OUTBOUND_FULL_RELAY, NODE_NETWORK | NODE_WITNESS, true, true},
        {ConnectionType::BLOCK_RELAY, NODE_NETWORK | NODE_WITNESS, true, true},
        // Manual connections are never demoted or refused for it.
        {ConnectionType::MANUAL, NODE_NETWORK | NODE_WITNESS, true, false},
        {ConnectionType::INBOUND, NODE_NONE, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ConnectionTypeToString(c.type) + " " + std::to_string(c.services));
        CNode& node{AddPeer(c.type)};
        if (c.type != ConnectionType::INBOUND) SendPass(node);
        SendVersion(node, PROTOCOL_VERSION, c.services);
        EXPECT_EQ(!node.m_disconnect_requested, c.kept);
        EXPECT_EQ(node.m_is_stale_outbound.load(), c.stale);
    }
}

class StaleLimitTest : public HandshakeTest
{
protected:
    StaleLimitTest() : HandshakeTest{1} {}
};

// With a limit of one, the first peer takes the only slot. The second sends the same services and
// is disconnected without being marked stale.
TEST_F(StaleLimitTest, OneStaleOutboundPeerAtMost)
{
    CNode& first{AddPeer(ConnectionType::OUTBOUND_FULL_RELAY)};
    SendPass(first);
    SendVersion(first, PROTOCOL_VERSION, NODE_NETWORK | NODE_WITNESS);
    EXPECT_TRUE(first.m_is_stale_outbound);
    EXPECT_FALSE(first.m_disconnect_requested);
    CNode& second{AddPeer(ConnectionType::OUTBOUND_FULL_RELAY)};
    SendPass(second);
    SendVersion(second, PROTOCOL_VERSION, NODE_NETWORK | NODE_WITNESS);
    EXPECT_TRUE(second.m_disconnect_requested);
    EXPECT_FALSE(second.m_is_stale_outbound);
    // The refusal ends the handshake: no verack.
    EXPECT_FALSE(FindSent(second, "verack"));
}

TEST_F(HandshakeTest, LimitedPeerWhileTipIsRecent)
{
    SetMockTime(1'700'000'000);
    const int64_t spacing{m_builder.Params().GetConsensus().nTargetSpacing};
    const auto limited{static_cast<ServiceFlagBits>(NODE_NETWORK_LIMITED | NODE_WITNESS)};
    // No tip known yet: the full service set is wanted.
    EXPECT_EQ(m_peerman->GetDesirableServiceFlags(limited), NODE_NETWORK | NODE_WITNESS);
    // The boundary is strict: a tip 143 spacings old still lets a limited peer serve us, one of
    // exactly 144 does not. At 600 seconds per block that is 85800 against 86400 seconds, or one
    // day. Mock time keeps the age exact.
    m_peerman->SetBestBlock(10, std::chrono::seconds{1'700'000'000 - 143 * spacing});
    EXPECT_EQ(m_peerman->GetDesirableServiceFlags(limited), NODE_NETWORK_LIMITED | NODE_WITNESS);
    EXPECT_TRUE(m_impl->HasAllDesirableServiceFlags(limited));
    m_peerman->SetBestBlock(10, std::chrono::seconds{1'700'000'000 - 144 * spacing});
    EXPECT_EQ(m_peerman->GetDesirableServiceFlags(limited), NODE_NETWORK | NODE_WITNESS);
    EXPECT_FALSE(m_impl->HasAllDesirableServiceFlags(limited));
}

TEST_F(HandshakeTest, WtxidRelayCountedOnce)
{
    CNode& node{AddPeer(ConnectionType::INBOUND)};
    SendVersion(node, PROTOCOL_VERSION);
    Receive(node, "wtxidrelay");
    Receive(node, "wtxidrelay");
    // The repeated message must not raise the counter again. The peer at 70015 is below the
    // feature version, so its message leaves the counter at 1 too.
    EXPECT_EQ(m_impl->m_wtxid_relay_peers.load(), 1);
    CNode& old{AddPeer(ConnectionType::INBOUND)};
    SendVersion(old, 70015);
    Receive(old, "wtxidrelay");
    EXPECT_EQ(m_impl->m_wtxid_relay_peers.load(), 1);
}

TEST_F(HandshakeTest, SendCmpctVersions)
{
    CNode& node{ConnectPeer(ConnectionType::INBOUND)};
    // Version 1 is ignored even though its flag asks for high-bandwidth mode; version 2 with the
    // same flag sets all three fields. The inner scope releases cs_main before the second message
    // is handled.
    Receive(node, "sendcmpct", true, uint64_t{1});
    {
        LOCK(cs_main);
        EXPECT_FALSE(m_impl->State(node.m_id)->m_offers_compact);
    }
    Receive(node, "sendcmpct", true, uint64_t{2});
    LOCK(cs_main);
    EXPECT_TRUE(m_impl->State(node.m_id)->m_offers_compact);
    EXPECT_TRUE(m_impl->State(node.m_id)->m_wants_hb_compact);
    EXPECT_TRUE(node.m_hb_compact_from);
}

TEST_F(HandshakeTest, FinalizedPeerHasNoStatistics)
{
    CNode& node{ConnectPeer(ConnectionType::INBOUND)};
    m_peerman->FinalizeNode(node);
    PeerSyncStats stats;
    // An arbitrary marker: after the failed query it must still be there, which shows that the
    // output is not touched for an unknown peer.
    stats.sync_height = 12345;
    EXPECT_FALSE(m_peerman->GetNodeStateStats(node.m_id, stats));
    EXPECT_EQ(stats.sync_height, 12345);
    // The connection manager finalises it again at teardown; give it a fresh record for that.
    m_peerman->InitializeNode(node, NODE_NETWORK);
}

TEST_F(HandshakeTest, FinishedOutboundPeerIsReportedToTheAddressManager)
{
    const int64_t now{1'700'000'000};
    SetMockTime(now);
    const struct {
        ConnectionType type;
        bool handshake;
        bool reported;
    } cases[]{
        {ConnectionType::OUTBOUND_FULL_RELAY, true, true},
        {ConnectionType::MANUAL, true, true},
        {ConnectionType::INBOUND, true, false},
        {ConnectionType::BLOCK_RELAY, true, false},
        {ConnectionType::OUTBOUND_FULL_RELAY, false, false},
    };
    // The address is stored with a time one day old, so a report, which sets it to the current
    // time, cannot be confused with the original entry.
    const int64_t known_since{now - 24 * 60 * 60};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c{cases[i]};
        const std::string address{"1.2.3." + std::to_string(i + 1) + ":8333"};
        SCOPED_TRACE(address + " " + ConnectionTypeToString(c.type) + (c.handshake ? "" : " before the handshake"));
        CAddress known{ResolveNumericService(address, 8333), NODE_NETWORK | NODE_WITNESS};
        known.nTime = NodeSeconds{std::chrono::seconds{known_since}};
        ASSERT_TRUE(m_addrman.Add({known}, ResolveNumericService("5.6.7.8:8333", 8333)));
        CNode& node{c.handshake ? ConnectPeer(c.type, FULL_SERVICES, NetPermissionFlags::None, PROTOCOL_VERSION, address)
                                : AddPeer(c.type, NetPermissionFlags::None, address)};
        ASSERT_EQ(node.m_handshake_done.load(), c.handshake);
        m_peerman->FinalizeNode(node);
        // Zero matches neither expected time, so an address missing from the list fails the check
        // instead of passing as unreported.
        int64_t stored{0};
        for (const CAddress& a : m_addrman.GetAddr(0, 0, std::nullopt, /*filtered=*/false)) {
            // Both sides are reduced to CService so that address and port alone are compared; the
            // stored time is the very thing that may have changed.
            if (CService{a} == CService{known}) stored = TicksSinceEpoch<std::chrono::seconds>(a.nTime);
        }
        EXPECT_EQ(stored, c.reported ? now : known_since);
        // The connection manager finalises it again at teardown; give it a fresh record for that.
        m_peerman->InitializeNode(node, NODE_NETWORK);
    }
}

} // namespace
