// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <netbase.h>

#include <logging.h>
#include <netaddress.h>
#include <test/lib/scoped_network_settings.h>
#include <test/lib/socks5_interrupt_guard.h>
#include <test/util/log_capture.h>
#include <util/check.h>
#include <util/sock.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::string_literals;

namespace {

// A Tor v3 name of the public key 00 01 02 ... 1f (checksum from SHA3-256 as the onion format defines it).
const std::string ONION_NAME{"aaaqeayeaudaocajbifqydiob4ibceqtcqkrmfyydenbwha5dyp3kead.onion"};

// Parses an address literal with lookups off, so a mistyped literal in a test cannot turn into a
// DNS query. On failure it records a non-fatal failure naming the text and returns a default
// CNetAddr, so the calling test runs on.
CNetAddr Numeric(const std::string& text)
{
    const std::optional<CNetAddr> addr{ResolveHost(text, /*allow_lookup=*/false, SystemResolve)};
    EXPECT_TRUE(addr.has_value()) << text;
    return addr.value_or(CNetAddr{});
}

/** A resolver that records its calls and answers from a fixed list. */
struct RecordingResolver {
    // Read at call time, not when Function() is called, so a test may fill it before or after
    // creating the callable. Left empty, it plays a resolver that finds nothing.
    std::vector<CNetAddr> answer;
    // The name and the lookup flag of each call, in call order. An empty list proves that the code
    // under test decided without asking the resolver.
    std::vector<std::pair<std::string, bool>> calls;

