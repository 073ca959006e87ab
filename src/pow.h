// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_POW_H
#define VESSARO_POW_H

#include <arith_uint256.h>
#include <consensus/params.h>
#include <uint256.h>

#include <cstdint>
#include <optional>

class CBlockHeader;
class CBlockIndex;

/**
 * The compact target a block following `last` (never null) must carry: the parent's target
 * without retargeting, the limit for a late block where test chains allow it, and otherwise the
 * anchored exponential rule measured from the chain's first block.
 */
uint32_t NextWorkRequired(const CBlockIndex* last, const CBlockHeader& header, const Consensus::Params& params);

/**
 * The anchor's target scaled by 2^((elapsed - scheduled) / half-life), in 16-bit fixed point, kept
 * between 1 and the proof-of-work limit. `elapsed` runs from the anchor to `last`; the schedule
 * allows one target spacing per block including the one being made.
 */
uint32_t AnchoredNextWork(const CBlockIndex* last, const Consensus::Params& params, const CBlockIndex* anchor);

/** The target of a compact value, or nothing when it is negative, zero, overflows or exceeds
 *  the limit. */
std::optional<arith_uint256> DeriveTarget(uint32_t nBits, const uint256& pow_limit);

/** Whether the hash, read as a number, is at most the usable target of nBits. */
bool CheckProofOfWork(const uint256& hash, uint32_t nBits, const Consensus::Params& params);

/** Whether a header chain may go from one target to another. The target may change at every
 *  block, so every transition is allowed. */
bool DifficultyTransitionAllowed(const Consensus::Params& params, int64_t height, uint32_t old_nbits, uint32_t new_nbits);

#endif // VESSARO_POW_H
