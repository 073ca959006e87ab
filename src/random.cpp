// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <random.h>

#include <crypto/chacha20.h>
#include <crypto/cleanse.h>
#include <crypto/common.h>
#include <crypto/sha512.h>
#include <logging.h>
#include <randomenv.h>
#include <sync.h>
#include <util/check.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include <sys/random.h>
#include <time.h>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

// ---- Processor sources ----

/** The time-stamp counter, or a nanosecond clock where the processor has none we can read. */
uint64_t ReadTimestampCounter() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_ia32_rdtsc();
#elif defined(__aarch64__)
    uint64_t ticks;
    __asm__ volatile("mrs %0, cntvct_el0" : "=r"(ticks));
    return ticks;
#else
    struct timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1'000'000'000 + uint64_t(ts.tv_nsec);
#endif
}

#if defined(__x86_64__)
/** One RDRAND word. The instruction may fail transiently; ten tries is the documented bound. */
__attribute__((target("rdrnd"))) bool ReadRdRand(uint64_t& out) noexcept
{
    unsigned long long value;
    for (int i = 0; i < 10; ++i) {
        if (_rdrand64_step(&value)) {
            out = value;
            return true;
        }
    }
    return false;
}

/** One RDSEED word. Under load the entropy source runs dry for a while; pause between tries. */
__attribute__((target("rdseed"))) bool ReadRdSeed(uint64_t& out) noexcept
{
    unsigned long long value;
    for (int i = 0; i < 256; ++i) {
        if (_rdseed64_step(&value)) {
            out = value;
            return true;
        }
        _mm_pause();
    }
    return false;
}

/** Some processors are known to return one constant from a broken RDRAND; such a source is not used. */
bool SourceWorks(bool (*read)(uint64_t&)) noexcept
{
    uint64_t first;
    if (!read(first)) return false;
    bool varies = false;
    for (int i = 0; i < 4; ++i) {
        uint64_t next;
        if (!read(next)) return false;
        varies |= next != first;
    }
    return varies;
}
#endif

struct HardwareRand {
    bool rdrand{false};
    bool rdseed{false};
};

HardwareRand DetectHardwareRand() noexcept
{
    HardwareRand hw;
#if defined(__x86_64__)
    unsigned int eax, ebx, ecx, edx;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_RDRND)) {
        hw.rdrand = SourceWorks(ReadRdRand);
    }
    if (__get_cpuid_max(0, nullptr) >= 7 && __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ebx & bit_RDSEED)) {
        hw.rdseed = SourceWorks(ReadRdSeed);
    }
#endif
    return hw;
}

const HardwareRand& Hardware() noexcept
{
    static const HardwareRand hw = DetectHardwareRand();
    return hw;
}

void AddU64(CSHA512& hasher, uint64_t value) noexcept
{
    unsigned char buf[8];
    WriteLE64(buf, value);
    hasher.Write(buf, sizeof(buf));
}

/** Cheap hardware entropy for every request: one RDRAND word. */
void AddHardwareFast(CSHA512& hasher) noexcept
{
#if defined(__x86_64__)
    uint64_t value;
    if (Hardware().rdrand && ReadRdRand(value)) AddU64(hasher, value);
#else
    (void)hasher;
#endif
}

/** 256 bits of RDRAND for the strong level: four more words at a few tens of nanoseconds each. */
void AddHardwareSlow(CSHA512& hasher) noexcept
{
#if defined(__x86_64__)
    if (!Hardware().rdrand) return;
    for (int i = 0; i < 4; ++i) {
        uint64_t value;
        if (ReadRdRand(value)) AddU64(hasher, value);
    }
#else
    (void)hasher;
#endif
}

/**
 * 256 bits straight from the entropy source (RDSEED) at start-up and on the periodic reseed.
 * RDSEED takes about half a microsecond a word, too slow for every strong request.
 */
