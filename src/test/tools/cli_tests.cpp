// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Expected texts are the client's documented messages and report layouts.

#include <cli.h>
#include <cli_call.h>
#include <cli_reports.h>

#include <chainparams.h>
#include <common/args.h>
#include <test/lib/forced_option.h>
#include <test/lib/scoped_chain.h>
#include <util/chaintype.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

/** An argument manager with the client's options, parsed from the given words. */
class CliArgs
{
public:
    // Parses at once but only records the outcome, so one test can assert that words are accepted
    // and another that they are refused. Check ok() before relying on args().
    explicit CliArgs(std::vector<std::string> words)
    {
        SetupCliOptions(m_args);
        // The parser gets an argv like the one main() receives, so the program name fills slot 0
        // and the test's words follow it.
        std::vector<const char*> argv{"vessaro-cli"};
        for (const std::string& w : words) argv.push_back(w.c_str());
        // The pointers in argv refer to characters owned by the string objects. Moving the vector
        // hands over its buffer without relocating those strings, so the pointers stay valid, and
        // the member keeps the text alive as long as the argument manager. Copying the vector
        // instead would leave argv pointing into the parameter.
        m_words = std::move(words);
        std::string error;
        m_ok = m_args.ParseCommandLine(static_cast<int>(argv.size()), argv.data(), error);
        m_error = error;
    }
    ArgsManager& args() { return m_args; }
    bool ok() const { return m_ok; }
    const std::string& error() const { return m_error; }

private:
    ArgsManager m_args;
    std::vector<std::string> m_words;
    bool m_ok{false};
    std::string m_error;
};

/** A request object of the 2.0 dialect with these members. */
void ExpectRequest(const UniValue& request, const std::string& method, const std::string& params, int id)
{
    // write() yields JSON text, so string members are compared with their quotes. The params
    // argument must therefore be compact JSON such as [0] or null, and an id passed as a string
    // instead of a number would fail here.
    EXPECT_EQ(find_value(request, "jsonrpc").write(), "\"2.0\"");
    EXPECT_EQ(find_value(request, "method").write(), "\"" + method + "\"");
    EXPECT_EQ(find_value(request, "params").write(), params);
    EXPECT_EQ(find_value(request, "id").write(), std::to_string(id));
}

// The status is the low byte of the code's magnitude, except that a zero byte becomes 1, because a
// shell reads 0 as success.
TEST(CliTest, ErrorExitStatusKeepsFailureVisible)
{
    EXPECT_EQ(RpcErrorExitStatus(-8), 8);
    EXPECT_EQ(RpcErrorExitStatus(-28), 28);
    // 32601 is 127 * 256 + 89, so the expected status is 89.
    EXPECT_EQ(RpcErrorExitStatus(-32601), 32601 & 0xff);
    // 256 has a zero low byte, and so does 512 below. Plain masking would turn both errors into a
    // successful exit.
    EXPECT_EQ(RpcErrorExitStatus(-256), 1);
    EXPECT_EQ(RpcErrorExitStatus(0), 1);
    EXPECT_EQ(RpcErrorExitStatus(512), 1);
    // The magnitude of the smallest 32-bit value is 2^31, which does not fit in int32_t, and its
    // low byte is zero. The 64-bit minimum on the next line cannot be negated even in int64_t, so
    // the helper has to cope with it without overflowing.
    EXPECT_EQ(RpcErrorExitStatus(std::numeric_limits<int32_t>::min()), 1);
    EXPECT_EQ(RpcErrorExitStatus(std::numeric_limits<int64_t>::min()), 1);
    EXPECT_EQ(RpcErrorExitStatus(std::numeric_limits<int32_t>::max()), 255);
}

TEST(CliTest, FormatRpcError)
{
    std::string text;
    int status{0};
    UniValue error{UniValue::VOBJ};
    error.pushKV("code", -32601);
    error.pushKV("message", "Method not found");
    // The text and the status both come back through reference parameters. The text is cleared
    // before the next call so that the comparison sees that call's output alone.
    FormatRpcError(error, text, status);
    EXPECT_EQ(text, "error code: -32601\nerror message:\nMethod not found");
    EXPECT_EQ(status, 32601 & 0xff);

    UniValue wallet_error{UniValue::VOBJ};
    wallet_error.pushKV("code", -19);
    wallet_error.pushKV("message", "Wallet file not specified.");
    text.clear();
    FormatRpcError(wallet_error, text, status);
    // For code -19 the server's message is kept and a hint about the client's own option is added
    // after it. The -32601 case above gets no such addition.
    EXPECT_EQ(text, "error code: -19\nerror message:\nWallet file not specified. Or for the CLI, specify the "
                    "\"-rpcwallet=<walletname>\" option before the command (run \"vessaro-cli -h\" for help or "
                    "\"vessaro-cli listwallets\" to see which wallets are currently loaded).");
    EXPECT_EQ(status, 19);

    // No usable code: the JSON library's type error, reported by the command flow with status 1.
    UniValue no_code{UniValue::VOBJ};
    no_code.pushKV("message", "x");
    text.clear();
    EXPECT_THROW(FormatRpcError(no_code, text, status), std::runtime_error);
    EXPECT_THROW(FormatRpcError(UniValue{"text"}, text, status), std::runtime_error);
}

