#include <sync.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Whether another thread can take the mutex right now (and then releases it again).
template <typename M>
bool FreeForOtherThread(M& m)
{
    return std::async(std::launch::async, [&m]() NO_THREAD_SAFETY_ANALYSIS {
               if (!m.try_lock()) return false;
               m.unlock();
               return true;
           })
        .get();
}

struct Guarded {
    Mutex m;
    int value GUARDED_BY(m){0};
    bool ready GUARDED_BY(m){false};
};

template <typename M>
class Counter
{
public:
    void Add() EXCLUSIVE_LOCKS_REQUIRED(!m_mutex)
    {
        LOCK(m_mutex);
        ++m_value;
    }
    int Get() EXCLUSIVE_LOCKS_REQUIRED(!m_mutex) { return WITH_LOCK(m_mutex, return m_value); }

private:
    M m_mutex;
    int m_value GUARDED_BY(m_mutex){0};
};

class Recursive
{
public:
    // Takes the lock again while its caller holds it, as re-entrant callers do.
    int Outer() EXCLUSIVE_LOCKS_REQUIRED(!m_mutex)
    {
        AssertLockNotHeld(m_mutex);
        LOCK(m_mutex);
        ++m_depth;
        return Inner();
    }
    RecursiveMutex m_mutex;

private:
    int Inner()
    {
        LOCK(m_mutex);
        AssertLockHeld(m_mutex);
        held_elsewhere = !FreeForOtherThread(m_mutex);
        return ++m_depth;
    }
    int m_depth GUARDED_BY(m_mutex){0};

public:
    bool held_elsewhere{false};
};

} // namespace

template <typename M>
void ExpectMutualExclusionUnderContention()
{
    Counter<M> counter;
    constexpr int THREADS{8};
    constexpr int PER_THREAD{20000};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&counter] {
            for (int i = 0; i < PER_THREAD; ++i) counter.Add();
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter.Get(), THREADS * PER_THREAD);
}

TEST(SyncTests, MutualExclusionUnderContention)
{
    ExpectMutualExclusionUnderContention<Mutex>();
    // Eight threads on one lock: some retries succeed, others run out and sleep.
    ExpectMutualExclusionUnderContention<AdaptiveMutex>();
}

TEST(SyncTests, AdaptiveMutexWaiterGetsTheLockWhenTheHolderLetsGo)
{
    // The waiter starts while the lock is held: whether a retry or the sleep that follows them
    // takes it, it holds the lock only after the holder lets go, and sees what was written.
    AdaptiveMutex m;
    std::promise<void> waiter_started;
    int seen{0};
    int value{0};
    [&]() NO_THREAD_SAFETY_ANALYSIS { m.lock(); }();
    std::thread waiter{[&]() NO_THREAD_SAFETY_ANALYSIS {
        waiter_started.set_value();
        m.lock();
        seen = value;
        m.unlock();
    }};
    waiter_started.get_future().wait();
    [&]() NO_THREAD_SAFETY_ANALYSIS {
        value = 5;
        m.unlock();
    }();
    waiter.join();
    EXPECT_EQ(seen, 5);
    EXPECT_TRUE(FreeForOtherThread(m));
}

TEST(SyncTests, LockHoldsUntilEndOfScope)
{
    Mutex m;
    {
        LOCK(m);
        AssertLockHeld(m);
        EXPECT_FALSE(FreeForOtherThread(m));
    }
    AssertLockNotHeld(m);
    EXPECT_TRUE(FreeForOtherThread(m));
}

TEST(SyncTests, WithLockReleasesBeforeValueIsUsed)
{
    Guarded g;
    const int v{WITH_LOCK(g.m, return ++g.value)};
    EXPECT_EQ(v, 1);
    EXPECT_TRUE(FreeForOtherThread(g.m));
    // A statement without a value works too.
    WITH_LOCK(g.m, g.value = 7);
    EXPECT_EQ(WITH_LOCK(g.m, return g.value), 7);
}

TEST(SyncTests, Lock2HoldsBoth)
{
    Mutex a;
    RecursiveMutex b;
    {
        LOCK2(a, b);
        AssertLockHeld(a);
        AssertLockHeld(b);
        EXPECT_FALSE(FreeForOtherThread(a));
        EXPECT_FALSE(FreeForOtherThread(b));
    }
    EXPECT_TRUE(FreeForOtherThread(a));
    EXPECT_TRUE(FreeForOtherThread(b));
}

