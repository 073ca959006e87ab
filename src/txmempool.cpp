// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <txmempool.h>

#include <chain.h>
#include <consensus/tx_verify.h>
#include <consensus/validation.h>
#include <crypto/common.h>
#include <crypto/ripemd160.h>
#include <logging.h>
#include <memusage.h>
#include <policy/coin_age_priority.h>
#include <policy/fee_estimate_source.h>
#include <policy/policy.h>
#include <random.h>
#include <scheduler.h>
#include <tinyformat.h>
#include <util/check.h>
#include <util/moneystr.h>
#include <util/overflow.h>
#include <util/parallel.h>
#include <util/prefetch.h>
#include <util/time.h>
#include <util/translation.h>
#include <validationinterface.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <utility>

namespace {
/** Accounting figures of the pool's memory rule. */
constexpr uint64_t ENTRY_ACCOUNTING_BYTES{512};
// Charged for one direction of a link. SetParentLink and SetChildLink each add it on a real
// insertion and take it off on a real erasure, so a linked parent and child cost 128 bytes
// together.
constexpr uint64_t LINK_ACCOUNTING_BYTES{64};
// Charged for each element of mapNextTx, that is for each input the pool spends: a transaction
// with three inputs adds 192 bytes on top of its entry's 512.
constexpr uint64_t NEXTTX_ACCOUNTING_BYTES{64};
// Charged for each record in m_deltas, whether or not its transaction is in the pool, so
// prioritising unknown txids also counts towards the size limit.
constexpr uint64_t DELTA_ACCOUNTING_BYTES{96};
/** One element of the script-usage map: the node, the 20-byte key and two shared pointers. */
constexpr uint64_t SPK_USER_ACCOUNTING_BYTES{96};
/** One element of an entry's script-flag map: the tree node's colour and three links, the
 *  20-byte key and the 32-bit flags, as the allocator rounds them. */
constexpr uint64_t SPK_FLAG_ACCOUNTING_BYTES{HeapBlockUsage(4 * sizeof(void*) + sizeof(std::pair<const SpkHash, uint32_t>))};

/** The rolling rate as a whole rate. The double holding a rate at the 64-bit limit (a saturated
 *  package rate) rounds up to 2^63, which no 64-bit integer holds: it stays the highest rate. */
CFeeRate WholeRate(double rate)
{
    constexpr double LIMIT{static_cast<double>(std::numeric_limits<CAmount>::max())};
    return CFeeRate{rate >= LIMIT ? std::numeric_limits<CAmount>::max() : llround(rate)};
}

// Estimates the heap block behind a vector: the payload rounded up to 16 bytes plus 16 more. For
// 100 bytes, 131 / 16 = 8, giving 128; for 16 bytes, 47 / 16 = 2, giving 32.
uint64_t VectorAllocation(size_t bytes)
{
    // An empty vector owns no heap block. Without this case the formula would still charge 16
    // bytes, since 31 / 16 is 1.
    if (bytes == 0) return 0;
    return ((bytes + 31) / 16) * 16;
}

/** The fee and size an entry is ranked by in the descendant-score index. */
// The scores read the exact fees: a total past the 64-bit range still ranks by what it is.
std::pair<double, double> DescendantScore(const CTxMemPoolEntry& e)
{
    const double own_fee = static_cast<double>(e.GetModifiedFeeTotal());
    const double package_fee = static_cast<double>(e.GetModFeesWithDescendantsTotal());
    // The two rates are compared by cross multiplication, which needs no division. An entry paying
    // 100 for 100 vbytes whose package pays 900 for 300 gives f1 = 100 * 300 = 30000 and f2 = 900
    // * 100 = 90000, so the package figures are returned and a well-paying child lifts its
    // parent's rank.
    const double f1 = own_fee * static_cast<double>(e.GetSizeWithDescendants());
    const double f2 = package_fee * static_cast<double>(e.GetTxSize());
    if (f2 > f1) return {package_fee, static_cast<double>(e.GetSizeWithDescendants())};
    return {own_fee, static_cast<double>(e.GetTxSize())};
}

// The mirror of DescendantScore: it returns the lower of the entry's own rate and the rate of the
// entry with its ancestors. An entry paying 900 for 100 vbytes, with 1000 for 400 including
// ancestors, gives f1 = 360000 and f2 = 100000, so it ranks at 1000 / 400, because its ancestors
// have to be mined along with it.
std::pair<double, double> AncestorScore(const CTxMemPoolEntry& e)
{
    const double own_fee = static_cast<double>(e.GetModifiedFeeTotal());
    const double package_fee = static_cast<double>(e.GetModFeesWithAncestorsTotal());
    const double f1 = own_fee * static_cast<double>(e.GetSizeWithAncestors());
    const double f2 = package_fee * static_cast<double>(e.GetTxSize());
    if (f1 > f2) return {package_fee, static_cast<double>(e.GetSizeWithAncestors())};
    return {own_fee, static_cast<double>(e.GetTxSize())};
}

/** What the depth-and-score order compares of an entry, in 32 bytes: a sort of the whole pool
 *  moves these around. */
struct DepthAndScoreKey {
    // The base fee without any prioritisation delta, so PrioritiseTransaction does not move an
    // entry in this order.
    double fee;
    // Kept as a double so that a comparison multiplies without converting. DepthAndScorePositions
    // casts it back to a 32-bit size, which a double holds exactly.
    double size;
    /** The first eight bytes of the txid as a big-endian number: ordering these orders the txids
     *  bytewise whenever they differ, without comparing the whole ids. */
    uint64_t txid_head;
    /** In-pool ancestors, the entry included: never more than the pool's entries. */
    uint32_t count_with_ancestors;
    /** Where the entry stands in the list the keys were copied from; its txid settles the rare
     *  ties of txid heads. */
    uint32_t position;

    // Leaves the fields unset, which lets an array of keys be allocated without a pass that writes
    // zeroes. A key must be assigned before it is compared.
    DepthAndScoreKey() = default;
    // The ancestor count is capped at the 32-bit maximum rather than wrapped, so an oversized
    // count would sort last and not first.
    DepthAndScoreKey(const CTxMemPoolEntry& e, uint32_t pos)
        : fee{static_cast<double>(e.GetFee())}, size{static_cast<double>(e.GetTxSize())},
          txid_head{e.GetTxidHead()},
          count_with_ancestors{static_cast<uint32_t>(std::min<uint64_t>(e.GetCountWithAncestors(), std::numeric_limits<uint32_t>::max()))},
          position{pos}
    {
    }
};
// Three 8-byte fields and two 4-byte ones fill 32 bytes with no padding. A field added to the key
// trips this and makes the cost to the sort visible.
static_assert(sizeof(DepthAndScoreKey) == 32);

/** Fewer ancestors first, then the higher base-fee rate, then the larger txid; `txid_at` gives
 *  the txid of the entry at a key's position. */
template <typename TxidAt>
bool DepthAndScoreOrder(const DepthAndScoreKey& a, const DepthAndScoreKey& b, const TxidAt& txid_at)
{
    // A parent in the pool has fewer ancestors than its child, so this first test puts parents
    // ahead of children. check() depends on that when it replays the pool in this order.
    if (a.count_with_ancestors != b.count_with_ancestors) return a.count_with_ancestors < b.count_with_ancestors;
    // Cross multiplication again: a fee of 300 for 100 vbytes against 500 for 250 compares 300 *
    // 250 = 75000 with 500 * 100 = 50000, so the first entry, at the higher rate, comes first.
    const double fa{a.fee * b.size};
    const double fb{b.fee * a.size};
    if (fa != fb) return fa > fb;
    if (a.txid_head != b.txid_head) return b.txid_head < a.txid_head;
    // Reached when the count, the rate and the first eight txid bytes all agree. It is the one
    // step of the comparison that goes back to the transactions' own memory.
    return txid_at(b.position) < txid_at(a.position);
}

// Compares two entries outside a sort: their keys get positions 0 and 1, which txid_at maps back
// to a and b for the final tie-break.
bool DepthAndScoreOrder(const CTxMemPoolEntry& a, const CTxMemPoolEntry& b)
{
    const auto txid_at = [&](uint32_t pos) -> const Txid& { return (pos == 0 ? a : b).GetTx().GetHash(); };
    return DepthAndScoreOrder(DepthAndScoreKey{a, 0}, DepthAndScoreKey{b, 1}, txid_at);
}

} // namespace

// Orders by rising rate: lhs < rhs is fa / sa < fb / sb without the division. The front of the
// index is therefore the cheapest package, which TrimToSize evicts first. At equal rates the entry
// that arrived later stands in front of the earlier one.
bool CompareTxMemPoolEntryByDescendantScore::operator()(const CTxMemPoolEntry& a, const CTxMemPoolEntry& b) const
{
    const auto [fa, sa] = DescendantScore(a);
    const auto [fb, sb] = DescendantScore(b);
    const double lhs = fa * sb;
    const double rhs = sa * fb;
    if (lhs == rhs) return a.GetTime() >= b.GetTime();
    return lhs < rhs;
}

// Orders by falling rate, so a walk from the front of the index meets the best-paying packages
// first, as UpdateDynamicDustFeerate does. Equal rates fall back to the smaller txid, the opposite
// direction to DepthAndScoreOrder, with the eight-byte head tried before the full id.
bool CompareTxMemPoolEntryByAncestorFee::operator()(const CTxMemPoolEntry& a, const CTxMemPoolEntry& b) const
{
    const auto [fa, sa] = AncestorScore(a);
    const auto [fb, sb] = AncestorScore(b);
    const double lhs = fa * sb;
    const double rhs = sa * fb;
    if (lhs != rhs) return lhs > rhs;
    if (a.GetTxidHead() != b.GetTxidHead()) return a.GetTxidHead() < b.GetTxidHead();
    return a.GetTx().GetHash() < b.GetTx().GetHash();
}

// One input is enough to signal for the whole transaction. A sequence of 0xfffffffd signals, while
// 0xfffffffe and 0xffffffff do not; a transaction without inputs yields false.
bool SignalsOptInReplacement(const CTransaction& tx)
{
    return std::any_of(tx.vin.begin(), tx.vin.end(), [](const CTxIn& in) { return in.nSequence <= 0xfffffffd; });
}

// Lock points stay usable while the block they were computed against is still on the given chain.
// A null maxInputBlock ties them to no block, so they hold on any chain. RemoveInvalidAfterReorg
// asserts this for the entries it keeps.
bool TestLockPointValidity(const IndexedChain& chain, const EntryLockPoints& lp)
{
    AssertLockHeld(::cs_main);
    if (lp.maxInputBlock == nullptr) return true;
    return chain.Contains(lp.maxInputBlock);
}

// Hashes the raw script bytes in a single RIPEMD-160 pass, with no length prefix. The key format
// has to match wherever script keys are made, or lookups through GetSpkUsers miss.
SpkHash ComputeSpkHash(const CScript& script)
{
    unsigned char digest[Ripemd160Hasher::OUTPUT_SIZE];
    Ripemd160Hasher{}.Write(script.data(), script.size()).Finalize(digest);
    return SpkHash{std::span<const unsigned char, 20>{digest, 20}};
}

