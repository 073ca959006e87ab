// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The transaction side of the peer manager: announcements and their limits, "notfound", the
// extra-transaction ring, trickling with its limits and filters, re-announcement of local
// transactions.

#include <test/net_processing/peerman_fixture.h>

#include <consensus/amount.h>
#include <policy/feerate.h>
#include <scheduler.h>
#include <test/lib/pool_entry.h>
#include <test/net_processing/relay_test_util.h>
#include <test/util/log_capture.h>

#include <algorithm>

namespace {

using test::PeerManagerFixture;
using test::ReadInvs;

/** Every "inv" item pushed to the peer since the last call. */
std::vector<CInv> SentInvs(std::vector<test::SentMessage> sent)
{
    std::vector<CInv> all;
    for (const auto& msg : sent) {
        if (msg.type != "inv") continue;
        const auto invs{ReadInvs(msg)};
        all.insert(all.end(), invs.begin(), invs.end());
    }
    return all;
}

class TxRelayTest : public PeerManagerFixture
{
protected:
    explicit TxRelayTest(PeerManager::Options opts = DefaultOptions()) : PeerManagerFixture{{}, opts}
    {
        // Out of initial block download: the new tip is recent when it is connected.
        SetMockTime(int64_t{m_builder.Tip()->nTime} + 600 + 60);
        ExtendChain(1);
        LOCK(cs_main);
        m_builder.Chainman().UpdateIBDStatus();
    }

    size_t Scheduled(const CNode& node)
    {
        LOCK(m_impl->m_tx_fetcher_mutex);
        return m_impl->m_tx_fetcher.CountScheduled(node.m_id);
    }

    PeerTxRelay& Relay(const CNode& node) { return *Assert(m_impl->GetPeerRef(node.m_id)->GetRelayState()); }

    /** Puts a transaction into the pool without checks, paying `fee`. */
    CTransactionRef AddToPool(uint32_t n, CAmount fee, size_t script_len = 1)
    {
        const auto tx{MakeTx({COutPoint{Txid::FromUint256(FakeHash(n)), 0}}, 1, script_len)};
        test::AddToPoolUnchecked(*m_pool, m_builder.Active(), tx, fee, 1);
        return tx;
    }

