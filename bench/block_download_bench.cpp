// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Downloading a chain of coinbase-only blocks from a peer against connecting the same blocks from
// the node's own block files, measured in the same run:
// - download: a fresh node takes the peer's "headers", then each requested "block" message, with a
//   send pass after every message as the message thread runs it (requests, window, bookkeeping);
// - reindex: a fresh node that stored the same blocks (not timed) connects them from its files, as
//   -reindex-chainstate does.
// Counters: "blocks_per_s" of the download and "ratio" = download time / reindex time (1 means the
// network path adds nothing to connecting the blocks). The full figure through two real nodes over
// a socket comes from contrib/sync_vs_reindex.py.

#include "bench_peerman.h"

#include <chainparams.h>
#include <consensus/validation.h>
#include <net_processing.h>
#include <serialize.h>
#include <streams.h>
#include <test/lib/chain_builder.h>
#include <txmempool.h>
#include <validation.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

//! Headers per "headers" message, the most a peer sends at once.
constexpr size_t HEADERS_PER_MESSAGE{2000};

void NoBlockIndexCheck(ChainstateManager::Options& opts)
{
    // The self-check walks the whole block tree after each block: it would measure nothing else.
    opts.check_block_index = 0;
}

DataStream HeadersPayload(const std::vector<CBlock>& blocks, size_t begin, size_t end)
{
    DataStream payload;
    PutCompactSize(payload, end - begin);
    for (size_t i = begin; i < end; ++i) payload << static_cast<const CBlockHeader&>(blocks[i]) << uint8_t{0};
    return payload;
}

void ClearSendQueue(CNode& node)
{
    LOCK(node.m_send_mutex);
    node.m_send_queue.clear();
    node.m_send_memusage = 0;
}

/** Feeds the chain to a fresh node as a peer would and adds the time of the messages (not of the
 *  node's set-up, as the reindex side times only the connection) to `elapsed`; false when the node
 *  did not reach its tip. */
bool Download(const std::vector<CBlock>& blocks, const std::vector<DataStream>& block_payloads,
              Clock::duration& elapsed)
{
    test::ChainBuilder node{{}, NoBlockIndexCheck};
    bilingual_str error;
    CTxMemPool pool{kernel::MemPoolOptions{}, error};
    bench::BenchPeerManager harness{node, pool, ConnectionType::OUTBOUND_FULL_RELAY};
    PeerManager& peerman{*harness.peerman};
    CNode& peer{*harness.node};
    const std::atomic<bool> interrupt{false};
    const auto start = Clock::now();
    peerman.SendMessages(&peer);
    for (size_t begin = 0; begin < blocks.size(); begin += HEADERS_PER_MESSAGE) {
        DataStream payload{HeadersPayload(blocks, begin, std::min(blocks.size(), begin + HEADERS_PER_MESSAGE))};
        peerman.ProcessMessage(peer, "headers", payload, std::chrono::microseconds{0}, interrupt);
        peerman.SendMessages(&peer);
    }
    for (const DataStream& block_payload : block_payloads) {
        DataStream payload{block_payload};
        peerman.ProcessMessage(peer, "block", payload, std::chrono::microseconds{0}, interrupt);
        peerman.SendMessages(&peer);
        ClearSendQueue(peer);
    }
    elapsed += Clock::now() - start;
    LOCK(::cs_main);
    return node.Chainman().ActiveTip()->GetBlockHash() == blocks.back().GetHash();
}

void BlockDownloadAgainstReindex(benchmark::State& state)
{
    SelectChainParams(ChainKind::REGTEST);
    const auto count{static_cast<size_t>(state.range(0))};
    std::vector<CBlock> blocks;
    {
        test::ChainBuilder source{{}, NoBlockIndexCheck};
        BlockValidationState validation;
        for (size_t i = 0; i < count; ++i) {
            blocks.push_back(source.MakeBlock(*source.Tip()));
            if (!source.Extend(blocks.back(), validation)) {
                state.SkipWithError("source chain not built");
                return;
            }
        }
    }
    std::vector<DataStream> block_payloads;
    for (const CBlock& block : blocks) {
        DataStream payload;
        payload << TX_WITH_WITNESS(block);
        block_payloads.push_back(std::move(payload));
    }

    Clock::duration download{};
    Clock::duration reindex{};
    for (auto _ : state) {
        if (!Download(blocks, block_payloads, download)) {
            state.SkipWithError("download did not reach the tip");
            return;
        }

        test::ChainBuilder node{{}, NoBlockIndexCheck};
        BlockValidationState validation;
        for (const CBlock& block : blocks) {
            if (!node.Accept(block, validation)) {
                state.SkipWithError("block not stored");
                return;
            }
        }
        const auto t1 = Clock::now();
        const bool connected{node.Active().ActivateBestChain(validation)};
        reindex += Clock::now() - t1;
        if (!connected || node.Tip()->GetBlockHash() != blocks.back().GetHash()) {
            state.SkipWithError("stored blocks not connected");
            return;
        }
    }
    const double download_s{std::chrono::duration<double>(download).count()};
    const double reindex_s{std::chrono::duration<double>(reindex).count()};
    const double blocks_done{static_cast<double>(count) * static_cast<double>(state.iterations())};
    state.counters["blocks_per_s"] = blocks_done / download_s;
    state.counters["reindex_blocks_per_s"] = blocks_done / reindex_s;
    state.counters["ratio"] = download_s / reindex_s;
}

} // namespace

// A small fixed chain and iteration count keep it brief in the one-pass benchmark run.
BENCHMARK(BlockDownloadAgainstReindex)->Arg(1000)->Iterations(3)->Unit(benchmark::kMillisecond);
