#include <crypto/cleanse.h>

#include <cstring>

void WipeMemory(void* ptr, size_t len)
{
    if (len == 0) return;
    std::memset(ptr, 0, len);
    // The empty assembly statement takes the pointer and clobbers memory: as far as the compiler
    // knows it may read the zeroed bytes, so the memset cannot be dropped as a dead store, not even
    // after inlining or link-time optimisation.
    __asm__ __volatile__("" : : "r"(ptr) : "memory");
}
