// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_CRYPTO_BLOCK_BUFFER_H
#define VESSARO_CRYPTO_BLOCK_BUFFER_H

#include <cstddef>
#include <cstdint>
#include <cstring>

/**
 * The input buffering every block hasher here shares (SHA-1, SHA-256, SHA-512, RIPEMD-160): completes
 * a partly buffered block first, hands whole blocks straight from the caller's memory to
 * `transform(blocks, count)`, and keeps the remainder in `buf`. `bytes` counts all input so far and
 * tells how much of `buf` is filled.
 */
template <size_t BLOCK, typename Transform>
inline void WriteToBlocks(unsigned char* buf, uint64_t& bytes, const unsigned char* data, size_t len, Transform&& transform)
{
    const unsigned char* const end = data + len;
    size_t pending = bytes % BLOCK;
    if (pending && pending + len >= BLOCK) {
        std::memcpy(buf + pending, data, BLOCK - pending);
        bytes += BLOCK - pending;
        data += BLOCK - pending;
        transform(buf, size_t{1});
        pending = 0;
    }
    if (static_cast<size_t>(end - data) >= BLOCK) {
        const size_t blocks = static_cast<size_t>(end - data) / BLOCK;
        transform(data, blocks);
        data += BLOCK * blocks;
        bytes += BLOCK * blocks;
    }
    if (end > data) {
        std::memcpy(buf + pending, data, static_cast<size_t>(end - data));
        bytes += static_cast<size_t>(end - data);
    }
}

#endif // VESSARO_CRYPTO_BLOCK_BUFFER_H
