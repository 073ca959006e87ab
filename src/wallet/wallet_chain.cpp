// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Following the active chain and the memory pool: which transactions the wallet records and in
// which state, conflicts and their depth, the last processed block, and the state changes users
// ask for (abandoning, conflict questions).

#include <wallet/wallet.h>

#include <chain.h>
#include <kernel/mempool_removal_reason.h>
#include <node/blockstorage.h>
#include <primitives/block.h>
#include <util/check.h>
#include <util/overflow.h>

#include <functional>
#include <stdexcept>

namespace wallet {
namespace {

//! Blocks older than the wallet's birth by more than this cannot hold its transactions: twice the
//! two hours a block's time may run ahead of the real time.
constexpr int64_t BIRTH_TIME_MARGIN{2 * 7200};
//! The best block is written at least this often while blocks leave the wallet unchanged.
constexpr int BEST_BLOCK_SAVE_INTERVAL{144};
//! A coinbase output may be spent once it has this many blocks on top of its own, plus one.
constexpr int COINBASE_MATURITY_DEPTH{4321};

WalletTxState ToWalletTxState(const WalletTxSyncState& state)
{
    return std::visit([](const auto& s) -> WalletTxState { return s; }, state);
}

} // namespace

/** In the pool when the node says so; a record that left the pool without a block is inactive. */
static void RefreshMempoolState(CWalletTx& wtx, interfaces::Chain& chain)
{
    if (chain.isInMempool(wtx.GetHash())) {
        if (!wtx.InMempool()) wtx.m_state = WalletTxInMempool{};
    } else if (wtx.InMempool()) {
        wtx.m_state = WalletTxInactive{/*abandoned=*/false};
    }
}

bool CWallet::MarkReplaced(const uint256& original, const uint256& replacement)
{
    LOCK(m_wallet_mutex);
    // Both refusals are failed internal checks: they are reported, and the caller told.
    const auto it{mapWallet.find(original)};
    if (it == mapWallet.end()) {
        WalletLogPrintf("%s", FormatInternalBugReport("mi != mapWallet.end()", __FILE__, __LINE__, "MarkReplaced"));
        return false;
    }
    CWalletTx& wtx{it->second};
    // A transaction is replaced once: a second mark would lose the link to the first replacement.
    if (const auto replaced{wtx.mapValue.find("replaced_by_txid")}; replaced != wtx.mapValue.end()) {
        WalletLogPrintf("%s", FormatInternalBugReport("wtx.mapValue.count(\"replaced_by_txid\") == 0", __FILE__,
                                                      __LINE__, "MarkReplaced"));
        WalletLogPrintf("%s: Transaction %s was already replaced by %s\n", "MarkReplaced", original.ToString(),
                        replaced->second);
        return false;
    }
    wtx.mapValue["replaced_by_txid"] = replacement.ToString();
    // The replacement has just pushed it out of the pool.
    if (HaveChain()) RefreshMempoolState(wtx, chain());
    bool ok{true};
    {
        WalletBatch batch{GetWalletDatabase()};
        if (!batch.WriteTxRecord(wtx)) {
            WalletLogPrintf("%s: Updating batch tx %s failed\n", "MarkReplaced", original.ToString());
            ok = false;
        }
    }
    NotifyTransactionChanged(original, CHANGE_UPDATED);
    return ok;
}

bool CWallet::RecordTransactionIfRelevant(const CTransactionRef& ptx, const WalletTxSyncState& state, bool update,
                                          bool rescanning_old_block)
{
    const CTransaction& tx{*ptx};
    const uint256 txid{tx.GetHash().ToUint256()};
    if (const auto* conf{std::get_if<WalletTxConfirmed>(&state)}) {
        for (const CTxIn& txin : tx.vin) {
            // Copied first: marking conflicts does not touch the index, but the walk must not
            // depend on that.
            const std::set<uint256> spenders{GetSpenders(txin.prevout)};
            for (const uint256& other : spenders) {
                if (other == txid) continue;
                WalletLogPrintf("Transaction %s (in block %s) conflicts with wallet transaction %s (both spend %s:%i)\n",
                                txid.ToString(), conf->confirmed_block_hash.ToString(), other.ToString(),
                                txin.prevout.hash.ToString(), txin.prevout.n);
                MarkConflicted(conf->confirmed_block_hash, conf->confirmed_block_height, other);
            }
        }
    }

    if (mapWallet.contains(txid)) {
        if (!update) return false;
    } else {
        bool relevant{false};
        for (const CTxOut& out : tx.vout) {
            if (IsMineScript(out.scriptPubKey) != ISMINE_NO) {
                relevant = true;
                break;
            }
        }
        if (!relevant && !HasOwnedInput(tx)) return false;
    }

    for (const CTxOut& out : tx.vout) {
        for (ScriptPubKeyMan* spkm : GetKeyManagersForScript(out.scriptPubKey)) {
            for (UsedDestination& used : spkm->MarkUnusedAddresses(out.scriptPubKey)) {
                std::optional<bool> internal{used.internal};
                if (!internal) internal = IsInternalScriptPubKeyMan(spkm);
                if (!internal) continue;
                if (*internal) continue;
                const std::optional<AddressBookEntry> entry{LookupAddressBookEntry(used.dest, /*allow_change=*/false)};
                if (!entry || !entry->label) SetAddressBookEntry(used.dest, "", AddressPurpose::RECEIVE);
            }
        }
    }

    LastWriteFailure() = 0;
    if (!AddToWallet(ptx, ToWalletTxState(state), /*update_wtx=*/nullptr, /*fFlushOnClose=*/false, rescanning_old_block)) {
        throw std::runtime_error(WithWriteFailureCause("DB error adding transaction to wallet, write failed"));
    }
    return true;
}

bool CWallet::SyncChainTransaction(const CTransactionRef& tx, const WalletTxSyncState& state, bool update,
                                   bool rescanning_old_block)
{
    if (!RecordTransactionIfRelevant(tx, state, update, rescanning_old_block)) return false;
    // The parents' spendable amounts changed with their new spender.
    ResetSpentRecordCaches(*tx);
    return true;
}

void CWallet::FollowChain(const std::function<void()>& handle)
{
    int height_before;
    uint256 hash_before;
    {
        LOCK(m_wallet_mutex);
        // Events it missed cannot be made up for in this session: the next load scans for them.
        if (m_set_aside) return;
        height_before = m_last_block_processed_height;
        hash_before = m_last_block_processed_hash;
    }
    try {
        handle();
    } catch (const std::exception& e) {
        // The event is not delivered again, and a wallet that went on without it would stay
        // behind the chain for good. The stored best block stays where it is, so the next load
        // rescans from there and finds what this one could not record.
        {
            LOCK(m_wallet_mutex);
            m_best_block_held = true;
            // A file the wallet cannot reach is the wallet's own loss, not the node's: the node and
            // the other wallets go on, and this one keeps what it can still do (a copy, an unload).
            if (const auto lost{GetWalletDatabase().LostFileError()}; lost && lost->original == e.what()) {
                SetLastProcessedBlockInMemory(height_before, hash_before);
                SetAside(*lost);
                return;
            }
        }
        WalletLogPrintf("Error: %s; the node shuts down\n", e.what());
        chain().fatalError(Untranslated(e.what()));
    }
}

void CWallet::SetAside(const bilingual_str& why)
{
    if (m_set_aside) return;
    m_best_block_held = true;
    m_set_aside = why;
    WalletLogPrintf("The wallet no longer follows the chain: %s\n", why.original);
}

bool CWallet::SetAsideIfFileDeleted()
{
    // Asked by the periodic flush, which does not wait for a wallet busy with a command.
    TRY_LOCK(m_wallet_mutex, locked);
    if (!locked) return false;
    if (!m_set_aside && GetWalletDatabase().OpenFileDeleted()) SetAside(WalletFileDeletedError(GetWalletDatabase().FilePath()));
    return m_set_aside.has_value();
}

void CWallet::transactionAddedToMempool(const CTransactionRef& tx)
{
    FollowChain([&] { SyncAddedToMempool(tx); });
}

void CWallet::SyncAddedToMempool(const CTransactionRef& tx)
{
    LOCK(m_wallet_mutex);
    // The pool announces its transactions one by one: each is one commit of its own.
    WriteChainChanges([&]() EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex) { SyncChainTransaction(tx, WalletTxInMempool{}); });
    const uint256 txid{tx->GetHash().ToUint256()};
    if (const auto it{mapWallet.find(txid)}; it != mapWallet.end()) RefreshMempoolState(it->second, chain());
    // Wallet transactions spending what this one spends cannot enter the pool while it is there.
    for (const CTxIn& txin : tx->vin) {
        for (const uint256& other : GetSpenders(txin.prevout)) {
            if (other == txid) continue;
            PropagateTxState(nullptr, other, [&tx](CWalletTx& wtx) {
                wtx.m_mempool_conflicts.insert(tx->GetHash());
                return TxUpdateResult::TX_UPDATE_CHANGED;
            });
        }
    }
}

