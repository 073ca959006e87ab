// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_NOTIFICATOR_H
#define VESSARO_QT_NOTIFICATOR_H

#include <QIcon>
#include <QObject>
#include <QString>

#include <atomic>

class QSystemTrayIcon;
class QWidget;

/** Short desktop notifications: tray balloons where the tray shows them, else critical ones as a box. */
class Notificator : public QObject
{
    Q_OBJECT

public:
    enum Class { Information = 0, Warning = 1, Critical = 2 };
    enum Mode { NoChannel = 0, TrayBalloons = 2 };

    Notificator(const QString& program_name, QSystemTrayIcon* tray_icon, QWidget* parent);
    Mode mode() const { return m_mode.load(); }

public Q_SLOTS:
    void notify(Class cls, const QString& title, const QString& text, const QIcon& icon = QIcon(), int millis_timeout = 10000);

private:
    QWidget* m_parent;
    QString m_program_name;
    std::atomic<Mode> m_mode{NoChannel};
    QSystemTrayIcon* m_tray_icon;
};

#endif // VESSARO_QT_NOTIFICATOR_H
