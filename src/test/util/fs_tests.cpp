// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <test/lib/env_var.h>
#include <test/lib/files.h>
#include <test/lib/scratch_dir.h>
#include <test/util/log_capture.h>
#include <util/fs.h>
#include <util/fs_helpers.h>
#include <util/syserror.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

/** Runs the function in a forked child and returns its exit code (-1 when it did not exit). */
int InChild(const std::function<int()>& fn)
{
    const pid_t pid = fork();
    if (pid == 0) _exit(fn());
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

} // namespace

// Conversions from text must be explicit, through the UTF-8 check.
static_assert(!std::is_convertible_v<std::string, fs::path>);
static_assert(!std::is_constructible_v<fs::path, std::string>);
static_assert(std::is_convertible_v<const char*, fs::path>);
static_assert(std::is_convertible_v<std::filesystem::path, fs::path>);

TEST(PathTest, Utf8RoundTripAndFiles)
{
    ScratchDir dir;
    for (const std::string name : {"plain.dat", "\xC3\xBC\x62\x65r", "\xE2\x82\xAC sign", "\xF0\x9F\x98\x80",
                                   "\xF4\x8F\xBF\xBF", "\xED\x9F\xBF", "\xEE\x80\x80"}) {
        const fs::path p = PathFromUtf8String(name);
        EXPECT_EQ(PathToUtf8String(p), name);
        const fs::path full = dir / p;
        WriteTextFile(full, name);
        EXPECT_TRUE(fs::exists(full));
        EXPECT_EQ(ReadTextFile(full), name);
        EXPECT_EQ(PathToUtf8String(full), PathToUtf8String(dir.path()) + "/" + name);
    }
}

TEST(PathTest, InvalidUtf8IsRefused)
{
    // Each of these fails Python's strict bytes.decode("utf-8"); NUL would cut the path short.
    for (const std::string& bad : {std::string("\xC0\xAF"), std::string("\xE0\x80\xAF"), std::string("\xF0\x80\x80\xAF"),
                                  std::string("\xED\xA0\x80"), std::string("\xF4\x90\x80\x80"), std::string("\xE2\x82"),
                                  std::string("a\x80"), std::string("\xFF"), std::string("\xF8\x88\x80\x80\x80"),
                                  std::string("ab\0cd", 5)}) {
        try {
            PathFromUtf8String(bad);
            ADD_FAILURE() << "accepted " << testing::PrintToString(bad);
        } catch (const fs::filesystem_error& e) {
            EXPECT_EQ(e.code(), std::make_error_code(std::errc::illegal_byte_sequence));
            EXPECT_NE(std::string(e.what()).find("Cannot convert character sequence"), std::string::npos);
        }
        EXPECT_THROW(PathToUtf8String(std::filesystem::path(bad)), fs::filesystem_error);
    }
}

TEST(PathTest, QuotedPath)
{
    EXPECT_EQ(QuotedPath(fs::path("/data/dir")), "\"/data/dir\"");
    EXPECT_EQ(QuotedPath(PathFromUtf8String("a\"b&c")), "\"a&\"b&&c\"");
    EXPECT_EQ(QuotedPath(fs::path()), "\"\"");
}

TEST(PathTest, JoinAbsolutePath)
{
    EXPECT_EQ(JoinAbsolutePath("/base", ""), fs::path("/base"));
    EXPECT_EQ(JoinAbsolutePath("/base", "settings.json"), fs::path("/base/settings.json"));
    EXPECT_EQ(JoinAbsolutePath("/base/", "a/b"), fs::path("/base/a/b"));
    EXPECT_EQ(JoinAbsolutePath("/base", "/other/file"), fs::path("/other/file"));
    EXPECT_EQ(JoinAbsolutePath("/base", "../up"), fs::path("/base/../up"));
}

TEST(PathDeathTest, JoinAbsolutePathNeedsAbsoluteBase)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(JoinAbsolutePath("relative", "x"), "base.is_absolute\\(\\)");
    EXPECT_DEATH(JoinAbsolutePath("", "x"), "base.is_absolute\\(\\)");
}

