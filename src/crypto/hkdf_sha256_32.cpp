/*
 * Derives 32-byte outputs in two HMAC steps: the constructor condenses the input key material into
 * m_prk, and Expand32 keys a fresh HMAC with it for each info string.
 */
#include <crypto/hkdf_sha256_32.h>

#include <crypto/cleanse.h>
#include <crypto/hmac_sha256.h>

#include <cassert>

HkdfSha256L32::HkdfSha256L32(const unsigned char* ikm, size_t ikmlen, const std::string& salt)
{
    HmacSha256(reinterpret_cast<const unsigned char*>(salt.data()), salt.size()).Write(ikm, ikmlen).Finalize(m_prk);
}

HkdfSha256L32::~HkdfSha256L32()
{
    WipeMemory(m_prk, sizeof(m_prk));
}

void HkdfSha256L32::Expand32(const std::string& info, unsigned char hash[OUTPUT_SIZE]) const
{
    // Callers pass short fixed labels; the bound keeps the one-block form honest.
    assert(info.size() <= 128);
    // Block counter, which starts at 1; T(1) has no preceding block to hash before info.
    static const unsigned char one[1] = {1};
    HmacSha256(m_prk, sizeof(m_prk))
        .Write(reinterpret_cast<const unsigned char*>(info.data()), info.size())
        .Write(one, 1)
        .Finalize(hash);
}
