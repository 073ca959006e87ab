// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/addressbookpage.h>
#include <qt/clientmodel.h>
#include <qt/guiutil.h>
#include <qt/platformstyle.h>
#include <qt/psbtoperationsdialog.h>
#include <qt/sendcoinsdialog.h>
#include <qt/sendcoinsentry.h>
#include <qt/sendcoinsentryform.h>
#include <qt/qvalidatedlineedit.h>
#include <qt/sendcoinsrecipient.h>
#include <qt/signverifymessagedialog.h>
#include <qt/signverifymessagedialogform.h>
#include <qt/sweepprivkeydialog.h>
#include <qt/transactionview.h>
#include <qt/test/wallet/fake_wallet_loader.h>
#include <qt/test/wallet/fake_wallet.h>
#include <qt/overviewpage.h>
#include <qt/walletframe.h>
#include <qt/walletmodel.h>
#include <qt/walletview.h>
#include <test/lib/scoped_chain.h>
#include <util/translation.h>

#include <chainparams.h>
#include <util/fs.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

/** A frame with wallet models over fake wallets and a client model over a scripted node with a
 *  fake wallet loader. */
class WalletFrameTest : public testing::Test
{
protected:
    // Members are constructed in declaration order and destroyed in reverse, so standing first
    // puts the chain selection in place before the node, client model and frame exist and keeps it
    // until they are gone.
    const ScopedChain m_selected_chain{ChainKind::REGTEST};
    // The frame goes first because its child views were built over the models. Clearing the models
    // then destroys the fake wallets they own, which leaves the raw pointers in wallets dangling.
    // The file dialog hooks are reset last, since tests install lambdas that capture their own
    // locals by reference and must not outlive them into the next test.
    void TearDown() override
    {
        frame.reset();
        models.clear();
        GUIUtil::SetFileDialogHooks(nullptr, nullptr);
    }

    // Creates a fake wallet and its model in step, so models[i] belongs to wallets[i] and back()
    // on either refers to the newest pair. The returned pointer stays valid as more are added,
    // because a growing vector moves the unique_ptrs and not the models.
    WalletModel* addModel(const std::string& name)
    {
        auto fake{std::make_unique<FakeWallet>()};
        fake->name = name;
        // The raw pointer has to be taken before the move below, which leaves fake empty. Tests
        // use it to script the wallet and read back what was asked of it.
        wallets.push_back(fake.get());
        models.push_back(std::make_unique<WalletModel>(std::move(fake), client, nullptr));
        return models.back().get();
    }
    // The frame as parent owns the view, so callers hold a plain pointer and must not delete it.
    // It dangles once the frame is reset.
    WalletView* newView(WalletModel* model) { return new WalletView(model, style.get(), frame.get()); }

    // The client model below keeps working with this node and with style, so both are declared
    // ahead of it and outlive it.
    LoaderNode node;
    std::unique_ptr<PlatformStyle> style{PlatformStyle::ForPlatform("other")};
    ClientModel client{node, nullptr, style.get()};
    std::vector<FakeWallet*> wallets;
    std::vector<std::unique_ptr<WalletModel>> models;
    std::unique_ptr<WalletFrame> frame{std::make_unique<WalletFrame>(style.get(), nullptr)};
};

TEST_F(WalletFrameTest, AViewWithoutAWalletModelIsAProgrammingError)
{
    // The statement runs in a child process whose error output is matched against the text, so the
    // abort does not end the test run. On platforms without death tests it is not checked.
    EXPECT_DEATH_IF_SUPPORTED(WalletView(nullptr, style.get(), nullptr), "Assertion `walletModel' failed");
}

TEST_F(WalletFrameTest, SizeHintIsTheOverviewPages)
{
    EXPECT_EQ(frame->sizeHint(), OverviewPage(style.get()).sizeHint());
}