TEST(PathTest, FopenModes)
{
    ScratchDir dir;
    const fs::path p = dir / "file";
    EXPECT_EQ(fsbridge::fopen(p, "rb"), nullptr);
    EXPECT_EQ(errno, ENOENT);

    FILE* f = fsbridge::fopen(p, "wbx");
    ASSERT_NE(f, nullptr);
    // Not passed on to programs the process starts.
    EXPECT_TRUE(fcntl(fileno(f), F_GETFD) & FD_CLOEXEC);
    fclose(f);

    EXPECT_EQ(fsbridge::fopen(p, "wbx"), nullptr);
    EXPECT_EQ(errno, EEXIST);

    fsbridge::FopenFn opener = fsbridge::fopen;
    f = opener(p, "ab");
    ASSERT_NE(f, nullptr);
    fclose(f);
}

TEST(PathTest, FilesystemErrorText)
{
    const fs::filesystem_error e("status", fs::path("/x"), std::make_error_code(std::errc::no_such_file_or_directory));
    EXPECT_EQ(FilesystemErrorText(e), "No such file or directory");
}

TEST(SystemErrorTextTest, KnownAndUnknownNumbers)
{
    // Messages as Python's os.strerror gives them.
    EXPECT_EQ(SystemErrorText(ENOENT), "No such file or directory (2)");
    EXPECT_EQ(SystemErrorText(EACCES), "Permission denied (13)");
    EXPECT_EQ(SystemErrorText(EIO), "Input/output error (5)");
    EXPECT_EQ(SystemErrorText(0), "Success (0)");
    EXPECT_EQ(SystemErrorText(99999), "Unknown error (99999)");
    EXPECT_EQ(SystemErrorText(-1), "Unknown error (-1)");
}

TEST(FsHelpersTest, ReplaceFileByRename)
{
    ScratchDir dir;
    const fs::path src = dir / "new.tmp";
    const fs::path dest = dir / "settings.json";
    WriteTextFile(dest, "old");
    WriteTextFile(src, "new content");
    EXPECT_TRUE(ReplaceFileByRename(src, dest));
    EXPECT_FALSE(fs::exists(src));
    EXPECT_EQ(ReadTextFile(dest), "new content");

    // Into another directory, and onto a name that does not exist yet.
    EnsureDirectoryExists(dir / "sub");
    WriteTextFile(src, "moved");
    EXPECT_TRUE(ReplaceFileByRename(src, dir / "sub" / "moved.dat"));
    EXPECT_EQ(ReadTextFile(dir / "sub" / "moved.dat"), "moved");

    // Failures report false and change nothing.
    EXPECT_FALSE(ReplaceFileByRename(dir / "missing", dest));
    EXPECT_EQ(ReadTextFile(dest), "new content");
    WriteTextFile(src, "x");
    WriteTextFile(dir / "sub" / "keep", "");
    EXPECT_FALSE(ReplaceFileByRename(src, dir / "sub"));
    EXPECT_EQ(ReadTextFile(src), "x");

    // A pipe at the destination stays a pipe (as a device would: a backup to /dev/null run as root
    // must not swap the device for a plain file); a link is replaced itself, its target untouched.
    const fs::path fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(ReplaceFileByRename(src, fifo));
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
    EXPECT_EQ(ReadTextFile(src), "x");
    const fs::path link = dir / "link";
    fs::create_symlink(dest, link);
    EXPECT_TRUE(ReplaceFileByRename(src, link));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(link)));
    EXPECT_EQ(ReadTextFile(link), "x");
    EXPECT_EQ(ReadTextFile(dest), "new content");
}

TEST(FsHelpersTest, EnsureDirectoryExists)
{
    ScratchDir dir;
    const fs::path nested = dir / "a" / "b" / "c";
    EXPECT_TRUE(EnsureDirectoryExists(nested));
    EXPECT_TRUE(fs::is_directory(nested));
    EXPECT_FALSE(EnsureDirectoryExists(nested));

    fs::create_directory_symlink(nested, dir / "link");
    EXPECT_FALSE(EnsureDirectoryExists(dir / "link"));

    WriteTextFile(dir / "file", "");
    EXPECT_THROW(EnsureDirectoryExists(dir / "file"), fs::filesystem_error);
    EXPECT_THROW(EnsureDirectoryExists(dir / "file" / "below"), fs::filesystem_error);
    fs::create_symlink(dir / "file", dir / "filelink");
    EXPECT_THROW(EnsureDirectoryExists(dir / "filelink"), fs::filesystem_error);
}

