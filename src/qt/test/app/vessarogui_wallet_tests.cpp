// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <chainparams.h>
#include <interfaces/node.h>
#include <qt/clientmodel.h>
#include <qt/guiutil.h>
#include <qt/networkstyle.h>
#include <qt/platformstyle.h>
#include <qt/test/modal_answerer.h>
#include <qt/test/test_application.h>
#include <qt/test/util.h>
#include <qt/test/wallet/fake_wallet.h>
#include <qt/test/wallet/fake_wallet_loader.h>
#include <qt/transactionview.h>
#include <qt/vessarogui.h>
#include <qt/walletcontroller.h>
#include <qt/walletframe.h>
#include <qt/walletmodel.h>
#include <qt/walletview.h>
#include <test/lib/scoped_chain.h>
#include <util/check.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QInputDialog>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

/** The main window of a run with wallets, with a wallet controller over a fake loader. */
class VessaroGUIWalletActionsTest : public testing::Test
{
protected:
    // The client model is attached before the wallet controller, and both exist before the window
    // is given either. The tests start from this state: a window on regtest with a controller but
    // no wallet yet.
    void SetUp() override
    {
        // Qt needs the pointer type registered under this name to carry it as an argument through
        // queued signals.
        qRegisterMetaType<WalletModel*>("WalletModel*");
        client = std::make_unique<ClientModel>(node, nullptr, platform_style.get());
        controller = std::make_unique<WalletController>(*client, nullptr, nullptr);
        window = std::make_unique<VessaroGUI>(node, platform_style.get(), network_style.get());
        // A synced tip: the sync overlay would disable the tabs.
        interfaces::BlockAndHeaderTipInfo tip{};
        tip.block_time = QDateTime::currentSecsSinceEpoch();
        window->attachClientModel(client.get(), &tip);
        window->attachWalletController(controller.get(), false);
    }
    // The order matters because the window holds pointers into the other objects. It first drops
    // its wallets and its client model, then the controller goes, then the window, and last the
    // client model that the controller was built on.
    void TearDown() override
    {
        // A test may have installed a hook that captures its own local variables by reference.
        // They are gone by now, so the hook must not outlive the test.
        GUIUtil::SetFileDialogHooks(nullptr, nullptr);
        window->releaseWallets();
        window->attachClientModel(nullptr);
        controller.reset();
        window.reset();
        client.reset();
    }

    //! A wallet reported to the controller on this thread: the window gets it at once.
    WalletModel* addWallet(const std::string& name, std::function<void(FakeWallet&)> setup = {})
    {
        auto wallet{std::make_unique<FakeWallet>()};
        wallet->name = name;
        // The setup runs before the wallet is handed over, so that the window's first look at the
        // wallet already sees the changed fields.
        if (setup) setup(*wallet);
        // The raw pointer has to be stored before the move below empties the owning one. It does
        // not keep the wallet alive.
        fakes.push_back(wallet.get());
        return controller->modelForWallet(std::move(wallet));
    }
    // The lookup goes by Qt object name, so the strings in the tests must match the names set on
    // the window's actions. An unknown name gives null, which the callers do not check for.
    QAction* action(const char* name) const { return window->findChild<QAction*>(name); }
    // Returns the menu's texts in order, with "(off) " in front of disabled entries, so one list
    // comparison checks names, order and enabled state together.
    static QStringList Entries(QMenu* menu)
    {
        // The wallet menus are filled when they are about to show. Emitting the signal triggers
        // that without opening a popup, which would need closing again.
        Q_EMIT menu->aboutToShow();
        QStringList texts;
        for (QAction* a : menu->actions()) texts << (a->isEnabled() ? "" : "(off) ") + a->text();
        return texts;
    }

    // Declared first, so the chain is selected before the other members are built and is restored
    // only after they are destroyed.
    const ScopedChain chain_selected{ChainKind::REGTEST};
    // The client model and the window are built on this node, so it must outlive them. Tests set
    // the wallet directory through its loader.
    LoaderNode node;
    std::unique_ptr<PlatformStyle> platform_style{PlatformStyle::ForPlatform("other")};
    // The same chain as selected above; it gives the "[regtest]" suffix expected in the window
    // titles.
    std::unique_ptr<const NetworkStyle> network_style{NetworkStyle::forChain(ChainKind::REGTEST)};
    std::unique_ptr<ClientModel> client;
    std::unique_ptr<WalletController> controller;
    std::unique_ptr<VessaroGUI> window;
    std::vector<FakeWallet*> fakes;
};

