// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_NET_PROCESSING_H
#define VESSARO_NET_PROCESSING_H

// The peer manager: the node's single processor of peer-to-peer messages. The connection manager
// drives it through NetEventsInterface, validation through CValidationInterface, and RPC, the node
// interface and start-up through the operations below.

#include <consensus/amount.h>
#include <net_peer.h>
#include <primitives/transaction.h>
#include <protocol.h>
#include <txorphanage.h>
#include <validationinterface.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class AddrMan;
class BanMan;
class CBlockIndex;
class CConnman;
class ChainstateManager;
class CScheduler;
class CTxMemPool;
class DataStream;
namespace node {
class Warnings;
} // namespace node

/** The protocol version this node speaks. */
inline constexpr int PROTOCOL_VERSION{70016};
/** Peers announcing an older version are disconnected. */
inline constexpr int MIN_PEER_PROTO_VERSION{31800};
/** From this common version on "sendcmpct" is offered. */
inline constexpr int SHORT_IDS_BLOCKS_VERSION{70014};
/** From this version on "wtxidrelay" and "sendaddrv2" are offered and reconciliation is possible. */
inline constexpr int WTXID_RELAY_VERSION{70016};
/** Longest user agent accepted from a peer. */
inline constexpr size_t MAX_SUBVERSION_LENGTH{256};

inline constexpr uint32_t DEFAULT_MAX_ORPHAN_TRANSACTIONS{100};
inline constexpr uint32_t DEFAULT_BLOCK_RECONSTRUCTION_EXTRA_TXN{32768};
inline constexpr uint64_t DEFAULT_BLOCK_RECONSTRUCTION_EXTRA_TXN_SIZE{10'000'000};
inline constexpr uint32_t DEFAULT_MAX_STALE_OUTBOUND{8};
inline constexpr uint32_t MAX_STALE_OUTBOUND_LIMIT{10};
inline constexpr uint32_t DEFAULT_HEADERS_PER_MESSAGE{2000};
inline constexpr bool DEFAULT_TXRECONCILIATION_ENABLE{false};
inline constexpr bool DEFAULT_CAPTURE_MESSAGES{false};
inline constexpr bool DEFAULT_BLOCKSONLY{false};
inline constexpr bool DEFAULT_FEEFILTER{true};

/** What the peer manager knows of one peer's synchronisation and relay, for RPC and the GUI. */
struct PeerSyncStats {
    int sync_height{-1};
    int common_height{-1};
    int start_height{-1};
    std::chrono::microseconds ping_wait{0};
    std::vector<int> heights_in_flight;
    bool relay_txs{false};
    CAmount feefilter_received{0};
    uint64_t addr_processed{0};
    uint64_t addr_rate_limited{0};
    bool addr_relay_enabled{false};
    ServiceFlagBits peer_services{NODE_NONE};
    int64_t presynced_height{-1};
    std::chrono::seconds time_offset{0};
    int64_t last_block_announcement{0};
    int misbehavior_score{0};
};

/** The name the peer RPCs know these statistics by. */
using CNodeStateStats = PeerSyncStats;

/** The manager's summary. */
struct PeerManagerInfo {
    std::chrono::seconds median_outbound_offset{0};
    bool refuses_peer_txs{false};
};

class PeerManager : public CValidationInterface, public NetEventsInterface
{
public:
    struct Options {
        //! refuse transactions from network peers (blocks-only mode)
        bool refuse_peer_txs{DEFAULT_BLOCKSONLY};
        bool tx_reconciliation{DEFAULT_TXRECONCILIATION_ENABLE};
        uint32_t orphan_limit{DEFAULT_MAX_ORPHAN_TRANSACTIONS};
        uint32_t extra_txs_limit{DEFAULT_BLOCK_RECONSTRUCTION_EXTRA_TXN};
        uint64_t extra_txs_byte_limit{DEFAULT_BLOCK_RECONSTRUCTION_EXTRA_TXN_SIZE};
        bool capture_traffic{DEFAULT_CAPTURE_MESSAGES};
        //! tell peers our pool's minimum fee rate with "feefilter"
        bool send_feefilter{DEFAULT_FEEFILTER};
        //! seeds the manager's randomness deterministically (tests only)
        bool deterministic_random{false};
        uint32_t headers_per_message{DEFAULT_HEADERS_PER_MESSAGE};
        uint32_t max_stale_outbound{DEFAULT_MAX_STALE_OUTBOUND};
    };

    static std::unique_ptr<PeerManager> make(CConnman& connman, AddrMan& addrman, BanMan* banman,
                                             ChainstateManager& chainman, CTxMemPool& pool, node::Warnings& warnings,
                                             Options opts);
    virtual ~PeerManager() = default;

    /** Asks a peer for one block; nothing on success, else why not. */
    virtual std::optional<std::string> FetchBlock(NodeId peer_id, const uint256& hash, const CBlockIndex* block_index) = 0;
    /** The same for a block index entry. */
    std::optional<std::string> FetchBlock(NodeId peer_id, const CBlockIndex& block_index);
    virtual void StartScheduledTasks(CScheduler& scheduler) = 0;
    /** False when the peer is unknown; the statistics are then left untouched. */
    virtual bool GetNodeStateStats(NodeId nodeid, PeerSyncStats& stats) const = 0;
    virtual void SetMaxOrphanTransactions(uint32_t max) = 0;
    virtual std::vector<OrphanSnapshot> GetOrphanTransactions() = 0;
    virtual PeerManagerInfo GetInfo() const = 0;
    /** Queues a transaction of our own pool for announcement to every peer. */
    virtual void RelayTransaction(const Txid& txid, const Wtxid& wtxid) = 0;
    /** Every peer gets a ping at its next send pass. */
    virtual void SendPings() = 0;
    /** The best block as start-up knows it, before the first tip notification. */
    virtual void SetBestBlock(int height, std::chrono::seconds time) = 0;
    virtual void UnitTestMisbehaving(NodeId peer_id) = 0;
    virtual void CheckForStaleTipAndEvictPeers() = 0;
    virtual void ProcessMessage(CNode& pfrom, const std::string& msg_type, DataStream& vRecv,
                                std::chrono::microseconds time_received, const std::atomic<bool>& interrupt) = 0;
    virtual void SetNodeStateValue(NodeId nodeid, int64_t last_block_announcement) = 0;
    /** The service bits wanted from an outbound peer offering these. */
    virtual ServiceFlagBits GetDesirableServiceFlags(ServiceFlagBits services) const = 0;
    /** Peers that have blocks in flight; read without a lock. */
    virtual int GetBlockDownloadPeerCount() const = 0;
};

#endif // VESSARO_NET_PROCESSING_H
