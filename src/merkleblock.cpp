// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <merkleblock.h>

#include <crypto/sha256.h>
#include <util/check.h>

#include <algorithm>
#include <cstring>

namespace {

/** The double SHA-256 of the 64 bytes left || right: the hash of an inner node. */
uint256 NodeHash(const uint256& left, const uint256& right)
{
    unsigned char buf[64];
    std::memcpy(buf, left.data(), 32);
    std::memcpy(buf + 32, right.data(), 32);
    uint256 result;
    Sha256D64Batch(result.data(), buf, 1);
    return result;
}

/** Whether the transaction has an output committing to the block's witness root. */
bool HasWitnessCommitment(const CTransaction& coinbase)
{
    static constexpr unsigned char COMMITMENT_HEADER[6]{0x6a, 0x24, 0xaa, 0x21, 0xa9, 0xed};
    return std::any_of(coinbase.vout.begin(), coinbase.vout.end(), [](const CTxOut& out) {
        const CScript& script = out.scriptPubKey;
        return script.size() >= 38 && std::equal(std::begin(COMMITMENT_HEADER), std::end(COMMITMENT_HEADER), script.begin());
    });
}

} // namespace

std::vector<unsigned char> BitsToBytes(const std::vector<bool>& bits)
{
    std::vector<unsigned char> bytes((bits.size() + 7) / 8);
    for (size_t p = 0; p < bits.size(); ++p) {
        bytes[p / 8] |= static_cast<unsigned char>(bits[p] << (p % 8));
    }
    return bytes;
}

std::vector<bool> BytesToBits(const std::vector<unsigned char>& bytes)
{
    std::vector<bool> bits(bytes.size() * 8);
    for (size_t p = 0; p < bits.size(); ++p) {
        bits[p] = (bytes[p / 8] >> (p % 8)) & 1;
    }
    return bits;
}

int PartialMerkleTree::TreeHeight() const
{
    int height = 0;
    while (TreeWidth(height) > 1) ++height;
    return height;
}

uint256 PartialMerkleTree::SubtreeHash(int height, uint32_t pos, const std::vector<uint256>& vTxid) const
{
    Assert(vTxid.size() != 0);
    if (height == 0) return vTxid[pos];
    const uint256 left = SubtreeHash(height - 1, pos * 2, vTxid);
    if (pos * 2 + 1 < TreeWidth(height - 1)) {
        return NodeHash(left, SubtreeHash(height - 1, pos * 2 + 1, vTxid));
    }
    return NodeHash(left, left);
}

void PartialMerkleTree::BuildNode(int height, uint32_t pos, const std::vector<uint256>& vTxid, const std::vector<bool>& matches)
{
    // Whether a leaf under this node is matched.
    const uint64_t first = uint64_t{pos} << height;
    const uint64_t end = std::min<uint64_t>(uint64_t{pos + 1} << height, total_transactions);
    bool parent_of_match = false;
    for (uint64_t p = first; p < end && !parent_of_match; ++p) {
        parent_of_match = matches[p];
    }
    flag_bits.push_back(parent_of_match);
    if (height == 0 || !parent_of_match) {
        hashes.push_back(SubtreeHash(height, pos, vTxid));
        return;
    }
    BuildNode(height - 1, pos * 2, vTxid, matches);
    if (pos * 2 + 1 < TreeWidth(height - 1)) {
        BuildNode(height - 1, pos * 2 + 1, vTxid, matches);
    }
}

PartialMerkleTree::PartialMerkleTree(const std::vector<uint256>& vTxid, const std::vector<bool>& matches)
    : total_transactions{static_cast<uint32_t>(vTxid.size())}, bad{false}
{
    Assert(vTxid.size() != 0);
    Assert(vTxid.size() == matches.size());
    Assert(vTxid.size() <= UINT32_MAX);
    BuildNode(TreeHeight(), 0, vTxid, matches);
}

