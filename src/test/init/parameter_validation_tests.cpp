// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <init.h>

#include <config/vessaro-config.h>


#include <blockfilter.h>
#include <chainparams.h>
#include <common/args.h>
#include <common/system.h>
#include <logging.h>
#include <netbase.h>
#include <node/interface_ui.h>
#include <policy/policy.h>
#include <policy/settings.h>
#include <protocol.h>
#include <test/common/args_test_util.h>
#include <test/lib/scoped_chain.h>
#include <test/lib/scratch_dir.h>
#include <util/chaintype.h>
#include <util/time.h>
#include <util/translation.h>

#include <boost/signals2/connection.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>

namespace {

// Runs AppInitParameterInteraction on rows of option words and checks what it leaves behind: its
// return value, the messages sent to the node's message box signal, and the process-wide variables
// it sets. The fixture records those messages and puts the globals back to fixed start values
// before and after a test. Run does the work for a row, from registering options to validating,
// and tests with several rows call Reset before it so that reports, words and globals of one row
// do not reach the next. Refusals, warnings, silent acceptance, resulting values and the
// descriptor budget are covered separately.
constexpr uint32_t ERROR_STYLE{0x10000402};
// Styles are compared for equality, so a message sent with any other combination of flags is not
// found by Report under this value.
constexpr uint32_t WARNING_STYLE{0x10000401};
// The service flags before validation adds its own: a run without options adds NODE_P2P_V2, and
// one with -v2transport=0 must end with exactly these.
const ServiceFlagBits BASE_SERVICES{static_cast<ServiceFlagBits>(NODE_WITNESS | NODE_NETWORK_LIMITED | NODE_BLAKE2B)};

/** Runs parameter validation on a fresh option set and records what it reports. */
class ParameterValidationTest : public ::testing::Test
{
protected:
    // Runs select the chain they validate for; the chain found is selected again after the test.
    const ScopedChain m_selected_chain{ChainKind::MAIN};
    // Reset calls this again in the middle of a test. Assigning to the scoped connection drops the
    // previous handler, so a message is still recorded only once.
    void SetUp() override
    {
        ResetProcessValues();
        m_conn = g_node_ui_signals.ConnectThreadSafeMessageBox(
            [this](const bilingual_str& message, const std::string&, UiSignalInterface::MessageBoxStyle style) {
                // Keeps the untranslated text, so the expected strings do not depend on the
                // language in use.
                m_reports.emplace_back(message.original, style);
                return false;
            });
    }
    // The values set here are process-wide: later tests of the process (the option help texts
    // show some of them as defaults) must find them as a fresh process has them.
    void TearDown() override
    {
        // A run with -mocktime replaces the process clock, and ResetProcessValues does not cover
        // that, so it is undone separately.
        SetMockTime(0);
        ResetProcessValues();
    }
    // A global that validation newly sets needs a line here as well, or its value from one row
    // stays in force for later rows and tests.
    static void ResetProcessValues()
    {
        // Needed between rows: the run without options sets NODE_P2P_V2, and the next row expects
        // BASE_SERVICES and nothing more.
        g_local_service_flags = BASE_SERVICES;
        g_enabled_block_filters.clear();
        g_usable_descriptors = 0;
        // Zero differs from what a run without options gives (125 here, 60 for the peer timeout),
        // so those checks cannot pass on an untouched value.
        g_max_peer_connections = 0;
        g_peer_timeout_seconds = 0;
        g_connect_timeout = 5000;
        SetDatacarrierWeightPerByte(4);
        SetMaxScriptSize(1650);
        SetBytesPerSigOp(20);
        SetBytesPerSigOpStrict(20);
        g_spk_reuse_conflicts = 0;
        g_software_expiry_time = 1857151480;
        g_lowmem_threshold_bytes = 0;
    }
    /** A fresh start for the next row of a table. */
    void Reset()
    {
        SetUp();
        // Run registers and parses into this set, so a used one would still hold the words of the
        // previous row.
        m_args = std::make_unique<TestArgsManager>();
        // SetUp leaves the recorded reports alone, and Report returns the oldest match, so old
        // messages have to be removed here.
        m_reports.clear();
    }

