/*
 * The generic transform computes a reference state, and each optimised routine must reproduce it
 * bit for bit or an assert aborts. The routines are chosen once, on the first call, from the
 * detected CPU features, and reused for later inputs. Single-state routines run over the whole
 * message; the two-state routines then take blocks 0 and 1 side by side, one from each starting
 * state.
 */
#include <crypto/sha256.h>
#include <crypto/sha256_variants.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

// Every SHA-256 transform this processor can run against the portable one, from arbitrary
// chaining values over arbitrary blocks. Input layout: 32 bytes of the first state, 32 of the
// second, then the message blocks (a partial last block is ignored).

namespace {

using sha256::Sha256CpuFeatures;

// Functions in one advance a single state over a run of blocks; those in two advance two
// independent states by one block each. Both stay empty without VESSARO_SHA256_X86, and the
// comparison loops then do nothing.
struct Variants {
    std::vector<sha256::Sha256TransformFn> one;
    std::vector<sha256::Sha256Transform2Fn> two;
};

Variants Usable()
{
    Variants v;
#if defined(VESSARO_SHA256_X86)
    const Sha256CpuFeatures cpu = sha256::DetectSha256CpuFeatures();
    // CPU support is not enough: AVX instructions fault unless the operating system has enabled
    // saving of the wide registers.
    const bool avx2 = cpu.avx2 && cpu.avx && cpu.osxsave && cpu.avx_state_enabled && cpu.bmi1 && cpu.bmi2;
    if (cpu.sse41) v.one.push_back(sha256::Sha256TransformSse4);
    if (avx2) {
        v.one.push_back(sha256::Sha256TransformAvx2);
        v.two.push_back(sha256::Sha256Transform2Avx2);
        if (cpu.avx512f && cpu.avx512vl && cpu.avx512_state_enabled) {
            v.one.push_back(sha256::Sha256TransformAvx512);
            v.two.push_back(sha256::Sha256Transform2Avx512);
        }
    }
    if (cpu.sse41 && cpu.shani) {
        v.one.push_back(sha256::Sha256TransformShani);
        v.two.push_back(sha256::Sha256Transform2Shani);
    }
#endif
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const Variants variants = Usable();
    // The cap is 64 blocks, or 4160 bytes. Sizes 64 to 127 give a count of 0, which the
    // single-state routines must also handle like the generic one.
    if (size < 64 || size > 64 + 64 * 64) return 0;
    uint32_t start_a[8], start_b[8];
    std::memcpy(start_a, data, 32);
    std::memcpy(start_b, data + 32, 32);
    const unsigned char* blocks = data + 64;
    const size_t count = (size - 64) / 64;

    uint32_t expected[8];
    std::memcpy(expected, start_a, 32);
    sha256::Sha256TransformGeneric(expected, blocks, count);
    for (const auto fn : variants.one) {
        uint32_t got[8];
        std::memcpy(got, start_a, 32);
        fn(got, blocks, count);
        assert(std::memcmp(got, expected, 32) == 0);
    }

    // Each state of a pair needs its own block; 200 bytes give (200 - 64) / 64 = 2, just enough.
    if (count < 2) return 0;
    uint32_t expected_a[8], expected_b[8];
    std::memcpy(expected_a, start_a, 32);
    std::memcpy(expected_b, start_b, 32);
    sha256::Sha256TransformGeneric(expected_a, blocks, 1);
    sha256::Sha256TransformGeneric(expected_b, blocks + 64, 1);
    for (const auto fn : variants.two) {
        uint32_t a[8], b[8];
        std::memcpy(a, start_a, 32);
        std::memcpy(b, start_b, 32);
        fn(a, blocks, b, blocks + 64);
        assert(std::memcmp(a, expected_a, 32) == 0);
        assert(std::memcmp(b, expected_b, 32) == 0);
    }
    return 0;
}
