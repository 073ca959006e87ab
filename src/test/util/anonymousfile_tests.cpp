// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <crypto/hex_base.h>
#include <test/lib/files.h>
#include <test/lib/scoped_working_dir.h>
#include <test/lib/scratch_dir.h>
#include <test/util/log_capture.h>
#include <util/anonymousfile.h>
#include <util/fs.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

/** A refusal of one folder's next sync, and what happens in that folder while the sync is under way. */
struct RefusedFolderSync {
    dev_t dev;
    ino_t ino;
    std::function<void()> meanwhile;
};
std::atomic<RefusedFolderSync*> g_refused_sync{nullptr};

//! The syncs of folders and of files made while counting is on.
std::atomic<bool> g_count_syncs{false};
std::atomic<int> g_folder_syncs{0};
std::atomic<int> g_file_syncs{0};

void CountSync(int fd)
{
    struct stat st;
    if (!g_count_syncs.load() || ::fstat(fd, &st) != 0) return;
    ++(S_ISDIR(st.st_mode) ? g_folder_syncs : g_file_syncs);
}

//! A folder whose removals are lost, as a power failure loses those not yet on the disk (empty: none).
std::string g_lost_removals_in;

} // namespace

extern "C" int fdatasync(int fd)
{
    using SyncFunction = int (*)(int);
    static const SyncFunction real_fdatasync{reinterpret_cast<SyncFunction>(::dlsym(RTLD_NEXT, "fdatasync"))};
    CountSync(fd);
    return real_fdatasync(fd);
}

// A test's child process may lose its removals in one folder: the call answers as if done.
extern "C" int unlink(const char* path)
{
    using UnlinkFunction = int (*)(const char*);
    static const UnlinkFunction real_unlink{reinterpret_cast<UnlinkFunction>(::dlsym(RTLD_NEXT, "unlink"))};
    if (!g_lost_removals_in.empty() && fs::path{path}.parent_path().native() == g_lost_removals_in) return 0;
    return real_unlink(path);
}

// Every fsync of this executable passes here, so that a test can refuse the sync of one folder (as a
// failing disk does) and let another writer act in it before the answer comes back.
extern "C" int fsync(int fd)
{
    using SyncFunction = int (*)(int);
    static const SyncFunction real_fsync{reinterpret_cast<SyncFunction>(::dlsym(RTLD_NEXT, "fsync"))};
    CountSync(fd);
    RefusedFolderSync* refusal{g_refused_sync.load()};
    struct stat st;
    if (refusal && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == refusal->dev && st.st_ino == refusal->ino &&
        g_refused_sync.compare_exchange_strong(refusal, nullptr)) {
        refusal->meanwhile();
        errno = EIO;
        return -1;
    }
    return real_fsync(fd);
}

namespace {

/** Refuses the next sync of `folder` while it lives, running `meanwhile` in its place. */
class FolderSyncRefusal
{
public:
    FolderSyncRefusal(const fs::path& folder, std::function<void()> meanwhile)
    {
        struct stat st;
        EXPECT_EQ(::stat(folder.c_str(), &st), 0);
        m_refusal = RefusedFolderSync{st.st_dev, st.st_ino, std::move(meanwhile)};
        g_refused_sync.store(&m_refusal);
    }
    ~FolderSyncRefusal() { g_refused_sync.store(nullptr); }
    FolderSyncRefusal(const FolderSyncRefusal&) = delete;
    FolderSyncRefusal& operator=(const FolderSyncRefusal&) = delete;
    /** Whether the refusal was met. */
    bool Met() const { return g_refused_sync.load() != &m_refusal; }

private:
    RefusedFolderSync m_refusal;
};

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

/** Whether a slot record leads to a file, or to a folder that is not there. */
bool SlotLeadsSomewhere(const fs::path& slot)
{
    const std::string text{ReadTextFile(slot)};
    for (size_t pos{0}, end; (end = text.find('\n', pos)) != std::string::npos; pos = end + 1) {
        const std::string_view line{std::string_view{text}.substr(pos, end - pos)};
        if (!line.starts_with("path ")) continue;
        const std::optional<std::vector<unsigned char>> bytes{TryParseHexBytes(line.substr(5))};
        if (!bytes) continue;
        const fs::path hidden{std::filesystem::path{std::string{bytes->begin(), bytes->end()}}};
        std::error_code ec;
        if (fs::exists(fs::symlink_status(hidden, ec)) || !fs::is_directory(hidden.parent_path(), ec)) return true;
    }
    return false;
}

/** A record folder of the test's own for the hidden names, set for the test's time. */
class RecordFolder
{
public:
    RecordFolder() { AnonymousFile::SetRecordFolder(m_dir / "records"); }
    ~RecordFolder() { AnonymousFile::SetRecordFolder({}); }
    RecordFolder(const RecordFolder&) = delete;
    RecordFolder& operator=(const RecordFolder&) = delete;
    fs::path Path() const { return m_dir / "records"; }
    /** The records on the disk now that name something still to settle: every record file of its
     *  own, and a process's long-lived record of its replacements (".slot.rec") while one of its
     *  entries leads to a file, or to a folder that is not there. What a slot names once its file is
     *  gone is harmless: no settle finds anything under that name. */
    size_t Count() const
    {
        std::error_code ec;
        if (!fs::exists(m_dir / "records", ec)) return 0;
        size_t count{0};
        for (const std::string& name : Names(m_dir / "records")) {
            if (!name.ends_with(".slot.rec") || SlotLeadsSomewhere(m_dir / "records" / fs::path{std::filesystem::path{name}})) ++count;
        }
        return count;
    }