// A size limit that is too small is reported through `error` and construction still runs to its
// end, so the caller has to look at `error` before using the pool.
CTxMemPool::CTxMemPool(Options opts, bilingual_str& error) : m_opts{std::move(opts)}
{
    // Zero switches check() off. A negative ratio becomes zero here because check() casts the
    // value to an unsigned type, where it would turn into a huge number.
    m_opts.consistency_check_ratio = std::clamp<int32_t>(m_opts.consistency_check_ratio, 0, 1'000'000);
    // A negative limit counts as zero, which makes the minimum below zero as well, so a size limit
    // of zero or more then passes.
    const int64_t descendant_limit = std::max<int64_t>(m_opts.limits.descendant_size_vbytes, 0);
    // 40 descendant packages at least; a limit near the type's maximum saturates.
    const int64_t minimum = descendant_limit > std::numeric_limits<int64_t>::max() / 40 ? std::numeric_limits<int64_t>::max()
                                                                                         : descendant_limit * 40;
    if (m_opts.size_limit_bytes < minimum) {
        // Rounded up so that the figure named in the message is large enough. A descendant limit
        // of 101000 vbytes needs 4040000 bytes, which is reported as 5 MB and not 4.
        const int64_t mb = minimum / 1'000'000 + (minimum % 1'000'000 != 0 ? 1 : 0);
        error = tinyformat::formatBilingual(TranslatableFormat<1>{"-maxmempool must be at least %d MB"}, mb);
    }
    LOCK(cs);
    m_last_rolling_update = NodeTimeSeconds();
    // Remembers the configured dust rate before the periodic update can overwrite it.
    // UpdateDynamicDustFeerate does not go below this floor.
    m_opts.dust_relay_fee_floor = m_opts.dust_relay_fee_rate.Get();
    // A dynamic dust target needs a scheduler to drive its updates, so a target without one stops
    // here instead of being silently ignored.
    Assert(m_opts.scheduler || !m_opts.dust_relay_target);
    if (m_opts.scheduler) {
        // Scheduled even when the target is zero, because the options may be changed while the
        // node runs. The task holds a bare pointer to the pool, so the scheduler must have stopped
        // running it before the pool is destroyed.
        m_opts.scheduler->scheduleEvery([this] { UpdateDynamicDustFeerate(); }, DYNAMIC_DUST_UPDATE_INTERVAL);
    }
}

CTxMemPool::~CTxMemPool() = default;

// The pointer leads into the map's own node. It is good only while the caller keeps cs and the
// entry stays in the pool; null means the txid is unknown.
const CTxMemPoolEntry* CTxMemPool::GetEntry(const Txid& txid) const
{
    AssertLockHeld(cs);
    const auto it = mapTx.find(txid);
    return it == mapTx.end() ? nullptr : &*it;
}

std::optional<CTxMemPool::txiter> CTxMemPool::GetIter(const Txid& txid) const
{
    AssertLockHeld(cs);
    const auto it = mapTx.find(txid);
    if (it == mapTx.end()) return std::nullopt;
    return it;
}

// All or nothing: one unknown txid empties the whole result. An empty request gives an empty
// result too, so the two cases look alike to the caller. Order and duplicates are kept as given.
std::vector<CTxMemPool::txiter> CTxMemPool::FindEntryIters(const std::vector<Txid>& txids) const
{
    AssertLockHeld(cs);
    std::vector<txiter> result;
    result.reserve(txids.size());
    for (const Txid& txid : txids) {
        const auto it = GetIter(txid);
        if (!it) return {};
        result.push_back(*it);
    }
    return result;
}

// Unlike FindEntryIters, this skips unknown txids and returns the entries that were found.
CTxMemPool::setEntries CTxMemPool::FindEntrySet(const std::set<Txid>& txids) const
{
    AssertLockHeld(cs);
    setEntries result;
    for (const Txid& txid : txids) {
        if (const auto it = GetIter(txid)) result.insert(*it);
    }
    return result;
}

// Takes cs itself although callers such as HasNoInputsOf and TrimToSize already hold it, so cs has
// to remain a recursive lock.
bool CTxMemPool::exists(const GenTxid& gtxid) const
{
    LOCK(cs);
    if (gtxid.IsWtxid()) return mapTx.get<by_wtxid>().count(Wtxid::FromUint256(gtxid.GetHash())) != 0;
    return mapTx.count(Txid::FromUint256(gtxid.GetHash())) != 0;
}

// The returned reference shares ownership, so the transaction outlives the removal of its entry.
// EvictConflicts relies on this.
CTransactionRef CTxMemPool::get(const Txid& txid) const
{
    LOCK(cs);
    const auto it = mapTx.find(txid);
    return it == mapTx.end() ? nullptr : it->GetSharedTx();
}

// The map stores pointers to outpoints but is searched by value, so an outpoint held anywhere can
// serve as the probe. The result is owned by the spender's entry and lasts no longer than that
// entry does.
const CTransaction* CTxMemPool::GetSpenderOfOutpoint(const COutPoint& outpoint) const
{
    AssertLockHeld(cs);
    const auto it = mapNextTx.find(&outpoint);
    return it == mapNextTx.end() ? nullptr : it->second;
}

bool CTxMemPool::IsOutpointSpent(const COutPoint& outpoint) const
{
    LOCK(cs);
    return mapNextTx.count(&outpoint) != 0;
}

// Adds up running totals and sizes, without walking the entries, so TrimToSize can afford to ask
// before every eviction. Two entries spending three inputs start at 2 * 512 + 3 * 64 = 1216 bytes,
// before the vector, the entries' inner usage and the script map. check() recounts the inner usage
// from the entries.
size_t CTxMemPool::DynamicMemoryUsage() const
{
    LOCK(cs);
    return ENTRY_ACCOUNTING_BYTES * mapTx.size() + NEXTTX_ACCOUNTING_BYTES * mapNextTx.size() +
           DELTA_ACCOUNTING_BYTES * m_deltas.size() + VectorAllocation(txns_randomized.capacity() * sizeof(CTransactionRef)) +
           cachedInnerUsage + m_spk_users_usage;
}

bool CTxMemPool::WasLoadAttempted() const
{
    LOCK(cs);
    return m_load_attempted;
}

void CTxMemPool::MarkLoadAttempted(bool attempted)
{
    LOCK(cs);
    m_load_attempted = attempted;
}

// Moves the minimum upwards only. A real raise clears m_block_since_bump, which holds off the
// decay in GetRollingMinFee until a block is connected; an equal or lower rate leaves both fields
// alone.
void CTxMemPool::RaiseRollingMinFee(CFeeRate rate)
{
    AssertLockHeld(cs);
    if (static_cast<double>(rate.GetFeePerK()) > m_rolling_min_fee) {
        m_rolling_min_fee = static_cast<double>(rate.GetFeePerK());
        m_block_since_bump = false;
    }
}

// The first element is a transaction recorded for paying the script, the second one recorded for
// spending from it. Either may be null, and both are null for an unknown key.
std::pair<CTransactionRef, CTransactionRef> CTxMemPool::GetSpkUsers(const SpkHash& key) const
{
    AssertLockHeld(cs);
    const auto it = m_spk_users.find(key);
    if (it == m_spk_users.end()) return {};
    return it->second;
}

MempoolTxInfo CTxMemPool::MakeTxInfo(txiter it) const
{
    return MempoolTxInfo{it->GetSharedTx(), it->GetTime(), it->GetFee(), it->GetTxSize(), it->GetFeeDelta()};
}

// A miss returns a default report, so callers have to test its `tx` before reading the rest.
MempoolTxInfo CTxMemPool::GetTxInfo(const GenTxid& gtxid) const
{
    LOCK(cs);
    if (gtxid.IsWtxid()) {
        const auto& index = mapTx.get<by_wtxid>();
        const auto it = index.find(Wtxid::FromUint256(gtxid.GetHash()));
        if (it == index.end()) return {};
        // An iterator of the wtxid index is a different type from the primary one; project<0>
        // converts it to the same entry in the index that txiter belongs to.
        return MakeTxInfo(mapTx.project<0>(it));
    }
    const auto it = mapTx.find(Txid::FromUint256(gtxid.GetHash()));
    if (it == mapTx.end()) return {};
    return MakeTxInfo(it);
}

// An entry at or past the limit is answered like an unknown one. With a limit of 10, sequence 9 is
// reported and sequence 10 is not.
MempoolTxInfo CTxMemPool::GetTxInfoForRelay(const GenTxid& gtxid, uint64_t sequence_limit) const
{
    LOCK(cs);
    MempoolTxInfo info = GetTxInfo(gtxid);
    if (!info.tx) return {};
    const auto it = mapTx.find(info.tx->GetHash());
    // No end check is needed on the iterator: cs has been held since GetTxInfo found the entry, so
    // it cannot have left the pool in between.
    if (it->GetSequence() >= sequence_limit) return {};
    return info;
}

namespace {
/** How many entries ahead a walk over a whole pool asks for the memory it is about to read: the
 *  entries and transactions lie scattered over the heap, and waiting for each in turn costs more
 *  than the work done on it. */
constexpr size_t PREFETCH_AHEAD{16};
/** A walk over a whole pool is split into parts of at least this many entries, run at once on as
 *  many threads: below that, starting a thread costs more than it saves. */
constexpr size_t WALK_ITEMS_PER_PART{8192};
// Upper bound on the parts, and so on the threads, of one walk, however many threads the caller
// allows.
constexpr unsigned MAX_WALK_PARTS{16};
} // namespace

// Returns positions into m_entries_randomized in sorted order, good only until that list changes.
// `visit` is called once for each position, possibly from several threads at once, so it may write
// only to state that belongs to its own position.
std::vector<MempoolTxRank> CTxMemPool::DepthAndScorePositions(const std::function<void(size_t)>& visit, unsigned max_threads) const
{
    AssertLockHeld(cs);
    // The keys are copied out of the entries first: sorting them in one array is much faster than
    // following every entry's node for every comparison of a large pool. A large pool is cut into
    // parts whose keys are copied and sorted at once.
    // The order has no ties (txids differ), so it is the same however the work is split.
    const std::vector<txiter>& iters{m_entries_randomized};
    const size_t n{iters.size()};
    // Left uninitialised: every key is written below, and a pool's worth of zeroes would be
    // written (and its fresh pages faulted in) by this thread alone first.
    std::unique_ptr<DepthAndScoreKey[]> keys{new DepthAndScoreKey[n]};
    // Reads through the untouched entry list, not the keys being moved about, so a position keeps
    // naming the same txid throughout the sort.
    const auto txid_at = [&](uint32_t pos) -> const Txid& { return iters[pos]->GetTx().GetHash(); };
    const auto order = [&](const DepthAndScoreKey& a, const DepthAndScoreKey& b) { return DepthAndScoreOrder(a, b, txid_at); };
    const unsigned parts{util::ParallelParts(n, WALK_ITEMS_PER_PART, std::clamp(max_threads, 1U, MAX_WALK_PARTS))};
    // First entry of part p. Ten entries in three parts give 0, 3, 6 and 10. A p past the last
    // part is cut back to `parts`, so a merge node whose right side is partly or wholly absent
    // simply ends at n.
    const auto bound = [&](unsigned p) { return n * std::min(p, parts) / parts; };
    // The sorted parts are merged in pairs, level by level up a tree over the parts, by the threads
    // that sorted them: of the two halves of a merge, the one finished last does it, so no thread
    // waits for another (and run one after the other the parts still finish). Level L's merged
    // runs lie in buffers[L % 2].
    unsigned levels{0};
    while ((1U << levels) < parts) ++levels;
    // Runs left at a level, which is the parts divided by 2^level and rounded up. Five parts make
    // 5, 3, 2 and 1 runs at levels 0 to 3.
    const auto nodes_at = [&](unsigned level) { return (parts + (1U << level) - 1) >> level; };
    // Merging cannot be done in place here, so a second buffer is needed; a single part has no
    // merge and does without it.
    std::unique_ptr<DepthAndScoreKey[]> merged{parts > 1 ? new DepthAndScoreKey[n] : nullptr};
    DepthAndScoreKey* const buffers[2]{keys.get(), merged.get()};
    // One counter for each merge node, found at (level - 1) * parts + node. All start at zero,
    // which is how the first half to arrive recognises that it is first.
    std::vector<std::atomic<unsigned>> arrivals(size_t{levels} * parts);
    util::RunInParallel(parts, [&](unsigned p) {
        // Each part reads and writes only the keys from bound(p) up to here, so the parts need no
        // locking among themselves while they copy and sort.
        const size_t end{bound(p + 1)};
        for (size_t i = bound(p); i < end; ++i) {
            // The entry two strides ahead, then the transaction (for its txid) of the one a stride
            // ahead and its reference count, which a visit copying the reference increments.
            if (i + 2 * PREFETCH_AHEAD < end) Prefetch(&*iters[i + 2 * PREFETCH_AHEAD]);
            if (i + PREFETCH_AHEAD < end) {
                const CTransaction* tx{&iters[i + PREFETCH_AHEAD]->GetTx()};
                Prefetch(tx);
                Prefetch(RefCountAddressOf(tx));
            }
            keys[i] = DepthAndScoreKey{*iters[i], static_cast<uint32_t>(i)};
            // Called straight after the key is copied, while the entry's memory is still in the
            // cache.
            visit(i);
        }
        // After this the part is a sorted level 0 run in buffers[0], ready for the first merge.
        std::sort(keys.get() + bound(p), keys.get() + end, order);
        // Climbs from the part to the root of the merge tree. Halving the node number gives the
        // parent: part 5 belongs to node 2 at level 1, node 1 at level 2 and node 0 at level 3.
        for (unsigned level = 1, node = p >> 1; level <= levels; ++level, node >>= 1) {
            // With an odd number of runs the last node has a left half only, and its thread must
            // carry on alone, as no partner will arrive. With three parts, node 1 at level 1 would
            // need run 3, but level 0 has runs 0 to 2.
            const bool two_halves{2 * node + 1 < nodes_at(level - 1)};
            // The first half to finish leaves the merge to the other; the atomic hands its keys over.
            if (two_halves && arrivals[size_t{level - 1} * parts + node].fetch_add(1, std::memory_order_acq_rel) == 0) return;
            const DepthAndScoreKey* const from{buffers[(level - 1) % 2]};
            // The node covers 2^level parts starting at lo, split at mid. For four parts at level
            // 2, node 0 merges parts 0 and 1 with parts 2 and 3, so the bounds are those of parts
            // 0, 2 and 4.
            const size_t lo{bound(node << level)};
            const size_t mid{bound((2 * node + 1) << (level - 1))};
            const size_t hi{bound((node + 1) << level)};
            // For a node without a right half, mid and hi are both n and the merge is a plain
            // copy. The copy is still required, because the next level reads all its runs from
            // this buffer.
            std::merge(from + lo, from + mid, from + mid, from + hi, buffers[level % 2] + lo, order);
        }
    });
    // An odd number of levels leaves the result in the second buffer: two parts take one level and
    // swap, four parts take two levels and do not. Afterwards `keys` holds the sorted order in
    // both cases.
    if (levels % 2 == 1) keys.swap(merged);
    std::vector<MempoolTxRank> ranks(n);
    for (size_t i = 0; i < n; ++i) ranks[i] = MempoolTxRank{keys[i].position, static_cast<int32_t>(keys[i].size)};
    return ranks;
}

