// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_MEMPOOL_TEST_OUTPOINTS_H
#define VESSARO_TEST_MEMPOOL_TEST_OUTPOINTS_H

#include <primitives/transaction.h>
#include <uint256.h>

#include <cstdint>

namespace mempool_test {
/** The outpoint of the n-th confirmed coin a fixture makes (distinct from transaction ids). */
inline COutPoint CoinOutpoint(uint32_t n)
{
    uint256 id;
    id.begin()[0] = 0xc0;
    id.begin()[1] = static_cast<unsigned char>(n);
    id.begin()[2] = static_cast<unsigned char>(n >> 8);
    id.begin()[3] = static_cast<unsigned char>(n >> 16);
    return COutPoint{Txid::FromUint256(id), 0};
}
} // namespace mempool_test

#endif // VESSARO_TEST_MEMPOOL_TEST_OUTPOINTS_H
