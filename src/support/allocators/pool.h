// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_SUPPORT_ALLOCATORS_POOL_H
#define VESSARO_SUPPORT_ALLOCATORS_POOL_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <list>
#include <new>
#include <type_traits>
#include <utility>

/**
 * A memory resource for node-based containers that allocate many small blocks of a few sizes
 * (the entry map of a coins cache). Blocks up to MAX_BLOCK_SIZE_BYTES are carved from large
 * chunks and recycled through one free list per size class; larger or over-aligned requests go
 * to the general heap. Nothing is returned to the heap until the resource itself is destroyed,
 * so the heap is called once per chunk instead of once per node.
 *
 * Free blocks hold the link to the next free block of their size in their first bytes, so the
 * block alignment must be at least that of a pointer. Not thread-safe: a resource belongs to one
 * container, used by one thread at a time.
 */
template <std::size_t MAX_BLOCK_SIZE_BYTES, std::size_t ALIGN_BYTES>
class PoolResource final
{
    static_assert(ALIGN_BYTES > 0 && (ALIGN_BYTES & (ALIGN_BYTES - 1)) == 0, "alignment must be a power of two");

    /** A free block: the link to the next free block of the same size class. */
    struct ListNode {
        ListNode* m_next;
        explicit ListNode(ListNode* next) : m_next{next} {}
    };
    static_assert(std::is_trivially_destructible_v<ListNode>);

public:
    /** Every block handed out from a chunk is aligned to this and its size is a multiple of it. */
    static constexpr std::size_t ELEM_ALIGN_BYTES = std::max(alignof(ListNode), ALIGN_BYTES);
    static_assert(MAX_BLOCK_SIZE_BYTES >= ELEM_ALIGN_BYTES, "largest block smaller than one size class");
    static constexpr std::size_t DEFAULT_CHUNK_SIZE_BYTES = 262'144;

    /** Sets up empty free lists and allocates the first chunk at once. */
    explicit PoolResource(std::size_t chunk_size_bytes = DEFAULT_CHUNK_SIZE_BYTES)
        : m_chunk_size_bytes{RoundUp(std::max(chunk_size_bytes, MAX_BLOCK_SIZE_BYTES))}
    {
        AllocateChunk();
    }

    PoolResource(const PoolResource&) = delete;
    PoolResource& operator=(const PoolResource&) = delete;

    /** Frees every chunk; blocks still handed out from them become invalid. */
    ~PoolResource()
    {
        for (std::byte* chunk : m_allocated_chunks) {
            ::operator delete(static_cast<void*>(chunk), std::align_val_t{ELEM_ALIGN_BYTES});
        }
    }

    /**
     * A block of at least `bytes` bytes aligned to `alignment`. Throws the heap's out-of-memory
     * exception when a new chunk or an over-size block cannot be had; the resource is then
     * unchanged.
     */
    void* Allocate(std::size_t bytes, std::size_t alignment)
    {
        if (!IsFreeListUsable(bytes, alignment)) {
            return ::operator new(bytes, std::align_val_t{std::max(alignment, ELEM_ALIGN_BYTES)});
        }
        const std::size_t num_alignments = NumElemAlignBytes(bytes);
        if (ListNode* const head = m_free_lists[num_alignments]) {
            m_free_lists[num_alignments] = head->m_next;
            return head;
        }
        const std::size_t round_bytes = num_alignments * ELEM_ALIGN_BYTES;
        if (static_cast<std::size_t>(m_available_memory_end - m_available_memory_it) < round_bytes) {
            AllocateChunk();
        }
        void* const block = m_available_memory_it;
        m_available_memory_it += round_bytes;
        return block;
    }

    /** Gives back a block; `bytes` and `alignment` must be those it was allocated with. */
    void Deallocate(void* p, std::size_t bytes, std::size_t alignment) noexcept
    {
        if (!IsFreeListUsable(bytes, alignment)) {
            ::operator delete(p, std::align_val_t{std::max(alignment, ELEM_ALIGN_BYTES)});
            return;
        }
        const std::size_t num_alignments = NumElemAlignBytes(bytes);
        // The newest free block of a size is the first handed out again.
        m_free_lists[num_alignments] = new (p) ListNode{m_free_lists[num_alignments]};
    }