TEST_F(WalletFrameTest, ViewsAreAddedOnceAndOnlyWithAClientModel)
{
    WalletModel* model{addModel("a")};
    // This view has no parent, and a refused view is not taken over by the frame, so the
    // unique_ptr remains its owner throughout. It is destroyed at the end of the test body, before
    // TearDown destroys its model.
    std::unique_ptr<WalletView> refused{new WalletView(model, style.get(), nullptr)};
    EXPECT_FALSE(frame->addWalletView(refused.get()));
    EXPECT_EQ(frame->walletViewCount(), 0);

    frame->attachClientModel(&client);
    WalletView* view{newView(model)};
    EXPECT_TRUE(frame->addWalletView(view));
    // The client model is attached by now, so what refuses this view is its wallet: it is built
    // over the same model as the view just added, and the count stays at 1.
    EXPECT_FALSE(frame->addWalletView(refused.get()));
    EXPECT_EQ(frame->walletViewCount(), 1);
    // Added, not shown: the no-wallet page stays until the wallet is selected.
    EXPECT_EQ(frame->activeWalletModel(), nullptr);
    // The spy records from its construction on, so the count of 1 below comes from selectWallet
    // alone.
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
    // Moving the view off the overview first makes the check below meaningful: a view left on its
    // initial page could pass without the frame having set anything.
    view_a->setCurrentIndex(WalletView::SEND_PAGE);
    ASSERT_TRUE(frame->addWalletView(view_a));
    // Added while the no-wallet page is shown: the overview.
    EXPECT_EQ(view_a->currentIndex(), WalletView::OVERVIEW_PAGE);
    frame->selectWallet(first);
    frame->gotoSendCoinsPage();
    // The shown view is now on the send page, so the newcomer takes over SEND_PAGE where the first
    // view got OVERVIEW_PAGE.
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

TEST_F(WalletFrameTest, AnAddressForTheSendPageReachesEveryOpenWallet)
{
    frame->attachClientModel(&client);
    WalletModel* a{addModel("a")};
    WalletModel* b{addModel("b")};
    WalletView* view_a{newView(a)};
    WalletView* view_b{newView(b)};
    ASSERT_TRUE(frame->addWalletView(view_a));
    ASSERT_TRUE(frame->addWalletView(view_b));
    frame->selectWallet(a);
    // Reads the address field of the first recipient entry. A missing page or an empty list gives
    // "(no entry)" rather than an empty string, so that the later comparison with "" proves an
    // entry exists and is blank.
    const auto pay_to{[](WalletView* view) {
        auto* page{qobject_cast<SendCoinsDialog*>(view->page(WalletView::SEND_PAGE))};
        EXPECT_TRUE(page);
        const QList<SendCoinsEntry*> entries{page ? page->recipientEntries() : QList<SendCoinsEntry*>{}};
        return entries.isEmpty() ? QString("(no entry)") : entries.front()->form()->payTo->text();
    }};
    // Without an address only the page changes.
    frame->gotoSendCoinsPage();
    EXPECT_EQ(view_b->currentIndex(), WalletView::SEND_PAGE);
    EXPECT_EQ(pay_to(view_a), "");
    // Wallet a is the one shown, yet the entry of b must be filled as well, so that switching
    // wallets afterwards does not lose the address.
    frame->gotoSendCoinsPage("rcpt1qexample");
    EXPECT_EQ(pay_to(view_a), "rcpt1qexample");
    EXPECT_EQ(pay_to(view_b), "rcpt1qexample");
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
    // This changes which wallet is selected underneath while the pairing page stays on top. A page
    // slot such as gotoHistoryPage() is what brings the views back.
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
    // The wallet removed is the selected one, with two views present. What becomes active
    // afterwards is left open: the check only demands that it is no longer a, so both b and no
    // wallet would pass.
    frame->removeWalletView(a);
    EXPECT_EQ(frame->walletViewCount(), 1);
    EXPECT_NE(frame->activeWalletModel(), a);
    frame->removeWalletView(a); // no view any more: nothing
    frame->selectWallet(b);
    // A QPointer turns null when its object is deleted, which lets the test tell a view merely let
    // go by the frame from one destroyed.
    QPointer<WalletView> kept{frame->activeWalletView()};
    frame->releaseAllWalletViews();
    EXPECT_EQ(frame->walletViewCount(), 0);
    EXPECT_EQ(frame->activeWalletModel(), nullptr);
    // Released views are not deleted here: they go with the frame.
    EXPECT_FALSE(kept.isNull());
    // Resetting here ahead of TearDown is harmless, as a second reset of an empty unique_ptr does
    // nothing.
    frame.reset();
    EXPECT_TRUE(kept.isNull());
}

TEST_F(WalletFrameTest, AlertsBannerFollowsTheWarnings)
{
    frame->attachClientModel(&client);
    // isVisible() is true for a child widget only when its ancestors are shown too, so without
    // this the banner would read as hidden even with a warning set.
    frame->show();
    EXPECT_FALSE(frame->alertsBanner()->isVisible());
    // The signal is raised directly on the client model, so no node has to produce a warning. An
    // empty text is the way to take the banner down again.
    Q_EMIT client.alertsChanged("Warning: unknown new rules activated");
    EXPECT_TRUE(frame->alertsBanner()->isVisible());
    EXPECT_EQ(frame->alertsBanner()->text(), "Warning: unknown new rules activated");
    Q_EMIT client.alertsChanged("");
    EXPECT_FALSE(frame->alertsBanner()->isVisible());
}

TEST_F(WalletFrameTest, CreateButtonAndPaymentsWithoutAView)
{
    // Neither a client model nor a view is set up in this test, so the button searched for below
    // comes from the bare frame and cannot be one inside a wallet view.
    QSignalSpy create{frame.get(), &WalletFrame::createWalletButtonClicked};
    auto* button{frame->findChild<QPushButton*>()};
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text(), "Create a new wallet");
    button->click();
    EXPECT_EQ(create.count(), 1);
    // With no view to hand the payment to, the frame reports false, which tells the caller that it
    // was not taken.
    EXPECT_FALSE(frame->acceptPaymentRequest(SendCoinsRecipient{}));
}

