// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <net_transport.h>

#include <chainparams.h>
#include <crypto/common.h>
#include <crypto/hex_base.h>
#include <logging.h>
#include <memusage.h>
#include <random.h>
#include <util/check.h>
#include <util/strencodings.h>

#include <algorithm>
#include <cstring>

namespace {
//! How far the payload buffer may grow beyond the bytes that have arrived.
constexpr size_t MAX_PAYLOAD_RESERVE_AHEAD{256 * 1024};

std::span<const std::byte> AsBytes(std::span<const uint8_t> s) { return std::as_bytes(s); }
std::span<std::byte> AsWritableBytes(std::span<uint8_t> s) { return std::as_writable_bytes(s); }
} // namespace

namespace {
/** The heap block of a record's text, 0 while the text lives inside the record. */
size_t TextHeapUsage(const std::string& text, const void* record, size_t record_size)
{
    // Short strings keep their characters in a buffer inside the std::string object, so data()
    // pointing within the record means there is no separate heap block. The record size is already
    // counted by the caller, and adding anything here would count those bytes twice.
    const char* begin = static_cast<const char*>(record);
    const bool inline_text = text.data() >= begin && text.data() < begin + record_size;
    // capacity() leaves out the terminating null character, which the allocation does hold, hence
    // the extra one.
    return inline_text ? 0 : HeapBlockUsage(text.capacity() + 1);
}
} // namespace

size_t CSerializedNetMsg::MemoryUsage() const noexcept
{
    return sizeof(*this) + HeapBlockUsage(data.capacity()) + TextHeapUsage(m_type, this, sizeof(*this));
}

size_t CNetMessage::MemoryUsage() const noexcept
{
    // The stream's payload lives in a separately allocated vector, so both the vector object and
    // its block are added to the record itself.
    return sizeof(*this) + sizeof(DataStream::vector_type) + HeapBlockUsage(m_recv.capacity()) +
           TextHeapUsage(m_type, this, sizeof(*this));
}

// ----------------------------------------------------------------------------------------------
// V1Transport

V1Transport::V1Transport(const NodeId node_id) noexcept
    : m_magic_bytes{CurrentChainParams().MessageStart()}, m_node_id{node_id}
{
    // Reset() asserts that the receive lock is held, so it is taken even during construction.
    LOCK(m_recv_mutex);
    Reset();
}

Transport::Info V1Transport::GetInfo() const noexcept
{
    return {.transport_type = TransportKind::V1, .session_id = {}};
}

// Puts the receive side back to waiting for the first byte of a header. It runs at construction,
// after a header error and after each message is taken out, so every field that describes a
// message in progress has to be cleared here.
void V1Transport::Reset()
{
    AssertLockHeld(m_recv_mutex);
    m_header_buffer.clear();
    // readHeader() copies straight into this buffer at an offset, so it must have its full size
    // before the first byte arrives.
    m_header_buffer.resize(PeerMessageHeader::HEADER_SIZE);
    m_header_pos = 0;
    m_in_data = false;
    // Hand the memory back rather than only clearing it (the allocator wipes it).
    SerializeData{}.swap(m_payload_buffer);
    m_data_pos = 0;
    m_data_hash.SetNull();
    m_hasher = HashWriter{};
}

// Collects header bytes across as many calls as needed and checks the header once it is whole.
// Returns the number of bytes consumed, or -1 if the header is refused. If 10 bytes arrive first,
// m_header_pos becomes 10, the call returns 10, and the next one copies at most HEADER_SIZE - 10.
// Bytes beyond the header are left for readPayload().
int V1Transport::readHeader(std::span<const uint8_t> msg_bytes)
{
    AssertLockHeld(m_recv_mutex);
    const uint32_t remaining = PeerMessageHeader::HEADER_SIZE - m_header_pos;
    const uint32_t copy_bytes = static_cast<uint32_t>(std::min<size_t>(remaining, msg_bytes.size()));
    std::memcpy(&m_header_buffer[m_header_pos], msg_bytes.data(), copy_bytes);
    m_header_pos += copy_bytes;
    if (m_header_pos < PeerMessageHeader::HEADER_SIZE) return copy_bytes;

    // Deserializing can throw, and the error is turned into -1 here so that ReceivedBytes() can
    // reset and report failure in the usual way.
    try {
        m_header_buffer >> m_header;
    } catch (const std::exception&) {
        LogDebug(VXLog::NET, "Header error: Unable to deserialize, peer=%d\n", m_node_id);
        return -1;
    }
    if (m_header.m_message_start != m_magic_bytes) {
        LogDebug(VXLog::NET, "Header error: Wrong MessageStart %s received, peer=%d\n",
                 HexStrOf(std::span<const unsigned char>{m_header.m_message_start}), m_node_id);
        return -1;
    }
    // Must come before m_in_data is set: readPayload() uses the announced size as the upper bound
    // of its buffer and in 32-bit arithmetic.
    if (m_header.m_payload_size > MAX_PROTOCOL_MESSAGE_LENGTH) {
        LogDebug(VXLog::NET, "Header error: Size too large (%s, %u bytes), peer=%d\n",
                 SanitizeToSafeChars(m_header.GetMessageType()), m_header.m_payload_size, m_node_id);
        return -1;
    }
    m_in_data = true;
    return copy_bytes;
}

