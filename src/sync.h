// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_SYNC_H
#define VESSARO_SYNC_H

#include <threadsafety.h> // IWYU pragma: export

#include <mutex>
#include <shared_mutex>
#include <type_traits>

// Mutexes and scoped locks that carry clang's thread-safety annotations, so that -Wthread-safety
// can prove at compile time that guarded data is only touched with its lock held.
//
// Every lock taken through these types is also recorded per thread. That record answers
// AssertLockHeld/AssertLockNotHeld at run time and turns a thread re-locking a plain or shared
// mutex it already holds (a certain self-deadlock) into an immediate, clear abort.
//
// Usage:
//     Mutex m_mutex;
//     int m_value GUARDED_BY(m_mutex);
//     void Set(int v) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex) { LOCK(m_mutex); m_value = v; }
//
// Waiting on a condition works with std::condition_variable_any and a UniqueLock:
//     std::condition_variable_any cv;
//     WAIT_LOCK(m_mutex, lock);
//     cv.wait(lock, [&]() EXCLUSIVE_LOCKS_REQUIRED(m_mutex) { return m_ready; });

namespace sync_detail {
/** Records that the calling thread now holds the lock at `cs`. */
void NoteLockAcquired(const void* cs) noexcept;
/** Removes one record of the lock at `cs` from the calling thread; aborts if there is none. */
void NoteLockReleased(const void* cs) noexcept;
/** Whether the calling thread holds the lock at `cs`. When more locks are held at once than the
 *  per-thread record can list, an unlisted lock may be held: `certain` is then false. */
bool IsLockHeld(const void* cs, bool& certain) noexcept;
/** Writes the message with the lock's name and source location to stderr and aborts. */
[[noreturn]] void LockFailure(const char* what, const char* name, const char* file, int line) noexcept;
} // namespace sync_detail

/** A plain (non-recursive) mutex. Taking it again on the thread that holds it aborts. */
class CAPABILITY("mutex") Mutex
{
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() ACQUIRE()
    {
        bool certain;
        if (sync_detail::IsLockHeld(this, certain)) {
            sync_detail::LockFailure("mutex locked again by the thread that holds it", "Mutex", nullptr, 0);
        }
        m_impl.lock();
        sync_detail::NoteLockAcquired(this);
    }
    void unlock() RELEASE()
    {
        sync_detail::NoteLockReleased(this);
        m_impl.unlock();
    }
    /** Fails, without touching the mutex, when the calling thread already holds it. */
    bool try_lock() TRY_ACQUIRE(true)
    {
        bool certain;
        if (sync_detail::IsLockHeld(this, certain)) return false;
        if (!m_impl.try_lock()) return false;
        sync_detail::NoteLockAcquired(this);
        return true;
    }

    /** For negative capabilities: EXCLUSIVE_LOCKS_REQUIRED(!m_mutex). */
    const Mutex& operator!() const { return *this; }

private:
    std::mutex m_impl;
};

/** A mutex that the thread holding it may take again; it is released after as many unlocks. */
class CAPABILITY("mutex") RecursiveMutex
{
public:
    RecursiveMutex() = default;
    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;

    void lock() ACQUIRE()
    {
        m_impl.lock();
        sync_detail::NoteLockAcquired(this);
    }
    void unlock() RELEASE()
    {
        sync_detail::NoteLockReleased(this);
        m_impl.unlock();
    }
    bool try_lock() TRY_ACQUIRE(true)
    {
        if (!m_impl.try_lock()) return false;
        sync_detail::NoteLockAcquired(this);
        return true;
    }

    /** For negative capabilities: EXCLUSIVE_LOCKS_REQUIRED(!m_mutex). */
    const RecursiveMutex& operator!() const { return *this; }

private:
    std::recursive_mutex m_impl;
};

/**
 * A reader-writer mutex: one writer (lock) or any number of readers (lock_shared). A thread
 * that holds it in either mode must not take it again in either mode; doing so aborts.
 */
class CAPABILITY("shared_mutex") SharedMutex
{
public:
    SharedMutex() = default;
    SharedMutex(const SharedMutex&) = delete;
    SharedMutex& operator=(const SharedMutex&) = delete;

    void lock() ACQUIRE()
    {
        CheckNotHeld();
        m_impl.lock();
        sync_detail::NoteLockAcquired(this);
    }
    void unlock() RELEASE()
    {
        sync_detail::NoteLockReleased(this);
        m_impl.unlock();
    }
    void lock_shared() ACQUIRE_SHARED()
    {
        CheckNotHeld();
        m_impl.lock_shared();
        sync_detail::NoteLockAcquired(this);
    }
    void unlock_shared() RELEASE_SHARED()
    {
        sync_detail::NoteLockReleased(this);
        m_impl.unlock_shared();
    }
    /** The tries fail, without touching the mutex, when the calling thread already holds it. */
    bool try_lock() TRY_ACQUIRE(true) { return TryWith(&std::shared_mutex::try_lock); }
    bool try_lock_shared() TRY_ACQUIRE_SHARED(true) { return TryWith(&std::shared_mutex::try_lock_shared); }

