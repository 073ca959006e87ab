// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Validation notifications through the scheduler's serial queue, as block connection hands them
// on: each iteration queues the events of three connected blocks (four each) and then waits for
// the queue to drain, as validation does once more than ten are pending. The counter "us_per_event"
// is the hand-off cost of one notification between the validating thread and the scheduler thread.

#include <scheduler.h>
#include <validationinterface.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

void ValidationQueueDrain(benchmark::State& state)
{
    constexpr int EVENTS{12};
    CScheduler scheduler;
    scheduler.m_service_thread = std::thread([&] { scheduler.ServiceQueue(); });
    {
        ValidationSignals signals{std::make_unique<SerialTaskRunner>(scheduler)};
        int ran{0};
        for (auto _ : state) {
            for (int i = 0; i < EVENTS; ++i) signals.CallFunctionInValidationInterfaceQueue([&ran] { ++ran; });
            signals.SyncWithValidationInterfaceQueue();
        }
        benchmark::DoNotOptimize(ran);
        state.counters["us_per_event"] = benchmark::Counter(
            static_cast<double>(state.iterations()) * EVENTS,
            benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::OneK::kIs1000);
    }
    scheduler.Stop();
}

} // namespace

BENCHMARK(ValidationQueueDrain)->UseRealTime()->Unit(benchmark::kMicrosecond);
