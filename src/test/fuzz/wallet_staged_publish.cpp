// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <test/fuzz/byte_reader.h>
#include <test/fuzz/fuzz_refusing_fs.h>
#include <test/fuzz/fuzz_scratch.h>
#include <util/fs.h>
#include <util/translation.h>
#include <wallet/walletstage.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace {

using namespace wallet;

void WriteFile(const fs::path& path, const std::string& bytes) { FuzzScratch::WriteBytes(path, bytes); }

std::optional<std::string> ReadFile(const fs::path& path) { return FuzzScratch::ReadRegularFile(path); }

std::string Bytes(ByteReader& reader, size_t at_most)
{
    std::string bytes;
    const uint32_t size{1 + reader.Below(at_most)};
    for (uint32_t i = 0; i < size; ++i) bytes += static_cast<char>(reader.Byte());
    return bytes;
}

/** What stands at a place: nothing, an empty folder, a folder holding the data file, or a file. */
enum class Place { Nothing, EmptyFolder, FolderWithOthers, FolderWithWallet, File };

void Lay(const fs::path& path, Place place, const std::string& bytes)
{
    switch (place) {
    case Place::Nothing:
        return;
    case Place::EmptyFolder:
        fs::create_directories(path);
        return;
    case Place::FolderWithOthers:
        fs::create_directories(path);
        WriteFile(path / "notes.txt", bytes);
        return;
    case Place::FolderWithWallet:
        fs::create_directories(path);
        WriteFile(path / "wallet.dat", bytes);
        return;
    case Place::File:
        WriteFile(path, bytes);
        return;
    }
}

/** A user's own things beside the wallet under names like the program's hidden ones: a folder
 *  named and marked like a staged wallet (its mark's text naming a live process, a dead one or
 *  none) that also holds a file of the user's, and a file named like a hidden copy. */
std::vector<fs::path> LayLookAlikes(const fs::path& walletdir, ByteReader& reader)
{
    std::vector<fs::path> laid;
    const uint32_t count{reader.Below(3)};
    for (uint32_t i = 0; i < count; ++i) {
        const std::string pid{reader.Bool() ? "1" : std::to_string(0x3fffff00 + reader.Below(200))};
        switch (reader.Below(3)) {
        case 0: {
            const fs::path folder{walletdir / PathFromUtf8String(".w.staged-" + pid + "-0000000" + std::to_string(i))};
            fs::create_directories(folder);
            WriteFile(folder / STAGED_WALLET_MARK, "staged wallet of process " + pid + "\n" +
                                                       (reader.Bool() ? "whole, to be put in place as w\n" : ""));
            WriteFile(folder / "notes.txt", "the user's notes " + std::to_string(i));
            laid.push_back(folder / STAGED_WALLET_MARK);
            laid.push_back(folder / "notes.txt");
            break;
        }
        case 1: {
            const fs::path file{walletdir / PathFromUtf8String(".w.vx-000000000000000" + std::to_string(i) + ".part")};
            WriteFile(file, "the user's file " + std::to_string(i));
            laid.push_back(file);
            break;
        }
        default: {
            const fs::path file{walletdir / PathFromUtf8String(".w.staged-" + pid + "-1111111" + std::to_string(i))};
            WriteFile(file, "a user's file named like a staged folder");
            laid.push_back(file);
        }
        }
    }
    return laid;
}

} // namespace

// A new wallet made in its staged folder and published under a name, while the name stands empty,
// holds a folder (empty, with other files, or with a data file) or a file, as it was before the
// making began or as another maker left it between the making and the publication: the
// publication never replaces anything that stands where the data file goes, and when it answers
// success the data file there is the one that was made. The file system may refuse unnamed files
// and renames that cannot replace (the program's other ways are taken), and a user's things
// beside the wallet, named like the program's hidden ones, are left exactly as they were.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ByteReader reader{data, size};
    const fs::path walletdir{FuzzScratch::MakeDir("staged_publish_")};
    const fs::path wallet_path{walletdir / "w"};
    const uint32_t refusals{reader.Below(4)};
    refusing_fs::Set({.unnamed_files = (refusals & 1) != 0, .rename_flags = (refusals & 2) != 0});
    std::vector<std::pair<fs::path, std::optional<std::string>>> users;
    for (const fs::path& path : LayLookAlikes(walletdir, reader)) users.emplace_back(path, ReadFile(path));
    const auto before{static_cast<Place>(reader.Below(5))};
    const std::string old_bytes{Bytes(reader, 64)};
    Lay(wallet_path, before, old_bytes);
    {
        // As a creation does first: what earlier makers left for the name is settled.
        RemoveStagedLeftovers(wallet_path);
        bilingual_str error;
        std::optional<StagedWallet> staged{StagedWallet::Begin(wallet_path, error)};
        if (!staged) __builtin_trap();
        const std::string made{Bytes(reader, 64)};
        WriteFile(staged->Folder() / "wallet.dat", made);

        // Another maker, between the making and the publication.
        std::error_code ec;
        const fs::file_status now{fs::symlink_status(wallet_path, ec)};
        const auto intruder{static_cast<Place>(reader.Below(5))};
        const std::string intruder_bytes{Bytes(reader, 64)};
        if (now.type() == fs::file_type::not_found) {
            Lay(wallet_path, intruder, intruder_bytes);
        } else if (fs::is_directory(now) && intruder == Place::File && !fs::exists(wallet_path / "wallet.dat")) {
            WriteFile(wallet_path / "wallet.dat", intruder_bytes);
        }

        // What the publication must leave alone: anything at the name for a new folder, the data
        // file for a folder that stood before.
        const bool into_folder{before == Place::EmptyFolder || before == Place::FolderWithOthers || before == Place::FolderWithWallet};
        const fs::path data_file{wallet_path / "wallet.dat"};
        const bool occupied{into_folder ? fs::symlink_status(data_file, ec).type() != fs::file_type::not_found
                                        : fs::symlink_status(wallet_path, ec).type() != fs::file_type::not_found};
        const std::optional<std::string> standing{ReadFile(into_folder ? data_file : wallet_path)};
        const std::optional<std::string> standing_inside{ReadFile(data_file)};

        const bool published{staged->Publish(error)};
        if (occupied) {
            if (published) __builtin_trap();
            if (ReadFile(into_folder ? data_file : wallet_path) != standing) __builtin_trap();
            if (ReadFile(data_file) != standing_inside) __builtin_trap();
        } else {
            if (!published || ReadFile(data_file) != made) __builtin_trap();
        }
    }
    refusing_fs::Set({});
    for (const auto& [path, content] : users) {
        if (ReadFile(path) != content) __builtin_trap();
    }
    std::error_code ec;
    std::filesystem::remove_all(walletdir, ec);
    return 0;
}
