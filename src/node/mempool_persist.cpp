// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <node/mempool_persist.h>

#include <common/args.h>
#include <core_memusage.h>
#include <logging.h>
#include <mempool_accept.h>
#include <mempool_chainstate.h>
#include <node/mempool_persist_txids.h>
#include <primitives/transaction.h>
#include <random.h>
#include <serialize.h>
#include <streams.h>
#include <sync.h>
#include <tinyformat.h>
#include <txmempool.h>
#include <util/fs_helpers.h>
#include <util/hasher.h>
#include <util/parallel.h>
#include <util/prefetch.h>
#include <util/serfloat.h>
#include <util/signalinterrupt.h>
#include <util/syserror.h>
#include <util/time.h>
#include <validation.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <ranges>
#include <set>
#include <span>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace node {

namespace {

constexpr uint64_t MEMPOOL_DUMP_VERSION_NO_XOR_KEY{1};
constexpr uint64_t MEMPOOL_DUMP_VERSION{2};
constexpr uint64_t MEMPOOL_TOLVY_VERSION{0};

/** How many records ahead the writer asks for the memory of a transaction, per level of its
 *  layout: the pool's transactions lie scattered over the heap, and serialising them one after
 *  the other would otherwise wait for memory at every pointer it follows. */
constexpr size_t PREFETCH_STRIDE{8};
/** Inputs and outputs per transaction whose buffers are fetched ahead; larger transactions are
 *  dominated by copying their bytes, not by waiting. */
constexpr size_t PREFETCH_PARTS{2};

/** Level 0: the transaction and its reference count; 1: its input and output arrays; 2: the
 *  scripts and witness stacks of its first parts; 3: the first witness items. Each level reads
 *  only memory an earlier level asked for. */
[[gnu::always_inline]] inline void PrefetchTransaction(const CTransactionRef& ref, int level)
{
    const CTransaction& tx{*ref};
    switch (level) {
    case 0:
        Prefetch(&tx);
        // Asked for to be written: the reference is dropped once the record is serialised.
        PrefetchForWrite(RefCountAddressOf(&tx));
        return;
    case 1:
        Prefetch(tx.vin.data());
        Prefetch(tx.vout.data());
        return;
    case 2:
        for (size_t i = 0; i < std::min(tx.vin.size(), PREFETCH_PARTS); ++i) {
            Prefetch(tx.vin[i].scriptSig.data());
            Prefetch(tx.vin[i].scriptWitness.stack.data());
        }
        for (size_t i = 0; i < std::min(tx.vout.size(), PREFETCH_PARTS); ++i) Prefetch(tx.vout[i].scriptPubKey.data());
        return;
    default:
        for (size_t i = 0; i < std::min(tx.vin.size(), PREFETCH_PARTS); ++i) {
            const auto& stack{tx.vin[i].scriptWitness.stack};
            for (size_t j = 0; j < std::min(stack.size(), PREFETCH_PARTS); ++j) Prefetch(stack[j].data());
        }
    }
}

/** Asks for the memory of the records that follow the i-th of `order`, one level per stride: first
 *  the report itself (the reports lie in the pool's order, not in this one), then the levels of
 *  its transaction. */
[[gnu::always_inline]] inline void PrefetchAhead(const std::vector<MempoolTxInfo>& infos, std::span<const MempoolTxRank> order, size_t i)
{
    if (i + 5 * PREFETCH_STRIDE < order.size()) Prefetch(&infos[order[i + 5 * PREFETCH_STRIDE].position]);
    for (int level = 0; level < 4; ++level) {
        const size_t ahead{i + (4 - level) * PREFETCH_STRIDE};
        if (ahead < order.size()) PrefetchTransaction(infos[order[ahead].position].tx, level);
    }
}

/** Drops the references still held when the dump ends (those of records never serialised), in
 *  order, fetching the reference counts ahead: releasing them one by one at random places of the
 *  heap waits for memory every time. */
class ReleaseInOrder
{
public:
    explicit ReleaseInOrder(std::vector<MempoolTxInfo>& vinfo) : m_vinfo{vinfo} {}
    ReleaseInOrder(const ReleaseInOrder&) = delete;
    ReleaseInOrder& operator=(const ReleaseInOrder&) = delete;
    ~ReleaseInOrder()
    {
        for (size_t n = 0; n < m_vinfo.size(); ++n) {
            const size_t ahead{n + 2 * PREFETCH_STRIDE};
            if (ahead < m_vinfo.size() && m_vinfo[ahead].tx) PrefetchForWrite(RefCountAddressOf(m_vinfo[ahead].tx.get()));
            m_vinfo[n].tx.reset();
        }
    }

private:
    std::vector<MempoolTxInfo>& m_vinfo;
};

/** Virtual bytes of transactions in one piece of the records. A transaction serialises to at most
 *  four bytes per virtual byte, so a piece's buffer stays near a quarter megabyte whatever the
 *  pool holds. */
constexpr int64_t PIECE_VSIZE{64 * 1024};
/** Threads serialising pieces at once, beside the one writing them to the file. */
constexpr unsigned MAX_SERIALIZE_THREADS{16};
/** Pools of fewer pieces are serialised by the dumping thread alone. */
constexpr size_t MIN_PIECES_FOR_THREADS{8};

/** Serialises the records of the reports a piece of the order names and drops their references:
 *  the transactions were just read, so their reference counts are in the cache now and would
 *  not be later. */
void SerializePiece(std::vector<MempoolTxInfo>& infos, std::span<const MempoolTxRank> piece, AppendBuffer& out)
{
    // The buffer keeps its capacity from piece to piece.
    out.Clear();
    for (size_t n = 0; n < piece.size(); ++n) {
        PrefetchAhead(infos, piece, n);
        MempoolTxInfo& i{infos[piece[n].position]};
        out << TX_WITH_WITNESS(*i.tx) << int64_t{i.m_time} << int64_t{i.nFeeDelta};
        i.tx.reset();
    }
}

/** Where each piece of the order starts, followed by the end of the last one. */
std::vector<size_t> PieceStarts(const MempoolTxInfos& all)
{
    std::vector<size_t> starts{0};
    int64_t vsize{0};
    for (size_t n = 0; n < all.order.size(); ++n) {
        if (vsize >= PIECE_VSIZE) {
            starts.push_back(n);
            vsize = 0;
        }
        vsize += std::max<int64_t>(all.order[n].vsize, 1);
    }
    if (!all.order.empty()) starts.push_back(all.order.size());
    return starts;
}

/**
 * Pieces serialised by worker threads and handed to the dumping thread in order. A worker takes
 * the next piece once the buffer slot it will fill is free (the piece that used it last has been
 * written); the dumping thread writes each piece once it is ready. No thread waits for any other
 * but the one making the piece it needs, so one slow thread delays one piece, not a whole round.
 */
class PiecePipeline
{
public:
    PiecePipeline(size_t pieces, size_t slots, std::function<void(size_t, AppendBuffer&)> serialize)
        : m_pieces{pieces}, m_serialize{std::move(serialize)}, m_slots(slots), m_ready(slots, 0)
    {
    }

