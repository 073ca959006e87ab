// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <versionbits.h>

#include <chain.h>
#include <util/check.h>

#include <limits>

namespace {
// Works out the state of rule deployments from signalling in block versions, one fixed-length
// period at a time. GetStateFor walks back to a period with a cached state and replays the
// transitions forward; GetStateSinceHeightFor calls it repeatedly to find where a state began, and
// is called back by it when expiry must be counted from a cached ACTIVE state. The concrete
// checkers supply the test of a single block. VersionBitsStateCache keeps one state map per
// deployment under its mutex, and the warning checker asks it which bits a miner would set.
constexpr int32_t NO_LIMIT{std::numeric_limits<int32_t>::max()};
} // namespace

// The cache is keyed by block alone, so a map must serve one checker and one set of parameters; a
// shared one would hand back another deployment's states.
DeploymentThresholdState AbstractThresholdConditionChecker::GetStateFor(const CBlockIndex* pindexPrev,
                                                                        const Consensus::Params& params,
                                                                        DeploymentStateMap& cache) const
{
    const int32_t nPeriod = Period(params);
    const int32_t nThreshold = Threshold(params);
    const int32_t min_activation_height = MinActivationHeight(params);
    const int32_t max_activation_height = MaxActivationHeight(params);
    const int32_t active_duration = ActiveDuration(params);
    const int64_t nTimeStart = BeginTime(params);
    const int64_t nTimeTimeout = EndTime(params);

    if (nTimeStart == Consensus::VersionBitsDeployment::ALWAYS_ACTIVE) return DeploymentThresholdState::ACTIVE;
    if (nTimeStart == Consensus::VersionBitsDeployment::NEVER_ACTIVE) return DeploymentThresholdState::FAILED;

    // The state of a period is stored under the last block of the period before it.
    if (pindexPrev != nullptr) {
        // With a period of 10, height 25 gives 25 - 26 % 10 = 19, the end of the last complete
        // period, while 29 stays 29. Height 5 gives -1, before the chain, where the walk below
        // expects null.
        pindexPrev = pindexPrev->GetAncestor(pindexPrev->nHeight - ((pindexPrev->nHeight + 1) % nPeriod));
    }

    // Walk back one period at a time to a known state.
    std::vector<const CBlockIndex*> to_compute;
    while (cache.count(pindexPrev) == 0) {
        // Median time past does not fall along a valid chain, so the earlier periods are DEFINED
        // too and the walk can stop. Null is tested first, as it has no time to ask for.
        if (pindexPrev == nullptr || pindexPrev->MedianTimePast() < nTimeStart) {
            cache[pindexPrev] = DeploymentThresholdState::DEFINED;
            break;
        }
        to_compute.push_back(pindexPrev);
        pindexPrev = pindexPrev->GetAncestor(pindexPrev->nHeight - nPeriod);
    }
    Assert(cache.count(pindexPrev));
    DeploymentThresholdState state = cache[pindexPrev];

    // Expiry counts from the activation height. A walk that starts from a cached ACTIVE state
    // finds it again, so that expiry does not depend on how the history was queried. Heights are
    // added in 64 bits: a long duration must not wrap into an early or missing expiry.
    int64_t activation_height{0};
    // The state at pindexPrev is cached by now, so the nested query for it has an empty list and
    // does not come back here.
    if (!to_compute.empty() && state == DeploymentThresholdState::ACTIVE && active_duration != NO_LIMIT) {
        activation_height = GetStateSinceHeightFor(pindexPrev, params, cache);
    }

    while (!to_compute.empty()) {
        const CBlockIndex* block = to_compute.back();
        to_compute.pop_back();
        const int64_t next_height = int64_t{block->nHeight} + 1;
        DeploymentThresholdState next = state;

        switch (state) {
        case DeploymentThresholdState::DEFINED:
            if (block->MedianTimePast() >= nTimeStart) next = DeploymentThresholdState::STARTED;
            break;
        case DeploymentThresholdState::STARTED: {
            int32_t count = 0;
            const CBlockIndex* counted = block;
            for (int32_t i = 0; i < nPeriod && counted != nullptr; ++i) {
                if (Condition(counted, params)) ++count;
                counted = counted->pprev;
            }
            // The count goes before the timeout: a period that reaches the threshold locks in even
            // if its last block is past the timeout. With a maximum height of 100 and a period of
            // 10, block 79 (next 80, below 90) still looks at the timeout; block 89 (next 90)
            // locks in, which lets the rules start at 100.
            if (count >= nThreshold) {
                next = DeploymentThresholdState::LOCKED_IN;
            } else if (max_activation_height == NO_LIMIT ||
                       next_height < int64_t{max_activation_height} - nPeriod) {
                if (block->MedianTimePast() >= nTimeTimeout) next = DeploymentThresholdState::FAILED;
            } else {
                // The next period starts too close to the deadline: lock in whatever the count.
                next = DeploymentThresholdState::LOCKED_IN;
            }
            break;
        }
        case DeploymentThresholdState::LOCKED_IN:
            if (next_height >= min_activation_height) {
                next = DeploymentThresholdState::ACTIVE;
                if (active_duration != NO_LIMIT) activation_height = next_height;
            }
            break;
        case DeploymentThresholdState::ACTIVE:
            // Expiry falls on a period boundary: active from 100 for 25 blocks, with periods of
            // 10, the state is still ACTIVE at 120 (below 125) and turns EXPIRED at 130.
            if (active_duration != NO_LIMIT && next_height >= activation_height + active_duration) {
                next = DeploymentThresholdState::EXPIRED;
            }
            break;
        case DeploymentThresholdState::FAILED:
        case DeploymentThresholdState::EXPIRED:
            break;
        }
        // Each step is cached, not just the last, so later walks can stop at any of these periods.
        cache[block] = state = next;
    }
    return state;
}

