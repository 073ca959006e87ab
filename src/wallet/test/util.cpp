// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/test/util.h>

#include <wallet/test/plain_storage.h>

#include <chainparams.h>
#include <key.h>
#include <streams.h>
#include <crypto/hex_base.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <sys/stat.h>
#include <sys/wait.h>

namespace wallet {

// Supplies wallet tests with databases, ways to make them fail, and helpers that look at the
// results from outside. ForwardingDatabase hands calls to the database it owns, and the two
// classes built on it change chosen calls. In FailingWritesDatabase each batch wraps a real one
// and asks the database's FailNext before a change, so all batches and Rewrite share one
// numbering. DumpRecords, RunPython, FileMode and FileBytes read back what was stored.
void UseEllipticCurveContext()
{
    // Test order is free (shuffled runs), so whichever test comes first makes it.
    static const EllipticCurveContext ecc_context;
}

std::unique_ptr<WalletDatabase> MakeSQLiteWallet(const fs::path& dir)
{
    // The tables need no durability; the crash tests open their files themselves.
    return PlainWalletStorage::OpenSQLite(dir);
}

std::unique_ptr<WalletDatabase> OpenWalletFormat(const fs::path& path, DatabaseFileFormat format)
{
    DatabaseOptions options;
    options.required_format = format;
    DatabaseStatus status;
    bilingual_str error;
    auto db{OpenWalletDatabase(path, options, status, error)};
    // Records the failure but still returns, so the caller receives null and has to check for it
    // before use.
    EXPECT_TRUE(db) << error.original;
    return db;
}

void ForwardingDatabase::BumpUpdateCounter()
{
    // The wallet's batches count their writes on the database they were given, this one.
    ++m_update_counter;
    // The inner database has a counter of its own, and calls such as PeriodicFlush are answered
    // there, so both must advance.
    m_inner->BumpUpdateCounter();
}

std::unique_ptr<DatabaseBatch> ForwardingDatabase::CreateBatch(bool flush_on_close)
{
    // The owning wallet names its lock to this database; the writes are checked by the one inside.
    m_inner->m_owner_lock = m_owner_lock.load();
    // The lock is copied each time a batch is made, so one named after construction is picked up
    // by the next batch.
    return m_inner->CreateBatch(flush_on_close);
}

bool RewriteRefusingDatabase::Rewrite(const std::optional<std::string>& skip_prefix)
{
    // The flag is read at each call, so a test can let a later rewrite through; only refusals are
    // counted.
    if (!refuse_rewrite) return m_inner->Rewrite(skip_prefix);
    ++refused;
    return false;
}

namespace {
// Reads, cursors, flushes and the begin and abort of a transaction pass through uncounted. The
// batch keeps a reference to its database, which must outlive it.
class FailingWritesBatch : public DatabaseBatch
{
public:
    FailingWritesBatch(FailingWritesDatabase& db, std::unique_ptr<DatabaseBatch> inner) : m_db{db}, m_inner{std::move(inner)} {}

