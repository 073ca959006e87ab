// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <txrequest.h>

#include <crypto/siphash.h>
#include <random.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Checks the scheduler that decides which announcing peer to ask for a transaction. Time is passed
// in by hand: an announcement carries the time from which it may be requested, and selecting for a
// peer at a given time moves records between waiting, ready and expired. The short tests each fix
// one rule with a few peers and seconds. The long random test sends the same operations to the
// scheduler and to ReferenceModel, a slow map-based version of the rules, and compares the two
// after each step. Both rely on DeterministicPriority to predict which of several ready peers
// wins.
uint256 Hash(uint8_t n)
{
    uint256 h;
    h.data()[0] = n;
    // Nonzero for any n, so Hash(0) is not the null hash.
    h.data()[31] = 0x5a;
    return h;
}

/** The priority the deterministic scheduler gives, computed with the plain hasher. */
uint64_t DeterministicPriority(const uint256& hash, NodeId peer, bool preferred)
{
    // The shift clears the top bit, which the next line uses for the preferred flag. A preferred
    // peer thus scores at least 2^63 and any other peer less, so the hash decides only between
    // peers of the same kind.
    const uint64_t low = SipHasher(0, 0).Write(std::span<const unsigned char>{hash.data(), 32}).WriteU64(uint64_t(peer)).Finalize() >> 1;
    return low | (uint64_t{preferred} << 63);
}

// Selects and then runs both self-checks. The time check comes after the selection because that
// call is what brings the records up to `now`.
std::vector<GenTxid> Select(TxRequestScheduler& s, NodeId peer, std::chrono::microseconds now,
                            std::vector<std::pair<NodeId, GenTxid>>* expired = nullptr)
{
    auto ret = s.SelectRequestable(peer, now, expired);
    s.CheckConsistency();
    s.CheckTimeInvariants(now);
    return ret;
}

TEST(TxRequestScheduler, PreferredPeerWinsOnceBothAreReady)
{
    // Whichever time passes first and whatever the hash, the preferred announcer is chosen before
    // anything has been requested.
    for (const bool preferred_first : {false, true}) {
        for (uint8_t h = 0; h < 8; ++h) {
            TxRequestScheduler s{true};
            const uint256 hash{Hash(h)};
            // With preferred_first false, peer 1 is ready at 10 s and peer 2 at 20 s; with true
            // the times are swapped. Selecting at 15 s therefore always finds exactly one of them
            // ready.
            s.AddAnnouncement(1, GenTxid::Txid(hash), /*preferred=*/false, preferred_first ? 20s : 10s);
            s.AddAnnouncement(2, GenTxid::Txid(hash), /*preferred=*/true, preferred_first ? 10s : 20s);
            s.CheckConsistency();
            // Only the earlier one is ready at 15 s and is chosen.
            const NodeId early{preferred_first ? NodeId{2} : NodeId{1}};
            // Selecting does not reserve the hash. Without a MarkRequested call the choice stays
            // open, so a better peer can still take over at 25 s.
            EXPECT_EQ(Select(s, early, 15s), std::vector{GenTxid::Txid(hash)});
            // Once both are ready the preferred one is chosen, even if the other one was chosen before.
            EXPECT_EQ(Select(s, 2, 25s), std::vector{GenTxid::Txid(hash)});
            // A hash is offered to one peer at a time, so peer 1 gets nothing although its record
            // is ready too.
            EXPECT_TRUE(Select(s, 1, 25s).empty());
        }
    }
}