TEST(FsHelpersTest, CommitTruncateAllocate)
{
    ScratchDir dir;
    const fs::path p = dir / "blk00000.dat";
    FILE* f = fsbridge::fopen(p, "wb+");
    ASSERT_NE(f, nullptr);
    const std::string data(100, 'x');
    ASSERT_EQ(fwrite(data.data(), 1, data.size(), f), data.size());
    EXPECT_TRUE(FileCommit(f));
    EXPECT_EQ(fs::file_size(p), 100u);

    // Still-buffered bytes beyond the cut must not extend the file again later.
    ASSERT_EQ(fwrite("0123456789", 1, 10, f), 10u);
    EXPECT_TRUE(TruncateFileTo(f, 40));
    EXPECT_EQ(fs::file_size(p), 40u);
    EXPECT_TRUE(FileCommit(f));
    EXPECT_EQ(fs::file_size(p), 40u);

    AllocateFileRange(f, 40, 4096);
    EXPECT_EQ(fs::file_size(p), 4136u);
    // Never shrinks.
    AllocateFileRange(f, 0, 10);
    EXPECT_EQ(fs::file_size(p), 4136u);
    EXPECT_TRUE(TruncateFileTo(f, 0));
    EXPECT_EQ(fs::file_size(p), 0u);

    EXPECT_FALSE(LowerFileIoPriority(f));
    fclose(f);
    EXPECT_TRUE(DirectoryCommit(dir.path()));
    EXPECT_FALSE(DirectoryCommit(dir / "missing"));
}

TEST(FsHelpersTest, StartFileWritebackHandsOverBufferedBytes)
{
    ScratchDir dir;
    const fs::path p = dir / "mempool.dat.new";
    FILE* f = fsbridge::fopen(p, "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite("0123456789", 1, 10, f), 10u);
    EXPECT_TRUE(StartFileWriteback(f));
    EXPECT_EQ(ReadTextFile(p), "0123456789");
    // A second request with nothing new changes nothing; a pipe (nothing to write back) is no error.
    EXPECT_TRUE(StartFileWriteback(f));
    EXPECT_EQ(fs::file_size(p), 10u);
    EXPECT_TRUE(FileCommit(f));
    fclose(f);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    FILE* w = fdopen(fds[1], "w");
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(fwrite("ab", 1, 2, w), 2u);
    EXPECT_TRUE(StartFileWriteback(w));
    char got[2];
    EXPECT_EQ(read(fds[0], got, 2), 2);
    fclose(w);
    close(fds[0]);
}

TEST(FsHelpersTest, StartFileWritebackReportsBytesItCouldNotHandOver)
{
    // The C library drops buffered bytes whose write failed, and a later flush succeeds without
    // them: only the failed hand-over itself can tell that the file lacks them.
    ScratchDir dir;
    const fs::path p = dir / "mempool.dat.new";
    WriteFaults faults{.fail_at = 1};
    FILE* f = OpenWithWriteFault(p, faults);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite("0123456789", 1, 10, f), 10u);
    EXPECT_FALSE(StartFileWriteback(f));
    ASSERT_EQ(fwrite("abc", 1, 3, f), 3u);
    EXPECT_TRUE(StartFileWriteback(f));
    EXPECT_EQ(fclose(f), 0);
    EXPECT_EQ(ReadTextFile(p), "abc");
    EXPECT_EQ(faults.writes, 2);
}

TEST(FsHelpersTest, FileCommitFailureIsLogged)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    FILE* f = fdopen(fds[1], "w");
    ASSERT_NE(f, nullptr);
    LogCapture log;
    // A pipe has nothing to write to a disk.
    EXPECT_FALSE(FileCommit(f));
    EXPECT_TRUE(log.Contains("FlushFileBuffers failed: Invalid argument (22)"));
    fclose(f);
    close(fds[0]);

    // A stream whose buffered bytes cannot be written fails at the first step.
    FILE* full = fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    setvbuf(full, nullptr, _IOFBF, 1024);
    ASSERT_EQ(fwrite("abc", 1, 3, full), 3u);
    EXPECT_FALSE(FileCommit(full));
    EXPECT_TRUE(log.Contains("fflush failed: No space left on device (28)"));
    fclose(full);
}

