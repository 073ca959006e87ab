// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/clientmodel.h>
#include <qt/platformstyle.h>
#include <qt/test/modal_answerer.h>
#include <qt/test/wallet/fake_wallet_loader.h>
#include <qt/test/wallet/wallet_controller_fixture.h>
#include <qt/walletcontroller.h>
#include <qt/walletcontrolleractivity.h>
#include <qt/walletmodel.h>

#include <chainparams.h>

#include <QMessageBox>
#include <QPointer>
#include <QApplication>
#include <QProgressDialog>
#include <QSignalSpy>
#include <QTest>

#include <qt/test/test_application.h>
#include <util/check.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {
class ActivityTest : public WalletControllerFixture
{
protected:
    //! Runs the GUI loop until the activity has finished.
    static void Finish(WalletControllerActivity* activity)
    {
        // The spy sees only signals sent from now on, so the activity must not have finished yet.
        // This holds after a `run` that leaves its outcome to the event loop; an activity that
        // finishes inside `run` needs a spy attached beforehand.
        QSignalSpy finished{activity, &WalletControllerActivity::finished};
        // At most 100 waits of 50 ms, about five seconds; each ends early when the signal comes. A
        // failed assertion below leaves only this helper, and the calling test goes on.
        for (int i = 0; i < 100 && finished.isEmpty(); ++i) finished.wait(50);
        ASSERT_EQ(finished.count(), 1);
    }
};

TEST_F(ActivityTest, OpenWithWarningsAndAfterARefusal)
{
    node.loader.load_warnings = {Untranslated("first"), Untranslated("second")};
    // Without a given button the answerer presses the default one. It stays for the whole test and
    // collects the texts of both activities.
    const ModalAnswerer answer;
    auto* open{new OpenWalletActivity(controller.get(), nullptr)};
    QSignalSpy opened{open, &OpenWalletActivity::opened};
    open->run("savings");
    Finish(open);
    ASSERT_EQ(opened.count(), 1);
    // The spy keeps signal arguments as QVariant values, so the model pointer is taken out by its
    // type.
    EXPECT_EQ(opened[0][0].value<WalletModel*>()->walletName(), "savings");
    EXPECT_EQ(controller->walletModels().size(), 1u);
    // Several warnings share one box, one to a line.
    EXPECT_TRUE(answer.texts().contains("first\nsecond"));

    // With the warnings gone, the refusal alone accounts for the next box.
    node.loader.load_warnings.clear();
    node.loader.refusal = "Wallet file verification failed.";
    auto* refused{new OpenWalletActivity(controller.get(), nullptr)};
    QSignalSpy none{refused, &OpenWalletActivity::opened};
    refused->run("broken");
    Finish(refused);
    EXPECT_EQ(none.count(), 0);
    EXPECT_TRUE(answer.texts().contains("Wallet file verification failed."));
    // Still one: the refused wallet adds no model and the one opened before stays.
    EXPECT_EQ(controller->walletModels().size(), 1u);
}

TEST_F(ActivityTest, RestoreWithAndWithoutWarnings)
{
    const ModalAnswerer answer;
    auto* restore{new RestoreWalletActivity(controller.get(), nullptr)};
    QSignalSpy restored{restore, &RestoreWalletActivity::restored};
    restore->run(fs::u8path("/backups/w.dat"), "back");
    Finish(restore);
    EXPECT_EQ(restored.count(), 1);
    EXPECT_TRUE(answer.texts().contains("Wallet restored successfully \n"));

    // A warning does not undo the restore; it changes what the box says.
    node.loader.load_warnings = {Untranslated("rescan needed")};
    auto* warned{new RestoreWalletActivity(controller.get(), nullptr)};
    warned->run(fs::u8path("/backups/v.dat"), "other");
    Finish(warned);
    EXPECT_TRUE(answer.texts().contains("rescan needed"));
    // The answerer has seen both restores, so a count of one shows that the warned restore
    // reported its warning in place of the success text.
    EXPECT_EQ(answer.texts().count("Wallet restored successfully \n"), 1);
}

