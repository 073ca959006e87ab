// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <rpc/blockchain_stats.h>

#include <chain.h>
#include <coins.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <test/lib/index_chain.h>
#include <test/rpc/rpc_test_util.h>
#include <undo.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

/** A script of `length` bytes, each the opcode pushing 1. */
CScript Script(size_t length, unsigned char byte = OP_1)
{
    // The parentheses matter: they ask for `length` copies of the byte, whereas braces would
    // select the element list constructor.
    const std::vector<unsigned char> bytes(length, byte);
    // The bytes become the script as they are, with no push opcode or length in front, so the
    // script size equals `length`.
    return CScript{std::span<const unsigned char>{bytes}};
}

// The inputs are unsorted on purpose of the check: 301, 200, 300, 250 has the middle pair 250 and
// 300, whose mean is 275. An empty list gives 0.
TEST(BlockStatsHelpers, TruncatedMedian)
{
    const std::pair<std::vector<int64_t>, int64_t> cases[]{
        {{}, 0},
        {{7}, 7},
        {{300, 200, 250}, 250},
        {{301, 200, 300, 250}, 275},
        // The mean of the middle pair truncates toward zero, also below zero.
        {{1, 2}, 1},
        {{-3, 0}, -1},
    };
    // Each case is copied, so the helper gets a mutable vector and may reorder it without touching
    // the table.
    for (auto [values, expected] : cases) EXPECT_EQ(TruncatedMedian(values), expected);
}

TEST(BlockStatsHelpers, WeightedFeeRatePercentiles)
{
    struct Case {
        // Fee rate first, then the weight that paid it.
        std::vector<std::pair<int64_t, int64_t>> pairs;
        // Passed separately from the pairs, so it may exceed the sum of their weights, as the
        // third case does.
        int64_t total_weight;
        // The rates at 10, 25, 50, 75 and 90 percent of the total weight.
        std::array<int64_t, 5> expected;
    };
    const Case cases[]{
        // Thresholds 100, 250, 500, 750, 900 against cumulative weights 400, 800, 1000.
        {{{10, 200}, {1, 400}, {5, 400}}, 1000, {1, 1, 5, 5, 10}},
        // Equal rates sort by weight; one pair may fill every percentile.
        {{{3, 1000}}, 1000, {3, 3, 3, 3, 3}},
        // A total above the pairs' sum leaves the last percentiles to the highest rate.
        {{{2, 100}, {4, 100}}, 1000, {2, 4, 4, 4, 4}},
        {{}, 1000, {9, 9, 9, 9, 9}},
    };
    for (Case c : cases) {
        // The filler 9 shows which entries are written: with no pairs at all the array must come
        // back untouched.
        std::array<int64_t, 5> result{9, 9, 9, 9, 9};
        WeightedFeeRatePercentiles(result, c.pairs, c.total_weight);
        EXPECT_EQ(result, c.expected);
    }
}

TEST(BlockStatsHelpers, OutputSizeRecordFollowsScriptLengthPrefix)
{
    // A record is 49 fixed bytes, the length prefix and the script. The prefix grows from 1 to 3
    // bytes at 253 and to 5 at 65536, so 252 gives 49 + 1 + 252 = 302 and 253 gives 49 + 3 + 253 =
    // 305.
    const std::pair<size_t, int64_t> cases[]{{0, 50}, {25, 75}, {252, 302}, {253, 305}, {65535, 65587}, {65536, 65590}};
    for (const auto& [length, expected] : cases) {
        EXPECT_EQ(OutputSizeRecord(Script(length)), expected) << length;
    }
}

CMutableTransaction Coinbase(std::vector<CTxOut> outs)
{
    CMutableTransaction tx;
    // A single input with the default, null previous output is what makes this transaction a
    // coinbase.
    tx.vin.emplace_back();
    // Two one-byte opcodes give the two bytes that consensus asks of a coinbase script at least.
    tx.vin[0].scriptSig = CScript() << OP_1 << OP_1;
    tx.vout = std::move(outs);
    return tx;
}

/** A one-input, one-output transaction without witness: 60 bytes plus the output script. */
CMutableTransaction Spend(uint8_t id, size_t script_length, CAmount value)
{
    CMutableTransaction tx;
    uint256 prev;
    // The id goes into the previous transaction hash, so spends with different ids have different
    // inputs.
    prev.data()[0] = id;
    tx.vin.emplace_back(COutPoint{Txid::FromUint256(prev), 0});
    // The 60 bytes assume a one-byte length prefix, which holds for scripts below 253 bytes.
    tx.vout.emplace_back(value, Script(script_length));
    return tx;
}

