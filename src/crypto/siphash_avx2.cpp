// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#define VESSARO_SIPHASH_LANES
#include <crypto/siphash_lanes.h>

// Compiled with AVX2 enabled; reached only after the processor reported AVX2 at run time.
namespace siphash_detail {

using V256 = uint64_t __attribute__((vector_size(32)));
static_assert(2 * sizeof(V256) / sizeof(uint64_t) == AVX2_LANES);

void HashLanesAvx2(uint64_t k0, uint64_t k1, const uint64_t* words, size_t blocks, uint64_t* out)
{
    HashTwoVectors<V256>(k0, k1, words, blocks, out);
}

} // namespace siphash_detail
