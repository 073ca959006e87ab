// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/askpassphrasedialog.h>
#include <qt/askpassphrasedialogform.h>
#include <qt/guiutil.h>
#include <qt/test/modal_answerer.h>
#include <qt/test/wallet/wallet_model_fixture.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest/QTest>

#include <support/lockedpool.h>

#include <algorithm>
#include <cstring>

namespace {
class PassphraseDialogTest : public WalletModelFixture
{
protected:
    static bool OkEnabled(const AskPassphraseDialog& dialog)
    {
        return dialog.form()->buttonBox->button(QDialogButtonBox::Ok)->isEnabled();
    }
    // Sets the old passphrase, the new one and its repetition, whether or not the mode shows the
    // field. setText() also clears the undo history, so tests about undo must send key presses
    // instead.
    static void Type(AskPassphraseDialog& dialog, const QString& one, const QString& two, const QString& three)
    {
        dialog.form()->passEdit1->setText(one);
        dialog.form()->passEdit2->setText(two);
        dialog.form()->passEdit3->setText(three);
    }
    static bool FieldsEmpty(const AskPassphraseDialog& dialog)
    {
        return dialog.form()->passEdit1->text().isEmpty() && dialog.form()->passEdit2->text().isEmpty() &&
               dialog.form()->passEdit3->text().isEmpty();
    }
};

//! True when the text holds no character but blanks: a wiped field may undo back to its blanks.
bool OnlyBlanks(const QString& text)
{
    // An empty text counts as blank too, since all_of is true for an empty range.
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c == ' '; });
}

