// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <rpc/mempool_submit.h>

#include <core_write.h>
#include <kernel/cs_main.h>
#include <kernel/mempool_options.h>
#include <mempool_chainstate.h>
#include <primitives/transaction.h>
#include <rpc/mempool.h>
#include <script/script.h>
#include <test/lib/chain_builder.h>
#include <test/lib/scoped_chain.h>
#include <test/mempool/acceptance_test_util.h>
#include <test/rpc/node_rpc_caller.h>
#include <test/rpc/rpc_test_util.h>
#include <tinyformat.h>
#include <txmempool.h>
#include <util/chaintype.h>
#include <util/time.h>
#include <validation.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <thread>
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

/** A regression-test chain with a pool, and the pool commands over them. */
class SubmitPackageRpc : public ::testing::Test, protected NodeRpcCaller
{
protected:
    SubmitPackageRpc()
    {
        EndRPCWarmup();
        RegisterMempoolRPCs(table);
        bilingual_str error;
        node.mempool = std::make_unique<CTxMemPool>(kernel::MemPoolOptions{}, error);
        node.chainman.reset(&builder.Chainman());
        builder.ExtendBy(3);
    }
    ~SubmitPackageRpc() override { (void)node.chainman.release(); }

    /** A transaction spending a fresh coin (witness {OP_TRUE}) to one output, paying `fee`. */
    CTransactionRef Pay(CAmount fee)
    {
        const COutPoint coin{WITH_LOCK(::cs_main, return builder.AddCoin(1'000'000, acceptance_test::AnyoneP2WSH()))};
        return acceptance_test::Tx({coin}, {1'000'000 - fee});
    }
    static CTransactionRef ChildOf(const CTransactionRef& parent, CAmount fee)
    {
        return acceptance_test::Tx({COutPoint{parent->GetHash(), 0}}, {parent->vout[0].nValue - fee});
    }
    void Accept(const CTransactionRef& tx)
    {
        LOCK(::cs_main);
        const auto result{AcceptToMemoryPool(builder.Active(), *node.mempool, tx, NodeTimeSeconds(), {}, false)};
        ASSERT_EQ(result.m_result_type, MempoolAcceptResult::ResultType::VALID) << result.m_state.ToString();
    }
    static std::string Params(const std::vector<CTransactionRef>& package)
    {
        std::string list;
        for (const CTransactionRef& tx : package) {
            if (!list.empty()) list += ',';
            list += tinyformat::formatString("\"%s\"", EncodeTransactionHex(*tx));
        }
        return tinyformat::formatString("[[%s]]", list);
    }
    std::string Submit(const std::vector<CTransactionRef>& package) { return Outcome("submitpackage", Params(package)); }

    // First, so that the chain is built on the test network's parameters and goes before they do.
    const ScopedChain m_chain{ChainKind::REGTEST};
    test::ChainBuilder builder;
};

std::string Unevaluated(const CTransactionRef& tx)
{
    return tinyformat::formatString(R"("%s":{"txid":"%s","error":"unevaluated"})", tx->GetWitnessTxid().GetHex(), tx->GetHash().GetHex());
}

TEST_F(SubmitPackageRpc, OneResultPerTransaction)
{
    // A parent given twice is one transaction: the package is refused as it is, and each
    // transaction is answered once, in the order of its first place.
    const CTransactionRef parent{Pay(1'000)};
    const CTransactionRef child{ChildOf(parent, 5'000)};
    EXPECT_EQ(Submit({parent, parent, child}),
              tinyformat::formatString(R"(ok:{"package_msg":"package-contains-duplicates","tx-results":{%s,%s},"replaced-transactions":[]})",
                                       Unevaluated(parent), Unevaluated(child)));
    EXPECT_EQ(node.mempool->size(), 0u);
}

TEST_F(SubmitPackageRpc, SameTxidWithAnotherWitnessInThePool)
{
    // The pool holds the parent; the package brings it with another witness. That copy is
    // ignored, answered with only its txid and the pooled copy's wtxid.
    const CTransactionRef parent{Pay(1'000)};
    Accept(parent);
    CMutableTransaction other{*parent};
    other.vin[0].scriptWitness.stack = {{0x01}, {0x51}};
    const CTransactionRef variant{MakeTransactionRef(std::move(other))};
    ASSERT_EQ(variant->GetHash(), parent->GetHash());
    ASSERT_NE(variant->GetWitnessTxid(), parent->GetWitnessTxid());
    const std::string ignored{tinyformat::formatString(R"({"txid":"%s","other-wtxid":"%s"})", parent->GetHash().GetHex(),
                                                       parent->GetWitnessTxid().GetHex())};
    EXPECT_EQ(Submit({variant}), tinyformat::formatString(R"(ok:{"package_msg":"success","tx-results":{"%s":%s},"replaced-transactions":[]})",
                                                          variant->GetWitnessTxid().GetHex(), ignored));

    // With a child, the child is judged on its own and accepted beside the pooled parent.
    const CTransactionRef child{ChildOf(parent, 5'000)};
    const UniValue result{Call("submitpackage", Params({variant, child}))};
    EXPECT_EQ(result["package_msg"].get_str(), "success");
    EXPECT_EQ(result["tx-results"].getKeys(),
              (std::vector<std::string>{variant->GetWitnessTxid().GetHex(), child->GetWitnessTxid().GetHex()}));
    EXPECT_EQ(result["tx-results"][variant->GetWitnessTxid().GetHex()].write(), ignored);
    EXPECT_EQ(result["tx-results"][child->GetWitnessTxid().GetHex()]["fees"]["base"].getValStr(), "0.00005000");
    EXPECT_EQ(node.mempool->size(), 2u);
    EXPECT_EQ(node.mempool->get(parent->GetHash())->GetWitnessTxid(), parent->GetWitnessTxid());
}

TEST_F(SubmitPackageRpc, TheSamePackageTwiceAtOnce)
{
    // Two clients submit one package at the same moment: the first accepts it, the second finds
    // both transactions in the pool. Each is answered in full, one member per transaction.
    const CTransactionRef parent{Pay(1'000)};
    const CTransactionRef child{ChildOf(parent, 10'000)};
    // Outcomes rather than results: an error reply thrown on a client's thread would end the
    // program instead of failing the test.
    std::array<std::string, 2> outcomes;
    {
        std::vector<std::thread> clients;
        for (std::string& outcome : outcomes) {
            clients.emplace_back([&] { outcome = Outcome("submitpackage", Params({parent, child})); });
        }
        for (std::thread& t : clients) t.join();
    }
    int accepting{0};
    for (const std::string& outcome : outcomes) {
        ASSERT_TRUE(outcome.starts_with("ok:")) << outcome;
        const UniValue result{Json(outcome.substr(3))};
        EXPECT_EQ(result["package_msg"].get_str(), "success");
        const UniValue& members{result["tx-results"]};
        EXPECT_EQ(members.getKeys(), (std::vector<std::string>{parent->GetWitnessTxid().GetHex(), child->GetWitnessTxid().GetHex()}));
        accepting += members[child->GetWitnessTxid().GetHex()]["fees"].exists("effective-feerate") ? 1 : 0;
    }
    EXPECT_EQ(accepting, 1);
    EXPECT_EQ(node.mempool->size(), 2u);
}

} // namespace
