// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <rpc/mempool_submit.h>

#include <primitives/transaction.h>
#include <script/script.h>
#include <test/rpc/rpc_test_util.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::string LimitsOutcome(const std::string& a2, const std::string& a3, const std::string& a4)
{
    return Outcome([&] {
        const SendRawLimits l{ParseSendRawLimits(Json(a2), Json(a3), Json(a4))};
        return std::to_string(l.max_fee_rate.GetFeePerK()) + "|" + std::to_string(l.max_burn) + "|" + l.ignore_rejects.write();
    });
}

TEST(SendRawLimitsTest, PositionalCompatibility)
{
    const struct {
        std::string a2, a3, a4, outcome;
    } cases[]{
        {"null", "null", "null", "ok:10000000|0|null"},
        {"0", "null", "null", "ok:0|0|null"},
        {"0.99999999", "null", "null", "ok:99999999|0|null"},
        {"1", "null", "null", Error(-8, "Fee rates larger than or equal to 1VSR/kvB are not accepted")},
        {"-1", "null", "null", Error(-3, "Amount out of range")},
        {"0.5", "0.00000001", "null", "ok:50000000|1|null"},
        {"0.5", "null", R"(["dust"])", R"(ok:50000000|0|["dust"])"},
        // The reject list in position 2 when nothing follows it: the default limit stays.
        {R"(["max-fee-exceeded"])", "null", "null", R"(ok:10000000|0|["max-fee-exceeded"])"},
        {R"(["x"])", "0", "null", Error(-3, "Amount is not a number or string")},
        {R"(["x"])", "null", "[]", Error(-3, "Amount is not a number or string")},
        // In position 3 after a fee rate, when position 4 is empty.
        {"0.2", R"(["y"])", "null", R"(ok:20000000|0|["y"])"},
        {"null", R"(["y"])", "null", R"(ok:10000000|0|["y"])"},
        {"0.2", R"(["y"])", "[]", Error(-3, "Amount is not a number or string")},
    };
    for (const auto& c : cases) EXPECT_EQ(LimitsOutcome(c.a2, c.a3, c.a4), c.outcome) << c.a2 << " " << c.a3 << " " << c.a4;
}

TEST(SendRawLimitsTest, IgnoreRejects)
{
    EXPECT_TRUE(ParseIgnoreRejects(UniValue{}).empty());
    const IgnoreRejectsType reasons{ParseIgnoreRejects(Json(R"(["a", "", "a"])"))};
    EXPECT_EQ(reasons, (IgnoreRejectsType{"a", ""}));
    EXPECT_EQ(Outcome([] { return std::to_string(ParseIgnoreRejects(Json("[1]")).size()); }),
              "JSON value of type number is not of expected type string");
}

TEST(BurnLimitTest, UnspendableOrInvalidOutputs)
{
    const std::vector<unsigned char> data{0x2a};
    CScript op_return;
    (op_return << OP_RETURN).PushData(data);
    const std::vector<unsigned char> bad_bytes{0xba}; // above OP_NOP10
    const CScript bad_opcode{std::span<const unsigned char>{bad_bytes}};
    const std::vector<unsigned char> oversized_bytes(10'001, OP_1);
    const CScript oversized{std::span<const unsigned char>{oversized_bytes}};
    const struct {
        CScript script;
        CAmount value;
        CAmount limit;
        bool refused;
    } cases[]{
        {op_return, 0, 0, false},
        {op_return, 1, 0, true},
        {op_return, 1, 1, false},
        {bad_opcode, 1, 0, true},
        {oversized, 1, 0, true},
        {CScript{}, 1, 0, false},
        {CScript() << OP_1, 5, 0, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        CMutableTransaction mtx;
        mtx.vout.emplace_back(cases[i].value, cases[i].script);
        const std::string outcome{Outcome([&] {
            CheckBurnLimit(mtx, cases[i].limit);
            return std::string{};
        })};
        EXPECT_EQ(outcome, cases[i].refused ? Error(-25, "Unspendable output exceeds maximum configured by user (maxburnamount)")
                                            : "ok:")
            << i;
    }
    // A push longer than 520 bytes makes the script invalid.
    CScript long_data;
    long_data.PushData(std::vector<unsigned char>(521, 0x01));
    CMutableTransaction mtx;
    mtx.vout.emplace_back(1, long_data);
    EXPECT_EQ(Outcome([&] {
                  CheckBurnLimit(mtx, 0);
                  return std::string{};
              }),
              Error(-25, "Unspendable output exceeds maximum configured by user (maxburnamount)"));
}

} // namespace
