// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Adding, updating, indexing and removing the wallet's transaction records.

#include <wallet/wallet.h>

#include <crypto/common.h>
#include <node/wallet_tx_signal.h>
#include <random.h>
#include <util/check.h>
#include <util/run_command.h>
#include <util/string.h>
#include <util/time.h>
#include <util/translation.h>

#include <algorithm>
#include <bit>
#include <numeric>
#include <set>
#include <thread>

namespace wallet {

std::optional<int64_t> CWallet::IncOrderPosNext(WalletBatch* batch)
{
    // Handed out only once the file holds its successor: a position the file does not know of
    // would be handed out again after a restart.
    const int64_t pos{m_next_order_pos};
    if (batch) {
        if (!batch->WriteNextOrderPosition(pos + 1)) return std::nullopt;
    } else {
        WalletBatch own{GetWalletDatabase()};
        if (!own.WriteNextOrderPosition(pos + 1)) return std::nullopt;
    }
    m_next_order_pos = pos + 1;
    return pos;
}

std::set<uint256> CWallet::GetSpenders(const COutPoint& outpoint) const
{
    std::set<uint256> result;
    const auto range{m_tx_spends.equal_range(outpoint)};
    for (auto it = range.first; it != range.second; ++it) result.insert(it->second);
    return result;
}

bool CWallet::IsSpent(const COutPoint& outpoint) const { return IsOutPointSpent(outpoint); }

bool CWallet::IsSpentOutputOf(const CWalletTx& wtx, uint32_t n) const
{
    const Txid& hash{wtx.GetHash()};
    // While a load indexes spends without finding their parents, no count could be kept.
    if (wtx.m_spend_entries == CWalletTx::UNKNOWN_SPEND_ENTRIES && !m_skip_parent_lookups) {
        size_t entries{0};
        for (uint32_t i = 0; i < wtx.tx->vout.size(); ++i) entries += m_tx_spends.count(COutPoint{hash, i});
        wtx.m_spend_entries = static_cast<uint32_t>(entries);
    }
    if (wtx.m_spend_entries == 0) return false;
    return IsOutPointSpent(COutPoint{hash, n});
}

void CWallet::DeferOrderIndex(bool defer)
{
    LOCK(m_wallet_mutex);
    m_order_index_deferred = defer;
    const bool skipped_lookups{m_skip_parent_lookups};
    m_skip_parent_lookups = defer && mapWallet.empty();
    if (defer) return;
    if (skipped_lookups) KeepLoadedSpendFacts();
    // Records of one position keep the order they came in, as single insertions into the
    // multimap would: ties are broken by arrival.
    std::vector<std::pair<int64_t, uint32_t>> order;
    order.reserve(m_deferred_order.size());
    for (size_t i = 0; i < m_deferred_order.size(); ++i) {
        order.emplace_back(m_deferred_order[i].pos, static_cast<uint32_t>(i));
    }
    std::sort(order.begin(), order.end());
    std::vector<TxOrderIndex::iterator> entries(m_deferred_order.size());
    for (const auto& [pos, i] : order) {
        const bool at_end{m_tx_by_order.empty() || m_tx_by_order.rbegin()->first <= pos};
        entries[i] = m_tx_by_order.emplace_hint(at_end ? m_tx_by_order.end() : m_tx_by_order.upper_bound(pos), pos,
                                                m_deferred_order[i].hash);
    }
    // In arrival order, which is the order the records were made in memory.
    for (size_t i = 0; i < m_deferred_order.size(); ++i) m_deferred_order[i].wtx->m_order_entry = entries[i];
    m_deferred_order.clear();
    m_deferred_order.shrink_to_fit();
}

void CWallet::KeepLoadedSpendFacts()
{
    // Every record of the wallet arrived in this load (it started empty), each listed once.
    if (m_deferred_order.empty() || m_deferred_order.size() != mapWallet.size()) return;
    // Most inputs of a big wallet spend coins of others: a table of the records' txid prefixes,
    // small enough to stay in cache, answers those without a look into the records. A prefix that
    // matches is checked against the record's whole txid. The slots are salted, so that no set of
    // txids can be made to crowd one run of slots.
    const size_t slots{std::bit_ceil(2 * m_deferred_order.size())};
    const size_t mask{slots - 1};
    const int shift{64 - std::countr_zero(slots)};
    const uint64_t salt{FastRandomContext{}.RandomU64()};
    // 0 marks a free slot: a txid whose prefix is 0 is filed as 1 (its whole txid decides anyway).
    const auto prefix_of{[](const uint256& txid) { return std::max<uint64_t>(ReadLE64(txid.data()), 1); }};
    const auto slot_of{[&](uint64_t prefix) {
        return static_cast<size_t>(((prefix ^ salt) * 0x9e3779b97f4a7c15ULL) >> shift);
    }};
    std::vector<uint64_t> prefixes(slots, 0);
    std::vector<CWalletTx*> records(slots, nullptr);
    for (const DeferredOrderEntry& entry : m_deferred_order) {
        const uint64_t prefix{prefix_of(entry.hash)};
        size_t i{slot_of(prefix)};
        while (prefixes[i] != 0) i = (i + 1) & mask;
        prefixes[i] = prefix;
        records[i] = entry.wtx;
        entry.wtx->m_spend_entries = 0;
    }
    const auto find_record{[&](const uint256& txid) -> CWalletTx* {
        const uint64_t prefix{prefix_of(txid)};
        for (size_t i{slot_of(prefix)}; prefixes[i] != 0; i = (i + 1) & mask) {
            if (prefixes[i] == prefix && records[i]->GetHash().ToUint256() == txid) return records[i];
        }
        return nullptr;
    }};
    // In arrival order, which is the order the records were made in memory.
    size_t inputs{0};
    for (const DeferredOrderEntry& entry : m_deferred_order) {
        const CTransaction& tx{*entry.wtx->tx};
        if (tx.IsCoinBase()) continue;
        bool any_parent{false};
        for (const CTxIn& txin : tx.vin) {
            ++inputs;
            CWalletTx* parent{find_record(txin.prevout.hash.ToUint256())};
            if (!parent) continue;
            any_parent = true;
            if (txin.prevout.n < parent->tx->vout.size()) ++parent->m_spend_entries;
        }
        entry.wtx->m_parents_unrecorded = !any_parent;
    }
    // The counts are the spend index's only when it holds exactly the inputs of these records.
    if (inputs != m_tx_spends.size()) {
        for (const DeferredOrderEntry& entry : m_deferred_order) {
            entry.wtx->m_spend_entries = CWalletTx::UNKNOWN_SPEND_ENTRIES;
        }
    }
}

void CWallet::ReserveLoadedRecords(size_t count)
{
    LOCK(m_wallet_mutex);
    mapWallet.reserve(mapWallet.size() + count);
    // Nearly every record spends at least one output.
    m_tx_spends.reserve(m_tx_spends.size() + count);
    m_paid_script_hashes.reserve(m_paid_script_hashes.size() + count);
    if (m_order_index_deferred) m_deferred_order.reserve(m_deferred_order.size() + count);
}

std::vector<uint256> CWallet::ListTransactionsInOrder() const
{
    LOCK(m_wallet_mutex);
    std::vector<uint256> result;
    result.reserve(m_tx_by_order.size());
    for (const auto& [pos, txid] : m_tx_by_order) result.push_back(txid);
    return result;
}

void CWallet::VisitTransactionsNewestFirst(const std::function<bool(const CWalletTx&)>& visit) const
{
    for (auto it = m_tx_by_order.rbegin(); it != m_tx_by_order.rend(); ++it) {
        const auto wtx{mapWallet.find(it->second)};
        if (wtx != mapWallet.end() && !visit(wtx->second)) return;
    }
}

bool CWallet::IndexSpends(const COutPoint& outpoint, const uint256& txid, WalletBatch* batch)
{
    m_tx_spends.emplace(outpoint, txid);
    bool parent_found{false};
    // The parent's available credit changes with every new spender (unless nothing has asked yet).
    if (!m_skip_parent_lookups) {
        if (const auto parent{mapWallet.find(outpoint.hash.ToUint256())}; parent != mapWallet.end()) {
            parent_found = true;
            parent->second.ResetCachedAmounts();
            if (parent->second.m_spend_entries != CWalletTx::UNKNOWN_SPEND_ENTRIES) ++parent->second.m_spend_entries;
        }
    }
    if (batch) {
        UnlockOutput(outpoint, batch);
    } else if (m_locked_outputs.contains(outpoint)) {
        // Loading indexes every input: a batch of its own only for the rare locked one.
        WalletBatch own{GetWalletDatabase()};
        UnlockOutput(outpoint, &own);
    }
    ShareSpenderMetadata(outpoint);
    return parent_found;
}

void CWallet::IndexSpends(const CWalletTx& wtx, WalletBatch* batch)
{
    if (wtx.tx->IsCoinBase()) return;
    const uint256 txid{wtx.GetHash().ToUint256()};
    bool any_parent{false};
    for (const CTxIn& txin : wtx.tx->vin) any_parent |= IndexSpends(txin.prevout, txid, batch);
    // The lookups that tell each parent of its new spender also tell whether the record spends
    // any of the wallet's records at all.
    wtx.m_parents_unrecorded = !m_skip_parent_lookups && !any_parent;
}

void CWallet::ShareSpenderMetadata(const COutPoint& outpoint)
{
    const auto range{m_tx_spends.equal_range(outpoint)};
    // The usual case, one spender, has nobody to share with.
    if (range.first == range.second || std::next(range.first) == range.second) return;
    const CWalletTx* source{nullptr};
    for (auto it = range.first; it != range.second; ++it) {
        const CWalletTx& wtx{mapWallet.at(it->second)};
        if (!source || wtx.m_order_pos < source->m_order_pos) source = &wtx;
    }
    if (!source) return;
    for (auto it = range.first; it != range.second; ++it) {
        CWalletTx& wtx{mapWallet.at(it->second)};
        if (&wtx == source || !wtx.SameExceptSignatures(*source)) continue;
        wtx.mapValue = source->mapValue;
        wtx.vOrderForm = source->vOrderForm;
        wtx.m_time_smart = source->m_time_smart;
        wtx.m_from_me = source->m_from_me;
    }
}

uint32_t CWallet::ComputeTimeSmart(const CWalletTx& wtx, bool rescanning_old_block) const
{
    uint32_t time_smart{wtx.m_time_received};
    uint256 block_hash;
    if (const auto* conf{std::get_if<WalletTxConfirmed>(&wtx.m_state)}) {
        block_hash = conf->confirmed_block_hash;
    } else if (const auto* conflicted{std::get_if<WalletTxBlockConflicted>(&wtx.m_state)}) {
        block_hash = conflicted->conflicting_block_hash;
    } else {
        return time_smart;
    }
    int64_t block_time{0};
    int64_t block_max_time{0};
    if (!m_chain || !m_chain->findBlock(block_hash, interfaces::FoundBlock().time(block_time).maxTime(block_max_time))) {
        WalletLogPrintf("%s: found %s in block %s not in index\n", "ComputeTimeSmart", wtx.GetHash().ToString(),
                        block_hash.ToString());
        return time_smart;
    }
    if (rescanning_old_block) return static_cast<uint32_t>(block_max_time);
    // Entries received up to five minutes ahead of this one count as "now": a clock that is a
    // little off must not reorder the list, one that is far off must not drag times forward.
    constexpr int64_t MAX_FUTURE_SKEW{300};
    int64_t latest_now{wtx.m_time_received};
    int64_t latest_entry{0};
    const uint256 own{wtx.GetHash().ToUint256()};
    for (auto it = m_tx_by_order.rbegin(); it != m_tx_by_order.rend(); ++it) {
        if (it->second == own) continue;
        const auto other{mapWallet.find(it->second)};
        if (other == mapWallet.end()) continue;
        const int64_t other_time{other->second.GetDisplayTime()};
        if (other_time <= latest_now + MAX_FUTURE_SKEW) {
            latest_entry = other_time;
            if (other_time > latest_now) latest_now = other_time;
            break;
        }
    }
    return static_cast<uint32_t>(std::max(latest_entry, std::min(block_time, latest_now)));
}

void CWallet::MarkSpentDestination(WalletBatch& batch, const uint256& txid, unsigned int n, bool used,
                                   std::set<OutputDestination>& destinations)
{
    const auto it{mapWallet.find(txid)};
    // An input naming an output its parent does not have belongs to an invalid transaction.
    if (it == mapWallet.end() || n >= it->second.tx->vout.size()) return;
    OutputDestination dest;
    if (!ScriptToDestination(it->second.tx->vout[n].scriptPubKey, dest)) return;
    if (IsMineDestination(dest) == ISMINE_NO) return;
    if (IsDestinationUsed(dest) != used) {
        if (used) destinations.insert(dest);
        SetDestinationUsedMark(batch, dest, used);
    }
}

void CWallet::MarkOutputDestinationsUsed(const CWalletTx& wtx)
{
    if (m_skip_destination_pass) return;
    for (const CTxOut& out : wtx.tx->vout) {
        OutputDestination dest;
        if (ScriptToDestination(out.scriptPubKey, dest)) m_address_book[dest].received = true;
    }
}

bool CWallet::AbandonCoinbaseChain(CWalletTx& root, WalletBatch& batch)
{
    // Memory follows the file: where a record is refused, every record changed so far takes back
    // the state it had, newest first (a record reached twice gets its first state last). Outside a
    // database transaction the records already written landed: they are written back as they were.
    std::vector<std::pair<CWalletTx*, WalletTxState>> before;
    const auto undo{[&] {
        AssertLockHeld(m_wallet_mutex);
        for (auto it = before.rbegin(); it != before.rend(); ++it) {
            it->first->m_state = it->second;
            it->first->ResetCachedAmounts();
            ResetSpentRecordCaches(*it->first->tx);
        }
        if (batch.HasActiveTxn()) return false;
        std::set<const CWalletTx*> written_back;
        for (size_t i = 0; i + 1 < before.size(); ++i) {
            const CWalletTx* wtx{before[i].first};
            if (!written_back.insert(wtx).second) continue;
            if (!batch.WriteTxRecord(*wtx)) {
                WalletLogPrintf("Unable to write back the state of %s after a refused write\n", wtx->GetHash().ToString());
            }
        }
        return false;
    }};
    std::vector<CWalletTx*> pending{&root};
    while (!pending.empty()) {
        CWalletTx* wtx{pending.back()};
        pending.pop_back();
        before.emplace_back(wtx, wtx->m_state);
        if (auto* inactive{std::get_if<WalletTxInactive>(&wtx->m_state)}) {
            inactive->abandoned = true;
        } else {
            wtx->m_state = WalletTxInactive{/*abandoned=*/true};
        }
        wtx->ResetCachedAmounts();
        if (!batch.WriteTxRecord(*wtx)) return undo();
        ResetSpentRecordCaches(*wtx->tx);
        const Txid hash{wtx->GetHash()};
        for (uint32_t n = 0; n < wtx->tx->vout.size(); ++n) {
            const auto range{m_tx_spends.equal_range(COutPoint{hash, n})};
            for (auto it = range.first; it != range.second; ++it) {
                const auto child{mapWallet.find(it->second)};
                if (child != mapWallet.end()) pending.push_back(&child->second);
            }
        }
    }
    return true;
}

void CWallet::RunWalletNotify(const uint256& txid, const WalletTxState& state) const
{
    for (const std::string& command : m_walletnotify_commands) {
        std::string cmd{command};
        ReplaceAllMatches(cmd, "%s", txid.GetHex());
        if (const auto* conf{std::get_if<WalletTxConfirmed>(&state)}) {
            ReplaceAllMatches(cmd, "%b", conf->confirmed_block_hash.GetHex());
            ReplaceAllMatches(cmd, "%h", ToStringClassic(conf->confirmed_block_height));
        } else {
            ReplaceAllMatches(cmd, "%b", "unconfirmed");
            ReplaceAllMatches(cmd, "%h", "-1");
        }
        // The wallet's name comes from a user and is never put into a shell command line.
        ReplaceAllMatches(cmd, "%w", "wallet_name_substitution_is_not_available_on_Windows");
        std::thread{runCommand, cmd}.detach();
    }
}

void CWallet::NotifyRecordChanged(const uint256& txid, ChangeType change, const CTransactionRef& tx,
                                  const WalletTxState& state)
{
    NotifyTransactionChanged(txid, change);
    NotifyAnyWalletTransaction(tx, TxStateSerializedBlockHash(state));
    RunWalletNotify(txid, state);
}

CWalletTx* CWallet::AddToWallet(CTransactionRef tx, const WalletTxState& state, const UpdateWalletTxFn& update_wtx,
                                bool fFlushOnClose, bool rescanning_old_block)
{
    LOCK(m_wallet_mutex);
    WalletBatch batch{GetWalletDatabase(), fFlushOnClose};
    const uint256 hash{tx->GetHash().ToUint256()};

    if (IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE)) {
        std::set<OutputDestination> destinations;
        for (const CTxIn& txin : tx->vin) {
            MarkSpentDestination(batch, txin.prevout.hash.ToUint256(), txin.prevout.n, true, destinations);
        }
        // Coins still unspent at a destination that has just become used leave the spendable amounts.
        ResetCachesForDestinations(destinations);
    }