TEST(CliTest, PortPrecedenceAndChecks)
{
    // The default port depends on the selected chain. This object has to live through the whole
    // loop, since rows that name no port expect the regtest default, 18557.
    const ScopedChain scoped_chain{ChainKind::REGTEST};
    struct Row {
        std::vector<std::string> words;
        std::string host;
        int port; // -1: the error below
        std::string error;
    };
    const std::vector<Row> rows{
        {{}, "127.0.0.1", 18557, ""},
        {{"-rpcconnect=127.0.0.1:9000"}, "127.0.0.1", 9000, ""},
        {{"-rpcconnect=127.0.0.1:9000", "-rpcport=9001"}, "127.0.0.1", 9001, ""},
        {{"-rpcconnect=[::1]:9002"}, "::1", 9002, ""},
        {{"-rpcconnect=example.org"}, "example.org", 18557, ""},
        {{"-rpcport=08556"}, "127.0.0.1", 8556, ""},
        {{"-rpcport=65535"}, "127.0.0.1", 65535, ""},
        {{"-rpcport=0"}, "", -1, "Invalid port provided in -rpcport: 0"},
        {{"-rpcport=65536"}, "", -1, "Invalid port provided in -rpcport: 65536"},
        {{"-rpcport=+8556"}, "", -1, "Invalid port provided in -rpcport: +8556"},
        {{"-rpcport= 8556"}, "", -1, "Invalid port provided in -rpcport:  8556"},
        {{"-rpcport="}, "", -1, "Invalid port provided in -rpcport: "},
        {{"-rpcconnect=127.0.0.1:x"}, "", -1, "Invalid port provided in -rpcconnect: 127.0.0.1:x"},
        {{"-rpcconnect=127.0.0.1:65536"}, "", -1, "Invalid port provided in -rpcconnect: 127.0.0.1:65536"},
    };
    for (const Row& row : rows) {
        CliArgs cli{row.words};
        // Even the rows with bad ports must parse, because the range check belongs to
        // ResolveRpcPort and not to the option parser.
        ASSERT_TRUE(cli.ok()) << cli.error();
        std::string host;
        // One loop serves both outcomes. If a row that expects an error returns a port instead,
        // the comparison with -1 fails, since a uint16_t is never negative. If a row that expects
        // a port throws, the check in the handler fails.
        try {
            const uint16_t port{ResolveRpcPort(cli.args(), host)};
            EXPECT_EQ(port, row.port) << row.words.at(0);
            EXPECT_EQ(host, row.host);
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(row.port, -1) << row.words.at(0);
            EXPECT_EQ(e.what(), row.error);
        }
    }
}

