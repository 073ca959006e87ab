// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <zmq/zmqabstractnotifier.h>

#include <util/check.h>

// Gives notifiers their default event handlers, which publish nothing, and requires at destruction
// that the socket pointer is already null.
CZMQAbstractNotifier::~CZMQAbstractNotifier()
{
    Assert(!psocket);
}

bool CZMQAbstractNotifier::NotifyBlock(const CBlockIndex*) { return true; }
bool CZMQAbstractNotifier::NotifyBlockConnect(const CBlockIndex*) { return true; }
bool CZMQAbstractNotifier::NotifyBlockDisconnect(const CBlockIndex*) { return true; }
bool CZMQAbstractNotifier::NotifyTransactionAcceptance(const CTransaction&, uint64_t) { return true; }
bool CZMQAbstractNotifier::NotifyTransactionRemoval(const CTransaction&, uint64_t) { return true; }
// True matters here: TransactionAddedToMempool calls NotifyTransactionAcceptance only after this
// succeeds, so false would silence notifiers overriding just that one.
bool CZMQAbstractNotifier::NotifyTransaction(const CTransaction&) { return true; }
bool CZMQAbstractNotifier::NotifyWalletTransaction(const CTransaction&, const uint256&) { return true; }
