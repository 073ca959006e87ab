// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <chainparams.h>
#include <common/args.h>
#include <qt/guiutil.h>
#include <qt/intro.h>
#include <qt/test/modal_answerer.h>
#include <qt/test/util.h>
#include <test/lib/forced_option.h>
#include <test/lib/scoped_chain.h>
#include <test/lib/scratch_dir.h>

#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// Checks when the data directory chooser appears, what accepting or cancelling it leaves behind,
// and what its prune, free space and assume-valid controls show. Intro::runIfNeeded takes a
// directory from the forced option, from QSettings or from the dialog, and passes a stored or
// chosen one on as the -datadir argument. QSettings and g_process_args outlive a test, so the
// fixture clears the stored directory, the reset flag and the option around it. Tests of the modal
// path let ChooserUser act through ModalAnswerer, while the others build an Intro with make() and
// set its state directly. The checks of FreespaceChecker need no fixture.
class IntroTest : public testing::Test
{
protected:
    const ScopedChain m_selected_chain{ChainKind::REGTEST};
    void SetUp() override
    {
        QSettings().remove("strDataDir");
        QSettings().remove("fReset");
    }
    // Runs even when a failed ASSERT leaves the test body early, so a directory that is about to
    // vanish with its ScratchDir doesn't reach the next test.
    void TearDown() override
    {
        QSettings().remove("strDataDir");
        QSettings().remove("fReset");
        ForgetDataDirOption();
    }
    // The sizes are 10 GB of blocks and 2 GB of chain state, which gives the 12 GB that the
    // storage and free space texts below speak of.
    std::unique_ptr<Intro> make() { return std::make_unique<Intro>(nullptr, 10, 2); }
    // An accepted or stored directory ends up as a forced "datadir" value. While it is there, a
    // further runIfNeeded would return at once without looking at QSettings, so it has to go
    // before a second start can be played.
    static void ForgetDataDirOption()
    {
        g_process_args.LockSettings([](common::Settings& s) { s.forced_values.erase("datadir"); });
    }
};

/** Plays the user at the chooser: on each showing it types the next of `choices` into the
 *  directory field (as a custom directory) and presses OK once the check of that text allows it;
 *  with no choice left it cancels. What each showing started with is recorded. */
class ChooserUser
{
public:
    explicit ChooserUser(QStringList choices) : m_choices{std::move(choices)} {}
    // Needs more than one call per showing: the first types the choice, and later ones return
    // without effect until the check of that text has enabled OK. It never blocks, so the event
    // loop stays free to deliver the check's result.
    void operator()(QDialog* dialog)
    {
        auto* intro{qobject_cast<Intro*>(dialog)};
        // A dialog of another type is rejected too, as is a showing beyond the last choice, so a
        // chooser that keeps coming back ends the run instead of hanging it.
        if (!intro || m_showing >= m_choices.size()) {
            dialog->reject();
            return;
        }
        const QString& choice{m_choices[m_showing]};
        if (!m_typed) {
            // Recorded before anything is typed, so the entry holds what the previous showing left
            // in the dialog and in QSettings.
            showings.push_back({intro, intro->chosenDirectory(), QSettings().value("strDataDir").toString(),
                                QSettings().value("fReset").toBool()});
            intro->findChild<QRadioButton*>("dataDirCustom")->click();
            intro->findChild<QLineEdit*>("dataDirectory")->setText(choice);
            // Keeps later calls from typing again, which would restart the wait for the check.
            m_typed = true;
        } else if (intro->chosenDirectory() == choice && intro->okButton()->isEnabled()) {
            // Both members move on before the click, because click() runs the connected slots
            // before it returns; the next call then starts a new showing with the next choice.
            m_typed = false;
            ++m_showing;
            intro->okButton()->click();
        }
    }
    struct Showing {
        // Not owned. It is compared by address with the dialog that the test's unique_ptr holds,
        // to show that the same object was used again.
        Intro* dialog;
        QString directory;
        QString stored_directory;
        bool stored_reset;
    };
    std::vector<Showing> showings;

private:
    QStringList m_choices;
    int m_showing{0};
    bool m_typed{false};
};

