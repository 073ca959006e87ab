/*
 * Computes SHA-512 over input that arrives in pieces. Write passes the bytes through
 * WriteToBlocks, whose callback feeds whole 128-byte blocks to the transform picked for this
 * processor, and the running hash stays in m_state. Finalize sends the padding and the length down
 * the same path before it writes out the digest. It leaves the padded state behind, so Reset has
 * to come before the next message.
 */
#include <crypto/sha512.h>

#include <crypto/block_buffer.h>
#include <crypto/cleanse.h>
#include <crypto/common.h>
#include <crypto/sha512_impl.h>

#include <bit>
#include <cstring>

namespace {

using namespace sha512_detail;

// Initial hash value: fractional parts of the square roots of the first eight primes.
constexpr uint64_t INITIAL_STATE[8] = {
    0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
    0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL,
};

TransformFn SelectTransform()
{
#if defined(__x86_64__)
    // The selection may run from a static constructor, before the feature table is filled.
    __builtin_cpu_init();
    // The AVX-512 variant is considered only when AVX2 and BMI2 are present too; a processor
    // lacking either gets the portable code.
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2")) {
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl")) return TransformAvx512;
        return TransformAvx2;
    }
#endif
    return Sha512Transform;
}

/** The fastest transform this processor runs, chosen on first use. */
void Transform(uint64_t* s, const unsigned char* chunk, size_t blocks)
{
    // A function-local static is initialised once, even when several threads arrive together, so
    // later calls only go through the stored pointer.
    static const TransformFn transform = SelectTransform();
    transform(s, chunk, blocks);
}

} // namespace