TEST(CliTest, OptionTable)
{
    CliArgs cli{{"-help"}};
    // The help wraps its lines; compare with every run of white space as one space.
    std::string help;
    for (const char c : cli.args().BuildHelpText()) {
        const bool space{c == ' ' || c == '\n'};
        // A blank is dropped only when the text so far already ends in one, so a line break
        // followed by indentation shrinks to a single space. The empty() test must come first,
        // because back() on an empty string is undefined.
        if (space && !help.empty() && help.back() == ' ') continue;
        help += space ? ' ' : c;
    }
    EXPECT_NE(help.find("Connect to JSON-RPC on <port> (default: 8556, testnet: 18556, testnet4: 48332, signet: "
                        "38332, regtest: 18557)"),
              std::string::npos);
    EXPECT_NE(help.find("CLI Commands:"), std::string::npos);
    // These options reject the "-no" form while parsing, so ok() is already false and no later
    // lookup is needed.
    for (const char* negated : {"-nodatadir", "-nocolor", "-norpcwaittimeout"}) {
        CliArgs refused{{negated}};
        EXPECT_FALSE(refused.ok()) << negated;
    }
    // The flags are compared as a whole, so a missing bit fails the check just as an extra one
    // does.
    EXPECT_EQ(cli.args().FindOptionFlags("-rpcpassword"), std::optional<unsigned int>{ArgsManager::ANY_VALUE |
                                                                                       ArgsManager::MASKED});
    CliArgs wallets{{"-rpcwallet=my wallet"}};
    EXPECT_EQ(RpcWalletName(wallets.args()), std::optional<std::string>{"my wallet"});
    // An empty name is still a name. It must come back as an engaged optional holding "", distinct
    // from nullopt, which stands for both the negated and the absent option below.
    CliArgs empty_wallet{{"-rpcwallet="}};
    EXPECT_EQ(RpcWalletName(empty_wallet.args()), std::optional<std::string>{""});
    CliArgs no_wallet{{"-norpcwallet"}};
    EXPECT_EQ(RpcWalletName(no_wallet.args()), std::nullopt);
    CliArgs unset{{}};
    EXPECT_EQ(RpcWalletName(unset.args()), std::nullopt);
    // A negated report option still counts as specified, so -getinfo with -nonetinfo is a
    // conflict, and the message lists the plain names.
    CliArgs two{{"-getinfo", "-nonetinfo"}};
    try {
        two.args().EnsureSingleCliCommand();
        // Reached only when nothing was thrown. ADD_FAILURE records the failure, so a call that
        // wrongly accepts the words cannot pass unnoticed.
        ADD_FAILURE() << "two report options accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string{e.what()}, "Only one of -getinfo, -netinfo may be specified.");
    }
}

TEST(CliTest, GenerateArguments)
{
    std::vector<std::string> args;
    // The vector is edited in place. With no words, a block count of 1 is supplied before the
    // address. With {"2", "500"} the address goes in between, giving {"2", "addr", "500"}.
    PrepareGenerateArgs("addr", args);
    EXPECT_EQ(args, (std::vector<std::string>{"1", "addr"}));
    args = {"2", "500"};
    PrepareGenerateArgs("addr", args);
    EXPECT_EQ(args, (std::vector<std::string>{"2", "addr", "500"}));
    // The count stays as typed: "00" passes through unchanged, while "0" below is refused.
    args = {"00"};
    PrepareGenerateArgs("addr", args);
    EXPECT_EQ(args, (std::vector<std::string>{"00", "addr"}));
    args = {"0"};
    try {
        PrepareGenerateArgs("addr", args);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string{e.what()}, "the first argument (number of blocks to generate, default: 1) must be an "
                                         "integer value greater than zero");
    }
    // The limit of two applies to the user's words, before the address is inserted.
    args = {"1", "2", "3"};
    try {
        PrepareGenerateArgs("addr", args);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string{e.what()}, "too many arguments (maximum 2 for nblocks and maxtries)");
    }

    GenerateToAddressRequestHandler handler;
    // This call takes the list with the address already in place. The count and the tries become
    // JSON numbers, while the address stays a string.
    ExpectRequest(handler.BuildRequest("", {"2", "addr", "500"}), "generatetoaddress", "[2,\"addr\",500]", 1);
    UniValue reply{UniValue::VOBJ};
    reply.pushKV("result", UniValue{UniValue::VARR});
    reply.pushKV("error", NullUniValue);
    // The reply holds only the list of blocks, so the address in the result is the one the handler
    // kept from BuildRequest. The two calls must be made on the same handler, in this order.
    EXPECT_EQ(find_value(handler.HandleReply(reply), "result").write(), "{\"address\":\"addr\",\"blocks\":[]}");
}

TEST(CliTest, ProgressBar)
{
    const std::string full{"\xE2\x96\x92"}, empty{"\xE2\x96\x91"};
    // Each piece is three bytes long, so it has to be repeated as a string; the std::string
    // constructor that repeats a single char could not build the bar.
    const auto repeat = [](const std::string& piece, int n) {
        std::string text;
        for (int i = 0; i < n; ++i) text += piece;
        return text;
    };
    EXPECT_EQ(GetinfoProgressBar(0.5), repeat(full, 10) + repeat(empty, 10) + " ");
    // One cell stands for 5%. Here 0.123 / 0.05 is 2.46 and the remainder is 17.54 cells; with
    // both rounded up the bar has 3 + 18 = 21 cells, one more than at 0.5.
    EXPECT_EQ(GetinfoProgressBar(0.123), repeat(full, 3) + repeat(empty, 18) + " ");
    // Close to completion there is no bar at all, not even the trailing space; 0.99 already falls
    // in that range. A negative value, by contrast, yields the space without cells.
    EXPECT_EQ(GetinfoProgressBar(0.999), "");
    EXPECT_EQ(GetinfoProgressBar(0.99), "");
    EXPECT_EQ(GetinfoProgressBar(-0.5), " ");
    EXPECT_EQ(GetinfoProgressBar(0), repeat(empty, 20) + " ");
}