    auto [it, inserted]{mapWallet.try_emplace(hash, tx, state)};
    CWalletTx& wtx{it->second};
    // Memory follows the file: a record it did not take is as it was before, or gone again.
    const CTransactionRef tx_before{wtx.tx};
    const WalletTxState state_before{wtx.m_state};
    bool updated{update_wtx ? update_wtx(wtx, inserted) : false};

    if (inserted) {
        wtx.m_time_received = static_cast<uint32_t>(NodeTimeSeconds());
        const std::optional<int64_t> order_pos{IncOrderPosNext(&batch)};
        if (!order_pos) {
            mapWallet.erase(it);
            return nullptr;
        }
        wtx.m_order_pos = *order_pos;
        wtx.m_order_entry = m_tx_by_order.emplace(wtx.m_order_pos, hash);
        wtx.m_time_smart = ComputeTimeSmart(wtx, rescanning_old_block);
        IndexSpends(wtx, &batch);
        NotePaidScripts(wtx);
        // Recorded after what spends it (a rescan of a range, an imported proof, a reorganisation).
        // The walk over the spend index counts the entries naming the new record's outputs too;
        // spenders then keep the count, unless a load indexes them without finding their parents.
        const size_t spend_entries{ResetSpenderCaches(wtx)};
        if (!m_skip_parent_lookups) wtx.m_spend_entries = static_cast<uint32_t>(spend_entries);
        LowerBirthTime(wtx.GetDisplayTime());
        MarkOutputDestinationsUsed(wtx);
    } else {
        if (state.index() != wtx.m_state.index()) {
            wtx.m_state = state;
            updated = true;
        } else if (TxStateSerializedIndex(wtx.m_state) != TxStateSerializedIndex(state) ||
                   TxStateSerializedBlockHash(wtx.m_state) != TxStateSerializedBlockHash(state)) {
            // Offered in another block than the one recorded: a rescan that read a block of the
            // active chain before the wallet heard of the reorganisation that made it so. The active
            // chain decides; an offer from a block it does not hold is a caller's fault.
            bool offered_active{false};
            if (m_chain) {
                m_chain->findBlock(TxStateSerializedBlockHash(state),
                                   interfaces::FoundBlock().inActiveChain(offered_active));
            }
            if (offered_active) {
                wtx.m_state = state;
                updated = true;
            } else {
                const char* check{TxStateSerializedIndex(wtx.m_state) != TxStateSerializedIndex(state)
                                      ? "TxStateSerializedIndex(wtx.m_state) == TxStateSerializedIndex(state)"
                                      : "TxStateSerializedBlockHash(wtx.m_state) == TxStateSerializedBlockHash(state)"};
                WalletLogPrintf("%s", FormatInternalBugReport(check, __FILE__, __LINE__, "AddToWallet"));
            }
        }
        if (tx->HasWitnessData() && !wtx.tx->HasWitnessData()) {
            wtx.tx = tx;
            updated = true;
        }
    }