Coin SpentCoin(CAmount value, size_t script_length) { return Coin{CTxOut{value, Script(script_length)}, 1, false}; }

// Supplies the values that do not come from the block or its undo data. The time and the median
// time differ by 600, so an exchange of the two would show in the output.
BlockStatsFacts Facts(int height)
{
    BlockStatsFacts facts;
    facts.hash.data()[0] = 0xab;
    facts.height = height;
    facts.time = 1'700'000'600;
    facts.mediantime = 1'700'000'000;
    facts.subsidy = 5'000'000'000;
    return facts;
}

/** A coinbase with a spendable and an OP_RETURN output, and two spends of fee 249 at weights 1000 and 996. */
struct FeeBlock {
    CBlock block;
    // Holds one entry per transaction after the coinbase, so entry i belongs to block transaction
    // i + 1.
    CBlockUndo undo;
    // Fees are not stored anywhere; they arise as spent value minus output value, here 10,249 -
    // 10,000 and 5,249 - 5,000.
    FeeBlock()
    {
        block.vtx.push_back(MakeTransactionRef(Coinbase({CTxOut{5'000'000'000, Script(1)},
                                                         CTxOut{0, CScript{std::span<const unsigned char>{std::vector<unsigned char>{OP_RETURN, 3, 7, 7, 7}}}}})));
        // 60 + 190 bytes without witness weigh 4 * 250 = 1000; the next spend is one byte shorter
        // and weighs 996.
        block.vtx.push_back(MakeTransactionRef(Spend(1, 190, 10'000)));
        block.vtx.push_back(MakeTransactionRef(Spend(2, 189, 5'000)));
        undo.vtxundo.resize(2);
        undo.vtxundo[0].vprevout.push_back(SpentCoin(10'249, 22));
        undo.vtxundo[1].vprevout.push_back(SpentCoin(5'249, 25));
    }
};

// Totals leave out the coinbase: total_out is 10,000 + 5,000 and total_size 250 + 249. The UTXO
// growth is 585 - 147 = 438 bytes, and the actual growth drops the unspendable 55-byte record,
// giving 383. For the percentiles, half of the weight 1996 is 998, still within the 1000 of rate
// 0, while 75 percent is 1497 and falls to rate 1.
TEST(BlockStats, EveryStatisticOfABlockWithFees)
{
    const FeeBlock b;
    const UniValue stats{ComputeBlockStats(b.block, b.undo, Facts(5), {})};
    // Sizes 250 and 249 (weights 1000, 996): rates 249*4/1000 = 0 and 249*4/996 = 1. Output records:
    // 51 + 55 (OP_RETURN) + 240 + 239 = 585, spent 72 + 75 = 147.
    const std::string expected{
        R"({"avgfee":249,"avgfeerate":0,"avgtxsize":249,)"
        R"("blockhash":")" + Facts(5).hash.GetHex() + R"(","feerate_percentiles":[0,0,0,1,1],)"
        R"("height":5,"ins":2,"maxfee":249,"maxfeerate":1,"maxtxsize":250,"medianfee":249,"mediantime":1700000000,)"
        R"("mediantxsize":249,"minfee":249,"minfeerate":0,"mintxsize":249,"outs":4,"subsidy":5000000000,)"
        R"("swtotal_size":0,"swtotal_weight":0,"swtxs":0,"time":1700000600,"total_out":15000,"total_size":499,)"
        R"("total_weight":1996,"totalfee":498,"txs":3,"utxo_increase":2,"utxo_size_inc":438,)"
        R"("utxo_increase_actual":1,"utxo_size_inc_actual":383})"};
    EXPECT_EQ(stats.write(), expected);
}

TEST(BlockStats, EachSelectedStatisticEqualsTheFullComputation)
{
    const FeeBlock b;
    const UniValue all{ComputeBlockStats(b.block, b.undo, Facts(5), {})};
    // The names come from the full answer, so a newly added statistic is covered without a change
    // here.
    for (const std::string& name : all.getKeys()) {
        // Asking for one name at a time shows whether a statistic still gets its inputs when
        // nothing else requests them.
        const UniValue one{ComputeBlockStats(b.block, b.undo, Facts(5), {name})};
        ASSERT_EQ(one.getKeys(), std::vector<std::string>{name});
        EXPECT_EQ(one[name].write(), all[name].write()) << name;
    }
}

TEST(BlockStats, SelectionInNameOrderAndUnknownNamesRefused)
{
    const FeeBlock b;
    // The repeated name yields one entry, and the order follows the names, not the request.
    const UniValue picked{ComputeBlockStats(b.block, b.undo, Facts(5), {"time", "avgfee", "time"})};
    EXPECT_EQ(picked.write(), R"({"avgfee":249,"time":1700000600})");
    // A valid name in front does not produce a partial answer; the unknown one fails the whole
    // call.
    EXPECT_EQ(JsonOutcome([&] { return ComputeBlockStats(b.block, b.undo, Facts(5), {"height", "nope"}); }),
              R"({"code":-8,"message":"Invalid selected statistic 'nope'"})");
}

TEST(BlockStats, CoinbaseOnlyAndGenesisBlocks)
{
    CBlock block;
    // An empty script is spendable; a script over 10,000 bytes is not.
    block.vtx.push_back(MakeTransactionRef(Coinbase({CTxOut{100, CScript()}, CTxOut{1, Script(10'001)}})));
    // An empty undo record fits here because there is no transaction after the coinbase, and the
    // averages must give 0 instead of dividing by a count of zero.
    const UniValue stats{ComputeBlockStats(block, CBlockUndo{}, Facts(7), {})};
    for (const char* zero : {"avgfee", "avgtxsize", "avgfeerate", "minfee", "minfeerate", "mintxsize", "medianfee",
                             "mediantxsize", "ins", "totalfee", "total_out"}) {
        EXPECT_EQ(stats[zero].write(), "0") << zero;
    }
    EXPECT_EQ(stats["feerate_percentiles"].write(), "[0,0,0,0,0]");
    EXPECT_EQ(stats["utxo_size_inc"].write(), "10103"); // 50 + 10,053
    // The plain counters include the oversized script, while the actual ones below leave it out.
    EXPECT_EQ(stats["utxo_increase"].write(), "2");
    EXPECT_EQ(stats["utxo_increase_actual"].write(), "1");
    EXPECT_EQ(stats["utxo_size_inc_actual"].write(), "50");

    // The outputs of the first block never enter the set.
    const UniValue genesis{ComputeBlockStats(block, CBlockUndo{}, Facts(0), {})};
    EXPECT_EQ(genesis["utxo_increase"].write(), "2");
    EXPECT_EQ(genesis["utxo_increase_actual"].write(), "0");
    EXPECT_EQ(genesis["utxo_size_inc_actual"].write(), "0");

    BlockStatsFacts duplicate{Facts(7)};
    // With this flag the coinbase outputs add nothing to the actual growth, so the one spendable
    // output no longer counts.
    duplicate.duplicate_coinbase = true;
    EXPECT_EQ(ComputeBlockStats(block, CBlockUndo{}, duplicate, {"utxo_increase_actual"}).write(), R"({"utxo_increase_actual":0})");
}

TEST(BlockStats, ShortUndoRecordIsAnErrorNotARead)
{
    const FeeBlock b;
    CBlockUndo short_undo{b.undo};
    // Two spends now face one undo entry, so the input walk runs past the end of the record.
    short_undo.vtxundo.pop_back();
    EXPECT_THROW(ComputeBlockStats(b.block, short_undo, Facts(5), {}), std::out_of_range);
    // Without the input walk the undo record is not looked at.
    EXPECT_EQ(ComputeBlockStats(b.block, short_undo, Facts(5), {"txs"}).write(), R"({"txs":3})");
}

/** Block h has median time past 1000 + 60 h (times strictly rising) and h + 1 transactions in the chain. */
test::IndexChain TxChain(int tip)
{
    return test::IndexChain{tip, [](CBlockIndex& index) {
                                index.nTime = static_cast<uint32_t>(1000 + 120 * index.nHeight);
                                // Block h carries the count 2h + 1, so the count is 41 at height
                                // 20 and a window of 19 blocks holds 38 transactions.
                                index.m_chain_tx_count = static_cast<uint64_t>(index.nHeight) * 2 + 1;
                            }};
}

UniValue TxStats(const test::IndexChain& chain, int end, std::optional<int32_t> nblocks, int64_t spacing = 600)
{
    LOCK(cs_main);
    return ChainTxStatsJSON(chain.At(end), nblocks, spacing);
}

TEST(ChainTxStats, Windows)
{
    const test::IndexChain chain{TxChain(30)};
    const std::string hash20{chain.At(20).GetBlockHash().GetHex()};
    // Default window min(4320, 19) = 19 blocks: MTP(20) - MTP(1) with MTP(h) the time of block h - 5 (h >= 10).
    const int64_t mtp20{chain.At(20).MedianTimePast()};
    // Block 1 has just two times to take a median of, so the h - 5 rule does not hold and the
    // value is read from the index.
    const int64_t mtp1{chain.At(1).MedianTimePast()};
    // The field time is the block's own, 1000 + 120 * 20 = 3400, while the interval is a
    // difference of median times.
    EXPECT_EQ(TxStats(chain, 20, std::nullopt).write(),
              R"({"time":3400,"txcount":41,"window_final_block_hash":")" + hash20 +
                  R"(","window_final_block_height":20,"window_block_count":19,"window_interval":)" +
                  std::to_string(mtp20 - mtp1) + R"(,"window_tx_count":38,"txrate":)" +
                  UniValue(38.0 / static_cast<double>(mtp20 - mtp1)).write() + "}");
    // A short spacing caps the default by the month: 2,592,000 / 259,200 = 10 blocks.
    EXPECT_EQ(TxStats(chain, 20, std::nullopt, 259'200)["window_block_count"].write(), "10");
    // The largest accepted count is the height minus one; zero is always accepted and has no window.
    EXPECT_EQ(TxStats(chain, 20, 19)["window_tx_count"].write(), "38");
    EXPECT_EQ(TxStats(chain, 20, 0).getKeys(),
              (std::vector<std::string>{"time", "txcount", "window_final_block_hash", "window_final_block_height",
                                        "window_block_count"}));
    const std::string refused{R"({"code":-8,"message":"Invalid block count: should be between 0 and the block's height - 1"})"};
    EXPECT_EQ(JsonOutcome([&] { return TxStats(chain, 20, 20); }), refused);
    EXPECT_EQ(JsonOutcome([&] { return TxStats(chain, 20, -1); }), refused);
}

TEST(ChainTxStats, GenesisAndFirstBlockHaveNoWindow)
{
    const test::IndexChain chain{TxChain(1)};
    // The default is capped at the height minus one, which is 0 here, so the interval is left out.
    EXPECT_EQ(TxStats(chain, 1, std::nullopt)["window_block_count"].write(), "0");
    EXPECT_TRUE(TxStats(chain, 1, std::nullopt)["window_interval"].isNull());
    // At genesis the height minus one is -1, yet a count of 0 is still accepted.
    EXPECT_EQ(TxStats(chain, 0, 0)["window_block_count"].write(), "0");
    EXPECT_EQ(JsonOutcome([&] { return TxStats(chain, 0, 1); }).substr(0, 10), R"({"code":-8)");
}

TEST(ChainTxStats, UnknownCountsAndEqualTimes)
{
    // Counts unknown below a snapshot base, and every block at the same time.
    const test::IndexChain chain{5, [](CBlockIndex& index) {
                                     index.nTime = 5000;
                                     // A count of 0 means unknown; heights 4 and 5 have 14 and 15.
                                     index.m_chain_tx_count = index.nHeight >= 4 ? 10 + index.nHeight : 0;
                                 }};
    // The window starts at height 2, where the count is unknown, so the difference is left out
    // although the final count is known.
    const UniValue unknown_start{TxStats(chain, 5, 3)};
    EXPECT_EQ(unknown_start["window_interval"].write(), "0");
    EXPECT_TRUE(unknown_start["window_tx_count"].isNull());
    EXPECT_EQ(unknown_start["txcount"].write(), "15");
    // From height 4 to 5 the count rises by 15 - 14 = 1, but the interval is 0 and a rate would
    // divide by it.
    const UniValue equal_times{TxStats(chain, 5, 1)};
    EXPECT_EQ(equal_times["window_tx_count"].write(), "1");
    EXPECT_TRUE(equal_times["txrate"].isNull());
    // Here the final block itself has no known count; the interval needs only times and is still
    // given.
    const UniValue unknown_end{TxStats(chain, 3, 2)};
    EXPECT_TRUE(unknown_end["txcount"].isNull());
    EXPECT_EQ(unknown_end["window_interval"].write(), "0");
}

} // namespace