TEST(TxRequestScheduler, RequestedHashHeldBackUntilExpiryOrAnswer)
{
    for (const bool answer : {false, true}) {
        TxRequestScheduler s{true};
        const uint256 hash{Hash(1)};
        s.AddAnnouncement(1, GenTxid::Wtxid(hash), true, 0s);
        s.AddAnnouncement(2, GenTxid::Wtxid(hash), false, 0s);
        EXPECT_EQ(Select(s, 1, 1s), std::vector{GenTxid::Wtxid(hash)});
        // Peer 1 now has until 61 s to answer. Until then the hash is withheld from peer 2, whose
        // record remains a candidate.
        s.MarkRequested(1, hash, 61s);
        s.CheckConsistency();
        EXPECT_EQ(s.CountRequested(1), 1U);
        EXPECT_EQ(s.CountCandidates(2), 1U);
        std::vector<std::pair<NodeId, GenTxid>> expired;
        // One second before the expiry the request still blocks the hash, and nothing is reported
        // as expired.
        EXPECT_TRUE(Select(s, 2, 60s, &expired).empty());
        EXPECT_TRUE(expired.empty());
        if (answer) {
            s.MarkResponded(1, hash);
            s.CheckConsistency();
            // An answer frees the hash at once: peer 2 gets it at 60 s, without waiting for the
            // expiry.
            EXPECT_EQ(Select(s, 2, 60s, &expired), std::vector{GenTxid::Wtxid(hash)});
            EXPECT_TRUE(expired.empty());
        } else {
            // The expiry is inclusive, so at exactly 61 s the request lapses, is reported, and
            // peer 2 takes over in the same call.
            EXPECT_EQ(Select(s, 2, 61s, &expired), std::vector{GenTxid::Wtxid(hash)});
            ASSERT_EQ(expired.size(), 1U);
            EXPECT_EQ(expired[0].first, 1);
            EXPECT_EQ(expired[0].second, GenTxid::Wtxid(hash));
        }
        // Peer 1 is not asked again: its record is completed but kept.
        EXPECT_TRUE(Select(s, 1, 62s).empty());
        // The completed record stays as long as peer 2's is open. It is what stops a new
        // announcement from peer 1 from making it eligible again.
        EXPECT_EQ(s.Count(1), 1U);
        EXPECT_EQ(s.CountCandidates(1), 0U);
    }
}

TEST(TxRequestScheduler, LastAnnouncerAnsweringForgetsTheHash)
{
    TxRequestScheduler s{true};
    const uint256 hash{Hash(2)};
    s.AddAnnouncement(7, GenTxid::Txid(hash), false, 0s);
    EXPECT_EQ(s.Size(), 1U);
    // No other announcer is left, so completing this record leaves the hash with only completed
    // ones and everything about it is dropped.
    s.MarkResponded(7, hash);
    s.CheckConsistency();
    EXPECT_EQ(s.Size(), 0U);
    EXPECT_EQ(s.Count(7), 0U);
    // Accepted as new. Had the completed record been kept, this would count as a repeat and be
    // ignored.
    s.AddAnnouncement(7, GenTxid::Txid(hash), false, 0s);
    EXPECT_EQ(s.Size(), 1U);
    EXPECT_EQ(Select(s, 7, 0s), std::vector{GenTxid::Txid(hash)});
}

TEST(TxRequestScheduler, RepeatedAnnouncementChangesNothing)
{
    TxRequestScheduler s{true};
    const uint256 hash{Hash(3)};
    s.AddAnnouncement(1, GenTxid::Txid(hash), false, 10s);
    // Neither an earlier time, another kind nor the preferred flag is taken over.
    s.AddAnnouncement(1, GenTxid::Wtxid(hash), true, 0s);
    s.CheckConsistency();
    EXPECT_EQ(s.Size(), 1U);
    // Empty at 5 s shows that the original time of 10 s stands, not the later 0 s.
    EXPECT_TRUE(Select(s, 1, 5s).empty());
    EXPECT_EQ(Select(s, 1, 10s), std::vector{GenTxid::Txid(hash)});
    // Also not while the record is the chosen one.
    s.AddAnnouncement(1, GenTxid::Txid(hash), true, 0s);
    EXPECT_EQ(s.Size(), 1U);
    // A second peer announcing with preference does take over (being preferred).
    s.AddAnnouncement(2, GenTxid::Txid(hash), true, 0s);
    EXPECT_EQ(Select(s, 2, 10s), std::vector{GenTxid::Txid(hash)});
}

