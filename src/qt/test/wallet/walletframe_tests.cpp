// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/clientmodel.h>
#include <qt/guiutil.h>
#include <qt/platformstyle.h>
#include <qt/sendcoinsrecipient.h>
#include <qt/test/scripted_node.h>
#include <qt/test/wallet/fake_wallet.h>
#include <qt/walletframe.h>
#include <qt/walletmodel.h>
#include <qt/walletview.h>
#include <util/translation.h>

#include <chainparams.h>

#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

/** A frame with wallet models over fake wallets and a client model over a scripted node. */
class WalletFrameTest : public testing::Test
{
protected:
    void SetUp() override { SelectChainParams(ChainKind::REGTEST); }
    void TearDown() override
    {
        frame.reset();
        models.clear();
        GUIUtil::SetFileDialogHooks(nullptr, nullptr);
    }

    WalletModel* addModel(const std::string& name)
    {
        auto fake{std::make_unique<FakeWallet>()};
        fake->name = name;
        wallets.push_back(fake.get());
        models.push_back(std::make_unique<WalletModel>(std::move(fake), client, nullptr));
        return models.back().get();
    }
    WalletView* newView(WalletModel* model) { return new WalletView(model, style.get(), frame.get()); }

    ScriptedNode node;
    std::unique_ptr<PlatformStyle> style{PlatformStyle::ForPlatform("other")};
    ClientModel client{node, nullptr, style.get()};
    std::vector<FakeWallet*> wallets;
    std::vector<std::unique_ptr<WalletModel>> models;
    std::unique_ptr<WalletFrame> frame{std::make_unique<WalletFrame>(style.get(), nullptr)};
};

TEST_F(WalletFrameTest, ViewsAreAddedOnceAndOnlyWithAClientModel)
{
    WalletModel* model{addModel("a")};
    std::unique_ptr<WalletView> refused{new WalletView(model, style.get(), nullptr)};
    EXPECT_FALSE(frame->addWalletView(refused.get()));
    EXPECT_EQ(frame->walletViewCount(), 0);

    frame->attachClientModel(&client);
    WalletView* view{newView(model)};
    EXPECT_TRUE(frame->addWalletView(view));
    EXPECT_FALSE(frame->addWalletView(refused.get()));
    EXPECT_EQ(frame->walletViewCount(), 1);
    // Added, not shown: the no-wallet page stays until the wallet is selected.
    EXPECT_EQ(frame->activeWalletModel(), nullptr);
    QSignalSpy selected{frame.get(), &WalletFrame::currentWalletSet};
    frame->selectWallet(model);
    EXPECT_EQ(selected.count(), 1);
    EXPECT_EQ(frame->activeWalletView(), view);
    EXPECT_EQ(frame->activeWalletModel(), model);
    // A wallet without a view changes nothing.
    frame->selectWallet(addModel("b"));
    EXPECT_EQ(selected.count(), 1);
    EXPECT_EQ(frame->activeWalletModel(), model);
}

TEST_F(WalletFrameTest, NewViewsStartOnThePageShown)
{
    frame->attachClientModel(&client);
    WalletModel* first{addModel("a")};
    WalletView* view_a{newView(first)};
    view_a->setCurrentIndex(WalletView::SEND_PAGE);
    ASSERT_TRUE(frame->addWalletView(view_a));
    // Added while the no-wallet page is shown: the overview.
    EXPECT_EQ(view_a->currentIndex(), WalletView::OVERVIEW_PAGE);
    frame->selectWallet(first);
    frame->gotoSendCoinsPage();
    WalletView* view_b{newView(addModel("b"))};
    ASSERT_TRUE(frame->addWalletView(view_b));
    EXPECT_EQ(view_b->currentIndex(), WalletView::SEND_PAGE);
    // The page slots reach every view, shown or not.
    frame->gotoHistoryPage();
    EXPECT_EQ(view_a->currentIndex(), WalletView::HISTORY_PAGE);
    EXPECT_EQ(view_b->currentIndex(), WalletView::HISTORY_PAGE);
    frame->gotoReceiveCoinsPage();
    EXPECT_EQ(view_b->currentIndex(), WalletView::RECEIVE_PAGE);
}

