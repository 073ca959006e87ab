#include <crypto/aes.h>

#include <crypto/cleanse.h>

#include <cstring>

namespace {

// State layout: byte i of a block (FIPS 197 state s[r][c] with i = r + 4c) sits at bit i of each
// of the eight slice words; slice b holds bit b of every byte.
using Slices = uint16_t[8];

void LoadBytes(uint16_t s[8], const unsigned char* in16)
{
    for (int b = 0; b < 8; ++b) s[b] = 0;
    for (int i = 0; i < 16; ++i) {
        for (int b = 0; b < 8; ++b) s[b] |= static_cast<uint16_t>(((in16[i] >> b) & 1) << i);
    }
}

void StoreBytes(unsigned char* out16, const uint16_t s[8])
{
    for (int i = 0; i < 16; ++i) {
        unsigned v = 0;
        for (int b = 0; b < 8; ++b) v |= ((s[b] >> i) & 1u) << b;
        out16[i] = static_cast<unsigned char>(v);
    }
}

/** Reduces a 15-coefficient product modulo the AES polynomial x^8 + x^4 + x^3 + x + 1. */
void Reduce(uint16_t r[8], uint16_t p[15])
{
    for (int k = 14; k >= 8; --k) {
        p[k - 4] ^= p[k];
        p[k - 5] ^= p[k];
        p[k - 7] ^= p[k];
        p[k - 8] ^= p[k];
    }
    for (int i = 0; i < 8; ++i) r[i] = p[i];
}

/** Sixteen GF(2^8) products at once. */
void GfMul(uint16_t r[8], const uint16_t a[8], const uint16_t b[8])
{
    uint16_t p[15] = {};
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) p[i + j] ^= a[i] & b[j];
    }
    Reduce(r, p);
}

/** Squaring is linear in GF(2^8): coefficient i moves to 2i. */
void GfSquare(uint16_t r[8], const uint16_t a[8])
{
    uint16_t p[15] = {};
    for (int i = 0; i < 8; ++i) p[2 * i] = a[i];
    Reduce(r, p);
}

/** x^254, which is the multiplicative inverse for x != 0 and 0 for x = 0, as the S-box needs. */
void GfInverse(uint16_t r[8], const uint16_t x[8])
{
    uint16_t x2[8], x3[8], t[8], x15[8], x63[8];
    GfSquare(x2, x);
    GfMul(x3, x2, x);
    GfSquare(t, x3);
    GfSquare(t, t);      // x^12
    GfMul(x15, t, x3);
    GfSquare(t, x15);
    GfSquare(t, t);      // x^60
    GfMul(x63, t, x3);
    GfSquare(t, x63);    // x^126
    GfMul(t, t, x);      // x^127
    GfSquare(r, t);      // x^254
}

constexpr uint16_t ConstSlice(unsigned constant, int bit)
{
    return ((constant >> bit) & 1) ? 0xffff : 0;
}

void SubBytes(uint16_t s[8])
{
    uint16_t inv[8];
    GfInverse(inv, s);
    for (int i = 0; i < 8; ++i) {
        s[i] = inv[i] ^ inv[(i + 4) % 8] ^ inv[(i + 5) % 8] ^ inv[(i + 6) % 8] ^ inv[(i + 7) % 8] ^
               ConstSlice(0x63, i);
    }
}

void InvSubBytes(uint16_t s[8])
{
    uint16_t pre[8];
    for (int i = 0; i < 8; ++i) {
        pre[i] = s[(i + 2) % 8] ^ s[(i + 5) % 8] ^ s[(i + 7) % 8] ^ ConstSlice(0x05, i);
    }
    GfInverse(s, pre);
}

inline uint16_t Rotr16(uint16_t w, int n)
{
    return static_cast<uint16_t>((w >> n) | (w << (16 - n)));
}

inline uint16_t Rotl16(uint16_t w, int n)
{
    return static_cast<uint16_t>((w << n) | (w >> (16 - n)));
}

// Row r occupies bits r, r+4, r+8, r+12; shifting a row left by r columns is a rotation of those
// bits by 4r.
void ShiftRows(uint16_t s[8])
{
    for (int b = 0; b < 8; ++b) {
        uint16_t w = s[b];
        s[b] = static_cast<uint16_t>((w & 0x1111) | Rotr16(w & 0x2222, 4) | Rotr16(w & 0x4444, 8) |
                                     Rotr16(w & 0x8888, 12));
    }
}