uint256 PartialMerkleTree::ExtractNode(int height, uint32_t pos, size_t& bits_used, size_t& hashes_used,
                                       std::vector<uint256>& matched, std::vector<uint32_t>& positions)
{
    if (bits_used >= flag_bits.size()) {
        bad = true;
        return uint256{};
    }
    const bool parent_of_match = flag_bits[bits_used++];
    if (height == 0 || !parent_of_match) {
        if (hashes_used >= hashes.size()) {
            bad = true;
            return uint256{};
        }
        const uint256& hash = hashes[hashes_used++];
        if (height == 0 && parent_of_match) {
            matched.push_back(hash);
            positions.push_back(pos);
        }
        return hash;
    }
    const uint256 left = ExtractNode(height - 1, pos * 2, bits_used, hashes_used, matched, positions);
    if (pos * 2 + 1 < TreeWidth(height - 1)) {
        const uint256 right = ExtractNode(height - 1, pos * 2 + 1, bits_used, hashes_used, matched, positions);
        // Two equal children would let a proof claim transactions that the block does not have:
        // the tree of a list whose last hashes are duplicated has the root of the shorter list.
        if (right == left) bad = true;
        return NodeHash(left, right);
    }
    return NodeHash(left, left);
}

uint256 PartialMerkleTree::ExtractMatches(std::vector<uint256>& matched, std::vector<uint32_t>& positions)
{
    matched.clear();
    if (total_transactions == 0) return uint256{};
    if (total_transactions > MAX_TRANSACTIONS) return uint256{};
    // Every leaf contributes at most one hash, and every hash is reached through a flag bit.
    if (hashes.size() > total_transactions) return uint256{};
    if (flag_bits.size() < hashes.size()) return uint256{};

    size_t bits_used = 0;
    size_t hashes_used = 0;
    const uint256 root = ExtractNode(TreeHeight(), 0, bits_used, hashes_used, matched, positions);
    if (bad) return uint256{};
    // Flag bits are sent in whole bytes, so only the last byte may hold unused bits.
    if ((bits_used + 7) / 8 != (flag_bits.size() + 7) / 8) return uint256{};
    if (hashes_used != hashes.size()) return uint256{};
    return root;
}

MerkleProofBlock::MerkleProofBlock(const CBlock& block, const std::set<Txid>& txids, bool witness)
    : header{block}
{
    std::vector<bool> matches;
    matches.reserve(block.vtx.size());
    for (const CTransactionRef& tx : block.vtx) {
        matches.push_back(txids.contains(tx->GetHash()));
    }
    BuildTrees(block, std::move(matches), witness);
}

MerkleProofBlock MerkleProofBlock::FromFilter(const CBlock& block, const std::function<bool(const CTransaction&)>& matches_filter,
                                              bool witness)
{
    MerkleProofBlock proof;
    proof.header = block;
    std::vector<bool> matches;
    matches.reserve(block.vtx.size());
    for (uint32_t i = 0; i < block.vtx.size(); ++i) {
        const CTransaction& tx = *block.vtx[i];
        const bool match = matches_filter(tx);
        if (match) proof.matched_txs.emplace_back(i, tx.GetHash());
        matches.push_back(match);
    }
    proof.BuildTrees(block, std::move(matches), witness);
    return proof;
}

void MerkleProofBlock::BuildTrees(const CBlock& block, std::vector<bool> matches, bool witness)
{
    // Every block has its coinbase.
    Assert(!block.vtx.empty());
    std::vector<uint256> txid_leaves;
    txid_leaves.reserve(block.vtx.size());
    for (const CTransactionRef& tx : block.vtx) {
        txid_leaves.push_back(tx->GetHash().ToUint256());
    }

    if (witness) {
        // The coinbase cannot contain its own witness id, so its slot is zero.
        std::vector<uint256> wtxid_leaves;
        wtxid_leaves.reserve(block.vtx.size());
        wtxid_leaves.emplace_back();
        for (size_t i = 1; i < block.vtx.size(); ++i) {
            wtxid_leaves.push_back(block.vtx[i]->GetWitnessTxid().ToUint256());
        }

        coinbase_matched = matches[0];
        m_gentx = block.vtx[0];
        if (HasWitnessCommitment(*m_gentx)) {
            // The commitment in the proven coinbase binds the witness tree, so the txid tree only
            // has to prove the coinbase.
            witness_tree = PartialMerkleTree{wtxid_leaves, matches};
            std::fill(matches.begin(), matches.end(), false);
        }
        matches[0] = true;
    }

    tx_tree = PartialMerkleTree{txid_leaves, matches};
}
