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
#include <test/fuzz/fuzz_wallet_copies.h>
#include <test/fuzz/rpc_call.h>
#include <univalue.h>
#include <util/chaintype.h>
#include <util/check.h>
#include <util/time.h>
#include <wallet/context.h>
#include <wallet/db.h>
#include <wallet/rpc/wallet.h>
#include <wallet/test/plain_storage.h>
#include <wallet/test/spend_chain.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <array>
#include <cassert>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace wallet;

// The funding, signing, sending and fee-bump commands; every argument of a call comes from the input.
const std::array<std::string_view, 8> COMMANDS{
    "fundrawtransaction", "walletcreatefundedpsbt", "send",    "sendall",
    "walletprocesspsbt",  "signrawtransactionwithwallet", "bumpfee", "psbtbumpfee",
};

constexpr int TIP{500};
constexpr int64_t NOW{1'800'000'000};

const uint256 TIP_HASH{uint256::FromByte(0xaa)};

std::unique_ptr<CWallet> Open(SpendChain& chain, const fs::path& dir)
{
    auto wallet{std::make_unique<CWallet>(&chain, "fuzz", PlainWalletStorage::OpenSQLite(dir))};
    wallet->m_keypool_target = 3;
    assert(wallet->LoadWallet() == WalletLoadResult::RESULT_OK);
    LOCK(wallet->m_wallet_mutex);
    wallet->SetLastBlockProcessed(TIP, TIP_HASH);
    return wallet;
}

/** A scripted chain as every input finds it: the tip's time and the wallet's confirmed coins. */
void PrepareChain(SpendChain& chain, const std::map<COutPoint, Coin>& coins)
{
    chain.block_times[TIP_HASH] = NOW - 600;
    chain.coins = coins;
}

/** A confirmed payment to the wallet: its transaction and the block that holds it. */
struct Funding {
    CTransactionRef tx;
    uint256 block_hash;
};

/**
 * The wallet's file as made, closed: one descriptor wallet with an address of each output type, and
 * a confirmed payment to each. The payments are given to every copy as it opens: a stored
 * transaction keeps only its block's hash, and this chain knows no heights to restore its depth.
 */
struct Originals {
    const fs::path dir{FuzzScratch::MakeDir("spend_commands_")};
    std::vector<Funding> funding;
    std::map<COutPoint, Coin> coins;

    Originals()
    {
        SpendChain chain;
        PrepareChain(chain, {});
        auto wallet{Open(chain, dir)};
        wallet->InitWalletFlags(WALLET_FLAG_DESCRIPTORS);
        ExtendedPrivateKey master;
        const std::array<unsigned char, 32> seed{1, 2, 3, 4, 5, 6, 7, 8};
        master.SetFromSeed(seed);
        LOCK(wallet->m_wallet_mutex);
        assert(RunWithinTxn(wallet->GetWalletDatabase(), "fuzz descriptors", [&](WalletBatch& batch) {
            wallet->SetupDescriptorKeyManagersFromMasterKey(batch, master);
            return true;
        }));
        wallet->SetLastBlockProcessed(TIP, TIP_HASH);
        uint8_t n{0};
        for (OutputType type : {OutputType::LEGACY, OutputType::P2SH_SEGWIT, OutputType::BECH32, OutputType::BECH32M}) {
            const auto dest{wallet->NewReceivingDestination(type, "")};
            assert(dest);
            CMutableTransaction funding;
            funding.vin.emplace_back(COutPoint{Txid::FromUint256(uint256::FromByte(++n)), 0});
            funding.vout.emplace_back(100'000'000, DestinationToScript(*dest));
            const CTransactionRef tx{MakeTransactionRef(std::move(funding))};
            this->funding.push_back({tx, uint256::FromByte(n)});
            coins[COutPoint{tx->GetHash(), 0}] = Coin{tx->vout[0], TIP - 10, false};
        }
    }
};

/**
 * A copy of the original wallet on a chain of its own, for one input. Funding keeps a change key
 * and a send keeps its transaction: a wallet shared by all inputs would grow with every call, and
 * later inputs would find coins spent or locked by earlier ones.
 */
struct InputWallet {
    SpendChain chain;
    FuzzWalletCopies copies;

    explicit InputWallet(const Originals& originals) : copies{originals.dir, "spend_input_"}
    {
        PrepareChain(chain, originals.coins);
        auto wallet{Open(chain, copies.Path())};
        {
            LOCK(wallet->m_wallet_mutex);
            for (const Funding& f : originals.funding) {
                assert(wallet->AddToWallet(f.tx, WalletTxConfirmed{f.block_hash, TIP - 10, 0}));
            }
        }
        AddWalletToContext(copies.context, MakeSharedWallet(std::move(wallet)));
    }
};

const Originals* g_originals{nullptr};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SelectChainParams(ChainKind::REGTEST);
    SetMockTime(NOW);
    static const EllipticCurveContext ecc;
    static const Originals originals;
    g_originals = &originals;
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
    InputWallet input{*g_originals};
    for (const CRPCCommand& command : WalletRpcCommandTable()) {
        if (command.name != method) continue;
        JSONRPCRequest request;
        request.wallet_restriction.clear(); // an unrestricted caller
        request.method = std::string{method};
        request.params = params;
        request.context = &input.copies.context;
        RunFuzzedActor(command, request);
    }
    return 0;
}
