// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/walletstage.h>

#include <logging.h>
#include <random.h>
#include <tinyformat.h>
#include <util/fs_helpers.h>
#include <wallet/db.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wallet {
namespace {

constexpr const char* MARK_LABEL{"staged wallet of process"};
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

/** A rename that never replaces what is at `to`. */
bool RenameNoReplace(const fs::path& from, const fs::path& to, int& err)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    err = errno;
    return false;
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

bool OwnerIsGone(pid_t pid)
{
    if (pid == ::getpid()) return true;
    return ::kill(pid, 0) != 0 && errno == ESRCH;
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

/** A folder cut off while its mark was being written: nothing but (a part of) the mark is in it. */
bool HoldsAtMostAMark(const fs::path& dir)
{
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(dir, ec))) return false;
    for (auto it{fs::directory_iterator(dir, ec)}; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (it->path().filename() != STAGED_WALLET_MARK || !fs::is_regular_file(fs::symlink_status(it->path(), ec))) return false;
    }
    return !ec;
}

void RemoveStagedIn(const fs::path& dir, const std::string& prefix)
{
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(dir, ec))) return;
    for (auto it{fs::directory_iterator(dir, ec)}; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path entry{it->path()};
        const std::string name{PathToUtf8String(entry.filename())};
        if (!name.starts_with(prefix)) continue;
        // The maker is named by the folder's name from its first moment, and by its mark once
        // written; a folder cut off before its mark was whole holds nothing but that part.
        const std::optional<pid_t> maker{MakerInName(name.substr(prefix.size()))};
        if (!maker || !OwnerIsGone(*maker)) continue;
        if (MarkOwner(entry) != maker && !HoldsAtMostAMark(entry)) continue;
        std::error_code remove_ec;
        fs::remove_all(entry, remove_ec);
        if (remove_ec) {
            LogWarning("Unable to remove the unfinished wallet in %s: %s", PathToUtf8String(entry), remove_ec.message());
        } else {
            LogInfo("Removed the unfinished wallet in %s\n", PathToUtf8String(entry));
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
    RemoveStagedIn(wallet_path, InsidePrefix());
    if (wallet_path.has_parent_path()) RemoveStagedIn(wallet_path.parent_path(), BesidePrefix(wallet_path));
    // A folder published whole keeps its mark until the step after the rename: the mark alone is left.
    if (MarkOwner(wallet_path)) {
        std::error_code ec;
        fs::remove(wallet_path / STAGED_WALLET_MARK, ec);
    }
}

std::optional<StagedWallet> StagedWallet::Begin(const fs::path& wallet_path, bilingual_str& error)
{
    std::error_code ec;
    const bool into_existing{fs::is_directory(wallet_path, ec)};
    const fs::path parent{into_existing ? wallet_path : fs::path{wallet_path.parent_path()}};
    if (!into_existing) {
        fs::create_directories(parent, ec);
        if (ec) {
            error = Untranslated(tinyformat::formatString("Unable to create the folder %s: %s", PathToUtf8String(parent), ec.message()));
            return std::nullopt;
        }
    }
    return Make(wallet_path, into_existing, parent, into_existing ? InsidePrefix() : BesidePrefix(wallet_path), error);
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
        const fs::path folder{parent / PathFromUtf8String(tinyformat::formatString(
                                           "%s%d-%08x", prefix, ::getpid(), static_cast<uint32_t>(FastRandomContext{}.RandomBits(32))))};
        if (::mkdir(folder.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            error = Untranslated(tinyformat::formatString("Unable to create the folder %s: %s", PathToUtf8String(folder),
                                                          std::generic_category().message(errno)));
            return std::nullopt;
        }
        StagedWallet staged{wallet_path, folder, into_existing};
        if (!WriteMarkFile(folder / STAGED_WALLET_MARK, tinyformat::formatString("%s %d\n", MARK_LABEL, ::getpid()))) {
            const int failure{errno};
            error = Untranslated(tinyformat::formatString("Unable to write in the folder %s: %s", PathToUtf8String(folder),
                                                          failure == ENOSPC || failure == EDQUOT ? std::string{"the disk is full"}
                                                                                                 : std::generic_category().message(failure)));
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
      m_replace{other.m_replace}, m_done{other.m_done}
{
    other.m_done = true;
}

StagedWallet::~StagedWallet()
{
    if (m_done) return;
    std::error_code ec;
    fs::remove_all(m_folder, ec);
    if (ec) LogWarning("Unable to remove the unfinished wallet in %s: %s", PathToUtf8String(m_folder), ec.message());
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
    const bool renamed{m_replace ? ::rename(from.c_str(), to.c_str()) == 0 || (err = errno, false)
                                 : RenameNoReplace(from, to, err)};
    if (!renamed) {
        error = err == EEXIST || err == ENOTEMPTY
                    ? Untranslated(tinyformat::formatString("Failed to create database path '%s'. Database already exists.", PathToUtf8String(m_target)))
                    : Untranslated(tinyformat::formatString("Unable to move the new wallet to %s: %s", PathToUtf8String(to),
                                                            std::generic_category().message(err)));
        return false;
    }
    m_done = true;
    const bool synced{DirectoryCommit(fs::path{to.parent_path()})};
    std::error_code ec;
    if (m_into_existing) {
        fs::remove_all(m_folder, ec);
    } else {
        fs::remove(m_target / STAGED_WALLET_MARK, ec);
    }
    if (!synced) {
        // The rename happened; only its lasting is in doubt, which the next open settles.
        LogWarning("Unable to sync the folder %s", PathToUtf8String(to.parent_path()));
    }
    return true;
}

} // namespace wallet
