// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_TEST_RPC_RPC_TEST_UTIL_H
#define VESSARO_WALLET_TEST_RPC_RPC_TEST_UTIL_H

#include <sync.h>
#include <uint256.h>
#include <univalue.h>
#include <wallet/context.h>
#include <wallet/test/rpc/command_call.h>
#include <wallet/test/test_chain.h>
#include <wallet/test/wallet_test_util.h>
#include <wallet/wallet.h>

#include <memory>
#include <string>
#include <vector>

namespace wallet {

/** Wallets on a scripted chain in a wallet context, reached by name through the command table. */
class WalletRpcCommandTest : public WalletFixture
{
protected:
    void SetUp() override
    {
        WalletFixture::SetUp();
        m_chain = &m_test_chain;
    }
    /** Puts the wallet into the context, on the block `m_tip` at `height`. */
    std::shared_ptr<CWallet> Add(std::unique_ptr<CWallet> wallet, int height = 0)
    {
        std::shared_ptr<CWallet> shared{MakeSharedWallet(std::move(wallet))};
        WITH_LOCK(shared->m_wallet_mutex, shared->SetLastBlockProcessed(height, m_tip));
        AddWalletToContext(m_context, shared);
        return shared;
    }
    /** The command's result on the wallet `wallet_name`. */
    UniValue Call(const std::string& wallet_name, const std::string& name, const std::vector<UniValue>& args = {})
    {
        UniValue params{UniValue::VARR};
        for (const UniValue& arg : args) params.push_back(arg);
        return CallWalletCommand(m_context, name, params, "/wallet/" + wallet_name);
    }
    /** The "code: message" of the command's error, or "ok". */
    std::string Error(const std::string& wallet_name, const std::string& name, const std::vector<UniValue>& args = {})
    {
        return ErrorOf([&] { Call(wallet_name, name, args); });
    }

    const uint256 m_tip{uint256::ONE};
    TestChain m_test_chain;
    WalletContext m_context;
};

} // namespace wallet

#endif // VESSARO_WALLET_TEST_RPC_RPC_TEST_UTIL_H
