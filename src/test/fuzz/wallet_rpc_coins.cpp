// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The address, label, balance and unspent-output commands with arguments from outside against a
// descriptor wallet holding a few confirmed, pooled and immature coins: every call ends in a result
// or in a JSON-RPC error object (or the JSON library's own error, which the dispatcher reports as one),
// never in an internal-bug report or a crash. Every input gets the same wallet afresh, so that no
// input sees the addresses or labels an earlier one made.

#include <chainparams.h>
#include <key.h>
#include <key_io.h>
#include <test/fuzz/fuzz_input_dir.h>
#include <univalue.h>
#include <util/check.h>
#include <wallet/context.h>
#include <wallet/test/plain_storage.h>
#include <wallet/test/rpc/command_call.h>
#include <wallet/test/test_chain.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::array COMMANDS{"getnewaddress", "getrawchangeaddress", "setlabel", "getaddressesbylabel", "listlabels",
                              "getbalance", "getunconfirmedbalance", "getbalances", "listunspent"};
constexpr size_t MAX_INPUT_SIZE{4096};
constexpr int TIP{200};

/** The wallet and chain of one input; the wallet's files go with it. */
struct WalletRpcFixture {
    const uint256 tip_hash{uint256::FromByte(0x77)};
    wallet::TestChain chain;
    wallet::WalletContext wallets;
    const FuzzInputDir dir{"wallet_"};
    std::shared_ptr<wallet::CWallet> wallet;

    WalletRpcFixture()
    {
        chain.m_blocks[tip_hash] = {.height = TIP, .time = 1'700'000'000, .max_time = 1'700'000'000};
        auto made{std::make_unique<wallet::CWallet>(&chain, "w", wallet::PlainWalletStorage::OpenSQLite(dir.Path() / "w"))};
        made->m_keypool_target = 10;
        assert(made->LoadWallet() == wallet::WalletLoadResult::RESULT_OK);
        made->InitWalletFlags(wallet::WALLET_FLAG_DESCRIPTORS);
        const std::vector<unsigned char> seed(32, 0x31);
        ExtendedPrivateKey master;
        master.SetFromSeed(std::span<const unsigned char>{seed});
        wallet = wallet::MakeSharedWallet(std::move(made));
        LOCK(wallet->m_wallet_mutex);
        assert(wallet::RunWithinTxn(wallet->GetWalletDatabase(), "fuzz descriptors", [&](wallet::WalletBatch& batch) {
            wallet->SetupDescriptorKeyManagersFromMasterKey(batch, master);
            return true;
        }));
        wallet->SetLastBlockProcessed(TIP, tip_hash);
        const wallet::WalletTxState confirmed{wallet::WalletTxConfirmed{tip_hash, TIP, 0}};
        uint8_t n{0};
        for (const OutputType type : {OutputType::LEGACY, OutputType::P2SH_SEGWIT, OutputType::BECH32, OutputType::BECH32M}) {
            const CScript script{DestinationToScript(*wallet->NewReceivingDestination(type, "coins"))};
            for (const wallet::WalletTxState& state : {confirmed, wallet::WalletTxState{wallet::WalletTxInMempool{}}}) {
                CMutableTransaction mtx;
                // The first is a coinbase: confirmed at the tip, it is immature.
                mtx.vin.emplace_back(n ? COutPoint{Txid::FromUint256(uint256::FromByte(n)), 0} : COutPoint{}, CScript{});
                mtx.vout.emplace_back(10'000 * (n + 1), script);
                ++n;
                assert(wallet->AddToWallet(MakeTransactionRef(std::move(mtx)), state));
            }
        }
        wallet::AddWalletToContext(wallets, wallet);
    }

    ~WalletRpcFixture()
    {
        // The context holds the last reference: the wallet is gone before its files are.
        wallet.reset();
        LOCK(wallets.wallets_lock);
        wallets.wallets.clear();
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SelectChainParams(ChainKind::REGTEST);
    static const EllipticCurveContext curve;
    return 0;
}

// Input: a byte choosing the command, then JSON text: an array is the positional arguments, an object
// the named ones, any other value the one argument.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > MAX_INPUT_SIZE) return 0;
    const std::string name{COMMANDS[data[0] % COMMANDS.size()]};
    UniValue args;
    if (!args.read(std::string{reinterpret_cast<const char*>(data + 1), size - 1})) return 0;
    UniValue params{UniValue::VARR};
    if (args.isArray() || args.isObject()) {
        params = args;
    } else {
        params.push_back(args);
    }

    WalletRpcFixture fixture;
    try {
        wallet::CallWalletCommand(fixture.wallets, name, params, "/wallet/w");
    } catch (const UniValue& error) {
        assert(error["code"].isNum() && error["message"].isStr());
    } catch (const NonFatalCheckError& e) {
        std::fprintf(stderr, "%s %s: internal check failed: %s\n", name.c_str(), params.write().c_str(), e.what());
        std::abort();
    } catch (const std::exception&) {
        // The JSON library's own type and range errors: the dispatcher answers them with -1.
    }
    return 0;
}
