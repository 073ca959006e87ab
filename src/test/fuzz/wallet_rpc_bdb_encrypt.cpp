// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The encryption of a legacy (Berkeley DB) wallet, after writes the input chooses, on a file system
// that may refuse the removal of files (the log retirement's removals among them) and the K-th write
// or sync of the environment's log (once or from then on; a failed device or a full disk), which
// the commits of the encryption meet. The answer is true to the disk: after an encryption that
// answered success no file of the wallet's folder (the data file, the environment's log, anything
// else there) holds a private key in the clear; after either answer the wallet loads again with
// every key it handed out, under the passphrase when it is encrypted. Where a log call was refused,
// the process is taken as killed right after the answer: the wallet loaded from what the disk then
// holds (without what a refused write never wrote, nor what a refused sync left undurable) must be
// encrypted when the answer was success.

#include <chainparams.h>
#include <common/args.h>
#include <key.h>
#include <key_io.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <test/fuzz/byte_reader.h>
#include <test/fuzz/fuzz_refusing_fs.h>
#include <test/fuzz/fuzz_scratch.h>
#include <test/fuzz/rpc_call.h>
#include <univalue.h>
#include <util/chaintype.h>
#include <util/check.h>
#include <util/fs.h>
#include <wallet/context.h>
#include <wallet/rpc/wallet.h>
#include <wallet/test/test_chain.h>
#include <wallet/wallet.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

using namespace wallet;

/** A chain at its genesis block: a wallet attached to it has a last processed block. */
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

    Fixture()
    {
        g_process_args.ForceSetOption("-keypool", "3");
        context.chain = &chain;
        context.args = &g_process_args;
    }

    static const CRPCCommand& Command(std::string_view name)
    {
        for (const CRPCCommand& command : WalletRpcCommandTable()) {
            if (command.name == name) return command;
        }
        assert(false);
    }

    /** One call's reply, or the message of its error. */
    struct Answer {
        std::optional<UniValue> result;
        std::string error;
    };
    Answer Call(std::string_view method, const UniValue& params)
    {
        JSONRPCRequest request;
        request.method = std::string{method};
        request.context = &context;
        request.wallet_restriction.clear();
        request.params = params;
        UniValue result;
        try {
            (void)Command(method).actor(request, result, /*last_handler=*/true);
            return {result, {}};
        } catch (const UniValue& error) {
            AssertErrorObject(error);
            return {std::nullopt, error["message"].get_str()};
        } catch (const NonFatalCheckError&) {
            throw;
        } catch (const std::exception& e) {
            return {std::nullopt, e.what()};
        }
    }

    void UnloadAll()
    {
        std::vector<std::shared_ptr<CWallet>> loaded{GetLoadedWallets(context)};
        while (!loaded.empty()) {
            std::shared_ptr<CWallet> wallet{std::move(loaded.back())};
            loaded.pop_back();
            assert(RemoveWalletFromContext(context, wallet, /*load_on_start=*/std::nullopt));
            UnloadWalletAndWait(std::move(wallet));
        }
    }
};

UniValue Params(std::initializer_list<UniValue> values)
{
    UniValue params{UniValue::VARR};
    for (const UniValue& value : values) params.push_back(value);
    return params;
}

/** Every file under the folder, whole, for the search of keys in the clear. */
std::vector<std::string> FilesUnder(const fs::path& dir)
{
    std::vector<std::string> contents;
    std::error_code ec;
    for (auto it{std::filesystem::recursive_directory_iterator(dir, ec)}; !ec && it != std::filesystem::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        std::ifstream file{it->path(), std::ios::binary};
        contents.emplace_back(std::istreambuf_iterator<char>{file}, std::istreambuf_iterator<char>{});
    }
    return contents;
}

/** The private key of each address, read from the loaded wallet. (The encryption gives the wallet
 *  a new seed: the old one's keys stay, encrypted, and are compared through the addresses.) */
std::vector<std::string> KeysOf(Fixture& fixture, const std::vector<std::string>& addresses)
{
    std::vector<std::string> keys;
    for (const std::string& address : addresses) {
        const Fixture::Answer dumped{fixture.Call("dumpprivkey", Params({address}))};
        if (!dumped.result) __builtin_trap();
        keys.push_back(dumped.result->get_str());
    }
    return keys;
}

} // namespace

