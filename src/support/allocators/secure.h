// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_SUPPORT_ALLOCATORS_SECURE_H
#define VESSARO_SUPPORT_ALLOCATORS_SECURE_H

#include <support/cleanse.h>
#include <support/lockedpool.h>

#include <cstddef>
#include <limits>
#include <new>
#include <string>

/**
 * Allocator over the process-wide locked pool: storage stays out of swap and is overwritten with
 * zeros before it goes back to the pool. An allocation the pool cannot serve throws
 * std::bad_alloc.
 */
template <typename T>
struct secure_allocator {
    static_assert(alignof(T) <= LockedPool::ARENA_ALIGN, "the locked pool cannot align this type");

    using value_type = T;

    secure_allocator() noexcept = default;
    template <typename U>
    secure_allocator(const secure_allocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t n)
    {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
        T* p{static_cast<T*>(GlobalLockedPool().Allocate(sizeof(T) * n))};
        if (p == nullptr) throw std::bad_alloc();
        return p;
    }

    void deallocate(T* p, std::size_t n) noexcept
    {
        if (p == nullptr) return;
        WipeMemory(p, sizeof(T) * n);
        GlobalLockedPool().Free(p);
    }

    template <typename U>
    bool operator==(const secure_allocator<U>&) const noexcept
    {
        return true;
    }
};

/**
 * A string for passphrases. Its heap buffer comes from the locked pool and is wiped whenever it
 * is given back (destruction, growth, reassignment). Reserve the expected length up front: a
 * very short text otherwise lives inside the string object itself, which no allocator sees.
 */
using SecureString = std::basic_string<char, std::char_traits<char>, secure_allocator<char>>;

#endif // VESSARO_SUPPORT_ALLOCATORS_SECURE_H
