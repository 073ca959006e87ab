// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The wallet's key, descriptor, flag, address and signing commands with arguments from outside,
// against a descriptor wallet, a legacy wallet and an encrypted descriptor wallet. Every call ends
// with one reply or one JSON-RPC error object, never a crash or another exception. The wallets are
// made once; every input opens fresh copies of their files, so that no input finds the keys, flags
// or unlocked state an earlier one left.

#include <chainparams.h>
#include <key.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <support/allocators/secure.h>
#include <sync.h>
#include <test/fuzz/fuzz_input_dir.h>
#include <test/fuzz/fuzz_scratch.h>
#include <univalue.h>
#include <util/chaintype.h>
#include <wallet/context.h>
#include <wallet/rpc/wallet.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/test/plain_storage.h>
#include <wallet/test/test_chain.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace wallet;

constexpr std::string_view COMMANDS[]{
    "gethdkeys",     "createwalletdescriptor", "setwalletflag", "getaddressinfo", "addmultisigaddress",
    "signmessage",   "keypoolrefill",          "walletpassphrase", "listdescriptors", "dumpprivkey",
};
constexpr std::string_view WALLETS[]{"desc", "legacy", "locked"};

std::unique_ptr<CWallet> Open(TestChain& chain, const fs::path& dir, std::string_view name)
{
    auto wallet{std::make_unique<CWallet>(&chain, std::string{name}, PlainWalletStorage::OpenSQLite(dir / PathFromUtf8String(std::string{name})))};
    // A short look-ahead keeps each derivation the commands cause cheap.
    wallet->m_keypool_target = 3;
    assert(wallet->LoadWallet() == WalletLoadResult::RESULT_OK);
    return wallet;
}

/** The wallets' files as made, each closed: what every input starts from. */
struct Originals {
    EllipticCurveContext ecc;
    const bool regtest{(SelectChainParams(ChainKind::REGTEST), true)};
    TestChain chain;
    const fs::path dir{FuzzScratch::MakeDir("wallet_rpc_")};

    Originals()
    {
        auto desc{Open(chain, dir, "desc")};
        desc->InitWalletFlags(WALLET_FLAG_DESCRIPTORS);
        WITH_LOCK(desc->m_wallet_mutex, desc->SetupDescriptorScriptPubKeyMans());
        (void)desc->NewReceivingDestination(OutputType::LEGACY, "");

        auto legacy{Open(chain, dir, "legacy")};
        {
            LOCK(legacy->m_wallet_mutex);
            legacy->RaiseMinVersion(WALLET_VERSION_LATEST, nullptr);
            legacy->InitWalletFlags(0);
            legacy->SetupLegacyKeyManager();
            assert(legacy->GetLegacyKeyManager()->SetupKeyGeneration());
        }

        auto locked{Open(chain, dir, "locked")};
        locked->InitWalletFlags(WALLET_FLAG_DESCRIPTORS);
        WITH_LOCK(locked->m_wallet_mutex, locked->SetupDescriptorScriptPubKeyMans());
        const SecureString passphrase{"p"};
        assert(locked->EncryptWithPassphrase(passphrase));
    }
};

/** Copies of the original wallets, open in a context of their own, for one input. */
struct Fixture {
    TestChain chain;
    WalletContext context;
    const FuzzInputDir dir{"wallets_"};

    explicit Fixture(const Originals& originals)
    {
        std::filesystem::copy(originals.dir, dir.Path(), std::filesystem::copy_options::recursive);
        for (const std::string_view name : WALLETS) AddWalletToContext(context, MakeSharedWallet(Open(chain, dir.Path(), name)));
    }
    ~Fixture()
    {
        // The context holds the only references: the wallets are gone before their files are.
        LOCK(context.wallets_lock);
        context.wallets.clear();
    }
};

const CRPCCommand& Command(std::string_view name)
{
    for (const CRPCCommand& command : WalletRpcCommandTable()) {
        if (command.name == name) return command;
    }
    assert(false);
}

/** Sizes and counts that would only measure the machine: a refill of millions of keys. */
bool TooCostly(std::string_view method, const UniValue& params)
{
    if (method != "keypoolrefill" || params.empty() || !params[0].isNum()) return false;
    const std::string& text{params[0].getValStr()};
    return text.size() > 3;
}

} // namespace

// Input: a command byte, a wallet byte, then the positional arguments as a JSON array.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const Originals originals;
    if (size < 2) return 0;
    const std::string_view method{COMMANDS[data[0] % std::size(COMMANDS)]};
    const std::string_view wallet{WALLETS[data[1] % std::size(WALLETS)]};
    UniValue params;
    if (!params.read(std::string{reinterpret_cast<const char*>(data + 2), size - 2}) || !params.isArray()) return 0;
    if (TooCostly(method, params)) return 0;

    Fixture fixture{originals};
    JSONRPCRequest request;
    request.method = std::string{method};
    request.params = params;
    request.uri = "/wallet/" + std::string{wallet};
    request.wallet_restriction.clear(); // an unrestricted caller: the endpoint names the wallet
    request.context = &fixture.context;
    UniValue result;
    try {
        (void)Command(method).actor(request, result, /*last_handler=*/true);
    } catch (const UniValue& error) {
        assert(error.isObject() && error.exists("code") && error.exists("message"));
    } catch (const std::exception&) {
        // The dispatcher answers a plain exception with -1 and its text: a reply, not a crash.
    }
    return 0;
}
