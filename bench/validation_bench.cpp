// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The signature cache against the verification it saves: a cache hit (entry computation and
// lookup through the caching checker) beside a bare library verification of the same signature,
// in the same iterations; the counter "ratio" is how many hits cost one verification.
//
// The script-check queue running 4,000 real witness key-hash input checks per block with k worker
// threads beside the master: the counter "checks_per_s" gives the throughput curve over k, and
// "speedup_vs_bare" compares it with the same checks run on the calling thread without any queue,
// in the same iterations (so k = 0 shows the queue's own overhead).

#include "bench_compare.h"
#include "spends.h"

#include <checkqueue.h>
#include <kernel/chainstatemanager_opts.h>
#include <script/sigcache.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <vector>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace bench;

/** Exposes the caching checker's verification of a computed signature hash. */
class HitChecker : public CachingTransactionSignatureChecker
{
public:
    using CachingTransactionSignatureChecker::CachingTransactionSignatureChecker;
    using CachingTransactionSignatureChecker::VerifyEcdsaSig;
    using CachingTransactionSignatureChecker::VerifySchnorrSig;
};

void RunCacheHit(benchmark::State& state, const Spend& spend, bool schnorr)
{
    if (spend.tx.vin.empty() || !spend.bare_verify()) {
        state.SkipWithError("spend could not be built");
        return;
    }
    SignatureCache cache{kernel::DEFAULT_SIGNATURE_CACHE_BYTES};
    const HitChecker checker{&spend.tx, 0, SPENT_AMOUNT, /*store=*/true, cache, spend.txdata};
    const CPubKey ecdsa_key{spend.key};
    const auto verify = [&] {
        if (schnorr) {
            return checker.VerifySchnorrSig(spend.signature, XOnlyPublicKey{std::span<const unsigned char, 32>{spend.key.data(), 32}},
                                            spend.hash);
        }
        return checker.VerifyEcdsaSig(spend.signature, ecdsa_key, spend.hash);
    };
    if (!verify()) { // this first call verifies and stores; every later one is a hit
        state.SkipWithError("signature does not verify");
        return;
    }
    bench::CompareWithReference(
        state, 1, [&] { benchmark::DoNotOptimize(verify()); }, [&] { benchmark::DoNotOptimize(spend.bare_verify()); });
    state.counters.erase("ours_MBps");
    state.counters.erase("ref_MBps");
}

void SignatureCacheHitEcdsa(benchmark::State& state)
{
    static const Spend spend = MakeWitnessKeyHashSpend();
    RunCacheHit(state, spend, /*schnorr=*/false);
}

void SignatureCacheHitSchnorr(benchmark::State& state)
{
    static const Spend spend = MakeTaprootKeyPathSpend();
    RunCacheHit(state, spend, /*schnorr=*/true);
}

/** One witness key-hash input verification, as block connection defers it. */
struct InputCheck {
    const Spend* spend;
    std::optional<ScriptError_t> operator()() const
    {
        const CTxIn& in = spend->tx.vin[0];
        const GenericTransactionSignatureChecker<CTransaction> checker{&spend->tx, 0, SPENT_AMOUNT, spend->txdata,
                                                                       MissingDataBehavior::STOP_PROCESS};
        ScriptError_t error = SCRIPT_ERROR_UNKNOWN;
        if (!VerifyInputScript(in.scriptSig, spend->output, &in.scriptWitness, VERIFY_FLAGS, checker, &error)) return error;
        return std::nullopt;
    }
};

void CheckQueueInputChecks(benchmark::State& state)
{
    static const Spend spend = MakeWitnessKeyHashSpend();
    if (spend.tx.vin.empty() || InputCheck{&spend}()) {
        state.SkipWithError("spend could not be built");
        return;
    }
    constexpr int CHECKS{4000};
    constexpr int PER_TRANSACTION{2};
    CCheckQueue<InputCheck> queue{/*batch_size=*/128, /*worker_count=*/static_cast<int32_t>(state.range(0))};
    const std::vector<InputCheck> bare(CHECKS, InputCheck{&spend});
    using Clock = std::chrono::steady_clock;
    Clock::duration t_queue{};
    Clock::duration t_bare{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        {
            CheckQueueScope<InputCheck> scope{&queue};
            for (int added = 0; added < CHECKS; added += PER_TRANSACTION) {
                scope.Add(std::vector<InputCheck>(PER_TRANSACTION, InputCheck{&spend}));
            }
            if (scope.Complete()) state.SkipWithError("a check failed");
        }
        const auto t1 = Clock::now();
        // The same checks run one after the other on this thread, without the queue: the
        // baseline a speed-up is taken against, so that queue overhead counts against the queue.
        for (const InputCheck& check : bare) {
            if (check()) state.SkipWithError("a check failed");
        }
        t_bare += Clock::now() - t1;
        t_queue += t1 - t0;
    }
    const double checks = static_cast<double>(state.iterations()) * CHECKS;
    state.counters["checks_per_s"] = checks / std::chrono::duration<double>(t_queue).count();
    state.counters["bare_checks_per_s"] = checks / std::chrono::duration<double>(t_bare).count();
    state.counters["speedup_vs_bare"] = std::chrono::duration<double>(t_bare).count() / std::chrono::duration<double>(t_queue).count();
}

} // namespace

BENCHMARK(SignatureCacheHitEcdsa);
BENCHMARK(SignatureCacheHitSchnorr);
BENCHMARK(CheckQueueInputChecks)->DenseRange(0, 7)->Arg(11)->Arg(15)->UseRealTime()->Unit(benchmark::kMillisecond);
