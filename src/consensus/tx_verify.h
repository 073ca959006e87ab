// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_CONSENSUS_TX_VERIFY_H
#define VESSARO_CONSENSUS_TX_VERIFY_H

#include <consensus/amount.h>

#include <cstdint>
#include <vector>

class CBlockIndex;
class CCoinsViewCache;
class CTransaction;
class TxValidationState;

/** The rules a transaction alone must meet: inputs and outputs present, size, amounts, no
 *  duplicate or null inputs, coinbase script length. */
bool CheckTransactionContextFree(const CTransaction& tx, TxValidationState& state);

/** Extra rules for Consensus::CheckTxInputs. */
enum class CheckTxInputsRules : uint32_t {
    None = 0,
    /** Apply CheckOutputScriptSizes (the reduced-data output rule). */
    OutputSizeLimits = 1U << 0,
};

/** Output scripts of at most 34 bytes, data-carrier (OP_RETURN) scripts of at most 83 bytes. */
bool CheckOutputScriptSizes(const CTransaction& tx, TxValidationState& state);

namespace Consensus {
/**
 * The rules that need the spent coins: all present and unspent, coinbase outputs mature at
 * `spend_height`, amounts in range, inputs covering outputs. On success the fee is written to
 * `txfee`. The transaction must not be a coinbase.
 */
[[nodiscard]] bool CheckTxInputs(const CTransaction& tx, TxValidationState& state, const CCoinsViewCache& inputs,
                                 int spend_height, CAmount& txfee, CheckTxInputsRules rules);
} // namespace Consensus

/** Whether the transaction may be in a block at `block_height` with median time `block_time`. */
bool IsTransactionFinal(const CTransaction& tx, int block_height, int64_t block_time);

/** The last height and the last median time at which a transaction is still locked; -1: no lock. */
struct SequenceLockPair {
    int32_t min_height{-1};
    int64_t min_time{-1};
    friend bool operator==(const SequenceLockPair&, const SequenceLockPair&) = default;
};

/**
 * The relative lock of a transaction to be included in the block after `block`'s parent chain,
 * i.e. in `block`. `prev_heights` holds the height of each spent coin; entries of inputs without a
 * relative lock are set to 0. Bit 0 of `flags` (LOCKTIME_VERIFY_SEQUENCE) enables the rules.
 */
SequenceLockPair CalculateSequenceLocks(const CTransaction& tx, int flags, std::vector<int>& prev_heights,
                                        const CBlockIndex& block);

/** Whether `block` (which must have a parent) lies past both parts of the lock. */
bool SequenceLocksMet(const CBlockIndex& block, const SequenceLockPair& lock);

/** SequenceLocksMet of the lock CalculateSequenceLocks computes for the same arguments. */
bool TransactionSequenceLocksMet(const CTransaction& tx, int flags, std::vector<int>& prev_heights,
                                 const CBlockIndex& block);

/** Signature operations of the input and output scripts, counted without context. */
unsigned int CountLegacySigOps(const CTransaction& tx);

/** Signature operations of the redeem scripts of the pay-to-script-hash coins spent. */
unsigned int CountP2SHSigOps(const CTransaction& tx, const CCoinsViewCache& inputs);

/** The weighted signature-operation cost: legacy and P2SH counts times 4, witness counts once. */
int64_t TransactionSigOpCost(const CTransaction& tx, const CCoinsViewCache& inputs, uint32_t flags);

#endif // VESSARO_CONSENSUS_TX_VERIFY_H
