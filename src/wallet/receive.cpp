// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/receive.h>

#include <consensus/consensus.h>
#include <interfaces/chain.h>
#include <primitives/value_out.h>
#include <script/interpreter.h>
#include <script/script.h>
#include <util/check.h>

#include <algorithm>
#include <optional>

#include <stdexcept>
#include <string>
#include <vector>

namespace wallet {
namespace {

// The range check of every sum here: negative values fail as well.
void CheckRange(CAmount value, const char* what)
{
    // The exception ends the whole query: a caller gets either a sum within the range or no
    // answer. The text in `what` names the sum that failed.
    if (!MoneyRange(value)) throw std::runtime_error(std::string{what} + ": value out of range");
}

// Blocks a coinbase waits before its outputs may be spent, counting its own.
constexpr int COINBASE_SPEND_DEPTH{COINBASE_MATURITY + 1};

} // namespace

// Depth is derived from the record's state and the last processed height. With that height at 105,
// a transaction confirmed in block 100 has depth 105 - 100 + 1 = 6, and one in the tip block has
// 1. A conflict with block 100 gives -6, so the sign alone tells callers that a block rules the
// transaction out. Other states give 0.
int CWallet::GetTxConfirmationDepth(const CWalletTx& wtx) const
{
    if (const auto* conf{std::get_if<WalletTxConfirmed>(&wtx.m_state)}) {
        return m_last_block_processed_height - conf->confirmed_block_height + 1;
    }
    if (const auto* conflict{std::get_if<WalletTxBlockConflicted>(&wtx.m_state)}) {
        return -(m_last_block_processed_height - conflict->conflicting_block_height + 1);
    }
    return 0;
}

// With D = COINBASE_MATURITY, a coinbase at depth D is still immature (D + 1 - D = 1) and one at D
// + 1 is not. A coinbase at depth 0 or below counts as immature too, so callers that need a
// confirmed one must test that themselves, as CachedWalletTxImmatureCredit does.
bool CWallet::IsImmatureCoinbaseTx(const CWalletTx& wtx) const
{
    return wtx.IsCoinBase() && COINBASE_SPEND_DEPTH - GetTxConfirmationDepth(wtx) > 0;
}

// Cached amounts rest on ownership and on which outputs are spent, not just on the transaction, so
// a change in either makes them stale. This drops them for all records, and the next query
// recomputes what it needs.
void CWallet::ClearCachedAmounts()
{
    LOCK(m_wallet_mutex);
    for (auto& [_, wtx] : mapWallet) wtx.ResetCachedAmounts();
}

// Ownership of an input is that of the output it spends, so the funding transaction has to be in
// the wallet. An unknown parent or an output index past its end gives ISMINE_NO instead of reading
// outside `vout`.
OwnershipType InputGetOwnership(const CWallet& wallet, const CTxIn& txin)
{
    const CWalletTx* prev{wallet.GetWalletTx(txin.prevout.hash.ToUint256())};
    if (!prev || txin.prevout.n >= prev->tx->vout.size()) return ISMINE_NO;
    return wallet.IsMineOutput(prev->tx->vout[txin.prevout.n]);
}

// The first input that is unknown, out of bounds or outside the filter decides the answer. A
// transaction without inputs yields true, because no input fails the test.
bool TxAllInputsOwned(const CWallet& wallet, const CTransaction& tx, OwnershipFilter filter)
{
    LOCK(wallet.m_wallet_mutex);
    for (const CTxIn& txin : tx.vin) {
        const CWalletTx* prev{wallet.GetWalletTx(txin.prevout.hash.ToUint256())};
        if (!prev || txin.prevout.n >= prev->tx->vout.size()) return false;
        if (!(wallet.IsMineOutput(prev->tx->vout[txin.prevout.n]) & filter)) return false;
    }
    return true;
}

CAmount OutputGetCredit(const CWallet& wallet, const CTxOut& txout, OwnershipFilter filter)
{
    CheckRange(txout.nValue, "OutputGetCredit");
    // CachedTxGetAvailableCredit gets here with its caller already holding this mutex, so the
    // mutex has to allow locking again by the same thread.
    LOCK(wallet.m_wallet_mutex);
    return (wallet.IsMineOutput(txout) & filter) ? txout.nValue : 0;
}

CAmount TxGetCredit(const CWallet& wallet, const CTransaction& tx, OwnershipFilter filter)
{
    CAmount credit{0};
    for (const CTxOut& txout : tx.vout) {
        credit += OutputGetCredit(wallet, txout, filter);
        // Checking after each addition stops the sum at the first step out of range, so it never
        // runs more than one output's value past the limit.
        CheckRange(credit, "TxGetCredit");
    }
    return credit;
}

// Change is recognised by absence: the script is owned, yet nobody labelled its destination. An
// incoming payment to an unlabelled address therefore passes as well, and callers that mean real
// change first make sure that the wallet funded the transaction.
bool ScriptCountsAsChange(const CWallet& wallet, const CScript& script)
{
    if (wallet.IsMineScript(script) == ISMINE_NO) return false;
    OutputDestination dest;
    // An owned script that has no destination cannot have an address book entry, so it counts as
    // change without a lookup.
    if (!ScriptToDestination(script, dest)) return true;
    return !wallet.LookupAddressBookEntry(dest, /*allow_change=*/false).has_value();
}

bool OutputCountsAsChange(const CWallet& wallet, const CTxOut& txout)
{
    return ScriptCountsAsChange(wallet, txout.scriptPubKey);
}

CAmount OutputGetChange(const CWallet& wallet, const CTxOut& txout)
{
    CheckRange(txout.nValue, "OutputGetChange");
    return OutputCountsAsChange(wallet, txout) ? txout.nValue : 0;
}

CAmount TxGetChange(const CWallet& wallet, const CTransaction& tx)
{
    // Taken once around the loop because OutputGetChange needs the lock held, and so that
    // ownership and labels cannot change between two outputs.
    LOCK(wallet.m_wallet_mutex);
    CAmount change{0};
    for (const CTxOut& txout : tx.vout) {
        change += OutputGetChange(wallet, txout);
        CheckRange(change, "TxGetChange");
    }
    return change;
}

// Each amount kind has its own cache, with one value slot per filter and a bit mask of the filled
// slots. The caller must apply conditions that change with the chain, such as coinbase maturity,
// before calling, because a stored value is returned without checking them again.
CAmount CachedWalletTxAmount(const CWallet& wallet, const CWalletTx& wtx, WalletTxAmountKind kind, OwnershipFilter filter)
{
    if (filter >= 8) throw std::out_of_range("CachedWalletTxAmount: filter out of range");
    FilterAmountCache& cache{wtx.m_cached_amounts.at(kind)};
    // The filter value itself is the slot number: filter 5 uses bit 1 << 5 = 32 and values[5]. The
    // limit of 8 above keeps the shift within the 8-bit mask.
    const uint8_t bit{static_cast<uint8_t>(1u << filter)};
    if (cache.cached & bit) return cache.values[filter];
    // A transaction built from a damaged wallet file's coins may spend more than the money range: its
    // debit is kept exact, so that the wallet's balances and listings still answer.
    const CAmount value{kind == AMOUNT_DEBIT ? wallet.GetDebit(*wtx.tx, filter, /*past_range=*/true)
                                             : TxGetCredit(wallet, *wtx.tx, filter)};
    // The slot is marked only after the sum has succeeded. If computing it throws, nothing is
    // stored and the next call tries again.
    cache.cached |= bit;
    cache.values[filter] = value;
    wtx.m_cache_empty = false;
    return value;
}

CAmount CachedWalletTxDebit(const CWallet& wallet, const CWalletTx& wtx, OwnershipFilter filter)
{
    // These cases answer 0 without touching the cache. Masking with ISMINE_ANY below drops the
    // used-address bit, so filters that differ only in that bit share one slot.
    if (wtx.tx->vin.empty() || (filter & ISMINE_ANY) == 0 || wtx.m_parents_unrecorded) return 0;
    return CachedWalletTxAmount(wallet, wtx, AMOUNT_DEBIT, filter & ISMINE_ANY);
}

bool IsWalletTxOutgoing(const CWallet& wallet, const CWalletTx& wtx, OwnershipFilter filter)
{
    return CachedWalletTxDebit(wallet, wtx, filter) > 0;
}

CAmount CachedWalletTxCredit(const CWallet& wallet, const CWalletTx& wtx, OwnershipFilter filter)
{
    // Maturity is tested on every call, outside the cache: the depth grows with each block while
    // the stored sum stays the same.
    if (wallet.IsImmatureCoinbaseTx(wtx) || (filter & ISMINE_ANY) == 0) return 0;
    return CachedWalletTxAmount(wallet, wtx, AMOUNT_CREDIT, filter & ISMINE_ANY);
}

CAmount CachedWalletTxImmatureCredit(const CWallet& wallet, const CWalletTx& wtx, OwnershipFilter filter)
{
    // An unconfirmed or conflicted coinbase also counts as immature, but it may never pay out, so
    // only a confirmed one is reported.
    if (!wallet.IsImmatureCoinbaseTx(wtx) || !wtx.isConfirmed()) return 0;
    return CachedWalletTxAmount(wallet, wtx, AMOUNT_IMMATURE_CREDIT, filter);
}

// The figure depends on address book labels as well as on the outputs, and it is served unchanged
// for as long as `m_change_cached` is set.
CAmount CachedWalletTxChange(const CWallet& wallet, const CWalletTx& wtx)
{
    if (wtx.m_change_cached) return wtx.m_cached_change;
    wtx.m_cached_change = TxGetChange(wallet, *wtx.tx);
    wtx.m_change_cached = true;
    return wtx.m_cached_change;
}

// Sums the outputs that are still unspent and match the filter. The result goes stale when an
// output gets spent, so the record's cache must be reset at that point.
CAmount CachedTxGetAvailableCredit(const CWallet& wallet, const CWalletTx& wtx, OwnershipFilter filter)
{
    if (wallet.IsImmatureCoinbaseTx(wtx)) return 0;
    if (filter >= 8) throw std::out_of_range("CachedTxGetAvailableCredit: filter out of range");
    // Both ownership bits together (or neither) are computed afresh: only single kinds are cached.
    const bool cacheable{(filter & ISMINE_ANY) == ISMINE_SPENDABLE || (filter & ISMINE_ANY) == ISMINE_WATCHED};
    FilterAmountCache& cache{wtx.m_cached_amounts[AMOUNT_AVAILABLE_CREDIT]};
    const uint8_t bit{static_cast<uint8_t>(1u << filter)};
    if (cacheable && (cache.cached & bit)) return cache.values[filter];

    // Outputs to reused destinations are left out only if the wallet avoids reuse and the filter
    // lacks ISMINE_USED_ADDRESS. The bit is part of the slot number, so the two answers are cached
    // apart.
    const bool allow_used{(filter & ISMINE_USED_ADDRESS) != 0 || !wallet.IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE)};
    const Txid& hash{wtx.GetHash()};
    CAmount credit{0};
    for (uint32_t i = 0; i < wtx.tx->vout.size(); ++i) {
        const CTxOut& txout{wtx.tx->vout[i]};
        if (wallet.IsSpent(COutPoint{hash, i})) continue;
        if (!allow_used && wallet.IsUsedScript(txout.scriptPubKey)) continue;
        credit += OutputGetCredit(wallet, txout, filter);
        CheckRange(credit, "CachedTxGetAvailableCredit ");
    }
    if (cacheable) {
        cache.cached |= bit;
        cache.values[filter] = credit;
        wtx.m_cache_empty = false;
    }
    return credit;
}

