#include <crypto/sha512.h>

#include <crypto/cleanse.h>
#include <crypto/common.h>

#include <bit>
#include <cstring>

namespace {

// Round constants of FIPS 180-4: the first 64 bits of the fractional parts of the cube roots of
// the first 80 primes.
constexpr uint64_t K[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
    0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
    0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
    0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
    0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
    0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
    0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
    0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
    0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
    0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
    0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
    0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
    0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
    0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
    0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
    0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
    0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL,
};

// Initial hash value: fractional parts of the square roots of the first eight primes.
constexpr uint64_t INITIAL_STATE[8] = {
    0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
    0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL,
};

inline uint64_t Ch(uint64_t x, uint64_t y, uint64_t z) { return z ^ (x & (y ^ z)); }
inline uint64_t Maj(uint64_t x, uint64_t y, uint64_t z) { return (x & y) | (z & (x | y)); }
inline uint64_t Sigma0(uint64_t x) { return std::rotr(x, 28) ^ std::rotr(x, 34) ^ std::rotr(x, 39); }
inline uint64_t Sigma1(uint64_t x) { return std::rotr(x, 14) ^ std::rotr(x, 18) ^ std::rotr(x, 41); }
inline uint64_t sigma0(uint64_t x) { return std::rotr(x, 1) ^ std::rotr(x, 8) ^ (x >> 7); }
inline uint64_t sigma1(uint64_t x) { return std::rotr(x, 19) ^ std::rotr(x, 61) ^ (x >> 6); }

/** One round; the caller rotates the roles of the eight working variables instead of moving them. */
inline void Round(uint64_t a, uint64_t b, uint64_t c, uint64_t& d, uint64_t e, uint64_t f, uint64_t g,
                  uint64_t& h, uint64_t kw)
{
    uint64_t t1 = h + Sigma1(e) + Ch(e, f, g) + kw;
    uint64_t t2 = Sigma0(a) + Maj(a, b, c);
    d += t1;
    h = t1 + t2;
}

/** Compresses `blocks` consecutive 128-byte blocks into the state. The message schedule is kept
 *  as a rolling window of sixteen words so that it stays in registers. */
void Sha512Transform(uint64_t* s, const unsigned char* chunk, size_t blocks)
{
    while (blocks--) {
        uint64_t a = s[0], b = s[1], c = s[2], d = s[3], e = s[4], f = s[5], g = s[6], h = s[7];
        uint64_t w0, w1, w2, w3, w4, w5, w6, w7, w8, w9, w10, w11, w12, w13, w14, w15;

        Round(a, b, c, d, e, f, g, h, K[0] + (w0 = ReadBE64(chunk + 0)));
        Round(h, a, b, c, d, e, f, g, K[1] + (w1 = ReadBE64(chunk + 8)));
        Round(g, h, a, b, c, d, e, f, K[2] + (w2 = ReadBE64(chunk + 16)));
        Round(f, g, h, a, b, c, d, e, K[3] + (w3 = ReadBE64(chunk + 24)));
        Round(e, f, g, h, a, b, c, d, K[4] + (w4 = ReadBE64(chunk + 32)));
        Round(d, e, f, g, h, a, b, c, K[5] + (w5 = ReadBE64(chunk + 40)));
        Round(c, d, e, f, g, h, a, b, K[6] + (w6 = ReadBE64(chunk + 48)));
        Round(b, c, d, e, f, g, h, a, K[7] + (w7 = ReadBE64(chunk + 56)));
        Round(a, b, c, d, e, f, g, h, K[8] + (w8 = ReadBE64(chunk + 64)));
        Round(h, a, b, c, d, e, f, g, K[9] + (w9 = ReadBE64(chunk + 72)));
        Round(g, h, a, b, c, d, e, f, K[10] + (w10 = ReadBE64(chunk + 80)));
        Round(f, g, h, a, b, c, d, e, K[11] + (w11 = ReadBE64(chunk + 88)));
        Round(e, f, g, h, a, b, c, d, K[12] + (w12 = ReadBE64(chunk + 96)));
        Round(d, e, f, g, h, a, b, c, K[13] + (w13 = ReadBE64(chunk + 104)));
        Round(c, d, e, f, g, h, a, b, K[14] + (w14 = ReadBE64(chunk + 112)));
        Round(b, c, d, e, f, g, h, a, K[15] + (w15 = ReadBE64(chunk + 120)));

        for (int j = 16; j < 80; j += 16) {
            Round(a, b, c, d, e, f, g, h, K[j + 0] + (w0 += sigma1(w14) + w9 + sigma0(w1)));
            Round(h, a, b, c, d, e, f, g, K[j + 1] + (w1 += sigma1(w15) + w10 + sigma0(w2)));
            Round(g, h, a, b, c, d, e, f, K[j + 2] + (w2 += sigma1(w0) + w11 + sigma0(w3)));
            Round(f, g, h, a, b, c, d, e, K[j + 3] + (w3 += sigma1(w1) + w12 + sigma0(w4)));
            Round(e, f, g, h, a, b, c, d, K[j + 4] + (w4 += sigma1(w2) + w13 + sigma0(w5)));
            Round(d, e, f, g, h, a, b, c, K[j + 5] + (w5 += sigma1(w3) + w14 + sigma0(w6)));
            Round(c, d, e, f, g, h, a, b, K[j + 6] + (w6 += sigma1(w4) + w15 + sigma0(w7)));
            Round(b, c, d, e, f, g, h, a, K[j + 7] + (w7 += sigma1(w5) + w0 + sigma0(w8)));
            Round(a, b, c, d, e, f, g, h, K[j + 8] + (w8 += sigma1(w6) + w1 + sigma0(w9)));
            Round(h, a, b, c, d, e, f, g, K[j + 9] + (w9 += sigma1(w7) + w2 + sigma0(w10)));
            Round(g, h, a, b, c, d, e, f, K[j + 10] + (w10 += sigma1(w8) + w3 + sigma0(w11)));
            Round(f, g, h, a, b, c, d, e, K[j + 11] + (w11 += sigma1(w9) + w4 + sigma0(w12)));
            Round(e, f, g, h, a, b, c, d, K[j + 12] + (w12 += sigma1(w10) + w5 + sigma0(w13)));
            Round(d, e, f, g, h, a, b, c, K[j + 13] + (w13 += sigma1(w11) + w6 + sigma0(w14)));
            Round(c, d, e, f, g, h, a, b, K[j + 14] + (w14 += sigma1(w12) + w7 + sigma0(w15)));
            Round(b, c, d, e, f, g, h, a, K[j + 15] + (w15 += sigma1(w13) + w8 + sigma0(w0)));
        }

        s[0] += a;
        s[1] += b;
        s[2] += c;
        s[3] += d;
        s[4] += e;
        s[5] += f;
        s[6] += g;
        s[7] += h;
        chunk += CSHA512::BLOCK_SIZE;
    }
}

} // namespace

