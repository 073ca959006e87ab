// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The wallet lifecycle commands and the request's wallet addressing with everything from outside:
// the endpoint path (percent escapes and all), the caller's wallet restriction and the positional
// arguments. A few calls run per input against one wallet directory, so that a created wallet can
// be loaded, described and unloaded by the next call. Each call ends with a reply or one JSON-RPC
// error object; an internal check is a finding, and so is a wallet of the directory that the
// directory list leaves out.
//
// An input that starts with COPY_FOLDER_MODE lays out, beside the file of a legacy (Berkeley DB)
// wallet, in one of the places a rewrite builds its copy, what the input describes: a user's
// file, or a folder with or without a rewrite's mark (naming the wallet's file, another file, or
// the input's text) holding copies of the wallet file, the input's bytes, an environment file, a
// user's file or a folder. The wallet is then loaded and unloaded. A folder that is not a marked
// copy of the wallet's file, and anything that is not a folder, must be left exactly as it was;
// a marked copy of the whole or half the file goes.
//
// An input that starts with TWO_THREADS_MODE creates a wallet (or loads the kept one) and, while
// that call is between opening the wallet's database and adding the wallet to the node, runs a
// second lifecycle call on the same wallet, under a spelling of its name the input chooses, from
// another thread: it must be refused with the text of the claim the first call holds.
//
// An input that starts with HARD_LINK_MODE makes a hard link of the data file of a kept wallet
// (the descriptor or the legacy one): a bare file in the wallet directory, the "wallet.dat" of a
// new folder, or another file in the wallet's own folder. The wallet is loaded under its name or
// under a spelling of the link the input chooses, and then loaded under the other: one file, so
// the second load is refused as already loaded, and the wallet is loaded once.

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
#include <wallet/db.h>
#include <wallet/rpc/util.h>
#include <wallet/rpc/wallet.h>
#include <wallet/test/test_chain.h>
#include <wallet/wallet.h>

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace wallet;

constexpr std::string_view COMMANDS[]{
    "createwallet", "loadwallet", "unloadwallet", "listwallets", "listwalletdir", "getwalletinfo",
};
/** The wallet kept in the directory between inputs, so that loadwallet finds something. */
const std::string KEPT{"kept"};
/** A legacy wallet kept in the directory between inputs, for the copy folders beside its file. */
const std::string LEGACY{"legacy"};
constexpr size_t MAX_CALLS{4};
constexpr uint8_t HARD_LINK_MODE{0xfd};
constexpr uint8_t COPY_FOLDER_MODE{0xfe};
constexpr uint8_t TWO_THREADS_MODE{0xff};

/** A chain at its genesis block: a node's chain always has a tip, so a wallet attached to it always
 *  has a last processed block. */
