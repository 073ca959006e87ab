// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <versionbits.h>

#include <chain.h>

#include <gtest/gtest.h>

#include <deque>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

// Checks deployment states computed per 2016-block period by VersionBitsStateCache, together with
// signal statistics, the version to mine and warnings about unknown bits. A Scenario holds the
// settings of one deployment and its signalling blocks; ParamsFor turns it into consensus
// parameters and ChainFor into a chain of linked index entries. State queries take the previous
// block and answer for the one after it, which is why most heights used are the last of a period,
// such as 2015 or 4031.
constexpr int32_t M{std::numeric_limits<int32_t>::max()};
// Time of block 0. Later blocks follow at 600-second steps, so start and timeout values can be
// written as T0 + 600 * height.
constexpr int64_t T0{1'600'000'000};
constexpr int64_t NO_TIMEOUT{std::numeric_limits<int64_t>::max()};
constexpr int P{2016};

/** One chain and deployment, as described in test/models/versionbits_model.py. */
struct Scenario {
    // Must exceed the highest prev_height queried for the scenario, as TestChain::At throws beyond
    // the end. "forced_lock_in" has 21 * 2016 = 42336 blocks, so its last height is 42335.
    int length;
    int64_t start;
    int64_t timeout{NO_TIMEOUT};
    // Activation waits for the first period start at or above this height: 10000 is not a period
    // boundary, so that scenario becomes ACTIVE at 10080 (5 * 2016).
    int32_t min_h{0};
    // Forces lock-in without enough signals, one period ahead of this height: 40320 gives
    // LOCKED_IN at 38304 and ACTIVE at 40320. The default sets no practical limit.
    int32_t max_h{M};
    // Number of blocks the deployment stays active: activation at 10080 with 4032 gives EXPIRED at
    // 14112. "long_duration" uses 2147483520, the largest multiple of 2016 that fits; added to
    // 10080 it passes the int32_t range, and the state must still be ACTIVE.
    int32_t dur{M};
    // Zero selects the chain-wide threshold of 1815, so one signal leaves "threshold_zero"
    // STARTED, while a value of 1 locks in with that same signal.
    int32_t thr{0};
    std::map<int, int> signals{}; // period -> signalling blocks at its start
    // Used for signalling blocks only; the others keep 0x20000000.
    int32_t top{0x20000000};
};

const std::map<std::string, Scenario>& Scenarios()
{
    // Built once and kept for the whole run, so the references that tests take to single scenarios
    // stay valid. Fields left out of an entry keep the defaults above.
    static const std::map<std::string, Scenario> scenarios{
        {"threshold_reached", {.length = 5 * P, .start = T0, .signals = {{1, 1815}}}},
        {"threshold_missed", {.length = 4 * P, .start = T0, .signals = {{1, 1814}}}},
        {"timeout", {.length = 4 * P, .start = T0, .timeout = T0 + 600 * (2 * P)}},
        {"start_later", {.length = 3 * P, .start = T0 + 600 * (P + 5)}},
        {"always_active", {.length = P, .start = -1}},
        {"never_active", {.length = P, .start = -2}},
        {"forced_lock_in", {.length = 21 * P, .start = T0, .max_h = 40320}},
        {"min_activation_delay", {.length = 6 * P, .start = T0, .min_h = 10000, .signals = {{1, 2016}}}},
        {"expiry", {.length = 8 * P, .start = T0, .min_h = 10080, .dur = 4032, .signals = {{1, 1900}}}},
        {"long_duration", {.length = 8 * P, .start = T0, .min_h = 10080, .dur = (M / P) * P, .signals = {{1, 1900}}}},
        {"threshold_one", {.length = 3 * P, .start = T0, .thr = 1, .signals = {{1, 1}}}},
        {"threshold_zero", {.length = 3 * P, .start = T0, .thr = 0, .signals = {{1, 1}}}},
        {"top_bits_010", {.length = 3 * P, .start = T0, .signals = {{1, 2016}}, .top = 0x40000000}},
    };
    return scenarios;
}

constexpr int BIT{2};

/** A chain of block index entries with the scenario's times and versions. */
class TestChain
{
public:
    // The callback is used only during construction, so a lambda may capture the caller's locals
    // by reference.
    explicit TestChain(int length, const std::function<int32_t(int)>& version)
    {
        for (int h = 0; h < length; ++h) {
            // Growing a deque at its end leaves references to existing elements valid, which the
            // pprev pointers into m_blocks rely on. A vector could move the blocks and leave them
            // dangling.
            CBlockIndex& block = m_blocks.emplace_back();
            block.nHeight = h;
            block.nTime = static_cast<uint32_t>(T0 + 600 * h);
            block.nVersion = version(h);
            block.pprev = h > 0 ? &m_blocks[h - 1] : nullptr;
            // Comes last because the skip pointer is worked out from nHeight and pprev.
            block.BuildSkipPointer();
        }
    }
    // Height -1 gives nullptr, the previous block of block 0, so table rows can ask for the state
    // before the chain begins.
    const CBlockIndex* At(int height) const { return height < 0 ? nullptr : &m_blocks.at(height); }

private:
    std::deque<CBlockIndex> m_blocks;
};

Consensus::Params ParamsFor(const Scenario& s)
{
    Consensus::Params params;
    params.nMinerConfirmationWindow = P;
    params.nActivationThreshold = 1815;
    Consensus::VersionBitsDeployment& d = params.deployments[Consensus::DEPLOYMENT_TESTDUMMY];
    d.bit = BIT;
    d.nStartTime = s.start;
    d.nTimeout = s.timeout;
    d.min_activation_height = s.min_h;
    d.max_activation_height = s.max_h;
    d.active_duration = s.dur;
    d.threshold = s.thr;
    // Keeps the second deployment out of the results, so only the dummy one acts. VersionToMine
    // switches it back on for itself.
    params.deployments[Consensus::DEPLOYMENT_TAPROOT].nStartTime = Consensus::VersionBitsDeployment::NEVER_ACTIVE;
    return params;
}

TestChain ChainFor(const Scenario& s)
{
    // The chain is constructed directly in the caller's object. Copying one would leave the copy's
    // pprev pointers aimed at the blocks of the source.
    return TestChain{s.length, [&s](int h) {
                         const auto found = s.signals.find(h / P);
                         // With {1, 1815}, height 3830 is block 1814 of period 1 and signals,
                         // while 3831 is block 1815 and does not.
                         const bool signals = found != s.signals.end() && h % P < found->second;
                         // For "top_bits_010" this gives 0x40000004: bit 2 is set in all 2016
                         // blocks of the period, but they do not count as signals under those top
                         // bits, so the state stays STARTED.
                         return signals ? static_cast<int32_t>(static_cast<uint32_t>(s.top) | (1U << BIT))
                                        : int32_t{0x20000000};
                     }};
}

struct Expected {
    const char* scenario;
    // Last block before the one asked about: 4031 asks for the state of block 4032.
    int prev_height;
    DeploymentThresholdState state;
    // Height of the first block that has the state, and 0 for DEFINED and for deployments that are
    // always or never active.
    int32_t since;
};

} // namespace

