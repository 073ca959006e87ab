// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The ban list and the address-manager commands.

#include <addrman.h>
#include <banman.h>
#include <connman.h>
#include <net_types.h>
#include <netaddress.h>
#include <netbase.h>
#include <node/context.h>
#include <protocol.h>
#include <rpc/net_commands.h>
#include <rpc/protocol.h>
#include <rpc/server_util.h>
#include <rpc/univalue_helpers.h>
#include <rpc/util.h>
#include <tinyformat.h>
#include <util/string.h>
#include <util/time.h>

#include <univalue.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

/** NODE_NETWORK | NODE_WITNESS | NODE_BLAKE2B: what an announced peer is assumed to offer. */
constexpr uint64_t DEFAULT_PEER_SERVICES{NODE_NETWORK | NODE_WITNESS | NODE_BLAKE2B};

} // namespace

std::string UserNetworkList() { return Join(ListNetworkNames(), ", "); }


RPCHelpMan setban()
{
    return RPCHelpMan{
        "setban",
        "\nAttempts to add or remove an IP/Subnet from the banned list.\n",
        {
            {"subnet", RPCArg::Type::STR, RPCArg::Presence::REQUIRED,
             "The IP/Subnet (see getpeerinfo for nodes IP) with an optional netmask (default is /32 = single IP)"},
            {"command", RPCArg::Type::STR, RPCArg::Presence::REQUIRED,
             "'add' to add an IP/Subnet to the list, 'remove' to remove an IP/Subnet from the list"},
            {"bantime", RPCArg::Type::NUM, RPCArg::Default{0},
             "time in seconds how long (or until when if [absolute] is set) the IP is banned (0 or empty means using "
             "the default time of 24h which can also be overwritten by the -bantime startup argument)"},
            {"absolute", RPCArg::Type::BOOL, RPCArg::Default{false},
             "If set, the bantime must be an absolute timestamp expressed in " + UNIX_EPOCH_TIME_TEXT},
        },
        RPCResult{RPCResult::Type::NONE, "", ""},
        RPCHelpExamples{CliHelpExample("setban", "\"192.168.0.6\" \"add\" 86400") +
                        CliHelpExample("setban", "\"192.168.0.0/24\" \"add\"") +
                        RpcHelpExample("setban", "\"192.168.0.6\", \"add\", 86400")},
        [](const RPCHelpMan& help, const JSONRPCRequest& request) -> UniValue {
            const std::string command{request.params[1].isNull() ? std::string{} : uv::GetStr(request.params[1])};
            if (command != "add" && command != "remove") throw std::runtime_error(help.FormatHelpText());
            node::NodeContext& node{EnsureAnyNodeContext(request.context)};
            BanMan& banman{EnsureNodeBanman(node)};

            const std::string& text{uv::GetStr(request.params[0])};
            const bool is_subnet{text.find('/') != std::string::npos};
            CSubNet subnet;
            CNetAddr address;
            if (is_subnet) {
                subnet = ParseSubnet(text);
            } else if (const std::optional<CNetAddr> resolved{ResolveHost(text, /*allow_lookup=*/false)}) {
                address = PromoteToCjdnsIfReachable(CService{*resolved, 0});
            }
            if (is_subnet ? !subnet.IsValidSubnet() : !address.IsValidAddress()) {
                throw MakeJSONRPCError(BAD_IP_OR_SUBNET, "Error: Invalid IP/Subnet");
            }

            if (command == "add") {
                if (is_subnet ? banman.IsBanned(subnet) : banman.IsBanned(address)) {
                    throw MakeJSONRPCError(PEER_ALREADY_ADDED, "Error: IP/Subnet already banned");
                }
                const int64_t bantime{request.params[2].isNull() ? 0 : uv::GetInt64(request.params[2])};
                const bool absolute{!request.params[3].isNull() && uv::GetBool(request.params[3])};
                if (absolute && bantime < NodeTimeSeconds()) {
                    throw MakeJSONRPCError(BAD_PARAMETER, "Error: Absolute timestamp is in the past");
                }
                if (is_subnet) {
                    banman.Ban(subnet, bantime, absolute);
                } else {
                    banman.Ban(address, bantime, absolute);
                }
                // A ban that covers no connected peer is not an error.
                if (node.connman) {
                    if (is_subnet) {
                        node.connman->DisconnectNode(subnet);
                    } else {
                        node.connman->DisconnectNode(address);
                    }
                }
            } else if (!(is_subnet ? banman.Unban(subnet) : banman.Unban(address))) {
                throw MakeJSONRPCError(BAD_IP_OR_SUBNET,
                                       "Error: Unban failed. Requested address/subnet was not previously manually banned.");
            }
            return UniValue::VNULL;
        },
    };
}

