// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <util/hugepages.h>

#include <sys/mman.h>

#include <cstdint>
#include <new>

void* HugePageResource::do_allocate(size_t bytes, size_t alignment)
{
    if (bytes < HUGE_BLOCK_MIN) return ::operator new(bytes, std::align_val_t{alignment});
    // Fresh pages, aligned to a huge page: the kernel backs a range with huge pages only when it is
    // aligned and first touched after the hint.
    const size_t size{BlockSize(bytes)};
    void* const mapped{mmap(nullptr, size + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)};
    if (mapped == MAP_FAILED) throw std::bad_alloc{};
    const uintptr_t start{reinterpret_cast<uintptr_t>(mapped)};
    const uintptr_t aligned{(start + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE};
    if (aligned > start) munmap(mapped, aligned - start);
    if (const size_t tail{start + HUGE_PAGE - aligned}; tail > 0) munmap(reinterpret_cast<void*>(aligned + size), tail);
    madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void HugePageResource::do_deallocate(void* block, size_t bytes, size_t alignment)
{
    if (bytes < HUGE_BLOCK_MIN) {
        ::operator delete(block, bytes, std::align_val_t{alignment});
    } else {
        munmap(block, BlockSize(bytes));
    }
}

HugePageResource& ProcessHugePages()
{
    static HugePageResource resource;
    return resource;
}