    /** Settles the records of a copy of this record folder, as a node started on a copied data
     *  folder does, `times` times over; this folder is the record folder again afterwards. */
    void SettleCopy(const fs::path& copy, int times = 1) const
    {
        AnonymousFile::SetRecordFolder(copy);
        for (int settle = 0; settle < times; ++settle) AnonymousFile::RemoveRecordedLeftovers();
        AnonymousFile::SetRecordFolder(Path());
    }

private:
    ScratchDir m_dir;
};

/** Runs `work` in a child that then dies without any clean-up (a kill), the file `work` keeps still
 *  open, and waits for it. */
template <typename Work>
void InAKilledChild(Work work)
{
    const pid_t pid{::fork()};
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::optional<AnonymousFile> file;
        if (!work(file)) ::_exit(1);
        ::_exit(0);
    }
    int status{0};
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

/** A writer in another process with a file in flight under a hidden name at `dest` (its record in the
 *  record folder set now), until it is told to end as a kill leaves it, or to publish the file. */
class WriterInFlight
{
public:
    explicit WriterInFlight(const fs::path& dest)
    {
        if (::pipe(m_to) != 0 || ::pipe(m_from) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            std::optional<AnonymousFile> file{AnonymousFile::Create(dest, /*allow_unnamed=*/false)};
            char byte{file && file->Write(Bytes("in flight")) ? '1' : '0'};
            if (::write(m_from[1], &byte, 1) != 1) ::_exit(1);
            char order{0};
            // No clean-up on any other order, nor when the test is gone: a kill.
            if (::read(m_to[0], &order, 1) != 1 || order != 'p') ::_exit(0);
            byte = file && file->Publish(Publication::NoReplace) ? '1' : '0';
            if (::write(m_from[1], &byte, 1) != 1) ::_exit(1);
            ::_exit(0);
        }
        char byte{0};
        m_started = m_pid > 0 && ::read(m_from[0], &byte, 1) == 1 && byte == '1';
    }
    WriterInFlight(const WriterInFlight&) = delete;
    WriterInFlight& operator=(const WriterInFlight&) = delete;
    ~WriterInFlight()
    {
        Kill();
        for (int fd : {m_to[0], m_to[1], m_from[0], m_from[1]}) {
            if (fd >= 0) ::close(fd);
        }
    }
    bool Started() const { return m_started; }
    /** Ends the writer as a kill would, its file left in flight; returns once it has ended. */
    void Kill() { (void)End('k'); }
    /** Whether the writer's publication of its file succeeded; it has ended on return. */
    bool Publish() { return End('p') == '1'; }

private:
    char End(char order)
    {
        if (m_pid <= 0) return 0;
        char result{0};
        if (::write(m_to[1], &order, 1) == 1 && order == 'p') (void)::read(m_from[0], &result, 1);
        int status{0};
        (void)::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return result;
    }
    int m_to[2]{-1, -1};
    int m_from[2]{-1, -1};
    pid_t m_pid{-1};
    bool m_started{false};
};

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
    RecordFolder m_records;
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
    // The hidden name is recorded before it is made, the unnamed file needs no record.
    EXPECT_EQ(m_records.Count(), Unnamed() ? 0U : 1U);
    ASSERT_TRUE(file->Publish(Publication::NoReplace));
    EXPECT_EQ(Names(m_dir.path()), std::set<std::string>{"dump.txt"});
    EXPECT_EQ(m_records.Count(), 0U);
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
    EXPECT_EQ(m_records.Count(), 0U);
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
    EXPECT_EQ(m_records.Count(), 0U);
}

