// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The encrypted transport, against a scripted peer built on the packet cipher (so that it can send
// garbage, decoys, odd message types and lengths) and against another transport.
//
// Transports live on the heap: their locks would otherwise reuse stack addresses of earlier tests'
// locks, which the thread sanitizer takes for one lock and reports as an order inversion.

#include <chainparams.h>
#include <crypto/sha256.h>
#include <key.h>
#include <net_transport.h>
#include <random.h>
#include <test/lib/hex.h>
#include <test/lib/scoped_chain.h>
#include <test/p2p/transport_test_util.h>
#include <test/util/log_capture.h>
#include <tinyformat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

// The same idea as a fixed test vector: seed 1 gives 1, 18, 35 and so on modulo 256, so a test can
// call this again with equal arguments to get the expected payload.
std::vector<uint8_t> Bytes(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 17 + seed);
    return v;
}

// Only a view; the bytes are not copied. It must not be used after the underlying vector is
// resized or erased from.
std::span<const std::byte> B(std::span<const uint8_t> s) { return std::as_bytes(s); }

using Received = ReceivedMessage;

/** Feeds bytes in random chunks, often tiny. */
bool Feed(Transport& t, std::span<const uint8_t> bytes, std::vector<Received>& out, FastRandomContext& rng)
{
    // Half of the chunks are 1 to 3 bytes and the others up to 5000, so splits fall inside keys,
    // lengths and tags as well as between packets. The added 1 keeps a chunk from being empty,
    // which would stall FeedTransport.
    return FeedTransport(t, bytes, out, [&rng](size_t) { return 1 + rng.RandomBelow(rng.RandomBits(1) ? 3 : 5000); });
}

/** Takes everything the transport has to send, marking it sent in random pieces. */
std::vector<uint8_t> Drain(Transport& t, FastRandomContext& rng)
{
    std::vector<uint8_t> out;
    while (true) {
        // Passing false says that no further message waits. The loop ends when nothing is pending,
        // so handshake bytes and a queued message are both collected in one call.
        const auto [bytes, more, type] = t.GetBytesToSend(false);
        if (bytes.empty()) break;
        // At least one byte is taken each time, so the loop makes progress. If 74 bytes are
        // pending and 30 are marked sent, the next call offers the other 44.
        const size_t n = std::min<size_t>(bytes.size(), 1 + rng.RandomBelow(bytes.size()));
        // The copy comes before MarkBytesSent, because marking may release the buffer that the
        // span points into.
        out.insert(out.end(), bytes.begin(), bytes.begin() + n);
        t.MarkBytesSent(n);
    }
    return out;
}

/** The other end of a connection, scripted byte by byte with the packet cipher. */
class ScriptedPeer
{
public:
    // The flag is this peer's own role and must be the opposite of the transport's. The calls have
    // an order: KeyAndGarbage, then Receive with at least the transport's 64-byte key, and only
    // then Terminator and Packet, since the cipher has no session keys before that.
    ScriptedPeer(bool initiating, FastRandomContext& rng)
        : m_initiating{initiating}, m_cipher{CreateRandomPrivateKey(), MakeEntropy(rng)}
    {
    }

    /** Our key, then garbage. */
    std::vector<uint8_t> KeyAndGarbage(std::vector<uint8_t> garbage)
    {
        // Kept because the first packet has to authenticate exactly these bytes.
        m_garbage = std::move(garbage);
        std::vector<uint8_t> out(EllSwiftPublicKey::size() + m_garbage.size());
        std::memcpy(out.data(), m_cipher.GetOurPubKey().data(), EllSwiftPublicKey::size());
        std::copy(m_garbage.begin(), m_garbage.end(), out.begin() + EllSwiftPublicKey::size());
        return out;
    }

