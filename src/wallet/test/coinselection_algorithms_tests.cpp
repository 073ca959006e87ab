// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <logging.h>
#include <random.h>
#include <test/util/log_capture.h>
#include <util/check.h>
#include <util/result.h>
#include <wallet/coinselection.h>
#include <wallet/test/coinselection_util.h>

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <vector>

namespace wallet::test {
namespace {

const CFeeRate ZERO{0};
const CFeeRate RATE{10'000};
const CFeeRate LT_RATE{2'000};

/** Groups of one output each, at rate 0 unless given: amount equals value, ids in order. */
std::vector<OutputGroup> Pool(const std::vector<CAmount>& values, int input_size = 68, CFeeRate rate = ZERO,
                              CFeeRate long_term = ZERO)
{
    std::vector<OutputGroup> pool;
    for (uint32_t id = 0; id < values.size(); ++id) {
        pool.push_back(SingleGroup(id, values[id], input_size, rate, long_term));
    }
    return pool;
}

bool IsEmptyFailure(const util::Result<SelectionResult>& res)
{
    return !res && util::ErrorString(res).empty();
}

bool IsMaxWeightFailure(const util::Result<SelectionResult>& res)
{
    return !res && util::ErrorString(res) == util::ErrorString(MaxWeightError());
}

using Ids = std::vector<uint32_t>;

TEST(BranchAndBoundTest, WholePoolAtExactTotal)
{
    auto pool = Pool({30'000, 20'000, 50'000}, 68, RATE, LT_RATE);
    const CAmount total = 100'000 - 3 * 680;
    const auto res = BranchAndBoundSelect(pool, total, 500, 400'000);
    ASSERT_TRUE(res);
    EXPECT_EQ(SelectedIds(*res), (Ids{0, 1, 2}));
    EXPECT_EQ(res->GetWaste(), 3 * (680 - 136));
    EXPECT_EQ(res->GetAlgo(), CoinSelectionAlgorithm::BNB);
    // The caller's pool is left sorted, largest first.
    EXPECT_EQ(pool[0].m_value, 50'000);
    EXPECT_EQ(pool[2].m_value, 20'000);
}

TEST(BranchAndBoundTest, RangeEnds)
{
    for (const auto& [value, found] : {std::pair{10'500, true}, std::pair{10'501, false}, std::pair{10'000, true},
                                       std::pair{9'999, false}}) {
        auto pool = Pool({value});
        const auto res = BranchAndBoundSelect(pool, 10'000, 500, 400'000);
        EXPECT_EQ(res.has_value(), found) << value;
        if (found) {
            EXPECT_EQ(res->GetWaste(), value - 10'000);
        }
    }
    std::vector<OutputGroup> empty;
    EXPECT_TRUE(IsEmptyFailure(BranchAndBoundSelect(empty, 1, 0, 400'000)));
}

TEST(BranchAndBoundTest, LaterSolutionOfEqualWasteWins)
{
    // {6000, 4000} is found first, {5000, 4000, 1000} later; both hit the target exactly.
    auto pool = Pool({1'000, 4'000, 6'000, 5'000});
    const auto res = BranchAndBoundSelect(pool, 10'000, 0, 400'000);
    ASSERT_TRUE(res);
    EXPECT_EQ(SelectedIds(*res), (Ids{0, 1, 3}));
    EXPECT_EQ(res->GetWaste(), 0);
}

TEST(BranchAndBoundTest, WeightFailures)
{
    // The only solution is too heavy.
    auto heavy = Pool({10'000, 50'000});
    EXPECT_TRUE(IsMaxWeightFailure(BranchAndBoundSelect(heavy, 10'000, 0, 271)));
    EXPECT_TRUE(BranchAndBoundSelect(heavy, 10'000, 0, 272));
    // Out of range before it is too heavy: nothing is in range, so the failure is empty.
    auto out_of_range = Pool({10'000, 2'000});
    EXPECT_TRUE(IsEmptyFailure(BranchAndBoundSelect(out_of_range, 3'000, 0, 100)));
}

TEST(BranchAndBoundTest, SelectionAmountsMustBePositive)
{
    auto pool = Pool({10'000, 0});
    g_check_failures_throw = true;
    EXPECT_THROW((void)BranchAndBoundSelect(pool, 1'000, 0, 400'000), NonFatalCheckError);
    g_check_failures_throw = false;
}

TEST(MinimumWeightTest, LightestThenSmallest)
{
    // Equal weight: the smaller amount wins.
    auto equal_weight = Pool({60'000, 55'000, 70'000});
    auto res = MinimumWeightSelect(equal_weight, 40'000, 10'000, 400'000);
    ASSERT_TRUE(res);
    EXPECT_EQ(SelectedIds(*res), (Ids{1}));
    EXPECT_EQ(res->GetTarget(), 40'000); // the target alone, not with the change target
    EXPECT_EQ(res->GetAlgo(), CoinSelectionAlgorithm::CG);
    EXPECT_TRUE(res->IsSearchCompleted());
    g_check_failures_throw = true;
    EXPECT_THROW((void)res->GetWaste(), NonFatalCheckError); // the caller computes it
    g_check_failures_throw = false;

    // Two light inputs beat one heavy one.
    std::vector<OutputGroup> mixed;
    mixed.push_back(SingleGroup(0, 100'000, 148, ZERO, ZERO)); // weight 592
    mixed.push_back(SingleGroup(1, 30'000, 58, ZERO, ZERO));   // weight 232
    mixed.push_back(SingleGroup(2, 25'000, 58, ZERO, ZERO));   // weight 232
    res = MinimumWeightSelect(mixed, 45'000, 5'000, 400'000);
    ASSERT_TRUE(res);
    EXPECT_EQ(SelectedIds(*res), (Ids{1, 2}));
    EXPECT_EQ(res->GetWeight(), 464);
    // Sorted by amount, then lighter first.
    EXPECT_EQ(mixed[0].m_value, 100'000);
}

TEST(BranchAndBoundTest, PoolsOfForgedCoinsBeyondAnyTotal)
{
    // 4,393 coins of MAX_MONEY, as a damaged wallet file may hold, pass 2^63 - 1 together.
    auto pool = Pool(std::vector<CAmount>(4'393, MAX_MONEY));
    auto res = BranchAndBoundSelect(pool, MAX_MONEY, 0, 400'000);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->InputSet().size(), 1u);
    EXPECT_EQ(res->SumInputValues(), MAX_MONEY);
}

TEST(MinimumWeightTest, PoolsOfForgedCoinsBeyondAnyTotal)
{
    auto pool = Pool(std::vector<CAmount>(4'393, MAX_MONEY));
    auto res = MinimumWeightSelect(pool, MAX_MONEY - 1'000, 1'000, 400'000);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->InputSet().size(), 1u);
    EXPECT_EQ(res->SumInputValues(), MAX_MONEY);
}

// Coins a damaged wallet file may hold, each within the money range: a set of them whose sum passes
// the range is no selection, while a smaller set the pool also holds still pays.
TEST(SelectionAlgorithmsTest, NoSelectionSumsPastTheMoneyRange)
{
    enum class Algo { BNB, KNAPSACK, CG, SRD };
    constexpr CAmount VSR{100'000'000};
    std::vector<CAmount> many(4'393, 20'999'999 * VSR);
    std::vector<CAmount> many_and_one{many};
    many_and_one.push_back(1 * VSR);
    const struct {
        const char* name;
        Algo algo;
        std::vector<CAmount> values;
        CAmount target;
        bool pays; // always with inputs summing to MAX_MONEY
    } cases[]{
        {"bnb, two halves past the range", Algo::BNB, {MAX_MONEY / 2 + 20, MAX_MONEY / 2 + 20}, MAX_MONEY - 10, false},
        {"bnb, a half and the rest", Algo::BNB, {MAX_MONEY / 2 + 20, MAX_MONEY / 2 + 20, MAX_MONEY / 2 - 20},
         MAX_MONEY - 10, true},
        // A pool one past the range can form a set past it; one that ends at the range cannot.
        {"bnb, a pool one past the range", Algo::BNB, {MAX_MONEY / 2 + 1, MAX_MONEY / 2}, MAX_MONEY - 10, false},
        {"bnb, a pool at the range", Algo::BNB, {MAX_MONEY / 2, MAX_MONEY / 2}, MAX_MONEY - 10, true},
        {"cg, a pool one past the range", Algo::CG, {MAX_MONEY / 2 + 1, MAX_MONEY / 2}, MAX_MONEY - 60'000, false},
        {"cg, a pool at the range", Algo::CG, {MAX_MONEY / 2, MAX_MONEY / 2}, MAX_MONEY - 60'000, true},
        {"knapsack, two coins", Algo::KNAPSACK, {20'000'000 * VSR, 20'000'000 * VSR}, 20'999'999 * VSR, false},
        {"knapsack, two coins and a small one", Algo::KNAPSACK,
         {20'000'000 * VSR, 20'000'000 * VSR, 1'000'000 * VSR}, 20'999'999 * VSR, true},
        {"knapsack, more coins than 64 bits sum", Algo::KNAPSACK, many, MAX_MONEY, false},
        {"knapsack, more coins than 64 bits sum and a small one", Algo::KNAPSACK, many_and_one, MAX_MONEY, true},
        {"cg, two coins", Algo::CG, {15'000'000 * VSR, 15'000'000 * VSR}, 20'000'000 * VSR, false},
        {"cg, two coins and a small one", Algo::CG, {15'000'000 * VSR, 15'000'000 * VSR, 6'000'000 * VSR},
         20'000'000 * VSR, true},
        {"srd, two coins", Algo::SRD, {15'000'000 * VSR, 15'000'000 * VSR}, 20'000'000 * VSR, false},
        {"srd, two coins and a small one", Algo::SRD, {15'000'000 * VSR, 15'000'000 * VSR, 6'000'000 * VSR},
         20'000'000 * VSR, true},
    };
    FastRandomContext rng{true};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The random algorithms draw anew each round.
        for (int round = 0; round < 8; ++round) {
            auto pool = Pool(c.values);
            util::Result<SelectionResult> res{util::Error{}};
            switch (c.algo) {
            case Algo::BNB: res = BranchAndBoundSelect(pool, c.target, 100, 400'000); break;
            case Algo::KNAPSACK: res = KnapsackSolver(pool, c.target, 50'000, rng, 400'000); break;
            case Algo::CG: res = MinimumWeightSelect(pool, c.target, 50'000, 400'000); break;
            case Algo::SRD: res = SingleRandomDrawSelect(pool, c.target, 0, rng, 400'000); break;
            }
            if (!c.pays) {
                EXPECT_TRUE(IsEmptyFailure(res));
                continue;
            }
            ASSERT_TRUE(res);
            EXPECT_TRUE(res->InputsInMoneyRange());
            EXPECT_EQ(res->SumInputValues(), MAX_MONEY);
        }
    }
}

// The subset search's totals over a damaged wallet file's coins: thousands of coins near the money
// range and as many whose fee at an extreme rate is the whole range sum past 64 bits both ways
// while every subset that covers the target is too heavy. Nothing is selected, and no total wraps.
TEST(KnapsackTest, SubsetTotalsPastSixtyFourBits)
{
    constexpr CAmount VSR{100'000'000};
    constexpr int COUNT{8'800};
    std::vector<OutputGroup> pool;
    // 1,000-byte inputs: one of them fits the weight cap, two do not.
    for (uint32_t id = 0; id < COUNT + 2; ++id) pool.push_back(SingleGroup(id, 20'999'999 * VSR, 1'000, ZERO, ZERO));
    for (uint32_t id = COUNT + 2; id < 2 * COUNT + 2; ++id) {
        pool.push_back(SingleGroup(id, 1, 1'000, CFeeRate{MAX_MONEY}, ZERO));
    }
    ASSERT_EQ(pool.back().GetSelectionAmount(), 1 - MAX_MONEY);
    FastRandomContext rng{true};
    EXPECT_TRUE(IsEmptyFailure(KnapsackSolver(pool, MAX_MONEY - 1'000, 50'000, rng, 6'000)));
}

TEST(SelectionResultTest, InputSumsPastTheMoneyRangeAreHeld)
{
    // Two coins of 2^62: their sum passes 2^63 - 1, and the result's sums stop at the range.
    constexpr CAmount HUGE{CAmount{1} << 62};
    for (const bool subtract_fee : {false, true}) {
        SelectionResult res{MAX_MONEY, CoinSelectionAlgorithm::MANUAL};
        res.AddInputs({MakeOutput(0, HUGE, 68, ZERO), MakeOutput(1, HUGE, 68, ZERO)}, subtract_fee);
        EXPECT_FALSE(res.InputsInMoneyRange());
        EXPECT_EQ(res.SumInputValues(), MAX_MONEY);
        EXPECT_EQ(res.SumInputEffectiveValues(), MAX_MONEY);
        EXPECT_EQ(res.ComputeChange(0, 0), 0);
        SelectionResult sound{MAX_MONEY, CoinSelectionAlgorithm::MANUAL};
        sound.AddInputs({MakeOutput(0, MAX_MONEY - 1, 68, ZERO), MakeOutput(1, 1, 68, ZERO)}, subtract_fee);
        EXPECT_TRUE(sound.InputsInMoneyRange());
        EXPECT_EQ(sound.SumInputValues(), MAX_MONEY);
    }
}

TEST(MinimumWeightTest, WeightCapAndFailures)
{
    auto pool = Pool({60'000});
    EXPECT_TRUE(MinimumWeightSelect(pool, 40'000, 10'000, 272)); // exactly the cap
    EXPECT_TRUE(IsMaxWeightFailure(MinimumWeightSelect(pool, 40'000, 10'000, 271)));
    EXPECT_TRUE(IsEmptyFailure(MinimumWeightSelect(pool, 40'000, 20'001, 400'000)));
    std::vector<OutputGroup> empty;
    EXPECT_TRUE(IsEmptyFailure(MinimumWeightSelect(empty, 1, 0, 400'000)));
}

TEST(SingleRandomDrawTest, GoalAndWeight)
{
    FastRandomContext rng{/*deterministic=*/true};
    const std::vector<OutputGroup> exact = Pool({100'000 + 300 + CHANGE_TARGET_MIN});
    const auto res = SingleRandomDrawSelect(exact, 100'000, 300, rng, 400'000);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->GetTarget(), 100'000);
    EXPECT_EQ(res->GetAlgo(), CoinSelectionAlgorithm::SRD);
    EXPECT_TRUE(IsEmptyFailure(SingleRandomDrawSelect(exact, 100'001, 300, rng, 400'000)));
    EXPECT_TRUE(IsEmptyFailure(SingleRandomDrawSelect({}, 1, 0, rng, 400'000)));
    EXPECT_TRUE(IsMaxWeightFailure(SingleRandomDrawSelect(exact, 100'000, 300, rng, 271)));

    // Over the cap the smallest amount goes, although it is the lightest.
    std::vector<OutputGroup> pool;
    pool.push_back(SingleGroup(0, 100'000, 58, ZERO, ZERO));
    pool.push_back(SingleGroup(1, 200'000, 148, ZERO, ZERO));
    pool.push_back(SingleGroup(2, 300'000, 148, ZERO, ZERO));
    for (int run = 0; run < 20; ++run) {
        const auto dropped = SingleRandomDrawSelect(pool, 450'000, 0, rng, 4 * (148 + 148));
        ASSERT_TRUE(dropped);
        EXPECT_EQ(SelectedIds(*dropped), (Ids{1, 2}));
    }
    // The pool is not reordered.
    EXPECT_EQ(pool[0].m_value, 100'000);
}

TEST(SingleRandomDrawTest, DeterministicContextReproducesTheDraw)
{
    std::vector<CAmount> values;
    for (int i = 1; i <= 50; ++i) values.push_back(i * 7'919);
    const auto pool = Pool(values);
    FastRandomContext first{true}, second{true};
    const auto a = SingleRandomDrawSelect(pool, 100'000, 0, first, 400'000);
    const auto b = SingleRandomDrawSelect(pool, 100'000, 0, second, 400'000);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(SelectedIds(*a), SelectedIds(*b));
}

TEST(ShuffleTest, LargeRecordsTakeTheOrderTheirPositionsTake)
{
    // Records too large to swap per draw go another way through the same draws: each must end
    // where its position ends when the positions are shuffled under an equal context, and the
    // context must be left as that leaves it.
    struct Record {
        size_t pos;
        std::array<uint64_t, 4> payload;
    };
    static_assert(sizeof(Record) > 2 * sizeof(void*));
    for (const size_t n : {0, 1, 2, 3, 17, 64, 1'000}) {
        std::vector<Record> records(n);
        std::vector<size_t> positions(n);
        for (size_t i = 0; i < n; ++i) {
            records[i] = {i, {i, i * 3, i * 5, i * 7}};
            positions[i] = i;
        }
        FastRandomContext a{true}, b{true};
        ShuffleWithRng(records, a);
        ShuffleWithRng(positions, b);
        for (size_t i = 0; i < n; ++i) {
            ASSERT_EQ(records[i].pos, positions[i]) << n << " " << i;
            const size_t p{positions[i]};
            EXPECT_EQ(records[i].payload, (std::array<uint64_t, 4>{p, p * 3, p * 5, p * 7}));
        }
        EXPECT_EQ(a.RandomU64(), b.RandomU64()) << n;
    }
}

TEST(KnapsackTest, ExactPaths)
{
    FastRandomContext rng{true};
    // A single group equal to the target wins at once.
    auto pool = Pool({10'000, 60'000, 25'000, 90'000});
    auto res = KnapsackSolver(pool, 60'000, 50'000, rng, 400'000);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->InputSet().size(), 1u);
    EXPECT_EQ((*res->InputSet().begin())->outpoint.n, 1u);
    EXPECT_EQ(res->GetAlgo(), CoinSelectionAlgorithm::KNAPSACK);

    // The smaller groups sum to the target exactly: all of them.
    pool = Pool({10'000, 20'000, 30'000});
    res = KnapsackSolver(pool, 60'000, 1'000'000, rng, 400'000);
    ASSERT_TRUE(res);
    EXPECT_EQ(SelectedIds(*res), (Ids{0, 1, 2}));

    // Too heavy together: the lowest larger group when there is one, else the weight failure.
    pool = Pool({10'000, 20'000, 30'000});
    EXPECT_TRUE(IsMaxWeightFailure(KnapsackSolver(pool, 60'000, 1'000'000, rng, 3 * 272 - 1)));
    pool = Pool({10'000, 20'000, 30'000, 5'000'000});
    res = KnapsackSolver(pool, 60'000, 1'000'000, rng, 3 * 272 - 1);
    ASSERT_TRUE(res);
    EXPECT_EQ(SelectedIds(*res), (Ids{3}));
}

TEST(KnapsackTest, LowestLargerAndSubsets)
{
    FastRandomContext rng{true};
    // One quintar short among the smaller groups: the lowest larger group, or nothing.
    auto pool = Pool({10'000, 20'000, 500'000, 300'000});
    auto res = KnapsackSolver(pool, 30'001, 100'000, rng, 400'000);
    ASSERT_TRUE(res);
    EXPECT_EQ(SelectedIds(*res), (Ids{3}));
    pool = Pool({10'000, 20'000});
    EXPECT_TRUE(IsEmptyFailure(KnapsackSolver(pool, 30'001, 100'000, rng, 400'000)));
    std::vector<OutputGroup> empty;
    EXPECT_TRUE(IsEmptyFailure(KnapsackSolver(empty, 1, 0, rng, 400'000)));

    // A subset hitting the target beats the lowest larger group.
    pool = Pool({10'000, 15'000, 5'000, 100'000});
    res = KnapsackSolver(pool, 20'000, 50'000, rng, 400'000);
    ASSERT_TRUE(res);
    EXPECT_EQ(SelectedIds(*res), (Ids{1, 2}));

    // A subset reaching neither the target nor target plus change target loses to the lowest
    // larger group, however large that is.
    pool = Pool({10'000, 20'000, 30'000, 1'000'000});
    res = KnapsackSolver(pool, 25'000, 50'000, rng, 400'000);
    ASSERT_TRUE(res);
    EXPECT_EQ(SelectedIds(*res), (Ids{3}));

    // Heavy groups are never candidates.
    pool = Pool({10'000, 20'000});
    pool.push_back(SingleGroup(2, 1'000'000, 148, ZERO, ZERO));
    EXPECT_TRUE(IsMaxWeightFailure(KnapsackSolver(pool, 30'001, 0, rng, 300)));
}

TEST(KnapsackTest, DebugLineOnTheSubsetPathOnly)
{
    LogCapture capture;
    GlobalLogger().EnableCategory(VXLog::SELECTCOINS);
    FastRandomContext rng{true};
    auto pool = Pool({10'000, 15'000, 5'000, 100'000});
    ASSERT_TRUE(KnapsackSolver(pool, 20'000, 50'000, rng, 400'000));
    // Plain values of the chosen groups, largest first, then the subset's total.
    EXPECT_TRUE(capture.Contains("Coin selection best subset: 0.00015 0.00005 total 0.0002"));
    const size_t lines = capture.Lines().size();
    pool = Pool({10'000, 20'000, 500'000, 300'000});
    ASSERT_TRUE(KnapsackSolver(pool, 30'001, 100'000, rng, 400'000)); // the lowest larger group alone
    EXPECT_EQ(capture.Lines().size(), lines);
    GlobalLogger().DisableCategory(VXLog::SELECTCOINS);
}

TEST(KnapsackTest, SubsetSearchLooksForTheSmallestCover)
{
    FastRandomContext rng{true};
    const auto groups = Pool({40'000, 30'000, 20'000, 10'000});
    std::vector<char> flags;
    CAmount best;
    SearchBestSubset(rng, groups, 100'000, 50'000, flags, best, 400'000);
    EXPECT_EQ(best, 50'000);
    CAmount flagged = 0;
    for (size_t i = 0; i < groups.size(); ++i) flagged += flags[i] ? groups[i].m_value : 0;
    EXPECT_EQ(flagged, 50'000);

    // Nothing reaches the goal within the weight: every group and the lower total stay.
    SearchBestSubset(rng, groups, 100'000, 50'000, flags, best, 271);
    EXPECT_EQ(best, 100'000);
    EXPECT_EQ(flags, (std::vector<char>{1, 1, 1, 1}));
}

// ---- brute force over every subset of small pools ----

struct Subset {
    CAmount amount{0};
    CAmount waste{0}; // fee over long-term fee, summed
    int64_t weight{0};
};

Subset Measure(const std::vector<OutputGroup>& pool, uint32_t mask)
{
    Subset s;
    for (size_t i = 0; i < pool.size(); ++i) {
        if (mask >> i & 1) {
            s.amount += pool[i].GetSelectionAmount();
            s.waste += pool[i].m_fee - pool[i].m_long_term_fee;
            s.weight += pool[i].m_weight;
        }
    }
    return s;
}

/** A pool of up to 16 positive groups whose outputs are each worth more than their long-term fee. */
std::vector<OutputGroup> OraclePool(SplitMix64& gen, CFeeRate& rate, CFeeRate& long_term)
{
    rate = CFeeRate{1'000 + gen.BelowAmount(50'000)};
    switch (gen.Below(3)) {
    case 0: long_term = rate; break;
    case 1: long_term = CFeeRate{gen.BelowAmount(rate.GetFeePerK())}; break;
    default: long_term = CFeeRate{rate.GetFeePerK() + 1 + gen.BelowAmount(50'000)}; break;
    }
    const size_t n = gen.Below(17);
    std::vector<OutputGroup> pool;
    for (uint32_t id = 0; id < n; ++id) {
        const int size = INPUT_SIZES[gen.Below(4)];
        // A few repeated values exercise the skipping of equal groups.
        const CAmount value = 20'000 + (gen.Below(4) == 0 ? 10'000 * gen.BelowAmount(3) : gen.BelowAmount(1'000'000));
        pool.push_back(SingleGroup(id, value, size, rate, long_term));
    }
    return pool;
}

TEST(CoinSelectionOracle, SmallPoolsAgainstEverySubset)
{
    SplitMix64 gen{4242};
    FastRandomContext rng{true};
    for (int round = 0; round < 1500; ++round) {
        CFeeRate rate, long_term;
        const std::vector<OutputGroup> pool = OraclePool(gen, rate, long_term);
        const size_t n = pool.size();
        CAmount total = 0;
        int64_t total_weight = 0;
        for (const OutputGroup& g : pool) {
            total += g.GetSelectionAmount();
            total_weight += g.m_weight;
        }
        const CAmount target = 1 + gen.BelowAmount(std::max<CAmount>(total, 1));
        const CAmount cost_of_change = gen.BelowAmount(30'000);
        const CAmount change_target = gen.BelowAmount(100'000);
        const int max_weight = gen.Below(2) ? 400'000 : static_cast<int>(gen.Below(total_weight + 1));
        SCOPED_TRACE(testing::Message() << "round " << round << " n " << n << " target " << target);

        std::optional<CAmount> least_waste;                    // changeless, within the cap
        std::optional<std::pair<int64_t, CAmount>> lightest;  // covering target + change target
        bool any_cover = false;
        for (uint32_t mask = 0; mask < (uint32_t{1} << n); ++mask) {
            const Subset s = Measure(pool, mask);
            if (s.weight > max_weight) continue;
            if (s.amount >= target && s.amount <= target + cost_of_change) {
                const CAmount waste = s.waste + s.amount - target;
                if (!least_waste || waste < *least_waste) least_waste = waste;
            }
            if (s.amount >= target + change_target) {
                const std::pair<int64_t, CAmount> key{s.weight, s.amount};
                if (!lightest || key < *lightest) lightest = key;
            }
            any_cover |= s.amount >= target;
        }

        // Up to 14 groups the search tree has fewer nodes than the try limit: it always completes.
        std::vector<OutputGroup> copy = pool;
        const auto bnb = BranchAndBoundSelect(copy, target, cost_of_change, max_weight);
        if (n <= 14) {
            ASSERT_EQ(bnb.has_value(), least_waste.has_value());
            if (bnb) {
                EXPECT_EQ(bnb->GetWaste(), *least_waste);
            }
        }
        if (bnb) {
            EXPECT_GE(SelectedAmount(*bnb), target);
            EXPECT_LE(SelectedAmount(*bnb), target + cost_of_change);
            EXPECT_LE(bnb->GetWeight(), max_weight);
        }

        copy = pool;
        const auto cg = MinimumWeightSelect(copy, target, change_target, max_weight);
        ASSERT_EQ(cg.has_value(), lightest.has_value());
        if (cg) {
            EXPECT_TRUE(cg->IsSearchCompleted());
            EXPECT_EQ(cg->GetWeight(), lightest->first);
            EXPECT_EQ(SelectedAmount(*cg), lightest->second);
        }

        const CAmount change_fee = gen.BelowAmount(5'000);
        const auto srd = SingleRandomDrawSelect(pool, target, change_fee, rng, max_weight);
        if (srd) {
            EXPECT_GE(SelectedAmount(*srd), target + change_fee + CHANGE_TARGET_MIN);
            EXPECT_LE(srd->GetWeight(), max_weight);
        }

        copy = pool;
        const auto knapsack = KnapsackSolver(copy, target, change_target, rng, max_weight);
        if (knapsack) {
            EXPECT_GE(SelectedAmount(*knapsack), target);
            EXPECT_LE(knapsack->GetWeight(), max_weight);
        } else if (IsEmptyFailure(knapsack)) {
            EXPECT_FALSE(any_cover); // no group was too heavy, and all of them fall short
        }
    }
}

} // namespace
} // namespace wallet::test