TEST(FsHelpersTest, HasFreeDiskSpace)
{
    ScratchDir dir;
    EXPECT_FALSE(HasFreeDiskSpace(dir.path(), std::numeric_limits<uint64_t>::max()));
    EXPECT_FALSE(HasFreeDiskSpace(dir / "missing"));
    const std::filesystem::space_info space = std::filesystem::space(dir.path());
    EXPECT_EQ(HasFreeDiskSpace(dir.path()), space.available >= MIN_DISK_SPACE);
    // Other tests write beside this one, so the space that must stay free is asked with a wide margin.
    constexpr uint64_t margin{uint64_t{1} << 30};
    if (space.available >= MIN_DISK_SPACE + margin) {
        EXPECT_TRUE(HasFreeDiskSpace(dir.path(), space.available - MIN_DISK_SPACE - margin));
        EXPECT_FALSE(HasFreeDiskSpace(dir.path(), space.available - MIN_DISK_SPACE + (uint64_t{1} << 40)));
    }
}

TEST(FsHelpersTest, CheckDirectoryWritable)
{
    ScratchDir dir;
    EXPECT_TRUE(CheckDirectoryWritable(dir.path()));
    EXPECT_TRUE(fs::is_empty(dir.path()));

    WriteTextFile(dir / "file", "");
    try {
        (void)CheckDirectoryWritable(dir / "file");
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Path " + PathToUtf8String(dir / "file") + " is not a directory");
    }

    if (geteuid() != 0) { // permissions do not bind the superuser
        const fs::path ro = dir / "readonly";
        EnsureDirectoryExists(ro);
        fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(CheckDirectoryWritable(ro));
    }
}

TEST(FsHelpersTest, IsReparsePoint)
{
    ScratchDir dir;
    WriteTextFile(dir / "file", "");
    fs::create_symlink(dir / "file", dir / "link");
    fs::create_directory_symlink(dir.path(), dir / "dirlink");
    EXPECT_FALSE(IsReparsePoint(dir / "file"));
    EXPECT_FALSE(IsReparsePoint(dir.path()));
    EXPECT_TRUE(IsReparsePoint(dir / "link"));
    EXPECT_TRUE(IsReparsePoint(dir / "dirlink"));
    try {
        IsReparsePoint(dir / "missing");
        ADD_FAILURE() << "no exception";
    } catch (const fs::filesystem_error& e) {
        EXPECT_NE(std::string(e.what()).find("Unable to get file attributes"), std::string::npos);
        EXPECT_EQ(e.path1(), dir / "missing");
    }
}

TEST(FsHelpersTest, BinaryFiles)
{
    ScratchDir dir;
    const fs::path p = dir / "onion_v3_private_key";
    const std::string key("ED25519-V3:\x00\x01\xff secret", 22);
    EXPECT_TRUE(WriteBinaryFile(p, key));
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadBinaryFile(p), std::make_pair(true, key));
    EXPECT_EQ(ReadBinaryFile(p, 5), std::make_pair(true, key.substr(0, 5)));
    EXPECT_EQ(ReadBinaryFile(dir / "missing"), std::make_pair(false, std::string{}));

    // An existing file with a wider mode is narrowed and truncated.
    const fs::path q = dir / "existing";
    WriteTextFile(q, std::string(5000, 'z'));
    chmod(q.c_str(), 0644);
    EXPECT_TRUE(WriteBinaryFile(q, "short"));
    ASSERT_EQ(stat(q.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadTextFile(q), "short");

    EXPECT_FALSE(WriteBinaryFile(dir / "missing" / "file", "x"));
    const std::string big(10000, 'q');
    EXPECT_TRUE(WriteBinaryFile(q, big));
    EXPECT_EQ(ReadTextFile(q), big);
    EXPECT_TRUE(WriteBinaryFile(q, ""));
    EXPECT_EQ(ReadTextFile(q), "");
}

TEST(FsHelpersTest, FileSizeCapped)
{
    ScratchDir dir;
    WriteTextFile(dir / "ten", "0123456789");
    EXPECT_EQ(FileSizeCapped(dir / "ten", 100), 10u);
    EXPECT_EQ(FileSizeCapped(dir / "ten", 10), 10u);
    EXPECT_EQ(FileSizeCapped(dir / "ten", 5), 5u);
    EXPECT_EQ(FileSizeCapped(dir / "missing", 5), 0u);
    WriteTextFile(dir / "big", std::string(9000, 'b'));
    EXPECT_EQ(FileSizeCapped(dir / "big", 100000000), 9000u);
    EXPECT_EQ(FileSizeCapped(dir / "big", 8999), 8999u);
}