    /** Reads what the transport sent: its key first (starting our cipher), then terminator and packets. */
    void Receive(std::span<const uint8_t> bytes)
    {
        // Input may arrive in any split. Each stage below removes what it has used from the front
        // and returns when too little is left, so the next call resumes there.
        m_in.insert(m_in.end(), bytes.begin(), bytes.end());
        if (!m_cipher.IsStarted()) {
            if (m_in.size() < 64) return;
            // The session keys depend on who initiated, so both ends must disagree on this flag to
            // agree on the keys.
            m_cipher.Start(EllSwiftPublicKey{B(std::span{m_in}.first(64))}, m_initiating);
            m_in.erase(m_in.begin(), m_in.begin() + 64);
        }
        if (!m_seen_terminator) {
            const auto term = m_cipher.GetReceiveGarbageTerminator();
            // The end index is exclusive and starts at 16, the terminator's length. The first
            // match wins: with 77 garbage bytes it is found at end = 93, and the 77 bytes before
            // it are the garbage.
            for (size_t end = 16; end <= m_in.size(); ++end) {
                if (std::memcmp(m_in.data() + end - 16, term.data(), 16) == 0) {
                    m_their_garbage.assign(m_in.begin(), m_in.begin() + end - 16);
                    m_in.erase(m_in.begin(), m_in.begin() + end);
                    m_seen_terminator = true;
                    // The first packet after the terminator is authenticated together with the
                    // garbage, so the garbage is held until that packet is opened.
                    m_aad = m_their_garbage;
                    break;
                }
            }
            if (!m_seen_terminator) return;
        }
        while (m_in.size() >= 3) {
            // Opening a length advances the length cipher, so it is done once for each packet. The
            // result is kept across calls while the rest of the packet is still on its way.
            if (!m_pending_len) m_pending_len = m_cipher.OpenLength(B(std::span{m_in}.first(3)));
            // EXPANSION is what a packet adds to its contents: 3 length bytes, 1 header byte and a
            // 16-byte tag. Contents of 9 bytes take 29 on the wire.
            if (m_in.size() < *m_pending_len + V2PacketCipher::EXPANSION) return;
            std::vector<std::byte> contents(*m_pending_len);
            bool ignore{false};
            // The three length bytes were already handled by OpenLength, so this covers the
            // contents plus the remaining 17 bytes of header and tag.
            const bool ok = m_cipher.OpenPacket(B(std::span{m_in}.subspan(3, *m_pending_len + 17)), B(m_aad), ignore, contents);
            EXPECT_TRUE(ok);
            // Later packets carry no additional data; leaving the garbage here would make the
            // second one fail.
            m_aad.clear();
            m_in.erase(m_in.begin(), m_in.begin() + *m_pending_len + V2PacketCipher::EXPANSION);
            // The next round must open the length of a new packet.
            m_pending_len.reset();
            EXPECT_FALSE(ignore); // the node sends no decoys
            m_packets.emplace_back(reinterpret_cast<const uint8_t*>(contents.data()),
                                   reinterpret_cast<const uint8_t*>(contents.data()) + contents.size());
        }
    }

    // Can be asked for only after Receive has started the cipher, as the terminator is derived
    // from the shared secret.
    std::vector<uint8_t> Terminator() const
    {
        const auto t = m_cipher.GetSendGarbageTerminator();
        return {reinterpret_cast<const uint8_t*>(t.data()), reinterpret_cast<const uint8_t*>(t.data()) + t.size()};
    }

    /** One packet; the first after the terminator carries our garbage as additional data. */
    std::vector<uint8_t> Packet(std::span<const uint8_t> contents, bool decoy = false)
    {
        std::vector<uint8_t> out(contents.size() + V2PacketCipher::EXPANSION);
        std::vector<uint8_t> aad;
        // The rule is tied to the first packet of any kind: if that is a decoy, the decoy
        // authenticates the garbage and the version packet after it does not.
        if (!m_garbage_used) aad = m_garbage;
        m_garbage_used = true;
        m_cipher.SealPacket(B(contents), B(aad), decoy, std::as_writable_bytes(std::span{out}));
        return out;
    }

    /** Only the encrypted length of a packet. */
    std::vector<uint8_t> LengthOnly(uint32_t len)
    {
        // Seal a dummy packet of that length would need the whole contents; the length cipher is
        // separate, so seal an empty packet and replace its length bytes by hand.
        std::vector<uint8_t> out(V2PacketCipher::EXPANSION);
        // No garbage is passed, so this suits a connection whose first packet has already been
        // sent. Sealing also advances the cipher by one packet.
        m_cipher.SealPacket({}, {}, false, std::as_writable_bytes(std::span{out}));
        // The length keystream of this packet is out[0..2] XOR 0.
        out[0] ^= static_cast<uint8_t>(len);
        // The length is little-endian. 4,000,014 is 0x3d090e, so the three bytes are XORed with
        // 0e, 09 and 3d.
        out[1] ^= static_cast<uint8_t>(len >> 8);
        out[2] ^= static_cast<uint8_t>(len >> 16);
        // The rest belongs to the empty packet and would not match the altered length.
        out.resize(3);
        return out;
    }

