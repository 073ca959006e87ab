// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The grouping and the eligibility ladder against a plain model of them on random wallets: the
// model builds every group separately for every list it is filed under, in two script-keyed maps,
// and files copies. Both must give the same entries, the same lists in the same order, the same
// groups and the same rejected list. Also the knapsack subset search against its one-bit-at-a-time
// form: the same subset, and the random context left in the same state.

#include <random.h>
#include <wallet/coinselection.h>
#include <wallet/spend.h>
#include <wallet/test/coinselection_util.h>
#include <wallet/test/fake_chain.h>
#include <wallet/test/wallet_test_util.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace wallet::test {
namespace {

constexpr size_t MODEL_GROUP_SIZE{100};

/** What a group is, by value: its outputs in order and every sum. */
struct GroupSummary {
    std::vector<COutPoint> outpoints;
    bool from_me;
    CAmount value, effective_value, fee, long_term_fee;
    int min_depth, weight;
    uint64_t ancestors, descendants;

    friend bool operator==(const GroupSummary&, const GroupSummary&) = default;
};

GroupSummary Summarize(const OutputGroup& group)
{
    GroupSummary s{{}, group.m_from_me, group.m_value, group.m_effective_value, group.m_fee, group.m_long_term_fee,
                   group.m_min_depth, group.m_weight, group.m_ancestor_count, group.m_descendant_count};
    for (const auto& output : group.m_outputs) s.outpoints.push_back(output->outpoint);
    return s;
}

template <typename Groups>
std::vector<GroupSummary> SummarizeAll(const Groups& groups)
{
    std::vector<GroupSummary> out;
    for (const OutputGroup& group : groups) out.push_back(Summarize(group));
    return out;
}

/** One entry of the model: lists of group copies, per type and over all types. */
struct ModelLists {
    std::vector<OutputGroup> positive, mixed;
};
struct ModelEntry {
    std::map<OutputType, ModelLists> by_type;
    ModelLists all;

    void Push(const OutputGroup& group, OutputType type, bool insert_positive, bool insert_mixed)
    {
        if (group.m_outputs.empty()) return;
        ModelLists& lists = by_type[type];
        if (insert_positive && group.GetSelectionAmount() > 0) {
            lists.positive.push_back(group);
            all.positive.push_back(group);
        }
        if (insert_mixed) {
            lists.mixed.push_back(group);
            all.mixed.push_back(group);
        }
    }
};

/** The grouping as written out: each output wrapped once, destinations in two maps keyed by
 *  script (shorter first, then bytes) and type, groups of at most 100 filed newest first. */
std::map<EligibilityFilter, ModelEntry> ModelGrouping(interfaces::Chain& chain, const SpendableCoins& coins,
                                                      const CoinSelectionSettings& settings,
                                                      const std::vector<EligibilityStep>& ladder,
                                                      std::vector<OutputGroup>& rejected)
{
    std::vector<EligibilityFilter> filters;
    for (const EligibilityStep& step : ladder) {
        if (std::find(filters.begin(), filters.end(), step.filter) == filters.end()) filters.push_back(step.filter);
    }
    std::map<EligibilityFilter, ModelEntry> entries;
    const auto file = [&](const OutputGroup& group, OutputType type, bool partial, bool positive, bool mixed) {
        bool accepted = false;
        for (const EligibilityFilter& filter : filters) {
            if (!group.IsEligible(filter) || (partial && !filter.include_partial_groups)) continue;
            entries[filter].Push(group, type, positive, mixed);
            accepted = true;
        }
        if (!accepted) rejected.push_back(group);
    };

    struct Key {
        std::vector<unsigned char> script;
        OutputType type;
        bool operator<(const Key& other) const
        {
            if (script.size() != other.script.size()) return script.size() < other.script.size();
            if (script != other.script) return script < other.script;
            return type < other.type;
        }
    };
    std::map<Key, std::vector<OutputGroup>> all_map, positive_map;
    const auto insert = [&](std::map<Key, std::vector<OutputGroup>>& map, const Key& key,
                            const std::shared_ptr<COutput>& output, size_t ancestors, size_t descendants) {
        std::vector<OutputGroup>& list = map[key];
        if (list.empty() || list.back().m_outputs.size() >= MODEL_GROUP_SIZE) list.emplace_back(settings);
        list.back().AddOutput(output, ancestors, descendants);
    };

    for (const auto& [type, outputs] : coins.outputs_by_type) {
        for (const COutput& output : outputs) {
            size_t ancestors = 0, descendants = 0;
            chain.getTransactionAncestry(output.outpoint.hash, ancestors, descendants);
            const auto shared = std::make_shared<COutput>(output);
            if (!settings.m_avoid_partial_spends) {
                OutputGroup group{settings};
                group.AddOutput(shared, ancestors, descendants);
                file(group, type, false, true, true);
                continue;
            }
            const Key key{{output.txout.scriptPubKey.begin(), output.txout.scriptPubKey.end()}, type};
            if (*shared->effective_value > 0) insert(positive_map, key, shared, ancestors, descendants);
            insert(all_map, key, shared, ancestors, descendants);
        }
    }
    for (const bool positive : {false, true}) {
        for (const auto& [key, list] : positive ? positive_map : all_map) {
            for (size_t g = list.size(); g-- > 0;) {
                file(list[g], key.type, g + 1 == list.size() && list.size() > 1, positive, !positive);
            }
        }
    }
    return entries;
}

CScript RandomScript(SplitMix64& gen)
{
    // Lengths around the 8-byte mark and the usual ones; few fill patterns, so that equal lengths
    // meet equal prefixes often.
    static constexpr size_t LENGTHS[]{0, 1, 7, 8, 9, 22, 23, 25, 34};
    const size_t length = LENGTHS[gen.Below(std::size(LENGTHS))];
    std::vector<unsigned char> bytes(length, static_cast<unsigned char>(gen.Below(3)));
    if (length > 0) bytes[gen.Below(length)] = static_cast<unsigned char>(gen.Below(4));
    return CScript(bytes.begin(), bytes.end());
}

CScript ScriptOfLength(size_t length, uint32_t fill)
{
    const std::vector<unsigned char> bytes(length, static_cast<unsigned char>(fill));
    return CScript(bytes.begin(), bytes.end());
}

class LadderEqualityTest : public WalletFixture
{
protected:
    void SetUp() override
    {
        WalletFixture::SetUp();
        m_chain = &chain;
        wallet = OpenWallet();
    }

