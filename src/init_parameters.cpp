// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <init.h>

#include <config/vessaro-config.h>

#include <blockfilter.h>
#include <chainparams.h>
#include <common/args.h>
#include <common/init.h>
#include <common/messages.h>
#include <common/pcp.h>
#include <common/system.h>
#include <consensus/amount.h>
#include <consensus/consensus.h>
#include <crypto/hex_base.h>
#include <init/common.h>
#include <kernel/chainparams.h>
#include <kernel/notifications_interface.h>
#include <logging.h>
#include <netbase.h>
#include <node/blockstorage.h>
#include <node/chainstatemanager_args.h>
#include <node/database_args.h>
#include <node/interface_ui.h>
#include <node/mempool_args.h>
#include <policy/policy.h>
#include <policy/settings.h>
#include <stats/stats.h>
#include <tinyformat.h>
#include <util/moneystr.h>
#include <util/strencodings.h>
#include <util/time.h>
#include <util/translation.h>
#include <walletinitinterface.h>

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {
constexpr int64_t DEFAULT_MAX_PEER_CONNECTIONS{125};
constexpr int MIN_CORE_FILEDESCRIPTORS{0};
constexpr int MAX_ADDNODE_CONNECTIONS{8};
constexpr int NUM_FDS_MESSAGE_CAPTURE{1};
constexpr int DEFAULT_CONNECT_TIMEOUT_MS{5000};
constexpr int64_t DEFAULT_PEER_CONNECT_TIMEOUT{60};
constexpr int64_t MINIMUM_BLOCK_RESERVED_WEIGHT{2000};
constexpr int64_t RDTS_MAX_BLOCK_WEIGHT{800000};
//! The largest share each signature cache may get, in MiB; keeps the byte count far from overflow.
constexpr int64_t MAX_SIGCACHE_MIB{int64_t{1} << 30};
} // namespace

