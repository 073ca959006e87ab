// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Building blocks of the coin selection tests, fuzz targets and benchmarks: outputs with made-up
// outpoints, and groups of them. Header only, so fuzz and bench binaries need no test library.

#ifndef VESSARO_WALLET_TEST_COINSELECTION_UTIL_H
#define VESSARO_WALLET_TEST_COINSELECTION_UTIL_H

#include <policy/feerate.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <uint256.h>
#include <wallet/coinselection.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace wallet::test {

/** The case generator shared with the Python model (test/models/coinselection.py): splitmix64. */
class SplitMix64
{
    uint64_t m_state;

public:
    explicit SplitMix64(uint64_t seed) : m_state{seed} {}
    uint64_t Next()
    {
        m_state += 0x9E3779B97F4A7C15;
        uint64_t z = m_state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
        return z ^ (z >> 31);
    }
    uint64_t Below(uint64_t n) { return Next() % n; }
    int64_t BelowAmount(int64_t n) { return static_cast<int64_t>(Below(static_cast<uint64_t>(n))); }
};

/** Signed input sizes of the four input kinds: legacy, nested segwit, segwit v0, taproot key path. */
inline constexpr int INPUT_SIZES[4]{148, 91, 68, 58};

/** A confirmed, spendable output numbered id (its outpoint index), priced at the fee rate. */
inline std::shared_ptr<COutput> MakeOutput(uint32_t id, CAmount value, int input_size, std::optional<CFeeRate> rate,
                                           int depth = 6, bool from_me = false)
{
    return std::make_shared<COutput>(COutPoint{Txid{}, id}, CTxOut{value, CScript{}}, depth, input_size,
                                     /*spendable=*/true, /*solvable=*/input_size >= 0, /*safe=*/true, /*time=*/0,
                                     from_me, rate);
}

/** An empty group measuring at the long-term rate, by effective value unless fees are subtracted. */
inline OutputGroup MakeGroup(CFeeRate long_term_rate, bool subtract_fee_outputs = false)
{
    OutputGroup group;
    group.m_long_term_feerate = long_term_rate;
    group.m_subtract_fee_outputs = subtract_fee_outputs;
    return group;
}

/** A group of one output of the given value and input size, at the rates given. */
inline OutputGroup SingleGroup(uint32_t id, CAmount value, int input_size, CFeeRate rate, CFeeRate long_term_rate,
                               bool subtract_fee_outputs = false)
{
    OutputGroup group = MakeGroup(long_term_rate, subtract_fee_outputs);
    group.AddOutput(MakeOutput(id, value, input_size, rate), 0, 0);
    return group;
}

/** The outpoint indices of a result's inputs, ascending. */
inline std::vector<uint32_t> SelectedIds(const SelectionResult& result)
{
    std::vector<uint32_t> ids;
    for (const auto& input : result.InputSet()) ids.push_back(input->outpoint.n);
    std::sort(ids.begin(), ids.end());
    return ids;
}

/** The amount a result covers, measured as its groups were. */
inline CAmount SelectedAmount(const SelectionResult& result)
{
    return result.UsesEffectiveValues() ? result.SumInputEffectiveValues() : result.SumInputValues();
}

} // namespace wallet::test

#endif // VESSARO_WALLET_TEST_COINSELECTION_UTIL_H
