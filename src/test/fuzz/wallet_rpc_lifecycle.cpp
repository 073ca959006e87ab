// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The wallet lifecycle commands and the request's wallet addressing with everything from outside:
// the endpoint path (percent escapes and all), the caller's wallet restriction and the positional
// arguments. A few calls run per input against one wallet directory, so that a created wallet can
// be loaded, described and unloaded by the next call. Each call ends with a reply or one JSON-RPC
// error object; an internal check is a finding, and so is a wallet of the directory that the
// directory list leaves out.

#include <chainparams.h>
#include <common/args.h>
#include <key.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <test/fuzz/byte_reader.h>
#include <test/fuzz/fuzz_scratch.h>
#include <test/fuzz/rpc_call.h>
#include <univalue.h>
#include <util/chaintype.h>
#include <util/check.h>
#include <util/fs.h>
#include <util/strencodings.h>
#include <wallet/context.h>
#include <wallet/rpc/util.h>
#include <wallet/rpc/wallet.h>
#include <wallet/test/test_chain.h>
#include <wallet/wallet.h>

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

using namespace wallet;

constexpr std::string_view COMMANDS[]{
    "createwallet", "loadwallet", "unloadwallet", "listwallets", "listwalletdir", "getwalletinfo",
};
/** The wallet kept in the directory between inputs, so that loadwallet finds something. */
const std::string KEPT{"kept"};
constexpr size_t MAX_CALLS{4};

/** A chain at its genesis block: a node's chain always has a tip, so a wallet attached to it always
 *  has a last processed block. */
class GenesisChain : public TestChain
{
public:
    std::optional<int> getHeight() override { return 0; }
    uint256 getBlockHash(int) override { return CurrentChainParams().GenesisBlock().GetHash(); }
};

struct Fixture {
    EllipticCurveContext ecc;
    const bool regtest{(SelectChainParams(ChainKind::REGTEST), true)};
    GenesisChain chain;
    WalletContext context;
    fs::path dir{FuzzScratch::MakeDir("wallet_lifecycle_")};

    Fixture()
    {
        g_process_args.ForceSetOption("-walletdir", PathToUtf8String(dir));
        // Created wallets cost less without durable syncs and with a short look-ahead.
        g_process_args.ForceSetOption("-unsafesqlitesync", "1");
        g_process_args.ForceSetOption("-keypool", "3");
        context.chain = &chain;
        context.args = &g_process_args;
        JSONRPCRequest request;
        request.wallet_restriction.clear();
        request.params = UniValue{UniValue::VARR};
        request.params.push_back(KEPT);
        request.context = &context;
        UniValue result;
        (void)Command("createwallet").actor(request, result, /*last_handler=*/true);
        Reset();
    }

    static const CRPCCommand& Command(std::string_view name)
    {
        for (const CRPCCommand& command : WalletRpcCommandTable()) {
            if (command.name == name) return command;
        }
        assert(false);
    }

    /** Every wallet unloaded and the directory back to the kept wallet alone. */
    void Reset()
    {
        // One reference at a time: the wait returns only once the last one is gone.
        std::vector<std::shared_ptr<CWallet>> loaded{GetLoadedWallets(context)};
        while (!loaded.empty()) {
            std::shared_ptr<CWallet> wallet{std::move(loaded.back())};
            loaded.pop_back();
            assert(RemoveWalletFromContext(context, wallet, /*load_on_start=*/std::nullopt));
            UnloadWalletAndWait(std::move(wallet));
        }
        for (const auto& entry : std::filesystem::directory_iterator{dir}) {
            if (entry.path().filename() == KEPT) continue;
            std::error_code ec;
            std::filesystem::remove_all(entry.path(), ec);
        }
    }
};

/** A name that would reach outside the scratch directory: absolute, or climbing with "..". */
bool LeavesScratch(std::string_view name)
{
    return name.starts_with('/') || name.find("..") != std::string_view::npos;
}

/** The directory list names every wallet that is in the directory: the kept one and every loaded
 *  one (all of them made inside the scratch directory), whatever its name looks like. */
