// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_KERNEL_MEMPOOL_REMOVAL_REASON_H
#define VESSARO_KERNEL_MEMPOOL_REMOVAL_REASON_H

#include <string>

/** Why a transaction left the memory pool. */
enum class MemPoolRemovalReason {
    EXPIRY = 0,    //!< expired from the pool
    SIZELIMIT = 1, //!< evicted to respect the pool's size limit
    REORG = 2,     //!< no longer valid or final after a reorganisation
    BLOCK = 3,     //!< included in a connected block
    CONFLICT = 4,  //!< conflicts with a transaction of a connected block
    REPLACED = 5,  //!< replaced by a transaction paying more fees
};

/** "expiry", "sizelimit", "reorg", "block", "conflict" or "replaced". */
std::string RemovalReasonToString(const MemPoolRemovalReason& r) noexcept;

#endif // VESSARO_KERNEL_MEMPOOL_REMOVAL_REASON_H
