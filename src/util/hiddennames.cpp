// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <util/hiddennames.h>

#include <crypto/hex_base.h>
#include <crypto/sha256.h>
#include <logging.h>
#include <random.h>
#include <sync.h>
#include <util/fs_helpers.h>
#include <util/strencodings.h>
#include <util/syserror.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace util::hidden_names {
namespace {

constexpr std::string_view HIDDEN_MARK{".vx-"};
constexpr std::string_view HIDDEN_END{".part"};
constexpr std::string_view RECORD_END{".rec"};
//! The end of a slot's name: a record too, which the process keeps and rewrites while it runs.
constexpr std::string_view SLOT_END{".slot.rec"};
constexpr size_t HIDDEN_HEX{16};
// The lines of a record after its path: the file's identity, its folder's, and whether it is a probe of
// the folder, which never holds a byte.
constexpr std::string_view FILE_LINE{"file "};
constexpr std::string_view FOLDER_LINE{"folder "};
constexpr std::string_view PROBE_LINE{"probe"};
// The line that ends an entry whose name the program removed itself (or renamed into place): should a
// power failure bring the name back, it goes by its record, and where its folder is gone, nothing of it
// is left to say.
constexpr std::string_view GONE_LINE{"gone"};
// The first line of each half of a slot: its generation, and the size and digest of what follows.
constexpr std::string_view SLOT_LINE{"slot "};

constexpr long long NANOSECONDS{1000000000LL};

} // namespace

std::string IdText(const FileIdentity& id)
{
    const FileIdentity::Node node{id.FileNode().value_or(FileIdentity::Node{0, 0})};
    // A birth time too far from the epoch for nanoseconds in 64 bits is written as not known.
    constexpr long long MAX_SECONDS{std::numeric_limits<long long>::max() / NANOSECONDS - 1};
    const std::optional<FileIdentity::Birth>& born{id.BirthTime()};
    const long long birth{born && born->first >= -MAX_SECONDS && born->first <= MAX_SECONDS ? born->first * NANOSECONDS + born->second : 0};
    return "file " + std::to_string(node.first) + " " + std::to_string(node.second) + " " + std::to_string(birth) + "\n";
}

namespace {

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
    return there && id.FoundAs(*there);
}

} // namespace

fs::path FolderOf(const fs::path& dest)
{
    const fs::path parent{dest.parent_path()};
    return parent.empty() ? fs::path{"."} : parent;
}

namespace {

std::string RandomHex()
{
    static constexpr char DIGITS[]{"0123456789abcdef"};
    uint64_t bits{FastRandomContext{}.RandomU64()};
    std::string hex;
    for (size_t i = 0; i < HIDDEN_HEX; ++i, bits >>= 4) hex += DIGITS[bits & 0xf];
    return hex;
}

} // namespace

fs::path NewHiddenName(const fs::path& dest)
{
    const std::string name{"." + dest.filename().native() + std::string{HIDDEN_MARK} + RandomHex() + std::string{HIDDEN_END}};
    return FolderOf(dest) / fs::path{std::filesystem::path{name}};
}

namespace {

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

} // namespace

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

void HoldInFlight(int fd)
{
    const int err{errno};
    (void)TryLockWholeFile(fd);
    errno = err;
}

KeptFileLock::KeptFileLock(const fs::path& path)
    : m_fd{::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)}
{
    if (m_fd >= 0) HoldInFlight(m_fd);
}

