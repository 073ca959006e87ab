// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <kernel/chain.h>

#include <chain.h>
#include <kernel/cs_main.h>
#include <sync.h>
#include <uint256.h>

namespace kernel {

interfaces::BlockInfo BlockInfoFromIndex(const CBlockIndex* index, const CBlock* data)
{
    static const uint256 zero{};
    interfaces::BlockInfo info{index ? *index->phashBlock : zero};
    if (index) {
        info.prev_hash = index->pprev ? index->pprev->phashBlock : nullptr;
        info.height = index->nHeight;
        info.chain_time_max = index->chain_time_max;
        // Block storage moves an entry's file position under the main lock.
        LOCK(::cs_main);
        info.file_number = index->nFile;
        info.data_pos = index->nDataPos;
    }
    info.data = data;
    return info;
}

} // namespace kernel