void InitParameterInteraction(ArgsManager& args)
{
    g_port_mapping_requested = args.GetBoolOption("-natpmp", false);

    if (args.GetBoolOption("-vizadodare", false)) {
        args.SoftSetOption("-incrementalrelayfee", FormatMoneyAmount(100));
        if (!args.IsOptionSet("-minrelaytxfee")) {
            const CAmount incremental{ParseMoneyAmount(args.GetStringOption("-incrementalrelayfee", "")).value_or(100)};
            args.ForceSetOption("-minrelaytxfee", FormatMoneyAmount(std::max<CAmount>(incremental, 100)));
        }
        const std::string u32_max{std::to_string(std::numeric_limits<uint32_t>::max())};
        // A limit in megabytes that no memory size reaches.
        const std::string unlimited_mb{std::to_string(std::numeric_limits<uint64_t>::max() / 1000000 + 1)};
        for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
                 {"-blockmintxfee", "0.00000001"},
                 {"-acceptnonstddatacarrier", "1"},
                 {"-blockreconstructionextratxn", "100"},
                 {"-blockreconstructionextratxnsize", unlimited_mb},
                 {"-bytespersigopstrict", "0"},
                 {"-permitbaredatacarrier", "1"},
                 {"-permitbarepubkey", "1"},
                 {"-permitbaremultisig", "1"},
                 {"-rejectparasites", "0"},
                 {"-rejecttokens", "0"},
                 {"-subdustfeepenalty", "0"},
                 {"-datacarriercost", "0.25"},
                 {"-datacarrierfullcount", "0"},
                 {"-maxtxlegacysigops", u32_max},
                 {"-maxscriptsize", u32_max},
                 {"-mempooltruc", "enforce"},
                 {"-permitephemeral", "anchor,send,dust"},
                 {"-spkreuse", "allow"},
                 {"-blockprioritysize", "0"},
                 {"-blockmaxsize", "4000000"},
                 {"-blockmaxweight", "4000000"},
             }) {
            args.SoftSetOption(name, value);
        }
    }

    if (!args.GetAllValues("-bind").empty() && args.SoftSetBoolOption("-listen", true)) {
        LogInfo("parameter interaction: -bind set -> setting -listen=1\n");
    }
    if (!args.GetAllValues("-whitebind").empty() && args.SoftSetBoolOption("-listen", true)) {
        LogInfo("parameter interaction: -whitebind set -> setting -listen=1\n");
    }

    if (!args.GetAllValues("-connect").empty() || args.IsOptionNegated("-connect") ||
        args.GetIntOption("-maxconnections", DEFAULT_MAX_PEER_CONNECTIONS) <= 0) {
        if (args.SoftSetBoolOption("-dnsseed", false)) {
            LogInfo("parameter interaction: -connect or -maxconnections=0 set -> setting -dnsseed=0\n");
        }
        if (args.SoftSetBoolOption("-listen", false)) {
            LogInfo("parameter interaction: -connect or -maxconnections=0 set -> setting -listen=0\n");
        }
    }

    const std::string proxy{args.GetStringOption("-proxy", "")};
    if (!proxy.empty() && proxy != "0") {
        if (args.SoftSetBoolOption("-listen", false)) LogInfo("parameter interaction: -proxy set -> setting -listen=0\n");
        if (args.SoftSetBoolOption("-upnp", false)) LogInfo("parameter interaction: -proxy set -> setting -upnp=0\n");
        if (args.SoftSetBoolOption("-natpmp", false)) LogInfo("parameter interaction: -proxy set -> setting -natpmp=0\n");
        if (args.SoftSetBoolOption("-discover", false)) LogInfo("parameter interaction: -proxy set -> setting -discover=0\n");
    }

    if (!args.GetBoolOption("-listen", true)) {
        // Port mapping is pointless without listening, even when asked for explicitly.
        if (args.GetBoolOption("-upnp", false)) {
            args.ForceSetOption("-upnp", "0");
            LogInfo("parameter interaction: -listen=0 -> setting -upnp=0\n");
        }
        if (args.GetBoolOption("-natpmp", true)) {
            args.ForceSetOption("-natpmp", "0");
            LogInfo("parameter interaction: -listen=0 -> setting -natpmp=0\n");
        }
        if (args.SoftSetBoolOption("-discover", false)) LogInfo("parameter interaction: -listen=0 -> setting -discover=0\n");
        if (args.SoftSetBoolOption("-listenonion", false)) LogInfo("parameter interaction: -listen=0 -> setting -listenonion=0\n");
        if (args.SoftSetBoolOption("-i2pacceptincoming", false)) {
            LogInfo("parameter interaction: -listen=0 -> setting -i2pacceptincoming=0\n");
        }
    }

    if (!args.GetAllValues("-externalip").empty() && args.SoftSetBoolOption("-discover", false)) {
        LogInfo("parameter interaction: -externalip set -> setting -discover=0\n");
    }

    if (args.GetBoolOption("-blocksonly", false)) {
        if (args.SoftSetBoolOption("-whitelistrelay", false)) {
            LogInfo("parameter interaction: -blocksonly=1 -> setting -whitelistrelay=0\n");
        }
        constexpr int BLOCKS_ONLY_MAX_MEMPOOL_MB{5};
        if (args.SoftSetOption("-maxmempool", std::to_string(BLOCKS_ONLY_MAX_MEMPOOL_MB))) {
            LogInfo("parameter interaction: -blocksonly=1 -> setting -maxmempool=%d\n", BLOCKS_ONLY_MAX_MEMPOOL_MB);
        }
    }

    if (args.GetBoolOption("-whitelistforcerelay", false) && args.SoftSetBoolOption("-whitelistrelay", true)) {
        LogInfo("parameter interaction: -whitelistforcerelay=1 -> setting -whitelistrelay=1\n");
    }

    const std::vector<std::string> onlynets{args.GetAllValues("-onlynet")};
    if (!onlynets.empty()) {
        const bool clearnet_reachable{std::any_of(onlynets.begin(), onlynets.end(), [](const std::string& net) {
            return IsIpNetwork(ParseNetwork(net));
        })};
        if (!clearnet_reachable && args.SoftSetBoolOption("-dnsseed", false)) {
            LogInfo("parameter interaction: -onlynet excludes IPv4 and IPv6 -> setting -dnsseed=0\n");
        }
    }
}

