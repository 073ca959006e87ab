// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_CONSENSUS_CONSENSUS_H
#define VESSARO_CONSENSUS_CONSENSUS_H

#include <cstddef>
#include <cstdint>

/** The largest block weight (and the largest transaction weight). */
inline constexpr int64_t MAX_BLOCK_WEIGHT{4'000'000};
/** Weight units per byte of non-witness data (per virtual byte); also the scale of legacy
 *  signature operations. */
inline constexpr int64_t WITNESS_SCALE_FACTOR{4};
/** Blocks a coinbase output waits before it can be spent. */
inline constexpr int COINBASE_MATURITY{4'320};
/** Lock times below this are block heights, from it on median times. */
inline constexpr uint32_t LOCKTIME_THRESHOLD{500'000'000};
/** Lock-time flag bit: enforce relative lock times of version-2 transactions. */
inline constexpr int LOCKTIME_VERIFY_SEQUENCE{1 << 0};

/** Coinbase input script length limits, inclusive. */
inline constexpr size_t MIN_COINBASE_SCRIPT_SIZE{2};
inline constexpr size_t MAX_COINBASE_SCRIPT_SIZE{100};

#endif // VESSARO_CONSENSUS_CONSENSUS_H
