// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/winshutdownmonitor.h>

#include <QGuiApplication>
#include <QSessionManager>

WinShutdownMonitor::WinShutdownMonitor(std::function<void()> shutdown, QObject* parent) : QObject{parent}, m_shutdown{std::move(shutdown)} {}

void WinShutdownMonitor::install(QGuiApplication& app)
{
    connect(&app, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { sessionEnding(); }, Qt::DirectConnection);
}

void WinShutdownMonitor::sessionEnding()
{
    m_shutdown();
}

void WinShutdownMonitor::registerShutdownBlockReason(const QString&, WId)
{
    // Only Windows lets a program hold a log-off back with a reason; elsewhere nothing is registered.
}
