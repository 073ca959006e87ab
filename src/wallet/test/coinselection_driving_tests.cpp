// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Grouping, the eligibility ladder, selection driving and the pre-selected coins, case by case.
// The random wallets of coinselection_model_tests.cpp cover the interplay; these pin the edges.

#include <key_io.h>
#include <test/lib/scoped_options.h>
#include <wallet/coincontrol.h>
#include <wallet/coinselection.h>
#include <wallet/spend.h>
#include <wallet/test/coinselection_util.h>
#include <wallet/test/fake_chain.h>
#include <wallet/test/wallet_test_util.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace wallet::test {
namespace {

constexpr uint64_t UNLIMITED{std::numeric_limits<uint64_t>::max()};
const CFeeRate RATE{10'000};

CScript ScriptOf(size_t length, unsigned char fill)
{
    const std::vector<unsigned char> bytes(length, fill);
    return CScript(bytes.begin(), bytes.end());
}

COutPoint Outpoint(uint32_t id)
{
    uint256 hash;
    hash.data()[0] = static_cast<unsigned char>(id);
    hash.data()[1] = static_cast<unsigned char>(id >> 8);
    hash.data()[31] = 0x77;
    return COutPoint{Txid::FromUint256(hash), id};
}

COutput Coin(uint32_t id, CAmount value, int depth = 6, const CScript& script = ScriptOf(22, 1),
             int input_size = 68, bool from_me = false, CFeeRate rate = RATE)
{
    return COutput{Outpoint(id), CTxOut{value, script}, depth, input_size, /*spendable=*/true,
                   /*solvable=*/true, /*safe=*/true, /*time=*/0, from_me, rate};
}

class DrivingTest : public WalletFixture
{
protected:
    void SetUp() override
    {
        WalletFixture::SetUp();
        m_chain = &chain;
        wallet = OpenWallet();
        settings.m_effective_feerate = RATE;
        settings.m_long_term_feerate = RATE;
        settings.m_change_output_size = 31;
        settings.m_change_spend_size = 68;
        settings.m_change_fee = RATE.FeeForSize(31);
        settings.m_cost_of_change = settings.m_change_fee + RATE.FeeForSize(68);
        settings.m_min_viable_change = 1000;
        settings.m_min_change_target = 50'000;
        settings.m_tx_noinputs_size = 42;
    }

    std::vector<EligibilityStep> FullLadder() const { return BuildEligibilityLadder(25, 25, true, true, false); }

    GroupsByFilter Group(const SpendableCoins& coins, std::vector<OutputGroup>& rejected,
                         const std::vector<EligibilityStep>& ladder)
    {
        return GroupSpendableOutputs(*wallet, coins, settings, ladder, rejected);
    }

    util::Result<SelectionResult> Spend(SpendableCoins& coins, CAmount target, const PreselectedCoins& pre = {})
    {
        LOCK(wallet->m_wallet_mutex);
        return SelectCoinsForSpend(*wallet, coins, pre, target, coin_control, settings);
    }

    FakeChain chain;
    std::unique_ptr<CWallet> wallet;
    FastRandomContext rng{/*deterministic=*/true};
    CoinSelectionSettings settings{.m_rng = rng};
    CoinControl coin_control;
};

std::string Text(const util::Result<SelectionResult>& result) { return util::ErrorString(result).original; }

// ---- the ladder

TEST(EligibilityLadder, RungsFollowThePackageLimits)
{
    struct Case {
        unsigned int a, d;
        bool zero_conf, unsafe, reject_long;
        std::vector<uint64_t> max_ancestors;
    };
    const std::vector<Case> cases{
        {25, 25, true, true, false, {0, 0, 2, 4, 12, 24, 24, UNLIMITED}},
        {25, 25, true, false, true, {0, 0, 2, 4, 12, 24}},
        {25, 25, true, true, true, {0, 0, 2, 4, 12, 24, 24}},
        {25, 25, false, true, false, {0, 0}},
        // Limits reported as 0 count as 1: rungs 4 to 7 allow no ancestors at all.
        {0, 0, true, true, true, {0, 0, 2, 0, 0, 0, 0}},
        {9, 3, true, false, true, {0, 0, 2, 3, 4, 8}},
    };
    for (const Case& c : cases) {
        const auto ladder{BuildEligibilityLadder(c.a, c.d, c.zero_conf, c.unsafe, c.reject_long)};
        std::vector<uint64_t> max_ancestors;
        for (const EligibilityStep& step : ladder) max_ancestors.push_back(step.filter.max_ancestors);
        EXPECT_EQ(max_ancestors, c.max_ancestors) << c.a << " " << c.zero_conf << c.unsafe << c.reject_long;
    }
    const auto ladder{BuildEligibilityLadder(9, 3, true, true, false)};
    const std::vector<EligibilityFilter> expected{
        {1, 6, 0, 0, false}, {1, 1, 0, 0, false}, {0, 1, 2, 2, false}, {0, 1, 3, 1, false},
        {0, 1, 4, 1, false}, {0, 1, 8, 2, true},  {0, 0, 8, 2, true},  {0, 1, UNLIMITED, UNLIMITED, true},
    };
    ASSERT_EQ(ladder.size(), expected.size());
    for (size_t i = 0; i < ladder.size(); ++i) {
        EXPECT_EQ(ladder[i].filter, expected[i]) << "rung " << i + 1;
        EXPECT_EQ(ladder[i].mixing_allowed, i != 0);
    }
}

// ---- grouping

TEST_F(DrivingTest, SingleOutputModeGroupsEachOutputAndRejectsOnce)
{
    SpendableCoins coins;
    coins.Insert(OutputType::BECH32, Coin(1, 10'000));
    coins.Insert(OutputType::BECH32, Coin(2, 20'000, /*depth=*/0)); // from others, unconfirmed: never eligible
    coins.Insert(OutputType::LEGACY, Coin(3, 500));                  // effective value negative: mixed only
    std::vector<OutputGroup> rejected;
    const auto groups{Group(coins, rejected, BuildEligibilityLadder(25, 25, true, /*include_unsafe_inputs=*/false, true))};
    ASSERT_EQ(rejected.size(), 1u);
    EXPECT_EQ(rejected[0].m_outputs[0]->outpoint, Outpoint(2));
    const OutputGroupsByType& strict{groups.at(EligibilityFilter{1, 6, 0, 0})};
    EXPECT_EQ(strict.m_all.m_mixed.size(), 2u);
    ASSERT_EQ(strict.m_all.m_positive_only.size(), 1u);
    EXPECT_EQ(strict.m_all.m_positive_only[0].m_outputs[0]->outpoint, Outpoint(1));
    // By type, then listing order.
    EXPECT_EQ(strict.m_all.m_mixed[0].m_outputs[0]->outpoint, Outpoint(3));
    for (const auto& [filter, by_type] : groups) {
        for (const OutputGroup& group : by_type.m_all.m_mixed) EXPECT_EQ(group.m_outputs.size(), 1u);
    }
}

TEST_F(DrivingTest, GroupingModeCapsGroupsAtOneHundredAndHoldsBackTheRemainder)
{
    settings.m_avoid_partial_spends = true;
    struct Case {
        uint32_t outputs;
        std::vector<size_t> strict_sizes;   // rungs 1 to 5: no partial groups
        std::vector<size_t> partial_sizes;  // rungs 6 to 8
    };
    const std::vector<Case> cases{
        {100, {100}, {100}},
        {101, {100}, {1, 100}},
        {200, {100}, {100, 100}},
    };
    for (const Case& c : cases) {
        SpendableCoins coins;
        for (uint32_t i = 0; i < c.outputs; ++i) coins.Insert(OutputType::BECH32, Coin(i, 10'000));
        std::vector<OutputGroup> rejected;
        const auto groups{Group(coins, rejected, FullLadder())};
        EXPECT_TRUE(rejected.empty());
        const auto sizes{[&](const EligibilityFilter& filter) {
            std::vector<size_t> out;
            for (const OutputGroup& group : groups.at(filter).m_all.m_positive_only) out.push_back(group.m_outputs.size());
            return out;
        }};
        EXPECT_EQ(sizes({1, 6, 0, 0, false}), c.strict_sizes) << c.outputs;
        EXPECT_EQ(sizes({0, 1, 12, 12, false}), c.strict_sizes) << c.outputs;
        EXPECT_EQ(sizes({0, 1, 24, 24, true}), c.partial_sizes) << c.outputs;
        EXPECT_EQ(sizes({0, 1, UNLIMITED, UNLIMITED, true}), c.partial_sizes) << c.outputs;
    }
}

TEST_F(DrivingTest, GroupingModeKeysByScriptThenType)
{
    settings.m_avoid_partial_spends = true;
    const CScript short_script{ScriptOf(22, 0xff)};
    const CScript long_script{ScriptOf(34, 0x00)};
    SpendableCoins coins;
    coins.Insert(OutputType::BECH32, Coin(1, 10'000, 6, long_script));
    coins.Insert(OutputType::BECH32, Coin(2, 20'000, 6, short_script));
    coins.Insert(OutputType::BECH32, Coin(3, 30'000, 6, short_script));
    coins.Insert(OutputType::BECH32M, Coin(4, 40'000, 6, short_script)); // same script, other type: own group
    coins.Insert(OutputType::BECH32, Coin(5, 300, 6, short_script));     // negative effective value
    std::vector<OutputGroup> rejected;
    const auto groups{Group(coins, rejected, FullLadder())};
    const OutputGroupsByType& strict{groups.at(EligibilityFilter{1, 6, 0, 0})};
    std::vector<CAmount> mixed_values;
    for (const OutputGroup& group : strict.m_all.m_mixed) mixed_values.push_back(group.m_value);
    // The 22-byte script before the 34-byte one; its bech32 group holds the negative output too.
    EXPECT_EQ(mixed_values, (std::vector<CAmount>{50'300, 40'000, 10'000}));
    std::vector<CAmount> positive_values;
    for (const OutputGroup& group : strict.m_all.m_positive_only) positive_values.push_back(group.m_value);
    EXPECT_EQ(positive_values, (std::vector<CAmount>{50'000, 40'000, 10'000}));
    EXPECT_EQ(strict.m_by_type.size(), 2u);
}

TEST_F(DrivingTest, GroupingModeRejectsAPositiveGroupTwice)
{
    settings.m_avoid_partial_spends = true;
    SpendableCoins coins;
    coins.Insert(OutputType::BECH32, Coin(1, 10'000, /*depth=*/0));
    std::vector<OutputGroup> rejected;
    Group(coins, rejected, BuildEligibilityLadder(25, 25, true, /*include_unsafe_inputs=*/false, true));
    EXPECT_EQ(rejected.size(), 2u);
}

TEST_F(DrivingTest, RungsSharingAFilterHoldEachGroupOnce)
{
    // With limits of 0 rungs 4 and 5 have one filter; filing a group under it twice would let the
    // knapsack solver pick both copies of one output.
    const auto ladder{BuildEligibilityLadder(0, 0, true, false, true)};
    ASSERT_EQ(ladder[3].filter, ladder[4].filter);
    for (const bool avoid_partial : {false, true}) {
        settings.m_avoid_partial_spends = avoid_partial;
        SpendableCoins coins;
        coins.Insert(OutputType::BECH32, Coin(1, 10'000, /*depth=*/0, ScriptOf(22, 1), 68, /*from_me=*/true));
        std::vector<OutputGroup> rejected;
        const auto groups{Group(coins, rejected, ladder)};
        const OutputGroupsByType& shared{groups.at(ladder[3].filter)};
        EXPECT_EQ(shared.m_all.m_mixed.size(), 1u);
        EXPECT_EQ(shared.m_by_type.at(OutputType::BECH32).m_mixed.size(), 1u);
    }
}

TEST_F(DrivingTest, AncestryComesFromThePool)
{
    SpendableCoins coins;
    coins.Insert(OutputType::BECH32, Coin(1, 10'000, /*depth=*/0, ScriptOf(22, 1), 68, /*from_me=*/true));
    chain.ancestry[Outpoint(1).hash] = {3, 7};
    std::vector<OutputGroup> rejected;
    const auto groups{Group(coins, rejected, FullLadder())};
    // Rung 5 (12 ancestors) is the first to take 3 ancestors and 7 descendants.
    EXPECT_FALSE(groups.contains(EligibilityFilter{0, 1, 4, 4, false}));
    ASSERT_TRUE(groups.contains(EligibilityFilter{0, 1, 12, 12, false}));
    EXPECT_EQ(groups.at(EligibilityFilter{0, 1, 12, 12, false}).m_all.m_mixed[0].m_ancestor_count, 3u);
}

// ---- driving

TEST_F(DrivingTest, PreselectedCoinsCoveringTheTargetSkipAutomaticSelection)
{
    SpendableCoins coins;
    coins.Insert(OutputType::BECH32, Coin(1, 1'000'000));
    PreselectedCoins pre;
    auto manual{std::make_shared<COutput>(Coin(9, 200'000, 0))};
    pre.total = *manual->effective_value;
    pre.coins.insert(manual);
    const auto result{Spend(coins, pre.total, pre)};
    ASSERT_TRUE(result) << Text(result);
    EXPECT_EQ(result->GetAlgo(), CoinSelectionAlgorithm::MANUAL);
    EXPECT_EQ(SelectedIds(*result), std::vector<uint32_t>{9});
    // No change and nothing over the target; a pre-selected coin joins no group, so no long-term
    // fee offsets its fee.
    EXPECT_EQ(result->GetWaste(), RATE.FeeForSize(68));
    EXPECT_TRUE(chain.combined_queries.empty());

    coin_control.m_allow_other_inputs = false;
    EXPECT_EQ(Text(Spend(coins, pre.total + 1, pre)),
              "The preselected coins total amount does not cover the transaction target. Please allow other inputs "
              "to be automatically selected or include more coins manually");
    EXPECT_TRUE(Spend(coins, pre.total, pre));

    coin_control.m_allow_other_inputs = true;
    const auto merged{Spend(coins, pre.total + 1, pre)};
    ASSERT_TRUE(merged) << Text(merged);
    EXPECT_NE(merged->GetAlgo(), CoinSelectionAlgorithm::MANUAL);
    EXPECT_EQ(SelectedIds(*merged), (std::vector<uint32_t>{1, 9}));
    EXPECT_EQ(merged->GetTarget(), pre.total + 1);
    EXPECT_EQ(merged->GetWeight(), 2 * 4 * 68);
}

TEST_F(DrivingTest, NothingToSelectForIsAnEmptyErrorNotACrash)
{
    SpendableCoins coins;
    coins.Insert(OutputType::BECH32, Coin(1, 1'000'000));
    const auto result{Spend(coins, 0)};
    ASSERT_FALSE(result);
    EXPECT_EQ(Text(result), "");
}

TEST_F(DrivingTest, MergedSelectionOverTheWeightCapFails)
{
    SpendableCoins coins;
    coins.Insert(OutputType::BECH32, Coin(1, 1'000'000, 6, ScriptOf(22, 1), 68));
    PreselectedCoins pre;
    auto heavy{std::make_shared<COutput>(Coin(9, 10'000, 0, ScriptOf(22, 2), 2000))};
    pre.total = *heavy->effective_value;
    pre.coins.insert(heavy);
    // Room for the automatic input and change alone, not for the heavy pre-selected input too.
    settings.m_max_tx_weight = 4 * settings.m_tx_noinputs_size + 4 * 68 + 4 * 31 + 100;
    EXPECT_EQ(Text(Spend(coins, 500'000, pre)),
              "The combination of the pre-selected inputs and the wallet automatic inputs selection exceeds the "
              "transaction maximum weight. Please try sending a smaller amount or manually consolidating your "
              "wallet's UTXOs");
}

TEST_F(DrivingTest, AvailableAmountAndLongChains)
{
    // One confirmed coin, one unconfirmed own coin whose chain is too long for every rung.
    SpendableCoins coins;
    const COutput confirmed{Coin(1, 100'000)};
    const COutput chained{Coin(2, 50'000, /*depth=*/0, ScriptOf(22, 1), 68, /*from_me=*/true)};
    coins.Insert(OutputType::BECH32, confirmed);
    coins.Insert(OutputType::BECH32, chained);
    chain.ancestry[chained.outpoint.hash] = {25, 0};
    // Selection by plain value, so that the confirmed coin covers exactly what is available: the
    // total value less the rejected group's selection amount.
    settings.m_subtract_fee_outputs = true;
    const CAmount available{coins.total_value - chained.txout.nValue};
    const CAmount long_chain{chained.txout.nValue};
    const ScopedOptions options{{{"-walletrejectlongchains", {"1"}}}};
    struct Case {
        CAmount value;
        std::string error;
        bool ok;
    };
    const std::vector<Case> cases{
        {available + long_chain, "", false},
        {available + long_chain - 1,
         "Unconfirmed UTXOs are available, but spending them creates a chain of transactions that will be rejected "
         "by the mempool",
         false},
        {available, "", true}, // goes to the ladder, which selects the confirmed coin
    };
    for (const Case& c : cases) {
        SpendableCoins copy{coins};
        LOCK(wallet->m_wallet_mutex);
        const auto result{SelectCoinsByEligibility(*wallet, copy, c.value, settings)};
        EXPECT_EQ(bool{result}, c.ok) << c.value;
        if (!result) {
            EXPECT_EQ(Text(result), c.error) << c.value;
        }
    }
}

TEST_F(DrivingTest, UnconfirmedChangeIsNotSpentWithoutSpendZeroConfChange)
{
    SpendableCoins coins;
    coins.Insert(OutputType::BECH32, Coin(1, 100'000, /*depth=*/0, ScriptOf(22, 1), 68, /*from_me=*/true));
    {
        LOCK(wallet->m_wallet_mutex);
        wallet->m_spendzeroconfchange = false;
    }
    EXPECT_EQ(Text(Spend(coins, 10'000)), "");
    {
        LOCK(wallet->m_wallet_mutex);
        wallet->m_spendzeroconfchange = true;
    }
    EXPECT_TRUE(Spend(coins, 10'000));
}

TEST_F(DrivingTest, WeightBudgetErrors)
{
    SpendableCoins coins;
    coins.Insert(OutputType::BECH32, Coin(1, 1'000'000, 6, ScriptOf(22, 1), /*input_size=*/20));
    const int base{4 * settings.m_tx_noinputs_size};
    settings.m_max_tx_weight = base;
    EXPECT_EQ(Text(Spend(coins, 10'000)), "Maximum transaction weight is less than transaction weight without inputs");
    // Room for the input but not for the change output: without a changeless match the
    // algorithms that leave change do not run.
    settings.m_max_tx_weight = base + 4 * 20;
    EXPECT_EQ(Text(Spend(coins, 10'000)), "Maximum transaction weight is too low, can not accommodate change output");
    // A changeless match found first is still returned.
    const CAmount exact{*coins.outputs_by_type.at(OutputType::BECH32)[0].effective_value};
    const auto bnb{Spend(coins, exact)};
    ASSERT_TRUE(bnb) << Text(bnb);
    EXPECT_EQ(bnb->GetAlgo(), CoinSelectionAlgorithm::BNB);
    // Room for the change output, not for the input: the algorithms report the weight.
    settings.m_max_tx_weight = base + 4 * 31 + 4 * 20 - 1;
    EXPECT_EQ(Text(Spend(coins, 10'000)), util::ErrorString(MaxWeightError()).original);
    settings.m_max_tx_weight = base + 4 * 31 + 4 * 20;
    EXPECT_TRUE(Spend(coins, 10'000));
}

TEST_F(DrivingTest, WhichAlgorithmsRun)
{
    // Two coins, one matching the target exactly: branch and bound finds it with waste 0 and more
    // algorithms only tie or lose.
    SpendableCoins coins;
    coins.Insert(OutputType::BECH32, Coin(1, 60'000));
    coins.Insert(OutputType::BECH32, Coin(2, 3'000'000));
    const CAmount exact{*coins.outputs_by_type.at(OutputType::BECH32)[0].effective_value};
    auto result{Spend(coins, exact)};
    ASSERT_TRUE(result);
    EXPECT_EQ(result->GetAlgo(), CoinSelectionAlgorithm::BNB);
    EXPECT_EQ(result->GetWaste(), 0);
    // With the fee taken from the outputs branch and bound never runs; the knapsack's exact hit wins.
    settings.m_subtract_fee_outputs = true;
    result = Spend(coins, 60'000);
    ASSERT_TRUE(result);
    EXPECT_NE(result->GetAlgo(), CoinSelectionAlgorithm::BNB);
}

TEST_F(DrivingTest, TiesGoToTheEarlierAlgorithmAndTheEarlierType)
{
    // One coin covering the target exactly: branch and bound and the knapsack solver's exact hit
    // both take it, with equal waste and one input each.
    const auto lists_of{[&](uint32_t id, OutputType type) {
        OutputGroup group{settings};
        group.AddOutput(std::make_shared<COutput>(Coin(id, 100'000, 6, type == OutputType::LEGACY ? ScriptOf(25, 1)
                                                                                                   : ScriptOf(22, 1))),
                        0, 0);
        OutputGroupLists lists;
        lists.m_positive_only.push_back(group);
        lists.m_mixed.push_back(group);
        return lists;
    }};
    const CAmount exact{100'000 - RATE.FeeForSize(68)};
    OutputGroupLists lists{lists_of(1, OutputType::BECH32)};
    auto result{RunSelectionAlgorithms(chain, exact, lists, settings)};
    ASSERT_TRUE(result);
    EXPECT_EQ(result->GetAlgo(), CoinSelectionAlgorithm::BNB);

    // Two types that each pay with the same waste: the earlier type wins.
    OutputGroupsByType groups;
    groups.m_by_type[OutputType::BECH32] = lists_of(2, OutputType::BECH32);
    groups.m_by_type[OutputType::LEGACY] = lists_of(3, OutputType::LEGACY);
    result = SelectAcrossOutputTypes(chain, exact, groups, settings, /*mixing_allowed=*/true);
    ASSERT_TRUE(result);
    EXPECT_EQ(SelectedIds(*result), std::vector<uint32_t>{3});
}

TEST_F(DrivingTest, MinimumWeightSearchRunsOnlyAboveThreeTimesTheLongTermRate)
{
    // A light and a heavy coin of about equal amount: only the minimum-weight search prefers the
    // light one deterministically; check through the count of algorithms whose results compete.
    for (const CAmount extra : {0, 1}) {
        settings.m_long_term_feerate = CFeeRate{3'000};
        settings.m_effective_feerate = CFeeRate{9'000 + extra};
        OutputGroupLists lists;
        OutputGroup light{MakeGroup(settings.m_long_term_feerate)};
        light.AddOutput(MakeOutput(1, 5'000'000, 58, settings.m_effective_feerate), 0, 0);
        lists.m_positive_only.push_back(light);
        lists.m_mixed.push_back(light);
        chain.combined_queries.clear();
        const auto result{RunSelectionAlgorithms(chain, 100'000, lists, settings)};
        ASSERT_TRUE(result);
        // Knapsack, single random draw and (above the threshold) the minimum-weight search each
        // found a result; each asks the pool once for its combined bump fee.
        EXPECT_EQ(chain.combined_queries.size(), extra == 0 ? 2u : 3u);
        for (const auto& query : chain.combined_queries) EXPECT_TRUE(query.empty()); // confirmed inputs only
        EXPECT_EQ(result->GetBumpDiscount(), 0);
    }
}

TEST_F(DrivingTest, CombinedBumpFeeDiscountAndFailure)
{
    SpendableCoins coins;
    COutput a{Coin(1, 100'000, 0, ScriptOf(22, 1), 68, true)};
    COutput b{Coin(2, 100'000, 0, ScriptOf(22, 1), 68, true)};
    coins.Insert(OutputType::BECH32, a);
    coins.Insert(OutputType::BECH32, b);
    for (COutput& out : coins.outputs_by_type.at(OutputType::BECH32)) out.AddAncestorBumpFee(3'000);
    chain.combined_bump_fee = 3'000; // one shared parent
    auto result{Spend(coins, 150'000)};
    ASSERT_TRUE(result) << Text(result);
    ASSERT_EQ(result->InputSet().size(), 2u);
    EXPECT_EQ(result->GetBumpDiscount(), 3'000);
    EXPECT_EQ(result->SumAncestorBumpFees(), 3'000);

    chain.huge_cluster = true;
    EXPECT_EQ(Text(Spend(coins, 150'000)), BUMP_FEE_FAILURE);
}

TEST_F(DrivingTest, ADetailedErrorOfTheFirstTypeEndsTheRung)
{
    // The legacy coin is too heavy for the cap (a detailed error); the bech32 coin would fit.
    SpendableCoins coins;
    coins.Insert(OutputType::LEGACY, Coin(1, 1'000'000, 6, ScriptOf(25, 1), 2000));
    coins.Insert(OutputType::BECH32, Coin(2, 1'000'000, 6, ScriptOf(22, 1), 68));
    settings.m_max_tx_weight = 4 * settings.m_tx_noinputs_size + 4 * 31 + 4 * 200;
    LOCK(wallet->m_wallet_mutex);
    std::vector<OutputGroup> rejected;
    auto groups{GroupSpendableOutputs(*wallet, coins, settings, FullLadder(), rejected)};
    const auto result{SelectAcrossOutputTypes(chain, 100'000, groups.at(EligibilityFilter{1, 6, 0, 0}), settings,
                                              /*mixing_allowed=*/true)};
    EXPECT_EQ(Text(result), util::ErrorString(MaxWeightError()).original);
}

TEST_F(DrivingTest, MixingOnlyWhenNoSingleTypeSuffices)
{
    SpendableCoins coins;
    coins.Insert(OutputType::LEGACY, Coin(1, 600'000, 6, ScriptOf(25, 1), 148));
    coins.Insert(OutputType::BECH32, Coin(2, 600'000, 6, ScriptOf(22, 1), 68));
    // Rung 1 forbids mixing; rung 2 allows it.
    auto result{Spend(coins, 1'000'000)};
    ASSERT_TRUE(result) << Text(result);
    EXPECT_EQ(SelectedIds(*result), (std::vector<uint32_t>{1, 2}));
    result = Spend(coins, 400'000);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->InputSet().size(), 1u);
}

TEST_F(DrivingTest, AvoidingPartialSpendsShufflesOnlyAboveOneHundredCoins)
{
    settings.m_avoid_partial_spends = true;
    for (const uint32_t count : {100u, 101u}) {
        SpendableCoins coins;
        for (uint32_t i = 0; i < count; ++i) coins.Insert(OutputType::BECH32, Coin(i, 10'000 + i, 6, ScriptOf(22, i % 256 == 0 ? 1 : i % 256)));
        ASSERT_TRUE(Spend(coins, 10'000));
        bool in_order{true};
        const auto& listed{coins.outputs_by_type.at(OutputType::BECH32)};
        for (uint32_t i = 0; i < count; ++i) in_order &= listed[i].outpoint == Outpoint(i);
        EXPECT_EQ(in_order, count == 100) << count;
    }
}

// ---- pre-selected coins

class PreselectedTest : public DrivingTest
{
protected:
    CTransactionRef AddTx(uint8_t from, const CScript& script, CAmount value)
    {
        const CTransactionRef tx{MakeSpend(COutPoint{Txid::FromUint256(uint256::FromByte(from)), 0}, script, value)};
        EXPECT_NE(wallet->AddToWallet(tx, WalletTxInMempool{}), nullptr);
        return tx;
    }

    util::Result<PreselectedCoins> Collect()
    {
        LOCK(wallet->m_wallet_mutex);
        return CollectPreselectedCoins(*wallet, coin_control, settings);
    }
};

TEST_F(PreselectedTest, ErrorsNameTheOutpoint)
{
    const CTransactionRef tx{AddTx(1, ScriptOf(22, 9), 50'000)};
    const COutPoint beyond{tx->GetHash(), 1};
    coin_control.SelectInput(beyond);
    EXPECT_EQ(util::ErrorString(Collect()).original, "Invalid pre-selected input " + beyond.ToString());

    coin_control.ClearSelection();
    const COutPoint unknown{Txid::FromUint256(uint256::FromByte(0x42)), 0};
    coin_control.SelectInput(unknown);
    EXPECT_EQ(util::ErrorString(Collect()).original, "Not found pre-selected input " + unknown.ToString());

    // The wallet holds the transaction but cannot solve its script.
    coin_control.ClearSelection();
    const COutPoint unsolvable{tx->GetHash(), 0};
    coin_control.SelectInput(unsolvable);
    EXPECT_EQ(util::ErrorString(Collect()).original, "Not solvable pre-selected input " + unsolvable.ToString());
}

TEST_F(PreselectedTest, RecordedWeightsExternalOutputsAndBumpFees)
{
    const CTransactionRef tx{AddTx(1, ScriptOf(22, 9), 50'000)};
    const COutPoint own{tx->GetHash(), 0};
    coin_control.SetInputWeight(own, 273); // 69 virtual bytes, rounded up
    const COutPoint external{Txid::FromUint256(uint256::FromByte(0x42)), 3};
    SelectedInputRecord& record{coin_control.SelectInput(external)};
    record.SetTxOut(CTxOut{80'000, ScriptOf(34, 5)});
    record.SetInputWeight(400);
    chain.bump_fees[own] = 700;

    auto coins{Collect()};
    ASSERT_TRUE(coins) << util::ErrorString(coins).original;
    ASSERT_EQ(coins->coins.size(), 2u);
    CAmount expected_total{0};
    for (const auto& coin : coins->coins) {
        EXPECT_EQ(coin->depth, 0);
        EXPECT_FALSE(coin->from_me);
        if (coin->outpoint == own) {
            EXPECT_EQ(coin->input_size, 69);
            EXPECT_EQ(coin->ancestor_bump_fee, 700);
            EXPECT_EQ(*coin->fee, RATE.FeeForSize(69) + 700);
        } else {
            EXPECT_EQ(coin->outpoint, external);
            EXPECT_EQ(coin->input_size, 100);
            EXPECT_EQ(coin->txout.nValue, 80'000);
        }
        expected_total += *coin->effective_value;
    }
    EXPECT_EQ(coins->total, expected_total);

    settings.m_subtract_fee_outputs = true;
    EXPECT_EQ(Collect()->total, 130'000);

    // An empty bump-fee answer (a cluster too large to simulate) fails with the pool's message,
    // never with a failed lookup.
    chain.huge_cluster = true;
    EXPECT_EQ(util::ErrorString(Collect()).original, BUMP_FEE_FAILURE);
}

} // namespace
} // namespace wallet::test
