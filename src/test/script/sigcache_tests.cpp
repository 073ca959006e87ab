// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <script/sigcache.h>

#include <crypto/common.h>

#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

namespace {

/** An entry from its eight 32-bit words (little-endian, word i at bytes 4i..4i+3). */
uint256 EntryOf(const std::array<uint32_t, 8>& words)
{
    uint256 entry;
    for (int i = 0; i < 8; ++i) WriteLE32(entry.data() + 4 * i, words[i]);
    return entry;
}

/**
 * An entry whose eight candidates in a 16-slot table are all `slot`; `tag` (below 2^28) tells
 * entries with the same slot apart.
 */
uint256 EntryAt(uint32_t slot, uint32_t tag)
{
    std::array<uint32_t, 8> words;
    words.fill(slot << 28);
    words[7] |= tag;
    return EntryOf(words);
}

uint256 Numbered(uint32_t n)
{
    // Spread words: a multiplicative hash of n per word.
    std::array<uint32_t, 8> words;
    for (uint32_t i = 0; i < 8; ++i) words[i] = (n * 0x9e3779b9U) ^ ((i + 1) * 0x85ebca6bU * (n + 1));
    return EntryOf(words);
}

} // namespace

TEST(CuckooEntryCacheTests, SetupSizes)
{
    const struct {
        uint32_t requested;
        uint32_t size;
        uint8_t depth;
        uint32_t epoch;
    } cases[] = {
        {0, 2, 1, 1}, {1, 2, 1, 1}, {2, 2, 1, 1}, {16, 16, 4, 7}, {1000, 1000, 9, 450}, {1024, 1024, 10, 460},
    };
    for (const auto& c : cases) {
        CuckooEntryCache cache;
        EXPECT_EQ(cache.Setup(c.requested), c.size);
        EXPECT_EQ(cache.Size(), c.size);
        EXPECT_EQ(cache.DepthLimit(), c.depth) << c.requested;
        EXPECT_EQ(cache.EpochSize(), c.epoch) << c.requested;
    }
    CuckooEntryCache by_bytes;
    EXPECT_EQ(by_bytes.SetupBytes(32 * 100 + 31), 100U);
    CuckooEntryCache tiny;
    EXPECT_EQ(tiny.SetupBytes(31), 2U);
}

TEST(CuckooEntryCacheTests, InsertAndContains)
{
    CuckooEntryCache cache;
    cache.Setup(1024);
    for (uint32_t n = 0; n < 200; ++n) cache.Insert(Numbered(n));
    for (uint32_t n = 0; n < 200; ++n) EXPECT_TRUE(cache.Contains(Numbered(n), false)) << n;
    for (uint32_t n = 200; n < 400; ++n) EXPECT_FALSE(cache.Contains(Numbered(n), false)) << n;
}

TEST(CuckooEntryCacheTests, EvictionMovesAnEntryToItsNextCandidate)
{
    CuckooEntryCache cache;
    cache.Setup(16);
    // a lands in its first candidate (slot 3); b wants only slot 3, so a moves to slot 5.
    const uint256 a = EntryOf({3U << 28, 5U << 28, 6U << 28, 7U << 28, 8U << 28, 9U << 28, 10U << 28, 11U << 28});
    const uint256 b = EntryAt(3, 1);
    cache.Insert(a);
    cache.Insert(b);
    EXPECT_TRUE(cache.Contains(a, false));
    EXPECT_TRUE(cache.Contains(b, false));
}

TEST(CuckooEntryCacheTests, FullChainDropsExactlyOneEntry)
{
    CuckooEntryCache cache;
    cache.Setup(2); // depth limit 1
    // Three entries whose candidates are all slot 0 of a 2-slot table.
    const uint256 a = EntryOf({1, 0, 0, 0, 0, 0, 0, 0});
    const uint256 b = EntryOf({2, 0, 0, 0, 0, 0, 0, 0});
    cache.Insert(a);
    cache.Insert(b);
    // b took the slot and a, the entry still carried when the rounds ran out, is gone.
    EXPECT_TRUE(cache.Contains(b, false));
    EXPECT_FALSE(cache.Contains(a, false));

    // Inserting an entry twice keeps one copy: nothing else is displaced.
    CuckooEntryCache sixteen;
    sixteen.Setup(16);
    const uint256 c = EntryAt(4, 1);
    const uint256 d = EntryAt(9, 1);
    sixteen.Insert(c);
    sixteen.Insert(d);
    sixteen.Insert(c);
    EXPECT_TRUE(sixteen.Contains(c, false));
    EXPECT_TRUE(sixteen.Contains(d, false));
}

