// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_THREADHANDOFFS_H
#define VESSARO_QT_THREADHANDOFFS_H

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VESSARO_QT_THREADHANDOFFS 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define VESSARO_QT_THREADHANDOFFS 1
#endif

class QObject;

/**
 * Tells ThreadSanitizer about the hand-offs between threads that Qt's core makes under its own
 * futex-based locks and atomics, which the detector cannot see in the uninstrumented library: a
 * queued or blocking signal, a queued call or posted event and its delivery on the receiving thread,
 * a blocking call's return, a QThread's end. Everything here is empty unless the program is built
 * with ThreadSanitizer.
 *
 * The hand-offs are ordered through one token for all threads. Qt's hook on the posting side (the
 * start of a signal's emission) does not name the threads of the signal's receivers, so a token per
 * receiving thread could not be released there. The cost: the deliveries of events on all threads
 * are ordered as they ran, and so is every event after a signal emitted before it, so a race between
 * two events' handlers on different threads, or between a handler and code that ran before some
 * emission on another thread, is not seen. A race between a handler and another thread's code that
 * has not yet reached a hand-off (a QThread's run, a plain thread, another handler still running) is
 * reported.
 */
namespace ThreadHandoffs {

#ifdef VESSARO_QT_THREADHANDOFFS

//! Hooks the start and end of every signal's emission, on the emitting thread; once per process,
//! by the application object's constructor.
void Install();

//! What the calling thread did so far is handed to whichever thread next receives an event or
//! returns from an emission.
void Release();

//! The calling thread sees what every hand-off released so far carried: after a blocking call to
//! another thread has returned, and after QThread::wait.
void Acquire();

/**
 * Held around a call that queues work to another thread's object with no signal (a functor given to
 * QTimer::singleShot or QMetaObject::invokeMethod, a call by name with its arguments). Qt builds the
 * queued call in code of the program's own, after the last point at which the program could release
 * and before the receiving thread can run it: so the caller's writes before the call are released,
 * and the writes that build the call itself (the functor's copy, the copies of its arguments) are
 * not recorded, since the receiving thread's use of them is ordered by Qt alone. Nothing is left
 * out when the receiver lives on the calling thread: the call may then run the work at once.
 */
class PostScope
{
public:
    explicit PostScope(const QObject* receiver);
    ~PostScope();
    PostScope(const PostScope&) = delete;
    PostScope& operator=(const PostScope&) = delete;

private:
    bool m_ignoring{false};
};

#else

inline void Install() {}
inline void Release() {}
inline void Acquire() {}

class PostScope
{
public:
    explicit PostScope(const QObject*) {}
    PostScope(const PostScope&) = delete;
    PostScope& operator=(const PostScope&) = delete;
};

#endif

//! Runs the call that queues work to the receiver under a PostScope, and gives back its result.
template <typename Call>
decltype(auto) Post(const QObject* receiver, Call&& call)
{
    const PostScope scope{receiver};
    return call();
}

/** Held by the application's notify around the delivery of one event: the handler sees what the
 *  poster wrote before posting, and a blocking call's caller, waiting for the handler's end, sees
 *  what the handler wrote. */
class EventScope
{
public:
    EventScope() { Acquire(); }
    ~EventScope() { Release(); }
    EventScope(const EventScope&) = delete;
    EventScope& operator=(const EventScope&) = delete;
};

} // namespace ThreadHandoffs

#endif // VESSARO_QT_THREADHANDOFFS_H