    bool written{true};
    if (wtx.tx->IsCoinBase() && std::holds_alternative<WalletTxInactive>(wtx.m_state)) {
        written = AbandonCoinbaseChain(wtx, batch);
    }

    WalletLogPrintf("AddToWallet %s  %s%s %s\n", hash.ToString(), inserted ? "new" : "", updated ? "update" : "",
                    std::visit([](const auto& s) { return s.toString(); }, state));

    // On every call, not only for a changed record: what the wallet owns may have changed since the
    // amounts were computed, and a transaction seen again (a rescan, say) must not keep them.
    wtx.ResetCachedAmounts();
    if (!written || ((inserted || updated) && !batch.WriteTxRecord(wtx))) {
        if (inserted) {
            ForgetTransactions({hash}, /*notify=*/false);
        } else {
            wtx.tx = tx_before;
            wtx.m_state = state_before;
            ResetSpentRecordCaches(*wtx.tx);
        }
        return nullptr;
    }

    const ChangeType change{inserted ? CHANGE_NEW : CHANGE_UPDATED};
    if (batch.HasActiveTxn()) {
        // Inside a block's (or a pool transaction's) database transaction the listeners hear of the
        // record once the file holds it: told earlier, they would know after a crash of a record the
        // file lacks. A transaction that goes back tells them nothing.
        batch.RegisterTxnHooks({.after_commit = [this, hash, change, tx = wtx.tx, state = wtx.m_state] {
                                    LOCK(m_wallet_mutex);
                                    NotifyRecordChanged(hash, change, tx, state);
                                },
                                .after_abort = [] {}});
    } else {
        NotifyRecordChanged(hash, change, wtx.tx, wtx.m_state);
    }
    return &wtx;
}

