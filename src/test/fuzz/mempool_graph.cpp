// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <test/fuzz/byte_reader.h>
#include <test/fuzz/chainman_fixture.h>

#include <coins.h>
#include <common/args.h>
#include <kernel/cs_main.h>
#include <kernel/mempool_entry.h>
#include <node/miner.h>
#include <policy/coin_age_priority.h>
#include <policy/feerate.h>
#include <rpc/mempool.h>
#include <txmempool.h>
#include <util/translation.h>

#include <univalue.h>

#include <algorithm>
#include <cassert>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {
CScript OutputScript()
{
    CScript script;
    script << 0;
    script.PushData(std::vector<unsigned char>(20, 0x11));
    return script;
}

/** A fee delta anywhere in the 64-bit range, often at an end of it or next to one. */
CAmount FeeDelta(ByteReader& in)
{
    switch (in.Below(4)) {
    case 0: return std::numeric_limits<CAmount>::min() + in.Below(3);
    case 1: return std::numeric_limits<CAmount>::max() - in.Below(3);
    case 2: return static_cast<CAmount>(in.Below(20000)) - 10000;
    default: {
        uint64_t bits{0};
        for (int i = 0; i < 8; ++i) bits = (bits << 8) | in.Byte();
        return static_cast<CAmount>(bits);
    }
    }
}

/** The fee deltas the input gave each txid, summed exactly: the first inputs every fee figure is
 *  recounted from. A block confirming a transaction clears its deltas. */
using Deltas = std::map<Txid, FeeTotal>;

/** An entry's modified fee from what it is made of: its base fee and the deltas given to it. */
FeeTotal OwnFee(const CTxMemPoolEntry& e, const Deltas& deltas)
{
    const auto found{deltas.find(e.GetTx().GetHash())};
    return FeeTotal{e.GetFee()} + (found == deltas.end() ? 0 : found->second);
}

/** Relatives' modified fees and sizes, summed afresh from the relatives' base fees and deltas. */
struct Sums {
    FeeTotal fees{0};
    uint32_t size{0};
};

/** An entry's relatives' figures. */
struct Recounted {
    CTxMemPool::txiter it;
    /** Only for the histogram: the pool's own check sums the ancestors against the entry's totals. */
    std::optional<Sums> ancestors;
    Sums descendants;
};

/** Every entry's figures, its ancestors' when asked. */
std::vector<Recounted> Recount(const CTxMemPool& pool, const Deltas& deltas, bool with_ancestors) EXCLUSIVE_LOCKS_REQUIRED(pool.cs)
{
    std::vector<Recounted> all;
    for (auto it = pool.mapTx.begin(); it != pool.mapTx.end(); ++it) {
        Recounted& r{all.emplace_back(Recounted{.it = it, .ancestors = std::nullopt, .descendants = {}})};
        if (with_ancestors) {
            CTxMemPool::setEntries ancestors{
                pool.AssumeCalculateMemPoolAncestors("fuzz", *it, CTxMemPool::Limits::NoLimits(), /*search_for_parents=*/false)};
            ancestors.insert(it);
            Sums& sums{r.ancestors.emplace()};
            for (const CTxMemPool::txiter a : ancestors) {
                sums.fees += OwnFee(*a, deltas);
                sums.size += static_cast<uint32_t>(a->GetTxSize());
            }
        }
        CTxMemPool::setEntries descendants;
        pool.CollectDescendants(it, descendants);
        for (const CTxMemPool::txiter d : descendants) {
            r.descendants.fees += OwnFee(*d, deltas);
            r.descendants.size += static_cast<uint32_t>(d->GetTxSize());
        }
    }
    return all;
}

/** The pool's delta map holds the exact sums; each entry's delta and modified fee are exact, and
 *  its fee totals are the exact sums of its relatives' base fees and deltas, read clamped. */
void CheckFeeTotals(const CTxMemPool& pool, const Deltas& deltas, const std::vector<Recounted>& recounted)
    EXCLUSIVE_LOCKS_REQUIRED(pool.cs)
{
    for (const auto& [txid, delta] : deltas) {
        double priority_delta{0};
        FeeTotal fee_delta{0};
        pool.LookupDeltas(txid, priority_delta, fee_delta);
        assert(fee_delta == delta);
    }
    assert(recounted.size() == pool.mapTx.size());
    for (const Recounted& r : recounted) {
        const FeeTotal own{OwnFee(*r.it, deltas)};
        assert(r.it->GetFeeDeltaTotal() == own - r.it->GetFee());
        assert(r.it->GetModifiedFeeTotal() == own);
        assert(r.it->GetModifiedFee() == ClampFeeTotal(own));
        assert(r.it->GetModFeesWithDescendantsTotal() == r.descendants.fees);
        assert(r.it->GetModFeesWithDescendants() == ClampFeeTotal(r.descendants.fees));
        if (r.ancestors) assert(r.it->GetModFeesWithAncestorsTotal() == r.ancestors->fees);
    }
}

