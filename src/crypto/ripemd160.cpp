#include <crypto/ripemd160.h>

#include <crypto/block_buffer.h>
#include <crypto/common.h>

#include <bit>
#include <cstring>
#include <utility>

namespace {

constexpr uint32_t INITIAL_STATE[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};

// Message word order and rotation amounts of the left and right lines, step by step.
constexpr uint8_t R_LEFT[80] = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
    7, 4, 13, 1, 10, 6, 15, 3, 12, 0, 9, 5, 2, 14, 11, 8,
    3, 10, 14, 4, 9, 15, 8, 1, 2, 7, 0, 6, 13, 11, 5, 12,
    1, 9, 11, 10, 0, 8, 12, 4, 13, 3, 7, 15, 14, 5, 6, 2,
    4, 0, 5, 9, 7, 12, 2, 10, 14, 1, 3, 8, 11, 6, 15, 13};
constexpr uint8_t R_RIGHT[80] = {
    5, 14, 7, 0, 9, 2, 11, 4, 13, 6, 15, 8, 1, 10, 3, 12,
    6, 11, 3, 7, 0, 13, 5, 10, 14, 15, 8, 12, 4, 9, 1, 2,
    15, 5, 1, 3, 7, 14, 6, 9, 11, 8, 12, 2, 10, 0, 4, 13,
    8, 6, 4, 1, 3, 11, 15, 0, 5, 12, 2, 13, 9, 7, 10, 14,
    12, 15, 10, 4, 1, 5, 8, 7, 6, 2, 13, 14, 0, 3, 9, 11};
constexpr uint8_t S_LEFT[80] = {
    11, 14, 15, 12, 5, 8, 7, 9, 11, 13, 14, 15, 6, 7, 9, 8,
    7, 6, 8, 13, 11, 9, 7, 15, 7, 12, 15, 9, 11, 7, 13, 12,
    11, 13, 6, 7, 14, 9, 13, 15, 14, 8, 13, 6, 5, 12, 7, 5,
    11, 12, 14, 15, 14, 15, 9, 8, 9, 14, 5, 6, 8, 6, 5, 12,
    9, 15, 5, 11, 6, 8, 13, 12, 5, 12, 13, 14, 11, 8, 5, 6};
constexpr uint8_t S_RIGHT[80] = {
    8, 9, 9, 11, 13, 15, 15, 5, 7, 7, 8, 11, 14, 14, 12, 6,
    9, 13, 15, 7, 12, 8, 9, 11, 7, 7, 12, 7, 6, 15, 13, 11,
    9, 7, 15, 11, 8, 6, 6, 14, 12, 13, 5, 14, 13, 13, 7, 5,
    15, 5, 8, 11, 14, 14, 6, 14, 6, 9, 12, 9, 12, 5, 15, 8,
    8, 5, 12, 9, 12, 5, 14, 6, 8, 13, 6, 5, 15, 13, 11, 11};
constexpr uint32_t K_LEFT[5] = {0x00000000, 0x5a827999, 0x6ed9eba1, 0x8f1bbcdc, 0xa953fd4e};
constexpr uint32_t K_RIGHT[5] = {0x50a28be6, 0x5c4dd124, 0x6d703ef3, 0x7a6d76e9, 0x00000000};

/** The round function of round group 0 to 4. */
template <int ROUND>
[[gnu::always_inline]] inline uint32_t F(uint32_t x, uint32_t y, uint32_t z)
{
    if constexpr (ROUND == 0) return x ^ y ^ z;
    if constexpr (ROUND == 1) return (x & y) | (~x & z);
    if constexpr (ROUND == 2) return (x | ~y) ^ z;
    if constexpr (ROUND == 3) return (x & z) | (y & ~z);
    if constexpr (ROUND == 4) return x ^ (y | ~z);
}

/**
 * Step J of both lines. Each line's five words rotate names like the scalar SHA-256 rounds do:
 * at step J word A of a line lives in v[-J mod 5], B in v[1-J mod 5], and so on.
 */
template <int J>
[[gnu::always_inline]] inline void Step(uint32_t (&l)[5], uint32_t (&r)[5], const uint32_t (&x)[16])
{
    constexpr int a = (5 - J % 5) % 5, b = (6 - J % 5) % 5, c = (7 - J % 5) % 5, d = (8 - J % 5) % 5, e = (9 - J % 5) % 5;
    // A' = rol(A + f + X + K, s) + E, C' = rol(C, 10); then the names shift by one (E takes A').
    l[a] = std::rotl(l[a] + F<J / 16>(l[b], l[c], l[d]) + x[R_LEFT[J]] + K_LEFT[J / 16], S_LEFT[J]) + l[e];
    l[c] = std::rotl(l[c], 10);
    r[a] = std::rotl(r[a] + F<4 - J / 16>(r[b], r[c], r[d]) + x[R_RIGHT[J]] + K_RIGHT[J / 16], S_RIGHT[J]) + r[e];
    r[c] = std::rotl(r[c], 10);
}

template <int... J>
[[gnu::always_inline]] inline void Steps(uint32_t (&l)[5], uint32_t (&r)[5], const uint32_t (&x)[16], std::integer_sequence<int, J...>)
{
    (Step<J>(l, r, x), ...);
}

void Ripemd160Transform(uint32_t* s, const unsigned char* chunk)
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = ReadLE32(chunk + 4 * i);
    uint32_t l[5], r[5];
    for (int i = 0; i < 5; ++i) l[i] = r[i] = s[i];
    Steps(l, r, x, std::make_integer_sequence<int, 80>{});
    // After 80 steps (a multiple of 5) the names are back in place: l[0] is A, ..., l[4] is E.
    const uint32_t t = s[1] + l[2] + r[3];
    s[1] = s[2] + l[3] + r[4];
    s[2] = s[3] + l[4] + r[0];
    s[3] = s[4] + l[0] + r[1];
    s[4] = s[0] + l[1] + r[2];
    s[0] = t;
}

} // namespace

Ripemd160Hasher::Ripemd160Hasher()
{
    std::memcpy(m_state, INITIAL_STATE, sizeof(m_state));
}

Ripemd160Hasher& Ripemd160Hasher::Write(const unsigned char* data, size_t len)
{
    WriteToBlocks<64>(m_buf, m_bytes, data, len, [this](const unsigned char* blocks, size_t count) {
        for (size_t i = 0; i < count; ++i) Ripemd160Transform(m_state, blocks + 64 * i);
    });
    return *this;
}

void Ripemd160Hasher::Finalize(unsigned char hash[OUTPUT_SIZE])
{
    static constexpr unsigned char PAD[64] = {0x80};
    unsigned char length_field[8];
    WriteLE64(length_field, m_bytes << 3);
    Write(PAD, 1 + ((119 - (m_bytes % 64)) % 64));
    Write(length_field, 8);
    for (int i = 0; i < 5; ++i) WriteLE32(hash + 4 * i, m_state[i]);
}

Ripemd160Hasher& Ripemd160Hasher::Reset()
{
    std::memcpy(m_state, INITIAL_STATE, sizeof(m_state));
    m_bytes = 0;
    return *this;
}
