// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <init.h>
#include <init_connman.h>

#include <chainparams.h>
#include <clientversion.h>
#include <common/args.h>
#include <net.h>
#include <netbase.h>
#include <node/context.h>
#include <node/interface_ui.h>
#include <uint256.h>
#include <util/string.h>
#include <util/translation.h>

#include <test/common/args_test_util.h>
#include <test/lib/scoped_chain.h>
#include <test/lib/scoped_local_addresses.h>
#include <test/lib/scoped_network_settings.h>
#include <test/lib/scratch_dir.h>

#include <boost/signals2/connection.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

/** Collects the messages start-up shows, each as "E:" or "W:" and the untranslated text. */
class NetworkOptionsTest : public ::testing::Test
{
protected:
    const ScopedChain m_selected_chain{ChainKind::REGTEST};
    // Applying the options sets the process's proxies, reachable networks and own addresses.
    const ScopedNetworkSettings m_network;
    const ScopedLocalAddresses m_local_addresses;
    void SetUp() override
    {
        m_conn = g_node_ui_signals.ConnectThreadSafeMessageBox(
            [this](const bilingual_str& message, const std::string&, UiSignalInterface::MessageBoxStyle style) {
                m_messages.push_back(((style & UiSignalInterface::STYLE_ICON_ERROR) ? "E:" : "W:") + message.original);
                return true;
            });
    }

    /** Every network reachable, as before start-up narrows the set: a fresh start for each case. */
    static void EveryNetworkReachable()
    {
        for (const Network net : {NET_IPV4, NET_IPV6, NET_ONION, NET_I2P, NET_CJDNS}) g_reachable_networks.Add(net);
    }

    void Parse(TestArgsManager& args, const std::vector<std::string>& words)
    {
        AddNodeOptions(args, false);
        std::string error;
        ASSERT_TRUE(args.Parse(words, error)) << error;
        m_messages.clear();
    }

    std::vector<std::string> m_messages;
    boost::signals2::scoped_connection m_conn;
};

TEST(UserAgent, Format)
{
    EXPECT_EQ(FormatUserAgent("Quintar", 290401, {}, false), "/Quintar:29.4.1/Tolvy:3-zorv/");
    EXPECT_EQ(FormatUserAgent("Quintar", 290401, {"a", "b"}, false), "/Quintar:29.4.1(a; b)/Tolvy:3-zorv/");
    EXPECT_EQ(FormatUserAgent("Quintar", 290401, {}, true), "/Quintar:29.4.1/");
    EXPECT_EQ(FormatUserAgent("X", 10203, {"c"}, true), "/X:1.2.3(c)/");
}

TEST_F(NetworkOptionsTest, UserAgent)
{
    struct Case {
        std::vector<std::string> words;
        std::optional<std::string> user_agent;
        std::vector<std::string> messages;
    };
    const std::string spoof_warning{"W:Specified uaspoof option is not in BIP 14 format. User-agent strings should look "
                                    "like '/Name:Version/Name:Version/.../'."};
    const std::string both_warning{"W:Both uaspoof and uacomment(s) are specified, but uacomment(s) are ignored when "
                                   "uaspoof is in use."};
    // The default user agent is 29 characters; a comment adds its length and two parentheses.
    const std::string longest(225, 'c');
    const std::string too_long(226, 'c');
    const std::vector<Case> cases{
        {{}, "/Quintar:29.4.1/Tolvy:3-zorv/", {}},
        {{"-uacomment=a", "-uacomment=b"}, "/Quintar:29.4.1(a; b)/Tolvy:3-zorv/", {}},
        {{"-uaspoof=1"}, "/Quintar:29.4.1/", {}},
        {{"-uaspoof=1", "-uacomment=a", "-uacomment=b"}, "/Quintar:29.4.1(a; b)/", {}},
        {{"-uaspoof=0"}, "/Quintar:29.4.1/Tolvy:3-zorv/", {}},
        {{"-uaspoof=/Other:1.0/"}, "/Other:1.0/", {}},
        {{"-uaspoof=Other"}, "Other", {spoof_warning}},
        {{"-uaspoof=/Other:1.0/", "-uacomment=a"}, "/Other:1.0/", {both_warning}},
        {{"-uaappend=x", "-uaappend=y/"}, "/Quintar:29.4.1/Tolvy:3-zorv/x/y/", {}},
        {{"-uaspoof=/O:1/", "-uaappend="}, "/O:1//", {}},
        {{"-uacomment=a/b"}, std::nullopt, {"E:User Agent comment (a/b) contains unsafe characters."}},
        {{"-uacomment=ok", "-uacomment=(x)"}, std::nullopt, {"E:User Agent comment ((x)) contains unsafe characters."}},
        {{"-uacomment=" + longest}, "/Quintar:29.4.1(" + longest + ")/Tolvy:3-zorv/", {}},
        {{"-uacomment=" + too_long}, std::nullopt,
         {"E:Total length of network version string (257) exceeds maximum length (256). Reduce the number or size of "
          "uacomments."}},
    };
    for (const Case& c : cases) {
        TestArgsManager args;
        Parse(args, c.words);
        const std::string label{c.words.empty() ? "none" : c.words[0]};
        EXPECT_EQ(BuildUserAgent(args), c.user_agent) << label;
        EXPECT_EQ(m_messages, c.messages) << label;
    }
}

