// Hash throughput, with the reference peers (OpenSSL, libsodium) measured in the same iterations
// so that the reported ratios come from one run on one machine. A ratio above 1 means Vessaro's
// code is faster.

#include <crypto/blake2b.h>
#include <crypto/ripemd160.h>
#include <crypto/sha1.h>
#include <crypto/sha256.h>
#include <crypto/sha3.h>

#include "bench_compare.h"
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using bench::MIB;


/** The selection the node makes at start-up, run once before the first SHA-256 benchmark. */
const std::string& Sha256Choice()
{
    static const std::string choice = [] {
        std::string text = SelectSha256Implementation(SHA256_ALL);
        std::fprintf(stderr, "Using the '%s' SHA256 implementation\n", text.c_str());
        return text;
    }();
    return choice;
}

std::vector<unsigned char> Input(size_t n) { return bench::PatternInput(n, 131, 17); }



void Sha256OneMiBVsOpenSsl(benchmark::State& state)
{
    const auto data = Input(MIB);
    unsigned char out[32], ref[32];
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const EVP_MD* md = EVP_sha256();
    bench::CompareWithReference(
        state, MIB,
        [&] {
            Sha256Hasher().Write(data.data(), data.size()).Finalize(out);
            benchmark::DoNotOptimize(out);
        },
        [&] {
            unsigned int len = 0;
            EVP_DigestInit_ex(ctx, md, nullptr);
            EVP_DigestUpdate(ctx, data.data(), data.size());
            EVP_DigestFinal_ex(ctx, ref, &len);
            benchmark::DoNotOptimize(ref);
        });
    EVP_MD_CTX_free(ctx);
    if (std::memcmp(out, ref, 32) != 0) state.SkipWithError("digests differ");
}

void SHA256_1MiB_vs_OpenSSL(benchmark::State& state)
{
    state.SetLabel(Sha256Choice());
    Sha256OneMiBVsOpenSsl(state);
}
BENCHMARK(SHA256_1MiB_vs_OpenSSL)->MinTime(1.0);

/**
 * The same with the selection a processor without SHA extensions gets. On one that has them,
 * run with OPENSSL_ia32cap=":~0x20000000" so that OpenSSL also leaves them unused (the mask
 * clears CPUID leaf 7 EBX bit 29 for OpenSSL only); otherwise the ratio compares unlike paths.
 */
void SHA256_1MiB_no_sha_extensions_vs_OpenSSL(benchmark::State& state)
{
    Sha256Choice();
    state.SetLabel(SelectSha256Implementation(SHA256_SSE4 | SHA256_AVX2));
    Sha256OneMiBVsOpenSsl(state);
    SelectSha256Implementation(SHA256_ALL);
}
BENCHMARK(SHA256_1MiB_no_sha_extensions_vs_OpenSSL)->MinTime(1.0);

/**
 * Two streams at once, as a transaction's two identifiers are hashed: 1,000 pairs of 250-byte
 * messages double-hashed in pairs (WriteEach, DoubleFinalizeBoth) against the same messages one
 * after the other ("ratio"), with the selection a processor without SHA extensions gets.
 */
void SHA256_two_streams_no_sha_extensions(benchmark::State& state)
{
    Sha256Choice();
    state.SetLabel(SelectSha256Implementation(SHA256_SSE4 | SHA256_AVX2));
    constexpr size_t PAIRS = 1000, LEN = 250;
    const auto data = Input(2 * PAIRS * LEN);
    std::vector<unsigned char> out(64 * PAIRS), ref(64 * PAIRS);
    bench::CompareWithReference(
        state, 2 * PAIRS * LEN,
        [&] {
            for (size_t i = 0; i < PAIRS; ++i) {
                Sha256Hasher a, b;
                Sha256Hasher::WriteEach(a, data.data() + 2 * LEN * i, LEN, b, data.data() + 2 * LEN * i + LEN, LEN);
                Sha256Hasher::DoubleFinalizeBoth(a, out.data() + 64 * i, b, out.data() + 64 * i + 32);
            }
            benchmark::DoNotOptimize(out.data());
        },
        [&] {
            for (size_t i = 0; i < 2 * PAIRS; ++i) {
                unsigned char mid[32];
                Sha256Hasher h;
                h.Write(data.data() + LEN * i, LEN).Finalize(mid);
                h.Reset().Write(mid, 32).Finalize(ref.data() + 32 * i);
            }
            benchmark::DoNotOptimize(ref.data());
        });
    if (out != ref) state.SkipWithError("digests differ");
    SelectSha256Implementation(SHA256_ALL);
}
BENCHMARK(SHA256_two_streams_no_sha_extensions);

/**
 * The merkle workload: 4096 independent 64-byte inputs, batched through Sha256D64Batch against
 * two baselines run in the same iterations: the inputs double-hashed one by one with the
 * streaming Sha256Hasher ("ratio"), and through the selected one-input double hash, one call
 * per input ("ratio2").
 */
void D64BatchedVsOneByOne(benchmark::State& state)
{
    constexpr size_t N = 4096;
    const auto in = Input(64 * N);
    std::vector<unsigned char> out(32 * N), ref(32 * N), ref2(32 * N);
    bench::CompareWithReference(
        state, 64 * N,
        [&] {
            Sha256D64Batch(out.data(), in.data(), N);
            benchmark::DoNotOptimize(out.data());
        },
        [&] {
            Sha256Hasher h;
            for (size_t i = 0; i < N; ++i) {
                unsigned char mid[32];
                h.Reset().Write(in.data() + 64 * i, 64).Finalize(mid);
                h.Reset().Write(mid, 32).Finalize(ref.data() + 32 * i);
            }
            benchmark::DoNotOptimize(ref.data());
        },
        [&] {
            for (size_t i = 0; i < N; ++i) Sha256D64Batch(ref2.data() + 32 * i, in.data() + 64 * i, 1);
            benchmark::DoNotOptimize(ref2.data());
        });
    if (out != ref || out != ref2) state.SkipWithError("digests differ");
}

