#include <crypto/blake2b.h>

#include <crypto/blake2b_impl.h>
#include <crypto/cleanse.h>
#include <crypto/common.h>

#include <bit>
#include <cstring>
#include <utility>

namespace {

using namespace blake2b_detail;

#define BLAKE2B_INLINE [[gnu::always_inline]] inline

/**
 * The four G functions of one half-round (columns or diagonals): G number i works on
 * v[ai], v[bi], v[ci], v[di] with message words xi, yi. The four are independent; they are
 * written step by step side by side so that the compiler keeps four dependency chains in flight
 * with few register spills. Every index is a constant once inlined.
 */
BLAKE2B_INLINE void G4(uint64_t (&v)[16],
                       int a0, int b0, int c0, int d0, int a1, int b1, int c1, int d1,
                       int a2, int b2, int c2, int d2, int a3, int b3, int c3, int d3,
                       uint64_t x0, uint64_t y0, uint64_t x1, uint64_t y1,
                       uint64_t x2, uint64_t y2, uint64_t x3, uint64_t y3)
{
    v[a0] += v[b0] + x0;
    v[a1] += v[b1] + x1;
    v[a2] += v[b2] + x2;
    v[a3] += v[b3] + x3;
    v[d0] = std::rotr(v[d0] ^ v[a0], 32);
    v[d1] = std::rotr(v[d1] ^ v[a1], 32);
    v[d2] = std::rotr(v[d2] ^ v[a2], 32);
    v[d3] = std::rotr(v[d3] ^ v[a3], 32);
    v[c0] += v[d0];
    v[c1] += v[d1];
    v[c2] += v[d2];
    v[c3] += v[d3];
    v[b0] = std::rotr(v[b0] ^ v[c0], 24);
    v[b1] = std::rotr(v[b1] ^ v[c1], 24);
    v[b2] = std::rotr(v[b2] ^ v[c2], 24);
    v[b3] = std::rotr(v[b3] ^ v[c3], 24);
    v[a0] += v[b0] + y0;
    v[a1] += v[b1] + y1;
    v[a2] += v[b2] + y2;
    v[a3] += v[b3] + y3;
    v[d0] = std::rotr(v[d0] ^ v[a0], 16);
    v[d1] = std::rotr(v[d1] ^ v[a1], 16);
    v[d2] = std::rotr(v[d2] ^ v[a2], 16);
    v[d3] = std::rotr(v[d3] ^ v[a3], 16);
    v[c0] += v[d0];
    v[c1] += v[d1];
    v[c2] += v[d2];
    v[c3] += v[d3];
    v[b0] = std::rotr(v[b0] ^ v[c0], 63);
    v[b1] = std::rotr(v[b1] ^ v[c1], 63);
    v[b2] = std::rotr(v[b2] ^ v[c2], 63);
    v[b3] = std::rotr(v[b3] ^ v[c3], 63);
}

/** Round R with compile-time message indices, so the permutation costs nothing. */
template <int R>
BLAKE2B_INLINE void Round(uint64_t (&v)[16], const uint64_t (&m)[16])
{
    constexpr const uint8_t* s = SIGMA[R % 10];
    // Columns, then diagonals.
    G4(v, 0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15,
       m[s[0]], m[s[1]], m[s[2]], m[s[3]], m[s[4]], m[s[5]], m[s[6]], m[s[7]]);
    G4(v, 0, 5, 10, 15, 1, 6, 11, 12, 2, 7, 8, 13, 3, 4, 9, 14,
       m[s[8]], m[s[9]], m[s[10]], m[s[11]], m[s[12]], m[s[13]], m[s[14]], m[s[15]]);
}

template <int... R>
BLAKE2B_INLINE void Rounds(uint64_t (&v)[16], const uint64_t (&m)[16], std::integer_sequence<int, R...>)
{
    (Round<R>(v, m), ...);
}

} // namespace

