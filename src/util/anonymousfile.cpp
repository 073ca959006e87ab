// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <util/anonymousfile.h>

#include <crypto/hex_base.h>
#include <logging.h>
#include <random.h>
#include <sync.h>
#include <util/file_identity.h>
#include <util/fs_helpers.h>
#include <util/strencodings.h>
#include <util/syserror.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace util {
namespace {

constexpr std::string_view HIDDEN_MARK{".vx-"};
constexpr std::string_view HIDDEN_END{".part"};
constexpr std::string_view RECORD_END{".rec"};
constexpr size_t HIDDEN_HEX{16};
constexpr int NAME_ATTEMPTS{8};

constexpr long long NANOSECONDS{1000000000LL};

/** A record's line of the file's identity: its device, inode and birth time in nanoseconds since
 *  the epoch (0 where the file system keeps none). */
std::string IdText(const FileIdentity& id)
{
    const FileIdentity::Node node{id.FileNode().value_or(FileIdentity::Node{0, 0})};
    // A birth time too far from the epoch for nanoseconds in 64 bits is written as not known.
    constexpr long long MAX_SECONDS{std::numeric_limits<long long>::max() / NANOSECONDS - 1};
    const std::optional<FileIdentity::Birth>& born{id.BirthTime()};
    const long long birth{born && born->first >= -MAX_SECONDS && born->first <= MAX_SECONDS ? born->first * NANOSECONDS + born->second : 0};
    return "file " + std::to_string(node.first) + " " + std::to_string(node.second) + " " + std::to_string(birth) + "\n";
}

/** The identity a record's line holds, as IdText wrote it. */
FileIdentity IdFromRecord(unsigned long long dev, unsigned long long ino, long long birth)
{
    std::optional<FileIdentity::Birth> born;
    if (birth != 0) {
        long long seconds{birth / NANOSECONDS}, nanoseconds{birth % NANOSECONDS};
        if (nanoseconds < 0) {
            nanoseconds += NANOSECONDS;
            --seconds;
        }
        born = FileIdentity::Birth{seconds, static_cast<uint32_t>(nanoseconds)};
    }
    return FileIdentity{std::string{}, FileIdentity::Node{dev, ino}, born};
}

/** Whether the entry at `path` itself (not what a link there leads to) is the recorded file. A
 *  record that holds a birth time is not met by an entry whose birth time cannot be read now. */
bool IsRecordedFile(const fs::path& path, const FileIdentity& id)
{
    const std::optional<FileIdentity> there{FileIdentity::NodeAt(path, FileIdentity::Links::KEEP)};
    return there && id.SameNodeAs(*there) && (!id.BirthTime() || there->BirthTime());
}

fs::path FolderOf(const fs::path& dest)
{
    const fs::path parent{dest.parent_path()};
    return parent.empty() ? fs::path{"."} : parent;
}

std::string RandomHex()
{
    static constexpr char DIGITS[]{"0123456789abcdef"};
    uint64_t bits{FastRandomContext{}.RandomU64()};
    std::string hex;
    for (size_t i = 0; i < HIDDEN_HEX; ++i, bits >>= 4) hex += DIGITS[bits & 0xf];
    return hex;
}

fs::path NewHiddenName(const fs::path& dest)
{
    const std::string name{"." + dest.filename().native() + std::string{HIDDEN_MARK} + RandomHex() + std::string{HIDDEN_END}};
    return FolderOf(dest) / fs::path{std::filesystem::path{name}};
}

/** Whether `path` ends in a name of the shape NewHiddenName gives: ".<name>.vx-<16 hex>.part". */
bool IsHiddenName(const fs::path& path)
{
    const std::string name{path.filename().native()};
    const size_t tail{HIDDEN_MARK.size() + HIDDEN_HEX + HIDDEN_END.size()};
    if (name.size() < 2 + tail || name[0] != '.' || !name.ends_with(HIDDEN_END)) return false;
    const std::string_view rest{std::string_view{name}.substr(name.size() - tail)};
    if (!rest.starts_with(HIDDEN_MARK)) return false;
    for (const char c : rest.substr(HIDDEN_MARK.size(), HIDDEN_HEX)) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

bool SyncFolder(const fs::path& folder)
{
    const int fd{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (fd < 0) return false;
    const bool ok{::fsync(fd) == 0};
    const int err{errno};
    ::close(fd);
    errno = err;
    return ok;
}

/** Whether a file system refused to make an unnamed file rather than the folder refusing a file. */
bool UnnamedRefused(int err)
{
    return err == EOPNOTSUPP || err == EISDIR || err == EINVAL || err == ENOENT;
}

std::string ProcFdPath(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

bool WriteAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n{::write(fd, text.data(), text.size())};
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

std::optional<std::string> ReadSmallFile(const std::string& path)
{
    const int fd{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (fd < 0) return std::nullopt;
    std::string text;
    char buf[4096];
    while (text.size() < 65536) {
        const ssize_t n{::read(fd, buf, sizeof(buf))};
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

// Which process made a record: the boot, the process id and the process's start time since that boot.
// A process id alone is reused; with its start time and the boot it names one process only.

std::string BootId()
{
    static const std::string boot{[] {
        std::string id;
        for (const char c : ReadSmallFile("/proc/sys/kernel/random/boot_id").value_or("")) {
            if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) id += c;
        }
        return id.empty() ? std::string{"0"} : id;
    }()};
    return boot;
}

/** The start time of process `pid` since the boot, in clock ticks (field 22 of its stat line). */
std::optional<unsigned long long> StartTime(pid_t pid)
{
    const std::optional<std::string> stat{ReadSmallFile("/proc/" + std::to_string(pid) + "/stat")};
    if (!stat) return std::nullopt;
    // The command name (field 2) may hold spaces and parentheses: the fields are counted after its end.
    const size_t end{stat->rfind(')')};
    if (end == std::string::npos) return std::nullopt;
    size_t pos{end + 1};
    for (int field = 3; field < 22; ++field) {
        pos = stat->find(' ', pos + 1);
        if (pos == std::string::npos) return std::nullopt;
    }
    unsigned long long start{0};
    const char* first{stat->data() + pos + 1};
    const auto [ptr, ec]{std::from_chars(first, stat->data() + stat->size(), start)};
    if (ec != std::errc{} || ptr == first) return std::nullopt;
    return start;
}

std::string OwnerToken(pid_t pid)
{
    return BootId() + "-" + std::to_string(pid) + "-" + std::to_string(StartTime(pid).value_or(0));
}

/** Whether the owner named at the start of a record's file name runs now. */
bool OwnerRuns(std::string_view record_name)
{
    const size_t boot_end{record_name.find('-')};
    if (boot_end == std::string_view::npos || record_name.substr(0, boot_end) != BootId()) return false;
    const std::string_view rest{record_name.substr(boot_end + 1)};
    pid_t pid{0};
    unsigned long long start{0};
    const auto [pid_end, pid_ec]{std::from_chars(rest.data(), rest.data() + rest.size(), pid)};
    if (pid_ec != std::errc{} || pid_end == rest.data() + rest.size() || *pid_end != '-' || pid <= 0) return false;
    const auto [start_end, start_ec]{std::from_chars(pid_end + 1, rest.data() + rest.size(), start)};
    if (start_ec != std::errc{} || start == 0) return false;
    return StartTime(pid) == start;
}

// The records. Each hidden name gets a file of its own in the record folder, named after its owner
// ("<boot>-<pid>-<start>-<16 hex>.rec"), holding the line "path <hex of the hidden path>" and, once
// the file exists, "file <device> <inode>". The record is on the disk, and its name in the folder,
// before the hidden name is made. A record in flight is one whose publication is still under way in
// this process; the others of this process are left-overs like those of ended processes.

GlobalMutex g_records_mutex;
std::optional<fs::path> g_record_folder GUARDED_BY(g_records_mutex);
std::set<fs::path> g_in_flight GUARDED_BY(g_records_mutex);
//! The records whose file could not be settled, said in the log once in each run.
std::set<fs::path> g_reported GUARDED_BY(g_records_mutex);

/** Writes the record of `hidden` (with the file's identity where known). True without a record where
 *  no record folder is set. */
bool WriteRecord(const fs::path& hidden, const std::optional<FileIdentity>& id, std::optional<fs::path>& record)
{
    LOCK(g_records_mutex);
    record.reset();
    if (!g_record_folder) return true;
    const fs::path& folder{*g_record_folder};
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        // The program's own folder that holds the record folder may not be made yet either.
        if (errno != ENOENT || (::mkdir(FolderOf(folder).c_str(), 0700) != 0 && errno != EEXIST)) return false;
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    std::string text{"path " + HexStrOf(std::as_bytes(std::span{hidden.native()})) + "\n"};
    if (id) text += IdText(*id);
    const std::string owner{OwnerToken(::getpid())};
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        const fs::path path{folder / fs::path{std::filesystem::path{owner + "-" + RandomHex() + std::string{RECORD_END}}}};
        const int fd{::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        const bool ok{WriteAll(fd, text) && ::fdatasync(fd) == 0};
        int err{errno};
        ::close(fd);
        if (ok && SyncFolder(folder)) {
            g_in_flight.insert(path);
            record = path;
            return true;
        }
        if (ok) err = errno;
        ::unlink(path.c_str());
        errno = err;
        return false;
    }
    errno = EEXIST;
    return false;
}

/** Adds the identity of the file made under the record's hidden name. */
bool AddIdentity(const fs::path& record, const FileIdentity& id)
{
    const int fd{::open(record.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC)};
    if (fd < 0) return false;
    const bool ok{WriteAll(fd, IdText(id)) && ::fdatasync(fd) == 0};
    const int err{errno};
    ::close(fd);
    errno = err;
    return ok;
}

/** The hidden name is gone for good: its record goes too. */
void DropRecord(std::optional<fs::path>& record)
{
    if (!record) return;
    const int err{errno};
    LOCK(g_records_mutex);
    g_in_flight.erase(*record);
    ::unlink(record->c_str());
    record.reset();
    errno = err;
}

/** The hidden name may still stand: its record stays on the disk, for the next clean-up. */
void ReleaseRecord(std::optional<fs::path>& record)
{
    if (!record) return;
    LOCK(g_records_mutex);
    g_in_flight.erase(*record);
    record.reset();
}

/** Removes a hidden name this process made and its record, or leaves the record where the removal
 *  cannot be known to last. */
void RemoveHidden(const fs::path& hidden, std::optional<fs::path>& record)
{
    const int err{errno};
    if ((::unlink(hidden.c_str()) == 0 || errno == ENOENT) && SyncFolder(FolderOf(hidden))) {
        DropRecord(record);
    } else {
        ReleaseRecord(record);
    }
    errno = err;
}

/** Says once in this run that what a record names cannot be settled now: it is left, and may hold a
 *  copy of a wallet's keys. The record stays, so that every start says it again until the user
 *  removes the file, or the folder comes back and the file goes by its record. */
void ReportUnsettled(const fs::path& record, const fs::path& hidden, const std::string& why) EXCLUSIVE_LOCKS_REQUIRED(g_records_mutex)
{
    if (!g_reported.insert(record).second) return;
    LogWarning("A hidden file that an earlier run left at %s cannot be removed now: %s. It may hold a copy of a "
               "wallet's keys; remove it by hand where it is now, and then its record %s.\n",
               PathToUtf8String(hidden), why, PathToUtf8String(record));
}

/** What one record of a process that no longer uses it asks for: its hidden name removed while it
 *  leads to the recorded file, then the record itself. A record whose removal cannot be finished now
 *  stays for the next time. Only a name of the program's own shape, and only the file whose identity
 *  the record holds, is ever removed: a record cut off before the identity, or one naming anything
 *  else, removes nothing. */
void SettleRecord(const fs::path& record) EXCLUSIVE_LOCKS_REQUIRED(g_records_mutex)
{
    const std::optional<std::string> text{ReadSmallFile(record.native())};
    if (!text) return;
    std::optional<fs::path> hidden;
    std::optional<FileIdentity> id;
    size_t pos{0};
    // Only whole lines count: a record cut short before its path was on the disk names no file yet.
    for (size_t end; (end = text->find('\n', pos)) != std::string::npos; pos = end + 1) {
        const std::string_view line{std::string_view{*text}.substr(pos, end - pos)};
        if (line.starts_with("path ")) {
            const std::optional<std::vector<unsigned char>> bytes{TryParseHexBytes(line.substr(5))};
            if (bytes && !bytes->empty()) hidden = fs::path{std::filesystem::path{std::string{bytes->begin(), bytes->end()}}};
        } else if (line.starts_with("file ")) {
            unsigned long long dev{0}, ino{0};
            long long birth{0};
            const char* end_of_line{line.data() + line.size()};
            const auto r1{std::from_chars(line.data() + 5, end_of_line, dev)};
            if (r1.ec != std::errc{} || r1.ptr == end_of_line) continue;
            const auto r2{std::from_chars(r1.ptr + 1, end_of_line, ino)};
            if (r2.ec != std::errc{} || r2.ptr == end_of_line) continue;
            const auto r3{std::from_chars(r2.ptr + 1, end_of_line, birth)};
            if (r3.ec == std::errc{} && r3.ptr == end_of_line) id = IdFromRecord(dev, ino, birth);
        }
    }
    if (hidden) {
        // A relative path was relative to a working folder that is not known now: looked up from
        // this run's own, it would find nothing, or another folder's file.
        if (!hidden->is_absolute()) {
            return ReportUnsettled(record, *hidden, "its record names it relative to a working folder that is not known");
        }
        if (!IsHiddenName(*hidden)) {
            LogInfo("Ignoring the record %s of a hidden file: %s is no name this program gives\n",
                    PathToUtf8String(record), PathToUtf8String(*hidden));
            ::unlink(record.c_str());
            return;
        }
        const fs::path folder{FolderOf(*hidden)};
        struct stat st;
        if (::lstat(hidden->c_str(), &st) != 0) {
            const int err{errno};
            if (err != ENOENT && err != ENOTDIR) return ReportUnsettled(record, *hidden, SystemErrorText(err));
            // A folder that is gone, or a mount that is not there now, may bring the name back later.
            struct stat fst;
            if (id && (::stat(folder.c_str(), &fst) != 0 || fst.st_dev != id->FileNode()->first)) {
                return ReportUnsettled(record, *hidden, "its folder is not where it was (moved, removed or not mounted)");
            }
        } else if (!id) {
            // Cut off between making the file and recording its identity: nothing was written into
            // it then, and without its identity it cannot be told from a file put there since.
            LogInfo("Leaving %s in place: its record %s holds no identity of the file\n",
                    PathToUtf8String(*hidden), PathToUtf8String(record));
        } else if (IsRecordedFile(*hidden, *id)) {
            if (::unlink(hidden->c_str()) != 0 && errno != ENOENT) return ReportUnsettled(record, *hidden, SystemErrorText(errno));
            // A removal not yet on the disk may come undone: the record stays until it is.
            if (!SyncFolder(folder)) return;
        }
    }
    ::unlink(record.c_str());
    g_reported.erase(record);
}

/** Moves `from` to `to` without replacing; `from_left` tells whether `from` still names the file. */
bool RenameNoReplace(const fs::path& from, const fs::path& to, bool& from_left)
{
    from_left = false;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    // The file system does not know the flag: a link never replaces either.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    const int err{errno};
    from_left = ::unlink(from.c_str()) != 0;
    errno = err;
    return true;
}

} // namespace

void AnonymousFile::SetRecordFolder(const fs::path& folder)
{
    LOCK(g_records_mutex);
    if (folder.empty()) {
        g_record_folder.reset();
    } else {
        g_record_folder = folder;
    }
}

void AnonymousFile::RemoveRecordedLeftovers()
{
    const int err{errno};
    LOCK(g_records_mutex);
    if (!g_record_folder) return;
    const std::string own{OwnerToken(::getpid()) + "-"};
    std::vector<fs::path> settle;
    if (DIR* dir{::opendir(g_record_folder->c_str())}) {
        while (const dirent* entry{::readdir(dir)}) {
            const std::string_view name{entry->d_name};
            if (!name.ends_with(RECORD_END)) continue;
            const fs::path path{*g_record_folder / entry->d_name};
            if (name.starts_with(own) ? g_in_flight.contains(path) : OwnerRuns(name)) continue;
            settle.push_back(path);
        }
        ::closedir(dir);
    }
    for (const fs::path& record : settle) SettleRecord(record);
    errno = err;
}

std::optional<AnonymousFile> AnonymousFile::Create(const fs::path& asked, bool allow_unnamed)
{
    if (asked.filename().empty()) {
        errno = EISDIR;
        return std::nullopt;
    }
    RemoveRecordedLeftovers();
    // The hidden names, and so their records, are absolute: a record is settled by a later run,
    // from whatever working folder that one has.
    std::error_code ec;
    const fs::path dest{fs::absolute(asked, ec)};
    if (ec) {
        errno = ec.value();
        return std::nullopt;
    }
    const fs::path folder{FolderOf(dest)};
    // Linking an unnamed file needs its descriptor's name under /proc; without /proc the hidden way is
    // the only one.
    if (allow_unnamed && ::access("/proc/self/fd", X_OK) == 0) {
        const int fd{::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600)};
        if (fd >= 0) return AnonymousFile{fd, dest, std::nullopt, std::nullopt};
        if (!UnnamedRefused(errno)) return std::nullopt;
        // ENOENT is also a folder that does not exist: the hidden way below finds that out again.
    }
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        fs::path hidden{NewHiddenName(dest)};
        std::optional<fs::path> record;
        if (!WriteRecord(hidden, std::nullopt, record)) return std::nullopt;
        const int fd{::open(hidden.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
        if (fd < 0) {
            const int err{errno};
            DropRecord(record);
            errno = err;
            if (err == EEXIST) continue;
            return std::nullopt;
        }
        // Nothing is written into the file before its identity is on the disk with its name.
        const std::optional<FileIdentity> id{FileIdentity::OfDescriptor(fd)};
        if (!id || (record && !AddIdentity(*record, *id))) {
            const int err{errno};
            ::unlink(hidden.c_str());
            ::close(fd);
            DropRecord(record);
            errno = err;
            return std::nullopt;
        }
        return AnonymousFile{fd, dest, std::move(hidden), std::move(record)};
    }
    errno = EEXIST;
    return std::nullopt;
}

AnonymousFile::AnonymousFile(AnonymousFile&& other) noexcept
    : m_fd{other.m_fd}, m_dest{std::move(other.m_dest)}, m_hidden{std::move(other.m_hidden)}, m_record{std::move(other.m_record)},
      m_made_hidden{other.m_made_hidden}, m_published{other.m_published}, m_new_in_place{other.m_new_in_place},
      m_changed_meanwhile{other.m_changed_meanwhile}
{
    other.m_fd = -1;
    other.m_hidden.reset();
    other.m_record.reset();
}

AnonymousFile::~AnonymousFile()
{
    const int err{errno};
    if (m_hidden) RemoveHidden(*m_hidden, m_record);
    if (m_fd >= 0) ::close(m_fd);
    errno = err;
}

bool AnonymousFile::Write(std::span<const std::byte> bytes)
{
    return WriteAll(m_fd, std::string_view{reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

void AnonymousFile::ForgetHidden()
{
    m_hidden.reset();
    DropRecord(m_record);
}

bool AnonymousFile::LinkHidden()
{
    const std::optional<FileIdentity> id{FileIdentity::OfDescriptor(m_fd)};
    if (!id) return false;
    const std::string source{ProcFdPath(m_fd)};
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        fs::path hidden{NewHiddenName(m_dest)};
        std::optional<fs::path> record;
        if (!WriteRecord(hidden, id, record)) return false;
        if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, hidden.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            m_hidden = std::move(hidden);
            m_record = std::move(record);
            return true;
        }
        const int err{errno};
        DropRecord(record);
        errno = err;
        if (err != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
}

AnonymousFile::AtDest AnonymousFile::WhatIsAtDest() const
{
    // A name that cannot be looked at is not known to lead to this file: nothing is put over it. A link
    // there is another writer's, even one that leads to this file.
    struct stat there;
    if (::lstat(m_dest.c_str(), &there) != 0) return errno == ENOENT ? AtDest::Nothing : AtDest::Other;
    if (!S_ISREG(there.st_mode)) return AtDest::Other;
    const std::optional<FileIdentity> mine{FileIdentity::OfDescriptor(m_fd)};
    return mine && mine->IsAt(m_dest) ? AtDest::ThisFile : AtDest::Other;
}

void AnonymousFile::GiveNameBack()
{
    const int err{errno};
    switch (WhatIsAtDest()) {
    case AtDest::ThisFile:
        if (::unlink(m_dest.c_str()) != 0) m_new_in_place = true;
        break;
    case AtDest::Other:
        m_changed_meanwhile = true;
        break;
    case AtDest::Nothing:
        break;
    }
    errno = err;
}

bool AnonymousFile::Replace()
{
    // What stands at the name is kept under a recorded hidden name of its own until the new file's
    // name is known to be on the disk: a failure then puts it back, and a kill leaves it to the record.
    const fs::path folder{FolderOf(m_dest)};
    std::optional<fs::path> old_hidden, old_record;
    struct stat there;
    const bool was_free{::lstat(m_dest.c_str(), &there) != 0};
    if (was_free && errno != ENOENT) return false;
    if (!was_free) {
        for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
            fs::path name{NewHiddenName(m_dest)};
            std::optional<fs::path> record;
            const FileIdentity old_file{FileIdentity::NodeAt(m_dest, FileIdentity::Links::KEEP)
                                            .value_or(FileIdentity{{}, FileIdentity::Node{there.st_dev, there.st_ino}})};
            if (!WriteRecord(name, old_file, record)) break;
            if (::link(m_dest.c_str(), name.c_str()) == 0) {
                old_hidden = std::move(name);
                old_record = std::move(record);
                break;
            }
            const int err{errno};
            DropRecord(record);
            // A file system without hard links: the replacement goes on without a way back.
            if (err != EEXIST) break;
        }
    }
    if (::rename(m_hidden->c_str(), m_dest.c_str()) != 0) {
        const int err{errno};
        if (old_hidden) RemoveHidden(*old_hidden, old_record);
        errno = err;
        return false;
    }
    ForgetHidden();
    m_published = true;
    if (SyncFolder(folder)) {
        if (old_hidden) RemoveHidden(*old_hidden, old_record);
        return true;
    }
    const int err{errno};
    if (was_free) {
        GiveNameBack();
        errno = err;
        return false;
    }
    // Another writer may have taken the name since the rename (a later backup to it, whose own
    // publication succeeded): what stood there goes back only over this call's own file, never over
    // that writer's, and the answer says what the name holds.
    const AtDest at_dest{WhatIsAtDest()};
    if (at_dest == AtDest::ThisFile && old_hidden && ::rename(old_hidden->c_str(), m_dest.c_str()) == 0) {
        DropRecord(old_record);
        (void)SyncFolder(folder);
    } else {
        if (at_dest == AtDest::ThisFile) {
            m_new_in_place = true;
        } else {
            m_changed_meanwhile = true;
        }
        // What stood there is older than whatever the name holds now: it is not left beside it.
        if (old_hidden) RemoveHidden(*old_hidden, old_record);
    }
    errno = err;
    return false;
}

bool AnonymousFile::Publish(Publication publication)
{
    if (m_fd < 0 || m_published) {
        errno = EBADF;
        return false;
    }
    m_new_in_place = false;
    m_changed_meanwhile = false;
    // The bytes reach the disk before the name does: a crash after the link must not leave a name on
    // a file of the right size whose blocks were never written.
    if (::fdatasync(m_fd) != 0) return false;
    if (publication == Publication::Replace && !IsReplaceableByRename(m_dest)) return false;

    if (!m_hidden) {
        const std::string source{ProcFdPath(m_fd)};
        if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, m_dest.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            m_published = true;
        } else if (errno != EEXIST || publication == Publication::NoReplace) {
            return false;
        } else {
            // A rename replaces in one step, but it needs a name to rename from: the file gets its
            // hidden name only for the moment between the link and the rename.
            if (!LinkHidden()) return false;
            return Replace();
        }
    } else if (publication == Publication::NoReplace) {
        bool hidden_left{false};
        if (!RenameNoReplace(*m_hidden, m_dest, hidden_left)) return false;
        m_published = true;
        // A hidden name whose removal was refused keeps its record: it goes with the object, or later.
        if (!hidden_left) ForgetHidden();
    } else {
        return Replace();
    }
    if (SyncFolder(FolderOf(m_dest))) return true;
    // The name was free before: giving it up again leaves the folder as it was, rather than a file
    // whose name may not survive a crash while the answer is a failure.
    GiveNameBack();
    return false;
}

bool PublishFileNoReplace(const fs::path& from, const fs::path& to)
{
    bool from_left{false};
    return RenameNoReplace(from, to, from_left);
}

} // namespace util

// Defined here rather than beside the other folder helpers: a program that links those and never probes a
// folder (the RPC client) then does not carry the hidden-name code.
bool CheckDirectoryWritable(const fs::path& dir)
{
    if (!fs::is_directory(dir)) {
        throw std::runtime_error("Path " + PathToUtf8String(dir) + " is not a directory");
    }
    // An unnamed file proves the same and leaves nothing in the folder, whatever ends the process;
    // where the file system cannot make one, the probe's hidden name goes at the next probe.
    // The name whose hidden stand-in the probe uses where unnamed files cannot be made.
    return util::AnonymousFile::Create(dir / "writability-probe").has_value();
}
