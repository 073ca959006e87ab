// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_TEST_UTIL_H
#define VESSARO_WALLET_TEST_UTIL_H

#include <util/fs.h>
#include <wallet/db.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wallet {

/** Makes the process's one signing context on first use; tests of any order share it. */
void UseEllipticCurveContext();

/** Opens (creating) the SQLite wallet in the directory; fails the test when it cannot. */
std::unique_ptr<WalletDatabase> MakeSQLiteWallet(const fs::path& dir);

/** Opens (creating) a wallet database of the format at the path; fails the test (null) when it
 *  cannot. */
std::unique_ptr<WalletDatabase> OpenWalletFormat(const fs::path& path, DatabaseFileFormat format);

/** A wallet database that passes every call to the one it wraps; what a test changes, it overrides. */
class ForwardingDatabase : public WalletDatabase
{
public:
    explicit ForwardingDatabase(std::unique_ptr<WalletDatabase> inner) : m_inner{std::move(inner)} {}

    void Open() override { m_inner->Open(); }
    void AcquireUse() override { m_inner->AcquireUse(); }
    void ReleaseUse() override { m_inner->ReleaseUse(); }
    bool Rewrite(const std::optional<std::string>& skip_prefix) override { return m_inner->Rewrite(skip_prefix); }
    bool Backup(const std::string& dest) const override { return m_inner->Backup(dest); }
    void FlushToDisk() override { m_inner->FlushToDisk(); }
    void CloseFile() override { m_inner->CloseFile(); }
    bool PeriodicFlush() override { return m_inner->PeriodicFlush(); }
    void BumpUpdateCounter() override;
    bool ReopenEnvironment() override { return m_inner->ReopenEnvironment(); }
    std::string FilePath() const override { return m_inner->FilePath(); }
    std::vector<fs::path> ListFiles() override { return m_inner->ListFiles(); }
    std::string FormatName() const override { return m_inner->FormatName(); }
    std::unique_ptr<DatabaseBatch> CreateBatch(bool flush_on_close = true) override;
    std::optional<util::FileIdentity> OpenFileIdentity() const override { return m_inner->OpenFileIdentity(); }

protected:
    std::unique_ptr<WalletDatabase> m_inner;
};

/** Passes every call on, except that its rewrite fails, leaving the file as it was, while
 *  `refuse_rewrite` is set. */
class RewriteRefusingDatabase : public ForwardingDatabase
{
public:
    using ForwardingDatabase::ForwardingDatabase;

    std::atomic<bool> refuse_rewrite{true};
    /** Rewrites refused so far. */
    std::atomic<int> refused{0};

    bool Rewrite(const std::optional<std::string>& skip_prefix) override;
};

/** Passes every call on and numbers every change made through it from 1: a record written or
 *  erased, a commit, a rewrite. The change numbered `fail_at` fails (a write leaves the record as
 *  it was, a commit aborts its transaction, a rewrite leaves the file) and, while `keep_failing` is
 *  set, every later one too, as on a full disk. No change fails while `fail_at` is 0. */
class FailingWritesDatabase : public ForwardingDatabase
{
public:
    using ForwardingDatabase::ForwardingDatabase;

    std::atomic<int> changes{0};
    std::atomic<int> fail_at{0};
    std::atomic<bool> keep_failing{true};

    /** Numbers one change; whether it fails. */
    bool FailNext();
    bool Rewrite(const std::optional<std::string>& skip_prefix) override;
    std::unique_ptr<DatabaseBatch> CreateBatch(bool flush_on_close = true) override;
};

/** Every record of the database as hex key -> hex value, read through a full cursor. */
std::map<std::string, std::string> DumpRecords(WalletDatabase& db);

/** Runs a Python 3 script with arguments; its standard output, or a failed test when it exits
 *  with an error. */
std::string RunPython(const std::string& script, const std::vector<std::string>& args = {});

/** The file's permission bits. */
unsigned FileMode(const fs::path& path);

/** The file's whole contents as bytes (empty when it cannot be read). */
std::string FileBytes(const fs::path& path);

} // namespace wallet

#endif // VESSARO_WALLET_TEST_UTIL_H