TEST_F(ActivityTest, LoadWalletsAtStartUp)
{
    // Wallets the node has loaded before the GUI asks, one of them with the empty name.
    node.loader.loaded = {"", "cold"};
    QSignalSpy added{controller.get(), &WalletController::walletAdded};
    const ModalAnswerer answer;
    auto* load{new LoadWalletsActivity(controller.get(), nullptr)};
    load->run(false);
    Finish(load);
    EXPECT_EQ(controller->walletModels().size(), 2u);
    EXPECT_EQ(added.count(), 2);
    // Start-up loading reports nothing when each wallet gets its model.
    EXPECT_TRUE(answer.texts().isEmpty());
}

//! The activities whose work runs on the controller's thread, each with the title of its failure
//! box, started over a fake loader.
struct Started {
    const char* name;
    const char* failure_title;
    // Creates the activity on the given controller, runs it and returns it unfinished, for the
    // caller to wait on. The pointer is not owned by the caller: the activity deletes itself after
    // finishing.
    std::function<WalletControllerActivity*(WalletController*)> start;
};
const std::vector<Started>& StartedActivities()
{
    // Built once and shared between tests. This works because the functions capture nothing and
    // take the controller, which differs from test to test, as an argument.
    static const std::vector<Started> started{
        {"load", "Open wallet failed", [](WalletController* c) {
             auto* a{new LoadWalletsActivity(c, nullptr)};
             a->run(false);
             return a;
         }},
        {"open", "Open wallet failed", [](WalletController* c) {
             auto* a{new OpenWalletActivity(c, nullptr)};
             a->run("w");
             return a;
         }},
        {"restore", "Restore wallet failed", [](WalletController* c) {
             auto* a{new RestoreWalletActivity(c, nullptr)};
             a->run(fs::u8path("/backups/w.dat"), "w");
             return a;
         }},
        {"migrate", "Migration failed", [](WalletController* c) {
             auto* a{new MigrateWalletActivity(c, nullptr)};
             // Migration asks its question inside `run`, so this answerer is needed only until
             // then. The result box comes later and is left to the answerer of the calling test.
             const ModalAnswerer yes{QMessageBox::Yes};
             a->run("w");
             return a;
         }},
    };
    return started;
}

//! A model's first read of the wallet throws for each wallet named, with its own text, as the
//! interface does for a record whose amounts no sum can hold.
std::function<void(FakeWallet&)> UnreadableWallets(std::map<std::string, std::string> reasons)
{
    // The returned function owns the table, so it can stay in the loader after this call has
    // ended.
    return [reasons = std::move(reasons)](FakeWallet& wallet) {
        const auto it{reasons.find(wallet.name)};
        // A wallet not in the table is left readable.
        if (it == reasons.end()) return;
        // The reason is copied into the wallet's own callback, which therefore does not depend on
        // the table or the iterator.
        wallet.on_watch_only_read = [reason = it->second] { throw std::runtime_error{reason}; };
    };
}

