// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <init.h>

#include <blockfilter.h>
#include <chainparams.h>
#include <chainparamsbase.h>
#include <common/args.h>
#include <common/init.h>
#include <common/system.h>
#include <stats/stats.h>
#include <init/common.h>
#include <kernel/chainparams.h>
#include <kernel/mempool_options.h>
#include <net_permissions.h>
#include <node/database_args.h>
#include <netbase.h>
#include <policy/coin_age_priority.h>
#include <policy/feerate.h>
#include <policy/policy.h>
#include <tinyformat.h>
#include <util/moneystr.h>
#include <util/string.h>
#include <validation.h>
#include <walletinitinterface.h>

#include <memory>
#include <string>
#include <vector>


namespace {
constexpr int DEFAULT_TOR_CONTROL_PORT{9051};
const std::string DEFAULT_TOR_CONTROL{"127.0.0.1:" + std::to_string(DEFAULT_TOR_CONTROL_PORT)};
} // namespace

void AddNodeOptions(ArgsManager& args, bool can_listen_ipc)
{
    AddHelpOptions(args);
    args.AddArg("-help-debug", "Print help message with debugging options and exit", ArgsManager::ANY_VALUE, OptionCategory::DEBUGGING_TESTING);
    init::AddLoggingOptions(args);

    // Per-network defaults come from the built-in parameters: nothing has been parsed yet.
    const auto main_base{MakeBaseChainParams(ChainKind::MAIN)};
    const auto testnet_base{MakeBaseChainParams(ChainKind::TESTNET)};
    const auto testnet4_base{MakeBaseChainParams(ChainKind::TESTNET4)};
    const auto signet_base{MakeBaseChainParams(ChainKind::SIGNET)};
    const auto regtest_base{MakeBaseChainParams(ChainKind::REGTEST)};
    const auto main_params{MakeChainParams(args, ChainKind::MAIN)};
    const auto testnet_params{MakeChainParams(args, ChainKind::TESTNET)};
    const auto testnet4_params{MakeChainParams(args, ChainKind::TESTNET4)};
    const auto signet_params{MakeChainParams(args, ChainKind::SIGNET)};
    const auto regtest_params{MakeChainParams(args, ChainKind::REGTEST)};
    const CChainParams& main{*main_params};
    const CChainParams& testnet{*testnet_params};
    const CChainParams& testnet4{*testnet4_params};
    const CChainParams& signet{*signet_params};
    const CChainParams& regtest{*regtest_params};

    std::vector<std::string> hidden_args{"-dbcrashratio", "-forcecompactdb", "-choosedatadir", "-lang=<lang>", "-min",
                                         "-resetguisettings", "-splash", "-uiplatform"};

    args.AddArg("-version", "Print version and exit", ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
    args.AddArg("-alertnotify=<cmd>", "Execute command when an alert is raised (%s in cmd is replaced by message)", ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
    args.AddArg("-assumevalid=<hex>", tinyformat::formatString("If this block is in the chain assume that it and its ancestors are valid and potentially skip their script verification (0 to verify all, default: %s, testnet3: %s, testnet4: %s, signet: %s)", main.GetConsensus().hashAssumeValid.GetHex(), testnet.GetConsensus().hashAssumeValid.GetHex(), testnet4.GetConsensus().hashAssumeValid.GetHex(), signet.GetConsensus().hashAssumeValid.GetHex()), ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
    args.AddArg("-blocksdir=<dir>", "Specify directory to hold blocks subdirectory for *.dat files (default: <datadir>)", ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
    args.AddArg("-blocksxor", tinyformat::formatString("Whether an XOR-key applies to blocksdir *.dat files. The created XOR-key will be zeros for an existing blocksdir or when `-blocksxor=0` is set, and random for a freshly initialized blocksdir. (default: %u)", 1), ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
    args.AddArg("-fastprune", "Use smaller block files and lower minimum prune height for testing purposes", ArgsManager::ANY_VALUE | ArgsManager::DEBUG_HELP, OptionCategory::DEBUGGING_TESTING);
    AddLegacySighashOption(args);
    args.AddArg("-blocknotify=<cmd>", "Execute command when the best block changes (%s in cmd is replaced by block hash)", ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
    args.AddArg("-blockreconstructionextratxn=<n>", tinyformat::formatString("Extra transactions to keep in memory for compact block reconstructions (default: %u)", 32768), ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
    args.AddArg("-blockreconstructionextratxnsize=<n>", tinyformat::formatString("Upper limit of memory usage (in megabytes) for keeping extra transactions in memory for compact block reconstructions (default: %s)", 10), ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
    args.AddArg("-blocksonly", tinyformat::formatString("Whether to reject transactions from network peers. Disables automatic broadcast and rebroadcast of transactions, unless the source peer has the 'forcerelay' permission. RPC transactions are not affected. (default: %u)", 0), ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
    args.AddArg("-coinstatsindex", tinyformat::formatString("Maintain coinstats index used by the gettxoutsetinfo RPC (default: %u)", 0), ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
    args.AddArg("-conf=<file>", tinyformat::formatString("Specify path to read-only configuration file. Relative paths will be prefixed by datadir location (only useable from command line, not configuration file) (default: %s)", "vessarotolvyzund.conf"), ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
    args.AddArg("-confrw=<file>", tinyformat::formatString("Specify read/write configuration file. Relative paths will be prefixed by the network-specific datadir location (default: %s)", "vessaro_rw.conf"), ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
    args.AddArg("-vizadodare", tinyformat::formatString("Use Vessaro Keel policy defaults (default: %u)", 0), ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
    args.AddArg("-datadir=<dir>", "Specify data directory", ArgsManager::ANY_VALUE | ArgsManager::NO_NEGATION, OptionCategory::OPTIONS);
    args.AddArg("-dbbatchsize", tinyformat::formatString("Maximum database write batch size in bytes (default: %u)", 67108864), ArgsManager::ANY_VALUE | ArgsManager::DEBUG_HELP, OptionCategory::OPTIONS);
    args.AddArg("-dbcache=<n>", tinyformat::formatString("Maximum database cache size <n> MiB (minimum %s, default is platform dependent, between %s and %s). Make sure you have enough RAM. In addition, unused memory allocated to the mempool is shared with this cache (see -maxmempool).", 4, 100, 2048), ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
    args.AddArg("-dbfilesize", tinyformat::formatString("Target size of files within databases, in MiB (%u to %u, default: %u).", node::MIN_DB_FILE_SIZE_MIB, node::MAX_DB_FILE_SIZE_MIB, node::DEFAULT_DB_FILE_SIZE_MIB), ArgsManager::ANY_VALUE | ArgsManager::DEBUG_HELP, OptionCategory::OPTIONS);
    args.AddArg("-includeconf=<file>", "Specify additional configuration file, relative to the -datadir path (only useable from configuration file, not command line)", ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
    args.AddArg("-allowignoredconf", tinyformat::formatString("For backwards compatibility, treat an unused %s file in the datadir as a warning, not an error.", "vessarotolvyzund.conf"), ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
    args.AddArg("-loadblock=<file>", "Imports blocks from external file on startup", ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
    args.AddArg("-lowmem=<n>", tinyformat::formatString("If system available memory falls below <n> MiB, flush caches (0 to disable, default: %s)", g_lowmem_threshold_bytes >> 20), ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
    args.AddArg("-maxmempool=<n>", tinyformat::formatString("Keep the transaction memory pool below <n> megabytes (default: %u)", 300), ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
    args.AddArg("-maxorphantx=<n>", tinyformat::formatString("Keep at most <n> unconnectable transactions in memory (default: %u)", 100), ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
    args.AddArg("-mempoolexpiry=<n>", tinyformat::formatString("Do not keep transactions in the mempool longer than <n> hours (default: %u)", 336), ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
    args.AddArg("-minimumchainwork=<hex>", tinyformat::formatString("Minimum work assumed to exist on a valid chain in hex (default: %s, testnet3: %s, testnet4: %s, signet: %s)", main.GetConsensus().nMinimumChainWork.GetHex(), testnet.GetConsensus().nMinimumChainWork.GetHex(), testnet4.GetConsensus().nMinimumChainWork.GetHex(), signet.GetConsensus().nMinimumChainWork.GetHex()), ArgsManager::ANY_VALUE | ArgsManager::DEBUG_HELP, OptionCategory::OPTIONS);
    args.AddArg("-par=<n>", tinyformat::formatString("Set the number of script verification threads (0 = auto, up to %d, <0 = leave that many cores free, default: %d)", 15, 0), ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
    args.AddArg("-persistmempool", tinyformat::formatString("Whether to save the mempool on shutdown and load on restart (default: %u)", 1), ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
    args.AddArg("-persistmempoolv1", tinyformat::formatString("Whether a mempool.dat file created by -persistmempool or the savemempool RPC will be written in the legacy format (version 1) or the current format (version 2). This temporary option will be removed in the future. (default: %u)", 0), ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
    args.AddArg("-pid=<file>", tinyformat::formatString("Specify pid file. Relative paths will be prefixed by a net-specific datadir location. (default: %s)", "vessarod.pid"), ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
    args.AddArg("-prune=<n>", tinyformat::formatString("Reduce storage requirements by enabling pruning (deleting) of old blocks. This allows the pruneblockchain RPC to be called to delete specific blocks and enables automatic pruning of old blocks if a target size in MiB is provided. This mode is incompatible with -txindex. Warning: Reverting this setting requires re-downloading the entire blockchain. Wallets and indexes should be loaded at startup and kept active while pruning is enabled so they stay synchronized before old block data is deleted; wallets or indexes that fall behind pruned data may require a reindex. (default: 0 = disable pruning blocks, 1 = allow manual pruning via RPC, >=%u = automatically prune block files to stay under the specified target size in MiB)", 550), ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
    args.AddArg("-pruneduringinit=<n>", "Temporarily adjusts the -prune setting until initial sync completes. Ignored if pruning is disabled. (default: -1 = same value as -prune)", ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
    args.AddArg("-reindex", "If enabled, wipe chain state and block index, and rebuild them from blk*.dat files on disk. Also wipe and rebuild other optional indexes that are active. If an assumeutxo snapshot was loaded, its chainstate will be wiped as well. The snapshot can then be reloaded via RPC. Setting this to auto automatically reindexes the block database if it is corrupted.", ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
    args.AddArg("-reindex-chainstate", "If enabled, wipe chain state, and rebuild it from blk*.dat files on disk. If an assumeutxo snapshot was loaded, its chainstate will be wiped as well. The snapshot can then be reloaded via RPC.", ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
    args.AddArg("-settings=<file>", tinyformat::formatString("Specify path to dynamic settings data file. Can be disabled with -nosettings. File is written at runtime and not meant to be edited by users (use %s instead for custom settings). Relative paths will be prefixed by datadir location. (default: %s)", "vessarotolvyzund.conf", "settings.json"), ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
    args.AddArg("-softwareexpiry", tinyformat::formatString("Stop working after this POSIX timestamp (default: %s)", DEFAULT_SOFTWARE_EXPIRY), ArgsManager::ANY_VALUE | ArgsManager::DEBUG_HELP, OptionCategory::OPTIONS);
    args.AddArg("-startupnotify=<cmd>", "Execute command on startup.", ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
    args.AddArg("-shutdownnotify=<cmd>", "Execute command immediately before beginning shutdown. The need for shutdown may be urgent, so be careful not to delay it long (if the command doesn't require interaction with the server, consider having it fork into the background).", ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
    args.AddArg("-txindex", tinyformat::formatString("Maintain a full transaction index, used by the getrawtransaction rpc call (default: %u)", 0), ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
    args.AddArg("-blockfilterindex=<type>",
                tinyformat::formatString("Maintain an index of compact filters by block (default: %s, values: %s).", "0",
                                         ListBlockFilterTypeNames()) +
                    " If <type> is not supplied or if <type> = 1, certain indexes are enabled (currently just basic).",
                ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);

    args.AddArg("-addnode=<ip>", tinyformat::formatString("Add a node to connect to and attempt to keep the connection open (see the addnode RPC help for more info). This option can be specified multiple times to add multiple nodes; connections are limited to %u at a time and are counted separately from the -maxconnections limit.", 8), ArgsManager::ANY_VALUE | ArgsManager::PER_NETWORK, OptionCategory::CONNECTION);
    args.AddArg("-asmap=<file>", tinyformat::formatString("Specify asn mapping used for bucketing of the peers (default: %s). Relative paths will be prefixed by the net-specific datadir location.", "ip_asn.map"), ArgsManager::ANY_VALUE, OptionCategory::CONNECTION);
    args.AddArg("-bantime=<n>", tinyformat::formatString("Default duration (in seconds) of manually configured bans (default: %u)", 86400), ArgsManager::ANY_VALUE, OptionCategory::CONNECTION);
    args.AddArg("-bind=<addr>[:<port>][=onion]", tinyformat::formatString("Bind to given address and always listen on it (default: 0.0.0.0). Use [host]:port notation for IPv6. Append =onion to tag any incoming connections to that address and port as incoming Tor connections (default: 127.0.0.1:%u=onion, testnet3: 127.0.0.1:%u=onion, testnet4: 127.0.0.1:%u=onion, signet: 127.0.0.1:%u=onion, regtest: 127.0.0.1:%u=onion)", main.GetDefaultPort() + 1, testnet.GetDefaultPort() + 1, testnet4.GetDefaultPort() + 1, signet.GetDefaultPort() + 1, regtest.GetDefaultPort() + 1), ArgsManager::ANY_VALUE | ArgsManager::PER_NETWORK, OptionCategory::CONNECTION);
    args.AddArg("-cjdnsreachable", "If set, then this host is configured for CJDNS (connecting to fc00::/8 addresses would lead us to the CJDNS network, see doc/cjdns.md) (default: 0)", ArgsManager::ANY_VALUE, OptionCategory::CONNECTION);
    args.AddArg("-connect=<ip>", "Connect only to the specified node; -noconnect disables automatic connections (the rules for this peer are the same as for -addnode). This option can be specified multiple times to connect to multiple nodes.", ArgsManager::ANY_VALUE | ArgsManager::PER_NETWORK, OptionCategory::CONNECTION);
    args.AddArg("-discover", "Discover own IP addresses (default: 1 when listening and no -externalip or -proxy)", ArgsManager::ANY_VALUE, OptionCategory::CONNECTION);
    args.AddArg("-dns", tinyformat::formatString("Allow DNS lookups for -addnode, -seednode and -connect (default: %u)", 1), ArgsManager::ANY_VALUE, OptionCategory::CONNECTION);
    args.AddArg("-dnsseed", tinyformat::formatString("Query for peer addresses via DNS lookup, if low on addresses (default: %u unless -connect used or -maxconnections=0)", 1), ArgsManager::ANY_VALUE, OptionCategory::CONNECTION);
    args.AddArg("-externalip=<ip>", "Specify your own public address", ArgsManager::ANY_VALUE, OptionCategory::CONNECTION);
    args.AddArg("-feefilter", tinyformat::formatString("Tell other nodes to filter invs to us by our mempool min fee (default: %u)", 1), ArgsManager::ANY_VALUE | ArgsManager::DEBUG_HELP, OptionCategory::CONNECTION);
    args.AddArg("-fixedseeds", tinyformat::formatString("Allow fixed seeds if DNS seeds don't provide peers (default: %u)", 1), ArgsManager::ANY_VALUE, OptionCategory::CONNECTION);
    args.AddArg("-forcednsseed", tinyformat::formatString("Always query for peer addresses via DNS lookup (default: %u)", 0), ArgsManager::ANY_VALUE, OptionCategory::CONNECTION);
    args.AddArg("-listen", tinyformat::formatString("Accept connections from outside (default: %u if no -proxy, -connect or -maxconnections=0)", 1), ArgsManager::ANY_VALUE, OptionCategory::CONNECTION);
    args.AddArg("-listenonion", tinyformat::formatString("Automatically create Tor onion service (default: %d)", 1), ArgsManager::ANY_VALUE, OptionCategory::CONNECTION);
    args.AddArg("-maxconnections=<n>", tinyformat::formatString("Maintain at most <n> automatic connections to peers (default: %u). This limit does not apply to connections manually added via -addnode or the addnode RPC, which have a separate limit of %u.", 125, 8), ArgsManager::ANY_VALUE, OptionCategory::CONNECTION);
    args.AddArg("-maxstaleoutbound=<n>", tinyformat::formatString("Tolerate at most <n> automatic outbound connections to peers running stale consensus rules (maximum: %u, default: %u). These are additional to the automatic outbound target but count within the -maxconnections limit. This limit does not apply to connections manually added via -addnode or the addnode RPC. Connections to full nodes will still be sought and preferred over stale ones.", 10, 8), ArgsManager::ANY_VALUE, OptionCategory::CONNECTION);
    args.AddArg("-maxreceivebuffer=<n>", tinyformat::formatString("Maximum per-connection receive buffer, <n>*1000 bytes (default: %u)", 5000), ArgsManager::ANY_VALUE, OptionCategory::CONNECTION);
    args.AddArg("-maxsendbuffer=<n>", tinyformat::formatString("Maximum per-connection memory usage for the send buffer, <n>*1000 bytes (default: %u)", 1000), ArgsManager::ANY_VALUE, OptionCategory::CONNECTION);
    args.AddArg("-maxuploadtarget=<n>", tinyformat::formatString("Tries to keep outbound traffic under the given target per 24h. Limit does not apply to peers with 'download' permission or blocks created within past week. 0 = no limit (default: %s). Optional suffix units [k|K|m|M|g|G|t|T] (default: M). Lowercase is 1000 base while uppercase is 1024 base", "0M"), ArgsManager::ANY_VALUE, OptionCategory::CONNECTION);
    args.AddArg("-onion=<ip:port>", "Use separate SOCKS5 proxy to reach peers via Tor onion services, set -noonion to disable (default: -proxy)", ArgsManager::ANY_VALUE, OptionCategory::CONNECTION);
    args.AddArg("-i2psam=<ip:port>", "I2P SAM proxy to reach I2P peers and accept I2P connections (default: none)", ArgsManager::ANY_VALUE, OptionCategory::CONNECTION);
    args.AddArg("-i2pacceptincoming", tinyformat::formatString("Whether to accept inbound I2P connections (default: %i). Ignored if -i2psam is not set. Listening for inbound I2P connections is done through the SAM proxy, not by binding to a local address and port.", 1), ArgsManager::ANY_VALUE, OptionCategory::CONNECTION);
    args.AddArg("-onlynet=<net>",
                "Make automatic outbound connections only to network <net> (" + Join(ListNetworkNames(), ", ") +
                    "). Inbound and manual connections are not affected by this option. It can be specified multiple times to allow multiple networks.",
                ArgsManager::ANY_VALUE, OptionCategory::CONNECTION);
    args.AddArg("-v2transport", tinyformat::formatString("Support v2 transport (default: %u)", 1), ArgsManager::ANY_VALUE, OptionCategory::CONNECTION);
    args.AddArg("-v2onlyclearnet", tinyformat::formatString("Ensure all outbound IPv4/IPv6 peers use encrypted network traffic (default: %u). Using this option requires -listen=0 and takes valuable listening capacity away from the network. Enable this option only if passive network observers like ISPs, firewalls, etc. pose a threat and unencrypted network traffic must be avoided. Note: Encryption protects message contents but does not obscure that you are running a Vessaro node. Observers can still identify Vessaro activity from your outbound connection attempts to the default port (8555) or by analysing traffic patterns.", 0), ArgsManager::ANY_VALUE | ArgsManager::DEBUG_HELP, OptionCategory::CONNECTION);
    args.AddArg("-peerbloomfilters", tinyformat::formatString("Support filtering of blocks and transactions with bloom filters (default: %s)", "localhost only"), ArgsManager::ANY_VALUE, OptionCategory::CONNECTION);
    args.AddArg("-peerblockfilters", tinyformat::formatString("Serve compact block filters to peers per BIP 157 (default: %u)", 0), ArgsManager::ANY_VALUE, OptionCategory::CONNECTION);
    args.AddArg("-txreconciliation", tinyformat::formatString("Enable transaction reconciliations per BIP 330 (default: %d)", 0), ArgsManager::ANY_VALUE | ArgsManager::DEBUG_HELP, OptionCategory::CONNECTION);
    args.AddArg("-port=<port>", tinyformat::formatString("Listen for connections on <port> (default: %u, testnet3: %u, testnet4: %u, signet: %u, regtest: %u). Not relevant for I2P (see doc/i2p.md). If set to a value x, the default onion listening port will be set to x+1.", main.GetDefaultPort(), testnet.GetDefaultPort(), testnet4.GetDefaultPort(), signet.GetDefaultPort(), regtest.GetDefaultPort()), ArgsManager::ANY_VALUE | ArgsManager::PER_NETWORK, OptionCategory::CONNECTION);
    args.AddArg(std::string{"-proxy="} + "<ip>[:<port>]" + "[=<network>]",
                std::string{"Connect through SOCKS5 proxy, set -noproxy to disable. "} +
                    "Could end in =network to set the proxy only for that network. " +
                    "The network can be any of ipv4, ipv6, tor or cjdns. " + "(default: disabled)",
                ArgsManager::ANY_VALUE | ArgsManager::NO_EMPTY_VALUE, OptionCategory::CONNECTION);
    args.AddArg("-proxyrandomize", tinyformat::formatString("Randomize credentials for every proxy connection. This enables Tor stream isolation (default: %u)", 1), ArgsManager::ANY_VALUE, OptionCategory::CONNECTION);
    args.AddArg("-seednode=<ip>", "Connect to a node to retrieve peer addresses, and disconnect. This option can be specified multiple times to connect to multiple nodes. During startup, seednodes will be tried before dnsseeds.", ArgsManager::ANY_VALUE, OptionCategory::CONNECTION);
    args.AddArg("-networkactive", "Enable all P2P network activity (default: 1). Can be changed by the setnetworkactive RPC command", ArgsManager::ANY_VALUE, OptionCategory::CONNECTION);
    args.AddArg("-timeout=<n>", tinyformat::formatString("Specify socket connection timeout in milliseconds. If an initial attempt to connect is unsuccessful after this amount of time, drop it (minimum: 1, default: %d)", 5000), ArgsManager::ANY_VALUE, OptionCategory::CONNECTION);
    args.AddArg("-peertimeout=<n>", tinyformat::formatString("Specify a p2p connection timeout delay in seconds. After connecting to a peer, wait this amount of time before considering disconnection based on inactivity (minimum: 1, default: %d)", 60), ArgsManager::ANY_VALUE | ArgsManager::DEBUG_HELP, OptionCategory::CONNECTION);
    args.AddArg("-torcontrol=<ip>:<port>", tinyformat::formatString("Tor control host and port to use if onion listening enabled (default: %s). If no port is specified, the default port of %i will be used.", DEFAULT_TOR_CONTROL, DEFAULT_TOR_CONTROL_PORT), ArgsManager::ANY_VALUE, OptionCategory::CONNECTION);
    args.AddArg("-torexecute=<command>", tinyformat::formatString("Tor command to use if not already running (default: %s)", "tor"), ArgsManager::ANY_VALUE, OptionCategory::CONNECTION);
    args.AddArg("-torpassword=<pass>", "Tor control port password (default: empty)", ArgsManager::ANY_VALUE | ArgsManager::MASKED, OptionCategory::CONNECTION);
    args.AddArg("-upnp", tinyformat::formatString("Use UPnP to map the listening port (default: %u)", 0), ArgsManager::ANY_VALUE, OptionCategory::CONNECTION);
    args.AddArg("-natpmp", tinyformat::formatString("Use PCP or NAT-PMP to map the listening port (default: %u)", 1), ArgsManager::ANY_VALUE, OptionCategory::CONNECTION);
    args.AddArg("-whitebind=<[permissions@]addr>",
                "Bind to the given address and add permission flags to the peers connecting to it. Use [host]:port notation for IPv6. Allowed permissions: " +
                    Join(NetPermissionDocs, ", ") +
                    ". Specify multiple permissions separated by commas (default: download,noban,mempool,relay). Can be specified multiple times.",
                ArgsManager::ANY_VALUE, OptionCategory::CONNECTION);
    args.AddArg("-whitelist=<[permissions@]IP address or network>", "Add permission flags to the peers using the given IP address (e.g. 1.2.3.4) or CIDR-notated network (e.g. 1.2.3.0/24). Uses the same permissions as -whitebind. Additional flags \"in\" and \"out\" control whether permissions apply to incoming connections and/or outgoing (default: incoming only). Can be specified multiple times.", ArgsManager::ANY_VALUE, OptionCategory::CONNECTION);

    g_wallet_init.RegisterWalletOptions(args);

    args.AddArg("-zmqpubhashblock=<address>", "Enable publish hash block in <address>", ArgsManager::ANY_VALUE, OptionCategory::ZEROMQ_NOTIFICATION);
    args.AddArg("-zmqpubhashtx=<address>", "Enable publish hash transaction in <address>", ArgsManager::ANY_VALUE, OptionCategory::ZEROMQ_NOTIFICATION);
    args.AddArg("-zmqpubhashwallettx=<address>", "Enable publish hash wallet transaction in <address>", ArgsManager::ANY_VALUE, OptionCategory::ZEROMQ_NOTIFICATION);
    args.AddArg("-zmqpubrawblock=<address>", "Enable publish raw block in <address>", ArgsManager::ANY_VALUE, OptionCategory::ZEROMQ_NOTIFICATION);
    args.AddArg("-zmqpubrawtx=<address>", "Enable publish raw transaction in <address>", ArgsManager::ANY_VALUE, OptionCategory::ZEROMQ_NOTIFICATION);
    args.AddArg("-zmqpubrawwallettx=<address>", "Enable publish raw wallet transaction in <address>", ArgsManager::ANY_VALUE, OptionCategory::ZEROMQ_NOTIFICATION);
    args.AddArg("-zmqpubsequence=<address>", "Enable publish hash block and tx sequence in <address>", ArgsManager::ANY_VALUE, OptionCategory::ZEROMQ_NOTIFICATION);
    args.AddArg("-zmqpubhashblockhwm=<n>", tinyformat::formatString("Set publish hash block outbound message high water mark (default: %d)", 1000), ArgsManager::ANY_VALUE, OptionCategory::ZEROMQ_NOTIFICATION);
    args.AddArg("-zmqpubhashtxhwm=<n>", tinyformat::formatString("Set publish hash transaction outbound message high water mark (default: %d)", 1000), ArgsManager::ANY_VALUE, OptionCategory::ZEROMQ_NOTIFICATION);
    args.AddArg("-zmqpubhashwallettxhwm=<n>", tinyformat::formatString("Set publish hash wallet transaction outbound message high water mark (default: %d)", 1000), ArgsManager::ANY_VALUE, OptionCategory::ZEROMQ_NOTIFICATION);
    args.AddArg("-zmqpubrawblockhwm=<n>", tinyformat::formatString("Set publish raw block outbound message high water mark (default: %d)", 1000), ArgsManager::ANY_VALUE, OptionCategory::ZEROMQ_NOTIFICATION);
    args.AddArg("-zmqpubrawtxhwm=<n>", tinyformat::formatString("Set publish raw transaction outbound message high water mark (default: %d)", 1000), ArgsManager::ANY_VALUE, OptionCategory::ZEROMQ_NOTIFICATION);
    args.AddArg("-zmqpubrawwallettxhwm=<n>", tinyformat::formatString("Set publish raw wallet transaction outbound message high water mark (default: %d)", 1000), ArgsManager::ANY_VALUE, OptionCategory::ZEROMQ_NOTIFICATION);
    args.AddArg("-zmqpubsequencehwm=<n>", tinyformat::formatString("Set publish hash sequence message high water mark (default: %d)", 1000), ArgsManager::ANY_VALUE, OptionCategory::ZEROMQ_NOTIFICATION);

    args.AddArg("-checkblocks=<n>", tinyformat::formatString("How many blocks to check at startup (default: %u, 0 = all)", 6), ArgsManager::ANY_VALUE | ArgsManager::DEBUG_HELP, OptionCategory::DEBUGGING_TESTING);
    args.AddArg("-checklevel=<n>", tinyformat::formatString("How thorough the block verification of -checkblocks is: %s (0-4, default: %u)", Join(CheckLevelDescriptions, ", "), 3), ArgsManager::ANY_VALUE | ArgsManager::DEBUG_HELP, OptionCategory::DEBUGGING_TESTING);
    args.AddArg("-checkblockindex", tinyformat::formatString("Do a consistency check for the block tree, chainstate, and other validation data structures every <n> operations. Use 0 to disable. (default: %u, regtest: %u)", main.DefaultConsistencyChecks(), regtest.DefaultConsistencyChecks()), ArgsManager::ANY_VALUE | ArgsManager::DEBUG_HELP, OptionCategory::DEBUGGING_TESTING);
    args.AddArg("-checkaddrman=<n>", tinyformat::formatString("Run addrman consistency checks every <n> operations. Use 0 to disable. (default: %u)", 0), ArgsManager::ANY_VALUE | ArgsManager::DEBUG_HELP, OptionCategory::DEBUGGING_TESTING);
    args.AddArg("-checkmempool=<n>", tinyformat::formatString("Run mempool consistency checks every <n> transactions. Use 0 to disable. (default: %u, regtest: %u)", main.DefaultConsistencyChecks(), regtest.DefaultConsistencyChecks()), ArgsManager::ANY_VALUE | ArgsManager::DEBUG_HELP, OptionCategory::DEBUGGING_TESTING);
    args.AddArg("-checkpoints", tinyformat::formatString("Enable rejection of any forks from the known historical chain until block %s (default: %u)", main.Checkpoints().empty() ? 0 : main.Checkpoints().rbegin()->first, 1), ArgsManager::ANY_VALUE | ArgsManager::DEBUG_HELP, OptionCategory::DEBUGGING_TESTING);
    args.AddArg("-deprecatedrpc=<method>", "Allows deprecated RPC method(s) to be used", ArgsManager::ANY_VALUE | ArgsManager::DEBUG_HELP, OptionCategory::DEBUGGING_TESTING);
    args.AddArg("-stopafterblockimport", tinyformat::formatString("Stop running after importing blocks from disk (default: %u)", 0), ArgsManager::ANY_VALUE | ArgsManager::DEBUG_HELP, OptionCategory::DEBUGGING_TESTING);
    args.AddArg("-stopatheight", tinyformat::formatString("Stop running after reaching the given height in the main chain (default: %u). Blocks after target height may be processed during shutdown.", 0), ArgsManager::ANY_VALUE | ArgsManager::DEBUG_HELP, OptionCategory::DEBUGGING_TESTING);
    args.AddArg("-limitancestorcount=<n>", tinyformat::formatString("Do not accept transactions if number of in-mempool ancestors is <n> or more (default: %u)", 25), ArgsManager::ANY_VALUE | ArgsManager::DEBUG_HELP, OptionCategory::DEBUGGING_TESTING);
    args.AddArg("-limitancestorsize=<n>", tinyformat::formatString("Do not accept transactions whose size with all in-mempool ancestors exceeds <n> kilobytes (default: %u)", 101), ArgsManager::ANY_VALUE | ArgsManager::DEBUG_HELP, OptionCategory::DEBUGGING_TESTING);
    args.AddArg("-limitdescendantcount=<n>", tinyformat::formatString("Do not accept transactions if any ancestor would have <n> or more in-mempool descendants (default: %u)", 25), ArgsManager::ANY_VALUE | ArgsManager::DEBUG_HELP, OptionCategory::DEBUGGING_TESTING);
    args.AddArg("-limitdescendantsize=<n>", tinyformat::formatString("Do not accept transactions if any ancestor would have more than <n> kilobytes of in-mempool descendants (default: %u).", 101), ArgsManager::ANY_VALUE | ArgsManager::DEBUG_HELP, OptionCategory::DEBUGGING_TESTING);
    args.AddArg("-test=<option>", "Pass a test-only option. Options include : " + Join(TEST_OPTION_DESCRIPTIONS, ", ") + ".",
                ArgsManager::ANY_VALUE | ArgsManager::DEBUG_HELP, OptionCategory::DEBUGGING_TESTING);
    args.AddArg("-capturemessages", "Capture all P2P messages to disk", ArgsManager::ANY_VALUE | ArgsManager::DEBUG_HELP, OptionCategory::DEBUGGING_TESTING);
    args.AddArg("-mocktime=<n>", std::string{"Replace actual time with "} + "UNIX epoch time" + " (default: 0)",
                ArgsManager::ANY_VALUE | ArgsManager::DEBUG_HELP, OptionCategory::DEBUGGING_TESTING);
    args.AddArg("-maxsigcachesize=<n>", tinyformat::formatString("Limit sum of signature cache and script execution cache sizes to <n> MiB (default: %u)", 32), ArgsManager::ANY_VALUE | ArgsManager::DEBUG_HELP, OptionCategory::DEBUGGING_TESTING);
    args.AddArg("-maxtipage=<n>", tinyformat::formatString("Maximum tip age in seconds to consider node in initial block download (default: %u)", 86400), ArgsManager::ANY_VALUE | ArgsManager::DEBUG_HELP, OptionCategory::DEBUGGING_TESTING);
    args.AddArg("-printpriority", tinyformat::formatString("Log transaction priority and fee rate in %s/kvB when mining blocks (default: %u)", CURRENCY_UNIT, 0), ArgsManager::ANY_VALUE | ArgsManager::DEBUG_HELP, OptionCategory::DEBUGGING_TESTING);
    args.AddArg("-uaappend=<uafragment>", "Append literal string to the user agent string (should only be used for software embedding)", ArgsManager::ANY_VALUE, OptionCategory::CONNECTION);
    args.AddArg("-uacomment=<cmt>", "Append comment to the user agent string", ArgsManager::ANY_VALUE, OptionCategory::CONNECTION);
    args.AddArg("-uaspoof=<ua>", tinyformat::formatString("Replace entire user agent string with custom identifier (should be formatted '%s' as specified in BIP 14)", "/Name:Version/Name:Version/.../"), ArgsManager::ANY_VALUE | ArgsManager::DEBUG_HELP, OptionCategory::CONNECTION);

    AddChainOptions(args);
    args.AddArg("-consensusrules=<rules>", "Enforce the specified consensus rules (default: none).", ArgsManager::ANY_VALUE,
                OptionCategory::CHAIN_SELECTION);

    args.AddArg("-acceptnonstddatacarrier", tinyformat::formatString("Relay and mine non-OP_RETURN datacarrier injection (default: %u)", 0), ArgsManager::ANY_VALUE, OptionCategory::NODE_RELAY);
    args.AddArg("-acceptnonstdtxn", tinyformat::formatString("Relay and mine \"non-standard\" transactions (default: %u)", 0), ArgsManager::ANY_VALUE, OptionCategory::NODE_RELAY);
    args.AddArg("-acceptunknownwitness", tinyformat::formatString("Relay transactions sending to unknown/future witness script versions (default: %u)", 1), ArgsManager::ANY_VALUE, OptionCategory::NODE_RELAY);
    args.AddArg("-incrementalrelayfee=<amt>", tinyformat::formatString("Fee rate (in %s/kvB) used to define cost of relay, used for mempool limiting and replacement policy. (default: %s)", CURRENCY_UNIT, FormatMoneyAmount(1000)), ArgsManager::ANY_VALUE | ArgsManager::DEBUG_HELP, OptionCategory::NODE_RELAY);
    args.AddArg("-dustrelayfee=<amt>", tinyformat::formatString("Fee rate (in %s/kvB) used to define dust, the value of an output such that it will cost more than its value in fees at this fee rate to spend it. (default: %s)", CURRENCY_UNIT, FormatMoneyAmount(DUST_RELAY_TX_FEE)), ArgsManager::ANY_VALUE, OptionCategory::NODE_RELAY);
    args.AddArg("-dustdynamic=off|[<multiplier>*]target:<blocks>|[<multiplier>*]mempool:<kvB>", tinyformat::formatString("Automatically raise dustrelayfee based on either the expected fee to be mined within <blocks> blocks, or to be within the best <kvB> kvB of this node's mempool. If unspecified, multiplier is %s. (default: %s)", 3.0, "off"), ArgsManager::ANY_VALUE, OptionCategory::NODE_RELAY);
    args.AddArg("-acceptstalefeeestimates", tinyformat::formatString("Read fee estimates even if they are stale (%sdefault: %u) fee estimates are considered stale if they are %s hours old", "regtest only; ", 0, 60), ArgsManager::ANY_VALUE | ArgsManager::DEBUG_HELP, OptionCategory::DEBUGGING_TESTING);
    args.AddArg("-bytespersigop", tinyformat::formatString("Equivalent bytes per sigop in transactions for relay and mining (default: %u)", DEFAULT_BYTES_PER_SIGOP), ArgsManager::ANY_VALUE, OptionCategory::NODE_RELAY);
    args.AddArg("-bytespersigopstrict", tinyformat::formatString("Minimum bytes per sigop in transactions we relay and mine (default: %u)", DEFAULT_BYTES_PER_SIGOP), ArgsManager::ANY_VALUE, OptionCategory::NODE_RELAY);
    args.AddArg("-datacarrier", tinyformat::formatString("Relay and mine data carrier transactions (default: %u)", 1), ArgsManager::ANY_VALUE, OptionCategory::NODE_RELAY);
    args.AddArg("-datacarriercost", tinyformat::formatString("Treat extra data in transactions as at least N vbytes per actual byte (default: %s)", 1.0), ArgsManager::ANY_VALUE, OptionCategory::NODE_RELAY);
    args.AddArg("-datacarrierfullcount", tinyformat::formatString("Apply datacarriersize limit to all known datacarrier methods (default: %u)", 1), ArgsManager::ANY_VALUE | ArgsManager::DEBUG_HELP, OptionCategory::NODE_RELAY);
    args.AddArg("-datacarriersize", tinyformat::formatString("Maximum size of data in data carrier transactions we relay and mine, in bytes (maximum %s, default: %u)", MAX_OP_RETURN_RELAY, MAX_OP_RETURN_RELAY), ArgsManager::ANY_VALUE, OptionCategory::NODE_RELAY);
    args.AddArg("-maxscriptsize", tinyformat::formatString("Maximum size of scripts (including the entire witness stack) we relay and mine, in bytes (default: %s)", DEFAULT_SCRIPT_SIZE_POLICY_LIMIT), ArgsManager::ANY_VALUE, OptionCategory::NODE_RELAY);
    args.AddArg("-maxtxlegacysigops", tinyformat::formatString("Maximum number of legacy sigops allowed in transactions we relay and mine, as measured by BIP54 (default: %s)", MAX_TX_LEGACY_SIGOPS), ArgsManager::ANY_VALUE, OptionCategory::NODE_RELAY);
    args.AddArg("-mempoolfullrbf", tinyformat::formatString("Accept transaction replace-by-fee without requiring replaceability signaling (default: %u)", 1), ArgsManager::ANY_VALUE, OptionCategory::NODE_RELAY);
    args.AddArg("-mempoolreplacement", tinyformat::formatString("Set to 0 to disable RBF entirely, \"fee,optin\" to honour RBF opt-out signal, or \"fee,-optin\" to always RBF aka full RBF (default: %s)", "fee,-optin"), ArgsManager::ANY_VALUE, OptionCategory::NODE_RELAY);
    args.AddArg("-mempooltruc", tinyformat::formatString("Behaviour for transactions requesting TRUC limits: \"reject\" the transactions entirely, \"accept\" them just like any other, or \"enforce\" to impose their requested restrictions (default: %s)", "accept"), ArgsManager::ANY_VALUE, OptionCategory::NODE_RELAY);
    args.AddArg("-permitbareanchor", tinyformat::formatString("Relay transactions that only have ephemeral anchor outputs (default: %u)", 1), ArgsManager::ANY_VALUE, OptionCategory::NODE_RELAY);
    args.AddArg("-permitbaredatacarrier", tinyformat::formatString("Relay transactions that only have data carrier outputs (default: %u)", 0), ArgsManager::ANY_VALUE, OptionCategory::NODE_RELAY);
    args.AddArg("-permitbarepubkey", tinyformat::formatString("Relay legacy pubkey outputs (default: %u)", 0), ArgsManager::ANY_VALUE, OptionCategory::NODE_RELAY);
    args.AddArg("-permitbaremultisig", tinyformat::formatString("Relay transactions creating non-P2SH multisig outputs (default: %u)", 0), ArgsManager::ANY_VALUE, OptionCategory::NODE_RELAY);
    args.AddArg("-permitephemeral=<options>", tinyformat::formatString("Relay transaction packages that include ephemeral outputs defined by comma-separated options (prefix each by '-' to force off): \"anchor\" to allow minimal anyone-can-spend anchors, \"send\" to allow ordinary output types to be considered ephemeral, and \"dust\" to allow for dust-amount outputs rather than strictly zero-value (default: %s)", "anchor,-send,-dust"), ArgsManager::ANY_VALUE, OptionCategory::NODE_RELAY);
    args.AddArg("-minrelaycoinblocks=<n>", tinyformat::formatString("Minimum \"coin blocks\" (measured in %s per block) that a transaction must be spending to be relayed (default: %s)", CURRENCY_ATOM, 0), ArgsManager::ANY_VALUE, OptionCategory::NODE_RELAY);
    args.AddArg("-minrelaymaturity=<n>", tinyformat::formatString("Minimum number of blocks that inputs must mature before being spent in transactions we relay (default: %s)", 0), ArgsManager::ANY_VALUE, OptionCategory::NODE_RELAY);
    args.AddArg("-minrelaytxfee=<amt>", tinyformat::formatString("Fees (in %s/kvB) smaller than this are considered zero fee for relaying, mining and transaction creation (default: %s)", CURRENCY_UNIT, FormatMoneyAmount(1000)), ArgsManager::ANY_VALUE, OptionCategory::NODE_RELAY);
    args.AddArg("-rejectparasites", tinyformat::formatString("Refuse to relay or mine parasitic overlay protocols (default: %u)", 1), ArgsManager::ANY_VALUE, OptionCategory::NODE_RELAY);
    args.AddArg("-rejecttokens", tinyformat::formatString("Refuse to relay or mine transactions involving non-vessaro tokens (default: %u)", 1), ArgsManager::ANY_VALUE, OptionCategory::NODE_RELAY);
    args.AddArg("-subdustfeepenalty", tinyformat::formatString("Reduce effective fee by the dust threshold for each sub-dust output, making dust-creating transactions require higher fees (default: %u)", 1), ArgsManager::ANY_VALUE, OptionCategory::NODE_RELAY);
    args.AddArg("-spkreuse=<policy>", tinyformat::formatString("Either \"allow\" to relay/mine transactions reusing addresses or other pubkey scripts, or \"conflict\" to treat them as exclusive prior to being mined (default: %s)", "allow"), ArgsManager::ANY_VALUE, OptionCategory::NODE_RELAY);
    args.AddArg("-whitelistforcerelay", tinyformat::formatString("Add 'forcerelay' permission to whitelisted peers with default permissions. This will relay transactions even if the transactions were already in the mempool. (default: %d)", 0), ArgsManager::ANY_VALUE, OptionCategory::NODE_RELAY);
    args.AddArg("-whitelistrelay", tinyformat::formatString("Add 'relay' permission to whitelisted peers with default permissions. This will accept relayed transactions even when not relaying transactions (default: %d)", 1), ArgsManager::ANY_VALUE, OptionCategory::NODE_RELAY);

    args.AddArg("-blockmaxsize=<n>", tinyformat::formatString("Set maximum block size in bytes (default: %d)", 300000), ArgsManager::ANY_VALUE, OptionCategory::BLOCK_CREATION);
    args.AddArg("-blockmaxweight=<n>", tinyformat::formatString("Set maximum BIP141 block weight (default: %d)", 1200000), ArgsManager::ANY_VALUE, OptionCategory::BLOCK_CREATION);
    args.AddArg("-blockreservedweight=<n>", tinyformat::formatString("Reserve space for the fixed-size block header plus the largest coinbase transaction the mining software may add to the block. (default: %d).", 8000), ArgsManager::ANY_VALUE, OptionCategory::BLOCK_CREATION);
    args.AddArg("-blockmintxfee=<amt>", tinyformat::formatString("Set lowest fee rate (in %s/kvB) for transactions to be included in block creation. (default: %s)", CURRENCY_UNIT, FormatMoneyAmount(1000)), ArgsManager::ANY_VALUE, OptionCategory::BLOCK_CREATION);
    args.AddArg("-blockprioritysize=<n>", tinyformat::formatString("Set maximum size of high-priority/low-fee transactions in bytes (default: %d)", DEFAULT_BLOCK_PRIORITY_SIZE), ArgsManager::ANY_VALUE, OptionCategory::BLOCK_CREATION);
    args.AddArg("-blockversion=<n>", "Override block version to test forking scenarios", ArgsManager::ANY_VALUE | ArgsManager::DEBUG_HELP, OptionCategory::BLOCK_CREATION);

    args.AddArg("-rest", tinyformat::formatString("Accept public REST requests (default: %u)", 0), ArgsManager::ANY_VALUE, OptionCategory::RPC_SERVER);
    args.AddArg("-rpcallowip=<ip>", "Allow JSON-RPC connections from specified source. Valid values for <ip> are a single IP (e.g. 1.2.3.4), a network/netmask (e.g. 1.2.3.4/255.255.255.0), a network/CIDR (e.g. 1.2.3.4/24), all ipv4 (0.0.0.0/0), or all ipv6 (::/0). RFC4193 is allowed only if -cjdnsreachable=0. This option can be specified multiple times", ArgsManager::ANY_VALUE, OptionCategory::RPC_SERVER);
    args.AddArg("-rpcauth=<userpw>[:wallet]", "Username and HMAC-SHA-256 hashed password for JSON-RPC connections. The field <userpw> comes in the format: <USERNAME>:<SALT>$<HASH>. A canonical python script is included in share/rpcauth. The client then connects normally using the rpcuser=<USERNAME>/rpcpassword=<PASSWORD> pair of arguments. A single wallet name can also be specified to restrict access to only that wallet, or '-' to deny all wallet access. This option can be specified multiple times", ArgsManager::ANY_VALUE | ArgsManager::MASKED, OptionCategory::RPC_SERVER);
    args.AddArg("-rpcauthfile=<userpw>", "A file with a single lines with same format as rpcauth. This option can be specified multiple times", ArgsManager::ANY_VALUE, OptionCategory::RPC_SERVER);
    args.AddArg("-rpcbind=<addr>[:port]", "Bind to given address to listen for JSON-RPC connections. Do not expose the RPC server to untrusted networks such as the public internet! This option is ignored unless -rpcallowip is also passed. Port is optional and overrides -rpcport. Use [host]:port notation for IPv6. This option can be specified multiple times (default: 127.0.0.1 and ::1 i.e., localhost)", ArgsManager::ANY_VALUE | ArgsManager::PER_NETWORK, OptionCategory::RPC_SERVER);
    args.AddArg("-rpcdoccheck", tinyformat::formatString("Throw a non-fatal error at runtime if the documentation for an RPC is incorrect (default: %u)", 0), ArgsManager::ANY_VALUE | ArgsManager::DEBUG_HELP, OptionCategory::RPC_SERVER);
    args.AddArg("-rpccookiefile=<loc>", "Location of the auth cookie. Relative paths will be prefixed by a net-specific datadir location. (default: data dir)", ArgsManager::ANY_VALUE, OptionCategory::RPC_SERVER);
    args.AddArg("-rpccookieperms=<readable-by>", "Set permissions on the RPC auth cookie file so that it is readable by [owner|group|all] (default: owner [via umask 0077])", ArgsManager::ANY_VALUE, OptionCategory::RPC_SERVER);
    args.AddArg("-rpcpassword=<pw>", "Password for JSON-RPC connections", ArgsManager::ANY_VALUE | ArgsManager::MASKED, OptionCategory::RPC_SERVER);
    args.AddArg("-rpcport=<port>", tinyformat::formatString("Listen for JSON-RPC connections on <port> (default: %u, testnet3: %u, testnet4: %u, signet: %u, regtest: %u)", main_base->rpcPort, testnet_base->rpcPort, testnet4_base->rpcPort, signet_base->rpcPort, regtest_base->rpcPort), ArgsManager::ANY_VALUE | ArgsManager::PER_NETWORK, OptionCategory::RPC_SERVER);
    args.AddArg("-rpcservertimeout=<n>", tinyformat::formatString("Timeout during HTTP requests (default: %d)", 30), ArgsManager::ANY_VALUE | ArgsManager::DEBUG_HELP, OptionCategory::RPC_SERVER);
    args.AddArg("-rpcthreads=<n>", tinyformat::formatString("Set the number of threads to service RPC calls (default: %d)", 16), ArgsManager::ANY_VALUE, OptionCategory::RPC_SERVER);
    args.AddArg("-rpcuser=<user>", "Username for JSON-RPC connections", ArgsManager::ANY_VALUE | ArgsManager::MASKED, OptionCategory::RPC_SERVER);
    args.AddArg("-rpcwhitelist=<whitelist>", "Set a whitelist to filter incoming RPC calls for a specific user. The field <whitelist> comes in the format: <USERNAME>:<rpc 1>,<rpc 2>,...,<rpc n>. If multiple whitelists are set for a given user, they are set-intersected. See -rpcwhitelistdefault documentation for information on default whitelist behavior.", ArgsManager::ANY_VALUE, OptionCategory::RPC_SERVER);
    args.AddArg("-rpcwhitelistdefault", "Sets default behavior for rpc whitelisting. Unless rpcwhitelistdefault is set to 0, if any -rpcwhitelist is set, the rpc server acts as if all rpc users are subject to empty-unless-otherwise-specified whitelists. If rpcwhitelistdefault is set to 1 and no -rpcwhitelist is set, rpc server acts as if all rpc users are subject to empty whitelists.", ArgsManager::ANY_VALUE, OptionCategory::RPC_SERVER);
    args.AddArg("-rpcworkqueue=<n>", tinyformat::formatString("Set the maximum depth of the work queue to service RPC calls (default: %d)", 64), ArgsManager::ANY_VALUE | ArgsManager::DEBUG_HELP, OptionCategory::RPC_SERVER);
    args.AddArg("-server", "Accept command line and JSON-RPC commands", ArgsManager::ANY_VALUE, OptionCategory::RPC_SERVER);

    if (can_listen_ipc) {
        args.AddArg("-ipcbind=<address>",
                    "Bind to Unix socket address and listen for incoming connections. Valid address values are \"unix\" to listen on the default path, <datadir>/node.sock, or \"unix:/custom/path\" to specify a custom path. Can be specified multiple times to listen on multiple paths. Default behavior is not to listen on any path. If relative paths are specified, they are interpreted relative to the network data directory. If paths include any parent directory components and the parent directories do not exist, they will be created.",
                    ArgsManager::ANY_VALUE, OptionCategory::IPC_INTERPROCESS_CONNECTION);
    }

    hidden_args.emplace_back("-daemon");
    hidden_args.emplace_back("-daemonwait");

    AddMempoolStatsOptions(args);

    args.AddHiddenOptions(hidden_args);
}