    // The callable keeps a pointer to this object, so the object must outlive every use of it and
    // must not be moved meanwhile. The flag is recorded but not acted on: the same answer comes
    // back for true and false.
    ResolverFunction Function()
    {
        return [this](const std::string& name, bool allow_lookup) {
            calls.emplace_back(name, allow_lookup);
            return answer;
        };
    }
};

/** Replaces the process-wide socket factory for the life of the object. */
class FactoryOverride
{
public:
    // The initializer list runs before the body, so the old factory is copied before it is
    // overwritten. Nested overrides must end in reverse order, or the wrong factory would be put
    // back.
    explicit FactoryOverride(SocketFactory factory) : m_saved{g_create_socket} { g_create_socket = std::move(factory); }
    ~FactoryOverride() { g_create_socket = m_saved; }

private:
    SocketFactory m_saved;
};

TEST(NetbaseTest, NetworkNames)
{
    const std::vector<std::pair<Network, std::string>> names{
        {NET_UNROUTABLE, "not_publicly_routable"}, {NET_IPV4, "ipv4"}, {NET_IPV6, "ipv6"}, {NET_ONION, "onion"},
        {NET_I2P, "i2p"}, {NET_CJDNS, "cjdns"}, {NET_INTERNAL, "internal"},
    };
    for (const auto& [net, name] : names) EXPECT_EQ(NetworkName(net), name);

    // Without the argument both unroutable and internal are left out. With true only the
    // unroutable name is added, at the end; internal appears in neither list although
    // NetworkName() knows it.
    EXPECT_EQ(ListNetworkNames(), (std::vector<std::string>{"ipv4", "ipv6", "onion", "i2p", "cjdns"}));
    EXPECT_EQ(ListNetworkNames(true),
              (std::vector<std::string>{"ipv4", "ipv6", "onion", "i2p", "cjdns", "not_publicly_routable"}));

    EXPECT_TRUE(IsIpNetwork(NET_IPV4));
    EXPECT_TRUE(IsIpNetwork(NET_IPV6));
    for (Network net : {NET_UNROUTABLE, NET_ONION, NET_I2P, NET_CJDNS, NET_INTERNAL}) EXPECT_FALSE(IsIpNetwork(net));

    // With this flag set, a failed internal check throws NonFatalCheckError, which is what the
    // next lines expect. The flag is process-wide and must be cleared afterwards; EXPECT_THROW
    // does not leave the test on failure, so the reset is reached.
    g_check_failures_throw = true;
    EXPECT_THROW(NetworkName(NET_MAX), NonFatalCheckError);
    EXPECT_THROW(NetworkName(static_cast<Network>(200)), NonFatalCheckError);
    g_check_failures_throw = false;
}

TEST(NetbaseTest, ParseNetwork)
{
    // Case is ignored but blanks are not trimmed. NET_UNROUTABLE is also the answer for unknown
    // text, so "internal" and "not_publicly_routable" cannot be told from a typo. The s suffix
    // keeps the trailing NUL in the string; a plain literal would be cut there and would match
    // "ipv4".
    const std::vector<std::pair<std::string, Network>> cases{
        {"ipv4", NET_IPV4}, {"IPv4", NET_IPV4}, {"IPV6", NET_IPV6}, {"onion", NET_ONION}, {"OnIoN", NET_ONION},
        {"i2p", NET_I2P}, {"I2P", NET_I2P}, {"cjdns", NET_CJDNS}, {"internal", NET_UNROUTABLE},
        {"not_publicly_routable", NET_UNROUTABLE}, {" ipv4", NET_UNROUTABLE}, {"ipv4 ", NET_UNROUTABLE},
        {"", NET_UNROUTABLE}, {"ipv4\0"s, NET_UNROUTABLE}, {"IPV\xc4\xb0", NET_UNROUTABLE},
    };
    for (const auto& [text, net] : cases) EXPECT_EQ(ParseNetwork(text), net) << text;

    // The capture has to exist before the call, or the warning would be missed. The input is "TOR"
    // and the message quotes 'tor', so the text is lower-cased before the message is built.
    LogCapture log;
    EXPECT_EQ(ParseNetwork("TOR"), NET_ONION);
    EXPECT_TRUE(log.Contains(
        "Net name 'tor' is deprecated and will be removed in the future. You should use 'onion' instead."));
}

TEST(NetbaseTest, DiscouragedPorts)
{
    const std::set<uint16_t> discouraged{
        1, 7, 9, 11, 13, 15, 17, 19, 20, 21, 22, 23, 25, 37, 42, 43, 53, 69, 77, 79, 87, 95, 101, 102, 103,
        104, 109, 110, 111, 113, 115, 117, 119, 123, 135, 137, 139, 143, 161, 179, 389, 427, 465, 512, 513,
        514, 515, 526, 530, 531, 532, 540, 548, 554, 556, 563, 587, 601, 636, 989, 990, 993, 995, 1719, 1720,
        1723, 2049, 3306, 3389, 3659, 4045, 5060, 5061, 5432, 5900, 6000, 6566, 6665, 6666, 6667, 6668, 6669,
        6697, 10080, 27017,
    };
    // A set drops duplicates silently, so the count catches a port typed twice or lost while
    // editing the list.
    ASSERT_EQ(discouraged.size(), 85U);
    // The counter is wider than a port: a uint16_t would wrap from 65535 to 0 and the loop would
    // never end. Going through all 65536 values also proves that no port outside the list is
    // flagged.
    for (uint32_t port = 0; port <= 0xFFFF; ++port) {
        EXPECT_EQ(IsDiscouragedPort(static_cast<uint16_t>(port)), discouraged.contains(static_cast<uint16_t>(port))) << port;
    }
}

TEST(NetbaseTest, ResolveHostBracketsAndSpecialNames)
{
    // The enclosing brackets are removed before the text is read as a number. The 0 is the limit
    // on results and means no limit.
    const std::vector<CNetAddr> loopback{ResolveHostAll("[::1]", 0, false, SystemResolve)};
    ASSERT_EQ(loopback.size(), 1U);
    EXPECT_EQ(loopback[0].ToAddressString(), "::1");
    // A lone bracket is not an enclosing pair and stays; such text is no number.
    EXPECT_TRUE(ResolveHostAll("[", 0, false, SystemResolve).empty());
    EXPECT_TRUE(ResolveHostAll("]", 0, false, SystemResolve).empty());
    EXPECT_TRUE(ResolveHostAll("[::1", 0, false, SystemResolve).empty());

    // Onion names are addresses already: no lookup, whatever the flag.
    RecordingResolver resolver;
    // The recorder has no answer to give, so a result can only come from decoding the name itself;
    // the empty call list below confirms it.
    const std::optional<CNetAddr> onion{ResolveHost(ONION_NAME, /*allow_lookup=*/false, resolver.Function())};
    ASSERT_TRUE(onion);
    EXPECT_TRUE(onion->IsTor());
    EXPECT_EQ(onion->ToAddressString(), ONION_NAME);
    EXPECT_TRUE(resolver.calls.empty());
}

TEST(NetbaseTest, ResolveHostRejectsEmptyAndNul)
{
    RecordingResolver resolver;
    // The resolver would answer any name, so an empty result below must come from a refusal before
    // the call.
    resolver.answer = {Numeric("1.2.3.4")};
    EXPECT_TRUE(ResolveHostAll("", 0, true, resolver.Function()).empty());
    EXPECT_TRUE(ResolveHostAll("1.2.3.4\0evil.example"s, 0, true, resolver.Function()).empty());
    EXPECT_FALSE(ResolveHost("example.com\0"s, true, resolver.Function()));
    EXPECT_TRUE(ResolveServiceAll("example.com\0:80"s, 1, true, 0, resolver.Function()).empty());
    EXPECT_TRUE(resolver.calls.empty());
    // SystemResolve() refuses an embedded NUL by itself too, since it can be called without going
    // through ResolveHost().
    EXPECT_TRUE(SystemResolve("127.0.0.1\0"s, false).empty());
}

TEST(NetbaseTest, ResolveHostLimitsAndSkipsInternal)
{
    CNetAddr internal;
    ASSERT_TRUE(internal.SetInternalFromName("seed.example"));
    RecordingResolver resolver;
    resolver.answer = {internal, Numeric("1.1.1.1"), Numeric("2.2.2.2"), Numeric("3.3.3.3")};

    const std::vector<CNetAddr> two{ResolveHostAll("seed.example", 2, true, resolver.Function())};
    ASSERT_EQ(two.size(), 2U);
    EXPECT_EQ(two[0].ToAddressString(), "1.1.1.1");
    EXPECT_EQ(two[1].ToAddressString(), "2.2.2.2");

    // A limit of 0 returns everything usable: four answers less the internal one make 3.
    EXPECT_EQ(ResolveHostAll("seed.example", 0, true, resolver.Function()).size(), 3U);
    // The resolver gets the name and the flag as they are.
    ASSERT_EQ(resolver.calls.size(), 2U);
    EXPECT_EQ(resolver.calls[0], std::make_pair("seed.example"s, true));

    (void)ResolveHost("[seed.example]", false, resolver.Function());
    // The brackets are gone by the time the resolver is asked. With lookups off the resolver is
    // still called, and it is the resolver that has to honour the flag.
    EXPECT_EQ(resolver.calls.back(), std::make_pair("seed.example"s, false));
}

TEST(NetbaseTest, ResolveServiceSplitsHostAndPort)
{
    struct Case {
        std::string text;
        std::string expected; // service text; empty: nothing resolves
    };
    // A port in the text wins over the default 9999. "::1" has several colons and no brackets, so
    // it is taken as an address without a port rather than as host and port 1. Port 0 and a
    // leading plus are accepted; 65536, an empty port and letters make the whole text fail instead
    // of falling back to the default.
    const std::vector<Case> cases{
        {"1.2.3.4:8555", "1.2.3.4:8555"},
        {"1.2.3.4", "1.2.3.4:9999"},
        {"::1", "[::1]:9999"},
        {"[::1]:80", "[::1]:80"},
        {"[::1]", "[::1]:9999"},
        {"1.2.3.4:0", "1.2.3.4:0"},
        {"[::1]:0", "[::1]:0"},
        {"1.2.3.4:65535", "1.2.3.4:65535"},
        {"1.2.3.4:65536", ""},
        {"1.2.3.4:abc", ""},
        {"1.2.3.4:", ""},
        {"[::1]:abc", ""},
        {"1.2.3.4:+80", "1.2.3.4:80"},
        {"", ""},
        {"example.com", ""}, // a name, and lookups are off
    };
    for (const auto& c : cases) {
        const std::optional<CService> service{ResolveService(c.text, 9999, /*allow_lookup=*/false, SystemResolve)};
        if (c.expected.empty()) {
            EXPECT_FALSE(service) << c.text;
        } else {
            // Fatal on purpose: the next line dereferences the optional, which must not happen
            // when it is empty.
            ASSERT_TRUE(service) << c.text;
            EXPECT_EQ(service->ToAddressPortString(), c.expected) << c.text;
        }
    }
}

TEST(NetbaseTest, UnparsablePortNeverReachesResolver)
{
    RecordingResolver resolver;
    // With an answer for every name and lookups allowed, passing the unsplit text on as a host
    // name would give a result and a recorded call. Both must be absent.
    resolver.answer = {Numeric("5.6.7.8")};
    for (const std::string text : {"1.2.3.4:abc", "host.example:80x", "host.example:99999", "[host.example]:"}) {
        EXPECT_TRUE(ResolveServiceAll(text, 8555, /*allow_lookup=*/true, 0, resolver.Function()).empty()) << text;
    }
    EXPECT_TRUE(resolver.calls.empty());

    // A good port goes on with the host part alone.
    const std::optional<CService> service{ResolveService("host.example:8555", 1, true, resolver.Function())};
    ASSERT_TRUE(service);
    EXPECT_EQ(service->ToAddressPortString(), "5.6.7.8:8555");
    ASSERT_EQ(resolver.calls.size(), 1U);
    EXPECT_EQ(resolver.calls[0], std::make_pair("host.example"s, true));
}

TEST(NetbaseTest, ResolveServiceAllGivesEveryAddressThePort)
{
    RecordingResolver resolver;
    resolver.answer = {Numeric("1.1.1.1"), Numeric("::2")};
    // The default port 1 differs from the 1234 in the text, so the checks show which one was used.
    // The order of the resolver's answers is kept.
    const std::vector<CService> services{ResolveServiceAll("many.example:1234", 1, true, 0, resolver.Function())};
    ASSERT_EQ(services.size(), 2U);
    EXPECT_EQ(services[0].ToAddressPortString(), "1.1.1.1:1234");
    EXPECT_EQ(services[1].ToAddressPortString(), "[::2]:1234");
}

TEST(NetbaseTest, ResolveNumericService)
{
    RecordingResolver resolver;
    const CService none{ResolveNumericService("host.example", 8555, resolver.Function())};
    // Failure is reported as a default CService, not as an empty optional, so callers have to
    // compare or check validity.
    EXPECT_EQ(none, CService{});
    ASSERT_EQ(resolver.calls.size(), 1U);
    EXPECT_FALSE(resolver.calls[0].second); // never a lookup
    EXPECT_EQ(ResolveNumericService("host.example", 8555, SystemResolve), CService{});
    EXPECT_EQ(ResolveNumericService("10.0.0.1", 8555, SystemResolve).ToAddressPortString(), "10.0.0.1:8555");
    EXPECT_EQ(ResolveNumericService("10.0.0.1\0"s, 8555, SystemResolve), CService{});
}

TEST(NetbaseTest, SystemResolveNumeric)
{
    const std::vector<CNetAddr> v4{SystemResolve("192.0.2.7", false)};
    ASSERT_EQ(v4.size(), 1U);
    EXPECT_TRUE(v4[0].IsIPv4());
    EXPECT_EQ(v4[0].ToAddressString(), "192.0.2.7");
    // IPv4 written in the mapped IPv6 form becomes IPv4.
    const std::vector<CNetAddr> mapped{SystemResolve("::ffff:192.0.2.7", false)};
    ASSERT_EQ(mapped.size(), 1U);
    EXPECT_TRUE(mapped[0].IsIPv4());
    const std::vector<CNetAddr> v6{SystemResolve("2001:db8::1", false)};
    ASSERT_EQ(v6.size(), 1U);
    EXPECT_EQ(v6[0].ToAddressString(), "2001:db8::1");
    EXPECT_TRUE(SystemResolve("localhost", false).empty()); // a name, and lookups are off
    EXPECT_TRUE(SystemResolve("", false).empty());
}

TEST(NetbaseTest, ParseSubnet)
{
    const std::vector<std::pair<std::string, std::string>> cases{
        {"1.2.3.0/24", "1.2.3.0/24"},
        {"1.2.3.4/24", "1.2.3.0/24"},
        {"1.2.3.4/255.255.255.0", "1.2.3.0/24"},
        {"1.2.3.4/+24", "1.2.3.0/24"},
        {"1.2.3.4", "1.2.3.4/32"},
        {"1.2.3.4/32", "1.2.3.4/32"},
        {"1.2.3.4/0", "0.0.0.0/0"},
        {"[2001:db8::1]/32", "2001:db8::/32"},
        {"2001:db8::1/ffff:ffff::", "2001:db8::/32"},
        {"::1", "::1/128"},
        {"1.2.3.4/33", ""},
        {"1.2.3.4/", ""},
        {"1.2.3.4/-1", ""},
        {"1.2.3.4/24/24", ""},
        {"1.2.3.4/255.0.255.0", ""}, // not a run of leading ones
        {"1.2.3.4/ffff::", ""},      // a mask of another network
        {"host.example/24", ""},
        {"1.2.3.4/24\0"s, ""},
        {"", ""},
    };
    for (const auto& [text, expected] : cases) {
        const CSubNet subnet{ParseSubnet(text)};
        // ParseSubnet() reports bad text through an invalid subnet, which therefore has to be
        // checked before use.
        if (expected.empty()) {
            EXPECT_FALSE(subnet.IsValidSubnet()) << text;
        } else {
            ASSERT_TRUE(subnet.IsValidSubnet()) << text;
            EXPECT_EQ(subnet.ToSubnetString(), expected) << text;
        }
    }
}

TEST(NetbaseTest, CjdnsRelabelling)
{
    // Relabelling depends on this process-wide set, so the test first makes sure of its starting
    // state.
    ASSERT_TRUE(g_reachable_networks.Contains(NET_CJDNS));
    // The literal alone yields an IPv6 address, even within fc00::/8; only the promotion below
    // turns it into CJDNS.
    const CService fc{Numeric("fc00::1"), 8555};

    const CService promoted{PromoteToCjdnsIfReachable(fc)};
    EXPECT_TRUE(promoted.IsCJDNS());
    EXPECT_EQ(promoted.GetPortNumber(), 8555);
    // Only the network label changes. The address bytes and the port stay the same.
    EXPECT_EQ(promoted.GetRawBytes(), fc.GetRawBytes());

    const CSubNet subnet{ParseSubnet("fc00::1")};
    ASSERT_TRUE(subnet.IsValidSubnet());
    // ParseSubnet() applies the same relabelling, so a rule written as fc00::1 matches a promoted
    // peer. The unpromoted address has equal bytes but another network, and so it does not match.
    EXPECT_TRUE(subnet.Contains(promoted));
    EXPECT_FALSE(subnet.Contains(fc));

    // Outside fc00::/8, and for other networks, nothing changes.
    EXPECT_TRUE(PromoteToCjdnsIfReachable(CService{Numeric("fd00::1"), 1}).IsIPv6());
    EXPECT_TRUE(PromoteToCjdnsIfReachable(CService{Numeric("1.2.3.4"), 1}).IsIPv4());

    // Once CJDNS is not reachable the same inputs stay IPv6, for services and subnets alike.
    g_reachable_networks.Remove(NET_CJDNS);
    EXPECT_TRUE(PromoteToCjdnsIfReachable(fc).IsIPv6());
    EXPECT_EQ(ParseSubnet("fc00::1").ToSubnetString(), "fc00::1/128");
    // Puts the shared set back for later tests. The checks since the removal are non-fatal, so
    // this line is reached even when one of them fails.
    g_reachable_networks.Add(NET_CJDNS);
}

TEST(NetbaseTest, ReachableNetworks)
{
    // A separate object, so nothing done here touches g_reachable_networks and no clean-up is
    // needed.
    ReachableNetworks reachable;
    const std::unordered_set<Network> all{NET_UNROUTABLE, NET_IPV4, NET_IPV6, NET_ONION, NET_I2P, NET_CJDNS, NET_INTERNAL};
    EXPECT_EQ(reachable.All(), all);

    reachable.Remove(NET_IPV6);
    EXPECT_FALSE(reachable.Contains(NET_IPV6));
    // Asking with an address checks the network the address belongs to, here IPv6.
    EXPECT_FALSE(reachable.Contains(Numeric("2a01::1")));
    reachable.Remove(NET_IPV6); // absent already: no change
    reachable.RemoveAll();
    EXPECT_TRUE(reachable.All().empty());
    reachable.Add(NET_IPV4);
    // Adding twice leaves one entry, so a single Remove() would be enough to drop it.
    reachable.Add(NET_IPV4);
    EXPECT_EQ(reachable.All(), (std::unordered_set<Network>{NET_IPV4}));
    EXPECT_TRUE(reachable.Contains(Numeric("8.8.4.4")));
    // A loopback address is not routable: it counts as the unroutable network, not as IPv4.
    EXPECT_FALSE(reachable.Contains(Numeric("127.0.0.1")));
    reachable.Add(NET_UNROUTABLE);
    EXPECT_TRUE(reachable.Contains(Numeric("127.0.0.1")));

    CNetAddr internal;
    ASSERT_TRUE(internal.SetInternalFromName("seed.example"));
    // NET_UNROUTABLE is in the set by now, yet this fails: an internal address counts as its own
    // network and not as unroutable.
    EXPECT_FALSE(reachable.Contains(internal));
    reachable.Add(NET_INTERNAL);
    EXPECT_TRUE(reachable.Contains(internal));
}

TEST(NetbaseTest, ProxySettings)
{
    // The setters refuse an invalid proxy, so they cannot be used to clear a setting again. This
    // object undoes the changes when the test ends, also when an ASSERT leaves it early.
    const ScopedNetworkSettings restored;
    const Proxy none;
    EXPECT_FALSE(none.IsValid());
    EXPECT_FALSE(none.m_is_local_socket);
    EXPECT_FALSE(none.m_randomize_credentials);
    EXPECT_EQ(none.m_service, CService{});

    // A proxy given as a path keeps and prints the path, but it is not valid, opens no socket and
    // is refused by SetNetworkProxy() below.
    const Proxy local{"/run/tor/socks"s, true};
    EXPECT_FALSE(local.IsValid());
    EXPECT_TRUE(local.m_is_local_socket);
    EXPECT_EQ(local.ToString(), "/run/tor/socks");
    EXPECT_FALSE(local.OpenSocket());
    EXPECT_FALSE(IsLocalSocketPath("/run/tor/socks"));
    EXPECT_FALSE(IsLocalSocketPath("unix:/run/tor/socks"));

    const Proxy tor{CService{Numeric("127.0.0.1"), 9050}, true};
    EXPECT_TRUE(tor.IsValid());
    EXPECT_EQ(tor.ToString(), "127.0.0.1:9050");

    Proxy out;
    // The false return means no proxy is set for the network; out is then still the invalid
    // default.
    EXPECT_FALSE(GetNetworkProxy(NET_I2P, out)); // never set
    EXPECT_FALSE(out.IsValid());

    EXPECT_FALSE(SetNetworkProxy(NET_ONION, none));
    EXPECT_FALSE(SetNetworkProxy(NET_ONION, local));
    EXPECT_FALSE(GetNetworkProxy(NET_ONION, out));

    ASSERT_TRUE(SetNetworkProxy(NET_ONION, tor));
    EXPECT_FALSE(SetNetworkProxy(NET_ONION, none)); // refused: the setting stays
    ASSERT_TRUE(GetNetworkProxy(NET_ONION, out));
    EXPECT_EQ(out.m_service, tor.m_service);
    EXPECT_TRUE(out.m_randomize_credentials);

    // Addresses only: any port of the proxy's address matches; the name proxy is not consulted.
    EXPECT_TRUE(IsConfiguredProxy(Numeric("127.0.0.1")));
    // The whole address is compared, so another loopback address is not taken for the proxy.
    EXPECT_FALSE(IsConfiguredProxy(Numeric("127.0.0.2")));

    EXPECT_FALSE(SetNameProxySetting(none));
    const Proxy name_proxy{CService{Numeric("127.0.0.3"), 1080}};
    ASSERT_TRUE(SetNameProxySetting(name_proxy));
    EXPECT_TRUE(HasNameProxy());
    ASSERT_TRUE(GetNameProxySetting(out));
    EXPECT_EQ(out.m_service, name_proxy.m_service);
    EXPECT_FALSE(out.m_randomize_credentials);
    // The name proxy is set at this point, which shows that only the per-network proxies count
    // here.
    EXPECT_FALSE(IsConfiguredProxy(Numeric("127.0.0.3")));

    g_check_failures_throw = true;
    EXPECT_THROW(SetNetworkProxy(NET_MAX, tor), NonFatalCheckError);
    EXPECT_THROW(GetNetworkProxy(NET_MAX, out), NonFatalCheckError);
    g_check_failures_throw = false;
}

TEST(NetbaseTest, ScopedNetworkSettingsBringBackWhatTheyFound)
{
    const ProxySettings proxies{CopyProxySettings()};
    // These two must start out unset, because the test is to show that the scope can clear a
    // setting and not only put back an older value.
    ASSERT_FALSE(proxies.networks[NET_I2P].IsValid());
    ASSERT_FALSE(proxies.names.IsValid());
    const auto reachable{g_reachable_networks.All()};
    const bool lookup{g_name_lookup};
    const int timeout{g_connect_timeout};
    {
        // Its destructor does the restoring at the closing brace, so the checks have to stand
        // after the block.
        const ScopedNetworkSettings scope;
        const Proxy proxy{CService{Numeric("127.0.0.1"), 9050}};
        ASSERT_TRUE(SetNetworkProxy(NET_I2P, proxy));
        ASSERT_TRUE(SetNameProxySetting(proxy));
        g_reachable_networks.RemoveAll();
        // Negating the flag, and adding one to the timeout below, guarantees values that differ
        // from the saved ones whatever the defaults are. A missing restore would show.
        g_name_lookup = !lookup;
        g_connect_timeout = timeout + 1;
    }
    // Settings that were unset are unset again.
    Proxy out;
    EXPECT_FALSE(GetNetworkProxy(NET_I2P, out));
    EXPECT_FALSE(HasNameProxy());
    EXPECT_EQ(g_reachable_networks.All(), reachable);
    EXPECT_EQ(g_name_lookup, lookup);
    EXPECT_EQ(g_connect_timeout, timeout);
}

TEST(NetbaseTest, Socks5InterruptGuardResetsOnlyWhatItFoundUntriggered)
{
    ASSERT_FALSE(g_socks5_interrupt.IsTriggered());
    {
        // The guard finds the interrupt untriggered, so its destructor resets the trigger made
        // inside the block.
        const Socks5InterruptGuard guard;
        g_socks5_interrupt.Trigger();
    }
    EXPECT_FALSE(g_socks5_interrupt.IsTriggered());
    g_socks5_interrupt.Trigger();
    { const Socks5InterruptGuard guard; }
    // This guard found the interrupt already triggered and has to leave it so; resetting it would
    // lose a request made by someone else.
    EXPECT_TRUE(g_socks5_interrupt.IsTriggered());
    // No guard covers the second trigger, and the interrupt is shared by the whole process, so it
    // is reset by hand.
    g_socks5_interrupt.Reset();
}

TEST(NetbaseTest, CreateSockOS)
{
    // An unusable family gives a null pointer and no exception; ConnectDirectlyWithoutSocket
    // relies on this.
    EXPECT_FALSE(CreateSockOS(AF_UNSPEC, SOCK_STREAM, IPPROTO_TCP));

    for (int family : {AF_INET, AF_INET6}) {
        const std::unique_ptr<Sock> tcp{CreateSockOS(family, SOCK_STREAM, IPPROTO_TCP)};
        ASSERT_TRUE(tcp) << family;
        // A blocking socket would hold the caller inside connect(), and the connect timeout could
        // not take effect.
        EXPECT_TRUE(fcntl(tcp->GetHandle(), F_GETFL) & O_NONBLOCK);
        EXPECT_TRUE(fcntl(tcp->GetHandle(), F_GETFD) & FD_CLOEXEC);
        int nodelay{0};
        socklen_t len{sizeof(nodelay)};
        ASSERT_EQ(getsockopt(tcp->GetHandle(), IPPROTO_TCP, TCP_NODELAY, &nodelay, &len), 0);
        // Compared with zero and not with one, since the system only promises a non-zero value for
        // an option that is on.
        EXPECT_NE(nodelay, 0);
    }
    const std::unique_ptr<Sock> udp{CreateSockOS(AF_INET, SOCK_DGRAM, IPPROTO_UDP)};
    ASSERT_TRUE(udp);
    EXPECT_TRUE(fcntl(udp->GetHandle(), F_GETFL) & O_NONBLOCK);
}

/** A loopback listener on a free port. */
struct Listener {
    // The zeroed address leaves the port at 0, which asks the system for a free one. The chosen
    // port is known only after the bind, so it is read back into the same structure and converted
    // to host byte order. Failures are non-fatal, as a constructor cannot use ASSERT.
    Listener()
    {
        sock = CreateSockOS(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(sock->BindTo(reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)), 0);
        EXPECT_EQ(sock->StartListening(8), 0);
        socklen_t len{sizeof(addr)};
        EXPECT_EQ(sock->GetLocalName(reinterpret_cast<sockaddr*>(&addr), &len), 0);
        port = ntohs(addr.sin_port);
    }
    // Owns the listening socket, so the port stops accepting when the Listener goes away.
    std::unique_ptr<Sock> sock;
    uint16_t port{0};
};

/** A loopback port with nothing listening on it. */
uint16_t ClosedPort()
{
    // Binding first yields a port that was free. After the socket is closed a connect to it is
    // refused at once, where a filtered address might run into the timeout.
    Listener listener;
    return listener.port; // the listener closes here
}

TEST(NetbaseTest, ConnectDirectlyOnLoopback)
{
    Listener listener;
    const CService dest{Numeric("127.0.0.1"), listener.port};
    // This succeeds before anything is accepted: the system completes the handshake and queues the
    // connection within the backlog of 8.
    std::unique_ptr<Sock> client{ConnectDirectly(dest, /*manual_connection=*/false)};
    ASSERT_TRUE(client);
    // The listening socket does not block, so accepting before a connection is queued would fail
    // instead of waiting.
    ASSERT_TRUE(listener.sock->Wait(std::chrono::seconds{5}, Sock::READABLE));
    std::unique_ptr<Sock> server{listener.sock->AcceptIncoming(nullptr, nullptr)};
    ASSERT_TRUE(server);
    CThreadInterrupt interrupt;
    // The length of 5 leaves out the NUL that ends the literal; the newline is the terminator the
    // receiver looks for.
    client->SendAll(std::span<const char>{"ping\n", 5}, std::chrono::seconds{5}, interrupt);
    // The terminator is consumed but not returned, hence "ping" without the newline.
    EXPECT_EQ(server->ReceiveUntil('\n', std::chrono::seconds{5}, interrupt, 100), "ping");
}

TEST(NetbaseTest, ConnectDirectlyRefused)
{
    const uint16_t port{ClosedPort()};
    const CService dest{Numeric("127.0.0.1"), port};
    const std::string prefix{"connect() to 127.0.0.1:" + std::to_string(port) + " failed"};
    {
        // A manual connection's failure is always logged.
        LogCapture log;
        EXPECT_FALSE(ConnectDirectly(dest, /*manual_connection=*/true));
        EXPECT_TRUE(log.Contains(prefix));
        EXPECT_TRUE(log.Contains("Connection refused (111)"));
    }
    // With net debugging enabled for the whole run the message would be logged rightly, and the
    // negative check would fail without cause.
    if (!GlobalLogger().IsCategoryEnabled(VXLog::NET)) {
        // Others only in the net debug category.
        LogCapture log;
        EXPECT_FALSE(ConnectDirectly(dest, /*manual_connection=*/false));
        EXPECT_FALSE(log.Contains(prefix));
    }
    {
        const ScopedLogCategory net{VXLog::NET};
        LogCapture log;
        EXPECT_FALSE(ConnectDirectly(dest, /*manual_connection=*/false));
        // The category tag shows that the line took the debug route, not the unconditional one
        // used for manual connections.
        EXPECT_TRUE(log.Contains("[net:debug] " + prefix));
    }
}

TEST(NetbaseTest, ConnectDirectlyWithoutSocket)
{
    CNetAddr onion;
    ASSERT_TRUE(onion.SetFromSpecialName(ONION_NAME));
    std::vector<int> families;
    // The lambda refers to families, which is declared earlier and so outlives the override. It
    // records the family and hands the request on to the real factory.
    FactoryOverride factory{[&](int domain, int type, int protocol) {
        families.push_back(domain);
        return CreateSockOS(domain, type, protocol);
    }};
    LogCapture log;
    EXPECT_FALSE(ConnectDirectly(CService{onion, 8555}, true));
    // An onion address has no socket family, so AF_UNSPEC is requested and CreateSockOS() returns
    // null. Comparing the whole list also proves that there was just one attempt.
    EXPECT_EQ(families, std::vector<int>{AF_UNSPEC});
    EXPECT_TRUE(log.Contains("Cannot create a socket for connecting to " + ONION_NAME + ":8555"));
}

/** How a scripted connect goes. */
struct ConnectScript {
    // The defaults together describe a timeout: the connect is under way, the wait succeeds and no
    // event has occurred. Each test case changes only what sets it apart.
    int connect_errno{EINPROGRESS}; // 0: connect succeeds at once
    bool wait_ok{true};
    Sock::EventBits wait_occurred{0};
    bool getopt_ok{true};
    // The pending error read after the wait; 0 means that the connection was made.
    int so_error{0};
};

/** A socket whose connect and wait are scripted, for the outcomes a loopback cannot produce on demand. */
class ScriptedConnectSock : public Sock
{
public:
    // There is no real descriptor, so nothing reaches the network. The caller's waited variable
    // must outlive this socket, which writes to it during a wait.
    ScriptedConnectSock(ConnectScript script, std::chrono::milliseconds& waited)
        : Sock{INVALID_SOCKET}, m_script{script}, m_waited{waited} {}

