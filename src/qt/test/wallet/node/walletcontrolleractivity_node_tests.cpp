// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The start-up load of the wallets the node already holds, over real wallets, one of them with a
// record that no balance can be summed over.

#include <consensus/amount.h>
#include <interfaces/wallet.h>
#include <qt/clientmodel.h>
#include <qt/platformstyle.h>
#include <qt/test/modal_answerer.h>
#include <qt/test/test_application.h>
#include <qt/test/wallet/fake_wallet_loader.h>
#include <qt/walletcontroller.h>
#include <qt/walletcontrolleractivity.h>
#include <qt/walletmodel.h>
#include <wallet/context.h>
#include <wallet/test/node_wallet_fixture.h>

#include <QSignalSpy>
#include <QTest>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {
/** The node's wallet loader as the start-up load sees it: the wallets of the context. */
class ContextWalletLoader : public FakeWalletLoader
{
public:
    explicit ContextWalletLoader(wallet::WalletContext& context) : m_context{context} {}
    std::vector<std::unique_ptr<interfaces::Wallet>> listLoadedWallets() override
    {
        std::vector<std::unique_ptr<interfaces::Wallet>> wallets;
        for (const auto& wallet : wallet::GetLoadedWallets(m_context)) {
            wallets.push_back(wallet::MakeWalletInterface(m_context, wallet));
        }
        return wallets;
    }
    void unloadWalletByName(const std::string& name) override { wallet::RemoveLoadedWalletByName(m_context, name); }

private:
    wallet::WalletContext& m_context;
};

class ContextLoaderNode : public ScriptedNode
{
public:
    explicit ContextLoaderNode(wallet::WalletContext& context) : loader{context} {}
    ContextWalletLoader loader;
    interfaces::WalletLoader& walletLoader() override { return loader; }
};

class StartUpWalletsTest : public wallet::NodeWalletTest
{
protected:
    std::unique_ptr<ContextLoaderNode> gui_node;
    std::unique_ptr<PlatformStyle> style{PlatformStyle::ForPlatform("other")};
    std::unique_ptr<ClientModel> client;
    std::unique_ptr<WalletController> controller;

    void SetUp() override
    {
        NodeWalletTest::SetUp();
        qRegisterMetaType<WalletModel*>("WalletModel*");
        gui_node = std::make_unique<ContextLoaderNode>(m_context);
        client = std::make_unique<ClientModel>(*gui_node, nullptr, style.get());
        controller = std::make_unique<WalletController>(*client, nullptr, nullptr);
    }
    void TearDown() override
    {
        controller.reset();
        client.reset();
        for (const auto& wallet : wallet::GetLoadedWallets(m_context)) {
            (void)wallet::RemoveWalletFromContext(m_context, wallet, std::nullopt);
        }
        gui_node.reset();
        NodeWalletTest::TearDown();
    }

    //! A wallet the node holds, as after its start-up load.
    std::shared_ptr<wallet::CWallet> Held(const std::string& name)
    {
        std::shared_ptr<wallet::CWallet> held{CreateWallet(name)};
        EXPECT_TRUE(held);
        EXPECT_TRUE(wallet::AddWalletToContext(m_context, held));
        return held;
    }
};

