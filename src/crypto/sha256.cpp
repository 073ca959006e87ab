#include <crypto/sha256.h>

#include <crypto/block_buffer.h>
#include <crypto/common.h>
#include <crypto/sha256_constants.h>
#include <crypto/sha256_scalar.h>
#include <crypto/sha256_variants.h>

#include <cassert>
#include <cstring>
#include <utility>

#if defined(VESSARO_SHA256_X86)
#include <cpuid.h>
#endif

#ifdef NDEBUG
#error "The SHA-256 self-test runs inside an assertion; this file must be built with assertions on."
#endif

namespace sha256 {
namespace {

/** Round T with the message schedule kept in a rolling window of 16 words (w[0..15] preloaded). */
template <int T>
SHA256_INLINE void ScheduledRound(uint32_t (&s)[8], uint32_t (&w)[16])
{
    if constexpr (T >= 16) {
        w[T % 16] += SmallSigma1(w[(T - 2) % 16]) + w[(T - 7) % 16] + SmallSigma0(w[(T - 15) % 16]);
    }
    Round<T>(s, K[T] + w[T % 16]);
}

template <int... T>
SHA256_INLINE void ScheduledRounds(uint32_t (&s)[8], uint32_t (&w)[16], std::integer_sequence<int, T...>)
{
    (ScheduledRound<T>(s, w), ...);
}

/** The 64 rounds of the padding block of a 64-byte message: fixed schedule, precomputed sums. */
template <int... T>
SHA256_INLINE void PaddingRounds(uint32_t (&s)[8], std::integer_sequence<int, T...>)
{
    (Round<T>(s, KP[T]), ...);
}

/** One compression: s is the chaining value on entry and on exit, w the 16 message words. */
SHA256_INLINE void Compress(uint32_t (&s)[8], uint32_t (&w)[16])
{
    uint32_t v[8];
    std::memcpy(v, s, sizeof(v));
    ScheduledRounds(v, w, std::make_integer_sequence<int, 64>{});
    for (int i = 0; i < 8; ++i) s[i] += v[i];
}

SHA256_INLINE void LoadBlock(uint32_t (&w)[16], const unsigned char* p)
{
    for (int i = 0; i < 16; ++i) w[i] = ReadBE32(p + 4 * i);
}

/** The block after a 64-byte message: 0x80, 55 zero bytes, bit length 512. */
constexpr unsigned char PADDING_64[64] = {0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x00};

/** Double hash of one 64-byte input through any block transform. */
template <Sha256TransformFn Transform>
void Sha256D64ViaTransform(unsigned char* out, const unsigned char* in)
{
    uint32_t s[8];
    std::memcpy(s, H0, sizeof(s));
    Transform(s, in, 1);
    Transform(s, PADDING_64, 1);
    unsigned char block[64];
    for (int i = 0; i < 8; ++i) WriteBE32(block + 4 * i, s[i]);
    for (int i = 0; i < 8; ++i) WriteBE32(block + 32 + 4 * i, W32_TAIL[i]);
    std::memcpy(s, H0, sizeof(s));
    Transform(s, block, 1);
    for (int i = 0; i < 8; ++i) WriteBE32(out + 4 * i, s[i]);
}

} // namespace

Sha256TransformFn g_sha256_transform = Sha256TransformGeneric;
Sha256Transform2Fn g_sha256_transform_2way = nullptr;
Sha256D64Fn g_sha256d64 = Sha256D64Generic;
Sha256D64Fn g_sha256d64_2way = nullptr;
Sha256D64Fn g_sha256d64_4way = nullptr;
Sha256D64Fn g_sha256d64_8way = nullptr;

void Sha256TransformGeneric(uint32_t* state, const unsigned char* data, size_t blocks)
{
    uint32_t s[8];
    std::memcpy(s, state, sizeof(s));
    for (; blocks > 0; --blocks, data += 64) {
        uint32_t w[16];
        LoadBlock(w, data);
        Compress(s, w);
    }
    std::memcpy(state, s, sizeof(s));
}

void Sha256D64Generic(unsigned char* out, const unsigned char* in)
{
    // First compression: the input block from H(0).
    uint32_t w[16];
    LoadBlock(w, in);
    uint32_t s[8];
    std::memcpy(s, H0, sizeof(s));
    Compress(s, w);

    // Second compression: the fixed padding block, no schedule.
    uint32_t v[8];
    std::memcpy(v, s, sizeof(v));
    PaddingRounds(v, std::make_integer_sequence<int, 64>{});
    for (int i = 0; i < 8; ++i) w[i] = s[i] + v[i];

    // Third compression: the first digest and the fixed tail, from H(0). The constant words let
    // the compiler fold away the parts of the schedule that do not depend on the digest.
    for (int i = 0; i < 8; ++i) w[8 + i] = W32_TAIL[i];
    std::memcpy(s, H0, sizeof(s));
    Compress(s, w);

    for (int i = 0; i < 8; ++i) WriteBE32(out + 4 * i, s[i]);
}

namespace {

/** 512 bytes of text that starts one byte past an aligned address, so unaligned loads are tested. */
struct alignas(64) SelfTestData {
    unsigned char pad;
    unsigned char text[513];
};
constexpr SelfTestData SELF_TEST_DATA = {
    0,
    "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do "
    "eiusmod tempor incididunt ut labore et dolore magna aliqua. Ut e"
    "nim ad minim veniam, quis nostrud exercitation ullamco laboris n"
    "isi ut aliquip ex ea commodo consequat. Duis aute irure dolor in"
    " reprehenderit in voluptate velit esse cillum dolore eu fugiat n"
    "ulla pariatur. Excepteur sint occaecat cupidatat non proident, s"
    "unt in culpa qui officia deserunt mollit anim id est laborum. Ne"
    "mo enim ipsam voluptatem quia voluptas sit aspernatur aut fugit."};

/** Chaining value after the first k blocks of the text, k = 0 to 8 (no padding). */
constexpr uint32_t SELF_TEST_STATES[9][8] = {
    {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19},
    {0x91f8ec6b, 0x4da10fe3, 0x1c9c292c, 0x45e18185, 0x435cc111, 0x3ca26f09, 0xeb954cae, 0x402a7069},
    {0x63d2d8de, 0x989a4e29, 0x8e6531cb, 0x4fd4ff72, 0xe7bbfb0f, 0x6c81c90a, 0x8e78ce53, 0x276373d8},
    {0x7b6bede4, 0x277f89b8, 0xab264a2b, 0x95690fa8, 0x5b971be1, 0x5df60310, 0x72bc484f, 0x2d50bd44},
    {0x9938a139, 0xa91be09e, 0x05226d3f, 0x5797330c, 0x63d5d77c, 0x2c50b523, 0x7c585f94, 0x57ef7da9},
    {0xa5dfccb6, 0xdb113a20, 0x916492af, 0x3a9ecf6b, 0x664fda9d, 0xf6de6c81, 0xd678bbd7, 0x7b4944e2},
    {0xc5c3810e, 0x0be0b336, 0x7197eabd, 0x1bcd913a, 0x9da337ea, 0xee3136c8, 0xb5f024d5, 0x160ea467},
    {0x2df65626, 0x00e8fb0a, 0x5226f423, 0xed069c48, 0x4e348162, 0xca606b28, 0xf5867b12, 0x4745ee9c},
    {0xca17ecd8, 0x89b9f8af, 0x2553b134, 0x137b6368, 0x51a0bd59, 0x629a1ab0, 0xe7de899d, 0xf90598ca},
};

/** Double SHA-256 of each 64-byte block of the text. */
constexpr unsigned char SELF_TEST_D64[256] = {
    0x09, 0x3a, 0xc4, 0xd0, 0x0f, 0xf7, 0x57, 0xe1, 0x72, 0x85, 0x79, 0x42, 0xfe, 0xe7, 0xe0, 0xa0,
    0xfc, 0x52, 0xd7, 0xdb, 0x07, 0x63, 0x45, 0xfb, 0x53, 0x14, 0x7d, 0x17, 0x22, 0x86, 0xf0, 0x52,
    0x08, 0x09, 0xa4, 0xe9, 0x1b, 0xac, 0x7a, 0x08, 0xa0, 0xc8, 0x48, 0x2d, 0x7f, 0xcb, 0xb4, 0x71,
    0x49, 0xf4, 0xd9, 0xef, 0xa3, 0x9b, 0x74, 0x21, 0xf3, 0x52, 0x34, 0x34, 0x2b, 0x07, 0xa2, 0xa9,
    0xa4, 0xa5, 0x45, 0x66, 0x8a, 0x73, 0xa8, 0x99, 0x54, 0xf8, 0x8b, 0xbf, 0x46, 0x42, 0x04, 0xb0,
    0x1d, 0xf0, 0x39, 0xfe, 0x8f, 0x61, 0x0c, 0xd7, 0x3c, 0xa5, 0xbb, 0x32, 0xc1, 0xc7, 0x6d, 0x7c,
    0x51, 0x5f, 0x63, 0x7e, 0xfc, 0xac, 0xf4, 0xfb, 0xa0, 0xcc, 0x1c, 0x3d, 0x50, 0xd1, 0xf4, 0xff,
    0xf2, 0xf5, 0x37, 0xdc, 0x83, 0x52, 0x91, 0xbb, 0x65, 0x4d, 0x36, 0xbe, 0xc9, 0xf8, 0x92, 0x65,
    0xe0, 0x71, 0x24, 0xf8, 0x5e, 0xb6, 0x47, 0xf4, 0xe9, 0x87, 0x43, 0xcb, 0xd0, 0x86, 0x57, 0xe3,
    0x4e, 0x96, 0x21, 0xfa, 0xec, 0xb0, 0x90, 0x94, 0x3c, 0x89, 0xca, 0xf0, 0x8e, 0x4d, 0x90, 0x70,
    0xa3, 0xaf, 0x36, 0xf6, 0x6e, 0x93, 0xfb, 0x77, 0xc4, 0x69, 0x86, 0xe0, 0x74, 0x3e, 0x56, 0xdf,
    0xb9, 0xde, 0x9d, 0xf0, 0x9a, 0x41, 0x93, 0x53, 0x26, 0xf6, 0xcf, 0xd4, 0x96, 0x78, 0x12, 0x5b,
    0xd9, 0xec, 0x7f, 0x45, 0x11, 0x23, 0x8b, 0x51, 0x0d, 0x1b, 0x79, 0xbd, 0xc2, 0x6c, 0x18, 0x60,
    0x2f, 0x6a, 0xbd, 0xce, 0xfb, 0x7c, 0x35, 0x04, 0xf2, 0xe0, 0x70, 0xf5, 0x46, 0x5d, 0x37, 0xfc,
    0xb8, 0x1a, 0x60, 0x4b, 0x10, 0x78, 0x97, 0xa5, 0x0a, 0x47, 0x9b, 0xa7, 0xd2, 0x6b, 0x96, 0x57,
    0x79, 0xd5, 0xd8, 0x51, 0x66, 0x59, 0xb8, 0xd2, 0x22, 0x63, 0x88, 0xab, 0x48, 0xc6, 0x56, 0x4b,
};

bool CheckD64(Sha256D64Fn fn, size_t width)
{
    unsigned char out[256];
    fn(out, SELF_TEST_DATA.text);
    return std::memcmp(out, SELF_TEST_D64, 32 * width) == 0;
}

} // namespace

bool SelfTest()
{
    // Every block count from 0 to 8: a transform that hashes a block when asked for none, or
    // stops early, fails here.
    for (size_t k = 0; k <= 8; ++k) {
        uint32_t state[8];
        std::memcpy(state, H0, sizeof(state));
        g_sha256_transform(state, SELF_TEST_DATA.text, k);
        if (std::memcmp(state, SELF_TEST_STATES[k], sizeof(state)) != 0) return false;
    }
    if (g_sha256_transform_2way) {
        // Blocks 1 and 2 from the states before them, and the other way round.
        for (size_t first : {size_t{1}, size_t{2}}) {
            const size_t second = 3 - first;
            uint32_t a[8], b[8];
            std::memcpy(a, SELF_TEST_STATES[first], sizeof(a));
            std::memcpy(b, SELF_TEST_STATES[second], sizeof(b));
            g_sha256_transform_2way(a, SELF_TEST_DATA.text + 64 * first, b, SELF_TEST_DATA.text + 64 * second);
            if (std::memcmp(a, SELF_TEST_STATES[first + 1], sizeof(a)) != 0) return false;
            if (std::memcmp(b, SELF_TEST_STATES[second + 1], sizeof(b)) != 0) return false;
        }
    }
    if (!CheckD64(g_sha256d64, 1)) return false;
    if (g_sha256d64_2way && !CheckD64(g_sha256d64_2way, 2)) return false;
    if (g_sha256d64_4way && !CheckD64(g_sha256d64_4way, 4)) return false;
    if (g_sha256d64_8way && !CheckD64(g_sha256d64_8way, 8)) return false;
    return true;
}

Sha256CpuFeatures DetectSha256CpuFeatures()
{
    Sha256CpuFeatures cpu;
#if defined(VESSARO_SHA256_X86)
    const unsigned max_leaf = __get_cpuid_max(0, nullptr);
    unsigned eax, ebx, ecx, edx;
    if (max_leaf >= 1) {
        __cpuid_count(1, 0, eax, ebx, ecx, edx);
        cpu.sse41 = (ecx >> 19) & 1;
        cpu.osxsave = (ecx >> 27) & 1;
        cpu.avx = (ecx >> 28) & 1;
        if (cpu.osxsave && cpu.avx) {
            // XGETBV faults unless the operating system has set OSXSAVE, hence the order.
            uint32_t xcr0_lo, xcr0_hi;
            __asm__("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
            cpu.avx_state_enabled = (xcr0_lo & 6) == 6;
            // The opmask registers and both halves of the upper sixteen vector registers.
            cpu.avx512_state_enabled = (xcr0_lo & 0xe6) == 0xe6;
        }
    }
    // A processor without leaf 7 would answer with the data of its highest leaf instead.
    if (max_leaf >= 7) {
        __cpuid_count(7, 0, eax, ebx, ecx, edx);
        cpu.avx2 = (ebx >> 5) & 1;
        cpu.shani = (ebx >> 29) & 1;
        cpu.bmi1 = (ebx >> 3) & 1;
        cpu.bmi2 = (ebx >> 8) & 1;
        cpu.avx512f = (ebx >> 16) & 1;
        cpu.avx512vl = (ebx >> 31) & 1;
    }
#endif
    return cpu;
}

std::string SelectSha256Implementation(Sha256VariantMask mask, const Sha256CpuFeatures& cpu)
{
    g_sha256_transform = Sha256TransformGeneric;
    g_sha256_transform_2way = nullptr;
    g_sha256d64 = Sha256D64Generic;
    g_sha256d64_2way = nullptr;
    g_sha256d64_4way = nullptr;
    g_sha256d64_8way = nullptr;
    std::string ret = "standard";

#if defined(VESSARO_SHA256_X86)
    if ((mask & SHA256_SSE4) && cpu.sse41) {
        const bool avx_usable = cpu.avx && cpu.osxsave && cpu.avx_state_enabled;
        const bool avx2 = (mask & SHA256_AVX2) && cpu.avx2;
        if ((mask & SHA256_SHANI) && cpu.shani) {
            // The text keeps naming the family; the batch also runs four interleaved streams,
            // which the round instruction's throughput allows, and a single input skips the
            // general transform's padding blocks.
            g_sha256_transform = Sha256TransformShani;
            g_sha256_transform_2way = Sha256Transform2Shani;
            g_sha256d64 = Sha256D64Shani;
            g_sha256d64_2way = Sha256D64x2Shani;
            g_sha256d64_4way = Sha256D64x4Shani;
            ret = "x86_shani(1way;2way)";
        } else {
            if (avx_usable && avx2 && cpu.bmi1 && cpu.bmi2) {
                // Without SHA extensions the one-way transform is bound by its scalar rounds,
                // which BMI2's non-destructive rotates shorten; the wider registers schedule two
                // blocks at once, two of one stream or one each of two streams (a transaction's
                // two identifiers).
                if (cpu.avx512f && cpu.avx512vl && cpu.avx512_state_enabled) {
                    // With AVX-512VL the one-way schedule takes fewer instructions, and two
                    // streams run side by side in vector lanes rather than one after the other
                    // on the scalar units.
                    g_sha256_transform = Sha256TransformAvx512;
                    g_sha256_transform_2way = Sha256Transform2Avx512;
                    g_sha256d64 = Sha256D64ViaTransform<Sha256TransformAvx512>;
                    ret = "avx512(1way;2way)";
                } else {
                    g_sha256_transform = Sha256TransformAvx2;
                    g_sha256_transform_2way = Sha256Transform2Avx2;
                    g_sha256d64 = Sha256D64ViaTransform<Sha256TransformAvx2>;
                    ret = "avx2(1way;2way)";
                }
            } else {
                g_sha256_transform = Sha256TransformSse4;
                g_sha256d64 = Sha256D64ViaTransform<Sha256TransformSse4>;
                ret = "sse4(1way)";
            }
            g_sha256d64_4way = Sha256D64x4Sse41;
            ret += ";sse41(4way)";
            if (avx_usable && avx2) {
                g_sha256d64_8way = Sha256D64x8Avx2;
                ret += ";avx2(8way)";
            }
        }
    }
#else
    (void)mask;
    (void)cpu;
#endif

    assert(SelfTest());
    return ret;
}

std::string Sha256D64Kernels()
{
    struct Kernel {
        Sha256D64Fn fn;
        const char* name;
    };
    // The names follow the selection's: the family, then how many inputs one call hashes.
    static const Kernel KNOWN[]{
        {Sha256D64Generic, "standard(1way)"},
#if defined(VESSARO_SHA256_X86)
        {Sha256D64x8Avx2, "avx2(8way)"},
        {Sha256D64x4Shani, "x86_shani(4way)"},
        {Sha256D64x4Sse41, "sse41(4way)"},
        {Sha256D64x2Shani, "x86_shani(2way)"},
        {Sha256D64Shani, "x86_shani(1way)"},
        {Sha256D64ViaTransform<Sha256TransformAvx512>, "avx512(1way)"},
        {Sha256D64ViaTransform<Sha256TransformAvx2>, "avx2(1way)"},
        {Sha256D64ViaTransform<Sha256TransformSse4>, "sse4(1way)"},
#endif
    };
    std::string out;
    for (const Sha256D64Fn slot : {g_sha256d64_8way, g_sha256d64_4way, g_sha256d64_2way, g_sha256d64}) {
        if (!slot) continue;
        const char* name{"unknown"};
        for (const Kernel& kernel : KNOWN) {
            if (kernel.fn == slot) name = kernel.name;
        }
        if (!out.empty()) out += ';';
        out += name;
    }
    return out;
}

} // namespace sha256

std::string SelectSha256Implementation(Sha256VariantMask mask)
{
    return sha256::SelectSha256Implementation(mask, sha256::DetectSha256CpuFeatures());
}

Sha256Hasher::Sha256Hasher()
{
    std::memcpy(m_state, sha256::H0, sizeof(m_state));
}

Sha256Hasher& Sha256Hasher::Write(const unsigned char* data, size_t len)
{
    WriteToBlocks<64>(m_buf, m_bytes, data, len, [this](const unsigned char* blocks, size_t count) {
        sha256::g_sha256_transform(m_state, blocks, count);
    });
    return *this;
}

void Sha256Hasher::Finalize(unsigned char hash[OUTPUT_SIZE])
{
    // The padding (0x80, zeros, the bit length) is laid out in the buffer directly: the same
    // bytes as writing it, without two passes through Write for a few bytes each.
    const size_t pending = m_bytes % 64;
    const uint64_t bit_length = m_bytes << 3;
    m_buf[pending] = 0x80;
    if (pending >= 56) {
        std::memset(m_buf + pending + 1, 0, 63 - pending);
        sha256::g_sha256_transform(m_state, m_buf, 1);
        std::memset(m_buf, 0, 56);
    } else {
        std::memset(m_buf + pending + 1, 0, 55 - pending);
    }
    WriteBE64(m_buf + 56, bit_length);
    sha256::g_sha256_transform(m_state, m_buf, 1);
    m_bytes += 1 + ((119 - pending) % 64) + 8;
    for (int i = 0; i < 8; ++i) WriteBE32(hash + 4 * i, m_state[i]);
}

const unsigned char* Sha256Hasher::NextBlock(const unsigned char* data, size_t len, size_t& pos)
{
    // The buffer once the input completes it, else a block straight from the input; null when
    // less than a block is left. pos and the byte count move past what the block takes.
    const size_t pending = m_bytes % 64;
    if (pending + (len - pos) < 64) return nullptr;
    const size_t take = 64 - pending;
    const unsigned char* block = data + pos;
    if (pending) {
        std::memcpy(m_buf + pending, data + pos, take);
        block = m_buf;
    }
    pos += take;
    m_bytes += take;
    return block;
}

size_t Sha256Hasher::FinalBlocks(unsigned char (&blocks)[128])
{
    const size_t pending = m_bytes % 64;
    const size_t count = pending >= 56 ? 2 : 1;
    std::memcpy(blocks, m_buf, pending);
    blocks[pending] = 0x80;
    std::memset(blocks + pending + 1, 0, 64 * count - 9 - pending);
    WriteBE64(blocks + 64 * count - 8, m_bytes << 3);
    m_bytes += 64 * count - pending;
    return count;
}

void Sha256Hasher::WriteBoth(Sha256Hasher& a, Sha256Hasher& b, const unsigned char* data, size_t len)
{
    WriteEach(a, data, len, b, data, len);
}

void Sha256Hasher::WriteEach(Sha256Hasher& a, const unsigned char* data_a, size_t len_a, Sha256Hasher& b, const unsigned char* data_b, size_t len_b)
{
    const sha256::Sha256Transform2Fn pair = sha256::g_sha256_transform_2way;
    if (!pair) {
        a.Write(data_a, len_a);
        b.Write(data_b, len_b);
        return;
    }
    size_t pos_a = 0, pos_b = 0;
    for (;;) {
        const unsigned char* block_a = a.NextBlock(data_a, len_a, pos_a);
        const unsigned char* block_b = b.NextBlock(data_b, len_b, pos_b);
        if (block_a && block_b) {
            pair(a.m_state, block_a, b.m_state, block_b);
            continue;
        }
        if (block_a) sha256::g_sha256_transform(a.m_state, block_a, 1);
        if (block_b) sha256::g_sha256_transform(b.m_state, block_b, 1);
        break;
    }
    a.Write(data_a + pos_a, len_a - pos_a);
    b.Write(data_b + pos_b, len_b - pos_b);
}

void Sha256Hasher::DoubleFinalizeBoth(Sha256Hasher& a, unsigned char hash_a[OUTPUT_SIZE], Sha256Hasher& b, unsigned char hash_b[OUTPUT_SIZE])
{
    const sha256::Sha256Transform2Fn pair = sha256::g_sha256_transform_2way;
    if (!pair) {
        a.DoubleFinalize(hash_a);
        b.DoubleFinalize(hash_b);
        return;
    }
    unsigned char final_a[128], final_b[128];
    FinalBlocksBoth(a, final_a, b, final_b);
    a.SecondHash(final_a, hash_a, &b, final_b, hash_b);
}

void Sha256Hasher::FinalizeBoth(Sha256Hasher& a, unsigned char hash_a[OUTPUT_SIZE], Sha256Hasher& b, unsigned char hash_b[OUTPUT_SIZE])
{
    if (!sha256::g_sha256_transform_2way) {
        a.Finalize(hash_a);
        b.Finalize(hash_b);
        return;
    }
    unsigned char final_a[128], final_b[128];
    FinalBlocksBoth(a, final_a, b, final_b);
    for (int i = 0; i < 8; ++i) {
        WriteBE32(hash_a + 4 * i, a.m_state[i]);
        WriteBE32(hash_b + 4 * i, b.m_state[i]);
    }
}

void Sha256Hasher::FinalBlocksBoth(Sha256Hasher& a, unsigned char (&final_a)[128], Sha256Hasher& b, unsigned char (&final_b)[128])
{
    const sha256::Sha256Transform2Fn pair = sha256::g_sha256_transform_2way;
    const size_t count_a = a.FinalBlocks(final_a);
    const size_t count_b = b.FinalBlocks(final_b);
    pair(a.m_state, final_a, b.m_state, final_b);
    if (count_a == 2 && count_b == 2) {
        pair(a.m_state, final_a + 64, b.m_state, final_b + 64);
    } else if (count_a == 2) {
        sha256::g_sha256_transform(a.m_state, final_a + 64, 1);
    } else if (count_b == 2) {
        sha256::g_sha256_transform(b.m_state, final_b + 64, 1);
    }
}

void Sha256Hasher::DoubleFinalize(unsigned char hash[OUTPUT_SIZE])
{
    unsigned char blocks[128];
    sha256::g_sha256_transform(m_state, blocks, FinalBlocks(blocks));
    SecondHash(blocks, hash, nullptr, nullptr, nullptr);
}

void Sha256Hasher::SecondHash(unsigned char* block, unsigned char hash[OUTPUT_SIZE], Sha256Hasher* other, unsigned char* other_block, unsigned char* other_hash)
{
    // One block: the first digest and the fixed tail of a 32-byte message.
    Sha256Hasher* const hashers[2] = {this, other};
    unsigned char* const blocks[2] = {block, other_block};
    unsigned char* const hashes[2] = {hash, other_hash};
    const int count = other ? 2 : 1;
    for (int h = 0; h < count; ++h) {
        for (int i = 0; i < 8; ++i) {
            WriteBE32(blocks[h] + 4 * i, hashers[h]->m_state[i]);
            WriteBE32(blocks[h] + 32 + 4 * i, sha256::W32_TAIL[i]);
        }
        hashers[h]->Reset();
        hashers[h]->m_bytes = 64;
    }
    if (other) {
        sha256::g_sha256_transform_2way(m_state, block, other->m_state, other_block);
    } else {
        sha256::g_sha256_transform(m_state, block, 1);
    }
    for (int h = 0; h < count; ++h) {
        for (int i = 0; i < 8; ++i) WriteBE32(hashes[h] + 4 * i, hashers[h]->m_state[i]);
    }
}

Sha256Hasher& Sha256Hasher::Reset()
{
    std::memcpy(m_state, sha256::H0, sizeof(m_state));
    m_bytes = 0;
    return *this;
}

void Sha256D64Batch(unsigned char* out, const unsigned char* in, size_t n)
{
    using namespace sha256;
    if (g_sha256d64_8way) {
        for (; n >= 8; n -= 8, out += 256, in += 512) g_sha256d64_8way(out, in);
    }
    if (g_sha256d64_4way) {
        for (; n >= 4; n -= 4, out += 128, in += 256) g_sha256d64_4way(out, in);
    }
    if (g_sha256d64_2way) {
        for (; n >= 2; n -= 2, out += 64, in += 128) g_sha256d64_2way(out, in);
    }
    for (; n > 0; --n, out += 32, in += 64) g_sha256d64(out, in);
}