TEST_P(AnonymousFileTest, AKilledWriterLeavesNothingPastTheNextRun)
{
    const fs::path dest{m_dir / "dump.txt"};
    InAKilledChild([&](std::optional<AnonymousFile>& file) {
        if (std::optional<AnonymousFile> made{AnonymousFile::Create(dest, Unnamed())}) file.emplace(std::move(*made));
        return file && file->Write(Bytes("every key"));
    });
    const std::set<std::string> left{Names(m_dir.path())};
    if (Unnamed()) {
        EXPECT_TRUE(left.empty());
    } else {
        ASSERT_EQ(left.size(), 1U);
        EXPECT_TRUE(IsHiddenOfDump(*left.begin()));
    }
    // The next run, for any name, clears what the killed one left by its record.
    std::optional<AnonymousFile> file{Make(m_dir / "other.txt")};
    ASSERT_TRUE(file);
    EXPECT_EQ(m_records.Count(), Unnamed() ? 0U : 1U);
    ASSERT_TRUE(file->Write(Bytes("whole")));
    ASSERT_TRUE(file->Publish(Publication::NoReplace));
    EXPECT_EQ(Names(m_dir.path()), std::set<std::string>{"other.txt"});
    EXPECT_EQ(m_records.Count(), 0U);
}

TEST_P(AnonymousFileTest, TwoPublicationsToOneNameAtOnce)
{
    const fs::path dest{m_dir / "backup.dat"};
    WriteTextFile(dest, "old");
    std::optional<AnonymousFile> first{Make(dest)};
    std::optional<AnonymousFile> second{Make(dest)};
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(first->Write(Bytes("first")));
    ASSERT_TRUE(second->Write(Bytes("second")));
    // Neither takes the other's file away while both are in flight.
    EXPECT_TRUE(first->Publish(Publication::Replace));
    EXPECT_TRUE(second->Publish(Publication::Replace));
    EXPECT_EQ(ReadTextFile(dest), "second");
    EXPECT_EQ(Names(m_dir.path()), std::set<std::string>{"backup.dat"});
    EXPECT_EQ(m_records.Count(), 0U);
}

TEST_P(AnonymousFileTest, AUsersLookAlikeFilesStay)
{
    // Files named as hidden names are, but that no record names, are the user's: never removed.
    const fs::path dest{m_dir / "dump.txt"};
    const std::set<std::string> users{".dump.txt.vx-0123456789abcdef.part", ".dump.txt.vx-fedcba9876543210.part"};
    for (const std::string& name : users) WriteTextFile(m_dir / fs::path{std::filesystem::path{name}}, "mine");
    {
        std::optional<AnonymousFile> file{Make(dest)};
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->Write(Bytes("new")));
        ASSERT_TRUE(file->Publish(Publication::Replace));
    }
    {
        std::optional<AnonymousFile> file{Make(dest)};
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->Write(Bytes("newer")));
        ASSERT_TRUE(file->Publish(Publication::Replace));
    }
    AnonymousFile::RemoveRecordedLeftovers();
    std::set<std::string> expected{users};
    expected.insert("dump.txt");
    EXPECT_EQ(Names(m_dir.path()), expected);
    for (const std::string& name : users) EXPECT_EQ(ReadTextFile(m_dir / fs::path{std::filesystem::path{name}}), "mine");
}

TEST_P(AnonymousFileTest, ARefusedSyncPutsBackOnlyOverItsOwnFile)
{
    // The folder's sync after the rename is refused, and meanwhile the name may have been changed by
    // another writer: what stood there goes back only while the name still leads to this call's file.
    const fs::path dest{m_dir / "backup.dat"};
    const auto later_writer{[&] {
        std::optional<AnonymousFile> later{Make(dest)};
        ASSERT_TRUE(later);
        ASSERT_TRUE(later->Write(Bytes("later")));
        EXPECT_TRUE(later->Publish(Publication::Replace));
    }};
    struct Case {
        std::string label;
        bool taken_before;
        std::function<void()> meanwhile;
        std::optional<std::string> left; //!< what the name holds afterwards
        bool changed_meanwhile;
    };
    const std::vector<Case> cases{
        {"nobody else", true, [] {}, "old", false},
        {"a later writer", true, later_writer, "later", true},
        {"a removal", true, [&] { fs::remove(dest); }, std::nullopt, true},
        {"nobody else at a free name", false, [] {}, std::nullopt, false},
        {"a later writer at a free name", false, later_writer, "later", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(dest);
        if (c.taken_before) WriteTextFile(dest, "old");
        std::optional<AnonymousFile> file{Make(dest)};
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->Write(Bytes("new")));
        {
            FolderSyncRefusal refusal{m_dir.path(), c.meanwhile};
            EXPECT_FALSE(file->Publish(Publication::Replace));
            EXPECT_EQ(errno, EIO);
            EXPECT_TRUE(refusal.Met());
        }
        EXPECT_FALSE(file->NewFileInPlace());
        EXPECT_EQ(file->ChangedMeanwhile(), c.changed_meanwhile);
        file.reset();
        if (c.left) {
            EXPECT_EQ(ReadTextFile(dest), *c.left);
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(dest)));
        }
        // No copy stays beside it under a hidden name, nor a record of one.
        EXPECT_EQ(Names(m_dir.path()), c.left ? std::set<std::string>{"backup.dat"} : std::set<std::string>{});
        EXPECT_EQ(m_records.Count(), 0U);
    }
}

