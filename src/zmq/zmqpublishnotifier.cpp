// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <zmq/zmqpublishnotifier.h>

#include <chain.h>
#include <crypto/common.h>
#include <logging.h>
#include <primitives/transaction.h>
#include <serialize.h>
#include <streams.h>
#include <uint256.h>
#include <util/check.h>
#include <zmq/zmqutil.h>

#include <zmq.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <span>
#include <utility>
#include <vector>

// Publishes block, transaction and wallet events to ZMQ subscribers. Each Notify method builds a
// body and gives it with a topic to PublishMessage, which adds the notifier's own counter and has
// SendMultipartFrames send the three frames as one message. Initialize must succeed before
// anything is published, and Shutdown ends the notifier's use of its socket. Notifiers with the
// same address string share one socket, and this map records who is using it: the first one
// creates and binds it, later ones borrow the pointer, and the last to leave closes it.
std::multimap<std::string, CZMQAbstractPublishNotifier*> g_zmq_publishers_by_address;

// Topics go out as the first frame, without a terminating null. ZMQ subscriptions match by prefix,
// so a subscriber to "hashwallettx" receives both the -mempool and the -block variant.
static const char* MSG_HASHBLOCK = "hashblock";
static const char* MSG_HASHTX = "hashtx";
static const char* MSG_RAWBLOCK = "rawblock";
static const char* MSG_RAWTX = "rawtx";
static const char* MSG_SEQUENCE = "sequence";
static const char* MSG_HASHWALLETTX_MEMPOOL = "hashwallettx-mempool";
static const char* MSG_HASHWALLETTX_BLOCK = "hashwallettx-block";
static const char* MSG_RAWWALLETTX_MEMPOOL = "rawwallettx-mempool";
static const char* MSG_RAWWALLETTX_BLOCK = "rawwallettx-block";

namespace {
//! Sends the frames as one multipart message; 0 on success, -1 after reporting the failure.
int SendMultipartFrames(void* sock, std::initializer_list<std::pair<const void*, size_t>> frames)
{
    size_t index{0};
    // The index is raised before use, so it counts from 1. With three frames, 1 and 2 are below 3
    // and carry ZMQ_SNDMORE; frame 3 is sent with flag 0, which completes the message.
    for (const auto& [data, size] : frames) {
        ++index;
        zmq_msg_t msg;
        if (zmq_msg_init_size(&msg, size) != 0) {
            zmqError("Unable to initialize ZMQ msg");
            return -1;
        }
        // An empty frame may come with a null data pointer, which memcpy must not be given even
        // for zero bytes.
        if (size > 0) std::memcpy(zmq_msg_data(&msg), data, size);
        const bool more{index < frames.size()};
        if (zmq_msg_send(&msg, sock, more ? ZMQ_SNDMORE : 0) == -1) {
            zmqError("Unable to send ZMQ msg");
            // A failed send leaves the message owned by the caller, so it has to be released here.
            // After a successful send the library has taken the content, and the close below acts
            // on an emptied message.
            zmq_msg_close(&msg);
            return -1;
        }
        zmq_msg_close(&msg);
    }
    return 0;
}

//! The hash with its bytes reversed, so the first byte is the first of its hexadecimal display.
std::array<unsigned char, 32> ReversedHash(const uint256& hash)
{
    std::array<unsigned char, 32> out;
    std::reverse_copy(hash.begin(), hash.end(), out.begin());
    return out;
}

// Includes the witness data, if the transaction has any. The returned stream owns the bytes, so
// callers keep it in a local variable until PublishMessage has copied them into a frame.
DataStream SerializeWithWitness(const CTransaction& transaction)
{
    DataStream ss;
    ss << TX_WITH_WITNESS(transaction);
    return ss;
}
} // namespace

void CZMQAbstractPublishNotifier::SetupFailed(const char* what) const
{
    // Saved first, because the logging in zmqError could change the error number before the
    // warning below is written.
    const int err{zmq_errno()};
    zmqError(what);
    LogWarning("ZMQ notifier %s at %s could not be set up: %s: %s\n", type, address, what, zmq_strerror(err));
}