TEST(SyncTests, RecursiveMutexIsReleasedAfterAsManyUnlocks)
{
    Recursive r;
    EXPECT_EQ(r.Outer(), 2);
    EXPECT_TRUE(r.held_elsewhere);
    EXPECT_TRUE(FreeForOtherThread(r.m_mutex));
    AssertLockNotHeld(r.m_mutex);
}

TEST(SyncTests, TryLock)
{
    Mutex m;
    {
        TRY_LOCK(m, first);
        EXPECT_TRUE(bool(first));
        // Trying a plain mutex this thread already holds fails instead of deadlocking.
        EXPECT_FALSE([&]() NO_THREAD_SAFETY_ANALYSIS { return m.try_lock(); }());
        // Held by this test thread: another thread's attempt fails without blocking.
        EXPECT_FALSE(std::async(std::launch::async, [&m]() NO_THREAD_SAFETY_ANALYSIS {
                         TRY_LOCK(m, other);
                         return bool(other);
                     }).get());
    }
    TRY_LOCK(m, again);
    EXPECT_TRUE(bool(again));
}

TEST(SyncTests, LockReleaseScope)
{
    Guarded g;
    WAIT_LOCK(g.m, lock);
    g.value = 1;
    {
        REVERSE_LOCK(lock, g.m);
        // Released: the lock object is empty and another thread can take the mutex.
        EXPECT_FALSE(lock.owns_lock());
        EXPECT_EQ(lock.mutex(), nullptr);
        AssertLockNotHeld(g.m);
        EXPECT_TRUE(FreeForOtherThread(g.m));
    }
    // Taken back, with the lock object restored.
    EXPECT_TRUE(lock.owns_lock());
    EXPECT_EQ(lock.mutex(), &g.m);
    AssertLockHeld(g.m);
    EXPECT_FALSE(FreeForOtherThread(g.m));
    EXPECT_EQ(g.value, 1);
}

TEST(SyncTests, LockReleaseScopeOverRecursiveMutex)
{
    RecursiveMutex m;
    WAIT_LOCK(m, lock);
    {
        REVERSE_LOCK(lock, m);
        EXPECT_TRUE(FreeForOtherThread(m));
    }
    EXPECT_FALSE(FreeForOtherThread(m));
}

TEST(SyncTests, ConditionWaitWithUniqueLock)
{
    Guarded g;
    std::condition_variable_any cv;

    std::thread producer([&] {
        {
            LOCK(g.m);
            g.value = 99;
            g.ready = true;
        }
        cv.notify_one();
    });
    {
        WAIT_LOCK(g.m, lock);
        cv.wait(lock, [&]() EXCLUSIVE_LOCKS_REQUIRED(g.m) { return g.ready; });
        // The wait gave the mutex back to this thread: the held-lock record still agrees.
        AssertLockHeld(g.m);
        EXPECT_EQ(g.value, 99);
    }
    producer.join();
    AssertLockNotHeld(g.m);
}

// Takes and releases locks in loops, which the static analysis cannot follow.
[[maybe_unused]] static void HoldManyLocks() NO_THREAD_SAFETY_ANALYSIS
{
    // More distinct mutexes than the per-thread record lists, and a deep recursion: the
    // assertions stay correct for the listed ones and never misfire for the others.
    constexpr size_t COUNT{300};
    std::vector<std::unique_ptr<Mutex>> mutexes;
    for (size_t i = 0; i < COUNT; ++i) mutexes.push_back(std::make_unique<Mutex>());
    for (auto& m : mutexes) m->lock();
    for (auto& m : mutexes) AssertLockHeld(*m);
    // Release in taking order (not the reverse) to exercise out-of-order unlocking.
    for (auto& m : mutexes) m->unlock();
    for (auto& m : mutexes) AssertLockNotHeld(*m);

    RecursiveMutex rm;
    for (size_t i = 0; i < COUNT; ++i) rm.lock();
    AssertLockHeld(rm);
    for (size_t i = 0; i < COUNT; ++i) rm.unlock();
    AssertLockNotHeld(rm);
    EXPECT_TRUE(FreeForOtherThread(rm));
}