void InvShiftRows(uint16_t s[8])
{
    for (int b = 0; b < 8; ++b) {
        uint16_t w = s[b];
        s[b] = static_cast<uint16_t>((w & 0x1111) | Rotl16(w & 0x2222, 4) | Rotl16(w & 0x4444, 8) |
                                     Rotl16(w & 0x8888, 12));
    }
}

// Within each column (a nibble of every slice) row r receives row r + n.
inline uint16_t RowsUp1(uint16_t w) { return static_cast<uint16_t>(((w >> 1) & 0x7777) | ((w << 3) & 0x8888)); }
inline uint16_t RowsUp2(uint16_t w) { return static_cast<uint16_t>(((w >> 2) & 0x3333) | ((w << 2) & 0xcccc)); }
inline uint16_t RowsUp3(uint16_t w) { return static_cast<uint16_t>(((w >> 3) & 0x1111) | ((w << 1) & 0xeeee)); }

/** Multiplication by x (the byte 02) of every byte. */
void XTime(uint16_t r[8], const uint16_t t[8])
{
    uint16_t top = t[7];
    r[7] = t[6];
    r[6] = t[5];
    r[5] = t[4];
    r[4] = t[3] ^ top;
    r[3] = t[2] ^ top;
    r[2] = t[1];
    r[1] = t[0] ^ top;
    r[0] = top;
}

// s'_r = 02 s_r + 03 s_{r+1} + s_{r+2} + s_{r+3} = 02 (s_r + s_{r+1}) + s_{r+1} + s_{r+2} + s_{r+3}.
void MixColumns(uint16_t s[8])
{
    uint16_t t[8], x[8];
    for (int b = 0; b < 8; ++b) t[b] = s[b] ^ RowsUp1(s[b]);
    XTime(x, t);
    for (int b = 0; b < 8; ++b) s[b] = x[b] ^ RowsUp1(s[b]) ^ RowsUp2(s[b]) ^ RowsUp3(s[b]);
}

// The inverse matrix factors as the forward one times (04 x^2 + 05): s_r += 04 (s_r + s_{r+2}) first.
void InvMixColumns(uint16_t s[8])
{
    uint16_t t[8], x[8];
    for (int b = 0; b < 8; ++b) t[b] = s[b] ^ RowsUp2(s[b]);
    XTime(x, t);
    XTime(t, x);
    for (int b = 0; b < 8; ++b) s[b] ^= t[b];
    MixColumns(s);
}

inline void AddRoundKey(uint16_t s[8], const uint16_t k[8])
{
    for (int b = 0; b < 8; ++b) s[b] ^= k[b];
}

/** Applies the S-box to four bytes, for the key schedule. */
void SubWord(unsigned char w[4])
{
    unsigned char block[16] = {w[0], w[1], w[2], w[3]};
    uint16_t s[8];
    LoadBytes(s, block);
    SubBytes(s);
    StoreBytes(block, s);
    std::memcpy(w, block, 4);
    WipeMemory(block, sizeof(block));
    WipeMemory(s, sizeof(s));
}

/** FIPS 197 key expansion for nk key words and nr rounds, stored in bitsliced form. */
void ExpandKey(uint16_t (*round_keys)[8], const unsigned char* key, int nk, int nr)
{
    const int total = 4 * (nr + 1);
    unsigned char w[60][4];
    std::memcpy(w, key, 4 * nk);
    unsigned char rcon = 1;
    for (int i = nk; i < total; ++i) {
        unsigned char temp[4];
        std::memcpy(temp, w[i - 1], 4);
        if (i % nk == 0) {
            unsigned char first = temp[0];
            temp[0] = temp[1];
            temp[1] = temp[2];
            temp[2] = temp[3];
            temp[3] = first;
            SubWord(temp);
            temp[0] ^= rcon;
            // The round constant is public, so this branch leaks nothing.
            rcon = static_cast<unsigned char>((rcon << 1) ^ ((rcon & 0x80) ? 0x1b : 0));
        } else if (nk > 6 && i % nk == 4) {
            SubWord(temp);
        }
        for (int j = 0; j < 4; ++j) w[i][j] = w[i - nk][j] ^ temp[j];
        WipeMemory(temp, sizeof(temp));
    }
    for (int r = 0; r <= nr; ++r) LoadBytes(round_keys[r], w[4 * r]);
    WipeMemory(w, sizeof(w));
}

