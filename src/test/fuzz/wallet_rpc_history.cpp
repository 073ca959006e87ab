// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <chainparams.h>
#include <coins.h>
#include <crypto/hex_base.h>
#include <key.h>
#include <key_io.h>
#include <primitives/transaction.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <test/fuzz/fuzz_scratch.h>
#include <test/fuzz/rpc_call.h>
#include <util/chaintype.h>
#include <util/translation.h>
#include <wallet/context.h>
#include <wallet/db.h>
#include <wallet/rpc/wallet.h>
#include <wallet/test/history_chain.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <univalue.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace wallet;

constexpr int TIP{5000};
constexpr CAmount COIN_VALUE{100'000'000};
constexpr std::string_view COMMANDS[]{
    "listtransactions", "gettransaction",  "listsinceblock",  "listreceivedbyaddress", "listreceivedbylabel",
    "getreceivedbyaddress", "getreceivedbylabel", "lockunspent", "listlockunspent", "simulaterawtransaction",
};
const std::array<std::string, 4> LABELS{"", "a", "b", "Zeta"};

/**
 * A descriptor wallet with a few hundred transactions in every state: payments in from foreign coins
 * to labelled addresses and change, sends out of its own coins, coinbases at all depths, some in the
 * pool, inactive, abandoned or conflicted by a block; its coins are known to the chain for simulation.
 */
struct Setup {
    EllipticCurveContext context;
    HistoryChain chain;
    WalletContext wallet_context;
    std::shared_ptr<CWallet> wallet;
    std::vector<std::string> txids;
    std::vector<std::string> addresses;

    Setup()
    {
        SelectChainParams(ChainKind::REGTEST);
        if (IsRPCInWarmup(nullptr)) FinishRPCWarmup();
        chain.tip = TIP;
        DatabaseOptions options;
        options.must_create = true;
        options.required_format = DatabaseFileFormat::Sqlite;
        options.unsafe_sync = true;
        DatabaseStatus status;
        bilingual_str error;
        auto database{OpenWalletDatabase(FuzzScratch::MakeDir("history_"), options, status, error)};
        assert(database);
        wallet = MakeSharedWallet(std::make_unique<CWallet>(&chain, "fuzz", std::move(database)));
        wallet->m_keypool_target = 20;
        assert(wallet->LoadWallet() == WalletLoadResult::RESULT_OK);
        wallet->InitWalletFlags(WALLET_FLAG_DESCRIPTORS);
        std::vector<unsigned char> seed(32);
        for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<unsigned char>(i + 1);
        ExtendedPrivateKey master;
        master.SetFromSeed(std::span<const unsigned char>{seed});
        {
            LOCK(wallet->m_wallet_mutex);
            assert(RunWithinTxn(wallet->GetWalletDatabase(), "fuzz descriptors", [&](WalletBatch& batch) {
                wallet->SetupDescriptorKeyManagersFromMasterKey(batch, master);
                return true;
            }));
            wallet->SetLastBlockProcessed(TIP, HistoryChain::BlockHash(TIP));
        }
        AddWalletToContext(wallet_context, wallet);
        Fill();
    }

