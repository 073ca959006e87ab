// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_NETBASE_H
#define VESSARO_NETBASE_H

#include <netaddress.h>
#include <sync.h>
#include <threadsafety.h>
#include <util/sock.h>
#include <util/threadinterrupt.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

/** Milliseconds a direct connect may take before it is given up ("-timeout"). */
static constexpr int DEFAULT_CONNECT_TIMEOUT{5000};
/** Whether configured host names may be looked up ("-dns"). */
static constexpr bool DEFAULT_NAME_LOOKUP{true};

/** The connect time-out in milliseconds; start-up sets it from "-timeout". */
extern std::atomic<int> g_connect_timeout;
/** Whether name lookups are allowed; start-up sets it from "-dns". Callers pass it to the resolvers. */
extern std::atomic<bool> g_name_lookup;

// ---------------------------------------------------------------------------------------------------
// Network names

/** The lower-case name of a network ("ipv4", "onion", "not_publicly_routable", ...). */
std::string NetworkName(Network net);

/** The network named by the text, letters compared without case; NET_UNROUTABLE for anything else.
 *  "tor" still means onion but logs a deprecation warning. */
Network ParseNetwork(const std::string& net);

/** The names of the networks a user can choose, in value order; "not_publicly_routable" last when asked. */
std::vector<std::string> ListNetworkNames(bool include_unroutable = false);

/** Whether the network is IPv4 or IPv6. */
bool IsIpNetwork(Network net);

/** Whether the text names a local stream socket usable as a proxy; never on this platform. */
bool IsLocalSocketPath(const std::string& name);

/** Whether connections to this port are discouraged because well-known services listen on it. */
bool IsDiscouragedPort(uint16_t port);

/** The set of networks the node may connect to. Every operation takes the set's own lock alone. */
class ReachableNetworks
{
public:
    /** Starts with every network. */
    ReachableNetworks();

    void Add(Network net) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    void Remove(Network net) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    void RemoveAll() EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    [[nodiscard]] bool Contains(Network net) const EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    /** Tests the address's effective network (internal, or unroutable when not routable). */
    [[nodiscard]] bool Contains(const CNetAddr& addr) const EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    /** A copy of the set. */
    [[nodiscard]] std::unordered_set<Network> All() const EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);

private:
    mutable Mutex m_mutex;
    std::unordered_set<Network> m_reachable GUARDED_BY(m_mutex);
};

/** The process-wide set of reachable networks; start-up narrows it from the network options. */
extern ReachableNetworks g_reachable_networks;

/** An IPv6 address in fc00::/8 relabelled as CJDNS while CJDNS is reachable; otherwise a plain copy. */
CService PromoteToCjdnsIfReachable(const CService& service);

// ---------------------------------------------------------------------------------------------------
// Name resolution

/** Turns a host text into addresses; the flag tells whether a name may be looked up (otherwise only
 *  numeric addresses are accepted). */
using ResolverFunction = std::function<std::vector<CNetAddr>(const std::string& name, bool allow_lookup)>;

/** The operating system's resolver: numeric text only, or a full lookup when allowed. */
std::vector<CNetAddr> SystemResolve(const std::string& name, bool allow_lookup);

/** The resolver every caller hands to the functions below; SystemResolve unless a test replaces it. */
extern ResolverFunction g_resolver;

/**
 * The addresses of a host: an onion or I2P name directly, anything else through `resolver`. One pair of
 * enclosing brackets is removed first. Internal addresses are dropped; `max_results` 0 means no limit.
 * Empty for an empty name or one holding a NUL byte.
 */
std::vector<CNetAddr> ResolveHostAll(const std::string& name, unsigned int max_results, bool allow_lookup,
                                     const ResolverFunction& resolver = g_resolver);

/** The first address of ResolveHostAll. */
[[nodiscard]] std::optional<CNetAddr> ResolveHost(const std::string& name, bool allow_lookup, const ResolverFunction& resolver = g_resolver);

/**
 * The services of a "host", "host:port" or "[ipv6]:port" text, with `default_port` when no port is
 * given (an explicit port 0 is kept). A text whose port does not parse gives nothing: it is never
 * handed to the resolver whole.
 */
std::vector<CService> ResolveServiceAll(const std::string& name, uint16_t default_port, bool allow_lookup,
                                        unsigned int max_results, const ResolverFunction& resolver = g_resolver);

/** The first service of ResolveServiceAll. */
[[nodiscard]] std::optional<CService> ResolveService(const std::string& name, uint16_t default_port, bool allow_lookup,
                                       const ResolverFunction& resolver = g_resolver);

/** ResolveService without lookups; the default service (:: port 0) when nothing resolves. */
CService ResolveNumericService(const std::string& name, uint16_t default_port, const ResolverFunction& resolver = g_resolver);

/** "address", "address/prefix-length" or "address/netmask" as a subnet, invalid when it is none. */
CSubNet ParseSubnet(const std::string& subnet_str);

// ---------------------------------------------------------------------------------------------------
// Proxies and connecting

