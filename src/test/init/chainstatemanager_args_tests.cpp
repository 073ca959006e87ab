// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <node/chainstatemanager_args.h>

#include <chainparams.h>
#include <common/args.h>
#include <common/system.h>
#include <init.h>
#include <test/common/args_test_util.h>
#include <test/lib/notifications.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class ChainstateArgsTest : public ::testing::Test
{
protected:
    /** The record after reading the given words; the reader's result in `ok`/`error`. */
    kernel::ChainstateManagerOpts Read(const std::vector<std::string>& words, bool expect_ok = true, std::string* error = nullptr)
    {
        TestArgsManager args;
        AddNodeOptions(args, false);
        EXPECT_TRUE(args.Parse(words));
        kernel::ChainstateManagerOpts opts{.chainparams = m_params, .notifications = m_notifications};
        const auto result{node::ApplyArgsManOptions(args, opts)};
        EXPECT_EQ(bool{result}, expect_ok) << (words.empty() ? "" : words[0]);
        if (!result && error) *error = util::ErrorString(result).original;
        return opts;
    }

    std::unique_ptr<const CChainParams> m_params_owner{MakeChainParams(g_process_args, ChainKind::MAIN)};
    const CChainParams& m_params{*m_params_owner};
    RecordingNotifications m_notifications;
};

TEST_F(ChainstateArgsTest, NothingGivenLeavesDefaults)
{
    const auto opts{Read({})};
    EXPECT_FALSE(opts.check_block_index);
    EXPECT_TRUE(opts.checkpoints_enabled);
    EXPECT_FALSE(opts.minimum_chain_work);
    EXPECT_FALSE(opts.assumed_valid_block);
    EXPECT_EQ(opts.max_tip_age.count(), 86400);
    EXPECT_FALSE(opts.coins_db.force_compact);
    EXPECT_EQ(opts.coins_db.max_file_size, uint64_t{67108864});
    EXPECT_EQ(opts.coins_view.batch_write_bytes, uint64_t{67108864});
    EXPECT_EQ(opts.coins_view.simulate_crash_ratio, 0);
    EXPECT_EQ(opts.script_execution_cache_bytes, uint64_t{16777216});
    EXPECT_EQ(opts.signature_cache_bytes, uint64_t{16777216});
}

TEST_F(ChainstateArgsTest, CheckBlockIndex)
{
    EXPECT_EQ(Read({"-checkblockindex"}).check_block_index, 1);
    EXPECT_EQ(Read({"-checkblockindex=0"}).check_block_index, 0);
    EXPECT_EQ(Read({"-checkblockindex=1000"}).check_block_index, 1000);
}

TEST_F(ChainstateArgsTest, HashesAndWork)
{
    EXPECT_EQ(Read({"-minimumchainwork=0x1f"}).minimum_chain_work, arith_uint256{31});
    std::string error;
    const std::string long_text(65, 'a');
    Read({"-minimumchainwork=" + long_text}, false, &error);
    EXPECT_EQ(error, "Invalid minimum work specified (" + long_text + "), must be up to 64 hex digits");
    Read({"-minimumchainwork=12g4"}, false, &error);
    EXPECT_EQ(error, "Invalid minimum work specified (12g4), must be up to 64 hex digits");

    EXPECT_EQ(Read({"-assumevalid=0"}).assumed_valid_block, uint256::ZERO);
    const std::string hash{"00000000000003fc7967410ba2d0a8a8d50daedc318d43e8baf1a9782c236a57"};
    const auto opts{Read({"-assumevalid=" + hash})};
    ASSERT_TRUE(opts.assumed_valid_block);
    EXPECT_EQ(opts.assumed_valid_block->GetHex(), hash);
    Read({"-assumevalid=zz"}, false, &error);
    EXPECT_EQ(error, "Invalid assumevalid block hash specified (zz), must be up to 64 hex digits (or 0 to disable)");
}

TEST_F(ChainstateArgsTest, ThreadsCachesAndDatabases)
{
    const int cores{GetHardwareThreadCount()};
    EXPECT_EQ(Read({"-par=0"}).worker_threads_num, cores - 1);
    EXPECT_EQ(Read({"-par=-2"}).worker_threads_num, cores - 3);
    EXPECT_EQ(Read({"-par=4"}).worker_threads_num, 3);
    EXPECT_EQ(Read({"-par=1"}).worker_threads_num, 0);

    EXPECT_EQ(Read({"-maxsigcachesize=32"}).signature_cache_bytes, uint64_t{16} << 20);
    EXPECT_EQ(Read({"-maxsigcachesize=32"}).script_execution_cache_bytes, uint64_t{16} << 20);
    EXPECT_EQ(Read({"-maxsigcachesize=0"}).signature_cache_bytes, 0u);

    EXPECT_EQ(Read({"-dbfilesize=32"}).coins_db.max_file_size, uint64_t{33554432});
    EXPECT_TRUE(Read({"-forcecompactdb"}).coins_db.force_compact);
    EXPECT_EQ(Read({"-dbbatchsize=1000"}).coins_view.batch_write_bytes, 1000u);
    EXPECT_EQ(Read({"-dbcrashratio=5"}).coins_view.simulate_crash_ratio, 5);
    EXPECT_EQ(Read({"-maxtipage=60"}).max_tip_age.count(), 60);
    EXPECT_FALSE(Read({"-nocheckpoints"}).checkpoints_enabled);
}

} // namespace
