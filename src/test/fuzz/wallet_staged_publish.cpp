// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <test/fuzz/byte_reader.h>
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

namespace {

using namespace wallet;

void WriteFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream file{path, std::ios::binary | std::ios::trunc};
    file << bytes;
}

std::optional<std::string> ReadFile(const fs::path& path)
{
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(path, ec))) return std::nullopt;
    std::ifstream file{path, std::ios::binary};
    return std::string{std::istreambuf_iterator<char>{file}, std::istreambuf_iterator<char>{}};
}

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

} // namespace

// A new wallet made in its staged folder and published under a name, while the name stands empty,
// holds a folder (empty, with other files, or with a data file) or a file, as it was before the
// making began or as another maker left it between the making and the publication: the
// publication never replaces anything that stands where the data file goes, and when it answers
// success the data file there is the one that was made.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ByteReader reader{data, size};
    const fs::path walletdir{FuzzScratch::MakeDir("staged_publish_")};
    const fs::path wallet_path{walletdir / "w"};
    const auto before{static_cast<Place>(reader.Below(5))};
    const std::string old_bytes{Bytes(reader, 64)};
    Lay(wallet_path, before, old_bytes);
    {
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
    std::error_code ec;
    std::filesystem::remove_all(walletdir, ec);
    return 0;
}