    /** An application message in the short or long form. */
    std::vector<uint8_t> Message(uint8_t short_id, std::span<const uint8_t> payload)
    {
        // The id is the first byte of the contents. Id 18 with 8 payload bytes gives 9 bytes of
        // contents.
        std::vector<uint8_t> contents{short_id};
        contents.insert(contents.end(), payload.begin(), payload.end());
        return Packet(contents);
    }
    std::vector<uint8_t> LongMessage(const std::string& field12, std::span<const uint8_t> payload)
    {
        std::vector<uint8_t> contents{0};
        std::string field = field12;
        field.resize(12, '\0');
        contents.insert(contents.end(), field.begin(), field.end());
        contents.insert(contents.end(), payload.begin(), payload.end());
        return Packet(contents);
    }

    const std::vector<std::vector<uint8_t>>& Packets() const { return m_packets; }
    const std::vector<uint8_t>& TheirGarbage() const { return m_their_garbage; }
    bool SeenTerminator() const { return m_seen_terminator; }
    V2PacketCipher& Cipher() { return m_cipher; }

private:
    static std::array<std::byte, 32> MakeEntropy(FastRandomContext& rng)
    {
        std::array<std::byte, 32> e;
        rng.FillRandom(e);
        return e;
    }

    bool m_initiating;
    V2PacketCipher m_cipher;
    // What we sent, which is the additional data of our first packet.
    std::vector<uint8_t> m_garbage;
    bool m_garbage_used{false};
    // Received bytes that are not used yet; the front is always the start of the stage Receive is
    // in.
    std::vector<uint8_t> m_in;
    bool m_seen_terminator{false};
    std::vector<uint8_t> m_their_garbage;
    // Not empty only between finding the terminator and opening the first packet, and even then
    // only if the transport sent garbage.
    std::vector<uint8_t> m_aad;
    // Set while a packet's length is known but its body is incomplete.
    std::optional<uint32_t> m_pending_len;
    // Decrypted contents in order of arrival. The first entry is the transport's version packet,
    // so messages start at the second.
    std::vector<std::vector<uint8_t>> m_packets;
};

// Callers rely on the braces: the elements of a braced list are evaluated from left to right, so
// several Packet calls in one list are sealed in the order in which they are sent. Ordinary
// function arguments give no such guarantee.
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

CSerializedNetMsg Msg(const std::string& type, std::vector<uint8_t> data)
{
    CSerializedNetMsg m;
    m.m_type = type;
    m.data = std::move(data);
    return m;
}

class V2TransportTest : public ::testing::Test
{
protected:
    const ScopedChain m_selected_chain{ChainKind::MAIN};
    NetDebugLogging m_net_logging;

    /** A responder transport that completed the handshake with a scripted initiator. */
    std::pair<std::unique_ptr<V2Transport>, std::unique_ptr<ScriptedPeer>> Handshaken(bool transport_initiates)
    {
        // The id 1 is the peer number that tests look for in the log lines.
        auto t = std::make_unique<V2Transport>(1, transport_initiates);
        // The peer takes the opposite role.
        auto peer = std::make_unique<ScriptedPeer>(!transport_initiates, m_rng);
        std::vector<Received> got;
        EXPECT_TRUE(Feed(*t, peer->KeyAndGarbage(Bytes(10, 1)), got, m_rng));
        // This hands the transport's key to the peer, which starts its cipher; asking for the
        // terminator on the next line depends on it.
        peer->Receive(Drain(*t, m_rng));
        // The empty packet is the peer's version packet. It ends the handshake and is not
        // delivered as a message, so the list must still be empty.
        EXPECT_TRUE(Feed(*t, Cat({peer->Terminator(), peer->Packet({})}), got, m_rng));
        EXPECT_TRUE(got.empty());
        return {std::move(t), std::move(peer)};
    }

    EllipticCurveContext m_context;
    // Fixed seeding repeats the chunk sizes from run to run. Keys made with CreateRandomPrivateKey
    // do not draw on this generator.
    FastRandomContext m_rng{/*deterministic=*/true};
};

} // namespace

