// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <rpc/mempool.h>

#include <kernel/cs_main.h>
#include <kernel/mempool_options.h>
#include <node/context.h>
#include <policy/coin_age_priority.h>
#include <policy/policy.h>
#include <primitives/transaction.h>
#include <rpc/server.h>
#include <script/script.h>
#include <sync.h>
#include <test/rpc/rpc_test_util.h>
#include <txmempool.h>
#include <util/translation.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

/** A pool filled by hand: transactions with chosen fees and sigop costs, no acceptance checks. */
class MempoolJsonTest : public ::testing::Test
{
protected:
    MempoolJsonTest() { NewPool(kernel::MemPoolOptions{}); }

    void NewPool(kernel::MemPoolOptions opts)
    {
        bilingual_str error;
        pool = std::make_unique<CTxMemPool>(std::move(opts), error);
    }

    CTransactionRef Tx(const std::vector<COutPoint>& inputs, int outputs, uint32_t tag = 0, uint32_t sequence = CTxIn::SEQUENCE_FINAL)
    {
        CMutableTransaction mtx;
        for (const COutPoint& in : inputs) mtx.vin.emplace_back(in, CScript{}, sequence);
        for (int i = 0; i < outputs; ++i) mtx.vout.emplace_back(100'000, CScript() << OP_1);
        mtx.nLockTime = tag;
        return MakeTransactionRef(std::move(mtx));
    }

    static COutPoint Confirmed(uint8_t n) { return COutPoint{Txid::FromUint256(uint256::FromByte(n)), 0}; }

    CTransactionRef Add(const CTransactionRef& tx, CAmount fee, int64_t sigops = 0)
    {
        LOCK2(cs_main, pool->cs);
        auto changes{pool->GetChangeSet()};
        const auto it{changes->StageAddition(tx, fee, 0, 1, pool->GetSequence(), CoinAgeSums{}, false, 0, sigops, EntryLockPoints{})};
        EXPECT_TRUE(changes->CalculateMemPoolAncestors(it, CTxMemPool::Limits::NoLimits()));
        changes->Apply();
        return tx;
    }

    UniValue Entry(const CTransactionRef& tx)
    {
        LOCK(pool->cs);
        UniValue info(UniValue::VOBJ);
        MempoolEntryToJSON(*pool, info, *pool->GetEntry(tx->GetHash()), 2);
        return info;
    }

    static std::vector<std::string> Strings(const UniValue& array)
    {
        std::vector<std::string> out;
        for (size_t i = 0; i < array.size(); ++i) out.push_back(array[i].get_str());
        return out;
    }

    /** The stored bytes of a txid as hex, first stored byte first: the order of the pool's children set. */
    static std::string StoredHex(const Txid& txid)
    {
        std::string hex{txid.GetHex()};
        std::string stored;
        for (size_t i = hex.size(); i >= 2; i -= 2) stored += hex.substr(i - 2, 2);
        return stored;
    }

    std::unique_ptr<CTxMemPool> pool;
};

TEST_F(MempoolJsonTest, DependsInTextOrderSpentbyInStoredOrder)
{
    const CTransactionRef parent{Add(Tx({Confirmed(1)}, 40), 1'000)};
    // Two children whose text order and stored-byte order disagree.
    std::optional<std::pair<CTransactionRef, CTransactionRef>> pair;
    std::vector<CTransactionRef> candidates;
    for (uint32_t n = 0; n < 40 && !pair; ++n) {
        candidates.push_back(Tx({COutPoint{parent->GetHash(), n}}, 1, n));
        for (size_t i = 0; i + 1 < candidates.size() && !pair; ++i) {
            const CTransactionRef& a{candidates[i]};
            const CTransactionRef& b{candidates.back()};
            if ((a->GetHash().GetHex() < b->GetHash().GetHex()) != (StoredHex(a->GetHash()) < StoredHex(b->GetHash()))) {
                pair.emplace(a, b);
            }
        }
    }
    ASSERT_TRUE(pair);
    const auto& [a, b]{*pair};
    Add(a, 1'000);
    Add(b, 1'000);
    const bool a_first_stored{StoredHex(a->GetHash()) < StoredHex(b->GetHash())};
    EXPECT_EQ(Strings(Entry(parent)["spentby"]),
              a_first_stored ? (std::vector<std::string>{a->GetHash().GetHex(), b->GetHash().GetHex()})
                             : (std::vector<std::string>{b->GetHash().GetHex(), a->GetHash().GetHex()}));
    // The same two as parents of one child: text order.
    const CTransactionRef child{Add(Tx({COutPoint{b->GetHash(), 0}, COutPoint{a->GetHash(), 0}}, 1), 1'000)};
    std::vector<std::string> text{a->GetHash().GetHex(), b->GetHash().GetHex()};
    std::sort(text.begin(), text.end());
    EXPECT_EQ(Strings(Entry(child)["depends"]), text);
    EXPECT_EQ(Strings(Entry(child)["spentby"]), std::vector<std::string>{});
    // Two inputs from one parent list it once; confirmed inputs list nothing.
    const CTransactionRef twice{Add(Tx({COutPoint{parent->GetHash(), 30}, COutPoint{parent->GetHash(), 31}}, 1), 1'000)};
    EXPECT_EQ(Strings(Entry(twice)["depends"]), std::vector<std::string>{parent->GetHash().GetHex()});
    EXPECT_EQ(Strings(Entry(parent)["depends"]), std::vector<std::string>{});
}

TEST_F(MempoolJsonTest, FieldsOrderHashAndReplaceability)
{
    const CTransactionRef signalling{Add(Tx({Confirmed(1)}, 1, 0, 0xfffffffd), 1'000)};
    const CTransactionRef child{Add(Tx({COutPoint{signalling->GetHash(), 0}}, 1), 2'000)};
    const CTransactionRef plain{Add(Tx({Confirmed(2)}, 1), 3'000)};
    const UniValue info{Entry(child)};
    EXPECT_EQ(info.getKeys(), (std::vector<std::string>{"vsize", "weight", "time", "height", "startingpriority", "currentpriority",
                                                        "descendantcount", "descendantsize", "ancestorcount", "ancestorsize",
                                                        "wtxid", "hash", "fees", "depends", "spentby", "bip125-replaceable",
                                                        "unbroadcast"}));
    EXPECT_EQ(info["hash"].get_str(), child->GetHash().GetHex());
    EXPECT_EQ(info["wtxid"].get_str(), child->GetHash().GetHex());
    EXPECT_TRUE(info["bip125-replaceable"].get_bool());
    EXPECT_TRUE(Entry(signalling)["bip125-replaceable"].get_bool());
    EXPECT_FALSE(Entry(plain)["bip125-replaceable"].get_bool());
    EXPECT_EQ(info["fees"].write(), R"({"base":0.00002000,"modified":0.00002000,"ancestor":0.00003000,"descendant":0.00002000})");
    EXPECT_EQ(info["ancestorcount"].get_int(), 2);
    EXPECT_GE(info["currentpriority"].get_real(), 0.0);
}

TEST_F(MempoolJsonTest, VsizeFollowsTheSigopCost)
{
    const CTransactionRef light{Add(Tx({Confirmed(1)}, 1), 1'000)};
    const CTransactionRef heavy{Add(Tx({Confirmed(2)}, 1), 1'000, 4'000)};
    const int64_t weight{Entry(light)["weight"].get_int64()};
    EXPECT_EQ(Entry(light)["vsize"].get_int64(), (weight + 3) / 4);
    // 4,000 sigops at 20 bytes each: 80,000 weight units' worth, 20,000 virtual bytes.
    EXPECT_EQ(Entry(heavy)["vsize"].get_int64(), (4'000 * int64_t{DEFAULT_BYTES_PER_SIGOP} + 3) / 4);
    EXPECT_EQ(Entry(heavy)["weight"].get_int64(), weight);
}

/** The groups of a histogram as "floor:count:fees" texts, empty groups left out, then the total. */
std::string Groups(const UniValue& summary)
{
    const UniValue& histogram{summary["fee_histogram"]};
    std::string out;
    for (const std::string& key : histogram.getKeys()) {
        if (key == "total_fees") continue;
        const UniValue& g{histogram[key]};
        if (g["count"].get_int64() == 0) continue;
        out += key + ":" + g["count"].write() + ":" + g["fees"].write() + " ";
    }
    return out + "total=" + histogram["total_fees"].write();
}

TEST_F(MempoolJsonTest, FeeHistogramGroups)
{
    EXPECT_EQ(Groups(MempoolSummaryToJSON(*pool, DEFAULT_FEE_HISTOGRAM_FLOORS)), "total=0");
    const CTransactionRef probe{Tx({Confirmed(1)}, 1)};
    const int64_t vsize{(TransactionWeight(*probe) + 3) / 4};
    // A parent and a child both at 25 qnt/vB: one group.
    const CTransactionRef parent{Add(Tx({Confirmed(1)}, 1), 25 * vsize)};
    Add(Tx({COutPoint{parent->GetHash(), 0}}, 1), 25 * vsize);
    // A rate equal to a floor falls into that floor's group.
    Add(Tx({Confirmed(2)}, 1), 40 * vsize);
    Add(Tx({Confirmed(3)}, 1), 2 * vsize);
    EXPECT_EQ(Groups(MempoolSummaryToJSON(*pool, DEFAULT_FEE_HISTOGRAM_FLOORS)),
              "2:1:" + std::to_string(2 * vsize) + " 25:2:" + std::to_string(50 * vsize) + " 40:1:" + std::to_string(40 * vsize) +
                  " total=" + std::to_string(92 * vsize));
    // Floors [10]: the low rate belongs to no group.
    EXPECT_EQ(Groups(MempoolSummaryToJSON(*pool, std::vector<int64_t>{10})),
              "10:3:" + std::to_string(90 * vsize) + " total=" + std::to_string(90 * vsize));
    const UniValue last{MempoolSummaryToJSON(*pool, std::vector<int64_t>{10})["fee_histogram"]["10"]};
    EXPECT_EQ(last["to_feerate"].get_int64(), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(last["from_feerate"].get_int64(), 10);
}

TEST_F(MempoolJsonTest, FeeHistogramAtTheEndsOfTheFeeRange)
{
    // A parent paying 2 qnt/vB with a child paying 25 qnt/vB, and an unrelated payment at 10
    // qnt/vB, all of one size v; the parent prioritised to an end of the range. Its package's fees
    // then lie past the 64-bit range: the rates are the exact quotients, clamped.
    const CTransactionRef probe{Tx({Confirmed(1)}, 1)};
    const int64_t v{(TransactionWeight(*probe) + 3) / 4};
    const auto fees = [&](int64_t per_vbyte) { return std::to_string(per_vbyte * v); };
    const struct {
        const char* what;
        CAmount delta;
        std::string groups;
    } cases[]{
        // Parent: own 2, ancestors (2^63-1)/v, descendants and package about 2^62/v: at least 100.
        // Child: own and descendants 25, ancestors and package about 2^62/v: 25.
        {"highest", std::numeric_limits<CAmount>::max(), "10:2:" + fees(35) + " 100:1:" + fees(2) + " total=" + fees(37)},
        // Parent: ancestors, descendants and package about -2^63/v and below; the child's
        // ancestors and package too: neither reaches a floor.
        {"lowest", std::numeric_limits<CAmount>::min(), "10:1:" + fees(10) + " total=" + fees(10)},
    };
    for (const auto& c : cases) {
        NewPool(kernel::MemPoolOptions{});
        const CTransactionRef parent{Add(Tx({Confirmed(1)}, 1), 2 * v)};
        Add(Tx({COutPoint{parent->GetHash(), 0}}, 1), 25 * v);
        Add(Tx({Confirmed(2)}, 1), 10 * v);
        pool->PrioritiseTransaction(parent->GetHash(), 0, c.delta);
        EXPECT_EQ(Groups(MempoolSummaryToJSON(*pool, std::vector<int64_t>{1, 10, 100})), c.groups) << c.what;
    }
}

TEST(DustDynamicTextTest, Texts)
{
    EXPECT_EQ(DustDynamicText(0, 1500), "off");
    EXPECT_EQ(DustDynamicText(-12, 1500), "1.5*target:12");
    EXPECT_EQ(DustDynamicText(-12, 1050), "1.05*target:12");
    EXPECT_EQ(DustDynamicText(-12, 1005), "1.005*target:12");
    EXPECT_EQ(DustDynamicText(3000, 3000), "3*mempool:3000");
    EXPECT_EQ(DustDynamicText(3000, 1000), "1*mempool:3000");
    EXPECT_EQ(DustDynamicText(std::numeric_limits<int32_t>::min(), 1500), "1.5*target:2147483648");
}

TEST(MaxMempoolTest, MinimumIsFortyDescendantSizes)
{
    EndRPCWarmup();
    CRPCCommandTable table;
    RegisterMempoolRPCs(table);
    node::NodeContext node;
    bilingual_str error;
    node.mempool = std::make_unique<CTxMemPool>(kernel::MemPoolOptions{}, error);
    const auto call = [&](const std::string& params) {
        JSONRPCRequest request;
        request.method = "maxmempool";
        request.params = Json(params);
        request.context = &node;
        return JsonOutcome([&] { return table.RunMethod("maxmempool", request); });
    };
    EXPECT_EQ(call("[4]"), Error(-8, "MaxMempool size 4 is too small"));
    EXPECT_EQ(call("[5]"), "ok:null");
    EXPECT_EQ(node.mempool->m_opts.size_limit_bytes, 5'000'000);
}

} // namespace
