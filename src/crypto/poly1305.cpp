#include <crypto/poly1305.h>

#include <crypto/cleanse.h>
#include <crypto/common.h>
#include <crypto/poly1305_impl.h>

#include <cassert>
#include <cstring>

namespace {

using u128 = unsigned __int128;

/** Below this many blocks the vector routine's set-up costs more than it saves. */
constexpr size_t VECTOR_MIN_BLOCKS = 16;

using VectorBlocksFn = size_t (*)(uint64_t* h, const uint64_t* r, const unsigned char* m, size_t blocks);

/** The widest vector routine this processor runs, or none. */
VectorBlocksFn SelectVectorBlocks()
{
#if defined(__x86_64__)
    // The first call may come from a static constructor, before the feature table is filled.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512ifma")) return poly1305_detail::BlocksAvx512Ifma;
    if (__builtin_cpu_supports("avx512f")) return poly1305_detail::BlocksAvx512;
    if (__builtin_cpu_supports("avx2")) return poly1305_detail::BlocksAvx2;
#endif
    return nullptr;
}

/** Full blocks of a message, through the vector routine when it pays. */
void MessageBlocks(uint64_t* h, const uint64_t* r, const unsigned char* m, size_t blocks)
{
    if (blocks >= VECTOR_MIN_BLOCKS) {
        static const VectorBlocksFn vector_blocks = SelectVectorBlocks();
        if (vector_blocks) {
            const size_t done = vector_blocks(h, r, m, blocks);
            m += 16 * done;
            blocks -= done;
        }
    }
    if (blocks) poly1305_detail::Blocks(h, r, m, blocks, 1);
}

} // namespace

/**
 * h = (h + m + hibit * 2^128) * r mod 2^130 - 5, partially reduced, for each 16-byte block.
 * Works in base 2^64. Clamping makes r1 a multiple of 4, so h1 r1 2^128 = h1 (r1 / 4) 2^130, which
 * is congruent to h1 s1 with s1 = r1 + r1 / 4 (and likewise for h2); every partial product then
 * fits in 128 bits.
 */
void poly1305_detail::Blocks(uint64_t* h, const uint64_t* r, const unsigned char* m, size_t blocks, uint64_t hibit)
{
    const uint64_t r0 = r[0], r1 = r[1];
    const uint64_t s1 = r1 + (r1 >> 2);
    uint64_t h0 = h[0], h1 = h[1], h2 = h[2];
    while (blocks--) {
        u128 t = u128{h0} + ReadLE64(m);
        h0 = static_cast<uint64_t>(t);
        t = u128{h1} + ReadLE64(m + 8) + static_cast<uint64_t>(t >> 64);
        h1 = static_cast<uint64_t>(t);
        h2 += static_cast<uint64_t>(t >> 64) + hibit;

        u128 d0 = u128{h0} * r0 + u128{h1} * s1;
        u128 d1 = u128{h0} * r1 + u128{h1} * r0 + u128{h2} * s1 + static_cast<uint64_t>(d0 >> 64);
        uint64_t d2 = h2 * r0 + static_cast<uint64_t>(d1 >> 64);

        // Fold everything above 2^130 back in, times 5.
        h0 = static_cast<uint64_t>(d0);
        h1 = static_cast<uint64_t>(d1);
        uint64_t c = (d2 >> 2) + (d2 & ~uint64_t{3});
        h2 = d2 & 3;
        t = u128{h0} + c;
        h0 = static_cast<uint64_t>(t);
        t = u128{h1} + static_cast<uint64_t>(t >> 64);
        h1 = static_cast<uint64_t>(t);
        h2 += static_cast<uint64_t>(t >> 64);
        m += 16;
    }
    h[0] = h0;
    h[1] = h1;
    h[2] = h2;
}

