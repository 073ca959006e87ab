// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The four selection algorithms. Ties in their sort keys are kept in the caller's order (stable
// sorts) and the random draws follow a fixed sequence, so a deterministic random context
// reproduces every run exactly.

#include <wallet/coinselection.h>

#include <logging.h>
#include <util/check.h>
#include <util/moneystr.h>

#include <algorithm>
#include <array>
#include <bit>
#include <functional>
#include <limits>
#include <numeric>
#include <queue>
#include <tuple>
#include <utility>

namespace wallet {

namespace {

using Refs = OutputGroupList::Refs;

/** A group's place in a sort, read once: the pool's groups are scattered, and a sort visits each
 *  one many times. Both keys are mapped to unsigned numbers whose ascending order is the sort's. */
struct SortKey {
    uint64_t amount; // largest amount first
    uint64_t tie;    // smallest tie key first
    const OutputGroup* group;
    //! The group's weight, for the algorithms that read it in sorted order.
    int weight;
};

constexpr uint64_t SORT_SIGN{uint64_t{1} << 63};

SortKey MakeSortKey(const OutputGroup& group, int64_t tie)
{
    return {~(static_cast<uint64_t>(group.GetSelectionAmount()) ^ SORT_SIGN), static_cast<uint64_t>(tie) ^ SORT_SIGN,
            &group, group.m_weight};
}

/** The amount a key was made from. */
CAmount SortedAmount(const SortKey& key) { return static_cast<CAmount>(~key.amount ^ SORT_SIGN); }

/** Sorts the keys largest amount first, equal amounts by the tie key, smallest first, and keys
 *  equal in both in their present order. A stable radix sort, a byte at a time from the tie key's
 *  lowest byte to the amount's highest: bytes that all keys share (the high bytes of amounts, tie
 *  keys of groups of one kind) cost one counting pass and no moves. */
void SortKeysLargestFirst(std::vector<SortKey>& keys)
{
    const size_t n = keys.size();
    if (n < 2) return;
    std::vector<SortKey> spare(n);
    const auto pass = [&](uint64_t SortKey::*field, int shift) {
        std::array<size_t, 256> start{};
        for (const SortKey& key : keys) ++start[(key.*field >> shift) & 0xff];
        if (start[(keys[0].*field >> shift) & 0xff] == n) return;
        size_t sum = 0;
        for (size_t& slot : start) sum += std::exchange(slot, sum);
        for (const SortKey& key : keys) spare[start[(key.*field >> shift) & 0xff]++] = key;
        keys.swap(spare);
    };
    for (int shift = 0; shift < 64; shift += 8) pass(&SortKey::tie, shift);
    for (int shift = 0; shift < 64; shift += 8) pass(&SortKey::amount, shift);
}

/** Sorts the groups as SortKeysLargestFirst sorts their keys. */
template <typename TieKey>
void SortLargestFirst(Refs& groups, TieKey tie_key)
{
    const size_t n = groups.size();
    if (n < 2) return;
    std::vector<SortKey> keys(n);
    for (size_t i = 0; i < n; ++i) keys[i] = MakeSortKey(*groups[i], tie_key(*groups[i]));
    SortKeysLargestFirst(keys);
    for (size_t i = 0; i < n; ++i) groups[i] = keys[i].group;
}

/** Equal amounts by the cost of spending now over later, cheapest first. */
CAmount WasteKey(const OutputGroup& group) { return group.m_fee - group.m_long_term_fee; }

/** Equal amounts lightest first. */
CAmount WeightKey(const OutputGroup& group) { return group.m_weight; }

/** Runs an algorithm over a caller's own groups and leaves them in the order the algorithm left
 *  its pointers. The result holds the groups' output records, not the groups, so moving the groups
 *  afterwards is safe. */
template <typename Select>
util::Result<SelectionResult> OnOwnGroups(std::vector<OutputGroup>& groups, Select select)
{
    Refs refs(groups.size());
    for (size_t i = 0; i < groups.size(); ++i) refs[i] = &groups[i];
    auto result{select(refs)};
    bool reordered{false};
    for (size_t i = 0; i < refs.size() && !reordered; ++i) reordered = refs[i] != &groups[i];
    if (reordered) {
        std::vector<OutputGroup> in_order;
        in_order.reserve(groups.size());
        for (const OutputGroup* group : refs) in_order.push_back(std::move(groups[group - groups.data()]));
        groups = std::move(in_order);
    }
    return result;
}

/** What the branch-and-bound loop reads of a group, in one flat array: the groups themselves are
 *  large and scattered. */
struct BnBEntry {
    CAmount amount;
    CAmount waste;
    CAmount fee;
    int64_t weight;
    //! The amount of this group and every later one: of the groups not yet decided, when the
    //! search stands here.
    CAmount suffix;
};

/** The best selection's positions (ascending) of the branch-and-bound search over the entries, with
 *  its waste in `best_waste`. `MAY_PASS_RANGE`: whether a selection may sum past the money range,
 *  which only a pool whose amounts do can form; a sound wallet's pool never does, and its loop
 *  carries no test for it.
 *
 *  The loop's speed turns on where its branches fall in the processor's fetch blocks, which moves
 *  with whatever the linker puts before it: starting on a cache line of its own, the search keeps
 *  its speed whatever else changes in the program. */
template <bool MAY_PASS_RANGE>
__attribute__((noinline, aligned(64))) std::vector<size_t>
BranchAndBoundSearch(const std::vector<BnBEntry>& entries, CAmount target, CAmount cost_of_change, int max_weight,
                     bool high_feerate, CAmount& best_waste, bool& max_weight_exceeded)
{
    constexpr size_t TOTAL_TRIES{100'000};
    // The last entry stands for the position after the groups.
    const size_t n = entries.size() - 1;
    CAmount curr_value{0};
    CAmount curr_waste{0};
    int64_t curr_weight{0};
    // The selected positions, ascending: a stack of depth `selected`.
    std::vector<size_t> curr_selection(n);
    size_t selected{0};
    std::vector<size_t> best_selection;
    best_waste = MAX_MONEY;
    size_t next{0};

    for (size_t tries = 0; tries < TOTAL_TRIES; ++tries) {
        bool backtrack{false};
        // Evaluated without short-circuit branches: which bound cuts is not predictable.
        if ((curr_value + entries[next].suffix < target) | (curr_value > target + cost_of_change) |
            (high_feerate & (curr_waste > best_waste))) {
            backtrack = true;
        } else if (curr_weight > max_weight) {
            max_weight_exceeded = true;
            backtrack = true;
        } else if (curr_value >= target) {
            // Any further group would only add to the excess. A sum past the money range is no
            // selection: no valid transaction spends it.
            const CAmount waste = curr_waste + (curr_value - target);
            if (waste <= best_waste && (!MAY_PASS_RANGE || curr_value <= MAX_MONEY)) {
                best_selection.assign(curr_selection.begin(), curr_selection.begin() + selected);
                best_waste = waste;
            }
            backtrack = true;
        }

        if (backtrack) {
            if (selected == 0) break;
            const size_t last = curr_selection[--selected];
            const BnBEntry& omitted = entries[last];
            curr_value -= omitted.amount;
            curr_waste -= omitted.waste;
            curr_weight -= omitted.weight;
            next = last + 1;
            continue;
        }

        // Including a group equal to the one just omitted would repeat a selection already tried.
        const BnBEntry& entry = entries[next];
        if (selected == 0 || curr_selection[selected - 1] == next - 1 || entries[next - 1].amount != entry.amount ||
            entries[next - 1].fee != entry.fee) {
            curr_selection[selected++] = next;
            curr_value += entry.amount;
            curr_waste += entry.waste;
            curr_weight += entry.weight;
        }
        ++next;
    }
    return best_selection;
}

util::Result<SelectionResult> BranchAndBoundSelectRefs(Refs& pool, CAmount target, CAmount cost_of_change,
                                                       int max_weight)
{
    SelectionResult result(target, CoinSelectionAlgorithm::BNB);

    // Summed exactly: a damaged wallet file may hold more coins than a 64-bit total holds.
    __int128 available{0};
    for (const OutputGroup* utxo : pool) {
        Assert(utxo->GetSelectionAmount() > 0, "utxo.GetSelectionAmount() > 0");
        available += utxo->GetSelectionAmount();
    }
    // Compared as the clamped pool totals were: no selection reaches a target past the range.
    if (pool.empty() || std::min<__int128>(available, MAX_MONEY) < target) return util::Error{};

    SortLargestFirst(pool, WasteKey);
    // Above the long-term rate every input adds waste, so a branch already worse than the best
    // solution cannot improve.
    const bool high_feerate = pool.front()->m_fee > pool.front()->m_long_term_fee;

    const size_t n = pool.size();
    // One entry more than groups: position n has nothing left after it. The suffix sums are only
    // compared with targets inside the money range, so they are held to it.
    std::vector<BnBEntry> entries(n + 1);
    CAmount suffix{0};
    for (size_t p = n; p-- > 0;) {
        const OutputGroup& group = *pool[p];
        suffix = AddMoneyClamped(suffix, group.GetSelectionAmount());
        entries[p] = {group.GetSelectionAmount(), group.m_fee - group.m_long_term_fee, group.m_fee, group.m_weight, suffix};
    }

    CAmount best_waste;
    bool max_weight_exceeded{false};
    const std::vector<size_t> best_selection{
        available > MAX_MONEY
            ? BranchAndBoundSearch<true>(entries, target, cost_of_change, max_weight, high_feerate, best_waste,
                                         max_weight_exceeded)
            : BranchAndBoundSearch<false>(entries, target, cost_of_change, max_weight, high_feerate, best_waste,
                                          max_weight_exceeded)};

    if (best_selection.empty()) return max_weight_exceeded ? MaxWeightError() : util::Error{};

    for (const size_t pos : best_selection) result.AddInput(*pool[pos]);
    result.ComputeWaste(cost_of_change, cost_of_change, CAmount{0});
    Assert(best_waste == result.GetWaste(), "best_waste == result.GetWaste()");
    return result;
}

/** The minimum-weight search over groups sorted largest first, with the amount and least weight of
 *  the groups after each position. `MAY_PASS_RANGE`: whether a selection may sum past the money
 *  range, which only a pool whose amounts do can form; a sound wallet's pool never does, and its
 *  loop carries no test for it. */
template <bool MAY_PASS_RANGE>
util::Result<SelectionResult> MinimumWeightSearch(const Refs& groups, const std::vector<CAmount>& tail_amount,
                                                  const std::vector<int64_t>& tail_min_weight, CAmount target,
                                                  CAmount total_target, int max_weight)
{
    constexpr uint64_t TOTAL_TRIES{100'000};
    const size_t n = groups.size();
    const auto pool = [&](size_t pos) -> const OutputGroup& { return *groups[pos]; };

    SelectionResult result(target, CoinSelectionAlgorithm::CG);

    std::vector<size_t> selection;
    CAmount amount{0};
    int64_t weight{0};
    std::vector<size_t> best_selection;
    int64_t best_weight{max_weight};
    CAmount best_amount{MAX_MONEY};
    size_t next{0};
    uint64_t tries{0};
    bool max_weight_exceeded{false};
    bool completed{true};

    const auto deselect_last = [&] {
        const OutputGroup& last = pool(selection.back());
        amount -= last.GetSelectionAmount();
        weight -= last.m_weight;
        selection.pop_back();
    };

    while (true) {
        const size_t tail = next;
        amount += pool(tail).GetSelectionAmount();
        weight += pool(tail).m_weight;
        selection.push_back(tail);
        ++tries;
        next = tail + 1;

        enum class Move { EXPLORE, SHIFT, CUT } move{Move::EXPLORE};
        // A later group is never larger than the tail and never lighter than the tail minimum.
        const bool no_lighter_later = pool(tail).m_weight <= tail_min_weight[tail];
        if (amount + tail_amount[tail] < total_target) {
            move = Move::CUT;
        } else if (weight > best_weight) {
            if (weight > max_weight) max_weight_exceeded = true;
            move = no_lighter_later ? Move::CUT : Move::SHIFT;
        } else if (amount >= total_target) {
            // A sum past the money range is no selection; the shift goes on to smaller groups.
            if ((!MAY_PASS_RANGE || amount <= MAX_MONEY) &&
                (weight < best_weight || (weight == best_weight && amount < best_amount))) {
                best_selection = selection;
                best_weight = weight;
                best_amount = amount;
            }
            move = Move::SHIFT;
        } else if (!best_selection.empty()) {
            // The least weight that can still cover the missing amount: that many groups no
            // larger than the tail, each at least as heavy as the lightest later one. Compared by
            // division, since the product can leave 64 bits.
            const CAmount tail_value = pool(tail).GetSelectionAmount();
            const CAmount groups_needed = (total_target - amount + tail_value - 1) / tail_value;
            const int64_t room = best_weight - weight;
            if (tail_min_weight[tail] > 0 && groups_needed > room / tail_min_weight[tail]) {
                move = no_lighter_later ? Move::CUT : Move::SHIFT;
            }
        }

        if (tries >= TOTAL_TRIES) {
            completed = false;
            break;
        }
        if (next == n && move != Move::CUT) move = Move::CUT;
        if (move == Move::CUT) {
            deselect_last();
            move = Move::SHIFT;
        }
        if (move == Move::SHIFT) {
            bool exhausted{false};
            bool shift_again{true};
            while (shift_again) {
                shift_again = false;
                if (selection.empty()) {
                    exhausted = true;
                    break;
                }
                next = selection.back() + 1;
                deselect_last();
                // A group equal in amount to the one just omitted is no lighter: skip it.
                while (pool(next - 1).GetSelectionAmount() == pool(next).GetSelectionAmount()) {
                    if (next >= n - 1) {
                        shift_again = true;
                        break;
                    }
                    ++next;
                }
            }
            if (exhausted) break;
        }
    }

    result.SetSearchCompleted(completed);
    result.SetSelectionsTried(tries);

    if (best_selection.empty()) return max_weight_exceeded ? MaxWeightError() : util::Error{};

    for (const size_t pos : best_selection) result.AddInput(pool(pos));
    return result;
}

util::Result<SelectionResult> MinimumWeightSelectRefs(Refs& groups, CAmount target, CAmount change_target,
                                                      int max_weight)
{
    constexpr int64_t NO_WEIGHT{2'147'483'647};

    SortLargestFirst(groups, WeightKey);
    const size_t n = groups.size();

    // For each position: the amount and the least weight of the groups after it.
    std::vector<CAmount> tail_amount(n);
    std::vector<int64_t> tail_min_weight(n);
    CAmount available{0};
    // Summed exactly besides: whether any selection can pass the money range.
    __int128 exact_available{0};
    int64_t min_weight_after{NO_WEIGHT};
    for (size_t p = n; p-- > 0;) {
        tail_amount[p] = available;
        tail_min_weight[p] = min_weight_after;
        const CAmount amount{groups[p]->GetSelectionAmount()};
        // Held to the money range as the changeless search's sums are: only compared with targets.
        available = AddMoneyClamped(available, amount);
        exact_available += std::max<CAmount>(amount, 0);
        min_weight_after = std::min<int64_t>(min_weight_after, groups[p]->m_weight);
    }

    const CAmount total_target = target + change_target;
    if (n == 0 || available < total_target) return util::Error{};
    if (exact_available > MAX_MONEY) {
        return MinimumWeightSearch<true>(groups, tail_amount, tail_min_weight, target, total_target, max_weight);
    }
    return MinimumWeightSearch<false>(groups, tail_amount, tail_min_weight, target, total_target, max_weight);
}

util::Result<SelectionResult> SingleRandomDrawSelectRefs(const Refs& pool, CAmount target, CAmount change_fee,
                                                         FastRandomContext& rng, int max_weight)
{
    SelectionResult result(target, CoinSelectionAlgorithm::SRD);
    // Enough for the target and the smallest change output worth having.
    const CAmount goal = target + change_fee + CHANGE_TARGET_MIN;

    std::vector<size_t> order(pool.size());
    std::iota(order.begin(), order.end(), size_t{0});
    ShuffleWithRng(order, rng);

    // Kept groups by (amount, draw number), smallest on top: over the weight cap the smallest
    // amounts go first, earlier draws before later ones.
    using Kept = std::tuple<CAmount, size_t, size_t>;
    std::priority_queue<Kept, std::vector<Kept>, std::greater<Kept>> kept;
    CAmount selected{0};
    int64_t weight{0};
    bool max_weight_exceeded{false};

    for (size_t drawn = 0; drawn < order.size(); ++drawn) {
        const OutputGroup& group = *pool[order[drawn]];
        // A group that lifts the sum past the money range cannot join: no valid transaction spends
        // such a sum. The draw goes on with the other groups.
        if (selected + group.GetSelectionAmount() > MAX_MONEY) continue;
        kept.emplace(group.GetSelectionAmount(), drawn, order[drawn]);
        selected += group.GetSelectionAmount();
        weight += group.m_weight;
        if (weight > max_weight) {
            max_weight_exceeded = true;
            while (!kept.empty() && weight > max_weight) {
                const OutputGroup& dropped = *pool[std::get<2>(kept.top())];
                selected -= dropped.GetSelectionAmount();
                weight -= dropped.m_weight;
                kept.pop();
            }
        }
        if (selected >= goal) {
            while (!kept.empty()) {
                result.AddInput(*pool[std::get<2>(kept.top())]);
                kept.pop();
            }
            return result;
        }
    }
    return max_weight_exceeded ? MaxWeightError() : util::Error{};
}

/** The first position from `from` on whose amount is below `floor`, in amounts sorted largest
 *  first: a galloping search, so that a position right at `from` costs one comparison. */
size_t FirstBelow(const std::vector<CAmount>& amounts, size_t from, CAmount floor)
{
    const size_t n = amounts.size();
    if (from >= n || amounts[from] < floor) return from;
    // amounts[low] >= floor throughout.
    size_t low = from;
    size_t step = 1;
    while (low + step < n && amounts[low + step] >= floor) {
        low += step;
        step *= 2;
    }
    const auto high = amounts.begin() + static_cast<std::ptrdiff_t>(std::min(n, low + step));
    return static_cast<size_t>(std::partition_point(amounts.begin() + static_cast<std::ptrdiff_t>(low + 1), high,
                                                    [&](CAmount amount) { return amount >= floor; }) -
                               amounts.begin());
}

/** The subset search over the groups' amounts and weights, laid out flat for the loop, with its
 *  running totals of type `Total`, which must hold every subset's sum and its distance to the goal.
 *
 *  Including a position whose amount lifts the total to the best total (and the goal) or beyond,
 *  within the weight cap, changes nothing but the pass's reached mark. With the amounts largest
 *  first (as the solver sorts them) such positions come in runs, which a pass steps over to the
 *  next position that can add to the total or improve on the best; the random bits are drawn as
 *  before, so the outcome and the context's state stay those of including position by position. */
template <typename Total>
void SearchBestSubsetWith(FastRandomContext& rng, const std::vector<CAmount>& amounts,
                          const std::vector<int>& weights, CAmount total_lower, CAmount goal,
                          std::vector<char>& best_flags, CAmount& best_total, int max_weight)
{
    constexpr int REPEATS{1000};
    const size_t n = amounts.size();
    best_total = total_lower;
    const bool largest_first = std::is_sorted(amounts.begin(), amounts.end(), std::greater<CAmount>{});
    // The heaviest group from each position on: below the remaining room, every candidate fits.
    std::vector<int64_t> tail_max_weight(n + 1, std::numeric_limits<int64_t>::min());
    for (size_t p = n; p-- > 0;) tail_max_weight[p] = std::max<int64_t>(tail_max_weight[p + 1], weights[p]);

    // The first pass's bits, one per position, and the positions included so far in this repetition.
    std::vector<uint64_t> drawn((n + 63) / 64);
    std::vector<size_t> added;
    std::vector<size_t> best_added;
    bool best_found{false};

    Total total{0};
    int64_t weight{0};
    bool reached{false};
    // Including position i: when that reaches the goal within the weight cap, the subset is a
    // candidate and i is left out again, so the pass goes on looking for a smaller total.
    const auto include = [&](size_t i) {
        const Total with = total + amounts[i];
        const int64_t with_weight = weight + weights[i];
        if (with >= goal && with_weight <= max_weight) {
            reached = true;
            if (with < best_total) {
                best_total = static_cast<CAmount>(with);
                best_added = added;
                best_added.push_back(i);
                best_found = true;
            }
        } else {
            total = with;
            weight = with_weight;
            added.push_back(i);
        }
    };
    // The next position from `pos` on whose bit is `bit` (n when there is none).
    const auto next_with_bit = [&](size_t pos, bool bit) {
        size_t word = pos / 64;
        if (word >= drawn.size()) return n;
        uint64_t bits = (bit ? drawn[word] : ~drawn[word]) & (~uint64_t{0} << (pos % 64));
        while (bits == 0) {
            if (++word == drawn.size()) return n;
            bits = bit ? drawn[word] : ~drawn[word];
        }
        return std::min(n, word * 64 + static_cast<size_t>(std::countr_zero(bits)));
    };
    // One pass over the positions whose bit is `bit`, in order.
    const auto pass = [&](bool bit) {
        size_t pos = 0;
        while (pos < n) {
            if (largest_first && weight + tail_max_weight[pos] <= max_weight) {
                // Every amount lies in 64 bits: a floor beyond them is held there and splits alike.
                const CAmount floor{static_cast<CAmount>(std::clamp<Total>(
                    Total{std::max(best_total, goal)} - total, std::numeric_limits<CAmount>::min(),
                    std::numeric_limits<CAmount>::max()))};
                const size_t changing = FirstBelow(amounts, pos, floor);
                if (changing > pos && next_with_bit(pos, bit) < changing) reached = true;
                pos = next_with_bit(changing, bit);
                if (pos >= n) break;
                include(pos++);
                continue;
            }
            // Position by position through the rest of this word.
            const size_t word = pos / 64;
            uint64_t bits = (bit ? drawn[word] : ~drawn[word]) & (~uint64_t{0} << (pos % 64));
            const size_t end = std::min(n, word * 64 + 64);
            pos = end;
            while (bits != 0) {
                const size_t next = word * 64 + static_cast<size_t>(std::countr_zero(bits));
                if (next >= end) break;
                include(next);
                bits &= bits - 1;
                // A sorted pool steps over runs again as soon as the remaining groups fit.
                if (largest_first && weight + tail_max_weight[next + 1] <= max_weight) {
                    pos = next + 1;
                    break;
                }
            }
        }
    };

    for (int rep = 0; rep < REPEATS && best_total != goal; ++rep) {
        added.clear();
        total = 0;
        weight = 0;
        reached = false;
        // A random half first, one bit per position, drawn in one run: the bits that as many
        // one-bit draws give, lowest first, leaving the context as they would.
        rng.FillRandomBits(drawn, n);
        if (largest_first) {
            pass(/*bit=*/true);
        } else {
            // Without the sorted order there is nothing to step over: the positions go in as drawn.
            for (size_t word = 0; word < drawn.size(); ++word) {
                for (uint64_t bits = drawn[word]; bits != 0; bits &= bits - 1) {
                    include(word * 64 + static_cast<size_t>(std::countr_zero(bits)));
                }
            }
        }
        // When that falls short, everything else in order: the first pass included every position
        // it visited.
        if (!reached) pass(/*bit=*/false);
    }

    best_flags.assign(n, !best_found);
    for (const size_t pos : best_added) best_flags[pos] = true;
}

void SearchBestSubsetFlat(FastRandomContext& rng, const std::vector<CAmount>& amounts,
                          const std::vector<int>& weights, CAmount total_lower, CAmount goal,
                          std::vector<char>& best_flags, CAmount& best_total, int max_weight)
{
    // Every total the search forms is a subset's sum, between the sum of the negative amounts and
    // that of the positive ones. Within a quarter of 64 bits, as for any sound wallet, 64-bit totals
    // and their distances to the goal are exact; a damaged wallet file's coins may sum past 64 bits
    // either way (the mixed list holds negative amounts too), and are summed in 128.
    constexpr __int128 NARROW{std::numeric_limits<CAmount>::max() / 4};
    __int128 magnitude{std::max(total_lower < 0 ? -__int128{total_lower} : __int128{total_lower},
                                goal < 0 ? -__int128{goal} : __int128{goal})};
    for (const CAmount amount : amounts) magnitude += amount < 0 ? -__int128{amount} : __int128{amount};
    if (magnitude <= NARROW) {
        SearchBestSubsetWith<CAmount>(rng, amounts, weights, total_lower, goal, best_flags, best_total, max_weight);
    } else {
        SearchBestSubsetWith<__int128>(rng, amounts, weights, total_lower, goal, best_flags, best_total, max_weight);
    }
}

util::Result<SelectionResult> KnapsackSolverRefs(Refs& groups, CAmount target, CAmount change_target,
                                                 FastRandomContext& rng, int max_weight)
{
    SelectionResult result(target, CoinSelectionAlgorithm::KNAPSACK);
    // What the solver reads of each group, read once in the list's order (mostly the groups' own
    // order in memory) and shuffled with the same draws that shuffling the list makes: the list is
    // left in the order of the keys, and the solver reads no group again until it adds one.
    std::vector<SortKey> pool(groups.size());
    for (size_t i = 0; i < groups.size(); ++i) pool[i] = MakeSortKey(*groups[i], WasteKey(*groups[i]));
    ShuffleWithRng(pool, rng);
    for (size_t i = 0; i < pool.size(); ++i) groups[i] = pool[i].group;

    // The smallest group that alone covers target plus change target.
    const SortKey* lowest_larger{nullptr};
    std::vector<SortKey> applicable;
    // Summed exactly: a damaged wallet file may hold more coins than a 64-bit total holds, and the
    // mixed list holds groups of negative amounts too.
    __int128 lower_sum{0};
    bool max_weight_exceeded{false};

    for (const SortKey& key : pool) {
        if (key.weight > max_weight) {
            max_weight_exceeded = true;
            continue;
        }
        const CAmount amount = SortedAmount(key);
        if (amount == target) {
            result.AddInput(*key.group);
            return result;
        } else if (amount < target + change_target) {
            applicable.push_back(key);
            lower_sum += amount;
        } else if (!lowest_larger || amount < SortedAmount(*lowest_larger)) {
            lowest_larger = &key;
        }
    }

    // Past the money range all applicable groups together are no selection, only subsets of them
    // are: the subset search starts from a best total above any it may take.
    const CAmount total_lower{static_cast<CAmount>(
        std::clamp<__int128>(lower_sum, std::numeric_limits<CAmount>::min(), MAX_MONEY + 1))};
    const bool lower_in_range{lower_sum <= MAX_MONEY};

    if (total_lower == target) {
        for (const SortKey& key : applicable) result.AddInput(*key.group);
        if (result.GetWeight() <= max_weight) return result;
        result.Clear();
    }

    if (total_lower < target) {
        if (!lowest_larger) return max_weight_exceeded ? MaxWeightError() : util::Error{};
        result.AddInput(*lowest_larger->group);
        return result;
    }

    SortKeysLargestFirst(applicable);
    std::vector<CAmount> amounts(applicable.size());
    std::vector<int> weights(applicable.size());
    for (size_t i = 0; i < applicable.size(); ++i) {
        amounts[i] = SortedAmount(applicable[i]);
        weights[i] = applicable[i].weight;
    }
    std::vector<char> best_flags;
    CAmount best_total;
    SearchBestSubsetFlat(rng, amounts, weights, total_lower, target, best_flags, best_total, max_weight);
    if (best_total != target && lower_sum >= target + change_target) {
        SearchBestSubsetFlat(rng, amounts, weights, total_lower, target + change_target, best_flags, best_total,
                             max_weight);
    }

    // A subset that neither hits the target nor leaves a proper change loses to the single group,
    // and so does one no smaller than it.
    if (lowest_larger && ((best_total != target && best_total < target + change_target) ||
                          SortedAmount(*lowest_larger) <= best_total)) {
        result.AddInput(*lowest_larger->group);
        return result;
    }

    // Nothing found below a total past the money range: the flags still name every group.
    if (!lower_in_range && best_total > MAX_MONEY) return max_weight_exceeded ? MaxWeightError() : util::Error{};

    for (size_t i = 0; i < applicable.size(); ++i) {
        if (best_flags[i]) result.AddInput(*applicable[i].group);
    }
    if (result.GetWeight() > max_weight) {
        if (!lowest_larger) return MaxWeightError();
        result.Clear();
        result.AddInput(*lowest_larger->group);
    }

    if (LogAcceptCategory(VXLog::SELECTCOINS, VXLog::Level::Debug)) {
        std::string log_message{"Coin selection best subset: "};
        for (size_t i = 0; i < applicable.size(); ++i) {
            if (best_flags[i]) {
                log_message += FormatMoneyAmount(applicable[i].group->m_value);
                log_message += ' ';
            }
        }
        LogPrintLevel_(VXLog::SELECTCOINS, VXLog::Level::Debug, false, "%stotal %s\n", log_message,
                       FormatMoneyAmount(best_total));
    }
    return result;
}

} // namespace

util::Result<SelectionResult> BranchAndBoundSelect(OutputGroupList& pool, CAmount target, CAmount cost_of_change,
                                                   int max_weight)
{
    return BranchAndBoundSelectRefs(pool.refs(), target, cost_of_change, max_weight);
}

util::Result<SelectionResult> BranchAndBoundSelect(std::vector<OutputGroup>& pool, CAmount target,
                                                   CAmount cost_of_change, int max_weight)
{
    return OnOwnGroups(pool, [&](Refs& refs) { return BranchAndBoundSelectRefs(refs, target, cost_of_change, max_weight); });
}

util::Result<SelectionResult> MinimumWeightSelect(OutputGroupList& pool, CAmount target, CAmount change_target,
                                                  int max_weight)
{
    return MinimumWeightSelectRefs(pool.refs(), target, change_target, max_weight);
}

util::Result<SelectionResult> MinimumWeightSelect(std::vector<OutputGroup>& pool, CAmount target,
                                                  CAmount change_target, int max_weight)
{
    return OnOwnGroups(pool, [&](Refs& refs) { return MinimumWeightSelectRefs(refs, target, change_target, max_weight); });
}

util::Result<SelectionResult> SingleRandomDrawSelect(OutputGroupList& pool, CAmount target, CAmount change_fee,
                                                     FastRandomContext& rng, int max_weight)
{
    return SingleRandomDrawSelectRefs(pool.refs(), target, change_fee, rng, max_weight);
}

util::Result<SelectionResult> SingleRandomDrawSelect(const std::vector<OutputGroup>& pool, CAmount target,
                                                     CAmount change_fee, FastRandomContext& rng, int max_weight)
{
    Refs refs(pool.size());
    for (size_t i = 0; i < pool.size(); ++i) refs[i] = &pool[i];
    return SingleRandomDrawSelectRefs(refs, target, change_fee, rng, max_weight);
}

void SearchBestSubset(FastRandomContext& rng, const std::vector<OutputGroup>& groups, CAmount total_lower,
                      CAmount goal, std::vector<char>& best_flags, CAmount& best_total, int max_weight)
{
    std::vector<CAmount> amounts(groups.size());
    std::vector<int> weights(groups.size());
    for (size_t i = 0; i < groups.size(); ++i) {
        amounts[i] = groups[i].GetSelectionAmount();
        weights[i] = groups[i].m_weight;
    }
    SearchBestSubsetFlat(rng, amounts, weights, total_lower, goal, best_flags, best_total, max_weight);
}

util::Result<SelectionResult> KnapsackSolver(OutputGroupList& groups, CAmount target, CAmount change_target,
                                             FastRandomContext& rng, int max_weight)
{
    return KnapsackSolverRefs(groups.refs(), target, change_target, rng, max_weight);
}

util::Result<SelectionResult> KnapsackSolver(std::vector<OutputGroup>& groups, CAmount target,
                                             CAmount change_target, FastRandomContext& rng, int max_weight)
{
    return OnOwnGroups(groups, [&](Refs& refs) { return KnapsackSolverRefs(refs, target, change_target, rng, max_weight); });
}

} // namespace wallet
