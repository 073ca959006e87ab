// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The options dialog's wallet options reach the loaded wallets: the replace-by-fee default and the
// address type apply at once, and a wallet that cannot take them asks for a restart.

#include <common/args.h>
#include <init.h>
#include <key_io.h>
#include <node/context.h>
#include <qt/optionsmodel.h>
#include <qt/test/wallet/fake_wallet.h>
#include <qt/test/wallet/fake_wallet_loader.h>
#include <qt/test/wallet/node/real_wallet_fixture.h>
#include <qt/walletmodeltransaction.h>
#include <test/common/args_test_util.h>
#include <test/lib/scratch_dir.h>
#include <wallet/coincontrol.h>

#include <QSettings>

#include <memory>

namespace {
// One coin in base units: VSR / 10 below is a payment of 10,000,000.
constexpr CAmount VSR{100'000'000};

/** A node whose context carries the options' arguments and whose loader lists the test's wallets. */
class WalletsNode : public ScriptedNode
{
public:
    class Loader : public FakeWalletLoader
    {
    public:
        // Called again for each listing, so a test can change the list between two option changes.
        // It must be assigned before the first listing, because calling an empty std::function
        // throws.
        std::function<std::vector<std::unique_ptr<interfaces::Wallet>>()> wallets;
        std::vector<std::unique_ptr<interfaces::Wallet>> listLoadedWallets() override { return wallets(); }
    };
    node::NodeContext context_data;
    Loader loader;
    node::NodeContext* context() override { return &context_data; }
    interfaces::WalletLoader& walletLoader() override { return loader; }
    // Every write is accepted and dropped; the tests read the arguments and the wallet instead.
    bool updateRwSetting(const std::string&, const common::SettingValue&) override { return true; }
};

// One real wallet is reached by two routes: `options` finds it through the node's loader, while
// `model` prepares payments from it, so a change made by the first shows in the second.
class WalletOptionsTest : public RealWalletModelTest
{
protected:
    ScratchDir dir;
    TestArgsManager args;
    WalletsNode node;
    // Read by the loader's lambda at each listing, so setting it after SetUp() still works.
    bool with_stand_in{false};
    std::unique_ptr<OptionsModel> options;

    void SetUp() override
    {
        RealWalletModelTest::SetUp();
        QSettings{}.clear();
        AddNodeOptions(args, false);
        ASSERT_TRUE(args.Parse({"-regtest", "-datadir=" + PathToUtf8String(dir.path())}));
        // Comes after Parse, because the path follows from -datadir and -regtest.
        fs::create_directories(args.GetDataDirectory(true));
        std::string error;
        ASSERT_TRUE(args.ReadConfigFiles(error)) << error;
        node.context_data.args = &args;
        node.loader.wallets = [this] {
            std::vector<std::unique_ptr<interfaces::Wallet>> wallets;
            wallets.push_back(wallet::MakeWalletInterface(m_context, cwallet));
            // A wallet interface with no wallet object behind it.
            if (with_stand_in) wallets.push_back(std::make_unique<FakeWallet>());
            return wallets;
        };
        // Built last, when the settings are empty and the arguments and the wallet list are in
        // place.
        options = std::make_unique<OptionsModel>(node);
    }
    void TearDown() override
    {
        // The options model refers to `node` and goes before the base class takes the wallet down.
        options.reset();
        QSettings{}.clear();
        RealWalletModelTest::TearDown();
    }
    //! The input sequence of a payment the wallet model prepares now.
    uint32_t NextSendSequence()
    {
        SendCoinsRecipient recipient;
        recipient.address = NewAddress(*cwallet);
        recipient.amount = VSR / 10;
        WalletModelTransaction transaction{{recipient}};
        wallet::CoinControl cc;
        // The payment is prepared but not committed, so the single funded coin is still there for
        // the next call.
        EXPECT_EQ(model->prepareSend(transaction, cc).status, WalletModel::SendOk);
        // EXPECT does not stop the helper; 0 stands for "no transaction" and equals neither
        // sequence the tests expect.
        if (!transaction.transactionRef()) return 0;
        return transaction.transactionRef()->vin.at(0).nSequence;
    }
};

TEST_F(WalletOptionsTest, ReplaceByFeeReachesTheLoadedWallet)
{
    Fund({VSR});
    // Under BIP 125 an input signals replaceability with a sequence of at most 0xFFFFFFFD;
    // 0xFFFFFFFE, expected below, is the first value that does not.
    ASSERT_EQ(NextSendSequence(), 0xFFFFFFFDU);
    ASSERT_TRUE(options->applyOption(OptionsModel::WalletRbf, false));
    EXPECT_FALSE(cwallet->m_walletrbf);
    EXPECT_EQ(NextSendSequence(), 0xFFFFFFFEU);
    EXPECT_FALSE(options->restartRequired());
    // The argument follows the option too, with false written as "0".
    EXPECT_EQ(args.GetStringOption("-walletrbf", ""), "0");
    ASSERT_TRUE(options->applyOption(OptionsModel::WalletRbf, true));
    EXPECT_EQ(NextSendSequence(), 0xFFFFFFFDU);
    EXPECT_FALSE(options->restartRequired());
}

TEST_F(WalletOptionsTest, AddressTypeReachesTheLoadedWallet)
{
    ASSERT_TRUE(options->applyOption(OptionsModel::AddressType, "legacy"));
    EXPECT_EQ(cwallet->m_addresstype, OutputType::LEGACY);
    EXPECT_EQ(model->wallet().defaultAddressType(), OutputType::LEGACY);
    EXPECT_FALSE(options->restartRequired());
    ASSERT_TRUE(options->applyOption(OptionsModel::AddressType, "bech32"));
    EXPECT_EQ(cwallet->m_addresstype, OutputType::BECH32);
    EXPECT_EQ(args.GetStringOption("-addresstype", ""), "bech32");
    // An unchanged or unknown type changes nothing.
    ASSERT_TRUE(options->applyOption(OptionsModel::AddressType, "nonsense"));
    EXPECT_EQ(cwallet->m_addresstype, OutputType::BECH32);
    EXPECT_FALSE(options->restartRequired());
}

TEST_F(WalletOptionsTest, AWalletThatCannotTakeTheOptionAsksForARestart)
{
    with_stand_in = true;
    ASSERT_TRUE(options->applyOption(OptionsModel::WalletRbf, false));
    EXPECT_FALSE(cwallet->m_walletrbf);
    EXPECT_TRUE(options->restartRequired());
    // Cleared so that the address type has to raise the flag by itself.
    options->markRestartRequired(false);
    ASSERT_TRUE(options->applyOption(OptionsModel::AddressType, "legacy"));
    EXPECT_EQ(cwallet->m_addresstype, OutputType::LEGACY);
    EXPECT_TRUE(options->restartRequired());
}

} // namespace