// Runs on the calling thread with an empty visitor and turns positions into iterators. Parents
// precede their children in the result.
std::vector<CTxMemPool::txiter> CTxMemPool::SortedByDepthAndScore() const
{
    AssertLockHeld(cs);
    const std::vector<MempoolTxRank> ranks{DepthAndScorePositions([](size_t) {}, /*max_threads=*/1)};
    std::vector<txiter> sorted(ranks.size());
    for (size_t i = 0; i < ranks.size(); ++i) sorted[i] = m_entries_randomized[ranks[i].position];
    return sorted;
}

std::vector<std::reference_wrapper<const CTxMemPoolEntry>> CTxMemPool::AllEntriesSorted() const
{
    AssertLockHeld(cs);
    std::vector<std::reference_wrapper<const CTxMemPoolEntry>> result;
    for (const txiter& it : SortedByDepthAndScore()) result.emplace_back(*it);
    return result;
}

MempoolTxInfos CTxMemPool::GetAllTxInfoWithOrder(unsigned max_threads) const
{
    LOCK(cs);
    // Each report is made while its entry is read for the sort (in the parts that copy the keys,
    // on several threads for a large pool), not in a second walk that would wait for the same
    // memory again.
    MempoolTxInfos all;
    // Sized before the walk so that threads assign to separate existing elements; growing the
    // vector during the walk would race.
    all.infos.resize(m_entries_randomized.size());
    // The reports stay in the order of m_entries_randomized, and `order` says in which sequence to
    // read them.
    all.order = DepthAndScorePositions([&](size_t i) EXCLUSIVE_LOCKS_REQUIRED(cs) { all.infos[i] = MakeTxInfo(m_entries_randomized[i]); }, max_threads);
    return all;
}

std::vector<MempoolTxInfo> CTxMemPool::GetAllTxInfo() const
{
    MempoolTxInfos all{GetAllTxInfoWithOrder()};
    std::vector<MempoolTxInfo> sorted;
    sorted.reserve(all.order.size());
    // Moving the report out is sound because each position occurs once in the order.
    for (const MempoolTxRank& rank : all.order) sorted.push_back(std::move(all.infos[rank.position]));
    return sorted;
}

// Ids that are not in the pool sort ahead of known ones: an unknown b gives false, and an unknown
// a against a known b gives true. Two unknown ids are equivalent, since both directions give
// false.
bool CTxMemPool::CompareDepthAndScore(const uint256& a, const uint256& b, bool wtxid) const
{
    LOCK(cs);
    const auto find = [&](const uint256& hash) EXCLUSIVE_LOCKS_REQUIRED(cs) -> const CTxMemPoolEntry* {
        if (wtxid) {
            const auto& index = mapTx.get<by_wtxid>();
            const auto it = index.find(Wtxid::FromUint256(hash));
            return it == index.end() ? nullptr : &*it;
        }
        return GetEntry(Txid::FromUint256(hash));
    };
    const CTxMemPoolEntry* j = find(b);
    if (!j) return false;
    const CTxMemPoolEntry* i = find(a);
    if (!i) return true;
    return DepthAndScoreOrder(*i, *j);
}

// For an unknown txid both counts are zero and the optional outputs are left as they were.
// `ancestors` includes the transaction itself. `descendants` is not the entry's own count but the
// largest one among its topmost ancestors.
void CTxMemPool::GetTransactionAncestry(const Txid& txid, size_t& ancestors, size_t& descendants, size_t* ancestor_size,
                                        CAmount* ancestor_fees) const
{
    LOCK(cs);
    ancestors = descendants = 0;
    const auto it = mapTx.find(txid);
    if (it == mapTx.end()) return;
    ancestors = it->GetCountWithAncestors();
    if (ancestor_size) *ancestor_size = static_cast<size_t>(it->GetSizeWithAncestors());
    if (ancestor_fees) *ancestor_fees = it->GetModFeesWithAncestors();
    descendants = DescendantCountMaximum(it);
}

// Climbs to the ancestors without parents and returns the largest descendant count found there. If
// A has children B and C, asking for B reaches A and gives 3, though B alone counts 1.
uint64_t CTxMemPool::DescendantCountMaximum(txiter it) const
{
    AssertLockHeld(cs);
    std::vector<txiter> candidates{it};
    setEntries visited_set;
    uint64_t maximum{0};
    while (!candidates.empty()) {
        const txiter candidate = candidates.back();
        candidates.pop_back();
        // An ancestor can be reached along several paths; the failed insertion stops it from being
        // expanded again.
        if (!visited_set.insert(candidate).second) continue;
        const auto& parents = candidate->GetMemPoolParentsConst();
        if (parents.empty()) {
            maximum = std::max(maximum, candidate->GetCountWithDescendants());
        } else {
            for (const CTxMemPoolEntry& parent : parents) candidates.push_back(mapTx.iterator_to(parent));
        }
    }
    return maximum;
}

// Asks whether any funding transaction is in the pool, not whether an outpoint is already spent
// there. A transaction without inputs yields true.
bool CTxMemPool::HasNoInputsOf(const CTransaction& tx) const
{
    AssertLockHeld(cs);
    for (const CTxIn& in : tx.vin) {
        if (exists(GenTxid::Txid(in.prevout.hash.ToUint256()))) return false;
    }
    return true;
}

// Reads every output of every entry, so the cost grows with the whole pool while cs is held.
// Outputs that another pool transaction already spends are reported as well.
void CTxMemPool::FindScriptPubKey(const std::set<CScript>& scripts, std::map<COutPoint, Coin>& out) const
{
    LOCK(cs);
    if (scripts.empty()) return;
    for (const CTxMemPoolEntry& entry : mapTx) {
        const CTransaction& tx = entry.GetTx();
        // Counts down from the last output. The test happens before the decrement takes effect in
        // the body, so the unsigned index stops at zero instead of wrapping.
        for (size_t i = tx.vout.size(); i-- > 0;) {
            if (!scripts.contains(tx.vout[i].scriptPubKey)) continue;
            // An outpoint already present in `out` keeps its coin, since emplace does not
            // overwrite.
            out.emplace(COutPoint{tx.GetHash(), static_cast<uint32_t>(i)}, Coin{tx.vout[i], MEMPOOL_HEIGHT, false});
        }
    }
}

// Ancestor and descendant limits.

util::Result<CTxMemPool::setEntries> CTxMemPool::CalculateAncestorsAndCheckLimits(int64_t entry_size, size_t entry_count,
                                                                                  setEntries& staged_ancestors,
                                                                                  const Limits& limits) const
{
    AssertLockHeld(cs);
    // Starts with the size of the new entry, or of the whole package, so the ancestor size limit
    // covers it together with its ancestors.
    int64_t total_size = entry_size;
    setEntries ancestors;
    while (!staged_ancestors.empty()) {
        // An entry moves from staged_ancestors to `ancestors` before its parents are examined, so
        // one reached along two paths is counted once. The walk uses up the caller's set: it is
        // empty on success and may be partly filled after an error.
        const txiter stage = *staged_ancestors.begin();
        ancestors.insert(stage);
        staged_ancestors.erase(staged_ancestors.begin());
        total_size += stage->GetTxSize();
        // The ancestor's descendant size already includes itself. With a limit of 101000, an
        // ancestor at 60000 and a new entry of 50000 make 110000 and fail; reaching exactly 101000
        // passes.
        if (stage->GetSizeWithDescendants() + entry_size > limits.descendant_size_vbytes) {
            return util::Error{Untranslated(tinyformat::formatString("exceeds descendant size limit for tx %s [limit: %u]",
                                                      stage->GetTx().GetHash().ToString(), limits.descendant_size_vbytes))};
        }
        // For a package, entry_count is the whole package, so each pool ancestor is treated as
        // gaining all of its transactions as descendants.
        if (stage->GetCountWithDescendants() + entry_count > static_cast<uint64_t>(limits.descendant_count)) {
            return util::Error{Untranslated(tinyformat::formatString("too many descendants for tx %s [limit: %u]",
                                                      stage->GetTx().GetHash().ToString(), limits.descendant_count))};
        }
        if (total_size > limits.ancestor_size_vbytes) {
            return util::Error{Untranslated(tinyformat::formatString("exceeds ancestor size limit [limit: %u]", limits.ancestor_size_vbytes))};
        }
        for (const CTxMemPoolEntry& parent : stage->GetMemPoolParentsConst()) {
            const txiter parent_it = mapTx.iterator_to(parent);
            if (!ancestors.contains(parent_it)) staged_ancestors.insert(parent_it);
            // Checked at each parent to end a long walk early. With a limit of 25 and one new
            // entry, 24 ancestors pass, and a 25th makes 26 and fails.
            if (staged_ancestors.size() + ancestors.size() + entry_count > static_cast<uint64_t>(limits.ancestor_count)) {
                return util::Error{Untranslated(tinyformat::formatString("too many unconfirmed ancestors [limit: %u]", limits.ancestor_count))};
            }
        }
    }
    return ancestors;
}

