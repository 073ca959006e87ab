// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <txorphanage.h>

#include <logging.h>
#include <random.h>
#include <test/net_processing/relay_test_util.h>
#include <test/util/log_capture.h>
#include <util/time.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace {

// Tests the orphan pool through its public calls: transactions go in under a peer's id, and the
// tests then compare sizes, weights, announcer counts and log text with values worked out by hand.
// The fixture freezes the clock at T0 before a test body runs, so expiry can be checked to the
// second by moving the mock time. The pool is a local object of the test that uses it, so no
// orphans carry over between tests. The last test replaces hand-worked values with a recount after
// every random step.
constexpr int64_t T0{1'700'000'000};

class TxOrphanageTest : public ::testing::Test
{
protected:
    // Held for the whole test, because several expectations look for messages logged under this
    // category.
    const ScopedLogCategory m_packages{VXLog::TXPACKAGES};
    void SetUp() override { SetMockTime(T0); }
    // Zero switches mock time off again, so tests that run later in the same process do not
    // inherit a frozen clock.
    void TearDown() override { SetMockTime(0); }

    // Seeded deterministically and built anew with the fixture, so a test's random choices do not
    // depend on which tests ran before it.
    FastRandomContext m_rng{true};
};

// Builds an outpoint of a made-up parent. Equal arguments give the same outpoint, which is how two
// transactions are made to conflict.
COutPoint Out(uint32_t n, uint32_t index = 0) { return COutPoint{Txid::FromUint256(FakeHash(n)), index}; }

TEST_F(TxOrphanageTest, WeightLimitIsInclusive)
{
    LogCapture log;
    TxOrphanage orphanage;
    // 59 fixed bytes + 5-byte size prefix + 99,936 script bytes = 100,000 bytes, weight 4 x that.
    const auto heaviest{MakeTx({Out(1)}, 1, 99'936)};
    EXPECT_TRUE(orphanage.AddTx(heaviest, 1));
    // Exactly at the limit is still accepted: 4 x 100,000 = 400,000.
    EXPECT_EQ(orphanage.TotalOrphanUsage(), 400'000U);
    EXPECT_EQ(orphanage.UsageByPeer(1), 400'000U);
    // 99,999 base bytes and a witness of 2 marker bytes + 1 count + 1 length + 1 item: 400,001.
    const auto too_heavy{MakeTx({Out(2)}, 1, 99'935, 1)};
    // Weight counts base bytes four times and witness bytes once: 4 x 99,999 + 5 = 400,001. This
    // is one unit over the limit, although the script is a byte shorter than in the accepted case.
    EXPECT_FALSE(orphanage.AddTx(too_heavy, 2));
    EXPECT_TRUE(log.Contains("ignoring large orphan tx (size: 400001, txid: " + too_heavy->GetHash().ToString()));
    EXPECT_EQ(orphanage.Size(), 1U);
    EXPECT_EQ(orphanage.TotalOrphanUsage(), 400'000U);
    // A rejected transaction must leave no trace: peer 2 is neither charged nor counted as an
    // announcer.
    EXPECT_EQ(orphanage.UsageByPeer(2), 0U);
    EXPECT_EQ(orphanage.AnnouncementTotal(), 1U);
}

TEST_F(TxOrphanageTest, SecondAnnouncerIsChargedInFull)
{
    TxOrphanage orphanage;
    // 59 + 1 + 40 = 100 bytes: weight 400.
    const auto tx{MakeTx({Out(1)}, 1, 40)};
    EXPECT_TRUE(orphanage.AddTx(tx, 1));
    // False means only that nothing new was stored. The call still records peer 2 as an announcer,
    // as the next lines show.
    EXPECT_FALSE(orphanage.AddTx(tx, 2));
    EXPECT_EQ(orphanage.AnnouncementTotal(), 2U);
    EXPECT_EQ(orphanage.UsageByPeer(1), 400U);
    EXPECT_EQ(orphanage.UsageByPeer(2), 400U);
    // The pool total counts the transaction once, while the per-peer figures add up to 800. The
    // sum over peers can therefore exceed the total.
    EXPECT_EQ(orphanage.TotalOrphanUsage(), 400U);
    EXPECT_TRUE(orphanage.IsAnnouncedBy(tx->GetWitnessTxid(), 2));
    // Offering it again from either peer changes nothing.
    EXPECT_FALSE(orphanage.AddTx(tx, 1));
    EXPECT_FALSE(orphanage.AddTx(tx, 2));
    EXPECT_FALSE(orphanage.AddAnnouncer(tx->GetWitnessTxid(), 2));
    EXPECT_EQ(orphanage.AnnouncementTotal(), 2U);
    EXPECT_EQ(orphanage.UsageByPeer(2), 400U);
    // Not stored: no announcer can be added.
    EXPECT_FALSE(orphanage.AddAnnouncer(Wtxid::FromUint256(FakeHash(77)), 2));
}

TEST_F(TxOrphanageTest, LastAnnouncerLeavingErasesTheOrphan)
{
    LogCapture log;
    TxOrphanage orphanage;
    const auto tx{MakeTx({Out(1)})};
    orphanage.AddTx(tx, 1);
    orphanage.AddTx(tx, 2);
    // Peer 1 is only taken off the announcer list here. The orphan stays because peer 2 still
    // vouches for it.
    orphanage.EraseForPeer(1);
    EXPECT_TRUE(orphanage.ContainsOrphan(tx->GetWitnessTxid()));
    EXPECT_EQ(orphanage.AnnouncementTotal(), 1U);
    EXPECT_EQ(orphanage.UsageByPeer(1), 0U);
    // The message reports erased orphans, not dropped announcements, so it must be absent while
    // the orphan survives.
    EXPECT_FALSE(log.Contains("orphan transaction(s) from peer=1"));
    orphanage.EraseForPeer(2);
    EXPECT_FALSE(orphanage.ContainsOrphan(tx->GetWitnessTxid()));
    EXPECT_TRUE(log.Contains("Erased 1 orphan transaction(s) from peer=2"));
    EXPECT_EQ(orphanage.TotalOrphanUsage(), 0U);
    EXPECT_EQ(orphanage.AnnouncementTotal(), 0U);
}

TEST_F(TxOrphanageTest, LimitZeroEmptiesThePool)
{
    LogCapture log;
    TxOrphanage orphanage;
    // Ten distinct orphans spread over three peers: peer 0 announces four, peers 1 and 2 three
    // each.
    for (uint32_t i = 0; i < 10; ++i) orphanage.AddTx(MakeTx({Out(i)}), i % 3);
    // The clock still stands at T0, so nothing has expired and all ten removals must come from the
    // size limit. That is why the log line below can name exactly 10.
    orphanage.LimitOrphans(0, m_rng);
    EXPECT_EQ(orphanage.Size(), 0U);
    EXPECT_EQ(orphanage.TotalOrphanUsage(), 0U);
    EXPECT_EQ(orphanage.AnnouncementTotal(), 0U);
    for (NodeId p = 0; p < 3; ++p) EXPECT_EQ(orphanage.UsageByPeer(p), 0U);
    EXPECT_TRUE(log.Contains("orphanage overflow, removed 10 tx"));
}

TEST_F(TxOrphanageTest, ExpirySweep)
{
    // The first call always sweeps; on an empty pool the next sweep is 1200 s later.
    {
        TxOrphanage orphanage;
        // This call has nothing to erase, but it sets the next sweep to T0 + 1200. The limit of
        // 100 is far above the pool's size, so size eviction cannot explain a later removal.
        orphanage.LimitOrphans(100, m_rng);
        const auto tx{MakeTx({Out(1)})};
        orphanage.AddTx(tx, 1);
        SetMockTime(T0 + 1199);
        orphanage.LimitOrphans(100, m_rng);
        EXPECT_TRUE(orphanage.ContainsOrphan(tx->GetWitnessTxid()));
        // The sweep falls due and the orphan expires at the same second. Both bounds are
        // inclusive, so it is gone at 1200 and not only at 1201.
        SetMockTime(T0 + 1200);
        orphanage.LimitOrphans(100, m_rng);
        EXPECT_FALSE(orphanage.ContainsOrphan(tx->GetWitnessTxid()));
    }
    {
        // The block above left the clock at T0 + 1200. It has to go back before the orphan is
        // added, or the expiry below would be 1200 seconds too late.
        SetMockTime(T0);
        LogCapture log;
        TxOrphanage orphanage;
        const auto tx{MakeTx({Out(1)})};
        orphanage.AddTx(tx, 1);
        EXPECT_EQ(orphanage.ListOrphans().at(0).expiry, NodeSeconds{std::chrono::seconds{T0 + 1200}});
        // A sweep at T + 1199 keeps it and places the next sweep at expiry + 300 = T + 1500.
        SetMockTime(T0 + 1199);
        orphanage.LimitOrphans(100, m_rng);
        EXPECT_TRUE(orphanage.ContainsOrphan(tx->GetWitnessTxid()));
        // The orphan is 299 seconds past its expiry but still stored, because no sweep is due yet.
        // Expiry alone removes nothing; it takes a sweep.
        SetMockTime(T0 + 1499);
        orphanage.LimitOrphans(100, m_rng);
        EXPECT_TRUE(orphanage.ContainsOrphan(tx->GetWitnessTxid()));
        SetMockTime(T0 + 1500);
        orphanage.LimitOrphans(100, m_rng);
        EXPECT_FALSE(orphanage.ContainsOrphan(tx->GetWitnessTxid()));
        EXPECT_TRUE(log.Contains("Erased 1 orphan tx due to expiration"));
        // The logged age runs from arrival at T0, not from expiry, hence 1500 and not 300.
        EXPECT_TRUE(log.Contains("after 1500s"));
    }
}

TEST_F(TxOrphanageTest, SwapEraseKeepsPositions)
{
    TxOrphanage orphanage;
    std::vector<CTransactionRef> txs;
    for (uint32_t i = 0; i < 5; ++i) {
        txs.push_back(MakeTx({Out(i)}));
        orphanage.AddTx(txs.back(), 1);
    }
    // Erasing the last-added entry moves nothing; erasing the first moves the last into its place.
    EXPECT_EQ(orphanage.EraseTx(txs[4]->GetWitnessTxid()), 1);
    // With txs[4] gone the list holds 0, 1, 2, 3. Erasing 0 puts 3 in its slot, giving 3, 1, 2,
    // and the position stored for 3 has to change from 3 to 0.
    EXPECT_EQ(orphanage.EraseTx(txs[0]->GetWitnessTxid()), 1);
    // The return value is the number erased, so repeating an erase is harmless and gives 0.
    EXPECT_EQ(orphanage.EraseTx(txs[0]->GetWitnessTxid()), 0);
    // The remaining entries are still reachable through the list: random eviction of all of
    // them would hit the position assertion if a list index were wrong.
    orphanage.LimitOrphans(0, m_rng);
    EXPECT_EQ(orphanage.Size(), 0U);
}

TEST_F(TxOrphanageTest, WorkSetSkipsErasedOrphans)
{
    TxOrphanage orphanage;
    const auto parent{MakeTx({Out(50)}, 3)};
    const auto child_a{MakeTx({COutPoint{parent->GetHash(), 0}})};
    const auto child_b{MakeTx({COutPoint{parent->GetHash(), 1}})};
    orphanage.AddTx(child_a, 4);
    orphanage.AddTx(child_b, 4);
    // Storing an orphan creates no work by itself. Work appears only once a parent is handed to
    // AddChildrenToWorkSet, and that parent need not be in the pool.
    EXPECT_FALSE(orphanage.HasWorkFor(4));
    orphanage.AddChildrenToWorkSet(*parent, m_rng);
    EXPECT_TRUE(orphanage.HasWorkFor(4));
    // Erased after it was queued for peer 4. The next take must pass over it and return child_b,
    // not a null pointer that would look like an empty queue.
    orphanage.EraseTx(child_a->GetWitnessTxid());
    EXPECT_EQ(orphanage.TakeFromWorkSet(4), child_b);
    EXPECT_EQ(orphanage.TakeFromWorkSet(4), nullptr);
    EXPECT_FALSE(orphanage.HasWorkFor(4));
    // A peer that never announced anything is treated like one with an empty queue.
    EXPECT_EQ(orphanage.TakeFromWorkSet(99), nullptr);
}

TEST_F(TxOrphanageTest, WorkGoesToOneOfTheAnnouncers)
{
    TxOrphanage orphanage;
    const auto parent{MakeTx({Out(60)})};
    const auto child{MakeTx({COutPoint{parent->GetHash(), 0}})};
    orphanage.AddTx(child, 1);
    orphanage.AddTx(child, 2);
    std::set<NodeId> chosen;
    // The announcer is picked at random in each round. If both are equally likely, the chance that
    // 40 rounds name only one of them is 2 x (1/2)^40, so both are expected in the set.
    for (int i = 0; i < 40; ++i) {
        orphanage.AddChildrenToWorkSet(*parent, m_rng);
        for (NodeId p : {1, 2}) {
            if (orphanage.HasWorkFor(p)) {
                chosen.insert(p);
                // Taking the child empties the queue again, so the next round's HasWorkFor
                // reflects a new choice and not a leftover.
                EXPECT_EQ(orphanage.TakeFromWorkSet(p), child);
            }
        }
    }
    EXPECT_EQ(chosen, (std::set<NodeId>{1, 2}));
}

TEST_F(TxOrphanageTest, ChildrenAnnouncedByOnePeer)
{
    TxOrphanage orphanage;
    const auto parent{MakeTx({Out(70)}, 3)};
    // Spends two outputs of the parent: returned once.
    const auto both{MakeTx({COutPoint{parent->GetHash(), 0}, COutPoint{parent->GetHash(), 1}})};
    orphanage.AddTx(both, 1);
    // Moves the clock so that the two orphans of peer 1 differ in age. The result order checked
    // below, newest first, depends on it.
    SetMockTime(T0 + 5);
    const auto newer{MakeTx({COutPoint{parent->GetHash(), 2}})};
    orphanage.AddTx(newer, 1);
    // Spends the same output as `newer`, but its different script size makes it another
    // transaction. Only the announcer filter keeps it out of peer 1's result.
    const auto others{MakeTx({COutPoint{parent->GetHash(), 2}}, 1, 2)};
    orphanage.AddTx(others, 2);
    EXPECT_EQ(orphanage.ChildrenAnnouncedBy(parent, 1), (std::vector{newer, both}));
    EXPECT_EQ(orphanage.ChildrenAnnouncedBy(parent, 2), std::vector{others});
    EXPECT_TRUE(orphanage.ChildrenAnnouncedBy(parent, 3).empty());
}

TEST_F(TxOrphanageTest, BlockErasesIncludedAndConflicted)
{
    LogCapture log;
    TxOrphanage orphanage;
    CBlock empty_block;
    // A block that touches no orphan must not log an erasure.
    orphanage.EraseForBlock(empty_block);
    EXPECT_FALSE(log.Contains("included or conflicted by block"));

    const auto included{MakeTx({Out(80)})};
    const auto conflicted{MakeTx({Out(81)})};
    const auto unrelated{MakeTx({Out(82)})};
    for (const auto& tx : {included, conflicted, unrelated}) orphanage.AddTx(tx, 1);
    CBlock block;
    block.vtx.push_back(included);
    // The different script size gives this transaction another id, so `conflicted` can only be
    // found through the outpoint both spend.
    block.vtx.push_back(MakeTx({Out(81)}, 1, 3)); // spends what `conflicted` spends
    orphanage.EraseForBlock(block);
    EXPECT_FALSE(orphanage.ContainsOrphan(included->GetWitnessTxid()));
    EXPECT_FALSE(orphanage.ContainsOrphan(conflicted->GetWitnessTxid()));
    EXPECT_TRUE(orphanage.ContainsOrphan(unrelated->GetWitnessTxid()));
    EXPECT_TRUE(log.Contains("Erased 2 orphan transaction(s) included or conflicted by block"));
}

TEST_F(TxOrphanageTest, ListOrphansInWtxidOrder)
{
    TxOrphanage orphanage;
    EXPECT_TRUE(orphanage.ListOrphans().empty());
    std::vector<Wtxid> wtxids;
    for (uint32_t i = 0; i < 6; ++i) {
        const auto tx{MakeTx({Out(90 + i)})};
        orphanage.AddTx(tx, i);
        wtxids.push_back(tx->GetWitnessTxid());
    }
    // Gives an already stored orphan a second announcer. The list must still have six entries, one
    // per transaction and not one per announcement.
    orphanage.AddTx(orphanage.FindOrphan(wtxids[0]), 9);
    std::sort(wtxids.begin(), wtxids.end());
    const auto list{orphanage.ListOrphans()};
    ASSERT_EQ(list.size(), 6U);
    for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].transaction->GetWitnessTxid(), wtxids[i]);
}

/** Recounts what the pool's counters should be from what the test stored. */
TEST_F(TxOrphanageTest, RandomSequencesKeepCountersRight)
{
    for (int round = 0; round < 20; ++round) {
        TxOrphanage orphanage;
        std::vector<CTransactionRef> pool_txs;
        for (uint32_t i = 0; i < 30; ++i) {
            // Some share parents, some spend others' outputs; sizes vary.
            std::vector<COutPoint> ins{Out(m_rng.RandomBelow(12), m_rng.RandomBelow(2))};
            // About half of the later transactions also spend output 0 of an earlier one, which
            // gives AddChildrenToWorkSet children to find.
            if (!pool_txs.empty() && m_rng.RandomBelow(2)) {
                ins.emplace_back(pool_txs[m_rng.RandomBelow(pool_txs.size())]->GetHash(), 0);
            }
            // The loop index goes in as the last argument, so transactions with equal inputs and
            // sizes still differ.
            pool_txs.push_back(MakeTx(ins, 2, 1 + m_rng.RandomBelow(300), m_rng.RandomBelow(2) * 30, i));
        }
        for (int step = 0; step < 300; ++step) {
            const auto& tx{pool_txs[m_rng.RandomBelow(pool_txs.size())]};
            const NodeId peer{NodeId(m_rng.RandomBelow(5))};
            // Three of the eight cases add, so the pool tends to refill between removals. The
            // other calls often name something not stored, which must leave the counters alone.
            switch (m_rng.RandomBelow(8)) {
            case 0:
            case 1:
            case 2: orphanage.AddTx(tx, peer); break;
            case 3: orphanage.EraseTx(tx->GetWitnessTxid()); break;
            case 4: orphanage.EraseForPeer(peer); break;
            case 5: orphanage.LimitOrphans(m_rng.RandomBelow(25), m_rng); break;
            case 6: orphanage.AddChildrenToWorkSet(*tx, m_rng); break;
            case 7: {
                CBlock block;
                block.vtx.push_back(tx);
                orphanage.EraseForBlock(block);
                break;
            }
            }
            // Taking work must not change any counter, so the result is ignored and the recount
            // simply follows.
            if (m_rng.RandomBelow(4) == 0) (void)orphanage.TakeFromWorkSet(peer);
            // Recount.
            uint64_t weight{0}, announcements{0};
            std::map<NodeId, uint64_t> per_peer;
            const auto list{orphanage.ListOrphans()};
            for (const auto& o : list) {
                // The witness form adds the marker and flag, a stack count per input and the
                // first input's 30-byte item with its length byte.
                const uint64_t total{o.transaction->ComputeTotalSize()};
                // With two inputs and a witness this is 2 + 2 + 1 + 30 = 35 bytes.
                const uint64_t witness{o.transaction->HasWitnessData() ? 2 + o.transaction->vin.size() + 1 + 30 : 0};
                // Base bytes count four times, witness bytes once. A total of 200 with 35 witness
                // bytes gives 200 + 3 x 165 = 695.
                const uint64_t w{total + 3 * (total - witness)};
                weight += w;
                announcements += o.announcing_peers.size();
                ASSERT_FALSE(o.announcing_peers.empty());
                for (NodeId p : o.announcing_peers) per_peer[p] += w;
            }
            ASSERT_EQ(orphanage.Size(), list.size());
            ASSERT_EQ(orphanage.TotalOrphanUsage(), weight);
            ASSERT_EQ(orphanage.AnnouncementTotal(), announcements);
            // Reading a missing key of per_peer creates a zero, so a peer with no orphans left is
            // required to have no usage.
            for (NodeId p = 0; p < 5; ++p) ASSERT_EQ(orphanage.UsageByPeer(p), per_peer[p]);
        }
        // Emptying the pool at the end of the round must bring the totals back to exactly zero,
        // whatever mix of calls came before.
        orphanage.LimitOrphans(0, m_rng);
        EXPECT_EQ(orphanage.TotalOrphanUsage(), 0U);
        EXPECT_EQ(orphanage.AnnouncementTotal(), 0U);
    }
}

} // namespace
