// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <consensus/tx_verify.h>

#include <chain.h>
#include <coins.h>
#include <consensus/consensus.h>
#include <consensus/validation.h>
#include <primitives/transaction.h>
#include <script/interpreter.h>
#include <script/script.h>
#include <serialize.h>
#include <tinyformat.h>
#include <util/check.h>
#include <util/moneystr.h>

#include <algorithm>
#include <cstdint>
#include <set>

namespace {
/** Largest output script under the reduced-data rules, and the one for data-carrier outputs. */
constexpr size_t MAX_OUTPUT_SCRIPT_SIZE{34};
constexpr size_t MAX_DATACARRIER_SCRIPT_SIZE{83};
} // namespace

// Judges the transaction by its own contents alone, with no coins, height or flags. The first
// failing check fills `state` and ends the run, so the order decides which reason is reported. The
// emptiness checks come first because the coinbase branch below reads `vin[0]`.
bool CheckTransactionContextFree(const CTransaction& tx, TxValidationState& state)
{
    if (tx.vin.empty()) return state.Invalid(TxValidationResult::TX_CONSENSUS, "bad-txns-vin-empty");
    if (tx.vout.empty()) return state.Invalid(TxValidationResult::TX_CONSENSUS, "bad-txns-vout-empty");
    // Only the serialization without witness data is measured, so 1,000,000 bytes pass (exactly
    // 4,000,000) and 1,000,001 bytes fail. Witness bytes are not counted here.
    if (GetSerializeSize(TX_NO_WITNESS(tx)) * WITNESS_SCALE_FACTOR > MAX_BLOCK_WEIGHT) {
        return state.Invalid(TxValidationResult::TX_CONSENSUS, "bad-txns-oversize");
    }

    CAmount value_out = 0;
    for (const CTxOut& out : tx.vout) {
        if (out.nValue < 0) return state.Invalid(TxValidationResult::TX_CONSENSUS, "bad-txns-vout-negative");
        if (out.nValue > MAX_MONEY) return state.Invalid(TxValidationResult::TX_CONSENSUS, "bad-txns-vout-toolarge");
        // Both terms are at most MAX_MONEY here, so the sum cannot overflow.
        value_out += out.nValue;
        // Tested on every round, not once after the loop: this keeps the running total within
        // MAX_MONEY for the next addition.
        if (!MoneyRange(value_out)) {
            return state.Invalid(TxValidationResult::TX_CONSENSUS, "bad-txns-txouttotal-toolarge");
        }
    }

    // `insert` reports false for an outpoint already in the set. CheckTxInputs adds up coins input
    // by input and looks for no repeats, so a duplicate that got past this point would have its
    // value counted twice.
    std::set<COutPoint> seen;
    for (const CTxIn& in : tx.vin) {
        if (!seen.insert(in.prevout).second) {
            return state.Invalid(TxValidationResult::TX_CONSENSUS, "bad-txns-inputs-duplicate");
        }
    }

    if (tx.IsCoinBase()) {
        const size_t script_size = tx.vin[0].scriptSig.size();
        if (script_size < MIN_COINBASE_SCRIPT_SIZE || script_size > MAX_COINBASE_SCRIPT_SIZE) {
            return state.Invalid(TxValidationResult::TX_CONSENSUS, "bad-cb-length");
        }
    } else {
        for (const CTxIn& in : tx.vin) {
            if (in.prevout.IsNull()) return state.Invalid(TxValidationResult::TX_CONSENSUS, "bad-txns-prevout-null");
        }
    }
    return true;
}

// Each output is judged separately and the first oversized one fails the transaction. The failure
// carries TX_SPEND_PREMATURE, unlike the TX_CONSENSUS results of the context-free checks.
bool CheckOutputScriptSizes(const CTransaction& tx, TxValidationState& state)
{
    for (const CTxOut& out : tx.vout) {
        const CScript& script = out.scriptPubKey;
        // An empty script is within either limit, and it has no first byte for the next line to
        // read.
        if (script.empty()) continue;
        // The first opcode picks the limit: a script starting with OP_RETURN may have 83 bytes but
        // not 84, any other 34 but not 35.
        const size_t limit = script[0] == OP_RETURN ? MAX_DATACARRIER_SCRIPT_SIZE : MAX_OUTPUT_SCRIPT_SIZE;
        if (script.size() > limit) {
            return state.Invalid(TxValidationResult::TX_SPEND_PREMATURE, "bad-txns-vout-script-toolarge");
        }
    }
    return true;
}

