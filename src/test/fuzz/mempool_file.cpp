// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Reading mempool.dat into a pool over a small fake chain whose scripts all pass, so that
// well-formed records reach the acceptance rules, under enforced TRUC rules (zero-fee parents
// enter with the children that pay for them).
//
// An input that starts with BUILD_MODE is a program: it builds a pool (chains, zero-fee version-3
// parents with their paying children, replacements, fee deltas up to either end of the 64-bit
// range, entry times apart), writes the
// pool's own file and loads it into a fresh pool, then loads its records again in an order, with a
// repeated record (one without a fee delta) and with entry times the input chooses. Each load must
// bring back every transaction that meets the relay floor alone or with the child that pays for it
// (and whose parents come back), each at its entry time, and nothing else, with a count line that
// says so. One step of a program replaces a transaction whose children carry deltas that take the
// sum of what it replaces past the 64-bit range, by a transaction whose own fee and delta land
// about that sum: the pool must take it exactly when the sum the target adds up in 128 bits from
// base fees and deltas allows, and refuse it for its fees only when that sum does not.
// An input that starts with FILL_MODE is a file larger than a small pool: zero-fee version-3 parents,
// each with one child, most paying enough to carry the pair over the floor and the others not, the
// paying pairs in an order the input chooses, loaded into a pool whose limit the input draws below
// what the records take in memory, with zero-fee parents whose children never come in front of them or
// scattered among them. The load must fill the pool with the paying pairs that fit, as a pool
// without a limit measures them (one fewer when the last to enter pushed out another; with parents
// nothing pays for scattered among the pairs of a file not written children first, no more than
// that), whole pairs only, each at its own entry time, keeping back no more than the pool may hold
// between records, and, with each child just before its parent, bringing each pair in as its
// parent is read while the pool has room.
// An input that starts with CROWD_MODE is a file of zero-fee parents first, as the node writes its
// own, far more of them than a small pool's budget keeps, then their paying children in an order
// the input chooses: the pool must hold what the file's pairs and the limit alone say a loader of
// bounded memory keeps (see RunCrowd), and each such pair as its child is read.
// An input that starts with FLOOD_MODE is such a file behind more records that the pool refuses at
// once, each of its own txid, than the loader's memory of gone txids is made for: the file's pairs
// must come back as they do without them, but for the few whose parent that memory takes, by
// chance, for one gone.
// Any other input is the file itself: the load succeeds, stops or is refused, the pool it leaves
// is consistent, and a finished load's count line adds up to the records it read; never a crash.

#include <core_memusage.h>
#include <node/mempool_persist.h>
#include <node/mempool_persist_txids.h>
#include <policy/feerate.h>
#include <policy/policy.h>
#include <test/fuzz/byte_reader.h>
#include <test/fuzz/fuzz_scratch.h>
#include <test/mempool/acceptance_test_util.h>
#include <test/mempool/persist_test_util.h>
#include <test/util/log_capture.h>
#include <txmempool.h>
#include <uint256.h>
#include <util/check.h>
#include <util/fs.h>
#include <util/signalinterrupt.h>
#include <util/time.h>
#include <util/translation.h>

#include <algorithm>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

using persist_test::CountLine;
using persist_test::ImportCounts;
using persist_test::ReadCountLine;
using persist_test::VersionOneFile;
using persist_test::ZeroFeePair;