TEST_P(AnonymousFileTest, ACopiedRecordFolderKeepsWhatAReplacementPutsBack)
{
    // The data folder's record folder copied while a replacement is under way, and a node of the copy
    // settling its records just then: the copy of the record leads to the very file the running writer
    // keeps under a hidden name, and the writer still needs it to put it back when the folder's sync is
    // refused.
    const fs::path dest{m_dir / "backup.dat"};
    WriteTextFile(dest, "older backup");
    ScratchDir second;
    const fs::path copied{second / "records"};
    std::optional<AnonymousFile> file{Make(dest)};
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->Write(Bytes("newer backup")));
    {
        FolderSyncRefusal refusal{m_dir.path(), [&] {
            fs::copy(m_records.Path(), copied, fs::copy_options::recursive);
            AnonymousFile::SetRecordFolder(copied);
            AnonymousFile::RemoveRecordedLeftovers();
            AnonymousFile::SetRecordFolder(m_records.Path());
        }};
        EXPECT_FALSE(file->Publish(Publication::Replace));
        EXPECT_TRUE(refusal.Met());
    }
    EXPECT_FALSE(file->NewFileInPlace());
    EXPECT_FALSE(file->ChangedMeanwhile());
    file.reset();
    EXPECT_EQ(ReadTextFile(dest), "older backup");
    EXPECT_EQ(Names(m_dir.path()), std::set<std::string>{"backup.dat"});
    EXPECT_EQ(m_records.Count(), 0U);
    // Once the writer is done, the copy's record names nothing left, and goes.
    AnonymousFile::SetRecordFolder(copied);
    AnonymousFile::RemoveRecordedLeftovers();
    AnonymousFile::SetRecordFolder(m_records.Path());
    EXPECT_TRUE(Names(copied).empty());
    EXPECT_EQ(ReadTextFile(dest), "older backup");
}

