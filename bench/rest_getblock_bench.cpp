// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// getblock at verbosity 0 of a 4,000,000-byte block read from a warm block file, the command's
// handler called directly, against hex-encoding the same bytes in memory: "ratio" = hex-encoding
// time / handler time (at least 0.5 expected).

#include <chain.h>
#include <crypto/hex_base.h>
#include <node/blockstorage.h>
#include <node/context.h>
#include <primitives/block.h>
#include <rpc/blockchain.h>
#include <rpc/request.h>
#include <rpc/util.h>
#include <script/script.h>
#include <serialize.h>
#include <streams.h>
#include <test/lib/chain_builder.h>
#include <validation.h>

#include <univalue.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "bench_compare.h"

namespace {

constexpr size_t BLOCK_BYTES{4'000'000};

void GetBlockRawAgainstHexEncoding(benchmark::State& state)
{
    test::ChainBuilder chain;
    CBlock block{chain.MakeBlock(*chain.Tip())};
    // One coinbase output script fills the block to exactly the size wanted.
    CMutableTransaction coinbase{*block.vtx[0]};
    const size_t base{GetSerializeSize(TX_WITH_WITNESS(block))};
    std::vector<unsigned char> script(BLOCK_BYTES - base, OP_1);
    coinbase.vout[0].scriptPubKey = CScript{std::span<const unsigned char>{script}};
    block.vtx[0] = MakeTransactionRef(coinbase);
    // The longer script also has a longer length prefix: take the difference off the script.
    script.resize(script.size() - (GetSerializeSize(TX_WITH_WITNESS(block)) - BLOCK_BYTES));
    coinbase.vout[0].scriptPubKey = CScript{std::span<const unsigned char>{script}};
    block.vtx[0] = MakeTransactionRef(std::move(coinbase));
    chain.Finish(block);
    DataStream raw;
    raw << TX_WITH_WITNESS(block);
    if (raw.size() != BLOCK_BYTES) std::abort();
    {
        LOCK(cs_main);
        node::BlockManager& blockman{chain.Chainman().m_blockman};
        CBlockIndex* best_header{nullptr};
        CBlockIndex* index{blockman.AddHeaderToIndex(block, best_header)};
        const FlatFilePos pos{blockman.WriteBlock(block, index->nHeight)};
        if (pos.IsNull()) std::abort();
        index->nFile = pos.nFile;
        index->nDataPos = pos.nPos;
        index->nTx = 1;
        index->nStatus |= BLOCK_HAVE_DATA;
    }
    node::NodeContext node;
    node.chainman.reset(&chain.Chainman());
    JSONRPCRequest request;
    request.context = &node;
    request.params = UniValue{UniValue::VARR};
    request.params.push_back(block.GetHash().GetHex());
    request.params.push_back(0);
    const RPCHelpMan command{getblock()};
    bench::CompareWithReference(
        state, BLOCK_BYTES,
        [&] {
            const UniValue hex{command.HandleRequest(request)};
            if (hex.get_str().size() != 2 * BLOCK_BYTES) std::abort();
        },
        [&] { benchmark::DoNotOptimize(HexStrOf(std::span<const std::byte>{raw})); });
    (void)node.chainman.release();
}

} // namespace

BENCHMARK(GetBlockRawAgainstHexEncoding)->Unit(benchmark::kMillisecond);
