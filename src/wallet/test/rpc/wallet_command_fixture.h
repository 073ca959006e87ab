// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_TEST_RPC_WALLET_COMMAND_FIXTURE_H
#define VESSARO_WALLET_TEST_RPC_WALLET_COMMAND_FIXTURE_H

#include <addresstype.h>
#include <coins.h>
#include <key_io.h>
#include <primitives/transaction.h>
#include <univalue.h>
#include <util/time.h>
#include <wallet/context.h>
#include <wallet/test/rpc/command_call.h>
#include <wallet/test/spend_chain.h>
#include <wallet/test/wallet_test_util.h>
#include <wallet/wallet.h>

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace wallet {

/** ErrorOf, or the text of another exception (the JSON library's type and range errors). */
template <typename Fn>
std::string RefusalOf(Fn&& fn)
{
    try {
        return ErrorOf(std::forward<Fn>(fn));
    } catch (const std::exception& e) {
        return e.what();
    }
}

/** A JSON number with exactly this decimal text. */
inline UniValue Num(const std::string& text) { return UniValue{UniValue::VNUM, text}; }

inline UniValue Json(const std::string& text)
{
    UniValue value;
    if (!value.read(text)) throw std::runtime_error{"bad test JSON " + text};
    return value;
}

inline const UniValue NONE;

/** A wallet of a context on a scripted chain; the wallet table's commands run against it. */
class WalletCommandTest : public WalletFixture
{
protected:
    static constexpr int TIP{500};
    static constexpr int64_t NOW{1'800'000'000};
    const uint256 TIP_HASH{uint256::FromByte(0xaa)};

    void SetUp() override
    {
        WalletFixture::SetUp();
        SetMockTime(NOW);
        chain.block_times[TIP_HASH] = NOW - 600;
        m_chain = &chain;
        wallet = MakeSharedWallet(MakeDescriptorWallet("payer"));
        WITH_LOCK(wallet->m_wallet_mutex, wallet->SetLastBlockProcessed(TIP, TIP_HASH));
        AddWalletToContext(m_context, wallet);
    }
    void TearDown() override
    {
        std::vector<bilingual_str> warnings;
        RemoveWalletFromContext(m_context, wallet, std::nullopt, warnings);
        wallet.reset();
        SetMockTime(0);
        WalletFixture::TearDown();
    }

    /** A confirmed payment of `value` to a new receiving address of the wallet. */
    void Fund(CAmount value, OutputType type = OutputType::BECH32)
    {
        auto dest{wallet->NewReceivingDestination(type, "")};
        ASSERT_TRUE(dest);
        const COutPoint foreign{Txid::FromUint256(uint256::FromByte(++m_funded)), 0};
        const CTransactionRef tx{MakeSpend(foreign, DestinationToScript(*dest), value)};
        ASSERT_NE(wallet->AddToWallet(tx, WalletTxConfirmed{uint256::FromByte(m_funded), TIP - 10, 0}), nullptr);
        chain.coins[COutPoint{tx->GetHash(), 0}] = Coin{tx->vout[0], TIP - 10, false};
    }
    /** The wallet's record of a transaction it sent. */
    CTransactionRef Sent(const std::string& txid, std::map<std::string, std::string>* value_map = nullptr)
    {
        LOCK(wallet->m_wallet_mutex);
        uint256 hash;
        hash.SetHexLenient(txid);
        const CWalletTx* wtx{wallet->GetWalletTx(hash)};
        if (!wtx) throw std::runtime_error{"no wallet transaction " + txid};
        if (value_map) *value_map = wtx->mapValue;
        return wtx->tx;
    }
    /** Inputs minus outputs, from the wallet's records of the spent coins. */
    CAmount FeeOf(const CTransaction& tx)
    {
        CAmount in{0};
        for (const CTxIn& txin : tx.vin) in += chain.coins.at(txin.prevout).out.nValue;
        return in - tx.GetValueOut();
    }
    /** The outputs paying `script`. */
    static std::vector<CAmount> PaidTo(const CTransaction& tx, const CScript& script)
    {
        std::vector<CAmount> paid;
        for (const CTxOut& out : tx.vout) {
            if (out.scriptPubKey == script) paid.push_back(out.nValue);
        }
        return paid;
    }
    static OutputDestination Foreign(uint8_t n)
    {
        std::array<unsigned char, 20> program;
        program.fill(n);
        return WitnessV0KeyHash{Blob160{std::span<const unsigned char, 20>{program}}};
    }
    static std::string Address(uint8_t n) { return DestinationToAddress(Foreign(n)); }

    uint8_t m_funded{0};

    UniValue Call(const std::string& name, const UniValue& params) { return CallWalletCommand(m_context, name, params); }
    std::string Outcome(const std::string& name, const std::string& params)
    {
        std::string out;
        const std::string error{RefusalOf([&] { out = Call(name, Json(params)).write(); })};
        return error == "ok" ? out : error;
    }
    CAmount PayTxFee() { return WITH_LOCK(wallet->m_wallet_mutex, return wallet->m_paytxfee.GetFeePerK()); }

    SpendChain chain;
    WalletContext m_context;
    std::shared_ptr<CWallet> wallet;
};

} // namespace wallet

#endif // VESSARO_WALLET_TEST_RPC_WALLET_COMMAND_FIXTURE_H
