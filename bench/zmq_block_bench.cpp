// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Block processing with every node ZMQ topic published (hashblock, hashtx, rawblock, rawtx, sequence)
// to one ipc endpoint drained by a subscriber thread, against the same blocks processed with no
// publisher. The timed blocks carry 100 transactions each (a coinbase and a chain of 99 spends);
// the mature coins they start from come from an untimed prefix of the chain. "ratio" is the time
// without publisher over the time with it (the publisher aims for at least 0.8).

#include <config/vessaro-config.h>

#ifdef ENABLE_ZMQ

#include "bench_node.h"

#include <chain.h>
#include <common/args.h>
#include <consensus/consensus.h>
#include <consensus/merkle.h>
#include <kernel/chainparams.h>
#include <pow.h>
#include <util/task_runner.h>
#include <validation.h>
#include <validationinterface.h>
#include <zmq/zmqnotificationinterface.h>

#include <benchmark/benchmark.h>

#include <zmq.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::BenchDir;
using bench::BenchNode;
using Clock = std::chrono::steady_clock;

// Builds one regtest chain in memory and replays it through a fresh node twice per iteration,
// first without a publisher and then with one. MineZmqChain runs once, so both sides process the
// same block objects; ProcessChain creates the node, publishes only if its endpoint is not empty,
// and times only the part after the prefix. The subscriber socket and its drain thread outlive the
// iterations and serve one publisher after another.
constexpr int TIMED_BLOCKS{1000};
constexpr int TXS_PER_BLOCK{100};

/** The prefix (its first coinbase paying one output per timed block) and the timed blocks after it. */
struct ZmqChain {
    std::vector<std::shared_ptr<const CBlock>> prefix;
    std::vector<std::shared_ptr<const CBlock>> timed;
};

ZmqChain MineZmqChain(const CChainParams& params)
{
    ZmqChain chain;
    const Consensus::Params& consensus{params.GetConsensus()};
    std::vector<CBlockIndex> entries;
    std::vector<uint256> hashes;
    const int total{1 + COINBASE_MATURITY + TIMED_BLOCKS};
    // parent and phashBlock point into these vectors, so the room is reserved up front: a
    // reallocation would leave them dangling. The extra slot is for the genesis entry.
    entries.reserve(static_cast<size_t>(total) + 1);
    hashes.reserve(static_cast<size_t>(total) + 1);
    hashes.push_back(params.GenesisBlock().GetHash());
    CBlockIndex* parent{&entries.emplace_back(params.GenesisBlock())};
    parent->phashBlock = &hashes.back();
    CTransactionRef funding;
    for (int h{1}; h <= total; ++h) {
        CMutableTransaction coinbase;
        coinbase.vin.emplace_back(COutPoint{});
        coinbase.vin[0].scriptSig = CScript{}.PushInteger(h);
        coinbase.vin[0].scriptSig << OP_0;
        const CAmount subsidy{CalculateBlockSubsidy(h, consensus)};
        if (h == 1) {
            // The division drops any remainder, which is allowed because a coinbase may claim less
            // than the subsidy. An OP_1 output can be spent with an empty scriptSig, so the chain
            // needs no keys or signatures.
            for (int i{0}; i < TIMED_BLOCKS; ++i) coinbase.vout.emplace_back(subsidy / TIMED_BLOCKS, CScript{} << OP_1);
        } else {
            coinbase.vout.emplace_back(subsidy, CScript{} << OP_1);
        }
        auto block{std::make_shared<CBlock>()};
        block->nVersion = 0x20000000;
        block->hashPrevBlock = parent->GetBlockHash();
        block->nTime = parent->nTime + 600;
        block->vtx.push_back(MakeTransactionRef(std::move(coinbase)));
        if (h == 1) funding = block->vtx[0];
        const int timed_index{h - 1 - COINBASE_MATURITY};
        if (timed_index >= 0) {
            COutPoint prev{funding->GetHash(), static_cast<uint32_t>(timed_index)};
            CAmount value{funding->vout[static_cast<size_t>(timed_index)].nValue};
            // Starts at 1 because the coinbase is transaction 0. Each spend takes a single output
            // and passes its whole value to the next, so fees are zero and the order within the
            // block matters.
            for (int t{1}; t < TXS_PER_BLOCK; ++t) {
                CMutableTransaction spend;
                spend.vin.emplace_back(prev);
                spend.vout.emplace_back(value, CScript{} << OP_1);
                CTransactionRef tx{MakeTransactionRef(std::move(spend))};
                // Must read the id before tx is moved into the block on the next line.
                prev = COutPoint{tx->GetHash(), 0};
                block->vtx.push_back(std::move(tx));
            }
        }
        parent = bench::SealBlock(consensus, parent, *block, h, entries, hashes);
        (timed_index >= 0 ? chain.timed : chain.prefix).push_back(std::move(block));
    }
    return chain;
}

