// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_CONSENSUS_AMOUNT_H
#define VESSARO_CONSENSUS_AMOUNT_H

#include <cstdint>
#include <limits>

/** An amount in quintars (signed, so that differences and fees can be negative). */
using CAmount = int64_t;

/** A sum of fees, fee deltas or modified fees, kept exact: fees at the ends of the 64-bit range
 *  add up beyond it, and a total clamped on the way would depend on the order in which its parts
 *  came and went. */
using FeeTotal = __int128;

/** A fee total as an amount: clamped to the 64-bit range, for where it is shown or stored. */
constexpr CAmount ClampFeeTotal(FeeTotal total)
{
    if (total < std::numeric_limits<CAmount>::min()) return std::numeric_limits<CAmount>::min();
    if (total > std::numeric_limits<CAmount>::max()) return std::numeric_limits<CAmount>::max();
    return static_cast<CAmount>(total);
}

/** Quintars in one VSR. */
inline constexpr CAmount COIN = 100'000'000;

/**
 * The most quintars any single value or sum of values may hold: 21,000,000 VSR. This bounds
 * amounts for sanity checks only; it is not the amount in circulation.
 */
inline constexpr CAmount MAX_MONEY = 21'000'000 * COIN;

/** Whether an amount lies in the valid range 0 ..= MAX_MONEY. */
constexpr bool MoneyRange(CAmount value) { return value >= 0 && value <= MAX_MONEY; }

/**
 * Adds an amount to a running total when the amount, the total and the new total all lie in the
 * money range; otherwise returns false and leaves the total unchanged. Amounts from users, files
 * and PSBTs may hold any 64-bit value: with both operands in range the addition cannot overflow.
 */
[[nodiscard]] constexpr bool AddMoney(CAmount& total, CAmount amount)
{
    if (!MoneyRange(total) || !MoneyRange(amount) || !MoneyRange(total + amount)) return false;
    total += amount;
    return true;
}

/**
 * total + amount with each operand and the result held to -MAX_MONEY ..= MAX_MONEY, for totals over
 * a wallet's own records that are only shown or compared with a target. A damaged record may hold
 * any 64-bit value; sound records never reach either bound, so their totals stay exact.
 */
[[nodiscard]] constexpr CAmount AddMoneyClamped(CAmount total, CAmount amount)
{
    const auto clamp{[](CAmount value) { return value < -MAX_MONEY ? -MAX_MONEY : value > MAX_MONEY ? MAX_MONEY : value; }};
    return clamp(clamp(total) + clamp(amount));
}

#endif // VESSARO_CONSENSUS_AMOUNT_H
