// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <banman.h>
#include <node/context.h>
#include <rpc/register.h>
#include <rpc/server.h>
#include <test/lib/scratch_dir.h>
#include <test/rpc/rpc_test_util.h>
#include <util/time.h>

#include <univalue.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// The JSON texts below spell this value and its sums out as literals (1800000600 is 600 s later),
// so they have to change along with it.
constexpr int64_t NOW{1'800'000'000};

// Gives the commands a ban manager and a fixed clock but no connection manager, so the cases also
// show that setban works without one.
class BanRpcTest : public ::testing::Test
{
protected:
    BanRpcTest()
    {
        SetMockTime(NOW);
        // The default ban time of 86400 s applies when setban gets no time or a negative one:
        // 1800000000 + 86400 = 1800086400.
        m_node.banman = std::make_unique<BanMan>(m_dir / "banlist", nullptr, /*default_ban_time=*/86400);
        RegisterNetRPCs(m_table);
    }
    ~BanRpcTest() override
    {
        // Destroyed while the mock clock is still set and the scratch directory with its file
        // still exists.
        m_node.banman.reset();
        SetMockTime(0);
    }
    std::string Call(const std::string& method, const std::string& params)
    {
        return RunTableMethod(m_table, method, params, &m_node);
    }

    ScratchDir m_dir;
    node::NodeContext m_node;
    CRPCCommandTable m_table;
};

} // namespace

TEST_F(BanRpcTest, SetbanTimeRulesAndParsing)
{
    EXPECT_EQ(Call("setban", R"(["192.168.0.6","add"])"), "ok:null");
    EXPECT_EQ(Call("setban", R"(["10.0.0.0/8","add",600])"), "ok:null");
    // An absolute end equal to the current time is accepted but has already run out, so this
    // address is missing from the list below.
    EXPECT_EQ(Call("setban", R"(["172.16.0.1","add",1800000000,true])"), "ok:null");
    EXPECT_EQ(Call("setban", R"(["172.16.0.2","add",-5])"), "ok:null");
    EXPECT_EQ(Call("listbanned", "[]"),
              R"(ok:[{"address":"10.0.0.0/8","ban_created":1800000000,"banned_until":1800000600,"ban_duration":600,"time_remaining":600},)"
              R"({"address":"172.16.0.2/32","ban_created":1800000000,"banned_until":1800086400,"ban_duration":86400,"time_remaining":86400},)"
              R"({"address":"192.168.0.6/32","ban_created":1800000000,"banned_until":1800086400,"ban_duration":86400,"time_remaining":86400}])");

    const struct {
        const char* params;
        std::string expected;
    } refused[]{
        {R"(["192.168.0.6","add"])", Error(-23, "Error: IP/Subnet already banned")},
        {R"(["10.1.2.3","add"])", Error(-23, "Error: IP/Subnet already banned")},
        {R"(["1.2.3.4","add",1799999999,true])", Error(-8, "Error: Absolute timestamp is in the past")},
        {R"(["not an address","add"])", Error(-30, "Error: Invalid IP/Subnet")},
        {R"(["1.2.3.4/99","remove"])", Error(-30, "Error: Invalid IP/Subnet")},
        {R"(["8.8.8.8","remove"])",
         Error(-30, "Error: Unban failed. Requested address/subnet was not previously manually banned.")},
        // A wider ban is not removed by naming an address inside it.
        {R"(["10.1.2.3","remove"])",
         Error(-30, "Error: Unban failed. Requested address/subnet was not previously manually banned.")},
    };
    for (const auto& c : refused) EXPECT_EQ(Call("setban", c.params), c.expected) << c.params;
    // The command word is case-sensitive, and an unknown one is answered with the help text as the
    // error message.
    const std::string help{Call("setban", R"(["1.2.3.4","Add"])")};
    EXPECT_EQ(help.rfind(R"({"code":-1,"message":"setban \"subnet\" \"command\")", 0), 0u) << help;
    // The absolute time equal to now is accepted.
    EXPECT_EQ(Call("setban", R"(["1.2.3.4","add",1800000000,true])"), "ok:null");

    EXPECT_EQ(Call("setban", R"(["192.168.0.6","remove"])"), "ok:null");
    SetMockTime(NOW + 600);
    const UniValue left{Json(Call("listbanned", "[]").substr(3))};
    EXPECT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]["address"].get_str(), "172.16.0.2/32");
    EXPECT_EQ(Call("clearbanned", "[]"), "ok:null");
    EXPECT_EQ(Call("listbanned", "[]"), "ok:[]");
}

TEST(NetRpc, NeedsTheBanAndAddressManagers)
{
    CRPCCommandTable table;
    RegisterNetRPCs(table);
    // A context with no managers in it, which gives a different error for each missing manager.
    // Passing no context at all, as in the clearbanned call, fails earlier with -32603.
    node::NodeContext node;
    EXPECT_EQ(RunTableMethod(table, "listbanned", "[]", &node), Error(-20, "Error: Ban database not loaded"));
    EXPECT_EQ(RunTableMethod(table, "clearbanned", "[]"), Error(-32603, "Node context not found"));
    EXPECT_EQ(RunTableMethod(table, "getaddrmaninfo", "[]", &node),
              Error(-31, "Error: Address manager functionality missing or disabled"));
    EXPECT_EQ(RunTableMethod(table, "addpeeraddress", R"(["1.2.3.4",8333])", &node),
              Error(-31, "Error: Address manager functionality missing or disabled"));
}
