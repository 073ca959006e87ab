// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_UTIL_HUGEPAGES_H
#define VESSARO_UTIL_HUGEPAGES_H

#include <cstddef>
#include <memory_resource>

/**
 * Memory for structures read at unrelated addresses all over a large range, where most reads miss
 * the address-translation cache as well as the data caches. Requests of at least half a huge page
 * get blocks of whole huge pages, aligned, which the kernel is asked to back with huge pages (only
 * a hint: without them the blocks work the same); smaller requests go to the ordinary heap. Each
 * block is mapped and unmapped on its own, so this serves few large blocks, directly or as the
 * upstream of a pool resource.
 */
class HugePageResource final : public std::pmr::memory_resource
{
public:
    static constexpr size_t HUGE_PAGE{size_t{2} << 20};
    //! below this a request is not worth rounding up to whole huge pages
    static constexpr size_t HUGE_BLOCK_MIN{HUGE_PAGE / 2};

private:
    static size_t BlockSize(size_t bytes) { return (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE; }

    void* do_allocate(size_t bytes, size_t alignment) override;
    void do_deallocate(void* block, size_t bytes, size_t alignment) override;
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
};

/** The process's instance, for tables that hold their memory until they go. */
HugePageResource& ProcessHugePages();

#endif // VESSARO_UTIL_HUGEPAGES_H
