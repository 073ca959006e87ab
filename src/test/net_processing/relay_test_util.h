// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_NET_PROCESSING_RELAY_TEST_UTIL_H
#define VESSARO_TEST_NET_PROCESSING_RELAY_TEST_UTIL_H

#include <primitives/transaction.h>
#include <script/script.h>
#include <uint256.h>

#include <cstdint>
#include <vector>

/** A hash that names no real transaction: n in the first byte and a marker in the last. */
inline uint256 FakeHash(uint32_t n)
{
    uint256 h;
    h.data()[0] = static_cast<unsigned char>(n);
    h.data()[1] = static_cast<unsigned char>(n >> 8);
    h.data()[2] = static_cast<unsigned char>(n >> 16);
    h.data()[31] = 0xa5;
    return h;
}

/**
 * A transaction spending the given outpoints with n_outputs outputs. The first output's script
 * has script_len bytes; witness_len > 0 gives the first input a one-item witness of that length.
 * Without witness its serialization is 59 bytes plus the script length and its compact-size
 * prefix, for one input and one output.
 */
inline CTransactionRef MakeTx(const std::vector<COutPoint>& prevouts, uint32_t n_outputs = 1, size_t script_len = 1,
                              size_t witness_len = 0, uint32_t locktime = 0)
{
    CMutableTransaction mtx;
    for (const COutPoint& prevout : prevouts) mtx.vin.emplace_back(prevout);
    for (uint32_t i = 0; i < n_outputs; ++i) {
        mtx.vout.emplace_back(1000 + i, CScript(std::vector<unsigned char>(i == 0 ? script_len : 1, 0x51)));
    }
    if (witness_len > 0 && !mtx.vin.empty()) {
        mtx.vin[0].scriptWitness.stack.push_back(std::vector<unsigned char>(witness_len, 0x07));
    }
    mtx.nLockTime = locktime;
    return MakeTransactionRef(std::move(mtx));
}

#endif // VESSARO_TEST_NET_PROCESSING_RELAY_TEST_UTIL_H
