// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The block rules built on the transaction checks, input-script verification and the
// connection of a block to a coins view.

#include <validation.h>

#include <checkqueue.h>
#include <consensus/tx_verify.h>
#include <logging.h>
#include <script/interpreter.h>
#include <tinyformat.h>
#include <util/check.h>
#include <validationinterface.h>
#include <versionbits.h>

#include <chrono>

namespace {

/** How many script checks block connection gathers before it hands them to the queue together. */
constexpr size_t SCRIPT_CHECK_GROUP{16};

/** Microseconds of a steady-clock duration, for the benchmark accumulators. */
int64_t Micros(SteadyClock::duration d) { return std::chrono::duration_cast<std::chrono::microseconds>(d).count(); }

// Log lines multiply by 0.001 once more where they print seconds: 2,500,000 microseconds are 2500
// ms, printed as 2.50s.
double Millis(int64_t micros) { return static_cast<double>(micros) * 0.001; }
} // namespace

// Called at the end of CheckBlock, with no coins at hand. All transactions pass their own checks
// before any signature operations are counted.
bool CheckBlockTransactions(const CBlock& block, BlockValidationState& state)
{
    for (const CTransactionRef& tx : block.vtx) {
        TxValidationState tx_state;
        if (!CheckTransactionContextFree(*tx, tx_state)) {
            // A context-free check has no policy failures to report, so every rejection can be
            // passed on as a consensus failure of the block.
            assert(tx_state.GetResult() == TxValidationResult::TX_CONSENSUS);
            return state.Invalid(BlockValidationResult::BLOCK_CONSENSUS, tx_state.GetRejectReason(),
                                 tinyformat::formatString("Transaction check failed (tx hash %s) %s",
                                                          tx->GetHash().ToString(), tx_state.GetDebugMessage()));
        }
    }
    uint64_t sigops{0};
    for (const CTransactionRef& tx : block.vtx) sigops += CountLegacySigOps(*tx);
    // Legacy operations weigh the full scale factor. With a factor of 4 and a limit of 80,000,
    // 20,000 of them pass and 20,001 fail. ConnectBlock later counts the complete cost, which
    // needs the spent coins.
    if (sigops * WITNESS_SCALE_FACTOR > MAX_BLOCK_SIGOPS_COST) {
        return state.Invalid(BlockValidationResult::BLOCK_CONSENSUS, "bad-blk-sigops", "out-of-bounds SigOpCount");
    }
    return true;
}

// From the CSV height on, time locks are compared with the predecessor's median time instead of
// the block's own timestamp, which the miner chooses.
bool CheckBlockFinality(const CBlock& block, BlockValidationState& state, const Consensus::Params& params,
                        const CBlockIndex* pindexPrev)
{
    const int height{pindexPrev ? pindexPrev->nHeight + 1 : 0};
    // Only the genesis block comes without a predecessor, and it lies below the CSV height on every chain.
    const int64_t cutoff{height >= params.nCsvHeight ? Assert(pindexPrev, "pindexPrev != nullptr")->MedianTimePast()
                                                     : int64_t{block.nTime}};
    for (const CTransactionRef& tx : block.vtx) {
        if (!IsTransactionFinal(*tx, height, cutoff)) {
            return state.Invalid(BlockValidationResult::BLOCK_CONSENSUS, "bad-txns-nonfinal", "non-final transaction");
        }
    }
    return true;
}

