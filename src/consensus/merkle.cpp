// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <consensus/merkle.h>

#include <crypto/sha256.h>

#include <array>
#include <cstring>

static_assert(sizeof(uint256) == 32, "merkle levels are hashed in place as packed 32-byte hashes");

namespace {

/** The double SHA-256 of the 64 bytes a || b. */
uint256 HashPair(const uint256& a, const uint256& b)
{
    unsigned char buf[64];
    std::memcpy(buf, a.data(), 32);
    std::memcpy(buf + 32, b.data(), 32);
    uint256 result;
    Sha256D64Batch(result.data(), buf, 1);
    return result;
}

} // namespace

uint256 MerkleRootOf(std::vector<uint256> hashes, bool* mutated)
{
    bool mutation = false;
    while (hashes.size() > 1) {
        if (mutated) {
            for (size_t pos = 0; pos + 1 < hashes.size(); pos += 2) {
                if (hashes[pos] == hashes[pos + 1]) {
                    mutation = true;
                    break;
                }
            }
        }
        if (hashes.size() & 1) {
            hashes.push_back(hashes.back());
        }
        // One level in place: each packed pair of 32-byte hashes becomes the hash of the pair.
        Sha256D64Batch(hashes[0].data(), hashes[0].data(), hashes.size() / 2);
        hashes.resize(hashes.size() / 2);
    }
    if (mutated) *mutated = mutation;
    if (hashes.empty()) return uint256{};
    return hashes[0];
}

uint256 BlockTxMerkleRoot(const CBlock& block, bool* mutated)
{
    std::vector<uint256> leaves;
    // One spare slot: an odd level duplicates its last hash without reallocating.
    leaves.reserve(block.vtx.size() + 1);
    for (const auto& tx : block.vtx) {
        leaves.push_back(tx->GetHash().ToUint256());
    }
    return MerkleRootOf(std::move(leaves), mutated);
}

uint256 BlockWtxidMerkleRoot(const CBlock& block, bool* mutated)
{
    std::vector<uint256> leaves;
    leaves.reserve(block.vtx.size() + 1);
    leaves.emplace_back(); // the coinbase
    for (size_t i = 1; i < block.vtx.size(); ++i) {
        leaves.push_back(block.vtx[i]->GetWitnessTxid().ToUint256());
    }
    return MerkleRootOf(std::move(leaves), mutated);
}

void MerklePathOf(const std::vector<uint256>& leaves, uint32_t position, std::vector<uint256>& path)
{
    path.clear();
    if (leaves.empty()) return;

    // count never exceeds 2^32 (at most 2^32 leaves), so levels 0..32 suffice; it is kept in 64
    // bits so that the last leaf of a full 2^32 list does not wrap it.
    uint64_t count = 0;
    std::array<uint256, 33> inner{};
    int match_level = -1;
    const auto bit = [](int level) { return uint64_t{1} << level; };

    // Fold every leaf into the stack of complete subtree roots, one per level.
    while (count < leaves.size()) {
        uint256 h = leaves[count];
        bool matched = count == position;
        ++count;
        int level = 0;
        for (; !(count & bit(level)); ++level) {
            if (matched) {
                path.push_back(inner[level]);
            } else if (match_level == level) {
                path.push_back(h);
                matched = true;
            }
            h = HashPair(inner[level], h);
        }
        inner[level] = h;
        if (matched) match_level = level;
    }

    // Finish up the right edge, pairing each odd subtree root with itself.
    int level = 0;
    while (!(count & bit(level))) ++level;
    uint256 h = inner[level];
    bool matched = match_level == level;
    while (count != bit(level)) {
        if (matched) path.push_back(h);
        h = HashPair(h, h);
        count += bit(level);
        ++level;
        while (!(count & bit(level))) {
            if (matched) {
                path.push_back(inner[level]);
            } else if (match_level == level) {
                path.push_back(h);
                matched = true;
            }
            h = HashPair(inner[level], h);
            ++level;
        }
    }
}

std::vector<uint256> BlockMerklePath(const CBlock& block, uint32_t position)
{
    std::vector<uint256> leaves;
    leaves.reserve(block.vtx.size());
    for (const auto& tx : block.vtx) {
        leaves.push_back(tx->GetHash().ToUint256());
    }
    std::vector<uint256> path;
    MerklePathOf(leaves, position, path);
    return path;
}
