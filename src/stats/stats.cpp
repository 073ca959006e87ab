// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <stats/stats.h>

#include <common/args.h>
#include <tinyformat.h>
#include <util/time.h>

#include <algorithm>

// Keeps a timed history of mempool figures near a memory target and hands out copies of time
// ranges from it. One shared recorder holds the state, and a non-zero target, normally set when
// the startup options are applied, is what lets samples in. Accepted samples are stored as offsets
// from the first one's time, and every hundredth triggers a cleanup that drops the oldest if
// needed. A lock guards the history, while the on/off flag is atomic and tested before locking.
MempoolStatsRecorder& MempoolStatsRecorder::Instance()
{
    static MempoolStatsRecorder* const instance = new MempoolStatsRecorder;
    return *instance;
}

uint64_t MempoolStatsRecorder::SamplesUsage() const
{
    const uint64_t bytes = m_samples.capacity() * sizeof(MempoolSample);
    if (bytes == 0) return 0;
    // Adds up to one extra 16-byte step on top of the array: 3200 bytes count as 3216, and 3201
    // also as 3216.
    return ((bytes + 31) / 16) * 16;
}

void MempoolStatsRecorder::SetMaxMemory(uint64_t target)
{
    // Switching off keeps the stored samples; they are merely not returned until a non-zero target
    // is set again.
    m_enabled = target != 0;
    LOCK(m_cs);
    m_max_memory = target;
}

void MempoolStatsRecorder::AddSample(int64_t tx_count, int64_t dynamic_usage, int64_t min_fee_per_k)
{
    if (!m_enabled) return;
    const uint64_t now = static_cast<uint64_t>(NodeTimeSeconds());
    LOCK(m_cs);
    if (m_start_time == 0) m_start_time = now;
    // With the last sample at second 100, a call at 102 is dropped and one at 103 is stored. A
    // clock that steps back also lands here, which keeps the unsigned delta below from wrapping.
    if (!m_samples.empty() && m_start_time + m_samples.back().time_delta + 2 >= now) return;
    m_samples.push_back(MempoolSample{static_cast<uint32_t>(now - m_start_time), tx_count, dynamic_usage, min_fee_per_k});
    if (++m_cleanup_counter == 100) {
        if (SamplesUsage() > m_max_memory && m_samples.size() >= 2) {
            // Spare capacity is released first, so that samples are dropped only for memory they
            // really occupy.
            m_samples.shrink_to_fit();
            const uint64_t usage = SamplesUsage();
            constexpr uint64_t s{sizeof(MempoolSample)};
            // Rounds up to whole samples: 40 bytes over the target with 32-byte samples drops 2.
            uint64_t drop = usage > m_max_memory ? (usage - m_max_memory + s - 1) / s : 0;
            // The newest sample always survives, even if the target is smaller than one sample.
            drop = std::min<uint64_t>(drop, m_samples.size() - 1);
            m_samples.erase(m_samples.begin(), m_samples.begin() + static_cast<std::ptrdiff_t>(drop));
        }
        // Erasing does not reduce a vector's capacity, so the memory is given back here.
        m_samples.shrink_to_fit();
        m_cleanup_counter = 0;
    }
    MempoolStatsChanged();
}

std::vector<MempoolSample> MempoolStatsRecorder::GetSamples(uint64_t& from, uint64_t& to) const
{
    if (!m_enabled) return {};
    LOCK(m_cs);
    if (m_samples.empty()) return {};
    const uint64_t start_time = m_start_time;
    const auto time_of = [start_time](const MempoolSample& s) { return start_time + s.time_delta; };
    std::vector<MempoolSample> result;
    if (from == 0 && to == 0) {
        result = m_samples;
    } else {
        auto first = std::find_if(m_samples.begin(), m_samples.end(), [&](const MempoolSample& s) { return time_of(s) >= from; });
        if (first == m_samples.end()) first = m_samples.begin();
        // Takes at least one sample, so front() and back() below always have an element.
        auto last = first + 1;
        while (last != m_samples.end() && time_of(*last) <= to) ++last;
        result.assign(first, last);
    }
    from = time_of(result.front());
    to = time_of(result.back());
    return result;
}

void AddMempoolStatsOptions(ArgsManager& args)
{
    args.AddArg("-statsenable", "Enable statistics (default: 1 for GUI, 0 otherwise)", ArgsManager::ANY_VALUE,
                OptionCategory::STATISTIC);
    args.AddArg("-statsmaxmemorytarget=<n>",
                tinyformat::formatString("Set the memory limit target for statistics in bytes (default: %u)", DEFAULT_STATS_MAX_MEMORY_TARGET),
                ArgsManager::ANY_VALUE, OptionCategory::STATISTIC);
}

bool ApplyMempoolStatsOptions(const ArgsManager& args)
{
    if (args.GetBoolOption("-statsenable", false)) {
        // A target given without -statsenable has no effect, and an explicit target of 0 leaves
        // recording off.
        MempoolStatsRecorder::Instance().SetMaxMemory(
            static_cast<uint64_t>(args.GetIntOption("-statsmaxmemorytarget", static_cast<int64_t>(DEFAULT_STATS_MAX_MEMORY_TARGET))));
    }
    return true;
}
