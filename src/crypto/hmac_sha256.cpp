/*
 * Computes HMAC with two running hashes: the constructor primes each with a padded key block, and
 * Finalize passes the inner digest through the outer one.
 */
#include <crypto/hmac_sha256.h>

#include <crypto/cleanse.h>

#include <cstring>

HmacSha256::HmacSha256(const unsigned char* key, size_t keylen)
{
    constexpr size_t BLOCK = 64;
    unsigned char rkey[BLOCK];
    if (keylen <= BLOCK) {
        // An empty key may come with a null pointer, which memcpy must not receive even for zero
        // bytes.
        if (keylen) std::memcpy(rkey, key, keylen);
        std::memset(rkey + keylen, 0, BLOCK - keylen);
    } else {
        Sha256Hasher().Write(key, keylen).Finalize(rkey);
        std::memset(rkey + Sha256Hasher::OUTPUT_SIZE, 0, BLOCK - Sha256Hasher::OUTPUT_SIZE);
    }

    for (unsigned char& c : rkey) c ^= 0x5c;
    m_outer.Write(rkey, BLOCK);
    // Swaps pads in one pass: key byte 0x01 became 0x5d above and becomes 0x37, which is 0x01 ^
    // 0x36.
    for (unsigned char& c : rkey) c ^= 0x5c ^ 0x36;
    m_inner.Write(rkey, BLOCK);
    WipeMemory(rkey, sizeof(rkey));
}

HmacSha256::~HmacSha256()
{
    // Both hashers carry state derived from the key.
    WipeMemory(&m_outer, sizeof(m_outer));
    WipeMemory(&m_inner, sizeof(m_inner));
}

void HmacSha256::Finalize(unsigned char hash[OUTPUT_SIZE])
{
    unsigned char temp[Sha256Hasher::OUTPUT_SIZE];
    m_inner.Finalize(temp);
    m_outer.Write(temp, sizeof(temp)).Finalize(hash);
    WipeMemory(temp, sizeof(temp));
}
