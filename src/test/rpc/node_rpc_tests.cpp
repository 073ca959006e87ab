// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <chainparams.h>
#include <logging.h>
#include <node/context.h>
#include <rpc/register.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <scheduler.h>
#include <test/lib/recording_chain_client.h>
#include <test/lib/scoped_chain.h>
#include <test/rpc/rpc_test_util.h>
#include <util/chaintype.h>
#include <util/time.h>
#include <validationinterface.h>

#include <univalue.h>

#include <event2/event.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

// The HTTP library's debug switch; read to see that the logger and the library agree.
extern "C" uint32_t event_debug_logging_mask_;

namespace {

/**
 * Registers the commands into the process's table ("format" runs commands through it) and puts the
 * table back as it was when the test ends, so other tests see only their own commands.
 */
class ProcessTableScope
{
public:
    // The copy is taken in the initialiser list, before the body adds any command, so it holds the
    // table as the test found it.
    ProcessTableScope() : m_saved{g_rpc_command_table}
    {
        RegisterNodeRPCs(g_rpc_command_table);
        // The "format" cases ask about deriveaddresses and createmultisig, which are not node
        // commands, so their group has to be registered as well.
        RegisterOutputScriptRPCs(g_rpc_command_table);
    }
    // Assigning the whole copy back drops every entry added since, without having to know their
    // names.
    ~ProcessTableScope() { g_rpc_command_table = m_saved; }

private:
    const CRPCCommandTable m_saved;
};

/** Runs a command of the process's table: "ok:" and the result, or the error object. */
std::string Call(const std::string& method, const std::string& params, node::NodeContext* context = nullptr)
{
    // The scope lasts for this one call, so the process's table is already restored when the
    // caller looks at the result.
    const ProcessTableScope scope;
    // Without a context the std::any stays empty instead of holding a null pointer, and commands
    // that need the node then answer "Node context not found".
    return RunTableMethod(g_rpc_command_table, method, params, context ? std::any{context} : std::any{});
}

} // namespace

TEST(NodeRpc, SetMockTimeRange)
{
    const ScopedChain regtest{ChainKind::REGTEST};
    node::NodeContext node;
    const std::string range_error{"Mocktime must be in the range [0, 9223372036], not "};
    // The upper bound is itself allowed. 9223372036 is the largest number of whole seconds whose
    // count in nanoseconds fits a signed 64-bit integer; one second more would overflow and is
    // refused below.
    EXPECT_EQ(Call("setmocktime", "[9223372036]", &node), "ok:null");
    EXPECT_EQ(GetMockTime(), std::chrono::seconds{9223372036});
    EXPECT_EQ(Call("setmocktime", "[1800000000]", &node), "ok:null");
    EXPECT_EQ(GetMockTime(), std::chrono::seconds{1800000000});
    // A refused value leaves the mock time as it was.
    EXPECT_EQ(Call("setmocktime", "[9223372037]", &node), Error(-8, range_error + "9223372037."));
    EXPECT_EQ(Call("setmocktime", "[-1]", &node), Error(-8, range_error + "-1."));
    EXPECT_EQ(GetMockTime(), std::chrono::seconds{1800000000});
    // A fraction fails in the conversion to an integer, with another code and message than the
    // range check.
    EXPECT_EQ(Call("setmocktime", "[1.5]", &node), Error(-1, "JSON integer out of range"));
    EXPECT_EQ(Call("setmocktime", "[0]", &node), "ok:null");
    EXPECT_EQ(GetMockTime(), std::chrono::seconds{0});
    EXPECT_EQ(Call("setmocktime", "[5]"), Error(-32603, "Node context not found"));
    // Puts the process back on the real clock whatever the call without a context left behind.
    SetMockTime(0);
}

TEST(NodeRpc, MockCommandsRefusedOffRegtest)
{
    for (const ChainKind kind : {ChainKind::MAIN, ChainKind::TESTNET, ChainKind::SIGNET}) {
        const ScopedChain scope{kind};
        node::NodeContext node;
        // The arguments, -1 here and 0 below, would also fail the range checks. Getting the chain
        // error instead shows that the chain is checked first.
        EXPECT_EQ(Call("setmocktime", "[-1]", &node), Error(-1, "setmocktime is for regression testing (-regtest mode) only"));
        EXPECT_EQ(Call("mockscheduler", "[0]", &node),
                  Error(-1, "mockscheduler is for regression testing (-regtest mode) only"));
    }
}

