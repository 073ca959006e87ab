// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Plants, in code of the program's own, faults that the ThreadSanitizer tier must catch in the GUI
// with its suppressions in force, each on a stack that passes through Qt: a lock-order inversion of
// two of the program's mutexes, one order taken in a slot that Qt's event loop delivers; a data race
// on the program's data in an event handler that Qt's widget library calls; and a data race between
// a queued slot on the main thread's event loop and a QThread. A "deadlock:" or "race:" line naming
// Qt's core, or a "race:" line naming its widget library, would drop them, since their stacks carry
// those libraries' frames. The application tells the detector about Qt's own hand-offs as the GUI's
// does, so the cases also show that those annotations order no more than the hand-offs. CTest runs
// each case under the suppressions file and passes only when ThreadSanitizer reports it.

#include <qt/threadhandoffs.h>
#include <sync.h>

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

Mutex g_first;
Mutex g_second;
// Written by a plain thread and by an event handler, with nothing between them that orders the two.
int g_unguarded{0};
// Lets the handler run after the plain thread's write without ordering the two for ThreadSanitizer
// (relaxed operations synchronize nothing), so that the race is found on every run.
std::atomic<bool> g_written{false};
// Holds the QThread's write until the queued slot has started: every hand-off is ordered through one
// token, so a slot delivered only after the thread had ended (and emitted its finished signal) would
// be ordered after the thread's write.
std::atomic<bool> g_slot_started{false};

class Planted : public QObject
{
    Q_OBJECT

Q_SIGNALS:
    void Poke();

public Q_SLOTS:
    void TakeSecondThenFirst()
    {
        LOCK(g_second);
        LOCK(g_first);
    }
};

void TakeFirstThenSecond()
{
    LOCK(g_first);
    LOCK(g_second);
}

/** A widget whose handler of the program's own event type touches the unguarded data. */
class PlantedWidget : public QWidget
{
public:
    static constexpr QEvent::Type BUMP{QEvent::User};

protected:
    bool event(QEvent* event) override
    {
        if (event->type() != BUMP) return QWidget::event(event);
        while (!g_written.load(std::memory_order_relaxed)) std::this_thread::yield();
        ++g_unguarded;
        return true;
    }
};

/** Data handed between threads only by Qt's queued calls, signals and thread ends. */
struct HandedOver {
    std::string posted;
    std::string from_worker;
    std::string answer;
    std::string from_plain_thread;
    std::string last_on_worker;
};

/** Emits from a plain thread to a slot on the main thread, queued. */
class Relay : public QObject
{
    Q_OBJECT

Q_SIGNALS:
    void Poke();
};

/** A thread of Qt's whose own code, outside any event, bumps the unguarded data. */
class PlantedThread : public QThread
{
protected:
    void run() override
    {
        while (!g_slot_started.load(std::memory_order_relaxed)) std::this_thread::yield();
        ++g_unguarded;
        g_written.store(true, std::memory_order_relaxed);
    }
};

/** Delivers every event with the GUI's annotations of Qt's hand-offs between threads. */
class AnnotatedApplication : public QApplication
{
public:
    AnnotatedApplication(int& argc, char** argv) : QApplication(argc, argv) { ThreadHandoffs::Install(); }

    bool notify(QObject* receiver, QEvent* event) override
    {
        const ThreadHandoffs::EventScope handoff;
        return QApplication::notify(receiver, event);
    }
};

} // namespace

int main(int argc, char** argv)
{
    const char* fault = argc == 2 ? argv[1] : "";
    AnnotatedApplication app(argc, argv);
    if (std::strcmp(fault, "lock_order_in_slot") == 0) {
        TakeFirstThenSecond();
        Planted planted;
        QObject::connect(&planted, &Planted::Poke, &planted, &Planted::TakeSecondThenFirst, Qt::QueuedConnection);
        Q_EMIT planted.Poke();
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
        return app.exec();
    }
    if (std::strcmp(fault, "race_in_widget_event") == 0) {
        PlantedWidget widget;
        std::thread writer([] {
            g_unguarded = 1;
            g_written.store(true, std::memory_order_relaxed);
        });
        QEvent bump{PlantedWidget::BUMP};
        QApplication::sendEvent(&widget, &bump);
        writer.join();
        return 0;
    }
    if (std::strcmp(fault, "race_in_queued_slot") == 0) {
        PlantedThread thread;
        thread.start();
        // Queued to the main thread's loop, then run there while the thread may still be running:
        // nothing the program does orders the slot's bump after the thread's.
        QTimer::singleShot(0, &app, [&app] {
            g_slot_started.store(true, std::memory_order_relaxed);
            while (!g_written.load(std::memory_order_relaxed)) std::this_thread::yield();
            ++g_unguarded;
            app.quit();
        });
        const int result{app.exec()};
        thread.wait();
        return result;
    }
    if (std::strcmp(fault, "ordered_handoffs") == 0) {
        // Each step reads what the step before wrote on another thread, ordered only by Qt; none
        // may be reported. A step that reads what nothing handed over fails the case.
        HandedOver data;
        QThread worker_thread;
        QObject worker;
        worker.moveToThread(&worker_thread);
        worker_thread.start();
        Relay relay;
        std::thread plain;
        int checked{0};
        // From outside any event, a functor queued to the worker's thread.
        data.posted = "posted from the main thread";
        ThreadHandoffs::Post(&worker, [&] {
            QTimer::singleShot(0, &worker, [&] {
                checked += data.posted.size() > 0;
                data.from_worker = "written on the worker";
                // A blocking call into the main thread, whose result the worker then reads.
                ThreadHandoffs::Post(&app, [&] {
                    QMetaObject::invokeMethod(&app, [&] {
                        checked += data.from_worker.size() > 0;
                        data.answer = "answered on the main thread";
                    }, Qt::BlockingQueuedConnection);
                });
                ThreadHandoffs::Acquire();
                checked += data.answer.size() > 0;
                // Queued back from inside the worker's event, before that event ends.
                ThreadHandoffs::Post(&app, [&] {
                    QMetaObject::invokeMethod(&app, [&] {
                        // A queued signal emitted by a plain thread.
                        QObject::connect(&relay, &Relay::Poke, &app, [&] {
                            checked += data.from_plain_thread.size() > 0;
                            ThreadHandoffs::Post(&worker, [&] {
                                QTimer::singleShot(0, &worker, [&] { data.last_on_worker = "the worker's last write"; });
                            });
                            QTimer::singleShot(0, &app, &QCoreApplication::quit);
                        }, Qt::QueuedConnection);
                        plain = std::thread{[&] {
                            data.from_plain_thread = "written on a plain thread";
                            Q_EMIT relay.Poke();
                        }};
                    });
                });
            });
        });
        const int result{app.exec()};
        plain.join();
        worker_thread.quit();
        worker_thread.wait();
        ThreadHandoffs::Acquire();
        checked += data.last_on_worker.size() > 0;
        if (checked != 5) {
            std::fprintf(stderr, "only %d of the 5 hand-offs ran\n", checked);
            return 1;
        }
        return result;
    }
    std::fprintf(stderr, "usage: %s lock_order_in_slot|race_in_widget_event|race_in_queued_slot|ordered_handoffs\n", argv[0]);
    return 2;
}

#include "planted_qt_reports.moc"
