// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Transaction relay bookkeeping, measured in the same run as the bare work it stands on:
// - the request scheduler: 100 peers announcing the same 5,000 hashes each, one selection and
//   request round per peer, one answer per hash, then every peer leaving; against inserting and
//   erasing the same 500,000 (peer, hash) keys in a plain ordered set ("ratio" = scheduler time /
//   set time);
// - the orphan pool at its limit: storing an orphan and evicting one at random, per orphan;
// - an orphan with 2,000 missing parents announced again by the peer that sent it, per
//   announcement (one "inv" item);
// - one trickle of 1,000 queued transactions to a peer from a 50,000-transaction pool, against the
//   pool's depth-and-score comparisons of the same heap alone ("ratio" = trickle time / comparison
//   time).

#include "bench_peerman.h"

#include <chainparams.h>
#include <consensus/validation.h>
#include <net_processing_impl.h>
#include <node/txdownloadman.h>
#include <random.h>
#include <test/lib/chain_builder.h>
#include <test/lib/pool_entry.h>
#include <txmempool.h>
#include <txorphanage.h>
#include <txrequest.h>
#include <util/time.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <set>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int PEERS{100};
constexpr int HASHES{5000};

const std::vector<uint256>& Hashes()
{
    static const std::vector<uint256> hashes = [] {
        std::vector<uint256> v(HASHES);
        FastRandomContext rng{true};
        for (auto& h : v) rng.FillRandom(std::span<unsigned char>{h.data(), h.size()});
        return v;
    }();
    return hashes;
}

void SchedulerRound()
{
    const auto& hashes = Hashes();
    TxRequestScheduler scheduler{true};
    for (int p = 0; p < PEERS; ++p) {
        for (const uint256& h : hashes) scheduler.AddAnnouncement(p, GenTxid::Wtxid(h), p % 4 == 0, std::chrono::microseconds{p});
    }
    const std::chrono::microseconds now{1s};
    for (int p = 0; p < PEERS; ++p) {
        for (const GenTxid& g : scheduler.SelectRequestable(p, now)) scheduler.MarkRequested(p, g.GetHash(), now + 60s);
    }
    // Half the hashes are answered by whoever was asked: the others are handed to the next peer
    // as each peer leaves.
    for (size_t i = 0; i < hashes.size(); i += 2) scheduler.ForgetTx(hashes[i]);
    for (int p = 0; p < PEERS; ++p) scheduler.PeerDisconnected(p);
    benchmark::DoNotOptimize(scheduler.Size());
}

void SetRound()
{
    const auto& hashes = Hashes();
    std::set<std::pair<int64_t, uint256>> keys;
    for (int p = 0; p < PEERS; ++p) {
        for (const uint256& h : hashes) keys.emplace(p, h);
    }
    for (int p = 0; p < PEERS; ++p) {
        for (const uint256& h : hashes) keys.erase({p, h});
    }
    benchmark::DoNotOptimize(keys.size());
}

void TxRequestSchedulerVsOrderedSet(benchmark::State& state)
{
    Clock::duration ours{}, reference{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        SchedulerRound();
        const auto t1 = Clock::now();
        SetRound();
        const auto t2 = Clock::now();
        ours += t1 - t0;
        reference += t2 - t1;
    }
    state.counters["ratio"] = std::chrono::duration<double>(ours).count() / std::chrono::duration<double>(reference).count();
}
BENCHMARK(TxRequestSchedulerVsOrderedSet)->Unit(benchmark::kMillisecond)->Iterations(3);