// With search_for_parents the parents come from the inputs, which works for an entry that is not
// yet in the pool. Without it the recorded parent links are used, and the entry must be an element
// of mapTx, because iterator_to is undefined for anything else. The result leaves out the entry
// itself.
util::Result<CTxMemPool::setEntries> CTxMemPool::CalculateMemPoolAncestors(const CTxMemPoolEntry& entry,
                                                                           const Limits& limits, bool search_for_parents) const
{
    AssertLockHeld(cs);
    setEntries staged;
    if (search_for_parents) {
        for (const CTxIn& in : entry.GetTx().vin) {
            const auto parent = GetIter(in.prevout.hash);
            if (!parent) continue;
            staged.insert(*parent);
            // The extra 1 is the entry itself. Several inputs spending the same parent count once,
            // as `staged` is a set.
            if (staged.size() + 1 > static_cast<uint64_t>(limits.ancestor_count)) {
                return util::Error{Untranslated(tinyformat::formatString("too many unconfirmed parents [limit: %u]", limits.ancestor_count))};
            }
        }
    } else {
        const txiter it = mapTx.iterator_to(entry);
        for (const CTxMemPoolEntry& parent : it->GetMemPoolParentsConst()) staged.insert(mapTx.iterator_to(parent));
    }
    return CalculateAncestorsAndCheckLimits(entry.GetTxSize(), 1, staged, limits);
}

// For callers that pass no limits and so expect no failure. Should one occur, it is logged and an
// empty set comes back, and the caller then carries on as if the entry had no ancestors.
CTxMemPool::setEntries CTxMemPool::AssumeCalculateMemPoolAncestors(std::string_view calling_fn_name, const CTxMemPoolEntry& entry,
                                                                   const Limits& limits, bool search_for_parents) const
{
    auto result = CalculateMemPoolAncestors(entry, limits, search_for_parents);
    if (!result) {
        LogPrintLevel(VXLog::MEMPOOL, VXLog::Level::Error,
                      "%s: CalculateMemPoolAncestors failed unexpectedly, continuing with empty ancestor set (%s)\n",
                      calling_fn_name, util::ErrorString(result).original);
        return {};
    }
    return std::move(*result);
}

// Treats the package as a single unit: its full count and size are held against every pool
// ancestor of any member. This is stricter than checking each member alone. With an ancestor limit
// of 25, three transactions with 23 distinct pool parents make 26 and fail.
util::Result<void> CTxMemPool::CheckPackageAncestryLimits(const std::vector<CTransactionRef>& package, int64_t total_vsize) const
{
    AssertLockHeld(cs);
    const Limits& limits = m_opts.limits;
    const uint64_t n = package.size();
    if (n > static_cast<uint64_t>(limits.ancestor_count)) {
        return util::Error{Untranslated(tinyformat::formatString("package count %u exceeds ancestor count limit [limit: %u]", n, limits.ancestor_count))};
    }
    if (n > static_cast<uint64_t>(limits.descendant_count)) {
        return util::Error{Untranslated(tinyformat::formatString("package count %u exceeds descendant count limit [limit: %u]", n, limits.descendant_count))};
    }
    if (total_vsize > limits.ancestor_size_vbytes) {
        return util::Error{Untranslated(tinyformat::formatString("package size %u exceeds ancestor size limit [limit: %u]", total_vsize, limits.ancestor_size_vbytes))};
    }
    if (total_vsize > limits.descendant_size_vbytes) {
        return util::Error{Untranslated(tinyformat::formatString("package size %u exceeds descendant size limit [limit: %u]", total_vsize, limits.descendant_size_vbytes))};
    }
    setEntries staged;
    for (const CTransactionRef& tx : package) {
        for (const CTxIn& in : tx->vin) {
            // Parents inside the package are not in the pool and are skipped here; n and
            // total_vsize already account for them.
            const auto parent = GetIter(in.prevout.hash);
            if (!parent) continue;
            staged.insert(*parent);
            if (staged.size() + n > static_cast<uint64_t>(limits.ancestor_count)) {
                return util::Error{Untranslated(tinyformat::formatString("too many unconfirmed parents [limit: %u]", limits.ancestor_count))};
            }
        }
    }
    const auto ancestors = CalculateAncestorsAndCheckLimits(total_vsize, n, staged, limits);
    // Marked "possibly" because the members need not all share the ancestors they were jointly
    // counted against.
    if (!ancestors) return util::Error{Untranslated("possibly " + util::ErrorString(ancestors).original)};
    return {};
}

// Accepts a conflict that stands alone or forms a pair with one parent or one child, and returns a
// message for anything larger. BuildReplacementDiagrams relies on this, as it only knows how to
// split clusters of one or two.
std::optional<std::string> CTxMemPool::CheckConflictTopology(const setEntries& direct_conflicts)
{
    AssertLockHeld(cs);
    for (const txiter& c : direct_conflicts) {
        const uint64_t a = c->GetCountWithAncestors();
        const uint64_t d = c->GetCountWithDescendants();
        const std::string t = c->GetTx().GetHash().ToString();
        // Both counts include the entry itself, so 2 means one relative and the message reports
        // the count less one.
        if (a > 2) return tinyformat::formatString("%s has %u ancestors, max 1 allowed", t, a - 1);
        if (d > 2) return tinyformat::formatString("%s has %u descendants, max 1 allowed", t, d - 1);
        if (a > 1 && d > 1) return tinyformat::formatString("%s has both ancestor and descendant, exceeding cluster limit of 2", t);
        if (d > 1) {
            // The earlier tests leave exactly two in the descendant count, so the first child is
            // the only one. If that child counts more than two ancestors, it has another parent
            // and the cluster exceeds a pair.
            const CTxMemPoolEntry& child = *c->GetMemPoolChildrenConst().begin();
            if (child.GetCountWithAncestors() > 2) {
                return tinyformat::formatString("%s is not the only parent of child %s", t, child.GetTx().GetHash().ToString());
            }
        } else if (a > 1) {
            // The same reasoning upwards: there is one parent, and a descendant count above two
            // shows that it has another child.
            const CTxMemPoolEntry& parent = *c->GetMemPoolParentsConst().begin();
            if (parent.GetCountWithDescendants() > 2) {
                return tinyformat::formatString("%s is not the only child of parent %s", t, parent.GetTx().GetHash().ToString());
            }
        }
    }
    return std::nullopt;
}

// Adds the entry and everything below it. An entry already in the set is taken to have its
// descendants there too and ends the call at once, so the set must hold complete families. That
// lets callers gather several roots into one set cheaply; those wanting proper descendants erase
// the entry afterwards.
void CTxMemPool::CollectDescendants(txiter entry, setEntries& set_descendants) const
{
    AssertLockHeld(cs);
    if (set_descendants.contains(entry)) return;
    setEntries work{entry};
    while (!work.empty()) {
        const txiter it = *work.begin();
        set_descendants.insert(it);
        work.erase(work.begin());
        for (const CTxMemPoolEntry& child : it->GetMemPoolChildrenConst()) {
            const txiter child_it = mapTx.iterator_to(child);
            if (!set_descendants.contains(child_it)) work.insert(child_it);
        }
    }
}

// Returns the given entries followed by everything connected to them through parents and children.
// The result is empty when a txid is unknown or when more than 500 entries are reached.
std::vector<CTxMemPool::txiter> CTxMemPool::CollectClusters(const std::vector<Txid>& txids) const
{
    AssertLockHeld(cs);
    std::vector<txiter> clustered = FindEntryIters(txids);
    if (clustered.empty()) return {};
    // Starts a fresh round of marks in which visited() reports whether an entry was seen before.
    // The marks live in the pool, so two such walks must not overlap.
    const Epoch::Guard guard{m_epoch};
    // The starting entries are marked first, so a neighbour linking back to one of them does not
    // append it again.
    for (const txiter& it : clustered) visited(it);
    // Walks by index because the vector grows inside the loop, which would invalidate iterators.
    for (size_t i = 0; i < clustered.size(); ++i) {
        if (clustered.size() > 500) return {};
        const txiter current = clustered[i];
        for (const CTxMemPoolEntry& parent : current->GetMemPoolParentsConst()) {
            const txiter p = mapTx.iterator_to(parent);
            if (!visited(p)) clustered.push_back(p);
        }
        for (const CTxMemPoolEntry& child : current->GetMemPoolChildrenConst()) {
            const txiter c = mapTx.iterator_to(child);
            if (!visited(c)) clustered.push_back(c);
        }
    }
    return clustered;
}

// Edits one direction of a link; SetParentLink does the other, and both are needed for a
// consistent pair. The usage moves only when the set really changes, so repeating a call does no
// harm and cachedInnerUsage keeps matching the recount in check().
void CTxMemPool::SetChildLink(txiter entry, txiter child, bool add)
{
    AssertLockHeld(cs);
    auto& children = entry->GetMemPoolChildren();
    if (add) {
        if (children.insert(*child).second) cachedInnerUsage += LINK_ACCOUNTING_BYTES;
    } else if (children.erase(*child)) {
        cachedInnerUsage -= LINK_ACCOUNTING_BYTES;
    }
}

void CTxMemPool::SetParentLink(txiter entry, txiter parent, bool add)
{
    AssertLockHeld(cs);
    auto& parents = entry->GetMemPoolParents();
    if (add) {
        if (parents.insert(*parent).second) cachedInnerUsage += LINK_ACCOUNTING_BYTES;
    } else if (parents.erase(*parent)) {
        cachedInnerUsage -= LINK_ACCOUNTING_BYTES;
    }
}

// Takes the entry out of its children's parent sets but leaves its own child set filled.
// removeUnchecked later takes that set's share off the usage.
void CTxMemPool::DetachChildren(txiter entry)
{
    AssertLockHeld(cs);
    // Copy: each call edits the child's parent set, not this one, but stay safe against aliasing.
    const auto children = entry->GetMemPoolChildrenConst();
    for (const CTxMemPoolEntry& child : children) SetParentLink(mapTx.iterator_to(child), entry, false);
}

// Sets or erases the child link held by each direct parent, then moves the descendant totals of
// every ancestor. `ancestors` must be the full set, not just the parents, or the totals further up
// go wrong.
void CTxMemPool::ApplyToAncestors(bool add, txiter it, const setEntries& ancestors)
{
    AssertLockHeld(cs);
    const auto parents = it->GetMemPoolParentsConst();
    for (const CTxMemPoolEntry& parent : parents) SetChildLink(mapTx.iterator_to(parent), it, add);
    // The sign covers both directions: removing a 250 vbyte entry subtracts 250 from each
    // ancestor's size, its modified fee from the fees and one from the count.
    const int64_t k = add ? 1 : -1;
    const int32_t size = static_cast<int32_t>(k * it->GetTxSize());
    const FeeTotal fee{add ? it->GetModifiedFeeTotal() : -it->GetModifiedFeeTotal()};
    for (const txiter& ancestor : ancestors) {
        // Goes through modify because these totals feed the descendant score; an edit in place
        // would leave the entry at a stale position in that index.
        mapTx.modify(ancestor, [&](CTxMemPoolEntry& e) { e.AdjustDescendantTotals(size, fee, k); });
    }
}

// Adds to the entry's ancestor totals instead of setting them, so it has to run exactly once for a
// new entry, whose totals start out covering just itself.
void CTxMemPool::SumAncestorsInto(txiter it, const setEntries& ancestors)
{
    AssertLockHeld(cs);
    // Nothing to add: a modify would still re-check the entry's place in every index.
    if (ancestors.empty()) return;
    int64_t size{0};
    FeeTotal fees{0};
    int64_t sigops{0};
    for (const txiter& a : ancestors) {
        size += a->GetTxSize();
        fees += a->GetModifiedFeeTotal();
        sigops += a->GetSigOpCost();
    }
    const int64_t count = static_cast<int64_t>(ancestors.size());
    mapTx.modify(it, [&](CTxMemPoolEntry& e) { e.AdjustAncestorTotals(static_cast<int32_t>(size), fees, count, sigops); });
}

