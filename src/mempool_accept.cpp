// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <mempool_accept.h>

#include <chain.h>
#include <chainparams.h>
#include <coins.h>
#include <consensus/consensus.h>
#include <consensus/tx_verify.h>
#include <kernel/cs_main.h>
#include <logging.h>
#include <policy/coin_age_priority.h>
#include <policy/ephemeral_policy.h>
#include <policy/rbf.h>
#include <policy/settings.h>
#include <policy/truc_policy.h>
#include <script/interpreter.h>
#include <script/sighash.h>
#include <stats/stats.h>
#include <tinyformat.h>
#include <txmempool.h>
#include <util/check.h>
#include <util/moneystr.h>
#include <util/overflow.h>
#include <util/time.h>
#include <validationinterface.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <unordered_set>

namespace {
/** Every standard script rule. */
constexpr uint32_t STANDARD_SCRIPT_VERIFY_FLAGS{0x3fffdf};
/** The rules every block enforces. */
constexpr uint32_t MANDATORY_SCRIPT_VERIFY_FLAGS{0x2e1e15};
/** Signatures may use the unified signature-hash type. */
constexpr uint32_t SCRIPT_VERIFY_UNIFIED_SIGHASH{0x400000};
// Ceiling for the whole transaction's signature-operation cost as TransactionSigOpCost returns it.
// PreChecks compares with a strict greater-than, so a cost of exactly 16000 passes and 16001 is
// refused unless the reason is waived.
constexpr int64_t MAX_STANDARD_TX_SIGOPS_COST{16000};
// Used twice in the carve-out retry of PreChecks: as the largest virtual size a transaction may
// have to qualify, and as the extra descendant room the retry grants. The two must stay equal, or
// a qualifying transaction could still fail for lack of room.
constexpr int64_t EXTRA_DESCENDANT_TX_SIZE_LIMIT{10000};

/** Rejects with the result unless the reason is waived. */
bool RejectUnlessIgnored(TxValidationResult result, const std::string& reason, const std::string& debug,
                         const IgnoreRejectsType& ignore_rejects, TxValidationState& state)
{
    // A waived reason leaves the state untouched, so the caller carries on with a state that is
    // still valid. Callers put this call last in an && chain, which means it runs only once the
    // rule is already known to be broken.
    if (ignore_rejects.contains(reason)) return false;
    state.Invalid(result, reason, debug);
    return true;
}

/** The arguments of one acceptance run. */
struct ATMPArgs {
    // The references are borrowed: the chain parameters, the waiver set and the uncache list
    // belong to the caller and must outlive the run. The uncache list is an output that PreChecks
    // and AcceptPackage append to, and the outermost functions read it after the run.
    const CChainParams& m_chain_params;
    const int64_t m_arrival_time;
    const IgnoreRejectsType& m_ignore_rejects;
    std::vector<COutPoint>& m_uncache_list;
    const bool m_test_only;
    const bool m_replacement_allowed;
    const bool m_sibling_eviction_allowed;
    // Set while a transaction is handled as part of a package submission. It makes
    // AcceptSingleTransaction leave out the pool trimming, which AcceptPackage does once at the
    // end, and it is passed on in the notification.
    const bool m_in_package;
    // When set, PreChecks skips the per-transaction call of CheckMinimumFeeRates and
    // ValidateTransactionGroup tests the summed fee and size instead. It also decides whether
    // results report the package fee rate or each transaction's own.
    const bool m_use_group_feerate;
    const std::optional<CFeeRate> m_max_feerate;
    // Governs both relaxations of the chain limits in PreChecks: the extra room given when exactly
    // one pool transaction is replaced, and the second attempt with a slightly larger descendant
    // limit.
    const bool m_carveout_allowed;
    /** Entry times of some transactions of a package; the others enter at `m_arrival_time`. */
    const PackageEntryTimes* m_entry_times{nullptr};

    int64_t EntryTime(const Txid& txid) const
    {
        // For example, with a map that holds only transaction A at time 500 and an arrival time of
        // 900, A enters at 500 and its package mate B at 900. Without a map everything enters at
        // the arrival time.
        if (m_entry_times) {
            if (const auto it = m_entry_times->find(txid); it != m_entry_times->end()) return it->second;
        }
        return m_arrival_time;
    }

    static ATMPArgs SingleAccept(const CChainParams& params, int64_t time, const IgnoreRejectsType& ignore,
                                 std::vector<COutPoint>& uncache, bool test)
    {
        // The values are positional and follow the declaration order of the members, so adding or
        // moving a member means changing all four factories. Here the five flags after the uncache
        // list read: test as given, replacement yes, sibling eviction yes, in package no, group
        // fee rate no.
        return {params, time, ignore, uncache, test, true, true, false, false, std::nullopt, true};
    }
    static ATMPArgs PackageTestAccept(const CChainParams& params, int64_t time, const IgnoreRejectsType& ignore,
                                      std::vector<COutPoint>& uncache)
    {
        // A trial of a group allows no replacement, so one conflict with the pool fails it, and
        // each transaction has to meet the fee floors by itself because the group fee rate is off.
        return {params, time, ignore, uncache, true, false, false, false, false, std::nullopt, false};
    }
    static ATMPArgs PackageChildWithParents(const CChainParams& params, int64_t time, const IgnoreRejectsType& ignore,
                                            std::vector<COutPoint>& uncache, const std::optional<CFeeRate>& max_feerate)
    {
        return {params, time, ignore, uncache, false, true, false, true, true, max_feerate, false};
    }
    static ATMPArgs SingleInPackageAccept(const ATMPArgs& package_args, const IgnoreRejectsType& empty)
    {
        // Turns package arguments into those for trying one member alone. Sibling eviction is
        // switched on and the group fee rate off, so the member has to pay for itself, while the
        // uncache list and the entry times stay shared with the package run.
        return {package_args.m_chain_params, package_args.m_arrival_time, empty, package_args.m_uncache_list,
                package_args.m_test_only, true, true, true, false, package_args.m_max_feerate, false,
                package_args.m_entry_times};
    }
};

/** The per-transaction state of a run. */
struct Workspace {
    // Keeps references to the caller's pointer and to the txid inside the transaction, not copies.
    // The vector or variable that holds the pointer must therefore stay alive and unchanged while
    // the workspace is used.
    explicit Workspace(const CTransactionRef& ptx) : m_ptx{ptx}, m_txid{ptx->GetHash()} {}
    // Pool transactions that have to leave, by txid. The flag is true when the new transaction
    // spends the same outpoint, and false when the conflict comes from script reuse or sibling
    // eviction. Only conflicts with a false flag may be dropped again later in PreChecks.
    ConflictMap m_conflict_map;
    // The same conflicts as pool iterators, filled from the map near the end of PreChecks. Whoever
    // adds or erases a conflict after that point has to change both containers, since the
    // replacement checks work from this one and the ancestor check from the map.
    CTxMemPool::setEntries m_iters_conflicting;
    CTxMemPool::setEntries m_mempool_ancestors;
    CTxMemPool::txiter m_staged_entry;
    bool m_evicts_sibling{false};
    int64_t m_virtual_size{0};
    CAmount m_base_fee{0};
    //! Exact: the base fee plus fee deltas that may lie anywhere in the 64-bit range.
    FeeTotal m_modified_fee{0};
    CFeeRate m_group_feerate{0};
    const CTransactionRef& m_ptx;
    const Txid& m_txid;
    TxValidationState m_validation_state;
    // Shared by the two script passes: PolicyScriptChecks fills it and ConsensusScriptChecks takes
    // the signature hashes from it, so the second pass need not compute them again.
    PrecomputedTransactionData m_precomputed;
};

// Runs one acceptance attempt. PreChecks fills a Workspace and stages the new entry, the
// replacement checks stage what has to go, the script checks follow, and FinalizeSubpackage
// applies the staged changes to the pool. Until then the pool's contents are unchanged, so an
// attempt can be given up at any check. State shared by the steps sits in m_subpackage and m_view,
// and ResetSubpackageState must clear both before the same object tries another attempt.
class MemPoolAccept
{
public:
    MemPoolAccept(CTxMemPool& mempool, MempoolChainContext& chain)
        : m_pool{mempool}, m_view{&m_empty_view}, m_mempool_view{&chain.CoinsTip(), m_pool}, m_active_chainstate{chain}
    {
    }

    MempoolAcceptResult AcceptSingleTransaction(const CTransactionRef& ptx, ATMPArgs& args) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    PackageMempoolAcceptResult AcceptPackage(const Package& package, ATMPArgs& args) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    PackageMempoolAcceptResult ValidateTransactionGroup(const std::vector<CTransactionRef>& txns, ATMPArgs& args)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    void ResetSubpackageState() EXCLUSIVE_LOCKS_REQUIRED(cs_main, m_pool.cs);
    void ResetSubpackageStateLocked() EXCLUSIVE_LOCKS_REQUIRED(cs_main)
    {
        LOCK(m_pool.cs);
        ResetSubpackageState();
    }

private:
    bool PreChecks(ATMPArgs& args, Workspace& ws) EXCLUSIVE_LOCKS_REQUIRED(cs_main, m_pool.cs);
    bool ReplacementChecks(Workspace& ws, const IgnoreRejectsType& ignore) EXCLUSIVE_LOCKS_REQUIRED(cs_main, m_pool.cs);
    bool PackageMempoolChecks(const ATMPArgs& args, const std::vector<CTransactionRef>& txns, std::vector<Workspace>& workspaces,
                              int64_t total_vsize, PackageValidationState& package_state)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main, m_pool.cs);
    bool PolicyScriptChecks(const ATMPArgs& args, Workspace& ws) EXCLUSIVE_LOCKS_REQUIRED(cs_main, m_pool.cs);
    bool ConsensusScriptChecks(const ATMPArgs& args, Workspace& ws) EXCLUSIVE_LOCKS_REQUIRED(cs_main, m_pool.cs);
    /** The script flags of the consensus pass. */
    uint32_t ConsensusPassFlags() const;
    void FinalizeSubpackage(const ATMPArgs& args) EXCLUSIVE_LOCKS_REQUIRED(cs_main, m_pool.cs);
    bool SubmitPackage(const ATMPArgs& args, std::vector<Workspace>& workspaces, PackageValidationState& package_state,
                       std::map<Wtxid, MempoolAcceptResult>& results) EXCLUSIVE_LOCKS_REQUIRED(cs_main, m_pool.cs);
    bool CheckMinimumFeeRates(int64_t vsize, FeeTotal fee, TxValidationState& state, const IgnoreRejectsType& ignore)
        EXCLUSIVE_LOCKS_REQUIRED(m_pool.cs);
    PackageMempoolAcceptResult ValidateSubpackage(const std::vector<CTransactionRef>& subpackage, ATMPArgs& args)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main, m_pool.cs);
    void NotifyAdded(const ATMPArgs& args, const Workspace& ws) EXCLUSIVE_LOCKS_REQUIRED(cs_main, m_pool.cs);
    CTxMemPool::StagedChanges& Changes() EXCLUSIVE_LOCKS_REQUIRED(m_pool.cs)
    {
        // The change set is obtained on first use and lives until FinalizeSubpackage or a reset
        // drops it. A call after that starts a new, empty set, which SubmitPackage relies on when
        // it has to take failed transactions out again.
        if (!m_subpackage.m_staged) m_subpackage.m_staged = m_pool.GetChangeSet();
        return *m_subpackage.m_staged;
    }

    CTxMemPool& m_pool;
    // Holds the coins of the transactions under test. Its base is the empty view except for the
    // short stretches that load coins, so later lookups are answered from what was loaded and
    // cannot reach the database or the pool by accident.
    CCoinsViewCache m_view;
    CCoinsViewMemPool m_mempool_view;
    CCoinsView m_empty_view;
    MempoolChainContext& m_active_chainstate;

    // Totals and staged changes of one attempt. The conflict sums are only ever added to, so an
    // attempt that started from the leftovers of an earlier one would demand too much from a
    // replacement.
    struct SubpackageProgress {
        FeeTotal m_group_modified_fee{0};
        int64_t m_group_vsize{0};
        bool m_has_conflicts{false};
        std::list<CTransactionRef> m_replaced;
        std::unique_ptr<CTxMemPool::StagedChanges> m_staged;
        //! Exact, so that what a replacement must pay does not depend on the order of the replaced.
        FeeTotal m_conflict_fee{0};
        size_t m_conflict_vsize{0};
    };
    SubpackageProgress m_subpackage;
};

