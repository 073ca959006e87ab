// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <crypto/hex_base.h>
#include <test/fuzz/byte_reader.h>
#include <test/fuzz/fuzz_refusing_fs.h>
#include <test/fuzz/fuzz_scratch.h>
#include <util/anonymousfile.h>
#include <util/fs.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <span>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

/** The next sync of one folder refused (as a failing disk refuses it), with what another writer does
 *  in the folder while that sync is under way. */
struct FolderSyncRefusal {
    bool armed{false};
    dev_t dev{0};
    ino_t ino{0};
    std::function<void()> meanwhile;
};
FolderSyncRefusal g_sync_refusal;

// Every fsync of the target is asked here first (through the refusing layer's one fsync); the ones not
// refused go on unchanged.
bool RefuseFolderSync(int fd)
{
    struct stat st;
    if (g_sync_refusal.armed && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == g_sync_refusal.dev &&
        st.st_ino == g_sync_refusal.ino) {
        g_sync_refusal.armed = false;
        if (g_sync_refusal.meanwhile) g_sync_refusal.meanwhile();
        errno = EIO;
        return true;
    }
    return false;
}
[[maybe_unused]] const bool g_sync_hooked{[] {
    refusing_fs::SyncHook() = RefuseFolderSync;
    return true;
}()};

} // namespace

namespace {

using util::AnonymousFile;

const std::array<std::string, 2> DEST_NAMES{"backup.dat", "w.dump"};

fs::path In(const fs::path& folder, const std::string& name)
{
    return folder / fs::path{std::filesystem::path{name}};
}

void WriteFile(const fs::path& path, const std::string& bytes) { FuzzScratch::WriteBytes(path, bytes); }

std::optional<std::string> ReadFile(const fs::path& path) { return FuzzScratch::ReadRegularFile(path); }

std::string Bytes(ByteReader& reader, size_t at_most)
{
    std::string bytes;
    const size_t size{1 + reader.Byte() % at_most};
    for (size_t i = 0; i < size; ++i) bytes += static_cast<char>(reader.Byte());
    return bytes;
}

std::string Hex(ByteReader& reader, size_t digits)
{
    static constexpr char DIGITS[]{"0123456789abcdef"};
    std::string hex;
    for (size_t i = 0; i < digits; ++i) hex += DIGITS[reader.Byte() & 0xf];
    return hex;
}

/** A user's file named like the program's hidden copies: of a destination exactly, of another
 *  name, or nearly so. */
std::string LookAlikeName(ByteReader& reader)
{
    const std::string& dest{DEST_NAMES[reader.Byte() % DEST_NAMES.size()]};
    switch (reader.Byte() % 4) {
    case 0: return "." + dest + ".vx-" + Hex(reader, 16) + ".part";
    case 1: return ".notes.vx-" + Hex(reader, 16) + ".part";
    case 2: return "." + dest + ".vx-" + Hex(reader, 8) + ".part";
    default: return dest + ".vx-" + Hex(reader, 16) + ".part";
    }
}

refusing_fs::Refusals RefusalsOf(uint8_t bits)
{
    return {.unnamed_files = (bits & 1) != 0, .rename_flags = (bits & 2) != 0, .unlink = (bits & 4) != 0};
}

/** What a publication meets in its folder: its sync refused or not, and meanwhile nothing, the other
 *  file's publication over the same name, or the name's removal. */
struct SyncFault {
    bool refused{false};
    uint8_t meanwhile{0};
};

SyncFault SyncFaultOf(uint8_t bits) { return {.refused = (bits & 8) != 0, .meanwhile = static_cast<uint8_t>((bits >> 4) % 3)}; }

/** Writes a record as an ended process would have left it, naming `file`, with the identity line
 *  given (or none). */
void WriteForgedRecord(const fs::path& records, const fs::path& file, const std::string& identity, uint32_t n)
{
    std::error_code ec;
    std::filesystem::create_directories(records, ec);
    WriteFile(In(records, "0-1-1-" + std::string(15, '0') + std::to_string(n % 10) + ".rec"),
              "path " + HexStrOf(std::as_bytes(std::span{file.native()})) + "\n" + identity);
}

/** A forged record naming a user's file: with its identity where its name is not of the hidden
 *  shape, without one where it is. Neither removes the file. */
void ForgeRecord(const fs::path& records, const fs::path& file, bool hidden_shape, uint32_t n)
{
    struct stat st;
    const bool identity{!hidden_shape && ::stat(file.c_str(), &st) == 0};
    WriteForgedRecord(records, file, identity ? "file " + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " 0\n" : "", n);
}

/** A file's birth time in nanoseconds, where the file system keeps one. */
std::optional<long long> BirthOf(const fs::path& path)
{
    struct statx stx;
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &stx) != 0 || !(stx.stx_mask & STATX_BTIME)) {
        return std::nullopt;
    }
    return static_cast<long long>(stx.stx_btime.tv_sec) * 1000000000LL + stx.stx_btime.tv_nsec;
}

