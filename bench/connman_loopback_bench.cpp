// Two connection managers moving 1 MiB messages over loopback against a plain blocking TCP copy
// loop over loopback, in the same iterations. The counter "ratio" is copy-loop time / manager time.

#include <addrman.h>
#include <chainparams.h>
#include <common/args.h>
#include <connman.h>
#include <key.h>
#include <netgroup.h>
#include <random.h>
#include <scheduler.h>

#include "bench_compare.h"
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using bench::MIB;

// Stands in for the message handler: it drains a node's queue one message per call and adds up
// payload bytes instead of acting on them. It sends nothing itself, so it adds no traffic to the
// count. The total is atomic because the benchmark's thread polls it while the manager delivers
// messages.
class CountingEvents final : public NetEventsInterface
{
public:
    void InitializeNode(const CNode&, uint64_t) override {}
    void FinalizeNode(const CNode&) override {}
    bool ProcessMessages(CNode* node, std::atomic<bool>&) override
    {
        auto msg = node->TakeNextMessage();
        if (!msg) return false;
        received += msg->first.m_recv.size();
        return msg->second;
    }
    bool SendMessages(CNode*) override { return true; }
    bool HasAllDesirableServiceFlags(uint64_t) const override { return true; }
    std::atomic<uint64_t> received{0};
};

/** A connected pair of blocking loopback sockets. */
std::pair<int, int> TcpPair()
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so bind picks a free one. getsockname then writes the chosen port back
    // into addr, which connect uses.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    (void)bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    (void)listen(listener, 1);
    (void)getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    // One thread can connect before it accepts, because the kernel completes the handshake into
    // the listen backlog.
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    (void)connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    const int server = accept(listener, nullptr, nullptr);
    // Closing the listener leaves the accepted connection open. The caller owns both returned
    // descriptors.
    close(listener);
    return {client, server};
}

void ConnmanLoopback_1MiB_vs_TcpCopy(benchmark::State& state)
{
    const bool v2 = state.range(0) != 0;
    SelectChainParams(ChainKind::REGTEST);
    // Held for this benchmark only: the library allows one context at a time in the process.
    const EllipticCurveContext context;
    // The process id keeps benchmark processes running side by side out of each other's directory.
    const auto dir = std::filesystem::temp_directory_path() / ("vessaro_bench_connman_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    g_process_args.ForceSetOption("-datadir", dir.string());
    std::filesystem::create_directories(g_process_args.GetDataDirectory(true));

    // The objects the managers refer to are declared before them, so they are destroyed after
    // them.
    NetGroupManager netgroups{{}};
    AddrMan addrman{netgroups, true, 0};
    CScheduler scheduler;
    CountingEvents events_a, events_b;
    FastRandomContext rng;
    CConnman a{rng.RandomU64(), rng.RandomU64(), addrman, netgroups, CurrentChainParams()};
    CConnman b{rng.RandomU64(), rng.RandomU64(), addrman, netgroups, CurrentChainParams()};
    const auto options = [v2](CountingEvents& events, bool listen) {
        CConnman::Options o;
        o.m_offered_services = v2 ? NODE_NETWORK | NODE_P2P_V2 : NODE_NETWORK;
        o.m_max_connections = 20;
        o.m_msgproc = &events;
        // Both limits lie well above the 1,048,576 bytes of payload in flight, since each round
        // waits for its message to arrive before the next is pushed.
        o.m_send_buffer_limit = 8'000'000;
        o.m_recv_flood_limit = 50'000'000;
        o.m_use_address_book = false;
        o.m_dns_seed = false;
        // Port 0 lets the system choose; the port is read back through GetFirstListenPort once a
        // has started.
        if (listen) o.m_binds = {CService{in_addr{htonl(INADDR_LOOPBACK)}, 0}};
        return o;
    };
    if (!a.Start(scheduler, options(events_a, true)) || !b.Start(scheduler, options(events_b, false))) {
        state.SkipWithError("start failed");
        return;
    }
    const std::string dest = "127.0.0.1:" + std::to_string(a.GetFirstListenPort());
    b.AddConnectionOfType(dest, ConnectionType::OUTBOUND_FULL_RELAY, v2);
    while (a.GetNodeCount(CConnman::CONNECTIONS_IN) == 0) std::this_thread::yield();
    CNode* to_a = b.FindNodeByName(dest);

    const auto [client, server] = TcpPair();
    const auto payload = bench::PatternInput(MIB);
    std::vector<unsigned char> sink(MIB);
    // Running total over all rounds, because the received counter is not reset: the third round
    // waits until 3 * 1,048,576 = 3,145,728 bytes have arrived.
    uint64_t expected{0};
    bench::CompareWithReference(
        state, MIB,
        [&] {
            CSerializedNetMsg msg;
            msg.m_type = "block";
            // PushMessage consumes the message, so each round copies the payload, and that copy is
            // part of the manager's time.
            msg.data = payload;
            expected += MIB;
            b.PushMessage(to_a, std::move(msg));
            while (events_a.received < expected) std::this_thread::yield();
        },
        [&] {
            // The sockets block and 1 MiB may exceed their buffers, so sending and receiving on
            // one thread could stall for good. Starting and joining this thread counts towards the
            // reference time.
            std::thread writer([&] {
                size_t sent{0};
                while (sent < MIB) sent += size_t(std::max<ssize_t>(0, send(client, payload.data() + sent, MIB - sent, 0)));
            });
            size_t got{0};
            while (got < MIB) got += size_t(std::max<ssize_t>(0, recv(server, sink.data() + got, MIB - got, 0)));
            writer.join();
        });
    close(client);
    close(server);
    // Threads are told to stop before they are joined, and nodes are dropped only after the joins,
    // when those threads can no longer be using them.
    b.InterruptAll();
    a.InterruptAll();
    b.JoinThreads();
    a.JoinThreads();
    b.StopNodes();
    a.StopNodes();
    std::filesystem::remove_all(dir);
}
// Argument: 0 for the v1 transport, 1 for v2.
BENCHMARK(ConnmanLoopback_1MiB_vs_TcpCopy)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