// Tests a fee against the pool's rolling minimum and then against the static relay minimum. It
// serves single transactions as well as package totals. Both failures use TX_FEE_RECONSIDERABLE,
// which tells AcceptPackage that the transaction may still pass together with a child that pays
// for it.
bool MemPoolAccept::CheckMinimumFeeRates(int64_t vsize, FeeTotal fee, TxValidationState& state, const IgnoreRejectsType& ignore)
{
    AssertLockHeld(m_pool.cs);
    const CAmount mempool_required = m_pool.GetRollingMinFee().FeeForSize(static_cast<uint32_t>(vsize));
    // A rolling minimum of zero means this floor is inactive, and even a negative modified fee
    // then goes on to the relay check. The comparison uses the exact fee; the clamped value only
    // appears in the message.
    if (mempool_required > 0 && fee < mempool_required && !ignore.contains("mempool min fee not met")) {
        return state.Invalid(TxValidationResult::TX_FEE_RECONSIDERABLE, "mempool min fee not met",
                             tinyformat::formatString("%d < %d", ClampFeeTotal(fee), mempool_required));
    }
    const CAmount relay_required = m_pool.m_opts.min_relay_fee_rate.FeeForSize(static_cast<uint32_t>(vsize));
    if (fee < relay_required && !ignore.contains("min relay fee not met")) {
        return state.Invalid(TxValidationResult::TX_FEE_RECONSIDERABLE, "min relay fee not met",
                             tinyformat::formatString("%d < %d", ClampFeeTotal(fee), relay_required));
    }
    return true;
}

