// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <netbase.h>

#include <logging.h>
#include <random.h>
#include <tinyformat.h>
#include <util/check.h>
#include <util/format_string.h>
#include <util/strencodings.h>
#include <util/string.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

// The process-wide settings, in the order they must come into being: proxies, the SOCKS5 interrupt, the
// reachable set, the resolver and the socket factory.

namespace {
// Guards the index into g_network_proxies, which has NET_MAX entries. SetNetworkProxy and
// GetNetworkProxy call it before touching the array, because operator[] does no bounds check of
// its own.
void AssertNetworkInRange(Network net)
{
    Assert(net < NET_MAX, "net >= 0 && net < NET_MAX");
}

// One lock covers both the per-network proxies and the name proxy, so that CopyProxySettings and
// RestoreProxySettings can handle the two as one consistent state.
GlobalMutex g_proxy_lock;
// Indexed by the network's value. Entries start as default-constructed proxies, which are invalid,
// and an invalid entry is how "no proxy for this network" is stored.
std::array<Proxy, NET_MAX> g_network_proxies GUARDED_BY(g_proxy_lock);
Proxy g_name_proxy GUARDED_BY(g_proxy_lock);
} // namespace

std::atomic<int> g_connect_timeout{DEFAULT_CONNECT_TIMEOUT};
std::atomic<bool> g_name_lookup{DEFAULT_NAME_LOOKUP};
// Applies to each send and each receive step, not to a whole handshake, so an exchange with
// several slow steps can take several times these 20 seconds.
std::atomic<std::chrono::milliseconds> g_socks5_receive_timeout{std::chrono::seconds{20}};
CThreadInterrupt g_socks5_interrupt;
ReachableNetworks g_reachable_networks;
// The resolving functions name this variable as their default argument. A default argument is
// evaluated at each call, so replacing the resolver affects later calls that pass none.
ResolverFunction g_resolver{SystemResolve};
// ConnectDirectly takes its sockets from here, so a replacement factory also supplies the sockets
// for connections to a proxy.
SocketFactory g_create_socket{CreateSockOS};

// ---------------------------------------------------------------------------------------------------
// Network names

std::string NetworkName(Network net)
{
    // The switch has no default label, so that a compiler warning can point at a network added to
    // the enumeration but not named here.
    switch (net) {
    case NET_UNROUTABLE: return "not_publicly_routable";
    case NET_IPV4: return "ipv4";
    case NET_IPV6: return "ipv6";
    case NET_ONION: return "onion";
    case NET_I2P: return "i2p";
    case NET_CJDNS: return "cjdns";
    case NET_INTERNAL: return "internal";
    // The end marker is not a network. It leaves the switch and ends in the same failure as a
    // value outside the enumeration.
    case NET_MAX: break;
    }
    ASSERT_UNREACHABLE("net >= 0 && net < NET_MAX");
}

// Not a full inverse of NetworkName: "internal" and "not_publicly_routable" have no branch here
// and give NET_UNROUTABLE, the same result as unknown text. Callers can therefore treat
// NET_UNROUTABLE as "not a network one can choose".
Network ParseNetwork(const std::string& net_in)
{
    // Lower-casing once lets the comparisons below be exact, so "IPv4" and "IPV4" both match
    // "ipv4".
    const std::string net{LowercaseAscii(net_in)};
    if (net == "ipv4") return NET_IPV4;
    if (net == "ipv6") return NET_IPV6;
    if (net == "onion") return NET_ONION;
    if (net == "tor") {
        LogWarning("Net name 'tor' is deprecated and will be removed in the future. You should use 'onion' instead.\n");
        return NET_ONION;
    }
    if (net == "i2p") return NET_I2P;
    if (net == "cjdns") return NET_CJDNS;
    return NET_UNROUTABLE;
}

// The list is written out by hand, so a new network must be added here too. NET_INTERNAL is left
// out even when the unroutable name is asked for.
std::vector<std::string> ListNetworkNames(bool include_unroutable)
{
    std::vector<std::string> names;
    for (const Network net : {NET_IPV4, NET_IPV6, NET_ONION, NET_I2P, NET_CJDNS}) {
        names.push_back(NetworkName(net));
    }
    if (include_unroutable) names.push_back(NetworkName(NET_UNROUTABLE));
    return names;
}

bool IsIpNetwork(Network net)
{
    return net == NET_IPV4 || net == NET_IPV6;
}

bool IsLocalSocketPath(const std::string&)
{
    // Proxies are reached over TCP only; local stream sockets are not offered for them.
    return false;
}