// Makes each block in one window signal for a deployment that is still STARTED, so that the window
// can reach its threshold before max_activation_height.
bool CheckMandatorySignalling(const CBlockHeader& block, BlockValidationState& state, const ChainstateManager& chainman,
                              const CBlockIndex* pindexPrev)
{
    const Consensus::Params& params{chainman.GetConsensus()};
    const int height{pindexPrev ? pindexPrev->nHeight + 1 : 0};
    const int64_t window{params.nMinerConfirmationWindow};
    for (const auto pos : {Consensus::DEPLOYMENT_TESTDUMMY, Consensus::DEPLOYMENT_TAPROOT}) {
        const Consensus::VersionBitsDeployment& dep{params.deployments[pos]};
        const int64_t deadline{dep.max_activation_height};
        if (deadline == Consensus::VersionBitsDeployment::NO_HEIGHT_LIMIT) continue;
        // The window is the last but one before the deadline. With a deadline of 709,632 and a
        // window of 2016 it covers heights 705,600 to 707,615.
        if (height < deadline - 2 * window || height >= deadline - window) continue;
        // A deployment in any other state, such as locked in or active, has no need of signals.
        if (chainman.m_versionbits_cache.GetDeploymentState(pindexPrev, params, pos) != DeploymentThresholdState::STARTED) continue;
        const uint32_t version{static_cast<uint32_t>(block.nVersion)};
        // The bit counts only if the top bits mark a version-bits version. With top bits of
        // 0x20000000 and bit 2, 0x20000004 signals and plain 0x00000004 does not. The unsigned
        // copy keeps the shift free of sign extension.
        const bool signals{(version & static_cast<uint32_t>(VERSIONBITS_TOP_MASK)) == static_cast<uint32_t>(VERSIONBITS_TOP_BITS) && ((version >> dep.bit) & 1) != 0};
        if (!signals) {
            const std::string name{pos == Consensus::DEPLOYMENT_TESTDUMMY ? "testdummy" : "taproot"};
            return state.Invalid(BlockValidationResult::BLOCK_CONSENSUS, "bad-version-" + name,
                                 tinyformat::formatString("Block must signal for %s approaching max_activation_height=%d",
                                                          name, deadline));
        }
    }
    return true;
}