class GenesisChain : public TestChain
{
public:
    std::optional<int> getHeight() override { return 0; }
    uint256 getBlockHash(int) override { return CurrentChainParams().GenesisBlock().GetHash(); }
    /** A load or creation shows its message once it has opened the wallet's database and before
     *  it adds the wallet to the node: the hook, when set, runs then, once. */
    void initMessage(const std::string&) override
    {
        if (const std::function<void()> hook{std::exchange(on_loading_message, nullptr)}) hook();
    }
    std::function<void()> on_loading_message;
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
        // Without private keys: no key pool to fill. The sixth argument turns descriptors off.
        request.params = UniValue{UniValue::VARR};
        request.params.read(R"([")" + LEGACY + R"(", true, false, "", false, false])");
        (void)Command("createwallet").actor(request, result, /*last_handler=*/true);
        assert(IsBDBFile(BerkeleyDataFilePath(dir / PathFromUtf8String(LEGACY))));
        Reset();
    }

    static const CRPCCommand& Command(std::string_view name)
    {
        for (const CRPCCommand& command : WalletRpcCommandTable()) {
            if (command.name == name) return command;
        }
        assert(false);
    }

    /** Every wallet unloaded and the directory back to the kept wallets alone, with nothing in the
     *  places beside the legacy wallet's file where a rewrite builds its copy. */
    void Reset()
    {
        UnloadAll();
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator{dir}) {
            if (entry.path().filename() == KEPT || entry.path().filename() == LEGACY) continue;
            std::filesystem::remove_all(entry.path(), ec);
        }
        for (const auto& entry : std::filesystem::directory_iterator{dir / PathFromUtf8String(LEGACY)}) {
            if (entry.path().filename().native().starts_with("wallet.dat.")) std::filesystem::remove_all(entry.path(), ec);
        }
    }

    void UnloadAll()
    {
        // One reference at a time: the wait returns only once the last one is gone.
        std::vector<std::shared_ptr<CWallet>> loaded{GetLoadedWallets(context)};
        while (!loaded.empty()) {
            std::shared_ptr<CWallet> wallet{std::move(loaded.back())};
            loaded.pop_back();
            assert(RemoveWalletFromContext(context, wallet, /*load_on_start=*/std::nullopt));
            UnloadWalletAndWait(std::move(wallet));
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


/** One call's answer: none for a reply, else the message of its error. */
std::optional<std::string> CallError(Fixture& fixture, std::string_view method, const std::string& params)
{
    JSONRPCRequest request;
    request.method = std::string{method};
    request.context = &fixture.context;
    request.wallet_restriction.clear();
    request.params = UniValue{UniValue::VARR};
    assert(request.params.read(params) && request.params.isArray());
    UniValue result;
    try {
        (void)Fixture::Command(method).actor(request, result, /*last_handler=*/true);
        return std::nullopt;
    } catch (const UniValue& error) {
        AssertErrorObject(error);
        return error["message"].get_str();
    } catch (const NonFatalCheckError&) {
        throw;
    } catch (const std::exception& e) {
        return std::string{e.what()};
    }
}

/** A JSON string of a name made only of plain characters. */
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

bool IsLoaded(Fixture& fixture, const std::string& name)
{
    const std::vector<std::shared_ptr<CWallet>> loaded{GetLoadedWallets(fixture.context)};
    return std::any_of(loaded.begin(), loaded.end(), [&](const std::shared_ptr<CWallet>& w) { return w->GetName() == name; });
}

/** What lies at a path, entry by entry: "" for the path itself, a folder as none and a file as its
 *  bytes. Empty when nothing is there. */
using Layout = std::map<std::string, std::optional<std::string>>;

std::string FileBytes(const fs::path& path)
{
    std::ifstream in{path, std::ios::binary};
    return {std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{}};
}

Layout LayoutAt(const fs::path& top)
{
    Layout layout;
    std::error_code ec;
    const std::filesystem::file_status status{std::filesystem::symlink_status(top, ec)};
    if (ec || status.type() == std::filesystem::file_type::not_found) return layout;
    if (status.type() != std::filesystem::file_type::directory) {
        layout[""] = FileBytes(top);
        return layout;
    }
    layout[""] = std::nullopt;
    for (const auto& entry : std::filesystem::recursive_directory_iterator{top}) {
        const std::string name{std::filesystem::relative(entry.path(), top).native()};
        layout[name] = entry.is_directory() ? std::nullopt : std::optional{FileBytes(entry.path())};
    }
    return layout;
}

/** Up to `max` bytes of the input as a file name of plain characters; `fallback` when none is left. */
std::string PlainName(ByteReader& in, size_t max, const std::string& fallback)
{
    std::string name;
    for (const char c : in.Text(max)) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') name += c;
    }
    return name.empty() || name == "." || name == ".." ? fallback : name;
}

void WriteBytes(const fs::path& path, const std::string& bytes)
{
    FuzzScratch::WriteInput(path, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

/** What a load must do with what lies in a copy place. */
enum class CopyFate { STAYS, GOES, EITHER };

/** Lays out, in the place, what the input describes beside a wallet file of these bytes. */
CopyFate LayOutCopyPlace(ByteReader& in, const fs::path& place, const std::string& wallet_bytes)
{
    if (in.Byte() % 4 == 3) {
        // A user's file of the folder's name.
        WriteBytes(place, in.Text(64));
        return CopyFate::STAYS;
    }
    std::filesystem::create_directories(place);
    // Whether the mark names the wallet's file: no, yes, or it cannot be told from the text.
    CopyFate marked{CopyFate::STAYS};
    switch (in.Byte() % 4) {
    case 0: break;
    case 1:
        assert(MarkRewriteCopy(place, fs::path{"wallet.dat"}));
        marked = CopyFate::GOES;
        break;
    case 2: {
        std::string other{PlainName(in, 16, "other.dat")};
        if (other == "wallet.dat") other = "other.dat";
        assert(MarkRewriteCopy(place, PathFromUtf8String(other)));
        break;
    }
    default: {
        const std::string text{in.Text(64)};
        WriteBytes(place / REWRITE_COPY_MARK, text);
        if (text.find("rewrite copy of") != std::string::npos) marked = CopyFate::EITHER;
        break;
    }
    }
    // The last write of the wallet file's name counts: a copy of the file, or other bytes.
    std::optional<bool> copy_of_file;
    bool others{false};
    for (int n = 0, entries = 1 + in.Byte() % 3; n < entries; ++n) {
        switch (in.Byte() % 6) {
        case 0:
            WriteBytes(place / "wallet.dat", wallet_bytes);
            copy_of_file = true;
            break;
        case 1:
            WriteBytes(place / "wallet.dat", wallet_bytes.substr(0, wallet_bytes.size() / 2));
            copy_of_file = true;
            break;
        case 2:
            WriteBytes(place / "wallet.dat", in.Text(256));
            copy_of_file = false;
            break;
        case 3:
            WriteBytes(place / PathFromUtf8String("__db.00" + std::to_string(in.Byte() % 10)), in.Text(64));
            break;
        case 4: {
            const std::string name{PlainName(in, 16, "notes")};
            if (name == "wallet.dat" || name == REWRITE_COPY_MARK || name.starts_with("__db.")) break;
            WriteBytes(place / PathFromUtf8String(name), in.Text(64));
            others = true;
            break;
        }
        default:
            std::filesystem::create_directories(place / "sub");
            WriteBytes(place / "sub" / "wallet.dat", wallet_bytes);
            others = true;
            break;
        }
    }
    if (marked == CopyFate::STAYS || others) return CopyFate::STAYS;
    // A wallet file in a marked folder goes only when the data file's own record names the folder as
    // its rewrite's copy, which nothing here writes: a mark alone is anyone's.
    if (copy_of_file) return CopyFate::STAYS;
    return CopyFate::EITHER;
}

void RunCopyPlace(Fixture& fixture, ByteReader& in)
{
    const fs::path wallet_dir{fixture.dir / PathFromUtf8String(LEGACY)};
    const fs::path wallet_file{wallet_dir / "wallet.dat"};
    const fs::path place{wallet_dir / (in.Bool() ? "wallet.dat.rewrite-1" : "wallet.dat.rewrite")};
    const CopyFate fate{LayOutCopyPlace(in, place, FileBytes(wallet_file))};
    const Layout before{LayoutAt(place)};
    (void)CallError(fixture, "loadwallet", "[" + Quoted(LEGACY) + "]");
    const bool loaded{IsLoaded(fixture, LEGACY)};
    fixture.UnloadAll();
    const Layout after{LayoutAt(place)};
    fixture.Reset();
    if (fate == CopyFate::STAYS) assert(after == before);
    if (fate == CopyFate::GOES && loaded) assert(after.empty());
}

constexpr std::string_view SECOND_CALLS[]{"createwallet", "loadwallet", "unloadwallet"};

void RunTwoThreads(Fixture& fixture, ByteReader& in)
{
    const bool create{in.Byte() % 2 == 0};
    const std::string name{create ? "racer" : KEPT};
    std::string spelling;
    switch (in.Byte() % 4) {
    case 0: spelling = name; break;
    case 1: spelling = "./" + name; break;
    case 2: spelling = name + "/"; break;
    default: spelling = PathToUtf8String(fixture.dir / PathFromUtf8String(name)); break;
    }
    const std::string_view second{SECOND_CALLS[in.Byte() % std::size(SECOND_CALLS)]};
    std::optional<std::string> second_error;
    bool second_ran{false};
    fixture.chain.on_loading_message = [&] {
        std::thread other{[&] { second_error = CallError(fixture, second, "[" + Quoted(spelling) + "]"); }};
        other.join();
        second_ran = true;
    };
    std::optional<std::string> first_error;
    if (create) {
        const auto flag = [&] { return in.Bool() ? "true" : "false"; };
        const std::string disable_keys{flag()}, blank{flag()}, descriptors{in.Byte() % 4 == 0 ? "false" : "true"};
        first_error = CallError(fixture, "createwallet", "[" + Quoted(name) + ", " + disable_keys + ", " + blank + ", \"\", false, " + descriptors + "]");
    } else {
        first_error = CallError(fixture, "loadwallet", "[" + Quoted(name) + "]");
    }
    fixture.chain.on_loading_message = nullptr;
    // Every wallet the first call added went through its loading message, with the claim held.
    if (!first_error) assert(second_ran);
    if (second_ran) assert(second_error == "Wallet already loading.");
    fixture.Reset();
}
/** A hard link of a kept wallet's data file, made for one input, under a name the input chooses. */
struct HardLink {
    std::string wallet;
    std::string name;
    fs::path file;
};

HardLink MakeHardLink(Fixture& fixture, ByteReader& in)
{
    HardLink link;
    link.wallet = in.Bool() ? LEGACY : KEPT;
    std::string base{PlainName(in, 12, "hl")};
    // Never the data file itself, whichever way below the name is made: a folder wallet's "wallet"
    // with ".dat" added inside the wallet's folder is its data file.
    if (base == KEPT || base == LEGACY || base == "wallet" || base.starts_with("wallet.dat")) base = "hl";
    const fs::path target{fixture.dir / PathFromUtf8String(link.wallet) / "wallet.dat"};
    switch (in.Byte() % 3) {
    case 0:
        link.name = base + ".dat";
        link.file = fixture.dir / PathFromUtf8String(link.name);
        break;
    case 1:
        link.name = base;
        std::filesystem::create_directories(fixture.dir / PathFromUtf8String(base));
        link.file = fixture.dir / PathFromUtf8String(base) / "wallet.dat";
        break;
    default:
        link.name = link.wallet + "/" + base + ".dat";
        link.file = fixture.dir / PathFromUtf8String(link.name);
        break;
    }
    std::filesystem::create_hard_link(target, link.file);
    switch (in.Byte() % 3) {
    case 0: break;
    case 1: link.name = "./" + link.name; break;
    default: link.name = PathToUtf8String(fixture.dir / PathFromUtf8String(link.name)); break;
    }
    return link;
}

void RunHardLink(Fixture& fixture, ByteReader& in)
{
    const HardLink link{MakeHardLink(fixture, in)};
    std::string first{link.wallet}, second{link.name};
    if (in.Bool()) std::swap(first, second);
    const std::optional<std::string> first_error{CallError(fixture, "loadwallet", "[" + Quoted(first) + "]")};
    if (!first_error) {
        const std::optional<std::string> second_error{CallError(fixture, "loadwallet", "[" + Quoted(second) + "]")};
        assert(second_error && second_error->starts_with("Refusing to load database. Data file '") &&
               second_error->ends_with("' is already loaded."));
        assert(GetLoadedWallets(fixture.context).size() == 1 && IsLoaded(fixture, first));
    }
    fixture.UnloadAll();
    std::error_code ec;
    std::filesystem::remove(link.file, ec);
    fixture.Reset();
}
} // namespace

// Input: up to four calls separated by newlines; each starts with a command byte, an addressing
// byte and a restriction byte, then the positional arguments as a JSON array. The addressing byte
// chooses no endpoint, the endpoint of the kept wallet, or an endpoint whose path follows it up to
// a ' ' byte (taken raw, escapes and all).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Fixture fixture;
    if (size > 0 && (data[0] == HARD_LINK_MODE || data[0] == COPY_FOLDER_MODE || data[0] == TWO_THREADS_MODE)) {
        ByteReader in{data + 1, size - 1};
        (data[0] == HARD_LINK_MODE ? RunHardLink : data[0] == COPY_FOLDER_MODE ? RunCopyPlace : RunTwoThreads)(fixture, in);
        return 0;
    }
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
