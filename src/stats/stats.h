// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_STATS_STATS_H
#define VESSARO_STATS_STATS_H

#include <sync.h>

#include <boost/signals2/signal.hpp>

#include <atomic>
#include <cstdint>
#include <vector>

class ArgsManager;

/** Default for -statsmaxmemorytarget, in bytes. */
inline constexpr uint64_t DEFAULT_STATS_MAX_MEMORY_TARGET{10 * 1024 * 1024};

/** One sample of the memory pool. */
struct MempoolSample {
    /** Seconds since the collector's start time. */
    uint32_t time_delta;
    int64_t tx_count;
    int64_t dynamic_usage;
    /** The effective minimum fee rate, per 1000 virtual bytes. */
    int64_t min_fee_per_k;
};

/**
 * The in-memory history of the pool's size, memory use and minimum fee, sampled at least 3 s
 * apart and trimmed to a memory target. Off until a non-zero target is set.
 */
class MempoolStatsRecorder
{
    mutable RecursiveMutex m_cs;
    uint64_t m_start_time GUARDED_BY(m_cs){0};
    std::vector<MempoolSample> m_samples GUARDED_BY(m_cs);
    uint64_t m_cleanup_counter GUARDED_BY(m_cs){0};
    uint64_t m_max_memory GUARDED_BY(m_cs){0};
    std::atomic<bool> m_enabled{false};

    /** Bytes held by the sample array: its capacity, in the allocator's 16-byte steps. */
    uint64_t SamplesUsage() const EXCLUSIVE_LOCKS_REQUIRED(m_cs);

public:
    MempoolStatsRecorder() = default;
    MempoolStatsRecorder(const MempoolStatsRecorder&) = delete;
    MempoolStatsRecorder& operator=(const MempoolStatsRecorder&) = delete;

    /** The process-wide collector. */
    static MempoolStatsRecorder& Instance();

    /** Raised after every recorded sample, with the collector's lock held. */
    boost::signals2::signal<void()> MempoolStatsChanged;

    /** A zero target switches the collector off. */
    void SetMaxMemory(uint64_t target) EXCLUSIVE_LOCKS_REQUIRED(!m_cs);
    void AddSample(int64_t tx_count, int64_t dynamic_usage, int64_t min_fee_per_k) EXCLUSIVE_LOCKS_REQUIRED(!m_cs);
    /** The samples from the first at or after `from` through the last at or before `to` (both 0:
     *  all); the bounds become the times of the first and last sample returned. */
    std::vector<MempoolSample> GetSamples(uint64_t& from, uint64_t& to) const EXCLUSIVE_LOCKS_REQUIRED(!m_cs);
};

/** Registers -statsenable and -statsmaxmemorytarget. */
void AddMempoolStatsOptions(ArgsManager& args);
/** Switches the collector on when -statsenable is set; always true. */
bool ApplyMempoolStatsOptions(const ArgsManager& args);

#endif // VESSARO_STATS_STATS_H