TEST_F(StartUpWalletsTest, AWalletWhoseRecordsCannotBeSummedIsReportedAndTheOthersOpen)
{
    // Payments to the wallet's own address in the genesis block, of amounts outside the money
    // range: the largest 64-bit value, -1, and one quintar past the range.
    const CAmount values[]{std::numeric_limits<int64_t>::max(), -1, MAX_MONEY + 1};
    for (const CAmount value : values) {
        const std::string forged_name{"forged" + std::to_string(value)};
        const std::string sound_name{"sound" + std::to_string(value)};
        // Listed first: the failure must not keep the wallets after it from opening.
        const std::shared_ptr<wallet::CWallet> forged{Held(forged_name)};
        ASSERT_NE(forged->AddToWallet(wallet::MakeSpend(COutPoint{Txid::FromUint256(uint256::FromByte(9)), 0},
                                                        NewScript(*forged), value),
                                      wallet::WalletTxConfirmed{m_node->chain->getBlockHash(0), 0, 1}),
                  nullptr);
        const std::shared_ptr<wallet::CWallet> sound{Held(sound_name)};

        TestApplication& app{TestApplication::instance()};
        app.runaway.clear();
        const ModalAnswerer answer;
        auto* load{new LoadWalletsActivity(controller.get(), nullptr)};
        QSignalSpy finished{load, &WalletControllerActivity::finished};
        load->run(false);
        for (int i = 0; i < 200 && finished.isEmpty(); ++i) finished.wait(25);
        ASSERT_EQ(finished.count(), 1) << value;

        // In the title opening the wallet from the menu shows for the same failure, naming the wallet.
        EXPECT_EQ(answer.titles(), QStringList{"Open wallet failed"}) << value;
        EXPECT_EQ(answer.texts(), QStringList{QString::fromStdString("The wallet '" + forged_name + "' could not be opened "
                                                                     "and was closed: OutputGetCredit: value out of range")})
            << value;
        std::vector<QString> opened;
        for (WalletModel* model : controller->walletModels()) opened.push_back(model->walletName());
        EXPECT_EQ(opened, std::vector<QString>{QString::fromStdString(sound_name)}) << value;
        EXPECT_TRUE(app.runaway.isEmpty()) << value;
        // The node no longer holds the wallet, whose own answer to a balance is the same error.
        EXPECT_EQ(wallet::GetLoadedWallets(m_context), std::vector<std::shared_ptr<wallet::CWallet>>{sound}) << value;
        EXPECT_THROW(wallet::MakeWalletInterface(m_context, forged)->getBalanceTotals(), std::runtime_error);

        for (const auto& held : wallet::GetLoadedWallets(m_context)) {
            (void)wallet::RemoveWalletFromContext(m_context, held, std::nullopt);
        }
        for (int i = 0; i < 50 && !controller->walletModels().empty(); ++i) QCoreApplication::processEvents();
        ASSERT_TRUE(controller->walletModels().empty());
    }
}
TEST_F(StartUpWalletsTest, TwoLoadsAtOnceReportTheFailureOnceAndTheSoundWalletGetsOneModel)
{
    const std::shared_ptr<wallet::CWallet> forged{Held("forged")};
    ASSERT_NE(forged->AddToWallet(wallet::MakeSpend(COutPoint{Txid::FromUint256(uint256::FromByte(9)), 0},
                                                    NewScript(*forged), std::numeric_limits<int64_t>::max()),
                                  wallet::WalletTxConfirmed{m_node->chain->getBlockHash(0), 0, 1}),
              nullptr);
    const std::shared_ptr<wallet::CWallet> sound{Held("sound")};
    QSignalSpy added{controller.get(), &WalletController::walletAdded};
    const ModalAnswerer answer;
    auto* first{new LoadWalletsActivity(controller.get(), nullptr)};
    auto* second{new LoadWalletsActivity(controller.get(), nullptr)};
    QSignalSpy first_finished{first, &WalletControllerActivity::finished};
    QSignalSpy second_finished{second, &WalletControllerActivity::finished};
    first->run(false);
    second->run(false);
    for (int i = 0; i < 200 && (first_finished.isEmpty() || second_finished.isEmpty()); ++i) QTest::qWait(25);
    EXPECT_EQ(first_finished.count(), 1);
    EXPECT_EQ(second_finished.count(), 1);
    // The first load unloads the forged wallet: the second one no longer meets it.
    EXPECT_EQ(answer.texts(), QStringList{"The wallet 'forged' could not be opened and was closed: OutputGetCredit: value out of range"});
    EXPECT_EQ(wallet::GetLoadedWallets(m_context), std::vector<std::shared_ptr<wallet::CWallet>>{sound});
    ASSERT_EQ(controller->walletModels().size(), 1u);
    EXPECT_EQ(controller->walletModels()[0]->walletName(), "sound");
    EXPECT_EQ(added.count(), 1);
    EXPECT_TRUE(TestApplication::instance().runaway.isEmpty());
}
} // namespace