// A forced option wins over the chooser: the start goes ahead, no dialog is built, and the
// option's directory isn't stored as the user's choice.
TEST_F(IntroTest, NotShownWithADataDirectoryOption)
{
    ScratchDir dir;
    ForcedOption datadir{"datadir", GUIUtil::PathAsQString(dir.path()).toStdString()};
    std::unique_ptr<Intro> dialog;
    EXPECT_TRUE(Intro::runIfNeeded(dialog));
    EXPECT_FALSE(dialog);
    EXPECT_FALSE(QSettings().contains("strDataDir"));
}

TEST_F(IntroTest, StoredExistingDirectoryNeedsNoDialog)
{
    ScratchDir dir;
    QSettings().setValue("strDataDir", GUIUtil::PathAsQString(dir.path()));
    std::unique_ptr<Intro> dialog;
    EXPECT_TRUE(Intro::runIfNeeded(dialog));
    EXPECT_FALSE(dialog);
    // The stored directory is handed on as the argument, so the rest of the program can read one
    // place whichever way the directory was found.
    EXPECT_EQ(g_process_args.GetStringOption("-datadir", ""), GUIUtil::PathAsQString(dir.path()).toStdString());
    ForgetDataDirOption();
}

TEST_F(IntroTest, CancelledChooserReturnsFalse)
{
    ScratchDir dir;
    QSettings().setValue("strDataDir", GUIUtil::PathAsQString(dir.path()));
    // The reset flag brings up the chooser although the stored directory exists; without it this
    // start would succeed silently, as in the test above.
    QSettings().setValue("fReset", true);
    std::unique_ptr<Intro> dialog;
    ModalAnswerer answerer;
    EXPECT_FALSE(Intro::runIfNeeded(dialog));
    // The dialog was built and stays with the caller after the cancel; false is what tells the
    // caller to stop.
    EXPECT_TRUE(dialog);
}