KeptFileLock::~KeptFileLock()
{
    const int err{errno};
    if (m_fd >= 0) ::close(m_fd);
    errno = err;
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

namespace {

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

/** Whether the owner named at the start of a record's file name runs now, as far as this process's
 *  /proc tells: only where the record's file system takes no lock (a process of another pid namespace,
 *  or one where /proc is not mounted, is not seen here). */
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

// The records. A hidden name is recorded in a file of the record folder named after its owner
// ("<boot>-<pid>-<start>-<16 hex>.rec"), holding the line "path <hex of the hidden path>" and, once
// the file exists, "file <device> <inode> <birth>". The record is on the disk, and its name in the
// folder, before the hidden name is made. A record in flight is one whose publication is still under
// way in this process; the others of this process are left-overs like those of ended processes. A
// record in flight is held open with a lock on it, taken before it says anything: whoever can take
// that lock knows that its owner is done with it (ended, or gave the record up), whatever the owner's
// pid.
//
// A copy's hidden names (a replacement's two) go into one record that the process keeps for as long
// as it runs (its slot, "<owner>-<16 hex>.slot.rec"): its name is on the disk once, and each later
// copy only rewrites and syncs its content. It holds every group of entries still of use: those in
// flight, those whose removal was refused, and those of a kept copy removed after its replacement,
// until a later sync of that folder puts the removal on the disk (marked gone, so that a folder moved
// or removed since is no cause for a warning). An entry that outlives its file is harmless: a settle
// finds nothing of the recorded identity under its name and removes nothing. Each content of the slot is written,
// with its generation and digest, into the half of the file that does not hold the content last
// synced: a write cut off by a power failure leaves that one whole, and a settle obeys the latest
// whole content. A content that only leaves out what is done is written without a sync: lost, the
// content before it still names nothing but files already gone.

GlobalMutex g_records_mutex;
std::optional<fs::path> g_record_folder GUARDED_BY(g_records_mutex);
//! The records in flight, each with the descriptor that holds its lock (-1: the file system took none).
std::map<fs::path, int> g_in_flight GUARDED_BY(g_records_mutex);
//! The hidden names whose file could not be settled, said in the log once in each run.
std::set<fs::path> g_reported GUARDED_BY(g_records_mutex);
//! The files in flight that a settle met and left to their writer, said in the log once each.
std::set<std::string> g_told_in_flight GUARDED_BY(g_records_mutex);

//! The bytes of each half of a slot: room for the entries of many replacements at once.
constexpr size_t SLOT_HALF{16384};
//! The removed kept copies whose folder's sync is awaited, past which one is synced at once.
constexpr size_t MAX_PENDING{8};

/** A group of entries in a slot: one publication's record. */
struct SlotGroup {
    enum class State {
        IN_FLIGHT, //!< its publication owns it
        RELEASED,  //!< a hidden name may still stand: settled like a left-over
        PENDING,   //!< its names are removed, but not yet known to be on the disk: `folder`'s next sync does it
    };
    std::string text;
    State state{State::IN_FLIGHT};
    fs::path folder;
    uint64_t order{0}; //!< when it became pending
};

struct RecordSlot {
    fs::path folder; //!< the record folder it is in
    int fd{-1};
    pid_t pid{0}; //!< the process that made it (a forked child makes its own)
    std::array<size_t, 2> used{0, 0}; //!< the bytes of each half that may hold entries
    size_t synced{0};                 //!< the half that holds the content last synced
    uint64_t generation{1};           //!< of the content written last
    std::map<uint64_t, SlotGroup> groups;
};

//! This process's slots by their path: the one of the record folder set now, and those of earlier
//! record folders that still hold a group in use.
std::map<fs::path, RecordSlot> g_slots GUARDED_BY(g_records_mutex);
uint64_t g_next_group GUARDED_BY(g_records_mutex){1};

} // namespace

std::string EntryText(const fs::path& hidden, const std::optional<FileIdentity>& id, bool probe)
{
    std::string text{"path " + HexStrOf(std::as_bytes(std::span{hidden.native()})) + "\n"};
    // The folder as the file system knows it: where it is renamed (a staged wallet's folder put in
    // place), the settle finds it again beside its old name.
    if (const int dir{::open(FolderOf(hidden).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)}; dir >= 0) {
        if (const std::optional<FileIdentity> folder_id{FileIdentity::OfDescriptor(dir)}) text += std::string{FOLDER_LINE} + IdText(*folder_id).substr(FILE_LINE.size());
        ::close(dir);
    }
    if (probe) text += std::string{PROBE_LINE} + "\n";
    if (id) text += IdText(*id);
    return text;
}

namespace {

/** Makes a new record file of this process in `folder` (made where missing) and takes its lock;
 *  `locked` says whether the file system took it. The descriptor, or -1 with errno set. */
int MakeRecordFile(const fs::path& folder, std::string_view end, fs::path& path, bool& locked)
{
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        // The program's own folder that holds the record folder may not be made yet either.
        if (errno != ENOENT || (::mkdir(FolderOf(folder).c_str(), 0700) != 0 && errno != EEXIST)) return -1;
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return -1;
    }
    const std::string owner{OwnerToken(::getpid())};
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        path = folder / fs::path{std::filesystem::path{owner + "-" + RandomHex() + std::string{end}}};
        const int fd{::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        // Locked while still empty: a settle that met the empty record first holds its lock, or has
        // removed it by the time the lock is taken here, and another is made.
        locked = TryLockWholeFile(fd);
        struct stat st;
        if ((!locked && (errno == EAGAIN || errno == EACCES)) || ::fstat(fd, &st) != 0 || st.st_nlink == 0) {
            ::close(fd);
            continue;
        }
        return fd;
    }
    errno = EEXIST;
    return -1;
}

/** Writes a record file of its own holding `text` (the entries of its hidden names). */
bool WriteRecordFile(const std::string& text, std::optional<HiddenNameRecord>& record) EXCLUSIVE_LOCKS_REQUIRED(g_records_mutex)
{
    const fs::path& folder{*g_record_folder};
    fs::path path;
    bool locked{false};
    const int fd{MakeRecordFile(folder, RECORD_END, path, locked)};
    if (fd < 0) return false;
    const bool ok{WriteAll(fd, text) && ::fdatasync(fd) == 0};
    int err{errno};
    if (ok && SyncFolder(folder)) {
        // Without a lock, whether the owner runs is told by its process as /proc shows it.
        if (!locked) ::close(fd);
        g_in_flight.emplace(path, locked ? fd : -1);
        record = HiddenNameRecord{path, 0};
        return true;
    }
    if (ok) err = errno;
    ::unlink(path.c_str());
    ::close(fd);
    errno = err;
    return false;
}

/** Writes a record holding `text` (the entries of its hidden names). True without a record where no
 *  record folder is set. */
bool WriteRecord(const std::string& text, std::optional<HiddenNameRecord>& record)
{
    LOCK(g_records_mutex);
    record.reset();
    if (!g_record_folder) return true;
    return WriteRecordFile(text, record);
}

} // namespace

