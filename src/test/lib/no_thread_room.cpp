// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <test/lib/no_thread_room.h>

#include <fstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <unistd.h>

namespace {

size_t AddressSpaceInUse()
{
    std::ifstream statm{"/proc/self/statm"};
    size_t pages{0};
    if (!(statm >> pages)) throw std::runtime_error("cannot read /proc/self/statm");
    return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

} // namespace

NoThreadRoom::NoThreadRoom(size_t headroom)
{
    if (getrlimit(RLIMIT_AS, &m_old) != 0) throw std::runtime_error("getrlimit failed");
    rlimit limited{m_old};
    limited.rlim_cur = AddressSpaceInUse() + headroom;
    if (setrlimit(RLIMIT_AS, &limited) != 0) throw std::runtime_error("setrlimit failed");
    // A test relying on this must not pass because a thread started after all.
    bool started{false};
    try {
        std::thread{[] {}}.join();
        started = true;
    } catch (const std::system_error&) {
    }
    if (started) {
        (void)setrlimit(RLIMIT_AS, &m_old);
        throw std::runtime_error("a thread still starts under the limit");
    }
}

NoThreadRoom::~NoThreadRoom()
{
    (void)setrlimit(RLIMIT_AS, &m_old);
}
