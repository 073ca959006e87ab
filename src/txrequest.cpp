// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <txrequest.h>

#include <crypto/common.h>
#include <crypto/siphash.h>
#include <random.h>
#include <util/check.h>
#include <util/hugepages.h>

#include <boost/multi_index/indexed_by.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>

#include <algorithm>
#include <compare>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory_resource>
#include <new>
#include <span>
#include <tuple>
#include <unordered_map>

namespace {

/** The numeric values order the records of one hash in the ByTxHash ordering. */
enum class State : uint8_t {
    //! a candidate whose request time is still in the future
    CANDIDATE_DELAYED,
    //! a candidate whose request time has passed, not chosen
    CANDIDATE_READY,
    //! the chosen ready candidate of its hash; the hash has no REQUESTED record
    CANDIDATE_BEST,
    //! requested from this peer; the time is the expiry
    REQUESTED,
    //! answered, expired or given up; kept so that the peer is not asked again
    COMPLETED,
};

using Priority = uint64_t;

/** One (peer, hash) announcement. */
struct Announcement {
    const uint256 m_txhash;
    //! request time for candidates, expiry for REQUESTED, meaningless for COMPLETED
    std::chrono::microseconds m_time;
    const NodeId m_peer;
    const uint64_t m_sequence : 59;
    const uint64_t m_preferred : 1;
    const uint64_t m_is_wtxid : 1;
    uint64_t m_state : 3;

    Announcement(const GenTxid& gtxid, NodeId peer, bool preferred, std::chrono::microseconds reqtime, uint64_t sequence)
        : m_txhash{gtxid.GetHash()}, m_time{reqtime}, m_peer{peer}, m_sequence{sequence}, m_preferred{preferred},
          m_is_wtxid{gtxid.IsWtxid()}, m_state{static_cast<uint64_t>(State::CANDIDATE_DELAYED)}
    {
    }

    State GetState() const { return static_cast<State>(m_state); }
    void SetState(State state) { m_state = static_cast<uint64_t>(state); }
    GenTxid GetGenTxid() const { return m_is_wtxid ? GenTxid::Wtxid(m_txhash) : GenTxid::Txid(m_txhash); }

    //! CANDIDATE_BEST or REQUESTED: at most one per hash
    bool IsSelected() const { return GetState() == State::CANDIDATE_BEST || GetState() == State::REQUESTED; }
    //! its time is a future event to wait for
    bool IsWaiting() const { return GetState() == State::REQUESTED || GetState() == State::CANDIDATE_DELAYED; }
    //! its time must lie in the past
    bool IsSelectable() const { return GetState() == State::CANDIDATE_READY || GetState() == State::CANDIDATE_BEST; }
};

/** Preferred flag in bit 63, a keyed hash of (hash, peer) below it. */
class PriorityComputer
{
    const uint64_t m_k0;
    const uint64_t m_k1;

public:
    explicit PriorityComputer(bool deterministic)
        : m_k0{deterministic ? 0 : FastRandomContext().RandomU64()},
          m_k1{deterministic ? 0 : FastRandomContext().RandomU64()}
    {
    }

    Priority operator()(const uint256& txhash, NodeId peer, bool preferred) const
    {
        const uint64_t low = SipHasher(m_k0, m_k1)
                                 .Write(std::span<const unsigned char>{txhash.data(), txhash.size()})
                                 .WriteU64(static_cast<uint64_t>(peer))
                                 .Finalize() >> 1;
        return low | (static_cast<uint64_t>(preferred) << 63);
    }

    Priority operator()(const Announcement& ann) const { return (*this)(ann.m_txhash, ann.m_peer, ann.m_preferred); }
};

/**
 * Hashes in their byte order, first byte first. Searches compare hashes at every step and the
 * leading eight bytes almost always decide, so they are compared as one number first.
 */
std::strong_ordering CompareHashes(const uint256& a, const uint256& b)
{
    const uint64_t a_lead{ReadBE64(a.data())};
    const uint64_t b_lead{ReadBE64(b.data())};
    if (a_lead != b_lead) return a_lead <=> b_lead;
    return a <=> b;
}

struct ByPeer {};
//! (peer, is CANDIDATE_BEST, hash): unique, which refuses a repeated announcement
struct ByPeerView {
    NodeId m_peer;
    bool m_best;
    const uint256& m_txhash;

