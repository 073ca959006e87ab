// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/bdb.h>
#include <wallet/bdb_log.h>
#include <wallet/bdb_pages.h>
#include <wallet/bdb_record.h>
#include <wallet/bdb_rewrite.h>

#include <crypto/cleanse.h>
#include <crypto/hex_base.h>
#include <logging.h>
#include <tinyformat.h>
#include <util/check.h>
#include <util/file_identity.h>
#include <util/fs_helpers.h>
#include <util/strencodings.h>
#include <util/syserror.h>
#include <util/time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wallet {

RecursiveMutex g_berkeley_lock;

namespace {

/** Below this much free space a failed write is the full disk's: the library reports one as a panic,
 *  or as a file it can no longer read, rather than by the system's error. */
constexpr uintmax_t DISK_FULL_BELOW{1 << 20};

bool DiskFull(const fs::path& dir, int ret)
{
    if (ret == ENOSPC || ret == EDQUOT) return true;
    std::error_code ec;
    const std::filesystem::space_info space{std::filesystem::space(dir, ec)};
    return !ec && space.available < DISK_FULL_BELOW;
}

/** An environment of the registry, known by its directory as the file system knows it: every
 *  spelling of the directory (a link, "..", a trailing separator) finds the same environment. */
struct RegisteredEnvironment {
    util::FileIdentity identity;
    std::weak_ptr<BerkeleyEnvironment> env;
    const BerkeleyEnvironment* object;
    /** The environment holds its directory: it is that folder (its device and inode), wherever it
     *  went, and not what stands at its old path now. */
    bool held{false};
};

/** Weak references: the databases of a directory keep its environment alive. */
std::vector<RegisteredEnvironment> g_environment_registry GUARDED_BY(g_berkeley_lock);

/** Signalled, under g_berkeley_lock, when an environment has left the registry, for a caller
 *  waiting to make a new one, and when a database has closed, for an open of its file waiting for
 *  it to be released. */
std::condition_variable_any g_environment_gone;

/** How long an open of a data file that a database of this process is still closing waits for
 *  the close, as an open of a SQLite file waits for another connection's lock. */
constexpr std::chrono::milliseconds RELEASE_WAIT{1000};

/** The registry entry of the directory, if any. Its identity is taken again when it was taken
 *  before the directory existed, so that a later spelling's device and inode can match it. */
RegisteredEnvironment* FindRegisteredEnvironment(const util::FileIdentity& dir) EXCLUSIVE_LOCKS_REQUIRED(g_berkeley_lock)
{
    for (RegisteredEnvironment& entry : g_environment_registry) {
        if (entry.held) {
            if (dir.FileNode() && entry.identity.SameNodeAs(dir)) return &entry;
            continue;
        }
        entry.identity.Refresh();
        if (entry.identity.SameAs(dir)) return &entry;
    }
    return nullptr;
}

/** The path of a data file that an open database of any environment has, when it is the file
 *  `file` names (under any name: a link to it or to its folder, a hard link). A database is the
 *  file it has open, not what its path leads to now (a file moved in its place, a link repointed);
 *  one that has not opened its file yet is known by its path until it does. */
std::optional<fs::path> LoadedDataFile(const util::FileIdentity& file) EXCLUSIVE_LOCKS_REQUIRED(g_berkeley_lock)
{
    // No reference is taken: the last one let go here would close its environment, which takes
    // that environment's lock, never to be taken under this one. An entry's object lives until it
    // leaves the registry, which takes this lock; a dying one has no database left.
    for (const RegisteredEnvironment& entry : g_environment_registry) {
        if (entry.env.expired()) continue;
        const BerkeleyEnvironment& env{*entry.object};
        if (env.IsMock()) continue;
        for (const auto& [name, database] : env.m_databases) {
            const std::optional<util::FileIdentity> held{database.get().OpenFileIdentity()};
            if ((held ? *held : util::FileIdentity::Of(env.Directory() / name)).SameAs(file)) {
                return PathFromUtf8String(env.DirectoryText()) / name;
            }
        }
    }
    return std::nullopt;
}

constexpr const char* DB_LOCK_FILE{BERKELEY_LOCK_FILE};
/** Where the environment keeps its log files. */
constexpr const char* LOG_DIRECTORY{"database"};
/** The library's error file, a copy of its messages. */
constexpr const char* ERROR_FILE{"db.log"};

std::string FileIdHex(const DatabaseFileId& id)
{
    return HexStrOf(std::span<const unsigned char>{id.value.data(), id.value.size()});
}

/** The library fills a new page only in part and writes it to its file whole, the rest being
 *  whatever the memory held before: heap memory that wallet secrets have passed through, such as
 *  the library's own freed log records. Its memory therefore starts as zeros. */
void* ZeroedAllocation(size_t size)
{
    return std::calloc(1, size);
}

void UseZeroedLibraryMemory()
{
    static std::once_flag once;
    std::call_once(once, [] { db_env_set_func_malloc(ZeroedAllocation); });
}

/** Whether a database of an environment of this process other than `env` has the file open or
 *  may open it: such a file is written through that environment's cache, never by a scrub. */
bool OpenInAnotherEnvironment(const BerkeleyEnvironment& env, const util::FileIdentity& file)
{
    // The other environments' sets of databases, not their own locks: those are never taken while
    // this environment's is held. See LoadedDataFile for why no reference is taken.
    LOCK(g_berkeley_lock);
    for (const RegisteredEnvironment& entry : g_environment_registry) {
        if (entry.object == &env || entry.env.expired()) continue;
        const BerkeleyEnvironment& other{*entry.object};
        if (other.IsMock()) continue;
        // The file each database has open, as LoadedDataFile knows it, not what its path leads to
        // now: a loaded file moved into this directory is still that database's.
        for (const auto& [name, database] : other.m_databases) {
            const std::optional<util::FileIdentity> held{database.get().OpenFileIdentity()};
            if ((held ? *held : util::FileIdentity::Of(other.Directory() / name)).SameAs(file)) return true;
        }
    }
    return false;
}

/** The system error a message of the library ends with ("write: <file>: No space left on
 *  device"), or 0: what the library reports as a panic or a damaged file may be a refused call. */
int NamedSystemError(std::string_view message)
{
    for (const int err : {ENOSPC, EDQUOT, EIO, EACCES, EPERM, EROFS, EMFILE, ENFILE, ENOMEM, EAGAIN, EINVAL, ENOLCK, ENOSYS, EBUSY}) {
        const char* text{strerrordesc_np(err)};
        if (text && message.ends_with(text)) return err;
    }
    return 0;
}

/** The refused calls (a write, a sync) that the library's messages named on this thread, and the
 *  last one's error. The library reports some of them only by a message: a sync of the log that
 *  it leaves for the next one, a write of a full log buffer inside a transaction. It calls its
 *  message callback on the thread that met the refusal, so a count per thread tells a command
 *  whether its own calls were refused, whatever other threads meet meanwhile. */
thread_local uint64_t t_library_refusals{0};
thread_local int t_library_refused_errno{0};

} // namespace

void LogLibraryMessage(const DbEnv* handle, const char* prefix, const char* message)
{
    const std::string_view text{message ? message : ""};
    LogInfo("Berkeley DB: %s%s\n", prefix ? prefix : "", text);
    if (!handle) return;
    auto* env{static_cast<BerkeleyEnvironment*>(const_cast<DbEnv*>(handle)->get_app_private())};
    if (!env) return;
    if (const int err{NamedSystemError(text)}) {
        env->m_library_errno = err;
        ++t_library_refusals;
        t_library_refused_errno = err;
    }
    // After a panic the library refuses every call until the environment is opened again.
    if (text.find("PANIC") != std::string_view::npos) env->m_panicked = true;
}

namespace {

/** Whether a file may be cleared here: one with another name elsewhere (a hard link) is left
 *  alone, as another environment, of this process or of another one whose lock this
 *  environment's cannot show, may have it open. */
bool MayScrub(const BerkeleyEnvironment& env, const fs::path& path) EXCLUSIVE_LOCKS_REQUIRED(env.m_mutex)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (st.st_nlink > 1 || OpenInAnotherEnvironment(env, util::FileIdentity::Of(path))) {
        LogInfo("Not clearing the unused bytes of %s: it has another name, and may be open elsewhere\n", ShownPath(path));
        return false;
    }
    return true;
}

/** Clears the unused bytes of every Berkeley DB file of the directory but the backups there. A
 *  file whose detach a kill cut off holds whatever the shared cache held before in them, keys of
 *  another file of the environment among them, and no later detach of that other file clears it.
 *  The names of the files passed over (see MayScrub) or not cleared, to be tried again. */
std::set<std::string> ScrubDirectoryFiles(const BerkeleyEnvironment& env, const fs::path& dir) EXCLUSIVE_LOCKS_REQUIRED(env.m_mutex)
{
    std::vector<fs::path> files;
    std::set<std::string> passed_over;
    std::error_code ec;
    for (auto it{fs::directory_iterator(dir, ec)}; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& path{it->path()};
        std::error_code status_ec;
        if (path.extension() == ".bak" || !fs::is_regular_file(fs::symlink_status(path, status_ec))) continue;
        if (!IsBDBFile(path)) continue;
        if (!MayScrub(env, path)) {
            passed_over.insert(PathToUtf8String(path.filename()));
            continue;
        }
        files.push_back(path);
    }
    if (ec) LogWarning("Unable to list the database files of %s: %s", ShownPath(dir), ec.message());
    for (const fs::path& file : files) {
        if (!ScrubFile(file)) passed_over.insert(PathToUtf8String(file.filename()));
    }
    return passed_over;
}

/** Clears the unused bytes of the named files of the directory, the only ones that the
 *  environment may have written since its last clean end. Nothing when a named file is no longer
 *  the one that was opened (moved away, another put in its place): its bytes may now be under
 *  another name, and the caller clears the whole folder. Else the names passed over or not
 *  cleared, as ScrubDirectoryFiles. */