TEST_F(V2TransportTest, TwoTransportsExchangeMessages)
{
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        // The two garbage lengths always add up to 4095. The first two rounds test the extremes 0
        // and 4095 in both directions, the later ones a random split.
        const size_t garbage_len = round == 0 ? 0 : round == 1 ? 4095 : m_rng.RandomBelow(4096);
        const CKey ka = CreateRandomPrivateKey();
        const CKey kb = CreateRandomPrivateKey();
        std::array<std::byte, 32> ent{};
        auto a_owner = std::make_unique<V2Transport>(1, true, ka, ent, Bytes(garbage_len, 3));
        V2Transport& a = *a_owner;
        auto b_owner = std::make_unique<V2Transport>(2, false, kb, ent, Bytes(4095 - garbage_len, 4));
        V2Transport& b = *b_owner;
        EXPECT_EQ(a.GetInfo().transport_type, TransportKind::DETECTING);
        EXPECT_EQ(b.GetInfo().transport_type, TransportKind::DETECTING);

        std::vector<CSerializedNetMsg> to_b, to_a;
        const std::vector<std::string> types{"version", "verack", "inv", "tx", "block", "abcdefghijkl", "sendtxrcncl", "x"};
        // Twenty messages run through the eight types, some with a short id and some without. The
        // one at index 7 may reach almost 300,000 bytes, so it needs many chunks. The other
        // direction starts three types later.
        for (size_t i = 0; i < 20; ++i) {
            to_b.push_back(Msg(types[i % types.size()], Bytes(m_rng.RandomBelow(i == 7 ? 300000 : 2000), uint8_t(i))));
            to_a.push_back(Msg(types[(i + 3) % types.size()], Bytes(m_rng.RandomBelow(100), uint8_t(i + 1))));
        }
        std::vector<Received> at_a, at_b;
        size_t next_b = 0, next_a = 0;
        // The step limit turns a stalled exchange into a failed size check instead of an endless
        // loop.
        for (int step = 0; step < 200 && (at_b.size() < to_b.size() || at_a.size() < to_a.size()); ++step) {
            if (next_b < to_b.size()) {
                // An accepted message has its data moved out, so a copy is offered and the
                // original stays for the comparison. The index moves on only after acceptance: a
                // message refused during the handshake is offered again in the next step.
                auto copy = to_b[next_b].Duplicate();
                if (a.SetMessageToSend(copy)) ++next_b;
            }
            if (next_a < to_a.size()) {
                auto copy = to_a[next_a].Duplicate();
                if (b.SetMessageToSend(copy)) ++next_a;
            }
            ASSERT_TRUE(Feed(b, Drain(a, m_rng), at_b, m_rng));
            ASSERT_TRUE(Feed(a, Drain(b, m_rng), at_a, m_rng));
        }
        ASSERT_EQ(at_b.size(), to_b.size());
        ASSERT_EQ(at_a.size(), to_a.size());
        for (size_t i = 0; i < to_b.size(); ++i) {
            EXPECT_EQ(at_b[i].type, to_b[i].m_type);
            EXPECT_EQ(at_b[i].payload, to_b[i].data);
            EXPECT_FALSE(at_b[i].rejected);
            const bool short_form = ShortMessageIdMap.contains(to_b[i].m_type);
            // A short id takes 1 byte, the long form 13 (a zero and the 12-byte type), and the
            // packet adds 20. With 100 payload bytes, "inv" comes to 121 and "version" to 133.
            EXPECT_EQ(at_b[i].raw_size, to_b[i].data.size() + (short_form ? 1 : 13) + 20);
        }
        for (size_t i = 0; i < to_a.size(); ++i) {
            EXPECT_EQ(at_a[i].type, to_a[i].m_type);
            EXPECT_EQ(at_a[i].payload, to_a[i].data);
        }
        const auto ia = a.GetInfo();
        const auto ib = b.GetInfo();
        EXPECT_EQ(ia.transport_type, TransportKind::V2);
        EXPECT_EQ(ib.transport_type, TransportKind::V2);
        ASSERT_TRUE(ia.session_id && ib.session_id);
        // Both ends derive the id from the same key exchange, so equal ids show that they share
        // one session.
        EXPECT_EQ(*ia.session_id, *ib.session_id);
    }
}

