#define VESSARO_CHACHA20_LANES
#include <crypto/chacha20_impl.h>

// Compiled with AVX-512 enabled; reached only after the processor reported AVX-512F and VL at run
// time. The gain over the AVX2 form comes from the single-instruction rotations.
namespace chacha20_detail {

using V512 = uint32_t __attribute__((vector_size(64)));

size_t MultiBlockAvx512(uint32_t* input, unsigned char* out, const unsigned char* in, size_t blocks)
{
    return MultiBlock<V512, 16>(input, out, in, blocks);
}

} // namespace chacha20_detail
