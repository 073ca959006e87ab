// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/crypter.h>

#include <crypto/aes.h>
#include <crypto/cleanse.h>
#include <crypto/sha512.h>
#include <hash.h>
#include <key.h>
#include <pubkey.h>
#include <uint256.h>

#include <limits>

namespace wallet {

// Turns a passphrase into AES key material and encrypts or decrypts wallet secrets with it. A
// crypter starts with full-size buffers and refuses Encrypt and Decrypt until
// DeriveKeyFromPassphrase or SetKeyMaterial has set m_key_set. The free functions at the end need
// no passphrase: they load the wallet's master key and 16 bytes of a hash into a short-lived
// crypter for one operation. DecryptPrivateKey builds on them, taking the IV from the public key
// and then checking the result against that key.
PassphraseCrypter::PassphraseCrypter() : m_key(WALLET_CRYPTO_KEY_SIZE), m_iv(WALLET_CRYPTO_IV_SIZE) {}

PassphraseCrypter::~PassphraseCrypter()
{
    // The secure allocator wipes on release as well; wiping here keeps the rule visible and holds
    // even if the buffers were ever moved to another allocator.
    Wipe();
}

// Both buffers keep their full size, so that a later derivation can write into them; clearing
// m_key_set makes Encrypt and Decrypt refuse until then.
void PassphraseCrypter::Wipe()
{
    WipeMemory(m_key.data(), m_key.size());
    WipeMemory(m_iv.data(), m_iv.size());
    m_key_set = false;
}

int PassphraseCrypter::StretchPassphrase(std::span<const unsigned char> salt, std::span<const unsigned char> passphrase,
                                         unsigned int count, unsigned char* key, unsigned char* iv)
{
    if (count == 0 || key == nullptr || iv == nullptr) return 0;

    unsigned char digest[CSHA512::OUTPUT_SIZE];
    CSHA512 hasher;
    hasher.Write(passphrase.data(), passphrase.size()).Write(salt.data(), salt.size()).Finalize(digest);
    // The hash of passphrase and salt above counts as the first round, so the loop starts at 1: a
    // count of 25000 makes 24999 passes here.
    for (unsigned int i = 1; i < count; ++i) {
        hasher.Reset().Write(digest, sizeof(digest)).Finalize(digest);
    }
    // Of the 64 digest bytes, 0 to 31 become the key and 32 to 47 the IV; the last 16 are dropped.
    std::copy(digest, digest + WALLET_CRYPTO_KEY_SIZE, key);
    std::copy(digest + WALLET_CRYPTO_KEY_SIZE, digest + WALLET_CRYPTO_KEY_SIZE + WALLET_CRYPTO_IV_SIZE, iv);
    WipeMemory(digest, sizeof(digest));
    return WALLET_CRYPTO_KEY_SIZE;
}

bool PassphraseCrypter::DeriveKeyFromPassphrase(const SecureString& passphrase, std::span<const unsigned char> salt,
                                                unsigned int iterations, unsigned int method)
{
    if (iterations == 0 || salt.size() != WALLET_CRYPTO_SALT_SIZE) return false;
    if (method != 0) {
        Wipe();
        return false;
    }
    const std::span<const unsigned char> pass{reinterpret_cast<const unsigned char*>(passphrase.data()), passphrase.size()};
    if (StretchPassphrase(salt, pass, iterations, m_key.data(), m_iv.data()) != static_cast<int>(WALLET_CRYPTO_KEY_SIZE)) {
        Wipe();
        return false;
    }
    m_key_set = true;
    return true;
}

bool PassphraseCrypter::SetKeyMaterial(std::span<const unsigned char> key, std::span<const unsigned char> iv)
{
    // Both lengths are checked before the first copy, so a refusal leaves an earlier key and IV as
    // they were.
    if (key.size() != WALLET_CRYPTO_KEY_SIZE || iv.size() != WALLET_CRYPTO_IV_SIZE) return false;
    std::copy(key.begin(), key.end(), m_key.begin());
    std::copy(iv.begin(), iv.end(), m_iv.begin());
    m_key_set = true;
    return true;
}

bool PassphraseCrypter::Encrypt(const CKeyingMaterial& plaintext, std::vector<unsigned char>& ciphertext) const
{
    if (!m_key_set) return false;
    // The cipher counts in int; nothing the wallet encrypts comes near that.
    if (plaintext.size() > static_cast<size_t>(std::numeric_limits<int>::max()) - AES_BLOCKSIZE) return false;
    // PKCS#7 padding adds 1 to 16 bytes, so one spare block is room enough: a 32-byte secret gives
    // 48 bytes. The buffer is then cut to the length written.
    ciphertext.resize(plaintext.size() + AES_BLOCKSIZE);
    const Aes256CbcEncryptor enc{m_key.data(), m_iv.data(), /*pad=*/true};
    const int len = enc.Encrypt(plaintext.data(), static_cast<int>(plaintext.size()), ciphertext.data());
    if (len < static_cast<int>(plaintext.size())) return false;
    ciphertext.resize(static_cast<size_t>(len));
    return true;
}

bool PassphraseCrypter::Decrypt(std::span<const unsigned char> ciphertext, CKeyingMaterial& plaintext) const
{
    if (!m_key_set) return false;
    if (ciphertext.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return false;
    // The plaintext cannot be longer than the ciphertext; the length returned then cuts the
    // padding off.
    plaintext.resize(ciphertext.size());
    const Aes256CbcDecryptor dec{m_key.data(), m_iv.data(), /*pad=*/true};
    const int len = dec.Decrypt(ciphertext.data(), static_cast<int>(ciphertext.size()), plaintext.data());
    if (len == 0) return false;
    plaintext.resize(static_cast<size_t>(len));
    return true;
}

// The public key gives the same IV again at decryption, so no IV has to be stored beside an
// encrypted private key.
uint256 SecretIvSource(const CPubKey& pubkey)
{
    HashWriter hasher;
    hasher.write(std::as_bytes(pubkey.bytes()));
    return hasher.DoubleHash();
}

bool EncryptWithMasterKey(const CKeyingMaterial& master_key, const CKeyingMaterial& plaintext,
                          const uint256& iv_source, std::vector<unsigned char>& ciphertext)
{
    PassphraseCrypter crypter;
    if (!crypter.SetKeyMaterial(master_key, std::span{iv_source.begin(), WALLET_CRYPTO_IV_SIZE})) return false;
    return crypter.Encrypt(plaintext, ciphertext);
}

bool DecryptWithMasterKey(const CKeyingMaterial& master_key, std::span<const unsigned char> ciphertext,
                          const uint256& iv_source, CKeyingMaterial& plaintext)
{
    PassphraseCrypter crypter;
    if (!crypter.SetKeyMaterial(master_key, std::span{iv_source.begin(), WALLET_CRYPTO_IV_SIZE})) return false;
    return crypter.Decrypt(ciphertext, plaintext);
}

bool DecryptPrivateKey(const CKeyingMaterial& master_key, std::span<const unsigned char> encrypted_secret,
                       const CPubKey& pubkey, CKey& key)
{
    CKeyingMaterial secret;
    if (!DecryptWithMasterKey(master_key, encrypted_secret, SecretIvSource(pubkey), secret)) return false;
    // Decryption under a wrong master key can still end in valid padding by chance, so the length
    // and, below, the public key are checked as well.
    if (secret.size() != 32) return false;
    if (CKey::IsValidSecret(secret)) {
        key.Set(secret, pubkey.IsCompressed());
    } else {
        key.Clear();
    }
    return key.VerifyPubKey(pubkey);
}

} // namespace wallet