namespace {

/** Kernel notifications for the trial runs of the option readers, which never notify. */
class NoNotifications : public kernel::Notifications
{
public:
    void flushError(const bilingual_str&) override {}
    void fatalError(const bilingual_str&) override {}
};

/** Refuses a value outside [min, max] of an option kept in a narrower or scaled field. */
bool CheckRange(const ArgsManager& args, const std::string& name, int64_t min, int64_t max)
{
    const std::optional<int64_t> value{args.GetOptionalInt(name)};
    if (!value || (*value >= min && *value <= max)) return true;
    return ReportInitError(tinyformat::formatBilingual(TranslatableFormat<4>{"Invalid value for %s: %d (must be between %d and %d)"},
                                                       name, *value, min, max));
}

} // namespace

bool AppInitParameterInteraction(const ArgsManager& args)
{
    const CChainParams& chainparams{CurrentChainParams()};
    const ChainKind chain{args.GetChainKind()};

    if (chain == ChainKind::SIGNET) {
        LogInfo("Signet derived magic (message start): %s\n", HexStrOf(chainparams.MessageStart()));
    }

    bilingual_str errors;
    for (const std::string& name : args.GetIgnoredDefaultSectionOptions()) {
        errors += tinyformat::formatBilingual(
                      TranslatableFormat<3>{"Config setting for %s only applied on %s network when in [%s] section."}, name,
                      ChainKindToName(chain), ChainKindToName(chain)) +
                  Untranslated("\n");
    }
    if (!errors.empty()) return ReportInitError(errors);

    if (chain == ChainKind::TESTNET) {
        LogInfo("Warning: Support for testnet3 is deprecated and will be removed in an upcoming release. Consider switching to testnet4.\n");
    }

    bilingual_str warnings;
    for (const ConfigSectionRecord& section : args.GetUnknownSections()) {
        warnings += Untranslated(tinyformat::formatString("%s:%i ", section.file, section.line)) +
                    tinyformat::formatBilingual(TranslatableFormat<1>{"Section [%s] is not recognized."}, section.name) +
                    Untranslated("\n");
    }
    if (!warnings.empty()) ReportInitWarning(warnings);

    if (args.GetBlocksDirectory().empty()) {
        return ReportInitError(tinyformat::formatBilingual(TranslatableFormat<1>{"Specified blocks directory \"%s\" does not exist."},
                                                           args.GetStringOption("-blocksdir", "")));
    }

    const std::string blockfilterindex{args.GetStringOption("-blockfilterindex", "0")};
    if (blockfilterindex.empty() || blockfilterindex == "1") {
        g_enabled_block_filters = AllBlockFilterTypeSet();
    } else if (blockfilterindex != "0") {
        for (const std::string& name : args.GetAllValues("-blockfilterindex")) {
            BlockFilterType type;
            if (!BlockFilterTypeFromName(name, type)) {
                return ReportInitError(tinyformat::formatBilingual(TranslatableFormat<1>{"Unknown -blockfilterindex value %s."}, name));
            }
            g_enabled_block_filters.insert(type);
        }
    }

    if (args.GetBoolOption("-v2transport", true)) {
        g_local_service_flags = ServiceFlagBits(g_local_service_flags | NODE_P2P_V2);
    } else if (args.GetBoolOption("-v2onlyclearnet", false)) {
        return ReportInitError(TranslateLiteral("Cannot set -v2onlyclearnet to true when v2transport is disabled."));
    }

    if (args.GetBoolOption("-peerblockfilters", false)) {
        if (!g_enabled_block_filters.contains(BlockFilterType::BASIC)) {
            return ReportInitError(TranslateLiteral("Cannot set -peerblockfilters without -blockfilterindex."));
        }
        g_local_service_flags = ServiceFlagBits(g_local_service_flags | NODE_COMPACT_FILTERS);
    }

    if (args.GetIntOption("-prune", 0) != 0) {
        if (args.GetBoolOption("-txindex", false)) return ReportInitError(TranslateLiteral("Prune mode is incompatible with -txindex."));
        if (args.GetBoolOption("-reindex-chainstate", false)) {
            return ReportInitError(TranslateLiteral("Prune mode is incompatible with -reindex-chainstate. Use full -reindex instead."));
        }
    }

    if (args.GetBoolOption("-forcednsseed", false) && !args.GetBoolOption("-dnsseed", true)) {
        return ReportInitError(TranslateLiteral("Cannot set -forcednsseed to true when setting -dnsseed to false."));
    }

    const int64_t user_bind_count{static_cast<int64_t>(args.GetAllValues("-bind").size() + args.GetAllValues("-whitebind").size())};
    if (user_bind_count != 0 && !args.GetBoolOption("-listen", true)) {
        return ReportInitError(Untranslated("Cannot set -bind or -whitebind together with -listen=0"));
    }
    if (!args.GetBoolOption("-listen", true) && args.GetBoolOption("-listenonion", true)) {
        return ReportInitError(Untranslated("Cannot set -listen=0 together with -listenonion=1"));
    }
    if (args.GetBoolOption("-v2onlyclearnet", false) && args.GetBoolOption("-listen", true)) {
        return ReportInitError(TranslateLiteral("Cannot set -v2onlyclearnet=1 with listen=1. See -help for details on -v2onlyclearnet."));
    }

    const int64_t user_max_connections{args.GetIntOption("-maxconnections", DEFAULT_MAX_PEER_CONNECTIONS)};
    if (user_max_connections < 0) {
        return ReportInitError(Untranslated("-maxconnections must be greater or equal than zero"));
    }
    // The descriptor request is a 32-bit sum: a limit for which it does not fit is refused.
    const int64_t required{std::max<int64_t>(user_bind_count, 1) + MIN_CORE_FILEDESCRIPTORS + MAX_ADDNODE_CONNECTIONS +
                           NUM_FDS_MESSAGE_CAPTURE};
    const int64_t max_user_connections{std::numeric_limits<int32_t>::max() - required};
    if (required > std::numeric_limits<int32_t>::max() || user_max_connections > max_user_connections) {
        return ReportInitError(tinyformat::formatBilingual(TranslatableFormat<1>{"-maxconnections must be at most %d"},
                                                           std::max<int64_t>(max_user_connections, 0)));
    }
    g_usable_descriptors = std::min(RaiseFileDescriptorLimit(static_cast<int>(user_max_connections + required)), 1024);
    if (g_usable_descriptors < required) {
        return ReportInitError(tinyformat::formatBilingual(
            TranslatableFormat<2>{"Not enough file descriptors available. %d available, %d required."}, g_usable_descriptors, required));
    }
    g_max_peer_connections = static_cast<int32_t>(std::min<int64_t>(g_usable_descriptors - required, user_max_connections));
    if (g_max_peer_connections < user_max_connections) {
        ReportInitWarning(tinyformat::formatBilingual(
            TranslatableFormat<2>{"Reducing -maxconnections from %d to %d, because of system limitations."}, user_max_connections,
            g_max_peer_connections));
    }

    if (auto result{init::ApplyLogCategories(args)}; !result) return ReportInitError(util::ErrorString(result));
    if (auto result{init::ApplyLogLevels(args)}; !result) return ReportInitError(util::ErrorString(result));

    const int64_t connect_timeout{args.GetIntOption("-timeout", DEFAULT_CONNECT_TIMEOUT_MS)};
    g_connect_timeout = connect_timeout <= 0 || connect_timeout > std::numeric_limits<int>::max() ? DEFAULT_CONNECT_TIMEOUT_MS
                                                                                                  : static_cast<int>(connect_timeout);

    g_peer_timeout_seconds = args.GetIntOption("-peertimeout", DEFAULT_PEER_CONNECT_TIMEOUT);
    if (g_peer_timeout_seconds <= 0) return ReportInitError(Untranslated("peertimeout must be a positive integer."));

    if (args.IsOptionSet("-blockmintxfee")) {
        const std::string text{args.GetStringOption("-blockmintxfee", "")};
        if (!ParseMoneyAmount(text)) return ReportInitError(InvalidAmountMessage("blockmintxfee", text));
    }

    if (args.IsOptionSet("-blockmaxweight")) {
        const int64_t weight{args.GetIntOption("-blockmaxweight", 1200000)};
        if (weight > MAX_BLOCK_WEIGHT) {
            return ReportInitError(tinyformat::formatBilingual(
                TranslatableFormat<2>{"Specified -blockmaxweight (%d) exceeds consensus maximum block weight (%d)"}, weight,
                MAX_BLOCK_WEIGHT));
        }
    }

    if (args.IsOptionSet("-blockreservedweight")) {
        const int64_t reserved{args.GetIntOption("-blockreservedweight", 8000)};
        if (reserved > MAX_BLOCK_WEIGHT) {
            return ReportInitError(tinyformat::formatBilingual(
                TranslatableFormat<2>{"Specified -blockreservedweight (%d) exceeds consensus maximum block weight (%d)"}, reserved,
                MAX_BLOCK_WEIGHT));
        }
        if (reserved < MINIMUM_BLOCK_RESERVED_WEIGHT) {
            return ReportInitError(tinyformat::formatBilingual(
                TranslatableFormat<2>{"Specified -blockreservedweight (%d) is lower than minimum safety value of (%d)"}, reserved,
                MINIMUM_BLOCK_RESERVED_WEIGHT));
        }
        if (reserved > RDTS_MAX_BLOCK_WEIGHT) {
            ReportInitWarning(tinyformat::formatBilingual(
                TranslatableFormat<2>{"Specified -blockreservedweight (%d) exceeds the block weight limit that applies while RDTS "
                                      "is active (%d); block templates will contain no transactions while that limit applies"},
                reserved, RDTS_MAX_BLOCK_WEIGHT));
        }
    }

    // Values kept in 32 bits or scaled are refused outside their range instead of wrapping.
    constexpr int64_t U32_MAX{std::numeric_limits<uint32_t>::max()};
    constexpr int64_t I32_MAX{std::numeric_limits<int32_t>::max()};
    if (!CheckRange(args, "-maxscriptsize", 0, U32_MAX) || !CheckRange(args, "-bytespersigop", 0, U32_MAX) ||
        !CheckRange(args, "-bytespersigopstrict", 0, U32_MAX) || !CheckRange(args, "-maxsigcachesize", 0, MAX_SIGCACHE_MIB) ||
        !CheckRange(args, "-dbfilesize", node::MIN_DB_FILE_SIZE_MIB, node::MAX_DB_FILE_SIZE_MIB) ||
        !CheckRange(args, "-dbbatchsize", 1, std::numeric_limits<int64_t>::max()) ||
        !CheckRange(args, "-stopatheight", 0, I32_MAX)) {
        return false;
    }
    // Kept as 32-bit signed values (a ratio, the start-up check's depth and level, a block version, a
    // timeout, socket high-water marks) or, scaled by 1000, as unsigned 32-bit byte counts.
    constexpr int64_t I32_MIN{std::numeric_limits<int32_t>::min()};
    for (const char* name : {"-checkaddrman", "-checkblocks", "-checklevel", "-blockversion", "-rpcservertimeout",
                             "-zmqpubhashblockhwm", "-zmqpubhashtxhwm", "-zmqpubhashwallettxhwm", "-zmqpubrawblockhwm",
                             "-zmqpubrawtxhwm", "-zmqpubrawwallettxhwm", "-zmqpubsequencehwm"}) {
        if (!CheckRange(args, name, I32_MIN, I32_MAX)) return false;
    }
    if (!CheckRange(args, "-maxsendbuffer", 0, U32_MAX / 1000) || !CheckRange(args, "-maxreceivebuffer", 0, U32_MAX / 1000)) {
        return false;
    }

    if (const std::optional<int64_t> cost{args.GetOptionalFixedPoint("-datacarriercost", 2)}) {
        // Weight units per data byte, rounded up; the result must fit its 32-bit field.
        constexpr int64_t MAX_COST{(U32_MAX * 100 - 99) / 4};
        if (*cost < 0 || *cost > MAX_COST) {
            return ReportInitError(tinyformat::formatBilingual(TranslatableFormat<2>{"Invalid value for %s: %s"}, "-datacarriercost",
                                                               args.GetStringOption("-datacarriercost", "")));
        }
        SetDatacarrierWeightPerByte(DatacarrierWeightFromCost(*cost));
    }

    SetMaxScriptSize(args.GetIntOption("-maxscriptsize", g_max_script_size.load()));
    SetBytesPerSigOp(args.GetIntOption("-bytespersigop", g_bytes_per_sigop.load()));
    SetBytesPerSigOpStrict(args.GetIntOption("-bytespersigopstrict", g_bytes_per_sigop_strict.load()));

    if (!g_wallet_init.ParameterInteraction()) return false;

    const std::string spkreuse{args.GetStringOption("-spkreuse", "allow")};
    g_spk_reuse_conflicts = (spkreuse == "allow" || args.GetBoolOption("-spkreuse", false)) ? 0 : 1;

    // Refused here rather than met by the clock's own check, which ends the program.
    if (!CheckRange(args, "-mocktime", 0, MAX_MOCK_TIME)) return false;
    SetMockTime(args.GetIntOption("-mocktime", 0));

    g_software_expiry_time = args.GetIntOption("-softwareexpiry", DEFAULT_SOFTWARE_EXPIRY);
    if (IsSoftwareExpired(NodeTimeSeconds())) {
        return ReportInitError(TranslateLiteral(
            "This software is expired, and may be out of consensus. You must choose to upgrade or override this expiration."));
    }

    if (args.GetBoolOption("-peerbloomfilters", false)) g_local_service_flags = ServiceFlagBits(g_local_service_flags | NODE_BLOOM);

    const std::vector<std::string> test_options{args.GetAllValues("-test")};
    if (!test_options.empty()) {
        if (chainparams.GetChainKind() != ChainKind::REGTEST) {
            return ReportInitError(Untranslated("-test=<option> can only be used with regtest"));
        }
        for (const std::string& option : test_options) {
            if (!IsDocumentedTestOption(option)) {
                ReportInitWarning(tinyformat::formatBilingual(
                    TranslatableFormat<1>{"Unrecognised option \"%s\" provided in -test=<option>."}, option));
            }
        }
    }

#ifndef ENABLE_ZMQ
    // Options of components this build does not have are refused rather than silently ignored.
    for (const char* zmq_option : {"-zmqpubhashblock", "-zmqpubhashtx", "-zmqpubhashwallettx", "-zmqpubrawblock", "-zmqpubrawtx",
                                   "-zmqpubrawwallettx", "-zmqpubsequence"}) {
        if (!args.GetAllValues(zmq_option).empty()) {
            return ReportInitError(tinyformat::formatBilingual(
                TranslatableFormat<1>{"ZeroMQ notifications are not available in this build (%s)."}, zmq_option));
        }
    }
#endif

    // A bad value of an option the components read later stops start-up now, before anything exists.
    NoNotifications notifications;
    {
        kernel::ChainstateManagerOpts chainman_opts{
            .chainparams = chainparams,
            .datadir = args.GetDataDirectory(true),
            .notifications = notifications,
        };
        if (auto result{node::ApplyArgsManOptions(args, chainman_opts)}; !result) {
            return ReportInitError(util::ErrorString(result));
        }
    }
    {
        node::BlockManager::Options blockman_opts{
            .chainparams = chainparams,
            .blocks_dir = args.GetBlocksDirectory(),
            .notifications = notifications,
            .block_tree_db_params = DBParams{
                .path = args.GetDataDirectory(true) / "blocks" / "index",
                .cache_bytes = 0,
            },
        };
        if (auto result{node::ApplyArgsManOptions(args, blockman_opts)}; !result) {
            return ReportInitError(util::ErrorString(result));
        }
    }
    {
        kernel::MemPoolOptions mempool_opts;
        if (auto result{node::ApplyArgsManOptions(args, chainparams, mempool_opts)}; !result) {
            return ReportInitError(util::ErrorString(result));
        }
    }

    return ApplyMempoolStatsOptions(args);
}

