// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The main window's File menus over the node's own wallet loader, with wallets loaded under other
// spellings of their paths than the wallet directory lists them by.

#include <interfaces/node.h>
#include <interfaces/wallet.h>
#include <interfaces/wallet_loader.h>
#include <qt/clientmodel.h>
#include <qt/networkstyle.h>
#include <qt/platformstyle.h>
#include <qt/test/modal_answerer.h>
#include <qt/test/scripted_node.h>
#include <qt/test/test_application.h>
#include <qt/vessarogui.h>
#include <qt/walletcontroller.h>
#include <qt/walletframe.h>
#include <qt/walletmodel.h>
#include <test/lib/env_var.h>
#include <test/lib/scoped_options.h>
#include <util/fs.h>
#include <wallet/test/node_wallet_fixture.h>

#include <QAction>
#include <QComboBox>
#include <QDateTime>
#include <QMenu>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

/** A node whose wallet loader is the real one. */
class RealLoaderNode : public ScriptedNode
{
public:
    explicit RealLoaderNode(interfaces::WalletLoader& loader) : m_loader{loader} {}
    interfaces::WalletLoader& walletLoader() override { return m_loader; }

private:
    interfaces::WalletLoader& m_loader;
};

class WalletMenusTest : public wallet::NodeWalletTest
{
protected:
    void SetUp() override
    {
        NodeWalletTest::SetUp();
        qRegisterMetaType<WalletModel*>("WalletModel*");
        loader = wallet::CreateWalletLoader(*m_node->chain, m_args);
        gui_node = std::make_unique<RealLoaderNode>(*loader);
    }
    void TearDown() override
    {
        if (window) window->releaseWallets();
        if (window) window->attachClientModel(nullptr);
        controller.reset();
        window.reset();
        client.reset();
        gui_node.reset();
        loader.reset();
        NodeWalletTest::TearDown();
    }

    //! A legacy wallet made under `made_as` and left loaded under `loaded_as`.
    void LegacyLoadedAs(const std::string& made_as, const std::string& loaded_as)
    {
        std::vector<bilingual_str> warnings;
        ASSERT_TRUE(loader->createWalletByName(made_as, {}, /*wallet_creation_flags=*/0, warnings));
        if (made_as == loaded_as) return;
        loader->unloadWalletByName(made_as);
        ASSERT_TRUE(loader->loadWalletByName(loaded_as, warnings)) << loaded_as;
    }
    //! The main window over the wallets the node holds now, once it shows all of them.
    void StartWindow()
    {
        client = std::make_unique<ClientModel>(*gui_node, nullptr, platform_style.get());
        controller = std::make_unique<WalletController>(*client, nullptr, nullptr);
        window = std::make_unique<VessaroGUI>(*gui_node, platform_style.get(), network_style.get());
        interfaces::BlockAndHeaderTipInfo tip{};
        tip.block_time = QDateTime::currentSecsSinceEpoch();
        window->attachClientModel(client.get(), &tip);
        window->attachWalletController(controller.get(), false);
        const size_t held{loader->listLoadedWalletNames().size()};
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->walletSelector()->count() == static_cast<int>(held); }));
    }
    //! The main window's Close Wallet on the wallet's model, answered Yes; true once it is gone.
    bool Close(WalletModel* model)
    {
        window->setCurrentWallet(model);
        if (window->walletFrame()->activeWalletModel() != model) return false;
        const std::string name{model->wallet().getWalletName()};
        {
            const ModalAnswerer answer{QMessageBox::Yes};
            window->findChild<QAction*>("closeWalletAction")->trigger();
        }
        return QTest::qWaitFor([&] { return !Model(name); });
    }
    WalletModel* Model(const std::string& name) const
    {
        for (WalletModel* model : controller->walletModels()) {
            if (model->wallet().getWalletName() == name) return model;
        }
        return nullptr;
    }
    //! The menu's entries as it shows them, disabled ones marked.
    static std::vector<std::string> Entries(QMenu* menu)
    {
        Q_EMIT menu->aboutToShow();
        std::vector<std::string> texts;
        for (QAction* a : menu->actions()) texts.push_back((a->isEnabled() ? "" : "(off) ") + a->text().toStdString());
        return texts;
    }

    const ScopedOptions m_walletdir{{{"-walletdir", {PathToUtf8String(m_dir.path())}}}};
    //! Loading a wallet adds it to the node's settings file: kept in the scratch directory.
    const EnvVar m_home{"HOME", PathToUtf8String(m_dir.path())};
    std::unique_ptr<interfaces::WalletLoader> loader;
    std::unique_ptr<RealLoaderNode> gui_node;
    std::unique_ptr<PlatformStyle> platform_style{PlatformStyle::ForPlatform("other")};
    std::unique_ptr<const NetworkStyle> network_style{NetworkStyle::forChain(ChainKind::REGTEST)};
    std::unique_ptr<ClientModel> client;
    std::unique_ptr<WalletController> controller;
    std::unique_ptr<VessaroGUI> window;
};

