// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_SUPPORT_LOCKEDPOOL_H
#define VESSARO_SUPPORT_LOCKEDPOOL_H

#include <sync.h>

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <unordered_map>

/**
 * Source of whole pages that are kept out of swap. Abstract so that tests can count and inspect
 * what the pool asks for.
 */
class LockedPageAllocator
{
public:
    virtual ~LockedPageAllocator() = default;
    /**
     * Maps at least `len` bytes of zeroed, page-aligned memory and tries to lock it into RAM.
     * `locking_success` tells whether the locking worked; the memory is usable either way.
     * Returns nullptr when no memory could be mapped.
     */
    virtual void* AllocateLocked(size_t len, bool* locking_success) = 0;
    /** Wipes, unlocks and unmaps memory obtained from AllocateLocked with the same `len`. */
    virtual void FreeLocked(void* addr, size_t len) = 0;
};

/** Pages from mmap, locked with mlock and left out of core dumps. */
class PosixLockedPageAllocator final : public LockedPageAllocator
{
public:
    PosixLockedPageAllocator();
    void* AllocateLocked(size_t len, bool* locking_success) override;
    void FreeLocked(void* addr, size_t len) override;

private:
    size_t m_page_size;
};

/**
 * Best-fit allocator over one contiguous region that it does not own. Chunks are handed out
 * from the start of the smallest free chunk that fits; freed chunks merge with free neighbours.
 * Every operation costs O(log n) in the number of chunks. Not thread-safe.
 */
class Arena
{
public:
    struct Stats {
        size_t used;
        size_t free;
        size_t total;
        size_t chunks_used;
        size_t chunks_free;
    };

    /** `base` must be aligned to `alignment`, a power of two; `size` is a multiple of it. */
    Arena(void* base, size_t size, size_t alignment);
    virtual ~Arena() = default;

    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    /** A chunk of at least `size` bytes (rounded up to the alignment); nullptr when the size is
     *  zero or no free chunk is large enough. */
    void* Allocate(size_t size);
    /** Returns a chunk. nullptr is ignored; any pointer that is not the start of a chunk in use
     *  throws std::runtime_error. */
    void Free(void* ptr);

    Stats GetStats() const;
    bool Contains(const void* ptr) const;

private:
    using SizeToChunk = std::multimap<size_t, char*>;

    void AddFreeChunk(char* begin, size_t size);
    void RemoveFreeChunk(SizeToChunk::iterator it);

    // Free chunks by size (for best fit), and the same chunks by start and by end address (for
    // merging with neighbours).
    SizeToChunk m_size_to_free_chunk;
    std::unordered_map<char*, SizeToChunk::iterator> m_free_by_begin;
    std::unordered_map<char*, SizeToChunk::iterator> m_free_by_end;
    std::unordered_map<char*, size_t> m_used;

    char* const m_base;
    char* const m_end;
    const size_t m_alignment;
};

/**
 * Pool of memory that is kept out of swap, for key material and passphrases. Memory comes from
 * the page allocator one arena at a time; arenas stay until the pool is destroyed. When locking
 * fails the memory is still handed out; the statistics then show fewer locked bytes.
 * Thread-safe.
 */
class LockedPool
{
public:
    /** Bytes per arena, and the largest block that can be had. */
    static constexpr size_t ARENA_SIZE{256 * 1024};
    /** Alignment of every block. */
    static constexpr size_t ARENA_ALIGN{16};

    struct Stats {
        size_t used;
        size_t free;
        size_t total;
        size_t locked;
        size_t chunks_used;
        size_t chunks_free;
    };

    explicit LockedPool(std::unique_ptr<LockedPageAllocator> allocator);
    ~LockedPool();

    LockedPool(const LockedPool&) = delete;
    LockedPool& operator=(const LockedPool&) = delete;

    /** A block of at least `size` bytes, or nullptr when the size is zero or above ARENA_SIZE, or
     *  no memory can be had. */
    void* Allocate(size_t size) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    /** Returns a block to its arena. nullptr is ignored; a pointer of no arena throws
     *  std::runtime_error. The caller wipes the contents first. */
    void Free(void* ptr) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);

    Stats GetStats() const EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);

private:
    /** An arena over pages of the pool's allocator, returning them when destroyed. */
    class LockedPageArena final : public Arena
    {
    public:
        LockedPageArena(LockedPageAllocator& allocator, void* base, size_t size);
        ~LockedPageArena() override;

    private:
        LockedPageAllocator& m_allocator;
        void* const m_pages;
        const size_t m_size;
    };

    bool NewArena(size_t size) EXCLUSIVE_LOCKS_REQUIRED(m_mutex);

    const std::unique_ptr<LockedPageAllocator> m_allocator;
    mutable Mutex m_mutex;
    std::list<LockedPageArena> m_arenas GUARDED_BY(m_mutex);
    /** Bytes whose locking succeeded, over the pool's life. */
    size_t m_cumulative_locked GUARDED_BY(m_mutex){0};
};

/**
 * The process-wide pool, created on first use (thread-safe) over the platform's page allocator.
 * It is never destroyed, so that secure memory released by other objects' destructors at exit
 * still finds it.
 */
LockedPool& GlobalLockedPool();

#endif // VESSARO_SUPPORT_LOCKEDPOOL_H
