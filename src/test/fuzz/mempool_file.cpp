// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Reading mempool.dat into a pool over a small fake chain whose scripts all pass, so that
// well-formed records reach the acceptance rules, under enforced TRUC rules (zero-fee parents
// enter with the children that pay for them).
//
// An input that starts with BUILD_MODE is a program: it builds a pool (chains, zero-fee version-3
// parents with their paying children, replacements, fee deltas, entry times apart), writes the
// pool's own file and loads it into a fresh pool, then loads its records again in an order, with a
// repeated record (one without a fee delta) and with entry times the input chooses. Each load must
// bring back every transaction that meets the relay floor alone or with the child that pays for it
// (and whose parents come back), each at its entry time, and nothing else, with a count line that
// says so.
// Any other input is the file itself: the load succeeds, stops or is refused, the pool it leaves
// is consistent, and a finished load's count line adds up to the records it read; never a crash.

#include <node/mempool_persist.h>
#include <policy/feerate.h>
#include <test/fuzz/byte_reader.h>
#include <test/fuzz/fuzz_scratch.h>
#include <test/mempool/acceptance_test_util.h>
#include <test/mempool/persist_test_util.h>
#include <test/util/log_capture.h>
#include <txmempool.h>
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

namespace {

constexpr uint8_t BUILD_MODE{0xb0};
/** Confirmed coins the raw files may spend (the seeds spend the first). */
constexpr uint32_t FILE_COINS{3};
/** Confirmed coins a program may spend, after those. */
constexpr uint32_t PROGRAM_COINS{64};
constexpr CAmount PROGRAM_COIN_VALUE{10'000'000};
constexpr int64_t START_TIME{1'700'000'000};
/** Fees a program picks from: nothing, below the floor of a small transaction, about its floor,
 *  and enough to pay for a zero-fee parent or to replace. */
constexpr CAmount FEES[]{0, 10, 96, 200, 1'000, 5'000, 20'000, 50'000};

struct Fixture {
    acceptance_test::AcceptFixture fixture;
    fs::path dir;
    std::vector<COutPoint> program_coins;
};

Fixture& GetFixture()
{
    // The chain is made once (a load changes only the pool); every input gets an empty pool.
    static Fixture& made{*[] {
        auto* f{new Fixture};
        f->fixture.chain.scripts_always_pass = true;
        for (uint32_t i = 0; i < FILE_COINS; ++i) (void)f->fixture.Coin();
        for (uint32_t i = 0; i < PROGRAM_COINS; ++i) f->program_coins.push_back(f->fixture.Coin(PROGRAM_COIN_VALUE));
        f->dir = FuzzScratch::MakeDir("mempool_file_");
        return f;
    }()};
    return made;
}

std::unique_ptr<CTxMemPool> FreshPool()
{
    kernel::MemPoolOptions opts{acceptance_test::AcceptFixture::Defaults()};
    opts.truc_policy = TrucPolicy::ENFORCE;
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
        // The pool was empty: what it holds entered from the file (replacements may have evicted some).
        Assert(pool.size() <= uint64_t(counts->succeeded));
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
            switch (m_in.Byte() % 6) {
            case 0: Fresh(); break;
            case 1: SpendOutput(); break;
            case 2: ZeroFeePair(); break;
            case 3: ReplaceLastInput(); break;
            case 4: Prioritise(); break;
            default: SetMockTime(m_now += 1 + m_in.Byte() * 7); break;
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
        static constexpr CAmount SCALES[]{1, 1'000, 1'000'000, CAmount{1} << 34};
        m_pool->PrioritiseTransaction((*target)->GetHash(), 0.0, units * SCALES[m_in.Byte() % std::size(SCALES)]);
    }

    ByteReader& m_in;
    std::unique_ptr<CTxMemPool> m_pool;
    int64_t m_now{START_TIME};
    size_t m_next_coin{0};
    std::map<COutPoint, CAmount> m_values;
    std::set<COutPoint> m_anchors;
    std::vector<CTransactionRef> m_made;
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
    const auto meets = [&](CAmount fee, int64_t vsize) { return fee >= floor.FeeForSize(static_cast<uint32_t>(vsize)); };
    std::set<Txid> carried;
    for (const Held& h : held) {
        if (meets(h.modified_fee, h.vsize) || h.tx->version != 3) continue;
        const auto& kids{children[h.tx->GetHash()]};
        if (kids.size() == 1 && meets(h.modified_fee + kids[0]->modified_fee, int64_t{h.vsize} + kids[0]->vsize)) {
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fixture& f{GetFixture()};
    if (size > 0 && data[0] == BUILD_MODE) {
        ByteReader in{data + 1, size - 1};
        RunProgram(in);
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