TEST_F(ActivityTest, AWalletHandedOverThatTheInterfaceCannotReadIsTheActivitysFailureAndIsUnloaded)
{
    node.loader.prepare = UnreadableWallets({{"w", "OutputGetCredit: value out of range"}});
    for (const Started& c : StartedActivities()) {
        // Filled again for each activity, because the wallet is unloaded in the round before and
        // so leaves this list. The record of unloads starts empty for the same reason: the check
        // below expects exactly one name.
        node.loader.loaded = {"w"};
        node.loader.unloaded_by_name.clear();
        const ModalAnswerer answer;
        WalletControllerActivity* activity{c.start(controller.get())};
        Finish(activity);
        // The last box, after the migration's own question.
        ASSERT_FALSE(answer.titles().isEmpty()) << c.name;
        EXPECT_EQ(answer.titles().last(), c.failure_title) << c.name;
        // A start-up load can concern several wallets, so its text names the one meant. The other
        // activities deal with a single wallet and give the bare reason.
        EXPECT_EQ(answer.texts().last(), std::string_view{c.name} == "load"
                                             ? "The wallet 'w' could not be opened and was closed: OutputGetCredit: value out of range"
                                             : "OutputGetCredit: value out of range")
            << c.name;
        // One failure gives one box. Counting by title leaves the migration's question out.
        EXPECT_EQ(answer.titles().count(c.failure_title), 1) << c.name;
        EXPECT_TRUE(controller->walletModels().empty()) << c.name;
        // Nothing but RPC would reach a wallet left loaded without a model.
        EXPECT_EQ(node.loader.unloaded_by_name, std::vector<std::string>{"w"}) << c.name;
        // No exception may have escaped into the application's own handler; the activity has to
        // catch it.
        EXPECT_TRUE(TestApplication::instance().runaway.isEmpty()) << c.name;
    }
    node.loader.prepare = nullptr;
}

TEST_F(ActivityTest, StartUpNamesAndUnloadsEveryWalletItCannotOpenInOneBox)
{
    // The node has loaded three wallets, two of which no model can read, and has already warned of
    // a duplicate -wallet in a box the user answered. Two loads run at once.
    node.loader.loaded = {"fmax", "fneg", "sound"};
    node.loader.prepare = UnreadableWallets({{"fmax", "OutputGetCredit: value out of range"},
                                             {"fneg", "GetBalance: negative credit"}});
    QSignalSpy added{controller.get(), &WalletController::walletAdded};
    const ModalAnswerer answer;
    QMessageBox::warning(nullptr, "Warning", "Ignoring duplicate -wallet fmax.");
    auto* first{new LoadWalletsActivity(controller.get(), nullptr)};
    auto* second{new LoadWalletsActivity(controller.get(), nullptr)};
    // Attached before either load runs, because the second may finish while the first is being
    // waited for. A spy made afterwards could miss the signal.
    QSignalSpy second_finished{second, &WalletControllerActivity::finished};
    first->run(false);
    second->run(false);
    Finish(first);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !second_finished.isEmpty(); }, 5000));
    // Two titles in all, though two loads ran: each unreadable wallet is reported once and
    // unloaded once. Index 0 is the duplicate warning, so the failure box has index 1 below.
    EXPECT_EQ(answer.titles(), QStringList({"Warning", "Open wallet failed"}));
    // `value` gives an empty string when there is no such entry, so a missing box fails the
    // comparison instead of reading past the list.
    EXPECT_EQ(answer.texts().value(1), "The wallet 'fmax' could not be opened and was closed: OutputGetCredit: value out of range\n"
                                       "The wallet 'fneg' could not be opened and was closed: GetBalance: negative credit");
    EXPECT_EQ(answer.shownAsPlainText().value(1), true);
    EXPECT_EQ(node.loader.unloaded_by_name, std::vector<std::string>({"fmax", "fneg"}));
    // Only the unreadable wallets are unloaded; a failure does not take the readable one with it.
    EXPECT_EQ(node.loader.loaded, std::vector<std::string>{"sound"});
    ASSERT_EQ(controller->walletModels().size(), 1u);
    EXPECT_EQ(controller->walletModels()[0]->walletName(), "sound");
    // Both loads may meet "sound", but a wallet that has a model gets no second one and no second
    // signal.
    EXPECT_EQ(added.count(), 1);
    node.loader.prepare = nullptr;
}

//! Whether a busy dialog still exists, shown or not.
bool BusyDialogLeft()
{
    // A dialog given to deleteLater exists until its DeferredDelete event is delivered, which
    // processEvents does not do by itself at this level. Without this line a dialog already on its
    // way out would be counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Top-level widgets include hidden ones, so a dialog that was merely hidden is found as well.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (qobject_cast<QProgressDialog*>(window)) return true;
    }
    return false;
}

