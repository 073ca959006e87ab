// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <support/lockedpool.h>

#include <support/cleanse.h>
#include <util/check.h>

#include <cstdint>
#include <stdexcept>

#include <sys/mman.h>
#include <unistd.h>

namespace {
// Serves small allocations from memory pages that the system is asked to keep out of swap.
// LockedPool tries its arenas in turn and, when none has room, obtains pages for a new one through
// its LockedPageAllocator. Each Arena only does the bookkeeping for its range, in maps held
// outside the managed memory: free chunks are found by size, by start and by end, used ones by
// start. LockedPool's mutex guards all of this, as Arena itself takes no lock.
size_t RoundUp(size_t x, size_t align)
{
    return (x + align - 1) & ~(align - 1);
}
} // namespace

PosixLockedPageAllocator::PosixLockedPageAllocator()
{
    const long page_size{sysconf(_SC_PAGESIZE)};
    // Every Linux system reports a power of two; fall back to the smallest page size otherwise.
    m_page_size = page_size > 0 && (page_size & (page_size - 1)) == 0 ? size_t(page_size) : 4096;
}

// A failed mlock is not an error here: the pages are still returned and only the flag tells the
// caller. On a failed mmap the flag is left untouched.
void* PosixLockedPageAllocator::AllocateLocked(size_t len, bool* locking_success)
{
    len = RoundUp(len, m_page_size);
    void* addr{mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)};
    if (addr == MAP_FAILED) return nullptr;
    *locking_success = mlock(addr, len) == 0;
#ifdef MADV_DONTDUMP
    // Keeps secrets out of core dumps; failure only loses that protection.
    madvise(addr, len, MADV_DONTDUMP);
#endif
    return addr;
}

void PosixLockedPageAllocator::FreeLocked(void* addr, size_t len)
{
    // Must round as AllocateLocked did, so that the whole mapping is released: with 4096-byte
    // pages, a len of 5000 means 8192 in both places.
    len = RoundUp(len, m_page_size);
    // Wiping comes first: once unlocked, the pages could be swapped out with their contents, and
    // once unmapped they cannot be written.
    WipeMemory(addr, len);
    munlock(addr, len);
    munmap(addr, len);
}

Arena::Arena(void* base, size_t size, size_t alignment)
    : m_base{static_cast<char*>(base)}, m_end{static_cast<char*>(base) + size}, m_alignment{alignment}
{
    Assert(alignment > 0 && (alignment & (alignment - 1)) == 0);
    // With an aligned base and every size rounded up, each chunk split off later is aligned too.
    Assert(reinterpret_cast<uintptr_t>(base) % alignment == 0 && size % alignment == 0);
    if (size > 0) AddFreeChunk(m_base, size);
}

// Both address maps store the iterator of the size entry, so the right chunk can be removed even
// when several have the same size.
void Arena::AddFreeChunk(char* begin, size_t size)
{
    const auto it{m_size_to_free_chunk.emplace(size, begin)};
    m_free_by_begin.emplace(begin, it);
    m_free_by_end.emplace(begin + size, it);
}

void Arena::RemoveFreeChunk(SizeToChunk::iterator it)
{
    m_free_by_begin.erase(it->second);
    m_free_by_end.erase(it->second + it->first);
    // Erased last, since the two lines above still read the chunk's start and size through the
    // iterator.
    m_size_to_free_chunk.erase(it);
}

void* Arena::Allocate(size_t size)
{
    // Checked before rounding, so a huge size cannot wrap around to a small one.
    if (size == 0 || size > size_t(m_end - m_base)) return nullptr;
    size = RoundUp(size, m_alignment);
    // Best fit: the smallest free chunk that is large enough.
    const auto best{m_size_to_free_chunk.lower_bound(size)};
    if (best == m_size_to_free_chunk.end()) return nullptr;

    char* const chunk{best->second};
    const size_t chunk_size{best->first};
    RemoveFreeChunk(best);
    // The front is handed out and the rest stays free: at alignment 16, a request for 20 bytes
    // takes 32 from a chunk of 96 and leaves 64.
    if (chunk_size > size) AddFreeChunk(chunk + size, chunk_size - size);
    m_used.emplace(chunk, size);
    return chunk;
}

