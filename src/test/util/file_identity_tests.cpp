// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <test/lib/scratch_dir.h>
#include <util/file_identity.h>
#include <util/fs.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

using util::FileIdentity;

FileIdentity::Node StatNode(const fs::path& path)
{
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path.native();
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

void MakeFile(const fs::path& path)
{
    std::ofstream{path.native()} << "x";
}

class FileIdentityTest : public testing::Test
{
protected:
    FileIdentityTest()
    {
        fs::create_directories(m_dir / "w");
        fs::create_directories(m_dir / "sub");
        fs::create_directories(m_dir / "other");
        MakeFile(m_dir / "w" / "wallet.dat");
        MakeFile(m_dir / "w" / "other.dat");
        MakeFile(m_dir / "other" / "wallet.dat");
        fs::create_directory_symlink(m_dir / "w", m_dir / "link");
        fs::create_hard_link(m_dir / "w" / "wallet.dat", m_dir / "hard.dat");
    }

    ScratchDir m_dir;
    //! The standard library's own resolution of the scratch folder, which may lie behind a link.
    const fs::path m_base{fs::canonical(m_dir.path())};
};

TEST_F(FileIdentityTest, EverySpellingOfAFileOrFolderIsTheSameFileAndOthersAreNot)
{
    struct Case {
        fs::path path;
        std::string canonical; //!< below the resolved scratch folder
        fs::path same_node_as;
    };
    const std::vector<Case> cases{
        {m_dir / "w" / "wallet.dat", "w/wallet.dat", m_dir / "w" / "wallet.dat"},
        {m_dir / "w" / "." / "wallet.dat", "w/wallet.dat", m_dir / "w" / "wallet.dat"},
        {m_dir / "sub" / ".." / "w" / "wallet.dat", "w/wallet.dat", m_dir / "w" / "wallet.dat"},
        {m_dir / "link" / "wallet.dat", "w/wallet.dat", m_dir / "w" / "wallet.dat"},
        {PathFromUtf8String(PathToUtf8String(m_dir.path()) + "//w//wallet.dat"), "w/wallet.dat", m_dir / "w" / "wallet.dat"},
        // A hard link has a path of its own and the file's device and inode.
        {m_dir / "hard.dat", "hard.dat", m_dir / "w" / "wallet.dat"},
        {m_dir / "w", "w", m_dir / "w"},
        {m_dir / "w" / "", "w", m_dir / "w"},
        {m_dir / "w" / ".", "w", m_dir / "w"},
        {m_dir / "w" / "." / "", "w", m_dir / "w"},
        {m_dir / "link", "w", m_dir / "w"},
        {m_dir / "link" / "", "w", m_dir / "w"},
    };
    const FileIdentity file{FileIdentity::Of(m_dir / "w" / "wallet.dat")};
    const FileIdentity folder{FileIdentity::Of(m_dir / "w")};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.native());
        const FileIdentity id{FileIdentity::Of(c.path)};
        EXPECT_EQ(id.CanonicalPath(), (m_base / PathFromUtf8String(c.canonical)).native());
        ASSERT_TRUE(id.FileNode());
        EXPECT_EQ(*id.FileNode(), StatNode(c.same_node_as));
        const bool is_file{c.same_node_as.filename() == "wallet.dat"};
        EXPECT_EQ(id.SameAs(file), is_file);
        EXPECT_EQ(file.SameAs(id), is_file);
        EXPECT_EQ(id.SameAs(folder), !is_file);
    }
    for (const fs::path& other : {m_dir / "w" / "other.dat", m_dir / "other" / "wallet.dat", m_dir / "other"}) {
        EXPECT_FALSE(FileIdentity::Of(other).SameAs(file)) << other.native();
        EXPECT_FALSE(FileIdentity::Of(other).SameAs(folder)) << other.native();
    }
}

TEST_F(FileIdentityTest, AFileMadeAfterItsIdentityIsKnownByItsPathAndOnceRefreshedByItsNode)
{
    const fs::path file{m_dir / "new" / "wallet.dat"};
    FileIdentity before{FileIdentity::Of(m_dir / "new" / "." / "wallet.dat")};
    EXPECT_FALSE(before.FileNode());
    EXPECT_EQ(before.CanonicalPath(), (m_base / "new" / "wallet.dat").native());
    // Links are resolved as far as the path exists: ".." after a link leaves the folder it leads to.
    EXPECT_TRUE(FileIdentity::Of(m_dir / "link" / ".." / "new" / "wallet.dat").SameAs(before));

    fs::create_directories(m_dir / "new");
    MakeFile(file);
    fs::create_hard_link(file, m_dir / "new_hard.dat");
    const FileIdentity after{FileIdentity::Of(file)};
    const FileIdentity hard{FileIdentity::Of(m_dir / "new_hard.dat")};
    EXPECT_TRUE(after.SameAs(before));
    EXPECT_FALSE(hard.SameAs(before));
    before.Refresh();
    ASSERT_TRUE(before.FileNode());
    EXPECT_EQ(*before.FileNode(), StatNode(file));
    EXPECT_TRUE(hard.SameAs(before));

    // A key that is no path is never looked up.
    FileIdentity key{"name:x", std::nullopt};
    key.Refresh();
    EXPECT_FALSE(key.FileNode());
    EXPECT_FALSE(key.SameAs(before));
    EXPECT_TRUE(key.SameAs(FileIdentity{"name:x", std::nullopt}));
}

} // namespace