// Brings the totals and links of the remaining entries up to date before anything is erased. Pass
// update_descendants when descendants of a removed entry stay in the pool, as after a block. It
// may be false only when the set contains all descendants, since then no survivor counts a removed
// entry as an ancestor.
void CTxMemPool::UpdateForRemoveFromMempool(const setEntries& entries_to_remove, bool update_descendants)
{
    AssertLockHeld(cs);
    if (update_descendants) {
        for (const txiter& removed : entries_to_remove) {
            setEntries descendants;
            CollectDescendants(removed, descendants);
            // CollectDescendants includes its starting entry, whose own ancestor totals are not to
            // be reduced by itself.
            descendants.erase(removed);
            const int32_t size = -removed->GetTxSize();
            const FeeTotal fee{-removed->GetModifiedFeeTotal()};
            const int64_t sigops = -static_cast<int64_t>(static_cast<int32_t>(removed->GetSigOpCost()));
            for (const txiter& d : descendants) {
                mapTx.modify(d, [&](CTxMemPoolEntry& e) { e.AdjustAncestorTotals(size, fee, -1, sigops); });
            }
        }
    }
    for (const txiter& removed : entries_to_remove) {
        const setEntries ancestors =
            AssumeCalculateMemPoolAncestors("UpdateForRemoveFromMempool", *removed, Limits::NoLimits(), /*search_for_parents=*/false);
        // Erases child links and reduces totals but leaves parent links standing, so entries later
        // in this loop can still find all their ancestors.
        ApplyToAncestors(false, removed, ancestors);
    }
    // Parent links go last, because the ancestor walks above climb them. Cutting them in the
    // earlier loop would hide ancestors from the entries handled after it, whose totals would then
    // stay too high.
    for (const txiter& removed : entries_to_remove) DetachChildren(removed);
}

// Adding and removing.

void CTxMemPool::AddSpkUsers(const CTxMemPoolEntry& entry)
{
    AssertLockHeld(cs);
    // Charged by the number of flags at this moment and taken off by the number at removal, so an
    // entry's script flags must not gain or lose keys while it is in the pool.
    m_spk_users_usage += SPK_FLAG_ACCOUNTING_BYTES * entry.m_spk_flags.size();
    for (const auto& [key, flags] : entry.m_spk_flags) {
        auto [it, inserted] = m_spk_users.try_emplace(key);
        if (inserted) m_spk_users_usage += SPK_USER_ACCOUNTING_BYTES;
        // A script used by several entries names the one added last; each new user replaces the
        // earlier one in its slot.
        if (flags & SPK_USE_PAID) it->second.first = entry.GetSharedTx();
        if (flags & SPK_USE_SPENT) it->second.second = entry.GetSharedTx();
    }
}

// Clears a slot only if it still names this transaction, since an entry added later may have taken
// it over. The element goes once both slots are empty.
void CTxMemPool::RemoveSpkUsers(const CTxMemPoolEntry& entry)
{
    AssertLockHeld(cs);
    m_spk_users_usage -= SPK_FLAG_ACCOUNTING_BYTES * entry.m_spk_flags.size();
    for (const auto& [key, flags] : entry.m_spk_flags) {
        const auto it = m_spk_users.find(key);
        // The element may already be gone: if A and B pay the same script, B holds the slot, and
        // removing B erases the element before A's turn comes.
        if (it == m_spk_users.end()) continue;
        if (it->second.first.get() == &entry.GetTx()) it->second.first.reset();
        if (it->second.second.get() == &entry.GetTx()) it->second.second.reset();
        if (!it->second.first && !it->second.second) {
            m_spk_users.erase(it);
            m_spk_users_usage -= SPK_USER_ACCOUNTING_BYTES;
        }
    }
}

// Works out the ancestor set at the time of insertion. ApplyStaged needs this for later members of
// a package, whose parents may have entered the pool a moment earlier.
void CTxMemPool::addNewTransaction(txiter it)
{
    AssertLockHeld(cs);
    const setEntries ancestors = AssumeCalculateMemPoolAncestors("addNewTransaction", *it, Limits::NoLimits());
    addNewTransaction(it, ancestors);
}

// Registers an entry that is already in mapTx with everything kept beside the map. Only links to
// parents are made; when children are already in the pool, UpdateForReaddedTransactions has to add
// theirs.
void CTxMemPool::addNewTransaction(txiter it, const setEntries& ancestors)
{
    AssertLockHeld(cs);
    const CTxMemPoolEntry& entry = *it;
    cachedInnerUsage += entry.DynamicMemoryUsage();
    const CTransaction& tx = entry.GetTx();
    // Links are sets: an input spending a parent already linked changes nothing, so no set of
    // parent txids is built first.
    for (const CTxIn& in : tx.vin) {
        // The key points into the transaction owned by the entry, so the element must be erased
        // before the entry dies. An outpoint that already has a spender keeps it, which is why
        // conflicts have to be gone before this runs.
        mapNextTx.emplace(&in.prevout, &tx);
        if (const auto parent = GetIter(in.prevout.hash)) SetParentLink(it, *parent, true);
    }
    ApplyToAncestors(true, it, ancestors);
    SumAncestorsInto(it, ancestors);
    ++m_transactions_updated;
    totalTxSize += static_cast<uint64_t>(entry.GetTxSize());
    m_total_fee += entry.GetFee();
    txns_randomized.push_back(entry.GetSharedTx());
    m_entries_randomized.push_back(it);
    // The transaction list and the entry list grow together, so one index locates the entry in
    // both, and removeUnchecked can take it out without a search.
    entry.idx_randomized = txns_randomized.size() - 1;
    AddSpkUsers(entry);
}

// Removes a single entry and undoes its bookkeeping, but does not correct the totals or links of
// its relatives. UpdateForRemoveFromMempool has to run for the whole set beforehand, as
// RemoveSetUnchecked arranges.
void CTxMemPool::removeUnchecked(txiter it, MemPoolRemovalReason reason)
{
    AssertLockHeld(cs);
    // A number is used up for every removal, including those by a block, which send no signal of
    // their own here; RemoveForConnectedBlock reports them together.
    const uint64_t sequence = m_next_sequence++;
    if (reason != MemPoolRemovalReason::BLOCK && m_opts.signals) {
        m_opts.signals->TransactionRemovedFromMempool(it->GetSharedTx(), reason, sequence);
    }
    // These keys point at the inputs of the entry's transaction, so they go while it still exists.
    for (const CTxIn& in : it->GetTx().vin) mapNextTx.erase(&in.prevout);
    RemoveUnbroadcastTx(it->GetTx().GetHash(), true);
    // Fills the gap with the last element, so removal takes constant time. Removing B from A, B,
    // C, D puts D in B's place and gives A, D, C, with D's index changed to match.
    if (txns_randomized.size() > 1) {
        const txiter last = m_entries_randomized.back();
        // The entry list runs beside the transaction list; they must name the same last entry.
        Assert(&last->GetTx() == txns_randomized.back().get(), "GetEntry(txns_randomized.back()->GetHash())");
        last->idx_randomized = it->idx_randomized;
        txns_randomized[it->idx_randomized] = std::move(txns_randomized.back());
        txns_randomized.pop_back();
        m_entries_randomized[it->idx_randomized] = last;
        m_entries_randomized.pop_back();
        // Memory is returned once less than half of it is used. DynamicMemoryUsage counts the
        // capacity and not the size, so without this a shrunken pool would keep paying for its
        // peak.
        if (txns_randomized.size() * 2 < txns_randomized.capacity()) {
            txns_randomized.shrink_to_fit();
            m_entries_randomized.shrink_to_fit();
        }
    } else {
        txns_randomized.clear();
        txns_randomized.shrink_to_fit();
        m_entries_randomized.clear();
        m_entries_randomized.shrink_to_fit();
    }
    RemoveSpkUsers(*it);
    totalTxSize -= static_cast<uint64_t>(it->GetTxSize());
    m_total_fee -= it->GetFee();
    // Takes off the entry's own usage and its side of all links still in its sets. The other sides
    // were charged off one by one when UpdateForRemoveFromMempool cut them.
    cachedInnerUsage -= it->DynamicMemoryUsage() +
                        LINK_ACCOUNTING_BYTES * (it->GetMemPoolParentsConst().size() + it->GetMemPoolChildrenConst().size());
    // Destroys the entry, so this follows every step that reads through the iterator.
    mapTx.erase(it);
    ++m_transactions_updated;
}

// All totals and links are settled before the first erasure, because the walks pass through
// entries of the set. With update_descendants false, the set must hold every descendant of its
// members.
void CTxMemPool::RemoveSetUnchecked(const setEntries& stage, bool update_descendants, MemPoolRemovalReason reason)
{
    AssertLockHeld(cs);
    UpdateForRemoveFromMempool(stage, update_descendants);
    for (const txiter& it : stage) removeUnchecked(it, reason);
}

// Change sets.

std::unique_ptr<CTxMemPool::StagedChanges> CTxMemPool::GetChangeSet()
{
    AssertLockHeld(cs);
    // Only one change set may exist at a time: its constructor raises the flag and its destructor
    // lowers it. A second request while one is alive fails here.
    Assert(!m_changeset_open);
    return std::make_unique<StagedChanges>(this);
}

CTxMemPool::StagedChanges::StagedChanges(CTxMemPool* pool) : m_pool{pool}
{
    LOCK(m_pool->cs);
    m_pool->m_changeset_open = true;
}

// Destroying a change set that was not applied drops its staged entries and leaves the pool's
// entries as they were.
CTxMemPool::StagedChanges::~StagedChanges()
{
    LOCK(m_pool->cs);
    m_pool->m_changeset_open = false;
}

// Builds the entry in a container of the change set's own, so lookups in the pool do not see it
// until Apply. Staging the same txid twice fails the assertion.
CTxMemPool::txiter CTxMemPool::StagedChanges::StageAddition(const CTransactionRef& tx, CAmount fee, int64_t time,
                                                            uint32_t entry_height, uint64_t entry_sequence,
                                                            const CoinAgeSums& coin_age, bool spends_coinbase,
                                                            int32_t extra_weight, int64_t sigops_cost, EntryLockPoints lp)
{
    LOCK(m_pool->cs);
    const auto [it, inserted] = m_to_add.emplace(tx, fee, time, entry_height, entry_sequence, coin_age, spends_coinbase,
                                                 extra_weight, sigops_cost, lp);
    Assert(inserted);
    double priority_delta{0};
    FeeTotal fee_delta{0};
    m_pool->LookupDeltas(tx->GetHash(), priority_delta, fee_delta);
    // A delta stored earlier for this txid is applied while the entry is staged, so the
    // replacement comparison already works with modified fees.
    if (fee_delta != 0) m_to_add.modify(it, [fee_delta](CTxMemPoolEntry& e) { e.AddFeeDelta(fee_delta); });
    // Keeps the order of staging, which is also the order of insertion. Parents must be staged
    // before their children, because adding an entry links it only to parents already in the pool.
    m_entry_vec.push_back(it);
    return it;
}

// Has to be filled before Apply, since AddSpkUsers reads the flags when the entry joins the pool.
std::map<SpkHash, uint32_t>& CTxMemPool::StagedChanges::SpkFlags(txiter it)
{
    // Not a key of any index, so it may change in place.
    return const_cast<CTxMemPoolEntry&>(*it).m_spk_flags;
}

util::Result<CTxMemPool::setEntries> CTxMemPool::StagedChanges::CalculateMemPoolAncestors(txiter tx, const Limits& limits)
{
    // A set found earlier is handed back whatever limits this call names. Errors are not kept, so
    // a failed calculation is done again.
    if (const auto cached = m_ancestors.find(tx); cached != m_ancestors.end()) return cached->second;
    LOCK(m_pool->cs);
    auto result = m_pool->CalculateMemPoolAncestors(*tx, limits);
    if (result) m_ancestors.try_emplace(tx, *result);
    return result;
}

