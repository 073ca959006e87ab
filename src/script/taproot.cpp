// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <script/taproot.h>

#include <util/check.h>

#include <memory>

void TaprootSpendInfo::MergeFrom(TaprootSpendInfo&& other)
{
    if (inner_key.IsNull()) inner_key = other.inner_key;
    if (tree_root.IsNull()) tree_root = other.tree_root;
    for (auto& [leaf, controls] : other.leaf_controls) {
        // set::merge moves only the blocks we lack; duplicates stay in `other`.
        leaf_controls[leaf].merge(controls);
    }
}

bool TaprootBuilder::ValidDepths(const std::vector<int>& depths)
{
    // Insertion replayed with one presence bit per depth in place of whole subtrees.
    std::vector<bool> branch;
    for (int depth : depths) {
        if (depth < 0 || depth > TAPROOT_TREE_MAX_DEPTH) return false;
        if (static_cast<size_t>(depth) + 1 < branch.size()) return false;
        while (branch.size() > static_cast<size_t>(depth) && branch[depth]) {
            branch.pop_back();
            if (depth == 0) return false;
            --depth;
        }
        if (branch.size() <= static_cast<size_t>(depth)) branch.resize(static_cast<size_t>(depth) + 1);
        Assert(!branch[depth]);
        branch[depth] = true;
    }
    return branch.empty() || (branch.size() == 1 && branch[0]);
}

TaprootTreeNode TaprootBuilder::CombineNodes(TaprootTreeNode&& a, TaprootTreeNode&& b)
{
    TaprootTreeNode ret;
    ret.hash = TaprootBranchHash(a.hash, b.hash);
    ret.leaves = std::move(a.leaves);
    for (auto& leaf : ret.leaves) leaf.merkle_branch.push_back(b.hash);
    ret.leaves.reserve(ret.leaves.size() + b.leaves.size());
    for (auto& leaf : b.leaves) {
        leaf.merkle_branch.push_back(a.hash);
        ret.leaves.push_back(std::move(leaf));
    }
    return ret;
}

void TaprootBuilder::InsertNode(TaprootTreeNode&& node, int depth)
{
    Assert(depth >= 0 && (size_t)depth <= TAPROOT_CONTROL_MAX_NODE_COUNT);
    // A shallower node while a deeper subtree still waits for its sibling breaks depth-first order.
    if (static_cast<size_t>(depth) + 1 < m_branch.size()) {
        m_well_formed = false;
        return;
    }
    // The node completes every waiting left sibling on its way up.
    while (m_well_formed && m_branch.size() > static_cast<size_t>(depth) && m_branch[depth].has_value()) {
        node = CombineNodes(std::move(node), std::move(*m_branch[depth]));
        m_branch.pop_back();
        if (depth == 0) {
            // The tree already had a root.
            m_well_formed = false;
            return;
        }
        --depth;
    }
    if (m_well_formed) {
        if (m_branch.size() <= static_cast<size_t>(depth)) m_branch.resize(static_cast<size_t>(depth) + 1);
        Assert(!m_branch[depth].has_value());
        m_branch[depth] = std::move(node);
    }
}

TaprootBuilder& TaprootBuilder::AddLeaf(int depth, std::span<const unsigned char> script, int leaf_version, bool track)
{
    Assert((leaf_version & ~TAPROOT_LEAF_MASK) == 0);
    if (!m_well_formed) return *this;
    TaprootTreeNode node;
    node.hash = TaprootLeafHash(static_cast<uint8_t>(leaf_version), script);
    if (track) node.leaves.push_back(TaprootTreeLeaf{{script.begin(), script.end()}, leaf_version, {}});
    InsertNode(std::move(node), depth);
    return *this;
}

TaprootBuilder& TaprootBuilder::AddHiddenBranch(int depth, const uint256& hash)
{
    if (!m_well_formed) return *this;
    TaprootTreeNode node;
    node.hash = hash;
    InsertNode(std::move(node), depth);
    return *this;
}

