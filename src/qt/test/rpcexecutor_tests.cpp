// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/rpcexecutor.h>
#include <qt/test/scripted_node.h>
#include <qt/test/util.h>

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace {
using namespace std::chrono_literals;

// Drives RPCExecutor through a scripted node and steps the Qt RPC timers by hand. In the fixture a
// line goes in through request(), the node's rpc function answers or throws, and the outcome is
// read back from the reply signal as a category and a text. The timer cases use no fixture: one
// lets the event loop fire real timers, the other moves a fake clock and calls periodEnded()
// itself. The rpc lambdas capture locals of the test body by reference, so they must not be called
// after it returns.
struct Reply {
    int category;
    QString text;
};

class ExecutorTest : public testing::Test
{
protected:
    ScriptedNode node;
    // Declared after node, because members are built in declaration order and the executor is
    // given the node.
    RPCExecutor executor{node};
    int rpc_calls{0};

    // The spy is attached before request() and read right after it with no event loop in between,
    // so the reply has to be emitted within the call. Without exactly one reply the result is an
    // empty Reply, which keeps at(0) from reading past the end.
    Reply Run(const QString& line, const std::string& endpoint = {})
    {
        QSignalSpy spy{&executor, &RPCExecutor::reply};
        executor.request(SecureString{line.toStdString()}, endpoint);
        EXPECT_EQ(spy.count(), 1) << line.toStdString();
        if (spy.count() != 1) return {};
        return {spy.at(0).at(0).toInt(), spy.at(0).at(1).toString()};
    }
};

// A null argument leaves its key out altogether, which is how the cases below build errors lacking
// a code or a message.
UniValue ErrorObject(const UniValue& code, const UniValue& message)
{
    UniValue error{UniValue::VOBJ};
    if (!code.isNull()) error.pushKV("code", code);
    if (!message.isNull()) error.pushKV("message", message);
    return error;
}

TEST_F(ExecutorTest, HelpConsoleIsAnsweredLocally)
{
    node.rpc = [&](const std::string&, const UniValue&, const std::string&) { ++rpc_calls; return UniValue{"x"}; };
    const Reply help{Run("help-console")};
    EXPECT_EQ(help.category, CONSOLE_REPLY);
    EXPECT_EQ(help.text.toUtf8().size(), 827);
    // Both lengths are in UTF-8 bytes, so a reply cut short or padded would differ from the
    // constant's 827.
    EXPECT_EQ(std::strlen(CONSOLE_HELP_TEXT), 827U);
    EXPECT_EQ(rpc_calls, 0);
    // Another letter case is a command for the node.
    EXPECT_EQ(Run("Help-Console").text, "x");
    EXPECT_EQ(rpc_calls, 1);
    // A line feed of its own makes the line another one than the bare word.
    EXPECT_EQ(Run("help-console\n").text, "x");
    EXPECT_EQ(rpc_calls, 2);
}

TEST_F(ExecutorTest, RepliesAndErrors)
{
    // Captured by reference, so each pass of the loop below changes what "fail" throws.
    UniValue thrown;
    node.rpc = [&](const std::string& method, const UniValue&, const std::string&) -> UniValue {
        if (method == "fail") throw thrown;
        if (method == "boom") throw std::runtime_error("it broke");
        if (method == "obj") {
            UniValue obj{UniValue::VOBJ};
            obj.pushKV("a", 1);
            return obj;
        }
        return UniValue{"plain"};
    };
    struct Case {
        UniValue error;
        QString text;
    };
    // The short form "message (code n)" needs a message and an integer code that fits an int.
    // Anything else is shown as the raw JSON object: the string "12", the fraction 1.5, and
    // 4294967296, which is 2^32 and so too big for 32 bits.
    const std::vector<Case> errors{
        {ErrorObject(-32601, "Method not found"), "Method not found (code -32601)"},
        {ErrorObject(7, "seven"), "seven (code 7)"},
        {ErrorObject(UniValue{}, "no code"), R"({"message":"no code"})"},
        {ErrorObject("12", "text code"), R"({"code":"12","message":"text code"})"},
        {ErrorObject(UniValue{UniValue::VNUM, "1.5"}, "fraction"), R"({"code":1.5,"message":"fraction"})"},
        {ErrorObject(UniValue{UniValue::VNUM, "4294967296"}, "too big"), R"({"code":4294967296,"message":"too big"})"},
        {ErrorObject(3, UniValue{}), R"({"code":3})"},
    };
    for (const auto& [error, text] : errors) {
        thrown = error;
        const Reply reply{Run("fail")};
        EXPECT_EQ(reply.category, CONSOLE_ERROR);
        EXPECT_EQ(reply.text, text);
    }
    EXPECT_EQ(Run("boom").text, "Error: it broke");
    // The node answers getblock with the string "plain", which has no element 0 to pick.
    EXPECT_EQ(Run("getblock(x)[0]").text, "Error: Invalid result query");
    EXPECT_EQ(Run(")").text, "Error: Invalid Syntax: missing command name");
    const Reply parse{Run("echo \"open")};
    EXPECT_EQ(parse.category, CONSOLE_ERROR);
    EXPECT_EQ(parse.text, "Parse error: unbalanced ' or \"");
    const Reply plain{Run("anything")};
    EXPECT_EQ(plain.category, CONSOLE_REPLY);
    EXPECT_EQ(plain.text, "plain");
    // An object is printed as JSON indented by two spaces, while the string above comes without
    // quotes.
    EXPECT_EQ(Run("obj").text, "{\n  \"a\": 1\n}");
    // The worker survives every failure.
    EXPECT_EQ(Run("anything").text, "plain");
}

TEST_F(ExecutorTest, RequestAddressesTheEndpointTakenWhenTheLineWasEntered)
{
    std::vector<std::string> endpoints;
    node.rpc = [&](const std::string&, const UniValue&, const std::string& uri) {
        endpoints.push_back(uri);
        return UniValue{"ok"};
    };
    Run("getbalance", "/wallet/w1");
    Run("getbalance");
    // The empty second entry shows that the first call's endpoint is not carried over to the next.
    EXPECT_EQ(endpoints, (std::vector<std::string>{"/wallet/w1", ""}));
}

TEST(RPCTimer, DeletedBeforeItFiresNeverRuns)
{
    int runs{0};
    std::function<void()> func{[&] { ++runs; }};
    QtRPCTimerInterface iface;
    EXPECT_STREQ(iface.BackendName(), "Qt");
    std::unique_ptr<RPCTimerBase> cancelled{iface.CreateTimer(func, 0)};
    std::unique_ptr<RPCTimerBase> fired{iface.CreateTimer(func, 0)};
    // Both timers share func and have a delay of 0, so a run of the deleted one would show up in
    // the same counter.
    cancelled.reset();
    auto* fired_object{dynamic_cast<QtRPCTimerBase*>(fired.get())};
    ASSERT_NE(fired_object, nullptr);
    // Stops at the first run and gives up after 100 passes, so a timer that never fires fails the
    // check below instead of hanging.
    for (int i = 0; i < 100 && runs == 0; ++i) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    EXPECT_EQ(runs, 1);
    // One more round gives a second run the chance to show itself.
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 1);
}