bool CWallet::InsertLoadedRecord(const uint256& hash, const UpdateWalletTxFn& fill_wtx)
{
    LOCK(m_wallet_mutex);
    auto [it, inserted]{mapWallet.try_emplace(hash, nullptr, WalletTxInactive{})};
    CWalletTx& wtx{it->second};
    // A record refused (or left half-read by a throwing fill) goes again if this call made it: what
    // the fill put into it may be a transaction under another txid's key, which a rescan would then
    // add a second time under its own.
    bool accepted{false};
    try {
        accepted = fill_wtx(wtx, inserted) && wtx.tx;
    } catch (...) {
        if (inserted) mapWallet.erase(it);
        throw;
    }
    if (!accepted) {
        if (inserted) mapWallet.erase(it);
        return false;
    }
    if (m_chain) wtx.RefreshBlockState(*m_chain);
    if (std::holds_alternative<WalletTxBlockConflicted>(wtx.m_state)) m_skip_parent_lookups = false;
    if (inserted) {
        if (m_order_index_deferred) {
            m_deferred_order.push_back({wtx.m_order_pos, hash, &wtx});
        } else {
            wtx.m_order_entry = m_tx_by_order.emplace(wtx.m_order_pos, hash);
        }
    }
    IndexSpends(wtx, nullptr);
    NotePaidScripts(wtx);
    // Records read before this one may spend it (a load in any order, a migration's copies).
    if (inserted && !m_skip_parent_lookups) wtx.m_spend_entries = static_cast<uint32_t>(ResetSpenderCaches(wtx));
    // A block-conflicted parent passes its conflict on to the new record.
    if (!m_skip_parent_lookups) {
        for (const CTxIn& txin : wtx.tx->vin) {
            const auto parent{mapWallet.find(txin.prevout.hash.ToUint256())};
            if (parent == mapWallet.end()) continue;
            if (const auto* conflicted{std::get_if<WalletTxBlockConflicted>(&parent->second.m_state)}) {
                const WalletTxBlockConflicted mark{conflicted->conflicting_block_hash, conflicted->conflicting_block_height};
                PropagateTxState(nullptr, hash, [&mark](CWalletTx& child) {
                    if (child.isConfirmed() || std::holds_alternative<WalletTxBlockConflicted>(child.m_state)) {
                        return TxUpdateResult::TX_UPDATE_NONE;
                    }
                    child.m_state = mark;
                    return TxUpdateResult::TX_UPDATE_CHANGED;
                });
            }
        }
    }
    MarkOutputDestinationsUsed(wtx);
    LowerBirthTime(wtx.GetDisplayTime());
    return true;
}