void AssertDirectoryListsWallets(Fixture& fixture)
{
    JSONRPCRequest request;
    request.method = "listwalletdir";
    request.context = &fixture.context;
    request.params = UniValue{UniValue::VARR};
    UniValue result;
    (void)Fixture::Command("listwalletdir").actor(request, result, /*last_handler=*/true);
    std::vector<fs::path> listed;
    for (const UniValue& entry : result["wallets"].getValues()) {
        listed.push_back(fixture.dir / PathFromUtf8String(entry["name"].get_str()));
    }
    std::vector<std::string> expected{KEPT};
    for (const std::shared_ptr<CWallet>& wallet : GetLoadedWallets(fixture.context)) {
        expected.push_back(wallet->GetName());
    }
    for (const std::string& name : expected) {
        const fs::path path{fixture.dir / PathFromUtf8String(name)};
        const bool found{std::any_of(listed.begin(), listed.end(), [&](const fs::path& other) {
            std::error_code ec;
            return std::filesystem::equivalent(path, other, ec);
        })};
        assert(found);
    }
}

bool AnyNameLeavesScratch(const UniValue& value)
{
    if (value.isStr()) return LeavesScratch(value.get_str());
    if (value.isArray() || value.isObject()) {
        for (const UniValue& item : value.getValues()) {
            if (AnyNameLeavesScratch(item)) return true;
        }
    }
    return false;
}

} // namespace

// Input: up to four calls separated by newlines; each starts with a command byte, an addressing
// byte and a restriction byte, then the positional arguments as a JSON array. The addressing byte
// chooses no endpoint, the endpoint of the kept wallet, or an endpoint whose path follows it up to
// a ' ' byte (taken raw, escapes and all).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Fixture fixture;
    std::string_view rest{reinterpret_cast<const char*>(data), size};
    for (size_t call{0}; call < MAX_CALLS && rest.size() >= 3; ++call) {
        const size_t end{std::min(rest.find('\n'), rest.size())};
        std::string_view line{rest.substr(0, end)};
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (line.size() < 3) continue;
        const std::string_view method{COMMANDS[static_cast<uint8_t>(line[0]) % std::size(COMMANDS)]};
        const uint8_t addressing{static_cast<uint8_t>(line[1])};
        const uint8_t restriction{static_cast<uint8_t>(line[2])};
        line.remove_prefix(3);

        JSONRPCRequest request;
        request.method = std::string{method};
        request.context = &fixture.context;
        switch (addressing % 3) {
        case 0: break;
        case 1: request.uri = WALLET_ENDPOINT_PREFIX + KEPT; break;
        case 2: {
            const size_t space{std::min(line.find(' '), line.size())};
            request.uri = std::string{line.substr(0, space)};
            line.remove_prefix(std::min(space + 1, line.size()));
            break;
        }
        }
        switch (restriction % 4) {
        case 0: request.wallet_restriction.clear(); break;
        case 1: request.wallet_restriction = "-"; break;
        case 2: request.wallet_restriction = KEPT; break;
        case 3: request.wallet_restriction = "other"; break;
        }

        // The endpoint reader: the name is the unescaped rest of a "/wallet/" path, nothing else.
        std::string endpoint;
        const bool have_endpoint{ReadWalletNameFromURI(request, endpoint)};
        assert(have_endpoint == request.uri.starts_with(WALLET_ENDPOINT_PREFIX));
        if (have_endpoint) {
            assert(endpoint == DecodePercentEscapes(std::string_view{request.uri}.substr(WALLET_ENDPOINT_PREFIX.size())));
            assert(endpoint.size() <= request.uri.size() - WALLET_ENDPOINT_PREFIX.size());
        }

        UniValue params;
        if (!params.read(std::string{line}) || !params.isArray()) continue;
        if (AnyNameLeavesScratch(params) || LeavesScratch(endpoint)) continue;
        request.params = params;
        RunFuzzedActor(Fixture::Command(method), request);
        AssertDirectoryListsWallets(fixture);
    }
    fixture.Reset();
    return 0;
}