// Builds a reply from JSON text, so numbers keep their exact spelling, including trailing zeros
// such as 0.00001000. The checks inside are EXPECT and not ASSERT because gtest's fatal assertions
// return without a value, which a function returning UniValue cannot do.
UniValue Reply(int id, const std::string& result_json, const std::string& error_json = "null")
{
    UniValue reply{UniValue::VOBJ};
    UniValue result, error;
    EXPECT_TRUE(result.read(result_json));
    EXPECT_TRUE(error.read(error_json));
    reply.pushKV("result", result);
    reply.pushKV("error", error);
    reply.pushKV("id", id);
    return reply;
}

TEST(CliTest, GetinfoSummaryAndText)
{
    GetinfoRequestHandler handler;
    const UniValue requests{handler.BuildRequest("", {})};
    // Fatal on purpose, since the next lines index up to element 3. The ids checked there equal
    // the positions in the batch, and HandleReply uses them to tell the replies apart.
    ASSERT_EQ(requests.size(), 4U);
    ExpectRequest(requests[0], "getnetworkinfo", "null", 0);
    ExpectRequest(requests[1], "getblockchaininfo", "null", 1);
    ExpectRequest(requests[2], "getwalletinfo", "null", 2);
    ExpectRequest(requests[3], "getbalances", "null", 3);
    EXPECT_THROW(handler.BuildRequest("", {"x"}), std::runtime_error);

    UniValue batch{UniValue::VARR};
    // Out of order on purpose: the replies are placed by id.
    batch.push_back(Reply(3, "{\"mine\":{\"trusted\":1.50000000}}"));
    batch.push_back(Reply(1, "{\"chain\":\"regtest\",\"blocks\":5,\"headers\":6,\"verificationprogress\":0.5,"
                             "\"difficulty\":4.6e-10}"));
    batch.push_back(Reply(0, "{\"version\":20100,\"timeoffset\":0,\"connections\":3,\"connections_in\":1,"
                             "\"connections_out\":2,\"networks\":[{\"name\":\"ipv4\",\"proxy\":\"127.0.0.1:9050\"},"
                             "{\"name\":\"ipv6\",\"proxy\":\"\"},{\"name\":\"onion\",\"proxy\":\"127.0.0.1:9050\"},"
                             "{\"name\":\"i2p\",\"proxy\":\"127.0.0.1:7656\"}],\"relayfee\":0.00001000,\"warnings\":\"\"}"));
    batch.push_back(Reply(2, "{\"walletname\":\"\",\"keypoolsize\":1000,\"paytxfee\":0.00000000}"));
    UniValue reply{handler.HandleReply(batch)};
    UniValue result{find_value(reply, "result")};
    // The result is one flat summary drawn from all four replies. The three connection counts are
    // gathered into an object, "balance" is the trusted amount from the balances reply, and
    // has_wallet is true even though the wallet's name is empty.
    EXPECT_EQ(result.write(),
              "{\"version\":20100,\"blocks\":5,\"headers\":6,\"verificationprogress\":0.5,\"timeoffset\":0,"
              "\"connections\":{\"in\":1,\"out\":2,\"total\":3},\"networks\":[{\"name\":\"ipv4\",\"proxy\":"
              "\"127.0.0.1:9050\"},{\"name\":\"ipv6\",\"proxy\":\"\"},{\"name\":\"onion\",\"proxy\":\"127.0.0.1:9050\"},"
              "{\"name\":\"i2p\",\"proxy\":\"127.0.0.1:7656\"}],\"difficulty\":4.6e-10,\"chain\":\"regtest\","
              "\"has_wallet\":true,\"keypoolsize\":1000,\"walletname\":\"\",\"paytxfee\":0.00000000,\"balance\":1.50000000,"
              "\"relayfee\":0.00001000,\"warnings\":\"\"}");
    // The handler's result has no per-wallet balances, so they are added by hand before
    // formatting. Setting the amounts as number strings keeps all eight decimals; the total is
    // 1.50000000 + 123456.00000001 = 123457.50000001.
    UniValue balances{UniValue::VOBJ};
    UniValue amount;
    amount.setNumStr("1.50000000");
    balances.pushKV("", amount);
    amount.setNumStr("123456.00000001");
    balances.pushKV("savings", amount);
    result.pushKV("balances", balances);
    amount.setNumStr("123457.50000001");
    result.pushKV("total_balance", amount);
    {
        // Whether the test's own output is a terminal must not matter.
        const ForcedOption never{"color", "never"};
        // The object is replaced in place by a string value, which is why get_str() works on the
        // same variable afterwards.
        FormatGetinfoResult(result);
    }
    const std::string bar{"\xE2\x96\x92\xE2\x96\x92\xE2\x96\x92\xE2\x96\x92\xE2\x96\x92\xE2\x96\x92\xE2\x96\x92\xE2\x96"
                          "\x92\xE2\x96\x92\xE2\x96\x92\xE2\x96\x91\xE2\x96\x91\xE2\x96\x91\xE2\x96\x91\xE2\x96\x91\xE2"
                          "\x96\x91\xE2\x96\x91\xE2\x96\x91\xE2\x96\x91\xE2\x96\x91"};
    // Proxies are grouped by address, so ipv4 and onion share one entry, and ipv6 with its empty
    // proxy is left out. Amounts are right-aligned to the longest one: 1.50000000 gets five spaces
    // to match the 15 characters of 123456.00000001. An empty wallet name prints as "" and empty
    // warnings as (none).
    EXPECT_EQ(result.get_str(), "Chain: regtest\n"
                                "Blocks: 5\n"
                                "Headers: 6\n"
                                "Verification progress: " + bar + " 50.0000%\n"
                                "Difficulty: 4.6e-10\n"
                                "\n"
                                "Network: in 1, out 2, total 3\n"
                                "Version: 20100\n"
                                "Time offset (s): 0\n"
                                "Proxies: 127.0.0.1:9050 (ipv4, onion), 127.0.0.1:7656 (i2p)\n"
                                "Min tx relay fee rate (VSR/kvB): 0.00001000\n"
                                "\n"
                                "Wallet: \"\"\n"
                                "Keypool size: 1000\n"
                                "Transaction fee rate (-paytxfee) (VSR/kvB): 0.00000000\n"
                                "\n"
                                "Balance: 1.50000000\n"
                                "\n"
                                "Balances\n"
                                "     1.50000000 \"\"\n"
                                "123456.00000001 savings\n"
                                "\n"
                                "Total balance: 123457.50000001\n"
                                "\n"
                                "Warnings: (none)");

    // A failed network call is passed on as the reply; wallet errors are not.
    UniValue failed{UniValue::VARR};
    failed.push_back(Reply(0, "null", "{\"code\":-1,\"message\":\"x\"}"));
    failed.push_back(Reply(1, "{}"));
    failed.push_back(Reply(2, "null", "{\"code\":-18,\"message\":\"no wallet\"}"));
    failed.push_back(Reply(3, "null", "{\"code\":-18,\"message\":\"no wallet\"}"));
    // Of the three errors in the batch, the one from id 0 is returned, so the code is -1 and not
    // the wallet calls' -18.
    EXPECT_EQ(find_value(find_value(handler.HandleReply(failed), "error"), "code").getValStr(), "-1");
}

