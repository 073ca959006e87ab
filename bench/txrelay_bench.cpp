// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Transaction relay bookkeeping, measured in the same run as the bare work it stands on:
// - the request scheduler: 100 peers announcing the same 5,000 hashes each, one selection and
//   request round per peer, one answer per hash, then every peer leaving; against inserting and
//   erasing the same 500,000 (peer, hash) keys in a plain ordered set ("ratio" = scheduler time /
//   set time);
// - the orphan pool at its limit: storing an orphan and evicting one at random, per orphan.

#include <random.h>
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

} // namespace
