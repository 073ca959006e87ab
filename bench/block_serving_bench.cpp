// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Serving a block requested with witness data to a peer, from its stored bytes, against reading the
// same bytes from the block file the same way ("ratio" = read time / serving time; the serving path adds the
// request handling and the message to the read).

#include "bench_peerman.h"

#include <chainparams.h>
#include <net_processing.h>
#include <streams.h>
#include <test/lib/chain_builder.h>
#include <txmempool.h>
#include <util/time.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void ServeWitnessBlockFromRawBytes(benchmark::State& state)
{
    SelectChainParams(ChainKind::REGTEST);
    test::ChainBuilder builder;
    // A block of 3,000 transactions spending fresh coins, about 0.3 MB.
    std::vector<CTransactionRef> txs;
    for (int i = 0; i < 3000; ++i) {
        const COutPoint coin{builder.AddCoin(10'000, test::TrueScript())};
        txs.push_back(test::Spend({coin}, {5'000, 4'000}));
    }
    BlockValidationState validation;
    const CBlock block{builder.MakeBlock(*builder.Tip(), txs)};
    if (!builder.Extend(block, validation)) {
        state.SkipWithError("block not connected");
        return;
    }
    const CBlockIndex* tip{builder.Tip()};
    const FlatFilePos pos{tip->nFile, tip->nDataPos};

    bilingual_str error;
    CTxMemPool pool{kernel::MemPoolOptions{}, error};
    bench::BenchPeerManager harness{builder, pool, ConnectionType::INBOUND};
    PeerManager* const peerman{harness.peerman.get()};
    CNode* const node{harness.node};

    // One inventory entry: count 1, the type little-endian, the hash.
    std::vector<unsigned char> request_bytes{1};
    const uint32_t type{INV_BLOCK | INV_WITNESS_FLAG};
    for (int i = 0; i < 4; ++i) request_bytes.push_back(static_cast<unsigned char>(type >> (8 * i)));
    const uint256 hash{tip->GetBlockHash()};
    request_bytes.insert(request_bytes.end(), hash.begin(), hash.end());
    const DataStream request{std::as_bytes(std::span{request_bytes})};
    const std::atomic<bool> interrupt{false};
    double serve_seconds{0};
    double read_seconds{0};
    size_t served_bytes{0};
    for (auto _ : state) {
        DataStream payload{request};
        const auto t0 = Clock::now();
        peerman->ProcessMessage(*node, "getdata", payload, std::chrono::microseconds{0}, interrupt);
        const auto t1 = Clock::now();
        std::vector<std::byte> raw;
        if (!builder.Chainman().m_blockman.ReadRawBlock(raw, pos, /*low_priority=*/true)) state.SkipWithError("read failed");
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize(raw);
        {
            LOCK(node->m_send_mutex);
            for (const CSerializedNetMsg& msg : node->m_send_queue) served_bytes = msg.data.size();
            node->m_send_queue.clear();
            node->m_send_memusage = 0;
        }
        serve_seconds += std::chrono::duration<double>(t1 - t0).count();
        read_seconds += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["ratio"] = read_seconds / serve_seconds;
    state.counters["serve_us"] = serve_seconds * 1e6 / static_cast<double>(state.iterations());
    state.counters["read_us"] = read_seconds * 1e6 / static_cast<double>(state.iterations());
    state.counters["block_bytes"] = static_cast<double>(served_bytes);
}

} // namespace

BENCHMARK(ServeWitnessBlockFromRawBytes)->Unit(benchmark::kMicrosecond);