#if defined(__SANITIZE_THREAD__)
#define VX_TSAN_BUILD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VX_TSAN_BUILD 1
#endif
#endif

TEST(SyncTests, ManyLocksHeldAtOnce)
{
#ifdef VX_TSAN_BUILD
    GTEST_SKIP() << "ThreadSanitizer tracks at most 64 locks held by one thread";
#else
    HoldManyLocks();
#endif
}

namespace {
// Two values that writers always change together; a reader must never see them differ.
class Pair
{
public:
    void Bump() EXCLUSIVE_LOCKS_REQUIRED(!m_mutex)
    {
        LOCK(m_mutex);
        ++m_a;
        ++m_b;
    }
    bool Consistent() EXCLUSIVE_LOCKS_REQUIRED(!m_mutex)
    {
        READ_LOCK(m_mutex);
        return m_a == m_b;
    }
    int A() EXCLUSIVE_LOCKS_REQUIRED(!m_mutex)
    {
        READ_LOCK(m_mutex);
        return m_a;
    }
    SharedMutex m_mutex;

private:
    int m_a GUARDED_BY(m_mutex){0};
    int m_b GUARDED_BY(m_mutex){0};
};
} // namespace

TEST(SyncTests, SharedMutexReadersTogetherWritersAlone)
{
    Pair pair;
    // Readers share: while this thread reads, another thread can read too but cannot write.
    {
        READ_LOCK(pair.m_mutex);
        EXPECT_EQ(std::async(std::launch::async, [&] { return pair.A(); }).get(), 0);
        EXPECT_FALSE(FreeForOtherThread(pair.m_mutex));
    }
    EXPECT_TRUE(FreeForOtherThread(pair.m_mutex));

    std::atomic<bool> inconsistent{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) pair.Bump();
        });
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                if (!pair.Consistent()) inconsistent = true;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_FALSE(inconsistent);
    EXPECT_EQ(pair.A(), 4 * 5000);
    AssertLockNotHeld(pair.m_mutex);
}

using SyncDeathTest = ::testing::Test;

TEST(SyncDeathTest, FailedAssertionsAbort)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Mutex m;
            AssertLockHeld(m);
        },
        "Lock check failed: lock not held: m at .*sync_tests.cpp");
    EXPECT_DEATH(
        []() NO_THREAD_SAFETY_ANALYSIS {
            RecursiveMutex m;
            LOCK(m);
            AssertLockNotHeld(m);
        }(),
        "Lock check failed: lock held: m");
    // Locks held by other threads do not count as held by this one.
    EXPECT_DEATH(
        {
            Mutex m;
            std::promise<void> locked;
            std::promise<void> done;
            std::thread t([&]() NO_THREAD_SAFETY_ANALYSIS {
                m.lock();
                locked.set_value();
                done.get_future().wait();
                m.unlock();
            });
            locked.get_future().wait();
            AssertLockHeld(m);
        },
        "lock not held");
}

TEST(SyncDeathTest, RelockingPlainMutexAbortsInsteadOfDeadlocking)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        []() NO_THREAD_SAFETY_ANALYSIS {
            Mutex m;
            m.lock();
            m.lock();
        }(),
        "mutex locked again by the thread that holds it");
}

TEST(SyncDeathTest, RelockingAdaptiveMutexAbortsInsteadOfDeadlocking)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        []() NO_THREAD_SAFETY_ANALYSIS {
            AdaptiveMutex m;
            LOCK(m);
            m.lock();
        }(),
        "mutex locked again by the thread that holds it");
}

TEST(SyncDeathTest, RelockingSharedMutexAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        []() NO_THREAD_SAFETY_ANALYSIS {
            SharedMutex m;
            m.lock_shared();
            m.lock_shared();
        }(),
        "shared mutex locked again by the thread that holds it");
    EXPECT_DEATH(
        []() NO_THREAD_SAFETY_ANALYSIS {
            SharedMutex m;
            m.lock_shared();
            m.lock();
        }(),
        "shared mutex locked again by the thread that holds it");
}

TEST(SyncDeathTest, ReleaseScopeNeedsTheHeldLock)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        []() NO_THREAD_SAFETY_ANALYSIS {
            Mutex a;
            Mutex b;
            WAIT_LOCK(a, lock);
            REVERSE_LOCK(lock, b);
        }(),
        "lock release scope over a lock that does not hold the mutex");
}
