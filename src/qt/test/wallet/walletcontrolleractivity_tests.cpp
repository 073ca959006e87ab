// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/clientmodel.h>
#include <qt/platformstyle.h>
#include <qt/test/modal_answerer.h>
#include <qt/test/wallet/fake_wallet_loader.h>
#include <qt/walletcontroller.h>
#include <qt/walletcontrolleractivity.h>
#include <qt/walletmodel.h>

#include <chainparams.h>

#include <QMessageBox>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {
class ActivityTest : public testing::Test
{
protected:
    LoaderNode node;
    std::unique_ptr<PlatformStyle> style{PlatformStyle::ForPlatform("other")};
    std::unique_ptr<ClientModel> client;
    std::unique_ptr<WalletController> controller;

    void SetUp() override
    {
        SelectChainParams(ChainKind::REGTEST);
        qRegisterMetaType<WalletModel*>("WalletModel*");
        client = std::make_unique<ClientModel>(node, style.get());
        controller = std::make_unique<WalletController>(*client, nullptr, nullptr);
    }
    void TearDown() override
    {
        controller.reset();
        client.reset();
    }
    //! Runs the GUI loop until the activity has finished.
    static void Finish(WalletControllerActivity* activity)
    {
        QSignalSpy finished{activity, &WalletControllerActivity::finished};
        for (int i = 0; i < 100 && finished.isEmpty(); ++i) finished.wait(50);
        ASSERT_EQ(finished.count(), 1);
    }
};

TEST_F(ActivityTest, OpenWithWarningsAndAfterARefusal)
{
    node.loader.load_warnings = {Untranslated("first"), Untranslated("second")};
    const ModalAnswerer answer;
    auto* open{new OpenWalletActivity(controller.get(), nullptr)};
    QSignalSpy opened{open, &OpenWalletActivity::opened};
    open->run("savings");
    Finish(open);
    ASSERT_EQ(opened.count(), 1);
    EXPECT_EQ(opened[0][0].value<WalletModel*>()->walletName(), "savings");
    EXPECT_EQ(controller->walletModels().size(), 1u);
    EXPECT_TRUE(answer.texts().contains("first\nsecond"));

    node.loader.load_warnings.clear();
    node.loader.refusal = "Wallet file verification failed.";
    auto* refused{new OpenWalletActivity(controller.get(), nullptr)};
    QSignalSpy none{refused, &OpenWalletActivity::opened};
    refused->run("broken");
    Finish(refused);
    EXPECT_EQ(none.count(), 0);
    EXPECT_TRUE(answer.texts().contains("Wallet file verification failed."));
    EXPECT_EQ(controller->walletModels().size(), 1u);
}

TEST_F(ActivityTest, RestoreWithAndWithoutWarnings)
{
    const ModalAnswerer answer;
    auto* restore{new RestoreWalletActivity(controller.get(), nullptr)};
    QSignalSpy restored{restore, &RestoreWalletActivity::restored};
    restore->run(fs::u8path("/backups/w.dat"), "back");
    Finish(restore);
    EXPECT_EQ(restored.count(), 1);
    EXPECT_TRUE(answer.texts().contains("Wallet restored successfully \n"));

    node.loader.load_warnings = {Untranslated("rescan needed")};
    auto* warned{new RestoreWalletActivity(controller.get(), nullptr)};
    warned->run(fs::u8path("/backups/v.dat"), "other");
    Finish(warned);
    EXPECT_TRUE(answer.texts().contains("rescan needed"));
    EXPECT_EQ(answer.texts().count("Wallet restored successfully \n"), 1);
}

TEST_F(ActivityTest, LoadWalletsAtStartUp)
{
    node.loader.loaded = {"", "cold"};
    QSignalSpy added{controller.get(), &WalletController::walletAdded};
    const ModalAnswerer answer;
    auto* load{new LoadWalletsActivity(controller.get(), nullptr)};
    load->run(false);
    Finish(load);
    EXPECT_EQ(controller->walletModels().size(), 2u);
    EXPECT_EQ(added.count(), 2);
}
} // namespace
