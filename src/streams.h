// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_STREAMS_H
#define VESSARO_STREAMS_H

#include <serialize.h>
#include <support/allocators/zeroafterfree.h>
#include <util/check.h>
#include <util/obfuscation.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

/**
 * Owning wrapper of a C file handle, with an optional obfuscation key.
 *
 * With a non-zero key every byte is stored XORed with the key byte of its absolute file
 * position (position mod 8), so the position must be known to read or write: it is taken
 * from the C library when the wrapper is made and then tracked by every operation. A handle
 * whose position the C library cannot tell (a pipe, for example) can still be used without
 * a key.
 *
 * Errors are thrown as StreamFailure (a std::ios_base::failure). The destructor closes the
 * file; writers close it explicitly with fclose() and check the result, since a failing close
 * in the destructor is only logged.
 */
class AutoFile
{
public:
    explicit AutoFile(std::FILE* file, const Obfuscation& obfuscation = {});
    ~AutoFile();

    AutoFile(const AutoFile&) = delete;
    AutoFile& operator=(const AutoFile&) = delete;

    /** Detaches the handle and closes it; the C library's result (0 on success, 0 when there
     *  was no handle). */
    int fclose();

    /** Installs the obfuscation key for every byte read or written from now on; the key
     *  applies by absolute file position, which must then be known. */
    void SetObfuscation(const Obfuscation& obfuscation);

    /** True when the wrapper holds no handle. */
    bool IsNull() const { return m_file == nullptr; }

    /** True when the C library reports the end of the file (false without a handle). */
    bool feof() const { return m_file != nullptr && std::feof(m_file) != 0; }

    /** Reads up to dst.size() bytes; the count, which is short at the end of the file. */
    size_t ReadRaw(std::span<std::byte> dst);
    /** Reads exactly dst.size() bytes. */
    void read(std::span<std::byte> dst);
    /** Skips n bytes. */
    void ignore(size_t n);
    /** Writes the bytes; the caller's bytes are not changed. */
    void write(std::span<const std::byte> src);
    /** Writes the bytes after obfuscating them in place (the buffer stays obfuscated). */
    void write_buffer(std::span<std::byte> src);

    /** Moves the file position; origin is SEEK_SET, SEEK_CUR or SEEK_END. */
    void seek(int64_t offset, int origin);
    /** The current file position. */
    int64_t tell();

    /** Hands what the C library buffers to the system, so that other handles of the file read it. */
    [[nodiscard]] bool Flush();
    /** Writes the file to the disk (FileCommit). */
    [[nodiscard]] bool Commit();
    /** Starts writing the file to the disk without waiting (StartFileWriteback); bytes the C
     *  library could not hand over throw, as a failed write does. */
    void StartWriteback();
    /** Sets the file's length (TruncateFileTo). */
    [[nodiscard]] bool TruncateTo(uint64_t size);
    /** Asks for a low I/O priority for the file (LowerFileIoPriority). */
    bool LowerIoPriority();

    template <typename T>
    AutoFile& operator<<(const T& obj)
    {
        Serialize(*this, obj);
        return *this;
    }
    template <typename T>
    AutoFile& operator>>(T&& obj)
    {
        Unserialize(*this, obj);
        return *this;
    }

private:
    std::FILE* m_file;
    Obfuscation m_obfuscation;
    std::optional<int64_t> m_position;
};

/** The key serializes as a byte vector of its 8 bytes; any other length is refused. */
template <typename Stream>
void Serialize(Stream& s, const Obfuscation& obfuscation)
{
    const Obfuscation::KeyBytes key = obfuscation.GetKeyBytes();
    PutCompactSize(s, key.size());
    s.write(key);
}

template <typename Stream>
void Unserialize(Stream& s, Obfuscation& obfuscation)
{
    std::vector<std::byte> key;
    Unserialize(s, key);
    if (key.size() != Obfuscation::KEY_SIZE) {
        throw StreamFailure("Obfuscation key size should be exactly " + std::to_string(Obfuscation::KEY_SIZE) + " bytes long");
    }
    obfuscation.SetKey(std::span<const std::byte, Obfuscation::KEY_SIZE>{key.data(), Obfuscation::KEY_SIZE});
}

/** Byte storage whose memory is overwritten with zeros before it is released. */
using SerializeData = std::vector<std::byte, zero_after_free_allocator<std::byte>>;