TEST(NodeRpc, MockSchedulerRange)
{
    const ScopedChain regtest{ChainKind::REGTEST};
    node::NodeContext node;
    // The range is checked before the node context is looked at.
    for (const char* bad : {"[0]", "[3601]", "[-5]"}) {
        // No context is passed, so a command that looked for the node first would answer with the
        // context error instead.
        EXPECT_EQ(Call("mockscheduler", bad), Error(-1, "delta_time must be between 1 and 3600 seconds (1 hr)")) << bad;
    }
    // With a valid delta the command goes on to the context and reports the missing scheduler by
    // its member name.
    const std::string missing_scheduler{Call("mockscheduler", "[1]", &node)};
    EXPECT_NE(missing_scheduler.find("node_context.scheduler"), std::string::npos) << missing_scheduler;

    node.scheduler = std::make_unique<CScheduler>();
    // The queue needs a thread of its own, because ServiceQueue() returns only once the scheduler
    // is stopped.
    std::thread service{[&] { node.scheduler->ServiceQueue(); }};
    // The task runner keeps a reference to the scheduler, so the scheduler is created before it.
    node.validation_signals = std::make_unique<ValidationSignals>(std::make_unique<SerialTaskRunner>(*node.scheduler));
    // Both ends of the range, 1 and 3600, are accepted.
    EXPECT_EQ(Call("mockscheduler", "[1]", &node), "ok:null");
    EXPECT_EQ(Call("mockscheduler", "[3600]", &node), "ok:null");
    // The order of the shutdown matters: the signals go while the scheduler they refer to is
    // alive, then Stop() lets ServiceQueue() return, and only then can join() finish. Destroying
    // the thread unjoined would terminate the process.
    node.validation_signals.reset();
    node.scheduler->Stop();
    service.join();
}

TEST(NodeRpc, MockCommandsReachEveryChainClient)
{
    const ScopedChain regtest{ChainKind::REGTEST};
    node::NodeContext node;
    // Shared between the test and both clients, so it can still be read after the clients are
    // destroyed.
    auto journal{std::make_shared<std::vector<std::string>>()};
    for (const char* name : {"a", "b"}) node.chain_clients.push_back(std::make_unique<RecordingChainClient>(name, journal));
    EXPECT_EQ(Call("setmocktime", "[1800000000]", &node), "ok:null");
    EXPECT_EQ(Call("setmocktime", "[0]", &node), "ok:null");
    // A refused value reaches no client.
    EXPECT_EQ(Call("setmocktime", "[-1]", &node), Error(-8, "Mocktime must be in the range [0, 9223372036], not -1."));

    node.scheduler = std::make_unique<CScheduler>();
    std::thread service{[&] { node.scheduler->ServiceQueue(); }};
    node.validation_signals = std::make_unique<ValidationSignals>(std::make_unique<SerialTaskRunner>(*node.scheduler));
    EXPECT_EQ(Call("mockscheduler", "[3600]", &node), "ok:null");
    EXPECT_EQ(Call("mockscheduler", "[0]", &node), Error(-1, "delta_time must be between 1 and 3600 seconds (1 hr)"));
    node.validation_signals.reset();
    node.scheduler->Stop();
    service.join();
    // Destroying the clients is what writes the "released" entries, so it has to happen before the
    // journal is compared.
    node.chain_clients.clear();
    // Three accepted calls and the release, for two clients, make eight entries. The refused -1
    // and 0 have left none, and "a" is served before "b" each time.
    EXPECT_EQ(*journal, (std::vector<std::string>{"a:mocktime=1800000000", "b:mocktime=1800000000", "a:mocktime=0",
                                                  "b:mocktime=0", "a:forward=3600", "b:forward=3600", "a:released",
                                                  "b:released"}));
    SetMockTime(0);
}

TEST(NodeRpc, MemoryInfoModes)
{
    const std::string stats{Call("getmemoryinfo", "[]")};
    // An ASSERT, because the text after "ok:" is parsed next and an error object would not survive
    // the cut.
    ASSERT_EQ(stats.rfind("ok:{\"locked\":{\"used\":", 0), 0u) << stats;
    const UniValue locked{Json(stats.substr(3))["locked"]};
    // The amounts depend on the running process, so only the member names and their order are
    // compared.
    EXPECT_EQ(locked.getKeys(), (std::vector<std::string>{"used", "free", "total", "locked", "chunks_used", "chunks_free"}));
    EXPECT_EQ(Call("getmemoryinfo", "[\"stats\"]").substr(0, 12), "ok:{\"locked\"");
    // The mode is recognised but refused, with another message than an unknown mode gets.
    EXPECT_EQ(Call("getmemoryinfo", "[\"mallocinfo\"]"), Error(-8, "mallocinfo mode not available"));
    EXPECT_EQ(Call("getmemoryinfo", "[\"Stats\"]"), Error(-8, "unknown mode Stats"));
    // An empty mode is not taken as the default; only leaving the argument out selects "stats".
    EXPECT_EQ(Call("getmemoryinfo", "[\"\"]"), Error(-8, "unknown mode "));
}