INSTANTIATE_TEST_SUITE_P(Ways, AnonymousFileTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Unnamed" : "HiddenName"; });

TEST(AnonymousFileSyncs, APublicationSyncsItsCopyItsRecordAndItsFolderOnceEach)
{
    // The syncs of a copy from its creation to its publication once the process has its record: an
    // unnamed copy syncs its bytes and its folder, and over an older file the record of its two hidden
    // names once more; a copy under a hidden name syncs its record before the name is made and again
    // with the file's identity (and the hidden name for the older file), then its bytes and its
    // folder. The folder is synced once: the older file's removal is left to its next sync.
    RecordFolder records;
    ScratchDir dir;
    struct Case {
        std::string label;
        bool unnamed;
        bool taken_before;
        int file_syncs;
        int folder_syncs;
    };
    const std::vector<Case> cases{
        {"unnamed, a free name", true, false, 1, 1},
        {"unnamed, over an older file", true, true, 2, 1},
        {"unnamed, over an older file again", true, true, 2, 1},
        {"hidden, a free name", false, false, 3, 1},
        {"hidden, over an older file", false, true, 3, 1},
        {"hidden, over an older file again", false, true, 3, 1},
    };
    const fs::path dest{dir / "backup.dat"};
    // The process's record is made by its first hidden name: its name is synced into its folder then.
    WriteTextFile(dest, "first");
    {
        std::optional<AnonymousFile> file{AnonymousFile::Create(dest)};
        ASSERT_TRUE(file && file->Write(Bytes("second")) && file->Publish(Publication::Replace));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (!c.taken_before) fs::remove(dest);
        g_file_syncs = 0;
        g_folder_syncs = 0;
        g_count_syncs = true;
        std::optional<AnonymousFile> file{AnonymousFile::Create(dest, c.unnamed)};
        ASSERT_TRUE(file);
        EXPECT_EQ(file->Unnamed(), c.unnamed);
        EXPECT_TRUE(file->Write(Bytes(c.label)));
        EXPECT_TRUE(file->Publish(Publication::Replace));
        file.reset();
        g_count_syncs = false;
        EXPECT_EQ(g_file_syncs.load(), c.file_syncs);
        EXPECT_EQ(g_folder_syncs.load(), c.folder_syncs);
        EXPECT_EQ(ReadTextFile(dest), c.label);
        EXPECT_EQ(Names(dir.path()), std::set<std::string>{"backup.dat"});
    }
    EXPECT_EQ(records.Count(), 0U);
}

TEST(AnonymousFileRecords, AReplacementsRecordAfterItsProcessEnded)
{
    // A replacement that answered success, then its process ended. Where the removal of the older
    // file's hidden name was lost (a power failure before the folder's next sync), the record still
    // leads to it; where it went through and the folder is removed since, the record names nothing
    // left and goes without a word.
    struct Case {
        std::string label;
        bool removal_lost;
        bool folder_removed;
    };
    const std::vector<Case> cases{
        {"the removal lost", true, false},
        {"the folder removed since", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RecordFolder records;
        ScratchDir dir;
        const fs::path dest{dir / "backup.dat"};
        WriteTextFile(dest, "older backup");
        InAKilledChild([&](std::optional<AnonymousFile>& file) {
            if (c.removal_lost) g_lost_removals_in = dir.path().native();
            if (std::optional<AnonymousFile> made{AnonymousFile::Create(dest)}) file.emplace(std::move(*made));
            return file && file->Unnamed() && file->Write(Bytes("newer backup")) && file->Publish(Publication::Replace);
        });
        const std::set<std::string> left{Names(dir.path())};
        ASSERT_EQ(left.size(), c.removal_lost ? 2U : 1U);
        EXPECT_TRUE(left.contains("backup.dat"));
        if (c.folder_removed) fs::remove_all(dir.path());
        LogCapture log;
        AnonymousFile::RemoveRecordedLeftovers();
        EXPECT_TRUE(log.Lines().empty());
        if (!c.folder_removed) {
            EXPECT_EQ(Names(dir.path()), std::set<std::string>{"backup.dat"});
            EXPECT_EQ(ReadTextFile(dest), "newer backup");
        }
        EXPECT_TRUE(Names(records.Path()).empty());
        // Made again by the scratch folder's end.
        fs::create_directories(dir.path());
    }
}

TEST(AnonymousFileRecords, AKeptRecordsContentCutOffByAPowerFailureIsPassedOver)
{
    // A writer ended with its copy in flight under a hidden name, and a later content of its record
    // cut off in the other half of the record (a power failure in the middle of its write): the settle
    // goes by the last whole content, and removes the copy.
    RecordFolder records;
    ScratchDir dir;
    InAKilledChild([&](std::optional<AnonymousFile>& file) {
        if (std::optional<AnonymousFile> made{AnonymousFile::Create(dir / "dump.txt", /*allow_unnamed=*/false)}) {
            file.emplace(std::move(*made));
        }
        return file && file->Write(Bytes("every key"));
    });
    ASSERT_EQ(Names(dir.path()).size(), 1U);
    const std::set<std::string> made{Names(records.Path())};
    ASSERT_EQ(made.size(), 1U);
    const fs::path record{records.Path() / fs::path{std::filesystem::path{*made.begin()}}};
    ASSERT_TRUE(made.begin()->ends_with(".slot.rec"));
    std::string text{ReadTextFile(record)};
    ASSERT_EQ(text.size() % 2, 0U);
    // Which half holds the content last written: the one of the higher generation.
    const size_t half{text.size() / 2};
    const auto generation{[&](size_t at) { return std::stoull(text.substr(at + 5, text.find(' ', at + 5) - at - 5)); }};
    const size_t older{generation(0) < generation(half) ? 0 : half};
    // The older half overwritten by a later content whose write stopped short: its header says more
    // than what reached the disk.
    const std::string cut{"slot 99 400 " + std::string(64, '0') + "\npath 2f746d70"};
    text.replace(older, cut.size(), cut);
    WriteTextFile(record, text);
    AnonymousFile::RemoveRecordedLeftovers();
    EXPECT_TRUE(Names(dir.path()).empty());
    EXPECT_EQ(records.Count(), 0U);
}

TEST(AnonymousFileRecords, ARecordFolderClearedByHandWhileTheProcessRunsStillRecordsItsNextCopy)
{
    // The process's kept record removed by hand after a first replacement, then a copy in flight cut off
    // by a kill: its hidden name is recorded all the same, and goes at the next settle.
    RecordFolder records;
    ScratchDir dir;
    const fs::path dest{dir / "backup.dat"};
    WriteTextFile(dest, "older backup");
    InAKilledChild([&](std::optional<AnonymousFile>& file) {
        {
            std::optional<AnonymousFile> first{AnonymousFile::Create(dest)};
            if (!first || !first->Write(Bytes("newer backup")) || !first->Publish(Publication::Replace)) return false;
        }
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(records.Path(), ec)) fs::remove(entry.path(), ec);
        if (std::optional<AnonymousFile> made{AnonymousFile::Create(dest, /*allow_unnamed=*/false)}) file.emplace(std::move(*made));
        return file && file->Write(Bytes("every key"));
    });
    ASSERT_EQ(Names(dir.path()).size(), 2U);
    AnonymousFile::RemoveRecordedLeftovers();
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"backup.dat"});
    EXPECT_EQ(ReadTextFile(dest), "newer backup");
    EXPECT_EQ(records.Count(), 0U);
}