namespace {

/** Copies of the outputs the transaction's inputs spend, in input order; every one must be unspent in the view. */
std::vector<CTxOut> SpentOutputs(const CTransaction& tx, const CCoinsViewCache& inputs)
{
    std::vector<CTxOut> spent_outputs;
    spent_outputs.reserve(tx.vin.size());
    for (const CTxIn& txin : tx.vin) {
        // The reference points into the view, so the output is copied; the result stays valid when
        // the coin is spent later.
        const Coin& coin{inputs.GetCoinRef(txin.prevout)};
        assert(!coin.IsSpent());
        spent_outputs.emplace_back(coin.out);
    }
    return spent_outputs;
}

/** The script-execution cache entry of the transaction under these flags. */
uint256 ScriptExecutionCacheKey(const ValidationCache& validation_cache, const CTransaction& tx, uint32_t flags)
{
    uint256 key;
    // Works on a copy, so the cache's prepared hasher can serve the next key.
    Sha256Hasher hasher{validation_cache.ScriptExecutionCacheHasher()};
    // The witness id covers the witness data too, so a transaction with the same txid but other
    // signatures gets another key. The flags are part of it because passing under one set says
    // nothing about another.
    const uint256& wtxid{tx.GetWitnessTxid().ToUint256()};
    unsigned char flag_bytes[4];
    WriteLE32(flag_bytes, flags);
    hasher.Write(wtxid.begin(), 32).Write(flag_bytes, 4).Finalize(key.begin());
    return key;
}

/**
 * The body of both forms of CheckInputScripts: with `deferred`, the signature-hash data is left to
 * the first check that runs; otherwise `txdata` is prepared here unless it already is.
 */
bool CheckInputScriptsWith(const CTransaction& tx, TxValidationState& state, const CCoinsViewCache& inputs,
                           uint32_t flags, bool cacheSigStore, bool cacheFullScriptStore, PrecomputedTransactionData* txdata,
                           DeferredTxData* deferred, ValidationCache& validation_cache,
                           std::vector<CScriptCheck>* pvChecks, const std::vector<uint32_t>& flags_per_input)
    EXCLUSIVE_LOCKS_REQUIRED(::cs_main)
{
    AssertLockHeld(::cs_main);
    // A coinbase spends no coins, so there is no script to verify.
    if (tx.IsCoinBase()) return true;
    if (pvChecks) pvChecks->reserve(tx.vin.size());

    // Null in the deferred form, which switches off the handling of announced checks.
    std::optional<PrecomputedTransactionData::LaterScriptCheck>* const later{txdata ? &txdata->m_later_script_check : nullptr};
    uint256 key;
    if (later && *later && (*later)->flags == flags && (*later)->cache == &validation_cache) {
        // Announced by an earlier check, which computed the key and loaded its slots.
        key = (*later)->key;
        // The announcement is used up here, so a later call does not take the key a second time.
        later->reset();
    } else {
        key = ScriptExecutionCacheKey(validation_cache, tx, flags);
    }
    // Handles an announcement for other flags whose key has not been computed yet; setting the
    // cache pointer marks it as done.
    if (later && *later && (*later)->flags != flags && !(*later)->cache) {
        // Before this check's own lookup, so that the loads of both entries' slots overlap.
        (*later)->key = ScriptExecutionCacheKey(validation_cache, tx, (*later)->flags);
        (*later)->cache = &validation_cache;
        validation_cache.m_script_execution_cache.PrefetchEntry((*later)->key);
    }
    // On a hit nothing is queued and `deferred` stays unfilled, so its Get must not be called for
    // this transaction. No queued check does so, as none was made.
    if (validation_cache.m_script_execution_cache.Contains(key, !cacheFullScriptStore)) return true;

    const bool force{(flags & SCRIPT_VERIFY_UNIFIED_SIGHASH) != 0};
    if (deferred) {
        // The outputs are copied now, while the coins are in the view: ConnectBlock spends them
        // before a worker may get to the checks.
        deferred->Defer(tx, SpentOutputs(tx, inputs), force);
    } else {
        if (!txdata->m_spent_outputs_ready) txdata->Prepare(tx, SpentOutputs(tx, inputs), force);
        Assert(txdata->m_spent_outputs.size() == tx.vin.size(), "txdata.m_spent_outputs.size() == tx.vin.size()");
    }
    // Either one flag set serves all inputs, or there is exactly one entry per input.
    assert(flags_per_input.empty() || flags_per_input.size() == tx.vin.size());

    for (unsigned int i{0}; i < tx.vin.size(); ++i) {
        const uint32_t input_flags{flags_per_input.empty() ? flags : flags_per_input[i]};
        // The check refers to the transaction and to txdata or `deferred` rather than owning them,
        // so these must stay in place until it has run.
        CScriptCheck check{deferred ? CScriptCheck{*deferred, tx, validation_cache.m_signature_cache, i, input_flags, cacheSigStore}
                                    : CScriptCheck{txdata->m_spent_outputs[i], tx, validation_cache.m_signature_cache, i,
                                                   input_flags, cacheSigStore, txdata}};
        // With a list to fill, nothing is verified here and a true result means just that the
        // checks were collected. Without one, the first failing input ends the call.
        if (pvChecks) {
            pvChecks->emplace_back(std::move(check));
        } else if (auto result{check()}) {
            // Any policy-only flag in the input's set makes the failure a policy one, whichever
            // flag caused it, so the caller cannot conclude that the transaction breaks consensus.
            if (input_flags & POLICY_ONLY_SCRIPT_FLAGS) {
                return state.Invalid(TxValidationResult::TX_POLICY_NONSTANDARD,
                                     tinyformat::formatString("mempool-script-verify-flag-failed (%s)", ScriptErrorText(result->first)),
                                     result->second);
            }
            return state.Invalid(TxValidationResult::TX_CONSENSUS,
                                 tinyformat::formatString("mandatory-script-verify-flag-failed (%s)", ScriptErrorText(result->first)),
                                 result->second);
        }
    }
    // An entry states that all inputs passed under exactly `flags`. That is not known while checks
    // are only collected, and not true when inputs had flags of their own.
    if (cacheFullScriptStore && !pvChecks && flags_per_input.empty()) {
        validation_cache.m_script_execution_cache.Insert(key);
    }
    return true;
}
} // namespace

// Prepares the signature-hash data before returning from a cache miss, so txdata can be reused for
// another call on the same transaction.
bool CheckInputScripts(const CTransaction& tx, TxValidationState& state, const CCoinsViewCache& inputs, uint32_t flags,
                       bool cacheSigStore, bool cacheFullScriptStore, PrecomputedTransactionData& txdata,
                       ValidationCache& validation_cache, std::vector<CScriptCheck>* pvChecks,
                       const std::vector<uint32_t>& flags_per_input)
{
    return CheckInputScriptsWith(tx, state, inputs, flags, cacheSigStore, cacheFullScriptStore, &txdata, nullptr,
                                 validation_cache, pvChecks, flags_per_input);
}