void CWallet::transactionRemovedFromMempool(const CTransactionRef& tx, MemPoolRemovalReason reason)
{
    FollowChain([&] { SyncRemovedFromMempool(tx, reason); });
}

void CWallet::SyncRemovedFromMempool(const CTransactionRef& tx, MemPoolRemovalReason reason)
{
    LOCK(m_wallet_mutex);
    const uint256 txid{tx->GetHash().ToUint256()};
    if (const auto it{mapWallet.find(txid)}; it != mapWallet.end()) RefreshMempoolState(it->second, chain());
    if (reason == MemPoolRemovalReason::CONFLICT) {
        // A block spent its inputs otherwise; the block's own notification marks the conflict.
        SyncChainTransaction(tx, WalletTxInactive{/*abandoned=*/false});
    }
    for (const CTxIn& txin : tx->vin) {
        for (const uint256& spender : GetSpenders(txin.prevout)) {
            PropagateTxState(nullptr, spender, [&tx](CWalletTx& wtx) {
                return wtx.m_mempool_conflicts.erase(tx->GetHash()) ? TxUpdateResult::TX_UPDATE_CHANGED
                                                                     : TxUpdateResult::TX_UPDATE_NONE;
            });
        }
    }
}

void CWallet::blockAttached(ChainstateRole role, const interfaces::BlockInfo& block)
{
    FollowChain([&] { SyncBlockAttached(role, block); });
}