TaprootBuilder& TaprootBuilder::FinishTree(const XOnlyPublicKey& internal_key)
{
    Assert(IsComplete());
    m_inner_key = internal_key;
    const uint256* root = m_branch.empty() ? nullptr : &m_branch[0]->hash;
    const auto ret = m_inner_key.ApplyTapTweak(root);
    Assert(ret.has_value());
    std::tie(m_output_key, m_output_parity) = *ret;
    return *this;
}

TaprootSpendInfo TaprootBuilder::GetSpendInfo() const
{
    Assert(IsComplete());
    Assert(m_output_key.IsFullyValid());
    TaprootSpendInfo spend_info;
    spend_info.inner_key = m_inner_key;
    if (m_branch.empty()) return spend_info;
    const TaprootTreeNode& root = *m_branch[0];
    spend_info.tree_root = root.hash;
    for (const TaprootTreeLeaf& leaf : root.leaves) {
        std::vector<unsigned char> control;
        control.reserve(TAPROOT_CONTROL_BASE_SIZE + TAPROOT_CONTROL_NODE_SIZE * leaf.merkle_branch.size());
        control.push_back(static_cast<unsigned char>(leaf.leaf_version | (m_output_parity ? 1 : 0)));
        control.insert(control.end(), m_inner_key.begin(), m_inner_key.end());
        for (const uint256& hash : leaf.merkle_branch) control.insert(control.end(), hash.begin(), hash.end());
        spend_info.leaf_controls[TaprootLeafKey{leaf.script, leaf.leaf_version}].insert(std::move(control));
    }
    return spend_info;
}

std::vector<TaprootBuilder::LeafTuple> TaprootBuilder::LeafTuples() const
{
    Assert(IsComplete());
    std::vector<LeafTuple> tuples;
    if (m_branch.empty()) return tuples;
    const TaprootTreeNode& root = *m_branch[0];
    tuples.reserve(root.leaves.size());
    for (const TaprootTreeLeaf& leaf : root.leaves) {
        Assert(leaf.merkle_branch.size() <= TAPROOT_CONTROL_MAX_NODE_COUNT);
        tuples.emplace_back(static_cast<uint8_t>(leaf.merkle_branch.size()), static_cast<uint8_t>(leaf.leaf_version),
                            leaf.script);
    }
    return tuples;
}

namespace {

/** A node of a tree being rebuilt from control blocks. Children are created in pairs. */
struct RecoveryNode {
    uint256 hash;
    std::unique_ptr<RecoveryNode> sub[2];
    /** The leaf this node stands for, once it is known to be a leaf. */
    const TaprootLeafKey* leaf{nullptr};
    /** Known to be a leaf or an inner node (see `inner`). */
    bool explored{false};
    bool inner{false};
    /** Walked in the current pass of the final listing. */
    bool done{false};
};

bool PlaceControlBlock(RecoveryNode& root, const TaprootLeafKey& leaf, const std::vector<unsigned char>& control,
                       const uint256& leaf_hash)
{
    const size_t path_len = (control.size() - TAPROOT_CONTROL_BASE_SIZE) / TAPROOT_CONTROL_NODE_SIZE;
    RecoveryNode* node = &root;
    // The path hashes run from the leaf upwards; walk them from the root down.
    for (size_t i = path_len; i-- > 0;) {
        const unsigned char* p = control.data() + TAPROOT_CONTROL_BASE_SIZE + TAPROOT_CONTROL_NODE_SIZE * i;
        const uint256 path_hash{std::span<const unsigned char, 32>{p, 32}};
        if (node->explored && !node->inner) return false; // a known leaf cannot have children
        if (node->sub[0]) {
            // Children are unordered: pick the one that already holds the hash, else a free one.
            int side = -1;
            for (int j = 0; j < 2; ++j) {
                if (node->sub[j]->hash == path_hash ||
                    (node->sub[j]->hash.IsNull() && node->sub[1 - j]->hash != path_hash)) {
                    side = j;
                    break;
                }
            }
            if (side < 0) return false;
            node->sub[side]->hash = path_hash;
            node = node->sub[1 - side].get();
        } else {
            node->explored = true;
            node->inner = true;
            node->sub[0] = std::make_unique<RecoveryNode>();
            node->sub[1] = std::make_unique<RecoveryNode>();
            node->sub[1]->hash = path_hash;
            node = node->sub[0].get();
        }
    }
    if (node->sub[0]) return false; // a known inner node cannot be a leaf
    node->explored = true;
    node->inner = false;
    node->leaf = &leaf;
    node->hash = leaf_hash;
    return true;
}

} // namespace

