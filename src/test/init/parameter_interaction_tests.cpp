// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <init.h>

#include <common/args.h>
#include <common/pcp.h>
#include <test/common/args_test_util.h>
#include <test/util/log_capture.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Checks how options given by the user make InitParameterInteraction set other options, and what
// it logs when it does so. Each row of one table goes through the same test body: a new argument
// set has the node's options registered, parses the row's words, passes the interaction step, and
// is then compared with the expected values and log fragments. A separate test follows the same
// order of register, parse and interact, and then reads a process-wide flag instead of an option.
struct Case {
    std::vector<std::string> given;
    //! Option -> expected text value afterwards ("" when it must have no value).
    std::map<std::string, std::string> values;
    //! Lines that must be logged, and lines that must not.
    std::vector<std::string> logged;
    // Empty by default, so rows that only require lines can stop after the third field. A row that
    // forbids lines must still write the third field, as {} if need be, because the fields are
    // filled by position.
    std::vector<std::string> not_logged{};
};

// Used alone as a forbidden fragment in the row without words, it asserts that no interaction was
// logged there.
const std::string PI{"parameter interaction: "};

class ParameterInteractionTest : public ::testing::TestWithParam<Case>
{
};

TEST_P(ParameterInteractionTest, ForcedValuesAndLogLines)
{
    const Case& c{GetParam()};
    TestArgsManager args;
    AddNodeOptions(args, false);
    // Stops the row when a word is refused, since the checks below would then judge options that
    // were never taken in.
    ASSERT_TRUE(args.Parse(c.given));
    // Capture begins right before the call under test, so the lines searched later come from the
    // interaction step and not from registration or parsing.
    LogCapture log;
    InitParameterInteraction(args);
    for (const auto& [name, value] : c.values) {
        // An empty expectation means "not set", so a row cannot use it to expect an option that is
        // set to empty text.
        if (value.empty()) {
            EXPECT_FALSE(args.IsOptionSet(name)) << name;
        } else {
            // The fallback text matches no expected value in the table, so an option left unset
            // fails here and shows up plainly in the message.
            EXPECT_EQ(args.GetStringOption(name, "<unset>"), value) << name;
        }
    }
    for (const std::string& line : c.logged) EXPECT_TRUE(log.Contains(line)) << line;
    // A fragment is enough to forbid a group of lines: "-blocksonly=1 -> setting -maxmempool"
    // rules out that line whatever size would follow.
    for (const std::string& line : c.not_logged) EXPECT_FALSE(log.Contains(line)) << line;
}

