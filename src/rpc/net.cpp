// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <connman.h>
#include <net_peer.h>
#include <netaddress.h>
#include <netbase.h>
#include <node/connection_types.h>
#include <node/context.h>
#include <protocol.h>
#include <rpc/net_commands.h>
#include <rpc/protocol.h>
#include <rpc/register.h>
#include <rpc/server.h>
#include <rpc/server_util.h>
#include <rpc/univalue_helpers.h>
#include <rpc/util.h>
#include <tinyformat.h>
#include <util/semaphore.h>
#include <util/strencodings.h>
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

/** Longest message type a P2P header carries. */
constexpr size_t MAX_MSG_TYPE_LENGTH{12};

const std::vector<std::string> CONNECTION_TYPE_HELP_LINES{
    "outbound-full-relay (default automatic connections)",
    "block-relay-only (does not relay transactions or addresses)",
    "inbound (initiated by the peer)",
    "manual (added via addnode RPC or -addnode/-connect configuration options; protected from DoS disconnection and "
    "not required to be full nodes as other outbound peers are)",
    "addr-fetch (short-lived automatic connection for soliciting addresses)",
    "feeler (short-lived automatic connection for testing addresses)",
};

/** Whether the node offers the encrypted transport (-v2transport). */
bool OffersV2(const CConnman& connman) { return (connman.GetOfferedServices() & NODE_P2P_V2) != 0; }