void blake2b_detail::CompressPortable(uint64_t* h, const uint64_t* t, const uint64_t* f, const unsigned char* block)
{
    uint64_t m[16];
    for (int i = 0; i < 16; ++i) m[i] = ReadLE64(block + 8 * i);
    uint64_t v[16];
    for (int i = 0; i < 8; ++i) v[i] = h[i];
    v[8] = IV[0];
    v[9] = IV[1];
    v[10] = IV[2];
    v[11] = IV[3];
    v[12] = IV[4] ^ t[0];
    v[13] = IV[5] ^ t[1];
    v[14] = IV[6] ^ f[0];
    v[15] = IV[7] ^ f[1];
    Rounds(v, m, std::make_integer_sequence<int, 12>{});
    for (int i = 0; i < 8; ++i) h[i] ^= v[i] ^ v[i + 8];
}

blake2b_detail::CompressFn blake2b_detail::SelectedCompress()
{
#if defined(__x86_64__) || defined(__amd64__)
    // The first use may come from a static constructor, before the feature table is filled.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return CompressAvx2;
#endif
    return CompressPortable;
}

void Blake2bState::Compress(const unsigned char* block)
{
    static const CompressFn compress = SelectedCompress();
    compress(m_h, m_t, m_f, block);
}

void Blake2bState::IncrementCounter(uint64_t inc)
{
    m_t[0] += inc;
    m_t[1] += (m_t[0] < inc);
}

int Blake2bState::Init(size_t outlen)
{
    if (outlen == 0 || outlen > MAX_DIGEST_SIZE) return -1;
    unsigned char param[PARAMETER_BLOCK_SIZE] = {};
    param[0] = static_cast<unsigned char>(outlen); // digest length
    param[1] = 0;                                  // key length
    param[2] = 1;                                  // fanout
    param[3] = 1;                                  // depth
    return InitFromParameters(param);
}

int Blake2bState::InitFromParameters(const unsigned char* param)
{
    for (int i = 0; i < 8; ++i) m_h[i] = IV[i] ^ ReadLE64(param + 8 * i);
    m_t[0] = m_t[1] = 0;
    m_f[0] = m_f[1] = 0;
    std::memset(m_buf, 0, sizeof(m_buf));
    m_buflen = 0;
    m_outlen = param[0];
    m_last_node = 0;
    return 0;
}

int Blake2bState::Update(const void* in_void, size_t inlen)
{
    if (inlen == 0) return 0;
    const unsigned char* in = static_cast<const unsigned char*>(in_void);
    const size_t fill = BLOCK_SIZE - m_buflen;
    if (inlen > fill) {
        std::memcpy(m_buf + m_buflen, in, fill);
        m_buflen = 0;
        IncrementCounter(BLOCK_SIZE);
        Compress(m_buf);
        in += fill;
        inlen -= fill;
        // Strictly more than a block: the last block, even a complete one, waits in the buffer
        // because only finalisation knows it is the last.
        while (inlen > BLOCK_SIZE) {
            IncrementCounter(BLOCK_SIZE);
            Compress(in);
            in += BLOCK_SIZE;
            inlen -= BLOCK_SIZE;
        }
    }
    std::memcpy(m_buf + m_buflen, in, inlen);
    m_buflen += inlen;
    return 0;
}

int Blake2bState::Final(void* out, size_t outlen)
{
    if (out == nullptr || outlen < m_outlen || m_f[0] != 0) return -1;
    IncrementCounter(m_buflen);
    if (m_last_node) m_f[1] = ~uint64_t{0};
    m_f[0] = ~uint64_t{0};
    std::memset(m_buf + m_buflen, 0, BLOCK_SIZE - m_buflen);
    Compress(m_buf);
    unsigned char buffer[MAX_DIGEST_SIZE];
    for (int i = 0; i < 8; ++i) WriteLE64(buffer + 8 * i, m_h[i]);
    std::memcpy(out, buffer, m_outlen);
    WipeMemory(buffer, sizeof(buffer));
    return 0;
}

int blake2b_nokey(void* out, size_t outlen, const void* in, size_t inlen)
{
    if (in == nullptr && inlen > 0) return -1;
    if (out == nullptr) return -1;
    if (outlen == 0 || outlen > Blake2bState::MAX_DIGEST_SIZE) return -1;
    Blake2bState state;
    if (state.Init(outlen) < 0) return -1;
    if (inlen > 0) state.Update(in, inlen);
    return state.Final(out, outlen);
}
