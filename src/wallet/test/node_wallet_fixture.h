// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_TEST_NODE_WALLET_FIXTURE_H
#define VESSARO_WALLET_TEST_NODE_WALLET_FIXTURE_H

#include <common/args.h>
#include <util/time.h>
#include <wallet/context.h>
#include <wallet/test/util.h>
#include <wallet/test/wallet_test_node.h>
#include <wallet/test/wallet_test_util.h>
#include <wallet/wallet.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace wallet {

/**
 * Wallets made by `CWallet::Create` on a test node: attached to its chain, with a short key
 * look-ahead. The mock time starts well after the builder's genesis, so wallets are born after
 * it; TearDown detaches every wallet before the node goes.
 */
class NodeWalletTest : public WalletFixture
{
protected:
    //! How long after the regtest genesis block the mock time starts: about 115 days.
    static constexpr int64_t START_AFTER_GENESIS{10'000'000};

    void SetUp() override
    {
        WalletFixture::SetUp();
        m_args.LockSettings([](common::Settings& settings) { settings.forced_values["keypool"] = "10"; });
        m_node = MakeNode();
        m_start_time = int64_t{m_node->builder.Params().GenesisBlock().nTime} + START_AFTER_GENESIS;
        SetMockTime(m_start_time);
        m_context.chain = m_node->chain.get();
        m_context.args = &m_args;
    }
    void TearDown() override
    {
        for (auto& wallet : m_wallets) Release(std::move(wallet));
        m_wallets.clear();
        m_node.reset();
        SetMockTime(0);
        WalletFixture::TearDown();
    }

    /** The node the fixture runs on; a test may override it to adjust the manager's options. */
    virtual std::unique_ptr<WalletTestNode> MakeNode() { return std::make_unique<WalletTestNode>(); }

    /** A descriptor wallet created (or loaded) by name and attached to the node's chain; null,
     *  with `m_error` set, when attaching refuses. */
    std::shared_ptr<CWallet> CreateWallet(const std::string& name, uint64_t flags = WALLET_FLAG_DESCRIPTORS)
    {
        m_error = {};
        std::vector<bilingual_str> warnings;
        std::shared_ptr<CWallet> wallet{
            CWallet::Create(m_context, name, MakeSQLiteWallet(m_dir / PathFromUtf8String(name)), flags, m_error, warnings)};
        if (wallet) m_wallets.push_back(wallet);
        return wallet;
    }

    /** Detaches the wallet from the chain and lets it go (its file stays). */
    void Release(std::shared_ptr<CWallet> wallet)
    {
        if (!wallet) return;
        wallet->DetachChainNotifications();
        std::erase(m_wallets, wallet);
        wallet.reset();
    }

    /** A new receiving script of the wallet. */
    static CScript NewScript(CWallet& wallet, OutputType type = OutputType::BECH32)
    {
        const util::Result<OutputDestination> dest{wallet.NewReceivingDestination(type, "")};
        EXPECT_TRUE(dest);
        return DestinationToScript(*dest);
    }

    static WalletTxState StateOf(CWallet& wallet, const CTransactionRef& tx)
    {
        LOCK(wallet.m_wallet_mutex);
        const CWalletTx* wtx{wallet.GetWalletTx(tx->GetHash().ToUint256())};
        if (!wtx) throw std::runtime_error("not in the wallet: " + tx->GetHash().ToString());
        return wtx->m_state;
    }

    static bool Holds(CWallet& wallet, const CTransactionRef& tx)
    {
        LOCK(wallet.m_wallet_mutex);
        return wallet.GetWalletTx(tx->GetHash().ToUint256()) != nullptr;
    }

    /** A transaction of the wallet spending its output `prevout` into `value` paying `script`. */
    static CTransactionRef SpendFromWallet(CWallet& wallet, const COutPoint& prevout, const CScript& script, CAmount value,
                                           uint32_t lock_time = 0)
    {
        CMutableTransaction mtx{*MakeSpend(prevout, script, value, lock_time)};
        LOCK(wallet.m_wallet_mutex);
        EXPECT_TRUE(wallet.SignWithWalletCoins(mtx));
        return MakeTransactionRef(std::move(mtx));
    }

    std::unique_ptr<WalletTestNode> m_node;
    int64_t m_start_time{0};
    TestArgsManager m_args;
    WalletContext m_context;
    bilingual_str m_error;
    std::vector<std::shared_ptr<CWallet>> m_wallets;
};

} // namespace wallet

#endif // VESSARO_WALLET_TEST_NODE_WALLET_FIXTURE_H
