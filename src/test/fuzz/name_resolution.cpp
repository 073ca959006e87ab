// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Host texts from options and peers through name resolution, with a resolver that answers names
// from their own bytes and records what it was asked, and -whitebind/-whitelist values. The resolver
// is never handed a name with a NUL byte nor a whole "host:port" text whose port does not parse,
// the lookup permission passes through unchanged, result limits hold, placeholder addresses never
// come back, and subnets that parse read back from their text.

#include <net_permissions.h>
#include <netaddress.h>
#include <netbase.h>
#include <util/strencodings.h>
#include <util/translation.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Call {
    std::string name;
    bool allow_lookup;
};
std::vector<Call> g_calls;

/**
 * Numeric texts as the system reads them (which never leaves the process); names, when lookups
 * are allowed, as a placeholder address for the name and one IPv4 address per four of its bytes.
 */
std::vector<CNetAddr> FakeResolve(const std::string& name, bool allow_lookup)
{
    g_calls.push_back({name, allow_lookup});
    std::vector<CNetAddr> out = SystemResolve(name, /*allow_lookup=*/false);
    if (!out.empty() || !allow_lookup) return out;
    CNetAddr placeholder;
    if (placeholder.SetInternalFromName(name)) out.push_back(placeholder);
    for (size_t i = 0; i + 4 <= name.size(); i += 4) {
        in_addr ip;
        std::memcpy(&ip.s_addr, name.data() + i, 4);
        out.emplace_back(ip);
    }
    return out;
}

/** The names ResolveHostCore may legitimately hand to the resolver for a host text. */
void CheckCalls(std::string_view host, bool allow_lookup)
{
    for (const Call& call : g_calls) {
        assert(call.name.find('\0') == std::string::npos);
        assert(call.allow_lookup == allow_lookup);
        assert(call.name == host || "[" + call.name + "]" == host);
    }
    g_calls.clear();
}

} // namespace

// Input: a flags byte (lookup permission, result limit), then the text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Nothing here may reach the system's resolver.
    static const bool installed = (g_resolver = FakeResolve, true);
    (void)installed;
    if (size < 1) return 0;
    const bool allow_lookup = data[0] & 1;
    const unsigned int max_results = (data[0] >> 1) & 7;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    g_calls.clear();

    const std::vector<CNetAddr> hosts = ResolveHostAll(text, max_results, allow_lookup, FakeResolve);
    CheckCalls(text, allow_lookup);
    if (max_results != 0) assert(hosts.size() <= max_results);
    for (const CNetAddr& addr : hosts) assert(!addr.IsInternalAddress());
    if (text.empty() || text.find('\0') != std::string::npos) assert(hosts.empty());

    const std::vector<CService> services = ResolveServiceAll(text, 8333, allow_lookup, max_results, FakeResolve);
    uint16_t port{8333};
    std::string host;
    const bool split = SplitHostAndPort(text, port, host);
    // The split fails for an explicit port 0 too, which is kept; any other failure asks nobody.
    if (!split && port != 0) {
        uint16_t probe{1};
        std::string unused;
        (void)SplitHostAndPort(text, probe, unused);
        if (probe != 0) assert(g_calls.empty() && services.empty());
    }
    CheckCalls(host, allow_lookup);
    if (max_results != 0) assert(services.size() <= max_results);
    for (const CService& service : services) assert(!service.IsInternalAddress());

    (void)ResolveNumericService(text, 8333, FakeResolve);
    g_calls.clear();

    const CSubNet subnet = ParseSubnet(text);
    if (subnet.IsValidSubnet()) {
        const CSubNet again = ParseSubnet(subnet.ToSubnetString());
        assert(again.IsValidSubnet() && again == subnet);
    }

    WhitebindEntry bind;
    bilingual_str error;
    if (ParseWhitebindOption(text, bind, error)) {
        assert(error.empty());
    } else {
        assert(!error.empty());
    }
    WhitelistEntry listed;
    ConnectionDirection direction{ConnectionDirection::None};
    error = {};
    if (ParseWhitelistOption(text, listed, direction, error)) {
        assert(error.empty() && listed.subnet.IsValidSubnet());
    } else {
        assert(!error.empty());
    }
    g_calls.clear();
    return 0;
}