// A confirmed transaction is trusted outright. An unconfirmed one must be in the mempool and
// funded by the wallet, with each input spending an output that is exactly ISMINE_SPENDABLE from a
// parent that is trusted in turn. The recursion climbs the unconfirmed chain until it meets
// confirmed parents or a failed test.
bool IsWalletTxTrusted(const CWallet& wallet, const CWalletTx& wtx, std::set<uint256>& trusted_parents)
{
    if (wtx.isConfirmed()) return true;
    if (std::holds_alternative<WalletTxBlockConflicted>(wtx.m_state)) return false;
    if (!wallet.m_spendzeroconfchange) return false;
    if (!IsWalletTxOutgoing(wallet, wtx, ISMINE_ANY)) return false;
    if (!wtx.InMempool()) return false;
    for (const CTxIn& txin : wtx.tx->vin) {
        const uint256 parent_id{txin.prevout.hash.ToUint256()};
        const CWalletTx* parent{wallet.GetWalletTx(parent_id)};
        if (!parent || txin.prevout.n >= parent->tx->vout.size()) return false;
        // Tested before the shortcut below, because a trusted parent can also have outputs that
        // belong to others.
        if (wallet.IsMineOutput(parent->tx->vout[txin.prevout.n]) != ISMINE_SPENDABLE) return false;
        if (trusted_parents.contains(parent_id)) continue;
        if (!IsWalletTxTrusted(wallet, *parent, trusted_parents)) return false;
        // Recorded only after the parent has passed, so membership is proof of trust. Later
        // transactions that share this ancestor skip the climb; a parent that failed is not
        // remembered and is examined again.
        trusted_parents.insert(parent_id);
    }
    return true;
}

