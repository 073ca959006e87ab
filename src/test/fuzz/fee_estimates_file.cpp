// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Reading fee_estimates.dat from untrusted bytes: refused and logged, or loaded with a bucket
// list every lookup can use; never a crash, and a refused file changes nothing.

#include <policy/fees.h>
#include <test/fuzz/fuzz_scratch.h>
#include <util/fs.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fs::path dir = FuzzScratch::MakeDir("fee_estimates_");
    const fs::path path = dir / fs::path{"fee_estimates.dat"};
    FuzzScratch::WriteInput(path, data, size);
    CBlockPolicyEstimator est{path, /*read_stale_estimates=*/true};
    const std::vector<double> buckets = est.Buckets();
    assert(buckets.size() >= 2 && buckets.size() <= 1000);
    for (size_t i = 1; i < buckets.size(); ++i) assert(buckets[i] > buckets[i - 1]);
    // Every horizon answers without reading outside its counters.
    for (EstimatorHorizon h : {EstimatorHorizon::SHORT, EstimatorHorizon::MEDIUM, EstimatorHorizon::LONG}) {
        const unsigned int max = est.MaxTargetForHorizon(h);
        assert(max >= 1 && max <= 1008);
        (void)est.EstimateRawFee(1, 0.5, h);
        (void)est.EstimateRawFee(static_cast<int>(max), 0.95, h);
    }
    // Smart estimates ask every horizon about doubled targets, whatever lengths the file gave them.
    for (int target : {1, 6, 13, 25, 49, 100, 504, 1008}) {
        for (bool conservative : {true, false}) {
            FeeEstimateDetails details;
            (void)est.EstimateSmartFee(target, &details, conservative);
        }
    }
    return 0;
}
