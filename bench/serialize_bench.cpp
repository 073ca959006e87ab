// Serialization and hashing-stream throughput: compact sizes and varints, containers into and out
// of memory streams, size counting, and HashWriter against OpenSSL's SHA-256 on the same bytes.

#include <crypto/common.h>
#include <crypto/sha256.h>
#include <hash.h>
#include <serialize.h>
#include <streams.h>
#include <uint256.h>

#include "bench_compare.h"
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <vector>

namespace {

using bench::MIB;

/** Sizes spread over all four compact-size forms. */
std::vector<uint64_t> MixedSizes()
{
    // The sequence is fixed, so the writing, reading and varint benchmarks work on the same 1024
    // values in every run.
    std::vector<uint64_t> sizes;
    for (uint64_t i = 0; i < 1024; ++i) sizes.push_back((i * 2654435761ULL) >> (i % 4 == 0 ? 0 : i % 4 == 1 ? 48 : i % 4 == 2 ? 40 : 60));
    return sizes;
}

/** A witness-like list: many short byte strings. */
std::vector<std::vector<unsigned char>> Stack()
{
    std::vector<std::vector<unsigned char>> stack;
    // Lengths cycle from 1 to 80, so no string is empty and each needs only a one-byte length
    // prefix.
    for (size_t i = 0; i < 2000; ++i) stack.push_back(bench::PatternInput(1 + i % 80, 7, static_cast<unsigned>(i)));
    return stack;
}

void CompactSizeWrite(benchmark::State& state)
{
    const auto sizes = MixedSizes();
    DataStream s;
    for (auto _ : state) {
        // Without the clear the stream would grow with every iteration.
        s.clear();
        for (uint64_t n : sizes) PutCompactSize(s, n);
        benchmark::DoNotOptimize(s.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * sizes.size()));
}

void CompactSizeRead(benchmark::State& state)
{
    const auto sizes = MixedSizes();
    DataStream s;
    for (uint64_t n : sizes) PutCompactSize(s, n);
    // Reading a DataStream consumes it, so the bytes are copied out once and each iteration walks
    // them from the start with a new SpanReader.
    const std::vector<std::byte> bytes(s.begin(), s.end());
    for (auto _ : state) {
        SpanReader r{bytes};
        uint64_t sum = 0;
        while (!r.empty()) sum += ReadCompactSize(r, false);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * sizes.size()));
}

void VarIntRoundTrip(benchmark::State& state)
{
    const auto values = MixedSizes();
    DataStream s;
    for (auto _ : state) {
        // No clear is needed here: the read loop below drains the stream, so each iteration starts
        // with it empty. One item is a value both written and read.
        for (uint64_t v : values) PutVarInt<VarIntMode::Unsigned>(s, v);
        uint64_t sum = 0;
        while (!s.empty()) sum += ReadVarInt<VarIntMode::Unsigned, uint64_t>(s);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
}

void VectorOfByteVectorsRoundTrip(benchmark::State& state)
{
    const auto stack = Stack();
    // 25 cycles of lengths 1 to 80 make 81,000 bytes; 2,000 one-byte prefixes and a three-byte
    // count bring the size to 83,003. The throughput counts these bytes once per round trip,
    // although they are written and then read.
    const uint64_t size = GetSerializeSize(stack);
    DataStream s;
    // Kept outside the loop, so later iterations read into a vector that already holds the
    // previous result.
    std::vector<std::vector<unsigned char>> back;
    for (auto _ : state) {
        s << stack;
        s >> back;
        benchmark::DoNotOptimize(back.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void SizeCounting(benchmark::State& state)
{
    const auto stack = Stack();
    for (auto _ : state) {
        benchmark::DoNotOptimize(GetSerializeSize(stack));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * stack.size()));
}

void ScriptReadIntoPrevector(benchmark::State& state)
{
    DataStream src;
    // Lengths run from 25 to 44, on both sides of the prevector's 36 inline elements: 12 of every
    // 20 strings fit inline and 8 do not. With prefixes the input is 35,500 bytes.
    for (size_t i = 0; i < 1000; ++i) src << bench::PatternInput(25 + i % 20);
    const std::vector<std::byte> bytes(src.begin(), src.end());
    prevector<36, unsigned char> script;
    for (auto _ : state) {
        SpanReader r{bytes};
        while (!r.empty()) r >> script;
        benchmark::DoNotOptimize(script.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

/** A 1 MiB byte string through HashWriter (double SHA-256) against OpenSSL hashing the same bytes twice. */
void HashWriter_1MiB_vs_OpenSSL(benchmark::State& state)
{
    // Chosen before any timing, so that the label names the SHA-256 implementation HashWriter is
    // measured with.
    state.SetLabel(SelectSha256Implementation(SHA256_ALL));
    const auto data = bench::PatternInput(MIB);
    unsigned char ref[32];
    // One context serves every reference call, which keeps its allocation out of the timing; it is
    // freed after the comparison has finished.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const EVP_MD* md = EVP_sha256();
    bench::CompareWithReference(
        state, MIB + 5,
        [&] {
            HashWriter w;
            w << data;
            benchmark::DoNotOptimize(w.DoubleHash());
        },
        [&] {
            unsigned char len_prefix[5];
            // HashWriter serializes the vector with its compact size in front, so the reference
            // must hash the same prefix. 1,048,576 is above 0xffff, which takes the marker 0xfe
            // and four little-endian bytes: fe 00 00 10 00. These are the 5 bytes added to MIB
            // above.
            len_prefix[0] = 0xfe;
            WriteLE32(len_prefix + 1, static_cast<uint32_t>(data.size()));
            unsigned int len = 0;
            EVP_DigestInit_ex(ctx, md, nullptr);
            EVP_DigestUpdate(ctx, len_prefix, sizeof(len_prefix));
            EVP_DigestUpdate(ctx, data.data(), data.size());
            EVP_DigestFinal_ex(ctx, ref, &len);
            // The second pass of the double hash needs a new init after the final call. Reading
            // and writing ref is fine, because the update takes in the first digest before the
            // final call overwrites it.
            EVP_DigestInit_ex(ctx, md, nullptr);
            EVP_DigestUpdate(ctx, ref, sizeof(ref));
            EVP_DigestFinal_ex(ctx, ref, &len);
            benchmark::DoNotOptimize(ref);
        });
    EVP_MD_CTX_free(ctx);
}

/** Many small fixed-width fields: the per-call cost of the hashing stream. */
void HashWriterSmallFields(benchmark::State& state)
{
    const uint256 hash = uint256::ONE;
    for (auto _ : state) {
        HashWriter w;
        // Each round adds fields of 32, 4 and 8 bytes; the uint64_t conversion is what makes the
        // last one 8 bytes wide. 256 rounds give 11,264 bytes per hash.
        for (uint32_t i = 0; i < 256; ++i) w << hash << i << uint64_t{i};
        benchmark::DoNotOptimize(w.DoubleHash());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 256 * (32 + 4 + 8)));
}

BENCHMARK(CompactSizeWrite);
BENCHMARK(CompactSizeRead);
BENCHMARK(VarIntRoundTrip);
BENCHMARK(VectorOfByteVectorsRoundTrip);
BENCHMARK(SizeCounting);
BENCHMARK(ScriptReadIntoPrevector);
BENCHMARK(HashWriter_1MiB_vs_OpenSSL);
BENCHMARK(HashWriterSmallFields);

} // namespace
