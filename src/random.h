// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_RANDOM_H
#define VESSARO_RANDOM_H

#include <crypto/chacha20.h>
#include <crypto/common.h>
#include <util/check.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

/*
 * The process random-number generator.
 *
 * One 256-bit state, guarded by a lock, is hashed with SHA-512 together with fresh entropy on
 * every request: the first half of the digest is handed out, the second half becomes the new
 * state. What is mixed in depends on the level:
 *
 * - fast (GetRandomBytes): the processor time-stamp counter, a stack address and, where the
 *   processor has it, one RDRAND word. Cheap enough for nonces and salts; the output is still
 *   fit for secrets, because the state has been seeded from the operating system before the
 *   first byte leaves the generator.
 * - strong (GetStrongRandomBytes): the fast sources plus 32 bytes from getrandom(2), 256 more
 *   bits of RDRAND where present and the digest of the event pool (AddRandomEvent). Used for
 *   keys, and to key every fast random context.
 * - periodic (AddPeriodicEntropy): the fast sources, 256 bits of RDSEED where present, the event
 *   pool and a snapshot of the process environment that changes over time (clocks, resource
 *   usage).
 *
 * The first request of any level also seeds the state with the strong sources, RDSEED and the
 * static environment of the process, so no output ever depends on the fast sources alone.
 * Every function here is thread-safe and never fails: a broken operating-system source stops
 * the process rather than let it continue without entropy.
 */

/** Fills the span from the fast level of the generator. */
void GetRandomBytes(std::span<unsigned char> bytes) noexcept;
inline void GetRandomBytes(std::span<std::byte> bytes) noexcept
{
    GetRandomBytes(std::span<unsigned char>{reinterpret_cast<unsigned char*>(bytes.data()), bytes.size()});
}

/** Fills the span from the strong level of the generator. */
void GetStrongRandomBytes(std::span<unsigned char> bytes) noexcept;
inline void GetStrongRandomBytes(std::span<std::byte> bytes) noexcept
{
    GetStrongRandomBytes(std::span<unsigned char>{reinterpret_cast<unsigned char*>(bytes.data()), bytes.size()});
}

/**
 * Mixes an event value (a peer id, the end of an authentication tag, ...) together with the low
 * 32 bits of the time-stamp counter into the event pool. Cheap: no hashing of the main state.
 */
void AddRandomEvent(uint32_t event_info) noexcept;

/** Mixes fresh entropy from the system into the generator; meant to run every minute. */
void AddPeriodicEntropy() noexcept;

/**
 * Start-up check of the operating system's random source and of the time-stamp counter. Every
 * byte position of 32-byte draws must turn up non-zero within 1024 draws, and the counter must
 * move across a 1 ms sleep. Both counter readings are mixed into the generator.
 */
bool CheckRandomSource() noexcept;

/** Seeds the generator now and logs the hardware entropy instructions in use. */
void ReportHardwareRand();

/**
 * Maps a uniform 64-bit value to an exponentially distributed value of mean 1, from its top 53
 * bits. Multiplied by a mean interval it gives the randomised delays of the network code.
 */
double ExponentialFromUniform(uint64_t uniform) noexcept;

/**
 * A fast random stream: the ChaCha20 keystream under a 256-bit key.
 *
 * Constructed deterministic, the key is 32 zero bytes and the stream is reproducible. Otherwise
 * the context keys itself from the strong level of the process generator on first use, so that
 * contexts that are made but never drawn from cost nothing.
 *
 * Draws of up to 64 bits come from a bit buffer that is refilled 64 bits at a time, so narrow
 * draws waste no keystream. 64-bit draws (RandomU64, and the generator interface used by
 * shuffles) bypass that buffer and take the next 8 keystream bytes, little-endian.
 *
 * Not thread-safe: one context per thread, or guarded by its owner's lock.
 */
class FastRandomContext
{
public:
    using result_type = uint64_t;

