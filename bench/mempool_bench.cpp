// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Mempool work against the bare work it stands on, measured in the same run:
// - accepting 10,000 one-input witness key-hash transactions spending confirmed coins, against
//   bare library verification of the same 10,000 signatures ("ratio" = verification time /
//   acceptance time; the consensus pass finds the policy pass's signatures in the cache);
// - removing a 4,000-transaction block from a 100,000-entry pool, against connecting that block
//   of one-input witness key-hash transactions: one signature verification per transaction and
//   the coin updates ("ratio" = removal time / connection time).

#include "spends.h"

#include <test/mempool/acceptance_test_util.h>

#include <coins.h>
#include <crypto/ripemd160.h>
#include <crypto/sha256.h>
#include <kernel/cs_main.h>
#include <policy/coin_age_priority.h>
#include <txmempool.h>
#include <validation.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace {

using namespace bench;
using Clock = std::chrono::steady_clock;

struct SignedSpends {
    std::vector<CTransactionRef> txs;
    std::vector<COutPoint> coins;
    //! The output each coin pays to.
    std::vector<CScript> outputs;
    std::vector<std::function<bool()>> bare;
};

/**
 * `n` transactions, each spending its own witness key-hash coin to a witness key-hash output. Each
 * coin has a key of its own, as a pool's transactions do: with one key for all, work kept from one
 * transaction's checks would serve the next one's.
 */
const SignedSpends& Spends(uint32_t n)
{
    static const SignedSpends spends = [n] {
        SignedSpends s;
        for (uint32_t i = 0; i < n; ++i) {
            std::array<unsigned char, 32> secret = SECRET;
            for (int b = 0; b < 4; ++b) secret[28 + b] ^= static_cast<unsigned char>(i >> (8 * b));
            const std::optional<WitnessKeyHashKey> k = MakeWitnessKeyHashKey(secret);
            if (!k) return s;
            const Bytes& key = k->key;
            uint256 id;
            for (int b = 0; b < 4; ++b) id.begin()[b] = static_cast<unsigned char>(i >> (8 * b));
            id.begin()[31] = 0x6b;
            const COutPoint prevout{Txid::FromUint256(id), 0};
            CMutableTransaction mtx;
            mtx.vin.emplace_back(prevout);
            mtx.vout.emplace_back(SPENT_AMOUNT - 1000, k->output);
            PrecomputedTransactionData data;
            data.Prepare(mtx, {CTxOut{SPENT_AMOUNT, k->output}}, true);
            const uint256 hash = ComputeSignatureHash(k->script_code, mtx, 0, SIGHASH_ALL, SPENT_AMOUNT, SigVersion::WITNESS_V0, &data);
            secp256k1_ecdsa_signature sig;
            Bytes der(72);
            size_t der_len = der.size();
            if (!secp256k1_ecdsa_sign(Context(), &sig, hash.begin(), secret.data(), nullptr, nullptr)) return s;
            secp256k1_ecdsa_signature_serialize_der(Context(), der.data(), &der_len, &sig);
            der.resize(der_len);
            s.bare.push_back([key, der, hash] {
                secp256k1_pubkey parsed_key;
                secp256k1_ecdsa_signature parsed_sig;
                return secp256k1_ec_pubkey_parse(Context(), &parsed_key, key.data(), key.size()) &&
                       secp256k1_ecdsa_signature_parse_der(Context(), &parsed_sig, der.data(), der.size()) &&
                       secp256k1_ecdsa_verify(Context(), &parsed_sig, hash.begin(), &parsed_key);
            });
            der.push_back(SIGHASH_ALL);
            mtx.vin[0].scriptWitness.stack = {der, key};
            s.txs.push_back(MakeTransactionRef(std::move(mtx)));
            s.coins.push_back(prevout);
            s.outputs.push_back(k->output);
        }
        return s;
    }();
    return spends;
}

