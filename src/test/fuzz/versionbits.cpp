// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <chain.h>
#include <consensus/params.h>
#include <versionbits.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cassert>
#include <cstdint>
#include <deque>
#include <limits>
#include <vector>

namespace {
// Builds one test deployment and a header chain of 1 to 1280 blocks from the fuzz input, then
// checks the state machine against it. A first cache is queried at the end of each full period in
// rising order, and each answer must be a permitted step from the one before. A second, empty
// cache is then asked only about the last block and must agree with the first.
bool Allowed(DeploymentThresholdState from, DeploymentThresholdState to)
{
    using S = DeploymentThresholdState;
    if (from == to) return true;
    switch (from) {
    case S::DEFINED: return to == S::STARTED;
    case S::STARTED: return to == S::LOCKED_IN || to == S::FAILED;
    case S::LOCKED_IN: return to == S::ACTIVE;
    case S::ACTIVE: return to == S::EXPIRED;
    case S::FAILED:
    case S::EXPIRED: return false;
    }
    return false;
}
} // namespace

// Deployment states over any header chain and any parameters: only the allowed transitions,
// FAILED and EXPIRED are final, and the answer does not depend on the order of the queries.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider provider{data, size};
    constexpr int32_t M{std::numeric_limits<int32_t>::max()};
    Consensus::Params params;
    const int period = provider.ConsumeIntegralInRange<int>(1, 32);
    params.nMinerConfirmationWindow = period;
    params.nActivationThreshold = provider.ConsumeIntegralInRange<uint32_t>(0, period + 1);
    Consensus::VersionBitsDeployment& d = params.deployments[Consensus::DEPLOYMENT_TESTDUMMY];
    d.bit = provider.ConsumeIntegralInRange<int>(0, 28);
    const int64_t base_time = 1'000'000'000;
    d.nStartTime = provider.ConsumeBool() ? provider.PickValueInArray<int64_t>({-1, -2, 0})
                                          : base_time + provider.ConsumeIntegralInRange<int64_t>(0, 100'000);
    d.nTimeout = provider.ConsumeBool() ? std::numeric_limits<int64_t>::max()
                                        : base_time + provider.ConsumeIntegralInRange<int64_t>(0, 200'000);
    d.min_activation_height = provider.ConsumeIntegralInRange<int32_t>(0, 40 * period);
    d.max_activation_height = provider.ConsumeBool() ? M : provider.ConsumeIntegralInRange<int32_t>(0, 40 * period);
    // Finite durations are whole multiples of the period. Dividing M first keeps the product in
    // range: with a period of 32 the factor is at most 67108863, giving 2147483616.
    d.active_duration = provider.ConsumeBool() ? M : period * provider.ConsumeIntegralInRange<int32_t>(0, M / period);
    // Block counts in a period run from 0 to period, so this range reaches one past both ends.
    d.threshold = provider.ConsumeIntegralInRange<int32_t>(-1, period + 1);

    const int length = provider.ConsumeIntegralInRange<int>(1, 40 * period);
    // Blocks point at their parents, and a deque keeps elements in place as it grows at the end; a
    // reallocating vector would leave pprev dangling.
    std::deque<CBlockIndex> chain;
    int64_t time = base_time;
    for (int h = 0; h < length; ++h) {
        CBlockIndex& block = chain.emplace_back();
        block.nHeight = h;
        // A step of 0 is allowed, so times may repeat but never go back.
        time += provider.ConsumeIntegralInRange<int64_t>(0, 1200);
        block.nTime = static_cast<uint32_t>(time);
        block.nVersion = provider.ConsumeBool() ? provider.ConsumeIntegral<int32_t>()
                                                : static_cast<int32_t>(VERSIONBITS_TOP_BITS | (provider.ConsumeBool() << d.bit));
        block.pprev = h > 0 ? &chain[h - 1] : nullptr;
        block.BuildSkipPointer();
    }

    VersionBitsStateCache incremental;
    const auto pos = Consensus::DEPLOYMENT_TESTDUMMY;
    DeploymentThresholdState previous = incremental.GetDeploymentState(nullptr, params, pos);
    // h is the last block of a full period: 3, 7, 11 for a period of 4. A chain shorter than one
    // period skips the loop.
    for (int h = period - 1; h < length; h += period) {
        const DeploymentThresholdState state = incremental.GetDeploymentState(&chain[h], params, pos);
        assert(Allowed(previous, state));
        const int32_t since = incremental.GetStateSinceHeight(&chain[h], params, pos);
        // With a period of 4 and h = 7, only 0, 4 and 8 pass; h + 1 is the first block after this
        // period.
        assert(since >= 0 && since <= h + 1 && since % period == 0);
        previous = state;
    }
    // This block may lie inside a period, unlike those queried in the loop.
    const CBlockIndex* last = &chain[length - 1];
    VersionBitsStateCache fresh;
    assert(fresh.GetDeploymentState(last, params, pos) == incremental.GetDeploymentState(last, params, pos));
    assert(fresh.GetStateSinceHeight(last, params, pos) == incremental.GetStateSinceHeight(last, params, pos));

    std::vector<bool> signalling;
    const DeploymentSignalStats stats = VersionBitsStateCache::GetSignalStats(last, params, pos, &signalling);
    assert(stats.elapsed == static_cast<int32_t>(signalling.size()));
    assert(stats.count >= 0 && stats.count <= stats.elapsed && stats.elapsed <= period);
    return 0;
}