void SHA256D64_4096_batched_vs_one_by_one(benchmark::State& state)
{
    Sha256Choice();
    // The kernels the batch runs, not the selection's name, which leaves some out.
    state.SetLabel(sha256::Sha256D64Kernels());
    D64BatchedVsOneByOne(state);
}
BENCHMARK(SHA256D64_4096_batched_vs_one_by_one)->MinTime(1.0);

/** The same with the SSE4 transform and the 4-way and 8-way functions (mask without SHANI). */
void SHA256D64_4096_batched_vs_one_by_one_sse4_avx2(benchmark::State& state)
{
    Sha256Choice();
    const std::string text = SelectSha256Implementation(SHA256_SSE4 | SHA256_AVX2);
    state.SetLabel(sha256::Sha256D64Kernels());
    if (text.find("avx2(8way)") == std::string::npos) {
        state.SkipWithError("no AVX2 8-way on this processor");
    } else {
        D64BatchedVsOneByOne(state);
    }
    SelectSha256Implementation(SHA256_ALL);
}
BENCHMARK(SHA256D64_4096_batched_vs_one_by_one_sse4_avx2)->MinTime(1.0);

void BLAKE2b256_1MiB_vs_libsodium(benchmark::State& state)
{
    if (sodium_init() < 0) {
        state.SkipWithError("sodium_init failed");
        return;
    }
    const auto data = Input(MIB);
    unsigned char out[32], ref[32];
    bench::CompareWithReference(
        state, MIB,
        [&] {
            blake2b_nokey(out, 32, data.data(), data.size());
            benchmark::DoNotOptimize(out);
        },
        [&] {
            crypto_generichash(ref, 32, data.data(), data.size(), nullptr, 0);
            benchmark::DoNotOptimize(ref);
        });
    if (std::memcmp(out, ref, 32) != 0) state.SkipWithError("digests differ");
}
BENCHMARK(BLAKE2b256_1MiB_vs_libsodium)->MinTime(1.0);

/**
 * Short BLAKE2b-256 inputs: 80 bytes (one compression) and 164 bytes, the size of a serialized
 * version-2 header (two compressions). The header hash itself runs BLAKE2b-256 over 52 bytes and
 * then over 74 to 160 bytes; Version2HeaderHash measures it whole.
 */
void BLAKE2b256_short_vs_libsodium(benchmark::State& state)
{
    if (sodium_init() < 0) {
        state.SkipWithError("sodium_init failed");
        return;
    }
    const size_t size = static_cast<size_t>(state.range(0));
    const auto data = Input(size);
    unsigned char out[32], ref[32];
    bench::CompareWithReference(
        state, size,
        [&] {
            blake2b_nokey(out, 32, data.data(), data.size());
            benchmark::DoNotOptimize(out);
        },
        [&] {
            crypto_generichash(ref, 32, data.data(), data.size(), nullptr, 0);
            benchmark::DoNotOptimize(ref);
        });
    if (std::memcmp(out, ref, 32) != 0) state.SkipWithError("digests differ");
}
BENCHMARK(BLAKE2b256_short_vs_libsodium)->Arg(80)->Arg(164);

template <class Evp>
void EvpOneShot(Evp md, const std::vector<unsigned char>& data, unsigned char* out)
{
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), out, &len, md, nullptr);
}

void SHA1_1MiB_vs_OpenSSL(benchmark::State& state)
{
    const auto data = Input(MIB);
    unsigned char out[20], ref[20];
    bench::CompareWithReference(
        state, MIB, [&] { Sha1Hasher().Write(data.data(), data.size()).Finalize(out); benchmark::DoNotOptimize(out); },
        [&] { EvpOneShot(EVP_sha1(), data, ref); benchmark::DoNotOptimize(ref); });
    if (std::memcmp(out, ref, 20) != 0) state.SkipWithError("digests differ");
}
BENCHMARK(SHA1_1MiB_vs_OpenSSL);

void RIPEMD160_1MiB_vs_OpenSSL(benchmark::State& state)
{
    const auto data = Input(MIB);
    unsigned char out[20], ref[20];
    const EVP_MD* md = EVP_get_digestbyname("RIPEMD160");
    if (!md) {
        state.SkipWithError("OpenSSL has no RIPEMD-160 here");
        return;
    }
    bench::CompareWithReference(
        state, MIB, [&] { Ripemd160Hasher().Write(data.data(), data.size()).Finalize(out); benchmark::DoNotOptimize(out); },
        [&] { EvpOneShot(md, data, ref); benchmark::DoNotOptimize(ref); });
    if (std::memcmp(out, ref, 20) != 0) state.SkipWithError("digests differ");
}
BENCHMARK(RIPEMD160_1MiB_vs_OpenSSL);

void SHA3_256_1MiB_vs_OpenSSL(benchmark::State& state)
{
    const auto data = Input(MIB);
    unsigned char out[32], ref[32];
    bench::CompareWithReference(
        state, MIB, [&] { Sha3_256Hasher().Write(data).Finalize(out); benchmark::DoNotOptimize(out); },
        [&] { EvpOneShot(EVP_sha3_256(), data, ref); benchmark::DoNotOptimize(ref); });
    if (std::memcmp(out, ref, 32) != 0) state.SkipWithError("digests differ");
}
BENCHMARK(SHA3_256_1MiB_vs_OpenSSL);

} // namespace
