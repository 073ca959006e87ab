// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_BIP324_H
#define VESSARO_BIP324_H

#include <crypto/chacha20.h>
#include <crypto/chacha20poly1305.h>
#include <key.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

/**
 * The cryptographic state of one encrypted (v2) peer connection: our ephemeral key pair, the
 * garbage terminators and session id derived from the key exchange, and the four forward-secure
 * ciphers that encrypt packet lengths and packets in each direction.
 *
 * No lock of its own: the owning transport uses the send side under its send lock, the receive
 * side under its receive lock, and Start with both held.
 */
class V2PacketCipher
{
public:
    static constexpr unsigned LENGTH_LEN{3};
    static constexpr unsigned HEADER_LEN{1};
    static constexpr unsigned EXPANSION{LENGTH_LEN + HEADER_LEN + RekeyingChaCha20Poly1305::EXPANSION};
    static constexpr uint32_t REKEY_INTERVAL{224};
    static constexpr unsigned GARBAGE_TERMINATOR_LEN{16};
    static constexpr std::byte IGNORE_BIT{0x80};
    /** Largest value a 3-byte length can carry. */
    static constexpr uint32_t MAX_LENGTH{0xFFFFFF};

    /** Our public key is the key's ElligatorSwift encoding spread by the 32 bytes of entropy. */
    V2PacketCipher(const CKey& key, std::span<const std::byte> ent32);
    /** Takes `our_pubkey` as our public key as it is (for fixed test keys). */
    V2PacketCipher(const CKey& key, const EllSwiftPublicKey& our_pubkey);

    V2PacketCipher(const V2PacketCipher&) = delete;
    V2PacketCipher& operator=(const V2PacketCipher&) = delete;

    /**
     * Derives every key from the shared secret with the peer's public key, salted with
     * "vessaro_v2_shared_secret" and the selected chain's message start. With `self_decrypt` the
     * send and receive keys swap roles, so that this side can open its own packets. Erases our
     * private key: a cipher is started once.
     */
    void Start(const EllSwiftPublicKey& their_pubkey, bool initiating, bool self_decrypt = false);
    /** The same with the key-derivation salt given (another chain's, or a test's). */
    void StartWithSalt(const EllSwiftPublicKey& their_pubkey, bool initiating, bool self_decrypt, const std::string& salt);

    /** The salt of this network: the fixed text followed by the selected chain's message start. */
    static std::string ChainSalt();

    const EllSwiftPublicKey& GetOurPubKey() const { return m_our_pubkey; }
    bool IsStarted() const { return m_send_p_cipher.has_value(); }
    std::span<const std::byte> GetSessionID() const { return m_session_id; }
    std::span<const std::byte> GetSendGarbageTerminator() const { return m_send_garbage_terminator; }
    std::span<const std::byte> GetReceiveGarbageTerminator() const { return m_recv_garbage_terminator; }

    /** Writes one packet: `output` must be exactly contents.size() + EXPANSION bytes. */
    void SealPacket(std::span<const std::byte> contents, std::span<const std::byte> aad, bool ignore,
                    std::span<std::byte> output) noexcept;
    /** Decrypts the 3 length bytes of the next packet: its contents length. */
    uint32_t OpenLength(std::span<const std::byte> input) noexcept;
    /**
     * Authenticates and decrypts the rest of a packet (everything after its length) into
     * `contents`, which must be input.size() - 17 bytes long. False when the tag does not verify.
     */
    bool OpenPacket(std::span<const std::byte> input, std::span<const std::byte> aad, bool& ignore,
                    std::span<std::byte> contents) noexcept;

private:
    //! erased once the shared secret has been derived
    CKey m_key;
    EllSwiftPublicKey m_our_pubkey;
    std::optional<RekeyingChaCha20> m_send_l_cipher;
    std::optional<RekeyingChaCha20> m_recv_l_cipher;
    std::optional<RekeyingChaCha20Poly1305> m_send_p_cipher;
    std::optional<RekeyingChaCha20Poly1305> m_recv_p_cipher;
    std::array<std::byte, GARBAGE_TERMINATOR_LEN> m_send_garbage_terminator{};
    std::array<std::byte, GARBAGE_TERMINATOR_LEN> m_recv_garbage_terminator{};
    std::array<std::byte, 32> m_session_id{};
};

#endif // VESSARO_BIP324_H
