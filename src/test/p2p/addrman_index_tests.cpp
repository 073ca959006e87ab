// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The address manager's position index against a plain map on random insertions, lookups and
// removals. Hashes are drawn from a handful of values so that probe runs collide, wrap around
// the end of the array and get removed from the middle, which is where open addressing breaks.

#include <addrman_index.h>
#include <random.h>

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

/** Positions name keys through this array, as the manager's entries do. */
struct Keys {
    std::vector<int> key_at;
    auto Same(int key) const
    {
        return [this, key](int32_t pos) { return key_at[pos] == key; };
    }
};

/** Few distinct hashes, including ones whose home is the last cell. */
uint64_t HashOf(int key) { return key % 5 == 0 ? ~uint64_t{0} : static_cast<uint64_t>(key % 7) * 0x9E3779B97F4A7C15ULL; }

void ExpectSameAsModel(const AddrPositionIndex& index, const Keys& keys, const std::map<int, int32_t>& model, int max_key)
{
    ASSERT_EQ(index.size(), model.size());
    for (int key = 0; key < max_key; ++key) {
        const int32_t* found = index.Find(HashOf(key), keys.Same(key));
        const auto it = model.find(key);
        if (it == model.end()) {
            EXPECT_EQ(found, nullptr) << key;
        } else {
            ASSERT_NE(found, nullptr) << key;
            EXPECT_EQ(*found, it->second) << key;
        }
    }
}

} // namespace

TEST(AddrPositionIndexTest, RandomOperationsMatchAMap)
{
    constexpr int MAX_KEY{60};
    FastRandomContext rng{/*deterministic=*/true};
    for (const bool reserve : {false, true}) {
        AddrPositionIndex index;
        if (reserve) index.Reserve(MAX_KEY);
        Keys keys;
        std::map<int, int32_t> model;
        for (int step = 0; step < 4000; ++step) {
            const int key = static_cast<int>(rng.RandomBelow(MAX_KEY));
            const uint32_t op = static_cast<uint32_t>(rng.RandomBelow(3));
            if (op == 0 || op == 1) {
                if (model.contains(key)) {
                    // Re-pointing a key through the found cell, as a reload of a duplicate does.
                    int32_t* found = index.Find(HashOf(key), keys.Same(key));
                    ASSERT_NE(found, nullptr);
                    const auto pos = static_cast<int32_t>(keys.key_at.size());
                    keys.key_at.push_back(key);
                    *found = pos;
                    model[key] = pos;
                } else {
                    const auto pos = static_cast<int32_t>(keys.key_at.size());
                    keys.key_at.push_back(key);
                    index.Insert(HashOf(key), pos);
                    model[key] = pos;
                }
            } else {
                EXPECT_EQ(index.Erase(HashOf(key), keys.Same(key)), model.erase(key) == 1) << step;
            }
            ExpectSameAsModel(index, keys, model, MAX_KEY);
        }
        // Emptied completely: every cell is free again and nothing is found.
        for (int key = 0; key < MAX_KEY; ++key) index.Erase(HashOf(key), keys.Same(key));
        EXPECT_EQ(index.size(), 0u);
        for (const auto& cell : index.Cells()) EXPECT_EQ(cell.pos, -1);
    }
}

TEST(AddrPositionIndexTest, EmptyIndex)
{
    AddrPositionIndex index;
    Keys keys;
    EXPECT_EQ(index.Find(1, keys.Same(1)), nullptr);
    EXPECT_FALSE(index.Erase(1, keys.Same(1)));
    index.Prefetch(1);
    EXPECT_EQ(index.size(), 0u);
}
