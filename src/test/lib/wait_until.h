// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_LIB_WAIT_UNTIL_H
#define VESSARO_TEST_LIB_WAIT_UNTIL_H

#include <chrono>
#include <functional>

namespace test {

/** How long a test waits for something that is bound to happen (a peer connecting, a reply, a
 *  thread's next pass). Tests share the machine with many others, so this is far beyond what the
 *  event takes even under full load; a wait that succeeds ends as soon as the condition holds, so
 *  only a failing test waits this long. */
inline constexpr std::chrono::seconds EVENT_DEADLINE{120};

/** Polls the condition every millisecond until it holds (true) or the deadline has passed (false). */
bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds deadline = EVENT_DEADLINE);

} // namespace test

#endif // VESSARO_TEST_LIB_WAIT_UNTIL_H
