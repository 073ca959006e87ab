// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_NODE_WALLET_TX_SIGNAL_H
#define VESSARO_NODE_WALLET_TX_SIGNAL_H

#include <primitives/transaction.h>
#include <uint256.h>

#include <boost/signals2/connection.hpp>

#include <functional>

/**
 * The one process-wide signal raised each time any wallet records a transaction. It lives below
 * the wallet so that listeners (the ZMQ publishers) can subscribe whether or not a wallet is built.
 * The block hash is all zero for a transaction in the pool or an inactive one, one for an
 * abandoned transaction, and the block's hash otherwise. Slots run on the emitting thread.
 */
using WalletTransactionSig = void(const CTransactionRef& tx, const uint256& block_hash);

boost::signals2::connection ConnectAnyWalletTransaction(std::function<WalletTransactionSig> fn);
void NotifyAnyWalletTransaction(const CTransactionRef& tx, const uint256& block_hash);

#endif // VESSARO_NODE_WALLET_TX_SIGNAL_H
