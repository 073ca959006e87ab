// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <util/subprocess.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text{reinterpret_cast<const char*>(data), size};
    std::vector<std::string> args;
    try {
        args = subprocess::SplitCommandLine(text);
    } catch (const std::runtime_error&) {
        return 0;
    }
    // Every argument put in single quotes (a quote itself closed, escaped and reopened) and
    // joined by spaces splits into the same arguments.
    std::string line;
    for (const std::string& arg : args) {
        if (!line.empty()) line += ' ';
        line += '\'';
        for (const char c : arg) {
            if (c == '\'') {
                line += "'\\''";
            } else {
                line += c;
            }
        }
        line += '\'';
    }
    assert(subprocess::SplitCommandLine(line) == args);
    return 0;
}