TEST(VersionBitsTests, ScenariosAgainstTheModel)
{
    // Rows printed by test/models/versionbits_model.py.
    const std::vector<Expected> table{
        {"threshold_reached", -1, DeploymentThresholdState::DEFINED, 0},
        {"threshold_reached", 0, DeploymentThresholdState::DEFINED, 0},
        {"threshold_reached", 2015, DeploymentThresholdState::STARTED, 2016},
        {"threshold_reached", 4031, DeploymentThresholdState::LOCKED_IN, 4032},
        {"threshold_reached", 6047, DeploymentThresholdState::ACTIVE, 6048},
        {"threshold_reached", 8063, DeploymentThresholdState::ACTIVE, 6048},
        {"threshold_missed", 4031, DeploymentThresholdState::STARTED, 2016},
        {"threshold_missed", 6047, DeploymentThresholdState::STARTED, 2016},
        {"timeout", 2015, DeploymentThresholdState::STARTED, 2016},
        {"timeout", 4031, DeploymentThresholdState::STARTED, 2016},
        {"timeout", 6047, DeploymentThresholdState::FAILED, 6048},
        {"timeout", 8063, DeploymentThresholdState::FAILED, 6048},
        {"start_later", 2015, DeploymentThresholdState::DEFINED, 0},
        {"start_later", 4031, DeploymentThresholdState::STARTED, 4032},
        {"start_later", 6047, DeploymentThresholdState::STARTED, 4032},
        {"always_active", -1, DeploymentThresholdState::ACTIVE, 0},
        {"always_active", 0, DeploymentThresholdState::ACTIVE, 0},
        {"always_active", 2015, DeploymentThresholdState::ACTIVE, 0},
        {"never_active", -1, DeploymentThresholdState::FAILED, 0},
        {"never_active", 2015, DeploymentThresholdState::FAILED, 0},
        {"forced_lock_in", 34271, DeploymentThresholdState::STARTED, 2016},
        {"forced_lock_in", 36287, DeploymentThresholdState::STARTED, 2016},
        {"forced_lock_in", 38303, DeploymentThresholdState::LOCKED_IN, 38304},
        {"forced_lock_in", 40319, DeploymentThresholdState::ACTIVE, 40320},
        {"forced_lock_in", 42335, DeploymentThresholdState::ACTIVE, 40320},
        {"min_activation_delay", 4031, DeploymentThresholdState::LOCKED_IN, 4032},
        {"min_activation_delay", 8063, DeploymentThresholdState::LOCKED_IN, 4032},
        {"min_activation_delay", 10079, DeploymentThresholdState::ACTIVE, 10080},
        {"min_activation_delay", 10080, DeploymentThresholdState::ACTIVE, 10080},
        {"min_activation_delay", 12095, DeploymentThresholdState::ACTIVE, 10080},
        {"expiry", 8063, DeploymentThresholdState::LOCKED_IN, 4032},
        {"expiry", 10079, DeploymentThresholdState::ACTIVE, 10080},
        {"expiry", 12095, DeploymentThresholdState::ACTIVE, 10080},
        {"expiry", 14111, DeploymentThresholdState::EXPIRED, 14112},
        {"expiry", 16127, DeploymentThresholdState::EXPIRED, 14112},
        {"long_duration", 10079, DeploymentThresholdState::ACTIVE, 10080},
        {"long_duration", 14111, DeploymentThresholdState::ACTIVE, 10080},
        {"long_duration", 16127, DeploymentThresholdState::ACTIVE, 10080},
        {"threshold_one", 4031, DeploymentThresholdState::LOCKED_IN, 4032},
        {"threshold_one", 6047, DeploymentThresholdState::ACTIVE, 6048},
        {"threshold_zero", 4031, DeploymentThresholdState::STARTED, 2016},
        {"top_bits_010", 4031, DeploymentThresholdState::STARTED, 2016},
        {"top_bits_010", 6047, DeploymentThresholdState::STARTED, 2016},
    };

    for (const Expected& row : table) {
        const Scenario& s = Scenarios().at(row.scenario);
        const Consensus::Params params = ParamsFor(s);
        const TestChain chain = ChainFor(s);
        const CBlockIndex* prev = chain.At(row.prev_height);

        // A fresh cache computes the whole history in one query; the other is filled period by
        // period up to the block first. Both must give the model's answers.
        VersionBitsStateCache fresh, incremental;
        // Queries the last block of each earlier period. For 8063 these are 2015, 4031 and 6047;
        // for 2015 or lower there are none, and both caches start empty.
        for (int h = P - 1; h < row.prev_height; h += P) {
            incremental.GetDeploymentState(chain.At(h), params, Consensus::DEPLOYMENT_TESTDUMMY);
        }
        for (VersionBitsStateCache* cache : {&fresh, &incremental}) {
            EXPECT_EQ(cache->GetDeploymentState(prev, params, Consensus::DEPLOYMENT_TESTDUMMY), row.state)
                << row.scenario << " " << row.prev_height;
            // Asked of the same cache right after the state, so the height has to come out right
            // with the states already stored.
            EXPECT_EQ(cache->GetStateSinceHeight(prev, params, Consensus::DEPLOYMENT_TESTDUMMY), row.since)
                << row.scenario << " " << row.prev_height;
        }
    }
}