TEST_F(VessaroGUIWalletActionsTest, TheControllerEnablesTheWalletFileActions)
{
    for (const char* name : {"createWalletAction", "openWalletAction", "restoreWalletAction", "migrateWalletAction"}) {
        EXPECT_TRUE(action(name)->isEnabled()) << name;
    }
    // The two actions open submenus, and the tests below fill and read these same menu objects.
    EXPECT_EQ(action("openWalletAction")->menu(), window->openWalletMenu());
    EXPECT_EQ(action("migrateWalletAction")->menu(), window->migrateWalletMenu());
    // Closing needs a wallet.
    EXPECT_FALSE(action("closeWalletAction")->isEnabled());
    EXPECT_FALSE(action("signMessageAction")->isEnabled());
}

TEST_F(VessaroGUIWalletActionsTest, SelectorShownFromTwoWalletsAndHiddenAtOne)
{
    WalletModel* a{addWallet("alpha")};
    EXPECT_FALSE(window->walletSelectorAction()->isVisible());
    EXPECT_EQ(window->walletFrame()->activeWalletModel(), a);
    EXPECT_EQ(window->windowTitle(), "Vessaro Tolvy Zund - alpha - [regtest]");
    for (const char* name : {"sendCoinsAction", "historyAction", "signMessageAction", "verifyMessageAction", "sweepAction",
                             "sendingAddressesAction", "receivingAddressesAction", "openUriAction", "closeWalletAction",
                             "closeAllWalletsAction", "backupWalletAction"}) {
        EXPECT_TRUE(action(name)->isEnabled()) << name;
    }

    // The second wallet makes a choice possible, so the selector appears, though the shown wallet
    // does not change.
    WalletModel* b{addWallet("beta")};
    EXPECT_TRUE(window->walletSelectorAction()->isVisible());
    ASSERT_EQ(window->walletSelector()->count(), 2);
    EXPECT_EQ(window->walletSelector()->itemText(1), "beta");
    // The first wallet stays shown; choosing the second in the selector shows it.
    EXPECT_EQ(window->walletFrame()->activeWalletModel(), a);
    // Changing the index from code emits the same signal as a user's choice, so the frame and the
    // title follow at once.
    window->walletSelector()->setCurrentIndex(1);
    EXPECT_EQ(window->walletFrame()->activeWalletModel(), b);
    EXPECT_EQ(window->windowTitle(), "Vessaro Tolvy Zund - beta - [regtest]");

    // The signal is emitted by hand, which tests the window's reaction alone, without a
    // confirmation or an unload through the controller.
    Q_EMIT controller->walletRemoved(b);
    EXPECT_FALSE(window->walletSelectorAction()->isVisible());
    EXPECT_EQ(window->walletSelector()->count(), 1);
    EXPECT_TRUE(action("sendCoinsAction")->isEnabled());

    // History is selected first so that the fall back to the overview, checked after the last
    // wallet goes, is a real change.
    action("historyAction")->trigger();
    Q_EMIT controller->walletRemoved(a);
    EXPECT_EQ(window->walletSelector()->count(), 0);
    EXPECT_FALSE(action("sendCoinsAction")->isEnabled());
    EXPECT_FALSE(action("closeWalletAction")->isEnabled());
    EXPECT_TRUE(action("overviewAction")->isChecked());
    EXPECT_EQ(window->walletFrame()->activeWalletModel(), nullptr);
}