bool IsWalletTxTrusted(const CWallet& wallet, const CWalletTx& wtx)
{
    LOCK(wallet.m_wallet_mutex);
    std::set<uint256> trusted_parents;
    return IsWalletTxTrusted(wallet, wtx, trusted_parents);
}

// Puts each record's available credit in at most one of the trusted and pending totals. With
// min_depth 1, unconfirmed change from the wallet's own payment is trusted but too shallow, and it
// lands in neither. Conflicted records have negative depth and are left out as well.
BalanceTotals ComputeWalletBalance(const CWallet& wallet, int min_depth, bool avoid_reuse)
{
    BalanceTotals totals;
    // Without `avoid_reuse` the bit is set, which makes the credit include reused destinations
    // even if the wallet flag would leave them out.
    const OwnershipFilter reuse_bit{avoid_reuse ? 0 : ISMINE_USED_ADDRESS};
    LOCK(wallet.m_wallet_mutex);
    std::set<uint256> trusted_parents;
    for (const auto& [_, wtx] : wallet.mapWallet) {
        const bool trusted{IsWalletTxTrusted(wallet, wtx, trusted_parents)};
        const int depth{wallet.GetTxConfirmationDepth(wtx)};
        const CAmount spendable{CachedTxGetAvailableCredit(wallet, wtx, ISMINE_SPENDABLE | reuse_bit)};
        const CAmount watch{CachedTxGetAvailableCredit(wallet, wtx, ISMINE_WATCHED | reuse_bit)};
        // Each record's credit is in range, but a damaged wallet file may hold more records than a
        // 64-bit total holds: the shown totals stop at the money range, which no sound wallet reaches.
        if (trusted && depth >= min_depth) {
            totals.m_spendable_trusted = AddMoneyClamped(totals.m_spendable_trusted, spendable);
            totals.m_watch_trusted = AddMoneyClamped(totals.m_watch_trusted, watch);
        } else if (!trusted && depth == 0 && wtx.InMempool()) {
            totals.m_spendable_pending = AddMoneyClamped(totals.m_spendable_pending, spendable);
            totals.m_watch_pending = AddMoneyClamped(totals.m_watch_pending, watch);
        }
        // Added whatever the trust and depth tests said. Nothing is counted twice, since the
        // available credit of an immature coinbase is 0.
        totals.m_spendable_immature = AddMoneyClamped(
            totals.m_spendable_immature, CachedWalletTxImmatureCredit(wallet, wtx, ISMINE_SPENDABLE));
        totals.m_watch_immature = AddMoneyClamped(totals.m_watch_immature,
                                                  CachedWalletTxImmatureCredit(wallet, wtx, ISMINE_WATCHED));
    }
    return totals;
}