void CWallet::SyncBlockAttached(ChainstateRole role, const interfaces::BlockInfo& block)
{
    assert(block.data);
    LOCK(m_wallet_mutex);
    if (role == ChainstateRole::BACKGROUND) {
        // History below a snapshot being validated: the wallet saw those blocks' effects already.
        m_assumed_valid_height = block.height;
        return;
    }
    if (role == ChainstateRole::NORMAL) {
        m_assumed_valid_height = -1;
    } else if (m_assumed_valid_height == -1) {
        m_assumed_valid_height = 0;
    }
    // Conflict depths computed while syncing this block count from it.
    SetLastProcessedBlockInMemory(block.height, block.hash);
    // Key creation times come from the file: a forged one must not take the margin past the range.
    if (static_cast<int64_t>(block.chain_time_max) < SubtractSaturating(GetBirthTime(), BIRTH_TIME_MARGIN)) return;

    WriteChainChanges([&]() EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex) {
        bool changed{false};
        for (size_t i{0}; i < block.data->vtx.size(); ++i) {
            const CTransactionRef& tx{block.data->vtx[i]};
            changed |= SyncChainTransaction(tx, WalletTxConfirmed{block.hash, block.height, static_cast<int>(i)});
            SyncRemovedFromMempool(tx, MemPoolRemovalReason::BLOCK);
        }
        if (changed || block.height % BEST_BLOCK_SAVE_INTERVAL == 0) {
            SaveBestBlockLocator();
            GetWalletDatabase().BumpUpdateCounter();
        }
    });
}