// The form ConnectBlock uses: the costly preparation moves to whichever thread runs the first
// check. txdata must be a fresh object, as Defer accepts one transaction.
bool CheckInputScripts(const CTransaction& tx, TxValidationState& state, const CCoinsViewCache& inputs, uint32_t flags,
                       bool cacheSigStore, bool cacheFullScriptStore, DeferredTxData& txdata,
                       ValidationCache& validation_cache, std::vector<CScriptCheck>* pvChecks,
                       const std::vector<uint32_t>& flags_per_input)
{
    return CheckInputScriptsWith(tx, state, inputs, flags, cacheSigStore, cacheFullScriptStore, nullptr, &txdata,
                                 validation_cache, pvChecks, flags_per_input);
}

// Applies a block to the view and verifies it on the way. On failure the view may be partly
// changed, so the caller has to discard it. With fJustCheck no undo data, index state or best
// block is written, though coins in the view still change.
bool Chainstate::ConnectBlock(const CBlock& block, BlockValidationState& state, CBlockIndex* pindex,
                              CCoinsViewCache& view, bool fJustCheck)
{
    AssertLockHeld(::cs_main);
    assert(pindex);
    const uint256 block_hash{block.GetHash()};
    assert(*pindex->phashBlock == block_hash);
    ChainstateManager& cm{m_chainman};
    const Consensus::Params& params{cm.GetConsensus()};
    const bool parallel_possible{cm.m_script_check_threads_enabled && cm.GetCheckQueue().HasWorkerThreads()};
    const auto time_start{SteadyClock::now()};

    // A block that passed a full check before returns at once through fChecked. With fJustCheck,
    // proof of work and merkle root are left out, which suits a block that has not been mined.
    if (!CheckBlock(block, state, params, !fJustCheck, !fJustCheck)) {
        // A mutated result at this stage is treated as damaged data and not as a bad block, so it
        // is raised as a fatal error.
        if (state.GetResult() == BlockValidationResult::BLOCK_MUTATED) {
            return ReportFatalValidationError(cm.GetNotifications(), state,
                                              TranslateLiteral("Corrupt block found indicating potential hardware failure."));
        }
        LogError("%s: Consensus::CheckBlock: %s\n", "ConnectBlock", state.ToString());
        return false;
    }

    const uint256 hash_prev{pindex->pprev ? pindex->pprev->GetBlockHash() : uint256{}};
    // The view must stand exactly at the parent; coins from any other state would give wrong
    // answers.
    Assert(hash_prev == view.GetBestBlock(), "hashPrevBlock == view.GetBestBlock()");

    // Looks at the rules on header height, format and signalling again, now that the block is
    // about to be connected.
    if (!ContextualCheckBlockHeaderVolatile(block, state, cm, pindex->pprev)) {
        LogError("%s: Consensus::ContextualCheckBlockHeaderVolatile: %s\n", "ConnectBlock", state.ToString());
        return false;
    }

    // Counted before the first log line, which divides by it.
    cm.num_blocks_total++;

    // The genesis block's transactions are not applied, so its outputs do not enter the view.
    if (block_hash == params.hashGenesisBlock) {
        if (!fJustCheck) view.SetBestBlock(pindex->GetBlockHash());
        return true;
    }

    bool fScriptChecks{true};
    if (!cm.AssumedValidBlock().IsNull()) {
        const CBlockIndex* av{m_blockman.LookupBlockIndex(cm.AssumedValidBlock())};
        // Skipping needs the block to lie on the chain of both the assumed-valid block and the
        // best header, and that header to have the minimum work. If one of these fails, scripts
        // are checked.
        if (av && av->GetAncestor(pindex->nHeight) == pindex && cm.m_best_header &&
            cm.m_best_header->GetAncestor(pindex->nHeight) == pindex &&
            cm.m_best_header->nChainWork >= cm.MinimumChainWork()) {
            // Skip scripts only far below a block buried under two weeks' worth of work.
            fScriptChecks = WorkEquivalentTime(*cm.m_best_header, *pindex, *cm.m_best_header, params) <= ASSUMED_VALID_BURY_SECONDS;
        }
    }

    const auto time_1{SteadyClock::now()};
    cm.time_check += Micros(time_1 - time_start);
    LogDebug(VXLog::LogFlags::BENCH, "    - Sanity checks: %.2fms [%.2fs (%.2fms/blk)]\n", Millis(Micros(time_1 - time_start)),
             Millis(cm.time_check) * 0.001, Millis(cm.time_check) / static_cast<double>(cm.num_blocks_total));

    assert(pindex->pprev);
    // Null while the parent is below nBip34Height. Once the chain holds the known BIP34 block,
    // coinbases contain their height and duplicates cannot arise until BIP34_IMPLIES_BIP30_LIMIT,
    // so the costly lookups are skipped in between.
    const CBlockIndex* bip34_ancestor{pindex->pprev->GetAncestor(params.nBip34Height)};
    const bool enforce_bip30{!IsDuplicateCoinbaseBlock(*pindex) &&
                             (!bip34_ancestor || bip34_ancestor->GetBlockHash() != params.hashBip34Block)};
    if (enforce_bip30 || pindex->nHeight >= BIP34_IMPLIES_BIP30_LIMIT) {
        for (const CTransactionRef& tx : block.vtx) {
            for (size_t o{0}; o < tx->vout.size(); ++o) {
                if (view.HaveCoin(COutPoint{tx->GetHash(), static_cast<uint32_t>(o)})) {
                    // Does not return here: the transaction loop below does not start on an
                    // invalid state, and the check after the queue returns false.
                    state.Invalid(BlockValidationResult::BLOCK_CONSENSUS, "bad-txns-BIP30", "tried to overwrite transaction");
                }
            }
        }
    }

    // Below the CSV height the flag is absent, so relative lock times are not enforced.
    const int lock_flags{pindex->nHeight >= params.nCsvHeight ? LOCKTIME_VERIFY_SEQUENCE : 0};
    const uint32_t flags{GetBlockScriptFlags(*pindex, cm)};

    const auto time_2{SteadyClock::now()};
    cm.time_forks += Micros(time_2 - time_1);
    LogDebug(VXLog::LogFlags::BENCH, "    - Fork checks: %.2fms [%.2fs (%.2fms/blk)]\n", Millis(Micros(time_2 - time_1)),
             Millis(cm.time_forks) * 0.001, Millis(cm.time_forks) / static_cast<double>(cm.num_blocks_total));

    CBlockUndo blockundo;
    // The coinbase gets no undo entry. CheckBlock has ensured that the block is not empty, so the
    // subtraction cannot wrap.
    blockundo.vtxundo.reserve(block.vtx.size() - 1);
    // Sized once and never moved: queued checks point into it, and the scope below, destroyed
    // first, waits for every queued check before it goes.
    std::vector<DeferredTxData> txsdata(block.vtx.size());
    const bool use_queue{fScriptChecks && parallel_possible};
    CheckQueueScope<CScriptCheck> control{use_queue ? &cm.GetCheckQueue() : nullptr};
    // Checks wait here until a group is full: handing each transaction's few inputs to the queue
    // on its own costs a lock and a wake-up per transaction.
    std::vector<CScriptCheck> checks;
    const bool rdts{ReducedDataInForce(pindex->pprev, params)};
    // With 0, no coin height is below it, so flags_per_input stays empty and all inputs share
    // `flags`.
    const int rdts_height{rdts ? params.nBlake2bHeight : 0};
    if (rdts) {
        // Tested here as well because ConnectBlock does not call ContextualCheckBlock.
        if (GetBlockWeight(block) > MAX_BLOCK_WEIGHT_REDUCED_DATA) {
            state.Invalid(BlockValidationResult::BLOCK_CONSENSUS, "bad-blk-weight-reduced_data",
                          tinyformat::formatString("%s : RDTS weight limit failed", "ConnectBlock"));
            return false;
        }
        TxValidationState tx_state;
        // The coinbase does not go through CheckTxInputs, which covers the output sizes of the
        // other transactions in the loop.
        if (!CheckOutputScriptSizes(*block.vtx[0], tx_state)) {
            state.Invalid(BlockValidationResult::BLOCK_CONSENSUS, tx_state.GetRejectReason(),
                          tx_state.GetDebugMessage() + " in generation tx " + block.vtx[0]->GetHash().ToString());
            return false;
        }
    }

    CAmount fees{0};
    int64_t sigop_cost{0};
    unsigned int inputs_count{0};
    std::vector<int> prev_heights;
    std::vector<uint32_t> flags_per_input;
    // The heights of the coins a transaction spends, and the flags of the inputs that spend coins
    // from before the reduced-data fork, which keep the scripts they were created for.
    const auto read_input_heights = [&](const CTransaction& tx) {
        flags_per_input.clear();
        prev_heights.resize(tx.vin.size());
        for (size_t j{0}; j < tx.vin.size(); ++j) {
            prev_heights[j] = static_cast<int>(view.GetCoinRef(tx.vin[j].prevout).nHeight);
            if (prev_heights[j] < rdts_height) {
                // Filled in at the first old coin. With the fork at 1000 and coins from 1005 and
                // 990, the first input keeps `flags` and the second loses the reduced-data ones;
                // if all coins are newer, the vector stays empty.
                if (flags_per_input.empty()) flags_per_input.assign(tx.vin.size(), flags);
                flags_per_input[j] = flags & ~REDUCED_DATA_SCRIPT_FLAGS;
            }
        }
    };
    // Verifies the transaction's input scripts, or with a queue hands its checks over in groups.
    const auto check_input_scripts = [&](const CTransaction& tx, size_t i) EXCLUSIVE_LOCKS_REQUIRED(::cs_main) {
        TxValidationState tx_state;
        // Results are stored in the caches for a trial run alone, as a block that is really
        // connected will hardly be verified again.
        if (!CheckInputScripts(tx, tx_state, view, flags, fJustCheck, fJustCheck, txsdata[i], cm.m_validation_cache,
                               use_queue ? &checks : nullptr, flags_per_input)) {
            state.Invalid(BlockValidationResult::BLOCK_CONSENSUS, tx_state.GetRejectReason(), tx_state.GetDebugMessage());
            return false;
        }
        // A group can exceed the limit, as a transaction's checks are not split: 10 waiting checks
        // and 20 new ones go out as 30.
        if (checks.size() >= SCRIPT_CHECK_GROUP) {
            control.Add(std::move(checks));
            checks.clear();
        }
        return true;
    };
    for (size_t i{0}; i < block.vtx.size() && state.IsValid(); ++i) {
        const CTransaction& tx{*block.vtx[i]};
        const Txid& txid{tx.GetHash()};
        // Includes the coinbase's input, which is why the log lines below subtract 1.
        inputs_count += tx.vin.size();

        // With a queue, a transaction's script checks go out before its other input rules are
        // checked, so that the workers verify while this thread does the rest: a large
        // transaction's rules otherwise leave them idle. What the block reports is unchanged, as a
        // queued check's failure counts only while the block is still valid, and queued checks
        // never fail here. A transaction missing a coin is left to the rules, which reject it.
        const bool scripts_first{use_queue && !tx.IsCoinBase() && view.HaveAllInputs(tx)};
        if (scripts_first) {
            read_input_heights(tx);
            if (!check_input_scripts(tx, i)) break;
        }

        if (!tx.IsCoinBase()) {
            CAmount txfee{0};
            TxValidationState tx_state;
            if (!Consensus::CheckTxInputs(tx, tx_state, view, pindex->nHeight, txfee,
                                          rdts ? CheckTxInputsRules::OutputSizeLimits : CheckTxInputsRules::None)) {
                state.Invalid(BlockValidationResult::BLOCK_CONSENSUS, tx_state.GetRejectReason(),
                              tx_state.GetDebugMessage() + " in transaction " + txid.ToString());
                break;
            }
            // Testing the sum after each addition keeps it in range, so the next addition cannot
            // overflow.
            fees += txfee;
            if (!MoneyRange(fees)) {
                state.Invalid(BlockValidationResult::BLOCK_CONSENSUS, "bad-txns-accumulated-fee-outofrange",
                              "accumulated fee in the block out of range");
                break;
            }

            // Without the early path the heights are read only now, after CheckTxInputs has turned
            // away transactions with missing coins.
            if (!scripts_first) read_input_heights(tx);
            if (!TransactionSequenceLocksMet(tx, lock_flags, prev_heights, *pindex)) {
                state.Invalid(BlockValidationResult::BLOCK_CONSENSUS, "bad-txns-nonfinal",
                              "contains a non-BIP68-final transaction " + txid.ToString());
                break;
            }
        }

        // Needs the spent coins to see which scripts they run, so it has to come before they are
        // removed from the view below.
        sigop_cost += TransactionSigOpCost(tx, view, flags);
        if (sigop_cost > MAX_BLOCK_SIGOPS_COST) {
            state.Invalid(BlockValidationResult::BLOCK_CONSENSUS, "bad-blk-sigops", "too many sigops");
            break;
        }

        // The path without a queue, where scripts run last because they cost the most and a
        // cheaper rule may already have rejected the transaction.
        if (!tx.IsCoinBase() && fScriptChecks && !scripts_first && !check_input_scripts(tx, i)) break;

        TxUndo undo_dummy;
        if (i > 0) blockundo.vtxundo.emplace_back();
        // Done last, when nothing above needs the spent coins any more. The new outputs become
        // visible to the next transaction, so one may spend an output created earlier in the same
        // block but not later.
        ApplyTransactionToCoins(tx, view, i == 0 ? undo_dummy : blockundo.vtxundo.back(), pindex->nHeight);
    }

    const auto time_3{SteadyClock::now()};
    cm.time_connect += Micros(time_3 - time_2);
    LogDebug(VXLog::LogFlags::BENCH,
             "      - Connect %u transactions: %.2fms (%.3fms/tx, %.3fms/txin) [%.2fs (%.2fms/blk)]\n",
             block.vtx.size(), Millis(Micros(time_3 - time_2)),
             Millis(Micros(time_3 - time_2)) / static_cast<double>(block.vtx.size()),
             inputs_count <= 1 ? 0 : Millis(Micros(time_3 - time_2)) / static_cast<double>(inputs_count - 1),
             Millis(cm.time_connect) * 0.001, Millis(cm.time_connect) / static_cast<double>(cm.num_blocks_total));

    const CAmount block_reward{fees + CalculateBlockSubsidy(pindex->nHeight, params)};
    // After a break the fees are incomplete, so the coinbase is judged only if all transactions
    // passed.
    if (state.IsValid()) {
        CAmount value_out{0};
        try {
            value_out = block.vtx[0]->GetValueOut();
        } catch (const std::runtime_error&) {
            // GetValueOut throws when the sum leaves the money range. One above the maximum lets
            // the comparison below reject the block instead of the exception leaving this method.
            value_out = MAX_MONEY + 1;
        }
        if (value_out > block_reward) {
            state.Invalid(BlockValidationResult::BLOCK_CONSENSUS, "bad-cb-amount",
                          tinyformat::formatString("coinbase pays too much (actual=%d vs limit=%d)", value_out, block_reward));
        }
    }

    // The last, possibly short group still has to go out. Complete waits for the workers even if
    // the block has already failed, and an earlier failure keeps its place as the reported reason.
    if (use_queue) {
        control.Add(std::move(checks));
        const auto failure{control.Complete()};
        if (failure && state.IsValid()) {
            state.Invalid(BlockValidationResult::BLOCK_CONSENSUS,
                          tinyformat::formatString("mandatory-script-verify-flag-failed (%s)", ScriptErrorText(failure->first)),
                          failure->second);
        }
    }
    if (!state.IsValid()) {
        LogInfo("Block validation error: %s", state.ToString());
        return false;
    }

    const auto time_4{SteadyClock::now()};
    cm.time_verify += Micros(time_4 - time_2);
    LogDebug(VXLog::LogFlags::BENCH, "    - Verify %u txins: %.2fms (%.3fms/txin) [%.2fs (%.2fms/blk)]\n",
             inputs_count == 0 ? 0 : inputs_count - 1, Millis(Micros(time_4 - time_2)),
             inputs_count <= 1 ? 0 : Millis(Micros(time_4 - time_2)) / static_cast<double>(inputs_count - 1),
             Millis(cm.time_verify) * 0.001, Millis(cm.time_verify) / static_cast<double>(cm.num_blocks_total));

    // All rules have been applied by now; what follows records the result, which a trial run must
    // not do.
    if (fJustCheck) return true;

    // Written before the index entry is raised, so that a block marked BLOCK_VALID_SCRIPTS has the
    // undo data DisconnectBlock needs.
    if (!m_blockman.WriteBlockUndo(blockundo, state, *pindex)) return false;

    const auto time_5{SteadyClock::now()};
    cm.time_undo += Micros(time_5 - time_4);
    LogDebug(VXLog::LogFlags::BENCH, "    - Write undo data: %.2fms [%.2fs (%.2fms/blk)]\n", Millis(Micros(time_5 - time_4)),
             Millis(cm.time_undo) * 0.001, Millis(cm.time_undo) / static_cast<double>(cm.num_blocks_total));

    // An entry already at this level without a failure mark is left alone. One marked failed keeps
    // its validity level.
    if ((pindex->nStatus & BLOCK_FAILED_MASK) ||
        (pindex->nStatus & BLOCK_VALID_MASK) < BLOCK_VALID_SCRIPTS) {
        if (!(pindex->nStatus & BLOCK_FAILED_MASK)) {
            // Replaces the validity level and keeps the other status bits.
            pindex->nStatus = (pindex->nStatus & ~uint32_t{BLOCK_VALID_MASK}) | BLOCK_VALID_SCRIPTS;
        }
        m_blockman.m_dirty_index_entries.insert(pindex);
    }
    // Set last, so the view claims this block once its coins and undo data are complete.
    view.SetBestBlock(pindex->GetBlockHash());

    const auto time_6{SteadyClock::now()};
    cm.time_index += Micros(time_6 - time_5);
    LogDebug(VXLog::LogFlags::BENCH, "    - Index writing: %.2fms [%.2fs (%.2fms/blk)]\n", Millis(Micros(time_6 - time_5)),
             Millis(cm.time_index) * 0.001, Millis(cm.time_index) / static_cast<double>(cm.num_blocks_total));
    return true;
}

