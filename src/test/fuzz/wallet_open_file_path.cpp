// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Whether a path leads to the file a wallet database holds open, for paths the input chooses: the
// file's own path and other spellings of it, a hard link, a symbolic link, the file moved away (its
// new path, and the old one with nothing there), a copy, and a file of a second file system whose
// inode number is that of the open file (by its path and through a link). A file is its device and
// inode: a path leads to the open file exactly when the file at it has both.
//
// Each input mounts two fresh tmpfs file systems, in a mount namespace of the process's own (so that
// nothing is left mounted when it ends): inode numbers on a fresh one run from its first file on, so
// a file of the second with the open file's number is made by making files until one has it. Where
// the process cannot have its own mounts (no privilege), both folders are on one file system and
// the files of the same inode number on another device are left out.

#include <chainparams.h>
#include <streams.h>
#include <test/fuzz/byte_reader.h>
#include <test/fuzz/fuzz_scratch.h>
#include <util/chaintype.h>
#include <util/fs.h>
#include <util/translation.h>
#include <wallet/db.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace wallet;
using Node = std::pair<uint64_t, uint64_t>;

bool g_own_mounts{false};

std::optional<Node> NodeOf(const fs::path& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return Node{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

/** A folder with a fresh file system of its own mounted on it (or a plain folder without mounts). */
class FreshFolder
{
public:
    explicit FreshFolder(const fs::path& path) : m_path{path}
    {
        std::error_code ec;
        fs::create_directories(m_path, ec);
        if (g_own_mounts && ::mount("vessaro-fuzz", m_path.c_str(), "tmpfs", 0, "size=64m,mode=0700") != 0) __builtin_trap();
    }
    ~FreshFolder()
    {
        std::error_code ec;
        if (g_own_mounts) {
            if (::umount2(m_path.c_str(), MNT_DETACH) != 0) __builtin_trap();
        } else {
            fs::remove_all(m_path, ec);
        }
    }
    FreshFolder(const FreshFolder&) = delete;
    FreshFolder& operator=(const FreshFolder&) = delete;
    const fs::path& Path() const { return m_path; }

private:
    fs::path m_path;
};

/** A file of `folder` whose inode number is `inode`, made by making files there until one gets it;
 *  nothing once the numbers have passed it. */
std::optional<fs::path> FileWithInode(const fs::path& folder, uint64_t inode)
{
    for (int i = 0; i < 256; ++i) {
        const fs::path path{folder / PathFromUtf8String("twin" + std::to_string(i))};
        std::ofstream{path} << "another file";
        const std::optional<Node> node{NodeOf(path)};
        if (!node || node->second > inode) return std::nullopt;
        if (node->second == inode) return path;
    }
    return std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SelectChainParams(ChainKind::REGTEST);
    // Mounts of this process only, gone with it: none reaches the rest of the system.
    g_own_mounts = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    if (!g_own_mounts) std::fprintf(stderr, "No mounts of its own: files of the same inode on another device are left out\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ByteReader reader{data, size};
    const fs::path top{FuzzScratch::MakeDir("open_file_path_")};
    {
        const FreshFolder here{top / "here"};
        const FreshFolder other{top / "other"};
        DatabaseOptions options;
        options.must_create = true;
        options.required_format = reader.Bool() ? DatabaseFileFormat::Berkeley : DatabaseFileFormat::Sqlite;
        DatabaseStatus status;
        bilingual_str error;
        const fs::path dir{here.Path() / "w"};
        std::unique_ptr<WalletDatabase> database{OpenWalletDatabase(dir, options, status, error)};
        if (!database) __builtin_trap();
        {
            // A write, so that the file is open whatever the format opens lazily.
            std::unique_ptr<DatabaseBatch> batch{database->CreateBatch()};
            if (!batch || !batch->Write(std::string{"key"}, std::string{"value"})) __builtin_trap();
        }
        const fs::path file{dir / "wallet.dat"};
        const std::optional<Node> open{NodeOf(file)};
        if (!open) __builtin_trap();
        const auto check{[&](const fs::path& path) {
            if (database->PathLeadsToOpenFile(path) != (NodeOf(path) == open)) __builtin_trap();
        }};
        std::optional<fs::path> twin;
        if (g_own_mounts) twin = FileWithInode(other.Path(), open->second);
        std::error_code ec;
        const uint32_t checks{1 + reader.Below(6)};
        for (uint32_t i = 0; i < checks; ++i) {
            switch (reader.Below(8)) {
            case 0: check(file); break;
            case 1: check(dir / "." / "wallet.dat"); break;
            case 2:
                fs::create_hard_link(file, here.Path() / "hard.dat", ec);
                check(here.Path() / "hard.dat");
                break;
            case 3:
                fs::create_symlink("w/wallet.dat", here.Path() / "near.dat", ec);
                check(here.Path() / "near.dat");
                break;
            case 4:
                fs::copy_file(file, here.Path() / "copy.dat", fs::copy_options::overwrite_existing, ec);
                check(here.Path() / "copy.dat");
                break;
            case 5:
                if (twin) check(*twin);
                break;
            case 6:
                if (twin) {
                    fs::create_symlink(*twin, here.Path() / "far.dat", ec);
                    check(here.Path() / "far.dat");
                }
                break;
            case 7:
                // Moved away and back: the new path leads to it, the old one with nothing there does not.
                fs::rename(file, dir / "moved.dat", ec);
                if (ec) __builtin_trap();
                check(dir / "moved.dat");
                check(file);
                if (twin) {
                    // The other file system's file of the same number where the file was.
                    fs::create_symlink(*twin, file, ec);
                    check(file);
                    fs::remove(file, ec);
                }
                fs::rename(dir / "moved.dat", file, ec);
                if (ec) __builtin_trap();
                check(file);
                break;
            }
        }
        database.reset();
    }
    std::error_code ec;
    fs::remove_all(top, ec);
    return 0;
}
