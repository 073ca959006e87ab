// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <util/anonymousfile.h>

#include <util/file_identity.h>
#include <util/fs_helpers.h>
#include <util/hiddennames.h>
#include <util/syserror.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace util {
namespace {

/** Whether a file system refused to make an unnamed file rather than the folder refusing a file. */
bool UnnamedRefused(int err)
{
    return err == EOPNOTSUPP || err == EISDIR || err == EINVAL || err == ENOENT;
}

std::string ProcFdPath(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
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
    hidden_names::SetRecordFolder(folder);
}

void AnonymousFile::RemoveRecordedLeftovers()
{
    hidden_names::RemoveRecordedLeftovers();
}

std::optional<AnonymousFile> AnonymousFile::Create(const fs::path& asked, bool allow_unnamed)
{
    return Make(asked, allow_unnamed, /*probe=*/false, nullptr);
}

bool AnonymousFile::ProbeFolder(const fs::path& dir, bool allow_unnamed, fs::path* refused_in)
{
    return Make(dir / "writability-probe", allow_unnamed, /*probe=*/true, refused_in).has_value();
}

std::optional<AnonymousFile> AnonymousFile::Make(const fs::path& asked, bool allow_unnamed, bool probe, fs::path* refused_in)
{
    // Which folder refused: the record folder, where the record of the hidden name could not be
    // written; else (left empty) the destination's.
    if (refused_in) refused_in->clear();
    const auto record_refused{[&] {
        if (!refused_in) return;
        const int err{errno};
        if (const std::optional<fs::path> folder{hidden_names::RecordFolder()}) *refused_in = *folder;
        errno = err;
    }};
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
    const fs::path folder{hidden_names::FolderOf(dest)};
    // Linking an unnamed file needs its descriptor's name under /proc; without /proc the hidden way is
    // the only one.
    if (allow_unnamed && ::access("/proc/self/fd", X_OK) == 0) {
        const int fd{::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600)};
        if (fd >= 0) {
            // Held before the file has any name: it may get a hidden one for a replacement.
            hidden_names::HoldInFlight(fd);
            return AnonymousFile{fd, dest, std::nullopt, std::nullopt};
        }
        if (!UnnamedRefused(errno)) return std::nullopt;
        // ENOENT is also a folder that does not exist: the hidden way below finds that out again.
    }
    for (int attempt = 0; attempt < hidden_names::NAME_ATTEMPTS; ++attempt) {
        fs::path hidden{hidden_names::NewHiddenName(dest)};
        std::optional<HiddenNameRecord> record;
        // A copy over a file that stands at the destination now will keep that file under a hidden
        // name of its own: recorded with the new file's identity, it needs no sync of its own at the
        // publication. Looked at now, so that nothing else is done between making the file and
        // recording its identity.
        std::optional<fs::path> keep_as;
        std::string keep_entry, keep_id;
        if (!probe) {
            if (const std::optional<FileIdentity> there{FileIdentity::NodeAt(dest, FileIdentity::Links::KEEP)}) {
                keep_as = hidden_names::NewHiddenName(dest);
                keep_entry = hidden_names::EntryText(*keep_as, *there);
                keep_id = there->NodeText(' ');
            }
        }
        // A probe's record is one of its own: a probe is made and dropped at once, and what its record
        // says is gone with it. A copy's goes into the slot.
        if (probe ? !hidden_names::WriteRecord(hidden, std::nullopt, record, probe) : !hidden_names::WriteSlotRecord(hidden_names::EntryText(hidden, std::nullopt), record)) {
            record_refused();
            return std::nullopt;
        }
        const int fd{::open(hidden.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
        if (fd < 0) {
            const int err{errno};
            hidden_names::DropRecord(record);
            errno = err;
            if (err == EEXIST) continue;
            return std::nullopt;
        }
        // Held before its identity is recorded: no record, nor a copy of one, can lead to it unheld.
        hidden_names::HoldInFlight(fd);
        // Nothing is written into the file before its identity is on the disk with its name.
        const std::optional<FileIdentity> id{FileIdentity::OfDescriptor(fd)};
        // Only in a slot: a record file of its own takes the kept name at the publication, as before.
        if (!record || record->group == 0) {
            keep_as.reset();
            keep_entry.clear();
        }
        if (!id || (record && !hidden_names::AppendToRecord(*record, hidden_names::IdText(*id) + keep_entry))) {
            if (id) record_refused();
            const int err{errno};
            ::unlink(hidden.c_str());
            ::close(fd);
            hidden_names::DropRecord(record);
            errno = err;
            return std::nullopt;
        }
        AnonymousFile file{fd, dest, std::move(hidden), std::move(record)};
        file.m_planned_keep = std::move(keep_as);
        file.m_planned_keep_id = std::move(keep_id);
        return file;
    }
    errno = EEXIST;
    return std::nullopt;
}

AnonymousFile::AnonymousFile(AnonymousFile&& other) noexcept
    : m_fd{other.m_fd}, m_dest{std::move(other.m_dest)}, m_hidden{std::move(other.m_hidden)}, m_record{std::move(other.m_record)},
      m_made_hidden{other.m_made_hidden}, m_published{other.m_published}, m_new_in_place{other.m_new_in_place},
      m_changed_meanwhile{other.m_changed_meanwhile}, m_planned_keep{std::move(other.m_planned_keep)},
      m_planned_keep_id{std::move(other.m_planned_keep_id)}
{
    other.m_fd = -1;
    other.m_hidden.reset();
    other.m_record.reset();
}

AnonymousFile::~AnonymousFile()
{
    const int err{errno};
    if (m_hidden) hidden_names::RemoveHidden(*m_hidden, m_record);
    if (m_fd >= 0) ::close(m_fd);
    errno = err;
}

bool AnonymousFile::Write(std::span<const std::byte> bytes)
{
    return hidden_names::WriteAll(m_fd, std::string_view{reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

void AnonymousFile::ForgetHidden()
{
    m_hidden.reset();
    hidden_names::DropRecord(m_record);
}

bool AnonymousFile::LinkHidden(const std::string& keep_entry)
{
    const std::optional<FileIdentity> id{FileIdentity::OfDescriptor(m_fd)};
    if (!id) return false;
    const std::string source{ProcFdPath(m_fd)};
    for (int attempt = 0; attempt < hidden_names::NAME_ATTEMPTS; ++attempt) {
        fs::path hidden{hidden_names::NewHiddenName(m_dest)};
        std::optional<HiddenNameRecord> record;
        // One record for both names of the replacement, in the slot: one sync of its content.
        if (!hidden_names::WriteSlotRecord(hidden_names::EntryText(hidden, id) + keep_entry, record)) return false;
        if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, hidden.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            m_hidden = std::move(hidden);
            m_record = std::move(record);
            return true;
        }
        const int err{errno};
        hidden_names::DropRecord(record);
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

bool AnonymousFile::PlanKeep(std::optional<fs::path>& keep_as, std::string& keep_entry, bool& was_free) const
{
    keep_as.reset();
    keep_entry.clear();
    struct stat there;
    was_free = ::lstat(m_dest.c_str(), &there) != 0;
    if (was_free) return errno == ENOENT;
    const FileIdentity standing{FileIdentity::NodeAt(m_dest, FileIdentity::Links::KEEP)
                                    .value_or(FileIdentity{{}, FileIdentity::Node{there.st_dev, there.st_ino}})};
    // The file recorded at the creation still stands there: its hidden name is in the record already.
    if (m_planned_keep && standing.NodeText(' ') == m_planned_keep_id) {
        keep_as = m_planned_keep;
        return true;
    }
    keep_as = hidden_names::NewHiddenName(m_dest);
    keep_entry = hidden_names::EntryText(*keep_as, standing);
    return true;
}

bool AnonymousFile::Replace(const std::optional<fs::path>& keep_as, bool was_free)
{
    // What stands at the name is kept under a hidden name of its own, recorded with the new file's,
    // until the new file's name is known to be on the disk: a failure then puts it back, and a kill
    // leaves it to the record.
    const fs::path folder{hidden_names::FolderOf(m_dest)};
    std::optional<fs::path> old_hidden;
    // What is kept is in flight as much as the new file, and held so before it has its hidden name.
    std::optional<hidden_names::KeptFileLock> keep_lock;
    if (keep_as) keep_lock.emplace(m_dest);
    // A taken hidden name, or a file system without hard links: the replacement goes on without a way back.
    if (keep_as && ::link(m_dest.c_str(), keep_as->c_str()) == 0) old_hidden = keep_as;
    if (::rename(m_hidden->c_str(), m_dest.c_str()) != 0) {
        const int err{errno};
        // Its record stays with the new file's hidden name, which the object still owns: the removal
        // of that name syncs the folder before the record goes.
        if (old_hidden) ::unlink(old_hidden->c_str());
        errno = err;
        return false;
    }
    m_hidden.reset();
    m_published = true;
    if (hidden_names::SyncFolder(folder)) {
        // What earlier replacements removed in the folder is on the disk with this rename.
        hidden_names::FolderSynced(folder);
        if (old_hidden) {
            hidden_names::RemoveKeptLater(*old_hidden, m_record);
        } else {
            hidden_names::DropRecord(m_record);
        }
        return true;
    }
    const int err{errno};
    if (was_free) {
        GiveNameBack();
        hidden_names::DropRecord(m_record);
        errno = err;
        return false;
    }
    // Another writer may have taken the name since the rename (a later backup to it, whose own
    // publication succeeded): what stood there goes back only over this call's own file, never over
    // that writer's, and the answer says what the name holds.
    const AtDest at_dest{WhatIsAtDest()};
    if (at_dest == AtDest::ThisFile && old_hidden && ::rename(old_hidden->c_str(), m_dest.c_str()) == 0) {
        hidden_names::DropRecord(m_record);
        (void)hidden_names::SyncFolder(folder);
    } else {
        if (at_dest == AtDest::ThisFile) {
            m_new_in_place = true;
        } else {
            m_changed_meanwhile = true;
        }
        // What stood there is older than whatever the name holds now: it is not left beside it.
        if (old_hidden) {
            hidden_names::RemoveHidden(*old_hidden, m_record);
        } else {
            hidden_names::DropRecord(m_record);
        }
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
            std::optional<fs::path> keep_as;
            std::string keep_entry;
            bool was_free{false};
            if (!PlanKeep(keep_as, keep_entry, was_free) || !LinkHidden(keep_entry)) return false;
            return Replace(keep_as, was_free);
        }
    } else if (publication == Publication::NoReplace) {
        bool hidden_left{false};
        if (!RenameNoReplace(*m_hidden, m_dest, hidden_left)) return false;
        m_published = true;
        // A hidden name whose removal was refused keeps its record: it goes with the object, or later.
        if (!hidden_left) ForgetHidden();
    } else {
        std::optional<fs::path> keep_as;
        std::string keep_entry;
        bool was_free{false};
        if (!PlanKeep(keep_as, keep_entry, was_free)) return false;
        // The name that keeps what stands there joins the new file's record before it is made.
        if (keep_as && m_record && !keep_entry.empty() && !hidden_names::AppendToRecord(*m_record, keep_entry)) return false;
        return Replace(keep_as, was_free);
    }
    if (hidden_names::SyncFolder(hidden_names::FolderOf(m_dest))) return true;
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
    return util::AnonymousFile::ProbeFolder(dir);
}

bool CheckDirectoryWritable(const fs::path& dir, std::string& why)
{
    fs::path refused_in;
    if (!fs::is_directory(dir)) {
        throw std::runtime_error("Path " + PathToUtf8String(dir) + " is not a directory");
    }
    if (util::AnonymousFile::ProbeFolder(dir, /*allow_unnamed=*/true, &refused_in)) return true;
    const int err{errno};
    // The directory itself is named by the caller, in the words the user knows it by.
    const std::string where{refused_in.empty() ? std::string{} : " (no file could be made in " + PathToUtf8String(refused_in) + ")"};
    if (err == ENOSPC || err == EDQUOT) {
        why = "the disk is full" + where;
    } else if (refused_in.empty()) {
        why = err == EACCES || err == EPERM || err == EROFS ? std::string{"directory is not writable"}
                                                            : "directory is not writable (" + SystemErrorText(err) + ")";
    } else {
        why = SystemErrorText(err) + where;
    }
    errno = err;
    return false;
}
