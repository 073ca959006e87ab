// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_CORE_MEMUSAGE_H
#define VESSARO_CORE_MEMUSAGE_H

#include <memusage.h>
#include <primitives/transaction.h>

#include <cstddef>

/** Heap bytes of a witness stack: the item vector and every item. */
inline size_t WitnessHeapUsage(const CScriptWitness& witness)
{
    size_t usage = HeapBlockUsage(witness.stack.capacity() * sizeof(witness.stack[0]));
    for (const auto& item : witness.stack) usage += HeapBlockUsage(item.capacity());
    return usage;
}

/**
 * The estimated heap footprint of a shared transaction: its input and output arrays, the scripts
 * too long to be stored inline, the witness stacks, and the shared object itself.
 */
inline size_t TransactionHeapUsage(const CTransactionRef& tx)
{
    // The transaction and its shared-ownership record live in one allocation.
    static constexpr size_t SHARED_TRANSACTION_BYTES{192};
    size_t usage = SHARED_TRANSACTION_BYTES;
    usage += HeapBlockUsage(tx->vin.capacity() * sizeof(CTxIn));
    usage += HeapBlockUsage(tx->vout.capacity() * sizeof(CTxOut));
    for (const CTxIn& in : tx->vin) {
        usage += HeapBlockUsage(in.scriptSig.allocated_memory());
        usage += WitnessHeapUsage(in.scriptWitness);
    }
    for (const CTxOut& out : tx->vout) usage += HeapBlockUsage(out.scriptPubKey.allocated_memory());
    return usage;
}

#endif // VESSARO_CORE_MEMUSAGE_H
