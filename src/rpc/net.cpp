// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <banman.h>
#include <net_types.h>
#include <netaddress.h>
#include <netbase.h>
#include <node/context.h>
#include <rpc/protocol.h>
#include <rpc/register.h>
#include <rpc/server.h>
#include <rpc/server_util.h>
#include <rpc/univalue_helpers.h>
#include <rpc/util.h>
#include <util/time.h>

#include <univalue.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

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
                // Connected peers under the new ban are dropped once the connection manager joins the node.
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

} // namespace

void RegisterNetRPCs(CRPCCommandTable& table)
{
    // The peer, added-node, traffic and address-manager commands take their places around these
    // as the connection and peer managers join the node.
    static const CRPCCommand commands[]{
        {"network", &setban},
        {"network", &listbanned},
        {"network", &clearbanned},
    };
    for (const CRPCCommand& c : commands) table.appendCommand(c.name, &c);
}
