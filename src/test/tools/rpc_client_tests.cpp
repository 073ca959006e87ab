// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <rpc/client.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

TEST(RpcArgConversionTableTest, SizesAndFirstRowWins)
{
    // These totals pin the whole table, so adding or removing a row means updating them. There are
    // fewer keys than rows because several rows can share a method and position, or a method and
    // name; for such a key the first row decides.
    EXPECT_EQ(RPC_ARG_CONVERSION_ROWS.size(), 331U);
    EXPECT_EQ(g_rpc_arg_conversion_table.IndexKeyCount(), 226U);
    EXPECT_EQ(g_rpc_arg_conversion_table.NameKeyCount(), 322U);
    std::set<std::string> methods;
    size_t fallback_rows{0};
    for (const RpcArgConversionRow& row : RPC_ARG_CONVERSION_ROWS) {
        methods.insert(row.method_name);
        // The bool adds 0 or 1, so this counts the rows that allow plain text.
        fallback_rows += row.string_fallback;
    }
    EXPECT_EQ(methods.size(), 113U);
    // gettxoutsetinfo, getblockstats, dumptxoutset's "rollback", and dumptxoutset's "format" at
    // position 1, so that "utxo.dat latest" works as the help prints it.
    EXPECT_EQ(fallback_rows, 4U);

    const auto& table{g_rpc_arg_conversion_table};
    // A lookup has three answers: an empty optional means the argument is not listed and stays a
    // string, false means it must be valid JSON, and true means text that fails to parse is kept
    // as a string. Position 2 is strict here although the name "rollback" below is not.
    EXPECT_EQ(table.FindByIndex("dumptxoutset", 2), std::optional<bool>{false});
    EXPECT_EQ(table.FindByIndex("dumptxoutset", 1), std::optional<bool>{true});
    EXPECT_EQ(table.FindByName("dumptxoutset", "rollback"), std::optional<bool>{true});
    EXPECT_EQ(table.FindByName("dumptxoutset", "options"), std::optional<bool>{false});
    EXPECT_EQ(table.FindByName("dumptxoutset", "format"), std::optional<bool>{true});
    EXPECT_EQ(table.FindByIndex("gettxoutsetinfo", 1), std::optional<bool>{true});
    EXPECT_EQ(table.FindByName("gettxoutsetinfo", "hash_or_height"), std::optional<bool>{true});
    EXPECT_EQ(table.FindByIndex("getblockstats", 0), std::optional<bool>{true});
    EXPECT_EQ(table.FindByName("getblockstats", "hash_or_height"), std::optional<bool>{true});
    // Alternative spellings of one parameter, such as verbosity and verbose, each need their own
    // name entry, or the value given under the missing spelling would be sent as a string.
    for (const auto& [method, name] : std::vector<std::pair<std::string, std::string>>{
             {"getblockfrompeer", "peer_id"}, {"getblockfrompeer", "nodeid"}, {"getblock", "verbosity"},
             {"getblock", "verbose"}, {"getrawtransaction", "verbosity"}, {"getrawtransaction", "verbose"},
             {"getmempoolinfo", "fee_histogram"}, {"getmempoolinfo", "with_fee_histogram"},
             {"fundrawtransaction", "add_inputs"}}) {
        EXPECT_EQ(table.FindByName(method, name), std::optional<bool>{false}) << method << " " << name;
    }
    // These checks ask whether an entry exists, not what it holds: an optional containing false
    // still counts as true here.
    EXPECT_FALSE(table.FindByIndex("sendtoaddress", 0));
    EXPECT_TRUE(table.FindByIndex("sendtoaddress", 1));
    EXPECT_FALSE(table.FindByIndex("sendtoaddress", 2));
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(table.FindByIndex("echojson", i)) << i;
        EXPECT_TRUE(table.FindByName("echojson", "arg" + std::to_string(i))) << i;
    }
    // Positions run from 0 to 9, so 10 is the first one without an entry. The checks below show
    // that method and parameter names are matched with their exact case.
    EXPECT_FALSE(table.FindByIndex("echojson", 10));
    EXPECT_FALSE(table.FindByIndex("GETBLOCK", 1));
    EXPECT_FALSE(table.FindByName("getblock", "Verbosity"));
    EXPECT_FALSE(table.FindByIndex("echo", 0));
}

