// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_CRYPTER_H
#define VESSARO_WALLET_CRYPTER_H

#include <serialize.h>
#include <support/allocators/secure.h>

#include <cstdint>
#include <span>
#include <vector>

class CKey;
class CPubKey;
class uint256;

namespace wallet {

/** Key material kept in non-swappable memory, wiped when freed. */
using CKeyingMaterial = std::vector<unsigned char, secure_allocator<unsigned char>>;

/** The wallet's master key encrypted under a passphrase-derived key (the value of an "mkey"
 *  record). */
class CMasterKey
{
public:
    std::vector<unsigned char> encrypted_key;
    std::vector<unsigned char> salt;
    /** 0 = iterated SHA-512. */
    uint32_t derivation_method{0};
    uint32_t nDeriveIterations{25000};
    /** Reserved for other derivation methods; never interpreted. */
    std::vector<unsigned char> other_derivation_params;

    friend bool operator==(const CMasterKey&, const CMasterKey&) = default;

    SERIALIZE_METHODS(CMasterKey, obj)
    {
        READWRITE(obj.encrypted_key, obj.salt, obj.derivation_method, obj.nDeriveIterations, obj.other_derivation_params);
    }
};

/** Sizes of the AES-256-CBC key material and of the passphrase salt. */
constexpr unsigned int WALLET_CRYPTO_KEY_SIZE{32};
constexpr unsigned int WALLET_CRYPTO_IV_SIZE{16};
constexpr unsigned int WALLET_CRYPTO_SALT_SIZE{8};

class PassphraseCrypterTestAccess;

/** AES-256-CBC with PKCS#7 padding under a key derived from a passphrase or installed directly.
 *  A short-lived local object: its key and IV are wiped when it goes away. */
class PassphraseCrypter
{
    friend class PassphraseCrypterTestAccess;

public:
    PassphraseCrypter();
    ~PassphraseCrypter();
    PassphraseCrypter(const PassphraseCrypter&) = delete;
    PassphraseCrypter& operator=(const PassphraseCrypter&) = delete;

    /** Derivation method 0: SHA-512 of passphrase then salt, hashed again count - 1 times; the
     *  first 32 digest bytes are the key, the next 16 the IV. 32 on success, 0 when refused. */
    static int StretchPassphrase(std::span<const unsigned char> salt, std::span<const unsigned char> passphrase,
                                 unsigned int count, unsigned char* key, unsigned char* iv);

    bool DeriveKeyFromPassphrase(const SecureString& passphrase, std::span<const unsigned char> salt,
                                 unsigned int iterations, unsigned int method);
    bool SetKeyMaterial(std::span<const unsigned char> key, std::span<const unsigned char> iv);
    bool Encrypt(const CKeyingMaterial& plaintext, std::vector<unsigned char>& ciphertext) const;
    bool Decrypt(std::span<const unsigned char> ciphertext, CKeyingMaterial& plaintext) const;

private:
    void Wipe();

    CKeyingMaterial m_key;
    std::vector<unsigned char, secure_allocator<unsigned char>> m_iv;
    bool m_key_set{false};
};

/** The IV source of a private key's secret: the double SHA-256 of its serialized public key. */
uint256 SecretIvSource(const CPubKey& pubkey);

/** Encrypts under the master key with the first 16 bytes of `iv_source` as IV; false when the
 *  master key is not 32 bytes long (a locked wallet's is empty). */
bool EncryptWithMasterKey(const CKeyingMaterial& master_key, const CKeyingMaterial& plaintext,
                          const uint256& iv_source, std::vector<unsigned char>& ciphertext);
bool DecryptWithMasterKey(const CKeyingMaterial& master_key, std::span<const unsigned char> ciphertext,
                          const uint256& iv_source, CKeyingMaterial& plaintext);
/** Decrypts a private key's secret and checks it against the public key (form included). */
bool DecryptPrivateKey(const CKeyingMaterial& master_key, std::span<const unsigned char> encrypted_secret,
                       const CPubKey& pubkey, CKey& key);

} // namespace wallet

#endif // VESSARO_WALLET_CRYPTER_H