/**
 * In-memory byte stream: writes append at the end, reads take from the read position. The buffer
 * may hold keys, so every block it releases is wiped. A read that consumes the last unread byte
 * empties the buffer (keeping its capacity), so a stream that is filled and drained again and again
 * reuses its memory from offset 0.
 */
class DataStream
{
public:
    using vector_type = SerializeData;
    using value_type = vector_type::value_type;
    using size_type = vector_type::size_type;
    using difference_type = vector_type::difference_type;
    using reference = vector_type::reference;
    using const_reference = vector_type::const_reference;
    using iterator = vector_type::iterator;
    using const_iterator = vector_type::const_iterator;

    DataStream() = default;
    explicit DataStream(std::span<const std::byte> bytes) : m_buf(bytes.begin(), bytes.end()) {}
    explicit DataStream(std::span<const unsigned char> bytes) : DataStream{std::as_bytes(bytes)} {}
    /** Takes the buffer over; reading starts at its first byte. */
    explicit DataStream(vector_type&& buf) noexcept : m_buf{std::move(buf)} {}

    /** The unread bytes. */
    const_iterator begin() const { return m_buf.begin() + static_cast<difference_type>(m_read_pos); }
    iterator begin() { return m_buf.begin() + static_cast<difference_type>(m_read_pos); }
    const_iterator end() const { return m_buf.end(); }
    iterator end() { return m_buf.end(); }
    size_type size() const { return m_buf.size() - m_read_pos; }
    bool empty() const { return m_buf.size() == m_read_pos; }
    value_type* data() { return m_buf.data() + m_read_pos; }
    const value_type* data() const { return m_buf.data() + m_read_pos; }
    reference operator[](size_type pos) { return m_buf[pos + m_read_pos]; }
    const_reference operator[](size_type pos) const { return m_buf[pos + m_read_pos]; }

    /** Makes the unread part n bytes long; new bytes are zero. */
    void resize(size_type n, value_type c = value_type{0}) { m_buf.resize(n + m_read_pos, c); }
    void reserve(size_type n) { m_buf.reserve(n + m_read_pos); }
    /** Bytes the buffer can hold without growing, read ones included (for memory accounting). */
    size_type capacity() const { return m_buf.capacity(); }
    void clear()
    {
        m_buf.clear();
        m_read_pos = 0;
    }

    /** The unread bytes as text. */
    std::string str() const { return std::string{reinterpret_cast<const char*>(data()), size()}; }

    void read(std::span<std::byte> dst)
    {
        if (dst.empty()) return;
        const size_type next = m_read_pos + dst.size();
        if (next < m_read_pos || next > m_buf.size()) throw StreamFailure("DataStream::read(): end of data");
        std::memcpy(dst.data(), m_buf.data() + m_read_pos, dst.size());
        Advance(next);
    }

    void ignore(size_t n)
    {
        if (n == 0) return;
        const size_type next = m_read_pos + n;
        if (next < m_read_pos || next > m_buf.size()) throw StreamFailure("DataStream::ignore(): end of data");
        Advance(next);
    }

    void write(std::span<const std::byte> src) { m_buf.insert(m_buf.end(), src.begin(), src.end()); }

    template <typename T>
    DataStream& operator<<(const T& obj)
    {
        Serialize(*this, obj);
        return *this;
    }
    template <typename T>
    DataStream& operator>>(T&& obj)
    {
        Unserialize(*this, obj);
        return *this;
    }

    /** XORs the unread bytes with the key, the first unread byte at key offset 0. */
    void ApplyObfuscation(const Obfuscation& obfuscation) { obfuscation(std::span{data(), size()}, 0); }

private:
    void Advance(size_type next)
    {
        if (next == m_buf.size()) {
            m_buf.clear();
            m_read_pos = 0;
        } else {
            m_read_pos = next;
        }
    }

    vector_type m_buf;
    size_type m_read_pos{0};
};

/** Read-only stream over bytes the caller keeps alive. */
class SpanReader
{
public:
    explicit SpanReader(std::span<const unsigned char> data) : m_data{data} {}
    explicit SpanReader(std::span<const std::byte> data)
        : m_data{reinterpret_cast<const unsigned char*>(data.data()), data.size()} {}

