// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <test/lib/files.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace {

void Write(const fs::path& path, const char* data, size_t size)
{
    std::ofstream file{path, std::ios::binary | std::ios::trunc};
    file.write(data, static_cast<std::streamsize>(size));
    file.close();
    if (!file) throw std::runtime_error("cannot write test file " + PathToUtf8String(path));
}

} // namespace

void WriteTextFile(const fs::path& path, std::string_view text)
{
    Write(path, text.data(), text.size());
}

void WriteFileBytes(const fs::path& path, const std::vector<unsigned char>& bytes)
{
    Write(path, reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string ReadTextFile(const fs::path& path)
{
    std::ifstream file{path, std::ios::binary};
    if (!file) throw std::runtime_error("cannot read test file " + PathToUtf8String(path));
    return {std::istreambuf_iterator<char>{file}, std::istreambuf_iterator<char>{}};
}
