// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/bdb_rewrite.h>

#include <clientversion.h>
#include <crypto/cleanse.h>
#include <logging.h>
#include <streams.h>
#include <tinyformat.h>
#include <util/file_identity.h>
#include <util/fs_helpers.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <sys/stat.h>

namespace wallet {

namespace {

DataStream KeyStream(std::string_view key)
{
    return DataStream{std::as_bytes(std::span{key})};
}


/** Writes (or with no value erases) a record outside any transaction, through a handle of the
 *  file's own, and flushes the log: for the rewrite's own records, written while no batch uses
 *  the file. */
bool PutRecordDurably(BerkeleyDatabase& db, std::string_view key, const std::optional<std::string>& name)
{
    try {
        // Holds the file's handle open.
        const BerkeleyBatch batch{db, /*read_only=*/true, /*flush_on_close=*/false};
        DataStream key_stream{KeyStream(key)};
        ScrubbedDbt key_dbt{key_stream};
        int ret;
        if (name) {
            DataStream value;
            value << *name;
            ScrubbedDbt value_dbt{value};
            ret = db.m_db->put(nullptr, key_dbt.get(), value_dbt.get(), 0);
        } else {
            ret = db.m_db->del(nullptr, key_dbt.get(), 0);
            if (ret == DB_NOTFOUND) ret = 0;
        }
        return ret == 0 && db.m_env->Handle()->log_flush(nullptr) == 0;
    } catch (const std::runtime_error& e) {
        LogWarning("Unable to write to %s: %s", PathToUtf8String(db.m_file_name), e.what());
        return false;
    }
}

/** The copy folder that a rewrite of the file named before it made it, when that record is in the
 *  file and names one of the file's copy places. */
std::optional<fs::path> RecordedCopyFolder(BerkeleyDatabase& db, bool may_hold_record)
{
    const fs::path data_file{db.m_env->Directory() / db.m_file_name};
    if (!may_hold_record) return std::nullopt;
    DataStream value;
    {
        BerkeleyBatch batch{db, /*read_only=*/true, /*flush_on_close=*/false};
        if (!batch.ReadKey(KeyStream(REWRITE_COPY_KEY), value)) return std::nullopt;
    }
    std::string name;
    try {
        value >> name;
    } catch (const std::ios_base::failure&) {
        return fs::path{};
    }
    for (const fs::path& place : RewriteCopyDirectories(data_file)) {
        if (PathToUtf8String(place.filename()) == name) return place;
    }
    return fs::path{};
}

/** Where a rewrite of `data_file` builds its copy: the first of its places that is free, or a copy
 *  folder a cut-off rewrite of the file left (then removed). Nothing else that stands in one, an
 *  empty folder neither, is touched. */
std::optional<fs::path> FreeRewriteCopyPlace(const fs::path& data_file)
{
    for (const fs::path& place : RewriteCopyDirectories(data_file)) {
        std::error_code ec;
        const fs::file_status status{fs::symlink_status(place, ec)};
        if (status.type() == fs::file_type::not_found) return place;
        if (ec) continue;
        // The open removed what a rewrite of the file left: a copy folder still holding a copy is
        // no leftover proven to be the file's own.
        if (IsRewriteCopyOf(place, fs::path{data_file.filename()}) && !RewriteCopyHoldsFile(place, fs::path{data_file.filename()})) {
            if (RemoveMarkedFolder(place, REWRITE_COPY_MARK, ec)) return place;
        }
    }
    return std::nullopt;
}

} // namespace

namespace {

/** The longest run of bytes that two keys share, and where it starts in each. */
struct SharedPart {
    size_t size{0};
    std::array<size_t, 2> at{0, 0};
};

SharedPart LongestSharedPart(std::string_view first, std::string_view second)
{
    SharedPart best;
    for (size_t i{0}; i < first.size(); ++i) {
        for (size_t j{0}; j < second.size(); ++j) {
            size_t size{0};
            while (i + size < first.size() && j + size < second.size() && first[i + size] == second[j + size]) ++size;
            if (size > best.size) best = {size, {i, j}};
        }
    }
    return best;
}

/** Looks for both keys in the text by one search of the part they share (the records' keys differ
 *  only at their ends): each search of a whole file costs about as much as the read. */
void FindKeys(std::string_view text, const std::array<std::string_view, 2>& keys, const SharedPart& shared, std::array<bool, 2>& found)
{
    const std::string_view part{keys[0].substr(shared.at[0], shared.size)};
    for (size_t hit{text.find(part)}; hit != std::string_view::npos && (!found[0] || !found[1]); hit = text.find(part, hit + 1)) {
        for (size_t k{0}; k < 2; ++k) {
            if (found[k] || hit < shared.at[k]) continue;
            found[k] = text.substr(hit - shared.at[k]).starts_with(keys[k]);
        }
    }
}

} // namespace

/** Whether the file's bytes hold each of two records' keys anywhere, in one read of the file. A
 *  record is looked for by the library only where that is so: a file that the library cannot read
 *  (one to be salvaged) is not read through it before its owner asks. */
std::array<bool, 2> MayHoldKeys(const fs::path& file, std::string_view first, std::string_view second)
{
    // Below a few bytes the shared part would match too often to save a search.
    constexpr size_t SHARED_ENOUGH{4};
    const SharedPart shared{LongestSharedPart(first, second)};
    FILE* f{fsbridge::fopen(file, "rb")};
    if (!f) return {true, true};
    std::vector<char> buffer(1 << 20);
    // The end of a chunk may hold the start of a key: that much is kept in front of the next.
    const size_t overlap{std::max(first.size(), second.size()) - 1};
    size_t kept{0};
    std::array<bool, 2> found{false, false};
    while (!found[0] || !found[1]) {
        const size_t read{std::fread(buffer.data() + kept, 1, buffer.size() - kept, f)};
        if (read == 0) break;
        const std::string_view text{buffer.data(), kept + read};
        if (shared.size >= SHARED_ENOUGH) {
            FindKeys(text, {first, second}, shared, found);
        } else {
            found[0] = found[0] || text.find(first) != std::string_view::npos;
            found[1] = found[1] || text.find(second) != std::string_view::npos;
        }
        kept = std::min(text.size(), overlap);
        std::memmove(buffer.data(), buffer.data() + text.size() - kept, kept);
    }
    const bool failed{std::ferror(f) != 0};
    std::fclose(f);
    WipeMemory(buffer.data(), buffer.size());
    if (failed) return {true, true};
    return found;
}

/** Removes what a cut-off rewrite left beside the file once the environment is open, when the
 *  directory's lock shows that no other process rewrites it: a copy folder that holds its mark,
 *  and the folder the file's record names if it is still empty (made, and cut off before its
 *  mark went in). */
void RemoveRewriteLeftover(BerkeleyDatabase& db, bool may_hold_record)
{
    if (db.m_env->IsMock()) return;
    LOCK(db.m_env->m_mutex);
    try {
        bilingual_str error;
        if (!db.m_env->Open(error)) return;
    } catch (const std::runtime_error&) {
        return;
    }
    const fs::path data_file{db.m_env->Directory() / db.m_file_name};
    try {
        std::error_code ec;
        if (!fs::is_regular_file(data_file, ec)) {
            RemoveRewriteCopy(data_file);
            return;
        }
        // Only the folder the file names as its rewrite's copy place is proven to be one when it
        // holds a wallet file: a mark alone could be anyone's.
        const std::optional<fs::path> recorded{RecordedCopyFolder(db, may_hold_record)};
        RemoveRewriteCopy(data_file, recorded.value_or(fs::path{}));
        if (!recorded) return;
        // The folder the file names as its rewrite's copy place was made by that rewrite: empty, or
        // holding only the copy's mark cut short by a kill (a whole mark is a copy, removed above).
        const auto holds_only_a_cut_mark{[&]() {
            const fs::path mark{*recorded / REWRITE_COPY_MARK};
            std::error_code mark_ec;
            if (!fs::is_regular_file(fs::symlink_status(mark, mark_ec)) || mark_ec) return false;
            if (ReadMarkLine(mark, "rewrite copy of")) return false;
            for (const auto& entry : fs::directory_iterator(*recorded)) {
                if (entry.path().filename() != REWRITE_COPY_MARK) return false;
            }
            return fs::remove(mark, mark_ec);
        }};
        if (!recorded->empty() && fs::is_directory(fs::symlink_status(*recorded, ec)) && !ec &&
            (fs::is_empty(*recorded, ec) || holds_only_a_cut_mark()) && !ec) {
            if (fs::remove(*recorded, ec)) {
                LogInfo("Removed %s, left by an interrupted rewrite\n", ShownPath(*recorded));
            } else {
                LogWarning("Unable to remove %s, left by an interrupted rewrite: %s", ShownPath(*recorded), ec.message());
                return;
            }
        } else if (!recorded->empty() && IsRewriteCopyOf(*recorded, db.m_file_name)) {
            // Its removal was refused: the record keeps it known until an open removes it.
            return;
        }
        if (!PutRecordDurably(db, REWRITE_COPY_KEY, std::nullopt)) {
            LogWarning("Unable to erase the record of an interrupted rewrite from %s", ShownPath(data_file));
        }
    } catch (const std::exception& e) {
        LogWarning("Unable to check %s for what an interrupted rewrite left: %s", ShownPath(data_file), e.what());
    }
}

/** Finishes what a command that replaced secrets in the file (an encryption, a passphrase change)
 *  could not, cut off between its commit and the end of its rewrite: until the file is rewritten
 *  and the environment's log retired, they are in the file's free space and in the log. The
 *  record that asks for it goes last, so that a kill here leaves the work to the next open. */
void FinishPendingRewrite(BerkeleyDatabase& db, bool may_hold_record)
{
    if (db.m_env->IsMock()) return;
    const fs::path data_file{db.m_env->Directory() / db.m_file_name};
    const std::string file{ShownPath(data_file)};
    try {
        std::error_code ec;
        if (!fs::is_regular_file(data_file, ec) || !may_hold_record) return;
        {
            BerkeleyBatch batch{db, /*read_only=*/true, /*flush_on_close=*/false};
            if (!batch.HasRecordKey(KeyStream(PENDING_REWRITE_KEY))) return;
        }
        LogInfo("%s holds secrets that an interrupted encryption or passphrase change replaced; rewriting it\n", file);
        bool done{db.Rewrite() && db.ReopenEnvironment()};
        if (done) {
            BerkeleyBatch batch{db, /*read_only=*/false};
            done = batch.EraseRecordKey(KeyStream(PENDING_REWRITE_KEY));
        }
        if (done) {
            LogInfo("Rewrote %s and retired the log of its environment\n", file);
        } else {
            LogWarning("Unable to rewrite %s: secrets that an encryption or passphrase change replaced may remain in it or in the log of its environment until it is opened again",
                       file);
        }
    } catch (const std::runtime_error& e) {
        LogWarning("Unable to finish the rewrite of %s: %s", file, e.what());
    }
}

bool BerkeleyDatabase::RewriteDetached(const std::optional<std::string>& skip_prefix)
{
    const std::string file{PathToUtf8String(m_file_name)};
    m_refcount = -1;
    LogInfo("BerkeleyBatch::Rewrite: Rewriting %s...\n", file);
    const fs::path env_dir{m_env->Directory()};
    // The copy is built in a private environment of its own, in a directory beside the
    // wallet: without logging its pages need no log, so once closed it is complete, and
    // the wallet's environment never registers it. It then replaces the wallet file in
    // one rename, so the wallet's name always holds a complete file.
    const std::optional<fs::path> place{FreeRewriteCopyPlace(env_dir / m_file_name)};
    if (!place) {
        LogWarning("BerkeleyBatch::Rewrite: Not rewriting %s: every folder it may copy it in (%s and on) is taken by something else",
                   file, ShownPath(RewriteCopyDirectories(env_dir / m_file_name).front()));
        return false;
    }
    const fs::path copy_dir{*place};
    const std::string copy_name{PathToUtf8String(copy_dir.filename())};
    // The file names the folder before it is made: a kill before the folder holds its mark
    // leaves it known to the next open all the same.
    if (!PutRecordDurably(*this, REWRITE_COPY_KEY, copy_name)) {
        LogWarning("BerkeleyBatch::Rewrite: Not rewriting %s: its copy folder could not be recorded in it", file);
        return false;
    }
    bool success{true};
    bool made{false};
    try {
        std::error_code ec;
        // A folder that appeared meanwhile is not this rewrite's.
        made = fs::create_directory(copy_dir);
        if (!made) throw std::runtime_error("copy folder");
        if (!MarkRewriteCopy(copy_dir, m_file_name)) throw std::runtime_error("copy mark");
        DbEnv copy_env{DB_CXX_NO_EXCEPTIONS};
        copy_env.set_errcall(LogLibraryMessage);
        copy_env.set_cachesize(0, 0x100000, 1);
        if (copy_env.open(PathToUtf8String(copy_dir).c_str(), DB_CREATE | DB_INIT_MPOOL | DB_PRIVATE, S_IRUSR | S_IWUSR) != 0) {
            throw std::runtime_error("copy environment");
        }
        {
            Db copy{&copy_env, 0};
            if (m_swap_byte_order) copy.set_lorder(4321);
            if (copy.open(nullptr, file.c_str(), "main", DB_BTREE, DB_CREATE, S_IRUSR | S_IWUSR) != 0) {
                LogWarning("BerkeleyBatch::Rewrite: Can't create database file %s", copy_name);
                copy.close(0);
                copy_env.close(0);
                throw std::runtime_error("copy file");
            }
            bool copied{true};
            {
                BerkeleyBatch db{*this, /*read_only=*/true, /*flush_on_close=*/false};
                auto cursor{db.GetNewCursor()};
                while (cursor) {
                    DataStream key, value;
                    const auto status{cursor->Next(key, value)};
                    if (status == DatabaseCursor::Status::DONE) break;
                    if (status == DatabaseCursor::Status::FAIL) {
                        copied = false;
                        break;
                    }
                    if (skip_prefix && key.size() >= skip_prefix->size() &&
                        std::memcmp(key.data(), skip_prefix->data(), skip_prefix->size()) == 0) {
                        continue;
                    }
                    if (key.size() >= REWRITE_VERSION_KEY.size() &&
                        std::memcmp(key.data(), REWRITE_VERSION_KEY.data(), REWRITE_VERSION_KEY.size()) == 0) {
                        value.clear();
                        value << CLIENT_VERSION_WRITTEN;
                    }
                    ScrubbedDbt dat_key{key};
                    ScrubbedDbt dat_value{value};
                    if (copy.put(nullptr, dat_key.get(), dat_value.get(), DB_NOOVERWRITE) > 0) {
                        copied = false;
                        break;
                    }
                }
                if (!cursor) copied = false;
            }
            m_env->CloseDatabaseHandle(m_file_name);
            if (copy.close(0) != 0) copied = false;
            if (copy_env.close(0) != 0) copied = false;
            if (!copied) throw std::runtime_error("copy records");
        }
        // Known before the rename, which keeps it: the path may lead elsewhere right after.
        std::optional<util::FileIdentity> copy_file{util::FileIdentity::NodeAt(copy_dir / m_file_name)};
        if (!copy_file || copy_file->Type() != util::FileIdentity::Kind::FILE) throw std::runtime_error("copy identity");
        if (!StillAtPath()) throw std::runtime_error("moved");
        if (!ReplaceFileByRename(copy_dir / m_file_name, env_dir / m_file_name)) throw std::runtime_error("rename");
        m_env->m_file_ids.erase(file);
        // The copy is the database's file now; the old one is gone.
        m_file.Remember(copy_file->WithCanonicalPath(util::FileIdentity::Of(env_dir / m_file_name).CanonicalPath()));
        // The new file still names the folder (its record was copied with the rest): a kill
        // while the folder goes leaves it known to the next open. The record goes once it has.
        RemoveMarkedFolder(copy_dir, REWRITE_COPY_MARK, ec);
        if (!ec) (void)PutRecordDurably(*this, REWRITE_COPY_KEY, std::nullopt);
    } catch (const std::exception&) {
        success = false;
        // Only what this rewrite made: a folder that another came to hold stays.
        std::error_code ec;
        if (made && IsRewriteCopyOf(copy_dir, m_file_name)) {
            RemoveMarkedFolder(copy_dir, REWRITE_COPY_MARK, ec);
        } else if (made && fs::is_empty(copy_dir, ec) && !ec) {
            fs::remove(copy_dir, ec);
        }
    }
    if (!success) {
        LogWarning("BerkeleyBatch::Rewrite: Failed to rewrite database file %s", copy_name);
        // The file is the old one still; a record left here only sends the next open to look,
        // and it stays while a copy this rewrite made is still there: it proves the copy its own.
        std::error_code ec;
        if (!made || fs::symlink_status(copy_dir, ec).type() == fs::file_type::not_found) {
            (void)PutRecordDurably(*this, REWRITE_COPY_KEY, std::nullopt);
        }
    }
    return success;
}

} // namespace wallet
