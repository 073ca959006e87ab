// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <script/descriptor_cache.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

// Cache entries only need to be told apart; the keys need not lie on the curve.
ExtendedPublicKey Xpub(unsigned char seed)
{
    // The seed goes into the depth, the fingerprint, the child index and the key bytes, so two
    // seeds give unequal keys: Xpub(3) has depth 3, child index 21 and key bytes starting 02 03.
    // Version and chain code are the same for each seed; a test that needs those to differ sets
    // them itself.
    ExtendedPublicKey k;
    k.version = {0x04, 0x88, 0xB2, 0x1E};
    k.depth = seed;
    k.parent_fingerprint = {seed, 1, 2, 3};
    k.child_index = seed * 7u;
    k.chain_code = uint256{};
    unsigned char bytes[33] = {0x02};
    bytes[1] = seed;
    k.pubkey = CPubKey{bytes};
    return k;
}

// Only std::runtime_error is caught; another exception type would escape and fail the test through
// GoogleTest. The whole message is compared, since it tells which section had the conflict. The
// cache is taken by reference and keeps whatever the failed merge had already written, which
// Conflicts looks at afterwards.
void ExpectThrowsWith(DescriptorCache& cache, const DescriptorCache& other, const std::string& message)
{
    try {
        cache.MergeAndDiff(other);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
}

// Derived keys sit in a map of maps, expression index first and position second, so the outer
// size() would count expressions. One expression with two positions has an outer size of 1 but a
// count of 2 here.
size_t DerivedCount(const DescriptorCache& c)
{
    size_t n = 0;
    for (const auto& [_, m] : c.GetDerivedExtPubKeys()) n += m.size();
    return n;
}

TEST(DescriptorCacheTest, StoreAndLookup)
{
    DescriptorCache cache;
    // A value this test never stores, so a failed lookup that wrote to its output would show.
    ExtendedPublicKey out = Xpub(99);
    EXPECT_FALSE(cache.LookupParentExtPubKey(0, out));
    EXPECT_FALSE(cache.LookupDerivedExtPubKey(0, 0, out));
    EXPECT_FALSE(cache.LookupLastHardenedExtPubKey(0, out));
    EXPECT_EQ(out, Xpub(99)); // untouched

    cache.CacheParentExtPubKey(0, Xpub(1));
    cache.CacheParentExtPubKey(0, Xpub(2)); // replaces
    cache.CacheDerivedExtPubKey(3, 5, Xpub(3));
    cache.CacheLastHardenedExtPubKey(4, Xpub(4));

    ASSERT_TRUE(cache.LookupParentExtPubKey(0, out));
    EXPECT_EQ(out, Xpub(2));
    ASSERT_TRUE(cache.LookupDerivedExtPubKey(3, 5, out));
    EXPECT_EQ(out, Xpub(3));
    // The successful lookup left Xpub(3) in out; the marker is put back so that the three misses
    // below are seen to write nothing.
    out = Xpub(99);
    EXPECT_FALSE(cache.LookupDerivedExtPubKey(3, 6, out)); // known expression, unknown position
    EXPECT_FALSE(cache.LookupDerivedExtPubKey(5, 5, out));
    EXPECT_FALSE(cache.LookupParentExtPubKey(3, out));
    EXPECT_EQ(out, Xpub(99));
    ASSERT_TRUE(cache.LookupLastHardenedExtPubKey(4, out));
    EXPECT_EQ(out, Xpub(4));

    EXPECT_EQ(cache.GetParentExtPubKeys().size(), 1u);
    EXPECT_EQ(DerivedCount(cache), 1u);
    EXPECT_EQ(cache.GetLastHardenedExtPubKeys().size(), 1u);
}

TEST(DescriptorCacheTest, MergeIntoEmptyAndAgain)
{
    DescriptorCache filled;
    filled.CacheParentExtPubKey(0, Xpub(1));
    filled.CacheDerivedExtPubKey(1, 0, Xpub(2));
    filled.CacheDerivedExtPubKey(1, 1, Xpub(3));
    filled.CacheLastHardenedExtPubKey(0, Xpub(4));

    DescriptorCache stored;
    const DescriptorCache diff = stored.MergeAndDiff(filled);
    // The cast gives both list elements one type, const DescriptorCache*; without it the braces
    // would mix two pointer types and not compile.
    for (const DescriptorCache* c : {static_cast<const DescriptorCache*>(&stored), &diff}) {
        EXPECT_EQ(c->GetParentExtPubKeys(), filled.GetParentExtPubKeys());
        EXPECT_EQ(c->GetDerivedExtPubKeys(), filled.GetDerivedExtPubKeys());
        EXPECT_EQ(c->GetLastHardenedExtPubKeys(), filled.GetLastHardenedExtPubKeys());
    }

    const DescriptorCache again = stored.MergeAndDiff(filled);
    EXPECT_TRUE(again.GetParentExtPubKeys().empty());
    // empty() on the outer map also rules out an expression index left behind with no positions
    // under it.
    EXPECT_TRUE(again.GetDerivedExtPubKeys().empty());
    EXPECT_TRUE(again.GetLastHardenedExtPubKeys().empty());

    // Source and target are the same object here, so the merge reads the very maps it would write
    // to.
    const DescriptorCache self = stored.MergeAndDiff(stored);
    EXPECT_TRUE(self.GetParentExtPubKeys().empty());
    EXPECT_TRUE(self.GetDerivedExtPubKeys().empty());
    EXPECT_TRUE(self.GetLastHardenedExtPubKeys().empty());
    EXPECT_EQ(stored.GetDerivedExtPubKeys(), filled.GetDerivedExtPubKeys());
}

TEST(DescriptorCacheTest, DiffHoldsOnlyAdditions)
{
    DescriptorCache stored;
    stored.CacheParentExtPubKey(0, Xpub(1));
    stored.CacheDerivedExtPubKey(1, 0, Xpub(2));

    DescriptorCache fresh;
    fresh.CacheParentExtPubKey(0, Xpub(1));
    fresh.CacheParentExtPubKey(2, Xpub(5));
    fresh.CacheDerivedExtPubKey(1, 0, Xpub(2));
    fresh.CacheDerivedExtPubKey(1, 1, Xpub(3)); // new position of a known expression: added
    fresh.CacheLastHardenedExtPubKey(2, Xpub(6));

    const DescriptorCache diff = stored.MergeAndDiff(fresh);
    EXPECT_EQ(diff.GetParentExtPubKeys(), (ExtPubKeyMap{{2, Xpub(5)}}));
    // Expression 1 is in the diff with position 1 alone; position 0 was already stored with an
    // equal key.
    EXPECT_EQ(diff.GetDerivedExtPubKeys(), (DerivedExtPubKeyMap{{1, ExtPubKeyMap{{1, Xpub(3)}}}}));
    EXPECT_EQ(diff.GetLastHardenedExtPubKeys(), (ExtPubKeyMap{{2, Xpub(6)}}));
    // fresh holds all that stored held before, so their union equals fresh.
    EXPECT_EQ(stored.GetParentExtPubKeys(), fresh.GetParentExtPubKeys());
    EXPECT_EQ(stored.GetDerivedExtPubKeys(), fresh.GetDerivedExtPubKeys());
    EXPECT_EQ(stored.GetLastHardenedExtPubKeys(), fresh.GetLastHardenedExtPubKeys());
}

TEST(DescriptorCacheTest, VersionPrefixDoesNotCount)
{
    DescriptorCache stored;
    stored.CacheParentExtPubKey(0, Xpub(1));
    ExtendedPublicKey other_version = Xpub(1);
    other_version.version = {0x04, 0x35, 0x87, 0xCF};
    DescriptorCache fresh;
    fresh.CacheParentExtPubKey(0, other_version);
    // Equal in all but the version bytes, the two keys neither conflict nor count as an addition.
    const DescriptorCache diff = stored.MergeAndDiff(fresh);
    EXPECT_TRUE(diff.GetParentExtPubKeys().empty());
    ExtendedPublicKey out;
    ASSERT_TRUE(stored.LookupParentExtPubKey(0, out));
    EXPECT_EQ(out.version, Xpub(1).version); // the stored entry is kept
}

TEST(DescriptorCacheTest, Conflicts)
{
    // Cases 0 to 3 change one field of Xpub(1) each, such as depth 1 to 0 or child index 7 to 6,
    // so a comparison that skipped that field would let the merge through. The default case swaps
    // in Xpub(2), which brings different key bytes.
    const auto differing = [](int field) {
        ExtendedPublicKey k = Xpub(1);
        switch (field) {
        case 0: k.depth ^= 1; break;
        case 1: k.parent_fingerprint[3] ^= 1; break;
        case 2: k.child_index ^= 1; break;
        case 3: k.chain_code = uint256::ONE; break;
        default: k = Xpub(2); break;
        }
        return k;
    };
    for (int field = 0; field < 5; ++field) {
        DescriptorCache parent_stored, parent_fresh;
        parent_stored.CacheParentExtPubKey(7, Xpub(1));
        parent_fresh.CacheParentExtPubKey(7, differing(field));
        ExpectThrowsWith(parent_stored, parent_fresh,
                         "MergeAndDiff: New cached parent xpub does not match already cached parent xpub");

        DescriptorCache derived_stored, derived_fresh;
        derived_stored.CacheDerivedExtPubKey(7, 3, Xpub(1));
        derived_fresh.CacheDerivedExtPubKey(7, 3, differing(field));
        ExpectThrowsWith(derived_stored, derived_fresh,
                         "MergeAndDiff: New cached derived xpub does not match already cached derived xpub");

        DescriptorCache hardened_stored, hardened_fresh;
        hardened_stored.CacheLastHardenedExtPubKey(7, Xpub(1));
        hardened_fresh.CacheLastHardenedExtPubKey(7, differing(field));
        ExpectThrowsWith(hardened_stored, hardened_fresh,
                         "MergeAndDiff: New cached last hardened xpub does not match already cached last hardened xpub");
    }

    // Sections are merged in order: parents before derived keys before last-hardened keys, and
    // what was merged before the conflict stays.
    DescriptorCache stored, fresh;
    // The parent goes in, the derived key at 0, 0 conflicts and throws, and the last-hardened key
    // is never reached. A caller that catches the exception holds a partly merged cache and has no
    // diff for it.
    stored.CacheDerivedExtPubKey(0, 0, Xpub(1));
    fresh.CacheParentExtPubKey(0, Xpub(3));
    fresh.CacheDerivedExtPubKey(0, 0, Xpub(2));
    fresh.CacheLastHardenedExtPubKey(0, Xpub(4));
    ExpectThrowsWith(stored, fresh, "MergeAndDiff: New cached derived xpub does not match already cached derived xpub");
    ExtendedPublicKey out;
    EXPECT_TRUE(stored.LookupParentExtPubKey(0, out));
    EXPECT_FALSE(stored.LookupLastHardenedExtPubKey(0, out));
}

TEST(DescriptorCacheTest, CopiesAreIndependent)
{
    DescriptorCache a;
    a.CacheParentExtPubKey(0, Xpub(1));
    // b replaces one entry and adds another; a must show neither, which would fail if copies
    // shared their maps.
    DescriptorCache b = a;
    b.CacheParentExtPubKey(0, Xpub(2));
    b.CacheDerivedExtPubKey(0, 0, Xpub(3));
    ExtendedPublicKey out;
    ASSERT_TRUE(a.LookupParentExtPubKey(0, out));
    EXPECT_EQ(out, Xpub(1));
    EXPECT_FALSE(a.LookupDerivedExtPubKey(0, 0, out));
}

} // namespace
