// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <random.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <set>
#include <thread>
#include <vector>

// Expected stream values: the ChaCha20 keystream of the all-zero key and nonce is the first test
// vector pair of RFC 8439 (appendix A.1, block counters 0 and 1); the draws built on it were
// computed with test/models/fast_random.py, a short independent model of the bit-buffer rules
// (cross-checked against the ChaCha20 of the Python cryptography package).

namespace {

constexpr std::array<uint8_t, 128> RFC8439_ZERO_KEY_KEYSTREAM{
    0x76, 0xb8, 0xe0, 0xad, 0xa0, 0xf1, 0x3d, 0x90, 0x40, 0x5d, 0x6a, 0xe5, 0x53, 0x86, 0xbd, 0x28,
    0xbd, 0xd2, 0x19, 0xb8, 0xa0, 0x8d, 0xed, 0x1a, 0xa8, 0x36, 0xef, 0xcc, 0x8b, 0x77, 0x0d, 0xc7,
    0xda, 0x41, 0x59, 0x7c, 0x51, 0x57, 0x48, 0x8d, 0x77, 0x24, 0xe0, 0x3f, 0xb8, 0xd8, 0x4a, 0x37,
    0x6a, 0x43, 0xb8, 0xf4, 0x15, 0x18, 0xa1, 0x1c, 0xc3, 0x87, 0xb6, 0x69, 0xb2, 0xee, 0x65, 0x86,
    0x9f, 0x07, 0xe7, 0xbe, 0x55, 0x51, 0x38, 0x7a, 0x98, 0xba, 0x97, 0x7c, 0x73, 0x2d, 0x08, 0x0d,
    0xcb, 0x0f, 0x29, 0xa0, 0x48, 0xe3, 0x65, 0x69, 0x12, 0xc6, 0x53, 0x3e, 0x32, 0xee, 0x7a, 0xed,
    0x29, 0xb7, 0x21, 0x76, 0x9c, 0xe6, 0x4e, 0x43, 0xd5, 0x71, 0x33, 0xb0, 0x74, 0xd8, 0x39, 0xd5,
    0x31, 0xed, 0x1f, 0x28, 0x51, 0x0a, 0xfb, 0x45, 0xac, 0xe1, 0x0a, 0x1f, 0x4b, 0x79, 0x4d, 0x6f,
};

// The first keystream words of the zero key, read little-endian.
constexpr uint64_t W0 = 0x903df1a0ade0b876;
constexpr uint64_t W1 = 0x28bd8653e56a5d40;
constexpr uint64_t W2 = 0x1aed8da0b819d2bd;
constexpr uint64_t W3 = 0xc70d778bccef36a8;

TEST(FastRandomContextTest, DeterministicStreamIsTheZeroKeyKeystream)
{
    for (int run = 0; run < 2; ++run) {
        FastRandomContext ctx{/*deterministic=*/true};
        std::array<uint8_t, 128> out{};
        ctx.FillRandom(out);
        EXPECT_EQ(out, RFC8439_ZERO_KEY_KEYSTREAM);
    }
}

TEST(FastRandomContextTest, SixtyFourBitDrawsAreLittleEndianKeystreamWords)
{
    FastRandomContext ctx{true};
    EXPECT_EQ(ctx.RandomU64(), W0);
    EXPECT_EQ(ctx.RandomU64(), W1);
    EXPECT_EQ(ctx.RandomU64(), W2);
    EXPECT_EQ(ctx.RandomU64(), W3);

    // Byte fills and word draws share one byte-granular stream.
    FastRandomContext ctx2{true};
    std::array<uint8_t, 3> head{};
    ctx2.FillRandom(head);
    EXPECT_EQ(head, (std::array<uint8_t, 3>{0x76, 0xb8, 0xe0}));
    EXPECT_EQ(ctx2.RandomU64(), 0x6a5d40903df1a0adULL);
}

TEST(FastRandomContextTest, RandomBitsFollowsTheBitBuffer)
{
    struct Case {
        int bits;
        uint64_t expected;
    };
    // Widths the network code uses, full-width draws with partly filled and with empty buffers,
    // and a 63-bit draw that leaves exactly one bit behind.
    const std::vector<Case> cases{
        {1, 0x0}, {6, 0x3b}, {8, 0x70}, {9, 0x1c1}, {10, 0xad}, {12, 0xc68}, {16, 0x40f7},
        {30, 0x15a97502}, {64, 0x819d2bd28bd8653e}, {3, 0x3}, {64, 0x99de6d5035db1b41},
        {63, 0x78b283b58e1aef17}, {1, 0x1}, {33, 0x11a90aea2}, {32, 0x3fe02477}, {5, 0x18},
    };
    FastRandomContext ctx{true};
    for (const auto& [bits, expected] : cases) {
        EXPECT_EQ(ctx.RandomBits(bits), expected) << "width " << bits;
    }
}

TEST(FastRandomContextTest, BitRunsAreTheOneBitDrawsPacked)
{
    struct Case {
        int before; // width of a draw made first, leaving bits in the buffer
        size_t bits;
        std::vector<uint64_t> words;
        uint64_t next; // the 64-bit draw after the run
    };
    // Runs within the buffer, ending with it, crossing into fresh words, and filling whole words.
    const std::vector<Case> cases{
        {0, 128, {0x903df1a0ade0b876, 0x28bd8653e56a5d40}, 0x1aed8da0b819d2bd},
        {0, 130, {0x903df1a0ade0b876, 0x28bd8653e56a5d40, 0x1}, 0x6bb63682e0674af},
        {5, 3, {0x3}, 0x40903df1a0ade0b8},
        {5, 59, {0x481ef8d056f05c3}, 0x28bd8653e56a5d40},
        {5, 60, {0x481ef8d056f05c3}, 0x945ec329f2b52ea0},
        {5, 200, {0x481ef8d056f05c3, 0xe945ec329f2b52ea, 0x40d76c6d05c0ce95, 0xb5}, 0xed6386bbc5e6779},
        {63, 1, {0x1}, 0x28bd8653e56a5d40},
        {63, 65, {0x517b0ca7cad4ba81, 0x0}, 0x1aed8da0b819d2bd},
        {1, 64, {0x481ef8d056f05c3b}, 0x945ec329f2b52ea0},
    };
    for (const auto& c : cases) {
        FastRandomContext ctx{true};
        if (c.before) ctx.RandomBits(c.before);
        std::vector<uint64_t> words((c.bits + 63) / 64, ~uint64_t{0});
        ctx.FillRandomBits(words, c.bits);
        EXPECT_EQ(words, c.words) << c.before << " then " << c.bits;
        EXPECT_EQ(ctx.RandomBits(64), c.next) << c.before << " then " << c.bits;
    }
}

TEST(FastRandomContextTest, WordDrawsBypassTheBitBuffer)
{
    FastRandomContext ctx{true};
    EXPECT_EQ(ctx.RandomBits(5), W0 & 0x1f);
    EXPECT_EQ(ctx.RandomU64(), W1);      // the next word, not the 59 buffered bits
    EXPECT_EQ(ctx.RandomBits(59), W0 >> 5); // the buffer is still there
    EXPECT_EQ(ctx.RandomBits(1), W2 & 1);

    // The generator interface of shuffles also takes whole fresh words.
    FastRandomContext ctx2{true};
    ctx2.RandomBits(1);
    EXPECT_EQ(ctx2(), W1);
    static_assert(std::uniform_random_bit_generator<FastRandomContext>);
    static_assert(FastRandomContext::min() == 0);
    static_assert(FastRandomContext::max() == std::numeric_limits<uint64_t>::max());
}

TEST(FastRandomContextTest, RandomBelowTakesTheWidthOfRangeMinusOne)
{
    // 10 takes 4 bits a draw: the low nibble of W0 is 6, accepted at once, leaving 60 bits.
    {
        FastRandomContext ctx{true};
        EXPECT_EQ(ctx.RandomBelow(10), 6u);
        EXPECT_EQ(ctx.RandomBits(60), W0 >> 4);
    }
    // 100 takes 7 bits a draw: the 7-bit groups of W0 are 118 and 112 (rejected), then 2.
    {
        FastRandomContext ctx{true};
        EXPECT_EQ(ctx.RandomBelow(100), 2u);
        EXPECT_EQ(ctx.RandomBits(43), W0 >> 21);
    }
    // 1 consumes nothing.
    {
        FastRandomContext ctx{true};
        EXPECT_EQ(ctx.RandomBelow(1), 0u);
        EXPECT_EQ(ctx.RandomBits(64), W0);
    }
}

TEST(FastRandomContextTest, RandomBelowSequenceMatchesModel)
{
    struct Case {
        uint64_t range;
        uint64_t expected;
    };
    const std::vector<Case> cases{
        {10, 0x6}, {100, 0x7}, {1, 0x0}, {10, 0x7}, {100, 0x41}, {2, 0x1}, {300000, 0x3415b},
        {378, 0x7}, {950000, 0x5d409}, {(uint64_t{1} << 63) + 1, 0x36a81aed8da0b819},
        {std::numeric_limits<uint64_t>::max(), 0x41dac70d778bccef}, {10, 0x9}, {100, 0x45},
    };
    FastRandomContext ctx{true};
    for (const auto& [range, expected] : cases) {
        EXPECT_EQ(ctx.RandomBelow(range), expected) << "range " << range;
    }
    // What is left in the buffer, plus the next word.
    EXPECT_EQ(ctx.RandomBits(64), 0xfc048ef1a90aea2fULL);

    FastRandomContext tens{true};
    const std::vector<uint64_t> ten_draws{6, 7, 8, 0, 0, 1, 3, 0, 9, 0};
    for (uint64_t expected : ten_draws) EXPECT_EQ(tens.RandomBelow(10), expected);
    const std::vector<uint64_t> hundred_draws{84, 75, 90, 83, 12, 69, 82, 87, 12, 56};
    for (uint64_t expected : hundred_draws) EXPECT_EQ(tens.RandomBelow(100), expected);
}

TEST(FastRandomContextTest, RandomBelowStaysInRangeAndReachesItsEnds)
{
    FastRandomContext ctx;
    const std::vector<uint64_t> ranges{1, 2, 3, 10, 100, 255, 256, 257, uint64_t{1} << 32,
                                       (uint64_t{1} << 63) + 1, std::numeric_limits<uint64_t>::max()};
    for (uint64_t range : ranges) {
        for (int i = 0; i < 2000; ++i) ASSERT_LT(ctx.RandomBelow(range), range);
    }
    // Small ranges hit both ends: an off-by-one at either end would show.
    for (uint64_t range : {2u, 3u, 10u}) {
        std::set<uint64_t> seen;
        for (int i = 0; i < 1000; ++i) seen.insert(ctx.RandomBelow(range));
        EXPECT_EQ(seen.size(), range);
    }
}

TEST(FastRandomContextTest, SeededContextsDiffer)
{
    FastRandomContext a, b;
    const uint64_t a0 = a.RandomU64();
    const uint64_t b0 = b.RandomU64();
    EXPECT_NE(a0, b0);
    EXPECT_NE(a0, W0);
    EXPECT_NE(b0, W0);

    // A deterministic context rekeyed from the system leaves the zero-key stream.
    FastRandomContext c{true};
    c.SeedFromSystem();
    EXPECT_NE(c.RandomU64(), W0);
}

TEST(RandomSaltWordTest, SaltsDifferWithinAndAcrossThreads)
{
    // Each thread keys its own stream from the system: no salt repeats, none is the zero-key
    // stream, and a thread that starts later does not replay another's.
    std::set<uint64_t> seen;
    for (int i = 0; i < 64; ++i) EXPECT_TRUE(seen.insert(RandomSaltWord()).second);
    std::vector<uint64_t> other(64);
    std::thread([&] {
        for (auto& w : other) w = RandomSaltWord();
    }).join();
    for (uint64_t w : other) EXPECT_TRUE(seen.insert(w).second);
    EXPECT_EQ(seen.count(W0), 0u);
}

TEST(FastRandomContextTest, ShuffleIsAReproduciblePermutation)
{
    std::vector<int> original(100);
    std::iota(original.begin(), original.end(), 0);

    std::vector<int> first = original;
    FastRandomContext ctx1{true};
    std::shuffle(first.begin(), first.end(), ctx1);
    EXPECT_NE(first, original);
    EXPECT_TRUE(std::is_permutation(first.begin(), first.end(), original.begin(), original.end()));

    std::vector<int> second = original;
    FastRandomContext ctx2{true};
    std::shuffle(second.begin(), second.end(), ctx2);
    EXPECT_EQ(first, second);

    std::vector<int> seeded = original;
    FastRandomContext ctx3;
    std::shuffle(seeded.begin(), seeded.end(), ctx3);
    EXPECT_TRUE(std::is_permutation(seeded.begin(), seeded.end(), original.begin(), original.end()));
}

TEST(ExponentialFromUniformTest, KnownValues)
{
    // -log1p(-(v >> 11) * 2^-53), evaluated in Python.
    EXPECT_EQ(ExponentialFromUniform(0), 0.0);
    EXPECT_EQ(ExponentialFromUniform(0x7ff), 0.0); // only the top 53 bits count
    EXPECT_DOUBLE_EQ(ExponentialFromUniform(0x800), 1.1102230246251565e-16);
    EXPECT_DOUBLE_EQ(ExponentialFromUniform(uint64_t{1} << 63), 0.6931471805599453);
    EXPECT_DOUBLE_EQ(ExponentialFromUniform(0x0123456789abcdef), 0.004454350349380197);
    EXPECT_DOUBLE_EQ(ExponentialFromUniform(std::numeric_limits<uint64_t>::max()), 36.7368005696771);
}

class RandomBytesTest : public ::testing::TestWithParam<bool>
{
protected:
    static void Fill(bool strong, std::span<unsigned char> out)
    {
        if (strong) {
            GetStrongRandomBytes(out);
        } else {
            GetRandomBytes(out);
        }
    }
};

TEST_P(RandomBytesTest, FillsExactlyTheSpan)
{
    const bool strong = GetParam();
    constexpr size_t GUARD = 16;
    for (size_t size : {size_t{0}, size_t{1}, size_t{8}, size_t{31}, size_t{32}, size_t{33}, size_t{64}, size_t{1000}}) {
        std::vector<unsigned char> a(size + 2 * GUARD, 0xa5), b(size + 2 * GUARD, 0xa5);
        Fill(strong, std::span{a}.subspan(GUARD, size));
        Fill(strong, std::span{b}.subspan(GUARD, size));
        for (size_t i = 0; i < GUARD; ++i) {
            ASSERT_EQ(a[i], 0xa5) << "size " << size;
            ASSERT_EQ(a[GUARD + size + i], 0xa5) << "size " << size;
        }
        if (size >= 16) {
            const auto first = a.begin() + GUARD, last = first + size;
            EXPECT_TRUE(std::any_of(first, last, [](unsigned char c) { return c != 0; })) << "size " << size;
            EXPECT_FALSE(std::equal(first, last, b.begin() + GUARD)) << "size " << size;
            // Long requests are not a repeated 32-byte block.
            if (size >= 64) {
                EXPECT_FALSE(std::equal(first, first + 32, first + 32)) << "size " << size;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, RandomBytesTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Strong" : "Fast"; });

TEST(RandomSourceTest, CheckRandomSourcePasses)
{
    EXPECT_TRUE(CheckRandomSource());
}

TEST(RandomSourceTest, ConcurrentDrawsAndEntropyNeverRepeat)
{
    constexpr int THREADS = 4;
    constexpr int DRAWS = 500;
    std::vector<std::vector<std::array<unsigned char, 32>>> results(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([t, &results] {
            for (int i = 0; i < DRAWS; ++i) {
                std::array<unsigned char, 32> out;
                if (i % 2) {
                    GetRandomBytes(out);
                } else {
                    GetStrongRandomBytes(out);
                }
                results[t].push_back(out);
                AddRandomEvent(static_cast<uint32_t>(t * DRAWS + i));
                if (i % 100 == 0) AddPeriodicEntropy();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    std::set<std::array<unsigned char, 32>> distinct;
    for (const auto& per_thread : results) distinct.insert(per_thread.begin(), per_thread.end());
    EXPECT_EQ(distinct.size(), size_t{THREADS * DRAWS});
}

} // namespace