    /** Registers the node's options, parses the words (plus the scratch data directory), selects
     *  the chain and validates. */
    bool Run(std::vector<std::string> words, ChainKind chain = ChainKind::MAIN,
             const std::vector<std::pair<std::string, std::string>>& default_section = {},
             const std::vector<ConfigSectionRecord>& sections = {})
    {
        AddNodeOptions(*m_args, false);
        // Keeps validation within the scratch directory. The words were taken by value, so adding
        // one does not change the caller's table row.
        words.push_back("-datadir=" + PathToUtf8String(m_dir.path()));
        // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void.
        // After a parse failure the run therefore goes on.
        EXPECT_TRUE(m_args->Parse(words));
        // The empty section name stands for the part of a configuration file outside any
        // [section], which is what the per-network tests need.
        for (const auto& [name, value] : default_section) m_args->AddConfigValue("", name, value);
        for (const ConfigSectionRecord& record : sections) m_args->AddSectionRecord(record);
        // The chain comes from the parameter and not from words such as -regtest. Global chain
        // parameters and the network name of the argument set are taken from the same value, so
        // they cannot disagree during validation.
        SelectChainParams(chain);
        m_args->SetSelectedNetwork(ChainKindToName(chain));
        // InitParameterInteraction is not called first, so its adjustments are absent: a lone
        // -listen=0 is not softened by -listenonion=0 and meets the conflict check, as the failure
        // table expects.
        return AppInitParameterInteraction(*m_args);
    }
    // Gives the first message of that style, or nullopt when there is none. Further messages of
    // the same style stay unseen, so tests that care about their number look at m_reports itself.
    std::optional<std::string> Report(uint32_t style) const
    {
        for (const auto& [text, s] : m_reports) {
            if (s == style) return text;
        }
        return std::nullopt;
    }

