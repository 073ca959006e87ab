// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/threadhandoffs.h>

#ifdef VESSARO_QT_THREADHANDOFFS

#include <QObject>
#include <QThread>

#include <sanitizer/tsan_interface.h>

extern "C" {
void AnnotateIgnoreWritesBegin(const char* file, int line);
void AnnotateIgnoreWritesEnd(const char* file, int line);
}

// Qt's core calls these hooks from every emission of a signal. The set is declared by Qt's private
// headers, which are not installed; its layout is part of the library's binary interface in Qt 5.
struct QSignalSpyCallbackSet {
    using BeginCallback = void (*)(QObject* caller, int signal_or_method_index, void** argv);
    using EndCallback = void (*)(QObject* caller, int signal_or_method_index);
    BeginCallback signal_begin_callback;
    BeginCallback slot_begin_callback;
    EndCallback signal_end_callback;
    EndCallback slot_end_callback;
};
void qt_register_signal_spy_callbacks(QSignalSpyCallbackSet* callback_set);

namespace {
char g_token;

// Before the emission queues its arguments to another thread: the receiving thread's delivery
// acquires what the emitter wrote, its arguments on its stack included.
void SignalBegin(QObject*, int, void**) { __tsan_release(&g_token); }
// After a blocking connection's slot returned on its own thread (its delivery released), the
// emitter reads what the slot wrote.
void SignalEnd(QObject*, int) { __tsan_acquire(&g_token); }

QSignalSpyCallbackSet g_callbacks{SignalBegin, nullptr, SignalEnd, nullptr};
} // namespace

namespace ThreadHandoffs {
void Install() { qt_register_signal_spy_callbacks(&g_callbacks); }
void Release() { __tsan_release(&g_token); }
void Acquire() { __tsan_acquire(&g_token); }

PostScope::PostScope(const QObject* receiver)
{
    Release();
    if (receiver && receiver->thread() != QThread::currentThread()) {
        m_ignoring = true;
        AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
    }
}

PostScope::~PostScope()
{
    if (m_ignoring) AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
}
} // namespace ThreadHandoffs

#endif // VESSARO_QT_THREADHANDOFFS
