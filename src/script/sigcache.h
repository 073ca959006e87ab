// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_SCRIPT_SIGCACHE_H
#define VESSARO_SCRIPT_SIGCACHE_H

#include <crypto/common.h>
#include <hash.h>
#include <pubkey.h>
#include <sync.h>
#include <threadsafety.h>
#include <uint256.h>
#include <util/hugepages.h>
#include <util/prefetch.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <span>
#include <vector>

/**
 * The eight candidate slots of an entry. Entries are outputs of a salted SHA-256, so their 32-bit
 * little-endian words are uniform and serve directly as hashes.
 */
struct EntryWordHasher {
    static uint32_t Word(const uint256& entry, int i) { return ReadLE32(entry.data() + 4 * i); }
};

/**
 * A fixed-size set of 32-byte entries (verified signatures, executed scripts) with eight candidate
 * slots per entry and bounded cuckoo eviction. It never grows and never reports a failed insert:
 * entries are forgotten either when their owner marks them erasable or when they belong to an
 * older epoch once enough newer entries exist.
 *
 * Concurrency: Contains may run under a shared lock in several threads at once (erasable bits are
 * changed with atomic read-modify-writes); Insert needs the exclusive lock. The owner holds the lock.
 */
class CuckooEntryCache
{
public:
    CuckooEntryCache() = default;
    CuckooEntryCache(const CuckooEntryCache&) = delete;
    CuckooEntryCache& operator=(const CuckooEntryCache&) = delete;

    /** Sizes the table to max(2, requested) slots, all erasable; returns the slot count. */
    uint32_t Setup(uint32_t requested);
    /** Setup with budget / 32 slots, capped at 0xffffffff. */
    uint32_t SetupBytes(size_t bytes);

    /** Adds an entry, or refreshes it to the current epoch. May drop one entry. */
    void Insert(const uint256& entry);

    /** Whether the entry is held; with `erase` its slot also becomes erasable. */
    bool Contains(const uint256& entry, bool erase) const;

    /** Starts loading the entry's candidate slots for a lookup or insert soon after; changes nothing. */
    void PrefetchEntry(const uint256& entry) const { PrefetchCandidates(Positions(entry)); }

    uint32_t Size() const { return m_size; }
    uint8_t DepthLimit() const { return m_depth_limit; }
    uint32_t EpochSize() const { return m_epoch_size; }

private:
    std::array<uint32_t, 8> Positions(const uint256& entry) const
    {
        std::array<uint32_t, 8> pos;
        for (int i = 0; i < 8; ++i) {
            pos[i] = static_cast<uint32_t>((uint64_t{EntryWordHasher::Word(entry, i)} * m_size) >> 32);
        }
        return pos;
    }
    /** Starts loading every candidate slot at once: they lie far apart in a table much larger
     *  than the caches, and fetched one after the other a miss costs eight memory round trips. */
    void PrefetchCandidates(const std::array<uint32_t, 8>& candidates) const
    {
        for (const uint32_t pos : candidates) Prefetch(&m_table[pos]);
    }
    bool IsErasable(uint32_t pos) const
    {
        return (m_erasable[pos >> 3].load(std::memory_order_relaxed) >> (pos & 7)) & 1;
    }
    void SetErasable(uint32_t pos) const
    {
        m_erasable[pos >> 3].fetch_or(static_cast<uint8_t>(1u << (pos & 7)), std::memory_order_relaxed);
    }
    void ClearErasable(uint32_t pos) const
    {
        m_erasable[pos >> 3].fetch_and(static_cast<uint8_t>(~(1u << (pos & 7))), std::memory_order_relaxed);
    }
    void RotateEpochIfDue();

    //! Read at eight unrelated slots per lookup: on huge pages, most lookups find their address
    //! translations cached.
    std::pmr::vector<uint256> m_table{&ProcessHugePages()};
    uint32_t m_size{0};
    std::unique_ptr<std::atomic<uint8_t>[]> m_erasable;
    std::vector<bool> m_epoch_flags;
    uint32_t m_epoch_countdown{0};
    uint32_t m_epoch_size{0};
    uint8_t m_depth_limit{0};
};

/** Budgets from this size on already get the largest table (2^32 - 1 slots of 32 bytes). */
static constexpr uint64_t MAX_SIGNATURE_CACHE_BYTES{uint64_t{1} << 37};

/**
 * The byte budget of each of the two validation caches for "-maxsigcachesize=<n>" (n MiB for
 * both together): max(n, 0) * 2^19, clamped to MAX_SIGNATURE_CACHE_BYTES so that no value of n
 * overflows.
 */
uint64_t SignatureCacheBudgetFromOption(int64_t max_sig_cache_mib);

/**
 * The process-wide cache of verified signatures. Entries are salted hashes of the signature hash,
 * the key and the signature, so an attacker cannot aim collisions at chosen slots.
 */
class SignatureCache
{
public:
    /** A cache of at most `max_size_bytes` bytes of entries (clamped to MAX_SIGNATURE_CACHE_BYTES),
     *  with a fresh random salt. */
    explicit SignatureCache(uint64_t max_size_bytes);

    void ComputeEntryEcdsa(uint256& entry, const uint256& hash, std::span<const unsigned char> sig, const CPubKey& pubkey) const;
    void ComputeEntrySchnorr(uint256& entry, const uint256& hash, std::span<const unsigned char> sig,
                      const XOnlyPublicKey& pubkey) const;

    bool Lookup(const uint256& entry, bool erase) const EXCLUSIVE_LOCKS_REQUIRED(!m_lock);
    void Insert(const uint256& entry) EXCLUSIVE_LOCKS_REQUIRED(!m_lock);

private:
    HashWriter m_ecdsa_hasher;
    HashWriter m_schnorr_hasher;
    CuckooEntryCache m_entries GUARDED_BY(m_lock);
    mutable SharedMutex m_lock;
};

#endif // VESSARO_SCRIPT_SIGCACHE_H
