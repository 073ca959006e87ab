#ifndef VESSARO_CRYPTO_SHA256_H
#define VESSARO_CRYPTO_SHA256_H

#include <cstddef>
#include <cstdint>
#include <string>

/**
 * Incremental SHA-256 hasher (FIPS 180-4). A plain copyable value without heap memory: a hasher
 * that has absorbed a common prefix can be copied and each copy continued on its own.
 */
class Sha256Hasher
{
public:
    static constexpr size_t OUTPUT_SIZE = 32;

    Sha256Hasher();
    Sha256Hasher& Write(const unsigned char* data, size_t len);
    /** Writes the digest. The hasher must be reset before it hashes anything else. */
    void Finalize(unsigned char hash[OUTPUT_SIZE]);
    Sha256Hasher& Reset();

    /**
     * a.Write(data, len) and b.Write(data, len) at once, for two different hashers. Where the
     * processor can run two streams interleaved, the blocks of the two hashers are compressed in
     * pairs, which takes about the time of one.
     */
    static void WriteBoth(Sha256Hasher& a, Sha256Hasher& b, const unsigned char* data, size_t len);
    /** a.Write(data_a, len_a) and b.Write(data_b, len_b) at once, blocks compressed in pairs as in WriteBoth. */
    static void WriteEach(Sha256Hasher& a, const unsigned char* data_a, size_t len_a, Sha256Hasher& b, const unsigned char* data_b, size_t len_b);

    /**
     * a.Finalize(hash_a) and b.Finalize(hash_b) at once, the final blocks of the two compressed
     * in pairs as in WriteBoth. Both hashers must be reset before they hash anything else.
     */
    static void FinalizeBoth(Sha256Hasher& a, unsigned char hash_a[OUTPUT_SIZE], Sha256Hasher& b, unsigned char hash_b[OUTPUT_SIZE]);

    /**
     * SHA-256 of the digest of what the hasher has absorbed, without a second pass through the
     * input buffering. The hasher must be reset before it hashes anything else.
     */
    void DoubleFinalize(unsigned char hash[OUTPUT_SIZE]);

    /**
     * The double hashes of what a and b have absorbed: SHA-256 of each one's digest, into
     * hash_a and hash_b, with the blocks of the two compressed in pairs as in WriteBoth. Both
     * hashers must be reset before they hash anything else.
     */
    static void DoubleFinalizeBoth(Sha256Hasher& a, unsigned char hash_a[OUTPUT_SIZE], Sha256Hasher& b, unsigned char hash_b[OUTPUT_SIZE]);

private:
    /** Compresses the final blocks of a and b, in pairs where the two-stream transform exists. */
    static void FinalBlocksBoth(Sha256Hasher& a, unsigned char (&final_a)[128], Sha256Hasher& b, unsigned char (&final_b)[128]);
    /** The next whole block of the input: see the definition. */
    const unsigned char* NextBlock(const unsigned char* data, size_t len, size_t& pos);
    /** Lays out the final block or blocks (pending bytes, padding, bit length); returns their count. */
    size_t FinalBlocks(unsigned char (&blocks)[128]);
    /**
     * The second hash of a double hash from the state after the first: block (64 bytes of
     * scratch) receives the padded digest, hash the result. With `other`, the same for it at
     * once through the two-stream transform.
     */
    void SecondHash(unsigned char* block, unsigned char hash[OUTPUT_SIZE], Sha256Hasher* other, unsigned char* other_block, unsigned char* other_hash);

    uint32_t m_state[8];
    unsigned char m_buf[64];
    uint64_t m_bytes{0};
};

/**
 * Double SHA-256 of n independent 64-byte inputs: the 32 bytes at out + 32 i become
 * SHA-256(SHA-256(the 64 bytes at in + 64 i)). out may equal in, which turns a list of 2n hashes
 * into the list of the hashes of its pairs (one merkle tree level, in place).
 */
void Sha256D64Batch(unsigned char* out, const unsigned char* in, size_t n);