// Copies as much of the span as the current message still needs and returns that count. Once the
// payload is complete, remaining is 0, so nothing is consumed and bytes of the following message
// stay in the caller's span until this one has been taken out.
int V1Transport::readPayload(std::span<const uint8_t> msg_bytes)
{
    AssertLockHeld(m_recv_mutex);
    const uint32_t remaining = m_header.m_payload_size - m_data_pos;
    const uint32_t copy_bytes = static_cast<uint32_t>(std::min<size_t>(remaining, msg_bytes.size()));
    // Example: with 1,000,000 bytes announced and 1,000 received in the first call, the buffer
    // grows to 1,000 + 262,144 = 263,144 bytes. Near the end the announced size caps it, so a
    // complete payload fills the buffer exactly.
    if (m_payload_buffer.size() < size_t{m_data_pos} + copy_bytes) {
        // Grow with the data that arrives, never far beyond it, whatever size the header announced.
        m_payload_buffer.resize(std::min<size_t>(m_header.m_payload_size, size_t{m_data_pos} + copy_bytes + MAX_PAYLOAD_RESERVE_AHEAD));
    }
    const auto chunk = AsBytes(msg_bytes.first(copy_bytes));
    // Hashing each chunk on arrival means the checksum needs no second pass over the payload, and
    // still works after the buffer has been moved into the message.
    m_hasher.write(chunk);
    // An empty payload may leave both pointers null, which memcpy does not permit even for a
    // length of zero.
    if (copy_bytes > 0) std::memcpy(m_payload_buffer.data() + m_data_pos, chunk.data(), copy_bytes);
    m_data_pos += copy_bytes;
    return copy_bytes;
}

// Consumes one step only, either header or payload bytes, and advances the span past them. Callers
// repeat the call while bytes remain and no message is complete. On false the partial message is
// dropped and the span is left as it was.
bool V1Transport::ReceivedBytes(std::span<const uint8_t>& msg_bytes)
{
    AssertLockNotHeld(m_recv_mutex);
    LOCK(m_recv_mutex);
    const int ret = m_in_data ? readPayload(msg_bytes) : readHeader(msg_bytes);
    if (ret < 0) {
        Reset();
        return false;
    }
    msg_bytes = msg_bytes.subspan(static_cast<size_t>(ret));
    return true;
}

const uint256& V1Transport::GetMessageHash() const
{
    AssertLockHeld(m_recv_mutex);
    Assert(CompleteInternal());
    // A null hash marks "not computed yet", so repeated calls finalize the hasher once. Reset()
    // restores the null value for the next message.
    if (m_data_hash.IsNull()) m_data_hash = m_hasher.DoubleHash();
    return m_data_hash;
}

// Hands over the completed message and readies the transport for the next header. A wrong checksum
// or invalid type only sets reject_message; the message is still returned with its sizes filled
// in, and the receive state is reset in both cases.
CNetMessage V1Transport::GetReceivedMessage(const std::chrono::microseconds time, bool& reject_message)
{
    AssertLockNotHeld(m_recv_mutex);
    LOCK(m_recv_mutex);
    reject_message = false;
    Assert(CompleteInternal());

    CNetMessage msg{DataStream{std::move(m_payload_buffer)}};
    msg.m_type = m_header.GetMessageType();
    msg.m_time = time;
    msg.m_message_size = m_header.m_payload_size;
    msg.m_raw_message_size = m_header.m_payload_size + PeerMessageHeader::HEADER_SIZE;

    // This refers to m_data_hash itself, which Reset() sets to null, so every use of it has to
    // come before that call.
    const uint256& hash = GetMessageHash();
    AddRandomEvent(ReadLE32(hash.begin()));

    if (std::memcmp(hash.begin(), m_header.m_checksum, PeerMessageHeader::CHECKSUM_SIZE) != 0) {
        LogDebug(VXLog::NET, "Header error: Wrong checksum (%s, %u bytes), expected %s was %s, peer=%d\n",
                 SanitizeToSafeChars(msg.m_type), msg.m_message_size,
                 HexStrOf(std::span<const unsigned char>{hash.begin(), PeerMessageHeader::CHECKSUM_SIZE}),
                 HexStrOf(std::span<const unsigned char>{m_header.m_checksum}), m_node_id);
        reject_message = true;
    } else if (!m_header.HasValidMessageType()) {
        LogDebug(VXLog::NET, "Header error: Invalid message type (%s, %u bytes), peer=%d\n",
                 SanitizeToSafeChars(msg.m_type), msg.m_message_size, m_node_id);
        reject_message = true;
    }
    Reset();
    return msg;
}