void EncryptBlock(const uint16_t (*rk)[8], int nr, unsigned char* out, const unsigned char* in)
{
    uint16_t s[8];
    LoadBytes(s, in);
    AddRoundKey(s, rk[0]);
    for (int round = 1; round < nr; ++round) {
        SubBytes(s);
        ShiftRows(s);
        MixColumns(s);
        AddRoundKey(s, rk[round]);
    }
    SubBytes(s);
    ShiftRows(s);
    AddRoundKey(s, rk[nr]);
    StoreBytes(out, s);
    WipeMemory(s, sizeof(s));
}

void DecryptBlock(const uint16_t (*rk)[8], int nr, unsigned char* out, const unsigned char* in)
{
    uint16_t s[8];
    LoadBytes(s, in);
    AddRoundKey(s, rk[nr]);
    for (int round = nr - 1; round > 0; --round) {
        InvShiftRows(s);
        InvSubBytes(s);
        AddRoundKey(s, rk[round]);
        InvMixColumns(s);
    }
    InvShiftRows(s);
    InvSubBytes(s);
    AddRoundKey(s, rk[0]);
    StoreBytes(out, s);
    WipeMemory(s, sizeof(s));
}

template <typename Context, int NR>
void EncryptBlocks(const Context* ctx, size_t count, unsigned char* out, const unsigned char* in)
{
    for (size_t i = 0; i < count; ++i) EncryptBlock(ctx->round_keys, NR, out + 16 * i, in + 16 * i);
}

template <typename Context, int NR>
void DecryptBlocks(const Context* ctx, size_t count, unsigned char* out, const unsigned char* in)
{
    for (size_t i = 0; i < count; ++i) DecryptBlock(ctx->round_keys, NR, out + 16 * i, in + 16 * i);
}

} // namespace

void Aes128Init(Aes128Context* ctx, const unsigned char* key16) { ExpandKey(ctx->round_keys, key16, 4, 10); }
void Aes192Init(Aes192Context* ctx, const unsigned char* key24) { ExpandKey(ctx->round_keys, key24, 6, 12); }
void Aes256Init(Aes256Context* ctx, const unsigned char* key32) { ExpandKey(ctx->round_keys, key32, 8, 14); }

void Aes128EncryptBlocks(const Aes128Context* ctx, size_t count, unsigned char* out, const unsigned char* in)
{
    EncryptBlocks<Aes128Context, 10>(ctx, count, out, in);
}
void Aes128DecryptBlocks(const Aes128Context* ctx, size_t count, unsigned char* out, const unsigned char* in)
{
    DecryptBlocks<Aes128Context, 10>(ctx, count, out, in);
}
void Aes192EncryptBlocks(const Aes192Context* ctx, size_t count, unsigned char* out, const unsigned char* in)
{
    EncryptBlocks<Aes192Context, 12>(ctx, count, out, in);
}
void Aes192DecryptBlocks(const Aes192Context* ctx, size_t count, unsigned char* out, const unsigned char* in)
{
    DecryptBlocks<Aes192Context, 12>(ctx, count, out, in);
}
void Aes256EncryptBlocks(const Aes256Context* ctx, size_t count, unsigned char* out, const unsigned char* in)
{
    EncryptBlocks<Aes256Context, 14>(ctx, count, out, in);
}
void Aes256DecryptBlocks(const Aes256Context* ctx, size_t count, unsigned char* out, const unsigned char* in)
{
    DecryptBlocks<Aes256Context, 14>(ctx, count, out, in);
}

Aes256Encryptor::Aes256Encryptor(const unsigned char key[AES256_KEYSIZE])
{
    Aes256Init(&m_ctx, key);
}

Aes256Encryptor::~Aes256Encryptor()
{
    WipeMemory(&m_ctx, sizeof(m_ctx));
}

void Aes256Encryptor::Encrypt(unsigned char out[AES_BLOCKSIZE], const unsigned char in[AES_BLOCKSIZE]) const
{
    Aes256EncryptBlocks(&m_ctx, 1, out, in);
}

Aes256Decryptor::Aes256Decryptor(const unsigned char key[AES256_KEYSIZE])
{
    Aes256Init(&m_ctx, key);
}

Aes256Decryptor::~Aes256Decryptor()
{
    WipeMemory(&m_ctx, sizeof(m_ctx));
}