// Does the checks that need no script execution, in an order where later steps rely on earlier
// ones: conflicts by input first, then loading the coins, then everything that reads those coins,
// and only then staging the entry, which supplies the virtual size and modified fee for the fee
// and chain checks. On success the workspace holds the staged entry, the fees, the conflicts and
// the ancestors.
bool MemPoolAccept::PreChecks(ATMPArgs& args, Workspace& ws)
{
    AssertLockHeld(cs_main);
    AssertLockHeld(m_pool.cs);
    const CTransactionRef& ptx = ws.m_ptx;
    const CTransaction& tx = *ptx;
    const Txid& hash = ws.m_txid;
    const IgnoreRejectsType& ignore = args.m_ignore_rejects;
    const kernel::MemPoolOptions& opts = m_pool.m_opts;
    TxValidationState& state = ws.m_validation_state;

    if (!CheckTransactionContextFree(tx, state)) return false;
    if (tx.IsCoinBase()) return state.Invalid(TxValidationResult::TX_CONSENSUS, "coinbase");
    if (tx.version == TRUC_TX_VERSION && opts.truc_policy == TrucPolicy::REJECT) {
        return state.Invalid(TxValidationResult::TX_POLICY_NONSTANDARD, "version");
    }
    std::string reason;
    if (opts.standard_only && !CheckTransactionStandard(tx, opts, reason, ignore)) {
        return state.Invalid(TxValidationResult::TX_POLICY_NONSTANDARD, reason);
    }
    // The size is measured without witness data. A 64-byte serialization is as long as an inner
    // node of the Merkle tree, which is two 32-byte hashes, and could be taken for one. With this
    // limit 64 bytes are refused and 65 pass.
    if (SerializedTransactionSize(tx, false) < 65 &&
        RejectUnlessIgnored(TxValidationResult::TX_POLICY_NONSTANDARD, "tx-size-small", "", ignore, state)) {
        return false;
    }
    const IndexedChain& chain = m_active_chainstate.ActiveChain();
    CBlockIndex* tip = chain.Tip();
    if (!tip) AssertionFailure(__FILE__, __LINE__, __func__, "m_active_chainstate.m_chain.Tip()");
    // Finality is judged for the next block, the first one that could hold the transaction, and
    // time locks are compared with the median time past of the tip. With the tip at height 100, a
    // lock is tested against height 101.
    if (!IsTransactionFinal(tx, tip->nHeight + 1, tip->MedianTimePast()) &&
        RejectUnlessIgnored(TxValidationResult::TX_SPEND_PREMATURE, "non-final", "", ignore, state)) {
        return false;
    }
    // A wtxid commits to the txid: a pool entry with this wtxid is the entry with this txid, so
    // one lookup answers both questions.
    if (const CTxMemPoolEntry* same_txid = m_pool.GetEntry(hash)) {
        if (same_txid->GetTx().GetWitnessTxid() == tx.GetWitnessTxid()) {
            return state.Invalid(TxValidationResult::TX_CONFLICT, "txn-already-in-mempool");
        }
        return state.Invalid(TxValidationResult::TX_CONFLICT, "txn-same-nonwitness-data-in-mempool");
    }

    const bool spk_reuse_mode = g_spk_reuse_conflicts != 0 && !ignore.contains("txn-spk-reused");
    std::map<SpkHash, uint32_t> spk_flags;

    // Finds pool transactions that spend the same outpoints. This loop has to run before the
    // script-reuse code, because emplace keeps an existing element: a conflict recorded here as
    // true stays true even if the same transaction also reuses a script.
    for (const CTxIn& txin : tx.vin) {
        const CTransaction* spender = m_pool.GetSpenderOfOutpoint(txin.prevout);
        if (!spender) continue;
        if (!args.m_replacement_allowed) {
            return state.Invalid(TxValidationResult::TX_POLICY_MEMPOOL, "bip125-replacement-disallowed");
        }
        // One pool transaction may spend several of the same outpoints. It needs to pass the
        // replaceability test once only.
        if (ws.m_conflict_map.contains(spender->GetHash())) continue;
        // Under ALWAYS the signal is not looked at. Under OPTIN the spender must signal or be a
        // TRUC transaction, and under another policy a conflict is refused outright, unless the
        // reason is waived.
        if (opts.rbf_policy != ReplacementPolicy::ALWAYS && !ignore.contains("txn-mempool-conflict")) {
            const bool replaceable = opts.rbf_policy == ReplacementPolicy::OPTIN &&
                                     (SignalsOptInReplacement(*spender) || spender->version == TRUC_TX_VERSION);
            if (!replaceable) return state.Invalid(TxValidationResult::TX_POLICY_MEMPOOL, "txn-mempool-conflict");
        }
        ws.m_conflict_map.emplace(spender->GetHash(), true);
    }

    // Looks at the output scripts. Pool transactions that GetSpkUsers reports for the same script,
    // in either role, become indirect conflicts. The flag is set after the lookup, so the first
    // output with a script passes and a second one with the same script counts as a twin.
    if (spk_reuse_mode) {
        for (const CTxOut& out : tx.vout) {
            const SpkHash key = ComputeSpkHash(out.scriptPubKey);
            const auto [payer, user] = m_pool.GetSpkUsers(key);
            if (payer) ws.m_conflict_map.emplace(payer->GetHash(), false);
            if (user) ws.m_conflict_map.emplace(user->GetHash(), false);
            if (spk_flags.contains(key) &&
                RejectUnlessIgnored(TxValidationResult::TX_POLICY_MEMPOOL, "txn-spk-reused-twinoutputs", "", ignore, state)) {
                return false;
            }
            spk_flags[key] |= SPK_USE_PAID;
        }
    }

    CCoinsViewCache& coins_cache = m_active_chainstate.CoinsTip();
    m_view.SetBase(&m_mempool_view);
    for (const CTxIn& txin : tx.vin) {
        // The outpoint must be noted before HaveCoin runs, since that call may pull the coin into
        // the shared cache and it would then look as if it had been there before. The list lets
        // the caller remove exactly the coins that this attempt brought in.
        if (!coins_cache.IsCached(txin.prevout)) args.m_uncache_list.push_back(txin.prevout);
        if (!m_view.HaveCoin(txin.prevout)) {
            // A missing input may mean that the transaction itself is already confirmed and its
            // inputs are gone. Finding one of its own outputs in the coin cache shows that. Only
            // cached outputs are considered, so the answer is a cheap hint: a confirmed
            // transaction whose outputs are not cached is reported as having missing inputs.
            for (uint32_t out = 0; out < tx.vout.size(); ++out) {
                if (coins_cache.IsCached(COutPoint{hash, out})) {
                    return state.Invalid(TxValidationResult::TX_CONFLICT, "txn-already-known");
                }
            }
            return state.Invalid(TxValidationResult::TX_INPUTS_MISSING, "bad-txns-inputs-missingorspent");
        }
    }
    // The best block has to be read while the view still has its backend, because the empty view
    // cannot supply it. After the base is switched back, the coins loaded above are all that the
    // remaining checks can see.
    const uint256 best_block = m_view.GetBestBlock();
    m_view.SetBase(&m_empty_view);
    if (m_active_chainstate.LookupBlockIndex(best_block) != tip) {
        AssertionFailure(__FILE__, __LINE__, __func__,
                         "m_active_chainstate.m_blockman.LookupBlockIndex(m_view.GetBestBlock()) == m_active_chainstate.m_chain.Tip()");
    }

    // Relative lock times depend on the heights of the spent coins, so this cannot run earlier.
    // The computed lock points are also stored in the staged entry.
    const std::optional<EntryLockPoints> lock_points = CalculateLockPointsAtTip(tip, m_view, tx);
    if (!lock_points || !SequenceLocksHoldAtNextBlock(tip, *lock_points)) {
        return state.Invalid(TxValidationResult::TX_SPEND_PREMATURE, "non-BIP68-final");
    }

    // Besides judging the inputs this call fills in the base fee, which the staging and every
    // later fee check depend on.
    if (!Consensus::CheckTxInputs(tx, state, m_view, tip->nHeight + 1, ws.m_base_fee, CheckTxInputsRules::OutputSizeLimits)) {
        return false;
    }

    if (opts.min_relay_maturity != 0) {
        // The arithmetic is done in 64 bits, so a large setting yields a negative bound instead of
        // wrapping. With the tip at 1000 and a required maturity of 6 the bound is 995: a coin
        // from block 995 has six confirmations and passes, one from block 996 has five and does
        // not.
        const int64_t max_height = int64_t{tip->nHeight} + 1 - opts.min_relay_maturity;
        for (const CTxIn& txin : tx.vin) {
            if (int64_t{m_view.GetCoinRef(txin.prevout).nHeight} > max_height &&
                RejectUnlessIgnored(TxValidationResult::TX_SPEND_PREMATURE, "bad-txns-input-immature-depth", "", ignore, state)) {
                return false;
            }
        }
    }

    // The input side of script reuse has to wait until the coins are loaded. Spending from a
    // script that the transaction also pays is treated as reused change. Two inputs with the same
    // script are accepted, since only the paid flag is tested here.
    if (spk_reuse_mode) {
        for (const CTxIn& txin : tx.vin) {
            const SpkHash key = ComputeSpkHash(m_view.GetCoinRef(txin.prevout).out.scriptPubKey);
            const auto it = spk_flags.find(key);
            if (it != spk_flags.end() && (it->second & SPK_USE_PAID) &&
                RejectUnlessIgnored(TxValidationResult::TX_POLICY_MEMPOOL, "txn-spk-reused-change", "", ignore, state)) {
                return false;
            }
            if (const CTransactionRef user = m_pool.GetSpkUsers(key).second) ws.m_conflict_map.emplace(user->GetHash(), false);
            spk_flags[key] |= SPK_USE_SPENT;
        }
    }

    if (opts.standard_only && !CheckInputStandardness(tx, m_view, opts, "bad-txns-input-", reason, ignore)) {
        return state.Invalid(TxValidationResult::TX_INPUTS_NONSTANDARD, reason);
    }
    if (!CheckDatacarrierLimits(tx, m_view, opts, reason, ignore)) {
        return state.Invalid(TxValidationResult::TX_INPUTS_NONSTANDARD, reason);
    }
    if (tx.HasWitnessData() && opts.standard_only && !CheckWitnessStandardness(tx, m_view, "bad-witness-", reason, ignore)) {
        return state.Invalid(TxValidationResult::TX_WITNESS_MUTATED, reason);
    }

    const int64_t sigops_cost = TransactionSigOpCost(tx, m_view, STANDARD_SCRIPT_VERIFY_FLAGS);
    bool spends_coinbase{false};
    for (const CTxIn& txin : tx.vin) {
        if (m_view.GetCoinRef(txin.prevout).IsCoinBase()) {
            spends_coinbase = true;
            break;
        }
    }

    const CoinAgeSums coin_age = CoinAgeInputSums(tx, m_view, tip->nHeight + 1);
    if (static_cast<double>(opts.min_relay_coin_blocks) > coin_age.coin_age &&
        RejectUnlessIgnored(TxValidationResult::TX_SPEND_PREMATURE, "bad-txns-input-immature-coinblocks", "", ignore, state)) {
        return false;
    }

    const uint64_t entry_sequence = ignore.contains("zero mempool entry sequence") ? 0 : m_pool.GetSequence();
    const int32_t extra_weight = DatacarrierExtraWeight(tx, m_view, g_datacarrier_weight_per_byte.load(std::memory_order_relaxed));

    // Stages the entry without making it part of the pool. The virtual size and modified fee used
    // from here on are read from the entry, which was built with the signature-operation cost and
    // the extra data weight, and not from the bare transaction.
    ws.m_staged_entry = Changes().StageAddition(ptx, ws.m_base_fee, args.EntryTime(hash), static_cast<uint32_t>(tip->nHeight),
                                             entry_sequence, coin_age, spends_coinbase, extra_weight, sigops_cost, *lock_points);
    if (spk_reuse_mode) Changes().SpkFlags(ws.m_staged_entry) = std::move(spk_flags);
    ws.m_modified_fee = ws.m_staged_entry->GetModifiedFeeTotal();
    ws.m_virtual_size = ws.m_staged_entry->GetTxSize();
    // What the transaction pays, prioritisation included. The dust pre-check asks whether a
    // transaction with dust pays nothing; the sub-dust penalty below is no payment, and counting it
    // would refuse every zero-fee transaction with an anchor.
    const FeeTotal fee_before_penalty{ws.m_modified_fee};

    // Takes the shortfall of each output below its dust threshold off the modified fee. With a
    // threshold of 330, outputs of 200 and 1000 give a penalty of 130, since the second one is
    // above the threshold. As the reduction is staged on the entry, fee-rate and replacement
    // checks see the lowered fee too.
    if (opts.subdust_fee_penalty) {
        // A sum of fee figures like any other: exact, so that it is taken off in full.
        FeeTotal penalty{0};
        const CFeeRate dust_rate = m_pool.GetDustRelayFeeRate();
        for (const CTxOut& out : tx.vout) {
            const CAmount threshold = DustThreshold(out, dust_rate);
            if (out.nValue < threshold) penalty += FeeTotal{threshold} - out.nValue;
        }
        if (penalty > 0) {
            Changes().AddStagedFeeDelta(ws.m_staged_entry, -penalty);
            ws.m_modified_fee = ws.m_staged_entry->GetModifiedFeeTotal();
        }
    }

    if (opts.standard_only && !ignore.contains("dust") &&
        !CheckEphemeralDustFee(tx, m_pool.GetDustRelayFeeRate(), ws.m_base_fee, fee_before_penalty, state)) {
        return false;
    }

    if (sigops_cost > MAX_STANDARD_TX_SIGOPS_COST &&
        RejectUnlessIgnored(TxValidationResult::TX_POLICY_NONSTANDARD, "bad-txns-too-many-sigops",
                            tinyformat::formatString("%d", sigops_cost), ignore, state)) {
        return false;
    }
    // Limits input signature operations by size. A setting of zero turns the rule off and also
    // keeps the division from having a zero divisor. With 20 bytes per operation, a size of 200
    // allows 200 * 4 / 20 = 40, so a cost of 40 passes and 41 does not. The value is loaded once,
    // so test and division use the same one.
    if (const uint32_t strict = g_bytes_per_sigop_strict.load(std::memory_order_relaxed); strict != 0) {
        if (ws.m_virtual_size * 4 / strict < CountInputSigOpCost(tx, m_view, STANDARD_SCRIPT_VERIFY_FLAGS) &&
            RejectUnlessIgnored(TxValidationResult::TX_POLICY_NONSTANDARD, "bad-txns-too-many-sigops",
                                tinyformat::formatString("%d", sigops_cost), ignore, state)) {
            return false;
        }
    }

    // Unless TRUC rules apply to it, a transaction has to reach the relay minimum alone, even
    // inside a group. The result type is deliberately different from that of CheckMinimumFeeRates:
    // TX_POLICY_MEMPOOL makes AcceptPackage give up on the group, whereas a TRUC parent with too
    // low a fee gets TX_FEE_RECONSIDERABLE below and may be paid for by its child.
    if (!(tx.version == TRUC_TX_VERSION && opts.truc_policy == TrucPolicy::ENFORCE)) {
        const CAmount required = opts.min_relay_fee_rate.FeeForSize(static_cast<uint32_t>(ws.m_virtual_size));
        if (ws.m_modified_fee < required && !ignore.contains("min relay fee not met")) {
            return state.Invalid(TxValidationResult::TX_POLICY_MEMPOOL, "min relay fee not met",
                                 tinyformat::formatString("%d < %d", ClampFeeTotal(ws.m_modified_fee), required));
        }
    }
    if (!args.m_use_group_feerate && !CheckMinimumFeeRates(ws.m_virtual_size, ws.m_modified_fee, state, ignore)) return false;

    for (const auto& [txid, direct] : ws.m_conflict_map) {
        if (const auto it = m_pool.GetIter(txid)) ws.m_iters_conflicting.insert(*it);
    }

    CTxMemPool::Limits limits = opts.limits;
    // A single conflict will leave the pool if this transaction enters, so the room it takes is
    // lent to the newcomer: a descendant count limit of 25 becomes 26, and the size limit grows by
    // the size of the conflict with its descendants. Saturating addition keeps a limit that is
    // already at the maximum from overflowing.
    if (ws.m_conflict_map.size() == 1 && args.m_carveout_allowed) {
        if (ws.m_iters_conflicting.size() != 1) AssertionFailure(__FILE__, __LINE__, __func__, "ws.m_iters_conflicting.size() == 1");
        const CTxMemPool::txiter conflict = *ws.m_iters_conflicting.begin();
        limits.descendant_count = AddSaturating<int64_t>(limits.descendant_count, 1);
        limits.descendant_size_vbytes = AddSaturating<int64_t>(limits.descendant_size_vbytes, conflict->GetSizeWithDescendants());
    }
    // Comes after the adjustment above, so the waiver replaces whatever limits were worked out
    // there.
    if (ignore.contains("too-long-mempool-chain")) limits = CTxMemPool::Limits::NoLimits();

    auto ancestors = Changes().CalculateMemPoolAncestors(ws.m_staged_entry, limits);
    if (!ancestors) {
        const std::string error = util::ErrorString(ancestors).original;
        if (!args.m_carveout_allowed || ws.m_virtual_size > EXTRA_DESCENDANT_TX_SIZE_LIMIT ||
            (tx.version == TRUC_TX_VERSION && opts.truc_policy == TrucPolicy::ENFORCE)) {
            return state.Invalid(TxValidationResult::TX_POLICY_MEMPOOL, "too-long-mempool-chain", error);
        }
        // Second attempt for a small transaction outside a package. It may have one unconfirmed
        // ancestor besides itself and may be one descendant over the limit. So where a parent
        // already has 25 transactions in its chain, a 300-vbyte child that spends only that parent
        // can still enter as the 26th. If this fails too, the message of the first attempt is
        // reported.
        CTxMemPool::Limits carveout = limits;
        carveout.ancestor_count = 2;
        carveout.descendant_count = AddSaturating<int64_t>(limits.descendant_count, 1);
        carveout.descendant_size_vbytes = AddSaturating<int64_t>(limits.descendant_size_vbytes, EXTRA_DESCENDANT_TX_SIZE_LIMIT);
        ancestors = Changes().CalculateMemPoolAncestors(ws.m_staged_entry, carveout);
        if (!ancestors) return state.Invalid(TxValidationResult::TX_POLICY_MEMPOOL, "too-long-mempool-chain", error);
    }
    ws.m_mempool_ancestors = std::move(*ancestors);

    if (opts.truc_policy == TrucPolicy::ENFORCE && !ignore.contains("truc")) {
        std::set<Txid> conflict_txids;
        for (const auto& [txid, direct] : ws.m_conflict_map) conflict_txids.insert(txid);
        std::string truc_reason;
        if (const auto violation = CheckTRUCRulesForTransaction(ptx, "truc-", truc_reason, ignore, ws.m_mempool_ancestors,
                                                                conflict_txids, ws.m_virtual_size)) {
            // The second member of the violation points to a sibling that could be evicted instead
            // of refusing the newcomer. It is then handled like any other conflict, so
            // ReplacementChecks makes the newcomer pay for it. Without a sibling, or where
            // eviction is not allowed, the violation is final.
            if (args.m_sibling_eviction_allowed && violation->second) {
                const Txid& sibling = violation->second->GetHash();
                ws.m_conflict_map.emplace(sibling, false);
                ws.m_iters_conflicting.insert(*m_pool.GetIter(sibling));
                ws.m_evicts_sibling = true;
            } else {
                return state.Invalid(TxValidationResult::TX_POLICY_MEMPOOL, truc_reason, violation->first);
            }
        }
    }

    bool spk_reused_ancestor{false};
    // Runs after the sibling has been added, so that conflict is examined as well. An ancestor
    // that is also a direct conflict is fatal, since the transaction would need an output and
    // remove it at the same time. An ancestor met only through script reuse is reported by the
    // flag instead.
    if (const auto err = CheckAncestorsNotConflicting(ws.m_mempool_ancestors, ws.m_conflict_map, hash, &spk_reused_ancestor)) {
        return state.Invalid(TxValidationResult::TX_CONSENSUS, "bad-txns-spends-conflicting-tx", *err);
    }
    if (spk_reused_ancestor) {
        if (RejectUnlessIgnored(TxValidationResult::TX_POLICY_MEMPOOL, "txn-spk-reused-chained", "", ignore, state)) return false;
        // Waived: a transaction never evicts its own ancestor (that would leave it spending
        // outputs that are gone), so such script-reuse conflicts are dropped.
        for (const CTxMemPool::txiter& ancestor : ws.m_mempool_ancestors) {
            const auto it = ws.m_conflict_map.find(ancestor->GetTx().GetHash());
            if (it == ws.m_conflict_map.end() || it->second) continue;
            ws.m_conflict_map.erase(it);
            ws.m_iters_conflicting.erase(ancestor);
        }
    }

    // Accumulates over the group: one member with conflicts is enough for PackageMempoolChecks to
    // apply the package replacement rules, even if the members after it have none.
    m_subpackage.m_has_conflicts |= !ws.m_conflict_map.empty();
    return true;
}