// The library keeps some of its own allocations once a write of its log was refused (the panic's
// state among them, which the environment's close leaves to the process by design); what it
// allocates for itself is not the program's to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:__os_malloc\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Fixture fixture;
    ByteReader reader{data, size};
    const fs::path dir{FuzzScratch::MakeDir("bdb_encrypt_")};
    g_process_args.ForceSetOption("-walletdir", PathToUtf8String(dir));
    const std::string name{"e"};

    // A legacy wallet with private keys: the sixth argument turns descriptors off.
    if (const Fixture::Answer made{fixture.Call("createwallet", Params({name, false, false, "", false, false}))}; !made.result) {
        __builtin_trap();
    }
    std::vector<std::string> addresses;
    const uint32_t writes{reader.Below(6)};
    for (uint32_t i = 0; i < writes; ++i) {
        const Fixture::Answer address{fixture.Call("getnewaddress", Params({"label " + std::to_string(reader.Below(4))}))};
        if (!address.result) __builtin_trap();
        addresses.push_back(address.result->get_str());
    }
    if (reader.Bool()) (void)fixture.Call("keypoolrefill", Params({static_cast<int>(3 + reader.Below(6))}));
    const std::vector<std::string> keys{KeysOf(fixture, addresses)};

    std::string passphrase;
    const uint32_t length{1 + reader.Below(24)};
    for (uint32_t i = 0; i < length; ++i) passphrase += static_cast<char>('!' + reader.Below(94));

    // The file system refuses removals while the encryption runs, or not, and a write or sync of the log.
    refusing_fs::Refusals refusals{.unlink = reader.Bool()};
    if (reader.Bool()) {
        refusals.log_at = 1 + reader.Below(1024);
        refusals.log_calls = static_cast<uint8_t>(1 + reader.Below(3));
        refusals.log_persist = reader.Bool();
        refusals.log_errno = reader.Bool() ? ENOSPC : EIO;
    }
    refusing_fs::Set(refusals);
    const Fixture::Answer encrypted{fixture.Call("encryptwallet", Params({passphrase}))};
    const bool log_refused{refusing_fs::LogRefused() > 0};
    // A kill right after the answer leaves the folder as the disk holds it now.
    const std::string killed{"killed"};
    if (log_refused) refusing_fs::CopyAsLeft(dir / PathFromUtf8String(name), dir / PathFromUtf8String(killed));
    refusing_fs::Set({});
    if (!encrypted.result && encrypted.error.empty()) __builtin_trap();

    // Where the answer warns that the log or the file may still hold keys from before, they may; where it
    // does not, no file of the wallet holds one.
    const std::string answer{encrypted.result && encrypted.result->isStr() ? encrypted.result->get_str() : std::string{}};
    const bool warned{answer.find(" Warning: ") != std::string::npos};
    if (encrypted.result && !warned) {
        for (const std::string& wif : keys) {
            const CKey key{ParseWifPrivateKey(wif)};
            if (!key.IsValid()) __builtin_trap();
            const std::string_view secret{reinterpret_cast<const char*>(key.begin()), key.size()};
            for (const std::string& content : FilesUnder(dir / PathFromUtf8String(name))) {
                if (content.find(secret) != std::string::npos) __builtin_trap();
            }
        }
    }

    // Whatever the answer, the wallet comes back whole: every key it handed out, under the
    // passphrase when it is encrypted; after a refused log call, from what the kill left.
    fixture.UnloadAll();
    if (const Fixture::Answer loaded{fixture.Call("loadwallet", Params({log_refused ? killed : name}))}; !loaded.result) __builtin_trap();
    const Fixture::Answer info{fixture.Call("getwalletinfo", Params({}))};
    if (!info.result) __builtin_trap();
    const bool is_encrypted{info.result->exists("unlocked_until")};
    if (encrypted.result && !is_encrypted) __builtin_trap();
    if (is_encrypted && !fixture.Call("walletpassphrase", Params({passphrase, 600})).result) __builtin_trap();
    if (KeysOf(fixture, addresses) != keys) __builtin_trap();

    fixture.UnloadAll();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