TEST_F(WalletFrameTest, OutOfSyncFlagReachesViewsAddedLater)
{
    frame->attachClientModel(&client);
    WalletView* before{newView(addModel("a"))};
    ASSERT_TRUE(frame->addWalletView(before));
    // The frame has to remember the flag as well as pass it on: the view added afterwards gets it
    // without a second call.
    frame->setOutOfSyncWarning(true);
    EXPECT_TRUE(before->outOfSyncWarning());
    WalletView* after{newView(addModel("b"))};
    ASSERT_TRUE(frame->addWalletView(after));
    EXPECT_TRUE(after->outOfSyncWarning());
}

/** The backup dialog's answer: the file name and the filter chosen among those offered. */
struct BackupCase {
    // Scripts whether the fake wallet's format has a dump, and with that whether the second filter
    // is offered.
    bool can_dump;
    int chosen_filter; //!< index into the offered filters
    // The filters expected in the dialog, in order, after splitting the filter string at ";;".
    QStringList offered;
    // The kind expected in the wallet's recorded export: 0 when the first filter is chosen, 1 for
    // the dump filter.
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
        // Each round adds a fresh wallet, so its export list starts empty and the size of 1
        // checked below counts this round's backup alone.
        FakeWallet& wallet{*wallets.back()};
        wallet.can_dump = c.can_dump;
        wallet.export_ok = true;
        QStringList offered;
        // The first hook stands in for the save dialog and the second for the open dialog. This
        // one records the filters offered and reports its choice through selected. In the third
        // case index 1 picks the dump filter, so the kind must be 1 although the path returned
        // ends in .dat.
        GUIUtil::SetFileDialogHooks(
            [&](QWidget*, const QString& caption, const QString&, const QString& filter, QString* selected) {
                EXPECT_EQ(caption, "Backup Wallet");
                offered = filter.split(";;");
                *selected = offered.value(c.chosen_filter);
                // The name typed ends in .dat whatever the filter: the kind follows the filter.
                return QString("/tmp/backup.dat");
            },
            nullptr);
        // Built on the stack without a parent, the view ends with the round, while its model lives
        // on in models until TearDown.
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
    // The hook reads this variable at the time of the call, so assigning to it changes what the
    // next backup gets. While empty it means the dialog was cancelled, and then neither an export
    // nor a message may follow.
    QString answer;
    GUIUtil::SetFileDialogHooks([&](QWidget*, const QString&, const QString&, const QString&, QString*) { return answer; }, nullptr);
    WalletView view{model, style.get(), nullptr};
    QSignalSpy messages{&view, &WalletView::message};
    view.backupWallet();
    EXPECT_TRUE(wallet.exports.empty());
    EXPECT_EQ(messages.count(), 0);