TEST_F(VessaroGUIWalletActionsTest, AFailureWhileAWalletIsShownReachesTheApplicationNotTheController)
{
    // The controller reads the name once to register the wallet; a failure on the window's next
    // read, while it shows the wallet, goes to the application object (a failed check to its
    // non-fatal handler, anything else to its runaway handler), and the controller goes on.
    const auto failing_after_registration{[](std::function<void()> fail) {
        // The failure is captured by copy, because the parameter is gone by the time the returned
        // setup runs.
        return [fail](FakeWallet& wallet) {
            // The counter lives inside the stored callback, so each wallet counts its own reads:
            // the first passes, the second fails, and the third and later ones pass again.
            wallet.on_name_read = [fail, reads = 0]() mutable {
                if (++reads == 2) fail();
            };
        };
    }};
    TestApplication& app{TestApplication::instance()};
    // The application object is shared by the tests of the run, so earlier records may exist. Only
    // the growth from these counts is checked.
    const qsizetype non_fatal_before{app.non_fatal.size()};
    const qsizetype runaway_before{app.runaway.size()};
    addWallet("broken", failing_after_registration([] { throw NonFatalCheckError("shown broken", __FILE__, __LINE__, __func__); }));
    // This must stop the test on failure, since taking the last element of an empty list below
    // would be undefined.
    ASSERT_EQ(app.non_fatal.size(), non_fatal_before + 1);
    // Only a part is compared, because a check error's text also carries the file, line and
    // function.
    EXPECT_TRUE(app.non_fatal.back().contains("shown broken"));
    addWallet("odd", failing_after_registration([] { throw std::runtime_error("no name"); }));
    ASSERT_EQ(app.runaway.size(), runaway_before + 1);
    EXPECT_EQ(app.runaway.back(), "no name");
    // The next wallet is shown as usual.
    WalletModel* fine{addWallet("fine")};
    // The two wallets that failed while being shown still count, as they were registered before
    // the failure: "broken", "odd" and "fine" make three.
    EXPECT_EQ(controller->walletModels().size(), 3u);
    EXPECT_EQ(window->walletFrame()->activeWalletModel(), fine);
}

TEST_F(VessaroGUIWalletActionsTest, OpenAndMigrateMenusListTheWalletDirectory)
{
    // Empty directory: one disabled entry in each.
    EXPECT_EQ(Entries(window->openWalletMenu()), QStringList{"(off) No wallets available"});
    EXPECT_EQ(Entries(window->migrateWalletMenu()), QStringList{"(off) No wallets available"});

    // Each pair is a wallet name and its database format. Two of the four are "bdb", which leaves
    // two entries for the migrate menu.
    node.loader.databases = {{"salt&pepper", "sqlite"}, {"old&legacy", "bdb"}, {"loaded", "bdb"}, {"", "sqlite"}};
    addWallet("loaded");
    // Names in byte order; "&" doubled; loaded wallets listed disabled; the unnamed wallet by its display name.
    EXPECT_EQ(Entries(window->openWalletMenu()), QStringList({"[default wallet]", "(off) loaded", "old&&legacy", "salt&&pepper"}));
    // Only "bdb" wallets can migrate, loaded or not; rebuilt on every show.
    EXPECT_EQ(Entries(window->migrateWalletMenu()), QStringList({"loaded", "old&&legacy"}));
    // Read a second time, the list must stay at two entries. If a show appended instead of
    // rebuilding, it would hold four.
    EXPECT_EQ(Entries(window->migrateWalletMenu()), QStringList({"loaded", "old&&legacy"}));
    // Qt takes a single "&" in an action's text as the mark of a shortcut key: "salt&pepper" would
    // show without the sign and claim Alt+P. Doubled, it is shown as a plain "&".
    for (QAction* entry : window->openWalletMenu()->actions()) {
        EXPECT_TRUE(QKeySequence::mnemonic(entry->text()).isEmpty()) << entry->text().toStdString();
    }
}

TEST_F(VessaroGUIWalletActionsTest, OpeningFromTheMenuShowsTheOpenedWallet)
{
    node.loader.databases = {{"first", "sqlite"}, {"second&more", "sqlite"}};
    addWallet("first");
    // Called only to fill the menu; the entries do not exist before it is shown.
    Entries(window->openWalletMenu());
    // Index 0 is "first", which is already loaded and so disabled. Index 1 is the wallet to open.
    QAction* entry{window->openWalletMenu()->actions().at(1)};
    ASSERT_TRUE(entry->isEnabled());
    entry->trigger();
    // Opening finishes later, so the event loop has to run until the window shows the wallet.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        WalletModel* shown{window->walletFrame()->activeWalletModel()};
        // The name is compared with a single "&": the doubling belongs to the menu text and must
        // not reach the loader.
        return shown && shown->walletName() == "second&more";
    }));
    EXPECT_TRUE(window->walletSelectorAction()->isVisible());
}

/** Answers the restore dialogs: the wallet name typed into the input dialog, then every message box.
 *  Every shown window is looked at, not only the topmost, so that the answers do not hang on which
 *  modal window happens to be on top. */