// Decides whether one transaction may replace its conflicts. The comparison with the direct
// conflicts comes first because it needs no walk through descendants. Then everything that would
// leave is collected, and the newcomer's fee is measured against the total. Removals are staged
// last, when all the tests have passed.
bool MemPoolAccept::ReplacementChecks(Workspace& ws, const IgnoreRejectsType& ignore)
{
    AssertLockHeld(cs_main);
    AssertLockHeld(m_pool.cs);
    const CTransaction& tx = *ws.m_ptx;
    const Txid& hash = ws.m_txid;
    TxValidationState& state = ws.m_validation_state;
    const std::string suffix = ws.m_evicts_sibling ? " (including sibling eviction)" : "";
    const CFeeRate new_feerate{ws.m_modified_fee, static_cast<uint32_t>(ws.m_virtual_size)};

    if (!ignore.contains("insufficient fee")) {
        if (const auto err = CheckFeerateAboveConflicts(ws.m_iters_conflicting, new_feerate, hash)) {
            return state.Invalid(TxValidationResult::TX_FEE_RECONSIDERABLE, "insufficient fee" + suffix, *err);
        }
    }
    CTxMemPool::setEntries all_conflicts;
    if (const auto err = CollectReplacedEntries(tx, m_pool, ws.m_iters_conflicting, all_conflicts, ignore)) {
        return state.Invalid(TxValidationResult::TX_POLICY_MEMPOOL, "too many potential replacements" + suffix, *err);
    }
    if (!ignore.contains("replacement-adds-unconfirmed")) {
        if (const auto err = CheckNoNewUnconfirmedInputs(tx, m_pool, all_conflicts)) {
            return state.Invalid(TxValidationResult::TX_POLICY_MEMPOOL, "replacement-adds-unconfirmed" + suffix, *err);
        }
    }
    // Sums over the direct conflicts and all that must leave with them. If a conflict pays 3000
    // and its one descendant pays 2000, the newcomer is measured against 5000 and not only against
    // the 3000 of the transaction it conflicts with.
    for (const CTxMemPool::txiter& it : all_conflicts) {
        m_subpackage.m_conflict_fee += it->GetModifiedFeeTotal();
        m_subpackage.m_conflict_vsize += static_cast<size_t>(it->GetTxSize());
    }
    if (!ignore.contains("insufficient fee")) {
        if (const auto err = CheckReplacementFees(m_subpackage.m_conflict_fee, ws.m_modified_fee, ws.m_virtual_size,
                                                  m_pool.m_opts.incremental_relay_fee_rate, hash)) {
            return state.Invalid(TxValidationResult::TX_FEE_RECONSIDERABLE, "insufficient fee" + suffix, *err);
        }
    }
    for (const CTxMemPool::txiter& it : all_conflicts) Changes().StageRemoval(it);
    return true;
}

// Checks a group of at least two against the pool as a whole. The chain limits apply to every
// group, while the replacement rules below them apply only if a member has conflicts.
// ReplacementChecks is not called for groups, so this method does its work of collecting
// conflicts, summing their fees and staging the removals.
bool MemPoolAccept::PackageMempoolChecks(const ATMPArgs& args, const std::vector<CTransactionRef>& txns,
                                         std::vector<Workspace>& workspaces, int64_t total_vsize, PackageValidationState& package_state)
{
    AssertLockHeld(cs_main);
    AssertLockHeld(m_pool.cs);
    Assert(std::all_of(txns.cbegin(), txns.cend(), [this](const auto& tx) { return !m_pool.exists(GenTxid::Txid(tx->GetHash().ToUint256())); }));
    if (txns.size() != workspaces.size()) AssertionFailure(__FILE__, __LINE__, __func__, "txns.size() == workspaces.size()");

    if (!args.m_ignore_rejects.contains("package-mempool-limits")) {
        if (auto result = m_pool.CheckPackageAncestryLimits(txns, total_vsize); !result) {
            return package_state.Invalid(PackageValidationResult::PACKAGE_POLICY, "package-mempool-limits",
                                         util::ErrorString(result).original);
        }
    }
    if (!m_subpackage.m_has_conflicts) return true;

    // Replacement by a package is limited to one parent and one child. The indexing of the two
    // workspaces further down depends on this, and on the parent-first order checked by
    // CheckPackageShape.
    if (workspaces.size() != 2 || !PackageIsChildWithParents(txns)) {
        return package_state.Invalid(PackageValidationResult::PACKAGE_POLICY, "package RBF failed: package must be 1-parent-1-child");
    }
    for (const Workspace& ws : workspaces) {
        if (!ws.m_mempool_ancestors.empty()) {
            return package_state.Invalid(PackageValidationResult::PACKAGE_POLICY,
                                         "package RBF failed: new transaction cannot have mempool ancestors");
        }
    }
    const Workspace& parent_ws = workspaces[0];
    const Workspace& child_ws = workspaces[1];
    // The conflicts of both members are merged into one set before the descendants are collected,
    // so a pool transaction that conflicts with parent and child is counted and charged once.
    CTxMemPool::setEntries direct_conflicts = parent_ws.m_iters_conflicting;
    direct_conflicts.insert(child_ws.m_iters_conflicting.begin(), child_ws.m_iters_conflicting.end());
    CTxMemPool::setEntries all_conflicts;
    if (const auto err = CollectReplacedEntries(*child_ws.m_ptx, m_pool, direct_conflicts, all_conflicts, IgnoreRejectsType{})) {
        return package_state.Invalid(PackageValidationResult::PACKAGE_POLICY, "package RBF failed: too many potential replacements",
                                     *err);
    }
    // The removals have to be staged before the feerate diagram is compared, because that check
    // reads the change set and must see both what enters and what leaves. If a later test fails,
    // the staged removals are dropped by the reset that follows the group run.
    for (const CTxMemPool::txiter& it : all_conflicts) {
        Changes().StageRemoval(it);
        m_subpackage.m_conflict_fee += it->GetModifiedFeeTotal();
        m_subpackage.m_conflict_vsize += static_cast<size_t>(it->GetTxSize());
    }
    if (const auto err = CheckReplacementFees(m_subpackage.m_conflict_fee, m_subpackage.m_group_modified_fee,
                                              m_subpackage.m_group_vsize, m_pool.m_opts.incremental_relay_fee_rate, child_ws.m_txid)) {
        return package_state.Invalid(PackageValidationResult::PACKAGE_POLICY, "package RBF failed: insufficient anti-DoS fees", *err);
    }
    const CFeeRate parent_feerate{parent_ws.m_modified_fee, static_cast<uint32_t>(parent_ws.m_virtual_size)};
    const CFeeRate package_feerate{m_subpackage.m_group_modified_fee, static_cast<uint32_t>(m_subpackage.m_group_vsize)};
    // The child has to raise the fee rate of the parent. With a parent paying 1000 for 1000
    // vbytes, a child paying 3000 for 500 brings the package to 4000 for 1500 and passes. A child
    // paying 500 for 500 leaves the rate the same and is refused, since the parent would do as
    // well alone.
    if (package_feerate <= parent_feerate) {
        return package_state.Invalid(PackageValidationResult::PACKAGE_POLICY,
                                     "package RBF failed: package feerate is less than or equal to parent feerate",
                                     tinyformat::formatString("package feerate %s <= parent feerate is %s", package_feerate.ToString(),
                                                              parent_feerate.ToString()));
    }
    if (const auto err = CheckFeerateDiagramImproves(Changes())) {
        return package_state.Invalid(PackageValidationResult::PACKAGE_POLICY, "package RBF failed: " + err->second, "");
    }
    LogDebug(VXLog::TXPACKAGES, "package RBF checks passed: parent %s (wtxid=%s), child %s (wtxid=%s), package hash (%s)\n",
             parent_ws.m_txid.ToString(), parent_ws.m_ptx->GetWitnessTxid().ToString(), child_ws.m_txid.ToString(),
             child_ws.m_ptx->GetWitnessTxid().ToString(), ComputePackageHash(txns).ToString());
    return true;
}

