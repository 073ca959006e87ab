// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <sync.h>

#include <cstdio>
#include <cstdlib>

namespace sync_detail {
namespace {

// The locks the calling thread holds, most recent last; a recursive mutex appears once per level.
// Trivially destructible on purpose: locks taken by destructors of other thread-local objects
// at thread exit must still find it usable. Locks beyond the capacity are only counted.
struct HeldLocks {
    static constexpr unsigned CAPACITY{128};
    const void* locks[CAPACITY];
    unsigned count;
    unsigned unlisted;
};

thread_local HeldLocks t_held{};

} // namespace

void NoteLockAcquired(const void* cs) noexcept
{
    HeldLocks& held{t_held};
    if (held.count < HeldLocks::CAPACITY) {
        held.locks[held.count++] = cs;
    } else {
        ++held.unlisted;
    }
}

void NoteLockReleased(const void* cs) noexcept
{
    HeldLocks& held{t_held};
    for (unsigned i{held.count}; i > 0; --i) {
        if (held.locks[i - 1] == cs) {
            for (unsigned j{i}; j < held.count; ++j) held.locks[j - 1] = held.locks[j];
            --held.count;
            return;
        }
    }
    if (held.unlisted > 0) {
        --held.unlisted;
        return;
    }
    LockFailure("unlock of a mutex not held by this thread", "mutex", nullptr, 0);
}

bool IsLockHeld(const void* cs, bool& certain) noexcept
{
    const HeldLocks& held{t_held};
    for (unsigned i{held.count}; i > 0; --i) {
        if (held.locks[i - 1] == cs) {
            certain = true;
            return true;
        }
    }
    certain = held.unlisted == 0;
    return false;
}

void LockFailure(const char* what, const char* name, const char* file, int line) noexcept
{
    if (file != nullptr) {
        std::fprintf(stderr, "Lock check failed: %s: %s at %s:%d\n", what, name, file, line);
    } else {
        std::fprintf(stderr, "Lock check failed: %s: %s\n", what, name);
    }
    std::fflush(stderr);
    std::abort();
}

} // namespace sync_detail
