// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <util/fs.h>

#include <util/check.h>

#include <cstdint>
#include <string>
#include <system_error>

namespace {

// Strict UTF-8 (RFC 3629): no overlong forms, no UTF-16 surrogates, nothing above U+10FFFF.
// NUL is refused as well: the C library would silently cut the path there.
bool IsValidPathUtf8(std::string_view s)
{
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        const uint8_t c = static_cast<uint8_t>(s[i]);
        if (c == 0) return false;
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        uint8_t lo = 0x80, hi = 0xBF; // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;      // overlong
            if (c == 0xED) hi = 0x9F;      // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;      // overlong
            if (c == 0xF4) hi = 0x8F;      // above U+10FFFF
        } else {
            return false;
        }
        if (n - i < len) return false;
        const uint8_t c1 = static_cast<uint8_t>(s[i + 1]);
        if (c1 < lo || c1 > hi) return false;
        for (size_t k = 2; k < len; ++k) {
            const uint8_t ck = static_cast<uint8_t>(s[i + k]);
            if (ck < 0x80 || ck > 0xBF) return false;
        }
        i += len;
    }
    return true;
}

[[noreturn]] void ThrowCannotConvert()
{
    throw std::filesystem::filesystem_error("Cannot convert character sequence",
                                            std::make_error_code(std::errc::illegal_byte_sequence));
}

} // namespace

fs::path PathFromUtf8String(std::string_view text)
{
    if (!IsValidPathUtf8(text)) ThrowCannotConvert();
    return fs::path{std::filesystem::path(text)};
}

std::string PathToUtf8String(const std::filesystem::path& p)
{
    const std::string& bytes = p.native();
    if (!IsValidPathUtf8(bytes)) ThrowCannotConvert();
    return bytes;
}

std::string QuotedPath(const std::filesystem::path& p)
{
    const std::string text = PathToUtf8String(p);
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (const char c : text) {
        if (c == '"' || c == '&') out += '&';
        out += c;
    }
    out += '"';
    return out;
}

fs::path JoinAbsolutePath(const fs::path& base, const fs::path& p)
{
    Assert(base.is_absolute());
    return p.empty() ? base : base / p;
}

std::string FilesystemErrorText(const std::filesystem::filesystem_error& e)
{
    return e.code().message();
}

namespace fsbridge {

FILE* fopen(const fs::path& p, const char* mode)
{
    // "e" (close on exec) keeps open files out of the programs the node starts.
    std::string m{mode};
    m += 'e';
    return ::fopen(p.c_str(), m.c_str());
}

} // namespace fsbridge
