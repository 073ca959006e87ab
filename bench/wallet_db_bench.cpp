// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The SQLite wallet backend against bare sqlite3 prepared statements on the same table, in the
// same run: writing 100,000 "tx"-sized records in one transaction through WalletBatch, and a full
// cursor over them.

// Only in builds with the SQLite backend.
#ifdef USE_SQLITE

#include "bench_compare.h"

#include <chainparams.h>
#include <streams.h>
#include <test/lib/scratch_dir.h>
#include <wallet/db.h>
#include <wallet/walletdb.h>

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr uint32_t RECORDS{100'000};
constexpr size_t VALUE_BYTES{250};

/** A "tx" record's key (type text and a 32-byte id) and a value of a typical wallet
 *  transaction's size. */
std::pair<std::string, std::vector<unsigned char>> RecordKey(uint32_t i)
{
    std::vector<unsigned char> id(32, 0x5a);
    for (int k = 0; k < 4; ++k) id[k] = static_cast<unsigned char>(i >> (8 * k));
    return {"tx", id};
}

const std::vector<unsigned char>& RecordValue()
{
    static const std::vector<unsigned char> value{bench::PatternInput(VALUE_BYTES)};
    return value;
}

std::unique_ptr<wallet::WalletDatabase> OpenWallet(const fs::path& dir)
{
    wallet::DatabaseOptions options;
    options.required_format = wallet::DatabaseFileFormat::Sqlite;
    wallet::DatabaseStatus status;
    bilingual_str error;
    auto db{wallet::OpenWalletDatabase(dir, options, status, error)};
    if (!db) throw std::runtime_error(error.original);
    return db;
}

void WriteThroughWalletBatch(const fs::path& dir)
{
    auto db{OpenWallet(dir)};
    wallet::WalletBatch batch{*db};
    if (!batch.TxnBegin()) throw std::runtime_error("begin");
    for (uint32_t i = 0; i < RECORDS; ++i) batch.WriteRecord(RecordKey(i), RecordValue());
    if (!batch.TxnCommit()) throw std::runtime_error("commit");
}

void Check(int rc, int want)
{
    if (rc != want) throw std::runtime_error(sqlite3_errstr(rc));
}

/** The same rows with bare prepared statements, on a file set up like the backend's. */
void WriteBare(const fs::path& dir)
{
    fs::create_directories(dir);
    sqlite3* db{nullptr};
    Check(sqlite3_open((dir / "wallet.dat").c_str(), &db), SQLITE_OK);
    Check(sqlite3_exec(db, "PRAGMA locking_mode = exclusive", nullptr, nullptr, nullptr), SQLITE_OK);
    Check(sqlite3_exec(db, "CREATE TABLE main(key BLOB PRIMARY KEY NOT NULL, value BLOB NOT NULL)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt{nullptr};
    Check(sqlite3_prepare_v2(db, "INSERT or REPLACE into main values(?, ?)", -1, &stmt, nullptr), SQLITE_OK);
    Check(sqlite3_exec(db, "BEGIN TRANSACTION", nullptr, nullptr, nullptr), SQLITE_OK);
    for (uint32_t i = 0; i < RECORDS; ++i) {
        DataStream key{};
        key << RecordKey(i);
        DataStream value{};
        value << RecordValue();
        sqlite3_bind_blob(stmt, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
        sqlite3_bind_blob(stmt, 2, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
        Check(sqlite3_step(stmt), SQLITE_DONE);
        sqlite3_clear_bindings(stmt);
        sqlite3_reset(stmt);
    }
    Check(sqlite3_exec(db, "COMMIT TRANSACTION", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    // The backend configures the library before initialising it: leave it as the backend left it.
    sqlite3_shutdown();
}

void WalletDbWrite(benchmark::State& state)
{
    SelectChainParams(ChainKind::REGTEST);
    ScratchDir dir;
    int round{0};
    bench::CompareWithReference(
        state, RECORDS * VALUE_BYTES,
        [&] { WriteThroughWalletBatch(dir / PathFromUtf8String("ours" + std::to_string(round))); },
        [&] { WriteBare(dir / PathFromUtf8String("bare" + std::to_string(round++))); });
}
BENCHMARK(WalletDbWrite)->Unit(benchmark::kMillisecond)->Iterations(3);

void WalletDbCursor(benchmark::State& state)
{
    SelectChainParams(ChainKind::REGTEST);
    ScratchDir dir;
    WriteThroughWalletBatch(dir / "w");
    auto db{OpenWallet(dir / "w")};
    auto batch{db->CreateBatch()};
    // The backend holds its file exclusively: the bare reader reads an online copy of it.
    if (!db->Backup(PathToUtf8String(dir / "copy.dat"))) throw std::runtime_error("backup");
    sqlite3* conn{nullptr};
    Check(sqlite3_open((dir / "copy.dat").c_str(), &conn), SQLITE_OK);
    size_t seen{0};
    bench::CompareWithReference(
        state, RECORDS * VALUE_BYTES,
        [&] {
            auto cursor{batch->GetNewCursor()};
            DataStream key, value;
            while (cursor->Next(key, value) == wallet::DatabaseCursor::Status::MORE) seen += value.size();
        },
        [&] {
            sqlite3_stmt* stmt{nullptr};
            Check(sqlite3_prepare_v2(conn, "SELECT key, value FROM main", -1, &stmt, nullptr), SQLITE_OK);
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                std::vector<std::byte> key(static_cast<const std::byte*>(sqlite3_column_blob(stmt, 0)),
                                           static_cast<const std::byte*>(sqlite3_column_blob(stmt, 0)) + sqlite3_column_bytes(stmt, 0));
                std::vector<std::byte> value(static_cast<const std::byte*>(sqlite3_column_blob(stmt, 1)),
                                             static_cast<const std::byte*>(sqlite3_column_blob(stmt, 1)) + sqlite3_column_bytes(stmt, 1));
                seen += value.size() + key.size();
            }
            sqlite3_finalize(stmt);
        });
    benchmark::DoNotOptimize(seen);
    sqlite3_close(conn);
}
BENCHMARK(WalletDbCursor)->Unit(benchmark::kMillisecond);

} // namespace

#endif // USE_SQLITE