TEST(VersionBitsTests, ExpiryAfterACachedActiveState)
{
    // The cache holds ACTIVE from an earlier query; a later query walks on from there and must
    // find the activation height again to expire at the same block.
    const Scenario& s = Scenarios().at("expiry");
    const Consensus::Params params = ParamsFor(s);
    const TestChain chain = ChainFor(s);
    VersionBitsStateCache cache;
    // Block 12096 starts the second and last active period, as activation at 10080 plus 4032
    // blocks ends at 14112.
    EXPECT_EQ(cache.GetDeploymentState(chain.At(12095), params, Consensus::DEPLOYMENT_TESTDUMMY),
              DeploymentThresholdState::ACTIVE);
    EXPECT_EQ(cache.GetDeploymentState(chain.At(14111), params, Consensus::DEPLOYMENT_TESTDUMMY),
              DeploymentThresholdState::EXPIRED);
    // Emptying the cache forces the full history to be computed again, which must give the same
    // answer as walking on from the stored state.
    cache.Clear();
    EXPECT_EQ(cache.GetDeploymentState(chain.At(14111), params, Consensus::DEPLOYMENT_TESTDUMMY),
              DeploymentThresholdState::EXPIRED);
}

TEST(VersionBitsTests, SignalStatistics)
{
    const Scenario& s = Scenarios().at("threshold_reached"); // period 1 opens with 1815 signals
    const Consensus::Params params = ParamsFor(s);
    const TestChain chain = ChainFor(s);

    std::vector<bool> blocks{true, true, true};
    // Without a block, period and threshold still come from the parameters. The three entries are
    // there to show that the vector is left alone.
    auto stats = VersionBitsStateCache::GetSignalStats(nullptr, params, Consensus::DEPLOYMENT_TESTDUMMY, &blocks);
    EXPECT_EQ(stats.period, P);
    EXPECT_EQ(stats.threshold, 1815);
    EXPECT_EQ(stats.elapsed, 0);
    EXPECT_EQ(blocks.size(), 3u); // untouched without a block

    // Here the given block itself counts, unlike in the state queries: height 2016 is the first of
    // period 1, so one block has elapsed and the vector is replaced by a single entry.
    stats = VersionBitsStateCache::GetSignalStats(chain.At(P), params, Consensus::DEPLOYMENT_TESTDUMMY, &blocks);
    EXPECT_EQ(stats.elapsed, 1);
    EXPECT_EQ(stats.count, 1);
    EXPECT_EQ(blocks, std::vector<bool>{true});
    EXPECT_TRUE(stats.possible);

    // 2,000 blocks into the period: 1,815 signalled, the last 185 did not.
    stats = VersionBitsStateCache::GetSignalStats(chain.At(P + 1999), params, Consensus::DEPLOYMENT_TESTDUMMY, &blocks);
    EXPECT_EQ(stats.elapsed, 2000);
    EXPECT_EQ(stats.count, 1815);
    ASSERT_EQ(blocks.size(), 2000u);
    // Entries are indexed from the start of the period, so 1814 is height 3830, the last one that
    // signals.
    EXPECT_TRUE(blocks[1814]);
    EXPECT_FALSE(blocks[1815]);
    EXPECT_TRUE(stats.possible);

    // In a period without signals the threshold is out of reach once 202 blocks have passed.
    stats = VersionBitsStateCache::GetSignalStats(chain.At(2 * P + 200), params, Consensus::DEPLOYMENT_TESTDUMMY);
    // 201 blocks have passed without a signal and 1815 remain, exactly the threshold. One block
    // later only 1814 remain, so it can no longer be met.
    EXPECT_TRUE(stats.possible);
    stats = VersionBitsStateCache::GetSignalStats(chain.At(2 * P + 201), params, Consensus::DEPLOYMENT_TESTDUMMY);
    EXPECT_FALSE(stats.possible);
}