CSHA512::CSHA512()
{
    std::memcpy(m_state, INITIAL_STATE, sizeof(m_state));
}

CSHA512::~CSHA512()
{
    WipeMemory(m_state, sizeof(m_state));
    WipeMemory(m_buf, sizeof(m_buf));
}

CSHA512& CSHA512::Write(const unsigned char* data, size_t len)
{
    const unsigned char* end = data + len;
    size_t bufsize = m_bytes % BLOCK_SIZE;
    if (bufsize && bufsize + len >= BLOCK_SIZE) {
        // Complete the pending block first.
        std::memcpy(m_buf + bufsize, data, BLOCK_SIZE - bufsize);
        m_bytes += BLOCK_SIZE - bufsize;
        data += BLOCK_SIZE - bufsize;
        Sha512Transform(m_state, m_buf, 1);
        bufsize = 0;
    }
    if (end - data >= static_cast<std::ptrdiff_t>(BLOCK_SIZE)) {
        // Whole blocks straight from the caller's memory.
        size_t blocks = static_cast<size_t>(end - data) / BLOCK_SIZE;
        Sha512Transform(m_state, data, blocks);
        data += BLOCK_SIZE * blocks;
        m_bytes += BLOCK_SIZE * blocks;
    }
    if (end > data) {
        std::memcpy(m_buf + bufsize, data, static_cast<size_t>(end - data));
        m_bytes += static_cast<size_t>(end - data);
    }
    return *this;
}

void CSHA512::Finalize(unsigned char hash[OUTPUT_SIZE])
{
    static const unsigned char pad[BLOCK_SIZE] = {0x80};
    // The high 64 bits of the 128-bit length field stay zero: no message reaches 2^64 bits.
    unsigned char sizedesc[16] = {0};
    WriteBE64(sizedesc + 8, m_bytes << 3);
    Write(pad, 1 + ((239 - (m_bytes % BLOCK_SIZE)) % BLOCK_SIZE));
    Write(sizedesc, 16);
    for (int i = 0; i < 8; ++i) {
        WriteBE64(hash + 8 * i, m_state[i]);
    }
}

CSHA512& CSHA512::Reset()
{
    m_bytes = 0;
    std::memcpy(m_state, INITIAL_STATE, sizeof(m_state));
    return *this;
}
