// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// keypoolrefill raising a descriptor wallet's eight pools by 10,000 positions in all, against
// deriving the same 10,000 children from the chains' extended keys and writing their cache
// records in one database transaction, in the same run. Each iteration starts from a fresh wallet
// and a fresh database; only the refill and the reference are timed.

#ifdef USE_SQLITE

#include "bench_compare.h"
#include <chainparams.h>
#include <key.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <sync.h>
#include <test/lib/scratch_dir.h>
#include <univalue.h>
#include <util/chaintype.h>
#include <wallet/context.h>
#include <wallet/rpc/wallet.h>
#include <wallet/test/plain_storage.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>
#include <wallet/walletutil.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Positions added to each pool: 1,250 in each of the eight pools makes the 10,000.
constexpr unsigned int PER_POOL{1250};
// The top bit of a child index, which selects hardened derivation in BIP32: 84 | H is 84'.
constexpr uint32_t H{0x80000000U};

// The wallet and the reference both start from this key, so they derive the same children.
ExtendedPrivateKey Master()
{
    const std::vector<unsigned char> seed(32, 0x42);
    ExtendedPrivateKey master;
    master.SetFromSeed(std::span<const unsigned char>{seed});
    return master;
}

/** The extended key of a default descriptor's chain: m/purpose'/1'/0'/chain. */
ExtendedPublicKey ChainKey(const ExtendedPrivateKey& master, uint32_t purpose, uint32_t chain)
{
    // `step` walks down the path one level at a time. The first three levels are hardened and need
    // the private key, so the walk stays private and only the final chain key is made public. Its
    // children are unhardened, so the public key is enough to derive them.
    ExtendedPrivateKey step{master}, next;
    for (const uint32_t index : {purpose | H, 1 | H, 0 | H, chain}) {
        if (!step.DeriveChild(next, index)) throw std::runtime_error("derive");
        step = next;
    }
    return step.ToPublic();
}

// Finds the command by name with a linear scan. The call sits inside the timed span, so the scan
// counts towards the refill's time.
const CRPCCommand& Refill()
{
    for (const CRPCCommand& command : wallet::WalletRpcCommandTable()) {
        if (command.name == "keypoolrefill") return command;
    }
    throw std::runtime_error("no keypoolrefill");
}

void KeypoolRefillVsBareDerivationAndWrites(benchmark::State& state)
{
    SelectChainParams(ChainKind::REGTEST);
    // Created before the first key is derived and kept until the benchmark ends, since the key
    // operations need it.
    const EllipticCurveContext ecc;
    const ScratchDir dir;
    const ExtendedPrivateKey master{Master()};
    std::vector<ExtendedPublicKey> chains;
    for (const uint32_t purpose : {44U, 49U, 84U, 86U}) {
        for (const uint32_t chain : {0U, 1U}) chains.push_back(ChainKey(master, purpose, chain));
    }
    using Clock = std::chrono::steady_clock;
    Clock::duration ours{}, reference{};
    int round{0};
    for (auto _ : state) {
        // Numbers the database files, so each iteration opens new ones (w1 and r1, then w2 and
        // r2).
        ++round;
        wallet::WalletContext context;
        {
            auto made{std::make_unique<wallet::CWallet>(
                nullptr, "w", wallet::PlainWalletStorage::OpenSQLite(dir / PathFromUtf8String("w" + std::to_string(round))))};
            // Leaves the pools with only position 0 after setup, so that the refill has positions
            // 1 to 1,250 to derive, the same ones as the reference.
            made->m_keypool_target = 1;
            if (made->LoadWallet() != wallet::WalletLoadResult::RESULT_OK) throw std::runtime_error("load");
            made->InitWalletFlags(wallet::WALLET_FLAG_DESCRIPTORS);
            LOCK(made->m_wallet_mutex);
            if (!wallet::RunWithinTxn(made->GetWalletDatabase(), "setup", [&](wallet::WalletBatch& batch) {
                    made->SetupDescriptorKeyManagersFromMasterKey(batch, master);
                    return true;
                })) {
                throw std::runtime_error("setup");
            }
            // The context keeps the wallet alive after `made` gives it up. That matters here
            // because the lock on its mutex is released only at the end of this block.
            wallet::AddWalletToContext(context, wallet::MakeSharedWallet(std::move(made)));
        }
        JSONRPCRequest request;
        request.method = "keypoolrefill";
        request.params = UniValue{UniValue::VARR};
        // The argument is the pool size to reach, not the number to add: 1,251 less the one
        // position already there is 1,250.
        request.params.push_back(static_cast<int>(PER_POOL + 1));
        request.context = &context;
        request.uri = "/wallet/w";
        request.wallet_restriction = "";
        UniValue result;
        // Opened before the first clock reading, so creating the database is not counted against
        // the reference.
        auto reference_db{wallet::PlainWalletStorage::OpenSQLite(dir / PathFromUtf8String("r" + std::to_string(round)))};

        const auto t0{Clock::now()};
        try {
            Refill().actor(request, result, /*last_handler=*/true);
        } catch (const UniValue& error) {
            throw std::runtime_error("keypoolrefill: " + error.write());
        }
        const auto t1{Clock::now()};
        {
            // The batch is destroyed before the last clock reading, so its clean-up counts as part
            // of the reference.
            wallet::WalletBatch batch{*reference_db};
            if (!batch.TxnBegin()) throw std::runtime_error("begin");
            uint256 id;
            for (const ExtendedPublicKey& parent : chains) {
                // Gives each chain its own id, from 1 to 8 in the first byte; with a shared id,
                // the chains' records for the same position would overwrite one another.
                id.data()[0]++;
                // Starts at 1 and includes PER_POOL, as position 0 was already filled in the
                // wallet during setup.
                for (uint32_t i{1}; i <= PER_POOL; ++i) {
                    ExtendedPublicKey child;
                    if (!parent.DeriveChild(child, i)) throw std::runtime_error("derive");
                    if (!batch.WriteDescriptorDerivedCacheRecord(child, id, 0, i)) throw std::runtime_error("write");
                }
            }
            if (!batch.TxnCommit()) throw std::runtime_error("commit");
        }
        const auto t2{Clock::now()};
        ours += t1 - t0;
        reference += t2 - t1;
    }
    bench::ReportTimesAgainstReference(state, ours, reference);
}
BENCHMARK(KeypoolRefillVsBareDerivationAndWrites)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

#endif // USE_SQLITE