TEST_F(V2TransportTest, ScriptedPeerSeesKeyGarbageTerminatorAndVersion)
{
    for (const bool transport_initiates : {true, false}) {
        SCOPED_TRACE(transport_initiates);
        const CKey key = CreateRandomPrivateKey();
        std::array<std::byte, 32> ent{};
        const auto garbage = Bytes(77, 5);
        auto t_owner = std::make_unique<V2Transport>(1, transport_initiates, key, ent, garbage);
        V2Transport& t = *t_owner;
        ScriptedPeer peer{!transport_initiates, m_rng};
        const auto initial = Drain(t, m_rng);
        // An initiator sends its key and garbage at once; a responder waits for the peer's first bytes.
        EXPECT_EQ(initial.size(), transport_initiates ? 64u + 77u : 0u);
        std::vector<Received> got;
        ASSERT_TRUE(Feed(t, peer.KeyAndGarbage(Bytes(300, 6)), got, m_rng));
        // For a responder this is empty and changes nothing; its key comes with the next Drain.
        peer.Receive(initial);
        peer.Receive(Drain(t, m_rng));
        ASSERT_TRUE(peer.SeenTerminator());
        EXPECT_EQ(peer.TheirGarbage(), garbage);
        // No message was queued, so the transport sends its version packet by itself once it knows
        // the peer's key.
        ASSERT_EQ(peer.Packets().size(), 1u); // the version packet, empty
        EXPECT_TRUE(peer.Packets()[0].empty());

        // Decoys before and after our version packet are skipped; the version contents are ignored.
        EXPECT_EQ(t.GetInfo().transport_type, TransportKind::DETECTING);
        // The first decoy authenticates the 300 garbage bytes. The 9-byte packet is the first that
        // is not a decoy, so it counts as the version packet, and id 18 after it is the only
        // application message.
        const auto stream = Cat({peer.Terminator(), peer.Packet(Bytes(5, 1), /*decoy=*/true), peer.Packet(Bytes(3, 2), true),
                                 peer.Packet(Bytes(9, 9)), peer.Packet(Bytes(100, 3), true),
                                 peer.Message(18, Bytes(8, 4)), peer.Packet({}, true)});
        ASSERT_TRUE(Feed(t, stream, got, m_rng));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].type, "ping");
        EXPECT_EQ(got[0].payload, Bytes(8, 4));
        const auto info = t.GetInfo();
        EXPECT_EQ(info.transport_type, TransportKind::V2);
        ASSERT_TRUE(info.session_id);
        EXPECT_EQ(HexOf(*info.session_id), HexOf(peer.Cipher().GetSessionID()));

        // Our messages: short ids where there is one, else the long form.
        for (const auto& [type, expected_prefix] : std::vector<std::pair<std::string, std::string>>{
                 {"inv", "0e"}, {"addrv2", "1c"}, {"version", "0076657273696f6e0000000000"}, {"sendtxrcncl", "0073656e64747872636e636c00"}}) {
            auto m = Msg(type, Bytes(4, 8));
            ASSERT_TRUE(t.SetMessageToSend(m));
            EXPECT_TRUE(m.data.empty());
            // Each message is drained before the next is set, because the transport may refuse a
            // new one while the old is still pending.
            peer.Receive(Drain(t, m_rng));
            // 0e and 1c are the ids 14 and 28. The long prefixes are a zero byte and the type
            // padded to 12 bytes: "version" has 7 letters and 5 zeros.
            EXPECT_EQ(HexOf(peer.Packets().back()), expected_prefix + HexOf(Bytes(4, 8)));
        }
    }
}

TEST_F(V2TransportTest, ShortIdsAndLongForms)
{
    // The expected payload size is compared only when a type is expected.
    struct Case {
        std::vector<uint8_t> contents;
        std::optional<std::string> type; // nothing: rejected
        size_t payload;
    };
    std::vector<uint8_t> long_ok{0};
    for (char c : std::string{"abcdefghijkl"}) long_ok.push_back(static_cast<uint8_t>(c));
    long_ok.push_back(7);
    std::vector<uint8_t> long_bad = long_ok;
    // Index 0 is the zero that marks the long form, so index 3 is the third letter, "c".
    long_bad[3] = 128;
    // A letter after a zero: the padding has to run to the end of the field.
    std::vector<uint8_t> long_gap{0, 'a', 0, 'b', 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Byte 127 is accepted here, while the plaintext transport rejects a type that contains it.
    std::vector<uint8_t> long_del{0, 'a', 127, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // An empty type is not the same as no type: ids 29 and 32 are delivered with an empty name and
    // not rejected, while 33 and 255 are rejected. Contents without even an id byte are rejected
    // too.
    const std::vector<Case> cases{
        {{14, 1, 2}, "inv", 2},
        {{1}, "addr", 0},
        {{28, 5}, "addrv2", 1},
        {{29, 5}, "", 1},
        {{32}, "", 0},
        {{33, 1}, std::nullopt, 0},
        {{255}, std::nullopt, 0},
        {{}, std::nullopt, 0},
        {long_ok, "abcdefghijkl", 1},
        {long_bad, std::nullopt, 0},
        {long_gap, std::nullopt, 0},
        {long_del, "a\x7f", 0},
        {{0, 'p', 'i', 'n', 'g'}, std::nullopt, 0}, // fewer than 12 type bytes
    };
    // All cases share one connection, so a rejected packet must leave both ciphers in step or each
    // later case would fail.
    auto [t, peer] = Handshaken(false);
    for (const auto& c : cases) {
        SCOPED_TRACE(HexOf(c.contents));
        LogCapture log;
        std::vector<Received> got;
        ASSERT_TRUE(Feed(*t, Cat({peer->Packet(c.contents), peer->Message(18, Bytes(8, 1))}), got, m_rng));
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].rejected, !c.type.has_value());
        // The raw size is set for rejected messages as well; empty contents give 20.
        EXPECT_EQ(got[0].raw_size, c.contents.size() + 20);
        if (c.type) {
            EXPECT_EQ(got[0].type, *c.type);
            EXPECT_EQ(got[0].payload.size(), c.payload);
        } else {
            EXPECT_TRUE(got[0].type.empty());
            EXPECT_TRUE(log.Contains(tinyformat::formatString("V2 transport error: invalid message type (%u bytes contents), peer=1", c.contents.size())));
        }
        // The connection carries on.
        EXPECT_FALSE(got[1].rejected);
        EXPECT_EQ(got[1].type, "ping");
    }
}