    explicit FastRandomContext(bool deterministic = false) noexcept;
    // A copy would repeat the original's output.
    FastRandomContext(const FastRandomContext&) = delete;
    FastRandomContext& operator=(const FastRandomContext&) = delete;
    ~FastRandomContext();

    /** Rekeys the stream from the strong level of the process generator and empties the bit buffer. */
    void SeedFromSystem() noexcept;

    /** The next 8 keystream bytes as a little-endian number. */
    uint64_t RandomU64() noexcept
    {
        if (m_requires_seed) SeedFromSystem();
        unsigned char buf[8];
        m_rng.Keystream(std::as_writable_bytes(std::span{buf}));
        return ReadLE64(buf);
    }

    /** A uniform number of the given width (1 to 64 bits), taken from the bit buffer. */
    uint64_t RandomBits(int bits) noexcept
    {
        Assert(bits >= 1 && bits <= 64);
        if (m_bitbuf_size >= bits) {
            // Here bits < 64, since the buffer never holds 64 bits.
            const uint64_t ret = m_bitbuf & ((uint64_t{1} << bits) - 1);
            m_bitbuf >>= bits;
            m_bitbuf_size -= bits;
            return ret;
        }
        const uint64_t fresh = RandomU64();
        const uint64_t ret = (m_bitbuf | (fresh << m_bitbuf_size)) & (~uint64_t{0} >> (64 - bits));
        // used is 1 to 64; split the shift so that using all 64 fresh bits leaves an empty buffer.
        const int used = bits - m_bitbuf_size;
        m_bitbuf = (fresh >> 1) >> (used - 1);
        m_bitbuf_size += 64 - bits;
        return ret;
    }

    /**
     * `bits` one-bit draws at once, packed lowest first: word i holds what RandomBits of
     * min(64, bits - 64 * i) would return there, and the bit buffer is left as those draws leave
     * it. The keystream is taken in one piece, which long runs of single bits need to be fast.
     * `words` must have (bits + 63) / 64 entries.
     */
    void FillRandomBits(std::span<uint64_t> words, size_t bits) noexcept;

    /**
     * A uniform number in [0, range), range >= 1: draws of bit_width(range - 1) bits, rejected
     * while above range - 1. A range of 1 returns 0 and consumes nothing.
     */
    uint64_t RandomBelow(uint64_t range) noexcept
    {
        Assert(range >= 1);
        const uint64_t max = range - 1;
        if (max == 0) return 0;
        const int bits = std::bit_width(max);
        while (true) {
            const uint64_t ret = RandomBits(bits);
            if (ret <= max) return ret;
        }
    }

    /** Fills the span with the next keystream bytes. */
    void FillRandom(std::span<std::byte> output) noexcept
    {
        if (m_requires_seed) SeedFromSystem();
        m_rng.Keystream(output);
    }
    void FillRandom(std::span<unsigned char> output) noexcept { FillRandom(std::as_writable_bytes(output)); }

    // Uniform random bit generator interface, for std::shuffle and the standard distributions.
    static constexpr result_type min() noexcept { return 0; }
    static constexpr result_type max() noexcept { return std::numeric_limits<result_type>::max(); }
    result_type operator()() noexcept { return RandomU64(); }

private:
    bool m_requires_seed;
    ChaCha20Cipher m_rng;
    // Unused random bits; only the low m_bitbuf_size bits (0 to 63) can be non-zero.
    uint64_t m_bitbuf{0};
    int m_bitbuf_size{0};
};

/**
 * A 64-bit salt for a hash table keyed by data others choose (SipHash keys of coins caches and
 * the like). Drawn from a fast random context of the calling thread, which keys itself once from
 * the strong level of the generator: as unpredictable as a context of its own, without the system
 * call, the lock and the SHA-512 of a fresh seed for every table.
 */
uint64_t RandomSaltWord() noexcept;

#endif // VESSARO_RANDOM_H