void OrphanageInsertAndEvictAtLimit(benchmark::State& state)
{
    constexpr uint32_t LIMIT{100};
    SetMockTime(1'700'000'000);
    FastRandomContext rng{true};
    std::vector<CTransactionRef> txs;
    for (uint32_t i = 0; i < 20'000; ++i) {
        CMutableTransaction mtx;
        uint256 h;
        rng.FillRandom(std::span<unsigned char>{h.data(), h.size()});
        mtx.vin.emplace_back(Txid::FromUint256(h), 0);
        mtx.vin.emplace_back(Txid::FromUint256(h), 1);
        mtx.vout.emplace_back(1000, CScript(std::vector<unsigned char>(34, 0x51)));
        mtx.vout.emplace_back(1000, CScript(std::vector<unsigned char>(22, 0x51)));
        txs.push_back(MakeTransactionRef(std::move(mtx)));
    }
    TxOrphanage orphanage;
    for (uint32_t i = 0; i < LIMIT; ++i) orphanage.AddTx(txs[i], i % 8);
    orphanage.LimitOrphans(LIMIT, rng);
    size_t next{LIMIT};
    for (auto _ : state) {
        orphanage.AddTx(txs[next], static_cast<NodeId>(next % 8));
        orphanage.LimitOrphans(LIMIT, rng);
        if (++next == txs.size()) next = 0;
    }
    SetMockTime(0);
}
BENCHMARK(OrphanageInsertAndEvictAtLimit)->Unit(benchmark::kNanosecond);

void OrphanReannouncedByItsSender(benchmark::State& state)
{
    constexpr uint32_t PARENTS{2000};
    SetMockTime(1'700'000'000);
    SelectChainParams(ChainKind::REGTEST);
    kernel::MemPoolOptions opts;
    bilingual_str error;
    CTxMemPool pool{opts, error};
    FastRandomContext rng{true};
    node::TxDownloadManager txdm{node::TxDownloadSettings{pool, rng, 100, true}};
    txdm.OnPeerConnected(1, node::TxPeerConnectionInfo{true, false, true});
    CMutableTransaction mtx;
    for (uint32_t i = 0; i < PARENTS; ++i) {
        uint256 h;
        rng.FillRandom(std::span<unsigned char>{h.data(), h.size()});
        mtx.vin.emplace_back(Txid::FromUint256(h), 0);
    }
    mtx.vout.emplace_back(1000, CScript(std::vector<unsigned char>(22, 0x51)));
    const CTransactionRef orphan{MakeTransactionRef(std::move(mtx))};
    TxValidationState missing;
    missing.Invalid(TxValidationResult::TX_INPUTS_MISSING, "bench");
    (void)txdm.MempoolRejectedTx(orphan, missing, 1, true);
    if (txdm.OrphanCount() != 1) state.SkipWithError("the orphan was not stored");
    const GenTxid gtxid{GenTxid::Wtxid(orphan->GetWitnessTxid().ToUint256())};
    for (auto _ : state) benchmark::DoNotOptimize(txdm.ProcessAnnouncement(1, gtxid, std::chrono::microseconds{0}));
    SetMockTime(0);
}
BENCHMARK(OrphanReannouncedByItsSender)->Unit(benchmark::kNanosecond);

void TrickleFromLargePool(benchmark::State& state)
{
    constexpr uint32_t POOL{50'000};
    constexpr uint32_t QUEUED{1000};
    SelectChainParams(ChainKind::REGTEST);
    test::ChainBuilder builder;
    bilingual_str error;
    CTxMemPool pool{kernel::MemPoolOptions{}, error};
    std::vector<uint256> queued;
    FastRandomContext rng{true};
    for (uint32_t i = 0; i < POOL; ++i) {
        CMutableTransaction mtx;
        uint256 prev;
        rng.FillRandom(std::span<unsigned char>{prev.data(), prev.size()});
        mtx.vin.emplace_back(Txid::FromUint256(prev), 0);
        mtx.vout.emplace_back(1000, CScript(std::vector<unsigned char>(22, 0x51)));
        const CTransactionRef tx{MakeTransactionRef(std::move(mtx))};
        test::AddToPoolUnchecked(pool, builder.Active(), tx, 200 + static_cast<CAmount>(rng.RandomBelow(5000)), 1);
        if (i % (POOL / QUEUED) == 0) queued.push_back(tx->GetHash().ToUint256());
    }

    bench::BenchPeerManager harness{builder, pool, ConnectionType::OUTBOUND_FULL_RELAY};
    auto& impl{static_cast<PeerManagerImpl&>(*harness.peerman)};
    CNode* const node{harness.node};
    const PeerRef peer{impl.GetPeerRef(0)};
    PeerTxRelay& relay{*peer->CreateRelayState()};
    {
        LOCK(relay.m_filter_mutex);
        relay.m_relays_txs = true;
    }

    double trickle_seconds{0};
    double compare_seconds{0};
    size_t announced{0};
    for (auto _ : state) {
        {
            LOCK(relay.m_inventory_mutex);
            relay.m_txs_to_announce.insert(queued.begin(), queued.end());
            relay.m_known_txs.Reset();
            relay.m_next_inv_time = std::chrono::microseconds{0};
        }
        std::vector<CInv> inventory;
        const auto t0 = Clock::now();
        impl.AnnounceTransactions(*node, *peer, inventory, GetTime<std::chrono::microseconds>());
        const auto t1 = Clock::now();
        std::vector<uint256> heap{queued};
        const auto order = [&](const uint256& a, const uint256& b) { return pool.CompareDepthAndScore(b, a, false); };
        std::make_heap(heap.begin(), heap.end(), order);
        // As many as one trickle announces: 70 plus 5 per full thousand queued.
        for (size_t taken = 0; taken < 70 + 5 * (QUEUED / 1000) && !heap.empty(); ++taken) {
            std::pop_heap(heap.begin(), heap.end(), order);
            heap.pop_back();
        }
        const auto t2 = Clock::now();
        announced = inventory.size();
        trickle_seconds += std::chrono::duration<double>(t1 - t0).count();
        compare_seconds += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["ratio"] = trickle_seconds / compare_seconds;
    state.counters["announced"] = static_cast<double>(announced);
}
BENCHMARK(TrickleFromLargePool)->Unit(benchmark::kMillisecond);

} // namespace