TEST(DirectoryLockTest, HeldAgainstOtherProcesses)
{
    ScratchDir dir;
    const fs::path d = dir.path();
    const auto other_process_locks = [&](bool probe_only) {
        return InChild([&] {
            // The forked copy of the table is not this process's lock.
            ReleaseDirectoryLocks();
            return static_cast<int>(util::LockDirectory(d, ".lock", probe_only));
        });
    };
    const int success = static_cast<int>(util::LockResult::Success);
    const int error_lock = static_cast<int>(util::LockResult::ErrorLock);

    EXPECT_EQ(other_process_locks(true), success);

    ASSERT_EQ(util::LockDirectory(d, ".lock"), util::LockResult::Success);
    EXPECT_TRUE(fs::exists(d / ".lock"));
    // Held by this process: taking it again succeeds, under any spelling of the path.
    EXPECT_EQ(util::LockDirectory(d, ".lock"), util::LockResult::Success);
    EXPECT_EQ(util::LockDirectory(d, ".lock", true), util::LockResult::Success);
    EXPECT_EQ(util::LockDirectory(d / "." / "", ".lock"), util::LockResult::Success);
    EXPECT_EQ(other_process_locks(false), error_lock);
    EXPECT_EQ(other_process_locks(true), error_lock);

    // Opening and closing the lock file elsewhere in the process leaves the lock in place.
    FILE* f = fsbridge::fopen(d / ".lock", "rb");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_EQ(other_process_locks(true), error_lock);

    ReleaseDirectoryLock(d, ".lock");
    EXPECT_EQ(other_process_locks(false), success);

    // A probe does not keep the lock.
    EXPECT_EQ(util::LockDirectory(d, ".lock", true), util::LockResult::Success);
    EXPECT_EQ(other_process_locks(false), success);

    // Another lock file in the same directory is another lock.
    ASSERT_EQ(util::LockDirectory(d, ".walletlock"), util::LockResult::Success);
    EXPECT_EQ(other_process_locks(false), success);
    ReleaseDirectoryLock(d, ".walletlock");
}

TEST(DirectoryLockTest, ALockFileMadeAgainUnderTheSameNameIsLockedAgain)
{
    ScratchDir dir;
    const fs::path d = dir.path();
    const auto other_process_locks = [&] {
        return InChild([&] {
            ReleaseDirectoryLocks();
            return static_cast<int>(util::LockDirectory(d, ".lock", /*probe_only=*/true));
        });
    };
    ASSERT_EQ(util::LockDirectory(d, ".lock"), util::LockResult::Success);
    // Someone removed the lock file: the lock held is on a file no one else can open any more.
    fs::remove(d / ".lock");
    EXPECT_EQ(other_process_locks(), static_cast<int>(util::LockResult::Success));
    // Taking the lock again takes it on the new file, not on the name's old one.
    ASSERT_EQ(util::LockDirectory(d, ".lock"), util::LockResult::Success);
    EXPECT_EQ(other_process_locks(), static_cast<int>(util::LockResult::ErrorLock));
    ReleaseDirectoryLocks();
}