bool CWallet::PropagateTxState(WalletBatch* batch, const uint256& txid,
                               const std::function<TxUpdateResult(CWalletTx&)>& rule)
{
    bool written{true};
    std::set<uint256> pending{txid};
    std::set<uint256> done;
    while (!pending.empty()) {
        const uint256 now{*pending.begin()};
        pending.erase(pending.begin());
        done.insert(now);
        const auto it{mapWallet.find(now)};
        assert(it != mapWallet.end());
        CWalletTx& wtx{it->second};
        const TxUpdateResult result{rule(wtx)};
        if (result == TxUpdateResult::TX_UPDATE_NONE) continue;
        wtx.ResetCachedAmounts();
        if (batch && !batch->WriteTxRecord(wtx)) written = false;
        const Txid hash{wtx.GetHash()};
        for (uint32_t n = 0; n < wtx.tx->vout.size(); ++n) {
            const auto range{m_tx_spends.equal_range(COutPoint{hash, n})};
            for (auto sp = range.first; sp != range.second; ++sp) {
                if (!done.contains(sp->second)) pending.insert(sp->second);
            }
        }
        if (result == TxUpdateResult::TX_UPDATE_CHANGED_NOTIFY) NotifyTransactionChanged(now, CHANGE_UPDATED);
        // An abandoned or conflicted spender gives its inputs back: the parents' available amounts change.
        ResetSpentRecordCaches(*wtx.tx);
    }
    return written;
}

