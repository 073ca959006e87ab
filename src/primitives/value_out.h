// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_PRIMITIVES_VALUE_OUT_H
#define VESSARO_PRIMITIVES_VALUE_OUT_H

#include <consensus/amount.h>
#include <primitives/transaction.h>
#include <util/overflow.h>

#include <optional>
#include <stdexcept>

/**
 * The sum of a transaction's output values where it may pass the money range: a wallet's own
 * figures of a payment it built from a damaged wallet file's coins, whose debit passes the range
 * too. Nothing when a value lies outside the range or the sum outside 64 bits: such a record holds
 * no figure of its outputs to show.
 */
inline std::optional<CAmount> ValueOutPastRange(const CTransaction& tx) noexcept
{
    CAmount total{0};
    for (const CTxOut& txout : tx.vout) {
        const std::optional<CAmount> sum{MoneyRange(txout.nValue) ? CheckedAdd(total, txout.nValue) : std::nullopt};
        if (!sum) return std::nullopt;
        total = *sum;
    }
    return total;
}

/** As `ValueOutPastRange`, throwing the error of `CTransaction::GetValueOut` where it has no sum. */
inline CAmount GetValueOutPastRange(const CTransaction& tx)
{
    const std::optional<CAmount> total{ValueOutPastRange(tx)};
    if (!total) throw std::runtime_error("GetValueOut: value out of range");
    return *total;
}

#endif // VESSARO_PRIMITIVES_VALUE_OUT_H