TEST(TxRequestScheduler, ClockGoingBackDelaysReadyRecords)
{
    TxRequestScheduler s{true};
    const uint256 hash{Hash(4)};
    s.AddAnnouncement(1, GenTxid::Txid(hash), false, 10s);
    EXPECT_EQ(Select(s, 1, 10s), std::vector{GenTxid::Txid(hash)});
    // Readiness is judged against the time given in this call, so a record chosen at 10 s goes
    // back to waiting at 9 s and returns at 10 s.
    EXPECT_TRUE(Select(s, 1, 9s).empty());
    EXPECT_EQ(Select(s, 1, 10s), std::vector{GenTxid::Txid(hash)});
}

TEST(TxRequestScheduler, DeterministicPrioritiesDecideAmongEquals)
{
    // Several non-preferred peers ready at once: the one of highest keyed hash wins, and the
    // keys are zero.
    for (uint8_t h = 0; h < 16; ++h) {
        TxRequestScheduler s{true};
        const uint256 hash{Hash(h)};
        NodeId expected{0};
        uint64_t best{0};
        for (NodeId peer = 0; peer < 5; ++peer) {
            s.AddAnnouncement(peer, GenTxid::Txid(hash), false, 0s);
            const uint64_t prio{DeterministicPriority(hash, peer, false)};
            // A strict comparison from zero finds the highest score, and its peer is the only one
            // that may be offered the hash below.
            if (prio > best) {
                best = prio;
                expected = peer;
            }
        }
        for (NodeId peer = 0; peer < 5; ++peer) {
            // The cast makes a failure print h as a number; a uint8_t would be streamed as a
            // character.
            EXPECT_EQ(Select(s, peer, 1s).size(), peer == expected ? 1U : 0U) << int(h) << " " << peer;
        }
    }
}

TEST(TxRequestScheduler, ReturnsHashesInAnnouncementOrder)
{
    TxRequestScheduler s{true};
    const std::vector<uint8_t> order{9, 3, 200, 1, 77};
    std::chrono::microseconds t{50s};
    std::vector<GenTxid> expected;
    for (uint8_t n : order) {
        // Later announcements get earlier request times, so neither time nor hash order can give
        // the announcement order.
        s.AddAnnouncement(5, GenTxid::Txid(Hash(n)), false, t);
        // Request times run 50, 49, 48, 47, 46 s. Sorting by time would give 77, 1, 200, 3, 9 and
        // sorting by hash 1, 3, 9, 77, 200; both differ from the order announced.
        t -= 1s;
        expected.push_back(GenTxid::Txid(Hash(n)));
    }
    // At 60 s all five are ready, so the order is the only thing left to get wrong.
    EXPECT_EQ(Select(s, 5, 60s), expected);
}

TEST(TxRequestScheduler, DisconnectHandsRequestToNextCandidate)
{
    TxRequestScheduler s{true};
    const uint256 hash{Hash(5)};
    s.AddAnnouncement(1, GenTxid::Txid(hash), true, 0s);
    s.AddAnnouncement(2, GenTxid::Txid(hash), false, 0s);
    s.AddAnnouncement(3, GenTxid::Txid(Hash(6)), false, 0s);
    s.AddAnnouncement(1, GenTxid::Txid(Hash(6)), false, 0s);
    // Peer 1 announced two hashes but is offered one. It is preferred for Hash(5), while for
    // Hash(6) it competes with peer 3 on equal terms and loses.
    EXPECT_EQ(Select(s, 1, 1s).size(), 1U);
    s.MarkRequested(1, hash, 100s);
    EXPECT_TRUE(Select(s, 2, 2s).empty());
    // Drops peer 1's records together with its outstanding request. Peer 2 can then be asked at 2
    // s and need not wait for the expiry at 100 s.
    s.PeerDisconnected(1);
    s.CheckConsistency();
    EXPECT_EQ(s.Count(1), 0U);
    EXPECT_EQ(Select(s, 2, 2s), std::vector{GenTxid::Txid(hash)});
    EXPECT_EQ(Select(s, 3, 2s), std::vector{GenTxid::Txid(Hash(6))});
    // The last announcers leaving forget the hashes entirely.
    s.PeerDisconnected(2);
    s.PeerDisconnected(3);
    s.CheckConsistency();
    EXPECT_EQ(s.Size(), 0U);
}

