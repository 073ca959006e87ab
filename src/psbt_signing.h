// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_PSBT_SIGNING_H
#define VESSARO_PSBT_SIGNING_H

#include <primitives/transaction.h>
#include <psbt.h>
#include <script/sighash.h>
#include <script/sign.h>

class SigningProvider;

/**
 * The updater's output step and the signer, finalizer and extractor roles of a PSBT, translating
 * between its records and the signing data of the transaction signing code. The forms without a
 * SighashSchedule use the selected chain and the process-wide options.
 */

/**
 * Fills output record `index` with the scripts, key origins and taproot data the provider knows
 * for that output. The PSBT must hold its transaction; an index outside the outputs throws
 * std::out_of_range.
 */
void UpdatePSBTOutput(const SigningProvider& provider, PartiallySignedTransaction& psbt, int index,
                      const SighashSchedule& schedule);
void UpdatePSBTOutput(const SigningProvider& provider, PartiallySignedTransaction& psbt, int index);

/** The per-transaction hashes, with every spent output when all of them are known. */
PrecomputedTransactionData PrecomputeHashesForPsbt(const PartiallySignedTransaction& psbt);

/** Whether the input's final scripts spend its known previous output. The index must exist. */
bool PsbtInputVerifies(const PartiallySignedTransaction& psbt, unsigned int input_index,
                       const PrecomputedTransactionData* txdata, const SighashSchedule& schedule);
bool PsbtInputVerifies(const PartiallySignedTransaction& psbt, unsigned int input_index,
                       const PrecomputedTransactionData* txdata);

/**
 * Signs input `index` with the provider's keys (placeholders without `txdata`) and returns whether
 * it is complete. With `finalize` a complete input gets its final scripts. What is still missing
 * is reported through `out_sigdata` when given. An index outside the inputs throws std::out_of_range.
 */
bool SignOnePsbtInput(const SigningProvider& provider, PartiallySignedTransaction& psbt, unsigned int index,
                      const PrecomputedTransactionData* txdata, int sighash, SigningData* out_sigdata, bool finalize,
                      const SighashSchedule& schedule);
bool SignOnePsbtInput(const SigningProvider& provider, PartiallySignedTransaction& psbt, unsigned int index,
                      const PrecomputedTransactionData* txdata, int sighash, SigningData* out_sigdata, bool finalize);

/** Finalizes every input that can be; true when all are final. The PSBT changes either way. */
bool TryFinalizePsbt(PartiallySignedTransaction& psbt, const SighashSchedule& schedule);
bool TryFinalizePsbt(PartiallySignedTransaction& psbt);

/** Finalizes and, when every input is final, writes the network transaction into `result`. */
bool FinalizeAndExtractPSBT(PartiallySignedTransaction& psbt, CMutableTransaction& result,
                            const SighashSchedule& schedule);
bool FinalizeAndExtractPSBT(PartiallySignedTransaction& psbt, CMutableTransaction& result);

/**
 * Drops the full previous transactions when every input spends a witness program of version 1 or
 * higher recorded in its witness output, and the hash type does not carry ANYONECANPAY.
 */
void DropRedundantPrevTransactions(PartiallySignedTransaction& psbt, int sighash_type);

#endif // VESSARO_PSBT_SIGNING_H