namespace {
// Ports of well-known services: connecting to them could be taken for an attack on that service.
constexpr std::array<uint16_t, 85> DISCOURAGED_PORTS{
    1, 7, 9, 11, 13, 15, 17, 19, 20, 21, 22, 23, 25, 37, 42, 43, 53, 69, 77, 79, 87, 95, 101, 102, 103,
    104, 109, 110, 111, 113, 115, 117, 119, 123, 135, 137, 139, 143, 161, 179, 389, 427, 465, 512, 513,
    514, 515, 526, 530, 531, 532, 540, 548, 554, 556, 563, 587, 601, 636, 989, 990, 993, 995, 1719, 1720,
    1723, 2049, 3306, 3389, 3659, 4045, 5060, 5061, 5432, 5900, 6000, 6566, 6665, 6666, 6667, 6668, 6669,
    6697, 10080, 27017,
};
// The binary search in IsDiscouragedPort needs ascending order, so a port inserted in the wrong
// place stops the build. The check also catches an array size that is too large: the unfilled
// places would be zeros after the last port, which breaks the order.
static_assert(std::is_sorted(DISCOURAGED_PORTS.begin(), DISCOURAGED_PORTS.end()));
} // namespace

bool IsDiscouragedPort(uint16_t port)
{
    return std::binary_search(DISCOURAGED_PORTS.begin(), DISCOURAGED_PORTS.end(), port);
}

ReachableNetworks::ReachableNetworks()
    : m_reachable{NET_UNROUTABLE, NET_IPV4, NET_IPV6, NET_ONION, NET_I2P, NET_CJDNS, NET_INTERNAL}
{
}

// Adding a network that is already present changes nothing, since the container is a set; Remove
// is likewise harmless for an absent one.
void ReachableNetworks::Add(Network net)
{
    LOCK(m_mutex);
    m_reachable.insert(net);
}

void ReachableNetworks::Remove(Network net)
{
    LOCK(m_mutex);
    m_reachable.erase(net);
}

// Leaves even NET_UNROUTABLE and NET_INTERNAL out, although the constructor puts them in. Whatever
// should stay reachable has to be added again afterwards.
void ReachableNetworks::RemoveAll()
{
    LOCK(m_mutex);
    m_reachable.clear();
}

bool ReachableNetworks::Contains(Network net) const
{
    LOCK(m_mutex);
    return m_reachable.contains(net);
}

bool ReachableNetworks::Contains(const CNetAddr& addr) const
{
    // Worked out before the lock is taken, as it depends on the address alone; the mutex is then
    // held just for the lookup.
    const Network net{addr.GetEffectiveNetwork()};
    LOCK(m_mutex);
    return m_reachable.contains(net);
}

// Returns by value: the copy is made under the lock, so the caller can iterate over it while other
// threads change the set. It may be out of date as soon as it is returned.
std::unordered_set<Network> ReachableNetworks::All() const
{
    LOCK(m_mutex);
    return m_reachable;
}

// Tells CJDNS from IPv6 by the first byte. With CJDNS reachable, fc00::1 starts with 0xFC and is
// relabelled, while fd00::1 starts with 0xFD and stays IPv6. The answer depends on
// g_reachable_networks at the time of the call, so the network options must be applied before
// addresses are converted.
CService PromoteToCjdnsIfReachable(const CService& service)
{
    CService ret{service};
    if (ret.IsIPv6() && ret.GetRawBytes()[0] == 0xFC && g_reachable_networks.Contains(NET_CJDNS)) {
        // Relabel only: CJDNS addresses have the IPv6 length, so bytes, scope and port stay as they are.
        ret.SetFromAddrV2(ADDRV2_CJDNS, ADDR_CJDNS_SIZE);
    }
    return ret;
}

// ---------------------------------------------------------------------------------------------------
// Name resolution

std::vector<CNetAddr> SystemResolve(const std::string& name, bool allow_lookup)
{
    // A C interface would silently cut the text at the first NUL.
    if (!ContainsNoNUL(name)) return {};

    // The zeroed structure matters, because getaddrinfo requires the hint fields that are not set
    // here to be zero or null.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Fixing the socket type and protocol keeps getaddrinfo from listing the same address once for
    // each kind of socket.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // Without lookups only numeric text is accepted. With them, ask first for the families this host
    // has configured; a host without any configured address (no network yet) still gets an answer
    // from the second try.
    hints.ai_flags = allow_lookup ? AI_ADDRCONFIG : AI_NUMERICHOST;

    addrinfo* ai_res{nullptr};
    int rc{getaddrinfo(name.c_str(), nullptr, &hints, &ai_res)};
    // The retry can happen only when lookups are allowed, because the numeric mode never sets
    // AI_ADDRCONFIG. Numeric text that fails to parse is thus refused after one call.
    if (rc != 0 && (hints.ai_flags & AI_ADDRCONFIG) != 0) {
        hints.ai_flags &= ~AI_ADDRCONFIG;
        rc = getaddrinfo(name.c_str(), nullptr, &hints, &ai_res);
    }
    // No list has been handed over when getaddrinfo fails, so there is nothing to free on this
    // path.
    if (rc != 0) return {};

    std::vector<CNetAddr> addresses;
    // Keeps the system's order, which matters because ResolveHost and ResolveService take the
    // first address. Entries of families other than IPv4 and IPv6 are skipped.
    for (const addrinfo* ai = ai_res; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET) {
            Assert(ai->ai_addrlen >= sizeof(sockaddr_in));
            sockaddr_in sin;
            // Copied into a properly typed local instead of casting the generic pointer, which
            // avoids alignment and aliasing trouble. The assertion before it ensures that the
            // entry is long enough to copy.
            std::memcpy(&sin, ai->ai_addr, sizeof(sin));
            addresses.emplace_back(sin.sin_addr);
        } else if (ai->ai_family == AF_INET6) {
            Assert(ai->ai_addrlen >= sizeof(sockaddr_in6));
            sockaddr_in6 sin6;
            std::memcpy(&sin6, ai->ai_addr, sizeof(sin6));
            // The scope id is carried along because a link-local IPv6 address is ambiguous without
            // the interface it belongs to.
            addresses.emplace_back(sin6.sin6_addr, sin6.sin6_scope_id);
        }
    }
    freeaddrinfo(ai_res);
    return addresses;
}

