// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/receive.h>

#include <consensus/consensus.h>

#include <stdexcept>
#include <string>

namespace wallet {
namespace {

// The range check of every sum here: negative values fail as well.
void CheckRange(CAmount value, const char* what)
{
    if (!MoneyRange(value)) throw std::runtime_error(std::string{what} + ": value out of range");
}

// Blocks a coinbase waits before its outputs may be spent, counting its own.
constexpr int COINBASE_SPEND_DEPTH{COINBASE_MATURITY + 1};

} // namespace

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

bool CWallet::IsImmatureCoinbaseTx(const CWalletTx& wtx) const
{
    return wtx.tx->IsCoinBase() && COINBASE_SPEND_DEPTH - GetTxConfirmationDepth(wtx) > 0;
}

void CWallet::ClearCachedAmounts()
{
    LOCK(m_wallet_mutex);
    for (auto& [_, wtx] : mapWallet) wtx.MarkDirty();
}

isminetype InputGetOwnership(const CWallet& wallet, const CTxIn& txin)
{
    const CWalletTx* prev{wallet.GetWalletTx(txin.prevout.hash.ToUint256())};
    if (!prev || txin.prevout.n >= prev->tx->vout.size()) return ISMINE_NO;
    return wallet.IsMineOutput(prev->tx->vout[txin.prevout.n]);
}

bool TxAllInputsOwned(const CWallet& wallet, const CTransaction& tx, isminefilter filter)
{
    LOCK(wallet.m_wallet_mutex);
    for (const CTxIn& txin : tx.vin) {
        const CWalletTx* prev{wallet.GetWalletTx(txin.prevout.hash.ToUint256())};
        if (!prev || txin.prevout.n >= prev->tx->vout.size()) return false;
        if (!(wallet.IsMineOutput(prev->tx->vout[txin.prevout.n]) & filter)) return false;
    }
    return true;
}

CAmount OutputGetCredit(const CWallet& wallet, const CTxOut& txout, isminefilter filter)
{
    CheckRange(txout.nValue, "OutputGetCredit");
    LOCK(wallet.m_wallet_mutex);
    return (wallet.IsMineOutput(txout) & filter) ? txout.nValue : 0;
}

CAmount TxGetCredit(const CWallet& wallet, const CTransaction& tx, isminefilter filter)
{
    CAmount credit{0};
    for (const CTxOut& txout : tx.vout) {
        credit += OutputGetCredit(wallet, txout, filter);
        CheckRange(credit, "TxGetCredit");
    }
    return credit;
}

bool ScriptCountsAsChange(const CWallet& wallet, const CScript& script)
{
    if (wallet.IsMineScript(script) == ISMINE_NO) return false;
    OutputDestination dest;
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
    LOCK(wallet.m_wallet_mutex);
    CAmount change{0};
    for (const CTxOut& txout : tx.vout) {
        change += OutputGetChange(wallet, txout);
        CheckRange(change, "TxGetChange");
    }
    return change;
}

CAmount CachedWalletTxAmount(const CWallet& wallet, const CWalletTx& wtx, WalletTxAmountKind kind, isminefilter filter)
{
    if (filter >= 8) throw std::out_of_range("CachedWalletTxAmount: filter out of range");
    FilterAmountCache& cache{wtx.m_amount_caches.at(kind)};
    const uint8_t bit{static_cast<uint8_t>(1u << filter)};
    if (cache.cached & bit) return cache.values[filter];
    const CAmount value{kind == AMOUNT_DEBIT ? wallet.GetDebit(*wtx.tx, filter) : TxGetCredit(wallet, *wtx.tx, filter)};
    cache.cached |= bit;
    cache.values[filter] = value;
    wtx.m_amount_cache_empty = false;
    return value;
}

CAmount CachedWalletTxDebit(const CWallet& wallet, const CWalletTx& wtx, isminefilter filter)
{
    if (wtx.tx->vin.empty() || (filter & ISMINE_ALL) == 0) return 0;
    return CachedWalletTxAmount(wallet, wtx, AMOUNT_DEBIT, filter & ISMINE_ALL);
}

bool IsWalletTxOutgoing(const CWallet& wallet, const CWalletTx& wtx, isminefilter filter)
{
    return CachedWalletTxDebit(wallet, wtx, filter) > 0;
}

CAmount CachedWalletTxCredit(const CWallet& wallet, const CWalletTx& wtx, isminefilter filter)
{
    if (wallet.IsImmatureCoinbaseTx(wtx) || (filter & ISMINE_ALL) == 0) return 0;
    return CachedWalletTxAmount(wallet, wtx, AMOUNT_CREDIT, filter & ISMINE_ALL);
}

CAmount CachedWalletTxImmatureCredit(const CWallet& wallet, const CWalletTx& wtx, isminefilter filter)
{
    if (!wallet.IsImmatureCoinbaseTx(wtx) || !wtx.isConfirmed()) return 0;
    return CachedWalletTxAmount(wallet, wtx, AMOUNT_IMMATURE_CREDIT, filter);
}

CAmount CachedWalletTxChange(const CWallet& wallet, const CWalletTx& wtx)
{
    if (wtx.m_change_cached) return wtx.m_change_amount;
    wtx.m_change_amount = TxGetChange(wallet, *wtx.tx);
    wtx.m_change_cached = true;
    return wtx.m_change_amount;
}

CAmount CachedTxGetAvailableCredit(const CWallet& wallet, const CWalletTx& wtx, isminefilter filter)
{
    if (wallet.IsImmatureCoinbaseTx(wtx)) return 0;
    if (filter >= 8) throw std::out_of_range("CachedTxGetAvailableCredit: filter out of range");
    // Both ownership bits together (or neither) are computed afresh: only single kinds are cached.
    const bool cacheable{(filter & ISMINE_ALL) == ISMINE_SPENDABLE || (filter & ISMINE_ALL) == ISMINE_WATCH_ONLY};
    FilterAmountCache& cache{wtx.m_amount_caches[AMOUNT_AVAILABLE_CREDIT]};
    const uint8_t bit{static_cast<uint8_t>(1u << filter)};
    if (cacheable && (cache.cached & bit)) return cache.values[filter];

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
        wtx.m_amount_cache_empty = false;
    }
    return credit;
}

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
        if (wallet.IsMineOutput(parent->tx->vout[txin.prevout.n]) != ISMINE_SPENDABLE) return false;
        if (trusted_parents.contains(parent_id)) continue;
        if (!IsWalletTxTrusted(wallet, *parent, trusted_parents)) return false;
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