namespace {

// An output script no input can ever satisfy: it starts with OP_RETURN or is over the script size
// limit.
bool IsProvablyUnspendable(const CScript& script)
{
    return (!script.empty() && script[0] == OP_RETURN) || script.size() > MAX_SCRIPT_BYTES;
}

bool MatchesFilter(OwnershipType mine, OwnershipFilter filter)
{
    return (static_cast<OwnershipFilter>(mine) & filter) != 0;
}

} // namespace

void GetWalletTxAmounts(const CWallet& wallet, const CWalletTx& wtx, std::list<TxOutputEntry>& received,
                        std::list<TxOutputEntry>& sent, CAmount& fee, OwnershipFilter filter, bool include_change)
{
    fee = 0;
    received.clear();
    sent.clear();
    LOCK(wallet.m_wallet_mutex);
    const CAmount debit{CachedWalletTxDebit(wallet, wtx, filter)};
    // The outputs are summed as the debit is: a payment that spends past the money range pays past it.
    if (debit > 0) fee = debit - GetValueOutPastRange(*wtx.tx);

    for (size_t i = 0; i < wtx.tx->vout.size(); ++i) {
        const CTxOut& txout{wtx.tx->vout[i]};
        const OwnershipType mine{wallet.IsMineOutput(txout)};
        // When the wallet paid, every output is listed whoever owns it, apart from change if that
        // is unwanted. Otherwise only outputs that match the filter are of interest.
        if (debit > 0) {
            if (!include_change && OutputCountsAsChange(wallet, txout)) continue;
        } else if (!MatchesFilter(mine, filter)) {
            continue;
        }
        OutputDestination dest;
        if (!ScriptToDestination(txout.scriptPubKey, dest) && !IsProvablyUnspendable(txout.scriptPubKey)) {
            wallet.WalletLogPrintf("CWalletTx::GetAmounts: Unknown transaction type found, txid %s\n",
                                   wtx.GetHash().ToString());
            dest = CNoDestination{};
        }
        const TxOutputEntry entry{dest, txout.nValue, static_cast<int>(i)};
        if (debit > 0) sent.push_back(entry);
        // Not an alternative to the line above: a payment from the wallet to itself appears in
        // both lists.
        if (MatchesFilter(mine, filter)) received.push_back(entry);
    }
}

