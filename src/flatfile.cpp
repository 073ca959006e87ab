// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <flatfile.h>

#include <logging.h>
#include <tinyformat.h>
#include <util/fs_helpers.h>

#include <stdexcept>
#include <system_error>

// Turns a file number and offset into a numbered file on disk, and opens, extends or commits that
// file. Allocate and Flush both reach the disk through Open, so a missing file or directory is
// created by whichever runs first. Each operation closes the handle it opened on its success and
// failure paths alike, while a direct caller of Open must close its own. Failures are logged and
// reported through the return value; only the constructor throws.
std::string FlatFilePos::ToString() const
{
    return tinyformat::formatString("FlatFilePos(nFile=%i, nPos=%i)", nFile, nPos);
}

FlatFileSeq::FlatFileSeq(fs::path dir, const char* prefix, uint64_t chunk_size)
    : m_dir{std::move(dir)}, m_prefix{prefix}, m_chunk_size{chunk_size}
{
    // Allocate divides by the chunk size, so zero must never get past construction.
    if (chunk_size == 0) throw std::invalid_argument("chunk_size must be positive");
}

fs::path FlatFileSeq::FileName(const FlatFilePos& pos) const
{
    // The number is padded to at least five digits: prefix "blk" and file 7 give "blk00007.dat".
    return m_dir / PathFromUtf8String(tinyformat::formatString("%s%05u.dat", m_prefix, pos.nFile));
}

FILE* FlatFileSeq::Open(const FlatFilePos& pos, bool read_only) const
{
    if (pos.IsNull()) return nullptr;
    const fs::path path{FileName(pos)};
    const fs::path parent{path.parent_path()};
    std::error_code ec;
    // A symbolic link to a directory is a valid blocks directory; creating "through" it would fail.
    if (!(fs::is_symlink(parent, ec) && fs::is_directory(parent, ec))) {
        fs::create_directories(parent, ec);
    }
    FILE* file = fsbridge::fopen(path, read_only ? "rb" : "rb+");
    // "rb+" keeps existing contents but cannot create a file; "wb+" creates one but empties
    // whatever is there, so it has to come second.
    if (file == nullptr && !read_only) file = fsbridge::fopen(path, "wb+");
    if (file == nullptr) {
        LogError("Unable to open file %s", PathToUtf8String(path));
        return nullptr;
    }
    if (pos.nPos != 0 && std::fseek(file, static_cast<long>(pos.nPos), SEEK_SET) != 0) {
        LogError("Unable to seek to position %u of %s", pos.nPos, PathToUtf8String(path));
        if (std::fclose(file) != 0) LogError("Unable to close file %s", PathToUtf8String(path));
        return nullptr;
    }
    return file;
}

size_t FlatFileSeq::Allocate(const FlatFilePos& pos, size_t add_size, bool& out_of_space) const
{
    out_of_space = false;

    // Widened to 64 bits so that the sums below do not wrap at the 32-bit range of nPos.
    const uint64_t offset{pos.nPos};
    // Both counts round up. With chunks of 100, offset 250 and add_size 100, old is 3 and new is
    // 4, so the file grows to 400 and inc_size is 150, measured from the offset. With add_size 50
    // both are 3 and nothing is done.
    const uint64_t old_chunks = (offset + m_chunk_size - 1) / m_chunk_size;
    const uint64_t new_chunks = (offset + add_size + m_chunk_size - 1) / m_chunk_size;
    if (new_chunks <= old_chunks) return 0;

    const uint64_t new_size = new_chunks * m_chunk_size;
    const uint64_t inc_size = new_size - offset;

    if (!HasFreeDiskSpace(m_dir, inc_size)) {
        out_of_space = true;
        return 0;
    }

    FILE* file = Open(pos);
    if (file == nullptr) return 0;

    LogDebug(VXLog::VALIDATION, "Pre-allocating up to position 0x%x in %s%05u.dat\n", new_size, m_prefix, pos.nFile);
    AllocateFileRange(file, offset, inc_size);
    // Buffered writes may fail only at close, so an error here means the space cannot be counted
    // as reserved.
    if (std::fclose(file) != 0) {
        LogError("Cannot close file %s%05u.dat after extending it with %u bytes", m_prefix, pos.nFile, inc_size);
        return 0;
    }
    return static_cast<size_t>(inc_size);
}

bool FlatFileSeq::Flush(const FlatFilePos& pos, bool finalize) const
{
    // Opened at offset 0 because nPos serves here only as the length to cut to.
    FILE* file = Open(FlatFilePos{pos.nFile, 0});
    if (file == nullptr) {
        LogError("%s: failed to open file %d\n", "Flush", pos.nFile);
        return false;
    }
    // Truncation precedes the commit so that the shortened length is what reaches the disk.
    if (finalize && !TruncateFileTo(file, pos.nPos)) {
        LogError("%s: failed to truncate file %d\n", "Flush", pos.nFile);
        if (std::fclose(file) != 0) LogError("Failed to close file %d", pos.nFile);
        return false;
    }
    if (!FileCommit(file)) {
        LogError("%s: failed to commit file %d\n", "Flush", pos.nFile);
        if (std::fclose(file) != 0) LogError("Failed to close file %d", pos.nFile);
        return false;
    }
    // A file just created exists after a crash only once its directory entry is on disk too.
    if (!DirectoryCommit(m_dir)) {
        LogError("%s: failed to commit directory of file %d\n", "Flush", pos.nFile);
        if (std::fclose(file) != 0) LogError("Failed to close file %d", pos.nFile);
        return false;
    }
    if (std::fclose(file) != 0) {
        LogError("Failed to close file %d after flush", pos.nFile);
        return false;
    }
    return true;
}