    answer = "/tmp/b.dat";
    // Two failures follow. The first has no reason from the wallet, so the message ends in a full
    // stop after the path. The second has one, which is appended after a colon: "/tmp/b.dat: disk
    // full".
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
    // A progress of 0 is what creates the dialog. Values in between update an existing one, and
    // 100 removes it, after which progressDialog() is null again.
    view.showProgress("Rescanning…", 0);
    ASSERT_TRUE(view.progressDialog());
    view.showProgress("Rescanning…", 30);
    EXPECT_EQ(view.progressDialog()->value(), 30);
    EXPECT_EQ(wallet.rescan_aborts, 0);
    // Cancelling marks the dialog, and the request to the wallet goes out with the progress
    // updates that follow. The updates to 40 and 45 each ask once, giving the 2 aborts expected
    // below.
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
    // Raising the view's own signal is enough to drive both the transaction list and the overview
    // page, and sending false must restore both.
    Q_EMIT view.setPrivacy(true);
    EXPECT_FALSE(view.transactionView()->isEnabled());
    // The overview page is in its privacy mode too: it says how to unmask.
    EXPECT_FALSE(view.page(WalletView::OVERVIEW_PAGE)->statusTip().isEmpty());
    Q_EMIT view.setPrivacy(false);
    EXPECT_TRUE(view.transactionView()->isEnabled());
    EXPECT_TRUE(view.page(WalletView::OVERVIEW_PAGE)->statusTip().isEmpty());
}

TEST_F(WalletFrameTest, AddressBookWindowsAreTheViewsOwnAndRaisedThroughTheFrame)
{
    frame->attachClientModel(&client);
    WalletModel* model{addModel("w")};
    WalletView* view{newView(model)};
    ASSERT_TRUE(frame->addWalletView(view));
    // Nothing is shown while no wallet view is: the frame has no view to ask.
    frame->usedSendingAddresses();
    EXPECT_FALSE(view->sendingAddressesWindow()->isVisible());
    frame->selectWallet(model);
    frame->usedSendingAddresses();
    // The frame is never shown in this test, so visibility here also proves that the address book
    // is a window of its own: an embedded child would count as hidden along with its ancestors.
    EXPECT_TRUE(view->sendingAddressesWindow()->isVisible());
    EXPECT_FALSE(view->receivingAddressesWindow()->isVisible());
    frame->usedReceivingAddresses();
    EXPECT_TRUE(view->receivingAddressesWindow()->isVisible());
    // As a child of the view, the window is deleted together with it and needs no separate
    // cleanup.
    EXPECT_EQ(view->sendingAddressesWindow()->parent(), view);
    // Editing windows: both sending and receiving offer no chooser's result.
    EXPECT_TRUE(view->sendingAddressesWindow()->windowTitle().startsWith("Sending addresses"));
    EXPECT_TRUE(view->receivingAddressesWindow()->windowTitle().startsWith("Receiving addresses"));
}

