// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <random.h>
#include <util/check.h>
#include <util/result.h>
#include <wallet/coinselection.h>
#include <wallet/test/coinselection_util.h>

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>

namespace wallet::test {
namespace {

// These tests follow one coin through coin selection, with amounts worked out by hand from two fee
// rates: a 68-byte input costs 680 at the current rate and 136 at the long-term one. Helpers build
// output records, groups sum those records, and the groups go either into lists by output type or
// into a SelectionResult, which derives change and waste and orders candidate results. Records are
// held through shared pointers, so a change to a record must come before it joins a group if the
// group's sums are to reflect it. Tests of misuse need a ChecksThrow object alive before the
// failing call.
const CFeeRate RATE{10'000};   // 10 qnt/vB
const CFeeRate LT_RATE{2'000}; // 2 qnt/vB

/** Failed internal checks throw instead of ending the process, for the life of the object. */
struct ChecksThrow {
    ChecksThrow() { g_check_failures_throw = true; }
    // The destructor sets the flag to false instead of restoring its former value, so these
    // objects must not be nested: the end of the inner one would turn throwing off for the outer
    // one as well.
    ~ChecksThrow() { g_check_failures_throw = false; }
};

TEST(COutputTest, FeeAndEffectiveValueAtTheRate)
{
    // The expected fee is size times rate: 68 bytes at 10 per byte give 680, and the effective
    // value is what remains of 100000.
    const auto priced = MakeOutput(0, 100'000, 68, RATE);
    EXPECT_EQ(priced->fee, 680);
    EXPECT_EQ(priced->effective_value, 100'000 - 680);
    // A size of -1 means unknown and costs nothing, rather than yielding a negative fee that would
    // raise the effective value. This differs from a missing rate below, where fee and effective
    // value stay unset.
    const auto unknown_size = MakeOutput(1, 100'000, -1, RATE);
    EXPECT_EQ(unknown_size->fee, 0);
    EXPECT_EQ(unknown_size->effective_value, 100'000);
    const auto unpriced = MakeOutput(2, 100'000, 68, std::nullopt);
    EXPECT_FALSE(unpriced->fee.has_value());
    EXPECT_FALSE(unpriced->effective_value.has_value());

    // The bump is added to the fee and taken from the effective value in the same call: 680 + 1000
    // = 1680, leaving 98320.
    priced->AddAncestorBumpFee(1'000);
    EXPECT_EQ(priced->ancestor_bump_fee, 1'000);
    EXPECT_EQ(priced->fee, 1'680);
    EXPECT_EQ(priced->effective_value, 100'000 - 1'680);

    ChecksThrow checks;
    EXPECT_THROW(priced->AddAncestorBumpFee(-1), NonFatalCheckError);
    // Without a fee rate there is no fee to add to, so even a bump of 0 is refused.
    EXPECT_THROW(unpriced->AddAncestorBumpFee(0), NonFatalCheckError);
}

TEST(COutputTest, Text)
{
    const auto output = std::make_shared<COutput>(COutPoint{Txid{}, 3}, CTxOut{12'345'000, CScript{}}, 6, 68, true,
                                                  true, true, 0, false, RATE);
    // The amount prints in whole coins without trailing zeros: 12345000 at eight decimals is
    // 0.12345000, shown as 0.12345.
    EXPECT_EQ(output->ToString(), "COutput(" + std::string(64, '0') + ", 3, 6) [0.12345]");
}

TEST(OutputGroupTest, NewGroupAndSums)
{
    // The starting values are neutral for the folding that AddOutput does. Depth is a running
    // minimum, so it starts high at 999, and ownership is a running AND, so it starts true.
    OutputGroup group = MakeGroup(LT_RATE);
    EXPECT_EQ(group.m_min_depth, 999);
    EXPECT_TRUE(group.m_from_me);
    EXPECT_EQ(group.m_value, 0);
    EXPECT_EQ(group.m_weight, 0);

    const auto a = MakeOutput(0, 50'000, 68, RATE, /*depth=*/3, /*from_me=*/true);
    const auto b = MakeOutput(1, 20'000, 148, RATE, /*depth=*/1, /*from_me=*/false);
    const auto unknown = MakeOutput(2, 7'000, -1, RATE, /*depth=*/9, /*from_me=*/true);
    const auto zero_size = MakeOutput(3, 1'000, 0, RATE, /*depth=*/9, /*from_me=*/true);
    // The last two arguments fold differently. Ancestor counts add up, 2 + 3 + 0 + 0 = 5, while
    // the descendant count keeps the largest of 5, 1, 7 and 0, which is 7.
    group.AddOutput(a, 2, 5);
    group.AddOutput(b, 3, 1);
    group.AddOutput(unknown, 0, 7);
    group.AddOutput(zero_size, 0, 0);

    EXPECT_EQ(group.m_value, 78'000);
    EXPECT_EQ(group.m_fee, 680 + 1'480);
    // The long-term fee is written into the shared record when it joins the group, at the group's
    // own rate: 68 * 2 = 136 and 148 * 2 = 296.
    EXPECT_EQ(a->long_term_fee, 136);
    EXPECT_EQ(b->long_term_fee, 296);
    EXPECT_EQ(unknown->long_term_fee, 0);
    EXPECT_EQ(group.m_long_term_fee, 136 + 296);
    EXPECT_EQ(group.m_effective_value, 78'000 - 680 - 1'480);
    // One foreign output, b, is enough to make the whole group foreign; b also sets the minimum
    // depth of 1.
    EXPECT_FALSE(group.m_from_me);
    EXPECT_EQ(group.m_min_depth, 1);
    EXPECT_EQ(group.m_ancestor_count, 5u);
    EXPECT_EQ(group.m_descendant_count, 7u);
    // Unknown and zero sizes add no weight.
    EXPECT_EQ(group.m_weight, 4 * (68 + 148));

    EXPECT_EQ(group.GetSelectionAmount(), group.m_effective_value);
    // When the recipients pay the fee, inputs count at full value; otherwise each must first pay
    // for itself.
    group.m_subtract_fee_outputs = true;
    EXPECT_EQ(group.GetSelectionAmount(), group.m_value);

    ChecksThrow checks;
    // An output without a rate has no effective value to add to the sum, so the group refuses it.
    EXPECT_THROW(group.AddOutput(MakeOutput(4, 1, 68, std::nullopt), 0, 0), NonFatalCheckError);
}

TEST(OutputGroupTest, SumsOfForgedValuesStopAtTheMoneyRange)
{
    // Outputs of records from a damaged wallet file may hold any 64-bit value; two of these wrap a
    // 64-bit sum of values, of effective values and (with the bump fee) of fees.
    const CAmount huge{std::numeric_limits<CAmount>::max()};
    OutputGroup group = MakeGroup(LT_RATE);
    for (uint32_t n = 0; n < 2; ++n) {
        const auto output = MakeOutput(n, huge, 68, RATE);
        // The record already carries a fee of 680, so this bump brings its fee to exactly the
        // 64-bit maximum without overflowing the record itself.
        output->AddAncestorBumpFee(huge - 680);
        // This must follow the bump, which has just lowered the effective value to 0.
        output->effective_value = huge - 1;
        group.AddOutput(output, 0, 0);
    }
    EXPECT_EQ(group.m_value, MAX_MONEY);
    EXPECT_EQ(group.m_effective_value, MAX_MONEY);
    EXPECT_EQ(group.m_fee, MAX_MONEY);
    // This fee comes from the size and not from the forged amounts, so it stays exact.
    EXPECT_EQ(group.m_long_term_fee, 136 + 136);
    EXPECT_EQ(group.GetSelectionAmount(), MAX_MONEY);

    OutputGroup negative = MakeGroup(LT_RATE);
    for (uint32_t n = 0; n < 2; ++n) {
        const auto output = MakeOutput(n, 1'000, 68, RATE);
        // Two of these would wrap to a sum of 0 and look harmless. The sum has to stop at the
        // lower bound instead.
        output->effective_value = std::numeric_limits<CAmount>::min();
        negative.AddOutput(output, 0, 0);
    }
    EXPECT_EQ(negative.m_effective_value, -MAX_MONEY);
    EXPECT_EQ(negative.m_value, 2'000);
}

TEST(OutputGroupTest, Eligibility)
{
    // The two groups differ only in ownership, so each row below shows which of the filter's first
    // two fields applies: the first is the depth needed for own outputs, the second for foreign
    // ones.
    OutputGroup mine = MakeGroup(LT_RATE);
    mine.AddOutput(MakeOutput(0, 50'000, 68, RATE, /*depth=*/1, /*from_me=*/true), 3, 4);
    OutputGroup theirs = MakeGroup(LT_RATE);
    theirs.AddOutput(MakeOutput(1, 50'000, 68, RATE, /*depth=*/1, /*from_me=*/false), 3, 4);

    struct Case {
        EligibilityFilter filter;
        bool mine;
        bool theirs;
    };
    // Both groups have depth 1, 3 ancestors and 4 descendants. The first three rows allow exactly
    // 3 and 4, which shows that the limits are inclusive.
    const Case cases[]{
        {{1, 6, 3, 4}, true, false},
        {{0, 1, 3, 4}, true, true},
        {{2, 1, 3, 4}, false, true},
        {{1, 1, 2, 4}, false, false}, // too many ancestors
        {{1, 1, 3, 3}, false, false}, // too many descendants
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mine.IsEligible(c.filter), c.mine);
        EXPECT_EQ(theirs.IsEligible(c.filter), c.theirs);
    }

    // Filters order field by field.
    EXPECT_LT((EligibilityFilter{0, 1, 5, 5}), (EligibilityFilter{1, 0, 0, 0}));
    // The fifth field decides only when the first four are equal, and false sorts before true.
    EXPECT_LT((EligibilityFilter{1, 1, 5, 5, false}), (EligibilityFilter{1, 1, 5, 5, true}));
    // The third field settles this, 2 before 3, although the fourth would say the opposite.
    EXPECT_LT((EligibilityFilter{1, 6, 2, 9}), (EligibilityFilter{1, 6, 3, 0}));
}

TEST(OutputGroupsByTypeTest, Push)
{
    OutputGroupsByType lists;
    // A group without outputs is dropped before an entry for its type is made, so the map stays
    // empty.
    lists.Push(MakeGroup(LT_RATE), OutputType::BECH32, true, true);
    EXPECT_TRUE(lists.m_by_type.empty());

    OutputGroup zero = MakeGroup(LT_RATE);
    // The fee at 10 per byte is 680, equal to the value.
    zero.AddOutput(MakeOutput(0, 680, 68, RATE), 0, 0); // effective value exactly 0
    lists.Push(zero, OutputType::LEGACY, true, false);
    // The entry has to be confirmed first, since operator[] in the next lines would create a
    // missing one and the emptiness checks would then hold for the wrong reason.
    ASSERT_EQ(lists.m_by_type.count(OutputType::LEGACY), 1u);
    EXPECT_TRUE(lists.m_by_type[OutputType::LEGACY].m_positive_only.empty());
    EXPECT_TRUE(lists.m_by_type[OutputType::LEGACY].m_mixed.empty());

    const OutputGroup positive = SingleGroup(1, 10'000, 68, RATE, LT_RATE);
    lists.Push(positive, OutputType::BECH32, true, true);
    lists.Push(zero, OutputType::BECH32, true, true);
    // Zero is not positive, so the zero group reaches only the mixed list, while the other group
    // reaches both. The combined lists receive the same groups as the lists by type.
    EXPECT_EQ(lists.m_by_type[OutputType::BECH32].m_positive_only.size(), 1u);
    EXPECT_EQ(lists.m_by_type[OutputType::BECH32].m_mixed.size(), 2u);
    EXPECT_EQ(lists.m_all.m_positive_only.size(), 1u);
    EXPECT_EQ(lists.m_all.m_mixed.size(), 2u);
    // The copies share the output records.
    EXPECT_EQ(lists.m_all.m_mixed[0].m_outputs[0], positive.m_outputs[0]);
}

TEST(SelectionResultTest, ChangeAndWaste)
{
    // One input: value 100000, fee 680, long-term fee 136; effective value 99320.
    const OutputGroup group = SingleGroup(0, 100'000, 68, RATE, LT_RATE);
    // Waste is the fee above the long-term fee, 680 - 136 = 544, plus the change cost if there is
    // change or the whole excess if there is none. In the first row 99320 - 90000 - 200 = 9120 is
    // change; in the third it misses the minimum by one, so the full 9320 counts as waste, change
    // fee included.
    struct Case {
        bool subtract;
        CAmount target;
        CAmount min_viable;
        CAmount change_fee;
        CAmount change;
        CAmount waste; // with change cost 300
    };
    const Case cases[]{
        // With effective values the change fee comes off the change.
        {false, 90'000, 1'000, 200, 9'120, 544 + 300},
        // Exactly the minimum viable change is change; one quintar more is not.
        {false, 90'000, 9'120, 200, 9'120, 544 + 300},
        {false, 90'000, 9'121, 200, 0, 544 + 9'320},
        // With fees taken from the outputs the change fee is not deducted.
        {true, 90'000, 1'000, 200, 10'000, 544 + 300},
        {true, 95'000, 5'001, 200, 0, 544 + 5'000},
        // Below the target the change is 0 rather than negative.
        {false, 99'500, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Each row works on a copy, because the flag set on the next line decides how the result
        // counts its inputs.
        OutputGroup g = group;
        g.m_subtract_fee_outputs = c.subtract;
        SelectionResult result(c.target, CoinSelectionAlgorithm::KNAPSACK);
        result.AddInput(g);
        EXPECT_EQ(result.ComputeChange(c.min_viable, c.change_fee), c.change) << c.target << " " << c.min_viable;
        // The last row selects 99320 for a target of 99500, so its waste is not computed and its
        // last column is not compared.
        if (c.target <= SelectedAmount(result)) {
            result.ComputeWaste(c.min_viable, 300, c.change_fee);
            EXPECT_EQ(result.GetWaste(), c.waste) << c.target << " " << c.min_viable;
        }
    }
}

TEST(SelectionResultTest, BumpDiscount)
{
    const auto a = MakeOutput(0, 100'000, 68, RATE, 0);
    const auto b = MakeOutput(1, 100'000, 68, RATE, 0);
    a->AddAncestorBumpFee(500);
    b->AddAncestorBumpFee(700);
    OutputGroup group = MakeGroup(LT_RATE);
    group.AddOutput(a, 1, 0);
    group.AddOutput(b, 1, 0);
    SelectionResult result(150'000, CoinSelectionAlgorithm::CG);
    result.AddInput(group);
    result.SetBumpDiscount(400); // the shared ancestor is paid once
    // The discount applies to the selection as a whole and leaves the records alone: 500 + 700 -
    // 400 = 800. It raises the effective sum by the same 400, to 197840.
    EXPECT_EQ(result.SumAncestorBumpFees(), 800);
    EXPECT_EQ(result.SumInputEffectiveValues(), 200'000 - 1'180 - 1'380 + 400);
    // Without change the discount cancels out: fees over long-term fees plus the excess.
    result.ComputeWaste(1'000'000, 300, 0);
    // A minimum change of 1000000 rules out change here. The discount lowers the fee part by 400
    // but raises the excess from 47440 to 47840, so the total stays 49728.
    EXPECT_EQ(result.GetWaste(), (1'180 - 136) + (1'380 - 136) + (200'000 - 2'560) - 150'000);
    // With change the discount lowers the waste.
    result.ComputeWaste(1'000, 300, 0);
    EXPECT_EQ(result.GetWaste(), (1'180 - 136) + (1'380 - 136) - 400 + 300);

    ChecksThrow checks;
    EXPECT_THROW(result.SetBumpDiscount(-1), NonFatalCheckError);
}

TEST(SelectionResultTest, OrderByWasteThenInputCount)
{
    // Every input brings 10000 - 680 = 9320, so the target alone sets the waste: two inputs
    // against 18000 leave 18640 - 18000 = 640.
    const auto make = [](std::initializer_list<uint32_t> ids, CAmount target) {
        SelectionResult result(target, CoinSelectionAlgorithm::SRD);
        for (const uint32_t id : ids) result.AddInput(SingleGroup(id, 10'000, 68, RATE, RATE));
        // At equal rates the waste is the excess alone.
        result.ComputeWaste(1'000'000, 0, 0);
        return result;
    };
    const SelectionResult one = make({0}, 9'000);          // waste 320
    const SelectionResult two = make({1, 2}, 18'000);      // waste 640
    const SelectionResult two_low = make({3, 4}, 18'320);  // waste 320
    const SelectionResult one_low = make({5}, 9'000);      // waste 320
    EXPECT_TRUE(one < two);
    EXPECT_FALSE(two < one);
    EXPECT_TRUE(two_low < one); // more inputs at equal waste
    EXPECT_FALSE(one < two_low);
    // With equal waste and equal input counts neither result comes first, as a strict ordering
    // requires.
    EXPECT_FALSE(one < one_low);
    EXPECT_FALSE(one_low < one);

    ChecksThrow checks;
    SelectionResult fresh(1, CoinSelectionAlgorithm::SRD);
    // Waste has no default. It must be computed before it is read, and comparing reads it on both
    // sides.
    EXPECT_THROW((void)fresh.GetWaste(), NonFatalCheckError);
    EXPECT_THROW((void)(fresh < one), NonFatalCheckError);
    // A result without inputs cannot have its waste computed.
    EXPECT_THROW(fresh.ComputeWaste(0, 0, 0), NonFatalCheckError);
}

TEST(SelectionResultTest, MergeAndClear)
{
    SelectionResult manual(10'000, CoinSelectionAlgorithm::MANUAL);
    // Taking the fee from the outputs makes this result count full values, which sets up the mixed
    // merge below.
    manual.AddInputs({MakeOutput(0, 20'000, 68, RATE)}, /*subtract_fee_outputs=*/true);
    EXPECT_FALSE(manual.UsesEffectiveValues());
    EXPECT_EQ(manual.GetWeight(), 272);

    SelectionResult bnb(30'000, CoinSelectionAlgorithm::BNB);
    bnb.AddInput(SingleGroup(1, 40'000, 91, RATE, LT_RATE));

    SelectionResult merged = manual;
    // Merging adds targets and weights: 10000 + 30000 and 272 + 364. One side using effective
    // values is enough for the merged result to use them, and MANUAL gives way to the other side's
    // algorithm.
    merged.Merge(bnb);
    EXPECT_EQ(merged.GetAlgo(), CoinSelectionAlgorithm::BNB);
    EXPECT_EQ(merged.GetTarget(), 40'000);
    EXPECT_TRUE(merged.UsesEffectiveValues());
    EXPECT_EQ(merged.GetWeight(), 272 + 364);
    EXPECT_EQ(merged.InputSet().size(), 2u);

    SelectionResult kept = bnb;
    // In this direction the algorithm stays, so the outcome does not depend on which side is
    // merged into which.
    kept.Merge(manual);
    EXPECT_EQ(kept.GetAlgo(), CoinSelectionAlgorithm::BNB);

    merged.ComputeWaste(0, 0, 0);
    // Clearing drops inputs, weight and waste but keeps the target, so the result can be filled
    // again for the same payment. Waste is computed beforehand to show that the old figure does
    // not survive.
    merged.Clear();
    EXPECT_TRUE(merged.InputSet().empty());
    EXPECT_EQ(merged.GetWeight(), 0);
    EXPECT_EQ(merged.GetTarget(), 40'000);
    ChecksThrow checks;
    EXPECT_THROW((void)merged.GetWaste(), NonFatalCheckError);
}

TEST(SelectionResultTest, SharedInputsAreAnInternalBug)
{
    const OutputGroup group = SingleGroup(0, 20'000, 68, RATE, LT_RATE);
    SelectionResult result(10'000, CoinSelectionAlgorithm::KNAPSACK);
    result.AddInput(group);
    // The message matters here, so the exception is caught by hand. No ChecksThrow is alive: a
    // shared input throws on its own, whatever the setting for failed checks.
    try {
        result.AddInput(group);
        FAIL() << "a second insertion of one output must throw";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string{e.what()}.find("Shared UTXOs among selection results"), std::string::npos);
        EXPECT_NE(std::string{e.what()}.find("Internal bug detected"), std::string::npos);
    }
    // The first insertion stands; the failed one added no weight.
    EXPECT_EQ(result.InputSet().size(), 1u);
    EXPECT_EQ(result.GetWeight(), 272);

    SelectionResult other(5'000, CoinSelectionAlgorithm::SRD);
    other.AddInput(group);
    EXPECT_THROW(result.Merge(other), std::runtime_error);
    // The target would be 15000 if it were raised before the inputs are checked, so a refused
    // merge must fail first.
    EXPECT_EQ(result.GetTarget(), 10'000);

    // Equal outpoints in different records are different inputs as far as the result knows.
    SelectionResult twins(10'000, CoinSelectionAlgorithm::KNAPSACK);
    twins.AddInput(group);
    EXPECT_NO_THROW(twins.AddInput(SingleGroup(0, 20'000, 68, RATE, LT_RATE)));
}

TEST(SelectionResultTest, ShuffledInputsHoldEveryInputOnce)
{
    SelectionResult result(1, CoinSelectionAlgorithm::KNAPSACK);
    // Each call builds a new record, so the twenty insertions do not collide.
    for (uint32_t id = 0; id < 20; ++id) result.AddInput(SingleGroup(id, 20'000, 68, RATE, LT_RATE));
    const auto shuffled = result.ShuffledInputs();
    ASSERT_EQ(shuffled.size(), 20u);
    for (const auto& input : shuffled) EXPECT_EQ(result.InputSet().count(input), 1u);
}

TEST(CoinSelectionTest, RandomChangeTarget)
{
    // A deterministic generator repeats the same draws on each run, so the checks on random
    // results below cannot fail by chance.
    FastRandomContext rng{/*deterministic=*/true};
    // Up to 25000, doubling the payment does not exceed the lower bound of 50000, so there is no
    // range to draw from and the result is that bound plus the change fee.
    EXPECT_EQ(RandomChangeTarget(25'000, 123, rng), 123 + 50'000);
    EXPECT_EQ(RandomChangeTarget(0, 0, rng), 50'000);
    bool seen[2]{};
    for (int i = 0; i < 100; ++i) {
        // Twice 25001 is 50002, an exclusive upper end, which leaves 50000 and 50001. The change
        // fee of 7 turns them into 50007 and 50008.
        const CAmount target = RandomChangeTarget(25'001, 7, rng);
        ASSERT_TRUE(target == 50'007 || target == 50'008) << target;
        seen[target - 50'007] = true;
    }
    EXPECT_TRUE(seen[0] && seen[1]);
    CAmount highest = 0;
    for (int i = 0; i < 2000; ++i) {
        const CAmount target = RandomChangeTarget(600'000, 0, rng);
        ASSERT_GE(target, 50'000);
        ASSERT_LT(target, 1'000'000); // the upper end is capped
        highest = std::max(highest, target);
    }
    // The top 10000 values are about one percent of the range, so 2000 draws should land there
    // some twenty times. This shows that the cap is not lower than intended.
    EXPECT_GT(highest, 990'000);
    // Payments too large to double stay capped.
    EXPECT_LT(RandomChangeTarget(MAX_MONEY, 0, rng), 1'000'000);
}

TEST(CoinSelectionTest, NamesAndMaxWeightError)
{
    EXPECT_EQ(AlgorithmName(CoinSelectionAlgorithm::BNB), "bnb");
    EXPECT_EQ(AlgorithmName(CoinSelectionAlgorithm::KNAPSACK), "knapsack");
    EXPECT_EQ(AlgorithmName(CoinSelectionAlgorithm::SRD), "srd");
    EXPECT_EQ(AlgorithmName(CoinSelectionAlgorithm::CG), "cg");
    EXPECT_EQ(AlgorithmName(CoinSelectionAlgorithm::MANUAL), "manual");
    {
        // The block ends the throwing mode before the remaining checks.
        ChecksThrow checks;
        EXPECT_THROW(AlgorithmName(static_cast<CoinSelectionAlgorithm>(5)), NonFatalCheckError);
    }
    const auto error = MaxWeightError();
    // A result that holds an error converts to false. The test stops here otherwise, because the
    // next check reads the error text.
    ASSERT_FALSE(error);
    EXPECT_EQ(util::ErrorString(error).original,
              "The inputs size exceeds the maximum weight. Please try sending a smaller amount or manually "
              "consolidating your wallet's UTXOs");
}

} // namespace
} // namespace wallet::test
