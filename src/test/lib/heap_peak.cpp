// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <test/lib/heap_peak.h>

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_THREAD__)
// Replaces the program's operator new and delete with versions over malloc and free that keep a
// per-thread count of live heap bytes. Allocations go through Allocate or AllocateAligned and
// frees through Release, and these update the calling thread's t_live and t_peak while t_counting
// is set. A HeapPeak holds no data itself: constructing it zeroes and switches on those counters,
// and its getters read them, so it must be made, read and destroyed on the thread being measured.
#define VX_HEAP_PEAK_UNCOUNTED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VX_HEAP_PEAK_UNCOUNTED 1
#endif
#endif

namespace {

// Plain thread-local integers: they need no construction, so allocations made while a thread
// starts or ends are safe to count.
thread_local bool t_counting{false};
// Can go below zero: freeing a block that was allocated before counting began subtracts bytes that
// were never added.
thread_local int64_t t_live{0};
// Starts at zero and only rises while counting. If live goes 1000, 600, 900, the peak stays 1000.
thread_local int64_t t_peak{0};

#ifndef VX_HEAP_PEAK_UNCOUNTED
void Allocated(void* p)
{
    if (!t_counting || !p) return;
    // The usable size may exceed the requested one. Freed asks for the same figure, so a block
    // counted here cancels out exactly when it is freed.
    t_live += static_cast<int64_t>(malloc_usable_size(p));
    t_peak = std::max(t_peak, t_live);
}

void Freed(void* p)
{
    if (t_counting && p) t_live -= static_cast<int64_t>(malloc_usable_size(p));
}

void* Allocate(std::size_t size)
{
    // malloc(0) may return null, which the next line would take for running out of memory, so an
    // empty request asks for one byte.
    void* p{std::malloc(size == 0 ? 1 : size)};
    if (!p) throw std::bad_alloc{};
    Allocated(p);
    return p;
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment)
{
    const auto align{static_cast<std::size_t>(alignment)};
    // aligned_alloc wants a size that is a multiple of the alignment.
    const std::size_t rounded{(std::max<std::size_t>(size, 1) + align - 1) / align * align};
    void* p{std::aligned_alloc(align, rounded)};
    if (!p) throw std::bad_alloc{};
    Allocated(p);
    return p;
}

void Release(void* p) noexcept
{
    // Must come before free, since the usable size can only be asked of a block that is still
    // allocated.
    Freed(p);
    std::free(p);
}
#endif // VX_HEAP_PEAK_UNCOUNTED

} // namespace

namespace test {

#ifdef VX_HEAP_PEAK_UNCOUNTED
bool HeapPeak::Available() { return false; }
#else
bool HeapPeak::Available() { return true; }
#endif

HeapPeak::HeapPeak()
{
    t_live = 0;
    t_peak = 0;
    // Switched on last, once both counters are zero.
    t_counting = true;
}

HeapPeak::~HeapPeak() { t_counting = false; }

int64_t HeapPeak::PeakBytes() const { return t_peak; }
int64_t HeapPeak::LiveBytes() const { return t_live; }

} // namespace test

#ifndef VX_HEAP_PEAK_UNCOUNTED
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void* operator new(std::size_t size, std::align_val_t alignment) { return AllocateAligned(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return AllocateAligned(size, alignment); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    try {
        return AllocateAligned(size, alignment);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t& tag) noexcept
{
    return operator new(size, alignment, tag);
}

// Every form of delete can share Release, because free takes blocks from both malloc and
// aligned_alloc and needs neither size nor alignment.
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { Release(p); }
#endif // VX_HEAP_PEAK_UNCOUNTED