// Joins the socket already open for this address or creates, configures and binds a new one. On
// failure it returns false with psocket null and no registry entry, so a later Shutdown does
// nothing.
bool CZMQAbstractPublishNotifier::Initialize(void* pcontext)
{
    Assert(!psocket);

    const auto it{g_zmq_publishers_by_address.find(address)};
    // A second bind to the same address would fail, so the open socket is borrowed. Its options
    // stay as the first notifier set them: if that one used a high water mark of 1000 and this one
    // asks for 5000, the socket remains at 1000.
    if (it != g_zmq_publishers_by_address.end()) {
        LogDebug(VXLog::LogFlags::ZMQ, "Reusing socket for address %s\n", address);
        LogDebug(VXLog::LogFlags::ZMQ, "Outbound message high water mark for %s at %s is %d\n", type, address, high_water_mark);
        psocket = it->second->psocket;
        g_zmq_publishers_by_address.emplace(address, this);
        return true;
    }

    psocket = zmq_socket(pcontext, ZMQ_PUB);
    if (!psocket) {
        SetupFailed("Failed to create socket");
        return false;
    }

    LogDebug(VXLog::LogFlags::ZMQ, "Outbound message high water mark for %s at %s is %d\n", type, address, high_water_mark);

    // The error is reported before zmq_close, which could overwrite the error number that
    // SetupFailed reads.
    const auto fail{[&](const char* what) {
        SetupFailed(what);
        zmq_close(psocket);
        psocket = nullptr;
        return false;
    }};
    // Options are set before zmq_bind because the high water mark and similar settings apply only
    // to binds made afterwards.
    if (zmq_setsockopt(psocket, ZMQ_SNDHWM, &high_water_mark, sizeof(high_water_mark)) != 0) {
        return fail("Failed to set outbound message high water mark");
    }
    const int so_keepalive_option{1};
    if (zmq_setsockopt(psocket, ZMQ_TCP_KEEPALIVE, &so_keepalive_option, sizeof(so_keepalive_option)) != 0) {
        return fail("Failed to set SO_KEEPALIVE");
    }
    const int enable_ipv6{ZmqAddressIsIPv6(address) ? 1 : 0};
    if (zmq_setsockopt(psocket, ZMQ_IPV6, &enable_ipv6, sizeof(enable_ipv6)) != 0) {
        return fail("Failed to set ZMQ_IPV6");
    }
    if (zmq_bind(psocket, address.c_str()) != 0) {
        return fail("Failed to bind address");
    }

    // Registered only once the bind has succeeded, so another notifier can't pick up a socket that
    // is unusable.
    g_zmq_publishers_by_address.emplace(address, this);
    return true;
}

// Leaves the shared socket and closes it if no other notifier is registered for the address. Does
// nothing if Initialize never succeeded or Shutdown has already run.
void CZMQAbstractPublishNotifier::Shutdown()
{
    if (!psocket) return;

    // Counted before this notifier's entry is erased, so 1 means it is the last user. With two
    // sharing, the first to shut down sees 2 and leaves the socket open; the second sees 1 and
    // closes it.
    const size_t count{g_zmq_publishers_by_address.count(address)};
    auto [first, last]{g_zmq_publishers_by_address.equal_range(address)};
    for (auto it{first}; it != last; ++it) {
        if (it->second == this) {
            g_zmq_publishers_by_address.erase(it);
            // Erasing invalidates the iterator, so the loop must stop here.
            break;
        }
    }

    if (count == 1) {
        LogDebug(VXLog::LogFlags::ZMQ, "Close socket at address %s\n", address);
        // Zero linger drops messages still queued, so that terminating the context doesn't wait
        // for slow subscribers.
        const int linger{0};
        zmq_setsockopt(psocket, ZMQ_LINGER, &linger, sizeof(linger));
        zmq_close(psocket);
    }

    psocket = nullptr;
}

bool CZMQAbstractPublishNotifier::PublishMessage(const char* topic, const void* body, size_t size)
{
    Assert(psocket);

    unsigned char msgseq[sizeof(uint32_t)];
    // The value sent is the count of earlier successes: the first message carries 0, and the
    // fourth carries bytes 03 00 00 00. A failed send returns before the increment, so the next
    // message uses the same number.
    WriteLE32(msgseq, message_sequence);
    if (SendMultipartFrames(psocket, {{topic, std::strlen(topic)}, {body, size}, {msgseq, sizeof(msgseq)}}) == -1) {
        return false;
    }
    ++message_sequence;
    return true;
}

bool CZMQPublishHashBlockNotifier::NotifyBlock(const CBlockIndex* pindex)
{
    const uint256 hash{pindex->GetBlockHash()};
    LogDebug(VXLog::LogFlags::ZMQ, "Publish hashblock %s to %s\n", hash.GetHex(), address);
    const auto data{ReversedHash(hash)};
    return PublishMessage(MSG_HASHBLOCK, data.data(), data.size());
}

bool CZMQPublishHashTransactionNotifier::NotifyTransaction(const CTransaction& transaction)
{
    const uint256& hash{transaction.GetHash().ToUint256()};
    LogDebug(VXLog::LogFlags::ZMQ, "Publish hashtx %s to %s\n", hash.GetHex(), address);
    const auto data{ReversedHash(hash)};
    return PublishMessage(MSG_HASHTX, data.data(), data.size());
}

