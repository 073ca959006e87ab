// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The transaction index catching up over a chain of blocks full of transactions, against bare reads
// of the same blocks from the same block files: "ratio" = bare read time / catch-up time (at least 0.5
// expected; the "MBps" counters count blocks, in millions per second).

#include <chain.h>
#include <index/txindex.h>
#include <node/blockstorage.h>
#include <primitives/block.h>
#include <test/lib/borrowed_node.h>
#include <test/lib/chain_builder.h>
#include <test/lib/scoped_data_dir.h>
#include <validation.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "bench_compare.h"

namespace {

constexpr int BLOCKS{100};
constexpr int TXS_PER_BLOCK{200};

void TxIndexCatchUpAgainstBareReads(benchmark::State& state)
{
    test::ChainBuilder chain;
    test::BorrowedNode node{chain.Chainman()};
    const ScopedDataDir data_dir{chain.m_dir};
    for (int b = 0; b < BLOCKS; ++b) {
        std::vector<CTransactionRef> txs;
        for (int t = 0; t < TXS_PER_BLOCK; ++t) {
            txs.push_back(test::Spend({chain.AddCoin(COIN, test::TrueScript())}, {COIN - 1000}));
        }
        BlockValidationState block_state;
        if (!chain.Extend(chain.MakeBlock(*chain.Tip(), std::move(txs)), block_state)) std::abort();
    }
    std::vector<const CBlockIndex*> blocks;
    {
        LOCK(cs_main);
        const IndexedChain& active{chain.Chainman().ActiveChain()};
        for (int h = 0; h <= active.Height(); ++h) blocks.push_back(active.At(h));
    }
    bench::CompareWithReference(
        state, blocks.size(),
        [&] {
            TxIndex index{node.MakeChain(), 8 << 20, /*f_memory=*/true, /*f_wipe=*/true};
            if (!index.Initialize()) std::abort();
            index.Sync();
            benchmark::DoNotOptimize(index.GetSyncSummary().best_block_height);
        },
        [&] {
            for (const CBlockIndex* index : blocks) {
                CBlock block;
                if (!chain.Chainman().m_blockman.ReadBlockForIndex(block, *index)) std::abort();
                benchmark::DoNotOptimize(block.vtx.data());
            }
        });
}

} // namespace

BENCHMARK(TxIndexCatchUpAgainstBareReads)->Unit(benchmark::kMillisecond);
