// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_WINSHUTDOWNMONITOR_H
#define VESSARO_QT_WINSHUTDOWNMONITOR_H

#include <QObject>
#include <QString>
#include <QWindow>

#include <functional>

class QGuiApplication;

/**
 * Turns the end of the desktop session into an orderly node shutdown. On this platform the
 * session manager's commit-data request is the signal (there are no log-off window messages);
 * SIGINT and SIGTERM reach the same shutdown through the node's signal handling.
 */
class WinShutdownMonitor : public QObject
{
    Q_OBJECT

public:
    WinShutdownMonitor(std::function<void()> shutdown, QObject* parent);

    //! Follows the application's session-end requests.
    void install(QGuiApplication& app);
    //! The desktop session is ending: ask the node to shut down.
    void sessionEnding();

    /** Where Windows takes the text it shows for why the program holds up the end of the session.
     *  The desktops here have no such call: nothing is registered, shown or logged, and the session's
     *  end reaches the node through the commit-data request instead. */
    static void registerShutdownBlockReason(const QString& reason, WId window);

private:
    std::function<void()> m_shutdown;
};

#endif // VESSARO_QT_WINSHUTDOWNMONITOR_H