class RestoreAnswerer : public QObject
{
public:
    // No value cancels the name dialog, while an empty string is typed in and accepted. The two
    // take different paths in the restore action.
    explicit RestoreAnswerer(std::optional<QString> name) : m_name{std::move(name)}
    {
        // Triggering the action blocks in the dialog's own event loop, so the answer has to come
        // from a timer, which still fires there. At most one window is answered per tick, as an
        // answer can close it or open the next one.
        connect(&m_timer, &QTimer::timeout, this, [this] {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (window->isVisible() && answer(window)) return;
            }
        });
        m_timer.start(5);
    }
    // One "title|label" entry for each input dialog answered, in order.
    QStringList labels;
    QStringList boxes;

private:
    // Returns true once a dialog was answered. Other top-level windows, such as the main window,
    // give false and the search goes on.
    bool answer(QWidget* modal)
    {
        if (auto* input{qobject_cast<QInputDialog*>(modal)}) {
            // Recorded before the answer, which ends the dialog.
            labels << input->windowTitle() + "|" + input->labelText();
            if (m_name) {
                input->setTextValue(*m_name);
                input->accept();
            } else {
                input->reject();
            }
            return true;
        }
        if (auto* box{qobject_cast<QMessageBox*>(modal)}) {
            boxes << box->windowTitle() + "|" + box->text();
            // Null if the box has no Ok button; it is then dismissed instead, so that the test
            // cannot hang on it.
            if (QAbstractButton* ok{box->button(QMessageBox::Ok)}) {
                ok->click();
            } else {
                box->reject();
            }
            return true;
        }
        return false;
    }

    std::optional<QString> m_name;
    // The timer stops when the answerer is destroyed, so each answerer acts only within its own
    // block.
    QTimer m_timer;
};

TEST_F(VessaroGUIWalletActionsTest, RestoreRefusesAnEmptyNameAndPassesBlanksOn)
{
    // This list and the path below are captured by reference, so changing the path later changes
    // what the next file dialog returns.
    QStringList captions;
    // Starts empty, which stands for a cancelled file dialog.
    QString chosen;
    GUIUtil::SetFileDialogHooks(nullptr, [&](QWidget*, const QString& caption, const QString&, const QString& filter, QString*) {
        captions << caption + "|" + filter;
        return chosen;
    });
    // No file chosen: no name is asked.
    {
        RestoreAnswerer answers{QString("x")};
        action("restoreWalletAction")->trigger();
        EXPECT_TRUE(answers.labels.isEmpty());
    }
    EXPECT_EQ(captions, QStringList{"Load Wallet Backup|Wallet Data (*.dat)"});

    chosen = "/tmp/backup.dat";
    {
        // A cancelled name dialog ends the restore silently, with no message box.
        RestoreAnswerer answers{std::nullopt};
        action("restoreWalletAction")->trigger();
        EXPECT_EQ(answers.labels, QStringList{"Restore Wallet|Wallet Name"});
        EXPECT_TRUE(answers.boxes.isEmpty());
    }
    {
        RestoreAnswerer answers{QString("")};
        action("restoreWalletAction")->trigger();
        EXPECT_EQ(answers.boxes, QStringList{"Invalid Wallet Name|Wallet name cannot be empty"});
    }
    // Neither the cancelled nor the refused attempts may have created a wallet.
    EXPECT_TRUE(controller->walletModels().empty());
    {
        // Two blanks are not an empty name. They are not trimmed either: the wallet must come out
        // named with exactly these two characters.
        RestoreAnswerer answers{QString("  ")};
        action("restoreWalletAction")->trigger();
        // The restore ends with its box answered: waiting only for the wallet to be shown could leave
        // the box to open after this answerer is gone.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            WalletModel* shown{window->walletFrame()->activeWalletModel()};
            return shown && shown->walletName() == "  " &&
                   answers.boxes.contains("Restore wallet message|Wallet restored successfully \n");
        }));
        EXPECT_TRUE(answers.boxes.filter("Invalid Wallet Name").isEmpty());
    }
}