Poly1305Mac::Poly1305Mac(std::span<const std::byte> key) noexcept
{
    assert(key.size() == KEYLEN);
    const unsigned char* k = reinterpret_cast<const unsigned char*>(key.data());
    m_r[0] = ReadLE64(k) & 0x0ffffffc0fffffffULL;
    m_r[1] = ReadLE64(k + 8) & 0x0ffffffc0ffffffcULL;
    m_s[0] = ReadLE64(k + 16);
    m_s[1] = ReadLE64(k + 24);
    m_h[0] = m_h[1] = m_h[2] = 0;
}

Poly1305Mac::~Poly1305Mac()
{
    WipeMemory(m_h, sizeof(m_h));
    WipeMemory(m_r, sizeof(m_r));
    WipeMemory(m_s, sizeof(m_s));
    WipeMemory(m_buffer, sizeof(m_buffer));
}

Poly1305Mac& Poly1305Mac::Update(std::span<const std::byte> msg) noexcept
{
    const unsigned char* m = reinterpret_cast<const unsigned char*>(msg.data());
    size_t len = msg.size();
    if (len == 0) return *this;
    if (m_leftover) {
        size_t want = 16 - m_leftover;
        if (want > len) want = len;
        std::memcpy(m_buffer + m_leftover, m, want);
        m_leftover += static_cast<unsigned>(want);
        m += want;
        len -= want;
        if (m_leftover < 16) return *this;
        poly1305_detail::Blocks(m_h, m_r, m_buffer, 1, 1);
        m_leftover = 0;
    }
    if (len >= 16) {
        size_t blocks = len / 16;
        MessageBlocks(m_h, m_r, m, blocks);
        m += 16 * blocks;
        len -= 16 * blocks;
    }
    if (len) {
        std::memcpy(m_buffer, m, len);
        m_leftover = static_cast<unsigned>(len);
    }
    return *this;
}

void Poly1305Mac::Finalize(std::span<std::byte> out) noexcept
{
    assert(out.size() == TAGLEN);
    if (m_leftover) {
        // The final partial block is padded with 0x01 and zeros and carries no 2^128 bit.
        m_buffer[m_leftover] = 1;
        std::memset(m_buffer + m_leftover + 1, 0, 16 - m_leftover - 1);
        poly1305_detail::Blocks(m_h, m_r, m_buffer, 1, 0);
        m_leftover = 0;
    }

    // Full reduction: h is below 2 * (2^130 - 5) here, so subtracting p once suffices. The choice
    // between h and h - p is made with masks, not a branch.
    uint64_t h0 = m_h[0], h1 = m_h[1], h2 = m_h[2];
    // Carry h2 above 2 bits once more so that h < 2^130 + small.
    uint64_t c = (h2 >> 2) * 5;
    h2 &= 3;
    u128 t = u128{h0} + c;
    h0 = static_cast<uint64_t>(t);
    t = u128{h1} + static_cast<uint64_t>(t >> 64);
    h1 = static_cast<uint64_t>(t);
    h2 += static_cast<uint64_t>(t >> 64);

    t = u128{h0} + 5;
    uint64_t g0 = static_cast<uint64_t>(t);
    t = u128{h1} + static_cast<uint64_t>(t >> 64);
    uint64_t g1 = static_cast<uint64_t>(t);
    uint64_t g2 = h2 + static_cast<uint64_t>(t >> 64);
    // g2 >> 2 is 1 exactly when h + 5 >= 2^130, i.e. h >= p.
    uint64_t mask = 0 - (g2 >> 2);
    h0 = (h0 & ~mask) | (g0 & mask);
    h1 = (h1 & ~mask) | (g1 & mask);

    t = u128{h0} + m_s[0];
    h0 = static_cast<uint64_t>(t);
    h1 = h1 + m_s[1] + static_cast<uint64_t>(t >> 64);

    unsigned char* o = reinterpret_cast<unsigned char*>(out.data());
    WriteLE64(o, h0);
    WriteLE64(o + 8, h1);

    WipeMemory(m_h, sizeof(m_h));
    WipeMemory(m_r, sizeof(m_r));
    WipeMemory(m_s, sizeof(m_s));
    WipeMemory(m_buffer, sizeof(m_buffer));
}