TEST_F(WalletFrameTest, SignVerifyAndSweepDialogsOpenFromTheShownViewOnly)
{
    frame->attachClientModel(&client);
    WalletModel* model{addModel("w")};
    WalletView* view{newView(model)};
    ASSERT_TRUE(frame->addWalletView(view));
    // The view has been added but no wallet is selected, so these requests have no view to act on
    // and must create no dialog.
    frame->gotoSignMessageTab("addr");
    frame->gotoSweepPrivKeyDialog();
    EXPECT_TRUE(view->findChildren<SignVerifyMessageDialog*>().isEmpty());
    EXPECT_TRUE(view->findChildren<SweepPrivKeyDialog*>().isEmpty());

    frame->selectWallet(model);
    // The pairing page is brought up before the loop so that the check after it can show that
    // opening dialogs does not switch pages.
    frame->gotoPairingPage();
    // One request for the dialog: tab is the index expected to be in front, 0 for signing and 1
    // for verifying, and address is what that tab's field must contain, including when it is
    // empty.
    struct TabCase {
        bool sign;
        QString address;
        int tab;
    };
    for (const TabCase& c : {TabCase{true, "", 0}, TabCase{true, "vsr1sign", 0}, TabCase{false, "", 1}, TabCase{false, "vsr1verify", 1}}) {
        if (c.sign) {
            frame->gotoSignMessageTab(c.address);
        } else {
            frame->gotoVerifyMessageTab(c.address);
        }
        const auto dialogs{view->findChildren<SignVerifyMessageDialog*>()};
        // Exactly one can be found because each round destroys its dialog before the next opens
        // another. A leftover would make this 2 and leave front() ambiguous.
        ASSERT_EQ(dialogs.size(), 1);
        SignVerifyMessageDialog* dialog{dialogs.front()};
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->form()->tabWidget->currentIndex(), c.tab);
        EXPECT_EQ((c.sign ? dialog->form()->addressIn_SM : dialog->form()->addressIn_VM)->text(), c.address);
        // An independent window that goes when closed.
        QPointer<SignVerifyMessageDialog> gone{dialog};
        dialog->close();
        // Closing only schedules the deletion, and no event loop is running here to carry it out.
        // Sending the pending DeferredDelete events for all objects makes it happen now, so the
        // QPointer can be checked at once.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(gone.isNull());
    }
    // The dialogs leave the pairing page where it is.
    EXPECT_TRUE(frame->showsPairingPage());

    frame->gotoSweepPrivKeyDialog();
    const auto sweeps{view->findChildren<SweepPrivKeyDialog*>()};
    ASSERT_EQ(sweeps.size(), 1);
    EXPECT_TRUE(sweeps.front()->isVisible());
    // A modal dialog would block the main window, whereas this one is meant to stay open beside
    // it.
    EXPECT_FALSE(sweeps.front()->isModal());
    QPointer<SweepPrivKeyDialog> sweep{sweeps.front()};
    sweep->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(sweep.isNull());
}

// BIP 174's valid vector with a P2PKH and a P2SH-P2WPKH input, the first finalized. Its unsigned
// transaction pays 199,900,000 and 9,358 (read with Python's base64 and struct modules).
constexpr const char* PSBT_BASE64{
    "cHNidP8BAKACAAAAAqsJSaCMWvfEm4IS9Bfi8Vqz9cM9zxU4IagTn4d6W3vkAAAAAAD+////qwlJoIxa98SbghL0F+LxWrP1wz3PFTghqBOfh3pbe+"
    "QBAAAAAP7///8CYDvqCwAAAAAZdqkUdopAu9dAy+gdmI5x3ipNXHE5ax2IrI4kAAAAAAAAGXapFG9GILVT+glechue4O/p+gOcykWXiKwAAAAAAAEHakcwRAIgR1lmF5fAGwNr"
    "JZKJSGhiGDR9iYZLcZ4ff89X0eURZYcCIFMJ6r9Wqk2Ikf/REf3xM286KdqGbX+EhtdVRs7tr5MZASEDXNxh/HupccC1AaZGoqg7ECy0OIEhfKaC3Ibi1z+ogpIAAQEgAOH1"
    "BQAAAAAXqRQ1RebjO4MsRwUPJNPuuTycA5SLx4cBBBYAFIXRNTfy4mVAWjTbr6nj3aAfuCMIAAAA"};

// Gives the binary form of the vector. The result carries its length, so zero bytes inside the
// PSBT survive the conversion to std::string. An invalid character in the constant would give an
// empty result instead of a partly decoded one.
std::string PsbtBytes()
{
    const auto bytes{QByteArray::fromBase64(PSBT_BASE64, QByteArray::AbortOnBase64DecodingErrors)};
    return bytes.toStdString();
}

