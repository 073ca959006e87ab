// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_VERSIONBITS_H
#define VESSARO_VERSIONBITS_H

#include <consensus/params.h>
#include <sync.h>

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <vector>

class CBlockIndex;

/** The top three bits of a version that signals with version bits: 001. */
static constexpr int32_t VERSIONBITS_TOP_BITS{0x20000000};
static constexpr int32_t VERSIONBITS_TOP_MASK{static_cast<int32_t>(0xE0000000U)};
/** The version-bit numbers there are. */
static constexpr int VERSIONBITS_NUM_BITS{29};

/** The state of a deployment for the blocks of one retarget period. */
enum class DeploymentThresholdState : uint8_t {
    DEFINED = 0,   //!< before the start time
    STARTED = 1,   //!< signalling is counted
    LOCKED_IN = 2, //!< threshold reached or forced; waits for the minimum activation height
    ACTIVE = 3,    //!< rules in force
    FAILED = 4,    //!< timed out without lock-in (terminal)
    EXPIRED = 5,   //!< was active for its active duration (terminal)
};

/** The state of the period after each period-ending block (null: before the first block). */
using DeploymentStateMap = std::map<const CBlockIndex*, DeploymentThresholdState>;

/** Signalling within the current period, for the deployment-information RPC. */
struct DeploymentSignalStats {
    int32_t period{0};
    int32_t threshold{0};
    /** Blocks of the period so far. */
    int32_t elapsed{0};
    /** Signalling blocks among them. */
    int32_t count{0};
    /** Whether the threshold can still be reached in this period. */
    bool possible{false};
};

/**
 * The period-based signalling state machine, with a maximum activation height that forces
 * lock-in, a minimum activation height, a limited active duration and a threshold of its own.
 * Subclasses say which blocks signal and give the parameters. Checkers are used by value.
 */
class AbstractThresholdConditionChecker
{
protected:
    ~AbstractThresholdConditionChecker() = default;

    virtual bool Condition(const CBlockIndex* pindex, const Consensus::Params& params) const = 0;
    virtual int64_t BeginTime(const Consensus::Params& params) const = 0;
    virtual int64_t EndTime(const Consensus::Params& params) const = 0;
    virtual int32_t MinActivationHeight(const Consensus::Params&) const { return 0; }
    virtual int32_t MaxActivationHeight(const Consensus::Params&) const { return std::numeric_limits<int32_t>::max(); }
    virtual int32_t ActiveDuration(const Consensus::Params&) const { return std::numeric_limits<int32_t>::max(); }
    virtual int32_t Period(const Consensus::Params& params) const = 0;
    virtual int32_t Threshold(const Consensus::Params& params) const = 0;

public:
    /** The state of the block after `pindexPrev` (null: the first block). */
    DeploymentThresholdState GetStateFor(const CBlockIndex* pindexPrev, const Consensus::Params& params,
                                         DeploymentStateMap& cache) const;
    /** The height of the first block that had the state of the block after `pindexPrev`. */
    int32_t GetStateSinceHeightFor(const CBlockIndex* pindexPrev, const Consensus::Params& params,
                                   DeploymentStateMap& cache) const;
    /** Signalling in the period of `pindex`, up to and including it; `signalling_blocks` gets one
     *  entry per block of the period so far. */
    DeploymentSignalStats GetSignalStatsFor(const CBlockIndex* pindex, const Consensus::Params& params,
                                            std::vector<bool>* signalling_blocks = nullptr) const;
};

/**
 * The states of the two deployments, cached per period, and the version a miner should use.
 * Holds its own lock; takes no other.
 */
class VersionBitsStateCache
{
    mutable Mutex m_mutex;
    std::array<DeploymentStateMap, Consensus::MAX_VERSION_BITS_DEPLOYMENTS> m_caches GUARDED_BY(m_mutex);

public:
    DeploymentThresholdState GetDeploymentState(const CBlockIndex* pindexPrev, const Consensus::Params& params,
                                                Consensus::DeploymentPosition pos) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    int32_t GetStateSinceHeight(const CBlockIndex* pindexPrev, const Consensus::Params& params,
                                Consensus::DeploymentPosition pos) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    static DeploymentSignalStats GetSignalStats(const CBlockIndex* pindex, const Consensus::Params& params,
                                                Consensus::DeploymentPosition pos,
                                                std::vector<bool>* signalling_blocks = nullptr);
    static uint32_t DeploymentMask(const Consensus::Params& params, Consensus::DeploymentPosition pos);
    /** 0x20000000 with the bit of every deployment that is STARTED or LOCKED_IN for the next block. */
    int32_t ComputeVersionToMine(const CBlockIndex* pindexPrev, const Consensus::Params& params)
        EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    void Clear() EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
};

/** Signalling of one deployment, with that deployment's parameters. */
class VersionBitsConditionChecker final : public AbstractThresholdConditionChecker
{
    const Consensus::DeploymentPosition m_pos;

protected:
    bool Condition(const CBlockIndex* pindex, const Consensus::Params& params) const override;
    int64_t BeginTime(const Consensus::Params& params) const override { return params.deployments[m_pos].nStartTime; }
    int64_t EndTime(const Consensus::Params& params) const override { return params.deployments[m_pos].nTimeout; }
    int32_t MinActivationHeight(const Consensus::Params& params) const override
    {
        return params.deployments[m_pos].min_activation_height;
    }
    int32_t MaxActivationHeight(const Consensus::Params& params) const override
    {
        return params.deployments[m_pos].max_activation_height;
    }
    int32_t ActiveDuration(const Consensus::Params& params) const override
    {
        return params.deployments[m_pos].active_duration;
    }
    int32_t Period(const Consensus::Params& params) const override
    {
        return static_cast<int32_t>(params.nMinerConfirmationWindow);
    }
    int32_t Threshold(const Consensus::Params& params) const override
    {
        return static_cast<int32_t>(params.DeploymentThreshold(m_pos));
    }

public:
    explicit VersionBitsConditionChecker(Consensus::DeploymentPosition pos) : m_pos{pos} {}
    uint32_t Mask(const Consensus::Params& params) const;
};

/**
 * Blocks from the warning height on that set a bit this node would not have set: signalling of
 * rules this node does not know. The caller keeps one state map per bit.
 */
class WarningBitsConditionChecker final : public AbstractThresholdConditionChecker
{
    VersionBitsStateCache& m_versionbits_cache;
    const int m_bit;

protected:
    bool Condition(const CBlockIndex* pindex, const Consensus::Params& params) const override;
    int64_t BeginTime(const Consensus::Params&) const override { return 0; }
    int64_t EndTime(const Consensus::Params&) const override { return std::numeric_limits<int64_t>::max(); }
    int32_t Period(const Consensus::Params& params) const override
    {
        return static_cast<int32_t>(params.nMinerConfirmationWindow);
    }
    int32_t Threshold(const Consensus::Params& params) const override
    {
        return static_cast<int32_t>(params.nActivationThreshold);
    }

public:
    WarningBitsConditionChecker(VersionBitsStateCache& versionbits_cache, int bit)
        : m_versionbits_cache{versionbits_cache}, m_bit{bit}
    {
    }
};

#endif // VESSARO_VERSIONBITS_H