    ScratchDir m_dir;
    std::unique_ptr<TestArgsManager> m_args{std::make_unique<TestArgsManager>()};
    std::vector<std::pair<std::string, uint32_t>> m_reports;
    // Declared last and so destroyed first: the handler, which holds a pointer to the fixture, is
    // disconnected before the report list it writes to goes away.
    boost::signals2::scoped_connection m_conn;
};

struct FailureCase {
    // Must not be empty, because the first word labels the row in failure messages.
    std::vector<std::string> words;
    // The complete text of the message, compared for equality, so a reworded message needs its row
    // changed too.
    std::string error;
};

TEST_F(ParameterValidationTest, FailureTable)
{
    // Many numbers are chosen so that cutting them to 32 bits would give a harmless-looking value:
    // 4294967296 becomes 0, 4294967297 becomes 1 and 4294967306 becomes 10. Others lie one step
    // past a limit, such as -dbfilesize=1025 against 1024. The -bind and -whitebind rows add
    // -listenonion=0 so that the other -listen=0 conflict does not apply to them.
    const std::vector<FailureCase> cases{
        {{"-blocksdir=/nonexistent/vessaro/blocks"}, "Specified blocks directory \"/nonexistent/vessaro/blocks\" does not exist."},
        {{"-blockfilterindex=foo"}, "Unknown -blockfilterindex value foo."},
        {{"-blockfilterindex=basic", "-blockfilterindex=bar"}, "Unknown -blockfilterindex value bar."},
        {{"-v2transport=0", "-v2onlyclearnet"}, "Cannot set -v2onlyclearnet to true when v2transport is disabled."},
        {{"-peerblockfilters"}, "Cannot set -peerblockfilters without -blockfilterindex."},
        {{"-peerblockfilters", "-blockfilterindex=0"}, "Cannot set -peerblockfilters without -blockfilterindex."},
        {{"-prune=550", "-txindex"}, "Prune mode is incompatible with -txindex."},
        {{"-prune=-1", "-txindex"}, "Prune mode is incompatible with -txindex."},
        {{"-prune=550", "-reindex-chainstate"}, "Prune mode is incompatible with -reindex-chainstate. Use full -reindex instead."},
        {{"-forcednsseed", "-dnsseed=0"}, "Cannot set -forcednsseed to true when setting -dnsseed to false."},
        {{"-bind=127.0.0.1", "-listen=0", "-listenonion=0"}, "Cannot set -bind or -whitebind together with -listen=0"},
        {{"-whitebind=127.0.0.1", "-listen=0", "-listenonion=0"}, "Cannot set -bind or -whitebind together with -listen=0"},
        {{"-listen=0"}, "Cannot set -listen=0 together with -listenonion=1"},
        {{"-v2onlyclearnet"}, "Cannot set -v2onlyclearnet=1 with listen=1. See -help for details on -v2onlyclearnet."},
        {{"-maxconnections=-1"}, "-maxconnections must be greater or equal than zero"},
        {{"-debug=nosuchcategory"}, "Unsupported logging category -debug=nosuchcategory."},
        {{"-debugexclude=nosuchcategory"}, "Unsupported logging category -debugexclude=nosuchcategory."},
        {{"-peertimeout=0"}, "peertimeout must be a positive integer."},
        {{"-peertimeout=-3"}, "peertimeout must be a positive integer."},
        {{"-blockmintxfee=abc"}, "Invalid amount for -blockmintxfee=<amount>: 'abc'"},
        {{"-blockmaxweight=4000001"}, "Specified -blockmaxweight (4000001) exceeds consensus maximum block weight (4000000)"},
        {{"-blockreservedweight=4000001"}, "Specified -blockreservedweight (4000001) exceeds consensus maximum block weight (4000000)"},
        {{"-blockreservedweight=1999"}, "Specified -blockreservedweight (1999) is lower than minimum safety value of (2000)"},
        {{"-softwareexpiry=1"},
         "This software is expired, and may be out of consensus. You must choose to upgrade or override this expiration."},
        {{"-test=addrman"}, "-test=<option> can only be used with regtest"},
        {{"-assumevalid=xyz"}, "Invalid assumevalid block hash specified (xyz), must be up to 64 hex digits (or 0 to disable)"},
        {{"-minimumchainwork=" + std::string(65, '1')},
         "Invalid minimum work specified (" + std::string(65, '1') + "), must be up to 64 hex digits"},
        // Values kept in 32 bits or scaled are refused, never wrapped.
        {{"-maxconnections=4294967296"}, "-maxconnections must be at most 2147483637"},
        {{"-maxconnections=2147483638"}, "-maxconnections must be at most 2147483637"},
        {{"-maxscriptsize=-1"}, "Invalid value for -maxscriptsize: -1 (must be between 0 and 4294967295)"},
        {{"-maxscriptsize=4294967296"}, "Invalid value for -maxscriptsize: 4294967296 (must be between 0 and 4294967295)"},
        {{"-bytespersigop=-1"}, "Invalid value for -bytespersigop: -1 (must be between 0 and 4294967295)"},
        {{"-bytespersigopstrict=4294967296"},
         "Invalid value for -bytespersigopstrict: 4294967296 (must be between 0 and 4294967295)"},
        {{"-maxsigcachesize=-1"}, "Invalid value for -maxsigcachesize: -1 (must be between 0 and 1073741824)"},
        {{"-maxsigcachesize=1073741825"}, "Invalid value for -maxsigcachesize: 1073741825 (must be between 0 and 1073741824)"},
        {{"-dbfilesize=0"}, "Invalid value for -dbfilesize: 0 (must be between 1 and 1024)"},
        {{"-dbfilesize=1025"}, "Invalid value for -dbfilesize: 1025 (must be between 1 and 1024)"},
        {{"-dbbatchsize=0"}, "Invalid value for -dbbatchsize: 0 (must be between 1 and 9223372036854775807)"},
        {{"-stopatheight=-1"}, "Invalid value for -stopatheight: -1 (must be between 0 and 2147483647)"},
        {{"-stopatheight=4294967296"}, "Invalid value for -stopatheight: 4294967296 (must be between 0 and 2147483647)"},
        {{"-checkaddrman=4294967297"}, "Invalid value for -checkaddrman: 4294967297 (must be between -2147483648 and 2147483647)"},
        {{"-checkblocks=4294967296"}, "Invalid value for -checkblocks: 4294967296 (must be between -2147483648 and 2147483647)"},
        {{"-checklevel=-2147483649"}, "Invalid value for -checklevel: -2147483649 (must be between -2147483648 and 2147483647)"},
        {{"-blockversion=-2147483649"}, "Invalid value for -blockversion: -2147483649 (must be between -2147483648 and 2147483647)"},
        {{"-rpcservertimeout=2147483648"},
         "Invalid value for -rpcservertimeout: 2147483648 (must be between -2147483648 and 2147483647)"},
        {{"-zmqpubrawtxhwm=4294967296"},
         "Invalid value for -zmqpubrawtxhwm: 4294967296 (must be between -2147483648 and 2147483647)"},
        {{"-maxsendbuffer=4294968"}, "Invalid value for -maxsendbuffer: 4294968 (must be between 0 and 4294967)"},
        {{"-maxreceivebuffer=-1"}, "Invalid value for -maxreceivebuffer: -1 (must be between 0 and 4294967)"},
        {{"-mocktime=-1"}, "Invalid value for -mocktime: -1 (must be between 0 and 9223372036)"},
        {{"-mocktime=9223372037"}, "Invalid value for -mocktime: 9223372037 (must be between 0 and 9223372036)"},
        {{"-datacarriercost=-0.01"}, "Invalid value for -datacarriercost: -0.01"},
        {{"-datacarriercost=10737418250"}, "Invalid value for -datacarriercost: 10737418250"},
#ifndef ENABLE_ZMQ
        // A component this build lacks.
        {{"-zmqpubrawtx=tcp://127.0.0.1:28332"}, "ZeroMQ notifications are not available in this build (-zmqpubrawtx)."},
#endif
        // The mempool and relay options.
        {{"-maxmempool=9223372036855"}, "Value out of range for -maxmempool: 9223372036855"},
        {{"-datacarriersize=4294967306"}, "Value out of range for -datacarriersize: 4294967306"},
        {{"-dustdynamic=target:1"}, "Invalid mode for dustdynamic: target must be at least 2 blocks"},
        {{"-minrelaytxfee=abc"}, "Invalid amount for -minrelaytxfee=<amount>: 'abc'"},
        // The trial readers run chain state, then block manager, then mempool: the first refusal wins.
        {{"-assumevalid=xyz", "-prune=-5"},
         "Invalid assumevalid block hash specified (xyz), must be up to 64 hex digits (or 0 to disable)"},
        {{"-prune=-5", "-minrelaytxfee=abc"}, "Prune cannot be configured with a negative value."},
    };
    for (const FailureCase& c : cases) {
        Reset();
        EXPECT_FALSE(Run(c.words)) << c.words[0];
        // The placeholder equals no expected text, so a refusal that reported nothing fails here
        // with a readable message.
        EXPECT_EQ(Report(ERROR_STYLE).value_or("<none>"), c.error) << c.words[0];
        // Counts all error reports, since Report shows only the first. Exactly one means that
        // validation stopped at the first refusal and did not report it twice.
        size_t errors{0};
        for (const auto& report : m_reports) errors += report.second == ERROR_STYLE;
        EXPECT_EQ(errors, 1u) << c.words[0];
    }
}

TEST_F(ParameterValidationTest, PerNetworkOptionOnlyInDefaultSection)
{
    EXPECT_FALSE(Run({"-testnet4"}, ChainKind::TESTNET4, {{"port", "1234"}, {"rpcport", "1235"}}));
    // Both options are named in one message with a line for each, which is why a single Report
    // call can check them together.
    EXPECT_EQ(Report(ERROR_STYLE), "Config setting for -port only applied on testnet4 network when in [testnet4] section.\n"
                                   "Config setting for -rpcport only applied on testnet4 network when in [testnet4] section.\n");
}

TEST_F(ParameterValidationTest, PerNetworkOptionOnMainIsAccepted)
{
    // The same default-section setting that is refused for testnet4 passes here, because the
    // default section applies to the main chain.
    EXPECT_TRUE(Run({}, ChainKind::MAIN, {{"port", "1234"}}));
    EXPECT_EQ(Report(ERROR_STYLE), std::nullopt);
}

TEST_F(ParameterValidationTest, UnknownSectionsWarnAndContinue)
{
    // The regtest section is known even though the main chain is selected, so it is missing from
    // the warning. The other two appear as file, line number and name, joined in the order in
    // which they were added.
    EXPECT_TRUE(Run({}, ChainKind::MAIN, {}, {{"foo", "a.conf", 3}, {"regtest", "a.conf", 5}, {"bar", "b.conf", 7}}));
    EXPECT_EQ(Report(WARNING_STYLE), "a.conf:3 Section [foo] is not recognized.\nb.conf:7 Section [bar] is not recognized.\n");
}

TEST_F(ParameterValidationTest, MalformedDataCarrierCostRaises)
{
    AddNodeOptions(*m_args, false);
    ASSERT_TRUE(m_args->Parse({"-datacarriercost=abc", "-datadir=" + PathToUtf8String(m_dir.path())}));
    SelectChainParams(ChainKind::MAIN);
    // Text that is no number leaves validation as an exception, without the usual message and
    // false result. A readable but negative cost such as -0.01 is instead reported, as the failure
    // table shows.
    try {
        AppInitParameterInteraction(*m_args);
        // FAIL records the failure and returns from the test, so the handler below runs only for
        // an exception of validation itself.
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string{e.what()}, "Parse error ('abc')");
    }
}