/** The frame's PSBT loading with the file dialog's answer and a scratch directory. */
class WalletFramePsbtTest : public WalletFrameTest
{
protected:
    void SetUp() override
    {
        WalletFrameTest::SetUp();
        std::random_device seed;
        // The random number keeps runs at the same time from sharing a directory, which matters
        // because TearDown removes it with all its contents.
        dir = fs::path{std::filesystem::temp_directory_path()} / PathFromUtf8String("vessaro_walletframe_psbt_" + std::to_string(seed()));
        std::filesystem::create_directories(dir);
        frame->attachClientModel(&client);
        // Only the open hook is set. It looks up answer when called, so a test assigns answer
        // before load(false), and it logs "caption|filter" so that a test can also prove that no
        // dialog was asked for.
        GUIUtil::SetFileDialogHooks(nullptr, [this](QWidget*, const QString& caption, const QString&, const QString& filter, QString*) {
            captions << caption + "|" + filter;
            return answer;
        });
    }
    void TearDown() override
    {
        // The clipboard belongs to the application and not to the fixture, so text left there
        // would reach later tests. The base TearDown comes last and drops the frame, its dialogs
        // and the hook that captures this fixture.
        QApplication::clipboard()->clear();
        std::filesystem::remove_all(dir);
        WalletFrameTest::TearDown();
    }
    QString write(const std::string& name, const std::string& content)
    {
        const fs::path path{dir / PathFromUtf8String(name)};
        // Binary mode keeps the bytes as given, since text mode may turn "\n" into "\r\n" on some
        // platforms. The temporary stream is closed at the end of the statement, so the file is
        // complete when its path is returned. An existing file of that name is replaced.
        std::ofstream{path, std::ios::binary} << content;
        return GUIUtil::PathAsQString(path);
    }
    QString sparse(const std::string& name, uint64_t size)
    {
        const fs::path path{dir / PathFromUtf8String(name)};
        // resize_file needs an existing file, so an empty one is created and closed first. The
        // bytes added by the resize read as zeros.
        std::ofstream{path, std::ios::binary}.close();
        std::filesystem::resize_file(path, size);
        return GUIUtil::PathAsQString(path);
    }
    //! Loads and answers the dialog opened (null when none) and the messages shown.
    PSBTOperationsDialog* load(bool from_clipboard)
    {
        errors.clear();
        // Dialogs from an earlier load are children of the frame and would be found again below.
        // Deleting them first makes the result belong to this call, and it also means that a
        // pointer returned by a previous load is no longer valid.
        for (auto* old : frame->findChildren<PSBTOperationsDialog*>()) delete old;
        QSignalSpy messages{frame.get(), &WalletFrame::message};
        frame->gotoLoadPSBT(from_clipboard);
        // Messages are checked for title and style here and only their texts are kept, so tests
        // compare errors alone. The list holds the latest load's texts, while captions keeps
        // growing over the whole test.
        for (const QList<QVariant>& m : messages) {
            EXPECT_EQ(m[0].toString(), "Error");
            EXPECT_EQ(m[2].toUInt(), 0x10000402U);
            errors << m[1].toString();
        }
        const auto dialogs{frame->findChildren<PSBTOperationsDialog*>()};
        EXPECT_LE(dialogs.size(), 1);
        return dialogs.isEmpty() ? nullptr : dialogs.front();
    }
    // A failed ASSERT leaves only this helper and not the calling test, and it requires the
    // function to return void. The pointer and size checks therefore come before the accesses that
    // depend on them.
    static void ExpectTheVector(const PSBTOperationsDialog* dialog)
    {
        ASSERT_TRUE(dialog);
        ASSERT_TRUE(dialog->transaction().tx);
        const CMutableTransaction& tx{*dialog->transaction().tx};
        EXPECT_EQ(tx.vin.size(), 2U);
        ASSERT_EQ(tx.vout.size(), 2U);
        EXPECT_EQ(tx.vout[0].nValue, 199'900'000);
        EXPECT_EQ(tx.vout[1].nValue, 9'358);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_FALSE(dialog->isModal());
    }

    fs::path dir;
    // The path the open dialog returns. Left empty, it stands for a cancelled dialog.
    QString answer;
    QStringList captions;
    QStringList errors;
};

TEST_F(WalletFramePsbtTest, FromTheClipboardTheTextMustBeBase64Exactly)
{
    QApplication::clipboard()->setText(PSBT_BASE64);
    // The argument true selects the clipboard, and captions staying empty confirms that no file
    // dialog was involved.
    ExpectTheVector(load(true));
    EXPECT_TRUE(errors.isEmpty());
    // No wallet view shown: the dialog works without a wallet.
    EXPECT_TRUE(captions.isEmpty());

    // A final line break is not in the alphabet and is not removed from the clipboard's text.
    QApplication::clipboard()->setText(QString(PSBT_BASE64) + "\n");
    EXPECT_EQ(load(true), nullptr);
    EXPECT_EQ(errors, QStringList{"Unable to decode PSBT from clipboard (invalid base64)"});

    // An empty clipboard decodes to no bytes, which the PSBT decoder refuses.
    QApplication::clipboard()->clear();
    EXPECT_EQ(load(true), nullptr);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith("Unable to decode PSBT\n")) << errors[0].toStdString();
    // The message has to be longer than its first line, so the decoder's reason really follows the
    // line break.
    EXPECT_GT(errors[0].size(), QString("Unable to decode PSBT\n").size());
}

