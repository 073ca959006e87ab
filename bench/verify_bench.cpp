// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Input verification on the two paths most spends take: a witness key-hash spend (ECDSA) and a
// taproot key-path spend (Schnorr), each through the transaction checker without a signature
// cache, so every iteration hashes and verifies. Beside it, in the same iterations, the bare
// library verification of the same signature (parsing included): the counter "overhead_pct" is
// what the script machinery adds on top of the library.

#include "bench_compare.h"
#include "spends.h"

#include <benchmark/benchmark.h>

namespace {

using namespace bench;

void RunVerification(benchmark::State& state, const Spend& spend)
{
    const GenericTransactionSignatureChecker<CTransaction> checker{&spend.tx, 0, SPENT_AMOUNT, spend.txdata,
                                                                   MissingDataBehavior::STOP_PROCESS};
    if (spend.tx.vin.empty()) {
        state.SkipWithError("spend could not be built");
        return;
    }
    const CTxIn& in = spend.tx.vin[0];
    ScriptError_t error = SCRIPT_ERROR_UNKNOWN;
    if (!VerifyInputScript(in.scriptSig, spend.output, &in.scriptWitness, VERIFY_FLAGS, checker, &error)) {
        state.SkipWithError(("spend does not verify: " + ScriptErrorText(error)).c_str());
        return;
    }
    if (!spend.bare_verify()) {
        state.SkipWithError("bare library verification fails");
        return;
    }
    bench::CompareWithReference(
        state, 1,
        [&] {
            const GenericTransactionSignatureChecker<CTransaction> fresh{&spend.tx, 0, SPENT_AMOUNT, spend.txdata,
                                                                         MissingDataBehavior::STOP_PROCESS};
            const bool ok = VerifyInputScript(in.scriptSig, spend.output, &in.scriptWitness, VERIFY_FLAGS, fresh, &error);
            benchmark::DoNotOptimize(ok);
        },
        [&] { benchmark::DoNotOptimize(spend.bare_verify()); });
    state.counters["overhead_pct"] = (1.0 / state.counters["ratio"] - 1.0) * 100.0;
    state.counters.erase("ours_MBps");
    state.counters.erase("ref_MBps");
}

void VerifyWitnessKeyHash(benchmark::State& state)
{
    static const Spend spend = MakeWitnessKeyHashSpend();
    RunVerification(state, spend);
}

void VerifyTaprootKeyPath(benchmark::State& state)
{
    static const Spend spend = MakeTaprootKeyPathSpend();
    RunVerification(state, spend);
}

} // namespace

BENCHMARK(VerifyWitnessKeyHash);
BENCHMARK(VerifyTaprootKeyPath);