    void Fill()
    {
        std::vector<OutputDestination> mine;
        for (int i = 0; i < 12; ++i) {
            mine.push_back(*wallet->NewReceivingDestination(OutputType::BECH32, LABELS[i % LABELS.size()]));
            addresses.push_back(DestinationToAddress(mine.back()));
        }
        mine.push_back(*wallet->NewChangeDestination(OutputType::BECH32));
        std::vector<COutPoint> coins;
        uint32_t n{0};
        for (int i = 0; i < 300; ++i) {
            CMutableTransaction mtx;
            mtx.nLockTime = ++n;
            const int kind{i % 6};
            if (kind == 5) {
                mtx.vin.emplace_back(COutPoint{});
                mtx.vin[0].scriptSig.PushInteger(i);
            } else if (kind == 4 && !coins.empty()) {
                mtx.vin.emplace_back(coins[i % coins.size()]);
            } else {
                uint256 foreign;
                foreign.data()[0] = 0xf0;
                foreign.data()[1] = static_cast<unsigned char>(i);
                foreign.data()[2] = static_cast<unsigned char>(i >> 8);
                mtx.vin.emplace_back(COutPoint{Txid::FromUint256(foreign), 0});
            }
            mtx.vout.emplace_back((i % 7 + 1) * COIN_VALUE / 10, DestinationToScript(mine[i % mine.size()]));
            mtx.vout.emplace_back((i % 3 + 1) * COIN_VALUE / 100, DestinationToScript(mine[(i * 5) % mine.size()]));
            const CTransactionRef tx{MakeTransactionRef(std::move(mtx))};
            WalletTxState state{WalletTxInMempool{}};
            switch (i % 5) {
            case 0: state = WalletTxConfirmed{HistoryChain::BlockHash(TIP - i * 16), TIP - i * 16, 1}; break;
            case 1: state = WalletTxConfirmed{HistoryChain::BlockHash(TIP - i % 11), TIP - i % 11, 2}; break;
            case 2: state = WalletTxInactive{i % 4 == 0}; break;
            case 3: state = WalletTxBlockConflicted{HistoryChain::BlockHash(TIP - 3), TIP - 3}; break;
            default: break;
            }
            if (!wallet->AddToWallet(tx, state)) continue;
            txids.push_back(tx->GetHash().ToUint256().GetHex());
            for (uint32_t v = 0; v < tx->vout.size(); ++v) {
                coins.emplace_back(tx->GetHash(), v);
                chain.coins[coins.back()] = Coin{tx->vout[v], TIP - 1, false};
            }
        }
    }
};

/** One command of the wallet's table: a reply or an error object. An internal-bug report is a finding,
 *  recognised by its type: error texts echo the caller's strings, so any text can appear in them. */
void Run(Setup& setup, std::string_view method, const UniValue& params)
{
    for (const CRPCCommand& command : WalletRpcCommandTable()) {
        if (command.name != method) continue;
        JSONRPCRequest request;
        request.method = std::string{method};
        request.uri = "/";
        request.wallet_restriction = "";
        request.params = params;
        request.context = &setup.wallet_context;
        RunFuzzedActor(command, request);
        return;
    }
    assert(false);
}

/** Numbers at the first position stand for the fixture's transactions, blocks or addresses, so that
 *  the commands reach past their lookups. */
UniValue WithFixtureValues(const Setup& setup, std::string_view method, UniValue params)
{
    if (params.empty() || !params[0].isNum()) return params;
    // Any number text, however large, picks an element.
    size_t k{0};
    for (const char c : params[0].getValStr()) k = k * 10 + static_cast<unsigned char>(c);
    UniValue out{UniValue::VARR};
    if (method == "gettransaction") {
        out.push_back(setup.txids[k % setup.txids.size()]);
    } else if (method == "listsinceblock") {
        out.push_back(HistoryChain::BlockHash(static_cast<int>(k % (TIP + 2))).GetHex());
    } else if (method == "getreceivedbyaddress") {
        out.push_back(setup.addresses[k % setup.addresses.size()]);
    } else if (method == "getreceivedbylabel") {
        out.push_back(LABELS[k % LABELS.size()]);
    } else {
        return params;
    }
    for (size_t i = 1; i < params.size(); ++i) out.push_back(params[i]);
    return out;
}

} // namespace

// Callers choose every argument of the history, received, lock and simulation commands. Each call
// ends with one reply or one error object, never with a crash or an internal-bug report.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Setup setup;
    if (size < 1) return 0;
    const uint8_t selector{data[0]};
    const std::string_view rest{reinterpret_cast<const char*>(data + 1), size - 1};
    UniValue params;
    if (params.read(std::string{rest}) && params.isArray()) {
        const std::string_view method{COMMANDS[selector % std::size(COMMANDS)]};
        Run(setup, method, WithFixtureValues(setup, method, params));
        // Locks made by one input do not leak into the next.
        (void)setup.wallet->UnlockAllOutputs();
        return 0;
    }
    // Not JSON: length-prefixed chunks of bytes as a list of hex transactions to simulate.
    UniValue list{UniValue::VARR};
    size_t pos{1};
    while (pos < size) {
        const size_t length{std::min<size_t>(data[pos], size - pos - 1)};
        list.push_back(HexStrOf(std::span<const unsigned char>{data + pos + 1, length}));
        pos += 1 + length;
    }
    UniValue args{UniValue::VARR};
    args.push_back(list);
    if (selector & 1) {
        UniValue options{UniValue::VOBJ};
        options.pushKV("include_watchonly", (selector & 2) != 0);
        args.push_back(options);
    }
    Run(setup, "simulaterawtransaction", args);
    return 0;
}
