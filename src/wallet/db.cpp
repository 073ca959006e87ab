// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/db.h>

#include <chainparams.h>
#include <common/args.h>
#include <crypto/cleanse.h>
#include <logging.h>
#include <tinyformat.h>
#include <util/anonymousfile.h>
#include <util/fs_helpers.h>
#include <util/syserror.h>
#include <wallet/migrate.h>
#include <wallet/walletstage.h>
#ifdef USE_SQLITE
#include <wallet/sqlite.h>
#endif
#ifdef USE_BDB
#include <wallet/bdb.h>
#endif

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wallet {

namespace {

// Opens wallet databases by what their files contain and looks after the files around them.
// OpenWalletDatabase reads a file's first bytes, picks the SQLite or Berkeley DB engine, and
// explains a refusal by a status and a text. Beside it stand the scan for wallets in a directory,
// durable copies, tests that a loaded wallet's path still leads to the file it has open, and small
// mark files by which the leftovers of an interrupted rewrite are recognised and removed. Some
// error causes travel between functions in thread-local variables, so they must be set and read on
// one thread.
constexpr uint32_t BTREE_MAGIC{0x00053162};
constexpr uint32_t BTREE_MAGIC_SWAPPED{0x62310500};
constexpr uint64_t BDB_MIN_FILE_SIZE{4096};
constexpr uint64_t SQLITE_MIN_FILE_SIZE{512};
constexpr size_t SQLITE_HEADER_BYTES{72};
constexpr std::array<unsigned char, 16> SQLITE_MAGIC{'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

/** The file's size, or the largest value when it cannot be read (the test then goes on and the
 *  read decides). Throws only when the path's status cannot be read. */
std::optional<uint64_t> ExistingFileSize(const fs::path& path)
{
    if (!fs::exists(path)) return std::nullopt;
    std::error_code ec;
    uint64_t size{fs::file_size(path, ec)};
    if (ec) {
        LogWarning("Error reading file_size: %s [%s]", ec.message(), PathToUtf8String(path));
        size = std::numeric_limits<uint64_t>::max();
    }
    return size;
}

/** The system error of the last read of a file's start on this thread that was refused (0: none). */
thread_local int t_read_error{0};

/** The system error that refused the read of an existing data file of the wallet path, or 0: a
 *  file the system would not let be read is not one of no known format. */
int DataFileReadError(const fs::path& path)
{
    // A refusal met while the formats were probed comes first. The loop below finds what the
    // probes had no reason to read: an unreadable file of 100 bytes, for example, is under both
    // size minimums, so neither probe opens it.
    if (t_read_error != 0) return t_read_error;
    // For a folder both entries are the same wallet.dat. For a regular file the first is the file
    // itself and the second a path below a file, which gives ENOTDIR and is passed over.
    for (const fs::path& file : {BerkeleyDataFilePath(path), SQLiteDataFilePath(path)}) {
        struct stat st;
        if (::stat(file.c_str(), &st) != 0) {
            if (errno != ENOENT && errno != ENOTDIR) return errno;
            continue;
        }
        if (!S_ISREG(st.st_mode)) continue;
        FILE* f{fsbridge::fopen(file, "rb")};
        if (!f) return errno;
        unsigned char byte;
        // An empty file yields no byte either, so ferror tells whether there was an error. An
        // error with errno 0 becomes EIO, since 0 would mean that nothing was refused.
        const bool failed{std::fread(&byte, 1, 1, f) != 1 && std::ferror(f)};
        const int err{failed ? (errno ? errno : EIO) : 0};
        std::fclose(f);
        if (err) return err;
    }
    return 0;
}

/** Up to `want` bytes from the file's start; fewer when the file ends or cannot be read. */
std::vector<unsigned char> ReadFileStart(const fs::path& path, size_t want)
{
    std::vector<unsigned char> bytes(want, 0);
    FILE* file{fsbridge::fopen(path, "rb")};
    if (!file) {
        // Kept until OpenWalletDatabase resets it: the format tests see just an empty header and
        // cannot pass the cause on.
        t_read_error = errno;
        return {};
    }
    const size_t got{std::fread(bytes.data(), 1, want, file)};
    if (got < want && std::ferror(file)) t_read_error = errno ? errno : EIO;
    std::fclose(file);
    bytes.resize(got);
    return bytes;
}

#if !defined(USE_SQLITE) || !defined(USE_BDB)
// Answers in place of an engine the build lacks, so it is compiled unless both are present.
std::unique_ptr<WalletDatabase> UnsupportedFormat(const fs::path& path, const char* format_name, DatabaseStatus& status,
                                                  bilingual_str& error)
{
    error = Untranslated(tinyformat::formatString("Failed to open database path '%s'. Build does not support %s database format.",
                                   PathToUtf8String(path), format_name));
    status = DatabaseStatus::STATUS_BAD_FORMAT;
    return nullptr;
}

#endif

std::unique_ptr<WalletDatabase> OpenSQLite(const fs::path& path, const DatabaseOptions& options, DatabaseStatus& status,
                                           bilingual_str& error)
{
#ifdef USE_SQLITE
    return OpenSQLiteDatabase(path, options, status, error);
#else
    (void)options;
    return UnsupportedFormat(path, "SQLite", status, error);
#endif
}

std::unique_ptr<WalletDatabase> OpenBerkeley(const fs::path& path, const DatabaseOptions& options, DatabaseStatus& status,
                                             bilingual_str& error)
{
#ifdef USE_BDB
    return OpenBerkeleyDatabase(path, options, status, error);
#else
    (void)options;
    return UnsupportedFormat(path, "Berkeley DB", status, error);
#endif
}

} // namespace

void SetUpHiddenNameRecords(const ArgsManager& args)
{
    // The records live in the network's data directory: every start of the node and every run of the
    // wallet tool with the same -datadir and chain looks there, whatever -walletdir says at the time,
    // and it is the program's own folder, never one a user chose for a backup or a dump.
    const fs::path datadir{args.GetDataDirectory(/*net_specific=*/true)};
    if (datadir.empty()) return;
    util::AnonymousFile::SetRecordFolder(datadir / "hiddennames");
    util::AnonymousFile::RemoveRecordedLeftovers();
}

namespace {
thread_local std::string t_backup_failure;
} // namespace

void NoteBackupFailure(std::string cause)
{
    t_backup_failure = std::move(cause);
}

// Clears the cause as it hands it over, so that a later failure that notes none is not reported
// with this one.
std::string TakeBackupFailure()
{
    return std::exchange(t_backup_failure, std::string{});
}

bilingual_str BackupFailureText(const WalletDatabase& database, bool* moved)
{
    // Taken even when the moved-file text replaces it, so that it does not linger for the next
    // backup. A file no longer at its path outranks the copy's own error.
    std::string cause{TakeBackupFailure()};
    const bool gone{!database.OwnFilePath()};
    if (moved) *moved = gone;
    if (gone) return WalletFileMovedError(database.FilePath());
    if (cause.empty()) cause = "The wallet's database could not be copied (the log says why).";
    return Untranslated(std::move(cause));
}

std::string CopyCreateFailure(const fs::path& dest, int err)
{
    const fs::path parent{dest.parent_path()};
    return tinyformat::formatString("Cannot make a file in %s: %s", QuotedPath(parent.empty() ? fs::path{"."} : parent),
                                    SystemErrorText(err));
}

std::string CopyPublishFailure(const util::AnonymousFile& file, const fs::path& dest, int err)
{
    // The destination is in a different state in each of the three cases: it holds the new copy,
    // another writer's work, or what stood there before. The first is still reported as a failure,
    // since a folder entry that was not synced may be lost in a power cut.
    if (file.NewFileInPlace()) {
        return tinyformat::formatString("The new copy is in place at %s, but its folder could not be synced to the disk: %s",
                                        QuotedPath(dest), SystemErrorText(err));
    }
    if (file.ChangedMeanwhile()) {
        return tinyformat::formatString("Cannot put the copy in place at %s: %s; another writer has replaced or removed the "
                                        "file there since, and what that writer left is kept",
                                        QuotedPath(dest), SystemErrorText(err));
    }
    return tinyformat::formatString("Cannot put the copy in place at %s: %s; what stood there is unchanged",
                                    QuotedPath(dest), SystemErrorText(err));
}

bool CopyFileDurably(const fs::path& src, const fs::path& dest, std::string& error)
{
    return CopyFileDurably(src, dest, error, {});
}

// The copy gets its name at dest from the final Publish, so a failed read or write leaves dest as
// it was. `adjust` may change a chunk in place before it is written, and is told the chunk's
// offset in the file. A file of 70000 bytes arrives as 65536 bytes at offset 0, then 4464 at
// offset 65536.
bool CopyFileDurably(const fs::path& src, const fs::path& dest, std::string& error,
                     const std::function<void(std::span<std::byte> chunk, uint64_t offset)>& adjust)
{
    const auto fail{[&](std::string cause) {
        error = cause;
        NoteBackupFailure(std::move(cause));
        return false;
    }};
    const int in{::open(src.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in < 0) return fail("Cannot read the wallet's file: " + SystemErrorText(errno));
    std::optional<util::AnonymousFile> out{util::AnonymousFile::Create(dest)};
    if (!out) {
        // Saved first, because close may change errno.
        const int err{errno};
        ::close(in);
        return fail(CopyCreateFailure(dest, err));
    }
    // The copy holds every key of the wallet: the buffer is wiped, and the file has no name the user
    // could find until it is whole.
    std::array<std::byte, 65536> buf;
    std::string cause;
    uint64_t offset{0};
    bool at_end{false};
    while (cause.empty() && !at_end) {
        // Filled whole before it is adjusted: a short read must not cut a page in two.
        size_t filled{0};
        while (filled < buf.size()) {
            const ssize_t n{::read(in, buf.data() + filled, buf.size() - filled)};
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) cause = "Cannot read the wallet's file: " + SystemErrorText(errno);
            if (n <= 0) {
                at_end = true;
                break;
            }
            filled += static_cast<size_t>(n);
        }
        // No bytes means that the file is empty or ended exactly on a chunk border: nothing is
        // left to write, and the copy goes on to be published.
        if (!cause.empty() || filled == 0) break;
        const std::span<std::byte> chunk{std::span{buf}.first(filled)};
        if (adjust) adjust(chunk, offset);
        offset += filled;
        if (!out->Write(chunk)) cause = "Cannot write the copy: " + SystemErrorText(errno);
    }
    WipeMemory(buf.data(), buf.size());
    ::close(in);
    if (!cause.empty()) return fail(std::move(cause));
    if (!out->Publish(util::AnonymousFile::Publication::Replace)) return fail(CopyPublishFailure(*out, dest, errno));
    return true;
}

// This variant works through a temporary file the caller names. O_EXCL makes the copy fail if tmp
// is already there, and mode 0600 keeps the contents to the owner. The data is synced and the file
// closed before the rename puts it at dest; when the copying, sync, close or rename fails, tmp is
// removed.
bool CopyFileDurably(const fs::path& src, const fs::path& dest, const fs::path& tmp, std::string& error)
{
    FILE* in{fsbridge::fopen(src, "rb")};
    if (!in) {
        error = SystemErrorText(errno);
        return false;
    }
    const int fd{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
    FILE* out{fd >= 0 ? ::fdopen(fd, "wb") : nullptr};
    if (!out) {
        error = SystemErrorText(errno);
        if (fd >= 0) ::close(fd);
        std::fclose(in);
        return false;
    }
    std::array<unsigned char, 65536> buf;
    bool ok{true};
    size_t n;
    while (ok && (n = std::fread(buf.data(), 1, buf.size(), in)) > 0) ok = std::fwrite(buf.data(), 1, n, out) == n;
    // fread returns 0 at the end of the file and on an error alike; ferror tells a whole copy from
    // a cut one.
    if (ok && std::ferror(in)) ok = false;
    if (!ok) error = SystemErrorText(errno);
    std::fill(buf.begin(), buf.end(), 0);
    std::fclose(in);
    if (ok && !FileCommit(out)) {
        ok = false;
        error = "could not write the copy to disk";
    }
    if (std::fclose(out) != 0 && ok) {
        ok = false;
        error = SystemErrorText(errno);
    }
    if (ok && !ReplaceCommittedFileByRename(tmp, dest)) {
        ok = false;
        error = "could not rename the copy into place";
    }
    if (!ok) {
        std::error_code ec;
        fs::remove(tmp, ec);
    }
    return ok;
}

bool WalletDatabase::PathLeadsToOpenFile(const fs::path& path) const
{
    const std::optional<util::FileIdentity> held{OpenFileIdentity()};
    // A database with no file open has nothing the path could disagree with.
    if (!held) return true;
    // By device, inode and birth time: a path that leads to no file is not the file, whatever its
    // spelling, nor is a file made on the inode the open file had before it was deleted.
    if (held->FileNode()) return held->IsAt(path);
    return util::FileIdentity::Of(path).CanonicalPath() == held->CanonicalPath();
}

// A path is returned while it still leads to the open file; the error texts here read an empty
// result as a moved file.
std::optional<fs::path> WalletDatabase::OwnFilePath() const
{
    fs::path path{PathFromUtf8String(FilePath())};
    if (!PathLeadsToOpenFile(path)) return std::nullopt;
    return path;
}

bilingual_str WalletFileMovedError(const std::string& path)
{
    return tinyformat::formatBilingual(
        "The wallet's file %s is no longer at its path: since the wallet was loaded it was moved, renamed, replaced or "
        "deleted, or a link on the path now leads elsewhere. Unload the wallet and load it from where its file is now.",
        QuotedPath(PathFromUtf8String(path)));
}

std::optional<bilingual_str> WalletDatabase::LostFileError() const
{
    // Asked first, because a deleted file is no longer at its path either and would otherwise be
    // reported as moved.
    if (OpenFileDeleted()) return WalletFileDeletedError(FilePath());
    if (!OwnFilePath()) return WalletFileMovedError(FilePath());
    return std::nullopt;
}

bilingual_str WalletFileDeletedError(const std::string& path)
{
    return tinyformat::formatBilingual(
        "The wallet's file %s was deleted while the wallet was loaded: nothing more is written to it. Use backupwallet "
        "to save the wallet, then unloadwallet.",
        QuotedPath(PathFromUtf8String(path)));
}

std::string DatabaseFileFormatName(DatabaseFileFormat format)
{
    switch (format) {
    case DatabaseFileFormat::Berkeley: return "bdb";
    case DatabaseFileFormat::Sqlite: return "sqlite";
    case DatabaseFileFormat::BerkeleyReadOnly: return "bdb_ro";
    case DatabaseFileFormat::BerkeleySwapped: return "bdb_swap";
    }
    assert(false);
}

void LoadDatabaseOptionsFromArgs(const ArgsManager& args, DatabaseOptions& options)
{
    // The current values serve as defaults, so an argument that is not given leaves its option
    // unchanged.
    options.unsafe_sync = args.GetBoolOption("-unsafesqlitesync", options.unsafe_sync);
    // The argument means the opposite of the field, hence the two negations: with shared_memory
    // true and no -privdb, the default passed is false and the result is true again.
    options.shared_memory = !args.GetBoolOption("-privdb", !options.shared_memory);
    options.log_limit_mb = args.GetIntOption("-dblogsize", options.log_limit_mb);
}

fs::path SQLiteDataFilePath(const fs::path& path)
{
    return path / "wallet.dat";
}

// A Berkeley wallet may be named by its data file or by its folder. A path that is not a regular
// file, an absent one included, is taken for the folder.
fs::path BerkeleyDataFilePath(const fs::path& path)
{
    if (fs::is_regular_file(path)) return path;
    return path / "wallet.dat";
}

// The magic number stands at byte 12 in the byte order of the machine that wrote the file. Bytes
// 62 31 05 00 read as 0x00053162, and 00 05 31 62 as 0x62310500; both count as Berkeley DB.
bool IsBDBHeader(std::span<const unsigned char> header, uint64_t file_size)
{
    if (file_size < BDB_MIN_FILE_SIZE || header.size() < 16) return false;
    uint32_t magic;
    std::memcpy(&magic, header.data() + 12, sizeof(magic));
    magic = le32toh(magic);
    return magic == BTREE_MAGIC || magic == BTREE_MAGIC_SWAPPED;
}

bool IsSQLiteHeader(std::span<const unsigned char> header, uint64_t file_size)
{
    if (file_size < SQLITE_MIN_FILE_SIZE || header.size() < SQLITE_HEADER_BYTES) return false;
    if (!std::equal(SQLITE_MAGIC.begin(), SQLITE_MAGIC.end(), header.begin())) return false;
    // The SQLite magic alone is not enough: the application id at byte 68 must equal the current
    // chain's message start, so a wallet made for a network with another message start is not
    // recognised.
    const MessageStartBytes& message_start{CurrentChainParams().MessageStart()};
    return std::equal(message_start.begin(), message_start.end(), header.begin() + 68);
}

bool IsBDBFile(const fs::path& path)
{
    const std::optional<uint64_t> size{ExistingFileSize(path)};
    // The minimum is tested before the read, so a file that is too small is not opened at all.
    if (!size || *size < BDB_MIN_FILE_SIZE) return false;
    return IsBDBHeader(ReadFileStart(path, 16), *size);
}

bool IsSQLiteFile(const fs::path& path)
{
    const std::optional<uint64_t> size{ExistingFileSize(path)};
    if (!size || *size < SQLITE_MIN_FILE_SIZE) return false;
    return IsSQLiteHeader(ReadFileStart(path, SQLITE_HEADER_BYTES), *size);
}

// Returns each wallet found as its name and format. Folders are listed at any depth under their
// path relative to wallet_dir; loose files count at the top level, where wallet.dat is the default
// wallet with an empty name. A folder alice with an SQLite wallet.dat in it gives "alice" and
// "sqlite".
std::vector<std::pair<fs::path, std::string>> ListDatabases(const fs::path& wallet_dir)
{
    std::vector<std::pair<fs::path, std::string>> paths;
    const fs::path data_dir{g_process_args.GetDataDirectory(/*net_specific=*/true)};
    std::vector<fs::path> ignore_paths{g_process_args.GetBlocksDirectory()};
    for (const char* name : {"blktree", "blocks", "chainstate", "coins", "database", "indexes", "regtest", "signet", "testnet3"}) {
        ignore_paths.push_back(data_dir / name);
    }

    std::error_code ec;
    // Stepping with an error code ends the loop instead of throwing; the wallets found up to then
    // are still returned, after the warning below.
    for (auto it = fs::recursive_directory_iterator(wallet_dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path entry{it->path()};
        if (std::find(ignore_paths.begin(), ignore_paths.end(), entry) != ignore_paths.end()) {
            it.disable_recursion_pending();
            continue;
        }
        try {
            const fs::path relative{entry.lexically_relative(wallet_dir)};
            if (IsReparsePoint(entry)) {
                LogWarning("Not recursively searching symlink/reparse point at '%s'", PathToUtf8String(entry));
                // The link's target is still tested as a wallet folder below, since is_directory
                // follows links. Its subfolders are not walked, so a link back to a parent cannot
                // make the scan loop.
                it.disable_recursion_pending();
            }
            if (fs::is_directory(entry)) {
                if (IsRewriteCopyDirectory(entry)) {
                    // Left by a rewrite that was cut off: the wallet is the file beside it.
                    it.disable_recursion_pending();
                } else if (IsStagedWalletFolder(entry)) {
                    // A wallet being made, or what a cut-off making left: no wallet yet.
                    it.disable_recursion_pending();
                } else if (IsBDBFile(BerkeleyDataFilePath(entry))) {
                    paths.emplace_back(relative, "bdb");
                } else if (IsSQLiteFile(SQLiteDataFilePath(entry))) {
                    paths.emplace_back(relative, "sqlite");
                }
            } else if (it.depth() == 0 && fs::is_regular_file(fs::symlink_status(entry)) && entry.extension() != ".bak") {
                if (entry.filename() == "wallet.dat") {
                    if (IsBDBFile(entry)) {
                        paths.emplace_back(fs::path{}, "bdb");
                    } else if (IsSQLiteFile(entry)) {
                        paths.emplace_back(fs::path{}, "sqlite");
                    }
                } else if (IsBDBFile(entry)) {
                    // There is no SQLite test here, because SQLiteDataFilePath looks for
                    // wallet.dat inside a folder and would not find a loose file of another name.
                    paths.emplace_back(relative, "bdb");
                }
            }
        } catch (const std::exception& e) {
            LogWarning("Error while scanning wallet dir item: %s [%s].", e.what(), PathToUtf8String(entry));
            // An entry that could not be examined is not entered either; the scan goes on with the
            // next one.
            it.disable_recursion_pending();
        }
    }
    if (ec) {
        LogWarning("Error scanning directory entries under %s: %s", PathToUtf8String(wallet_dir), ec.message());
    }
    return paths;
}

// Lists the places where a rewrite's copy folder may stand. For wallet.dat they are
// wallet.dat.rewrite, wallet.dat.rewrite-1 and so on, REWRITE_COPY_PLACES in number. Recognition
// and removal both use this list, so a folder under another name is left alone.
std::vector<fs::path> RewriteCopyDirectories(const fs::path& data_file)
{
    const std::string base{PathToUtf8String(data_file.filename()) + ".rewrite"};
    std::vector<fs::path> dirs{fs::path{data_file.parent_path()} / PathFromUtf8String(base)};
    for (int i{1}; i < REWRITE_COPY_PLACES; ++i) {
        dirs.push_back(fs::path{data_file.parent_path()} / PathFromUtf8String(tinyformat::formatString("%s-%d", base, i)));
    }
    return dirs;
}

int& LastWriteFailure()
{
    thread_local int failure{0};
    return failure;
}

std::string WriteFailureCause(int err)
{
    // A used-up quota stops writes as a full disk does, and gets the same words.
    if (err == ENOSPC || err == EDQUOT) return "the disk is full";
    return std::generic_category().message(err);
}

namespace {
/** What follows `failure` to name the refusal of the last write, or nothing where none was refused. */
std::string WriteFailureSuffix(const std::string& failure)
{
    const int err{LastWriteFailure()};
    if (err == 0) return {};
    // The suffix ends the first sentence where `failure` has not: on a full disk, both "Rewrite
    // failed" and "Rewrite failed." become "Rewrite failed. Unable to write to the wallet file:
    // the disk is full."
    const bool sentence{!failure.empty() && failure.back() == '.'};
    return (sentence ? " " : ". ") + tinyformat::formatString("Unable to write to the wallet file: %s.", WriteFailureCause(err));
}
} // namespace

std::string WithWriteFailureCause(const std::string& failure)
{
    return failure + WriteFailureSuffix(failure);
}

bilingual_str WithWriteFailureCause(const bilingual_str& failure)
{
    return failure + Untranslated(WriteFailureSuffix(failure.original));
}

// Success means that the contents and then the folder entry were committed, so the mark should
// outlast a power failure. On a failure after the file was opened, the file is removed again and
// errno carries the cause.
bool WriteMarkFile(const fs::path& file, std::string_view text)
{
    FILE* f{fsbridge::fopen(file, "wb")};
    if (!f) return false;
    const bool written{std::fwrite(text.data(), 1, text.size(), f) == text.size() && FileCommit(f)};
    int failure{written ? 0 : errno};
    if (std::fclose(f) == 0 && written && DirectoryCommit(fs::path{file.parent_path()})) return true;
    if (failure == 0) failure = errno;
    // A mark cut short names nothing: it must not stay to be taken for one that does.
    std::error_code ec;
    fs::remove(file, ec);
    // The caller's message names why the write failed (a full disk, most often), not the removal.
    errno = failure;
    return false;
}

// Extends a mark that must already exist: without O_CREAT a missing file is a failure. The caller
// supplies the line's end, without which ReadMarkLines skips the line.
bool AppendMarkLine(const fs::path& file, std::string_view line)
{
    const int fd{::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC)};
    if (fd < 0) return false;
    bool written{true};
    for (size_t done{0}; written && done < line.size();) {
        const ssize_t n{::write(fd, line.data() + done, line.size() - done)};
        if (n < 0 && errno == EINTR) continue;
        written = n > 0;
        if (written) done += static_cast<size_t>(n);
    }
    written = written && ::fdatasync(fd) == 0;
    const int failure{written ? 0 : errno};
    if (::close(fd) != 0 && written) return false;
    // A line cut short has no end of line, and no reader takes it.
    errno = failure;
    return written;
}

std::optional<std::string> ReadMarkFile(const fs::path& file)
{
    std::error_code ec;
    // symlink_status does not follow links, so a link in the mark's place is refused. The size
    // limit below keeps a large stray file from being read into memory.
    if (!fs::is_regular_file(fs::symlink_status(file, ec)) || ec) return std::nullopt;
    const auto size{fs::file_size(file, ec)};
    if (ec || size > 4096) return std::nullopt;
    std::ifstream in{file, std::ios::binary};
    std::string text{std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{}};
    if (in.bad()) return std::nullopt;
    return text;
}

// Collects the values of the lines that begin with the label and one space: from the line "rewrite
// copy of wallet.dat", the label "rewrite copy of" gives "wallet.dat". An unreadable mark and one
// without such a line both give an empty list.
std::vector<std::string> ReadMarkLines(const fs::path& file, std::string_view label)
{
    std::vector<std::string> found;
    const std::optional<std::string> text{ReadMarkFile(file)};
    if (!text) return found;
    const std::string start{std::string{label} + " "};
    for (size_t pos{0}; pos < text->size();) {
        const size_t end{text->find('\n', pos)};
        // Text after the last line end may be a line cut off in writing, so it is left out.
        if (end == std::string::npos) break;
        const std::string_view line{std::string_view{*text}.substr(pos, end - pos)};
        // An empty value is one too (the default wallet's name): a reader that skipped it would take
        // the mark for one that says nothing.
        if (line.starts_with(start)) found.emplace_back(line.substr(start.size()));
        pos = end + 1;
    }
    return found;
}

std::optional<std::string> ReadMarkLine(const fs::path& file, std::string_view label)
{
    std::vector<std::string> found{ReadMarkLines(file, label)};
    if (found.empty()) return std::nullopt;
    return std::move(found.front());
}

// The mark goes after the folder's other entries, so that a run cut off halfway leaves a folder
// still known by its mark, and a later run can finish the work. The first error stops the removal
// and stays in `ec`.
bool RemoveMarkedFolder(const fs::path& dir, const fs::path& mark_name, std::error_code& ec)
{
    std::vector<fs::path> others;
    for (auto it{fs::directory_iterator(dir, ec)}; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (it->path().filename() != mark_name) others.push_back(it->path());
    }
    if (ec) return false;
    for (const fs::path& entry : others) {
        fs::remove_all(entry, ec);
        if (ec) return false;
    }
    // The other removals reach the disk before the mark's: not even a power failure leaves the
    // folder unmarked with something in it.
    if (!others.empty() && !DirectoryCommit(dir)) {
        ec = std::error_code{errno ? errno : EIO, std::generic_category()};
        return false;
    }
    fs::remove(dir / mark_name, ec);
    if (ec) return false;
    fs::remove(dir, ec);
    return !ec;
}

namespace {
/** The name of the file whose rewrite marked `dir` as its copy folder. */
std::optional<fs::path> RewriteCopyMarkOf(const fs::path& dir)
{
    const std::optional<std::string> name{ReadMarkLine(dir / REWRITE_COPY_MARK, "rewrite copy of")};
    // The value must be a plain file name: a slash would lead into another folder, and a null byte
    // would cut the path short in system calls.
    if (!name || name->find('/') != std::string::npos || name->find('\0') != std::string::npos) return std::nullopt;
    return PathFromUtf8String(*name);
}
} // namespace

bool MarkRewriteCopy(const fs::path& dir, const fs::path& file_name)
{
    return WriteMarkFile(dir / REWRITE_COPY_MARK, "rewrite copy of " + PathToUtf8String(file_name) + "\n");
}

// Holds when dir is a real folder whose mark names file_name and which contains nothing but the
// mark, that file and names starting with __db. One foreign entry gives false, so
// RemoveRewriteCopy does not delete a folder in which other data was put. A file system error
// gives false too.
bool IsRewriteCopyOf(const fs::path& dir, const fs::path& file_name)
{
    try {
        if (!fs::is_directory(fs::symlink_status(dir))) return false;
        if (RewriteCopyMarkOf(dir) != file_name) return false;
        for (const auto& entry : fs::directory_iterator(dir)) {
            const fs::path name{entry.path().filename()};
            if (name == file_name) {
                if (!fs::is_regular_file(fs::symlink_status(entry.path())) || IsSQLiteFile(entry.path())) return false;
            } else if (name != REWRITE_COPY_MARK && !PathToUtf8String(name).starts_with("__db.")) {
                return false;
            }
        }
        return true;
    } catch (const fs::filesystem_error&) {
        return false;
    }
}

bool IsRewriteCopyDirectory(const fs::path& path)
{
    // A trailing slash leaves the file name empty; the parent path is then the same folder without
    // the slash, as the comparison with `places` needs it.
    const fs::path dir{path.filename().empty() ? fs::path{path.parent_path()} : path};
    const std::optional<fs::path> file_name{RewriteCopyMarkOf(dir)};
    if (!file_name) return false;
    const std::vector<fs::path> places{RewriteCopyDirectories(fs::path{dir.parent_path()} / *file_name)};
    if (std::find(places.begin(), places.end(), dir) == places.end()) return false;
    std::error_code ec;
    // Without the original beside it, the folder could hold the one copy left of the wallet, so it
    // does not count as a leftover.
    return fs::is_regular_file(fs::path{dir.parent_path()} / *file_name, ec) && IsRewriteCopyOf(dir, *file_name);
}

bool HoldsBerkeleyWalletFiles(const fs::path& dir)
{
    try {
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (entry.path().extension() != ".bak" && fs::is_regular_file(entry.path()) && IsBDBFile(entry.path())) return true;
        }
        return false;
    } catch (const fs::filesystem_error&) {
        // What cannot be read may be a wallet.
        return true;
    }
}

// Works under the folder's Berkeley lock, so as not to take the files from another holder of it.
// Without the lock nothing is removed and the answer is false; a later error also gives false, but
// the remaining files are still tried.
bool RemoveEnvironmentFiles(const fs::path& dir)
{
    if (util::LockDirectory(dir, BERKELEY_LOCK_FILE) != util::LockResult::Success) return false;
    bool removed{true};
    std::error_code ec;
    const auto remove{[&](const fs::path& file) {
        if (!fs::remove(file, ec) && ec) {
            LogWarning("Unable to remove %s: %s", PathToUtf8String(file), ec.message());
            removed = false;
        }
    }};
    const auto remove_matching{[&](const fs::path& in, std::string_view prefix) {
        std::vector<fs::path> files;
        for (auto it = fs::directory_iterator(in, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
            if (PathToUtf8String(it->path().filename()).starts_with(prefix) && fs::is_regular_file(fs::symlink_status(it->path()))) {
                files.push_back(it->path());
            }
        }
        // A missing folder leaves nothing to remove and counts as success.
        if (ec && ec != std::errc::no_such_file_or_directory) removed = false;
        for (const fs::path& file : files) remove(file);
    }};
    const fs::path log_dir{dir / "database"};
    remove_matching(log_dir, "log.");
    if (fs::is_empty(log_dir, ec) && !ec) remove(log_dir);
    remove(dir / "db.log");
    remove_matching(dir, "__db.");
    (void)DirectoryCommit(dir);
    ReleaseDirectoryLock(dir, BERKELEY_LOCK_FILE);
    return removed;
}

bool RewriteCopyHoldsFile(const fs::path& dir, const fs::path& file_name)
{
    std::error_code ec;
    // A dangling link counts as a file here, and so does a status that cannot be read: in doubt,
    // RemoveRewriteCopy keeps the folder.
    return fs::symlink_status(dir / file_name, ec).type() != fs::file_type::not_found;
}

void RemoveRewriteCopy(const fs::path& data_file, const fs::path& proven_copy)
{
    const fs::path file_name{data_file.filename()};
    for (const fs::path& copy : RewriteCopyDirectories(data_file)) {
        if (!IsRewriteCopyOf(copy, file_name)) continue;
        // A mark is only a file anyone can write: a wallet file beside one goes only when the file
        // copied names this folder as its rewrite's (which it does until that rewrite has ended).
        if (copy != proven_copy && RewriteCopyHoldsFile(copy, file_name)) {
            LogWarning("%s holds a wallet file that no rewrite of %s is known to have made: it is left as it is",
                       ShownPath(copy), ShownPath(data_file));
            continue;
        }
        std::error_code ec;
        RemoveMarkedFolder(copy, REWRITE_COPY_MARK, ec);
        if (ec) {
            LogWarning("Unable to remove %s, left by an interrupted rewrite: %s", ShownPath(copy), ec.message());
        } else {
            LogInfo("Removed %s, left by an interrupted rewrite\n", ShownPath(copy));
        }
    }
}

// Clears what a rewrite and the Berkeley environment left beside a migrated wallet. Without
// Berkeley support, a folder that still holds Berkeley wallets gives true after a warning, while a
// failed removal of the environment files gives false.
bool RetireLegacyEnvironment(const fs::path& legacy_file)
{
    RemoveRewriteCopy(legacy_file);
#ifdef USE_BDB
    return RetireBerkeleyEnvironment(fs::path{legacy_file.parent_path()});
#else
    // No environment of this process can serve the directory; one shared with other legacy
    // wallets is left to the build that can open it.
    const fs::path dir{fs::path{legacy_file.parent_path()}};
    if (HoldsBerkeleyWalletFiles(dir)) {
        LogWarning("The Berkeley DB log files in %s may hold keys of the migrated wallet; this build cannot retire them",
                   PathToUtf8String(dir));
        // Nothing this build does later would retire them either.
        return true;
    }
    if (!RemoveEnvironmentFiles(dir)) {
        LogWarning("Unable to remove the Berkeley DB environment files of the migrated wallet in %s", PathToUtf8String(dir));
        return false;
    }
    return true;
#endif
}

// A database found at path goes to the engine of its own format, provided that required_format
// allows it and must_create is not set. Where none is found, must_exist turns that into an error;
// otherwise the required format decides which engine is given the path.
std::unique_ptr<WalletDatabase> OpenWalletDatabase(const fs::path& path, const DatabaseOptions& options,
                                                   DatabaseStatus& status, bilingual_str& error)
{
    const std::string path_text{PathToUtf8String(path)};
    bool exists;
    try {
        // The last link is not followed, so a dangling link counts as existing and is not reported
        // as a missing path.
        exists = fs::symlink_status(path).type() != fs::file_type::not_found;
    } catch (const fs::filesystem_error& e) {
        error = Untranslated(tinyformat::formatString("Failed to access database path '%s': %s", path_text, e.code().message()));
        status = DatabaseStatus::STATUS_BAD_PATH;
        return nullptr;
    }

    // Tested before the formats, because the copy inside may already be a complete Berkeley file
    // that would open as a wallet.
    if (exists && IsRewriteCopyDirectory(path)) {
        error = Untranslated(tinyformat::formatString(
            "Failed to load database path '%s'. It is the copy folder of an interrupted rewrite, not a wallet.", path_text));
        status = DatabaseStatus::STATUS_BAD_FORMAT;
        return nullptr;
    }

    if (exists) {
        bool berkeley;
        bool sqlite;
        try {
            // Forgets what an earlier probe on this thread left, so that DataFileReadError sees a
            // refusal from the two tests below and no older one.
            t_read_error = 0;
            berkeley = IsBDBFile(BerkeleyDataFilePath(path));
            sqlite = IsSQLiteFile(SQLiteDataFilePath(path));
        } catch (const fs::filesystem_error& e) {
            error = Untranslated(tinyformat::formatString("Failed to access database path '%s': %s", path_text, e.code().message()));
            status = DatabaseStatus::STATUS_BAD_PATH;
            return nullptr;
        }
        if (berkeley && sqlite) {
            error = Untranslated(tinyformat::formatString("Failed to load database path '%s'. Data is in ambiguous format.", path_text));
            status = DatabaseStatus::STATUS_BAD_FORMAT;
            return nullptr;
        }
        if ((berkeley || sqlite) && options.must_create) {
            error = Untranslated(tinyformat::formatString("Failed to create database path '%s'. Database already exists.", path_text));
            status = DatabaseStatus::STATUS_ALREADY_EXISTS;
            return nullptr;
        }
        const auto not_required = [&] {
            error = Untranslated(tinyformat::formatString("Failed to load database path '%s'. Data is not in required format.", path_text));
            status = DatabaseStatus::STATUS_BAD_FORMAT;
            return nullptr;
        };
        if (sqlite) {
            if (options.required_format && *options.required_format != DatabaseFileFormat::Sqlite) return not_required();
            return OpenSQLite(path, options, status, error);
        }
        if (berkeley) {
            // Read-only access counts as a format of its own: the same Berkeley file is opened by
            // another function, which is called in builds without the Berkeley engine too.
            if (options.required_format == DatabaseFileFormat::BerkeleyReadOnly) {
                return OpenBerkeleyReadOnlyDatabase(path, options, status, error);
            }
            if (options.required_format && *options.required_format != DatabaseFileFormat::Berkeley) return not_required();
            return OpenBerkeley(path, options, status, error);
        }
        if (options.must_exist) {
            // A file the system would not let be read is answered with the system's reason, so the
            // user is not told that its format is unknown.
            if (const int err{DataFileReadError(path)}) {
                error = Untranslated(tinyformat::formatString("Failed to access database path '%s': %s", path_text, SystemErrorText(err)));
                status = DatabaseStatus::STATUS_LOAD_FAILED;
                return nullptr;
            }
            error = Untranslated(tinyformat::formatString("Failed to load database path '%s'. Data is not in recognized format.", path_text));
            status = DatabaseStatus::STATUS_BAD_FORMAT;
            return nullptr;
        }
    } else if (options.must_exist) {
        error = Untranslated(tinyformat::formatString("Failed to load database path '%s'. Path does not exist.", path_text));
        status = DatabaseStatus::STATUS_NOT_FOUND;
        return nullptr;
    }

    // Reached when must_exist is not set and the path is absent or holds no recognised database.
    // With no required format the last line chooses Berkeley DB, which a build without that engine
    // answers with STATUS_BAD_FORMAT.
    if (options.required_format == DatabaseFileFormat::Sqlite) return OpenSQLite(path, options, status, error);
    if (options.required_format == DatabaseFileFormat::BerkeleyReadOnly) {
        return OpenBerkeleyReadOnlyDatabase(path, options, status, error);
    }
    return OpenBerkeley(path, options, status, error);
}

} // namespace wallet
