// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#define VESSARO_SIPHASH_LANES
#include <crypto/siphash_lanes.h>

// Compiled with AVX-512 enabled; reached only after the processor reported AVX-512F and VL at run
// time. The gain over the AVX2 form comes from the wider lanes and the single-instruction rotations.
namespace siphash_detail {

using V512 = uint64_t __attribute__((vector_size(64)));
static_assert(2 * sizeof(V512) / sizeof(uint64_t) == AVX512_LANES);

void HashLanesAvx512(uint64_t k0, uint64_t k1, const uint64_t* words, size_t blocks, uint64_t* out)
{
    HashTwoVectors<V512>(k0, k1, words, blocks, out);
}

} // namespace siphash_detail
