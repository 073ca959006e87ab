// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Block handling costs on the paths every block and transaction takes: reading a block (which
// computes every txid and wtxid), hashing a version-2 header, and a block's merkle root.

#include "bench_compare.h"
#include <consensus/merkle.h>
#include <crypto/blake2b.h>
#include <crypto/sha256.h>
#include <hash.h>
#include <primitives/block.h>
#include <streams.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

void SelectFastestSha256()
{
    static const bool selected = [] {
        SelectSha256Implementation(SHA256_ALL);
        return true;
    }();
    (void)selected;
}

/** A block of `count` spends of one input and two outputs each, half of them with witness data. */
CBlock SyntheticBlock(uint32_t count)
{
    CBlock block;
    block.is_v2 = true;
    block.nVersion = 0x20000000;
    block.txcount = static_cast<uint16_t>(count);
    for (uint32_t i = 0; i < count; ++i) {
        CMutableTransaction tx;
        Txid prev = Txid::FromUint256(uint256{});
        tx.vin.emplace_back(COutPoint{prev, i}, CScript(std::vector<unsigned char>(i % 2 ? 0 : 107, static_cast<unsigned char>(i))));
        if (i % 2) {
            tx.vin[0].scriptWitness.stack = {std::vector<unsigned char>(72, 0x30), std::vector<unsigned char>(33, 0x02)};
        }
        tx.vout.emplace_back(1000 + i, CScript(std::vector<unsigned char>(22, 0x14)));
        tx.vout.emplace_back(2000 + i, CScript(std::vector<unsigned char>(25, 0x76)));
        tx.nLockTime = i;
        block.vtx.push_back(MakeTransactionRef(std::move(tx)));
    }
    block.hashMerkleRoot = BlockTxMerkleRoot(block);
    return block;
}

void BlockDeserialize(benchmark::State& state)
{
    SelectFastestSha256();
    const CBlock block = SyntheticBlock(static_cast<uint32_t>(state.range(0)));
    DataStream serialized;
    serialized << TX_WITH_WITNESS(block);
    const std::vector<std::byte> bytes(serialized.begin(), serialized.end());
    for (auto _ : state) {
        SpanReader reader{std::span<const std::byte>{bytes}};
        CBlock read;
        reader >> TX_WITH_WITNESS(read);
        benchmark::DoNotOptimize(read.vtx.back()->GetHash());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
    state.counters["tx/s"] = benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)), benchmark::Counter::kIsRate);
}
BENCHMARK(BlockDeserialize)->Arg(2000);

/**
 * The same block read with the transforms a processor without SHA extensions gets: argument 0
 * the SSE4 one-way transform (as without BMI2), 1 the selection the processor gets without them.
 * The selection of the other benchmarks is restored afterwards.
 */
void BlockDeserialize_no_sha_extensions(benchmark::State& state)
{
    SelectFastestSha256();
    sha256::Sha256CpuFeatures cpu = sha256::DetectSha256CpuFeatures();
    cpu.shani = false;
    if (state.range(0) == 0) cpu.bmi2 = false;
    state.SetLabel(sha256::SelectSha256Implementation(SHA256_ALL, cpu));
    const CBlock block = SyntheticBlock(2000);
    DataStream serialized;
    serialized << TX_WITH_WITNESS(block);
    const std::vector<std::byte> bytes(serialized.begin(), serialized.end());
    for (auto _ : state) {
        SpanReader reader{std::span<const std::byte>{bytes}};
        CBlock read;
        reader >> TX_WITH_WITNESS(read);
        benchmark::DoNotOptimize(read.vtx.back()->GetHash());
    }
    state.counters["tx/s"] = benchmark::Counter(static_cast<double>(state.iterations() * 2000), benchmark::Counter::kIsRate);
    SelectSha256Implementation(SHA256_ALL);
}
BENCHMARK(BlockDeserialize_no_sha_extensions)->Arg(0)->Arg(1);