// Runs the scripts under the standard rules, reduced by whatever waivers were given. This is the
// first costly step for a transaction, which is why the fee and replacement checks come before it.
bool MemPoolAccept::PolicyScriptChecks(const ATMPArgs& args, Workspace& ws)
{
    AssertLockHeld(cs_main);
    AssertLockHeld(m_pool.cs);
    const IgnoreRejectsType& ignore = args.m_ignore_rejects;
    uint32_t flags = STANDARD_SCRIPT_VERIFY_FLAGS;
    if (!ignore.empty()) {
        const auto has = [&](const char* word) { return ignore.contains(word); };
        // The broad waiver goes straight down to the block rules. The narrower ones below each
        // clear only their own bits from the standard set.
        if (has("non-mandatory-script-verify-flag")) {
            flags = MANDATORY_SCRIPT_VERIFY_FLAGS;
        } else {
            if (has("non-mandatory-script-verify-flag-upgradable")) {
                flags &= ~(0x80U | 0x100000U);
            } else {
                if (has("non-mandatory-script-verify-flag-upgradable-nops")) flags &= ~0x80U;
                if (has("non-mandatory-script-verify-flag-upgradable-pubkeytype")) flags &= ~0x100000U;
            }
            if (has("non-mandatory-script-verify-flag-bip62")) {
                flags &= ~0x68U;
            } else {
                if (has("non-mandatory-script-verify-flag-low_s")) flags &= ~0x8U;
                if (has("non-mandatory-script-verify-flag-minimaldata")) flags &= ~0x40U;
                if (has("non-mandatory-script-verify-flag-cleanstack")) flags &= ~0x100U;
            }
            if (has("non-mandatory-script-verify-flag-strictenc")) flags &= ~0x2U;
            if (has("non-mandatory-script-verify-flag-minimalif")) flags &= ~0x2000U;
            if (has("non-mandatory-script-verify-flag-nullfail")) flags &= ~0x4000U;
            if (has("non-mandatory-script-verify-flag-witness_pubkeytype")) flags &= ~0x8000U;
            if (has("non-mandatory-script-verify-flag-const_scriptcode")) flags &= ~0x10000U;
            // Puts the block rules back whatever was cleared above. None of the bits cleared in
            // this branch belongs to the mandatory set as defined now, so the line guards against
            // a later change of the constants rather than altering the result today.
            flags |= MANDATORY_SCRIPT_VERIFY_FLAGS;
        }
    }
    // Added after the waivers, as it lies outside the standard set and does not depend on them.
    // ConsensusPassFlags asks the same question, which keeps the two passes in agreement about
    // this signature-hash type.
    if (IsSighashForkScheduled()) flags |= SCRIPT_VERIFY_UNIFIED_SIGHASH;
    TxValidationState& state = ws.m_validation_state;
    // The consensus pass checks the same inputs again: it takes the signature hashes from here,
    // and finds its script-execution cache slots loaded while these scripts run.
    ws.m_precomputed.KeepSignatureHashes(ws.m_ptx->vin.size());
    ws.m_precomputed.ExpectLaterScriptCheck(ConsensusPassFlags());
    if (!m_active_chainstate.CheckInputScripts(*ws.m_ptx, state, m_view, flags, true, false, ws.m_precomputed)) {
        // The txid does not commit to witness data, so a copy without its witness fails here
        // although the complete transaction might be fine. Such a failure gets its own result
        // type, with the original reason and message carried over into a fresh state, so that
        // callers need not hold it against the txid.
        if (!ws.m_ptx->HasWitnessData() && SpendsWitnessProgramBesidesAnchor(*ws.m_ptx, m_view)) {
            const std::string reason = state.GetRejectReason();
            const std::string debug = state.GetDebugMessage();
            state = TxValidationState{};
            state.Invalid(TxValidationResult::TX_WITNESS_STRIPPED, reason, debug);
        }
        return false;
    }
    return true;
}

// Takes the flags of the chain but decides the unified signature-hash bit by the schedule alone,
// clearing it first and setting it again if needed. PolicyScriptChecks announces these flags for
// the later pass, so both callers must get the same value.
uint32_t MemPoolAccept::ConsensusPassFlags() const
{
    uint32_t flags = m_active_chainstate.ConsensusScriptFlags() & ~SCRIPT_VERIFY_UNIFIED_SIGHASH;
    if (IsSighashForkScheduled()) flags |= SCRIPT_VERIFY_UNIFIED_SIGHASH;
    return flags;
}

// Checks the scripts once more under block rules. A transaction that passed the policy rules is
// expected to pass here too, so a failure is logged as a program error. Before that, each coin in
// the view is compared with its source, to be sure that the scripts ran against the right outputs.
bool MemPoolAccept::ConsensusScriptChecks(const ATMPArgs&, Workspace& ws)
{
    AssertLockHeld(cs_main);
    AssertLockHeld(m_pool.cs);
    const CTransaction& tx = *ws.m_ptx;
    TxValidationState& state = ws.m_validation_state;
    const uint32_t flags = ConsensusPassFlags();

    Assert(!tx.IsCoinBase());
    CCoinsViewCache& coins_tip = m_active_chainstate.CoinsTip();
    for (const CTxIn& txin : tx.vin) {
        const Coin& coin = m_view.GetCoinRef(txin.prevout);
        if (coin.IsSpent()) return false;
        // An input created by a pool transaction is compared with that parent, and any other with
        // the chain's coins. For a child in a package this works only because SubmitPackage has
        // applied the group first, which puts the parent in the pool.
        if (const CTxMemPoolEntry* parent_entry = m_pool.GetEntry(txin.prevout.hash)) {
            const CTransaction* parent = &parent_entry->GetTx();
            Assert(parent->GetHash() == txin.prevout.hash);
            Assert(parent->vout.size() > txin.prevout.n && parent->vout[txin.prevout.n] == coin.out);
        } else {
            const Coin& from_utxo = coins_tip.GetCoinRef(txin.prevout);
            if (from_utxo.IsSpent()) AssertionFailure(__FILE__, __LINE__, __func__, "!coinFromUTXOSet.IsSpent()");
            if (!(from_utxo.out == coin.out)) AssertionFailure(__FILE__, __LINE__, __func__, "coinFromUTXOSet.out == coin.out");
        }
    }
    if (!m_active_chainstate.CheckInputScripts(tx, state, m_view, flags, true, true, ws.m_precomputed)) {
        LogError("BUG! PLEASE REPORT THIS! CheckInputScripts failed against latest-block but not STANDARD flags %s, %s\n",
                 ws.m_txid.ToString(), state.ToString());
        return false;
    }
    return true;
}

// Applies the staged additions and removals to the pool in one step. The details of the replaced
// transactions are logged and their shared pointers saved beforehand, because the removed entries
// can no longer be read through these iterators once the changes are applied.
void MemPoolAccept::FinalizeSubpackage(const ATMPArgs&)
{
    AssertLockHeld(cs_main);
    AssertLockHeld(m_pool.cs);
    CTxMemPool::StagedChanges& changes = Changes();
    const auto& additions = changes.GetAdditions();
    for (const CTxMemPool::txiter& it : changes.GetRemovals()) {
        std::string log = tinyformat::formatString("replacing mempool tx %s (wtxid=%s, fees=%s, vsize=%s). ", it->GetTx().GetHash().ToString(),
                                                   it->GetTx().GetWitnessTxid().ToString(), it->GetFee(), it->GetTxSize());
        if (additions.size() == 1) {
            const CTransaction& added = additions.front()->GetTx();
            log += tinyformat::formatString("New tx %s (wtxid=%s, fees=%s, vsize=%s)", added.GetHash().ToString(),
                                            added.GetWitnessTxid().ToString(), ClampFeeTotal(m_subpackage.m_group_modified_fee),
                                            m_subpackage.m_group_vsize);
        } else {
            Package added;
            for (const CTxMemPool::txiter& a : additions) added.push_back(a->GetSharedTx());
            log += tinyformat::formatString("New package %s with %lu txs, fees=%s, vsize=%s", ComputePackageHash(added).ToString(),
                                            added.size(), ClampFeeTotal(m_subpackage.m_group_modified_fee), m_subpackage.m_group_vsize);
        }
        LogDebug(VXLog::MEMPOOL, "%s\n", log);
        m_subpackage.m_replaced.push_back(it->GetSharedTx());
    }
    changes.Apply();
    // The applied set is spent. Dropping it makes the next call of Changes start with a fresh one.
    m_subpackage.m_staged.reset();
}

void MemPoolAccept::NotifyAdded(const ATMPArgs& args, const Workspace& ws)
{
    AssertLockHeld(m_pool.cs);
    // Without subscribers nothing is built and no sequence number is drawn. The number is taken
    // only at the very end, so an entry that has already gone does not use one up either.
    if (!m_pool.m_opts.signals) return;
    const CTxMemPoolEntry* entry = m_pool.GetEntry(ws.m_txid);
    if (!entry) return;
    const NewMempoolTransactionInfo info{ws.m_ptx, ws.m_base_fee, ws.m_virtual_size, entry->GetHeight(),
                                         {args.m_ignore_rejects.begin(), args.m_ignore_rejects.end()},
                                         args.m_in_package, m_active_chainstate.IsChainCurrentForFees(),
                                         m_pool.HasNoInputsOf(*ws.m_ptx)};
    m_pool.m_opts.signals->TransactionAddedToMempool(info, m_pool.NextSequenceForAddition());
}

