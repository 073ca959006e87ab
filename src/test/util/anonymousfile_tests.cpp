// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <test/lib/files.h>
#include <test/lib/scratch_dir.h>
#include <util/anonymousfile.h>
#include <util/fs.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using util::AnonymousFile;
using Publication = AnonymousFile::Publication;

std::set<std::string> Names(const fs::path& dir)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().native());
    return names;
}

std::span<const std::byte> Bytes(std::string_view text) { return std::as_bytes(std::span{text}); }

/** Whether `name` looks like the hidden name a cut-off publication to "dump.txt" leaves. */
bool IsHiddenOfDump(const std::string& name)
{
    const std::string prefix{".dump.txt.vx-"};
    return name.size() == prefix.size() + 16 + 5 && name.starts_with(prefix) && name.ends_with(".part");
}

/** Both ways a file is made: unnamed, and under a hidden name where unnamed files are refused. */
class AnonymousFileTest : public ::testing::TestWithParam<bool>
{
protected:
    bool Unnamed() const { return GetParam(); }
    std::optional<AnonymousFile> Make(const fs::path& dest) const
    {
        std::optional<AnonymousFile> file{AnonymousFile::Create(dest, /*allow_unnamed=*/Unnamed())};
        if (file) {
            EXPECT_EQ(file->Unnamed(), Unnamed());
        }
        return file;
    }
    ScratchDir m_dir;
};

TEST_P(AnonymousFileTest, NothingUnderTheNameUntilPublished)
{
    const fs::path dest{m_dir / "dump.txt"};
    std::optional<AnonymousFile> file{Make(dest)};
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->Write(Bytes("secret ")));
    ASSERT_TRUE(file->Write(Bytes("keys\n")));
    // While it is written, the folder shows nothing, or only the hidden name.
    const std::set<std::string> during{Names(m_dir.path())};
    if (Unnamed()) {
        EXPECT_TRUE(during.empty());
    } else {
        ASSERT_EQ(during.size(), 1U);
        EXPECT_TRUE(IsHiddenOfDump(*during.begin())) << *during.begin();
    }
    ASSERT_TRUE(file->Publish(Publication::NoReplace));
    EXPECT_EQ(Names(m_dir.path()), std::set<std::string>{"dump.txt"});
    EXPECT_EQ(ReadTextFile(dest), "secret keys\n");
    struct stat st;
    ASSERT_EQ(::stat(dest.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600U);
    file.reset();
    // The published file stays when the object goes.
    EXPECT_EQ(ReadTextFile(dest), "secret keys\n");
}

TEST_P(AnonymousFileTest, DroppedUnpublishedLeavesNothing)
{
    const fs::path dest{m_dir / "dump.txt"};
    {
        std::optional<AnonymousFile> file{Make(dest)};
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->Write(Bytes("partial")));
    }
    EXPECT_TRUE(Names(m_dir.path()).empty());
}

TEST_P(AnonymousFileTest, PublicationToATakenName)
{
    // NoReplace keeps what stands there; Replace swaps a file in one step and refuses a folder.
    const fs::path dest{m_dir / "dump.txt"};
    WriteTextFile(dest, "old");
    {
        std::optional<AnonymousFile> file{Make(dest)};
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->Write(Bytes("new")));
        EXPECT_FALSE(file->Publish(Publication::NoReplace));
        EXPECT_EQ(errno, EEXIST);
    }
    EXPECT_EQ(ReadTextFile(dest), "old");
    EXPECT_EQ(Names(m_dir.path()), std::set<std::string>{"dump.txt"});
    {
        std::optional<AnonymousFile> file{Make(dest)};
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->Write(Bytes("new")));
        EXPECT_TRUE(file->Publish(Publication::Replace));
    }
    EXPECT_EQ(ReadTextFile(dest), "new");
    EXPECT_EQ(Names(m_dir.path()), std::set<std::string>{"dump.txt"});

    const fs::path folder{m_dir / "folder"};
    fs::create_directory(folder);
    {
        std::optional<AnonymousFile> file{Make(folder)};
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->Write(Bytes("new")));
        EXPECT_FALSE(file->Publish(Publication::Replace));
    }
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_EQ(Names(m_dir.path()), (std::set<std::string>{"dump.txt", "folder"}));
}

