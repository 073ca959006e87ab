// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_SCRIPT_TAPROOT_H
#define VESSARO_SCRIPT_TAPROOT_H

#include <addresstype.h>
#include <pubkey.h>
#include <script/interpreter.h>
#include <uint256.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

/**
 * Deepest leaf that tree descriptions (descriptors, PSBT tree records) may give, and so the most
 * path hashes a control block may carry when a tree is rebuilt from spend data. Script validation
 * and the builder itself allow far deeper trees.
 */
inline constexpr int TAPROOT_TREE_MAX_DEPTH = 7;

/** Orders byte strings shorter first, then bytewise: the order of control blocks in a set. */
struct ShorterFirstBytes {
    bool operator()(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) const
    {
        if (a.size() != b.size()) return a.size() < b.size();
        return a < b;
    }
};

/** The control blocks that prove one leaf script. */
using TaprootControlBlocks = std::set<std::vector<unsigned char>, ShorterFirstBytes>;

/** A leaf script with its version; ordered by script bytes, then version. */
using TaprootLeafKey = std::pair<std::vector<unsigned char>, int>;

/** What spending a taproot output through its script tree needs. */
struct TaprootSpendInfo {
    /** The internal key; all zero when unknown. */
    XOnlyPublicKey inner_key;
    /** The merkle root; all zero for an output without script tree, or when unknown. */
    uint256 tree_root;
    /** Every known control block of every known leaf script. */
    std::map<TaprootLeafKey, TaprootControlBlocks> leaf_controls;

    /**
     * Takes what this one lacks from `other`: its internal key and root when ours are zero, and
     * its control blocks. Blocks already held here stay behind in `other`; a conflicting key or
     * root keeps ours.
     */
    void MergeFrom(TaprootSpendInfo&& other);

    friend bool operator==(const TaprootSpendInfo&, const TaprootSpendInfo&) = default;
};

/** A leaf whose script the builder keeps, with the sibling hashes that lead from it to the root. */
struct TaprootTreeLeaf {
    std::vector<unsigned char> script;
    int leaf_version{0};
    /** The leaf's sibling first, then the siblings of each ancestor up to depth 1. */
    std::vector<uint256> merkle_branch;
};

/** A finished subtree: its hash and the tracked leaves below it. */
struct TaprootTreeNode {
    uint256 hash;
    std::vector<TaprootTreeLeaf> leaves;
};

/**
 * Builds a taproot script tree from leaves and hidden branches given depth first, each with its
 * depth, and derives the output key and the spend data of the finished tree.
 *
 * Input in a wrong order or of a wrong shape does not fail at once: it marks the builder as not
 * well formed, later additions are ignored, and IsComplete answers false. Breaking a stated
 * precondition (depth range, leaf version bits, finishing or reading an incomplete tree) is a
 * programming error and stops the process.
 */
class TaprootBuilder
{
public:
    /** A tracked leaf as descriptors list it: depth, leaf version, script. */
    using LeafTuple = std::tuple<uint8_t, uint8_t, std::vector<unsigned char>>;

    /** Whether the depths, in order, describe a complete tree of depth at most TAPROOT_TREE_MAX_DEPTH. */
    static bool ValidDepths(const std::vector<int>& depths);

    /**
     * Adds a leaf at `depth` (0..TAPROOT_CONTROL_MAX_NODE_COUNT). The leaf version must have no bit
     * outside TAPROOT_LEAF_MASK. With `track` the script is kept for spend data and leaf tuples.
     */
    TaprootBuilder& AddLeaf(int depth, std::span<const unsigned char> script, int leaf_version, bool track = true);
    /** Adds a subtree known only by its hash. */
    TaprootBuilder& AddHiddenBranch(int depth, const uint256& hash);
    /** Sets the internal key and computes the output key. The tree must be complete and the key valid. */
    TaprootBuilder& FinishTree(const XOnlyPublicKey& internal_key);

    /** Well formed, and either empty or reduced to one root. */
    bool IsComplete() const
    {
        return m_well_formed && (m_branch.empty() || (m_branch.size() == 1 && m_branch[0].has_value()));
    }

    /** The output of the finished tree. */
    WitnessV1Taproot OutputDestination() const { return WitnessV1Taproot{m_output_key}; }

    /** The spend data of a finished tree. */
    TaprootSpendInfo GetSpendInfo() const;
    /** The tracked leaves of a complete tree, in the tree's leaf order. */
    std::vector<LeafTuple> LeafTuples() const;

private:
    static TaprootTreeNode CombineNodes(TaprootTreeNode&& a, TaprootTreeNode&& b);
    void InsertNode(TaprootTreeNode&& node, int depth);

    bool m_well_formed{true};
    /** Subtrees waiting for their right sibling, by depth. */
    std::vector<std::optional<TaprootTreeNode>> m_branch;
    XOnlyPublicKey m_inner_key;
    XOnlyPublicKey m_output_key;
    bool m_output_parity{false};
};

/** One leaf of a rebuilt tree: depth, script, leaf version. */
using TaprootTreeEntry = std::tuple<int, std::vector<unsigned char>, int>;

/**
 * Rebuilds the complete leaf list of the tree behind `output_key` from spend data alone, leaves
 * in depth-first order, left subtree first. Nothing when the data do not lead to that output key,
 * conflict, or do not cover the whole tree; control blocks that do not belong to the tree are
 * ignored. Spend data without a tree give an empty list.
 */
std::optional<std::vector<TaprootTreeEntry>> RecoverTaprootTree(const TaprootSpendInfo& spend_info,
                                                                const XOnlyPublicKey& output_key);

#endif // VESSARO_SCRIPT_TAPROOT_H