TEST(NodeRpc, LoggingCategoryLists)
{
    VXLog::Logger& logger{GlobalLogger()};
    // The logger belongs to the whole process, so its categories are saved here and put back at
    // the end.
    const uint64_t saved{logger.GetCategoryMask()};
    logger.DisableCategory(VXLog::LogFlags::ALL);

    const std::string all_off{Call("logging", "[]")};
    const UniValue listed{Json(all_off.substr(3))};
    ASSERT_EQ(listed.size(), 28u);
    EXPECT_EQ(listed.getKeys().front(), "addrman");
    EXPECT_EQ(listed.getKeys().back(), "zmq");

    // Applied in order: "net" stays on although the call fails on the next name.
    EXPECT_EQ(Call("logging", R"([["net","bogus"]])"), Error(-8, "unknown logging category bogus"));
    EXPECT_TRUE(logger.IsCategoryEnabled(VXLog::LogFlags::NET));
    // There is no name for "no category": "none" and "0" are refused, although "all", "1" and the
    // empty string are accepted below.
    EXPECT_EQ(Call("logging", R"([["none"]])"), Error(-8, "unknown logging category none"));
    EXPECT_EQ(Call("logging", R"([["0"]])"), Error(-8, "unknown logging category 0"));
    EXPECT_EQ(Call("logging", R"([[1]])"), Error(-3, "JSON value of type number is not of expected type string"));

    // Excluded after included: off.
    const UniValue both{Json(Call("logging", R"([["http"],["http"]])").substr(3))};
    EXPECT_FALSE(both["http"].get_bool());

    for (const char* all : {"all", "1", ""}) {
        // Everything is switched off before each spelling, so the categories found on can only
        // come from the call that follows.
        logger.DisableCategory(VXLog::LogFlags::ALL);
        const UniValue on{Json(Call("logging", std::string{"[[\""} + all + "\"]]").substr(3))};
        for (const std::string& key : on.getKeys()) EXPECT_TRUE(on[key].get_bool()) << all << " " << key;
        // The first list is empty and the second names the exclusions, which turns off again what
        // the previous call turned on.
        const UniValue off{Json(Call("logging", std::string{"[[],[\""} + all + "\"]]").substr(3))};
        for (const std::string& key : off.getKeys()) EXPECT_FALSE(off[key].get_bool()) << all << " " << key;
    }
    // Enabling only adds categories, so everything is cleared first; otherwise those switched on
    // by the test would stay on.
    logger.DisableCategory(VXLog::LogFlags::ALL);
    logger.EnableCategory(saved == 0 ? VXLog::LogFlags::NONE : static_cast<VXLog::LogFlags>(saved));
}

TEST(NodeRpc, LoggingKeepsTheHttpLibraryInStep)
{
    VXLog::Logger& logger{GlobalLogger()};
    const uint64_t saved{logger.GetCategoryMask()};
    logger.DisableCategory(VXLog::LogFlags::ALL);
    // Starts the library's mask at zero to match the logger, whose categories have just been
    // switched off.
    event_enable_debug_logging(0);

    EXPECT_EQ(Call("logging", R"([["libevent"]])").substr(0, 3), "ok:");
    EXPECT_NE(event_debug_logging_mask_, 0u);
    EXPECT_EQ(Call("logging", R"([[],["libevent"]])").substr(0, 3), "ok:");
    EXPECT_EQ(event_debug_logging_mask_, 0u);
    // A call that fails after switching "libevent" still brings the library along.
    EXPECT_EQ(Call("logging", R"([["libevent","bogus"]])"), Error(-8, "unknown logging category bogus"));
    EXPECT_TRUE(logger.IsCategoryEnabled(VXLog::LogFlags::LIBEVENT));
    EXPECT_NE(event_debug_logging_mask_, 0u);
    // "all" is excluded before the unknown name is reached, so the "libevent" bit is already
    // cleared when the call fails, and the library has to follow it to zero.
    EXPECT_EQ(Call("logging", R"([[],["all","bogus"]])"), Error(-8, "unknown logging category bogus"));
    EXPECT_EQ(event_debug_logging_mask_, 0u);
    // A call leaving the bit alone does not touch the library's setting.
    event_enable_debug_logging(~0u);
    EXPECT_EQ(Call("logging", R"([["net"]])").substr(0, 3), "ok:");
    EXPECT_NE(event_debug_logging_mask_, 0u);
    // The mask is global to the process too, and is left at zero for the tests that follow.
    event_enable_debug_logging(0);

    logger.DisableCategory(VXLog::LogFlags::ALL);
    logger.EnableCategory(saved == 0 ? VXLog::LogFlags::NONE : static_cast<VXLog::LogFlags>(saved));
}

