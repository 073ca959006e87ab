// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// A descriptor wallet for the wallet benchmarks: a fixed seed, 100 receiving addresses (or as many
// as asked for) and one transaction per coin paying one of them in turn, on a scripted chain whose
// tip is recent.
#ifndef VESSARO_BENCH_BENCH_WALLET_H
#define VESSARO_BENCH_BENCH_WALLET_H

#ifdef USE_SQLITE

#include <chainparams.h>
#include <crypto/common.h>
#include <key.h>
#include <random.h>
#include <test/lib/scratch_dir.h>
#include <util/time.h>
#include <wallet/test/plain_storage.h>
#include <wallet/test/spend_chain.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace bench {

inline constexpr int WALLET_TIP{1000};
inline const uint256 WALLET_TIP_HASH{uint256::FromByte(0xaa)};

struct BenchWallet {
    //! The state of the `i`th coin's transaction; by default confirmed ten blocks below the tip.
    using StateFn = std::function<wallet::WalletTxState(int i)>;

    const bool regtest{(SelectChainParams(ChainKind::REGTEST), true)};
    //! Absent in a wallet kept beyond one benchmark (bench::KeptFixture holds the context then).
    std::optional<EllipticCurveContext> context;
    const ScratchDir dir;
    wallet::SpendChain chain;
    std::shared_ptr<wallet::CWallet> wallet;

    explicit BenchWallet(int coins, const StateFn& state_of = {}, bool own_context = true, int addresses = 100)
    {
        if (own_context) context.emplace();
        chain.block_times[WALLET_TIP_HASH] = NodeTimeSeconds();
        wallet = std::make_shared<wallet::CWallet>(&chain, "bench", wallet::PlainWalletStorage::OpenSQLite(dir / "wallet"));
        wallet->m_keypool_target = 100;
        if (wallet->LoadWallet() != wallet::WalletLoadResult::RESULT_OK) throw std::runtime_error("load");
        wallet->InitWalletFlags(wallet::WALLET_FLAG_DESCRIPTORS);
        const std::vector<unsigned char> seed(32, 0x42);
        ExtendedPrivateKey master;
        master.SetFromSeed(std::span<const unsigned char>{seed});
        LOCK(wallet->m_wallet_mutex);
        wallet::RunWithinTxn(wallet->GetWalletDatabase(), "bench descriptors", [&](wallet::WalletBatch& batch) {
            wallet->SetupDescriptorKeyManagersFromMasterKey(batch, master);
            return true;
        });
        wallet->SetLastBlockProcessed(WALLET_TIP, WALLET_TIP_HASH);
        std::vector<CScript> scripts;
        for (int i = 0; i < addresses; ++i) {
            scripts.push_back(DestinationToScript(*wallet->NewReceivingDestination(OutputType::BECH32, "")));
        }
        FastRandomContext rng{true};
        for (int i = 0; i < coins; ++i) {
            CMutableTransaction mtx;
            uint256 prev;
            for (int b = 0; b < 4; ++b) WriteLE64(prev.data() + 8 * b, rng.RandomU64());
            mtx.vin.emplace_back(COutPoint{Txid::FromUint256(prev), 0}, CScript{}, 0xfffffffd);
            mtx.vout.emplace_back(10'000 + static_cast<CAmount>(rng.RandomBelow(2'000'000)), scripts[i % scripts.size()]);
            const wallet::WalletTxState state{state_of ? state_of(i)
                                                       : wallet::WalletTxState{wallet::WalletTxConfirmed{WALLET_TIP_HASH, WALLET_TIP - 10, i}}};
            if (!wallet->AddToWallet(MakeTransactionRef(std::move(mtx)), state, nullptr, /*fFlushOnClose=*/false)) {
                throw std::runtime_error("add");
            }
        }
    }
};

} // namespace bench

#endif // USE_SQLITE

#endif // VESSARO_BENCH_BENCH_WALLET_H