    /** Moves the clock past every announcement timer and runs one send pass. */
    std::vector<CInv> TrickleNow(CNode& node)
    {
        (void)TakeSent(node);
        // Far beyond any announcement delay, well within the ping timeout.
        SetMockTime(GetTime<std::chrono::seconds>() + std::chrono::seconds{60});
        SendPass(node);
        return SentInvs(TakeSent(node));
    }
};

TEST_F(TxRelayTest, AnnouncementsCountOncePerKindInAMessage)
{
    // A peer relaying by txid: the plain and the witness-flagged txid form are one kind.
    CNode& txid_peer{ConnectPeer(ConnectionType::INBOUND)};
    const uint256 a{FakeHash(1)};
    Receive(txid_peer, "inv", std::vector<CInv>{{INV_TX, a}, {INV_TX, a}, {INV_TX | INV_WITNESS_FLAG, a}, {INV_WTX, FakeHash(2)}});
    // The wtxid item is not this peer's kind and is skipped.
    EXPECT_EQ(Scheduled(txid_peer), 1U);

    // A peer relaying by wtxid: plain txid items are skipped, the witness-flagged form is a txid
    // announcement, and the same hash as wtxid is a second announcement of another kind.
    CNode& wtxid_peer{AddPeer(ConnectionType::INBOUND)};
    ReceiveRaw(wtxid_peer, "version", VersionPayload(PROTOCOL_VERSION, NODE_NETWORK | NODE_WITNESS | NODE_BLAKE2B,
                                                     GetTime<std::chrono::seconds>().count(), 8, "/test:1/", 0));
    Receive(wtxid_peer, "wtxidrelay");
    Receive(wtxid_peer, "verack");
    const uint256 b{FakeHash(3)};
    const ScopedLogCategory net{VXLog::NET};
    LogCapture log;
    Receive(wtxid_peer, "inv", std::vector<CInv>{{INV_TX, FakeHash(4)}, {INV_WTX, b}, {INV_TX | INV_WITNESS_FLAG, b}});
    size_t handled{0};
    for (const std::string& line : log.Lines()) handled += line.find("got inv:") != std::string::npos && line.find(b.ToString()) != std::string::npos;
    EXPECT_EQ(handled, 2U);
    // The scheduler keeps one record per peer and hash, whatever its kind.
    EXPECT_EQ(Scheduled(wtxid_peer), 1U);
}

TEST_F(TxRelayTest, TransactionItemFromBlockRelayPeerEndsTheMessage)
{
    CNode& node{ConnectPeer(ConnectionType::BLOCK_RELAY)};
    Receive(node, "inv", std::vector<CInv>{{INV_TX, FakeHash(1)}, {INV_TX, FakeHash(2)}});
    EXPECT_TRUE(node.m_disconnect_requested);
    EXPECT_EQ(Scheduled(node), 0U);
}

TEST_F(TxRelayTest, TransactionItemFromBlockRelayPeerLeavesEarlierBlockItemsHandled)
{
    // One loop in message order: the block item before the offending transaction item is handled,
    // the one after it is not, and no header request follows the loop.
    CNode& node{ConnectPeer(ConnectionType::BLOCK_RELAY)};
    (void)TakeSent(node);
    const uint256 before{FakeHash(7)};
    const uint256 after{FakeHash(8)};
    const ScopedLogCategory net{VXLog::NET};
    LogCapture log;
    Receive(node, "inv", std::vector<CInv>{{INV_BLOCK, before}, {INV_TX, FakeHash(1)}, {INV_BLOCK, after}});
    EXPECT_TRUE(node.m_disconnect_requested);
    const auto logged{[&](const uint256& hash) {
        const std::string text{"got inv: " + CInv{INV_BLOCK, hash}.ToString() + "  new peer=" + std::to_string(node.m_id)};
        return std::ranges::any_of(log.Lines(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }};
    EXPECT_TRUE(logged(before));
    EXPECT_FALSE(logged(after));
    {
        LOCK(cs_main);
        EXPECT_EQ(Impl().State(node.m_id)->m_last_unknown_block_hash, before);
    }
    EXPECT_FALSE(FindSent(node, "getheaders"));
}

TEST_F(TxRelayTest, ForceRelayPeerResendingATransaction)
{
    CNode& force{ConnectPeer(ConnectionType::INBOUND, NODE_NETWORK | NODE_WITNESS | NODE_BLAKE2B,
                             NetPermissionFlags::ForceRelay)};
    CNode& other{ConnectPeer(ConnectionType::OUTBOUND_FULL_RELAY)};
    (void)TrickleNow(force);
    (void)TrickleNow(other);
    const auto queued{[&](CNode& node, const uint256& hash) {
        LOCK(Relay(node).m_inventory_mutex);
        return Relay(node).m_txs_to_announce.contains(hash);
    }};

    // Already in the pool: one info line and a fresh relay, to every peer but the sender.
    const auto pooled{AddToPool(1, 1000)};
    {
        LogCapture log;
        Receive(force, "tx", TX_WITH_WITNESS(*pooled));
        const std::string text{tinyformat::formatString("Force relaying tx %s (wtxid=%s) from peer=%d", pooled->GetHash().ToString(),
                                         pooled->GetWitnessTxid().ToString(), force.m_id)};
        EXPECT_EQ(std::ranges::count_if(log.Lines(), [&](const std::string& l) { return l.find(text) != std::string::npos; }), 1);
    }
    EXPECT_TRUE(queued(other, pooled->GetHash().ToUint256()));
    EXPECT_FALSE(queued(force, pooled->GetHash().ToUint256()));

    // Rejected before and not in the pool: not validated again and not relayed.
    const auto invalid{MakeTx({COutPoint{}}, 1, 2)};
    Receive(force, "tx", TX_WITH_WITNESS(*invalid));
    ASSERT_FALSE(m_pool->exists(GenTxid::Txid(invalid->GetHash().ToUint256())));
    LogCapture log;
    Receive(force, "tx", TX_WITH_WITNESS(*invalid));
    const std::string text{tinyformat::formatString("Not relaying non-mempool transaction %s (wtxid=%s) from forcerelay peer=%d",
                                     invalid->GetHash().ToString(), invalid->GetWitnessTxid().ToString(), force.m_id)};
    EXPECT_TRUE(std::ranges::any_of(log.Lines(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    EXPECT_FALSE(queued(other, invalid->GetHash().ToUint256()));
}

TEST_F(TxRelayTest, InvSizeLimit)
{
    CNode& node{ConnectPeer(ConnectionType::INBOUND)};
    std::vector<CInv> invs;
    for (uint32_t i = 0; i < 50'000; ++i) invs.emplace_back(INV_TX, FakeHash(i));
    Receive(node, "inv", invs);
    EXPECT_FALSE(Discouraged(node));
    // Announcements beyond the per-peer limit are dropped.
    EXPECT_EQ(Scheduled(node), 5000U);
    invs.emplace_back(INV_TX, FakeHash(60'000));
    Receive(node, "inv", invs);
    EXPECT_TRUE(Discouraged(node));
}

TEST_F(TxRelayTest, NotFoundLimit)
{
    for (const size_t size : {5016U, 5017U}) {
        CNode& node{ConnectPeer(ConnectionType::OUTBOUND_FULL_RELAY)};
        const uint256 hash{FakeHash(static_cast<uint32_t>(size))};
        Receive(node, "inv", std::vector<CInv>{{INV_TX, hash}});
        ASSERT_EQ(Scheduled(node), 1U);
        std::vector<CInv> notfound(size, CInv{INV_BLOCK, FakeHash(9)});
        notfound[0] = CInv{INV_TX, hash};
        Receive(node, "notfound", notfound);
        // The only announcer answered: the hash is forgotten. Too long a message changes nothing.
        EXPECT_EQ(Scheduled(node), size == 5016 ? 0U : 1U) << size;
    }
}

/** Ring entries all of one shape, so of one estimate. */
CTransactionRef RingTx(uint32_t n) { return MakeTx({COutPoint{}}, 1, 1, 0, n); }

class ExtraRingTest : public TxRelayTest
{
protected:
    static uint64_t Estimate() { return EstimateTxMemoryUsage(*RingTx(0)); }
    static PeerManager::Options RingOptions()
    {
        PeerManager::Options opts{DefaultOptions()};
        opts.extra_txs_limit = 3;
        opts.extra_txs_byte_limit = 3 * Estimate();
        return opts;
    }
    ExtraRingTest() : TxRelayTest{RingOptions()} {}
};

TEST_F(ExtraRingTest, CountAndByteLimits)
{
    const uint64_t estimate{Estimate()};
    ASSERT_GT(estimate, 0U);
    auto& impl{*m_impl};
    for (uint32_t i = 0; i < 5; ++i) impl.KeepExtraTransaction(RingTx(i), estimate);
    // Count limit: the last three, the oldest overwritten.
    ASSERT_EQ(impl.m_extra_txs.size(), 3U);
    EXPECT_EQ(impl.m_extra_txs_bytes, 3 * estimate);
    std::set<uint32_t> locktimes;
    for (const auto& tx : impl.m_extra_txs) locktimes.insert(tx->nLockTime);
    EXPECT_EQ(locktimes, (std::set<uint32_t>{2, 3, 4}));
    // Byte limit: a larger entry pushes out as many of the oldest as needed.
    const auto larger{MakeTx({COutPoint{}}, 1, 200)};
    const uint64_t larger_estimate{EstimateTxMemoryUsage(*larger)};
    ASSERT_GT(larger_estimate, estimate);
    ASSERT_LE(larger_estimate, 3 * estimate);
    impl.KeepExtraTransaction(larger, larger_estimate);
    EXPECT_LE(impl.m_extra_txs_bytes, 3 * estimate);
    EXPECT_TRUE(std::find(impl.m_extra_txs.begin(), impl.m_extra_txs.end(), larger) != impl.m_extra_txs.end());
    // One above the byte limit empties the ring, itself included.
    const auto huge{MakeTx({COutPoint{}}, 1, 1000)};
    ASSERT_GT(EstimateTxMemoryUsage(*huge), 3 * estimate);
    impl.KeepExtraTransaction(huge, EstimateTxMemoryUsage(*huge));
    EXPECT_EQ(impl.m_extra_txs_bytes, 0U);
    EXPECT_TRUE(std::all_of(impl.m_extra_txs.begin(), impl.m_extra_txs.end(), [](const auto& tx) { return !tx; }));
}

TEST_F(TxRelayTest, EstimateCountsArraysScriptsAndWitness)
{
    // Nothing allocated: nothing counted.
    EXPECT_EQ(EstimateTxMemoryUsage(CTransaction{CMutableTransaction{}}), 0U);
    // A script of 36 bytes lives inside the script object; 37 bytes allocate.
    const auto inline_script{MakeTx({COutPoint{}}, 1, 36)};
    const auto heap_script{MakeTx({COutPoint{}}, 1, 37)};
    EXPECT_EQ(EstimateTxMemoryUsage(*heap_script) - EstimateTxMemoryUsage(*inline_script),
              ((heap_script->vout[0].scriptPubKey.capacity() + 31) / 16) * 16);
    // A witness item of 100 bytes: the stack array and the item.
    const auto witness{MakeTx({COutPoint{}}, 1, 1, 100)};
    const auto plain{MakeTx({COutPoint{}}, 1, 1)};
    EXPECT_EQ(EstimateTxMemoryUsage(*witness) - EstimateTxMemoryUsage(*plain),
              ((sizeof(std::vector<unsigned char>) + 31) / 16) * 16 + ((100 + 31) / 16) * 16);
}

TEST_F(TxRelayTest, TrickleLimitAndFilters)
{
    CNode& node{ConnectPeer(ConnectionType::OUTBOUND_FULL_RELAY)};
    (void)TrickleNow(node); // starts the peer's timer; relay only queues for peers that have one
    std::vector<CTransactionRef> txs;
    for (uint32_t i = 0; i < 2500; ++i) {
        txs.push_back(AddToPool(i, 1000));
        m_impl->RelayTransaction(txs.back()->GetHash(), txs.back()->GetWitnessTxid());
    }
    // 70 + 5 per full thousand queued.
    EXPECT_EQ(TrickleNow(node).size(), 80U);
    {
        LOCK(Relay(node).m_inventory_mutex);
        EXPECT_EQ(Relay(node).m_txs_to_announce.size(), 2420U);
    }
    // The highest fee filter the peer may set, and a large transaction: nothing is announced and
    // the comparison of fees does not overflow.
    Receive(node, "feefilter", CAmount{2'100'000'000'000'000});
    const auto large{AddToPool(90'000, 50'000, 90'000)};
    {
        LOCK(Relay(node).m_inventory_mutex);
        Relay(node).m_txs_to_announce.clear();
    }
    m_impl->RelayTransaction(large->GetHash(), large->GetWitnessTxid());
    EXPECT_TRUE(TrickleNow(node).empty());
}

TEST_F(TxRelayTest, NobanPeerTricklesEveryPass)
{
    // A no-ban peer's queue goes out on the next pass, whatever its timer says.
    CNode& noban{ConnectPeer(ConnectionType::INBOUND, NODE_NETWORK | NODE_WITNESS | NODE_BLAKE2B, NetPermissionFlags::NoBan)};
    SendPass(noban);
    const auto tx{AddToPool(1, 1000)};
    m_impl->RelayTransaction(tx->GetHash(), tx->GetWitnessTxid());
    (void)TakeSent(noban);
    SendPass(noban);
    EXPECT_EQ(SentInvs(TakeSent(noban)).size(), 1U);
}

TEST_F(TxRelayTest, MempoolAnswerInFullMessages)
{
    // The answer has no count limit and is sent in messages of at most 50,000 entries; the
    // pool here is small, so one message carries it, with every fee-paying entry once.
    CNode& node{ConnectPeer(ConnectionType::INBOUND, NODE_NETWORK | NODE_WITNESS | NODE_BLAKE2B, NetPermissionFlags::Mempool)};
    (void)TrickleNow(node);
    for (uint32_t i = 0; i < 30; ++i) AddToPool(i, 1000);
    Receive(node, "mempool");
    const auto invs{TrickleNow(node)};
    EXPECT_EQ(invs.size(), 30U);
    // Without bloom service and without the permission the request ends the connection.
    CNode& other{ConnectPeer(ConnectionType::INBOUND)};
    Receive(other, "mempool");
    EXPECT_TRUE(other.m_disconnect_requested);
}

TEST_F(TxRelayTest, MempoolRequestPastTheUploadTarget)
{
    // This node offers bloom filters, so only the upload target stands in the way.
    constexpr uint64_t OFFERED{NODE_NETWORK | NODE_WITNESS | NODE_BLAKE2B | NODE_BLOOM};
    constexpr uint64_t SERVICES{NODE_NETWORK | NODE_WITNESS | NODE_BLAKE2B};
    const auto connect{[&](NetPermissionFlags permissions) -> CNode& {
        CNode& node{ConnectPeer(ConnectionType::INBOUND, SERVICES, permissions, PROTOCOL_VERSION, "", OFFERED)};
        (void)TrickleNow(node);
        return node;
    }};
    const auto requested{[&](CNode& node) {
        LOCK(Relay(node).m_inventory_mutex);
        return Relay(node).m_mempool_requested;
    }};
    m_connman_opts.m_upload_target = 1'000'000;
    m_connman->ApplyOptions(m_connman_opts);
    CNode& before{connect(NetPermissionFlags::None)};
    Receive(before, "mempool");
    EXPECT_TRUE(requested(before));
    EXPECT_FALSE(before.m_disconnect_requested);

    m_connman->CountBytesSent(1'000'000);
    ASSERT_TRUE(m_connman->IsUploadTargetReached(/*historical=*/false));
    const ScopedLogCategory net{VXLog::LogFlags::NET};
    CNode& plain{connect(NetPermissionFlags::None)};
    {
        LogCapture log;
        Receive(plain, "mempool");
        EXPECT_TRUE(log.Contains("mempool request with bandwidth limit reached, "));
    }
    EXPECT_TRUE(plain.m_disconnect_requested);
    EXPECT_FALSE(requested(plain));
    // A no-ban peer is ignored; the mempool permission passes the limit.
    CNode& noban{connect(NetPermissionFlags::NoBan)};
    Receive(noban, "mempool");
    EXPECT_FALSE(noban.m_disconnect_requested);
    EXPECT_FALSE(requested(noban));
    CNode& permitted{connect(NetPermissionFlags::Mempool)};
    Receive(permitted, "mempool");
    EXPECT_FALSE(permitted.m_disconnect_requested);
    EXPECT_TRUE(requested(permitted));
}

TEST_F(TxRelayTest, InboundPeersOfOneNetworkShareTheAnnouncementTime)
{
    // The test connections all have the same network key.
    CNode& first{ConnectPeer(ConnectionType::INBOUND)};
    CNode& second{ConnectPeer(ConnectionType::INBOUND)};
    CNode& outbound{ConnectPeer(ConnectionType::OUTBOUND_FULL_RELAY)};
    const auto next{[&](CNode& node) {
        LOCK(Relay(node).m_inventory_mutex);
        return Relay(node).m_next_inv_time;
    }};
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        SetMockTime(GetTime<std::chrono::seconds>() + std::chrono::seconds{60});
        const auto now{GetTime<std::chrono::microseconds>()};
        SendPass(first);
        // The second peer's own timer is due as well, and it takes the time the first one set.
        SendPass(second);
        SendPass(outbound);
        EXPECT_GE(next(first), now);
        EXPECT_EQ(next(second), next(first));
        EXPECT_NE(next(outbound), next(first));
        AnswerPing(first);
        AnswerPing(second);
        AnswerPing(outbound);
    }
}

TEST_F(TxRelayTest, PeerThatStopsRelayingLosesItsQueue)
{
    CNode& node{ConnectPeer(ConnectionType::OUTBOUND_FULL_RELAY)};
    (void)TrickleNow(node);
    for (uint32_t i = 0; i < 10; ++i) {
        const auto tx{AddToPool(i, 1000)};
        m_impl->RelayTransaction(tx->GetHash(), tx->GetWitnessTxid());
    }
    {
        LOCK(Relay(node).m_inventory_mutex);
        ASSERT_EQ(Relay(node).m_txs_to_announce.size(), 10U);
    }
    WITH_LOCK(Relay(node).m_filter_mutex, Relay(node).m_relays_txs = false);
    EXPECT_TRUE(TrickleNow(node).empty());
    LOCK(Relay(node).m_inventory_mutex);
    EXPECT_TRUE(Relay(node).m_txs_to_announce.empty());
}

TEST_F(TxRelayTest, ReattemptDropsTransactionsGoneFromThePool)
{
    const auto kept{AddToPool(1, 1000)};
    const Txid gone{Txid::FromUint256(FakeHash(77))};
    m_pool->MarkUnbroadcast(kept->GetHash());
    m_pool->MarkUnbroadcast(gone);
    CScheduler scheduler;
    m_impl->ReattemptInitialBroadcast(scheduler);
    EXPECT_EQ(m_pool->GetUnbroadcastTxs(), (std::set<Txid>{kept->GetHash()}));
}

} // namespace
