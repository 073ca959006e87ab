// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/networkstyle.h>
#include <qt/splashscreen.h>
#include <qt/test/app/recording_node.h>
#include <qt/test/util.h>
#include <qt/test/wallet/fake_wallet.h>
#include <qt/test/wallet/fake_wallet_loader.h>
#include <test/lib/forced_option.h>
#include <test/lib/scoped_chain.h>

#include <chainparams.h>
#include <interfaces/handler.h>

#include <QApplication>
#include <QCloseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

class SplashScreenTest : public testing::Test
{
protected:
    std::unique_ptr<const NetworkStyle> style{NetworkStyle::forChain(ChainKind::REGTEST)};
    RecordingNode node;
};

TEST_F(SplashScreenTest, PictureAndWindow)
{
    SplashScreen splash{style.get()};
    const qreal dpr{qApp->devicePixelRatio()};
    EXPECT_EQ(splash.picture().width(), static_cast<int>(480 * dpr));
    EXPECT_EQ(splash.picture().height(), static_cast<int>(320 * dpr));
    EXPECT_EQ(splash.size(), QSize(480, 320));
    EXPECT_EQ(splash.windowTitle(), "Vessaro Tolvy Zund [regtest]");
    std::unique_ptr<const NetworkStyle> main{NetworkStyle::forChain(ChainKind::MAIN)};
    SplashScreen main_splash{main.get()};
    EXPECT_EQ(main_splash.windowTitle(), "Vessaro Tolvy Zund ");
    splash.showMessage("Loading block index…", Qt::AlignBottom | Qt::AlignHCenter, QColor(55, 55, 55));
    SaveArtifact(splash.grab().toImage(), "splash_regtest.png");
}

TEST_F(SplashScreenTest, QAsksForShutdownBeforeAndAfterTheNodeIsAttached)
{
    {
        SplashScreen splash{style.get()};
        QTest::keyClick(&splash, Qt::Key_Q);
        EXPECT_EQ(node.shutdown_requests, 0);
        splash.attachNode(node);
        EXPECT_EQ(node.shutdown_requests, 1);
    }
    SplashScreen splash{style.get()};
    splash.attachNode(node);
    QTest::keyClick(&splash, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(node.shutdown_requests, 2);
    QTest::keyClick(&splash, Qt::Key_Q, Qt::ShiftModifier);
    EXPECT_EQ(node.shutdown_requests, 3);
}

TEST_F(SplashScreenTest, CloseIsIgnoredButAsksForShutdown)
{
    SplashScreen splash{style.get()};
    splash.attachNode(node);
    splash.show();
    EXPECT_FALSE(splash.close());
    EXPECT_TRUE(splash.isVisible());
    EXPECT_EQ(node.shutdown_requests, 1);
}

TEST_F(SplashScreenTest, ProgressTextHasThreeLines)
{
    EXPECT_EQ(SplashScreen::progressText("Verifying blocks…", 42, false), "Verifying blocks…\npress q to shutdown\n42%");
    EXPECT_EQ(SplashScreen::progressText("Rescanning…", 42, true), "Rescanning…\n(press q to shutdown and continue later)\n42%");
}

TEST_F(SplashScreenTest, NodeMessagesReachTheStatusLine)
{
    SplashScreen splash{style.get()};
    splash.attachNode(node);
    ASSERT_TRUE(node.init_message);
    node.init_message("Loading wallet…");
    QApplication::processEvents();
    EXPECT_EQ(splash.currentMessage(), "Loading wallet…");
    node.show_progress("Verifying blocks…", 42, false);
    QApplication::processEvents();
    EXPECT_EQ(splash.currentMessage(), "Verifying blocks…\npress q to shutdown\n42%");
}

} // namespace

namespace {

/** A node with a fake wallet loader that keeps the splash's init-wallet callback. */
class InitWalletNode : public LoaderNode
{
public:
    InitWalletFn init_wallet;
    std::unique_ptr<interfaces::Handler> handleInitWallet(InitWalletFn fn) override
    {
        init_wallet = std::move(fn);
        return {};
    }
};

TEST(SplashWalletProgress, EachLoadedWalletsProgressReachesTheStatusLine)
{
    const ScopedChain scoped_chain{ChainKind::REGTEST};
    const std::unique_ptr<const NetworkStyle> style{NetworkStyle::forChain(ChainKind::REGTEST)};
    InitWalletNode node;
    {
        SplashScreen splash{style.get()};
        splash.attachNode(node);
        ASSERT_TRUE(node.init_wallet);
        node.init_wallet();
        ASSERT_EQ(node.loader.load_fn.size(), 1U);
        auto first{std::make_unique<FakeWallet>()};
        FakeWallet& wallet{*first};
        node.loader.load_fn.CallOnly(std::unique_ptr<interfaces::Wallet>{std::move(first)});
        ASSERT_EQ(wallet.progress_fn.size(), 1U);
        wallet.progress_fn("Rescanning…", 40);
        QApplication::processEvents();
        // Wallet progress always carries the short hint.
        EXPECT_EQ(splash.currentMessage(), "Rescanning…\npress q to shutdown\n40%");
    }
    // Gone with the splash: no wallet progress or load notice reaches it any more.
    EXPECT_EQ(node.loader.load_fn.size(), 0U);
}

TEST(SplashWalletProgress, NothingIsFollowedWithoutWalletSupport)
{
    const ScopedChain scoped_chain{ChainKind::REGTEST};
    const ForcedOption disabled{"disablewallet", "1"};
    const std::unique_ptr<const NetworkStyle> style{NetworkStyle::forChain(ChainKind::REGTEST)};
    InitWalletNode node;
    SplashScreen splash{style.get()};
    splash.attachNode(node);
    ASSERT_TRUE(node.init_wallet);
    node.init_wallet();
    EXPECT_EQ(node.loader.load_fn.size(), 0U);
}

} // namespace
