// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_LIB_SOCKS5_INTERRUPT_GUARD_H
#define VESSARO_TEST_LIB_SOCKS5_INTERRUPT_GUARD_H

#include <netbase.h>

/** Brings the process's SOCKS5 interrupt back to what it was when the object was made. A
 *  connection manager triggers it when it stops, as the node does once at shutdown; left
 *  triggered, every later SOCKS5 exchange of the test process would end at once. Declare it before
 *  the connection managers of a scope, so that it goes after them. */
class Socks5InterruptGuard
{
public:
    Socks5InterruptGuard() : m_was_triggered{g_socks5_interrupt.IsTriggered()} {}
    ~Socks5InterruptGuard()
    {
        if (!m_was_triggered) g_socks5_interrupt.Reset();
    }
    Socks5InterruptGuard(const Socks5InterruptGuard&) = delete;
    Socks5InterruptGuard& operator=(const Socks5InterruptGuard&) = delete;

private:
    const bool m_was_triggered;
};

#endif // VESSARO_TEST_LIB_SOCKS5_INTERRUPT_GUARD_H
