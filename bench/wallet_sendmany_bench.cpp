// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// sendmany paying 1,000 addresses through the wallet's command table, against
// CreateWalletTransaction called directly with the same recipients, in the same run: reading the
// amounts object, decoding the addresses, shuffling and committing should cost little beside the
// creation itself.

#ifdef USE_SQLITE

#include <chainparams.h>
#include <crypto/common.h>
#include <key.h>
#include <key_io.h>
#include <random.h>
#include <rpc/rawtransaction_util.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <test/lib/scratch_dir.h>
#include <univalue.h>
#include <util/time.h>
#include <wallet/coincontrol.h>
#include <wallet/context.h>
#include <wallet/rpc/spend.h>
#include <wallet/rpc/wallet.h>
#include <wallet/spend.h>
#include <wallet/test/plain_storage.h>
#include <wallet/test/spend_chain.h>
#include <wallet/walletdb.h>

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

constexpr int COINS{400};
constexpr int OUTPUTS{1000};
constexpr int ITERATIONS{30};
constexpr int TIP{1000};
const uint256 TIP_HASH{uint256::FromByte(0xbb)};

/** A descriptor wallet of COINS confirmed 1-coin outputs, loaded into a wallet context. */
struct SendManyBenchWallet {
    const bool regtest{(SelectChainParams(ChainKind::REGTEST), true)};
    const EllipticCurveContext context;
    const ScratchDir dir;
    wallet::SpendChain chain;
    wallet::WalletContext wallet_context;
    std::shared_ptr<wallet::CWallet> wallet;

    SendManyBenchWallet()
    {
        chain.block_times[TIP_HASH] = NodeTimeSeconds();
        wallet = std::make_shared<wallet::CWallet>(&chain, "bench",
                                                   wallet::PlainWalletStorage::OpenSQLite(dir / "wallet"));
        wallet->m_keypool_target = 20;
        if (wallet->LoadWallet() != wallet::WalletLoadResult::OK) throw std::runtime_error("load");
        wallet->InitWalletFlags(wallet::WALLET_FLAG_DESCRIPTORS);
        const std::vector<unsigned char> seed(32, 0x43);
        ExtendedPrivateKey master;
        master.SetFromSeed(std::span<const unsigned char>{seed});
        {
            LOCK(wallet->m_wallet_mutex);
            wallet::RunWithinTxn(wallet->GetWalletDatabase(), "bench descriptors", [&](wallet::WalletBatch& batch) {
                wallet->SetupDescriptorKeyManagersFromMasterKey(batch, master);
                return true;
            });
            wallet->SetLastBlockProcessed(TIP, TIP_HASH);
            const CScript script{DestinationToScript(*wallet->NewReceivingDestination(OutputType::BECH32, ""))};
            FastRandomContext rng{true};
            for (int i = 0; i < COINS; ++i) {
                CMutableTransaction mtx;
                uint256 prev;
                for (int b = 0; b < 4; ++b) WriteLE64(prev.data() + 8 * b, rng.RandomU64());
                mtx.vin.emplace_back(COutPoint{Txid::FromUint256(prev), 0}, CScript{}, 0xfffffffd);
                mtx.vout.emplace_back(COIN, script);
                const wallet::WalletTxState state{wallet::WalletTxConfirmed{TIP_HASH, TIP - 10, i}};
                if (!wallet->AddToWallet(MakeTransactionRef(std::move(mtx)), state, nullptr, /*fFlushOnClose=*/false)) {
                    throw std::runtime_error("add");
                }
            }
        }
        wallet::AddWalletToContext(wallet_context, wallet);
    }
    ~SendManyBenchWallet() { wallet::RemoveWalletFromContext(wallet_context, wallet, std::nullopt); }

    UniValue Call(const std::string& method, const UniValue& params)
    {
        for (const CRPCCommand& command : wallet::WalletRpcCommandTable()) {
            if (command.name != method) continue;
            JSONRPCRequest request;
            request.uri = "/";
            request.wallet_restriction = "";
            request.method = method;
            request.params = params;
            request.context = &wallet_context;
            UniValue result;
            command.actor(request, result, /*last_handler=*/true);
            return result;
        }
        throw std::runtime_error("no command " + method);
    }
};

void SendManyVsCreation(benchmark::State& state)
{
    SendManyBenchWallet bench;
    // 1,000 distinct addresses of 10,000 quintars each.
    UniValue amounts{UniValue::VOBJ};
    for (int i = 0; i < OUTPUTS; ++i) {
        std::array<unsigned char, 20> program{};
        WriteLE32(program.data(), static_cast<uint32_t>(i + 1));
        amounts.pushKV(DestinationToAddress(WitnessV0KeyHash{Blob160{std::span<const unsigned char, 20>{program}}}),
                       "0.0001");
    }
    UniValue params{UniValue::VARR};
    params.push_back("");
    params.push_back(amounts);
    for (int i = 0; i < 6; ++i) params.push_back(UniValue{});
    params.push_back(2); // fee_rate, qnt/vB
    const std::vector<wallet::PaymentRecipient> recipients{
        wallet::BuildPaymentRecipients(ParseRawOutputs(amounts), {})};
    wallet::CoinControl cc;
    cc.m_fee_rate = CFeeRate{2000};
    cc.m_signal_rbf = true;

    using Clock = std::chrono::steady_clock;
    Clock::duration t_sendmany{}, t_create{};
    for (auto _ : state) {
        const auto t0{Clock::now()};
        const UniValue txid{bench.Call("sendmany", params)};
        const auto t1{Clock::now()};
        const auto created{wallet::CreateWalletTransaction(*bench.wallet, recipients, std::nullopt, cc, /*sign=*/true)};
        const auto t2{Clock::now()};
        if (!txid.isStr() || !created || created->tx->vout.size() < OUTPUTS) throw std::runtime_error("payment");
        benchmark::DoNotOptimize(created->tx);
        t_sendmany += t1 - t0;
        t_create += t2 - t1;
    }
    const double sendmany_ms{std::chrono::duration<double, std::milli>(t_sendmany).count() / state.iterations()};
    const double create_ms{std::chrono::duration<double, std::milli>(t_create).count() / state.iterations()};
    state.counters["sendmany_ms"] = sendmany_ms;
    state.counters["create_ms"] = create_ms;
    // The goal: at least 0.8.
    state.counters["ratio"] = create_ms / sendmany_ms;
}
BENCHMARK(SendManyVsCreation)->Unit(benchmark::kMillisecond)->Iterations(ITERATIONS);

} // namespace

#endif // USE_SQLITE