/** One proxy setting: a SOCKS5 proxy's service, or a local socket path. */
class Proxy
{
public:
    /** No proxy: invalid. */
    Proxy();
    explicit Proxy(const CService& service, bool randomize_credentials = false);
    explicit Proxy(std::string local_socket_path, bool randomize_credentials = false);

    /** Whether the record names a usable proxy; an invalid record means "no proxy". */
    bool IsValid() const;
    /** The socket path of a local-socket proxy, otherwise the address and port. */
    std::string ToString() const;
    /** A socket connected to the proxy itself, or nothing (failures are always logged). */
    std::unique_ptr<Sock> OpenSocket() const;

    CService m_service;
    std::string m_local_socket_path;
    bool m_is_local_socket;
    /** Fresh SOCKS5 credentials on every connection, so that Tor isolates each stream. */
    bool m_randomize_credentials;
};

/** SOCKS5 user name and password, each at most 255 bytes. */
struct ProxyCredentials {
    std::string m_username;
    std::string m_password;
};

/** Stores the proxy for a network; false, changing nothing, for an invalid proxy. */
bool SetNetworkProxy(Network net, const Proxy& proxy);
/** Copies the proxy of a network; false (out untouched) when none is set. */
bool GetNetworkProxy(Network net, Proxy& proxy_out);
/** Stores the proxy for connections by host name; false, changing nothing, for an invalid proxy. */
bool SetNameProxySetting(const Proxy& proxy);
/** Copies the name proxy; false (out untouched) when none is set. */
bool GetNameProxySetting(Proxy& proxy_out);
bool HasNameProxy();
/** Whether the address (port ignored) is that of any configured network proxy. */
bool IsConfiguredProxy(const CNetAddr& addr);

/** Every proxy setting at once: each network's and the name proxy (invalid where none is set). */
struct ProxySettings {
    std::array<Proxy, NET_MAX> networks;
    Proxy names;
};
/** A copy of every proxy setting. */
ProxySettings CopyProxySettings();
/** Puts back what CopyProxySettings returned, unset entries included, so that code which sets
 *  proxies for a while (tests of start-up and of the Tor controller) leaves them as it found them. */
void RestoreProxySettings(const ProxySettings& settings);

/** Creates an owned socket (family, type, protocol), or nothing. */
using SocketFactory = std::function<std::unique_ptr<Sock>(int domain, int type, int protocol)>;

/**
 * The operating system's socket: close-on-exec; IPv4, IPv6 and local sockets are also non-blocking, and
 * TCP sockets have TCP_NODELAY. Nothing for the unspecified family or when the system refuses; the
 * error is then in LastSocketError().
 */
std::unique_ptr<Sock> CreateSockOS(int domain, int type, int protocol);

/** The factory every socket of the node comes from; CreateSockOS unless a test replaces it. */
extern SocketFactory g_create_socket;

/**
 * A TCP socket connected to `dest` within g_connect_timeout, or nothing. Connect failures are logged
 * always for a manual connection, in the net debug category otherwise.
 */
std::unique_ptr<Sock> ConnectDirectly(const CService& dest, bool manual_connection);

/**
 * A socket connected through the SOCKS5 proxy to host `dest` and `port`, or nothing.
 * `proxy_connection_failed` is set to true only when the proxy itself could not be reached.
 */
std::unique_ptr<Sock> ConnectViaProxy(const Proxy& proxy, const std::string& dest, uint16_t port,
                                      bool& proxy_connection_failed);

// ---------------------------------------------------------------------------------------------------
// SOCKS5 client

/** The time-out of every send and every receive step of a SOCKS5 exchange. */
extern std::atomic<std::chrono::milliseconds> g_socks5_receive_timeout;
/** Triggered at shutdown: every SOCKS5 exchange in progress then stops. */
extern CThreadInterrupt g_socks5_interrupt;

/** The longest single wait inside a SOCKS5 receive. */
inline constexpr std::chrono::milliseconds MAX_RECEIVE_WAIT{1000};

enum class ReceiveStatus {
    Ok,
    Timeout,
    Disconnected,
    NetworkError,
    Interrupted,
};

/** Fills exactly `len` bytes from the socket within `timeout`, or says why not. */
ReceiveStatus ReceiveWithTimeout(uint8_t* data, size_t len, std::chrono::milliseconds timeout, const Sock& sock);

/** The log text of a SOCKS5 reply code, with the codes Tor adds for onion services. */
std::string Socks5ReplyText(uint8_t code);

/**
 * Asks the SOCKS5 proxy at the other end of `sock` to connect to host `dest` and `port` (sent as a domain
 * name, so the proxy resolves it). True when the proxy reports the connection as established; `sock`
 * then carries the destination's byte stream. Every failure is a false result with at most one log line.
 */
[[nodiscard]] bool Socks5(const std::string& dest, uint16_t port, const ProxyCredentials* auth, const Sock& sock);

#endif // VESSARO_NETBASE_H
