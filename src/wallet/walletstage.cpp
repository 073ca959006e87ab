// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/walletstage.h>

#include <crypto/hex_base.h>
#include <crypto/sha256.h>
#include <logging.h>
#include <random.h>
#include <sync.h>
#include <tinyformat.h>
#include <util/anonymousfile.h>
#include <util/file_identity.h>
#include <util/fs_helpers.h>
#include <wallet/db.h>
#include <wallet/walletutil.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wallet {
namespace {

constexpr const char* MARK_LABEL{"staged wallet of process"};
//! A random token only the maker knows when it names the folder: the folder's name ends in the first
//! bytes of the token's hash, so no text a user writes makes a folder of theirs one of ours.
constexpr const char* TOKEN_LABEL{"token"};
//! The folder the maker made, as the file system knows it: a copy of a staged folder is no staged one.
constexpr const char* FOLDER_LABEL{"folder"};
constexpr size_t TOKEN_BYTES{16};
constexpr size_t NAME_HASH_BYTES{8};
//! The line a maker adds once the wallet is whole, naming the leaf it goes to: from then on the
//! folder is put in place, never removed, by whoever finds it after the maker is gone.
constexpr const char* WHOLE_LABEL{"whole, to be put in place as"};
constexpr const char* DATA_FILE{"wallet.dat"};

/** The names of staged folders: inside an existing wallet folder, and beside a new one. */
std::string InsidePrefix() { return ".staged-"; }
std::string BesidePrefix(const fs::path& wallet_path)
{
    std::string prefix{"."};
    prefix += PathToUtf8String(wallet_path.filename());
    prefix += ".staged-";
    return prefix;
}

std::string ErrorText(int err)
{
    return err == ENOSPC || err == EDQUOT ? std::string{"the disk is full"} : std::generic_category().message(err);
}

/** Whether renameat2 answered that the file system does not know its flags (FUSE mounts, some
 *  network file systems), rather than that the rename itself is refused. */
bool FlagsRefused(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

/**
 * A rename that never replaces what is at `to`. Where the file system refuses the flag that says so,
 * another way that never replaces either:
 * - a file gets its new name as a hard link, which fails where the name is taken, and then loses its
 *   staged one. A kill between leaves both names of the one whole file; the staged name goes with its
 *   marked folder at the next open, which sees that the file under the wallet's name is the same one.
 * - a folder (there are no hard links of folders) is renamed onto an empty folder made for it under
 *   the new name: making a folder fails where the name is taken, and a rename replaces a folder only
 *   while it is empty, so nothing anyone put there meanwhile is replaced. A kill between leaves that
 *   empty folder, which is no wallet, beside the staged one, whose mark says that it is whole and meant
 *   for the name: the next open renames it onto the empty folder.
 */
bool RenameNoReplace(const fs::path& from, const fs::path& to, bool folder, int& err)
{
    if (!folder) {
        if (util::PublishFileNoReplace(from, to)) return true;
        err = errno;
        return false;
    }
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    err = errno;
    if (!FlagsRefused(err)) return false;
    if (::mkdir(to.c_str(), 0700) != 0) {
        err = errno;
        return false;
    }
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    err = errno;
    // Only the folder made here goes, and only while it is empty.
    (void)::rmdir(to.c_str());
    return false;
}

enum class MarkLock { TAKEN, BUSY, UNAVAILABLE };

/** Takes the lock of a mark without waiting: one that belongs to the open description of the file
 *  (not to the process), so that it tells a live maker from a gone one in this process too, and
 *  whatever pid namespace the maker runs in, with a whole-file flock where the file system refuses
 *  fcntl locks. */
MarkLock LockMark(int fd)
{
    if (TryLockWholeFile(fd)) return MarkLock::TAKEN;
    return errno == EAGAIN || errno == EACCES ? MarkLock::BUSY : MarkLock::UNAVAILABLE;
}

/** The hash part of a staged folder's name for a token. */
std::string NameHash(const std::string& token)
{
    unsigned char hash[Sha256Hasher::OUTPUT_SIZE];
    Sha256Hasher{}.Write(reinterpret_cast<const unsigned char*>(token.data()), token.size()).Finalize(hash);
    return HexStrOf(std::span<const unsigned char>{hash, NAME_HASH_BYTES});
}

/** Whether a mark's folder line names the folder `dir` is now: its device and inode, and its birth
 *  time where both have one (a mark written before birth times were recorded has none). A folder
 *  made again on a freed inode, or a mark copied into another folder, is not named by it. */
bool MarkNamesFolder(const std::string& recorded, const fs::path& dir)
{
    const std::optional<util::FileIdentity> named{util::FileIdentity::FromNodeText(recorded, ' ')};
    const std::optional<util::FileIdentity> now{util::FileIdentity::FolderAt(dir)};
    return named && now && named->SameNodeAs(*now);
}

/** Whether the mark of `dir` holds the token whose hash ends the name the folder had when it was made
 *  (`made_name`): no text a user writes does, so the folder was made by this program, here or where it
 *  was copied from. */
bool TokenMakesName(const fs::path& dir, const std::string& made_name)
{
    const std::optional<std::string> token{ReadMarkLine(dir / STAGED_WALLET_MARK, TOKEN_LABEL)};
    if (!token || token->size() != 2 * TOKEN_BYTES) return false;
    const std::string hash{NameHash(*token)};
    return made_name.size() > hash.size() + 1 && made_name.ends_with("-" + hash);
}

/** Whether the mark of `dir` is the one its maker wrote for this very folder: its token makes the name
 *  (TokenMakesName), and it names the folder's identity. */
bool MarkIsOurs(const fs::path& dir, const std::string& made_name)
{
    const std::optional<std::string> folder{ReadMarkLine(dir / STAGED_WALLET_MARK, FOLDER_LABEL)};
    if (!folder || !TokenMakesName(dir, made_name)) return false;
    return MarkNamesFolder(*folder, dir);
}

/** The process a mark names, when the mark is one. */
std::optional<pid_t> MarkOwner(const fs::path& dir)
{
    const std::optional<std::string> text{ReadMarkLine(dir / STAGED_WALLET_MARK, MARK_LABEL)};
    if (!text) return std::nullopt;
    long pid{0};
    const auto [end, ec]{std::from_chars(text->data(), text->data() + text->size(), pid)};
    if (ec != std::errc{} || end != text->data() + text->size() || pid <= 0) return std::nullopt;
    return static_cast<pid_t>(pid);
}

/** The leaf names a mark is trusted under: a folder of another name is never removed for it. */
bool HasStagedName(const fs::path& dir)
{
    const std::string name{PathToUtf8String(dir.filename())};
    return name.starts_with(".") && name.find(".staged-") != std::string::npos;
}

/** The process number at the start of a staged folder's name after its prefix ("<pid>-<random>"). */
std::optional<pid_t> MakerInName(const std::string& rest)
{
    long pid{0};
    const auto [end, ec]{std::from_chars(rest.data(), rest.data() + rest.size(), pid)};
    if (ec != std::errc{} || end == rest.data() + rest.size() || *end != '-' || pid <= 0) return std::nullopt;
    return static_cast<pid_t>(pid);
}

/** The pid of a staged folder's name, when it is one (`<prefix><pid>-<hash>`). */
std::optional<pid_t> StagedNameMaker(const std::string& name, const std::string& prefix)
{
    if (!name.starts_with(prefix)) return std::nullopt;
    return MakerInName(name.substr(prefix.size()));
}

/** The mark of a folder, opened and locked: the maker is gone (or never got as far as its lock). */
class TakenMark
{
public:
    //! UNLOCKABLE: the file system takes no lock of either kind, so no maker can have made it there
    //! (a maker refuses to go on without its lock).
    enum class State { NONE, HELD, TAKEN, UNLOCKABLE };
    explicit TakenMark(const fs::path& dir)
    {
        m_fd = ::open((dir / STAGED_WALLET_MARK).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (m_fd < 0) {
            m_state = errno == ENOENT ? State::NONE : State::HELD;
            return;
        }
        struct stat st;
        if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            m_state = State::HELD;
            return;
        }
        m_size = st.st_size;
        switch (LockMark(m_fd)) {
        case MarkLock::TAKEN: m_state = State::TAKEN; break;
        // A live maker holds it: not ours to touch.
        case MarkLock::BUSY: m_state = State::HELD; break;
        case MarkLock::UNAVAILABLE: m_state = State::UNLOCKABLE; break;
        }
    }
    ~TakenMark()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    TakenMark(const TakenMark&) = delete;
    TakenMark& operator=(const TakenMark&) = delete;
    State state() const { return m_state; }
    off_t size() const { return m_size; }

private:
    int m_fd{-1};
    State m_state{State::NONE};
    off_t m_size{0};
};

/** Whether `dir` holds nothing, or nothing but an empty mark: what a maker cut off between making the
 *  folder and writing its mark leaves, which holds no byte of anyone's. */
bool HoldsNothing(const fs::path& dir, bool mark_is_empty)
{
    std::error_code ec;
    for (auto it{fs::directory_iterator(dir, ec)}; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (!mark_is_empty || it->path().filename() != STAGED_WALLET_MARK) return false;
    }
    return !ec;
}

bool SameFile(const fs::path& a, const fs::path& b)
{
    const std::optional<util::FileIdentity> first{util::FileIdentity::NodeAt(a, util::FileIdentity::Links::KEEP)};
    const std::optional<util::FileIdentity> second{util::FileIdentity::NodeAt(b, util::FileIdentity::Links::KEEP)};
    return first && second && first->SameNodeAs(*second);
}

enum class Settled { KEEP, REMOVE, MOVED };

/** Whether the mark left in a published folder is the one its maker wrote there: it names this folder's
 *  identity (a rename keeps it) and the name the folder was put in place under. */
bool PublishedMarkIsOurs(const fs::path& wallet_path)
{
    const fs::path mark{wallet_path / STAGED_WALLET_MARK};
    const std::optional<std::string> token{ReadMarkLine(mark, TOKEN_LABEL)};
    const std::optional<std::string> folder{ReadMarkLine(mark, FOLDER_LABEL)};
    return token && token->size() == 2 * TOKEN_BYTES && folder && MarkNamesFolder(*folder, wallet_path) &&
           ReadMarkLine(mark, WHOLE_LABEL) == PathToUtf8String(wallet_path.filename());
}

/** Puts in place the whole wallet of a gone maker, in `entry`, meant for `wallet_path`: as its data
 *  file (a folder made inside the wallet's folder) or as the wallet's folder (one made beside it). */
Settled FinishPublication(const fs::path& entry, const fs::path& wallet_path, bool inside, const std::string& leaf)
{
    const std::string where{PathToUtf8String(entry)};
    int err{0};
    if (inside) {
        if (leaf != DATA_FILE) return Settled::KEEP;
        const fs::path from{entry / DATA_FILE};
        const fs::path to{wallet_path / DATA_FILE};
        std::error_code ec;
        // Renamed already, or linked there before its staged name went: the rest of the folder goes.
        if (fs::symlink_status(from, ec).type() == fs::file_type::not_found) return Settled::REMOVE;
        if (SameFile(from, to)) return Settled::REMOVE;
        if (fs::symlink_status(to, ec).type() != fs::file_type::not_found) {
            LogWarning("The whole wallet in %s is not put in place: %s is taken; it is left where it is", where, PathToUtf8String(to));
            return Settled::KEEP;
        }
        if (!RenameNoReplace(from, to, /*folder=*/false, err)) {
            LogWarning("Unable to put the whole wallet in %s in place: %s", where, ErrorText(err));
            return Settled::KEEP;
        }
        if (!DirectoryCommit(wallet_path)) LogWarning("Unable to sync the folder %s", PathToUtf8String(wallet_path));
        LogInfo("Put the whole wallet left in %s in place at %s\n", where, PathToUtf8String(to));
        return Settled::REMOVE;
    }
    if (leaf != PathToUtf8String(wallet_path.filename())) return Settled::KEEP;
    std::error_code ec;
    const fs::file_status status{fs::symlink_status(wallet_path, ec)};
    bool moved{false};
    if (status.type() == fs::file_type::not_found) {
        moved = RenameNoReplace(entry, wallet_path, /*folder=*/true, err);
    } else if (fs::is_directory(status) && fs::is_empty(wallet_path, ec) && !ec) {
        // The empty folder a publication cut off between its two steps made: a rename replaces a
        // folder only while it is empty.
        moved = ::rename(entry.c_str(), wallet_path.c_str()) == 0;
        if (!moved) err = errno;
    } else {
        LogWarning("The whole wallet in %s is not put in place: %s is taken; it is left where it is", where, PathToUtf8String(wallet_path));
        return Settled::KEEP;
    }
    if (!moved) {
        LogWarning("Unable to put the whole wallet in %s in place: %s", where, ErrorText(err));
        return Settled::KEEP;
    }
    if (DirectoryCommit(fs::path{wallet_path.parent_path()})) {
        fs::remove(wallet_path / STAGED_WALLET_MARK, ec);
    } else {
        // The mark stays until the rename is surely on disk: the next open removes it.
        LogWarning("Unable to sync the folder %s", PathToUtf8String(wallet_path.parent_path()));
    }
    LogInfo("Put the whole wallet left in %s in place at %s\n", where, PathToUtf8String(wallet_path));
    return Settled::MOVED;
}

GlobalMutex g_reported_mutex;
//! The staged folders left in place that the log named in this run: each is named once in a run.
std::set<fs::path> g_reported GUARDED_BY(g_reported_mutex);

/** Says in the log (once in a run, so again at every start) that a folder this program made for a new
 *  wallet stays, why, and that it may hold keys: nobody else would tell the user that it is there. */
void ReportLeftInPlace(const fs::path& entry, const std::string& why)
{
    LOCK(g_reported_mutex);
    if (!g_reported.insert(entry).second) return;
    LogWarning("The folder %s of a wallet whose making was cut off is left in place: %s. It may hold the new "
               "wallet's keys in the clear; remove it by hand once no program is making a wallet there.",
               PathToUtf8String(entry), why);
}

void RemoveStagedIn(const fs::path& dir, const std::string& prefix, const fs::path& wallet_path, bool inside)
{
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(dir, ec))) return;
    std::vector<std::pair<fs::path, pid_t>> found;
    for (auto it{fs::directory_iterator(dir, ec)}; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::optional<pid_t> maker{StagedNameMaker(PathToUtf8String(it->path().filename()), prefix)};
        if (maker && fs::is_directory(fs::symlink_status(it->path(), ec))) found.emplace_back(it->path(), *maker);
    }
    for (const auto& [entry, maker] : found) {
        const std::string where{PathToUtf8String(entry)};
        std::error_code remove_ec;
        const TakenMark mark{entry};
        if (mark.state() == TakenMark::State::HELD) continue;
        const bool empty_mark{mark.state() != TakenMark::State::NONE && mark.size() == 0};
        // Where no lock can be taken, only the empty folders of makers that gave up for that go.
        if (mark.state() == TakenMark::State::UNLOCKABLE && !empty_mark) {
            if (TokenMakesName(entry, PathToUtf8String(entry.filename()))) {
                ReportLeftInPlace(entry, "its file system takes no file lock now, so whether its maker still runs cannot be told");
            }
            continue;
        }
        if (mark.state() == TakenMark::State::NONE || empty_mark) {
            // Cut off before its mark said anything: only a folder that holds nothing goes (its maker,
            // if it still runs, finds its folder gone before it wrote into it, and makes another).
            if (!HoldsNothing(entry, empty_mark)) continue;
            if (empty_mark) fs::remove(entry / STAGED_WALLET_MARK, remove_ec);
            if (!remove_ec) fs::remove(entry, remove_ec);
        } else {
            // Only a folder whose mark names the maker its name names, and holds the token its name was
            // made from, is a staged wallet: a folder of anyone else's keeps every file.
            if (MarkOwner(entry) != maker || !MarkIsOurs(entry, PathToUtf8String(entry.filename()))) {
                // Made by this program all the same, as its name says: a copy of a staged folder (a data
                // directory copied after a kill), which is not the folder its maker made.
                if (TokenMakesName(entry, PathToUtf8String(entry.filename()))) {
                    ReportLeftInPlace(entry, "its mark was written for another folder (this one is a copy, as of a data directory copied "
                                             "after a kill), so it is not known to be an unfinished wallet of its own");
                }
                continue;
            }
            Settled settled{Settled::REMOVE};
            if (const std::optional<std::string> leaf{ReadMarkLine(entry / STAGED_WALLET_MARK, WHOLE_LABEL)}) {
                settled = FinishPublication(entry, wallet_path, inside, *leaf);
            }
            if (settled != Settled::REMOVE) continue;
            RemoveMarkedFolder(entry, STAGED_WALLET_MARK, remove_ec);
        }
        if (remove_ec) {
            LogWarning("Unable to remove the unfinished wallet in %s: %s", where, remove_ec.message());
        } else {
            LogInfo("Removed the unfinished wallet in %s\n", where);
        }
    }
}

} // namespace

