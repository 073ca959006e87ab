// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_STORAGE_BLOCKSTORAGE_TEST_UTIL_H
#define VESSARO_TEST_STORAGE_BLOCKSTORAGE_TEST_UTIL_H

#include <consensus/validation.h>
#include <kernel/chainparams.h>
#include <node/blockstorage.h>
#include <pow.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <test/lib/notifications.h>

#include <memory>
#include <string>
#include <vector>

namespace node {
/** Reaches the block manager's private state from the tests. */
class BlockManagerTestAccess
{
public:
    // The lock ends with the return, so callers get a snapshot: a later write to the manager does
    // not change a vector fetched earlier, and a test must fetch again to see it.
    static std::vector<CBlockFileInfo> FileInfo(BlockManager& m)
    {
        LOCK(m.cs_LastBlockFile);
        return m.m_blockfile_info;
    }
    static std::optional<BlockfileCursor> Cursor(BlockManager& m, BlockfileType type)
    {
        LOCK(m.cs_LastBlockFile);
        return m.m_blockfile_cursors[static_cast<size_t>(type)];
    }
    // Replaces the whole table and marks each new entry dirty; a vector of three entries inserts
    // the numbers 0, 1 and 2.
    static void SetFileInfo(BlockManager& m, std::vector<CBlockFileInfo> info)
    {
        LOCK(m.cs_LastBlockFile);
        m.m_blockfile_info = std::move(info);
        for (size_t i = 0; i < m.m_blockfile_info.size(); ++i) m.m_dirty_file_numbers.insert(static_cast<int>(i));
    }
    static void SetCursor(BlockManager& m, BlockfileType type, std::optional<BlockfileCursor> cursor)
    {
        LOCK(m.cs_LastBlockFile);
        m.m_blockfile_cursors[static_cast<size_t>(type)] = cursor;
    }
    // Takes no lock itself, unlike the accessors around it: the caller must already hold cs_main.
    static std::set<CBlockIndex*> DirtyEntries(BlockManager& m) EXCLUSIVE_LOCKS_REQUIRED(cs_main) { return m.m_dirty_index_entries; }
    static std::set<int> DirtyFiles(BlockManager& m)
    {
        LOCK(m.cs_LastBlockFile);
        return m.m_dirty_file_numbers;
    }
    // Reserves space without writing a block. The call still updates the chosen file's statistics
    // and cursor, so tests use it to fill files with made-up sizes.
    static FlatFilePos FindNextBlockPos(BlockManager& m, uint32_t size, uint32_t height, uint64_t time)
    {
        return m.FindNextBlockPos(size, height, time);
    }
};
} // namespace node

inline std::unique_ptr<const CChainParams> RegTestParams() { return CChainParams::MakeRegTest({}); }

/** A block on top of `prev` whose coinbase output carries `padding` bytes, with a nonce that
 *  meets the chain's target (regtest targets pass about every other hash). */
inline CBlock MakeTestBlock(const CChainParams& params, const uint256& prev, size_t padding, uint32_t salt)
{
    // The copy keeps the genesis nBits, so the blocks built here share one target and carry equal
    // work.
    CBlock block{params.GenesisBlock()};
    block.hashPrevBlock = prev;
    block.nTime += salt;
    CMutableTransaction coinbase{*block.vtx.at(0)};
    // The cast keeps the low 8 bits of the salt, so 1 and 257 give the same filler byte.
    const std::vector<unsigned char> filler(padding, static_cast<unsigned char>(salt));
    coinbase.vout.at(0).scriptPubKey = CScript{std::span<const unsigned char>{filler}};
    // The hash covers the header, whose merkle root stays that of genesis. Blocks with equal
    // `prev` and `salt` therefore share a hash whatever their padding.
    block.vtx = {MakeTransactionRef(std::move(coinbase))};
    block.nNonce = 0;
    while (!CheckProofOfWork(block.GetHash(), block.nBits, params.GetConsensus())) ++block.nNonce;
    return block;
}

#endif // VESSARO_TEST_STORAGE_BLOCKSTORAGE_TEST_UTIL_H