namespace {

// The shared end of ResolveHostAll and ResolveServiceAll. It expects a bare host: the port and
// enclosing brackets are dealt with by the callers.
std::vector<CNetAddr> ResolveHostCore(const std::string& name, unsigned int max_results, bool allow_lookup,
                                      const ResolverFunction& resolver)
{
    // Repeats the callers' check, so that neither the special-name parser nor a replaced resolver
    // is given text with an embedded NUL, whatever path led here.
    if (!ContainsNoNUL(name)) return {};
    {
        CNetAddr addr;
        // Onion and I2P names are addresses in themselves; they are never looked up.
        if (addr.SetFromSpecialName(name)) return {addr};
    }
    std::vector<CNetAddr> addresses;
    for (const CNetAddr& resolved : resolver(name, allow_lookup)) {
        // Tested before each insertion and against the kept addresses only, so dropped internal
        // ones do not use up the limit. With a limit of 1 and the results internal, A, B, the
        // answer is A.
        if (max_results != 0 && addresses.size() >= max_results) break;
        // A host name must never come back as one of the placeholder addresses that stand for names.
        if (!resolved.IsInternalAddress()) addresses.push_back(resolved);
    }
    return addresses;
}

} // namespace

std::vector<CNetAddr> ResolveHostAll(const std::string& name, unsigned int max_results, bool allow_lookup,
                                     const ResolverFunction& resolver)
{
    if (!ContainsNoNUL(name) || name.empty()) return {};
    std::string host{name};
    // The size test keeps a lone "[" from being handled as a pair, and the subtraction below from
    // wrapping. "[::1]" has 5 characters, so the 3 from index 1 remain: "::1".
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    return ResolveHostCore(host, max_results, allow_lookup, resolver);
}

std::optional<CNetAddr> ResolveHost(const std::string& name, bool allow_lookup, const ResolverFunction& resolver)
{
    const std::vector<CNetAddr> addresses{ResolveHostAll(name, 1, allow_lookup, resolver)};
    if (addresses.empty()) return std::nullopt;
    return addresses.front();
}

// Splits the text first and resolves just the host part, then gives every address found the same
// port. ResolveHostCore is called directly, not through ResolveHostAll, so brackets are not
// stripped a second time.
std::vector<CService> ResolveServiceAll(const std::string& name, uint16_t default_port, bool allow_lookup,
                                        unsigned int max_results, const ResolverFunction& resolver)
{
    if (name.empty() || !ContainsNoNUL(name)) return {};

    // Starts as the default because the split leaves it alone when the text names no port.
    uint16_t port{default_port};
    std::string host;
    if (!SplitHostAndPort(name, port, host)) {
        // The split fails both for an explicit port 0, which is kept, and for a port text that is not a
        // number, which leaves the port as it was. A second split from a non-zero start tells them apart.
        uint16_t probe{1};
        std::string unused;
        (void)SplitHostAndPort(name, probe, unused);
        // For "host:0" the probe has become 0 and resolution goes on with port 0. For "host:abc"
        // it is still 1, so the text is refused instead of being resolved with the default port.
        if (probe != 0) return {};
    }

    std::vector<CService> services;
    for (const CNetAddr& addr : ResolveHostCore(host, max_results, allow_lookup, resolver)) {
        services.emplace_back(addr, port);
    }
    return services;
}

std::optional<CService> ResolveService(const std::string& name, uint16_t default_port, bool allow_lookup,
                                       const ResolverFunction& resolver)
{
    const std::vector<CService> services{ResolveServiceAll(name, default_port, allow_lookup, 1, resolver)};
    if (services.empty()) return std::nullopt;
    return services.front();
}

// Folds failure into a default-constructed service, so callers who must tell failure from a result
// have to use ResolveService or test the returned address.
CService ResolveNumericService(const std::string& name, uint16_t default_port, const ResolverFunction& resolver)
{
    if (!ContainsNoNUL(name)) return {};
    return ResolveService(name, default_port, /*allow_lookup=*/false, resolver).value_or(CService{});
}

