// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The history commands on a wallet of 100,000 transactions, each against building the same entries
// directly in the same run ("ratio" = direct time / command time; at 1 the command costs nothing
// beyond the entries): listtransactions' newest page of 10 and its full listing, listsinceblock
// without a block, and listreceivedbyaddress against one pass computing the same tallies.

#ifdef USE_SQLITE

#include "kept_fixture.h"
#include <chainparams.h>
#include <key.h>
#include <key_io.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <test/lib/scratch_dir.h>
#include <univalue.h>
#include <util/time.h>
#include <wallet/context.h>
#include <wallet/rpc/transactions.h>
#include <wallet/rpc/wallet.h>
#include <wallet/test/history_chain.h>
#include <wallet/test/plain_storage.h>
#include <wallet/walletdb.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace wallet;

// With TIP these fix the heights used below: payment i sits at TIP - TRANSACTIONS + i, so the
// first is at 100,000 and the last at 199,999, one block under the tip.
constexpr int TRANSACTIONS{100'000};
constexpr int TIP{200'000};

/** A descriptor wallet with TRANSACTIONS payments in, to 200 labelled addresses, each confirmed in
 *  its own block; loaded as the loader loads records, so that building it takes seconds. */
struct HistoryBenchWallet {
    // The comma expression selects the chain parameters as a side effect of initialising this
    // member. Members are initialised in declaration order, so it has to stay first: the members
    // after it and the constructor body then run with regtest selected.
    const bool regtest{(SelectChainParams(ChainKind::REGTEST), true)};
    const ScratchDir dir;
    HistoryChain chain;
    WalletContext wallet_context;
    // Declared after the directory, the chain and the context, so it is destroyed before them. The
    // wallet keeps a raw pointer to `chain` and its database lies in `dir`, so both must outlive
    // it.
    std::shared_ptr<CWallet> wallet;

    HistoryBenchWallet()
    {
        // Warmup is process-wide state, so it is ended only while it is still on; building the
        // fixture again in the same process skips this.
        if (IsRPCInWarmup(nullptr)) FinishRPCWarmup();
        chain.tip = TIP;
        wallet = MakeSharedWallet(std::make_unique<CWallet>(&chain, "bench", PlainWalletStorage::OpenSQLite(dir / "w")));
        // Set before the descriptor managers are created, and as large as the number of receiving
        // addresses drawn below.
        wallet->m_keypool_target = 200;
        if (wallet->LoadWallet() != WalletLoadResult::RESULT_OK) throw std::runtime_error("load");
        wallet->InitWalletFlags(WALLET_FLAG_DESCRIPTORS);
        // A fixed seed gives the same keys, and so the same addresses, in every run.
        const std::vector<unsigned char> seed(32, 0x51);
        ExtendedPrivateKey master;
        master.SetFromSeed(std::span<const unsigned char>{seed});
        std::vector<CScript> scripts;
        {
            // Held for the manager setup and the last processed block only; the block ends before
            // addresses are drawn.
            LOCK(wallet->m_wallet_mutex);
            RunWithinTxn(wallet->GetWalletDatabase(), "bench descriptors", [&](WalletBatch& batch) {
                wallet->SetupDescriptorKeyManagersFromMasterKey(batch, master);
                return true;
            });
            // Must match chain.tip: confirmation depths are counted from the wallet's last
            // processed block.
            wallet->SetLastBlockProcessed(TIP, HistoryChain::BlockHash(TIP));
        }
        // 200 addresses share 20 labels, ten each: addresses 3, 23, 43 and so on up to 183 all
        // carry "label 3".
        for (int i = 0; i < 200; ++i) {
            const std::string label{"label " + std::to_string(i % 20)};
            scripts.push_back(DestinationToScript(*wallet->NewReceivingDestination(OutputType::BECH32, label)));
        }
        // Brackets the whole bulk insert; the matching call with false has to follow the loop
        // before the wallet is used.
        wallet->DeferOrderIndex(true);
        for (int i = 0; i < TRANSACTIONS; ++i) {
            CMutableTransaction mtx;
            uint256 prev;
            // An invented previous transaction id, distinct for each i: a marker byte, then i in
            // little-endian order, so i = 258 gives f0 02 01 00 00. No two payments spend the same
            // output, and their own ids differ, so no insert meets an existing record.
            prev.data()[0] = 0xf0;
            for (int b = 0; b < 4; ++b) prev.data()[1 + b] = static_cast<unsigned char>(i >> (8 * b));
            mtx.vin.emplace_back(COutPoint{Txid::FromUint256(prev), 0});
            // Payments go round the scripts in turn: address 0 receives i = 0, 200, 400 and so on,
            // 500 payments for each address.
            mtx.vout.emplace_back(10'000 + i, scripts[i % scripts.size()]);
            const CTransactionRef tx{MakeTransactionRef(std::move(mtx))};
            const int height{TIP - TRANSACTIONS + i};
            // The callback fills in the record in place and returns true to accept it. Order
            // position, height and receive time all follow i, so the last record inserted is also
            // the newest one.
            const bool added{wallet->InsertLoadedRecord(tx->GetHash().ToUint256(), [&](CWalletTx& wtx, bool) {
                wtx.tx = tx;
                wtx.m_state = WalletTxConfirmed{HistoryChain::BlockHash(height), height, 1};
                wtx.m_order_pos = i;
                wtx.m_time_received = static_cast<uint32_t>(HistoryChain::BlockTime(height));
                return true;
            })};
            if (!added) throw std::runtime_error("add");
        }
        wallet->DeferOrderIndex(false);
        // Registers the finished wallet so that the commands run by Call can find it through the
        // context.
        AddWalletToContext(wallet_context, wallet);
    }

    // Runs the command's own handler with positional arguments, so no command table lookup is
    // timed. The URI names no wallet, which works because the context holds just this one.
    UniValue Call(const RPCHelpMan& command, const std::vector<UniValue>& args)
    {
        JSONRPCRequest request;
        request.uri = "/";
        request.wallet_restriction = "";
        request.params = UniValue{UniValue::VARR};
        for (const UniValue& arg : args) request.params.push_back(arg);
        request.context = &wallet_context;
        return command.HandleRequest(request);
    }
};

using KeptWallet = bench::KeptFixture<HistoryBenchWallet>;

/** Times `command` and `direct` alternately and reports both and their ratio. */
void Compare(benchmark::State& state, const std::function<size_t()>& command, const std::function<size_t()>& direct)
{
    using Clock = std::chrono::steady_clock;
    Clock::duration t_command{}, t_direct{};
    for (auto _ : state) {
        const auto t0{Clock::now()};
        const size_t a{command()};
        // One clock reading ends the command's span and starts the direct one.
        const auto t1{Clock::now()};
        const size_t b{direct()};
        const auto t2{Clock::now()};
        // Checked after the last clock reading, so it costs neither side time. It compares entry
        // counts, not contents; a mismatch aborts the benchmark, since the two would not have done
        // the same work.
        if (a != b) throw std::runtime_error("the command and the direct building disagree");
        t_command += t1 - t0;
        t_direct += t2 - t1;
    }
    // Means per iteration. The benchmark's own time covers both sides together, so these counters
    // are the ones to compare: 30 ms direct against 40 ms for the command gives a ratio of 0.75.
    const double command_ms{std::chrono::duration<double, std::milli>(t_command).count() / state.iterations()};
    const double direct_ms{std::chrono::duration<double, std::milli>(t_direct).count() / state.iterations()};
    state.counters["command_ms"] = command_ms;
    state.counters["direct_ms"] = direct_ms;
    state.counters["ratio"] = direct_ms / command_ms;
}

void ListTransactionsNewestPage(benchmark::State& state)
{
    // The handle must stay in scope for as long as `b` refers to the wallet it gives access to.
    const KeptWallet kept;
    HistoryBenchWallet& b{*kept};
    const RPCHelpMan command{listtransactions()};
    Compare(
        state, [&] { return b.Call(command, {"*", 10}).size(); },
        [&] {
            LOCK(b.wallet->m_wallet_mutex);
            UniValue entries{UniValue::VARR};
            // Each payment has a single output to the wallet and yields one entry, so ten visited
            // transactions fill the page of ten. The visitor returns false on the tenth, when
            // `left` reaches 0, which ends the walk.
            size_t left{10};
            b.wallet->VisitTransactionsNewestFirst([&](const CWalletTx& wtx) {
                // Clang's thread safety analysis treats the lambda as a separate function, so the
                // lock taken outside has to be stated again here.
                AssertLockHeld(b.wallet->m_wallet_mutex);
                AppendTxHistoryEntries(*b.wallet, wtx, 0, true, entries, ISMINE_SPENDABLE, std::nullopt);
                return --left > 0;
            });
            return entries.size();
        });
}
BENCHMARK(ListTransactionsNewestPage)->Unit(benchmark::kMicrosecond)->Iterations(2000);

/** The reference of the whole-history listings: every transaction's entries, built straight from the wallet. */
size_t EveryEntryDirectly(HistoryBenchWallet& b)
{
    LOCK(b.wallet->m_wallet_mutex);
    UniValue entries{UniValue::VARR};
    // Entries come in the map's order, not by order position; only their number is compared.
    for (const auto& [_, wtx] : b.wallet->mapWallet) {
        AppendTxHistoryEntries(*b.wallet, wtx, 0, true, entries, ISMINE_SPENDABLE, std::nullopt);
    }
    return entries.size();
}

void ListTransactionsAll(benchmark::State& state)
{
    const KeptWallet kept;
    HistoryBenchWallet& b{*kept};
    const RPCHelpMan command{listtransactions()};
    Compare(
        state, [&] { return b.Call(command, {"*", std::numeric_limits<int>::max()}).size(); },
        [&] { return EveryEntryDirectly(b); });
}
BENCHMARK(ListTransactionsAll)->Unit(benchmark::kMillisecond)->Iterations(3);

void ListSinceBlockAll(benchmark::State& state)
{
    const KeptWallet kept;
    HistoryBenchWallet& b{*kept};
    const RPCHelpMan command{listsinceblock()};
    // The command returns an object, so the entries are counted in its "transactions" array.
    Compare(
        state, [&] { return b.Call(command, {})["transactions"].size(); },
        [&] { return EveryEntryDirectly(b); });
}
BENCHMARK(ListSinceBlockAll)->Unit(benchmark::kMillisecond)->Iterations(3);

void ListReceivedByAddress(benchmark::State& state)
{
    const KeptWallet kept;
    HistoryBenchWallet& b{*kept};
    const RPCHelpMan command{listreceivedbyaddress()};
    Compare(
        state, [&] { return b.Call(command, {0}).size(); },
        [&] {
            // One pass over the transactions computing the same tallies.
            LOCK(b.wallet->m_wallet_mutex);
            // The amount, lowest depth and transaction ids of one address. The depth starts at the
            // largest int so that the first payment's depth replaces it.
            struct Tally {
                CAmount amount{0};
                int depth{std::numeric_limits<int>::max()};
                std::vector<uint256> txids;
            };
            std::map<OutputDestination, Tally> tallies;
            for (const auto& [_, wtx] : b.wallet->mapWallet) {
                // Depth belongs to the transaction, so it is looked up once and shared by its
                // outputs.
                const int depth{b.wallet->GetTxConfirmationDepth(wtx)};
                for (const CTxOut& out : wtx.tx->vout) {
                    OutputDestination dest;
                    if (!ScriptToDestination(out.scriptPubKey, dest)) continue;
                    if (!(b.wallet->IsMineDestination(dest) & ISMINE_SPENDABLE)) continue;
                    Tally& tally{tallies[dest]};
                    tally.amount += out.nValue;
                    // The lowest depth is that of the newest payment: for address 0 that is i =
                    // 99,800, at height 199,800.
                    tally.depth = std::min(tally.depth, depth);
                    tally.txids.push_back(wtx.GetHash().ToUint256());
                }
            }
            // One tally for each paid address, 200 here, to match the number of rows the command
            // returns.
            return tallies.size();
        });
}
BENCHMARK(ListReceivedByAddress)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

#endif // USE_SQLITE
