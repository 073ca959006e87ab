// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <checkqueue.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cassert>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace {
struct FuzzCheck {
    int id;
    bool fail;
    std::optional<int> operator()() const { return fail ? std::optional<int>{id} : std::nullopt; }
};
} // namespace

// Any pattern of check groups and failures: a cycle reports a failure exactly when one of its
// checks failed, and reports one of those.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CCheckQueue<FuzzCheck> queue{/*batch_size=*/8, /*worker_count=*/3};
    FuzzedDataProvider provider{data, size};
    while (provider.remaining_bytes() > 0) {
        std::set<int> failing;
        int next_id = 0;
        CheckQueueScope<FuzzCheck> scope{&queue};
        const int groups = provider.ConsumeIntegralInRange<int>(0, 10);
        for (int g = 0; g < groups; ++g) {
            std::vector<FuzzCheck> checks;
            const int count = provider.ConsumeIntegralInRange<int>(0, 64);
            for (int i = 0; i < count; ++i) {
                const bool fail = provider.ConsumeIntegralInRange<int>(0, 200) == 0;
                if (fail) failing.insert(next_id);
                checks.push_back(FuzzCheck{next_id++, fail});
            }
            scope.Add(std::move(checks));
        }
        if (provider.ConsumeBool()) continue; // leave the scope without completing it
        const std::optional<int> result = scope.Complete();
        assert(result.has_value() == !failing.empty());
        if (result) assert(failing.contains(*result));
    }
    return 0;
}