// Works in two stages: the part before the last slash becomes the network address, then the part
// after it is tried as a prefix length and, failing that, as a netmask. Lookups are disabled for
// both parts, so parsing a subnet with the system resolver never starts a name query.
CSubNet ParseSubnet(const std::string& subnet_str)
{
    if (!ContainsNoNUL(subnet_str)) return {};

    const size_t slash{subnet_str.rfind('/')};
    // Without a slash the position is npos, and substr then takes the whole text, so a single
    // address needs no separate branch here.
    const std::string addr_str{subnet_str.substr(0, slash)};
    const std::optional<CNetAddr> addr{ResolveHost(addr_str, /*allow_lookup=*/false)};
    if (!addr) return {};
    // Promoted so that the subnet carries the same network label as peer addresses that went
    // through the same conversion; a subnet still labelled IPv6 would not match them. The port 0
    // is a filler, as only the address part is kept.
    const CNetAddr network{PromoteToCjdnsIfReachable(CService{*addr, /*port=*/0})};

    if (slash == std::string::npos) return CSubNet{network};

    const std::string mask_str{subnet_str.substr(slash + 1)};
    uint8_t prefix_len;
    if (ParseDecimalUInt8(mask_str, &prefix_len)) return CSubNet{network, prefix_len};

    const std::optional<CNetAddr> mask{ResolveHost(mask_str, /*allow_lookup=*/false)};
    if (!mask) return {};
    return CSubNet{network, *mask};
}

// ---------------------------------------------------------------------------------------------------
// Proxies and connecting

Proxy::Proxy() : m_is_local_socket{false}, m_randomize_credentials{false} {}

Proxy::Proxy(const CService& service, bool randomize_credentials)
    : m_service{service}, m_is_local_socket{false}, m_randomize_credentials{randomize_credentials}
{
}

// Leaves m_service at its default, so code that reads the service must look at m_is_local_socket
// first, as the methods below do.
Proxy::Proxy(std::string local_socket_path, bool randomize_credentials)
    : m_local_socket_path{std::move(local_socket_path)}, m_is_local_socket{true},
      m_randomize_credentials{randomize_credentials}
{
}

bool Proxy::IsValid() const
{
    if (m_is_local_socket) return IsLocalSocketPath(m_local_socket_path);
    return m_service.IsValidAddress();
}

std::string Proxy::ToString() const
{
    if (m_is_local_socket) return m_local_socket_path;
    return m_service.ToAddressPortString();
}

// Refuses a local-socket or invalid proxy without trying to connect. ConnectViaProxy sees the same
// empty result for this as for a proxy that does not answer.
std::unique_ptr<Sock> Proxy::OpenSocket() const
{
    if (m_is_local_socket || !IsValid()) return {};
    // Always logged: a proxy that cannot be reached is a configuration problem the user must see.
    return ConnectDirectly(m_service, /*manual_connection=*/true);
}

bool SetNetworkProxy(Network net, const Proxy& proxy)
{
    AssertNetworkInRange(net);
    // Checked before storing, so this function cannot be used to clear a proxy. Unset entries can
    // be put back with RestoreProxySettings.
    if (!proxy.IsValid()) return false;
    LOCK(g_proxy_lock);
    g_network_proxies[net] = proxy;
    return true;
}

// Validity test and copy happen under one lock, so the caller gets a whole record even if another
// thread replaces the proxy meanwhile.
bool GetNetworkProxy(Network net, Proxy& proxy_out)
{
    AssertNetworkInRange(net);
    LOCK(g_proxy_lock);
    if (!g_network_proxies[net].IsValid()) return false;
    proxy_out = g_network_proxies[net];
    return true;
}

bool SetNameProxySetting(const Proxy& proxy)
{
    if (!proxy.IsValid()) return false;
    LOCK(g_proxy_lock);
    g_name_proxy = proxy;
    return true;
}

bool GetNameProxySetting(Proxy& proxy_out)
{
    LOCK(g_proxy_lock);
    if (!g_name_proxy.IsValid()) return false;
    proxy_out = g_name_proxy;
    return true;
}

bool HasNameProxy()
{
    LOCK(g_proxy_lock);
    return g_name_proxy.IsValid();
}

// Both parts are copied under a single lock, so the snapshot cannot mix settings from before and
// after a concurrent RestoreProxySettings.
ProxySettings CopyProxySettings()
{
    LOCK(g_proxy_lock);
    return ProxySettings{g_network_proxies, g_name_proxy};
}

// Overwrites without the validity checks of the setters, which is what allows invalid entries,
// meaning "no proxy", to be restored.
void RestoreProxySettings(const ProxySettings& settings)
{
    LOCK(g_proxy_lock);
    g_network_proxies = settings.networks;
    g_name_proxy = settings.names;
}

// The cast narrows the service to its address, so that the comparison leaves the port out. The
// name proxy is not consulted, just the per-network ones.
bool IsConfiguredProxy(const CNetAddr& addr)
{
    LOCK(g_proxy_lock);
    return std::any_of(g_network_proxies.begin(), g_network_proxies.end(), [&](const Proxy& proxy) {
        return static_cast<const CNetAddr&>(proxy.m_service) == addr;
    });
}