TEST_F(ActivityTest, WhatTheWorkRaisesIsTheActivitysFailureAndItsBusyDialogClosesByItself)
{
    struct Raise {
        const char* name;
        std::function<void()> raise;
        QString text;
    };
    // Three kinds of failure: a standard exception, whose text is shown; a thrown int, which has
    // no text and gets the general message; and a failed check, whose report quotes the
    // expression.
    const Raise raises[]{
        {"standard", [] { throw std::runtime_error{"the loader broke"}; }, "the loader broke"},
        {"other", [] { throw 7; }, "Unknown failure occurred."},
        {"check", [] { CHECK_NONFATAL(1 + 1 == 3); }, "Internal bug detected: 1 + 1 == 3"},
    };
    TestApplication& app{TestApplication::instance()};
    for (const Started& start : StartedActivities()) {
        for (const Raise& raise : raises) {
            // The application object outlives the rounds, so records from an earlier one would
            // otherwise fail this one.
            app.runaway.clear();
            app.non_fatal.clear();
            // A default id stands for no thread. If it is unchanged after the run, the loader was
            // never called and nothing was raised.
            std::thread::id raised_on;
            // The callback refers to locals of this round, so it is replaced in each round and
            // removed after the last. The worker writes the id before the activity finishes, and
            // this thread reads it only after that.
            node.loader.on_call = [&] {
                raised_on = std::this_thread::get_id();
                raise.raise();
            };
            ModalAnswerer answer;
            // The busy dialog is left to close by itself.
            answer.on_dialog = [](QDialog*) {};
            // Becomes null when the activity is deleted, which a plain pointer could not show.
            QPointer<WalletControllerActivity> activity{start.start(controller.get())};
            Finish(activity);
            // Raised on the controller's thread, not on this one.
            EXPECT_NE(raised_on, std::thread::id{}) << start.name << " " << raise.name;
            EXPECT_NE(raised_on, std::this_thread::get_id()) << start.name << " " << raise.name;
            // The last box is the one that counts, as migration has asked its question before it.
            // With no box at all the index is -1, for which `value` gives an empty string.
            EXPECT_EQ(answer.titles().value(answer.titles().size() - 1), start.failure_title) << start.name << " " << raise.name;
            // A failed check's text is its whole report, of which the first line names the check.
            EXPECT_EQ(answer.texts().value(answer.texts().size() - 1).section('\n', 0, 0), raise.text)
                << start.name << " " << raise.name;
            // The box is the whole report: no second one from the application's handlers.
            EXPECT_TRUE(app.runaway.isEmpty()) << start.name << " " << raise.name;
            EXPECT_TRUE(app.non_fatal.isEmpty()) << start.name << " " << raise.name;
            // Goes before the next check: looking for the dialog also delivers pending deletions,
            // among them that of the activity if it is still waiting.
            EXPECT_FALSE(BusyDialogLeft()) << start.name << " " << raise.name;
            EXPECT_TRUE(activity.isNull()) << start.name << " " << raise.name;
        }
    }
    node.loader.on_call = nullptr;
}
} // namespace

#include <qt/askpassphrasedialog.h>
#include <qt/askpassphrasedialogform.h>
#include <qt/createwalletdialog.h>
#include <qt/createwalletdialogform.h>

#include <QAbstractButton>
#include <QApplication>
#include <QProgressDialog>
#include <QTimer>

#include <support/lockedpool.h>

#include <chrono>
#include <functional>

#include <wallet/walletutil.h>

