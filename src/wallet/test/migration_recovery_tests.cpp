// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// What the next load makes of each state a killed migration, or a killed undo of one, leaves on the
// disk: each state is laid out by hand, with a legacy file of the independent page writer
// (test/models/bdb_pages.py), and RecoverInterruptedMigration must put the wallet whole under its
// name, keeping its mark until then, and remove only what the migration made.

#include <streams.h>
#include <tinyformat.h>
#include <test/lib/files.h>
#include <util/anonymousfile.h>
#include <test/lib/scoped_options.h>
#include <wallet/db.h>
#include <wallet/test/util.h>
#include <wallet/test/wallet_test_util.h>
#include <wallet/wallet.h>
#include <wallet/wallet_migrate.h>
#include <wallet/walletdb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace wallet {
namespace {

constexpr const char* BACKUP{"w_1.legacy.bak"};
constexpr const char* SECRET{"an old secret in the clear"};

class MigrationRecoveryTest : public WalletFixture
{
protected:
    fs::path Dir() const { return m_dir.path(); }

    /** A legacy file of a few records; its bytes. */
    std::string WriteLegacyFile(const fs::path& file) const
    {
        RunPython("import sys; sys.path.insert(0, '" VESSARO_SOURCE_DIR "/test/models'); import bdb_pages; "
                  "recs = [(b'k%03d' % i, bytes([i]) * 40) for i in range(20)]; "
                  "open(sys.argv[1], 'wb').write(bdb_pages.build(recs, per_leaf=8).file())",
                  {PathToUtf8String(file)});
        return ReadTextFile(file);
    }

    /** An SQLite wallet file in `dir`, with the migration's commit (the descriptor flag) or without. */
    static void WriteSQLiteWallet(const fs::path& dir, bool committed)
    {
        auto db{MakeSQLiteWallet(dir)};
        ASSERT_TRUE(db);
        {
            auto batch{db->CreateBatch()};
            if (committed) {
                ASSERT_TRUE(batch->Write(DBKeys::FLAGS, uint64_t{WALLET_FLAG_DESCRIPTORS}));
            } else {
                ASSERT_TRUE(batch->Write(std::string{"k000"}, std::string{"a legacy record"}));
            }
        }
        db->CloseFile();
    }

    static void WriteMark(const fs::path& legacy_file, const std::string& extra_lines)
    {
        WriteTextFile(fs::path{legacy_file.parent_path()} / PathFromUtf8String(PathToUtf8String(legacy_file.filename()) + ".migration"),
                      "legacy wallet migration of " + PathToUtf8String(legacy_file.filename()) + "\nbackup " + BACKUP + "\n" +
                          extra_lines);
    }

    /** Marked, the backup made in the wallet's folder, and the legacy file gone from its place. */
    static void BackedUpAndGone(const fs::path& path, const fs::path& legacy, const std::string& bytes)
    {
        WriteMark(legacy, "");
        WriteTextFile(path / BACKUP, bytes);
        fs::remove(legacy);
    }

    static bool Exists(const fs::path& path) { return fs::exists(fs::symlink_status(path)); }

    static fs::path SideOf(const fs::path& path) { return PathFromUtf8String(PathToUtf8String(path) + "_watchonly"); }