//! Presses Ctrl+Z and then Ctrl+Shift+Z a few times in the edit, shown in clear, and tells whether
//! any of the texts it went through held more than blanks.
bool UndoBringsTextBack(QLineEdit& edit)
{
    // In the password modes Qt does not step back through the history on undo, so only a field in
    // clear can show what the history still holds.
    edit.setEchoMode(QLineEdit::Normal);
    // Starts with the text as it stands, so a field that was never wiped is reported before any
    // key is pressed.
    bool text_back{!OnlyBlanks(edit.text())};
    // Presses past the end of the history change nothing, so the count only has to be large enough
    // for the few edits the tests make.
    for (int i = 0; i < 12; ++i) {
        QTest::keyClick(&edit, Qt::Key_Z, Qt::ControlModifier);
        // Looks after every press, because a text may appear at one step and be gone again at the
        // next.
        text_back = text_back || !OnlyBlanks(edit.text());
    }
    for (int i = 0; i < 12; ++i) {
        // The undo presses have gone back as far as they can, so redo now walks forward through
        // whatever the history kept.
        QTest::keyClick(&edit, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        text_back = text_back || !OnlyBlanks(edit.text());
    }
    return text_back;
}

TEST(WipeLineEditTest, TakesTheTextAsUtf8AndLeavesNothingToUndo)
{
    // Masked, as the dialog shows the fields, and in clear, as "Show passphrase" shows them.
    for (const QLineEdit::EchoMode echo : {QLineEdit::Password, QLineEdit::Normal}) {
        SCOPED_TRACE(echo);
        QLineEdit edit;
        edit.setEchoMode(echo);
        QTest::keyClicks(&edit, "p");
        // Brings in characters of several lengths: two take 2 bytes each in UTF-8 and the last
        // takes 4, being a surrogate pair in the QString. The 11 UTF-16 units left before the wipe
        // must therefore come out as 15 bytes.
        edit.insert(QString::fromUtf8("\xc3\xa4ssw\xc3\xb6rd\xf0\x9f\x98\x80"));
        // Typing "xy" and deleting the "y" puts a deletion into the history as well, so the wipe
        // has to deal with a character that is no longer in the text.
        QTest::keyClicks(&edit, "xy");
        QTest::keyClick(&edit, Qt::Key_Backspace);
        SecureString utf8;
        GUIUtil::WipeLineEdit(&edit, &utf8);
        // The bytes of "pässwörd😀x" in UTF-8, as Python's str.encode gives them.
        EXPECT_EQ(std::string(utf8.begin(), utf8.end()), std::string{"p\xc3\xa4ssw\xc3\xb6rd\xf0\x9f\x98\x80x"});
        EXPECT_TRUE(edit.text().isEmpty());
        EXPECT_FALSE(UndoBringsTextBack(edit));
    }
    // Without a place for the text the edit is only wiped.
    QLineEdit edit;
    QTest::keyClicks(&edit, "secret");
    GUIUtil::WipeLineEdit(&edit);
    EXPECT_TRUE(edit.text().isEmpty());
    EXPECT_FALSE(UndoBringsTextBack(edit));
}

TEST_F(PassphraseDialogTest, OkFollowsTheFieldsOfEachMode)
{
    // needs_old and needs_new say which fields the mode uses. The loop derives from them what is
    // typed, when OK is enabled and which fields are hidden.
    struct Case {
        AskPassphraseDialog::Mode mode;
        const char* title;
        bool needs_old;
        bool needs_new;
    };
    const Case cases[]{
        {AskPassphraseDialog::EncryptWallet, "Encrypt wallet", false, true},
        {AskPassphraseDialog::UnlockWallet, "Unlock wallet", true, false},
        {AskPassphraseDialog::ChangeWalletPassphrase, "Change passphrase", true, true},
        {AskPassphraseDialog::UnlockForMigration, "Unlock wallet", true, false},
    };
    for (const Case& c : cases) {
        AskPassphraseDialog dialog{c.mode, nullptr};
        EXPECT_EQ(dialog.windowTitle().toStdString(), c.title);
        EXPECT_FALSE(OkEnabled(dialog));
        // Leaves the repetition empty, so a mode that asks for a new passphrase has "b" against ""
        // here.
        Type(dialog, c.needs_old ? "a" : "", c.needs_new ? "b" : "", "");
        // Only says something for modes with a new passphrase. An unlock mode already has all it
        // needs at this point, and the condition is false whatever the button does.
        EXPECT_FALSE(OkEnabled(dialog) && c.needs_new);
        Type(dialog, c.needs_old ? "a" : "", c.needs_new ? "b" : "", c.needs_new ? "b" : "");
        EXPECT_TRUE(OkEnabled(dialog)) << c.title;
        // The dialog is never shown, so isVisible() would be false for every field. isHidden()
        // tells whether the field was hidden explicitly.
        EXPECT_EQ(dialog.form()->passEdit1->isHidden(), !c.needs_old);
        EXPECT_EQ(dialog.form()->passEdit2->isHidden(), !c.needs_new);
        EXPECT_EQ(dialog.form()->passEdit1->maxLength(), 1024);
        // One character over the limit: the field cuts the text to 1024 instead of refusing it.
        dialog.form()->passEdit1->setText(QString(1025, 'x'));
        EXPECT_EQ(dialog.form()->passEdit1->text().size(), 1024);
    }
}

TEST_F(PassphraseDialogTest, ChangeWithDifferentNewPassphrases)
{
    wallet->passphrase = SecureString{"old"};
    AskPassphraseDialog dialog{AskPassphraseDialog::ChangeWalletPassphrase, nullptr};
    dialog.setWalletModel(model.get());
    Type(dialog, "old", "new1", "new2");
    // Has to exist before accept(), which opens modal message boxes that would otherwise wait for
    // a user.
    const ModalAnswerer answer;
    dialog.accept();
    EXPECT_EQ(answer.texts(), QStringList{"The supplied passphrases do not match."});
    // The old passphrase was right, so only the comparison of the two new ones can have kept the
    // wallet from changing.
    EXPECT_EQ(*wallet->passphrase, "old");
    EXPECT_TRUE(FieldsEmpty(dialog));
    // Rejected is also the result a dialog starts with, so this shows that it was not accepted,
    // not that it was closed.
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST_F(PassphraseDialogTest, WrongUnlockMessagesWithAndWithoutANulCharacter)
{
    wallet->passphrase = SecureString{"right"};
    wallet->locked = true;
    AskPassphraseDialog dialog{AskPassphraseDialog::UnlockWallet, nullptr};
    dialog.setWalletModel(model.get());
    const ModalAnswerer answer;
    Type(dialog, "wrong", "", "");
    dialog.accept();
    // The first try emptied the fields, so the same dialog can be used again. The zero character
    // sits in the middle, and the text around it must survive for the dialog to notice it.
    Type(dialog, QString{"wr"} + QChar{0} + "ong", "", "");
    dialog.accept();
    // Both messages are indexed below, so a missing one has to stop the test here.
    ASSERT_EQ(answer.texts().size(), 2);
    EXPECT_EQ(answer.texts()[0], "The passphrase entered for the wallet decryption was incorrect.");
    EXPECT_TRUE(answer.texts()[1].contains("It contains a null character (ie - a zero byte)."));
    EXPECT_TRUE(wallet->locked);

    // With an output string the unlock does two things: it unlocks the wallet and hands the
    // passphrase to the caller.
    SecureString out;
    AskPassphraseDialog with_output{AskPassphraseDialog::UnlockWallet, nullptr, &out};
    with_output.setWalletModel(model.get());
    Type(with_output, "right", "", "");
    with_output.accept();
    EXPECT_EQ(out, "right");
    EXPECT_FALSE(wallet->locked);
    EXPECT_EQ(with_output.result(), QDialog::Accepted);
    EXPECT_TRUE(FieldsEmpty(with_output));
}

TEST_F(PassphraseDialogTest, EncryptingAsksTwiceForANewWallet)
{
    SecureString out;
    {
        // No wallet model is set, so the passphrase can only leave the dialog through the output
        // string.
        AskPassphraseDialog dialog{AskPassphraseDialog::EncryptWallet, nullptr, &out};
        Type(dialog, "", "pw", "pw");
        // Cancelling the confirmation must hand nothing over. The block ends the life of this
        // answerer before the one that says Yes is made.
        const ModalAnswerer back{QMessageBox::Cancel};
        dialog.accept();
        EXPECT_TRUE(out.empty());
        EXPECT_TRUE(FieldsEmpty(dialog));
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
    AskPassphraseDialog dialog{AskPassphraseDialog::EncryptWallet, nullptr, &out};
    Type(dialog, "", "pw", "pw");
    const ModalAnswerer yes{QMessageBox::Yes};
    dialog.accept();
    EXPECT_EQ(out, "pw");
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // One text is the confirmation and the other is the notice after it, which is the one checked
    // below.
    ASSERT_EQ(yes.texts().size(), 2);
    EXPECT_TRUE(yes.texts()[1].startsWith("<qt>Your wallet is about to be encrypted. "));

    // With a wallet model the wallet itself is encrypted.
    AskPassphraseDialog encrypt{AskPassphraseDialog::EncryptWallet, nullptr};
    encrypt.setWalletModel(model.get());
    // There is no output string this time, and the answerer made above is still alive to answer
    // the boxes of this dialog.
    Type(encrypt, "", "secret", "secret");
    encrypt.accept();
    EXPECT_EQ(wallet->passphrase, SecureString{"secret"});
}

TEST_F(PassphraseDialogTest, OutcomesOfEncryptingChangingAndUnlockingAWallet)
{
    // One row per outcome: prepare() puts the fake wallet into its starting state, typed fills the
    // three fields, and the rest is what must hold after accept().
    struct Case {
        const char* what;
        AskPassphraseDialog::Mode mode;
        std::function<void(FakeWallet&)> prepare;
        QString typed[3];
        // Titles of all the boxes in the order they appear, so one too many fails the case just as
        // a missing one does.
        QStringList titles;
        // Text of the last box; left empty, it is not checked.
        QString last_text;
        QDialog::DialogCode result;
        // No value means that the wallet must end up without a passphrase, that is, not encrypted.
        std::optional<SecureString> passphrase_after;
    };
    // Shared starting state of the change and unlock cases. The rows that need a further flag call
    // it from their own lambda through a reference, so it must outlive the table.
    const auto encrypted = [](FakeWallet& w) { w.passphrase = SecureString{"old"}; w.locked = true; };
    // The warning about a file not rewritten belongs to changes that took effect: the row with
    // secrets_remain and a wrong old passphrase expects the failure box alone.
    const std::vector<Case> cases{
        {"encrypted", AskPassphraseDialog::EncryptWallet, [](FakeWallet&) {}, {"", "pw", "pw"},
         {"Confirm wallet encryption", "Wallet encrypted"}, {}, QDialog::Accepted, SecureString{"pw"}},
        {"encryption fails", AskPassphraseDialog::EncryptWallet, [](FakeWallet& w) { w.encrypt_fails = true; }, {"", "pw", "pw"},
         {"Confirm wallet encryption", "Wallet encryption failed"},
         "Wallet encryption failed due to an internal error. Your wallet was not encrypted.", QDialog::Accepted, std::nullopt},
        {"changed", AskPassphraseDialog::ChangeWalletPassphrase, encrypted, {"old", "new", "new"}, {"Wallet encrypted"},
         "Wallet passphrase was successfully changed.", QDialog::Accepted, SecureString{"new"}},
        {"change with a wrong old passphrase", AskPassphraseDialog::ChangeWalletPassphrase, encrypted, {"bad", "new", "new"},
         {"Passphrase change failed"}, "The passphrase entered for the wallet decryption was incorrect.", QDialog::Rejected,
         SecureString{"old"}},
        // The change stands when the file could not be rewritten, and the user hears that it may
        // still hold what the change replaced.
        {"encrypted, the file not rewritten", AskPassphraseDialog::EncryptWallet, [](FakeWallet& w) { w.secrets_remain = true; },
         {"", "pw", "pw"}, {"Confirm wallet encryption", "Wallet encrypted", "Wallet file not rewritten"},
         "The wallet was encrypted, but its file could not be rewritten: keys from before the encryption may remain in "
         "it unencrypted.", QDialog::Accepted, SecureString{"pw"}},
        {"changed, the file not rewritten", AskPassphraseDialog::ChangeWalletPassphrase,
         [&](FakeWallet& w) { encrypted(w); w.secrets_remain = true; }, {"old", "new", "new"},
         {"Wallet encrypted", "Wallet file not rewritten"},
         "Passphrase changed, but the wallet file could not be rewritten: the master key under the old passphrase may "
         "remain in it.", QDialog::Accepted, SecureString{"new"}},
        {"a failed change after one whose file was not rewritten", AskPassphraseDialog::ChangeWalletPassphrase,
         [&](FakeWallet& w) { encrypted(w); w.secrets_remain = true; }, {"bad", "new", "new"},
         {"Passphrase change failed"}, "The passphrase entered for the wallet decryption was incorrect.", QDialog::Rejected,
         SecureString{"old"}},
        // A change whose new passphrase could not be written is not a wrong passphrase.
        {"the new passphrase not stored", AskPassphraseDialog::ChangeWalletPassphrase,
         [&](FakeWallet& w) { encrypted(w); w.store_fails = true; }, {"old", "new", "new"}, {"Passphrase change failed"},
         "The new passphrase could not be stored. The old passphrase stays in force.", QDialog::Rejected,
         SecureString{"old"}},
        {"unlock throws", AskPassphraseDialog::UnlockWallet,
         [&](FakeWallet& w) { encrypted(w); w.unlock_throws = true; }, {"old", "", ""}, {"Wallet unlock failed"},
         "Error: the wallet's keys could not be decrypted", QDialog::Rejected, SecureString{"old"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one fake wallet, so whatever an earlier row set must be cleared first. A
        // new flag used in a prepare() needs its reset here too.
        wallet->passphrase.reset();
        wallet->locked = false;
        wallet->encrypt_fails = false;
        wallet->unlock_throws = false;
        wallet->secrets_remain = false;
        wallet->store_fails = false;
        // Runs after the resets, which would otherwise undo the state it sets up.
        c.prepare(*wallet);
        AskPassphraseDialog dialog{c.mode, nullptr};
        dialog.setWalletModel(model.get());
        Type(dialog, c.typed[0], c.typed[1], c.typed[2]);
        // Made anew for each case, so the titles and texts compared below come from this dialog
        // alone.
        const ModalAnswerer yes{QMessageBox::Yes};
        dialog.accept();
        EXPECT_EQ(yes.titles(), c.titles);
        if (!c.last_text.isEmpty()) {
            // value() gives an empty text when no box appeared, so the comparison fails cleanly
            // where an index would be out of range.
            EXPECT_EQ(yes.texts().value(yes.texts().size() - 1), c.last_text);
        }
        // Accepted does not mean success: the failed encryption ends with it too, and only the
        // wallet's passphrase tells the two apart.
        EXPECT_EQ(dialog.result(), c.result);
        EXPECT_EQ(wallet->passphrase, c.passphrase_after);
        EXPECT_TRUE(FieldsEmpty(dialog));
    }
}

TEST_F(PassphraseDialogTest, FailedTriesLeaveNothingToUndoInTheFields)
{
    // A wrong old passphrase, then a wrong unlock: the fields are empty and, shown in clear, undo
    // brings none of the typed passphrases back.
    wallet->passphrase = SecureString{"right"};
    wallet->locked = true;
    // Serves both dialogs, so the count at the end stands for one message from each.
    const ModalAnswerer answer;
    for (const AskPassphraseDialog::Mode mode : {AskPassphraseDialog::ChangeWalletPassphrase, AskPassphraseDialog::UnlockWallet}) {
        SCOPED_TRACE(mode);
        AskPassphraseDialog dialog{mode, nullptr};
        dialog.setWalletModel(model.get());
        for (QLineEdit* edit : {dialog.form()->passEdit1, dialog.form()->passEdit2, dialog.form()->passEdit3}) {
            // Key presses build up an undo history as a user's typing does. Setting the text
            // directly would clear it and leave nothing to test.
            QTest::keyClicks(edit, edit->objectName() + "-typed");
        }
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_TRUE(FieldsEmpty(dialog));
        // Shows the fields through the dialog's own button, so that whatever the dialog does on
        // the switch is part of the test.
        dialog.form()->toggleShowPasswordButton->setChecked(true);
        for (QLineEdit* edit : {dialog.form()->passEdit1, dialog.form()->passEdit2, dialog.form()->passEdit3}) {
            EXPECT_FALSE(UndoBringsTextBack(*edit)) << edit->objectName().toStdString();
        }
    }
    EXPECT_EQ(answer.texts().size(), 2);
}

TEST_F(PassphraseDialogTest, EveryPassphraseLivesInLockedMemoryAndIsWipedAfterwards)
{
    // Passphrases short enough to fit inside a string object: they must still be held in a
    // reserved buffer of the locked pool, and that buffer is zero once the dialog is done.
    struct Case {
        const char* what;
        AskPassphraseDialog::Mode mode;
        QString typed[3];
        // How many passphrases the wallet receives: a change passes the old and the new one, the
        // other two modes a single one.
        size_t handed_over;
    };
    const Case cases[]{
        {"unlock", AskPassphraseDialog::UnlockWallet, {"abc", "", ""}, 1},
        {"change", AskPassphraseDialog::ChangeWalletPassphrase, {"abc", "newpw", "newpw"}, 2},
        {"encrypt", AskPassphraseDialog::EncryptWallet, {"", "newpw", "newpw"}, 1},
    };
    const ModalAnswerer yes{QMessageBox::Yes};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        wallet->passphrase.reset();
        // Encrypting needs a wallet without a passphrase, while the other modes need one that
        // "abc" opens. The locked state on the next line follows from this.
        if (c.mode != AskPassphraseDialog::EncryptWallet) wallet->passphrase = SecureString{"abc"};
        wallet->locked = wallet->passphrase.has_value();
        // Drops what the previous case recorded, since the number of entries is compared exactly.
        wallet->passphrases_seen.clear();
        // Taken before the dialog exists, as the baseline for both checks: how much the dialog
        // holds while it works and that it gives everything back.
        const size_t pool_before{GlobalLockedPool().GetStats().used};
        {
            // The inner block destroys the dialog before the memory is examined, so its strings
            // have been released by then.
            AskPassphraseDialog dialog{c.mode, nullptr};
            dialog.setWalletModel(model.get());
            Type(dialog, c.typed[0], c.typed[1], c.typed[2]);
            dialog.accept();
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
        }
        ASSERT_EQ(wallet->passphrases_seen.size(), c.handed_over);
        for (const PassphraseStorage& seen : wallet->passphrases_seen) {
            EXPECT_GE(seen.capacity, size_t{AskPassphraseDialog::MAX_PASSPHRASE_SIZE});
            // A short text kept inside the string object would lie wherever that object lies,
            // outside the locked pool.
            EXPECT_FALSE(seen.inside_object);
            // The three strings of the dialog each hold their reserved buffer at once.
            EXPECT_GE(seen.pool_used, pool_before + 3 * size_t{AskPassphraseDialog::MAX_PASSPHRASE_SIZE});
        }
        // Released and overwritten: the pool keeps its pages for the life of the process, so the
        // bytes where the passphrases were can be read back.
        EXPECT_EQ(GlobalLockedPool().GetStats().used, pool_before);
        for (const PassphraseStorage& seen : wallet->passphrases_seen) {
            if (seen.inside_object) continue; // already reported; that storage is gone
            // One byte more than the capacity, to cover the place of the terminating zero as well.
            const std::string zeros(seen.capacity + 1, '\0');
            EXPECT_EQ(std::memcmp(seen.data, zeros.data(), zeros.size()), 0);
        }
    }
}

TEST_F(PassphraseDialogTest, CapsLockWarning)
{
    AskPassphraseDialog dialog{AskPassphraseDialog::UnlockWallet, nullptr};
    QLineEdit* edit{dialog.form()->passEdit1};
    const QString warning{"Warning: The Caps Lock key is on!"};
    // Builds the event by hand so that key, modifiers and text can be combined freely, such as
    // Shift with a small "a". sendEvent() delivers it before returning, so the label can be read
    // at once.
    const auto press = [&](QObject* target, int key, Qt::KeyboardModifiers mods, const QString& text) {
        QKeyEvent event{QEvent::KeyPress, key, mods, text};
        QCoreApplication::sendEvent(target, &event);
    };
    // Shift should have given a capital, so a small letter means that Caps Lock is on.
    press(edit, Qt::Key_A, Qt::ShiftModifier, "a");
    EXPECT_EQ(dialog.form()->capsLabel->text(), warning);
    // A digit says nothing about Caps Lock, so the last known state and its warning stay.
    press(edit, Qt::Key_1, Qt::NoModifier, "1");
    EXPECT_EQ(dialog.form()->capsLabel->text(), warning);
    // A small letter without Shift shows that Caps Lock is off and takes the warning away.
    press(edit, Qt::Key_A, Qt::NoModifier, "a");
    EXPECT_EQ(dialog.form()->capsLabel->text(), "");
    // A capital without Shift is the other sign that Caps Lock is on.
    press(edit, Qt::Key_A, Qt::NoModifier, "A");
    EXPECT_EQ(dialog.form()->capsLabel->text(), warning);
    // The key itself carries no letter to judge by, so it flips the state known so far: on to off
    // here, and back on with the next press.
    press(&dialog, Qt::Key_CapsLock, Qt::NoModifier, "");
    EXPECT_EQ(dialog.form()->capsLabel->text(), "");
    press(&dialog, Qt::Key_CapsLock, Qt::NoModifier, "");
    EXPECT_EQ(dialog.form()->capsLabel->text(), warning);
}

TEST_F(PassphraseDialogTest, AFieldShownInClearLeavesNothingInTheSelection)
{
    QClipboard* clipboard{QGuiApplication::clipboard()};
    if (!clipboard->supportsSelection()) GTEST_SKIP() << "the platform has no selection clipboard (run under X)";
    AskPassphraseDialog dialog{AskPassphraseDialog::ChangeWalletPassphrase, nullptr};
    dialog.show();
    // Qt does not copy selected text out of a masked field, so only a field in clear puts the
    // dialog's own protection to the test.
    dialog.form()->toggleShowPasswordButton->setChecked(true);
    QLineEdit* edit{dialog.form()->passEdit1};
    QTest::keyClicks(edit, "whole-secret");
    // Any part of the secret counts, not just the whole. The empty text is ruled out first,
    // because every string contains it and the check would otherwise always report a leak.
    const auto selection_holds_secret{[&] {
        const QString selected{clipboard->text(QClipboard::Selection)};
        return !selected.isEmpty() && QString{"whole-secret"}.contains(selected);
    }};
    // Everything with the keyboard, a word with a double-click, a part with a drag, and the
    // whole again as a Tab into the field selects it.
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(edit->selectedText(), "whole-secret");
    EXPECT_FALSE(selection_holds_secret());
    QTest::mouseDClick(edit, Qt::LeftButton, Qt::NoModifier, QPoint{12, edit->height() / 2});
    EXPECT_TRUE(edit->hasSelectedText());
    EXPECT_FALSE(selection_holds_secret());
    // Selects four characters from position 6, "secr". The mouse release that follows is the
    // moment when a line edit passes its selection to the clipboard.
    edit->setSelection(6, 4);
    QTest::mouseRelease(edit, Qt::LeftButton, Qt::NoModifier, edit->rect().center());
    EXPECT_FALSE(selection_holds_secret());
    // Going back from the second field moves the focus into the first, which selects its whole
    // text.
    QTest::keyClick(dialog.form()->passEdit2, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_FALSE(selection_holds_secret());
    // The field keeps its text, shown as typed.
    EXPECT_EQ(edit->text(), "whole-secret");
    EXPECT_EQ(edit->displayText(), "whole-secret");

    // Text selected anywhere else is still the selection's.
    QLineEdit other;
    // An edit outside the dialog must still fill the selection. This also shows that a mouse
    // release does reach the clipboard here, so the checks above do not pass for lack of one.
    other.setText("plain secret words");
    other.show();
    other.selectAll();
    QTest::mouseRelease(&other, Qt::LeftButton, Qt::NoModifier, other.rect().center());
    EXPECT_EQ(clipboard->text(QClipboard::Selection), "plain secret words");
    // The clipboard outlives the test, so nothing is left in it for later ones.
    clipboard->clear(QClipboard::Selection);
}

TEST_F(PassphraseDialogTest, TheShownTextsStayIntactWhileTheDialogHoldsThem)
{
    // The dialog keeps the texts the fields show and overwrites those they no longer show: the
    // ones still shown must never be touched, whatever lays the fields out again.
    AskPassphraseDialog dialog{AskPassphraseDialog::ChangeWalletPassphrase, nullptr};
    dialog.show();
    QLineEdit* edit{dialog.form()->passEdit1};
    // Compares what the field holds and what it paints, since a stored text could stay right while
    // the painted copy is overwritten.
    const auto shows{[&](const QString& text) {
        const QString shown{edit->displayText()};
        // The lengths must agree in both modes, as a masked field shows one mask character for
        // each typed one. The masked branch below tests for an empty text before it reads the
        // first character.
        if (edit->text() != text || shown.size() != text.size()) return false;
        // Masked, every character shows as the same mask character.
        if (!dialog.form()->toggleShowPasswordButton->isChecked()) return shown.isEmpty() || shown == QString(shown.size(), shown[0]);
        return shown == text;
    }};
    QTest::keyClicks(edit, "abc");
    EXPECT_TRUE(shows("abc"));
    dialog.form()->toggleShowPasswordButton->setChecked(true);
    EXPECT_TRUE(shows("abc"));
    // "abc" and "def" make "abcdef", and the Backspace leaves "abcde". Each key replaces the shown
    // text, which gives the dialog an outdated one to overwrite.
    QTest::keyClicks(edit, "def");
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_TRUE(shows("abcde"));
    // A new font lays the text out again without changing it.
    QFont larger{edit->font()};
    larger.setPointSize(larger.pointSize() + 4);
    edit->setFont(larger);
    // Moves only the cursor, so the shown text must come through unharmed.
    QTest::keyClick(edit, Qt::Key_Home);
    EXPECT_TRUE(shows("abcde"));
    // Hiding and showing swaps the painted text between mask and clear while the stored one stays
    // the same.
    dialog.form()->toggleShowPasswordButton->setChecked(false);
    EXPECT_TRUE(shows("abcde"));
    dialog.form()->toggleShowPasswordButton->setChecked(true);
    EXPECT_TRUE(shows("abcde"));
    // After clearing, both the stored and the shown text must be empty, checked while the field is
    // in clear.
    dialog.secureClearPassFields();
    EXPECT_TRUE(shows(""));
}

TEST_F(PassphraseDialogTest, Picture)
{
    AskPassphraseDialog dialog{AskPassphraseDialog::ChangeWalletPassphrase, nullptr};
    dialog.form()->passEdit1->setText("abc");
    dialog.show();
    // Renders the dialog into an image, so a picture must result whether or not it is to be saved.
    const QPixmap picture{dialog.grab()};
    EXPECT_FALSE(picture.isNull());
    // The file is written only when the environment variable names a directory; without it the
    // test just checks that rendering works.
    if (const char* dir{std::getenv("VESSARO_QT_SCREENSHOTS")}) picture.save(QString{dir} + "/askpassphrasedialog.png");
}
} // namespace