std::unique_ptr<Sock> CreateSockOS(int domain, int type, int protocol)
{
    if (domain == AF_UNSPEC) return nullptr;

    // Close-on-exec, so that programs the node starts never inherit its connections.
    const SOCKET s{socket(domain, type | SOCK_CLOEXEC, protocol)};
    if (s == INVALID_SOCKET) return nullptr;
    // The raw descriptor gets an owner before the heap allocation, so that an exception from
    // make_unique does not leave it open with nobody to close it.
    Sock owner{s};
    auto sock{std::make_unique<Sock>(std::move(owner))};

    // The remaining steps apply to the families used for connections. Sockets of other kinds are
    // returned as the system made them, thus still blocking.
    if (domain != AF_UNIX && domain != AF_INET && domain != AF_INET6) return sock;

    // select() can handle only descriptors below FD_SETSIZE, and using a larger one writes outside
    // its bit set. Such a socket is given up here, before anything waits on it.
    if (!sock->CanUseSelect()) {
        LogInfo("Cannot create connection: non-selectable socket created (fd >= FD_SETSIZE ?)\n");
        return nullptr;
    }
    // ConnectToSocket relies on this: on a blocking socket the connect call itself would wait, and
    // g_connect_timeout would have no effect.
    if (!sock->MakeNonBlocking()) {
        LogInfo("Error setting socket to non-blocking: %s\n", SocketErrorText(LastSocketError()));
        return nullptr;
    }
    if (protocol == IPPROTO_TCP) {
        const int on{1};
        // Turns off the delay that gathers small writes into larger packets. It affects latency
        // and not correctness, so a failure is logged and the socket is still used.
        if (sock->SetOption(IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) == SOCKET_ERROR) {
            LogDebug(VXLog::NET, "Unable to set TCP_NODELAY on a newly created socket, continuing anyway\n");
        }
    }
    return sock;
}

namespace {

/** Logs a connect failure: always for a manual connection, in the net debug category otherwise. */
template <typename... Args>
void LogConnectFailure(bool manual_connection, util::ConstevalFormatString<sizeof...(Args)> fmt, const Args&... args)
{
    if (manual_connection) {
        // The message is formatted first and then passed as an argument, so a percent sign inside
        // a host name or error text is not read as a format specifier.
        LogInfo("%s\n", tinyformat::formatString(fmt, args...));
    } else {
        LogDebug(VXLog::NET, "%s\n", tinyformat::formatString(fmt, args...));
    }
}

// Starts the connect, waits for its outcome if it is still pending, and then asks the socket for
// the result. The socket stays with the caller, who drops it when this returns false.
bool ConnectToSocket(const Sock& sock, const sockaddr* addr, socklen_t addr_len, const std::string& dest_str,
                     bool manual_connection)
{
    if (sock.ConnectTo(addr, addr_len) != SOCKET_ERROR) return true;

    // Saved at once, since later system calls, logging included, may overwrite the thread's last
    // error.
    const int err{LastSocketError()};
    // A non-blocking connect goes on in the background; so does one cut short by a signal.
    if (err == EINPROGRESS || err == EINTR) {
        Sock::EventBits occurred{0};
        // Two outcomes must be told apart: a false result means that waiting itself failed, while
        // true with no event set means that the time ran out.
        if (!sock.Wait(std::chrono::milliseconds{g_connect_timeout.load()}, Sock::READABLE | Sock::WRITABLE, &occurred)) {
            LogInfo("wait for connect to %s failed: %s\n", dest_str, SocketErrorText(LastSocketError()));
            return false;
        }
        if (occurred == 0) {
            LogDebug(VXLog::NET, "connection attempt to %s timed out\n", dest_str);
            return false;
        }
        // Becoming ready does not mean connected, because a refused connection also makes the
        // socket readable or writable. SO_ERROR holds the real result, with 0 for success.
        int sockerr{0};
        socklen_t sockerr_len{sizeof(sockerr)};
        if (sock.GetOption(SOL_SOCKET, SO_ERROR, &sockerr, &sockerr_len) == SOCKET_ERROR) {
            LogInfo("getsockopt() for %s failed: %s\n", dest_str, SocketErrorText(LastSocketError()));
            return false;
        }
        if (sockerr != 0) {
            LogConnectFailure(manual_connection, "connect() to %s failed after wait: %s", dest_str, SocketErrorText(sockerr));
            return false;
        }
        return true;
    }
    // The system reports that the connection already exists, which is the state wanted here, so it
    // counts as success.
    if (err == EISCONN) return true;
    LogConnectFailure(manual_connection, "connect() to %s failed: %s", dest_str, SocketErrorText(err));
    return false;
}

} // namespace