    ScopedOptions m_walletdir{{{"-walletdir", {PathToUtf8String(m_dir.path())}}}};
};

/** One state on the disk: how it is laid out, and what the load must leave. */
struct State {
    const char* what;
    bool bare;
    //! Lays the state out for the wallet at `path` (legacy file `legacy`, its bytes `bytes`).
    std::function<void(const fs::path& path, const fs::path& legacy, const std::string& bytes)> lay_out;
    //! The wallet is whole under its name afterwards: the legacy file back (or never gone), or migrated.
    enum class End { LEGACY, MIGRATED, LEFT_ALONE } end;
    //! Paths (relative to the wallet directory, "%s" for the wallet's name) that must stay.
    std::vector<std::string> kept;
};

TEST_F(MigrationRecoveryTest, EachStateALoadFindsIsSettled)
{
    const auto staging{[](const fs::path& legacy) {
        return fs::path{legacy.parent_path()} / PathFromUtf8String(PathToUtf8String(legacy.filename()) + ".migrating");
    }};
    const auto copy_temporary{[](const fs::path& dest) {
        return fs::path{dest.parent_path()} / PathFromUtf8String(PathToUtf8String(dest.filename()) + ".migration-copy");
    }};
    const std::vector<State> states{
        {"the backup's copy cut off, the legacy file untouched", false,
         [&](const fs::path& path, const fs::path& legacy, const std::string&) {
             WriteMark(legacy, "");
             WriteTextFile(copy_temporary(path / BACKUP), SECRET);
         },
         State::End::LEGACY, {}},
        {"rolled back but the backup never copied back: the new file removed", false,
         [&](const fs::path& path, const fs::path& legacy, const std::string& bytes) {
             BackedUpAndGone(path, legacy, bytes);
         },
         State::End::LEGACY, {"%s/w_1.legacy.bak"}},
        {"the undo's copy over the new file cut off", false,
         [&](const fs::path& path, const fs::path& legacy, const std::string& bytes) {
             BackedUpAndGone(path, legacy, bytes);
             WriteSQLiteWallet(path, /*committed=*/false);
             WriteTextFile(copy_temporary(legacy), bytes.substr(0, 4096) + SECRET);
         },
         State::End::LEGACY, {"%s/w_1.legacy.bak"}},
        {"committed, the mark not yet removed", false,
         [&](const fs::path& path, const fs::path& legacy, const std::string& bytes) {
             BackedUpAndGone(path, legacy, bytes);
             WriteSQLiteWallet(path, /*committed=*/true);
         },
         State::End::MIGRATED, {"%s/w_1.legacy.bak"}},
        {"committed, the staging folder left holding the stand-in of a probe whose removal was refused", false,
         [&](const fs::path& path, const fs::path& legacy, const std::string& bytes) {
             BackedUpAndGone(path, legacy, bytes);
             WriteSQLiteWallet(path, /*committed=*/true);
             fs::create_directory(staging(legacy));
             WriteTextFile(staging(legacy) / ".migration-staging", "staging folder of the migration of wallet.dat\n");
             // As a probe leaves it when its own removal is refused and its process ends: under a
             // recorded hidden name (the record is what removes it, never the look of the name).
             util::AnonymousFile::SetRecordFolder(Dir() / "hiddennames");
             const pid_t pid{::fork()};
             ASSERT_GE(pid, 0);
             if (pid == 0) {
                 const std::optional<util::AnonymousFile> probe{util::AnonymousFile::Create(staging(legacy) / "writability-probe", /*allow_unnamed=*/false)};
                 ::_exit(probe ? 0 : 1);
             }
             int status{0};
             ASSERT_EQ(::waitpid(pid, &status, 0), pid);
             ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
             ASSERT_EQ(std::distance(fs::directory_iterator(staging(legacy)), fs::directory_iterator()), 2);
         },
         State::End::MIGRATED, {"%s/w_1.legacy.bak"}},
        {"a side wallet's folder made, its mark not yet written", false,
         [&](const fs::path& path, const fs::path& legacy, const std::string&) {
             WriteMark(legacy, "side " + PathToUtf8String(path.filename()) + "_watchonly\n");
             fs::create_directory(SideOf(path));
         },
         State::End::LEGACY, {}},
        {"a folder named like a side wallet that the mark does not list", false,
         [&](const fs::path& path, const fs::path& legacy, const std::string&) {
             WriteMark(legacy, "");
             fs::create_directory(SideOf(path));
             WriteTextFile(SideOf(path) / "notes.txt", "mine");
         },
         State::End::LEGACY, {"%s_watchonly/notes.txt"}},
        {"a listed side folder holding a user's file", false,
         [&](const fs::path& path, const fs::path& legacy, const std::string&) {
             WriteMark(legacy, "side " + PathToUtf8String(path.filename()) + "_watchonly\n");
             fs::create_directory(SideOf(path));
             WriteTextFile(SideOf(path) / "notes.txt", "mine");
         },
         State::End::LEGACY, {"%s_watchonly/notes.txt"}},
        {"the staging folder made, its mark not yet written", false,
         [&](const fs::path&, const fs::path& legacy, const std::string&) {
             WriteMark(legacy, "");
             fs::create_directory(staging(legacy));
         },
         State::End::LEGACY, {}},
        {"a bare file's undo cut off after the new file went", true,
         [&](const fs::path& path, const fs::path& legacy, const std::string& bytes) {
             WriteMark(legacy, "");
             fs::remove(legacy);
             WriteTextFile(staging(legacy), bytes);
             fs::create_directory(path);
             WriteTextFile(path / ".migration-staging", "staging folder of the migration of " + PathToUtf8String(legacy.filename()) + "\n");
             WriteTextFile(path / ".tmp_4242", "");
             WriteTextFile(path.parent_path() / BACKUP, bytes);
         },
         State::End::LEGACY, {"w_1.legacy.bak"}},
        {"a bare file's undo cut off after the new folder went", true,
         [&](const fs::path&, const fs::path& legacy, const std::string& bytes) {
             WriteMark(legacy, "");
             fs::remove(legacy);
             WriteTextFile(staging(legacy), bytes);
         },
         State::End::LEGACY, {}},
        {"a bare file's uncommitted new folder, the legacy file gone but for the backup inside", true,
         [&](const fs::path& path, const fs::path& legacy, const std::string& bytes) {
             WriteMark(legacy, "");
             fs::remove(legacy);
             fs::create_directory(path);
             WriteSQLiteWallet(path, /*committed=*/false);
             WriteTextFile(path / BACKUP, bytes);
         },
         State::End::LEGACY, {"w_1.legacy.bak"}},
        {"a bare file's new folder holding a user's file", true,
         [&](const fs::path& path, const fs::path& legacy, const std::string& bytes) {
             WriteMark(legacy, "");
             fs::remove(legacy);
             WriteTextFile(staging(legacy), bytes);
             fs::create_directory(path);
             WriteTextFile(path / "notes.txt", "mine");
         },
         State::End::LEFT_ALONE, {"%s/notes.txt", "%s.migrating", "%s.migration"}},
        {"a backup line out of the wallet folder", false,
         [&](const fs::path& path, const fs::path& legacy, const std::string& bytes) {
             WriteTextFile(fs::path{legacy.parent_path()} / "wallet.dat.migration",
                           "legacy wallet migration of wallet.dat\nbackup ../outside.bak\n");
             WriteTextFile(path.parent_path() / "outside.bak", bytes);
             fs::remove(legacy);
             WriteSQLiteWallet(path, /*committed=*/false);
         },
         State::End::LEFT_ALONE, {"outside.bak", "%s/wallet.dat.migration"}},
    };
    int n{0};
    for (const State& state : states) {
        SCOPED_TRACE(state.what);
        const std::string name{tinyformat::formatString("%s%d%s", state.bare ? "b" : "w", n++, state.bare ? ".dat" : "")};
        const fs::path path{Dir() / PathFromUtf8String(name)};
        const fs::path legacy{state.bare ? path : path / "wallet.dat"};
        if (!state.bare) fs::create_directories(path);
        const std::string bytes{WriteLegacyFile(legacy)};
        fs::remove(Dir() / "outside.bak");
        fs::remove(Dir() / BACKUP);
        state.lay_out(path, legacy, bytes);

        (void)RecoverInterruptedMigration(name, nullptr, /*context=*/nullptr, /*wait=*/false);
        util::AnonymousFile::SetRecordFolder({});

        const fs::path mark{PathFromUtf8String(PathToUtf8String(legacy) + ".migration")};
        switch (state.end) {
        case State::End::LEGACY:
            EXPECT_TRUE(fs::is_regular_file(legacy));
            if (fs::is_regular_file(legacy)) {
                EXPECT_EQ(ReadTextFile(legacy), bytes);
            }
            EXPECT_FALSE(Exists(mark));
            EXPECT_FALSE(Exists(staging(legacy)));
            break;
        case State::End::MIGRATED:
            EXPECT_TRUE(IsSQLiteFile(SQLiteDataFilePath(path)));
            EXPECT_FALSE(Exists(mark));
            EXPECT_FALSE(Exists(staging(legacy)));
            break;
        case State::End::LEFT_ALONE:
            EXPECT_FALSE(IsBDBFile(SQLiteDataFilePath(path)));
            break;
        }
        if (state.end != State::End::LEFT_ALONE) {
            for (const fs::path& temporary : {copy_temporary(legacy), copy_temporary(path / BACKUP)}) {
                EXPECT_FALSE(Exists(temporary)) << PathToUtf8String(temporary);
            }
        }
        const auto expand{[&](const std::string& text) {
            const size_t at{text.find("%s")};
            return Dir() / PathFromUtf8String(at == std::string::npos ? text : text.substr(0, at) + name + text.substr(at + 2));
        }};
        if (state.end == State::End::LEGACY) {
            const bool user_side{std::any_of(state.kept.begin(), state.kept.end(),
                                             [](const std::string& k) { return k.starts_with("%s_watchonly"); })};
            EXPECT_EQ(Exists(SideOf(path)), user_side);
        }
        for (const std::string& kept : state.kept) EXPECT_TRUE(Exists(expand(kept))) << kept;
    }
}

/** "<device>:<inode>" of a folder, as a mark of this version records a side wallet's. */
std::string FolderNode(const fs::path& dir)
{
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0) return "none";
    return tinyformat::formatString("%u:%u", static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
}

// A mark that says what was migrated is recovered by what it says, whatever name the load is given,
// and a side folder goes only when its identity is the one the mark recorded.
TEST_F(MigrationRecoveryTest, AMarkThatRecordsTheWalletIsRecoveredByItsRecord)
{
    const fs::path legacy{Dir() / "wallet.dat"};
    const std::string bytes{WriteLegacyFile(legacy)};
    const auto mark_text{[&](const std::string& backup, const std::string& extra) {
        return "legacy wallet migration of wallet.dat\nbackup " + backup + "\nkind folder\npath " + PathToUtf8String(Dir()) +
               "\nside default_wallet_watchonly\n" + extra;
    }};
    const fs::path mark{Dir() / "wallet.dat.migration"};
    const fs::path side{Dir() / "default_wallet_watchonly"};
    // What a kill inside the side wallet's database creation leaves: no wallet file any load takes.
    const auto half_made_side{[&]() {
        fs::create_directory(side);
        WriteTextFile(side / ".migration-side", "side wallet of the migration of " + PathToUtf8String(Dir()) + "\nmade 00c0ffee00c0ffee\n");
        WriteTextFile(side / "wallet.dat", std::string{"SQLite format 3"} + '\0' + std::string(600, 'x'));
    }};

    for (const std::string spelling : {"wallet.dat", ""}) {
        SCOPED_TRACE("the default wallet's storage moved, uncommitted, recovered as " + spelling);
        WriteTextFile(Dir() / BACKUP, bytes);
        fs::remove(legacy);
        WriteSQLiteWallet(Dir(), /*committed=*/false);
        WriteTextFile(mark, mark_text(BACKUP, ""));
        half_made_side();
        WriteTextFile(mark, mark_text(BACKUP, "made " + FolderNode(side) + " 00c0ffee00c0ffee default_wallet_watchonly\n"));

        (void)RecoverInterruptedMigration(spelling, nullptr, /*context=*/nullptr, /*wait=*/false);

        ASSERT_TRUE(fs::is_regular_file(legacy));
        EXPECT_TRUE(ReadTextFile(legacy) == bytes);
        EXPECT_FALSE(Exists(mark));
        EXPECT_FALSE(Exists(Dir() / "wallet.dat.migrating"));
        EXPECT_FALSE(Exists(side));
        EXPECT_TRUE(Exists(Dir() / BACKUP));
        fs::remove(Dir() / BACKUP);
    }

    {
        SCOPED_TRACE("a side folder of another identity, without the recorded token, stays");
        half_made_side();
        WriteTextFile(mark, mark_text(BACKUP, "made 1:2 0123456789abcdef default_wallet_watchonly\n"));
        (void)RecoverInterruptedMigration("", nullptr, /*context=*/nullptr, /*wait=*/false);
        EXPECT_FALSE(Exists(mark));
        EXPECT_TRUE(Exists(side / "wallet.dat"));
        fs::remove_all(side);
    }
    {
        SCOPED_TRACE("a copy of the side folder made (another identity) holding its token goes");
        half_made_side();
        WriteTextFile(mark, mark_text(BACKUP, "made 1:2 00c0ffee00c0ffee default_wallet_watchonly\n"));
        (void)RecoverInterruptedMigration("", nullptr, /*context=*/nullptr, /*wait=*/false);
        EXPECT_FALSE(Exists(mark));
        EXPECT_FALSE(Exists(side));
    }
    {
        SCOPED_TRACE("a side folder listed free and left empty by a kill goes");
        fs::create_directory(side);
        WriteTextFile(mark, mark_text(BACKUP, ""));
        (void)RecoverInterruptedMigration("wallet.dat", nullptr, /*context=*/nullptr, /*wait=*/false);
        EXPECT_FALSE(Exists(mark));
        EXPECT_FALSE(Exists(side));
    }
    for (const std::string& cut : {std::string{}, std::string{"side wallet of the mig"}, "side wallet of the migration of " + PathToUtf8String(Dir()) + "\nmade 00c0"}) {
        SCOPED_TRACE("a side folder of the recorded identity holding only its mark, cut short by a kill, goes: " + cut);
        fs::create_directory(side);
        WriteTextFile(side / ".migration-side", cut);
        WriteTextFile(mark, mark_text(BACKUP, "made " + FolderNode(side) + " 00c0ffee00c0ffee default_wallet_watchonly\n"));
        (void)RecoverInterruptedMigration("", nullptr, /*context=*/nullptr, /*wait=*/false);
        EXPECT_FALSE(Exists(mark));
        EXPECT_FALSE(Exists(side));
        fs::remove_all(side);
    }
    {
        SCOPED_TRACE("an empty backup line names no file of the folder: the mark and all it names are left alone");
        fs::create_directory(side);
        WriteTextFile(mark, mark_text("", ""));
        (void)RecoverInterruptedMigration("", nullptr, /*context=*/nullptr, /*wait=*/false);
        EXPECT_TRUE(Exists(mark));
        EXPECT_TRUE(Exists(side));
        EXPECT_TRUE(ReadTextFile(legacy) == bytes);
    }
}

// Forged marks beside a legacy wallet that is whole: the recovery removes the mark, and no folder that
// the mark names but the migration did not make, however its line is put.
TEST_F(MigrationRecoveryTest, AForgedMarkRemovesNoWalletItDidNotMake)
{
    const fs::path path{Dir() / "w"};
    fs::create_directories(path);
    const fs::path legacy{path / "wallet.dat"};
    const std::string bytes{WriteLegacyFile(legacy)};
    const fs::path outside{fs::path{Dir().parent_path()} / PathFromUtf8String(PathToUtf8String(Dir().filename()) + "_outside")};
    const fs::path user_side{Dir() / "w_watchonly"};
    constexpr const char* TOKEN{"0123456789abcdef"};
    struct Forged {
        const char* what;
        fs::path folder;
        //! The mark's lines after its first, given the folder's identity.
        std::function<std::string(const std::string& identity)> lines;
        //! Whether the folder holds a side wallet's mark with the token.
        bool side_mark;
    };
    const std::vector<Forged> table{
        {"a mark of an earlier version listing a wallet outside the wallets folder", outside,
         [&](const std::string&) { return "backup " + std::string{BACKUP} + "\nside " + PathToUtf8String(outside) + "\n"; }, false},
        {"a made line of the outside wallet's identity and token", outside,
         [&](const std::string& identity) {
             return "backup " + std::string{BACKUP} + "\nkind folder\npath " + PathToUtf8String(path) + "\nmade " + identity + " " +
                    TOKEN + " " + PathToUtf8String(outside) + "\n";
         },
         true},
        {"a mark of an earlier version listing the user's wallet named like the side wallet", user_side,
         [&](const std::string&) { return "backup " + std::string{BACKUP} + "\nside w_watchonly\n"; }, false},
        {"a made line of the identity of the user's wallet named like the side wallet, without its token", user_side,
         [&](const std::string& identity) {
             return "backup " + std::string{BACKUP} + "\nkind folder\npath " + PathToUtf8String(path) + "\nside w_watchonly\nmade " +
                    identity + " " + TOKEN + " w_watchonly\n";
         },
         false},
    };
    for (const Forged& forged : table) {
        SCOPED_TRACE(forged.what);
        fs::create_directories(forged.folder);
        // A wallet without private keys: what a side wallet is, and what the recovery would remove.
        WriteSQLiteWallet(forged.folder, /*committed=*/true);
        if (forged.side_mark) {
            WriteTextFile(forged.folder / ".migration-side",
                          "side wallet of the migration of " + PathToUtf8String(path) + "\nmade " + TOKEN + "\n");
        }
        WriteTextFile(path / "wallet.dat.migration", "legacy wallet migration of wallet.dat\n" + forged.lines(FolderNode(forged.folder)));

        (void)RecoverInterruptedMigration("w", nullptr, /*context=*/nullptr, /*wait=*/false);

        EXPECT_TRUE(IsSQLiteFile(SQLiteDataFilePath(forged.folder)));
        EXPECT_TRUE(ReadTextFile(legacy) == bytes);
        EXPECT_FALSE(Exists(path / "wallet.dat.migration"));
        fs::remove_all(forged.folder);
    }
}

TEST_F(MigrationRecoveryTest, EverySpellingOfAWalletHasOneCanonicalName)
{
    fs::create_directories(Dir() / "lw");
    fs::create_directories(Dir() / "sub" / "w");
    WriteLegacyFile(Dir() / "wallet.dat");
    WriteLegacyFile(Dir() / "s1.dat");
    WriteLegacyFile(Dir() / "lw" / "wallet.dat");
    fs::create_directory_symlink(Dir() / "lw", Dir() / "lw_link");
    fs::create_symlink(Dir() / "lw" / "wallet.dat", Dir() / "lw_file_link");
    fs::create_symlink(Dir() / "s1.dat", Dir() / "s1_link");
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", ""},
        {"wallet.dat", ""},
        {PathToUtf8String(Dir()), ""},
        {"lw", "lw"},
        {"./lw", "lw"},
        {"lw/", "lw"},
        {"lw/.", "lw"},
        {"sub/../lw", "lw"},
        {PathToUtf8String(Dir() / "lw"), "lw"},
        {"sub//w/", "sub/w"},
        {"s1.dat", "s1.dat"},
        {"./s1.dat", "s1.dat"},
        {"s1_link", "s1.dat"},
        {"new_one", "new_one"},
        // A folder wallet's data file, by its path or a link, is the folder's wallet.
        {"lw/wallet.dat", "lw"},
        {"./lw/wallet.dat", "lw"},
        {PathToUtf8String(Dir() / "lw" / "wallet.dat"), "lw"},
        {"lw_file_link", "lw"},
        {"lw_link", "lw"},
        {"lw_link/wallet.dat", "lw"},
        // Only an existing file is a data file: a folder not yet made keeps its name.
        {"new_one/wallet.dat", "new_one/wallet.dat"},
    };
    for (const auto& [spelling, canonical] : cases) {
        EXPECT_EQ(CanonicalWalletName(spelling), canonical) << spelling;
    }
    // A folder named "wallet.dat" is a wallet of that name, not the default wallet.
    fs::remove(Dir() / "wallet.dat");
    fs::create_directory(Dir() / "wallet.dat");
    EXPECT_EQ(CanonicalWalletName("wallet.dat"), "wallet.dat");
    // Outside the wallet directory: its canonical absolute path.
    const fs::path outside{fs::path{Dir().parent_path()} / PathFromUtf8String(PathToUtf8String(Dir().filename()) + "_outside")};
    fs::create_directories(outside);
    EXPECT_EQ(CanonicalWalletName(PathToUtf8String(outside) + "/"), PathToUtf8String(fs::canonical(outside)));
    fs::remove_all(outside);
}

} // namespace
} // namespace wallet
