// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// createwallet's flow for a descriptor wallet, with and without a passphrase, at the default key
// pool: the wallet made in its folder, put under its name and loaded into a context without a
// chain; each round unloads it again. The key pool's scripts dominate: each is derived once.

// Only in builds with the SQLite backend.
#ifdef USE_SQLITE

#include <chainparams.h>
#include <common/args.h>
#include <key.h>
#include <test/lib/scoped_options.h>
#include <test/lib/scratch_dir.h>
#include <wallet/context.h>
#include <wallet/wallet.h>
#include <wallet/walletname.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace {

void CreateDescriptorWallet(benchmark::State& state, const char* passphrase)
{
    SelectChainParams(ChainKind::REGTEST);
    EllipticCurveContext ecc;
    ScratchDir dir;
    ScopedOptions walletdir{{{"-walletdir", {PathToUtf8String(dir.path())}}}};
    ArgsManager args;
    wallet::WalletContext context;
    context.args = &args;
    int round{0};
    for (auto _ : state) {
        wallet::DatabaseOptions options;
        options.creation_flags = wallet::WALLET_FLAG_DESCRIPTORS;
        options.creation_passphrase = passphrase;
        wallet::DatabaseStatus status;
        bilingual_str error;
        std::vector<bilingual_str> warnings;
        const std::string name{std::to_string(round++)};
        std::shared_ptr<wallet::CWallet> wallet{wallet::CreateWallet(context, name, std::nullopt, options, status, error, warnings)};
        if (!wallet) throw std::runtime_error(error.original);
        state.PauseTiming();
        {
            LOCK(context.wallets_lock);
            std::erase(context.wallets, wallet);
        }
        wallet::UnloadWalletAndWait(std::move(wallet));
        state.ResumeTiming();
    }
}

void WalletCreateDescriptor(benchmark::State& state) { CreateDescriptorWallet(state, ""); }
void WalletCreateDescriptorEncrypted(benchmark::State& state) { CreateDescriptorWallet(state, "bench passphrase"); }

BENCHMARK(WalletCreateDescriptor)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(WalletCreateDescriptorEncrypted)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

#endif // USE_SQLITE
