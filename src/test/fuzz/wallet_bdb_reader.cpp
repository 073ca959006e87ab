// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/migrate.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

// The read-only Berkeley DB reader on arbitrary file bytes: it ends (no walk grows beyond the
// file's pages) and either refuses the file with a message or returns records whose total size is
// bounded by the file's (overflow chains never share a page).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        const auto records{wallet::ParseBerkeleyFile(std::as_bytes(std::span{data, size}))};
        size_t total{0};
        for (const auto& [key, value] : records) total += key.size() + value.size();
        assert(total <= size);
    } catch (const std::runtime_error&) {
    }
    return 0;
}