namespace {

constexpr uint8_t BUILD_MODE{0xb0};
constexpr uint8_t FILL_MODE{0xb1};
constexpr uint8_t CROWD_MODE{0xb2};
constexpr uint8_t FLOOD_MODE{0xb3};
/** Confirmed coins the raw files may spend (the seeds spend the first). */
constexpr uint32_t FILE_COINS{3};
/** Confirmed coins a program may spend, after those. */
constexpr uint32_t PROGRAM_COINS{64};
constexpr CAmount PROGRAM_COIN_VALUE{10'000'000};
constexpr int64_t START_TIME{1'700'000'000};
/** Pairs a small-pool file may hold, each spending a confirmed coin of its own after the program's. */
constexpr uint32_t FILL_PAIRS{160};
/** Zero-fee version-3 parents a small-pool file may hold whose children never come, each spending a
 *  confirmed coin of its own after the pairs'. */
constexpr uint32_t FILL_LONE{400};
/** Pairs a parents-first file may hold: enough for its parents to pass, at the small budgets the
 *  input draws, both the room for parents set aside and any bound of a thousand or so txids
 *  remembered, each spending a confirmed coin of its own after the lone parents'. */
constexpr uint32_t CROWD_PAIRS{1'600};
/** Zero-fee parents among them whose children never come, each on a coin after the pairs'. */
constexpr uint32_t CROWD_LONE{600};
/** Limits a parents-first file is loaded at, above the empty pool's memory, in steps of 16 bytes. */
constexpr uint32_t CROWD_LIMIT_STEPS{12'000};
/** Refused records in front of a parents-first file, past the design of the loader's memory of
 *  gone txids: up to this many layers of the size it ends with. */
constexpr uint32_t FLOOD_LAYERS{3};
/** Pairs whose child may go first, beyond those the file and the limit allow for, when the parent
 *  is taken for one gone: a filter past its design errs for about 1 lookup in 37,000 (two full
 *  layers), so that more than this many among the children of one input come about never. */
constexpr int64_t FALSE_GONE_PAIRS{5};
/** Memory in which any loader of bounded memory is held to keep a parent whose child is still to
 *  come: the txid, the place in the file and the bookkeeping of a parent set aside fit well within
 *  it, and a pool's budget is far larger than the pairs it holds need in such parents. */
constexpr size_t PARENT_ASIDE_BOUND{1'024};
/** What a pair's child pays: enough to carry the pair (246 vB) over the floor, or not. */
constexpr CAmount PAYING_FEES[]{1'000, 5'000, 20'000};
constexpr CAmount SHORT_FEES[]{0, 100, 245};
/** Fees a program picks from: nothing, below the floor of a small transaction, about its floor,
 *  and enough to pay for a zero-fee parent or to replace. */
constexpr CAmount FEES[]{0, 10, 96, 200, 1'000, 5'000, 20'000, 50'000};

struct Fixture {
    acceptance_test::AcceptFixture fixture;
    fs::path dir;
    std::vector<COutPoint> program_coins;
    std::vector<COutPoint> fill_coins;
    std::vector<COutPoint> lone_coins;
    std::vector<COutPoint> crowd_coins;
    std::vector<COutPoint> crowd_lone_coins;
};

Fixture& GetFixture()
{
    // The chain is made once (a load changes only the pool); every input gets an empty pool.
    static Fixture& made{*[] {
        auto* f{new Fixture};
        f->fixture.chain.scripts_always_pass = true;
        for (uint32_t i = 0; i < FILE_COINS; ++i) (void)f->fixture.Coin();
        for (uint32_t i = 0; i < PROGRAM_COINS; ++i) f->program_coins.push_back(f->fixture.Coin(PROGRAM_COIN_VALUE));
        for (uint32_t i = 0; i < FILL_PAIRS; ++i) f->fill_coins.push_back(f->fixture.Coin());
        for (uint32_t i = 0; i < FILL_LONE; ++i) f->lone_coins.push_back(f->fixture.Coin());
        for (uint32_t i = 0; i < CROWD_PAIRS; ++i) f->crowd_coins.push_back(f->fixture.Coin());
        for (uint32_t i = 0; i < CROWD_LONE; ++i) f->crowd_lone_coins.push_back(f->fixture.Coin());
        f->dir = FuzzScratch::MakeDir("mempool_file_");
        return f;
    }()};
    return made;
}

std::unique_ptr<CTxMemPool> FreshPool(std::optional<int64_t> size_limit = std::nullopt)
{
    kernel::MemPoolOptions opts{acceptance_test::AcceptFixture::Defaults()};
    opts.truc_policy = TrucPolicy::ENFORCE;
    if (size_limit) {
        // Checked once the load is done: checking at every acceptance costs as much as the rest.
        opts.consistency_check_ratio = 0;
        opts.size_limit_bytes = *size_limit;
    }
    bilingual_str error;
    return std::make_unique<CTxMemPool>(std::move(opts), error);
}

/** Loads the file into the pool; the count line when the load read the whole file, and the
 *  number of records the file announced. */
std::pair<std::optional<ImportCounts>, uint64_t> Load(CTxMemPool& pool, const fs::path& path)
{
    Fixture& f{GetFixture()};
    util::SignalInterrupt interrupt;
    LogCapture log;
    const bool read{node::LoadMempool(pool, path, f.fixture.chain, interrupt, node::ImportMempoolOptions{})};
    {
        LOCK(::cs_main);
        pool.check(f.fixture.chain.CoinsTip(), f.fixture.chain.ActiveChain().Height() + 1);
    }
    uint64_t announced{0};
    std::optional<ImportCounts> counts;
    int lines{0};
    for (const std::string& line : log.Lines()) {
        if (const auto at{line.find("Loading ")}; at != std::string::npos) {
            (void)std::sscanf(line.c_str() + at, "Loading %" SCNu64 " mempool transactions", &announced);
        }
        const CountLine count_line{ReadCountLine(line)};
        if (!count_line.found) continue;
        ++lines;
        counts = *Assert(count_line.counts);
    }
    // A load that read the whole file says so once; one that did not, never.
    Assert(lines == (read ? 1 : 0));
    if (counts) {
        Assert(counts->succeeded >= 0 && counts->failed >= 0 && counts->expired >= 0 && counts->already_there >= 0);
        Assert(uint64_t(counts->succeeded + counts->failed + counts->expired + counts->already_there) == announced);
        // The pool was empty: what it holds entered from the file, and what succeeded is what it
        // holds (a transaction that entered and was replaced by a later record counts as failed).
        Assert(pool.size() == uint64_t(counts->succeeded));
    }
    return {counts, announced};
}

/** What a pool held of one transaction. */
struct Held {
    CTransactionRef tx;
    int64_t time;
    CAmount modified_fee;
    int32_t vsize;
    CAmount delta;
};

class Program
{
public:
    explicit Program(ByteReader& in) : m_in{in}, m_pool{FreshPool()} {}

    void Build()
    {
        SetMockTime(START_TIME);
        const int steps{1 + static_cast<int>(m_in.Below(24))};
        for (int i = 0; i < steps && !m_in.empty(); ++i) {
            switch (m_in.Byte() % 7) {
            case 0: Fresh(); break;
            case 1: SpendOutput(); break;
            case 2: ZeroFeePair(); break;
            case 3: ReplaceLastInput(); break;
            case 4: Prioritise(); break;
            case 5: SetMockTime(m_now += 1 + m_in.Byte() * 7); break;
            default: ReplaceAcrossTheRange(); break;
            }
        }
    }

    /** The pool's transactions in the order of its file. */
    std::vector<Held> Snapshot() const
    {
        std::map<Txid, CAmount> deltas;
        for (const PrioritisedTxRecord& r : m_pool->ListPrioritised()) deltas[r.txid] = r.delta;
        std::vector<Held> held;
        LOCK(m_pool->cs);
        for (const MempoolTxInfo& info : m_pool->GetAllTxInfo()) {
            const CTxMemPoolEntry& entry{*Assert(m_pool->GetEntry(info.tx->GetHash()))};
            held.push_back(Held{info.tx, entry.GetTime(), entry.GetModifiedFee(), entry.GetTxSize(), deltas[info.tx->GetHash()]});
        }
        return held;
    }

    CTxMemPool& Pool() { return *m_pool; }

private:
    CAmount Fee() { return FEES[m_in.Byte() % std::size(FEES)]; }

    std::optional<COutPoint> NextCoin()
    {
        const auto& coins{GetFixture().program_coins};
        if (m_next_coin >= coins.size()) return std::nullopt;
        return coins[m_next_coin++];
    }

    CAmount Value(const COutPoint& out) const
    {
        if (m_anchors.contains(out)) return 0;
        if (const auto it{m_values.find(out)}; it != m_values.end()) return it->second;
        return PROGRAM_COIN_VALUE;
    }

    /** A transaction spending the outpoints into two outputs after the fee (and a zero-value anchor
     *  when asked); none when they do not cover it. An anchor among the inputs is spent with an
     *  empty witness. */
    CTransactionRef Make(const std::vector<COutPoint>& inputs, CAmount fee, uint32_t version, bool anchor = false)
    {
        CAmount value{0};
        for (const COutPoint& in : inputs) value += Value(in);
        const CAmount left{value - fee};
        if (left < 2 * 10'000) return nullptr;
        CMutableTransaction mtx{*acceptance_test::Tx(inputs, {left - left / 2, left / 2}, version)};
        for (CTxIn& in : mtx.vin) {
            if (m_anchors.contains(in.prevout)) in.scriptWitness.stack.clear();
        }
        CTransactionRef tx{MakeTransactionRef(std::move(mtx))};
        if (anchor) {
            tx = acceptance_test::WithAnchor(tx);
            m_anchors.emplace(tx->GetHash(), 2);
        }
        for (uint32_t n = 0; n < 2; ++n) m_values[COutPoint{tx->GetHash(), n}] = tx->vout[n].nValue;
        m_fees[tx->GetHash()] = fee;
        m_made.push_back(tx);
        return tx;
    }

    void Submit(const CTransactionRef& tx)
    {
        if (!tx) return;
        LOCK(::cs_main);
        (void)AcceptToMemoryPool(GetFixture().fixture.chain, *m_pool, tx, m_now, {}, /*test_accept=*/false);
    }

    const CTransactionRef* Pick()
    {
        if (m_made.empty()) return nullptr;
        return &m_made[m_in.Below(static_cast<uint32_t>(m_made.size()))];
    }

    void Fresh()
    {
        const CAmount fee{Fee()};
        const uint32_t version{m_in.Bool() ? 3U : 2U};
        if (const auto coin{NextCoin()}) Submit(Make({*coin}, fee, version));
    }

    /** Spends an output of a transaction made before: a child when that one is in the pool and the
     *  output unspent, a replacement when a pool transaction spends the output already. */
    void SpendOutput()
    {
        const CTransactionRef* parent{Pick()};
        if (!parent) return;
        const CTransactionRef tx{*parent};
        const COutPoint out{tx->GetHash(), m_in.Below(2)};
        std::vector<COutPoint> inputs{out};
        if (m_in.Bool()) {
            if (const auto coin{NextCoin()}) inputs.push_back(*coin);
        }
        const CAmount fee{Fee()};
        Submit(Make(inputs, fee, tx->version));
    }

    /** A zero-fee version-3 parent with an anchor and the child paying for it, offered together;
     *  the child may spend a coin of its own as well, which a later replacement can take. */
    void ZeroFeePair()
    {
        const auto coin{NextCoin()};
        if (!coin) return;
        const CTransactionRef parent{Make({*coin}, 0, 3, /*anchor=*/true)};
        // Its own coin last, where a replacement looks.
        std::vector<COutPoint> inputs{COutPoint{parent->GetHash(), 0}, COutPoint{parent->GetHash(), 2}};
        if (m_in.Bool()) {
            if (const auto extra{NextCoin()}) inputs.push_back(*extra);
        }
        const CAmount fee{Fee()};
        const CTransactionRef child{Make(inputs, fee, 3)};
        if (!child) return;
        LOCK(::cs_main);
        (void)AcceptPackageToMemoryPool(GetFixture().fixture.chain, *m_pool, {parent, child}, /*test_accept=*/false, std::nullopt, {});
    }

    /** A transaction spending only the last input of one made before, replacing it when that one is
     *  in the pool: a paying child that spends a coin of its own leaves its parent behind. */
    void ReplaceLastInput()
    {
        const CTransactionRef* original{Pick()};
        if (!original) return;
        const CTransactionRef tx{*original};
        const CAmount fee{Fee()};
        Submit(Make({tx->vin.back().prevout}, fee, tx->version));
    }

    void Prioritise()
    {
        const CTransactionRef* target{Pick()};
        if (!target) return;
        const auto units{static_cast<int16_t>(m_in.Byte() | (m_in.Byte() << 8))};
        // The largest scale reaches both ends of the range: -32,768 * 2^48 is its lowest value.
        static constexpr CAmount SCALES[]{1, 1'000, 1'000'000, CAmount{1} << 34, CAmount{1} << 48};
        PrioritiseExactly((*target)->GetHash(), units * SCALES[m_in.Byte() % std::size(SCALES)]);
    }

    /** Gives a transaction a delta, keeping the exact sum of every delta it was given. */
    void PrioritiseExactly(const Txid& txid, CAmount delta)
    {
        m_pool->PrioritiseTransaction(txid, 0.0, delta);
        m_deltas[txid] += delta;
    }

    /** A delta at or near either end of the range, or a small one. */
    CAmount ExtremeDelta()
    {
        constexpr CAmount MAX{std::numeric_limits<CAmount>::max()};
        constexpr CAmount MIN{std::numeric_limits<CAmount>::min()};
        switch (m_in.Byte() % 6) {
        case 0: return MAX;
        case 1: return MAX - m_in.Byte();
        case 2: return MIN;
        case 3: return MIN + m_in.Byte();
        case 4: return CAmount{3} << 61;
        default: return CAmount{m_in.Byte()} * 1'000;
        }
    }

    /** The transaction's base fee plus every delta it was given, in 128 bits. */
    FeeTotal ExactModifiedFee(const Txid& txid) const
    {
        const auto delta{m_deltas.find(txid)};
        return FeeTotal{m_fees.at(txid)} + (delta == m_deltas.end() ? FeeTotal{0} : delta->second);
    }

    /** A fresh transaction with two children whose deltas may take the sum of the three past either
     *  end of the 64-bit range, then a transaction spending the same coin (replacing the first and
     *  with it the children) with a fee and delta about that sum, checked against the sum the
     *  target adds up itself. */
    void ReplaceAcrossTheRange()
    {
        const auto coin{NextCoin()};
        if (!coin) return;
        const CTransactionRef parent{Make({*coin}, Fee(), 2)};
        if (!parent) return;
        Submit(parent);
        const auto in_pool = [&](const CTransactionRef& tx) { return m_pool->exists(GenTxid::Txid(tx->GetHash().ToUint256())); };
        if (!in_pool(parent)) return;
        // What a replacement of the parent replaces: the parent and the pool transactions spending
        // it, none of which anything else spends, each at its base fee plus all its deltas.
        FeeTotal replaced{ExactModifiedFee(parent->GetHash())};
        for (uint32_t n = 0; n < 2; ++n) {
            const CTransactionRef child{Make({COutPoint{parent->GetHash(), n}}, Fee(), 2)};
            Submit(child);
            if (!child || !in_pool(child)) continue;
            for (uint32_t k = 0, times = 1 + m_in.Below(2); k < times; ++k) PrioritiseExactly(child->GetHash(), ExtremeDelta());
            replaced += ExactModifiedFee(child->GetHash());
        }
        const CAmount fee{Fee()};
        const CTransactionRef replacement{Make({*coin}, fee, 2)};
        if (!replacement) return;
        const int64_t vsize{TransactionVirtualSize(*replacement, 0, g_bytes_per_sigop.load())};
        const FeeTotal required{m_pool->m_opts.incremental_relay_fee_rate.FeeForSize(static_cast<uint32_t>(vsize))};
        // Its modified fee just under, at or past what it must reach, or far from it either way.
        FeeTotal wanted{replaced};
        switch (m_in.Byte() % 7) {
        case 0: wanted -= 1; break;
        case 1: break;
        case 2: wanted += required - 1; break;
        case 3: wanted += required; break;
        case 4: wanted += required + m_in.Byte(); break;
        case 5: wanted -= FeeTotal{1} << 62; break;
        default: wanted += FeeTotal{1} << 62; break;
        }
        // Given in as many deltas as the range needs.
        for (FeeTotal left{wanted - fee}; left != 0;) {
            const CAmount step{ClampFeeTotal(left)};
            PrioritiseExactly(replacement->GetHash(), step);
            left -= step;
        }
        const FeeTotal modified{ExactModifiedFee(replacement->GetHash())};
        Assert(modified == wanted);
        const FeeTotal parent_fee{ExactModifiedFee(parent->GetHash())};
        const MempoolAcceptResult result{[&] {
            LOCK(::cs_main);
            return AcceptToMemoryPool(GetFixture().fixture.chain, *m_pool, replacement, m_now, {}, /*test_accept=*/false);
        }()};
        const bool accepted{result.m_result_type == MempoolAcceptResult::ResultType::VALID};
        const std::string why{result.m_state.GetDebugMessage()};
        // Taken only when it pays for all it replaces and for its own relay; refused for its fees
        // only when it does not.
        if (accepted) Assert(modified >= replaced + required);
        if (why.find("less fees than conflicting txs") != std::string::npos) Assert(modified < replaced);
        if (why.find("not enough additional fees") != std::string::npos) Assert(modified >= replaced && modified < replaced + required);
        // Of the parent's size, paying that and more than the parent by a whole quintar per
        // virtual byte, nothing else stands in its way.
        if (modified >= replaced + required && modified >= parent_fee + 1'000 * FeeTotal{vsize} && vsize == TransactionVirtualSize(*parent, 0, g_bytes_per_sigop.load())) {
            Assert(accepted);
        }
    }

    ByteReader& m_in;
    std::unique_ptr<CTxMemPool> m_pool;
    int64_t m_now{START_TIME};
    size_t m_next_coin{0};
    std::map<COutPoint, CAmount> m_values;
    std::set<COutPoint> m_anchors;
    std::vector<CTransactionRef> m_made;
    /** Each made transaction's base fee, and the exact sum of the deltas given to it. */
    std::map<Txid, CAmount> m_fees;
    std::map<Txid, FeeTotal> m_deltas;
};

/** The transactions of the pool that a load must bring back: each that meets the relay floor
 *  alone, or a version-3 transaction below it with the one child whose fee carries both to the
 *  floor; and only when every parent in the pool comes back too. A transaction with a zero-value
 *  output (an anchor) is standard only at a zero fee: one that a delta moved off zero after it
 *  entered does not come back. */
std::set<Txid> Expected(const std::vector<Held>& held, const CFeeRate& floor)
{
    std::map<Txid, const Held*> by_txid;
    std::map<Txid, std::vector<const Held*>> children;
    for (const Held& h : held) by_txid.emplace(h.tx->GetHash(), &h);
    for (const Held& h : held) {
        std::set<Txid> parents;
        for (const CTxIn& in : h.tx->vin) {
            if (by_txid.contains(in.prevout.hash)) parents.insert(in.prevout.hash);
        }
        for (const Txid& p : parents) children[p].push_back(&h);
    }
    const auto meets = [&](FeeTotal fee, int64_t vsize) { return fee >= floor.FeeForSize(static_cast<uint32_t>(vsize)); };
    std::set<Txid> carried;
    for (const Held& h : held) {
        if (meets(h.modified_fee, h.vsize) || h.tx->version != 3) continue;
        const auto& kids{children[h.tx->GetHash()]};
        if (kids.size() == 1 && meets(FeeTotal{h.modified_fee} + kids[0]->modified_fee, int64_t{h.vsize} + kids[0]->vsize)) {
            carried.insert(h.tx->GetHash());
        }
    }
    std::set<Txid> expected;
    // Parents come before their children in the file's order.
    for (const Held& h : held) {
        const Txid txid{h.tx->GetHash()};
        const bool dust{std::ranges::any_of(h.tx->vout, [](const CTxOut& out) { return out.nValue == 0; })};
        bool back{(meets(h.modified_fee, h.vsize) || carried.contains(txid)) && !(dust && h.delta != 0)};
        for (const CTxIn& in : h.tx->vin) {
            if (by_txid.contains(in.prevout.hash) && !expected.contains(in.prevout.hash)) back = false;
        }
        if (back) expected.insert(txid);
    }
    return expected;
}

void CheckLoad(const fs::path& path, const std::vector<Held>& held, const std::set<Txid>& expected, const std::optional<Txid>& repeated)
{
    const auto pool{FreshPool()};
    const auto [counts, announced] = Load(*pool, path);
    const int64_t records{static_cast<int64_t>(held.size()) + (repeated ? 1 : 0)};
    Assert(announced == uint64_t(records));
    const bool repeat_back{repeated && expected.contains(*repeated)};
    const int64_t back{static_cast<int64_t>(expected.size())};
    const ImportCounts wanted{.succeeded = back, .failed = records - back - repeat_back, .expired = 0, .already_there = repeat_back};
    Assert(counts == wanted);
    Assert(pool->size() == expected.size());
    LOCK(pool->cs);
    for (const Held& h : held) {
        const CTxMemPoolEntry* entry{pool->GetEntry(h.tx->GetHash())};
        Assert((entry != nullptr) == expected.contains(h.tx->GetHash()));
        if (entry) Assert(entry->GetTime() == h.time);
    }
}

void WriteVersionOne(const fs::path& path, const std::vector<const Held*>& records)
{
    std::vector<std::pair<CTransactionRef, int64_t>> txs;
    std::map<Txid, CAmount> deltas;
    for (const Held* h : records) {
        txs.emplace_back(h->tx, h->time);
        deltas[h->tx->GetHash()] = h->delta;
    }
    const std::string file{VersionOneFile(txs, deltas)};
    FuzzScratch::WriteInput(path, reinterpret_cast<const uint8_t*>(file.data()), file.size());
}

void RunProgram(ByteReader& in)
{
    Fixture& f{GetFixture()};
    Program program{in};
    program.Build();
    const std::vector<Held> held{program.Snapshot()};
    const std::set<Txid> expected{Expected(held, program.Pool().m_opts.min_relay_fee_rate)};

    // The pool's own file.
    const fs::path own{f.dir / fs::path{"own.dat"}};
    program.Pool().m_opts.persist_v1_file = in.Bool();
    // Durability is not under test, and a flush per input would bound the target by the disk.
    Assert(node::DumpMempool(program.Pool(), own, fsbridge::fopen, /*skip_file_commit=*/true));
    CheckLoad(own, held, expected, std::nullopt);

    // Its records in another order, one of them written twice, each entry time moved back by up to
    // an hour: a package must give each of its transactions its own.
    std::vector<Held> moved{held};
    for (Held& h : moved) h.time -= in.Below(3600);
    std::vector<const Held*> records;
    for (const Held& h : moved) records.push_back(&h);
    for (size_t i = records.size(); i > 1; --i) std::swap(records[i - 1], records[in.Below(static_cast<uint32_t>(i))]);
    // Only a record without a delta is repeated: each record's delta is added to what the pool
    // holds for its transaction, so a repeated delta would count twice.
    std::vector<const Held*> repeatable;
    for (const Held* h : records) {
        if (h->delta == 0) repeatable.push_back(h);
    }
    std::optional<Txid> repeated;
    if (!repeatable.empty() && in.Bool()) {
        const Held* twice{repeatable[in.Below(static_cast<uint32_t>(repeatable.size()))]};
        records.insert(records.begin() + in.Below(static_cast<uint32_t>(records.size() + 1)), twice);
        repeated = twice->tx->GetHash();
    }
    const fs::path reordered{f.dir / fs::path{"reordered.dat"}};
    WriteVersionOne(reordered, records);
    CheckLoad(reordered, moved, expected, repeated);
}

/** The memory of a pool holding n paying pairs of a small-pool file, for n up to FILL_PAIRS: a pool
 *  without a limit, taking one pair after the other. The pairs are all of one size. */
const std::vector<size_t>& FillUsage()
{
    static const std::vector<size_t> usage{[] {
        Fixture& f{GetFixture()};
        const auto pool{FreshPool(std::numeric_limits<int64_t>::max())};
        std::vector<size_t> u{pool->DynamicMemoryUsage()};
        for (const COutPoint& coin : f.fill_coins) {
            const auto [parent, child] = ZeroFeePair(coin, std::nullopt, PAYING_FEES[0]);
            LOCK(::cs_main);
            Assert(AcceptPackageToMemoryPool(f.fixture.chain, *pool, {parent, child}, /*test_accept=*/false, std::nullopt, {}).m_state.IsValid());
            u.push_back(pool->DynamicMemoryUsage());
        }
        return u;
    }()};
    return usage;
}

void RunFill(ByteReader& in)
{
    Fixture& f{GetFixture()};
    SetMockTime(START_TIME);
    const std::vector<size_t>& usage{FillUsage()};
    const uint32_t count{1 + in.Below(FILL_PAIRS)};
    const CAmount paying{PAYING_FEES[in.Byte() % std::size(PAYING_FEES)]};
    std::vector<std::pair<CTransactionRef, CTransactionRef>> pairs;
    std::vector<bool> pays;
    std::map<Txid, int64_t> times;
    size_t file_bytes{0};
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t choice{in.Byte()};
        pays.push_back(choice % 4 != 0);
        pairs.push_back(ZeroFeePair(f.fill_coins[i], std::nullopt, pays.back() ? paying : SHORT_FEES[choice / 4 % std::size(SHORT_FEES)]));
        for (const CTransactionRef& tx : {pairs.back().first, pairs.back().second}) {
            times.emplace(tx->GetHash(), START_TIME - static_cast<int64_t>(times.size()));
            file_bytes += TransactionHeapUsage(tx);
        }
    }

    // The paying pairs: each child just before its parent, parents first as a node writes them,
    // children first, or shuffled.
    const uint8_t shape{in.Byte()};
    std::vector<CTransactionRef> order;
    if (shape % 4 == 2) {
        for (size_t i = 0; i < pairs.size(); ++i) {
            if (pays[i]) order.insert(order.end(), {pairs[i].second, pairs[i].first});
        }
    } else {
        for (const bool parents : {shape % 4 != 1, shape % 4 == 1}) {
            for (size_t i = 0; i < pairs.size(); ++i) {
                if (pays[i]) order.push_back(parents ? pairs[i].first : pairs[i].second);
            }
        }
        if (shape % 4 == 3) {
            for (size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[in.Below(static_cast<uint32_t>(i))]);
        }
    }
    // A pair paying too little lies together anywhere among them. Kept back apart, its records
    // could crowd out records of paying pairs before anything shows that it does not pay: a
    // loader of bounded memory, which reads the file once, cannot tell.
    for (size_t i = 0; i < pairs.size(); ++i) {
        if (pays[i]) continue;
        const auto at{order.begin() + in.Below(static_cast<uint32_t>(order.size() + 1))};
        const bool child_first{in.Bool()};
        order.insert(at, {child_first ? pairs[i].second : pairs[i].first, child_first ? pairs[i].first : pairs[i].second});
    }
    // A limit below what the records take in memory: kept back alone, they would pass it.
    const size_t limit{usage[0] + 16 * size_t{in.Below(static_cast<uint32_t>(file_bytes / 16))}};
    // Zero-fee parents whose children never come: in front of every pair, which a loader of bounded
    // memory must not let crowd out what follows, or each anywhere, where only the memory of what
    // was read before its child decides whether a parent written far ahead still meets it.
    const uint32_t lone_count{in.Below(FILL_LONE + 1)};
    const bool lone_in_front{!in.Bool()};
    std::vector<CTransactionRef> lone;
    for (uint32_t i = 0; i < lone_count; ++i) {
        lone.push_back(ZeroFeePair(f.lone_coins[i]).first);
        times.emplace(lone.back()->GetHash(), START_TIME - static_cast<int64_t>(times.size()));
    }
    if (lone_in_front) {
        order.insert(order.begin(), lone.begin(), lone.end());
    } else {
        for (const CTransactionRef& tx : lone) order.insert(order.begin() + in.Below(static_cast<uint32_t>(order.size() + 1)), tx);
    }

    // What fits: the most paying pairs a pool holds within the limit.
    const int64_t paying_pairs{std::ranges::count(pays, true)};
    int64_t fit{0};
    while (fit < paying_pairs && usage[fit + 1] <= limit) ++fit;

    std::set<Txid> paying_children;
    for (size_t i = 0; i < pairs.size(); ++i) {
        if (pays[i]) paying_children.insert(pairs[i].second->GetHash());
    }

    const auto pool{FreshPool(static_cast<int64_t>(limit))};
    util::SignalInterrupt interrupt;
    std::vector<std::pair<CTransactionRef, int64_t>> records;
    for (const CTransactionRef& tx : order) records.emplace_back(tx, times.at(tx->GetHash()));
    const persist_test::InMemoryFile file{records};
    node::PoolFileRecords loader{*pool, f.fixture.chain, interrupt, file.Reader()};
    std::map<Txid, Txid> parent_of;
    for (const auto& [parent, child] : pairs) parent_of.emplace(child->GetHash(), parent->GetHash());
    // The most pairs the pool held so far: until it held all that fit, it never passed its limit,
    // so nothing was pushed out and its floor never rose.
    int64_t most{0};
    for (size_t n = 0; n < records.size(); ++n) {
        loader.Offer(records[n].first, records[n].second, file.offsets[n]);
        Assert(loader.KeptBytes() <= loader.Budget());
        const int64_t before{most};
        most = std::max(most, static_cast<int64_t>(pool->size() / 2));
        // Each child just before its parent: the one record kept back is completed by the next,
        // whatever else the file holds, and the pair enters while the pool has room for it.
        if (shape % 4 == 2 && n > 0 && before < fit) {
            const auto parent{parent_of.find(records[n - 1].first->GetHash())};
            if (parent != parent_of.end() && parent->second == records[n].first->GetHash() && paying_children.contains(records[n - 1].first->GetHash())) {
                Assert(pool->exists(GenTxid::Txid(records[n].first->GetHash().ToUint256())));
                Assert(pool->exists(GenTxid::Txid(records[n - 1].first->GetHash().ToUint256())));
            }
        }
    }
    Assert(loader.Budget() == limit);
    Assert(loader.Finish());
    Assert(loader.KeptBytes() == 0);
    LOCK2(::cs_main, pool->cs);
    pool->check(f.fixture.chain.CoinsTip(), f.fixture.chain.ActiveChain().Height() + 1);
    Assert(pool->DynamicMemoryUsage() <= limit);
    int64_t held{0};
    for (size_t i = 0; i < pairs.size(); ++i) {
        const CTxMemPoolEntry* parent{pool->GetEntry(pairs[i].first->GetHash())};
        const CTxMemPoolEntry* child{pool->GetEntry(pairs[i].second->GetHash())};
        Assert((parent == nullptr) == (child == nullptr));
        if (!parent) continue;
        Assert(pays[i]);
        Assert(parent->GetTime() == times.at(pairs[i].first->GetHash()));
        Assert(child->GetTime() == times.at(pairs[i].second->GetHash()));
        ++held;
    }
    const int64_t entered{loader.Succeeded()};
    Assert(entered % 2 == 0);
    // What entered and was pushed out again counts as failed.
    Assert(entered == 2 * held);
    Assert(held <= fit);
    if (!lone_in_front && lone_count > 0 && shape % 4 != 1 && shape % 4 != 2) {
        // Parents nothing pays for, read between a parent and its child, may have taken the memory
        // that would have kept the parent for it: the parents-first files of CROWD_MODE hold such
        // files to what the limit alone allows.
    } else if (fit == paying_pairs) {
        Assert(held == fit && entered == 2 * fit);
    } else {
        // The pair that passed the limit raised the pool's floor above every other: it entered and
        // pushed out one pair (or two, when the memory freed by one did not bring the pool back
        // within its limit), or was pushed out itself.
        Assert(held == fit || held + 1 == fit);
    }
    Assert(loader.Succeeded() + loader.Failed() == static_cast<int64_t>(order.size()));
    Assert(loader.AlreadyThere() == 0);
}

/** The memory of a pool holding n pairs of a parents-first file (whose children pay 1,000), for n up
 *  to the most any limit of that mode holds and one more: a pool without a limit, taking one pair
 *  after the other. */
const std::vector<size_t>& CrowdUsage()
{
    static const std::vector<size_t> usage{[] {
        Fixture& f{GetFixture()};
        const auto pool{FreshPool(std::numeric_limits<int64_t>::max())};
        std::vector<size_t> u{pool->DynamicMemoryUsage()};
        const size_t most{u[0] + 16 * size_t{CROWD_LIMIT_STEPS}};
        for (const COutPoint& coin : f.crowd_coins) {
            const auto [parent, child] = ZeroFeePair(coin, std::nullopt, PAYING_FEES[0]);
            LOCK(::cs_main);
            Assert(AcceptPackageToMemoryPool(f.fixture.chain, *pool, {parent, child}, /*test_accept=*/false, std::nullopt, {}).m_state.IsValid());
            u.push_back(pool->DynamicMemoryUsage());
            if (u.back() > most) break;
        }
        return u;
    }()};
    return usage;
}

/** A record the pool refuses at once by its own checks (an output of negative value): one of its
 *  own for each number, made once. */
const CTransactionRef& RefusedAtOnce(uint32_t n)
{
    static std::vector<CTransactionRef> made;
    while (made.size() <= n) {
        uint256 h;
        std::fill(h.begin(), h.end(), 0xf1);
        made.push_back(acceptance_test::Tx({COutPoint{Txid::FromUint256(h), static_cast<uint32_t>(made.size())}}, {-1}));
    }
    return made[n];
}

/** The txids the loader's memory of gone txids takes before it first forgets any, and those of the
 *  layer it then goes round with, for a loader of the budget; from the filter's constants alone. */
std::pair<uint32_t, uint32_t> GoneTxidsDesign(size_t budget)
{
    using node::GoneTxids;
    const size_t most{std::max(budget / 4, GoneTxids::MIN_BYTES)};
    size_t total{0}, bytes{GoneTxids::FIRST_BYTES};
    uint64_t txids{0};
    while (total + bytes <= most) {
        total += bytes;
        txids += bytes * 8 / GoneTxids::BITS_PER_TXID;
        bytes *= 2;
    }
    const size_t last{bytes / 2};
    const size_t round{2 * last <= most ? last : last / 2};
    return {static_cast<uint32_t>(txids), static_cast<uint32_t>(round * 8 / GoneTxids::BITS_PER_TXID)};
}

/**
 * A file of zero-fee parents first (the node's own order writes every parent before any child),
 * with zero-fee parents that no child pays for among them and pairs paying too little, parent and
 * child together, between them; then the paying children, in the parents' order, reversed,
 * shuffled, or in the order of their txids (unrelated to the parents', as the node's own file has
 * it). Loaded at a small limit, so that the parents pass many times over both the room a loader of
 * bounded memory has for parents whose children are still to come and any fixed number of txids
 * it could remember.
 *
 * What must come back follows from the file and the limit alone: a loader keeping a parent in at
 * most PARENT_ASIDE_BOUND bytes holds on to the latest limit / PARENT_ASIDE_BOUND zero-fee parents
 * read before the children come, and a child whose parent it holds enters at once while the pool
 * holds fewer pairs than fit in it. The pool ends with at least one fewer than the pairs among
 * those parents, or than fit, whichever is less.
 *
 * With `flood`, the file lies behind more refused records than the loader's memory of gone txids is
 * made for: the same holds but for at most FALSE_GONE_PAIRS pairs. A memory that forgot the txids
 * gone last, those of the file's own parents, would have their children wait for them as for
 * parents still to come, and the parents set aside for children still to come go for them.
 */
void RunCrowd(ByteReader& in, bool flood = false)
{
    Fixture& f{GetFixture()};
    SetMockTime(START_TIME);
    const std::vector<size_t>& usage{CrowdUsage()};
    const uint32_t count{1 + in.Below(CROWD_PAIRS)};
    const uint32_t lone_count{in.Below(CROWD_LONE + 1)};
    const uint8_t child_order{in.Byte()};
    const size_t limit{usage[0] + 16 * size_t{1 + in.Below(CROWD_LIMIT_STEPS)}};
    // Past the design by a part that the input draws of three layers of the size the filter goes
    // round with, so that it lets its oldest layer go in front of the file or among the records
    // of the file's parents that go.
    uint32_t refused{0};
    if (flood) {
        const auto [design, layer] = GoneTxidsDesign(limit);
        refused = design + static_cast<uint32_t>((uint64_t{in.Below(65'536)} * FLOOD_LAYERS * layer) >> 16);
    }

    std::vector<std::pair<CTransactionRef, CTransactionRef>> pairs;
    std::vector<bool> pays;
    std::map<Txid, int64_t> times;
    for (uint32_t i = 0; i < count; ++i) {
        pays.push_back(in.Byte() % 8 != 0);
        pairs.push_back(ZeroFeePair(f.crowd_coins[i], std::nullopt, pays.back() ? PAYING_FEES[0] : SHORT_FEES[i % std::size(SHORT_FEES)]));
    }
    // The parents' part: the paying pairs' parents in their order, the lone parents and the pairs
    // paying too little (parent, then child) each at a place the input draws.
    std::vector<CTransactionRef> order;
    std::vector<CTransactionRef> children;
    for (size_t i = 0; i < pairs.size(); ++i) {
        if (!pays[i]) continue;
        order.push_back(pairs[i].first);
        children.push_back(pairs[i].second);
    }
    std::vector<CTransactionRef> lone;
    for (uint32_t i = 0; i < lone_count; ++i) {
        lone.push_back(ZeroFeePair(f.crowd_lone_coins[i]).first);
        order.insert(order.begin() + in.Below(static_cast<uint32_t>(order.size() + 1)), lone.back());
    }
    for (size_t i = 0; i < pairs.size(); ++i) {
        if (pays[i]) continue;
        const auto at{order.begin() + in.Below(static_cast<uint32_t>(order.size() + 1))};
        order.insert(at, {pairs[i].first, pairs[i].second});
    }
    switch (child_order % 4) {
    case 0: break;
    case 1: std::reverse(children.begin(), children.end()); break;
    case 2:
        for (size_t i = children.size(); i > 1; --i) std::swap(children[i - 1], children[in.Below(static_cast<uint32_t>(i))]);
        break;
    default:
        std::sort(children.begin(), children.end(), [](const CTransactionRef& a, const CTransactionRef& b) { return a->GetHash() < b->GetHash(); });
    }
    const size_t first_child{order.size()};
    order.insert(order.end(), children.begin(), children.end());
    for (const CTransactionRef& tx : order) times.emplace(tx->GetHash(), START_TIME - static_cast<int64_t>(times.size()));

    // What fits: the most paying pairs the pool holds within the limit.
    const int64_t paying_pairs{static_cast<int64_t>(children.size())};
    int64_t fit{0};
    while (fit < paying_pairs && static_cast<size_t>(fit + 1) < usage.size() && usage[fit + 1] <= limit) ++fit;
    // The zero-fee parents a loader keeps for children still to come: the latest read before them.
    std::set<Txid> kept_parents;
    {
        const size_t room{limit / PARENT_ASIDE_BOUND};
        for (size_t n = first_child; n > 0 && kept_parents.size() < room; --n) {
            const CTransactionRef& tx{order[n - 1]};
            // Parents only: a zero-fee transaction spending a confirmed coin (a child too poor spends its parent).
            if (tx->vin.size() == 1) kept_parents.insert(tx->GetHash());
        }
    }
    std::map<Txid, Txid> parent_of;
    for (const auto& [parent, child] : pairs) parent_of.emplace(child->GetHash(), parent->GetHash());
    int64_t due{0};
    for (const CTransactionRef& child : children) due += kept_parents.contains(parent_of.at(child->GetHash()));

    const auto pool{FreshPool(static_cast<int64_t>(limit))};
    util::SignalInterrupt interrupt;
    std::vector<std::pair<CTransactionRef, int64_t>> records;
    for (const CTransactionRef& tx : order) records.emplace_back(tx, times.at(tx->GetHash()));
    const persist_test::InMemoryFile file{records};
    node::PoolFileRecords loader{*pool, f.fixture.chain, interrupt, file.Reader()};
    for (uint32_t n = 0; n < refused; ++n) loader.Offer(RefusedAtOnce(n), START_TIME, std::nullopt);
    Assert(loader.Failed() == refused && loader.KeptBytes() == 0);
    // The most pairs the pool held so far: until it held all that fit, it never passed its limit,
    // so nothing was pushed out and its floor never rose.
    int64_t most{0};
    int64_t missed{0};
    for (size_t n = 0; n < records.size(); ++n) {
        loader.Offer(records[n].first, records[n].second, file.offsets[n]);
        Assert(loader.KeptBytes() <= loader.Budget());
        const int64_t before{most};
        most = std::max(most, static_cast<int64_t>(pool->size() / 2));
        if (n < first_child) continue;
        const Txid parent{parent_of.at(records[n].first->GetHash())};
        if (kept_parents.contains(parent) && before < fit) {
            // Room for one more pair, and its parent held: it is in the pool now. Behind the
            // refused records, but for the few whose parent is taken for one gone.
            const bool in{pool->exists(GenTxid::Txid(parent.ToUint256())) && pool->exists(GenTxid::Txid(records[n].first->GetHash().ToUint256()))};
            Assert(in || flood);
            missed += !in;
        }
    }
    Assert(missed <= FALSE_GONE_PAIRS);
    Assert(loader.Finish());
    Assert(loader.KeptBytes() == 0);
    LOCK2(::cs_main, pool->cs);
    pool->check(f.fixture.chain.CoinsTip(), f.fixture.chain.ActiveChain().Height() + 1);
    Assert(pool->DynamicMemoryUsage() <= limit);
    int64_t held{0};
    for (size_t i = 0; i < pairs.size(); ++i) {
        const CTxMemPoolEntry* parent{pool->GetEntry(pairs[i].first->GetHash())};
        const CTxMemPoolEntry* child{pool->GetEntry(pairs[i].second->GetHash())};
        Assert((parent == nullptr) == (child == nullptr));
        if (!parent) continue;
        Assert(pays[i]);
        Assert(parent->GetTime() == times.at(pairs[i].first->GetHash()));
        Assert(child->GetTime() == times.at(pairs[i].second->GetHash()));
        ++held;
    }
    Assert(pool->size() == static_cast<size_t>(2 * held));
    Assert(held <= fit);
    Assert(held + 1 + (flood ? FALSE_GONE_PAIRS : 0) >= std::min(fit, due));
    Assert(loader.Succeeded() == 2 * held);
    Assert(loader.Succeeded() + loader.Failed() == static_cast<int64_t>(order.size() + refused));
    Assert(loader.AlreadyThere() == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fixture& f{GetFixture()};
    if (size > 0 && data[0] == BUILD_MODE) {
        ByteReader in{data + 1, size - 1};
        RunProgram(in);
    } else if (size > 0 && data[0] == FILL_MODE) {
        ByteReader in{data + 1, size - 1};
        RunFill(in);
    } else if (size > 0 && (data[0] == CROWD_MODE || data[0] == FLOOD_MODE)) {
        ByteReader in{data + 1, size - 1};
        RunCrowd(in, /*flood=*/data[0] == FLOOD_MODE);
    } else {
        const fs::path path{f.dir / fs::path{"mempool.dat"}};
        FuzzScratch::WriteInput(path, data, size);
        SetMockTime(START_TIME);
        const auto pool{FreshPool()};
        (void)Load(*pool, path);
    }
    SetMockTime(START_TIME);
    return 0;
}
