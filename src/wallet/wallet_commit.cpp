// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// A built transaction becomes part of the wallet and goes to the memory pool; unconfirmed wallet
// transactions are offered to the pool again after loading and at random times later.

#include <wallet/wallet.h>

#include <random.h>
#include <util/check.h>
#include <util/string.h>
#include <util/translation.h>
#include <wallet/context.h>
#include <wallet/db.h>

#include <stdexcept>

namespace wallet {
namespace {

//! A transaction is offered again only once it has waited this long for a block.
constexpr int64_t RESUBMIT_MIN_AGE_SECONDS{300};

} // namespace

void CWallet::CommitTransaction(CTransactionRef tx, std::map<std::string, std::string> value_map,
                                std::vector<std::pair<std::string, std::string>> order_form, bilingual_str* message)
{
    LOCK(m_wallet_mutex);
    std::string text{tx->ToString()};
    if (!text.empty() && text.back() == '\n') text.pop_back();
    WalletLogPrintf("CommitTransaction:\n%s\n", text);

    const uint256 txid{tx->GetHash().ToUint256()};
    const bool known{mapWallet.contains(txid)};
    LastWriteFailure() = 0;
    CWalletTx* wtx{AddToWallet(tx, WalletTxInactive{/*abandoned=*/false},
                               [&](CWalletTx& record, bool /*new_tx*/) {
                                   CHECK_NONFATAL(record.mapValue.empty(), "wtx.mapValue.empty()");
                                   CHECK_NONFATAL(record.vOrderForm.empty(), "wtx.vOrderForm.empty()");
                                   record.mapValue = std::move(value_map);
                                   record.vOrderForm = std::move(order_form);
                                   record.m_time_received_is_tx_time = 1;
                                   record.m_from_me = true;
                                   return true;
                               },
                               /*fFlushOnClose=*/true, /*rescanning_old_block=*/false)};
    if (!wtx) {
        // The file does not hold it (the database reads a commit of unknown outcome back before it
        // answers): neither may memory, or a later resubmission would send what the caller was told
        // failed, and a second payment would pay twice.
        if (!known) {
            ForgetTransactions({txid});
            ClearCachedAmounts();
        }
        throw std::runtime_error(WithWriteFailureCause(std::string{"CommitTransaction"} + ": Wallet db error, transaction commit failed"));
    }

    for (const CTxIn& txin : tx->vin) {
        // An input the wallet can sign for need not have a parent it holds (a key imported without
        // a rescan): there is nothing of it to refresh, and the commit goes on.
        const auto parent{mapWallet.find(txin.prevout.hash.ToUint256())};
        if (parent == mapWallet.end()) continue;
        parent->second.ResetCachedAmounts();
        NotifyTransactionChanged(parent->first, CHANGE_UPDATED);
    }

    if (!m_broadcast_transactions) return;
    std::string err_string;
    if (!SubmitTxToMempool(*wtx, err_string, /*relay=*/true)) {
        WalletLogPrintf("CommitTransaction(): Transaction cannot be broadcast immediately, %s\n", err_string);
        if (message) *message = tinyformat::formatBilingual("Transaction was not broadcast yet and is being retried: %s", err_string);
    }
}

bool CWallet::SubmitTxToMempool(CWalletTx& wtx, std::string& err_string, bool relay)
{
    if (!m_broadcast_transactions) return false;
    if (wtx.isAbandoned()) return false;
    if (wtx.tx->IsCoinBase()) return false;
    if (GetTxConfirmationDepth(wtx) != 0) return false;
    WalletLogPrintf("Submitting wtx %s to mempool for relay\n", wtx.GetHash().ToString());
    const bool accepted{chain().broadcastTransaction(wtx.tx, m_maxtxfee, relay, err_string)};
    // In the pool now, without waiting for the pool's notification.
    if (accepted && !wtx.InMempool()) wtx.m_state = WalletTxInMempool{};
    return accepted;
}

void CWallet::ResubmitWalletTransactions(bool relay, bool force)
{
    if (!m_broadcast_transactions) return;
    int submitted{0};
    {
        LOCK(m_wallet_mutex);
        const int64_t tip_received{m_tip_received_time.load()};
        // Parents before children: the order in which the wallet learnt of them.
        std::map<int64_t, CWalletTx*> candidates;
        for (auto& [txid, wtx] : mapWallet) {
            if (wtx.isAbandoned() || std::holds_alternative<WalletTxBlockConflicted>(wtx.m_state) ||
                !wtx.m_mempool_conflicts.empty() || wtx.isConfirmed()) {
                continue;
            }
            if (!force && int64_t{wtx.m_time_received} >= tip_received - (RESUBMIT_MIN_AGE_SECONDS - 1)) continue;
            candidates.try_emplace(wtx.m_order_pos, &wtx);
        }
        for (const auto& [pos, wtx] : candidates) {
            std::string unused_err;
            if (SubmitTxToMempool(*wtx, unused_err, relay)) ++submitted;
        }
    }
    if (submitted > 0) WalletLogPrintf("%s: resubmit %u unconfirmed transactions\n", "ResubmitWalletTransactions", submitted);
}

bool CWallet::ShouldResubmit() const
{
    if (!m_broadcast_transactions) return false;
    if (!chain().isReadyToBroadcast()) return false;
    // The node's clock, so that mock time moves the schedule as it moves every other node timer.
    return NodeClock::now() >= m_next_resubmit.load();
}

NodeClock::time_point CWallet::DrawNextResubmitTime()
{
    FastRandomContext rng;
    constexpr uint64_t DAY_NS{std::chrono::nanoseconds{std::chrono::hours{24}}.count()};
    // 47 bits cover a day in nanoseconds; drawing again above it keeps the delay uniform.
    uint64_t delay;
    do {
        delay = rng.RandomBits(47);
    } while (delay >= DAY_NS);
    return NodeClock::now() + std::chrono::hours{12} + std::chrono::nanoseconds{static_cast<int64_t>(delay)};
}

void CWallet::SyncWithMempoolAfterLoad()
{
    // Which of its transactions a replacement removed the wallet keeps in memory only: after a
    // restart it offers the replaced ones too. Offered before the node has read its pool file, a
    // replaced original would enter ahead of the replacement in the file, which may then not be
    // able to replace it (an input of the replacement unconfirmed since, for one) and be lost.
    if (chain().isMempoolLoaded()) {
        ResubmitWalletTransactions(/*relay=*/false, /*force=*/true);
    } else {
        m_resubmit_after_pool_load = true;
    }
    LOCK(m_wallet_mutex);
    chain().requestMempoolTransactions(*this);
}

bool CWallet::ResubmitAfterPoolLoad()
{
    if (!m_resubmit_after_pool_load.load() || !chain().isMempoolLoaded()) return false;
    if (!m_resubmit_after_pool_load.exchange(false)) return false;
    ResubmitWalletTransactions(/*relay=*/false, /*force=*/true);
    return true;
}

void ResubmitAfterPoolLoad(WalletContext& context)
{
    for (const std::shared_ptr<CWallet>& wallet : GetLoadedWallets(context)) wallet->ResubmitAfterPoolLoad();
}

void MaybeResubmitWalletTransactions(WalletContext& context)
{
    for (const std::shared_ptr<CWallet>& wallet : GetLoadedWallets(context)) {
        if (!wallet->ShouldResubmit()) continue;
        wallet->ResubmitWalletTransactions(/*relay=*/true, /*force=*/false);
        wallet->SetNextResubmitTime(CWallet::DrawNextResubmitTime());
    }
}

} // namespace wallet
