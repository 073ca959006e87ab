// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_NET_TRANSPORT_H
#define VESSARO_NET_TRANSPORT_H

// The byte layer of a peer connection: the transport interface, the plaintext (v1) framing with its
// 24-byte header and the encrypted (v2) transport, which falls back to v1 when the peer turns out
// to speak plaintext.

#include <bip324.h>
#include <hash.h>
#include <node/connection_types.h>
#include <node/eviction.h>
#include <protocol.h>
#include <streams.h>
#include <sync.h>
#include <uint256.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

/** Largest payload of a message, on either transport. */
inline constexpr uint32_t MAX_PROTOCOL_MESSAGE_LENGTH{4'000'000};

/** The key under which a peer's received bytes of every message type not in PEER_MESSAGE_TYPES are counted. */
inline const std::string OTHER_MESSAGE_TYPE{"*other*"};

/** An outgoing message: its type and serialized body. */
struct CSerializedNetMsg {
    CSerializedNetMsg() noexcept = default;
    CSerializedNetMsg(CSerializedNetMsg&&) noexcept = default;
    CSerializedNetMsg& operator=(CSerializedNetMsg&&) noexcept = default;
    // Copies are explicit: messages are large and normally moved along.
    CSerializedNetMsg(const CSerializedNetMsg&) = delete;
    CSerializedNetMsg& operator=(const CSerializedNetMsg&) = delete;

    CSerializedNetMsg Duplicate() const
    {
        CSerializedNetMsg copy;
        copy.data = data;
        copy.m_type = m_type;
        return copy;
    }

    /** The record plus the heap block of its payload (and of its type text when that is on the heap). */
    size_t MemoryUsage() const noexcept;

    std::vector<unsigned char> data;
    std::string m_type;
};

/** A received message. */
class CNetMessage
{
public:
    explicit CNetMessage(DataStream&& recv_in) : m_recv{std::move(recv_in)} {}
    CNetMessage(CNetMessage&&) = default;
    CNetMessage& operator=(CNetMessage&&) = default;
    CNetMessage(const CNetMessage&) = delete;
    CNetMessage& operator=(const CNetMessage&) = delete;

    //! the payload, read position 0
    DataStream m_recv;
    //! when the message was complete
    std::chrono::microseconds m_time{0};
    uint32_t m_message_size{0};
    //! bytes on the wire: payload plus the transport's framing
    uint32_t m_raw_message_size{0};
    std::string m_type;

    /** The record plus the heap block of its payload stream (and of its type text when that is on the heap). */
    size_t MemoryUsage() const noexcept;
};

/** Turns messages into bytes for the socket and received bytes back into messages. Never throws. */
class Transport
{
public:
    virtual ~Transport() = default;

    struct Info {
        TransportKind transport_type;
        std::optional<uint256> session_id;
    };

    /** The kind of transport and, once known, the v2 session id. */
    virtual Info GetInfo() const noexcept = 0;

    // Receiving. The receive side and the send side have independent locks.

    /** Whether a complete message waits for GetReceivedMessage. */
    virtual bool ReceivedMessageComplete() const = 0;
    /** Consumes a prefix of `msg_bytes` (advancing it); false when the stream is broken and the connection must go. */
    virtual bool ReceivedBytes(std::span<const uint8_t>& msg_bytes) = 0;
    /** Only when a message is complete. `reject_message` is set when the message must be dropped (connection kept). */
    virtual CNetMessage GetReceivedMessage(std::chrono::microseconds time, bool& reject_message) = 0;

    // Sending.

    /** Takes the message over (moving from it) unless an earlier one is still being sent. */
    virtual bool SetMessageToSend(CSerializedNetMsg& msg) noexcept = 0;

    /** The bytes to write next, whether more will follow them, and the type of the message they belong to. */
    using BytesToSend = std::tuple<std::span<const uint8_t>, bool, const std::string&>;
    virtual BytesToSend GetBytesToSend(bool have_next_message) const noexcept = 0;
    /** Reports that `bytes_sent` of the bytes GetBytesToSend offered were written. */
    virtual void MarkBytesSent(size_t bytes_sent) noexcept = 0;
    /** Memory held by the pending outgoing data. */
    virtual size_t GetSendMemoryUsage() const noexcept = 0;

    /** Whether a failed connection should be retried with the plaintext protocol. */
    virtual bool ShouldReconnectV1() const noexcept = 0;
};

/** The plaintext transport: a 24-byte header (message start, type, size, checksum) before each payload. */
class V1Transport final : public Transport
{
public:
    explicit V1Transport(NodeId node_id) noexcept;

    Info GetInfo() const noexcept override;

