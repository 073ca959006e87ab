// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// REST requests from untrusted bytes against the real HTTP server with the REST endpoints over a
// node with a small regtest chain, an empty memory pool, a fee estimator and a basic filter index.
// Input: byte 0 chooses GET or POST, byte 1 one of the REST prefixes (or a path of its own), then
// the rest of the target up to the first line feed (cut to fit the server's limit on a request
// head), then the body. Every request gets exactly one
// reply with one of the statuses the endpoints use; never a crash. Each input's request goes on a
// connection of its own, and the input ends once the server is done with it.

#include <chainparams.h>
#include <index/blockfilterindex.h>
#include <kernel/mempool_options.h>
#include <node/miner.h>
#include <node/warnings.h>
#include <policy/fees.h>
#include <rest.h>
#include <rpc/mining.h>
#include <test/fuzz/chainman_fixture.h>
#include <test/fuzz/per_input_http_client.h>
#include <test/lib/borrowed_node.h>
#include <test/lib/scoped_data_dir.h>
#include <test/rpc/loopback_server.h>
#include <txmempool.h>
#include <util/chaintype.h>
#include <util/time.h>
#include <util/translation.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

constexpr std::array<const char*, 16> PREFIXES{
    "/rest/tx/", "/rest/block/notxdetails/", "/rest/block/", "/rest/blockfilter/", "/rest/blockfilterheaders/",
    "/rest/chaininfo", "/rest/mempool/transactions/", "/rest/mempool/", "/rest/headers/", "/rest/getutxos",
    "/rest/spenttxouts/", "/rest/deploymentinfo/", "/rest/deploymentinfo", "/rest/blockhashbyheight/", "/rest/fee",
    "/rest/"};

/** The node, built once: every object is left alive at exit, the server's threads use them. */
struct RestNode {
    ChainmanFixture* chain;
    //! The index's node context: a member, so that like the rest it is still reachable at exit.
    test::BorrowedNode* index_node;
    LoopbackRPCServer* server;
    //! Each input has a connection of its own, closed at its end and waited for.
    std::unique_ptr<PerInputHTTPClient> client;

    RestNode()
    {
        SelectChainParams(ChainKind::REGTEST);
        SetMockTime(1'760'000'000);
        chain = new ChainmanFixture{CurrentChainParams(), FuzzScratchDir("rest_request_")};
        chain->MineBlocks(3);
        // The index's chain interface works over a context of its own, which, like the chain, is
        // never released: the index outlives the server's context.
        index_node = new test::BorrowedNode{chain->chainman};
        {
            const ScopedDataDir data_dir{FuzzScratchDir("rest_request_")};
            if (!CreateBlockFilterIndex([this] { return index_node->MakeChain(); }, BlockFilterType::BASIC,
                                        1 << 20, /*f_memory=*/true)) {
                std::abort();
            }
        }
        BlockFilterIndex& filters{*FindBlockFilterIndex(BlockFilterType::BASIC)};
        if (!filters.Initialize()) std::abort();
        filters.Sync();

        server = new LoopbackRPCServer{{}};
        node::NodeContext& node{server->Node()};
        node.chainman.reset(&chain->chainman);
        node.warnings = std::make_unique<node::Warnings>();
        bilingual_str error;
        node.mempool = std::make_unique<CTxMemPool>(kernel::MemPoolOptions{}, error);
        node.fee_estimator = std::make_unique<CBlockPolicyEstimator>(FuzzScratchDir("rest_request_") / "fees.dat", false);
        StartREST(std::any{&node});
        client = std::make_unique<PerInputHTTPClient>(server->Port());
    }

    /** The HTTP server's threads must end before the process does; the chain stays. */
    void Stop()
    {
        client.reset();
        StopREST();
        (void)server->Node().chainman.release();
        delete server;
    }
};

RestNode* node_for_exit{nullptr};

/** Bytes that cannot stand in a request target become "_"; everything else is kept. */
std::string TargetText(std::string_view bytes)
{
    std::string out;
    for (const char c : bytes) {
        const auto u{static_cast<unsigned char>(c)};
        out += (u <= 0x20 || u >= 0x7f || c == '#') ? '_' : c;
    }
    return out;
}

/** Room left for the request line's method and version and the client's headers below the server's
 *  8,192-byte limit on a request head. A longer head is answered by libevent itself: the request
 *  never reaches the server's callback, so its connection is never among those the server counts
 *  as freed, and the input could not wait for it. */
constexpr size_t MAX_TARGET_SIZE{8192 - 512};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static RestNode* const node{[] {
        auto* made{new RestNode};
        std::atexit([] { node_for_exit->Stop(); });
        node_for_exit = made;
        return made;
    }()};
    if (size < 2) return 0;
    const std::string method{data[0] % 2 ? "POST" : "GET"};
    const std::string_view rest{reinterpret_cast<const char*>(data + 2), size - 2};
    const size_t line_end{rest.find('\n')};
    std::string target{PREFIXES[data[1] % PREFIXES.size()] + TargetText(rest.substr(0, line_end))};
    target.resize(std::min(target.size(), MAX_TARGET_SIZE));
    const std::string body{line_end == std::string_view::npos ? "" : std::string{rest.substr(line_end + 1)}};

    node->client->BeginInput();
    const int status{node->client->Request(method, target, body).status};
    assert(status == 200 || status == 400 || status == 404 || status == 500 || status == 503);
    node->client->EndInput();
    return 0;
}
