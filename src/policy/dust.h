// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_POLICY_DUST_H
#define VESSARO_POLICY_DUST_H

#include <consensus/amount.h>
#include <policy/feerate.h>

class CTxOut;

/** The value below which an output costs more to spend than it is worth at `dust_relay_fee`; 0 for
 *  scripts nothing can spend. Relay policy and the wallet's spending share it. */
CAmount DustThreshold(const CTxOut& txout, const CFeeRate& dust_relay_fee);
bool IsDustOutput(const CTxOut& txout, const CFeeRate& dust_relay_fee);

#endif // VESSARO_POLICY_DUST_H
