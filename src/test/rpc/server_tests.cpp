// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <rpc/server.h>

#include <config/vessaro-config.h>
#include <logging.h>
#include <node/context.h>
#include <rpc/server_util.h>
#include <rpc/univalue_helpers.h>
#include <test/lib/scoped_rpc_state.h>
#include <test/rpc/rpc_test_util.h>
#include <tinyformat.h>
#include <util/check.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Type = RPCArg::Type;
using RType = RPCResult::Type;

// Parses the parameters from text and hands them to TransformNamedArguments on an otherwise
// default request, so a table row needs just two inputs. Malformed text throws a
// std::runtime_error from Json, which JsonOutcome turns into a plain string that matches no
// expected value.
JSONRPCRequest Transformed(const std::string& params, const std::vector<std::pair<std::string, bool>>& names)
{
    JSONRPCRequest req;
    req.params = Json(params);
    return TransformNamedArguments(req, names);
}

TEST(TransformNamedArguments, Table)
{
    // The bool of each pair marks a parameter that can be given by name but has no position of its
    // own. In the options list p and q are such parameters: their values are gathered into an
    // object placed at the position of "options", so {"a":1,"p":2} becomes [1,{"p":2}].
    const std::vector<std::pair<std::string, bool>> xyz{{"x", false}, {"y", false}, {"z", false}};
    const std::vector<std::pair<std::string, bool>> aliases{{"a|b", false}, {"c", false}};
    const std::vector<std::pair<std::string, bool>> options{{"a", false}, {"p", true}, {"q|qq", true}, {"options", false}};
    struct Case {
        std::string params;
        std::vector<std::pair<std::string, bool>> names;
        // The first character decides how the row is compared: '[' means success and gets the
        // "ok:" prefix, while an error object starts with '{' and is compared as it is.
        std::string expected; // positional array, or the error object
    };
    // Gaps before a given parameter are filled with null, but nothing is added after the last one:
    // z alone gives [null,null,3], x alone gives [1]. An "args" array supplies the leading
    // positions, so a named x clashes with its first element; an "args" that is no array is
    // treated like any other unknown name. Members collected into options follow the order of the
    // names list, not of the input, and keep the spelling the caller used, as in {"p":2,"qq":3}.
    const std::vector<Case> cases{
        {R"({"z":3})", xyz, "[null,null,3]"},
        {R"({"x":1})", xyz, "[1]"},
        {R"({})", xyz, "[]"},
        {R"({"y":2,"x":1})", xyz, "[1,2]"},
        {R"({"b":5})", aliases, "[5]"},
        {R"({"a":1,"b":2})", aliases, Error(-8, "Unknown named parameter b")},
        {R"({"args":[1,2],"z":3})", xyz, "[1,2,3]"},
        {R"({"args":[1,2]})", xyz, "[1,2]"},
        {R"({"args":[1,2],"x":5})", xyz, Error(-8, "Parameter x specified twice both as positional and named argument")},
        {R"({"args":[1],"b":2})", aliases, Error(-8, "Parameter a|b specified twice both as positional and named argument")},
        {R"({"args":"text"})", xyz, Error(-8, "Unknown named parameter args")},
        {R"({"w":1})", xyz, Error(-8, "Unknown named parameter w")},
        {R"({"a":1,"p":2})", options, R"([1,{"p":2}])"},
        {R"({"p":2})", options, R"([null,{"p":2}])"},
        {R"({"qq":3,"p":2})", options, R"([null,{"p":2,"qq":3}])"},
        {R"({"options":{"p":2}})", options, R"([null,{"p":2}])"},
        {R"({"options":{"p":2},"q":3})", options, Error(-8, "Parameter options conflicts with parameter q")},
        {R"({"args":[1,{"p":2}],"q":3})", options, Error(-8, "Cannot specify both 'options' and named parameter q")},
        {R"({"args":[1],"q":3})", options, R"([1,{"q":3}])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        EXPECT_EQ(JsonOutcome([&] { return Transformed(c.params, c.names).params; }), c.expected[0] == '[' ? "ok:" + c.expected : c.expected);
    }
    // A member given twice is refused before anything else (the reader keeps both).
    JSONRPCRequest dup;
    dup.params = UniValue(UniValue::VOBJ);
    // PushKVEnd appends without looking for an existing key, which is what lets the object hold
    // "a" twice.
    uv::PushKVEnd(dup.params, "a", UniValue{1});
    uv::PushKVEnd(dup.params, "a", UniValue{2});
    EXPECT_EQ(JsonOutcome([&] { return TransformNamedArguments(dup, xyz).params; }), Error(-8, "Parameter a specified multiple times"));
    // The options object and a named-only member of the same name.
    JSONRPCRequest twice;
    twice.params = UniValue(UniValue::VOBJ);
    uv::PushKVEnd(twice.params, "q", UniValue{1});
    uv::PushKVEnd(twice.params, "qq", UniValue{2});
    // q and qq are two spellings of one parameter. The first one found takes the value, and the
    // other is left over and reported as unknown, just as b is in the a|b row above.
    EXPECT_EQ(JsonOutcome([&] { return TransformNamedArguments(twice, options).params; }), Error(-8, "Unknown named parameter qq"));
}

/** Commands registered for one test and erased again; the table keeps the emptied names. */
class CommandTableTest : public ::testing::Test
{
protected:
    // Calls during warm-up are answered with an error, so every test of this fixture first makes
    // sure that it is over.
    void SetUp() override { EndRPCWarmup(); }
    void TearDown() override
    {
        // The table was given raw pointers, so the entries must leave it before m_added destroys
        // the commands. The expectation also fails if a test erased an added command itself.
        for (const auto& [name, cmd] : m_added) EXPECT_TRUE(g_rpc_command_table.EraseCommand(name, cmd.get()));
    }
    void Add(std::unique_ptr<CRPCCommand> cmd)
    {
        // The command lives on the heap, so the pointer given to the table stays valid when
        // ownership moves into m_added on the next line. The name is read through that same
        // object, which the move does not relocate.
        g_rpc_command_table.appendCommand(cmd->name, cmd.get());
        m_added.emplace_back(cmd->name, std::move(cmd));
    }
    // An id of 0 asks for a fresh one. Passing the same nonzero id twice makes two names count as
    // one definition in the help listing.
    void Add(const std::string& category, const std::string& name, CRPCCommandActor actor,
             std::vector<std::pair<std::string, bool>> args = {}, intptr_t id = 0)
    {
        Add(std::make_unique<CRPCCommand>(category, name, std::move(actor), std::move(args), id ? id : NextId()));
    }
    intptr_t NextId() { return ++m_next_id; }

    // Runs through the global table with an empty context. Errors leave as exceptions, so callers
    // that expect one wrap this in JsonOutcome.
    static UniValue Run(const std::string& method, const std::string& params = "[]")
    {
        JSONRPCRequest req;
        req.method = method;
        req.params = Json(params);
        return g_rpc_command_table.RunRequest(req);
    }

    // Owns the commands while the table points at them; TearDown walks it to unregister each one.
    std::vector<std::pair<std::string, std::unique_ptr<CRPCCommand>>> m_added;
    // Raised before use, so the first id handed out is 1001. Each test gets a new fixture and
    // starts from the same value.
    intptr_t m_next_id{1000};
};

RPCHelpMan ThrowingCommand()
{
    return RPCHelpMan{"testthrow",
                      "Throws what it is asked to.",
                      {{"kind", Type::STR, RPCArg::Presence::REQUIRED, ""}},
                      RPCResult{RType::NONE, "", ""},
                      RPCHelpExamples{""},
                      [](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
                          // Each accepted word picks one way for a command body to fail; any other
                          // word, such as "none", falls through to the null result.
                          const std::string& kind{self.Arg<std::string>("kind")};
                          if (kind == "runtime") throw std::runtime_error{"plain failure"};
                          if (kind == "rpc") throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Block not found");
                          // The condition is false here because kind holds "check", so the macro
                          // throws. Its text, kind.empty(), becomes part of the message the test
                          // looks for.
                          if (kind == "check") CHECK_NONFATAL(kind.empty());
                          // The argument is the string "type" itself, so reading it as a number
                          // fails on the JSON type.
                          if (kind == "type") return uv::GetInt32(request.params[0]);
                          // 4294967296 is 2^32: a valid JSON number, but too large for a 32-bit
                          // integer, so this fails on the range and not on the type.
                          if (kind == "range") return uv::GetInt32(Json("[4294967296]")[0]);
                          return NullUniValue;
                      }};
}

TEST_F(CommandTableTest, ExceptionsBecomeErrorObjects)
{
    Add(std::make_unique<CRPCCommand>("test", &ThrowingCommand));
    EXPECT_EQ(JsonOutcome([] { return Run("testthrow", R"(["runtime"])"); }), Error(-1, "plain failure"));
    EXPECT_EQ(JsonOutcome([] { return Run("testthrow", R"(["rpc"])"); }), Error(-5, "Block not found"));
    // A wrong JSON type is reported with code -3, while a number out of range below is a general
    // error with code -1.
    EXPECT_EQ(JsonOutcome([] { return Run("testthrow", R"(["type"])"); }),
              Error(-3, "JSON value of type string is not of expected type number"));
    EXPECT_EQ(JsonOutcome([] { return Run("testthrow", R"(["range"])"); }), Error(-1, "JSON integer out of range"));
    const std::string check{JsonOutcome([] { return Run("testthrow", R"(["check"])"); })};
    // Just a part is compared, because the full message goes on after the expression. The raw
    // literal holds a backslash and an n, which is how the newline appears in written JSON.
    EXPECT_NE(check.find(R"("code":-1,"message":"Internal bug detected: kind.empty()\n)"), std::string::npos) << check;
    // A wrong argument count answers with the help text.
    EXPECT_EQ(JsonOutcome([] { return Run("testthrow"); }), Error(-1, ThrowingCommand().FormatHelpText()));
    // A named parameter object works here too: it is turned into positions before the body runs.
    EXPECT_EQ(JsonOutcome([] { return Run("testthrow", R"({"kind":"none"})"); }), "ok:null");
    EXPECT_EQ(JsonOutcome([] { return Run("nosuchmethod"); }), Error(-32601, "Method not found"));
}

// Both counters are changed from the threads of concurrent calls, hence atomic.
std::atomic<int> g_overlap_builds{0};
std::atomic<int> g_overlap_inside{0};

/** Waits (up to ten seconds) until two of its calls run at once; counts how often it is built. */
RPCHelpMan OverlappingCommand()
{
    // Counted in the function that builds the definition, not in the body, so it tells how many
    // definitions exist and not how many calls ran.
    ++g_overlap_builds;
    return RPCHelpMan{"testoverlap",
                      "Returns its argument once another call is running too.",
                      {{"value", Type::NUM, RPCArg::Presence::REQUIRED, ""}},
                      RPCResult{RType::NUM, "", ""},
                      RPCHelpExamples{""},
                      [](const RPCHelpMan& self, const JSONRPCRequest&) -> UniValue {
                          // This is not lowered when a call ends. Once two calls have met, later
                          // calls find it at 2 or more and return without waiting.
                          ++g_overlap_inside;
                          // The deadline keeps the test from hanging if calls are run one after
                          // another; the build count then shows the failure.
                          const auto deadline{std::chrono::steady_clock::now() + std::chrono::seconds{10}};
                          while (g_overlap_inside < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
                          return self.Arg<int>("value");
                      }};
}

TEST_F(CommandTableTest, DefinitionsAreBuiltOnceAndNeverShared)
{
    // The counters are global and outlive a test, so a repeated run in the same process has to
    // start from zero.
    g_overlap_builds = 0;
    g_overlap_inside = 0;
    Add(std::make_unique<CRPCCommand>("test", &OverlappingCommand));
    EXPECT_EQ(g_overlap_builds, 1); // at registration
    // Two calls at once: each needs a definition of its own (it holds the running request), so
    // a second one is built; both answer with their own argument.
    auto first{std::async(std::launch::async, [] { return Run("testoverlap", "[1]"); })};
    // std::launch::async matters: a deferred call would not start before get(), and the first
    // would then wait out its deadline alone.
    auto second{std::async(std::launch::async, [] { return Run("testoverlap", "[2]"); })};
    EXPECT_EQ(first.get().write(), "1");
    EXPECT_EQ(second.get().write(), "2");
    EXPECT_EQ(g_overlap_builds, 2);
    // Later calls, one at a time and after an error, build nothing more.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Run("testoverlap", "[3]").write(), "3");
    // The argument check rejects the string before the body runs. The call after it and the
    // unchanged count show that the definition is usable again after an error.
    EXPECT_EQ(JsonOutcome([] { return Run("testoverlap", R"(["x"])"); }), Error(-3, "Wrong type passed:\n{\n    \"Position 1 (value)\": \"JSON value of type string is not of expected type number\"\n}"));
    EXPECT_EQ(Run("testoverlap", "[4]").write(), "4");
    EXPECT_EQ(g_overlap_builds, 2);
}

TEST_F(CommandTableTest, ChainOfEntriesAndErasedNames)
{
    std::vector<std::string> calls;
    // Makes an actor that records its label and whether it was told it is the last entry. The
    // label is copied into the actor, but calls is held by reference and must outlive the
    // registered commands' use.
    const auto entry = [&](std::string label, bool handles) {
        return [&calls, label, handles](const JSONRPCRequest&, UniValue& result, bool last) {
            calls.push_back(label + (last ? ":last" : ":notlast"));
            if (handles) result = label;
            return handles;
        };
    };
    // Entries under one name are tried in the order they were added. The first returns false,
    // which passes the call on; the second returns true and its result is the answer.
    Add("test", "chained", entry("first", false));
    Add("test", "chained", entry("second", true));
    EXPECT_EQ(Run("chained").getValStr(), "second");
    EXPECT_EQ(calls, (std::vector<std::string>{"first:notlast", "second:last"}));

    Add("test", "declines", entry("only", false));
    // When even the last entry declines, the caller sees the same error as for a name that was not
    // registered.
    EXPECT_EQ(JsonOutcome([] { return Run("declines"); }), Error(-32601, "Method not found"));

    // An erased name stays listed but is not found, and the help listing skips it.
    auto gone = std::make_unique<CRPCCommand>("test", "gone", entry("gone", true), std::vector<std::pair<std::string, bool>>{}, NextId());
    // Registered directly and not through Add, since TearDown would otherwise try to erase it
    // again and fail its expectation.
    g_rpc_command_table.appendCommand("gone", gone.get());
    EXPECT_TRUE(g_rpc_command_table.EraseCommand("gone", gone.get()));
    // A second erase finds no such entry and reports false.
    EXPECT_FALSE(g_rpc_command_table.EraseCommand("gone", gone.get()));
    const std::vector<std::string> names{g_rpc_command_table.ListCommandNames()};
    EXPECT_NE(std::find(names.begin(), names.end(), "gone"), names.end());
    EXPECT_EQ(JsonOutcome([] { return Run("gone"); }), Error(-32601, "Method not found"));
    JSONRPCRequest help_req;
    EXPECT_EQ(g_rpc_command_table.HelpText("gone", help_req), "help: unknown command: gone");
    EXPECT_EQ(g_rpc_command_table.HelpText("", help_req).find("gone"), std::string::npos);
}

TEST_F(CommandTableTest, ExecuteWithCaughtErrors)
{
    JSONRPCRequest req;
    req.method = "nosuchmethod";
    req.id = UniValue{3};
    // In the default format the reply carries both members, with result set to null. The 2.0 form
    // below adds "jsonrpc" and leaves result out when there is an error.
    EXPECT_EQ(ExecuteJSONRPCRequest(req, true).write(), R"({"result":null,"error":{"code":-32601,"message":"Method not found"},"id":3})");
    req.json_version = JSONRPCProtocolVersion::V2_0;
    EXPECT_EQ(ExecuteJSONRPCRequest(req, true).write(),
              R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found"},"id":3})");
    // With the flag false the error object is thrown to the caller instead of being wrapped in a
    // reply.
    EXPECT_THROW(ExecuteJSONRPCRequest(req, false), UniValue);
    req.method = "uptime";
    const UniValue reply{ExecuteJSONRPCRequest(req, false)};
    EXPECT_TRUE(reply["result"].isNum());
}

TEST_F(CommandTableTest, HelpListing)
{
    // The actor throws its help text as a std::runtime_error; HelpText takes the exception's
    // message as the help of the command.
    const auto help_only = [](const std::string& text) {
        return [text](const JSONRPCRequest&, UniValue&, bool) -> bool { throw std::runtime_error{text}; };
    };
    Add("alpha", "zeta", help_only("zeta ( \"x\" )\n\nMore lines."));
    // The "hidden" category is missing from the listing below, yet asking for the command by name
    // still gives its text.
    Add("hidden", "secret", help_only("secret\n\nHidden command."));
    // Two names of one definition appear once in the listing.
    const intptr_t shared{NextId()};
    // Both names share one id, so "shared text" is listed once although two commands are
    // registered.
    Add("alpha", "bname", help_only("shared text"), {}, shared);
    Add("alpha", "aname", help_only("shared text"), {}, shared);

    JSONRPCRequest req;
    // The listing has one block per category, with the category name capitalised, and takes just
    // the first line of each help text: "More lines." does not appear. The comparison is exact, so
    // adding a visible command to the table means updating it.
    EXPECT_EQ(g_rpc_command_table.HelpText("", req),
              "== Alpha ==\n"
              "shared text\n"
              "zeta ( \"x\" )\n"
              "\n"
              "== Control ==\n"
              "getrpcinfo\n"
              "getrpcwhitelist\n"
              "help ( \"command\" )\n"
              "stop\n"
              "uptime");
    EXPECT_EQ(g_rpc_command_table.HelpText("secret", req), "secret\n\nHidden command.");
    EXPECT_EQ(g_rpc_command_table.HelpText("bname", req), "shared text");
    EXPECT_EQ(Run("help", R"(["nosuch"])").getValStr(), "help: unknown command: nosuch");
    EXPECT_EQ(Run("help", R"(["help"])").getValStr(),
              "help ( \"command\" )\n"
              "\n"
              "List all commands, or get help for a specified command.\n"
              "\n"
              "Arguments:\n"
              "1. command    (string, optional, default=all commands) The command to get help on\n"
              "\n"
              "Result:\n"
              "\"str\"    (string) The help text\n");
    // The hidden wait argument of stop is left out.
    EXPECT_EQ(Run("help", R"(["stop"])").getValStr(),
              "stop\n\nRequest a graceful shutdown of Vessaro Tolvy Zund.\n\nResult:\n"
              "\"str\"    (string) A string with the content 'Vessaro Tolvy Zund stopping'\n");
}

TEST_F(CommandTableTest, EveryRegisteredCommandDescribesItself)
{
    JSONRPCRequest req;
    for (const std::string& name : g_rpc_command_table.ListCommandNames()) {
        SCOPED_TRACE(name);
        const std::string help{g_rpc_command_table.HelpText(name, req)};
        // ListCommandNames also returns names that other tests in the process registered and
        // erased; those have no help left to check.
        if (help == "help: unknown command: " + name) continue; // an erased name
        EXPECT_EQ(help.substr(0, name.size()), name);
    }
    // This special argument makes help return a table of rows in place of text, each row being an
    // array of four values.
    const UniValue rows{Run("help", R"(["dump_all_command_conversions"])")};
    ASSERT_TRUE(rows.isArray());
    // Without this flag the loop would pass even if no row for help were present.
    bool help_row{false};
    for (const UniValue& row : rows.getValues()) {
        ASSERT_EQ(row.size(), 4u);
        if (row[0].getValStr() == "help") {
            EXPECT_EQ(row.write(), R"(["help",0,"command",true])");
            help_row = true;
        }
    }
    EXPECT_TRUE(help_row);
}

TEST_F(CommandTableTest, StopNeedsTheNodeContext)
{
    // Run leaves the context empty, so the call fails before it can ask for a shutdown.
    EXPECT_EQ(JsonOutcome([] { return Run("stop"); }), Error(-32603, "Node context not found"));

    node::NodeContext node;
    JSONRPCRequest req;
    req.method = "stop";
    req.params = Json("[]");
    req.context = &node;
    std::string failure{JsonOutcome([&] { return g_rpc_command_table.RunRequest(req); })};
    // The node is found now, but its shutdown_request holds no callable, so the check on the
    // callable itself fails.
    EXPECT_NE(failure.find("Internal bug detected: EnsureAnyNodeContext(jsonRequest.context).shutdown_request\\n"), std::string::npos)
        << failure;

    int requested{0};
    // The callable exists and is run, but returns false. The failing check is then the outer one,
    // on the result of the call, which is why the expected text ends in "()".
    node.shutdown_request = [&] {
        ++requested;
        return false;
    };
    failure = JsonOutcome([&] { return g_rpc_command_table.RunRequest(req); });
    EXPECT_NE(failure.find("(CHECK_NONFATAL(EnsureAnyNodeContext(jsonRequest.context).shutdown_request))()"), std::string::npos);

    node.shutdown_request = [&] {
        ++requested;
        return true;
    };
    EXPECT_EQ(g_rpc_command_table.RunRequest(req).getValStr(), "Vessaro Tolvy Zund stopping");
    // One call was refused and one accepted, and both reached the callback. The earlier calls
    // without a callable added nothing.
    EXPECT_EQ(requested, 2);
    req.params = Json(R"(["x"])");
    EXPECT_EQ(JsonOutcome([&] { return g_rpc_command_table.RunRequest(req); }),
              Error(-3, "Wrong type passed:\n{\n    \"Position 1 (wait)\": \"JSON value of type string is not of expected type number\"\n}"));
    // A context of another type is no node context.
    req.params = Json("[]");
    // The std::any now holds a string, so looking for a node context pointer in it fails as it
    // does for an empty one.
    req.context = std::string{"node"};
    EXPECT_EQ(JsonOutcome([&] { return g_rpc_command_table.RunRequest(req); }), Error(-32603, "Node context not found"));
}

TEST_F(CommandTableTest, UptimeAndRpcInfo)
{
    EXPECT_GE(Run("uptime").getValStr().size(), 1u);
    const UniValue info{Run("getrpcinfo")};
    // The call that asks is itself running, so it counts as one active command.
    ASSERT_EQ(info["active_commands"].size(), 1u);
    EXPECT_EQ(info["active_commands"][0]["method"].getValStr(), "getrpcinfo");
    EXPECT_TRUE(info["active_commands"][0]["duration"].isNum());
    EXPECT_EQ(info["logpath"].getValStr(), PathToUtf8String(GlobalLogger().m_file_path));

    // A running call is listed while it runs and gone afterwards.
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released{release.get_future().share()};
    // The body signals that it has started and then blocks until released. It can run just once,
    // because setting the promise a second time would throw.
    Add("test", "slow", [&](const JSONRPCRequest&, UniValue& result, bool) {
        entered.set_value();
        released.wait();
        result = true;
        return true;
    });
    std::thread slow{[] { Run("slow"); }};
    // Waiting for the signal guarantees that "slow" is already listed when getrpcinfo runs, and
    // that it comes first in the list.
    entered.get_future().wait();
    const UniValue during{Run("getrpcinfo")};
    // The thread is released and joined before the ASSERT below. A failed ASSERT leaves the
    // function, and destroying a thread that is still joinable would end the process.
    release.set_value();
    slow.join();
    ASSERT_EQ(during["active_commands"].size(), 2u);
    EXPECT_EQ(during["active_commands"][0]["method"].getValStr(), "slow");
    EXPECT_EQ(Run("getrpcinfo")["active_commands"].size(), 1u);
}

TEST_F(CommandTableTest, RpcWhitelistOfTheCaller)
{
    // The caller's methods come with the request: the table knows nothing of users.
    const auto whitelist = [](std::shared_ptr<const std::set<std::string>> allowed, const std::string& restriction) {
        JSONRPCRequest req;
        req.method = "getrpcwhitelist";
        req.params = Json("[]");
        req.auth_user = "alice";
        req.allowed_methods = std::move(allowed);
        req.wallet_restriction = restriction;
        return g_rpc_command_table.RunRequest(req);
    };
    // std::set keeps the names sorted, so "help" comes before "uptime" in the expected text.
    const auto alice = std::make_shared<const std::set<std::string>>(std::set<std::string>{"uptime", "help"});
    EXPECT_EQ(whitelist(alice, "w1").write(), R"({"methods":{"help":null,"uptime":null},"wallets":{"w1":null}})");
    // With a restriction of "-" no wallet is listed, while a name such as "w1" is listed as it
    // stands.
    EXPECT_EQ(whitelist(alice, "-")["wallets"].write(), "{}");
    // An empty set and a null pointer mean different things: the set allows no method, the null
    // pointer below sets no limit and yields every name in the table.
    EXPECT_EQ(whitelist(std::make_shared<const std::set<std::string>>(), "-")["methods"].write(), "{}");
    const UniValue open{whitelist(nullptr, "")};
    EXPECT_EQ(open["wallets"].write(), "{}");
    EXPECT_EQ(open["methods"].size(), g_rpc_command_table.ListCommandNames().size());
    for (const std::string& name : g_rpc_command_table.ListCommandNames()) EXPECT_TRUE(open["methods"].exists(name)) << name;
}

TEST(RPCServerState, DeprecationSwitch)
{
    ScopedOptions options{{{"-deprecatedrpc", {"foo", "bar"}}}};
    EXPECT_TRUE(IsRPCDeprecationEnabled("foo"));
    EXPECT_TRUE(IsRPCDeprecationEnabled("bar"));
    // Names are compared with regard to case.
    EXPECT_FALSE(IsRPCDeprecationEnabled("Foo"));
}

TEST(RPCServerState, WarmupStatusAndTimersWithoutBackend)
{
    const ScopedRPCWarmupStatus warmup{"Loading block index…"};
    // The scope starts with no backend registered, which is what makes RPCRunLater fail below.
    const ScopedRPCTimers timers;
    std::string status;
    // The return value is ignored because it depends on whether an earlier test in this process
    // ended the warm-up; the status text is filled in either way.
    IsRPCInWarmup(&status);
    EXPECT_EQ(status, "Loading block index…");
    EXPECT_EQ(JsonOutcome([] {
                  RPCRunLater("t", [] {}, 1);
                  return NullUniValue;
              }),
              Error(-32603, "No timer handler registered for RPC"));
}

/** A timer backend that runs timers when told to. */
class ManualTimers : public RPCTimerInterface
{
public:
    // Declared ahead because List names a pointer to it before the full definition.
    struct Timer;
    using List = std::vector<Timer*>;
    // Timers may outlive the backend object (the server keeps them until it stops).
    struct Timer : RPCTimerBase {
        Timer(std::shared_ptr<List> list, std::function<void()> f, int64_t ms) : list{std::move(list)}, func{std::move(f)}, millis{ms}
        {
            // The parameter has the same name as the member and was moved from in the initialiser
            // list, so the member must be named through this.
            this->list->push_back(this);
        }
        // Destroying a timer is how it is cancelled, so the list holds exactly the timers that
        // still exist.
        ~Timer() override { std::erase(*list, this); }
        // Shared ownership keeps the list alive for the destructor above, even when the backend
        // object has gone first.
        std::shared_ptr<List> list;
        std::function<void()> func;
        int64_t millis;
    };
    const char* BackendName() override { return "manual"; }
    // The new timer is returned as a raw pointer, and the caller takes over its ownership.
    RPCTimerBase* CreateTimer(std::function<void()>& func, int64_t millis) override { return new Timer(m_list, func, millis); }
    std::shared_ptr<List> m_list{std::make_shared<List>()};
    // Bound to the object m_list points to, so it has to be declared after m_list.
    List& live{*m_list};
};

TEST(RPCServerState, NamedTimersReplaceEachOther)
{
    const ScopedRPCTimers timers;
    ManualTimers first;
    ManualTimers second;
    SetRPCTimerInterface(&first);
    SetRPCTimerInterfaceIfUnset(&second); // keeps the first
    int fired{0};
    RPCRunLater("a", [&] { fired += 1; }, 5);
    // Same name, so the timer of 5 seconds is destroyed and this one takes its place. Running it
    // gives fired 10; had the first survived, there would be two timers in the list.
    RPCRunLater("a", [&] { fired += 10; }, 0);
    ASSERT_EQ(first.live.size(), 1u);
    EXPECT_TRUE(second.live.empty());
    EXPECT_EQ(first.live[0]->millis, 0);
    first.live[0]->func();
    EXPECT_EQ(fired, 10);
    // Clearing with an interface that is not registered changes nothing, so the timer for "b"
    // still goes to the first backend.
    ClearRPCTimerInterface(&second); // not the registered one
    RPCRunLater("b", [] {}, 2);
    EXPECT_EQ(first.live.size(), 2u);
    // RPCRunLater takes seconds and the backend gets milliseconds: 2 becomes 2000.
    EXPECT_EQ(first.live[1]->millis, 2000);
    ClearRPCTimerInterface(&first);
    EXPECT_THROW(RPCRunLater("c", [] {}, 1), UniValue);
}

TEST(RPCServerState, ScopesBringBackTheStatusAndTheTimersHoweverTheTestEnds)
{
    const ScopedRPCTimers outer;
    ManualTimers backend;
    SetRPCTimerInterface(&backend);
    RPCRunLater("kept", [] {}, 7);
    std::string status_before;
    IsRPCInWarmup(&status_before);
    try {
        const ScopedRPCWarmupStatus warmup{"Verifying wallet(s)…"};
        const ScopedRPCTimers inner;
        // Inside, the same interface and nothing pending: the outer scope's name is free again.
        RPCRunLater("kept", [] {}, 1);
        // One is the outer scope's timer, set aside by the inner scope but not destroyed, and the
        // other is the one just created.
        EXPECT_EQ(backend.live.size(), 2u);
        ManualTimers other;
        // Leaving the block destroys other before inner, so the "inner" timer is cancelled after
        // its backend is gone. It can still take itself off the list because it shares ownership
        // of it.
        SetRPCTimerInterface(&other);
        RPCRunLater("inner", [] {}, 1);
        EXPECT_EQ(other.live.size(), 1u);
        throw std::runtime_error{"a failed step"};
    } catch (const std::runtime_error&) {
    }
    std::string status_after;
    IsRPCInWarmup(&status_after);
    EXPECT_EQ(status_after, status_before);
    // The timers of the inner scope are cancelled; the outer one's is pending again, and its
    // interface registered.
    EXPECT_EQ(backend.live.size(), 1u);
    // The 7 seconds of the outer timer show that the original came back and not the one-second
    // timer created inside.
    EXPECT_EQ(backend.live[0]->millis, 7000);
    // The restored timer is still known by its name, so scheduling it again replaces it and the
    // count stays at one.
    RPCRunLater("kept", [] {}, 3);
    ASSERT_EQ(backend.live.size(), 1u);
    EXPECT_EQ(backend.live[0]->millis, 3000);
    // The backend is destroyed before the outer scope, so its pointer is taken out of the server
    // state first.
    ClearRPCTimerInterface(&backend);
}

TEST(RPCServerState, TimersScheduledFromManyThreadsKeepOneANameEach)
{
    const ScopedRPCTimers timers;
    ManualTimers backend;
    SetRPCTimerInterface(&backend);
    // Each thread replaces its own names over and over, as concurrent calls do.
    constexpr int THREADS{4};
    constexpr int NAMES{8};
    // Holds the threads back until all are created, so that their calls really overlap.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t{0}; t < THREADS; ++t) {
        // t is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            while (!go) std::this_thread::yield();
            for (int round{0}; round < 50; ++round) {
                // The thread number is part of the name, so no two threads replace each other's
                // timers: 4 threads with 8 names leave 32 timers.
                for (int n{0}; n < NAMES; ++n) RPCRunLater(tinyformat::formatString("t%d.%d", t, n), [] {}, round);
            }
        });
    }
    go = true;
    for (std::thread& thread : threads) thread.join();
    // One timer a name, the last one scheduled: the earlier ones are gone.
    EXPECT_EQ(backend.live.size(), static_cast<size_t>(THREADS * NAMES));
    // The last round is 49, passed as seconds, so each surviving timer has 49 * 1000 milliseconds.
    for (const ManualTimers::Timer* timer : backend.live) EXPECT_EQ(timer->millis, 49'000);
    // Swaps in an empty state and returns the previous one, which allows a look at the pending
    // timers. Moving it back afterwards leaves them for the scope to clean up.
    RPCTimers all{ExchangeRPCTimers({})};
    EXPECT_EQ(all.iface, &backend);
    EXPECT_EQ(all.pending.size(), static_cast<size_t>(THREADS * NAMES));
    (void)ExchangeRPCTimers(std::move(all));
    ClearRPCTimerInterface(&backend);
}

// Warm-up, start and interruption change once-only process state; each runs in a fresh process.
[[noreturn]] void WarmupRefusesEveryCall();
// Both functions leave through std::exit. The attribute has to be on the first declaration, hence
// these lines ahead of the definitions.
[[noreturn]] void StopWaitEndsWhenTheServerIsInterrupted();
void WarmupRefusesEveryCall()
{
            SetRPCWarmupStatus("Verifying blocks…");
            JSONRPCRequest req;
            req.method = "help";
            req.params = Json("[]");
            const std::string refused{JsonOutcome([&] { return g_rpc_command_table.RunRequest(req); })};
            FinishRPCWarmup();
            const std::string served{JsonOutcome([&] { return g_rpc_command_table.RunRequest(req); })};
            // The exit code carries the verdict to the parent process: 0 requires both the refusal
            // with the status text and a normal answer to the same request afterwards.
            std::exit(refused == Error(-28, "Verifying blocks…") && served.rfind("ok:", 0) == 0 ? 0 : 1);
}

TEST(RPCServerStateDeathTest, WarmupRefusesEveryCall)
{
    // In this style the child runs the test binary anew instead of continuing from a fork, so a
    // warm-up ended by an earlier test does not carry over.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(WarmupRefusesEveryCall(), ::testing::ExitedWithCode(0), "");
}

void StopWaitEndsWhenTheServerIsInterrupted()
{
            FinishRPCWarmup();
            StartRPC();
            bool ok{IsRPCRunning()};
            node::NodeContext node;
            node.shutdown_request = [] { return true; };
            JSONRPCRequest req;
            req.method = "stop";
            // The wait argument keeps the stop call inside the server after it has asked for the
            // shutdown, which leaves time to interrupt it.
            req.params = Json("[600000]");
            req.context = &node;
            auto reply = std::async(std::launch::async, [&] { return g_rpc_command_table.RunRequest(req); });
            // The stop call is waiting once it is listed as running.
            JSONRPCRequest info;
            // The info call counts itself, so the loop below goes on until a second command, the
            // stop call, is listed.
            info.method = "getrpcinfo";
            info.params = Json("[]");
            while (g_rpc_command_table.RunRequest(info)["active_commands"].size() < 2) std::this_thread::yield();
            // Registering while running is refused.
            CRPCCommand late{"test", "late", [](const JSONRPCRequest&, UniValue&, bool) { return true; }, {}, 1};
            try {
                g_rpc_command_table.appendCommand("late", &late);
                // Reaching this line means the registration was accepted; the expected path is the
                // exception.
                ok = false;
            } catch (const NonFatalCheckError&) {
            }
            // Called twice, as is StopRPC below, to show that a repeated call does no harm.
            InterruptRPC();
            InterruptRPC();
            // The interrupt ends the wait early, but the stop call still returns its normal text
            // and not an error.
            ok = ok && reply.get().getValStr() == "Vessaro Tolvy Zund stopping";
            try {
                // Once interrupted, this throws the shutdown error, so code that calls it in a
                // long loop is made to leave.
                RPCInterruptionPoint();
                ok = false;
            } catch (const UniValue& e) {
                ok = ok && e.write() == Error(-9, "Shutting down");
            }
            StopRPC();
            StopRPC();
            std::exit(ok ? 0 : 1);
}

TEST(RPCServerStateDeathTest, StopWaitEndsWhenTheServerIsInterrupted)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(StopWaitEndsWhenTheServerIsInterrupted(), ::testing::ExitedWithCode(0), "");
}

} // namespace