TEST_F(VessaroGUIWalletActionsTest, MaskingValuesWhileTheHistoryIsShownSwitchesToTheOverview)
{
    WalletModel* model{addWallet("w")};
    // This view belongs to the first wallet. It stays the shown one when "later" is added, so the
    // checks at the end still look at the current page.
    auto* view{window->walletFrame()->activeWalletView()};
    ASSERT_TRUE(view);
    ASSERT_EQ(view->walletModel(), model);
    QAction* mask{action("maskValuesAction")};
    EXPECT_EQ(mask->shortcut(), QKeySequence("Ctrl+Shift+M"));
    // The history has to be open first, or masking would have no page to leave.
    action("historyAction")->trigger();
    EXPECT_EQ(view->currentIndex(), WalletView::HISTORY_PAGE);

    mask->setChecked(true);
    EXPECT_TRUE(window->privacyModeActive());
    EXPECT_TRUE(action("overviewAction")->isChecked());
    EXPECT_EQ(view->currentIndex(), WalletView::OVERVIEW_PAGE);
    EXPECT_FALSE(action("historyAction")->isEnabled());
    EXPECT_FALSE(view->transactionView()->isEnabled());

    // A wallet opened while masked starts masked.
    addWallet("later");
    EXPECT_FALSE(action("historyAction")->isEnabled());

    // Another page is chosen while masked, to show that unmasking enables the history again but
    // does not jump back to it or to the overview.
    action("receiveCoinsAction")->trigger();
    mask->setChecked(false);
    EXPECT_TRUE(action("historyAction")->isEnabled());
    EXPECT_TRUE(action("receiveCoinsAction")->isChecked());
    EXPECT_EQ(view->currentIndex(), WalletView::RECEIVE_PAGE);
    EXPECT_TRUE(view->transactionView()->isEnabled());
}

TEST_F(VessaroGUIWalletActionsTest, LockAndHdIconsFollowTheShownWallet)
{
    // One wallet per row with the icons it should give. In "watch" the disabled private keys win
    // over its HD flag, so the tip is about the keys. Encrypting is offered only for "plain": the
    // next two are encrypted already and "watch" has no private keys.
    const struct {
        const char* name;
        bool encrypted;
        bool locked;
        bool private_keys_disabled;
        bool hd;
        const char* lock_tip; //!< null: the lock icon is hidden
        const char* hd_tip;
        bool encrypt_enabled;
    } cases[]{
        {"plain", false, false, false, true, nullptr, "HD key generation is <b>enabled</b>", true},
        {"locked", true, true, false, false, "Wallet is <b>encrypted</b> and currently <b>locked</b>",
         "HD key generation is <b>disabled</b>", false},
        {"open", true, false, false, true, "Wallet is <b>encrypted</b> and currently <b>unlocked</b>",
         "HD key generation is <b>enabled</b>", false},
        {"watch", false, false, true, true, nullptr, "Private key <b>disabled</b>", false},
    };
    for (const auto& c : cases) {
        WalletModel* model{addWallet(c.name, [&](FakeWallet& w) {
            if (c.encrypted) w.passphrase = SecureString{"secret"};
            w.locked = c.locked;
            w.private_keys_disabled = c.private_keys_disabled;
            w.all_hd = c.hd;
        })};
        // Needed because adding a wallet does not switch to it; without this, each row after the
        // first would be checked against "plain".
        window->setCurrentWallet(model);
        // Asks whether the icon would show if the window did, so the result does not depend on the
        // window being on screen.
        EXPECT_EQ(window->encryptionIcon()->isVisibleTo(window.get()), c.lock_tip != nullptr) << c.name;
        if (c.lock_tip) {
            EXPECT_EQ(window->encryptionIcon()->toolTip(), c.lock_tip) << c.name;
        }
        EXPECT_TRUE(window->hdStatusIcon()->isVisibleTo(window.get())) << c.name;
        EXPECT_EQ(window->hdStatusIcon()->toolTip(), c.hd_tip) << c.name;
        EXPECT_TRUE(GUIUtil::LabelHasPixmap(window->hdStatusIcon())) << c.name;
        EXPECT_EQ(action("encryptWalletAction")->isEnabled(), c.encrypt_enabled) << c.name;
        // The encrypt action doubles as a state mark: it is checked for encrypted wallets even
        // though it is disabled for them.
        EXPECT_EQ(action("encryptWalletAction")->isChecked(), c.encrypted) << c.name;
        EXPECT_EQ(action("changePassphraseAction")->isEnabled(), c.encrypted) << c.name;
    }
    // Removing the shown wallet shows another one with its icons; removing the last hides both.
    Q_EMIT controller->walletRemoved(window->walletFrame()->activeWalletModel());
    // The shown wallet was "watch", the last added, so its neighbour "open" takes over. That one
    // is encrypted and HD, unlike "watch", so stale icons would be noticed.
    ASSERT_EQ(window->walletFrame()->activeWalletModel()->walletName(), "open");
    EXPECT_TRUE(window->encryptionIcon()->isVisibleTo(window.get()));
    EXPECT_EQ(window->hdStatusIcon()->toolTip(), "HD key generation is <b>enabled</b>");
    while (WalletModel* shown{window->walletFrame()->activeWalletModel()}) Q_EMIT controller->walletRemoved(shown);
    EXPECT_FALSE(window->encryptionIcon()->isVisibleTo(window.get()));
    EXPECT_FALSE(window->hdStatusIcon()->isVisibleTo(window.get()));
}