    void read(std::span<std::byte> dst)
    {
        if (dst.empty()) return;
        if (dst.size() > m_data.size()) throw StreamFailure("SpanReader::read(): end of data");
        std::memcpy(dst.data(), m_data.data(), dst.size());
        m_data = m_data.subspan(dst.size());
    }

    template <typename T>
    SpanReader& operator>>(T&& obj)
    {
        Unserialize(*this, obj);
        return *this;
    }

    size_t size() const { return m_data.size(); }
    bool empty() const { return m_data.empty(); }
    /** The bytes not read yet; they stay where they are for as long as the reader's source. */
    std::span<const unsigned char> UnreadBytes() const { return m_data; }

private:
    std::span<const unsigned char> m_data;
};

/**
 * Writes into a caller's byte vector from a position: bytes there are overwritten, bytes past the
 * end are appended.
 */
class ByteVectorWriter
{
public:
    /** A position beyond the end first grows the vector to it with zero bytes. */
    ByteVectorWriter(std::vector<unsigned char>& data, size_t pos) : vchData{data}, nPos{pos}
    {
        if (nPos > vchData.size()) vchData.resize(nPos);
    }

    /** Writes the values at once. */
    template <typename... Args>
    ByteVectorWriter(std::vector<unsigned char>& data, size_t pos, const Args&... args) : ByteVectorWriter{data, pos}
    {
        SerializeMany(*this, args...);
    }

    void write(std::span<const std::byte> src)
    {
        Assert(nPos <= vchData.size());
        const size_t overwrite = std::min(src.size(), vchData.size() - nPos);
        const auto* bytes = reinterpret_cast<const unsigned char*>(src.data());
        if (overwrite != 0) std::memcpy(vchData.data() + nPos, bytes, overwrite);
        if (overwrite < src.size()) vchData.insert(vchData.end(), bytes + overwrite, bytes + src.size());
        nPos += src.size();
    }

    template <typename T>
    ByteVectorWriter& operator<<(const T& obj)
    {
        Serialize(*this, obj);
        return *this;
    }

private:
    std::vector<unsigned char>& vchData;
    size_t nPos;
};

/**
 * A byte buffer that records are serialised into in memory before they go anywhere at once.
 * Records are written field by field, many small writes each: a write here is a plain copy (of a
 * fixed size for the integer fields most records are made of), grown bytes are never zeroed first,
 * and Clear() keeps the capacity for the next use.
 */
class AppendBuffer
{
public:
    explicit AppendBuffer(size_t capacity = 0)
        : m_data{std::make_unique_for_overwrite<std::byte[]>(capacity)}, m_capacity{capacity} {}

    [[gnu::always_inline]] void write(std::span<const std::byte> src)
    {
        // An empty span may carry a null pointer, which memcpy must never see.
        if (src.empty()) return;
        if (src.size() > m_capacity - m_size) Grow(src.size());
        std::byte* const dst = m_data.get() + m_size;
        switch (src.size()) {
        case 1: *dst = src[0]; break;
        case 2: std::memcpy(dst, src.data(), 2); break;
        case 4: std::memcpy(dst, src.data(), 4); break;
        case 8: std::memcpy(dst, src.data(), 8); break;
        default: std::memcpy(dst, src.data(), src.size()); break;
        }
        m_size += src.size();
    }

    template <typename T>
    AppendBuffer& operator<<(const T& obj)
    {
        Serialize(*this, obj);
        return *this;
    }

    /** Empties the buffer; its memory stays for the next records. */
    void Clear() { m_size = 0; }

    /** The bytes written since construction or the last Clear(); writable, for obfuscation in place. */
    std::span<std::byte> Bytes() { return {m_data.get(), m_size}; }
    std::span<const std::byte> Bytes() const { return {m_data.get(), m_size}; }

private:
    void Grow(size_t more);

    std::unique_ptr<std::byte[]> m_data;
    size_t m_capacity;
    size_t m_size{0};
};

/**
 * Ring-buffered reader over a file that keeps up to `rewind` already-read bytes, so that a reader
 * can step back (after a failed parse of a raw block file) without seeking the file. File byte X,
 * counted from where the file stood at construction, lives at buffer[X mod buffer size].
 */
