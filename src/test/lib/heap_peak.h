// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_LIB_HEAP_PEAK_H
#define VESSARO_TEST_LIB_HEAP_PEAK_H

#include <cstdint>

namespace test {

/**
 * The most heap memory a piece of code held at once, counted by the linking executable's own
 * operator new and delete (in usable bytes of each block, as the allocator hands them out), on
 * the calling thread only, so that other threads do not blur the figure. Blocks freed while
 * counting that were allocated before are subtracted too: the peak is the highest net growth
 * since construction. Counting is off outside a HeapPeak's lifetime; one at a time per thread.
 *
 * Linking this replaces operator new and delete for the whole executable: only the benchmarks
 * and the tests that measure memory link it. Under ThreadSanitizer, whose runtime brings its own
 * operators, nothing is counted (Available() is false).
 */
class HeapPeak
{
public:
    HeapPeak();
    ~HeapPeak();
    HeapPeak(const HeapPeak&) = delete;
    HeapPeak& operator=(const HeapPeak&) = delete;

    /** Whether allocations are counted in this build. */
    static bool Available();

    /** The highest net growth so far, in bytes. */
    int64_t PeakBytes() const;
    /** The net growth now, in bytes. */
    int64_t LiveBytes() const;
};

} // namespace test

#endif // VESSARO_TEST_LIB_HEAP_PEAK_H
