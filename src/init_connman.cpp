// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The connection manager's options from the command line: binds, white binds and whitelists,
// the onion service target, seeds and "-connect".

#include <init_connman.h>

#include <init.h>

#include <banman.h>
#include <chainparams.h>
#include <common/args.h>
#include <common/messages.h>
#include <connman.h>
#include <logging.h>
#include <net.h>
#include <net_processing.h>
#include <net_permissions.h>
#include <netbase.h>
#include <node/context.h>
#include <node/interface_ui.h>
#include <protocol.h>
#include <torcontrol.h>
#include <util/strencodings.h>
#include <util/translation.h>

bool FillConnmanOptions(node::NodeContext& node, uint64_t upload_target, CConnman::Options& options,
                        std::optional<CService>& onion_service_target)
{
    const ArgsManager& args{*Assert(node.args)};
    options.m_offered_services = g_local_service_flags;
    options.m_max_connections = g_max_peer_connections;
    options.m_ui = &g_node_ui_signals;
    options.m_msgproc = node.peerman.get();
    options.m_ban_manager = node.banman.get();
    options.m_send_buffer_limit = static_cast<uint32_t>(1000 * args.GetIntOption("-maxsendbuffer", 1000));
    options.m_recv_flood_limit = static_cast<uint32_t>(1000 * args.GetIntOption("-maxreceivebuffer", 5000));
    options.m_upload_target = upload_target;
    options.m_peer_timeout = g_peer_timeout_seconds;
    options.m_added_node_texts = args.GetAllValues("-addnode");
    options.m_implicit_forcerelay = args.GetBoolOption("-whitelistforcerelay", false);
    options.m_implicit_relay = args.GetBoolOption("-whitelistrelay", true);
    options.m_capture_enabled = args.GetBoolOption("-capturemessages", false);
    options.m_v2_only_clearnet = args.GetBoolOption("-v2onlyclearnet", false);

    const uint16_t default_bind_port{static_cast<uint16_t>(args.GetIntOption("-port", CurrentChainParams().GetDefaultPort()))};
    const uint16_t default_onion_port{static_cast<uint16_t>(default_bind_port + 1)};

    for (const std::string& bind_arg : args.GetAllValues("-bind")) {
        const size_t index{bind_arg.rfind('=')};
        // Whatever resolves is taken: the unspecified address ("0.0.0.0", "[::]") listens on every interface.
        if (index == std::string::npos) {
            if (const std::optional<CService> bind_addr{ResolveService(bind_arg, default_bind_port, /*allow_lookup=*/false)}) {
                options.m_binds.push_back(*bind_addr);
                if (IsDiscouragedPort(bind_addr->GetPortNumber())) ReportInitWarning(BadPortWarning("-bind", bind_addr->GetPortNumber()));
                continue;
            }
        } else if (bind_arg.substr(index + 1) == "onion") {
            if (const std::optional<CService> bind_addr{ResolveService(bind_arg.substr(0, index), default_onion_port,
                                                                       /*allow_lookup=*/false)}) {
                options.m_onion_binds.push_back(*bind_addr);
                continue;
            }
        }
        return ReportInitError(CannotResolveMessage("bind", bind_arg));
    }

    NetPermissionFlags granted{NetPermissionFlags::None};
    for (const std::string& entry : args.GetAllValues("-whitebind")) {
        WhitebindEntry whitebind;
        bilingual_str error;
        if (!ParseWhitebindOption(entry, whitebind, error)) return ReportInitError(error);
        options.m_whitebinds.push_back(NetWhitebindPermissions{whitebind.flags, whitebind.service});
        granted = granted | whitebind.flags;
    }

    options.m_bind_on_any = args.GetAllValues("-bind").empty() && args.GetAllValues("-whitebind").empty();
    if (options.m_bind_on_any && args.IsOptionSet("-port")) {
        const auto port{static_cast<uint16_t>(args.GetIntOption("-port", 0))};
        if (IsDiscouragedPort(port)) ReportInitWarning(BadPortWarning("-port", port));
    }
    // Without an onion service there is nothing to listen or forward for.
    options.m_listen_onion = OnionServiceWanted(args);

    CService onion_target;
    if (options.m_onion_binds.empty() && options.m_binds.empty()) {
        onion_target = ResolveNumericService("127.0.0.1", default_onion_port);
        // Only an onion service needs this listener; the port it takes may be another server's.
        if (options.m_listen_onion) {
            options.m_onion_binds.push_back(onion_target);
            options.m_onion_bind_automatic = true;
        }
    } else if (options.m_onion_binds.empty()) {
        onion_target = options.m_binds.front();
        if (options.m_listen_onion) {
            ReportInitWarning(tinyformat::formatBilingual(
                TranslatableFormat<3>{"You are using a common listening port (%s) for both Tor and %s connections. All "
                                      "connections to this port%s will be assumed to be Tor connections, and will be "
                                      "denied any whitelist permissions. If this is not your intent, setup a separate "
                                      "-bind=<addr>[:<port>]=onion configuration, or set -listenonion=0."},
                onion_target.ToAddressPortString(), onion_target.IsLocalAddress() ? "local" : "clearnet",
                onion_target.IsUnspecifiedAddress() ? " from localhost" : ""));
        }
    } else {
        onion_target = options.m_onion_binds.front();
    }
    if (options.m_listen_onion) {
        if (options.m_onion_binds.size() > 1) {
            ReportInitWarning(tinyformat::formatBilingual(
                TranslatableFormat<1>{"More than one onion bind address is provided. Using %s for the automatically "
                                      "created Tor onion service."},
                onion_target.ToAddressPortString()));
        }
        if (onion_target.IsUnspecifiedAddress()) {
            const uint16_t port{onion_target.GetPortNumber()};
            onion_target = ResolveNumericService(onion_target.ToAddressString() == "0.0.0.0" ? "127.0.0.1" : "[::1]", port);
        }
        onion_service_target = onion_target;
    }
    if (options.m_bind_on_any) Discover();

    std::vector<std::string> whitelist{args.GetAllValues("-whitelist")};
    if (!(g_local_service_flags & NODE_BLOOM) && args.GetBoolOption("-peerbloomfilters", true)) {
        whitelist.emplace_back("in,out,bloomfilter@127.0.0.0/8");
        whitelist.emplace_back("in,out,bloomfilter@[::1]/128");
    }
    for (const std::string& entry : whitelist) {
        WhitelistEntry subnet;
        ConnectionDirection direction{ConnectionDirection::None};
        bilingual_str error;
        if (!ParseWhitelistOption(entry, subnet, direction, error)) return ReportInitError(error);
        if (static_cast<uint8_t>(direction) & static_cast<uint8_t>(ConnectionDirection::In)) {
            options.m_inbound_whitelist.push_back(NetWhitelistPermissions{subnet.flags, subnet.subnet});
        }
        if (static_cast<uint8_t>(direction) & static_cast<uint8_t>(ConnectionDirection::Out)) {
            options.m_outbound_whitelist.push_back(NetWhitelistPermissions{subnet.flags, subnet.subnet});
        }
        granted = granted | subnet.flags;
    }
    if ((static_cast<uint32_t>(granted) & 0x300) == 0x300 && !g_enabled_block_filters.contains(BlockFilterType::BASIC)) {
        return ReportInitError(Untranslated("Cannot grant blockfilters permission without -blockfilterindex."));
    }

    options.m_seed_nodes = args.GetAllValues("-seednode");
    const std::vector<std::string> connect{args.GetAllValues("-connect")};
    if (!connect.empty() || args.IsOptionNegated("-connect")) {
        options.m_use_address_book = false;
        if (!(connect.size() == 1 && connect[0] == "0")) options.m_connect_to = connect;
        if (!options.m_connect_to.empty() && !options.m_seed_nodes.empty()) {
            LogInfo("-seednode is ignored when -connect is used\n");
        }
        if (args.IsOptionSet("-dnsseed") && args.GetBoolOption("-dnsseed", true) && args.IsOptionSet("-proxy")) {
            LogInfo("-dnsseed is ignored when -connect is used and -proxy is specified\n");
        }
    }
    options.m_dns_seed = args.GetBoolOption("-dnsseed", true);
    options.m_fixed_seeds = args.GetBoolOption("-fixedseeds", true);
    if (!InitI2PProxy(args)) return false;
    options.m_accept_i2p = args.GetBoolOption("-i2pacceptincoming", true);
    return true;
}

bool StartConnman(node::NodeContext& node, uint64_t upload_target)
{
    CConnman::Options options;
    std::optional<CService> onion_service_target;
    if (!FillConnmanOptions(node, upload_target, options, onion_service_target)) return false;
    if (!Assert(node.connman)->Start(*Assert(node.scheduler), options)) return false;
    // Tor control starts once the listeners are open, so that the service it creates never points
    // at a port the node could not take.
    if (onion_service_target && !node.connman->MissesAutomaticOnionBind()) StartTorControl(*onion_service_target);
    return true;
}
