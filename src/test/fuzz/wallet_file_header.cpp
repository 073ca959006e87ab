// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <chainparams.h>
#include <wallet/db.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SelectChainParams(ChainKind::REGTEST);
    return 0;
}

// The wallet file recognition on arbitrary first bytes and sizes: no abort, never both formats,
// and each answer agrees with the header fields it rests on.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 8) return 0;
    uint64_t file_size;
    std::memcpy(&file_size, data, sizeof(file_size));
    const std::span<const unsigned char> header{data + 8, size - 8};
    const bool bdb{wallet::IsBDBHeader(header, file_size)};
    const bool sqlite{wallet::IsSQLiteHeader(header, file_size)};
    assert(!(bdb && sqlite));
    if (bdb) assert(file_size >= 4096 && header.size() >= 16);
    if (sqlite) assert(file_size >= 512 && header.size() >= 72 && std::memcmp(header.data(), "SQLite format 3", 16) == 0);
    return 0;
}