int32_t AbstractThresholdConditionChecker::GetStateSinceHeightFor(const CBlockIndex* pindexPrev,
                                                                   const Consensus::Params& params,
                                                                   DeploymentStateMap& cache) const
{
    const int64_t start_time = BeginTime(params);
    // Without this return a null pindexPrev would get ACTIVE or FAILED, slip past the DEFINED test
    // below and be dereferenced.
    if (start_time == Consensus::VersionBitsDeployment::ALWAYS_ACTIVE ||
        start_time == Consensus::VersionBitsDeployment::NEVER_ACTIVE) {
        return 0;
    }
    const DeploymentThresholdState initial_state = GetStateFor(pindexPrev, params, cache);
    // A null pindexPrev is always DEFINED and ends here.
    if (initial_state == DeploymentThresholdState::DEFINED) return 0;

    const int32_t nPeriod = Period(params);
    pindexPrev = Assert(pindexPrev->GetAncestor(pindexPrev->nHeight - ((pindexPrev->nHeight + 1) % nPeriod)));
    const CBlockIndex* previous_period = pindexPrev->GetAncestor(pindexPrev->nHeight - nPeriod);
    // With a period of 10, ACTIVE stored under 19 and 29 and LOCKED_IN under 9 leave pindexPrev at
    // 19 and give 20.
    while (previous_period != nullptr && GetStateFor(previous_period, params, cache) == initial_state) {
        pindexPrev = previous_period;
        previous_period = pindexPrev->GetAncestor(pindexPrev->nHeight - nPeriod);
    }
    return pindexPrev->nHeight + 1;
}

// Counts afresh from the blocks, without a cache. The period is the one pindex itself lies in,
// whereas the state queries concern the block after theirs. A null pindex yields just the period
// and threshold and leaves signalling_blocks untouched.
DeploymentSignalStats AbstractThresholdConditionChecker::GetSignalStatsFor(const CBlockIndex* pindex,
                                                                           const Consensus::Params& params,
                                                                           std::vector<bool>* signalling_blocks) const
{
    DeploymentSignalStats stats;
    stats.period = Period(params);
    stats.threshold = Threshold(params);
    if (pindex == nullptr) return stats;

    const int32_t blocks_in_period = pindex->nHeight % stats.period + 1;
    if (signalling_blocks) signalling_blocks->assign(blocks_in_period, false);

    const CBlockIndex* current = pindex;
    for (int32_t position = blocks_in_period - 1; position >= 0 && current != nullptr; --position) {
        if (Condition(current, params)) {
            ++stats.count;
            if (signalling_blocks) (*signalling_blocks)[position] = true;
        }
        current = current->pprev;
    }
    stats.elapsed = blocks_in_period;
    // With a period of 10 and a threshold of 8, two blocks may miss. At height 25 six have passed:
    // 4 signals keep it possible (2 >= 2), 3 do not (2 >= 3).
    stats.possible = int64_t{stats.period} - stats.threshold >= int64_t{stats.elapsed} - stats.count;
    return stats;
}

