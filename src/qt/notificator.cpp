// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/notificator.h>

#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QWidget>

// Shows a notification as a tray balloon if a tray icon was given and the system supports
// messages, a choice made once at construction. Otherwise a critical one opens a message box and
// the others are dropped.
Notificator::Notificator(const QString& program_name, QSystemTrayIcon* tray_icon, QWidget* parent)
    : QObject{parent}, m_parent{parent}, m_program_name{program_name}, m_tray_icon{tray_icon}
{
    if (m_tray_icon && QSystemTrayIcon::supportsMessages()) m_mode.store(TrayBalloons);
}

void Notificator::notify(Class cls, const QString& title, const QString& text, const QIcon&, int millis_timeout)
{
    if (m_mode.load() == TrayBalloons) {
        QSystemTrayIcon::MessageIcon icon{QSystemTrayIcon::NoIcon};
        // Qt's icon values start with NoIcon at 0, so each class maps one higher: Warning, 1,
        // becomes 2.
        if (cls >= Information && cls <= Critical) icon = static_cast<QSystemTrayIcon::MessageIcon>(cls + 1);
        m_tray_icon->showMessage(title, text, icon, millis_timeout);
    } else if (cls == Critical) {
        QMessageBox::critical(m_parent, title, text, QMessageBox::Ok, QMessageBox::Ok);
    }
}
