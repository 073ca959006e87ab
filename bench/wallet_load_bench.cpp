// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Loading a wallet of 100,000 one-in-one-out transaction records against reading the same rows
// with bare sqlite3 and deserializing the transactions, in the same run.

// Only in builds with the SQLite backend.
#ifdef USE_SQLITE

#include "bench_compare.h"

#include <chainparams.h>
#include <key.h>
#include <script/script.h>
#include <streams.h>
#include <test/lib/scratch_dir.h>
#include <util/chaintype.h>
#include <wallet/db.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>
#include <wallet/walletload.h>

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

constexpr uint32_t RECORDS{100'000};

std::unique_ptr<wallet::WalletDatabase> OpenWallet(const fs::path& dir)
{
    wallet::DatabaseOptions options;
    options.required_format = wallet::DatabaseFileFormat::Sqlite;
    // The integrity check of opening is not part of loading the records.
    options.verify = false;
    wallet::DatabaseStatus status;
    bilingual_str error;
    auto db{wallet::OpenWalletDatabase(dir, options, status, error)};
    if (!db) throw std::runtime_error(error.original);
    return db;
}

/** A chain of one-in-one-out transactions, each spending the previous one's output. */
void WriteWallet(const fs::path& dir)
{
    auto db{OpenWallet(dir)};
    wallet::WalletBatch batch{*db};
    if (!batch.TxnBegin()) throw std::runtime_error("begin");
    batch.WriteWalletFlagsRecord(wallet::WALLET_FLAG_DESCRIPTORS);
    batch.GetDatabaseBatch().Write(wallet::DBKeys::VERSION, wallet::WALLET_CLIENT_VERSION);
    COutPoint prev{Txid::FromUint256(uint256::ONE), 0};
    for (uint32_t i = 0; i < RECORDS; ++i) {
        CMutableTransaction tx;
        tx.vin.emplace_back(prev);
        tx.vout.emplace_back(100000 - i, CScript() << OP_1);
        wallet::CWalletTx wtx{MakeTransactionRef(std::move(tx)), wallet::WalletTxInactive{}};
        wtx.m_order_pos = i;
        wtx.m_time_received = 1700000000 + i;
        if (!batch.WriteTxRecord(wtx)) throw std::runtime_error("write");
        prev = COutPoint{wtx.GetHash(), 0};
    }
    batch.WriteNextOrderPosition(RECORDS);
    if (!batch.TxnCommit()) throw std::runtime_error("commit");
}

void Check(int rc, int want)
{
    if (rc != want) throw std::runtime_error(sqlite3_errstr(rc));
}

void WalletLoad(benchmark::State& state)
{
    SelectChainParams(ChainKind::REGTEST);
    const EllipticCurveContext context;
    ScratchDir dir;
    WriteWallet(dir / "w");
    {
        // The backend holds its file exclusively: the bare reader reads an online copy of it.
        auto db{OpenWallet(dir / "w")};
        if (!db->Backup(PathToUtf8String(dir / "copy.dat"))) throw std::runtime_error("backup");
    }
    // The backend configures the library when its first database opens and shuts it down after the
    // last: one kept open lets the bare connection share the configured library throughout.
    const auto keep_library{OpenWallet(dir / "keep")};
    sqlite3* conn{nullptr};
    Check(sqlite3_open((dir / "copy.dat").c_str(), &conn), SQLITE_OK);
    size_t seen{0};
    bench::CompareWithReference(
        state, RECORDS,
        [&] {
            wallet::CWallet wallet{nullptr, "bench", OpenWallet(dir / "w")};
            if (wallet.LoadWallet() != wallet::WalletLoadResult::RESULT_OK) throw std::runtime_error("load");
            seen += wallet.CountTransactions();
        },
        [&] {
            sqlite3_stmt* stmt{nullptr};
            Check(sqlite3_prepare_v2(conn, "SELECT key, value FROM main WHERE key >= ? AND key < ?", -1, &stmt, nullptr),
                  SQLITE_OK);
            const unsigned char lo[]{2, 't', 'x'};
            const unsigned char hi[]{2, 't', 'y'};
            sqlite3_bind_blob(stmt, 1, lo, sizeof(lo), SQLITE_STATIC);
            sqlite3_bind_blob(stmt, 2, hi, sizeof(hi), SQLITE_STATIC);
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                const auto* v{static_cast<const std::byte*>(sqlite3_column_blob(stmt, 1))};
                DataStream value{std::span<const std::byte>{v, static_cast<size_t>(sqlite3_column_bytes(stmt, 1))}};
                wallet::CWalletTx wtx{nullptr, wallet::WalletTxInactive{}};
                value >> wtx;
                seen += wtx.tx->vout.size();
            }
            sqlite3_finalize(stmt);
        });
    benchmark::DoNotOptimize(seen);
    sqlite3_close(conn);
}
BENCHMARK(WalletLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

#endif // USE_SQLITE