void CWallet::WriteChainChanges(const std::function<void()>& apply)
{
    // Records and locator of one block (or the records of one pool transaction) reach the file
    // together or not at all, at the cost of one commit instead of one per record.
    const unsigned int updates_before{GetWalletDatabase().m_update_counter.load()};
    // A refusal this thread met before (another block's) is not this commit's to name.
    LastWriteFailure() = 0;
    {
        SharedWalletTxn txn{GetWalletDatabase(), /*flush_on_close=*/false};
        // Without a transaction every record is written on its own, as outside a block.
        try {
            apply();
        } catch (...) {
            // The transaction goes back with everything written before the failure.
            if (txn.IsOpen()) m_best_block_held = true;
            throw;
        }
        if (txn.IsOpen() && !txn.Commit()) {
            // Memory keeps the changes, the file has none of them: a later locator would skip them
            // for good at the next start.
            m_best_block_held = true;
            WalletLogPrintf("%s: commit failed, the stored best block stays where it is\n", "WriteChainChanges");
            // Refused because the file was deleted meanwhile: the wallet's loss, said as such.
            if (GetWalletDatabase().OpenFileDeleted()) {
                throw std::runtime_error(WalletFileDeletedError(GetWalletDatabase().FilePath()).original);
            }
            throw std::runtime_error(WithWriteFailureCause("DB error adding transaction to wallet, write failed"));
        }
    }
    // What a block changed is flushed as the locator's own batch would flush it outside a transaction.
    if (GetWalletDatabase().m_update_counter.load() != updates_before) {
        const WalletBatch flushed_on_close{GetWalletDatabase()};
    }
}

void CWallet::blockDisconnected(const interfaces::BlockInfo& block)
{
    FollowChain([&] { SyncBlockDisconnected(block); });
}

void CWallet::SyncBlockDisconnected(const interfaces::BlockInfo& block)
{
    assert(block.data);
    LOCK(m_wallet_mutex);
    const int disconnected_height{block.height};
    WriteChainChanges([&]() EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex) {
        for (size_t i{0}; i < block.data->vtx.size(); ++i) {
            const CTransactionRef& tx{block.data->vtx[i]};
            // A coinbase cannot come back into the pool; it is abandoned with the block.
            SyncChainTransaction(tx, WalletTxInactive{/*abandoned=*/i == 0});
            for (const CTxIn& txin : tx->vin) {
                for (const uint256& spender : GetSpenders(txin.prevout)) {
                    const auto it{mapWallet.find(spender)};
                    if (it == mapWallet.end() || !std::holds_alternative<WalletTxBlockConflicted>(it->second.m_state)) continue;
                    PropagateTxState(spender, [disconnected_height](CWalletTx& wtx) {
                        const auto* conflicted{std::get_if<WalletTxBlockConflicted>(&wtx.m_state)};
                        if (!conflicted || conflicted->conflicting_block_height < disconnected_height) {
                            return TxUpdateResult::TX_UPDATE_NONE;
                        }
                        wtx.m_state = WalletTxInactive{/*abandoned=*/false};
                        return TxUpdateResult::TX_UPDATE_CHANGED;
                    });
                }
            }
        }
        CHECK_NONFATAL(block.prev_hash);
        SetLastProcessedBlock(block.height - 1, *block.prev_hash);
    });
}

void CWallet::tipUpdated() { m_tip_received_time = NodeTimeSeconds(); }

void CWallet::MarkConflicted(const uint256& block_hash, int conflicting_height, const uint256& txid)
{
    LOCK(m_wallet_mutex);
    if (m_last_block_processed_height < 0 || conflicting_height < 0) return;
    const int conflictconfirms{-(m_last_block_processed_height - conflicting_height + 1)};
    // A conflicting block above the last processed one has not been applied yet.
    if (conflictconfirms >= 0) return;
    PropagateTxState(txid, [&](CWalletTx& wtx) EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex) {
        if (conflictconfirms >= GetTxConfirmationDepth(wtx)) return TxUpdateResult::TX_UPDATE_NONE;
        wtx.m_state = WalletTxBlockConflicted{block_hash, conflicting_height};
        return TxUpdateResult::TX_UPDATE_CHANGED;
    });
}

void CWallet::PropagateTxState(const uint256& txid, const std::function<TxUpdateResult(CWalletTx&)>& rule)
{
    WalletBatch batch{GetWalletDatabase(), /*flush_on_close=*/false};
    PropagateTxState(&batch, txid, rule);
}

void CWallet::SetLastProcessedBlock(int height, const uint256& hash)
{
    SetLastProcessedBlockInMemory(height, hash);
    SaveBestBlockLocator();
    GetWalletDatabase().BumpUpdateCounter();
}

