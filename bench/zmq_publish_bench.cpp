// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// One transaction published under "hashtx" through the notification interface (event dispatch,
// publishing lock, message building, sequence counter) against the same three frames sent with
// libzmq directly. Both endpoints are ipc sockets drained by one subscriber thread. "ratio" is the
// reference time over ours (the publisher aims for at least 0.8).

#include <config/vessaro-config.h>

#ifdef ENABLE_ZMQ

#include "bench_compare.h"

#include <common/args.h>
#include <primitives/transaction.h>
#include <util/fs.h>
#include <validationinterface.h>
#include <zmq/zmqnotificationinterface.h>

#include <benchmark/benchmark.h>

#include <zmq.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace {

// Publishes the same transaction id through iface and through a bare PUB socket and leaves the
// timing of both to bench::CompareWithReference. The options, the transaction and the reference
// body are prepared beforehand, so the two lambdas contain only the publishing itself. One SUB
// socket is connected to both endpoints and drained for the whole run. Teardown ends the thread
// first, then the publisher, the sockets, the context and the directory.
void BenchZmqPublishTransaction(benchmark::State& state)
{
    const std::filesystem::path dir{std::filesystem::temp_directory_path() / ("vessaro_zmq_bench_" + std::to_string(getpid()))};
    std::filesystem::create_directories(dir);
    const std::string ours_addr{"ipc://" + (dir / "ours").string()};
    const std::string ref_addr{"ipc://" + (dir / "ref").string()};

    ArgsManager args;
    args.AddArg("-zmqpubhashtx=<address>", "", ArgsManager::ANY_VALUE, OptionCategory::ZEROMQ_NOTIFICATION);
    args.AddArg("-zmqpubhashtxhwm=<n>", "", ArgsManager::ANY_VALUE, OptionCategory::ZEROMQ_NOTIFICATION);
    const std::string opt{"-zmqpubhashtx=" + ours_addr};
    const char* argv[]{"bench", opt.c_str()};
    std::string error;
    if (!args.ParseCommandLine(2, argv, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    // hashtx carries only the id, so the block reader can be a stub.
    auto iface{CZMQNotificationInterface::Create([](std::vector<std::byte>&, const CBlockIndex&) { return false; }, args)};
    if (!iface) {
        state.SkipWithError("no ZMQ interface");
        return;
    }

    void* ctx{zmq_ctx_new()};
    void* ref{zmq_socket(ctx, ZMQ_PUB)};
    zmq_bind(ref, ref_addr.c_str());
    void* sub{zmq_socket(ctx, ZMQ_SUB)};
    zmq_setsockopt(sub, ZMQ_SUBSCRIBE, "", 0);
    // Bounds a receive to 50 ms, so that the drain thread sees stop even when nothing arrives.
    const int timeout{50};
    zmq_setsockopt(sub, ZMQ_RCVTIMEO, &timeout, sizeof(timeout));
    zmq_connect(sub, ours_addr.c_str());
    zmq_connect(sub, ref_addr.c_str());
    std::atomic<bool> stop{false};
    std::thread drain{[&] {
        zmq_msg_t msg;
        zmq_msg_init(&msg);
        while (!stop) zmq_msg_recv(&msg, sub, 0);
        zmq_msg_close(&msg);
    }};

    CMutableTransaction mtx;
    mtx.vin.resize(1);
    mtx.vout.resize(1);
    const CTransactionRef tx{MakeTransactionRef(std::move(mtx))};
    const NewMempoolTransactionInfo info{tx, 0, 0, 0, {}, false, true, true};
    unsigned char body[32];
    std::memcpy(body, tx->GetHash().ToUint256().data(), 32);
    uint32_t seq{0};

    // One message is counted as 42 bytes: 32 for the hash, 6 for the topic and 4 for the counter.
    bench::CompareWithReference(
        state, 32 + 6 + 4, [&] { iface->TransactionAddedToMempool(info, 1); },
        [&] {
            // ZMQ_SNDMORE joins the parts into one message, delivered whole or not at all; the
            // last send, without the flag, completes it.
            zmq_send(ref, "hashtx", 6, ZMQ_SNDMORE);
            zmq_send(ref, body, sizeof(body), ZMQ_SNDMORE);
            zmq_send(ref, &seq, sizeof(seq), 0);
            ++seq;
        });

    stop = true;
    // sub belongs to the drain thread until this returns; ZMQ sockets are not thread-safe.
    drain.join();
    iface.reset();
    const int linger{0};
    // Discards unsent messages, which zmq_ctx_term() could otherwise wait for.
    zmq_setsockopt(ref, ZMQ_LINGER, &linger, sizeof(linger));
    zmq_setsockopt(sub, ZMQ_LINGER, &linger, sizeof(linger));
    zmq_close(ref);
    zmq_close(sub);
    zmq_ctx_term(ctx);
    std::filesystem::remove_all(dir);
}

} // namespace

BENCHMARK(BenchZmqPublishTransaction);

#endif // ENABLE_ZMQ
