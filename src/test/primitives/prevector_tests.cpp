// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <prevector.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

namespace {

using Script = prevector<36, unsigned char>;

// Returns n consecutive values starting at first, so a shifted or misplaced byte shows up in
// comparisons. Values wrap after 255.
std::vector<unsigned char> Bytes(size_t n, unsigned char first = 1)
{
    std::vector<unsigned char> v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}

TEST(PrevectorTest, InsertMovesToHeapWithHalfAgainSpare)
{
    const auto thirty = Bytes(30);
    Script s(thirty.begin(), thirty.end());
    EXPECT_EQ(s.capacity(), 36U);
    EXPECT_EQ(s.allocated_memory(), 0U);

    const auto ten = Bytes(10, 100);
    // 30 + 10 exceeds the 36 inline elements, so the insertion has to move the existing bytes to
    // the heap as well as add the new ones.
    s.Insert(s.end(), ten.begin(), ten.end());
    EXPECT_EQ(s.size(), 40U);
    EXPECT_EQ(s.capacity(), 60U); // 40 + 40 / 2
    EXPECT_EQ(s.allocated_memory(), 60U);
    std::vector<unsigned char> expect = thirty;
    expect.insert(expect.end(), ten.begin(), ten.end());
    EXPECT_TRUE(std::equal(s.begin(), s.end(), expect.begin(), expect.end()));
}

TEST(PrevectorTest, ShrinkKeepsHeapCopyAndSetCapacityMoveInline)
{
    const auto forty = Bytes(40);
    Script s;
    s.Insert(s.begin(), forty.begin(), forty.end()); // heap, capacity 60
    ASSERT_EQ(s.capacity(), 60U);

    // Shrinking alone does not give the heap block back, even though 10 elements would fit inline.
    s.Resize(10);
    EXPECT_EQ(s.size(), 10U);
    EXPECT_EQ(s.capacity(), 60U); // still on the heap
    EXPECT_EQ(s.allocated_memory(), 60U);

    // Storage for a copy is chosen from the size, 10, not from the source's capacity of 60.
    const Script copy{s};
    EXPECT_EQ(copy.allocated_memory(), 0U); // a copy that fits is inline
    EXPECT_EQ(copy, s);

    // Any request up to 36 is met by the inline buffer, so the capacity reads 36 and not 20. The
    // 10 elements must survive the move out of the heap block.
    s.SetCapacity(20);
    EXPECT_EQ(s.capacity(), 36U); // back inline
    EXPECT_EQ(s.allocated_memory(), 0U);
    EXPECT_TRUE(std::equal(s.begin(), s.end(), forty.begin(), forty.begin() + 10));
}

TEST(PrevectorTest, CopyOfLargeVectorAllocatesExactly)
{
    const auto fifty = Bytes(50);
    Script s(fifty.begin(), fifty.end());
    s.reserve(200);
    const Script copy{s};
    // 50 elements do not fit inline, so the copy needs a heap block, but it takes neither the
    // source's reserve of 200 nor the half-again spare of an insertion.
    EXPECT_EQ(copy.capacity(), 50U);
    EXPECT_EQ(copy, s);
}

TEST(PrevectorTest, ClearKeepsHeapBlockAndResizeZeroFills)
{
    const auto forty = Bytes(40);
    Script s(forty.begin(), forty.end());
    // The exact capacity after range construction is not what matters here, so it is recorded and
    // only checked to be on the heap.
    const size_t cap = s.capacity();
    ASSERT_GT(cap, 36U);
    s.Clear();
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.capacity(), cap);
    EXPECT_EQ(s.allocated_memory(), cap);

    s.Resize(5);
    EXPECT_EQ(s.size(), 5U);
    EXPECT_EQ(s.capacity(), cap);
    // The kept block held 1, 2, 3 and so on before Clear. Without the fill in Resize those old
    // bytes would reappear.
    for (unsigned char b : s) EXPECT_EQ(b, 0);

    // Growing past the capacity with Resize allocates exactly.
    Script t;
    // 37 is the first size that no longer fits inline.
    t.Resize(37);
    EXPECT_EQ(t.capacity(), 37U);
    for (unsigned char b : t) EXPECT_EQ(b, 0);
}

