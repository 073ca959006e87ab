// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <common/args.h>
#include <test/fuzz/byte_reader.h>
#include <test/fuzz/fuzz_scratch.h>
#include <test/fuzz/fuzz_wallet_file.h>
#include <util/fs.h>
#include <wallet/wallet_migrate.h>
#include <wallet/walletdb.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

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

/** The token a migration wrote into its mark and into the side wallets it made, and another. */
constexpr std::array<std::string_view, 2> TOKENS{"7f3e9a1c5b2d4e60", "0c1d2e3f4a5b6c7d"};
/** Folders of the wallets folder named like side wallets: the two of the migration of "w", and
 *  one of another wallet's. */
constexpr std::array<std::string_view, 3> SIDE_FOLDERS{"w_watchonly", "w_solvables", "x_watchonly"};
/** What a `made` line may name: the migration's side wallets, another wallet's, paths out of the
 *  wallets folder, and the wallet itself. */
constexpr std::array<std::string_view, 6> MADE_NAMES{"w_watchonly", "w_solvables", "x_watchonly", "../w_watchonly",
                                                    "w", "w_solvables/.."};
constexpr const char* SIDE_MARK{".migration-side"};
constexpr std::string_view USER_BYTES{"the user's own notes\n"};

std::string ReadAll(const fs::path& path)
{
    std::ifstream in{path, std::ios::binary};
    return {std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{}};
}

/** The bytes of an SQLite wallet file made here once: empty (as a migration makes a side wallet),
 *  or holding a private key record. */
std::string WalletFileBytes(bool with_key)
{
    const fs::path dir{FuzzScratch::MakeDir(with_key ? "keyed_wallet_" : "empty_wallet_")};
    DatabaseOptions options;
    options.must_create = true;
    options.required_format = DatabaseFileFormat::Sqlite;
    options.unsafe_sync = true;
    DatabaseStatus status;
    bilingual_str error;
    auto database{OpenWalletDatabase(dir, options, status, error)};
    if (!database) __builtin_trap();
    if (with_key) {
        auto batch{database->CreateBatch()};
        if (!batch->Write(std::make_pair(DBKeys::KEY, std::string{"a public key"}), std::string{"its private key"})) {
            __builtin_trap();
        }
    }
    database->CloseFile();
    database.reset();
    std::string bytes{ReadAll(dir / "wallet.dat")};
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return bytes;
}

const std::string& EmptyWallet()
{
    static const std::string bytes{WalletFileBytes(false)};
    return bytes;
}

const std::string& KeyedWallet()
{
    static const std::string bytes{WalletFileBytes(true)};
    return bytes;
}

/** The first page of a Berkeley DB btree file: what the legacy wallet's file looks like. */
std::string LegacyFileBytes()
{
    std::string bytes(4096, '\0');
    const uint32_t magic{0x00053162};
    for (int i = 0; i < 4; ++i) bytes[12 + i] = static_cast<char>((magic >> (8 * i)) & 0xff);
    bytes[20] = 'L';
    return bytes;
}

/** How the input lays out a folder named like a side wallet. */
struct SideFolder {
    std::string name;
    bool made{false};
    /** A link leading out of the wallets folder to a folder that looks like the migration's. */
    bool link_out{false};
    /** The token its own mark holds on a whole `made` line, if any. */
    std::optional<std::string> token;
    /** Whether its mark holds no whole `made` line (none, or one cut short). */
    bool mark_without_made{true};
    bool has_mark{false};
    bool user_file{false};
    bool keyed{false};
    bool only_mark{false};
    std::map<std::string, std::string> before;
};

/** The mark a migration writes into a side wallet it made: whole with a token, without its
 *  `made` line, or cut short. */