void CWallet::ResetCachesForDestinations(const std::set<OutputDestination>& destinations)
{
    if (destinations.empty()) return;
    for (auto& [txid, wtx] : mapWallet) {
        if (!wtx.HasCachedAmounts()) continue;
        for (const CTxOut& out : wtx.tx->vout) {
            OutputDestination dest;
            if (ScriptToDestination(out.scriptPubKey, dest) && destinations.contains(dest)) {
                wtx.ResetCachedAmounts();
                break;
            }
        }
    }
}

void CWallet::NotePaidScripts(const CWalletTx& wtx)
{
    for (const CTxOut& txout : wtx.tx->vout) m_paid_script_hashes.insert(m_paid_script_hasher(txout.scriptPubKey));
}

void CWallet::ResetCachesForScripts(const ScriptPlaces& scripts)
{
    if (scripts.empty()) return;
    // The usual top-up derives scripts that nothing has paid yet.
    bool paid{false};
    for (const auto& [script, place] : scripts) {
        if (m_paid_script_hashes.contains(m_paid_script_hasher(script))) {
            paid = true;
            break;
        }
    }
    if (!paid) return;
    // While a wallet loads nothing is computed yet, and each stride of new scripts would otherwise
    // look at every output of every record.
    if (std::none_of(mapWallet.begin(), mapWallet.end(), [](const auto& entry) { return entry.second.HasCachedAmounts(); })) {
        return;
    }
    // A record's credit changes when it pays one of the scripts, its debit when it spends such an
    // output: the spenders are found through the spend index from the outputs that pay the
    // scripts, rather than by looking up the parent of every input of every record.
    for (auto& [txid, wtx] : mapWallet) {
        const auto& outs{wtx.tx->vout};
        for (uint32_t n = 0; n < outs.size(); ++n) {
            if (!scripts.contains(outs[n].scriptPubKey)) continue;
            if (wtx.HasCachedAmounts()) wtx.ResetCachedAmounts();
            ResetSpenderCaches(COutPoint{wtx.GetHash(), n});
        }
    }
}