// Size is compared first, and elements only decide between equal sizes. This differs from
// std::vector, where {0x00, 0x00} sorts before {0x01}.
TEST(PrevectorTest, Ordering)
{
    const auto make = [](std::initializer_list<unsigned char> bytes) { return Script(bytes.begin(), bytes.end()); };
    EXPECT_LT(make({0x01}), make({0x00, 0x00})); // shorter is smaller
    EXPECT_FALSE(make({0x00, 0x00}) < make({0x01}));
    EXPECT_LT(make({0x00, 0x01}), make({0x00, 0x02}));
    // As signed char, 0xff would be -1 and sort before 0x01.
    EXPECT_LT(make({0x01}), make({0xff})); // unsigned bytes
    EXPECT_FALSE(make({0xff}) < make({0x01}));
    EXPECT_FALSE(make({0x05, 0x06}) < make({0x05, 0x06}));
    EXPECT_EQ(make({0x05, 0x06}), make({0x05, 0x06}));
    EXPECT_NE(make({0x05}), make({0x05, 0x06}));
}

TEST(PrevectorTest, AddressSizedInstance)
{
    using AddrBytes = prevector<16, unsigned char>;
    const auto ipv6 = Bytes(16);
    AddrBytes a;
    a.Assign(ipv6.begin(), ipv6.end());
    EXPECT_EQ(a.allocated_memory(), 0U);
    const auto onion = Bytes(32);
    a.Assign(onion.begin(), onion.end());
    // Assign allocates exactly 32, without the spare of half again that Insert adds.
    EXPECT_EQ(a.capacity(), 32U);
    EXPECT_TRUE(std::equal(a.begin(), a.end(), onion.begin(), onion.end()));
    // Assign keeps storage that is large enough.
    a.Assign(ipv6.begin(), ipv6.end());
    EXPECT_EQ(a.capacity(), 32U);
}

TEST(PrevectorTest, InsertOwnElement)
{
    Script s;
    // Fills the inline buffer completely, so the next insertion must reallocate.
    for (int i = 0; i < 36; ++i) s.push_back(static_cast<unsigned char>(i));
    // The value lives in the vector that is about to reallocate.
    s.Insert(s.begin(), s[35]);
    // Insert takes its value by reference into storage that it shifts and replaces. It must secure
    // the value first: after the shift, position 35 holds 34.
    EXPECT_EQ(s[0], 35);
    s.push_back(s[0]);
    EXPECT_EQ(s.back(), 35);
}

