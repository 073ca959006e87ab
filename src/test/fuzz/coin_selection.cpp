// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The four coin selection algorithms on pools, fee rates, targets and weight caps taken from the
// input: no internal check may fail, and every selection found covers what its algorithm aims at,
// stays within the weight cap and holds each output once.

#include <random.h>
#include <test/fuzz/byte_reader.h>
#include <wallet/coinselection.h>
#include <wallet/test/coinselection_util.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

using namespace wallet;
using namespace wallet::test;

namespace {

CAmount ReadAmount(ByteReader& in, CAmount max)
{
    uint64_t v = 0;
    for (int i = 0; i < 7; ++i) v = v << 8 | in.Byte();
    // Small amounts are as interesting as large ones: pick the scale first.
    const uint64_t scale = uint64_t{1} << in.Below(52);
    return static_cast<CAmount>(v % scale % static_cast<uint64_t>(max + 1));
}

void CheckSelection(const util::Result<SelectionResult>& res, size_t inputs_before, CAmount covers, int max_weight)
{
    if (!res) return;
    std::set<uint32_t> ids;
    for (const auto& input : res->InputSet()) ids.insert(input->outpoint.n);
    if (ids.size() != res->InputSet().size() || res->InputSet().empty() || ids.size() > inputs_before) __builtin_trap();
    if (SelectedAmount(*res) < covers) __builtin_trap();
    if (res->GetWeight() > max_weight) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ByteReader in{data, size};
    const CFeeRate rate{ReadAmount(in, 10'000'000)};
    const CFeeRate long_term{ReadAmount(in, 10'000'000)};
    const bool subtract = in.Bool();
    const size_t group_count = in.Below(120);
    // Amounts stay within the money range in total, so that sums cannot overflow.
    const CAmount max_value = MAX_MONEY / 400;

    std::vector<OutputGroup> mixed;
    uint32_t id = 0;
    for (size_t g = 0; g < group_count && !in.empty(); ++g) {
        OutputGroup group = MakeGroup(long_term, subtract);
        const uint32_t outputs = 1 + in.Below(3);
        for (uint32_t k = 0; k < outputs; ++k) {
            const int input_size = in.Bool() ? INPUT_SIZES[in.Below(4)] : static_cast<int>(in.Below(2000)) - 1;
            const int depth = static_cast<int>(in.Below(10));
            auto output = MakeOutput(id++, ReadAmount(in, max_value), input_size, rate, depth, in.Bool());
            if (depth == 0 && in.Bool()) output->AddAncestorBumpFee(ReadAmount(in, 1'000'000));
            group.AddOutput(output, in.Below(30), in.Below(30));
        }
        mixed.push_back(group);
    }
    std::vector<OutputGroup> positive;
    for (const OutputGroup& group : mixed) {
        if (group.GetSelectionAmount() > 0) positive.push_back(group);
    }

    const CAmount target = 1 + ReadAmount(in, MAX_MONEY / 4);
    const CAmount cost_of_change = ReadAmount(in, 10'000'000);
    const CAmount change_fee = ReadAmount(in, 1'000'000);
    const CAmount min_viable = ReadAmount(in, 10'000'000);
    const int max_weight = in.Bool() ? 400'000 : static_cast<int>(in.Below(60'000));
    FastRandomContext rng{/*deterministic=*/true};
    const CAmount change_target = RandomChangeTarget(ReadAmount(in, MAX_MONEY / 4), change_fee, rng);

    std::vector<OutputGroup> pool = positive;
    const auto bnb = BranchAndBoundSelect(pool, target, cost_of_change, max_weight);
    CheckSelection(bnb, id, target, max_weight);
    if (bnb && SelectedAmount(*bnb) > target + cost_of_change) __builtin_trap();

    pool = positive;
    auto cg = MinimumWeightSelect(pool, target, change_target, max_weight);
    CheckSelection(cg, id, target + change_target, max_weight);

    auto srd = SingleRandomDrawSelect(positive, target, change_fee, rng, max_weight);
    CheckSelection(srd, id, target + change_fee + CHANGE_TARGET_MIN, max_weight);

    pool = mixed;
    auto knapsack = KnapsackSolver(pool, target, change_target, rng, max_weight);
    CheckSelection(knapsack, id, target, max_weight);

    // Every selection can be measured as the driver measures it.
    for (auto* res : {&cg, &srd, &knapsack}) {
        if (*res) (*res)->ComputeWaste(min_viable, cost_of_change, change_fee);
    }
    if (cg && srd) (void)(*cg < *srd);
    return 0;
}
