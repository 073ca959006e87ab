// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Arbitrary bytes as the proof of importprunedfunds: the reader ends with a stream failure, the
// merkleblock error, or matches with one position each inside the block.

#include <merkleblock.h>
#include <univalue.h>
#include <wallet/rpc/backup.h>

#include <cstddef>
#include <cstdint>
#include <ios>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        const wallet::TxOutProofMatches matches{wallet::ReadTxOutProof(std::span<const unsigned char>{data, size})};
        if (matches.matched.size() != matches.positions.size()) __builtin_trap();
        if (matches.matched.size() > PartialMerkleTree::MAX_TRANSACTIONS) __builtin_trap();
        for (const uint32_t position : matches.positions) {
            if (position >= PartialMerkleTree::MAX_TRANSACTIONS) __builtin_trap();
        }
    } catch (const std::ios_base::failure&) {
    } catch (const UniValue& error) {
        if (error["code"].get_int() != -5) __builtin_trap();
    }
    return 0;
}