bool WalletDataFileExists(const fs::path& wallet_path)
{
    std::error_code ec;
    if (fs::symlink_status(wallet_path, ec).type() == fs::file_type::not_found) return false;
    if (!fs::is_directory(wallet_path, ec)) return true;
    return fs::symlink_status(wallet_path / DATA_FILE, ec).type() != fs::file_type::not_found;
}

bool IsStagedWalletFolder(const fs::path& dir)
{
    std::error_code ec;
    return HasStagedName(dir) && fs::is_directory(fs::symlink_status(dir, ec)) && MarkOwner(dir).has_value();
}

void RemoveStagedLeftovers(const fs::path& wallet_path)
{
    RemoveStagedIn(wallet_path, InsidePrefix(), wallet_path, /*inside=*/true);
    if (wallet_path.has_parent_path()) RemoveStagedIn(wallet_path.parent_path(), BesidePrefix(wallet_path), wallet_path, /*inside=*/false);
    // A folder published whole keeps its mark until the step after the rename: the mark alone is
    // left. A staged folder opened by its own name is no published one, and a held mark is a live
    // maker's.
    if (!HasStagedName(wallet_path) && MarkOwner(wallet_path) && PublishedMarkIsOurs(wallet_path)) {
        const TakenMark mark{wallet_path};
        if (mark.state() == TakenMark::State::TAKEN) {
            std::error_code ec;
            fs::remove(wallet_path / STAGED_WALLET_MARK, ec);
        }
    }
}