// Returns the fee chunks of the affected clusters before and after the replacement, each sorted by
// falling rate. The staged transactions count as one chunk together. Conflicts in clusters larger
// than a pair produce an error.
util::Result<std::pair<std::vector<ChunkFeerate>, std::vector<ChunkFeerate>>> CTxMemPool::StagedChanges::BuildReplacementDiagrams()
{
    LOCK(m_pool->cs);
    ChunkFeerate replacement;
    for (const txiter& it : m_entry_vec) replacement += ChunkFeerate{it->GetModifiedFeeTotal(), it->GetTxSize()};
    if (const auto err = m_pool->CheckConflictTopology(m_to_remove)) return util::Error{Untranslated(*err)};

    std::vector<ChunkFeerate> old_chunks;
    for (const txiter& r : m_to_remove) {
        const ChunkFeerate own{r->GetModifiedFeeTotal(), r->GetTxSize()};
        // A parent is covered when its child's turn comes, as the child's ancestor totals include
        // it. The child must therefore be staged for removal too.
        if (r->GetCountWithDescendants() > 1) continue;
        if (r->GetCountWithAncestors() > 1) {
            const ChunkFeerate package{r->GetModFeesWithAncestorsTotal(), static_cast<int32_t>(r->GetSizeWithAncestors())};
            // A child paying more than the pair's rate pulls its parent along. Parent 100 and
            // child 500, at 100 vbytes each, make one chunk of 600 for 200. With a child fee of 50
            // the pair's rate of 0.75 beats the child's 0.5, so they stay apart, and package less
            // own gives back the parent's 100 for 100.
            if (ChunkFeerate::CompareRate(own, package) > 0) {
                old_chunks.push_back(package);
            } else {
                old_chunks.push_back(package - own);
                old_chunks.push_back(own);
            }
        } else {
            old_chunks.push_back(own);
        }
    }
    std::sort(old_chunks.begin(), old_chunks.end(), ChunkFeerate::HigherFirst);

    std::vector<ChunkFeerate> new_chunks;
    for (const txiter& r : m_to_remove) {
        const auto& parents = r->GetMemPoolParentsConst();
        if (parents.empty()) continue;
        // The topology check has left at most one parent, so the first is the only one.
        const CTxMemPoolEntry& parent = *parents.begin();
        // A parent that goes as well contributes nothing afterwards. One that stays has lost its
        // child and forms a chunk of its own.
        if (m_to_remove.contains(m_pool->mapTx.iterator_to(parent))) continue;
        new_chunks.emplace_back(parent.GetModifiedFeeTotal(), parent.GetTxSize());
    }
    new_chunks.push_back(replacement);
    std::sort(new_chunks.begin(), new_chunks.end(), ChunkFeerate::HigherFirst);
    return std::make_pair(std::move(old_chunks), std::move(new_chunks));
}

// The staged sets are emptied afterwards because the iterators in m_to_remove now refer to erased
// entries, and those in m_entry_vec to nodes that have moved into the pool.
void CTxMemPool::StagedChanges::Apply()
{
    AssertLockHeld(::cs_main);
    LOCK(m_pool->cs);
    m_pool->ApplyStaged(*this);
    m_to_add.clear();
    m_to_remove.clear();
    m_entry_vec.clear();
    m_ancestors.clear();
}

void CTxMemPool::ApplyStaged(StagedChanges& changeset)
{
    AssertLockHeld(cs);
    // Removal comes first to free the spent outpoints: mapNextTx keeps an existing spender, so a
    // replacement added earlier would not be recorded for the inputs it shares. Descendants are
    // not updated, so the set must already include them.
    RemoveSetUnchecked(changeset.m_to_remove, false, MemPoolRemovalReason::REPLACED);
    for (size_t i = 0; i < changeset.m_entry_vec.size(); ++i) {
        const txiter staged = changeset.m_entry_vec[i];
        std::optional<setEntries> ancestors;
        // Only the first entry can use a set computed while staging. Later ones may descend from
        // entries inserted in this very loop, so their ancestors are worked out after insertion.
        if (i == 0) {
            auto result = changeset.CalculateMemPoolAncestors(staged, Limits::NoLimits());
            if (!result) AssertionFailure(__FILE__, __LINE__, __func__, "has_value()");
            ancestors = std::move(*result);
        }
        // The node itself is taken out and handed to the pool, so the entry is moved between the
        // containers without being copied.
        auto node = changeset.m_to_add.extract(staged);
        const auto inserted = mapTx.insert(std::move(node));
        // Fails if the pool already holds an entry equal under one of its unique indices.
        Assert(inserted.inserted);
        if (ancestors) {
            addNewTransaction(inserted.position, *ancestors);
        } else {
            addNewTransaction(inserted.position);
        }
    }
}

// Prioritisation.

void CTxMemPool::PrioritiseTransaction(const Txid& hash, double priority_delta, const CAmount& fee_delta)
{
    LOCK(cs);
    // Creates a zero record for a txid without one. The transaction need not be in the pool:
    // StageAddition applies the stored delta when it arrives.
    auto& [stored_priority, stored_fee] = m_deltas[hash];
    stored_priority += priority_delta;
    // Exact: deltas from both ends of the range cancel whatever order they come in.
    stored_fee += fee_delta;
    const auto it = mapTx.find(hash);
    const bool in_pool = it != mapTx.end();
    if (in_pool) {
        const FeeTotal change{fee_delta};
        mapTx.modify(it, [&](CTxMemPoolEntry& e) { e.AddFeeDelta(change); });
        // The fee counts in three places: the entry itself, the descendant totals of its ancestors
        // and the ancestor totals of its descendants. Sizes and counts stay as they are, hence the
        // zeroes.
        const setEntries ancestors = AssumeCalculateMemPoolAncestors("PrioritiseTransaction", *it, Limits::NoLimits(), false);
        for (const txiter& a : ancestors) {
            mapTx.modify(a, [&](CTxMemPoolEntry& e) { e.AdjustDescendantTotals(0, change, 0); });
        }
        setEntries descendants;
        CollectDescendants(it, descendants);
        descendants.erase(it);
        for (const txiter& d : descendants) {
            mapTx.modify(d, [&](CTxMemPoolEntry& e) { e.AdjustAncestorTotals(0, change, 0, 0); });
        }
        ++m_transactions_updated;
    }
    const std::string not_text = in_pool ? "" : "not ";
    // A record that has come back to zero is erased: a delta of +1000 followed by -1000 leaves
    // nothing stored and nothing charged to memory usage.
    if (stored_priority != 0 || std::isnan(stored_priority) || stored_fee != 0) {
        LogInfo("PrioritiseTransaction: %s (%sin mempool) priority += %f, fee += %s, new delta=%s\n", hash.ToString(), not_text,
                priority_delta, FormatMoneyAmount(fee_delta), FormatMoneyAmount(ClampFeeTotal(stored_fee)));
    } else {
        m_deltas.erase(hash);
        LogInfo("PrioritiseTransaction: %s (%sin mempool) delta cleared\n", hash.ToString(), not_text);
    }
}

// Adds to the values passed in and leaves them alone when there is no record, so the caller must
// initialise them.
void CTxMemPool::LookupDeltas(const Txid& hash, double& priority_delta, FeeTotal& fee_delta) const
{
    AssertLockHeld(cs);
    const auto it = m_deltas.find(hash);
    if (it == m_deltas.end()) return;
    priority_delta += it->second.first;
    fee_delta += it->second.second;
}

// Drops the stored record only. A delta already applied to an entry in the pool stays in that
// entry and its relatives' totals.
void CTxMemPool::ClearPrioritisation(const Txid& hash)
{
    AssertLockHeld(cs);
    m_deltas.erase(hash);
}

std::vector<PrioritisedTxRecord> CTxMemPool::ListPrioritised() const
{
    LOCK(cs);
    std::vector<PrioritisedTxRecord> result;
    for (const auto& [txid, deltas] : m_deltas) {
        // A txid without an entry is still listed, marked as not in the pool and without a
        // modified fee.
        const CTxMemPoolEntry* entry = GetEntry(txid);
        result.push_back(PrioritisedTxRecord{entry != nullptr, ClampFeeTotal(deltas.second), deltas.first,
                                             entry ? std::optional<CAmount>{entry->GetModifiedFee()} : std::nullopt, txid});
    }
    return result;
}

// Rolling minimum fee, dynamic dust and the unbroadcast set.

CFeeRate CTxMemPool::GetRollingMinFee(size_t size_limit) const
{
    LOCK(cs);
    // No decay happens until a block has been connected since the last raise, and a zero rate has
    // nothing to decay.
    if (!m_block_since_bump || m_rolling_min_fee == 0) return WholeRate(m_rolling_min_fee);
    const int64_t now = NodeTimeSeconds();
    // The rate is recomputed only when more than ten seconds have passed, so frequent callers
    // reuse the stored value.
    if (now > m_last_rolling_update + 10) {
        const size_t usage = DynamicMemoryUsage();
        double halflife = 43200;
        // The emptier the pool, the faster the minimum falls. With a limit of 300 MB the half-life
        // is 3 hours below 75 MB, 6 hours below 150 MB and 12 hours from there on.
        if (usage < size_limit / 4) {
            halflife = 10800;
        } else if (usage < size_limit / 2) {
            halflife = 21600;
        }
        // The rate halves once for each half-life elapsed: 8000 after 21600 seconds at a half-life
        // of 10800 is divided by 2^2 and becomes 2000.
        m_rolling_min_fee = m_rolling_min_fee / std::pow(2.0, static_cast<double>(now - m_last_rolling_update) / halflife);
        m_last_rolling_update = now;
        // Exponential decay would not reach zero, so it is cut off at half the incremental rate.
        // If that rate is 1000, a value of 499 becomes 0, while 600 is kept and reported as 1000
        // by the maximum below.
        if (m_rolling_min_fee < static_cast<double>(m_opts.incremental_relay_fee_rate.GetFeePerK()) * 0.5) {
            m_rolling_min_fee = 0;
            return CFeeRate{0};
        }
    }
    return std::max(WholeRate(m_rolling_min_fee), m_opts.incremental_relay_fee_rate);
}

void CTxMemPool::UpdateDynamicDustFeerate()
{
    // The options may change while the node runs (UpdateOptions, under the lock).
    int32_t target;
    int32_t multiplier;
    CFeeRate floor;
    {
        LOCK(cs);
        target = m_opts.dust_relay_target;
        multiplier = m_opts.dust_target_multiplier;
        floor = m_opts.dust_relay_fee_floor;
    }
    CFeeRate estimate{0};
    // The sign of the target picks the source: negative asks the fee estimator for that many
    // blocks, positive measures a depth in the pool. Zero, or a negative target without an
    // estimator, leaves the estimate at zero, so the floor applies.
    if (target < 0 && m_opts.fee_estimator) {
        estimate = m_opts.fee_estimator->EstimateRawFee(-target, 0.8, EstimatorHorizon::LONG);
    } else if (target > 0) {
        LOCK(cs);
        // The target counts thousands of vbytes from the best-paying end. With a target of 5 and
        // entries of 3000 and 2500 vbytes, 2000 remain after the first and -500 after the second,
        // so the second entry's base rate is used. A pool smaller than the target leaves the
        // estimate at zero.
        int64_t remaining = int64_t{target} * 1000;
        for (const CTxMemPoolEntry& entry : mapTx.get<by_ancestor_score>()) {
            remaining -= entry.GetTxSize();
            if (remaining <= 0) {
                estimate = CFeeRate{entry.GetFee(), static_cast<uint32_t>(entry.GetTxSize())};
                break;
            }
        }
    }
    // The product is taken exactly and saturates: an entry's own rate may be anything a fee allows.
    const __int128 product = static_cast<__int128>(estimate.GetFeePerK()) * multiplier / 1000;
    const __int128 max = std::numeric_limits<CAmount>::max();
    const __int128 min = std::numeric_limits<CAmount>::min();
    // The multiplier is in thousandths: an estimate of 2000 with 1500 gives 3000. The clamp comes
    // before the cast, which would otherwise cut off the high bits.
    CFeeRate result{static_cast<CAmount>(std::clamp(product, min, max))};
    if (result < floor) result = floor;
    if (result != m_opts.dust_relay_fee_rate.Get()) {
        LogDebug(VXLog::MEMPOOL, "Updating dust feerate to %s\n", result.ToString(FeeEstimateMode::QNT_VB));
        m_opts.dust_relay_fee_rate = result;
    }
}

// The `unchecked` flag affects the log text alone. A txid that is not in the set is ignored
// without a message.
void CTxMemPool::RemoveUnbroadcastTx(const Txid& txid, bool unchecked)
{
    LOCK(cs);
    if (m_unbroadcast_set.erase(txid) != 0) {
        LogDebug(VXLog::MEMPOOL, "Removed %i from set of unbroadcast txns%s\n", txid.GetHex(),
                 unchecked ? " before confirmation that txn was sent out" : "");
    }
}