    /** A worker's body: serialises pieces until none is left or the pipeline stops. */
    void Work() EXCLUSIVE_LOCKS_REQUIRED(!m_mutex)
    {
        while (true) {
            size_t k;
            {
                WAIT_LOCK(m_mutex, lock);
                while (!m_stop && m_next < m_pieces && m_next >= m_written + m_slots.size()) m_slot_free.wait(lock);
                if (m_stop || m_next >= m_pieces) return;
                k = m_next++;
            }
            try {
                m_serialize(k, m_slots[k % m_slots.size()]);
            } catch (...) {
                Stop(std::current_exception());
                return;
            }
            {
                LOCK(m_mutex);
                m_ready[k % m_slots.size()] = k + 1;
            }
            m_piece_ready.notify_one();
        }
    }

    /** Waits until piece k is serialised; null once the pipeline stopped. */
    AppendBuffer* WaitFor(size_t k) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex)
    {
        WAIT_LOCK(m_mutex, lock);
        while (!m_stop && m_ready[k % m_slots.size()] != k + 1) m_piece_ready.wait(lock);
        return m_stop ? nullptr : &m_slots[k % m_slots.size()];
    }

    /** Piece k has been written: its slot may take the next piece. */
    void Written(size_t k) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex)
    {
        {
            LOCK(m_mutex);
            m_written = k + 1;
            m_ready[k % m_slots.size()] = 0;
        }
        // One slot is free: one worker may take one more piece.
        m_slot_free.notify_one();
    }

    /** Stops every thread at its next step, keeping the first error reported. */
    void Stop(std::exception_ptr error = nullptr) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex)
    {
        {
            LOCK(m_mutex);
            if (!m_error) m_error = std::move(error);
            m_stop = true;
        }
        m_piece_ready.notify_all();
        m_slot_free.notify_all();
    }

    std::exception_ptr Error() EXCLUSIVE_LOCKS_REQUIRED(!m_mutex)
    {
        LOCK(m_mutex);
        return m_error;
    }

private:
    const size_t m_pieces;
    const std::function<void(size_t, AppendBuffer&)> m_serialize;
    /** Slot k % size holds piece k: filled by the worker that took the piece, read by the
     *  dumping thread once the piece is marked ready, each hand-over made under the mutex. */
    std::vector<AppendBuffer> m_slots;
    Mutex m_mutex;
    /** The dumping thread waits here for the piece it writes next, workers for a free slot. */
    std::condition_variable_any m_piece_ready;
    std::condition_variable_any m_slot_free;
    size_t m_next GUARDED_BY(m_mutex){0};
    size_t m_written GUARDED_BY(m_mutex){0};
    /** Per slot, 1 + the piece it holds once that is serialised; 0 while none is. */
    std::vector<size_t> m_ready GUARDED_BY(m_mutex);
    bool m_stop GUARDED_BY(m_mutex){false};
    std::exception_ptr m_error GUARDED_BY(m_mutex);
};

/** Bytes written between two requests to start writing the file to the disk. */
constexpr size_t WRITEBACK_BYTES{1 << 20};

/**
 * Writes the records (each transaction, its time and fee delta) to the file in order. Reading the
 * scattered transactions waits on memory far longer than their bytes take to copy, so with a pool
 * of many pieces worker threads serialise pieces ahead while the dumping thread writes them; the
 * bytes written are the same as from a single thread, and at most two pieces per worker are held
 * in memory. The disk is asked to start writing as the file grows, so that the final flush waits
 * for little.
 */
void WriteRecords(AutoFile& file, MempoolTxInfos& all)
{
    const std::vector<size_t> starts{PieceStarts(all)};
    const size_t pieces{starts.empty() ? 0 : starts.size() - 1};
    const auto serialize = [&](size_t k, AppendBuffer& out) {
        SerializePiece(all.infos, std::span{all.order}.subspan(starts[k], starts[k + 1] - starts[k]), out);
    };

    const unsigned wanted{pieces < MIN_PIECES_FOR_THREADS ? 0U : util::ParallelParts(pieces, 1, MAX_SERIALIZE_THREADS)};
    PiecePipeline pipeline{pieces, 2 * size_t{wanted}, serialize};
    std::vector<std::thread> threads;
    try {
        threads.reserve(wanted);
        for (unsigned w = 0; w < wanted; ++w) threads.emplace_back([&] { pipeline.Work(); });
    } catch (const std::exception&) {
        // The threads that exist do the work; with none, this thread does it alone below.
    }

    if (threads.empty()) {
        AppendBuffer bytes;
        for (size_t k = 0; k < pieces; ++k) {
            serialize(k, bytes);
            file.write_buffer(bytes.Bytes());
        }
        return;
    }

    size_t unflushed{0};
    for (size_t k = 0; k < pieces; ++k) {
        AppendBuffer* const piece{pipeline.WaitFor(k)};
        if (!piece) break;
        try {
            file.write_buffer(piece->Bytes());
            unflushed += piece->Bytes().size();
            if (unflushed >= WRITEBACK_BYTES) {
                file.StartWriteback();
                unflushed = 0;
            }
        } catch (...) {
            pipeline.Stop(std::current_exception());
            break;
        }
        pipeline.Written(k);
    }
    pipeline.Stop();
    for (std::thread& t : threads) t.join();
    if (const std::exception_ptr error{pipeline.Error()}) std::rethrow_exception(error);
}

/** Flushes the finished file to the disk (unless skipped) and closes it. */
void CommitAndClose(AutoFile& file, const fs::path& tmp, bool commit)
{
    if (commit && !file.Commit()) {
        (void)file.fclose();
        throw std::runtime_error("Commit failed");
    }
    if (file.fclose() != 0) {
        throw std::runtime_error(
            tinyformat::formatString("Error closing %s: %s", PathToUtf8String(tmp), SystemErrorText(errno)));
    }
}

