// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <util/hugepages.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory_resource>
#include <vector>

namespace {

constexpr size_t HUGE_PAGE{HugePageResource::HUGE_PAGE};

TEST(HugePageResourceTest, LargeBlocksStartOnHugePagesAndAreWholeAndApart)
{
    // Sizes around the rounding: the trimming of the over-sized mapping must leave each block whole
    // (every byte up to its rounded size writable) and must not reach a neighbouring block.
    HugePageResource& resource = ProcessHugePages();
    const std::vector<size_t> sizes{HugePageResource::HUGE_BLOCK_MIN, HUGE_PAGE - 1, HUGE_PAGE, HUGE_PAGE + 1, 3 * HUGE_PAGE + 4096};
    std::vector<unsigned char*> blocks;
    for (const size_t size : sizes) {
        auto* const block = static_cast<unsigned char*>(resource.allocate(size, alignof(std::max_align_t)));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % HUGE_PAGE, 0u) << size;
        const size_t whole = (size + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
        std::memset(block, static_cast<int>(blocks.size() + 1), whole);
        blocks.push_back(block);
    }
    for (size_t i = 0; i < blocks.size(); ++i) {
        const size_t whole = (sizes[i] + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
        EXPECT_EQ(blocks[i][0], i + 1);
        EXPECT_EQ(blocks[i][whole - 1], i + 1) << sizes[i];
        resource.deallocate(blocks[i], sizes[i], alignof(std::max_align_t));
    }
}

TEST(HugePageResourceTest, SmallRequestsUseTheHeapWithTheirAlignment)
{
    HugePageResource& resource = ProcessHugePages();
    for (const size_t alignment : {size_t{8}, size_t{64}, size_t{4096}}) {
        void* const block = resource.allocate(100, alignment);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignment, 0u);
        std::memset(block, 0xab, 100);
        resource.deallocate(block, 100, alignment);
    }
    std::pmr::vector<int> values{&resource};
    for (int i = 0; i < 1'000'000; ++i) values.push_back(i);
    EXPECT_EQ(values[999'999], 999'999);
}

} // namespace