void AddHardwareSeed(CSHA512& hasher) noexcept
{
#if defined(__x86_64__)
    const HardwareRand& hw = Hardware();
    if (!hw.rdseed && !hw.rdrand) return;
    for (int i = 0; i < 4; ++i) {
        uint64_t value;
        if (hw.rdseed ? ReadRdSeed(value) : ReadRdRand(value)) AddU64(hasher, value);
    }
#else
    (void)hasher;
#endif
}

// ---- Operating-system source ----

/** Fills the buffer from getrandom(2), waiting for the kernel pool to be initialised if it must. */
bool TryGetOSRand(unsigned char* out, size_t len) noexcept
{
    while (len > 0) {
        const ssize_t n = getrandom(out, len, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        out += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

/** A process without operating-system entropy must not hand out keys: stop it. */
void GetOSRand(unsigned char* out, size_t len) noexcept
{
    if (!TryGetOSRand(out, len)) {
        std::fprintf(stderr, "Failed to read randomness from the operating system (getrandom: %s), aborting\n",
                     std::strerror(errno));
        std::abort();
    }
}

// ---- The generator state ----

class RNGState
{
    Mutex m_mutex;
    // Hashed into every output; the second half of each digest replaces it.
    unsigned char m_state[32] GUARDED_BY(m_mutex) = {0};
    uint64_t m_counter GUARDED_BY(m_mutex) = 0;
    bool m_strongly_seeded GUARDED_BY(m_mutex) = false;

    // The event pool has its own lock so that AddRandomEvent never waits behind an extraction.
    Mutex m_events_mutex;
    CSHA512 m_events_hasher GUARDED_BY(m_events_mutex);

public:
    void AddEvent(uint32_t event_info) noexcept EXCLUSIVE_LOCKS_REQUIRED(!m_events_mutex)
    {
        unsigned char buf[8];
        WriteLE32(buf, event_info);
        WriteLE32(buf + 4, static_cast<uint32_t>(ReadTimestampCounter()));
        LOCK(m_events_mutex);
        m_events_hasher.Write(buf, sizeof(buf));
    }

    /** Adds the digest of the event pool to the hasher; the pool keeps it, so it goes on accumulating. */
    void SeedEvents(CSHA512& hasher) noexcept EXCLUSIVE_LOCKS_REQUIRED(!m_events_mutex)
    {
        unsigned char digest[CSHA512::OUTPUT_SIZE];
        {
            LOCK(m_events_mutex);
            CSHA512 copy = m_events_hasher;
            copy.Finalize(digest);
            m_events_hasher.Write(digest, sizeof(digest));
        }
        hasher.Write(digest, sizeof(digest));
        WipeMemory(digest, sizeof(digest));
    }

    /**
     * Hashes the state with the collected entropy, hands out up to 32 bytes and keeps the other
     * half of the digest as the new state. strong_seed marks the state as seeded from the strong
     * sources. Returns whether the state had been so seeded (including by this call).
     */
    bool MixExtract(unsigned char* out, size_t num, CSHA512&& hasher, bool strong_seed) noexcept
        EXCLUSIVE_LOCKS_REQUIRED(!m_mutex)
    {
        Assert(num <= 32);
        unsigned char buf[CSHA512::OUTPUT_SIZE];
        bool seeded;
        {
            LOCK(m_mutex);
            seeded = (m_strongly_seeded |= strong_seed);
            hasher.Write(m_state, sizeof(m_state));
            AddU64(hasher, m_counter);
            ++m_counter;
            hasher.Finalize(buf);
            std::memcpy(m_state, buf + 32, 32);
        }
        if (num > 0) std::memcpy(out, buf, num);
        hasher.Reset();
        WipeMemory(buf, sizeof(buf));
        return seeded;
    }
};

RNGState& GetRNGState() noexcept
{
    // Never destroyed: objects with static storage may still draw while the process exits.
    static RNGState* const state = new RNGState();
    return *state;
}

// ---- Seeding levels ----

void SeedTimestamp(CSHA512& hasher) noexcept
{
    AddU64(hasher, ReadTimestampCounter());
}

void SeedFast(CSHA512& hasher) noexcept
{
    // Where this thread's stack lies differs between threads and, with address randomisation, runs.
    unsigned char marker;
    const void* stack = &marker;
    hasher.Write(reinterpret_cast<const unsigned char*>(&stack), sizeof(stack));
    AddHardwareFast(hasher);
    SeedTimestamp(hasher);
}

void SeedSlow(CSHA512& hasher, RNGState& rng) noexcept
{
    unsigned char buf[32];
    SeedFast(hasher);
    GetOSRand(buf, sizeof(buf));
    hasher.Write(buf, sizeof(buf));
    WipeMemory(buf, sizeof(buf));
    AddHardwareSlow(hasher);
    rng.SeedEvents(hasher);
    SeedTimestamp(hasher);
}

void SeedPeriodic(CSHA512& hasher, RNGState& rng) noexcept
{
    SeedFast(hasher);
    AddHardwareSeed(hasher);
    rng.SeedEvents(hasher);
    AddDynamicEnvironment(hasher);
    SeedTimestamp(hasher);
}

void SeedStartup(CSHA512& hasher, RNGState& rng) noexcept
{
    SeedSlow(hasher, rng);
    AddHardwareSeed(hasher);
    AddDynamicEnvironment(hasher);
    AddStaticEnvironment(hasher);
    SeedTimestamp(hasher);
}

enum class RNGLevel {
    FAST,
    SLOW,
    PERIODIC,
};

void ProcRand(unsigned char* out, size_t num, RNGLevel level) noexcept
{
    RNGState& rng = GetRNGState();
    CSHA512 hasher;
    switch (level) {
    case RNGLevel::FAST: SeedFast(hasher); break;
    case RNGLevel::SLOW: SeedSlow(hasher, rng); break;
    case RNGLevel::PERIODIC: SeedPeriodic(hasher, rng); break;
    }
    if (!rng.MixExtract(out, num, std::move(hasher), false)) {
        // First use of the generator: seed it fully before anything leaves it. Two threads may
        // both get here; seeding twice does no harm.
        CSHA512 startup;
        SeedStartup(startup, rng);
        rng.MixExtract(out, num, std::move(startup), true);
    }
}

/** Requests above 32 bytes key a ChaCha20 stream with 32 generator bytes and take its keystream. */
void FillFromLevel(std::span<unsigned char> bytes, RNGLevel level) noexcept
{
    if (bytes.size() <= 32) {
        ProcRand(bytes.data(), bytes.size(), level);
        return;
    }
    std::byte key[ChaCha20Cipher::KEYLEN];
    ProcRand(reinterpret_cast<unsigned char*>(key), sizeof(key), level);
    ChaCha20Cipher cipher{key};
    WipeMemory(key, sizeof(key));
    cipher.Keystream(std::as_writable_bytes(bytes));
}

constexpr std::byte ZERO_KEY[ChaCha20Cipher::KEYLEN]{};

} // namespace

void GetRandomBytes(std::span<unsigned char> bytes) noexcept
{
    FillFromLevel(bytes, RNGLevel::FAST);
}

void GetStrongRandomBytes(std::span<unsigned char> bytes) noexcept
{
    FillFromLevel(bytes, RNGLevel::SLOW);
}

void AddRandomEvent(uint32_t event_info) noexcept
{
    GetRNGState().AddEvent(event_info);
}

void AddPeriodicEntropy() noexcept
{
    ProcRand(nullptr, 0, RNGLevel::PERIODIC);
}

bool CheckRandomSource() noexcept
{
    const uint64_t start = ReadTimestampCounter();

    // A source that leaves bytes untouched, or always zero, shows up as positions that never
    // become non-zero. The chance that a working source misses one in 1024 draws is about 2^-8000.
    bool overwritten[32] = {};
    int num_overwritten = 0;
    bool source_ok = true;
    for (int tries = 0; tries < 1024 && num_overwritten < 32; ++tries) {
        unsigned char data[32];
        std::memset(data, 0, sizeof(data));
        if (!TryGetOSRand(data, sizeof(data))) {
            source_ok = false;
            break;
        }
        for (int i = 0; i < 32; ++i) {
            if (data[i] != 0 && !overwritten[i]) {
                overwritten[i] = true;
                ++num_overwritten;
            }
        }
        WipeMemory(data, sizeof(data));
    }
    source_ok = source_ok && num_overwritten == 32;

    std::this_thread::sleep_for(std::chrono::milliseconds{1});
    const uint64_t stop = ReadTimestampCounter();

    CSHA512 to_add;
    AddU64(to_add, start);
    AddU64(to_add, stop);
    GetRNGState().MixExtract(nullptr, 0, std::move(to_add), false);

    return source_ok && stop != start;
}

void ReportHardwareRand()
{
    // Seeding happens on first use; doing it here keeps that cost out of later, busier paths.
    ProcRand(nullptr, 0, RNGLevel::FAST);
    const HardwareRand& hw = Hardware();
    if (hw.rdseed) LogInfo("Using RdSeed as an additional entropy source\n");
    if (hw.rdrand) LogInfo("Using RdRand as an additional entropy source\n");
}

double ExponentialFromUniform(uint64_t uniform) noexcept
{
    return -std::log1p(static_cast<double>(uniform >> 11) * -0x1.0p-53);
}

FastRandomContext::FastRandomContext(bool deterministic) noexcept
    : m_requires_seed{!deterministic}, m_rng{ZERO_KEY}
{
}

FastRandomContext::~FastRandomContext()
{
    // The cipher wipes its own key and buffered keystream.
    WipeMemory(&m_bitbuf, sizeof(m_bitbuf));
}

void FastRandomContext::FillRandomBits(std::span<uint64_t> words, size_t bits) noexcept
{
    Assert(words.size() == (bits + 63) / 64);
    if (bits == 0) return;
    const int held = m_bitbuf_size;
    if (bits <= static_cast<size_t>(held)) {
        words[0] = RandomBits(static_cast<int>(bits));
        return;
    }
    // The stream is the buffered bits, then the fresh words lowest bit first; the buffer never
    // holds 64 bits, so the fresh words fit in `words`.
    const uint64_t buffered = m_bitbuf;
    const size_t fresh = (bits - held + 63) / 64;
    FillRandom(std::as_writable_bytes(words.first(fresh)));
    for (size_t j = 0; j < fresh; ++j) words[j] = ReadLE64(reinterpret_cast<const unsigned char*>(&words[j]));
    const uint64_t last_fresh = words[fresh - 1];
    if (held > 0) {
        for (size_t j = words.size(); j-- > 1;) {
            const uint64_t high = j < fresh ? words[j] << held : 0;
            words[j] = high | (words[j - 1] >> (64 - held));
        }
        words[0] = buffered | (words[0] << held);
    }
    const size_t last_width = bits - 64 * (words.size() - 1);
    if (last_width < 64) words.back() &= (uint64_t{1} << last_width) - 1;
    // What the fresh words hold beyond the draws stays buffered, at most 63 bits.
    const int left = static_cast<int>(held + 64 * fresh - bits);
    m_bitbuf = left > 0 ? last_fresh >> (64 - left) : 0;
    m_bitbuf_size = left;
}

uint64_t RandomSaltWord() noexcept
{
    thread_local FastRandomContext t_salts;
    return t_salts.RandomU64();
}

void FastRandomContext::SeedFromSystem() noexcept
{
    std::byte key[ChaCha20Cipher::KEYLEN];
    GetStrongRandomBytes(key);
    m_rng.SetKey(key);
    WipeMemory(key, sizeof(key));
    m_bitbuf = 0;
    m_bitbuf_size = 0;
    m_requires_seed = false;
}
