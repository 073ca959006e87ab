// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <common/args.h>
#include <test/fuzz/byte_reader.h>
#include <test/fuzz/fuzz_scratch.h>
#include <test/fuzz/fuzz_wallet_file.h>
#include <util/fs.h>
#include <wallet/wallet_migrate.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <system_error>

namespace {

using namespace wallet;

/** Steps of the paths a mark gives: plain names, the folder's own files, and the steps out of a folder. */
constexpr std::array<std::string_view, 12> STEPS{"..", ".", "victim", "victim.migration-copy", "x.bak", "w",
                                                 "wallet.dat", "wallets", "w_watchonly", "", "\\", " "};
/** The labels of a migration mark's lines, and one no mark has. */
constexpr std::array<std::string_view, 4> LABELS{"backup", "side", "legacy wallet migration of", "other"};

/** One to four steps joined as a path, absolute now and then. */
std::string NameFrom(ByteReader& reader)
{
    std::string name{reader.Below(8) == 0 ? "/" : ""};
    const uint32_t steps{1 + reader.Below(4)};
    for (uint32_t i = 0; i < steps; ++i) {
        if (i > 0) name += "/";
        name += STEPS[reader.Below(STEPS.size())];
    }
    return name;
}

void WriteFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream file{path, std::ios::binary | std::ios::trunc};
    file << bytes;
}

/** Every file under `dir` with its bytes (folders as empty entries), its own folder left out. */
std::map<std::string, std::string> Contents(const fs::path& dir, const fs::path& skip)
{
    std::map<std::string, std::string> contents;
    std::error_code ec;
    for (auto it{fs::recursive_directory_iterator(dir, ec)}; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path path{it->path()};
        if (path == skip) {
            it.disable_recursion_pending();
            continue;
        }
        std::string bytes;
        if (it->is_regular_file(ec)) {
            std::ifstream file{path, std::ios::binary};
            bytes.assign(std::istreambuf_iterator<char>{file}, std::istreambuf_iterator<char>{});
        }
        contents.emplace(PathToUtf8String(path.lexically_relative(dir)), std::move(bytes));
    }
    return contents;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    InitWalletFileFuzzing();
    return 0;
}

// The recovery of an interrupted migration read from a mark whose lines come from the input (the
// backup it names, its side wallets, lines of no label), with files beside the wallets folder that
// such names could reach: whatever the mark says, nothing outside the wallets folder is removed,
// changed or made.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ByteReader reader{data, size};
    const fs::path root{FuzzScratch::MakeDir("migration_marks_")};
    const fs::path walletdir{root / "wallets"};
    const fs::path wallet{walletdir / "w"};
    fs::create_directories(wallet);
    // What a name leading out of the wallets folder would meet.
    WriteFile(root / "victim", "not a wallet");
    WriteFile(root / "victim.migration-copy", "not a copy");
    WriteFile(root / "x.bak", "not a backup");
    WriteFile(root / "wallet.dat.migration-copy", "not a copy");
    fs::create_directories(root / "w_watchonly");
    WriteFile(root / "w_watchonly" / "wallet.dat", "not a side wallet");
    const std::map<std::string, std::string> outside{Contents(root, walletdir)};

    // The mark of a migration of the wallet's data file, with the input's lines after its first.
    const bool bare_name{reader.Bool()};
    std::string mark{"legacy wallet migration of wallet.dat\n"};
    const uint32_t lines{reader.Below(5)};
    for (uint32_t i = 0; i < lines; ++i) {
        mark += std::string{LABELS[reader.Below(LABELS.size())]} + " " + NameFrom(reader) + "\n";
    }
    WriteFile(wallet / "wallet.dat.migration", mark);
    if (reader.Bool()) WriteFile(wallet / "wallet.dat.migration-copy", "a copy");
    if (reader.Bool()) {
        fs::create_directories(wallet / "wallet.dat.migrating");
        WriteFile(wallet / "wallet.dat.migrating" / ".migration-staging", "staging folder of the migration of w\n");
    }

    g_process_args.ForceSetOption("-walletdir", PathToUtf8String(walletdir));
    (void)RecoverInterruptedMigration(bare_name ? "w" : "./w", /*chain=*/nullptr, /*context=*/nullptr, /*wait=*/false);
    if (Contents(root, walletdir) != outside) __builtin_trap();

    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
