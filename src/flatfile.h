// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_FLATFILE_H
#define VESSARO_FLATFILE_H

#include <serialize.h>
#include <util/fs.h>

#include <cstdint>
#include <cstdio>
#include <string>

/** Address of a byte in a sequence of numbered files: file number and offset in that file. */
struct FlatFilePos {
    int nFile{-1};
    unsigned int nPos{0};

    FlatFilePos() = default;
    FlatFilePos(int file, unsigned int pos) : nFile{file}, nPos{pos} {}

    SERIALIZE_METHODS(FlatFilePos, obj) { READWRITE(VARINT_MODE(obj.nFile, VarIntMode::NonNegativeSigned), VARINT(obj.nPos)); }

    friend bool operator==(const FlatFilePos& a, const FlatFilePos& b) = default;

    void SetNull()
    {
        nFile = -1;
        nPos = 0;
    }
    bool IsNull() const { return nFile == -1; }

    std::string ToString() const;
};

/**
 * A sequence of numbered, append-only files in one directory ("<prefix>00000.dat", ...), which
 * grow in fixed chunks ahead of the appends. Holds no open files and no mutable state; the owner
 * serialises the operations on any one file.
 */
class FlatFileSeq
{
public:
    /** Throws std::invalid_argument for a zero chunk size. */
    FlatFileSeq(fs::path dir, const char* prefix, uint64_t chunk_size);

    /** The path of the file that holds the position. */
    fs::path FileName(const FlatFilePos& pos) const;

    /** Opens the position's file and seeks to the offset; a writable open creates the file and its
     *  directory. Null for the null position or on failure (logged). The caller owns the handle. */
    [[nodiscard]] FILE* Open(const FlatFilePos& pos, bool read_only = false) const;

    /** Extends the file so that `add_size` bytes from the position fit, in whole chunks. The
     *  number of bytes added (0 when the space was already reserved or nothing could be done);
     *  `out_of_space` tells a full disk apart from the other zero results. */
    [[nodiscard]] size_t Allocate(const FlatFilePos& pos, size_t add_size, bool& out_of_space) const;

    /** Commits the position's file to disk; with `finalize` it is first cut back to the
     *  position's offset, dropping the pre-allocated tail. */
    [[nodiscard]] bool Flush(const FlatFilePos& pos, bool finalize = false) const;

private:
    const fs::path m_dir;
    const char* const m_prefix;
    const uint64_t m_chunk_size;
};

#endif // VESSARO_FLATFILE_H