size_t CWallet::ResetSpenderCaches(const COutPoint& outpoint)
{
    size_t entries{0};
    const auto range{m_tx_spends.equal_range(outpoint)};
    for (auto it = range.first; it != range.second; ++it) {
        ++entries;
        const auto spender{mapWallet.find(it->second)};
        if (spender == mapWallet.end()) continue;
        spender->second.m_parents_unrecorded = false;
        if (spender->second.HasCachedAmounts()) spender->second.ResetCachedAmounts();
    }
    return entries;
}

size_t CWallet::ResetSpenderCaches(const CWalletTx& wtx)
{
    const Txid hash{wtx.GetHash()};
    size_t entries{0};
    for (uint32_t n = 0; n < wtx.tx->vout.size(); ++n) entries += ResetSpenderCaches(COutPoint{hash, n});
    return entries;
}

void CWallet::ResetSpentRecordCaches(const CTransaction& tx)
{
    for (const CTxIn& txin : tx.vin) {
        if (const auto parent{mapWallet.find(txin.prevout.hash.ToUint256())}; parent != mapWallet.end()) {
            parent->second.ResetCachedAmounts();
        }
    }
}

bool CWallet::AbandonTransaction(const uint256& hashTx)
{
    LOCK(m_wallet_mutex);
    const auto it{mapWallet.find(hashTx)};
    if (it == mapWallet.end()) return false;
    if (GetTxConfirmationDepth(it->second) != 0 || it->second.InMempool()) return false;
    // Every record the abandonment changes is written in one transaction; memory keeps the new
    // states only when it commits, and the listeners hear of them only then.
    std::vector<std::pair<uint256, WalletTxState>> before;
    const bool committed{RunWithinTxn(GetWalletDatabase(), "transaction abandonment",
                                      [&](WalletBatch& batch) EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex) {
        return PropagateTxState(&batch, hashTx, [this, &before](CWalletTx& wtx) {
            // Nothing confirmed spends an unconfirmed transaction. Yet a user command reaches this (a
            // spender imported with its proof while the wallet holds the parent as inactive), and so
            // does a damaged file (the load abandons its stale coinbases): the failed check is
            // reported, and the confirmed record and what spends it stay as they are.
            if (wtx.isConfirmed()) {
                WalletLogPrintf("%s", FormatInternalBugReport("!wtx.isConfirmed()", __FILE__, __LINE__, "AbandonTransaction"));
                return TxUpdateResult::TX_UPDATE_NONE;
            }
            if (std::holds_alternative<WalletTxBlockConflicted>(wtx.m_state) || wtx.isAbandoned()) {
                return TxUpdateResult::TX_UPDATE_NONE;
            }
            before.emplace_back(wtx.GetHash().ToUint256(), wtx.m_state);
            wtx.m_state = WalletTxInactive{/*abandoned=*/true};
            return TxUpdateResult::TX_UPDATE_CHANGED;
        });
    })};
    if (!committed) {
        for (const auto& [txid, state] : before) {
            CWalletTx& wtx{mapWallet.at(txid)};
            wtx.m_state = state;
            wtx.ResetCachedAmounts();
            ResetSpentRecordCaches(*wtx.tx);
        }
        return false;
    }
    for (const auto& [txid, state] : before) NotifyTransactionChanged(txid, CHANGE_UPDATED);
    return true;
}

util::Result<void> CWallet::RemoveTxs(const std::vector<uint256>& txids)
{
    LOCK(m_wallet_mutex);
    std::optional<bilingual_str> failure;
    const bool committed{RunWithinTxn(GetWalletDatabase(), "remove transactions", [&](WalletBatch& batch) {
        util::Result<void> removed{RemoveTxs(batch, txids)};
        if (!removed) failure = util::ErrorString(removed);
        return bool{removed};
    })};
    if (failure) return util::Error{*failure};
    if (!committed) return util::Error{TranslateLiteral("Error starting/committing db txn for wallet transactions removal process")};
    return {};
}