TEST(RpcArgConversionTest, ParseJsonArgValue)
{
    struct Row {
        std::string text;
        bool fallback;
        std::string json; // the value read back as compact JSON, or "!" followed by the error text
    };
    // Thirty digits exceed any 64-bit integer, so this value comes back unchanged only if numbers
    // are kept as text.
    const std::string thirty{"123456789012345678901234567890"};
    // The fallback applies only after parsing has failed: with it on, 1000 is still a number and a
    // quoted "x" is still parsed, while 007, which JSON forbids, becomes a string. Surrounding
    // white space is ignored, but a second value after the first is an error.
    const std::vector<Row> rows{
        {"5", false, "5"},
        {" 5 ", false, "5"},
        {"\t5\n", false, "5"},
        {"true", false, "true"},
        {"null", false, "null"},
        {"[1,2]", false, "[1,2]"},
        {"{\"a\":1}", false, "{\"a\":1}"},
        {"\"abc\"", false, "\"abc\""},
        {thirty, false, thirty},
        {"-0.5e3", false, "-0.5e3"},
        {"abc", false, "!Error parsing JSON: abc"},
        {"", false, "!Error parsing JSON: "},
        {"007", false, "!Error parsing JSON: 007"},
        {"+5", false, "!Error parsing JSON: +5"},
        {".5", false, "!Error parsing JSON: .5"},
        {"1.", false, "!Error parsing JSON: 1."},
        {"1 2", false, "!Error parsing JSON: 1 2"},
        {"abc", true, "\"abc\""},
        {"", true, "\"\""},
        {"007", true, "\"007\""},
        {"1000", true, "1000"},
        {"\"x\"", true, "\"x\""},
    };
    for (const Row& row : rows) {
        try {
            // JSON text never starts with "!", so a row that expects an error also fails if a
            // value is returned.
            EXPECT_EQ(ParseJsonArgValue(row.text, row.fallback).write(), row.json) << row.text;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string{"!"}.append(e.what()), row.json) << row.text;
        }
    }
}

// Folds both outcomes into one string, the compact JSON or "!" plus the error text, so each case
// below fits in a single comparison. Named() does the same for named arguments.
std::string Positional(const std::string& method, const std::vector<std::string>& args)
{
    try {
        return ConvertRpcArgs(method, args).write();
    } catch (const std::runtime_error& e) {
        return std::string{"!"}.append(e.what());
    }
}

std::string Named(const std::string& method, const std::vector<std::string>& args)
{
    try {
        return ConvertNamedRpcArgs(method, args).write();
    } catch (const std::runtime_error& e) {
        return std::string{"!"}.append(e.what());
    }
}

TEST(RpcArgConversionTest, PositionalArguments)
{
    // The parentheses matter: with braces this would be a list of two characters instead of 64
    // copies of one.
    const std::string hash(64, 'a');
    EXPECT_EQ(Positional("getblock", {}), "[]");
    EXPECT_EQ(Positional("sendtoaddress", {"addr", "0.1"}), "[\"addr\",0.1]");
    // "echo" has no table entries, so even null, 123 and padded text are passed as strings.
    // "echojson" on the next line parses the same kind of words.
    EXPECT_EQ(Positional("echo", {"null", "123", "true", " 5 "}), "[\"null\",\"123\",\"true\",\" 5 \"]");
    EXPECT_EQ(Positional("echojson", {"null", "true", "[1,2]", "\"abc\"", " 5 "}), "[null,true,[1,2],\"abc\",5]");
    EXPECT_EQ(Positional("echojson", {"abc"}), "!Error parsing JSON: abc");
    EXPECT_EQ(Positional("getblockstats", {hash}), "[\"" + hash + "\"]");
    EXPECT_EQ(Positional("getblockstats", {"1000"}), "[1000]");
    // An equals sign means nothing positionally: the text is that position's value.
    EXPECT_EQ(Positional("echo", {hash, "verbosity=2"}), "[\"" + hash + "\",\"verbosity=2\"]");
    EXPECT_EQ(Positional("getblock", {hash, "verbosity=2"}), "!Error parsing JSON: verbosity=2");
    EXPECT_EQ(Positional("dumptxoutset", {"utxo.dat", "latest"}), "[\"utxo.dat\",\"latest\"]");
    EXPECT_EQ(Positional("dumptxoutset", {"utxo.dat", "\"latest\""}), "[\"utxo.dat\",\"latest\"]");
    // Position 2 is strict, so the bare word fails here, while "latest" at position 1 is accepted
    // with or without JSON quotes.
    EXPECT_EQ(Positional("dumptxoutset", {"utxo.dat", "latest", "rollback"}), "!Error parsing JSON: rollback");
    // The upper-case name matches no entry, so the height stays a string instead of becoming a
    // number.
    EXPECT_EQ(Positional("GETBLOCKHASH", {"1"}), "[\"1\"]");
    EXPECT_EQ(Positional("getblockhash", {"123456789012345678901234567890"}), "[123456789012345678901234567890]");
}

