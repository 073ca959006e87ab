// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_PRIMITIVES_VALUE_OUT_H
#define VESSARO_PRIMITIVES_VALUE_OUT_H

#include <consensus/amount.h>
#include <primitives/transaction.h>

#include <limits>
#include <optional>
#include <stdexcept>

/**
 * Adds a value of the money range to a total of such values that may pass the range: a wallet's
 * own figures of a payment it built from a damaged wallet file's coins. False, leaving the total,
 * for a value outside the range or a sum beyond 64 bits.
 */
[[nodiscard]] constexpr bool AddValuePastRange(CAmount& total, CAmount value)
{
    if (total < 0 || !MoneyRange(value) || total > std::numeric_limits<CAmount>::max() - value) return false;
    total += value;
    return true;
}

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
        if (!AddValuePastRange(total, txout.nValue)) return std::nullopt;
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