util::Result<void> CWallet::RemoveTxs(WalletBatch& batch, const std::vector<uint256>& txids)
{
    LOCK(m_wallet_mutex);
    if (!batch.HasActiveTxn()) {
        return util::Error{TranslateLiteral("The transactions removal process can only be executed within a db txn")};
    }
    for (const uint256& txid : txids) {
        if (!mapWallet.contains(txid)) {
            return util::Error{tinyformat::formatBilingual("Transaction %s does not belong to this wallet", txid.GetHex())};
        }
        if (!batch.EraseTxRecord(txid)) {
            return util::Error{tinyformat::formatBilingual("Failure removing transaction: %s", txid.GetHex())};
        }
    }
    // Memory follows the file: the records leave only when the erases are committed.
    batch.RegisterTxnHooks({.after_commit = [this, txids] {
                                LOCK(m_wallet_mutex);
                                ForgetTransactions(txids);
                                // Every balance that counted a removed spend or coin is stale.
                                ClearCachedAmounts();
                            },
                            .after_abort = [] {}});
    return {};
}

void CWallet::ForgetTransactions(const std::vector<uint256>& txids, bool notify)
{
    for (const uint256& txid : txids) {
        const auto it{mapWallet.find(txid)};
        // A txid listed twice was forgotten the first time.
        if (it == mapWallet.end()) continue;
        const CWalletTx& wtx{it->second};
        // By the entry itself: a record renumbered at load has another position than its entry.
        if (wtx.m_order_entry) m_tx_by_order.erase(*wtx.m_order_entry);
        // Only this record's own spends go: another wallet transaction spending the same
        // outpoint still spends it.
        for (const CTxIn& txin : wtx.tx->vin) {
            const auto range{m_tx_spends.equal_range(txin.prevout)};
            for (auto sp = range.first; sp != range.second; ++sp) {
                if (sp->second == txid) {
                    m_tx_spends.erase(sp);
                    if (const auto parent{mapWallet.find(txin.prevout.hash.ToUint256())};
                        parent != mapWallet.end() && parent->second.m_spend_entries != CWalletTx::UNKNOWN_SPEND_ENTRIES) {
                        --parent->second.m_spend_entries;
                    }
                    break;
                }
            }
        }
        mapWallet.erase(it);
        if (notify) NotifyTransactionChanged(txid, CHANGE_DELETED);
    }
}

WalletLoadResult CWallet::RenumberTransactionOrder()
{
    LOCK(m_wallet_mutex);
    WalletBatch batch{GetWalletDatabase()};
    // By time received; equal times keep the order of the walk (the walk index breaks ties).
    std::vector<std::pair<std::pair<int64_t, size_t>, CWalletTx*>> keyed;
    keyed.reserve(mapWallet.size());
    for (auto& [txid, wtx] : mapWallet) keyed.push_back({{int64_t{wtx.m_time_received}, keyed.size()}, &wtx});
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<CWalletTx*> by_time;
    by_time.reserve(keyed.size());
    for (const auto& [order, wtx] : keyed) by_time.push_back(wtx);
    m_next_order_pos = 0;
    std::vector<int64_t> handed_out;
    for (CWalletTx* wtx : by_time) {
        const int64_t old_pos{wtx->m_order_pos};
        // Positions are handed out in ascending order, so the list stays sorted.
        const int64_t shift{std::upper_bound(handed_out.begin(), handed_out.end(), old_pos) - handed_out.begin()};
        // A position outside the kept range, or one the shift would take out of it, is given a new
        // one like a missing one: every position stays at most MAX_ORDER_POS and the next one at most
        // one more, so no sum here or in the positions handed out later passes the 64-bit range.
        if (!CWalletTx::IsKeptOrderPos(old_pos) || old_pos > CWalletTx::MAX_ORDER_POS - shift) {
            wtx->m_order_pos = m_next_order_pos++;
            handed_out.push_back(wtx->m_order_pos);
            if (!batch.WriteTxRecord(*wtx)) return WalletLoadResult::RESULT_LOAD_FAILED;
        } else {
            wtx->m_order_pos += shift;
            m_next_order_pos = std::max(m_next_order_pos, wtx->m_order_pos + 1);
            if (shift != 0 && !batch.WriteTxRecord(*wtx)) return WalletLoadResult::RESULT_LOAD_FAILED;
        }
    }
    if (!batch.WriteNextOrderPosition(m_next_order_pos)) return WalletLoadResult::RESULT_LOAD_FAILED;
    return WalletLoadResult::RESULT_OK;
}

} // namespace wallet