// Accepts a message only when the previous one has been sent in full. On false the caller's
// message is untouched and can be offered again later; on true its contents have been moved out.
bool V1Transport::SetMessageToSend(CSerializedNetMsg& msg) noexcept
{
    AssertLockNotHeld(m_send_mutex);
    LOCK(m_send_mutex);
    if (m_sending_header || m_bytes_sent < m_message_to_send.data.size()) return false;

    HashWriter hasher;
    hasher.write(std::as_bytes(std::span{msg.data}));
    const uint256 hash = hasher.DoubleHash();
    // The header takes its type and length from msg, so it has to be built before msg is moved
    // away below.
    PeerMessageHeader hdr{m_magic_bytes, msg.m_type, static_cast<uint32_t>(msg.data.size())};
    std::memcpy(hdr.m_checksum, hash.begin(), PeerMessageHeader::CHECKSUM_SIZE);

    m_header_to_send.clear();
    ByteVectorWriter{m_header_to_send, 0} << hdr;

    m_message_to_send = std::move(msg);
    m_sending_header = true;
    m_bytes_sent = 0;
    return true;
}

// Returns the unsent part of the header first and of the payload afterwards, never both in one
// span. The span points into this object's buffers, so it must not be used after a later
// MarkBytesSent() or SetMessageToSend() changes them.
Transport::BytesToSend V1Transport::GetBytesToSend(bool have_next_message) const noexcept
{
    AssertLockNotHeld(m_send_mutex);
    LOCK(m_send_mutex);
    if (m_sending_header) {
        // While the header is going out, a non-empty payload also counts as more to come, even if
        // no further message is queued.
        return {std::span{m_header_to_send}.subspan(m_bytes_sent),
                have_next_message || !m_message_to_send.data.empty(), m_message_to_send.m_type};
    }
    return {std::span{m_message_to_send.data}.subspan(m_bytes_sent), have_next_message, m_message_to_send.m_type};
}

// m_bytes_sent is an offset into whichever part is being sent. For a 100-byte payload it climbs to
// the header size, returns to 0, climbs to 100 and returns to 0. With an empty payload, finishing
// the header finishes the message.
void V1Transport::MarkBytesSent(size_t bytes_sent) noexcept
{
    AssertLockNotHeld(m_send_mutex);
    LOCK(m_send_mutex);
    m_bytes_sent += bytes_sent;
    if (m_sending_header && m_bytes_sent == m_header_to_send.size()) {
        m_sending_header = false;
        m_bytes_sent = 0;
    } else if (!m_sending_header && m_bytes_sent == m_message_to_send.data.size()) {
        // Releases the payload memory and leaves size 0, which together with the zeroed offset
        // lets SetMessageToSend() accept the next message.
        std::vector<unsigned char>{}.swap(m_message_to_send.data);
        m_bytes_sent = 0;
    }
}

size_t V1Transport::GetSendMemoryUsage() const noexcept
{
    AssertLockNotHeld(m_send_mutex);
    LOCK(m_send_mutex);
    return m_message_to_send.MemoryUsage();
}

// ----------------------------------------------------------------------------------------------
// Short message ids of the encrypted transport

const std::array<std::string, 33> ShortMessageIds{
    "", // the long form: a zero byte and 12 type bytes
    "addr", "block", "blocktxn", "cmpctblock", "feefilter", "filteradd", "filterclear", "filterload",
    "getblocks", "getblocktxn", "getdata", "getheaders", "headers", "inv", "mempool", "merkleblock",
    "notfound", "ping", "pong", "sendcmpct", "tx", "getcfilters", "cfilter", "getcfheaders", "cfheaders",
    "getcfcheckpt", "cfcheckpt", "addrv2",
    // Unassigned: received as an empty type, which the message processor treats as unknown.
    "", "", "", ""};

// Inverse of ShortMessageIds, used when sending. It has to stay below that array: objects in one
// source file are initialized in order of definition, and this initializer reads the strings.
const std::unordered_map<std::string, uint8_t> ShortMessageIdMap{[] {
    std::unordered_map<std::string, uint8_t> map;
    // The unassigned ids carry no type, so only ids 1 to 28 are ever sent.
    for (size_t id = 1; id <= 28; ++id) {
        map.emplace(ShortMessageIds[id], static_cast<uint8_t>(id));
    }
    return map;
}()};

// ----------------------------------------------------------------------------------------------
// V2Transport

namespace {
CKey MakeEphemeralKey() { return CreateRandomPrivateKey(/*compressed=*/true); }

std::array<std::byte, 32> MakeEntropy()
{
    std::array<std::byte, 32> ent;
    GetRandomBytes(ent);
    return ent;
}

std::vector<uint8_t> MakeGarbage()
{
    FastRandomContext rng;
    // Twelve random bits give a length from 0 to 4095, so the garbage may also be empty.
    std::vector<uint8_t> garbage(rng.RandomBits(12));
    rng.FillRandom(std::span{garbage});
    return garbage;
}
} // namespace

V2Transport::V2Transport(NodeId nodeid, bool initiating) noexcept
    : V2Transport{nodeid, initiating, MakeEphemeralKey(), MakeEntropy(), MakeGarbage()}
{
}

