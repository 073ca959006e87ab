// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_KERNEL_CHAIN_H
#define VESSARO_KERNEL_CHAIN_H

#include <interfaces/chain.h>

class CBlock;
class CBlockIndex;

namespace kernel {

/** The block information record of an index entry (may be null) and, optionally, its block. */
interfaces::BlockInfo BlockInfoFromIndex(const CBlockIndex* index, const CBlock* data);

} // namespace kernel

#endif // VESSARO_KERNEL_CHAIN_H