// Takes one transaction through all the steps, either by itself or as a member of a package.
// Failures that a higher fee could cure carry the fee rate that was measured and the wtxid it
// belongs to; the others carry only the state.
MempoolAcceptResult MemPoolAccept::AcceptSingleTransaction(const CTransactionRef& ptx, ATMPArgs& args)
{
    AssertLockHeld(cs_main);
    // Package runs arrive here with this lock already held by AcceptPackage, so m_pool.cs has to
    // be a recursive mutex.
    LOCK(m_pool.cs);
    Workspace ws{ptx};
    // The fee rate is the transaction's own; the list is made only for the results that carry it.
    const auto single_wtxid = [&ptx] { return std::vector<Wtxid>{ptx->GetWitnessTxid()}; };
    const IgnoreRejectsType& ignore = args.m_ignore_rejects;

    if (!PreChecks(args, ws)) {
        if (ws.m_validation_state.GetResult() == TxValidationResult::TX_FEE_RECONSIDERABLE) {
            return MempoolAcceptResult::FeeFailure(ws.m_validation_state, CFeeRate{ws.m_modified_fee, static_cast<uint32_t>(ws.m_virtual_size)},
                                                   single_wtxid());
        }
        return MempoolAcceptResult::Failure(ws.m_validation_state);
    }
    // The group totals are set for a single transaction as well, because FinalizeSubpackage takes
    // the fee and size for its log from them.
    m_subpackage.m_group_vsize = ws.m_virtual_size;
    m_subpackage.m_group_modified_fee = ws.m_modified_fee;

    if (args.m_max_feerate && CFeeRate{ws.m_modified_fee, static_cast<uint32_t>(ws.m_virtual_size)} > *args.m_max_feerate) {
        ws.m_validation_state.Invalid(TxValidationResult::TX_POLICY_MEMPOOL, "max feerate exceeded", "");
        return MempoolAcceptResult::Failure(ws.m_validation_state);
    }
    if (m_pool.m_opts.standard_only) {
        Wtxid dummy;
        if (!CheckEphemeralDustSpent(std::span{&ptx, 1}, m_pool.GetDustRelayFeeRate(), m_pool, ws.m_validation_state, dummy)) {
            return MempoolAcceptResult::Failure(ws.m_validation_state);
        }
    }
    if (m_subpackage.m_has_conflicts && !ReplacementChecks(ws, ignore)) {
        if (ws.m_validation_state.GetResult() == TxValidationResult::TX_FEE_RECONSIDERABLE) {
            return MempoolAcceptResult::FeeFailure(ws.m_validation_state, CFeeRate{ws.m_modified_fee, static_cast<uint32_t>(ws.m_virtual_size)},
                                                   single_wtxid());
        }
        return MempoolAcceptResult::Failure(ws.m_validation_state);
    }
    if (!PolicyScriptChecks(args, ws)) return MempoolAcceptResult::Failure(ws.m_validation_state);
    if (!ConsensusScriptChecks(args, ws)) return MempoolAcceptResult::Failure(ws.m_validation_state);

    const CFeeRate effective_feerate{ws.m_modified_fee, static_cast<uint32_t>(ws.m_virtual_size)};
    // A trial ends here, before anything is applied. The staged entry and removals are simply
    // discarded with the rest of the attempt's state.
    if (args.m_test_only) {
        return MempoolAcceptResult::Success(std::move(m_subpackage.m_replaced), ws.m_virtual_size, ws.m_base_fee,
                                            effective_feerate, single_wtxid());
    }
    FinalizeSubpackage(args);

    // Trimming may evict the very transaction that was just added, which is then reported as a
    // failure with its fee rate. Members of a package skip this, since trimming now could throw
    // out a parent before the child that pays for it has been looked at.
    if (!args.m_in_package && !ignore.contains("mempool full")) {
        LimitMempoolSize(m_pool, m_active_chainstate.CoinsTip());
        if (!m_pool.exists(GenTxid::Txid(ws.m_txid.ToUint256()))) {
            ws.m_validation_state.Invalid(TxValidationResult::TX_FEE_RECONSIDERABLE, "mempool full");
            return MempoolAcceptResult::FeeFailure(ws.m_validation_state, effective_feerate, single_wtxid());
        }
    }
    // For a lone transaction this comes after the trimming, so subscribers do not hear of an
    // addition that was undone at once.
    NotifyAdded(args, ws);
    if (!m_subpackage.m_replaced.empty()) {
        LogDebug(VXLog::MEMPOOL, "replaced %u mempool transactions with 1 new transaction for %s additional fees, %d delta bytes\n",
                 m_subpackage.m_replaced.size(), FormatMoneyAmount(ClampFeeTotal(ws.m_modified_fee - m_subpackage.m_conflict_fee)),
                 static_cast<int64_t>(ws.m_virtual_size) - static_cast<int64_t>(m_subpackage.m_conflict_vsize));
    }
    MempoolStatsRecorder::Instance().AddSample(
        static_cast<int64_t>(m_pool.size()), static_cast<int64_t>(m_pool.DynamicMemoryUsage()),
        std::max(m_pool.GetRollingMinFee(), m_pool.m_opts.min_relay_fee_rate).GetFeePerK());
    return MempoolAcceptResult::Success(std::move(m_subpackage.m_replaced), ws.m_virtual_size, ws.m_base_fee,
                                        effective_feerate, single_wtxid());
}

// Adds a checked group to the pool and then runs the consensus script pass on every member. The
// order differs from the single case, because a child's check finds its unconfirmed parent in the
// pool. The outcome is written to the package state and the result map; the return value only sums
// it up.
bool MemPoolAccept::SubmitPackage(const ATMPArgs& args, std::vector<Workspace>& workspaces, PackageValidationState& package_state,
                                  std::map<Wtxid, MempoolAcceptResult>& results)
{
    AssertLockHeld(cs_main);
    AssertLockHeld(m_pool.cs);
    Assert(std::all_of(workspaces.cbegin(), workspaces.cend(),
                       [this](const auto& ws) { return !m_pool.exists(GenTxid::Txid(ws.m_txid.ToUint256())); }));
    FinalizeSubpackage(args);

    bool all_submitted{true};
    std::vector<Txid> failed;
    for (Workspace& ws : workspaces) {
        if (!ConsensusScriptChecks(args, ws)) {
            results.emplace(ws.m_ptx->GetWitnessTxid(), MempoolAcceptResult::Failure(ws.m_validation_state));
            package_state.Invalid(PackageValidationResult::PACKAGE_MEMPOOL_ERROR,
                                  tinyformat::formatString("BUG! PolicyScriptChecks succeeded but ConsensusScriptChecks failed: %s",
                                                           ws.m_txid.ToString()),
                                  "");
            all_submitted = false;
            failed.push_back(ws.m_txid);
        }
    }
    if (!all_submitted) {
        // A child left behind without its parent would break the pool: the failing transaction
        // leaves together with everything in the pool that descends from it.
        CTxMemPool::StagedChanges& changes = Changes();
        for (const Txid& txid : failed) {
            const auto it = m_pool.GetIter(txid);
            if (!it) continue;
            CTxMemPool::setEntries descendants;
            m_pool.CollectDescendants(*it, descendants);
            for (const CTxMemPool::txiter& d : descendants) changes.StageRemoval(d);
        }
        changes.Apply();
        m_subpackage.m_staged.reset();
        return false;
    }
    // Has to come before the loop that builds the results, which moves the list of replaced
    // transactions away.
    if (!m_subpackage.m_replaced.empty()) {
        LogDebug(VXLog::MEMPOOL, "replaced %u mempool transactions with %u new one(s) for %s additional fees, %d delta bytes\n",
                 m_subpackage.m_replaced.size(), workspaces.size(),
                 FormatMoneyAmount(ClampFeeTotal(m_subpackage.m_group_modified_fee - m_subpackage.m_conflict_fee)),
                 m_subpackage.m_group_vsize - static_cast<int64_t>(m_subpackage.m_conflict_vsize));
    }
    std::vector<Wtxid> all_wtxids;
    for (const Workspace& ws : workspaces) all_wtxids.push_back(ws.m_ptx->GetWitnessTxid());
    for (Workspace& ws : workspaces) {
        // With a group fee rate each result names the package rate and the wtxids of the whole
        // group, since that is the set over which the rate was computed. Otherwise it names the
        // transaction's own rate and itself alone.
        const CFeeRate effective = args.m_use_group_feerate ? ws.m_group_feerate
                                                           : CFeeRate{ws.m_modified_fee, static_cast<uint32_t>(ws.m_virtual_size)};
        const std::vector<Wtxid> effective_wtxids = args.m_use_group_feerate ? all_wtxids : std::vector<Wtxid>{ws.m_ptx->GetWitnessTxid()};
        // The list of replaced transactions is moved, so the first member's result receives it in
        // full. It belongs to the group as a whole, not to that member in particular.
        results.emplace(ws.m_ptx->GetWitnessTxid(),
                        MempoolAcceptResult::Success(std::move(m_subpackage.m_replaced), ws.m_virtual_size, ws.m_base_fee,
                                                     effective, effective_wtxids));
        NotifyAdded(args, ws);
    }
    return true;
}