// The initiator expects a key straight away and queues its own at once. The responder sends
// nothing until the first received bytes show which protocol the peer speaks, because a plaintext
// peer must not be sent a key.
V2Transport::V2Transport(NodeId nodeid, bool initiating, const CKey& key, std::span<const std::byte> ent32,
                         std::vector<uint8_t> garbage) noexcept
    : m_cipher{key, ent32}, m_initiating{initiating}, m_nodeid{nodeid}, m_v1_fallback{nodeid},
      m_recv_phase{initiating ? V2RecvPhase::AWAIT_KEY : V2RecvPhase::AWAIT_PREFIX},
      m_send_phase{initiating ? V2SendPhase::SEND_KEY : V2SendPhase::SEND_UNDECIDED},
      m_send_garbage{std::move(garbage)}
{
    Assert(m_send_garbage.size() <= MAX_GARBAGE_LEN);
    if (initiating) {
        LOCK(m_send_mutex);
        QueueKeyAndGarbage();
    }
}

void V2Transport::SetRecvPhase(V2RecvPhase phase) noexcept
{
    AssertLockHeld(m_recv_mutex);
    m_recv_phase = phase;
}

void V2Transport::SetSendPhase(V2SendPhase phase) noexcept
{
    AssertLockHeld(m_send_mutex);
    m_send_phase = phase;
}

// Fills the empty send buffer with our public key followed by the garbage. m_send_garbage is kept,
// since the version packet built in ProcessReceivedKeyBytes() still has to authenticate it.
void V2Transport::QueueKeyAndGarbage() noexcept
{
    AssertLockHeld(m_send_mutex);
    Assert(m_send_buffer.empty());
    const auto& key = m_cipher.GetOurPubKey();
    m_send_buffer.resize(EllSwiftPublicKey::size() + m_send_garbage.size());
    std::copy(key.begin(), key.end(), reinterpret_cast<std::byte*>(m_send_buffer.data()));
    std::copy(m_send_garbage.begin(), m_send_garbage.end(), m_send_buffer.begin() + EllSwiftPublicKey::size());
}

Transport::Info V2Transport::GetInfo() const noexcept
{
    AssertLockNotHeld(m_recv_mutex);
    LOCK(m_recv_mutex);
    if (m_recv_phase == V2RecvPhase::PLAINTEXT) return m_v1_fallback.GetInfo();
    Info info{.transport_type = TransportKind::DETECTING, .session_id = {}};
    // V2 and the session id are reported only after the version packet has been decrypted
    // successfully, which shows that both sides derived matching keys. During the handshake the
    // answer stays DETECTING.
    if (m_recv_phase == V2RecvPhase::AWAIT_PACKET || m_recv_phase == V2RecvPhase::MESSAGE_READY) {
        info.transport_type = TransportKind::V2;
        const auto id = m_cipher.GetSessionID();
        info.session_id = uint256{std::span<const unsigned char, 32>{reinterpret_cast<const unsigned char*>(id.data()), 32}};
    }
    return info;
}

bool V2Transport::ReceivedMessageComplete() const noexcept
{
    AssertLockNotHeld(m_recv_mutex);
    LOCK(m_recv_mutex);
    if (m_recv_phase == V2RecvPhase::PLAINTEXT) return m_v1_fallback.ReceivedMessageComplete();
    return m_recv_phase == V2RecvPhase::MESSAGE_READY;
}

// Decides, on the responder's side, between plaintext and encrypted operation. Received bytes are
// compared with the start of a plaintext version message. A partial match changes nothing and
// waits for more; the first difference selects the encrypted protocol, and a full match selects
// the fallback.
void V2Transport::ProcessReceivedPrefixBytes() noexcept
{
    AssertLockHeld(m_recv_mutex);
    AssertLockNotHeld(m_send_mutex);
    Assert(m_recv_buffer.size() <= V1_PREFIX_LEN);

    // What a plaintext peer of this network sends first: the message start and "version".
    std::array<uint8_t, V1_PREFIX_LEN> v1_prefix{};
    const auto& magic = CurrentChainParams().MessageStart();
    std::copy(magic.begin(), magic.end(), v1_prefix.begin());
    std::memcpy(v1_prefix.data() + magic.size(), "version", 7);

    // Only as many bytes as have arrived are compared. After 3 matching bytes neither branch is
    // taken; if the 4th differs, all 4 stay in m_recv_buffer and count towards the key.
    if (!std::equal(m_recv_buffer.begin(), m_recv_buffer.end(), v1_prefix.begin())) {
        // Not a plaintext peer: the bytes buffered so far begin its key.
        SetRecvPhase(V2RecvPhase::AWAIT_KEY);
        LOCK(m_send_mutex);
        SetSendPhase(V2SendPhase::SEND_KEY);
        QueueKeyAndGarbage();
    } else if (m_recv_buffer.size() == V1_PREFIX_LEN) {
        // The send lock is taken while the receive lock is held. ShouldReconnectV1() uses the same
        // order, and reversing it anywhere could deadlock.
        LOCK(m_send_mutex);
        std::span<const uint8_t> feedback{m_recv_buffer};
        // The fallback accepts these as the first bytes of a header.
        const bool ok = m_v1_fallback.ReceivedBytes(feedback);
        Assert(feedback.empty());
        Assert(ok);
        // From here on each public method forwards to m_v1_fallback, so both buffers of the
        // encrypted protocol can be released.
        SetRecvPhase(V2RecvPhase::PLAINTEXT);
        SetSendPhase(V2SendPhase::SEND_PLAINTEXT);
        std::vector<uint8_t>{}.swap(m_recv_buffer);
        std::vector<uint8_t>{}.swap(m_send_buffer);
    }
}

