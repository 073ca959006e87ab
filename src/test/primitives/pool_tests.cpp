// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <support/allocators/pool.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <unordered_map>
#include <vector>

namespace {

// The shape the coins cache uses: 152-byte largest block, pointer alignment.
using Pool = PoolResource<152, 8>;

std::byte* AsBytes(void* p) { return static_cast<std::byte*>(p); }

TEST(PoolResourceTest, ConstructionAllocatesOneChunk)
{
    Pool pool;
    EXPECT_EQ(pool.NumAllocatedChunks(), 1u);
    EXPECT_EQ(pool.ChunkSizeBytes(), 262'144u);
}

TEST(PoolResourceTest, SizeClassesRoundUpToEightBytes)
{
    // Fresh pool per case: consecutive blocks are handed out from its tail, so their distance is the
    // rounded size of the earlier request.
    struct Case {
        size_t bytes;
        ptrdiff_t taken;
    };
    const Case cases[] = {{0, 8}, {1, 8}, {8, 8}, {9, 16}, {57, 64}, {64, 64}, {151, 152}, {152, 152}};
    for (const auto& c : cases) {
        Pool pool;
        std::byte* a = AsBytes(pool.Allocate(c.bytes, 8));
        std::byte* b = AsBytes(pool.Allocate(8, 8));
        EXPECT_EQ(b - a, c.taken) << "request of " << c.bytes << " bytes";
        EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
        EXPECT_EQ(pool.NumAllocatedChunks(), 1u);
    }
}

TEST(PoolResourceTest, OversizeAndOveralignedRequestsGoToTheHeap)
{
    Pool pool;
    std::byte* first = AsBytes(pool.Allocate(8, 8));
    const std::byte* chunk_begin = first;
    const std::byte* chunk_end = first + pool.ChunkSizeBytes();
    auto in_chunk = [&](const std::byte* p) { return p >= chunk_begin && p < chunk_end; };

    void* largest = pool.Allocate(152, 8);
    EXPECT_TRUE(in_chunk(AsBytes(largest)));
    void* too_big = pool.Allocate(153, 8);
    EXPECT_FALSE(in_chunk(AsBytes(too_big)));
    std::memset(too_big, 0xab, 153); // the whole block is usable
    void* over_aligned = pool.Allocate(16, 64);
    EXPECT_FALSE(in_chunk(AsBytes(over_aligned)));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(over_aligned) % 64, 0u);

    // Heap blocks never come back from the free lists.
    pool.Deallocate(too_big, 153, 8);
    pool.Deallocate(over_aligned, 16, 64);
    std::byte* next = AsBytes(pool.Allocate(16, 8));
    EXPECT_EQ(next, AsBytes(largest) + 152);
    EXPECT_EQ(pool.NumAllocatedChunks(), 1u);
}

TEST(PoolResourceTest, ReleasedBlocksComeBackLastInFirstOut)
{
    Pool pool;
    void* a = pool.Allocate(40, 8);
    void* b = pool.Allocate(40, 8);
    void* other_size = pool.Allocate(48, 8);
    pool.Deallocate(a, 40, 8);
    pool.Deallocate(b, 40, 8);
    pool.Deallocate(other_size, 48, 8);
    // 33..40 bytes share one class; the 48-byte block does not serve them.
    EXPECT_EQ(pool.Allocate(33, 8), b);
    EXPECT_EQ(pool.Allocate(40, 8), a);
    EXPECT_EQ(pool.Allocate(41, 8), other_size);
}

TEST(PoolResourceTest, ShortChunkTailBecomesAFreeBlock)
{
    Pool pool;
    // 1,820 blocks of 144 bytes leave 262,144 - 262,080 = 64 bytes at the end of the chunk.
    std::byte* first = AsBytes(pool.Allocate(144, 8));
    for (int i = 1; i < 1820; ++i) pool.Allocate(144, 8);
    const std::byte* tail = first + 1820 * 144;
    ASSERT_EQ(pool.NumAllocatedChunks(), 1u);

    // 136 bytes do not fit into the tail: a second chunk starts.
    std::byte* in_new_chunk = AsBytes(pool.Allocate(136, 8));
    EXPECT_EQ(pool.NumAllocatedChunks(), 2u);
    EXPECT_NE(in_new_chunk, tail);

    // The 64-byte tail serves the next request of 57 to 64 bytes, once.
    EXPECT_EQ(pool.Allocate(57, 8), tail);
    EXPECT_EQ(pool.Allocate(64, 8), in_new_chunk + 136);
    EXPECT_EQ(pool.NumAllocatedChunks(), 2u);
}

TEST(PoolResourceTest, SmallChunksGrowTheRegistry)
{
    // A chunk smaller than the largest block is raised to it.
    Pool pool{100};
    EXPECT_EQ(pool.ChunkSizeBytes(), 152u);
    pool.Allocate(152, 8);
    EXPECT_EQ(pool.NumAllocatedChunks(), 1u);
    pool.Allocate(8, 8);
    EXPECT_EQ(pool.NumAllocatedChunks(), 2u);
}

TEST(PoolResourceTest, MapOnPoolMatchesModel)
{
    using Alloc = PoolAllocator<std::pair<const uint64_t, uint64_t>, 152, 8>;
    using Map = std::unordered_map<uint64_t, uint64_t, std::hash<uint64_t>, std::equal_to<uint64_t>, Alloc>;
    Pool pool{1024}; // small chunks, so that many are needed
    std::map<uint64_t, uint64_t> model;
    {
        Map map{0, std::hash<uint64_t>{}, std::equal_to<uint64_t>{}, Alloc{&pool}};
        std::mt19937_64 rng{42};
        for (int i = 0; i < 20'000; ++i) {
            const uint64_t key = rng() % 3000;
            const uint64_t op = rng() % 4;
            if (op == 0) {
                EXPECT_EQ(map.erase(key), model.erase(key));
            } else {
                map[key] = i;
                model[key] = i;
            }
        }
        ASSERT_EQ(map.size(), model.size());
        for (const auto& [k, v] : model) {
            auto it = map.find(k);
            ASSERT_NE(it, map.end());
            EXPECT_EQ(it->second, v);
        }
    }
    EXPECT_GT(pool.NumAllocatedChunks(), 1u);
}

TEST(PoolAllocatorTest, RebindKeepsTheResource)
{
    Pool pool;
    PoolAllocator<uint64_t, 152, 8> a{&pool};
    PoolAllocator<uint32_t, 152, 8> b{a};
    EXPECT_EQ(b.resource(), &pool);
    EXPECT_TRUE(a == b);
    Pool other;
    EXPECT_FALSE(a == (PoolAllocator<uint64_t, 152, 8>{&other}));

    uint64_t* p = a.allocate(3);
    uint64_t* q = a.allocate(1);
    EXPECT_EQ(reinterpret_cast<std::byte*>(q) - reinterpret_cast<std::byte*>(p), 24);
    a.deallocate(q, 1);
    a.deallocate(p, 3);
    EXPECT_THROW((void)a.allocate(SIZE_MAX / 4), std::bad_array_new_length);
}

} // namespace
