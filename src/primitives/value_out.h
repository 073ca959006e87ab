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
 * too. Each value must still lie in the range and the sum in 64 bits; otherwise the error of
 * `CTransaction::GetValueOut` is thrown.
 */
inline CAmount GetValueOutPastRange(const CTransaction& tx)
{
    CAmount total{0};
    for (const CTxOut& txout : tx.vout) {
        const std::optional<CAmount> sum{MoneyRange(txout.nValue) ? CheckedAdd(total, txout.nValue) : std::nullopt};
        if (!sum) throw std::runtime_error("GetValueOut: value out of range");
        total = *sum;
    }
    return total;
}

#endif // VESSARO_PRIMITIVES_VALUE_OUT_H