bool WriteRecord(const fs::path& hidden, const std::optional<FileIdentity>& id, std::optional<HiddenNameRecord>& record, bool probe)
{
    return WriteRecord(EntryText(hidden, id, probe), record);
}

namespace {

bool PWriteAll(int fd, std::string_view text, off_t offset)
{
    while (!text.empty()) {
        const ssize_t n{::pwrite(fd, text.data(), text.size(), offset)};
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<size_t>(n));
        offset += n;
    }
    return true;
}

/** The slots a forked child inherited are its parent's: it forgets them (the parent's locks stay with
 *  the parent's descriptors) and makes its own. */
void ForgetInheritedSlots() EXCLUSIVE_LOCKS_REQUIRED(g_records_mutex)
{
    const pid_t self{::getpid()};
    for (auto it{g_slots.begin()}; it != g_slots.end();) {
        if (it->second.pid == self) {
            ++it;
            continue;
        }
        ::close(it->second.fd);
        it = g_slots.erase(it);
    }
}

/** The text a slot's groups make together. */
std::string SlotText(const RecordSlot& slot)
{
    std::string text;
    for (const auto& [key, group] : slot.groups) text += group.text;
    return text;
}

/** A slot's half holding `body` as its content of `generation`. */
std::string SlotHalf(uint64_t generation, std::string_view body)
{
    unsigned char digest[Sha256Hasher::OUTPUT_SIZE];
    Sha256Hasher{}.Write(reinterpret_cast<const unsigned char*>(body.data()), body.size()).Finalize(digest);
    return std::string{SLOT_LINE} + std::to_string(generation) + " " + std::to_string(body.size()) + " " + HexStrOf(std::span<const unsigned char>{digest}) + "\n" + std::string{body};
}

/** Writes the slot's groups into the half that does not hold the content last synced, and syncs it
 *  where `sync` (a content that names something new); a content that only leaves out what is done
 *  needs none. A write refused or cut off leaves the synced half whole, and the same half is written
 *  again. */
bool WriteSlot(RecordSlot& slot, bool sync = true)
{
    std::string text{SlotHalf(++slot.generation, SlotText(slot))};
    const size_t half{1 - slot.synced};
    const size_t size{text.size()};
    if (size > SLOT_HALF) {
        errno = EFBIG;
        return false;
    }
    // What an earlier content left further in the half is blanked: only empty lines follow.
    text.resize(std::max(size, slot.used[half]), '\n');
    const bool ok{PWriteAll(slot.fd, text, static_cast<off_t>(half * SLOT_HALF)) && (!sync || ::fdatasync(slot.fd) == 0)};
    slot.used[half] = std::max(size, ok ? size : slot.used[half]);
    if (ok && sync) slot.synced = half;
    return ok;
}

/** The slot of the record folder set now, made with `text` as its first content where there is none
 *  yet; nullptr with errno set where it cannot be made. */
RecordSlot* SlotWith(const std::string& text, bool& made) EXCLUSIVE_LOCKS_REQUIRED(g_records_mutex)
{
    made = false;
    const pid_t self{::getpid()};
    for (auto it{g_slots.begin()}; it != g_slots.end(); ++it) {
        RecordSlot& slot{it->second};
        if (slot.pid != self || slot.folder != *g_record_folder) continue;
        // A slot whose name was removed under it (the record folder cleared by hand) records nothing
        // that a later run finds: a new one is made, and what this one held goes into it.
        struct stat st;
        if (::fstat(slot.fd, &st) == 0 && st.st_nlink > 0) return &slot;
        std::map<uint64_t, SlotGroup> groups{std::move(slot.groups)};
        ::close(slot.fd);
        g_slots.erase(it);
        std::string held;
        for (const auto& [key, group] : groups) held += group.text;
        RecordSlot* fresh{SlotWith(held + text, made)};
        if (fresh) fresh->groups = std::move(groups);
        return fresh;
    }
    fs::path path;
    bool locked{false};
    const int fd{MakeRecordFile(*g_record_folder, SLOT_END, path, locked)};
    if (fd < 0) return nullptr;
    // Both halves are written out once, so that no later content needs a block the file does not have.
    std::string content{SlotHalf(1, text)};
    const size_t first{content.size()};
    content.resize(2 * SLOT_HALF, '\n');
    if (!PWriteAll(fd, content, 0) || ::fdatasync(fd) != 0 || !SyncFolder(*g_record_folder)) {
        const int err{errno};
        ::unlink(path.c_str());
        ::close(fd);
        errno = err;
        return nullptr;
    }
    // Without a lock the slot is told from an ended process's by its owner's process, as for any record.
    RecordSlot& slot{g_slots[path]};
    slot = RecordSlot{*g_record_folder, fd, self, {first, 0}, 0, 1, {}};
    made = true;
    return &slot;
}

} // namespace

