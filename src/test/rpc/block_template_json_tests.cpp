// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <rpc/block_template.h>

#include <chain.h>
#include <interfaces/mining.h>
#include <kernel/chainparams.h>
#include <primitives/block.h>
#include <script/script.h>
#include <test/lib/chain_builder.h>
#include <test/lib/failed_check.h>
#include <test/rpc/rpc_test_util.h>
#include <util/check.h>
#include <versionbits.h>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

/** A template made by hand: the block and the per-transaction vectors a reply is built from. */
class HandTemplate final : public interfaces::BlockTemplate
{
public:
    CBlock block;
    // This vector, sigops and priorities run parallel to block.vtx, with slot 0 belonging to the
    // coinbase. A test that replaces the transactions must resize fees and sigops to match;
    // priorities may stay empty, and the reply then omits that key.
    std::vector<CAmount> fees;
    std::vector<int64_t> sigops;
    std::vector<double> priorities;
    std::vector<unsigned char> commitment;

    CBlockHeader getBlockHeader() override { return block; }
    const CBlock& getBlock() override { return block; }
    const std::vector<CAmount>& getTxFees() override { return fees; }
    const std::vector<int64_t>& getTxSigops() override { return sigops; }
    const std::vector<double>& getTxPriorities() override { return priorities; }
    // Requires a non-empty vtx; the fixture's constructor puts a coinbase there before any test
    // runs.
    CTransactionRef getCoinbaseTx() override { return block.vtx[0]; }
    const std::vector<unsigned char>& getCoinbaseCommitment() override { return commitment; }
    int getWitnessCommitmentIndex() override { return -1; }
    std::vector<uint256> getCoinbaseMerklePath() override { return {}; }
    bool submitSolution(uint32_t, uint32_t, uint32_t, CTransactionRef) override { return false; }
};