// Under -vizadodare the minimum relay fee ends at no less than 0.000001: an incremental fee of
// 0.0000005 leaves it there, 0.00002 lifts it to 0.00002, and the unreadable "abc" leaves it there
// too. Some given values survive, such as -rejectparasites=1 or -maxmempool=50, while -upnp=1 is
// overridden by -listen=0.
INSTANTIATE_TEST_SUITE_P(
    Table, ParameterInteractionTest,
    ::testing::Values(
        // The policy-defaults switch.
        Case{{"-vizadodare", "-minrelaytxfee=0.0001"}, {{"-minrelaytxfee", "0.0001"}, {"-incrementalrelayfee", "0.000001"}}, {}},
        Case{{"-vizadodare", "-incrementalrelayfee=0.0000005"}, {{"-minrelaytxfee", "0.000001"}}, {}},
        Case{{"-vizadodare", "-incrementalrelayfee=0.00002"}, {{"-minrelaytxfee", "0.00002"}}, {}},
        Case{{"-vizadodare", "-incrementalrelayfee=abc"}, {{"-minrelaytxfee", "0.000001"}}, {}},
        Case{{"-vizadodare"},
             {{"-minrelaytxfee", "0.000001"},
              {"-blockmintxfee", "0.00000001"},
              {"-blockreconstructionextratxnsize", "18446744073710"},
              {"-maxtxlegacysigops", "4294967295"},
              {"-maxscriptsize", "4294967295"},
              {"-datacarriercost", "0.25"},
              {"-mempooltruc", "enforce"},
              {"-permitephemeral", "anchor,send,dust"},
              {"-rejectparasites", "0"},
              {"-blockmaxweight", "4000000"}},
             {}},
        Case{{"-vizadodare", "-rejectparasites=1"}, {{"-rejectparasites", "1"}}, {}},
        Case{{}, {{"-minrelaytxfee", ""}, {"-listen", ""}, {"-dnsseed", ""}}, {}, {PI}},
        // Binding implies listening, unless listening was turned off explicitly.
        Case{{"-bind=127.0.0.1"}, {{"-listen", "1"}}, {PI + "-bind set -> setting -listen=1\n"}},
        Case{{"-whitebind=127.0.0.1"}, {{"-listen", "1"}}, {PI + "-whitebind set -> setting -listen=1\n"}},
        Case{{"-listen=0", "-bind=127.0.0.1"},
             {{"-listen", "0"}, {"-natpmp", "0"}, {"-discover", "0"}},
             {PI + "-listen=0 -> setting -natpmp=0\n", PI + "-listen=0 -> setting -discover=0\n"},
             {PI + "-bind set"}},
        // Fixed connections or no connections.
        Case{{"-connect=10.0.0.1"},
             {{"-dnsseed", "0"}, {"-listen", "0"}},
             {PI + "-connect or -maxconnections=0 set -> setting -dnsseed=0\n",
              PI + "-connect or -maxconnections=0 set -> setting -listen=0\n"}},
        Case{{"-noconnect"}, {{"-dnsseed", "0"}, {"-listen", "0"}}, {PI + "-connect or -maxconnections=0 set -> setting -dnsseed=0\n"}},
        Case{{"-maxconnections=0"}, {{"-dnsseed", "0"}}, {PI + "-connect or -maxconnections=0 set -> setting -listen=0\n"}},
        Case{{"-maxconnections=-1"}, {{"-dnsseed", "0"}}, {}},
        // Proxy.
        Case{{"-proxy=127.0.0.1:9050"},
             {{"-listen", "0"}, {"-upnp", "0"}, {"-natpmp", "0"}, {"-discover", "0"}},
             {PI + "-proxy set -> setting -listen=0\n", PI + "-proxy set -> setting -upnp=0\n",
              PI + "-proxy set -> setting -natpmp=0\n", PI + "-proxy set -> setting -discover=0\n"}},
        Case{{"-proxy=0"}, {{"-listen", ""}}, {}, {PI + "-proxy"}},
        Case{{"-proxy="}, {{"-listen", ""}}, {}, {PI + "-proxy"}},
        // No listening: port mapping is forced off even when given.
        Case{{"-listen=0", "-upnp=1"},
             {{"-upnp", "0"}, {"-listenonion", "0"}, {"-i2pacceptincoming", "0"}},
             {PI + "-listen=0 -> setting -upnp=0\n", PI + "-listen=0 -> setting -natpmp=0\n",
              PI + "-listen=0 -> setting -listenonion=0\n", PI + "-listen=0 -> setting -i2pacceptincoming=0\n"}},
        Case{{"-externalip=1.2.3.4"}, {{"-discover", "0"}}, {PI + "-externalip set -> setting -discover=0\n"}},
        // Blocks only.
        Case{{"-blocksonly"},
             {{"-whitelistrelay", "0"}, {"-maxmempool", "5"}},
             {PI + "-blocksonly=1 -> setting -whitelistrelay=0\n", PI + "-blocksonly=1 -> setting -maxmempool=5\n"}},
        Case{{"-blocksonly", "-maxmempool=50"}, {{"-maxmempool", "50"}}, {PI + "-blocksonly=1 -> setting -whitelistrelay=0\n"},
             {PI + "-blocksonly=1 -> setting -maxmempool"}},
        Case{{"-whitelistforcerelay"}, {{"-whitelistrelay", "1"}}, {PI + "-whitelistforcerelay=1 -> setting -whitelistrelay=1\n"}},
        Case{{"-whitelistforcerelay", "-blocksonly"}, {{"-whitelistrelay", "0"}}, {}, {PI + "-whitelistforcerelay"}},
        // Only networks without DNS.
        Case{{"-onlynet=onion", "-onlynet=i2p"}, {{"-dnsseed", "0"}}, {PI + "-onlynet excludes IPv4 and IPv6 -> setting -dnsseed=0\n"}},
        Case{{"-onlynet=onion", "-onlynet=ipv6"}, {{"-dnsseed", ""}}, {}, {PI + "-onlynet"}}));

TEST(ParameterInteraction, PortMappingRequested)
{
    // The order of the rows matters: the flag is process-wide, so -natpmp=0 after -natpmp shows
    // that it goes back to false and is not merely set once.
    for (const auto& [words, expected] : std::vector<std::pair<std::vector<std::string>, bool>>{
             {{}, false}, {{"-natpmp"}, true}, {{"-natpmp=0"}, false}}) {
        TestArgsManager args;
        AddNodeOptions(args, false);
        ASSERT_TRUE(args.Parse(words));
        InitParameterInteraction(args);
        EXPECT_EQ(g_port_mapping_requested.load(), expected);
    }
}

} // namespace