    bool ReceivedMessageComplete() const override EXCLUSIVE_LOCKS_REQUIRED(!m_recv_mutex)
    {
        AssertLockNotHeld(m_recv_mutex);
        return WITH_LOCK(m_recv_mutex, return CompleteInternal());
    }
    bool ReceivedBytes(std::span<const uint8_t>& msg_bytes) override EXCLUSIVE_LOCKS_REQUIRED(!m_recv_mutex);
    CNetMessage GetReceivedMessage(std::chrono::microseconds time, bool& reject_message) override
        EXCLUSIVE_LOCKS_REQUIRED(!m_recv_mutex);

    bool SetMessageToSend(CSerializedNetMsg& msg) noexcept override EXCLUSIVE_LOCKS_REQUIRED(!m_send_mutex);
    BytesToSend GetBytesToSend(bool have_next_message) const noexcept override EXCLUSIVE_LOCKS_REQUIRED(!m_send_mutex);
    void MarkBytesSent(size_t bytes_sent) noexcept override EXCLUSIVE_LOCKS_REQUIRED(!m_send_mutex);
    size_t GetSendMemoryUsage() const noexcept override EXCLUSIVE_LOCKS_REQUIRED(!m_send_mutex);
    bool ShouldReconnectV1() const noexcept override { return false; }

private:
    const MessageStartBytes m_magic_bytes;
    const NodeId m_node_id;

    mutable Mutex m_recv_mutex;
    //! double SHA-256 of the payload so far
    mutable HashWriter m_hasher GUARDED_BY(m_recv_mutex);
    mutable uint256 m_data_hash GUARDED_BY(m_recv_mutex);
    bool m_in_data GUARDED_BY(m_recv_mutex);
    DataStream m_header_buffer GUARDED_BY(m_recv_mutex);
    PeerMessageHeader m_header GUARDED_BY(m_recv_mutex);
    SerializeData m_payload_buffer GUARDED_BY(m_recv_mutex);
    uint32_t m_header_pos GUARDED_BY(m_recv_mutex);
    uint32_t m_data_pos GUARDED_BY(m_recv_mutex);

    mutable Mutex m_send_mutex;
    std::vector<uint8_t> m_header_to_send GUARDED_BY(m_send_mutex);
    CSerializedNetMsg m_message_to_send GUARDED_BY(m_send_mutex);
    bool m_sending_header GUARDED_BY(m_send_mutex){false};
    size_t m_bytes_sent GUARDED_BY(m_send_mutex){0};

    const uint256& GetMessageHash() const EXCLUSIVE_LOCKS_REQUIRED(m_recv_mutex);
    int readHeader(std::span<const uint8_t> msg_bytes) EXCLUSIVE_LOCKS_REQUIRED(m_recv_mutex);
    int readPayload(std::span<const uint8_t> msg_bytes) EXCLUSIVE_LOCKS_REQUIRED(m_recv_mutex);
    void Reset() EXCLUSIVE_LOCKS_REQUIRED(m_recv_mutex);

    bool CompleteInternal() const noexcept EXCLUSIVE_LOCKS_REQUIRED(m_recv_mutex)
    {
        return m_in_data && m_header.m_payload_size == m_data_pos;
    }
};

/** The message types with a one-byte id on the encrypted transport, by id; id 0 marks the long form. */
extern const std::array<std::string, 33> ShortMessageIds;

/** The short id of each message type that has one (ids 1 to 28). */
extern const std::unordered_map<std::string, uint8_t> ShortMessageIdMap;

/** The encrypted transport: ElligatorSwift key exchange, garbage, encrypted and authenticated packets. */
class V2Transport final : public Transport
{
public:
    static constexpr uint32_t MAX_GARBAGE_LEN{4095};

    /** A fresh random key, key encoding and garbage. */
    V2Transport(NodeId nodeid, bool initiating) noexcept;
    /** Given key, entropy for the key encoding, and garbage (at most MAX_GARBAGE_LEN bytes). */
    V2Transport(NodeId nodeid, bool initiating, const CKey& key, std::span<const std::byte> ent32,
                std::vector<uint8_t> garbage) noexcept;

    Info GetInfo() const noexcept override EXCLUSIVE_LOCKS_REQUIRED(!m_recv_mutex);

    bool ReceivedMessageComplete() const noexcept override EXCLUSIVE_LOCKS_REQUIRED(!m_recv_mutex);
    bool ReceivedBytes(std::span<const uint8_t>& msg_bytes) noexcept override
        EXCLUSIVE_LOCKS_REQUIRED(!m_recv_mutex, !m_send_mutex);
    CNetMessage GetReceivedMessage(std::chrono::microseconds time, bool& reject_message) noexcept override
        EXCLUSIVE_LOCKS_REQUIRED(!m_recv_mutex);

