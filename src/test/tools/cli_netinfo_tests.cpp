// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Expected dashboards are laid out by hand from the report's documented formats.

#include <cli_netinfo.h>

#include <clientversion.h>
#include <util/time.h>

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

UniValue Json(const std::string& text)
{
    UniValue value;
    // Prints the text when it does not parse, so a slip in a hand-written literal is easy to find.
    EXPECT_TRUE(value.read(text)) << text;
    return value;
}

// Gives the error text, or an empty string if the arguments were accepted. The handler is passed
// by reference so that the caller can look at its parsed fields afterwards.
std::string BuildError(NetinfoRequestHandler& handler, const std::vector<std::string>& args)
{
    try {
        handler.BuildRequest("", args);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

TEST(NetinfoTest, Arguments)
{
    // The ending shared by most refusals. The one for an outonly argument at level 0 has a text of
    // its own.
    const std::string more{"\nFor more information, run: vessaro-cli -netinfo help"};
    struct Row {
        std::vector<std::string> args;
        int level;
        bool outonly;
        std::string error;
    };
    // The level must be a whole number from 0 to 255, and anything above 4 is lowered to 4. So 255
    // gives 4 while 256 is refused, as are signs other than plus, blanks and trailing letters. The
    // second argument must be exactly "o" or "outonly" and needs a level above 0. A third is
    // ignored.
    const std::vector<Row> rows{
        {{}, 0, false, ""},
        {{"5"}, 4, false, ""},
        {{"255"}, 4, false, ""},
        {{"+2"}, 2, false, ""},
        {{"1", "o"}, 1, true, ""},
        {{"3", "outonly", "ignored"}, 3, true, ""},
        {{"256"}, 0, false, "invalid -netinfo level argument: 256" + more},
        {{"-1"}, 0, false, "invalid -netinfo level argument: -1" + more},
        {{" 1"}, 0, false, "invalid -netinfo level argument:  1" + more},
        {{"1x"}, 0, false, "invalid -netinfo level argument: 1x" + more},
        {{""}, 0, false, "invalid -netinfo level argument: " + more},
        {{"0", "o"}, 0, false, "invalid -netinfo outonly argument: o\nThe outonly argument is only valid for a level "
                               "greater than 0 (the first argument). For more information, run: vessaro-cli -netinfo help"},
        {{"1", "O"}, 0, false, "invalid -netinfo outonly argument: O" + more},
        {{"1", "out"}, 0, false, "invalid -netinfo outonly argument: out" + more},
        {{"4", "help"}, 0, false, "invalid -netinfo outonly argument: help" + more},
    };
    for (const Row& row : rows) {
        // A fresh handler for each row, so that no level or flag carries over from the row before.
        NetinfoRequestHandler handler;
        EXPECT_EQ(BuildError(handler, row.args), row.error);
        // The parsed fields are compared only for accepted rows. What they hold after a refusal is
        // left open.
        if (row.error.empty()) {
            EXPECT_EQ(handler.m_level, row.level);
            EXPECT_EQ(handler.m_outbound_only, row.outonly);
        }
    }
    NetinfoRequestHandler handler;
    const UniValue batch{handler.BuildRequest("", {})};
    // With no arguments the request is still a batch of two calls, and their ids are what
    // HandleReply uses to tell the answers apart.
    ASSERT_EQ(batch.size(), 2U);
    EXPECT_EQ(find_value(batch[0], "method").get_str(), "getpeerinfo");
    EXPECT_EQ(find_value(batch[0], "id").write(), "0");
    EXPECT_EQ(find_value(batch[1], "method").get_str(), "getnetworkinfo");
    EXPECT_EQ(find_value(batch[1], "id").write(), "1");
}

TEST(NetinfoTest, ServicesPingsAndLoad)
{
    // One character per name, in the order given. Most are the lower-case first letter, but names
    // that would clash get their own, such as T for UTREEXO_ARCHIVE next to t for UTREEXO. The
    // last name, already a single lower-case letter, stays as it is.
    EXPECT_EQ(FormatServiceLetters(Json("[\"NETWORK\",\"BLOOM\",\"WITNESS\",\"COMPACT_FILTERS\",\"NETWORK_LIMITED\","
                                        "\"P2P_V2\",\"UTREEXO\",\"UTREEXO_ARCHIVE\",\"UTREEXO_TMP?\",\"REPLACE_BY_FEE?\","
                                        "\"REDUCED_DATA?\",\"BLAKE2B?\",\"MALICIOUS?\",\"UNKNOWN[2^30]\",\"x\"]")),
              "nbwcl2tTyr4Bmux");
    EXPECT_EQ(FormatServiceLetters(Json("[]")), "");
    // The long form for people: lower case, underscores turned into spaces, joined by commas.
    EXPECT_EQ(FormatLocalServiceNames(Json("[\"NETWORK\",\"WITNESS\",\"NETWORK_LIMITED\",\"P2P_V2\"]")),
              "network, witness, network limited, p2p v2");
    EXPECT_EQ(FormatLocalServiceNames(Json("[]")), "");
    EXPECT_EQ(NetinfoPingText(0.0004), "0");
    // Seconds are shown as rounded milliseconds: 0.0004 s is 0.4 ms and gives 0, while 0.0005 s is
    // 0.5 ms and gives 1.
    EXPECT_EQ(NetinfoPingText(0.0005), "1");
    EXPECT_EQ(NetinfoPingText(999.999), "999999");
    // 1000 s would be 1,000,000 ms, seven digits, so a dash stands in. 999.999 s is the largest
    // value tested that still prints in six.
    EXPECT_EQ(NetinfoPingText(1000), "-");
    // A negative time leaves the cell blank.
    EXPECT_EQ(NetinfoPingText(-1), "");
    EXPECT_EQ(NetinfoCpuLoad(Json("0.4")), 0);
    EXPECT_EQ(NetinfoCpuLoad(Json("0.5")), 1);
    // Halves round up, not to the nearest even number, so 2.5 gives 3.
    EXPECT_EQ(NetinfoCpuLoad(Json("2.5")), 3);
    // A null load becomes -1, which keeps it apart from a measured load of 0.
    EXPECT_EQ(NetinfoCpuLoad(Json("null")), -1);
    // Whatever the server sends stays within the counter.
    EXPECT_EQ(NetinfoCpuLoad(Json("1e300")), std::numeric_limits<int>::max());
    EXPECT_EQ(NetinfoCpuLoad(Json("-1e300")), std::numeric_limits<int>::min());
}

// Puts the answer with id 1 ahead of the one with id 0, so the handler has to pair them by id and
// cannot rely on their order.
UniValue Batch(const std::string& peers, const std::string& network)
{
    return Json("[{\"result\":" + network + ",\"error\":null,\"id\":1},{\"result\":" + peers + ",\"error\":null,\"id\":0}]");
}

TEST(NetinfoTest, CountsAndAddressesAtLevelZero)
{
    // The last peer's network is not one the report knows, so it is left out of every count: four
    // peers are outbound, yet the total for "out" is 3 and the manual count is 1.
    const std::string peers{"[{\"network\":\"ipv4\",\"inbound\":true,\"connection_type\":\"inbound\"},"
                            "{\"network\":\"ipv4\",\"inbound\":false,\"connection_type\":\"outbound-full-relay\"},"
                            "{\"network\":\"onion\",\"inbound\":false,\"connection_type\":\"block-relay-only\"},"
                            "{\"network\":\"internal\",\"inbound\":false,\"connection_type\":\"manual\"},"
                            "{\"network\":\"weird\",\"inbound\":false,\"connection_type\":\"manual\"}]"};
    // Only reachable networks with a known name get a column, so ipv6 and zzz have none. The "int"
    // column appears although no such network is listed, because a peer uses it. The version is
    // the lowest one accepted.
    const std::string network{"{\"version\":209900,\"subversion\":\"/Vessaro:1.0/\",\"protocolversion\":70016,"
                              "\"localservicesnames\":[\"NETWORK\",\"WITNESS\",\"NETWORK_LIMITED\"],"
                              "\"networks\":[{\"name\":\"ipv4\",\"reachable\":true},{\"name\":\"ipv6\",\"reachable\":false},"
                              "{\"name\":\"onion\",\"reachable\":true},{\"name\":\"zzz\",\"reachable\":true}],"
                              "\"localaddresses\":[{\"address\":\"1.2.3.4\",\"port\":8555,\"score\":3},"
                              "{\"address\":\"abcd::1\",\"port\":8555,\"score\":10}]}"};
    NetinfoRequestHandler handler;
    handler.BuildRequest("", {});
    const UniValue reply{handler.HandleReply(Batch(peers, network))};
    // Level 0 prints counts and addresses but no peer table. The services are spelled out on their
    // own line, whereas level 1 puts them as letters into the heading.
    EXPECT_EQ(find_value(reply, "result").get_str(),
              "Vessaro Tolvy Zund client " + FullVersionString() + " - server 70016/Vessaro:1.0/\n\n"
              "         ipv4   onion     int   total   block  manual\n"
              "in          1       0       0       1\n"
              "out         1       1       1       3       1       1\n"
              "total       2       1       1       4\n"
              "\n"
              "Local services: network, witness, network limited\n"
              "\n"
              "Local addresses\n"
              "1.2.3.4     port   8555    score      3\n"
              "abcd::1     port   8555    score     10");

    NetinfoRequestHandler old_server;
    old_server.BuildRequest("", {});
    std::string old_network{network};
    // One below the accepted minimum. The rest of the answer stays the same, so the version alone
    // must cause the refusal.
    old_network.replace(old_network.find("209900"), 6, "209899");
    try {
        old_server.HandleReply(Batch(peers, old_network));
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string{e.what()}, "-netinfo requires vessarod server to be running v0.21.0 and up");
    }
    // A failed call is handed back as it came.
    NetinfoRequestHandler failing;
    // The error is returned before the network answer is used, which is null here and could not be
    // read.
    const UniValue error_reply{failing.HandleReply(
        Json("[{\"result\":null,\"error\":{\"code\":-1,\"message\":\"x\"},\"id\":0},{\"result\":null,\"error\":null,\"id\":1}]"))};
    EXPECT_EQ(find_value(find_value(error_reply, "error"), "code").write(), "-1");
}

TEST(NetinfoTest, PeerTableAtLevelOne)
{
    // The table prints ages relative to the current time, so the clock is fixed to make the text
    // predictable.
    SetMockTime(1'700'000'000);
    const int64_t now{1'700'000'000};
    // Each age is taken from now: 600 s since connecting gives 10 min, 120 s since the last block
    // gives 2 min, and 5 s and 6 s fill send and recv. A last_transaction of 0 leaves its cell
    // blank. The pings of 0.0005 s and 0.0123 s show as 1 and 12 ms.
    const std::string peer{
        "{\"network\":\"ipv4\",\"inbound\":false,\"connection_type\":\"outbound-full-relay\",\"id\":7,"
        "\"version\":70016,\"conntime\":" + std::to_string(now - 600) + ",\"last_block\":" + std::to_string(now - 120) +
        ",\"lastrecv\":" + std::to_string(now - 6) + ",\"lastsend\":" + std::to_string(now - 5) +
        ",\"last_transaction\":0,\"minping\":0.0005,\"pingtime\":0.0123,\"cpu_load\":0.5,\"addr\":\"1.2.3.4:8555\","
        "\"servicesnames\":[\"NETWORK\",\"WITNESS\"],\"subver\":\"/x/\",\"transport_protocol_type\":\"v2\","
        "\"bip152_hb_from\":false,\"bip152_hb_to\":true}"};
    // Has just the fields needed for counting. With "o" this peer is never listed, so the table
    // columns do not ask for the rest.
    const std::string inbound{"{\"network\":\"ipv4\",\"inbound\":true,\"connection_type\":\"inbound\"}"};
    const std::string network{"{\"version\":300000,\"subversion\":\"/V:2/\",\"protocolversion\":70016,"
                              "\"localservicesnames\":[\"NETWORK\",\"WITNESS\",\"NETWORK_LIMITED\"],"
                              "\"networks\":[{\"name\":\"ipv4\",\"reachable\":true}],\"localaddresses\":[]}"};
    NetinfoRequestHandler handler;
    handler.BuildRequest("", {"1", "o"});
    const UniValue reply{handler.HandleReply(Batch("[" + inbound + "," + peer + "]", network))};
    // The inbound peer is missing from the table but still counted below it, since the outbound
    // filter affects only the rows. There is no manual column because no peer is manual.
    EXPECT_EQ(find_value(reply, "result").get_str(),
              "Vessaro Tolvy Zund client " + FullVersionString() + " - server 70016/V:2/ - services nwl\n\n"
              "<->   type   net   serv  v  mping   ping send recv  txn  blk  hb addrp addrl cpu  age id \n"
              "out   full  ipv4     nw  2      1     12    5    6         2  .      .         1   10  7 \n"
              "                               ms     ms  sec  sec  min  min                   \xE2\x80\xB0  min\n"
              "\n"
              "         ipv4   total   block\n"
              "in          1       1\n"
              "out         1       1       0\n"
              "total       2       2\n"
              "\n"
              "Local addresses: n/a\n");
    // Times at the ends of their range print without overflow.
    std::string extreme{peer};
    const std::string conntime{"\"conntime\":" + std::to_string(now - 600)};
    // The lowest 64-bit value. Now minus this exceeds the signed range, so the difference stops at
    // the maximum: 9,223,372,036,854,775,807 / 60 = 153,722,867,280,912,930 minutes, the age
    // looked for below.
    extreme.replace(extreme.find(conntime), conntime.size(), "\"conntime\":-9223372036854775808");
    NetinfoRequestHandler extreme_handler;
    extreme_handler.BuildRequest("", {"1"});
    const std::string extreme_text{find_value(extreme_handler.HandleReply(Batch("[" + extreme + "]", network)), "result").get_str()};
    EXPECT_NE(extreme_text.find("153722867280912930  7 \n"), std::string::npos) << extreme_text;
    // A mapped AS opens the asmap column: seven characters, right-aligned.
    NetinfoRequestHandler asmap_handler;
    asmap_handler.BuildRequest("", {"1"});
    std::string with_as{peer};
    // Six is the length of the text "id":7, quotes included, so the new field is slipped in right
    // behind the id.
    with_as.replace(with_as.find("\"id\":7"), 6, "\"id\":7,\"mapped_as\":64512");
    const std::string asmap_text{find_value(asmap_handler.HandleReply(Batch("[" + with_as + "]", network)), "result").get_str()};
    EXPECT_NE(asmap_text.find(" cpu  age  asmap id \n"), std::string::npos) << asmap_text;
    EXPECT_NE(asmap_text.find("   10  64512  7 \n"), std::string::npos) << asmap_text;
    // The AS number is a 32-bit integer: a larger one is refused, never cut to its low bits.
    NetinfoRequestHandler big_as_handler;
    big_as_handler.BuildRequest("", {"1"});
    std::string big_as{peer};
    // 2^32, whose low 32 bits are all zero. Cut to 32 bits it would pass as AS 0.
    big_as.replace(big_as.find("\"id\":7"), 6, "\"id\":7,\"mapped_as\":4294967296");
    try {
        big_as_handler.HandleReply(Batch("[" + big_as + "]", network));
        ADD_FAILURE() << "an AS number beyond 32 bits was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string{e.what()}, "JSON integer out of range");
    }
    // Outbound only, and every peer inbound: no table at all, even at level 4.
    NetinfoRequestHandler only_inbound;
    // Level 4 asks for the fullest table, so its absence can only come from the filter having left
    // no rows.
    only_inbound.BuildRequest("", {"4", "outonly"});
    const std::string text{find_value(only_inbound.HandleReply(Batch("[" + inbound + "]", network)), "result").get_str()};
    EXPECT_EQ(text.find("<->"), std::string::npos);
    // Releases the fixed clock, which is shared by the process, so that later tests do not inherit
    // it.
    SetMockTime(0);
}

TEST(NetinfoTest, HelpDocument)
{
    const std::string help{NetinfoRequestHandler{}.m_help_text};
    // The text is built from a format with numbers in it. A leftover "%d" would mean that one was
    // never filled in.
    EXPECT_EQ(help.find("%d"), std::string::npos);
    EXPECT_TRUE(help.starts_with("-netinfo (level [outonly]) | help\n\n"));
    EXPECT_TRUE(help.ends_with("\nFull dashboard\n> vessaro-cli -netinfo 4\n\nFull dashboard, but with outbound peers "
                               "only\n> vessaro-cli -netinfo 4 outonly\n\nFull live dashboard, adjust --interval or "
                               "--no-title as needed (Linux)\n> watch --interval 1 --no-title vessaro-cli -netinfo 4\n\n"
                               "See this help\n> vessaro-cli -netinfo help\n"));
    // Descriptions that wrap continue under their own column, so the indent is counted exactly: 38
    // spaces here and 40 for the nested text below.
    EXPECT_NE(help.find("\n" + std::string(38, ' ') + "and manual peers"), std::string::npos);
    EXPECT_NE(help.find("\n" + std::string(40, ' ') + "when a node has many"), std::string::npos);
    // The double space belongs to the expected text.
    EXPECT_NE(help.find("for all  historical blocks"), std::string::npos);
    EXPECT_NE(help.find("values above 4 up to 255 are parsed as 4.\n"), std::string::npos);
    size_t lines{0};
    // Each comparison adds 1 for a newline and 0 otherwise. The text ends in a newline, so this
    // equals the number of lines.
    for (const char c : help) lines += c == '\n';
    // 4 + 1 + 6 + 1 + 1 + 13 + 2 + 63 + 2 + 1 + 2 + 1 + 2 + 2 lines.
    EXPECT_EQ(lines, 101U);
}

} // namespace
