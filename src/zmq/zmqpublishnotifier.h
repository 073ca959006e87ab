// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_ZMQ_ZMQPUBLISHNOTIFIER_H
#define VESSARO_ZMQ_ZMQPUBLISHNOTIFIER_H

#include <zmq/zmqabstractnotifier.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

class CBlockIndex;
class uint256;

/**
 * A notifier that owns a place in a PUB socket shared with every notifier of the same address,
 * and sends each event as three frames: topic, body, its own 32-bit little-endian counter.
 */
class CZMQAbstractPublishNotifier : public CZMQAbstractNotifier
{
private:
    //! Counter of this notifier's successfully sent messages; wraps at 2^32.
    uint32_t message_sequence{0U};

public:
    bool Initialize(void* pcontext) override;
    void Shutdown() override;

    /** Sends one message; the counter advances only when the frames were handed to the socket. */
    bool PublishMessage(const char* topic, const void* body, size_t size);

    uint32_t GetMessageSequence() const { return message_sequence; }

private:
    //! Reports a set-up failure in the debug category and, so that it is never missed, unconditionally.
    void SetupFailed(const char* what) const;
};

//! Registry of the notifiers holding an open socket, by address; used only at set-up and shutdown.
extern std::multimap<std::string, CZMQAbstractPublishNotifier*> g_zmq_publishers_by_address;

class CZMQPublishHashBlockNotifier : public CZMQAbstractPublishNotifier
{
public:
    bool NotifyBlock(const CBlockIndex* pindex) override;
};

class CZMQPublishHashTransactionNotifier : public CZMQAbstractPublishNotifier
{
public:
    bool NotifyTransaction(const CTransaction& transaction) override;
};

class CZMQPublishRawBlockNotifier : public CZMQAbstractPublishNotifier
{
private:
    const BlockReadFunction block_reader;

public:
    explicit CZMQPublishRawBlockNotifier(BlockReadFunction reader)
        : block_reader{std::move(reader)} {}
    bool NotifyBlock(const CBlockIndex* pindex) override;
};

class CZMQPublishRawTransactionNotifier : public CZMQAbstractPublishNotifier
{
public:
    bool NotifyTransaction(const CTransaction& transaction) override;
};

class CZMQPublishSequenceNotifier : public CZMQAbstractPublishNotifier
{
public:
    bool NotifyBlockConnect(const CBlockIndex* pindex) override;
    bool NotifyBlockDisconnect(const CBlockIndex* pindex) override;
    bool NotifyTransactionAcceptance(const CTransaction& transaction, uint64_t mempool_sequence) override;
    bool NotifyTransactionRemoval(const CTransaction& transaction, uint64_t mempool_sequence) override;

private:
    bool PublishSequenceEvent(const uint256& hash, char label, uint64_t mempool_sequence, bool has_sequence);
};

class CZMQPublishHashWalletTransactionNotifier : public CZMQAbstractPublishNotifier
{
public:
    bool NotifyWalletTransaction(const CTransaction& transaction, const uint256& block_hash) override;
};

class CZMQPublishRawWalletTransactionNotifier : public CZMQAbstractPublishNotifier
{
public:
    bool NotifyWalletTransaction(const CTransaction& transaction, const uint256& block_hash) override;
};

#endif // VESSARO_ZMQ_ZMQPUBLISHNOTIFIER_H
