// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_STREAMS_H
#define VESSARO_STREAMS_H

#include <util/obfuscation.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ios>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

/**
 * The std::ios_base::failure that streams throw. Its what() is exactly the given text: the
 * standard class would append the text of its error code (": iostream error").
 */
class StreamFailure : public std::ios_base::failure
{
public:
    explicit StreamFailure(const char* text) : std::ios_base::failure{text}, m_text{text} {}
    explicit StreamFailure(const std::string& text) : std::ios_base::failure{text}, m_text{text} {}
    const char* what() const noexcept override { return m_text.what(); }

private:
    std::runtime_error m_text; //!< copying it never throws
};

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

    /** True when the wrapper holds no handle. */
    bool IsNull() const { return m_file == nullptr; }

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

    /** Writes the file to the disk (FileCommit). */
    bool Commit();
    /** Sets the file's length (TruncateFileTo). */
    bool TruncateTo(uint64_t size);
    /** Asks for a low I/O priority for the file (LowerFileIoPriority). */
    bool LowerIoPriority();

private:
    std::FILE* m_file;
    Obfuscation m_obfuscation;
    std::optional<int64_t> m_position;
};

#endif // VESSARO_STREAMS_H
