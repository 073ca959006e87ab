// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_FUZZ_FUZZ_WALLET_FILE_H
#define VESSARO_TEST_FUZZ_FUZZ_WALLET_FILE_H

#include <chainparams.h>
#include <key.h>
#include <test/fuzz/fuzz_scratch.h>
#include <util/chaintype.h>
#include <util/translation.h>
#include <wallet/db.h>
#include <wallet/wallet.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>

/** What the targets that load whole wallet files set up once. */
inline void InitWalletFileFuzzing()
{
    SelectChainParams(ChainKind::REGTEST);
    static const EllipticCurveContext context;
}

/** A batch on the database, or none for a file that opens but whose statements cannot be
 *  prepared (the load meets such a file as it is). */
inline std::unique_ptr<wallet::DatabaseBatch> FuzzedFileBatch(wallet::WalletDatabase& database)
{
    try {
        return database.CreateBatch();
    } catch (const std::runtime_error&) {
        return nullptr;
    }
}

/**
 * Writes the input as the wallet file of a fresh scratch directory and opens it as an SQLite wallet
 * database: a refused file ends there; an opened one is handed to `prepare` and then loaded into a
 * wallet, which `check` gets with the load's result. The directory goes afterwards.
 */
template <typename Prepare, typename Check>
void LoadFuzzedWalletFile(const uint8_t* data, size_t size, Prepare&& prepare, Check&& check)
{
    using namespace wallet;
    const fs::path dir{FuzzScratch::MakeDir("load_file_")};
    FuzzScratch::WriteInput(dir / "wallet.dat", data, size);
    DatabaseOptions options;
    options.must_exist = true;
    options.required_format = DatabaseFileFormat::Sqlite;
    options.unsafe_sync = true;
    DatabaseStatus status;
    bilingual_str error;
    if (auto database{OpenWalletDatabase(dir, options, status, error)}) {
        prepare(*database);
        CWallet wallet{nullptr, "fuzz", std::move(database)};
        wallet.m_keypool_target = 3;
        const WalletLoadResult result{wallet.LoadWallet()};
        check(wallet, result);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

#endif // VESSARO_TEST_FUZZ_FUZZ_WALLET_FILE_H
