// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <util/fs.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text{reinterpret_cast<const char*>(data), size};
    fs::path p;
    try {
        p = PathFromUtf8String(text);
    } catch (const fs::filesystem_error&) {
        // Refused text is refused both ways.
        try {
            PathToUtf8String(std::filesystem::path(std::string(text)));
            assert(false);
        } catch (const fs::filesystem_error&) {
        }
        return 0;
    }
    assert(PathToUtf8String(p) == text);

    // The quoted form reads back to the text.
    const std::string quoted = QuotedPath(p);
    assert(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"');
    std::string unquoted;
    for (size_t i = 1; i + 1 < quoted.size(); ++i) {
        if (quoted[i] == '&') ++i;
        assert(i + 1 < quoted.size());
        unquoted += quoted[i];
    }
    assert(unquoted == text);

    if (!p.empty()) {
        const fs::path joined = JoinAbsolutePath("/base", p);
        assert(joined.is_absolute());
    }
    return 0;
}