namespace {
//! The activity's modal dialog of the given kind once it is shown.
template <typename Dialog>
Dialog* Shown()
{
    // Gives up after 50 passes and returns null, so callers must check. Only the active modal
    // window is looked at: a dialog covered by another modal one is not found.
    for (int i = 0; i < 50; ++i) {
        if (auto* dialog{qobject_cast<Dialog*>(QApplication::activeModalWidget())}) return dialog;
        QCoreApplication::processEvents();
    }
    return nullptr;
}

TEST_F(ActivityTest, CreateFlagsBySigners)
{
    // The number of signers found, whether the signer command fails, the start of the box expected
    // before the dialog (null for none to check), and the flags the wallet must be created with.
    struct Case {
        int signers;
        bool fails;
        const char* box;
        uint64_t flags;
    };
    using namespace wallet;
    // Only a single signer gives a wallet without private keys. With none, with two or with a
    // failing command, creation falls back to a plain descriptor wallet.
    const Case cases[]{
        {0, false, nullptr, WALLET_FLAG_DESCRIPTORS},
        {1, false, nullptr, WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_DISABLE_PRIVATE_KEYS | WALLET_FLAG_EXTERNAL_SIGNER},
        {2, false, "More than one external signer found. Please connect only one at a time.", WALLET_FLAG_DESCRIPTORS},
        {0, true, "Unable to execute external signer script.", WALLET_FLAG_DESCRIPTORS},
    };
    for (const Case& c : cases) {
        node.signers = c.signers;
        node.signer_command_fails = c.fails;
        // The loader is shared by the cases, so its record is emptied to let the check below find
        // exactly one creation.
        node.loader.creations.clear();
        auto* create{new CreateWalletActivity(controller.get(), nullptr)};
        QSignalSpy created{create, &CreateWalletActivity::created};
        QStringList boxes;
        {
            const ModalAnswerer answer{QMessageBox::Ok};
            // The boxes come before the dialog is shown, so the answerer meets only them.
            create->run();
            // Copied out because the answerer and its list end with this block.
            boxes = answer.texts();
        }
        if (c.box) {
            ASSERT_FALSE(boxes.isEmpty()) << c.signers;
            // Only the start is compared, as the box may add details after it.
            EXPECT_TRUE(boxes[0].startsWith(c.box)) << boxes[0].toStdString();
        }
        auto* dialog{Shown<CreateWalletDialog>()};
        ASSERT_TRUE(dialog) << c.signers;
        // With exactly one signer the dialog is accepted with the name it already has; in the
        // other cases the test types one.
        if (c.signers != 1) dialog->form()->wallet_name_line_edit->setText("fresh");
        dialog->accept();
        Finish(create);
        ASSERT_EQ(node.loader.creations.size(), 1u);
        EXPECT_EQ(node.loader.creations[0].flags, c.flags) << c.signers << c.fails;
        EXPECT_TRUE(node.loader.creations[0].passphrase.empty());
        EXPECT_EQ(created.count(), 1);
    }
}

TEST_F(ActivityTest, CreateEncryptedAsksThePassphraseFirst)
{
    auto* create{new CreateWalletActivity(controller.get(), nullptr)};
    create->run();
    auto* dialog{Shown<CreateWalletDialog>()};
    ASSERT_TRUE(dialog);
    dialog->form()->wallet_name_line_edit->setText("safe");
    dialog->form()->encrypt_wallet_checkbox->setChecked(true);
    dialog->accept();
    auto* ask{Shown<AskPassphraseDialog>()};
    ASSERT_TRUE(ask);
    // Accepting the first dialog only leads on to the passphrase; the loader must not have been
    // asked to create anything yet.
    EXPECT_TRUE(node.loader.creations.empty());
    // The new passphrase is entered twice, and both fields must agree.
    ask->form()->passEdit2->setText("pw");
    ask->form()->passEdit3->setText("pw");
    {
        // Accepting the passphrase brings up a question before it returns, so the answerer must be
        // in place first.
        const ModalAnswerer yes{QMessageBox::Yes};
        ask->accept();
    }
    Finish(create);
    ASSERT_EQ(node.loader.creations.size(), 1u);
    EXPECT_EQ(node.loader.creations[0].passphrase, "pw");
    EXPECT_EQ(node.loader.creations[0].name, "safe");
}

TEST_F(ActivityTest, MigratingAnEncryptedWalletAsksThePassphrase)
{
    node.loader.encrypted = true;
    auto* migrate{new MigrateWalletActivity(controller.get(), nullptr)};
    QSignalSpy migrated{migrate, &MigrateWalletActivity::migrated};
    QStringList texts;
    // Locked memory in use at the moment the unlock dialog is found, measured before any text is
    // typed into it.
    size_t pool_while_asking{0};
    // The questions are put inside `run`, which does not return until they are answered. A timer
    // still fires in the event loops of those dialogs, where code after `run` would come too late.
    QTimer poll;
    // Answers the confirmation, then types the passphrase into the unlock dialog.
    // The busy dialog is modal too, so every shown window is looked at, not only the topmost.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (!window->isVisible()) continue;
            if (auto* box{qobject_cast<QMessageBox*>(window)}) {
                texts << box->text();
                // One rule serves both kinds of box: the question offers Yes and gets it, while
                // the final message offers no Yes and gets Ok.
                box->done(box->standardButtons() & QMessageBox::Yes ? QMessageBox::Yes : QMessageBox::Ok);
                // One window is handled per tick. Answering it can open or close others, so the
                // list is taken afresh next time.
                return;
            }
            if (auto* ask{qobject_cast<AskPassphraseDialog*>(window)}) {
                pool_while_asking = GlobalLockedPool().GetStats().used;
                ask->form()->passEdit1->setText("legacy pw");
                ask->accept();
                return;
            }
        }
    });
    poll.start(10);
    // Taken before `run`, so that the growth measured at the dialog includes the buffer the dialog
    // reserves.
    const size_t pool_before{GlobalLockedPool().GetStats().used};
    migrate->run("old");
    Finish(migrate);
    poll.stop();
    ASSERT_EQ(node.loader.migration_passphrases.size(), 1u);
    EXPECT_EQ(node.loader.migration_passphrases[0], "legacy pw");
    // A passphrase that would fit inside a string object is held in reserved locked memory: where
    // the dialog writes it, and in the copy the worker hands to the migration.
    EXPECT_GE(pool_while_asking, pool_before + AskPassphraseDialog::MAX_PASSPHRASE_SIZE);
    // The storage as the migration received it. "legacy pw" has only nine characters, so a
    // capacity of the full maximum shows that room was reserved and not merely made to fit.
    const PassphraseStorage& handed{node.loader.migration_storage.at(0)};
    EXPECT_GE(handed.capacity, size_t{AskPassphraseDialog::MAX_PASSPHRASE_SIZE});
    EXPECT_FALSE(handed.inside_object);
    EXPECT_EQ(migrated.count(), 1);
    // The question comes first and the result last. Only these two positions are checked, since a
    // box still visible at the next tick could be noted again.
    ASSERT_GE(texts.size(), 2);
    EXPECT_EQ(texts[0], "Are you sure you wish to migrate the wallet <i>old</i>?");
    EXPECT_EQ(texts.last(), "The wallet 'old' was migrated successfully. Watchonly scripts have been migrated to a new wallet "
                            "named 'old_watchonly'. Solvable but not watched scripts have been migrated to a new wallet "
                            "named 'old_solvables'.");
}