BalanceTotals ComputeWalletBalance(const CWallet& wallet, int min_depth, bool avoid_reuse)
{
    BalanceTotals totals;
    const isminefilter reuse_bit{avoid_reuse ? 0 : ISMINE_USED_ADDRESS};
    LOCK(wallet.m_wallet_mutex);
    std::set<uint256> trusted_parents;
    for (const auto& [_, wtx] : wallet.mapWallet) {
        const bool trusted{IsWalletTxTrusted(wallet, wtx, trusted_parents)};
        const int depth{wallet.GetTxConfirmationDepth(wtx)};
        const CAmount spendable{CachedTxGetAvailableCredit(wallet, wtx, ISMINE_SPENDABLE | reuse_bit)};
        const CAmount watch{CachedTxGetAvailableCredit(wallet, wtx, ISMINE_WATCH_ONLY | reuse_bit)};
        if (trusted && depth >= min_depth) {
            totals.m_spendable_trusted += spendable;
            totals.m_watch_trusted += watch;
        } else if (!trusted && depth == 0 && wtx.InMempool()) {
            totals.m_spendable_pending += spendable;
            totals.m_watch_pending += watch;
        }
        totals.m_spendable_immature += CachedWalletTxImmatureCredit(wallet, wtx, ISMINE_SPENDABLE);
        totals.m_watch_immature += CachedWalletTxImmatureCredit(wallet, wtx, ISMINE_WATCH_ONLY);
    }
    return totals;
}

} // namespace wallet