TEST_P(AnonymousFileTest, AKilledWriterLeavesNothingPastTheNextRun)
{
    // A child that writes and then dies without any clean-up stands for a kill.
    const fs::path dest{m_dir / "dump.txt"};
    const pid_t pid{::fork()};
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::optional<AnonymousFile> file{AnonymousFile::Create(dest, Unnamed())};
        if (!file || !file->Write(Bytes("every key"))) ::_exit(1);
        ::_exit(0);
    }
    int status{0};
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::set<std::string> left{Names(m_dir.path())};
    if (Unnamed()) {
        EXPECT_TRUE(left.empty());
    } else {
        ASSERT_EQ(left.size(), 1U);
        EXPECT_TRUE(IsHiddenOfDump(*left.begin()));
    }
    // The next run for the same name clears what the killed one left, and publishes.
    std::optional<AnonymousFile> file{Make(dest)};
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->Write(Bytes("whole")));
    ASSERT_TRUE(file->Publish(Publication::NoReplace));
    EXPECT_EQ(Names(m_dir.path()), std::set<std::string>{"dump.txt"});
}

INSTANTIATE_TEST_SUITE_P(Ways, AnonymousFileTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Unnamed" : "HiddenName"; });

TEST(AnonymousFileLeftovers, OnlyTheDestinationsOwnHiddenFilesGo)
{
    ScratchDir dir;
    const std::string kept[]{
        "dump.txt",                              // the user's own file
        ".dump.txt.vx-0123456789abcdeX.part",     // not hex
        ".dump.txt.vx-0123456789abcde.part",      // too short
        ".dump.txt.vx-0123456789abcdef.parts",    // other end
        ".other.txt.vx-0123456789abcdef.part",    // another destination's
        "dump.txt.vx-0123456789abcdef.part",      // not hidden
    };
    for (const std::string& name : kept) WriteTextFile(dir / fs::path{std::filesystem::path{name}}, "x");
    WriteTextFile(dir / ".dump.txt.vx-0123456789abcdef.part", "secret");
    fs::create_directory(dir / ".dump.txt.vx-fedcba9876543210.part"); // not a file: never removed
    AnonymousFile::RemoveLeftovers(dir / "dump.txt");
    std::set<std::string> expected{std::begin(kept), std::end(kept)};
    expected.insert(".dump.txt.vx-fedcba9876543210.part");
    EXPECT_EQ(Names(dir.path()), expected);
}

TEST(AnonymousFileCreate, FolderThatCannotHoldTheFile)
{
    ScratchDir dir;
    errno = 0;
    EXPECT_FALSE(AnonymousFile::Create(dir / "missing" / "dump.txt"));
    EXPECT_EQ(errno, ENOENT);
    if (::geteuid() != 0) { // permissions do not bind the superuser
        const fs::path ro{dir / "readonly"};
        fs::create_directory(ro);
        fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec);
        for (const bool unnamed : {true, false}) {
            errno = 0;
            EXPECT_FALSE(AnonymousFile::Create(ro / "dump.txt", unnamed));
            EXPECT_EQ(errno, EACCES);
        }
    }
}

TEST(PublishFileNoReplace, MovesOnlyToAFreeName)
{
    ScratchDir dir;
    WriteTextFile(dir / "a", "one");
    WriteTextFile(dir / "b", "two");
    EXPECT_FALSE(util::PublishFileNoReplace(dir / "a", dir / "b"));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ReadTextFile(dir / "b"), "two");
    EXPECT_TRUE(util::PublishFileNoReplace(dir / "a", dir / "c"));
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"b", "c"}));
    EXPECT_EQ(ReadTextFile(dir / "c"), "one");
}

} // namespace
