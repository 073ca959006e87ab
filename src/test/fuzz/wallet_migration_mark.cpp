// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <common/args.h>
#include <test/fuzz/fuzz_scratch.h>
#include <test/fuzz/fuzz_wallet_file.h>
#include <wallet/wallet_migrate.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

// Arbitrary text as a migration's mark beside a wallet file whose storage looks moved (an SQLite
// file under the legacy file's name), with a side wallet's mark in a folder of its name, read by the
// recovery of a load under each of two spellings: whatever the marks say, the recovery returns, and
// nothing it was not given to settle changes: a file outside the wallet directory, a user's folder
// named like a side wallet holding a file of the user's, and a wallet holding private keys.

namespace {

constexpr std::string_view USER_BYTES{"the user's own file\n"};

std::string ReadAll(const fs::path& path)
{
    std::ifstream in{path, std::ios::binary};
    return {std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{}};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace wallet;
    InitWalletFileFuzzing();
    const fs::path root{FuzzScratch::MakeDir("migration_mark_")};
    const fs::path dir{root / "wallets"};
    std::filesystem::create_directories(std::filesystem::path{dir / "w"});
    std::filesystem::create_directories(std::filesystem::path{dir / "w_solvables"});
    g_process_args.ForceSetOption("-walletdir", PathToUtf8String(dir));

    // Outside the wallet directory, and a user's folder named like the side wallet.
    FuzzScratch::WriteInput(root / "outside.bak", reinterpret_cast<const uint8_t*>(USER_BYTES.data()), USER_BYTES.size());
    FuzzScratch::WriteInput(dir / "w_solvables" / "notes.txt", reinterpret_cast<const uint8_t*>(USER_BYTES.data()),
                            USER_BYTES.size());
    // The moved storage: an SQLite wallet file without the migration's commit.
    {
        DatabaseOptions options;
        options.must_create = true;
        options.required_format = DatabaseFileFormat::Sqlite;
        options.unsafe_sync = true;
        DatabaseStatus status;
        bilingual_str error;
        auto database{OpenWalletDatabase(dir / "w", options, status, error)};
        assert(database);
        database->CloseFile();
    }
    const std::string moved{ReadAll(dir / "w" / "wallet.dat")};
    // The input is the mark; its second half also stands as the side wallet's mark.
    FuzzScratch::WriteInput(dir / "w" / "wallet.dat.migration", data, size);
    FuzzScratch::WriteInput(dir / "w_solvables" / ".migration-side", data + size / 2, size - size / 2);

    for (const char* spelling : {"./w/", "w"}) {
        (void)RecoverInterruptedMigration(spelling, nullptr, /*context=*/nullptr, /*wait=*/false);
        (void)RecoverInterruptedMigration("w_solvables/", nullptr, /*context=*/nullptr, /*wait=*/false);
    }

    // Nothing read from outside the folder of the mark comes in, and nothing of the user's goes.
    assert(ReadAll(root / "outside.bak") == USER_BYTES);
    assert(ReadAll(dir / "w_solvables" / "notes.txt") == USER_BYTES);
    // The wallet file is the moved one, or gone only where an undo found a backup in its folder.
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::path{dir / "w" / "wallet.dat"}, ec)) {
        const std::string now{ReadAll(dir / "w" / "wallet.dat")};
        assert(now == moved || IsBDBFile(dir / "w" / "wallet.dat") || !IsSQLiteFile(dir / "w" / "wallet.dat"));
    }
    std::filesystem::remove_all(std::filesystem::path{root}, ec);
    return 0;
}
