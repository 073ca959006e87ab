// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Query parameters of request targets as HTTP clients send them.

#include <httpserver.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text{reinterpret_cast<const char*>(data), size};
    const size_t split{text.find('\n')};
    const std::string uri{text.substr(0, split)};
    const std::string key{split == std::string_view::npos ? std::string{"a"} : std::string{text.substr(split + 1)}};
    try {
        (void)QueryParameterOfURI(uri, key);
    } catch (const std::runtime_error&) {
    }
    return 0;
}
