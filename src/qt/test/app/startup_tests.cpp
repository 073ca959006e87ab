// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <common/args.h>
#include <init.h>
#include <init/vessaro-qt.h>
#include <interfaces/chain.h>
#include <interfaces/init.h>
#include <interfaces/wallet_loader.h>
#include <node/context.h>
#include <qt/guiutil.h>
#include <qt/vessaro.h>
#include <test/lib/scratch_dir.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTranslator>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Writes a catalogue translating "Hello" to the given text and compiles it with lrelease.
void MakeCatalogue(const QString& dir, const QString& name, const QString& translation)
{
    const QString ts{dir + "/" + name + ".ts"};
    QFile file{ts};
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QString("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE TS>\n<TS version=\"2.1\">\n<context><name>Probe</name>"
                       "<message><source>Hello</source><translation>%1</translation></message></context>\n</TS>\n")
                   .arg(translation)
                   .toUtf8());
    file.close();
    ASSERT_EQ(QProcess::execute(VESSARO_LRELEASE, {"-silent", ts, "-qm", dir + "/" + name + ".qm"}), 0);
}

class TranslationsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* name : {"qt_xx", "qt_xx_YY"}) MakeCatalogue(qt_dir, name, QString("qt:") + name);
        for (const char* name : {"xx", "xx_YY"}) MakeCatalogue(app_dir, name, QString("app:") + name);
    }
    void TearDown() override
    {
        for (QTranslator* t : {&qt_base, &qt_full, &app_base, &app_full}) QApplication::removeTranslator(t);
    }
    QString load(const char* lang)
    {
        ArgsManager args;
        args.AddArg("-lang=<lang>", "", ArgsManager::ANY_VALUE, OptionCategory::UI);
        std::string error;
        const std::string option{std::string{"-lang="} + lang};
        const char* argv[]{"vessaro-qt", option.c_str()};
        EXPECT_TRUE(args.ParseCommandLine(2, argv, error)) << error;
        loadTranslations(args, qt_base, qt_full, app_base, app_full, {qt_dir, app_dir});
        return QApplication::translate("Probe", "Hello");
    }

    ScratchDir scratch;
    QString qt_dir{GUIUtil::PathAsQString(scratch.path() / "qt")};
    QString app_dir{GUIUtil::PathAsQString(scratch.path() / "app")};
    QTranslator qt_base, qt_full, app_base, app_full;

    bool made{QDir().mkpath(qt_dir) && QDir().mkpath(app_dir)};
};

TEST_F(TranslationsTest, ProgramCataloguesWinAndTerritoryBeatsBase)
{
    ASSERT_TRUE(made);
    EXPECT_EQ(load("xx_YY"), "app:xx_YY");
    EXPECT_FALSE(qt_base.isEmpty());
    EXPECT_FALSE(qt_full.isEmpty());
    EXPECT_FALSE(app_base.isEmpty());
    // Loading again removes what the first load installed.
    EXPECT_EQ(load("zz"), "Hello");
}

TEST_F(TranslationsTest, BareLanguageHasNoBase)
{
    ASSERT_TRUE(made);
    // "-lang=xx": the base language is empty, so only "qt_xx" and "xx" load, as the full choice.
    EXPECT_EQ(load("xx"), "app:xx");
    EXPECT_TRUE(qt_base.isEmpty());
    EXPECT_FALSE(qt_full.isEmpty());
    EXPECT_TRUE(app_base.isEmpty());
    EXPECT_FALSE(app_full.isEmpty());
}

/** An init object that makes nothing: whatever it returns is what the node must store. */
class EmptyInit : public interfaces::Init
{
};

TEST(GuiProcessInit, HandsOutTheChainAndMiningOfItsNode)
{
    {
        std::unique_ptr<interfaces::Init> init{interfaces::MakeGuiProcessInit(0, nullptr)};
        EXPECT_TRUE(init->makeNode());
        EXPECT_TRUE(init->makeChain());
        EXPECT_TRUE(init->makeMining());
        EXPECT_TRUE(init->makeEcho());
        // The program runs wallets: its loader is the one the node's wallet start-up asks for.
        const std::unique_ptr<interfaces::Chain> chain{init->makeChain()};
        EXPECT_TRUE(init->makeWalletLoader(*chain));
        EXPECT_FALSE(init->canListenIpc());
        EXPECT_EQ(init->ipc(), nullptr);
        EXPECT_TRUE(g_shutdown.has_value());
    }
    g_shutdown.reset();

    node::NodeContext node;
    EmptyInit empty;
    node.init = &empty;
    ASSERT_TRUE(InitNodeInterfaces(node));
    EXPECT_EQ(node.chain, nullptr);
    EXPECT_EQ(node.mining, nullptr);
}

} // namespace