/** The user removes the hidden file a cut-off publication left at `path` (whose record stays) and
 *  makes a file of their own under that name. Where the file system gives the freed inode to the
 *  next file made (ext4 does, at once), the user's file has the recorded device and inode and only
 *  a later birth tells it from the recorded one; where it does not (tmpfs), a record that an earlier
 *  run left for a file made on that inode a moment before stands beside it. The user's bytes, or
 *  nothing where the file system keeps no birth time (then device and inode are all a record has,
 *  and nothing tells the two files apart). */
std::optional<std::string> MakeUsersFileOnFreedInode(const fs::path& records, const fs::path& path, const std::string& bytes, uint32_t n)
{
    struct stat old_st;
    const std::optional<long long> old_birth{BirthOf(path)};
    if (!old_birth || ::lstat(path.c_str(), &old_st) != 0) return std::nullopt;
    // Birth times come from a coarse clock: a file made again at once may be born in the same tick.
    for (int attempt = 0; attempt < 200; ++attempt) {
        // The user's own removal, which the refusing layer does not see.
        if (::syscall(SYS_unlinkat, AT_FDCWD, path.c_str(), 0) != 0) __builtin_trap();
        WriteFile(path, bytes);
        struct stat st;
        const std::optional<long long> birth{BirthOf(path)};
        if (!birth || ::lstat(path.c_str(), &st) != 0) __builtin_trap();
        if (st.st_ino != old_st.st_ino || st.st_dev != old_st.st_dev) {
            WriteForgedRecord(records, path, "file " + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " + std::to_string(*birth - 1) + "\n", n);
            return bytes;
        }
        if (*birth != *old_birth) return bytes;
        ::usleep(1000);
    }
    ::syscall(SYS_unlinkat, AT_FDCWD, path.c_str(), 0);
    return std::nullopt;
}

/** One file being made for a destination. */
struct Making {
    std::optional<AnonymousFile> file;
    size_t dest{0};
    std::string written;
    bool publish_tried{false};

    void Drop()
    {
        file.reset();
        written.clear();
        publish_tried = false;
    }
};

/** The names a folder holds. */
std::set<std::string> Names(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator{folder}) names.insert(entry.path().filename().native());
    return names;
}

} // namespace

