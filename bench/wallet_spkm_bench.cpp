// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The descriptor key manager against the bare operations underneath, in the same run: signing a
// 100-input P2WPKH transaction through SignInputs with a warm provider cache against 100 bare
// ECDSA signatures with low-R grinding over precomputed hashes; topping up 1,000 bech32 scripts
// from the descriptor cache against 1,000 bare BIP 32 public derivations.

#ifdef USE_SQLITE

#include "bench_compare.h"

#include <chainparams.h>
#include <coins.h>
#include <key.h>
#include <key_io.h>
#include <script/descriptor.h>
#include <script/sign.h>
#include <test/lib/scratch_dir.h>
#include <wallet/db.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/test/plain_storage.h>
#include <wallet/walletdb.h>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

ExtendedPrivateKey BenchMaster()
{
    const std::vector<unsigned char> seed(32, 0x42);
    ExtendedPrivateKey master;
    master.SetFromSeed(std::span<const unsigned char>{seed});
    return master;
}

/** A descriptor wallet in a scratch directory and the master key of its descriptors. */
struct BenchWallet {
    const bool regtest{(SelectChainParams(ChainKind::REGTEST), true)};
    const EllipticCurveContext context;
    const ScratchDir dir;
    wallet::PlainWalletStorage storage{wallet::PlainWalletStorage::OpenSQLite(dir / "wallet"), wallet::WALLET_FLAG_DESCRIPTORS};
    const ExtendedPrivateKey master{BenchMaster()};
};

std::unique_ptr<wallet::DescriptorScriptPubKeyMan> MakeManager(wallet::PlainWalletStorage& storage, const std::string& text, int64_t pool)
{
    FlatSigningProvider keys;
    std::string error;
    auto descs{ParseDescriptor(text, keys, error)};
    if (descs.size() != 1) throw std::runtime_error(error);
    auto spkm{std::make_unique<wallet::DescriptorScriptPubKeyMan>(
        storage, wallet::WalletDescriptor{std::move(descs.front()), 0, 0, 0, 0}, pool)};
    for (const auto& [id, key] : keys.m_keys) spkm->AddDescriptorKey(key, key.DerivePublicKey());
    if (!spkm->TopUpKeys()) throw std::runtime_error("top-up");
    return spkm;
}

void SignInputsVsBareEcdsa(benchmark::State& state)
{
    constexpr int INPUTS{100};
    BenchWallet wallet;
    auto& storage{wallet.storage};
    const ExtendedPrivateKey& master{wallet.master};
    auto spkm{MakeManager(storage, "wpkh(" + EncodeExtendedPrivateKey(master) + "/0/*)", INPUTS)};

    CMutableTransaction unsigned_tx;
    unsigned_tx.version = 2;
    std::map<COutPoint, Coin> coins;
    const wallet::ScriptSet scripts{spkm->ScriptsFromIndex()};
    uint32_t n{0};
    for (const CScript& script : scripts) {
        uint256 prev;
        prev.data()[0] = static_cast<unsigned char>(n);
        prev.data()[1] = static_cast<unsigned char>(n >> 8);
        const COutPoint outpoint{Txid::FromUint256(prev), n++};
        unsigned_tx.vin.emplace_back(outpoint);
        coins.emplace(outpoint, Coin{CTxOut{10000, script}, 1, false});
    }
    unsigned_tx.vout.emplace_back(INPUTS * 9000, *scripts.begin());

    // Warm the provider cache.
    {
        CMutableTransaction tx{unsigned_tx};
        std::map<int, bilingual_str> errors;
        if (!spkm->SignInputs(tx, coins, SIGHASH_ALL, errors, nullptr)) throw std::runtime_error("sign");
    }
    // The bare side: the same number of keys and precomputed hashes.
    ExtendedPrivateKey account;
    master.DeriveChild(account, 0);
    std::vector<CKey> keys;
    std::vector<uint256> hashes;
    for (int i = 0; i < INPUTS; ++i) {
        ExtendedPrivateKey child;
        account.DeriveChild(child, i);
        keys.push_back(child.m_key);
        uint256 h;
        h.data()[0] = static_cast<unsigned char>(i + 1);
        hashes.push_back(h);
    }
    std::vector<unsigned char> sig;
    bench::CompareWithReference(
        state, INPUTS,
        [&] {
            CMutableTransaction tx{unsigned_tx};
            std::map<int, bilingual_str> errors;
            benchmark::DoNotOptimize(spkm->SignInputs(tx, coins, SIGHASH_ALL, errors, nullptr));
        },
        [&] {
            for (int i = 0; i < INPUTS; ++i) benchmark::DoNotOptimize(keys[i].SignEcdsa(hashes[i], sig, /*grind=*/true));
        });
}
BENCHMARK(SignInputsVsBareEcdsa)->Unit(benchmark::kMillisecond);

void TopUpFromCacheVsBareDerivation(benchmark::State& state)
{
    constexpr int SCRIPTS{1000};
    BenchWallet wallet;
    auto& storage{wallet.storage};
    const ExtendedPrivateKey& master{wallet.master};
    // A manager that derived the scripts once leaves the descriptor's cache behind.
    wallet::WalletDescriptor record;
    {
        auto first{MakeManager(storage, "wpkh(" + EncodeExtendedPrivateKey(master) + "/84h/1h/0h/0/*)", SCRIPTS)};
        LOCK(first->cs_descriptor_manager);
        record = first->GetWalletDescriptorCopy();
    }
    record.range_end = 0;
    ExtendedPrivateKey step{master}, next;
    for (const uint32_t index : {84U | 0x80000000U, 1U | 0x80000000U, 0x80000000U, 0U}) {
        step.DeriveChild(next, index);
        step = next;
    }
    const ExtendedPublicKey parent{step.ToPublic()};

    wallet::WalletBatch batch{storage.GetWalletDatabase()};
    bench::CompareWithReference(
        state, SCRIPTS,
        [&] {
            wallet::DescriptorScriptPubKeyMan spkm{storage, record, SCRIPTS};
            if (!batch.TxnBegin()) throw std::runtime_error("begin");
            benchmark::DoNotOptimize(spkm.TopUpWithDB(batch));
            batch.TxnAbort();
        },
        [&] {
            ExtendedPublicKey child;
            for (int i = 0; i < SCRIPTS; ++i) benchmark::DoNotOptimize(parent.DeriveChild(child, i));
        });
}
BENCHMARK(TopUpFromCacheVsBareDerivation)->Unit(benchmark::kMillisecond);

} // namespace

#endif // USE_SQLITE