// Creates the socket, converts the destination to the system's form, and connects. The unique_ptr
// owns the socket throughout, so each early return also releases it.
std::unique_ptr<Sock> ConnectDirectly(const CService& dest, bool manual_connection)
{
    std::unique_ptr<Sock> sock{g_create_socket(dest.GetSocketFamily(), SOCK_STREAM, IPPROTO_TCP)};
    if (!sock) {
        LogPrintLevel(VXLog::NET, VXLog::Level::Error, "Cannot create a socket for connecting to %s\n",
                      dest.ToAddressPortString());
        return {};
    }

    // The storage type is large enough for both IPv4 and IPv6. The variable hides the type of the
    // same name, which is why the casts below say "struct sockaddr".
    sockaddr_storage sockaddr{};
    // Goes in as the room available and is passed on to connect as the length of the address.
    socklen_t len{sizeof(sockaddr)};
    if (!dest.ToSockAddr(reinterpret_cast<struct sockaddr*>(&sockaddr), &len)) {
        LogInfo("Cannot get sockaddr for %s: unsupported network\n", dest.ToAddressPortString());
        return {};
    }

    if (!ConnectToSocket(*sock, reinterpret_cast<const struct sockaddr*>(&sockaddr), len,
                         dest.ToAddressPortString(), manual_connection)) {
        return {};
    }
    return sock;
}

// Two steps can fail, and the caller can tell them apart: the flag is set when no connection to
// the proxy was made and is left untouched when the SOCKS5 exchange fails. The caller should
// therefore set it to false beforehand.
std::unique_ptr<Sock> ConnectViaProxy(const Proxy& proxy, const std::string& dest, uint16_t port,
                                      bool& proxy_connection_failed)
{
    std::unique_ptr<Sock> sock{proxy.OpenSocket()};
    if (!sock) {
        proxy_connection_failed = true;
        return {};
    }

    if (proxy.m_randomize_credentials) {
        // A prefix of the process and a counter: no two connections of the process, and no two
        // processes, share credentials, so Tor puts every connection on a circuit of its own.
        static const std::string prefix{[] {
            std::array<unsigned char, 8> random;
            GetRandomBytes(random);
            return HexStrOf(random) + "-";
        }()};
        // Atomic, so that connections opened by several threads at once still draw different
        // numbers.
        static std::atomic<uint64_t> counter{0};
        ProxyCredentials random_auth;
        // Eight random bytes give 16 hex digits, so the first connection uses those digits
        // followed by "-0" as both name and password. Even a 20-digit counter makes 37 characters,
        // well below the 255 that SOCKS5 allows.
        random_auth.m_username = random_auth.m_password = prefix + std::to_string(counter.fetch_add(1));
        if (!Socks5(dest, port, &random_auth, *sock)) return {};
    } else if (!Socks5(dest, port, nullptr, *sock)) {
        return {};
    }
    return sock;
}

// ---------------------------------------------------------------------------------------------------
// SOCKS5 client (RFC 1928, user name and password by RFC 1929)

namespace {

// Several names share a value because its meaning depends on its place in the message: 0x01 is the
// connect command, the IPv4 address type and the version of the password exchange. The enumeration
// is unscoped so that its names convert to bytes without casts.
enum Socks5Byte : uint8_t {
    SOCKS5_VERSION = 0x05,
    SOCKS5_METHOD_NOAUTH = 0x00,
    SOCKS5_METHOD_USER_PASS = 0x02,
    SOCKS5_CMD_CONNECT = 0x01,
    SOCKS5_ATYP_IPV4 = 0x01,
    SOCKS5_ATYP_DOMAINNAME = 0x03,
    SOCKS5_ATYP_IPV6 = 0x04,
    SOCKS5_REPLY_SUCCEEDED = 0x00,
    USER_PASS_VERSION = 0x01,
    USER_PASS_SUCCESS = 0x00,
};

// Returns nothing: a failed send surfaces as an exception, which Socks5 catches. The interrupt is
// passed along so that shutdown can also end a send that makes no progress.
void SendToProxy(const Sock& sock, const std::vector<uint8_t>& bytes)
{
    sock.SendAll(std::span<const unsigned char>{bytes}, g_socks5_receive_timeout.load(), g_socks5_interrupt);
}

} // namespace

