// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <coins.h>
#include <consensus/amount.h>
#include <consensus/tx_verify.h>
#include <consensus/validation.h>
#include <primitives/transaction.h>
#include <script/interpreter.h>
#include <serialize.h>
#include <streams.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cassert>
#include <cstdint>
#include <ios>
#include <vector>

// Transactions from peers meet coins from the database: whatever either holds, the checks end in
// a verdict and never crash, and an accepted transaction pays a fee inside the money range.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider provider{data, size};
    const std::vector<unsigned char> tx_bytes = provider.ConsumeBytes<unsigned char>(provider.ConsumeIntegralInRange<size_t>(0, 4000));
    DataStream ss{tx_bytes};
    CMutableTransaction mtx;
    try {
        ss >> TX_WITH_WITNESS(mtx);
    } catch (const std::ios_base::failure&) {
        return 0;
    }
    const CTransaction tx{mtx};

    TxValidationState context_state;
    const bool context_ok = CheckTransactionContextFree(tx, context_state);
    assert(context_ok == context_state.IsValid());
    if (!context_ok) assert(context_state.GetResult() == TxValidationResult::TX_CONSENSUS);

    CCoinsView base;
    CCoinsViewCache coins{&base};
    for (const CTxIn& in : tx.vin) {
        if (!provider.ConsumeBool()) continue;
        const auto script_bytes = provider.ConsumeBytes<unsigned char>(provider.ConsumeIntegralInRange<size_t>(0, 64));
        const CScript script{script_bytes.begin(), script_bytes.end()};
        const CAmount amount = provider.ConsumeBool() ? provider.ConsumeIntegralInRange<CAmount>(0, MAX_MONEY)
                                                      : provider.ConsumeIntegral<CAmount>();
        if (amount == -1) continue; // the null output stands for a spent coin
        const uint32_t height = provider.ConsumeIntegralInRange<uint32_t>(0, 0x7fffffff);
        coins.AddCoin(in.prevout, Coin{CTxOut{amount, script}, height, provider.ConsumeBool()}, /*possible_overwrite=*/true);
    }

    // Input checks assume a transaction that passed the context-free checks and is no coinbase.
    if (!context_ok || tx.IsCoinBase()) return 0;
    const int spend_height = provider.ConsumeIntegral<int>();
    const auto rules = provider.ConsumeBool() ? CheckTxInputsRules::OutputSizeLimits : CheckTxInputsRules::None;
    TxValidationState state;
    CAmount fee{-1};
    if (Consensus::CheckTxInputs(tx, state, coins, spend_height, fee, rules)) {
        assert(MoneyRange(fee));
        assert(state.IsValid());
        const uint32_t flags = provider.ConsumeBool() ? SCRIPT_VERIFY_P2SH | SCRIPT_VERIFY_WITNESS : SCRIPT_VERIFY_P2SH;
        assert(TransactionSigOpCost(tx, coins, flags) >= 0);
    } else {
        assert(fee == -1);
        assert(state.IsInvalid());
    }
    return 0;
}
