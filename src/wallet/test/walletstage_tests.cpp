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

#include <fcntl.h>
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
std::string WholeMark(pid_t pid, const std::string& leaf) { return Mark(pid) + "whole, to be put in place as " + leaf + "\n"; }

std::string ReadText(const fs::path& path)
{
    std::ifstream in{path, std::ios::binary};
    return std::string(std::istreambuf_iterator<char>{in}, {});
}

/** A process that holds the lock of a mark as a live maker does, whatever pid the mark names (as a
 *  maker in another pid namespace would look): until it is destroyed. */
class LiveMaker
{
public:
    explicit LiveMaker(const fs::path& mark)
    {
        int ready[2], stop[2];
        EXPECT_EQ(::pipe(ready), 0);
        EXPECT_EQ(::pipe(stop), 0);
        m_child = ::fork();
        if (m_child == 0) {
            ::close(ready[0]);
            ::close(stop[1]);
            const int fd{::open(mark.c_str(), O_RDWR)};
            struct flock lock{};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            const char held{fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) == 0 ? '1' : '0'};
            (void)!::write(ready[1], &held, 1);
            char byte;
            (void)!::read(stop[0], &byte, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(stop[0]);
        char held{'0'};
        EXPECT_EQ(::read(ready[0], &held, 1), 1);
        EXPECT_EQ(held, '1');
        ::close(ready[0]);
        m_stop = stop[1];
    }
    ~LiveMaker()
    {
        ::close(m_stop);
        int status{0};
        ::waitpid(m_child, &status, 0);
    }

private:
    pid_t m_child{-1};
    int m_stop{-1};
};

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
        {"marked by a live pid nobody holds the mark of", beside(live), Mark(live), true, true},
        {"unmarked with a data file", dir.path() / PathFromUtf8String(tinyformat::formatString(".w.staged-%d-0000abce", ended)), std::nullopt, true, false},
        {"only a mark that is no mark", dir.path() / PathFromUtf8String(tinyformat::formatString(".w.staged-%d-0000abcf", ended)), "staged wal", false, false},
        {"only a mark of another maker", dir.path() / PathFromUtf8String(tinyformat::formatString(".w.staged-%d-0000abd2", ended)), Mark(live), false, false},
        {"only an empty mark", dir.path() / PathFromUtf8String(tinyformat::formatString(".w.staged-%d-0000abd3", ended)), "", false, true},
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

TEST(StagedWalletTest, ALiveMakersFolderIsNeverTouched)
{
    const ScratchDir dir{"vessaro_stage_"};
    const fs::path wallet{dir.path() / "w"};
    bilingual_str error;
    // Made by this process: neither a clean-up of the name nor an open of the staged folder by its
    // own name (as a wallet of that name) takes anything of it.
    std::optional<StagedWallet> staged{StagedWallet::Begin(wallet, error)};
    ASSERT_TRUE(staged) << error.original;
    WriteFile(staged->Folder() / "wallet.dat", "new");
    RemoveStagedLeftovers(wallet);
    RemoveStagedLeftovers(staged->Folder());
    EXPECT_EQ(ReadText(staged->Folder() / STAGED_WALLET_MARK), Mark(::getpid()));
    EXPECT_TRUE(fs::exists(staged->Folder() / "wallet.dat"));
    ASSERT_TRUE(staged->Publish(error)) << error.original;
    EXPECT_EQ(ReadText(wallet / "wallet.dat"), "new");

    // Made by another process whose pid the mark names as one that has ended: its lock says it lives.
    const pid_t ended{EndedProcess()};
    const fs::path other{dir.path() / PathFromUtf8String(tinyformat::formatString(".v.staged-%d-00001234", ended))};
    fs::create_directories(other);
    WriteFile(other / STAGED_WALLET_MARK, Mark(ended));
    WriteFile(other / "wallet.dat", "theirs");
    {
        const LiveMaker maker{other / STAGED_WALLET_MARK};
        RemoveStagedLeftovers(dir.path() / "v");
        EXPECT_TRUE(fs::exists(other / "wallet.dat"));
        EXPECT_TRUE(fs::exists(other / STAGED_WALLET_MARK));
    }
    RemoveStagedLeftovers(dir.path() / "v");
    EXPECT_FALSE(fs::exists(other));
}

TEST(StagedWalletTest, AWholeWalletOfAnEndedMakerIsPutInPlace)
{
    const ScratchDir dir{"vessaro_stage_"};
    const pid_t ended{EndedProcess()};
    const auto staged_beside{[&](const std::string& name, const std::string& leaf) {
        const fs::path folder{dir.path() / PathFromUtf8String(tinyformat::formatString(".%s.staged-%d-0000abcd", name, ended))};
        fs::create_directories(folder);
        WriteFile(folder / STAGED_WALLET_MARK, WholeMark(ended, leaf));
        WriteFile(folder / "wallet.dat", "whole " + name);
        return folder;
    }};
    // Beside a free name, and beside the empty folder a publication cut off between its two steps
    // leaves: the folder becomes the wallet's, without its mark.
    fs::create_directories(dir.path() / "cut");
    for (const char* const leaf : {"free", "cut"}) {
        const std::string name{leaf};
        const fs::path folder{staged_beside(name, name)};
        RemoveStagedLeftovers(dir.path() / leaf);
        EXPECT_FALSE(fs::exists(folder)) << name;
        EXPECT_EQ(ReadText(dir.path() / leaf / "wallet.dat"), "whole " + name);
        EXPECT_FALSE(fs::exists(dir.path() / leaf / STAGED_WALLET_MARK)) << name;
    }
    // A name that holds something else, or a mark meant for another name: left as it is.
    fs::create_directories(dir.path() / "taken");
    WriteFile(dir.path() / "taken" / "other", "other");
    const fs::path kept{staged_beside("taken", "taken")};
    const fs::path misnamed{staged_beside("named", "another")};
    RemoveStagedLeftovers(dir.path() / "taken");
    RemoveStagedLeftovers(dir.path() / "named");
    EXPECT_EQ(ReadText(kept / "wallet.dat"), "whole taken");
    EXPECT_EQ(ReadText(misnamed / "wallet.dat"), "whole named");
    EXPECT_FALSE(fs::exists(dir.path() / "taken" / "wallet.dat"));
    EXPECT_FALSE(fs::exists(dir.path() / "named"));

    // Inside an existing folder: the data file moves in; one already linked in place (a kill between
    // the link and the removal of the staged name) is not a second wallet, and the staged name goes.
    for (const bool linked : {false, true}) {
        const fs::path wallet{dir.path() / (linked ? "linked" : "inside")};
        const fs::path folder{wallet / PathFromUtf8String(tinyformat::formatString(".staged-%d-0000abcd", ended))};
        fs::create_directories(folder / "database");
        WriteFile(folder / STAGED_WALLET_MARK, WholeMark(ended, "wallet.dat"));
        WriteFile(folder / "wallet.dat", "inside");
        WriteFile(folder / "database" / "log.0000000001", "log");
        if (linked) fs::create_hard_link(folder / "wallet.dat", wallet / "wallet.dat");
        RemoveStagedLeftovers(wallet);
        EXPECT_FALSE(fs::exists(folder)) << linked;
        EXPECT_EQ(ReadText(wallet / "wallet.dat"), "inside");
        EXPECT_EQ(fs::hard_link_count(wallet / "wallet.dat"), 1U);
    }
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
