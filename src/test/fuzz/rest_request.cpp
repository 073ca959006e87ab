// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// REST requests from untrusted bytes against the real HTTP server with the REST endpoints over a
// node with a small regtest chain, an empty memory pool, a fee estimator and a basic filter index.
// Input: byte 0 chooses GET or POST, byte 1 one of the REST prefixes (or a path of its own), then
// the rest of the target up to the first line feed (cut to fit the server's limit on a request
// head), then the body. Every request gets exactly one
// reply with one of the statuses the endpoints use; never a crash. Each input's request goes on a
// connection of its own, and the input ends once the server is done with it.
// Requests of the chain information and of a block hash by height are held to their answers: the
// chain information names the regression-test chain and its height; a height of the chain gives
// the hash of its block in the form asked for; a 400 or 404 comes only for a path that names no
// format, no height or a height beyond the chain.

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
#include <univalue.h>
#include <util/chaintype.h>
#include <util/time.h>
#include <util/translation.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr int CHAIN_HEIGHT{3};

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
        chain->MineBlocks(CHAIN_HEIGHT);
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

/** The part of a target after `prefix` and before its query, when the target starts so. */
std::optional<std::string> PathAfter(const std::string& target, std::string_view prefix)
{
    if (!target.starts_with(prefix)) return std::nullopt;
    const std::string rest{target.substr(prefix.size())};
    return rest.substr(0, rest.rfind('?'));
}

/** A height written as plain decimal digits without leading zeros; none for anything else. */
std::optional<uint64_t> PlainHeight(std::string_view text)
{
    if (text.empty() || text.size() > 12 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    uint64_t value{0};
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

/** Holds the replies of the chain information and the block hash by height to what the chain
 *  is. Targets with escapes are left alone: the server may decode them. */
void CheckAnswer(ChainmanFixture& chain, const std::string& target, const HTTPReply& reply)
{
    if (target.find('%') != std::string::npos) return;
    if (const auto path{PathAfter(target, "/rest/chaininfo")}) {
        if (*path == ".json") {
            assert(reply.status == 200);
            UniValue info;
            assert(info.read(reply.body) && info.isObject());
            assert(info["chain"].isStr() && info["chain"].get_str() == "regtest");
            assert(info["blocks"].isNum() && info["blocks"].get_int() == CHAIN_HEIGHT);
        } else if (path->find('.') == std::string::npos) {
            assert(reply.status == 404);
        }
        return;
    }
    const auto path{PathAfter(target, "/rest/blockhashbyheight/")};
    if (!path) return;
    const size_t dot{path->rfind('.')};
    const std::string suffix{dot == std::string::npos ? "" : path->substr(dot + 1)};
    const std::optional<uint64_t> height{PlainHeight(path->substr(0, dot))};
    const bool valid_height{height && *height <= uint64_t{std::numeric_limits<int32_t>::max()}};
    if (dot == std::string::npos) {
        // No format: refused for that, whatever block the height names.
        if (valid_height) assert(reply.status == 404);
        return;
    }
    if (suffix != "hex" && suffix != "json" && suffix != "bin") return;
    if (!valid_height) {
        if (height || path->substr(0, dot).find_first_of("0123456789") == std::string::npos) assert(reply.status == 400);
        return;
    }
    if (*height > CHAIN_HEIGHT) {
        assert(reply.status == 404);
        return;
    }
    const uint256 hash{WITH_LOCK(::cs_main, return chain.Active().m_chain.At(static_cast<int>(*height))->GetBlockHash())};
    if (*height == 0) assert(hash == CurrentChainParams().GenesisBlock().GetHash());
    assert(reply.status == 200);
    if (suffix == "hex") {
        assert(reply.body == hash.GetHex() + "\n");
    } else if (suffix == "bin") {
        assert(reply.body == std::string(reinterpret_cast<const char*>(hash.data()), hash.size()));
    } else {
        UniValue answer;
        assert(answer.read(reply.body) && answer.isObject());
        assert(answer["blockhash"].isStr() && answer["blockhash"].get_str() == hash.GetHex());
    }
}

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
    const HTTPReply reply{node->client->Request(method, target, body)};
    const int status{reply.status};
    assert(status == 200 || status == 400 || status == 404 || status == 500 || status == 503);
    node->client->EndInput();
    CheckAnswer(*node->chain, target, reply);
    return 0;
}