bool CZMQPublishRawBlockNotifier::NotifyBlock(const CBlockIndex* pindex)
{
    LogDebug(VXLog::LogFlags::ZMQ, "Publish rawblock %s to %s\n", pindex->GetBlockHash().GetHex(), address);

    std::vector<std::byte> block;
    // A failed read sends nothing and leaves the counter unchanged.
    if (!block_reader(block, *pindex)) {
        LogDebug(VXLog::LogFlags::ZMQ, "Error: Can't read block %s from disk\n", pindex->GetBlockHash().GetHex());
        return false;
    }
    return PublishMessage(MSG_RAWBLOCK, block.data(), block.size());
}

bool CZMQPublishRawTransactionNotifier::NotifyTransaction(const CTransaction& transaction)
{
    LogDebug(VXLog::LogFlags::ZMQ, "Publish rawtx %s to %s\n", transaction.GetHash().ToUint256().GetHex(), address);
    const DataStream ss{SerializeWithWitness(transaction)};
    return PublishMessage(MSG_RAWTX, ss.data(), ss.size());
}

// Body layout: 32 bytes of reversed hash, the label at offset 32, then optionally the mempool
// sequence as 8 little-endian bytes from offset 33. Block events therefore send 33 bytes and
// mempool events 41; a sequence of 5 ends in 05 followed by seven zero bytes.
bool CZMQPublishSequenceNotifier::PublishSequenceEvent(const uint256& hash, char label, uint64_t mempool_sequence,
                                                       bool has_sequence)
{
    unsigned char data[sizeof(uint256) + sizeof(label) + sizeof(mempool_sequence)];
    const auto reversed{ReversedHash(hash)};
    std::memcpy(data, reversed.data(), reversed.size());
    data[sizeof(uint256)] = static_cast<unsigned char>(label);
    if (has_sequence) WriteLE64(data + sizeof(uint256) + sizeof(label), mempool_sequence);
    // Without a sequence the last 8 bytes of the buffer were never written, so the shorter size
    // keeps them out of the message.
    return PublishMessage(MSG_SEQUENCE, data, has_sequence ? sizeof(data) : sizeof(uint256) + sizeof(label));
}

bool CZMQPublishSequenceNotifier::NotifyBlockConnect(const CBlockIndex* pindex)
{
    const uint256 hash{pindex->GetBlockHash()};
    LogDebug(VXLog::LogFlags::ZMQ, "Publish sequence block connect %s to %s\n", hash.GetHex(), address);
    return PublishSequenceEvent(hash, 'C', 0, /*has_sequence=*/false);
}

bool CZMQPublishSequenceNotifier::NotifyBlockDisconnect(const CBlockIndex* pindex)
{
    const uint256 hash{pindex->GetBlockHash()};
    LogDebug(VXLog::LogFlags::ZMQ, "Publish sequence block disconnect %s to %s\n", hash.GetHex(), address);
    return PublishSequenceEvent(hash, 'D', 0, /*has_sequence=*/false);
}

bool CZMQPublishSequenceNotifier::NotifyTransactionAcceptance(const CTransaction& transaction, uint64_t mempool_sequence)
{
    const uint256& hash{transaction.GetHash().ToUint256()};
    LogDebug(VXLog::LogFlags::ZMQ, "Publish hashtx mempool acceptance %s to %s\n", hash.GetHex(), address);
    return PublishSequenceEvent(hash, 'A', mempool_sequence, /*has_sequence=*/true);
}

bool CZMQPublishSequenceNotifier::NotifyTransactionRemoval(const CTransaction& transaction, uint64_t mempool_sequence)
{
    const uint256& hash{transaction.GetHash().ToUint256()};
    LogDebug(VXLog::LogFlags::ZMQ, "Publish hashtx mempool removal %s to %s\n", hash.GetHex(), address);
    return PublishSequenceEvent(hash, 'R', mempool_sequence, /*has_sequence=*/true);
}

bool CZMQPublishHashWalletTransactionNotifier::NotifyWalletTransaction(const CTransaction& transaction,
                                                                       const uint256& block_hash)
{
    const uint256& hash{transaction.GetHash().ToUint256()};
    LogDebug(VXLog::LogFlags::ZMQ, "Publish hashwallettx %s to %s\n", hash.GetHex(), address);
    const auto data{ReversedHash(hash)};
    // A null block hash selects the mempool topic; any other value selects the block topic. The
    // block hash itself is not sent.
    return PublishMessage(block_hash.IsNull() ? MSG_HASHWALLETTX_MEMPOOL : MSG_HASHWALLETTX_BLOCK, data.data(), data.size());
}

bool CZMQPublishRawWalletTransactionNotifier::NotifyWalletTransaction(const CTransaction& transaction,
                                                                      const uint256& block_hash)
{
    LogDebug(VXLog::LogFlags::ZMQ, "Publish rawwallettx %s to %s\n", transaction.GetHash().ToUint256().GetHex(), address);
    const DataStream ss{SerializeWithWitness(transaction)};
    return PublishMessage(block_hash.IsNull() ? MSG_RAWWALLETTX_MEMPOOL : MSG_RAWWALLETTX_BLOCK, ss.data(), ss.size());
}