/** Runs a random sequence of operations on a prevector and a std::vector and compares them after each step. */
template <unsigned int N, typename T>
void CompareWithVector(uint32_t seed)
{
    using PV = prevector<N, T>;
    // The generator's sequence is fixed by the standard, so a failing seed can be replayed
    // anywhere.
    std::mt19937 rng{seed};
    PV pv;
    std::vector<T> v;
    // Returns 0 to n - 1. n must not be zero, which is why callers add 1 to the size or skip the
    // step when the vector is empty.
    const auto rand = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    // Compares the full visible state. Capacity may differ from std::vector's, but must hold all
    // elements and never fall below N.
    const auto check = [&](int step) {
        ASSERT_EQ(pv.size(), v.size()) << "step " << step;
        ASSERT_GE(pv.capacity(), pv.size());
        ASSERT_GE(pv.capacity(), size_t{N});
        ASSERT_EQ(pv.empty(), v.empty());
        for (size_t i = 0; i < v.size(); ++i) ASSERT_EQ(pv[static_cast<uint32_t>(i)], v[i]) << "step " << step << " index " << i;
        ASSERT_TRUE(std::equal(pv.rbegin(), pv.rend(), v.rbegin(), v.rend()));
        // Equality must depend on the elements only: the rebuilt vector may be inline while pv is
        // still on the heap.
        ASSERT_EQ(PV(v.begin(), v.end()), pv);
    };

    for (int step = 0; step < 3000; ++step) {
        const auto value = static_cast<T>(rng());
        // Must match the number of cases below, or some would never run.
        switch (rand(14)) {
        case 0: {
            pv.push_back(value);
            v.push_back(value);
            break;
        }
        case 1: {
            // The extra 1 lets the position be the end, and keeps the argument nonzero when empty.
            const uint32_t pos = rand(static_cast<uint32_t>(v.size()) + 1);
            pv.Insert(pv.begin() + pos, value);
            v.insert(v.begin() + pos, value);
            break;
        }
        case 2: {
            const uint32_t pos = rand(static_cast<uint32_t>(v.size()) + 1);
            // Zero is included and must change nothing. For every N used below, larger counts can
            // go from empty to heap in one call.
            const uint32_t count = rand(40);
            pv.Insert(pv.begin() + pos, count, value);
            v.insert(v.begin() + pos, count, value);
            break;
        }
        case 3: {
            std::vector<T> src(rand(50));
            for (auto& x : src) x = static_cast<T>(rng());
            const uint32_t pos = rand(static_cast<uint32_t>(v.size()) + 1);
            pv.Insert(pv.begin() + pos, src.begin(), src.end());
            v.insert(v.begin() + pos, src.begin(), src.end());
            break;
        }
        case 4: {
            if (v.empty()) break;
            const uint32_t first = rand(static_cast<uint32_t>(v.size()));
            // last lies between first and the size. With size 10 and first 7, rand(4) gives 7 to
            // 10, so empty ranges and erasing up to the end both occur.
            const uint32_t last = first + rand(static_cast<uint32_t>(v.size()) - first + 1);
            pv.erase(pv.begin() + first, pv.begin() + last);
            v.erase(v.begin() + first, v.begin() + last);
            break;
        }
        case 5: {
            if (v.empty()) break;
            const uint32_t pos = rand(static_cast<uint32_t>(v.size()));
            pv.erase(pv.begin() + pos);
            v.erase(v.begin() + pos);
            break;
        }
        case 6: {
            // Ranges to well past N, so resizing crosses the inline limit in both directions.
            // Added elements must be zero, as in std::vector.
            const uint32_t n = rand(2 * N + 20);
            pv.Resize(n);
            v.resize(n);
            break;
        }
        case 7: {
            if (v.empty()) break;
            pv.pop_back();
            v.pop_back();
            break;
        }
        case 8: {
            pv.Clear();
            v.clear();
            break;
        }
        case 9: {
            std::vector<T> src(rand(3 * N));
            for (auto& x : src) x = static_cast<T>(rng());
            pv.Assign(src.begin(), src.end());
            v = src;
            break;
        }
        case 10: {
            const uint32_t count = rand(2 * N);
            pv.Assign(count, value);
            v.assign(count, value);
            break;
        }
        case 11: {
            // Copy, then move, then swap back.
            PV copy{pv};
            PV moved{std::move(copy)};
            PV other;
            other.swap(moved);
            pv = other;
            PV assigned;
            assigned = std::move(other);
            // Both sides hold equal elements here, so the whole round trip must leave pv unchanged
            // and v needs no matching step.
            pv.swap(assigned);
            break;
        }
        case 12: {
            // The request is never below the current size. It may move the elements between inline
            // and heap storage, but not alter them, so v stays as it is.
            pv.SetCapacity(v.size() + rand(2 * N));
            break;
        }
        case 13: {
            if (v.empty()) break;
            const uint32_t pos = rand(static_cast<uint32_t>(v.size()));
            pv[pos] = value;
            v[pos] = value;
            break;
        }
        }
        check(step);
        // A failed ASSERT inside the lambda leaves only the lambda. Without this test the loop
        // would go on with diverged containers. The flag covers the whole test, so later calls
        // also stop after their first step.
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST(PrevectorTest, RandomOperationsMatchStdVector)
{
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        // The trace shows the base seed; add the offset to replay a given instance. The last two
        // use wider elements, where element counts and byte counts differ, and N = 1 reaches the
        // heap with the second element.
        CompareWithVector<36, unsigned char>(seed);
        CompareWithVector<33, unsigned char>(seed + 100);
        CompareWithVector<16, unsigned char>(seed + 200);
        CompareWithVector<8, int32_t>(seed + 300);
        CompareWithVector<1, uint64_t>(seed + 400);
    }
}

} // namespace