TEST_F(WalletFramePsbtTest, FromAFileTheBase64TextOrTheBinaryPsbt)
{
    // Cancelled: nothing at all.
    answer.clear();
    EXPECT_EQ(load(false), nullptr);
    EXPECT_TRUE(errors.isEmpty());
    ASSERT_EQ(captions.size(), 1);
    EXPECT_EQ(captions[0], "Load Transaction Data|Partially Signed Transaction (*.psbt)");

    // Unlike the clipboard's text, a file may end in blanks and line breaks, as editors often add
    // them. They are dropped before the base64 is decoded.
    for (const char* tail : {"", "\n", "\r\n", " \t\n\n"}) {
        answer = write("text.psbt", std::string{PSBT_BASE64} + tail);
        ExpectTheVector(load(false));
        EXPECT_TRUE(errors.isEmpty());
    }
    answer = write("binary.psbt", PsbtBytes());
    ExpectTheVector(load(false));

    // Loaded while a wallet is shown, the dialog gets that wallet.
    WalletModel* model{addModel("w")};
    ASSERT_TRUE(frame->addWalletView(newView(model)));
    frame->selectWallet(model);
    answer = write("binary.psbt", PsbtBytes());
    // Any dialog from the previous load was deleted at the start of this one, so a non-null result
    // is a new dialog opened with the wallet selected.
    EXPECT_TRUE(load(false));
}

TEST_F(WalletFramePsbtTest, UnreadableFilesReachTheDecoderAsTheirBytes)
{
    const std::string text{PSBT_BASE64};
    // The line break sits after the first 40 characters, where removing trailing whitespace does
    // not reach it. The text then fails as base64 and is passed on as raw bytes.
    const std::string broken{text.substr(0, 40) + "\n" + text.substr(40)};
    // These contents differ in how far they get: nothing at all, whitespace alone, base64 broken
    // in the middle, and bytes that open with the PSBT magic but continue with something else. All
    // must end in the same decoder message and no dialog.
    const struct {
        const char* name;
        std::string content;
    } cases[]{
        {"empty.psbt", ""},
        {"blank.psbt", " \n\t\r\n"},
        {"lines.psbt", broken},
        {"garbage.psbt", "psbt\xff but not one"},
    };
    for (const auto& c : cases) {
        answer = write(c.name, c.content);
        EXPECT_EQ(load(false), nullptr) << c.name;
        ASSERT_EQ(errors.size(), 1) << c.name;
        EXPECT_TRUE(errors[0].startsWith("Unable to decode PSBT\n")) << c.name;
    }
    // The file was never written. Failing to open it gives no message of its own: it ends in the
    // decoder's error just as an empty file does.
    answer = GUIUtil::PathAsQString(dir / "missing.psbt");
    EXPECT_EQ(load(false), nullptr);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith("Unable to decode PSBT\n"));
}

TEST_F(WalletFramePsbtTest, FilesFromOneHundredMillionBytesOnAreRefusedUnread)
{
    // Sparse files: no disk space is used for their zeros.
    answer = sparse("under.psbt", WalletFrame::MAX_PSBT_FILE_SIZE - 1);
    EXPECT_EQ(WalletFrame::MAX_PSBT_FILE_SIZE, 100'000'000U);
    EXPECT_EQ(load(false), nullptr);
    ASSERT_EQ(errors.size(), 1);
    // Read and given to the decoder, which finds no magic bytes in the zeros.
    EXPECT_TRUE(errors[0].startsWith("Unable to decode PSBT\n"));
    // The limit itself is already too large: 100,000,000 and 100,000,001 bytes both give the size
    // message, which shows that the comparison excludes equality.
    for (const uint64_t size : {WalletFrame::MAX_PSBT_FILE_SIZE, WalletFrame::MAX_PSBT_FILE_SIZE + 1}) {
        answer = sparse("over.psbt", size);
        EXPECT_EQ(load(false), nullptr);
        EXPECT_EQ(errors, QStringList{"PSBT file must be smaller than 100 MiB"});
    }
}

} // namespace
