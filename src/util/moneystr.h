// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_UTIL_MONEYSTR_H
#define VESSARO_UTIL_MONEYSTR_H

#include <consensus/amount.h>

#include <string>

/** The amount in whole VSR as "%d.%08d" (a leading "-" when negative), trailing zeros removed
 *  while more than two decimals remain. */
std::string FormatMoneyAmount(CAmount n);

#endif // VESSARO_UTIL_MONEYSTR_H