RPCHelpMan getconnectioncount()
{
    return RPCHelpMan{
        "getconnectioncount",
        "\nReturns the number of connections to other nodes.\n",
        {},
        RPCResult{RPCResult::Type::NUM, "", "The connection count"},
        RPCHelpExamples{CliHelpExample("getconnectioncount", "") + RpcHelpExample("getconnectioncount", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            return uint64_t{EnsureAnyNodeConnman(request.context).GetNodeCount(CConnman::CONNECTIONS_ALL)};
        },
    };
}

/** The connection type a user names; error -8 for any other text. */
ConnectionType ConnectionTypeFromText(const UniValue& value)
{
    const std::string& text{uv::GetStr(value)};
    for (const ConnectionType type : {ConnectionType::INBOUND, ConnectionType::OUTBOUND_FULL_RELAY, ConnectionType::MANUAL,
                                      ConnectionType::FEELER, ConnectionType::BLOCK_RELAY, ConnectionType::ADDR_FETCH}) {
        if (ConnectionTypeToString(type) == text) return type;
    }
    throw MakeJSONRPCError(BAD_PARAMETER, "Unknown connection type " + text);
}

RPCHelpMan addnode()
{
    return RPCHelpMan{
        "addnode",
        "\nAttempts to add or remove a node from the addnode list.\nOr try a connection to a node once.\nAddnode "
        "connections are limited to 8 at a time and are counted separately from the -maxconnections limit.\n",
        {
            {"node", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The address of the peer to connect to"},
            {"command", RPCArg::Type::STR, RPCArg::Presence::REQUIRED,
             "'add' to add a node to the list, 'remove' to remove a node from the list, 'onetry' to try a connection to "
             "the node once"},
            {"v2transport|connection_type_compat", {RPCArg::Type::BOOL, RPCArg::Type::STR},
             RPCArg::DefaultText{"set by -v2transport"},
             "Attempt to connect using BIP324 v2 transport protocol (ignored for 'remove' command)", {}},
            {"connection_type", RPCArg::Type::STR, RPCArg::Default{"manual"},
             "Type of connection: \n" + Join(CONNECTION_TYPE_HELP_LINES, ",\n") +
                 "\nOnly supported for command \"onetry\" for now."},
        },
        RPCResult{RPCResult::Type::NONE, "", ""},
        RPCHelpExamples{CliHelpExample("addnode", "\"192.168.0.6:8333\" \"onetry\" true") +
                        RpcHelpExample("addnode", "\"192.168.0.6:8333\", \"onetry\" true")},
        [](const RPCHelpMan& help, const JSONRPCRequest& request) -> UniValue {
            const std::string& command{uv::GetStr(request.params[1])};
            if (command != "onetry" && command != "add" && command != "remove") {
                throw std::runtime_error(help.FormatHelpText());
            }
            CConnman& connman{EnsureAnyNodeConnman(request.context)};
            const std::string& node_text{uv::GetStr(request.params[0])};
            const bool node_v2{OffersV2(connman)};

            ConnectionType conn_type{ConnectionType::MANUAL};
            bool use_v2{node_v2};
            if (request.params[2].isStr()) {
                // The older form: the connection type in third place, the transport as the node offers it.
                if (command == "remove" || request.params.size() > 3) throw std::runtime_error(help.FormatHelpText());
                conn_type = ConnectionTypeFromText(request.params[2]);
            } else {
                if (!request.params[2].isNull()) use_v2 = uv::GetBool(request.params[2]);
                if (!request.params[3].isNull()) {
                    if (command == "remove") throw std::runtime_error(help.FormatHelpText());
                    conn_type = ConnectionTypeFromText(request.params[3]);
                }
                if (use_v2 && !node_v2) {
                    throw MakeJSONRPCError(BAD_PARAMETER, "Error: v2transport requested but not enabled (see -v2transport)");
                }
            }

            if (command == "onetry") {
                // An attempt of our own can never be an inbound connection; refuse before anything is tried.
                if (conn_type == ConnectionType::INBOUND) {
                    throw MakeJSONRPCError(BAD_PARAMETER, "connection_type inbound is not supported for the \"onetry\" command");
                }
                // No outbound slot: a single attempt is outside the limit of the added nodes.
                connman.OpenConnection(CAddress{}, /*count_failure=*/false, CSemaphoreGrant{}, node_text.c_str(), conn_type,
                                       use_v2);
                return UniValue::VNULL;
            }
            if (command == "add") {
                if (conn_type != ConnectionType::MANUAL) {
                    throw MakeJSONRPCError(BAD_PARAMETER,
                                           "connection_type != manual is only supported for the \"onetry\" command for now");
                }
                if (!connman.AddAddedNode({node_text, use_v2})) {
                    throw MakeJSONRPCError(PEER_ALREADY_ADDED, "Error: Node already added");
                }
                return UniValue::VNULL;
            }
            if (!connman.DropAddedNode(node_text)) {
                throw MakeJSONRPCError(PEER_NOT_ADDED, "Error: Node could not be removed. It has not been added previously.");
            }
            return UniValue::VNULL;
        },
    };
}

RPCHelpMan disconnectnode()
{
    return RPCHelpMan{
        "disconnectnode",
        "\nImmediately disconnects from the specified peer node.\n\nStrictly one out of 'address' and 'nodeid' can be "
        "provided to identify the node.\n\nTo disconnect by nodeid, either set 'address' to the empty string, or call "
        "using the named 'nodeid' argument only.\n",
        {
            {"address", RPCArg::Type::STR, RPCArg::DefaultText{"fallback to nodeid"}, "The IP address/port of the node or subnet"},
            {"nodeid", RPCArg::Type::NUM, RPCArg::DefaultText{"fallback to address"}, "The node ID (see getpeerinfo for node IDs)"},
        },
        RPCResult{RPCResult::Type::NONE, "", ""},
        RPCHelpExamples{CliHelpExample("disconnectnode", "\"192.168.0.6:8333\"") + CliHelpExample("disconnectnode", "\"\" 1") +
                        RpcHelpExample("disconnectnode", "\"192.168.0.6:8333\"") + RpcHelpExample("disconnectnode", "\"\", 1")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            CConnman& connman{EnsureAnyNodeConnman(request.context)};
            const UniValue& address{request.params[0]};
            const UniValue& id{request.params[1]};
            bool found{false};
            if (!id.isNull() && (address.isNull() || uv::GetStr(address).empty())) {
                found = connman.DisconnectNode(NodeId{uv::GetInt64(id)});
            } else if (!address.isNull() && id.isNull()) {
                const std::string& text{uv::GetStr(address)};
                const bool has_slash{text.find('/') != std::string::npos};
                found = !has_slash && connman.DisconnectNode(text);
                if (!found) {
                    const CSubNet subnet{ParseSubnet(text)};
                    if (subnet.IsValidSubnet()) {
                        found = connman.DisconnectNode(subnet);
                    } else if (has_slash) {
                        throw MakeJSONRPCError(BAD_PARAMETER, "Invalid subnet");
                    }
                }
            } else {
                throw MakeJSONRPCError(INVALID_PARAMS, "Only one of address and nodeid should be provided.");
            }
            if (!found) throw MakeJSONRPCError(PEER_NOT_CONNECTED, "Node not found in connected nodes");
            return UniValue::VNULL;
        },
    };
}

RPCHelpMan getaddednodeinfo()
{
    return RPCHelpMan{
        "getaddednodeinfo",
        "\nReturns information about the given added node, or all added nodes\n(note that onetry addnodes are not listed "
        "here)\n",
        {
            {"node", RPCArg::Type::STR, RPCArg::DefaultText{"all nodes"},
             "If provided, return information about this specific node, otherwise all nodes are returned."},
        },
        RPCResult{RPCResult::Type::ARR, "", "",
                  {
                      {RPCResult::Type::OBJ, "", "",
                       {
                           {RPCResult::Type::STR, "addednode", "The node IP address or name (as provided to addnode)"},
                           {RPCResult::Type::BOOL, "connected", "If connected"},
                           {RPCResult::Type::ARR, "addresses", "Only when connected = true",
                            {
                                {RPCResult::Type::OBJ, "", "",
                                 {
                                     {RPCResult::Type::STR, "address", "The vessaro server IP and port we're connected to"},
                                     {RPCResult::Type::STR, "connected", "connection, inbound or outbound"},
                                 }},
                            }},
                       }},
                  }},
        RPCHelpExamples{CliHelpExample("getaddednodeinfo", "\"192.168.0.201\"") +
                        RpcHelpExample("getaddednodeinfo", "\"192.168.0.201\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const CConnman& connman{EnsureAnyNodeConnman(request.context)};
            std::vector<AddedNodeStatus> statuses{connman.ListAddedNodes(/*include_connected=*/true)};
            if (!request.params[0].isNull()) {
                const std::string& name{uv::GetStr(request.params[0])};
                const auto it{std::find_if(statuses.begin(), statuses.end(),
                                           [&](const AddedNodeStatus& s) { return s.m_params.m_added_node == name; })};
                if (it == statuses.end()) throw MakeJSONRPCError(PEER_NOT_ADDED, "Error: Node has not been added.");
                statuses = {*it};
            }
            UniValue list(UniValue::VARR);
            for (const AddedNodeStatus& status : statuses) {
                UniValue entry(UniValue::VOBJ);
                entry.pushKV("addednode", status.m_params.m_added_node);
                entry.pushKV("connected", status.connected);
                UniValue addresses(UniValue::VARR);
                if (status.connected) {
                    UniValue address(UniValue::VOBJ);
                    address.pushKV("address", status.resolved_address.ToAddressPortString());
                    address.pushKV("connected", status.inbound ? "inbound" : "outbound");
                    addresses.push_back(std::move(address));
                }
                entry.pushKV("addresses", std::move(addresses));
                list.push_back(std::move(entry));
            }
            return list;
        },
    };
}

RPCHelpMan getnettotals()
{
    return RPCHelpMan{
        "getnettotals",
        "Returns information about network traffic, including bytes in, bytes out,\nand current system time.",
        {},
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::NUM, "totalbytesrecv", "Total bytes received"},
                      {RPCResult::Type::NUM, "totalbytessent", "Total bytes sent"},
                      {RPCResult::Type::TIMESTAMP, "timemillis", "Current system " + UNIX_EPOCH_TIME_TEXT + " in milliseconds"},
                      {RPCResult::Type::OBJ, "uploadtarget", "",
                       {
                           {RPCResult::Type::NUM, "timeframe", "Length of the measuring timeframe in seconds"},
                           {RPCResult::Type::NUM, "target", "Target in bytes"},
                           {RPCResult::Type::BOOL, "target_reached", "True if target is reached"},
                           {RPCResult::Type::BOOL, "serve_historical_blocks", "True if serving historical blocks"},
                           {RPCResult::Type::NUM, "bytes_left_in_cycle", "Bytes left in current time cycle"},
                           {RPCResult::Type::NUM, "time_left_in_cycle", "Seconds left in current time cycle"},
                       }},
                  }},
        RPCHelpExamples{CliHelpExample("getnettotals", "") + RpcHelpExample("getnettotals", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const CConnman& connman{EnsureAnyNodeConnman(request.context)};
            UniValue result(UniValue::VOBJ);
            result.pushKV("totalbytesrecv", connman.GetTotalBytesRecv());
            result.pushKV("totalbytessent", connman.GetTotalBytesSent());
            // The real clock, not the mockable node time.
            result.pushKV("timemillis", int64_t{TicksSinceEpoch<std::chrono::milliseconds>(SystemClock::now())});
            UniValue target(UniValue::VOBJ);
            target.pushKV("timeframe", int64_t{count_seconds(CConnman::GetUploadCycleLength())});
            target.pushKV("target", connman.GetUploadTarget());
            target.pushKV("target_reached", connman.IsUploadTargetReached(/*historical=*/false));
            target.pushKV("serve_historical_blocks", !connman.IsUploadTargetReached(/*historical=*/true));
            target.pushKV("bytes_left_in_cycle", connman.GetUploadBudgetLeft());
            target.pushKV("time_left_in_cycle", int64_t{count_seconds(connman.GetUploadCycleTimeLeft())});
            result.pushKV("uploadtarget", std::move(target));
            return result;
        },
    };
}

RPCHelpMan setnetworkactive()
{
    return RPCHelpMan{
        "setnetworkactive",
        "\nDisable/enable all p2p network activity.\n",
        {
            {"state", RPCArg::Type::BOOL, RPCArg::Presence::REQUIRED, "true to enable networking, false to disable"},
        },
        RPCResult{RPCResult::Type::BOOL, "", "The value that was passed in"},
        RPCHelpExamples{""},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            CConnman& connman{EnsureAnyNodeConnman(request.context)};
            connman.SetNetworkActive(uv::GetBool(request.params[0]));
            return connman.GetNetworkActive();
        },
    };
}

