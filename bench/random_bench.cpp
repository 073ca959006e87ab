// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <random.h>
#include <util/hasher.h>

#include <benchmark/benchmark.h>
#include <openssl/rand.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <vector>

namespace {

// Times random sources one call per iteration, from FastRandomContext draws, fills and shuffles to
// the library's own byte functions, OpenSSL and libsodium, and ends with a salted hash of a byte
// vector. Inputs and buffers are built before each loop so that their setup is not timed;
// FastRandomFreshContext builds its generator inside the loop on purpose. Results pass through
// DoNotOptimize, which keeps the compiler from dropping the work. The last three byte-source
// benchmarks and the Arg(32) fill request the same 32 bytes, so their times compare directly.
void FastRandomU64(benchmark::State& state)
{
    FastRandomContext rng{true};
    for (auto _ : state) benchmark::DoNotOptimize(rng.RandomU64());
}
BENCHMARK(FastRandomU64);

void FastRandomBits1(benchmark::State& state)
{
    FastRandomContext rng{true};
    for (auto _ : state) benchmark::DoNotOptimize(rng.RandomBits(1));
}
BENCHMARK(FastRandomBits1);

void FastRandomBelow100(benchmark::State& state)
{
    FastRandomContext rng{true};
    // 100 is not a power of two: seven random bits give 128 values, which do not map evenly onto 0
    // to 99.
    for (auto _ : state) benchmark::DoNotOptimize(rng.RandomBelow(100));
}
BENCHMARK(FastRandomBelow100);

void FastRandomFill(benchmark::State& state)
{
    FastRandomContext rng{true};
    std::vector<unsigned char> buf(state.range(0));
    for (auto _ : state) {
        rng.FillRandom(buf);
        benchmark::DoNotOptimize(buf.data());
    }
    // Reports throughput: 1,000 iterations at 4096 bytes count as 4,096,000 bytes.
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(FastRandomFill)->Arg(32)->Arg(4096);

/** A fresh context per use, as callers that shuffle or draw one nonce do: the seeding dominates. */
void FastRandomFreshContext(benchmark::State& state)
{
    for (auto _ : state) {
        FastRandomContext rng;
        benchmark::DoNotOptimize(rng.RandomU64());
    }
}
BENCHMARK(FastRandomFreshContext);

void FastRandomShuffle100(benchmark::State& state)
{
    FastRandomContext rng{true};
    std::vector<int> v(100);
    std::iota(v.begin(), v.end(), 0);
    for (auto _ : state) {
        // The vector is not put back in order between iterations; a shuffle's work depends on the
        // 100 elements, not on their order.
        std::shuffle(v.begin(), v.end(), rng);
        benchmark::DoNotOptimize(v.data());
    }
}
BENCHMARK(FastRandomShuffle100);

void GetRandomBytes32(benchmark::State& state)
{
    std::array<unsigned char, 32> buf;
    for (auto _ : state) {
        GetRandomBytes(buf);
        benchmark::DoNotOptimize(buf.data());
    }
}
BENCHMARK(GetRandomBytes32);

void GetStrongRandomBytes32(benchmark::State& state)
{
    std::array<unsigned char, 32> buf;
    for (auto _ : state) {
        GetStrongRandomBytes(buf);
        benchmark::DoNotOptimize(buf.data());
    }
}
BENCHMARK(GetStrongRandomBytes32);

void OpenSSLRandBytes32(benchmark::State& state)
{
    std::array<unsigned char, 32> buf;
    for (auto _ : state) {
        if (RAND_bytes(buf.data(), buf.size()) != 1) state.SkipWithError("RAND_bytes failed");
        benchmark::DoNotOptimize(buf.data());
    }
}
BENCHMARK(OpenSSLRandBytes32);

void SodiumRandomBytes32(benchmark::State& state)
{
    // sodium_init returns 1 when the library is already initialised, so only a negative result is
    // a failure. An error set before the loop makes it run no iterations.
    if (sodium_init() < 0) state.SkipWithError("sodium_init failed");
    std::array<unsigned char, 32> buf;
    for (auto _ : state) {
        randombytes_buf(buf.data(), buf.size());
        benchmark::DoNotOptimize(buf.data());
    }
}
BENCHMARK(SodiumRandomBytes32);

void ByteVectorSaltedHash(benchmark::State& state)
{
    const ByteVectorSaltedHasher hasher;
    const std::vector<unsigned char> script(25, 0x76);
    for (auto _ : state) benchmark::DoNotOptimize(hasher(script));
}
BENCHMARK(ByteVectorSaltedHash);

} // namespace
