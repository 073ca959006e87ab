// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Block relay work against the bare hashing it stands on, measured in the same run:
// - the presync pass of a low-work headers sync over 2,000 headers, against computing the hashes of
//   the same 2,000 headers ("ratio" = presync time / hashing time);
// - rebuilding a 4,000-transaction block from its compact form with a 50,000-transaction pool,
//   against one SipHash pass over the witness ids of the pool's transactions ("ratio" =
//   reconstruction time / SipHash pass time).

#include <arith_uint256.h>
#include <blockencodings.h>
#include <chain.h>
#include <consensus/merkle.h>
#include <crypto/siphash.h>
#include <headerssync.h>
#include <kernel/chainparams.h>
#include <kernel/cs_main.h>
#include <kernel/mempool_options.h>
#include <primitives/block.h>
#include <script/script.h>
#include <sync.h>
#include <txmempool.h>
#include <util/time.h>
#include <util/translation.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Builds one linked run of headers up front, then times two passes over it in each iteration: t0
// to t1 covers the sync, t1 to t2 the plain hashing. Both passes read the same vector, so their
// times can be compared directly.
void HeadersPresync2000(benchmark::State& state)
{
    const auto params = CChainParams::MakeRegTest({});
    uint256 start_hash = uint256::FromByte(0x42);
    CBlockIndex start;
    start.nBits = 0x207fffff;
    start.nTime = static_cast<uint32_t>(NodeTimeSeconds() - 86'400);
    start.nChainWork = BlockWork(start);
    // The index entry keeps only a pointer to its hash, so start_hash has to outlive start. The
    // first header links to the same value.
    start.phashBlock = &start_hash;

    std::vector<CBlockHeader> headers;
    uint256 prev = start_hash;
    for (uint32_t i = 0; i < 2000; ++i) {
        CBlockHeader h;
        h.nVersion = 4;
        h.hashPrevBlock = prev;
        h.nTime = start.nTime + 60 * (i + 1);
        h.nBits = 0x207fffff;
        h.nNonce = i;
        // The hash is taken only once every field is set, because the next header's link depends
        // on all of them. The nonce is just the index; no search for one that meets the target is
        // made.
        prev = h.GetHash();
        headers.push_back(h);
    }
    // At these bits a header is worth about 2 units of work, so 2,000 headers add some 4,000, far
    // below the extra 1,000,000 asked for. The threshold is therefore not reached and the sync
    // stays in its first pass.
    const arith_uint256 min_work = start.nChainWork + arith_uint256{1'000'000};

    double presync_seconds = 0;
    double hash_seconds = 0;
    for (auto _ : state) {
        // A new state for each iteration, since the same headers must again connect to start. It
        // is constructed before the clock is read.
        HeadersSyncState sync{0, params->GetConsensus(), &start, min_work};
        const auto t0 = Clock::now();
        const auto result = sync.ProcessNextHeaders(headers, true);
        const auto t1 = Clock::now();
        uint256 sink;
        for (const CBlockHeader& h : headers) sink = h.GetHash();
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(sink);
        if (!result.request_more) state.SkipWithError("presync stopped");
        presync_seconds += std::chrono::duration<double>(t1 - t0).count();
        hash_seconds += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["ratio"] = presync_seconds / hash_seconds;
    state.counters["presync_us"] = presync_seconds * 1e6 / static_cast<double>(state.iterations());
    state.counters["hash_us"] = hash_seconds * 1e6 / static_cast<double>(state.iterations());
}

// Makes a distinct transaction for each i by writing i little-endian into the first four bytes of
// the spent txid: i = 300 gives 0x2c, 0x01, 0, 0. No two of them spend the same output.
CTransactionRef PoolTx(uint32_t i)
{
    CMutableTransaction mtx;
    uint256 prev;
    for (int b = 0; b < 4; ++b) prev.begin()[b] = static_cast<unsigned char>(i >> (8 * b));
    prev.begin()[31] = 0x7c;
    mtx.vin.emplace_back(Txid::FromUint256(prev), 0);
    CScript script;
    script << OP_0;
    script.PushData(std::vector<unsigned char>(20, 0x21));
    mtx.vout.emplace_back(10'000, script);
    return MakeTransactionRef(std::move(mtx));
}

void CompactBlockReconstruction(benchmark::State& state)
{
    constexpr uint32_t POOL{50'000};
    constexpr uint32_t BLOCK{4'000};
    bilingual_str error;
    CTxMemPool pool{kernel::MemPoolOptions{}, error};
    std::vector<CTransactionRef> txs;
    {
        LOCK2(cs_main, pool.cs);
        for (uint32_t i = 0; i < POOL; ++i) {
            txs.push_back(PoolTx(i));
            // Each transaction gets its own change set, which is applied and then destroyed before
            // the next one is requested.
            auto changes = pool.GetChangeSet();
            const auto it = changes->StageAddition(txs.back(), 1000, 0, 100, pool.GetSequence(), {}, false, 0, 0, {});
            if (!changes->CalculateMemPoolAncestors(it, CTxMemPool::Limits::NoLimits())) {
                state.SkipWithError("pool");
                return;
            }
            changes->Apply();
        }
    }
    CBlock block;
    block.nBits = 0x207fffff;
    {
        CMutableTransaction coinbase;
        coinbase.vin.emplace_back(COutPoint{});
        coinbase.vin[0].scriptSig = CScript{} << 1 << OP_0;
        coinbase.vout.emplace_back(50'000, CScript{} << OP_1);
        // The coinbase must come first in the block. It is not in the pool, so the rebuild depends
        // on the compact form carrying it whole.
        block.vtx.push_back(MakeTransactionRef(std::move(coinbase)));
    }
    // Every twelfth pool transaction, so that the matches are spread over the whole pool.
    for (uint32_t i = 0; i < BLOCK; ++i) block.vtx.push_back(txs[i * 12]);
    block.hashMerkleRoot = BlockTxMerkleRoot(block);
    // Encoded after the merkle root is set, because the short id keys derive from the header and
    // this nonce. A fixed nonce keeps the ids the same from run to run.
    const CBlockHeaderAndShortTxIDs cmpct{block, 0x5eed};

    double rebuild_seconds = 0;
    double siphash_seconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        PartiallyDownloadedBlock partial{&pool};
        CBlock out;
        // Both lists are empty, so a transaction not found in the pool cannot be supplied another
        // way and makes ok false. FillBlock runs only if InitData succeeded.
        const bool ok = partial.InitData(cmpct, {}) == READ_OK && partial.FillBlock(out, {}, true) == READ_OK;
        const auto t1 = Clock::now();
        uint64_t acc = 0;
        {
            LOCK(pool.cs);
            for (const CTransactionRef& tx : pool.RandomizedTransactions()) {
                // Uses the compact block's own keys, and folds each result into acc so that no
                // hash is dropped as unused. Waiting for the pool lock counts towards this pass.
                acc ^= SipHash256(cmpct.KeyK0(), cmpct.KeyK1(), tx->GetWitnessTxid().ToUint256());
            }
        }
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize(acc);
        if (!ok) state.SkipWithError("reconstruction failed");
        rebuild_seconds += std::chrono::duration<double>(t1 - t0).count();
        siphash_seconds += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["ratio"] = rebuild_seconds / siphash_seconds;
    state.counters["rebuild_ms"] = rebuild_seconds * 1000 / static_cast<double>(state.iterations());
    state.counters["siphash_ms"] = siphash_seconds * 1000 / static_cast<double>(state.iterations());
}

} // namespace

BENCHMARK(HeadersPresync2000)->Unit(benchmark::kMicrosecond)->Iterations(200);
// With a fixed iteration count the library need not call the function repeatedly to find one,
// which would rebuild the large pool each time.
BENCHMARK(CompactBlockReconstruction)->Unit(benchmark::kMillisecond)->Iterations(50);