TEST(RPCTimer, LongDelaysAreChainedOverPeriods)
{
    // The timer reads this variable through the lambda, so time moves only where the test adds to
    // it.
    std::chrono::steady_clock::time_point now{std::chrono::hours{1}};
    int runs{0};
    std::function<void()> func{[&] { ++runs; }};
    const int64_t limit{INT32_MAX};
    const int64_t delay{int64_t{3} * limit + 5}; // about 74 days
    QtRPCTimerBase timer{func, delay, limit, [&] { return now; }};
    EXPECT_EQ(timer.currentPeriod(), limit);
    for (int period = 0; period < 3; ++period) {
        now += std::chrono::milliseconds{limit};
        timer.periodEnded();
        EXPECT_EQ(runs, 0);
    }
    // Three full periods are used up, leaving 5 ms of the delay.
    EXPECT_EQ(timer.currentPeriod(), 5);
    // A period that ends early waits for the rest instead of running short.
    now += 2ms;
    timer.periodEnded();
    EXPECT_EQ(runs, 0);
    // 2 of the last 5 ms have passed, so a new period of 3 is set.
    EXPECT_EQ(timer.currentPeriod(), 3);
    now += 3ms;
    timer.periodEnded();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(timer.currentPeriod(), 0);

    // A small injected limit chains a short delay the same way; negative delays run at once.
    runs = 0;
    QtRPCTimerBase small{func, 25, 10, [&] { return now; }};
    EXPECT_EQ(small.currentPeriod(), 10);
    QtRPCTimerBase negative{func, -5, 10, [&] { return now; }};
    EXPECT_EQ(negative.currentPeriod(), 0);
    negative.periodEnded();
    // Only the negative timer ran: the small one is still in its first period of 10 out of 25.
    EXPECT_EQ(runs, 1);
}
} // namespace