// Gathers the peer's key and, once it is whole, derives the session keys and queues the rest of
// our handshake. Returns false only for a responder whose peer sent a plaintext version header
// with another message start.
bool V2Transport::ProcessReceivedKeyBytes() noexcept
{
    AssertLockHeld(m_recv_mutex);
    AssertLockNotHeld(m_send_mutex);
    Assert(m_recv_buffer.size() <= EllSwiftPublicKey::size());

    // The test is >= rather than ==, since the buffer may already hold several prefix bytes when
    // this phase begins and can grow past the prefix in one step.
    if (!m_initiating && m_recv_buffer.size() >= V1_PREFIX_LEN) {
        static constexpr uint8_t VERSION_TYPE[12]{'v', 'e', 'r', 's', 'i', 'o', 'n', 0, 0, 0, 0, 0};
        // The type field follows the 4-byte message start. A peer with our own message start has
        // already been handed to the fallback, so a match here means a different one.
        if (std::equal(std::begin(VERSION_TYPE), std::end(VERSION_TYPE), m_recv_buffer.begin() + 4)) {
            LogDebug(VXLog::NET, "V2 transport error: V1 peer with wrong MessageStart %s\n",
                     HexStrOf(std::span<const unsigned char>{m_recv_buffer}.first(4)));
            return false;
        }
    }

    if (m_recv_buffer.size() == EllSwiftPublicKey::size()) {
        const EllSwiftPublicKey their_key{AsBytes(m_recv_buffer)};
        LOCK(m_send_mutex);
        // Must precede the terminator and SealPacket() calls below, as both depend on the keys
        // derived here.
        m_cipher.Start(their_key, m_initiating, /*self_decrypt=*/false);
        SetRecvPhase(V2RecvPhase::AWAIT_TERMINATOR);
        m_recv_buffer.clear();

        // The phase is ready although handshake bytes are still queued. SetMessageToSend() also
        // requires an empty send buffer, so no message can get in ahead of the version packet.
        SetSendPhase(V2SendPhase::SEND_READY);
        const auto terminator = m_cipher.GetSendGarbageTerminator();
        const auto* term = reinterpret_cast<const uint8_t*>(terminator.data());
        // Appended rather than assigned: part of our key and garbage may still be unsent, and
        // m_send_pos continues to index the same buffer.
        m_send_buffer.insert(m_send_buffer.end(), term, term + terminator.size());
        // The version packet: empty contents, authenticated together with our garbage.
        const size_t pos = m_send_buffer.size();
        m_send_buffer.resize(pos + V2PacketCipher::EXPANSION);
        m_cipher.SealPacket({}, AsBytes(m_send_garbage), /*ignore=*/false,
                            AsWritableBytes(std::span{m_send_buffer}.subspan(pos)));
        std::vector<uint8_t>{}.swap(m_send_garbage);
    }
    return true;
}

// Looks for the peer's terminator at the end of what has arrived. With 10 bytes of garbage the
// match comes when the buffer holds TERM_LEN + 10 bytes, and the first 10 become m_recv_aad.
// Relies on BytesWanted() supplying single bytes, as only the tail is compared.
bool V2Transport::ProcessReceivedGarbageBytes() noexcept
{
    AssertLockHeld(m_recv_mutex);
    Assert(m_recv_buffer.size() <= MAX_GARBAGE_AND_TERMINATOR);
    constexpr size_t TERM_LEN{V2PacketCipher::GARBAGE_TERMINATOR_LEN};
    if (m_recv_buffer.size() >= TERM_LEN) {
        const auto expected = m_cipher.GetReceiveGarbageTerminator();
        const auto tail = AsBytes(std::span{m_recv_buffer}.last(TERM_LEN));
        if (std::equal(tail.begin(), tail.end(), expected.begin())) {
            // The garbage authenticates the first packet that follows it.
            m_recv_aad.assign(m_recv_buffer.begin(), m_recv_buffer.end() - TERM_LEN);
            m_recv_buffer.clear();
            SetRecvPhase(V2RecvPhase::AWAIT_VERSION);
            return true;
        }
        // Checked after the comparison, so garbage of the greatest length is still accepted when
        // its terminator ends exactly at this limit.
        if (m_recv_buffer.size() == MAX_GARBAGE_AND_TERMINATOR) {
            LogDebug(VXLog::NET, "V2 transport error: missing garbage terminator, peer=%d\n", m_nodeid);
            return false;
        }
    }
    return true;
}

