// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Descriptor wallets parse their descriptors at start-up and expand them over the whole look-ahead
// range: a ranged wpkh() and a tr() with a three-leaf tree, 1,000 positions each, deriving every
// key from the extended key or reading the derived parents from a descriptor cache.

#include <chainparams.h>
#include <key.h>
#include <script/descriptor.h>
#include <script/signingprovider.h>
#include <util/chaintype.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int POSITIONS = 1000;

const std::string XPUB =
    "xpub6ERApfZwUNrhLCkDtcHTcxd75RbzS1ed54G1LkBUHQVHQKqhMkhgbmJbZRkrgZw4koxb5JaHWkY4ALHY2grBGRjaDMzQLcgJvLJuZZvRcEL";
const std::string KEY_A = "0260b2003c386519fc9eadf2b5cf124dd8eea4c4e68d5e154050a9346ea98ce600";
const std::string KEY_B = "0379e45b3cf75f9c5f9befd8e9506fb962f6a9d185ac87001ec44a8d3df8d4a9e3";

const std::string WPKH = "wpkh([deadbeef/84h/0h/0h]" + XPUB + "/0/*)";
const std::string TR = "tr(" + XPUB + "/0/*,{pk(" + KEY_A + "),{pk(" + XPUB + "/1/*),multi_a(1," + KEY_A + "," +
                       KEY_B + ")}})";

struct Setup {
    Setup() { SelectChainParams(ChainKind::MAIN); }
};

void ParseAndExpand(benchmark::State& state, const std::string& text, bool use_cache)
{
    static Setup setup;
    // The curve context lives only while this benchmark runs: the process allows one at a time, and
    // the other benchmarks make their own.
    const EllipticCurveContext context;
    // The cache a wallet keeps after its first expansion of the range.
    DescriptorCache cache;
    if (use_cache) {
        FlatSigningProvider keys;
        std::string error;
        auto descs = ParseDescriptor(text, keys, error);
        for (int pos = 0; pos < POSITIONS; ++pos) {
            std::vector<CScript> scripts;
            FlatSigningProvider out;
            descs.at(0)->ExpandScripts(pos, keys, scripts, out, &cache);
        }
    }
    for (auto _ : state) {
        FlatSigningProvider keys;
        std::string error;
        auto descs = ParseDescriptor(text, keys, error);
        if (descs.size() != 1) {
            state.SkipWithError("descriptor did not parse");
            return;
        }
        for (int pos = 0; pos < POSITIONS; ++pos) {
            std::vector<CScript> scripts;
            FlatSigningProvider out;
            const bool ok = use_cache ? descs[0]->ExpandScriptsFromCache(pos, cache, scripts, out)
                                      : descs[0]->ExpandScripts(pos, keys, scripts, out);
            if (!ok) {
                state.SkipWithError("expansion failed");
                return;
            }
            benchmark::DoNotOptimize(scripts);
        }
    }
    state.SetItemsProcessed(state.iterations() * POSITIONS);
}

void DescriptorWpkhDerive(benchmark::State& state) { ParseAndExpand(state, WPKH, false); }
void DescriptorWpkhCached(benchmark::State& state) { ParseAndExpand(state, WPKH, true); }
void DescriptorTrTreeDerive(benchmark::State& state) { ParseAndExpand(state, TR, false); }
void DescriptorTrTreeCached(benchmark::State& state) { ParseAndExpand(state, TR, true); }

} // namespace

BENCHMARK(DescriptorWpkhDerive)->Unit(benchmark::kMillisecond);
BENCHMARK(DescriptorWpkhCached)->Unit(benchmark::kMillisecond);
BENCHMARK(DescriptorTrTreeDerive)->Unit(benchmark::kMillisecond);
BENCHMARK(DescriptorTrTreeCached)->Unit(benchmark::kMillisecond);