// The message schedule is kept as a rolling window of sixteen words so that it stays in registers.
void sha512_detail::Sha512Transform(uint64_t* s, const unsigned char* chunk, size_t blocks)
{
    while (blocks--) {
        uint64_t a = s[0], b = s[1], c = s[2], d = s[3], e = s[4], f = s[5], g = s[6], h = s[7];
        // Seeds the value passed through the rounds as last argument. The names shift by one each
        // round, so a ^ b of one round is b ^ c of the next.
        uint64_t bc = b ^ c;
        uint64_t w0, w1, w2, w3, w4, w5, w6, w7, w8, w9, w10, w11, w12, w13, w14, w15;

        // The variables stay put and the argument order rotates instead, coming back to a..h after
        // eight rounds. Each argument also stores its message word in the window for the schedule
        // below.
        Round(a, b, c, d, e, f, g, h, K[0] + (w0 = ReadBE64(chunk + 0)), bc);
        Round(h, a, b, c, d, e, f, g, K[1] + (w1 = ReadBE64(chunk + 8)), bc);
        Round(g, h, a, b, c, d, e, f, K[2] + (w2 = ReadBE64(chunk + 16)), bc);
        Round(f, g, h, a, b, c, d, e, K[3] + (w3 = ReadBE64(chunk + 24)), bc);
        Round(e, f, g, h, a, b, c, d, K[4] + (w4 = ReadBE64(chunk + 32)), bc);
        Round(d, e, f, g, h, a, b, c, K[5] + (w5 = ReadBE64(chunk + 40)), bc);
        Round(c, d, e, f, g, h, a, b, K[6] + (w6 = ReadBE64(chunk + 48)), bc);
        Round(b, c, d, e, f, g, h, a, K[7] + (w7 = ReadBE64(chunk + 56)), bc);
        Round(a, b, c, d, e, f, g, h, K[8] + (w8 = ReadBE64(chunk + 64)), bc);
        Round(h, a, b, c, d, e, f, g, K[9] + (w9 = ReadBE64(chunk + 72)), bc);
        Round(g, h, a, b, c, d, e, f, K[10] + (w10 = ReadBE64(chunk + 80)), bc);
        Round(f, g, h, a, b, c, d, e, K[11] + (w11 = ReadBE64(chunk + 88)), bc);
        Round(e, f, g, h, a, b, c, d, K[12] + (w12 = ReadBE64(chunk + 96)), bc);
        Round(d, e, f, g, h, a, b, c, K[13] + (w13 = ReadBE64(chunk + 104)), bc);
        Round(c, d, e, f, g, h, a, b, K[14] + (w14 = ReadBE64(chunk + 112)), bc);
        Round(b, c, d, e, f, g, h, a, K[15] + (w15 = ReadBE64(chunk + 120)), bc);

        // Before its update w0 holds W[j - 16], so += adds the other three terms: for j = 16,
        // W[16] = W[0] + sigma1(W[14]) + W[9] + sigma0(W[1]). The order of the lines matters,
        // since w2 already needs the new w0 for W[18].
        for (int j = 16; j < 80; j += 16) {
            Round(a, b, c, d, e, f, g, h, K[j + 0] + (w0 += sigma1(w14) + w9 + sigma0(w1)), bc);
            Round(h, a, b, c, d, e, f, g, K[j + 1] + (w1 += sigma1(w15) + w10 + sigma0(w2)), bc);
            Round(g, h, a, b, c, d, e, f, K[j + 2] + (w2 += sigma1(w0) + w11 + sigma0(w3)), bc);
            Round(f, g, h, a, b, c, d, e, K[j + 3] + (w3 += sigma1(w1) + w12 + sigma0(w4)), bc);
            Round(e, f, g, h, a, b, c, d, K[j + 4] + (w4 += sigma1(w2) + w13 + sigma0(w5)), bc);
            Round(d, e, f, g, h, a, b, c, K[j + 5] + (w5 += sigma1(w3) + w14 + sigma0(w6)), bc);
            Round(c, d, e, f, g, h, a, b, K[j + 6] + (w6 += sigma1(w4) + w15 + sigma0(w7)), bc);
            Round(b, c, d, e, f, g, h, a, K[j + 7] + (w7 += sigma1(w5) + w0 + sigma0(w8)), bc);
            Round(a, b, c, d, e, f, g, h, K[j + 8] + (w8 += sigma1(w6) + w1 + sigma0(w9)), bc);
            Round(h, a, b, c, d, e, f, g, K[j + 9] + (w9 += sigma1(w7) + w2 + sigma0(w10)), bc);
            Round(g, h, a, b, c, d, e, f, K[j + 10] + (w10 += sigma1(w8) + w3 + sigma0(w11)), bc);
            Round(f, g, h, a, b, c, d, e, K[j + 11] + (w11 += sigma1(w9) + w4 + sigma0(w12)), bc);
            Round(e, f, g, h, a, b, c, d, K[j + 12] + (w12 += sigma1(w10) + w5 + sigma0(w13)), bc);
            Round(d, e, f, g, h, a, b, c, K[j + 13] + (w13 += sigma1(w11) + w6 + sigma0(w14)), bc);
            Round(c, d, e, f, g, h, a, b, K[j + 14] + (w14 += sigma1(w12) + w7 + sigma0(w15)), bc);
            Round(b, c, d, e, f, g, h, a, K[j + 15] + (w15 += sigma1(w13) + w8 + sigma0(w0)), bc);
        }

        // Eighty rounds are ten full rotations of the names, so a..h line up with s[0]..s[7] again
        // for this addition modulo 2^64.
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

CSHA512::CSHA512()
{
    std::memcpy(m_state, INITIAL_STATE, sizeof(m_state));
}

CSHA512::~CSHA512()
{
    // Both the state and the buffer can hold traces of the message. A plain memset on a dying
    // object could be optimised away.
    WipeMemory(m_state, sizeof(m_state));
    WipeMemory(m_buf, sizeof(m_buf));
}

CSHA512& CSHA512::Write(const unsigned char* data, size_t len)
{
    WriteToBlocks<BLOCK_SIZE>(m_buf, m_bytes, data, len, [this](const unsigned char* blocks, size_t count) {
        // count is in blocks, not bytes.
        Transform(m_state, blocks, count);
    });
    return *this;
}

void CSHA512::Finalize(unsigned char hash[OUTPUT_SIZE])
{
    static const unsigned char pad[BLOCK_SIZE] = {0x80};
    // The high 64 bits of the 128-bit length field stay zero: no message reaches 2^64 bits.
    unsigned char sizedesc[16] = {0};
    // Taken before the padding is written, so that the length covers the message alone.
    WriteBE64(sizedesc + 8, m_bytes << 3);
    // Pads to 112 bytes modulo 128, leaving room for the 16 length bytes. With 111 bytes pending
    // one pad byte is enough; with 112 it takes 128, the whole pad array, and the length ends a
    // further block.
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
