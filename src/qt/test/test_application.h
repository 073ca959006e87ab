// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_TEST_TEST_APPLICATION_H
#define VESSARO_QT_TEST_TEST_APPLICATION_H

#include <qt/threadhandoffs.h>

#include <QApplication>
#include <QStringList>

/** The tests' application object: it stands in for the GUI's own with the two slots through which
 *  guarded connections hand over exceptions, and records what they receive. */
class TestApplication : public QApplication
{
    Q_OBJECT

public:
    TestApplication(int& argc, char** argv) : QApplication(argc, argv) { ThreadHandoffs::Install(); }

    //! Delivers as the GUI's application does, with Qt's hand-offs between threads made visible.
    bool notify(QObject* receiver, QEvent* event) override
    {
        const ThreadHandoffs::EventScope handoff;
        return QApplication::notify(receiver, event);
    }

    static TestApplication& instance() { return *static_cast<TestApplication*>(QCoreApplication::instance()); }

    QStringList non_fatal;
    QStringList runaway;

public Q_SLOTS:
    void handleNonFatalException(const QString& message) { non_fatal << message; }
    void handleRunawayException(const QString& message) { runaway << message; }
};

#endif // VESSARO_QT_TEST_TEST_APPLICATION_H
