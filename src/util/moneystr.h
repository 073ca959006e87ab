// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_UTIL_MONEYSTR_H
#define VESSARO_UTIL_MONEYSTR_H

#include <consensus/amount.h>

#include <optional>
#include <string>
#include <string_view>

/** The amount in whole VSR as "%d.%08d" (a leading "-" when negative), trailing zeros removed
 *  while more than two decimals remain. */
std::string FormatMoneyAmount(CAmount n);

/** A decimal amount of whole VSR ("0.00001", " 12.5 ") in quintars: at most 10 integer digits and
 *  8 decimals, surrounding spaces allowed; nothing on any other text or outside the money range. */
[[nodiscard]] std::optional<CAmount> ParseMoneyAmount(std::string_view text);

#endif // VESSARO_UTIL_MONEYSTR_H