void CWallet::SaveBestBlockLocator()
{
    if (m_best_block_held || m_last_block_processed_hash.IsNull() || !m_chain) return;
    CBlockLocator locator;
    if (!m_chain->findBlock(m_last_block_processed_hash, interfaces::FoundBlock().locator(locator)) || locator.vHave.empty()) return;
    try {
        WalletBatch batch{GetWalletDatabase()};
        // An older stored best block costs the next load a longer scan, nothing more.
        if (!batch.WriteBestBlockLocator(locator)) WalletLogPrintf("Unable to store the best block\n");
    } catch (const std::exception& e) {
        // A database that cannot give a batch (its file refused at the open) keeps the locator
        // it has; at shutdown the unload goes on without it.
        WalletLogPrintf("Unable to store the best block: %s\n", e.what());
    }
}

bool CWallet::BackupToFile(const std::string& destination, bilingual_str& error)
{
    {
        LOCK(m_wallet_mutex);
        SaveBestBlockLocator();
    }
    // A cause noted by an earlier copy on this thread is not this one's.
    (void)TakeBackupFailure();
    if (GetWalletDatabase().Backup(destination)) return true;
    error = BackupFailureText(GetWalletDatabase());
    return false;
}

uint256 CWallet::GetLastBlockHash() const
{
    assert(m_last_block_processed_height >= 0);
    return m_last_block_processed_hash;
}

int CWallet::BlocksUntilCoinbaseMature(const CWalletTx& wtx) const
{
    if (!wtx.tx->IsCoinBase()) return 0;
    const int chain_depth{GetTxConfirmationDepth(wtx)};
    assert(chain_depth >= 0);
    return std::max(0, COINBASE_MATURITY_DEPTH - chain_depth);
}

bool CWallet::IsConfirmationAssumed(const CWalletTx& wtx) const
{
    const auto* conf{std::get_if<WalletTxConfirmed>(&wtx.m_state)};
    return m_assumed_valid_height != -1 && conf && m_assumed_valid_height < conf->confirmed_block_height;
}

void CWallet::WaitUntilChainNotificationsProcessed()
{
    const uint256 last{WITH_LOCK(m_wallet_mutex, return m_last_block_processed_hash)};
    chain().waitForNotificationsIfTipChanged(last);
}

// ---------------------------------------------------------------------------------------------
// State changes on request

bool CWallet::AbandonTransactionById(const uint256& txid)
{
    LOCK(m_wallet_mutex);
    const auto it{mapWallet.find(txid)};
    Assert(it != mapWallet.end());
    return AbandonTransaction(txid);
}

bool CWallet::CanAbandonTransaction(const uint256& txid) const
{
    LOCK(m_wallet_mutex);
    const auto it{mapWallet.find(txid)};
    return it != mapWallet.end() && !it->second.isAbandoned() && GetTxConfirmationDepth(it->second) == 0 &&
           !it->second.InMempool();
}

bool CWallet::IsOutPointSpent(const COutPoint& outpoint) const
{
    const auto range{m_tx_spends.equal_range(outpoint)};
    for (auto it = range.first; it != range.second; ++it) {
        const auto wtx{mapWallet.find(it->second)};
        if (wtx == mapWallet.end()) continue;
        if (wtx->second.isAbandoned() || std::holds_alternative<WalletTxBlockConflicted>(wtx->second.m_state) ||
            !wtx->second.m_mempool_conflicts.empty()) {
            continue;
        }
        return true;
    }
    return false;
}

bool CWallet::HasSpentOutput(const CTransaction& tx) const
{
    for (uint32_t n{0}; n < tx.vout.size(); ++n) {
        if (IsOutPointSpent(COutPoint{tx.GetHash(), n})) return true;
    }
    return false;
}

std::set<uint256> CWallet::GetConflictingTxids(const uint256& txid) const
{
    std::set<uint256> result;
    const auto it{mapWallet.find(txid)};
    if (it == mapWallet.end()) return result;
    for (const CTxIn& txin : it->second.tx->vin) {
        if (m_tx_spends.count(txin.prevout) <= 1) continue;
        const auto range{m_tx_spends.equal_range(txin.prevout)};
        for (auto sp = range.first; sp != range.second; ++sp) result.insert(sp->second);
    }
    return result;
}

std::set<uint256> CWallet::ListRecordConflicts(const CWalletTx& wtx) const
{
    std::set<uint256> result{GetConflictingTxids(wtx.GetHash().ToUint256())};
    result.erase(wtx.GetHash().ToUint256());
    return result;
}

} // namespace wallet