// Checks several transactions as a unit, for a trial or for submission. Each passes PreChecks in
// turn, then the rules that need all sizes, fees and ancestors are applied to the group, and the
// scripts run last. The method leaves coins and staged changes behind, so its callers have to
// reset the subpackage state afterwards.
PackageMempoolAcceptResult MemPoolAccept::ValidateTransactionGroup(const std::vector<CTransactionRef>& txns, ATMPArgs& args)
{
    AssertLockHeld(cs_main);
    PackageValidationState package_state;
    if (!CheckPackageShape(txns, package_state, /*require_sorted=*/true)) return PackageMempoolAcceptResult(package_state, {});

    std::vector<Workspace> workspaces;
    workspaces.reserve(txns.size());
    for (const CTransactionRef& tx : txns) workspaces.emplace_back(tx);
    std::map<Wtxid, MempoolAcceptResult> results;
    const IgnoreRejectsType& ignore = args.m_ignore_rejects;

    LOCK(m_pool.cs);
    for (Workspace& ws : workspaces) {
        if (!PreChecks(args, ws)) {
            package_state.Invalid(PackageValidationResult::PACKAGE_TRANSACTION, "transaction failed");
            results.emplace(ws.m_ptx->GetWitnessTxid(), MempoolAcceptResult::Failure(ws.m_validation_state));
            return PackageMempoolAcceptResult(package_state, std::move(results));
        }
        if (args.m_max_feerate && CFeeRate{ws.m_modified_fee, static_cast<uint32_t>(ws.m_virtual_size)} > *args.m_max_feerate) {
            ws.m_validation_state.Invalid(TxValidationResult::TX_POLICY_MEMPOOL, "max feerate exceeded", "");
            package_state.Invalid(PackageValidationResult::PACKAGE_TRANSACTION, "transaction failed");
            results.emplace(ws.m_ptx->GetWitnessTxid(), MempoolAcceptResult::Failure(ws.m_validation_state));
            return PackageMempoolAcceptResult(package_state, std::move(results));
        }
        // Makes the outputs of this transaction visible to the ones after it. That is why parents
        // must stand before their children in the list, which the shape check above enforces.
        m_mempool_view.PackageAddTransaction(ws.m_ptx);
    }

    if (m_pool.m_opts.truc_policy == TrucPolicy::ENFORCE) {
        for (Workspace& ws : workspaces) {
            std::string reason;
            if (const auto err = CheckTRUCRulesForPackage(ws.m_ptx, ws.m_virtual_size, "truc-", reason, ignore, txns, ws.m_mempool_ancestors)) {
                package_state.Invalid(PackageValidationResult::PACKAGE_POLICY, reason, *err);
                return PackageMempoolAcceptResult(package_state, {});
            }
        }
    }

    // The sums use modified fees, so prioritisation and the dust penalty count. A parent with 0
    // for 200 vbytes and a child with 2000 for 300 give 2000 for 500, a rate of 4 per vbyte for
    // the package.
    m_subpackage.m_group_vsize = 0;
    m_subpackage.m_group_modified_fee = 0;
    for (const Workspace& ws : workspaces) {
        m_subpackage.m_group_vsize += ws.m_virtual_size;
        m_subpackage.m_group_modified_fee += ws.m_modified_fee;
    }
    const CFeeRate package_feerate{m_subpackage.m_group_modified_fee, static_cast<uint32_t>(m_subpackage.m_group_vsize)};
    std::vector<Wtxid> all_wtxids;
    for (const Workspace& ws : workspaces) all_wtxids.push_back(ws.m_ptx->GetWitnessTxid());

    if (args.m_use_group_feerate && !ignore.contains("package-fee-too-low")) {
        TxValidationState placeholder;
        // Tests the group as if it were one large transaction. The empty waiver set means that
        // single-fee waivers have no effect here, where only "package-fee-too-low" counts. The
        // failure is attached to the last transaction, which in a child-with-parents package is
        // the child.
        if (!CheckMinimumFeeRates(m_subpackage.m_group_vsize, m_subpackage.m_group_modified_fee, placeholder, IgnoreRejectsType{})) {
            package_state.Invalid(PackageValidationResult::PACKAGE_TRANSACTION, "transaction failed");
            return PackageMempoolAcceptResult(package_state,
                                              {{workspaces.back().m_ptx->GetWitnessTxid(),
                                                MempoolAcceptResult::FeeFailure(placeholder, package_feerate, all_wtxids)}});
        }
    }

    if (txns.size() > 1 && !PackageMempoolChecks(args, txns, workspaces, m_subpackage.m_group_vsize, package_state)) {
        return PackageMempoolAcceptResult(package_state, std::move(results));
    }

    // Any one of the three waivers turns this check off. It has to look at the group as a whole,
    // because dust created by one member may be spent by a later one.
    if (m_pool.m_opts.standard_only && !ignore.contains("dust") && !ignore.contains("unspent-dust") &&
        !ignore.contains("missing-ephemeral-spends")) {
        TxValidationState child_state;
        Wtxid child_wtxid;
        if (!CheckEphemeralDustSpent(txns, m_pool.GetDustRelayFeeRate(), m_pool, child_state, child_wtxid)) {
            package_state.Invalid(PackageValidationResult::PACKAGE_TRANSACTION, "unspent-dust");
            results.emplace(child_wtxid, MempoolAcceptResult::Failure(child_state));
            return PackageMempoolAcceptResult(package_state, std::move(results));
        }
    }

    for (Workspace& ws : workspaces) {
        // The package rate is stored before the scripts run so that every workspace has it by the
        // time SubmitPackage builds its results.
        ws.m_group_feerate = package_feerate;
        if (!PolicyScriptChecks(args, ws)) {
            package_state.Invalid(PackageValidationResult::PACKAGE_TRANSACTION, "transaction failed");
            results.emplace(ws.m_ptx->GetWitnessTxid(), MempoolAcceptResult::Failure(ws.m_validation_state));
            return PackageMempoolAcceptResult(package_state, std::move(results));
        }
        if (args.m_test_only) {
            const CFeeRate effective = args.m_use_group_feerate ? ws.m_group_feerate
                                                               : CFeeRate{ws.m_modified_fee, static_cast<uint32_t>(ws.m_virtual_size)};
            const std::vector<Wtxid> effective_wtxids =
                args.m_use_group_feerate ? all_wtxids : std::vector<Wtxid>{ws.m_ptx->GetWitnessTxid()};
            results.emplace(ws.m_ptx->GetWitnessTxid(),
                            MempoolAcceptResult::Success(std::move(m_subpackage.m_replaced), ws.m_virtual_size,
                                                         ws.m_base_fee, effective, effective_wtxids));
        }
    }
    if (args.m_test_only) return PackageMempoolAcceptResult(package_state, std::move(results));
    SubmitPackage(args, workspaces, package_state, results);
    return PackageMempoolAcceptResult(package_state, std::move(results));
}

void MemPoolAccept::ResetSubpackageState()
{
    AssertLockHeld(m_pool.cs);
    // Mempool coins cached in m_view go, confirmed ones stay cached.
    for (const COutPoint& outpoint : m_mempool_view.GetNonBaseCoins()) m_view.Uncache(outpoint);
    // The coins that came from the pool or the package must be taken out of m_view first, as
    // above, because the reset makes the mempool view forget which ones they were. Left in m_view,
    // they would look spendable to the next attempt even if their transaction never entered.
    m_mempool_view.Reset();
    m_subpackage = SubpackageProgress{};
}

// Sends a group to ValidateTransactionGroup and a lone transaction to AcceptSingleTransaction, and
// wraps the single result so that AcceptPackage can treat both alike. The lone transaction runs
// with an empty waiver set, which is a local variable here because the arguments only refer to it.
PackageMempoolAcceptResult MemPoolAccept::ValidateSubpackage(const std::vector<CTransactionRef>& subpackage, ATMPArgs& args)
{
    AssertLockHeld(cs_main);
    AssertLockHeld(m_pool.cs);
    if (subpackage.size() > 1) return ValidateTransactionGroup(subpackage, args);
    const CTransactionRef& tx = subpackage.front();
    const IgnoreRejectsType empty;
    ATMPArgs single_args = ATMPArgs::SingleInPackageAccept(args, empty);
    const auto single = AcceptSingleTransaction(tx, single_args);
    PackageValidationState package_state;
    if (single.m_result_type != MempoolAcceptResult::ResultType::VALID) {
        package_state.Invalid(PackageValidationResult::PACKAGE_TRANSACTION, "transaction failed");
    }
    return PackageMempoolAcceptResult(package_state, {{tx->GetWitnessTxid(), single}});
}

// Submits a child with its parents. Every member is first tried alone, and only those that failed
// for a reason a group can cure are tried again together. So a parent that pays its own way enters
// on its own merit and does not draw on the child's fee. The pool is trimmed once at the end, and
// the results are then corrected for whatever the trimming removed.
PackageMempoolAcceptResult MemPoolAccept::AcceptPackage(const Package& package, ATMPArgs& args)
{
    AssertLockHeld(cs_main);
    Assert(!package.empty());
    PackageValidationState package_state;
    if (!CheckPackageShape(package, package_state, /*require_sorted=*/true)) return PackageMempoolAcceptResult(package_state, {});

    if (package.size() > 1) {
        if (!PackageIsChildWithParents(package)) {
            package_state.Invalid(PackageValidationResult::PACKAGE_POLICY, "package-not-child-with-parents");
            return PackageMempoolAcceptResult(package_state, {});
        }
        std::unordered_set<uint256, TxidHashForPackage> unconfirmed_parents;
        for (auto it = package.cbegin(); it != package.cend() - 1; ++it) unconfirmed_parents.insert((*it)->GetHash().ToUint256());
        const CTransaction& child = *package.back();
        CCoinsViewCache& coins_cache = m_active_chainstate.CoinsTip();
        for (const CTxIn& in : child.vin) {
            if (!coins_cache.IsCached(in.prevout)) args.m_uncache_list.push_back(in.prevout);
        }
        // The base is the chain's coins without the pool, so each input of the child must come
        // from a parent in the package or from a confirmed output. A child that also spends a pool
        // transaction not listed in the package is refused here.
        m_view.SetBase(&coins_cache);
        const bool all_known = std::all_of(child.vin.cbegin(), child.vin.cend(), [&](const CTxIn& in) {
            return unconfirmed_parents.contains(in.prevout.hash.ToUint256()) || m_view.HaveCoin(in.prevout);
        });
        m_view.SetBase(&m_empty_view);
        if (!all_known) {
            package_state.Invalid(PackageValidationResult::PACKAGE_POLICY, "package-not-child-with-unconfirmed-parents");
            return PackageMempoolAcceptResult(package_state, {});
        }
    }

    LOCK(m_pool.cs);
    std::map<Wtxid, MempoolAcceptResult> results_final;
    std::map<Wtxid, MempoolAcceptResult> individual_results_nonfinal;
    std::vector<CTransactionRef> txns_package_eval;
    bool quit_early{false};
    PackageValidationState quit_state;

    for (const CTransactionRef& tx : package) {
        const Wtxid& wtxid = tx->GetWitnessTxid();
        const Txid& txid = tx->GetHash();
        // Members already in the pool count as accepted and are not checked again, which lets a
        // package be submitted twice. If the pool holds the same txid with another witness, that
        // version stays and the result names its wtxid.
        if (m_pool.exists(GenTxid::Wtxid(wtxid.ToUint256()))) {
            const CTxMemPoolEntry* entry = m_pool.GetEntry(txid);
            if (!entry) AssertionFailure(__FILE__, __LINE__, __func__, "m_pool.GetEntry(txid)");
            results_final.emplace(wtxid, MempoolAcceptResult::MempoolTx(entry->GetTxSize(), entry->GetFee()));
        } else if (m_pool.exists(GenTxid::Txid(txid.ToUint256()))) {
            const CTxMemPoolEntry* entry = m_pool.GetEntry(txid);
            results_final.emplace(wtxid, MempoolAcceptResult::MempoolTxDifferentWitness(entry->GetTx().GetWitnessTxid()));
        } else {
            const auto single = ValidateSubpackage({tx}, args);
            // Clears the conflict sums, staged changes and temporary coins before the next member
            // is tried. Coins of a member that was accepted are then found through the pool.
            ResetSubpackageState();
            const MempoolAcceptResult& result = single.m_tx_results.at(wtxid);
            if (result.m_result_type == MempoolAcceptResult::ResultType::VALID) {
                if (!m_pool.exists(GenTxid::Wtxid(wtxid.ToUint256()))) {
                    AssertionFailure(__FILE__, __LINE__, __func__, "m_pool.exists(GenTxid::Wtxid(wtxid))");
                }
                results_final.emplace(wtxid, result);
            } else if (package.size() == 1 || (result.m_state.GetResult() != TxValidationResult::TX_INPUTS_MISSING &&
                                               result.m_state.GetResult() != TxValidationResult::TX_FEE_RECONSIDERABLE)) {
                quit_early = true;
                quit_state.Invalid(PackageValidationResult::PACKAGE_TRANSACTION, "transaction failed");
                individual_results_nonfinal.emplace(wtxid, result);
            } else {
                individual_results_nonfinal.emplace(wtxid, result);
                txns_package_eval.push_back(tx);
            }
        }
    }

    // If nothing is left to evaluate, the quit state is used, which is still valid when all
    // members were accepted or already known. If only one member is left, ValidateSubpackage tries
    // it alone again, now with its parents possibly in the pool.
    PackageMempoolAcceptResult group = quit_early || txns_package_eval.empty()
                                           ? PackageMempoolAcceptResult(quit_state, {})
                                           : ValidateSubpackage(txns_package_eval, args);
    ResetSubpackageState();
    // Done only after the group has entered, so that a cheap parent is judged together with the
    // child that pays for it.
    LimitMempoolSize(m_pool, m_active_chainstate.CoinsTip());

    // Picks one result for each member: that of the group run first, then a final one, then the
    // provisional one from the single attempt. A success is turned into "mempool full" if the
    // trimming has removed the transaction since.
    for (const CTransactionRef& tx : package) {
        const Wtxid& wtxid = tx->GetWitnessTxid();
        if (const auto it = group.m_tx_results.find(wtxid); it != group.m_tx_results.end()) {
            if (it->second.m_result_type == MempoolAcceptResult::ResultType::VALID && !m_pool.exists(GenTxid::Wtxid(wtxid.ToUint256()))) {
                group.m_state.Invalid(PackageValidationResult::PACKAGE_TRANSACTION, "transaction failed");
                TxValidationState full;
                full.Invalid(TxValidationResult::TX_POLICY_MEMPOOL, "mempool full");
                results_final.insert_or_assign(wtxid, MempoolAcceptResult::Failure(full));
            } else {
                results_final.insert_or_assign(wtxid, it->second);
            }
        } else if (const auto final_it = results_final.find(wtxid); final_it != results_final.end()) {
            // Looks up the txid and not the wtxid, because a final result may stand for a pool
            // transaction with a different witness.
            if (!m_pool.exists(GenTxid::Txid(tx->GetHash().ToUint256()))) {
                group.m_state.Invalid(PackageValidationResult::PACKAGE_TRANSACTION, "transaction failed");
                TxValidationState full;
                full.Invalid(TxValidationResult::TX_POLICY_MEMPOOL, "mempool full");
                final_it->second = MempoolAcceptResult::Failure(full);
            }
        } else if (const auto nonfinal = individual_results_nonfinal.find(wtxid); nonfinal != individual_results_nonfinal.end()) {
            results_final.insert_or_assign(wtxid, nonfinal->second);
        }
    }
    return PackageMempoolAcceptResult(group.m_state, std::move(results_final));
}
} // namespace

