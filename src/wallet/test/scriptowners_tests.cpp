// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The wallet's index of scripts and their key managers against a plain ordered map of the same
// entries, through growth, absent scripts, several owners per script and the two kinds of drop.

#include <script/script.h>
#include <wallet/scriptowners.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

namespace wallet {
namespace {

// Stand-ins for managers: only their addresses are compared.
ScriptPubKeyMan* Manager(uintptr_t n) { return reinterpret_cast<ScriptPubKeyMan*>(n * 64); }

CScript ScriptOf(uint32_t n)
{
    // Scripts of several lengths, so that lengths and first bytes do not decide equality alone.
    CScript script;
    script << OP_0;
    script.PushData(std::vector<unsigned char>(20 + n % 13, static_cast<unsigned char>(n % 7)));
    script.PushInteger(n);
    return script;
}

using Model = std::map<CScript, std::vector<ScriptOwner>>;

void ExpectSame(const ScriptOwnerIndex& index, const Model& model, uint32_t probe_to)
{
    for (uint32_t n = 0; n < probe_to; ++n) {
        const CScript script{ScriptOf(n)};
        const ScriptOwners* found{index.Find(script)};
        const auto it{model.find(script)};
        ASSERT_EQ(found != nullptr, it != model.end()) << n;
        if (!found) continue;
        ASSERT_EQ(found->size(), it->second.size()) << n;
        ASSERT_EQ(found->empty(), it->second.empty()) << n;
        for (size_t i = 0; i < found->size(); ++i) {
            EXPECT_EQ((*found)[i].spkm, it->second[i].spkm) << n;
            EXPECT_EQ((*found)[i].place.index, it->second[i].place.index) << n;
            EXPECT_EQ((*found)[i].place.epoch, it->second[i].place.epoch) << n;
        }
        if (!found->empty()) {
            EXPECT_EQ(found->front().spkm, it->second.front().spkm);
        }
    }
    EXPECT_EQ(index.size(), model.size());
}

TEST(ScriptOwnerIndexTest, MatchesAMapThroughGrowthAndDrops)
{
    ScriptOwnerIndex index;
    Model model;
    EXPECT_EQ(index.Find(ScriptOf(0)), nullptr);

    // Three managers; every script gets the first, every third the second, every fifth the third,
    // listed in that order.
    constexpr uint32_t SCRIPTS{5'000};
    for (uintptr_t manager = 1; manager <= 3; ++manager) {
        for (uint32_t n = 0; n < SCRIPTS; ++n) {
            if (manager == 2 && n % 3 != 0) continue;
            if (manager == 3 && n % 5 != 0) continue;
            const ScriptOwner owner{Manager(manager), ScriptPlace{static_cast<int32_t>(n), static_cast<uint32_t>(manager)}};
            index.Get(ScriptOf(n)).push_back(owner);
            model[ScriptOf(n)].push_back(owner);
        }
    }
    // Scripts past SCRIPTS were never listed.
    ExpectSame(index, model, SCRIPTS + 500);

    // Dropping the first manager keeps the entries, emptied ones included, with the others in order.
    index.EraseOwnersIf([](const ScriptOwner& owner) { return owner.spkm == Manager(1); }, /*remove_emptied=*/false);
    for (auto& [script, owners] : model) std::erase_if(owners, [](const ScriptOwner& o) { return o.spkm == Manager(1); });
    ExpectSame(index, model, SCRIPTS + 500);

    // Removing the emptied entries leaves the scripts with an owner left findable.
    index.EraseOwnersIf([](const ScriptOwner& owner) { return owner.spkm == Manager(2); }, /*remove_emptied=*/true);
    for (auto& [script, owners] : model) std::erase_if(owners, [](const ScriptOwner& o) { return o.spkm == Manager(2); });
    std::erase_if(model, [](const auto& entry) { return entry.second.empty(); });
    ExpectSame(index, model, SCRIPTS + 500);

    // A removed script is listed afresh; a listed one gains an owner at its end.
    const ScriptOwner again{Manager(4), ScriptPlace{7, 9}};
    index.Get(ScriptOf(1)).push_back(again);
    model[ScriptOf(1)].push_back(again);
    index.Get(ScriptOf(5)).push_back(again);
    model[ScriptOf(5)].push_back(again);
    ExpectSame(index, model, SCRIPTS + 500);
}

} // namespace
} // namespace wallet
