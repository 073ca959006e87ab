// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <clientversion.h>
#include <connman.h>
#include <core_write.h>
#include <kernel/cs_main.h>
#include <net.h>
#include <net_peer.h>
#include <net_permissions.h>
#include <net_processing.h>
#include <netaddress.h>
#include <netbase.h>
#include <node/connection_types.h>
#include <node/context.h>
#include <node/user_agent.h>
#include <node/warnings.h>
#include <policy/feerate.h>
#include <protocol.h>
#include <rpc/net_commands.h>
#include <rpc/protocol.h>
#include <rpc/register.h>
#include <rpc/server.h>
#include <rpc/server_util.h>
#include <rpc/univalue_helpers.h>
#include <rpc/util.h>
#include <tinyformat.h>
#include <txmempool.h>
#include <util/check.h>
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
constexpr size_t MAX_MSG_TYPE_LENGTH{PeerMessageHeader::MESSAGE_TYPE_SIZE};

const std::vector<std::string> CONNECTION_TYPE_HELP_LINES{
    "outbound-full-relay (default automatic connections)",
    "block-relay-only (does not relay transactions or addresses)",
    "inbound (initiated by the peer)",
    "manual (added via addnode RPC or -addnode/-connect configuration options; protected from DoS disconnection and "
    "not required to be full nodes as other outbound peers are)",
    "addr-fetch (short-lived automatic connection for soliciting addresses)",
    "feeler (short-lived automatic connection for testing addresses)",
};

const std::vector<std::string> TRANSPORT_TYPE_HELP_LINES{
    "detecting (peer could be v1 or v2)",
    "v1 (plaintext transport protocol)",
    "v2 (BIP324 encrypted transport protocol)",
};

/** The names of the service bits, lowest bit first. */
UniValue ServiceFlagNamesToJSON(uint64_t services)
{
    UniValue names(UniValue::VARR);
    for (const std::string& name : ServiceFlagNames(services)) names.push_back(name);
    return names;
}

/** Only the message types with bytes counted, in key order. */
UniValue BytesPerTypeToJSON(const MessageBytesPerType& bytes)
{
    UniValue obj(UniValue::VOBJ);
    for (const auto& [type, count] : bytes) {
        if (count > 0) uv::PushKVEnd(obj, type, count);
    }
    return obj;
}

