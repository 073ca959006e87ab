// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The process-wide state of the RPC server that every test must leave as it found it: the warm-up
// status text, the registered timer interface and the pending named timers. Linked into each test
// program that links that library.

#include <rpc/server.h>
#include <test/lib/state_guard.h>

#include <sstream>
#include <string>
#include <utility>

namespace {
// Only the text: the warm-up ends once per process and cannot start again, so the first test that
// needs commands served ends it for the rest; a test that needs the warm-up runs in a process of
// its own.
const ProcessStateProbe g_warmup{"RPC warm-up status", [] {
    std::string status;
    (void)IsRPCInWarmup(&status);
    return status;
}};
// A timer left pending fires into a test that has gone, and an interface left registered is one
// the test has destroyed.
const ProcessStateProbe g_timers{"RPC timers", [] {
    // Read between tests, while nothing else of the process schedules timers.
    RPCTimers timers{ExchangeRPCTimers({})};
    std::ostringstream out;
    out << "interface " << static_cast<const void*>(timers.iface) << "; pending";
    for (const auto& [name, timer] : timers.pending) out << ' ' << name;
    (void)ExchangeRPCTimers(std::move(timers));
    return out.str();
}};
} // namespace
