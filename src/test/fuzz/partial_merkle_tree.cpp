// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <merkleblock.h>
#include <serialize.h>
#include <streams.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ios>
#include <vector>

namespace {

/** Walks a tree as received; whatever the bytes, the walk ends and a success is self-consistent. */
void Extract(PartialMerkleTree tree)
{
    std::vector<uint256> matched;
    std::vector<uint32_t> positions;
    const uint256 root = tree.ExtractMatches(matched, positions);
    if (root.IsNull()) return;
    assert(!tree.bad);
    assert(tree.total_transactions >= 1 && tree.total_transactions <= PartialMerkleTree::MAX_TRANSACTIONS);
    assert(matched.size() == positions.size());
    assert(matched.size() <= tree.hashes.size());
    for (size_t i = 0; i < positions.size(); ++i) {
        assert(positions[i] < tree.total_transactions);
        assert(i == 0 || positions[i - 1] < positions[i]);
    }
}

} // namespace

// Partial merkle trees and merkle proof blocks arrive from RPC callers (proof verification) and
// from wallet imports. Any bytes must fail with a stream error or read into records that write back
// to what was read, and extracting their matches must never crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const unsigned char> input{data, size};

    {
        DataStream ss{input};
        PartialMerkleTree tree;
        try {
            ss >> tree;
        } catch (const std::ios_base::failure&) {
            tree = PartialMerkleTree{};
        }
        if (!tree.bad) {
            const size_t consumed = size - ss.size();
            DataStream out;
            out << tree;
            assert(out.size() == consumed);
            assert(std::memcmp(out.data(), data, consumed) == 0);
            Extract(tree);
        }
    }

    {
        DataStream ss{input};
        MerkleProofBlock proof;
        bool ok = true;
        try {
            ss >> MERKLE_PROOF_PLAIN(proof);
        } catch (const std::ios_base::failure&) {
            ok = false;
        }
        if (ok) {
            const size_t consumed = size - ss.size();
            DataStream out;
            out << MERKLE_PROOF_PLAIN(proof);
            assert(out.size() == consumed);
            assert(std::memcmp(out.data(), data, consumed) == 0);
            Extract(proof.tx_tree);
        }
    }

    {
        DataStream ss{input};
        MerkleProofBlock proof;
        bool ok = true;
        try {
            ss >> MERKLE_PROOF_WITH_WITNESS(proof);
        } catch (const std::ios_base::failure&) {
            ok = false;
        }
        if (ok) {
            assert(proof.m_gentx);
            // A marker other than the two written ones, or a witness tree without transactions,
            // is normalised on writing; from then on the bytes are stable.
            DataStream first;
            first << MERKLE_PROOF_WITH_WITNESS(proof);
            MerkleProofBlock again;
            DataStream copy{first};
            copy >> MERKLE_PROOF_WITH_WITNESS(again);
            assert(copy.empty());
            DataStream second;
            second << MERKLE_PROOF_WITH_WITNESS(again);
            assert(first.size() == second.size());
            assert(std::memcmp(first.data(), second.data(), first.size()) == 0);
            Extract(proof.tx_tree);
            Extract(proof.witness_tree);
        }
    }
    return 0;
}