CAmount GetMinDepthBalance(const CWallet& wallet, OwnershipFilter filter, int min_depth)
{
    LOCK(wallet.m_wallet_mutex);
    Assert(wallet.GetLastBlockHeight() >= 0, "m_last_block_processed_height >= 0");
    const int tip_height{wallet.GetLastBlockHeight()};
    const uint256 tip_blockhash{wallet.GetLastBlockHash()};
    // Fetched from the chain at most once per call, and only if some transaction has a time-based
    // lock that needs it.
    std::optional<int64_t> tip_mtp_cache;
    const auto tip_mtp{[&]() -> int64_t {
        if (!tip_mtp_cache) {
            int64_t mtp{0};
            CHECK_NONFATAL(wallet.chain().findBlock(tip_blockhash, interfaces::FoundBlock().mtpTime(mtp)),
                           "this->chain().findBlock(tip_blockhash, interfaces::FoundBlock().mtpTime(tip_mtp))");
            tip_mtp_cache = mtp;
        }
        return *tip_mtp_cache;
    }};
    // Whether the transaction may enter the next block, as far as its lock time goes.
    const auto final_for_next_block{[&](const CTransaction& tx) {
        // The next block has height tip + 1, so with the tip at 500 a lock time of 500 passes and
        // 501 does not. A later lock is still ignored if every input carries the final sequence
        // number.
        if (tx.nLockTime <= static_cast<uint32_t>(tip_height)) return true;
        if (std::all_of(tx.vin.begin(), tx.vin.end(),
                        [](const CTxIn& txin) { return txin.nSequence == CTxIn::SEQUENCE_FINAL; })) {
            return true;
        }
        if (tx.nLockTime < LOCKTIME_THRESHOLD) return false;
        return static_cast<int64_t>(tx.nLockTime) < tip_mtp();
    }};

    // A damaged wallet file may hold outputs of any 64-bit value, and a sound wallet's partial sums
    // may pass the money range in either direction before they settle: the sum is kept exact (no
    // term exceeds 2^64 in size, nor the count of terms 2^62) and only the answer is held to the range.
    __int128 balance{0};
    for (const auto& [_, wtx] : wallet.mapWallet) {
        const int depth{wallet.GetTxConfirmationDepth(wtx)};
        if (depth < 0 || wallet.IsImmatureCoinbaseTx(wtx)) continue;
        if (depth == 0) {
            bool skip{false};
            for (const CTxIn& txin : wtx.tx->vin) {
                if (wallet.GetSpenders(txin.prevout).size() > 1) {
                    // A double spend counts only while the pool holds it.
                    skip = !wtx.InMempool();
                    // One contested input is enough, because the answer depends on the
                    // transaction's place in the pool and not on the input.
                    break;
                }
            }
            if (skip || !final_for_next_block(*wtx.tx)) continue;
        }
        const CAmount debit{wallet.GetDebit(*wtx.tx, filter, /*past_range=*/true)};
        __int128 remaining{debit};
        for (const CTxOut& txout : wtx.tx->vout) {
            // Change reduces what was spent instead of counting as a credit, so it is not subject
            // to `min_depth`.
            if (debit > 0 && ScriptCountsAsChange(wallet, txout.scriptPubKey)) {
                remaining -= txout.nValue;
            } else if (MatchesFilter(wallet.IsMineOutput(txout), filter) && depth >= min_depth) {
                balance += txout.nValue;
            }
        }
        // With a debit of 100, change of 30 and 69 paid to others, `remaining` is 70: the payment
        // plus a fee of 1. An output back to a labelled own address stays in `remaining` and is
        // offset by its credit once deep enough.
        if (debit > 0) balance -= remaining;
    }
    return static_cast<CAmount>(std::clamp<__int128>(balance, -MAX_MONEY, MAX_MONEY));
}

