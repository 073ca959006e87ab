// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_INTERFACES_CHAIN_H
#define VESSARO_INTERFACES_CHAIN_H

#include <uint256.h>

#include <cstdint>

class CBlock;
class CBlockUndo;

namespace interfaces {

/** A block's hash and height. */
struct BlockRef {
    uint256 hash;
    int height = -1;
};

/**
 * What chain notifications and the indexes learn about one block. It refers to the hashes and
 * the block instead of copying them, so it must not outlive the index entry or block it was
 * built from.
 */
struct BlockInfo {
    const uint256& hash;
    const uint256* prev_hash = nullptr;
    int height = -1;
    int file_number = -1;
    unsigned data_pos = 0;
    const CBlock* data = nullptr;
    const CBlockUndo* undo_data = nullptr;
    //! Highest block time of the chain up to this block.
    unsigned chain_time_max = 0;

    explicit BlockInfo(const uint256& hash_in) : hash{hash_in} {}
};

} // namespace interfaces

#endif // VESSARO_INTERFACES_CHAIN_H
