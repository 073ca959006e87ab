// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The process-wide state of the peer library that every test must leave as it found it: discovery,
// listening and the table of the node's own addresses. Linked into each test program that links
// that library.

#include <net.h>
#include <test/lib/state_guard.h>

#include <sstream>
#include <string>

namespace {
const ProcessStateProbe g_local{"discovery, listening and local addresses", [] {
    std::ostringstream out;
    out << "discover " << g_discover_enabled.load() << " listen " << g_listen_enabled.load();
    for (const auto& [addr, info] : CopyLocalAddressTable()) {
        out << "; " << addr.ToAddressString() << " score " << info.score << " port " << info.port;
    }
    return out.str();
}};
} // namespace