    int ConnectTo(const sockaddr*, socklen_t) const override
    {
        if (m_script.connect_errno == 0) return 0;
        // The caller learns the reason from errno, as with the system call, so it is set right
        // before returning -1.
        errno = m_script.connect_errno;
        return -1;
    }
    bool WaitOnSockets(std::chrono::milliseconds timeout, EventsPerSock& events) const override
    {
        // Stored before the failure branch, so a wait that fails still shows which timeout it was
        // given.
        m_waited = timeout;
        if (!m_script.wait_ok) {
            errno = EBADF;
            return false;
        }
        // Returning true with no event bits set is how a wait reports that its time ran out.
        for (auto& [sock, ev] : events) ev.occurred = m_script.wait_occurred;
        return true;
    }
    int GetOption(int level, int opt_name, void* opt_val, socklen_t* opt_len) const override
    {
        EXPECT_EQ(level, SOL_SOCKET);
        EXPECT_EQ(opt_name, SO_ERROR);
        if (!m_script.getopt_ok) {
            errno = EBADF;
            return -1;
        }
        // The copy below writes a full int, so the caller has to announce a buffer of that size.
        EXPECT_EQ(*opt_len, sizeof(int));
        std::memcpy(opt_val, &m_script.so_error, sizeof(int));
        return 0;
    }

private:
    const ConnectScript m_script;
    // A const method may still assign through this reference, because constness covers the
    // reference and not the object it names.
    std::chrono::milliseconds& m_waited;
};

TEST(NetbaseTest, ConnectDirectlyOutcomes)
{
    struct Case {
        std::string name;
        ConnectScript script;
        bool connected;
        std::string log_text; // empty: no expectation
    };
    // A writable socket does not prove success: the case "refused after wait" is writable, yet its
    // pending error ECONNREFUSED makes it a failure. In "error event" the pending error is
    // likewise read to name the reason. EISCONN counts as connected. Errors are expected as text
    // with the Linux number, such as 111 for a refusal.
    const std::vector<Case> cases{
        {"immediate", {.connect_errno = 0}, true, ""},
        {"after wait", {.wait_occurred = Sock::WRITABLE}, true, ""},
        {"already connected", {.connect_errno = EISCONN}, true, ""},
        {"timed out", {}, false, "[net:debug] connection attempt to 192.0.2.1:8555 timed out"},
        {"wait failed", {.wait_ok = false}, false, "wait for connect to 192.0.2.1:8555 failed: Bad file descriptor (9)"},
        {"getsockopt failed", {.wait_occurred = Sock::WRITABLE, .getopt_ok = false}, false,
         "getsockopt() for 192.0.2.1:8555 failed: Bad file descriptor (9)"},
        {"refused after wait", {.wait_occurred = Sock::READABLE | Sock::WRITABLE, .so_error = ECONNREFUSED}, false,
         "connect() to 192.0.2.1:8555 failed after wait: Connection refused (111)"},
        {"error event", {.wait_occurred = Sock::HAS_ERROR, .so_error = EHOSTUNREACH}, false,
         "connect() to 192.0.2.1:8555 failed after wait: No route to host (113)"},
        {"unreachable", {.connect_errno = ENETUNREACH}, false,
         "connect() to 192.0.2.1:8555 failed: Network is unreachable (101)"},
    };

    const CService dest{Numeric("192.0.2.1"), 8555};
    // The timeout message goes to the net debug category even for a manual connection, so that
    // case needs the category switched on.
    const ScopedLogCategory net{VXLog::NET};
    // An unusual value, so that finding it in waited proves that the wait used the configured
    // timeout, taken as milliseconds.
    g_connect_timeout = 1234;
    for (const Case& c : cases) {
        // A negative start value that no wait here would pass, so it stands for "never waited".
        std::chrono::milliseconds waited{-1};
        const Sock* created{nullptr};
        // The lambda refers to locals of this loop pass. They are declared before the override, so
        // they are still alive when it ends.
        FactoryOverride factory{[&](int domain, int type, int protocol) -> std::unique_ptr<Sock> {
            EXPECT_EQ(domain, AF_INET);
            EXPECT_EQ(type, SOCK_STREAM);
            EXPECT_EQ(protocol, IPPROTO_TCP);
            auto sock{std::make_unique<ScriptedConnectSock>(c.script, waited)};
            created = sock.get();
            return sock;
        }};
        LogCapture log;
        const std::unique_ptr<Sock> sock{ConnectDirectly(dest, /*manual_connection=*/true)};
        EXPECT_EQ(static_cast<bool>(sock), c.connected) << c.name;
        if (c.connected) {
            // The raw pointer is only compared, never followed: after a failed connect the socket
            // it points to is already gone.
            EXPECT_EQ(sock.get(), created) << c.name;
        }
        if (!c.log_text.empty()) {
            EXPECT_TRUE(log.Contains(c.log_text)) << c.name;
        }
        const bool waits{c.script.connect_errno == EINPROGRESS};
        // Only EINPROGRESS leads to a wait. Immediate success, EISCONN and ENETUNREACH have to be
        // settled without one, leaving the -1 in place.
        EXPECT_EQ(waited, waits ? std::chrono::milliseconds{1234} : std::chrono::milliseconds{-1}) << c.name;
    }
    // The timeout is process-wide, so the test value must not reach later tests.
    g_connect_timeout = DEFAULT_CONNECT_TIMEOUT;
}

TEST(NetbaseTest, ConnectViaUnreachableProxy)
{
    const Proxy proxy{CService{Numeric("127.0.0.1"), ClosedPort()}};
    // Starts as false, so a true afterwards can only have been written by the call.
    bool proxy_failed{false};
    EXPECT_FALSE(ConnectViaProxy(proxy, "destination.example", 8555, proxy_failed));
    // Besides the null socket the caller gets this flag, which puts the failure on the proxy and
    // not on the destination.
    EXPECT_TRUE(proxy_failed);

    // No proxy at all fails the same way.
    proxy_failed = false;
    // A default Proxy is invalid. The flag was cleared again just before, since the true from the
    // first call would otherwise hide a missing write.
    EXPECT_FALSE(ConnectViaProxy(Proxy{}, "destination.example", 8555, proxy_failed));
    EXPECT_TRUE(proxy_failed);
}

} // namespace
