// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/wintaskbarprogress.h>

#include <QWidget>

void WinTaskbarProgress::attachWindow(QWidget* widget)
{
    if (!widget || !widget->windowHandle()) return;
    m_window = widget->windowHandle();
}

void WinTaskbarProgress::setPercent(int value)
{
    m_value = value;
}

void WinTaskbarProgress::setShown(bool shown)
{
    m_shown = shown;
}
