// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <checkqueue.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cassert>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace {

struct FuzzCheck {
    int id;
    bool fail;
    // Work before the answer, so that the other participants take batches meanwhile.
    uint16_t spin;
    std::optional<int> operator()() const
    {
        volatile uint32_t sink = 0;
        for (uint16_t i = 0; i < spin; ++i) sink = sink + i;
        return fail ? std::optional<int>{id} : std::nullopt;
    }
};

using Queue = CCheckQueue<FuzzCheck>;

/** Batch sizes and worker counts: the master alone, single-check batches, and several workers
 *  sharing batches smaller and larger than a cycle's groups. */
struct QueueShape {
    uint32_t batch_size;
    int32_t workers;
};
constexpr std::array<QueueShape, 6> SHAPES{{{1, 0}, {16, 0}, {1, 1}, {3, 2}, {8, 3}, {128, 4}}};

/** One queue of each shape, started once: starting workers for every input would cost more than
 *  the checks. */
Queue& SharedQueue(size_t shape)
{
    static const std::array<std::unique_ptr<Queue>, SHAPES.size()> queues = [] {
        std::array<std::unique_ptr<Queue>, SHAPES.size()> made;
        for (size_t i = 0; i < SHAPES.size(); ++i) made[i] = std::make_unique<Queue>(SHAPES[i].batch_size, SHAPES[i].workers);
        return made;
    }();
    return *queues[shape];
}

/** Cycles until the input runs out: a cycle reports a failure exactly when one of its checks
 *  failed, and reports one of those. */
void RunCycles(Queue& queue, FuzzedDataProvider& provider)
{
    while (provider.remaining_bytes() > 0) {
        std::set<int> failing;
        int next_id = 0;
        CheckQueueScope<FuzzCheck> scope{&queue};
        const int groups = provider.ConsumeIntegralInRange<int>(0, 10);
        const int fail_one_in = provider.ConsumeIntegralInRange<int>(1, 256);
        for (int g = 0; g < groups; ++g) {
            std::vector<FuzzCheck> checks;
            const int count = provider.ConsumeIntegralInRange<int>(0, 300);
            const uint16_t spin = provider.ConsumeIntegralInRange<uint16_t>(0, 2000);
            for (int i = 0; i < count; ++i) {
                const bool fail = provider.ConsumeIntegralInRange<int>(1, fail_one_in) == 1;
                if (fail) failing.insert(next_id);
                checks.push_back(FuzzCheck{next_id++, fail, spin});
            }
            scope.Add(std::move(checks));
        }
        if (provider.ConsumeBool()) continue; // leave the scope without completing it
        const std::optional<int> result = scope.Complete();
        assert(result.has_value() == !failing.empty());
        if (result) assert(failing.contains(*result));
    }
}

} // namespace

// Input: a byte choosing the queue's batch size and worker count, and whether the queue is a
// fresh one (started for this input and stopped after it) or one kept for the whole run; then
// cycles of check groups and failures.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider provider{data, size};
    const uint8_t choice = provider.ConsumeIntegral<uint8_t>();
    const size_t shape = (choice & 0x7f) % SHAPES.size();
    if (choice & 0x80) {
        Queue fresh{SHAPES[shape].batch_size, SHAPES[shape].workers};
        RunCycles(fresh, provider);
    } else {
        RunCycles(SharedQueue(shape), provider);
    }
    return 0;
}