// Works out the earliest height and time at which the relative locks of the inputs are met,
// together with the block on which that answer rests. Every input coin must be found in the view;
// if one is missing, the result is empty and PreChecks treats the transaction as not yet final.
std::optional<EntryLockPoints> CalculateLockPointsAtTip(CBlockIndex* tip, const CCoinsView& coins_view, const CTransaction& tx)
{
    if (!tip) AssertionFailure(__FILE__, __LINE__, __func__, "tip");
    std::vector<int> prev_heights(tx.vin.size());
    for (size_t i = 0; i < tx.vin.size(); ++i) {
        const std::optional<Coin> coin = coins_view.GetCoin(tx.vin[i].prevout);
        if (!coin) {
            LogInfo("ERROR: %s: Missing input %d in transaction '%s'\n", "CalculatePrevHeights", i, tx.GetHash().GetHex());
            return std::nullopt;
        }
        // A coin that is still unconfirmed has no height of its own. It is assumed to confirm in
        // the next block, the earliest possible one, and is given the height of that block.
        prev_heights[i] = coin->nHeight == static_cast<uint32_t>(MEMPOOL_HEIGHT) ? tip->nHeight + 1 : static_cast<int>(coin->nHeight);
    }
    CBlockIndex next;
    next.pprev = tip;
    next.nHeight = tip->nHeight + 1;
    int max_input_height{0};
    for (const int height : prev_heights) {
        // Inputs assumed to confirm in the next block are left out, because no block in the chain
        // belongs to them yet. With the tip at 100 and inputs at 90, 98 and unconfirmed, the
        // heights are 90, 98 and 101, and the result is 98. If no input is confirmed it stays 0,
        // which selects the first block.
        if (height != next.nHeight) max_input_height = std::max(max_input_height, height);
    }
    // Read before the lock calculation, which may rewrite the heights it is given.
    const SequenceLockPair lock = CalculateSequenceLocks(tx, /*flags=*/1, prev_heights, next);
    CBlockIndex* ancestor = tip->GetAncestor(max_input_height);
    if (!ancestor) AssertionFailure(__FILE__, __LINE__, __func__, "tip->GetAncestor(max_input_height)");
    return EntryLockPoints{lock.min_height, lock.min_time, ancestor};
}

bool SequenceLocksHoldAtNextBlock(const CBlockIndex* tip, const EntryLockPoints& lock_points)
{
    if (!tip) AssertionFailure(__FILE__, __LINE__, __func__, "tip != nullptr");
    // The lock values are the last height and time at which the transaction is still invalid,
    // hence the strict comparisons. A coin from block 95 with a relative lock of 6 blocks gives
    // 100, so with the tip at 100 the transaction may go into block 101, while with the tip at 99
    // it may not.
    return lock_points.height < tip->nHeight + 1 && lock_points.time < tip->MedianTimePast();
}

// Brings the pool back within its limits, expired entries first, so that transactions which have
// to go anyway make room before others are evicted for their size. The caller must be prepared for
// any entry to be gone afterwards, including one it has just added.
void LimitMempoolSize(CTxMemPool& pool, CCoinsViewCache& coins_cache)
{
    AssertLockHeld(::cs_main);
    AssertLockHeld(pool.cs);
    const int expired = pool.ExpireOlderThan(NodeTimeSeconds() - pool.m_opts.expiry_seconds);
    if (expired != 0) LogDebug(VXLog::MEMPOOL, "Expired %i transactions from the memory pool\n", expired);
    std::vector<COutPoint> no_spends_remaining;
    // A negative size limit is raised to zero before the cast, which would otherwise turn it into
    // a huge unsigned number and switch the limit off.
    pool.TrimToSize(static_cast<size_t>(std::max<int64_t>(pool.m_opts.size_limit_bytes, 0)), &no_spends_remaining);
    // No pool transaction spends these coins any longer, so there is little reason to keep them in
    // the cache.
    for (const COutPoint& outpoint : no_spends_remaining) coins_cache.Uncache(outpoint);
}

// Counts only what the inputs cost and leaves the output scripts out, unlike TransactionSigOpCost.
// Operations in input scripts and P2SH scripts weigh four times as much as those in witnesses. One
// P2SH input with a 2-of-3 multisig script and two P2WPKH inputs cost 3 * 4 + 2 = 14.
int64_t CountInputSigOpCost(const CTransaction& tx, const CCoinsViewCache& view, uint32_t flags)
{
    if (tx.IsCoinBase()) return 0;
    int64_t count{0};
    for (const CTxIn& in : tx.vin) count += in.scriptSig.CountSignatureOps(/*accurate=*/false);
    if (flags & SCRIPT_VERIFY_P2SH) count += CountP2SHSigOps(tx, view);
    int64_t cost = count * WITNESS_SCALE_FACTOR;
    for (const CTxIn& in : tx.vin) {
        const Coin& coin = view.GetCoinRef(in.prevout);
        if (coin.IsSpent()) AssertionFailure(__FILE__, __LINE__, __func__, "!coin.IsSpent()");
        if (flags & SCRIPT_VERIFY_WITNESS) cost += CountWitnessSignatureOps(in.scriptSig, coin.out.scriptPubKey, &in.scriptWitness, flags);
    }
    return cost;
}

// Entry point for one transaction. On failure it removes the coins that the attempt pulled into
// the chain's cache, so that rejected transactions cannot fill it up. On success they stay, as a
// pool transaction spending them is likely to need them again when it is mined.
MempoolAcceptResult AcceptToMemoryPool(MempoolChainContext& chain, CTxMemPool& pool, const CTransactionRef& tx,
                                       int64_t accept_time, const IgnoreRejectsType& ignore_rejects, bool test_accept)
{
    AssertLockHeld(::cs_main);
    std::vector<COutPoint> coins_to_uncache;
    ATMPArgs args = ATMPArgs::SingleAccept(chain.ChainParams(), accept_time, ignore_rejects, coins_to_uncache, test_accept);
    const MempoolAcceptResult result = MemPoolAccept{pool, chain}.AcceptSingleTransaction(tx, args);
    if (result.m_result_type != MempoolAcceptResult::ResultType::VALID) {
        for (const COutPoint& outpoint : coins_to_uncache) chain.CoinsTip().Uncache(outpoint);
    }
    // Comes after the uncaching, so the flush sees the cache without the coins that were only
    // needed for a rejected transaction.
    chain.FlushPeriodic();
    return result;
}

// Entry point for packages, which must be non-empty and free of null pointers. A trial runs the
// transactions as one group and accepts any sorted package shape, while a submission goes through
// AcceptPackage with its child-with-parents rule. The client's fee-rate limit reaches only the
// submission.
PackageMempoolAcceptResult AcceptPackageToMemoryPool(MempoolChainContext& chain, CTxMemPool& pool, const Package& package,
                                                     bool test_accept, const std::optional<CFeeRate>& client_maxfeerate,
                                                     const IgnoreRejectsType& ignore_rejects, const PackageEntryTimes& entry_times)
{
    AssertLockHeld(::cs_main);
    Assert(!package.empty());
    Assert(std::all_of(package.cbegin(), package.cend(), [](const auto& tx) { return tx != nullptr; }),
           "std::all_of(package.cbegin(), package.cend(), [](const auto& tx){return tx != nullptr;})");
    std::vector<COutPoint> coins_to_uncache;
    const CChainParams& params = chain.ChainParams();
    auto result = [&]() EXCLUSIVE_LOCKS_REQUIRED(::cs_main) {
        if (test_accept) {
            ATMPArgs args = ATMPArgs::PackageTestAccept(params, NodeTimeSeconds(), ignore_rejects, coins_to_uncache);
            args.m_entry_times = &entry_times;
            MemPoolAccept worker{pool, chain};
            auto r = worker.ValidateTransactionGroup(package, args);
            // ValidateTransactionGroup does not clean up after itself, so the staged additions are
            // dropped here under the pool lock. AcceptPackage does the same for itself in the
            // other branch.
            worker.ResetSubpackageStateLocked();
            return r;
        }
        ATMPArgs args = ATMPArgs::PackageChildWithParents(params, NodeTimeSeconds(), ignore_rejects, coins_to_uncache, client_maxfeerate);
        args.m_entry_times = &entry_times;
        return MemPoolAccept{pool, chain}.AcceptPackage(package, args);
    }();
    // After a trial the coins are removed whatever the outcome, because nothing entered the pool.
    // After a submission they are removed when the package as a whole failed, even if some members
    // were accepted; such coins are merely loaded again when needed.
    if (test_accept || result.m_state.IsInvalid()) {
        for (const COutPoint& outpoint : coins_to_uncache) chain.CoinsTip().Uncache(outpoint);
    }
    chain.FlushPeriodic();
    return result;
}
