// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <init.h>

#include <chainparams.h>
#include <common/args.h>
#include <test/common/args_test_util.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

/** The registry of an argument manager, as the tests read it. */
class RegistryArgs : public TestArgsManager
{
public:
    struct Entry {
        unsigned int flags;
        int section;
        std::string description;
    };
    std::map<std::string, Entry> Registry()
    {
        LOCK(m_args_mutex);
        std::map<std::string, Entry> out;
        for (const auto& [category, options] : m_registered_options) {
            for (const auto& [key, option] : options) {
                EXPECT_TRUE(out.emplace(key, Entry{option.flags, static_cast<int>(category), option.description}).second) << key;
            }
        }
        return out;
    }
};

struct Row {
    const char* key;
    unsigned int flags;
    int section;
};

// The node's option table: keys, flag bits and help sections of every option the daemon registers.
const std::vector<Row> NODE_OPTIONS{
    // key, flags, help section
    {"-version", 0x001, 0},
    {"-alertnotify", 0x001, 0},
    {"-assumevalid", 0x001, 0},
    {"-blocksdir", 0x001, 0},
    {"-blocksxor", 0x001, 0},
    {"-blocknotify", 0x001, 0},
    {"-blockreconstructionextratxn", 0x001, 0},
    {"-blockreconstructionextratxnsize", 0x001, 0},
    {"-blocksonly", 0x001, 0},
    {"-coinstatsindex", 0x001, 0},
    {"-conf", 0x001, 0},
    {"-confrw", 0x001, 0},
    {"-vizadodare", 0x001, 0},
    {"-datadir", 0x021, 0},
    {"-dbbatchsize", 0x101, 0},
    {"-dbcache", 0x001, 0},
    {"-dbfilesize", 0x101, 0},
    {"-includeconf", 0x001, 0},
    {"-allowignoredconf", 0x001, 0},
    {"-loadblock", 0x001, 0},
    {"-lowmem", 0x001, 0},
    {"-maxmempool", 0x001, 0},
    {"-maxorphantx", 0x001, 0},
    {"-mempoolexpiry", 0x001, 0},
    {"-minimumchainwork", 0x101, 0},
    {"-par", 0x001, 0},
    {"-persistmempool", 0x001, 0},
    {"-persistmempoolv1", 0x001, 0},
    {"-pid", 0x001, 0},
    {"-prune", 0x001, 0},
    {"-pruneduringinit", 0x001, 0},
    {"-reindex", 0x001, 0},
    {"-reindex-chainstate", 0x001, 0},
    {"-settings", 0x001, 0},
    {"-softwareexpiry", 0x101, 0},
    {"-startupnotify", 0x001, 0},
    {"-shutdownnotify", 0x001, 0},
    {"-txindex", 0x001, 0},
    {"-blockfilterindex", 0x001, 0},
    {"-addnode", 0x201, 1},
    {"-asmap", 0x001, 1},
    {"-bantime", 0x001, 1},
    {"-bind", 0x201, 1},
    {"-cjdnsreachable", 0x001, 1},
    {"-connect", 0x201, 1},
    {"-discover", 0x001, 1},
    {"-dns", 0x001, 1},
    {"-dnsseed", 0x001, 1},
    {"-externalip", 0x001, 1},
    {"-feefilter", 0x101, 1},
    {"-fixedseeds", 0x001, 1},
    {"-forcednsseed", 0x001, 1},
    {"-listen", 0x001, 1},
    {"-listenonion", 0x001, 1},
    {"-maxconnections", 0x001, 1},
    {"-maxstaleoutbound", 0x001, 1},
    {"-maxreceivebuffer", 0x001, 1},
    {"-maxsendbuffer", 0x001, 1},
    {"-maxuploadtarget", 0x001, 1},
    {"-onion", 0x001, 1},
    {"-i2psam", 0x001, 1},
    {"-i2pacceptincoming", 0x001, 1},
    {"-onlynet", 0x001, 1},
    {"-v2transport", 0x001, 1},
    {"-v2onlyclearnet", 0x101, 1},
    {"-peerbloomfilters", 0x001, 1},
    {"-peerblockfilters", 0x001, 1},
    {"-txreconciliation", 0x101, 1},
    {"-port", 0x201, 1},
    {"-proxy", 0x041, 1},
    {"-proxyrandomize", 0x001, 1},
    {"-seednode", 0x001, 1},
    {"-networkactive", 0x001, 1},
    {"-timeout", 0x001, 1},
    {"-peertimeout", 0x101, 1},
    {"-torcontrol", 0x001, 1},
    {"-torexecute", 0x001, 1},
    {"-torpassword", 0x401, 1},
    {"-upnp", 0x001, 1},
    {"-natpmp", 0x001, 1},
    {"-whitebind", 0x001, 1},
    {"-whitelist", 0x001, 1},
    {"-uaappend", 0x001, 1},
    {"-uacomment", 0x001, 1},
    {"-uaspoof", 0x101, 1},
    {"-acceptnonstddatacarrier", 0x001, 7},
    {"-acceptnonstdtxn", 0x001, 7},
    {"-acceptunknownwitness", 0x001, 7},
    {"-incrementalrelayfee", 0x101, 7},
    {"-dustrelayfee", 0x001, 7},
    {"-dustdynamic", 0x001, 7},
    {"-bytespersigop", 0x001, 7},
    {"-bytespersigopstrict", 0x001, 7},
    {"-datacarrier", 0x001, 7},
    {"-datacarriercost", 0x001, 7},
    {"-datacarrierfullcount", 0x101, 7},
    {"-datacarriersize", 0x001, 7},
    {"-maxscriptsize", 0x001, 7},
    {"-maxtxlegacysigops", 0x001, 7},
    {"-mempoolfullrbf", 0x001, 7},
    {"-mempoolreplacement", 0x001, 7},
    {"-mempooltruc", 0x001, 7},
    {"-permitbareanchor", 0x001, 7},
    {"-permitbaredatacarrier", 0x001, 7},
    {"-permitbarepubkey", 0x001, 7},
    {"-permitbaremultisig", 0x001, 7},
    {"-permitephemeral", 0x001, 7},
    {"-minrelaycoinblocks", 0x001, 7},
    {"-minrelaymaturity", 0x001, 7},
    {"-minrelaytxfee", 0x001, 7},
    {"-rejectparasites", 0x001, 7},
    {"-rejecttokens", 0x001, 7},
    {"-subdustfeepenalty", 0x001, 7},
    {"-spkreuse", 0x001, 7},
    {"-whitelistforcerelay", 0x001, 7},
    {"-whitelistrelay", 0x001, 7},
    {"-blockmaxsize", 0x001, 8},
    {"-blockmaxweight", 0x001, 8},
    {"-blockreservedweight", 0x001, 8},
    {"-blockmintxfee", 0x001, 8},
    {"-blockprioritysize", 0x001, 8},
    {"-blockversion", 0x101, 8},
    {"-rest", 0x001, 9},
    {"-rpcallowip", 0x001, 9},
    {"-rpcauth", 0x401, 9},
    {"-rpcauthfile", 0x001, 9},
    {"-rpcbind", 0x201, 9},
    {"-rpcdoccheck", 0x101, 9},
    {"-rpccookiefile", 0x001, 9},
    {"-rpccookieperms", 0x001, 9},
    {"-rpcpassword", 0x401, 9},
    {"-rpcport", 0x201, 9},
    {"-rpcservertimeout", 0x101, 9},
    {"-rpcthreads", 0x001, 9},
    {"-rpcuser", 0x401, 9},
    {"-rpcwhitelist", 0x001, 9},
    {"-rpcwhitelistdefault", 0x001, 9},
    {"-rpcworkqueue", 0x101, 9},
    {"-server", 0x001, 9},
    {"-zmqpubhashblock", 0x001, 4},
    {"-zmqpubhashtx", 0x001, 4},
    {"-zmqpubhashwallettx", 0x001, 4},
    {"-zmqpubrawblock", 0x001, 4},
    {"-zmqpubrawtx", 0x001, 4},
    {"-zmqpubrawwallettx", 0x001, 4},
    {"-zmqpubsequence", 0x001, 4},
    {"-zmqpubhashblockhwm", 0x001, 4},
    {"-zmqpubhashtxhwm", 0x001, 4},
    {"-zmqpubhashwallettxhwm", 0x001, 4},
    {"-zmqpubrawblockhwm", 0x001, 4},
    {"-zmqpubrawtxhwm", 0x001, 4},
    {"-zmqpubrawwallettxhwm", 0x001, 4},
    {"-zmqpubsequencehwm", 0x001, 4},
    {"-help-debug", 0x001, 5},
    {"-fastprune", 0x101, 5},
    {"-checkblocks", 0x101, 5},
    {"-checklevel", 0x101, 5},
    {"-checkblockindex", 0x101, 5},
    {"-checkaddrman", 0x101, 5},
    {"-checkmempool", 0x101, 5},
    {"-checkpoints", 0x101, 5},
    {"-deprecatedrpc", 0x101, 5},
    {"-stopafterblockimport", 0x101, 5},
    {"-stopatheight", 0x101, 5},
    {"-limitancestorcount", 0x101, 5},
    {"-limitancestorsize", 0x101, 5},
    {"-limitdescendantcount", 0x101, 5},
    {"-limitdescendantsize", 0x101, 5},
    {"-test", 0x101, 5},
    {"-capturemessages", 0x101, 5},
    {"-mocktime", 0x101, 5},
    {"-maxsigcachesize", 0x101, 5},
    {"-maxtipage", 0x101, 5},
    {"-printpriority", 0x101, 5},
    {"-acceptstalefeeestimates", 0x101, 5},
    {"-consensusrules", 0x001, 6},
    {"-help", 0x020, 0},
    {"-h", 0x020, 16},
    {"-?", 0x020, 16},
    {"-walletoldsigs", 0x001, 0},
    {"-statsenable", 0x001, 15},
    {"-statsmaxmemorytarget", 0x001, 15},
    {"-dbcrashratio", 0x001, 16},
    {"-forcecompactdb", 0x001, 16},
    {"-choosedatadir", 0x001, 16},
    {"-lang", 0x001, 16},
    {"-min", 0x001, 16},
    {"-resetguisettings", 0x001, 16},
    {"-splash", 0x001, 16},
    {"-uiplatform", 0x001, 16},
    {"-daemon", 0x001, 16},
    {"-daemonwait", 0x001, 16},
};