TEST_F(ParameterValidationTest, WarningsThatLetStartUpContinue)
{
    // 800001 is the first value above the limit. Its neighbour 800000 is in the table of values
    // accepted without a message.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"-blockreservedweight=800001"},
         "Specified -blockreservedweight (800001) exceeds the block weight limit that applies while RDTS is active (800000); "
         "block templates will contain no transactions while that limit applies"},
    };
    // There is no Reset in this loop, which is enough for one row. With a second row it would be
    // needed, since Report would otherwise return the first row's warning again.
    for (const auto& [words, warning] : cases) {
        EXPECT_TRUE(Run(words));
        EXPECT_EQ(Report(WARNING_STYLE), warning);
    }
}

TEST_F(ParameterValidationTest, AcceptedWithoutMessage)
{
    // Mostly the other side of the limits in the failure table: 2000 is the lowest reserved weight
    // where 1999 is refused, 1024 the highest -dbfilesize where 1025 is refused, and 9223372036854
    // the highest -maxmempool where one more is refused.
    for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
             {"-blockreservedweight=2000"}, {"-blockreservedweight=800000"}, {"-blockmaxweight=4000000"},
             {"-softwareexpiry=0"}, {"-maxconnections=0"}, {"-timeout=0"}, {"-prune=550"}, {"-assumevalid=0"},
             {"-maxscriptsize=4294967295"}, {"-dbfilesize=1024"}, {"-stopatheight=2147483647"}, {"-consensusrules=whatever"},
             {"-statsenable=0"}, {"-statsenable"}, {"-maxmempool=9223372036854"},
             // Within 32 bits: -checkaddrman is then clamped to its ratio range.
             {"-checkaddrman=-5"}, {"-checkaddrman=2000000"}, {"-blockversion=-2147483648"}, {"-rpcservertimeout=2147483647"},
             {"-maxsendbuffer=4294967", "-maxreceivebuffer=0"},
#ifdef ENABLE_ZMQ
             // Built with the ZMQ notifiers, their options pass; the wallet topics too, before a wallet exists.
             {"-zmqpubrawtx=tcp://127.0.0.1:28332"}, {"-zmqpubhashwallettx=ipc:///tmp/w", "-zmqpubsequencehwm=-1"},
#endif
         }) {
        Reset();
        EXPECT_TRUE(Run(words)) << words[0];
        // The streamed part is evaluated only when the expectation fails, that is when at least
        // one report exists, so reading the first element is valid there.
        EXPECT_TRUE(m_reports.empty()) << words[0] << ": " << m_reports[0].first;
    }
}

