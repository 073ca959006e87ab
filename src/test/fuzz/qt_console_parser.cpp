// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Console lines as users type or paste them, parsed without execution as the console's entry
// handler and history loader do. Never a crash; a line without quotes, escapes or a filtered
// command name is copied unchanged; and a secret written right after a filtered command's name, whatever follows it,
// never reaches the filtered copy.

#include <qt/rpcconsoleparser.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace {
const std::string MARKER{"Zq7SecretMarker"};

//! Whether any word of the line (a run of letters) is a filtered command's name.
bool MentionsFilteredCommand(const std::string& line)
{
    std::string word;
    for (size_t i = 0; i <= line.size(); ++i) {
        const char ch{i < line.size() ? line[i] : ' '};
        if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) {
            word.push_back(ch);
        } else {
            if (!word.empty() && IsHistoryFilteredCommand(word)) return true;
            word.clear();
        }
    }
    return false;
}

//! The filtered copy, or nothing when the line is refused.
bool Filter(const std::string& line, std::string& filtered)
{
    std::string result;
    try {
        ParseConsoleCommandLine(nullptr, result, line, /*execute=*/false, &filtered);
    } catch (const std::runtime_error&) {
        return false;
    }
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096) return 0; // one console line, far above what anyone types
    const std::string line{reinterpret_cast<const char*>(data), size};

    // Quotes and escapes can join pieces into a name; without them the words are the tokens.
    std::string filtered;
    const bool plain_words{line.find_first_of("\"'\\") == std::string::npos};
    if (Filter(line, filtered) && plain_words && !MentionsFilteredCommand(line) && filtered != line) __builtin_trap();

    if (line.find(MARKER) != std::string::npos) return 0;
    for (const char* prefix : {"walletpassphrase(", "ImportDescriptors ", "echo(x sethdseed(\"", "help(getblock(x deriveaddresses("}) {
        if (Filter(prefix + MARKER + line, filtered) && filtered.find(MARKER) != std::string::npos) __builtin_trap();
    }
    return 0;
}