// Runs after every addition to the buffer and acts at two sizes: when the encrypted length is
// complete, and when the whole packet is. At any size in between it simply returns true. False
// means the connection's packet stream cannot be continued.
bool V2Transport::ProcessReceivedPacketBytes() noexcept
{
    AssertLockHeld(m_recv_mutex);
    constexpr size_t LEN{V2PacketCipher::LENGTH_LEN};
    if (m_recv_buffer.size() == LEN) {
        // Happens exactly once per packet: BytesWanted() stops at LEN, and each later pass adds at
        // least one byte. A second call would disturb the cipher's running state.
        m_recv_len = m_cipher.OpenLength(AsBytes(std::span{m_recv_buffer}));
        // Bounds the length before BytesWanted() and the decode buffer rely on it.
        if (m_recv_len > MAX_CONTENTS_LEN) {
            LogDebug(VXLog::NET, "V2 transport error: packet too large (%u bytes), peer=%d\n", m_recv_len, m_nodeid);
            return false;
        }
    } else if (m_recv_buffer.size() > LEN && m_recv_buffer.size() == m_recv_len + V2PacketCipher::EXPANSION) {
        m_recv_decode_buffer.resize(m_recv_len);
        bool ignore{false};
        const bool ok = m_cipher.OpenPacket(AsBytes(std::span{m_recv_buffer}.subspan(LEN)), AsBytes(m_recv_aad), ignore,
                                            std::span{m_recv_decode_buffer});
        if (!ok) {
            LogDebug(VXLog::NET, "V2 transport error: packet decryption failure (%u bytes), peer=%d\n", m_recv_len, m_nodeid);
            return false;
        }
        // The garbage authenticates the first packet after it only, decoy or not.
        std::vector<uint8_t>{}.swap(m_recv_aad);
        AddRandomEvent(ReadLE32(m_recv_buffer.data() + m_recv_buffer.size() - 4));
        // A decoy leaves the phase as it is, so any number of them may precede the version packet
        // or a message.
        if (!ignore) {
            if (m_recv_phase == V2RecvPhase::AWAIT_VERSION) {
                // The version packet's contents are reserved for later extensions and ignored.
                SetRecvPhase(V2RecvPhase::AWAIT_PACKET);
            } else if (m_recv_phase == V2RecvPhase::AWAIT_PACKET) {
                SetRecvPhase(V2RecvPhase::MESSAGE_READY);
            }
        }
        // The buffer must be empty before the next packet, whose length field is recognized by the
        // buffer size alone.
        std::vector<uint8_t>{}.swap(m_recv_buffer);
        // Only a message ready for pickup keeps its contents; those of version packets and decoys
        // are dropped.
        if (m_recv_phase != V2RecvPhase::MESSAGE_READY) DataStream::vector_type{}.swap(m_recv_decode_buffer);
    }
    return true;
}

// Tells ReceivedBytes() how many bytes it may add before the phase has to be processed again. This
// keeps the buffer from ever running past the end of a key, length field or packet.
size_t V2Transport::BytesWanted() noexcept
{
    AssertLockHeld(m_recv_mutex);
    switch (m_recv_phase) {
    case V2RecvPhase::AWAIT_PREFIX:
        return V1_PREFIX_LEN - m_recv_buffer.size();
    case V2RecvPhase::AWAIT_KEY:
        return EllSwiftPublicKey::size() - m_recv_buffer.size();
    case V2RecvPhase::AWAIT_TERMINATOR:
        // One at a time, so the terminator is tested after every byte.
        return 1;
    case V2RecvPhase::AWAIT_VERSION:
    case V2RecvPhase::AWAIT_PACKET:
        // m_recv_len is valid only once the length field is complete. For a 100-byte packet the
        // first request totals LENGTH_LEN bytes, and the second covers the remaining 100 +
        // EXPANSION - LENGTH_LEN.
        if (m_recv_buffer.size() < V2PacketCipher::LENGTH_LEN) return V2PacketCipher::LENGTH_LEN - m_recv_buffer.size();
        return m_recv_len + V2PacketCipher::EXPANSION - m_recv_buffer.size();
    case V2RecvPhase::MESSAGE_READY:
    case V2RecvPhase::PLAINTEXT:
        // Zero stops the intake, so bytes after a finished message remain with the caller until it
        // has been collected.
        return 0;
    }
    Assert(false);
    return 0;
}