TEST(Asmap, Version)
{
    // Double SHA-256 of the compact-size bit count and one byte per bit, computed with Python's hashlib.
    EXPECT_EQ(AsmapVersion({true, false, true}).ToString(), "5cd430ae6a6adf0b057944adf503f401a4d0a0033e7485908815d359bd45cb5a");
    EXPECT_EQ(AsmapVersion({}).ToString(), "9a538906e6466ebd2617d321f71bc94e56056ce213d366773699e28158e00614");
}

TEST_F(NetworkOptionsTest, AsmapFile)
{
    ScratchDir dir;
    const std::string datadir{"-datadir=" + PathToUtf8String(dir.path())};
    {
        TestArgsManager args;
        Parse(args, {datadir});
        const auto asmap{LoadAsmap(args)};
        ASSERT_TRUE(asmap);
        EXPECT_TRUE(asmap->empty());
    }
    {
        TestArgsManager args;
        Parse(args, {datadir, "-noasmap"});
        EXPECT_TRUE(LoadAsmap(args));
    }
    // A relative name is looked for in the network's data directory; the default name without a value.
    for (const auto& [words, name] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{datadir, "-regtest", "-asmap=my map&\"x\".map"}, "my map&&&\"x&\".map"},
             {{datadir, "-regtest", "-asmap"}, "ip_asn.map"}}) {
        TestArgsManager args;
        Parse(args, words);
        EXPECT_FALSE(LoadAsmap(args));
        const std::string where{PathToUtf8String(args.GetDataDirectory(true))};
        EXPECT_EQ(m_messages, std::vector<std::string>{"E:Could not find asmap file \"" + where + "/" + name + "\""});
    }
    {
        // A file that is there but holds no map.
        TestArgsManager args;
        Parse(args, {datadir, "-asmap=" + PathToUtf8String(dir / "empty.map")});
        std::ofstream{dir / "empty.map"};
        EXPECT_FALSE(LoadAsmap(args));
        EXPECT_EQ(m_messages,
                  std::vector<std::string>{"E:Could not parse asmap file \"" + PathToUtf8String(dir / "empty.map") + "\""});
    }
}

