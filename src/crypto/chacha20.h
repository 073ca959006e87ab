#ifndef VESSARO_CRYPTO_CHACHA20_H
#define VESSARO_CRYPTO_CHACHA20_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

/**
 * The 96-bit ChaCha20 nonce: first = little-endian value of nonce bytes 0-3, second = little-endian
 * value of nonce bytes 4-11.
 */
using ChaCha20Nonce = std::pair<uint32_t, uint64_t>;

/**
 * The ChaCha20 block function (20 rounds, 256-bit key, 32-bit block counter, 96-bit nonce),
 * producing or applying keystream in whole 64-byte blocks.
 *
 * When the block counter wraps, the carry goes into the first nonce word, so one nonce addresses
 * 2^64 blocks.
 */
class ChaCha20Block
{
public:
    static constexpr unsigned KEYLEN = 32;
    static constexpr unsigned BLOCKLEN = 64;

    /** Sets the key; block counter and nonce start at zero. */
    explicit ChaCha20Block(std::span<const std::byte> key) noexcept;
    ChaCha20Block(const ChaCha20Block&) = default;
    ChaCha20Block& operator=(const ChaCha20Block&) = default;
    ~ChaCha20Block();

    /** Sets a new key and resets block counter and nonce to zero. */
    void SetKey(std::span<const std::byte> key) noexcept;
    /** Positions the stream at byte 64 * block_counter of the keystream of nonce. */
    void Seek(ChaCha20Nonce nonce, uint32_t block_counter) noexcept;
    /** Writes output.size() / 64 consecutive keystream blocks; the size must be a multiple of 64. */
    void Keystream(std::span<std::byte> output) noexcept;
    /** out_bytes = in_bytes XOR keystream; equal sizes, a multiple of 64. Input and output may be the same. */
    void Crypt(std::span<const std::byte> in_bytes, std::span<std::byte> out_bytes) noexcept;

private:
    // Key words 0-7, block counter (8), nonce first (9), nonce second low and high (10, 11).
    uint32_t m_input[12];
};

/** A byte-granular ChaCha20 stream: requests of any sizes continue one keystream. */
class ChaCha20Cipher
{
public:
    static constexpr unsigned KEYLEN = ChaCha20Block::KEYLEN;
    static constexpr unsigned BLOCKLEN = ChaCha20Block::BLOCKLEN;

    explicit ChaCha20Cipher(std::span<const std::byte> key) noexcept : m_block(key) {}
    ChaCha20Cipher(const ChaCha20Cipher&) = default;
    ChaCha20Cipher& operator=(const ChaCha20Cipher&) = default;
    ~ChaCha20Cipher();

    /** New key, block counter and nonce zero, buffered keystream discarded. */
    void SetKey(std::span<const std::byte> key) noexcept;
    /** Repositions the stream; buffered keystream is discarded. */
    void Seek(ChaCha20Nonce nonce, uint32_t block_counter) noexcept
    {
        m_block.Seek(nonce, block_counter);
        m_pending = 0;
    }
    /** Fills out with the next keystream bytes. */
    void Keystream(std::span<std::byte> out) noexcept;
    /** output = input XOR the next keystream bytes; equal sizes. Input and output may be the same. */
    void Crypt(std::span<const std::byte> input, std::span<std::byte> output) noexcept;

private:
    ChaCha20Block m_block;
    std::byte m_buffer[BLOCKLEN];
    // Unused bytes at the end of m_buffer; the next keystream byte is m_buffer[BLOCKLEN - m_pending].
    uint32_t m_pending{0};
};

/**
 * Stream cipher for a sequence of messages that draws a fresh key from its own keystream after
 * every rekey_interval messages. Encryption and decryption are the same operation; both ends must
 * process the same sequence of messages.
 */
class RekeyingChaCha20
{
public:
    static constexpr unsigned KEYLEN = ChaCha20Block::KEYLEN;

    RekeyingChaCha20(std::span<const std::byte> key, uint32_t rekey_interval) noexcept;

    /** Processes one message (a message of zero bytes still counts). */
    void Crypt(std::span<const std::byte> input, std::span<std::byte> output) noexcept;

private:
    ChaCha20Cipher m_cipher;
    const uint32_t m_rekey_interval;
    uint32_t m_chunk_counter{0};
    uint64_t m_rekey_counter{0};
};

#endif // VESSARO_CRYPTO_CHACHA20_H
