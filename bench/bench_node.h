// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// A regression-test node over in-memory databases for the benchmarks that need a chain state.
#ifndef VESSARO_BENCH_BENCH_NODE_H
#define VESSARO_BENCH_BENCH_NODE_H

#include <chain.h>
#include <consensus/merkle.h>
#include <consensus/validation.h>
#include <kernel/chainparams.h>
#include <kernel/notifications_interface.h>
#include <pow.h>
#include <util/signalinterrupt.h>
#include <validation.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace bench {

class QuietNotifications : public kernel::Notifications
{
};

inline std::filesystem::path BenchDir(const std::string& name)
{
    const std::filesystem::path dir{std::filesystem::temp_directory_path() /
                                    (name + "_" + std::to_string(::getpid()))};
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "blocks");
    return dir;
}

/**
 * Completes the header of `block` on top of `parent` (work required, merkle root, a nonce meeting the
 * target) and appends its index entry, which the caller uses as the next parent. `entries` and
 * `hashes` must have room reserved: the entries point into both.
 */
inline CBlockIndex* SealBlock(const Consensus::Params& consensus, CBlockIndex* parent, CBlock& block, int height,
                              std::vector<CBlockIndex>& entries, std::vector<uint256>& hashes)
{
    block.nBits = NextWorkRequired(parent, block, consensus);
    block.hashMerkleRoot = BlockTxMerkleRoot(block);
    while (!CheckProofOfWork(block.GetHash(), block.nBits, consensus)) ++block.nNonce;
    hashes.push_back(block.GetHash());
    CBlockIndex& entry{entries.emplace_back(block)};
    entry.phashBlock = &hashes.back();
    entry.pprev = parent;
    entry.nHeight = height;
    entry.BuildSkipPointer();
    return &entry;
}

/** n coinbase-only blocks on the genesis block, `spacing` seconds apart (branches of the same
 *  length differ by their spacing). */
inline std::vector<std::shared_ptr<const CBlock>> MineCoinbaseChain(const CChainParams& params, int n,
                                                                     uint32_t spacing = 600)
{
    std::vector<std::shared_ptr<const CBlock>> blocks;
    CBlockIndex prev{params.GenesisBlock()};
    uint256 prev_hash{params.GenesisBlock().GetHash()};
    prev.phashBlock = &prev_hash;
    std::vector<uint256> hashes;
    hashes.reserve(static_cast<size_t>(n));
    std::vector<CBlockIndex> entries;
    entries.reserve(static_cast<size_t>(n));
    CBlockIndex* parent{&prev};
    for (int h{1}; h <= n; ++h) {
        CMutableTransaction coinbase;
        coinbase.vin.emplace_back(COutPoint{});
        coinbase.vin[0].scriptSig = CScript{}.PushInteger(h);
        coinbase.vin[0].scriptSig << OP_0;
        coinbase.vout.emplace_back(CalculateBlockSubsidy(h, params.GetConsensus()), CScript{} << OP_1);
        auto block{std::make_shared<CBlock>()};
        block->nVersion = 0x20000000;
        block->hashPrevBlock = parent->GetBlockHash();
        block->nTime = parent->nTime + spacing;
        block->vtx.push_back(MakeTransactionRef(std::move(coinbase)));
        parent = SealBlock(params.GetConsensus(), parent, *block, h, entries, hashes);
        blocks.push_back(std::move(block));
    }
    return blocks;
}

/** A node over in-memory databases with the genesis block connected. */
struct BenchNode {
    //! With `signals`, validation events go there; `max_tip_age` decides when the initial download ends.
    BenchNode(const CChainParams& params, const std::filesystem::path& dir, ValidationSignals* signals = nullptr,
              std::chrono::seconds max_tip_age = std::chrono::seconds{kernel::DEFAULT_MAX_TIP_AGE})
        : chainman{interrupt,
                   ChainstateManager::Options{.chainparams = params, .datadir = dir, .check_block_index = 0,
                                              .max_tip_age = max_tip_age, .notifications = notifications,
                                              .signals = signals, .script_execution_cache_bytes = 1 << 20,
                                              .signature_cache_bytes = 1 << 20},
                   node::BlockManager::Options{.chainparams = params, .blocks_xor = false, .blocks_dir = dir / "blocks",
                                               .notifications = notifications,
                                               .block_tree_db_params = DBParams{.path = dir / "blocks" / "index",
                                                                                .memory_only = true}}}
    {
        {
            LOCK(::cs_main);
            Chainstate& cs{chainman.InitializeChainstate(nullptr)};
            cs.InitCoinsDB(1 << 20, /*in_memory=*/true, /*should_wipe=*/false);
            cs.InitCoinsCache(64 << 20);
        }
        Chainstate& cs{WITH_LOCK(::cs_main, return chainman.GetActiveChainstate())};
        if (!cs.LoadGenesisBlock()) std::abort();
        BlockValidationState state;
        if (!cs.ActivateBestChain(state, nullptr)) std::abort();
    }

    QuietNotifications notifications;
    util::SignalInterrupt interrupt;
    ChainstateManager chainman;
};

} // namespace bench

#endif // VESSARO_BENCH_BENCH_NODE_H