TEST_F(ActivityTest, MigrationDeclinedOrFailing)
{
    // Declined on the question, or the passphrase cancelled: nothing is migrated, no busy dialog
    // appears, and the activity still finishes, so whoever waits for it stops waiting and it is freed.
    for (const bool encrypted : {false, true}) {
        node.loader.encrypted = encrypted;
        // Cancel refuses the question for the unencrypted wallet. For the encrypted one, Yes gets
        // past the question, so that it is the passphrase dialog which ends the attempt.
        const ModalAnswerer answer{encrypted ? QMessageBox::Yes : QMessageBox::Cancel};
        QPointer<MigrateWalletActivity> declined{new MigrateWalletActivity(controller.get(), nullptr)};
        QSignalSpy migrated{declined, &MigrateWalletActivity::migrated};
        // The activity finishes inside `run` here, so the spy has to be attached before it;
        // `Finish` would attach too late and wait in vain.
        QSignalSpy finished{declined, &WalletControllerActivity::finished};
        declined->run("old");
        // No event loop has run since the activity finished, so its deferred deletion is delivered
        // by hand before the pointer is checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(node.loader.migration_passphrases.empty()) << encrypted;
        EXPECT_EQ(migrated.count(), 0) << encrypted;
        EXPECT_EQ(finished.count(), 1) << encrypted;
        EXPECT_TRUE(declined.isNull()) << encrypted;
        EXPECT_EQ(answer.titles(), QStringList{"Migrate wallet"}) << encrypted;
        // Does nothing when the activity has deleted itself, as the pointer is then null;
        // otherwise it frees the one left over after a failed check.
        delete declined;
    }
    node.loader.encrypted = false;
    // Now the user agrees and it is the loader that refuses.
    node.loader.refusal = "Error: This wallet is already a descriptor wallet";
    const ModalAnswerer yes{QMessageBox::Yes};
    auto* failing{new MigrateWalletActivity(controller.get(), nullptr)};
    QSignalSpy migrated{failing, &MigrateWalletActivity::migrated};
    failing->run("old");
    Finish(failing);
    // One recorded passphrase shows that the migration was attempted this time, unlike the
    // declined runs above, which left the record empty.
    EXPECT_EQ(node.loader.migration_passphrases.size(), 1u);
    EXPECT_EQ(migrated.count(), 0);
    EXPECT_EQ(yes.titles().value(yes.titles().size() - 1), "Migration failed");
    EXPECT_EQ(yes.texts().value(yes.texts().size() - 1), "Error: This wallet is already a descriptor wallet");
    EXPECT_TRUE(controller->walletModels().empty());
}

