// Double SHA-256 of 64-byte inputs in groups of eight: the rounds on the x86 SHA extensions, the
// message schedules in AVX-512 lanes (one input per 32-bit lane). The schedule instructions
// (sha256msg1/sha256msg2) share the execution unit of the round instruction, so moving the
// schedule to the vector lanes leaves that unit to the rounds alone. The work is software-
// pipelined across groups: the rounds of one group run while the lanes compute the schedules
// of the previous and the next group, so that both kinds of units stay busy.
// Compiled with extension flags: only reached after the selection has seen the SHA extensions,
// AVX-512F, AVX-512VL and the operating system's support for the AVX-512 state.

#include <crypto/sha256_constants.h>
#include <crypto/sha256_shani_ops.h>
#include <crypto/sha256_variants.h>

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace sha256 {
namespace {

constexpr int LANES = 8;

SHANI_INLINE __m256i SmallSigma0(__m256i x)
{
    return _mm256_ternarylogic_epi32(_mm256_ror_epi32(x, 7), _mm256_ror_epi32(x, 18), _mm256_srli_epi32(x, 3), 0x96);
}

SHANI_INLINE __m256i SmallSigma1(__m256i x)
{
    return _mm256_ternarylogic_epi32(_mm256_ror_epi32(x, 17), _mm256_ror_epi32(x, 19), _mm256_srli_epi32(x, 10), 0x96);
}

/** 8 x 8 transpose of 32-bit words: word j of r[i] becomes word i of r[j]. */
SHANI_INLINE void Transpose8(__m256i (&r)[8])
{
    __m256i t[8], u[8];
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        t[2 * i] = _mm256_unpacklo_epi32(r[2 * i], r[2 * i + 1]);
        t[2 * i + 1] = _mm256_unpackhi_epi32(r[2 * i], r[2 * i + 1]);
    }
#pragma GCC unroll 2
    for (int i = 0; i < 2; ++i) {
        u[4 * i] = _mm256_unpacklo_epi64(t[4 * i], t[4 * i + 2]);
        u[4 * i + 1] = _mm256_unpackhi_epi64(t[4 * i], t[4 * i + 2]);
        u[4 * i + 2] = _mm256_unpacklo_epi64(t[4 * i + 1], t[4 * i + 3]);
        u[4 * i + 3] = _mm256_unpackhi_epi64(t[4 * i + 1], t[4 * i + 3]);
    }
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
        r[j] = _mm256_permute2x128_si256(u[j], u[4 + j], 0x20);
        r[j + 4] = _mm256_permute2x128_si256(u[j], u[4 + j], 0x31);
    }
}

/**
 * The message schedule of one compression of eight inputs. w[t] holds word t of every input,
 * one per lane. kw[p] holds the sums K[t] + W[t] of rounds t = 2p and 2p + 1 as one 64-bit pair
 * per input, the form the round instruction reads: interleaving two word vectors places the
 * pairs of inputs 0, 1, 4 and 5 in the low half and those of inputs 2, 3, 6 and 7 in the high.
 */
struct Schedule8 {
    __m256i w[64];
    alignas(32) uint64_t kw[32][LANES];
};

/** Which input the i-th round stream of each half of a group hashes (see Schedule8). */
constexpr int STREAM_INPUT[2][4] = {{0, 1, 4, 5}, {2, 3, 6, 7}};

/** Fills pair p of the schedule: words 2p and 2p + 1 (computed for 2p >= 16) and their sums. */
SHANI_INLINE void SchedulePair(Schedule8& s, int p)
{
    __m256i sums[2];
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
        const int t = 2 * p + h;
        if (t >= 16) {
            s.w[t] = _mm256_add_epi32(_mm256_add_epi32(s.w[t - 16], SmallSigma0(s.w[t - 15])),
                                      _mm256_add_epi32(s.w[t - 7], SmallSigma1(s.w[t - 2])));
        }
        sums[h] = _mm256_add_epi32(s.w[t], _mm256_set1_epi32(static_cast<int>(K[t])));
    }
    _mm256_store_si256(reinterpret_cast<__m256i*>(&s.kw[p][0]), _mm256_unpacklo_epi32(sums[0], sums[1]));
    _mm256_store_si256(reinterpret_cast<__m256i*>(&s.kw[p][4]), _mm256_unpackhi_epi32(sums[0], sums[1]));
}

