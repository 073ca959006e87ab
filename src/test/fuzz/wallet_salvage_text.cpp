// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <util/translation.h>
#include <wallet/salvage.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

// Arbitrary text as Berkeley DB's salvage output: it parses without fault, every row takes two
// lines, and the text counts as complete exactly when no end-of-file warning was given.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input{reinterpret_cast<const char*>(data), size};
    std::istringstream text{input};
    std::vector<bilingual_str> warnings;
    const wallet::SalvageText parsed{wallet::ParseSalvageOutput(text, warnings)};
    size_t lines{1};
    for (const char c : input) lines += c == '\n';
    if (2 * parsed.rows.size() > lines) __builtin_trap();
    for (const auto& [key, value] : parsed.rows) {
        if (key.size() > size / 2 || value.size() > size / 2) __builtin_trap();
    }
    if (parsed.complete != warnings.empty()) __builtin_trap();
    if (warnings.size() > 2) __builtin_trap();
    return 0;
}
