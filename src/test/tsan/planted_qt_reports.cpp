// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Plants, in code of the program's own, faults that the ThreadSanitizer tier must catch in the GUI
// with its suppressions in force, each on a stack that passes through Qt: a lock-order inversion of
// two of the program's mutexes, one order taken in a slot that Qt's event loop delivers, and a data
// race on the program's data in an event handler that Qt's widget library calls. A "deadlock:" line
// naming Qt's core, or a "race:" line naming its widget library, would drop them, since their stacks
// carry those libraries' frames. CTest runs each case under the suppressions file and passes only
// when ThreadSanitizer reports it.

#include <sync.h>

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

Mutex g_first;
Mutex g_second;
// Written by a plain thread and by an event handler, with nothing between them that orders the two.
int g_unguarded{0};
// Lets the handler run after the plain thread's write without ordering the two for ThreadSanitizer
// (relaxed operations synchronize nothing), so that the race is found on every run.
std::atomic<bool> g_written{false};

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

} // namespace

int main(int argc, char** argv)
{
    const char* fault = argc == 2 ? argv[1] : "";
    QApplication app(argc, argv);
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
    std::fprintf(stderr, "usage: %s lock_order_in_slot|race_in_widget_event\n", argv[0]);
    return 2;
}

#include "planted_qt_reports.moc"
