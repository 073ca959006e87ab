// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/coinselection.h>

#include <tinyformat.h>
#include <util/check.h>
#include <util/moneystr.h>
#include <util/translation.h>

#include <algorithm>
#include <stdexcept>

namespace wallet {

COutput::COutput(const COutPoint& outpoint_in, const CTxOut& txout_in, int depth_in, int input_size_in,
                 bool spendable_in, bool solvable_in, bool safe_in, int64_t time_in, bool from_me_in,
                 const std::optional<CFeeRate>& feerate)
    : outpoint{outpoint_in}, txout{txout_in}, depth{depth_in}, input_size{input_size_in}, spendable{spendable_in},
      solvable{solvable_in}, safe{safe_in}, time{time_in}, from_me{from_me_in}
{
    if (feerate) {
        // An output whose signed size is unknown is charged nothing here; the caller decides
        // whether such outputs may be selected at all.
        fee = input_size < 0 ? 0 : feerate->FeeForSize(static_cast<uint32_t>(input_size));
        effective_value = txout.nValue - *fee;
    }
}

void COutput::AddAncestorBumpFee(CAmount bump_fee)
{
    Assert(bump_fee >= 0, "bump_fee >= 0");
    Assert(fee.has_value(), "fee");
    ancestor_bump_fee = bump_fee;
    *fee += bump_fee;
    effective_value = txout.nValue - *fee;
}

std::string COutput::ToString() const
{
    return tinyformat::formatString("COutput(%s, %d, %d) [%s]", outpoint.hash.ToString(), outpoint.n, depth,
                                    FormatMoneyAmount(txout.nValue));
}

OutputGroup::OutputGroup(const CoinSelectionSettings& settings)
    : m_long_term_feerate{settings.m_long_term_feerate}, m_subtract_fee_outputs{settings.m_subtract_fee_outputs}
{
}

void OutputGroup::AddOutput(std::shared_ptr<COutput> output, uint64_t ancestors, uint64_t descendants)
{
    Assert(output->fee.has_value(), "fee.has_value()");
    Assert(output->effective_value.has_value(), "effective_value.has_value()");
    // The outputs come from the wallet's records, which a damaged file may fill with any 64-bit
    // value: the group's sums are held to the money range rather than wrap.
    m_fee = AddMoneyClamped(m_fee, *output->fee);
    // Written into the shared record; every group of one run carries the same long-term rate.
    output->long_term_fee =
        output->input_size < 0 ? 0 : m_long_term_feerate.FeeForSize(static_cast<uint32_t>(output->input_size));
    m_long_term_fee = AddMoneyClamped(m_long_term_fee, output->long_term_fee);
    m_effective_value = AddMoneyClamped(m_effective_value, *output->effective_value);
    m_from_me &= output->from_me;
    m_value = AddMoneyClamped(m_value, output->txout.nValue);
    m_min_depth = std::min(m_min_depth, output->depth);
    m_ancestor_count += ancestors;
    m_descendant_count = std::max(m_descendant_count, descendants);
    if (output->input_size > 0) m_weight += 4 * output->input_size;
    m_outputs.push_back(std::move(output));
}

bool OutputGroup::IsEligible(const EligibilityFilter& filter) const
{
    return m_min_depth >= (m_from_me ? filter.min_conf_from_me : filter.min_conf_from_others) &&
           m_ancestor_count <= filter.max_ancestors && m_descendant_count <= filter.max_descendants;
}

void OutputGroupList::push_back(const OutputGroup& group)
{
    auto copy{std::make_shared<const OutputGroup>(group)};
    m_refs.push_back(copy.get());
    m_owners.push_back(std::move(copy));
}

void OutputGroupsByType::Push(const OutputGroup& group, OutputType type, bool insert_positive, bool insert_mixed)
{
    if (group.m_outputs.empty()) return;
    // One copy, shared by every list the group goes to.
    const auto copy{std::make_shared<const OutputGroup>(group)};
    PushShared(*copy, m_by_type[type], insert_positive, insert_mixed, copy);
}

void OutputGroupsByType::PushShared(const OutputGroup& group, OutputGroupLists& type_lists, bool insert_positive,
                                    bool insert_mixed, const std::shared_ptr<const void>& owner)
{
    if (insert_positive && group.GetSelectionAmount() > 0) {
        type_lists.m_positive_only.PushShared(group, owner);
        m_all.m_positive_only.PushShared(group, owner);
    }
    if (insert_mixed) {
        type_lists.m_mixed.PushShared(group, owner);
        m_all.m_mixed.PushShared(group, owner);
    }
}

std::string AlgorithmName(CoinSelectionAlgorithm algorithm)
{
    switch (algorithm) {
    case CoinSelectionAlgorithm::BNB: return "bnb";
    case CoinSelectionAlgorithm::KNAPSACK: return "knapsack";
    case CoinSelectionAlgorithm::SRD: return "srd";
    case CoinSelectionAlgorithm::CG: return "cg";
    case CoinSelectionAlgorithm::MANUAL: return "manual";
    }
    ASSERT_UNREACHABLE();
}

template <typename Inputs>
void SelectionResult::InsertInputs(const Inputs& inputs)
{
    const size_t expected = m_selected_inputs.size() + inputs.size();
    m_selected_inputs.insert(inputs.begin(), inputs.end());
    if (m_selected_inputs.size() != expected) {
        // One output spent twice would make an invalid transaction: a bug in the caller.
        throw std::runtime_error{
            FormatInternalBugReport("Shared UTXOs among selection results", __FILE__, __LINE__, __func__)};
    }
}

void SelectionResult::AddInput(const OutputGroup& group)
{
    InsertInputs(group.m_outputs);
    m_use_effective_values = !group.m_subtract_fee_outputs;
    m_input_weight += group.m_weight;
}

void SelectionResult::AddInputs(const std::set<std::shared_ptr<COutput>>& inputs, bool subtract_fee_outputs)
{
    InsertInputs(inputs);
    m_use_effective_values = !subtract_fee_outputs;
    for (const auto& input : inputs) m_input_weight += 4 * std::max(input->input_size, 0);
}

void SelectionResult::Merge(const SelectionResult& other)
{
    InsertInputs(other.m_selected_inputs);
    m_target += other.m_target;
    m_use_effective_values |= other.m_use_effective_values;
    if (m_algorithm == CoinSelectionAlgorithm::MANUAL) m_algorithm = other.m_algorithm;
    m_input_weight += other.m_input_weight;
}

void SelectionResult::Clear()
{
    m_selected_inputs.clear();
    m_waste.reset();
    m_input_weight = 0;
}

// The sums are held to the money range, so that a selection of a damaged wallet file's coins never
// wraps them; InputsInMoneyRange tells whether they are exact.
CAmount SelectionResult::SumInputValues() const
{
    CAmount sum{0};
    for (const auto& input : m_selected_inputs) sum = AddMoneyClamped(sum, input->txout.nValue);
    return sum;
}

CAmount SelectionResult::SumInputEffectiveValues() const
{
    CAmount sum{m_bump_discount};
    for (const auto& input : m_selected_inputs) {
        sum = AddMoneyClamped(sum, *Assert(input->effective_value, "effective_value.has_value()"));
    }
    return sum;
}

bool SelectionResult::InputsInMoneyRange() const
{
    // An effective value is its value less fees: when the values stay in the range, so do they.
    CAmount sum{0};
    for (const auto& input : m_selected_inputs) {
        if (!AddMoney(sum, input->txout.nValue)) return false;
    }
    return true;
}

CAmount SelectionResult::SumAncestorBumpFees() const
{
    CAmount sum{0};
    for (const auto& input : m_selected_inputs) sum += input->ancestor_bump_fee;
    return sum - m_bump_discount;
}

void SelectionResult::SetBumpDiscount(CAmount discount)
{
    Assert(discount >= 0, "discount >= 0");
    m_bump_discount = discount;
}

CAmount SelectionResult::ComputeChange(CAmount min_viable_change, CAmount change_fee) const
{
    // With the fee taken from the recipients, the change output's fee is taken from them too.
    const CAmount change = m_use_effective_values ? SumInputEffectiveValues() - m_target - change_fee
                                                  : SumInputValues() - m_target;
    return change < min_viable_change ? 0 : change;
}

void SelectionResult::ComputeWaste(CAmount min_viable_change, CAmount change_cost, CAmount change_fee)
{
    Assert(!m_selected_inputs.empty(), "!m_selected_inputs.empty()");
    CAmount waste{0};
    for (const auto& input : m_selected_inputs) {
        waste += *Assert(input->fee, "fee.has_value()") - input->long_term_fee;
    }
    // The shared ancestry is paid for once, not once per input.
    waste -= m_bump_discount;
    if (ComputeChange(min_viable_change, change_fee) != 0) {
        waste += change_cost;
    } else {
        const CAmount selected = m_use_effective_values ? SumInputEffectiveValues() : SumInputValues();
        Assert(selected >= m_target, "selected_effective_value >= m_target");
        waste += selected - m_target;
    }
    m_waste = waste;
}

CAmount SelectionResult::GetWaste() const
{
    return *Assert(m_waste, "m_waste");
}

bool SelectionResult::operator<(const SelectionResult& other) const
{
    Assert(m_waste.has_value(), "m_waste.has_value()");
    Assert(other.m_waste.has_value(), "other.m_waste.has_value()");
    // Spending more inputs at equal cost consolidates the wallet.
    if (*m_waste == *other.m_waste) return m_selected_inputs.size() > other.m_selected_inputs.size();
    return *m_waste < *other.m_waste;
}

std::vector<std::shared_ptr<COutput>> SelectionResult::ShuffledInputs() const
{
    std::vector<std::shared_ptr<COutput>> inputs{m_selected_inputs.begin(), m_selected_inputs.end()};
    FastRandomContext rng;
    ShuffleWithRng(inputs, rng);
    return inputs;
}

CAmount RandomChangeTarget(CAmount payment_value, CAmount change_fee, FastRandomContext& rng)
{
    if (payment_value <= 25'000) return change_fee + CHANGE_TARGET_MIN;
    // Payments above 25000 give an upper end of at least 50002: the draw has two values or more.
    const CAmount upper = 2 * std::min(payment_value, CHANGE_TARGET_MAX / 2);
    return change_fee + CHANGE_TARGET_MIN + static_cast<CAmount>(rng.RandomBelow(upper - CHANGE_TARGET_MIN));
}

util::Result<SelectionResult> MaxWeightError()
{
    return util::Error{TranslateLiteral("The inputs size exceeds the maximum weight. Please try sending a smaller "
                                        "amount or manually consolidating your wallet's UTXOs")};
}

} // namespace wallet