void Arena::Free(void* ptr)
{
    if (ptr == nullptr) return;
    const auto used{m_used.find(static_cast<char*>(ptr))};
    // Only the exact start of a live chunk is found, and the throw comes before any state changes.
    if (used == m_used.end()) throw std::runtime_error("Arena: invalid or double free");
    char* begin{used->first};
    size_t size{used->second};
    m_used.erase(used);

    // Merges with free neighbours on both sides. Freeing 32..48 between free chunks 0..32 and
    // 48..96 first gives 0..48, then 0..96. As free chunks never stay adjacent, one look each way
    // is enough.
    if (const auto prev{m_free_by_end.find(begin)}; prev != m_free_by_end.end()) {
        const auto chunk{prev->second};
        begin = chunk->second;
        size += chunk->first;
        RemoveFreeChunk(chunk);
    }
    if (const auto next{m_free_by_begin.find(begin + size)}; next != m_free_by_begin.end()) {
        const auto chunk{next->second};
        size += chunk->first;
        RemoveFreeChunk(chunk);
    }
    AddFreeChunk(begin, size);
}

Arena::Stats Arena::GetStats() const
{
    Stats r{0, 0, size_t(m_end - m_base), m_used.size(), m_size_to_free_chunk.size()};
    for (const auto& [ptr, size] : m_used) r.used += size;
    for (const auto& [size, ptr] : m_size_to_free_chunk) r.free += size;
    return r;
}

bool Arena::Contains(const void* ptr) const
{
    // Compare as integers: relational comparison of unrelated pointers is unspecified.
    const auto p{reinterpret_cast<uintptr_t>(ptr)};
    return p >= reinterpret_cast<uintptr_t>(m_base) && p < reinterpret_cast<uintptr_t>(m_end);
}

LockedPool::LockedPageArena::LockedPageArena(LockedPageAllocator& allocator, void* base, size_t size)
    : Arena(base, size, ARENA_ALIGN), m_allocator{allocator}, m_pages{base}, m_size{size}
{
}

LockedPool::LockedPageArena::~LockedPageArena()
{
    m_allocator.FreeLocked(m_pages, m_size);
}

LockedPool::LockedPool(std::unique_ptr<LockedPageAllocator> allocator) : m_allocator{std::move(allocator)}
{
    Assert(m_allocator);
}

LockedPool::~LockedPool() = default;

bool LockedPool::NewArena(size_t size)
{
    bool locked{false};
    void* pages{m_allocator->AllocateLocked(size, &locked)};
    if (pages == nullptr) return false;
    if (locked) m_cumulative_locked += size;
    m_arenas.emplace_back(*m_allocator, pages, size);
    return true;
}

void* LockedPool::Allocate(size_t size)
{
    // Anything up to ARENA_SIZE fits an empty arena, so the allocation from a newly added one
    // below succeeds.
    if (size == 0 || size > ARENA_SIZE) return nullptr;
    LOCK(m_mutex);
    for (auto& arena : m_arenas) {
        if (void* p{arena.Allocate(size)}) return p;
    }
    if (!NewArena(ARENA_SIZE)) return nullptr;
    return m_arenas.back().Allocate(size);
}

void LockedPool::Free(void* ptr)
{
    if (ptr == nullptr) return;
    LOCK(m_mutex);
    for (auto& arena : m_arenas) {
        if (arena.Contains(ptr)) {
            arena.Free(ptr);
            return;
        }
    }
    throw std::runtime_error("LockedPool: invalid address not pointing to any arena");
}

LockedPool::Stats LockedPool::GetStats() const
{
    LOCK(m_mutex);
    Stats r{0, 0, 0, m_cumulative_locked, 0, 0};
    for (const auto& arena : m_arenas) {
        const Arena::Stats s{arena.GetStats()};
        r.used += s.used;
        r.free += s.free;
        r.total += s.total;
        r.chunks_used += s.chunks_used;
        r.chunks_free += s.chunks_free;
    }
    return r;
}

LockedPool& GlobalLockedPool()
{
    // Never deleted, so objects destroyed late during program exit can still give their memory
    // back.
    static LockedPool* const pool{new LockedPool(std::make_unique<PosixLockedPageAllocator>())};
    return *pool;
}
