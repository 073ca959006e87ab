// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_POLICY_FEE_ESTIMATE_SOURCE_H
#define VESSARO_POLICY_FEE_ESTIMATE_SOURCE_H

#include <policy/feerate.h>

#include <cstdint>

/** The decay horizons of the fee estimator. */
enum class EstimatorHorizon : uint32_t {
    SHORT = 0,
    MEDIUM = 1,
    LONG = 2,
};

/**
 * What the memory pool and its option reader ask of the fee estimator: a raw estimate for the
 * dynamic dust rate and the deepest target of a horizon. The estimator implements it; the pool
 * holds only this interface.
 */
class FeeEstimateSource
{
public:
    virtual ~FeeEstimateSource() = default;
    /** The estimate for confirmation within `target` blocks at `success_threshold`; a zero rate
     *  when no estimate can be made. */
    virtual CFeeRate EstimateRawFee(int target, double success_threshold, EstimatorHorizon horizon) const = 0;
    /** The largest confirmation target the horizon tracks. */
    virtual unsigned int MaxTargetForHorizon(EstimatorHorizon horizon) const = 0;
};

#endif // VESSARO_POLICY_FEE_ESTIMATE_SOURCE_H
