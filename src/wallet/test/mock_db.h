// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_TEST_MOCK_DB_H
#define VESSARO_WALLET_TEST_MOCK_DB_H

#include <wallet/db.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace wallet {

/** An in-memory database whose refusals a test chooses: a record operation fails when the
 *  matching predicate says so for the key's bytes (for the erase of a key prefix, the prefix's). */
class MockableDatabase : public WalletDatabase
{
public:
    using Bytes = std::vector<std::byte>;
    std::map<Bytes, Bytes> m_records;
    std::function<bool(const Bytes& key)> m_fail_write{[](const Bytes&) { return false; }};
    std::function<bool(const Bytes& key)> m_fail_erase{[](const Bytes&) { return false; }};
    bool m_fail_txn_begin{false};
    bool m_fail_txn_commit{false};
    //! A database whose file cannot be opened any more: every new batch throws, as a refused open does.
    bool m_refuse_batches{false};
    //! Committed transactions, and record writes and erases made outside any transaction: each is
    //! one durable unit (a journal commit and its syncs on a real back end).
    int m_commits{0};
    int m_unbatched_changes{0};
    int m_flushes{0};
    int m_periodic_flushes{0};
    bool m_periodic_flush_result{true};

    void Open() override {}
    void AcquireUse() override {}
    void ReleaseUse() override {}
    bool Rewrite(const std::optional<std::string>&) override { return true; }
    bool Backup(const std::string&) const override { return true; }
    void FlushToDisk() override {}
    void CloseFile() override {}
    bool PeriodicFlush() override
    {
        ++m_periodic_flushes;
        return m_periodic_flush_result;
    }
    void BumpUpdateCounter() override { ++m_update_counter; }
    bool ReopenEnvironment() override { return true; }
    std::string FilePath() const override { return "mock"; }
    std::vector<fs::path> ListFiles() override { return {}; }
    std::string FormatName() const override { return "mock"; }
    std::unique_ptr<DatabaseBatch> CreateBatch(bool flush_on_close = true) override;

    /** A predicate for `m_fail_write` or `m_fail_erase`: the keys of the records of `type`. */
    static std::function<bool(const Bytes& key)> RecordsOfType(const std::string& type);
};

} // namespace wallet

#endif // VESSARO_WALLET_TEST_MOCK_DB_H