    /** For negative capabilities: EXCLUSIVE_LOCKS_REQUIRED(!m_mutex). */
    const SharedMutex& operator!() const { return *this; }

private:
    bool TryWith(bool (std::shared_mutex::*try_fn)()) NO_THREAD_SAFETY_ANALYSIS
    {
        bool certain;
        if (sync_detail::IsLockHeld(this, certain)) return false;
        if (!(m_impl.*try_fn)()) return false;
        sync_detail::NoteLockAcquired(this);
        return true;
    }
    void CheckNotHeld()
    {
        bool certain;
        if (sync_detail::IsLockHeld(this, certain)) {
            sync_detail::LockFailure("shared mutex locked again by the thread that holds it", "SharedMutex", nullptr, 0);
        }
    }
    std::shared_mutex m_impl;
};

/** Scoped shared (reader) hold of a SharedMutex. */
class SCOPED_LOCKABLE SharedLock
{
public:
    explicit SharedLock(SharedMutex& mutex) ACQUIRE_SHARED(mutex) : m_mutex{mutex} { m_mutex.lock_shared(); }
    ~SharedLock() RELEASE() { m_mutex.unlock_shared(); }
    SharedLock(const SharedLock&) = delete;
    SharedLock& operator=(const SharedLock&) = delete;

private:
    SharedMutex& m_mutex;
};

/**
 * A plain mutex for objects of static storage duration. The analysis cannot follow negative
 * requirements on globals across translation units, so functions that take a GlobalMutex are
 * annotated LOCKS_EXCLUDED(g_mutex) instead of EXCLUSIVE_LOCKS_REQUIRED(!g_mutex).
 */
class CAPABILITY("mutex") GlobalMutex : public Mutex
{
};

namespace sync_detail {
/** Tells the processor that the caller is waiting in a loop on another core's work. */
inline void SpinPause() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}
} // namespace sync_detail

/**
 * A plain mutex whose lock retries for a few microseconds before the caller sleeps. For a mutex
 * that two busy threads meet at, each holding it only for microseconds: a thread put to sleep on
 * it waits far longer for the wake-up than for the holder, and the holder pays for the wake-up
 * too. Taking it again on the thread that holds it aborts, as with Mutex.
 */
class CAPABILITY("mutex") AdaptiveMutex : public Mutex
{
public:
    void lock() ACQUIRE() NO_THREAD_SAFETY_ANALYSIS
    {
        for (int attempt = 0; attempt < SPIN_ATTEMPTS; ++attempt) {
            if (Mutex::try_lock()) return;
            sync_detail::SpinPause();
        }
        Mutex::lock();
    }

private:
    //! About two to ten microseconds of retries, depending on the processor's pause.
    static constexpr int SPIN_ATTEMPTS{64};
};

/** Scoped lock over one of the mutexes above; also the lock object that condition waits take. */
template <typename MutexType>
class SCOPED_LOCKABLE UniqueLock : public std::unique_lock<MutexType>
{
    using Base = std::unique_lock<MutexType>;

public:
    explicit UniqueLock(MutexType& mutex) EXCLUSIVE_LOCK_FUNCTION(mutex) : Base(mutex) {}
    /** Tries once; test the result with operator bool. The analysis assumes success, so the
     *  guarded code must sit behind that test. */
    UniqueLock(MutexType& mutex, std::try_to_lock_t) EXCLUSIVE_LOCK_FUNCTION(mutex) : Base(mutex, std::try_to_lock) {}
    ~UniqueLock() UNLOCK_FUNCTION() {}

    UniqueLock(const UniqueLock&) = delete;
    UniqueLock& operator=(const UniqueLock&) = delete;

    void lock() ACQUIRE() { Base::lock(); }
    void unlock() RELEASE() { Base::unlock(); }

    explicit operator bool() const { return Base::owns_lock(); }

private:
    template <typename M>
    friend class LockReleaseScope;
    // An empty lock object, used only to keep a released lock's state aside.
    UniqueLock() : Base() {}
};

/**
 * Releases a held UniqueLock for the duration of a scope and takes it back at the scope's end.
 * While released, the caller's lock object is empty (its state is kept aside here). The
 * destructor cannot report failure: re-taking the mutex when the lock object has no mutex,
 * already owns it, or cannot lock it ends the program.
 */
