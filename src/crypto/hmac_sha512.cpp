/*
 * Computes HMAC over SHA-512 by keying an inner and an outer hash up front, then hashing the inner
 * digest with the outer.
 */
#include <crypto/hmac_sha512.h>

#include <crypto/cleanse.h>

#include <cstring>

HmacSha512::HmacSha512(const unsigned char* key, size_t keylen)
{
    constexpr size_t BLOCK = CSHA512::BLOCK_SIZE;
    unsigned char rkey[BLOCK];
    // A 128-byte key is used as it is; a 129-byte key becomes its 64-byte digest plus 64 zeros.
    if (keylen <= BLOCK) {
        if (keylen) std::memcpy(rkey, key, keylen);
        std::memset(rkey + keylen, 0, BLOCK - keylen);
    } else {
        CSHA512().Write(key, keylen).Finalize(rkey);
        std::memset(rkey + CSHA512::OUTPUT_SIZE, 0, BLOCK - CSHA512::OUTPUT_SIZE);
    }

    for (unsigned char& c : rkey) c ^= 0x5c;
    m_outer.Write(rkey, BLOCK);
    for (unsigned char& c : rkey) c ^= 0x5c ^ 0x36;
    m_inner.Write(rkey, BLOCK);
    // The buffer still holds the key XOR 0x36, from which the key is easily recovered.
    WipeMemory(rkey, sizeof(rkey));
}

void HmacSha512::Finalize(unsigned char hash[OUTPUT_SIZE])
{
    unsigned char temp[CSHA512::OUTPUT_SIZE];
    m_inner.Finalize(temp);
    m_outer.Write(temp, sizeof(temp)).Finalize(hash);
    WipeMemory(temp, sizeof(temp));
}