TEST(AnonymousFileRecords, CopiesBeyondWhatTheKeptRecordHoldsAreRecordedAllTheSame)
{
    // More copies in flight at once, under long names, than the process's kept record has room for,
    // cut off by a kill: each is recorded (the later ones in records of their own), and all go.
    RecordFolder records;
    ScratchDir dir;
    InAKilledChild([&](std::optional<AnonymousFile>&) {
        static std::vector<AnonymousFile> in_flight;
        for (int i = 0; i < 40; ++i) {
            const fs::path dest{dir / fs::path{std::filesystem::path{std::string(180, 'a' + i % 26) + std::to_string(i) + ".dat"}}};
            std::optional<AnonymousFile> made{AnonymousFile::Create(dest, /*allow_unnamed=*/false)};
            if (!made || !made->Write(Bytes("every key"))) return false;
            in_flight.push_back(std::move(*made));
        }
        return true;
    });
    ASSERT_EQ(Names(dir.path()).size(), 40U);
    EXPECT_GT(Names(records.Path()).size(), 1U);
    AnonymousFile::RemoveRecordedLeftovers();
    EXPECT_TRUE(Names(dir.path()).empty());
    EXPECT_EQ(records.Count(), 0U);
}

TEST(AnonymousFileRecords, ALiveWritersFileLeftInPlaceIsSaidOnce)
{
    // A copy of a running writer's record settled again and again while the writer still has its file:
    // the log says once that the file is left to it, not at every settle.
    RecordFolder records;
    ScratchDir dir;
    ScratchDir second;
    const fs::path copied{second / "records"};
    WriterInFlight writer{dir / "dump.txt"};
    ASSERT_TRUE(writer.Started());
    fs::copy(records.Path(), copied, fs::copy_options::recursive);
    LogCapture log;
    records.SettleCopy(copied, 3);
    size_t said{0};
    for (const std::string& line : log.Lines()) said += line.find("a running process still writes it") != std::string::npos;
    EXPECT_EQ(said, 1U);
    EXPECT_EQ(Names(dir.path()).size(), 1U);
    EXPECT_EQ(Names(copied).size(), 1U);
}

TEST(AnonymousFileRecords, ANameThatNowLeadsElsewhereStays)
{
    // A killed writer's hidden name that now holds another file (the user's) is not the recorded file.
    RecordFolder records;
    ScratchDir dir;
    InAKilledChild([&](std::optional<AnonymousFile>& file) {
        if (std::optional<AnonymousFile> made{AnonymousFile::Create(dir / "dump.txt", /*allow_unnamed=*/false)}) {
            file.emplace(std::move(*made));
        }
        return file && file->Write(Bytes("every key"));
    });
    const std::set<std::string> left{Names(dir.path())};
    ASSERT_EQ(left.size(), 1U);
    const fs::path hidden{dir / fs::path{std::filesystem::path{*left.begin()}}};
    // Moved over it, and made new in its place (an inode number freed is often the next one given).
    WriteTextFile(dir / "mine", "the user's own");
    fs::rename(dir / "mine", hidden);
    AnonymousFile::RemoveRecordedLeftovers();
    EXPECT_EQ(ReadTextFile(hidden), "the user's own");
    EXPECT_EQ(records.Count(), 0U);
}

TEST(AnonymousFileRecords, ALiveWritersNameIsLeftToIt)
{
    RecordFolder records;
    ScratchDir dir;
    WriterInFlight writer{dir / "dump.txt"};
    ASSERT_TRUE(writer.Started());
    // Another process's publication in flight keeps its file.
    AnonymousFile::RemoveRecordedLeftovers();
    EXPECT_EQ(Names(dir.path()).size(), 1U);
    EXPECT_EQ(records.Count(), 1U);
    writer.Kill();
    // Once it has ended, what it left goes.
    AnonymousFile::RemoveRecordedLeftovers();
    EXPECT_TRUE(Names(dir.path()).empty());
    EXPECT_EQ(records.Count(), 0U);
}

