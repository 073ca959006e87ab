// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_FUZZ_FUZZ_SCRATCH_H
#define VESSARO_TEST_FUZZ_FUZZ_SCRATCH_H

#include <util/fs.h>

#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>

/**
 * The scratch directory of this fuzz process, made on first use under the temporary directory and
 * removed with everything below it when the process exits normally. A process that is killed
 * cannot tidy up; the fuzz runner therefore points TMPDIR at a root of its own for every run and
 * deletes that root afterwards, whatever became of the processes.
 */
class FuzzScratch
{
public:
    static const fs::path& Dir()
    {
        static const FuzzScratch scratch;
        return scratch.m_path;
    }

    /** A fresh directory below the process's scratch directory, named with the prefix. */
    static fs::path MakeDir(const std::string& prefix)
    {
        std::string tmpl = (std::filesystem::path{Dir()} / (prefix + "XXXXXX")).native();
        assert(mkdtemp(tmpl.data()) != nullptr);
        return fs::path{std::filesystem::path{tmpl}};
    }

    /** Writes the fuzz input to `path`, replacing what was there; the target then reads it back as
     *  the file it parses. */
    static void WriteInput(const fs::path& path, const uint8_t* data, size_t size)
    {
        FILE* f = fsbridge::fopen(path, "wb");
        assert(f);
        if (size) assert(std::fwrite(data, 1, size, f) == size);
        assert(std::fclose(f) == 0);
    }

    /** Writes `bytes` as the whole of the file at `path`, where it can be made; a target laying out
     *  a folder from its input may ask for a place that cannot hold a file. */
    static void WriteBytes(const fs::path& path, const std::string& bytes)
    {
        std::ofstream file{path, std::ios::binary | std::ios::trunc};
        file << bytes;
    }

    /** The bytes of a regular file at `path` (not followed through a link), or nothing. */
    static std::optional<std::string> ReadRegularFile(const fs::path& path)
    {
        std::error_code ec;
        if (!fs::is_regular_file(fs::symlink_status(path, ec))) return std::nullopt;
        std::ifstream file{path, std::ios::binary};
        return std::string{std::istreambuf_iterator<char>{file}, std::istreambuf_iterator<char>{}};
    }

    FuzzScratch(const FuzzScratch&) = delete;
    FuzzScratch& operator=(const FuzzScratch&) = delete;

private:
    FuzzScratch()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vessaro_fuzz_XXXXXX").native();
        assert(mkdtemp(tmpl.data()) != nullptr);
        m_path = std::filesystem::path{tmpl};
    }
    ~FuzzScratch()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }

    fs::path m_path;
};

#endif // VESSARO_TEST_FUZZ_FUZZ_SCRATCH_H