void LaySideFolder(ByteReader& reader, SideFolder& side, const fs::path& dir, const std::string& path_line)
{
    const uint32_t mark_kind{reader.Below(5)};
    const std::string of{"side wallet of the migration of " + path_line + "\n"};
    if (mark_kind == 1 || mark_kind == 2) {
        side.token = std::string{TOKENS[mark_kind - 1]};
        WriteFile(dir / SIDE_MARK, of + "made " + *side.token + "\n");
        side.mark_without_made = false;
    } else if (mark_kind == 3) {
        WriteFile(dir / SIDE_MARK, of);
    } else if (mark_kind == 4) {
        const std::string whole{of + "made " + std::string{TOKENS[0]} + "\n"};
        WriteFile(dir / SIDE_MARK, whole.substr(0, reader.Below(whole.size())));
    }
    side.has_mark = mark_kind != 0;
    const uint32_t wallet{reader.Below(3)};
    if (wallet == 1) WriteFile(dir / "wallet.dat", EmptyWallet());
    if (wallet == 2) WriteFile(dir / "wallet.dat", KeyedWallet());
    side.keyed = wallet == 2;
    if (reader.Bool()) WriteFile(dir / "wallet.dat-journal", "");
    side.user_file = reader.Bool();
    if (side.user_file) WriteFile(dir / "notes.txt", std::string{USER_BYTES});
}

std::string Identity(const fs::path& dir)
{
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0) return "1:1";
    return std::to_string(static_cast<uint64_t>(st.st_dev)) + ":" + std::to_string(static_cast<uint64_t>(st.st_ino));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    InitWalletFileFuzzing();
    (void)EmptyWallet();
    (void)KeyedWallet();
    return 0;
}

