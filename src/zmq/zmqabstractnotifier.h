// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_ZMQ_ZMQABSTRACTNOTIFIER_H
#define VESSARO_ZMQ_ZMQABSTRACTNOTIFIER_H

#include <primitives/transaction.h>

#include <cstdint>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CBlockIndex;
class uint256;

//! Fills the vector with a block's stored bytes; false when they cannot be read.
using BlockReadFunction = std::function<bool(std::vector<std::byte>&, const CBlockIndex&)>;

static constexpr int ZMQ_DEFAULT_HIGH_WATER_MARK{1000};

/**
 * One family of events on one ZMQ endpoint. The Notify operations do nothing and succeed unless
 * a class publishes that event.
 */
class CZMQAbstractNotifier
{
public:
    CZMQAbstractNotifier() = default;
    CZMQAbstractNotifier(const CZMQAbstractNotifier&) = delete;
    CZMQAbstractNotifier& operator=(const CZMQAbstractNotifier&) = delete;
    //! The socket must have been released by Shutdown first.
    virtual ~CZMQAbstractNotifier();

    virtual bool Initialize(void* pcontext) = 0;
    virtual void Shutdown() = 0;

    virtual bool NotifyBlock(const CBlockIndex* pindex);
    virtual bool NotifyBlockConnect(const CBlockIndex* pindex);
    virtual bool NotifyBlockDisconnect(const CBlockIndex* pindex);
    virtual bool NotifyTransactionAcceptance(const CTransaction& transaction, uint64_t mempool_sequence);
    virtual bool NotifyTransactionRemoval(const CTransaction& transaction, uint64_t mempool_sequence);
    virtual bool NotifyTransaction(const CTransaction& transaction);
    virtual bool NotifyWalletTransaction(const CTransaction& transaction, const uint256& block_hash);

    const std::string& GetType() const { return type; }
    void SetType(const std::string& t) { type = t; }
    const std::string& GetAddress() const { return address; }
    void SetAddress(const std::string& a) { address = a; }
    int GetOutboundMessageHighWaterMark() const { return high_water_mark; }
    void SetOutboundMessageHighWaterMark(int sndhwm)
    {
        if (sndhwm >= 0) high_water_mark = sndhwm;
    }

protected:
    void* psocket{nullptr};
    std::string type;
    std::string address;
    int high_water_mark{ZMQ_DEFAULT_HIGH_WATER_MARK};
};

using ZmqNotifierFactory = std::function<std::unique_ptr<CZMQAbstractNotifier>()>;

#endif // VESSARO_ZMQ_ZMQABSTRACTNOTIFIER_H