std::map<OutputDestination, CAmount> ComputeAddressBalances(const CWallet& wallet)
{
    std::map<OutputDestination, CAmount> balances;
    LOCK(wallet.m_wallet_mutex);
    std::set<uint256> trusted_parents;
    for (const auto& [txid, wtx] : wallet.mapWallet) {
        if (!IsWalletTxTrusted(wallet, wtx, trusted_parents)) continue;
        if (wallet.IsImmatureCoinbaseTx(wtx)) continue;
        const int depth{wallet.GetTxConfirmationDepth(wtx)};
        // Incoming payments need a confirmation, while the wallet's own payments count from depth
        // 0.
        if (depth < (IsWalletTxOutgoing(wallet, wtx, ISMINE_ANY) ? 0 : 1)) continue;
        for (uint32_t i = 0; i < wtx.tx->vout.size(); ++i) {
            const CTxOut& txout{wtx.tx->vout[i]};
            OutputDestination dest;
            if (wallet.IsMineOutput(txout) == ISMINE_NO || !ScriptToDestination(txout.scriptPubKey, dest)) continue;
            // A spent output adds 0 but still creates the map entry, which keeps its destination
            // in the result.
            const CAmount amount{wallet.IsSpent(COutPoint{wtx.GetHash(), i}) ? 0 : txout.nValue};
            // Held to the money range: a damaged wallet file may hold any 64-bit output value.
            balances[dest] = AddMoneyClamped(balances[dest], amount);
        }
    }
    return balances;
}

