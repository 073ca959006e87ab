// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <streams.h>

#include <logging.h>
#include <util/fs_helpers.h>
#include <util/syserror.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include <sys/types.h>

// Moves bytes between memory and a C file handle while tracking the absolute file position, and
// provides the growth step of the in-memory append buffer. With a key set, reads decode after
// fread and writes encode before fwrite, both using the tracked position as key offset, so the
// count must advance by exactly the bytes moved. Seeking sets the count anew or adjusts it.
// Without a handle, transfers and seeks throw, whereas flushing, committing, truncating and
// lowering priority return false.
AutoFile::AutoFile(std::FILE* file, const Obfuscation& obfuscation)
    : m_file{file}, m_obfuscation{obfuscation}
{
    if (m_file != nullptr) {
        const off_t pos = ftello(m_file);
        // A failed ftello, as on a pipe, leaves the position unset rather than 0, so keyed access
        // is refused instead of using a wrong key offset.
        if (pos >= 0) m_position = pos;
    }
}

void AutoFile::SetObfuscation(const Obfuscation& obfuscation)
{
    if (obfuscation && !m_position) throw StreamFailure("AutoFile::SetObfuscation: position unknown");
    m_obfuscation = obfuscation;
}

AutoFile::~AutoFile()
{
    if (m_file != nullptr && std::fclose(m_file) != 0) {
        LogError("Failed to close file: %s", SystemErrorText(errno));
    }
}

int AutoFile::fclose()
{
    std::FILE* file = m_file;
    // Cleared before closing so the destructor cannot close the handle a second time, even if this
    // close fails.
    m_file = nullptr;
    if (file == nullptr) return 0;
    return std::fclose(file);
}

size_t AutoFile::ReadRaw(std::span<std::byte> dst)
{
    if (m_file == nullptr) throw StreamFailure("AutoFile::read: file handle is nullptr");
    const size_t ret = dst.empty() ? 0 : std::fread(dst.data(), 1, dst.size(), m_file);
    if (m_obfuscation) {
        if (!m_position) throw StreamFailure("AutoFile::read: position unknown");
        // Decodes only the bytes that arrived, using the position from before the read. Four bytes
        // read at position 10 use key bytes 2 to 5, which is why the position moves only
        // afterwards.
        m_obfuscation(dst.first(ret), static_cast<size_t>(*m_position));
    }
    if (m_position) *m_position += static_cast<int64_t>(ret);
    return ret;
}

void AutoFile::read(std::span<std::byte> dst)
{
    if (ReadRaw(dst) != dst.size()) {
        throw StreamFailure(std::feof(m_file) ? "AutoFile::read: end of file" : "AutoFile::read: fread failed");
    }
}

void AutoFile::ignore(size_t n)
{
    if (m_file == nullptr) throw StreamFailure("AutoFile::ignore: file handle is nullptr");
    std::array<std::byte, 4096> buf;
    while (n > 0) {
        // Skipping reads and discards, so it also works where seeking does not and notices the end
        // of the file. Skipping 10000 bytes takes chunks of 4096, 4096 and 1808.
        const size_t chunk = std::min(n, buf.size());
        const size_t got = std::fread(buf.data(), 1, chunk, m_file);
        // Whatever was consumed moves the position, also when the chunk comes up short.
        if (m_position) *m_position += static_cast<int64_t>(got);
        if (got != chunk) {
            throw StreamFailure(std::feof(m_file) ? "AutoFile::ignore: end of file" : "AutoFile::ignore: fread failed");
        }
        n -= chunk;
    }
}

void AutoFile::write(std::span<const std::byte> src)
{
    if (m_file == nullptr) throw StreamFailure("AutoFile::write: file handle is nullptr");
    if (!m_obfuscation) {
        if (!src.empty() && std::fwrite(src.data(), 1, src.size(), m_file) != src.size()) {
            throw StreamFailure("AutoFile::write: write failed");
        }
        if (m_position) *m_position += static_cast<int64_t>(src.size());
        return;
    }
    // The source is const, so it is encoded in a scratch copy. Each write_buffer call advances the
    // position, which keeps the key aligned across chunks.
    std::array<std::byte, 4096> buf;
    while (!src.empty()) {
        const size_t chunk = std::min(src.size(), buf.size());
        std::copy_n(src.begin(), chunk, buf.begin());
        write_buffer(std::span{buf}.first(chunk));
        src = src.subspan(chunk);
    }
}

void AutoFile::write_buffer(std::span<std::byte> src)
{
    if (m_file == nullptr) throw StreamFailure("AutoFile::write_buffer: file handle is nullptr");
    if (m_obfuscation) {
        if (!m_position) throw StreamFailure("AutoFile::write_buffer: obfuscation position unknown");
        // Runs before the write, so the buffer is already changed if fwrite fails. Passing it in
        // again at the same position would XOR it back to plain bytes.
        m_obfuscation(src, static_cast<size_t>(*m_position));
    }
    if (!src.empty() && std::fwrite(src.data(), 1, src.size(), m_file) != src.size()) {
        throw StreamFailure("AutoFile::write_buffer: write failed");
    }
    if (m_position) *m_position += static_cast<int64_t>(src.size());
}

void AutoFile::seek(int64_t offset, int origin)
{
    if (m_file == nullptr) throw StreamFailure("AutoFile::seek: file handle is nullptr");
    if (fseeko(m_file, static_cast<off_t>(offset), origin) != 0) {
        throw StreamFailure(std::feof(m_file) ? "AutoFile::seek: end of file" : "AutoFile::seek: fseek failed");
    }
    if (origin == SEEK_SET) {
        // An absolute seek makes the position known again, whatever it was before.
        m_position = offset;
    } else if (origin == SEEK_CUR && m_position) {
        *m_position += offset;
    } else {
        // Reached for SEEK_END, and for SEEK_CUR when the old position is unknown; only the C
        // library can tell the result.
        const off_t pos = ftello(m_file);
        if (pos < 0) {
            // The handle has moved, so the old count no longer holds and is dropped before
            // throwing.
            m_position.reset();
            throw StreamFailure("AutoFile::seek: ftell failed");
        }
        m_position = pos;
    }
}

int64_t AutoFile::tell()
{
    if (!m_position) throw StreamFailure("AutoFile::tell: position unknown");
    return *m_position;
}

bool AutoFile::Flush()
{
    // The null test matters because fflush on a null pointer flushes every open output stream.
    return m_file != nullptr && std::fflush(m_file) == 0;
}

bool AutoFile::Commit()
{
    return m_file != nullptr && FileCommit(m_file);
}

void AutoFile::StartWriteback()
{
    if (m_file != nullptr && !StartFileWriteback(m_file)) throw StreamFailure("AutoFile::StartWriteback: write failed");
}

bool AutoFile::TruncateTo(uint64_t size)
{
    return m_file != nullptr && TruncateFileTo(m_file, size);
}

bool AutoFile::LowerIoPriority()
{
    return m_file != nullptr && LowerFileIoPriority(m_file);
}

void AppendBuffer::Grow(size_t more)
{
    // Doubling keeps many small appends cheap, and the second term covers one large write:
    // capacity 100, size 90 and 300 more bytes give 390. It also handles a starting capacity of 0.
    const size_t capacity = std::max(2 * m_capacity, m_size + more);
    auto data = std::make_unique_for_overwrite<std::byte[]>(capacity);
    if (m_size != 0) std::memcpy(data.get(), m_data.get(), m_size);
    // Frees the old block, so the copy must come first. Spans obtained earlier from Bytes() no
    // longer point to valid memory.
    m_data = std::move(data);
    m_capacity = capacity;
}