void MempoolAcceptWitnessKeyHash(benchmark::State& state)
{
    constexpr uint32_t N{10'000};
    constexpr size_t CHUNK{1'000};
    const SignedSpends& spends = Spends(N);
    double accept_seconds{0};
    double bare_seconds{0};
    for (auto _ : state) {
        state.PauseTiming();
        auto fixture = std::make_unique<acceptance_test::AcceptFixture>([] {
            kernel::MemPoolOptions opts;
            opts.limits = CTxMemPool::Limits::NoLimits();
            return opts;
        }());
        ValidationCache cache{32 << 20, 32 << 20};
        fixture->chain.validation_cache = &cache;
        for (size_t i = 0; i < spends.coins.size(); ++i) {
            fixture->chain.coins.AddCoin(spends.coins[i], Coin{CTxOut{SPENT_AMOUNT, spends.outputs[i]}, 50, false}, false);
        }
        state.ResumeTiming();
        // Acceptance and the bare checks alternate in chunks of the same transactions: a shared
        // host's speed drifts by a few percent from one second to the next, and two whole passes
        // measured one after the other would carry that drift into the ratio.
        for (size_t begin = 0; begin < spends.txs.size(); begin += CHUNK) {
            const size_t end_index = std::min(begin + CHUNK, spends.txs.size());
            const auto start = Clock::now();
            {
                LOCK(::cs_main);
                for (size_t i = begin; i < end_index; ++i) {
                    const auto result = AcceptToMemoryPool(fixture->chain, *fixture->pool, spends.txs[i], 1'700'000'000, {}, false);
                    if (result.m_result_type != MempoolAcceptResult::ResultType::VALID) state.SkipWithError("refused");
                }
            }
            const auto middle = Clock::now();
            bool all{true};
            for (size_t i = begin; i < end_index; ++i) all &= spends.bare[i]();
            benchmark::DoNotOptimize(all);
            const auto end = Clock::now();
            accept_seconds += std::chrono::duration<double>(middle - start).count();
            bare_seconds += std::chrono::duration<double>(end - middle).count();
        }
        state.PauseTiming();
        fixture.reset();
        state.ResumeTiming();
    }
    state.counters["ratio"] = bare_seconds / accept_seconds;
    state.counters["accept_ms"] = accept_seconds * 1000 / static_cast<double>(state.iterations());
}

void MempoolRemoveBlock(benchmark::State& state)
{
    constexpr uint32_t POOL{100'000};
    constexpr uint32_t BLOCK{4'000};
    const SignedSpends& spends = Spends(10'000);
    double remove_seconds{0};
    double connect_seconds{0};
    for (auto _ : state) {
        state.PauseTiming();
        kernel::MemPoolOptions opts;
        opts.limits = CTxMemPool::Limits::NoLimits();
        bilingual_str error;
        CTxMemPool pool{opts, error};
        CCoinsView empty;
        CCoinsViewCache coins{&empty};
        std::vector<CTransactionRef> block;
        {
            LOCK2(::cs_main, pool.cs);
            CScript out;
            out << OP_0;
            out.PushData(std::vector<unsigned char>(20, 0x33));
            for (uint32_t i = 0; i < POOL; ++i) {
                uint256 id;
                for (int b = 0; b < 4; ++b) id.begin()[b] = static_cast<unsigned char>(i >> (8 * b));
                id.begin()[31] = 0x7c;
                CMutableTransaction mtx;
                mtx.vin.emplace_back(COutPoint{Txid::FromUint256(id), 0});
                mtx.vout.emplace_back(10'000, out);
                const CTransactionRef tx = MakeTransactionRef(std::move(mtx));
                coins.AddCoin(tx->vin[0].prevout, Coin{CTxOut{20'000, out}, 50, false}, false);
                auto changes = pool.GetChangeSet();
                changes->StageAddition(tx, 10'000, i, 100, 0, CoinAgeSums{0, 20'000}, false, 0, 0, {});
                changes->Apply();
                if (i % (POOL / BLOCK) == 0) block.push_back(tx);
            }
        }
        state.ResumeTiming();
        const auto start = Clock::now();
        {
            LOCK2(::cs_main, pool.cs);
            pool.RemoveForConnectedBlock(block, 101);
        }
        const auto middle = Clock::now();
        // Connecting the block: one signature check per one-input transaction and the coin updates.
        bool all{true};
        for (uint32_t i = 0; i < BLOCK; ++i) all &= spends.bare[i]();
        benchmark::DoNotOptimize(all);
        for (const CTransactionRef& tx : block) {
            for (const CTxIn& in : tx->vin) coins.SpendCoin(in.prevout);
            AddTransactionCoins(coins, *tx, 101);
        }
        const auto end = Clock::now();
        remove_seconds += std::chrono::duration<double>(middle - start).count();
        connect_seconds += std::chrono::duration<double>(end - middle).count();
        if (pool.size() != POOL - BLOCK) state.SkipWithError("wrong pool size");
    }
    state.counters["ratio"] = remove_seconds / connect_seconds;
    state.counters["connect_ms"] = connect_seconds * 1000 / static_cast<double>(state.iterations());
    state.counters["remove_ms"] = remove_seconds * 1000 / static_cast<double>(state.iterations());
}

} // namespace

BENCHMARK(MempoolAcceptWitnessKeyHash)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(MempoolRemoveBlock)->Unit(benchmark::kMillisecond)->Iterations(2);
