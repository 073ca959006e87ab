// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_SUPPORT_ALLOCATORS_ZEROAFTERFREE_H
#define VESSARO_SUPPORT_ALLOCATORS_ZEROAFTERFREE_H

#include <support/cleanse.h>

#include <cstddef>
#include <memory>

/**
 * Ordinary heap allocator that overwrites every block with zeros before releasing it, for buffers
 * that may hold secrets (serialized keys in a stream): a growing vector wipes each old block it
 * leaves behind.
 */
template <typename T>
struct zero_after_free_allocator {
    using value_type = T;

    zero_after_free_allocator() noexcept = default;
    template <typename U>
    zero_after_free_allocator(const zero_after_free_allocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t n)
    {
        return std::allocator<T>{}.allocate(n);
    }

    void deallocate(T* p, std::size_t n) noexcept
    {
        if (p != nullptr) WipeMemory(p, sizeof(T) * n);
        std::allocator<T>{}.deallocate(p, n);
    }

    template <typename U>
    bool operator==(const zero_after_free_allocator<U>&) const noexcept
    {
        return true;
    }
};

#endif // VESSARO_SUPPORT_ALLOCATORS_ZEROAFTERFREE_H