TEST_F(NetworkOptionsTest, ReachableNetworks)
{
    struct Case {
        std::vector<std::string> words;
        std::string error;
        std::vector<Network> reachable;
    };
    const std::vector<Case> cases{
        {{}, "", {NET_IPV4, NET_IPV6, NET_ONION, NET_I2P}},
        {{"-cjdnsreachable"}, "", {NET_IPV4, NET_IPV6, NET_ONION, NET_I2P, NET_CJDNS}},
        {{"-nocjdnsreachable"}, "", {NET_IPV4, NET_IPV6, NET_ONION, NET_I2P}},
        {{"-cjdnsreachable=0"}, "", {NET_IPV4, NET_IPV6, NET_ONION, NET_I2P}},
        {{"-nocjdnsreachable", "-cjdnsreachable"}, "", {NET_IPV4, NET_IPV6, NET_ONION, NET_I2P, NET_CJDNS}},
        {{"-onlynet=ipv4", "-onlynet=onion"}, "", {NET_IPV4, NET_ONION}},
        {{"-onlynet=ipv6", "-cjdnsreachable"}, "", {NET_IPV6}},
        {{"-onlynet=cjdns", "-cjdnsreachable"}, "", {NET_CJDNS}},
        {{"-onlynet=nowhere"}, "Unknown network specified in -onlynet: 'nowhere'", {}},
        {{"-onlynet=ipv4", "-onlynet=NoWhere"}, "Unknown network specified in -onlynet: 'NoWhere'", {}},
        {{"-onlynet=cjdns"}, "Outbound connections restricted to CJDNS (-onlynet=cjdns) but -cjdnsreachable is not provided",
         {}},
        {{"-onlynet=cjdns", "-nocjdnsreachable"},
         "Outbound connections restricted to CJDNS (-onlynet=cjdns) but -cjdnsreachable is not provided", {}},
    };
    for (const Case& c : cases) {
        EveryNetworkReachable();
        TestArgsManager args;
        Parse(args, c.words);
        std::string label{c.words.empty() ? "none" : ""};
        for (const std::string& word : c.words) label += word + " ";
        EXPECT_EQ(InitReachableNetworks(args), c.error.empty()) << label;
        if (!c.error.empty()) {
            EXPECT_EQ(m_messages, std::vector<std::string>{"E:" + c.error}) << label;
            continue;
        }
        EXPECT_TRUE(m_messages.empty()) << label;
        for (const Network net : {NET_IPV4, NET_IPV6, NET_ONION, NET_I2P, NET_CJDNS}) {
            const bool expected{std::find(c.reachable.begin(), c.reachable.end(), net) != c.reachable.end()};
            EXPECT_EQ(g_reachable_networks.Contains(net), expected) << label << " network " << net;
        }
    }
}

TEST_F(NetworkOptionsTest, ProxyRefusals)
{
    struct Case {
        std::vector<std::string> words;
        std::string error;
    };
    const std::vector<Case> cases{
        {{"-proxy=127.0.0.1:9050="}, "Invalid -proxy address or hostname, ends with '=': '127.0.0.1:9050='"},
        {{"-proxy=127.0.0.1:9050=IPV4"}, ""},
        {{"-proxy=127.0.0.1:9050=mars"}, "Unrecognized network in -proxy='127.0.0.1:9050=mars': 'mars'"},
        {{"-proxy=127.0.0.1:9050=MARS"}, "Unrecognized network in -proxy='127.0.0.1:9050=MARS': 'mars'"},
        {{"-proxy=not a host", "-nodns"}, "Invalid -proxy address or hostname: 'not a host'"},
        {{"-proxy=0"}, ""},
        {{"-onion=not a host", "-nodns"}, "Invalid -onion address or hostname: 'not a host'"},
        {{"-onlynet=onion", "-dnsseed=1"},
         "Incompatible options: -dnsseed=1 was explicitly specified, but -onlynet forbids connections to IPv4/IPv6"},
        {{"-onlynet=onion"}, ""},
        {{"-onlynet=onion", "-nolistenonion"},
         "Outbound connections restricted to Tor (-onlynet=onion) but the proxy for reaching the Tor network is not "
         "provided: none of -proxy, -onion or -listenonion is given"},
        {{"-onlynet=onion", "-onion=0"},
         "Outbound connections restricted to Tor (-onlynet=onion) but the proxy for reaching the Tor network is "
         "explicitly forbidden: -onion=0"},
        {{"-onlynet=onion", "-onion=127.0.0.1:9050", "-nolistenonion"}, ""},
        // Without a Tor control port no onion service is made, so Tor cannot lend its proxy either.
        {{"-onlynet=onion", "-notorcontrol"},
         "Outbound connections restricted to Tor (-onlynet=onion) but the proxy for reaching the Tor network is not "
         "provided: none of -proxy, -onion or -listenonion is given"},
        {{"-onlynet=onion", "-torcontrol=127.0.0.1:9051", "-notorcontrol"},
         "Outbound connections restricted to Tor (-onlynet=onion) but the proxy for reaching the Tor network is not "
         "provided: none of -proxy, -onion or -listenonion is given"},
        {{"-onlynet=onion", "-listenonion", "-notorcontrol"},
         "Outbound connections restricted to Tor (-onlynet=onion) but the proxy for reaching the Tor network is not "
         "provided: none of -proxy, -onion or -listenonion is given"},
        {{"-onlynet=onion", "-notorcontrol", "-torcontrol=127.0.0.1:9051"}, ""},
        // "0" is a control address like any other text, not a negation.
        {{"-onlynet=onion", "-torcontrol=0"}, ""},
        {{"-onlynet=onion", "-notorcontrol", "-proxy=127.0.0.1:9050"}, ""},
        {{"-onlynet=onion", "-notorcontrol", "-onion=127.0.0.1:9050"}, ""},
        {{"-onlynet=onion", "-notorcontrol", "-onion=0"},
         "Outbound connections restricted to Tor (-onlynet=onion) but the proxy for reaching the Tor network is "
         "explicitly forbidden: -onion=0"},
        {{"-onlynet=ipv4", "-notorcontrol"}, ""},
        {{"-externalip=8.8.8.8:1234"}, ""},
        {{"-externalip=not a host", "-nodns"}, "Cannot resolve -externalip address: 'not a host'"},
        {{"-onlynet=ipv4"}, ""},
        {{"-listen=1"}, ""},
    };
    for (const Case& c : cases) {
        EveryNetworkReachable();
        TestArgsManager args;
        Parse(args, c.words);
        ASSERT_TRUE(InitReachableNetworks(args));
        const std::string label{Join(c.words, " ")};
        EXPECT_EQ(InitProxies(args), c.error.empty()) << label;
        if (c.error.empty()) {
            EXPECT_TRUE(m_messages.empty()) << label;
        } else {
            EXPECT_EQ(m_messages, std::vector<std::string>{"E:" + c.error}) << label;
        }
    }
}