TEST_F(WalletFrameTest, PairingPageUntilAPageSlotBringsTheViewsBack)
{
    frame->attachClientModel(&client);
    WalletModel* model{addModel("a")};
    ASSERT_TRUE(frame->addWalletView(newView(model)));
    frame->selectWallet(model);
    frame->gotoPairingPage();
    EXPECT_TRUE(frame->showsPairingPage());
    // Selecting another wallet does not leave the pairing page.
    WalletModel* other{addModel("b")};
    ASSERT_TRUE(frame->addWalletView(newView(other)));
    frame->selectWallet(other);
    EXPECT_TRUE(frame->showsPairingPage());
    frame->gotoHistoryPage();
    EXPECT_FALSE(frame->showsPairingPage());
}

TEST_F(WalletFrameTest, RemovingAndReleasingViews)
{
    frame->attachClientModel(&client);
    WalletModel* a{addModel("a")};
    WalletModel* b{addModel("b")};
    ASSERT_TRUE(frame->addWalletView(newView(a)));
    ASSERT_TRUE(frame->addWalletView(newView(b)));
    frame->selectWallet(a);
    frame->removeWalletView(a);
    EXPECT_EQ(frame->walletViewCount(), 1);
    EXPECT_NE(frame->activeWalletModel(), a);
    frame->removeWalletView(a); // no view any more: nothing
    frame->selectWallet(b);
    QPointer<WalletView> kept{frame->activeWalletView()};
    frame->releaseAllWalletViews();
    EXPECT_EQ(frame->walletViewCount(), 0);
    EXPECT_EQ(frame->activeWalletModel(), nullptr);
    // Released views are not deleted here: they go with the frame.
    EXPECT_FALSE(kept.isNull());
    frame.reset();
    EXPECT_TRUE(kept.isNull());
}

TEST_F(WalletFrameTest, AlertsBannerFollowsTheWarnings)
{
    frame->attachClientModel(&client);
    frame->show();
    EXPECT_FALSE(frame->alertsBanner()->isVisible());
    Q_EMIT client.alertsChanged("Warning: unknown new rules activated");
    EXPECT_TRUE(frame->alertsBanner()->isVisible());
    EXPECT_EQ(frame->alertsBanner()->text(), "Warning: unknown new rules activated");
    Q_EMIT client.alertsChanged("");
    EXPECT_FALSE(frame->alertsBanner()->isVisible());
}

TEST_F(WalletFrameTest, CreateButtonAndPaymentsWithoutAView)
{
    QSignalSpy create{frame.get(), &WalletFrame::createWalletButtonClicked};
    auto* button{frame->findChild<QPushButton*>()};
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text(), "Create a new wallet");
    button->click();
    EXPECT_EQ(create.count(), 1);
    EXPECT_FALSE(frame->acceptPaymentRequest(SendCoinsRecipient{}));
}

TEST_F(WalletFrameTest, OutOfSyncFlagReachesViewsAddedLater)
{
    frame->attachClientModel(&client);
    WalletView* before{newView(addModel("a"))};
    ASSERT_TRUE(frame->addWalletView(before));
    frame->setOutOfSyncWarning(true);
    EXPECT_TRUE(before->outOfSyncWarning());
    WalletView* after{newView(addModel("b"))};
    ASSERT_TRUE(frame->addWalletView(after));
    EXPECT_TRUE(after->outOfSyncWarning());
}

/** The backup dialog's answer: the file name and the filter chosen among those offered. */
struct BackupCase {
    bool can_dump;
    int chosen_filter; //!< index into the offered filters
    QStringList offered;
    int kind;
};

