// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <kernel/chain.h>

#include <node/blockstorage.h>
#include <test/lib/chain_builder.h>

#include <gtest/gtest.h>

#include <sstream>

// Checks how a block index entry is turned into the info struct passed across the interface, and
// how chainstate roles print. The first test uses genesis, which has no parent, then the block
// above it, then no entry at all. The second streams the three role names and one value that has
// none.
TEST(BlockInfo, FromIndexEntry)
{
    test::ChainBuilder chain;
    chain.ExtendBy(1);
    const CBlockIndex* tip{chain.Tip()};
    // This block is built on the tip, not the tip itself. The conversion passes the block pointer
    // through, so the address is all that is compared.
    const CBlock block{chain.MakeBlock(*tip)};
    const interfaces::BlockInfo genesis{kernel::BlockInfoFromIndex(tip->pprev, nullptr)};
    EXPECT_EQ(genesis.hash, chain.Params().GetConsensus().hashGenesisBlock);
    EXPECT_EQ(genesis.prev_hash, nullptr);
    EXPECT_EQ(genesis.height, 0);
    EXPECT_EQ(genesis.data, nullptr);
    const interfaces::BlockInfo info{kernel::BlockInfoFromIndex(tip, &block)};
    EXPECT_EQ(info.hash, tip->GetBlockHash());
    ASSERT_NE(info.prev_hash, nullptr);
    EXPECT_EQ(*info.prev_hash, tip->pprev->GetBlockHash());
    EXPECT_EQ(info.height, 1);
    EXPECT_EQ(info.file_number, tip->nFile);
    EXPECT_EQ(info.data_pos, tip->nDataPos);
    EXPECT_EQ(info.chain_time_max, tip->chain_time_max);
    EXPECT_EQ(info.data, &block);
    EXPECT_EQ(info.undo_data, nullptr);

    // Without an entry, height and file number are -1 instead of 0, which would be a valid value
    // for both.
    const interfaces::BlockInfo none{kernel::BlockInfoFromIndex(nullptr, &block)};
    EXPECT_TRUE(none.hash.IsNull());
    EXPECT_EQ(none.height, -1);
    EXPECT_EQ(none.file_number, -1);
    EXPECT_EQ(none.data_pos, 0u);
    EXPECT_EQ(none.data, &block);
}

TEST(BlockInfo, RoleNames)
{
    for (const auto& [role, text] : std::vector<std::pair<ChainstateRole, std::string>>{
             {ChainstateRole::NORMAL, "normal"}, {ChainstateRole::BACKGROUND, "background"},
             {ChainstateRole::ASSUMEDVALID, "assumedvalid"}}) {
        std::ostringstream os;
        os << role;
        EXPECT_EQ(os.str(), text);
    }
    // The failure bit stays set on a stream, hence a new one here.
    std::ostringstream os;
    os << static_cast<ChainstateRole>(3);
    EXPECT_TRUE(os.fail());
    EXPECT_TRUE(os.str().empty());
}
