// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/test/node_wallet_fixture.h>

#include <node/interface_ui.h>
#include <test/lib/env_var.h>
#include <test/lib/scoped_options.h>
#include <univalue.h>
#include <util/fs.h>
#include <wallet/context.h>
#include <wallet/load.h>
#include <wallet/walletname.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace wallet {
namespace {

/** Start-up loading over the node's chain interface, with a front end that answers the question:
 *  the wallet list lives in the node's settings, wallets by name in the scratch directory. */
class StartupLoadTest : public NodeWalletTest
{
protected:
    void SetUp() override
    {
        NodeWalletTest::SetUp();
        const std::string dir{PathToUtf8String(m_dir.path())};
        m_node->args.ForceSetOption("-walletdir", dir);
        m_context.args = &m_node->args;
    }

    std::vector<std::string> LoadedNames()
    {
        std::vector<std::string> names;
        for (const auto& wallet : GetLoadedWallets(m_context)) names.push_back(wallet->GetName());
        return names;
    }

    const ScopedOptions m_walletdir{{{"-walletdir", {PathToUtf8String(m_dir.path())}}}};
    //! Dropping a wallet rewrites the node's settings file; the default data directory below this
    //! home does not exist, so nothing is written outside the scratch directory.
    const EnvVar m_home{"HOME", PathToUtf8String(m_dir.path())};
};

TEST_F(StartupLoadTest, AWalletDroppedByTheUserLeavesTheListAndTheOthersLoadInReverseUnloadOrder)
{
    for (const char* name : {"a", "b"}) {
        auto wallet{CreateWallet(name)};
        ASSERT_TRUE(wallet) << m_error.original;
        Release(std::move(wallet));
    }
    fs::create_directories(m_dir.path() / "bad");
    std::ofstream{m_dir.path() / "bad" / "wallet.dat"} << std::string(4096, 'x');
    UniValue list{UniValue::VARR};
    for (const char* name : {"a", "bad", "b"}) list.push_back(name);
    ASSERT_TRUE(m_node->chain->overwriteRwSetting("wallet", list, interfaces::SettingsAction::NO_WRITE));

    struct Asked {
        std::string message, caption;
        unsigned int style;
    };
    std::vector<Asked> asked;
    boost::signals2::connection question{g_node_ui_signals.ConnectThreadSafeQuestion(
        [&](const bilingual_str&, const std::string& message, const std::string& caption, unsigned int style) {
            asked.push_back({message, caption, style});
            return true;
        })};
    const bool verified{VerifyWallets(m_context)};
    const bool loaded{LoadListedWallets(m_context)};
    question.disconnect();

    EXPECT_TRUE(verified);
    EXPECT_TRUE(loaded);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NE(asked[0].message.find("bad"), std::string::npos) << asked[0].message;
    EXPECT_EQ(asked[0].caption, "Error");
    EXPECT_EQ(asked[0].style, 0x10040402u);
    // The dropped wallet left the stored list; the others loaded in list order.
    const UniValue stored{m_node->chain->getRwSetting("wallet")};
    ASSERT_TRUE(stored.isArray());
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].get_str(), "a");
    EXPECT_EQ(stored[1].get_str(), "b");
    EXPECT_EQ(LoadedNames(), (std::vector<std::string>{"a", "b"}));

    std::vector<std::string> unloaded;
    for (const auto& wallet : GetLoadedWallets(m_context)) {
        // The slot lets itself go: a wallet is destroyed with no slot left on its signals.
        wallet->NotifyUnload.connect_extended([&unloaded, name = wallet->GetName()](const boost::signals2::connection& self) {
            self.disconnect();
            unloaded.push_back(name);
        });
    }
    UnloadAllWallets(m_context);
    EXPECT_EQ(unloaded, (std::vector<std::string>{"b", "a"}));
    EXPECT_TRUE(LoadedNames().empty());
}

TEST_F(StartupLoadTest, AWalletThatFailsAfterAttachingIsReleased)
{
    {
        auto wallet{CreateWallet("f")};
        ASSERT_TRUE(wallet) << m_error.original;
        Release(std::move(wallet));
    }
    const size_t released_before{LinesWith("[f] Releasing wallet f..").size()};
    // A listener that refuses the wallet: the load fails after the wallet was attached to the chain.
    auto refusing{HandleLoadWallet(m_context, [](const std::shared_ptr<CWallet>&) {
        throw std::runtime_error("refused by a listener");
    })};
    DatabaseOptions options;
    options.must_exist = true;
    DatabaseStatus status;
    bilingual_str error;
    std::vector<bilingual_str> warnings;
    EXPECT_EQ(LoadWalletByName(m_context, "f", std::nullopt, options, status, error, warnings), nullptr);
    EXPECT_EQ(status, DatabaseStatus::STATUS_LOAD_FAILED);
    EXPECT_EQ(error.original, "refused by a listener");
    EXPECT_EQ(LinesWith("[f] Releasing wallet f..").size(), released_before + 1);
    EXPECT_TRUE(LoadedNames().empty());
    refusing->disconnect();
    // The file was closed with the wallet: it opens again.
    error = {};
    auto again{LoadWalletByName(m_context, "f", std::nullopt, options, status, error, warnings)};
    ASSERT_NE(again, nullptr) << error.original << static_cast<int>(status);
    ASSERT_TRUE(RemoveWalletFromContext(m_context, again, std::nullopt));
    UnloadWalletAndWait(std::move(again));
}

} // namespace
} // namespace wallet
