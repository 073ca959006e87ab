#ifndef VESSARO_CRYPTO_CHACHA20POLY1305_H
#define VESSARO_CRYPTO_CHACHA20POLY1305_H

#include <crypto/chacha20.h>
#include <crypto/poly1305.h>

#include <cstddef>
#include <cstdint>
#include <span>

/**
 * AEAD_CHACHA20_POLY1305 (RFC 8439) with a 32-byte key and a caller-supplied nonce per call. The
 * plaintext may come in two parts that are encrypted as one; the 16-byte tag follows the
 * ciphertext. No nonce is kept between calls.
 */
class ChaCha20Poly1305Aead
{
public:
    static constexpr unsigned KEYLEN = 32;
    static constexpr unsigned EXPANSION = Poly1305Mac::TAGLEN;

    explicit ChaCha20Poly1305Aead(std::span<const std::byte> key) noexcept;

    void SetKey(std::span<const std::byte> key) noexcept;

    /** cipher must hold plain1.size() + plain2.size() + EXPANSION bytes. */
    void Encrypt(std::span<const std::byte> plain1, std::span<const std::byte> plain2,
                 std::span<const std::byte> aad, ChaCha20Nonce nonce, std::span<std::byte> cipher) noexcept;

    /** Returns false and leaves plain1 and plain2 untouched when the tag does not verify. */
    bool Decrypt(std::span<const std::byte> cipher, std::span<const std::byte> aad, ChaCha20Nonce nonce,
                 std::span<std::byte> plain1, std::span<std::byte> plain2) noexcept;

    /** The keystream of nonce from block 1 on, i.e. what Encrypt XORs onto the plaintext. */
    void Keystream(ChaCha20Nonce nonce, std::span<std::byte> out) noexcept;

private:
    ChaCha20Cipher m_chacha20;
};

/**
 * Packet cipher: each packet's nonce is (packet counter, rekey counter), and after rekey_interval
 * packets the key is replaced by keystream drawn under a nonce that packets never use. Both ends
 * advance on every packet, whether or not it authenticated.
 */
class RekeyingChaCha20Poly1305
{
public:
    static constexpr unsigned KEYLEN = ChaCha20Poly1305Aead::KEYLEN;
    static constexpr unsigned EXPANSION = ChaCha20Poly1305Aead::EXPANSION;

    RekeyingChaCha20Poly1305(std::span<const std::byte> key, uint32_t rekey_interval) noexcept;

    void Encrypt(std::span<const std::byte> plain1, std::span<const std::byte> plain2,
                 std::span<const std::byte> aad, std::span<std::byte> cipher) noexcept;
    bool Decrypt(std::span<const std::byte> cipher, std::span<const std::byte> aad,
                 std::span<std::byte> plain1, std::span<std::byte> plain2) noexcept;

private:
    void NextPacket() noexcept;

    ChaCha20Poly1305Aead m_aead;
    const uint32_t m_rekey_interval;
    uint32_t m_packet_counter{0};
    uint64_t m_rekey_counter{0};
};

#endif // VESSARO_CRYPTO_CHACHA20POLY1305_H
