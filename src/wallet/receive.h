// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_RECEIVE_H
#define VESSARO_WALLET_RECEIVE_H

#include <addresstype.h>
#include <consensus/amount.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <uint256.h>
#include <wallet/transaction.h>
#include <wallet/wallet.h>

#include <list>
#include <map>
#include <set>

namespace wallet {

/** Filter bit that lets the available credit count outputs to destinations already spent from. */
constexpr OwnershipFilter ISMINE_USED_ADDRESS{4};

OwnershipType InputGetOwnership(const CWallet& wallet, const CTxIn& txin) EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex);
bool TxAllInputsOwned(const CWallet& wallet, const CTransaction& tx, OwnershipFilter filter);

CAmount OutputGetCredit(const CWallet& wallet, const CTxOut& txout, OwnershipFilter filter);
CAmount TxGetCredit(const CWallet& wallet, const CTransaction& tx, OwnershipFilter filter);

/** An owned script with no destination, or whose destination has no labelled address book entry. */
bool ScriptCountsAsChange(const CWallet& wallet, const CScript& script) EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex);
bool OutputCountsAsChange(const CWallet& wallet, const CTxOut& txout) EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex);
CAmount OutputGetChange(const CWallet& wallet, const CTxOut& txout) EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex);
CAmount TxGetChange(const CWallet& wallet, const CTransaction& tx);

CAmount CachedWalletTxAmount(const CWallet& wallet, const CWalletTx& wtx, WalletTxAmountKind kind,
                             OwnershipFilter filter) EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex);
CAmount CachedWalletTxDebit(const CWallet& wallet, const CWalletTx& wtx, OwnershipFilter filter)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex);
/** The wallet paid into the transaction. */
bool IsWalletTxOutgoing(const CWallet& wallet, const CWalletTx& wtx, OwnershipFilter filter)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex);
CAmount CachedWalletTxCredit(const CWallet& wallet, const CWalletTx& wtx, OwnershipFilter filter)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex);
CAmount CachedWalletTxImmatureCredit(const CWallet& wallet, const CWalletTx& wtx, OwnershipFilter filter)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex);
CAmount CachedWalletTxChange(const CWallet& wallet, const CWalletTx& wtx) EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex);
CAmount CachedTxGetAvailableCredit(const CWallet& wallet, const CWalletTx& wtx, OwnershipFilter filter)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex);

/** Whether an unconfirmed transaction can be counted on; `trusted_parents` collects the parents
 *  proven trusted and is shared by the queries of one computation. */
bool IsWalletTxTrusted(const CWallet& wallet, const CWalletTx& wtx, std::set<uint256>& trusted_parents)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex);
bool IsWalletTxTrusted(const CWallet& wallet, const CWalletTx& wtx);

struct BalanceTotals {
    CAmount m_spendable_trusted{0};
    CAmount m_spendable_pending{0};
    CAmount m_spendable_immature{0};
    CAmount m_watch_trusted{0};
    CAmount m_watch_pending{0};
    CAmount m_watch_immature{0};
};
BalanceTotals ComputeWalletBalance(const CWallet& wallet, int min_depth = 0, bool avoid_reuse = true);

// ---- Transaction amounts, minimum-depth balance and address groupings ----------------------------

/** One output as the transaction history lists it. */
struct TxOutputEntry {
    OutputDestination destination;
    CAmount amount{0};
    int output_index{0};
};

/** Splits a wallet transaction into received and sent entries, in output order, with the fee the
 *  wallet paid (0 unless it paid into the transaction). Without `include_change` change is left
 *  out of a payment's entries. */
void GetWalletTxAmounts(const CWallet& wallet, const CWalletTx& wtx, std::list<TxOutputEntry>& received,
                        std::list<TxOutputEntry>& sent, CAmount& fee, OwnershipFilter filter, bool include_change);

/** Credits minus debits over every transaction final for the next block; only incoming outputs
 *  need `min_depth` confirmations. May be negative. */
CAmount GetMinDepthBalance(const CWallet& wallet, OwnershipFilter filter, int min_depth);

/** The unspent amount per destination of the wallet's trusted transactions; spent-out destinations
 *  are listed with 0. */
std::map<OutputDestination, CAmount> ComputeAddressBalances(const CWallet& wallet);

/** The destinations of the candidate groups, partitioned so that two destinations share a group
 *  exactly when a chain of candidates, each sharing a member with the next, links them. */
std::set<std::set<OutputDestination>> MergeDestinationGroups(const std::set<std::set<OutputDestination>>& candidates);

/** The wallet's destinations, partitioned by having been spent together (the inputs of one
 *  transaction with its change). */
std::set<std::set<OutputDestination>> ComputeAddressGroupings(const CWallet& wallet)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex);

} // namespace wallet

#endif // VESSARO_WALLET_RECEIVE_H