TEST_F(NetworkOptionsTest, I2PBridge)
{
    struct Case {
        std::vector<std::string> words;
        std::string error;
        bool reachable;
        std::string proxy;
    };
    const std::vector<Case> cases{
        {{"-i2psam=127.0.0.1:7000"}, "", true, "127.0.0.1:7000"},
        {{"-i2psam=127.0.0.2"}, "", true, "127.0.0.2:7656"},
        {{"-onlynet=i2p", "-i2psam=127.0.0.3:7001"}, "", true, "127.0.0.3:7001"},
        {{}, "", false, ""},
        {{"-i2psam=0.0.0.0"}, "Invalid -i2psam address or hostname: '0.0.0.0'", true, ""},
        {{"-i2psam=not a host", "-nodns"}, "Invalid -i2psam address or hostname: 'not a host'", true, ""},
        {{"-onlynet=i2p"}, "Outbound connections restricted to i2p (-onlynet=i2p) but -i2psam is not provided", true, ""},
        {{"-onlynet=i2p", "-onlynet=ipv4"},
         "Outbound connections restricted to i2p (-onlynet=i2p) but -i2psam is not provided", true, ""},
        // With an -onlynet that leaves I2P out, no SAM bridge only makes I2P unreachable.
        {{"-onlynet=ipv4"}, "", false, ""},
        // A negation names no bridge, and takes back one given before it.
        {{"-noi2psam"}, "", false, ""},
        {{"-i2psam=127.0.0.1:7000", "-noi2psam"}, "", false, ""},
        {{"-onlynet=i2p", "-noi2psam"}, "Outbound connections restricted to i2p (-onlynet=i2p) but -i2psam is not provided", true, ""},
    };
    for (const Case& c : cases) {
        EveryNetworkReachable();
        TestArgsManager args;
        Parse(args, c.words);
        const std::string label{c.words.empty() ? "none" : c.words.back()};
        ASSERT_TRUE(InitReachableNetworks(args)) << label;
        ASSERT_TRUE(InitProxies(args)) << label;
        EXPECT_EQ(InitI2PProxy(args), c.error.empty()) << label;
        EXPECT_EQ(m_messages, c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{"E:" + c.error})
            << label;
        EXPECT_EQ(g_reachable_networks.Contains(NET_I2P), c.reachable) << label;
        if (c.proxy.empty()) continue;
        Proxy proxy;
        ASSERT_TRUE(GetNetworkProxy(NET_I2P, proxy)) << label;
        EXPECT_EQ(proxy.ToString(), c.proxy) << label;
        EXPECT_FALSE(proxy.m_randomize_credentials) << label;
    }
}

