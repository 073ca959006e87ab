// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_MEMUSAGE_H
#define VESSARO_MEMUSAGE_H

#include <cstddef>

/**
 * The estimated heap footprint of one allocation of n bytes: the allocator's header and its
 * 16-byte granularity included. Memory limits of caches are enforced with these estimates.
 */
constexpr std::size_t HeapBlockUsage(std::size_t n)
{
    return n == 0 ? 0 : ((n + 31) >> 4) << 4;
}

#endif // VESSARO_MEMUSAGE_H
