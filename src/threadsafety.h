// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_THREADSAFETY_H
#define VESSARO_THREADSAFETY_H

// Clang's static thread-safety analysis (-Wthread-safety). Under other compilers the
// annotations expand to nothing, so they cost nothing and only document intent.

#if defined(__clang__)
#define VX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VX_THREAD_ANNOTATION(x)
#endif

// A type that acts as a lock (mutex, shared mutex, ...).
#define CAPABILITY(x) VX_THREAD_ANNOTATION(capability(x))
#define LOCKABLE VX_THREAD_ANNOTATION(lockable)
// An RAII type that takes a lock in its constructor and releases it in its destructor.
#define SCOPED_LOCKABLE VX_THREAD_ANNOTATION(scoped_lockable)
#define SCOPED_CAPABILITY VX_THREAD_ANNOTATION(scoped_lockable)

// Data members reachable only while the given lock is held.
#define GUARDED_BY(x) VX_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) VX_THREAD_ANNOTATION(pt_guarded_by(x))

// Lock ordering between mutexes.
#define ACQUIRED_AFTER(...) VX_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define ACQUIRED_BEFORE(...) VX_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))

// Preconditions on callers.
#define EXCLUSIVE_LOCKS_REQUIRED(...) VX_THREAD_ANNOTATION(exclusive_locks_required(__VA_ARGS__))
#define SHARED_LOCKS_REQUIRED(...) VX_THREAD_ANNOTATION(shared_locks_required(__VA_ARGS__))
#define REQUIRES(...) VX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) VX_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define LOCKS_EXCLUDED(...) VX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// Functions that take or release locks.
#define EXCLUSIVE_LOCK_FUNCTION(...) VX_THREAD_ANNOTATION(exclusive_lock_function(__VA_ARGS__))
#define SHARED_LOCK_FUNCTION(...) VX_THREAD_ANNOTATION(shared_lock_function(__VA_ARGS__))
#define ACQUIRE(...) VX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) VX_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define EXCLUSIVE_TRYLOCK_FUNCTION(...) VX_THREAD_ANNOTATION(exclusive_trylock_function(__VA_ARGS__))
#define SHARED_TRYLOCK_FUNCTION(...) VX_THREAD_ANNOTATION(shared_trylock_function(__VA_ARGS__))
#define TRY_ACQUIRE(...) VX_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define TRY_ACQUIRE_SHARED(...) VX_THREAD_ANNOTATION(try_acquire_shared_capability(__VA_ARGS__))
#define UNLOCK_FUNCTION(...) VX_THREAD_ANNOTATION(unlock_function(__VA_ARGS__))
#define RELEASE(...) VX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) VX_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) VX_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))

// Runtime assertion that a lock is held, teaching the analysis the same fact.
#define ASSERT_EXCLUSIVE_LOCK(...) VX_THREAD_ANNOTATION(assert_exclusive_lock(__VA_ARGS__))
#define ASSERT_SHARED_LOCK(...) VX_THREAD_ANNOTATION(assert_shared_lock(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) VX_THREAD_ANNOTATION(assert_capability(x))

// A function returning a reference to the given lock.
#define LOCK_RETURNED(x) VX_THREAD_ANNOTATION(lock_returned(x))

// Opt a function out of the analysis where the locking is correct but not expressible.
#define NO_THREAD_SAFETY_ANALYSIS VX_THREAD_ANNOTATION(no_thread_safety_analysis)

#endif // VESSARO_THREADSAFETY_H