/** Processes the prefix untimed, then the timed blocks; returns the seconds the timed part took. */
double ProcessChain(benchmark::State& state, const CChainParams& params, const ZmqChain& chain,
                    const std::string& endpoint)
{
    const std::filesystem::path dir{BenchDir("bench_zmq_block")};
    double seconds{0};
    {
        // Declared before the node and the publisher, so it is destroyed after both. The immediate
        // runner calls subscribers within ProcessNewBlock(), which puts the publishing work inside
        // the timed section.
        ValidationSignals signals{std::make_unique<util::ImmediateTaskRunner>()};
        // The blocks are far older than a day: a tip age limit beyond them ends the initial download at once,
        // so tip messages are published.
        BenchNode node{params, dir, &signals, std::chrono::hours{24 * 365 * 100}};
        // Declared after the node, and so destroyed before it, because its block reader captures
        // the node by reference.
        std::unique_ptr<CZMQNotificationInterface> zmq;
        if (!endpoint.empty()) {
            ArgsManager args;
            std::vector<std::string> words{"bench"};
            for (const char* topic : {"hashblock", "hashtx", "rawblock", "rawtx", "sequence"}) {
                args.AddArg(std::string{"-zmqpub"} + topic + "=<address>", "", ArgsManager::ANY_VALUE,
                            OptionCategory::ZEROMQ_NOTIFICATION);
                args.AddArg(std::string{"-zmqpub"} + topic + "hwm=<n>", "", ArgsManager::ANY_VALUE,
                            OptionCategory::ZEROMQ_NOTIFICATION);
                words.push_back(std::string{"-zmqpub"} + topic + "=" + endpoint);
            }
            // The pointers borrow from words, so they are taken only once it has stopped growing.
            std::vector<const char*> argv;
            for (const std::string& w : words) argv.push_back(w.c_str());
            std::string error;
            if (!args.ParseCommandLine(static_cast<int>(argv.size()), argv.data(), error)) {
                state.SkipWithError(error.c_str());
                return 1;
            }
            zmq = CZMQNotificationInterface::Create(
                [&node](std::vector<std::byte>& block, const CBlockIndex& index) {
                    FlatFilePos pos;
                    {
                        // cs_main covers only the lookup of the file position; the disk read
                        // happens after it is released.
                        LOCK(cs_main);
                        if (index.nStatus & BLOCK_HAVE_DATA) pos = FlatFilePos{index.nFile, index.nDataPos};
                    }
                    return node.chainman.m_blockman.ReadRawBlock(block, pos, false);
                },
                args);
            if (!zmq) {
                state.SkipWithError("no ZMQ interface");
                return 1;
            }
        }
        for (const auto& block : chain.prefix) {
            if (!node.chainman.ProcessNewBlock(block, true, true, nullptr)) state.SkipWithError("prefix block refused");
        }
        if (zmq) signals.RegisterValidationInterface(zmq.get());
        const auto t0{Clock::now()};
        for (const auto& block : chain.timed) {
            if (!node.chainman.ProcessNewBlock(block, true, true, nullptr)) state.SkipWithError("timed block refused");
        }
        seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        // The signals were given a bare pointer, so it must be withdrawn before zmq is destroyed.
        if (zmq) signals.UnregisterValidationInterface(zmq.get());
    }
    std::filesystem::remove_all(dir);
    return seconds;
}

void ZmqBlockConnectAgainstNoPublisher(benchmark::State& state)
{
    const std::unique_ptr<const CChainParams> params{CChainParams::MakeRegTest({})};
    const ZmqChain chain{MineZmqChain(*params)};
    // Kept apart from the node directory, which ProcessChain() deletes at its end, while this
    // endpoint is reused by the next run.
    const std::filesystem::path sock_dir{BenchDir("bench_zmq_block_sock")};
    const std::string endpoint{"ipc://" + (sock_dir / "pub").string()};

    void* ctx{zmq_ctx_new()};
    void* sub{zmq_socket(ctx, ZMQ_SUB)};
    zmq_setsockopt(sub, ZMQ_SUBSCRIBE, "", 0);
    const int timeout{50};
    zmq_setsockopt(sub, ZMQ_RCVTIMEO, &timeout, sizeof(timeout));
    // Connecting before a publisher has bound works because libzmq retries in the background, and
    // it does so again when one run's publisher goes and the next one binds.
    zmq_connect(sub, endpoint.c_str());
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> received{0};
    std::thread drain{[&] {
        zmq_msg_t msg;
        zmq_msg_init(&msg);
        while (!stop) {
            // The parts of a multipart message are received one by one, so this counts frames, not
            // messages. A timeout returns -1 and is not counted; it only gives the loop a chance
            // to see stop.
            if (zmq_msg_recv(&msg, sub, 0) >= 0) ++received;
        }
        zmq_msg_close(&msg);
    }};

    double with{0};
    double without{0};
    for (auto _ : state) {
        without += ProcessChain(state, *params, chain, "");
        with += ProcessChain(state, *params, chain, endpoint);
    }
    stop = true;
    // A ZMQ socket must not be used by two threads at once, so the drain thread has to finish
    // before sub is touched here.
    drain.join();
    const int linger{0};
    zmq_setsockopt(sub, ZMQ_LINGER, &linger, sizeof(linger));
    zmq_close(sub);
    // Blocks until the context's sockets are closed, hence the order.
    zmq_ctx_term(ctx);
    std::filesystem::remove_all(sock_dir);
    // A PUB socket drops what a subscriber cannot take, so the count may fall short of what was
    // published; only zero is treated as an error.
    if (received.load() == 0) state.SkipWithError("the subscriber received nothing");
    const double iterations{static_cast<double>(state.iterations())};
    state.counters["with_ms"] = with * 1000 / iterations;
    state.counters["without_ms"] = without * 1000 / iterations;
    state.counters["frames_received"] = static_cast<double>(received.load());
    // For example, 8 s without and 10 s with a publisher give 0.8.
    state.counters["ratio"] = without / with;
}
BENCHMARK(ZmqBlockConnectAgainstNoPublisher)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

#endif // ENABLE_ZMQ