// Backups and dumps made beside a user's own files, some of them named like the program's hidden
// copies, on a file system that may refuse unnamed files, renames that cannot replace, or removals:
// a publication that answers success leaves exactly the written bytes at the destination, one that
// fails leaves what stood there, a file not published never appears under the destination's name,
// the user's files keep their bytes, and once nothing is being made and the removals go through,
// the recorded leftovers are cleared so that no hidden copy stays beside the destinations. A folder
// sync refused after the rename, while another writer publishes to the same name or removes it,
// never brings back what stood there over that writer's file. Records
// forged for the user's files (by identity under a name the program never gives, or without an
// identity) remove none of them, nor does the record of a hidden file that the user removed and
// replaced by a file of their own on the same inode.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ByteReader reader{data, size};
    const fs::path records{FuzzScratch::MakeDir("anon_records_") / "records"};
    const fs::path folder{FuzzScratch::MakeDir("anon_dest_")};
    AnonymousFile::SetRecordFolder(records);
    const uint8_t initial_refusals{reader.Byte()};

    std::map<std::string, std::string> users;
    const uint32_t user_count{reader.Byte() % 4u};
    for (uint32_t i = 0; i < user_count; ++i) {
        const std::string name{LookAlikeName(reader)};
        if (users.contains(name)) continue;
        users[name] = "the user's file " + std::to_string(i) + ": " + Bytes(reader, 16);
        WriteFile(In(folder, name), users[name]);
    }
    std::array<std::optional<std::string>, DEST_NAMES.size()> at_dest;
    for (size_t d = 0; d < DEST_NAMES.size(); ++d) {
        if (reader.Bool()) {
            at_dest[d] = "an older file: " + Bytes(reader, 16);
            WriteFile(In(folder, DEST_NAMES[d]), *at_dest[d]);
        }
    }
    const std::regex hidden_name{R"(^\.(backup\.dat|w\.dump)\.vx-[0-9a-f]{16}\.part$)"};
    const std::regex hidden_shape{R"(^\..+\.vx-[0-9a-f]{16}\.part$)"};
    uint32_t forged{0};
    for (const auto& [name, bytes] : users) {
        if (reader.Bool()) ForgeRecord(records, In(folder, name), std::regex_match(name, hidden_shape), forged++);
    }
    // Whatever the folder holds is a destination, a user's file, or (while `hidden_allowed`) a
    // hidden copy of a destination.
    const auto check_folder{[&](bool hidden_allowed) {
        for (const std::string& name : Names(folder)) {
            if (users.contains(name)) continue;
            bool dest{false};
            for (size_t d = 0; d < DEST_NAMES.size(); ++d) dest |= name == DEST_NAMES[d] && at_dest[d].has_value();
            if (dest) continue;
            if (!hidden_allowed || !std::regex_match(name, hidden_name)) __builtin_trap();
        }
        for (size_t d = 0; d < DEST_NAMES.size(); ++d) {
            if (ReadFile(In(folder, DEST_NAMES[d])) != at_dest[d]) __builtin_trap();
        }
        for (const auto& [name, bytes] : users) {
            if (ReadFile(In(folder, name)) != bytes) __builtin_trap();
        }
    }};

    refusing_fs::Refusals refusals{RefusalsOf(initial_refusals)};
    SyncFault sync_fault{SyncFaultOf(initial_refusals)};
    refusing_fs::Set(refusals);
    struct stat folder_st;
    if (::stat(folder.c_str(), &folder_st) != 0) __builtin_trap();
    {
        std::array<Making, 2> makings;
        for (int step = 0; step < 24 && !reader.empty(); ++step) {
            const uint8_t op{reader.Byte()};
            Making& making{makings[(op >> 4) & 1]};
            Making& other{makings[1 - ((op >> 4) & 1)]};
            switch (op % 6) {
            case 0: { // make a file for a destination (dropping what the slot held)
                making.Drop();
                making.dest = reader.Byte() % DEST_NAMES.size();
                std::optional<AnonymousFile> made{AnonymousFile::Create(In(folder, DEST_NAMES[making.dest]), reader.Bool())};
                if (!made) __builtin_trap();
                making.file.emplace(std::move(*made));
                break;
            }
            case 1: { // write
                const std::string bytes{Bytes(reader, 48)};
                if (!making.file || making.publish_tried) break;
                if (!making.file->Write(std::as_bytes(std::span{bytes}))) __builtin_trap();
                making.written += bytes;
                break;
            }
            case 2: { // publish
                const bool replace{reader.Bool()};
                if (!making.file || making.publish_tried) break;
                making.publish_tried = true;
                std::optional<std::string>& there{at_dest[making.dest]};
                const bool free{!there.has_value()};
                bool refused{false};
                if (sync_fault.refused) {
                    g_sync_refusal = {true, folder_st.st_dev, folder_st.st_ino, [&] {
                        refused = true;
                        if (sync_fault.meanwhile == 1 && other.file && !other.publish_tried && other.dest == making.dest) {
                            // A later writer to the name, whose own sync goes through.
                            other.publish_tried = true;
                            if (other.file->Publish(AnonymousFile::Publication::Replace) || other.file->NewFileInPlace()) there = other.written;
                        } else if (sync_fault.meanwhile == 2) {
                            std::error_code ec;
                            std::filesystem::remove(In(folder, DEST_NAMES[making.dest]), ec);
                            there.reset();
                        }
                    }};
                }
                const bool published{making.file->Publish(replace ? AnonymousFile::Publication::Replace : AnonymousFile::Publication::NoReplace)};
                g_sync_refusal = {};
                // Nothing here refuses a link: a free name, or a replacement of a file, must be
                // published unless its folder's sync was refused; a taken name without replacement
                // must not. A refused one leaves what stood there, its own file where it says so, or
                // what the other writer left meanwhile: never what stood there over that writer's file.
                if (refused ? published : published != (free || replace)) __builtin_trap();
                if (published || making.file->NewFileInPlace()) there = making.written;
                break;
            }
            case 3: { // drop without publishing (or after)
                // A hidden name whose removal is refused stays, with its record, after the drop.
                std::optional<fs::path> left;
                struct stat mine;
                if (making.file && !making.file->Unnamed() && refusals.unlink && ::fstat(making.file->Fd(), &mine) == 0) {
                    for (const std::string& name : Names(folder)) {
                        struct stat st;
                        if (!users.contains(name) && std::regex_match(name, hidden_name) && ::lstat(In(folder, name).c_str(), &st) == 0 &&
                            st.st_dev == mine.st_dev && st.st_ino == mine.st_ino) {
                            left = In(folder, name);
                        }
                    }
                }
                making.Drop();
                if (left && reader.Bool() && ::access(left->c_str(), F_OK) == 0) {
                    const std::string bytes{"the user's file on a freed inode: " + Bytes(reader, 16)};
                    if (const std::optional<std::string> made{MakeUsersFileOnFreedInode(records, *left, bytes, forged++)}) {
                        users[left->filename().native()] = *made;
                    }
                }
                break;
            }
            case 4:
                AnonymousFile::RemoveRecordedLeftovers();
                if (!refusals.unlink && !makings[0].file && !makings[1].file) check_folder(/*hidden_allowed=*/false);
                break;
            default: {
                const uint8_t bits{reader.Byte()};
                refusals = RefusalsOf(bits);
                sync_fault = SyncFaultOf(bits);
                refusing_fs::Set(refusals);
                break;
            }
            }
            check_folder(/*hidden_allowed=*/true);
        }
    }
    refusing_fs::Set({});
    AnonymousFile::RemoveRecordedLeftovers();
    check_folder(/*hidden_allowed=*/false);
    // No record is left for a file no longer being made, once the program lets go of its record
    // folder: the record it kept for its replacements goes then.
    AnonymousFile::SetRecordFolder({});
    std::error_code ec;
    if (std::filesystem::exists(records, ec) && !Names(records).empty()) __builtin_trap();
    std::filesystem::remove_all(folder, ec);
    std::filesystem::remove_all(records.parent_path(), ec);
    return 0;
}
