// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// All relay-policy work on one transaction (standardness, inputs, witnesses, data-carrier count
// and extra weight, coin-age sums) beside the verification of the same transaction's input
// scripts, in the same iterations: the counter "policy_pct" is the policy's time as a share of
// the verification's. And the priority phase of block assembly over a 50,000-entry pool, per
// entry it adds.

#include <coins.h>
#include <hash.h>
#include <key.h>
#include <kernel/mempool_options.h>
#include <policy/coin_age_priority.h>
#include <policy/policy.h>
#include <primitives/transaction.h>
#include <pubkey.h>
#include <script/interpreter.h>
#include <script/sigchecker.h>
#include <script/sighash.h>
#include <test/policy/fake_block_assembler.h>

#include "bench_compare.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr uint32_t VERIFY_FLAGS = 0x3FFFDF;
// All spent coins carry this one value, which lets signing and Verify pass the constant for every
// input. The witness v0 signature hash commits to the amount, so a differing coin would fail.
constexpr CAmount SPENT_AMOUNT = 50000;

/** A signed spend of `inputs` witness key-hash coins into two outputs, with its coins. */
struct SignedSpend {
    // Declared before the cache that points to it, so it is constructed first and destroyed last.
    CCoinsView empty;
    CCoinsViewCache view{&empty};
    std::unique_ptr<CTransaction> tx;
    // Entry i is the output spent by input i; signing data and Verify both rely on that order.
    std::vector<CTxOut> spent;
    PrecomputedTransactionData txdata;

    explicit SignedSpend(int inputs)
    {
        // Signing needs this context, and all signing happens in the constructor, so it can end
        // there.
        const EllipticCurveContext ecc;
        std::array<unsigned char, 32> secret{};
        secret[31] = 7;
        CKey key;
        key.Set(secret, true);
        const CPubKey pub = key.DerivePublicKey();
        std::array<unsigned char, 20> h160;
        Hash160Hasher{}.Write(pub.bytes()).Finalize(h160);
        CScript output;
        output << OP_0;
        output.PushData(h160);
        // For a key-hash witness program the signature covers this expanded script, not the output
        // script itself.
        CScript script_code;
        script_code << OP_DUP << OP_HASH160;
        script_code.PushData(h160);
        script_code << OP_EQUALVERIFY << OP_CHECKSIG;

        CMutableTransaction mtx;
        for (int i = 0; i < inputs; ++i) {
            // The inputs share one txid and differ by index alone, which keeps their outpoints
            // distinct.
            mtx.vin.emplace_back(policy_test::TxidFrom(3), static_cast<uint32_t>(i));
            spent.emplace_back(SPENT_AMOUNT, output);
            view.AddCoin(mtx.vin.back().prevout, Coin{spent.back(), 100, false}, false);
        }
        // The outputs leave a fee of 1,000 whatever the input count: two inputs bring 100,000 and
        // pay out 50,000 and 49,000.
        mtx.vout.emplace_back(SPENT_AMOUNT * inputs / 2, output);
        mtx.vout.emplace_back(SPENT_AMOUNT * inputs / 2 - 1000, policy_test::P2TR);
        // Prepared after the outputs are set, because SIGHASH_ALL commits to them. Witnesses are
        // not covered, so filling them in during the loop leaves the cached hashes valid.
        PrecomputedTransactionData signing;
        signing.Prepare(mtx, std::vector<CTxOut>{spent}, true);
        for (int i = 0; i < inputs; ++i) {
            const uint256 hash = ComputeSignatureHash(script_code, mtx, i, SIGHASH_ALL, SPENT_AMOUNT, SigVersion::WITNESS_V0, &signing);
            std::vector<unsigned char> sig;
            key.SignEcdsa(hash, sig);
            sig.push_back(SIGHASH_ALL);
            mtx.vin[i].scriptWitness.stack = {sig, std::vector<unsigned char>(pub.begin(), pub.end())};
        }
        tx = std::make_unique<CTransaction>(mtx);
        // Prepared once here for the finished transaction, so Verify's time excludes computing the
        // shared hashes.
        txdata.Prepare(*tx, std::vector<CTxOut>{spent}, true);
    }