TEST(VersionBitsTests, VersionToMine)
{
    Consensus::Params params = ParamsFor(Scenarios().at("threshold_reached"));
    // Bit 7 differs from the dummy deployment's bit 2, so the masks 0x80 and 0x04 can be told
    // apart in the mined version.
    params.deployments[Consensus::DEPLOYMENT_TAPROOT].bit = 7;
    params.deployments[Consensus::DEPLOYMENT_TAPROOT].nStartTime = T0;
    const TestChain chain{3 * P, [](int h) {
                              // Period 1 signals both deployments: both lock in at 4,032.
                              return h / P == 1 ? int32_t{0x20000000 | (1 << BIT) | (1 << 7)} : int32_t{0x20000000};
                          }};
    VersionBitsStateCache cache;
    EXPECT_EQ(VersionBitsStateCache::DeploymentMask(params, Consensus::DEPLOYMENT_TAPROOT), 0x80u);
    EXPECT_EQ(cache.ComputeVersionToMine(nullptr, params), 0x20000000);
    // A deployment's bit is set while it is STARTED or LOCKED_IN, and dropped once it is ACTIVE,
    // as the last check of the three shows.
    EXPECT_EQ(cache.ComputeVersionToMine(chain.At(P - 1), params), 0x20000000 | 0x04 | 0x80); // STARTED
    EXPECT_EQ(cache.ComputeVersionToMine(chain.At(2 * P - 1), params), 0x20000000 | 0x04 | 0x80); // LOCKED_IN
    EXPECT_EQ(cache.ComputeVersionToMine(chain.At(3 * P - 1), params), 0x20000000); // both ACTIVE

    // The cache already holds states computed with the earlier start time, by which STARTED began
    // at 2016. The special start value must win over them and give 0.
    params.deployments[Consensus::DEPLOYMENT_TESTDUMMY].nStartTime = Consensus::VersionBitsDeployment::ALWAYS_ACTIVE;
    EXPECT_EQ(cache.GetStateSinceHeight(chain.At(P - 1), params, Consensus::DEPLOYMENT_TESTDUMMY), 0);
}