// The recovery of an interrupted migration read from a mark whose lines come from the input: the
// backup it names, its side wallets, lines of no label, and the lines of the current form (what
// was migrated, its canonical path, the side wallets made with their folders' identity and token),
// with folders named like side wallets whose own marks hold that token or another, or none, holding
// a user's file or a wallet with keys, and files beside the wallets folder that such names could
// reach. Whatever the marks say: nothing outside the wallets folder is removed, changed or made; a
// folder named like a side wallet goes only when it is one of this migration's names, holds nothing
// but what the migration makes, and its own mark holds the token the main mark gives that name (or,
// listed as free, it holds nothing but a mark without a token); a user's file stays; the legacy
// file stays as it was.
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

    // The mark of a migration of the wallet's data file, with the input's lines after its first.
    const bool bare_name{reader.Bool()};
    std::string mark{"legacy wallet migration of wallet.dat\n"};
    std::vector<std::string> listed_free;
    const uint32_t lines{reader.Below(5)};
    for (uint32_t i = 0; i < lines; ++i) {
        const std::string_view label{LABELS[reader.Below(LABELS.size())]};
        const std::string name{NameFrom(reader)};
        if (label == "side") listed_free.push_back(name);
        mark += std::string{label} + " " + name + "\n";
    }
    const bool copy{reader.Bool()};
    const bool staging{reader.Bool()};

    // The current form: what was migrated, and the canonical path, right or wrong or out of the folder.
    const std::string right_path{PathToUtf8String(fs::weakly_canonical(wallet))};
    const std::array<std::string, 3> paths{right_path, PathToUtf8String(walletdir / "x"), PathToUtf8String(root / "w")};
    const uint32_t kind{reader.Below(4)};
    if (kind == 1) mark += "kind folder\n";
    if (kind == 2) mark += "kind file\n";
    if (kind == 3) mark += "kind link\n";
    const uint32_t path_choice{reader.Below(4)};
    const std::string path_line{path_choice == 0 ? right_path : paths[path_choice - 1]};
    if (path_choice != 0) mark += "path " + path_line + "\n";
    const bool legacy{reader.Bool()};
    const std::string legacy_bytes{LegacyFileBytes()};
    if (legacy) WriteFile(wallet / "wallet.dat", legacy_bytes);

    // The folders named like side wallets, made before the mark that records their identity.
    std::vector<SideFolder> sides;
    for (const std::string_view name : SIDE_FOLDERS) {
        SideFolder& side{sides.emplace_back()};
        side.name = name;
        const uint32_t how{reader.Below(4)};
        if (how == 0) continue;
        const fs::path dir{walletdir / PathFromUtf8String(side.name)};
        side.link_out = how == 3;
        const fs::path real{side.link_out ? root / PathFromUtf8String("linked_" + side.name) : dir};
        fs::create_directories(real);
        if (side.link_out) fs::create_directory_symlink(real, dir);
        side.made = true;
        LaySideFolder(reader, side, real, path_line);
        side.before = Contents(dir, fs::path{});
        side.only_mark = side.before.empty() || (side.before.size() == 1 && side.before.contains(std::string{SIDE_MARK}));
    }
    // The side wallets the mark records as made: each of a folder's identity or another, with the
    // token or another.
    std::vector<std::pair<std::string, std::string>> made_lines;
    const uint32_t made_count{reader.Below(5)};
    for (uint32_t i = 0; i < made_count; ++i) {
        const std::string name{MADE_NAMES[reader.Below(MADE_NAMES.size())]};
        const bool right_identity{reader.Bool()};
        const std::string token{TOKENS[reader.Below(TOKENS.size())]};
        const std::string identity{right_identity ? Identity(walletdir / PathFromUtf8String(name)) : "7:12345"};
        made_lines.emplace_back(name, token);
        mark += "made " + identity + " " + token + " " + name + "\n";
    }
    WriteFile(wallet / "wallet.dat.migration", mark);
    if (copy) WriteFile(wallet / "wallet.dat.migration-copy", "a copy");
    if (staging) {
        fs::create_directories(wallet / "wallet.dat.migrating");
        WriteFile(wallet / "wallet.dat.migrating" / ".migration-staging", "staging folder of the migration of w\n");
    }
    const std::map<std::string, std::string> outside{Contents(root, walletdir)};

    g_process_args.ForceSetOption("-walletdir", PathToUtf8String(walletdir));
    (void)RecoverInterruptedMigration(bare_name ? "w" : "./w", /*chain=*/nullptr, /*context=*/nullptr, /*wait=*/false);
    if (Contents(root, walletdir) != outside) __builtin_trap();
    if (legacy && ReadAll(wallet / "wallet.dat") != legacy_bytes) __builtin_trap();

    std::error_code ec;
    for (const SideFolder& side : sides) {
        if (!side.made) continue;
        const fs::path dir{walletdir / PathFromUtf8String(side.name)};
        const fs::file_status st{fs::symlink_status(dir, ec)};
        if (side.link_out) {
            if (!fs::is_symlink(st)) __builtin_trap();
            continue;
        }
        if (fs::is_directory(st)) {
            // Kept: as it was, or without its mark.
            std::map<std::string, std::string> without_mark{side.before};
            without_mark.erase(std::string{SIDE_MARK});
            const std::map<std::string, std::string> now{Contents(dir, fs::path{})};
            if (now != side.before && now != without_mark) __builtin_trap();
            continue;
        }
        if (st.type() != fs::file_type::not_found) __builtin_trap();
        // Removed: it must have been the migration's, by its token or as a folder listed free that
        // held nothing with a token.
        const bool ours{side.name == "w_watchonly" || side.name == "w_solvables"};
        const bool token_held{side.token && std::any_of(made_lines.begin(), made_lines.end(), [&](const auto& line) {
                                  return line.first == side.name && line.second == *side.token;
                              })};
        const bool free_and_bare{side.only_mark && side.mark_without_made &&
                                 std::find(listed_free.begin(), listed_free.end(), side.name) != listed_free.end()};
        if (!ours || side.user_file || side.keyed || !(token_held || free_and_bare)) __builtin_trap();
    }

    std::filesystem::remove_all(root, ec);
    return 0;
}