bool ValidateConsensusRules()
{
    for (const std::string& rule : g_process_args.GetAllValues("-consensusrules")) {
        if (rule != "rdts") {
            return ReportInitError(tinyformat::formatBilingual(TranslatableFormat<2>{"Unknown rule specified in -%s: %s"},
                                                               "consensusrules", rule));
        }
    }
    return true;
}

bool ValidateHostPortOptions(const ArgsManager& args)
{
    for (const std::string port_option : {"-rpcport", "-port"}) {
        if (!args.IsOptionSet(port_option)) continue;
        const std::string text{args.GetStringOption(port_option, "")};
        uint16_t n;
        if (!ParseUInt16Strict(text, &n) || n == 0) return ReportInitError(InvalidPortMessage(port_option, text));
    }

    constexpr std::array<std::pair<const char*, bool>, 14> addr_options{{
        {"-i2psam", false},
        {"-onion", false},
        {"-proxy", true},
        {"-bind", true},
        {"-rpcbind", false},
        {"-torcontrol", false},
        {"-whitebind", false},
        {"-zmqpubhashblock", false},
        {"-zmqpubhashtx", false},
        {"-zmqpubrawblock", false},
        {"-zmqpubrawtx", false},
        {"-zmqpubsequence", false},
        {"-zmqpubhashwallettx", false},
        {"-zmqpubrawwallettx", false},
    }};
    for (const auto& [option, strip_suffix] : addr_options) {
        for (const std::string& value : args.GetAllValues(option)) {
            std::string_view address{value};
            if (strip_suffix) {
                if (const size_t eq{address.rfind('=')}; eq != std::string_view::npos) address = address.substr(0, eq);
            }
            // An ipc endpoint names a file, not a host and port: its colon must not be read as a port separator.
            if (std::string_view{option}.starts_with("-zmqpub") &&
                (address.starts_with("ipc://") || address.starts_with("unix:"))) {
                continue;
            }
            uint16_t port{0};
            std::string host;
            if (!SplitHostAndPort(address, port, host)) return ReportInitError(InvalidPortMessage(option, value));
        }
    }
    return true;
}

bilingual_str BadPortWarning(const char* optname, uint16_t port)
{
    return tinyformat::formatBilingual(
        TranslatableFormat<2>{"%s request to listen on port %u. This port is considered \"bad\" and thus it is unlikely that any "
                              "peer will connect to it. See doc/p2p-bad-ports.md for details and a full list."},
        optname, port);
}