TEST_F(ParameterValidationTest, TestOptionsOnRegtest)
{
    // On regtest -test is allowed, so only the unknown name is commented on, and as a warning that
    // does not stop start-up. On the main chain the failure table expects the option to be
    // refused.
    EXPECT_TRUE(Run({"-regtest", "-test=addrman", "-test=nosuch"}, ChainKind::REGTEST));
    EXPECT_EQ(Report(WARNING_STYLE), "Unrecognised option \"nosuch\" provided in -test=<option>.");
    // The known name must not cause a second report of any style.
    EXPECT_EQ(m_reports.size(), 1u);
}

TEST_F(ParameterValidationTest, ProcessWideValues)
{
    struct Case {
        std::vector<std::string> words;
        // Runs after a successful validation and reads only globals, so the functions in the table
        // need no access to the fixture.
        std::function<void()> check;
    };
    // The data carrier cost is stored at four weight units for a cost of 1: 0.25 gives 1, 1 gives
    // 4, 1.5 gives 6 and 0 gives 0. For -spkreuse the numbers run opposite to the stored value:
    // "allow" and 1 store 0, "conflict" and 0 store 1. A negative -timeout ends at 5000, the same
    // as without the option.
    const std::vector<Case> cases{
        {{}, [] {
             EXPECT_EQ(g_local_service_flags, static_cast<ServiceFlagBits>(BASE_SERVICES | NODE_P2P_V2));
             EXPECT_TRUE(g_enabled_block_filters.empty());
             EXPECT_EQ(g_max_peer_connections, 125);
             EXPECT_EQ(g_peer_timeout_seconds, 60);
             EXPECT_EQ(g_connect_timeout.load(), 5000);
             EXPECT_EQ(g_datacarrier_weight_per_byte.load(), 4u);
             EXPECT_EQ(g_spk_reuse_conflicts, 0u);
             EXPECT_EQ(g_software_expiry_time, 1857151480);
         }},
        {{"-v2transport=0"}, [] { EXPECT_EQ(g_local_service_flags, BASE_SERVICES); }},
        {{"-peerbloomfilters"}, [] { EXPECT_TRUE(g_local_service_flags & NODE_BLOOM); }},
        {{"-blockfilterindex"}, [] {
             // Without a value the option turns on both filter types, while "basic" turns on just
             // that one and 0 turns on none.
             EXPECT_EQ(g_enabled_block_filters, (std::set<BlockFilterType>{BlockFilterType::BASIC, BlockFilterType::V0}));
         }},
        {{"-blockfilterindex=basic"}, [] { EXPECT_EQ(g_enabled_block_filters, std::set<BlockFilterType>{BlockFilterType::BASIC}); }},
        {{"-blockfilterindex=0"}, [] { EXPECT_TRUE(g_enabled_block_filters.empty()); }},
        {{"-peerblockfilters", "-blockfilterindex=1"}, [] { EXPECT_TRUE(g_local_service_flags & NODE_COMPACT_FILTERS); }},
        {{"-timeout=-5"}, [] { EXPECT_EQ(g_connect_timeout.load(), 5000); }},
        {{"-timeout=100"}, [] { EXPECT_EQ(g_connect_timeout.load(), 100); }},
        {{"-peertimeout=7"}, [] { EXPECT_EQ(g_peer_timeout_seconds, 7); }},
        {{"-datacarriercost=0"}, [] { EXPECT_EQ(g_datacarrier_weight_per_byte.load(), 0u); }},
        {{"-datacarriercost=0.25"}, [] { EXPECT_EQ(g_datacarrier_weight_per_byte.load(), 1u); }},
        {{"-datacarriercost=1"}, [] { EXPECT_EQ(g_datacarrier_weight_per_byte.load(), 4u); }},
        {{"-datacarriercost=1.5"}, [] { EXPECT_EQ(g_datacarrier_weight_per_byte.load(), 6u); }},
        {{"-spkreuse=allow"}, [] { EXPECT_EQ(g_spk_reuse_conflicts, 0u); }},
        {{"-spkreuse=1"}, [] { EXPECT_EQ(g_spk_reuse_conflicts, 0u); }},
        {{"-spkreuse=conflict"}, [] { EXPECT_EQ(g_spk_reuse_conflicts, 1u); }},
        {{"-spkreuse=0"}, [] { EXPECT_EQ(g_spk_reuse_conflicts, 1u); }},
        {{"-maxscriptsize=4294967295", "-bytespersigop=7", "-bytespersigopstrict=0"}, [] {
             EXPECT_EQ(g_max_script_size.load(), 4294967295u);
             EXPECT_EQ(g_bytes_per_sigop.load(), 7u);
             EXPECT_EQ(g_bytes_per_sigop_strict.load(), 0u);
         }},
        {{"-softwareexpiry=0"}, [] { EXPECT_EQ(g_software_expiry_time, 0); }},
        {{"-mocktime=1700000000"}, [] { EXPECT_EQ(NodeTimeSeconds(), 1700000000); }},
    };
    for (const Case& c : cases) {
        Reset();
        // The first row has no words, so it needs a label of its own in place of words[0].
        EXPECT_TRUE(Run(c.words)) << (c.words.empty() ? "defaults" : c.words[0]);
        // Must come before the clock is released below, because the -mocktime row reads the mocked
        // time in its check.
        c.check();
        // Reset does not touch the clock, so without this a row added after the -mocktime one
        // would run at the mocked time.
        SetMockTime(0);
    }
}