// Runs the checks for a block on top of the current tip without keeping any coin changes. The
// flags let a caller leave out proof of work and merkle root for a block still being built.
bool TestBlockValidity(BlockValidationState& state, const CChainParams& chainparams, Chainstate& chainstate,
                       const CBlock& block, CBlockIndex* pindexPrev, bool fCheckPOW, bool fCheckMerkleRoot)
{
    AssertLockHeld(::cs_main);
    assert(pindexPrev && pindexPrev == chainstate.m_chain.Tip());
    // A layer over the tip's coins: ConnectBlock spends and adds in it, and it is dropped on
    // return without being flushed.
    CCoinsViewCache view_new{&chainstate.CoinsTip()};
    const uint256 block_hash{block.GetHash()};
    CBlockIndex index_dummy{block};
    index_dummy.pprev = pindexPrev;
    index_dummy.nHeight = pindexPrev->nHeight + 1;
    // Points at a local, so block_hash has to live as long as the dummy entry. ConnectBlock
    // asserts that it equals the block's hash.
    index_dummy.phashBlock = &block_hash;

    if (!ContextualCheckBlockHeader(block, state, chainstate.m_blockman, chainstate.m_chainman, pindexPrev)) {
        LogError("%s: Consensus::ContextualCheckBlockHeader: %s\n", "TestBlockValidity", state.ToString());
        return false;
    }
    // Must precede ContextualCheckBlock, which relies on a coinbase being present.
    if (!CheckBlock(block, state, chainparams.GetConsensus(), fCheckPOW, fCheckMerkleRoot)) {
        LogError("%s: Consensus::CheckBlock: %s\n", "TestBlockValidity", state.ToString());
        return false;
    }
    if (!ContextualCheckBlock(block, state, chainstate.m_chainman, pindexPrev)) {
        LogError("%s: Consensus::ContextualCheckBlock: %s\n", "TestBlockValidity", state.ToString());
        return false;
    }
    // The true argument is fJustCheck, which keeps the dummy entry out of the block index's list
    // of changed entries.
    if (!chainstate.ConnectBlock(block, state, &index_dummy, view_new, true)) return false;
    assert(state.IsValid());
    return true;
}

// Asks whether tx could go into the next block: with the tip at 100 it tests height 101. The
// median time of the tip is the cutoff that block will have under CheckBlockFinality from the CSV
// height on.
bool IsFinalAtNextBlock(const CBlockIndex* tip, const CTransaction& tx)
{
    AssertLockHeld(::cs_main);
    assert(tip);
    return IsTransactionFinal(tx, tip->nHeight + 1, tip->MedianTimePast());
}