    friend bool operator<(const ByPeerView& a, const ByPeerView& b)
    {
        if (a.m_peer != b.m_peer) return a.m_peer < b.m_peer;
        if (a.m_best != b.m_best) return a.m_best < b.m_best;
        return CompareHashes(a.m_txhash, b.m_txhash) < 0;
    }
};
struct ByPeerViewExtractor {
    using result_type = ByPeerView;
    result_type operator()(const Announcement& ann) const
    {
        return ByPeerView{ann.m_peer, ann.GetState() == State::CANDIDATE_BEST, ann.m_txhash};
    }
};

struct ByTxHash {};
/**
 * (hash, state, priority of ready records else 0): the best ready candidate sits right before the
 * selected record of its hash. The priority is a keyed hash, so it is computed only when two
 * ready records of one hash are compared, not at every step of a search.
 */
class ByTxHashView
{
    const uint256* m_txhash;
    State m_state;
    //! the record whose priority counts when it is ready; null for a search key
    const Announcement* m_ann{nullptr};
    const PriorityComputer* m_computer{nullptr};
    //! a search key's priority, or the record's once computed (a key placed anew is compared often)
    mutable Priority m_priority;
    mutable bool m_priority_known;

    Priority GetPriority() const;

public:
    ByTxHashView(const uint256& txhash, State state, Priority priority)
        : m_txhash{&txhash}, m_state{state}, m_priority{priority}, m_priority_known{true} {}
    ByTxHashView(const Announcement& ann, const PriorityComputer& computer)
        : m_txhash{&ann.m_txhash}, m_state{ann.GetState()}, m_ann{&ann}, m_computer{&computer},
          m_priority{0}, m_priority_known{ann.GetState() != State::CANDIDATE_READY} {}

    friend bool operator<(const ByTxHashView& a, const ByTxHashView& b)
    {
        if (const auto cmp{CompareHashes(*a.m_txhash, *b.m_txhash)}; cmp != 0) return cmp < 0;
        if (a.m_state != b.m_state) return a.m_state < b.m_state;
        return a.GetPriority() < b.GetPriority();
    }
};
class ByTxHashViewExtractor
{
    const PriorityComputer* m_computer;

public:
    explicit ByTxHashViewExtractor(const PriorityComputer& computer) : m_computer{&computer} {}
    using result_type = ByTxHashView;
    result_type operator()(const Announcement& ann) const { return ByTxHashView{ann, *m_computer}; }
};

Priority ByTxHashView::GetPriority() const
{
    if (!m_priority_known) {
        m_priority = (*m_computer)(*m_ann);
        m_priority_known = true;
    }
    return m_priority;
}

enum class TimeClass : uint8_t {
    PENDING,
    UNTIMED,
    SELECTABLE,
};

struct ByTime {};
//! pending events first (earliest first), selectable records last (latest last)
using ByTimeView = std::pair<TimeClass, std::chrono::microseconds>;
struct ByTimeViewExtractor {
    using result_type = ByTimeView;
    result_type operator()(const Announcement& ann) const
    {
        const TimeClass cls{ann.IsWaiting() ? TimeClass::PENDING :
                            ann.IsSelectable() ? TimeClass::SELECTABLE :
                                                 TimeClass::UNTIMED};
        return ByTimeView{cls, ann.m_time};
    }
};

using Index = boost::multi_index_container<
    Announcement,
    boost::multi_index::indexed_by<
        boost::multi_index::ordered_unique<boost::multi_index::tag<ByPeer>, ByPeerViewExtractor>,
        boost::multi_index::ordered_non_unique<boost::multi_index::tag<ByTxHash>, ByTxHashViewExtractor>,
        boost::multi_index::ordered_non_unique<boost::multi_index::tag<ByTime>, ByTimeViewExtractor>>,
    std::pmr::polymorphic_allocator<Announcement>>;

template <typename Tag>
using Iter = typename Index::index<Tag>::type::iterator;

struct PeerInfo {
    size_t m_total{0};
    size_t m_completed{0};
    size_t m_requested{0};

