// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The reply-line helpers of the Tor control connection on untrusted text.

#include <torcontrol.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text{reinterpret_cast<const char*>(data), size};
    const auto [keyword, args] = SplitReplyLine(text);
    assert(keyword.size() + args.size() <= text.size());
    assert(keyword.find(' ') == std::string::npos);
    const auto map = ParseReplyKeyValues(args);
    for (const auto& [key, value] : map) {
        assert(key.find(' ') == std::string::npos && key.find('=') == std::string::npos);
        assert(value.size() <= args.size());
    }
    (void)ParseReplyKeyValues(text);
    return 0;
}