TEST(TxRequestScheduler, RequestOfAnotherCandidateReplacesTheOldRequest)
{
    TxRequestScheduler s{true};
    const uint256 hash{Hash(8)};
    s.AddAnnouncement(1, GenTxid::Txid(hash), false, 0s);
    s.AddAnnouncement(2, GenTxid::Txid(hash), false, 100s);
    // The result is not needed. The call makes peer 1's record ready before it is requested.
    Select(s, 1, 1s);
    s.MarkRequested(1, hash, 60s);
    // A delayed candidate may be requested directly; the older request is given up.
    s.MarkRequested(2, hash, 70s);
    s.CheckConsistency();
    EXPECT_EQ(s.CountRequested(1), 0U);
    EXPECT_EQ(s.CountRequested(2), 1U);
    EXPECT_EQ(s.CountCandidates(1), 0U);
    // Untracked pairs and completed records are ignored.
    s.MarkRequested(3, hash, 70s);
    // Peer 1's record is already completed, and a completed record cannot be requested again.
    s.MarkRequested(1, hash, 80s);
    s.MarkResponded(3, hash);
    s.ForgetTx(Hash(99));
    s.PeerDisconnected(42);
    s.CheckConsistency();
    EXPECT_EQ(s.CountRequested(1), 0U);
    std::vector<std::pair<NodeId, GenTxid>> expired;
    Select(s, 1, 70s, &expired);
    // Only peer 2 is reported. The request peer 1 lost by being replaced does not count as
    // expired.
    ASSERT_EQ(expired.size(), 1U);
    EXPECT_EQ(expired[0].first, 2);
    // Both records completed: the hash is gone.
    EXPECT_EQ(s.Size(), 0U);
}

TEST(TxRequestScheduler, ListCandidatePeersSkipsCompleted)
{
    TxRequestScheduler s{true};
    const uint256 hash{Hash(10)};
    // Peer 4 is the preferred one and peer 3 waits until 100 s; peers 1 and 2 are plain and ready
    // at once.
    for (NodeId p = 1; p <= 4; ++p) s.AddAnnouncement(p, GenTxid::Txid(hash), p == 4, p == 3 ? 100s : 0s);
    // Brings the records up to 1 s. Peers 1 and 2 become ready and peer 3 stays delayed, which the
    // expected order depends on.
    Select(s, 1, 1s);
    s.MarkRequested(4, hash, 50s);
    // Completes peer 4's record, so the strongest announcer has to be missing from the list.
    s.MarkResponded(4, hash);
    // Starts non-empty to show that the call appends and does not clear its argument.
    std::vector<NodeId> peers{99};
    s.ListCandidatePeers(hash, peers);
    // Appended: the delayed peer 3 first, then the ready ones by priority, the best last.
    ASSERT_EQ(peers.size(), 4U);
    EXPECT_EQ(peers[0], 99);
    EXPECT_EQ(peers[1], 3);
    std::set<NodeId> ready{peers[2], peers[3]};
    EXPECT_EQ(ready, (std::set<NodeId>{1, 2}));
    const NodeId best{DeterministicPriority(hash, 1, false) > DeterministicPriority(hash, 2, false) ? NodeId{1} : NodeId{2}};
    EXPECT_EQ(peers[3], best);
    // Removes the hash with all its records, including the open ones and the completed one of peer
    // 4.
    s.ForgetTx(hash);
    EXPECT_EQ(s.Size(), 0U);
    s.CheckConsistency();
}