bool WriteSlotRecord(const std::string& text, std::optional<HiddenNameRecord>& record)
{
    LOCK(g_records_mutex);
    record.reset();
    if (!g_record_folder) return true;
    ForgetInheritedSlots();
    size_t live{text.size()};
    for (const auto& [path, slot] : g_slots) {
        if (slot.folder == *g_record_folder) live += SlotText(slot).size();
    }
    // Room for the header of a half, and for what the group takes later (the file's identity and the
    // name that keeps what it replaces), so that no later write of it finds the slot full.
    if (live + 2 * text.size() + 512 > SLOT_HALF) return WriteRecordFile(text, record);
    bool made{false};
    RecordSlot* slot{SlotWith(text, made)};
    if (!slot) return false;
    const uint64_t key{g_next_group++};
    slot->groups.emplace(key, SlotGroup{text, SlotGroup::State::IN_FLIGHT, {}, 0});
    if (!made && !WriteSlot(*slot)) {
        const int err{errno};
        slot->groups.erase(key);
        errno = err;
        return false;
    }
    for (const auto& [path, s] : g_slots) {
        if (&s == slot) record = HiddenNameRecord{path, key};
    }
    return true;
}

namespace {

/** The slot group `record` names, with its slot; nullptr where it is none (a forgotten slot's). */
SlotGroup* GroupOf(const HiddenNameRecord& record, RecordSlot** slot = nullptr) EXCLUSIVE_LOCKS_REQUIRED(g_records_mutex)
{
    // Found by its key, which no other group has: a slot made again (SlotWith) took its groups along.
    for (auto& [path, held] : g_slots) {
        if (held.pid != ::getpid()) continue;
        const auto group{held.groups.find(record.group)};
        if (group == held.groups.end()) continue;
        if (slot) *slot = &held;
        return &group->second;
    }
    return nullptr;
}

/** Closes the slots of earlier record folders once they hold nothing in use. A removed kept copy
 *  waits no longer for its folder's sync there: the folder is synced now. */
void RetireSlots() EXCLUSIVE_LOCKS_REQUIRED(g_records_mutex)
{
    for (auto it{g_slots.begin()}; it != g_slots.end();) {
        RecordSlot& slot{it->second};
        if (slot.pid != ::getpid() || (g_record_folder && slot.folder == *g_record_folder)) {
            ++it;
            continue;
        }
        std::set<fs::path> synced, refused;
        for (auto group{slot.groups.begin()}; group != slot.groups.end();) {
            if (group->second.state == SlotGroup::State::PENDING && !refused.contains(group->second.folder) &&
                (synced.contains(group->second.folder) || SyncFolder(group->second.folder))) {
                synced.insert(group->second.folder);
                group = slot.groups.erase(group);
            } else {
                if (group->second.state == SlotGroup::State::PENDING) refused.insert(group->second.folder);
                ++group;
            }
        }
        if (!slot.groups.empty()) {
            ++it;
            continue;
        }
        // Nothing it names is of use: whether its removal lasts does not matter.
        ::unlink(it->first.c_str());
        ::close(slot.fd);
        it = g_slots.erase(it);
    }
}

} // namespace

bool AppendToRecord(const HiddenNameRecord& record, std::string_view text)
{
    if (record.group != 0) {
        LOCK(g_records_mutex);
        RecordSlot* slot{nullptr};
        SlotGroup* group{GroupOf(record, &slot)};
        if (!group) {
            errno = ENOENT;
            return false;
        }
        const size_t before{group->text.size()};
        group->text += text;
        if (WriteSlot(*slot)) return true;
        const int err{errno};
        group->text.resize(before);
        errno = err;
        return false;
    }
    const int fd{::open(record.file.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC)};
    if (fd < 0) return false;
    const bool ok{WriteAll(fd, text) && ::fdatasync(fd) == 0};
    const int err{errno};
    ::close(fd);
    errno = err;
    return ok;
}

namespace {

/** Ends a record's flight: its lock goes with the descriptor that holds it. */
void EndFlight(const fs::path& record) EXCLUSIVE_LOCKS_REQUIRED(g_records_mutex)
{
    const auto it{g_in_flight.find(record)};
    if (it == g_in_flight.end()) return;
    if (it->second >= 0) ::close(it->second);
    g_in_flight.erase(it);
}

} // namespace

