// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <consensus/merkle.h>
#include <primitives/block.h>
#include <streams.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ios>

// Blocks arrive from peers and from block files. Any bytes must either fail with a stream error or
// give a block that writes back to exactly the bytes it was read from; hashing and the merkle
// roots must work on whatever was read.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (const TransactionFormat& fmt : {TX_WITH_WITNESS, TX_NO_WITNESS}) {
        DataStream ss{std::span<const unsigned char>{data, size}};
        CBlock block;
        try {
            ss >> fmt(block);
        } catch (const std::ios_base::failure&) {
            continue;
        }
        const size_t consumed = size - ss.size();

        DataStream out;
        out << fmt(block);
        assert(out.size() == consumed);
        assert(std::memcmp(out.data(), data, consumed) == 0);
        assert(GetSerializeSize(fmt(block)) == consumed);

        // Read from bytes in memory, the transactions' ids are hashed from the bytes read and
        // two at a time: they must be those of the same block read from a copying stream.
        SpanReader reader{std::span<const unsigned char>{data, size}};
        CBlock from_memory;
        reader >> fmt(from_memory);
        assert(reader.size() == size - consumed);
        assert(from_memory.vtx.size() == block.vtx.size());
        for (size_t i = 0; i < block.vtx.size(); ++i) {
            assert(from_memory.vtx[i]->GetHash() == block.vtx[i]->GetHash());
            assert(from_memory.vtx[i]->GetWitnessTxid() == block.vtx[i]->GetWitnessTxid());
            assert(from_memory.vtx[i]->HasWitnessData() == block.vtx[i]->HasWitnessData());
        }

        (void)block.GetHash();
        bool mutated = false;
        const uint256 root = BlockTxMerkleRoot(block, &mutated);
        assert(BlockTxMerkleRoot(block) == root);
        if (!block.vtx.empty()) {
            (void)BlockWtxidMerkleRoot(block, &mutated);
            const auto path = BlockMerklePath(block, 0);
            (void)path;
        }
        (void)block.ToString();
    }
    return 0;
}