/**
 * Answers a message box only while it is the active modal window, as a person can, and notes for
 * each whether a busy dialog was still shown with it. Should the box never become answerable, a
 * watchdog takes the busy dialogs away after some seconds, so that the test fails instead of hanging.
 */
class UserAnswerer : public QObject
{
public:
    UserAnswerer()
    {
        connect(&m_poll, &QTimer::timeout, this, [this] {
            // The active modal window is the one that takes input. If a busy dialog lies over the
            // box, the cast gives null and the box stays unanswered until a later tick.
            auto* box{qobject_cast<QMessageBox*>(QApplication::activeModalWidget())};
            if (!box) return;
            titles << box->windowTitle();
            // Noted before the click, while the box is still open. Titles and flags are added
            // together, so their positions match.
            busy_with_box << BusyDialogShown();
            QAbstractButton* button{box->button(QMessageBox::Yes)};
            // Yes is preferred for questions and Ok taken for messages. A box with neither stays
            // open and is noted again on the next tick.
            if (!button) button = box->button(QMessageBox::Ok);
            if (button) button->click();
        });
        m_poll.start(5);
        m_watchdog.setSingleShot(true);
        connect(&m_watchdog, &QTimer::timeout, this, [this] {
            stuck = true;
            // The dialogs are gathered first and deleted afterwards. Should deleting one destroy
            // another, its guarded pointer turns null, and deleting null does nothing.
            QList<QPointer<QProgressDialog>> busy;
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (auto* dialog{qobject_cast<QProgressDialog*>(window)}) busy << dialog;
            }
            for (const QPointer<QProgressDialog>& dialog : busy) delete dialog.data();
        });
        m_watchdog.start(std::chrono::seconds{10});
    }
    // Counts only dialogs that are visible, unlike `BusyDialogLeft`, which also finds hidden ones
    // and first delivers pending deletions.
    static bool BusyDialogShown()
    {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (qobject_cast<QProgressDialog*>(window) && window->isVisible()) return true;
        }
        return false;
    }

    QStringList titles;
    QList<bool> busy_with_box;
    bool stuck{false};

private:
    QTimer m_poll;
    QTimer m_watchdog;
};

