// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_NET_PROCESSING_IMPL_H
#define VESSARO_NET_PROCESSING_IMPL_H

// The peer manager's implementation and its per-peer records. Shared by the files of the peer
// manager only; everybody else sees the interface in net_processing.h.

#include <arith_uint256.h>
#include <blockencodings.h>
#include <blockfilter.h>
#include <chain.h>
#include <common/bloom.h>
#include <kernel/cs_main.h>
#include <net_processing.h>
#include <node/timeoffsets.h>
#include <node/txdownloadman.h>
#include <node/txreconciliation.h>
#include <policy/fees.h>
#include <primitives/block.h>
#include <random.h>
#include <streams.h>
#include <sync.h>
#include <util/check.h>
#include <util/hasher.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

class BlockFilterIndex;
struct PackageMempoolAcceptResult;
class TxValidationState;
class BlockValidationState;
class Chainstate;
class HeadersSyncState;
class CNetMessage;

/** Most blocks requested from one peer at a time. */
inline constexpr int MAX_BLOCKS_IN_TRANSIT_PER_PEER{16};
/** How far beyond the last common block blocks are requested. */
inline constexpr int BLOCK_DOWNLOAD_WINDOW{1024};
/** Most entries of one "inv" or "getdata". */
inline constexpr unsigned int MAX_INV_SZ{50000};
/** Most locator hashes accepted in "getblocks" and "getheaders". */
inline constexpr unsigned int MAX_LOCATOR_SZ{101};
/** Blocks of the chain a limited peer keeps, and the margin we grant it. */
inline constexpr unsigned int NODE_NETWORK_LIMITED_MIN_BLOCKS{288};
inline constexpr unsigned int NODE_NETWORK_LIMITED_ALLOW_CONN_BLOCKS{144};
/** Most block hashes queued for announcement per tip change. */
inline constexpr unsigned int MAX_BLOCKS_TO_ANNOUNCE{8};
/** Outbound peers protected from chain-sync eviction at a time. */
inline constexpr int MAX_OUTBOUND_PEERS_TO_PROTECT_FROM_DISCONNECT{4};
/** Interval between two getheaders to the same peer while one is outstanding. */
inline constexpr std::chrono::seconds HEADERS_RESPONSE_TIME{120};
inline constexpr auto BLOCK_STALLING_TIMEOUT_DEFAULT{std::chrono::seconds{2}};
inline constexpr auto BLOCK_STALLING_TIMEOUT_MAX{std::chrono::seconds{64}};
inline constexpr std::chrono::minutes PING_INTERVAL{2};
inline constexpr std::chrono::minutes TIMEOUT_INTERVAL{20};
inline constexpr std::chrono::seconds CHAIN_SYNC_TIMEOUT{20 * 60};
inline constexpr std::chrono::seconds STALE_CHECK_INTERVAL{10 * 60};
inline constexpr std::chrono::seconds EXTRA_PEER_CHECK_INTERVAL{45};
inline constexpr std::chrono::seconds MINIMUM_CONNECT_TIME{30};
inline constexpr std::chrono::minutes AVG_FEEFILTER_BROADCAST_INTERVAL{10};
inline constexpr std::chrono::minutes MAX_FEEFILTER_CHANGE_DELAY{5};
inline constexpr std::chrono::minutes ADDR_FETCH_TIMEOUT{5};
inline constexpr std::chrono::seconds HEADERS_DOWNLOAD_TIMEOUT_BASE{15 * 60};
inline constexpr std::chrono::milliseconds HEADERS_DOWNLOAD_TIMEOUT_PER_HEADER{1};
/** A block off the active chain is served while it is this recent. */
inline constexpr int64_t STALE_RELAY_AGE_LIMIT{30 * 24 * 60 * 60};
/** Older blocks count as historical for the upload target. */
inline constexpr int64_t HISTORICAL_BLOCK_AGE{7 * 24 * 60 * 60};
/** Compact blocks are served for blocks at most this deep. */
inline constexpr int MAX_CMPCTBLOCK_DEPTH{5};
/** "getblocks" queues at most this many hashes. */
inline constexpr int MAX_GETBLOCKS_HASHES{500};
/** Most blocks of one "getcfilters" and of one "getcfheaders", and the spacing of checkpoints. */
inline constexpr uint32_t CFILTERS_MAX_RANGE{1000};
inline constexpr uint32_t CFHEADERS_MAX_RANGE{2000};
inline constexpr int CFCHECKPT_SPACING{1000};
/** The largest fee rate of a "feefilter", and the one sent during initial download. */
inline constexpr CAmount MAX_FEEFILTER{2'100'000'000'000'000};

/** A delay of the given mean, exponentially distributed: the randomised timers of relay. */
std::chrono::microseconds RandomExpDelay(FastRandomContext& rng, std::chrono::microseconds mean);

/** The transaction relay state of one peer. Lives as long as its Peer once created. */
struct PeerTxRelay {
    mutable RecursiveMutex m_filter_mutex;
    bool m_relays_txs GUARDED_BY(m_filter_mutex){false};
    std::unique_ptr<ConnectionBloomFilter> m_filter GUARDED_BY(m_filter_mutex);

    mutable RecursiveMutex m_inventory_mutex;
    GenerationalBloomFilter m_known_txs GUARDED_BY(m_inventory_mutex){50000, 0.000001};
    std::set<uint256> m_txs_to_announce GUARDED_BY(m_inventory_mutex);
    bool m_mempool_requested GUARDED_BY(m_inventory_mutex){false};
    std::chrono::microseconds m_next_inv_time GUARDED_BY(m_inventory_mutex){0};
    //! written on the message thread only, so that thread reads it without the lock
    std::atomic<uint64_t> m_last_inv_mempool_sequence{1};

    std::atomic<CAmount> m_feefilter_received{0};
};

/** The per-peer record of the peer manager. Shared: a handler may keep it past FinalizeNode. */
struct Peer {
    Peer(NodeId id, ServiceFlagBits offered_services, bool inbound);
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    const NodeId m_id;
    const ServiceFlagBits m_offered_services;
    std::atomic<ServiceFlagBits> m_peer_services{NODE_NONE};
    const bool m_inbound;

    Mutex m_discourage_mutex;
    bool m_discourage_pending GUARDED_BY(m_discourage_mutex){false};

    Mutex m_block_announce_mutex;
    std::vector<uint256> m_block_invs_to_send GUARDED_BY(m_block_announce_mutex);
    std::vector<uint256> m_block_headers_to_send GUARDED_BY(m_block_announce_mutex);
    uint256 m_getblocks_continuation GUARDED_BY(m_block_announce_mutex);

    //! message thread
    bool m_version_sent{false};
    std::atomic<int> m_start_height{-1};

    std::atomic<uint64_t> m_ping_nonce{0};
    std::atomic<std::chrono::microseconds> m_ping_sent_time{std::chrono::microseconds{0}};
    std::atomic<bool> m_ping_requested{false};
    std::atomic<bool> m_relays_wtxid{false};

    //! message thread
    CAmount m_last_feefilter_sent{0};
    std::chrono::microseconds m_next_feefilter_time{0};

    // Address relay; the handlers are the relay code's.
    std::vector<CAddress> m_addr_queue;
    std::unique_ptr<GenerationalBloomFilter> m_addr_known;
    std::atomic<bool> m_addr_relay_enabled{false};
    bool m_getaddr_outstanding{false};
    Mutex m_addr_timer_mutex;
    std::chrono::microseconds m_next_addr_time GUARDED_BY(m_addr_timer_mutex){0};
    std::chrono::microseconds m_next_self_announce_time GUARDED_BY(m_addr_timer_mutex){0};
    std::atomic<bool> m_prefers_addrv2{false};
    bool m_getaddr_answered{false};
    double m_addr_tokens{1.0};
    std::chrono::microseconds m_addr_tokens_time;
    std::atomic<uint64_t> m_addr_rate_limited{0};
    std::atomic<uint64_t> m_addr_processed{0};

    //! message thread
    bool m_inv_getheaders_sent{false};

    Mutex m_getdata_mutex;
    std::deque<CInv> m_getdata_queue GUARDED_BY(m_getdata_mutex);

    //! message thread; zero while no getheaders is outstanding
    NodeClock::time_point m_last_getheaders_time{};

    Mutex m_presync_mutex;
    std::unique_ptr<HeadersSyncState> m_presync GUARDED_BY(m_presync_mutex);

    std::atomic<bool> m_sendheaders_sent{false};
    //! message thread
    std::chrono::microseconds m_headers_timeout{0};
    bool m_wants_headers{false};
    std::atomic<std::chrono::seconds> m_clock_offset{std::chrono::seconds{0}};

    PeerTxRelay* CreateRelayState() EXCLUSIVE_LOCKS_REQUIRED(!m_relay_state_mutex);
    PeerTxRelay* GetRelayState() EXCLUSIVE_LOCKS_REQUIRED(!m_relay_state_mutex);

private:
    Mutex m_relay_state_mutex;
    std::unique_ptr<PeerTxRelay> m_relay_state GUARDED_BY(m_relay_state_mutex);
};

using PeerRef = std::shared_ptr<Peer>;

/** One outstanding block request. */
struct InFlightBlock {
    const CBlockIndex* block{nullptr};
    //! the reconstruction state while the block is completed from a compact block, else null
    std::unique_ptr<PartiallyDownloadedBlock> partial;
};

/** Chain-sync check state of an outbound peer. */
struct ChainSyncTimeoutState {
    std::chrono::seconds m_deadline{0};
    const CBlockIndex* m_work_header{nullptr};
    bool m_getheaders_sent{false};
    bool m_protected{false};
};

/** What the peer manager knows of one peer's chain, under cs_main. */
struct PeerSyncState {
    const CBlockIndex* m_best_known_block{nullptr};
    uint256 m_last_unknown_block_hash;
    const CBlockIndex* m_last_common_block{nullptr};
    const CBlockIndex* m_best_header_sent{nullptr};
    bool m_sync_started{false};
    std::chrono::microseconds m_stall_start{0};
    std::list<InFlightBlock> m_blocks_in_flight;
    std::chrono::microseconds m_download_start{0};
    bool m_preferred_download{false};
    bool m_wants_hb_compact{false};
    bool m_offers_compact{false};
    ChainSyncTimeoutState m_chain_sync;
    int64_t m_last_block_announce_time{0};
};

/** Claimed work of a peer's presync and, while it commits, its height and time. */
using HeadersPresyncStats = std::pair<arith_uint256, std::optional<std::pair<int64_t, NodeSeconds>>>;

/** Fills a message payload already sized to what is serialized into it. */
class PayloadAppender
{
public:
    explicit PayloadAppender(std::vector<unsigned char>& data) : m_data{data} {}
    void write(std::span<const std::byte> src)
    {
        if (src.empty()) return;
        Assert(src.size() <= m_data.size() - m_pos);
        std::memcpy(m_data.data() + m_pos, src.data(), src.size());
        m_pos += src.size();
    }

private:
    std::vector<unsigned char>& m_data;
    size_t m_pos{0};
};

class PeerManagerImpl final : public PeerManager
{
public:
    PeerManagerImpl(CConnman& connman, AddrMan& addrman, BanMan* banman, ChainstateManager& chainman,
                    CTxMemPool& pool, node::Warnings& warnings, Options opts);
    ~PeerManagerImpl() override;

    // CValidationInterface
    void UpdatedBlockTip(const CBlockIndex* new_tip, const CBlockIndex* fork, bool initial_download) override
        EXCLUSIVE_LOCKS_REQUIRED(!m_peers_mutex);
    void ActiveTipChange(const CBlockIndex& new_tip, bool initial_download) override;
    void BlockConnected(ChainstateRole role, const std::shared_ptr<const CBlock>& block,
                        const CBlockIndex* index) override EXCLUSIVE_LOCKS_REQUIRED(!m_tx_fetcher_mutex);
    void BlockDisconnected(const std::shared_ptr<const CBlock>& block, const CBlockIndex* index) override;
    void BlockChecked(const CBlock& block, const BlockValidationState& state) override
        EXCLUSIVE_LOCKS_REQUIRED(!cs_main, !m_peers_mutex);
    void NewPoWValidBlock(const CBlockIndex* index, const std::shared_ptr<const CBlock>& block) override
        EXCLUSIVE_LOCKS_REQUIRED(!m_recent_block_mutex);

    // PeerManager
    std::optional<std::string> FetchBlock(NodeId peer_id, const uint256& hash, const CBlockIndex* block_index) override
        EXCLUSIVE_LOCKS_REQUIRED(!cs_main, !m_peers_mutex);
    void StartScheduledTasks(CScheduler& scheduler) override EXCLUSIVE_LOCKS_REQUIRED(!cs_main);
    bool GetNodeStateStats(NodeId nodeid, PeerSyncStats& stats) const override
        EXCLUSIVE_LOCKS_REQUIRED(!cs_main, !m_peers_mutex);
    void SetMaxOrphanTransactions(uint32_t max) override EXCLUSIVE_LOCKS_REQUIRED(!m_tx_fetcher_mutex);
    std::vector<OrphanSnapshot> GetOrphanTransactions() override EXCLUSIVE_LOCKS_REQUIRED(!m_tx_fetcher_mutex);
    PeerManagerInfo GetInfo() const override;
    void RelayTransaction(const Txid& txid, const Wtxid& wtxid) override EXCLUSIVE_LOCKS_REQUIRED(!m_peers_mutex);
    void SendPings() override EXCLUSIVE_LOCKS_REQUIRED(!m_peers_mutex);
    void SetBestBlock(int height, std::chrono::seconds time) override;
    void UnitTestMisbehaving(NodeId peer_id) override EXCLUSIVE_LOCKS_REQUIRED(!m_peers_mutex);
    void CheckForStaleTipAndEvictPeers() override EXCLUSIVE_LOCKS_REQUIRED(!cs_main);
    void ProcessMessage(CNode& pfrom, const std::string& msg_type, DataStream& vRecv,
                        std::chrono::microseconds time_received, const std::atomic<bool>& interrupt) override
        EXCLUSIVE_LOCKS_REQUIRED(!cs_main, !m_peers_mutex, !m_recent_block_mutex, !m_presync_progress_mutex,
                                 !m_tx_fetcher_mutex);
    void SetNodeStateValue(NodeId nodeid, int64_t last_block_announcement) override EXCLUSIVE_LOCKS_REQUIRED(!cs_main);
    ServiceFlagBits GetDesirableServiceFlags(ServiceFlagBits services) const override;
    int GetBlockDownloadPeerCount() const override { return m_peers_downloading_from_atomic.load(); }

    // NetEventsInterface
    void InitializeNode(const CNode& node, uint64_t our_services) override
        EXCLUSIVE_LOCKS_REQUIRED(!cs_main, !m_peers_mutex, !m_tx_fetcher_mutex);
    void FinalizeNode(const CNode& node) override
        EXCLUSIVE_LOCKS_REQUIRED(!cs_main, !m_peers_mutex, !m_presync_progress_mutex, !m_tx_fetcher_mutex);
    bool HasAllDesirableServiceFlags(uint64_t services) const override;
    bool ProcessMessages(CNode* pfrom, std::atomic<bool>& interrupt) override
        EXCLUSIVE_LOCKS_REQUIRED(!cs_main, !m_peers_mutex, !m_recent_block_mutex, !m_presync_progress_mutex,
                                 !m_tx_fetcher_mutex);
    bool SendMessages(CNode* pto) override
        EXCLUSIVE_LOCKS_REQUIRED(!cs_main, !m_peers_mutex, !m_recent_block_mutex, !m_tx_fetcher_mutex);

    // --- records (net_processing.cpp) ---
    PeerSyncState* State(NodeId id) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    const PeerSyncState* State(NodeId id) const EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    PeerRef GetPeerRef(NodeId id) const EXCLUSIVE_LOCKS_REQUIRED(!m_peers_mutex);
    //! Every peer, for walks that take a peer's own locks: those are never taken under m_peers_mutex.
    std::vector<PeerRef> AllPeerRefs() const EXCLUSIVE_LOCKS_REQUIRED(!m_peers_mutex);
    PeerRef RemovePeer(NodeId id) EXCLUSIVE_LOCKS_REQUIRED(!m_peers_mutex);
    bool EnableAddrRelay(Peer& peer);
    bool IsTipRecentForDirectFetch() const EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    bool ShouldRejectIncomingTxs(const CNode& node) const;

    // --- push helpers (net_processing_send.cpp) ---
    template <typename... Args>
    void PushPeerMessage(CNode& node, std::string msg_type, const Args&... args)
    {
        CSerializedNetMsg msg;
        msg.m_type = std::move(msg_type);
        if constexpr (sizeof...(Args) > 0) {
            SizeCounter counter;
            SerializeMany(counter, args...);
            msg.data.resize(counter.size());
            PayloadAppender appender{msg.data};
            SerializeMany(appender, args...);
        }
        PushSerialized(node, std::move(msg));
    }
    void PushSerialized(CNode& node, CSerializedNetMsg&& msg);
    void PushHeaders(CNode& node, const std::vector<CBlockHeader>& headers);

    // --- handshake (net_processing.cpp) ---
    void PushNodeVersion(CNode& pnode, const Peer& peer);
    void ProcessVersion(CNode& pfrom, Peer& peer, DataStream& vRecv) EXCLUSIVE_LOCKS_REQUIRED(!cs_main);
    void ProcessVerack(CNode& pfrom, Peer& peer) EXCLUSIVE_LOCKS_REQUIRED(!cs_main, !m_tx_fetcher_mutex);
    void ProcessSendTxRcncl(CNode& pfrom, Peer& peer, DataStream& vRecv);

    // --- headers (net_processing_headers.cpp) ---
    void ProcessHeadersMessage(CNode& pfrom, Peer& peer, std::vector<CBlockHeader>&& headers, bool via_compact_block)
        EXCLUSIVE_LOCKS_REQUIRED(!cs_main, !m_peers_mutex, !m_presync_progress_mutex);
    bool IsContinuationOfLowWorkHeadersSync(Peer& peer, CNode& pfrom, std::vector<CBlockHeader>& headers)
        EXCLUSIVE_LOCKS_REQUIRED(peer.m_presync_mutex, !m_presync_progress_mutex);
    bool TryLowWorkHeadersSync(Peer& peer, CNode& pfrom, const CBlockIndex* chain_start,
                               std::vector<CBlockHeader>& headers)
        EXCLUSIVE_LOCKS_REQUIRED(!cs_main, !peer.m_presync_mutex, !m_presync_progress_mutex);
    void HandleUnconnectingHeaders(CNode& pfrom, Peer& peer, const std::vector<CBlockHeader>& headers)
        EXCLUSIVE_LOCKS_REQUIRED(!cs_main);
    void UpdatePeerStateForReceivedHeaders(CNode& pfrom, Peer& peer, const CBlockIndex& last_header,
                                           bool received_new_header, bool may_have_more_headers)
        EXCLUSIVE_LOCKS_REQUIRED(!cs_main);
    bool SendGetHeadersIfDue(CNode& pfrom, const CBlockLocator& locator, Peer& peer);
    /** Presync bookkeeping (net_processing_presync.cpp). */
    bool PresyncRunning(Peer& peer) EXCLUSIVE_LOCKS_REQUIRED(peer.m_presync_mutex);
    void DropPresync(Peer& peer) EXCLUSIVE_LOCKS_REQUIRED(peer.m_presync_mutex, !m_presync_progress_mutex);
    void StartPresync(Peer& peer, CNode& pfrom, const CBlockIndex* chain_start, const arith_uint256& threshold,
                      std::vector<CBlockHeader>& headers)
        EXCLUSIVE_LOCKS_REQUIRED(peer.m_presync_mutex, !m_presync_progress_mutex);
    std::optional<int64_t> PresyncHeight(Peer& peer) const EXCLUSIVE_LOCKS_REQUIRED(!peer.m_presync_mutex);
    arith_uint256 HeadersWorkThreshold() const EXCLUSIVE_LOCKS_REQUIRED(!cs_main);
    void RecordAnnouncedBlock(NodeId nodeid, const uint256& hash) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    void ResolveAnnouncedBlock(NodeId nodeid) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    void ProcessHeadersPayload(CNode& pfrom, Peer& peer, DataStream& vRecv)
        EXCLUSIVE_LOCKS_REQUIRED(!cs_main, !m_peers_mutex, !m_presync_progress_mutex);
    /** A block item of an "inv": logged, recorded as announced, and remembered in best_block when
     *  it is worth a header request. */
    void ProcessBlockInv(CNode& pfrom, const CInv& inv, std::optional<uint256>& best_block)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /** After the items of an "inv": the header request for the best announced block, when due. */
    void RequestHeadersForBlockInv(CNode& pfrom, Peer& peer, const uint256& best_block) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /** Step of the send pass: the first getheaders to a peer. */
    void MaybeStartHeadersSync(CNode& pto, Peer& peer, PeerSyncState& state, bool sync_source)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /** Step of the send pass; true when the peer was disconnected. */
    bool CheckHeadersTimeout(CNode& pto, Peer& peer, PeerSyncState& state, std::chrono::microseconds now)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    // --- block download (net_processing_blocks.cpp) ---
    bool MarkBlockInFlight(NodeId nodeid, const CBlockIndex& block,
                           std::list<InFlightBlock>::iterator** out_it = nullptr) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    void RemoveBlockRequest(const uint256& hash, std::optional<NodeId> from_peer) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    bool IsBlockRequested(const uint256& hash) const EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    bool IsBlockRequestedFromPeer(const uint256& hash, NodeId peer) const EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    void FindNextBlocksToDownload(const Peer& peer, unsigned int count, std::vector<const CBlockIndex*>& blocks,
                                  NodeId& staller) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    void CollectBlocksToFetch(std::vector<const CBlockIndex*>& blocks, const Peer& peer, PeerSyncState& state,
                              const CBlockIndex* walk_start, unsigned int count, int window_end,
                              const IndexedChain* active_chain, NodeId* staller) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    void TryDownloadingHistoricalBlocks(const Peer& peer, unsigned int count, std::vector<const CBlockIndex*>& blocks,
                                        const CBlockIndex* from_tip, const CBlockIndex* target_block)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    void HeadersDirectFetchBlocks(CNode& pfrom, const Peer& peer, const CBlockIndex& last_header)
        EXCLUSIVE_LOCKS_REQUIRED(!cs_main);
    void ProcessBlockPayload(CNode& pfrom, Peer& peer, DataStream& vRecv) EXCLUSIVE_LOCKS_REQUIRED(!cs_main);
    void SubmitReceivedBlock(CNode& pfrom, const std::shared_ptr<const CBlock>& block, const uint256& hash,
                             bool force_processing, bool min_pow_checked) EXCLUSIVE_LOCKS_REQUIRED(!cs_main);
    /** Step of the send pass; true when the peer was disconnected. */
    bool CheckDownloadTimeouts(CNode& pto, PeerSyncState& state, std::chrono::microseconds now)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /** The background chain state while a snapshot's history is still being validated, else null. */
    const Chainstate* BackgroundChainstate() EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /** Step of the send pass: block requests into the getdata list. */
    void RequestBlocks(CNode& pto, const Peer& peer, PeerSyncState& state, bool sync_source, std::vector<CInv>& getdata,
                       std::chrono::microseconds now) EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    // --- compact block relay (net_processing_compact.cpp) ---
    void MaybeSetPeerAsAnnouncingHeaderAndIDs(NodeId nodeid) EXCLUSIVE_LOCKS_REQUIRED(cs_main, !m_peers_mutex);
    /** The "cmpctblock" message of a compact block. */
    static CSerializedNetMsg CompactBlockMessage(const CBlockHeaderAndShortTxIDs& cmpctblock);
    /** Whether received compact blocks can be rebuilt (and so may be asked for). */
    bool ReceivesCompactBlocks() const;
    /** Answers a compact-block request for a recent block. */
    void SendCompactBlock(CNode& pfrom, const std::shared_ptr<const CBlock>& block) EXCLUSIVE_LOCKS_REQUIRED(!m_recent_block_mutex);
    /** Announces a new block to a high-bandwidth peer in compact form. */
    void SendCompactAnnouncement(CNode& pto, const CBlockIndex& block) EXCLUSIVE_LOCKS_REQUIRED(cs_main, !m_recent_block_mutex);
    /** The "cmpctblock", "getblocktxn" and "blocktxn" handlers (net_processing_cmpctblock.cpp). */
    void ProcessCompactBlockPayload(CNode& pfrom, Peer& peer, DataStream& vRecv)
        EXCLUSIVE_LOCKS_REQUIRED(!cs_main, !m_peers_mutex, !m_presync_progress_mutex);
    void ProcessCompactBlockTxns(CNode& pfrom, Peer& peer, const BlockTransactions& block_transactions)
        EXCLUSIVE_LOCKS_REQUIRED(!cs_main, !m_peers_mutex);
    void ProcessGetBlockTxn(CNode& pfrom, Peer& peer, DataStream& vRecv) EXCLUSIVE_LOCKS_REQUIRED(!cs_main, !m_recent_block_mutex);
    void SendBlockTxn(CNode& pfrom, Peer& peer, const CBlock& block, const BlockTxnRequest& req);
    void ProcessBlockTxnPayload(CNode& pfrom, Peer& peer, DataStream& vRecv) EXCLUSIVE_LOCKS_REQUIRED(!cs_main, !m_peers_mutex);
    /** Acts on a reconstruction step that did not succeed (READ_INVALID or READ_FAILED). */
    void DropReconstruction(CNode& pfrom, Peer& peer, const uint256& hash, ReadStatus status, bool first_in_flight,
                            const std::string& invalid_text) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /** "getdata" for one block, with witness data when the peer offers it. */
    void RequestFullBlock(CNode& pfrom, const Peer& peer, const uint256& hash);
    bool IsBlockRequestedFromOutbound(const uint256& hash) const EXCLUSIVE_LOCKS_REQUIRED(cs_main, !m_peers_mutex);

    // --- punishment and eviction (net_processing_send.cpp) ---
    void Misbehaving(Peer& peer, const std::string& message);
    bool MaybeDiscourageAndDisconnect(CNode& pnode, Peer& peer);
    void MaybePunishNodeForBlock(NodeId nodeid, const BlockValidationState& state, bool via_compact_block,
                                 const std::string& message = "");
    /** Disconnects an outbound-type connection that sent an invalid block or header; others are tolerated.
     *  Nobody is discouraged on this path, and the score only appears in the log line. */
    static void HandleDoSPunishment(CConnman& connman, NodeId nodeid, int score, const std::string& what);
    void ConsiderEviction(CNode& pto, Peer& peer, std::chrono::seconds time_in_seconds) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    void EvictExtraOutboundPeers(std::chrono::seconds now) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    bool TipMayBeStale() EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    // --- send pass parts (net_processing_send.cpp) ---
    void MaybeSendPing(CNode& node_to, Peer& peer, std::chrono::microseconds now);
    void SendFeeFilterIfDue(CNode& pto, Peer& peer, std::chrono::microseconds now);
    void AnnounceBlocks(CNode& pto, Peer& peer, PeerSyncState& state)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main, !m_recent_block_mutex);
    bool PeerKnowsHeader(const PeerSyncState& state, const CBlockIndex* block) const EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    void ProcessPing(CNode& pfrom, DataStream& vRecv);
    void ProcessPong(CNode& pfrom, Peer& peer, DataStream& vRecv, std::chrono::microseconds time_received);
    void ProcessFeeFilter(CNode& pfrom, Peer& peer, DataStream& vRecv);

    // --- serving (net_processing_serve.cpp) ---
    void ProcessGetData(CNode& pfrom, Peer& peer, DataStream& vRecv, const std::atomic<bool>& interrupt)
        EXCLUSIVE_LOCKS_REQUIRED(!cs_main, !m_recent_block_mutex);
    void ServeGetDataQueue(CNode& pfrom, Peer& peer, const std::atomic<bool>& interrupt)
        EXCLUSIVE_LOCKS_REQUIRED(peer.m_getdata_mutex, !cs_main, !m_recent_block_mutex);
    void ProcessGetBlockData(CNode& pfrom, Peer& peer, const CInv& inv)
        EXCLUSIVE_LOCKS_REQUIRED(!cs_main, !m_recent_block_mutex);
    CTransactionRef FindTxToServe(const PeerTxRelay& tx_relay, const GenTxid& gtxid)
        EXCLUSIVE_LOCKS_REQUIRED(!m_recent_block_mutex);
    bool CanServeBlockRequest(const CBlockIndex& block) const EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    void ProcessGetBlocks(CNode& pfrom, Peer& peer, DataStream& vRecv) EXCLUSIVE_LOCKS_REQUIRED(!cs_main, !m_recent_block_mutex);
    void ProcessGetHeaders(CNode& pfrom, Peer& peer, DataStream& vRecv) EXCLUSIVE_LOCKS_REQUIRED(!cs_main);
    void ServeFilteredBlock(CNode& pfrom, Peer& peer, const CBlock& block, bool witness);
    bool PrepareBlockFilterRequest(CNode& node, Peer& peer, BlockFilterType filter_type, uint32_t start_height,
                                   const uint256& stop_hash, uint32_t max_height_diff, const CBlockIndex*& stop_index,
                                   BlockFilterIndex*& filter_index) EXCLUSIVE_LOCKS_REQUIRED(!cs_main);
    /** A compact filter request that passed the shared checks. */
    struct FilterRequest {
        uint8_t type_ser{0};
        BlockFilterType type{BlockFilterType::BASIC};
        uint32_t start_height{0};
        uint256 stop_hash;
        const CBlockIndex* stop_index{nullptr};
        BlockFilterIndex* index{nullptr};
    };
    std::optional<FilterRequest> ReadFilterRequest(CNode& node, Peer& peer, DataStream& vRecv, bool has_start,
                                                   uint32_t max_height_diff) EXCLUSIVE_LOCKS_REQUIRED(!cs_main);
    void ProcessGetCFilters(CNode& pfrom, Peer& peer, DataStream& vRecv) EXCLUSIVE_LOCKS_REQUIRED(!cs_main);
    void ProcessGetCFHeaders(CNode& pfrom, Peer& peer, DataStream& vRecv) EXCLUSIVE_LOCKS_REQUIRED(!cs_main);
    void ProcessGetCFCheckPt(CNode& pfrom, Peer& peer, DataStream& vRecv) EXCLUSIVE_LOCKS_REQUIRED(!cs_main);

    // --- transaction relay (net_processing_tx.cpp) ---
    /** An "inv": transaction and block items in one loop, in message order. */
    void ProcessInvMessage(CNode& pfrom, Peer& peer, DataStream& vRecv, const std::atomic<bool>& interrupt)
        EXCLUSIVE_LOCKS_REQUIRED(!cs_main, !m_tx_fetcher_mutex, !m_peers_mutex);
    void ProcessTxPayload(CNode& pfrom, Peer& peer, DataStream& vRecv) EXCLUSIVE_LOCKS_REQUIRED(!m_tx_fetcher_mutex, !m_peers_mutex);
    void ProcessNotFound(CNode& pfrom, DataStream& vRecv) EXCLUSIVE_LOCKS_REQUIRED(!m_tx_fetcher_mutex);
    void ProcessValidTx(NodeId nodeid, const CTransactionRef& tx, const std::list<CTransactionRef>& replaced)
        EXCLUSIVE_LOCKS_REQUIRED(m_tx_fetcher_mutex, !m_peers_mutex);
    std::optional<node::PackageToValidate> ProcessInvalidTx(NodeId nodeid, const CTransactionRef& tx,
                                                            const TxValidationState& state, bool first_time_failure)
        EXCLUSIVE_LOCKS_REQUIRED(m_tx_fetcher_mutex, !m_peers_mutex);
    void ProcessPackage(const node::PackageToValidate& package) EXCLUSIVE_LOCKS_REQUIRED(m_tx_fetcher_mutex, !m_peers_mutex);
    void HandlePackageResult(const node::PackageToValidate& package, const PackageMempoolAcceptResult& result)
        EXCLUSIVE_LOCKS_REQUIRED(m_tx_fetcher_mutex, !m_peers_mutex);
    /** Retries the peer's orphans until one is settled; true when one was. */
    bool ProcessOrphanTx(Peer& peer) EXCLUSIVE_LOCKS_REQUIRED(!m_tx_fetcher_mutex, !m_peers_mutex);
    bool HasOrphanWork(NodeId nodeid) EXCLUSIVE_LOCKS_REQUIRED(!m_tx_fetcher_mutex);
    void MarkTxKnown(Peer& peer, const uint256& hash);
    void KeepExtraTransaction(const CTransactionRef& tx, uint64_t estimate);
    void ReattemptInitialBroadcast(CScheduler& scheduler) EXCLUSIVE_LOCKS_REQUIRED(!m_peers_mutex);
    /** Runs ReattemptInitialBroadcast 10 to 15 minutes from now. */
    void ScheduleInitialBroadcastReattempt(CScheduler& scheduler);
    /** Download manager hooks of the peer's lifecycle. */
    void TxDownloadPeerAdded(NodeId nodeid) EXCLUSIVE_LOCKS_REQUIRED(!m_tx_fetcher_mutex);
    void TxDownloadPeerConnected(const CNode& node, const Peer& peer, bool preferred) EXCLUSIVE_LOCKS_REQUIRED(!m_tx_fetcher_mutex);
    /** The peer's announcements and orphans go, under cs_main so that nobody sees them outlive its
     *  sync state; with the last peer the manager must then hold nothing at all. */
    void TxDownloadPeerRemoved(NodeId nodeid) EXCLUSIVE_LOCKS_REQUIRED(cs_main, !m_tx_fetcher_mutex);
    void TxDownloadAssertEmpty() EXCLUSIVE_LOCKS_REQUIRED(cs_main, !m_tx_fetcher_mutex);
    void TxDownloadBlockConnected(const CBlock& block) EXCLUSIVE_LOCKS_REQUIRED(!m_tx_fetcher_mutex);
    /** Step of the send pass: transaction requests into the getdata list. */
    void RequestTransactions(CNode& pto, const Peer& peer, std::vector<CInv>& getdata, std::chrono::microseconds now)
        EXCLUSIVE_LOCKS_REQUIRED(!m_tx_fetcher_mutex);
    /** Step of the send pass: trickled transaction announcements and the "mempool" answer. */
    void AnnounceTransactions(CNode& pto, Peer& peer, std::vector<CInv>& inventory, std::chrono::microseconds now);
    void ProcessMempoolRequest(CNode& pfrom, Peer& peer);

    // --- address relay (net_processing_addr.cpp) ---
    void ProcessAddrMessage(CNode& pfrom, Peer& peer, const std::string& msg_type, DataStream& vRecv,
                            const std::atomic<bool>& interrupt) EXCLUSIVE_LOCKS_REQUIRED(!m_peers_mutex);
    void ProcessGetAddr(CNode& pfrom, Peer& peer);
    bool PeerCanReceiveAddress(const Peer& peer, const CAddress& addr) const;
    void QueueAddressForPeer(Peer& peer, const CAddress& addr);
    bool CheckAndMarkAddressKnown(Peer& peer, const CAddress& addr);
    void ForwardAddress(NodeId originator, const CAddress& addr, bool reachable) EXCLUSIVE_LOCKS_REQUIRED(!m_peers_mutex);
    /** Step of the send pass: the self-announcement and the queued addresses. */
    void SendQueuedAddresses(CNode& pto, Peer& peer, std::chrono::microseconds now);

    // --- connection bloom filters (net_processing_filter.cpp) ---
    void ProcessFilterLoad(CNode& pfrom, Peer& peer, DataStream& vRecv);
    void ProcessFilterAdd(CNode& pfrom, Peer& peer, DataStream& vRecv);
    void ProcessFilterClear(CNode& pfrom, Peer& peer);

    // --- members, in the order of the records ---
    FastRandomContext m_rng;
    FeeFilterQuantizer m_fee_rounder;
    const CChainParams& m_chainparams;
    CConnman& m_connman;
    AddrMan& m_addrman;
    BanMan* const m_banman;
    ChainstateManager& m_chainman;
    CTxMemPool& m_mempool;
    std::unique_ptr<TxReconciliationTracker> m_recon_tracker;
    std::atomic<int> m_tip_height{-1};
    std::atomic<std::chrono::seconds> m_tip_block_time{std::chrono::seconds{0}};
    std::chrono::seconds m_next_stale_tip_check GUARDED_BY(cs_main){0};
    node::Warnings& m_warnings;
    node::TimeOffsets m_outbound_clock_offsets;
    const Options m_opts;
    bool m_initial_sync_done GUARDED_BY(cs_main){false};

    /**
     * Taken last and held for no other lock: block validation looks peers up with cs_main and the
     * pool lock held, while a peer's announcement round reads the pool under that peer's inventory
     * lock.
     */
    mutable Mutex m_peers_mutex;
    std::map<NodeId, PeerRef> m_peers_by_id GUARDED_BY(m_peers_mutex);

    std::map<NodeId, PeerSyncState> m_sync_states GUARDED_BY(cs_main);
    int m_sync_started_count GUARDED_BY(cs_main){0};
    //! message thread
    uint256 m_pre_sync_inv_block;
    //! message thread
    std::map<uint64_t, std::chrono::microseconds> m_inbound_inv_timers;
    std::map<uint256, std::pair<NodeId, bool>> m_block_source GUARDED_BY(cs_main);
    std::atomic<int> m_wtxid_relay_peers{0};
    int m_outbound_peers_with_protect_from_disconnect GUARDED_BY(cs_main){0};
    int m_num_preferred_download_peers GUARDED_BY(cs_main){0};
    std::atomic<std::chrono::seconds> m_stall_timeout{BLOCK_STALLING_TIMEOUT_DEFAULT};

    Mutex m_recent_block_mutex;
    std::shared_ptr<const CBlock> m_recent_block GUARDED_BY(m_recent_block_mutex);
    uint256 m_recent_block_hash GUARDED_BY(m_recent_block_mutex);
    std::unique_ptr<const std::map<uint256, CTransactionRef>> m_recent_block_txs GUARDED_BY(m_recent_block_mutex);
    std::shared_ptr<const CBlockHeaderAndShortTxIDs> m_recent_compact_block GUARDED_BY(m_recent_block_mutex);

    Mutex m_presync_progress_mutex;
    std::map<NodeId, HeadersPresyncStats> m_presync_progress GUARDED_BY(m_presync_progress_mutex);
    NodeId m_presync_lead_peer GUARDED_BY(m_presync_progress_mutex){-1};
    std::atomic<bool> m_presync_report_due{false};

    int m_fast_announce_height GUARDED_BY(cs_main){0};
    std::multimap<uint256, std::pair<NodeId, std::list<InFlightBlock>::iterator>> mapBlocksInFlight GUARDED_BY(cs_main);
    std::atomic<std::chrono::seconds> m_tip_changed_time{std::chrono::seconds{0}};
    std::list<NodeId> m_compact_announcers GUARDED_BY(cs_main);
    int m_peers_downloading_from GUARDED_BY(cs_main){0};
    //! the same count, for readers without cs_main
    std::atomic<int> m_peers_downloading_from_atomic{0};

    //! tests: the commitment offset of new presync states, so that they know which heights commit
    std::optional<unsigned> m_presync_commitment_offset;

    //! keys of the per-message hash sets of the "inv" handler
    const SipSaltedHasher m_inv_hasher;
    AdaptiveMutex m_tx_fetcher_mutex;
    node::TxDownloadManager m_tx_fetcher GUARDED_BY(m_tx_fetcher_mutex);

    //! message thread: extra transactions kept for compact block reconstruction
    std::vector<CTransactionRef> m_extra_txs;
    size_t m_extra_txs_next{0};
    size_t m_extra_txs_bytes{0};

private:
    void SetPeersDownloadingFrom(int value) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
    {
        m_peers_downloading_from = value;
        m_peers_downloading_from_atomic = value;
    }
    friend class PeerManagerTestAccess;

public:
    void ChangePeersDownloadingFrom(int delta) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
    {
        SetPeersDownloadingFrom(m_peers_downloading_from + delta);
        assert(m_peers_downloading_from >= 0);
    }
};

/** Whether the peer offers only recent blocks (NODE_NETWORK_LIMITED without NODE_NETWORK). */
bool ServesOnlyRecentBlocks(ServiceFlagBits services);
/** Whether the peer offers blocks at all. */
bool ServesBlocks(ServiceFlagBits services);
/** Which outputs the P2PUBKEY_ONLY update mode of connection bloom filters adds. */
bool IsPayToPubKeyOrMultisig(const CScript& script);
/** The heap memory a transaction's contents take, as the extra-transaction ring counts it. */
uint64_t EstimateTxMemoryUsage(const CTransaction& tx);

#endif // VESSARO_NET_PROCESSING_IMPL_H
