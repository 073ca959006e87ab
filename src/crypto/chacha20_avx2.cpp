#define VESSARO_CHACHA20_LANES
#include <crypto/chacha20_impl.h>

// Compiled with AVX2 enabled; reached only after the processor reported AVX2 at run time.
namespace chacha20_detail {

using V256 = uint32_t __attribute__((vector_size(32)));

size_t MultiBlockAvx2(uint32_t* input, unsigned char* out, const unsigned char* in, size_t blocks)
{
    return MultiBlock<V256, 8>(input, out, in, blocks);
}

} // namespace chacha20_detail