void SettleStagedWallets(const fs::path& wallet_dir)
{
    // Every folder of the wallet directory, never through a link (nothing outside it is touched), and
    // never into a staged folder, which is settled from the folder it is in.
    std::vector<fs::path> dirs{wallet_dir};
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(wallet_dir, ec))) return;
    for (auto it{fs::recursive_directory_iterator(wallet_dir, fs::directory_options::skip_permission_denied, ec)};
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code status_ec;
        if (!fs::is_directory(it->symlink_status(status_ec))) continue;
        if (HasStagedName(it->path())) {
            it.disable_recursion_pending();
            continue;
        }
        dirs.push_back(it->path());
    }
    if (ec) LogWarning("Unable to look through all of %s for unfinished wallets: %s", PathToUtf8String(wallet_dir), ec.message());
    for (const fs::path& dir : dirs) {
        // The wallets whose makings left something here: the folder itself for a folder made inside
        // it, and each name a folder was made beside.
        std::vector<fs::path> wallets;
        std::error_code list_ec;
        for (auto it{fs::directory_iterator(dir, list_ec)}; !list_ec && it != fs::directory_iterator(); it.increment(list_ec)) {
            const std::string name{PathToUtf8String(it->path().filename())};
            fs::path wallet;
            // A folder made inside this one, or the mark a publication left here once this folder was put
            // in place.
            if (StagedNameMaker(name, InsidePrefix()) || name == STAGED_WALLET_MARK) {
                wallet = dir;
            } else if (const size_t at{name.rfind(".staged-")}; name.starts_with(".") && at != std::string::npos && at > 1) {
                wallet = dir / PathFromUtf8String(name.substr(1, at - 1));
                if (!StagedNameMaker(name, BesidePrefix(wallet))) continue;
            } else {
                continue;
            }
            if (std::find(wallets.begin(), wallets.end(), wallet) == wallets.end()) wallets.push_back(wallet);
        }
        for (const fs::path& wallet : wallets) RemoveStagedLeftovers(wallet);
    }
}