/** The first words of the first compression: the eight 64-byte inputs. */
SHANI_INLINE void LoadInputs(Schedule8& s, const unsigned char* in)
{
    const __m256i mask = _mm256_broadcastsi128_si256(ByteSwapMask());
    __m256i lo[8], hi[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
        lo[i] = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 64 * i)), mask);
        hi[i] = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 64 * i + 32)), mask);
    }
    Transpose8(lo);
    Transpose8(hi);
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
        s.w[i] = lo[i];
        s.w[8 + i] = hi[i];
    }
}

/** The first words of the last compression: the eight first digests and the fixed tail. */
SHANI_INLINE void LoadDigests(Schedule8& s, const uint32_t (&digests)[LANES][8])
{
    __m256i r[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) r[i] = _mm256_load_si256(reinterpret_cast<const __m256i*>(digests[i]));
    Transpose8(r);
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
        s.w[i] = r[i];
        s.w[8 + i] = _mm256_set1_epi32(static_cast<int>(W32_TAIL[i]));
    }
}

/**
 * Schedule work waiting to be done between round instructions: the remaining pairs of up to two
 * schedules, first come first served. The last schedule of a group is queued first, and is due
 * when the first two compressions of the next group end; the first schedule of the group after
 * is due when the step ends.
 */
class PendingSchedules
{
public:
    void Add(Schedule8* s)
    {
        Slot& slot = m_slots[m_slots[0].s ? 1 : 0];
        slot.s = s;
        slot.next = 0;
    }

    /**
     * Called after every four rounds of a half group. Sixty-four calls during the first two
     * compressions and a pair every second call complete the last schedule just in time; the
     * thirty-two calls during the last compression each take a pair of the first schedule.
     */
    SHANI_INLINE void Tick()
    {
        if (!m_every_call && (++m_ticks & 1)) return;
        Step();
    }

    /** Whether every call to Tick takes a pair (during the last compression), or every second. */
    void SetEveryCall(bool every_call) { m_every_call = every_call; }

    /** Completes the schedule s before its rounds start. */
    void Finish(const Schedule8* s)
    {
        while (m_slots[0].s == s || m_slots[1].s == s) Step();
    }

private:
    struct Slot {
        Schedule8* s{nullptr};
        int next{0};
    };

    SHANI_INLINE void Step()
    {
        Slot& slot = m_slots[0];
        if (!slot.s) return;
        SchedulePair(*slot.s, slot.next);
        if (++slot.next == 32) {
            m_slots[0] = m_slots[1];
            m_slots[1] = Slot{};
        }
    }

    Slot m_slots[2];
    unsigned m_ticks{0};
    bool m_every_call{false};
};

SHANI_INLINE void SetAll(__m128i (&abef)[4], __m128i (&cdgh)[4], __m128i init_abef, __m128i init_cdgh)
{
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        abef[i] = init_abef;
        cdgh[i] = init_cdgh;
    }
}

/** The 64 rounds of one half group (four streams) from a schedule, with schedule work between. */
SHANI_INLINE void ScheduledRounds(__m128i (&abef)[4], __m128i (&cdgh)[4], const Schedule8& s, int half, PendingSchedules& pending)
{
    // Two quads per iteration: GCC then keeps the states in place instead of copying them
    // between registers around the schedule work.
#pragma GCC unroll 2
    for (int q = 0; q < 16; ++q) {
        const void* lo[4];
        const void* hi[4];
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) {
            lo[i] = &s.kw[2 * q][4 * half + i];
            hi[i] = &s.kw[2 * q + 1][4 * half + i];
        }
        QuadRoundN<4>(abef, cdgh, lo, hi);
        pending.Tick();
    }
}

