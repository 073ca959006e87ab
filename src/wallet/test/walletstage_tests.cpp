// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/walletstage.h>

#include <test/lib/scratch_dir.h>
#include <tinyformat.h>
#include <wallet/db.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace wallet {
namespace {

/** The number of a process that has ended (a child that exited and was reaped). */
pid_t EndedProcess()
{
    const pid_t child{::fork()};
    if (child == 0) ::_exit(0);
    int status{0};
    ::waitpid(child, &status, 0);
    return child;
}

void WriteFile(const fs::path& path, const std::string& text)
{
    std::ofstream{path, std::ios::binary} << text;
}

std::string Mark(pid_t pid) { return tinyformat::formatString("staged wallet of process %d\n", pid); }

TEST(StagedWalletTest, OnlyAMarkedFolderOfAnEndedMakerIsRemoved)
{
    const ScratchDir dir{"vessaro_stage_"};
    const pid_t ended{EndedProcess()};
    const pid_t live{1};
    const fs::path wallet{dir.path() / "w"};
    const fs::path existing{dir.path() / "e"};
    fs::create_directories(existing);
    WriteFile(existing / "wallet.dat", "kept");
    const auto beside{[&](pid_t pid) { return dir.path() / PathFromUtf8String(tinyformat::formatString(".w.staged-%d-0000abcd", pid)); }};
    const auto inside{[&](pid_t pid) { return existing / PathFromUtf8String(tinyformat::formatString(".staged-%d-0000abcd", pid)); }};
    const struct {
        const char* what;
        fs::path folder;
        std::optional<std::string> mark; //!< the mark's text, none for no mark file
        bool data;                       //!< a data file in the folder
        bool removed;
    } cases[]{
        {"marked, maker ended", beside(ended), Mark(ended), true, true},
        {"marked, maker alive", beside(live), Mark(live), true, false},
        {"unmarked with a data file", dir.path() / PathFromUtf8String(tinyformat::formatString(".w.staged-%d-0000abce", ended)), std::nullopt, true, false},
        {"a part of its mark only", dir.path() / PathFromUtf8String(tinyformat::formatString(".w.staged-%d-0000abcf", ended)), "staged wal", false, true},
        {"empty", dir.path() / PathFromUtf8String(tinyformat::formatString(".w.staged-%d-0000abd0", ended)), std::nullopt, false, true},
        {"mark names another maker", dir.path() / PathFromUtf8String(tinyformat::formatString(".w.staged-%d-0000abd1", ended)), Mark(live), true, false},
        {"another wallet's folder", dir.path() / PathFromUtf8String(tinyformat::formatString(".x.staged-%d-0000abcd", ended)), Mark(ended), true, false},
        {"no staged name", dir.path() / "w-copy", Mark(ended), true, false},
        {"inside the wallet's folder", inside(ended), Mark(ended), true, true},
    };
    for (const auto& c : cases) {
        fs::create_directories(c.folder);
        if (c.mark) WriteFile(c.folder / STAGED_WALLET_MARK, *c.mark);
        if (c.data) WriteFile(c.folder / "wallet.dat", "data");
    }
    // A mark left in a published folder, and a data file beside the leftovers: only the mark goes.
    WriteFile(existing / STAGED_WALLET_MARK, Mark(ended));
    RemoveStagedLeftovers(wallet);
    RemoveStagedLeftovers(existing);
    for (const auto& c : cases) {
        EXPECT_EQ(fs::exists(c.folder), !c.removed) << c.what;
    }
    EXPECT_FALSE(fs::exists(existing / STAGED_WALLET_MARK));
    EXPECT_TRUE(fs::exists(existing / "wallet.dat"));
}

TEST(StagedWalletTest, PublishPutsTheWholeWalletInPlaceAndNeverReplacesOne)
{
    const ScratchDir dir{"vessaro_stage_"};
    bilingual_str error;
    // A new folder: the staged one becomes it, without its mark; nothing staged is left.
    {
        std::optional<StagedWallet> staged{StagedWallet::Begin(dir.path() / "sub" / "new", error)};
        ASSERT_TRUE(staged) << error.original;
        EXPECT_TRUE(IsStagedWalletFolder(staged->Folder()));
        WriteFile(staged->Folder() / "wallet.dat", "new");
        ASSERT_TRUE(staged->Publish(error)) << error.original;
    }
    EXPECT_TRUE(fs::exists(dir.path() / "sub" / "new" / "wallet.dat"));
    EXPECT_FALSE(fs::exists(dir.path() / "sub" / "new" / STAGED_WALLET_MARK));
    // An existing folder with other files: only the data file moves in, the staged folder goes.
    fs::create_directories(dir.path() / "old");
    WriteFile(dir.path() / "old" / "other", "other");
    {
        std::optional<StagedWallet> staged{StagedWallet::Begin(dir.path() / "old", error)};
        ASSERT_TRUE(staged) << error.original;
        WriteFile(staged->Folder() / "wallet.dat", "into");
        ASSERT_TRUE(staged->Publish(error)) << error.original;
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path() / "old")) names.push_back(PathToUtf8String(entry.path().filename()));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"other", "wallet.dat"}));
    // A name taken while the wallet was made, as a folder or as a data file: refused, the other one
    // kept, and the staged folder removed when the attempt ends.
    for (const bool as_folder : {true, false}) {
        const fs::path target{dir.path() / (as_folder ? "taken_folder" : "taken_file")};
        if (!as_folder) fs::create_directories(target);
        fs::path folder;
        {
            std::optional<StagedWallet> staged{StagedWallet::Begin(target, error)};
            ASSERT_TRUE(staged) << error.original;
            folder = staged->Folder();
            WriteFile(folder / "wallet.dat", "late");
            fs::create_directories(target);
            WriteFile(target / "wallet.dat", "first");
            EXPECT_FALSE(staged->Publish(error));
            EXPECT_EQ(error.original, "Failed to create database path '" + PathToUtf8String(target) + "'. Database already exists.");
        }
        EXPECT_FALSE(fs::exists(folder)) << as_folder;
        std::ifstream in{target / "wallet.dat"};
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>{in}, {}), "first") << as_folder;
    }
}

} // namespace
} // namespace wallet