/**
 * A direct model: for each hash, the peer to ask is the ready candidate of highest priority
 * unless a request is outstanding; a hash whose records are all completed is forgotten.
 */
class ReferenceModel
{
public:
    // There are no separate waiting and ready states. A candidate counts as ready when its time is
    // not later than `now`, worked out anew in each Select, so a clock going back needs no special
    // handling.
    enum class St { CANDIDATE, REQUESTED, COMPLETED };
    struct Rec {
        bool is_wtxid;
        bool preferred;
        // Holds the earliest request time while the record is a candidate and the expiry once it
        // is requested.
        std::chrono::microseconds time;
        // Position in announcement order, which is the order Select returns hashes in.
        uint64_t sequence;
        St state;
    };
    // Keyed by hash first and peer second. Records of one hash are therefore adjacent, with their
    // peers ascending.
    std::map<std::pair<uint256, NodeId>, Rec> recs;
    uint64_t next_sequence{0};

    void Add(NodeId peer, const GenTxid& g, bool preferred, std::chrono::microseconds t)
    {
        // Any existing record blocks the new one, including a completed one, so a peer that
        // already answered or timed out is not asked again.
        if (recs.count({g.GetHash(), peer})) return;
        recs.emplace(std::pair{g.GetHash(), peer}, Rec{g.IsWtxid(), preferred, t, next_sequence++, St::CANDIDATE});
    }
    // Drops the hash when no record of it is a candidate or requested. Has to follow any step that
    // completes or removes records, unless another record of the hash is known to be open.
    void CleanHash(const uint256& hash)
    {
        bool open{false};
        for (auto& [k, r] : recs) {
            if (k.first == hash && r.state != St::COMPLETED) open = true;
        }
        if (!open) std::erase_if(recs, [&](const auto& kv) { return kv.first.first == hash; });
    }
    void Requested(NodeId peer, const uint256& hash, std::chrono::microseconds expiry)
    {
        auto it = recs.find({hash, peer});
        // Only a candidate can be requested; unknown, already requested and completed records are
        // left as they are.
        if (it == recs.end() || it->second.state != St::CANDIDATE) return;
        // Gives up the older request of another peer. No CleanHash is needed, since the new
        // request keeps the hash open.
        for (auto& [k, r] : recs) {
            if (k.first == hash && r.state == St::REQUESTED) r.state = St::COMPLETED;
        }
        it->second.state = St::REQUESTED;
        it->second.time = expiry;
    }
    void Responded(NodeId peer, const uint256& hash)
    {
        auto it = recs.find({hash, peer});
        if (it == recs.end()) return;
        // Works from any state: a candidate that was never asked is completed as well.
        it->second.state = St::COMPLETED;
        CleanHash(hash);
    }
    void Disconnected(NodeId peer)
    {
        std::set<uint256> hashes;
        std::erase_if(recs, [&](const auto& kv) {
            if (kv.first.second != peer) return false;
            // Remembers the hashes this peer had, because the records left by other peers may all
            // be completed, and such a hash must go too.
            hashes.insert(kv.first.first);
            return true;
        });
        for (const auto& h : hashes) CleanHash(h);
    }
    void Forget(const uint256& hash)
    {
        std::erase_if(recs, [&](const auto& kv) { return kv.first.first == hash; });
    }
    // Works in the order expire, clean up, choose, sort. Expired requests have to be completed
    // first, so that their hashes can go to another peer within the same call.
    std::vector<GenTxid> Select(NodeId peer, std::chrono::microseconds now, std::vector<std::pair<NodeId, GenTxid>>& expired)
    {
        expired.clear();
        std::set<uint256> touched;
        for (auto& [k, r] : recs) {
            if (r.state == St::REQUESTED && r.time <= now) {
                r.state = St::COMPLETED;
                expired.emplace_back(k.second, r.is_wtxid ? GenTxid::Wtxid(k.first) : GenTxid::Txid(k.first));
                touched.insert(k.first);
            }
        }
        // Done after the loop, because erasing map entries inside it could invalidate the
        // iteration.
        for (const auto& h : touched) CleanHash(h);
        std::map<uint256, std::pair<uint64_t, NodeId>> best;
        std::set<uint256> requested;
        for (auto& [k, r] : recs) {
            // Only noted here. A requested record may come after candidates of the same hash in
            // map order, so the exclusion waits until all records have been seen.
            if (r.state == St::REQUESTED) requested.insert(k.first);
            if (r.state != St::CANDIDATE || r.time > now) continue;
            const uint64_t prio{DeterministicPriority(k.first, k.second, r.preferred)};
            auto [it, inserted] = best.emplace(k.first, std::pair{prio, k.second});
            // For a hash already seen, replaces the entry only when this peer scores higher.
            if (!inserted && prio > it->second.first) it->second = {prio, k.second};
        }
        std::vector<std::pair<uint64_t, GenTxid>> mine;
        for (const auto& [hash, pb] : best) {
            // Keeps the hashes for which this peer is the winner. Being ready is not enough if
            // another ready peer scores higher.
            if (pb.second != peer || requested.count(hash)) continue;
            const Rec& r{recs.at({hash, peer})};
            mine.emplace_back(r.sequence, r.is_wtxid ? GenTxid::Wtxid(hash) : GenTxid::Txid(hash));
        }
        std::sort(mine.begin(), mine.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<GenTxid> ret;
        for (const auto& m : mine) ret.push_back(m.second);
        return ret;
    }
    size_t Count(NodeId peer, std::optional<St> st) const
    {
        size_t n{0};
        // The comparison gives 0 or 1, which is added to n. An empty `st` counts records in any
        // state.
        for (const auto& [k, r] : recs) n += k.second == peer && (!st || r.state == *st);
        return n;
    }
};

/** Hashes that agree in all but their last byte, so that no prefix of them tells them apart. */
uint256 TailHash(uint8_t n)
{
    uint256 h;
    std::fill(h.data(), h.data() + h.size(), 0xa5);
    h.data()[31] = n;
    return h;
}

TEST(TxRequestScheduler, RandomOperationsMatchTheModel)
{
    // Hashes told apart by their first byte, and hashes told apart only by their last.
    for (uint256 (*const make_hash)(uint8_t) : {&Hash, &TailHash}) {
        // Created inside the loop, so both kinds of hash start from the same random sequence.
        FastRandomContext rng{true};
        for (int round = 0; round < 40; ++round) {
            TxRequestScheduler s{true};
            ReferenceModel model;
            std::chrono::microseconds now{1000s};
            for (int step = 0; step < 600; ++step) {
                const NodeId peer{NodeId(rng.RandomBelow(6))};
                // Six peers and ten hashes allow at most 60 records, so 600 steps keep hitting the
                // same ones in different states.
                const uint256 hash{make_hash(uint8_t(rng.RandomBelow(10)))};
                switch (rng.RandomBelow(9)) {
                case 0:
                case 1: {
                    const bool wtxid{rng.RandomBelow(2) == 1};
                    const bool preferred{rng.RandomBelow(3) == 0};
                    // From 2 s before `now` to just under 4 s after it, so some announcements are
                    // ready at once and others have to wait.
                    const auto t{now + std::chrono::microseconds(int64_t(rng.RandomBelow(6'000'000))) - 2s};
                    const GenTxid g{wtxid ? GenTxid::Wtxid(hash) : GenTxid::Txid(hash)};
                    s.AddAnnouncement(peer, g, preferred, t);
                    model.Add(peer, g, preferred, t);
                    break;
                }
                case 2: {
                    const auto expiry{now + std::chrono::microseconds(int64_t(rng.RandomBelow(10'000'000)))};
                    // Peer and hash are drawn freely, not taken from a selection. Unknown, delayed
                    // and completed records are thus covered, and both sides must ignore or accept
                    // the same ones.
                    s.MarkRequested(peer, hash, expiry);
                    model.Requested(peer, hash, expiry);
                    break;
                }
                case 3:
                    s.MarkResponded(peer, hash);
                    model.Responded(peer, hash);
                    break;
                case 4:
                    // Disconnecting removes all of a peer's records, so it is kept to a quarter of
                    // these steps.
                    if (rng.RandomBelow(4) == 0) {
                        s.PeerDisconnected(peer);
                        model.Disconnected(peer);
                    } else {
                        s.ForgetTx(hash);
                        model.Forget(hash);
                    }
                    break;
                default: {
                    // Mostly forward, sometimes a little back.
                    now += std::chrono::microseconds(int64_t(rng.RandomBelow(3'000'000))) - 500ms;
                    std::vector<std::pair<NodeId, GenTxid>> expired, model_expired;
                    const auto got{s.SelectRequestable(peer, now, &expired)};
                    s.CheckTimeInvariants(now);
                    EXPECT_EQ(got, model.Select(peer, now, model_expired));
                    // The order of expired requests is not compared, so both lists are sorted. The
                    // selected hashes above are compared unsorted, because their order is part of
                    // the result.
                    std::sort(expired.begin(), expired.end());
                    std::sort(model_expired.begin(), model_expired.end());
                    EXPECT_EQ(expired, model_expired);
                    // Ask for some of what was returned, as the download manager does.
                    for (const GenTxid& g : got) {
                        if (rng.RandomBelow(2) == 0) continue;
                        // These hashes differ from one another, so requesting one does not make
                        // the rest of the selection stale.
                        s.MarkRequested(peer, g.GetHash(), now + 60s);
                        model.Requested(peer, g.GetHash(), now + 60s);
                    }
                    break;
                }
                }
                s.CheckConsistency();
                ASSERT_EQ(s.Size(), model.recs.size());
                for (NodeId p = 0; p < 6; ++p) {
                    ASSERT_EQ(s.Count(p), model.Count(p, std::nullopt));
                    ASSERT_EQ(s.CountRequested(p), model.Count(p, ReferenceModel::St::REQUESTED));
                    ASSERT_EQ(s.CountCandidates(p), model.Count(p, ReferenceModel::St::CANDIDATE));
                }
                std::vector<NodeId> got_peers;
                // Uses the hash drawn in this step, which is often the one just changed.
                s.ListCandidatePeers(hash, got_peers);
                // The scheduler lists by readiness and priority, the model by peer. Sorting leaves
                // only the question of which peers are listed.
                std::sort(got_peers.begin(), got_peers.end());
                std::vector<NodeId> want_peers;
                for (const auto& [k, r] : model.recs) {
                    // A requested record is listed too; only completed ones are left out. The map
                    // yields the peers in ascending order, so no sort is needed on this side.
                    if (k.first == hash && r.state != ReferenceModel::St::COMPLETED) want_peers.push_back(k.second);
                }
                ASSERT_EQ(got_peers, want_peers);
            }
        }
    }
}

TEST(TxRequestScheduler, RandomKeysStillKeepPreferredFirst)
{
    // Without the deterministic flag the outcome between equal peers cannot be predicted, so only
    // the effect of the preferred flag is checked.
    TxRequestScheduler s;
    for (uint8_t h = 0; h < 20; ++h) {
        s.AddAnnouncement(1, GenTxid::Txid(Hash(h)), false, 0s);
        s.AddAnnouncement(2, GenTxid::Txid(Hash(h)), true, 0s);
    }
    // Were the flag ignored, peer 1 would be expected to win some of the 20 hashes. It must win
    // none, and peer 2 all 20.
    EXPECT_TRUE(Select(s, 1, 1s).empty());
    EXPECT_EQ(Select(s, 2, 1s).size(), 20U);
}

} // namespace