// Reads first and waits only when the socket has nothing to give, until the buffer is full or the
// deadline passes. On any result but Ok the buffer may be partly filled and those bytes are gone
// from the stream, so the exchange cannot be resumed.
ReceiveStatus ReceiveWithTimeout(uint8_t* data, size_t len, std::chrono::milliseconds timeout, const Sock& sock)
{
    // The platform's steady clock: a frozen test clock must not keep a stalled proxy waiting for ever.
    using Clock = std::chrono::steady_clock;
    // About a hundred years. The cap keeps the sum below from overflowing: a steady clock counting
    // nanoseconds in 64 bits spans some 292 years.
    constexpr std::chrono::milliseconds max_timeout{std::chrono::hours{24 * 365 * 100}};
    Clock::time_point now{Clock::now()};
    // One deadline for the whole buffer, so a proxy sending a byte at a time cannot extend it. A
    // zero or negative timeout puts the deadline at the present and gives Timeout without a read.
    const Clock::time_point deadline{now + std::clamp(timeout, std::chrono::milliseconds{0}, max_timeout)};
    // Nothing to read is a success even with a zero timeout. Socks5 depends on this when the proxy
    // reports a bound name of length 0.
    if (len == 0) return ReceiveStatus::Ok;

    while (len > 0 && now < deadline) {
        const ssize_t ret{sock.ReceiveBytes(data, len, 0)};
        if (ret > 0) {
            // Keeps the unsigned subtraction below from wrapping, should a socket implementation
            // report more bytes than were asked for.
            const size_t got{std::min(static_cast<size_t>(ret), len)};
            data += got;
            len -= got;
        } else if (ret == 0) {
            // A read of zero bytes from a stream means the peer closed its side; the missing bytes
            // will not come, so waiting on would be pointless.
            return ReceiveStatus::Disconnected;
        } else {
            const int err{LastSocketError()};
            if (!IsTransientSocketError(err)) return ReceiveStatus::NetworkError;
            // With 5 s left this waits 1000 ms, so the interrupt is looked at about once a second.
            // With 0.4 ms left it rounds up to 1 ms, as rounding down to 0 would make the loop
            // spin until the deadline.
            const auto wait{std::min(std::chrono::ceil<std::chrono::milliseconds>(deadline - now), MAX_RECEIVE_WAIT)};
            if (!sock.Wait(wait, Sock::READABLE)) return ReceiveStatus::NetworkError;
        }
        // Checked after each pass, even one that has just filled the buffer, so a shutdown takes
        // precedence over a completed read.
        if (g_socks5_interrupt.IsTriggered()) return ReceiveStatus::Interrupted;
        now = Clock::now();
    }
    return len == 0 ? ReceiveStatus::Ok : ReceiveStatus::Timeout;
}

std::string Socks5ReplyText(uint8_t code)
{
    switch (code) {
    case 0x01: return "general failure";
    case 0x02: return "connection not allowed";
    case 0x03: return "network unreachable";
    case 0x04: return "host unreachable";
    case 0x05: return "connection refused";
    case 0x06: return "TTL expired";
    case 0x07: return "protocol error";
    case 0x08: return "address type not supported";
    // The codes Tor adds for onion services.
    case 0xF0: return "onion service descriptor can not be found";
    case 0xF1: return "onion service descriptor is invalid";
    case 0xF2: return "onion service introduction failed";
    case 0xF3: return "onion service rendezvous failed";
    case 0xF4: return "onion service missing client authorization";
    case 0xF5: return "onion service wrong client authorization";
    case 0xF6: return "onion service invalid address";
    case 0xF7: return "onion service introduction timed out";
    default: return tinyformat::formatString("unknown (0x%02x)", code);
    }
}

