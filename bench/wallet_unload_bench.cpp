// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// A block connected while a wallet unloads: the time from a block's connection to its delivery to
// the wallets, while another wallet (a descriptor wallet in its own SQLite file) is being unloaded
// and its last reference is the one the node scheduler's thread holds, as the periodic wallet tasks
// hold every loaded wallet for a moment; that thread also delivers the block notifications. Against
// the same connection with nothing unloading, in the same run.

#ifdef USE_SQLITE

#include <key.h>
#include <test/lib/scratch_dir.h>
#include <tinyformat.h>
#include <wallet/context.h>
#include <wallet/test/plain_storage.h>
#include <wallet/test/wallet_test_node.h>
#include <wallet/wallet.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct UnloadBench {
    const bool regtest{(SelectChainParams(ChainKind::REGTEST), true)};
    wallet::WalletTestNode node;
    ScratchDir dir{"vessaro_bench_unload_"};
    TestArgsManager args;
    wallet::WalletContext context;
    //! A wallet that stays, so that every block has a wallet to be delivered to.
    std::shared_ptr<wallet::CWallet> listener;
    int made{0};

    UnloadBench()
    {
        args.ForceSetOption("-keypool", "100");
        context.chain = node.chain.get();
        context.args = &args;
        listener = Make();
    }
    ~UnloadBench()
    {
        (void)wallet::RemoveWalletFromContext(context, listener, std::nullopt);
        wallet::UnloadWalletAndWait(std::move(listener));
    }

    std::shared_ptr<wallet::CWallet> Make()
    {
        const std::string name{tinyformat::formatString("w%d", made++)};
        bilingual_str error;
        std::vector<bilingual_str> warnings;
        auto wallet{wallet::CWallet::Create(context, name, wallet::PlainWalletStorage::OpenSQLite(dir / fs::u8path(name)),
                                            wallet::WALLET_FLAG_DESCRIPTORS, error, warnings)};
        if (!wallet) throw std::runtime_error(error.original);
        wallet::AddWalletToContext(context, wallet);
        return wallet;
    }

    /** Connects an empty block; returns once every wallet has been told of it. */
    Clock::duration Block()
    {
        const auto t0{Clock::now()};
        node.Process(node.MakeBlock());
        node.Sync();
        return Clock::now() - t0;
    }
};

void WalletBlockWhileUnloading(benchmark::State& state)
{
    const EllipticCurveContext ecc;
    UnloadBench bench;
    Clock::duration during{}, alone{};
    for (auto _ : state) {
        state.PauseTiming();
        alone += bench.Block();
        std::shared_ptr<wallet::CWallet> spare{bench.Make()};
        // The scheduler's copy, as a periodic wallet task holds it.
        auto held{std::make_shared<std::shared_ptr<wallet::CWallet>>(spare)};
        std::thread unloader([&bench, w = std::move(spare)]() mutable {
            (void)wallet::RemoveWalletFromContext(bench.context, w, std::nullopt);
            wallet::UnloadWalletAndWait(std::move(w));
        });
        // The unloader has let go and waits for the wallet's release.
        while (held->use_count() > 1) std::this_thread::yield();
        state.ResumeTiming();
        const auto t0{Clock::now()};
        bench.node.node.validation_signals->CallFunctionInValidationInterfaceQueue([held] { held->reset(); });
        bench.Block();
        during += Clock::now() - t0;
        state.PauseTiming();
        unloader.join();
        state.ResumeTiming();
    }
    const double iterations{static_cast<double>(state.iterations())};
    state.counters["block_during_unload_ms"] = std::chrono::duration<double, std::milli>(during).count() / iterations;
    state.counters["block_alone_ms"] = std::chrono::duration<double, std::milli>(alone).count() / iterations;
    state.counters["during_over_alone"] = std::chrono::duration<double>(during).count() / std::chrono::duration<double>(alone).count();
}
BENCHMARK(WalletBlockWhileUnloading)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

#endif // USE_SQLITE
