// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_TEST_RPC_HISTORY_RPC_FIXTURE_H
#define VESSARO_WALLET_TEST_RPC_HISTORY_RPC_FIXTURE_H

#include <key_io.h>
#include <primitives/transaction.h>
#include <rpc/server.h>
#include <uint256.h>
#include <univalue.h>
#include <util/time.h>
#include <wallet/context.h>
#include <wallet/rpc/wallet.h>
#include <wallet/test/rpc/command_call.h>
#include <wallet/test/history_chain.h>
#include <wallet/test/wallet_test_util.h>
#include <wallet/wallet.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace wallet {

/**
 * A descriptor wallet of the test seed on a HistoryChain, loaded into a wallet context whose
 * commands run through a dispatch table of the wallet's own entries, as the node runs them.
 */
class HistoryRpcTest : public WalletFixture
{
protected:
    static constexpr int TIP{5000};
    static constexpr CAmount COIN_VALUE{100'000'000};

    void SetUp() override
    {
        WalletFixture::SetUp();
        SetMockTime(1'700'000'000);
        chain.tip = TIP;
        m_chain = &chain;
        wallet = MakeSharedWallet(MakeDescriptorWallet("w1"));
        {
            LOCK(wallet->m_wallet_mutex);
            wallet->SetLastBlockProcessed(TIP, HistoryChain::BlockHash(TIP));
        }
        AddWalletToContext(m_context, wallet);
    }
    void TearDown() override
    {
        SetMockTime(0);
        WalletFixture::TearDown();
    }

    /** The command's answer; a JSON-RPC error is thrown as its error object. */
    UniValue Call(const std::string& method, const std::vector<UniValue>& args = {})
    {
        JSONRPCRequest request{Request(m_uri, "")};
        request.method = method;
        request.params = UniValue{UniValue::VARR};
        for (const UniValue& arg : args) request.params.push_back(arg);
        request.context = &m_context;
        for (const CRPCCommand& command : WalletRpcCommandTable()) {
            if (command.name != method) continue;
            UniValue result;
            // As the dispatcher runs an entry: exceptions become error objects.
            ExecuteCommandEntry(command, request, result, /*last_handler=*/true);
            return result;
        }
        throw std::runtime_error{"no command " + method};
    }
    /** "code: message" of the error the call answers, or "ok". */
    std::string ErrorOf(const std::string& method, const std::vector<UniValue>& args = {})
    {
        try {
            Call(method, args);
        } catch (const UniValue& error) {
            return error["code"].getValStr() + ": " + error["message"].get_str();
        }
        return "ok";
    }

    OutputDestination NewAddress(const std::string& label)
    {
        LOCK(wallet->m_wallet_mutex);
        const util::Result<OutputDestination> dest{wallet->NewReceivingDestination(OutputType::BECH32, label)};
        EXPECT_TRUE(dest);
        return *dest;
    }
    OutputDestination NewChange()
    {
        LOCK(wallet->m_wallet_mutex);
        const util::Result<OutputDestination> dest{wallet->NewChangeDestination(OutputType::BECH32)};
        EXPECT_TRUE(dest);
        return *dest;
    }
    /** A key hash of nobody in this wallet. */
    OutputDestination Foreign()
    {
        WitnessV0KeyHash hash;
        hash.data()[0] = 0xfe;
        hash.data()[1] = static_cast<unsigned char>(m_foreign++);
        hash.data()[2] = static_cast<unsigned char>(m_foreign >> 8);
        return hash;
    }
    /** An outpoint of a transaction the wallet does not know. */
    COutPoint ForeignOutPoint()
    {
        uint256 txid;
        txid.data()[0] = 0xf0;
        txid.data()[1] = static_cast<unsigned char>(m_foreign++);
        txid.data()[2] = static_cast<unsigned char>(m_foreign >> 8);
        return COutPoint{Txid::FromUint256(txid), 0};
    }

    /** A transaction from `inputs` to (destination, amount) outputs, recorded with `state`. */
    CTransactionRef Record(const std::vector<COutPoint>& inputs,
                           const std::vector<std::pair<OutputDestination, CAmount>>& outputs, const WalletTxState& state,
                           const std::map<std::string, std::string>& value_map = {})
    {
        CMutableTransaction mtx;
        for (const COutPoint& in : inputs) mtx.vin.emplace_back(in);
        for (const auto& [dest, amount] : outputs) mtx.vout.emplace_back(amount, DestinationToScript(dest));
        mtx.nLockTime = m_lock_time++;
        const CTransactionRef tx{MakeTransactionRef(std::move(mtx))};
        EXPECT_NE(wallet->AddToWallet(tx, state, [&](CWalletTx& wtx, bool) {
            for (const auto& [key, value] : value_map) wtx.mapValue[key] = value;
            return !value_map.empty();
        }),
                  nullptr);
        return tx;
    }
    static WalletTxState At(int height, int index = 1)
    {
        return WalletTxConfirmed{HistoryChain::BlockHash(height), height, index};
    }

    HistoryChain chain;
    std::shared_ptr<CWallet> wallet;
    WalletContext m_context;
    //! The endpoint the calls go to.
    std::string m_uri{"/"};
    int m_foreign{1};
    uint32_t m_lock_time{1};
};

} // namespace wallet

#endif // VESSARO_WALLET_TEST_RPC_HISTORY_RPC_FIXTURE_H