    friend bool operator==(const PeerInfo&, const PeerInfo&) = default;
};

/** What one hash's records look like, for the invariant checks. */
struct TxHashCounts {
    size_t m_candidate_delayed{0};
    size_t m_candidate_ready{0};
    size_t m_candidate_best{0};
    size_t m_requested{0};
    Priority m_priority_candidate_best{std::numeric_limits<Priority>::max()};
    Priority m_priority_best_candidate_ready{std::numeric_limits<Priority>::min()};
    std::vector<NodeId> m_peers;
};

std::unordered_map<NodeId, PeerInfo> RecomputePeerInfo(const Index& index)
{
    std::unordered_map<NodeId, PeerInfo> ret;
    for (const Announcement& ann : index) {
        PeerInfo& info = ret[ann.m_peer];
        ++info.m_total;
        info.m_requested += ann.GetState() == State::REQUESTED;
        info.m_completed += ann.GetState() == State::COMPLETED;
    }
    return ret;
}

} // namespace

class TxRequestScheduler::Impl
{
    uint64_t m_next_sequence{0};
    const PriorityComputer m_computer;
    //! the records' memory, released only when the scheduler goes; its blocks come from huge
    //! pages, as every operation walks three orderings whose neighbours lie at unrelated addresses
    std::pmr::unsynchronized_pool_resource m_record_pool{std::pmr::pool_options{.max_blocks_per_chunk = 16000, .largest_required_pool_block = 0}, &ProcessHugePages()};
    Index m_index;
    std::unordered_map<NodeId, PeerInfo> m_peerinfo;

    /** A due pending event, sortable by the leading bytes of its hash, then by time order. */
    struct DueEvent {
        uint64_t m_hash_prefix;
        uint64_t m_order;
        Iter<ByTxHash> m_it;
    };

public:
    explicit Impl(bool deterministic)
        : m_computer{deterministic},
          m_index{boost::make_tuple(
              boost::make_tuple(ByPeerViewExtractor(), std::less<ByPeerView>()),
              boost::make_tuple(ByTxHashViewExtractor(m_computer), std::less<ByTxHashView>()),
              boost::make_tuple(ByTimeViewExtractor(), std::less<ByTimeView>())),
                  std::pmr::polymorphic_allocator<Announcement>{&m_record_pool}}
    {
    }

    void AddAnnouncement(NodeId peer, const GenTxid& gtxid, bool preferred, std::chrono::microseconds reqtime)
    {
        if (m_index.get<ByPeer>().count(ByPeerView{peer, true, gtxid.GetHash()})) return;
        auto ret = m_index.get<ByPeer>().emplace(gtxid, peer, preferred, reqtime, m_next_sequence);
        if (!ret.second) return;
        ++m_peerinfo[peer].m_total;
        ++m_next_sequence;
    }

    void MarkRequested(NodeId peer, const uint256& txhash, std::chrono::microseconds expiry)
    {
        auto& index = m_index.get<ByPeer>();
        auto it = index.find(ByPeerView{peer, true, txhash});
        if (it == index.end()) {
            it = index.find(ByPeerView{peer, false, txhash});
            if (it == index.end()) return;
            if (it->GetState() != State::CANDIDATE_DELAYED && it->GetState() != State::CANDIDATE_READY) return;
            // The hash's current choice steps aside; the new request replaces an older one.
            auto& hash_index = m_index.get<ByTxHash>();
            auto it_old = hash_index.lower_bound(ByTxHashView{txhash, State::CANDIDATE_BEST, 0});
            if (it_old != hash_index.end() && it_old->m_txhash == txhash) {
                if (it_old->GetState() == State::CANDIDATE_BEST) {
                    Modify<ByTxHash>(it_old, [](Announcement& ann) { ann.SetState(State::CANDIDATE_READY); });
                } else if (it_old->GetState() == State::REQUESTED) {
                    Modify<ByTxHash>(it_old, [](Announcement& ann) { ann.SetState(State::COMPLETED); });
                }
            }
        }
        Modify<ByPeer>(it, [expiry](Announcement& ann) {
            ann.SetState(State::REQUESTED);
            ann.m_time = expiry;
        });
    }

    void MarkResponded(NodeId peer, const uint256& txhash)
    {
        auto& index = m_index.get<ByPeer>();
        auto it = index.find(ByPeerView{peer, false, txhash});
        if (it == index.end()) it = index.find(ByPeerView{peer, true, txhash});
        if (it != index.end()) Complete(m_index.project<ByTxHash>(it));
    }