std::optional<std::vector<TaprootTreeEntry>> RecoverTaprootTree(const TaprootSpendInfo& spend_info,
                                                                const XOnlyPublicKey& output_key)
{
    const uint256* root_hash = spend_info.tree_root.IsNull() ? nullptr : &spend_info.tree_root;
    const auto tweaked = spend_info.inner_key.ApplyTapTweak(root_hash);
    if (!tweaked || tweaked->first != output_key) return std::nullopt;
    std::vector<TaprootTreeEntry> ret;
    if (root_hash == nullptr) return ret;

    RecoveryNode root;
    root.hash = spend_info.tree_root;
    constexpr size_t max_control_size = TAPROOT_CONTROL_BASE_SIZE + TAPROOT_CONTROL_NODE_SIZE * TAPROOT_TREE_MAX_DEPTH;
    for (const auto& [leaf, controls] : spend_info.leaf_controls) {
        const int leaf_version = leaf.second;
        const std::vector<unsigned char>& script = leaf.first;
        if (leaf_version < 0 || leaf_version > 0xff || (leaf_version & 1)) continue;
        const uint256 leaf_hash = TaprootLeafHash(static_cast<uint8_t>(leaf_version), script);
        for (const auto& control : controls) {
            if (control.size() < TAPROOT_CONTROL_BASE_SIZE || control.size() > max_control_size ||
                (control.size() - TAPROOT_CONTROL_BASE_SIZE) % TAPROOT_CONTROL_NODE_SIZE != 0) {
                continue;
            }
            if ((control[0] & TAPROOT_LEAF_MASK) != leaf_version) continue;
            if (TaprootMerkleRootFromControl(control, leaf_hash) != spend_info.tree_root) continue;
            if (!PlaceControlBlock(root, leaf, control, leaf_hash)) return std::nullopt;
        }
    }

    // List the leaves depth first. Every node must be known by now, or the tree is incomplete.
    std::vector<RecoveryNode*> stack{&root};
    while (!stack.empty()) {
        RecoveryNode& node = *stack.back();
        if (!node.explored) return std::nullopt;
        if (!node.inner) {
            ret.emplace_back(static_cast<int>(stack.size()) - 1, node.leaf->first, node.leaf->second);
            node.done = true;
            stack.pop_back();
            continue;
        }
        RecoveryNode& left = *node.sub[0];
        RecoveryNode& right = *node.sub[1];
        // A node first reached as a first child got no hash from the control blocks; once its
        // first child is walked, both children's hashes are known and give it its own.
        if (left.done && node.hash.IsNull() && !right.hash.IsNull()) node.hash = TaprootBranchHash(left.hash, right.hash);
        if (left.done && !right.done && !right.explored && !right.hash.IsNull() &&
            TaprootBranchHash(right.hash, right.hash) == node.hash) {
            // Two identical subtrees: every control block landed in the left one, so the right one
            // is the left one walked again.
            left.done = false;
            right.done = true;
        } else if (left.done && right.done) {
            left.done = false;
            right.done = false;
            node.done = true;
            stack.pop_back();
        } else {
            stack.push_back(left.done ? &right : &left);
        }
    }
    return ret;
}