void Aes256Decryptor::Decrypt(unsigned char out[AES_BLOCKSIZE], const unsigned char in[AES_BLOCKSIZE]) const
{
    Aes256DecryptBlocks(&m_ctx, 1, out, in);
}

Aes256CbcEncryptor::Aes256CbcEncryptor(const unsigned char key[AES256_KEYSIZE],
                                       const unsigned char iv_in[AES_BLOCKSIZE], bool pad)
    : m_enc(key), m_pad(pad)
{
    std::memcpy(m_iv, iv_in, AES_BLOCKSIZE);
}

Aes256CbcEncryptor::~Aes256CbcEncryptor()
{
    WipeMemory(m_iv, sizeof(m_iv));
}

int Aes256CbcEncryptor::Encrypt(const unsigned char* data, int size, unsigned char* out) const
{
    if (!data || size <= 0 || !out) return 0;
    if (!m_pad && size % AES_BLOCKSIZE != 0) return 0;

    unsigned char mixed[AES_BLOCKSIZE];
    std::memcpy(mixed, m_iv, AES_BLOCKSIZE);
    int written = 0;
    while (written + AES_BLOCKSIZE <= size) {
        for (int i = 0; i < AES_BLOCKSIZE; ++i) mixed[i] ^= data[written + i];
        m_enc.Encrypt(out + written, mixed);
        std::memcpy(mixed, out + written, AES_BLOCKSIZE);
        written += AES_BLOCKSIZE;
    }
    if (m_pad) {
        // PKCS#7: always at least one padding byte, a whole block of 16s for aligned input.
        const int rem = size - written;
        const unsigned char padding = static_cast<unsigned char>(AES_BLOCKSIZE - rem);
        for (int i = 0; i < rem; ++i) mixed[i] ^= data[written + i];
        for (int i = rem; i < AES_BLOCKSIZE; ++i) mixed[i] ^= padding;
        m_enc.Encrypt(out + written, mixed);
        written += AES_BLOCKSIZE;
    }
    WipeMemory(mixed, sizeof(mixed));
    return written;
}

Aes256CbcDecryptor::Aes256CbcDecryptor(const unsigned char key[AES256_KEYSIZE],
                                       const unsigned char iv_in[AES_BLOCKSIZE], bool pad)
    : m_dec(key), m_pad(pad)
{
    std::memcpy(m_iv, iv_in, AES_BLOCKSIZE);
}

Aes256CbcDecryptor::~Aes256CbcDecryptor()
{
    WipeMemory(m_iv, sizeof(m_iv));
}

int Aes256CbcDecryptor::Decrypt(const unsigned char* data, int size, unsigned char* out) const
{
    if (!data || size <= 0 || !out || size % AES_BLOCKSIZE != 0) return 0;

    unsigned char prev[AES_BLOCKSIZE];
    unsigned char block[AES_BLOCKSIZE];
    std::memcpy(prev, m_iv, AES_BLOCKSIZE);
    for (int offset = 0; offset < size; offset += AES_BLOCKSIZE) {
        // Keep the ciphertext block before writing, so that out may equal data.
        std::memcpy(block, data + offset, AES_BLOCKSIZE);
        m_dec.Decrypt(out + offset, block);
        for (int i = 0; i < AES_BLOCKSIZE; ++i) out[offset + i] ^= prev[i];
        std::memcpy(prev, block, AES_BLOCKSIZE);
    }
    WipeMemory(block, sizeof(block));
    WipeMemory(prev, sizeof(prev));
    if (!m_pad) return size;

    // The padding check reads all sixteen bytes and combines the results with masks, so that its
    // timing does not tell an attacker how much of a forged padding was right.
    const unsigned char* last = out + size - AES_BLOCKSIZE;
    unsigned p = last[AES_BLOCKSIZE - 1];
    // bad_len is all ones when p is 0 or above 16.
    unsigned bad = 0u - (((p - 1u) >> 8 | (16u - p) >> 8) & 1u);
    p &= ~bad;
    for (unsigned j = 0; j < AES_BLOCKSIZE; ++j) {
        // in_pad is all ones for the last p positions (j >= 16 - p).
        unsigned in_pad = 0u - (((j + p - 16u) >> 8 & 1u) ^ 1u);
        unsigned differs = 0u - (((last[j] ^ p) + 0xffu) >> 8 & 1u);
        bad |= in_pad & differs;
    }
    bad &= 1u;
    return static_cast<int>((static_cast<unsigned>(size) - p) & (bad - 1u));
}