// A lock known by its file is written and released through the descriptor that holds it after its
// folder was renamed and another lock file stands at the old path; paths through a held folder's
// descriptor are shown from where the folder is now.
TEST(DirectoryLockTest, ALockKnownByItsFileFollowsItsFolder)
{
    ScratchDir dir;
    const fs::path d{dir / "held"};
    const fs::path moved{dir / "moved"};
    fs::create_directories(d);
    const auto other_process_locks = [&](const fs::path& folder) {
        return InChild([&] {
            ReleaseDirectoryLocks();
            return static_cast<int>(util::LockDirectory(folder, ".lock", /*probe_only=*/true));
        });
    };
    const int fd{::open(d.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
    ASSERT_GE(fd, 0);
    const fs::path through{PathFromUtf8String("/proc/self/fd/" + std::to_string(fd))};
    util::HeldLockId lock;
    ASSERT_EQ(util::LockDirectory(through, ".lock", lock), util::LockResult::Success);
    EXPECT_EQ(ShownPath(through / ".lock"), PathToUtf8String(fs::canonical(d) / ".lock"));
    fs::rename(d, moved);
    fs::create_directories(d);
    WriteTextFile(d / ".lock", "someone else's\n");
    EXPECT_EQ(ShownPath(through / ".lock"), PathToUtf8String(fs::canonical(moved) / ".lock"));
    EXPECT_EQ(ShownPath(through), PathToUtf8String(fs::canonical(moved)));
    EXPECT_EQ(ShownPath("/proc/self/fd/x/y"), "/proc/self/fd/x/y");

    ASSERT_TRUE(util::WriteHeldLockFile(lock, "record\n", /*append=*/false));
    EXPECT_EQ(util::ReadHeldLockFile(lock), "record\n");
    EXPECT_EQ(ReadTextFile(moved / ".lock"), "record\n");
    EXPECT_EQ(ReadTextFile(d / ".lock"), "someone else's\n");
    // The path-named lookup finds the other file, which this process does not hold.
    EXPECT_FALSE(util::ReadHeldLockFile(d, ".lock"));
    EXPECT_EQ(other_process_locks(moved), static_cast<int>(util::LockResult::ErrorLock));
    EXPECT_EQ(other_process_locks(d), static_cast<int>(util::LockResult::Success));
    ReleaseDirectoryLock(lock);
    EXPECT_EQ(other_process_locks(moved), static_cast<int>(util::LockResult::Success));
    EXPECT_FALSE(util::WriteHeldLockFile(lock, "late\n", /*append=*/true));
    EXPECT_EQ(ReadTextFile(moved / ".lock"), "record\n");
    ::close(fd);
}

TEST(DirectoryLockTest, FailuresAreReported)
{
    ScratchDir dir;
    EXPECT_EQ(util::LockDirectory(dir / "missing", ".lock"), util::LockResult::ErrorWrite);

    ASSERT_EQ(util::LockDirectory(dir.path(), ".lock"), util::LockResult::Success);
    const int logged = InChild([&] {
        ReleaseDirectoryLocks();
        LogCapture log;
        const bool failed = util::LockDirectory(dir.path(), ".lock") == util::LockResult::ErrorLock;
        const std::string expected = "Error while attempting to lock directory " + PathToUtf8String(dir.path()) + ": ";
        return failed && log.Contains(expected) ? 0 : 1;
    });
    EXPECT_EQ(logged, 0);
    ReleaseDirectoryLocks();
}

TEST(SpecialFolderTest, HomeDirectory)
{
    ScratchDir dir;
    EnvVar home("HOME", PathToUtf8String(dir.path()));
    EnvVar xdg("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_APPDATA, false), dir.path());
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_LOCAL_APPDATA), dir.path());

    EXPECT_EQ(GetSpecialFolderPath(CSIDL_STARTUP, false), dir / ".config" / "autostart");
    EXPECT_FALSE(fs::exists(dir / ".config"));
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_STARTUP, true), dir / ".config" / "autostart");
    EXPECT_TRUE(fs::is_directory(dir / ".config" / "autostart"));

    EnvVar xdg_set("XDG_CONFIG_HOME", PathToUtf8String(dir / "cfg"));
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_STARTUP, false), dir / "cfg" / "autostart");

    // A home that does not exist yet is created when asked for.
    EnvVar home_new("HOME", PathToUtf8String(dir / "new" / "home"));
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_APPDATA, true), dir / "new" / "home");
    EXPECT_TRUE(fs::is_directory(dir / "new" / "home"));
}

TEST(SpecialFolderTest, UnusableHomeIsAnError)
{
    ScratchDir dir;
    LogCapture log;
    const std::string failed = "SHGetSpecialFolderPathW() failed, could not obtain requested path.";
    for (const std::optional<std::string>& value : {std::optional<std::string>{}, std::optional<std::string>{""},
                                                    std::optional<std::string>{"relative/home"},
                                                    std::optional<std::string>{"\xFF/home"}}) {
        EnvVar home("HOME", value);
        EnvVar xdg("XDG_CONFIG_HOME", std::nullopt);
        for (const int folder : {CSIDL_APPDATA, CSIDL_LOCAL_APPDATA, CSIDL_STARTUP}) {
            EXPECT_EQ(GetSpecialFolderPath(folder, true), fs::path());
        }
    }
    EXPECT_TRUE(log.Contains(failed));
    EXPECT_TRUE(log.Contains("HOME is not set"));
    EXPECT_TRUE(log.Contains("HOME (relative/home) is not an absolute path"));

    // A home that cannot be created.
    WriteTextFile(dir / "file", "");
    EnvVar home("HOME", PathToUtf8String(dir / "file" / "home"));
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_APPDATA, true), fs::path());
    EXPECT_EQ(GetSpecialFolderPath(0x7777, false), fs::path());
}