/** Which processor-specific SHA-256 variants the selection may use. */
using Sha256VariantMask = uint8_t;
/** The SSE4 one-way transform and the SSE4.1 4-way double hash; without it no variant is used. */
inline constexpr Sha256VariantMask SHA256_SSE4 = 1;
/** The AVX2 8-way double hash, and the AVX2 one-way transform where the processor has BMI2 too. */
inline constexpr Sha256VariantMask SHA256_AVX2 = 2;
/** The SHA-extension transform and its one-, two- and four-way double hashes. */
inline constexpr Sha256VariantMask SHA256_SHANI = 4;
inline constexpr Sha256VariantMask SHA256_ALL = SHA256_SSE4 | SHA256_AVX2 | SHA256_SHANI;

/**
 * Choose the fastest functions the processor and the mask allow, prove them with the self-test
 * (the process stops if it fails) and return the name of the choice: "standard",
 * "x86_shani(1way;2way)", "sse4(1way);sse41(4way)", "sse4(1way);sse41(4way);avx2(8way)" or, where
 * the processor has BMI2 as well, "avx2(1way;2way);sse41(4way);avx2(8way)". Must finish before
 * any other thread hashes.
 */
std::string SelectSha256Implementation(Sha256VariantMask mask);

namespace sha256 {

/** Compress `blocks` consecutive 64-byte blocks into the 8-word state, without padding. */
using Sha256TransformFn = void (*)(uint32_t* state, const unsigned char* data, size_t blocks);
/**
 * Double SHA-256 of W consecutive 64-byte messages into W consecutive 32-byte digests. Reads all
 * input before writing any output, so out may equal in; no alignment needed.
 */
using Sha256D64Fn = void (*)(unsigned char* out, const unsigned char* in);
/** One block into each of two states, the two streams interleaved. */
using Sha256Transform2Fn = void (*)(uint32_t* state_a, const unsigned char* data_a, uint32_t* state_b, const unsigned char* data_b);

// The selected functions. Written only by SelectSha256Implementation, before other threads hash;
// read without locks afterwards. Until a selection runs they hold the portable functions.
extern Sha256TransformFn g_sha256_transform;
/** Null where two transforms in a row are as fast as interleaving them. */
extern Sha256Transform2Fn g_sha256_transform_2way;
extern Sha256D64Fn g_sha256d64;
extern Sha256D64Fn g_sha256d64_2way;
extern Sha256D64Fn g_sha256d64_4way;
extern Sha256D64Fn g_sha256d64_8way;

void Sha256TransformGeneric(uint32_t* state, const unsigned char* data, size_t blocks);
void Sha256D64Generic(unsigned char* out, const unsigned char* in);

/** Checks the functions in the slots against built-in answers. */
bool SelfTest();

/** The processor features the selection looks at, as reported by CPUID and XGETBV. */
struct Sha256CpuFeatures {
    bool sse41{false};   //!< CPUID.1:ECX bit 19
    bool osxsave{false}; //!< CPUID.1:ECX bit 27
    bool avx{false};     //!< CPUID.1:ECX bit 28
    bool avx_state_enabled{false}; //!< XCR0 bits 1 and 2 (read only when osxsave and avx are set)
    bool avx2{false};    //!< CPUID.(7,0):EBX bit 5
    bool shani{false};   //!< CPUID.(7,0):EBX bit 29
    bool bmi1{false};    //!< CPUID.(7,0):EBX bit 3
    bool bmi2{false};    //!< CPUID.(7,0):EBX bit 8
    bool avx512f{false}; //!< CPUID.(7,0):EBX bit 16
    bool avx512vl{false}; //!< CPUID.(7,0):EBX bit 31
    bool avx512_state_enabled{false}; //!< XCR0 bits 5 to 7 besides 1 and 2 (read only when osxsave and avx are set)
};

/** Read the features of the processor this runs on (all false on other architectures). */
Sha256CpuFeatures DetectSha256CpuFeatures();

/**
 * The selection for given features. SelectSha256Implementation passes the detected ones; tests
 * pass others to walk through every outcome (only ever with features this processor really has).
 */
std::string SelectSha256Implementation(Sha256VariantMask mask, const Sha256CpuFeatures& cpu);

/**
 * The double-hash kernels in the slots, in the order Sha256D64Batch runs them (widest first, the
 * one-input kernel last), e.g. "x86_shani(4way);x86_shani(2way);x86_shani(1way)" or
 * "avx2(8way);sse41(4way);avx2(1way)": what a batch really runs, which the selection's name does
 * not always say.
 */
std::string Sha256D64Kernels();

} // namespace sha256

#endif // VESSARO_CRYPTO_SHA256_H
