// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_TEST_WALLET_NODE_REAL_WALLET_FIXTURE_H
#define VESSARO_QT_TEST_WALLET_NODE_REAL_WALLET_FIXTURE_H

#include <interfaces/wallet.h>
#include <key_io.h>
#include <qt/clientmodel.h>
#include <qt/platformstyle.h>
#include <qt/test/scripted_node.h>
#include <qt/walletmodel.h>
#include <wallet/test/node_wallet_fixture.h>

#include <QCoreApplication>

#include <memory>

/** A wallet model over a real descriptor wallet on an in-process test node, funded through
 *  anyone-can-spend coins that a block pays to the wallet. */
class RealWalletModelTest : public wallet::NodeWalletTest
{
protected:
    ScriptedNode gui_node;
    std::unique_ptr<PlatformStyle> style{PlatformStyle::ForPlatform("other")};
    std::unique_ptr<ClientModel> client;
    std::shared_ptr<wallet::CWallet> cwallet;
    std::unique_ptr<WalletModel> model;

    void SetUp() override
    {
        NodeWalletTest::SetUp();
        cwallet = CreateWallet("gui");
        ASSERT_TRUE(cwallet);
        cwallet->m_broadcast_transactions = true;
        // A fresh regtest node has no fee estimates: the fallback rate prices the sends.
        cwallet->m_fallbackfee = CFeeRate{20'000};
        cwallet->m_fallbackfee_enabled = true;
        client = std::make_unique<ClientModel>(gui_node, nullptr, style.get());
        model = std::make_unique<WalletModel>(wallet::MakeWalletInterface(m_context, cwallet), *client, nullptr);
    }
    void TearDown() override
    {
        model.reset();
        client.reset();
        cwallet.reset();
        NodeWalletTest::TearDown();
    }

    //! Confirmed coins of these amounts paid to new addresses of the wallet.
    void Fund(const std::vector<CAmount>& amounts)
    {
        std::vector<CTransactionRef> funding;
        for (const CAmount amount : amounts) funding.push_back(m_node->Pay(NewScript(*cwallet), amount));
        m_node->Mine(funding);
        m_node->Mine();
        Refresh();
    }
    //! The model reads the balances as after a transaction notice.
    void Refresh()
    {
        QCoreApplication::processEvents();
        model->updateTransaction();
        model->pollBalanceChanged();
    }
    static QString NewAddress(wallet::CWallet& w)
    {
        const util::Result<OutputDestination> dest{w.NewReceivingDestination(OutputType::BECH32, "")};
        EXPECT_TRUE(dest);
        return QString::fromStdString(DestinationToAddress(*dest));
    }
};

#endif // VESSARO_QT_TEST_WALLET_NODE_REAL_WALLET_FIXTURE_H
