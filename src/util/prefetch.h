// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_UTIL_PREFETCH_H
#define VESSARO_UTIL_PREFETCH_H

/** Asks for the memory at p ahead of reading it: walks over objects scattered on the heap would
 *  otherwise wait for memory at every object in turn. Only a hint; any address may be given. */
[[gnu::always_inline]] inline void Prefetch(const void* p) { __builtin_prefetch(p); }

/** The same, ahead of writing the memory. */
[[gnu::always_inline]] inline void PrefetchForWrite(const void* p) { __builtin_prefetch(p, 1); }

#endif // VESSARO_UTIL_PREFETCH_H