    std::size_t NumAllocatedChunks() const { return m_allocated_chunks.size(); }
    std::size_t ChunkSizeBytes() const { return m_chunk_size_bytes; }

private:
    static constexpr std::size_t RoundUp(std::size_t bytes)
    {
        return (bytes + ELEM_ALIGN_BYTES - 1) / ELEM_ALIGN_BYTES * ELEM_ALIGN_BYTES;
    }

    /** Size class of a request: its size in alignment units, a request of 0 counting as one unit. */
    static constexpr std::size_t NumElemAlignBytes(std::size_t bytes)
    {
        return bytes == 0 ? 1 : (bytes + ELEM_ALIGN_BYTES - 1) / ELEM_ALIGN_BYTES;
    }

    static constexpr bool IsFreeListUsable(std::size_t bytes, std::size_t alignment)
    {
        return alignment <= ELEM_ALIGN_BYTES && bytes <= MAX_BLOCK_SIZE_BYTES;
    }

    /**
     * Starts a new chunk. The unused tail of the old one (always a whole number of alignment
     * units, and smaller than the largest block) becomes a free block of its own size. All
     * allocations happen before any state changes, so a failure leaves the resource as it was.
     */
    void AllocateChunk()
    {
        auto* const chunk = static_cast<std::byte*>(::operator new(m_chunk_size_bytes, std::align_val_t{ELEM_ALIGN_BYTES}));
        try {
            m_allocated_chunks.push_back(chunk);
        } catch (...) {
            ::operator delete(static_cast<void*>(chunk), std::align_val_t{ELEM_ALIGN_BYTES});
            throw;
        }
        const auto remaining = static_cast<std::size_t>(m_available_memory_end - m_available_memory_it);
        if (remaining > 0) {
            Deallocate(m_available_memory_it, remaining, ELEM_ALIGN_BYTES);
        }
        m_available_memory_it = chunk;
        m_available_memory_end = chunk + m_chunk_size_bytes;
    }

    const std::size_t m_chunk_size_bytes;
    /** Every chunk allocated so far, freed on destruction. */
    std::list<std::byte*> m_allocated_chunks;
    /** Head i holds free blocks of exactly i alignment units; head 0 is never used. */
    std::array<ListNode*, MAX_BLOCK_SIZE_BYTES / ELEM_ALIGN_BYTES + 1> m_free_lists{};
    /** The not yet handed out tail of the newest chunk. */
    std::byte* m_available_memory_it{nullptr};
    std::byte* m_available_memory_end{nullptr};
};

/**
 * The allocator through which a standard container reaches a PoolResource: it holds only a
 * pointer to the resource, and allocating n elements of T asks for n * sizeof(T) bytes with the
 * alignment of T.
 */
template <typename T, std::size_t MAX_BLOCK_SIZE_BYTES, std::size_t ALIGN_BYTES = alignof(T)>
class PoolAllocator
{
public:
    using ResourceType = PoolResource<MAX_BLOCK_SIZE_BYTES, ALIGN_BYTES>;
    using value_type = T;
    using propagate_on_container_copy_assignment = std::true_type;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;

    PoolAllocator(ResourceType* resource) noexcept : m_resource{resource} {}

    template <typename U>
    PoolAllocator(const PoolAllocator<U, MAX_BLOCK_SIZE_BYTES, ALIGN_BYTES>& other) noexcept : m_resource{other.resource()}
    {
    }

    template <typename U>
    struct rebind {
        using other = PoolAllocator<U, MAX_BLOCK_SIZE_BYTES, ALIGN_BYTES>;
    };

    T* allocate(std::size_t n)
    {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length{};
        return static_cast<T*>(m_resource->Allocate(n * sizeof(T), alignof(T)));
    }

    void deallocate(T* p, std::size_t n) noexcept
    {
        m_resource->Deallocate(p, n * sizeof(T), alignof(T));
    }

    ResourceType* resource() const noexcept { return m_resource; }

private:
    ResourceType* m_resource;
};

template <typename T1, typename T2, std::size_t MAX, std::size_t ALIGN>
bool operator==(const PoolAllocator<T1, MAX, ALIGN>& a, const PoolAllocator<T2, MAX, ALIGN>& b) noexcept
{
    return a.resource() == b.resource();
}

#endif // VESSARO_SUPPORT_ALLOCATORS_POOL_H
