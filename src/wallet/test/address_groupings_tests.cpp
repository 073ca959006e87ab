// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <random.h>
#include <wallet/receive.h>

#include <gtest/gtest.h>

#include <list>
#include <set>
#include <vector>

namespace wallet {
namespace {

using Group = std::set<OutputDestination>;

/** The merge as first written: each candidate in order swallows every group it touches. */
std::set<Group> MergeByRescanningGroups(const std::set<Group>& candidates)
{
    std::list<Group> merged;
    for (const Group& candidate : candidates) {
        Group joined{candidate};
        for (auto it{merged.begin()}; it != merged.end();) {
            bool touches{false};
            for (const OutputDestination& dest : *it) touches = touches || candidate.contains(dest);
            if (!touches) {
                ++it;
                continue;
            }
            joined.insert(it->begin(), it->end());
            it = merged.erase(it);
        }
        merged.push_back(std::move(joined));
    }
    return {merged.begin(), merged.end()};
}

OutputDestination Dest(unsigned n)
{
    Blob160 hash;
    hash.data()[0] = static_cast<unsigned char>(n);
    hash.data()[1] = static_cast<unsigned char>(n >> 8);
    // Several destination kinds, so that the variant's order across kinds takes part.
    if (n % 3 == 0) return PKHash{hash};
    if (n % 3 == 1) return ScriptHash{hash};
    return WitnessV0KeyHash{hash};
}

TEST(AddressGroupingsTest, MergeMatchesTheGroupByGroupMergeOnRandomCandidates)
{
    FastRandomContext rng{/*deterministic=*/true};
    for (int round{0}; round < 400; ++round) {
        // Few destinations against many candidates links most of them; many against few leaves
        // many apart: both ends and the middle come up.
        const unsigned universe{1 + static_cast<unsigned>(rng.RandomBelow(200))};
        const int count{static_cast<int>(rng.RandomBelow(150))};
        std::set<Group> candidates;
        for (int c{0}; c < count; ++c) {
            Group group;
            const int members{1 + static_cast<int>(rng.RandomBelow(rng.RandomBits(1) ? 2 : 6))};
            for (int m{0}; m < members; ++m) group.insert(Dest(static_cast<unsigned>(rng.RandomBelow(universe))));
            candidates.insert(std::move(group));
        }
        EXPECT_EQ(MergeDestinationGroups(candidates), MergeByRescanningGroups(candidates)) << "round " << round;
    }
}

TEST(AddressGroupingsTest, MergeOfEdgeShapes)
{
    const OutputDestination a{Dest(1)}, b{Dest(2)}, c{Dest(3)}, d{Dest(4)}, e{Dest(5)};
    struct Case {
        std::set<Group> candidates;
        std::set<Group> expected;
    };
    const std::vector<Case> cases{
        {{}, {}},
        {{{a}}, {{a}}},
        {{{a}, {b}}, {{a}, {b}}},
        // A chain whose links sort apart from each other still ends as one group.
        {{{a, b}, {d, e}, {c, d}, {b, c}}, {{a, b, c, d, e}}},
        // A candidate that bridges two groups after both have formed.
        {{{a, b}, {d, e}, {c}, {b, d}}, {{a, b, d, e}, {c}}},
    };
    for (const Case& test : cases) EXPECT_EQ(MergeDestinationGroups(test.candidates), test.expected);
}

} // namespace
} // namespace wallet
