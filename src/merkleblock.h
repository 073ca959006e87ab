// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_MERKLEBLOCK_H
#define VESSARO_MERKLEBLOCK_H

#include <primitives/block.h>
#include <primitives/transaction.h>
#include <serialize.h>
#include <uint256.h>
#include <util/check.h>

#include <cstdint>
#include <functional>
#include <set>
#include <utility>
#include <vector>

/** Packs bits eight to a byte, bit p into byte p / 8 at bit position p % 8; the last byte is zero-filled. */
std::vector<unsigned char> BitsToBytes(const std::vector<bool>& bits);

/** Unpacks every bit of every byte, least significant bit first: always 8 bits per byte. */
std::vector<bool> BytesToBits(const std::vector<unsigned char>& bytes);

/**
 * A partial merkle tree (BIP37): proves that some leaves belong to a tree with a given root while
 * carrying only the hashes needed to recompute that root.
 *
 * The tree is walked depth first from the root. Each visited node has one flag bit: whether it lies
 * above a matched leaf. A node whose bit is 0, or a leaf, contributes its hash and its subtree is not
 * visited; a node whose bit is 1 is rebuilt from its children. A node without a right child (the last
 * node of an odd level) pairs its left child with itself.
 */
class PartialMerkleTree
{
public:
    /**
     * The largest transaction count a tree may claim. No block can hold more transactions, and the
     * bound keeps the walk over a tree from a peer small.
     */
    static constexpr uint32_t MAX_TRANSACTIONS = 16666;

    /** Number of leaves. */
    uint32_t total_transactions{0};
    /** One bit per visited node, depth first. */
    std::vector<bool> flag_bits;
    /** The hashes of the unexpanded nodes and of the leaves, depth first. */
    std::vector<uint256> hashes;
    /** Set when a walk found the tree malformed; a default tree counts as malformed. */
    bool bad{true};

    PartialMerkleTree() = default;

    /**
     * A tree over the leaves `vTxid` that proves the leaves whose entry in `matches` is set.
     * Both lists have one entry per leaf, and there is at least one leaf.
     */
    PartialMerkleTree(const std::vector<uint256>& vTxid, const std::vector<bool>& matches);

    /**
     * Walks the tree and returns the merkle root it commits to; the matched leaf hashes are put into
     * `matched` (cleared first) and their leaf positions appended to `positions`, both in leaf order.
     * A malformed tree gives the zero hash; whatever was put into the lists is then meaningless.
     * The caller compares the root with the block header's merkle root.
     */
    uint256 ExtractMatches(std::vector<uint256>& matched, std::vector<uint32_t>& positions);

    /** Number of nodes at level `height` (0: the leaves). */
    uint32_t TreeWidth(int height) const
    {
        // The sum cannot wrap in 64 bits; the result never exceeds total_transactions.
        return static_cast<uint32_t>((uint64_t{total_transactions} + (uint64_t{1} << height) - 1) >> height);
    }

    SERIALIZE_METHODS(PartialMerkleTree, obj)
    {
        READWRITE(obj.total_transactions, obj.hashes);
        std::vector<unsigned char> flag_bytes;
        SER_WRITE(obj, flag_bytes = BitsToBytes(obj.flag_bits));
        READWRITE(flag_bytes);
        SER_READ(obj, obj.flag_bits = BytesToBits(flag_bytes); obj.bad = false);
    }

private:
    /** The smallest height whose level holds at most one node: the root's level. */
    int TreeHeight() const;

    /** The hash of the node at (height, pos), computed from the leaves. */
    uint256 SubtreeHash(int height, uint32_t pos, const std::vector<uint256>& vTxid) const;

    void BuildNode(int height, uint32_t pos, const std::vector<uint256>& vTxid, const std::vector<bool>& matches);

    uint256 ExtractNode(int height, uint32_t pos, size_t& bits_used, size_t& hashes_used,
                        std::vector<uint256>& matched, std::vector<uint32_t>& positions);
};