// Runs the exchange in strict order: method selection, optional password step, connect request,
// reply, bound address. Each step must take exactly its own bytes off the stream, since the next
// one starts where it stopped. After a false result the socket is at an unknown point of the
// protocol and should be dropped.
bool Socks5(const std::string& dest, uint16_t port, const ProxyCredentials* auth, const Sock& sock)
{
    try {
        LogDebug(VXLog::NET, "SOCKS5 connecting %s\n", dest);
        // The length travels in a single byte, so 255 is the longest name the request can express.
        if (dest.size() > 255) {
            LogError("Hostname too long\n");
            return false;
        }

        // Method selection: offer user name and password only when there are credentials.
        if (auth) {
            SendToProxy(sock, {SOCKS5_VERSION, 0x02, SOCKS5_METHOD_NOAUTH, SOCKS5_METHOD_USER_PASS});
        } else {
            SendToProxy(sock, {SOCKS5_VERSION, 0x01, SOCKS5_METHOD_NOAUTH});
        }
        uint8_t method_reply[2];
        if (ReceiveWithTimeout(method_reply, sizeof(method_reply), g_socks5_receive_timeout.load(), sock) != ReceiveStatus::Ok) {
            LogInfo("Socks5() connect to %s:%d failed: InterruptibleRecv() timeout or other failure\n", dest, port);
            return false;
        }
        if (method_reply[0] != SOCKS5_VERSION) {
            LogError("Proxy failed to initialize\n");
            return false;
        }

        // Having credentials does not force their use: a proxy that answers "no authentication"
        // goes straight to the request. One that picks the password method without being offered
        // it falls through to the error below.
        if (method_reply[1] == SOCKS5_METHOD_USER_PASS && auth) {
            // Each length is sent as one byte; 256 would be cut to 0 and the proxy would misread
            // everything after it.
            if (auth->m_username.size() > 255 || auth->m_password.size() > 255) {
                LogError("Proxy username or password too long\n");
                return false;
            }
            std::vector<uint8_t> request;
            // The three extra bytes are the version and the two length fields.
            request.reserve(3 + auth->m_username.size() + auth->m_password.size());
            request.push_back(USER_PASS_VERSION);
            request.push_back(static_cast<uint8_t>(auth->m_username.size()));
            request.insert(request.end(), auth->m_username.begin(), auth->m_username.end());
            request.push_back(static_cast<uint8_t>(auth->m_password.size()));
            request.insert(request.end(), auth->m_password.begin(), auth->m_password.end());
            LogDebug(VXLog::PROXY, "SOCKS5 sending username/password authentication\n");
            SendToProxy(sock, request);
            uint8_t auth_reply[2];
            if (ReceiveWithTimeout(auth_reply, sizeof(auth_reply), g_socks5_receive_timeout.load(), sock) != ReceiveStatus::Ok) {
                LogError("Error reading proxy authentication response\n");
                return false;
            }
            if (auth_reply[0] != USER_PASS_VERSION || auth_reply[1] != USER_PASS_SUCCESS) {
                LogError("Proxy authentication unsuccessful\n");
                return false;
            }
        } else if (method_reply[1] != SOCKS5_METHOD_NOAUTH) {
            LogError("Proxy requested wrong authentication method %02x\n", method_reply[1]);
            return false;
        }

        std::vector<uint8_t> request;
        // Five bytes come before the name and two port bytes after it, so a name of 11 characters
        // makes an 18-byte request.
        request.reserve(7 + dest.size());
        request.push_back(SOCKS5_VERSION);
        request.push_back(SOCKS5_CMD_CONNECT);
        request.push_back(0x00); // reserved
        request.push_back(SOCKS5_ATYP_DOMAINNAME);
        request.push_back(static_cast<uint8_t>(dest.size()));
        request.insert(request.end(), dest.begin(), dest.end());
        // The port goes out high byte first. For 443, which is 0x01BB, the two bytes are 0x01 and
        // 0xBB.
        request.push_back(static_cast<uint8_t>(port >> 8));
        request.push_back(static_cast<uint8_t>(port & 0xFF));
        SendToProxy(sock, request);

        // Just the fixed part: version, result, reserved byte and address type. The type has to be
        // known before the length of the rest is.
        uint8_t reply[4];
        const ReceiveStatus status{ReceiveWithTimeout(reply, sizeof(reply), g_socks5_receive_timeout.load(), sock)};
        if (status != ReceiveStatus::Ok) {
            // A proxy that merely takes long says nothing worth a line; anything else is an error.
            if (status != ReceiveStatus::Timeout) LogError("Error while reading proxy response\n");
            return false;
        }
        if (reply[0] != SOCKS5_VERSION) {
            LogError("Proxy failed to accept request\n");
            return false;
        }
        // Failures at this stage concern the destination and not the proxy, so they go to the
        // debug log with the reason as text.
        if (reply[1] != SOCKS5_REPLY_SUCCEEDED) {
            LogDebug(VXLog::NET, "Socks5() connect to %s:%d failed: %s\n", dest, port, Socks5ReplyText(reply[1]));
            return false;
        }
        if (reply[2] != 0x00) {
            LogError("Error: malformed proxy response\n");
            return false;
        }

        // The bound address and port follow; they are read only to take them off the stream.
        uint8_t bound[256];
        ReceiveStatus bound_status;
        switch (reply[3]) {
        case SOCKS5_ATYP_IPV4:
            bound_status = ReceiveWithTimeout(bound, 4, g_socks5_receive_timeout.load(), sock);
            break;
        case SOCKS5_ATYP_IPV6:
            bound_status = ReceiveWithTimeout(bound, 16, g_socks5_receive_timeout.load(), sock);
            break;
        case SOCKS5_ATYP_DOMAINNAME: {
            bound_status = ReceiveWithTimeout(bound, 1, g_socks5_receive_timeout.load(), sock);
            if (bound_status != ReceiveStatus::Ok) {
                LogError("Error reading from proxy\n");
                return false;
            }
            // One byte gives at most 255, which fits the 256-byte buffer. The value is copied out
            // first because the next read overwrites bound[0].
            const size_t name_len{bound[0]};
            bound_status = ReceiveWithTimeout(bound, name_len, g_socks5_receive_timeout.load(), sock);
            break;
        }
        // The length of an unknown address type cannot be told, so there is no way to find where
        // the destination's data would begin.
        default:
            LogError("Error: malformed proxy response\n");
            return false;
        }
        if (bound_status != ReceiveStatus::Ok) {
            LogError("Error reading from proxy\n");
            return false;
        }
        // The two port bytes end the reply. Left unread, they would appear to the caller as the
        // first bytes from the destination.
        if (ReceiveWithTimeout(bound, 2, g_socks5_receive_timeout.load(), sock) != ReceiveStatus::Ok) {
            LogError("Error reading from proxy\n");
            return false;
        }
        LogDebug(VXLog::NET, "SOCKS5 connected %s\n", dest);
        return true;
    } catch (const std::runtime_error& e) {
        LogError("Error during SOCKS5 proxy handshake: %s\n", e.what());
        return false;
    }
}