class BufferedFile
{
public:
    /** rewind must be smaller than size. */
    BufferedFile(AutoFile& file, uint64_t size, uint64_t rewind)
        : m_src{file}, nRewind{rewind}, m_storage{std::make_unique_for_overwrite<std::byte[]>(static_cast<size_t>(size))},
          vchBuf{m_storage.get(), static_cast<size_t>(size)}
    {
        Assert(rewind < size);
    }

    /** True when everything read from the file is consumed and the file is at its end. */
    bool AtEnd() const { return m_read_pos == nSrcPos && m_src.feof(); }

    void read(std::span<std::byte> dst)
    {
        while (!dst.empty()) {
            const size_t n = PrepareRead(dst.size());
            std::memcpy(dst.data(), vchBuf.data() + m_read_pos % vchBuf.size(), n);
            m_read_pos += n;
            dst = dst.subspan(n);
        }
    }

    template <typename T>
    BufferedFile& operator>>(T&& obj)
    {
        Unserialize(*this, obj);
        return *this;
    }

    /** Moves the read position forward to file_pos, reading as needed. */
    void SkipForward(uint64_t file_pos)
    {
        Assert(file_pos >= m_read_pos);
        while (m_read_pos < file_pos) m_read_pos += PrepareRead(file_pos - m_read_pos);
    }

    uint64_t GetPosition() const { return m_read_pos; }

    /**
     * Moves the read position within the bytes still buffered; a position outside is clamped to
     * the nearest one inside. False when it was clamped.
     */
    [[nodiscard]] bool SetPosition(uint64_t pos)
    {
        const uint64_t bufsize = vchBuf.size();
        if (pos + bufsize < nSrcPos) {
            m_read_pos = nSrcPos - bufsize;
            return false;
        }
        if (pos > nSrcPos) {
            m_read_pos = nSrcPos;
            return false;
        }
        m_read_pos = pos;
        return true;
    }

    /** Forbids reading beyond pos (none: no limit). Refused (false) when pos is below the read position. */
    [[nodiscard]] bool SetReadLimit(uint64_t pos = std::numeric_limits<uint64_t>::max())
    {
        if (pos < m_read_pos) return false;
        nReadLimit = pos;
        return true;
    }

    /** Moves the read position to the next byte equal to `value`, leaving it unread. */
    void SeekToByte(uint8_t byte)
    {
        const std::byte value{byte};
        size_t offset = m_read_pos % vchBuf.size();
        while (true) {
            if (m_read_pos == nSrcPos) Fill();
            const size_t len = static_cast<size_t>(std::min<uint64_t>(vchBuf.size() - offset, nSrcPos - m_read_pos));
            const std::byte* start = vchBuf.data() + offset;
            const std::byte* found = std::find(start, start + len, value);
            m_read_pos += static_cast<uint64_t>(found - start);
            if (found != start + len) return;
            offset = (offset + len) % vchBuf.size();
        }
    }

private:
    /**
     * Checks a read of `want` bytes against the limit, refills when nothing is buffered and
     * returns how many bytes can be taken from the buffer at the read position now (at least 1).
     */
    size_t PrepareRead(uint64_t want)
    {
        Assert(m_read_pos <= nSrcPos);
        if (m_read_pos + want > nReadLimit) throw StreamFailure("Attempt to position past buffer limit");
        if (m_read_pos == nSrcPos) Fill();
        const uint64_t pos = m_read_pos % vchBuf.size();
        return static_cast<size_t>(std::min({want, vchBuf.size() - pos, nSrcPos - m_read_pos}));
    }

    /** Reads more of the file into the buffer without overwriting the rewind bytes. */
    bool Fill()
    {
        const uint64_t bufsize = vchBuf.size();
        const uint64_t pos = nSrcPos % bufsize;
        const uint64_t in_use = (nSrcPos - m_read_pos) + nRewind;
        const uint64_t avail = in_use < bufsize ? bufsize - in_use : 0;
        const uint64_t read_now = std::min(bufsize - pos, avail);
        if (read_now == 0) return false;
        const size_t got = m_src.ReadRaw(std::span{vchBuf}.subspan(static_cast<size_t>(pos), static_cast<size_t>(read_now)));
        if (got == 0) {
            throw StreamFailure(m_src.feof() ? "BufferedFile::Fill: end of file" : "BufferedFile::Fill: fread failed");
        }
        nSrcPos += got;
        return true;
    }