bool VersionBitsConditionChecker::Condition(const CBlockIndex* pindex, const Consensus::Params& params) const
{
    return (pindex->nVersion & VERSIONBITS_TOP_MASK) == VERSIONBITS_TOP_BITS &&
           (static_cast<uint32_t>(pindex->nVersion) & Mask(params)) != 0;
}

uint32_t VersionBitsConditionChecker::Mask(const Consensus::Params& params) const
{
    return uint32_t{1} << params.deployments[m_pos].bit;
}

DeploymentThresholdState VersionBitsStateCache::GetDeploymentState(const CBlockIndex* pindexPrev,
                                                                   const Consensus::Params& params,
                                                                   Consensus::DeploymentPosition pos)
{
    LOCK(m_mutex);
    return VersionBitsConditionChecker{pos}.GetStateFor(pindexPrev, params, m_caches[pos]);
}

int32_t VersionBitsStateCache::GetStateSinceHeight(const CBlockIndex* pindexPrev, const Consensus::Params& params,
                                                   Consensus::DeploymentPosition pos)
{
    LOCK(m_mutex);
    return VersionBitsConditionChecker{pos}.GetStateSinceHeightFor(pindexPrev, params, m_caches[pos]);
}

DeploymentSignalStats VersionBitsStateCache::GetSignalStats(const CBlockIndex* pindex, const Consensus::Params& params,
                                                            Consensus::DeploymentPosition pos,
                                                            std::vector<bool>* signalling_blocks)
{
    return VersionBitsConditionChecker{pos}.GetSignalStatsFor(pindex, params, signalling_blocks);
}

uint32_t VersionBitsStateCache::DeploymentMask(const Consensus::Params& params, Consensus::DeploymentPosition pos)
{
    return VersionBitsConditionChecker{pos}.Mask(params);
}

int32_t VersionBitsStateCache::ComputeVersionToMine(const CBlockIndex* pindexPrev, const Consensus::Params& params)
{
    LOCK(m_mutex);
    int32_t version = VERSIONBITS_TOP_BITS;
    for (int i = 0; i < Consensus::MAX_VERSION_BITS_DEPLOYMENTS; ++i) {
        const auto pos = static_cast<Consensus::DeploymentPosition>(i);
        // Goes to the checker directly, since GetDeploymentState would lock m_mutex a second time.
        const DeploymentThresholdState state = VersionBitsConditionChecker{pos}.GetStateFor(pindexPrev, params, m_caches[pos]);
        if (state == DeploymentThresholdState::STARTED || state == DeploymentThresholdState::LOCKED_IN) {
            // A deployment on bit 2 turns 0x20000000 into 0x20000004.
            version |= static_cast<int32_t>(DeploymentMask(params, pos));
        }
    }
    return version;
}

void VersionBitsStateCache::Clear()
{
    LOCK(m_mutex);
    // The keys are raw block pointers, so entries must not outlive their blocks: a new block at a
    // reused address would find an old state.
    for (DeploymentStateMap& cache : m_caches) cache.clear();
}

// The cheap tests come first, as the last one takes the cache's mutex and may have to work out
// states. It passes the block's parent, and so gets the version expected of this very block: a
// known deployment's bit still counts here while that deployment is neither STARTED nor LOCKED_IN.
bool WarningBitsConditionChecker::Condition(const CBlockIndex* pindex, const Consensus::Params& params) const
{
    const uint32_t mask = uint32_t{1} << m_bit;
    return pindex->nHeight >= params.nMinWarningHeight &&
           (pindex->nVersion & VERSIONBITS_TOP_MASK) == VERSIONBITS_TOP_BITS &&
           (static_cast<uint32_t>(pindex->nVersion) & mask) != 0 &&
           (static_cast<uint32_t>(m_versionbits_cache.ComputeVersionToMine(pindex->pprev, params)) & mask) == 0;
}