std::set<std::set<OutputDestination>> MergeDestinationGroups(const std::set<std::set<OutputDestination>>& candidates)
{
    // Union-find over the destinations, by size with path halving: a wallet whose coins were all
    // spent in one long chain links thousands of destinations, and re-collecting a growing group
    // for every candidate that touches it would be quadratic.
    std::map<OutputDestination, size_t> index_of;
    std::vector<const OutputDestination*> members;
    std::vector<size_t> parent, size;
    const auto find{[&](size_t i) {
        while (parent[i] != i) {
            // Points the node at its grandparent while walking up, which shortens the path for
            // later lookups.
            parent[i] = parent[parent[i]];
            i = parent[i];
        }
        return i;
    }};
    for (const auto& candidate : candidates) {
        std::optional<size_t> first;
        for (const OutputDestination& dest : candidate) {
            const auto [it, fresh]{index_of.try_emplace(dest, members.size())};
            if (fresh) {
                // The pointer stays valid while the map grows, because inserting into a std::map
                // does not move existing keys.
                members.push_back(&it->first);
                parent.push_back(it->second);
                size.push_back(1);
            }
            if (!first) {
                // The first destination is the anchor that the rest of the candidate is joined to.
                // A candidate with a single member only registers that member.
                first = find(it->second);
                continue;
            }
            size_t a{find(*first)}, b{find(it->second)};
            if (a == b) continue;
            // The smaller tree goes below the larger one, which keeps the paths to the root short.
            if (size[a] < size[b]) std::swap(a, b);
            parent[b] = a;
            size[a] += size[b];
            first = a;
        }
    }
    // For {A,B}, {B,C} and {D}, with indexes 0 to 3 in that order, B and C end up under root 0.
    // Slot 0 collects {A,B,C}, slot 3 holds {D}, and slots 1 and 2 stay empty and are dropped
    // below.
    std::vector<std::set<OutputDestination>> groups(members.size());
    for (size_t i{0}; i < members.size(); ++i) groups[find(i)].insert(*members[i]);
    std::set<std::set<OutputDestination>> merged;
    for (auto& group : groups) {
        if (!group.empty()) merged.insert(std::move(group));
    }
    return merged;
}

// Collects candidate groups that may overlap and leaves joining them to MergeDestinationGroups.
// Inputs of others are skipped, so only destinations the wallet itself spent from are linked.
std::set<std::set<OutputDestination>> ComputeAddressGroupings(const CWallet& wallet)
{
    std::set<std::set<OutputDestination>> candidates;
    for (const auto& [_, wtx] : wallet.mapWallet) {
        std::set<OutputDestination> group;
        bool any_mine{false};
        for (const CTxIn& txin : wtx.tx->vin) {
            if (InputGetOwnership(wallet, txin) == ISMINE_NO) continue;
            const auto prev{wallet.mapWallet.find(txin.prevout.hash.ToUint256())};
            if (prev == wallet.mapWallet.end() || txin.prevout.n >= prev->second.tx->vout.size()) continue;
            OutputDestination dest;
            if (!ScriptToDestination(prev->second.tx->vout[txin.prevout.n].scriptPubKey, dest)) continue;
            group.insert(dest);
            any_mine = true;
        }
        // Without this condition, a stranger's payment to two unlabelled own addresses would look
        // like change and link them.
        if (any_mine) {
            for (const CTxOut& txout : wtx.tx->vout) {
                OutputDestination dest;
                if (ScriptCountsAsChange(wallet, txout.scriptPubKey) && ScriptToDestination(txout.scriptPubKey, dest)) {
                    group.insert(dest);
                }
            }
        }
        if (!group.empty()) candidates.insert(std::move(group));
        // Each owned output also enters as a group of one, so destinations that were never spent
        // from still appear in the result.
        for (const CTxOut& txout : wtx.tx->vout) {
            OutputDestination dest;
            if (wallet.IsMineOutput(txout) != ISMINE_NO && ScriptToDestination(txout.scriptPubKey, dest)) {
                candidates.insert({dest});
            }
        }
    }

    return MergeDestinationGroups(candidates);
}

} // namespace wallet