TEST(CliTest, AddrinfoCounts)
{
    AddrinfoRequestHandler handler;
    ExpectRequest(handler.BuildRequest("", {}), "getnodeaddresses", "[0]", 1);
    EXPECT_THROW(handler.BuildRequest("", {"1"}), std::runtime_error);
    UniValue reply{Reply(1, "[{\"network\":\"ipv4\"},{\"network\":\"ipv4\"},{\"network\":\"onion\"},"
                            "{\"network\":\"internal\"},{\"network\":\"not_publicly_routable\"},{\"network\":\"cjdns\"},"
                            "{\"network\":\"other\"}]")};
    // Only the five listed networks are counted, and the total is their sum: 2 + 1 + 1 = 4 of the
    // seven entries. The internal, unroutable and unknown ones add nothing. Networks without
    // entries still appear with 0, as the empty list below shows.
    EXPECT_EQ(find_value(handler.HandleReply(reply), "result").write(),
              "{\"addresses_known\":{\"ipv4\":2,\"ipv6\":0,\"onion\":1,\"i2p\":0,\"cjdns\":1,\"total\":4}}");
    EXPECT_EQ(find_value(handler.HandleReply(Reply(1, "[]")), "result").write(),
              "{\"addresses_known\":{\"ipv4\":0,\"ipv6\":0,\"onion\":0,\"i2p\":0,\"cjdns\":0,\"total\":0}}");
    try {
        // An entry without a "network" member is taken as the sign of a server that is too old, so
        // the handler throws instead of counting it.
        handler.HandleReply(Reply(1, "[{\"address\":\"1.2.3.4\"}]"));
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string{e.what()}, "-addrinfo requires vessarod server to be running v0.21.1.tolvy or newer");
    }
}

} // namespace
