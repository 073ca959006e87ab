// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <test/lib/no_thread_room.h>

#include <fstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <pthread.h>
#include <unistd.h>

namespace {

// Makes thread creation fail by raising the default thread stack size to 1 GiB and capping the
// address space slightly above its present use, so that a new stack cannot be mapped. The
// constructor saves both old settings, applies the new ones and then tries to start a thread to
// prove the effect. The destructor puts both settings back.
constexpr size_t THREAD_STACK_SIZE{size_t{1} << 30};

size_t AddressSpaceInUse()
{
    std::ifstream statm{"/proc/self/statm"};
    size_t pages{0};
    if (!(statm >> pages)) throw std::runtime_error("cannot read /proc/self/statm");
    // The first field of statm is the total virtual size in pages: 50000 pages of 4096 bytes give
    // 204800000 bytes.
    return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

void SetDefaultStackSize(size_t size)
{
    pthread_attr_t attr;
    if (pthread_getattr_default_np(&attr) != 0) throw std::runtime_error("pthread_getattr_default_np failed");
    const bool ok{pthread_attr_setstacksize(&attr, size) == 0 && pthread_setattr_default_np(&attr) == 0};
    pthread_attr_destroy(&attr);
    if (!ok) throw std::runtime_error("cannot set the default thread stack size");
}

size_t DefaultStackSize()
{
    pthread_attr_t attr;
    if (pthread_getattr_default_np(&attr) != 0) throw std::runtime_error("pthread_getattr_default_np failed");
    size_t size{0};
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    return size;
}

} // namespace

NoThreadRoom::NoThreadRoom(size_t headroom)
{
    // With a headroom of a whole stack or more, a new thread could still fit under the limit.
    if (headroom >= THREAD_STACK_SIZE) throw std::invalid_argument("headroom must be below a thread's stack");
    if (getrlimit(RLIMIT_AS, &m_old_limit) != 0) throw std::runtime_error("getrlimit failed");
    m_old_stack_size = DefaultStackSize();
    SetDefaultStackSize(THREAD_STACK_SIZE);
    // Copying the old limit keeps its hard maximum, so the soft limit can be raised again later
    // without privileges.
    rlimit limited{m_old_limit};
    limited.rlim_cur = AddressSpaceInUse() + headroom;
    if (setrlimit(RLIMIT_AS, &limited) != 0) {
        SetDefaultStackSize(m_old_stack_size);
        throw std::runtime_error("setrlimit failed");
    }
    // A test relying on this must not pass because a thread started after all.
    bool started{false};
    try {
        std::thread{[] {}}.join();
        started = true;
    } catch (const std::system_error&) {
    }
    // The destructor does not run when a constructor throws, so both settings are undone here by
    // hand.
    if (started) {
        (void)setrlimit(RLIMIT_AS, &m_old_limit);
        SetDefaultStackSize(m_old_stack_size);
        throw std::runtime_error("a thread still starts under the limit");
    }
}

NoThreadRoom::~NoThreadRoom()
{
    (void)setrlimit(RLIMIT_AS, &m_old_limit);
    // An exception leaving a destructor would end the process.
    try {
        SetDefaultStackSize(m_old_stack_size);
    } catch (const std::exception&) {
        // Only ever used in a child that ends right after.
    }
}
