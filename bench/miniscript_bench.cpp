// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Satisfying a miniscript witness script: the threshold tables join every candidate stack with one
// more child's, so the time goes into copying and joining witness element lists.

#include <key.h>
#include <script/sign.h>
#include <test/script/sign_test_util.h>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace sign_test;

/** A dummy-signed spend of wsh(thresh(k,pk(K1),s:pk(K2),...)) over n keys. */
void MiniscriptThresholdSatisfy(benchmark::State& state)
{
    const EllipticCurveContext context;
    const int k = static_cast<int>(state.range(0));
    const int n = static_cast<int>(state.range(1));
    std::vector<CPubKey> pubs;
    for (int i = 1; i <= n; ++i) pubs.push_back(KeyFromByte(static_cast<unsigned char>(i)).DerivePublicKey());
    const CScript ws = ThresholdScript(k, pubs);
    MapProvider provider;
    provider.AddScript(ws);
    const CScript spk = P2wshScript(ws);
    for (auto _ : state) {
        SigningData sigdata;
        const bool ok = ProduceInputSignature(provider, DUMMY_CREATOR_TYPICAL, spk, sigdata, SighashSchedule{});
        if (!ok) state.SkipWithError("not satisfied");
        benchmark::DoNotOptimize(sigdata.script_witness.stack.data());
    }
}
BENCHMARK(MiniscriptThresholdSatisfy)->Args({2, 3})->Args({10, 20})->Args({30, 60});

} // namespace
