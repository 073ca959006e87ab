// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_UTIL_FS_H
#define VESSARO_UTIL_FS_H

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace fs {

using namespace std::filesystem;

/**
 * The program's file path type. It is the standard path, except that it cannot be built
 * implicitly from a std::string: text from options, files and RPC must come in through
 * PathFromUtf8String, which refuses what is not valid UTF-8, and go out through
 * PathToUtf8String. String literals are accepted as they are (they are ASCII file names).
 */
class path : public std::filesystem::path
{
public:
    path() = default;
    path(const std::filesystem::path& p) : std::filesystem::path(p) {}
    path(std::filesystem::path&& p) : std::filesystem::path(std::move(p)) {}
    path(const char* literal) : std::filesystem::path(literal) {}
    path(const std::string&) = delete;
    path(std::string_view) = delete;

    path& operator=(const std::filesystem::path& p)
    {
        std::filesystem::path::operator=(p);
        return *this;
    }
    path& operator=(std::filesystem::path&& p)
    {
        std::filesystem::path::operator=(std::move(p));
        return *this;
    }
    path& operator=(const std::string&) = delete;

    path& operator/=(const path& p)
    {
        std::filesystem::path::operator/=(p);
        return *this;
    }
    path& operator+=(const path& p)
    {
        std::filesystem::path::operator+=(p);
        return *this;
    }

    // The byte form goes through PathToUtf8String, which checks it.
    std::string string() const = delete;
    std::string u8string() const = delete;
};

inline path operator/(const path& a, const path& b)
{
    path r{a};
    r /= b;
    return r;
}

inline path operator+(const path& a, const path& b)
{
    path r{a};
    r += b;
    return r;
}

} // namespace fs

/** Path from UTF-8 text. Text that is not valid UTF-8 (overlong forms, surrogates, code
 *  points above U+10FFFF, truncated sequences) or that holds a NUL byte raises
 *  filesystem_error "Cannot convert character sequence" (illegal byte sequence). */
fs::path PathFromUtf8String(std::string_view text);

/** UTF-8 text of a path, for messages and files. A path whose bytes are not valid UTF-8
 *  raises the same filesystem_error as PathFromUtf8String. */
std::string PathToUtf8String(const std::filesystem::path& p);

/** The form of a path inside messages: its UTF-8 text in double quotes, with an ampersand
 *  before every double quote or ampersand inside it. */
std::string QuotedPath(const std::filesystem::path& p);

/** The base joined with the path; the base itself when the path is empty; an absolute
 *  path replaces the base. The base must be absolute (a relative one is a programming
 *  error and stops the process). */
fs::path JoinAbsolutePath(const fs::path& base, const fs::path& p);

/** The message text of a filesystem error's code. */
std::string FilesystemErrorText(const std::filesystem::filesystem_error& e);

namespace fsbridge {

/** Opens a file by path with a C stdio mode ("rb", "wb", "ab", "wbx", "rb+", ...). The handle
 *  is not inherited by programs the process starts. Null on failure, with errno set. */
FILE* fopen(const fs::path& p, const char* mode);

/** The type of fopen, so that callers can be handed another opener. */
using FopenFn = std::function<FILE*(const fs::path&, const char*)>;

} // namespace fsbridge

#endif // VESSARO_UTIL_FS_H