TEST_F(NetworkOptionsTest, ProxySlots)
{
    TestArgsManager args;
    Parse(args, {"-proxy=127.0.0.1:1111", "-proxy=127.0.0.2:2222=onion", "-noproxyrandomize"});
    ASSERT_TRUE(InitReachableNetworks(args));
    ASSERT_TRUE(InitProxies(args));
    Proxy proxy;
    for (const Network net : {NET_IPV4, NET_IPV6, NET_CJDNS}) {
        ASSERT_TRUE(GetNetworkProxy(net, proxy));
        EXPECT_EQ(proxy.ToString(), "127.0.0.1:1111");
        EXPECT_FALSE(proxy.m_randomize_credentials);
    }
    ASSERT_TRUE(GetNameProxySetting(proxy));
    EXPECT_EQ(proxy.ToString(), "127.0.0.1:1111");
    ASSERT_TRUE(GetNetworkProxy(NET_ONION, proxy));
    EXPECT_EQ(proxy.ToString(), "127.0.0.2:2222");
    EXPECT_TRUE(g_reachable_networks.Contains(NET_ONION));
}

TEST_F(NetworkOptionsTest, ExternalAddressesAreOwnAddresses)
{
    TestArgsManager args;
    Parse(args, {"-externalip=8.8.4.4:4321"});
    ASSERT_TRUE(InitReachableNetworks(args));
    ASSERT_TRUE(InitProxies(args));
    const auto service{ResolveService("8.8.4.4:4321", 0, false)};
    ASSERT_TRUE(service);
    EXPECT_TRUE(IsOwnLocalAddress(*service));
    EXPECT_EQ(LocalScoreOf(*service), LOCAL_SCORE_MANUAL);
}

TEST_F(NetworkOptionsTest, WithoutOnionProxyOnionIsUnreachable)
{
    TestArgsManager args;
    Parse(args, {});
    ASSERT_TRUE(InitReachableNetworks(args));
    ASSERT_TRUE(InitProxies(args));
    EXPECT_FALSE(g_reachable_networks.Contains(NET_ONION));
    EXPECT_TRUE(g_reachable_networks.Contains(NET_IPV4));
}

TEST_F(NetworkOptionsTest, I2pIsReachableOnlyThroughASamBridge)
{
    for (const bool bridge : {false, true}) {
        EveryNetworkReachable();
        TestArgsManager args;
        Parse(args, bridge ? std::vector<std::string>{"-i2psam=127.0.0.1:7656"} : std::vector<std::string>{});
        ASSERT_TRUE(InitReachableNetworks(args));
        ASSERT_TRUE(InitProxies(args));
        ASSERT_TRUE(InitI2PProxy(args));
        EXPECT_EQ(g_reachable_networks.Contains(NET_I2P), bridge);
        if (!bridge) continue;
        Proxy proxy;
        ASSERT_TRUE(GetNetworkProxy(NET_I2P, proxy));
        EXPECT_EQ(proxy.ToString(), "127.0.0.1:7656");
    }
}

} // namespace

namespace {

/** The connection manager's options as start-up fills them, with the process-wide values they
 *  read set for the test and restored afterwards. */
class ConnmanOptionsTest : public NetworkOptionsTest
{
protected:
    void SetUp() override
    {
        NetworkOptionsTest::SetUp();
        g_discover_enabled = false;
        g_local_service_flags = ServiceFlagBits(NODE_NETWORK | NODE_WITNESS);
        g_enabled_block_filters.clear();
    }
    void TearDown() override
    {
        g_discover_enabled = m_saved_discover;
        g_local_service_flags = m_saved_services;
        g_enabled_block_filters = m_saved_filters;
        NetworkOptionsTest::TearDown();
    }