namespace {
/** Makes the folders down to `parent`, where the new wallet `wallet_path`'s folder is staged. For
 *  a wallet under `wallet_dir` (or the one that is that folder) only the folders of the wallet's own
 *  path are made, one at a time from it down, never `wallet_dir` itself: one renamed or deleted
 *  while a command ran is named in the refusal, and nothing is made at its old path. */
bool MakeFoldersOf(const fs::path& wallet_path, const fs::path& parent, const fs::path& wallet_dir, bilingual_str& error)
{
    const auto unable{[&](const fs::path& folder, const std::string& why) {
        error = Untranslated(tinyformat::formatString("Unable to create the folder %s: %s", PathToUtf8String(folder), why));
        return false;
    }};
    const auto gone{[&] {
        if (const util::Result<fs::path> now{WalletDirectory()}; !now) {
            error = util::ErrorString(now);
            return false;
        }
        return unable(wallet_dir, ErrorText(ENOENT));
    }};
    // The steps of the wallet's path after the wallet directory's own, as they are spelt (a ".."
    // among them leads through a folder that must be there as well); none for a path elsewhere.
    std::optional<std::vector<fs::path>> below;
    if (!wallet_dir.empty()) {
        auto step{wallet_path.begin()};
        bool prefix{true};
        for (const auto& own : wallet_dir) {
            if (own.empty()) continue;
            if (step == wallet_path.end() || *step != own) {
                prefix = false;
                break;
            }
            ++step;
        }
        if (prefix) below.emplace(step, wallet_path.end());
    }
    if (!below) {
        // A wallet with a path of its own gets its folders as it always did.
        std::error_code ec;
        fs::create_directories(parent, ec);
        return !ec || unable(parent, ec.message());
    }
    std::error_code ec;
    if (!fs::is_directory(wallet_dir, ec)) return gone();
    // The folders between the wallet directory and the wallet's own, which the staging makes.
    while (!below->empty() && below->back().empty()) below->pop_back();
    if (!below->empty()) below->pop_back();
    fs::path folder{wallet_dir};
    for (const auto& step : *below) {
        if (step == "." || step.empty()) continue;
        folder /= step;
        if (::mkdir(folder.c_str(), 0777) == 0) continue;
        const int failure{errno};
        if (failure == EEXIST && fs::is_directory(folder, ec)) continue;
        if (failure == ENOENT && !fs::is_directory(wallet_dir, ec)) return gone();
        return unable(folder, ErrorText(failure));
    }
    return true;
}
} // namespace

