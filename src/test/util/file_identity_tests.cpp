// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <test/lib/files.h>
#include <test/lib/scratch_dir.h>
#include <util/file_identity.h>
#include <util/fs.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

TEST_F(FileIdentityTest, ADescriptorsIdentityIsTheFileItHasWhereverItsPathLeadsLater)
{
    const fs::path file{m_dir / "w" / "wallet.dat"};
    const FileIdentity::Node node{StatNode(file)};
    EXPECT_FALSE(FileIdentity::OfDescriptor(-1, file));
    const int fd{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
    ASSERT_GE(fd, 0);
    const std::optional<FileIdentity> identity{FileIdentity::OfDescriptor(fd, m_dir / "link" / "wallet.dat")};
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->Type(), FileIdentity::Kind::FILE);
    // Without a path it is known by its node alone: no canonical path names it.
    const std::optional<FileIdentity> nameless{FileIdentity::OfDescriptor(fd)};
    ASSERT_TRUE(nameless);
    EXPECT_TRUE(nameless->CanonicalPath().empty());
    EXPECT_TRUE(nameless->SameNodeAs(*identity));
    EXPECT_FALSE(nameless->SameNodeAs(FileIdentity{std::string{}, std::nullopt}));

    // Moved away, another file put in its place, the folder link repointed: still the file it has.
    fs::create_directories(m_dir / "moved");
    fs::rename(file, m_dir / "moved" / "wallet.dat");
    MakeFile(file);
    fs::remove(m_dir / "link");
    fs::create_directory_symlink(m_dir / "other", m_dir / "link");
    EXPECT_EQ(identity->FileNode(), node);
    EXPECT_EQ(identity->CanonicalPath(), (m_base / "w" / "wallet.dat").native());
    EXPECT_TRUE(FileIdentity::Of(m_dir / "moved" / "wallet.dat").SameAs(*identity));
    EXPECT_TRUE(FileIdentity::Of(m_dir / "hard.dat").SameAs(*identity));
    EXPECT_FALSE(FileIdentity::Of(m_dir / "link" / "wallet.dat").SameAs(*identity));
    // The path it was opened by names another file now: the same by path, not by node.
    EXPECT_TRUE(FileIdentity::Of(file).SameAs(*identity));
    EXPECT_FALSE(FileIdentity::Of(file).SameNodeAs(*identity));
    EXPECT_TRUE(FileIdentity::Of(m_dir / "moved" / "wallet.dat").SameNodeAs(*identity));
    for (const fs::path& at : {m_dir / "moved" / "wallet.dat", m_dir / "hard.dat"}) EXPECT_TRUE(identity->IsAt(at)) << at.native();
    for (const fs::path& not_at : {file, m_dir / "link" / "wallet.dat", m_dir / "none", m_dir / "w"}) {
        EXPECT_FALSE(identity->IsAt(not_at)) << not_at.native();
    }

    // Open, the file keeps its inode when its last name goes: a descriptor still tells it.
    fs::remove(m_dir / "moved" / "wallet.dat");
    fs::remove(m_dir / "hard.dat");
    const std::optional<FileIdentity> unnamed{FileIdentity::OfDescriptor(fd)};
    ASSERT_TRUE(unnamed);
    EXPECT_EQ(unnamed->FileNode(), node);
    EXPECT_TRUE(unnamed->SameNodeAs(*identity));
    ::close(fd);
    // A folder's descriptor, and a folder entry looked at without following its link.
    const int dir_fd{::open((m_dir / "w").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    ASSERT_GE(dir_fd, 0);
    const std::optional<FileIdentity> folder{FileIdentity::OfDescriptor(dir_fd)};
    ::close(dir_fd);
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->Type(), FileIdentity::Kind::FOLDER);
    EXPECT_TRUE(FileIdentity::Of(m_dir / "w").SameNodeAs(*folder));
    const std::optional<FileIdentity> link{FileIdentity::NodeAt(m_dir / "link", FileIdentity::Links::KEEP)};
    ASSERT_TRUE(link);
    EXPECT_EQ(link->Type(), FileIdentity::Kind::OTHER);
    EXPECT_EQ(FileIdentity::NodeAt(m_dir / "link")->Type(), FileIdentity::Kind::FOLDER);
    EXPECT_FALSE(FileIdentity::NodeAt(m_dir / "none"));
}

TEST_F(FileIdentityTest, AFileMadeOnTheInodeOfADeletedOneIsAnotherFile)
{
    // A file system that never gives a freed inode to a later file leaves nothing to tell apart here.
    const fs::path file{m_dir / "w" / "reborn.dat"};
    MakeFile(file);
    const FileIdentity before{FileIdentity::Of(file)};
    ASSERT_TRUE(before.FileNode());
    if (!before.BirthTime()) GTEST_SKIP() << "the file system records no birth time";
    fs::create_directories(m_dir / "aside");
    TakeFreeInodesBelow(m_dir / "w", before.FileNode()->second, m_dir / "aside");
    fs::remove(file);
    if (!MakeOnFreedInode(file, before.FileNode()->second, /*folder=*/false, m_dir / "aside")) {
        GTEST_SKIP() << "the file system did not give the freed inode to a later file";
    }
    MakeFile(file);
    const FileIdentity after{FileIdentity::Of(file)};
    EXPECT_EQ(after.FileNode(), before.FileNode());
    EXPECT_NE(after.BirthTime(), before.BirthTime());
    EXPECT_FALSE(before.IsAt(file));
    EXPECT_FALSE(after.SameNodeAs(before));
    EXPECT_FALSE(before.SameNodeAs(after));
    // Still the same path: a claim of a name is a claim of whatever file the name gets.
    EXPECT_TRUE(after.SameAs(before));
    EXPECT_FALSE(after.WithCanonicalPath("elsewhere").SameAs(before));
    // Without a birth time on one side (a record of an earlier version, or statx refused) the device
    // and inode alone tell.
    const FileIdentity recorded{before.CanonicalPath(), before.FileNode()};
    EXPECT_TRUE(recorded.SameNodeAs(after));
    EXPECT_TRUE(recorded.IsAt(file));
}

TEST(FileIdentityText, ARecordsNodeTextIsReadBackWithOrWithoutItsBirthTime)
{
    using Node = FileIdentity::Node;
    using Birth = FileIdentity::Birth;
    const FileIdentity born{"", Node{2049, 131074}, Birth{1767312000, 5}};
    const FileIdentity unborn{"", Node{2049, 131074}};
    EXPECT_EQ(born.NodeText(' '), "2049 131074 1767312000.000000005");
    EXPECT_EQ(born.NodeText(':'), "2049:131074:1767312000.000000005");
    EXPECT_EQ(unborn.NodeText(' '), "2049 131074");
    EXPECT_EQ(FileIdentity("", std::nullopt).NodeText(' '), "");
    const struct {
        std::string text;
        char separator;
        std::optional<Node> node; //!< none: not read
        std::optional<Birth> birth;
    } cases[]{
        {"2049 131074", ' ', Node{2049, 131074}, std::nullopt},
        {"2049:131074", ':', Node{2049, 131074}, std::nullopt},
        {"2049 131074 1767312000.000000005", ' ', Node{2049, 131074}, Birth{1767312000, 5}},
        {"18446744073709551615:18446744073709551615:0.999999999", ':', Node{UINT64_MAX, UINT64_MAX}, Birth{0, 999999999}},
        {"2049:131074", ' ', std::nullopt, std::nullopt},
        {"2049 131074 1767312000", ' ', std::nullopt, std::nullopt},
        {"2049 131074 1767312000.5", ' ', std::nullopt, std::nullopt},
        {"2049 131074 1767312000.0000000050", ' ', std::nullopt, std::nullopt},
        {"2049 131074 1767312000.00000000x", ' ', std::nullopt, std::nullopt},
        {"2049 131074 ", ' ', std::nullopt, std::nullopt},
        {"2049 131074x", ' ', std::nullopt, std::nullopt},
        {"2049 -1", ' ', std::nullopt, std::nullopt},
        {"2049", ' ', std::nullopt, std::nullopt},
        {"", ' ', std::nullopt, std::nullopt},
        {" 2049 131074", ' ', std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<FileIdentity> read{FileIdentity::FromNodeText(c.text, c.separator)};
        ASSERT_EQ(read.has_value(), c.node.has_value());
        if (!read) continue;
        EXPECT_EQ(read->FileNode(), c.node);
        EXPECT_EQ(read->BirthTime(), c.birth);
        EXPECT_EQ(read->NodeText(c.separator), c.text);
    }
    // Read back, a text without the birth time is the file of that node whatever its birth; with it,
    // only the file born then.
    EXPECT_TRUE(FileIdentity::FromNodeText("2049 131074", ' ')->SameNodeAs(born));
    EXPECT_TRUE(FileIdentity::FromNodeText("2049 131074 1767312000.000000005", ' ')->SameNodeAs(born));
    EXPECT_FALSE(FileIdentity::FromNodeText("2049 131074 1767312000.000000006", ' ')->SameNodeAs(born));
    EXPECT_FALSE(FileIdentity::FromNodeText("2049 131075", ' ')->SameNodeAs(born));
}

TEST(FileIdentityText, ARecordedFileIsFoundOnlyWhereItsBirthTimeCanBeReadWhenItWasRecorded)
{
    // What a record holds against what a file found now shows: a recorded birth time that cannot be
    // read now could be a newer file on the freed inode, and is not taken for the recorded one.
    const FileIdentity::Node node{2049, 131074};
    const FileIdentity::Birth birth{1767312000, 5};
    struct Case {
        std::string label;
        FileIdentity recorded;
        FileIdentity found;
        bool same;
    };
    const std::vector<Case> cases{
        {"both born then", FileIdentity{"", node, birth}, FileIdentity{"", node, birth}, true},
        {"found born later", FileIdentity{"", node, birth}, FileIdentity{"", node, FileIdentity::Birth{1767312000, 6}}, false},
        {"found without its birth time", FileIdentity{"", node, birth}, FileIdentity{"", node}, false},
        {"recorded without a birth time", FileIdentity{"", node}, FileIdentity{"", node, birth}, true},
        {"neither with a birth time", FileIdentity{"", node}, FileIdentity{"", node}, true},
        {"another inode", FileIdentity{"", node, birth}, FileIdentity{"", FileIdentity::Node{2049, 131075}, birth}, false},
        {"another device", FileIdentity{"", node}, FileIdentity{"", FileIdentity::Node{2050, 131074}}, false},
        {"found without a node", FileIdentity{"", node}, FileIdentity{"", std::nullopt}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.recorded.FoundAs(c.found), c.same);
    }
}

TEST_F(FileIdentityTest, ARememberedFileIsKnownWithoutADescriptorAndOnlyThere)
{
    const fs::path file{m_dir / "w" / "wallet.dat"};
    util::RememberedFile remembered;
    // Whether the path leads now to the remembered file, as every check of a remembered file asks it.
    const auto is_at{[&](const fs::path& path) {
        const std::optional<FileIdentity> identity{remembered.Identity()};
        return identity && identity->IsAt(path);
    }};
    EXPECT_FALSE(remembered.Known());
    EXPECT_FALSE(is_at(file));
    {
        const int fd{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(remembered.Take(fd, m_dir / "link" / "wallet.dat"));
        EXPECT_TRUE(remembered.IsOpenAs(fd));
        ::close(fd);
    }
    // The same device and inode as the path's own stat, with the canonical path it was opened by.
    ASSERT_TRUE(remembered.Identity());
    EXPECT_EQ(remembered.Identity()->FileNode(), StatNode(file));
    EXPECT_EQ(remembered.Identity()->CanonicalPath(), (m_base / "w" / "wallet.dat").native());
    for (const fs::path& spelling : {file, m_dir / "link" / "wallet.dat", m_dir / "hard.dat"}) {
        EXPECT_TRUE(is_at(spelling)) << spelling.native();
    }
    EXPECT_FALSE(is_at(m_dir / "w" / "other.dat"));
    EXPECT_FALSE(is_at(m_dir / "w"));
    const int other{::open((m_dir / "w" / "other.dat").c_str(), O_RDONLY | O_CLOEXEC)};
    EXPECT_FALSE(remembered.IsOpenAs(other));
    ::close(other);
    EXPECT_FALSE(remembered.IsOpenAs(-1));

    // Moved: known at its new place only; the link repointed leads elsewhere.
    fs::create_directories(m_dir / "moved");
    fs::rename(file, m_dir / "moved" / "wallet.dat");
    EXPECT_FALSE(is_at(file));
    EXPECT_TRUE(is_at(m_dir / "moved" / "wallet.dat"));
    fs::remove(m_dir / "link");
    fs::create_directory_symlink(m_dir / "other", m_dir / "link");
    EXPECT_FALSE(is_at(m_dir / "link" / "wallet.dat"));

    // Deleted while nothing holds it, its inode may go to the next file made: that file is not the
    // remembered one, whatever its number. A few tries give the file system the chance to reuse it.
    fs::remove(m_dir / "hard.dat");
    fs::remove(m_dir / "moved" / "wallet.dat");
    for (int i{0}; i < 8; ++i) {
        const fs::path next{m_dir / "moved" / PathFromUtf8String(std::string(1, static_cast<char>('a' + i)))};
        MakeFile(next);
        EXPECT_FALSE(is_at(next)) << next.native();
    }
    // A descriptor of what is no regular file is not remembered.
    const int folder{::open((m_dir / "w").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    ASSERT_GE(folder, 0);
    EXPECT_FALSE(remembered.Take(folder, m_dir / "w"));
    ::close(folder);
    EXPECT_FALSE(remembered.Known());
}

} // namespace