    AutoFile& m_src;
    uint64_t nSrcPos{0};     //!< bytes read from the file
    uint64_t m_read_pos{0};  //!< bytes consumed by the reader
    uint64_t nReadLimit{std::numeric_limits<uint64_t>::max()};
    uint64_t nRewind;        //!< consumed bytes kept for stepping back
    // Left unfilled: only bytes read from the file are ever read back, and a buffer of several
    // megabytes would otherwise be zeroed for a file of a few bytes.
    std::unique_ptr<std::byte[]> m_storage;
    std::span<std::byte> vchBuf;
};

/**
 * Read-ahead in front of a file: turns the many small reads of record decoding into reads of the
 * buffer's size.
 */
class BufferedReader
{
public:
    explicit BufferedReader(AutoFile& file, size_t size = DEFAULT_SIZE) : m_src{file}, m_buf(size, std::byte{0}), m_buf_pos{size} {}

    void read(std::span<std::byte> dst)
    {
        const size_t available = std::min(dst.size(), m_buf.size() - m_buf_pos);
        if (available != 0) {
            std::memcpy(dst.data(), m_buf.data() + m_buf_pos, available);
            m_buf_pos += available;
            dst = dst.subspan(available);
        }
        if (!dst.empty()) {
            Assert(m_buf_pos == m_buf.size());
            m_src.read(dst);
            // A short read near the end of the file shrinks the buffer for good.
            m_buf_pos = 0;
            m_buf.resize(m_src.ReadRaw(m_buf));
        }
    }

    template <typename T>
    BufferedReader& operator>>(T&& obj)
    {
        Unserialize(*this, obj);
        return *this;
    }

    static constexpr size_t DEFAULT_SIZE = 1 << 16;

private:
    AutoFile& m_src;
    std::vector<std::byte> m_buf;
    size_t m_buf_pos;
};

/**
 * Write-behind in front of a file: bytes collect in the buffer and reach the file in writes of the
 * buffer's size; obfuscation happens in place in the buffer. The destructor flushes; when that
 * fails it throws, unless an exception is already on its way (then the writing code has failed
 * anyway). Writers that must report every failure call flush themselves.
 */
class BufferedWriter
{
public:
    explicit BufferedWriter(AutoFile& file, size_t size = DEFAULT_SIZE)
        : m_dst{file}, m_buf(size, std::byte{0}), m_uncaught{std::uncaught_exceptions()}
    {
        Assert(size > 0);
    }

    BufferedWriter(const BufferedWriter&) = delete;
    BufferedWriter& operator=(const BufferedWriter&) = delete;

    ~BufferedWriter() noexcept(false)
    {
        if (std::uncaught_exceptions() > m_uncaught) {
            try {
                flush();
            } catch (const std::exception&) {
                // The exception in flight already tells the caller the write failed.
            }
        } else {
            flush();
        }
    }

    void write(std::span<const std::byte> src)
    {
        // An empty span may carry a null pointer, which memcpy must never see.
        if (src.empty()) return;
        // Most writes are a few bytes that fit: copied straight, the copy of a known small size
        // becomes a move or two once inlined.
        if (src.size() < m_buf.size() - m_buf_pos) {
            std::memcpy(m_buf.data() + m_buf_pos, src.data(), src.size());
            m_buf_pos += src.size();
            return;
        }
        while (!src.empty()) {
            const size_t n = std::min(src.size(), m_buf.size() - m_buf_pos);
            std::memcpy(m_buf.data() + m_buf_pos, src.data(), n);
            m_buf_pos += n;
            src = src.subspan(n);
            if (m_buf_pos == m_buf.size()) flush();
        }
    }

    /** Hands the buffered bytes to the file. */
    void flush()
    {
        if (m_buf_pos == 0) return;
        const size_t n = m_buf_pos;
        m_buf_pos = 0;
        m_dst.write_buffer(std::span{m_buf}.first(n));
    }

    template <typename T>
    BufferedWriter& operator<<(const T& obj)
    {
        Serialize(*this, obj);
        return *this;
    }

    static constexpr size_t DEFAULT_SIZE = 1 << 16;

private:
    AutoFile& m_dst;
    std::vector<std::byte> m_buf;
    size_t m_buf_pos{0};
    int m_uncaught;
};

#endif // VESSARO_STREAMS_H