// Registered by the logging and chain-selection components; checked for presence and section.
const std::set<std::string> LOGGING_OPTIONS{"-debuglogfile", "-debug", "-debugexclude", "-logips", "-loglevel",
                                            "-logtimestamps", "-logthreadnames", "-logsourcelocations", "-logtimemicros",
                                            "-loglevelalways", "-logratelimit", "-printtoconsole", "-shrinkdebugfile"};
const std::set<std::string> CHAIN_OPTIONS{"-chain", "-regtest", "-testactivationheight", "-rdtsexpiry", "-blake2b_headline",
                                          "-testnet", "-testnet4", "-vbparams", "-signet", "-signetchallenge",
                                          "-signetblocktime", "-signetseednode"};

class OptionTableTest : public ::testing::Test
{
protected:
    void SetUp() override { AddNodeOptions(m_args, /*can_listen_ipc=*/false); }
    std::string Help(const std::string& key) { return m_args.Registry().at(key).description; }
    RegistryArgs m_args;
};

TEST_F(OptionTableTest, EveryOptionWithItsFlagsAndSection)
{
    const auto registry{m_args.Registry()};
    std::set<std::string> expected;
    for (const Row& row : NODE_OPTIONS) {
        expected.insert(row.key);
        const auto it{registry.find(row.key)};
        ASSERT_NE(it, registry.end()) << row.key;
        EXPECT_EQ(it->second.flags, row.flags) << row.key;
        EXPECT_EQ(it->second.section, row.section) << row.key;
    }
    for (const std::string& key : LOGGING_OPTIONS) {
        ASSERT_TRUE(registry.contains(key)) << key;
        EXPECT_EQ(registry.at(key).section, key == "-debuglogfile" ? 0 : 5) << key;
        expected.insert(key);
    }
    for (const std::string& key : CHAIN_OPTIONS) {
        ASSERT_TRUE(registry.contains(key)) << key;
        const int section{registry.at(key).section};
        EXPECT_TRUE(section == 5 || section == 6) << key;
        expected.insert(key);
    }
    for (const auto& [key, entry] : registry) EXPECT_TRUE(expected.contains(key)) << "unexpected option " << key;
    // The daemon cannot listen for IPC.
    EXPECT_FALSE(registry.contains("-ipcbind"));
}

