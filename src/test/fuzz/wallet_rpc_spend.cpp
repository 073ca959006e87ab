// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <addresstype.h>
#include <chainparams.h>
#include <key.h>
#include <outputtype.h>
#include <primitives/transaction.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <test/fuzz/byte_reader.h>
#include <test/fuzz/fuzz_scratch.h>
#include <test/fuzz/rpc_call.h>
#include <univalue.h>
#include <util/chaintype.h>
#include <util/check.h>
#include <util/time.h>
#include <wallet/context.h>
#include <wallet/db.h>
#include <wallet/rpc/wallet.h>
#include <wallet/test/spend_chain.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <array>
#include <cassert>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

using namespace wallet;

// The funding, signing, sending and fee-bump commands; every argument of a call comes from the input.
const std::array<std::string_view, 8> COMMANDS{
    "fundrawtransaction", "walletcreatefundedpsbt", "send",    "sendall",
    "walletprocesspsbt",  "signrawtransactionwithwallet", "bumpfee", "psbtbumpfee",
};

constexpr int TIP{500};
constexpr int64_t NOW{1'800'000'000};

/** One descriptor wallet on a scripted chain, with a few confirmed coins of each output type. */
struct Setup {
    SpendChain chain;
    WalletContext context;
    std::shared_ptr<CWallet> wallet;

    Setup()
    {
        SetMockTime(NOW);
        const uint256 tip_hash{uint256::FromByte(0xaa)};
        chain.block_times[tip_hash] = NOW - 600;
        DatabaseOptions options;
        options.must_create = true;
        options.required_format = DatabaseFileFormat::Sqlite;
        options.unsafe_sync = true;
        DatabaseStatus status;
        bilingual_str error;
        auto database{OpenWalletDatabase(FuzzScratch::MakeDir("spend_commands_"), options, status, error)};
        assert(database);
        wallet = std::make_shared<CWallet>(&chain, "fuzz", std::move(database));
        wallet->m_keypool_target = 3;
        assert(wallet->LoadWallet() == WalletLoadResult::RESULT_OK);
        wallet->InitWalletFlags(WALLET_FLAG_DESCRIPTORS);
        ExtendedPrivateKey master;
        const std::array<unsigned char, 32> seed{1, 2, 3, 4, 5, 6, 7, 8};
        master.SetFromSeed(seed);
        LOCK(wallet->m_wallet_mutex);
        assert(RunWithinTxn(wallet->GetWalletDatabase(), "fuzz descriptors", [&](WalletBatch& batch) {
            wallet->SetupDescriptorKeyManagersFromMasterKey(batch, master);
            return true;
        }));
        wallet->SetLastBlockProcessed(TIP, tip_hash);
        uint8_t n{0};
        for (OutputType type : {OutputType::LEGACY, OutputType::P2SH_SEGWIT, OutputType::BECH32, OutputType::BECH32M}) {
            const auto dest{wallet->NewReceivingDestination(type, "")};
            assert(dest);
            CMutableTransaction funding;
            funding.vin.emplace_back(COutPoint{Txid::FromUint256(uint256::FromByte(++n)), 0});
            funding.vout.emplace_back(100'000'000, DestinationToScript(*dest));
            const CTransactionRef tx{MakeTransactionRef(std::move(funding))};
            assert(wallet->AddToWallet(tx, WalletTxConfirmed{uint256::FromByte(n), TIP - 10, 0}));
            chain.coins[COutPoint{tx->GetHash(), 0}] = Coin{tx->vout[0], TIP - 10, false};
        }
        AddWalletToContext(context, wallet);
    }
};

Setup* g_setup{nullptr};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SelectChainParams(ChainKind::REGTEST);
    static const EllipticCurveContext ecc;
    static Setup setup;
    g_setup = &setup;
    return 0;
}

// Arguments of every JSON form for the wallet's sending commands: each call ends with a reply or a
// JSON-RPC error object (or a plain error the dispatcher reports as one); an internal check is a finding.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ByteReader reader{data, size};
    const std::string_view method{COMMANDS[reader.Byte() % COMMANDS.size()]};
    UniValue params;
    if (!params.read(reader.Text(size)) || !params.isArray()) return 0;
    for (const CRPCCommand& command : WalletRpcCommandTable()) {
        if (command.name != method) continue;
        JSONRPCRequest request;
        request.wallet_restriction.clear(); // an unrestricted caller
        request.method = std::string{method};
        request.params = params;
        request.context = &g_setup->context;
        RunFuzzedActor(command, request);
    }
    return 0;
}