    void PeerDisconnected(NodeId peer)
    {
        auto& index = m_index.get<ByPeer>();
        auto it = index.lower_bound(ByPeerView{peer, false, uint256::ZERO});
        while (it != index.end() && it->m_peer == peer) {
            // Completing touches only records of this hash, of which the peer has no other, so
            // the noted next record stays valid.
            auto it_next = std::next(it);
            if (it_next != index.end() && it_next->m_peer != peer) it_next = index.end();
            // Completing first lets another announcer take over before the record goes. A record
            // that is neither chosen nor the hash's last open one hands nothing over, so it goes
            // at once, saving a re-sort of the three orderings.
            const auto it_hash{m_index.project<ByTxHash>(it)};
            if (it->IsSelected() || IsOnlyNonCompleted(it_hash)) {
                if (Complete(it_hash)) Erase<ByPeer>(it);
            } else {
                Erase<ByPeer>(it);
            }
            it = it_next;
        }
    }

    void ForgetTx(const uint256& txhash)
    {
        auto& index = m_index.get<ByTxHash>();
        auto it = index.lower_bound(ByTxHashView{txhash, State::CANDIDATE_DELAYED, 0});
        while (it != index.end() && it->m_txhash == txhash) it = Erase<ByTxHash>(it);
    }

    std::vector<GenTxid> SelectRequestable(NodeId peer, std::chrono::microseconds now,
                                           std::vector<std::pair<NodeId, GenTxid>>* expired)
    {
        AdvanceTime(now, expired);
        std::vector<const Announcement*> selected;
        auto& index = m_index.get<ByPeer>();
        for (auto it = index.lower_bound(ByPeerView{peer, true, uint256::ZERO});
             it != index.end() && it->m_peer == peer && it->GetState() == State::CANDIDATE_BEST; ++it) {
            selected.push_back(&*it);
        }
        std::sort(selected.begin(), selected.end(),
                  [](const Announcement* a, const Announcement* b) { return a->m_sequence < b->m_sequence; });
        std::vector<GenTxid> ret;
        ret.reserve(selected.size());
        for (const Announcement* ann : selected) ret.push_back(ann->GetGenTxid());
        return ret;
    }

    void ListCandidatePeers(const uint256& txhash, std::vector<NodeId>& out) const
    {
        const auto& index = m_index.get<ByTxHash>();
        for (auto it = index.lower_bound(ByTxHashView{txhash, State::CANDIDATE_DELAYED, 0});
             it != index.end() && it->m_txhash == txhash && it->GetState() != State::COMPLETED; ++it) {
            out.push_back(it->m_peer);
        }
    }

    const PeerInfo* FindPeer(NodeId peer) const
    {
        auto it = m_peerinfo.find(peer);
        return it == m_peerinfo.end() ? nullptr : &it->second;
    }

    size_t Size() const { return m_index.size(); }

    void CheckConsistency() const
    {
        Assert(m_peerinfo == RecomputePeerInfo(m_index), "m_peerinfo == RecomputePeerInfo(m_index)");

        std::map<uint256, TxHashCounts> table;
        for (const Announcement& ann : m_index) {
            TxHashCounts& info = table[ann.m_txhash];
            info.m_candidate_delayed += ann.GetState() == State::CANDIDATE_DELAYED;
            info.m_candidate_ready += ann.GetState() == State::CANDIDATE_READY;
            info.m_candidate_best += ann.GetState() == State::CANDIDATE_BEST;
            info.m_requested += ann.GetState() == State::REQUESTED;
            if (ann.GetState() == State::CANDIDATE_BEST) info.m_priority_candidate_best = m_computer(ann);
            if (ann.GetState() == State::CANDIDATE_READY) {
                info.m_priority_best_candidate_ready = std::max(info.m_priority_best_candidate_ready, m_computer(ann));
            }
            info.m_peers.push_back(ann.m_peer);
        }
        for (auto& [_, info] : table) {
            Assert(info.m_candidate_delayed + info.m_candidate_ready + info.m_candidate_best + info.m_requested > 0);
            Assert(info.m_candidate_best + info.m_requested <= 1);
            if (info.m_candidate_ready > 0) Assert(info.m_candidate_best + info.m_requested == 1);
            if (info.m_candidate_ready > 0 && info.m_candidate_best > 0) {
                Assert(info.m_priority_candidate_best >= info.m_priority_best_candidate_ready);
            }
            std::sort(info.m_peers.begin(), info.m_peers.end());
            Assert(std::adjacent_find(info.m_peers.begin(), info.m_peers.end()) == info.m_peers.end(),
                   "no peer announced the same hash twice");
        }
    }

