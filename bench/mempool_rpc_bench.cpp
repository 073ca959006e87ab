// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The RPC layer over the work it hands on, measured in the same run:
// - sendrawtransaction with 1,000 independent transactions (hex decoding, the burn check, acceptance,
//   the wait for the validation queue) against the same transactions given to BroadcastTransaction
//   directly ("ratio" = direct time / handler time, at least 0.5 expected);
// - getblocktemplate over a 3,000-transaction pool: a cache rebuild against the mining interface's
//   template plus TemplateToJSON called directly ("ratio", at least 0.8), and a cache hit against
//   TemplateToJSON alone ("ratio", at least 0.9).

#include <chainparams.h>
#include <common/args.h>
#include <consensus/amount.h>
#include <core_write.h>
#include <crypto/sha256.h>
#include <interfaces/mining.h>
#include <kernel/cs_main.h>
#include <kernel/mempool_options.h>
#include <node/context.h>
#include <node/mining.h>
#include <node/transaction.h>
#include <policy/coin_age_priority.h>
#include <rpc/block_template.h>
#include <rpc/mempool.h>
#include <rpc/mempool_submit.h>
#include <rpc/mining.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <test/lib/chain_builder.h>
#include <txmempool.h>
#include <util/chaintype.h>
#include <util/time.h>
#include <util/translation.h>
#include <validation.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

