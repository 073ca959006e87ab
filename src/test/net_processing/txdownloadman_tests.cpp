// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <node/txdownloadman.h>

#include <chainparams.h>
#include <consensus/validation.h>
#include <logging.h>
#include <policy/packages.h>
#include <random.h>
#include <test/lib/chain_builder.h>
#include <test/lib/pool_entry.h>
#include <test/lib/scoped_chain.h>
#include <test/net_processing/relay_test_util.h>
#include <test/util/log_capture.h>
#include <txmempool.h>
#include <util/time.h>

#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;
using node::PackageToValidate;
using node::RejectedTxTodo;
using node::TxDownloadManager;
using node::TxPeerConnectionInfo;

namespace {

// Drives a transaction download manager directly, with no connections and no validation behind it.
// Tests register peer ids, feed in announcements, verdicts, blocks or tip changes, and read back
// what is scheduled, requested, kept as an orphan or refused. A verdict is just a result code
// passed to MempoolRejectedTx, so a test decides the outcome and the transaction itself need not
// deserve it. A peer has to be connected before its announcements are scheduled. Announcements and
// request calls carry their own time, while requests for the parents of an orphan start from the
// mocked node clock, which stands at T0.
constexpr int64_t T0{1'700'000'000};

// Builds a failed validation state. The manager is steered by the result code; the reason text is
// the same in all tests.
TxValidationState Rejected(TxValidationResult result)
{
    TxValidationState state;
    state.Invalid(result, "test");
    return state;
}

// An output of a made-up parent that is not in the pool. The same n with another index names the
// same parent, so Out(7) and Out(7, 1) are two inputs but one missing transaction.
COutPoint Out(uint32_t n, uint32_t index = 0) { return COutPoint{Txid::FromUint256(FakeHash(n)), index}; }

// The two kinds compare as different even when the transaction has no witness and both therefore
// hold the same hash value. The tests rely on this to tell a request by txid from one by wtxid.
GenTxid Wtx(const CTransactionRef& tx) { return GenTxid::Wtxid(tx->GetWitnessTxid().ToUint256()); }
GenTxid Tx(const CTransactionRef& tx) { return GenTxid::Txid(tx->GetHash().ToUint256()); }

class TxDownloadManagerTest : public ::testing::Test
{
protected:
    // Members are built in this order and destroyed in reverse, so the chain is chosen before the
    // pool and the manager exist, and the manager goes before the pool and the random source it
    // was built from.
    const ScopedChain m_selected_chain{ChainKind::REGTEST};
    // Also called by hand inside loops, where it replaces the pool and the manager so that peers,
    // announcements and filters of one round do not reach the next. The random source is not reset
    // and continues its sequence.
    void SetUp() override
    {
        SetMockTime(T0);
        kernel::MemPoolOptions opts;
        bilingual_str error;
        m_pool = std::make_unique<CTxMemPool>(opts, error);
        m_txdm = std::make_unique<TxDownloadManager>(node::TxDownloadSettings{*m_pool, m_rng, 100, true});
    }
    // Zero ends the mocking, so the fixed time does not leak into other tests of the same process.
    void TearDown() override { SetMockTime(0); }

    /** When the announcement becomes requestable: the first whole second at which it is returned. */
    std::optional<std::chrono::seconds> RequestDelay(NodeId peer, const GenTxid& gtxid, std::chrono::microseconds start)
    {
        // The query is not free of effects: a returned announcement becomes a request in flight,
        // so a second search for the same hash would not find it at once. Steps run from 0 to 10 s
        // inclusive. If nothing turns up the result is empty, which compares unequal to any
        // expected delay.
        for (std::chrono::seconds d{0}; d <= 10s; ++d) {
            const auto got{m_txdm->GetRequestsToSend(peer, start + d)};
            if (std::find(got.begin(), got.end(), gtxid) != got.end()) return d;
        }
        return std::nullopt;
    }

    FastRandomContext m_rng{true};
    std::unique_ptr<CTxMemPool> m_pool;
    std::unique_ptr<TxDownloadManager> m_txdm;
};

TEST_F(TxDownloadManagerTest, AnnouncementDelays)
{
    // The expected delay is a sum of 2 s steps: one for a peer that is not preferred, one for a
    // txid announcement while some peer relays by wtxid, one for a peer with too many requests in
    // flight. All three together give 6 s.
    struct Case {
        bool preferred;
        bool wtxid_announcement;
        bool overloaded;
        std::chrono::seconds delay;
    };
    // Peer 0 relays by wtxid, so txid announcements wait 2 s.
    const std::vector<Case> cases{
        {true, true, false, 0s},
        {true, false, false, 2s},
        {false, false, false, 4s},
        {false, false, true, 6s},
        {false, true, false, 2s},
    };
    for (const Case& c : cases) {
        SetUp();
        m_txdm->OnPeerConnected(0, TxPeerConnectionInfo{false, false, true});
        // The last flag is false, so this peer does not count as a wtxid relayer. Peer 0 alone
        // causes the txid delay.
        m_txdm->OnPeerConnected(1, TxPeerConnectionInfo{c.preferred, false, false});
        std::chrono::microseconds now{1000s};
        if (c.overloaded) {
            // Overload is counted in requests in flight, not in announcements, so the 100 hashes
            // must really be requested. Asking 10 s later gets past the 2 s wait of a peer that is
            // not preferred. The clock then moves to 1010 s, and the search that follows ends at
            // 1020 s, before the 60 s timeout could free any of them.
            for (uint32_t i = 0; i < 100; ++i) m_txdm->ProcessAnnouncement(1, GenTxid::Wtxid(FakeHash(1000 + i)), now);
            ASSERT_EQ(m_txdm->GetRequestsToSend(1, now + 10s).size(), 100U);
            now += 10s;
        }
        const GenTxid g{c.wtxid_announcement ? GenTxid::Wtxid(FakeHash(1)) : GenTxid::Txid(FakeHash(1))};
        // False means the hash was not known yet, so the announcement went on to be scheduled.
        EXPECT_FALSE(m_txdm->ProcessAnnouncement(1, g, now));
        // The three flags are printed without separators: 001 is the overloaded case.
        EXPECT_EQ(RequestDelay(1, g, now), c.delay) << c.preferred << c.wtxid_announcement << c.overloaded;
    }
}

TEST_F(TxDownloadManagerTest, PerPeerAnnouncementCap)
{
    for (const bool relay_permission : {false, true}) {
        SetUp();
        m_txdm->OnPeerConnected(1, TxPeerConnectionInfo{true, relay_permission, true});
        // Hashes 0 to 4998 make 4999 entries, one short of the cap. Hash 5000 fills the last
        // place, and hash 5001 is the first that depends on the relay permission.
        for (uint32_t i = 0; i < 4999; ++i) m_txdm->ProcessAnnouncement(1, GenTxid::Wtxid(FakeHash(i)), 0s);
        m_txdm->ProcessAnnouncement(1, GenTxid::Wtxid(FakeHash(5000)), 0s);
        EXPECT_EQ(m_txdm->CountScheduled(1), 5000U);
        m_txdm->ProcessAnnouncement(1, GenTxid::Wtxid(FakeHash(5001)), 0s);
        EXPECT_EQ(m_txdm->CountScheduled(1), relay_permission ? 5001U : 5000U);
    }
}

TEST_F(TxDownloadManagerTest, UnregisteredPeerIsNotScheduled)
{
    // The return value says whether the hash is known, not whether it was scheduled. An
    // unregistered peer therefore also gets false, and the count has to show that nothing was
    // stored.
    EXPECT_FALSE(m_txdm->ProcessAnnouncement(9, GenTxid::Wtxid(FakeHash(1)), 0s));
    EXPECT_EQ(m_txdm->CountScheduled(9), 0U);
    m_txdm->AssertEmpty();
}

TEST_F(TxDownloadManagerTest, OrphanResolutionRespectsTheCap)
{
    // 4998 announcements plus 3 missing parents exceed 5000; plus 2 do not.
    for (const uint32_t n_parents : {3U, 2U}) {
        SetUp();
        m_txdm->OnPeerConnected(1, TxPeerConnectionInfo{true, false, true});
        for (uint32_t i = 0; i < 4998; ++i) m_txdm->ProcessAnnouncement(1, GenTxid::Wtxid(FakeHash(i)), 0s);
        std::vector<COutPoint> ins;
        // Numbers from 9000 keep the parents apart from the announced hashes 0 to 4997. A shared
        // hash would not add a new entry and would spoil the sum.
        for (uint32_t p = 0; p < n_parents; ++p) ins.push_back(Out(9000 + p));
        const auto orphan{MakeTx(ins)};
        // The last argument marks a first failure, as opposed to a retry or a package member.
        const RejectedTxTodo outcome{m_txdm->MempoolRejectedTx(orphan, Rejected(TxValidationResult::TX_INPUTS_MISSING), 1, true)};
        EXPECT_EQ(outcome.m_missing_parents.size(), n_parents);
        // The cap is applied to the parents as a whole. With three of them, 4998 + 3 = 5001 is too
        // many, so not even the two that would fit are scheduled and the orphan is not kept,
        // although the missing parents are still reported.
        EXPECT_EQ(m_txdm->OrphanCount(), n_parents == 2 ? 1U : 0U);
        EXPECT_EQ(m_txdm->CountScheduled(1), n_parents == 2 ? 5000U : 4998U);
    }
}

TEST_F(TxDownloadManagerTest, KnownTransactionIsForgottenInsteadOfRequested)
{
    test::ChainBuilder chain;
    m_txdm->OnPeerConnected(1, TxPeerConnectionInfo{true, false, true});
    COutPoint coin;
    {
        LOCK(cs_main);
        coin = chain.AddCoin(100'000, test::TrueScript());
    }
    const auto tx{test::Spend({coin}, {90'000})};
    // The order matters: the announcement has to come before the pool entry, or it would be
    // refused on arrival and the later check, made when requests are collected, would not be
    // reached.
    m_txdm->ProcessAnnouncement(1, Wtx(tx), 0s);
    // The fee matches the spend: 100,000 in and 90,000 out leave 10,000.
    test::AddToPoolUnchecked(*m_pool, chain.Active(), tx, 10'000, 1);
    EXPECT_TRUE(m_txdm->GetRequestsToSend(1, 1s).empty());
    EXPECT_EQ(m_txdm->CountScheduled(1), 0U);
    // Announcing it again finds it known.
    EXPECT_TRUE(m_txdm->ProcessAnnouncement(1, Wtx(tx), 1s));
}

TEST_F(TxDownloadManagerTest, UnansweredRequestTimesOut)
{
    LogCapture log;
    // The timeout message belongs to this category and is not logged unless it is switched on.
    const ScopedLogCategory net{VXLog::NET};
    m_txdm->OnPeerConnected(1, TxPeerConnectionInfo{true, false, true});
    m_txdm->OnPeerConnected(2, TxPeerConnectionInfo{false, false, true});
    const GenTxid g{GenTxid::Wtxid(FakeHash(5))};
    m_txdm->ProcessAnnouncement(1, g, 0s);
    m_txdm->ProcessAnnouncement(2, g, 0s);
    EXPECT_EQ(m_txdm->GetRequestsToSend(1, 0s), std::vector{g});
    // Peer 2 has been past its own 2 s delay for long, but a hash is asked of one peer at a time,
    // so it waits while the request to peer 1 is in flight.
    EXPECT_TRUE(m_txdm->GetRequestsToSend(2, 59s).empty());
    // The expiry is noticed by a call for any peer.
    EXPECT_EQ(m_txdm->GetRequestsToSend(2, 60s), std::vector{g});
    EXPECT_TRUE(log.Contains("timeout of inflight wtx " + FakeHash(5).ToString() + " from peer=1"));
}

TEST_F(TxDownloadManagerTest, RejectFiltersResetOnTipChange)
{
    m_txdm->OnPeerConnected(1, TxPeerConnectionInfo{true, false, true});
    // The last argument adds a 20-byte witness, so txid and wtxid differ. The txid must stay
    // usable, because another copy with the same txid and a different witness could still be
    // valid.
    const auto tx{MakeTx({Out(1)}, 1, 1, 20)};
    const RejectedTxTodo outcome{m_txdm->MempoolRejectedTx(tx, Rejected(TxValidationResult::TX_CONSENSUS), 1, true)};
    EXPECT_TRUE(outcome.m_add_to_extra_txs);
    EXPECT_TRUE(m_txdm->ProcessAnnouncement(1, Wtx(tx), 0s));
    // Only the wtxid of a witness transaction is remembered.
    EXPECT_FALSE(m_txdm->IsTxKnown(Tx(tx), false));
    EXPECT_FALSE(m_txdm->ReceivedTx(1, tx).first);
    // What was invalid on the old tip may be valid on the new one, so the rejections are dropped
    // and the same transaction is both scheduled and validated again.
    m_txdm->OnActiveTipChange();
    EXPECT_FALSE(m_txdm->ProcessAnnouncement(1, Wtx(tx), 0s));
    EXPECT_TRUE(m_txdm->ReceivedTx(1, tx).first);
}

TEST_F(TxDownloadManagerTest, NonstandardInputsRejectBothHashes)
{
    // The spent outputs are fixed by the txid, so no other witness can cure nonstandard inputs and
    // the txid can be refused too. The plain transaction covers the case where both hashes are
    // equal.
    const auto witness_tx{MakeTx({Out(1)}, 1, 1, 20)};
    const auto plain_tx{MakeTx({Out(2)})};
    for (const auto& tx : {witness_tx, plain_tx}) {
        m_txdm->MempoolRejectedTx(tx, Rejected(TxValidationResult::TX_INPUTS_NONSTANDARD), 1, true);
        EXPECT_TRUE(m_txdm->IsTxKnown(Tx(tx), false));
        EXPECT_TRUE(m_txdm->IsTxKnown(Wtx(tx), false));
    }
}

TEST_F(TxDownloadManagerTest, WitnessStrippedLeavesNoTrace)
{
    m_txdm->OnPeerConnected(1, TxPeerConnectionInfo{true, false, true});
    m_txdm->OnPeerConnected(2, TxPeerConnectionInfo{true, false, true});
    const auto tx{MakeTx({Out(1)}, 1, 1, 20)};
    m_txdm->ProcessAnnouncement(2, Wtx(tx), 0s);
    // The verdict concerns this copy, not the transaction. Remembering either hash could block the
    // complete copy from another peer, so the announcement of peer 2 must survive and be requested
    // right away.
    const RejectedTxTodo outcome{m_txdm->MempoolRejectedTx(tx, Rejected(TxValidationResult::TX_WITNESS_STRIPPED), 1, true)};
    EXPECT_FALSE(outcome.m_add_to_extra_txs);
    EXPECT_FALSE(m_txdm->IsTxKnown(Wtx(tx), true));
    EXPECT_FALSE(m_txdm->IsTxKnown(Tx(tx), true));
    EXPECT_EQ(m_txdm->GetRequestsToSend(2, 0s), std::vector{Wtx(tx)});
}

TEST_F(TxDownloadManagerTest, ReconsiderableParentComesBackAsPackage)
{
    m_txdm->OnPeerConnected(1, TxPeerConnectionInfo{true, false, true});
    m_txdm->OnPeerConnected(2, TxPeerConnectionInfo{true, false, true});
    // Two outputs, of which the child spends the first.
    const auto parent{MakeTx({Out(1)}, 2)};
    const auto child{MakeTx({COutPoint{parent->GetHash(), 0}})};

    // A low-fee parent first: nothing to pair it with yet.
    RejectedTxTodo outcome{m_txdm->MempoolRejectedTx(parent, Rejected(TxValidationResult::TX_FEE_RECONSIDERABLE), 1, true)};
    EXPECT_FALSE(outcome.m_package_to_try);
    // The second argument decides whether rejections that may be reconsidered count as known. They
    // do when asking whether to download, and do not when asking whether the transaction is beyond
    // hope, since a child may still pay for it.
    EXPECT_TRUE(m_txdm->IsTxKnown(Wtx(parent), true));
    EXPECT_FALSE(m_txdm->IsTxKnown(Wtx(parent), false));

    // The child is an orphan whose only missing parent is the reconsiderable one: kept.
    outcome = m_txdm->MempoolRejectedTx(child, Rejected(TxValidationResult::TX_INPUTS_MISSING), 1, true);
    EXPECT_EQ(outcome.m_missing_parents, std::vector{parent->GetHash()});
    EXPECT_EQ(m_txdm->OrphanCount(), 1U);

    // The parent arriving again from the child's sender is not validated alone but as a package.
    auto [validate, package] = m_txdm->ReceivedTx(1, parent);
    EXPECT_FALSE(validate);
    ASSERT_TRUE(package);
    // Parent first, child last, with the sender of each at the same position. Both are peer 1,
    // because the search pairs the parent with orphans from the peer that sent it.
    EXPECT_EQ(package->m_package, (std::vector{parent, child}));
    EXPECT_EQ(package->m_sender_ids, (std::vector<NodeId>{1, 1}));
    EXPECT_EQ(package->Describe(), "parent " + parent->GetHash().ToString() + " (wtxid=" +
                                       parent->GetWitnessTxid().ToString() + ", sender=1) + child " +
                                       child->GetHash().ToString() + " (wtxid=" + child->GetWitnessTxid().ToString() +
                                       ", sender=1)");
    // From another peer: no child of its own.
    EXPECT_FALSE(m_txdm->ReceivedTx(2, parent).second);
    // A rejected package is not offered again.
    m_txdm->OnPackageRejected(package->m_package);
    // The child is still paired with this parent by its input, so it is the remembered package
    // that stops the same pair from being tried without end.
    EXPECT_FALSE(m_txdm->ReceivedTx(1, parent).second);
}

TEST_F(TxDownloadManagerTest, ReconsiderableRejectFindsStoredChild)
{
    m_txdm->OnPeerConnected(1, TxPeerConnectionInfo{true, false, true});
    const auto parent{MakeTx({Out(1)}, 2)};
    const auto child{MakeTx({COutPoint{parent->GetHash(), 1}})};
    // The reverse order of arrival: the child waits as an orphan, and the package comes from the
    // rejection of the parent instead of from receiving it again.
    m_txdm->MempoolRejectedTx(child, Rejected(TxValidationResult::TX_INPUTS_MISSING), 1, true);
    RejectedTxTodo outcome{m_txdm->MempoolRejectedTx(parent, Rejected(TxValidationResult::TX_FEE_RECONSIDERABLE), 1, true)};
    ASSERT_TRUE(outcome.m_package_to_try);
    EXPECT_EQ(outcome.m_package_to_try->m_package.back(), child);
    // Not a first-time failure (it came from a package): no package search.
    outcome = m_txdm->MempoolRejectedTx(parent, Rejected(TxValidationResult::TX_FEE_RECONSIDERABLE), 1, false);
    EXPECT_FALSE(outcome.m_package_to_try);
    EXPECT_FALSE(outcome.m_add_to_extra_txs);
}

TEST_F(TxDownloadManagerTest, OrphanWithTwoReconsiderableParents)
{
    test::ChainBuilder chain;
    m_txdm->OnPeerConnected(1, TxPeerConnectionInfo{true, false, true});
    COutPoint coin_a, coin_b;
    {
        LOCK(cs_main);
        coin_a = chain.AddCoin(100'000, test::TrueScript());
        coin_b = chain.AddCoin(100'000, test::TrueScript());
    }
    // The parents spend real coins because one of them is placed into the pool further down.
    const auto parent_a{test::Spend({coin_a}, {90'000})};
    const auto parent_b{test::Spend({coin_b}, {90'000})};
    for (const auto& p : {parent_a, parent_b}) {
        m_txdm->MempoolRejectedTx(p, Rejected(TxValidationResult::TX_FEE_RECONSIDERABLE), 1, true);
    }
    const auto child{MakeTx({COutPoint{parent_a->GetHash(), 0}, COutPoint{parent_b->GetHash(), 0}})};

    // Both missing from the pool: hopeless, and both hashes are refused from now on.
    RejectedTxTodo outcome{m_txdm->MempoolRejectedTx(child, Rejected(TxValidationResult::TX_INPUTS_MISSING), 1, true)};
    EXPECT_TRUE(outcome.m_missing_parents.empty());
    EXPECT_EQ(m_txdm->OrphanCount(), 0U);
    EXPECT_TRUE(m_txdm->IsTxKnown(Tx(child), false));

    // With one of them in the pool the other alone is tolerated.
    const auto child2{MakeTx({COutPoint{parent_a->GetHash(), 0}, COutPoint{parent_b->GetHash(), 0}}, 1, 2)};
    // The 2-byte output script gives child2 a txid of its own; an identical child would already be
    // refused. With parent_a in the pool, parent_b is the one missing parent left, which is the
    // number a single parent with its child can solve.
    test::AddToPoolUnchecked(*m_pool, chain.Active(), parent_a, 10'000, 1);
    outcome = m_txdm->MempoolRejectedTx(child2, Rejected(TxValidationResult::TX_INPUTS_MISSING), 1, true);
    EXPECT_EQ(outcome.m_missing_parents, std::vector{parent_b->GetHash()});
    EXPECT_EQ(m_txdm->OrphanCount(), 1U);
}

TEST_F(TxDownloadManagerTest, RejectedParentMakesOrphanHopeless)
{
    m_txdm->OnPeerConnected(1, TxPeerConnectionInfo{true, false, true});
    // No witness here on purpose. An input names its parent by txid, and for a consensus failure
    // the wtxid is what is remembered, so the parent is recognised because both are the same
    // value.
    const auto parent{MakeTx({Out(1)})};
    m_txdm->MempoolRejectedTx(parent, Rejected(TxValidationResult::TX_CONSENSUS), 1, true);
    const auto child{MakeTx({COutPoint{parent->GetHash(), 0}}, 1, 1, 10)};
    // The child has a witness, yet both its hashes are refused: whatever witness it carries, the
    // txid commits to the rejected parent.
    const RejectedTxTodo outcome{m_txdm->MempoolRejectedTx(child, Rejected(TxValidationResult::TX_INPUTS_MISSING), 1, true)};
    EXPECT_TRUE(outcome.m_add_to_extra_txs);
    EXPECT_TRUE(outcome.m_missing_parents.empty());
    EXPECT_TRUE(m_txdm->IsTxKnown(Tx(child), false));
    EXPECT_TRUE(m_txdm->IsTxKnown(Wtx(child), false));
    // Offered again: already rejected, nothing stored.
    EXPECT_EQ(m_txdm->OrphanCount(), 0U);
}

TEST_F(TxDownloadManagerTest, OrphanParentsAreAskedOfEveryAnnouncer)
{
    m_txdm->OnPeerConnected(1, TxPeerConnectionInfo{true, false, true});
    m_txdm->OnPeerConnected(2, TxPeerConnectionInfo{true, false, true});
    m_txdm->OnPeerConnected(3, TxPeerConnectionInfo{true, false, true});
    const auto orphan{MakeTx({Out(7), Out(3), Out(7, 1)}, 1, 1, 8)};
    // Peer 2 announced it before; peer 1 sends it.
    m_txdm->ProcessAnnouncement(2, Wtx(orphan), 0s);
    RejectedTxTodo outcome{m_txdm->MempoolRejectedTx(orphan, Rejected(TxValidationResult::TX_INPUTS_MISSING), 1, true)};
    // Distinct parents in byte order.
    std::vector<Txid> parents{Out(3).hash, Out(7).hash};
    std::sort(parents.begin(), parents.end());
    EXPECT_EQ(outcome.m_missing_parents, parents);
    EXPECT_TRUE(outcome.m_add_to_extra_txs);
    // Three inputs but two parents, hence two requests each. For peer 2 the count also shows that
    // its announcement of the orphan itself was replaced, or it would be 3.
    EXPECT_EQ(m_txdm->CountScheduled(1), 2U);
    EXPECT_EQ(m_txdm->CountScheduled(2), 2U);
    // A later announcement of the orphan by peer 3 makes it a candidate too.
    EXPECT_TRUE(m_txdm->ProcessAnnouncement(3, Wtx(orphan), 0s));
    EXPECT_EQ(m_txdm->CountScheduled(3), 2U);
    EXPECT_EQ(m_txdm->ListOrphans().at(0).announcing_peers, (std::set<NodeId>{1, 2, 3}));
    // Announced again by those that have it: known, and no second round of parent requests.
    for (NodeId p : {1, 3}) {
        EXPECT_TRUE(m_txdm->ProcessAnnouncement(p, Wtx(orphan), 0s));
        EXPECT_EQ(m_txdm->CountScheduled(p), 2U);
    }
    // A peer with no room for more requests is not made a candidate.
    m_txdm->OnPeerConnected(4, TxPeerConnectionInfo{true, false, true});
    for (uint32_t i = 0; i < 5000; ++i) m_txdm->ProcessAnnouncement(4, GenTxid::Wtxid(FakeHash(10'000 + i)), 0s);
    ASSERT_EQ(m_txdm->CountScheduled(4), 5000U);
    EXPECT_TRUE(m_txdm->ProcessAnnouncement(4, Wtx(orphan), 0s));
    EXPECT_EQ(m_txdm->CountScheduled(4), 5000U);
    EXPECT_EQ(m_txdm->ListOrphans().at(0).announcing_peers, (std::set<NodeId>{1, 2, 3}));
    // Peer 4 leaves before the requests are collected, so the split below is among the three
    // candidates.
    m_txdm->OnPeerDisconnected(4);
    // The parents are requested by txid, in byte order, after the txid delay (from the node clock).
    const std::chrono::microseconds now{std::chrono::seconds{T0}};
    // The parents were scheduled at T0, not at the 0 s passed with the announcements. All three
    // peers are preferred, so the 2 s txid delay is the whole wait.
    EXPECT_TRUE(m_txdm->GetRequestsToSend(1, now + 1s).empty());
    // Each parent is asked of exactly one of the three, each peer's share in byte order.
    std::vector<GenTxid> all;
    for (NodeId p : {1, 2, 3}) {
        const auto got{m_txdm->GetRequestsToSend(p, now + 2s)};
        EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
        all.insert(all.end(), got.begin(), got.end());
    }
    // Which peer gets which parent is left open. Sorting the union checks that both parents were
    // asked for, and a parent asked of two peers would show up as a third entry.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector{GenTxid::Txid(parents[0].ToUint256()), GenTxid::Txid(parents[1].ToUint256())}));
    // An unrelated accepted transaction queues no retry.
    m_txdm->OnMempoolAccepted(MakeTx({Out(200)}));
    EXPECT_FALSE(m_txdm->HasOrphanWork(1) || m_txdm->HasOrphanWork(2) || m_txdm->HasOrphanWork(3));
    // Everyone leaves: nothing is left behind.
    for (NodeId p : {1, 2, 3}) {
        // The parent requests made above are still in flight, so leaving has to clear those as
        // well as the waiting ones.
        m_txdm->OnPeerDisconnected(p);
        m_txdm->AssertEmpty(p);
    }
    m_txdm->AssertEmpty();
}

TEST_F(TxDownloadManagerTest, AcceptedParentQueuesOrphanWork)
{
    m_txdm->OnPeerConnected(1, TxPeerConnectionInfo{true, false, true});
    const auto parent{MakeTx({Out(1)})};
    const auto child{MakeTx({COutPoint{parent->GetHash(), 0}})};
    m_txdm->MempoolRejectedTx(child, Rejected(TxValidationResult::TX_INPUTS_MISSING), 1, true);
    // This is a notification and puts nothing into the pool. It moves the stored child into the
    // work of the peer that supplied it.
    m_txdm->OnMempoolAccepted(parent);
    EXPECT_TRUE(m_txdm->HasOrphanWork(1));
    EXPECT_EQ(m_txdm->NextOrphanToRetry(1), child);
    // A retry that still misses inputs keeps the orphan.
    const RejectedTxTodo outcome{m_txdm->MempoolRejectedTx(child, Rejected(TxValidationResult::TX_INPUTS_MISSING), 1, false)};
    EXPECT_FALSE(outcome.m_add_to_extra_txs);
    EXPECT_EQ(m_txdm->OrphanCount(), 1U);
    // Acceptance also removes the transaction itself from the orphans, or it would be retried
    // although it is in the pool.
    m_txdm->OnMempoolAccepted(child);
    EXPECT_EQ(m_txdm->OrphanCount(), 0U);
}

TEST_F(TxDownloadManagerTest, ConfirmedFilterAndBlockDisconnect)
{
    m_txdm->OnPeerConnected(1, TxPeerConnectionInfo{true, false, true});
    const auto tx{MakeTx({Out(1)}, 1, 1, 10)};
    m_txdm->ProcessAnnouncement(1, Wtx(tx), 0s);
    CBlock block;
    block.vtx.push_back(tx);
    // A confirmed transaction need not be fetched, so the pending announcement goes and both
    // hashes become known.
    m_txdm->OnBlockConnected(block);
    EXPECT_EQ(m_txdm->CountScheduled(1), 0U);
    EXPECT_TRUE(m_txdm->IsTxKnown(Tx(tx), false));
    EXPECT_TRUE(m_txdm->IsTxKnown(Wtx(tx), false));
    // A disconnected block can make its transactions unconfirmed again. The confirmed hashes are
    // forgotten so that they can be downloaded once more.
    m_txdm->OnBlockDisconnected();
    EXPECT_FALSE(m_txdm->IsTxKnown(Wtx(tx), false));
}

TEST_F(TxDownloadManagerTest, RunTimeOrphanLimit)
{
    m_txdm->OnPeerConnected(1, TxPeerConnectionInfo{true, true, true});
    for (uint32_t i = 0; i < 10; ++i) {
        m_txdm->MempoolRejectedTx(MakeTx({Out(i)}), Rejected(TxValidationResult::TX_INPUTS_MISSING), 1, true);
    }
    EXPECT_EQ(m_txdm->OrphanCount(), 10U);
    // Lowering the limit evicts at once, from 10 to 4, without waiting for the next orphan. The
    // one added afterwards makes five for a moment and is trimmed back to four.
    m_txdm->SetMaxOrphans(4);
    EXPECT_EQ(m_txdm->OrphanCount(), 4U);
    m_txdm->MempoolRejectedTx(MakeTx({Out(50)}), Rejected(TxValidationResult::TX_INPUTS_MISSING), 1, true);
    EXPECT_EQ(m_txdm->OrphanCount(), 4U);
}

TEST_F(TxDownloadManagerTest, EmptinessChecksCatchLeftovers)
{
    m_txdm->OnPeerConnected(1, TxPeerConnectionInfo{true, false, true});
    m_txdm->ProcessAnnouncement(1, GenTxid::Wtxid(FakeHash(1)), 0s);
    // The failing check ends the process, so it runs in a child process and the manager here stays
    // as it was for the next line. The text is a regular expression, hence the escaped
    // parentheses, and it pins down which condition failed.
    EXPECT_DEATH(m_txdm->AssertEmpty(1), "m_txrequest.Count\\(nodeid\\) == 0");
    EXPECT_DEATH(m_txdm->AssertEmpty(), "m_txrequest.Size\\(\\) == 0");
    m_txdm->OnPeerDisconnected(1);
    m_txdm->AssertEmpty(1);
    m_txdm->AssertEmpty();
}

} // namespace
