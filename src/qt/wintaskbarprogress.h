// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_WINTASKBARPROGRESS_H
#define VESSARO_QT_WINTASKBARPROGRESS_H

#include <QObject>
#include <QPointer>
#include <QWindow>

class QWidget;

/**
 * The sync progress for the main window's taskbar button. This platform's desktops have no such
 * button interface, so the state (window, percentage, shown) is kept and nothing is sent.
 */
class WinTaskbarProgress : public QObject
{
    Q_OBJECT

public:
    explicit WinTaskbarProgress(QObject* parent = nullptr) : QObject{parent} {}

    void attachWindow(QWidget* widget);
    void setPercent(int value);
    void setShown(bool shown);

    QWindow* window() const { return m_window.data(); }
    int percent() const { return m_value; }
    bool shown() const { return m_shown; }

private:
    QPointer<QWindow> m_window;
    int m_value{0};
    bool m_shown{false};
};

#endif // VESSARO_QT_WINTASKBARPROGRESS_H
