// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <node/wallet_tx_signal.h>

#include <boost/signals2/signal.hpp>

namespace {
boost::signals2::signal<WalletTransactionSig>& AnyWalletTransactionSignal()
{
    static boost::signals2::signal<WalletTransactionSig> signal;
    return signal;
}
} // namespace

boost::signals2::connection ConnectAnyWalletTransaction(std::function<WalletTransactionSig> fn)
{
    return AnyWalletTransactionSignal().connect(std::move(fn));
}

void NotifyAnyWalletTransaction(const CTransactionRef& tx, const uint256& block_hash)
{
    AnyWalletTransactionSignal()(tx, block_hash);
}
