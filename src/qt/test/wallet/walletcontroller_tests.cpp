// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/clientmodel.h>
#include <qt/platformstyle.h>
#include <qt/test/modal_answerer.h>
#include <qt/test/wallet/fake_wallet_loader.h>
#include <qt/test/wallet/wallet_controller_fixture.h>
#include <qt/threadhandoffs.h>
#include <qt/walletcontroller.h>
#include <qt/walletmodel.h>

#include <chainparams.h>
#include <tinyformat.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {
// The raw pointer is read before ownership leaves with the return value, so a test can still drive
// the wallet once a model holds it. It is valid only while that wallet object lives.
std::unique_ptr<FakeWallet> Named(const std::string& name, FakeWallet** raw = nullptr)
{
    auto wallet{std::make_unique<FakeWallet>()};
    wallet->name = name;
    if (raw) *raw = wallet.get();
    return wallet;
}

class WalletControllerTest : public WalletControllerFixture
{
protected:
    static void Drain()
    {
        // More than one pass, since work handled in one pass can queue further events.
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
};

TEST_F(WalletControllerTest, AWalletReportedTwiceGetsOneModel)
{
    QSignalSpy added{controller.get(), &WalletController::walletAdded};
    // Building the controller has registered exactly one load handler, the one through which the
    // next line reports a wallet.
    EXPECT_EQ(node.loader.load_fn.size(), 1u);
    node.loader.load_fn.CallOnly(std::unique_ptr<interfaces::Wallet>{Named("a")});
    // The second report has the same name but is a different object, and comes by direct call
    // instead of through the handler. Both routes must end at one model and one walletAdded
    // signal.
    WalletModel* second{controller->modelForWallet(Named("a"))};
    EXPECT_EQ(added.count(), 1);
    EXPECT_EQ(controller->walletModels(), std::vector<WalletModel*>{second});
    // Names are compared exactly: "A" is not "a", and the empty name is a name of its own. With
    // the model for "a" that makes three.
    controller->modelForWallet(Named("A"));
    controller->modelForWallet(Named(""));
    EXPECT_EQ(controller->walletModels().size(), 3u);
    Drain();
    // As a child of the controller, the model is destroyed with it at the latest.
    EXPECT_EQ(second->parent(), controller.get());
}

TEST_F(WalletControllerTest, ListingMarksLoadedWalletsOfTheDirectory)
{
    // Pairs of name and format, as found in the wallet directory. The listing follows these
    // entries and adds to each whether a wallet of that name is loaded, so "hot" gives (true,
    // "sqlite") and "cold" gives (false, "bdb").
    node.loader.databases = {{"", "sqlite"}, {"cold", "bdb"}, {"hot", "sqlite"}};
    controller->modelForWallet(Named("hot"));
    controller->modelForWallet(Named("elsewhere"));
    const auto wallets{controller->availableWallets()};
    ASSERT_EQ(wallets.size(), 3u);
    EXPECT_EQ(wallets.at("hot"), std::make_pair(true, std::string{"sqlite"}));
    EXPECT_EQ(wallets.at("cold"), std::make_pair(false, std::string{"bdb"}));
    EXPECT_FALSE(wallets.at("").first);
    // Loaded, but not among the directory's entries, so it is not listed.
    EXPECT_FALSE(wallets.count("elsewhere"));
}

TEST_F(WalletControllerTest, UnloadWaitsForAnOpenMessageBox)
{
    FakeWallet* raw{nullptr};
    WalletModel* model{controller->modelForWallet(Named("w", &raw))};
    QSignalSpy removed{controller.get(), &WalletController::walletRemoved};
    QMessageBox box;
    box.setWindowModality(Qt::ApplicationModal);
    box.show();
    // The rest of the test means something only if the box really is the active modal window,
    // hence an assertion that stops here.
    ASSERT_EQ(QApplication::activeModalWidget(), &box);
    raw->unload_fn();
    Drain();
    // The wallet has reported its unloading and the events have been served, yet the model stays:
    // code running under the open box may still be using it.
    EXPECT_EQ(removed.count(), 0);
    EXPECT_EQ(controller->walletModels(), std::vector<WalletModel*>{model});
    box.close();
    Drain();
    // The focus signal is raised by hand, so that the check does not depend on the platform plugin
    // reporting a focus change when the box closes.
    Q_EMIT qApp->focusWindowChanged(nullptr);
    Drain();
    ASSERT_EQ(removed.count(), 1);
    EXPECT_TRUE(controller->walletModels().empty());

    // Without a modal box the model goes at once.
    FakeWallet* other{nullptr};
    controller->modelForWallet(Named("v", &other));
    other->unload_fn();
    Drain();
    // The spy counts over the whole test: one removal after the box, one now.
    EXPECT_EQ(removed.count(), 2);
}

TEST_F(WalletControllerTest, CloseAllWalletsAsksFirst)
{
    int unloads{0};
    std::vector<FakeWallet*> raws(2);
    controller->modelForWallet(Named("a", &raws[0]));
    controller->modelForWallet(Named("b", &raws[1]));
    // Counts the unload requests that reach the wallets, apart from the later removal of their
    // models.
    for (FakeWallet* raw : raws) raw->on_unload = [&unloads] { ++unloads; };
    {
        // Each answerer lives for one block, so the same question is refused first and accepted
        // afterwards.
        const ModalAnswerer answer{QMessageBox::Cancel};
        controller->askCloseAllWallets(nullptr);
        EXPECT_EQ(answer.texts(), QStringList{"Are you sure you wish to close all wallets?"});
    }
    EXPECT_EQ(unloads, 0);
    {
        const ModalAnswerer answer{QMessageBox::Yes};
        controller->askCloseAllWallets(nullptr);
    }
    EXPECT_EQ(unloads, 2);
    // The unload requests have been counted already, but the models go only when the event loop
    // has run.
    Drain();
    EXPECT_TRUE(controller->walletModels().empty());
}

TEST_F(WalletControllerTest, CloseWalletAsksWithItsTextsFirst)
{
    int unloads{0};
    FakeWallet* raw{nullptr};
    WalletModel* model{controller->modelForWallet(Named("shop & <co>", &raw))};
    ASSERT_NE(model, nullptr);
    raw->on_unload = [&unloads] { ++unloads; };
    {
        const ModalAnswerer answer{QMessageBox::Cancel};
        controller->askCloseWallet(model, nullptr);
        EXPECT_EQ(answer.titles(), QStringList{"Close wallet"});
        // The name is escaped for the rich text it goes into.
        EXPECT_EQ(answer.texts(), QStringList{"Are you sure you wish to close the wallet <i>shop &amp; &lt;co&gt;</i>?"});
        EXPECT_EQ(answer.informativeTexts(),
                  QStringList{"Closing the wallet for too long can result in having to resync the entire chain if "
                              "pruning is enabled."});
        // One list entry for one box: the integer holds the flags of both its buttons.
        EXPECT_EQ(answer.buttons(), QList<int>{QMessageBox::Yes | QMessageBox::Cancel});
        EXPECT_EQ(answer.defaultButtons(), QList<int>{QMessageBox::Yes});
    }
    // Cancel has left the wallet alone, so the same model can be asked about again below.
    EXPECT_EQ(unloads, 0);
    {
        // The default button, Yes.
        const ModalAnswerer answer;
        controller->askCloseWallet(model, nullptr);
        EXPECT_EQ(answer.texts().size(), 1);
    }
    EXPECT_EQ(unloads, 1);
}

TEST_F(WalletControllerTest, LoadsAndUnloadsOnAnotherThreadWhileTheGuiListsAndCloses)
{
    node.loader.databases = {{"w", "sqlite"}};
    std::atomic<bool> done{false};
    // The worker uses this function's locals by reference. The future comes from std::async, so
    // its destructor waits for the worker before `done` goes away.
    std::future<void> worker{std::async(std::launch::async, [&] {
        for (int i = 0; i < 200; ++i) {
            const std::string name{tinyformat::formatString("w%d", i)};
            FakeWallet* raw{nullptr};
            controller->modelForWallet(Named(name, &raw));
            // Reported again while registered: the same model, the second interface object dropped.
            controller->modelForWallet(Named(name));
            // Unloaded as over RPC: the model goes on the GUI thread, with its wallet.
            raw->unload_fn();
        }
        done = true;
    })};
    QElapsedTimer timer;
    timer.start();
    // Each pass reads the wallet list while the worker changes it, then serves the removals queued
    // for this thread. The loop ends when the worker sets `done` or after 60,000 ms.
    while (!done && timer.elapsed() < 60'000) {
        controller->availableWallets();
        QCoreApplication::processEvents();
    }
    ASSERT_EQ(worker.wait_for(std::chrono::seconds{60}), std::future_status::ready);
    // The worker may set `done` while its last removals are still queued here. Up to 20 drains of
    // three passes each give them 60 passes to run.
    for (int i = 0; i < 20 && !controller->walletModels().empty(); ++i) Drain();
    EXPECT_TRUE(controller->walletModels().empty());
    EXPECT_LT(timer.elapsed(), 60'000);
}
} // namespace

namespace {
TEST_F(WalletControllerTest, DestroyedWhileTheActivityThreadRegistersAWallet)
{
    std::promise<void> started;
    // A plain copy of the pointer, so that the activity thread never reads the `controller` member
    // while this thread resets it.
    WalletController* const c{controller.get()};
    // The posted function queues a second one on the same thread, so the registrations run as an
    // event of their own after the posting has completed.
    ThreadHandoffs::Post(c->activityWorker(), [&] {
        QMetaObject::invokeMethod(c->activityWorker(), [c, &started] {
            // Set before the first registration, so the destruction below starts while up to 20
            // wallets are still being registered.
            started.set_value();
            for (int i = 0; i < 20; ++i) c->modelForWallet(Named(tinyformat::formatString("late%d", i)));
        }, Qt::QueuedConnection);
    });
    started.get_future().wait();
    // The GUI thread waits for the activity thread without serving it: the registrations must
    // not need the GUI thread.
    controller.reset();
    // Getting here is the result, since a deadlock would hang in the reset above. TearDown then
    // resets an empty pointer, which does nothing.
    SUCCEED();
}
} // namespace

#include <interfaces/node.h>
#include <node/context.h>

namespace {
TEST(NodeWalletLoaderTest, TheContextsLoaderOrAnAssertion)
{
    node::NodeContext context;
    const std::unique_ptr<interfaces::Node> node{interfaces::MakeNode(context)};
    // The statement runs in a child process, which is the one that dies; `context` and `node` can
    // still be used here. The pattern has to match the text of the failed assertion.
    EXPECT_DEATH(node->walletLoader(), "m_context->wallet_loader");
    FakeWalletLoader loader;
    context.wallet_loader = &loader;
    // The loader was set after the node was made, so the node must look it up in the context at
    // the time of the call.
    EXPECT_EQ(&node->walletLoader(), &loader);
}
} // namespace
