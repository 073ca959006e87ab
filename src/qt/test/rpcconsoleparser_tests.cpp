// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/rpcconsoleparser.h>
#include <qt/test/scripted_node.h>

#include <random.h>

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {
// One request as the node received it, with the parameters as JSON text. The default comparison
// covers all three fields, so comparing two vectors checks the calls and their order.
struct Call {
    std::string method;
    std::string params;
    std::string endpoint;
    bool operator==(const Call&) const = default;
};

// GoogleTest finds this by argument lookup and uses it in failure messages, where it would
// otherwise print raw bytes.
void PrintTo(const Call& call, std::ostream* os) { *os << call.method << call.params << call.endpoint; }

/** A node that answers a few commands and records every call. */
class ConsoleNode : public ScriptedNode
{
public:
    std::vector<Call> calls;
    ConsoleNode()
    {
        rpc = [this](const std::string& method, const UniValue& params, const std::string& uri) -> UniValue {
            // Recorded before an answer is chosen, so a call that ends in an error is in the list
            // too.
            calls.push_back({method, params.write(), uri});
            // Puts the first argument into the result, which makes visible which call fed which:
            // an argument of 0 gives "hash0".
            if (method == "getblockhash") return UniValue{"hash" + (params.size() ? params[0].getValStr() : std::string{})};
            if (method == "getblock") {
                UniValue block{UniValue::VOBJ};
                UniValue txs{UniValue::VARR};
                txs.push_back("t0");
                txs.push_back("t1");
                block.pushKV("tx", txs);
                block.pushKV("height", 0);
                block.pushKV("hash", params[0]);
                return block;
            }
            // Gives the parameters back as an array, so the result shows how the parser split and
            // unescaped the line.
            if (method == "echo" || method == "echojson" || method == "walletpassphrase") return params;
            if (method == "getint") return UniValue{5};
            if (method == "empty") return UniValue{""};
            if (method == "unknown") {
                UniValue error{UniValue::VOBJ};
                error.pushKV("code", -32601);
                error.pushKV("message", "Method not found");
                throw error;
            }
            // Other methods answer null.
            return UniValue{};
        };
    }
};

struct Case {
    std::string line;
    std::optional<std::string> result;    // nullopt: not written
    // Compared only when no exception is expected, since a call that throws returns nothing.
    bool returns{true};
    std::vector<Call> calls;
    std::string error;                    // exception text, empty for none
};

// The UTF-8 bytes of the ellipsis character in brackets, which stand for the arguments removed
// from a filtered copy.
const std::string ELLIPSIS{"(\xE2\x80\xA6)"};

TEST(ConsoleParser, ExecutesLinesAsTheSyntaxSays)
{
    // In "getblock(getblockhash(0) 1)[tx][0]" the inner call gives "hash0", the outer one gets
    // ["hash0",1] with 1 turned into a number, [tx] picks the array and [0] picks "t0". An index
    // past the end, such as [007] on two entries, gives null, while a sign, a space or a letter in
    // an index is an error.
    const std::vector<Case> cases{
        // The plain, parenthesised and comma forms make the same call.
        {"getblockhash 0", "hash0", true, {{"getblockhash", "[0]", ""}}, ""},
        {"getblockhash(0)", "hash0", true, {{"getblockhash", "[0]", ""}}, ""},
        {"getblockhash,0", "hash0", true, {{"getblockhash", "[0]", ""}}, ""},
        {"getblockhash (0)", "hash0", true, {{"getblockhash", "[0]", ""}}, ""},
        // Nested calls; the inner string result is the outer call's first argument.
        {"getblock(getblockhash(0) 1)[tx][0]", "t0", true,
         {{"getblockhash", "[0]", ""}, {"getblock", R"(["hash0",1])", ""}}, ""},
        {"getblock(getblockhash(0),1)[tx]", "[\n  \"t0\",\n  \"t1\"\n]", true,
         {{"getblockhash", "[0]", ""}, {"getblock", R"(["hash0",1])", ""}}, ""},
        {"getblock(x)[tx][007]", "null", true, {{"getblock", R"(["x"])", ""}}, ""},
        {"getblock(x)[tx][2]", "null", true, {{"getblock", R"(["x"])", ""}}, ""},
        {"getblock(x)[nothere]", "null", true, {{"getblock", R"(["x"])", ""}}, ""},
        {"getblock(x)[height]", "0", true, {{"getblock", R"(["x"])", ""}}, ""},
        {"getblock(x)[]", std::nullopt, true, {{"getblock", R"(["x"])", ""}}, ""},
        {"getblock(x)[tx][a]", std::nullopt, true, {{"getblock", R"(["x"])", ""}}, "Invalid result query"},
        {"getblock(x)[tx][-1]", std::nullopt, true, {{"getblock", R"(["x"])", ""}}, "Invalid result query"},
        {"getblock(x)[tx][+1]", std::nullopt, true, {{"getblock", R"(["x"])", ""}}, "Invalid result query"},
        {"getblock(x)[tx][ 1]", std::nullopt, true, {{"getblock", R"(["x"])", ""}}, "Invalid result query"},
        {"getint()[0]", std::nullopt, true, {{"getint", "[]", ""}}, "Invalid result query"},
        {"getblockhash(0)[0]", std::nullopt, true, {{"getblockhash", "[0]", ""}}, "Invalid result query"},
        // A space before the key completes the call first; the bracket is then an ordinary token.
        {"getblock(x) [tx]", std::nullopt, true, {{"getblock", R"(["x"])", ""}}, "Invalid Syntax"},
        // Quoting and escapes.
        {R"(echo 'a\b c' "d\"e\\f\g" h\ i)", "[\n  \"a\\\\b c\",\n  \"d\\\"e\\\\f\\\\g\",\n  \"h i\"\n]", true,
         {{"echo", R"(["a\\b c","d\"e\\f\\g","h i"])", ""}}, ""},
        {R"(echo "ab"cd '' "")", std::nullopt, true, {{"echo", R"(["abcd","",""])", ""}}, ""},
        {"echo \"open", std::nullopt, false, {}, ""},
        {"echo 'open", std::nullopt, false, {}, ""},
        {"getblock(x)[tx", std::nullopt, false, {{"getblock", R"(["x"])", ""}}, ""},
        // A trailing backslash escapes the line end: nothing runs.
        {"getblockhash 0\\", std::nullopt, true, {}, ""},
        // Several commands on one line: the last completed gives the result.
        {"getblockhash(1), getblockhash 2", "hash2", true, {{"getblockhash", "[1]", ""}, {"getblockhash", "[2]", ""}}, ""},
        {"getblockhash(1) getint", std::nullopt, true, {{"getblockhash", "[1]", ""}}, "Invalid Syntax"},
        // Commas.
        {"echo(a, )", std::nullopt, true, {{"echo", R"(["a"])", ""}}, ""},
        {"echo(,a)", std::nullopt, true, {{"echo", R"(["a"])", ""}}, ""},
        {"echo a, ,b", std::nullopt, true, {{"echo", R"(["a","b"])", ""}}, ""},
        {"echo(a,)", std::nullopt, true, {}, "Invalid Syntax"},
        {"echo a,", std::nullopt, true, {}, "Invalid Syntax"},
        {"echo a,,b", std::nullopt, true, {}, "Invalid Syntax"},
        {"echo(getint(),,)", std::nullopt, true, {{"getint", "[]", ""}, {"echo", R"(["5"])", ""}}, ""},
        {"echo(getint(),)", std::nullopt, true, {{"getint", "[]", ""}, {"echo", R"(["5"])", ""}}, ""},
        // An inner empty string adds no argument.
        {"echo(empty() x)", std::nullopt, true, {{"empty", "[]", ""}, {"echo", R"(["x"])", ""}}, ""},
        // JSON arguments where the conversion table says so, and its error.
        {"echojson '[1,2]' '{\"a\":3}'", std::nullopt, true, {{"echojson", R"([[1,2],{"a":3}])", ""}}, ""},
        {"echojson [1", std::nullopt, true, {}, "Error parsing JSON: [1"},
        // The node's error passes through.
        {"unknown", std::nullopt, true, {{"unknown", "[]", ""}}, "<univalue>"},
        // Levels without a name fail instead of reading an entry they do not hold.
        {")", std::nullopt, true, {}, "Invalid Syntax: missing command name"},
        {"()", std::nullopt, true, {}, "Invalid Syntax: missing command name"},
        {",", std::nullopt, true, {}, "Invalid Syntax: missing command name"},
        {"", std::nullopt, true, {}, "Invalid Syntax: missing command name"},
    };
    for (const auto& c : cases) {
        // A new node per case, so its list holds the calls of this line only.
        ConsoleNode node;
        // A marker that no command produces, so an expected result cannot be met by a value left
        // from before.
        std::string result{"<untouched>"};
        std::string error;
        bool returned{false};
        try {
            returned = ParseConsoleCommandLine(&node, result, c.line, /*execute=*/true);
        } catch (const UniValue&) {
            error = "<univalue>";
        } catch (const std::exception& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error) << c.line;
        if (c.error.empty()) {
            EXPECT_EQ(returned, c.returns) << c.line;
        }
        // Without an expected value the result is not compared at all; the test below checks that
        // it is left alone.
        if (c.result) {
            EXPECT_EQ(result, *c.result) << c.line;
        }
        // Compared after errors too, because commands run as soon as they are complete.
        // "getblockhash(1) getint" has already made its first call when the syntax error is found,
        // while "echo(a,)" fails before it calls anything.
        EXPECT_EQ(node.calls, c.calls) << c.line;
    }
}

TEST(ConsoleParser, ResultIsLeftAloneWithoutACompletedCall)
{
    ConsoleNode node;
    std::string result{"kept"};
    EXPECT_TRUE(ParseConsoleCommandLine(&node, result, "getblockhash 0\\", true));
    EXPECT_EQ(result, "kept");
    // Without execution no node is needed, so a null pointer is allowed here. The keys after the
    // call raise no error, although there is no real block to look them up in.
    EXPECT_TRUE(ParseConsoleCommandLine(nullptr, result, "getblock(getblockhash(0) 1)[tx][0]", false));
    EXPECT_EQ(result, "null"); // without execution every completed call contributes null
}

TEST(ConsoleParser, ExecutingWithoutANodeIsAProgrammingError)
{
    std::string result;
    // The death test runs the call in a child process and expects it to abort with "node" in its
    // error output. Where death tests are not supported the check is left out.
    EXPECT_DEATH_IF_SUPPORTED(ParseConsoleCommandLine(nullptr, result, "getblockcount", true), "node");
}

TEST(ConsoleParser, WalletEndpointIsPercentEncoded)
{
    EXPECT_EQ(WalletEndpoint(""), "/wallet/");
    // Letters, digits and ~ - . _ stay as they are. A space becomes %20 and é becomes its two
    // UTF-8 bytes, %C3%A9. The slash must become %2F, or the name would be split into two path
    // segments.
    EXPECT_EQ(WalletEndpoint("my wallet/é~-._"), "/wallet/my%20wallet%2F%C3%A9~-._");
    ConsoleNode node;
    std::string result;
    // The null argument is the place for the filtered copy, which is optional. The endpoint must
    // reach the inner call as well as the outer one, or a nested command could ask another wallet.
    ParseConsoleCommandLine(&node, result, "getblock(getblockhash(0))", true, nullptr, WalletEndpoint("w 1"));
    ASSERT_EQ(node.calls.size(), 2U);
    EXPECT_EQ(node.calls[0].endpoint, "/wallet/w%201");
    EXPECT_EQ(node.calls[1].endpoint, "/wallet/w%201");
}

TEST(ConsoleParser, FilteredCopies)
{
    const std::vector<std::pair<std::string, std::string>> cases{
        {"walletpassphrase secret 60", "walletpassphrase" + ELLIPSIS},
        {"walletpassphrase(secret 60)", "walletpassphrase" + ELLIPSIS},
        {"WalletPassPhrase(secret 60)[0]", "WalletPassPhrase" + ELLIPSIS},
        {"getblockhash   0 ,1", "getblockhash   0 ,1"},
        {"echo(walletpassphrase(secret 60) x)", "echo(walletpassphrase" + ELLIPSIS + " x)"},
        {"encryptwallet(getblockhash(secret)) ", "encryptwallet" + ELLIPSIS + " "},
        {"help walletpassphrase", "help walletpassphrase"},
        {"importprivkey(a), importprivkey b", "importprivkey" + ELLIPSIS + ", importprivkey" + ELLIPSIS},
        // Still open at the end of the line: masked to the end (unfinished lines keep no secret).
        {"walletpassphrase secret\\", "walletpassphrase" + ELLIPSIS},
        {"walletpassphrase(secret", "walletpassphrase" + ELLIPSIS},
        {"walletpassphrase \"secret", "walletpassphrase" + ELLIPSIS},
        {"echo(importdescriptors(getblockhash(secret", "echo(importdescriptors" + ELLIPSIS},
        {"deriveaddresses(\"xprv(1)\")[0]", "deriveaddresses" + ELLIPSIS},
    };
    // The filtered copy changes only the arguments of sensitive commands and keeps spacing and
    // surrounding calls. A result query behind a masked call goes with it. In "help
    // walletpassphrase" the name is an argument and not a command, so nothing is masked.
    for (const auto& [line, expected] : cases) {
        std::string result, filtered;
        // The copy is made without running anything, so a line can be filtered before it is
        // decided whether to execute it.
        ParseConsoleCommandLine(nullptr, result, line, /*execute=*/false, &filtered);
        EXPECT_EQ(filtered, expected) << line;
    }
}

// Every filtered command, in every form, mixed case, with random secrets: the filtered copy never
// holds the secret.
TEST(ConsoleParser, FilteredCopyNeverHoldsTheSecret)
{
    const std::vector<std::string> commands{
        "createwallet", "createwalletdescriptor", "migratewallet", "importprivkey", "importmulti", "sethdseed",
        "signmessagewithprivkey", "signrawtransactionwithkey", "sweepprivkeys", "walletpassphrase",
        "walletpassphrasechange", "encryptwallet", "importdescriptors", "descriptorprocesspsbt", "utxoupdatepsbt",
        "getdescriptorinfo", "deriveaddresses"};
    // A fixed seed gives the same names and secrets on each run, so a failure can be repeated.
    FastRandomContext rng{/*deterministic=*/true};
    for (const auto& command : commands) {
        EXPECT_TRUE(IsHistoryFilteredCommand(command));
        for (int round = 0; round < 8; ++round) {
            std::string name{command};
            for (char& ch : name) {
                // Changes about half of the letters to capitals, since the filter must recognise a
                // command in whatever case it is typed.
                if (rng.RandomBelow(2) == 1) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            }
            std::string secret{"S"};
            // The alphabet has 35 characters, 25 letters without l and ten digits, so the index
            // runs from 0 to 34. With the leading S a secret has 21 characters, too long to turn
            // up in a line by accident.
            for (int i = 0; i < 20; ++i) secret.push_back("abcdefghijkmnopqrstuvwxyz0123456789"[rng.RandomBelow(35)]);
            // Nine forms for each of 17 names in 8 rounds give 1224 lines. They cover plain,
            // nested, unfinished and open-quoted arguments, a second command after the filtered
            // one, and result queries.
            const std::vector<std::string> lines{
                name + " " + secret + " 60",
                name + "(" + secret + ", 60)",
                "echo(" + name + "(" + secret + ") 1)",
                name + " " + secret + "\\",
                name + "(" + secret + ")\\",
                name + "(" + secret + "), getblockhash 0",
                name + " \"" + secret,
                name + "(getblockhash(" + secret + "))[0]",
                "echo(x " + name + "(\"" + secret + "\")[a][1])",
            };
            for (const auto& line : lines) {
                std::string result, filtered;
                try {
                    ParseConsoleCommandLine(nullptr, result, line, /*execute=*/false, &filtered);
                } catch (const std::exception& e) {
                    // A thrown error counts as a failure but does not end the loop, so the copy
                    // made up to that point is still searched for the secret.
                    ADD_FAILURE() << line << ": " << e.what();
                }
                EXPECT_EQ(filtered.find(secret), std::string::npos) << line << " -> " << filtered;
                // An empty copy would pass the check above, so the name must still be there,
                // spelled as it was typed.
                EXPECT_NE(filtered.find(name), std::string::npos) << line << " -> " << filtered;
            }
        }
    }
    EXPECT_FALSE(IsHistoryFilteredCommand("getblockhash"));
    // One letter more than a filtered name: the whole name has to match, not just its beginning.
    EXPECT_FALSE(IsHistoryFilteredCommand("walletpassphrases"));
}
} // namespace