TEST_F(V2TransportTest, PacketLengthLimit)
{
    {
        auto [t, peer] = Handshaken(false);
        // The largest contents allowed: a 13-byte long-form type plus 4,000,000 bytes. The short
        // form used here spends only 1 byte on the type, which leaves 4,000,012 for the payload.
        std::vector<uint8_t> contents(4'000'013);
        contents[0] = 2; // "block"
        std::vector<Received> got;
        ASSERT_TRUE(Feed(*t, peer->Packet(contents), got, m_rng));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].type, "block");
        EXPECT_EQ(got[0].payload.size(), 4'000'012u);
    }
    LogCapture log;
    auto [t, peer] = Handshaken(false);
    const auto len = peer->LengthOnly(4'000'014);
    std::span<const uint8_t> span{len};
    // The three length bytes are enough to fail, so an oversized packet is refused before any of
    // its body arrives.
    EXPECT_FALSE(t->ReceivedBytes(span));
    EXPECT_TRUE(log.Contains("V2 transport error: packet too large (4000014 bytes), peer=1"));
}

TEST_F(V2TransportTest, GarbageTerminatorSearch)
{
    // 4095 garbage bytes, terminator split over single-byte calls: accepted.
    {
        auto t_owner = std::make_unique<V2Transport>(1, false);
        V2Transport& t = *t_owner;
        ScriptedPeer peer{true, m_rng};
        std::vector<Received> got;
        // A fatal assertion in here leaves only the lambda, not the test. A completed message is
        // fetched at once, since the transport takes no more bytes while one is waiting.
        const auto by_byte = [&](const std::vector<uint8_t>& stream) {
            for (size_t i = 0; i < stream.size(); ++i) {
                std::span<const uint8_t> one{&stream[i], 1};
                ASSERT_TRUE(t.ReceivedBytes(one)) << i;
                EXPECT_TRUE(one.empty());
                if (t.ReceivedMessageComplete()) {
                    bool reject;
                    // The braced list is evaluated from left to right, so GetReceivedMessage
                    // writes the reject flag before it is read.
                    got.push_back({t.GetReceivedMessage({}, reject).m_type, {}, reject, 0});
                }
            }
        };
        by_byte(peer.KeyAndGarbage(Bytes(4095, 2)));
        // The peer needs the transport's key before it can compute the terminator used on the next
        // line.
        peer.Receive(Drain(t, m_rng));
        by_byte(Cat({peer.Terminator(), peer.Packet({}), peer.Message(14, Bytes(3, 3))}));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].type, "inv");
    }
    // No terminator: the 4111th byte after the key fails.
    LogCapture log;
    auto t_owner = std::make_unique<V2Transport>(4, false);
    V2Transport& t = *t_owner;
    ScriptedPeer peer{true, m_rng};
    // 4111 is the 4095 bytes of garbage allowed plus the 16 of a terminator. The first 4110 may
    // still end in a valid one; at the last byte no position is left.
    const auto stream = peer.KeyAndGarbage(Bytes(4111, 9));
    std::span<const uint8_t> head{stream.data(), 64 + 4110};
    std::vector<Received> got;
    ASSERT_TRUE(Feed(t, head, got, m_rng));
    std::span<const uint8_t> last{stream.data() + 64 + 4110, 1};
    EXPECT_FALSE(t.ReceivedBytes(last));
    EXPECT_TRUE(log.Contains("V2 transport error: missing garbage terminator, peer=4"));
}

