// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The address manager and the generational filter against the work they cannot avoid: placing
// an address costs its placement hashes; saving and loading costs writing, reading and hashing
// the bytes; a filter lookup is measured against an unordered set of the same keys.

#include <addrman.h>
#include <common/bloom.h>
#include <hash.h>
#include <netgroup.h>
#include <streams.h>
#include <uint256.h>
#include <util/time.h>

#include "bench_compare.h"

#include <benchmark/benchmark.h>

#include <array>
#include <unordered_set>
#include <vector>

namespace {

const NetGroupManager NO_ASMAP{{}};
constexpr int64_t NOW{1700000000};

std::vector<CAddress> Addresses(size_t n)
{
    std::vector<CAddress> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        struct in_addr a;
        // Spread over many /16 groups, all publicly routable.
        a.s_addr = htonl(static_cast<uint32_t>((11 + i % 80) << 24 | ((i / 80) % 250) << 16 | (i * 7919) % 65000));
        out.emplace_back(CService{a, 9333}, 9, NodeSeconds{std::chrono::seconds{NOW - 3600}});
    }
    return out;
}

CNetAddr Source(size_t i)
{
    struct in_addr a;
    a.s_addr = htonl(static_cast<uint32_t>((100 + i % 50) << 24 | 0x010101));
    return CNetAddr{a};
}

/** Adding 100,000 announced addresses (in messages of 1000 from one peer each) against computing
 *  their placement hashes alone. */
void AddrManAddVsPlacement(benchmark::State& state)
{
    SetMockTime(NOW);
    const auto addrs = Addresses(100'000);
    constexpr size_t BATCH{1000};
    std::vector<std::vector<CAddress>> batches;
    for (size_t i = 0; i < addrs.size(); i += BATCH) batches.emplace_back(addrs.begin() + i, addrs.begin() + i + BATCH);
    const uint256 key{"0000000000000000000000000000000000000000000000000000000000000001"};
    bench::CompareWithReference(
        state, addrs.size(),
        [&] {
            AddrMan addrman{NO_ASMAP, true, 0};
            for (size_t b = 0; b < batches.size(); ++b) addrman.Add(batches[b], Source(b));
            benchmark::DoNotOptimize(addrman.Count());
        },
        [&] {
            int sum = 0;
            for (size_t b = 0; b < batches.size(); ++b) {
                const CNetAddr source = Source(b);
                for (const CAddress& addr : batches[b]) {
                    const AddrInfo info{addr, source};
                    const int bucket = info.NewBucketOf(key, source, NO_ASMAP);
                    sum += info.SlotOf(key, true, bucket);
                }
            }
            benchmark::DoNotOptimize(sum);
        });
    SetMockTime(0);
}
BENCHMARK(AddrManAddVsPlacement)->Unit(benchmark::kMillisecond)->Iterations(3);

/** Saving and loading a full manager against writing, reading and hashing as many bytes. */
void AddrManSaveLoadVsBytes(benchmark::State& state)
{
    SetMockTime(NOW);
    AddrMan addrman{NO_ASMAP, true, 0};
    const auto addrs = Addresses(100'000);
    for (size_t i = 0; i < addrs.size(); ++i) addrman.Add({addrs[i]}, Source(i));
    DataStream probe{};
    probe << addrman;
    const size_t bytes = probe.size();
    const std::vector<unsigned char> raw = bench::PatternInput(bytes);
    bench::CompareWithReference(
        state, bytes,
        [&] {
            DataStream s{};
            ChecksumWriter writer{s};
            writer << addrman;
            benchmark::DoNotOptimize(writer.DoubleHash());
            HashVerifier verifier{s};
            AddrMan loaded{NO_ASMAP, true, 0};
            verifier >> loaded;
            benchmark::DoNotOptimize(verifier.DoubleHash());
        },
        [&] {
            DataStream s{};
            s.write(std::as_bytes(std::span{raw}));
            HashWriter h1;
            h1.write(std::as_bytes(std::span{raw}));
            benchmark::DoNotOptimize(h1.DoubleHash());
            std::vector<std::byte> back(bytes);
            s.read(back);
            HashWriter h2;
            h2.write(back);
            benchmark::DoNotOptimize(h2.DoubleHash());
        });
    state.counters["payload_bytes"] = static_cast<double>(bytes);
    SetMockTime(0);
}
BENCHMARK(AddrManSaveLoadVsBytes)->Unit(benchmark::kMillisecond)->Iterations(3);

struct KeyHash {
    size_t operator()(const std::array<unsigned char, 32>& k) const
    {
        uint64_t v;
        std::memcpy(&v, k.data(), 8);
        return static_cast<size_t>(v);
    }
};

/** Generational filter insert and lookup per item against an unordered set of the same keys. */
void GenerationalFilterVsSet(benchmark::State& state)
{
    constexpr size_t N = 50'000;
    std::vector<std::array<unsigned char, 32>> keys(N);
    for (size_t i = 0; i < N; ++i) {
        const uint256 h = (HashWriter{} << static_cast<uint64_t>(i)).DoubleHash();
        std::copy(h.begin(), h.end(), keys[i].begin());
    }
    bench::CompareWithReference(
        state, N,
        [&] {
            GenerationalBloomFilter filter{N, 0.000001};
            for (const auto& k : keys) filter.Insert(k);
            size_t hits = 0;
            for (const auto& k : keys) hits += filter.Contains(k);
            benchmark::DoNotOptimize(hits);
        },
        [&] {
            std::unordered_set<std::array<unsigned char, 32>, KeyHash> set;
            set.reserve(N);
            for (const auto& k : keys) set.insert(k);
            size_t hits = 0;
            for (const auto& k : keys) hits += set.count(k);
            benchmark::DoNotOptimize(hits);
        });
}
BENCHMARK(GenerationalFilterVsSet)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