    void CheckTimeInvariants(std::chrono::microseconds now) const
    {
        for (const Announcement& ann : m_index) {
            if (ann.IsWaiting()) {
                Assert(ann.m_time > now);
            } else if (ann.IsSelectable()) {
                Assert(ann.m_time <= now);
            }
        }
    }

private:
    /** Changes a record, keeping its peer's counters and all three orderings right. */
    template <typename Tag, typename Modifier>
    void Modify(Iter<Tag> it, Modifier modifier)
    {
        PeerInfo& info = m_peerinfo.find(it->m_peer)->second;
        info.m_completed -= it->GetState() == State::COMPLETED;
        info.m_requested -= it->GetState() == State::REQUESTED;
        m_index.get<Tag>().modify(it, modifier);
        info.m_completed += it->GetState() == State::COMPLETED;
        info.m_requested += it->GetState() == State::REQUESTED;
    }

    template <typename Tag>
    Iter<Tag> Erase(Iter<Tag> it)
    {
        auto peerit = m_peerinfo.find(it->m_peer);
        peerit->second.m_completed -= it->GetState() == State::COMPLETED;
        peerit->second.m_requested -= it->GetState() == State::REQUESTED;
        if (--peerit->second.m_total == 0) m_peerinfo.erase(peerit);
        return m_index.get<Tag>().erase(it);
    }

    void PromoteToReady(Iter<ByTxHash> it)
    {
        auto& index = m_index.get<ByTxHash>();
        Assert(it != m_index.get<ByTxHash>().end());
        Modify<ByTxHash>(it, [](Announcement& ann) { ann.SetState(State::CANDIDATE_READY); });
        // Among ready records of a hash the highest priority sorts last, right before the
        // selected one; so only a record followed by no candidate of its hash can be the best.
        auto it_next = std::next(it);
        if (it_next == index.end() || it_next->m_txhash != it->m_txhash || it_next->GetState() == State::COMPLETED) {
            Modify<ByTxHash>(it, [](Announcement& ann) { ann.SetState(State::CANDIDATE_BEST); });
        } else if (it_next->GetState() == State::CANDIDATE_BEST) {
            const Priority priority_old{m_computer(*it_next)};
            const Priority priority_new{m_computer(*it)};
            if (priority_new > priority_old) {
                Modify<ByTxHash>(it_next, [](Announcement& ann) { ann.SetState(State::CANDIDATE_READY); });
                Modify<ByTxHash>(it, [](Announcement& ann) { ann.SetState(State::CANDIDATE_BEST); });
            }
        }
    }

    /** Moves a record to COMPLETED or CANDIDATE_DELAYED, handing the choice to the next-best candidate. */
    void ChangeStateAndReselect(Iter<ByTxHash> it, State new_state)
    {
        auto& index = m_index.get<ByTxHash>();
        Assert(it != m_index.get<ByTxHash>().end());
        if (it->IsSelected() && it != index.begin()) {
            auto it_prev = std::prev(it);
            if (it_prev->m_txhash == it->m_txhash && it_prev->GetState() == State::CANDIDATE_READY) {
                Modify<ByTxHash>(it_prev, [](Announcement& ann) { ann.SetState(State::CANDIDATE_BEST); });
            }
        }
        Modify<ByTxHash>(it, [new_state](Announcement& ann) { ann.SetState(new_state); });
    }

    /** Whether no other record of the hash is still a candidate or requested. */
    bool IsOnlyNonCompleted(Iter<ByTxHash> it) const
    {
        const auto& index = m_index.get<ByTxHash>();
        if (it != index.begin() && std::prev(it)->m_txhash == it->m_txhash) return false;
        auto it_next = std::next(it);
        return it_next == index.end() || it_next->m_txhash != it->m_txhash || it_next->GetState() == State::COMPLETED;
    }

    /** Completes the record; forgets the whole hash when it was its last open record. Returns
     *  whether the record still exists. */
    bool Complete(Iter<ByTxHash> it)
    {
        auto& index = m_index.get<ByTxHash>();
        Assert(it != m_index.get<ByTxHash>().end());
        if (it->GetState() == State::COMPLETED) return true;
        if (IsOnlyNonCompleted(it)) {
            const uint256 txhash{it->m_txhash};
            do {
                it = Erase<ByTxHash>(it);
            } while (it != index.end() && it->m_txhash == txhash);
            return false;
        }
        ChangeStateAndReselect(it, State::COMPLETED);
        return true;
    }