void DropRecord(std::optional<HiddenNameRecord>& record)
{
    if (!record) return;
    const int err{errno};
    LOCK(g_records_mutex);
    if (record->group != 0) {
        // Its entries stay in the slot on the disk until a later content leaves them out; they name
        // nothing now.
        RecordSlot* slot{nullptr};
        if (GroupOf(*record, &slot)) {
            slot->groups.erase(record->group);
            (void)WriteSlot(*slot, /*sync=*/false);
        }
        RetireSlots();
    } else {
        // Removed while its lock is held: nobody settles it meanwhile.
        ::unlink(record->file.c_str());
        EndFlight(record->file);
    }
    record.reset();
    errno = err;
}

namespace {

/** The hidden name may still stand: its record stays on the disk, for the next clean-up. */
void ReleaseRecord(std::optional<HiddenNameRecord>& record)
{
    if (!record) return;
    LOCK(g_records_mutex);
    if (record->group != 0) {
        if (SlotGroup* group{GroupOf(*record)}) group->state = SlotGroup::State::RELEASED;
    } else {
        EndFlight(record->file);
    }
    record.reset();
}

} // namespace

void FolderSynced(const fs::path& folder)
{
    LOCK(g_records_mutex);
    for (auto& [path, slot] : g_slots) {
        if (slot.pid != ::getpid()) continue;
        if (std::erase_if(slot.groups, [&](const auto& group) { return group.second.state == SlotGroup::State::PENDING && group.second.folder == folder; }) > 0) {
            (void)WriteSlot(slot, /*sync=*/false);
        }
    }
    RetireSlots();
}

void RemoveHidden(const fs::path& hidden, std::optional<HiddenNameRecord>& record)
{
    const int err{errno};
    if ((::unlink(hidden.c_str()) == 0 || errno == ENOENT) && SyncFolder(FolderOf(hidden))) {
        DropRecord(record);
    } else {
        ReleaseRecord(record);
    }
    errno = err;
}

namespace {

/** A record's entries, each ended by the line that says its name is gone. */
std::string MarkedGone(std::string_view text)
{
    std::string marked;
    for (size_t pos{0}, end; (end = text.find('\n', pos)) != std::string_view::npos; pos = end + 1) {
        const std::string_view line{text.substr(pos, end - pos)};
        if (line.starts_with("path ") && !marked.empty()) marked += std::string{GONE_LINE} + "\n";
        marked += std::string{line} + "\n";
    }
    if (!marked.empty()) marked += std::string{GONE_LINE} + "\n";
    return marked;
}

} // namespace

void RemoveKeptLater(const fs::path& hidden, std::optional<HiddenNameRecord>& record)
{
    if (!record || record->group == 0) return RemoveHidden(hidden, record);
    const int err{errno};
    if (::unlink(hidden.c_str()) != 0 && errno != ENOENT) {
        ReleaseRecord(record);
        errno = err;
        return;
    }
    const fs::path folder{FolderOf(hidden)};
    std::optional<fs::path> sync_now;
    {
        LOCK(g_records_mutex);
        RecordSlot* slot{nullptr};
        if (SlotGroup* group{GroupOf(*record, &slot)}) {
            group->state = SlotGroup::State::PENDING;
            group->folder = folder;
            group->order = g_next_group++;
            // Both its names are gone now (one renamed into place, one removed): said so, should their
            // folder be moved or removed before a settle meets them.
            group->text = MarkedGone(group->text);
            (void)WriteSlot(*slot, /*sync=*/false);
        }
        // Bounded: past so many folders awaiting a sync, the longest waiting one is synced now.
        size_t pending{0};
        const SlotGroup* oldest{nullptr};
        for (const auto& [path, slot] : g_slots) {
            for (const auto& [key, group] : slot.groups) {
                if (slot.pid != ::getpid() || group.state != SlotGroup::State::PENDING) continue;
                ++pending;
                if (!oldest || group.order < oldest->order) oldest = &group;
            }
        }
        if (pending > MAX_PENDING && oldest) sync_now = oldest->folder;
    }
    record.reset();
    if (sync_now && SyncFolder(*sync_now)) FolderSynced(*sync_now);
    errno = err;
}

