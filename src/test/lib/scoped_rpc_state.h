// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_LIB_SCOPED_RPC_STATE_H
#define VESSARO_TEST_LIB_SCOPED_RPC_STATE_H

#include <rpc/server.h>

#include <string>
#include <utility>

/** The RPC warm-up status text brought back at the end of a scope (the warm-up itself ends once
 *  per process and stays ended). */
class ScopedRPCWarmupStatus
{
public:
    ScopedRPCWarmupStatus() { (void)IsRPCInWarmup(&m_saved); }
    explicit ScopedRPCWarmupStatus(const std::string& status) : ScopedRPCWarmupStatus{} { SetRPCWarmupStatus(status); }
    ~ScopedRPCWarmupStatus() { SetRPCWarmupStatus(m_saved); }
    ScopedRPCWarmupStatus(const ScopedRPCWarmupStatus&) = delete;
    ScopedRPCWarmupStatus& operator=(const ScopedRPCWarmupStatus&) = delete;

private:
    std::string m_saved;
};

/** No pending RPC timers for the length of a scope, under the timer interface registered when it
 *  began; at its end the timers scheduled in it are cancelled, and the interface and the timers it
 *  found are put back. A backend whose timers must not outlive it (the HTTP server's) is to go
 *  after the scope ends. */
class ScopedRPCTimers
{
public:
    ScopedRPCTimers() : m_saved{ExchangeRPCTimers({})} { (void)ExchangeRPCTimers({m_saved.iface, {}}); }
    ~ScopedRPCTimers() { (void)ExchangeRPCTimers(std::move(m_saved)); }
    ScopedRPCTimers(const ScopedRPCTimers&) = delete;
    ScopedRPCTimers& operator=(const ScopedRPCTimers&) = delete;

private:
    RPCTimers m_saved;
};

#endif // VESSARO_TEST_LIB_SCOPED_RPC_STATE_H