TEST_F(WalletFrameTest, BackupOffersTheDumpOnlyWhereTheFormatHasOneAndTheKindFollowsTheFilter)
{
    const BackupCase cases[]{
        {false, 0, {"Wallet Data (*.dat)"}, 0},
        {true, 0, {"Wallet Data (*.dat)", "Wallet Database Dump File (*.walletdbdump)"}, 0},
        {true, 1, {"Wallet Data (*.dat)", "Wallet Database Dump File (*.walletdbdump)"}, 1},
    };
    for (const BackupCase& c : cases) {
        WalletModel* model{addModel("w")};
        FakeWallet& wallet{*wallets.back()};
        wallet.can_dump = c.can_dump;
        wallet.export_ok = true;
        QStringList offered;
        GUIUtil::SetFileDialogHooks(
            [&](QWidget*, const QString& caption, const QString&, const QString& filter, QString* selected) {
                EXPECT_EQ(caption, "Backup Wallet");
                offered = filter.split(";;");
                *selected = offered.value(c.chosen_filter);
                // The name typed ends in .dat whatever the filter: the kind follows the filter.
                return QString("/tmp/backup.dat");
            },
            nullptr);
        WalletView view{model, style.get(), nullptr};
        QSignalSpy messages{&view, &WalletView::message};
        view.backupWallet();
        EXPECT_EQ(offered, c.offered);
        ASSERT_EQ(wallet.exports.size(), 1U);
        EXPECT_EQ(wallet.exports[0].second, c.kind);
        ASSERT_EQ(messages.count(), 1);
        EXPECT_EQ(messages[0][0].toString(), "Backup Successful");
        EXPECT_EQ(messages[0][1].toString(), "The wallet data was successfully saved to /tmp/backup.dat.");
        EXPECT_EQ(messages[0][2].toUInt(), 0U);
    }
}

TEST_F(WalletFrameTest, BackupFailuresAndCancel)
{
    WalletModel* model{addModel("w")};
    FakeWallet& wallet{*wallets.back()};
    QString answer;
    GUIUtil::SetFileDialogHooks([&](QWidget*, const QString&, const QString&, const QString&, QString*) { return answer; }, nullptr);
    WalletView view{model, style.get(), nullptr};
    QSignalSpy messages{&view, &WalletView::message};
    view.backupWallet();
    EXPECT_TRUE(wallet.exports.empty());
    EXPECT_EQ(messages.count(), 0);

    answer = "/tmp/b.dat";
    wallet.export_ok = false;
    view.backupWallet();
    wallet.export_error = Untranslated("disk full");
    view.backupWallet();
    ASSERT_EQ(messages.count(), 2);
    EXPECT_EQ(messages[0][0].toString(), "Backup Failed");
    EXPECT_EQ(messages[0][1].toString(), "There was an error trying to save the wallet data to /tmp/b.dat.");
    EXPECT_EQ(messages[1][1].toString(), "There was an error trying to save the wallet data to /tmp/b.dat: disk full");
    EXPECT_EQ(messages[1][2].toUInt(), 0x10000402U);
}

TEST_F(WalletFrameTest, ProgressCancelAsksToAbortTheRescan)
{
    WalletModel* model{addModel("w")};
    FakeWallet& wallet{*wallets.back()};
    WalletView view{model, style.get(), nullptr};
    view.showProgress("Rescanning…", 50); // no dialog yet: ignored
    EXPECT_EQ(view.progressDialog(), nullptr);
    view.showProgress("Rescanning…", 0);
    ASSERT_TRUE(view.progressDialog());
    view.showProgress("Rescanning…", 30);
    EXPECT_EQ(view.progressDialog()->value(), 30);
    EXPECT_EQ(wallet.rescan_aborts, 0);
    view.progressDialog()->cancel();
    view.showProgress("Rescanning…", 40);
    view.showProgress("Rescanning…", 45);
    EXPECT_EQ(wallet.rescan_aborts, 2);
    view.showProgress("Rescanning…", 100);
    EXPECT_EQ(view.progressDialog(), nullptr);
}

TEST_F(WalletFrameTest, PrivacyDisablesTheTransactionList)
{
    WalletView view{addModel("w"), style.get(), nullptr};
    Q_EMIT view.setPrivacy(true);
    EXPECT_FALSE(view.page(WalletView::HISTORY_PAGE)->isEnabled());
    Q_EMIT view.setPrivacy(false);
    EXPECT_TRUE(view.page(WalletView::HISTORY_PAGE)->isEnabled());
}

} // namespace
