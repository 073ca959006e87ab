// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// A regtest chain with a pool and a node context over them, as the RPC handlers reach them, for the
// benchmarks of the RPC commands.
#ifndef VESSARO_BENCH_RPC_NODE_H
#define VESSARO_BENCH_RPC_NODE_H

#include <chainparams.h>
#include <common/args.h>
#include <consensus/amount.h>
#include <crypto/sha256.h>
#include <interfaces/mining.h>
#include <kernel/cs_main.h>
#include <kernel/mempool_options.h>
#include <node/context.h>
#include <node/mining.h>
#include <policy/coin_age_priority.h>
#include <rpc/block_template.h>
#include <rpc/mempool.h>
#include <rpc/mining.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <test/lib/chain_builder.h>
#include <txmempool.h>
#include <util/chaintype.h>
#include <util/task_runner.h>
#include <util/translation.h>
#include <validationinterface.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

/** Runs both calls, in the given order, adding each one's time to its total. */
template <class A, class B>
inline void TimeBoth(const A& a, const B& b, bool a_first, double& a_seconds, double& b_seconds)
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

    //! With `runner`, the node has validation signals, queued on it, and the mining interface announces there.
    explicit RpcNode(std::unique_ptr<util::TaskRunnerInterface> runner = nullptr)
    {
        if (runner) node.validation_signals = std::make_unique<ValidationSignals>(std::move(runner));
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
            .signals = node.validation_signals.get(),
            .tip = node::TipSignal{tip_mutex, tip_changed, [this]() -> std::optional<uint256> { return tip; }},
        });
    }
    ~RpcNode()
    {
        // The next benchmark's node is another chain state.
        ForgetSharedTemplate();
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
inline CScript AnyoneCanSpend()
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
inline std::vector<CTransactionRef> IndependentSpends(test::ChainBuilder& chain, int n, CAmount fee)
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

/** Fills the pool with `count` transactions paying various fees, without acceptance checks. */
inline void FillPool(RpcNode& rpc, int count)
{
    const std::vector<CTransactionRef> txs{IndependentSpends(rpc.chain, count, 1'000)};
    LOCK2(::cs_main, rpc.node.mempool->cs);
    for (size_t i = 0; i < txs.size(); ++i) {
        auto changes{rpc.node.mempool->GetChangeSet()};
        const auto it{changes->StageAddition(txs[i], static_cast<CAmount>(1'000 + i), 0, 1, rpc.node.mempool->GetSequence(),
                                             CoinAgeSums{}, false, 0, 0, EntryLockPoints{})};
        (void)changes->CalculateMemPoolAncestors(it, CTxMemPool::Limits::NoLimits());
        changes->Apply();
    }
}

inline UniValue TemplateParams()
{
    UniValue request{UniValue::VOBJ};
    UniValue rules{UniValue::VARR};
    rules.push_back("segwit");
    request.pushKV("rules", rules);
    UniValue params{UniValue::VARR};
    params.push_back(request);
    return params;
}

} // namespace bench

#endif // VESSARO_BENCH_RPC_NODE_H
