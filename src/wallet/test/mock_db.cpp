// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/test/mock_db.h>

#include <wallet/walletdb.h>

#include <stdexcept>

#include <algorithm>

namespace wallet {
namespace {

// Walks a private copy of the matching rows, taken when the cursor is built, so writes and erases
// made while a caller iterates neither invalidate it nor show up in it. Rows come in the map's key
// order.
class MockableCursor : public DatabaseCursor
{
public:
    MockableCursor(const std::map<MockableDatabase::Bytes, MockableDatabase::Bytes>& records, MockableDatabase::Bytes prefix)
    {
        for (const auto& [key, value] : records) {
            // The size test must come first: std::equal reads prefix.size() bytes from the key and
            // would run past the end of a shorter one. An empty prefix matches every record.
            if (key.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), key.begin())) m_rows.emplace_back(key, value);
        }
    }
    Status Next(DataStream& key, DataStream& value) override
    {
        // At the end the caller's streams are left as they were; they are cleared only when there
        // is a row to hand out.
        if (m_pos == m_rows.size()) return Status::DONE;
        key.clear();
        value.clear();
        key.write(m_rows[m_pos].first);
        value.write(m_rows[m_pos].second);
        ++m_pos;
        return Status::MORE;
    }

private:
    std::vector<std::pair<MockableDatabase::Bytes, MockableDatabase::Bytes>> m_rows;
    size_t m_pos{0};
};

// Changes go straight into the database's map, even inside a transaction, so reads see them before
// the commit. The transaction state belongs to this batch, while the records, counters and failure
// switches are the database's.
class MockableBatch : public DatabaseBatch
{
public:
    explicit MockableBatch(MockableDatabase& db) : m_db{db} {}

    bool ReadKey(DataStream&& key, DataStream& value) override
    {
        const auto it{m_db.m_records.find(Bytes(key))};
        if (it == m_db.m_records.end()) return false;
        value.clear();
        value.write(it->second);
        return true;
    }
    bool WriteKey(DataStream&& key, DataStream&& value, bool overwrite) override
    {
        m_db.AssertOwnerLockHeld();
        const MockableDatabase::Bytes k{Bytes(key)};
        // The chosen failure is tested before anything changes, so a refused write leaves the
        // records and counters as they were.
        if (m_db.m_fail_write(k)) return false;
        if (!overwrite && m_db.m_records.contains(k)) return false;
        m_db.m_records[k] = Bytes(value);
        NoteChange();
        return true;
    }
    bool EraseRecordKey(DataStream&& key) override
    {
        m_db.AssertOwnerLockHeld();
        const MockableDatabase::Bytes k{Bytes(key)};
        // Erasing a key that is not there still succeeds and counts as a change; only the
        // predicate makes this fail.
        if (m_db.m_fail_erase(k)) return false;
        m_db.m_records.erase(k);
        NoteChange();
        return true;
    }
    bool HasRecordKey(DataStream&& key) override { return m_db.m_records.contains(Bytes(key)); }
    void FlushBatch() override { ++m_db.m_flushes; }
    void Close() override {}
    bool EraseKeyPrefix(std::span<const std::byte> prefix) override
    {
        m_db.AssertOwnerLockHeld();
        if (m_db.m_fail_erase(MockableDatabase::Bytes(prefix.begin(), prefix.end()))) return false;
        std::erase_if(m_db.m_records, [&](const auto& record) {
            const auto& key{record.first};
            return key.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), key.begin());
        });
        return true;
    }
    std::unique_ptr<DatabaseCursor> GetNewCursor() override { return GetPrefixCursor({}); }
    std::unique_ptr<DatabaseCursor> GetPrefixCursor(std::span<const std::byte> prefix) override
    {
        return std::make_unique<MockableCursor>(m_db.m_records, MockableDatabase::Bytes(prefix.begin(), prefix.end()));
    }
    bool TxnBegin() override
    {
        m_db.AssertOwnerLockHeld();
        if (m_in_txn || m_db.m_fail_txn_begin) return false;
        // Copies the whole map, which is what TxnAbort puts back. A second begin is refused above,
        // so it cannot replace this copy with half-changed records.
        m_saved = m_db.m_records;
        m_in_txn = true;
        m_changed = false;
        return true;
    }
    bool TxnCommit() override
    {
        // A refused commit keeps the transaction open with its copy, so the caller can still abort
        // and get the old records back.
        if (!m_in_txn || m_db.m_fail_txn_commit) return false;
        m_in_txn = false;
        // A transaction that changed nothing costs a real back end no write.
        if (m_changed) ++m_db.m_commits;
        m_changed = false;
        return true;
    }
    bool TxnAbort() override
    {
        if (!m_in_txn) return false;
        m_db.m_records = m_saved;
        m_in_txn = false;
        return true;
    }
    bool HasActiveTxn() override { return m_in_txn; }

private:
    static MockableDatabase::Bytes Bytes(const DataStream& s) { return {s.begin(), s.end()}; }
    // Two writes in one committed transaction add 1 to m_commits; the same two outside any
    // transaction add 2 to m_unbatched_changes.
    void NoteChange()
    {
        if (m_in_txn) {
            m_changed = true;
        } else {
            ++m_db.m_unbatched_changes;
        }
    }

    MockableDatabase& m_db;
    bool m_in_txn{false};
    bool m_changed{false};
    std::map<MockableDatabase::Bytes, MockableDatabase::Bytes> m_saved;
};

} // namespace

std::unique_ptr<DatabaseBatch> MockableDatabase::CreateBatch(bool)
{
    if (m_refuse_batches) throw std::runtime_error("MockableDatabase: the file cannot be opened");
    return std::make_unique<MockableBatch>(*this);
}

std::function<bool(const MockableDatabase::Bytes& key)> MockableDatabase::RecordsOfType(const std::string& type)
{
    const DataStream prefix{RecordKeyPrefix(type)};
    // The lambda owns its copy of the prefix bytes, so the predicate stays valid after this
    // function returns.
    return [bytes = Bytes(prefix.begin(), prefix.end())](const Bytes& key) {
        return key.size() >= bytes.size() && std::equal(bytes.begin(), bytes.end(), key.begin());
    };
}

} // namespace wallet
