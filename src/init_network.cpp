// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Start-up steps that decide how the node reaches the network: the reachable networks, proxies,
// the autonomous-system map and the user agent it announces.

#include <init.h>

#include <addrdb.h>
#include <addrman.h>
#include <banman.h>
#include <chainparams.h>
#include <connman.h>
#include <clientversion.h>
#include <common/args.h>
#include <common/messages.h>
#include <crypto/common.h>
#include <hash.h>
#include <logging.h>
#include <net.h>
#include <netbase.h>
#include <netgroup.h>
#include <node/context.h>
#include <node/interface_ui.h>
#include <random.h>
#include <serialize.h>
#include <streams.h>
#include <tinyformat.h>
#include <uint256.h>
#include <util/asmap.h>
#include <util/check.h>
#include <util/result.h>
#include <util/fs.h>
#include <util/strencodings.h>
#include <util/string.h>
#include <util/translation.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr uint16_t DEFAULT_PROXY_PORT{9050};
constexpr uint16_t DEFAULT_I2P_SAM_PORT{7656};
constexpr const char* DEFAULT_ASMAP_FILENAME{"ip_asn.map"};

} // namespace

std::string QuotedPathForMessage(const fs::path& path)
{
    std::string out{"\""};
    for (const char c : PathToUtf8String(path)) {
        if (c == '"' || c == '&') out.push_back('&');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

bool InitReachableNetworks(const ArgsManager& args)
{
    const std::vector<std::string> onlynets{args.GetAllValues("-onlynet")};
    if (!onlynets.empty()) {
        g_reachable_networks.RemoveAll();
        for (const std::string& value : onlynets) {
            const Network net{ParseNetwork(value)};
            if (net == NET_UNROUTABLE) {
                return ReportInitError(tinyformat::formatBilingual(
                    TranslatableFormat<1>{"Unknown network specified in -onlynet: '%s'"}, value));
            }
            g_reachable_networks.Add(net);
        }
    }
    // "-nocjdnsreachable" and "-cjdnsreachable=0" say that this host is not on CJDNS: its
    // fc00::/8 addresses (and -rpcallowip subnets) stay IPv6.
    if (!args.GetBoolOption("-cjdnsreachable", false)) {
        if (!onlynets.empty() && g_reachable_networks.Contains(NET_CJDNS)) {
            return ReportInitError(TranslateLiteral(
                "Outbound connections restricted to CJDNS (-onlynet=cjdns) but -cjdnsreachable is not provided"));
        }
        g_reachable_networks.Remove(NET_CJDNS);
    }
    return true;
}

bool InitProxies(const ArgsManager& args)
{
    if (args.IsOptionSet("-dnsseed") && args.GetBoolOption("-dnsseed", true) &&
        !g_reachable_networks.Contains(NET_IPV4) && !g_reachable_networks.Contains(NET_IPV6)) {
        return ReportInitError(TranslateLiteral("Incompatible options: -dnsseed=1 was explicitly specified, but -onlynet "
                                                "forbids connections to IPv4/IPv6"));
    }
    const bool name_lookup{args.GetBoolOption("-dns", DEFAULT_NAME_LOOKUP)};
    g_name_lookup = name_lookup;
    const bool randomize{args.GetBoolOption("-proxyrandomize", true)};
    const bool onlynet_onion{!args.GetAllValues("-onlynet").empty() && g_reachable_networks.Contains(NET_ONION)};

    Proxy ipv4_proxy, ipv6_proxy, onion_proxy, name_proxy, cjdns_proxy;
    for (const std::string& value : args.GetAllValues("-proxy")) {
        const size_t eq{value.rfind('=')};
        std::string proxy_text{value};
        std::string network;
        if (eq != std::string::npos) {
            if (eq + 1 == value.size()) {
                return ReportInitError(tinyformat::formatBilingual(
                    TranslatableFormat<1>{"Invalid -proxy address or hostname, ends with '=': '%s'"}, value));
            }
            proxy_text = value.substr(0, eq);
            network = LowercaseAscii(value.substr(eq + 1));
        }
        Proxy proxy;
        if (!proxy_text.empty() && proxy_text != "0") {
            if (IsLocalSocketPath(proxy_text)) {
                proxy = Proxy{proxy_text, randomize};
            } else if (const auto service{ResolveService(proxy_text, DEFAULT_PROXY_PORT, name_lookup)}) {
                proxy = Proxy{*service, randomize};
            }
            if (!proxy.IsValid()) {
                return ReportInitError(tinyformat::formatBilingual(
                    TranslatableFormat<1>{"Invalid -proxy address or hostname: '%s'"}, proxy_text));
            }
        }
        if (network.empty()) {
            ipv4_proxy = ipv6_proxy = onion_proxy = name_proxy = cjdns_proxy = proxy;
        } else if (network == "ipv4") {
            ipv4_proxy = name_proxy = proxy;
        } else if (network == "ipv6") {
            ipv6_proxy = name_proxy = proxy;
        } else if (network == "tor" || network == "onion") {
            onion_proxy = proxy;
        } else if (network == "cjdns") {
            cjdns_proxy = proxy;
        } else {
            return ReportInitError(tinyformat::formatBilingual(
                TranslatableFormat<2>{"Unrecognized network in -proxy='%s': '%s'"}, value, network));
        }
    }
    if (ipv4_proxy.IsValid()) SetNetworkProxy(NET_IPV4, ipv4_proxy);
    if (ipv6_proxy.IsValid()) SetNetworkProxy(NET_IPV6, ipv6_proxy);
    if (name_proxy.IsValid()) SetNameProxySetting(name_proxy);
    if (cjdns_proxy.IsValid()) SetNetworkProxy(NET_CJDNS, cjdns_proxy);

    const std::string onion_arg{args.GetStringOption("-onion", "")};
    if (onion_arg == "0") {
        onion_proxy = Proxy{};
        if (onlynet_onion) {
            return ReportInitError(TranslateLiteral("Outbound connections restricted to Tor (-onlynet=onion) but the proxy "
                                                    "for reaching the Tor network is explicitly forbidden: -onion=0"));
        }
    } else if (!onion_arg.empty()) {
        if (IsLocalSocketPath(onion_arg)) {
            onion_proxy = Proxy{onion_arg, randomize};
        } else {
            const auto service{ResolveService(onion_arg, DEFAULT_PROXY_PORT, name_lookup)};
            if (!service || !service->IsValidAddress()) {
                return ReportInitError(tinyformat::formatBilingual(
                    TranslatableFormat<1>{"Invalid -onion address or hostname: '%s'"}, onion_arg));
            }
            onion_proxy = Proxy{*service, randomize};
        }
    }
    if (onion_proxy.IsValid()) {
        SetNetworkProxy(NET_ONION, onion_proxy);
    } else {
        // Tor control, once connected, would lend its own proxy; without an onion service nothing will.
        if (!OnionServiceWanted(args) && onlynet_onion) {
            return ReportInitError(TranslateLiteral(
                "Outbound connections restricted to Tor (-onlynet=onion) but the proxy for reaching the Tor network is not "
                "provided: none of -proxy, -onion or -listenonion is given"));
        }
        g_reachable_networks.Remove(NET_ONION);
    }
    for (const std::string& value : args.GetAllValues("-externalip")) {
        const auto service{ResolveService(value, GetListeningPort(), name_lookup)};
        if (!service || !service->IsValidAddress()) return ReportInitError(CannotResolveMessage("externalip", value));
        AddLocal(*service, LOCAL_SCORE_MANUAL);
    }
    return true;
}

bool OnionServiceWanted(const ArgsManager& args)
{
    // Without a control port ("-notorcontrol") no onion service is made: as with "-listenonion=0".
    return args.GetBoolOption("-listenonion", true) && !args.IsOptionNegated("-torcontrol");
}

bool InitI2PProxy(const ArgsManager& args)
{
    // The SAM bridge is the only way into I2P: without one the network is out of reach.
    // "-noi2psam" names no bridge (its text "0" is no address).
    const std::string i2psam_arg{args.IsOptionNegated("-i2psam") ? std::string{} : args.GetStringOption("-i2psam", "")};
    if (!i2psam_arg.empty()) {
        const auto service{ResolveService(i2psam_arg, DEFAULT_I2P_SAM_PORT, g_name_lookup)};
        if (!service || !service->IsValidAddress()) {
            return ReportInitError(tinyformat::formatBilingual(
                TranslatableFormat<1>{"Invalid -i2psam address or hostname: '%s'"}, i2psam_arg));
        }
        SetNetworkProxy(NET_I2P, Proxy{*service, /*randomize_credentials=*/false});
    } else {
        if (!args.GetAllValues("-onlynet").empty() && g_reachable_networks.Contains(NET_I2P)) {
            return ReportInitError(
                TranslateLiteral("Outbound connections restricted to i2p (-onlynet=i2p) but -i2psam is not provided"));
        }
        g_reachable_networks.Remove(NET_I2P);
    }
    return true;
}

uint256 AsmapVersion(const std::vector<bool>& asmap)
{
    HashWriter writer;
    PutCompactSize(writer, asmap.size());
    for (const bool bit : asmap) {
        const uint8_t byte{bit};
        writer.write(std::as_bytes(std::span{&byte, 1}));
    }
    return writer.DoubleHash();
}

std::optional<std::vector<bool>> LoadAsmap(const ArgsManager& args)
{
    if (!args.IsOptionSet("-asmap") || args.IsOptionNegated("-asmap")) {
        LogInfo("Using /16 prefix for IP bucketing\n");
        return std::vector<bool>{};
    }
    fs::path path{args.GetPathOption("-asmap")};
    if (path.empty()) path = fs::path{DEFAULT_ASMAP_FILENAME};
    if (!path.is_absolute()) path = args.GetDataDirectory(true) / path;
    if (!fs::exists(path)) {
        ReportInitError(tinyformat::formatBilingual(TranslatableFormat<1>{"Could not find asmap file %s"}, QuotedPathForMessage(path)));
        return std::nullopt;
    }
    std::vector<bool> asmap{DecodeAsmap(path)};
    if (asmap.empty()) {
        ReportInitError(tinyformat::formatBilingual(TranslatableFormat<1>{"Could not parse asmap file %s"}, QuotedPathForMessage(path)));
        return std::nullopt;
    }
    LogInfo("Using asmap version %s for IP bucketing\n", AsmapVersion(asmap).ToString());
    return asmap;
}

bool InitPeerComponents(node::NodeContext& node)
{
    const ArgsManager& args{*Assert(node.args)};
    std::optional<std::vector<bool>> asmap{LoadAsmap(args)};
    if (!asmap) return false;
    Assert(!node.netgroupman);
    node.netgroupman = std::make_unique<const NetGroupManager>(std::move(*asmap));

    Assert(!node.addrman);
    g_node_ui_signals.ReportInitMessage(TranslatableLiteral{"Loading P2P addresses…"}.Translated());
    auto addrman{LoadAddrman(*node.netgroupman, args)};
    if (!addrman) return ReportInitError(util::ErrorString(addrman));
    node.addrman = std::move(*addrman);

    Assert(!node.banman);
    node.banman = std::make_unique<BanMan>(args.GetDataDirectory(true) / "banlist", &g_node_ui_signals,
                                           args.GetIntOption("-bantime", DEFAULT_MISBEHAVING_BANTIME));

    Assert(!node.connman);
    FastRandomContext rng;
    const uint64_t key0{rng.RandomU64()};
    const uint64_t key1{rng.RandomU64()};
    node.connman = std::make_unique<CConnman>(key0, key1, *node.addrman, *node.netgroupman, CurrentChainParams(),
                                              args.GetBoolOption("-networkactive", true));
    return true;
}

std::optional<std::string> BuildUserAgent(const ArgsManager& args)
{
    std::vector<std::string> comments;
    for (const std::string& comment : args.GetAllValues("-uacomment")) {
        if (comment != SanitizeToSafeChars(comment, SafeCharsRule::UA_COMMENT)) {
            ReportInitError(tinyformat::formatBilingual(
                TranslatableFormat<1>{"User Agent comment (%s) contains unsafe characters."}, comment));
            return std::nullopt;
        }
        comments.push_back(comment);
    }
    std::string user_agent{FormatUserAgent(CLIENT_USER_AGENT_NAME, CLIENT_USER_AGENT_VERSION, comments, false)};
    const std::string spoof{args.GetStringOption("-uaspoof", "")};
    if (spoof == "1") {
        user_agent = FormatUserAgent(CLIENT_USER_AGENT_NAME, CLIENT_USER_AGENT_VERSION, comments, true);
    } else if (!spoof.empty() && spoof != "0") {
        if (!spoof.starts_with('/')) {
            ReportInitWarning(tinyformat::formatBilingual(
                TranslatableFormat<2>{"Specified %s option is not in BIP 14 format. User-agent strings should look like '%s'."},
                "uaspoof", "/Name:Version/Name:Version/.../"));
        }
        if (!comments.empty()) {
            ReportInitWarning(TranslateLiteral(
                "Both uaspoof and uacomment(s) are specified, but uacomment(s) are ignored when uaspoof is in use."));
        }
        user_agent = spoof;
    }
    for (std::string append : args.GetAllValues("-uaappend")) {
        if (!append.ends_with('/')) append.push_back('/');
        user_agent += append;
    }
    if (user_agent.size() > MAX_USER_AGENT_LENGTH) {
        ReportInitError(tinyformat::formatBilingual(
            TranslatableFormat<2>{"Total length of network version string (%i) exceeds maximum length (%i). Reduce the "
                                  "number or size of uacomments."},
            user_agent.size(), MAX_USER_AGENT_LENGTH));
        return std::nullopt;
    }
    return user_agent;
}
