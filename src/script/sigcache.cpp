// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <script/sigcache.h>

#include <logging.h>
#include <random.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {
/**
 * How often a thread retries a busy cache lock before it blocks on it. The lock is held for well
 * under a microsecond, but every script-check thread takes it once or twice per signature, and a
 * thread that blocks may sleep far longer than the holder needs: testing a block with seven
 * workers, a fifth of their time went to such sleeps.
 */
constexpr int LOCK_RETRIES{1000};

void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

/** Whether `try_lock` succeeded within LOCK_RETRIES tries. */
template <typename TryLock>
bool RetryLock(TryLock try_lock)
{
    for (int i = 0; i < LOCK_RETRIES; ++i) {
        if (try_lock()) return true;
        CpuRelax();
    }
    return false;
}

/** A shared hold of the cache lock, taken by retrying before blocking. */
class SCOPED_LOCKABLE RetryingReadLock
{
public:
    explicit RetryingReadLock(SharedMutex& mutex) ACQUIRE_SHARED(mutex) NO_THREAD_SAFETY_ANALYSIS : m_mutex{mutex}
    {
        if (!RetryLock([this] { return m_mutex.try_lock_shared(); })) m_mutex.lock_shared();
    }
    ~RetryingReadLock() RELEASE() { m_mutex.unlock_shared(); }
    RetryingReadLock(const RetryingReadLock&) = delete;
    RetryingReadLock& operator=(const RetryingReadLock&) = delete;

private:
    SharedMutex& m_mutex;
};

/** An exclusive hold of the cache lock, taken by retrying before blocking. */
class SCOPED_LOCKABLE RetryingWriteLock
{
public:
    explicit RetryingWriteLock(SharedMutex& mutex) ACQUIRE(mutex) NO_THREAD_SAFETY_ANALYSIS : m_mutex{mutex}
    {
        if (!RetryLock([this] { return m_mutex.try_lock(); })) m_mutex.lock();
    }
    ~RetryingWriteLock() RELEASE() { m_mutex.unlock(); }
    RetryingWriteLock(const RetryingWriteLock&) = delete;
    RetryingWriteLock& operator=(const RetryingWriteLock&) = delete;

private:
    SharedMutex& m_mutex;
};
} // namespace

uint32_t CuckooEntryCache::Setup(uint32_t requested)
{
    const uint32_t size = std::max<uint32_t>(2, requested);
    m_size = size;
    m_depth_limit = static_cast<uint8_t>(std::log2(static_cast<float>(size)));
    m_table.assign(size, uint256{});
    const size_t flag_bytes = (size_t{size} + 7) / 8;
    m_erasable = std::make_unique<std::atomic<uint8_t>[]>(flag_bytes);
    for (size_t i = 0; i < flag_bytes; ++i) m_erasable[i].store(0xff, std::memory_order_relaxed);
    m_epoch_flags.assign(size, false);
    // The product wraps in 32 bits for tables beyond about 95 million slots, as it always has.
    m_epoch_size = std::max<uint32_t>(1, (45 * size) / 100);
    m_epoch_countdown = m_epoch_size;
    return size;
}

uint32_t CuckooEntryCache::SetupBytes(size_t bytes)
{
    const uint64_t slots = uint64_t{bytes} / sizeof(uint256);
    return Setup(static_cast<uint32_t>(std::min<uint64_t>(slots, 0xffffffff)));
}

void CuckooEntryCache::RotateEpochIfDue()
{
    if (m_epoch_countdown != 0) {
        --m_epoch_countdown;
        return;
    }
    uint32_t live = 0;
    for (uint32_t i = 0; i < m_size; ++i) {
        if (m_epoch_flags[i] && !IsErasable(i)) ++live;
    }
    if (live >= m_epoch_size) {
        for (uint32_t i = 0; i < m_size; ++i) {
            if (m_epoch_flags[i]) {
                m_epoch_flags[i] = false;
            } else {
                SetErasable(i);
            }
        }
        m_epoch_countdown = m_epoch_size;
    } else {
        m_epoch_countdown = std::max(m_epoch_size / 16, m_epoch_size - live);
    }
}