std::optional<StagedWallet> StagedWallet::Begin(const fs::path& wallet_path, bilingual_str& error, const fs::path& wallet_dir)
{
    std::error_code ec;
    const bool into_existing{fs::is_directory(wallet_path, ec)};
    const fs::path parent{into_existing ? wallet_path : fs::path{wallet_path.parent_path()}};
    if (!into_existing && !MakeFoldersOf(wallet_path, parent, wallet_dir, error)) return std::nullopt;
    std::optional<StagedWallet> staged{Make(wallet_path, into_existing, parent, into_existing ? InsidePrefix() : BesidePrefix(wallet_path), error)};
    // The folder it was to be made in went meanwhile: the wallet directory, when that is what went.
    if (!staged && !wallet_dir.empty() && !fs::is_directory(wallet_dir, ec)) {
        if (const util::Result<fs::path> now{WalletDirectory()}; !now) error = util::ErrorString(now);
    }
    return staged;
}

std::optional<StagedWallet> StagedWallet::BeginReplacing(const fs::path& data_file, bilingual_str& error)
{
    const fs::path dir{data_file.parent_path()};
    std::optional<StagedWallet> staged{Make(dir, /*into_existing=*/true, dir, InsidePrefix(), error)};
    if (staged) {
        staged->m_target_file = data_file.filename();
        staged->m_replace = true;
    }
    return staged;
}

