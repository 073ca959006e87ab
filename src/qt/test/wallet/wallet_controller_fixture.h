// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_TEST_WALLET_WALLET_CONTROLLER_FIXTURE_H
#define VESSARO_QT_TEST_WALLET_WALLET_CONTROLLER_FIXTURE_H

#include <chainparams.h>
#include <qt/clientmodel.h>
#include <qt/platformstyle.h>
#include <qt/test/wallet/fake_wallet_loader.h>
#include <qt/walletcontroller.h>
#include <qt/walletmodel.h>
#include <test/lib/scoped_chain.h>

#include <gtest/gtest.h>

#include <memory>

/** A wallet controller over a fake loader, with the client model it needs. */
class WalletControllerFixture : public testing::Test
{
protected:
    const ScopedChain m_selected_chain{ChainKind::REGTEST};
    LoaderNode node;
    std::unique_ptr<PlatformStyle> style{PlatformStyle::ForPlatform("other")};
    std::unique_ptr<ClientModel> client;
    std::unique_ptr<WalletController> controller;

    void SetUp() override
    {
        qRegisterMetaType<WalletModel*>("WalletModel*");
        client = std::make_unique<ClientModel>(node, nullptr, style.get());
        controller = std::make_unique<WalletController>(*client, nullptr, nullptr);
    }
    void TearDown() override
    {
        controller.reset();
        client.reset();
    }
};

#endif // VESSARO_QT_TEST_WALLET_WALLET_CONTROLLER_FIXTURE_H