// Checks the transaction against the coins it spends, as if included at `spend_height`. Duplicate
// inputs must have been rejected beforehand by CheckTransactionContextFree.
bool Consensus::CheckTxInputs(const CTransaction& tx, TxValidationState& state, const CCoinsViewCache& inputs,
                              int spend_height, CAmount& txfee, CheckTxInputsRules rules)
{
    // Must precede the loop, which asserts that each coin is unspent: a missing input has to end
    // as a validation failure, not as a failed assertion.
    if (!inputs.HaveAllInputs(tx)) {
        return state.Invalid(TxValidationResult::TX_INPUTS_MISSING, "bad-txns-inputs-missingorspent",
                             tinyformat::formatString("%s: inputs missing/spent", "CheckTxInputs"));
    }
    // `rules` is tested as a bit mask. On failure the helper has already filled `state`, so the
    // result is passed on as it is.
    if ((static_cast<uint32_t>(rules) & static_cast<uint32_t>(CheckTxInputsRules::OutputSizeLimits)) != 0 &&
        !CheckOutputScriptSizes(tx, state)) {
        return false;
    }

    CAmount value_in = 0;
    for (const CTxIn& in : tx.vin) {
        const Coin& coin = inputs.GetCoinRef(in.prevout);
        Assert(!coin.IsSpent());
        // Subtracted in 64 bits so that no pair of heights can overflow. A coinbase coin from
        // height 100 has depth 4,319 at height 4,419 and is refused; at height 4,420 it can be
        // spent.
        const int64_t depth = int64_t{spend_height} - int64_t{coin.nHeight};
        if (coin.IsCoinBase() && depth < COINBASE_MATURITY) {
            return state.Invalid(TxValidationResult::TX_SPEND_PREMATURE, "bad-txns-premature-spend-of-coinbase",
                                 tinyformat::formatString("tried to spend coinbase at depth %d", depth));
        }
        // A coin's amount may be anything its database says; check it before summing.
        if (!MoneyRange(coin.out.nValue)) {
            return state.Invalid(TxValidationResult::TX_CONSENSUS, "bad-txns-inputvalues-outofrange");
        }
        value_in += coin.out.nValue;
        if (!MoneyRange(value_in)) {
            return state.Invalid(TxValidationResult::TX_CONSENSUS, "bad-txns-inputvalues-outofrange");
        }
    }

    const CAmount value_out = tx.GetValueOut();
    if (value_in < value_out) {
        return state.Invalid(TxValidationResult::TX_CONSENSUS, "bad-txns-in-belowout",
                             tinyformat::formatString("value in (%s) < value out (%s)", FormatMoneyAmount(value_in),
                                                      FormatMoneyAmount(value_out)));
    }
    const CAmount fee = value_in - value_out;
    if (!MoneyRange(fee)) return state.Invalid(TxValidationResult::TX_CONSENSUS, "bad-txns-fee-outofrange");

    // Written only after every check has passed; on failure the caller's variable keeps its old
    // value.
    txfee = fee;
    return true;
}

bool IsTransactionFinal(const CTransaction& tx, int block_height, int64_t block_time)
{
    if (tx.nLockTime == 0) return true;
    // The comparison below is strict: a lock time of 100 is not yet final at block height 100, but
    // is at 101.
    const int64_t limit = tx.nLockTime < LOCKTIME_THRESHOLD ? int64_t{block_height} : block_time;
    if (int64_t{tx.nLockTime} < limit) return true;
    // An unexpired lock time still has no effect when every input carries SEQUENCE_FINAL; one
    // input with another sequence is enough to enforce it.
    return std::all_of(tx.vin.begin(), tx.vin.end(),
                       [](const CTxIn& in) { return in.nSequence == CTxIn::SEQUENCE_FINAL; });
}

