/*
 * Combines the ChaCha20 stream with a Poly1305 tag into authenticated encryption, and adds a
 * packet layer that supplies nonces and changes keys. Under each nonce, keystream block 0 keys the
 * tag and the blocks from 1 on cover the payload. Both directions use ComputeTag: encryption once
 * the ciphertext exists, decryption before it writes plaintext. The packet layer uses its two
 * counters as the nonce and advances them after each call, so both ends must handle the same
 * packets in the same order.
 */
#include <crypto/chacha20poly1305.h>

#include <crypto/cleanse.h>
#include <crypto/common.h>

#include <cassert>

namespace {

/** Tag over aad and ciphertext; the cipher must stand at block 0 of the nonce and is left at block 1. */
void ComputeTag(ChaCha20Cipher& chacha20, std::span<const std::byte> aad, std::span<const std::byte> cipher,
                std::span<std::byte> tag)
{
    static const std::byte PADDING[16] = {};

    // Block 0 supplies the one-time Poly1305 key; its second half is discarded.
    std::byte first_block[ChaCha20Cipher::BLOCKLEN];
    // Takes exactly one 64-byte block, so no buffered bytes remain and the stream stands at block
    // 1, which Decrypt relies on.
    chacha20.Keystream(first_block);
    Poly1305Mac poly1305{std::span{first_block}.first(Poly1305Mac::KEYLEN)};

    // Zero bytes fill the data up to a multiple of 16: 20 bytes get 12 more. The outer modulo
    // turns 16 into 0, so 32 bytes get none.
    poly1305.Update(aad).Update(std::span{PADDING}.first((16 - aad.size() % 16) % 16));
    poly1305.Update(cipher).Update(std::span{PADDING}.first((16 - cipher.size() % 16) % 16));
    unsigned char lengths[16];
    // The true lengths are authenticated too, since the padding alone would not show where the
    // data ended.
    WriteLE64(lengths, aad.size());
    WriteLE64(lengths + 8, cipher.size());
    poly1305.Update(std::as_bytes(std::span{lengths}));
    poly1305.Finalize(tag);

    WipeMemory(first_block, sizeof(first_block));
}

} // namespace

ChaCha20Poly1305Aead::ChaCha20Poly1305Aead(std::span<const std::byte> key) noexcept
    : m_chacha20(key)
{
    assert(key.size() == KEYLEN);
}

void ChaCha20Poly1305Aead::SetKey(std::span<const std::byte> key) noexcept
{
    assert(key.size() == KEYLEN);
    m_chacha20.SetKey(key);
}

void ChaCha20Poly1305Aead::Encrypt(std::span<const std::byte> plain1, std::span<const std::byte> plain2,
                                   std::span<const std::byte> aad, ChaCha20Nonce nonce,
                                   std::span<std::byte> cipher) noexcept
{
    assert(cipher.size() == plain1.size() + plain2.size() + EXPANSION);

    m_chacha20.Seek(nonce, 1);
    // The second call continues the same keystream: if plain1 has 10 bytes, plain2 starts at
    // keystream byte 10 of block 1.
    m_chacha20.Crypt(plain1, cipher.first(plain1.size()));
    m_chacha20.Crypt(plain2, cipher.subspan(plain1.size(), plain2.size()));

    // The tag covers the ciphertext, so it is computed last, after going back to block 0.
    m_chacha20.Seek(nonce, 0);
    const size_t length = plain1.size() + plain2.size();
    ComputeTag(m_chacha20, aad, cipher.first(length), cipher.last(EXPANSION));
}

bool ChaCha20Poly1305Aead::Decrypt(std::span<const std::byte> cipher, std::span<const std::byte> aad,
                                   ChaCha20Nonce nonce, std::span<std::byte> plain1,
                                   std::span<std::byte> plain2) noexcept
{
    // This equality also ensures that subtracting EXPANSION below cannot wrap around.
    assert(cipher.size() == plain1.size() + plain2.size() + EXPANSION);

    m_chacha20.Seek(nonce, 0);
    std::byte expected_tag[EXPANSION];
    const size_t length = cipher.size() - EXPANSION;
    ComputeTag(m_chacha20, aad, cipher.first(length), expected_tag);

    // Every byte is compared before the result is looked at, so timing reveals nothing about
    // where a forged tag goes wrong.
    std::byte diff{0};
    for (size_t i = 0; i < EXPANSION; ++i) diff |= expected_tag[i] ^ cipher[length + i];
    if (diff != std::byte{0}) return false;

    // ComputeTag left the cipher at block 1, where the payload keystream starts.
    m_chacha20.Crypt(cipher.first(plain1.size()), plain1);
    m_chacha20.Crypt(cipher.subspan(plain1.size(), plain2.size()), plain2);
    return true;
}

void ChaCha20Poly1305Aead::Keystream(ChaCha20Nonce nonce, std::span<std::byte> out) noexcept
{
    // Starts at block 1 because block 0 is reserved for the tag key.
    m_chacha20.Seek(nonce, 1);
    m_chacha20.Keystream(out);
}

RekeyingChaCha20Poly1305::RekeyingChaCha20Poly1305(std::span<const std::byte> key, uint32_t rekey_interval) noexcept
    : m_aead(key), m_rekey_interval(rekey_interval)
{
}

void RekeyingChaCha20Poly1305::NextPacket() noexcept
{
    // With an interval of 3, packets use counters 0, 1 and 2; the third call then changes the key
    // and the next packet uses 0 again.
    if (++m_packet_counter == m_rekey_interval) {
        // Packet nonces stay below the interval, so the rekey nonce's first word 0xFFFFFFFF never
        // encrypts a packet.
        std::byte new_key[ChaCha20Cipher::BLOCKLEN];
        // Draws a full block but keeps only its first 32 bytes as the key. The rekey counter must
        // still hold its old value here.
        m_aead.Keystream({0xFFFFFFFF, m_rekey_counter}, new_key);
        m_aead.SetKey(std::span{new_key}.first(KEYLEN));
        WipeMemory(new_key, sizeof(new_key));
        ++m_rekey_counter;
        m_packet_counter = 0;
    }
}

void RekeyingChaCha20Poly1305::Encrypt(std::span<const std::byte> plain1, std::span<const std::byte> plain2,
                                       std::span<const std::byte> aad, std::span<std::byte> cipher) noexcept
{
    m_aead.Encrypt(plain1, plain2, aad, {m_packet_counter, m_rekey_counter}, cipher);
    NextPacket();
}

bool RekeyingChaCha20Poly1305::Decrypt(std::span<const std::byte> cipher, std::span<const std::byte> aad,
                                       std::span<std::byte> plain1, std::span<std::byte> plain2) noexcept
{
    // The result is held until the counters have moved, because returning early on a bad tag would
    // leave this end one nonce behind.
    bool ok = m_aead.Decrypt(cipher, aad, {m_packet_counter, m_rekey_counter}, plain1, plain2);
    NextPacket();
    return ok;
}
