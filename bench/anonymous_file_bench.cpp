// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// A copy published over an existing file, as backupwallet does over an older backup, against the bare
// way of writing the same bytes under a temporary name, syncing them, renaming over the file and syncing
// the folder, in the same run. Both ways of the copy: unnamed (linked into place) and under a hidden
// name (file systems without unnamed files), each with its hidden names recorded.

#include "bench_compare.h"
#include <test/lib/scratch_dir.h>
#include <util/anonymousfile.h>
#include <util/fs.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

namespace {

constexpr size_t COPY_BYTES{64 * 1024};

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

void AnonymousFileReplace(benchmark::State& state)
{
    const bool unnamed{state.range(0) != 0};
    ScratchDir dir;
    util::AnonymousFile::SetRecordFolder(dir / "records");
    const std::vector<unsigned char> input{bench::PatternInput(COPY_BYTES)};
    const std::span<const std::byte> bytes{std::as_bytes(std::span{input})};
    fs::create_directory(dir / "ours");
    fs::create_directory(dir / "bare");
    PublishedReplace(dir / "ours" / "backup.dat", bytes, unnamed);
    BareReplace(dir / "bare" / "backup.dat", bytes);
    bench::CompareWithReference(
        state, COPY_BYTES,
        [&] { PublishedReplace(dir / "ours" / "backup.dat", bytes, unnamed); },
        [&] { BareReplace(dir / "bare" / "backup.dat", bytes); });
    util::AnonymousFile::SetRecordFolder({});
}
BENCHMARK(AnonymousFileReplace)->ArgName("unnamed")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(200);

} // namespace
