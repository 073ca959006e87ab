// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <util/parallel.h>

#include <algorithm>
#include <exception>
#include <thread>
#include <vector>

namespace util {

unsigned ParallelParts(size_t items, size_t min_items_per_part, unsigned max_parts)
{
    const size_t by_items{min_items_per_part == 0 ? items : items / min_items_per_part};
    if (by_items <= 1 || max_parts <= 1) return 1;
    // Asking the library reads the system's processor list each time; small jobs (an empty
    // pool checked after every block) ask often.
    static const unsigned processors{std::max(1U, std::thread::hardware_concurrency())};
    const size_t limit{std::min<size_t>(max_parts, processors)};
    return static_cast<unsigned>(std::max<size_t>(1, std::min(by_items, limit)));
}

void RunInParallel(unsigned parts, const std::function<void(unsigned)>& part)
{
    if (parts == 0) return;
    std::vector<std::exception_ptr> errors(parts);
    const auto run = [&](unsigned p) {
        try {
            part(p);
        } catch (...) {
            errors[p] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    unsigned started{1};
    try {
        threads.reserve(parts - 1);
        for (; started < parts; ++started) threads.emplace_back(run, started);
    } catch (const std::exception&) {
        // The parts from `started` on run on this thread below.
    }
    run(0);
    for (unsigned p = started; p < parts; ++p) run(p);
    for (std::thread& t : threads) t.join();
    for (const std::exception_ptr& e : errors) {
        if (e) std::rethrow_exception(e);
    }
}

} // namespace util