RPCHelpMan listbanned()
{
    return RPCHelpMan{
        "listbanned",
        "\nList all manually banned IPs/Subnets.\n",
        {},
        RPCResult{RPCResult::Type::ARR, "", "",
                  {
                      {RPCResult::Type::OBJ, "", "",
                       {
                           {RPCResult::Type::STR, "address", "The IP/Subnet of the banned node"},
                           {RPCResult::Type::TIMESTAMP, "ban_created", "The " + UNIX_EPOCH_TIME_TEXT + " the ban was created"},
                           {RPCResult::Type::TIMESTAMP, "banned_until", "The " + UNIX_EPOCH_TIME_TEXT + " the ban expires"},
                           {RPCResult::Type::TIMESTAMP, "ban_duration", "The ban duration, in seconds"},
                           {RPCResult::Type::TIMESTAMP, "time_remaining", "The time remaining until the ban expires, in seconds"},
                       }},
                  }},
        RPCHelpExamples{CliHelpExample("listbanned", "") + RpcHelpExample("listbanned", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            BanMan& banman{EnsureAnyNodeBanman(request.context)};
            banmap_t bans;
            banman.GetBanned(bans);
            const int64_t now{NodeTimeSeconds()};
            UniValue list(UniValue::VARR);
            for (const auto& [subnet, record] : bans) {
                UniValue entry(UniValue::VOBJ);
                entry.pushKV("address", subnet.ToSubnetString());
                entry.pushKV("ban_created", record.ban_created);
                entry.pushKV("banned_until", record.banned_until);
                entry.pushKV("ban_duration", record.banned_until - record.ban_created);
                entry.pushKV("time_remaining", record.banned_until - now);
                list.push_back(std::move(entry));
            }
            return list;
        },
    };
}

RPCHelpMan clearbanned()
{
    return RPCHelpMan{
        "clearbanned",
        "\nClear all banned IPs.\n",
        {},
        RPCResult{RPCResult::Type::NONE, "", ""},
        RPCHelpExamples{CliHelpExample("clearbanned", "") + RpcHelpExample("clearbanned", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            EnsureAnyNodeBanman(request.context).ClearBanned();
            return UniValue::VNULL;
        },
    };
}

RPCHelpMan getaddrmaninfo()
{
    return RPCHelpMan{
        "getaddrmaninfo",
        "\nProvides information about the node's address manager by returning the number of addresses in the `new` "
        "and `tried` tables and their sum for all networks.\n",
        {},
        RPCResult{RPCResult::Type::OBJ_DYNAMIC, "", "json object with network type as keys",
                  {
                      {RPCResult::Type::OBJ, "network", "the network (" + UserNetworkList() + ", all_networks)",
                       {
                           {RPCResult::Type::NUM, "new",
                            "number of addresses in the new table, which represent potential peers the node has "
                            "discovered but hasn't yet successfully connected to."},
                           {RPCResult::Type::NUM, "tried",
                            "number of addresses in the tried table, which represent peers the node has successfully "
                            "connected to in the past."},
                           {RPCResult::Type::NUM, "total", "total number of addresses in both new/tried tables"},
                       }},
                  }},
        RPCHelpExamples{CliHelpExample("getaddrmaninfo", "") + RpcHelpExample("getaddrmaninfo", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const AddrMan& addrman{EnsureAnyNodeAddrman(request.context)};
            const auto counts = [&](std::optional<Network> net) {
                UniValue obj(UniValue::VOBJ);
                obj.pushKV("new", uint64_t{addrman.Count(net, true)});
                obj.pushKV("tried", uint64_t{addrman.Count(net, false)});
                obj.pushKV("total", uint64_t{addrman.Count(net)});
                return obj;
            };
            UniValue result(UniValue::VOBJ);
            for (int n{NET_IPV4}; n <= static_cast<int>(NET_CJDNS); ++n) {
                const Network net{static_cast<Network>(n)};
                result.pushKV(NetworkName(net), counts(net));
            }
            result.pushKV("all_networks", counts(std::nullopt));
            return result;
        },
    };
}

RPCHelpMan addpeeraddress()
{
    return RPCHelpMan{
        "addpeeraddress",
        "Add the address of a potential peer to an address manager table. This RPC is for testing only.",
        {
            {"address", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The IP address of the peer"},
            {"port", RPCArg::Type::NUM, RPCArg::Presence::REQUIRED, "The port of the peer"},
            {"tried", RPCArg::Type::BOOL, RPCArg::Default{false},
             "If true, attempt to add the peer to the tried addresses table"},
            {"services", RPCArg::Type::NUM, RPCArg::DefaultText{Join(ServiceFlagNames(DEFAULT_PEER_SERVICES), " | ")},
             "The services believed to be offered by the peer"},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::BOOL, "success",
                       "whether the peer address was successfully added to the address manager table"},
                      {RPCResult::Type::STR, "error", /*optional=*/true, "error description, if the address could not be added"},
                  }},
        RPCHelpExamples{CliHelpExample("addpeeraddress", "\"1.2.3.4\" 8333 true") +
                        RpcHelpExample("addpeeraddress", "\"1.2.3.4\", 8333, true")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            AddrMan& addrman{EnsureAnyNodeAddrman(request.context)};
            const std::string& text{uv::GetStr(request.params[0])};
            const int64_t port{uv::GetInt64(request.params[1])};
            if (port < 0 || port > 0xffff) throw std::runtime_error("JSON integer out of range");
            const bool tried{!request.params[2].isNull() && uv::GetBool(request.params[2])};
            const uint64_t services{request.params[3].isNull() ? DEFAULT_PEER_SERVICES : uv::GetUInt64(request.params[3])};

            UniValue result(UniValue::VOBJ);
            bool success{false};
            if (const std::optional<CNetAddr> resolved{ResolveHost(text, /*allow_lookup=*/false)}) {
                const CService service{PromoteToCjdnsIfReachable(CService{*resolved, static_cast<uint16_t>(port)})};
                const NodeSeconds now{AddrManNow()};
                const CAddress address{service, services, now};
                if (!addrman.Add({address}, address)) {
                    result.pushKV("error", "failed-adding-to-new");
                } else {
                    success = true;
                    if (tried && !addrman.MarkGood(service, now)) {
                        result.pushKV("error", "failed-adding-to-tried");
                        success = false;
                    }
                }
            }
            result.pushKV("success", success);
            return result;
        },
    };
}


RPCHelpMan getnodeaddresses()
{
    return RPCHelpMan{
        "getnodeaddresses",
        "Return known addresses, after filtering for quality and recency.\nThese can potentially be used to find new peers "
        "in the network.\nThe total number of addresses known to the node may be higher.",
        {
            {"count", RPCArg::Type::NUM, RPCArg::Default{1},
             "The maximum number of addresses to return. Specify 0 to return all known addresses."},
            {"network", RPCArg::Type::STR, RPCArg::DefaultText{"all networks"},
             "Return only addresses of the specified network. Can be one of: " + UserNetworkList() + "."},
        },
        RPCResult{RPCResult::Type::ARR, "", "",
                  {
                      {RPCResult::Type::OBJ, "", "",
                       {
                           {RPCResult::Type::TIMESTAMP, "time", "The " + UNIX_EPOCH_TIME_TEXT + " when the node was last seen"},
                           {RPCResult::Type::NUM, "services", "The services offered by the node"},
                           {RPCResult::Type::STR, "address", "The address of the node"},
                           {RPCResult::Type::NUM, "port", "The port number of the node"},
                           {RPCResult::Type::STR, "network", "The network (" + UserNetworkList() + ") the node connected through"},
                       }},
                  }},
        RPCHelpExamples{CliHelpExample("getnodeaddresses", "8") + CliHelpExample("getnodeaddresses", "4 \"i2p\"") +
                        CliHelpExample("-named getnodeaddresses", "network=onion count=12") +
                        RpcHelpExample("getnodeaddresses", "8") + RpcHelpExample("getnodeaddresses", "4, \"i2p\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const CConnman& connman{EnsureAnyNodeConnman(request.context)};
            const int32_t count{request.params[0].isNull() ? 1 : uv::GetInt32(request.params[0])};
            if (count < 0) throw MakeJSONRPCError(BAD_PARAMETER, "Address count out of range");
            std::optional<Network> network;
            if (!request.params[1].isNull()) {
                const std::string& name{uv::GetStr(request.params[1])};
                network = ParseNetwork(name);
                if (*network == NET_UNROUTABLE) {
                    throw MakeJSONRPCError(BAD_PARAMETER, tinyformat::formatString("Network not recognized: %s", name));
                }
            }
            UniValue list(UniValue::VARR);
            for (const CAddress& addr : connman.GetAddresses(static_cast<size_t>(count), /*max_pct=*/0, network)) {
                UniValue entry(UniValue::VOBJ);
                entry.pushKV("time", int64_t{TicksSinceEpoch<std::chrono::seconds>(addr.nTime)});
                entry.pushKV("services", uint64_t{addr.nServices});
                entry.pushKV("address", addr.ToAddressString());
                entry.pushKV("port", addr.GetPortNumber());
                entry.pushKV("network", NetworkName(addr.GetGroupingNetwork()));
                list.push_back(std::move(entry));
            }
            return list;
        },
    };
}

namespace {

/** One address-manager entry; the AS numbers only when the map covers the address. */
UniValue AddressEntryToJSON(const AddrInfo& info, const CConnman& connman)
{
    UniValue entry(UniValue::VOBJ);
    entry.pushKV("address", info.ToAddressString());
    if (const uint32_t as{connman.GetAsnForAddress(info)}) entry.pushKV("mapped_as", uint64_t{as});
    entry.pushKV("port", info.GetPortNumber());
    entry.pushKV("services", uint64_t{info.nServices});
    entry.pushKV("time", int64_t{TicksSinceEpoch<std::chrono::seconds>(info.nTime)});
    entry.pushKV("network", NetworkName(info.GetGroupingNetwork()));
    entry.pushKV("source", info.m_origin.ToAddressString());
    entry.pushKV("source_network", NetworkName(info.m_origin.GetGroupingNetwork()));
    if (const uint32_t as{connman.GetAsnForAddress(info.m_origin)}) entry.pushKV("source_mapped_as", uint64_t{as});
    return entry;
}

/** One table keyed "<bucket>/<position>"; keys are unique, so appending skips the duplicate search. */
UniValue AddressTableToJSON(const std::vector<std::pair<AddrInfo, AddrPosition>>& entries, const CConnman& connman)
{
    UniValue table(UniValue::VOBJ);
    for (const auto& [info, pos] : entries) {
        uv::PushKVEnd(table, tinyformat::formatString("%d/%d", pos.bucket, pos.slot), AddressEntryToJSON(info, connman));
    }
    return table;
}

} // namespace

RPCHelpMan getrawaddrman()
{
    return RPCHelpMan{
        "getrawaddrman",
        "EXPERIMENTAL warning: this call may be changed in future releases.\n\nReturns information on all address "
        "manager entries for the new and tried tables.\n",
        {},
        RPCResult{RPCResult::Type::OBJ_DYNAMIC, "", "",
                  {
                      {RPCResult::Type::OBJ_DYNAMIC, "table", "buckets with addresses in the address manager table ( new, tried )",
                       {
                           {RPCResult::Type::OBJ, "bucket/position", "the location in the address manager table (<bucket>/<position>)",
                            {
                                {RPCResult::Type::STR, "address", "The address of the node"},
                                {RPCResult::Type::NUM, "mapped_as", /*optional=*/true,
                                 "Mapped AS (Autonomous System) number at the end of the BGP route to the peer, used for "
                                 "diversifying peer selection (only displayed if the -asmap config option is set)"},
                                {RPCResult::Type::NUM, "port", "The port number of the node"},
                                {RPCResult::Type::STR, "network", "The network (" + UserNetworkList() + ") of the address"},
                                {RPCResult::Type::NUM, "services", "The services offered by the node"},
                                {RPCResult::Type::TIMESTAMP, "time", "The " + UNIX_EPOCH_TIME_TEXT + " when the node was last seen"},
                                {RPCResult::Type::STR, "source", "The address that relayed the address to us"},
                                {RPCResult::Type::STR, "source_network",
                                 "The network (" + UserNetworkList() + ") of the source address"},
                                {RPCResult::Type::NUM, "source_mapped_as", /*optional=*/true,
                                 "Mapped AS (Autonomous System) number at the end of the BGP route to the source, used for "
                                 "diversifying peer selection (only displayed if the -asmap config option is set)"},
                            }},
                       }},
                  }},
        RPCHelpExamples{CliHelpExample("getrawaddrman", "") + RpcHelpExample("getrawaddrman", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const AddrMan& addrman{EnsureAnyNodeAddrman(request.context)};
            const CConnman& connman{EnsureAnyNodeConnman(request.context)};
            UniValue result(UniValue::VOBJ);
            // One table's copy at a time: the new table's list is gone before the tried one is made.
            result.pushKV("new", AddressTableToJSON(addrman.ListEntries(/*from_tried=*/false), connman));
            result.pushKV("tried", AddressTableToJSON(addrman.ListEntries(/*from_tried=*/true), connman));
            return result;
        },
    };
}
