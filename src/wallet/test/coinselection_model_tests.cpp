// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The four algorithms against the independent Python model (test/models/coinselection.py) on
// 10,000 random cases: both sides build the same cases from a splitmix64 stream, run each
// algorithm on a deterministic random context and describe every run in one line. The test pins
// the SHA-256 of the model's lines; set VESSARO_COINSELECTION_DUMP to a file name to write the
// C++ lines there and compare them with `coinselection.py --dump`.

#include <crypto/hex_base.h>
#include <crypto/sha256.h>
#include <random.h>
#include <wallet/coinselection.h>
#include <wallet/test/coinselection_util.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace wallet::test {
namespace {

struct ModelCase {
    std::vector<OutputGroup> groups;
    std::vector<OutputGroup> positive;
    CAmount target;
    CAmount change_fee;
    CAmount cost_of_change;
    CAmount min_viable;
    int max_weight;
};

// The draws and their order follow make_case of the model exactly.
ModelCase MakeCase(uint64_t index)
{
    SplitMix64 gen{index};
    constexpr uint64_t SIZES[4]{8, 30, 100, 301};
    const uint32_t n = gen.Below(SIZES[gen.Below(4)]);
    const CAmount rate = 1000 + gen.BelowAmount(100'000);
    CAmount lt_rate;
    switch (gen.Below(3)) {
    case 0: lt_rate = rate; break;
    case 1: lt_rate = gen.BelowAmount(rate); break;
    default: lt_rate = rate + 1 + gen.BelowAmount(100'000); break;
    }
    const bool subtract = gen.Below(4) == 0;
    ModelCase c;
    uint32_t id = 0;
    while (id < n) {
        OutputGroup group = MakeGroup(CFeeRate{lt_rate}, subtract);
        const uint32_t wanted = gen.Below(5) == 0 ? 2 + gen.Below(2) : 1;
        const uint32_t count = std::min(n - id, wanted);
        for (uint32_t k = 0; k < count; ++k) {
            const CAmount base = gen.BelowAmount(1000) + 1;
            const CAmount value = base << gen.Below(28);
            const int size = INPUT_SIZES[gen.Below(4)];
            const int depth = gen.Below(4) == 0 ? 0 : 1 + static_cast<int>(gen.Below(100));
            const bool from_me = gen.Below(2) == 1;
            auto output = MakeOutput(id, value, size, CFeeRate{rate}, depth, from_me);
            if (depth == 0 && gen.Below(3) == 0) output->AddAncestorBumpFee(gen.BelowAmount(5000));
            group.AddOutput(output, 0, 0);
            ++id;
        }
        c.groups.push_back(group);
    }
    CAmount total = 0;
    for (const OutputGroup& group : c.groups) {
        if (group.GetSelectionAmount() > 0) {
            c.positive.push_back(group);
            total += group.GetSelectionAmount();
        }
    }
    CAmount target;
    switch (gen.Below(4)) {
    case 0: target = 1 + gen.BelowAmount(std::max<CAmount>(total, 1)); break;
    case 1:
        target = 0;
        for (const OutputGroup& group : c.positive) {
            if (gen.Below(3) == 0) target += group.GetSelectionAmount();
        }
        target -= gen.BelowAmount(1000);
        break;
    case 2: target = total + gen.BelowAmount(1000) - 500; break;
    default: target = 1 + gen.BelowAmount(100'000); break;
    }
    c.target = std::max<CAmount>(target, 1);
    c.change_fee = CFeeRate{rate}.FeeForSize(31 + gen.Below(13));
    c.cost_of_change = c.change_fee + CFeeRate{lt_rate}.FeeForSize(68);
    c.min_viable = gen.BelowAmount(2 * c.cost_of_change + 1);
    switch (gen.Below(3)) {
    case 0: c.max_weight = 400'000; break;
    case 1: {
        int64_t weight = 0;
        for (const OutputGroup& group : c.positive) weight += group.m_weight;
        c.max_weight = static_cast<int>(weight / static_cast<int64_t>(2 + gen.Below(4)));
        break;
    }
    default: c.max_weight = static_cast<int>(gen.Below(2000)); break;
    }
    return c;
}

std::string Describe(uint64_t index, const std::string& name, util::Result<SelectionResult>& res, const ModelCase& c)
{
    std::string line = std::to_string(index);
    line += ' ';
    line += name;
    if (!res) {
        const bilingual_str error = util::ErrorString(res);
        if (error.empty()) return line + " empty";
        if (error == util::ErrorString(MaxWeightError())) return line + " maxweight";
        return line + " other: " + error.original;
    }
    if (name != "bnb") res->ComputeWaste(c.min_viable, c.cost_of_change, c.change_fee);
    line += " ok";
    for (const int64_t field : {int64_t{res->GetWeight()}, SelectedAmount(*res), res->GetWaste()}) {
        line += ' ';
        line += std::to_string(field);
    }
    const char* separator = " ";
    for (const uint32_t id : SelectedIds(*res)) {
        line += separator;
        line += std::to_string(id);
        separator = ",";
    }
    if (name == "cg") {
        line += ' ';
        line += std::to_string(res->GetSelectionsTried());
        line += res->IsSearchCompleted() ? " 1" : " 0";
    }
    return line;
}

std::vector<std::string> RunCase(uint64_t index)
{
    const ModelCase c = MakeCase(index);
    FastRandomContext rng{/*deterministic=*/true};
    (void)rng.RandomBits(1 + index % 63); // varies the bit buffer's fill between cases
    const CAmount change_target = RandomChangeTarget(c.target, c.change_fee, rng);
    std::vector<std::string> lines;
    std::string header = std::to_string(index);
    for (const auto& [label, value] : {std::pair{" target ", c.target}, std::pair{" change_target ", change_target},
                                       std::pair{" max_weight ", CAmount{c.max_weight}}}) {
        header += label;
        header += std::to_string(value);
    }
    lines.push_back(header);
    std::vector<OutputGroup> pool = c.positive;
    auto bnb = BranchAndBoundSelect(pool, c.target, c.cost_of_change, c.max_weight);
    lines.push_back(Describe(index, "bnb", bnb, c));
    pool = c.positive;
    auto cg = MinimumWeightSelect(pool, c.target, change_target, c.max_weight);
    lines.push_back(Describe(index, "cg", cg, c));
    auto srd = SingleRandomDrawSelect(c.positive, c.target, c.change_fee, rng, c.max_weight);
    lines.push_back(Describe(index, "srd", srd, c));
    pool = c.groups;
    auto knapsack = KnapsackSolver(pool, c.target, change_target, rng, c.max_weight);
    lines.push_back(Describe(index, "knapsack", knapsack, c));
    return lines;
}

TEST(CoinSelectionModel, AgreesWithThePythonModelOnRandomCases)
{
    // Printed by `python3 test/models/coinselection.py` (1000 cases, its default) and by
    // `python3 test/models/coinselection.py --cases 10000`.
    const std::string digest_1000{"dd381b7b1f3d02894a61b86cd3d19e79199d1a59a35a5681dd2bb077a4348c59"};
    const std::string digest_10000{"b5d4ec910916813e2ff81548b487855a7898acfaf27c57396fd6c819ff572c1c"};

    const char* dump_path = std::getenv("VESSARO_COINSELECTION_DUMP");
    std::ofstream dump;
    if (dump_path) dump.open(dump_path);
    Sha256Hasher hasher;
    for (uint64_t index = 0; index < 10'000; ++index) {
        for (const std::string& line : RunCase(index)) {
            const std::string with_newline = line + "\n";
            hasher.Write(reinterpret_cast<const unsigned char*>(with_newline.data()), with_newline.size());
            if (dump_path) dump << with_newline;
        }
        if (index + 1 == 1000) {
            Sha256Hasher copy = hasher;
            unsigned char hash[Sha256Hasher::OUTPUT_SIZE];
            copy.Finalize(hash);
            EXPECT_EQ(HexStrOf(hash), digest_1000);
        }
    }
    unsigned char hash[Sha256Hasher::OUTPUT_SIZE];
    hasher.Finalize(hash);
    EXPECT_EQ(HexStrOf(hash), digest_10000);
}

} // namespace
} // namespace wallet::test