// Only transactions in the pool are accepted, and removeUnchecked drops them again, so the set
// does not outgrow the pool.
void CTxMemPool::MarkUnbroadcast(const Txid& txid)
{
    LOCK(cs);
    if (exists(GenTxid::Txid(txid.ToUint256()))) m_unbroadcast_set.insert(txid);
}

std::set<Txid> CTxMemPool::GetUnbroadcastTxs() const
{
    LOCK(cs);
    return m_unbroadcast_set;
}

// Removal, trimming, expiry and reorganisation.

void CTxMemPool::TrimToSize(size_t size_limit, std::vector<COutPoint>* no_spends_remaining)
{
    AssertLockHeld(cs);
    unsigned removed{0};
    CFeeRate max_removed_rate{0};
    // Usage is measured again after each package, so eviction stops as soon as the pool fits.
    while (!mapTx.empty() && DynamicMemoryUsage() > size_limit) {
        const auto it = mapTx.get<by_descendant_score>().begin();
        // The evicted package's rate plus the incremental rate becomes the new minimum. A package
        // paying 2000 for 1000 vbytes with an increment of 1000 raises it to 3000, so the same
        // package could not come straight back in.
        CFeeRate removed_rate{it->GetModFeesWithDescendantsTotal(), static_cast<uint32_t>(it->GetSizeWithDescendants())};
        removed_rate += m_opts.incremental_relay_fee_rate;
        RaiseRollingMinFee(removed_rate);
        max_removed_rate = std::max(max_removed_rate, removed_rate);
        setEntries stage;
        // Descendants leave too, as they spend outputs that would no longer exist.
        CollectDescendants(mapTx.project<0>(it), stage);
        removed += stage.size();
        std::vector<CTransactionRef> txn;
        if (no_spends_remaining) {
            // References are copied first because the removal destroys the entries whose inputs
            // are read afterwards.
            for (const txiter& e : stage) txn.push_back(e->GetSharedTx());
        }
        RemoveSetUnchecked(stage, false, MemPoolRemovalReason::SIZELIMIT);
        if (no_spends_remaining) {
            for (const CTransactionRef& tx : txn) {
                for (const CTxIn& in : tx->vin) {
                    // Asked after the removal, so an outpoint is reported when its funding
                    // transaction is not in the pool, including one evicted in this same round.
                    if (!exists(GenTxid::Txid(in.prevout.hash.ToUint256()))) no_spends_remaining->push_back(in.prevout);
                }
            }
        }
    }
    if (max_removed_rate > CFeeRate{0}) {
        LogDebug(VXLog::MEMPOOL, "Removed %u txn, rolling minimum fee bumped to %s\n", removed, max_removed_rate.ToString());
    }
}

// The time index is walked from the oldest entry and stops at the first one not older than the
// cutoff; an entry exactly at the cutoff stays. Descendants are removed whatever their age and are
// included in the returned count.
int CTxMemPool::ExpireOlderThan(int64_t cutoff)
{
    AssertLockHeld(cs);
    setEntries to_remove;
    for (auto it = mapTx.get<by_entry_time>().begin(); it != mapTx.get<by_entry_time>().end() && it->GetTime() < cutoff; ++it) {
        to_remove.insert(mapTx.project<0>(it));
    }
    setEntries stage;
    for (const txiter& it : to_remove) CollectDescendants(it, stage);
    RemoveSetUnchecked(stage, false, MemPoolRemovalReason::EXPIRY);
    return static_cast<int>(stage.size());
}

void CTxMemPool::RemoveWithDescendants(const CTransaction& tx, MemPoolRemovalReason reason)
{
    AssertLockHeld(cs);
    setEntries to_remove;
    if (const auto it = GetIter(tx.GetHash())) {
        to_remove.insert(*it);
    } else {
        // The transaction itself is not in the pool, but entries spending its outputs may be. They
        // are found through mapNextTx and removed with their own descendants.
        for (uint32_t i = 0; i < tx.vout.size(); ++i) {
            const COutPoint outpoint{tx.GetHash(), i};
            const auto next = mapNextTx.find(&outpoint);
            if (next == mapNextTx.end()) continue;
            const auto spender = GetIter(next->second->GetHash());
            // Every spender in mapNextTx must have an entry; a missing one means the two maps have
            // come apart.
            if (!spender) AssertionFailure(__FILE__, __LINE__, __func__, "nextit != mapTx.end()");
            to_remove.insert(*spender);
        }
    }
    setEntries all;
    for (const txiter& it : to_remove) CollectDescendants(it, all);
    RemoveSetUnchecked(all, false, reason);
}

// Removes whatever else in the pool spends the same inputs. The map is searched afresh for each
// input, because evicting one conflict may also remove the spender of the next.
void CTxMemPool::EvictConflicts(const CTransaction& tx)
{
    AssertLockHeld(cs);
    for (const CTxIn& in : tx.vin) {
        const auto it = mapNextTx.find(&in.prevout);
        if (it == mapNextTx.end()) continue;
        const CTransaction& conflict = *it->second;
        // The pool's own copy of the transaction spends the same outpoints and is not a conflict.
        if (conflict.GetHash() == tx.GetHash()) continue;
        // Hold the transaction: removal destroys the entry that owns it.
        const CTransactionRef keep = get(conflict.GetHash());
        ClearPrioritisation(keep->GetHash());
        RemoveWithDescendants(*keep, MemPoolRemovalReason::CONFLICT);
    }
}

// Hands the free function of the same name a way to reach the pool's spender of an outpoint.
// Outpoints that no entry spends are passed over, and the coin-age sums are changed inside modify.
void CTxMemPool::UpdateCoinAgeForBlock(const CTransaction& tx, int32_t height, bool connected)
{
    LOCK(cs);
    ::UpdateCoinAgeForBlock(tx, height, connected, [&](const COutPoint& outpoint, const auto& fn) {
        AssertLockHeld(cs);
        const auto next = mapNextTx.find(&outpoint);
        if (next == mapNextTx.end()) return;
        const auto it = mapTx.find(next->second->GetHash());
        if (it == mapTx.end()) return;
        mapTx.modify(it, [&](CTxMemPoolEntry& e) { fn(e.CoinAge()); });
    });
}

// Takes the block's transactions one at a time: coin ages first, then the entry itself, then
// conflicting spenders, and finally the stored delta.
void CTxMemPool::RemoveForConnectedBlock(const std::vector<CTransactionRef>& vtx, unsigned int block_height)
{
    AssertLockHeld(cs);
    std::vector<RemovedMempoolTransactionInfo> removed;
    if (!mapTx.empty() || !mapNextTx.empty() || !m_deltas.empty()) {
        removed.reserve(vtx.size());
        for (const CTransactionRef& tx : vtx) {
            UpdateCoinAgeForBlock(*tx, static_cast<int32_t>(block_height), true);
            if (const auto it = GetIter(tx->GetHash())) {
                // The report is filled in before the removal, as it reads the fee, size and height
                // from the entry.
                removed.push_back(RemovedMempoolTransactionInfo{(*it)->GetSharedTx(), (*it)->GetFee(), (*it)->GetTxSize(),
                                                                (*it)->GetHeight()});
                const setEntries stage{*it};
                // Only the confirmed entry goes and its children stay, so their ancestor totals
                // must drop. A child that counted its parent and itself goes from 2 to 1.
                RemoveSetUnchecked(stage, true, MemPoolRemovalReason::BLOCK);
            }
            // Follows the removal of the block's own entry, so any spender of these inputs still
            // recorded is a different transaction.
            EvictConflicts(*tx);
            ClearPrioritisation(tx->GetHash());
        }
    }
    // Sent for every connected block, with an empty list when nothing was removed.
    if (m_opts.signals) m_opts.signals->MempoolTransactionsRemovedForBlock(removed, block_height);
    // Restarts the clock for the rolling fee and, with the flag below, lets it decay, so time
    // spent before this block does not count.
    m_last_rolling_update = NodeTimeSeconds();
    m_block_since_bump = true;
}

// The predicate returns true for entries that must go. It runs before the lock points are
// asserted, so it has to leave every entry it keeps with lock points valid on the new chain.
void CTxMemPool::RemoveInvalidAfterReorg(const IndexedChain& chain, const std::function<bool(txiter)>& check_final_and_mature)
{
    AssertLockHeld(cs);
    AssertLockHeld(::cs_main);
    setEntries to_remove;
    for (auto it = mapTx.begin(); it != mapTx.end(); ++it) {
        // Entries are only collected here; erasing during the walk would invalidate the iterator,
        // and descendants have to leave as well.
        if (check_final_and_mature(it)) to_remove.insert(it);
    }
    setEntries all;
    for (const txiter& it : to_remove) CollectDescendants(it, all);
    RemoveSetUnchecked(all, false, MemPoolRemovalReason::REORG);
    for (auto it = mapTx.begin(); it != mapTx.end(); ++it) {
        if (!TestLockPointValidity(chain, it->GetLockPoints())) {
            AssertionFailure(__FILE__, __LINE__, __func__, "TestLockPointValidity(chain, it->GetLockPoints())");
        }
    }
}

// Finds the pool descendants of one re-added entry and corrects the totals in both directions.
// Those that now exceed the ancestor limits are noted in descendants_to_remove. The cache
// remembers the descendants of entries handled earlier in the same run.
void CTxMemPool::UpdateDescendantsOfReadded(txiter update_it, std::map<txiter, setEntries, CompareIteratorByHash>& cache,
                                            const std::set<Txid>& exclude, std::set<Txid>& descendants_to_remove)
{
    AssertLockHeld(cs);
    setEntries work;
    setEntries found;
    for (const CTxMemPoolEntry& child : update_it->GetMemPoolChildrenConst()) work.insert(mapTx.iterator_to(child));
    while (!work.empty()) {
        const txiter d = *work.begin();
        work.erase(work.begin());
        found.insert(d);
        for (const CTxMemPoolEntry& child : d->GetMemPoolChildrenConst()) {
            const txiter c = mapTx.iterator_to(child);
            if (const auto cached = cache.find(c); cached != cache.end()) {
                // The cached set saves walking that part again. The cached child itself is not
                // added, which changes no total: cache keys are re-added entries, and `exclude`
                // would skip it below.
                found.insert(cached->second.begin(), cached->second.end());
            } else if (!found.contains(c)) {
                work.insert(c);
            }
        }
    }
    int64_t size{0};
    FeeTotal fee{0};
    int64_t count{0};
    const int32_t own_size = update_it->GetTxSize();
    const FeeTotal own_fee = update_it->GetModifiedFeeTotal();
    const int64_t own_sigops = update_it->GetSigOpCost();
    for (const txiter& d : found) {
        // Re-added entries counted one another when they were added, so including them again would
        // double their share.
        if (exclude.contains(d->GetTx().GetHash())) continue;
        size += d->GetTxSize();
        fee += d->GetModifiedFeeTotal();
        ++count;
        cache[update_it].insert(d);
        mapTx.modify(d, [&](CTxMemPoolEntry& e) { e.AdjustAncestorTotals(own_size, own_fee, 1, own_sigops); });
        // Offenders are only recorded. Removing them here would leave dangling iterators in
        // `found` and in the cache.
        if (d->GetCountWithAncestors() > static_cast<uint64_t>(m_opts.limits.ancestor_count) ||
            d->GetSizeWithAncestors() > m_opts.limits.ancestor_size_vbytes) {
            descendants_to_remove.insert(d->GetTx().GetHash());
        }
    }
    mapTx.modify(update_it, [&](CTxMemPoolEntry& e) { e.AdjustDescendantTotals(static_cast<int32_t>(size), fee, count); });
}

