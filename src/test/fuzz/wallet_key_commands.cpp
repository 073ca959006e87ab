// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The wallet's key, descriptor, flag, address and signing commands with arguments from outside,
// against a descriptor wallet, a legacy wallet and an encrypted descriptor wallet. Every call ends
// with one reply or one JSON-RPC error object (or a plain error the dispatcher reports as one), never
// a crash or an internal-bug report. The wallets are made once; every input opens fresh copies of
// their files, so that no input finds the keys, flags or unlocked state an earlier one left.

#include <chainparams.h>
#include <key.h>
#include <key_io.h>
#include <outputtype.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <support/allocators/secure.h>
#include <sync.h>
#include <test/fuzz/fuzz_scratch.h>
#include <test/fuzz/fuzz_wallet_copies.h>
#include <test/fuzz/rpc_call.h>
#include <univalue.h>
#include <util/chaintype.h>
#include <wallet/context.h>
#include <wallet/rpc/wallet.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/test/plain_storage.h>
#include <wallet/test/test_chain.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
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
    /** Addresses each wallet owns, by the wallet's position in WALLETS. */
    std::array<std::vector<std::string>, std::size(WALLETS)> owned;

    Originals()
    {
        auto desc{Open(chain, dir, "desc")};
        desc->InitWalletFlags(WALLET_FLAG_DESCRIPTORS);
        WITH_LOCK(desc->m_wallet_mutex, desc->SetupDescriptorScriptPubKeyMans());
        AddOwned(*desc, owned[0], {OutputType::LEGACY, OutputType::BECH32, OutputType::BECH32M});

        auto legacy{Open(chain, dir, "legacy")};
        {
            LOCK(legacy->m_wallet_mutex);
            legacy->RaiseMinVersion(WALLET_VERSION_LATEST, nullptr);
            legacy->InitWalletFlags(0);
            legacy->SetupLegacyKeyManager();
            assert(legacy->GetLegacyKeyManager()->SetupKeyGeneration());
        }
        AddOwned(*legacy, owned[1], {OutputType::LEGACY, OutputType::P2SH_SEGWIT, OutputType::BECH32});

        auto locked{Open(chain, dir, "locked")};
        locked->InitWalletFlags(WALLET_FLAG_DESCRIPTORS);
        WITH_LOCK(locked->m_wallet_mutex, locked->SetupDescriptorScriptPubKeyMans());
        AddOwned(*locked, owned[2], {OutputType::LEGACY, OutputType::BECH32});
        const SecureString passphrase{"p"};
        assert(locked->EncryptWithPassphrase(passphrase));
    }

    static void AddOwned(CWallet& wallet, std::vector<std::string>& addresses, std::initializer_list<OutputType> types)
    {
        for (const OutputType type : types) {
            const auto dest{wallet.NewReceivingDestination(type, "")};
            assert(dest);
            addresses.push_back(DestinationToAddress(*dest));
        }
    }
};

/** Copies of the original wallets, open in a context of their own, for one input. */
struct Fixture {
    TestChain chain;
    FuzzWalletCopies copies;

    explicit Fixture(const Originals& originals) : copies{originals.dir, "wallets_"}
    {
        for (const std::string_view name : WALLETS) {
            AddWalletToContext(copies.context, MakeSharedWallet(Open(chain, copies.Path(), name)));
        }
    }
};

const CRPCCommand& Command(std::string_view name)
{
    for (const CRPCCommand& command : WalletRpcCommandTable()) {
        if (command.name == name) return command;
    }
    assert(false);
}

/** A number as the first argument of the commands that take an address picks one of the wallet's own
 *  addresses, so that they reach past the ownership check (signing, key export, ownership details). */
UniValue WithOwnedAddress(const std::vector<std::string>& owned, std::string_view method, const UniValue& params)
{
    if (method != "signmessage" && method != "dumpprivkey" && method != "getaddressinfo") return params;
    if (params.empty() || !params[0].isNum()) return params;
    // Any number text, however large, picks an element.
    size_t k{0};
    for (const char c : params[0].getValStr()) k = k * 10 + static_cast<unsigned char>(c);
    UniValue out{UniValue::VARR};
    out.push_back(owned[k % owned.size()]);
    for (size_t i = 1; i < params.size(); ++i) out.push_back(params[i]);
    return out;
}

/** Sizes and counts that would only measure the machine: a refill of millions of keys. */
bool TooCostly(std::string_view method, const UniValue& params)
{
    if (method != "keypoolrefill" || params.empty() || !params[0].isNum()) return false;
    const std::string& text{params[0].getValStr()};
    return text.size() > 3;
}

} // namespace

// Input: a command byte, a wallet byte, then the positional arguments as a JSON array. An internal
// check is a finding.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const Originals originals;
    if (size < 2) return 0;
    const std::string_view method{COMMANDS[data[0] % std::size(COMMANDS)]};
    const size_t wallet_index{data[1] % std::size(WALLETS)};
    const std::string_view wallet{WALLETS[wallet_index]};
    UniValue params;
    if (!params.read(std::string{reinterpret_cast<const char*>(data + 2), size - 2}) || !params.isArray()) return 0;
    params = WithOwnedAddress(originals.owned[wallet_index], method, params);
    if (TooCostly(method, params)) return 0;

    Fixture fixture{originals};
    JSONRPCRequest request;
    request.method = std::string{method};
    request.params = params;
    request.uri = "/wallet/" + std::string{wallet};
    request.wallet_restriction.clear(); // an unrestricted caller: the endpoint names the wallet
    request.context = &fixture.copies.context;
    RunFuzzedActor(Command(method), request);
    return 0;
}