TEST_F(V2TransportTest, BrokenPacketFails)
{
    LogCapture log;
    auto [t, peer] = Handshaken(true);
    auto packet = peer->Message(18, Bytes(8, 1));
    // This changes the tag only. The length still opens as 9 (one id byte and 8 payload bytes), so
    // the failure comes from authentication once the whole packet is there.
    packet.back() ^= 1;
    std::vector<Received> got;
    EXPECT_FALSE(Feed(*t, packet, got, m_rng));
    EXPECT_TRUE(log.Contains("V2 transport error: packet decryption failure (9 bytes), peer=1"));

    // Garbage that differs from what the version packet was authenticated with.
    auto t2_owner = std::make_unique<V2Transport>(2, false);
    V2Transport& t2 = *t2_owner;
    ScriptedPeer peer2{true, m_rng};
    auto key_and_garbage = peer2.KeyAndGarbage(Bytes(20, 1));
    // The peer keeps the unchanged garbage and authenticates that. The key in bytes 0 to 63 is
    // intact, so the terminator still matches and the difference shows only when the first packet
    // is opened.
    key_and_garbage[64] ^= 1; // first garbage byte
    ASSERT_TRUE(Feed(t2, key_and_garbage, got, m_rng));
    peer2.Receive(Drain(t2, m_rng));
    EXPECT_FALSE(Feed(t2, Cat({peer2.Terminator(), peer2.Packet({})}), got, m_rng));
}

TEST_F(V2TransportTest, ResponderFallsBackToPlaintext)
{
    auto t_owner = std::make_unique<V2Transport>(1, false);
    V2Transport& t = *t_owner;
    std::vector<Received> got;
    const auto version = V1Frame("version", Bytes(100, 1));
    const auto stream = Cat({version, V1Frame("verack", {})});
    // The whole first header in one call: the prefix is taken, the rest goes to the fallback next.
    std::span<const uint8_t> span{stream};
    ASSERT_TRUE(t.ReceivedBytes(span));
    // The prefix is 16 bytes: the 4-byte message start and the 12-byte field holding "version".
    // The remaining bytes of the span are fed below, and the first message still arrives whole, so
    // the prefix is not lost.
    EXPECT_EQ(span.size(), stream.size() - 16);
    EXPECT_EQ(t.GetInfo().transport_type, TransportKind::V1);
    ASSERT_TRUE(Feed(t, span, got, m_rng));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].type, "version");
    EXPECT_EQ(got[0].payload, Bytes(100, 1));
    EXPECT_EQ(got[1].type, "verack");
    EXPECT_FALSE(t.ShouldReconnectV1());

    // Nothing of the key was queued; our messages go out in plaintext.
    auto m = Msg("verack", {});
    ASSERT_TRUE(t.SetMessageToSend(m));
    // Exact equality also shows that no key or garbage bytes come before the frame.
    EXPECT_EQ(HexOf(Drain(t, m_rng)), HexOf(V1Frame("verack", {})));
}

TEST_F(V2TransportTest, PrefixMismatchStartsTheKeyExchange)
{
    auto t_owner = std::make_unique<V2Transport>(1, false);
    V2Transport& t = *t_owner;
    ScriptedPeer peer{true, m_rng};
    auto key = peer.KeyAndGarbage({});
    // The XOR guarantees a mismatch whatever the random key was. The peer's cipher is not used
    // afterwards, so altering its key has no effect here.
    key[0] = CurrentChainParams().MessageStart()[0] ^ 1; // differs at the first byte
    std::span<const uint8_t> first{key.data(), 1};
    ASSERT_TRUE(t.ReceivedBytes(first));
    const auto [bytes, more, type] = t.GetBytesToSend(false);
    // This transport was given no garbage, so the test sets only the lower bound, the 64-byte key.
    EXPECT_GE(bytes.size(), 64u); // our key is queued at once
    EXPECT_TRUE(type.empty());    // handshake bytes carry no message type
}