// Adding an entry links it to its parents only, so after a reorganisation children that were
// already in the pool lack their links to re-added parents. This adds the links, corrects the
// totals and then removes what exceeds the limits.
void CTxMemPool::UpdateForReaddedTransactions(const std::vector<Txid>& readded)
{
    AssertLockHeld(cs);
    std::map<txiter, setEntries, CompareIteratorByHash> cache;
    std::set<Txid> to_remove;
    const std::set<Txid> readded_set(readded.begin(), readded.end());
    // Runs from last to first. With parents listed before children, a child's descendants are
    // already cached when its parent is reached.
    for (auto hash_it = readded.rbegin(); hash_it != readded.rend(); ++hash_it) {
        const auto it = GetIter(*hash_it);
        if (!it) continue;
        {
            // Each re-added transaction gets its own round of marks, so a child spending two of
            // its outputs is linked once yet can still be linked to another parent.
            const Epoch::Guard guard{m_epoch};
            const COutPoint first{*hash_it, 0};
            // Outpoints sort by txid and then by index, so all spends of one transaction lie
            // together from index 0 on; the walk ends when the txid changes.
            for (auto next = mapNextTx.lower_bound(&first); next != mapNextTx.end() && next->first.outpoint->hash == *hash_it; ++next) {
                const auto child = GetIter(next->second->GetHash());
                if (!child) AssertionFailure(__FILE__, __LINE__, __func__, "childIter != mapTx.end()");
                if (!visited(*child) && !readded_set.contains((*child)->GetTx().GetHash())) {
                    SetChildLink(*it, *child, true);
                    SetParentLink(*child, *it, true);
                }
            }
        }
        UpdateDescendantsOfReadded(*it, cache, readded_set, to_remove);
    }
    for (const Txid& txid : to_remove) {
        // Looked up again because an earlier removal may have taken this entry along as a
        // descendant.
        if (const auto it = GetIter(txid)) RemoveWithDescendants((*it)->GetTx(), MemPoolRemovalReason::SIZELIMIT);
    }
}

// Consistency check.

void CTxMemPool::check(const CCoinsViewCache& active_coins_tip, int64_t spendheight) const
{
    if (m_opts.consistency_check_ratio == 0) return;
    // Runs on average once in `ratio` calls: a ratio of 1 checks every time, since the only number
    // below 1 is 0.
    if (FastRandomContext{}.RandomBelow(static_cast<uint64_t>(m_opts.consistency_check_ratio)) != 0) return;
    AssertLockHeld(::cs_main);
    LOCK(cs);
    LogDebug(VXLog::MEMPOOL, "Checking mempool with %u transactions and %u inputs\n", mapTx.size(), mapNextTx.size());

    const auto require = [](bool ok, const char* text) {
        if (!ok) AssertionFailure("./txmempool", __LINE__, "check", text);
    };
    // Made for the first transaction: an empty pool, checked after every block while a node
    // catches up, needs no view and no allocation of the view's entry pool.
    std::optional<CCoinsViewCache> scratch_view;
    uint64_t check_total{0};
    CAmount check_total_fee{0};
    uint64_t inner_usage{0};
    uint64_t prev_ancestor_count{0};
    const int32_t height = static_cast<int32_t>(spendheight);

    // Parents come first in this order. The loop depends on it, because each transaction's coins
    // are added to the scratch view for its children to spend.
    for (const txiter& it : SortedByDepthAndScore()) {
        if (!scratch_view) scratch_view.emplace(const_cast<CCoinsViewCache*>(&active_coins_tip));
        CCoinsViewCache& scratch{*scratch_view};
        const CTransaction& tx = it->GetTx();
        check_total += static_cast<uint64_t>(it->GetTxSize());
        check_total_fee += it->GetFee();
        inner_usage += it->DynamicMemoryUsage() +
                       LINK_ACCOUNTING_BYTES * (it->GetMemPoolParentsConst().size() + it->GetMemPoolChildrenConst().size());

        const CoinAgeSums sums = CoinAgeInputSums(tx, active_coins_tip, height);
        const uint32_t vsize = static_cast<uint32_t>(it->GetTxSize());
        const double fresh = ComputePriority(sums.coin_age, vsize == 0 ? 0 : CalculateModifiedSize(tx, vsize));
        const double diff = std::abs(it->GetCoinAgePriority(height) - fresh);
        // Allows for floating-point drift by a relative and an absolute margin: a fresh priority
        // of 1000000 tolerates a difference below 101.
        require(diff < .0001 * fresh + 1, "priDiff < .0001 * freshPriority + 1");

        CTxMemPoolEntry::Parents parent_check;
        for (const CTxIn& in : tx.vin) {
            if (const auto parent = GetIter(in.prevout.hash)) {
                const CTransaction& tx2 = (*parent)->GetTx();
                require(tx2.vout.size() > in.prevout.n && !tx2.vout[in.prevout.n].IsNull(),
                        "tx2.vout.size() > txin.prevout.n && !tx2.vout[txin.prevout.n].IsNull()");
                parent_check.insert(**parent);
            }
            require(scratch.HaveCoin(in.prevout), "mempoolDuplicate.HaveCoin(txin.prevout)");
            const auto next = mapNextTx.find(&in.prevout);
            require(next != mapNextTx.end(), "it3 != mapNextTx.end()");
            // Compares addresses, not values: the key must point into this entry's own
            // transaction, or it could dangle once another copy is freed.
            require(next->first.outpoint == &in.prevout, "it3->first == &txin.prevout");
            require(next->second == &tx, "it3->second == &tx");
        }
        const auto same_txids = [](const CTxMemPoolEntry::Parents& a, const CTxMemPoolEntry::Parents& b) {
            return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
                return x.get().GetTx().GetHash() == y.get().GetTx().GetHash();
            });
        };
        require(parent_check.size() == it->GetMemPoolParentsConst().size(),
                "setParentCheck.size() == it->GetMemPoolParentsConst().size()");
        require(same_txids(parent_check, it->GetMemPoolParentsConst()), "setParentCheck == it->GetMemPoolParentsConst()");

        const setEntries ancestors = AssumeCalculateMemPoolAncestors("check", *it, Limits::NoLimits());
        uint64_t count_check = ancestors.size() + 1;
        int64_t size_check = it->GetTxSize();
        // Recounted from what each fee is made of, the base fee and the deltas applied: a
        // modified fee cut at the end of the range, and totals moved by the cut figure, would
        // agree with each other and still be wrong.
        const auto own_fee = [](const CTxMemPoolEntry& e) { return FeeTotal{e.GetFee()} + e.GetFeeDeltaTotal(); };
        require(it->GetModifiedFeeTotal() == own_fee(*it), "it->GetModifiedFeeTotal() == it->GetFee() + it->GetFeeDeltaTotal()");
        FeeTotal fees_check = own_fee(*it);
        int64_t sigop_check = it->GetSigOpCost();
        for (const txiter& a : ancestors) {
            size_check += a->GetTxSize();
            fees_check += own_fee(*a);
            sigop_check += a->GetSigOpCost();
        }
        require(it->GetCountWithAncestors() == count_check, "it->GetCountWithAncestors() == nCountCheck");
        require(it->GetSizeWithAncestors() == size_check, "it->GetSizeWithAncestors() == nSizeCheck");
        require(it->GetSigOpCostWithAncestors() == sigop_check, "it->GetSigOpCostWithAncestors() == nSigOpCheck");
        require(it->GetModFeesWithAncestors() == ClampFeeTotal(fees_check), "it->GetModFeesWithAncestors() == nFeesCheck");
        // Fee deltas can carry a total past the 64-bit range, where the clamped reading cannot tell
        // a wrong one from the right one; block assembly reads the exact total.
        require(it->GetModFeesWithAncestorsTotal() == fees_check, "it->GetModFeesWithAncestorsTotal() == fees_check");
        // Confirms that the walk goes by rising ancestor count, and with it that parents precede
        // children.
        require(prev_ancestor_count <= it->GetCountWithAncestors(), "prev_ancestor_count <= it->GetCountWithAncestors()");
        prev_ancestor_count = it->GetCountWithAncestors();

        CTxMemPoolEntry::Children child_check;
        int64_t child_sizes{0};
        const COutPoint first{tx.GetHash(), 0};
        // Rebuilds the children from the spent outpoints, independently of the stored links. A
        // child spending several outputs adds its size once.
        for (auto next = mapNextTx.lower_bound(&first); next != mapNextTx.end() && next->first.outpoint->hash == tx.GetHash(); ++next) {
            const auto child = GetIter(next->second->GetHash());
            require(child.has_value(), "childit != mapTx.end()");
            if (child_check.insert(**child).second) child_sizes += (*child)->GetTxSize();
        }
        require(child_check.size() == it->GetMemPoolChildrenConst().size(),
                "setChildrenCheck.size() == it->GetMemPoolChildrenConst().size()");
        require(same_txids(child_check, it->GetMemPoolChildrenConst()), "setChildrenCheck == it->GetMemPoolChildrenConst()");
        // Only a lower bound, as the sum covers direct children while the stored size also
        // includes the generations below them.
        require(it->GetSizeWithDescendants() >= child_sizes + it->GetTxSize(),
                "it->GetSizeWithDescendants() >= child_sizes + it->GetTxSize()");

        require(!tx.IsCoinBase(), "!tx.IsCoinBase()");
        TxValidationState dummy_state;
        CAmount txfee{0};
        require(Consensus::CheckTxInputs(tx, dummy_state, scratch, static_cast<int>(spendheight), txfee, CheckTxInputsRules::None),
                "Consensus::CheckTxInputs(tx, dummy_state, mempoolDuplicate, spendheight, txfee, CheckTxInputsRules::None)");
        // The inputs are spent in the scratch view before the outputs are added, so a second
        // transaction spending the same coin would fail the HaveCoin test on its turn.
        for (const CTxIn& in : tx.vin) scratch.SpendCoin(in.prevout);
        AddTransactionCoins(scratch, tx, MEMPOOL_HEIGHT, false);
    }
    // The loop above went from entries to mapNextTx. This one goes the other way and finds
    // leftover elements whose spender has left the pool.
    for (const auto& [outpoint, spender] : mapNextTx) {
        const auto it = GetIter(spender->GetHash());
        require(it.has_value(), "it2 != mapTx.end()");
        require(&(*it)->GetTx() == spender, "&tx == it->second");
    }
    require(totalTxSize == check_total, "totalTxSize == checkTotal");
    require(m_total_fee == check_total_fee, "m_total_fee == check_total_fee");
    // The running usage must equal the sum over all entries and their links, so a link changed
    // without its accounting shows up here.
    require(inner_usage == cachedInnerUsage, "innerUsage == cachedInnerUsage");
}

// The coins view over the pool.

CCoinsViewMemPool::CCoinsViewMemPool(CCoinsView* base_in, const CTxMemPool& mempool_in)
    : CCoinsViewBacked{base_in}, mempool{mempool_in}
{
}

// Package outputs take precedence over the pool and the pool over the base view. An output that
// another pool transaction already spends is still returned, so callers have to test for conflicts
// separately.
std::optional<Coin> CCoinsViewMemPool::GetCoin(const COutPoint& outpoint) const
{
    if (const auto it = m_temp_added.find(outpoint); it != m_temp_added.end()) return it->second;
    if (const CTransactionRef tx = mempool.get(outpoint.hash)) {
        // The funding transaction is known and has no such output, so the base view is not asked.
        if (outpoint.n >= tx->vout.size()) return std::nullopt;
        // Records that this coin did not come from the base view, which a caller can use to tell
        // unconfirmed coins apart.
        m_non_base_coins.emplace(outpoint);
        return Coin{tx->vout[outpoint.n], MEMPOOL_HEIGHT, false};
    }
    return base->GetCoin(outpoint);
}

// Makes the outputs visible to later members of the package. The inputs are not marked as spent
// here.
void CCoinsViewMemPool::PackageAddTransaction(const CTransactionRef& tx)
{
    for (uint32_t n = 0; n < tx->vout.size(); ++n) {
        m_temp_added.emplace(COutPoint{tx->GetHash(), n}, Coin{tx->vout[n], MEMPOOL_HEIGHT, false});
        m_non_base_coins.emplace(tx->GetHash(), n);
    }
}

// Both containers are cleared together, so no outpoint stays marked as unconfirmed after its
// package is forgotten.
void CCoinsViewMemPool::Reset()
{
    m_temp_added.clear();
    m_non_base_coins.clear();
}