// Feeds the span through the receive phases piece by piece. It returns true with bytes left over
// when a message is waiting or when the fallback has just taken over, so callers must look at the
// span as well as at the result. False means the connection has failed.
bool V2Transport::ReceivedBytes(std::span<const uint8_t>& msg_bytes) noexcept
{
    AssertLockNotHeld(m_recv_mutex);
    LOCK(m_recv_mutex);
    if (m_recv_phase == V2RecvPhase::PLAINTEXT) return m_v1_fallback.ReceivedBytes(msg_bytes);

    while (!msg_bytes.empty()) {
        const size_t wanted = BytesWanted();
        const size_t take = std::min(msg_bytes.size(), wanted);
        if (m_recv_buffer.capacity() < m_recv_buffer.size() + take) {
            switch (m_recv_phase) {
            case V2RecvPhase::AWAIT_PREFIX:
            case V2RecvPhase::AWAIT_KEY:
            case V2RecvPhase::AWAIT_TERMINATOR:
                // Enough for every handshake phase at once.
                m_recv_buffer.reserve(MAX_GARBAGE_AND_TERMINATOR);
                break;
            case V2RecvPhase::AWAIT_VERSION:
            case V2RecvPhase::AWAIT_PACKET:
                // Never far ahead of what the peer has actually sent.
                m_recv_buffer.reserve(m_recv_buffer.size() + std::min(wanted, msg_bytes.size() + MAX_RESERVE_AHEAD));
                break;
            case V2RecvPhase::MESSAGE_READY:
            case V2RecvPhase::PLAINTEXT:
                break;
            }
        }
        m_recv_buffer.insert(m_recv_buffer.end(), msg_bytes.begin(), msg_bytes.begin() + take);
        msg_bytes = msg_bytes.subspan(take);

        switch (m_recv_phase) {
        case V2RecvPhase::AWAIT_PREFIX:
            ProcessReceivedPrefixBytes();
            // The rest of the span belongs to the fallback; the next call hands it over.
            if (m_recv_phase == V2RecvPhase::PLAINTEXT) return true;
            break;
        case V2RecvPhase::AWAIT_KEY:
            if (!ProcessReceivedKeyBytes()) return false;
            break;
        case V2RecvPhase::AWAIT_TERMINATOR:
            if (!ProcessReceivedGarbageBytes()) return false;
            break;
        case V2RecvPhase::AWAIT_VERSION:
        case V2RecvPhase::AWAIT_PACKET:
            if (!ProcessReceivedPacketBytes()) return false;
            break;
        // Reached with nothing taken, since BytesWanted() was 0. GetReceivedMessage() has to run
        // before more input is accepted.
        case V2RecvPhase::MESSAGE_READY:
            return true;
        case V2RecvPhase::PLAINTEXT:
            Assert(false);
        }
    }
    return true;
}

// Reads the type from the front of the contents and advances the span to the payload. A first byte
// of 18 gives "ping" and moves one byte; a zero byte followed by "verack" and six zeros gives
// "verack" and moves 13. Empty contents, ids past the table and malformed long types yield
// nullopt.
std::optional<std::string> V2Transport::DecodeMessageType(std::span<const uint8_t>& contents) noexcept
{
    if (contents.empty()) return std::nullopt;
    const uint8_t first = contents[0];
    contents = contents.subspan(1);
    if (first != 0) {
        // The unassigned ids 29 to 32 return an empty string, not nullopt, so such messages are
        // delivered and not rejected here.
        if (first < ShortMessageIds.size()) return ShortMessageIds[first];
        return std::nullopt;
    }
    constexpr size_t TYPE_LEN{PeerMessageHeader::MESSAGE_TYPE_SIZE};
    if (contents.size() < TYPE_LEN) return std::nullopt;
    std::string type;
    size_t i = 0;
    for (; i < TYPE_LEN && contents[i] != 0; ++i) {
        if (contents[i] < ' ' || contents[i] > 0x7F) return std::nullopt;
        type += static_cast<char>(contents[i]);
    }
    // After the first zero the rest of the field must be zero too, so each long type has a single
    // valid encoding: "ping" followed by a zero and then "x" is refused.
    for (; i < TYPE_LEN; ++i) {
        if (contents[i] != 0) return std::nullopt;
    }
    contents = contents.subspan(TYPE_LEN);
    return type;
}

// Turns the decrypted contents into a message and reopens reception. It may be called only when a
// message is complete. A rejected one comes back with an empty payload and type, but with its raw
// size set.
CNetMessage V2Transport::GetReceivedMessage(std::chrono::microseconds time, bool& reject_message) noexcept
{
    AssertLockNotHeld(m_recv_mutex);
    LOCK(m_recv_mutex);
    if (m_recv_phase == V2RecvPhase::PLAINTEXT) return m_v1_fallback.GetReceivedMessage(time, reject_message);

    Assert(m_recv_phase == V2RecvPhase::MESSAGE_READY);
    const size_t contents_size = m_recv_decode_buffer.size();
    std::span<const uint8_t> contents{reinterpret_cast<const uint8_t*>(m_recv_decode_buffer.data()), contents_size};
    const auto msg_type = DecodeMessageType(contents);
    // The decoder shrank the span by what it read, so the difference is the length of the encoded
    // type.
    const size_t type_len = contents_size - contents.size();
    CNetMessage msg{DataStream{}};
    if (msg_type) {
        reject_message = false;
        // The decrypted contents become the payload stream; reading starts after the type.
        msg.m_recv = DataStream{std::move(m_recv_decode_buffer)};
        msg.m_recv.ignore(type_len);
        msg.m_type = std::move(*msg_type);
        msg.m_time = time;
        msg.m_message_size = static_cast<uint32_t>(contents_size - type_len);
    } else {
        LogDebug(VXLog::NET, "V2 transport error: invalid message type (%u bytes contents), peer=%d\n", contents_size, m_nodeid);
        reject_message = true;
    }
    msg.m_raw_message_size = static_cast<uint32_t>(contents_size + V2PacketCipher::EXPANSION);
    // Needed for the rejected case, where the contents were not moved out.
    DataStream::vector_type{}.swap(m_recv_decode_buffer);
    SetRecvPhase(V2RecvPhase::AWAIT_PACKET);
    return msg;
}