TEST(RpcArgConversionTest, NamedArguments)
{
    const std::string hash(64, 'b');
    EXPECT_EQ(Named("getblock", {}), "{}");
    EXPECT_EQ(Named("getblock", {"blockhash=" + hash, "verbosity=2"}),
              "{\"blockhash\":\"" + hash + "\",\"verbosity\":2}");
    // A word without an equals sign is a leftover. Leftovers are collected in an "args" array that
    // is added after the named members, whatever their order on the command line.
    EXPECT_EQ(Named("getblock", {hash, "verbosity=2"}), "{\"verbosity\":2,\"args\":[\"" + hash + "\"]}");
    // A repeated name keeps its first place but takes the last value, so verbosity stays ahead of
    // x and ends up as 2.
    EXPECT_EQ(Named("getblock", {"verbosity=1", "x=y", "verbosity=2"}), "{\"verbosity\":2,\"x\":\"y\"}");
    // The split is at the first equals sign, so a value may contain more of them, and both an
    // empty name and an empty value are allowed.
    EXPECT_EQ(Named("echo", {"a=b=c", "=x", "x="}), "{\"a\":\"b=c\",\"\":\"x\",\"x\":\"\"}");
    EXPECT_EQ(Named("getblock", {"verbosity="}), "!Error parsing JSON: ");
    // The name is not trimmed. With its trailing space it matches no entry, so the 2 stays a
    // string.
    EXPECT_EQ(Named("getblock", {"verbosity =2"}), "{\"verbosity \":\"2\"}");
    // Leftovers count only leftovers: 0.1 is leftover 0, which sendtoaddress does not list.
    EXPECT_EQ(Named("sendtoaddress", {"address=a", "0.1"}), "{\"address\":\"a\",\"args\":[\"0.1\"]}");
    // An explicit "args" and leftovers: two members of that name, the explicit one first.
    const UniValue both{ConvertNamedRpcArgs("echojson", {"args=[1]", "2"})};
    ASSERT_EQ(both.size(), 2U);
    EXPECT_EQ(both.getKeys()[0], "args");
    EXPECT_EQ(both.getKeys()[1], "args");
    // The name "args" is not listed for echojson, so the explicit value stays text, while the
    // leftover 2 is converted through position 0.
    EXPECT_EQ(both[0].write(), "\"[1]\"");
    EXPECT_EQ(both[1].write(), "[2]");
    EXPECT_EQ(Named("echojson", {"2", "x"}), "!Error parsing JSON: x");
    EXPECT_EQ(Named("getblockstats", {"hash_or_height=" + hash}), "{\"hash_or_height\":\"" + hash + "\"}");
    EXPECT_EQ(Named("getblockstats", {"hash_or_height=7"}), "{\"hash_or_height\":7}");
    EXPECT_EQ(Named("fundrawtransaction", {"add_inputs=true"}), "{\"add_inputs\":true}");
}

} // namespace