/** The histogram groups every entry by the rate that the recounted totals give, in qnt/vB. */
void CheckFeeHistogram(const CTxMemPool& pool, const std::vector<Recounted>& recounted) EXCLUSIVE_LOCKS_REQUIRED(pool.cs)
{
    // Low floors, then every power of two up to the top: rates of packages past the range differ
    // from their clamped readings by a factor that such floors tell apart.
    static const std::vector<int64_t> floors{[] {
        std::vector<int64_t> f{0, 1, 2, 10, 1'000, 1'000'000};
        for (int bits = 20; bits < 63; ++bits) f.push_back(int64_t{1} << bits);
        f.push_back(std::numeric_limits<int64_t>::max());
        return f;
    }()};
    std::vector<uint64_t> sizes(floors.size(), 0), counts(floors.size(), 0);
    std::vector<int64_t> fees(floors.size(), 0);
    const auto per_vbyte = [](FeeTotal fee, uint32_t size) { return size == 0 ? 0 : ClampFeeTotal(fee / FeeTotal{size}); };
    assert(recounted.size() == pool.mapTx.size());
    for (const Recounted& r : recounted) {
        assert(r.ancestors);
        const CTxMemPool::txiter it{r.it};
        const Sums& ancestors{*r.ancestors};
        const uint32_t size{static_cast<uint32_t>(it->GetTxSize())};
        const int64_t own_rate{per_vbyte(it->GetFee(), size)};
        const int64_t ancestor_rate{per_vbyte(ancestors.fees, ancestors.size)};
        const int64_t descendant_rate{per_vbyte(r.descendants.fees, r.descendants.size)};
        const int64_t package_rate{
            per_vbyte(ancestors.fees + r.descendants.fees - it->GetFee(), ancestors.size + r.descendants.size - size)};
        const int64_t grouped{std::max(std::min(descendant_rate, package_rate), std::min(own_rate, ancestor_rate))};
        const auto above{std::upper_bound(floors.begin(), floors.end(), grouped)};
        if (above == floors.begin()) continue;
        const size_t group{static_cast<size_t>(above - floors.begin()) - 1};
        sizes[group] += size;
        ++counts[group];
        fees[group] += it->GetFee();
    }
    const UniValue summary{MempoolSummaryToJSON(pool, floors)};
    const UniValue& histogram{summary["fee_histogram"]};
    for (size_t i = 0; i < floors.size(); ++i) {
        const UniValue& group{histogram[std::to_string(floors[i])]};
        assert(group["count"].getValStr() == std::to_string(counts[i]));
        assert(group["sizes"].getValStr() == std::to_string(sizes[i]));
        assert(group["fees"].getValStr() == std::to_string(fees[i]));
    }
}

/** The chain a template is built on; the pool's transactions spend coins the chain does not
 *  hold, which only the template's validity test (left off here) would look at. */
Chainstate& TemplateChain()
{
    static const std::unique_ptr<const CChainParams> params{CChainParams::MakeRegTest({})};
    static ChainmanFixture node{*params, FuzzScratchDir("fuzz_mempool_graph_")};
    return node.Active();
}

/** Each package of the template's fee phase reports the exact sum of its transactions' base fees
 *  and deltas (clamped) and its size, and pays at least the floor. `variant` picks the floor and
 *  whether the priority phase runs first, so that the input's bytes keep their meaning. */
void CheckTemplate(const CTxMemPool& pool, const Deltas& deltas, int variant) LOCKS_EXCLUDED(::cs_main, pool.cs)
{
    static ArgsManager both_phases;
    static ArgsManager fee_phase_only;
    static const bool fee_phase_set{(fee_phase_only.ForceSetOption("-blockprioritysize", "0"), true)};
    (void)fee_phase_set;
    node::BlockAssembler::Options options;
    options.test_block_validity = false;
    // Without a floor, a package whose figure were wrongly cut to nothing would still be taken and shown.
    options.block_min_fee_rate = CFeeRate{variant % 2 == 0 ? 0 : 1'000};
    const ArgsManager& args{variant / 2 % 2 == 0 ? fee_phase_only : both_phases};
    const auto t{node::BlockAssembler{TemplateChain(), &pool, options, &args}.CreateNewBlock()};
    LOCK(pool.cs);
    const std::vector<CTransactionRef>& txs{t->block.vtx};
    // The fee phase's transactions come last, in the order of their packages.
    int64_t fee_phase_size{0};
    for (const auto& [fee, size] : t->package_fee_rates) fee_phase_size += size;
    size_t start{txs.size()};
    for (int64_t tail{0}; tail < fee_phase_size;) {
        assert(start > 1);
        tail += pool.GetEntry(txs[--start]->GetHash())->GetTxSize();
    }
    for (const auto& [fee, size] : t->package_fee_rates) {
        FeeTotal sum{0};
        int64_t package_size{0};
        while (package_size < size) {
            const CTxMemPoolEntry& e{*pool.GetEntry(txs.at(start++)->GetHash())};
            sum += OwnFee(e, deltas);
            package_size += e.GetTxSize();
        }
        assert(package_size == size);
        assert(fee == ClampFeeTotal(sum));
        assert(sum >= options.block_min_fee_rate.FeeForSize(static_cast<uint32_t>(size)));
    }
    assert(start == txs.size());
}
} // namespace

// Random transaction graphs over a random coin set, with prioritisation across the whole 64-bit
// range, blocks, re-added transactions, expiry and trimming. After every step the pool's own
// consistency check runs (it recounts the ancestors' fee totals exactly), every fee figure is
// recounted exactly from the base fees and the deltas the input gave, and a block template is
// held against them; so is the fee histogram after each prioritisation and at the end.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ByteReader in{data, size};
    CCoinsView empty;
    CCoinsViewCache coins{&empty};
    std::vector<COutPoint> spendable;
    // The coins of the starting set, the only ones a disconnected block can give back here. They
    // are known by identity, not by the look of their txids: a pool transaction's txid can look
    // like one of theirs.
    std::set<COutPoint> starting;
    for (uint32_t i = 0; i < 8; ++i) {
        uint256 id;
        id.begin()[0] = static_cast<unsigned char>(i + 1);
        const COutPoint outpoint{Txid::FromUint256(id), 0};
        coins.AddCoin(outpoint, Coin{CTxOut{100'000, OutputScript()}, 10, false}, false);
        spendable.push_back(outpoint);
        starting.insert(outpoint);
    }
    kernel::MemPoolOptions opts;
    opts.consistency_check_ratio = 1;
    opts.limits = {static_cast<int64_t>(in.Below(30)) + 1, 101'000, static_cast<int64_t>(in.Below(30)) + 1, 101'000};
    bilingual_str error;
    CTxMemPool pool{opts, error};
    std::vector<CTransactionRef> confirmed;
    Deltas deltas;
    uint32_t nonce{0};

    for (int step = 0; step < 64 && !in.empty(); ++step) {
        {
            LOCK2(::cs_main, pool.cs);
            bool fees_changed{false};
            switch (in.Below(6)) {
            case 0:
            case 1: { // a transaction spending up to three known outputs, staged with its limits
                CMutableTransaction mtx;
                mtx.nLockTime = ++nonce;
                CAmount in_value{0};
                const uint32_t n_in = in.Below(3) + 1;
                for (uint32_t i = 0; i < n_in && !spendable.empty(); ++i) {
                    const COutPoint prev = spendable[in.Below(static_cast<uint32_t>(spendable.size()))];
                    mtx.vin.emplace_back(prev);
                    const CTransactionRef parent = pool.get(prev.hash);
                    in_value += parent ? parent->vout[prev.n].nValue : coins.GetCoinRef(prev).out.nValue;
                }
                if (mtx.vin.empty()) break;
                const CAmount wanted_fee = in.Below(2000);
                const uint32_t n_out = in.Below(3) + 1;
                if (in_value - wanted_fee < static_cast<CAmount>(n_out)) break;
                for (uint32_t i = 0; i < n_out; ++i) mtx.vout.emplace_back((in_value - wanted_fee) / n_out, OutputScript());
                const CAmount fee = in_value - CTransaction{mtx}.GetValueOut();
                const CTransactionRef tx = MakeTransactionRef(mtx);
                bool conflict{false};
                for (const CTxIn& txin : tx->vin) {
                    const bool spent_in_pool = pool.GetSpenderOfOutpoint(txin.prevout) != nullptr;
                    const bool spent_in_chain = !pool.get(txin.prevout.hash) && coins.GetCoinRef(txin.prevout).IsSpent();
                    conflict |= spent_in_pool || spent_in_chain;
                }
                std::set<COutPoint> seen;
                for (const CTxIn& txin : tx->vin) conflict |= !seen.insert(txin.prevout).second;
                if (conflict) break;
                auto changes = pool.GetChangeSet();
                CCoinsViewMemPool view_pool{&coins, pool};
                CCoinsViewCache view{&view_pool};
                const auto it = changes->StageAddition(tx, fee, in.Below(1000), 10, pool.GetSequence(), CoinAgeInputSums(*tx, view, 11),
                                                       false, 0, 0, {});
                if (changes->CalculateMemPoolAncestors(it, pool.m_opts.limits)) {
                    changes->Apply();
                    for (uint32_t i = 0; i < tx->vout.size(); ++i) spendable.emplace_back(tx->GetHash(), i);
                }
                break;
            }
            case 2: { // prioritise any known transaction, in the pool or not
                if (spendable.empty()) break;
                const Txid txid = spendable[in.Below(static_cast<uint32_t>(spendable.size()))].hash;
                const CAmount delta{FeeDelta(in)};
                pool.PrioritiseTransaction(txid, in.Below(100), delta);
                if ((deltas[txid] += delta) == 0) deltas.erase(txid);
                fees_changed = true;
                break;
            }
            case 3: { // a block confirming one pool transaction whose parents are confirmed
                const auto all = pool.AllEntriesSorted();
                if (all.empty()) break;
                const CTransactionRef tx = all[in.Below(static_cast<uint32_t>(all.size()))].get().GetSharedTx();
                if (!pool.HasNoInputsOf(*tx)) break;
                pool.RemoveForConnectedBlock({tx}, 11);
                deltas.erase(tx->GetHash());
                for (const CTxIn& txin : tx->vin) coins.SpendCoin(txin.prevout);
                AddTransactionCoins(coins, *tx, 11);
                confirmed.push_back(tx);
                break;
            }
            case 4: { // the last confirmed transaction comes back
                if (confirmed.empty()) break;
                const CTransactionRef tx = confirmed.back();
                confirmed.pop_back();
                pool.UpdateCoinAgeForBlock(*tx, 11, false);
                for (uint32_t i = 0; i < tx->vout.size(); ++i) coins.SpendCoin(COutPoint{tx->GetHash(), i});
                bool inputs_back{true};
                for (const CTxIn& txin : tx->vin) inputs_back &= starting.count(txin.prevout) != 0;
                if (!inputs_back) {
                    pool.RemoveWithDescendants(*tx, MemPoolRemovalReason::REORG);
                    break;
                }
                for (const CTxIn& txin : tx->vin) coins.AddCoin(txin.prevout, Coin{CTxOut{100'000, OutputScript()}, 10, false}, true);
                auto changes = pool.GetChangeSet();
                const CAmount fee = 100'000 * static_cast<CAmount>(tx->vin.size()) - tx->GetValueOut();
                const auto it = changes->StageAddition(tx, fee, 0, 10, pool.GetSequence(), CoinAgeInputSums(*tx, coins, 11), false, 0, 0, {});
                (void)changes->CalculateMemPoolAncestors(it, CTxMemPool::Limits::NoLimits());
                changes->Apply();
                pool.UpdateForReaddedTransactions({tx->GetHash()});
                break;
            }
            case 5: // expiry or trimming
                if (in.Bool()) {
                    pool.ExpireOlderThan(in.Below(1000));
                } else {
                    pool.TrimToSize(pool.DynamicMemoryUsage() * in.Below(4) / 4);
                }
                break;
            }
            pool.check(coins, 11);
            // Building the summary costs more than the rest of a step: after the steps that
            // change fees, and once at the end.
            const std::vector<Recounted> recounted{Recount(pool, deltas, /*with_ancestors=*/fees_changed)};
            CheckFeeTotals(pool, deltas, recounted);
            if (fees_changed) CheckFeeHistogram(pool, recounted);
        }
        CheckTemplate(pool, deltas, step);
    }
    LOCK(pool.cs);
    const std::vector<Recounted> recounted{Recount(pool, deltas, /*with_ancestors=*/true)};
    CheckFeeTotals(pool, deltas, recounted);
    CheckFeeHistogram(pool, recounted);
    return 0;
}
