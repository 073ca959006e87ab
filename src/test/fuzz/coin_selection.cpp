// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The four coin selection algorithms on pools, fee rates, targets and weight caps taken from the
// input: no internal check may fail, and every selection found holds whole groups of the pool it
// was given, each output once, covers what its algorithm aims at, stays within the weight cap and
// sums, counted exactly, to no more than the money range. Coin values reach the range, and the
// pools' totals pass it and 2^63 (thousands of coins near the range, as a damaged wallet file may
// hold), or end right at its edge (a last coin completes them): the searches must refuse every set
// past it.

#include <consensus/amount.h>
#include <random.h>
#include <test/fuzz/byte_reader.h>
#include <test/fuzz/fuzz_amounts.h>
#include <wallet/coinselection.h>
#include <wallet/test/coinselection_util.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

using namespace wallet;
using namespace wallet::test;

namespace {

/** What one output of a group is made from. */
struct CoinDraw {
    CAmount value;
    int input_size;
    int depth;
    bool from_me;
    CAmount bump_fee;
    uint32_t ancestors;
    uint32_t descendants;
};

/** What the input made of one output, by its id: its value and what it counts in a group. */
struct CoinFigures {
    CAmount value;
    CAmount counted;
};

/**
 * Checks a result against the pool its algorithm was given (in the order the algorithm left it):
 * whole groups, each output once; the exact sum of the chosen groups' amounts at least `covers`,
 * at most `at_most` and inside the money range; the weight cap; and the result's own account of
 * its inputs' values (InputsInMoneyRange, the sum) against their exact sum. Amounts and values come
 * from what the input made of each output (`coins`), not from the groups' or the result's sums.
 */
void CheckSelection(const util::Result<SelectionResult>& res, const std::vector<OutputGroup>& pool,
                    const std::vector<CoinFigures>& coins, CAmount covers, __int128 at_most, int max_weight)
{
    if (!res) return;
    std::map<uint32_t, size_t> group_of;
    for (size_t g = 0; g < pool.size(); ++g) {
        for (const auto& output : pool[g].m_outputs) group_of.emplace(output->outpoint.n, g);
    }
    std::set<uint32_t> ids;
    std::set<size_t> groups;
    __int128 values{0};
    for (const auto& input : res->InputSet()) {
        const auto it{group_of.find(input->outpoint.n)};
        if (it == group_of.end()) __builtin_trap();
        ids.insert(input->outpoint.n);
        groups.insert(it->second);
        values += coins[input->outpoint.n].value;
    }
    if (ids.size() != res->InputSet().size() || ids.empty()) __builtin_trap();
    __int128 amount{0};
    size_t outputs{0};
    for (const size_t g : groups) {
        // Held to the money range output by output, as a group holds its amount.
        CAmount group_amount{0};
        for (const auto& output : pool[g].m_outputs) {
            group_amount = AddMoneyClamped(group_amount, coins[output->outpoint.n].counted);
        }
        amount += group_amount;
        outputs += pool[g].m_outputs.size();
    }
    if (outputs != ids.size()) __builtin_trap();
    if (amount < covers || amount > at_most || amount > MAX_MONEY) __builtin_trap();
    if (res->GetWeight() > max_weight) __builtin_trap();
    // Every value drawn here is at least zero, so the running sums only grow.
    if (res->InputsInMoneyRange() != (values <= MAX_MONEY)) __builtin_trap();
    if (values <= MAX_MONEY && res->SumInputValues() != values) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ByteReader in{data, size};
    const CFeeRate rate{ReadAmount(in, 10'000'000)};
    const CFeeRate long_term{ReadAmount(in, 10'000'000)};
    const bool subtract = in.Bool();
    const size_t group_count = in.Below(120);

    std::vector<std::vector<CoinDraw>> draws;
    for (size_t g = 0; g < group_count && !in.empty(); ++g) {
        std::vector<CoinDraw>& group{draws.emplace_back()};
        for (uint32_t k = 0, outputs = 1 + in.Below(3); k < outputs; ++k) {
            CoinDraw coin{};
            coin.input_size = in.Bool() ? INPUT_SIZES[in.Below(4)] : static_cast<int>(in.Below(2000)) - 1;
            coin.depth = static_cast<int>(in.Below(10));
            coin.value = ReadValue(in);
            coin.from_me = in.Bool();
            if (coin.depth == 0 && in.Bool()) coin.bump_fee = ReadAmount(in, 1'000'000);
            coin.ancestors = in.Below(30);
            coin.descendants = in.Below(30);
            group.push_back(coin);
        }
    }
    // Copies of the last group: 4,393 coins right below the range pass 2^63 together. Rare, as
    // thousands of groups make an input slow.
    if (!draws.empty() && in.Below(32) == 0) {
        const std::vector<CoinDraw> last{draws.back()};
        for (uint32_t copies = in.Bool() ? 4'380 + in.Below(40) : in.Below(4'600); copies > 0; --copies) {
            draws.push_back(last);
        }
    }

