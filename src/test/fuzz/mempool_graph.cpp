// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <test/fuzz/byte_reader.h>

#include <coins.h>
#include <kernel/cs_main.h>
#include <policy/coin_age_priority.h>
#include <txmempool.h>
#include <util/translation.h>

#include <memory>
#include <set>
#include <vector>

namespace {
CScript OutputScript()
{
    CScript script;
    script << 0;
    script.PushData(std::vector<unsigned char>(20, 0x11));
    return script;
}
} // namespace

// Random transaction graphs over a random coin set, with prioritisation, blocks, re-added
// transactions, expiry and trimming; the pool's own consistency check runs after every step.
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
    uint32_t nonce{0};

    LOCK2(::cs_main, pool.cs);
    for (int step = 0; step < 64 && !in.empty(); ++step) {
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
            pool.PrioritiseTransaction(txid, in.Below(100), static_cast<CAmount>(in.Below(20000)) - 10000);
            break;
        }
        case 3: { // a block confirming one pool transaction whose parents are confirmed
            const auto all = pool.AllEntriesSorted();
            if (all.empty()) break;
            const CTransactionRef tx = all[in.Below(static_cast<uint32_t>(all.size()))].get().GetSharedTx();
            if (!pool.HasNoInputsOf(*tx)) break;
            pool.RemoveForConnectedBlock({tx}, 11);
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
    }
    return 0;
}