TEST_F(ParameterValidationTest, DescriptorBudget)
{
    struct rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    // The rows ask for 2000 connections and more, so a process whose hard limit is below 2100
    // descriptors skips the test. An unlimited hard limit is let through explicitly.
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 2100) GTEST_SKIP() << "hard descriptor limit too low";
    struct Case {
        std::vector<std::string> words;
        int32_t max_connections;
        // Empty when the requested number is kept and no warning is due.
        std::string warning;
    };
    // Of 1024 descriptors ten are held back, which leaves 1014 connections. With three bound
    // addresses twelve are held back, which leaves 1012. A request of exactly 1014 passes
    // unreduced and without a warning. 2147483637 is the largest number the failure table lets
    // through, and adding ten to it still fits in a signed 32-bit integer.
    const std::vector<Case> cases{
        {{"-maxconnections=2000"}, 1014, "Reducing -maxconnections from 2000 to 1014, because of system limitations."},
        {{"-maxconnections=2000", "-bind=127.0.0.1", "-bind=127.0.0.2", "-whitebind=127.0.0.3"}, 1012,
         "Reducing -maxconnections from 2000 to 1012, because of system limitations."},
        {{"-maxconnections=1014"}, 1014, ""},
        {{"-maxconnections=0"}, 0, ""},
        {{"-maxconnections=2147483637"}, 1014, "Reducing -maxconnections from 2147483637 to 1014, because of system limitations."},
    };
    for (const Case& c : cases) {
        Reset();
        EXPECT_TRUE(Run(c.words)) << c.words[0];
        // The same in each row: neither a request for no connections nor a huge one changes the
        // number of descriptors counted as usable.
        EXPECT_EQ(g_usable_descriptors, 1024);
        EXPECT_EQ(g_max_peer_connections, c.max_connections) << c.words[0];
        // A missing warning is turned into empty text, so it can be compared with the rows that
        // expect none.
        EXPECT_EQ(Report(WARNING_STYLE).value_or(""), c.warning) << c.words[0];
    }
}

} // namespace