    /** Fills the options from these words; the onion service target's text, or "" when none. */
    bool Fill(const std::vector<std::string>& words, CConnman::Options& options, std::string& onion_target)
    {
        TestArgsManager args;
        Parse(args, words);
        node::NodeContext node;
        node.args = &args;
        std::optional<CService> target;
        const bool ok{FillConnmanOptions(node, 0, options, target)};
        onion_target = target ? target->ToAddressPortString() : "";
        return ok;
    }

private:
    const bool m_saved_discover{g_discover_enabled};
    const ServiceFlagBits m_saved_services{g_local_service_flags};
    const std::set<BlockFilterType> m_saved_filters{g_enabled_block_filters};
};

TEST_F(ConnmanOptionsTest, BindsWhitelistsAndOnionTargetTexts)
{
    const auto common_port{[](const std::string& target, const std::string& kind, const std::string& from) {
        return "W:You are using a common listening port (" + target + ") for both Tor and " + kind +
               " connections. All connections to this port" + from +
               " will be assumed to be Tor connections, and will be denied any whitelist permissions. If this is not "
               "your intent, setup a separate -bind=<addr>[:<port>]=onion configuration, or set -listenonion=0.";
    }};
    struct Case {
        std::vector<std::string> words;
        bool ok;
        std::vector<std::string> messages;
        std::string onion_target;
        //! the onion listeners to open (unchecked when unset), and whether they are the automatic one
        std::optional<size_t> onion_binds{};
        bool automatic_onion_bind{false};
    };
    const std::vector<Case> cases{
        // A value that resolves to nothing, and a suffix other than "onion".
        {{"-bind=not an address"}, false, {"E:Cannot resolve -bind address: 'not an address'"}, ""},
        {{"-bind=127.0.0.1:12345=tor"}, false, {"E:Cannot resolve -bind address: '127.0.0.1:12345=tor'"}, ""},
        {{"-bind==onion"}, false, {"E:Cannot resolve -bind address: '=onion'"}, ""},
        // An explicit block-filters grant needs the basic filter index; "all" is no such grant.
        {{"-whitelist=blockfilters@127.0.0.1", "-nolistenonion"}, false,
         {"E:Cannot grant blockfilters permission without -blockfilterindex."}, ""},
        {{"-whitebind=blockfilters@127.0.0.1:12345", "-nolistenonion"}, false,
         {"E:Cannot grant blockfilters permission without -blockfilterindex."}, ""},
        {{"-whitelist=all@127.0.0.1", "-nolistenonion"}, true, {}, ""},
        // The onion target shares a listening port; 0.x.x.x counts as a local address.
        {{"-bind=0.0.0.0:12345"}, true, {common_port("0.0.0.0:12345", "local", " from localhost")}, "127.0.0.1:12345"},
        {{"-bind=[::]:12345"}, true, {common_port("[::]:12345", "clearnet", " from localhost")}, "[::1]:12345"},
        {{"-bind=127.0.0.1:12345"}, true, {common_port("127.0.0.1:12345", "local", "")}, "127.0.0.1:12345"},
        {{"-bind=8.8.8.8:12345"}, true, {common_port("8.8.8.8:12345", "clearnet", "")}, "8.8.8.8:12345"},
        {{"-bind=0.0.0.0:12345", "-nolistenonion"}, true, {}, ""},
        // Several onion binds: the first is the target.
        {{"-bind=127.0.0.1:12346=onion", "-bind=127.0.0.1:12347=onion"}, true,
         {"W:More than one onion bind address is provided. Using 127.0.0.1:12346 for the automatically created Tor "
          "onion service."},
         "127.0.0.1:12346"},
        {{"-bind=127.0.0.1:12346=onion", "-bind=127.0.0.1:12347=onion", "-nolistenonion"}, true, {}, ""},
        {{"-bind=127.0.0.1:12346=onion", "-bind=0.0.0.0:12345"}, true, {}, "127.0.0.1:12346"},
        // Nothing bound: the default onion port next to the default port.
        {{"-port=12345"}, true, {}, "127.0.0.1:12346", 1, true},
        // Without a control port there is no onion service: nothing to forward to, no listener
        // kept for one, and no common port to warn of, whichever control port was named before.
        {{"-port=12345", "-notorcontrol"}, true, {}, "", 0},
        {{"-port=12345", "-torcontrol=127.0.0.1:9051", "-notorcontrol"}, true, {}, "", 0},
        {{"-bind=0.0.0.0:12345", "-notorcontrol"}, true, {}, "", 0},
        // A control port named after the negation is used.
        {{"-port=12345", "-notorcontrol", "-torcontrol=127.0.0.1:9051"}, true, {}, "127.0.0.1:12346", 1, true},
        // A bind of the user's own for an onion service is kept.
        {{"-bind=127.0.0.1:12346=onion", "-notorcontrol"}, true, {}, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Join(c.words, " "));
        CConnman::Options options;
        std::string onion_target;
        EXPECT_EQ(Fill(c.words, options, onion_target), c.ok);
        EXPECT_EQ(m_messages, c.messages);
        if (c.ok) {
            EXPECT_EQ(onion_target, c.onion_target);
        }
        if (c.onion_binds) {
            EXPECT_EQ(options.m_onion_binds.size(), *c.onion_binds);
            EXPECT_EQ(options.m_onion_bind_automatic, c.automatic_onion_bind);
        }
    }
}

TEST_F(ConnmanOptionsTest, ConnectZeroAndNegatedUseNoAddressBookAndNoPeers)
{
    for (const std::vector<std::string>& words : {std::vector<std::string>{"-connect=0"}, std::vector<std::string>{"-noconnect"}}) {
        CConnman::Options options;
        std::string onion_target;
        ASSERT_TRUE(Fill(words, options, onion_target)) << words[0];
        EXPECT_FALSE(options.m_use_address_book) << words[0];
        EXPECT_TRUE(options.m_connect_to.empty()) << words[0];
    }
    CConnman::Options options;
    std::string onion_target;
    ASSERT_TRUE(Fill({"-connect=127.0.0.1:12345", "-connect=0"}, options, onion_target));
    EXPECT_FALSE(options.m_use_address_book);
    EXPECT_EQ(options.m_connect_to, (std::vector<std::string>{"127.0.0.1:12345", "0"}));
    CConnman::Options plain;
    ASSERT_TRUE(Fill({}, plain, onion_target));
    EXPECT_TRUE(plain.m_use_address_book);
}

TEST_F(ConnmanOptionsTest, AutomaticBloomWhitelistEntries)
{
    const auto ranges{[](const std::vector<NetWhitelistPermissions>& list) {
        std::vector<std::string> out;
        for (const auto& entry : list) {
            out.push_back(entry.m_subnet.ToSubnetString() + (entry.m_flags == NetPermissionFlags::BloomFilter ? " bloom" : " other"));
        }
        return out;
    }};
    const std::vector<std::string> automatic{"127.0.0.0/8 bloom", "::1/128 bloom"};
    struct Case {
        std::vector<std::string> words;
        bool bloom_service;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {{}, false, automatic},
        {{"-peerbloomfilters=0"}, false, {}},
        {{}, true, {}},
        {{"-whitelist=noban@10.0.0.0/8"}, false, {"10.0.0.0/8 other", "127.0.0.0/8 bloom", "::1/128 bloom"}},
    };
    for (const Case& c : cases) {
        g_local_service_flags = ServiceFlagBits(NODE_NETWORK | NODE_WITNESS | (c.bloom_service ? uint64_t{NODE_BLOOM} : uint64_t{0}));
        CConnman::Options options;
        std::string onion_target;
        const std::string label{c.words.empty() ? "none" : c.words[0]};
        ASSERT_TRUE(Fill(c.words, options, onion_target)) << label;
        EXPECT_EQ(ranges(options.m_inbound_whitelist), c.expected) << label << " bloom " << c.bloom_service;
        // Whitelist entries without a direction apply inbound only.
        std::vector<std::string> outbound{c.expected};
        std::erase(outbound, "10.0.0.0/8 other");
        EXPECT_EQ(ranges(options.m_outbound_whitelist), outbound) << label << " bloom " << c.bloom_service;
    }
}

} // namespace
