// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The generational filter never forgets an entry inside its live window (the most recent 2m
// insertions, m entries per generation).

#include <common/bloom.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    const uint32_t n = 1 + data[0] % 64;
    const double rates[] = {0.5, 0.1, 0.001, 0.000001};
    GenerationalBloomFilter filter{n, rates[data[1] % 4]};
    const size_t window = 2 * ((n + 1) / 2);
    std::deque<std::vector<unsigned char>> recent;
    for (size_t pos = 2; pos < size;) {
        const size_t len = std::min<size_t>(1 + data[pos] % 8, size - pos);
        std::vector<unsigned char> item(data + pos, data + pos + len);
        pos += len;
        filter.Insert(item);
        recent.push_back(item);
        if (recent.size() > window) recent.pop_front();
        for (const auto& r : recent) assert(filter.Contains(r));
    }
    return 0;
}