TEST_F(OptionTableTest, HelpTextsWithInsertedValues)
{
    const std::vector<std::pair<std::string, std::string>> cases{
        {"-port", "Listen for connections on <port> (default: 8555, testnet3: 18333, testnet4: 48333, signet: 38333, regtest: "
                  "18444). Not relevant for I2P (see doc/i2p.md). If set to a value x, the default onion listening port will be "
                  "set to x+1."},
        {"-bind", "Bind to given address and always listen on it (default: 0.0.0.0). Use [host]:port notation for IPv6. Append "
                  "=onion to tag any incoming connections to that address and port as incoming Tor connections (default: "
                  "127.0.0.1:8556=onion, testnet3: 127.0.0.1:18334=onion, testnet4: 127.0.0.1:48334=onion, signet: "
                  "127.0.0.1:38334=onion, regtest: 127.0.0.1:18445=onion)"},
        {"-rpcport", "Listen for JSON-RPC connections on <port> (default: 8556, testnet3: 18556, testnet4: 48332, signet: 38332, "
                     "regtest: 18557)"},
        {"-incrementalrelayfee", "Fee rate (in VSR/kvB) used to define cost of relay, used for mempool limiting and replacement "
                                 "policy. (default: 0.00001)"},
        {"-minrelaytxfee", "Fees (in VSR/kvB) smaller than this are considered zero fee for relaying, mining and transaction "
                           "creation (default: 0.00001)"},
        {"-blockmintxfee", "Set lowest fee rate (in VSR/kvB) for transactions to be included in block creation. (default: "
                           "0.00001)"},
        {"-dustrelayfee", "Fee rate (in VSR/kvB) used to define dust, the value of an output such that it will cost more than its "
                          "value in fees at this fee rate to spend it. (default: 0.00003)"},
        {"-dustdynamic", "Automatically raise dustrelayfee based on either the expected fee to be mined within <blocks> blocks, or "
                         "to be within the best <kvB> kvB of this node's mempool. If unspecified, multiplier is 3. (default: off)"},
        {"-datacarriercost", "Treat extra data in transactions as at least N vbytes per actual byte (default: 1)"},
        {"-datacarriersize", "Maximum size of data in data carrier transactions we relay and mine, in bytes (maximum 83, default: "
                             "83)"},
        {"-minrelaycoinblocks", "Minimum \"coin blocks\" (measured in qnt per block) that a transaction must be spending to be "
                                "relayed (default: 0)"},
        {"-peerbloomfilters", "Support filtering of blocks and transactions with bloom filters (default: localhost only)"},
        {"-checklevel", "How thorough the block verification of -checkblocks is: level 0 reads the blocks from disk, level 1 "
                        "verifies block validity, level 2 verifies undo data, level 3 checks disconnection of tip blocks, level 4 "
                        "tries to reconnect the blocks, each level includes the checks of the previous levels (0-4, default: 3)"},
        {"-checkblockindex", "Do a consistency check for the block tree, chainstate, and other validation data structures every <n> "
                             "operations. Use 0 to disable. (default: 0, regtest: 1)"},
        {"-checkmempool", "Run mempool consistency checks every <n> transactions. Use 0 to disable. (default: 0, regtest: 1)"},
        {"-acceptstalefeeestimates", "Read fee estimates even if they are stale (regtest only; default: 0) fee estimates are "
                                     "considered stale if they are 60 hours old"},
        {"-printpriority", "Log transaction priority and fee rate in VSR/kvB when mining blocks (default: 0)"},
        {"-maxstaleoutbound", "Tolerate at most <n> automatic outbound connections to peers running stale consensus rules "
                              "(maximum: 10, default: 8). These are additional to the automatic outbound target but count within "
                              "the -maxconnections limit. This limit does not apply to connections manually added via -addnode or "
                              "the addnode RPC. Connections to full nodes will still be sought and preferred over stale ones."},
        {"-maxmempool", "Keep the transaction memory pool below <n> megabytes (default: 300)"},
        {"-pid", "Specify pid file. Relative paths will be prefixed by a net-specific datadir location. (default: vessarod.pid)"},
        {"-lowmem", "If system available memory falls below <n> MiB, flush caches (0 to disable, default: 0)"},
        {"-dbcache", "Maximum database cache size <n> MiB (minimum 4, default is platform dependent, between 100 and 2048). Make "
                     "sure you have enough RAM. In addition, unused memory allocated to the mempool is shared with this cache (see "
                     "-maxmempool)."},
        {"-blockfilterindex", "Maintain an index of compact filters by block (default: 0, values: basic, v0). If <type> is not "
                              "supplied or if <type> = 1, certain indexes are enabled (currently just basic)."},
        {"-proxy", "Connect through SOCKS5 proxy, set -noproxy to disable. Could end in =network to set the proxy only for that "
                   "network. The network can be any of ipv4, ipv6, tor or cjdns. (default: disabled)"},
        {"-mocktime", "Replace actual time with UNIX epoch time (default: 0)"},
        {"-test", "Pass a test-only option. Options include : addrman (use deterministic addrman), "
                  "reindex_after_failure_noninteractive_yes (When asked for a reindex after failure interactively, simulate "
                  "as-if answered with 'yes'), bip94 (enforce BIP94 consensus rules)."},
        {"-whitebind", "Bind to the given address and add permission flags to the peers connecting to it. Use [host]:port notation "
                       "for IPv6. Allowed permissions: bloomfilter (allow requesting BIP37 filtered blocks and transactions), "
                       "blockfilters (serve compact block filters to peers per BIP157), noban (do not ban for misbehavior; implies "
                       "download), forcerelay (relay transactions that are already in the mempool; implies relay), relay (relay "
                       "even in -blocksonly mode, and unlimited transaction announcements), mempool (allow requesting BIP35 mempool "
                       "contents), download (allow getheaders during IBD, no disconnect after maxuploadtarget limit), addr "
                       "(responses to GETADDR avoid hitting the cache and contain random records with the most up-to-date info), "
                       "forceinbound (when connections are full, attempt to evict a random unprotected inbound peer to open a slot; "
                       "implies noban). Specify multiple permissions separated by commas (default: download,noban,mempool,relay). "
                       "Can be specified multiple times."},
        {"-torcontrol", "Tor control host and port to use if onion listening enabled (default: 127.0.0.1:9051). If no port is "
                        "specified, the default port of 9051 will be used."},
        {"-zmqpubsequencehwm", "Set publish hash sequence message high water mark (default: 1000)"},
        {"-softwareexpiry", "Stop working after this POSIX timestamp (default: 1857151480)"},
        {"-statsmaxmemorytarget", "Set the memory limit target for statistics in bytes (default: 10485760)"},
    };
    for (const auto& [key, help] : cases) EXPECT_EQ(Help(key), help) << key;
}