RPCHelpMan sendmsgtopeer()
{
    return RPCHelpMan{
        "sendmsgtopeer",
        "Send a p2p message to a peer specified by id.\nThe message type and body must be provided, the message header "
        "will be generated.\nThis RPC is for testing only.",
        {
            {"peer_id", RPCArg::Type::NUM, RPCArg::Presence::REQUIRED, "The peer to send the message to."},
            {"msg_type", RPCArg::Type::STR, RPCArg::Presence::REQUIRED,
             tinyformat::formatString("The message type (maximum length %i)", MAX_MSG_TYPE_LENGTH)},
            {"msg", RPCArg::Type::STR_HEX, RPCArg::Presence::REQUIRED,
             "The serialized message body to send, in hex, without a message header"},
        },
        RPCResult{RPCResult::Type::OBJ, "", "", std::vector<RPCResult>{}},
        RPCHelpExamples{CliHelpExample("sendmsgtopeer", "0 \"addr\" \"ffffff\"") +
                        RpcHelpExample("sendmsgtopeer", "0 \"addr\" \"ffffff\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const NodeId peer_id{uv::GetInt64(request.params[0])};
            const std::string& msg_type{uv::GetStr(request.params[1])};
            if (msg_type.size() > MAX_MSG_TYPE_LENGTH) {
                throw MakeJSONRPCError(BAD_PARAMETER, tinyformat::formatString("Error: msg_type too long, max length is %i", MAX_MSG_TYPE_LENGTH));
            }
            std::optional<std::vector<unsigned char>> payload{TryParseHexBytes(uv::GetStr(request.params[2]))};
            if (!payload) throw MakeJSONRPCError(BAD_PARAMETER, "Error parsing input for msg");
            CConnman& connman{EnsureAnyNodeConnman(request.context)};

            CSerializedNetMsg msg;
            msg.data = std::move(*payload);
            msg.m_type = msg_type;
            const bool sent{connman.ApplyToConnectedNode(peer_id, [&](CNode* node) {
                connman.PushMessage(node, std::move(msg));
                return true;
            })};
            if (!sent) throw MakeJSONRPCError(GENERAL_FAILURE, "Error: Could not send message to peer");
            return UniValue{UniValue::VOBJ};
        },
    };
}

RPCHelpMan addconnection()
{
    return RPCHelpMan{
        "addconnection",
        "\nOpen an outbound connection to a specified node. This RPC is for testing only.\n",
        {
            {"address", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The IP address and port to attempt connecting to."},
            {"connection_type", RPCArg::Type::STR, RPCArg::Presence::REQUIRED,
             "Type of connection to open (\"outbound-full-relay\", \"block-relay-only\", \"addr-fetch\" or \"feeler\")."},
            {"v2transport", RPCArg::Type::BOOL, RPCArg::Presence::REQUIRED, "Attempt to connect using BIP324 v2 transport protocol"},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::STR, "address", "Address of newly added connection."},
                      {RPCResult::Type::STR, "connection_type", "Type of connection opened."},
                  }},
        RPCHelpExamples{CliHelpExample("addconnection", "\"192.168.0.6:8333\" \"outbound-full-relay\" true") +
                        RpcHelpExample("addconnection", "\"192.168.0.6:8333\" \"outbound-full-relay\" true")},
        [](const RPCHelpMan& help, const JSONRPCRequest& request) -> UniValue {
            const std::string address{uv::GetStr(request.params[0])};
            const std::string type_text{TrimString(uv::GetStr(request.params[1]))};
            std::optional<ConnectionType> conn_type;
            for (const ConnectionType type : {ConnectionType::OUTBOUND_FULL_RELAY, ConnectionType::BLOCK_RELAY,
                                              ConnectionType::ADDR_FETCH, ConnectionType::FEELER}) {
                if (ConnectionTypeToString(type) == type_text) conn_type = type;
            }
            if (!conn_type) throw MakeJSONRPCError(BAD_PARAMETER, help.FormatHelpText());
            const bool use_v2{help.Arg<bool>("v2transport")};
            CConnman& connman{EnsureAnyNodeConnman(request.context)};
            if (use_v2 && !OffersV2(connman)) {
                throw MakeJSONRPCError(BAD_PARAMETER,
                                       "Error: Adding v2transport connections requires -v2transport init flag to be set.");
            }
            if (!connman.AddConnectionOfType(address, *conn_type, use_v2)) {
                throw MakeJSONRPCError(CONNECTION_LIMIT_REACHED, "Error: Already at capacity for specified connection type.");
            }
            UniValue result(UniValue::VOBJ);
            result.pushKV("address", address);
            result.pushKV("connection_type", type_text);
            return result;
        },
    };
}

} // namespace

void RegisterNetRPCs(CRPCCommandTable& table)
{
    static const CRPCCommand commands[]{
        {"network", &getconnectioncount},
        {"network", &addnode},
        {"network", &disconnectnode},
        {"network", &getaddednodeinfo},
        {"network", &getnettotals},
        {"network", &setban},
        {"network", &listbanned},
        {"network", &clearbanned},
        {"network", &setnetworkactive},
        {"network", &getnodeaddresses},
        {"network", &getaddrmaninfo},
        {"hidden", &addconnection},
        {"hidden", &addpeeraddress},
        {"hidden", &sendmsgtopeer},
        {"hidden", &getrawaddrman},
    };
    for (const CRPCCommand& c : commands) table.appendCommand(c.name, &c);
}
