#ifndef VESSARO_CRYPTO_AES_H
#define VESSARO_CRYPTO_AES_H

#include <cstddef>
#include <cstdint>

// AES (FIPS 197) in bitsliced form: the sixteen state bytes are held as eight 16-bit words, word b
// carrying bit b of every byte, and the S-box is computed as arithmetic in GF(2^8). There are no
// table lookups and no branches on key or data, so the running time reveals neither.

/** Round keys of one key, in the bitsliced form of the state. */
struct Aes128Context {
    uint16_t round_keys[11][8];
};
struct Aes192Context {
    uint16_t round_keys[13][8];
};
struct Aes256Context {
    uint16_t round_keys[15][8];
};

void Aes128Init(Aes128Context* ctx, const unsigned char* key16);
void Aes192Init(Aes192Context* ctx, const unsigned char* key24);
void Aes256Init(Aes256Context* ctx, const unsigned char* key32);

/** Encrypt or decrypt count independent 16-byte blocks (ECB); out may equal in. */
void Aes128EncryptBlocks(const Aes128Context* ctx, size_t count, unsigned char* out, const unsigned char* in);
void Aes128DecryptBlocks(const Aes128Context* ctx, size_t count, unsigned char* out, const unsigned char* in);
void Aes192EncryptBlocks(const Aes192Context* ctx, size_t count, unsigned char* out, const unsigned char* in);
void Aes192DecryptBlocks(const Aes192Context* ctx, size_t count, unsigned char* out, const unsigned char* in);
void Aes256EncryptBlocks(const Aes256Context* ctx, size_t count, unsigned char* out, const unsigned char* in);
void Aes256DecryptBlocks(const Aes256Context* ctx, size_t count, unsigned char* out, const unsigned char* in);

static constexpr int AES_BLOCKSIZE = 16;
static constexpr int AES256_KEYSIZE = 32;

/** One-block AES-256 encryption. */
class Aes256Encryptor
{
public:
    explicit Aes256Encryptor(const unsigned char key[AES256_KEYSIZE]);
    Aes256Encryptor(const Aes256Encryptor&) = default;
    Aes256Encryptor& operator=(const Aes256Encryptor&) = default;
    ~Aes256Encryptor();
    void Encrypt(unsigned char out[AES_BLOCKSIZE], const unsigned char in[AES_BLOCKSIZE]) const;

private:
    Aes256Context m_ctx;
};

/** One-block AES-256 decryption. */
class Aes256Decryptor
{
public:
    explicit Aes256Decryptor(const unsigned char key[AES256_KEYSIZE]);
    Aes256Decryptor(const Aes256Decryptor&) = default;
    Aes256Decryptor& operator=(const Aes256Decryptor&) = default;
    ~Aes256Decryptor();
    void Decrypt(unsigned char out[AES_BLOCKSIZE], const unsigned char in[AES_BLOCKSIZE]) const;

private:
    Aes256Context m_ctx;
};

/**
 * AES-256 in CBC mode with optional PKCS#7 padding. Every call starts a fresh message from the IV
 * given at construction, so repeating a call repeats its output.
 */
class Aes256CbcEncryptor
{
public:
    Aes256CbcEncryptor(const unsigned char key[AES256_KEYSIZE], const unsigned char iv_in[AES_BLOCKSIZE], bool pad);
    ~Aes256CbcEncryptor();
    /**
     * Returns the number of bytes written to out, or 0 when refused (null pointer, size 0, or a
     * size that is not a multiple of 16 without padding). With padding out needs size + 16 bytes.
     */
    int Encrypt(const unsigned char* data, int size, unsigned char* out) const;

private:
    const Aes256Encryptor m_enc;
    const bool m_pad;
    unsigned char m_iv[AES_BLOCKSIZE];
};

class Aes256CbcDecryptor
{
public:
    Aes256CbcDecryptor(const unsigned char key[AES256_KEYSIZE], const unsigned char iv_in[AES_BLOCKSIZE], bool pad);
    ~Aes256CbcDecryptor();
    /**
     * Writes all size decrypted bytes to out and returns the plaintext length, or 0 when refused
     * (null pointer, size 0 or not a multiple of 16) or when the padding is bad.
     */
    int Decrypt(const unsigned char* data, int size, unsigned char* out) const;

private:
    const Aes256Decryptor m_dec;
    const bool m_pad;
    unsigned char m_iv[AES_BLOCKSIZE];
};

#endif // VESSARO_CRYPTO_AES_H