TEST(VersionBitsTests, UnknownBitWarnings)
{
    Consensus::Params params = ParamsFor(Scenarios().at("threshold_missed"));
    params.nMinWarningHeight = P; // the signals of period 0 are ignored
    // Every block signals bit 2 (the known, STARTED deployment from period 1 on) and bit 9.
    const TestChain chain{4 * P, [](int) { return int32_t{0x20000000 | (1 << BIT) | (1 << 9)}; }};
    VersionBitsStateCache versionbits;

    // One map for each checker, since both are asked about the same blocks with different answers:
    // at height 6047, bit 9 is ACTIVE and bit 2 is STARTED.
    DeploymentStateMap unknown_cache, known_cache;
    const WarningBitsConditionChecker unknown{versionbits, 9};
    const WarningBitsConditionChecker known{versionbits, BIT};
    // Period 0 lies below the warning height; period 1 signals bit 9 throughout.
    EXPECT_EQ(unknown.GetStateFor(chain.At(P - 1), params, unknown_cache), DeploymentThresholdState::STARTED);
    EXPECT_EQ(unknown.GetStateFor(chain.At(2 * P - 1), params, unknown_cache), DeploymentThresholdState::LOCKED_IN);
    // A full period of unknown signals locks in, and the next period start makes it ACTIVE,
    // without any deployment being defined for bit 9.
    EXPECT_EQ(unknown.GetStateFor(chain.At(3 * P - 1), params, unknown_cache), DeploymentThresholdState::ACTIVE);
    // Bit 2 is what this node mines while the deployment is STARTED: not unknown. In period 0
    // the deployment was still DEFINED, but period 0 lies below the warning height.
    EXPECT_EQ(known.GetStateFor(chain.At(3 * P - 1), params, known_cache), DeploymentThresholdState::STARTED);
}
