// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_RPC_BLOCKCHAIN_FILTERS_H
#define VESSARO_RPC_BLOCKCHAIN_FILTERS_H

#include <kernel/cs_main.h>
#include <rpc/scan_reservation.h>
#include <sync.h>

class CBlockIndex;
class IndexedChain;
class RPCHelpMan;

/** Heights one chunk of a filter scan covers beyond its first. */
inline constexpr int SCAN_CHUNK_HEIGHTS{10'000};

/** Where the chunk that starts at `first_height` ends: SCAN_CHUNK_HEIGHTS further on the active chain,
 *  or the stop block when that is nearer or when the chain (shortened meanwhile) has no block there. */
const CBlockIndex& ScanChunkEnd(const IndexedChain& active_chain, int first_height, const CBlockIndex& stop_block)
    EXCLUSIVE_LOCKS_REQUIRED(cs_main);

/** Percent of a scan over `total` heights after `done` of them, truncated; 100 for an empty range. */
int ScanProgress(int total, int done);

/** The reservation of the process's one block-filter scan, held by one call at a time. */
class BlockFiltersScanReserver : private ScanReserver
{
public:
    BlockFiltersScanReserver();

    using ScanReserver::reserve;
    /** Gives it back before the holder ends; throws when this object does not hold it. */
    void release();
};

RPCHelpMan getblockfilter();
RPCHelpMan scanblocks();

#endif // VESSARO_RPC_BLOCKCHAIN_FILTERS_H
