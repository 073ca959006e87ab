// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/proxyaddressvalidator.h>

#include <netbase.h>
#include <qt/test/scripted_node.h>
#include <qt/test/util.h>

#include <gtest/gtest.h>

namespace {

// Checks the proxy address field and the helpers that compare an entered proxy with those the node
// uses. ProxyCompareText turns address and port into one canonical string, and NodeUsesProxy looks
// for that string under a given network.
TEST(ProxyAddressValidator, Addresses)
{
    // The field holds a bare numeric address. A port, a host name, the unspecified address and
    // empty text are refused.
    const std::pair<const char*, QValidator::State> cases[] = {
        {"127.0.0.1", QValidator::Acceptable},
        {"10.1.2.3", QValidator::Acceptable},
        {"::1", QValidator::Acceptable},
        {"127.0.0.1:9050", QValidator::Invalid},
        {"[::1]:9050", QValidator::Invalid},
        {"localhost", QValidator::Invalid},
        {"0.0.0.0", QValidator::Invalid},
        {"", QValidator::Invalid},
    };
    ProxyAddressValidator validator{nullptr};
    for (const auto& [text, expected] : cases) {
        // validate() takes both arguments by non-const reference, so each case gets its own
        // variables.
        QString input{QString::fromLatin1(text)};
        int pos{0};
        EXPECT_EQ(validator.validate(input, pos), expected) << text;
    }
}

TEST(ProxyAddressValidator, CompareText)
{
    EXPECT_EQ(ProxyCompareText("127.0.0.1", "9050"), QStringLiteral("127.0.0.1:9050"));
    EXPECT_EQ(ProxyCompareText("2001:db8::7", "9050"), QStringLiteral("[2001:db8::7]:9050"));
    // Input that cannot be parsed still yields a string: a host name becomes the unspecified IPv6
    // address, and a port that is not a number or exceeds 65535 becomes 0.
    EXPECT_EQ(ProxyCompareText("proxy.example", "9050"), QStringLiteral("[::]:9050"));
    EXPECT_EQ(ProxyCompareText("127.0.0.1", "port"), QStringLiteral("127.0.0.1:0"));
    EXPECT_EQ(ProxyCompareText("127.0.0.1", "70000"), QStringLiteral("127.0.0.1:0"));
}

TEST(ProxyAddressValidator, NetworksReachedThroughTheEnteredProxy)
{
    ScriptedNode node;
    const CService local{ResolveNumericService("127.0.0.1", 9050)};
    // IPv4 and IPv6 share one proxy while onion has none, so the answer must depend on the network
    // asked about.
    node.proxies = {{NET_IPV4, Proxy{local}}, {NET_IPV6, Proxy{local}}};
    const QString entered{ProxyCompareText("127.0.0.1", "9050")};
    EXPECT_TRUE(NodeUsesProxy(node, NET_IPV4, entered));
    EXPECT_TRUE(NodeUsesProxy(node, NET_IPV6, entered));
    EXPECT_FALSE(NodeUsesProxy(node, NET_ONION, entered));
    // The same address with another port is a different proxy.
    EXPECT_FALSE(NodeUsesProxy(node, NET_IPV4, ProxyCompareText("127.0.0.1", "9150")));
    // An IPv6 proxy is compared in its bracketed form.
    node.proxies = {{NET_ONION, Proxy{ResolveNumericService("::1", 9050)}}};
    EXPECT_TRUE(NodeUsesProxy(node, NET_ONION, ProxyCompareText("::1", "9050")));
    EXPECT_FALSE(NodeUsesProxy(node, NET_IPV4, ProxyCompareText("::1", "9050")));
    // A local-socket proxy is compared by its path.
    node.proxies = {{NET_IPV4, Proxy{std::string{"/run/tor/socks"}}}};
    EXPECT_TRUE(NodeUsesProxy(node, NET_IPV4, QStringLiteral("/run/tor/socks")));
}

} // namespace