RPCHelpMan ping()
{
    return RPCHelpMan{
        "ping",
        "\nRequests that a ping be sent to all other nodes, to measure ping time.\nResults are provided in "
        "getpeerinfo.\nPing command is handled in queue with all other commands, so it measures processing backlog, "
        "not just network ping.\n",
        {},
        RPCResult{RPCResult::Type::NONE, "", ""},
        RPCHelpExamples{CliHelpExample("ping", "") + RpcHelpExample("ping", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            EnsureNodePeerman(EnsureAnyNodeContext(request.context)).SendPings();
            return UniValue::VNULL;
        },
    };
}

RPCHelpMan getpeerinfo()
{
    return RPCHelpMan{
        "getpeerinfo",
        "Returns data about each connected network peer as a json array of objects.",
        {},
        RPCResult{
            RPCResult::Type::ARR, "", "",
            {
                {RPCResult::Type::OBJ, "", "",
                 {
                     {RPCResult::Type::NUM, "id", "Peer index"},
                     {RPCResult::Type::STR, "addr", "(host:port) The IP address and port of the peer"},
                     {RPCResult::Type::STR, "addrbind", /*optional=*/true, "(ip:port) Bind address of the connection to the peer"},
                     {RPCResult::Type::STR, "addrlocal", /*optional=*/true, "(ip:port) Local address as reported by the peer"},
                     {RPCResult::Type::STR, "network", "Network (" + Join(ListNetworkNames(/*include_unroutable=*/true), ", ") + ")"},
                     {RPCResult::Type::NUM, "mapped_as", /*optional=*/true,
                      "Mapped AS (Autonomous System) number at the end of the BGP route to the peer, used for "
                      "diversifying\npeer selection (only displayed if the -asmap config option is set)"},
                     {RPCResult::Type::STR_HEX, "services", "The services offered"},
                     {RPCResult::Type::ARR, "servicesnames", "the services offered, in human-readable form",
                      {
                          {RPCResult::Type::STR, "SERVICE_NAME", "the service name if it is recognised"},
                      }},
                     {RPCResult::Type::BOOL, "relaytxes", "Whether we relay transactions to this peer"},
                     {RPCResult::Type::TIMESTAMP, "lastsend", "The " + UNIX_EPOCH_TIME_TEXT + " of the last send"},
                     {RPCResult::Type::TIMESTAMP, "lastrecv", "The " + UNIX_EPOCH_TIME_TEXT + " of the last receive"},
                     {RPCResult::Type::TIMESTAMP, "last_transaction",
                      "The " + UNIX_EPOCH_TIME_TEXT + " of the last valid transaction received from this peer"},
                     {RPCResult::Type::TIMESTAMP, "last_block",
                      "The " + UNIX_EPOCH_TIME_TEXT + " of the last block received from this peer"},
                     {RPCResult::Type::TIMESTAMP, "last_block_announcement",
                      "The " + UNIX_EPOCH_TIME_TEXT + " this peer was first to announce a block"},
                     {RPCResult::Type::NUM, "bytessent", "The total bytes sent"},
                     {RPCResult::Type::NUM, "bytesrecv", "The total bytes received"},
                     {RPCResult::Type::NUM, "cpu_load", /*optional=*/true,
                      "Total CPU time spent processing messages to/from the peer, in per milles (\xe2\x80\xb0) of the "
                      "connection duration, if supported by the platform and measured. High CPU time is not necessarily "
                      "a bad thing - new valid transactions and blocks require it be validated."},
                     {RPCResult::Type::TIMESTAMP, "conntime", "The " + UNIX_EPOCH_TIME_TEXT + " of the connection"},
                     {RPCResult::Type::NUM, "timeoffset", "The time offset in seconds"},
                     {RPCResult::Type::NUM, "pingtime", /*optional=*/true, "The last ping time in seconds, if any"},
                     {RPCResult::Type::NUM, "minping", /*optional=*/true, "The minimum observed ping time in seconds, if any"},
                     {RPCResult::Type::NUM, "pingwait", /*optional=*/true,
                      "The duration in seconds of an outstanding ping (if non-zero)"},
                     {RPCResult::Type::NUM, "version", "The peer version, such as 70001"},
                     {RPCResult::Type::STR, "subver", "The string version"},
                     {RPCResult::Type::BOOL, "inbound", "Inbound (true) or Outbound (false)"},
                     {RPCResult::Type::BOOL, "bip152_hb_to", "Whether we selected peer as (compact blocks) high-bandwidth peer"},
                     {RPCResult::Type::BOOL, "bip152_hb_from", "Whether peer selected us as (compact blocks) high-bandwidth peer"},
                     {RPCResult::Type::NUM, "startingheight", "The starting height (block) of the peer"},
                     {RPCResult::Type::NUM, "presynced_headers",
                      "The current height of header pre-synchronization with this peer, or -1 if no low-work sync is "
                      "in progress"},
                     {RPCResult::Type::NUM, "synced_headers", "The last header we have in common with this peer"},
                     {RPCResult::Type::NUM, "synced_blocks", "The last block we have in common with this peer"},
                     {RPCResult::Type::ARR, "inflight", "",
                      {
                          {RPCResult::Type::NUM, "n", "The heights of blocks we're currently asking from this peer"},
                      }},
                     {RPCResult::Type::BOOL, "addr_relay_enabled", "Whether we participate in address relay with this peer"},
                     {RPCResult::Type::NUM, "addr_processed",
                      "The total number of addresses processed, excluding those dropped due to rate limiting"},
                     {RPCResult::Type::NUM, "addr_rate_limited", "The total number of addresses dropped due to rate limiting"},
                     {RPCResult::Type::ARR, "permissions", "Any special permissions that have been granted to this peer",
                      {
                          {RPCResult::Type::STR, "permission_type", Join(NetPermissionDocs, ",\n") + ".\n"},
                      }},
                     {RPCResult::Type::BOOL, "forced_inbound", "Whether this peer forced a connection by evicting another."},
                     {RPCResult::Type::NUM, "minfeefilter", "The minimum fee rate for transactions this peer accepts"},
                     {RPCResult::Type::OBJ_DYNAMIC, "bytessent_per_msg", "",
                      {
                          {RPCResult::Type::NUM, "msg",
                           "The total bytes sent aggregated by message type\nWhen a message type is not listed in this "
                           "json object, the bytes sent are 0.\nOnly known message types can appear as keys in the object."},
                      }},
                     {RPCResult::Type::OBJ_DYNAMIC, "bytesrecv_per_msg", "",
                      {
                          {RPCResult::Type::NUM, "msg",
                           "The total bytes received aggregated by message type\nWhen a message type is not listed in "
                           "this json object, the bytes received are 0.\nOnly known message types can appear as keys in "
                           "the object and all bytes received\nof unknown message types are listed under '" +
                               OTHER_MESSAGE_TYPE + "'."},
                      }},
                     {RPCResult::Type::STR, "connection_type",
                      "Type of connection: \n" + Join(CONNECTION_TYPE_HELP_LINES, ",\n") +
                          ".\nPlease note this output is unlikely to be stable in upcoming releases as we iterate to\n"
                          "best capture connection behaviors."},
                     {RPCResult::Type::STR, "transport_protocol_type",
                      "Type of transport protocol: \n" + Join(TRANSPORT_TYPE_HELP_LINES, ",\n") + ".\n"},
                     {RPCResult::Type::STR, "session_id",
                      "The session ID for this connection, or \"\" if there is none (\"v2\" transport protocol only).\n"},
                     {RPCResult::Type::NUM, "misbehavior_score",
                      "The misbehavior score for this peer. Always 0, but may be 100 if the peer is about to be "
                      "disconnected. (DEPRECATED)\n"},
                 }},
            }},
        RPCHelpExamples{CliHelpExample("getpeerinfo", "") + RpcHelpExample("getpeerinfo", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const node::NodeContext& node{EnsureAnyNodeContext(request.context)};
            const CConnman& connman{EnsureNodeConnman(node)};
            const PeerManager& peerman{EnsureNodePeerman(node)};
            std::vector<PeerConnectionStats> all_stats;
            connman.GetNodeStats(all_stats);
            UniValue result(UniValue::VARR);
            const int64_t now{NodeTimeSeconds()};
            for (const PeerConnectionStats& stats : all_stats) {
                PeerSyncStats sync;
                // A peer that left after the connection snapshot is skipped.
                if (!peerman.GetNodeStateStats(stats.m_id, sync)) continue;
                UniValue obj(UniValue::VOBJ);
                obj.pushKV("id", int64_t{stats.m_id});
                obj.pushKV("addr", stats.m_display_name);
                if (stats.m_bind_address.IsValidAddress()) obj.pushKV("addrbind", stats.m_bind_address.ToAddressPortString());
                if (!stats.m_seen_local_address.empty()) obj.pushKV("addrlocal", stats.m_seen_local_address);
                obj.pushKV("network", NetworkName(stats.m_network));
                if (stats.m_mapped_as != 0) obj.pushKV("mapped_as", uint64_t{stats.m_mapped_as});
                const uint64_t services{static_cast<uint64_t>(sync.peer_services)};
                obj.pushKV("services", tinyformat::formatString("%016x", services));
                obj.pushKV("servicesnames", ServiceFlagNamesToJSON(services));
                obj.pushKV("relaytxes", sync.relay_txs);
                obj.pushKV("lastsend", int64_t{count_seconds(stats.m_last_send_time)});
                obj.pushKV("lastrecv", int64_t{count_seconds(stats.m_last_recv_time)});
                obj.pushKV("last_transaction", int64_t{count_seconds(stats.m_last_new_tx_time)});
                obj.pushKV("last_block", int64_t{count_seconds(stats.m_last_new_block_time)});
                obj.pushKV("last_block_announcement", sync.last_block_announcement);
                obj.pushKV("bytessent", stats.m_bytes_sent);
                obj.pushKV("bytesrecv", stats.m_bytes_received);
                const int64_t conntime{count_seconds(stats.m_connect_time)};
                if (stats.m_cpu_time > 0 && now > conntime) {
                    // Per mille of the connection's lifetime.
                    obj.pushKV("cpu_load", static_cast<double>(stats.m_cpu_time) * 1000.0 /
                                               (static_cast<double>(now - conntime) * 1'000'000'000.0));
                }
                obj.pushKV("conntime", conntime);
                obj.pushKV("timeoffset", int64_t{count_seconds(sync.time_offset)});
                if (stats.m_last_ping_rtt.count() > 0) {
                    obj.pushKV("pingtime", static_cast<double>(stats.m_last_ping_rtt.count()) / 1e6);
                }
                if (stats.m_min_ping_rtt != std::chrono::microseconds::max()) {
                    obj.pushKV("minping", static_cast<double>(stats.m_min_ping_rtt.count()) / 1e6);
                }
                if (sync.ping_wait.count() > 0) obj.pushKV("pingwait", static_cast<double>(sync.ping_wait.count()) / 1e6);
                obj.pushKV("version", stats.m_protocol_version);
                obj.pushKV("subver", stats.m_user_agent);
                obj.pushKV("inbound", stats.m_is_inbound);
                obj.pushKV("bip152_hb_to", stats.m_hb_compact_to);
                obj.pushKV("bip152_hb_from", stats.m_hb_compact_from);
                obj.pushKV("startingheight", sync.start_height);
                obj.pushKV("presynced_headers", sync.presynced_height);
                obj.pushKV("synced_headers", sync.sync_height);
                obj.pushKV("synced_blocks", sync.common_height);
                UniValue heights(UniValue::VARR);
                for (const int height : sync.heights_in_flight) heights.push_back(height);
                obj.pushKV("inflight", std::move(heights));
                obj.pushKV("addr_relay_enabled", sync.addr_relay_enabled);
                obj.pushKV("addr_processed", sync.addr_processed);
                obj.pushKV("addr_rate_limited", sync.addr_rate_limited);
                UniValue permissions(UniValue::VARR);
                for (const std::string& name : NetPermissionNames(stats.m_permissions)) permissions.push_back(name);
                obj.pushKV("permissions", std::move(permissions));
                obj.pushKV("forced_inbound", stats.m_forced_inbound);
                obj.pushKV("minfeefilter", AmountToJSONValue(sync.feefilter_received));
                obj.pushKV("bytessent_per_msg", BytesPerTypeToJSON(stats.m_sent_bytes_per_type));
                obj.pushKV("bytesrecv_per_msg", BytesPerTypeToJSON(stats.m_received_bytes_per_type));
                obj.pushKV("connection_type", ConnectionTypeToString(stats.m_connection_type));
                obj.pushKV("transport_protocol_type", TransportTypeToString(stats.m_transport_kind));
                obj.pushKV("session_id", stats.m_session_id);
                obj.pushKV("misbehavior_score", sync.misbehavior_score);
                result.push_back(std::move(obj));
            }
            return result;
        },
    };
}

RPCHelpMan getnetworkinfo()
{
    const bool deprecated_warnings{IsRPCDeprecationEnabled("warnings")};
    return RPCHelpMan{
        "getnetworkinfo",
        "Returns an object containing various state info regarding P2P networking.\n",
        {},
        RPCResult{
            RPCResult::Type::OBJ, "", "",
            {
                {RPCResult::Type::NUM, "version", "the server version"},
                {RPCResult::Type::STR, "subversion", "the server subversion string"},
                {RPCResult::Type::NUM, "protocolversion", "the protocol version"},
                {RPCResult::Type::STR_HEX, "localservices", "the services we offer to the network"},
                {RPCResult::Type::ARR, "localservicesnames", "the services we offer to the network, in human-readable form",
                 {
                     {RPCResult::Type::STR, "SERVICE_NAME", "the service name"},
                 }},
                {RPCResult::Type::BOOL, "localrelay", "true if transaction relay is requested from peers"},
                {RPCResult::Type::NUM, "timeoffset", "the time offset"},
                {RPCResult::Type::NUM, "connections", "the total number of connections"},
                {RPCResult::Type::NUM, "connections_in", "the number of inbound connections"},
                {RPCResult::Type::NUM, "connections_out", "the number of outbound connections"},
                {RPCResult::Type::BOOL, "networkactive", "whether p2p networking is enabled"},
                {RPCResult::Type::ARR, "networks", "information per network",
                 {
                     {RPCResult::Type::OBJ, "", "",
                      {
                          {RPCResult::Type::STR, "name", "network (" + UserNetworkList() + ")"},
                          {RPCResult::Type::BOOL, "limited", "is the network limited using -onlynet?"},
                          {RPCResult::Type::BOOL, "reachable", "is the network reachable?"},
                          {RPCResult::Type::STR, "proxy", "(\"host:port\") the proxy that is used for this network, or empty if none"},
                          {RPCResult::Type::BOOL, "proxy_randomize_credentials", "Whether randomized credentials are used"},
                      }},
                 }},
                {RPCResult::Type::NUM, "relayfee", "minimum relay fee rate for transactions in " + CURRENCY_UNIT + "/kvB"},
                {RPCResult::Type::NUM, "incrementalfee",
                 "minimum fee rate increment for mempool limiting or replacement in " + CURRENCY_UNIT + "/kvB"},
                {RPCResult::Type::ARR, "localaddresses", "list of local addresses",
                 {
                     {RPCResult::Type::OBJ, "", "",
                      {
                          {RPCResult::Type::STR, "address", "network address"},
                          {RPCResult::Type::NUM, "port", "network port"},
                          {RPCResult::Type::NUM, "score", "relative score"},
                      }},
                 }},
                deprecated_warnings
                    ? RPCResult{RPCResult::Type::STR, "warnings", "any network and blockchain warnings (DEPRECATED)"}
                    : RPCResult{RPCResult::Type::ARR, "warnings",
                                "any network and blockchain warnings (run with `-deprecatedrpc=warnings` to return the "
                                "latest warning as a single string)",
                                {
                                    {RPCResult::Type::STR, "", "warning"},
                                }},
            }},
        RPCHelpExamples{CliHelpExample("getnetworkinfo", "") + RpcHelpExample("getnetworkinfo", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            LOCK(cs_main);
            UniValue obj(UniValue::VOBJ);
            obj.pushKV("version", CLIENT_USER_AGENT_VERSION);
            obj.pushKV("subversion", node::GetNodeUserAgent());
            obj.pushKV("protocolversion", PROTOCOL_VERSION);
            const node::NodeContext& node{EnsureAnyNodeContext(request.context)};
            if (node.connman) {
                const uint64_t services{node.connman->GetOfferedServices()};
                obj.pushKV("localservices", tinyformat::formatString("%016x", services));
                obj.pushKV("localservicesnames", ServiceFlagNamesToJSON(services));
            }
            if (node.peerman) {
                const PeerManagerInfo info{node.peerman->GetInfo()};
                obj.pushKV("localrelay", !info.refuses_peer_txs);
                obj.pushKV("timeoffset", int64_t{count_seconds(info.median_outbound_offset)});
            }
            if (node.connman) {
                obj.pushKV("networkactive", node.connman->GetNetworkActive());
                obj.pushKV("connections", uint64_t{node.connman->GetNodeCount(CConnman::CONNECTIONS_ALL)});
                obj.pushKV("connections_in", uint64_t{node.connman->GetNodeCount(CConnman::CONNECTIONS_IN)});
                obj.pushKV("connections_out", uint64_t{node.connman->GetNodeCount(CConnman::CONNECTIONS_OUT)});
            }
            UniValue networks(UniValue::VARR);
            for (const Network net : {NET_IPV4, NET_IPV6, NET_ONION, NET_I2P, NET_CJDNS}) {
                Proxy proxy;
                (void)GetNetworkProxy(net, proxy);
                UniValue entry(UniValue::VOBJ);
                entry.pushKV("name", NetworkName(net));
                entry.pushKV("limited", !g_reachable_networks.Contains(net));
                entry.pushKV("reachable", g_reachable_networks.Contains(net));
                std::string proxy_text;
                if (proxy.m_is_local_socket) {
                    if (IsLocalSocketPath(proxy.m_local_socket_path)) proxy_text = proxy.m_local_socket_path;
                } else if (proxy.m_service.IsValidAddress()) {
                    proxy_text = proxy.m_service.ToAddressPortString();
                }
                entry.pushKV("proxy", proxy_text);
                entry.pushKV("proxy_randomize_credentials", proxy.m_randomize_credentials);
                networks.push_back(std::move(entry));
            }
            obj.pushKV("networks", std::move(networks));
            if (node.mempool) {
                obj.pushKV("relayfee", AmountToJSONValue(node.mempool->m_opts.min_relay_fee_rate.GetFeePerK()));
                obj.pushKV("incrementalfee", AmountToJSONValue(node.mempool->m_opts.incremental_relay_fee_rate.GetFeePerK()));
            }
            UniValue local_addresses(UniValue::VARR);
            for (const auto& [address, info] : CopyLocalAddressTable()) {
                UniValue entry(UniValue::VOBJ);
                entry.pushKV("address", address.ToAddressString());
                entry.pushKV("port", info.port);
                entry.pushKV("score", info.score);
                local_addresses.push_back(std::move(entry));
            }
            obj.pushKV("localaddresses", std::move(local_addresses));
            const bool deprecated{IsRPCDeprecationEnabled("warnings")};
            obj.pushKV("warnings", node::GetWarningsForRpc(*CHECK_NONFATAL(node.warnings), deprecated));
            return obj;
        },
    };
}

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
                                           [&](const AddedNodeStatus& s) { return s.m_params.name == name; })};
                if (it == statuses.end()) throw MakeJSONRPCError(PEER_NOT_ADDED, "Error: Node has not been added.");
                statuses = {*it};
            }
            UniValue list(UniValue::VARR);
            for (const AddedNodeStatus& status : statuses) {
                UniValue entry(UniValue::VOBJ);
                entry.pushKV("addednode", status.m_params.name);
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
        {"network", &ping},
        {"network", &getpeerinfo},
        {"network", &addnode},
        {"network", &disconnectnode},
        {"network", &getaddednodeinfo},
        {"network", &getnettotals},
        {"network", &getnetworkinfo},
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
