// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_COINSELECTION_H
#define VESSARO_WALLET_COINSELECTION_H

#include <consensus/amount.h>
#include <outputtype.h>
#include <policy/feerate.h>
#include <primitives/transaction.h>
#include <random.h>
#include <util/result.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace wallet {

/** Bounds of the randomised change target; single random draw aims at the lower one. */
inline constexpr CAmount CHANGE_TARGET_MIN{50'000};
inline constexpr CAmount CHANGE_TARGET_MAX{1'000'000};

/**
 * One spendable output with what it costs to spend at the fee rate of the transaction being
 * built. Held through shared pointers: a record sits in several groups, lists and results at once.
 */
class COutput
{
public:
    /** Value minus fee; absent when the record was built without a fee rate. */
    std::optional<CAmount> effective_value;
    /** Fee to spend this output at the transaction's rate, plus its ancestor bump fee once applied. */
    std::optional<CAmount> fee;
    COutPoint outpoint;
    CTxOut txout;
    /** Confirmations; 0 for unconfirmed. */
    int depth;
    /** Estimated size of the signed input in virtual bytes; negative when unknown. */
    int input_size;
    bool spendable;
    bool solvable;
    /** The creating transaction is trusted for spending. */
    bool safe;
    int64_t time;
    /** The creating transaction spent the wallet's own coins. */
    bool from_me;
    /** Fee to spend it at the long-term rate; written when the record joins a group. */
    CAmount long_term_fee{0};
    /** Fee that raises the output's unconfirmed ancestors to the transaction's rate. */
    CAmount ancestor_bump_fee{0};

    COutput(const COutPoint& outpoint, const CTxOut& txout, int depth, int input_size, bool spendable, bool solvable,
            bool safe, int64_t time, bool from_me, const std::optional<CFeeRate>& feerate = std::nullopt);

    /** Charges the ancestors' bump fee to this output; applied once, before it joins a group. */
    void AddAncestorBumpFee(CAmount bump_fee);

    std::string ToString() const;
};

struct CoinSelectionSettings;

/**
 * The outputs of one group, in insertion order. Most groups hold a single output, and every group
 * is copied into the lists of each eligibility rung that takes it: the first output is kept
 * inline, so that such copies allocate nothing.
 */
class GroupedOutputs
{
    std::shared_ptr<COutput> m_first;
    std::vector<std::shared_ptr<COutput>> m_rest;

public:
    class const_iterator
    {
        const GroupedOutputs* m_outputs{nullptr};
        size_t m_pos{0};

    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::shared_ptr<COutput>;
        using difference_type = std::ptrdiff_t;
        using pointer = const value_type*;
        using reference = const value_type&;

        const_iterator() = default;
        const_iterator(const GroupedOutputs* outputs, size_t pos) : m_outputs{outputs}, m_pos{pos} {}
        reference operator*() const { return (*m_outputs)[m_pos]; }
        pointer operator->() const { return &(*m_outputs)[m_pos]; }
        const_iterator& operator++()
        {
            ++m_pos;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator old{*this};
            ++m_pos;
            return old;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.m_pos == b.m_pos; }
    };

    void push_back(std::shared_ptr<COutput> output)
    {
        if (!m_first) {
            m_first = std::move(output);
        } else {
            m_rest.push_back(std::move(output));
        }
    }
    size_t size() const { return m_first ? 1 + m_rest.size() : 0; }
    bool empty() const { return !m_first; }
    const std::shared_ptr<COutput>& operator[](size_t pos) const { return pos == 0 ? m_first : m_rest[pos - 1]; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }
};

/** The unit the algorithms pick: outputs spent together, with running sums. */
struct OutputGroup {
    GroupedOutputs m_outputs;
    bool m_from_me{true};
    CAmount m_value{0};
    int m_min_depth{999};
    /** Unconfirmed ancestors summed over the outputs (shared ancestors counted again). */
    uint64_t m_ancestor_count{0};
    /** The largest descendant count of any output. */
    uint64_t m_descendant_count{0};
    CAmount m_effective_value{0};
    CAmount m_fee{0};
    CAmount m_long_term_fee{0};
    CFeeRate m_long_term_feerate{0};
    /** The fee comes out of the recipients' outputs: the group is measured by plain value. */
    bool m_subtract_fee_outputs{false};
    /** 4 x input size summed over the outputs whose size is known and positive. */
    int m_weight{0};

    OutputGroup() = default;
    explicit OutputGroup(const CoinSelectionSettings& settings);

    void AddOutput(std::shared_ptr<COutput> output, uint64_t ancestors, uint64_t descendants);
    /** What every algorithm measures a group by. */
    CAmount GetSelectionAmount() const { return m_subtract_fee_outputs ? m_value : m_effective_value; }
    bool IsEligible(const struct EligibilityFilter& filter) const;
};

/**
 * A list of groups that live elsewhere. The eligibility ladder files one group under several rungs,
 * under its output type and under all types: the lists hold pointers, so a group is built once
 * and filing it copies nothing. Each list orders its own pointers, so an algorithm may reorder one
 * list without touching the others that share the groups.
 */
class OutputGroupList
{
public:
    using Refs = std::vector<const OutputGroup*>;

    class const_iterator
    {
        Refs::const_iterator m_it;

    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = OutputGroup;
        using difference_type = std::ptrdiff_t;
        using pointer = const OutputGroup*;
        using reference = const OutputGroup&;

        const_iterator() = default;
        explicit const_iterator(Refs::const_iterator it) : m_it{it} {}
        reference operator*() const { return **m_it; }
        pointer operator->() const { return *m_it; }
        const_iterator& operator++()
        {
            ++m_it;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator old{*this};
            ++m_it;
            return old;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.m_it == b.m_it; }
    };

    /** Appends a copy of the group, owned by this list. */
    void push_back(const OutputGroup& group);
    /** Appends the group itself; `owner` keeps it alive for as long as the list holds it. */
    void PushShared(const OutputGroup& group, const std::shared_ptr<const void>& owner)
    {
        if (m_owners.empty() || m_owners.back() != owner) m_owners.push_back(owner);
        m_refs.push_back(&group);
    }
    void reserve(size_t n) { m_refs.reserve(n); }
    size_t size() const { return m_refs.size(); }
    bool empty() const { return m_refs.empty(); }
    const OutputGroup& operator[](size_t pos) const { return *m_refs[pos]; }
    const_iterator begin() const { return const_iterator{m_refs.begin()}; }
    const_iterator end() const { return const_iterator{m_refs.end()}; }
    /** The pointers in list order, for the algorithms to reorder. */
    Refs& refs() { return m_refs; }
    const Refs& refs() const { return m_refs; }

private:
    Refs m_refs;
    std::vector<std::shared_ptr<const void>> m_owners;
};

/** The groups handed to the algorithms: those with a positive selection amount, and all. */
struct OutputGroupLists {
    OutputGroupList m_positive_only;
    OutputGroupList m_mixed;
};

/** Group lists per output type and over all types. */
struct OutputGroupsByType {
    std::map<OutputType, OutputGroupLists> m_by_type;
    OutputGroupLists m_all;

    /** Files a copy of the group under its type and under all types; empty groups are ignored. */
    void Push(const OutputGroup& group, OutputType type, bool insert_positive, bool insert_mixed);
    /** The same, filing the group itself, which `owner` keeps alive, into `type_lists`: this
     *  record's entry in m_by_type for the group's type. */
    void PushShared(const OutputGroup& group, OutputGroupLists& type_lists, bool insert_positive, bool insert_mixed,
                    const std::shared_ptr<const void>& owner);
};

/** Confirmation and ancestry limits of one selection pass. */
struct EligibilityFilter {
    int min_conf_from_me;
    int min_conf_from_others;
    uint64_t max_ancestors;
    uint64_t max_descendants;
    bool include_partial_groups{false};

    friend auto operator<=>(const EligibilityFilter&, const EligibilityFilter&) = default;
};

/** The parameters of one selection run; only the random context changes during the run. */
struct CoinSelectionSettings {
    FastRandomContext& m_rng;
    /** Serialized size of the change output. */
    int m_change_output_size{0};
    /** Estimated size of the input that would later spend the change. */
    int m_change_spend_size{0};
    /** Change target: the knapsack solver and the minimum-weight search aim at target plus this. */
    CAmount m_min_change_target{0};
    /** Change below this is not created. */
    CAmount m_min_viable_change{0};
    /** Fee of the change output at the effective rate. */
    CAmount m_change_fee{0};
    /** Change fee plus the fee of spending the change later. */
    CAmount m_cost_of_change{0};
    CFeeRate m_effective_feerate{0};
    CFeeRate m_long_term_feerate{0};
    CFeeRate m_discard_feerate{0};
    /** Size of the transaction without inputs and change. */
    int m_tx_noinputs_size{0};
    bool m_subtract_fee_outputs{false};
    bool m_avoid_partial_spends{false};
    bool m_include_unsafe_inputs{false};
    /** Cap on the transaction's weight; the standard maximum when absent. */
    std::optional<int> m_max_tx_weight{};
};

enum class CoinSelectionAlgorithm : uint8_t {
    BNB = 0,
    KNAPSACK = 1,
    SRD = 2,
    CG = 3,
    MANUAL = 4,
};

/** "bnb", "knapsack", "srd", "cg" or "manual". */
std::string AlgorithmName(CoinSelectionAlgorithm algorithm);

/** The outcome of one algorithm: the chosen outputs, the target they cover and the waste. */
class SelectionResult
{
    /** Ordered by record identity; one entry per record. */
    std::set<std::shared_ptr<COutput>> m_selected_inputs;
    CAmount m_target;
    CoinSelectionAlgorithm m_algorithm;
    /** Sums compare effective values, not plain values (fee not taken from the outputs). */
    bool m_use_effective_values{false};
    std::optional<CAmount> m_waste;
    bool m_search_completed{true};
    uint64_t m_selections_tried{0};
    int m_input_weight{0};
    /** How much the inputs' bump fees exceed the bump fee of their shared ancestry. */
    CAmount m_bump_discount{0};

    template <typename Inputs>
    void InsertInputs(const Inputs& inputs);

public:
    SelectionResult(CAmount target, CoinSelectionAlgorithm algorithm) : m_target{target}, m_algorithm{algorithm} {}

    void AddInput(const OutputGroup& group);
    void AddInputs(const std::set<std::shared_ptr<COutput>>& inputs, bool subtract_fee_outputs);
    void Merge(const SelectionResult& other);
    void Clear();

    CAmount SumInputValues() const;
    /** Includes the bump discount. */
    CAmount SumInputEffectiveValues() const;
    /** Whether the inputs' values sum within the money range: no valid transaction spends more. */
    bool InputsInMoneyRange() const;
    CAmount SumAncestorBumpFees() const;
    void SetBumpDiscount(CAmount discount);

    /** The change this selection leaves; 0 when below min_viable_change. */
    CAmount ComputeChange(CAmount min_viable_change, CAmount change_fee) const;
    /** Cost of spending these inputs now rather than at the long-term rate, plus the change's cost
     *  or the excess given to fees. */
    void ComputeWaste(CAmount min_viable_change, CAmount change_cost, CAmount change_fee);
    CAmount GetWaste() const;

    /** Less waste first; at equal waste, more inputs first. */
    bool operator<(const SelectionResult& other) const;

    /** The inputs in a uniformly random order, for the order of the new transaction's inputs. */
    std::vector<std::shared_ptr<COutput>> ShuffledInputs() const;
    const std::set<std::shared_ptr<COutput>>& InputSet() const { return m_selected_inputs; }

    CAmount GetTarget() const { return m_target; }
    CoinSelectionAlgorithm GetAlgo() const { return m_algorithm; }
    bool UsesEffectiveValues() const { return m_use_effective_values; }
    int GetWeight() const { return m_input_weight; }
    CAmount GetBumpDiscount() const { return m_bump_discount; }
    void SetSearchCompleted(bool completed) { m_search_completed = completed; }
    bool IsSearchCompleted() const { return m_search_completed; }
    void SetSelectionsTried(uint64_t tried) { m_selections_tried = tried; }
    uint64_t GetSelectionsTried() const { return m_selections_tried; }
};

/** A change target drawn between change_fee + 50000 and change_fee + min(2 x payment, 1000000) - 1. */
CAmount RandomChangeTarget(CAmount payment_value, CAmount change_fee, FastRandomContext& rng);

/** The failure of every algorithm when only selections over the weight cap were found. */
util::Result<SelectionResult> MaxWeightError();

/**
 * Shuffles uniformly with the context's 64-bit draws (Fisher-Yates from the back: position i - 1
 * swaps with a draw below i, made uniform by rejection), so that a deterministic context
 * reproduces the order.
 */
template <typename T>
void ShuffleWithRng(std::vector<T>& items, FastRandomContext& rng)
{
    if constexpr (sizeof(T) > 2 * sizeof(void*)) {
        // Large records are shuffled through their positions and then moved once each along the
        // permutation's cycles: swapping them per draw would touch two scattered records each
        // time, and moving them into a new vector would write as much fresh memory again.
        std::vector<size_t> order(items.size());
        for (size_t pos = 0; pos < order.size(); ++pos) order[pos] = pos;
        ShuffleWithRng(order, rng);
        // Position k takes the record from order[k]; a position done points at itself.
        for (size_t start = 0; start < order.size(); ++start) {
            if (order[start] == start) continue;
            T held{std::move(items[start])};
            size_t pos{start};
            while (order[pos] != start) {
                const size_t from{order[pos]};
                items[pos] = std::move(items[from]);
                order[pos] = pos;
                pos = from;
            }
            items[pos] = std::move(held);
            order[pos] = pos;
        }
    } else {
        for (size_t i = items.size(); i > 1; --i) {
            // A draw below i without modulo bias: reject the top 2^64 mod i values.
            const uint64_t range{i};
            const uint64_t reject_from{uint64_t(0) - (uint64_t(0) - range) % range};
            uint64_t draw;
            do {
                draw = rng();
            } while (reject_from != 0 && draw >= reject_from);
            const size_t j = draw % range;
            if (j != i - 1) std::swap(items[i - 1], items[j]);
        }
    }
}

// The algorithms. Each returns a result or a failure: an empty message means that no selection
// was found; MaxWeightError that all selections found were too heavy. Each takes a list of groups
// held elsewhere, or a vector of groups of the caller's own; a pool the algorithm reorders is left
// in that order either way.

/** Changeless selection of least waste: the total lands in [target, target + cost_of_change].
 *  Every group's selection amount must be positive. Sorts the pool (largest amount first). */
util::Result<SelectionResult> BranchAndBoundSelect(OutputGroupList& pool, CAmount target, CAmount cost_of_change,
                                                   int max_weight);
util::Result<SelectionResult> BranchAndBoundSelect(std::vector<OutputGroup>& pool, CAmount target,
                                                   CAmount cost_of_change, int max_weight);

/** The lightest selection (then the smallest amount) covering target + change_target. Sorts the
 *  pool (largest amount first, lighter first among equal amounts). */
util::Result<SelectionResult> MinimumWeightSelect(OutputGroupList& pool, CAmount target, CAmount change_target,
                                                  int max_weight);
util::Result<SelectionResult> MinimumWeightSelect(std::vector<OutputGroup>& pool, CAmount target,
                                                  CAmount change_target, int max_weight);

/** Groups in random order until target + change_fee + CHANGE_TARGET_MIN is covered, dropping the
 *  smallest amounts while over the weight cap. The pool is not reordered; the list is taken as the
 *  other algorithms take theirs, which leaves a braced empty pool to the vector form. */
util::Result<SelectionResult> SingleRandomDrawSelect(OutputGroupList& pool, CAmount target, CAmount change_fee,
                                                     FastRandomContext& rng, int max_weight);
util::Result<SelectionResult> SingleRandomDrawSelect(const std::vector<OutputGroup>& pool, CAmount target,
                                                     CAmount change_fee, FastRandomContext& rng, int max_weight);

/** The randomised search for the subset of groups whose total comes closest to goal from above. */
void SearchBestSubset(FastRandomContext& rng, const std::vector<OutputGroup>& groups, CAmount total_lower,
                      CAmount goal, std::vector<char>& best_flags, CAmount& best_total, int max_weight);

/** An exact hit, else the closer of the lowest larger group and the best subset of the smaller
 *  ones. Shuffles the groups in place. */
util::Result<SelectionResult> KnapsackSolver(OutputGroupList& groups, CAmount target, CAmount change_target,
                                             FastRandomContext& rng, int max_weight);
util::Result<SelectionResult> KnapsackSolver(std::vector<OutputGroup>& groups, CAmount target,
                                             CAmount change_target, FastRandomContext& rng, int max_weight);

} // namespace wallet

#endif // VESSARO_WALLET_COINSELECTION_H
