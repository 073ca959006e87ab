// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <blockfilter.h>
#include <random.h>
#include <streams.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ios>
#include <vector>

namespace {

FilterElement RandomElement(FastRandomContext& rng)
{
    // Output scripts are 22 to 34 bytes for the common kinds; any length will do.
    FilterElement element(1 + rng.RandomBelow(40));
    rng.FillRandom(element);
    return element;
}

/** A filter of up to 200 random members (none in a third of the rounds) under random keys; every
 *  third round uses a small M, which makes false positives common. */
GolombCodedSetFilter RandomFilter(FastRandomContext& rng, int round, FilterElementSet& members)
{
    const GolombCodedSetFilter::Params params{rng.RandomU64(), rng.RandomU64(), FILTER_P,
                                              round % 3 == 0 ? 4u : FILTER_M};
    const size_t filter_size{rng.RandomBelow(3) == 0 ? 0 : rng.RandomBelow(200)};
    while (members.size() < filter_size) members.insert(RandomElement(rng));
    return GolombCodedSetFilter{params, members};
}

/** MatchesAny, which takes a different path when the query outnumbers the filter, answers as
 *  the one-element match does for every element, on random filters and queries of every size
 *  relation, with and without members of the filter among the query. */
TEST(BlockFilterMatchTest, MatchesAnyAgreesWithMatchingEachElement)
{
    FastRandomContext rng{/*deterministic=*/true};
    int hits{0}, misses{0};
    for (int round{0}; round < 300; ++round) {
        FilterElementSet members;
        const GolombCodedSetFilter filter{RandomFilter(rng, round, members)};

        FilterElementSet query;
        const size_t query_size{rng.RandomBelow(4) == 0 ? rng.RandomBelow(5) : rng.RandomBelow(1500)};
        while (query.size() < query_size) query.insert(RandomElement(rng));
        if (!members.empty() && rng.RandomBits(1)) query.insert(*std::next(members.begin(), rng.RandomBelow(members.size())));

        const bool any_single{std::any_of(query.begin(), query.end(), [&](const FilterElement& e) { return filter.Matches(e); })};
        EXPECT_EQ(filter.MatchesAny(query), any_single) << "round " << round;
        (any_single ? hits : misses) += 1;
    }
    // Both answers came up often (the small M makes false positives common too).
    EXPECT_GT(hits, 50);
    EXPECT_GT(misses, 50);
}

/** The flat query form answers as the one-element match does for every element: random filters,
 *  queries of every size relation holding repeats and lengths beyond any standard script (0 to 100
 *  bytes), with and without members of the filter. */
TEST(BlockFilterMatchTest, FlatQueryAgreesWithMatchingEachElement)
{
    FastRandomContext rng{/*deterministic=*/true};
    int hits{0}, misses{0};
    for (int round{0}; round < 300; ++round) {
        FilterElementSet members;
        const GolombCodedSetFilter filter{RandomFilter(rng, round, members)};

        std::vector<FilterElement> query(rng.RandomBelow(4) == 0 ? rng.RandomBelow(5) : rng.RandomBelow(1500));
        for (FilterElement& element : query) {
            element.resize(rng.RandomBelow(101));
            rng.FillRandom(element);
        }
        if (query.size() > 1 && rng.RandomBits(1)) query[1] = query[0];
        if (!members.empty() && rng.RandomBits(1)) query.push_back(*std::next(members.begin(), rng.RandomBelow(members.size())));
        const std::vector<ElementBytes> flat{query.begin(), query.end()};

        const bool any_single{std::any_of(query.begin(), query.end(), [&](const FilterElement& e) { return filter.Matches(e); })};
        EXPECT_EQ(filter.MatchesAnyOf(flat), any_single) << "round " << round;
        (any_single ? hits : misses) += 1;
    }
    EXPECT_GT(hits, 50);
    EXPECT_GT(misses, 50);
}

/** A damaged encoding read without the decode check fails a large query as it fails a small one,
 *  unless a hit comes before the damage. */
TEST(BlockFilterMatchTest, TruncatedEncodingFailsTheLargeQueryToo)
{
    FastRandomContext rng{/*deterministic=*/true};
    const GolombCodedSetFilter::Params params{1, 2, FILTER_P, FILTER_M};
    FilterElementSet members;
    while (members.size() < 50) members.insert(RandomElement(rng));
    const GolombCodedSetFilter whole{params, members};
    std::vector<unsigned char> encoded{whole.GetEncoded()};
    encoded.resize(encoded.size() / 2);
    const GolombCodedSetFilter damaged{params, encoded, /*skip_decode_check=*/true};

    FilterElementSet foreign;
    while (foreign.size() < 500) foreign.insert(RandomElement(rng));
    // None of these matches the whole filter, so the walk reaches the damage.
    for (const FilterElement& e : foreign) ASSERT_FALSE(whole.Matches(e));
    EXPECT_THROW(damaged.MatchesAny(foreign), std::ios_base::failure);
    // A single element's walk ends at the first stored value above its own, so the one asked
    // alone is the one of highest value: its walk must pass the damage. (The set's order is
    // salted per process: its first element would reach the damage only sometimes.)
    const FilterElement highest{*std::max_element(foreign.begin(), foreign.end(), [&](const auto& a, const auto& b) {
        return whole.HashToRange(a) < whole.HashToRange(b);
    })};
    EXPECT_THROW(damaged.MatchesAny(FilterElementSet{highest}), std::ios_base::failure);
    // The flat query form alike.
    const std::vector<ElementBytes> flat{foreign.begin(), foreign.end()};
    EXPECT_THROW(damaged.MatchesAnyOf(flat), std::ios_base::failure);
    const std::vector<ElementBytes> single{ElementBytes{highest.begin(), highest.end()}};
    EXPECT_THROW(damaged.MatchesAnyOf(single), std::ios_base::failure);
}

} // namespace
