// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Selection driving on spendable coins, pre-selected coins, pool answers and settings taken from
// the input: no internal check may fail, and every selection covers its target, respects the
// weight cap, holds each output once and spends inputs whose values sum, counted exactly, to no
// more than the money range. Coin values reach the range and their totals pass it and 2^63
// (thousands of coins near the range, as a damaged wallet file may hold), or end right at its edge
// (a coin more completes them).

#include <test/fuzz/byte_reader.h>
#include <test/fuzz/fuzz_amounts.h>
#include <test/fuzz/fuzz_scratch.h>
#include <util/overflow.h>
#include <util/translation.h>
#include <wallet/coincontrol.h>
#include <wallet/db.h>
#include <wallet/spend.h>
#include <wallet/test/coinselection_util.h>
#include <wallet/test/fake_chain.h>
#include <wallet/wallet.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

using namespace wallet;
using namespace wallet::test;

namespace {

struct Fixture {
    FakeChain chain;
    std::unique_ptr<CWallet> wallet;

    Fixture()
    {
        DatabaseOptions options;
        options.unsafe_sync = true;
        DatabaseStatus status;
        bilingual_str error;
        auto database{OpenWalletDatabase(FuzzScratch::MakeDir("driving_"), options, status, error)};
        assert(database);
        wallet = std::make_unique<CWallet>(&chain, "fuzz", std::move(database));
    }
};

COutPoint Outpoint(uint32_t id)
{
    uint256 hash;
    hash.data()[0] = static_cast<unsigned char>(id);
    hash.data()[1] = static_cast<unsigned char>(id >> 8);
    return COutPoint{Txid::FromUint256(hash), id};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Fixture fixture;
    FakeChain& chain{fixture.chain};
    CWallet& wallet{*fixture.wallet};
    ByteReader in{data, size};

    const CFeeRate rate{ReadAmount(in, 10'000'000)};
    FastRandomContext rng{/*deterministic=*/true};
    CoinSelectionSettings settings{.m_rng = rng};
    settings.m_effective_feerate = rate;
    settings.m_long_term_feerate = CFeeRate{ReadAmount(in, 10'000'000)};
    settings.m_change_output_size = static_cast<int>(in.Below(200));
    settings.m_change_spend_size = static_cast<int>(in.Below(200));
    settings.m_change_fee = rate.FeeForSize(settings.m_change_output_size);
    settings.m_cost_of_change = settings.m_change_fee + ReadAmount(in, 1'000'000);
    settings.m_min_viable_change = ReadAmount(in, 1'000'000);
    settings.m_min_change_target = ReadAmount(in, 2'000'000);
    settings.m_tx_noinputs_size = static_cast<int>(in.Below(2000));
    settings.m_subtract_fee_outputs = in.Bool();
    settings.m_avoid_partial_spends = in.Bool();
    settings.m_include_unsafe_inputs = in.Bool();
    if (in.Bool()) settings.m_max_tx_weight = static_cast<int>(in.Below(60'000)) * (in.Bool() ? 7 : 1);
    const int max_weight{settings.m_max_tx_weight.value_or(DEFAULT_MAX_TX_WEIGHT)};

    chain.limit_ancestor_count = in.Below(60);
    chain.limit_descendant_count = in.Below(60);
    chain.huge_cluster = in.Below(16) == 0;
    chain.ancestry.clear();
    chain.bump_fees.clear();
    chain.combined_bump_fee.reset();
    chain.combined_queries.clear();
    // The pool's shared-ancestry answer: somewhere between nothing and every bump fee counted.
    const uint32_t shared_share{in.Below(101)};
    chain.combined_bump_fee_fn = [shared_share](const std::vector<COutPoint>& outpoints) {
        const auto& bump_fees{fixture.chain.bump_fees};
        CAmount sum{0};
        for (const COutPoint& outpoint : outpoints) {
            if (const auto it{bump_fees.find(outpoint)}; it != bump_fees.end()) sum += it->second;
        }
        return std::optional<CAmount>{sum * shared_share / 100};
    };
    {
        LOCK(wallet.m_wallet_mutex);
        wallet.m_spendzeroconfchange = in.Bool();
    }

    // Scripts from a small set, so that grouping by destination forms large groups.
    std::vector<CScript> scripts;
    for (uint32_t k = 0, n = 1 + in.Below(8); k < n; ++k) {
        CScript script;
        for (uint32_t b = 0, len = 1 + in.Below(40); b < len; ++b) script.push_back(in.Byte());
        scripts.push_back(script);
    }
    const auto make_coin{[&](uint32_t id, bool preselected) {
        const CAmount value{ReadValue(in)};
        const int input_size{in.Bool() ? INPUT_SIZES[in.Below(4)] : static_cast<int>(in.Below(3000)) - 1};
        const int depth{preselected ? 0 : static_cast<int>(in.Below(8))};
        COutput coin{Outpoint(id), CTxOut{value, scripts[in.Below(scripts.size())]}, depth, input_size,
                     /*spendable=*/true, input_size >= 0, /*safe=*/true, /*time=*/0, !preselected && in.Bool(), rate};
        chain.ancestry[coin.outpoint.hash] = {in.Below(4) == 0 ? in.Below(40) : 0, in.Below(4) == 0 ? in.Below(40) : 0};
        if (depth == 0 && in.Bool()) chain.bump_fees[coin.outpoint] = ReadAmount(in, 100'000);
        return coin;
    }};
    const auto counted{[&](const COutput& coin) {
        const auto bump{chain.bump_fees.find(coin.outpoint)};
        return CountedValue(coin.txout.nValue, coin.input_size, bump == chain.bump_fees.end() ? 0 : bump->second,
                            rate, settings.m_subtract_fee_outputs);
    }};
    SpendableCoins coins;
    uint32_t id{0};
    // The exact total of what the spendable coins worth more than they cost count.
    __int128 counted_total{0};
    const auto insert{[&](const COutput& coin, OutputType type) {
        counted_total += std::max<CAmount>(counted(coin), 0);
        coins.Insert(type, coin);
        if (const auto it{chain.bump_fees.find(coin.outpoint)}; it != chain.bump_fees.end()) {
            coins.outputs_by_type[type].back().AddAncestorBumpFee(it->second);
        }
    }};
    std::optional<std::pair<COutput, OutputType>> last;
    for (const uint32_t n = in.Below(400); id < n && !in.empty(); ++id) {
        COutput coin{make_coin(id, false)};
        const auto type{static_cast<OutputType>(in.Below(5))};
        last.emplace(coin, type);
        insert(coin, type);
    }
    // Copies of the last coin under new outpoints: 4,393 coins right below the range pass 2^63
    // together. Rare, as thousands of coins make an input slow.
    if (last && in.Below(16) == 0) {
        const auto& [coin, type]{*last};
        for (const uint32_t n = id + (in.Bool() ? 4'380 + in.Below(40) : in.Below(4'600)); id < n; ++id) {
            insert(COutput{Outpoint(id), coin.txout, coin.depth, coin.input_size, /*spendable=*/true,
                           coin.input_size >= 0, /*safe=*/true, /*time=*/0, /*from_me=*/false, rate},
                   type);
        }
    }
    // A coin more may complete the pool: its value is then what brings that total to the money
    // range's edge, the pool's total wherever all coins are eligible and sorted together.
    if (!in.empty() && in.Below(4) == 0) {
        const __int128 edge{ReadEdgeTotal(in)};
        // Its outpoint is used up either way: the chain's answers for it stay with it.
        const COutput coin{make_coin(id++, false)};
        const auto type{static_cast<OutputType>(in.Below(5))};
        if (const auto value{CompletingValue(counted_total, edge, coin.txout.nValue - counted(coin))}) {
            insert(COutput{coin.outpoint, CTxOut{*value, coin.txout.scriptPubKey}, coin.depth, coin.input_size,
                           /*spendable=*/true, coin.input_size >= 0, /*safe=*/true, /*time=*/0, coin.from_me, rate},
                   type);
        }
    }
    // The caller's inputs as the wallet gathers them: a set whose values or effective values pass
    // the money range together is refused there, so it never reaches the selection.
    PreselectedCoins preselected;
    CAmount preselected_values{0};
    CAmount preselected_effective{0};
    for (const uint32_t n = id + in.Below(4); id < n && !in.empty(); ++id) {
        auto coin{std::make_shared<COutput>(make_coin(id, true))};
        if (const auto it{chain.bump_fees.find(coin->outpoint)}; it != chain.bump_fees.end()) {
            coin->AddAncestorBumpFee(it->second);
        }
        const auto effective{CheckedAdd(preselected_effective, *coin->effective_value)};
        if (!AddMoney(preselected_values, coin->txout.nValue) || !effective) return 0;
        preselected_effective = *effective;
        preselected.total = settings.m_subtract_fee_outputs ? preselected_values : preselected_effective;
        preselected.coins.insert(coin);
    }
    CoinControl coin_control;
    coin_control.m_allow_other_inputs = preselected.coins.empty() || in.Bool();
    // Targets up to the range, near its bound as often as anywhere.
    const CAmount target{std::clamp<CAmount>(ReadValue(in), 1, MAX_MONEY)};

    const auto result{[&] {
        LOCK(wallet.m_wallet_mutex);
        return SelectCoinsForSpend(wallet, coins, preselected, target, coin_control, settings);
    }()};
    if (!result) return 0;
    std::set<COutPoint> outpoints;
    __int128 values{0};
    for (const auto& input : result->InputSet()) {
        outpoints.insert(input->outpoint);
        values += input->txout.nValue;
    }
    if (outpoints.size() != result->InputSet().size() || outpoints.empty()) __builtin_trap();
    // No valid transaction spends more than the money range.
    if (values > MAX_MONEY || !result->InputsInMoneyRange() || result->SumInputValues() != values) __builtin_trap();
    if (result->GetTarget() != target || SelectedAmount(*result) < target) __builtin_trap();
    // Inputs alone may fill the budget; a pre-selection adds to it only when it covers everything.
    const bool manual_only{result->GetAlgo() == CoinSelectionAlgorithm::MANUAL};
    if (!manual_only && result->GetWeight() > max_weight - 4 * settings.m_tx_noinputs_size) __builtin_trap();
    for (const auto& input : preselected.coins) {
        if (!result->InputSet().contains(input)) __builtin_trap();
    }
    return 0;
}