/**
 * Selects the encoding of a MerkleProofBlock. The plain form is the BIP37 merkle block (header, then
 * the txid tree). The witness form also carries the coinbase, and either the flag telling whether the
 * coinbase was requested or, when the coinbase commits to the witness root, the tree over the block's
 * witness ids; it starts with a marker that tells which of the two follows.
 */
struct MerkleProofFormat {
    bool with_witness{false};
    SER_PARAMS_OPFUNC
};
inline constexpr MerkleProofFormat MERKLE_PROOF_PLAIN{false};
inline constexpr MerkleProofFormat MERKLE_PROOF_WITH_WITNESS{true};

/**
 * A block header with a partial merkle tree proving that some of the block's transactions belong to
 * it.
 *
 * The witness form proves witness ids: the proof carries the coinbase, and when the coinbase holds a
 * witness commitment, a second tree over the witness ids (the coinbase's slot being zero) that the
 * commitment binds; the txid tree then proves only the coinbase. Without a commitment the txid tree
 * proves the requested transactions and the coinbase.
 */
class MerkleProofBlock
{
public:
    /** Witness-form marker: the coinbase-requested flag follows the coinbase. */
    static constexpr uint32_t MARKER_NO_WITNESS_TREE = 0xffffffff;
    /** Witness-form marker: the witness tree follows the coinbase. */
    static constexpr uint32_t MARKER_WITNESS_TREE = 0xfffffffe;

    CBlockHeader header;
    PartialMerkleTree tx_tree;
    /** Witness form only: whether the coinbase itself was requested. */
    bool coinbase_matched{false};
    /** Witness form only: the block's coinbase; null in the plain form. */
    CTransactionRef m_gentx;
    /** Tree over the witness ids; a default tree (no transactions) unless the coinbase commits to them. */
    PartialMerkleTree witness_tree;
    /** Transactions that a connection filter matched, with their positions, in block order. */
    std::vector<std::pair<uint32_t, Txid>> matched_txs;

    MerkleProofBlock() = default;

    /**
     * A proof that the transactions of `block` whose txids are in `txids` belong to it, in the
     * witness form when `witness` is set. Ids that are not in the block are ignored.
     */
    MerkleProofBlock(const CBlock& block, const std::set<Txid>& txids, bool witness);

    /**
     * A proof of the transactions a peer's connection filter matches: `matches` is asked once per
     * transaction in block order (the filter's MatchAndUpdate, which may add outpoints so that later
     * spends match), and each accepted transaction enters matched_txs with its position.
     */
    static MerkleProofBlock FromFilter(const CBlock& block, const std::function<bool(const CTransaction&)>& matches, bool witness);

    SERIALIZE_METHODS(MerkleProofBlock, obj)
    {
        if (SER_PARAMS(MerkleProofFormat).with_witness) {
            SER_WRITE(obj, Assert(obj.m_gentx));
            uint32_t marker{MARKER_NO_WITNESS_TREE};
            SER_WRITE(obj, marker = obj.witness_tree.total_transactions == 0 ? MARKER_NO_WITNESS_TREE : MARKER_WITNESS_TREE);
            READWRITE(marker, obj.header, obj.tx_tree, TX_WITH_WITNESS(obj.m_gentx));
            SER_READ(obj, obj.matched_txs.clear());
            if (marker == MARKER_NO_WITNESS_TREE) {
                READWRITE(obj.coinbase_matched);
                SER_READ(obj, obj.witness_tree = PartialMerkleTree{});
            } else {
                READWRITE(obj.witness_tree);
                SER_READ(obj, obj.coinbase_matched = false);
            }
        } else {
            SER_WRITE(obj, Assert(!obj.m_gentx));
            READWRITE(obj.header, obj.tx_tree);
            SER_READ(obj, obj.coinbase_matched = false; obj.m_gentx.reset(); obj.witness_tree = PartialMerkleTree{};
                     obj.matched_txs.clear());
        }
    }

private:
    /** Fills the trees from the block's transactions and one match bit per transaction. */
    void BuildTrees(const CBlock& block, std::vector<bool> matches, bool witness);
};

#endif // VESSARO_MERKLEBLOCK_H
