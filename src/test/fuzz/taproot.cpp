// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <pubkey.h>
#include <script/interpreter.h>
#include <script/taproot.h>
#include <uint256.h>

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace {

/** Reads bytes from the front of the input; short reads give what is left. */
class Input
{
public:
    Input(const uint8_t* data, size_t size) : m_rest{data, size} {}
    bool empty() const { return m_rest.empty(); }
    uint8_t Byte()
    {
        if (m_rest.empty()) return 0;
        const uint8_t b = m_rest[0];
        m_rest = m_rest.subspan(1);
        return b;
    }
    std::vector<unsigned char> Bytes(size_t n)
    {
        n = std::min(n, m_rest.size());
        std::vector<unsigned char> out(m_rest.begin(), m_rest.begin() + n);
        m_rest = m_rest.subspan(n);
        return out;
    }

private:
    std::span<const uint8_t> m_rest;
};

uint256 HashFrom(Input& in)
{
    std::vector<unsigned char> bytes = in.Bytes(32);
    bytes.resize(32);
    return uint256{std::span<const unsigned char, 32>{bytes.data(), 32}};
}

/** The generator's x coordinate, a valid internal key. */
XOnlyPublicKey InternalKey()
{
    static const unsigned char x[32] = {0x79, 0xbe, 0x66, 0x7e, 0xf9, 0xdc, 0xbb, 0xac, 0x55, 0xa0, 0x62,
                                        0x95, 0xce, 0x87, 0x0b, 0x07, 0x02, 0x9b, 0xfc, 0xdb, 0x2d, 0xce,
                                        0x28, 0xd9, 0x59, 0xf2, 0x81, 0x5b, 0x16, 0xf8, 0x17, 0x98};
    return XOnlyPublicKey{std::span<const unsigned char, 32>{x, 32}};
}

} // namespace

// Input: up to 64 tree entries, each a depth byte (0..9), a flags byte (bit 0: hidden branch,
// bit 1: untracked leaf, bit 7: end of the tree), then either a 32-byte hash or a leaf-version
// byte, a length byte and the script. What follows the tree is a list of extra control blocks
// (a leaf index byte, a length byte, the bytes) mixed into the spend data before recovery.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in{data, size};
    TaprootBuilder builder;
    std::vector<int> depths;
    std::vector<std::pair<std::vector<unsigned char>, int>> leaves;
    bool only_tracked_leaves = true;
    for (int i = 0; i < 64 && !in.empty(); ++i) {
        const int depth = in.Byte() % 10;
        const uint8_t flags = in.Byte();
        if (flags & 0x80) break;
        depths.push_back(depth);
        if (flags & 1) {
            builder.AddHiddenBranch(depth, HashFrom(in));
            only_tracked_leaves = false;
        } else {
            const int version = in.Byte() & TAPROOT_LEAF_MASK;
            std::vector<unsigned char> script = in.Bytes(in.Byte());
            const bool track = !(flags & 2);
            only_tracked_leaves &= track;
            builder.AddLeaf(depth, script, version, track);
            leaves.emplace_back(std::move(script), version);
        }
    }
    const bool shallow = std::all_of(depths.begin(), depths.end(), [](int d) { return d <= TAPROOT_TREE_MAX_DEPTH; });
    if (shallow) assert(builder.IsComplete() == TaprootBuilder::ValidDepths(depths));
    if (!builder.IsComplete()) return 0;

    const XOnlyPublicKey internal = InternalKey();
    builder.FinishTree(internal);
    const XOnlyPublicKey output = builder.OutputDestination();
    TaprootSpendInfo info = builder.GetSpendInfo();
    assert(builder.LeafTuples().size() <= leaves.size());

    // Every control block proves its leaf against the output key.
    for (const auto& [leaf, controls] : info.leaf_controls) {
        const uint256 leaf_hash = TaprootLeafHash(static_cast<uint8_t>(leaf.second), leaf.first);
        for (const auto& control : controls) {
            assert(control.size() >= TAPROOT_CONTROL_BASE_SIZE && control.size() <= TAPROOT_CONTROL_MAX_SIZE);
            assert(TaprootMerkleRootFromControl(control, leaf_hash) == info.tree_root);
            const uint256* root = info.tree_root.IsNull() ? nullptr : &info.tree_root;
            assert(output.VerifyTapTweak(internal, root, control[0] & 1));
        }
    }

    const auto recovered = RecoverTaprootTree(info, output);
    if (only_tracked_leaves && shallow) assert(recovered.has_value());

    // Foreign control blocks must never break recovery of what the data prove.
    while (!in.empty() && !leaves.empty()) {
        const auto& leaf = leaves[in.Byte() % leaves.size()];
        info.leaf_controls[leaf].insert(in.Bytes(in.Byte()));
    }
    for (const auto& result : {recovered, RecoverTaprootTree(info, output)}) {
        if (!result) continue;
        // A recovered tree rebuilds the same output.
        std::vector<int> rebuilt_depths;
        TaprootBuilder rebuilt;
        for (const auto& [depth, script, version] : *result) {
            rebuilt_depths.push_back(depth);
            rebuilt.AddLeaf(depth, script, version);
        }
        assert(TaprootBuilder::ValidDepths(rebuilt_depths));
        assert(rebuilt.IsComplete());
        rebuilt.FinishTree(internal);
        assert(rebuilt.OutputDestination() == builder.OutputDestination());
    }
    return 0;
}