    const auto counted{[&](const CoinDraw& coin) {
        return CountedValue(coin.value, coin.input_size, coin.bump_fee, rate, subtract);
    }};
    // The last coin may complete the positive-only pool: its value is then what brings the pool's
    // exact total to the money range's edge.
    if (!draws.empty() && in.Below(4) == 0) {
        const __int128 edge{ReadEdgeTotal(in)};
        __int128 total{0};
        for (const std::vector<CoinDraw>& group_draws : draws) {
            for (const CoinDraw& coin : group_draws) total += std::max<CAmount>(counted(coin), 0);
        }
        CoinDraw& last{draws.back().back()};
        total -= std::max<CAmount>(counted(last), 0);
        const auto value{CompletingValue(total, edge, last.value - counted(last))};
        if (value) last.value = *value;
    }

    // Each group whole for the mixed list and, as the driver files them, its outputs worth more than
    // they cost for the positive-only list.
    std::vector<OutputGroup> mixed;
    std::vector<OutputGroup> positive;
    std::vector<CoinFigures> coins;
    for (const std::vector<CoinDraw>& group_draws : draws) {
        OutputGroup group = MakeGroup(long_term, subtract);
        OutputGroup positive_group = MakeGroup(long_term, subtract);
        for (const CoinDraw& coin : group_draws) {
            const auto id{static_cast<uint32_t>(coins.size())};
            coins.push_back({coin.value, counted(coin)});
            auto output = MakeOutput(id, coin.value, coin.input_size, rate, coin.depth, coin.from_me);
            if (coin.bump_fee) output->AddAncestorBumpFee(coin.bump_fee);
            group.AddOutput(output, coin.ancestors, coin.descendants);
            if (coins.back().counted > 0) positive_group.AddOutput(output, coin.ancestors, coin.descendants);
        }
        mixed.push_back(group);
        if (!positive_group.m_outputs.empty()) positive.push_back(positive_group);
    }

    // Targets up to the range, near its bound as often as anywhere.
    const CAmount target = std::clamp<CAmount>(ReadValue(in), 1, MAX_MONEY);
    const CAmount cost_of_change = ReadAmount(in, 10'000'000);
    const CAmount change_fee = ReadAmount(in, 1'000'000);
    const CAmount min_viable = ReadAmount(in, 10'000'000);
    const int max_weight = in.Bool() ? 400'000 : static_cast<int>(in.Below(60'000));
    FastRandomContext rng{/*deterministic=*/true};
    const CAmount change_target = RandomChangeTarget(ReadAmount(in, MAX_MONEY / 4), change_fee, rng);

    std::vector<OutputGroup> pool = positive;
    const auto bnb = BranchAndBoundSelect(pool, target, cost_of_change, max_weight);
    CheckSelection(bnb, pool, coins, target, __int128{target} + cost_of_change, max_weight);

    pool = positive;
    auto cg = MinimumWeightSelect(pool, target, change_target, max_weight);
    CheckSelection(cg, pool, coins, target + change_target, MAX_MONEY, max_weight);

    auto srd = SingleRandomDrawSelect(positive, target, change_fee, rng, max_weight);
    CheckSelection(srd, positive, coins, target + change_fee + CHANGE_TARGET_MIN, MAX_MONEY, max_weight);

    pool = mixed;
    auto knapsack = KnapsackSolver(pool, target, change_target, rng, max_weight);
    CheckSelection(knapsack, pool, coins, target, MAX_MONEY, max_weight);

    // Every selection the driver keeps (its inputs' values inside the money range, so that its sums
    // are exact) can be measured as the driver measures it.
    const auto kept{[](const util::Result<SelectionResult>& res) { return res && res->InputsInMoneyRange(); }};
    for (auto* res : {&cg, &srd, &knapsack}) {
        if (kept(*res)) (*res)->ComputeWaste(min_viable, cost_of_change, change_fee);
    }
    if (kept(cg) && kept(srd)) (void)(*cg < *srd);
    return 0;
}
