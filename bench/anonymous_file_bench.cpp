// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// A copy published over an existing file, as backupwallet does over an older backup, against the bare
// way of writing the same bytes under a temporary name, syncing them, renaming over the file and syncing
// the folder, in the same run. Both ways of the copy: unnamed (linked into place) and under a hidden
// name (file systems without unnamed files), each with its hidden names recorded. What a sync costs is
// what the disk takes to make it last: the copies are made in the system's temporary folder (disk:0,
// which may be memory), or in a folder made in the working folder (disk:1, where the build tree is); the
// label names the file system. A copy of 64 KiB, and one the size of a large legacy wallet.

#include "bench_compare.h"
#include <test/lib/scratch_dir.h>
#include <util/anonymousfile.h>
#include <util/fs.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstddef>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

void SyncFolder(const fs::path& folder)
{
    const int fd{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (fd < 0 || ::fsync(fd) != 0) throw std::runtime_error("folder sync");
    ::close(fd);
}

void BareReplace(const fs::path& dest, std::span<const std::byte> bytes)
{
    const fs::path temp{dest.parent_path() / "bare.tmp"};
    const int fd{::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fdatasync(fd) != 0) {
        throw std::runtime_error("bare write");
    }
    ::close(fd);
    if (::rename(temp.c_str(), dest.c_str()) != 0) throw std::runtime_error("bare rename");
    SyncFolder(dest.parent_path());
}

void PublishedReplace(const fs::path& dest, std::span<const std::byte> bytes, bool unnamed)
{
    std::optional<util::AnonymousFile> file{util::AnonymousFile::Create(dest, unnamed)};
    if (!file || !file->Write(bytes) || !file->Publish(util::AnonymousFile::Publication::Replace)) {
        throw std::runtime_error("publication");
    }
}

std::string FileSystemOf(const fs::path& folder)
{
    struct statfs st;
    if (::statfs(folder.c_str(), &st) != 0) return "unknown file system";
    switch (st.f_type) {
    case TMPFS_MAGIC: return "tmpfs";
    case EXT4_SUPER_MAGIC: return "ext4";
    case XFS_SUPER_MAGIC: return "xfs";
    case BTRFS_SUPER_MAGIC: return "btrfs";
    default: return "file system 0x" + std::to_string(static_cast<unsigned long>(st.f_type));
    }
}

void AnonymousFileReplace(benchmark::State& state)
{
    const bool unnamed{state.range(0) != 0};
    const bool on_disk{state.range(1) != 0};
    const size_t copy_bytes{static_cast<size_t>(state.range(2)) * 1024};
    std::optional<ScratchDir> made;
    if (on_disk) {
        made.emplace("anonymous_file_bench_", fs::current_path());
    } else {
        made.emplace();
    }
    const ScratchDir& dir{*made};
    state.SetLabel(FileSystemOf(dir.path()));
    util::AnonymousFile::SetRecordFolder(dir / "records");
    const std::vector<unsigned char> input{bench::PatternInput(copy_bytes)};
    const std::span<const std::byte> bytes{std::as_bytes(std::span{input})};
    fs::create_directory(dir / "ours");
    fs::create_directory(dir / "bare");
    PublishedReplace(dir / "ours" / "backup.dat", bytes, unnamed);
    BareReplace(dir / "bare" / "backup.dat", bytes);
    bench::CompareWithReference(
        state, copy_bytes,
        [&] { PublishedReplace(dir / "ours" / "backup.dat", bytes, unnamed); },
        [&] { BareReplace(dir / "bare" / "backup.dat", bytes); });
    util::AnonymousFile::SetRecordFolder({});
}
BENCHMARK(AnonymousFileReplace)
    ->ArgNames({"unnamed", "disk", "kib"})
    ->Args({1, 0, 64})
    ->Args({0, 0, 64})
    ->Args({1, 1, 64})
    ->Args({0, 1, 64})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);
BENCHMARK(AnonymousFileReplace)
    ->ArgNames({"unnamed", "disk", "kib"})
    ->Args({1, 1, 15 * 1024})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

} // namespace