TEST(AnonymousFileRecords, ALiveWriterIsToldByItsLockNotByItsProcessNumber)
{
    // A writer in another pid namespace (or where /proc is not mounted) is not seen as a process here:
    // its record names a process that does not run. While it holds its record, its file stays all the
    // same; once it has ended, what it left goes.
    struct Case {
        std::string label;
        bool owner_ended;
        bool left;
    };
    const std::vector<Case> cases{
        {"the owner still holds its record", false, true},
        {"the owner has ended", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RecordFolder records;
        ScratchDir dir;
        WriterInFlight writer{dir / "dump.txt"};
        ASSERT_TRUE(writer.Started());
        // The record renamed as its owner's own view of its process would name it from here: this boot,
        // a process number that no process has here, and a start time of its own.
        const std::set<std::string> made{Names(records.Path())};
        ASSERT_EQ(made.size(), 1U);
        const std::string& name{*made.begin()};
        const std::string boot{name.substr(0, name.find('-'))};
        const std::string foreign{boot + "-" + std::to_string(std::numeric_limits<int>::max()) + "-1-" + std::string(16, '0') + ".rec"};
        fs::rename(records.Path() / fs::path{std::filesystem::path{name}}, records.Path() / fs::path{std::filesystem::path{foreign}});
        if (c.owner_ended) writer.Kill();
        AnonymousFile::RemoveRecordedLeftovers();
        EXPECT_EQ(Names(dir.path()).size(), c.left ? 1U : 0U);
        EXPECT_EQ(records.Count(), c.left ? 1U : 0U);
        if (!c.owner_ended) {
            writer.Kill();
            // Ended now: its lock went with it.
            AnonymousFile::RemoveRecordedLeftovers();
            EXPECT_TRUE(Names(dir.path()).empty());
            EXPECT_EQ(records.Count(), 0U);
        }
    }
}

TEST(AnonymousFileRecords, ACopiedRecordFolderLeavesALiveWritersFileToIt)
{
    // A data folder copied (its record folder with it) while a writer of the first one has its file in
    // flight: the copy of the writer's record is nobody's, but the file it leads to is still the
    // writer's, and a node started on the copy leaves it. The writer then publishes it.
    RecordFolder records;
    ScratchDir dir;
    ScratchDir second;
    const fs::path copied{second / "records"};
    WriterInFlight writer{dir / "dump.txt"};
    ASSERT_TRUE(writer.Started());
    const std::set<std::string> in_flight{Names(dir.path())};
    ASSERT_EQ(in_flight.size(), 1U);
    fs::copy(records.Path(), copied, fs::copy_options::recursive);
    ASSERT_EQ(Names(copied).size(), 1U);
    records.SettleCopy(copied);
    EXPECT_EQ(Names(dir.path()), in_flight);
    EXPECT_TRUE(writer.Publish());
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"dump.txt"});
    EXPECT_EQ(ReadTextFile(dir / "dump.txt"), "in flight");
    EXPECT_EQ(records.Count(), 0U);
    // Its publication done, the copy's record leads nowhere, and goes; the published file stays.
    records.SettleCopy(copied);
    EXPECT_TRUE(Names(copied).empty());
    EXPECT_EQ(ReadTextFile(dir / "dump.txt"), "in flight");
}

TEST(AnonymousFileRecords, ARelativeNameIsSettledFromAnyWorkingFolder)
{
    // A copy asked for under a relative name, cut off by a kill, and the next run started elsewhere.
    RecordFolder records;
    ScratchDir dir;
    fs::create_directory(dir / "here");
    fs::create_directory(dir / "elsewhere");
    {
        ScopedWorkingDir cwd{dir / "here"};
        InAKilledChild([&](std::optional<AnonymousFile>& file) {
            if (std::optional<AnonymousFile> made{AnonymousFile::Create("backup.dat", /*allow_unnamed=*/false)}) {
                file.emplace(std::move(*made));
            }
            return file && file->Write(Bytes("every key"));
        });
    }
    ASSERT_EQ(Names(dir / "here").size(), 1U);
    {
        ScopedWorkingDir cwd{dir / "elsewhere"};
        AnonymousFile::RemoveRecordedLeftovers();
    }
    EXPECT_TRUE(Names(dir / "here").empty());
    EXPECT_TRUE(Names(dir / "elsewhere").empty());
    EXPECT_EQ(records.Count(), 0U);
}

TEST(AnonymousFileRecords, ARecordRemovesOnlyAHiddenNameOfItsIdentity)
{
    // Records of ended processes, written by hand: one names a file of a name this program never
    // gives, one names a file without its identity; neither is the program's to remove. A hidden
    // name of the program's shape with its identity is.
    RecordFolder records;
    ScratchDir dir;
    struct Case {
        std::string name;
        std::string content;
        bool with_identity;
        bool removed;
    };
    const std::vector<Case> cases{
        {"wallet-backup.dat", "the user's own keys", true, false},
        {".wallet-backup.dat", "the user's own keys", true, false},
        {".wallet-backup.dat.vx-0123456789abcdef.part", "", false, false},
        {"notes.txt", "", false, false},
        {".wallet-backup.dat.vx-fedcba9876543210.part", "a cut-off copy", true, true},
    };
    fs::create_directories(records.Path());
    for (size_t i = 0; i < cases.size(); ++i) {
        const fs::path path{dir / fs::path{std::filesystem::path{cases[i].name}}};
        WriteTextFile(path, cases[i].content);
        std::string text{"path " + HexStrOf(std::as_bytes(std::span{path.native()})) + "\n"};
        if (cases[i].with_identity) {
            struct stat st;
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            text += "file " + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " 0\n";
        }
        // An owner on no boot of this machine: an ended process.
        WriteTextFile(records.Path() / fs::path{std::filesystem::path{"0-1-1-" + std::string(15, '0') + std::to_string(i) + ".rec"}}, text);
    }
    AnonymousFile::RemoveRecordedLeftovers();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path{dir / fs::path{std::filesystem::path{c.name}}};
        if (c.removed) {
            EXPECT_FALSE(fs::exists(path));
        } else {
            EXPECT_EQ(ReadTextFile(path), c.content);
        }
    }
    EXPECT_EQ(records.Count(), 0U);
}

