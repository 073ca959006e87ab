// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_LIB_NO_THREAD_ROOM_H
#define VESSARO_TEST_LIB_NO_THREAD_ROOM_H

#include <cstddef>

#include <sys/resource.h>

/**
 * While it lives, starting a thread fails with std::system_error, as on a system with no room
 * left for another thread's stack: new threads ask for a stack of a gibibyte, and the process's
 * address space is limited to what it uses now plus `headroom` bytes, ample for the work of a
 * test. Every thread of the process is limited alike, so a test uses it only in the child
 * process of a death check, never beside other tests. Throws std::runtime_error where a thread
 * still starts.
 */
class NoThreadRoom
{
public:
    explicit NoThreadRoom(size_t headroom = size_t{256} << 20);
    ~NoThreadRoom();

    NoThreadRoom(const NoThreadRoom&) = delete;
    NoThreadRoom& operator=(const NoThreadRoom&) = delete;

private:
    rlimit m_old_limit{};
    size_t m_old_stack_size{0};
};

#endif // VESSARO_TEST_LIB_NO_THREAD_ROOM_H
