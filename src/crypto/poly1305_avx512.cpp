// Poly1305 over many blocks for processors with AVX-512F, reached only after run-time detection:
// eight accumulators, one per 64-bit lane of a 512-bit register. Each step's multiplication and
// carry chain is as long as with four lanes but covers twice the blocks.

#include <crypto/poly1305_avx512_ops.h>
#include <crypto/poly1305_impl.h>
#include <crypto/poly1305_lanes.h>

namespace poly1305_detail {

size_t BlocksAvx512(uint64_t* h, const uint64_t* r, const unsigned char* m, size_t blocks)
{
    return BlocksLanes<Avx512Ops>(h, r, m, blocks);
}

} // namespace poly1305_detail