TEST_F(ActivityTest, TheResultBoxIsTheDialogTheUserCanAnswer)
{
    // The worker is done before the GUI thread's next pass, in which the busy dialog would first be
    // shown: the outcome is reported in that same pass. (Creation waits on its own before and after
    // the work, so its busy dialog is shown first; its box must still not sit under it.)
    const auto report_at_once{[this] {
        // An empty call that blocks until the controller's thread has reached it. Work queued
        // there earlier is then done, while its outcome still waits for the GUI thread. It must be
        // called from the GUI thread: from the worker's own thread it would wait for itself.
        QMetaObject::invokeMethod(controller->activityWorker(), [] {}, Qt::BlockingQueuedConnection);
    }};
    struct Case {
        const char* what;
        // May be empty, as in the plain "restore" and "migrate" cases, and is therefore tested
        // before it is called.
        std::function<void(FakeWalletLoader&)> setup;
        std::function<WalletControllerActivity*()> start;
        const char* title;
    };
    const auto refused{[](FakeWalletLoader& loader) { loader.refusal = "refused"; }};
    const auto warned{[](FakeWalletLoader& loader) { loader.load_warnings = {Untranslated("careful")}; }};
    // Returns with the work done but the outcome not yet reported, which is the state this test is
    // about.
    const auto open{[&] {
        auto* activity{new OpenWalletActivity(controller.get(), nullptr)};
        activity->run("w");
        report_at_once();
        return activity;
    }};
    const auto restore{[&] {
        auto* activity{new RestoreWalletActivity(controller.get(), nullptr)};
        activity->run(fs::u8path("/backups/w.dat"), "w");
        report_at_once();
        return activity;
    }};
    const auto migrate{[&] {
        auto* activity{new MigrateWalletActivity(controller.get(), nullptr)};
        // The question comes up inside this call and is answered by the timer of the
        // `UserAnswerer` that the loop below has already made.
        activity->run("w");
        report_at_once();
        return activity;
    }};
    const auto create{[&]() -> WalletControllerActivity* {
        auto* activity{new CreateWalletActivity(controller.get(), nullptr)};
        activity->run();
        auto* dialog{Shown<CreateWalletDialog>()};
        // Without the dialog the activity is returned unfinished, and the wait in `Finish` then
        // reports the failure.
        if (!dialog) return activity;
        dialog->form()->wallet_name_line_edit->setText("w");
        dialog->accept();
        return activity;
    }};
    const Case cases[]{
        {"open, failed", refused, open, "Open wallet failed"},
        {"open, warned", warned, open, "Open wallet warning"},
        {"restore", {}, restore, "Restore wallet message"},
        {"restore, failed", refused, restore, "Restore wallet failed"},
        {"restore, warned", warned, restore, "Restore wallet warning"},
        {"migrate", {}, migrate, "Migration Successful"},
        {"migrate, failed", refused, migrate, "Migration failed"},
        {"create, failed", refused, create, "Create wallet failed"},
        {"create, warned", warned, create, "Create wallet warning"},
    };
    for (const Case& c : cases) {
        // The loader serves all cases in turn, so a refusal or warning from the one before must
        // not carry over.
        node.loader.refusal.reset();
        node.loader.load_warnings.clear();
        if (c.setup) c.setup(node.loader);
        // Made before the activity starts, because migration already needs an answer during
        // `start`.
        UserAnswerer answer;
        WalletControllerActivity* activity{c.start()};
        Finish(activity);
        EXPECT_FALSE(answer.stuck) << c.what << ": the box lay under the busy dialog";
        // The last title is the outcome; for migration the question's title stands before it.
        EXPECT_EQ(answer.titles.value(answer.titles.size() - 1), c.title) << c.what;
        // One entry per box met, so the migration's question is covered too, not only the result.
        EXPECT_FALSE(answer.busy_with_box.contains(true)) << c.what << ": the busy dialog was still shown with the box";
        // Delivers pending deletions, so that a dialog from this case cannot be found in the next.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(UserAnswerer::BusyDialogShown()) << c.what;
    }
}
} // namespace
