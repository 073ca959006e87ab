// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <common/args.h>
#include <common/settings.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

/** A manager with a few options of every kind, whose stream reader the target drives. */
class FuzzArgs : public ArgsManager
{
public:
    FuzzArgs()
    {
        AddArg("-listen", "", ANY_VALUE, OptionCategory::CONNECTION);
        AddArg("-help", "", NO_NEGATION, OptionCategory::OPTIONS);
        AddArg("-proxy=<ip>", "", ANY_VALUE | NO_EMPTY_VALUE, OptionCategory::CONNECTION);
        AddArg("-rpcport=<port>", "", ANY_VALUE | PER_NETWORK, OptionCategory::RPC_SERVER);
        AddArg("-rpcpassword=<pw>", "", ANY_VALUE | MASKED, OptionCategory::RPC_SERVER);
        AddArg("-includeconf=<file>", "", ANY_VALUE, OptionCategory::OPTIONS);
    }

    // Returns what ReadConfigStream returns and leaves its message in error. The rw flag only
    // decides whether the call gets a pointer to the store's rw_config_values or null.
    bool Read(const std::string& text, std::string& error, bool skip_unknown_names, bool rw)
    {
        std::istringstream stream{text};
        // Held until the return, so the whole read, including its use of m_settings_store, runs
        // under the lock.
        LOCK(m_args_mutex);
        return ReadConfigStream(stream, "fuzz.conf", error, skip_unknown_names,
                                rw ? &m_settings_store.rw_config_values : nullptr);
    }
};

// Treats chars as a set of single characters, not a substring; an empty text passes.
bool HasNoneOf(std::string_view text, std::string_view chars)
{
    return text.find_first_of(chars) == std::string_view::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The mode byte must exist: with size 0, size - 1 below would wrap to a huge length.
    if (size == 0) return 0;
    const uint8_t mode{data[0]};
    const std::string text{reinterpret_cast<const char*>(data + 1), size - 1};

    std::istringstream stream{text};
    std::string error;
    std::vector<std::pair<std::string, std::string>> options;
    std::vector<ConfigSectionRecord> sections;
    const bool parsed{ParseConfigLines(stream, "fuzz.conf", error, options, sections)};
    if (!parsed) assert(!error.empty());
    // Runs after a failed parse too, so options gathered before the error must keep the same
    // rules.
    for (const auto& [name, value] : options) {
        // Line ends and comments never survive into names or values, and both are trimmed.
        assert(HasNoneOf(name, "\n#"));
        assert(HasNoneOf(value, "\n#"));
        // The empty test comes first because size() - 1 would wrap and substr would throw. Inner
        // blanks are allowed: "a b" passes, " a" fails.
        assert(value.empty() || (HasNoneOf(value.substr(0, 1), " \t\r") && HasNoneOf(value.substr(value.size() - 1), " \t\r")));
    }
    for (const ConfigSectionRecord& record : sections) {
        assert(record.line >= 1);
        assert(record.file == "fuzz.conf");
    }

    FuzzArgs args;
    std::string read_error;
    // Bit 0 skips unknown names and bit 1 selects rw, so mode 2 means rw alone.
    const bool read{args.Read(text, read_error, (mode & 1) != 0, (mode & 2) != 0)};
    // Filing refuses more than parsing, never less.
    if (!parsed) assert(!read);
    if (!read) assert(!read_error.empty());
    return 0;
}