void TransactionIds(benchmark::State& state)
{
    SelectFastestSha256();
    const CBlock block = SyntheticBlock(2);
    const CMutableTransaction with_witness{*block.vtx[1]};
    for (auto _ : state) {
        const CTransaction tx{with_witness};
        benchmark::DoNotOptimize(tx.GetWitnessTxid());
    }
}
BENCHMARK(TransactionIds);

/** A version-2 header with the layout flags of range(0) and, when range(1) is set, a key. */
CBlockHeader Version2Header(const benchmark::State& state)
{
    CBlockHeader header;
    header.is_v2 = true;
    header.nVersion = 0x20000000;
    header.header_flags = static_cast<uint8_t>(state.range(0));
    header.xor_key.fill(state.range(1) ? 0x5a : 0);
    header.xor_key_mask_clear_bits = 16;
    return header;
}

void Version2HeaderHash(benchmark::State& state)
{
    SelectFastestSha256();
    CBlockHeader header = Version2Header(state);
    for (auto _ : state) {
        ++header.nNonce;
        benchmark::DoNotOptimize(header.GetHash());
    }
}
BENCHMARK(Version2HeaderHash)->Args({0, 0})->Args({0, 1})->Args({3, 1});

/**
 * The version-2 header hash against its primitive hashes run back to back on inputs of the same
 * sizes: tagged SHA-256 of 16 bytes (twice with a key), 32, 119 and 96 bytes, each from a
 * prepared 64-byte tag prefix, and BLAKE2b-256 of 52 bytes and of the layout's final input (80
 * bytes in layout 0, 160 in layout 3). "ratio" is the primitives' time over the header hash's:
 * what the header hash adds of its own is 1 / ratio - 1.
 */
void Version2HeaderHash_vs_primitives(benchmark::State& state)
{
    SelectFastestSha256();
    CBlockHeader header = Version2Header(state);
    const bool keyed = state.range(1) != 0;
    const size_t final_size = (header.header_flags & 3) == 3 ? 160 : (header.header_flags & 3) == 2 ? 128 : 80;
    const HashWriter prefix = MakeTaggedHashWriter("bench");
    unsigned char data[160] = {};
    unsigned char out[32];
    const auto tagged = [&](size_t len) {
        HashWriter w{prefix};
        w.write(std::as_bytes(std::span{data, len}));
        benchmark::DoNotOptimize(w.SingleHash());
    };
    bench::CompareWithReference(
        state, CBlockHeader::V2_SIZE,
        [&] {
            ++header.nNonce;
            benchmark::DoNotOptimize(header.GetHash());
        },
        [&] {
            ++data[0];
            tagged(16);
            if (keyed) tagged(16);
            tagged(32);
            tagged(119);
            tagged(96);
            blake2b_nokey(out, 32, data, 52);
            blake2b_nokey(out, 32, data, final_size);
            benchmark::DoNotOptimize(out);
        });
}
BENCHMARK(Version2HeaderHash_vs_primitives)->Args({0, 0})->Args({0, 1})->Args({3, 1});

void Version1HeaderHash(benchmark::State& state)
{
    SelectFastestSha256();
    CBlockHeader header;
    header.nVersion = 0x20000000;
    for (auto _ : state) {
        ++header.nNonce;
        benchmark::DoNotOptimize(header.GetHash());
    }
}
BENCHMARK(Version1HeaderHash);

void BlockMerkleRoot(benchmark::State& state)
{
    SelectFastestSha256();
    std::vector<uint256> leaves(static_cast<size_t>(state.range(0)));
    for (size_t i = 0; i < leaves.size(); ++i) leaves[i].data()[i % 32] = static_cast<unsigned char>(i);
    for (auto _ : state) {
        bool mutated;
        benchmark::DoNotOptimize(MerkleRootOf(leaves, &mutated));
    }
}
BENCHMARK(BlockMerkleRoot)->Arg(4000);

} // namespace
