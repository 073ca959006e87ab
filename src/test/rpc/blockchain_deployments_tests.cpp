// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <rpc/blockchain_deployments.h>

#include <chain.h>
#include <consensus/params.h>
#include <test/lib/index_chain.h>
#include <versionbits.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

// Checks the JSON that DeploymentInfoJSON builds for a block, using a synthetic chain whose times
// and versions are functions of the height. DeploymentChain supplies the blocks, HandMadeParams a
// small rule set, and InfoAt joins the two under cs_main with a fresh cache. States therefore
// follow from arithmetic alone: periods begin at heights 0, 4, 8 and 12, and the answers also look
// ahead to the block after the queried one. Changing the block spacing, the signalling range or
// the window shifts the expected strings in several tests.
constexpr int64_t T0{1'600'000'000};
// Stands for an unset height or limit: a deployment left at this value shows no height_end or
// max_activation_height, and buried rules carrying it are left out of the answer.
constexpr int32_t NONE{std::numeric_limits<int32_t>::max()};
// The top bits 001 mark a version-bits block and 0x10000000 is bit 28, so this is 0x20000000 with
// that one bit added.
constexpr int32_t SIGNAL_VERSION{0x30000000};

/** Block h has time T0 + 600 h; blocks 4, 5 and 6 signal bit 28. */
test::IndexChain DeploymentChain(int tip_height)
{
    return test::IndexChain{tip_height, [](CBlockIndex& index) {
                                const int h{index.nHeight};
                                index.nTime = static_cast<uint32_t>(T0 + 600 * h);
                                // Three signalling blocks in the period 4 to 7 just meet the
                                // threshold of 3; with one fewer the deployment would not be
                                // locked in at height 8.
                                index.nVersion = (h >= 4 && h <= 6) ? SIGNAL_VERSION : 0x20000000;
                            }};
}

/** Periods of 4 blocks, 3 to lock in; only bip34 (at 5), testdummy and the flag day configured. */
Consensus::Params HandMadeParams(int32_t active_duration, int32_t max_activation_height)
{
    Consensus::Params params;
    params.nMinerConfirmationWindow = 4;
    params.nActivationThreshold = 3;
    params.nBip34Height = 5;
    params.nBip65Height = NONE;
    params.nBip66Height = NONE;
    params.nCsvHeight = NONE;
    params.nSegwitHeight = NONE;
    params.nBlake2bHeight = 10;
    // This equals the time of block 8, and a block's median time past reaches it five blocks
    // later, at height 13.
    params.nRdtsExpiryTime = T0 + 600 * 8;
    Consensus::VersionBitsDeployment& dummy{params.deployments[Consensus::DEPLOYMENT_TESTDUMMY]};
    dummy.bit = 28;
    // A start time of 0 lies before every block time, so signalling begins at the first period
    // boundary, height 4.
    dummy.nStartTime = 0;
    dummy.nTimeout = Consensus::VersionBitsDeployment::NO_TIMEOUT;
    dummy.active_duration = active_duration;
    dummy.max_activation_height = max_activation_height;
    params.deployments[Consensus::DEPLOYMENT_TAPROOT].nStartTime = Consensus::VersionBitsDeployment::NEVER_ACTIVE;
    return params;
}

UniValue InfoAt(const test::IndexChain& chain, int height, const Consensus::Params& params)
{
    // The cache lives for one call, so states worked out under one set of parameters are not
    // reused with another.
    VersionBitsStateCache cache;
    LOCK(cs_main);
    return DeploymentInfoJSON(chain.At(height), params, cache);
}

// A fragment without braces or outer commas, because the bit may come before it and the status or
// the maximum activation height after it.
const std::string BIP9_TIMES{R"("start_time":0,"timeout":9223372036854775807,"min_activation_height":0)"};

struct TestdummyCase {
    int height;
    int32_t active_duration;
    std::string expected;
};

TEST(DeploymentInfo, VersionBitsObjectThroughItsStates)
{
    const test::IndexChain chain{DeploymentChain(14)};
    const TestdummyCase cases[]{
        // Last block of the first period: the next block starts signalling.
        {3, NONE, R"({"type":"bip9","active":false,"bip9":{)" + BIP9_TIMES +
                      R"(,"status":"defined","since":0,"status_next":"started"}})"},
        // First block of a signalling period: one flag, the period starts here.
        {4, NONE, R"({"type":"bip9","active":false,"bip9":{"bit":28,)" + BIP9_TIMES +
                      R"(,"status":"started","since":4,"status_next":"started","statistics":{"period":4,)"
                      R"("period_start":4,"elapsed":1,"count":1,"threshold":3,"possible":true},"signalling":"#"}})"},
        {7, NONE, R"({"type":"bip9","active":false,"bip9":{"bit":28,)" + BIP9_TIMES +
                      R"(,"status":"started","since":4,"status_next":"locked_in","statistics":{"period":4,)"
                      R"("period_start":4,"elapsed":4,"count":3,"threshold":3,"possible":true},"signalling":"###-"}})"},
        // Locked in: no threshold and no "possible"; the rules apply from the next block, for good.
        {11, NONE, R"({"type":"bip9","height":12,"active":true,"bip9":{"bit":28,)" + BIP9_TIMES +
                       R"(,"status":"locked_in","since":8,"status_next":"active","statistics":{"period":4,)"
                       R"("period_start":8,"elapsed":4,"count":0},"signalling":"----"}})"},
        // A temporary deployment also tells its last block.
        {11, 10, R"({"type":"bip9","height":12,"height_end":21,"active":true,"bip9":{"bit":28,)" + BIP9_TIMES +
                     R"(,"status":"locked_in","since":8,"status_next":"active","statistics":{"period":4,)"
                     R"("period_start":8,"elapsed":4,"count":0},"signalling":"----"}})"},
        {12, 10, R"({"type":"bip9","height":12,"height_end":21,"active":true,"bip9":{)" + BIP9_TIMES +
                     R"(,"status":"active","since":12,"status_next":"active"}})"},
    };
    for (const auto& c : cases) {
        const UniValue info{InfoAt(chain, c.height, HandMadeParams(c.active_duration, NONE))};
        // Comparing the serialised text also pins the key order and the absence of extra keys.
        EXPECT_EQ(info["deployments"]["testdummy"].write(), c.expected) << "height " << c.height;
        EXPECT_EQ(info["height"].get_int(), c.height);
        EXPECT_EQ(info["hash"].get_str(), chain.At(c.height).GetBlockHash().GetHex());
    }
}

TEST(DeploymentInfo, MaximumActivationHeightShownOnlyWhenSet)
{
    const test::IndexChain chain{DeploymentChain(3)};
    const UniValue info{InfoAt(chain, 3, HandMadeParams(NONE, 100))};
    EXPECT_EQ(info["deployments"]["testdummy"]["bip9"].write(),
              R"({)" + BIP9_TIMES + R"(,"max_activation_height":100,"status":"defined","since":0,"status_next":"started"})");
}

TEST(DeploymentInfo, BuriedRulesActiveOneBlockEarly)
{
    const test::IndexChain chain{DeploymentChain(14)};
    const Consensus::Params params{HandMadeParams(NONE, NONE)};
    // After block 3 comes block 4, below height 5; after block 4 comes block 5, where the rule
    // applies.
    EXPECT_EQ(InfoAt(chain, 3, params)["deployments"]["bip34"].write(), R"({"type":"buried","active":false,"height":5})");
    EXPECT_EQ(InfoAt(chain, 4, params)["deployments"]["bip34"].write(), R"({"type":"buried","active":true,"height":5})");
    // Unconfigured rules and never-started deployments are absent; the rest keep their order.
    EXPECT_EQ(InfoAt(chain, 4, params)["deployments"].getKeys(),
              (std::vector<std::string>{"bip34", "testdummy", "reduced_data"}));
}

TEST(DeploymentInfo, FlagDayFromHardForkUntilExpiry)
{
    const test::IndexChain chain{DeploymentChain(14)};
    const Consensus::Params params{HandMadeParams(NONE, NONE)};
    const std::string prefix{R"({"type":"flagday","height":10,"expiry_time":)" + std::to_string(T0 + 600 * 8) + R"(,"active":)"};
    // Height 8: the next block is below the fork. Height 9: the next block is the first of the fork.
    // Height 12 has its median time past at block 7, below expiry; height 13 at block 8, which reached it.
    const std::pair<int, bool> cases[]{{8, false}, {9, true}, {12, true}, {13, false}, {14, false}};
    for (const auto& [height, active] : cases) {
        const UniValue info{InfoAt(chain, height, params)};
        EXPECT_EQ(info["deployments"]["reduced_data"].write(), prefix + (active ? "true" : "false") + "}") << height;
        // The fork itself has no expiry, so at heights 13 and 14 this stays true while
        // reduced_data has turned false.
        EXPECT_EQ(info["blake2b"].write(), std::string{R"({"height":10,"active":)"} + (height >= 9 ? "true" : "false") + "}");
    }
}

TEST(DeploymentInfo, NoForkScheduleMeansNoFlagDay)
{
    const test::IndexChain chain{DeploymentChain(2)};
    Consensus::Params params{HandMadeParams(NONE, NONE)};
    params.nBlake2bHeight = NONE;
    const UniValue info{InfoAt(chain, 2, params)};
    // Indexing a UniValue object by a missing key gives a null value, so isNull here means the
    // entry is absent.
    EXPECT_TRUE(info["blake2b"].isNull());
    EXPECT_TRUE(info["deployments"]["reduced_data"].isNull());

    // The parameters are rebuilt so that the expiry is the one difference from the configured
    // schedule.
    params = HandMadeParams(NONE, NONE);
    // The lowest value counts as no expiry, which removes the flag day but leaves the fork entry.
    params.nRdtsExpiryTime = std::numeric_limits<int64_t>::min();
    const UniValue no_expiry{InfoAt(chain, 2, params)};
    EXPECT_TRUE(no_expiry["deployments"]["reduced_data"].isNull());
    EXPECT_FALSE(no_expiry["blake2b"].isNull());
}

} // namespace