std::optional<StagedWallet> StagedWallet::Make(const fs::path& wallet_path, bool into_existing, const fs::path& parent,
                                               const std::string& prefix, bilingual_str& error)
{
    for (int attempt{0}; attempt < 10; ++attempt) {
        unsigned char token_bytes[TOKEN_BYTES];
        GetStrongRandomBytes(token_bytes);
        const std::string token{HexStrOf(token_bytes)};
        const fs::path folder{parent / PathFromUtf8String(tinyformat::formatString("%s%d-%s", prefix, ::getpid(), NameHash(token)))};
        if (::mkdir(folder.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            error = Untranslated(tinyformat::formatString("Unable to create the folder %s: %s", PathToUtf8String(folder), ErrorText(errno)));
            return std::nullopt;
        }
        const fs::path mark{folder / STAGED_WALLET_MARK};
        const int fd{::open(mark.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
        if (fd < 0) {
            // Gone already: another process took the empty folder for what a cut-off maker left.
            if (errno == ENOENT) continue;
            const int failure{errno};
            (void)::rmdir(folder.c_str());
            error = Untranslated(tinyformat::formatString("Unable to write in the folder %s: %s", PathToUtf8String(folder), ErrorText(failure)));
            return std::nullopt;
        }
        // Held from before the mark says anything, and the file it is held on still the folder's: a
        // process that took the empty mark for a leftover has removed it (and its folder) by then.
        const MarkLock locked{LockMark(fd)};
        if (locked == MarkLock::UNAVAILABLE) {
            // Without a lock nobody could tell this maker from a gone one: no wallet is made here, and
            // nothing is left.
            const int failure{errno};
            ::close(fd);
            (void)::unlink(mark.c_str());
            (void)::rmdir(folder.c_str());
            error = Untranslated(tinyformat::formatString("Unable to make a wallet in %s: the file system takes no file lock (%s).",
                                                          PathToUtf8String(parent), ErrorText(failure)));
            return std::nullopt;
        }
        struct stat st;
        const std::optional<util::FileIdentity> folder_id{util::FileIdentity::FolderAt(folder)};
        if (locked != MarkLock::TAKEN || ::fstat(fd, &st) != 0 || st.st_nlink == 0 || !folder_id) {
            ::close(fd);
            continue;
        }
        StagedWallet staged{wallet_path, folder, into_existing, fd};
        const std::string text{tinyformat::formatString("%s %d\n%s %s\n%s %s\n", MARK_LABEL, ::getpid(), TOKEN_LABEL, token,
                                                        FOLDER_LABEL, folder_id->NodeText(' '))};
        if (::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()) || ::fdatasync(fd) != 0 ||
            !DirectoryCommit(folder)) {
            const int failure{errno};
            error = Untranslated(tinyformat::formatString("Unable to write in the folder %s: %s", PathToUtf8String(folder), ErrorText(failure)));
            return std::nullopt;
        }
        return staged;
    }
    error = Untranslated(tinyformat::formatString("Unable to create a folder in %s", PathToUtf8String(parent)));
    return std::nullopt;
}

StagedWallet::StagedWallet(StagedWallet&& other) noexcept
    : m_target{std::move(other.m_target)}, m_folder{std::move(other.m_folder)},
      m_into_existing{other.m_into_existing}, m_target_file{std::move(other.m_target_file)},
      m_replace{other.m_replace}, m_done{other.m_done}, m_published{other.m_published}, m_mark_fd{other.m_mark_fd}
{
    other.m_done = true;
    other.m_mark_fd = -1;
}

void StagedWallet::ReleaseMark()
{
    if (m_mark_fd >= 0) ::close(m_mark_fd);
    m_mark_fd = -1;
}

StagedWallet::~StagedWallet()
{
    if (!m_done) {
        // Removed while its lock is held, the mark last: a kill on the way leaves the folder marked.
        std::error_code ec;
        if (fs::symlink_status(m_folder, ec).type() != fs::file_type::not_found &&
            !RemoveMarkedFolder(m_folder, STAGED_WALLET_MARK, ec)) {
            // A FUSE mount keeps a removed file that is still open under a hidden name of its own until
            // it is closed: the mark, once it is gone, no longer needs its lock.
            std::error_code mark_ec;
            const bool mark_gone{fs::symlink_status(m_folder / STAGED_WALLET_MARK, mark_ec).type() == fs::file_type::not_found};
            if (mark_gone && ec == std::errc::directory_not_empty) {
                ReleaseMark();
                if (::rmdir(m_folder.c_str()) == 0) ec.clear();
            }
            if (ec) LogWarning("Unable to remove the unfinished wallet in %s: %s", PathToUtf8String(m_folder), ec.message());
        }
    }
    ReleaseMark();
}

bool StagedWallet::Publish(bilingual_str& error)
{
    int err{0};
    const fs::path from{m_into_existing ? m_folder / DATA_FILE : m_folder};
    const fs::path to{m_into_existing ? m_target / m_target_file : m_target};
    // The new file must be on disk before a name points at it.
    if (!DirectoryCommit(m_folder)) {
        error = Untranslated(tinyformat::formatString("Unable to sync the folder %s", PathToUtf8String(m_folder)));
        return false;
    }
    struct stat st;
    if (::fstat(m_mark_fd, &st) != 0) {
        error = Untranslated(tinyformat::formatString("Unable to read the folder %s: %s", PathToUtf8String(m_folder), ErrorText(errno)));
        return false;
    }
    // A publication that gives up takes back what its mark says, or says what it leaves.
    const auto give_up{[&]() {
        if (m_replace || (::ftruncate(m_mark_fd, st.st_size) == 0 && ::fdatasync(m_mark_fd) == 0)) return false;
        error += Untranslated(tinyformat::formatString(" The whole new wallet is left in place in %s, from where the next open of the "
                                                       "wallet moves it under its name while the name is free.",
                                                       PathToUtf8String(m_folder)));
        // Not removed either: its mark says that it is whole.
        m_done = true;
        return false;
    }};
    if (!m_replace) {
        // From here on the wallet is whole: a kill before it is in place leaves it to the next open
        // to put there, not to remove.
        const std::string line{tinyformat::formatString("%s %s\n", WHOLE_LABEL, PathToUtf8String(to.filename()))};
        if (::pwrite(m_mark_fd, line.data(), line.size(), st.st_size) != static_cast<ssize_t>(line.size()) ||
            ::fdatasync(m_mark_fd) != 0) {
            error = Untranslated(tinyformat::formatString("Unable to write in the folder %s: %s", PathToUtf8String(m_folder), ErrorText(errno)));
            return give_up();
        }
    }
    const bool renamed{m_replace ? ::rename(from.c_str(), to.c_str()) == 0 || (err = errno, false)
                                 : RenameNoReplace(from, to, /*folder=*/!m_into_existing, err)};
    if (!renamed) {
        error = err == EEXIST || err == ENOTEMPTY
                    ? Untranslated(tinyformat::formatString("Failed to create database path '%s'. Database already exists.", PathToUtf8String(m_target)))
                    : Untranslated(tinyformat::formatString("Unable to move the new wallet to %s: %s", PathToUtf8String(to), ErrorText(err)));
        return give_up();
    }
    m_done = true;
    m_published = true;
    const fs::path place{to.parent_path()};
    if (!DirectoryCommit(place)) {
        // Whether the rename lasts is unknown. Its mark stays where it is, saying that the wallet is
        // whole: put in place as it is, or found staged after a power failure, the next open settles it.
        const int failure{errno};
        ReleaseMark();
        error = Untranslated(tinyformat::formatString("The new wallet is at %s, but the folder %s could not be synced (%s): "
                                                      "should a power failure undo its move, the next open of the wallet puts it in place again.",
                                                      PathToUtf8String(to), PathToUtf8String(place), ErrorText(failure ? failure : EIO)));
        return false;
    }
    std::error_code ec;
    if (m_into_existing) {
        if (!RemoveMarkedFolder(m_folder, STAGED_WALLET_MARK, ec)) {
            LogWarning("Unable to remove the folder %s: %s", PathToUtf8String(m_folder), ec.message());
        }
    } else {
        fs::remove(m_target / STAGED_WALLET_MARK, ec);
    }
    ReleaseMark();
    return true;
}

} // namespace wallet