TEST(CuckooEntryCacheTests, ErasedEntriesStayFoundUntilOverwritten)
{
    CuckooEntryCache cache;
    cache.Setup(16);
    const uint256 a = EntryAt(2, 1);
    const uint256 b = EntryAt(2, 2);
    cache.Insert(a);
    EXPECT_TRUE(cache.Contains(a, /*erase=*/true));
    EXPECT_TRUE(cache.Contains(a, false));
    // b takes the erasable slot without any eviction.
    cache.Insert(b);
    EXPECT_FALSE(cache.Contains(a, false));
    EXPECT_TRUE(cache.Contains(b, false));

    // Re-inserting an erased entry makes it live again: a competitor now evicts instead of
    // overwriting, and with all candidates on one slot the competitor is the one dropped.
    EXPECT_TRUE(cache.Contains(b, true));
    cache.Insert(b);
    const uint256 c = EntryAt(2, 3);
    cache.Insert(c);
    EXPECT_EQ(cache.Contains(b, false) + cache.Contains(c, false), 1);
}

TEST(CuckooEntryCacheTests, OldEpochsBecomeErasable)
{
    CuckooEntryCache cache;
    cache.Setup(16); // epoch size 7
    // Insertions 1 to 7 fill slots 0..6; the 8th runs the first scan, which moves them to the old
    // epoch while they stay live.
    for (uint32_t slot = 0; slot < 7; ++slot) cache.Insert(EntryAt(slot, 1));
    cache.Insert(EntryAt(7, 1));
    const uint256 probe = EntryAt(0, 2);
    for (uint32_t slot = 0; slot < 8; ++slot) EXPECT_TRUE(cache.Contains(EntryAt(slot, 1), false)) << slot;

    // Insertions 9 to 15 fill slots 8..14; the 16th runs the second scan, after which the first
    // seven entries (old epoch) are erasable.
    for (uint32_t slot = 8; slot < 15; ++slot) cache.Insert(EntryAt(slot, 1));
    cache.Insert(EntryAt(15, 1));
    for (uint32_t slot = 0; slot < 16; ++slot) EXPECT_TRUE(cache.Contains(EntryAt(slot, 1), false)) << slot;

    // An entry aimed at slot 0 now overwrites the old entry there.
    cache.Insert(probe);
    EXPECT_TRUE(cache.Contains(probe, false));
    EXPECT_FALSE(cache.Contains(EntryAt(0, 1), false));
    // The entry in slot 7 belongs to the newer epoch and is still live: a competitor for slot 7
    // does not simply overwrite it.
    const uint256 rival = EntryAt(7, 2);
    cache.Insert(rival);
    EXPECT_EQ(cache.Contains(EntryAt(7, 1), false) + cache.Contains(rival, false), 1);
}

TEST(SignatureCacheTests, EntriesDependOnEveryPart)
{
    SignatureCache cache{1 << 16};
    const CPubKey key{std::vector<unsigned char>{0x02, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                                                 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32}};
    const std::vector<unsigned char> sig{0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01};
    uint256 hash;
    hash.data()[0] = 7;

    uint256 base, other_hash, other_sig, other_key, schnorr;
    cache.ComputeEntryEcdsa(base, hash, sig, key);
    uint256 hash2 = hash;
    hash2.data()[31] = 1;
    cache.ComputeEntryEcdsa(other_hash, hash2, sig, key);
    std::vector<unsigned char> sig2 = sig;
    sig2.back() = 2;
    cache.ComputeEntryEcdsa(other_sig, hash, sig2, key);
    cache.ComputeEntryEcdsa(other_key, hash, sig, CPubKey{});
    cache.ComputeEntrySchnorr(schnorr, hash, sig, XOnlyPublicKey{std::span<const unsigned char, 32>{key.data() + 1, 32}});
    for (const uint256& e : {other_hash, other_sig, other_key, schnorr}) EXPECT_NE(e, base);

    // Two caches use different salts.
    SignatureCache second{1 << 16};
    uint256 salted;
    second.ComputeEntryEcdsa(salted, hash, sig, key);
    EXPECT_NE(salted, base);

    EXPECT_FALSE(cache.Lookup(base, false));
    cache.Insert(base);
    EXPECT_TRUE(cache.Lookup(base, true));
    EXPECT_TRUE(cache.Lookup(base, false));
}

TEST(SignatureCacheTests, ConcurrentLookupsAndInserts)
{
    SignatureCache cache{1 << 20};
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 4; ++t) {
        threads.emplace_back([&cache, t] {
            for (uint32_t n = 0; n < 2000; ++n) {
                const uint256 entry = Numbered(t * 100000 + n);
                cache.Insert(entry);
                EXPECT_TRUE(cache.Lookup(entry, n % 2 == 0));
            }
        });
    }
    for (auto& thread : threads) thread.join();
}