// `prev_heights` holds the height of each input's coin, in input order, and is modified. The
// result names the last height and the last time at which the transaction is still locked, taking
// the strictest input for each.
SequenceLockPair CalculateSequenceLocks(const CTransaction& tx, int flags, std::vector<int>& prev_heights,
                                        const CBlockIndex& block)
{
    Assert(prev_heights.size() == tx.vin.size());

    SequenceLockPair lock;
    if (tx.version < 2 || (flags & LOCKTIME_VERIFY_SEQUENCE) == 0) return lock;

    for (size_t i = 0; i < tx.vin.size(); ++i) {
        const uint32_t sequence = tx.vin[i].nSequence;
        if (sequence & CTxIn::SEQUENCE_LOCKTIME_DISABLE_FLAG) {
            // The caller's entry is cleared too, since this input's coin height has no bearing on
            // the lock.
            prev_heights[i] = 0;
            continue;
        }
        const int coin_height = prev_heights[i];
        const int64_t value = sequence & CTxIn::SEQUENCE_LOCKTIME_MASK;
        if (sequence & CTxIn::SEQUENCE_LOCKTIME_TYPE_FLAG) {
            // The lock counts from the median time of the block before the coin's block.
            const CBlockIndex* ancestor = Assert(block.GetAncestor(std::max(coin_height - 1, 0)));
            // A coin at height 0 has no earlier block, so its own block's median time is used.
            const int64_t coin_time = ancestor->MedianTimePast();
            // The shift turns the masked value into seconds, and the -1 makes the result the last
            // locked second. With a coin time of 1,000,000 and a shifted value of 1,024,
            // `min_time` is 1,001,023 and a median time of 1,001,024 is the first to pass.
            lock.min_time = std::max(lock.min_time,
                                     coin_time + (value << CTxIn::SEQUENCE_LOCKTIME_GRANULARITY) - 1);
        } else {
            // Clamped so that a coin height near the top of the range cannot wrap the lock.
            const int64_t last_locked = std::min<int64_t>(int64_t{coin_height} + value - 1, INT32_MAX);
            // A coin at height 100 with a value of 10 gives 109, so block 110 is the first that
            // may include the transaction.
            lock.min_height = std::max(lock.min_height, static_cast<int32_t>(last_locked));
        }
    }
    return lock;
}

// Both bounds are inclusive, so equality still means locked. Height is compared with the block
// itself, time with its parent's median; a block without a parent fails the assertion.
bool SequenceLocksMet(const CBlockIndex& block, const SequenceLockPair& lock)
{
    const CBlockIndex* parent = Assert(block.pprev);
    const int64_t parent_time = parent->MedianTimePast();
    return !(lock.min_height >= block.nHeight || lock.min_time >= parent_time);
}

// `prev_heights` is changed here as well, through CalculateSequenceLocks.
bool TransactionSequenceLocksMet(const CTransaction& tx, int flags, std::vector<int>& prev_heights,
                                 const CBlockIndex& block)
{
    return SequenceLocksMet(block, CalculateSequenceLocks(tx, flags, prev_heights, block));
}

// Counts in the transaction's own scripts only, not in those of the coins it spends, so it needs
// no coin view and also works for a coinbase.
unsigned int CountLegacySigOps(const CTransaction& tx)
{
    unsigned int count = 0;
    for (const CTxIn& in : tx.vin) count += in.scriptSig.CountSignatureOps(/*accurate=*/false);
    for (const CTxOut& out : tx.vout) count += out.scriptPubKey.CountSignatureOps(/*accurate=*/false);
    return count;
}

// Every coin spent must be present and unspent in `inputs`, or the assertion fails. A coinbase
// spends no coin, so it returns before any lookup.
unsigned int CountP2SHSigOps(const CTransaction& tx, const CCoinsViewCache& inputs)
{
    if (tx.IsCoinBase()) return 0;
    unsigned int count = 0;
    for (const CTxIn& in : tx.vin) {
        const Coin& coin = inputs.GetCoinRef(in.prevout);
        Assert(!coin.IsSpent());
        if (coin.out.scriptPubKey.IsScriptHashOutput()) {
            count += coin.out.scriptPubKey.CountP2SHSignatureOps(in.scriptSig);
        }
    }
    return count;
}

// Legacy and P2SH operations are scaled by 4 while witness operations count once: 2 legacy, 1 P2SH
// and 3 witness operations cost 8 + 4 + 3 = 15. The counts are widened to 64 bits before they are
// multiplied.
int64_t TransactionSigOpCost(const CTransaction& tx, const CCoinsViewCache& inputs, uint32_t flags)
{
    int64_t cost = int64_t{CountLegacySigOps(tx)} * WITNESS_SCALE_FACTOR;
    // Placed after the legacy count, so a coinbase still pays for operations in its own scripts
    // but never reaches the coin lookups.
    if (tx.IsCoinBase()) return cost;
    if (flags & SCRIPT_VERIFY_P2SH) cost += int64_t{CountP2SHSigOps(tx, inputs)} * WITNESS_SCALE_FACTOR;
    for (const CTxIn& in : tx.vin) {
        const Coin& coin = inputs.GetCoinRef(in.prevout);
        Assert(!coin.IsSpent());
        cost += CountWitnessSignatureOps(in.scriptSig, coin.out.scriptPubKey, &in.scriptWitness, flags);
    }
    return cost;
}