template <typename MutexType>
class SCOPED_LOCKABLE LockReleaseScope
{
public:
    LockReleaseScope(UniqueLock<MutexType>& lock, MutexType& mutex) RELEASE(mutex) : m_lock(lock)
    {
        if (lock.mutex() != &mutex || !lock.owns_lock()) {
            sync_detail::LockFailure("lock release scope over a lock that does not hold the mutex", "LockReleaseScope", nullptr, 0);
        }
        static_cast<std::unique_lock<MutexType>&>(m_lock).unlock();
        m_saved.swap(m_lock);
    }
    ~LockReleaseScope() UNLOCK_FUNCTION()
    {
        m_saved.swap(m_lock);
        // Throws on a missing or already owned mutex; from a destructor that ends the program.
        static_cast<std::unique_lock<MutexType>&>(m_lock).lock();
    }

    LockReleaseScope(const LockReleaseScope&) = delete;
    LockReleaseScope& operator=(const LockReleaseScope&) = delete;

private:
    UniqueLock<MutexType>& m_lock;
    UniqueLock<MutexType> m_saved;
};

template <typename MutexType>
inline void AssertLockHeldInternal(const char* name, const char* file, int line, MutexType* cs) ASSERT_EXCLUSIVE_LOCK(cs)
{
    bool certain;
    if (!sync_detail::IsLockHeld(cs, certain) && certain) {
        sync_detail::LockFailure("lock not held", name, file, line);
    }
}

namespace sync_detail {
inline void AssertNotHeld(const char* name, const char* file, int line, const void* cs)
{
    bool certain;
    if (IsLockHeld(cs, certain)) LockFailure("lock held", name, file, line);
}
} // namespace sync_detail

inline void AssertLockNotHeldInternal(const char* name, const char* file, int line, Mutex* cs) EXCLUSIVE_LOCKS_REQUIRED(!cs)
{
    sync_detail::AssertNotHeld(name, file, line, cs);
}
inline void AssertLockNotHeldInternal(const char* name, const char* file, int line, SharedMutex* cs) EXCLUSIVE_LOCKS_REQUIRED(!cs)
{
    sync_detail::AssertNotHeld(name, file, line, cs);
}
inline void AssertLockNotHeldInternal(const char* name, const char* file, int line, RecursiveMutex* cs) LOCKS_EXCLUDED(cs)
{
    sync_detail::AssertNotHeld(name, file, line, cs);
}
inline void AssertLockNotHeldInternal(const char* name, const char* file, int line, GlobalMutex* cs) LOCKS_EXCLUDED(cs)
{
    sync_detail::AssertNotHeld(name, file, line, cs);
}

#define AssertLockHeld(cs) AssertLockHeldInternal(#cs, __FILE__, __LINE__, &(cs))
#define AssertLockNotHeld(cs) AssertLockNotHeldInternal(#cs, __FILE__, __LINE__, &(cs))

#define VX_SYNC_CONCAT_(a, b) a##b
#define VX_SYNC_CONCAT(a, b) VX_SYNC_CONCAT_(a, b)
#define VX_SYNC_UNIQUE_NAME(base) VX_SYNC_CONCAT(base, __COUNTER__)

template <typename M>
using LockTypeFor = UniqueLock<std::remove_cvref_t<M>>;

/** Holds the mutex until the end of the enclosing scope. */
#define LOCK(cs) LockTypeFor<decltype(cs)> VX_SYNC_UNIQUE_NAME(criticalblock)(cs)
/** Takes two mutexes, in the order written, until the end of the enclosing scope. */
#define LOCK2(cs1, cs2)                                          \
    LockTypeFor<decltype(cs1)> VX_SYNC_UNIQUE_NAME(criticalblock1)(cs1); \
    LockTypeFor<decltype(cs2)> VX_SYNC_UNIQUE_NAME(criticalblock2)(cs2)
/** Holds a SharedMutex for reading until the end of the enclosing scope (LOCK takes it for
 *  writing). */
#define READ_LOCK(cs) SharedLock VX_SYNC_UNIQUE_NAME(readblock)(cs)
/** Tries once to take the mutex; `name` converts to true when it did. */
#define TRY_LOCK(cs, name) LockTypeFor<decltype(cs)> name(cs, std::try_to_lock)
/** Holds the mutex in a named lock object that condition waits can take. */
#define WAIT_LOCK(cs, name) LockTypeFor<decltype(cs)> name(cs)
/** Releases the held lock `name` on `cs` until the end of the enclosing scope. */
#define REVERSE_LOCK(name, cs) LockReleaseScope<std::remove_cvref_t<decltype(cs)>> VX_SYNC_UNIQUE_NAME(revlock)(name, cs)

/**
 * Runs `code` with `cs` held and yields its value, for one-line reads:
 *     int v = WITH_LOCK(m_mutex, return m_value);
 * The lock is released before the value is used.
 */
#define WITH_LOCK(cs, code) (    \
    [&]() -> decltype(auto) {    \
        LOCK(cs);                \
        code;                    \
    }())

#endif // VESSARO_SYNC_H
