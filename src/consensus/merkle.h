// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_CONSENSUS_MERKLE_H
#define VESSARO_CONSENSUS_MERKLE_H

#include <primitives/block.h>
#include <uint256.h>

#include <cstdint>
#include <vector>

/**
 * The merkle root of a list of hashes: pairs are double-SHA-256 hashed level by level, an odd last
 * hash being paired with itself; an empty list gives zero. The list is taken by value and used as
 * scratch space.
 *
 * Because an odd last hash is duplicated, a list ending in two equal hashes has the same root as
 * the list without the last one. When `mutated` is given it reports whether any level had two equal
 * hashes in a pair position, which is how such a forged duplicate is detected; without it no
 * comparisons are made.
 */
uint256 MerkleRootOf(std::vector<uint256> hashes, bool* mutated = nullptr);

/** The merkle root over the txids of the block's transactions, in block order. */
uint256 BlockTxMerkleRoot(const CBlock& block, bool* mutated = nullptr);

/**
 * The merkle root over the wtxids of the block's transactions, the coinbase's being replaced by
 * zero (the coinbase commits to this root, so it cannot contain its own wtxid). The block must
 * hold at least one transaction.
 */
uint256 BlockWtxidMerkleRoot(const CBlock& block, bool* mutated = nullptr);

/**
 * The sibling hashes that lead from the leaf at `position` to the root, leaf level first, computed
 * in constant memory besides `path`. Empty for a single leaf, an empty list or a position past the
 * last leaf.
 */
void MerklePathOf(const std::vector<uint256>& leaves, uint32_t position, std::vector<uint256>& path);

/** The merkle path over the block's txids for the transaction at `position` (0: the coinbase). */
std::vector<uint256> BlockMerklePath(const CBlock& block, uint32_t position);

#endif // VESSARO_CONSENSUS_MERKLE_H
