// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_TEST_WALLET_WALLET_MODEL_FIXTURE_H
#define VESSARO_QT_TEST_WALLET_WALLET_MODEL_FIXTURE_H

#include <qt/clientmodel.h>
#include <qt/platformstyle.h>
#include <qt/test/scripted_node.h>
#include <qt/test/wallet/fake_wallet.h>
#include <qt/walletmodel.h>
#include <test/lib/scoped_chain.h>

#include <chainparams.h>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>

/** A wallet model over a fake wallet, with a client model over a scripted node. */
class WalletModelFixture : public testing::Test
{
protected:
    const ScopedChain m_selected_chain{ChainKind::REGTEST};
    ScriptedNode node;
    std::unique_ptr<PlatformStyle> style{PlatformStyle::ForPlatform("other")};
    std::unique_ptr<ClientModel> client;
    FakeWallet* wallet{nullptr};
    std::unique_ptr<WalletModel> model;

    void SetUp() override
    {
        client = std::make_unique<ClientModel>(node, nullptr, style.get());
        auto fake{std::make_unique<FakeWallet>()};
        wallet = fake.get();
        Prepare(*wallet);
        model = std::make_unique<WalletModel>(std::move(fake), *client, nullptr);
    }
    void TearDown() override
    {
        model.reset();
        client.reset();
    }
    //! Fills the wallet before the model is built.
    virtual void Prepare(FakeWallet&) {}

    void NewTip(uint8_t hash_byte)
    {
        uint256 hash;
        *hash.begin() = hash_byte;
        node.block_tip(SynchronizationState::POST_INIT, interfaces::BlockTip{1, 1'700'000'000, hash}, 1.0);
    }
    static void Drain() { QCoreApplication::processEvents(); }
};

#endif // VESSARO_QT_TEST_WALLET_WALLET_MODEL_FIXTURE_H