    bool SetMessageToSend(CSerializedNetMsg& msg) noexcept override EXCLUSIVE_LOCKS_REQUIRED(!m_send_mutex);
    BytesToSend GetBytesToSend(bool have_next_message) const noexcept override EXCLUSIVE_LOCKS_REQUIRED(!m_send_mutex);
    void MarkBytesSent(size_t bytes_sent) noexcept override EXCLUSIVE_LOCKS_REQUIRED(!m_send_mutex);
    size_t GetSendMemoryUsage() const noexcept override EXCLUSIVE_LOCKS_REQUIRED(!m_send_mutex);
    bool ShouldReconnectV1() const noexcept override EXCLUSIVE_LOCKS_REQUIRED(!m_recv_mutex, !m_send_mutex);

private:
    /** Largest contents of a packet: a long-form type (1 + 12 bytes) and the largest payload. */
    static constexpr uint32_t MAX_CONTENTS_LEN{1 + PeerMessageHeader::MESSAGE_TYPE_SIZE + MAX_PROTOCOL_MESSAGE_LENGTH};
    /** Room for the whole handshake: the most garbage plus the terminator. */
    static constexpr size_t MAX_GARBAGE_AND_TERMINATOR{MAX_GARBAGE_LEN + V2PacketCipher::GARBAGE_TERMINATOR_LEN};
    /** How far the receive buffer may grow beyond what the peer has sent. */
    static constexpr size_t MAX_RESERVE_AHEAD{256 * 1024};
    /** The length of a plaintext header, which decides when a v1 peer would have given up on us. */
    static constexpr size_t V1_PREFIX_LEN{16};

    enum class V2RecvPhase : uint8_t {
        AWAIT_PREFIX = 0,
        AWAIT_KEY = 1,
        AWAIT_TERMINATOR = 2,
        AWAIT_VERSION = 3,
        AWAIT_PACKET = 4,
        MESSAGE_READY = 5,
        PLAINTEXT = 6,
    };
    enum class V2SendPhase : uint8_t {
        SEND_UNDECIDED = 0,
        SEND_KEY = 1,
        SEND_READY = 2,
        SEND_PLAINTEXT = 3,
    };

    //! receive state under m_recv_mutex, send state under m_send_mutex; Start under both
    V2PacketCipher m_cipher;
    const bool m_initiating;
    const NodeId m_nodeid;
    V1Transport m_v1_fallback;

    mutable Mutex m_recv_mutex ACQUIRED_BEFORE(m_send_mutex);
    V2RecvPhase m_recv_phase GUARDED_BY(m_recv_mutex);
    std::vector<uint8_t> m_recv_buffer GUARDED_BY(m_recv_mutex);
    uint32_t m_recv_len GUARDED_BY(m_recv_mutex){0};
    std::vector<uint8_t> m_recv_aad GUARDED_BY(m_recv_mutex);
    //! the decrypted contents; handed over as the payload stream of the message
    DataStream::vector_type m_recv_decode_buffer GUARDED_BY(m_recv_mutex);

    mutable Mutex m_send_mutex;
    V2SendPhase m_send_phase GUARDED_BY(m_send_mutex);
    std::vector<uint8_t> m_send_buffer GUARDED_BY(m_send_mutex);
    uint32_t m_send_pos GUARDED_BY(m_send_mutex){0};
    std::vector<uint8_t> m_send_garbage GUARDED_BY(m_send_mutex);
    std::string m_send_type GUARDED_BY(m_send_mutex);
    bool m_sent_24_bytes GUARDED_BY(m_send_mutex){false};

    size_t BytesWanted() noexcept EXCLUSIVE_LOCKS_REQUIRED(m_recv_mutex);
    void ProcessReceivedPrefixBytes() noexcept EXCLUSIVE_LOCKS_REQUIRED(m_recv_mutex, !m_send_mutex);
    bool ProcessReceivedKeyBytes() noexcept EXCLUSIVE_LOCKS_REQUIRED(m_recv_mutex, !m_send_mutex);
    bool ProcessReceivedGarbageBytes() noexcept EXCLUSIVE_LOCKS_REQUIRED(m_recv_mutex);
    bool ProcessReceivedPacketBytes() noexcept EXCLUSIVE_LOCKS_REQUIRED(m_recv_mutex);
    static std::optional<std::string> DecodeMessageType(std::span<const uint8_t>& contents) noexcept;
    void QueueKeyAndGarbage() noexcept EXCLUSIVE_LOCKS_REQUIRED(m_send_mutex);
    void SetRecvPhase(V2RecvPhase phase) noexcept EXCLUSIVE_LOCKS_REQUIRED(m_recv_mutex);
    void SetSendPhase(V2SendPhase phase) noexcept EXCLUSIVE_LOCKS_REQUIRED(m_send_mutex);
};

#endif // VESSARO_NET_TRANSPORT_H