namespace {

/** Says once in this run that what a record names cannot be settled now: it is left, and may hold a
 *  copy of a wallet's keys. The record stays, so that every start says it again until the user
 *  removes the file, or the folder comes back and the file goes by its record. */
void ReportUnsettled(const fs::path& record, const fs::path& hidden, const std::string& why) EXCLUSIVE_LOCKS_REQUIRED(g_records_mutex)
{
    if (!g_reported.insert(hidden).second) return;
    LogWarning("A hidden file that an earlier run left at %s cannot be removed now: %s. It may hold a copy of a "
               "wallet's keys; remove it by hand where it is now, and then its record %s.\n",
               PathToUtf8String(hidden), why, PathToUtf8String(record));
}

/** The identity a record's line holds after its label: "<device> <inode> <birth>". */
std::optional<FileIdentity> ParseId(std::string_view text)
{
    unsigned long long dev{0}, ino{0};
    long long birth{0};
    const char* end{text.data() + text.size()};
    const auto r1{std::from_chars(text.data(), end, dev)};
    if (r1.ec != std::errc{} || r1.ptr == end) return std::nullopt;
    const auto r2{std::from_chars(r1.ptr + 1, end, ino)};
    if (r2.ec != std::errc{} || r2.ptr == end) return std::nullopt;
    const auto r3{std::from_chars(r2.ptr + 1, end, birth)};
    if (r3.ec != std::errc{} || r3.ptr != end) return std::nullopt;
    return IdFromRecord(dev, ino, birth);
}

/** Whether `path` leads to the folder `id` (following a link, as the record's writer opened it). */
bool FolderIs(const fs::path& path, const FileIdentity& id)
{
    const std::optional<FileIdentity> there{FileIdentity::NodeAt(path, FileIdentity::Links::FOLLOW)};
    return there && there->Type() == FileIdentity::Kind::FOLDER && id.FoundAs(*there);
}

/** The folder beside `folder` (in the same parent) that is the folder `id`: where a folder renamed
 *  within its parent is now. Nothing where none is. */
std::optional<fs::path> FolderBeside(const fs::path& folder, const FileIdentity& id)
{
    const fs::path parent{folder.parent_path()};
    if (parent.empty() || parent == folder) return std::nullopt;
    std::optional<fs::path> found;
    if (DIR* dir{::opendir(parent.c_str())}) {
        while (const dirent* entry{::readdir(dir)}) {
            const std::string_view name{entry->d_name};
            if (name == "." || name == ".." || (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN)) continue;
            const fs::path candidate{parent / fs::path{std::filesystem::path{std::string{name}}}};
            if (FolderIs(candidate, id)) {
                found = candidate;
                break;
            }
        }
        ::closedir(dir);
    }
    return found;
}

/** One hidden name a record holds: a record holds one for each name of a publication (the new
 *  file's, and the one that keeps what it replaces). */
struct RecordEntry {
    fs::path hidden;
    std::optional<FileIdentity> id, folder_id;
    bool probe{false};
    bool gone{false};
};

/** The entries of a record's text. Only whole lines count: a record cut short before its path was on
 *  the disk names no file yet. */
std::vector<RecordEntry> ParseRecord(const std::string& text)
{
    std::vector<RecordEntry> entries;
    bool in_entry{false}; //!< whether the lines now belong to the last entry (its path was read)
    size_t pos{0};
    for (size_t end; (end = text.find('\n', pos)) != std::string::npos; pos = end + 1) {
        const std::string_view line{std::string_view{text}.substr(pos, end - pos)};
        if (line.starts_with("path ")) {
            const std::optional<std::vector<unsigned char>> bytes{TryParseHexBytes(line.substr(5))};
            in_entry = bytes && !bytes->empty();
            if (in_entry) entries.emplace_back().hidden = fs::path{std::filesystem::path{std::string{bytes->begin(), bytes->end()}}};
        } else if (!in_entry) {
            continue;
        } else if (line.starts_with(FILE_LINE)) {
            if (const std::optional<FileIdentity> id{ParseId(line.substr(FILE_LINE.size()))}) entries.back().id = id;
        } else if (line.starts_with(FOLDER_LINE)) {
            if (const std::optional<FileIdentity> id{ParseId(line.substr(FOLDER_LINE.size()))}) entries.back().folder_id = id;
        } else if (line == PROBE_LINE) {
            entries.back().probe = true;
        } else if (line == GONE_LINE) {
            entries.back().gone = true;
        }
    }
    // A slot holds the content before its last one beside it: a name recorded there before its
    // file's identity was is the same name, and told by the identity written since.
    std::set<fs::path> identified;
    for (const RecordEntry& entry : entries) {
        if (entry.id) identified.insert(entry.hidden);
    }
    std::erase_if(entries, [&](const RecordEntry& entry) { return !entry.id && identified.contains(entry.hidden); });
    return entries;
}

/** The content of a slot half `half` as SlotHalf wrote it, with its generation; none where it is not
 *  whole (cut off, or of no slot). */
std::optional<std::pair<uint64_t, std::string_view>> SlotContent(std::string_view half)
{
    if (!half.starts_with(SLOT_LINE)) return std::nullopt;
    const size_t end{half.find('\n')};
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view header{half.substr(SLOT_LINE.size(), end - SLOT_LINE.size())};
    uint64_t generation{0};
    size_t size{0};
    const char* last{header.data() + header.size()};
    const auto r1{std::from_chars(header.data(), last, generation)};
    if (r1.ec != std::errc{} || r1.ptr == last || *r1.ptr != ' ') return std::nullopt;
    const auto r2{std::from_chars(r1.ptr + 1, last, size)};
    if (r2.ec != std::errc{} || r2.ptr == last || *r2.ptr != ' ') return std::nullopt;
    const std::string_view digest{header.substr(static_cast<size_t>(r2.ptr + 1 - header.data()))};
    if (size > half.size() - end - 1) return std::nullopt;
    const std::string_view body{half.substr(end + 1, size)};
    unsigned char hash[Sha256Hasher::OUTPUT_SIZE];
    Sha256Hasher{}.Write(reinterpret_cast<const unsigned char*>(body.data()), body.size()).Finalize(hash);
    if (digest != HexStrOf(std::span<const unsigned char>{hash})) return std::nullopt;
    return std::pair{generation, body};
}

/** The entries a stored record holds: of a slot, those of its latest whole content (or of all it
 *  holds, where neither half is whole); of any other record, all its lines. */
std::vector<RecordEntry> StoredEntries(const std::string& text)
{
    if (text.size() == 2 * SLOT_HALF && text.starts_with(SLOT_LINE)) {
        std::optional<std::pair<uint64_t, std::string_view>> latest;
        for (size_t half = 0; half < 2; ++half) {
            const auto content{SlotContent(std::string_view{text}.substr(half * SLOT_HALF, SLOT_HALF))};
            if (content && (!latest || content->first > latest->first)) latest = content;
        }
        if (latest) return ParseRecord(std::string{latest->second});
    }
    return ParseRecord(text);
}

/** Removes the recorded file `id` at `path` (in the open folder `dir`) unless a writer still holds it
 *  in flight: the record that led here may be a copy (a data folder copied with its record folder)
 *  that says nothing of its writer, but the writer's lock on the file itself does. False where the
 *  file is to stay for now, with its record. */
bool RemoveUnlessInFlight(const fs::path& record, int dir, const fs::path& path, const FileIdentity& id) EXCLUSIVE_LOCKS_REQUIRED(g_records_mutex)
{
    const std::string name{path.filename().native()};
    const int fd{::openat(dir, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (fd < 0 && (errno == ENOENT || errno == ELOOP)) {
        // Gone meanwhile, or a link stands there now: nothing of the record's is left to remove.
        return true;
    }
    if (fd >= 0) {
        // As IsRecordedFile tells it, of the file now open rather than of what the name leads to later.
        const std::optional<FileIdentity> opened{FileIdentity::OfDescriptor(fd)};
        if (!opened || !id.FoundAs(*opened)) {
            ::close(fd);
            return true;
        }
        // Taken, the lock stays until the name is gone: nobody can be writing the file meanwhile.
        if (!TryLockWholeFile(fd) && (errno == EAGAIN || errno == EACCES)) {
            ::close(fd);
            // Said once for each file a record leads to while its writer has it, not at every settle.
            if (g_told_in_flight.insert(PathToUtf8String(record) + "\n" + PathToUtf8String(path) + "\n" + opened->NodeText(' ')).second) {
                LogInfo("Leaving %s in place: a running process still writes it, whatever its record %s says\n",
                        PathToUtf8String(path), PathToUtf8String(record));
            }
            return false;
        }
    }
    // Where the file cannot be opened for the lock (its mode), or its file system takes no lock,
    // the record's own word stands.
    const bool removed{::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT};
    const int err{errno};
    if (fd >= 0) ::close(fd);
    if (!removed) {
        ReportUnsettled(record, path, SystemErrorText(err));
        return false;
    }
    // A removal not yet on the disk may come undone: the record stays until it is.
    return ::fsync(dir) == 0;
}

/** Settles one hidden name of a record: removed while it leads to the recorded file. False where that
 *  cannot be finished now, and the record is to stay for the next time. */
bool SettleEntry(const fs::path& record, const RecordEntry& entry) EXCLUSIVE_LOCKS_REQUIRED(g_records_mutex)
{
    const fs::path& hidden{entry.hidden};
    const std::optional<FileIdentity>& id{entry.id};
    // A relative path was relative to a working folder that is not known now: looked up from
    // this run's own, it would find nothing, or another folder's file.
    if (!hidden.is_absolute()) {
        ReportUnsettled(record, hidden, "its record names it relative to a working folder that is not known");
        return false;
    }
    if (!IsHiddenName(hidden)) {
        LogInfo("Ignoring the record %s of a hidden file: %s is no name this program gives\n",
                PathToUtf8String(record), PathToUtf8String(hidden));
        return true;
    }
    fs::path path{hidden};
    const fs::path folder{FolderOf(hidden)};
    if (entry.folder_id && !FolderIs(folder, *entry.folder_id)) {
        // The path no longer leads to the folder the file was made in: renamed beside its old
        // name (a staged wallet's folder put in place), it is found by its identity.
        if (const std::optional<fs::path> now{FolderBeside(folder, *entry.folder_id)}) {
            path = *now / fs::path{hidden.filename()};
        } else if (entry.gone) {
            // Removed by its writer: only a power failure could have brought it back, and where its
            // folder is gone with it there is nothing to remove.
            return true;
        } else if (entry.probe) {
            // Removed with what was in it, or moved: a probe holds nothing of anyone's, and its
            // record is not kept for it.
            LogInfo("Forgetting the record %s of an empty probe file: its folder %s is not where it was\n",
                    PathToUtf8String(record), PathToUtf8String(folder));
            return true;
        } else {
            // A folder that is gone, or a mount that is not there now, may bring the name back later.
            ReportUnsettled(record, hidden, "its folder is not where it was (moved, removed or not mounted)");
            return false;
        }
    }
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        const int err{errno};
        if (err != ENOENT && err != ENOTDIR) {
            ReportUnsettled(record, path, SystemErrorText(err));
            return false;
        }
        // A record written without its folder's identity: the folder is taken at its path while it
        // is on the file's device.
        struct stat fst;
        if (!entry.folder_id && !entry.gone && id && (::stat(folder.c_str(), &fst) != 0 || fst.st_dev != id->FileNode()->first)) {
            ReportUnsettled(record, hidden, "its folder is not where it was (moved, removed or not mounted)");
            return false;
        }
        return true;
    }
    if (!id) {
        // Cut off between making the file and recording its identity: nothing was written into
        // it then, and without its identity it cannot be told from a file put there since.
        LogInfo("Leaving %s in place: its record %s holds no identity of the file\n",
                PathToUtf8String(path), PathToUtf8String(record));
    } else if (IsRecordedFile(path, *id)) {
        const int dir{::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
        if (dir < 0) {
            ReportUnsettled(record, path, SystemErrorText(errno));
            return false;
        }
        const bool settled{RemoveUnlessInFlight(record, dir, path, *id)};
        ::close(dir);
        return settled;
    }
    return true;
}

/** What one record of a process that no longer uses it asks for: each of its hidden names removed
 *  while it leads to the recorded file, then the record itself. A record whose removals cannot be
 *  finished now stays for the next time. Only a name of the program's own shape, and only the file
 *  whose identity the record holds, is ever removed: a record cut off before the identity, or one
 *  naming anything else, removes nothing. */
void SettleRecord(const fs::path& record) EXCLUSIVE_LOCKS_REQUIRED(g_records_mutex)
{
    const std::optional<std::string> text{ReadSmallFile(record.native())};
    if (!text) return;
    const std::vector<RecordEntry> entries{StoredEntries(*text)};
    bool settled{true};
    for (const RecordEntry& entry : entries) settled = SettleEntry(record, entry) && settled;
    if (!settled) return;
    ::unlink(record.c_str());
    for (const RecordEntry& entry : entries) g_reported.erase(entry.hidden);
}

} // namespace

void SetRecordFolder(const fs::path& folder)
{
    LOCK(g_records_mutex);
    if (folder.empty()) {
        g_record_folder.reset();
    } else {
        g_record_folder = folder;
    }
    ForgetInheritedSlots();
    RetireSlots();
}

void RemoveRecordedLeftovers()
{
    const int err{errno};
    LOCK(g_records_mutex);
    if (!g_record_folder) return;
    ForgetInheritedSlots();
    // This process's own groups whose hidden name may still stand are settled as any left-over is.
    for (auto& [path, slot] : g_slots) {
        bool changed{false};
        for (auto group{slot.groups.begin()}; group != slot.groups.end();) {
            bool settled{group->second.state == SlotGroup::State::RELEASED};
            if (settled) {
                for (const RecordEntry& entry : ParseRecord(group->second.text)) settled = SettleEntry(path, entry) && settled;
            }
            changed |= settled;
            group = settled ? slot.groups.erase(group) : std::next(group);
        }
        if (changed) (void)WriteSlot(slot, /*sync=*/false);
    }
    RetireSlots();
    const std::string own{OwnerToken(::getpid()) + "-"};
    std::vector<std::pair<fs::path, std::string>> found;
    if (DIR* dir{::opendir(g_record_folder->c_str())}) {
        while (const dirent* entry{::readdir(dir)}) {
            const std::string_view name{entry->d_name};
            if (!name.ends_with(RECORD_END)) continue;
            const fs::path path{*g_record_folder / entry->d_name};
            if (!g_in_flight.contains(path) && !g_slots.contains(path)) found.emplace_back(path, std::string{name});
        }
        ::closedir(dir);
    }
    for (const auto& [record, name] : found) {
        // The owner's lock tells that it still uses the record; taking it keeps any other process
        // from settling the same record meanwhile, until it is removed.
        const int fd{::open(record.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC)};
        if (fd < 0) continue;
        const bool locked{TryLockWholeFile(fd)};
        const bool held{!locked && (errno == EAGAIN || errno == EACCES)};
        // Where no lock is taken, this process's own records out of flight are left-overs all the same.
        if (!held && (locked || name.starts_with(own) || !OwnerRuns(name))) SettleRecord(record);
        ::close(fd);
    }
    errno = err;
}

std::optional<fs::path> RecordFolder()
{
    LOCK(g_records_mutex);
    return g_record_folder;
}

} // namespace util::hidden_names