TEST_F(V2TransportTest, PlaintextPeerOfAnotherNetworkFails)
{
    LogCapture log;
    auto t_owner = std::make_unique<V2Transport>(5, false);
    V2Transport& t = *t_owner;
    const MessageStartBytes other{0xf9, 0xbe, 0xb4, 0xd9};
    const auto stream = V1Frame("version", Bytes(100, 1), {}, {}, other);
    std::vector<Received> got;
    // With a foreign message start the bytes could still be a key. Only the 16th completes the
    // type field and shows a plaintext "version" header, so 15 bytes pass.
    std::span<const uint8_t> head{stream.data(), 15};
    ASSERT_TRUE(Feed(t, head, got, m_rng));
    std::span<const uint8_t> sixteenth{stream.data() + 15, 1};
    EXPECT_FALSE(t.ReceivedBytes(sixteenth));
    EXPECT_TRUE(log.Contains("V2 transport error: V1 peer with wrong MessageStart f9beb4d9"));
}

TEST_F(V2TransportTest, ReconnectWithV1OnlyAfterTwentyFourBytesAndNothingBack)
{
    auto t_owner = std::make_unique<V2Transport>(1, true);
    V2Transport& t = *t_owner;
    EXPECT_FALSE(t.ShouldReconnectV1());
    // Only the count matters here. The limit is a plaintext header's length: a plaintext peer
    // reports a wrong message start at the 24th byte, so after 23 bytes it would still be waiting.
    t.MarkBytesSent(23);
    EXPECT_FALSE(t.ShouldReconnectV1());
    t.MarkBytesSent(1);
    EXPECT_TRUE(t.ShouldReconnectV1());
    // Once the peer sent anything, a plaintext retry would not help.
    const std::vector<uint8_t> one{0x42};
    std::span<const uint8_t> span{one};
    ASSERT_TRUE(t.ReceivedBytes(span));
    EXPECT_FALSE(t.ShouldReconnectV1());

    auto responder_owner = std::make_unique<V2Transport>(2, false);
    V2Transport& responder = *responder_owner;
    // A responder has nothing queued before the peer's first bytes, so zero is all it could have
    // sent.
    responder.MarkBytesSent(0);
    EXPECT_FALSE(responder.ShouldReconnectV1());
}

TEST_F(V2TransportTest, MessagesWaitForTheHandshake)
{
    // The garbage is fixed at 10 bytes so that the pending size is known: 64 + 10 = 74.
    auto t_owner = std::make_unique<V2Transport>(1, true, CreateRandomPrivateKey(), std::array<std::byte, 32>{}, Bytes(10, 1));
    V2Transport& t = *t_owner;
    auto m = Msg("ping", Bytes(8, 1));
    EXPECT_FALSE(t.SetMessageToSend(m)); // peer key not yet known
    EXPECT_EQ(m.data.size(), 8u);         // untouched
    const auto [bytes, more, type] = t.GetBytesToSend(true);
    // Although a message is waiting, it could not be sent after these bytes, because the peer's
    // key is still missing.
    EXPECT_FALSE(more); // not ready for the next message
    EXPECT_EQ(bytes.size(), 74u);
    // The buffer record plus the rounded block of 74 bytes: 16 x floor(105 / 16) = 96.
    EXPECT_EQ(t.GetSendMemoryUsage(), sizeof(std::vector<uint8_t>) + 96);
}

TEST_F(V2TransportTest, ShortIdTable)
{
    EXPECT_EQ(ShortMessageIdMap.size(), 28u);
    EXPECT_EQ(ShortMessageIdMap.at("addr"), 1);
    EXPECT_EQ(ShortMessageIdMap.at("cmpctblock"), 4);
    EXPECT_EQ(ShortMessageIdMap.at("tx"), 21);
    EXPECT_EQ(ShortMessageIdMap.at("addrv2"), 28);
    // The ids that decode to an empty name, such as 29, have no entry, so an empty type cannot be
    // turned into an id.
    EXPECT_FALSE(ShortMessageIdMap.contains(""));
    // These types go out in the long form. The 28 types with an id and these seven match the total
    // of 35 below.
    for (const char* t : {"version", "verack", "getaddr", "sendaddrv2", "sendheaders", "wtxidrelay", "sendtxrcncl"}) {
        EXPECT_FALSE(ShortMessageIdMap.contains(t)) << t;
    }
    EXPECT_EQ(PEER_MESSAGE_TYPES.size(), 35u);
    EXPECT_EQ(PEER_MESSAGE_TYPES.front(), "version");
    EXPECT_EQ(PEER_MESSAGE_TYPES.back(), "sendtxrcncl");
}