// Encrypts the whole message into the send buffer at once. Returns false, leaving msg untouched,
// until the handshake is queued and everything earlier has been sent; on success only the payload
// is released.
bool V2Transport::SetMessageToSend(CSerializedNetMsg& msg) noexcept
{
    AssertLockNotHeld(m_send_mutex);
    LOCK(m_send_mutex);
    if (m_send_phase == V2SendPhase::SEND_PLAINTEXT) return m_v1_fallback.SetMessageToSend(msg);
    if (!(m_send_phase == V2SendPhase::SEND_READY && m_send_buffer.empty())) return false;

    std::vector<uint8_t> contents;
    const auto it = ShortMessageIdMap.find(msg.m_type);
    if (it != ShortMessageIdMap.end()) {
        contents.reserve(1 + msg.data.size());
        contents.push_back(it->second);
    } else {
        constexpr size_t TYPE_LEN{PeerMessageHeader::MESSAGE_TYPE_SIZE};
        // Longer types cannot be represented in the fixed field, and the copy below would run past
        // it.
        Assert(msg.m_type.size() <= TYPE_LEN);
        contents.reserve(1 + TYPE_LEN + msg.data.size());
        // resize() fills with zeros, which supplies both the leading zero that marks the long form
        // and the padding after a shorter type.
        contents.resize(1 + TYPE_LEN);
        std::copy(msg.m_type.begin(), msg.m_type.end(), contents.begin() + 1);
    }
    contents.insert(contents.end(), msg.data.begin(), msg.data.end());
    // Our packets are never decoys and carry no additional data.
    const size_t pos = m_send_buffer.size();
    m_send_buffer.resize(pos + contents.size() + V2PacketCipher::EXPANSION);
    m_cipher.SealPacket(AsBytes(contents), {}, /*ignore=*/false, AsWritableBytes(std::span{m_send_buffer}.subspan(pos)));
    m_send_type = msg.m_type;
    std::vector<unsigned char>{}.swap(msg.data);
    return true;
}

// Returns the unsent rest of the send buffer, valid only until that buffer is next changed.
Transport::BytesToSend V2Transport::GetBytesToSend(bool have_next_message) const noexcept
{
    AssertLockNotHeld(m_send_mutex);
    LOCK(m_send_mutex);
    if (m_send_phase == V2SendPhase::SEND_PLAINTEXT) return m_v1_fallback.GetBytesToSend(have_next_message);
    Assert(m_send_pos <= m_send_buffer.size());
    // A waiting message is announced only in the ready phase. Before that it cannot be encrypted,
    // so the bytes in hand may be the last for some time.
    return {std::span{m_send_buffer}.subspan(m_send_pos),
            m_send_phase == V2SendPhase::SEND_READY && have_next_message, m_send_type};
}

void V2Transport::MarkBytesSent(size_t bytes_sent) noexcept
{
    AssertLockNotHeld(m_send_mutex);
    LOCK(m_send_mutex);
    if (m_send_phase == V2SendPhase::SEND_PLAINTEXT) {
        m_v1_fallback.MarkBytesSent(bytes_sent);
        return;
    }
    if (m_send_phase == V2SendPhase::SEND_KEY && m_send_pos == 0 && bytes_sent > 0) {
        LogDebug(VXLog::NET, "start sending v2 handshake to peer=%d\n", m_nodeid);
    }
    Assert(m_send_pos + bytes_sent <= m_send_buffer.size());
    m_send_pos += static_cast<uint32_t>(bytes_sent);
    // Has to be noted before m_send_pos returns to 0 below. ShouldReconnectV1() uses it to tell
    // whether a plaintext peer would have received a full header from us.
    if (m_send_pos >= PeerMessageHeader::HEADER_SIZE) m_sent_24_bytes = true;
    if (m_send_pos == m_send_buffer.size()) {
        m_send_pos = 0;
        std::vector<uint8_t>{}.swap(m_send_buffer);
    }
}

size_t V2Transport::GetSendMemoryUsage() const noexcept
{
    AssertLockNotHeld(m_send_mutex);
    LOCK(m_send_mutex);
    if (m_send_phase == V2SendPhase::SEND_PLAINTEXT) return m_v1_fallback.GetSendMemoryUsage();
    return sizeof(m_send_buffer) + HeapBlockUsage(m_send_buffer.capacity());
}

// True only for an initiator that has sent at least a plaintext header's worth of bytes and
// received nothing at all. That is how a peer without the encrypted protocol appears: it reads our
// key as a header, finds the wrong message start and disconnects.
bool V2Transport::ShouldReconnectV1() const noexcept
{
    AssertLockNotHeld(m_recv_mutex);
    AssertLockNotHeld(m_send_mutex);
    if (!m_initiating) return false;
    LOCK(m_recv_mutex);
    // Any received byte rules out a retry, whether it is still in the buffer or has already moved
    // the phase on.
    if (m_recv_phase != V2RecvPhase::AWAIT_KEY || !m_recv_buffer.empty()) return false;
    LOCK(m_send_mutex);
    return m_sent_24_bytes;
}