TEST_F(OptionTableTest, HelpListsDebugOptionsOnlyWithHelpDebug)
{
    ASSERT_TRUE(m_args.Parse({"-help"}));
    const std::string help{m_args.BuildHelpText()};
    RegistryArgs debug_args;
    AddNodeOptions(debug_args, false);
    ASSERT_TRUE(debug_args.Parse({"-help-debug"}));
    const std::string help_debug{debug_args.BuildHelpText()};
    // An option's entry starts a line with its key, then its value syntax or the line's end.
    const auto lists{[](const std::string& text, const std::string& key) {
        return text.find("\n  " + key + "\n") != std::string::npos || text.find("\n  " + key + "=") != std::string::npos;
    }};
    for (const auto& [key, entry] : m_args.Registry()) {
        if (entry.section == 16) {
            EXPECT_FALSE(lists(help_debug, key)) << key;
        } else if (entry.flags & ArgsManager::DEBUG_HELP) {
            EXPECT_FALSE(lists(help, key)) << key;
            EXPECT_TRUE(lists(help_debug, key)) << key;
        } else {
            EXPECT_TRUE(lists(help, key)) << key;
        }
    }
    EXPECT_EQ(help_debug.find("IPC interprocess connection options:"), std::string::npos);
    EXPECT_NE(help.find("Connection options:"), std::string::npos);
}

TEST_F(OptionTableTest, FlagsTakeEffectOnTheCommandLine)
{
    struct Case {
        std::vector<std::string> words;
        bool ok;
    };
    const std::vector<Case> cases{
        {{"-nodatadir"}, false},
        {{"-proxy"}, false},
        {{"-noproxy"}, true},
        {{"-daemon"}, true},
        {{"-uiplatform=x"}, true},
        {{"-ipcbind=unix"}, false},
        {{"-noconf"}, true},
        {{"-nosettings"}, true},
    };
    for (const Case& c : cases) {
        RegistryArgs args;
        AddNodeOptions(args, false);
        std::string error;
        EXPECT_EQ(args.Parse(c.words, error), c.ok) << c.words[0] << ": " << error;
    }
}

} // namespace