/** The 64 rounds of the padding block of a 64-byte message for four streams. */
SHANI_INLINE void PaddingRounds(__m128i (&abef)[4], __m128i (&cdgh)[4], PendingSchedules& pending)
{
#pragma GCC unroll 2
    for (int t = 0; t < 64; t += 4) {
        const void* lo[4];
        const void* hi[4];
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) {
            lo[i] = KP + t;
            hi[i] = KP + t + 2;
        }
        QuadRoundN<4>(abef, cdgh, lo, hi);
        pending.Tick();
    }
}

} // namespace

void Sha256D64x8ShaniAvx512(unsigned char* out, const unsigned char* in, size_t groups)
{
    if (groups == 0) return;
    __m128i h0_abef, h0_cdgh;
    ToRoundOrder(_mm_loadu_si128(reinterpret_cast<const __m128i*>(H0)),
                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(H0 + 4)), h0_abef, h0_cdgh);

    // Step k runs the first two compressions of group k and the last of group k - 1; meanwhile the
    // lanes compute the last schedule of group k - 1 (needed by the end of the step) and the first
    // schedule of group k + 1 (needed at the start of the next step). Every input of group k + 1
    // is read before any output of group k - 1 is written, which keeps out == in working.
    Schedule8 first[2];
    Schedule8 last;
    alignas(32) uint32_t digests[LANES][8];
    PendingSchedules pending;
    LoadInputs(first[0], in);
    for (int p = 0; p < 32; ++p) SchedulePair(first[0], p);

    for (size_t k = 0; k <= groups; ++k) {
        if (k > 0) {
            LoadDigests(last, digests);
            pending.Add(&last);
        }
        Schedule8* next = k + 1 < groups ? &first[(k + 1) % 2] : nullptr;
        if (next) {
            LoadInputs(*next, in + 64 * LANES * (k + 1));
            pending.Add(next);
        }
        if (k < groups) {
            const Schedule8& s = first[k % 2];
            for (int half = 0; half < 2; ++half) {
                __m128i abef[4], cdgh[4], mid_abef[4], mid_cdgh[4];
                SetAll(abef, cdgh, h0_abef, h0_cdgh);
                ScheduledRounds(abef, cdgh, s, half, pending);
#pragma GCC unroll 4
                for (int i = 0; i < 4; ++i) {
                    mid_abef[i] = abef[i] = _mm_add_epi32(abef[i], h0_abef);
                    mid_cdgh[i] = cdgh[i] = _mm_add_epi32(cdgh[i], h0_cdgh);
                }
                PaddingRounds(abef, cdgh, pending);
#pragma GCC unroll 4
                for (int i = 0; i < 4; ++i) {
                    __m128i abcd, efgh;
                    ToWordOrder(_mm_add_epi32(abef[i], mid_abef[i]), _mm_add_epi32(cdgh[i], mid_cdgh[i]), abcd, efgh);
                    uint32_t* d = digests[STREAM_INPUT[half][i]];
                    _mm_store_si128(reinterpret_cast<__m128i*>(d), abcd);
                    _mm_store_si128(reinterpret_cast<__m128i*>(d + 4), efgh);
                }
            }
        }
        if (k > 0) {
            pending.Finish(&last);
            pending.SetEveryCall(true);
            unsigned char* o = out + 32 * LANES * (k - 1);
            const __m128i mask = ByteSwapMask();
            for (int half = 0; half < 2; ++half) {
                __m128i abef[4], cdgh[4];
                SetAll(abef, cdgh, h0_abef, h0_cdgh);
                ScheduledRounds(abef, cdgh, last, half, pending);
#pragma GCC unroll 4
                for (int i = 0; i < 4; ++i) {
                    __m128i abcd, efgh;
                    ToWordOrder(_mm_add_epi32(abef[i], h0_abef), _mm_add_epi32(cdgh[i], h0_cdgh), abcd, efgh);
                    unsigned char* d = o + 32 * STREAM_INPUT[half][i];
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_shuffle_epi8(abcd, mask));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), _mm_shuffle_epi8(efgh, mask));
                }
            }
        }
        if (next) pending.Finish(next);
        pending.SetEveryCall(false);
    }
}

} // namespace sha256