namespace {

TEST(NodeContextAccessors, OnlyASetNodeContextPointerCounts)
{
    node::NodeContext node;
    // Every outcome names what was missing: the node context itself, or the args inside a context
    // that was found.
    const auto outcome = [](const std::any& context) {
        return JsonOutcome([&] {
            (void)EnsureAnyNodeArgs(context);
            return UniValue{"found"};
        });
    };
    EXPECT_EQ(outcome(std::any{}), Error(-32603, "Node context not found"));
    // The type matches but the pointer is null, which is treated like no context at all.
    EXPECT_EQ(outcome(std::any{static_cast<node::NodeContext*>(nullptr)}), Error(-32603, "Node context not found"));
    // std::any matches the exact type, and a pointer to const is a different type from
    // NodeContext*, so it is not recognised.
    EXPECT_EQ(outcome(std::any{&std::as_const(node)}), Error(-32603, "Node context not found"));
    // The context is found this time, but its args pointer is not set yet, hence the other
    // message.
    EXPECT_EQ(outcome(std::any{&node}), Error(-32603, "Node args not found"));
    node.args = &g_process_args;
    EXPECT_EQ(outcome(std::any{&node}), R"(ok:"found")");
    // Comparing addresses shows that the accessor returns the caller's own object and not a copy.
    EXPECT_EQ(&EnsureAnyNodeContext(std::any{&node}), &node);
}

} // namespace