TEST_F(IntroTest, AcceptedDirectoryIsMadeStoredAndUsedAtTheNextStart)
{
    ScratchDir dir;
    fs::create_directories(dir / "existing");
    const struct {
        const char* name;
        fs::path chosen;
        // "wallets" is made only inside a directory that the chooser creates. One that was there
        // before is left as it was, so its lack of the subdirectory must be kept.
        bool wallets_made;
    } cases[]{
        {"a new directory two levels down", dir / "new" / "data", true},
        {"an existing directory", dir / "existing", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString chosen{GUIUtil::PathAsQString(c.chosen)};
        // Needed in each round: the first one stores its directory and clears the flag, and the
        // second would otherwise start without asking.
        QSettings().setValue("fReset", true);
        std::unique_ptr<Intro> dialog;
        ModalAnswerer answerer;
        ChooserUser user{{chosen}};
        answerer.on_dialog = [&user](QDialog* d) { user(d); };
        ASSERT_TRUE(Intro::runIfNeeded(dialog));
        ASSERT_EQ(user.showings.size(), 1u);
        EXPECT_EQ(dialog.get(), user.showings[0].dialog);
        // No message box came up on the way, so the directory was accepted at the first attempt.
        EXPECT_TRUE(answerer.texts().isEmpty());
        EXPECT_TRUE(fs::is_directory(c.chosen));
        EXPECT_EQ(fs::is_directory(c.chosen / "wallets"), c.wallets_made);
        EXPECT_EQ(QSettings().value("strDataDir").toString(), chosen);
        EXPECT_FALSE(QSettings().value("fReset").toBool());
        EXPECT_EQ(g_process_args.GetStringOption("-datadir", ""), PathToUtf8String(c.chosen));

        // The next start takes the stored choice without asking.
        ForgetDataDirOption();
        // Emptied first, so that a null pointer after the call proves that no new dialog was
        // built.
        dialog.reset();
        // Without a handler it turns a chooser down, so an unexpected one makes the next call
        // return false instead of waiting for a user.
        ModalAnswerer no_one;
        ASSERT_TRUE(Intro::runIfNeeded(dialog));
        EXPECT_FALSE(dialog);
        EXPECT_EQ(g_process_args.GetStringOption("-datadir", ""), PathToUtf8String(c.chosen));
        // TearDown runs after the whole loop, so the option is dropped here for the next round.
        ForgetDataDirOption();
    }
}

TEST_F(IntroTest, DirectoryThatCannotBeCreatedIsAskedForAgain)
{
    ScratchDir dir;
    // A plain file stands where the path needs a directory, so creating anything beneath it fails
    // whatever rights the user running the test has.
    QFile file{GUIUtil::PathAsQString(dir / "file")};
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // Below a file: the check finds nothing wrong, the creation fails.
    const QString below_file{GUIUtil::PathAsQString(dir / "file" / "data")};
    const QString good{GUIUtil::PathAsQString(dir / "data")};
    QSettings().setValue("fReset", true);
    std::unique_ptr<Intro> dialog;
    ModalAnswerer answerer;
    // The first choice is refused after OK, and the second answers the repeated showing.
    ChooserUser user{{below_file, good}};
    answerer.on_dialog = [&user](QDialog* d) { user(d); };
    ASSERT_TRUE(Intro::runIfNeeded(dialog));

    ASSERT_EQ(answerer.texts(), QStringList{"Error: Specified data directory \"" + below_file + "\" cannot be created."});
    EXPECT_EQ(answerer.titles(), QStringList{"Vessaro Tolvy Zund"});
    // The same dialog again, as it was left, and nothing stored yet.
    ASSERT_EQ(user.showings.size(), 2u);
    EXPECT_EQ(user.showings[1].dialog, user.showings[0].dialog);
    EXPECT_EQ(user.showings[1].dialog, dialog.get());
    // The refused path is still in the field, ready to be corrected. The empty stored directory
    // and the reset flag still set show that settings are written only after creation has
    // succeeded; a program stopped here would ask again at its next start.
    EXPECT_EQ(user.showings[1].directory, below_file);
    EXPECT_TRUE(user.showings[1].stored_directory.isEmpty());
    EXPECT_TRUE(user.showings[1].stored_reset);

    EXPECT_FALSE(fs::exists(dir / "file" / "data"));
    EXPECT_TRUE(fs::is_directory(dir / "data" / "wallets"));
    EXPECT_EQ(QSettings().value("strDataDir").toString(), good);
    EXPECT_FALSE(QSettings().value("fReset").toBool());
    EXPECT_EQ(g_process_args.GetStringOption("-datadir", ""), PathToUtf8String(dir / "data"));
    ForgetDataDirOption();
}

TEST_F(IntroTest, PruneStatesAndStorageTexts)
{
    {
        auto intro{make()};
        EXPECT_EQ(intro->pruneBox()->checkState(), Qt::Unchecked);
        EXPECT_EQ(intro->pruneSpin()->value(), 1907);
        EXPECT_EQ(intro->pruneSuffixLabel()->text(), "(sufficient to restore backups 6 day(s) old)");
        intro->pruneSpin()->setValue(550);
        EXPECT_EQ(intro->pruneSuffixLabel()->text(), "(sufficient to restore backups 1 day(s) old)");
        // With the box unticked the choice is 0 whatever the spin box holds, although the backup
        // text beside it already follows the new number.
        EXPECT_EQ(intro->pruneChoice(), 0);
    }
    {
        // Must exist before make(), since the dialog takes its starting state from the option. The
        // value 1 is shown as the half-ticked state with the spin box off, and no space is saved:
        // 10 + 2 = 12 GB.
        ForcedOption prune{"prune", "1"};
        auto intro{make()};
        EXPECT_EQ(intro->pruneBox()->checkState(), Qt::PartiallyChecked);
        EXPECT_EQ(intro->pruneChoice(), 1);
        EXPECT_FALSE(intro->pruneSpin()->isEnabled());
        EXPECT_TRUE(intro->sizeWarningLabel()->text().contains("At least 12 GB of data will be stored"));
    }
    {
        ForcedOption prune{"prune", "1000"};
        auto intro{make()};
        EXPECT_EQ(intro->pruneBox()->checkState(), Qt::Checked);
        EXPECT_EQ(intro->pruneChoice(), 1000);
        // 1000 MiB is 1.05 GB, rounded up to 2 GB, plus 2 GB of chain state.
        EXPECT_TRUE(intro->sizeWarningLabel()->text().contains("Approximately 4 GB of data will be stored in this directory."));
    }
}

TEST_F(IntroTest, FreeSpaceColours)
{
    ForcedOption prune{"prune", "0"}; // keep the box from being chosen for the user
    auto intro{make()};
    constexpr uint64_t GB{1000000000};
    // One byte short of the need. The figure is rounded down to 11 GB, so the text can't claim
    // that there is enough.
    intro->setStatus(FreespaceChecker::STATUS_OK, "ok", 12 * GB - 1);
    EXPECT_EQ(intro->freeSpaceLabel()->text(), "11 GB of space available (of 12 GB needed).");
    EXPECT_EQ(intro->freeSpaceLabel()->styleSheet(), "QLabel { color: #800000 }");
    // Exactly enough is no longer an error colour but still a warning; at 22 GB, 10 GB more than
    // needed, both the colour and the remark about the need are gone.
    intro->setStatus(FreespaceChecker::STATUS_OK, "ok", 12 * GB);
    EXPECT_EQ(intro->freeSpaceLabel()->text(), "12 GB of space available (12 GB needed).");
    EXPECT_EQ(intro->freeSpaceLabel()->styleSheet(), "QLabel { color: #999900 }");
    intro->setStatus(FreespaceChecker::STATUS_OK, "ok", 22 * GB);
    EXPECT_EQ(intro->freeSpaceLabel()->text(), "22 GB of space available.");
    EXPECT_EQ(intro->freeSpaceLabel()->styleSheet(), "");
    EXPECT_TRUE(intro->okButton()->isEnabled());
    // An error replaces the earlier good status and disables OK, so a directory that failed the
    // check can't be accepted.
    intro->setStatus(FreespaceChecker::STATUS_ERROR, "bad", 0);
    EXPECT_EQ(intro->errorLabel()->text(), "Error: bad");
    EXPECT_FALSE(intro->okButton()->isEnabled());
    intro->show();
    SaveArtifact(intro->grab().toImage(), "data_directory_chooser.png");
}

TEST_F(IntroTest, PruneChosenForTheUserOnLittleSpace)
{
    auto intro{make()};
    // The need of 12 GB is met with 9 GB to spare, yet pruning is ticked. No prune option is
    // forced here, which leaves the dialog free to choose.
    intro->setStatus(FreespaceChecker::STATUS_OK, "ok", 21ULL * 1000000000);
    EXPECT_EQ(intro->pruneBox()->checkState(), Qt::Checked);
}

TEST(FreespaceChecker, Results)
{
    ScratchDir dir;
    const QString base{GUIUtil::PathAsQString(dir.path())};
    // None of the three levels exists, so the free space is read at the nearest ancestor that
    // does, here the scratch directory.
    const auto deep{FreespaceChecker::Check(base + "/a/b/c")};
    EXPECT_EQ(deep.status, FreespaceChecker::STATUS_OK);
    EXPECT_EQ(deep.message, "A new data directory will be created.");
    EXPECT_GT(deep.available, 0u);

    const auto existing{FreespaceChecker::Check(base)};
    EXPECT_EQ(existing.status, FreespaceChecker::STATUS_OK);
    EXPECT_TRUE(existing.message.startsWith("Directory already exists."));

    QFile file{base + "/file"};
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const auto on_file{FreespaceChecker::Check(base + "/file")};
    EXPECT_EQ(on_file.status, FreespaceChecker::STATUS_ERROR);
    EXPECT_EQ(on_file.message, "Path already exists, and is not a directory.");

    // A filesystem error while walking up to the nearest existing ancestor (here a name longer
    // than the system allows) is reported like the check's other errors.
    const auto too_long{FreespaceChecker::Check(base + "/" + QString(300, 'x') + "/data")};
    EXPECT_EQ(too_long.status, FreespaceChecker::STATUS_ERROR);
    EXPECT_EQ(too_long.message, "Cannot create data directory here.");
}

TEST_F(IntroTest, AssumeValidFromTheOption)
{
    // 64 hex digits, the full length of a 256-bit block hash, which is what makes the option count
    // as a hash.
    const std::string hash(64, 'a');
    {
        ForcedOption assumevalid{"assumevalid", hash};
        auto intro{make()};
        EXPECT_TRUE(intro->assumeValidBox()->isChecked());
        EXPECT_EQ(intro->assumeValidEdit()->text().toStdString(), hash);
        EXPECT_FALSE(intro->assumeValidEdit()->isReadOnly());
        EXPECT_EQ(intro->assumeValidText().toStdString(), hash);
    }
    {
        ForcedOption assumevalid{"assumevalid", "garbage"};
        auto intro{make()};
        EXPECT_FALSE(intro->assumeValidBox()->isChecked());
        // A value that isn't a hash is not passed through: the box is unticked and the text
        // becomes "0" instead of the option's own string.
        EXPECT_EQ(intro->assumeValidText(), "0");
    }
}

} // namespace