/** Runs both calls, in the given order, adding each one's time to its total. */
template <class A, class B>
void TimeBoth(const A& a, const B& b, bool a_first, double& a_seconds, double& b_seconds)
{
    const auto timed = [](const auto& f) {
        const auto start{Clock::now()};
        f();
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    if (a_first) {
        a_seconds += timed(a);
        b_seconds += timed(b);
    } else {
        b_seconds += timed(b);
        a_seconds += timed(a);
    }
}

/** A regtest chain, a pool and a node context over them, as the RPC handlers reach them. */
struct RpcNode {
    test::ChainBuilder chain;
    ArgsManager args;
    Mutex tip_mutex;
    std::condition_variable_any tip_changed;
    uint256 tip;
    node::NodeContext node;
    CRPCCommandTable table;

    RpcNode()
    {
        SelectChainParams(ChainKind::REGTEST);
        if (IsRPCInWarmup(nullptr)) FinishRPCWarmup();
        RegisterMempoolRPCs(table);
        RegisterMiningRPCs(table);
        NewPool();
        node.chainman.reset(&chain.Chainman());
        node.args = &args;
        tip = WITH_LOCK(::cs_main, return chain.Chainman().ActiveTip()->GetBlockHash());
        node.mining = node::MakeMining(node::MiningContext{
            .chainman = chain.Chainman(),
            .mempool = node.mempool.get(),
            .args = &args,
            .signals = nullptr,
            .tip = node::TipSignal{tip_mutex, tip_changed, [this]() -> std::optional<uint256> { return tip; }},
        });
    }
    ~RpcNode()
    {
        node.mining.reset();
        (void)node.chainman.release();
    }
    void NewPool()
    {
        bilingual_str error;
        kernel::MemPoolOptions opts;
        opts.limits = CTxMemPool::Limits::NoLimits();
        node.mempool = std::make_unique<CTxMemPool>(std::move(opts), error);
    }
    UniValue Call(const std::string& method, UniValue params)
    {
        JSONRPCRequest request;
        request.method = method;
        request.params = std::move(params);
        request.context = &node;
        try {
            return table.RunMethod(method, request);
        } catch (const UniValue& error) {
            throw std::runtime_error{method + ": " + error.write()};
        }
    }
};

/** The pay-to-witness-script output whose script is OP_TRUE: spent by that script alone. */
CScript AnyoneCanSpend()
{
    const unsigned char op_true{OP_1};
    unsigned char program[Sha256Hasher::OUTPUT_SIZE];
    Sha256Hasher().Write(&op_true, 1).Finalize(program);
    CScript script;
    script << OP_0;
    script.PushData(std::span<const unsigned char>{program, sizeof(program)});
    return script;
}

/** `n` one-input transactions, each spending a fresh coin of the chain state. */
std::vector<CTransactionRef> IndependentSpends(test::ChainBuilder& chain, int n, CAmount fee)
{
    const CScript script{AnyoneCanSpend()};
    std::vector<CTransactionRef> txs;
    for (int i = 0; i < n; ++i) {
        CMutableTransaction mtx;
        mtx.vin.emplace_back(chain.AddCoin(100'000, script));
        mtx.vin[0].scriptWitness.stack = {{OP_1}};
        mtx.vout.emplace_back(100'000 - fee - i, script);
        txs.push_back(MakeTransactionRef(std::move(mtx)));
    }
    return txs;
}

void SendRawTransactionAgainstBroadcast(benchmark::State& state)
{
    constexpr int N{1'000};
    RpcNode rpc;
    rpc.chain.ExtendBy(1);
    const std::vector<CTransactionRef> txs{IndependentSpends(rpc.chain, N, 2'000)};
    std::vector<std::string> hexes;
    for (const CTransactionRef& tx : txs) hexes.push_back(EncodeTransactionHex(*tx));
    double handler_seconds{0};
    double direct_seconds{0};
    for (auto _ : state) {
        state.PauseTiming();
        rpc.NewPool();
        state.ResumeTiming();
        const auto start{Clock::now()};
        for (const std::string& hex : hexes) {
            UniValue params{UniValue::VARR};
            params.push_back(hex);
            benchmark::DoNotOptimize(rpc.Call("sendrawtransaction", std::move(params)));
        }
        const auto middle{Clock::now()};
        state.PauseTiming();
        if (rpc.node.mempool->size() != static_cast<unsigned long>(N)) state.SkipWithError("not all accepted");
        rpc.NewPool();
        state.ResumeTiming();
        const auto restart{Clock::now()};
        for (const CTransactionRef& tx : txs) {
            std::string error;
            const TransactionError result{node::BroadcastTransaction(rpc.node, tx, error, DEFAULT_MAX_RAW_TX_FEE_RATE,
                                                                     /*relay=*/true, /*wait_callback=*/true)};
            benchmark::DoNotOptimize(result);
        }
        const auto end{Clock::now()};
        handler_seconds += std::chrono::duration<double>(middle - start).count();
        direct_seconds += std::chrono::duration<double>(end - restart).count();
    }
    state.counters["ratio"] = direct_seconds / handler_seconds;
    state.counters["handler_ms"] = handler_seconds * 1000 / static_cast<double>(state.iterations());
}

/** Fills the pool with 3,000 transactions paying various fees, without acceptance checks. */
void FillPool(RpcNode& rpc)
{
    const std::vector<CTransactionRef> txs{IndependentSpends(rpc.chain, 3'000, 1'000)};
    LOCK2(::cs_main, rpc.node.mempool->cs);
    for (size_t i = 0; i < txs.size(); ++i) {
        auto changes{rpc.node.mempool->GetChangeSet()};
        const auto it{changes->StageAddition(txs[i], static_cast<CAmount>(1'000 + i), 0, 1, rpc.node.mempool->GetSequence(),
                                             CoinAgeSums{}, false, 0, 0, EntryLockPoints{})};
        (void)changes->CalculateMemPoolAncestors(it, CTxMemPool::Limits::NoLimits());
        changes->Apply();
    }
}

UniValue TemplateParams()
{
    UniValue request{UniValue::VOBJ};
    UniValue rules{UniValue::VARR};
    rules.push_back("segwit");
    request.pushKV("rules", rules);
    UniValue params{UniValue::VARR};
    params.push_back(request);
    return params;
}

void BlockTemplateRebuildAgainstDirect(benchmark::State& state)
{
    RpcNode rpc;
    rpc.chain.ExtendBy(1);
    FillPool(rpc);
    const std::set<std::string> rules{"segwit"};
    bool handler_first{true};
    int64_t now{std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count()};
    double handler_seconds{0};
    double direct_seconds{0};
    for (auto _ : state) {
        // A pool change and six seconds: the shared template is stale at every call.
        rpc.node.mempool->BumpTransactionsUpdated(1);
        now += 6;
        SetMockTime(std::chrono::seconds{now});
        TimeBoth([&] { benchmark::DoNotOptimize(rpc.Call("getblocktemplate", TemplateParams())); },
                 [&] {
                     LOCK(::cs_main);
                     std::unique_ptr<interfaces::BlockTemplate> tmpl{rpc.node.mining->createNewBlock()};
                     UniValue reply{UniValue::VOBJ};
                     TemplateToJSON(reply, rpc.chain.Params(), rpc.chain.Chainman(), tmpl.get(),
                                    rpc.chain.Chainman().ActiveTip(), rules, rpc.node.mempool->GetTransactionsUpdated());
                     benchmark::DoNotOptimize(reply);
                 },
                 handler_first, handler_seconds, direct_seconds);
        handler_first = !handler_first;
    }
    SetMockTime(std::chrono::seconds{0});
    state.counters["ratio"] = direct_seconds / handler_seconds;
    state.counters["handler_ms"] = handler_seconds * 1000 / static_cast<double>(state.iterations());
}

void BlockTemplateCacheHitAgainstToJSON(benchmark::State& state)
{
    RpcNode rpc;
    rpc.chain.ExtendBy(1);
    FillPool(rpc);
    const std::set<std::string> rules{"segwit"};
    (void)rpc.Call("getblocktemplate", TemplateParams());
    std::unique_ptr<interfaces::BlockTemplate> tmpl{WITH_LOCK(::cs_main, return rpc.node.mining->createNewBlock())};
    double handler_seconds{0};
    double direct_seconds{0};
    const auto handler = [&] { benchmark::DoNotOptimize(rpc.Call("getblocktemplate", TemplateParams())); };
    const auto direct = [&] {
        LOCK(::cs_main);
        UniValue reply{UniValue::VOBJ};
        TemplateToJSON(reply, rpc.chain.Params(), rpc.chain.Chainman(), tmpl.get(), rpc.chain.Chainman().ActiveTip(), rules,
                       rpc.node.mempool->GetTransactionsUpdated());
        benchmark::DoNotOptimize(reply);
    };
    bool handler_first{true};
    for (auto _ : state) {
        // Alternating the order keeps warm caches from favouring either side.
        TimeBoth(handler, direct, handler_first, handler_seconds, direct_seconds);
        handler_first = !handler_first;
    }
    state.counters["ratio"] = direct_seconds / handler_seconds;
    state.counters["handler_ms"] = handler_seconds * 1000 / static_cast<double>(state.iterations());
}

} // namespace

BENCHMARK(SendRawTransactionAgainstBroadcast)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BlockTemplateRebuildAgainstDirect)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BlockTemplateCacheHitAgainstToJSON)->Unit(benchmark::kMillisecond)->Iterations(40);