std::optional<std::set<std::string>> ScrubRecordedFiles(const BerkeleyEnvironment& env, const fs::path& dir, const RecordedFiles& names)
    EXCLUSIVE_LOCKS_REQUIRED(env.m_mutex)
{
    std::set<std::string> passed_over;
    for (const auto& [name, node] : names) {
        const fs::path path{dir / PathFromUtf8String(name)};
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) {
            // A file never made holds nothing; one that went, or cannot be looked at, may be elsewhere.
            if (errno == ENOENT && !node) continue;
            return std::nullopt;
        }
        if (node && *node != util::FileIdentity::Node{uint64_t(st.st_dev), uint64_t(st.st_ino)}) return std::nullopt;
        if (!S_ISREG(st.st_mode) || !IsBDBFile(path)) continue;
        if (!MayScrub(env, path) || !ScrubFile(path)) passed_over.insert(name);
    }
    return passed_over;
}

int64_t ElapsedMillis(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

std::string BerkeleyLibraryVersionText()
{
    return DbEnv::version(nullptr, nullptr, nullptr);
}

bool BerkeleyDatabaseSanityCheck()
{
    int major, minor;
    DbEnv::version(&major, &minor, nullptr);
    if (major != DB_VERSION_MAJOR || minor != DB_VERSION_MINOR) {
        LogError("BerkeleyDB database version conflict: header version is %d.%d, library version is %d.%d",
                 DB_VERSION_MAJOR, DB_VERSION_MINOR, major, minor);
        return false;
    }
    return true;
}

// ---- environment -------------------------------------------------------------------------------

BerkeleyEnvironment::BerkeleyEnvironment(const fs::path& dir_path, bool use_shared_memory)
    : m_directory{PathToUtf8String(dir_path)}, m_shared_memory{use_shared_memory}
{
    // Not shared yet, and made under g_berkeley_lock (see AcquireEnvironment): the environment's
    // own lock is not taken here.
    MakeHandle();
}

BerkeleyEnvironment::BerkeleyEnvironment()
{
    LOCK(m_mutex);
    ResetHandle();
    LogDebug(VXLog::WALLETDB, "BerkeleyEnvironment::MakeMock\n");
    m_env_handle->set_cachesize(1, 0, 1);
    m_env_handle->set_lg_bsize(10485760 * 4);
    m_env_handle->set_lg_max(10485760);
    m_env_handle->set_lk_max_locks(10000);
    m_env_handle->set_lk_max_objects(10000);
    m_env_handle->set_flags(DB_AUTO_COMMIT, 1);
    m_env_handle->log_set_config(DB_LOG_IN_MEMORY, 1);
    const int ret{m_env_handle->open(nullptr,
                                     DB_CREATE | DB_INIT_LOCK | DB_INIT_LOG | DB_INIT_MPOOL | DB_INIT_TXN | DB_THREAD | DB_PRIVATE,
                                     S_IRUSR | S_IWUSR)};
    if (ret > 0) {
        throw std::runtime_error(tinyformat::formatString("BerkeleyEnvironment::MakeMock: Error %d opening database environment.", ret));
    }
    m_env_open = true;
    m_mock = true;
}

BerkeleyEnvironment::~BerkeleyEnvironment()
{
    {
        LOCK(m_mutex);
        Close();
    }
    // The entry goes once the directory's lock is released: a new environment of the directory
    // waits for it until then (see AcquireEnvironment). Only this environment's own entry goes.
    LOCK(g_berkeley_lock);
    std::erase_if(g_environment_registry, [&](const RegisteredEnvironment& entry) { return entry.object == this; });
    if (const int fd{m_dir_fd.exchange(-1)}; fd >= 0) ::close(fd);
    g_environment_gone.notify_all();
}

std::vector<std::pair<fs::path, BerkeleyDatabase*>> BerkeleyEnvironment::Databases() const
{
    AssertLockHeld(m_mutex);
    LOCK(g_berkeley_lock);
    std::vector<std::pair<fs::path, BerkeleyDatabase*>> databases;
    databases.reserve(m_databases.size());
    for (const auto& [name, database] : m_databases) databases.emplace_back(name, &database.get());
    return databases;
}

BerkeleyDatabase* BerkeleyEnvironment::FindDatabase(const fs::path& name) const
{
    AssertLockHeld(m_mutex);
    LOCK(g_berkeley_lock);
    const auto it{m_databases.find(name)};
    return it == m_databases.end() ? nullptr : &it->second.get();
}

bool BerkeleyEnvironment::AnyInUse() const
{
    AssertLockHeld(m_mutex);
    LOCK(g_berkeley_lock);
    return std::any_of(m_databases.begin(), m_databases.end(), [](const auto& entry) { return entry.second.get().m_refcount > 0; });
}

namespace {
fs::path DescriptorPath(int fd)
{
    return PathFromUtf8String(tinyformat::formatString("/proc/self/fd/%d", fd));
}
} // namespace

fs::path BerkeleyEnvironment::Directory() const
{
    const int fd{m_dir_fd};
    return fd >= 0 ? DescriptorPath(fd) : PathFromUtf8String(m_directory);
}

std::string BerkeleyEnvironment::DirectoryText() const
{
    const int fd{m_dir_fd};
    if (fd < 0) return m_directory;
    const std::string shown{ShownPath(DescriptorPath(fd))};
    return shown.starts_with("/proc/self/fd/") ? m_directory : shown;
}

void BerkeleyEnvironment::HoldDirectory()
{
    AssertLockHeld(g_berkeley_lock);
    if (m_mock || m_dir_fd >= 0 || m_directory.empty()) return;
    const int fd{::open(m_directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
    if (fd < 0) return;
    // The library is given the folder as the descriptor's name under /proc: where that does not
    // lead to the folder (no /proc), the folder is reached by its path as before.
    struct stat held, named;
    if (::fstat(fd, &held) != 0 || ::stat(DescriptorPath(fd).c_str(), &named) != 0 || held.st_dev != named.st_dev ||
        held.st_ino != named.st_ino) {
        ::close(fd);
        LogWarning("Unable to hold the wallet directory %s open: it is reached by its path, and is not followed if it is moved while loaded",
                   m_directory);
        return;
    }
    m_dir_fd = fd;
    const util::FileIdentity folder{util::FileIdentity::OfDescriptor(fd).value_or(
        util::FileIdentity{{}, util::FileIdentity::Node{uint64_t(held.st_dev), uint64_t(held.st_ino)}})};
    for (RegisteredEnvironment& entry : g_environment_registry) {
        if (entry.object != this) continue;
        entry.identity = folder.WithCanonicalPath(entry.identity.CanonicalPath());
        entry.held = true;
    }
}

void BerkeleyEnvironment::ResetHandle()
{
    LOCK(m_mutex);
    MakeHandle();
}

void BerkeleyEnvironment::MakeHandle()
{
    // Before the first environment: every later use of the library goes through one.
    UseZeroedLibraryMemory();
    m_env_handle = std::make_unique<DbEnv>(DB_CXX_NO_EXCEPTIONS);
    m_env_handle->set_app_private(this);
    m_env_handle->set_errcall(LogLibraryMessage);
    m_env_open = false;
    m_mock = false;
}

bool BerkeleyEnvironment::Open(bilingual_str& err)
{
    // Every open, recovery and scrub of an environment, whoever asks (a load, a verification, the
    // tool, a rewrite's reopen), under its one lock: the library handle is not to be worked on by
    // two threads at once.
    LOCK(m_mutex);
    if (m_env_open) return true;

    // Made only before it is held: a held directory that was moved is followed, and nothing is made
    // again at its old path.
    if (m_dir_fd < 0) {
        EnsureDirectoryExists(PathFromUtf8String(m_directory));
        LOCK(g_berkeley_lock);
        HoldDirectory();
    }
    const fs::path dir{Directory()};
    const std::string shown_dir{DirectoryText()};
    if (std::string why; !CheckDirectoryWritable(dir, why)) {
        throw std::runtime_error(tinyformat::formatString("BerkeleyEnvironment: Failed to open database in directory '%s': %s", shown_dir, why));
    }
    const auto init_error = [&] {
        return tinyformat::formatBilingual("Error initializing wallet database environment %s!", QuotedPath(PathFromUtf8String(shown_dir)));
    };
    // What refused a call of the open (a write, an open of a file), named after the error text.
    const auto add_refusal = [&](int refused) {
        err += Untranslated(" ");
        err += refused == ENOSPC || refused == EDQUOT
                   ? TranslateLiteral("The disk is full.")
                   : tinyformat::formatBilingual("A file of the wallet directory could not be opened, read or written: %s.",
                                                 SystemErrorText(refused));
    };
    errno = 0;
    util::HeldLockId lock_file;
    const util::LockResult locked{util::LockDirectory(dir, DB_LOCK_FILE, lock_file)};
    if (locked != util::LockResult::Success) {
        const int lock_errno{errno};
        LogWarning("Cannot obtain a lock on wallet directory %s. Another instance may be using it.", shown_dir);
        err = init_error();
        // A lock file that could not be opened or made, or a file system that refuses locks, is no
        // other instance's hold: the refusal is named.
        if (locked == util::LockResult::ErrorWrite && lock_errno != 0) {
            add_refusal(lock_errno);
        } else if (locked == util::LockResult::ErrorLock && lock_errno != 0 && lock_errno != EAGAIN && lock_errno != EACCES) {
            err += Untranslated(" ");
            err += tinyformat::formatBilingual("The file system refused the lock of the wallet directory: %s.", SystemErrorText(lock_errno));
        }
        return false;
    }
    m_lock = lock_file;

    const fs::path log_dir{dir / LOG_DIRECTORY};
    EnsureDirectoryExists(log_dir);
    RemoveEmptiedLogFiles(log_dir);
    // Read through the lock's own descriptor, now that no other process can be changing it.
    EnvironmentRecord record{ParseEnvironmentRecord(util::ReadHeldLockFile(lock_file))};
    // The files that may hold another file's bytes; every file of the folder when that is not known,
    // and when an encryption reopens the environment.
    std::optional<RecordedFiles> to_scrub{m_scrub_at_open ? std::nullopt : FilesToScrub(record, dir, log_dir)};
    // The record stays as it is until this run opens its first file: a kill before then leaves
    // the files as they were (a clean end's mark still matches the log, which a recovery with
    // nothing to do leaves alone), or as the last run left them, with its record.
    const fs::path error_file{dir / ERROR_FILE};
    LogInfo("BerkeleyEnvironment::Open: LogDir=%s ErrorFile=%s\n", ShownPath(log_dir), ShownPath(error_file));

    const unsigned int env_flags{DB_CREATE | DB_INIT_LOCK | DB_INIT_LOG | DB_INIT_MPOOL | DB_INIT_TXN | DB_THREAD | DB_RECOVER |
                                 (m_shared_memory ? 0u : unsigned{DB_PRIVATE})};
    m_library_errno = 0;
    const auto open_error_file{[&]() -> FILE* {
        constexpr int flags{O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY};
        const int held{m_dir_fd};
        const int fd{held >= 0 ? ::openat(held, ERROR_FILE, flags, 0666) : ::open(error_file.c_str(), flags, 0666)};
        if (fd < 0) return nullptr;
        FILE* file{::fdopen(fd, "a")};
        if (!file) ::close(fd);
        return file;
    }};
    const auto open_handle{[&](bool recover) {
        // Named from the home directory, which the library resolves it against: the log goes where
        // the directory is.
        m_env_handle->set_lg_dir(LOG_DIRECTORY);
        m_env_handle->set_cachesize(0, 0x100000, 1);
        m_env_handle->set_lg_bsize(0x10000);
        m_env_handle->set_lg_max(1048576);
        m_env_handle->set_lk_max_locks(40000);
        m_env_handle->set_lk_max_objects(40000);
        // The messages reach the log through the callback in any case; the file only keeps a
        // copy, and one that cannot be opened (a full disk) is done without.
        if (FILE* copy{open_error_file()}) m_env_handle->set_errfile(copy);
        m_env_handle->set_flags(DB_AUTO_COMMIT, 1);
        m_env_handle->set_flags(DB_TXN_WRITE_NOSYNC, 1);
        m_env_handle->log_set_config(DB_LOG_AUTO_REMOVE, 1);
        return m_env_handle->open(PathToUtf8String(dir).c_str(), recover ? env_flags : env_flags & ~unsigned{DB_RECOVER}, S_IRUSR | S_IWUSR);
    }};
    // A log file that the library cannot open in its own open costs memory it never gives back
    // (its log buffer): one that cannot be opened now is met here first, with its refusal named.
    for (const auto& [number, path] : LogFilesIn(log_dir)) {
        const int fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)};
        if (fd < 0) {
            const int refused{errno};
            LogWarning("BerkeleyEnvironment::Open: Unable to open the log file %s: %s", ShownPath(path), SystemErrorText(refused));
            err = init_error();
            add_refusal(refused);
            return false;
        }
        ::close(fd);
    }
    int ret{open_handle(/*recover=*/true)};
    std::set<std::string> passed_over;
    if (ret == 0 && (!to_scrub || !to_scrub->empty())) {
        // Recovery has brought every file up to date and its closing checkpoint has written them
        // out: with the environment closed again, no cached page can put back what the scrub
        // clears. This covers the files that a kill left undetached (those the record names, or
        // every file of the directory), and every file when an encryption reopens the
        // environment. After a clean end every file was cleared at its own detach, and none is
        // read again but those that a scrub passed over.
        const bool closed{CloseHandle()};
        std::optional<std::set<std::string>> listed;
        if (to_scrub) listed = ScrubRecordedFiles(*this, dir, *to_scrub);
        passed_over = listed ? std::move(*listed) : ScrubDirectoryFiles(*this, dir);
        ResetHandle();
        // A recovery that its environment's close ended cleanly left nothing for another one.
        ret = open_handle(/*recover=*/!closed);
    }
    if (ret != 0) {
        LogWarning("BerkeleyEnvironment::Open: Error %d opening database environment: %s", ret, DbEnv::strerror(ret));
        FILE* errfile{nullptr};
        m_env_handle->get_errfile(&errfile);
        const int ret2{m_env_handle->close(0)};
        if (ret2 != 0) {
            LogWarning("BerkeleyEnvironment::Open: Error %d closing failed database environment: %s", ret2, DbEnv::strerror(ret2));
        }
        if (errfile) std::fclose(errfile);
        ResetHandle();
        err = init_error();
        // A refused call (a write, an open) is named: the library reports it as the error itself,
        // or as a panic whose text would blame a newer library.
        const int refused{ret > 0 ? ret : m_library_errno.load()};
        if (DiskFull(dir, ret)) {
            add_refusal(ENOSPC);
        } else if (refused != 0) {
            add_refusal(refused);
        } else if (ret == DB_RUNRECOVERY) {
            err += Untranslated(" ");
            err += TranslateLiteral("This error could occur if this wallet was last loaded using a build with a newer version of Berkeley DB.");
        }
        return false;
    }
    // From here on the files this run opens are recorded, each before the library opens it; the
    // first one's record starts with where the log ends now.
    m_run_start = LogEnd(*m_env_handle);
    m_recorded_opens.clear();
    m_passed_over = std::move(passed_over);
    m_scrub_at_open = false;
    m_undetached.clear();
    m_panicked = false;
    m_handle_left_in_library = false;
    m_env_open = true;
    m_mock = false;
    return true;
}

bool BerkeleyEnvironment::RecordOpen(const std::string& name)
{
    AssertLockHeld(m_mutex);
    if (m_mock || m_recorded_opens.contains(name)) return true;
    const fs::path dir{Directory()};
    struct stat st;
    std::optional<util::FileIdentity::Node> node;
    if (::lstat((dir / PathFromUtf8String(name)).c_str(), &st) == 0) node = util::FileIdentity::Node{uint64_t(st.st_dev), uint64_t(st.st_ino)};
    const bool first{m_recorded_opens.empty()};
    std::string text;
    if (first) {
        // Without where the run began, the next open cannot read the run's log: it clears the folder.
        EnvironmentRecord record;
        record.known = true;
        record.pending = m_passed_over;
        record.run = m_run_start;
        text = FormatEnvironmentRecord(record);
    }
    text += OpenLine(name, node);
    if (!m_lock) {
        errno = ENOLCK;
        return false;
    }
    if (!util::WriteHeldLockFile(*m_lock, text, /*append=*/!first)) return false;
    m_recorded_opens.insert(name);
    return true;
}

void BerkeleyEnvironment::Close()
{
    LOCK(m_mutex);
    if (!m_env_open) return;
    for (const auto& [name, database] : Databases()) Assert(database->m_refcount <= 0, "database.m_refcount <= 0");
    CloseUnchecked();
}

bool BerkeleyEnvironment::RecoverIfPanicked(const BerkeleyDatabase& opening)
{
    AssertLockHeld(m_mutex);
    if (!m_panicked || !m_env_open || m_mock || RegionsKeptAtBound()) return false;
    // Only the caller's own use may be open: a handle in another's hands is not closed under it.
    for (const auto& [name, database] : Databases()) {
        if (database->m_refcount > (database == &opening ? 1 : 0)) return false;
    }
    LogWarning("BerkeleyEnvironment: the library gave up on the environment of %s after a refused call; closing it to recover", DirectoryText());
    CloseUnchecked();
    return true;
}

void BerkeleyEnvironment::CloseUnchecked()
{
    AssertLockHeld(m_mutex);
    m_env_open = false;
    // A file closed here without its detach may hold bytes of another file in its free space.
    bool clean{m_undetached.empty() && !m_scrub_at_open && !m_panicked};
    // After a panic the library's own close keeps the environment's regions (some megabytes of
    // cache, locks and log buffer). Told to pass over the panic, it would free them, but it would
    // also close every handle the panic left behind from its corrupted regions (one whose own close
    // the panic refused, an open transaction), which corrupts the process's memory: the regions
    // are left to the process, and the cached pages are dropped unwritten.
    // Where the library holds no handle of the environment's any more (every close and every end of a
    // transaction since the open was answered, and none is active), nothing is left for that close to
    // close: it is told to pass over the panic, so that a disk refusing a log file now and then does
    // not cost the process the regions each time.
    const bool panicked{m_panicked};
    bool past_panic{false};
    if (panicked && !m_mock && !m_handle_left_in_library && m_env_handle->set_flags(DB_NOPANIC, 1) == 0) {
        DB_TXN_STAT* stat{nullptr};
        const bool idle{m_env_handle->txn_stat(&stat, 0) == 0 && stat && stat->st_nactive == 0};
        std::free(stat);
        if (!idle) m_env_handle->set_flags(DB_NOPANIC, 0);
        past_panic = idle;
    }
    // Each close that keeps the regions costs the process some megabytes for good: counted, so that
    // the reopens after a panic stop at a bound.
    if (panicked && !m_mock && !past_panic) ++m_regions_kept;
    for (const auto& [name, database] : Databases()) {
        BerkeleyDatabase& db{*database};
        if (db.m_db) {
            db.m_db->close(panicked ? DB_NOSYNC : 0);
            db.m_db.reset();
            clean = false;
        }
    }
    if (!CloseHandle()) clean = false;
    if (!m_mock) {
        DbEnv remover{uint32_t{0}};
        remover.set_errcall(LogLibraryMessage);
        remover.remove(PathToUtf8String(Directory()).c_str(), 0);
    }
    if (m_mock) return;
    if (clean) {
        // Written last, with the log as this close leaves it; the files a scrub passed over are
        // named in it for the next open to try again.
        EnvironmentRecord record;
        record.known = true;
        record.pending = m_passed_over;
        record.detached = LogState(Directory() / LOG_DIRECTORY);
        // A mark cut short is no mark: the next open clears what the record names, or the folder.
        // Not synced: a mark lost with the machine leaves the record before it, which asks for more
        // clearing, never less.
        if (!record.detached || !m_lock || !util::WriteHeldLockFile(*m_lock, FormatEnvironmentRecord(record), /*append=*/false, /*sync=*/false)) {
            LogInfo("Unable to record the clean end of the environment of %s\n", DirectoryText());
        }
    }
    if (m_lock) ReleaseDirectoryLock(*m_lock);
    m_lock.reset();
    // A closed library handle takes no further call: the next open (a batch of a file the
    // shutdown flush detached) starts from a new one.
    ResetHandle();
}

bool BerkeleyEnvironment::CloseHandle()
{
    LOCK(m_mutex);
    FILE* error_file{nullptr};
    m_env_handle->get_errfile(&error_file);
    const int ret{m_env_handle->close(0)};
    if (ret != 0) LogWarning("BerkeleyEnvironment::Close: Error %d closing database environment: %s", ret, DbEnv::strerror(ret));
    if (error_file) std::fclose(error_file);
    return ret == 0;
}

void BerkeleyEnvironment::CloseDatabaseHandle(const fs::path& name)
{
    LOCK(m_mutex);
    BerkeleyDatabase* const found{FindDatabase(name)};
    assert(found);
    BerkeleyDatabase& database{*found};
    if (database.m_db) {
        if (!m_mock && !database.StillAtPath()) {
            // A file no longer at its path is written out and synced through its own handle, and
            // has no backing file for the library from then on: once the handle is closed, the
            // library would otherwise look for it by its name at every later checkpoint, which
            // would fail every other file's flush (or sync what stands there now).
            if (database.m_db->sync(0) != 0 || database.m_db->get_mpf()->set_flags(DB_MPOOL_NOFILE, 1) != 0) {
                LogWarning("Unable to write out %s, which is no longer at its path, before closing it", PathToUtf8String(name));
            }
        }
        NoteHandleClosed(database.m_db->close(0));
        database.m_db.reset();
        if (!m_mock) m_undetached.insert(PathToUtf8String(name));
    }
}

bool BerkeleyEnvironment::CheckpointFile(const std::string& name)
{
    if (m_env_handle->txn_checkpoint(0, 0, 0) != 0) return false;
    if (m_mock) return true;
    if (m_env_handle->lsn_reset(name.c_str(), 0) != 0) return false;
    ScrubDetachedFile(name);
    MarkDetached(name);
    return true;
}

void BerkeleyEnvironment::ScrubDetachedFile(const std::string& name)
{
    if (ScrubFile(Directory() / PathFromUtf8String(name))) {
        m_passed_over.erase(name);
    } else {
        m_passed_over.insert(name);
    }
}

void BerkeleyEnvironment::Flush(bool shutdown)
{
    const auto start{std::chrono::steady_clock::now()};
    const char* not_started{m_env_open ? "" : " database not started"};
    LogDebug(VXLog::WALLETDB, "BerkeleyEnvironment::Flush: [%s] Flush(%s)%s\n", DirectoryText(), shutdown ? "true" : "false", not_started);
    {
        LOCK(m_mutex);
        // Looked at again under the lock: another thread may have closed it meanwhile.
        if (!m_env_open) return;
        bool all_detached{true};
        for (const auto& [name, database] : Databases()) {
            BerkeleyDatabase& db{*database};
            const int refcount{db.m_refcount.load()};
            if (refcount < 0) continue;
            const std::string file{PathToUtf8String(name)};
            LogDebug(VXLog::WALLETDB, "BerkeleyEnvironment::Flush: Flushing %s (refcount = %d)...\n", file, refcount);
            if (refcount > 0) {
                all_detached = false;
                continue;
            }
            // A file no longer at its path keeps its handle, through which alone its wallet still
            // reaches it: closed, it could not be opened again. Its own close writes it out.
            if (!m_mock && db.m_db && !db.StillAtPath()) {
                LogDebug(VXLog::WALLETDB, "BerkeleyEnvironment::Flush: %s is no longer at its path: its handle stays open\n", file);
                all_detached = false;
                continue;
            }
            // Looked at before the handle closes: a file no longer at its path is written out
            // through its handle, but not detached by its name, which leads elsewhere or nowhere.
            const bool at_path{db.StillAtPath()};
            CloseDatabaseHandle(name);
            LogDebug(VXLog::WALLETDB, "BerkeleyEnvironment::Flush: %s checkpoint\n", file);
            // A refusal is kept for the command that closed the file: its next step may meet the file
            // not detached, and names why (the library's own codes stand for an I/O it could not make).
            if (const int ret{m_env_handle->txn_checkpoint(0, 0, 0)}; ret != 0) {
                LastWriteFailure() = ret > 0 ? ret : EIO;
                LogPrintLevel(VXLog::WALLETDB, VXLog::Level::Error, "%s: %s checkpoint FAILED\n", "Flush", file);
                all_detached = false;
                continue;
            }
            if (!at_path && !m_mock) {
                // Its pages are in it, and its records stay in this log. The other files'
                // detaches and the environment's close do not wait for it: its handle cannot be
                // opened again, so it is flushed once.
                LogWarning("BerkeleyEnvironment::Flush: %s is no longer at %s: not detached from the log of %s",
                           file, ShownPath(Directory() / name), DirectoryText());
                db.m_refcount = -1;
                continue;
            }
            LogDebug(VXLog::WALLETDB, "BerkeleyEnvironment::Flush: %s detach\n", file);
            if (const int ret{m_mock ? 0 : m_env_handle->lsn_reset(file.c_str(), 0)}; ret != 0) {
                LastWriteFailure() = ret > 0 ? ret : EIO;
                LogPrintLevel(VXLog::WALLETDB, VXLog::Level::Error, "%s: %s detach FAILED\n", "Flush", file);
                all_detached = false;
                continue;
            }
            if (!m_mock) ScrubDetachedFile(file);
            MarkDetached(file);
            LogDebug(VXLog::WALLETDB, "BerkeleyEnvironment::Flush: %s closed\n", file);
            db.m_refcount = -1;
        }
        LogDebug(VXLog::WALLETDB, "BerkeleyEnvironment::Flush: Flush(%s)%s took %15dms\n", shutdown ? "true" : "false",
                 not_started, ElapsedMillis(start));
        if (shutdown && all_detached) {
            char** listp{nullptr};
            m_env_handle->log_archive(&listp, DB_ARCH_REMOVE);
            if (listp) std::free(listp);
            Close();
        }
    }
}

bool BerkeleyEnvironment::ReopenEnvironment()
{
    WAIT_LOCK(m_mutex, lock);
    m_in_use_signal.wait(lock, [this]() EXCLUSIVE_LOCKS_REQUIRED(m_mutex) { return !AnyInUse(); });
    // An environment that a refused call left closed is opened first: its log has to be retired
    // all the same.
    if (!m_env_open && !m_mock) {
        try {
            bilingual_str open_err;
            if (!Open(open_err)) return false;
        } catch (const std::runtime_error& e) {
            LogWarning("BerkeleyEnvironment::ReopenEnvironment: %s", e.what());
            return false;
        }
    }
    std::vector<fs::path> names;
    // A file no longer at its path keeps its handle open (see Flush), and with it the environment:
    // the log is retired all the same, and the environment is not closed and opened again.
    bool holds_moved_file{false};
    for (const auto& [name, database] : Databases()) {
        if (!m_mock && database->m_db && !database->StillAtPath()) {
            holds_moved_file = true;
        } else {
            names.push_back(name);
        }
    }
    for (const fs::path& name : names) CloseDatabaseHandle(name);
    // The rewrite left secrets out of the file, but the cache they passed through may have put
    // them into the free space of any file of the directory: the next open clears them all, and
    // until it has, the close here is no clean end.
    ScrubAtNextOpen();
    // The environment is reopened after a rewrite that left secrets out of the file (encryption).
    // The log still holds them: the records and page images of the transaction that erased them,
    // and those of the writes that made them. Archiving keeps the current log file, so the log is
    // moved on to a new file first.
    const bool retired{!m_env_open || m_mock || RetireLogFiles()};
    if (!retired) {
        LogWarning("BerkeleyEnvironment::ReopenEnvironment: Failed to retire the log files of %s", DirectoryText());
    }
    Flush(true);
    if (holds_moved_file && m_env_open) return retired;
    bool closed{!m_env_open};
    if (!closed) {
        // No file is in use, yet one could not be detached: the library refused a checkpoint,
        // and after a refused write or sync it refuses every later call (DB_RUNRECOVERY). Closed
        // and opened again, it recovers from its log as after an unclean end; used on as it is,
        // every command of every wallet of the directory would fail until a restart.
        LogWarning("BerkeleyEnvironment::ReopenEnvironment: Unable to detach every file of %s; closing it to recover", DirectoryText());
        Close();
    }
    ResetHandle();
    bilingual_str open_err;
    try {
        return Open(open_err) && retired && closed;
    } catch (const std::runtime_error& e) {
        LogWarning("BerkeleyEnvironment::ReopenEnvironment: %s", e.what());
        return false;
    }
}

bool BerkeleyEnvironment::RetireLogFiles()
{
    const auto log_end{[this] { return LogEnd(*m_env_handle); }};
    const std::optional<DB_LSN> start{log_end()};
    if (!start) return false;
    // The library has no call that starts a new log file: it starts one when a record does not fit
    // in the current file. Debug records fill it; every recovery reads them as doing nothing. The
    // text is kept short: the library formats it in a fixed buffer of its own. The size limit of
    // the current file is the one it was made with, which need not be the environment's own, so
    // the filling goes on for as long as each record moves the end of the log on.
    static const std::string filler(1000, '-');
    DB_LSN end{*start};
    while (end.file == start->file) {
        if (m_env_handle->log_printf(nullptr, "%s", filler.c_str()) != 0) return false;
        const std::optional<DB_LSN> next{log_end()};
        if (!next || (next->file == end.file && next->offset <= end.offset)) return false;
        end = *next;
    }
    // A checkpoint in the new file, with no transaction active, leaves every earlier file
    // unneeded: the data files hold all that their records described.
    if (m_env_handle->txn_checkpoint(0, 0, DB_FORCE) != 0) return false;
    char** removed{nullptr};
    const int ret{m_env_handle->log_archive(&removed, DB_ARCH_REMOVE)};
    if (removed) std::free(removed);
    if (ret != 0) return false;
    // The library says nothing of a removal the system refused: what is still on disk is looked
    // for here, file by file.
    return ClearEarlierLogFiles(Directory() / LOG_DIRECTORY, end.file);
}

DbTxn* BerkeleyEnvironment::BeginTransaction(int flags)
{
    DbTxn* ptxn{nullptr};
    const int ret{m_env_handle->txn_begin(nullptr, &ptxn, flags)};
    if (!ptxn || ret != 0) return nullptr;
    return ptxn;
}

namespace {
/** Whether an environment of this process serves the directory. */
bool EnvironmentLive(const fs::path& dir) EXCLUSIVE_LOCKS_REQUIRED(g_berkeley_lock)
{
    const RegisteredEnvironment* entry{FindRegisteredEnvironment(util::FileIdentity::Of(dir))};
    return entry && !entry->env.expired();
}

/** Moves the log of the directory's environment on to a new file once none of its files is in use. */
bool RetireEnvironmentLogs(const fs::path& dir)
{
    // Declared before the lock: the last reference closes the environment, which takes the lock.
    const std::shared_ptr<BerkeleyEnvironment> env{AcquireEnvironment(dir, /*use_shared_memory=*/false)};
    WAIT_LOCK(env->m_mutex, lock);
    try {
        bilingual_str error;
        if (!env->Open(error)) return false;
    } catch (const std::runtime_error&) {
        return false;
    }
    env->m_in_use_signal.wait(lock, [&]() EXCLUSIVE_LOCKS_REQUIRED(env->m_mutex) { return !env->AnyInUse(); });
    for (const auto& [name, database] : env->Databases()) env->CloseDatabaseHandle(name);
    return env->RetireLogFiles();
}

} // namespace

bool RetireBerkeleyEnvironment(const fs::path& dir)
{
    {
        LOCK(g_berkeley_lock);
        if (!EnvironmentLive(dir) && !HoldsBerkeleyWalletFiles(dir)) {
            if (!RemoveEnvironmentFiles(dir)) {
                LogWarning("Unable to remove the Berkeley DB environment files of the migrated wallet in %s", PathToUtf8String(dir));
                return false;
            }
            return true;
        }
    }
    if (!RetireEnvironmentLogs(dir)) {
        LogWarning("Unable to retire the Berkeley DB log files in %s; they may hold keys of the migrated wallet", PathToUtf8String(dir));
        return false;
    }
    return true;
}

std::shared_ptr<BerkeleyEnvironment> AcquireEnvironment(const fs::path& dir_path, bool use_shared_memory)
{
    WAIT_LOCK(g_berkeley_lock, lock);
    const util::FileIdentity identity{util::FileIdentity::Of(dir_path)};
    while (true) {
        const RegisteredEnvironment* entry{FindRegisteredEnvironment(identity)};
        if (!entry) break;
        if (auto env{entry->env.lock()}) return env;
        // The last user let go, but the dying environment has not closed yet: wait until it has
        // released the directory, so that two live environments never share its lock.
        g_environment_gone.wait(lock);
    }
    // The library opens every file of the environment by its path under the directory given: the
    // canonical one, so that a link to the folder repointed later does not lead it to another
    // folder's files.
    auto env{std::make_shared<BerkeleyEnvironment>(PathFromUtf8String(identity.CanonicalPath()), use_shared_memory)};
    g_environment_registry.push_back(RegisteredEnvironment{identity, env, env.get()});
    // From here on the environment reaches the directory through what it holds (a directory that
    // does not exist yet is held once its open has made it).
    env->HoldDirectory();
    return env;
}

// ---- database ----------------------------------------------------------------------------------

BerkeleyDatabase::BerkeleyDatabase(std::shared_ptr<BerkeleyEnvironment> env, fs::path filename, const DatabaseOptions& options, Unregistered)
    : m_env{std::move(env)},
      m_swap_byte_order{options.required_format == DatabaseFileFormat::BerkeleySwapped},
      m_file_name{std::move(filename)},
      m_log_limit_mb{options.log_limit_mb}
{
}

BerkeleyDatabase::BerkeleyDatabase(std::shared_ptr<BerkeleyEnvironment> env, fs::path filename, const DatabaseOptions& options)
    : BerkeleyDatabase{std::move(env), std::move(filename), options, Unregistered{}}
{
    LOCK(m_env->m_mutex);
    LOCK(g_berkeley_lock);
    Register();
}

BerkeleyDatabase::BerkeleyDatabase(LocksHeld, std::shared_ptr<BerkeleyEnvironment> env, fs::path filename, const DatabaseOptions& options)
    : BerkeleyDatabase{std::move(env), std::move(filename), options, Unregistered{}}
{
    AssertLockHeld(m_env->m_mutex);
    AssertLockHeld(g_berkeley_lock);
    Register();
}

void BerkeleyDatabase::Register()
{
    const auto inserted{m_env->m_databases.emplace(m_file_name, std::ref(*this))};
    assert(inserted.second);
}

BerkeleyDatabase::~BerkeleyDatabase()
{
    LOCK(m_env->m_mutex);
    m_env->CloseDatabaseHandle(m_file_name);
    assert(!m_db);
    m_env->m_file_ids.erase(PathToUtf8String(m_file_name));
    LOCK(g_berkeley_lock);
    const size_t erased{m_env->m_databases.erase(m_file_name)};
    assert(erased == 1);
    g_environment_gone.notify_all();
}

std::unique_ptr<Db> BerkeleyDatabase::OpenHandle(const std::string& file, uint32_t flags) const
{
    auto db{std::make_unique<Db>(m_env->Handle(), 0)};
    if (m_env->IsMock() && db->get_mpf()->set_flags(DB_MPOOL_NOFILE, 1) != 0) {
        throw std::runtime_error(tinyformat::formatString(
            "BerkeleyDatabase: Failed to configure for no temp file backing for database %s", file));
    }
    // The byte order opposite to this (little-endian) host's.
    if (m_swap_byte_order) db->set_lorder(4321);
    // Wallet files hold private keys: only their owner may read them.
    const int ret{db->open(nullptr, m_env->IsMock() ? nullptr : file.c_str(), m_env->IsMock() ? file.c_str() : "main",
                           DB_BTREE, flags, S_IRUSR | S_IWUSR)};
    if (ret != 0) {
        m_env->NoteHandleClosed(db->close(0));
        if (!m_env->IsMock() && DiskFull(m_env->Directory(), ret)) {
            throw std::runtime_error(tinyformat::formatString("BerkeleyDatabase: Error %d, can't open database %s: the disk is full", ret, file));
        }
        throw std::runtime_error(tinyformat::formatString("BerkeleyDatabase: Error %d, can't open database %s", ret, file));
    }
    return db;
}

void BerkeleyDatabase::Open()
{
    const std::string file{PathToUtf8String(m_file_name)};
    LOCK(m_env->m_mutex);
    // An environment that a refused write or sync made the library give up on is opened again,
    // with recovery, once nobody else uses it: otherwise every later command would fail until a
    // restart.
    m_env->RecoverIfPanicked(*this);
    if (m_env->m_panicked && m_env->RegionsKeptAtBound()) {
        throw std::runtime_error(tinyformat::formatString(
            "BerkeleyDatabase: Berkeley DB gave up on the database environment of %s after refused writes, and it was opened "
            "again %d times since the start, each of which keeps some megabytes of the process's memory: it is not opened again "
            "until the node is restarted. The wallet's files are as its last successful write left them.",
            m_env->DirectoryText(), BerkeleyEnvironment::MAX_REGIONS_KEPT));
    }
    bilingual_str open_err;
    if (!m_env->Open(open_err)) {
        // The environment's own text says why (a lock, a refused call, a full disk).
        throw std::runtime_error(open_err.empty() ? std::string{"BerkeleyDatabase: Failed to open database environment."}
                                                  : "BerkeleyDatabase: Failed to open database environment. " + open_err.original);
    }
    if (m_db) return;

    // Only the first open may make the file. Afterwards the handle is the database's file again
    // or nothing: a file moved, renamed, replaced or deleted since is not looked for, and what its
    // path leads to now is neither made nor opened.
    const fs::path path{m_env->Directory() / m_file_name};
    const bool reopen{!m_env->IsMock() && m_file.Known()};
    const auto moved{[&] { return std::runtime_error(WalletFileMovedError(FilePath()).original); }};
    if (reopen && !PathLeadsToOpenFile(path)) throw moved();
    if (!reopen) {
        if (auto detached{DetachedFromItsLog(*m_env, path, PageLogPosition(path))}) throw std::runtime_error(detached->original);
    }
    if (!m_env->RecordOpen(file)) {
        const int failure{errno ? errno : EIO};
        throw std::runtime_error(tinyformat::formatString("BerkeleyDatabase: Can't open database %s: its open could not be recorded in the directory's lock file (%s)",
                                                          file, WriteFailureCause(failure)));
    }
    std::unique_ptr<Db> db{OpenHandle(file, DB_THREAD | (reopen ? 0u : uint32_t{DB_CREATE}))};
    DatabaseFileId& fileid{m_env->m_file_ids[file]};
    if (!m_env->IsMock()) {
        const int ret{db->get_mpf()->get_fileid(fileid.value.data())};
        if (ret != 0) {
            m_env->NoteHandleClosed(db->close(0));
            throw std::runtime_error(tinyformat::formatString("BerkeleyDatabase: Can't open database %s (get_fileid failed with %d)", file, ret));
        }
        // The open's own log records must reach the disk: an environment that cannot write them would
        // fail every later write, and a new file read back would look corrupted.
        const int flushed{m_env->Handle()->log_flush(nullptr)};
        if (flushed != 0) {
            m_env->NoteHandleClosed(db->close(0));
            if (flushed > 0) LastWriteFailure() = flushed;
            throw std::runtime_error(tinyformat::formatString("BerkeleyDatabase: Unable to write to the database environment of %s: %s", file,
                                                              DiskFull(m_env->Directory(), flushed) ? "the disk is full" : DbEnv::strerror(flushed)));
        }
        for (const auto& [other_name, other_id] : m_env->m_file_ids) {
            if (other_name != file && other_id == fileid) {
                const std::string message{tinyformat::formatString("BerkeleyDatabase: Can't open database %s (duplicates fileid %s from %s)",
                                                                   file, FileIdHex(other_id), other_name)};
                m_env->NoteHandleClosed(db->close(0));
                throw std::runtime_error(message);
            }
        }
        // The file this handle has open is the database's from now on, whatever its path leads to
        // later. Its identity comes from the library's own descriptor: no other is kept.
        int fd{-1};
        if (db->fd(&fd) != 0 || fd < 0) {
            m_env->NoteHandleClosed(db->close(0));
            throw std::runtime_error(tinyformat::formatString("BerkeleyDatabase: Can't open database %s (its open file could not be identified)", file));
        }
        if (reopen ? !m_file.IsOpenAs(fd) : !m_file.Take(fd, path)) {
            m_env->NoteHandleClosed(db->close(0));
            if (reopen) throw moved();
            throw std::runtime_error(tinyformat::formatString("BerkeleyDatabase: Can't open database %s (its open file could not be identified)", file));
        }
    }
    m_db = std::move(db);
}

std::optional<std::pair<uint32_t, uint32_t>> BerkeleyDatabase::PageLogPosition(const fs::path& file)
{
    if (!m_page_log_position_read) TakePageLogPosition(HighestPageLogPosition(file));
    return m_page_log_position;
}

bool BerkeleyDatabase::StillAtPath() const
{
    return m_env->IsMock() || PathLeadsToOpenFile(m_env->Directory() / m_file_name);
}

void BerkeleyDatabase::AcquireUse()
{
    LOCK(m_env->m_mutex);
    if (m_refcount < 0) {
        m_refcount = 1;
    } else {
        ++m_refcount;
    }
}

void BerkeleyDatabase::ReleaseUse()
{
    LOCK(m_env->m_mutex);
    --m_refcount;
    m_env->m_in_use_signal.notify_all();
}

void BerkeleyDatabase::FlushToDisk()
{
    m_env->Flush(false);
}

void BerkeleyDatabase::CloseFile()
{
    m_env->Flush(true);
}

bool BerkeleyDatabase::ReopenEnvironment()
{
    return m_env->ReopenEnvironment();
}

bool BerkeleyDatabase::PeriodicFlush()
{
    TRY_LOCK(m_env->m_mutex, locked);
    if (!locked) return false;
    if (m_env->AnyInUse() || m_refcount < 0) return false;
    // A file no longer at its path keeps its open handle, through which the wallet still reaches
    // it: closed, it could not be opened again, and a detach by name would reach another file.
    if (!StillAtPath()) return false;
    const std::string file{PathToUtf8String(m_file_name)};
    LogDebug(VXLog::WALLETDB, "Flushing %s\n", file);
    const auto start{std::chrono::steady_clock::now()};
    m_env->CloseDatabaseHandle(m_file_name);
    if (m_env->CheckpointFile(file)) {
        m_refcount = -1;
        LogDebug(VXLog::WALLETDB, "Flushed %s %dms\n", file, ElapsedMillis(start));
        return true;
    }
    LogPrintLevel(VXLog::WALLETDB, VXLog::Level::Error, "%s: FAILED to flush wallet %s\n", "PeriodicFlush", file);
    return false;
}

namespace {
/** Waits until no batch uses the file, then with the environment's lock held detaches it (handle closed,
 *  log checkpointed, file made self-contained) and returns work()'s result. */
template <typename Work>
bool RunDetached(const BerkeleyDatabase& db, bool rewrite, Work work)
{
    const std::string file{PathToUtf8String(db.m_file_name)};
    while (true) {
        {
            LOCK(db.m_env->m_mutex);
            if (db.m_refcount <= 0) {
                // The detach reaches the file by its name, and so does the work after it.
                if (!db.StillAtPath()) {
                    LogWarning("%s: %s", rewrite ? "Rewrite" : "Backup", WalletFileMovedError(db.FilePath()).original);
                    return false;
                }
                // The close writes the file's cached pages and the checkpoint syncs them: a write
                // or sync the library refused on the way (and only named in a message) leaves the
                // file without records that the cache held, and it is neither copied nor rewritten.
                const uint64_t refusals{t_library_refusals};
                db.m_env->CloseDatabaseHandle(db.m_file_name);
                if (!db.m_env->CheckpointFile(file) || t_library_refusals != refusals) {
                    if (rewrite) {
                        LogPrintLevel(VXLog::WALLETDB, VXLog::Level::Error, "%s: Failed to checkpoint database file %s\n", "Rewrite", file);
                    } else {
                        LogPrintLevel(VXLog::WALLETDB, VXLog::Level::Error, "%s: FAILED to flush wallet %s\n", "Backup", file);
                        // The answer names the disk's refusal, where the library named one.
                        const int refused{t_library_refusals != refusals ? t_library_refused_errno : db.m_env->m_library_errno.load()};
                        NoteBackupFailure(refused != 0 ? "The wallet's file could not be written out to the disk before its copy: " +
                                                             WriteFailureCause(refused) + "."
                                                       : "The wallet's file could not be written out to the disk before its copy.");
                    }
                    return false;
                }
                return work();
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{100});
    }
}
} // namespace

namespace {
/** Copies the database file `name` that `fd` has open to `dest` (into it, under the file's own
 *  name, when it is a folder), with `adjust` applied to the copy's bytes where one is given. Where
 *  the copy went, or nothing when it failed (said in the log, with its cause noted by the copy). */
std::optional<fs::path> CopyOpenFile(int fd, const fs::path& name, const std::string& dest,
                                     const std::function<void(std::span<std::byte> chunk, uint64_t offset)>& adjust)
{
    const std::string file{PathToUtf8String(name)};
    const fs::path source{PathFromUtf8String(tinyformat::formatString("/proc/self/fd/%d", fd))};
    fs::path target{PathFromUtf8String(dest)};
    try {
        if (fs::is_directory(target)) target /= name;
        if (fs::exists(target) && fs::equivalent(source, target)) {
            LogWarning("cannot backup to wallet source file %s", PathToUtf8String(target));
            return std::nullopt;
        }
        std::string error;
        if (!(adjust ? CopyFileDurably(source, target, error, adjust) : CopyFileDurably(source, target, error))) {
            LogWarning("error copying %s to %s - %s", file, PathToUtf8String(target), error);
            return std::nullopt;
        }
    } catch (const fs::filesystem_error& e) {
        LogWarning("error copying %s to %s - %s", file, PathToUtf8String(target), FilesystemErrorText(e));
        return std::nullopt;
    }
    return target;
}
} // namespace

bool BerkeleyDatabase::Backup(const std::string& dest) const
{
    const std::string file{PathToUtf8String(m_file_name)};
    {
        // A file no longer at its path (deleted, or a bare file moved out of its folder) is reached
        // through its open handle alone: written out through it and copied from it, never by a name.
        WAIT_LOCK(m_env->m_mutex, lock);
        m_env->m_in_use_signal.wait(lock, [this]() EXCLUSIVE_LOCKS_REQUIRED(m_env->m_mutex) { return m_refcount <= 0; });
        if (!m_env->IsMock() && m_db && !StillAtPath()) {
            int fd{-1};
            if (m_db->sync(0) != 0 || m_db->fd(&fd) != 0 || fd < 0) {
                LogPrintLevel(VXLog::WALLETDB, VXLog::Level::Error, "%s: FAILED to flush wallet %s\n", "Backup", file);
                return false;
            }
            const std::optional<fs::path> target{CopyOpenFile(fd, m_file_name, dest, CopiedPageLsnReset{})};
            if (target) LogInfo("copied %s, no longer at its path, to %s through its open handle\n", file, PathToUtf8String(*target));
            return target.has_value();
        }
    }
    return RunDetached(*this, /*rewrite=*/false, [&] {
        // The copy is of the database's own file: opened by its path, and read through that
        // descriptor only once it is known to be that file (the path may have changed since the
        // detach looked).
        const fs::path path{m_env->Directory() / m_file_name};
        const int own{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)};
        if (own < 0 && errno != ENOENT) {
            // Refused (a full disk, a permission): the file is where it was, and the answer says why.
            const std::string cause{"Cannot read the wallet's file: " + SystemErrorText(errno)};
            LogWarning("Backup: %s", cause);
            NoteBackupFailure(cause);
            return false;
        }
        if (own < 0 || (!m_env->IsMock() && m_file.Known() && !m_file.IsOpenAs(own))) {
            if (own >= 0) ::close(own);
            LogWarning("Backup: %s", WalletFileMovedError(FilePath()).original);
            NoteBackupFailure(WalletFileMovedError(FilePath()).original);
            return false;
        }
        const std::optional<fs::path> target{CopyOpenFile(own, m_file_name, dest, {})};
        ::close(own);
        if (target) LogInfo("copied %s to %s\n", file, PathToUtf8String(*target));
        return target.has_value();
    });
}

bool BerkeleyDatabase::Rewrite(const std::optional<std::string>& skip_prefix)
{
    return RunDetached(*this, /*rewrite=*/true, [&] {
        // RunDetached holds it.
        AssertLockHeld(m_env->m_mutex);
        return RewriteDetached(skip_prefix);
    });
}

bool BerkeleyDatabase::Verify(bilingual_str& errorStr)
{
    const fs::path walletdir{m_env->Directory()};
    const fs::path file_path{walletdir / m_file_name};
    LogInfo("Using BerkeleyDB version %s\n", BerkeleyLibraryVersionText());
    LogInfo("Using wallet %s\n", FilePath());
    // The environment stays open, and no other thread works on its handle, until the check ends.
    LOCK(m_env->m_mutex);
    if (!m_env->Open(errorStr)) return false;
    if (fs::exists(file_path)) {
        assert(m_refcount == 0);
        if (auto detached{DetachedFromItsLog(*m_env, file_path, PageLogPosition(file_path))}) {
            errorStr = std::move(*detached);
            return false;
        }
        Db db(m_env->Handle(), 0);
        const uint64_t refusals{t_library_refusals};
        const int result{db.verify(PathToUtf8String(m_file_name).c_str(), nullptr, nullptr, 0)};
        // A call on the file that the system refused (an open, a read, a lock) says nothing of its
        // pages: the answer names the refusal, and the file is not sent to a salvage. The library
        // answers a file it cannot make sense of with EINVAL: that one stays the file's damage.
        const int refused{result > 0 ? result : result != 0 && t_library_refusals != refusals ? t_library_refused_errno : 0};
        if (refused != 0 && refused != EINVAL) {
            errorStr = tinyformat::formatBilingual(
                "%s could not be verified: the system refused a call on it: %s. The file is as it was; load it again once that is mended.",
                QuotedPath(PathFromUtf8String(FilePath())), refused == ENOSPC || refused == EDQUOT ? "the disk is full" : SystemErrorText(refused));
            return false;
        }
        if (result != 0) {
            errorStr = tinyformat::formatBilingual(
                "%s corrupt. Try using the wallet tool vessaro-wallet to salvage or restoring a backup.", QuotedPath(PathFromUtf8String(FilePath())));
            return false;
        }
    }
    return true;
}

std::vector<fs::path> BerkeleyDatabase::ListFiles()
{
    // Read through the held directory, named by where it is now: the caller may use the names
    // once the environment, and the descriptor its paths go through, are gone.
    const fs::path env_dir{m_env->Directory()};
    const fs::path shown_dir{PathFromUtf8String(m_env->DirectoryText())};
    const std::vector<fs::path> only_file{shown_dir / m_file_name};
    {
        LOCK(g_berkeley_lock);
        if (m_env->m_databases.size() > 1) return only_file;
    }
    std::vector<fs::path> files;
    try {
        const fs::path log_dir{env_dir / "database"};
        if (fs::exists(log_dir)) {
            if (!fs::is_directory(log_dir)) return only_file;
            for (const auto& entry : fs::directory_iterator(log_dir)) {
                const std::string name{PathToUtf8String(entry.path().filename())};
                if (name.size() < 4 || name.compare(0, 4, "log.") != 0) return only_file;
                files.push_back(shown_dir / fs::path{LOG_DIRECTORY} / fs::path{entry.path().filename()});
            }
        }
        const std::vector<fs::path> known{m_file_name, fs::path{ERROR_FILE}, fs::path{DB_LOCK_FILE}, fs::path{LOG_DIRECTORY}};
        for (const auto& entry : fs::directory_iterator(env_dir)) {
            const fs::path name{entry.path().filename()};
            if (std::find(known.begin(), known.end(), name) != known.end()) {
                files.push_back(shown_dir / name);
            } else if (!fs::is_directory(entry.path())) {
                return only_file;
            }
        }
    } catch (const std::exception&) {
        return only_file;
    }
    return files;
}

bool BerkeleyDatabase::OpenFileDeleted() const
{
    LOCK(m_env->m_mutex);
    int fd{-1};
    struct stat st;
    return !m_env->IsMock() && m_db && m_db->fd(&fd) == 0 && fd >= 0 && ::fstat(fd, &st) == 0 && st.st_nlink == 0;
}

std::unique_ptr<DatabaseBatch> BerkeleyDatabase::CreateBatch(bool flush_on_close)
{
    // The handle would go on writing into the unnamed file, and every write would be lost with the
    // unload: the wallet is told instead, while its file can still be copied.
    if (OpenFileDeleted()) throw std::runtime_error(WalletFileDeletedError(FilePath()).original);
    return std::make_unique<BerkeleyBatch>(*this, /*read_only=*/false, flush_on_close);
}

// ---- batch and cursor --------------------------------------------------------------------------

ScrubbedDbt::ScrubbedDbt(std::span<const std::byte> bytes) : m_user{bytes.data()}
{
    m_dbt.set_data(const_cast<std::byte*>(bytes.data()));
    m_dbt.set_size(static_cast<uint32_t>(bytes.size()));
}

ScrubbedDbt::ScrubbedDbt()
{
    m_dbt.set_flags(DB_DBT_MALLOC);
}

ScrubbedDbt::~ScrubbedDbt()
{
    void* data{m_dbt.get_data()};
    if (data != nullptr) {
        WipeMemory(data, m_dbt.get_size());
        if ((m_dbt.get_flags() & DB_DBT_MALLOC) && data != m_user) std::free(data);
    }
}

BerkeleyBatch::BerkeleyBatch(BerkeleyDatabase& database, bool read_only, bool flush_on_close)
    : m_read_only{read_only}, m_flush_on_close{flush_on_close}, m_env{database.m_env.get()}, m_owner{database}
{
    database.AcquireUse();
    try {
        database.Open();
    } catch (...) {
        database.ReleaseUse();
        throw;
    }
    m_handle = database.m_db.get();
    m_file_name = PathToUtf8String(database.m_file_name);
}

BerkeleyBatch::~BerkeleyBatch()
{
    Close();
    m_owner.ReleaseUse();
}

void BerkeleyBatch::FlushBatch()
{
    if (m_txn || !m_env) return;
    const uint32_t kbytes{m_read_only ? static_cast<uint32_t>(std::max<int64_t>(1, m_owner.m_log_limit_mb) * 1024) : 0};
    m_env->Handle()->txn_checkpoint(kbytes, m_read_only ? 1 : 0, 0);
}

void BerkeleyBatch::Close()
{
    if (!m_handle) return;
    if (m_txn) m_env->NoteHandleClosed(m_txn->abort());
    m_txn = nullptr;
    m_handle = nullptr;
    if (m_flush_on_close) FlushBatch();
}

bool BerkeleyBatch::TxnRefused() const
{
    return m_txn != nullptr && t_library_refusals != m_refusals_at_begin;
}

bool BerkeleyBatch::ReadKey(DataStream&& key, DataStream& value)
{
    if (!m_handle || TxnRefused()) return false;
    ScrubbedDbt datKey{key};
    ScrubbedDbt datValue;
    const int ret{m_handle->get(m_txn, datKey.get(), datValue.get(), 0)};
    if (ret == 0 && datValue.get()->get_data() != nullptr) {
        value.clear();
        value.write(datValue.bytes());
        return true;
    }
    return false;
}

bool BerkeleyBatch::WriteKey(DataStream&& key, DataStream&& value, bool overwrite)
{
    m_owner.AssertOwnerLockHeld();
    if (!m_handle) return false;
    Assert(!m_read_only, "!\"Write called on database in read-only mode\"");
    // Answered as the refusal that dooms the transaction was: its commit fails and undoes it.
    if (TxnRefused()) return true;
    ScrubbedDbt datKey{key};
    ScrubbedDbt datValue{value};
    const uint64_t refusals{t_library_refusals};
    const int ret{m_handle->put(m_txn, datKey.get(), datValue.get(), overwrite ? 0 : DB_NOOVERWRITE)};
    return Landed(ret, refusals);
}

bool BerkeleyBatch::EraseRecordKey(DataStream&& key)
{
    m_owner.AssertOwnerLockHeld();
    if (!m_handle) return false;
    Assert(!m_read_only, "!\"Erase called on database in read-only mode\"");
    if (TxnRefused()) return true;
    ScrubbedDbt datKey{key};
    const uint64_t refusals{t_library_refusals};
    const int ret{m_handle->del(m_txn, datKey.get(), 0)};
    // A record that is not there is erased already.
    return Landed(ret == DB_NOTFOUND ? 0 : ret, refusals);
}

bool BerkeleyBatch::Landed(int ret, uint64_t refusals_before)
{
    const bool refused{t_library_refusals != refusals_before};
    // The system's error, for the command's answer; the library's own codes are negative, and a
    // refusal it reports only through its message callback (or a panic that a refused call caused)
    // has its error named there.
    if (ret > 0) {
        LastWriteFailure() = ret;
    } else if (ret != 0 && refused) {
        LastWriteFailure() = t_library_refused_errno;
    } else if (ret == DB_RUNRECOVERY && m_env->m_library_errno.load() != 0) {
        LastWriteFailure() = m_env->m_library_errno.load();
    }
    if (ret != 0) return false;
    if (!refused) return true;
    // Inside a transaction its commit undoes what a refusal met.
    if (m_txn) {
        LastWriteFailure() = t_library_refused_errno;
        return true;
    }
    // Committed (by the library on its own, or by the batch's commit) with a write or sync of the
    // log refused on the way: it counts only once its records are on the disk.
    if (LogLanded(refusals_before)) return true;
    LogWarning("BerkeleyBatch: the commit to %s could not be written to the disk (%s)", m_file_name,
               SystemErrorText(LastWriteFailure()));
    return false;
}

bool BerkeleyBatch::LogLanded(uint64_t refusals_before)
{
    if (t_library_refusals == refusals_before) return true;
    const int refused{t_library_refused_errno};
    const uint64_t refusals_before_flush{t_library_refusals};
    const int flushed{m_env->Handle()->log_flush(nullptr)};
    if (flushed == 0 && t_library_refusals == refusals_before_flush) return true;
    LastWriteFailure() = flushed > 0 ? flushed : refused;
    return false;
}

bool BerkeleyBatch::HasRecordKey(DataStream&& key)
{
    if (!m_handle || TxnRefused()) return false;
    ScrubbedDbt datKey{key};
    return m_handle->exists(m_txn, datKey.get(), 0) == 0;
}

bool BerkeleyBatch::EraseKeyPrefix(std::span<const std::byte> prefix)
{
    m_owner.AssertOwnerLockHeld();
    if (!m_handle || !m_txn) return false;
    if (TxnRefused()) return true;
    const uint64_t refusals{t_library_refusals};
    BerkeleyCursor cursor{m_owner, m_txn};
    if (!cursor.Handle()) return false;
    std::vector<std::byte> start{prefix.begin(), prefix.end()};
    ScrubbedDbt prefix_key{start};
    prefix_key.SetMalloc();
    ScrubbedDbt prefix_value;
    int ret{cursor.Handle()->get(prefix_key.get(), prefix_value.get(), DB_SET_RANGE)};
    // A refusal met by one erase stops the walk: the library may answer the erase as done with
    // its pages half freed, and the next step would read them.
    for (int flag{DB_CURRENT}; ret == 0 && t_library_refusals == refusals; flag = DB_NEXT) {
        ScrubbedDbt key;
        ScrubbedDbt value;
        ret = cursor.Handle()->get(key.get(), value.get(), flag);
        if (ret != 0 || key.bytes().size() < prefix.size() ||
            !std::equal(prefix.begin(), prefix.end(), key.bytes().begin())) {
            break;
        }
        ret = cursor.Handle()->del(0);
    }
    return Landed(ret == DB_NOTFOUND ? 0 : ret, refusals);
}

std::unique_ptr<DatabaseCursor> BerkeleyBatch::GetNewCursor()
{
    if (!m_handle) return nullptr;
    return std::make_unique<BerkeleyCursor>(m_owner, m_txn);
}

std::unique_ptr<DatabaseCursor> BerkeleyBatch::GetPrefixCursor(std::span<const std::byte> prefix)
{
    if (!m_handle) return nullptr;
    return std::make_unique<BerkeleyCursor>(m_owner, m_txn, prefix);
}

bool BerkeleyBatch::TxnBegin()
{
    m_owner.AssertOwnerLockHeld();
    if (!m_handle || m_txn) return false;
    DbTxn* ptxn{m_env->BeginTransaction(DB_TXN_WRITE_NOSYNC)};
    if (!ptxn) return false;
    m_txn = ptxn;
    m_refusals_at_begin = t_library_refusals;
    return true;
}

bool BerkeleyBatch::TxnCommit()
{
    if (!m_handle || !m_txn) return false;
    // A file deleted since the transaction began would take the commit, and lose it with the unload.
    if (m_owner.OpenFileDeleted()) {
        LogWarning("BerkeleyBatch: %s", WalletFileDeletedError(m_owner.FilePath()).original);
        (void)TxnAbort();
        return false;
    }
    // A write or sync of the log that the library refused inside the transaction may have lost
    // some of its records, whatever the commit says later: the transaction is undone.
    if (t_library_refusals != m_refusals_at_begin) {
        m_env->NoteHandleClosed(m_txn->abort());
        m_txn = nullptr;
        LastWriteFailure() = t_library_refused_errno;
        LogWarning("BerkeleyBatch: a write or sync of the log of %s was refused inside a transaction (%s); it is undone",
                   m_file_name, SystemErrorText(t_library_refused_errno));
        return false;
    }
    const int ret{m_txn->commit(0)};
    m_txn = nullptr;
    m_env->NoteHandleClosed(ret);
    return Landed(ret, m_refusals_at_begin);
}

bool BerkeleyBatch::TxnAbort()
{
    if (!m_handle || !m_txn) return false;
    const int ret{m_txn->abort()};
    m_txn = nullptr;
    m_env->NoteHandleClosed(ret);
    return ret == 0;
}

BerkeleyCursor::BerkeleyCursor(BerkeleyDatabase& database, DbTxn* txn, std::span<const std::byte> prefix)
    : m_prefix{prefix.begin(), prefix.end()}
{
    if (!database.m_db) {
        throw std::runtime_error(FormatInternalBugReport("BerkeleyDatabase does not exist", __FILE__, __LINE__, "BerkeleyCursor"));
    }
    const int ret{database.m_db->cursor(txn, &m_handle, 0)};
    if (ret != 0) {
        m_handle = nullptr;
        throw std::runtime_error(FormatInternalBugReport(
            tinyformat::formatString("BDB Cursor could not be created. Returned %d", ret), __FILE__, __LINE__, "BerkeleyCursor"));
    }
}

BerkeleyCursor::~BerkeleyCursor()
{
    if (m_handle) m_handle->close();
}

DatabaseCursor::Status BerkeleyCursor::Next(DataStream& ssKey, DataStream& ssValue)
{
    if (!m_handle) return Status::FAIL;
    const bool set_range{m_first_step && !m_prefix.empty()};
    m_first_step = false;
    // The key descriptor carries the prefix in and the found key out, in a buffer of the library's.
    std::vector<std::byte> start;
    if (set_range) start = m_prefix;
    ScrubbedDbt datKey{start};
    datKey.SetMalloc();
    ScrubbedDbt datValue;
    const int ret{m_handle->get(datKey.get(), datValue.get(), set_range ? DB_SET_RANGE : DB_NEXT)};
    if (ret == DB_NOTFOUND) return Status::DONE;
    if (ret != 0) return Status::FAIL;
    const auto key{datKey.bytes()};
    if (!m_prefix.empty() &&
        (key.size() < m_prefix.size() || !std::equal(m_prefix.begin(), m_prefix.end(), key.begin()))) {
        return Status::DONE;
    }
    ssKey.clear();
    ssValue.clear();
    ssKey.write(key);
    ssValue.write(datValue.bytes());
    return Status::MORE;
}

// ---- opener ------------------------------------------------------------------------------------

std::unique_ptr<BerkeleyDatabase> OpenBerkeleyDatabase(const fs::path& path, const DatabaseOptions& options,
                                                       DatabaseStatus& status, bilingual_str& error)
{
    const fs::path data_file{BerkeleyDataFilePath(path)};
    std::unique_ptr<BerkeleyDatabase> db;
    const fs::path data_filename{data_file.filename()};
    // Acquired before any lock is taken here: acquiring may wait for a dying environment of the
    // directory, and that wait must release g_berkeley_lock entirely.
    std::shared_ptr<BerkeleyEnvironment> env{AcquireEnvironment(data_file.parent_path(), options.shared_memory)};
    // Every page of the file is looked at once for the load's checks, before any lock is taken: a
    // large file holds up no other wallet's work meanwhile. Pages that the environment's recovery
    // writes later record positions of this folder's log, below its end.
    const std::optional<std::pair<uint32_t, uint32_t>> page_log_position{
        env->IsMock() ? std::nullopt : HighestPageLogPosition(env->Directory() / data_filename)};
    // The file under any of its names, in this directory's environment or another's (a hard link).
    // A database still closing (its wallet just unloaded or closed) is waited for a while: the
    // wallet is gone, and a load of it again must not be refused.
    BerkeleyEnvironment& environment{*env};
    const auto deadline{std::chrono::steady_clock::now() + RELEASE_WAIT};
    while (!db) {
        try {
            const util::FileIdentity identity{util::FileIdentity::Of(data_file)};
            const auto loaded{[&]() EXCLUSIVE_LOCKS_REQUIRED(g_berkeley_lock) -> std::optional<fs::path> {
                if (environment.m_databases.count(data_filename)) return PathFromUtf8String(environment.DirectoryText()) / data_filename;
                return LoadedDataFile(identity);
            }};
            {
                // Waited for without the environment's lock, which the closing database takes.
                WAIT_LOCK(g_berkeley_lock, lock);
                std::optional<fs::path> held{loaded()};
                while (held && g_environment_gone.wait_until(lock, deadline) != std::cv_status::timeout) held = loaded();
                if (held) held = loaded();
                if (held) {
                    error = Untranslated(tinyformat::formatString("Refusing to load database. Data file '%s' is already loaded.",
                                                                  PathToUtf8String(*held)));
                    status = DatabaseStatus::STATUS_ALREADY_LOADED;
                    return nullptr;
                }
            }
            LOCK(environment.m_mutex);
            {
                // Looked at again with both locks held, so that the check and the entry are one
                // step; one that came meanwhile is waited for as above.
                LOCK(g_berkeley_lock);
                if (loaded()) continue;
                db = std::make_unique<BerkeleyDatabase>(BerkeleyDatabase::LocksHeld{}, env, data_filename, options);
            }
            AssertLockHeld(db->m_env->m_mutex);
            db->TakePageLogPosition(page_log_position);
            // Verified before the environment's lock goes: once registered, the database is one of
            // the environment's files, and a flush of another (an unload, an idle flush) would
            // otherwise close, detach and scrub it, unverified, under the verification's feet.
            // Another folder's work goes on meanwhile.
            if (options.verify) {
                try {
                    if (!db->Verify(error)) {
                        status = DatabaseStatus::STATUS_VERIFY_FAILED;
                        return nullptr;
                    }
                } catch (const std::runtime_error& e) {
                    error = Untranslated(e.what());
                    status = DatabaseStatus::STATUS_VERIFY_FAILED;
                    return nullptr;
                }
            }
        } catch (const std::runtime_error& e) {
            error = Untranslated(e.what());
            status = DatabaseStatus::STATUS_LOAD_FAILED;
            return nullptr;
        }
    }
    env.reset();
    // Both records are looked for in one read of the file, once the environment's recovery has
    // put in it what only the log held.
    if (!db->m_env->IsMock()) {
        LOCK(db->m_env->m_mutex);
        try {
            bilingual_str open_error;
            (void)db->m_env->Open(open_error);
        } catch (const std::runtime_error&) {
            // Each step below answers an environment that does not open as before.
        }
    }
    const auto [copy_record, pending_record]{MayHoldKeys(data_file, REWRITE_COPY_KEY, PENDING_REWRITE_KEY)};
    RemoveRewriteLeftover(*db, copy_record);
    FinishPendingRewrite(*db, pending_record);
    // A new file is made here rather than by the first batch: one the environment cannot make (a
    // full disk, most often) is refused with its own text, not taken for a corrupted wallet by the
    // load that follows.
    try {
        if (options.must_create) db->Open();
    } catch (const std::runtime_error& e) {
        error = Untranslated(e.what());
        status = DatabaseStatus::STATUS_LOAD_FAILED;
        return nullptr;
    }
    status = DatabaseStatus::STATUS_SUCCESS;
    return db;
}

} // namespace wallet