    bool Verify() const
    {
        bool ok = true;
        // No early exit on failure: each input is checked, and the result is true only if all
        // pass.
        for (unsigned i = 0; i < tx->vin.size(); ++i) {
            const GenericTransactionSignatureChecker<CTransaction> checker{tx.get(), i, SPENT_AMOUNT, txdata,
                                                                           MissingDataBehavior::STOP_PROCESS};
            const CTxIn& in = tx->vin[i];
            ok &= VerifyInputScript(in.scriptSig, spent[i].scriptPubKey, &in.scriptWitness, VERIFY_FLAGS, checker, nullptr);
        }
        return ok;
    }

    // Runs every check even after one fails. The last two calls yield numbers that do not affect
    // the result, so DoNotOptimize keeps them from being dropped.
    bool Policy() const
    {
        const kernel::MemPoolOptions opts;
        const IgnoreRejectsType ignore;
        std::string reason;
        bool ok = CheckTransactionStandard(*tx, opts, reason, ignore);
        ok &= CheckInputStandardness(*tx, view, opts, "bad-txns-input-", reason, ignore);
        ok &= CheckWitnessStandardness(*tx, view, "bad-witness-", reason, ignore);
        ok &= CheckDatacarrierLimits(*tx, view, opts, reason, ignore);
        benchmark::DoNotOptimize(DatacarrierExtraWeight(*tx, view, DEFAULT_DATACARRIER_WEIGHT_PER_BYTE));
        // At height 200 the coins, created at height 100, are 100 blocks old.
        benchmark::DoNotOptimize(CoinAgeInputSums(*tx, view, 200));
        return ok;
    }
};

void PolicyVersusVerification(benchmark::State& state)
{
    const SignedSpend spend(static_cast<int>(state.range(0)));
    // Checked before timing, since a rejected spend could return early and make either side look
    // cheap.
    if (!spend.Verify() || !spend.Policy()) {
        state.SkipWithError("the spend is not valid and standard");
        return;
    }
    bench::CompareWithReference(
        state, 1, [&] { benchmark::DoNotOptimize(spend.Policy()); }, [&] { benchmark::DoNotOptimize(spend.Verify()); });
    // The ratio is verification time over policy time, so its inverse is the share: 200 µs against
    // 10 µs gives 20, hence 5 percent. The throughput counters go because the size passed was 1,
    // not a byte count.
    state.counters["policy_pct"] = 100.0 / state.counters["ratio"];
    state.counters.erase("ours_MBps");
    state.counters.erase("ref_MBps");
}
BENCHMARK(PolicyVersusVerification)->Arg(2)->Arg(100);

void PriorityPhase50k(benchmark::State& state)
{
    policy_test::FakeAssembler pool;
    // A fixed seed builds the same pool in every run.
    std::mt19937_64 rng{7};
    for (int i = 0; i < 50000; ++i) {
        // The first value falls from 1e8 to just under 1.1e9, the second from 500 to 5,499.
        // Linking at i = 9, 19 and so on makes 5,000 pairs and leaves 40,000 entries alone.
        const size_t e = pool.Add(1e8 + static_cast<double>(rng() % 1'000'000'000), 500 + static_cast<CAmount>(rng() % 5000));
        // Every tenth entry spends the one before it.
        if (i % 10 == 9) pool.Link(e - 1, e);
    }
    pool.block_max_size = 4'000'000;
    size_t added = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The phase records its additions in the assembler, so each iteration starts from a fresh
        // copy, made while timing is paused.
        policy_test::FakeAssembler a = pool;
        state.ResumeTiming();
        int packages = 0;
        AddPriorityTransactions(a, 4'000'000, packages);
        added += a.added.size();
    }
    state.counters["entries_added"] = benchmark::Counter(static_cast<double>(added) / static_cast<double>(state.iterations()));
    // Rate plus invert turns the total into seconds per added entry: 2,000 entries in 10 ms show
    // as 5 µs.
    state.counters["per_entry"] = benchmark::Counter(static_cast<double>(added), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(PriorityPhase50k)->Unit(benchmark::kMillisecond);

} // namespace