    FakeChain chain;
    std::unique_ptr<CWallet> wallet;
};

TEST_F(LadderEqualityTest, GroupingMatchesTheModelOnRandomWallets)
{
    static constexpr OutputType TYPES[]{OutputType::LEGACY, OutputType::P2SH_SEGWIT, OutputType::BECH32,
                                        OutputType::BECH32M, OutputType::UNKNOWN};
    const std::vector<std::vector<EligibilityStep>> ladders{
        BuildEligibilityLadder(25, 25, true, true, false),
        BuildEligibilityLadder(25, 25, true, false, true),
        BuildEligibilityLadder(25, 25, false, false, true),
        // Limits of 0: rungs 4 to 7 share one filter.
        BuildEligibilityLadder(0, 0, true, true, true),
        BuildEligibilityLadder(9, 3, true, true, false),
    };
    FastRandomContext rng{/*deterministic=*/true};
    for (uint64_t seed = 0; seed < 240; ++seed) {
        SplitMix64 gen{seed};
        CoinSelectionSettings settings{.m_rng = rng};
        settings.m_avoid_partial_spends = seed % 2 == 1;
        settings.m_subtract_fee_outputs = seed % 5 == 0;
        settings.m_long_term_feerate = CFeeRate{static_cast<CAmount>(gen.Below(20'000))};
        const auto& ladder = ladders[(seed / 2) % ladders.size()];

        // From one destination holding hundreds of outputs to every output its own destination.
        std::vector<CScript> scripts(1 + gen.Below(seed % 3 == 0 ? 3 : 40));
        for (CScript& script : scripts) script = RandomScript(gen);
        const CFeeRate rate{static_cast<CAmount>(gen.Below(30'000))};
        chain.ancestry.clear();
        SpendableCoins coins;
        const size_t count = gen.Below(seed % 4 == 0 ? 450 : 120);
        for (uint32_t id = 0; id < count; ++id) {
            const CScript& script = scripts[gen.Below(scripts.size())];
            const int input_size = gen.Below(8) == 0 ? -1 : INPUT_SIZES[gen.Below(4)];
            // Small values cost more than they are worth at the higher rates.
            const CAmount value = 1 + gen.BelowAmount(gen.Below(3) == 0 ? 3'000 : 5'000'000);
            COutput output{COutPoint{Txid::FromUint256(uint256::FromByte(static_cast<uint8_t>(id % 7))), id},
                           CTxOut{value, script}, static_cast<int>(gen.Below(8)), input_size, true, input_size >= 0,
                           true, 0, gen.Below(2) == 0, rate};
            // Ancestry is asked per transaction: ids sharing a hash share it.
            chain.ancestry[output.outpoint.hash] = {gen.Below(4) == 0 ? gen.Below(30) : 0, gen.Below(30) / 10};
            // Types in a random order of insertion; the listing keeps them apart.
            const OutputType type = TYPES[gen.Below(std::size(TYPES))];
            coins.Insert(type, output);
            if (gen.Below(6) == 0) coins.outputs_by_type[type].back().AddAncestorBumpFee(gen.BelowAmount(2'000));
        }

        std::vector<OutputGroup> rejected, model_rejected;
        const GroupsByFilter groups = GroupSpendableOutputs(*wallet, coins, settings, ladder, rejected);
        const auto model = ModelGrouping(chain, coins, settings, ladder, model_rejected);

        const std::string where = "seed " + std::to_string(seed);
        ASSERT_EQ(groups.size(), model.size()) << where;
        for (const auto& [filter, entry] : model) {
            ASSERT_TRUE(groups.contains(filter)) << where;
            const OutputGroupsByType& got = groups.at(filter);
            EXPECT_EQ(SummarizeAll(got.m_all.m_positive_only), SummarizeAll(entry.all.positive)) << where;
            EXPECT_EQ(SummarizeAll(got.m_all.m_mixed), SummarizeAll(entry.all.mixed)) << where;
            ASSERT_EQ(got.m_by_type.size(), entry.by_type.size()) << where;
            for (const auto& [type, lists] : entry.by_type) {
                ASSERT_TRUE(got.m_by_type.contains(type)) << where;
                EXPECT_EQ(SummarizeAll(got.m_by_type.at(type).m_positive_only), SummarizeAll(lists.positive)) << where;
                EXPECT_EQ(SummarizeAll(got.m_by_type.at(type).m_mixed), SummarizeAll(lists.mixed)) << where;
            }
        }
        EXPECT_EQ(SummarizeAll(rejected), SummarizeAll(model_rejected)) << where;

        // Each output is one record, wherever it was filed, and every record carries the long-term
        // fee of the settings.
        std::map<COutPoint, const COutput*> records;
        const auto check_records = [&](const OutputGroup& group) {
            for (const auto& output : group.m_outputs) {
                const auto [it, inserted] = records.emplace(output->outpoint, output.get());
                EXPECT_EQ(it->second, output.get()) << where;
                EXPECT_EQ(output->long_term_fee, output->input_size < 0 ? 0 : settings.m_long_term_feerate.FeeForSize(
                                                                                   static_cast<uint32_t>(output->input_size)))
                    << where;
            }
        };
        for (const auto& [filter, entry] : groups) {
            for (const OutputGroupList* list : {&entry.m_all.m_positive_only, &entry.m_all.m_mixed}) {
                for (const OutputGroup& group : *list) check_records(group);
            }
        }
        for (const OutputGroup& group : rejected) check_records(group);
    }
}

TEST_F(LadderEqualityTest, AlgorithmsReorderOneListOnly)
{
    // The ladder files one group under its type and under all types; sorting or shuffling one of
    // those lists must leave the other in filing order.
    FastRandomContext rng{/*deterministic=*/true};
    CoinSelectionSettings settings{.m_rng = rng};
    SpendableCoins coins;
    for (uint32_t id = 0; id < 6; ++id) {
        coins.Insert(OutputType::BECH32, COutput{COutPoint{Txid::FromUint256(uint256::FromByte(1)), id},
                                                 CTxOut{10'000 * (id + 1), ScriptOfLength(22, id)}, 6, 68, true, true, true, 0,
                                                 false, CFeeRate{1'000}});
    }
    std::vector<OutputGroup> rejected;
    GroupsByFilter groups =
        GroupSpendableOutputs(*wallet, coins, settings, BuildEligibilityLadder(25, 25, true, false, true), rejected);
    OutputGroupsByType& entry = groups.at(EligibilityFilter{1, 6, 0, 0});
    const auto filed = SummarizeAll(entry.m_all.m_mixed);
    ASSERT_TRUE(BranchAndBoundSelect(entry.m_by_type.at(OutputType::BECH32).m_positive_only, 29'000, 2'000, 400'000));
    (void)KnapsackSolver(entry.m_by_type.at(OutputType::BECH32).m_mixed, 25'000, 1'000, rng, 400'000);
    // Branch and bound sorts the largest first.
    EXPECT_EQ(entry.m_by_type.at(OutputType::BECH32).m_positive_only[0].m_value, 60'000);
    EXPECT_EQ(SummarizeAll(entry.m_all.m_mixed), filed);
    EXPECT_EQ(SummarizeAll(entry.m_all.m_positive_only), filed);
    EXPECT_EQ(entry.m_all.m_mixed[0].m_value, 10'000);
}

/** The subset search as written out: one random bit per position. */
void ModelSearchBestSubset(FastRandomContext& rng, const std::vector<OutputGroup>& groups, CAmount total_lower,
                           CAmount goal, std::vector<char>& best_flags, CAmount& best_total, int max_weight)
{
    const size_t n = groups.size();
    std::vector<char> included(n);
    best_flags.assign(n, true);
    best_total = total_lower;
    for (int rep = 0; rep < 1000 && best_total != goal; ++rep) {
        std::fill(included.begin(), included.end(), false);
        CAmount total = 0;
        int64_t weight = 0;
        bool reached = false;
        for (int pass = 0; pass < 2 && !reached; ++pass) {
            for (size_t i = 0; i < n; ++i) {
                if (pass == 0 ? rng.RandomBits(1) == 0 : included[i]) continue;
                total += groups[i].GetSelectionAmount();
                weight += groups[i].m_weight;
                included[i] = true;
                if (total >= goal && weight <= max_weight) {
                    reached = true;
                    if (total < best_total) {
                        best_total = total;
                        best_flags = included;
                    }
                    total -= groups[i].GetSelectionAmount();
                    weight -= groups[i].m_weight;
                    included[i] = false;
                }
            }
        }
    }
}

/** The search and the model from equal contexts, the first `skip` bits already drawn. */
void ExpectSearchAsModel(const std::vector<OutputGroup>& groups, CAmount total_lower, CAmount goal, int max_weight,
                         int skip, uint64_t seed)
{
    FastRandomContext rng{/*deterministic=*/true}, model_rng{/*deterministic=*/true};
    if (skip > 0) {
        (void)rng.RandomBits(skip);
        (void)model_rng.RandomBits(skip);
    }
    std::vector<char> flags, model_flags;
    CAmount best = 0, model_best = 0;
    SearchBestSubset(rng, groups, total_lower, goal, flags, best, max_weight);
    ModelSearchBestSubset(model_rng, groups, total_lower, goal, model_flags, model_best, max_weight);
    EXPECT_EQ(best, model_best) << seed;
    EXPECT_EQ(flags, model_flags) << seed;
    // The same bits were used: what the contexts give next agrees, bit buffer included.
    EXPECT_EQ(rng.RandomBits(5), model_rng.RandomBits(5)) << seed;
    EXPECT_EQ(rng.RandomU64(), model_rng.RandomU64()) << seed;
}

TEST(SubsetSearchEquality, WideDrawsMatchOneBitDraws)
{
    for (uint64_t seed = 0; seed < 300; ++seed) {
        SplitMix64 gen{seed};
        // Sizes on both sides of whole 64-bit words.
        const size_t n = 1 + gen.Below(seed % 3 == 0 ? 200 : 70);
        std::vector<OutputGroup> groups;
        CAmount total = 0;
        for (uint32_t id = 0; id < n; ++id) {
            groups.push_back(SingleGroup(id, 1 + gen.BelowAmount(gen.Below(2) ? 1'000 : 100'000),
                                         INPUT_SIZES[gen.Below(4)], CFeeRate{0}, CFeeRate{0}));
            total += groups.back().GetSelectionAmount();
        }
        const CAmount goal = 1 + gen.BelowAmount(total);
        const int max_weight = gen.Below(3) == 0 ? static_cast<int>(gen.Below(4'000)) : 400'000;

        // Both contexts start part-way into a word.
        ExpectSearchAsModel(groups, total, goal, max_weight, /*skip=*/1 + static_cast<int>(seed % 64), seed);
    }
}

TEST(SubsetSearchEquality, SortedPoolsMatchPositionByPosition)
{
    // Pools as the solver hands them over, largest first: runs of positions that cannot change the
    // outcome are stepped over, which must leave the outcome and the context as the model has them.
    for (uint64_t seed = 0; seed < 200; ++seed) {
        SplitMix64 gen{seed};
        const size_t n = 1 + gen.Below(seed % 10 == 0 ? 3'000 : 300);
        // Some pools hold groups worth less than they cost to spend, as the mixed lists do.
        const CFeeRate rate{seed % 4 == 0 ? 20'000 : 0};
        std::vector<OutputGroup> groups;
        for (uint32_t id = 0; id < n; ++id) {
            const CAmount value = 1 + gen.BelowAmount(gen.Below(3) == 0 ? 2'000 : 2'000'000);
            groups.push_back(SingleGroup(id, value, INPUT_SIZES[gen.Below(4)], rate, CFeeRate{0}));
        }
        std::sort(groups.begin(), groups.end(), [](const OutputGroup& a, const OutputGroup& b) {
            return a.GetSelectionAmount() > b.GetSelectionAmount();
        });
        CAmount positive = 0;
        for (const OutputGroup& group : groups) positive += std::max<CAmount>(0, group.GetSelectionAmount());
        const CAmount goal = 1 + gen.BelowAmount(std::max<CAmount>(1, positive / (1 + gen.Below(8))));
        // The solver's lower total is at least the goal; the search itself takes any.
        const CAmount total_lower = seed % 7 == 0 ? goal / 2 : positive;
        const int max_weight = gen.Below(3) == 0 ? static_cast<int>(gen.Below(6'000)) : 400'000;

        ExpectSearchAsModel(groups, total_lower, goal, max_weight, /*skip=*/0, seed);
    }
}

} // namespace
} // namespace wallet::test