TEST_F(VessaroGUIWalletActionsTest, RemovingAnotherWalletLeavesTheCurrentWalletsIcons)
{
    // The only wallet here with a passphrase. If a removal refreshed the icons from one of the
    // others, the lock icon would vanish.
    WalletModel* vault{addWallet("vault", [](FakeWallet& w) {
        w.passphrase = SecureString{"secret"};
        w.locked = true;
    })};
    WalletModel* other{addWallet("other")};
    WalletModel* third{addWallet("third")};
    window->setCurrentWallet(vault);
    ASSERT_TRUE(window->encryptionIcon()->isVisibleTo(window.get()));
    // The tips are saved before the removals, so the loop compares against what was shown, not
    // against fixed texts.
    const QString lock_tip{window->encryptionIcon()->toolTip()};
    const QString hd_tip{window->hdStatusIcon()->toolTip()};
    // Closed, or unloaded by a failed migration: the locked wallet stays shown with its icons.
    for (WalletModel* removed : {other, third}) {
        Q_EMIT controller->walletRemoved(removed);
        ASSERT_EQ(window->walletFrame()->activeWalletModel(), vault);
        EXPECT_TRUE(window->encryptionIcon()->isVisibleTo(window.get()));
        EXPECT_TRUE(window->hdStatusIcon()->isVisibleTo(window.get()));
        EXPECT_EQ(window->encryptionIcon()->toolTip(), lock_tip);
        EXPECT_EQ(window->hdStatusIcon()->toolTip(), hd_tip);
    }
    // The last one going hides both.
    Q_EMIT controller->walletRemoved(vault);
    EXPECT_FALSE(window->encryptionIcon()->isVisibleTo(window.get()));
    EXPECT_FALSE(window->hdStatusIcon()->isVisibleTo(window.get()));
}

TEST_F(VessaroGUIWalletActionsTest, CloseWalletAsksAndUnloads)
{
    {
        // No wallet shown yet: nothing to ask about or close.
        const ModalAnswerer answer{QMessageBox::Yes};
        // Without a wallet the action is disabled, and triggering a disabled action does nothing,
        // so no question appears.
        action("closeWalletAction")->trigger();
        EXPECT_TRUE(answer.texts().isEmpty());
    }
    addWallet("a");
    addWallet("b");
    {
        // The answerer must exist before the trigger, which blocks on the question until it is
        // answered.
        const ModalAnswerer answer{QMessageBox::Cancel};
        action("closeWalletAction")->trigger();
    }
    EXPECT_EQ(window->walletSelector()->count(), 2);
    {
        const ModalAnswerer answer{QMessageBox::Yes};
        action("closeWalletAction")->trigger();
    }
    // The unload ends after the trigger returns, so the selector's count is waited for. The shown
    // wallet "a" is the one closed, which leaves "b" at index 0.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->walletSelector()->count() == 1; }));
    EXPECT_EQ(window->walletSelector()->itemText(0), "b");
    // Brings the count back to two, so that closing all wallets has more than one to close.
    addWallet("c");
    {
        const ModalAnswerer answer{QMessageBox::Yes};
        action("closeAllWalletsAction")->trigger();
        // One question covers both wallets; they are not asked about one by one.
        EXPECT_EQ(answer.texts(), QStringList{"Are you sure you wish to close all wallets?"});
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->walletSelector()->count() == 0; }));
    EXPECT_FALSE(action("sendCoinsAction")->isEnabled());
}

} // namespace
