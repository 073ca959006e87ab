#include <crypto/sha1.h>

#include <crypto/block_buffer.h>
#include <crypto/common.h>

#include <bit>
#include <cstring>
#include <utility>

namespace {

constexpr uint32_t INITIAL_STATE[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};

/**
 * Step T: the five words rotate names instead of moving; at step T word a lives in s[-T mod 5],
 * b in s[1-T mod 5], and so on. The message schedule is a rolling window of 16 words.
 */
template <int T>
[[gnu::always_inline]] inline void Step(uint32_t (&s)[5], uint32_t (&w)[16])
{
    constexpr int a = (5 - T % 5) % 5, b = (6 - T % 5) % 5, c = (7 - T % 5) % 5, d = (8 - T % 5) % 5, e = (9 - T % 5) % 5;
    if constexpr (T >= 16) {
        w[T % 16] = std::rotl(w[(T - 3) % 16] ^ w[(T - 8) % 16] ^ w[(T - 14) % 16] ^ w[T % 16], 1);
    }
    uint32_t f, k;
    if constexpr (T < 20) {
        f = s[d] ^ (s[b] & (s[c] ^ s[d]));
        k = 0x5a827999;
    } else if constexpr (T < 40) {
        f = s[b] ^ s[c] ^ s[d];
        k = 0x6ed9eba1;
    } else if constexpr (T < 60) {
        f = (s[b] & s[c]) | (s[d] & (s[b] | s[c]));
        k = 0x8f1bbcdc;
    } else {
        f = s[b] ^ s[c] ^ s[d];
        k = 0xca62c1d6;
    }
    // The new a goes where e was (e falls out); b becomes rol(b, 30) in place.
    s[e] += std::rotl(s[a], 5) + f + k + w[T % 16];
    s[b] = std::rotl(s[b], 30);
}

template <int... T>
[[gnu::always_inline]] inline void Steps(uint32_t (&s)[5], uint32_t (&w)[16], std::integer_sequence<int, T...>)
{
    (Step<T>(s, w), ...);
}

void Sha1Transform(uint32_t* state, const unsigned char* chunk)
{
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = ReadBE32(chunk + 4 * i);
    uint32_t s[5];
    std::memcpy(s, state, sizeof(s));
    Steps(s, w, std::make_integer_sequence<int, 80>{});
    // 80 steps are a multiple of 5, so the names are back in place.
    for (int i = 0; i < 5; ++i) state[i] += s[i];
}

} // namespace

Sha1Hasher::Sha1Hasher()
{
    std::memcpy(m_state, INITIAL_STATE, sizeof(m_state));
}

Sha1Hasher& Sha1Hasher::Write(const unsigned char* data, size_t len)
{
    WriteToBlocks<64>(m_buf, m_bytes, data, len, [this](const unsigned char* blocks, size_t count) {
        for (size_t i = 0; i < count; ++i) Sha1Transform(m_state, blocks + 64 * i);
    });
    return *this;
}

void Sha1Hasher::Finalize(unsigned char hash[OUTPUT_SIZE])
{
    static constexpr unsigned char PAD[64] = {0x80};
    unsigned char length_field[8];
    WriteBE64(length_field, m_bytes << 3);
    Write(PAD, 1 + ((119 - (m_bytes % 64)) % 64));
    Write(length_field, 8);
    for (int i = 0; i < 5; ++i) WriteBE32(hash + 4 * i, m_state[i]);
}

Sha1Hasher& Sha1Hasher::Reset()
{
    std::memcpy(m_state, INITIAL_STATE, sizeof(m_state));
    m_bytes = 0;
    return *this;
}