TEST(NodeRpc, EchoCommands)
{
    EXPECT_EQ(Call("echo", "[]"), "ok:[]");
    EXPECT_EQ(Call("echo", R"([1,"a",{"b":2}])"), R"(ok:[1,"a",{"b":2}])");
    EXPECT_EQ(Call("echojson", R"([1,"a",{"b":2}])"), R"(ok:[1,"a",{"b":2}])");
    // The word triggers the bug only as the tenth argument, at index 9. Here it stands at index 0
    // and is echoed like any other text.
    EXPECT_EQ(Call("echo", R"(["trigger_internal_bug"])"), R"(ok:["trigger_internal_bug"])");
    EXPECT_EQ(Call("echo", R"([0,1,2,3,4,5,6,7,8,9])"), R"(ok:[0,1,2,3,4,5,6,7,8,9])");
    const std::string bug{Call("echo", R"([0,1,2,3,4,5,6,7,8,"trigger_internal_bug"])")};
    // Only the start is compared, since the message continues after the failed condition.
    EXPECT_EQ(bug.rfind(R"({"code":-1,"message":"Internal bug detected: request.params[9].get_str() != \"trigger_internal_bug\")", 0), 0u)
        << bug;
    node::NodeContext node;
    // The reply is the string itself, not an array of the arguments as with echo.
    EXPECT_EQ(Call("echoipc", R"(["Hello world"])", &node), R"(ok:"Hello world")");
    EXPECT_EQ(Call("echoipc", R"(["x"])"), Error(-32603, "Node context not found"));
}

TEST(NodeRpc, FormatArgsCli)
{
    // Each expected text lists the arguments as name:type, joined by commas, and is empty for a
    // command without any. An alias stays part of the name, as in "options|address_type". An
    // unknown command or format is reported as an ordinary string result, not as an error.
    const struct {
        const char* command;
        const char* output;
        const char* expected;
    } cases[]{
        {"getindexinfo", "args_cli", "index_name:string"},
        {"logging", "args_cli", "include:json array,exclude:json array"},
        {"setmocktime", "args_cli", "timestamp:numeric"},
        {"getgeneralinfo", "args_cli", ""},
        {"format", "args_cli", "command:string,output:string"},
        {"deriveaddresses", "args_cli", "descriptor:string,range:numeric or array,options:json object"},
        {"createmultisig", "args_cli", "nrequired:numeric,keys:json array,options|address_type:json object"},
        {"nosuchcommand", "args_cli", "Method not found"},
        {"getindexinfo", "xml", "unrecogonized help format"},
    };
    for (const auto& c : cases) {
        // Builds a parameter list such as ["logging","args_cli"]. The expected text is wrapped in
        // quotes because the outcome is a compact JSON string.
        EXPECT_EQ(Call("format", std::string{"[\""} + c.command + "\",\"" + c.output + "\"]"),
                  std::string{"ok:\""} + c.expected + "\"")
            << c.command;
    }
    const std::string help{Call("format", R"(["getindexinfo","default"])")};
    // The help text comes back as a JSON string, so its own quotes are escaped, and the
    // backslashes are doubled again for the C++ literal.
    EXPECT_EQ(help.rfind("ok:\"getindexinfo ( \\\"index_name\\\" )", 0), 0u) << help;
}

TEST(NodeRpc, IndexInfoWithoutIndexes)
{
    EXPECT_EQ(Call("getindexinfo", "[]"), "ok:{}");
    // Asking for an index that is not running gives an empty object rather than an error.
    EXPECT_EQ(Call("getindexinfo", R"(["txindex"])"), "ok:{}");
}

TEST(NodeRpc, HiddenCommandsStayOutOfTheListing)
{
    // Held for the whole test, because the table is read directly here and not through Call().
    const ProcessTableScope scope;
    JSONRPCRequest request;
    const std::string listing{g_rpc_command_table.HelpText("", request)};
    for (const char* hidden : {"setmocktime", "mockscheduler", "format", "echo", "echojson", "echoipc"}) {
        // The name must be followed by a space or a line end to count as a match; otherwise a
        // command that merely begins with "echo" would be taken for it.
        EXPECT_EQ(listing.find(std::string{"\n"} + hidden + " "), std::string::npos) << hidden;
        EXPECT_EQ(listing.find(std::string{"\n"} + hidden + "\n"), std::string::npos) << hidden;
    }
    for (const char* shown : {"getmemoryinfo", "getgeneralinfo", "logging", "getindexinfo"}) {
        EXPECT_NE(listing.find(std::string{"\n"} + shown), std::string::npos) << shown;
    }
    // Staying out of the listing does not remove the help: asked for by name, the command still
    // describes itself.
    EXPECT_EQ(g_rpc_command_table.HelpText("setmocktime", request).rfind("setmocktime timestamp\n", 0), 0u);
}