    bool ReadKey(DataStream&& key, DataStream& value) override { return m_inner->ReadKey(std::move(key), value); }
    bool WriteKey(DataStream&& key, DataStream&& value, bool overwrite) override
    {
        // FailNext comes first, so an attempt takes a number even if the inner write then fails.
        // On a chosen failure the inner batch is not called, and key and value are not moved from.
        return !m_db.FailNext() && m_inner->WriteKey(std::move(key), std::move(value), overwrite);
    }
    bool EraseRecordKey(DataStream&& key) override { return !m_db.FailNext() && m_inner->EraseRecordKey(std::move(key)); }
    bool HasRecordKey(DataStream&& key) override { return m_inner->HasRecordKey(std::move(key)); }
    void FlushBatch() override { m_inner->FlushBatch(); }
    void Close() override { m_inner->Close(); }
    bool EraseKeyPrefix(std::span<const std::byte> prefix) override
    {
        // One change, however many records share the prefix.
        return !m_db.FailNext() && m_inner->EraseKeyPrefix(prefix);
    }
    std::unique_ptr<DatabaseCursor> GetNewCursor() override { return m_inner->GetNewCursor(); }
    std::unique_ptr<DatabaseCursor> GetPrefixCursor(std::span<const std::byte> prefix) override
    {
        return m_inner->GetPrefixCursor(prefix);
    }
    std::optional<size_t> CountPrefixRecords(std::span<const std::byte> prefix) override
    {
        return m_inner->CountPrefixRecords(prefix);
    }
    bool TxnBegin() override { return m_inner->TxnBegin(); }
    bool TxnCommit() override
    {
        // A failed commit must not leave the transaction open, or later writes would join it; the
        // abort drops what was written since the begin.
        if (!m_db.FailNext()) return m_inner->TxnCommit();
        (void)m_inner->TxnAbort();
        return false;
    }
    bool TxnAbort() override { return m_inner->TxnAbort(); }
    bool HasActiveTxn() override { return m_inner->HasActiveTxn(); }

private:
    FailingWritesDatabase& m_db;
    std::unique_ptr<DatabaseBatch> m_inner;
};
} // namespace

bool FailingWritesDatabase::FailNext()
{
    // The atomic increment gives each caller its own number, starting at 1. With fail_at 3,
    // changes 1 and 2 pass and 3 fails; change 4 fails too if keep_failing is set and passes
    // otherwise. The count is not restarted when fail_at is set, so failing the next change means
    // setting it to changes + 1.
    const int number{++changes};
    const int first{fail_at.load()};
    return first > 0 && (keep_failing ? number >= first : number == first);
}

bool FailingWritesDatabase::Rewrite(const std::optional<std::string>& skip_prefix)
{
    return !FailNext() && m_inner->Rewrite(skip_prefix);
}

std::unique_ptr<DatabaseBatch> FailingWritesDatabase::CreateBatch(bool flush_on_close)
{
    // The qualified call makes the inner batch and passes the owner lock on; an unqualified one
    // would recurse.
    return std::make_unique<FailingWritesBatch>(*this, ForwardingDatabase::CreateBatch(flush_on_close));
}

// The map sorts by hex key, so dumps compare equal whatever order the cursors deliver.
std::map<std::string, std::string> DumpRecords(WalletDatabase& db)
{
    std::map<std::string, std::string> records;
    auto batch{db.CreateBatch()};
    auto cursor{batch->GetNewCursor()};
    if (!cursor) throw std::runtime_error("no cursor");
    while (true) {
        // Fresh streams: the read-only reader's cursor appends to what they hold.
        DataStream key, value;
        const auto status{cursor->Next(key, value)};
        if (status == DatabaseCursor::Status::DONE) break;
        // A failing cursor throws, so a partial dump is not mistaken for the whole.
        if (status != DatabaseCursor::Status::MORE) throw std::runtime_error("cursor failed");
        records[HexStrOf(std::as_bytes(std::span{key}))] = HexStrOf(std::as_bytes(std::span{value}));
    }
    return records;
}

namespace {
/** The text as one word of /bin/sh. */
std::string ShellQuote(const std::string& text)
{
    std::string out{"'"};
    for (const char c : text) {
        if (c == '\'') {
            // Nothing can be escaped inside single quotes, so this closes the quotes, adds an
            // escaped quote and opens them again: it's becomes 'it'\''s'.
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}
} // namespace

std::string RunPython(const std::string& script, const std::vector<std::string>& args)
{
    std::string command{"/usr/bin/python3 -c "};
    command.append(ShellQuote(script));
    for (const std::string& arg : args) command.append(" ").append(ShellQuote(arg));
    FILE* pipe{popen(command.c_str(), "r")};
    if (!pipe) throw std::runtime_error("popen failed");
    std::string out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
    const int rc{pclose(pipe)};
    // pclose returns a wait status, not an exit code, so a script ended by a signal also counts as
    // failed. The number in the message is that raw status: on Linux exit code 1 shows as 256.
    if (rc == -1 || !WIFEXITED(rc) || WEXITSTATUS(rc) != 0) {
        throw std::runtime_error("python failed (" + std::to_string(rc) + "): " + out);
    }
    return out;
}

unsigned FileMode(const fs::path& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("stat failed: " + PathToUtf8String(path));
    // Drops the file type bits: a regular file's 0100600 becomes 0600.
    return st.st_mode & 07777;
}

std::string FileBytes(const fs::path& path)
{
    std::ifstream f{path, std::ios::binary};
    return {std::istreambuf_iterator<char>{f}, std::istreambuf_iterator<char>{}};
}

} // namespace wallet