void CuckooEntryCache::Insert(const uint256& entry)
{
    RotateEpochIfDue();
    std::array<uint32_t, 8> candidates = Positions(entry);
    PrefetchCandidates(candidates);
    for (const uint32_t pos : candidates) {
        if (m_table[pos] == entry) {
            ClearErasable(pos);
            m_epoch_flags[pos] = true;
            return;
        }
    }

    uint256 carried = entry;
    bool carried_epoch = true;
    uint32_t last_pos = m_size; // no slot: the first eviction takes candidate 1
    for (uint8_t round = 0; round < m_depth_limit; ++round) {
        for (const uint32_t pos : candidates) {
            if (IsErasable(pos)) {
                m_table[pos] = carried;
                ClearErasable(pos);
                m_epoch_flags[pos] = carried_epoch;
                return;
            }
        }
        size_t victim_index = 1;
        for (size_t i = 0; i < candidates.size(); ++i) {
            if (candidates[i] == last_pos) {
                victim_index = (i + 1) & 7;
                break;
            }
        }
        const uint32_t victim = candidates[victim_index];
        std::swap(carried, m_table[victim]);
        const bool victim_epoch = m_epoch_flags[victim];
        m_epoch_flags[victim] = carried_epoch;
        carried_epoch = victim_epoch;
        last_pos = victim;
        candidates = Positions(carried);
    }
    // Out of rounds: the entry still carried is forgotten.
}

bool CuckooEntryCache::Contains(const uint256& entry, bool erase) const
{
    const std::array<uint32_t, 8> candidates = Positions(entry);
    PrefetchCandidates(candidates);
    for (const uint32_t pos : candidates) {
        if (m_table[pos] == entry) {
            if (erase) SetErasable(pos);
            return true;
        }
    }
    return false;
}

namespace {
HashWriter SaltedWriter(std::span<const unsigned char, 32> salt, unsigned char kind)
{
    HashWriter writer;
    unsigned char padding[32] = {};
    padding[0] = kind;
    writer.write(std::as_bytes(std::span{salt}));
    writer.write(std::as_bytes(std::span{padding}));
    return writer;
}
} // namespace

uint64_t SignatureCacheBudgetFromOption(int64_t max_sig_cache_mib)
{
    if (max_sig_cache_mib <= 0) return 0;
    // Half of the MiB value each, in bytes: n * 2^19, computed without leaving 64 bits.
    constexpr uint64_t HALF_MIB{uint64_t{1} << 19};
    if (static_cast<uint64_t>(max_sig_cache_mib) >= MAX_SIGNATURE_CACHE_BYTES / HALF_MIB) return MAX_SIGNATURE_CACHE_BYTES;
    return static_cast<uint64_t>(max_sig_cache_mib) * HALF_MIB;
}

SignatureCache::SignatureCache(uint64_t requested_bytes)
{
    // A larger budget would not size the table differently; the log line shows what is used.
    const uint64_t max_size_bytes = std::min(requested_bytes, MAX_SIGNATURE_CACHE_BYTES);
    unsigned char salt[32];
    GetRandomBytes(salt);
    m_ecdsa_hasher = SaltedWriter(salt, 'E');
    m_schnorr_hasher = SaltedWriter(salt, 'S');
    LOCK(m_lock);
    const uint64_t slots = m_entries.SetupBytes(max_size_bytes);
    LogInfo("Using %zu MiB out of %zu MiB requested for signature cache, able to store %zu elements\n",
            (slots * sizeof(uint256)) >> 20, max_size_bytes >> 20, slots);
}

void SignatureCache::ComputeEntryEcdsa(uint256& entry, const uint256& hash, std::span<const unsigned char> sig,
                                const CPubKey& pubkey) const
{
    HashWriter writer = m_ecdsa_hasher;
    writer << hash;
    writer.write(std::as_bytes(pubkey.bytes()));
    writer.write(std::as_bytes(sig));
    entry = writer.SingleHash();
}

void SignatureCache::ComputeEntrySchnorr(uint256& entry, const uint256& hash, std::span<const unsigned char> sig,
                                  const XOnlyPublicKey& pubkey) const
{
    HashWriter writer = m_schnorr_hasher;
    writer << hash;
    writer.write(std::as_bytes(std::span{pubkey.bytes()}));
    writer.write(std::as_bytes(sig));
    entry = writer.SingleHash();
}

bool SignatureCache::Lookup(const uint256& entry, bool erase) const
{
    RetryingReadLock lock{m_lock};
    return m_entries.Contains(entry, erase);
}

void SignatureCache::Insert(const uint256& entry)
{
    RetryingWriteLock lock{m_lock};
    m_entries.Insert(entry);
}
