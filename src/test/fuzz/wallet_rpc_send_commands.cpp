// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// settxfee, setfeerate, sendtoaddress and sendmany with arguments taken from the input (first byte:
// the command; the rest: a JSON array of its positional arguments)
// against a funded descriptor wallet on a scripted chain: every call ends with one reply or one
// JSON-RPC error, and never with an internal-bug report. Every input gets a wallet and chain of its
// own, the same each time, so that no input depends on what an earlier one sent or set.

#include <chainparams.h>
#include <key.h>
#include <key_io.h>
#include <test/fuzz/fuzz_input_dir.h>
#include <univalue.h>
#include <util/check.h>
#include <util/time.h>
#include <wallet/context.h>
#include <wallet/test/plain_storage.h>
#include <wallet/test/rpc/command_call.h>
#include <wallet/test/spend_chain.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace wallet;

namespace {

constexpr size_t MAX_INPUT_SIZE{4096};
constexpr int TIP{500};
const uint256 TIP_HASH{uint256::FromByte(0xcc)};
const std::array<std::string, 4> COMMANDS{"settxfee", "setfeerate", "sendtoaddress", "sendmany"};
//! Confirmed coins of one VSR each: enough for a send of several outputs, or of several coins.
constexpr uint8_t COINS{3};

/** The wallet and chain of one input; the wallet's files go with it. */
struct Fixture {
    SpendChain chain;
    WalletContext context;
    const FuzzInputDir dir{"send_"};
    std::shared_ptr<CWallet> wallet;

    Fixture()
    {
        chain.block_times[TIP_HASH] = NodeTimeSeconds();
        wallet = std::make_shared<CWallet>(&chain, "fuzz", PlainWalletStorage::OpenSQLite(dir.Path() / "w"));
        wallet->m_keypool_target = 5;
        assert(wallet->LoadWallet() == WalletLoadResult::RESULT_OK);
        wallet->InitWalletFlags(WALLET_FLAG_DESCRIPTORS);
        const std::vector<unsigned char> seed(32, 0x44);
        ExtendedPrivateKey master;
        master.SetFromSeed(std::span<const unsigned char>{seed});
        LOCK(wallet->m_wallet_mutex);
        RunWithinTxn(wallet->GetWalletDatabase(), "fuzz descriptors", [&](WalletBatch& batch) {
            wallet->SetupDescriptorKeyManagersFromMasterKey(batch, master);
            return true;
        });
        wallet->SetLastBlockProcessed(TIP, TIP_HASH);
        for (uint8_t i = 1; i <= COINS; ++i) {
            CMutableTransaction mtx;
            mtx.vin.emplace_back(COutPoint{Txid::FromUint256(uint256::FromByte(i)), 0}, CScript{}, 0xfffffffd);
            const auto dest{wallet->NewReceivingDestination(OutputType::BECH32, "")};
            assert(dest);
            mtx.vout.emplace_back(COIN, DestinationToScript(*dest));
            const CTransactionRef tx{MakeTransactionRef(std::move(mtx))};
            assert(wallet->AddToWallet(tx, WalletTxConfirmed{TIP_HASH, TIP - 10, 0}, nullptr, /*fFlushOnClose=*/false));
            chain.coins[COutPoint{tx->GetHash(), 0}] = Coin{tx->vout[0], TIP - 10, false};
        }
        AddWalletToContext(context, wallet);
    }

    ~Fixture()
    {
        // The context holds the last reference: the wallet is gone before its files are.
        wallet.reset();
        LOCK(context.wallets_lock);
        context.wallets.clear();
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SelectChainParams(ChainKind::REGTEST);
    SetMockTime(1'800'000'000);
    static const EllipticCurveContext curve;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Each call builds, signs and commits a transaction: long inputs only slow the search down.
    if (size == 0 || size > MAX_INPUT_SIZE) return 0;
    UniValue params;
    if (!params.read(std::string{reinterpret_cast<const char*>(data + 1), size - 1})) return 0;
    if (!params.isArray()) return 0;
    Fixture fixture;

    try {
        CallWalletCommand(fixture.context, COMMANDS[data[0] % COMMANDS.size()], params);
    } catch (const NonFatalCheckError&) {
        __builtin_trap();
    } catch (const UniValue& error) {
        if (!error.isObject() || !error["code"].isNum() || !error["message"].isStr()) __builtin_trap();
    } catch (const std::runtime_error&) {
        // A JSON type error, which the dispatcher answers with -1 or -3.
    }
    return 0;
}