//! The signalling window of the regression-test chain.
constexpr int PERIOD{144};
//! Signalling becomes mandatory for testdummy by this height.
constexpr int MAX_ACTIVATION{PERIOD * 10};
//! Witness rules start above every height used here, except where a test moves past it.
constexpr int SEGWIT_HEIGHT{1'400};

CChainParams::RegTestOptions Options()
{
    CChainParams::RegTestOptions options;
    options.activation_heights[Consensus::BURIED_SEGWIT] = SEGWIT_HEIGHT;
    // A window has 144 blocks, so a threshold of 145 can never be met by counting signals.
    // Activation therefore depends on the maximum height alone, which is what the signalling
    // window test needs.
    options.version_bits_parameters[Consensus::DEPLOYMENT_TESTDUMMY] = {
        .start_time = 0, .timeout = Consensus::VersionBitsDeployment::NO_TIMEOUT, .max_activation_height = MAX_ACTIVATION,
        .threshold = PERIOD + 1};
    return options;
}

class TemplateJsonTest : public ::testing::Test
{
protected:
    TemplateJsonTest() : chain{Options()}
    {
        // A chain of block records that never signal, long enough for every height tested.
        for (int h = 0; h <= 1'500; ++h) {
            // The cast keeps the low byte of the height and the next line stores the high byte.
            // Height 300 gives bytes 0x2c and 0x01; without the second byte it would share its
            // hash with height 44.
            hashes.push_back(uint256::FromByte(static_cast<uint8_t>(h)));
            hashes.back().begin()[1] = static_cast<unsigned char>(h >> 8);
            // A deque does not move its elements when it grows at the end, so the pointers stored
            // below to hashes and earlier records stay valid. A vector would leave them dangling
            // on reallocation.
            CBlockIndex& index{indices.emplace_back()};
            index.nHeight = h;
            index.nTime = static_cast<uint32_t>(1'700'000'000 + 600 * h);
            index.nVersion = VERSIONBITS_TOP_BITS;
            index.nBits = 0x207fffff;
            index.phashBlock = &hashes.back();
            index.pprev = h == 0 ? nullptr : &indices[h - 1];
            // Has to come after nHeight and pprev are set, because the skip target is found by
            // walking back from the parent.
            index.BuildSkipPointer();
        }
        tmpl.block.vtx.push_back(Coinbase());
        // The coinbase slot holds the negated sum of the fees, matching the 4,000 that the
        // coinbase output carries above 5,000,000,000.
        tmpl.fees = {-4'000};
        tmpl.sigops = {0};
    }

    static CTransactionRef Coinbase()
    {
        CMutableTransaction mtx;
        // A single input with a null outpoint is what makes a transaction a coinbase.
        mtx.vin.emplace_back(COutPoint{});
        mtx.vin[0].scriptSig = CScript() << OP_1 << OP_1;
        mtx.vout.emplace_back(5'000'004'000, CScript() << OP_1);
        return MakeTransactionRef(std::move(mtx));
    }

    // The tag goes into the lock time, so transactions with equal inputs still get different ids.
    // Two outputs are made so that a child can spend the same parent twice.
    CTransactionRef Spend(const std::vector<COutPoint>& inputs, uint32_t tag)
    {
        CMutableTransaction mtx;
        for (const COutPoint& in : inputs) mtx.vin.emplace_back(in);
        mtx.vout.emplace_back(1'000, CScript() << OP_1);
        mtx.vout.emplace_back(1'000, CScript() << OP_1);
        mtx.nLockTime = tag;
        return MakeTransactionRef(std::move(mtx));
    }

    // Describes the block that would follow prev_height, so the reported height is one more. It
    // reads tmpl as it stands at the call, and a test must set its transactions and vectors first.
    // The last argument is the largest 32-bit update counter, which ends up as the tail of
    // longpollid.
    UniValue Reply(int prev_height, const std::set<std::string>& rules = {"segwit"})
    {
        tmpl.block.hashPrevBlock = hashes[prev_height];
        UniValue reply{UniValue::VOBJ};
        TemplateToJSON(reply, chain.Params(), chain.Chainman(), &tmpl, &indices[prev_height], rules, 4'294'967'295u);
        return reply;
    }

    test::ChainBuilder chain;
    std::deque<uint256> hashes;
    std::deque<CBlockIndex> indices;
    HandTemplate tmpl;
};

TEST_F(TemplateJsonTest, DependsSigopsAndLimitsBeforeWitnessRules)
{
    const CTransactionRef parent{Spend({COutPoint{Txid::FromUint256(uint256::FromByte(9)), 0}}, 1)};
    // Spends both outputs of the parent, which makes it depend on the same transaction through two
    // inputs.
    const CTransactionRef child{Spend({COutPoint{parent->GetHash(), 0}, COutPoint{parent->GetHash(), 1}}, 2)};
    const CTransactionRef outsider{Spend({COutPoint{Txid::FromUint256(uint256::FromByte(8)), 0}}, 3)};
    tmpl.block.vtx = {Coinbase(), parent, child, outsider};
    tmpl.fees = {-4'000, 1'000, 2'000, 1'000};
    tmpl.sigops = {0, 4, 8, 0};
    // The next height is 101, well below the witness height of 1,400, so the reply must use legacy
    // units: a sigop cost of 8 is shown as 2, and the limit is 20,000 instead of 80,000.
    const UniValue reply{Reply(100)};
    const UniValue& txs{reply["transactions"]};
    ASSERT_EQ(txs.size(), 3u);
    EXPECT_EQ(txs[0]["depends"].write(), "[]");
    // Positions count from 1 because the coinbase holds position 0 and is not listed. There is one
    // entry per input, without removing duplicates.
    EXPECT_EQ(txs[1]["depends"].write(), "[1,1]");
    EXPECT_EQ(txs[2]["depends"].write(), "[]");
    EXPECT_EQ(txs[1]["sigops"].get_int64(), 2);
    EXPECT_EQ(txs[1]["fee"].get_int64(), 2'000);
    EXPECT_EQ(txs[1]["txid"].get_str(), child->GetHash().GetHex());
    EXPECT_FALSE(txs[1].exists("priority"));
    EXPECT_EQ(reply["sigoplimit"].get_int64(), 20'000);
    EXPECT_EQ(reply["sizelimit"].get_int64(), 1'000'000);
    EXPECT_FALSE(reply.exists("weightlimit"));
    EXPECT_EQ(reply["height"].get_int64(), 101);
    EXPECT_EQ(reply["longpollid"].get_str(), hashes[100].GetHex() + "4294967295");
    EXPECT_EQ(reply["coinbasevalue"].get_int64(), 5'000'004'000);
    EXPECT_GE(reply["curtime"].get_int64(), reply["mintime"].get_int64());
    EXPECT_EQ(reply.getKeys().front(), "capabilities");
    // A sigop cost that is not a whole number of legacy sigops is an internal fault before witness rules.
    tmpl.sigops = {0, 4, 9, 0};
    EXPECT_EQ(FailedCheckOf([&] { Reply(100); }), (FailedCheck{"nTxSigOps % WITNESS_SCALE_FACTOR == 0", "TemplateToJSON"}));
    // A priority vector adds "priority" to every entry.
    tmpl.sigops = {0, 4, 8, 0};
    // The first value belongs to the coinbase, so entry 2 of the reply is transaction 3 of the
    // block and takes 3.5.
    tmpl.priorities = {-1, 1.5, 2.5, 3.5};
    EXPECT_EQ(Reply(100)["transactions"][2]["priority"].get_real(), 3.5);
}

TEST_F(TemplateJsonTest, RulesAfterWitnessActivation)
{
    // The next height is 1,411, past the witness height, so sigops and size are given in witness
    // units and a weight limit appears.
    const UniValue reply{Reply(SEGWIT_HEIGHT + 10)};
    EXPECT_EQ(reply["sigoplimit"].get_int64(), 80'000);
    EXPECT_EQ(reply["sizelimit"].get_int64(), 4'000'000);
    EXPECT_EQ(reply["weightlimit"].get_int64(), 4'000'000);
    const UniValue& rules{reply["rules"]};
    EXPECT_EQ(rules[0].get_str(), "csv");
    // The exclamation mark flags a rule the client has to understand before it may use the
    // template.
    EXPECT_EQ(rules[1].get_str(), "!segwit");
    EXPECT_EQ(reply["version"].get_int64() & 0x80000000, 0);
}

TEST_F(TemplateJsonTest, MandatorySignallingWindow)
{
    const uint32_t mask{1u << chain.Params().GetConsensus().deployments[Consensus::DEPLOYMENT_TESTDUMMY].bit};
    // The assembler sets the bit of a started deployment; the reply keeps it for a client that need not know the rule.
    tmpl.block.nVersion = static_cast<int32_t>(VERSIONBITS_TOP_BITS | mask);
    // Next heights in [max - 2 * period, max - period) require the bit.
    const struct {
        int next_height;
        bool required;
    } cases[]{
        {MAX_ACTIVATION - 2 * PERIOD - 1, false},
        {MAX_ACTIVATION - 2 * PERIOD, true},
        {MAX_ACTIVATION - PERIOD - 1, true},
        {MAX_ACTIVATION - PERIOD, false},
        {PERIOD * 3, false},
    };
    // With a maximum of 1,440 and a period of 144, the bit is required for next heights 1,152 to
    // 1,295. The rows probe both sides of each edge, plus 432 as a height far below the window.
    for (const auto& c : cases) {
        const UniValue reply{Reply(c.next_height - 1)};
        // Both directions are checked: inside the window vbrequired is exactly this mask, outside
        // it is something else.
        EXPECT_EQ(reply["vbrequired"].get_int64() == mask, c.required) << c.next_height;
        EXPECT_TRUE(reply["vbavailable"].exists("testdummy")) << c.next_height;
        EXPECT_NE(reply["version"].get_int64() & mask, 0) << c.next_height;
    }
}

TEST_F(TemplateJsonTest, Blake2bHeaderNeedsTheClientRule)
{
    tmpl.block.is_v2 = true;
    EXPECT_EQ(JsonOutcome([&] { return Reply(100); }), Error(-8, "Support for 'blake2b' rule requires explicit client support"));
    const UniValue reply{Reply(100, {"segwit", "blake2b"})};
    // The version of such a header has bit 31 set and must be reported as a positive number; read
    // as a signed 32-bit integer it would come out negative.
    EXPECT_GE(reply["version"].get_int64(), int64_t{1} << 31);
    bool has_rule{false};
    // Comparison binds tighter than |=, so each pass ORs in one match and the rule may stand
    // anywhere in the list.
    for (size_t i = 0; i < reply["rules"].size(); ++i) has_rule |= reply["rules"][i].get_str() == "!blake2b";
    EXPECT_TRUE(has_rule);
}

} // namespace