std::optional<int64_t> TellOrNone(AutoFile& file)
{
    try {
        return file.tell();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

uint64_t FileSizeOrZero(const fs::path& p)
{
    std::error_code ec;
    const auto size = fs::file_size(p, ec);
    return ec ? 0 : static_cast<uint64_t>(size);
}

/** Memory of a kept-back record beside its transaction: its slot, its index entry, its places
 *  among the records refused in a package, kept for their fee or for their parents and let go
 *  first, and its place in the queue. */
constexpr size_t KEPT_RECORD_BYTES{320};
/** Memory per input of a kept-back record: at most one entry among the waiters (a tree node). */
constexpr size_t KEPT_INPUT_BYTES{128};
/** Memory of a record set aside: its entry in the index of such records, in their queue and
 *  among those no child waits for. */
constexpr size_t ASIDE_RECORD_BYTES{224};
/** Memory of a remembered txid of a parent whose waiting child was let go. Such txids are given at
 *  most a quarter of the budget, beside it, or room for the smallest number kept, whichever is
 *  more. */
constexpr size_t REMEMBERED_TXID_BYTES{96};
constexpr size_t MIN_REMEMBERED_TXIDS{1024};

/** The latest txids noted, at most a fixed number of them: the oldest are forgotten first. */
class RecentTxids
{
public:
    explicit RecentTxids(size_t budget) : m_most{std::max<size_t>(budget / 4 / REMEMBERED_TXID_BYTES, MIN_REMEMBERED_TXIDS)} {}

    /** False when the txid was remembered already. */
    bool Note(const Txid& txid)
    {
        if (!m_txids.insert(txid).second) return false;
        m_order.push_back(txid);
        if (m_order.size() > m_most) {
            m_txids.erase(m_order.front());
            m_order.pop_front();
        }
        return true;
    }
    bool contains(const Txid& txid) const { return m_txids.contains(txid); }
    void clear()
    {
        m_txids.clear();
        m_order.clear();
    }

private:
    const size_t m_most;
    std::unordered_set<Txid, TxidSaltedHasher> m_txids;
    std::deque<Txid> m_order;
};

} // namespace

/**
 * Offers the transactions of a pool file to the pool, counting the outcomes. A transaction that
 * the pool held may be refused alone for a reason its relatives mend: a parent that entered with
 * a child paying for it is refused for its fee, and a child whose parent is not in the pool yet
 * for its inputs. Such a transaction is kept back. A kept-back child waits for the parents it
 * misses; once each of them has entered or is kept back for its fee, the child is offered again:
 * alone, or with the parents kept back for their fee (and its parents in the pool) as a package,
 * each transaction at its own entry time. Nothing is offered again but when one of its parents
 * has moved, so the work stays in proportion to the file whatever the order of its records.
 *
 * Every offer is held to the pool's rules as they stand, the relay floor included: the file never
 * lifts the floor. A transaction that the pool kept below it after what paid for it left (a child
 * replaced, a block disconnected) is not brought back, and neither are the children waiting for it.
 *
 * Between two records, kept-back records take no more memory than the pool may hold. A record is
 * kept back even when that budget is full, and what it completes is offered at once; only then
 * are records let go until the rest fits. A parent kept for its fee is not forgotten but set
 * aside: only its txid and the place of its record in the file stay, and it is read again when a
 * child that may take it along comes. What goes, in turn:
 * - what can no longer complete: a child waiting for a parent that was lost or that went without
 *   entering before the child was read, a parent read after the child that waited for it was let
 *   go (the latest txids of such parents, and of all that went without entering, are remembered in
 *   at most half the budget beside it: a parent that went longer ago than that is waited for as
 *   one still to come), and set-aside parents whose waiting child
 *   was let go, those set aside longest first;
 * - with a file to read them from again, parents kept for their fee, those kept longest first:
 *   setting one aside loses nothing;
 * - records refused in a package with everything they wait for;
 * - while a child still waits for its missing parents, set-aside parents that no child waits for,
 *   the first read first: what waits for a child that has not come never takes the room of a
 *   child waiting for its parent, however many parents nothing pays for stand in front of it, and
 *   a parent read after the others still meets a child that comes soon after it;
 * - records kept past the first half of the budget, those kept longest first;
 * - records kept within the first half of the budget, the last kept first, so that what was kept
 *   first still meets what comes far later;
 * - the other set-aside parents, those set aside longest first.
 * Whatever fills the budget in front of a paying record that can still complete, nothing that can
 * no longer complete outlasts it.
 * A child let go counts as failed. Parents that nothing completes, and children whose parents
 * never come, thus never crowd out the records read after them, and a parent written far ahead of
 * its child still meets it. Without a file to read again (a stream whose position is unknown), a
 * parent set aside is lost to its children, which then go first.
 *
 * While a txid is kept back or set aside, later records of it are counted with the first. What is
 * still kept back or set aside at the end counts as failed (or as already there when someone else
 * added it). A transaction counts as succeeded only when the pool still holds it at the end: one
 * pushed out again by later records (to make room, or replaced) counts as failed.
 */
class FileRecordLoader
{
public:
    FileRecordLoader(CTxMemPool& pool, MempoolChainContext& chain, const util::SignalInterrupt& interrupt, PoolFileRecords::Reader reader)
        : m_pool{pool}, m_chain{chain}, m_interrupt{interrupt}, m_reader{std::move(reader)},
          m_budget{static_cast<size_t>(std::max<int64_t>(pool.m_opts.size_limit_bytes, 0))},
          m_forsaken_txids{m_budget}, m_gone_txids{m_budget}
    {
    }

    /** Offers a record of the file, then whatever its outcome lets in. */
    void Offer(const CTransactionRef& tx, int64_t time, std::optional<int64_t> offset)
    {
        if (const auto it = m_index.find(tx->GetHash()); it != m_index.end()) {
            ++m_records.at(it->second).repeats;
            return;
        }
        if (const auto it = m_aside.find(tx->GetHash()); it != m_aside.end()) {
            ++it->second.repeats;
            return;
        }
        const Outcome outcome{OfferAlone(tx, time)};
        if (Settles(outcome)) {
            Count(tx->GetHash(), outcome, 1, /*was_kept_for_fee=*/false);
        } else {
            Keep(tx, time, offset, outcome);
        }
        Drain();
        KeepWithinBudget();
    }

    /** Settles what is still kept back once the file has been read; false when interrupted. */
    bool Finish()
    {
        Drain();
        if (m_interrupt.IsTriggered()) return false;
        const auto settle = [&](const Txid& txid, int64_t repeats) {
            (m_pool.exists(GenTxid::Txid(txid.ToUint256())) ? already_there : failed) += 1 + repeats;
        };
        for (const auto& [position, record] : m_records) settle(record.tx->GetHash(), record.repeats);
        for (const auto& [txid, aside] : m_aside) settle(txid, aside.repeats);
        m_records.clear();
        m_index.clear();
        m_aside.clear();
        m_aside_order.clear();
        m_aside_idle.clear();
        m_aside_lone.clear();
        m_waiting_children.clear();
        m_waiters.clear();
        m_refused.clear();
        m_fee_kept.clear();
        m_lost.clear();
        m_late.clear();
        m_early_usage = 0;
        m_forsaken.clear();
        m_forsaken_txids.clear();
        m_gone_txids.clear();
        m_usage = 0;
        CheckEntered();
        m_entered.clear();
        return true;
    }

    size_t KeptBytes() const { return m_usage; }
    size_t Budget() const { return m_budget; }
    size_t SetAside() const { return m_aside.size(); }
    size_t KeptForFee() const { return m_fee_kept.size(); }

    int64_t succeeded{0};
    int64_t failed{0};
    int64_t already_there{0};

private:
    /** What one offer of a transaction alone came to. */
    enum class Outcome {
        ENTERED,
        THERE,
        FAILED,
        FEE,    //!< refused for a fee that a child may make up for
        INPUTS, //!< a parent is missing
    };

    static bool Settles(Outcome outcome)
    {
        return outcome == Outcome::ENTERED || outcome == Outcome::THERE || outcome == Outcome::FAILED;
    }

    struct Record {
        CTransactionRef tx;
        int64_t time;
        /** Where the record lies in the file, when it can be read again. */
        std::optional<int64_t> offset;
        /** Refused for its fee in a way a package can mend: children may take it along. */
        bool for_fee{false};
        /** Missing a parent: waits for `unavailable` and `fee_parents` to move. */
        bool for_inputs{false};
        bool queued{false};
        /** Refused for its inputs with every parent there by the time it was looked at, and offered
         *  again once for that. */
        bool rechecked{false};
        /** Parents waited for that are neither in the pool nor kept back (or set aside) for their
         *  fee. */
        uint32_t unavailable{0};
        /** Parents waited for that are kept back (or set aside) for their fee. */
        uint32_t fee_parents{0};
        /** Parents waited for that were set aside and cannot be read again, or that went without
         *  entering before the child was read: while there are any, the child can no longer
         *  complete (unless another record of such a parent comes). */
        uint32_t lost{0};
        /** Kept in the first half of the budget. */
        bool early{false};
        /** Later records of the same txid. */
        int64_t repeats{0};
        size_t usage{0};
    };

    /** A parent kept for its fee and let go for room: its transaction is read again from the file
     *  when a child offers it. */
    struct AsideRecord {
        int64_t time;
        /** None when it cannot be read again: its children then wait for it as for any
         *  transaction not kept back. */
        std::optional<int64_t> offset;
        /** Its place in the queue of set-aside records. */
        uint64_t order;
        /** Where its record was kept back, in the order of the file's records. */
        uint64_t position;
        int64_t repeats{0};
    };

    Outcome OfferAlone(const CTransactionRef& tx, int64_t time)
    {
        LOCK(cs_main);
        const MempoolAcceptResult result{AcceptToMemoryPool(m_chain, m_pool, tx, time, /*ignore=*/{}, /*test_accept=*/false)};
        if (result.m_result_type == MempoolAcceptResult::ResultType::VALID) return Outcome::ENTERED;
        if (m_pool.exists(GenTxid::Txid(tx->GetHash().ToUint256()))) return Outcome::THERE;
        switch (result.m_state.GetResult()) {
        case TxValidationResult::TX_FEE_RECONSIDERABLE:
            return Outcome::FEE;
        case TxValidationResult::TX_INPUTS_MISSING:
            return Outcome::INPUTS;
        default:
            return Outcome::FAILED;
        }
    }

    /** Keeps a record back, even past the budget: what it completes is offered before the budget
     *  is held to again (`KeepWithinBudget`). */
    void Keep(const CTransactionRef& tx, int64_t time, std::optional<int64_t> offset, Outcome outcome)
    {
        const size_t usage{TransactionHeapUsage(tx) + KEPT_RECORD_BYTES + tx->vin.size() * KEPT_INPUT_BYTES};
        const uint64_t position{m_next_position++};
        m_usage += usage;
        m_index.emplace(tx->GetHash(), position);
        // The first half of the budget holds what was kept first until nothing else is left to let
        // go, and then gives up what it took last; the rest goes round, those kept longest first.
        const bool early{m_early_usage + usage <= m_budget / 2};
        if (early) {
            m_early_usage += usage;
        } else {
            m_late.insert(position);
        }
        Record& record{m_records.emplace(position, Record{.tx = tx, .time = time, .offset = m_reader ? offset : std::nullopt, .early = early, .usage = usage}).first->second};
        Refused(position, record, outcome);
    }

    /** Files a kept-back record under its latest refusal. */
    void Refused(uint64_t position, Record& record, Outcome outcome)
    {
        const bool was_for_fee{record.for_fee};
        record.for_fee = outcome == Outcome::FEE;
        record.for_inputs = outcome == Outcome::INPUTS;
        if (record.for_fee != was_for_fee) {
            const Txid& txid{record.tx->GetHash()};
            if (record.for_fee) {
                m_fee_kept.insert(position);
                if (m_forsaken_txids.contains(txid) && Waiting(txid).empty()) m_forsaken.insert(position);
            } else {
                m_fee_kept.erase(position);
                m_forsaken.erase(position);
            }
            KeptForFee(txid, record.for_fee);
        }
        if (!record.for_inputs) {
            m_waiting_children.erase(position);
            return;
        }
        m_waiting_children.insert(position);
        if (Wait(position, record)) {
            record.rechecked = false;
        } else if (!record.rechecked) {
            // Every parent is there now: someone else (another load, a peer) added what it missed
            // after it was refused. Offered once more, as it waits for nothing.
            record.rechecked = true;
        } else {
            // Every parent in the pool or confirmed once more: what it misses is spent, or never was.
            Settle(position, Outcome::FAILED);
        }
    }

    /** Whether the children of a set-aside parent may take it along. */
    static bool TakenAlong(const AsideRecord& aside) { return aside.offset.has_value(); }

    /** Counts the parents the child misses and enters it among their waiters, queued to be offered
     *  again when none of them is missing; false when it waits for none. */
    bool Wait(uint64_t position, Record& child)
    {
        std::vector<Txid> parents;
        {
            LOCK(cs_main);
            CCoinsViewCache& coins{m_chain.CoinsTip()};
            for (const CTxIn& in : child.tx->vin) {
                const Txid& parent{in.prevout.hash};
                if (!m_index.contains(parent) && !m_aside.contains(parent)) {
                    if (m_pool.exists(GenTxid::Txid(parent.ToUint256()))) continue;
                    // Looked up as acceptance does, without leaving the coin in the cache.
                    const bool cached{coins.IsCached(in.prevout)};
                    const bool confirmed{coins.HaveCoin(in.prevout)};
                    if (!cached) coins.Uncache(in.prevout);
                    if (confirmed) continue;
                }
                parents.push_back(parent);
            }
        }
        std::sort(parents.begin(), parents.end());
        parents.erase(std::unique(parents.begin(), parents.end()), parents.end());
        child.unavailable = 0;
        child.fee_parents = 0;
        child.lost = 0;
        for (const Txid& parent : parents) {
            bool for_fee{false};
            if (const auto kept{m_index.find(parent)}; kept != m_index.end()) {
                for_fee = m_records.at(kept->second).for_fee;
                // Another child came for it.
                m_forsaken.erase(kept->second);
            } else if (const auto aside{m_aside.find(parent)}; aside != m_aside.end()) {
                for_fee = TakenAlong(aside->second);
                child.lost += !for_fee;
                m_aside_idle.erase(aside->second.order);
                m_aside_lone.erase(aside->second.position);
            } else if (m_gone_txids.contains(parent)) {
                // Read before and gone: only another record of it could still come.
                ++child.lost;
            }
            ++(for_fee ? child.fee_parents : child.unavailable);
            m_waiters.emplace(parent, position);
        }
        if (child.lost > 0) {
            m_lost.insert(position);
        } else {
            m_lost.erase(position);
        }
        Ready(position, child);
        return !parents.empty();
    }

    void Ready(uint64_t position, Record& record)
    {
        if (record.for_inputs && record.unavailable == 0 && !record.queued) {
            record.queued = true;
            m_ready.push_back(position);
            // Offered again: refused only if it is refused again.
            m_refused.erase(position);
        }
    }

    /** The kept-back children waiting for a txid, by position. */
    std::ranges::subrange<std::set<std::pair<Txid, uint64_t>>::const_iterator> Waiting(const Txid& txid) const
    {
        return std::ranges::subrange{m_waiters.lower_bound({txid, 0}), m_waiters.upper_bound({txid, std::numeric_limits<uint64_t>::max()})};
    }

    /** A parent is now kept back for its fee, and children may take it along; or no longer. Each
     *  txid changes so at most twice while it is kept or set aside (a later record of it is
     *  counted with the first), so its children are walked a bounded number of times. */
    void KeptForFee(const Txid& txid, bool for_fee)
    {
        for (const auto& [parent, position] : Waiting(txid)) {
            Record& record{m_records.at(position)};
            if (for_fee) {
                --record.unavailable;
                ++record.fee_parents;
            } else {
                ++record.unavailable;
                --record.fee_parents;
            }
            Ready(position, record);
        }
    }

    /** A transaction entered the pool: its children need it no more. */
    void Entered(const Txid& txid, bool was_kept_for_fee)
    {
        const auto waiting{Waiting(txid)};
        for (const auto& [parent, position] : waiting) {
            Record& child{m_records.at(position)};
            --(was_kept_for_fee ? child.fee_parents : child.unavailable);
            Ready(position, child);
        }
        m_waiters.erase(waiting.begin(), waiting.end());
    }

    /** Lets a kept-back record go from memory without counting it. */
    Record Release(uint64_t position)
    {
        const auto it{m_records.find(position)};
        Record record{std::move(it->second)};
        for (const CTxIn& in : record.tx->vin) m_waiters.erase({in.prevout.hash, position});
        m_refused.erase(position);
        m_fee_kept.erase(position);
        m_forsaken.erase(position);
        m_lost.erase(position);
        m_late.erase(position);
        m_waiting_children.erase(position);
        m_usage -= record.usage;
        m_index.erase(record.tx->GetHash());
        m_records.erase(it);
        if (record.early) {
            m_early_usage -= record.usage;
            MoveIntoFirstHalf();
        }
        return record;
    }

    /** Room freed in the first half of the budget goes to the records kept longest past it, so
     *  that what goes first for room was kept later than all that stays there, whatever was let go
     *  meanwhile. A record moves once at most. */
    void MoveIntoFirstHalf()
    {
        while (!m_late.empty()) {
            Record& oldest{m_records.at(*m_late.begin())};
            if (m_early_usage + oldest.usage > m_budget / 2) return;
            m_early_usage += oldest.usage;
            oldest.early = true;
            m_late.erase(m_late.begin());
        }
    }

    /** Counts a kept-back record's final outcome and lets it go. */
    void Settle(uint64_t position, Outcome outcome)
    {
        const Record record{Release(position)};
        Count(record.tx->GetHash(), outcome, 1 + record.repeats, record.for_fee);
    }

    /** Counts a set-aside record's final outcome and forgets it. The txid is a copy: the caller's
     *  may lie in the queue entry that goes. */
    void SettleAside(const Txid txid, Outcome outcome)
    {
        const auto it{m_aside.find(txid)};
        const AsideRecord aside{it->second};
        m_aside_order.erase(aside.order);
        m_aside_idle.erase(aside.order);
        m_aside_lone.erase(aside.position);
        m_aside.erase(it);
        m_usage -= ASIDE_RECORD_BYTES;
        Count(txid, outcome, 1 + aside.repeats, TakenAlong(aside));
    }

    /** Makes room: a parent kept for its fee is set aside, anything else counts as failed. */
    void LetGo(uint64_t position)
    {
        if (!m_records.at(position).for_fee) {
            std::vector<Txid> parents;
            for (const CTxIn& in : m_records.at(position).tx->vin) {
                if (m_waiters.contains({in.prevout.hash, position})) parents.push_back(in.prevout.hash);
            }
            Settle(position, Outcome::FAILED);
            for (const Txid& parent : parents) {
                Forsaken(parent);
                if (!Waiting(parent).empty()) continue;
                // A kept-back parent that no other child waits for can no longer complete either;
                // a set-aside one completes nothing now.
                if (const auto kept{m_index.find(parent)}; kept != m_index.end() && m_records.at(kept->second).for_fee) {
                    m_forsaken.insert(kept->second);
                } else if (const auto aside{m_aside.find(parent)}; aside != m_aside.end()) {
                    m_aside_idle.insert(aside->second.order);
                    m_aside_lone.erase(aside->second.position);
                }
            }
            return;
        }
        const Record record{Release(position)};
        const Txid& txid{record.tx->GetHash()};
        const AsideRecord aside{.time = record.time, .offset = record.offset, .order = m_next_aside++, .position = position, .repeats = record.repeats};
        m_aside.emplace(txid, aside);
        m_aside_order.emplace(aside.order, txid);
        if (Waiting(txid).empty()) {
            if (m_forsaken_txids.contains(txid)) {
                m_aside_idle.insert(aside.order);
            } else {
                m_aside_lone.emplace(aside.position, txid);
            }
        }
        m_usage += ASIDE_RECORD_BYTES;
        if (TakenAlong(aside)) return;
        // It cannot be read again: its children can no longer complete, and go first for room.
        for (const auto& [parent, child_position] : Waiting(txid)) {
            Record& child{m_records.at(child_position)};
            --child.fee_parents;
            ++child.unavailable;
            ++child.lost;
            m_lost.insert(child_position);
        }
    }

    /** A child waiting for the txid was let go: a parent of that txid read later has lost what
     *  would have completed it, unless another child comes. */
    void Forsaken(const Txid& txid)
    {
        (void)m_forsaken_txids.Note(txid);
    }

    /** Counts the final outcome of a txid's records and tells the children waiting for it. */
    void Count(const Txid& txid, Outcome outcome, int64_t records, bool was_kept_for_fee)
    {
        if (outcome == Outcome::FAILED) {
            failed += records;
            m_gone_txids.Note(txid);
            // Its children wait for it as for any transaction not kept back.
            if (was_kept_for_fee) KeptForFee(txid, /*for_fee=*/false);
            return;
        }
        // Later records of a transaction that entered find it there.
        if (outcome == Outcome::ENTERED) NoteEntered(txid);
        already_there += records - (outcome == Outcome::ENTERED);
        Entered(txid, was_kept_for_fee);
    }

    /** A transaction entered: it counts as succeeded while the pool holds it. */
    void NoteEntered(const Txid& txid)
    {
        if (m_entered.insert(txid).second) {
            ++succeeded;
        } else {
            // It left the pool since it entered before: that record did not stay.
            ++failed;
        }
        // Checked once it has doubled, so that the set stays near the size of the pool.
        if (m_entered.size() > 2 * m_entered_checked + 1024) CheckEntered();
    }

    /** Counts the transactions that entered and are gone again (pushed out for room, replaced) as
     *  failed. */
    void CheckEntered()
    {
        for (auto it = m_entered.begin(); it != m_entered.end();) {
            if (m_pool.exists(GenTxid::Txid(it->ToUint256()))) {
                ++it;
                continue;
            }
            --succeeded;
            ++failed;
            it = m_entered.erase(it);
        }
        m_entered_checked = m_entered.size();
    }

    void Drain()
    {
        while (!m_ready.empty() && !m_interrupt.IsTriggered()) {
            const uint64_t position{m_ready.front()};
            m_ready.pop_front();
            const auto it{m_records.find(position)};
            if (it == m_records.end()) continue;
            it->second.queued = false;
            if (it->second.for_inputs && it->second.unavailable == 0) Retry(position);
        }
    }

    /** Offers a kept-back record again: with the parents kept back for their fee, or alone. */
    void Retry(uint64_t position)
    {
        Record& record{m_records.at(position)};
        if (record.for_inputs && record.fee_parents > 0) {
            OfferWithFeeParents(position, record);
            return;
        }
        const Outcome outcome{OfferAlone(record.tx, record.time)};
        if (Settles(outcome)) {
            Settle(position, outcome);
        } else {
            // Offered alone only with nothing left to wait for: it is among no waiters any more.
            Refused(position, record, outcome);
        }
    }

    /** Reads a set-aside parent again; null (and the parent counted as failed) when the file no
     *  longer holds it there. */
    CTransactionRef ReadAside(const Txid& txid)
    {
        CTransactionRef tx{m_reader(*m_aside.at(txid).offset)};
        if (tx && tx->GetHash() == txid) return tx;
        SettleAside(txid, Outcome::FAILED);
        return nullptr;
    }

    void OfferWithFeeParents(uint64_t position, Record& child)
    {
        // A package holds the child and all its parents in the pool or kept back; with more
        // kept back than fit, wait for some of them to enter with other children.
        if (child.fee_parents >= PACKAGE_MAX_TRANSACTIONS) return;
        std::vector<uint64_t> kept_parents;
        std::vector<Txid> aside_parents;
        std::vector<CTransactionRef> pool_parents;
        for (const CTxIn& in : child.tx->vin) {
            if (const auto it = m_index.find(in.prevout.hash); it != m_index.end()) {
                if (m_records.at(it->second).for_fee) kept_parents.push_back(it->second);
            } else if (const auto aside = m_aside.find(in.prevout.hash); aside != m_aside.end()) {
                if (TakenAlong(aside->second)) aside_parents.push_back(aside->first);
            } else if (CTransactionRef parent = m_pool.get(in.prevout.hash)) {
                pool_parents.push_back(std::move(parent));
            }
        }
        std::sort(kept_parents.begin(), kept_parents.end());
        kept_parents.erase(std::unique(kept_parents.begin(), kept_parents.end()), kept_parents.end());
        std::sort(aside_parents.begin(), aside_parents.end());
        aside_parents.erase(std::unique(aside_parents.begin(), aside_parents.end()), aside_parents.end());
        std::sort(pool_parents.begin(), pool_parents.end());
        pool_parents.erase(std::unique(pool_parents.begin(), pool_parents.end()), pool_parents.end());
        if (kept_parents.size() + aside_parents.size() + pool_parents.size() + 1 > PACKAGE_MAX_TRANSACTIONS) return;
        // Parents before children: those in the pool in the pool's order, then the kept-back ones
        // (none of them spends another: each was refused for its fee alone, with its inputs all
        // there).
        std::sort(pool_parents.begin(), pool_parents.end(), [&](const CTransactionRef& a, const CTransactionRef& b) {
            return m_pool.CompareDepthAndScore(a->GetHash().ToUint256(), b->GetHash().ToUint256(), /*wtxid=*/false);
        });
        Package package{std::move(pool_parents)};
        PackageEntryTimes times;
        for (const uint64_t parent : kept_parents) {
            const Record& record{m_records.at(parent)};
            package.push_back(record.tx);
            times.emplace(record.tx->GetHash(), record.time);
        }
        for (const Txid& parent : aside_parents) {
            const int64_t time{m_aside.at(parent).time};
            // One that cannot be read is forgotten, and the child waits for it again.
            CTransactionRef tx{ReadAside(parent)};
            if (!tx) return;
            package.push_back(std::move(tx));
            times.emplace(parent, time);
        }
        package.push_back(child.tx);
        times.emplace(child.tx->GetHash(), child.time);
        const PackageMempoolAcceptResult result{[&] {
            LOCK(cs_main);
            return AcceptPackageToMemoryPool(m_chain, m_pool, package, /*test_accept=*/false, std::nullopt, {}, times);
        }()};
        // Settling a parent only queues the children waiting for it: this child's record stays
        // valid until its own outcome is counted.
        for (const uint64_t parent : kept_parents) {
            if (const auto outcome{InPackage(result, m_records.at(parent).tx)}) Settle(parent, *outcome);
        }
        for (size_t n = 0; n < aside_parents.size(); ++n) {
            if (const auto outcome{InPackage(result, package[package.size() - 1 - aside_parents.size() + n])}) {
                SettleAside(aside_parents[n], *outcome);
            }
        }
        if (const auto outcome{InPackage(result, child.tx)}) {
            Settle(position, *outcome);
            return;
        }
        // Only a move of a parent, or another child, could change that: the first to go for room.
        // Set-aside parents stay where they are.
        m_refused.insert(position);
        for (const uint64_t parent : kept_parents) {
            if (m_records.contains(parent)) m_refused.insert(parent);
        }
    }

    /** Lets kept-back records go, in the order the class describes, until the rest fits the
     *  budget. Letting a parent go queues none of its children, so nothing is offered. */
    void KeepWithinBudget()
    {
        while (m_usage > m_budget) {
            if (!m_lost.empty()) {
                // Let go as a child: the parents it waited for may be left with nothing to complete.
                const uint64_t child{*m_lost.begin()};
                if (m_records.at(child).for_fee) {
                    Settle(child, Outcome::FAILED);
                } else {
                    LetGo(child);
                }
            } else if (!m_forsaken.empty()) {
                Settle(*m_forsaken.begin(), Outcome::FAILED);
            } else if (!m_aside_idle.empty()) {
                SettleAside(m_aside_order.at(*m_aside_idle.begin()), Outcome::FAILED);
            } else if (m_reader && !m_fee_kept.empty()) {
                LetGo(*m_fee_kept.begin());
            } else if (!m_refused.empty()) {
                LetGo(*m_refused.begin());
            } else if (!m_aside_lone.empty() && !m_waiting_children.empty()) {
                // A file may hold any number of parents that nothing pays for.
                SettleAside(m_aside_lone.begin()->second, Outcome::FAILED);
            } else if (!m_records.empty()) {
                LetGo(m_late.empty() ? m_records.rbegin()->first : *m_late.begin());
            } else if (!m_aside_order.empty()) {
                SettleAside(m_aside_order.begin()->second, Outcome::FAILED);
            } else {
                break;
            }
        }
    }

    /** Where a transaction of an offered package is now: entered with it, there already (added by
     *  someone else), or neither. */
    std::optional<Outcome> InPackage(const PackageMempoolAcceptResult& result, const CTransactionRef& tx) const
    {
        if (!m_pool.exists(GenTxid::Txid(tx->GetHash().ToUint256()))) return std::nullopt;
        const auto it{result.m_tx_results.find(tx->GetWitnessTxid())};
        const bool entered{it != result.m_tx_results.end() && it->second.m_result_type == MempoolAcceptResult::ResultType::VALID};
        return entered ? Outcome::ENTERED : Outcome::THERE;
    }

    CTxMemPool& m_pool;
    MempoolChainContext& m_chain;
    const util::SignalInterrupt& m_interrupt;
    /** Reads a transaction at an offset of the file; none when there is no file to read from. */
    const PoolFileRecords::Reader m_reader;
    /** At most the memory the pool may hold is kept back. */
    const size_t m_budget;
    size_t m_usage{0};
    uint64_t m_next_position{0};
    uint64_t m_next_aside{0};
    /** Kept-back records by their order in the file. */
    std::map<uint64_t, Record> m_records;
    std::unordered_map<Txid, uint64_t, TxidSaltedHasher> m_index;
    /** Set-aside records, and their txids in the order they were set aside. */
    std::unordered_map<Txid, AsideRecord, TxidSaltedHasher> m_aside;
    std::map<uint64_t, Txid> m_aside_order;
    /** The set-aside records that no kept-back child waits for since one that did was let go, by
     *  their place in the queue. */
    std::set<uint64_t> m_aside_idle;
    /** The set-aside records that no kept-back child has waited for, by the position their record
     *  was kept at. */
    std::map<uint64_t, Txid> m_aside_lone;
    /** Each txid a kept-back child waits for, with the child's position. */
    std::set<std::pair<Txid, uint64_t>> m_waiters;
    /** Records offered in a package with everything they waited for and refused, by position, and
     *  not offered again since. A child stays here when a parent refused with it goes: it waits for
     *  what was let go. */
    std::set<uint64_t> m_refused;
    /** Children whose parents have all moved since they were last offered. */
    std::deque<uint64_t> m_ready;
    /** Kept-back records refused for their fee, by position. */
    std::set<uint64_t> m_fee_kept;
    /** Kept-back children that wait for a parent set aside that cannot be read again. */
    std::set<uint64_t> m_lost;
    /** Kept-back children refused for their missing parents, by position. */
    std::set<uint64_t> m_waiting_children;
    /** Kept-back records past the first half of the budget, and the memory of those within it. */
    std::set<uint64_t> m_late;
    size_t m_early_usage{0};
    /** Parents of children let go, and the kept-back parents among them that no child waits for:
     *  what can no longer complete goes first. */
    RecentTxids m_forsaken_txids;
    /** Records that went without entering: a child read later that misses one of them can no
     *  longer complete either. */
    GoneTxids m_gone_txids;
    std::set<uint64_t> m_forsaken;
    /** Transactions this load brought into the pool and counted as succeeded. */
    std::unordered_set<Txid, TxidSaltedHasher> m_entered;
    size_t m_entered_checked{0};
};

PoolFileRecords::PoolFileRecords(CTxMemPool& pool, MempoolChainContext& chain, const util::SignalInterrupt& interrupt, Reader reader)
    : m_loader{std::make_unique<FileRecordLoader>(pool, chain, interrupt, std::move(reader))}
{
}

PoolFileRecords::~PoolFileRecords() = default;

void PoolFileRecords::Offer(const CTransactionRef& tx, int64_t time, std::optional<int64_t> offset) { m_loader->Offer(tx, time, offset); }
bool PoolFileRecords::Finish() { return m_loader->Finish(); }
int64_t PoolFileRecords::Succeeded() const { return m_loader->succeeded; }
int64_t PoolFileRecords::Failed() const { return m_loader->failed; }
int64_t PoolFileRecords::AlreadyThere() const { return m_loader->already_there; }
size_t PoolFileRecords::KeptBytes() const { return m_loader->KeptBytes(); }
size_t PoolFileRecords::Budget() const { return m_loader->Budget(); }
size_t PoolFileRecords::SetAside() const { return m_loader->SetAside(); }
size_t PoolFileRecords::KeptForFee() const { return m_loader->KeptForFee(); }

fs::path MempoolFilePath(const ArgsManager& args)
{
    return args.GetDataDirectory(true) / "mempool.dat";
}

bool IsMempoolPersistenceEnabled(const ArgsManager& args)
{
    return args.GetBoolOption("-persistmempool", true);
}

fs::path MempoolTolvyPath(const fs::path& mempool_path)
{
    fs::path p = mempool_path;
    p.replace_filename("mempool-tolvy.dat");
    return p;
}

bool LoadMempoolTolvy(CTxMemPool& pool, const fs::path& path, fsbridge::FopenFn open_file)
{
    AutoFile file{open_file(path, "rb")};
    if (file.IsNull()) return false;
    try {
        uint64_t version;
        file >> version;
        if (version != MEMPOOL_TOLVY_VERSION) return false;
        const uint64_t count = ReadCompactSize(file);
        for (uint64_t i = 0; i < count; ++i) {
            Txid txid;
            uint64_t bits;
            file >> txid >> bits;
            pool.PrioritiseTransaction(txid, IeeeBitsToDouble(bits), 0);
        }
    } catch (const std::exception& e) {
        LogInfo("Failed to deserialize mempool-tolvy data on file: %s. Continuing anyway.\n", e.what());
        return false;
    }
    return true;
}

bool LoadMempool(CTxMemPool& pool, const fs::path& load_path, Chainstate& active_chainstate, ImportMempoolOptions&& opts)
{
    ChainstateAcceptContext context{active_chainstate};
    return LoadMempool(pool, load_path, context, active_chainstate.m_chainman.m_interrupt, std::move(opts));
}

bool LoadMempool(CTxMemPool& pool, const fs::path& load_path, MempoolChainContext& chain,
                 const util::SignalInterrupt& interrupt, ImportMempoolOptions&& opts)
{
    if (load_path.empty()) return false;
    AutoFile file{opts.open_file(load_path, "rb")};
    if (file.IsNull()) {
        LogInfo("Failed to open mempool file. Continuing anyway.\n");
        return false;
    }

    // Parents let go for room are read again where they lie when their child comes: the file
    // stays open until the load ends, and its position is restored after each such read.
    const auto reread = [&file](int64_t offset) -> CTransactionRef {
        const int64_t back{file.tell()};
        CTransactionRef tx;
        try {
            file.seek(offset, SEEK_SET);
            file >> TX_WITH_WITNESS(tx);
        } catch (const std::exception&) {
            tx = nullptr;
        }
        file.seek(back, SEEK_SET);
        return tx;
    };
    PoolFileRecords records{pool, chain, interrupt, reread};
    int64_t expired = 0;
    int64_t unbroadcast = 0;
    const int64_t now = TicksSinceEpoch<std::chrono::seconds>(NodeClock::now());

    try {
        uint64_t version;
        file >> version;
        Obfuscation obfuscation;
        if (version == MEMPOOL_DUMP_VERSION_NO_XOR_KEY) {
            // no key
        } else if (version == MEMPOOL_DUMP_VERSION) {
            file >> obfuscation;
        } else {
            return false;
        }
        file.SetObfuscation(obfuscation);
        uint64_t total_txns_to_load;
        file >> total_txns_to_load;
        uint64_t txns_tried = 0;
        LogInfo("Loading %u mempool transactions from file...\n", total_txns_to_load);
        int next_tenth_to_report = 0;
        while (txns_tried < total_txns_to_load) {
            const int percentage_done = static_cast<int>(static_cast<double>(txns_tried) * 100.0 /
                                                         static_cast<double>(total_txns_to_load));
            if (next_tenth_to_report < percentage_done / 10) {
                LogInfo("Progress loading mempool transactions from file: %d%% (tried %u, %u remaining)\n",
                        percentage_done, txns_tried, total_txns_to_load - txns_tried);
                next_tenth_to_report = percentage_done / 10;
            }
            ++txns_tried;

            CTransactionRef tx;
            int64_t nTime;
            int64_t nFeeDelta;
            // Unknown for a file whose position the C library cannot tell.
            const std::optional<int64_t> offset{TellOrNone(file)};
            file >> TX_WITH_WITNESS(tx);
            file >> nTime;
            file >> nFeeDelta;

            if (opts.use_current_time) nTime = now;
            CAmount amountdelta = nFeeDelta;
            if (amountdelta && opts.apply_fee_delta_priority) {
                pool.PrioritiseTransaction(tx->GetHash(), 0.0, amountdelta);
            }
            if (nTime > now - pool.m_opts.expiry_seconds) {
                records.Offer(tx, nTime, offset);
            } else {
                ++expired;
            }
            if (interrupt.IsTriggered()) return false;
        }
        if (!records.Finish()) return false;

        std::map<Txid, CAmount> mapDeltas;
        file >> mapDeltas;
        if (opts.apply_fee_delta_priority) {
            for (const auto& [txid, delta] : mapDeltas) pool.PrioritiseTransaction(txid, 0.0, delta);
        }

        std::set<Txid> unbroadcast_txids;
        file >> unbroadcast_txids;
        if (opts.apply_unbroadcast_set) {
            unbroadcast = static_cast<int64_t>(unbroadcast_txids.size());
            for (const auto& txid : unbroadcast_txids) {
                if (pool.get(txid) != nullptr) pool.MarkUnbroadcast(txid);
            }
        }

        if (opts.apply_priority_deltas) {
            (void)LoadMempoolTolvy(pool, MempoolTolvyPath(load_path), opts.open_file);
        }
    } catch (const std::exception& e) {
        LogInfo("Failed to deserialize mempool data on file: %s. Continuing anyway.\n", e.what());
        return false;
    }

    LogInfo("Imported mempool transactions from file: %i succeeded, %i failed, %i expired, %i already there, %i waiting for initial broadcast\n",
            records.Succeeded(), records.Failed(), expired, records.AlreadyThere(), unbroadcast);
    return true;
}

bool DumpMempool(const CTxMemPool& pool, const fs::path& dump_path, fsbridge::FopenFn mockable_fopen_function,
                 bool skip_file_commit)
{
    const auto start = SteadyClock::now();

    static Mutex dump_mutex;
    LOCK(dump_mutex);

    std::map<Txid, CAmount> mapDeltas;
    std::map<Txid, CAmount> in_pool_deltas;
    std::map<Txid, double> priority_deltas;
    MempoolTxInfos all;
    const ReleaseInOrder release{all.infos};
    std::set<Txid> unbroadcast_txids;
    {
        LOCK(pool.cs);
        for (const PrioritisedTxRecord& record : pool.ListPrioritised()) {
            // A delta of a transaction in the pool is written with its record.
            if (record.delta) (record.in_mempool ? in_pool_deltas : mapDeltas)[record.txid] = record.delta;
            // A NaN compares unequal to 0.0 and is kept; -0.0 compares equal and is not.
            if (record.priority_delta != 0.0) priority_deltas[record.txid] = record.priority_delta;
        }
        all = pool.GetAllTxInfoWithOrder(/*max_threads=*/MAX_SERIALIZE_THREADS);
        unbroadcast_txids = pool.CopyUnbroadcastSet();
    }
    // A record carries only what prioritisation set. The modified fee also holds the sub-dust
    // penalty, which acceptance charges again when the file is loaded: written with the delta,
    // it would grow at every restart and show as a prioritisation nobody made.
    for (MempoolTxInfo& info : all.infos) {
        const auto it = in_pool_deltas.find(info.tx->GetHash());
        info.nFeeDelta = it == in_pool_deltas.end() ? 0 : it->second;
    }

    const auto mid = SteadyClock::now();

    const fs::path file_fspath = dump_path + ".new";
    AutoFile file{mockable_fopen_function(file_fspath, "wb")};
    if (file.IsNull()) return false;

    try {
        const uint64_t version{pool.m_opts.persist_v1_file ? MEMPOOL_DUMP_VERSION_NO_XOR_KEY : MEMPOOL_DUMP_VERSION};
        file << version;
        if (version == MEMPOOL_DUMP_VERSION) {
            Obfuscation::KeyBytes key;
            FastRandomContext{}.FillRandom(std::span<std::byte>{key});
            const Obfuscation obfuscation{std::span<const std::byte, Obfuscation::KEY_SIZE>{key}};
            file << obfuscation;
            file.SetObfuscation(obfuscation);
        }

        const uint64_t mempool_transactions_to_write = all.order.size();
        file << mempool_transactions_to_write;
        LogInfo("Writing %u mempool transactions to file...\n", mempool_transactions_to_write);
        WriteRecords(file, all);
        {
            BufferedWriter out{file};
            out << mapDeltas;
            LogInfo("Writing %d unbroadcast transactions to file.\n", unbroadcast_txids.size());
            out << unbroadcast_txids;
            out.flush();
        }

        CommitAndClose(file, file_fspath, !skip_file_commit);

        const fs::path tolvy_path = MempoolTolvyPath(dump_path);
        LogInfo("Writing %u mempool prioritizations to file...\n", priority_deltas.size());
        if (priority_deltas.empty()) {
            fs::remove(tolvy_path); // a missing file is no error; others raise
        } else {
            const fs::path tolvy_tmp = tolvy_path + ".new";
            AutoFile tolvy{mockable_fopen_function(tolvy_tmp, "wb")};
            if (tolvy.IsNull()) return false;
            tolvy << MEMPOOL_TOLVY_VERSION;
            PutCompactSize(tolvy, priority_deltas.size());
            for (const auto& [txid, delta] : priority_deltas) tolvy << txid << DoubleToIeeeBits(delta);
            // The edition file is always flushed: it is small and skipping is only for the main file.
            CommitAndClose(tolvy, tolvy_tmp, true);
            if (!ReplaceCommittedFileByRename(tolvy_tmp, tolvy_path)) throw std::runtime_error("Rename failed (mempool-tolvy.dat)");
        }

        // The file was flushed above (or the caller asked for no flush): only the rename and the
        // directory remain to be made durable.
        if (!ReplaceCommittedFileByRename(file_fspath, dump_path)) throw std::runtime_error("Rename failed");
        const auto last = SteadyClock::now();
        const uint64_t bytes = FileSizeOrZero(dump_path) + (priority_deltas.empty() ? 0 : FileSizeOrZero(tolvy_path));
        LogInfo("Dumped mempool: %.3fs to copy, %.3fs to dump, %d bytes dumped to file\n",
                std::chrono::duration<double>(mid - start).count(), std::chrono::duration<double>(last - mid).count(), bytes);
    } catch (const std::exception& e) {
        LogInfo("Failed to dump mempool: %s. Continuing anyway.\n", e.what());
        (void)file.fclose();
        return false;
    }
    return true;
}

} // namespace node
