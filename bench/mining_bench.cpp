// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The generation loop's nonce search against a bare loop of header hashes on the same header, for
// both header versions: "ratio" = bare time / search time for the same number of attempts (at
// least 0.9 expected; the "MBps" counters count attempts, in millions per second).

#include <consensus/merkle.h>
#include <kernel/chainparams.h>
#include <primitives/block.h>
#include <rpc/mining.h>
#include <validation.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "bench_compare.h"
#include "bench_node.h"

namespace {

constexpr uint64_t ATTEMPTS{20'000};

void NonceSearchAgainstBareHashes(benchmark::State& state)
{
    const bool v2{state.range(0) == 2};
    CChainParams::RegTestOptions options;
    if (v2) options.activation_heights[Consensus::BURIED_BLAKE2B] = 1;
    const auto params{CChainParams::MakeRegTest(options)};
    bench::BenchNode node{*params, bench::BenchDir("bench_nonce_search")};

    CBlock block{params->GenesisBlock()};
    block.hashPrevBlock = params->GenesisBlock().GetHash();
    block.is_v2 = v2;
    block.height = v2 ? 1 : 0;
    block.txcount = v2 ? 1 : 0;
    // A target that no attempt meets, so that every attempt is one hash and one comparison.
    block.nBits = 0x1b0404cb;
    CBlockHeader header{block};
    header.hashMerkleRoot = BlockTxMerkleRoot(block);

    uint32_t sink{0};
    bench::CompareWithReference(
        state, ATTEMPTS,
        [&] {
            uint64_t budget{ATTEMPTS};
            std::shared_ptr<const CBlock> out;
            (void)MineOneBlock(node.chainman, CBlock{block}, budget, out, /*process_new_block=*/false);
            benchmark::DoNotOptimize(budget);
        },
        [&] {
            for (uint64_t i = 0; i < ATTEMPTS; ++i) {
                header.nNonce = static_cast<uint32_t>(i);
                sink ^= header.GetHash().data()[0];
            }
            benchmark::DoNotOptimize(sink);
        });
}

} // namespace

BENCHMARK(NonceSearchAgainstBareHashes)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