TEST_F(WalletMenusTest, AWalletLoadedUnderAnotherSpellingIsListedOnceAndClosesAndOpensAgain)
{
    struct Case {
        std::string made_as;
        std::string loaded_as;
        //! The menus' entry for the loaded wallet, and for its directory entry once it is closed.
        std::string loaded_entry;
        std::string closed_entry;
    };
    const std::vector<Case> cases{
        {"l1", "l1/", "l1/", "l1"},
        {"l2", "./l2", "./l2", "l2"},
        {"", "wallet.dat", "wallet", "[default wallet]"},
        {"l3", "l3", "l3", "l3"},
    };
    LegacyLoadedAs("cold", "cold");
    loader->unloadWalletByName("cold");
    for (const Case& c : cases) LegacyLoadedAs(c.made_as, c.loaded_as);
    StartWindow();
    ASSERT_EQ(controller->walletModels().size(), cases.size());

    // Every data file once, the loaded ones under the name they were loaded by, in byte order (a
    // name's ".dat" is not shown).
    const std::vector<std::string> open_entries{"(off) ./l2", "cold", "(off) l1/", "(off) l3", "(off) wallet"};
    const std::vector<std::string> migrate_entries{"./l2", "cold", "l1/", "l3", "wallet"};
    EXPECT_EQ(Entries(window->openWalletMenu()), open_entries);
    EXPECT_EQ(Entries(window->migrateWalletMenu()), migrate_entries);

    TestApplication& app{TestApplication::instance()};
    app.runaway.clear();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loaded_as);
        WalletModel* model{Model(c.loaded_as)};
        ASSERT_TRUE(model);
        ASSERT_TRUE(Close(model));
        EXPECT_TRUE(app.runaway.isEmpty()) << app.runaway.join("\n").toStdString();
        const std::vector<std::string> names{loader->listLoadedWalletNames()};
        EXPECT_EQ(std::count(names.begin(), names.end(), c.loaded_as), 0);

        // The directory's entry is offered again, and opens the wallet at once.
        const std::vector<std::string> entries{Entries(window->openWalletMenu())};
        EXPECT_EQ(std::count(entries.begin(), entries.end(), "(off) " + c.loaded_entry), 0);
        QAction* entry{nullptr};
        for (QAction* a : window->openWalletMenu()->actions()) {
            if (a->text().toStdString() == c.closed_entry) entry = a;
        }
        ASSERT_TRUE(entry);
        ASSERT_TRUE(entry->isEnabled());
        {
            const ModalAnswerer answer;
            entry->trigger();
            ASSERT_TRUE(QTest::qWaitFor([&] { return Model(c.made_as) != nullptr; }));
            EXPECT_TRUE(answer.titles().isEmpty()) << answer.texts().join("\n").toStdString();
        }
        EXPECT_TRUE(app.runaway.isEmpty()) << app.runaway.join("\n").toStdString();
    }
    // Each now loaded under the directory's name.
    EXPECT_EQ(Entries(window->openWalletMenu()),
              std::vector<std::string>({"(off) [default wallet]", "cold", "(off) l1", "(off) l2", "(off) l3"}));
}

TEST_F(WalletMenusTest, AWalletLoadedUnderAnotherSpellingMigratesFromTheMenuAsItselfAndCloses)
{
    LegacyLoadedAs("l1", "l1/");
    StartWindow();
    ASSERT_EQ(Entries(window->migrateWalletMenu()), std::vector<std::string>{"l1/"});
    TestApplication& app{TestApplication::instance()};
    app.runaway.clear();
    {
        // The confirmation (Yes by default), then the outcome.
        const ModalAnswerer answer;
        window->migrateWalletMenu()->actions().at(0)->trigger();
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer.titles().size() == 2; }, 30'000));
        EXPECT_EQ(answer.titles(), QStringList({"Migrate wallet", "Migration Successful"})) << answer.texts().join("\n").toStdString();
    }
    // The loaded wallet itself was migrated, and came back under its canonical name: no second
    // wallet on its file.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Model("l1") != nullptr; }));
    EXPECT_EQ(loader->listLoadedWalletNames(), std::vector<std::string>{"l1"});
    EXPECT_EQ(controller->walletModels().size(), 1u);
    EXPECT_EQ(Entries(window->openWalletMenu()), std::vector<std::string>{"(off) l1"});
    EXPECT_FALSE(Model("l1")->wallet().isLegacyWallet());

    ASSERT_TRUE(Close(Model("l1")));
    EXPECT_TRUE(loader->listLoadedWalletNames().empty());
    EXPECT_TRUE(app.runaway.isEmpty()) << app.runaway.join("\n").toStdString();
    EXPECT_EQ(Entries(window->openWalletMenu()), std::vector<std::string>{"l1"});
}

} // namespace