    void AdvanceTime(std::chrono::microseconds now, std::vector<std::pair<NodeId, GenTxid>>* expired)
    {
        if (expired) expired->clear();
        // The pending events that are due lead the time ordering. Handling one touches only
        // records of its own hash and never another due event, so they are handled grouped by
        // hash (keeping their time order within a hash): each re-sort then lands next to the
        // previous one instead of at a random place among all records.
        std::vector<DueEvent> due_events;
        const auto& time_index = m_index.get<ByTime>();
        for (auto it = time_index.begin(); it != time_index.end() && it->IsWaiting() && it->m_time <= now; ++it) {
            if (expired && it->GetState() == State::REQUESTED) expired->emplace_back(it->m_peer, it->GetGenTxid());
            due_events.push_back(DueEvent{ReadBE64(it->m_txhash.data()), static_cast<uint64_t>(due_events.size()), m_index.project<ByTxHash>(it)});
        }
        std::sort(due_events.begin(), due_events.end(), [](const DueEvent& a, const DueEvent& b) {
            return std::tie(a.m_hash_prefix, a.m_order) < std::tie(b.m_hash_prefix, b.m_order);
        });
        for (const DueEvent& due : due_events) {
            if (due.m_it->GetState() == State::CANDIDATE_DELAYED) {
                PromoteToReady(due.m_it);
            } else {
                Complete(due.m_it);
            }
        }
        // Selectable records whose time now lies ahead (the clock went back), from the back.
        while (!m_index.empty()) {
            auto it = std::prev(m_index.get<ByTime>().end());
            if (it->IsSelectable() && it->m_time > now) {
                ChangeStateAndReselect(m_index.project<ByTxHash>(it), State::CANDIDATE_DELAYED);
            } else {
                break;
            }
        }
    }
};

TxRequestScheduler::TxRequestScheduler(bool deterministic) : m_impl{std::make_unique<Impl>(deterministic)} {}
TxRequestScheduler::~TxRequestScheduler() = default;

void TxRequestScheduler::AddAnnouncement(NodeId peer, const GenTxid& gtxid, bool preferred, std::chrono::microseconds reqtime)
{
    m_impl->AddAnnouncement(peer, gtxid, preferred, reqtime);
}

void TxRequestScheduler::MarkRequested(NodeId peer, const uint256& txhash, std::chrono::microseconds expiry)
{
    m_impl->MarkRequested(peer, txhash, expiry);
}

void TxRequestScheduler::MarkResponded(NodeId peer, const uint256& txhash) { m_impl->MarkResponded(peer, txhash); }
void TxRequestScheduler::PeerDisconnected(NodeId peer) { m_impl->PeerDisconnected(peer); }
void TxRequestScheduler::ForgetTx(const uint256& txhash) { m_impl->ForgetTx(txhash); }

std::vector<GenTxid> TxRequestScheduler::SelectRequestable(NodeId peer, std::chrono::microseconds now,
                                                           std::vector<std::pair<NodeId, GenTxid>>* expired)
{
    return m_impl->SelectRequestable(peer, now, expired);
}

void TxRequestScheduler::ListCandidatePeers(const uint256& txhash, std::vector<NodeId>& out) const
{
    m_impl->ListCandidatePeers(txhash, out);
}

size_t TxRequestScheduler::Count(NodeId peer) const
{
    const PeerInfo* info = m_impl->FindPeer(peer);
    return info ? info->m_total : 0;
}

size_t TxRequestScheduler::CountRequested(NodeId peer) const
{
    const PeerInfo* info = m_impl->FindPeer(peer);
    return info ? info->m_requested : 0;
}

size_t TxRequestScheduler::CountCandidates(NodeId peer) const
{
    const PeerInfo* info = m_impl->FindPeer(peer);
    return info ? info->m_total - info->m_completed - info->m_requested : 0;
}

size_t TxRequestScheduler::Size() const { return m_impl->Size(); }
void TxRequestScheduler::CheckConsistency() const { m_impl->CheckConsistency(); }
void TxRequestScheduler::CheckTimeInvariants(std::chrono::microseconds now) const { m_impl->CheckTimeInvariants(now); }