TEST(AnonymousFileRecords, ACopyWhoseFolderMovedIsNamedInTheLog)
{
    // A killed writer's copy whose folder has been moved since into another folder cannot be reached by
    // its record: the log says what is left and where, the record stays, and the copy goes once the
    // folder is back.
    RecordFolder records;
    ScratchDir dir;
    fs::create_directory(dir / "backups");
    fs::create_directory(dir / "elsewhere");
    InAKilledChild([&](std::optional<AnonymousFile>& file) {
        if (std::optional<AnonymousFile> made{AnonymousFile::Create(dir / "backups" / "backup.dat", /*allow_unnamed=*/false)}) {
            file.emplace(std::move(*made));
        }
        return file && file->Write(Bytes("every key"));
    });
    const std::set<std::string> left{Names(dir / "backups")};
    ASSERT_EQ(left.size(), 1U);
    const std::string hidden{PathToUtf8String(dir / "backups" / fs::path{std::filesystem::path{*left.begin()}})};
    fs::rename(dir / "backups", dir / "elsewhere" / "moved");
    {
        LogCapture log;
        AnonymousFile::RemoveRecordedLeftovers();
        const std::vector<std::string> lines{log.Lines()};
        ASSERT_EQ(lines.size(), 1U);
        EXPECT_NE(lines[0].find(hidden), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("its folder is not where it was"), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("wallet's keys"), std::string::npos) << lines[0];
        EXPECT_EQ(records.Count(), 1U);
        // Said once in a run, not at every file made.
        AnonymousFile::RemoveRecordedLeftovers();
        EXPECT_EQ(log.Lines().size(), 1U);
    }
    fs::rename(dir / "elsewhere" / "moved", dir / "backups");
    AnonymousFile::RemoveRecordedLeftovers();
    EXPECT_TRUE(Names(dir / "backups").empty());
    EXPECT_EQ(records.Count(), 0U);
}

TEST(AnonymousFileRecords, AFolderRenamedBesideItsOldNameIsFoundByItsIdentity)
{
    // A killed writer's copy in a folder renamed since (as a staged wallet's folder is put in place), and
    // another folder made under the old name: the copy goes from where its folder is now, and nothing
    // in the new folder of the old name is touched.
    RecordFolder records;
    ScratchDir dir;
    fs::create_directory(dir / "staged");
    InAKilledChild([&](std::optional<AnonymousFile>& file) {
        if (std::optional<AnonymousFile> made{AnonymousFile::Create(dir / "staged" / "backup.dat", /*allow_unnamed=*/false)}) {
            file.emplace(std::move(*made));
        }
        return file && file->Write(Bytes("every key"));
    });
    const std::set<std::string> left{Names(dir / "staged")};
    ASSERT_EQ(left.size(), 1U);
    fs::rename(dir / "staged", dir / "wallet");
    fs::create_directory(dir / "staged");
    // A file of the same name in the new folder is another file.
    WriteTextFile(dir / "staged" / fs::path{std::filesystem::path{*left.begin()}}, "the user's own");
    {
        LogCapture log;
        AnonymousFile::RemoveRecordedLeftovers();
        EXPECT_TRUE(log.Lines().empty());
    }
    EXPECT_TRUE(Names(dir / "wallet").empty());
    EXPECT_EQ(Names(dir / "staged"), left);
    EXPECT_EQ(records.Count(), 0U);
}

TEST(AnonymousFileRecords, AProbeWhoseFolderIsGoneIsForgottenWithoutAWarning)
{
    // A folder's probe under a hidden name whose removal could not be synced, and the folder removed
    // since with what was in it: the probe held nothing, so no warning of keys is given for it, and
    // its record goes. A copy's record in the same case is named in the log, and stays.
    RecordFolder records;
    ScratchDir dir;
    fs::create_directory(dir / "probed");
    fs::create_directory(dir / "copied");
    InAKilledChild([&](std::optional<AnonymousFile>& file) {
        if (std::optional<AnonymousFile> made{AnonymousFile::Create(dir / "copied" / "backup.dat", /*allow_unnamed=*/false)}) {
            file.emplace(std::move(*made));
        }
        return file && file->Write(Bytes("every key"));
    });
    fs::remove_all(dir / "copied");
    LogCapture log;
    {
        FolderSyncRefusal refusal{dir / "probed", [] {}};
        EXPECT_TRUE(AnonymousFile::ProbeFolder(dir / "probed", /*allow_unnamed=*/false));
        EXPECT_TRUE(refusal.Met());
    }
    ASSERT_EQ(records.Count(), 2U);
    fs::remove_all(dir / "probed");
    AnonymousFile::RemoveRecordedLeftovers();
    std::vector<std::string> warnings;
    for (const std::string& line : log.Lines()) {
        if (line.find("wallet's keys") != std::string::npos) warnings.push_back(line);
    }
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_NE(warnings[0].find(PathToUtf8String(dir / "copied")), std::string::npos) << warnings[0];
    EXPECT_EQ(records.Count(), 1U);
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
